// Evaluating 100,000 formula cells of one sheet: 50,000 rows, each with B = SUM(A(r):A(r+1))
// (a sum over rows) and C = C(r+1) + B(r) (a reference to the next row, so column C is one
// chain 50,000 cells long). formula_eval.sh times LibreOffice's headless recalculation of the
// same workbook in the same run.
//   BM_CalculateSheet: every formula cell calculated and its result stored
//   BM_EvaluateChainHead: the head of the chain alone, from a fresh state
//
// bench_formula_eval --make-files DIR writes DIR/formulas.xls (the formulas) and
// DIR/values.xls (the same cells as numbers, for the cost of opening and converting) and exits.
#include "XLSFormulaEvaluator.h"
#include "XLSWorkbook.h"

#include <QDir>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr int Rows = 50000;

QByteArray code(std::initializer_list<int> bytes)
{
    QByteArray b;
    for (int v : bytes)
        b.append(char(v));
    return b;
}

std::unique_ptr<TXLSWorkbook> formulaBook(bool values)
{
    auto wb = std::make_unique<TXLSWorkbook>();
    TSheet *s = wb->GetSheet(0);
    double chain = 0;
    std::vector<double> sums(Rows);
    for (int r = 0; r < Rows; ++r)
        s->AddFloatCell(0, r, 15, r % 97);
    for (int r = Rows - 1; r >= 0; --r) {
        const int next = r + 1 < Rows ? r + 1 : r;
        sums[size_t(r)] = (r % 97) + (r + 1 < Rows ? (r + 1) % 97 : 0);
        chain += sums[size_t(r)];
        if (values) {
            s->AddFloatCell(1, r, 15, sums[size_t(r)]);
            s->AddFloatCell(2, r, 15, chain);
            continue;
        }
        // SUM(A(r+1):A(r+2)) with relative references: ptgArea, ptgFuncVar SUM.
        const QByteArray sum = code({0x25, r & 0xFF, r >> 8, next & 0xFF, next >> 8, 0, 0xC0, 0,
                                     0xC0, 0x22, 1, 4, 0});
        s->AddFormulaCell(1, r, 15, ctNumberFormula, sum, std::uint32_t(sum.size()), {});
        QByteArray c;
        if (r + 1 < Rows)   // C(r+2) + B(r+1)
            c = code({0x44, next & 0xFF, next >> 8, 2, 0xC0, 0x44, r & 0xFF, r >> 8, 1, 0xC0,
                      0x03});
        else
            c = code({0x44, r & 0xFF, r >> 8, 1, 0xC0});
        s->AddFormulaCell(2, r, 15, ctNumberFormula, c, std::uint32_t(c.size()), {});
    }
    return wb;
}

void BM_CalculateSheet(benchmark::State &state)
{
    auto wb = formulaBook(false);
    for (auto _ : state)
        benchmark::DoNotOptimize(CalculateSheet(*wb, 0));
    state.SetItemsProcessed(state.iterations() * 2 * Rows);
}
BENCHMARK(BM_CalculateSheet)->Unit(benchmark::kMillisecond);

void BM_EvaluateChainHead(benchmark::State &state)
{
    auto wb = formulaBook(false);
    for (auto _ : state) {
        TFormulaCalcState calc;
        benchmark::DoNotOptimize(CalculateFormulaCell(*wb, calc, 0, 2, 0));
    }
}
BENCHMARK(BM_EvaluateChainHead)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--make-files") == 0) {
        try {
            const QDir dir(QString::fromLocal8Bit(argv[2]));
            auto f = formulaBook(false);
            f->SetFilename(dir.filePath(QStringLiteral("formulas.xls")));
            f->Write();
            auto v = formulaBook(true);
            v->SetFilename(dir.filePath(QStringLiteral("values.xls")));
            v->Write();
            return 0;
        } catch (const std::exception &e) {
            std::fprintf(stderr, "bench_formula_eval: %s\n", e.what());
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
