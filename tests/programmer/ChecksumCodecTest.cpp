// CRC-32, TEA and the transfer codec.
#include "Crc32.h"
#include "Tea.h"
#include "RandomBytes.h"
#include "TransferCodec.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <set>
#include <vector>

namespace {

std::vector<std::uint8_t> hex(const char *s)
{
    std::vector<std::uint8_t> v;
    for (; s[0] && s[1]; s += 2)
        v.push_back(std::uint8_t(std::stoi(std::string(s, 2), nullptr, 16)));
    return v;
}

} // namespace

TEST(Crc32, CheckValueAndZlibOnRandomBuffers)
{
    EXPECT_EQ(Crc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(Crc32("x", 0), 0u);
    EXPECT_EQ(Crc32("x", -5), 0u);
    for (std::size_t n : {1u, 7u, 512u, 4070u, 100003u}) {
        auto v = randomBytes(n, unsigned(n));
        EXPECT_EQ(Crc32(v.data(), std::int64_t(n)), crc32(0, v.data(), uInt(n))) << n;
    }
}

// Vectors of the Linux kernel's crypto self-test (crypto/testmgr.h, tea_enc_tv_template),
// which reads key and block as little-endian words exactly as this program does: the all-zero
// vector (key and block of zeros give 0a 3a ea 41 40 a9 ba 94, listed word-wise elsewhere as
// 0x41EA3A0A 0x94BAA940) and the two-block vector "longer_test_vect" (blocks enciphered one by
// one, as TeaEncryptBuffer does).
TEST(Tea, PublishedVectors)
{
    struct Case {
        const char *key, *plain, *cipher;
    } cases[] = {
        {"00000000000000000000000000000000", "0000000000000000", "0a3aea4140a9ba94"},
        {"0965431166443925513a16100a08126e", "6c6f6e6765725f746573745f76656374",
         "be7abb81952d1f1edd89a1250421df95"},
    };
    for (const Case &c : cases) {
        auto key = hex(c.key), block = hex(c.plain), want = hex(c.cipher);
        ASSERT_EQ(key.size(), 16u);
        for (std::size_t at = 0; at < block.size(); at += 8)
            TeaEncryptBlock(block.data() + at, key.data());
        EXPECT_EQ(block, want) << c.key;
        for (std::size_t at = 0; at < block.size(); at += 8)
            TeaDecryptBlock(block.data() + at, key.data());
        EXPECT_EQ(block, hex(c.plain));
    }
}

TEST(Tea, BufferFramingAndRoundTrip)
{
    const auto key = randomBytes(16, 1);
    // 13 bytes: two blocks enciphered, 16 returned; deciphering 13 touches one block only.
    auto buf = randomBytes(16, 2);
    const auto orig = buf;
    EXPECT_EQ(TeaEncryptBuffer(buf.data(), 13, key.data()), 16);
    auto second = orig;
    TeaEncryptBlock(second.data() + 8, key.data());
    EXPECT_TRUE(std::equal(buf.begin() + 8, buf.end(), second.begin() + 8));
    auto enc = buf;
    EXPECT_EQ(TeaDecryptBuffer(buf.data(), 13, key.data()), 13);
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 8, orig.begin()));
    EXPECT_TRUE(std::equal(buf.begin() + 8, buf.end(), enc.begin() + 8));
    // A buffer without room for the rounded length is refused untouched.
    auto small = orig;
    EXPECT_EQ(TeaEncryptBuffer(small.data(), 13, 13, key.data()), 0);
    EXPECT_EQ(small, orig);

    auto block = randomBytes(4096, 3);
    const auto plain = block;
    EXPECT_EQ(TeaEncryptBuffer(block.data(), 4096, key.data()), 4096);
    EXPECT_NE(block, plain);
    TeaDecryptBuffer(block.data(), 4096, key.data());
    EXPECT_EQ(block, plain);
}

namespace {

std::uint16_t codeWord(std::uint16_t w, TCheckPositions p)
{
    std::uint8_t b[2] = {std::uint8_t(w), std::uint8_t(w >> 8)};
    SwapBitPairs(b, b, 2, p);
    return std::uint16_t(b[0] | b[1] << 8);
}

// Straight from the definition: exchange bit p and bit 16 - p, for p0, p1, p2 in turn.
std::uint16_t referenceWord(std::uint16_t w, TCheckPositions p)
{
    for (std::uint8_t q : p) {
        const int a = q, b = 16 - q;
        const int ba = (w >> a) & 1, bb = (w >> b) & 1;
        w = std::uint16_t((w & ~(1 << a) & ~(1 << b)) | (bb << a) | (ba << b));
    }
    return w;
}

} // namespace

