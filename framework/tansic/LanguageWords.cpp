/*
 * Gathers the language's word tables, entry point names and built-in function names into one
 * LanguageWords value, built on the first call and shared by every later caller.
 */
#include "tansic/LanguageWords.h"

#include <set>

#include "tansic/Builtins.h"
#include "tansic/ParserSupport.h"

namespace QEL {
namespace Tansic {

namespace {

LanguageWords build() {
    LanguageWords w;
    for (std::string_view s : kTypeNames)
        w.typeNames.emplace_back(s);
    // Splits one table in two: five words go to structureWords and the other fourteen, such as
    // "if" and "struct", to statementWords.
    for (std::string_view s : kReservedWords) {
        if (s == "kernel" || s == "library" || s == "import" || s == "languageVersion" || s == "const")
            w.structureWords.emplace_back(s);
        else
            w.statementWords.emplace_back(s);
    }
    for (std::string_view s : kDeclarationWords)
        w.structureWords.emplace_back(s);
    for (EntryPoint e : {EntryPoint::EvaluatePixel, EntryPoint::EvaluateDependents, EntryPoint::Needed,
                         EntryPoint::Changed, EntryPoint::Generated})
        w.entryPoints.emplace_back(ParserSupport::entryName(e));
    // A name can occur in several table rows; insert() reports true only the first time, which
    // keeps table order.
    std::set<std::string> seen;
    for (const BuiltinFunction& f : builtinTable())
        if (seen.insert(f.name).second)
            w.builtinFunctions.push_back(f.name);
    for (std::string_view s : kMetadataKeys)
        w.metadataKeys.emplace_back(s);
    return w;
}

} // namespace

const LanguageWords& languageWords() {
    // built once, read-only afterwards (a function-local static is thread-safe)
    static const LanguageWords words = build();
    return words;
}

} // namespace Tansic
} // namespace QEL
