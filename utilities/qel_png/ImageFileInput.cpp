/*
 * Opens an image file only when it is a regular one, tested by name before the open and by
 * descriptor after it, and supplies the file size and shared texts the readers need.
 */
#include "utilities/qel_png/ImageFileInput.h"

#include <sys/stat.h>

#include <cerrno>

#include "utilities/qel_png/FileReplacement.h"

namespace QEL {

namespace {
std::FILE* notAFile(std::FILE* file, const char* fileName, std::string* error) {
    if (file) std::fclose(file);
    if (error) *error = std::string("\"") + fileName + "\" is not a file";
    return nullptr;
}
} // namespace

std::FILE* openImageFile(const char* fileName, std::string* error) {
    // Checked before the open too: opening a pipe would wait for a writer.
    struct stat st;
    if (::stat(fileName, &st) == 0 && !S_ISREG(st.st_mode)) return notAFile(nullptr, fileName, error);
    std::FILE* file = std::fopen(fileName, "rb");
    if (!file) {
        if (error) *error = fileErrorText("Cannot open image file", fileName, errno);
        return nullptr;
    }
    // The name may lead to something else by the time of the open, so the opened file itself is
    // tested; notAFile closes it on refusal.
    if (::fstat(::fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) return notAFile(file, fileName, error);
    return file;
}

unsigned long long openFileBytes(std::FILE* file) {
    struct stat st;
    // A null file or a failed fstat gives 0, the same answer as an empty file.
    if (!file || ::fstat(::fileno(file), &st) != 0 || st.st_size < 0) return 0;
    return (unsigned long long)st.st_size;
}

std::string notEnoughMemoryText(const std::string& fileName) {
    return "Not enough memory to load \"" + fileName + "\"";
}

} // namespace QEL
