// Reading and copying a workbook of 300,000 cells (about 6 MB: ten sheets of 1,000 rows by 30
// columns of unique 16-character texts, doubles, integers and a formula per row), the work of
// opening and saving a large chip database or project:
//   BM_ReadLargeWorkbook  the file read
//   BM_CopyLargeWorkbook  the file read and written again as Excel 97 (what xlscopy does)
// xls_copy_xlrd.sh times python3-xlrd opening the same file in the same run.
//
// bench_xls_copy --make FILE writes the workbook and exits; --file FILE (before the benchmark
// options) reads that file instead of making one.
#include "XLSWorkbook.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

QString g_file;

void makeWorkbook(const QString &path)
{
    TXLSWorkbook wb;
    std::mt19937_64 gen(22);
    static const char hex[] = "0123456789ABCDEF";
    for (int sheet = 0; sheet < 10; ++sheet) {
        TSheet *s = sheet == 0 ? wb.GetSheet(0) : wb.Sheets().Add();
        s->SetName(QStringLiteral("GD32F%1").arg(303 + sheet));
        for (int row = 0; row < 1000; ++row) {
            for (int col = 0; col < 10; ++col) {
                QString t(16, Qt::Uninitialized);
                const std::uint64_t x = gen();
                for (int j = 0; j < 16; ++j)
                    t[j] = QLatin1Char(hex[(x >> (4 * j)) & 15]);
                s->SetAsString(col, row, t);
            }
            for (int col = 10; col < 20; ++col)
                s->AddFloatCell(col, row, 15, double(gen() % 1000000007) / 7.0);
            for (int col = 20; col < 29; ++col)
                s->SetAsInteger(col, row, std::int32_t(gen() % 100000));
            TFormulaCellResult r;
            r.Number = 1.0;
            s->AddFormulaCell(29, row, 15, ctNumberFormula, QByteArray("\x1E\x01\x00", 3), 3, r);
        }
    }
    wb.SetFilename(path);
    wb.Write();
}

void BM_ReadLargeWorkbook(benchmark::State &state)
{
    TXLSWorkbook wb;
    wb.SetFilename(g_file);
    for (auto _ : state) {
        wb.Read();
        benchmark::DoNotOptimize(wb.Sheets().Count());
    }
    state.SetBytesProcessed(state.iterations() * QFile(g_file).size());
}
BENCHMARK(BM_ReadLargeWorkbook)->Unit(benchmark::kMillisecond);

void BM_CopyLargeWorkbook(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("copy.xls"));
    for (auto _ : state) {
        TXLSWorkbook wb;
        wb.SetFilename(g_file);
        wb.Read();
        wb.SetVersion(xvExcel97);
        wb.SetFilename(target);
        wb.Write();
    }
    state.SetBytesProcessed(state.iterations() * QFile(g_file).size());
}
BENCHMARK(BM_CopyLargeWorkbook)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    try {
        if (argc == 3 && std::strcmp(argv[1], "--make") == 0) {
            makeWorkbook(QString::fromLocal8Bit(argv[2]));
            return 0;
        }
        std::vector<char *> args(argv, argv + argc);
        QTemporaryDir dir;
        if (args.size() >= 3 && std::strcmp(args[1], "--file") == 0) {
            g_file = QString::fromLocal8Bit(args[2]);
            args.erase(args.begin() + 1, args.begin() + 3);
        } else {
            g_file = dir.filePath(QStringLiteral("large.xls"));
            makeWorkbook(g_file);
        }
        int n = int(args.size());
        benchmark::Initialize(&n, args.data());
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_xls_copy: %s\n", e.what());
        return 1;
    }
}
