/*
 * Turns the XML text of a graph document into a Graph holding an interface, embedded kernels,
 * nodes, connections and a list of diagnostics. The GraphCompiler constructor runs one Reader,
 * which writes straight into the new graph's members and reports problems as diagnostics with
 * document line numbers. Reader walks the root's children once, handing each known element to its
 * own read method, and only then resolves the connections and looks for cycles, because those
 * steps need the full set of images, nodes and kernels. An element that fails its checks is mostly
 * left out while reading goes on, so one pass can report several problems. At the end the
 * diagnostics are sorted by line, and a graph counts as valid when they contain no errors.
 */
#include "tansic/Graph.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <ostream>
#include <pugixml.hpp>
#include <set>
#include <sstream>

#include "dravel/parameters/Parameter.h"
#include "tansic/Kernel.h"
#include "tansic/NimbraParameter.h"
#include "tansic/ValueText.h"

namespace QEL {
namespace Tansic {

Graph::Graph() = default;
Graph::~Graph() = default;

// Validity is not stored; it is worked out from the diagnostics on each call, so an error added
// later makes the graph invalid without further bookkeeping.
bool Graph::isValid() const {
    return nErrors(diagnostics_) == 0;
}

// Prints the parts grouped by kind, not in document order, and works on an invalid graph too,
// showing whatever was accepted before the diagnostics at the end.
std::ostream& operator<<(std::ostream& os, const Graph& g) {
    const GraphInterface& gi = g.graphInterface();
    os << "Graph " << gi.name() << " (dialect " << g.dialect() << ", " << (g.isValid() ? "valid" : "invalid") << ")\n";
    for (const ParameterInfo& p : gi.parameters())
        os << "  parameter " << p.type().name() << " " << p.name() << "\n";
    for (const ImageInfo& i : gi.inputImages())
        os << "  input image" << i.nChannels() << " " << i.name() << "\n";
    for (const ImageInfo& i : gi.outputImages())
        os << "  output image" << i.nChannels() << " " << i.name() << "\n";
    for (const KernelInfo& k : g.embeddedKernelVector())
        os << "  kernel after line " << k.line() << "\n";
    for (const NodeInfo& n : g.nodeVector()) {
        const Dravel::NodeMetaData& m = n.metaData();
        os << "  node " << n.id() << " = " << m.nameSpace() << "/" << m.vendor() << "/" << m.name();
        // A node may come without a version, which is different from version 0, so the number is
        // printed only when one was given.
        if (m.hasVersion())
            os << " version " << m.version();
        os << " (line " << n.line() << ")\n";
    }
    for (const ConnectionInfo& c : g.connectionVector())
        os << "  connect " << c.from() << " -> " << c.to() << " (line " << c.lineNumber() << ")\n";
    os << g.errorsAndWarnings();
    return os;
}

namespace {

// Start offsets of the document's lines; LF, CR LF and a lone CR each end one.
class LineTable {
public:
    // The first line starts at offset 0 even in an empty text, so the table has at least one
    // entry.
    explicit LineTable(const std::string& text) {
        starts_.push_back(0);
        for (std::size_t i = 0; i < text.size(); ++i) {
            // The CR of a CR LF pair is skipped and its LF ends the line, otherwise the pair would
            // count twice. For "a\r\nb" the starts are 0 and 3.
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                continue;
            if (text[i] == '\n' || text[i] == '\r')
                starts_.push_back(i + 1);
        }
    }
    int line(std::ptrdiff_t offset) const {
        if (offset < 0)
            return 1;
        return static_cast<int>(std::upper_bound(starts_.begin(), starts_.end(), std::size_t(offset)) - starts_.begin());
    }

private:
    std::vector<std::size_t> starts_;
};

// Lines inside a value that pugixml has normalised (every line end is LF).
int linesBefore(const char* value, std::size_t n) {
    // Counting LF alone is enough only for normalised values; on the raw document text a lone CR
    // would be missed, which is why LineTable exists beside this.
    return static_cast<int>(std::count(value, value + n, '\n'));
}

// Decodes the five predefined entities and character references; false at
// the first reference that is neither (`at` tells where it starts).
bool decodeReferences(const char* raw, std::string& out, std::size_t& at, std::string& bad) {
    // Text without an ampersand is copied as it is, and `at` and `bad` are left untouched.
    if (!std::strchr(raw, '&')) {
        out.assign(raw);
        return true;
    }
    out.clear();
    const std::size_t n = std::strlen(raw);
    for (std::size_t i = 0; i < n; ++i) {
        if (raw[i] != '&') {
            out += raw[i];
            continue;
        }
        // The semicolon is looked for within 16 bytes of the ampersand, so a stray ampersand does
        // not swallow text up to some distant semicolon. The longest accepted form, such as
        // "&#x0010FFFF;", takes 12 bytes.
        const char* semi = static_cast<const char*>(std::memchr(raw + i, ';', std::min<std::size_t>(n - i, 16)));
        std::string ref = semi ? std::string(raw + i + 1, semi) : std::string();
        // Both outputs are set for good references as well, so they mean something to the caller
        // only after a false return. `out` then holds just the part decoded so far.
        at = i;
        bad = semi ? "&" + ref + ";" : std::string(raw + i, std::min<std::size_t>(n - i, 12));
        if (!semi)
            return false;
        if (ref == "lt")
            out += '<';
        else if (ref == "gt")
            out += '>';
        else if (ref == "amp")
            out += '&';
        else if (ref == "quot")
            out += '"';
        else if (ref == "apos")
            out += '\'';
        else if (ref.size() >= 2 && ref[0] == '#') {
            // Only a lower-case x marks a hexadecimal reference, as XML demands; "&#X41;" fails
            // the digit check below.
            const bool hex = ref[1] == 'x';
            const std::string digits = ref.substr(hex ? 2 : 1);
            // At most 8 digits keep the number within 32 bits even in hexadecimal, so strtoul
            // cannot overflow. The character check also keeps out signs and blanks, which strtoul
            // would accept.
            if (digits.empty() || digits.size() > 8 ||
                digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
                return false;
            const unsigned long cp = std::strtoul(digits.c_str(), nullptr, hex ? 16 : 10);
            // Zero, the surrogate range and values above the last Unicode code point are not
            // characters that UTF-8 can carry here.
            if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
                return false;
            // UTF-8
            if (cp < 0x80) {
                out += char(cp);
            } else if (cp < 0x800) {
                // Two bytes: 233 (0xE9) gives 0xC3 0xA9, the top five bits in the first byte and
                // the low six in the second.
                out += char(0xC0 | (cp >> 6));
                out += char(0x80 | (cp & 0x3F));
            } else if (cp < 0x10000) {
                // Three bytes: 0x20AC gives 0xE2 0x82 0xAC.
                out += char(0xE0 | (cp >> 12));
                out += char(0x80 | ((cp >> 6) & 0x3F));
                out += char(0x80 | (cp & 0x3F));
            } else {
                // Four bytes: 0x1F600 gives 0xF0 0x9F 0x98 0x80.
                out += char(0xF0 | (cp >> 18));
                out += char(0x80 | ((cp >> 12) & 0x3F));
                out += char(0x80 | ((cp >> 6) & 0x3F));
                out += char(0x80 | (cp & 0x3F));
            }
        } else {
            return false;
        }
        // Moves to the semicolon, and the loop's increment steps past it. Decoded characters are
        // not scanned again, so "&amp;lt;" becomes the text "&lt;" and not "<".
        i = static_cast<std::size_t>(semi - raw);
    }
    return true;
}

// Parameter types of graph parameters by their spelling.
bool parameterTypeNamed(const std::string& name, Type& out) {
    // Tries the enumerators from BOOL to FLOAT4X4 in turn and compares their names exactly, so a
    // type placed in that range is recognised without a change here. On failure `out` keeps its
    // old value.
    for (int t = Type::BOOL; t <= Type::FLOAT4X4; ++t) {
        Type candidate(static_cast<Type::BasicType>(t));
        if (candidate.name() == name) {
            out = candidate;
            return true;
        }
    }
    return false;
}

// The attributes of one element: few, so a list beats a map.
class Attributes {
public:
    bool count(const char* name) const { return find(name) != nullptr; }
    // A missing attribute reads as an empty string, so callers that must tell missing from empty
    // ask count() first. The reference points into the list and would not survive a later add().
    const std::string& operator[](const char* name) const {
        static const std::string empty;
        const std::string* v = find(name);
        return v ? *v : empty;
    }
    // Does not look for an earlier entry of the same name; find() would return the first one, so
    // the caller has to refuse repeats beforehand.
    void add(const char* name, std::string value) { list_.emplace_back(name, std::move(value)); }

private:
    const std::string* find(const char* name) const {
        for (const auto& a : list_)
            if (std::strcmp(a.first, name) == 0)
                return &a.second;
        return nullptr;
    }
    std::vector<std::pair<const char*, std::string>> list_; // names live in the parsed document
};

// What the connection check needs to know about a kernel that compiled: the metadata to match
// nodes against, and the names of its inputs and outputs.
struct KernelFacts {
    Dravel::NodeMetaData metaData;
    std::set<std::string> inputs;
    std::set<std::string> outputs;
};

// Reads one document in one run(). The read methods fill name sets and tables as they go, to catch
// repeats at once, and checkConnections uses the same tables at the end.
class Reader {
public:
    // The results go through references into the graph being built, so what was accepted stays
    // there even if a later element fails. The text and the graph must outlive the reader.
    Reader(const std::string& text, Graph& graph, ErrorWarningInfoList& diagnostics, GraphInterface& gi,
           std::vector<KernelInfo>& kernels, std::vector<NodeInfo>& nodes, std::vector<ConnectionInfo>& connections,
           int& dialect)
        : text_(text), lines_(text), diag_(diagnostics), gi_(gi), kernels_(kernels), nodes_(nodes),
          connections_(connections), dialect_(dialect) {
        (void)graph;
    }

    void run() {
        pugi::xml_document doc;
        // escapes are decoded here, so that an undeclared entity is found
        const unsigned options = (pugi::parse_default & ~pugi::parse_escapes) | pugi::parse_fragment;
        pugi::xml_parse_result r = doc.load_buffer(text_.data(), text_.size(), options, pugi::encoding_utf8);
        // After a syntax error nothing is read from the tree, so this is the only diagnostic of a
        // malformed document.
        if (!r) {
            error(lines_.line(r.offset), std::string("malformed XML: ") + r.description());
            return;
        }
        pugi::xml_node root;
        for (pugi::xml_node n : doc.children()) {
            if (n.type() == pugi::node_element) {
                // The first element stays the root; further ones are reported and their content is
                // not read.
                if (root) {
                    error(line(n), "a second root element '" + std::string(n.name()) + "'; a graph document has one");
                    continue;
                }
                root = n;
            } else if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) {
                if (!trimBlanks(n.value()).empty())
                    error(textLine(n), "text outside the root element");
            }
        }
        if (!root) {
            error(1, "no root element; expected 'graph' or 'qelg:graph'");
            return;
        }
        readRoot(root);
    }

private:
    // For an element pugixml gives the position of its name, so the line is that of the opening
    // tag's name even when the attributes run over several lines.
    int line(const pugi::xml_node& n) const { return lines_.line(n.offset_debug()); }
    // The line of the first visible character of a text node.
    int textLine(const pugi::xml_node& n) const {
        const char* v = n.value();
        const std::size_t first = std::strspn(v, " \t\r\n");
        return line(n) + linesBefore(v, first);
    }
    // Only records the problem; the caller decides whether to give up on the element or go on
    // looking for more.
    void error(int line, const std::string& text) { diag_.push_back(ErrorWarningInfo(0, line, text, INFO_ERROR)); }

    // The attributes of an element by name; reports repeated and unknown ones
    // and missing required ones. Values are decoded.
    Attributes attributes(const pugi::xml_node& e, std::initializer_list<const char*> required,
                          std::initializer_list<const char*> optional, bool& ok) {
        Attributes out;
        std::set<std::string> refused; // present, but with a value already reported
        // Overwrites the caller's flag, so call this before other checks that clear it. The
        // accepted attributes are returned even when `ok` ends up false, which lets callers name
        // the element in later messages.
        ok = true;
        auto listed = [](std::initializer_list<const char*> list, const char* name) {
            for (const char* l : list)
                if (std::strcmp(l, name) == 0)
                    return true;
            return false;
        };
        for (pugi::xml_attribute a : e.attributes()) {
            const char* name = a.name();
            // The first occurrence keeps its value and the repeat is dropped, but `ok` still
            // becomes false.
            if (out.count(name)) {
                error(line(e), "attribute '" + std::string(name) + "' repeated in '" + e.name() + "'");
                ok = false;
                continue;
            }
            const bool xmlns = std::strcmp(name, "xmlns") == 0 || std::strncmp(name, "xmlns:", 6) == 0;
            // "xmlns:*" in the optional list is a marker, not an attribute name: it admits
            // namespace declarations. Only readRoot passes it, so a declaration on an inner
            // element is an unknown attribute.
            if (!listed(required, name) && !listed(optional, name) && !(xmlns && listed(optional, "xmlns:*"))) {
                error(line(e), "unknown attribute '" + std::string(name) + "' in '" + e.name() + "'");
                ok = false;
                continue;
            }
            std::string value, bad;
            std::size_t at = 0;
            if (!decodeReferences(a.value(), value, at, bad)) {
                error(line(e), "undeclared entity or bad reference '" + bad + "' in attribute '" + name + "'");
                // Remembered so that a required attribute with a bad value is not reported a
                // second time as missing.
                refused.insert(name);
                ok = false;
                continue;
            }
            out.add(name, std::move(value));
        }
        for (const char* r : required)
            if (!out.count(r) && !refused.count(r)) {
                error(line(e), "'" + std::string(e.name()) + "' needs the attribute '" + r + "'");
                ok = false;
            }
        return out;
    }

    // The text content of an element (CDATA or character data) and the
    // document line it starts on; false (reported) when the content is not
    // one text.
    bool content(const pugi::xml_node& e, std::string& text, int& startLine) {
        text.clear();
        // Stands in until a text is found; it becomes the line of that text further down.
        startLine = line(e);
        bool found = false;
        for (pugi::xml_node c : e.children()) {
            if (c.type() == pugi::node_cdata || c.type() == pugi::node_pcdata) {
                std::string value;
                if (c.type() == pugi::node_pcdata) {
                    std::string bad;
                    std::size_t at = 0;
                    if (!decodeReferences(c.value(), value, at, bad)) {
                        // `at` is an offset into the raw value, so the line breaks before it lead
                        // from the start of the text to the line of the bad reference.
                        error(line(c) + linesBefore(c.value(), at), "undeclared entity or bad reference '" + bad + "'");
                        return false;
                    }
                } else {
                    value = c.value();
                }
                // Blank pieces do not count as text, so line breaks around a CDATA section do no
                // harm. An element with nothing but blanks is reported as empty.
                if (trimBlanks(value).empty())
                    continue;
                if (found) {
                    error(line(c), "'" + std::string(e.name()) + "' must hold one text (one CDATA section)");
                    return false;
                }
                found = true;
                text = value;
                startLine = line(c);
            } else if (c.type() == pugi::node_element) {
                error(line(c), "unexpected element '" + std::string(c.name()) + "' in '" + e.name() + "'");
                return false;
            }
        }
        if (!found) {
            error(line(e), "'" + std::string(e.name()) + "' is empty");
            return false;
        }
        return true;
    }

    // For elements that carry attributes only. It returns nothing, so the caller still stores the
    // element, while the error recorded here makes the graph invalid.
    void noContent(const pugi::xml_node& e) {
        for (pugi::xml_node c : e.children()) {
            if (c.type() == pugi::node_element)
                error(line(c), "unexpected element '" + std::string(c.name()) + "' in '" + e.name() + "'");
            else if ((c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) && !trimBlanks(c.value()).empty())
                error(textLine(c), "unexpected text in '" + std::string(e.name()) + "'");
        }
    }

    void readRoot(const pugi::xml_node& root) {
        const std::string name = root.name();
        std::string declaration;
        if (name == "graph") {
            // The root's name alone decides the dialect; the namespace declaration is checked for
            // presence but not for its value.
            dialect_ = 1;
            declaration = "xmlns:vng";
        } else if (name == "qelg:graph") {
            dialect_ = 2;
            declaration = "xmlns:qelg";
        } else {
            error(line(root), "unknown root element '" + name + "'; expected 'graph' or 'qelg:graph'");
            return;
        }
        bool ok = true;
        Attributes a = attributes(root, {"name"}, {"xmlns:*"}, ok);
        // Asks the parsed element and not `a`, so a declaration whose value could not be decoded
        // is not also called missing. Reading goes on either way, so the children's problems show
        // up in the same run.
        if (!root.attribute(declaration.c_str()))
            error(line(root), "the root element '" + name + "' lacks its namespace declaration '" + declaration + "'");
        // Becomes empty when the name is missing, which attributes() has already reported.
        gi_.name_ = a["name"];

        for (pugi::xml_node c : root.children()) {
            if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
                if (!trimBlanks(c.value()).empty())
                    error(textLine(c), "unexpected text in '" + name + "'");
                continue;
            }
            if (c.type() != pugi::node_element)
                continue;
            const std::string kind = c.name();
            if (kind == "metadata")
                readGraphMetadata(c);
            else if (kind == "parameter")
                readParameter(c);
            else if (kind == "inputImage" || kind == "outputImage")
                readImage(c, kind == "inputImage");
            else if (kind == "kernel")
                readKernel(c);
            else if (kind == "node")
                readNode(c);
            else if (kind == "connect")
                readConnect(c);
            else
                error(line(c), "unknown element '" + kind + "'");
        }
        // Has to come after the loop: a connection may name an image, node or kernel that stands
        // further down in the document.
        checkConnections();
    }

