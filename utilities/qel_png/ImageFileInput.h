#pragma once
// Opening image files for reading, and the texts of the refusals every
// reader shares.
#include <cstdio>
#include <string>

namespace QEL {

// Opens the file for binary reading. A name that does not lead to a regular
// file (a folder, a device, a pipe) is refused before a reader sees it: none
// of them has a size to check a header against. Null on failure, with the
// reason in `error` when given.
std::FILE* openImageFile(const char* fileName, std::string* error);

// The size of the open file in bytes (0 when it cannot be told).
unsigned long long openFileBytes(std::FILE* file);

// "Not enough memory to load \"<file>\"".
std::string notEnoughMemoryText(const std::string& fileName);

} // namespace QEL
