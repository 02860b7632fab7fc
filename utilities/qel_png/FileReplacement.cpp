#include "utilities/qel_png/FileReplacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "qel_core/Exceptions.h"

namespace QEL {

std::string fileErrorText(const char* what, const std::string& file, int error) {
    std::string text = std::string(what) + " \"" + file + "\"";
    if (error) text += std::string(": ") + std::strerror(error);
    return text;
}

FileReplacement::FileReplacement(const std::string& target)
    : target_(target) {
    if (target.empty()) QEL_THROW_RESOURCE("Cannot write an image file without a name");
    // A new name beside the target, so that the final rename stays within one
    // file system. O_EXCL never reuses a file someone else made.
    std::random_device random;
    int fd = -1;
    int error = 0;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, ".%08x.tmp", unsigned(random()));
        temporary_ = target + suffix;
        fd = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        error = errno;
        if (fd < 0 && error != EEXIST) break;
    }
    if (fd < 0) QEL_THROW_RESOURCE(fileErrorText("Cannot create a file beside", target, error));
    // A replaced file keeps its permissions; a new one gets the usual ones.
    struct stat old;
    if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ::fchmod(fd, old.st_mode & 07777);
    file_ = ::fdopen(fd, "wb");
    if (!file_) {
        error = errno;
        ::close(fd);
        ::unlink(temporary_.c_str());
        QEL_THROW_RESOURCE(fileErrorText("Cannot write", temporary_, error));
    }
}

FileReplacement::~FileReplacement() {
    if (!committed_) discard();
}

void FileReplacement::discard() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    ::unlink(temporary_.c_str());
}

void FileReplacement::markFailed(int error) {
    if (!failure_) failure_ = error ? error : EIO;
}

void FileReplacement::commit() {
    if (committed_) return;
    int error = failure_;
    if (!error && std::ferror(file_)) error = errno ? errno : EIO;
    std::FILE* f = file_;
    file_ = nullptr;
    // fclose reports what the last flush met (a full disk shows up here).
    if (std::fclose(f) != 0 && !error) error = errno ? errno : EIO;
    if (error) {
        ::unlink(temporary_.c_str());
        QEL_THROW_RESOURCE(fileErrorText("Cannot write", target_, error));
    }
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        error = errno;
        ::unlink(temporary_.c_str());
        QEL_THROW_RESOURCE(fileErrorText("Cannot replace", target_, error));
    }
    committed_ = true;
}

} // namespace QEL