    void readGraphMetadata(const pugi::xml_node& e) {
        bool ok = true;
        Attributes a = attributes(e, {"name", "value"}, {"type"}, ok);
        noContent(e);
        if (!ok)
            return;
        const std::string& key = a["name"];
        const std::string value = trimBlanks(a["value"]);
        std::string type = a.count("type") ? a["type"] : std::string();
        // A version without a type is read as a whole number, so "3" is stored as an int while
        // other untyped entries are stored as strings.
        if (key == "version" && type.empty())
            type = "int";
        boost::shared_ptr<Dravel::ParameterBase> p;
        // Strings keep the value as written, blanks included; the trimmed copy serves only the
        // typed values below.
        if (type.empty() || type == "string") {
            p = Dravel::Parameter<std::string>::create(a["value"], key);
        } else {
            // The starting type is only a placeholder, replaced when the name is recognised.
            Type t(Type::FLOAT);
            if (!parameterTypeNamed(type, t)) {
                error(line(e), "unknown type '" + type + "' of metadata '" + key + "'");
                return;
            }
            // The text is checked before the parameter is built, so that a bad value gets a
            // message with a hint on how to write it.
            if (!valueTextFits(value, t)) {
                error(line(e), "metadata '" + key + "' value '" + value + "' does not fit its type " + type + "; write " +
                                   valueTextHint(t));
                return;
            }
            p = NimbraParameter::constructParameter(key, t, value);
        }
        // constructParameter may give a null pointer; such an entry is left out.
        if (p)
            gi_.metadata_.push_back(ParserMetadataEntry(p));
    }

