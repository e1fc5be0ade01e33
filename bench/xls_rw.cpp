// Reading and writing the system's workbooks:
//   (a) a chip database: 300 sheets named like chip models, 120 text cells each
//   (b) a project holding 4 MiB of FLASH as 4096 text cells of 2048 hex characters
// Pairs to compare (goals: reading at least 10x faster than python3-xlrd opening the same file,
// see xls_xlrd.sh; writing (b) within 3x of copying the file's bytes):
//   BM_WriteChipDatabase / BM_ReadChipDatabase
//   BM_WriteFlashProject / BM_ReadFlashProject
//   BM_CopyFileBytes/0 (the chip database file) and /1 (the project file): the bytes read and
//                          saved again the same way a workbook is saved (atomically)
//
// bench_xls_rw --make-files DIR writes DIR/chipdb.kfl and DIR/flash.qzpro328 and exits;
// bench_xls_rw --make chipdb SHEETS FILE and --make flash ROWS FILE write one such file of
// another size (xls_read.sh times reading them); --make cells SHEETS FILE writes SHEETS sheets
// of 10000 rows x 10 cells, numbers and shared strings in turn (an .xlsx FILE as a package;
// FILE "-" only builds the workbook, so that the memory it holds can be told apart:
// xlsx_rw.sh times writing it).
#include "XLSSheetColumnsRows.h"
#include "XLSWorkbook.h"
#include "platform/AtomicSave.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>

