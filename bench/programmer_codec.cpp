// The bit-pair transfer codec and CRC-32 over a 64 MiB FLASH region (goal: 1 GB/s or more each).
#include "Crc32.h"
#include "TransferCodec.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

constexpr std::size_t kSize = 64u << 20;

const std::vector<std::uint8_t> &source()
{
    static const std::vector<std::uint8_t> data = [] {
        std::vector<std::uint8_t> v(kSize);
        std::mt19937_64 gen(1);
        for (std::size_t i = 0; i < kSize; i += 8) {
            const std::uint64_t x = gen();
            for (int k = 0; k < 8; ++k)
                v[i + k] = std::uint8_t(x >> (8 * k));
        }
        return v;
    }();
    return data;
}

void BM_SwapBitPairs64MiB(benchmark::State &state)
{
    const auto &src = source();
    std::vector<std::uint8_t> dst(kSize);
    const TCheckPositions p{3, 11, 6};
    for (auto _ : state) {
        SwapBitPairs(src.data(), dst.data(), kSize, p);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kSize));
}
BENCHMARK(BM_SwapBitPairs64MiB)->Unit(benchmark::kMillisecond);

void BM_Crc32_64MiB(benchmark::State &state)
{
    const auto &src = source();
    for (auto _ : state)
        benchmark::DoNotOptimize(Crc32(src.data(), std::int64_t(kSize)));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kSize));
}
BENCHMARK(BM_Crc32_64MiB)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
