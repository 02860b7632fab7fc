// Every seed of the fuzz target (the PNG and EXR test suites of tests/data)
// and every input kept from fuzzing runs through the loaders without a crash.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "LoadOne.h"

namespace {
std::vector<std::string> inputs() {
    std::vector<std::string> out;
    for (const char* folder : {QEL_PNG_TESTDATA "/pngsuite", QEL_PNG_TESTDATA "/openexr",
                               QEL_PNG_TESTDATA "/openexr/damaged", QEL_PNG_FUZZ_CORPUS}) {
        // A missing folder adds nothing; the count below then fails.
        std::error_code failed;
        for (std::filesystem::directory_iterator it(folder, failed), end; !failed && it != end; it.increment(failed))
            if (it->is_regular_file(failed)) out.push_back(it->path().string());
    }
    return out;
}
} // namespace

TEST(QelPngFuzzCorpus, EveryInputLoadsOrIsRefused) {
    const std::vector<std::string> files = inputs();
    EXPECT_GT(files.size(), 300u);
    for (const std::string& f : files) {
        std::ifstream in(f, std::ios::binary);
        const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        qelpng_fuzz::loadOne(bytes.data(), bytes.size());
    }
}
