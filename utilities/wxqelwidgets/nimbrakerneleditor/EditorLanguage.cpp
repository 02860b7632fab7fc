/*
 * Supplies the source editor's language data and a few text helpers, free of any window. The
 * tables are linked by number: a lexer style names a style record by its index and, where it shows
 * keywords, one of the four keyword lists. The tables and keyword lists are built once on first
 * use and then handed out by constant reference. Completion works from a word list of its own,
 * kept apart from the compiler's tables.
 */
#include "utilities/wxqelwidgets/nimbrakerneleditor/EditorLanguage.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "tansic/LanguageWords.h"

namespace EditorLanguage {

namespace {

// The blank goes in front of each word except the first, so {"a", "b"} gives "a b" with no
// trailing blank.
std::string join(const std::vector<std::string>& words) {
    std::string s;
    for (const std::string& w : words) {
        if (!s.empty())
            s += ' ';
        s += w;
    }
    return s;
}

// The cast to unsigned char matters because toupper is undefined for negative values, which bytes
// above 127 have where char is signed.
std::string upper(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

// The position in the list is the record's number, which LexerStyles refers to, so inserting or
// reordering rows shifts the styles. Names do not identify a record: "Label" stands at both 18 and
// 21.
const std::vector<StyleRecord>& StyleRecords() {
    static const std::vector<StyleRecord> records = {
        {"Default", "BLACK", "WHITE", 10, 0},
        {"Keyword1", "BLUE", "WHITE", 10, 0},
        {"Keyword2", "BLUE", "WHITE", 10, 1},
        {"Keyword3", "DARK GREY", "WHITE", 10, 0},
        {"Keyword4", "CYAN", "WHITE", 10, 0},
        {"Keyword5", "DARK GREY", "WHITE", 10, 0},
        {"Keyword6", "GREY", "WHITE", 10, 0},
        {"Comment", "FOREST GREEN", "WHITE", 10, 0},
        {"Comment (Doc)", "FOREST GREEN", "WHITE", 10, 0},
        {"Comment line", "FOREST GREEN", "WHITE", 10, 0},
        {"Special comment", "FOREST GREEN", "WHITE", 10, 2},
        {"Character", "KHAKI", "WHITE", 10, 0},
        {"Character (EOL)", "KHAKI", "WHITE", 10, 0},
        {"String", "BROWN", "WHITE", 10, 0},
        {"String (EOL)", "BROWN", "WHITE", 10, 0},
        {"Delimiter", "ORANGE", "WHITE", 10, 0},
        {"Punctuation", "ORANGE", "WHITE", 10, 0},
        {"Operator", "BLACK", "WHITE", 10, 1},
        {"Label", "VIOLET", "WHITE", 10, 0},
        {"Command", "BLUE", "WHITE", 10, 0},
        {"Identifier", "BLACK", "WHITE", 10, 0},
        {"Label", "VIOLET", "WHITE", 10, 0},
        {"Number", "SIENNA", "WHITE", 10, 0},
        {"Parameter", "VIOLET", "WHITE", 10, 2},
        {"Regular expression", "ORCHID", "WHITE", 10, 0},
        {"UUID", "ORCHID", "WHITE", 10, 0},
        {"Value", "ORCHID", "WHITE", 10, 2},
        {"Preprocessor", "GREY", "WHITE", 10, 0},
        {"Script", "DARK GREY", "WHITE", 10, 0},
        {"Error", "RED", "WHITE", 10, 0},
        {"Undefined", "ORANGE", "WHITE", 10, 0},
    };
    return records;
}

const std::array<LexerStyle, 32>& LexerStyles() {
    static const std::array<LexerStyle, 32> table = [] {
        std::array<LexerStyle, 32> t;
        // Styles 20 to 31 keep this value, meaning no record and no keyword list.
        t.fill({-1, -1});
        // Entry i is the style record for lexer style i: style 4 gets record 22, "Number", and
        // style 2 gets record 9, "Comment line".
        const int records[20] = {0, 7, 9, 8, 22, 1, 13, 11, 25, 27, 17, 20, 14, 0, 24, 10, 2, 4, 29, 3};
        for (int i = 0; i < 20; ++i)
            t[i].record = records[i];
        // Four styles also name the keyword list whose words they colour. List 1, for instance,
        // belongs to style 16, which uses record 2 and so appears in bold blue.
        t[5].keywordList = 0;
        t[16].keywordList = 1;
        t[17].keywordList = 2;
        t[19].keywordList = 3;
        return t;
    }();
    return table;
}

const std::array<std::string, 4>& KeywordLists() {
    static const std::array<std::string, 4> lists = [] {
        const QEL::Tansic::LanguageWords& w = QEL::Tansic::languageWords();
        // A copy, because the compiler's own word table must not grow when the entry points are
        // appended.
        std::vector<std::string> kernelWords = w.structureWords;
        kernelWords.insert(kernelWords.end(), w.entryPoints.begin(), w.entryPoints.end());
        std::vector<std::string> statements = w.statementWords;
        statements.insert(statements.end(), w.builtinFunctions.begin(), w.builtinFunctions.end());
        statements.insert(statements.end(), w.metadataKeys.begin(), w.metadataKeys.end());
        for (const char* p : {"$", "@", "\"\"", "&", "<", ">", "#", "{", "}"})
            statements.emplace_back(p);
        // The order here is what the keywordList numbers in LexerStyles mean; moving a list would
        // give its words another style.
        return std::array<std::string, 4>{join(w.typeNames), join(kernelWords), "blah", join(statements)};
    }();
    return lists;
}

// Written out by hand, so a word added to the compiler's tables is not offered for completion
// until it is added here as well. Completions splits the text at blanks.
const std::string& CompletionList() {
    static const std::string list =
        "bool bool2 bool3 bool4 bounds break changed clamp const continue cross defaultValue degrees dependent "
        "description distance equal evaluatePixel everywhere float float2 float3 float4 float2x2 float3x3 float4x4 "
        "floor fract generated greaterThan greaterThanEqual image1 image2 image3 image4 imageIndex input inset int "
        "int2 int3 int4 isEmpty intersect inverseSqrt kernel languageVersion length lessThan lessThanEqual "
        "matrixCompMult maxValue minValue namespace needed normalize notEqual nowhere outCoord output outset "
        "parameter pixel1 pixel2 pixel3 pixel4 pixelAspectRatio pixelSize region radians return sample sampleLinear "
        "sampleNearest smoothStep transform union vendor version while";
    return list;
}

std::string Completions(const std::string& prefix) {
    // The whole list is walked: it is not in upper-case order, so stopping at
    // the first word past the prefix would miss words.
    const std::string want = upper(prefix);
    std::istringstream words(CompletionList());
    std::string word, result;
    while (words >> word)
        if (upper(word).compare(0, want.size(), want) == 0 && word.size() >= want.size())
            result += word + ' ';
    return result;
}

std::string KernelTemplate(const std::string& nameSpace, const std::string& vendor) {
    // The text before the kernel name fixes kTemplateNameStart: 24 characters, two line ends of
    // two characters each after conversion, and "kernel " make 35. The nine letters of NewFilter
    // then end at 44, so a change here needs those constants changed too.
    static const char* const head = "<languageVersion : 1.0;>\n\nkernel NewFilter\n<   namespace : \"";
    static const char* const middle = "\";\n    vendor : \"";
    static const char* const tail = "\";\n    version : 1;\n    description : \"your description\";\n>\n{\n"
                                    "    input image4 src;\n    output pixel4 dst;\n\n    void\n    evaluatePixel()\n"
                                    "    {\n        dst = sampleNearest(src,outCoord());\n    }\n}\n";
    return head + nameSpace + middle + vendor + tail;
}

// Tests round, curly and angle brackets in turn, and a later kind overrides an earlier one. With p
// = 10, '(' before and '<' after, b is first 9 and then 10. Within one kind the character before
// the caret wins over the one after it.
int BraceToHighlight(int p, char before, char after) {
    int b = -1;
    if (before == '(' || before == ')')
        b = p - 1;
    else if (after == '(' || after == ')')
        b = p;
    // After the caret only an opening curly or angle bracket counts, while a round one counts
    // either way.
    if (before == '{' || before == '}')
        b = p - 1;
    else if (after == '{')
        b = p;
    if (before == '<' || before == '>')
        b = p - 1;
    else if (after == '<')
        b = p;
    return b;
}

} // namespace EditorLanguage
