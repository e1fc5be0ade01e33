// AES and the stream envelope: the published vectors on both implementations, the two
// implementations against each other on every key size and many block counts, the envelope's
// sizes, padding, key-string rule and failures, and 1 MiB against openssl.
#include "Aes.h"
#include "OnceTestSupport.h"
#include "RandomBytes.h"

#include <QBuffer>

#include <gtest/gtest.h>

#include <random>

using oncetest::qb;

namespace {

// QByteArray::fromHex skips characters that are not hex digits, so a mistyped vector comes out
// shorter instead of raising an error.
std::vector<std::uint8_t> fromHex(const char *hex)
{
    return oncetest::bytesOf(QByteArray::fromHex(hex));
}

// Picks the expansion by the key's length in bytes. Only a pointer is passed on, without a length,
// so any vector that reaches the default branch must hold 32 bytes.
void expand(const std::vector<std::uint8_t> &key, TAesExpandedKey &k)
{
    switch (key.size()) {
    case 16: ExpandAESKey128(key.data(), k); break;
    case 24: ExpandAESKey192(key.data(), k); break;
    default: ExpandAESKey256(key.data(), k); break;
    }
}

// Auto is left out so that each comparison names the implementation it exercises. Loops over this
// list ask AesPathAvailable before they use an entry.
const TAesPath kPaths[] = {TAesPath::Portable, TAesPath::AesNi};

const char *pathName(TAesPath p)
{
    return p == TAesPath::AesNi ? "AES instructions" : "round tables";
}

// Enciphers source into a fresh byte array and returns head and blocks together. A false result is
// recorded as a test failure but does not stop the caller, which then compares whatever was
// written.
QByteArray envelope(const QByteArray &source, const QByteArray &key, std::uint8_t keySize,
                    TAesPath path = TAesPath::Auto)
{
    QByteArray out;
    QBuffer dest(&out);
    dest.open(QIODevice::WriteOnly);
    EXPECT_TRUE(EncryptStream(std::span(reinterpret_cast<const std::uint8_t *>(source.constData()),
                                        std::size_t(source.size())),
                              key, &dest, keySize, path));
    return out;
}

} // namespace

