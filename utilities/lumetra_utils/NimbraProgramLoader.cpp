#include "utilities/lumetra_utils/NimbraProgramLoader.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/filesystem/operations.hpp>
#include <cstdio>
#include <set>
#include <sstream>
#include <vector>

#include "dravel/NodeMetaData.h"
#include "nimbra_filters/nimbra/NimbraLibrarian.h"
#include "qel_core/Exceptions.h"
#include "tansic/Info.h"
#include "tansic/Kernel.h"

namespace fs = boost::filesystem;

namespace QEL::NimbraFilters {

namespace {

void record(NimbraLoadErrors* errors, const fs::path& file, const std::string& text) {
    if (errors) errors->insert(std::make_pair(file.string(), text)); // the first text stays
}

bool endsWith(const std::string& name, const std::string& suffix) {
    return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The whole file; false when it cannot be opened or a read fails.
bool readFile(const fs::path& file, std::string& text) {
    std::FILE* f = std::fopen(file.string().c_str(), "rb");
    if (!f) return false;
    std::string data;
    char buffer[65536];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) data.append(buffer, n);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) return false;
    text.swap(data);
    return true;
}

// The text after `tag` up to the end of its line, trimmed and upper-cased;
// empty without the tag or without a line end after it.
std::string readTag(const std::string& tag, const std::string& source) {
    const std::size_t at = source.find(tag);
    if (at == std::string::npos) return std::string();
    const std::size_t begin = at + tag.size();
    const std::size_t end = source.find('\n', begin);
    if (end == std::string::npos) return std::string();
    std::string value = source.substr(begin, end - begin);
    boost::algorithm::trim(value);
    boost::algorithm::to_upper(value);
    return value;
}

// The folder's entries in listing order; a folder that was already entered
// on the way down (a symbolic link back up) is reported and not entered.
class Walk {
public:
    explicit Walk(NimbraLoadErrors* errors)
        : errors_(errors) {}

    // Calls onFile for every regular file below `folder`, depth first.
    template <class OnFile>
    void files(const fs::path& folder, OnFile onFile) {
        const fs::path canonical = fs::canonical(folder);
        if (!entered_.insert(canonical.string()).second) {
            record(errors_, folder, "Not loaded: the folder leads back to a folder already loaded (a link loop)");
            return;
        }
        for (fs::directory_iterator it(folder), end; it != end; ++it) {
            const fs::path entry = it->path();
            boost::system::error_code ec;
            if (!fs::exists(entry, ec)) continue;
            if (fs::is_directory(entry, ec))
                files(entry, onFile);
            else
                onFile(entry);
        }
        entered_.erase(canonical.string());
    }

private:
    NimbraLoadErrors* errors_;
    std::set<std::string> entered_; // canonical folders on the current path
};

} // namespace

void LoadNimbraProgram(const fs::path& file, boost::shared_ptr<const Tansic::FunctionLibrary> library,
                       NimbraLoadErrors* errors) {
    std::string source;
    if (!readFile(file, source)) {
        record(errors, file, "Not loaded: the file cannot be read");
        return;
    }
    const std::string platform = readTag("//# PLATFORM:", source);
    const std::string processor = readTag("//# PROCESSOR:", source);
    const bool platformOK = platform.empty() || platform == "WIN";
    const bool processorOK = processor.empty() || processor == "X86";
    if (!platformOK || !processorOK) {
        if (!platformOK) record(errors, file, "Not loaded: Incorrect Platform: " + platform);
        if (!processorOK) record(errors, file, "Not loaded: Incorrect Processor: " + processor);
        return;
    }

    Tansic::KernelFrontEndCompiler compiler(source, library, Tansic::Definitions());
    boost::shared_ptr<Tansic::Kernel> kernel = compiler.kernel();
    if (kernel && kernel->isValid()) {
        Dravel::NodeMetaData* metadata = NimbraLibrarian::GetMetaDataFromKernel(kernel);
        if (!metadata) metadata = new Dravel::NodeMetaData(kernel->name(), "Lumetra", "Morvane", 1, "", "");
        try {
            NimbraLibrarian::add(kernel, metadata);
        } catch (const LogicalException& e) {
            std::ostringstream text;
            text << e.file() << " " << e.line() << " " << e.message();
            record(errors, file, text.str());
        }
    } else if (kernel) {
        std::ostringstream text;
        text << kernel->errorsAndWarnings();
        record(errors, file, text.str());
    }
}

void LoadNimbraPrograms(const fs::path& folder, NimbraLoadErrors* errors) {
    // Every library below the folder, compiled once: kernels of any
    // sub-folder see the libraries of the folders above them.
    std::vector<std::string> texts;
    std::map<int, std::string> libraryPaths; // index of a text -> its file
    Walk(errors).files(folder, [&](const fs::path& file) {
        if (!endsWith(file.filename().string(), ".nimbralib")) return;
        std::string text;
        if (!readFile(file, text)) {
            record(errors, file, "Not loaded: the file cannot be read");
            return;
        }
        libraryPaths[int(texts.size())] = file.string();
        texts.push_back(text);
    });
    Tansic::LibraryFrontEndCompiler compiler(texts, Tansic::Definitions());
    boost::shared_ptr<Tansic::FunctionLibrary> library = compiler.functionLibrary();
    if (errors && library) {
        const Tansic::ErrorWarningInfoList& diagnostics = library->errorsAndWarnings();
        for (int id : Tansic::inputStringIds(diagnostics)) {
            std::ostringstream text;
            text << Tansic::errorsAndWarnings(diagnostics, id);
            const auto path = libraryPaths.find(id);
            if (path != libraryPaths.end()) errors->insert(std::make_pair(path->second, text.str()));
        }
    }

    Walk(errors).files(folder, [&](const fs::path& file) {
        if (endsWith(file.filename().string(), ".nimbra")) LoadNimbraProgram(file, library, errors);
    });
}

} // namespace QEL::NimbraFilters
