#include "utilities/qel_png/FileReplacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <random>
#include <vector>

#include "qel_core/Exceptions.h"

namespace QEL {

std::string fileErrorText(const char* what, const std::string& file, int error) {
    std::string text = std::string(what) + " \"" + file + "\"";
    if (error) text += std::string(": ") + std::strerror(error);
    return text;
}

namespace {

[[noreturn]] void refuse(const std::string& target, const char* why) {
    QEL_THROW_RESOURCE("Cannot save \"" + target + "\": " + why);
}

// The folder part of a path with its slash ("" for a bare name).
std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The file a save of `name` replaces: symbolic links followed one by one,
// a relative link read from the link's own folder.
std::string followLinks(const std::string& name) {
    std::string path = name;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat s;
        if (::lstat(path.c_str(), &s) != 0 || !S_ISLNK(s.st_mode)) return path;
        std::vector<char> link(PATH_MAX + 1);
        const ssize_t n = ::readlink(path.c_str(), link.data(), link.size() - 1);
        if (n <= 0) QEL_THROW_RESOURCE(fileErrorText("Cannot read the link", path, errno));
        const std::string to(link.data(), std::size_t(n));
        path = to[0] == '/' ? to : folderOf(path) + to;
    }
    QEL_THROW_RESOURCE(fileErrorText("Cannot save", name, ELOOP));
}

// Whether the mode bits let us write the file. Root passes every access
// check, so for root the owner's bit stands for what the user meant.
bool writableByMode(const struct stat& s) {
    const uid_t me = ::geteuid();
    if (me == 0 || me == s.st_uid) return (s.st_mode & S_IWUSR) != 0;
    bool member = ::getegid() == s.st_gid;
    if (!member) {
        const int count = ::getgroups(0, nullptr);
        std::vector<gid_t> groups(count > 0 ? std::size_t(count) : 0);
        const int n = count > 0 ? ::getgroups(count, groups.data()) : 0;
        for (int i = 0; i < n && !member; ++i) member = groups[std::size_t(i)] == s.st_gid;
    }
    return (s.st_mode & (member ? S_IWGRP : S_IWOTH)) != 0;
}

// Creates a new, empty file ".vnt<pid>-<random>.tmp" in `folder` with
// `mode`: the descriptor, or -1 with the reason in `error`. Short, so that it
// fits beside a name of any valid length; the process id keeps two running
// programs apart, O_EXCL never reuses a file someone else made.
int createBeside(const std::string& folder, mode_t mode, std::string& name, int& error) {
    std::random_device random;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        char leaf[48];
        std::snprintf(leaf, sizeof leaf, ".vnt%ld-%08x.tmp", long(::getpid()), unsigned(random()));
        name = folder + leaf;
        fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        error = errno;
        if (fd < 0 && error != EEXIST) break;
    }
    return fd;
}

// The mode a plain create (open with 0666) gives a new file in `folder`: 0666
// less the umask, or what the folder's default ACL gives (a group-shared
// folder gives the group write, whatever the umask). Only the system knows,
// so an empty file made there tells. An unnamed one where the file system
// offers it: a save killed meanwhile then leaves nothing behind; elsewhere a
// named one, removed at once. Its access entries need no copying: the
// temporary file inherits the same default entries, and the mode set at the
// commit opens them as far as this mode.
mode_t plainCreateMode(const std::string& folder, const std::string& target) {
    std::string probe;
    int error = 0;
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) {
        fd = createBeside(folder, 0666, probe, error);
        if (fd < 0) QEL_THROW_RESOURCE(fileErrorText("Cannot create a file beside", target, error));
    }
    struct stat s;
    const bool known = ::fstat(fd, &s) == 0;
    ::close(fd);
    if (!probe.empty()) ::unlink(probe.c_str());
    return known ? mode_t(s.st_mode & 07777) : mode_t(0600);
}

} // namespace

void throwSaveStopped() {
    throw CPURuntimeException(CPURuntimeException::EARLY_TERMINATION_REQUESTED, "the save was stopped");
}

FileReplacement::FileReplacement(const std::string& target, SaveStop stop)
    : target_(target), stop_(std::move(stop)) {
    if (target.empty()) QEL_THROW_RESOURCE("Cannot write a file without a name");
    replaced_ = followLinks(target);
    struct stat old;
    const bool exists = ::stat(replaced_.c_str(), &old) == 0;
    if (exists) {
        if (!S_ISREG(old.st_mode)) refuse(target, "it is not a regular file");
        if (!writableByMode(old)) refuse(target, "the file is write-protected");
        // A rename would leave the other names with the old content.
        if (old.st_nlink > 1) refuse(target, "the file has other hard links, which a save would cut off");
        keepOwner_ = true;
        owner_ = old.st_uid;
        group_ = old.st_gid;
        mode_ = old.st_mode & 07777;
    } else {
        mode_ = plainCreateMode(folderOf(replaced_), target);
    }
    // In the target's folder, so that the final rename stays within one file
    // system. Private while it is written: whoever opened it now would keep
    // the descriptor and read the saved text, whatever mode it ends with.
    int error = 0;
    const int fd = createBeside(folderOf(replaced_), 0600, temporary_, error);
    if (fd < 0) QEL_THROW_RESOURCE(fileErrorText("Cannot create a file beside", target, error));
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
    // Flush and sync report what the disk met (a full disk shows up here);
    // the data must be on disk before the name points at it.
    if (!error && std::fflush(f) != 0) error = errno ? errno : EIO;
    if (!error) {
        // The final owner and mode only now that every byte is written.
        // Owner first: a change of owner clears the set-id bits the mode restores.
        const int fd = ::fileno(f);
        if (keepOwner_ && ::fchown(fd, owner_, group_) != 0) (void)!::fchown(fd, uid_t(-1), group_);
        // A file system without modes (FAT) refuses this; the file then
        // keeps what that file system gives, as every other file there.
        (void)!::fchmod(fd, mode_);
    }
    if (!error && ::fsync(::fileno(f)) != 0) error = errno ? errno : EIO;
    if (std::fclose(f) != 0 && !error) error = errno ? errno : EIO;
    if (error) {
        ::unlink(temporary_.c_str());
        QEL_THROW_RESOURCE(fileErrorText("Cannot write", target_, error));
    }
    // The last moment a stop calls the save off (the destructor removes the
    // temporary file): after it the file is in place.
    goOn();
    if (::rename(temporary_.c_str(), replaced_.c_str()) != 0) {
        error = errno;
        ::unlink(temporary_.c_str());
        QEL_THROW_RESOURCE(fileErrorText("Cannot replace", target_, error));
    }
    committed_ = true;
    // The rename itself is on disk once the folder is synced; the file is in
    // place already, so a folder that cannot be synced changes nothing here.
    const std::string folder = folderOf(replaced_);
    const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

void replaceFileContents(const std::string& target, const void* data, std::size_t size) {
    FileReplacement file(target);
    if (size && std::fwrite(data, 1, size, file.file()) != size) file.markFailed(errno);
    file.commit();
}

} // namespace QEL
