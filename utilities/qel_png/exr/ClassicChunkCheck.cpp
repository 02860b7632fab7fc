#include "utilities/qel_png/exr/ClassicChunkCheck.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <new>

#include "utilities/qel_png/exr/DWAAcValues.h"
#include "utilities/qel_png/exr/DWARestore.h"

namespace QEL {

namespace {

using namespace dwa; // the header's fields

// OpenEXR's codes of the compressions checked here.
constexpr int kUncompressed = 0, kDWAA = 8, kDWAB = 9;

// How a channel is stored.
enum Scheme { kWhole, kLossy, kRuns };

const char* const kLonger = "a chunk holds more bytes than its pixels (damaged)";
const char* const kShorter = "a chunk holds fewer bytes than its pixels (damaged)";
const char* const kHeader = "a DWA chunk's header is damaged";
const char* const kRules = "a DWA chunk's channel rules are damaged";
const char* const kSections = "a DWA chunk's sections do not hold what its channels take (damaged)";
const char* const kAcValues = "a DWA chunk's AC values do not decode to its blocks (damaged)";
const char* const kAcCode = "a DWA chunk's AC values use a code table this program does not read";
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

// The pieces zlib inflates into before they go into place.
constexpr std::uint64_t kInflatePiece = 65536;

// Inflates the zlib stream of `n` bytes at `in` into `expected` bytes laid
// out as `out`, with zlib, as OpenEXR inflates a section (zlib's
// uncompress): true when it ends having given exactly `expected` bytes,
// whose sum (`adler`) matches the stream's. zlib inflates a piece of 64 KiB
// at a time into `piece`, which stays in the processor's cache while it is
// summed and copied into place: the chunk's memory is written once, its
// `pages` made present just ahead of each piece. zlib's own sum is left out
// for libdeflate's.
bool inflateExactly(const unsigned char* in, std::uint64_t n, const SpacedBytes& out, std::uint64_t expected,
                    std::uint32_t& adler, unsigned char* piece, PagesAhead& pages) {
    if (n > UINT_MAX || expected > UINT_MAX) return false;
    z_stream z;
    std::memset(&z, 0, sizeof z);
    if (inflateInit(&z) != Z_OK) throw std::bad_alloc();
    inflateValidate(&z, 0);
    z.next_in = const_cast<unsigned char*>(in);
    z.avail_in = uInt(n);
    adler = 1;
    std::uint64_t done = 0;
    int result = Z_OK;
    while (result == Z_OK && done < expected) {
        const std::uint64_t room = std::min<std::uint64_t>(kInflatePiece, expected - done);
        z.next_out = piece;
        z.avail_out = uInt(room);
        result = inflate(&z, Z_NO_FLUSH);
        const std::uint64_t got = room - z.avail_out;
        adler = std::uint32_t(libdeflate_adler32(adler, piece, std::size_t(got)));
        if (got > 0) pages.reach(out.place(done + got - 1) + 1);
        for (std::uint64_t k = 0; k < got;) {
            const std::uint64_t at = done + k;
            const std::uint64_t m = std::min(got - k, out.span - at % out.span);
            std::memcpy(out.place(at), piece + k, std::size_t(m));
            k += m;
        }
        done += got;
    }
    // Every byte given: the stream must end there, needing no more room.
    if (result == Z_OK) {
        z.avail_out = 0;
        result = inflate(&z, Z_FINISH);
    }
    const bool whole = result == Z_STREAM_END && done == expected;
    const unsigned char* const end = z.next_in;
    inflateEnd(&z);
    if (!whole) return false;
    // The stream's sum: the 4 bytes zlib read last.
    const unsigned char* const sum = end - 4;
    return adler == (std::uint32_t(sum[0]) << 24 | std::uint32_t(sum[1]) << 16 | std::uint32_t(sum[2]) << 8 | sum[3]);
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
                              long long y1, ClassicChunkScratch& scratch, RestoredChunk* restored) {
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
    // OpenEXR's Huffman decoder takes the count of AC values as an int.
    if (field[kAcCount] > INT_MAX) return kHeader;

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
            // OpenEXR's reader takes the name up to its zero byte, reading
            // at most one byte more than min(left, 255).
            const std::size_t most = std::min<std::size_t>(left, 255) + 1;
            std::size_t read = 0;
            std::string suffix;
            for (;;) {
                if (p + read >= size) return kRules;
                const unsigned char c = data[p + read++];
                if (c == 0) break;
                suffix.push_back(char(c));
                if (read == most) break;
            }
            if (left < suffix.size() + 3 || p + read + 2 > size) return kRules;
            const int packed = static_cast<signed char>(data[p + read]);
            const int type = static_cast<signed char>(data[p + read + 1]);
            const int group = (packed >> 4) - 1, scheme = (packed >> 2) & 3;
            if (group < -1 || group >= 3 || scheme > kRuns || type < 0 || type > 2) return kRules;
            carried.push_back({suffix, scheme, type, group, (packed & 1) != 0});
            p += read + 2;
            left -= suffix.size() + 3;
        }
        // A name of 256 bytes without its zero byte counts one byte more
        // than it takes: the sections would start elsewhere than the size
        // says. No writer makes one.
        if (p != at + ruleBytes) return kRules;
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
    // Each section holds bytes exactly when it counts values: OpenEXR
    // unpacks a section only when it has bytes, and its decoders then read
    // the buffer whatever it was left holding. The channels kept whole it
    // copies from its buffer even when their section is empty.
    const bool ac = field[kAcCount] > 0, acBytes = field[kAcPacked] > 0;
    if ((whole > 0) != (field[kWholePacked] > 0) || (field[kDcCount] > 0) != (field[kDcPacked] > 0) ||
        ac != acBytes || (runs > 0) != (field[kRunsPacked] > 0))
        return kSections;
    // With more than one lossy decoder the AC values are decoded here (see
    // below). What is decoded here goes on re-stored where the chunk stays
    // smaller than its pixels (DWARestore.h).
    const bool decodeAc = decoders.size() > 1;
    const std::uint64_t count = field[kAcCount];
    const DWARestore::Stored stored{data, at, field[kWholePacked], field[kAcPacked], field[kDcPacked], field[kRunsPacked]};
    DWARestore restore(restored, stored, whole, decodeAc && ac && count <= 63 * dcValues ? count : 0, pixelBytes);

