#include "utilities/lumetra_utils/NimbraProgramLoader.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/filesystem/operations.hpp>
#include <cerrno>
#include <fcntl.h>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "dravel/NodeMetaData.h"
#include "nimbra_filters/nimbra/NimbraLibrarian.h"
#include "qel_core/Exceptions.h"
#include "tansic/Info.h"
#include "tansic/Kernel.h"

namespace fs = boost::filesystem;

namespace QEL::NimbraFilters {

namespace {

const char* const kCannotRead = "Not loaded: the file cannot be read";
const char* const kNotRegular = "Not loaded: not a regular file";

void record(NimbraLoadErrors* errors, const fs::path& file, const std::string& text) {
    if (errors) errors->insert(std::make_pair(file.string(), text)); // the first text stays
}

bool endsWith(const std::string& name, const std::string& suffix) {
    return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The whole file, or the message that says why it was not read. Only regular
// files are opened: a pipe would block the load and a device may never end.
// The open file is checked again, so that a file swapped for a pipe after the
// first look is not read either (opening without blocking lets that happen).
const char* readFile(const fs::path& file, std::string& text) {
    struct stat info;
    if (::stat(file.c_str(), &info) != 0) return kCannotRead;
    if (!S_ISREG(info.st_mode)) return kNotRegular;
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return kCannotRead;
    const char* failure = nullptr;
    std::string data;
    if (::fstat(fd, &info) != 0)
        failure = kCannotRead;
    else if (!S_ISREG(info.st_mode))
        failure = kNotRegular;
    char buffer[65536];
    while (!failure) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            data.append(buffer, std::size_t(n));
        else if (n == 0)
            break;
        else if (errno != EINTR)
            failure = kCannotRead;
    }
    ::close(fd);
    if (!failure) text.swap(data);
    return failure;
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

// True when `inner` is `outer` or lies below it (both canonical).
bool within(const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i)
        if (i == inner.end() || *i != *o) return false;
    return true;
}

struct LibraryText {
    fs::path file;
    std::string text;
};

// Loads a folder tree. Each folder's kernels are compiled against the
// libraries of that folder and of the folders above it, so sibling folders
// never see (or collide with) each other's libraries.
class FolderLoader {
public:
    FolderLoader(const fs::path& top, NimbraLoadErrors* errors)
        : top_(fs::canonical(top)), errors_(errors) {}

    // `inherited`: the library texts of the folders above, `library` those
    // texts compiled (null at the top).
    void load(const fs::path& folder, const std::vector<LibraryText>& inherited,
              boost::shared_ptr<const Tansic::FunctionLibrary> library) {
        const std::string canonical = fs::canonical(folder).string();
        if (!entered_.insert(canonical).second) {
            record(errors_, folder, "Not loaded: the folder leads back to a folder already loaded (a link loop)");
            return;
        }
        std::vector<fs::path> libraries;
        std::vector<std::pair<fs::path, bool>> next; // folders (true) and kernels in listing order
        for (fs::directory_iterator it(folder), end; it != end; ++it) {
            const fs::path entry = it->path();
            boost::system::error_code ec;
            const fs::file_status status = fs::status(entry, ec); // through links
            if (ec || !fs::exists(status)) continue;
            const std::string name = entry.filename().string();
            if (fs::is_directory(status)) {
                if (followable(entry)) next.emplace_back(entry, true);
            } else if (endsWith(name, ".nimbralib")) {
                libraries.push_back(entry);
            } else if (endsWith(name, ".nimbra")) {
                next.emplace_back(entry, false);
            }
        }

        std::vector<LibraryText> texts = inherited;
        for (const fs::path& file : libraries) {
            std::string text;
            if (const char* failure = readFile(file, text))
                record(errors_, file, failure);
            else
                texts.push_back(LibraryText{file, std::move(text)});
        }
        // A folder without libraries of its own uses the one above unchanged.
        if (!library || texts.size() != inherited.size()) library = compile(texts);

        for (const auto& [path, isFolder] : next) {
            if (isFolder)
                load(path, texts, library);
            else
                LoadNimbraProgram(path, library, errors_);
        }
        entered_.erase(canonical);
    }

private:
    // A folder reached through a link is entered only when it lies inside
    // the loaded folder: a link to "/" must not walk the whole disk.
    bool followable(const fs::path& entry) {
        boost::system::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(entry, ec))) return true;
        const fs::path target = fs::canonical(entry, ec);
        if (!ec && within(target, top_)) return true;
        record(errors_, entry, "Not loaded: the folder link leads outside the loaded folder");
        return false;
    }

    boost::shared_ptr<const Tansic::FunctionLibrary> compile(const std::vector<LibraryText>& texts) {
        std::vector<std::string> sources;
        sources.reserve(texts.size());
        for (const LibraryText& t : texts) sources.push_back(t.text);
        Tansic::LibraryFrontEndCompiler compiler(sources, Tansic::Definitions());
        boost::shared_ptr<Tansic::FunctionLibrary> library = compiler.functionLibrary();
        if (errors_ && library) {
            // Diagnostics are keyed by the index of the text in the list.
            const Tansic::ErrorWarningInfoList& diagnostics = library->errorsAndWarnings();
            for (int id : Tansic::inputStringIds(diagnostics)) {
                if (id < 0 || std::size_t(id) >= texts.size()) continue;
                std::ostringstream text;
                text << Tansic::errorsAndWarnings(diagnostics, id);
                record(errors_, texts[std::size_t(id)].file, text.str());
            }
        }
        return library;
    }

    const fs::path top_;
    NimbraLoadErrors* errors_;
    std::set<std::string> entered_; // canonical folders on the current path
};

} // namespace

void LoadNimbraProgram(const fs::path& file, boost::shared_ptr<const Tansic::FunctionLibrary> library,
                       NimbraLoadErrors* errors) {
    std::string source;
    if (const char* failure = readFile(file, source)) {
        record(errors, file, failure);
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
    FolderLoader(folder, errors).load(folder, std::vector<LibraryText>(), nullptr);
}

} // namespace QEL::NimbraFilters
