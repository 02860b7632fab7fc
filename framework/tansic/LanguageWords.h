// The words of the kernel language, grouped as a source editor colours them.
// Taken from the tables the parser and the built-in table use, so an editor
// built on them never disagrees with the compiler.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace QEL {
namespace Tansic {

// Type names, in the order the language reference lists them.
inline constexpr std::string_view kTypeNames[] = {
    "float", "float2", "float3", "float4", "bool", "bool2", "bool3", "bool4", "int", "int2", "int3", "int4",
    "pixel1", "pixel2", "pixel3", "pixel4", "float2x2", "float3x3", "float4x4", "region", "image1", "image2",
    "image3", "image4", "void", "imageRef", "imageIndex"};

// Reserved words that are not type names.
inline constexpr std::string_view kReservedWords[] = {
    "if", "else", "for", "while", "do", "break", "continue", "return", "const", "in", "out", "inout",
    "true", "false", "kernel", "library", "import", "languageVersion", "struct"};

// Words that are keywords only at kernel scope in front of a type.
inline constexpr std::string_view kDeclarationWords[] = {"parameter", "dependent", "input", "output"};

// Metadata and annotation keys the system reads.
inline constexpr std::string_view kMetadataKeys[] = {
    "namespace", "vendor", "version", "description", "clientID", "minValue", "maxValue", "defaultValue"};

struct LanguageWords {
    std::vector<std::string> typeNames;
    // kernel structure: kernel, library, import, languageVersion, const and the declaration words
    std::vector<std::string> structureWords;
    // entry points: evaluatePixel, evaluateDependents, needed, changed, generated
    std::vector<std::string> entryPoints;
    // statements and the other reserved words (if ... struct)
    std::vector<std::string> statementWords;
    // every built-in function name, once, in built-in table order
    std::vector<std::string> builtinFunctions;
    std::vector<std::string> metadataKeys;
};

const LanguageWords& languageWords();

} // namespace Tansic
} // namespace QEL