    // Goes on to the child elements after most errors, so that problems in the metadata are
    // reported together with those of the parameter itself.
    void readParameter(const pugi::xml_node& e) {
        bool ok = true;
        Attributes a = attributes(e, {"type", "name"}, {}, ok);
        const std::string& name = a["name"];
        Type type(Type::FLOAT);
        // A missing type is skipped here, since attributes() has reported it already.
        if (a.count("type") && !parameterTypeNamed(a["type"], type)) {
            error(line(e), "unknown type '" + a["type"] + "' of parameter '" + name + "'");
            ok = false;
        }
        if (a.count("name") && name.empty()) {
            error(line(e), "a parameter needs a name");
            ok = false;
        }
        if (ok && parameterNames_.count(name)) {
            error(line(e), "parameter '" + name + "' declared twice");
            ok = false;
        }
        ParserMetadataList metadata;
        for (pugi::xml_node c : e.children()) {
            if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
                if (!trimBlanks(c.value()).empty())
                    error(textLine(c), "unexpected text in 'parameter'");
                continue;
            }
            if (c.type() != pugi::node_element)
                continue;
            if (std::string(c.name()) != "metadata") {
                error(line(c), "unknown element '" + std::string(c.name()) + "' in 'parameter'");
                ok = false;
                continue;
            }
            bool mok = true;
            Attributes m = attributes(c, {"name", "value"}, {"type"}, mok);
            noContent(c);
            if (!mok) {
                ok = false;
                continue;
            }
            const std::string& key = m["name"];
            // These three keys take the parameter's own type; metadata with another name is kept
            // as a string, whatever type it declares.
            if (key == "defaultValue" || key == "minValue" || key == "maxValue") {
                // Without a sound declaration there is no reliable type to check against. This
                // also means that after one failed entry the later ones of these keys are passed
                // over.
                if (!a.count("type") || !ok)
                    continue;
                const std::string value = trimBlanks(m["value"]);
                // A type on the entry is optional, but when present it must spell the parameter's
                // type: a minValue declared as float on an int parameter is refused.
                if (m.count("type") && m["type"] != type.name()) {
                    error(line(c), "'" + key + "' of parameter '" + name + "' is declared as " + m["type"] +
                                       "; the parameter is " + type.name());
                    ok = false;
                } else if (!valueTextFits(value, type)) {
                    error(line(c), "'" + key + "' value '" + value + "' of parameter '" + name + "' does not fit its type " +
                                       type.name() + "; write " + valueTextHint(type));
                    ok = false;
                } else if (auto p = NimbraParameter::constructParameter(key, type, value)) {
                    metadata.push_back(ParserMetadataEntry(p));
                }
            } else {
                metadata.push_back(ParserMetadataEntry(Dravel::Parameter<std::string>::create(m["value"], key)));
            }
        }
        if (!a.count("name") || name.empty())
            return;
        // The name is taken even if the parameter is rejected below, so a second declaration of it
        // is still reported as a repeat.
        parameterNames_.insert(name);
        if (!ok)
            return;
        gi_.parameters_.push_back(ParameterInfo(name, type, metadata));
        // Filled together with parameters_, so both lists keep the document order.
        gi_.orderedParameters_.push_back(name);
    }

