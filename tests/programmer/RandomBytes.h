#pragma once
// Pseudo-random bytes that the seed gives again on every run, for the codec, cipher and image
// tests.
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

inline std::vector<std::uint8_t> randomBytes(std::size_t n, std::uint32_t seed)
{
    std::mt19937 gen(seed);
    std::vector<std::uint8_t> v(n);
    for (auto &b : v)
        b = std::uint8_t(gen());
    return v;
}
