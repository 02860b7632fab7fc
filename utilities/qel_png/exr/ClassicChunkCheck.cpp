#include "utilities/qel_png/exr/ClassicChunkCheck.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <map>
#include <new>

namespace QEL {

namespace {

// The chunk's header: eleven 64-bit little-endian fields. The sections
// follow the channel rules in this order: zlib data of the channels kept
// whole, the AC values, the DC values, the run-length data.
enum Field {
    kVersion,
    kWholeUnpacked,
    kWholePacked,
    kAcPacked,
    kDcPacked,
    kRunsPacked,
    kRunsUnpacked,
    kRunsRaw,
    kAcCount,
    kDcCount,
    kAcCoding,
    kFields
};
constexpr std::size_t kHeaderBytes = kFields * 8;

// OpenEXR's codes of the compressions checked here.
constexpr int kUncompressed = 0, kDWAA = 8, kDWAB = 9;

// How a channel is stored.
enum Scheme { kWhole, kLossy, kRuns };

const char* const kLonger = "a chunk holds more bytes than its pixels (damaged)";
const char* const kShorter = "a chunk holds fewer bytes than its pixels (damaged)";
const char* const kHeader = "a DWA chunk's header is damaged";
const char* const kRules = "a DWA chunk's channel rules are damaged";
const char* const kSections = "a DWA chunk's sections do not hold what its channels take (damaged)";
const char* const kWholeNumbers = "a DWA chunk stores a channel of whole numbers as lossy (damaged)";

struct Rule {
    std::string suffix;
    int scheme;
    int type;
    int group; // the place in a colour group (red, green, blue), or -1
    bool anyCase; // the channel's suffix is compared in lower case
};

// The rules a chunk of version 0 or 1 implies (later versions carry theirs).
const std::vector<Rule>& impliedRules() {
    static const std::vector<Rule> rules = [] {
        std::vector<Rule> r;
        const struct {
            const char* suffix;
            int scheme, group;
        } named[] = {{"r", kLossy, 0},  {"red", kLossy, 0}, {"g", kLossy, 1},    {"grn", kLossy, 1},
                     {"green", kLossy, 1}, {"b", kLossy, 2}, {"blu", kLossy, 2}, {"blue", kLossy, 2},
                     {"y", kLossy, -1}, {"by", kLossy, -1}, {"ry", kLossy, -1}};
        for (const auto& n : named)
            for (int type : {1, 2}) r.push_back({n.suffix, n.scheme, type, n.group, true});
        for (int type : {0, 1, 2}) r.push_back({"a", kRuns, type, -1, true});
        return r;
    }();
    return rules;
}

std::uint64_t le64(const unsigned char* p) {
    std::uint64_t v = 0;
    for (int b = 7; b >= 0; --b) v = v << 8 | p[b];
    return v;
}

long long floorDiv(long long a, long long b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

// The samples of a channel sampled every `s` in [a, b].
long long samples(long long s, long long a, long long b) {
    return floorDiv(b, s) - floorDiv(a - 1, s);
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// Whether the zlib stream inflates to exactly `expected` bytes, inflated a
// piece at a time: nothing of that size is held.
bool inflatesTo(const unsigned char* in, std::uint64_t n, std::uint64_t expected) {
    z_stream z;
    std::memset(&z, 0, sizeof z);
    if (inflateInit(&z) != Z_OK) throw std::bad_alloc();
    unsigned char out[16384];
    std::uint64_t total = 0;
    int result = Z_OK;
    while (result == Z_OK && total <= expected) {
        if (z.avail_in == 0 && n > 0) {
            const uInt piece = uInt(std::min<std::uint64_t>(n, UINT_MAX));
            z.next_in = const_cast<unsigned char*>(in);
            z.avail_in = piece;
            in += piece;
            n -= piece;
        }
        z.next_out = out;
        z.avail_out = sizeof out;
        result = inflate(&z, Z_NO_FLUSH);
        total += sizeof out - z.avail_out;
    }
    inflateEnd(&z);
    return result == Z_STREAM_END && total == expected;
}

struct Channel {
    int scheme = kWhole;
    int type = 1;
    long long width = 0, height = 0;
    int xSampling = 1, ySampling = 1;

    std::uint64_t bytes() const { return std::uint64_t(width) * std::uint64_t(height) * (type == 1 ? 2 : 4); }
    std::uint64_t blocks() const { return std::uint64_t((width + 7) / 8) * std::uint64_t((height + 7) / 8); }
};

} // namespace

std::string checkClassicChunk(int compression, const unsigned char* data, std::size_t size,
                              const std::vector<EXRChannelShape>& shapes, long long x0, long long y0, long long x1,
                              long long y1) {
    std::vector<Channel> channels(shapes.size());
    std::uint64_t pixelBytes = 0;
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        Channel& c = channels[i];
        c.type = shapes[i].type;
        c.xSampling = shapes[i].xSampling;
        c.ySampling = shapes[i].ySampling;
        c.width = samples(c.xSampling, x0, x1);
        c.height = samples(c.ySampling, y0, y1);
        pixelBytes += c.bytes();
    }
    // OpenEXR's writers store a chunk raw when packing does not make it
    // smaller, and its reader reads such a chunk raw; none stores more.
    if (size > pixelBytes) return kLonger;
    if (size == pixelBytes) return "";
    if (compression == kUncompressed) return kShorter;
    if (compression != kDWAA && compression != kDWAB) return "";
    if (size < kHeaderBytes) return kHeader;
    std::uint64_t field[kFields];
    for (int f = 0; f < kFields; ++f) field[f] = le64(data + 8 * f);
    for (int f : {kWholePacked, kAcPacked, kDcPacked, kRunsPacked})
        if (field[f] > size) return kHeader;
    if (field[kVersion] > 2) return kHeader;

    // The channel rules, after the header from version 2 on: their size (two
    // bytes, counting themselves), then rules of a name ending the channel's
    // name, a byte of group, storage and case, and a byte of pixel type.
    std::size_t at = kHeaderBytes;
    std::vector<Rule> carried;
    if (field[kVersion] >= 2) {
        if (size < at + 2) return kHeader;
        const unsigned ruleBytes = unsigned(data[at]) | unsigned(data[at + 1]) << 8;
        if (ruleBytes < 2 || ruleBytes > size - at) return kRules;
        std::size_t p = at + 2, left = ruleBytes - 2;
        while (left > 0) {
            // The name ends at its zero byte or after 255 bytes, as
            // OpenEXR's reader takes it.
            const std::size_t most = std::min<std::size_t>(left, 255);
            std::size_t read = 0;
            while (read < most && data[p + read] != 0) ++read;
            std::string suffix(reinterpret_cast<const char*>(data + p), read);
            if (read < most) ++read; // its zero byte
            if (left < suffix.size() + 3) return kRules;
            const int packed = static_cast<signed char>(data[p + read]);
            const int type = static_cast<signed char>(data[p + read + 1]);
            const int group = (packed >> 4) - 1, scheme = (packed >> 2) & 3;
            if (group < -1 || group >= 3 || scheme > kRuns || type < 0 || type > 2) return kRules;
            carried.push_back({suffix, scheme, type, group, (packed & 1) != 0});
            p += read + 2;
            left -= suffix.size() + 3;
        }
        at += ruleBytes;
    }
    const std::vector<Rule>& rules = field[kVersion] >= 2 ? carried : impliedRules();
    const std::uint64_t packed = field[kWholePacked] + field[kAcPacked] + field[kDcPacked] + field[kRunsPacked];
    if (packed > size - at) return kHeader;

    // Each channel takes the last rule that matches its name's last part
    // (after its last dot) and its type; red, green and blue of one prefix
    // with the same sampling form a group, decoded together.
    std::map<std::string, std::array<int, 3>> groups;
    for (std::size_t i = 0; i < channels.size(); ++i) {
        const std::string& name = shapes[i].name;
        const std::size_t dot = name.find_last_of('.');
        const std::string prefix = dot == std::string::npos ? std::string() : name.substr(0, dot);
        const std::string suffix = dot == std::string::npos ? name : name.substr(dot + 1);
        std::array<int, 3>& group = groups.emplace(prefix, std::array<int, 3>{-1, -1, -1}).first->second;
        for (const Rule& r : rules) {
            if (r.type != channels[i].type || (r.anyCase ? lower(suffix) : suffix) != r.suffix) continue;
            channels[i].scheme = r.scheme;
            if (r.group >= 0) group[std::size_t(r.group)] = int(i);
        }
    }
    // The lossy decoders in OpenEXR's order: the groups, then the other
    // lossy channels one by one; each with its components.
    std::vector<std::vector<int>> decoders;
    std::vector<bool> decoded(channels.size(), false);
    for (const auto& [prefix, g] : groups) {
        if (g[0] < 0 || g[1] < 0 || g[2] < 0) continue;
        const Channel &r = channels[std::size_t(g[0])], &gr = channels[std::size_t(g[1])], &b = channels[std::size_t(g[2])];
        if (r.xSampling != gr.xSampling || r.xSampling != b.xSampling || r.ySampling != gr.ySampling ||
            r.ySampling != b.ySampling)
            continue;
        if (r.scheme != kLossy || gr.scheme != kLossy || b.scheme != kLossy) return kRules;
        decoders.push_back({g[0], g[1], g[2]});
        for (int i : g) decoded[std::size_t(i)] = true;
    }
    std::uint64_t whole = 0, runs = 0, dcValues = 0;
    for (std::size_t i = 0; i < channels.size(); ++i) {
        const Channel& c = channels[i];
        if (c.scheme == kLossy && c.type == 0) return kWholeNumbers;
        if (c.scheme == kWhole) whole += c.bytes();
        if (c.scheme == kRuns) runs += c.bytes();
        if (c.scheme == kLossy && !decoded[i]) decoders.push_back({int(i)});
    }
    // A decoder takes a DC value for each block of each of its channels
    // (a group's, its red channel's blocks for all three).
    for (const std::vector<int>& d : decoders) dcValues += channels[std::size_t(d[0])].blocks() * d.size();

    // Every section holds what its channels take: the decoder fills its
    // buffers from a section only as far as the section reaches.
    if (field[kWholeUnpacked] != whole || field[kRunsRaw] != runs || field[kDcCount] != dcValues)
        return kSections;
    // OpenEXR refuses DC values counted and not stored; the channels kept
    // whole it copies from its buffer even when their section is empty.
    if (whole > 0 && (field[kWholePacked] == 0 || !inflatesTo(data + at, field[kWholePacked], whole))) return kSections;
    // The AC values need no count here: each block takes values until its
    // 63 are filled or an end mark, and OpenEXR unpacks exactly as many as
    // the chunk counts and refuses a block that would read past them.
    return "";
}

} // namespace QEL