    void readImage(const pugi::xml_node& e, bool input) {
        bool ok = true;
        Attributes a = attributes(e, {"type", "name"}, {}, ok);
        noContent(e);
        if (!ok)
            return;
        const std::string& type = a["type"];
        const std::string& name = a["name"];
        int channels = 0;
        // Exactly "image" and one digit from 1 to 4: "image3" gives 3 channels, while "image5" and
        // "image" leave 0 and are reported.
        if (type.size() == 6 && type.compare(0, 5, "image") == 0 && type[5] >= '1' && type[5] <= '4')
            channels = type[5] - '0';
        if (!channels) {
            error(line(e), "unknown image type '" + type + "' of image '" + name + "'; expected image1 to image4");
            return;
        }
        if (name.empty()) {
            error(line(e), "an image needs a name");
            return;
        }
        // Inputs and outputs share one set of names, so an input and an output image cannot have
        // the same name.
        if (inputImages_.count(name) || outputImages_.count(name)) {
            error(line(e), "image '" + name + "' declared twice");
            return;
        }
        (input ? inputImages_ : outputImages_).insert(name);
        (input ? gi_.inputImages_ : gi_.outputImages_).push_back(ImageInfo(name, channels));
        // Holds both kinds in one list, which keeps their order relative to each other; the
        // separate lists lose it.
        gi_.orderedImages_.push_back(name);
    }

