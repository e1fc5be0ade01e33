// A 64 MiB verified write of the FLASH region (codec, write, read back, compare, through the
// worker thread and the user-interface wait loop) to a file-backed disk, next to dd writing and
// reading the same 64 MiB with O_DIRECT on the same file system, in one run.
// Goal: the verified write takes at most 1.5 times dd's write plus read.
//
// The disk file is a sparse file in $PQRSW_BENCH_DIR (default: the current directory), which
// must be on a file system that supports O_DIRECT (not tmpfs).
#include "AppState.h"
#include "DeviceEnumerator.h"
#include "DeviceInfo.h"
#include "DiskChannel.h"
#include "DiskLayout.h"
#include "EmulatedProgrammer.h"
#include "RawDisk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>

namespace {

constexpr std::uint32_t kSize = 64u << 20;
// dd's offset: the start of the same slot (1 MiB aligned, as dd's blocks count).
const std::uint64_t kDdOffset = disklayout::slotOffset(3);

QString diskPath()
{
    const QString dir = qEnvironmentVariable("PQRSW_BENCH_DIR", QDir::currentPath());
    return QDir(dir).filePath(QStringLiteral("bench_programmer_disk.img"));
}

// The file as the one candidate disk of a bus.
class FileBus : public platform::IDeviceEnumerator {
public:
    explicit FileBus(QString path) : m_path(std::move(path)) {}
    std::vector<platform::DiskCandidate> candidates() override
    {
        platform::DiskCandidate c;
        c.path = m_path;
        c.name = QStringLiteral("file");
        return {c};
    }
    std::shared_ptr<platform::IRawDisk> createDisk() override
    {
        auto d = std::make_shared<platform::LinuxRawDisk>();
        d->setAllowRegularFile(true);
        return d;
    }

private:
    QString m_path;
};

struct Disk {
    QString path = diskPath();
    bool ok = false;
    Disk()
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadWrite | QIODevice::Truncate))
            return;
        // Sparse: only the information sector and what the benchmark writes take room.
        if (!f.resize(qint64(platform::kProgrammerMinDiskBytes)))
            return;
        DeviceInfoBuilder info;
        f.seek(qint64(disklayout::kInfoSector));
        ok = f.write(info.build()) == 512;
    }
    ~Disk() { QFile::remove(path); }
};

Disk &disk()
{
    static Disk d;
    return d;
}

void BM_VerifiedWrite64MiB(benchmark::State &state)
{
    if (!disk().ok) {
        state.SkipWithError("cannot create the disk file");
        return;
    }
    AppState app;
    app.gDrivePath = disk().path;
    app.gProgrammerId = DeviceInfoBuilder().programmerId;
    app.gCheckPositions = {3, 11, 6};
    std::mt19937_64 gen(7);
    std::uint8_t *flash = app.gImageBuffer.data() + imagelayout::kFlashOffset;
    for (std::uint32_t i = 0; i < kSize; i += 8) {
        const std::uint64_t x = gen();
        std::memcpy(flash + i, &x, 8);
    }
    TDiskChannel channel(app, std::make_shared<FileBus>(disk().path));
    if (!channel.OpenLockDrive()) {
        state.SkipWithError("cannot open the disk file with O_DIRECT");
        return;
    }
    channel.setTargetImage(3);
    for (auto _ : state) {
        if (!channel.WriteImageData(imagelayout::kFlashOffset, kSize)) {
            state.SkipWithError("the verified write failed");
            break;
        }
    }
    channel.CloseDrive();
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kSize);
}
BENCHMARK(BM_VerifiedWrite64MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

bool runDd(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("dd"), args);
    return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

void BM_DdDirectWriteAndRead64MiB(benchmark::State &state)
{
    if (!disk().ok) {
        state.SkipWithError("cannot create the disk file");
        return;
    }
    const QString seek = QString::number(kDdOffset / (1u << 20));  // in 1 MiB blocks
    const QString random = QDir(QFileInfo(disk().path).absolutePath()).filePath(QStringLiteral("bench_programmer_disk.src"));
    {
        // dd copies from a file of random bytes (cached after the first pass, as the image
        // buffer is in memory for the verified write).
        QFile src(random);
        src.open(QIODevice::WriteOnly | QIODevice::Truncate);
        std::mt19937_64 gen(9);
        QByteArray chunk(1 << 20, '\0');
        for (int m = 0; m < 64; ++m) {
            for (int i = 0; i < chunk.size(); i += 8) {
                const std::uint64_t x = gen();
                std::memcpy(chunk.data() + i, &x, 8);
            }
            src.write(chunk);
        }
    }
    for (auto _ : state) {
        const bool ok = runDd({QStringLiteral("if=") + random, QStringLiteral("of=") + disk().path,
                               QStringLiteral("bs=1M"), QStringLiteral("count=64"),
                               QStringLiteral("seek=") + seek, QStringLiteral("oflag=direct"),
                               QStringLiteral("conv=notrunc"), QStringLiteral("status=none")})
                        && runDd({QStringLiteral("if=") + disk().path, QStringLiteral("of=/dev/null"),
                                  QStringLiteral("bs=1M"), QStringLiteral("count=64"),
                                  QStringLiteral("skip=") + seek, QStringLiteral("iflag=direct"),
                                  QStringLiteral("status=none")});
        if (!ok) {
            state.SkipWithError("dd failed");
            break;
        }
    }
    QFile::remove(random);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kSize);
}
BENCHMARK(BM_DdDirectWriteAndRead64MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

} // namespace

BENCHMARK_MAIN();
