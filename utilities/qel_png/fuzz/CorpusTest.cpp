// Every seed of the fuzz targets and every input kept from fuzzing runs
// through its target without a crash: the PNG and EXR test suites of
// tests/data and corpus/ through the loaders, corpus-dwa-ac/ through the DWA
// check's AC decoder, corpus-dwa-chunk/ through the check of one DWA chunk
// (each holding the decoder to OpenEXR's values, as the targets do).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "DWAInputs.h"
#include "LoadOne.h"

namespace {
std::vector<std::string> inputs(std::initializer_list<std::string> folders) {
    std::vector<std::string> out;
    for (const std::string& folder : folders) {
        // A missing folder adds nothing; the counts below then fail.
        std::error_code failed;
        for (std::filesystem::directory_iterator it(folder, failed), end; !failed && it != end; it.increment(failed))
            if (it->is_regular_file(failed)) out.push_back(it->path().string());
    }
    return out;
}

std::vector<unsigned char> bytesOf(const std::string& f) {
    std::ifstream in(f, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
} // namespace

TEST(QelPngFuzzCorpus, EveryInputLoadsOrIsRefused) {
    const std::vector<std::string> files = inputs({QEL_PNG_TESTDATA "/pngsuite", QEL_PNG_TESTDATA "/openexr",
                                                   QEL_PNG_TESTDATA "/openexr/damaged", QEL_PNG_FUZZ_DIR "/corpus"});
    EXPECT_GT(files.size(), 300u);
    for (const std::string& f : files) {
        const std::vector<unsigned char> bytes = bytesOf(f);
        qelpng_fuzz::loadOne(bytes.data(), bytes.size());
    }
}

TEST(QelPngFuzzCorpus, EveryDWAAcSectionDecodesAsOpenEXRsOrIsRefused) {
    const std::vector<std::string> files = inputs({QEL_PNG_FUZZ_DIR "/corpus-dwa-ac"});
    EXPECT_GE(files.size(), 10u);
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        const std::vector<unsigned char> bytes = bytesOf(f);
        qelpng_fuzz::decodeAcInput(bytes.data(), bytes.size());
    }
}

TEST(QelPngFuzzCorpus, EveryDWAChunkIsCheckedAndItsReStoredCopyPassesAgain) {
    const std::vector<std::string> files = inputs({QEL_PNG_FUZZ_DIR "/corpus-dwa-chunk"});
    EXPECT_GE(files.size(), 10u);
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        const std::vector<unsigned char> bytes = bytesOf(f);
        qelpng_fuzz::checkChunkInput(bytes.data(), bytes.size());
    }
}