    void readKernel(const pugi::xml_node& e) {
        bool ok = true;
        attributes(e, {}, {}, ok);
        std::string text;
        int startLine = 0;
        if (!content(e, text, startLine))
            return;
        const int shift = startLine - 1;
        // Stored before compiling, so the graph lists the kernel's source even when it has errors.
        kernels_.push_back(KernelInfo(text, shift));
        KernelFrontEndCompiler compiler(text, boost::shared_ptr<const FunctionLibrary>(), Definitions());
        boost::shared_ptr<Kernel> k = compiler.kernel();
        for (const ErrorWarningInfo& d : k->errorsAndWarnings())
            diag_.push_back(adjustLineNumber(d, shift));
        // A kernel with errors leaves no facts, so it cannot be used to check the inputs and
        // outputs of the nodes that name it.
        if (!k->isValid())
            return;
        KernelFacts facts;
        std::string ns, vendor, description, clientID;
        int version = 0;
        bool hasVersion = false;
        // Only a string namespace, a string vendor and an int version are picked up, since nodes
        // are matched by these and the kernel's name; entries of another type are ignored.
        for (const ParserMetadataEntry& m : k->kernelInterface().kernelMetadata()) {
            boost::shared_ptr<Dravel::ParameterBase> p = m.parameter();
            if (!p)
                continue;
            if (auto s = boost::dynamic_pointer_cast<Dravel::Parameter<std::string>>(p)) {
                if (p->name() == "namespace")
                    ns = s->value();
                else if (p->name() == "vendor")
                    vendor = s->value();
            } else if (auto i = boost::dynamic_pointer_cast<Dravel::Parameter<int>>(p)) {
                if (p->name() == "version") {
                    version = i->value();
                    hasVersion = true;
                }
            }
        }
        facts.metaData = Dravel::NodeMetaData(k->name(), ns, vendor, unsigned(version), description, clientID);
        // The constructor above takes a version number in any case. Assigning through the base
        // class replaces just the base part with one built without a version, so that 0 is not
        // taken for a declared version.
        if (!hasVersion)
            static_cast<Dravel::MetaDataBase&>(facts.metaData) = Dravel::MetaDataBase(k->name(), ns, vendor);
        for (const auto& in : k->kernelInterface().inputMap())
            facts.inputs.insert(in.first);
        for (const auto& out : k->kernelInterface().outputMap())
            facts.outputs.insert(out.first);
        kernelFacts_.push_back(facts);
    }

