// The kernel language as the source editor sees it: keyword lists (from the
// compiler's own word tables), style records, the lexer style table, the
// completion list, the new-kernel template and brace choice. No windows here.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace EditorLanguage {

// lexer of the styled text control for C-family text
const int kLexer = 3;

struct StyleRecord {
    const char* name;
    const char* foreground; // colour database names
    const char* background;
    int size;
    int flags; // 1 bold, 2 italic, 4 underline, 8 hidden
};
// 31 records, numbered 0 to 30
const std::vector<StyleRecord>& StyleRecords();

struct LexerStyle {
    int record; // -1: none
    int keywordList; // -1: none
};
// one entry per lexer style 0 to 31
const std::array<LexerStyle, 32>& LexerStyles();

// The four keyword lists, each the words joined by single blanks.
const std::array<std::string, 4>& KeywordLists();

// The completion words, joined by single blanks.
const std::string& CompletionList();
// Matching words for a prefix (case-blind), in list order, each followed by a blank.
std::string Completions(const std::string& prefix);

// The new-kernel template with LF line ends.
std::string KernelTemplate(const std::string& nameSpace, const std::string& vendor);
// Characters 35 to 44 of the template after CR LF conversion: the kernel name.
const int kTemplateNameStart = 35;
const int kTemplateNameEnd = 44;

// The position whose brace is highlighted for a caret at p, or -1: `before`
// is the character at p - 1 (0 when p < 2), `after` the one at p.
int BraceToHighlight(int p, char before, char after);

} // namespace EditorLanguage
