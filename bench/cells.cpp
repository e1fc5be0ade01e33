// Cell storage: one million cells stored and found in order and at random, and one walk over
// all of them. Peak memory (resident set high-water mark of the process) is reported as a
// counter.
#include "XLSCellStorage.h"
#include "XLSUtils.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int CellCount = 1000000;

// VmHWM covers the whole process and does not fall when memory is freed, so a benchmark that runs
// after a larger one still reports at least that earlier peak.
double peakMegabytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    // The prefix is six characters long, so substr(6) starts after the colon; stod skips the
    // blanks and stops before the unit. A line with 204800 kB gives 200.
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;  // kB
    return 0;
}

// fonts must stay declared before formats: members are constructed in that order, and formats is
// given the address of fonts.
struct Book {
    TXFonts fonts;
    TCellFormats formats{&fonts, true};
};

// 1000 columns x 1000 rows, in storage order.
std::vector<std::pair<int, int>> inOrder()
{
    std::vector<std::pair<int, int>> p;
    p.reserve(CellCount);
    // Pairs are (column, row) with the row in the outer loop, so (c, r) lands at index r * 1000 +
    // c: (5, 2) is element 2005.
    for (int r = 0; r < 1000; ++r)
        for (int c = 0; c < 1000; ++c)
            p.emplace_back(c, r);
    return p;
}

// The same positions in a random order.
std::vector<std::pair<int, int>> atRandom()
{
    // The fixed seed gives the set, find and iterate benchmarks the same permutation, in this run
    // and the next.
    std::mt19937 rng(12345);
    std::vector<std::pair<int, int>> p = inOrder();
    std::shuffle(p.begin(), p.end(), rng);
    return p;
}

// Cells receive the address of b.formats, so callers declare the Book before the storage, which is
// then destroyed first. The value is column plus row: (3, 7) holds 10.
void fill(TCellStorage &s, Book &b, const std::vector<std::pair<int, int>> &positions)
{
    for (auto [c, r] : positions)
        s.ReplaceCell(c, r, new TFloatCell(c, 15, &b.formats, r, double(c + r)));
}

void BM_SetCells(benchmark::State &state, bool random)
{
    const auto positions = random ? atRandom() : inOrder();
    Book b;
    for (auto _ : state) {
        TCellStorage s;
        fill(s, b, positions);
        benchmark::DoNotOptimize(s.FindCell(0, 0));
        // Clearing runs with the clock stopped, so the time covers filling an empty storage and
        // one lookup, not freeing a million cells.
        state.PauseTiming();
        s.Clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * qint64(positions.size()));
    state.counters["peak_MB"] = peakMegabytes();
}

void BM_FindCells(benchmark::State &state, bool random)
{
    const auto positions = random ? atRandom() : inOrder();
    Book b;
    TCellStorage s;
    fill(s, b, positions);
    for (auto _ : state) {
        double sum = 0;
        // Lookups repeat the order of insertion. The cast and the unchecked pointer rely on fill
        // having put a TFloatCell at each of these positions.
        for (auto [c, r] : positions)
            sum += static_cast<TFloatCell *>(s.FindCell(c, r))->Value;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * qint64(positions.size()));
    state.counters["peak_MB"] = peakMegabytes();
}

void BM_IterateCells(benchmark::State &state, bool random)
{
    const auto positions = random ? atRandom() : inOrder();
    Book b;
    TCellStorage s;
    fill(s, b, positions);
    for (auto _ : state) {
        qint64 n = 0;
        // The previous pass ended with NextCell returning null, so each pass starts the walk anew.
        // A full walk sums the columns to 1000 * 499500 = 499500000.
        s.BeginIterate();
        while (TCell *c = s.NextCell())
            n += c->Col();
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations() * qint64(positions.size()));
    state.counters["peak_MB"] = peakMegabytes();
}

} // namespace

BENCHMARK_CAPTURE(BM_SetCells, in_order, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SetCells, at_random, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FindCells, in_order, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FindCells, at_random, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IterateCells, in_order, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_IterateCells, at_random, true)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
