/*
 * Checks the CRC-32 class against fixed values and against zlib. A checksum runs as start, any
 * number of encode calls, then stop, and value gives the result. Several tests compare two
 * registers fed the same bytes through different encode overloads, leaving out stop or even start,
 * since both sides are treated alike.
 */
#include "basic_crc32.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

TEST(Crc32, TableIsTheReflectedIeeeTable) {
    EXPECT_EQ(basic::crc32::_table[0], 0u);
    EXPECT_EQ(basic::crc32::_table[1], 0x77073096u);
    EXPECT_EQ(basic::crc32::_table[255], 0x2D02EF8Du);
}

TEST(Crc32, CheckValuesAndUnstartedRegister) {
    basic::crc32 c;
    c.start();
    // The array also holds a terminating zero; abc + 3 keeps it out of the checksum.
    const char abc[] = "abc";
    c.encode(abc, abc + 3);
    c.stop();
    EXPECT_EQ(c.value(), 0x352441C2u);

    basic::crc32 fresh;
    fresh.stop();
    EXPECT_EQ(fresh.value(), 0xFFFFFFFFu);

    basic::crc32 copy;
    copy = c;
    EXPECT_EQ(copy.value(), c.value());
}

TEST(Crc32, WordsGoInMostSignificantByteFirst) {
    basic::crc32 a, b;
    a.start();
    b.start();
    a.encode(0x01020304u);
    for (unsigned char byte : {0x01, 0x02, 0x03, 0x04})
        b.encode(byte);
    EXPECT_EQ(a.value(), b.value());

    const int ints[] = {-1, 7, 0x10203040};
    const unsigned uints[] = {0xFFFFFFFFu, 7u, 0x10203040u};
    basic::crc32 c, d;
    c.encode(ints, ints + 3);
    d.encode(uints, uints + 3);
    EXPECT_EQ(c.value(), d.value());

    int x = 0;
    const void* ptrs[] = {&x, nullptr};
    basic::crc32 e, f;
    e.encode(ptrs, ptrs + 2);
    // A pointer counts as one 32-bit word: where pointers are wider the cast keeps the low 32
    // bits, and null goes in as 0.
    f.encode(static_cast<unsigned>(reinterpret_cast<uintptr_t>(&x)));
    f.encode(0u);
    EXPECT_EQ(e.value(), f.value());
}

// Random buffers of random lengths and offsets, fed whole, in random pieces
// and byte by byte, against zlib.
TEST(Crc32, MatchesZlibOverRandomBuffers) {
    std::mt19937 rng(20260);
    for (int round = 0; round < 300; ++round) {
        std::vector<unsigned char> buf(1 + rng() % 5000);
        for (auto& b : buf)
            b = static_cast<unsigned char>(rng());
        // The offset is below the size, so at least one byte is left to encode.
        const size_t off = rng() % buf.size();
        const unsigned char* first = buf.data() + off;
        const unsigned char* last = buf.data() + buf.size();
        const uLong expect = ::crc32(0L, first, uInt(last - first));

        basic::crc32 whole;
        whole.start();
        whole.encode(first, last);
        whole.stop();
        ASSERT_EQ(whole.value(), expect) << "length " << (last - first);

        basic::crc32 pieces;
        pieces.start();
        for (const unsigned char* p = first; p != last;) {
            // Pieces are 1 to 97 bytes long, cut to what remains, so q never passes last.
            const unsigned char* q = p + std::min<size_t>(size_t(last - p), 1 + rng() % 97);
            if (rng() % 2)
                pieces.encode(reinterpret_cast<const char*>(p), reinterpret_cast<const char*>(q));
            else
                for (; p != q; ++p)
                    (rng() % 2) ? pieces.encode(*p) : pieces.encode(static_cast<char>(*p));
            // The range call leaves p at the start of the piece; the byte loop has already brought
            // it to q.
            p = q;
        }
        pieces.stop();
        ASSERT_EQ(pieces.value(), expect);
    }
}
