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
const char* const kAcValues = "a DWA chunk's AC values do not decode to its blocks (damaged)";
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

// Whether the zlib stream inflates to exactly `expected` bytes. Inflated
// whole by libdeflate, several times faster than zlib: OpenEXR inflates the
// section again with zlib, and the check should cost little beside that.
bool inflatesTo(const unsigned char* in, std::uint64_t n, std::uint64_t expected, ClassicChunkScratch& scratch) {
    if (expected > SIZE_MAX || n > SIZE_MAX) return false;
    if (scratch.size < expected) {
        scratch.bytes.reset();
        scratch.size = 0;
        scratch.bytes.reset(new unsigned char[std::size_t(expected)]);
        scratch.size = std::size_t(expected);
    }
    if (!scratch.inflater) {
        scratch.inflater = {libdeflate_alloc_decompressor(), libdeflate_free_decompressor};
        if (!scratch.inflater) throw std::bad_alloc();
    }
    libdeflate_decompressor* d = scratch.inflater.get();
    std::size_t used = 0, got = 0;
    const libdeflate_result r =
        libdeflate_zlib_decompress_ex(d, in, std::size_t(n), scratch.bytes.get(), std::size_t(expected), &used, &got);
    return r == LIBDEFLATE_SUCCESS && got == expected;
}

// The lossy channels' blocks, filled from the AC values in turn as OpenEXR's
// decoders take them: each block takes values until its 63 are filled or an
// end mark. OpenEXR bounds only its first decoder by the values the chunk
// counts; a later one reads on past them, into its buffer's unwritten rest.
class AcBlocks {
public:
    explicit AcBlocks(std::uint64_t blocks)
        : left_(blocks) {}
    bool filled() const { return left_ == 0; }
    void take(unsigned v) {
        if (v == 0xff00) {
            at_ = 64; // the end mark
        } else if ((v >> 8) == 0xff) {
            at_ += v & 0xff; // a run of zeros
        } else {
            ++at_;
        }
        if (at_ >= 64) {
            at_ = 1;
            --left_;
        }
    }

private:
    std::uint64_t left_;
    unsigned at_ = 1; // the block's next coefficient; its DC value is stored apart
};

// Inflates the zlib stream a piece at a time (nothing of its size is held),
// handing each piece to `use`; true when it ends having given exactly
// `expected` bytes.
template <typename Use>
bool inflateEach(const unsigned char* in, std::uint64_t n, std::uint64_t expected, Use use) {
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
        const std::size_t got = sizeof out - z.avail_out;
        if (total + got <= expected) use(out, got);
        total += got;
    }
    inflateEnd(&z);
    return result == Z_STREAM_END && total == expected;
}

// AC values stored through zlib: their bytes, little-endian pairs.
bool acDeflatedFill(const unsigned char* in, std::uint64_t n, std::uint64_t count, AcBlocks& blocks) {
    int low = -1;
    const bool whole = inflateEach(in, n, count * 2, [&](const unsigned char* p, std::size_t got) {
        for (std::size_t i = 0; i < got && !blocks.filled(); ++i) {
            if (low < 0) {
                low = p[i];
            } else {
                blocks.take(unsigned(low) | unsigned(p[i]) << 8);
                low = -1;
            }
        }
    });
    return whole && blocks.filled();
}

