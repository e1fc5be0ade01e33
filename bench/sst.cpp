// The shared string table of a project with 64 MiB of FLASH: 65,536 distinct strings of 2048
// hex characters (128 MiB of text). Pairs to compare (goal: the table within 4x of the CRC):
//   BM_Crc32OfText         the library CRC of every string as text (Crc32WideStr)
//   BM_Crc32OfBytes        the library CRC over the strings' 8-bit bytes (Crc32Bytes), the
//                          hashing the table itself does on each entry's data
//   BM_SstAddStrings       the strings added to a new table (entries built, hashed, placed in
//                          the trie), then the table freed
//   BM_SstAddAndWriteSST   the same, then SST and EXTSST written (CONTINUE records) to memory
//   BM_SstWriteSST         the write alone, from a filled table
#include "XLSFonts.h"
#include "XLSSST.h"
#include "XLSUtils.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

namespace {

constexpr int kStrings = 65536;
constexpr int kChars = 2048;

const std::vector<QString> &texts()
{
    static const std::vector<QString> list = [] {
        static const char hex[] = "0123456789ABCDEF";
        std::vector<QString> v;
        v.reserve(kStrings);
        std::mt19937_64 gen(7);
        for (int i = 0; i < kStrings; ++i) {
            QString s(kChars, Qt::Uninitialized);
            QChar *d = s.data();
            for (int k = 0; k < kChars; k += 16) {
                const std::uint64_t x = gen();
                for (int j = 0; j < 16; ++j)
                    d[k + j] = QLatin1Char(hex[(x >> (4 * j)) & 15]);
            }
            v.push_back(std::move(s));
        }
        return v;
    }();
    return list;
}

// The same strings as the table stores them: one byte per character.
const std::vector<QByteArray> &latin1Texts()
{
    static const std::vector<QByteArray> list = [] {
        std::vector<QByteArray> v;
        v.reserve(kStrings);
        for (const QString &s : texts())
            v.push_back(s.toLatin1());
        return v;
    }();
    return list;
}

void setBytes(benchmark::State &state)
{
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kStrings * kChars);
}

void BM_Crc32OfText(benchmark::State &state)
{
    for (auto _ : state) {
        std::uint32_t x = 0;
        for (const QString &s : texts())
            x ^= Crc32WideStr(s);
        benchmark::DoNotOptimize(x);
    }
    setBytes(state);
}
BENCHMARK(BM_Crc32OfText)->Unit(benchmark::kMillisecond);

void BM_Crc32OfBytes(benchmark::State &state)
{
    for (auto _ : state) {
        std::uint32_t x = 0;
        for (const QByteArray &b : latin1Texts())
            x ^= Crc32Bytes(b.constData(), b.size());
        benchmark::DoNotOptimize(x);
    }
    setBytes(state);
}
BENCHMARK(BM_Crc32OfBytes)->Unit(benchmark::kMillisecond);

void fill(TSST2 &sst)
{
    for (const QString &s : texts())
        sst.AddString(s);
    if (sst.Count() != std::size_t(kStrings))
        std::abort();
}

void BM_SstAddStrings(benchmark::State &state)
{
    for (auto _ : state) {
        TXFonts fonts;
        TSST2 sst(&fonts);
        fill(sst);
    }
    setBytes(state);
}
BENCHMARK(BM_SstAddStrings)->Unit(benchmark::kMillisecond);

void BM_SstAddAndWriteSST(benchmark::State &state)
{
    for (auto _ : state) {
        TXFonts fonts;
        TSST2 sst(&fonts);
        fill(sst);
        TSSTMemoryIO io;
        sst.WriteSST(io);
        if (io.Bytes().size() < qsizetype(kStrings) * kChars)
            std::abort();
        benchmark::DoNotOptimize(io.Bytes().constData());
    }
    setBytes(state);
}
BENCHMARK(BM_SstAddAndWriteSST)->Unit(benchmark::kMillisecond);

// The write alone, on a table filled outside the timing.
void BM_SstWriteSST(benchmark::State &state)
{
    TXFonts fonts;
    TSST2 sst(&fonts);
    fill(sst);
    for (auto _ : state) {
        TSSTMemoryIO io;
        sst.WriteSST(io);
        benchmark::DoNotOptimize(io.Bytes().constData());
        state.PauseTiming();
        io = TSSTMemoryIO();
        state.ResumeTiming();
    }
    setBytes(state);
}
BENCHMARK(BM_SstWriteSST)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    latin1Texts();  // the text (128 MiB, twice) is made before any timing
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
