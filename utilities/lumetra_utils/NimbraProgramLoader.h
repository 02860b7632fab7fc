#pragma once
// Compiles every kernel file below a folder and registers each valid kernel
// as a node kind. ".nimbra" files are kernels; ".nimbralib" files are
// libraries, and a kernel sees the libraries of its own folder and of the
// folders above it (up to the loaded folder), never a sibling folder's, so
// two folders may each hold a library of the same name. Folder links are
// followed only while they stay inside the loaded folder; files that are not
// regular files (pipes, devices) are reported and never opened. Problems are
// collected, one text per file (the file's path as key; the first text
// recorded for a file stays).
#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>
#include <map>
#include <string>

namespace QEL::Tansic {
class FunctionLibrary;
}

namespace QEL::NimbraFilters {

typedef std::map<std::string, std::string> NimbraLoadErrors;

// `errors` may be null: the same compilations and registrations happen and
// nothing is recorded. An unreadable folder throws the file system's error.
void LoadNimbraPrograms(const boost::filesystem::path& folder, NimbraLoadErrors* errors);

// Compiles one kernel file against `library` (may be null) and registers it.
void LoadNimbraProgram(const boost::filesystem::path& file,
                       boost::shared_ptr<const Tansic::FunctionLibrary> library, NimbraLoadErrors* errors);

} // namespace QEL::NimbraFilters