TEST(TransferCodec, DocumentedExamples)
{
    // (3, 13) is one pair swapped twice: only bits 5 and 11 change.
    EXPECT_EQ(codeWord(0x0020, {3, 13, 5}), 0x0800);
    EXPECT_EQ(codeWord(0x2008, {3, 13, 5}), 0x2008);
    EXPECT_EQ(codeWord(0x0002, {1, 2, 3}), 0x8000);
}

TEST(TransferCodec, EveryTripleMatchesDefinitionAndIsItsOwnInverse)
{
    const auto data = randomBytes(64 + 6, 9);  // odd word count past the 8-byte steps
    std::vector<std::uint8_t> coded(data.size()), back(data.size());
    int triples = 0;
    for (int a = 1; a <= 15; ++a)
        for (int b = 1; b <= 15; ++b)
            for (int c = 1; c <= 15; ++c) {
                const TCheckPositions p{std::uint8_t(a), std::uint8_t(b), std::uint8_t(c)};
                if (!CheckPositionsValid(p))
                    continue;
                ++triples;
                SwapBitPairs(data.data(), coded.data(), data.size(), p);
                for (std::size_t i = 0; i < data.size(); i += 2) {
                    const std::uint16_t w = std::uint16_t(data[i] | data[i + 1] << 8);
                    ASSERT_EQ(coded[i] | coded[i + 1] << 8, referenceWord(w, p));
                }
                SwapBitPairs(coded.data(), back.data(), coded.size(), p);
                ASSERT_EQ(back, data);
            }
    EXPECT_EQ(triples, 14 * 13 * 12);
}

TEST(TransferCodec, InPlaceUnalignedAndOddLength)
{
    auto data = randomBytes(1001, 4);
    const auto orig = data;
    const TCheckPositions p{2, 9, 7};
    std::vector<std::uint8_t> dst(1001, 0xEE);
    SwapBitPairs(data.data() + 1, dst.data() + 1, 999, p);  // unaligned, 499 words
    EXPECT_EQ(dst[1000], 0xEE);                             // trailing odd byte not written
    SwapBitPairs(data.data() + 1, data.data() + 1, 999, p); // in place gives the same
    EXPECT_TRUE(std::equal(data.begin() + 1, data.begin() + 999, dst.begin() + 1));
    SwapBitPairs(data.data() + 1, data.data() + 1, 999, p);
    EXPECT_EQ(data, orig);
}

TEST(TransferCodec, PositionsAreValidAndSurviveTheirDisguise)
{
    for (int i = 0; i < 200; ++i) {
        const TCheckPositions p = PickRandomCheckPositions();
        ASSERT_TRUE(CheckPositionsValid(p));
        std::uint8_t six[6];
        EncodeCheckPositions(p, six);
        ASSERT_EQ(DecodeCheckPositions(six), p);
    }
    std::uint8_t six[6];
    EncodeCheckPositions({1, 2, 3}, six);
    // NOT(1*128+83) = NOT 0xD3 = 0xFF2C
    EXPECT_EQ(six[0], 0x2C);
    EXPECT_EQ(six[1], 0xFF);
}

TEST(TransferCodec, UniqueRandomFill)
{
    std::vector<std::uint8_t> buf(300, 0xAA);
    FillUniqueRandomBytes(buf.data(), buf.size());
    std::set<int> first(buf.begin(), buf.begin() + 255), second(buf.begin() + 256, buf.end());
    EXPECT_EQ(first.size(), 255u);
    EXPECT_EQ(first.count(0), 0u);
    EXPECT_EQ(buf[255], 0);
    EXPECT_EQ(second.size(), 44u);
    EXPECT_EQ(second.count(0), 0u);

    std::uint8_t eight[8];
    FillUniqueRandomBytes(eight, 8);
    std::set<int> e(eight, eight + 8);
    EXPECT_EQ(e.size(), 8u);
    EXPECT_EQ(e.count(0), 0u);
}