namespace {

QString hexText(std::mt19937_64 &gen, int chars)
{
    static const char hex[] = "0123456789ABCDEF";
    QString s(chars, Qt::Uninitialized);
    QChar *d = s.data();
    for (int k = 0; k < chars; k += 16) {
        const std::uint64_t x = gen();
        for (int j = 0; j < 16 && k + j < chars; ++j)
            d[k + j] = QLatin1Char(hex[(x >> (4 * j)) & 15]);
    }
    return s;
}

// (a) 300 sheets: a name row and 119 parameter cells (4 columns x 30 rows, as chip records lay
// out their fields).
std::unique_ptr<TXLSWorkbook> chipDatabase(int sheets = 300)
{
    auto wb = std::make_unique<TXLSWorkbook>();
    std::mt19937_64 gen(300);
    for (int i = 0; i < sheets; ++i) {
        TSheet *s = i == 0 ? wb->GetSheet(0) : wb->Sheets().Add();
        s->SetName(QStringLiteral("STM32F%1x%2").arg(100 + i).arg(i % 8));
        int n = 0;
        for (int row = 0; row < 30 && n < 120; ++row)
            for (int col = 0; col < 4 && n < 120; ++col, ++n)
                s->SetAsString(col, row,
                               n == 0 ? s->Name()
                               : col == 0 ? QStringLiteral("参数%1").arg(row)
                                          : hexText(gen, 8));
    }
    return wb;
}

// (b) 4096 rows of 1 KiB of FLASH each, as hex text from row 301.
std::unique_ptr<TXLSWorkbook> flashProject(int rows = 4096)
{
    auto wb = std::make_unique<TXLSWorkbook>();
    std::mt19937_64 gen(4096);
    TSheet *s = wb->GetSheet(0);
    s->SetAsString(0, 0, QStringLiteral("STM32F407VG"));
    for (int i = 0; i < rows; ++i)
        s->SetAsString(1, 301 + i, hexText(gen, 2048));
    return wb;
}

// Sheets of 10000 rows x 10 cells: numbers in the even columns, texts of 50000 in the odd.
std::unique_ptr<TXLSWorkbook> cellsWorkbook(int sheets)
{
    auto wb = std::make_unique<TXLSWorkbook>();
    std::mt19937_64 gen(37);
    for (int i = 0; i < sheets; ++i) {
        TSheet *s = i == 0 ? wb->GetSheet(0) : wb->Sheets().Add();
        s->SetName(QStringLiteral("S%1").arg(i));
        for (int row = 0; row < 10000; ++row)
            for (int col = 0; col < 10; ++col) {
                if (col % 2)
                    s->SetAsString(col, row, QStringLiteral("text %1").arg(gen() % 50000));
                else
                    s->AddFloatCell(col, row, XLSDefaultFormatIndex,
                                    col % 4 ? double(gen() % 1000000000) / 1000.0 : double(gen() % (1 << 20)));
            }
    }
    return wb;
}

struct Files {
    QTemporaryDir dir;
    QString chipDb, flash, copyTarget;
    Files()
    {
        chipDb = dir.filePath(QStringLiteral("chipdb.kfl"));
        flash = dir.filePath(QStringLiteral("flash.qzpro328"));
        copyTarget = dir.filePath(QStringLiteral("copy.bin"));
        auto a = chipDatabase();
        a->SetFilename(chipDb);
        a->Write();
        auto b = flashProject();
        b->SetFilename(flash);
        b->Write();
    }
};

Files &files()
{
    static Files f;
    return f;
}

void writeBench(benchmark::State &state, std::unique_ptr<TXLSWorkbook> (*make)(), const char *name)
{
    auto wb = make();
    QTemporaryDir dir;
    wb->SetFilename(dir.filePath(QString::fromLatin1(name)));
    for (auto _ : state)
        wb->Write();
    state.SetBytesProcessed(state.iterations() * QFile(wb->Filename()).size());
}

void readBench(benchmark::State &state, const QString &path)
{
    TXLSWorkbook wb;
    wb.SetFilename(path);
    for (auto _ : state) {
        wb.Read();
        benchmark::DoNotOptimize(wb.Sheets().Count());
    }
    state.SetBytesProcessed(state.iterations() * QFile(path).size());
}

void BM_WriteChipDatabase(benchmark::State &state)
{
    writeBench(state, [] { return chipDatabase(); }, "chipdb.kfl");
}
BENCHMARK(BM_WriteChipDatabase)->Unit(benchmark::kMillisecond);

void BM_ReadChipDatabase(benchmark::State &state)
{
    readBench(state, files().chipDb);
}
BENCHMARK(BM_ReadChipDatabase)->Unit(benchmark::kMillisecond);

void BM_WriteFlashProject(benchmark::State &state)
{
    writeBench(state, [] { return flashProject(); }, "flash.qzpro328");
}
BENCHMARK(BM_WriteFlashProject)->Unit(benchmark::kMillisecond);

void BM_ReadFlashProject(benchmark::State &state)
{
    readBench(state, files().flash);
}
BENCHMARK(BM_ReadFlashProject)->Unit(benchmark::kMillisecond);

void BM_CopyFileBytes(benchmark::State &state)
{
    const QString source = state.range(0) == 0 ? files().chipDb : files().flash;
    for (auto _ : state) {
        QFile in(source);
        if (!in.open(QIODevice::ReadOnly)) {
            state.SkipWithError("cannot open the file");
            return;
        }
        const QByteArray bytes = in.readAll();
        platform::atomicWriteFile(files().copyTarget, bytes);
    }
    state.SetBytesProcessed(state.iterations() * QFile(source).size());
}
BENCHMARK(BM_CopyFileBytes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--make") == 0) {
        const bool chip = std::strcmp(argv[2], "chipdb") == 0;
        const bool cells = std::strcmp(argv[2], "cells") == 0;
        const int count = std::atoi(argv[3]);
        if ((!chip && !cells && std::strcmp(argv[2], "flash") != 0) || count < 1 ||
            count > (chip ? 4096 : cells ? 100 : 65000)) {
            std::fprintf(stderr, "usage: bench_xls_rw --make chipdb SHEETS|flash ROWS|cells SHEETS FILE\n");
            return 2;
        }
        try {
            auto wb = chip ? chipDatabase(count) : cells ? cellsWorkbook(count) : flashProject(count);
            const QString file = QString::fromLocal8Bit(argv[4]);
            if (file == u"-")
                return 0;
            if (file.endsWith(u".xlsx"))
                wb->SetVersion(xvExcel2007);
            wb->SetFilename(file);
            wb->Write();
            return 0;
        } catch (const std::exception &e) {
            std::fprintf(stderr, "bench_xls_rw: %s\n", e.what());
            return 1;
        }
    }
    if (argc == 3 && std::strcmp(argv[1], "--make-files") == 0) {
        try {
            const QDir dir(QString::fromLocal8Bit(argv[2]));
            auto a = chipDatabase();
            a->SetFilename(dir.filePath(QStringLiteral("chipdb.kfl")));
            a->Write();
            auto b = flashProject();
            b->SetFilename(dir.filePath(QStringLiteral("flash.qzpro328")));
            b->Write();
            return 0;
        } catch (const std::exception &e) {
            std::fprintf(stderr, "bench_xls_rw: %s\n", e.what());
            return 1;
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
