/*
 * Finds, reads and writes the files the tests work on, and makes temporary folders that clean up
 * after themselves. FullDisk builds on ScratchFolder: it mounts a small file system over the
 * scratch folder, or else lowers the process's file size limit, and its destructor undoes
 * whichever took effect.
 */
#include "TestFiles.h"

#include <dirent.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace qelpng_test {

std::string testData(const std::string& relative) {
    return std::string(QEL_PNG_TESTDATA) + "/" + relative;
}

// Errors go to `failed` instead of being thrown. An entry that cannot be examined is skipped, and
// the next increment sets the code anew, so the walk goes on.
std::vector<std::string> filesIn(const std::string& folder, const std::string& suffix) {
    std::vector<std::string> files;
    std::error_code failed;
    for (std::filesystem::directory_iterator it(folder, failed), end; !failed && it != end; it.increment(failed)) {
        if (!it->is_regular_file(failed)) continue;
        const std::string name = it->path().filename().string();
        // The size is compared first because the subtraction would wrap round for a name shorter
        // than the suffix.
        if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            files.push_back(it->path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string baseName(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

std::vector<unsigned char> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

ScratchFolder::ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qel_png_test_XXXXXX").string();
    // mkdtemp writes the chosen name over the X's, so it needs the string's own buffer.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

FullDisk::FullDisk(unsigned kilobytes) {
    const std::string options = "size=" + std::to_string(kilobytes) + "k";
    mounted_ = ::mount("tmpfs", folder_.folder().c_str(), "tmpfs", 0, options.c_str()) == 0;
    if (!mounted_) {
        // No permission to mount: a file size limit fails writes the same way
        // (EFBIG instead of ENOSPC); the signal it raises is ignored.
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit;
        ::getrlimit(RLIMIT_FSIZE, &limit);
        oldLimit_ = limit.rlim_cur;
        // Only the soft limit is lowered, 16 becoming 16384 bytes; the hard one stays, so the
        // destructor may raise it again.
        limit.rlim_cur = rlim_t(kilobytes) * 1024;
        limited_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
}

FullDisk::~FullDisk() {
    // This has to come before folder_ is destroyed, as a folder in use as a mount point cannot be
    // removed. Detaching works even while a file there is open.
    if (mounted_) ::umount2(folder_.folder().c_str(), MNT_DETACH);
    if (limited_) {
        rlimit limit;
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = rlim_t(oldLimit_);
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
}

} // namespace qelpng_test
