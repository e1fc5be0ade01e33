// A 64 MiB stream read and written through the compound document layer, next to the same bytes
// read and written as a plain file (goal: the layer within 2x of the plain file). Files go to a
// temporary folder. Pairs to compare:
//   BM_PlainFileSave / BM_CfbSave     atomic save (temporary file, flush, rename), as the
//                                     application saves; the layer writes from the stream's buffer
//   BM_PlainFileRead / BM_CfbRead     whole file into memory / document read from the file
//   BM_PlainFileWrite / BM_CfbToBytesThenWrite
//                                     plain write of a buffer / the document first built as one
//                                     new block in memory (toBytes), then written
#include "AtomicSave.h"
#include "CompoundFile.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>

using namespace platform::cfb;

namespace {

constexpr qsizetype kSize = qsizetype(64) << 20;

const QByteArray &payload()
{
    static const QByteArray data = [] {
        QByteArray b(kSize, Qt::Uninitialized);
        std::mt19937_64 gen(1);
        for (qsizetype i = 0; i < kSize; i += 8) {
            const std::uint64_t x = gen();
            for (int k = 0; k < 8; ++k)
                b[i + k] = char(x >> (8 * k));
        }
        return b;
    }();
    return data;
}

QString tempPath(const char *name)
{
    static QTemporaryDir dir;
    if (!dir.isValid())
        std::abort();
    return dir.filePath(QString::fromLatin1(name));
}

void writePlain(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        std::abort();
}

QByteArray readPlain(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        std::abort();
    return f.readAll();
}

Document &document()
{
    static Document doc;
    static bool once = [] {
        doc.root().createStream(QStringLiteral("\x05SummaryInformation")).data() = QByteArray(300, 's');
        doc.root().createStream(QStringLiteral("Workbook")).data() = payload();
        return true;
    }();
    (void)once;
    return doc;
}

void setBytes(benchmark::State &state)
{
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kSize));
}

void BM_PlainFileWrite(benchmark::State &state)
{
    const QString path = tempPath("plain.bin");
    for (auto _ : state)
        writePlain(path, payload());
    setBytes(state);
}
BENCHMARK(BM_PlainFileWrite)->Unit(benchmark::kMillisecond);

void BM_CfbToBytesThenWrite(benchmark::State &state)
{
    const QString path = tempPath("doc.cfb");
    const Document &doc = document();
    for (auto _ : state)
        writePlain(path, doc.toBytes());
    setBytes(state);
}
BENCHMARK(BM_CfbToBytesThenWrite)->Unit(benchmark::kMillisecond);

void BM_PlainFileSave(benchmark::State &state)
{
    const QString path = tempPath("plain-saved.bin");
    for (auto _ : state)
        platform::atomicWriteFile(path, payload());
    setBytes(state);
}
BENCHMARK(BM_PlainFileSave)->Unit(benchmark::kMillisecond);

void BM_CfbSave(benchmark::State &state)
{
    const QString path = tempPath("doc-saved.cfb");
    const Document &doc = document();
    for (auto _ : state)
        doc.saveToFile(path);
    setBytes(state);
}
BENCHMARK(BM_CfbSave)->Unit(benchmark::kMillisecond);

void BM_PlainFileRead(benchmark::State &state)
{
    const QString path = tempPath("plain-read.bin");
    writePlain(path, payload());
    for (auto _ : state) {
        const QByteArray b = readPlain(path);
        if (b.size() != kSize)
            std::abort();
        benchmark::DoNotOptimize(b.constData());
    }
    setBytes(state);
}
BENCHMARK(BM_PlainFileRead)->Unit(benchmark::kMillisecond);

void BM_CfbRead(benchmark::State &state)
{
    const QString path = tempPath("doc-read.cfb");
    document().saveToFile(path);
    for (auto _ : state) {
        const auto doc = Document::fromFile(path);
        const Stream *s = doc->root().stream(QStringLiteral("Workbook"));
        if (!s || s->data().size() != kSize)
            std::abort();
        benchmark::DoNotOptimize(s->data().constData());
    }
    setBytes(state);
}
BENCHMARK(BM_CfbRead)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    document();  // the 64 MiB of test data are made before any timing
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
