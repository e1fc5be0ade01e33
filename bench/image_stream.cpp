// The image stream of a remote download and the one-time file: 64 MiB of FLASH, 4 channels.
//   BM_ImageStream64MiB: compose, codec, CRCs. Goal: under 300 ms, at most 3 copies of the
//     image in memory (the counter "copies" counts the editor's as one).
//   BM_OnceFile64MiB: the stream, the tail and TEA prefix, the AES envelope to a discarding
//     device.
//   BM_Aes256Envelope64MiB/<path>: the AES-256 envelope alone on each implementation; compare
//     with OpenSSL through bench/aes_openssl.sh, which gives both the same bytes (the file named
//     by PQRSW_AES_INPUT, else random bytes).
#include "AppState.h"
#include "Aes.h"
#include "ImageStream.h"
#include "OnceFile.h"
#include "TransferCodec.h"

#include <QFile>
#include <QIODevice>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <random>

namespace {

constexpr std::uint32_t kFlash = imagelayout::kFlashMax;  // 64 MiB

class BenchWindow : public IDownloadWindow {
public:
    std::vector<std::uint8_t> flash;
    JobSettings jobSettings() override { return {}; }
    void setControlsEnabled(const std::vector<std::pair<QString, bool>> &) override {}
    void armDownloadTimer(int) override {}
    std::size_t readEditor(int region, std::uint8_t *destination, std::size_t count) override
    {
        if (region != 0)
            return 0;
        const std::size_t n = std::min(count, flash.size());
        std::memcpy(destination, flash.data(), n);
        return n;
    }
    void playCompletionSound() override {}
    void bringToFront() override {}
};

// Discards what is written, as a file would take it.
class NullDevice : public QIODevice {
public:
    NullDevice() { open(QIODevice::WriteOnly); }
    qint64 written = 0;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64 n) override
    {
        written += n;
        return n;
    }
};

double peakBytes()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) * 1024.0;  // kilobytes on Linux
}

std::vector<std::uint8_t> randomBytes(std::size_t n)
{
    std::vector<std::uint8_t> v(n);
    std::mt19937 gen(7);
    for (std::size_t i = 0; i < n; i += 4) {
        const std::uint32_t w = gen();
        std::memcpy(v.data() + i, &w, std::min<std::size_t>(4, n - i));
    }
    return v;
}

struct Setup {
    AppState state;
    BenchWindow window;
    TTargetDevice target;
    JobSettings settings;
    Setup()
    {
        state.gChipFamily = QStringLiteral("STM32");
        state.gChip.FlashStart = 0x08000000;
        state.gChip.FlashEnd = 0x08000000 + kFlash - 1;
        state.gChip.BlankByte = 0xFF;
        state.gFlashSize = std::int32_t(kFlash);
        state.gCheckPositions = {3, 10, 7};
        state.gSerialByteCount = 4;
        target.ChannelCount = 4;
        window.flash = randomBytes(kFlash);
        for (std::size_t c = 0; c < 4; ++c)
            settings.channels[c] = {true, true};
        settings.countText = QStringLiteral("100");
        settings.serialAddressText = QStringLiteral("0");
        settings.serialStartText = QStringLiteral("0");
        settings.randomAreaTexts.fill(QStringLiteral("0"));
        for (auto &row : settings.keyEdits)
            row.fill(QStringLiteral("00"));
    }
};

void BM_ImageStream64MiB(benchmark::State &bench)
{
    const double before = peakBytes();
    Setup s;
    TImageStream stream;
    for (auto _ : bench) {
        QString error;
        if (!BuildImageStream(s.state, s.settings, s.window, s.target, &stream, &error))
            bench.SkipWithError(error.toUtf8().constData());
        benchmark::DoNotOptimize(stream.Crc);
    }
    bench.SetBytesProcessed(std::int64_t(bench.iterations()) * kFlash);
    bench.counters["copies"] = (peakBytes() - before) / double(kFlash);
}
BENCHMARK(BM_ImageStream64MiB)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_OnceFile64MiB(benchmark::State &bench)
{
    Setup s;
    TAuthorizationCode code;
    code.Device = s.target;
    for (auto _ : bench) {
        TImageStream stream;
        QString error;
        if (!BuildImageStream(s.state, s.settings, s.window, code.Device, &stream, &error, kOnceTailSize + 8))
            bench.SkipWithError(error.toUtf8().constData());
        SealOnceStream(stream, code, {3, 10, 7});
        NullDevice out;
        WriteOnceFile(stream.Bytes, &out);
        benchmark::DoNotOptimize(out.written);
    }
    bench.SetBytesProcessed(std::int64_t(bench.iterations()) * kFlash);
}
BENCHMARK(BM_OnceFile64MiB)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Aes256Envelope64MiB(benchmark::State &bench, TAesPath path)
{
    if (!AesPathAvailable(path)) {
        bench.SkipWithError("no AES instructions on this processor");
        return;
    }
    std::vector<std::uint8_t> data;
    if (const char *input = std::getenv("PQRSW_AES_INPUT")) {
        QFile f(QString::fromLocal8Bit(input));
        if (!f.open(QIODevice::ReadOnly)) {
            bench.SkipWithError("PQRSW_AES_INPUT cannot be read");
            return;
        }
        const QByteArray b = f.readAll();
        data.assign(b.begin(), b.end());
    } else {
        data = randomBytes(64u << 20);
    }
    for (auto _ : bench) {
        NullDevice out;
        EncryptStream(data, QByteArray(kOnceFileAesKey, 32), &out, kAesKey256, path);
        benchmark::DoNotOptimize(out.written);
    }
    bench.SetBytesProcessed(std::int64_t(bench.iterations()) * std::int64_t(data.size()));
}
BENCHMARK_CAPTURE(BM_Aes256Envelope64MiB, portable, TAesPath::Portable)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Aes256Envelope64MiB, aesni, TAesPath::AesNi)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
