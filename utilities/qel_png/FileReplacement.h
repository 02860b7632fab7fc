#pragma once
// Writing a file so that a failed write never harms the file it replaces:
// the data goes to a new file beside the target, which is renamed over the
// target only after every byte was written and the file closed without error.
#include <cstdio>
#include <string>

namespace QEL {

class FileReplacement {
public:
    // Creates the temporary file; throws QEL::ResourceException when the
    // folder cannot take it.
    explicit FileReplacement(const std::string& target);
    // Without a commit, the temporary file is closed and removed.
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    std::FILE* file() { return file_; }
    const std::string& temporaryName() const { return temporary_; }
    const std::string& target() const { return target_; }
    // Remembers that a write failed (errno at that time), so that the commit
    // refuses even when the failure left no trace in the stream.
    void markFailed(int error);
    // The first failure marked, 0 when none.
    int failure() const { return failure_; }
    // Closes the temporary file (flushing it) and renames it over the target;
    // throws QEL::ResourceException on any failure, leaving the target as it was.
    void commit();

private:
    void discard();

    std::string target_;
    std::string temporary_;
    std::FILE* file_ = nullptr;
    int failure_ = 0;
    bool committed_ = false;
};

// "<what> \"<file>\": <system text for error>"
std::string fileErrorText(const char* what, const std::string& file, int error);

} // namespace QEL
