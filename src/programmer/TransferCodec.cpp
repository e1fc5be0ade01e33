#include "TransferCodec.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <numeric>
#include <random>

namespace {

std::mt19937 &generator()
{
    // Seeded once from the system's entropy source; the formats only need values with the
    // documented properties, and unpredictable ones make better channel keys.
    thread_local std::mt19937 gen([] {
        std::random_device rd;
        std::seed_seq seq{rd(), rd(), rd(), rd(), rd(), rd(), rd(), rd()};
        return std::mt19937(seq);
    }());
    return gen;
}

// One delta swap of bit lo and bit 16 - lo in every 16-bit lane of a 64-bit value.
inline std::uint64_t swapPair(std::uint64_t w, unsigned lo, std::uint64_t mask)
{
    const unsigned d = 16 - 2 * lo;
    const std::uint64_t x = ((w >> d) ^ w) & mask;
    return w ^ x ^ (x << d);
}

} // namespace

bool CheckPositionsValid(const TCheckPositions &p)
{
    for (int i = 0; i < 3; ++i) {
        if (p[i] < 1 || p[i] > 15 || p[i] == 8)
            return false;
        for (int j = 0; j < i; ++j)
            if (p[i] == p[j])
                return false;
    }
    return true;
}

TCheckPositions PickRandomCheckPositions()
{
    TCheckPositions p{0, 0, 0};
    std::uniform_int_distribution<int> dist(0, 15);
    for (int i = 0; i < 3; ++i) {
        for (;;) {
            const int v = dist(generator());
            if (v == 0 || v == 8)
                continue;
            bool dup = false;
            for (int j = 0; j < i; ++j)
                dup |= p[j] == v;
            if (!dup) {
                p[i] = std::uint8_t(v);
                break;
            }
        }
    }
    return p;
}

void FillUniqueRandomBytes(std::uint8_t *buffer, std::size_t length)
{
    if (buffer == nullptr || length == 0)
        return;
    std::array<std::uint8_t, 255> values;
    std::iota(values.begin(), values.end(), std::uint8_t(1));
    for (std::size_t w = 0; w < length; w += 256) {
        const std::size_t n = std::min<std::size_t>(256, length - w);
        const std::size_t take = std::min<std::size_t>(255, n);
        // Partial Fisher-Yates: the first `take` entries become a uniform random selection.
        for (std::size_t i = 0; i < take; ++i) {
            std::uniform_int_distribution<std::size_t> dist(i, values.size() - 1);
            std::swap(values[i], values[dist(generator())]);
        }
        std::memcpy(buffer + w, values.data(), take);
        if (n == 256)
            buffer[w + 255] = 0;
    }
}

void SwapBitPairs(const std::uint8_t *source, std::uint8_t *destination, std::size_t length,
                  const TCheckPositions &positions)
{
    if (source == nullptr || destination == nullptr)
        return;
    const std::size_t even = length & ~std::size_t(1);
    // Normalise each position to the low bit of its pair; p and 16 - p name the same pair,
    // and a position outside 1..15 or 8 names no pair (its swap is skipped).
    unsigned lo[3];
    std::uint64_t mask[3];
    int count = 0;
    for (std::uint8_t p : positions) {
        if (p < 1 || p > 15 || p == 8)
            continue;
        lo[count] = p < 8 ? p : 16u - p;
        mask[count] = 0x0001000100010001ull << lo[count];
        ++count;
    }
    if (count == 0) {
        if (source != destination)
            std::memmove(destination, source, even);
        return;
    }
    // Four words per step; the lanes are independent, so the host's byte order of the 64-bit
    // value only has to match for loading and storing, which memcpy keeps (little-endian hosts).
    static_assert(std::endian::native == std::endian::little, "little-endian host expected");
    std::size_t i = 0;
    for (; i + 8 <= even; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, source + i, 8);
        for (int k = 0; k < count; ++k)
            w = swapPair(w, lo[k], mask[k]);
        std::memcpy(destination + i, &w, 8);
    }
    for (; i < even; i += 2) {
        std::uint64_t w = std::uint64_t(source[i]) | std::uint64_t(source[i + 1]) << 8;
        for (int k = 0; k < count; ++k)
            w = swapPair(w, lo[k], mask[k]);
        destination[i] = std::uint8_t(w);
        destination[i + 1] = std::uint8_t(w >> 8);
    }
}

void EncodeCheckPositions(const TCheckPositions &positions, std::uint8_t *out6)
{
    for (int i = 0; i < 3; ++i) {
        const std::uint16_t w = std::uint16_t(~(positions[i] * 128u + 83u + unsigned(i)));
        out6[2 * i] = std::uint8_t(w);
        out6[2 * i + 1] = std::uint8_t(w >> 8);
    }
}

TCheckPositions DecodeCheckPositions(const std::uint8_t *in6)
{
    TCheckPositions p{};
    for (int i = 0; i < 3; ++i) {
        const std::uint16_t w = std::uint16_t(in6[2 * i] | in6[2 * i + 1] << 8);
        p[i] = std::uint8_t((std::uint16_t(~w) - 83u - unsigned(i)) >> 7);
    }
    return p;
}
