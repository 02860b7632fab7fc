// The checker program on small sets of files: what it prints and its exit
// status.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Result {
    int status;
    std::string output;
};

// Writes the files to a temporary directory, runs the checker on them in the given order and
// collects its output and exit status. A status of -1 means that popen failed or the command did
// not exit normally.
Result check(const std::vector<std::pair<std::string, std::string>>& files) {
    // The process id and test name keep parallel test processes apart; the cases of one test share
    // the directory name, so it is removed after each run.
    const fs::path dir = fs::temp_directory_path() /
                         ("tansic_check_test_" + std::to_string(::getpid()) + "_" +
                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
    std::string command = TANSIC_CHECK_PATH;
    for (const auto& f : files) {
        // The temporary stream closes at the end of the statement, so the text is written out
        // before the checker opens it.
        std::ofstream(dir / f.first) << f.second;
        command += " " + (dir / f.first).string();
    }
    Result r{-1, ""};
    // Joins stderr to stdout, so a message is found whichever stream carries it.
    if (FILE* p = ::popen((command + " 2>&1").c_str(), "r")) {
        std::array<char, 4096> buf;
        std::size_t n;
        // Read to the end before pclose, which closes the pipe and would lose what is still to
        // come.
        while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0)
            r.output.append(buf.data(), n);
        const int raw = ::pclose(p);
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    fs::remove_all(dir);
    return r;
}

const char* kHeader = "<languageVersion : 1.0;>\n";

TEST(Checker, ReportsEveryDiagnosticOfEveryTextAndFailsOnAny) {
    const std::string kernelUsingA = std::string(kHeader) +
                                     "kernel K {\n import A;\n output pixel4 dst;\n void evaluatePixel() { dst = float4(a()); }\n}\n";
    // The absent " ok" has a leading space to match the end of a line such as "library A ok", so
    // in the failing cases no library may be reported as good, not even one whose only trouble is
    // its import.
    struct Case {
        const char* label;
        std::vector<std::pair<std::string, std::string>> files;
        int status;
        std::vector<std::string> expected; // in the output
        std::vector<std::string> absent;
    } cases[] = {
        {"clean library and kernel",
         {{"A.vnklib", std::string(kHeader) + "library A { float a() { return 1.0; } }"}, {"K.vnk", kernelUsingA}},
         0,
         {"A.vnklib: library A ok", "K.vnk: valid"},
         {"error"}},
        {"libraries importing each other in a cycle",
         {{"A.vnklib", std::string(kHeader) + "library A {\n import B;\n float a() { return 1.0; } }"},
          {"B.vnklib", std::string(kHeader) + "library B {\n import A;\n float b() { return 2.0; } }"}},
         1,
         {"error: import cycle"},
         {" ok"}},
        {"a library importing one with errors",
         {{"A.vnklib", std::string(kHeader) + "library A {\n import B;\n float a() { return B::b(); } }"},
          {"B.vnklib", std::string(kHeader) + "library B {\n float b() { return 2; } }"}},
         1,
         {"B.vnklib:3: error: function 'b' returns float"},
         {" ok"}},
        {"a kernel importing a library with errors",
         {{"A.vnklib", std::string(kHeader) + "library A {\n float a() { return 1; } }"}, {"K.vnk", kernelUsingA}},
         1,
         {"A.vnklib:3: error: function 'a' returns float", "K.vnk:3: error: library 'A' has errors and cannot be imported",
          "K.vnk: invalid"},
         {" ok"}},
    };
    for (const Case& c : cases) {
        // Names the case in each failure, since all cases share the checks below.
        SCOPED_TRACE(c.label);
        const Result r = check(c.files);
        EXPECT_EQ(c.status, r.status) << r.output;
        for (const std::string& s : c.expected)
            EXPECT_NE(std::string::npos, r.output.find(s)) << "missing '" << s << "' in:\n"
                                                           << r.output;
        for (const std::string& s : c.absent)
            EXPECT_EQ(std::string::npos, r.output.find(s)) << "unexpected '" << s << "' in:\n"
                                                           << r.output;
    }
}

} // namespace
