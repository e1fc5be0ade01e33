/*
 * Enciphers and deciphers 8-byte blocks in place, singly or across a buffer. A block is loaded as
 * two 32-bit words, mixed with the four key words in 32 cycles and stored back; the buffer
 * functions repeat this at offsets 0, 8, 16 and so on.
 */
#include "Tea.h"

namespace {

constexpr std::uint32_t kDelta = 0x9E3779B9u;

std::uint32_t load32(const std::uint8_t *p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16
           | std::uint32_t(p[3]) << 24;
}

void store32(std::uint8_t *p, std::uint32_t v)
{
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
    p[2] = std::uint8_t(v >> 16);
    p[3] = std::uint8_t(v >> 24);
}

} // namespace

void TeaEncryptBlock(std::uint8_t *block, const std::uint8_t *key)
{
    std::uint32_t v0 = load32(block), v1 = load32(block + 4);
    const std::uint32_t k0 = load32(key), k1 = load32(key + 4), k2 = load32(key + 8),
                        k3 = load32(key + 12);
    std::uint32_t sum = 0;
    for (int i = 0; i < 32; ++i) {
        sum += kDelta;
        v0 += ((v1 << 4) + k0) ^ (v1 + sum) ^ ((v1 >> 5) + k1);
        v1 += ((v0 << 4) + k2) ^ (v0 + sum) ^ ((v0 >> 5) + k3);
    }
    store32(block, v0);
    store32(block + 4, v1);
}

void TeaDecryptBlock(std::uint8_t *block, const std::uint8_t *key)
{
    std::uint32_t v0 = load32(block), v1 = load32(block + 4);
    const std::uint32_t k0 = load32(key), k1 = load32(key + 4), k2 = load32(key + 8),
                        k3 = load32(key + 12);
    // This is 32 * kDelta modulo 2^32, the value sum has after the last enciphering cycle. The
    // loop runs the cycles backwards, v1 before v0, and sum ends at 0.
    std::uint32_t sum = 0xC6EF3720u;
    for (int i = 0; i < 32; ++i) {
        v1 -= ((v0 << 4) + k2) ^ (v0 + sum) ^ ((v0 >> 5) + k3);
        v0 -= ((v1 << 4) + k0) ^ (v1 + sum) ^ ((v1 >> 5) + k1);
        sum -= kDelta;
    }
    store32(block, v0);
    store32(block + 4, v1);
}

int TeaEncryptBuffer(std::uint8_t *buffer, int length, int bufferSize, const std::uint8_t *key)
{
    if (length <= 0 || buffer == nullptr)
        return 0;
    // Length 13 gives 20 / 8 * 8 = 16. Bytes 13 to 15 are then enciphered with whatever the buffer
    // holds there.
    const int rounded = (length + 7) / 8 * 8;
    if (rounded > bufferSize)
        return 0;
    for (int off = 0; off < rounded; off += 8)
        TeaEncryptBlock(buffer + off, key);
    return rounded;
}

int TeaDecryptBuffer(std::uint8_t *buffer, int length, const std::uint8_t *key)
{
    if (length <= 0 || buffer == nullptr)
        return 0;
    for (int off = 0; off + 8 <= length; off += 8)
        TeaDecryptBlock(buffer + off, key);
    return length;
}
