// Importing a 16 MiB image as Intel HEX and as S3 records, next to srec_cat converting the
// same files to binary (a peer program on the same input, timed in the same run).
// Run bench/datafile_import.sh for an optimised build and the ratio.
#include "appstate/AppState.h"
#include "fileimport/DataFileWriters.h"
#include "fileimport/DataImport.h"

#include <QByteArray>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <random>

namespace {

constexpr std::uint32_t kStart = 0x08000000;
// 16 MiB is 0x01000000 bytes, so the image covers 0x08000000 to 0x08FFFFFF.
constexpr std::uint32_t kSize = 16u << 20;

struct Files {
    QTemporaryDir dir;
    QString hex, srec, bin;
    Files()
    {
        std::vector<std::uint8_t> image(kSize);
        // The fixed seed makes the same image in each run; both text files are written from it, so
        // the two formats carry identical data.
        std::mt19937 rng(42);
        for (auto &b : image)
            b = std::uint8_t(rng());
        hex = dir.filePath("image.hex");
        srec = dir.filePath("image.s37");
        bin = dir.filePath("out.bin");
        SaveIntelHexFile(hex, image.data(), kStart, kSize);
        SaveSRecordFile(srec, image.data(), kStart, kSize);
    }
};

// Built on the first call, which both benchmark bodies make before their timed loop, so generating
// and saving the files is not timed.
Files &files()
{
    static Files f;
    return f;
}

// One state serves both import benchmarks and all their iterations, so an import starts from what
// the previous one left. It is not deleted before the process ends.
AppState &state()
{
    static AppState *st = [] {
        auto *s = new AppState;
        s->gChip.FlashStart = kStart;
        // FlashEnd is the address of the last byte, not one past it, hence the minus 1.
        s->gChip.FlashEnd = kStart + kSize - 1;
        s->gFlashSize = std::int32_t(kSize);
        return s;
    }();
    return *st;
}

void importFile(benchmark::State &bs, bool hex)
{
    const QString path = hex ? files().hex : files().srec;
    for (auto _ : bs) {
        // An import counts as good only if it returns 255 and has filled the whole image; a
        // shorter result is reported as an error.
        const int r = hex ? Stm32ImportIntelHex(state(), path) : Stm32ImportSRecord(state(), path);
        if (r != 255 || state().gFlashUsed != kSize)
            bs.SkipWithError("import failed");
    }
    // The rate counts bytes of the binary image, not of the longer text file, so it compares
    // directly with that of srec_cat.
    bs.SetBytesProcessed(std::int64_t(bs.iterations()) * kSize);
}

void srecCat(benchmark::State &bs, bool hex)
{
    const QString path = hex ? files().hex : files().srec;
    for (auto _ : bs) {
        // The negative offset moves the image down to address 0; without it the binary output
        // would start with a 128 MiB gap. execute waits for the program to end and returns a
        // negative code if it cannot start, so a missing srec_cat also ends up in the error below.
        const int rc = QProcess::execute("srec_cat", {path, hex ? "-Intel" : "-Motorola", "-offset",
                                                      QStringLiteral("-0x%1").arg(kStart, 0, 16), "-o",
                                                      files().bin, "-binary"});
        if (rc != 0)
            bs.SkipWithError("srec_cat failed");
    }
    bs.SetBytesProcessed(std::int64_t(bs.iterations()) * kSize);
}

void BM_ImportIntelHex16MiB(benchmark::State &bs) { importFile(bs, true); }
void BM_ImportS3Records16MiB(benchmark::State &bs) { importFile(bs, false); }
void BM_SrecCatIntelHex16MiB(benchmark::State &bs) { srecCat(bs, true); }
void BM_SrecCatS3Records16MiB(benchmark::State &bs) { srecCat(bs, false); }

} // namespace

// Real time is needed for the comparison: srec_cat works in a child process, whose CPU time is not
// counted in this one. Its runs are fixed at 3 iterations, while the imports repeat for at least a
// second.
BENCHMARK(BM_ImportIntelHex16MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_SrecCatIntelHex16MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ImportS3Records16MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_SrecCatS3Records16MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
