// The operation table against the format's description in bytecode/VNJ.md:
// every file code is described once, under the table's name and with its
// operand kinds, so that the document readers of the format work from stays
// true to what the writer and the reader do.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tansic/bytecode/VnjFormat.h"

using namespace QEL::Tansic;

namespace {

// The document's letter for a table kind.
std::string documented(char kind) {
    switch (kind) {
    case 'r':
    case 's':
        return "r";
    case 'm':
        return "r/-";
    case 'n':
    case 'i':
    case 'p':
        return "i";
    default:
        return std::string(1, kind);
    }
}

std::vector<std::string> words(const std::string& s, const std::regex& sep) {
    std::vector<std::string> out;
    for (std::sregex_token_iterator it(s.begin(), s.end(), sep, -1), end; it != end; ++it)
        if (!it->str().empty())
            out.push_back(*it);
    return out;
}

} // namespace

TEST(VnjOpTable, EveryFileCodeIsDescribedAsTheTableHasIt) {
    std::ifstream in(TANSIC_SOURCE_DIR "/bytecode/VNJ.md");
    ASSERT_TRUE(in) << "VNJ.md";
    // rows "| 4–7 | FADD FSUB FMUL FDIV | r r r - | ..." and "| 10, 11 | FMIN FMAX | ..."
    const std::regex row(R"(^\| ([0-9][0-9,–\- ]*) \| ([A-Z0-9 ]+) \| ([a-z/\- ]+) \|)");
    const std::regex space(" +"), codeSep("[, ]+");
    std::vector<int> described(Vnj::kOpCount, 0);
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (!std::regex_search(line, m, row))
            continue;
        std::vector<int> codes;
        for (const std::string& part : words(m[1].str(), codeSep)) {
            const std::size_t dash = part.find("–");
            const int first = std::stoi(part);
            const int last = dash == std::string::npos ? first : std::stoi(part.substr(dash + std::string("–").size()));
            for (int c = first; c <= last; ++c)
                codes.push_back(c);
        }
        const std::vector<std::string> names = words(m[2].str(), space);
        const std::vector<std::string> kinds = words(m[3].str(), space);
        ASSERT_EQ(codes.size(), names.size()) << line;
        ASSERT_EQ(kinds.size(), 4u) << line;
        for (std::size_t k = 0; k < codes.size(); ++k) {
            ASSERT_LT(codes[k], int(Vnj::kOpCount)) << line;
            const VM::OpInfo* op = Vnj::kFileOps.row[codes[k]];
            ASSERT_TRUE(op) << line;
            ++described[codes[k]];
            EXPECT_EQ(names[k], op->fileName) << "code " << codes[k];
            for (int f = 0; f < 4; ++f)
                EXPECT_EQ(kinds[f], documented(op->kinds[f])) << op->fileName << " operand " << "dabc"[f];
        }
    }
    for (int c = 0; c < Vnj::kOpCount; ++c)
        EXPECT_EQ(described[c], 1) << "code " << c << " (" << Vnj::kFileOps.row[c]->fileName << ") in VNJ.md";
}
