#pragma once
// Shared pieces of the image file tests: the public test suites (carried in
// tests/data), scratch folders and the files of a folder.
#include <string>
#include <vector>

namespace qelpng_test {

// utilities/qel_png/tests/data/<relative>
std::string testData(const std::string& relative);
// The regular files of a folder, sorted, optionally only those whose name
// ends with `suffix`. A missing folder gives no files: the tests that count
// them fail, and the test list (made from such lists) is still made.
std::vector<std::string> filesIn(const std::string& folder, const std::string& suffix = "");
std::string baseName(const std::string& path);
std::vector<unsigned char> readBytes(const std::string& path);
void writeBytes(const std::string& path, const std::vector<unsigned char>& bytes);

// A fresh folder under the system's temporary folder, removed with its files.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    std::string path(const std::string& name) const { return folder_ + "/" + name; }
    const std::string& folder() const { return folder_; }

private:
    std::string folder_;
};

// A folder whose file system has room for only a few kilobytes: a tiny tmpfs
// where this process may mount one, else a file size limit on this process
// (writes beyond it fail as on a full disk).
class FullDisk {
public:
    explicit FullDisk(unsigned kilobytes = 16);
    ~FullDisk();
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;
    std::string path(const std::string& name) const { return folder_.path(name); }
    bool mounted() const { return mounted_; }

private:
    ScratchFolder folder_;
    bool mounted_ = false;
    bool limited_ = false;
    unsigned long long oldLimit_ = 0;
};

} // namespace qelpng_test