    void readNode(const pugi::xml_node& e) {
        bool ok = true;
        Attributes a =
            attributes(e, {"id", "name", "namespace", "vendor"}, {"version", "clientID"}, ok);
        const std::string& id = a["id"];
        // Covers only an id that is present but empty; a missing one has been reported by
        // attributes().
        if (a.count("id") && id.empty()) {
            error(line(e), "a node needs a non-empty id");
            ok = false;
        }
        unsigned version = 0;
        const bool hasVersion = a.count("version") != 0;
        if (hasVersion) {
            const std::string v = trimBlanks(a["version"]);
            // Nine digits at most, so the largest value, 999999999, fits a 32-bit unsigned and
            // strtoul cannot overflow. Signs and decimal points are refused by the same test.
            if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos || v.size() > 9) {
                error(line(e), "version '" + a["version"] + "' of node '" + id + "' is not a whole number");
                ok = false;
            } else {
                version = static_cast<unsigned>(std::strtoul(v.c_str(), nullptr, 10));
            }
        }
        // Only accepted nodes are in nodeLines_, so a node rejected for another reason does not
        // block its id for a later one.
        if (ok && nodeLines_.count(id)) {
            error(line(e), "node id '" + id + "' used twice (first at line " + std::to_string(nodeLines_[id]) + ")");
            ok = false;
        }
        std::string function;
        int functionShift = 0;
        bool haveFunction = false;
        for (pugi::xml_node c : e.children()) {
            if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
                if (!trimBlanks(c.value()).empty())
                    error(textLine(c), "unexpected text in 'node'");
                continue;
            }
            if (c.type() != pugi::node_element)
                continue;
            if (std::string(c.name()) != "evaluateParameters") {
                error(line(c), "unknown element '" + std::string(c.name()) + "' in 'node'");
                ok = false;
                continue;
            }
            if (haveFunction) {
                error(line(c), "node '" + id + "' has a second 'evaluateParameters'");
                ok = false;
                continue;
            }
            bool fok = true;
            attributes(c, {}, {}, fok);
            int startLine = 0;
            if (!content(c, function, startLine)) {
                ok = false;
                continue;
            }
            haveFunction = true;
            // The same shift as for a kernel: document lines before the first line of the
            // function's text.
            functionShift = startLine - 1;
        }
        // A rejected node never reaches nodes_, so connections that name it are reported later as
        // well, as pointing to a node that was not found.
        if (!ok)
            return;
        Dravel::NodeMetaData md(a["name"], a["namespace"], a["vendor"], version, "",
                                a.count("clientID") ? a["clientID"] : std::string());
        // As in readKernel, swaps in a base part without a version, so kernelOf can let such a
        // node match a kernel of any version.
        if (!hasVersion)
            static_cast<Dravel::MetaDataBase&>(md) = Dravel::MetaDataBase(a["name"], a["namespace"], a["vendor"]);
        NodeInfo node(id, md, line(e));
        if (haveFunction)
            node.setEvaluateParametersFunction(function, functionShift);
        nodeLines_[id] = line(e);
        nodes_.push_back(node);
    }

    // Checks only which attributes are present together. Whether the named images and nodes exist
    // is left to checkConnections.
    void readConnect(const pugi::xml_node& e) {
        bool ok = true;
        Attributes a =
            attributes(e, {}, {"fromImage", "fromNode", "fromOutput", "toNode", "toInput", "toImage"}, ok);
        noContent(e);
        if (!ok)
            return;
        const int l = line(e);
        // Either half of the pair counts as an attempt to name a node, so a lone 'fromOutput' gets
        // the message about the incomplete pair rather than the one about a missing source.
        const bool fromImage = a.count("fromImage"), fromNode = a.count("fromNode") || a.count("fromOutput");
        const bool toImage = a.count("toImage"), toNode = a.count("toNode") || a.count("toInput");
        // Equal flags mean that neither or both kinds of source were given. Source and target are
        // tested separately, so one connection can get a message for each.
        if (fromImage == fromNode) {
            error(l, "a connection needs one source: 'fromImage', or 'fromNode' with 'fromOutput'");
            ok = false;
        } else if (fromNode && !(a.count("fromNode") && a.count("fromOutput"))) {
            error(l, "a connection from a node needs both 'fromNode' and 'fromOutput'");
            ok = false;
        }
        if (toImage == toNode) {
            error(l, "a connection needs one target: 'toImage', or 'toNode' with 'toInput'");
            ok = false;
        } else if (toNode && !(a.count("toNode") && a.count("toInput"))) {
            error(l, "a connection to a node needs both 'toNode' and 'toInput'");
            ok = false;
        }
        if (!ok)
            return;
        LocationInfo from = fromImage ? LocationInfo(a["fromImage"]) : LocationInfo(a["fromNode"], a["fromOutput"]);
        LocationInfo to = toImage ? LocationInfo(a["toImage"]) : LocationInfo(a["toNode"], a["toInput"]);
        connections_.push_back(ConnectionInfo(from, to, l));
    }

    // The embedded kernel a node runs, when the document holds it.
    const KernelFacts* kernelOf(const NodeInfo& n) const {
        // Stays null when no kernel matches; the caller then skips the check of input and output
        // names, since nothing is known about them.
        const KernelFacts* found = nullptr;
        for (const KernelFacts& k : kernelFacts_) {
            const Dravel::NodeMetaData& a = k.metaData;
            const Dravel::NodeMetaData& b = n.metaData();
            if (a.name() != b.name() || a.nameSpace() != b.nameSpace() || a.vendor() != b.vendor())
                continue;
            // A node without a version accepts any kernel version. A node asking for version 2
            // matches neither a kernel of version 3 nor one without a version.
            if (b.hasVersion() && (!a.hasVersion() || a.version() != b.version()))
                continue;
            found = &k; // the later of equal kernels wins, as in the facade
        }
        return found;
    }

    // References, doubly fed inputs and cycles; runs after the whole document
    // is read, so elements may come in any order.
    void checkConnections() {
        // The pointers refer to elements of nodes_, which must not grow while this map is in use;
        // by now the reading is over.
        std::map<std::string, const NodeInfo*> nodes;
        for (const NodeInfo& n : nodes_)
            nodes[n.id()] = &n;
        std::map<std::string, int> fed; // target -> line of its first connection
        std::map<std::string, std::vector<std::pair<std::string, int>>> edges;
        for (const ConnectionInfo& c : connections_) {
            const int l = c.lineNumber();
            bool ok = true;
            if (c.from().isImage()) {
                if (!inputImages_.count(c.from().image())) {
                    error(l, "input image '" + c.from().image() + "' not found");
                    ok = false;
                }
            } else {
                auto n = nodes.find(c.from().node());
                if (n == nodes.end()) {
                    error(l, "node '" + c.from().node() + "' not found");
                    ok = false;
                } else if (const KernelFacts* k = kernelOf(*n->second)) {
                    if (!k->outputs.count(c.from().selection())) {
                        error(l, "node '" + c.from().node() + "' (kernel " + k->metaData.name() + ") has no output '" +
                                     c.from().selection() + "'");
                        ok = false;
                    }
                }
            }
            // Serves both as the key that finds doubly fed targets and as the start of the
            // message. The two forms begin with different words, so an image and a node input
            // cannot share a key.
            std::string target;
            if (c.to().isImage()) {
                target = "output image '" + c.to().image() + "'";
                if (!outputImages_.count(c.to().image())) {
                    error(l, "output image '" + c.to().image() + "' not found");
                    ok = false;
                }
            } else {
                target = "input '" + c.to().selection() + "' of node '" + c.to().node() + "'";
                auto n = nodes.find(c.to().node());
                if (n == nodes.end()) {
                    error(l, "node '" + c.to().node() + "' not found");
                    ok = false;
                } else if (const KernelFacts* k = kernelOf(*n->second)) {
                    if (!k->inputs.count(c.to().selection())) {
                        error(l, "node '" + c.to().node() + "' (kernel " + k->metaData.name() + ") has no input '" +
                                     c.to().selection() + "'");
                        ok = false;
                    }
                }
            }
            // A connection with a bad end does not count as feeding its target, so it causes no
            // further message about a correct connection to the same place.
            if (!ok)
                continue;
            auto f = fed.find(target);
            if (f != fed.end()) {
                error(l, target + " is already fed by the connection at line " + std::to_string(f->second));
                continue;
            }
            // Only targets must be unique: one image or node output may feed many inputs.
            fed[target] = l;
            // Connections with an image at one end are left out, since input images have nothing
            // coming in and output images nothing going out, so neither can lie on a cycle.
            if (!c.from().isImage() && !c.to().isImage())
                edges[c.from().node()].push_back(std::make_pair(c.to().node(), l));
        }
        findCycles(edges);
    }

    // One diagnostic per cycle (strongly connected set of nodes), at the
    // first line of a connection inside it. Iterative, so that long chains
    // cannot exhaust the stack.
    void findCycles(const std::map<std::string, std::vector<std::pair<std::string, int>>>& edges) {
        // This is Tarjan's algorithm. `index` numbers the nodes in the order they are reached, and
        // `low` holds the smallest index found so far that a node can get back to.
        std::map<std::string, int> index, low;
        // Mirrors `stack` for quick lookup; the two must change together. They hold the nodes
        // reached but not yet assigned to a component.
        std::set<std::string> onStack;
        std::vector<std::string> stack;
        int counter = 0;
        // Replaces one call of a recursive version: the node being visited and the position of the
        // next outgoing connection to follow.
        struct Frame {
            std::string node;
            std::size_t next;
        };
        // Gives `out` something to refer to for nodes without outgoing connections, so it can
        // return a reference and avoid copying the lists.
        static const std::vector<std::pair<std::string, int>> none;
        auto out = [&](const std::string& n) -> const std::vector<std::pair<std::string, int>>& {
            auto it = edges.find(n);
            return it == edges.end() ? none : it->second;
        };
        std::vector<std::pair<int, std::string>> found;
        // Starting from each node not yet reached covers parts of the graph that are not linked to
        // one another.
        for (const NodeInfo& start : nodes_) {
            if (index.count(start.id()))
                continue;
            std::vector<Frame> work{{start.id(), 0}};
            index[start.id()] = low[start.id()] = counter++;
            stack.push_back(start.id());
            onStack.insert(start.id());
            while (!work.empty()) {
                // Refers into `work`, so it is no longer valid once a frame is pushed or popped.
                // The push below is followed by `continue`, and the pop by use of a copy.
                Frame& f = work.back();
                const auto& succ = out(f.node);
                if (f.next < succ.size()) {
                    const std::string& w = succ[f.next++].first;
                    // A node seen for the first time gets its numbers here, and the pushed frame
                    // makes the next turn of the loop go deeper before the rest of this node's
                    // connections.
                    if (!index.count(w)) {
                        index[w] = low[w] = counter++;
                        stack.push_back(w);
                        onStack.insert(w);
                        work.push_back(Frame{w, 0});
                    } else if (onStack.count(w)) {
                        // Only nodes still on the stack lower the value. One that has left it
                        // belongs to a finished component and cannot lead back here.
                        low[f.node] = std::min(low[f.node], index[w]);
                    }
                    continue;
                }
                // Copied, because pop_back() destroys the frame that `f` refers to.
                const std::string v = f.node;
                work.pop_back();
                // Hands the result back to the node this one was reached from, as a recursive call
                // would on return.
                if (!work.empty())
                    low[work.back().node] = std::min(low[work.back().node], low[v]);
                // Equal values mark the first node reached in a component; others stay on the
                // stack for it. With A to B, B to C and C to A the indexes are 0, 1 and 2, C's low
                // drops to 0 and passes to B, and only A, with 0 and 0, goes on.
                if (low[v] != index[v])
                    continue;
                std::set<std::string> component;
                // The component is everything on the stack from its top down to v.
                while (true) {
                    const std::string w = stack.back();
                    stack.pop_back();
                    onStack.erase(w);
                    component.insert(w);
                    if (w == v)
                        break;
                }
                // A component of one node is a cycle only if that node feeds itself, so the
                // connections inside the component are examined instead of its size. The same walk
                // finds the earliest line.
                int firstLine = INT_MAX;
                bool cyclic = false;
                for (const std::string& n : component)
                    for (const auto& e : out(n))
                        if (component.count(e.first)) {
                            cyclic = true;
                            firstLine = std::min(firstLine, e.second);
                        }
                if (!cyclic)
                    continue;
                std::string names;
                int listed = 0;
                // The counter rises for each member, but names are added only for the first 8. A
                // cycle of 10 nodes gives eight names and "and 2 more".
                for (const NodeInfo& n : nodes_) // document order, the first few
                    if (component.count(n.id()) && listed++ < 8)
                        names += (names.empty() ? "'" : ", '") + n.id() + "'";
                if (listed > 8)
                    names += " and " + std::to_string(listed - 8) + " more";
                found.push_back(std::make_pair(firstLine, "the connections form a cycle through the nodes " + names));
            }
        }
        for (const auto& f : found)
            error(f.first, f.second);
    }

    // A reference to the caller's string; lines_ is built from the same text, so pugixml's offsets
    // fit the table.
    const std::string& text_;
    LineTable lines_;
    ErrorWarningInfoList& diag_;
    GraphInterface& gi_;
    std::vector<KernelInfo>& kernels_;
    std::vector<NodeInfo>& nodes_;
    std::vector<ConnectionInfo>& connections_;
    int& dialect_;
    // parameterNames_ also holds names of rejected parameters, whereas the two image sets hold
    // accepted images only.
    std::set<std::string> parameterNames_, inputImages_, outputImages_;
    // Maps the id of each accepted node to its line, for the message about an id used twice.
    std::map<std::string, int> nodeLines_;
    // In document order, which kernelOf needs to let the last match win.
    std::vector<KernelFacts> kernelFacts_;
};

} // namespace

// Does the complete work at construction. Problems in the document do not surface as exceptions
// but as diagnostics of the resulting graph.
GraphCompiler::GraphCompiler(const std::string& document)
    : graph_(new Graph) {
    Graph& g = *graph_;
    try {
        Reader(document, g, g.diagnostics_, g.interface_, g.kernels_, g.nodes_, g.connections_, g.dialect_).run();
    } catch (const std::bad_alloc&) {
        // Needs its own handler ahead of the general one, because bad_alloc derives from
        // std::exception and would otherwise be turned into a diagnostic.
        throw;
    } catch (const std::exception& e) {
        // nothing below is meant to throw for a bad document; should it, the
        // caller still gets a graph that says why
        g.diagnostics_.push_back(ErrorWarningInfo(0, 1, std::string("internal error: ") + e.what(), INFO_ERROR));
    }
    std::stable_sort(g.diagnostics_.begin(), g.diagnostics_.end(),
                     [](const ErrorWarningInfo& a, const ErrorWarningInfo& b) { return a.line() < b.line(); });
}

} // namespace Tansic
} // namespace QEL
