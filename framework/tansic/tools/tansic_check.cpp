// tansic_check: compiles kernel (.vnk) and library (.vnklib) files and prints
// their diagnostics and interface. Libraries given on the command line serve
// every kernel's imports and each other's.
//   tansic_check [-q] [--dump] [-D NAME=VALUE]... file...
// --dump prints each kernel's typed tree.
// Every diagnostic of every text is printed under its file. Exit status: 0
// when every text compiled without diagnostics, 1 otherwise, 2 on a usage or
// file error.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tansic/Kernel.h"

using namespace QEL::Tansic;

namespace {

bool readFile(const std::string& path, std::string& out) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

bool endsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void printDiagnostics(const std::string& file, const ErrorWarningInfoList& list) {
    for (const ErrorWarningInfo& e : list)
        std::cout << file << ":" << e.line() << ": " << (e.type() == INFO_ERROR ? "error" : "warning") << ": "
                  << e.text() << "\n";
}

void printInterface(const KernelInterface& k) {
    std::cout << "  kernel " << k.name() << "\n";
    for (const std::string& n : k.orderedImageParameters()) {
        auto in = k.inputMap().find(n);
        if (in != k.inputMap().end())
            std::cout << "    input image" << in->second.nChannels() << " " << n << "\n";
        auto out = k.outputMap().find(n);
        if (out != k.outputMap().end())
            std::cout << "    output pixel" << out->second.nChannels() << " " << n << "\n";
    }
    for (const std::string& n : k.orderedParameters()) {
        const ParameterInfo& p = k.parameterMap().at(n);
        std::cout << "    parameter " << p.type().name() << " " << n;
        if (!p.metadata().empty())
            std::cout << " (" << p.metadata().size() << " annotations)";
        std::cout << "\n";
    }
    for (const std::string& n : k.orderedDependents())
        std::cout << "    dependent " << k.dependentMap().at(n).type().name() << " " << n << "\n";
    for (const auto& imp : k.importMap())
        std::cout << "    import " << imp.first << "\n";
    std::cout << "    metadata entries: " << k.kernelMetadata().size() << "\n";
}

} // namespace

int main(int argc, char** argv) {
    Definitions defs;
    bool quiet = false;
    bool dump = false;
    std::vector<std::string> kernels, libraries;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-q") {
            quiet = true;
        } else if (a == "--dump") {
            dump = true;
        } else if (a == "-D" && i + 1 < argc) {
            std::string d = argv[++i];
            std::size_t eq = d.find('=');
            defs[d.substr(0, eq)] = eq == std::string::npos ? std::string("1") : d.substr(eq + 1);
        } else if (a.size() > 2 && a.compare(0, 2, "-D") == 0) {
            std::string d = a.substr(2);
            std::size_t eq = d.find('=');
            defs[d.substr(0, eq)] = eq == std::string::npos ? std::string("1") : d.substr(eq + 1);
        } else if (!a.empty() && a[0] == '-') {
            std::cerr << "usage: tansic_check [-q] [--dump] [-D NAME=VALUE]... file.vnk|file.vnklib...\n";
            return 2;
        } else if (endsWith(a, ".vnklib") || endsWith(a, ".nimbralib")) {
            libraries.push_back(a);
        } else {
            kernels.push_back(a);
        }
    }
    if (kernels.empty() && libraries.empty()) {
        std::cerr << "usage: tansic_check [-q] [--dump] [-D NAME=VALUE]... file.vnk|file.vnklib...\n";
        return 2;
    }
    bool clean = true;
    std::vector<std::string> texts;
    for (const std::string& f : libraries) {
        std::string t;
        if (!readFile(f, t)) {
            std::cerr << f << ": cannot read the file\n";
            return 2;
        }
        texts.push_back(t);
    }
    // Library names, read from each text compiled on its own (imports aside).
    std::vector<std::string> names;
    for (const std::string& t : texts)
        names.push_back(LibraryFrontEndCompiler(t, defs).functionLibrary()->libraryName(0));
    // Several texts may define alternatives of one library (dialects, variants):
    // each text is checked with one text of every other name, preferring one
    // from its own folder, and kernels see one text per name. The lists hold
    // indices into `libraries`.
    auto folder = [](const std::string& path) { return path.substr(0, path.find_last_of('/') + 1); };
    auto companions = [&](std::size_t self, const std::string& near) {
        std::vector<std::size_t> list;
        std::set<std::string> done;
        if (self < texts.size()) {
            list.push_back(self);
            done.insert(names[self]);
        }
        for (std::size_t pass = 0; pass < 2; ++pass)
            for (std::size_t j = 0; j < texts.size(); ++j) {
                if (names[j].empty() || done.count(names[j]) || (pass == 0 && folder(libraries[j]) != near))
                    continue;
                done.insert(names[j]);
                list.push_back(j);
            }
        return list;
    };
    auto compileLibraries = [&](const std::vector<std::size_t>& list) {
        std::vector<std::string> sources;
        for (std::size_t j : list)
            sources.push_back(texts[j]);
        return LibraryFrontEndCompiler(sources, defs).functionLibrary();
    };
    // Every diagnostic of every text compiled is reported, under its own file
    // (an import cycle's error may land on the other text); each once.
    std::set<std::tuple<std::string, int, int, std::string>> reported;
    auto report = [&](const std::string& file, const ErrorWarningInfo& e) {
        if (reported.insert(std::make_tuple(file, e.line(), e.type(), e.text())).second)
            printDiagnostics(file, ErrorWarningInfoList(1, e));
    };
    for (std::size_t i = 0; i < libraries.size(); ++i) {
        const std::vector<std::size_t> list = companions(i, folder(libraries[i]));
        boost::shared_ptr<FunctionLibrary> l = compileLibraries(list);
        for (const ErrorWarningInfo& e : l->errorsAndWarnings())
            report(libraries[list.at(e.sourceId())], e);
        clean = clean && l->errorsAndWarnings().empty();
        if (!quiet)
            std::cout << libraries[i] << ": library " << names[i] << (l->errorsAndWarnings().empty() ? " ok" : "")
                      << "\n";
    }
    for (const std::string& f : kernels) {
        std::string t;
        if (!readFile(f, t)) {
            std::cerr << f << ": cannot read the file\n";
            return 2;
        }
        boost::shared_ptr<FunctionLibrary> lib;
        if (!texts.empty()) {
            const std::vector<std::size_t> list = companions(texts.size(), folder(f));
            lib = compileLibraries(list);
            for (const ErrorWarningInfo& e : lib->errorsAndWarnings())
                report(libraries[list.at(e.sourceId())], e);
        }
        boost::shared_ptr<Kernel> k = KernelFrontEndCompiler(t, lib, defs).kernel();
        for (const ErrorWarningInfo& e : k->errorsAndWarnings())
            report(f, e);
        clean = clean && k->errorsAndWarnings().empty();
        if (!quiet) {
            std::cout << f << ": " << (k->isValid() ? "valid" : "invalid") << "\n";
            if (k->isValid())
                printInterface(k->kernelInterface());
        }
        if (dump)
            std::cout << k->dump();
    }
    return clean && reported.empty() ? 0 : 1;
}
