#pragma once
// Compiles every kernel file below a folder and registers each valid kernel
// as a node kind. ".nimbralib" files anywhere below the folder are compiled
// together into one function library that every kernel below it may use;
// ".nimbra" files are kernels. Problems are collected, one text per file
// (the file's path as key; the first text recorded for a file stays).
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
