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

void BM_ZipScanWithoutDirectory(benchmark::State &state)
{
    const QString path = dir().filePath(QStringLiteral("scan%1.zip").arg(state.range(0)));
    {
        ZipWriter z(path);
        const qint64 total = state.range(0) * 1024;
        int n = 0;
        for (qint64 at = 0; at < total; at += 30 + 10 + 400 + 16, ++n)
            z.add(QStringLiteral("e%1.txt").arg(n, 6, 10, QLatin1Char('0')), stored(QByteArray(400, 'a')), true);
        z.finish(false);
    }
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
    const int sheets = int(state.range(0));
    const QString path = dir().filePath(QStringLiteral("sheets%1.xlsx").arg(sheets));
    {
        QByteArray list;
        for (int i = 1; i <= sheets; ++i)
            list += QStringLiteral("<sheet name=\"Sheet %1\" sheetId=\"%1\"/>").arg(i).toUtf8();
        ZipWriter z(path);
        z.add(QStringLiteral("xl/workbook.xml"), workbookPart(list));
        z.finish();
    }
    for (auto _ : state) {
        TXLSWorkbook book;
        book.SetFilename(path);
        book.Read();
        benchmark::DoNotOptimize(book.Sheets().Count());
    }
    state.SetComplexityN(sheets);
}
BENCHMARK(BM_XlsxSheetCount)->RangeMultiplier(2)->Range(2000, 32000)->Unit(benchmark::kMillisecond)->Complexity();

void BM_XlsxEntryCount(benchmark::State &state)
{
    const int entries = int(state.range(0)), sheets = entries / 20;
    const QString path = dir().filePath(QStringLiteral("entries%1.xlsx").arg(entries));
    {
        QByteArray list, rels;
        for (int i = 1; i <= sheets; ++i) {
            list += QStringLiteral("<sheet name=\"S%1\" sheetId=\"%1\" r:id=\"rId%1\"/>").arg(i).toUtf8();
            rels += QStringLiteral("<Relationship Id=\"rId%1\" Type=\"http://schemas.openxmlformats.org/"
                                   "officeDocument/2006/relationships/worksheet\" Target=\"worksheets/sheet%1.xml\"/>")
                        .arg(i)
                        .toUtf8();
        }
        ZipWriter z(path);
        z.add(QStringLiteral("xl/workbook.xml"), workbookPart(list));
        z.add(QStringLiteral("xl/_rels/workbook.xml.rels"), relsPart(rels));
        for (int i = 1; i <= sheets; ++i)
            z.add(QStringLiteral("xl/worksheets/sheet%1.xml").arg(i), stored(sheetPart()));
        for (int i = 2 + sheets; i < entries; ++i)
            z.add(QStringLiteral("xl/media/image%1.bin").arg(i), stored(QByteArray()));
        z.finish();
    }
    for (auto _ : state) {
        TXLSWorkbook book;
        book.SetFilename(path);
        book.Read();
        benchmark::DoNotOptimize(book.Sheets().Count());
    }
    state.SetComplexityN(entries);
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
