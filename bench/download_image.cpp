// Building a whole download image without the disk: the image parameter block, the FLASH
// copied out of its editor with its CRC-32, the hidden first KiB, four channel copies with
// their keys and CRCs, then the transfer codec over the FLASH region as the verified write
// prepares it. 64 MiB of FLASH, 4 channels. Goal: under 150 ms; peak memory under 300 MB.
#include "AppState.h"
#include "DiskChannel.h"
#include "DownloadJob.h"
#include "EmulatedProgrammer.h"
#include "RawDisk.h"
#include "TransferCodec.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstring>
#include <random>

namespace {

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

double peakMegabytes()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

void BM_BuildDownloadImage64MiB(benchmark::State &bench)
{
    constexpr std::uint32_t kFlash = imagelayout::kFlashMax;  // 64 MiB
    AppState state;
    state.gChipFamily = QStringLiteral("STM32");
    state.gChip.FlashStart = 0x08000000;
    state.gChip.FlashEnd = 0x08000000 + kFlash - 1;
    state.gFlashSize = std::int32_t(kFlash);
    state.gChannelCount = 4;
    state.gCheckPositions = {3, 10, 7};
    BenchWindow window;
    window.flash.resize(kFlash);
    std::mt19937 gen(7);
    for (std::size_t i = 0; i < window.flash.size(); i += 4) {
        const std::uint32_t v = gen();
        std::memcpy(window.flash.data() + i, &v, 4);
    }
    JobSettings settings;
    settings.randomAreaTexts.fill(QStringLiteral("0"));
    for (auto &row : settings.keyEdits)
        row.fill(QStringLiteral("00"));
    settings.serialAddressText = QStringLiteral("0");
    settings.modelName = QStringLiteral("GD32F470ZK");
    TDiskChannel channel(state, std::make_shared<EmulatedBus>());
    TDownloadJob job(state, channel, window);
    platform::AlignedBuffer scratch(kFlash);  // what the verified write sends

    for (auto _ : bench) {
        QString error;
        if (!job.BuildImage(settings, &error)) {
            bench.SkipWithError(error.toStdString().c_str());
            break;
        }
        SwapBitPairs(state.gImageBuffer.data() + imagelayout::kFlashOffset, scratch.data(), kFlash,
                     state.gCheckPositions);
        benchmark::DoNotOptimize(scratch.data());
    }
    bench.SetBytesProcessed(std::int64_t(bench.iterations()) * kFlash);
    bench.counters["peak_MB"] = peakMegabytes();
}
BENCHMARK(BM_BuildDownloadImage64MiB)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