// AC values stored with OpenEXR's static Huffman coder: a header of five
// 32-bit numbers (the least and the greatest symbol coded, the table's
// bytes, the data's bits, 0), the code lengths of the symbols from the least
// to the greatest, then the codes, most significant bit first. The greatest
// symbol marks a run: the value before it again as many times as the next 8
// bits say. Decoded as OpenEXR's decoders decode every stream they take: its
// fast decoder, used for more than 128 bits, reads the data's last byte whole
// and zeros after it. A code that is not complete (over- or under-full) is
// refused: OpenEXR's two decoders read such codes differently, and its
// writer never makes one.
bool acHuffmanFill(const unsigned char* s, std::uint64_t n, std::uint64_t count, AcBlocks& blocks) {
    constexpr int kSymbols = 65537; // values and the run mark
    // No count of values a chunk can hold gives a code longer than about 45
    // bits (a Huffman code's depth grows with the log of its total count);
    // the decoder below reads up to 56 at once.
    constexpr int kLongest = 56;
    constexpr int kShortBits = 12; // codes decoded by one look-up
    auto le32 = [](const unsigned char* p) {
        return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
    };
    if (n < 20) return false;
    const std::uint32_t least = le32(s), greatest = le32(s + 4);
    const std::int32_t bits = std::int32_t(le32(s + 12));
    if (least >= std::uint32_t(kSymbols) || greatest >= std::uint32_t(kSymbols) || bits < 0) return false;
    const std::uint64_t dataBytes = (std::uint64_t(bits) + 7) / 8;
    if (20 + dataBytes > n) return false;

    // The code lengths: 6 bits each; 59 to 62 stand for 2 to 5 symbols of
    // no code, 63 for 6 and more (the next 8 bits), as OpenEXR packs them.
    std::uint64_t c = 0;
    int lc = 0;
    std::uint64_t at = 20;
    auto getBits = [&](int k, unsigned& v) {
        while (lc < k) {
            if (at >= n) return false;
            c = c << 8 | s[at++];
            lc += 8;
        }
        lc -= k;
        v = unsigned(c >> lc) & ((1u << k) - 1);
        return true;
    };
    std::vector<std::uint32_t> coded; // symbol << 6 | length, by symbol
    std::uint64_t lengths[kLongest + 1] = {};
    for (std::uint32_t symbol = least; symbol <= greatest; ++symbol) {
        unsigned l = 0;
        if (!getBits(6, l)) return false;
        if (l >= 59) {
            unsigned run = l - 59 + 2;
            if (l == 63) {
                if (!getBits(8, run)) return false;
                run += 6;
            }
            if (symbol + run > greatest + 1) return false;
            symbol += run - 1;
        } else if (l > 0) {
            if (l > unsigned(kLongest)) return false;
            coded.push_back(symbol << 6 | l);
            ++lengths[l];
        }
    }
    // The codes follow the table's last byte.
    if (at + dataBytes > n) return false;
    // Complete: the codes' shares of the code space add up to all of it.
    unsigned __int128 space = 0;
    for (int l = 1; l <= kLongest; ++l) space += (unsigned __int128)lengths[l] << (kLongest - l);
    if (space != (unsigned __int128)1 << kLongest) return false;

    // Canonical codes: each length's codes start where OpenEXR's start
    // them (the longest from 0, shorter ones higher), in symbol order.
    std::uint64_t first[kLongest + 1] = {}, next[kLongest + 1] = {};
    std::uint64_t start[kLongest + 2] = {}; // of each length in `sorted`
    for (std::uint64_t code = 0, l = 58; l > 0; --l) {
        const std::uint64_t count_l = l <= std::uint64_t(kLongest) ? lengths[l] : 0;
        if (l <= std::uint64_t(kLongest)) first[l] = code;
        code = (code + count_l) >> 1;
    }
    for (int l = 1; l <= kLongest; ++l) start[l + 1] = start[l] + lengths[l];
    std::vector<std::uint32_t> sorted(coded.size());
    std::uint32_t table[1u << kShortBits] = {};
    {
        std::uint64_t fill[kLongest + 2];
        std::memcpy(fill, start, sizeof fill);
        for (int l = 1; l <= kLongest; ++l) next[l] = first[l];
        for (std::uint32_t e : coded) {
            const unsigned l = e & 63;
            sorted[std::size_t(fill[l]++)] = e >> 6;
            const std::uint64_t code = next[l]++;
            if (l <= unsigned(kShortBits))
                for (std::uint64_t i = code << (kShortBits - l); i < (code + 1) << (kShortBits - l); ++i)
                    table[i] = e;
        }
    }
    int longest = 0;
    for (int l = 1; l <= kLongest; ++l)
        if (lengths[l]) longest = l;

    // The codes: the data's bytes, then zeros.
    const unsigned char* data = s + at;
    std::uint64_t pos = 0;
    std::uint64_t buffer = 0; // bits from the top
    int held = 0;
    auto refill = [&] {
        if (pos + 8 <= dataBytes) {
            std::uint64_t v;
            std::memcpy(&v, data + pos, 8);
            buffer |= __builtin_bswap64(v) >> held;
            const int bytes = (63 - held) >> 3;
            pos += std::uint64_t(bytes);
            held += bytes * 8;
        } else {
            while (held <= 56) {
                const std::uint64_t b = pos < dataBytes ? data[pos] : 0;
                ++pos;
                buffer |= b << (56 - held);
                held += 8;
            }
        }
    };
    const std::uint32_t runMark = greatest;
    std::uint64_t made = 0;
    unsigned previous = 0;
    while (made < count && !blocks.filled()) {
        // At least 56 bits after a refill: a short code and a run's count
        // take at most 20.
        if (held < kShortBits + 8) refill();
        std::uint32_t e = table[buffer >> (64 - kShortBits)];
        if (e == 0) {
            if (held < kLongest) refill();
            for (int l = kShortBits + 1; l <= longest && e == 0; ++l) {
                if (!lengths[l]) continue;
                const std::uint64_t code = buffer >> (64 - l);
                if (code < first[l]) continue;
                if (code - first[l] >= lengths[l]) return false;
                e = sorted[std::size_t(start[l] + code - first[l])] << 6 | std::uint32_t(l);
            }
            if (e == 0) return false;
        }
        const int l = int(e & 63);
        const std::uint32_t symbol = e >> 6;
        buffer <<= l;
        held -= l;
        if (symbol == runMark) {
            if (held < 8) refill();
            const unsigned run = unsigned(buffer >> 56);
            buffer <<= 8;
            held -= 8;
            if (made == 0 || run == 0 || run > count - made) return false;
            for (unsigned i = 0; i < run && !blocks.filled(); ++i) blocks.take(previous);
            made += run;
        } else {
            previous = symbol & 0xffff;
            blocks.take(previous);
            ++made;
        }
    }
    return blocks.filled();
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
                              long long y1, ClassicChunkScratch& scratch) {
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
    if (whole > 0 && !inflatesTo(data + at, field[kWholePacked], whole, scratch)) return kSections;
    if (ac && field[kAcCoding] > 1) return kAcValues; // neither Huffman nor zlib
    // OpenEXR bounds its first lossy decoder by the values the chunk counts
    // (and writes every one of those or refuses the chunk), but a later one
    // by the same count from where the one before it stopped: it may read
    // past the values into its buffer's unwritten rest. So with more than
    // one decoder the AC values must fill every block (one for each DC
    // value) within the count.
    if (dcValues > 0 && !ac) return kSections;
    if (decoders.size() > 1) {
        AcBlocks blocks(dcValues);
        const unsigned char* acData = data + at + field[kWholePacked];
        const bool filled = field[kAcCoding] == 0 ? acHuffmanFill(acData, field[kAcPacked], field[kAcCount], blocks)
                                                  : acDeflatedFill(acData, field[kAcPacked], field[kAcCount], blocks);
        if (!filled) return kAcValues;
    }
    return "";
}

} // namespace QEL
