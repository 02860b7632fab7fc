#pragma once
// The one way the program writes a file for the user. The data goes to a new
// file beside the target, which is flushed to disk and renamed over the
// target only after every byte was written and the file closed without error;
// a failed write never harms the file it would have replaced.
//
// What a save means here:
// - a symbolic link is followed: the file it points to is replaced, the link
//   stays (a dangling link gets its file);
// - a write-protected file (no write permission for us in its mode bits,
//   also when we run as root) is refused, and so is anything that is not a
//   regular file;
// - a file with other hard links is refused: a rename would cut it off from
//   them and they would keep the old text without anyone noticing;
// - a replaced file keeps its owner and group (where we may set them) and
//   its permissions; a new one gets what a plain create in its folder gets
//   (0666 less the umask, or what the folder's default ACL gives, entries
//   included); the temporary file is 0600 until the commit gives it those;
// - the temporary name is short (it fits beside any valid name) and unique
//   to the process: ".vnt<pid>-<random>.tmp" in the target's folder.
#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

namespace QEL {

// Asked by a save between pieces of its work and once more just before its
// file is put in place: true calls the save off, and the target stays as it
// was. A save called off throws QEL::CPURuntimeException with the condition
// EARLY_TERMINATION_REQUESTED, as a stopped frame does.
using SaveStop = std::function<bool()>;

// Throws as a save called off does.
[[noreturn]] void throwSaveStopped();
// The same when `stop` says so (an empty one never does).
inline void throwIfStopped(const SaveStop& stop) {
    if (stop && stop()) throwSaveStopped();
}

class FileReplacement {
public:
    // Checks the target and creates the temporary file; throws
    // QEL::ResourceException saying why when the save cannot be done.
    explicit FileReplacement(const std::string& target, SaveStop stop = {});
    // Without a commit, the temporary file is closed and removed.
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    std::FILE* file() { return file_; }
    const std::string& temporaryName() const { return temporary_; }
    // The name the caller gave.
    const std::string& target() const { return target_; }
    // The file that is replaced: the target with its links followed.
    const std::string& replaced() const { return replaced_; }
    // Remembers that a write failed (errno at that time), so that the commit
    // refuses even when the failure left no trace in the stream.
    void markFailed(int error);
    // The first failure marked, 0 when none.
    int failure() const { return failure_; }
    // Whether the stop calls the save off now.
    bool stopped() const { return stop_ && stop_(); }
    // Throws when the stop calls the save off (between pieces of the writing).
    void goOn() const { throwIfStopped(stop_); }
    // Flushes and closes the temporary file, syncs it to disk, renames it over
    // the target and syncs the folder; throws QEL::ResourceException on any
    // failure, leaving the target as it was. The stop is asked last, with
    // the data on disk, just before the rename.
    void commit();

private:
    void discard();

    std::string target_;
    std::string replaced_;
    std::string temporary_;
    std::FILE* file_ = nullptr;
    // What the temporary file gets at the commit; until then it is 0600.
    bool keepOwner_ = false;
    uid_t owner_ = 0;
    gid_t group_ = 0;
    mode_t mode_ = 0600;
    int failure_ = 0;
    bool committed_ = false;
    SaveStop stop_;
};

// Replaces the file `target` by `size` bytes from `data` through a
// FileReplacement; throws QEL::ResourceException saying why on failure.
void replaceFileContents(const std::string& target, const void* data, std::size_t size);

// "<what> \"<file>\": <system text for error>"
std::string fileErrorText(const char* what, const std::string& file, int error);

} // namespace QEL
