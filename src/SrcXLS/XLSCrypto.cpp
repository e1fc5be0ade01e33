/*
 * Provides a resumable MD5, a resumable RC4 keystream and the two key derivations built on that
 * MD5. Update collects input into 64-byte blocks for Transform, and Final sends its padding
 * through Update too, so the byte count must be read before padding starts. The first five bytes
 * of MakeRC4PasswordDigest's result feed MakeRC4BlockKey, whose digest is the key for RC4Init.
 * RC4Crypt then advances the state it is given, so one state must see its data in stream order.
 */
#include "XLSCrypto.h"

#include "XLSByteReader.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// The count must lie in 1..31, since a count of 0 would shift right by 32, which is undefined. The
// counts in kShift run from 4 to 23.
inline std::uint32_t rotl(std::uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

// floor(abs(sin(i + 1)) * 2^32)
constexpr std::uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

constexpr int kShift[64] = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
    5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21,
};

} // namespace

void TMD5::Reset()
{
    m_state[0] = 0x67452301;
    m_state[1] = 0xefcdab89;
    m_state[2] = 0x98badcfe;
    m_state[3] = 0x10325476;
    m_count = 0;
    std::memset(m_buffer, 0, sizeof m_buffer);
}

void TMD5::Transform(const std::uint8_t block[64])
{
    std::uint32_t x[16];
    for (int k = 0; k < 16; ++k)
        x[k] = Load32(block + 4 * k);
    std::uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
    for (int k = 0; k < 64; ++k) {
        std::uint32_t f;
        int g;
        if (k < 16) {
            f = (b & c) | (~b & d);
            g = k;
        } else if (k < 32) {
            f = (d & b) | (~d & c);
            // Each round reads all 16 words in its own order: here k = 16, 17, 18 picks words 1,
            // 6, 11.
            g = (5 * k + 1) & 15;
        } else if (k < 48) {
            f = b ^ c ^ d;
            g = (3 * k + 5) & 15;
        } else {
            f = c ^ (b | ~d);
            g = (7 * k) & 15;
        }
        const std::uint32_t t = d;
        d = c;
        c = b;
        b = b + rotl(a + f + kSine[k] + x[g], kShift[k]);
        a = t;
    }
    // Adding the old state, rather than overwriting it, chains each block to the ones before it.
    m_state[0] += a;
    m_state[1] += b;
    m_state[2] += c;
    m_state[3] += d;
}

void TMD5::Update(const void *data, std::size_t length)
{
    const auto *p = static_cast<const std::uint8_t *>(data);
    // The low six bits of the count are also the fill level of m_buffer, so 70 bytes hashed means
    // 6 bytes waiting.
    std::size_t used = std::size_t(m_count & 63);
    m_count += length;
    if (used) {
        const std::size_t take = std::min<std::size_t>(64 - used, length);
        std::memcpy(m_buffer + used, p, take);
        used += take;
        p += take;
        length -= take;
        if (used < 64)
            return;
        Transform(m_buffer);
    }
    // Whole blocks are hashed straight from the caller's memory; m_buffer is empty by now, so the
    // tail below can start at its first byte.
    while (length >= 64) {
        Transform(p);
        p += 64;
        length -= 64;
    }
    if (length)
        std::memcpy(m_buffer, p, length);
}

TMD5Digest TMD5::Final()
{
    // Taken before padding, because Update adds the padding bytes to m_count as well.
    const std::uint64_t bits = m_count * 8;
    std::uint8_t pad[72] = {0x80};
    const std::size_t used = std::size_t(m_count & 63);
    // Padding ends 8 bytes short of a block: 3 bytes used gives 53 of padding, 60 used gives 60
    // and runs into a second block. It is at least 1 byte, so the 0x80 is always written.
    const std::size_t padLength = used < 56 ? 56 - used : 120 - used;
    Update(pad, padLength);
    std::uint8_t lengthBytes[8];
    for (int k = 0; k < 8; ++k)
        lengthBytes[k] = std::uint8_t(bits >> (8 * k));
    // These 8 bytes complete the block, which makes Update run the last Transform.
    Update(lengthBytes, 8);
    return State();
}

TMD5Digest TMD5::State() const
{
    TMD5Digest out;
    for (int k = 0; k < 4; ++k)
        Store32(out.data() + 4 * k, m_state[k]);
    return out;
}

TMD5Digest TMD5::Hash(const void *data, std::size_t length)
{
    TMD5 md5;
    md5.Update(data, length);
    return md5.Final();
}

void RC4Init(TRC4State &state, const std::uint8_t *key, std::size_t keyLength)
{
    for (int k = 0; k < 256; ++k)
        state.S[k] = std::uint8_t(k);
    std::uint8_t j = 0;
    for (int k = 0; k < 256; ++k) {
        // A key shorter than 256 bytes is repeated; an empty key adds nothing, which avoids a
        // remainder by zero.
        j = std::uint8_t(j + state.S[k] + (keyLength ? key[std::size_t(k) % keyLength] : 0));
        std::swap(state.S[k], state.S[j]);
    }
    state.i = 0;
    state.j = 0;
}

void RC4Crypt(TRC4State &state, std::uint8_t *data, std::size_t length)
{
    std::uint8_t i = state.i, j = state.j;
    for (std::size_t k = 0; k < length; ++k) {
        i = std::uint8_t(i + 1);
        j = std::uint8_t(j + state.S[i]);
        std::swap(state.S[i], state.S[j]);
        data[k] ^= state.S[std::uint8_t(state.S[i] + state.S[j])];
    }
    // Saving both indexes lets the next call go on with the keystream, so data split over two
    // calls comes out as in one.
    state.i = i;
    state.j = j;
}

TMD5Digest MakeRC4PasswordDigest(const QString &password, const std::uint8_t salt[16])
{
    const qsizetype chars = std::min<qsizetype>(password.size(), 31);
    std::uint8_t utf16[62];
    for (qsizetype k = 0; k < chars; ++k) {
        const char16_t c = password.at(k).unicode();
        utf16[2 * k] = std::uint8_t(c);
        utf16[2 * k + 1] = std::uint8_t(c >> 8);
    }
    const TMD5Digest first = TMD5::Hash(utf16, std::size_t(2 * chars));

    // 5 digest bytes and 16 salt bytes; the 16 repetitions hash 336 bytes.
    std::uint8_t unit[21];
    std::memcpy(unit, first.data(), 5);
    std::memcpy(unit + 5, salt, 16);
    TMD5 md5;
    for (int k = 0; k < 16; ++k)
        md5.Update(unit, sizeof unit);
    return md5.Final();
}

TMD5Digest MakeRC4BlockKey(const std::uint8_t keyBase[5], std::uint32_t block)
{
    // The block is already padded as Final would do it: 9 message bytes, 0x80, zeros and the bit
    // length at offset 56. One Transform therefore yields the finished digest, and State reads it
    // without padding again.
    std::uint8_t buffer[64] = {};
    std::memcpy(buffer, keyBase, 5);
    Store32(buffer + 5, block);
    buffer[9] = 0x80;
    buffer[56] = 72;  // 9 bytes = 72 bits
    TMD5 md5;
    md5.Transform(buffer);
    return md5.State();
}