    const unsigned char* wholeData = data + at;
    const unsigned char* acData = wholeData + field[kWholePacked];
    if (!scratch.piece) scratch.piece.reset(new unsigned char[kInflatePiece]);
    PagesAhead ownPages; // the check's own memory: pages as they are written
    if (whole > 0) {
        SpacedBytes into;
        if (restore.restoresWhole()) {
            into = restore.wholeData();
        } else {
            if (scratch.size < whole) {
                scratch.bytes.reset();
                scratch.size = 0;
                scratch.bytes.reset(new unsigned char[std::size_t(whole)]);
                scratch.size = std::size_t(whole);
            }
            into.at = scratch.bytes.get();
        }
        std::uint32_t adler = 0;
        PagesAhead& pages = restore.restoresWhole() ? restore.pages() : ownPages;
        if (!inflateExactly(wholeData, field[kWholePacked], into, whole, adler, scratch.piece.get(), pages))
            return kSections;
        if (restore.restoresWhole()) restore.wholeDecoded(adler);
    }
    if (ac && field[kAcCoding] > 1) return kAcValues; // neither Huffman nor zlib
    // OpenEXR bounds its first lossy decoder by the values the chunk counts
    // (and writes every one of those or refuses the chunk), but a later one
    // by the same count from where the one before it stopped: it may read
    // past the values into its buffer's unwritten rest. So with more than
    // one decoder the AC values must fill every block (one for each DC
    // value) within the count; no block takes more than 63.
    if (dcValues > 0 && !ac) return kSections;
    if (decodeAc) {
        if (count > 63 * dcValues) return kAcValues;
        const SpacedBytes values = restore.restoresAc() ? restore.acData() : SpacedBytes();
        bool filled;
        std::uint32_t adler = 0;
        if (field[kAcCoding] == 0) {
            // The values' pages are made present as the decoder writes them.
            const AcSection section = decodeHuffmanAc(acData, field[kAcPacked], count, dcValues,
                                                      restore.restoresAc() ? &values : nullptr, &adler, &restore.pages());
            if (section == AcSection::UnreadCode) return kAcCode;
            filled = section == AcSection::Filled;
        } else {
            std::unique_ptr<unsigned char[]> own;
            SpacedBytes into = values;
            if (!restore.restoresAc()) {
                own.reset(new unsigned char[std::size_t(2 * count)]);
                into.at = own.get();
            }
            PagesAhead& pages = restore.restoresAc() ? restore.pages() : ownPages;
            filled = inflateExactly(acData, field[kAcPacked], into, 2 * count, adler, scratch.piece.get(), pages) &&
                     acValuesFill(into, count, dcValues);
        }
        if (!filled) return kAcValues;
        if (restore.restoresAc()) restore.acDecoded(adler);
    }
    restore.finish();
    return "";
}

} // namespace QEL
