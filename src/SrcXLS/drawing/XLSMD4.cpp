// MD4 message digest as RFC 1320 describes it.
#include "XLSDrawing.h"

#include "../XLSByteReader.h"
#include "../XLSError.h"

#include <cstring>

namespace {

// s must lie between 1 and 31, since a shift by 32 would be undefined; the tables below hold 3 to
// 19.
inline std::uint32_t rotl(std::uint32_t x, int s)
{
    return (x << s) | (x >> (32 - s));
}
inline std::uint32_t F(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & y) | (~x & z); }
inline std::uint32_t G(std::uint32_t x, std::uint32_t y, std::uint32_t z)
{
    return (x & y) | (x & z) | (y & z);
}
inline std::uint32_t H(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ y ^ z; }

} // namespace

void TMD4Hash::Init()
{
    FState[0] = 0x67452301;
    FState[1] = 0xEFCDAB89;
    FState[2] = 0x98BADCFE;
    FState[3] = 0x10325476;
    FCount = 0;
    std::memset(FBuffer, 0, sizeof FBuffer);
    FInitialized = true;
}

// Mixes one 64-byte block into FState in three rounds of 16 steps. A step computes one new word
// and passes the others along, so four steps replace a, b, c and d once.
void TMD4Hash::transform(const std::uint8_t *block)
{
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = Load32(block + 4 * i);
    std::uint32_t a = FState[0], b = FState[1], c = FState[2], d = FState[3];
    static const int r1[4] = {3, 7, 11, 19};
    for (int i = 0; i < 16; ++i) {
        const std::uint32_t t = rotl(a + F(b, c, d) + x[i], r1[i % 4]);
        a = d, d = c, c = b, b = t;
    }
    static const int r2[4] = {3, 5, 9, 13};
    for (int i = 0; i < 16; ++i) {
        // Round two reads the words column by column: i = 1 gives word 4, i = 3 gives 12 and i = 4
        // gives 1.
        const int k = (i % 4) * 4 + i / 4;
        const std::uint32_t t = rotl(a + G(b, c, d) + x[k] + 0x5A827999u, r2[i % 4]);
        a = d, d = c, c = b, b = t;
    }
    static const int r3[4] = {3, 9, 11, 15};
    static const int order[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    for (int i = 0; i < 16; ++i) {
        const std::uint32_t t = rotl(a + H(b, c, d) + x[order[i]] + 0x6ED9EBA1u, r3[i % 4]);
        a = d, d = c, c = b, b = t;
    }
    FState[0] += a;
    FState[1] += b;
    FState[2] += c;
    FState[3] += d;
}

void TMD4Hash::Update(const void *data, std::size_t length)
{
    if (!FInitialized)
        throw EXLSError("Hash not initialized");
    const auto *p = static_cast<const std::uint8_t *>(data);
    // The byte count modulo 64 is the fill that earlier calls left in FBuffer, so it must be read
    // before length is added.
    std::size_t have = std::size_t(FCount % 64);
    FCount += length;
    while (length > 0) {
        const std::size_t n = std::min<std::size_t>(64 - have, length);
        std::memcpy(FBuffer + have, p, n);
        have += n;
        p += n;
        length -= n;
        if (have == 64) {
            transform(FBuffer);
            have = 0;
        }
    }
}

QByteArray TMD4Hash::Final()
{
    if (!FInitialized)
        throw EXLSError("Hash not initialized");
    // Taken before padding, because the Update calls below add to FCount.
    const std::uint64_t bits = FCount * 8;
    std::uint8_t pad[72] = {0x80};
    const std::size_t have = std::size_t(FCount % 64);
    // Brings the fill to 56 modulo 64, leaving 8 bytes for the length: a fill of 3 takes 53 bytes,
    // while 60 takes another 60 and runs into a further block.
    const std::size_t padLen = have < 56 ? 56 - have : 120 - have;
    std::uint8_t len[8];
    for (int i = 0; i < 8; ++i)
        len[i] = std::uint8_t(bits >> (8 * i));
    Update(pad, padLen);
    Update(len, 8);
    QByteArray out(16, '\0');
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            out[4 * i + j] = char(FState[i] >> (8 * j));
    // Makes Update and Final throw until Init runs again.
    FInitialized = false;
    return out;
}