// Each expanded word depends on earlier ones, so an error anywhere in the schedule normally
// carries through to the last round key. Comparing the final four words therefore covers the whole
// expansion.
TEST(Aes, KeyExpansionEndsWithThePublishedRoundKeys)
{
    struct Case {
        const char *key;
        int rounds;
        std::uint32_t last[4];
    };
    const Case cases[] = {
        {"2b7e151628aed2a6abf7158809cf4f3c", 10, {0xd014f9a8, 0xc9ee2589, 0xe13f0cc8, 0xb6630ca6}},
        {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", 12, {0xe98ba06f, 0x448c773c, 0x8ecc7204, 0x01002202}},
        {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", 14,
         {0xfe4890d1, 0xe6188d0b, 0x046df344, 0x706c631e}},
    };
    for (const Case &c : cases) {
        TAesExpandedKey k;
        expand(fromHex(c.key), k);
        // The word index below is computed from the round count, so a wrong count has to stop the
        // test here.
        ASSERT_EQ(k.Rounds, c.rounds) << c.key;
        // One round key of four words per round plus the initial one: 10 rounds give 44 words, and
        // words 40 to 43 are compared.
        const int n = 4 * (c.rounds + 1);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(k.Words[std::size_t(n - 4 + i)], c.last[i]) << c.key << " word " << n - 4 + i;
    }
}

TEST(Aes, PublishedBlockVectorsOnBothPaths)
{
    struct Case {
        const char *key, *plain, *cipher;
    };
    const Case cases[] = {
        // Appendix B and C.1-C.3 of the standard.
        {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32"},
        {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
         "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "00112233445566778899aabbccddeeff",
         "8ea2b7ca516745bfeafc49904b496089"},
    };
    for (TAesPath path : kPaths) {
        // Without the processor's AES instructions that path is passed over with a printed note,
        // so the test can still succeed on the round tables alone.
        if (!AesPathAvailable(path)) {
            std::printf("note: this processor has no AES instructions; only the round tables are checked\n");
            continue;
        }
        for (const Case &c : cases) {
            TAesExpandedKey k;
            expand(fromHex(c.key), k);
            std::vector<std::uint8_t> block = fromHex(c.plain);
            // Source and destination are the same buffer, so this also checks that a block is not
            // overwritten before it has been used.
            EncryptAESBlock(block.data(), k, block.data(), path);   // in place
            EXPECT_EQ(qb(block).toHex(), QByteArray(c.cipher)) << pathName(path) << " key " << c.key;
        }
    }
}

// Neither result is compared with a known answer here; the published vectors and the openssl
// comparison do that. This test looks for differences in how the two paths split a run of blocks.
TEST(Aes, BothPathsGiveTheSameBytes)
{
    if (!AesPathAvailable(TAesPath::AesNi))
        GTEST_SKIP() << "this processor has no AES instructions";
    // Every key size; block counts around the eight-block groups of the fast path.
    for (int keyBytes : {16, 24, 32}) {
        // The key is seeded with its own length and the data with the block count, so a reported
        // combination fails again with the same bytes.
        TAesExpandedKey k;
        expand(randomBytes(std::size_t(keyBytes), std::uint32_t(keyBytes)), k);
        // 1 and 7 stay below one group, 8 and 16 fill groups exactly, 9, 15 and 17 leave a
        // remainder, and 100 is twelve groups and four blocks over.
        for (std::size_t blocks : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 100u}) {
            const auto in = randomBytes(16 * blocks, std::uint32_t(blocks));
            std::vector<std::uint8_t> a(in.size()), b(in.size());
            EncryptAESBlocks(in.data(), a.data(), blocks, k, TAesPath::Portable);
            EncryptAESBlocks(in.data(), b.data(), blocks, k, TAesPath::AesNi);
            EXPECT_EQ(a, b) << keyBytes << "-byte key, " << blocks << " blocks";
        }
    }
}

TEST(Aes, EnvelopeSizesPaddingAndEcb)
{
    const QByteArray key("0123456789abcdef0123456789abcdef");
    // Sizes: the 8-byte head, then whole blocks.
    for (auto [in, out] : {std::pair{0, 8}, {1, 24}, {16, 24}, {17, 40}, {32, 40}, {33, 56}})
        EXPECT_EQ(envelope(QByteArray(in, 'x'), key, kAesKey256).size(), out) << in;
    // Empty input gives only the head, whose size field is zero; no padding block is added.
    EXPECT_EQ(envelope({}, key, kAesKey256), QByteArray(8, '\0'));

    // Head: the size, little-endian; the 17th byte alone in a zero-filled last block.
    QByteArray src = QByteArray::fromHex("00112233445566778899aabbccddeeff") + QByteArray(1, '\x5a');
    // 17 source bytes are 0x11 in the first head byte. They take two blocks, so the envelope is 8
    // + 32 = 40 bytes.
    const QByteArray e = envelope(src, key, kAesKey256);
    EXPECT_EQ(e.left(8), QByteArray::fromHex("1100000000000000"));
    TAesExpandedKey k;
    ASSERT_TRUE(AesKeyFromString(key, kAesKey256, k));
    // The initializer sets the first byte and zeroes the other fifteen, which is the padded last
    // block before enciphering. It lands at offset 24, after the 8-byte head and the first block.
    std::uint8_t block[16] = {0x5a};
    EncryptAESBlock(block, k, block);
    EXPECT_EQ(e.mid(24, 16), QByteArray(reinterpret_cast<const char *>(block), 16));

    // ECB: equal blocks at block boundaries give equal enciphered blocks.
    const QByteArray twice = QByteArray(16, 'A') + QByteArray(16, 'B') + QByteArray(16, 'A');
    // The three blocks start at offsets 8, 24 and 40, so the two A blocks are the first and the
    // third.
    const QByteArray t = envelope(twice, key, kAesKey128);
    EXPECT_EQ(t.mid(8, 16), t.mid(40, 16));
    EXPECT_NE(t.mid(8, 16), t.mid(24, 16));

    // Every key size gives the same size and different bytes.
    const QByteArray a = envelope(twice, key, kAesKey128), b = envelope(twice, key, kAesKey192),
                     c = envelope(twice, key, kAesKey256);
    EXPECT_EQ(a.size(), b.size());
    // The heads are equal because the source size is the same, so the comparison starts after
    // them.
    EXPECT_NE(a.mid(8), b.mid(8));
    EXPECT_NE(b.mid(8), c.mid(8));
}

// Both sides of each comparison go through the same envelope; only the key string differs. Equal
// output shows that the two strings become the same key.
TEST(Aes, KeyStringIsCutOrZeroPadded)
{
    const QByteArray src(48, '\x33');
    const QByteArray forty("0123456789012345678901234567890123456789");
    EXPECT_EQ(envelope(src, forty, kAesKey256), envelope(src, forty.left(32), kAesKey256));
    EXPECT_EQ(envelope(src, forty, kAesKey128), envelope(src, forty.left(16), kAesKey128));
    EXPECT_EQ(envelope(src, {}, kAesKey256), envelope(src, QByteArray(32, '\0'), kAesKey256));
    // A 192-bit key takes 24 bytes: the three given and 21 zeros.
    EXPECT_EQ(envelope(src, "abc", kAesKey192), envelope(src, QByteArray("abc") + QByteArray(21, '\0'), kAesKey192));
    // Guards against cutting too early: the 32nd character is '1', while the 31-character string
    // has a zero byte in that place, so the outputs must differ.
    EXPECT_NE(envelope(src, forty, kAesKey256), envelope(src, forty.left(31), kAesKey256));
}

// A bad selector is reported by the return value, whereas stream trouble is reported by an
// EEncryptStream with a fixed text. Callers have to handle both.
TEST(Aes, EnvelopeFailures)
{
    const QByteArray src(40, '\x01');
    QBuffer source;
    source.setData(src);
    source.open(QIODevice::ReadOnly);

    // A bad key-size selector is a failure and writes nothing.
    QByteArray out;
    QBuffer dest(&out);
    dest.open(QIODevice::WriteOnly);
    // The selectors 0, 1 and 2 give 16, 24 and 32 key bytes, so 3 is the first value out of range
    // and 255 the largest the parameter can hold.
    EXPECT_FALSE(EncryptStream(&source, "k", &dest, 3));
    EXPECT_FALSE(EncryptStream(&source, "k", &dest, 255));
    EXPECT_TRUE(out.isEmpty());

    // No destination.
    try {
        EncryptStream(&source, "k", nullptr, kAesKey256);
        ADD_FAILURE() << "no exception";
    } catch (const EEncryptStream &e) {
        EXPECT_STREQ(e.what(), "Dest stream not created.");
    }
    // A destination that refuses writes; a source that cannot be read.
    QBuffer readOnly;
    readOnly.open(QIODevice::ReadOnly);
    QBuffer closed;
    closed.setData(src);
    // Turns the exception into its text so that it can be compared. An exception of another type
    // is not caught here and fails the test.
    auto failsWith = [](auto fn) {
        try {
            fn();
        } catch (const EEncryptStream &e) {
            return QString::fromLatin1(e.what());
        }
        return QStringLiteral("no exception");
    };
    EXPECT_EQ(failsWith([&] { EncryptStream(&source, "k", &readOnly, kAesKey256); }),
              QStringLiteral("Encrypt stream error."));
    // dest is still open for writing, which leaves the unopened source as the only cause of the
    // failure.
    EXPECT_EQ(failsWith([&] { EncryptStream(&closed, "k", &dest, kAesKey256); }),
              QStringLiteral("Encrypt stream error."));
}

TEST(Aes, DeviceSourceIsReadFromItsStart)
{
    const QByteArray src = qb(randomBytes(1000, 9));
    QBuffer source;
    source.setData(src);
    source.open(QIODevice::ReadOnly);
    // Reading on from here would encipher just 300 bytes; the expected envelope covers all 1000.
    source.seek(700);
    QByteArray out;
    QBuffer dest(&out);
    dest.open(QIODevice::WriteOnly);
    dest.write("HEAD");   // written at the destination's position
    ASSERT_TRUE(EncryptStream(&source, "key", &dest, kAesKey192));
    EXPECT_EQ(out, QByteArray("HEAD") + envelope(src, "key", kAesKey192));
}

TEST(Aes, OneMebibyteEqualsOpenssl)
{
    SKIP_WITHOUT_OPENSSL();
    const QByteArray src = qb(randomBytes(1 << 20, 20));
    struct Case {
        std::uint8_t size;
        const char *cipher;
    };
    for (const Case c : {Case{kAesKey256, "aes-256-ecb"}, Case{kAesKey192, "aes-192-ecb"}, Case{kAesKey128, "aes-128-ecb"}}) {
        const QByteArray keyString("%$&!korve+mx88163+tandr_qx7+]{;?");
        // The peer gets the key already cut to 16, 24 or 32 bytes, while envelope gets the whole
        // string, so the cutting rule is checked as well.
        const QByteArray key = keyString.left(16 + 8 * c.size);
        const auto peer = oncetest::opensslEcb(false, c.cipher, key, src);
        ASSERT_TRUE(peer.has_value()) << c.cipher;
        for (TAesPath path : kPaths) {
            if (!AesPathAvailable(path))
                continue;
            const QByteArray ours = envelope(src, keyString, c.size, path);
            // 1 MiB is a whole number of blocks, so nothing is added but the head.
            ASSERT_EQ(ours.size(), 8 + src.size());
            // Comparing inside EXPECT_TRUE keeps a mismatch from printing two mebibyte-long
            // arrays.
            EXPECT_TRUE(ours.mid(8) == *peer) << c.cipher << " on the " << pathName(path);
        }
    }
    // A size that is not a multiple of 16: openssl on the zero-padded source.
    const QByteArray odd = src.left(100003);
    // 100003 leaves 3 over a multiple of 16, so 13 zero bytes bring the source to 100016. The
    // formula suits only sizes that are not multiples of 16, since it would add a full block to
    // those.
    const auto peer = oncetest::opensslEcb(false, "aes-256-ecb", QByteArray(32, 'k'),
                                           odd + QByteArray(16 - odd.size() % 16, '\0'));
    ASSERT_TRUE(peer.has_value());
    EXPECT_TRUE(envelope(odd, QByteArray(32, 'k'), kAesKey256).mid(8) == *peer);
}
