// Time against input size for the inputs of the hostile-input test, each size doubled (the
// time should double with it, not quadruple; Google Benchmark fits the complexity):
//   BM_ZipScanWithoutDirectory/<KiB>   stored entries of a streaming writer (descriptors), no
//                                      central directory, opened and listed
//   BM_XlsxSheetCount/<sheets>         a workbook part declaring that many sheets, read
//   BM_XlsxEntryCount/<entries>        a package of that many entries (one sheet part per 20),
//                                      read: every sheet looks up its parts
#include "../tests/hostile/HostileZip.h"

#include "XLSWorkbook.h"
#include "ooxml/XLSZip.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

using namespace hostile;

QTemporaryDir &dir()
{
    static QTemporaryDir d;
    return d;
}

// Reads the workbook at path once per iteration.
void readEach(benchmark::State &state, const QString &path)
{
    for (auto _ : state) {
        TXLSWorkbook book;
        book.SetFilename(path);
        book.Read();
        benchmark::DoNotOptimize(book.Sheets().Count());
    }
    state.SetComplexityN(state.range(0));
}

void BM_ZipScanWithoutDirectory(benchmark::State &state)
{
    const QString path = dir().filePath(QStringLiteral("scan%1.zip").arg(state.range(0)));
    writeStreamingArchive(path, state.range(0) * 1024);
    for (auto _ : state) {
        TXLSZip zip;
        zip.Open(path);
        benchmark::DoNotOptimize(zip.Entries().Count());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ZipScanWithoutDirectory)->RangeMultiplier(2)->Range(1024, 16384)->Unit(benchmark::kMillisecond)->Complexity();

void BM_XlsxSheetCount(benchmark::State &state)
{
    const QString path = dir().filePath(QStringLiteral("sheets%1.xlsx").arg(state.range(0)));
    writeSheetsPackage(path, int(state.range(0)), false);
    readEach(state, path);
}
BENCHMARK(BM_XlsxSheetCount)->RangeMultiplier(2)->Range(2000, 32000)->Unit(benchmark::kMillisecond)->Complexity();

void BM_XlsxEntryCount(benchmark::State &state)
{
    const QString path = dir().filePath(QStringLiteral("entries%1.xlsx").arg(state.range(0)));
    writeSheetsPackage(path, int(state.range(0)) / 20, true, int(state.range(0)));
    readEach(state, path);
}
BENCHMARK(BM_XlsxEntryCount)->RangeMultiplier(2)->Range(4000, 64000)->Unit(benchmark::kMillisecond)->Complexity();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
