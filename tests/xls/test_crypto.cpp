// MD5 and RC4 against their published test vectors, and the key derivation of the RC4
// document encryption.
#include "XLSCrypto.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <cstring>

namespace {

QByteArray hex(const TMD5Digest &d)
{
    return QByteArray(reinterpret_cast<const char *>(d.data()), 16).toHex();
}

} // namespace

// RFC 1321, appendix A.5 (the test suite).
TEST(MD5, Rfc1321TestSuite)
{
    const struct {
        const char *message;
        const char *digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(hex(TMD5::Hash(c.message, std::strlen(c.message))), QByteArray(c.digest))
            << c.message;
        // The same message fed in uneven pieces (buffering across the 64-byte blocks).
        TMD5 md5;
        const std::size_t n = std::strlen(c.message);
        for (std::size_t k = 0; k < n; k += 7)
            md5.Update(c.message + k, std::min<std::size_t>(7, n - k));
        EXPECT_EQ(hex(md5.Final()), QByteArray(c.digest)) << c.message;
    }
}

// Lengths around the padding boundary (55, 56, 63, 64, 65 bytes) against digests of 'a' runs.
TEST(MD5, PaddingBoundaries)
{
    const struct {
        int length;
        const char *digest;
    } cases[] = {
        {55, "ef1772b6dff9a122358552954ad0df65"},
        {56, "3b0c8ac703f828b04c6c197006d17218"},
        {63, "b06521f39153d618550606be297466d5"},
        {64, "014842d480b571495a4a0363793f7367"},
        {65, "c743a45e0d2e6a95cb859adae0248435"},
    };
    for (const auto &c : cases) {
        const QByteArray message(c.length, 'a');
        EXPECT_EQ(hex(TMD5::Hash(message.constData(), std::size_t(message.size()))),
                  QByteArray(c.digest))
            << c.length;
    }
}

// RFC 6229, section 2 (test vectors with a key of the given bytes): keystream bytes at the
// listed offsets.
TEST(RC4, Rfc6229Vectors)
{
    const struct {
        QByteArray key;
        int offset;
        const char *keystream;
    } cases[] = {
        {QByteArray::fromHex("0102030405"), 0, "b2396305f03dc027ccc3524a0a1118a8"},
        {QByteArray::fromHex("0102030405"), 16, "6982944f18fc82d589c403a47a0d0919"},
        {QByteArray::fromHex("0102030405"), 240, "28cb1132c96ce286421dcaadb8b69eae"},
        {QByteArray::fromHex("0102030405"), 256, "1cfcf62b03eddb641d77dfcf7f8d8c93"},
        {QByteArray::fromHex("0102030405"), 496, "42b7d0cdd918a8a33dd51781c81f4041"},
        {QByteArray::fromHex("0102030405"), 512, "6459844432a7da923cfb3eb4980661f6"},
        {QByteArray::fromHex("0102030405"), 1008, "45129048e6a0ed0b56b490338f078da5"},
        {QByteArray::fromHex("0102030405"), 1024, "30abbcc7c20b01609f23ee2d5f6bb7df"},
        {QByteArray::fromHex("0102030405"), 4080, "068326a2118416d21f9d04b2cd1ca050"},
        {QByteArray::fromHex("0102030405"), 4096, "ff25b58995996707e51fbdf08b34d875"},
        {QByteArray::fromHex("0102030405060708090a0b0c0d0e0f10"), 0,
         "9ac7cc9a609d1ef7b2932899cde41b97"},
        {QByteArray::fromHex("0102030405060708090a0b0c0d0e0f10"), 16,
         "5248c4959014126a6e8a84f11d1a9e1c"},
        {QByteArray::fromHex("0102030405060708090a0b0c0d0e0f10"), 240,
         "065902e4b620f6cc36c8589f66432f2b"},
        {QByteArray::fromHex("0102030405060708090a0b0c0d0e0f10"), 256,
         "d39d566bc6bce3010768151549f3873f"},
        {QByteArray::fromHex("0102030405060708090a0b0c0d0e0f10"), 1008,
         "e7a72574f8782ae26aabcf9ebcd66065"},
        {QByteArray::fromHex("0102030405060708090a0b0c0d0e0f10"), 1024,
         "bdf0324e6083dcc6d3cedd3ca8c53c16"},
        {QByteArray::fromHex("0102030405060708090a0b0c0d0e0f10"), 4096,
         "a36a4c301ae8ac13610ccbc12256cacc"},
    };
    for (const auto &c : cases) {
        TRC4State rc4;
        RC4Init(rc4, reinterpret_cast<const std::uint8_t *>(c.key.constData()),
                std::size_t(c.key.size()));
        // Keystream = encryption of zeros; the skipped part goes in odd-sized steps.
        QByteArray skip(c.offset, '\0');
        for (int k = 0; k < c.offset; k += 13)
            RC4Crypt(rc4, reinterpret_cast<std::uint8_t *>(skip.data()) + k,
                     std::size_t(std::min(13, c.offset - k)));
        QByteArray out(16, '\0');
        RC4Crypt(rc4, reinterpret_cast<std::uint8_t *>(out.data()), 16);
        EXPECT_EQ(out.toHex(), QByteArray(c.keystream))
            << c.key.toHex().constData() << " @" << c.offset;
    }
}

