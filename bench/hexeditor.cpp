// The hex editor with the FLASH region's largest buffer (64 MiB). Pairs and goals:
//   BM_LoadFromStream/N next to BM_Memcpy/N   loading N bytes through LoadFromStream against a
//                                             plain copy of the same bytes (goal: at most 3x)
//   BM_PaintViewport/P                        one full viewport painted with the view at the
//                                             start (0), middle (1) and end (2) of 64 MiB (goal:
//                                             the same time at every position, under 5 ms)
//   BM_OneByteEdits/L                         100,000 one-byte edits with the undo history held
//                                             at its limit L (goal: the time per edit does not
//                                             grow with L)
#include "HexEditorEx.h"
#include "MPHUndoStorage.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

namespace {

QByteArray payload(qsizetype size)
{
    QByteArray b(size, Qt::Uninitialized);
    std::mt19937_64 gen(size);
    for (qsizetype i = 0; i + 8 <= size; i += 8) {
        const uint64_t x = gen();
        std::memcpy(b.data() + i, &x, 8);
    }
    return b;
}

void BM_LoadFromStream(benchmark::State &state)
{
    QByteArray data = payload(qsizetype(state.range(0)));
    QBuffer stream(&data);
    stream.open(QIODevice::ReadOnly);
    THexEditorEx editor;
    for (auto _ : state) {
        editor.LoadFromStream(stream);
        benchmark::DoNotOptimize(editor.Data().constData());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_LoadFromStream)->Arg(2 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

void BM_Memcpy(benchmark::State &state)
{
    const QByteArray data = payload(qsizetype(state.range(0)));
    for (auto _ : state) {
        // a fresh block each time, as a load makes one
        QByteArray copy(data.size(), Qt::Uninitialized);
        std::memcpy(copy.data(), data.constData(), size_t(data.size()));
        benchmark::DoNotOptimize(copy.constData());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Memcpy)->Arg(2 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

void BM_PaintViewport(benchmark::State &state)
{
    static THexEditorEx *editor = [] {
        auto *e = new THexEditorEx;
        e->SetShowRuler(true);
        e->SetDrawGridLines(true);
        e->SetOffsetFormat(QStringLiteral("-!10:0x|"));
        e->OnGetOffsetText = [](IHexBuffer *sender, uint64_t number, QString &text) {
            text = sender->GetOffsetString(number + 0x08000000);
        };
        QByteArray data = payload(qsizetype(64) << 20);
        QBuffer stream(&data);
        stream.open(QIODevice::ReadOnly);
        e->LoadFromStream(stream);
        e->resize(1000, 700);
        e->show();
        QApplication::processEvents();
        return e;
    }();
    const int rows = editor->RowCount();
    const int vis = editor->VisibleRowCount();
    const int top = state.range(0) == 0 ? 2 : state.range(0) == 1 ? rows / 2 : rows - vis;
    editor->SetTopRow(top);
    int col, row;
    editor->GetCursorAtPos(int64_t(top - 2) * editor->BytesPerRow() + 5, false, col, row);
    editor->MoveCaretToCell(col, row);
    editor->SetSelection(int64_t(top - 2) * 16, int64_t(top - 2) * 16, int64_t(top - 2) * 16 + 40);
    QImage image(editor->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        editor->viewport()->render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["rows"] = vis;
}
BENCHMARK(BM_PaintViewport)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_OneByteEdits(benchmark::State &state)
{
    THexEditorEx editor;
    QByteArray data = payload(1 << 20);
    QBuffer stream(&data);
    stream.open(QIODevice::ReadOnly);
    editor.LoadFromStream(stream);
    editor.SetMaxUndo(int(state.range(0)));
    // fill the history up to its limit first, then keep editing until the oldest records have
    // been dropped and compacted away at least once: the timed edits see the steady state, not
    // the first touch of fresh memory
    int64_t i = 0;
    while (editor.UndoStorage().Size() <= state.range(0)) {
        editor.ChangeByte(i % data.size(), uint8_t(editor.GetDataByte(i % data.size()) + 1));
        ++i;
    }
    for (int64_t k = 0, n = i * 2; k < n; ++k, ++i)
        editor.ChangeByte(i % data.size(), uint8_t(editor.GetDataByte(i % data.size()) + 1));
    for (auto _ : state) {
        const int64_t p = i % data.size();
        editor.ChangeByte(p, uint8_t(editor.GetDataByte(p) + 1));
        ++i;
    }
    state.counters["history"] = double(editor.UndoStorage().Size());
}
BENCHMARK(BM_OneByteEdits)->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20)->Iterations(100000)
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
