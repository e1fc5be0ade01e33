// Time against input size for the inputs of the hostile-input test, each size doubled (the
// time should double with it, not quadruple; Google Benchmark fits the complexity):
//   BM_ZipScanWithoutDirectory/<KiB>   stored entries of a streaming writer (descriptors), no
//                                      central directory, opened and listed
//   BM_XlsxSheetCount/<sheets>         a workbook part declaring that many sheets, read
//   BM_XlsxEntryCount/<entries>        a package of that many entries (one sheet part per 20),
//                                      read: every sheet looks up its parts
//   BM_XlsxRelatedSheets/<sheets>      sheets each through a relationship of its own
//   BM_XlsxSheetParts/<sheets>         sheets each with its relationship and part
//   BM_XlsxDefinedNames/<names>        defined names, each naming the next
//   BM_XlsxNamespaces/<declarations>   declarations on a sheet's root, then as many elements
//                                      of the first prefix
//   BM_XlsxBlankCells/<rows>           rows of 16384 cells, 16381 with neither value nor style
//   BM_XlsFormats/<records>            Excel 97 FORMAT records of as many indexes
//   BM_XlsMulBlank/<rows>              MULBLANK rows of 256 blanks of the default format
//   BM_XlsMulRk/<rows>                 MULRK rows of 256 numbers (refused beyond the cell bound)
// With "--write KIND COUNT FILE" it writes the input of a kind (the name after BM_) instead, for
// a measurement of time and memory by the probe of the hostile-input test.
#include "../tests/hostile/HostileInputs.h"
#include "../tests/hostile/HostileZip.h"

#include "XLSWorkbook.h"
#include "ooxml/XLSZip.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>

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
        try {
            book.Read();
        } catch (const std::exception &) {
            // refused (beyond a bound): what the refusal costs is measured
        }
        benchmark::DoNotOptimize(book.Sheets().Count());
    }
    state.SetComplexityN(state.range(0));
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write the input");
}

// Writes the input of kind of size count to path; false for an unknown kind.
bool writeInput(const QString &kind, int count, const QString &path)
{
    if (kind == QLatin1String("XlsxSheetCount"))
        writeSheetsPackage(path, count, false);
    else if (kind == QLatin1String("XlsxRelatedSheets"))
        writeRelatedSheetsPackage(path, count);
    else if (kind == QLatin1String("XlsxSheetParts"))
        writeSheetsPackage(path, count, true);
    else if (kind == QLatin1String("XlsxDefinedNames"))
        writeNamesPackage(path, count);
    else if (kind == QLatin1String("XlsxNamespaces"))
        writeNamespacesPackage(path, count);
    else if (kind == QLatin1String("XlsxSharedPart"))
        writeSharedPartPackage(path, count, 5000);
    else if (kind == QLatin1String("XlsxBlankCells"))
        writeBlankCellsPackage(path, count);
    else if (kind == QLatin1String("XlsFormats"))
        writeBytes(path, formatsBook(count));
    else if (kind == QLatin1String("XlsMulBlank"))
        writeBytes(path, limitBook(true, 15, count));
    else if (kind == QLatin1String("XlsMulRk"))
        writeBytes(path, limitBook(false, 15, count));
    else
        return false;
    return true;
}

// A benchmark reading the input of kind, made once per size.
void readKind(benchmark::State &state, const char *kind, const char *suffix)
{
    const QString path = dir().filePath(QStringLiteral("%1%2.%3").arg(QLatin1String(kind)).arg(state.range(0)).arg(QLatin1String(suffix)));
    if (!QFile::exists(path))
        writeInput(QLatin1String(kind), int(state.range(0)), path);
    readEach(state, path);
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

void BM_XlsxRelatedSheets(benchmark::State &state) { readKind(state, "XlsxRelatedSheets", "xlsx"); }
BENCHMARK(BM_XlsxRelatedSheets)->RangeMultiplier(2)->Range(4000, 64000)->Unit(benchmark::kMillisecond)->Complexity();

void BM_XlsxSheetParts(benchmark::State &state) { readKind(state, "XlsxSheetParts", "xlsx"); }
BENCHMARK(BM_XlsxSheetParts)->RangeMultiplier(2)->Range(4000, 64000)->Unit(benchmark::kMillisecond)->Complexity();

void BM_XlsxDefinedNames(benchmark::State &state) { readKind(state, "XlsxDefinedNames", "xlsx"); }
BENCHMARK(BM_XlsxDefinedNames)->RangeMultiplier(2)->Range(8000, 128000)->Unit(benchmark::kMillisecond)->Complexity();

void BM_XlsxNamespaces(benchmark::State &state) { readKind(state, "XlsxNamespaces", "xlsx"); }
BENCHMARK(BM_XlsxNamespaces)->RangeMultiplier(2)->Range(4000, 32000)->Unit(benchmark::kMillisecond)->Complexity();

void BM_XlsxBlankCells(benchmark::State &state) { readKind(state, "XlsxBlankCells", "xlsx"); }
BENCHMARK(BM_XlsxBlankCells)->RangeMultiplier(2)->Range(64, 1024)->Unit(benchmark::kMillisecond)->Complexity();

void BM_XlsFormats(benchmark::State &state) { readKind(state, "XlsFormats", "xls"); }
BENCHMARK(BM_XlsFormats)->RangeMultiplier(2)->Range(4000, 64000)->Unit(benchmark::kMillisecond)->Complexity();

void BM_XlsMulBlank(benchmark::State &state) { readKind(state, "XlsMulBlank", "xls"); }
BENCHMARK(BM_XlsMulBlank)->RangeMultiplier(2)->Range(4096, 65536)->Unit(benchmark::kMillisecond)->Complexity();

void BM_XlsMulRk(benchmark::State &state) { readKind(state, "XlsMulRk", "xls"); }
BENCHMARK(BM_XlsMulRk)->RangeMultiplier(2)->Range(1024, 16384)->Unit(benchmark::kMillisecond)->Complexity();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 5 && QLatin1String(argv[1]) == QLatin1String("--write")) {
        if (!writeInput(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]), QString::fromLocal8Bit(argv[4]))) {
            std::fprintf(stderr, "unknown kind %s\n", argv[2]);
            return 2;
        }
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