TEST(RC4, EncryptingTwiceRestoresTheData)
{
    const std::uint8_t key[] = {0x10, 0x20, 0x30};
    QByteArray data("The quick brown fox jumps over the lazy dog");
    const QByteArray original = data;
    TRC4State a, b;
    RC4Init(a, key, sizeof key);
    RC4Init(b, key, sizeof key);
    RC4Crypt(a, reinterpret_cast<std::uint8_t *>(data.data()), std::size_t(data.size()));
    EXPECT_NE(data, original);
    RC4Crypt(b, reinterpret_cast<std::uint8_t *>(data.data()), std::size_t(data.size()));
    EXPECT_EQ(data, original);
}

// The block key is the MD5 of the 5 key-base bytes followed by the block number; the hand-built
// single block must give exactly the standard digest of those 9 bytes.
TEST(RC4DocumentKeys, BlockKeyIsMd5OfKeyBaseAndBlockNumber)
{
    const std::uint8_t base[5] = {0xA1, 0x02, 0xF3, 0x44, 0x05};
    for (std::uint32_t block : {0u, 1u, 255u, 0x12345678u, 0xFFFFFFFFu}) {
        std::uint8_t nine[9];
        std::memcpy(nine, base, 5);
        for (int k = 0; k < 4; ++k)
            nine[5 + k] = std::uint8_t(block >> (8 * k));
        EXPECT_EQ(MakeRC4BlockKey(base, block), TMD5::Hash(nine, 9)) << block;
    }
}

// The password digest: MD5 over the UTF-16LE password, then MD5 over 16 × (5 digest bytes +
// salt). Checked against the same steps spelled out with the plain MD5.
TEST(RC4DocumentKeys, PasswordDigestFollowsTheDerivation)
{
    std::uint8_t salt[16];
    for (int k = 0; k < 16; ++k)
        salt[k] = std::uint8_t(0xC0 + k);
    const QString password = QString::fromUtf8("Pässwörd密码");
    QByteArray utf16;
    for (QChar c : password) {
        utf16.append(char(c.unicode() & 0xFF));
        utf16.append(char(c.unicode() >> 8));
    }
    const TMD5Digest h0 = TMD5::Hash(utf16.constData(), std::size_t(utf16.size()));
    QByteArray repeated;
    for (int k = 0; k < 16; ++k) {
        repeated.append(reinterpret_cast<const char *>(h0.data()), 5);
        repeated.append(reinterpret_cast<const char *>(salt), 16);
    }
    EXPECT_EQ(MakeRC4PasswordDigest(password, salt),
              TMD5::Hash(repeated.constData(), std::size_t(repeated.size())));

    // Only the first 31 characters count.
    const QString longPassword = QString(31, QLatin1Char('x'));
    EXPECT_EQ(MakeRC4PasswordDigest(longPassword, salt),
              MakeRC4PasswordDigest(longPassword + QLatin1String("tail"), salt));
    EXPECT_NE(MakeRC4PasswordDigest(longPassword.left(30), salt),
              MakeRC4PasswordDigest(longPassword, salt));
}
