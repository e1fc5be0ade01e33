// Deleting all 200 images on the emulated programmer (a backing file), next to writing the
// same 200 x 20480 bytes at the same offsets with O_DIRECT in one run.
//
// BM_DeleteAllImagesZeroFill: the deletion's 200 verified zero-fills of 20480 bytes (handed to
// the disk channel's worker, written, read back, compared, and the user-interface wait loop).
// BM_DeleteAllImagesJobNoPauses: the whole job as the window runs it (open, commands, device
// information, the 200 zero-fills, the delete command, lock, Exit, close), on a time service
// that leaves out the protocol's fixed pauses: those are the programmer's time to answer (about
// 0.4 s around the opening commands, 0.1 s before each command's first reply poll, 0.4 s before
// lock and Exit, and 1 s before the delete command's first reply poll), not work of the host.
// Goal: both within 1.5 times the plain O_DIRECT writes.
//
// BM_DeleteAllImagesJob times the whole job on real time with those pauses, for reference.
//
// The disk file is a sparse file in $PQRSW_BENCH_DIR (default: the current directory), which
// must be on a file system that supports O_DIRECT (not tmpfs).
#include "AppState.h"
#include "DeleteJob.h"
#include "DiskChannel.h"
#include "DiskLayout.h"
#include "DownloadPrepare.h"
#include "EmulatedProgrammer.h"
#include "RawDisk.h"
#include "ReadBackJob.h"
#include "Dialogs.h"
#include "Waiter.h"

#include <QDir>
#include <QFile>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

QString diskPath()
{
    const QString dir = qEnvironmentVariable("PQRSW_BENCH_DIR", QDir::currentPath());
    return QDir(dir).filePath(QStringLiteral("bench_delete_images.img"));
}

struct Device {
    QString path = diskPath();
    std::shared_ptr<EmulatedProgrammer> dev;
    std::shared_ptr<EmulatedBus> bus = std::make_shared<EmulatedBus>();
    QString error;
    Device()
    {
        QFile::remove(path);
        dev = std::make_shared<EmulatedProgrammer>(path, &error);
        bus->plug(QStringLiteral("/dev/emu0"), dev);
    }
    ~Device() { QFile::remove(path); }
};

class NoWindow : public IDownloadWindow {
public:
    JobSettings jobSettings() override { return {}; }
    void setControlsEnabled(const std::vector<std::pair<QString, bool>> &) override {}
    void armDownloadTimer(int) override {}
    std::size_t readEditor(int, std::uint8_t *, std::size_t) override { return 0; }
    void playCompletionSound() override {}
    void bringToFront() override {}
};

struct Rig {
    Device device;
    AppState app;
    std::unique_ptr<TDiskChannel> channel;
    Rig()
    {
        app.gDrivePath = QStringLiteral("/dev/emu0");
        app.gProgrammerId = device.dev->info.programmerId;
        app.gProgrammerPresent = true;
        app.gDriveNumber = 1;
        app.gUiVersion = 13;
        app.gVedarVersion = 21;
        channel = std::make_unique<TDiskChannel>(app, device.bus);
    }
};

void BM_DeleteAllImagesZeroFill(benchmark::State &state)
{
    Rig r;
    if (!r.device.error.isEmpty()) {
        state.SkipWithError(r.device.error.toStdString().c_str());
        return;
    }
    QString step;
    if (!r.channel->BeginJobSequence(&step)) {
        state.SkipWithError("the job sequence did not start");
        return;
    }
    for (auto _ : state) {
        for (int i = 0; i < disklayout::kSlotCount; ++i)
            if (!r.channel->ZeroImageSlot(i, kDeletedImageBytes)) {
                state.SkipWithError("a zero-fill failed");
                break;
            }
    }
    r.channel->EndJobSequence(&step);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * disklayout::kSlotCount * kDeletedImageBytes);
}
BENCHMARK(BM_DeleteAllImagesZeroFill)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_DirectWrite200x20480(benchmark::State &state)
{
    Device device;  // the same kind of sparse file, without the emulator in between
    device.dev.reset();
    const int fd = ::open(QFile::encodeName(device.path).constData(), O_RDWR | O_DIRECT | O_CLOEXEC);
    if (fd < 0) {
        state.SkipWithError("cannot open the disk file with O_DIRECT");
        return;
    }
    platform::AlignedBuffer zeros(kDeletedImageBytes);
    for (auto _ : state) {
        for (int i = 0; i < disklayout::kSlotCount; ++i)
            if (::pwrite(fd, zeros.data(), kDeletedImageBytes, off_t(disklayout::slotOffset(i))) != kDeletedImageBytes) {
                state.SkipWithError("an O_DIRECT write failed");
                break;
            }
    }
    ::close(fd);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * disklayout::kSlotCount * kDeletedImageBytes);
}
BENCHMARK(BM_DirectWrite200x20480)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// Real time, except that the fixed pauses of the device conversation take no time: the
// emulated programmer answers at once. Waits for a worker still end when the worker does.
class NoProtocolPauses : public platform::RealWaiter {
public:
    void sleep(int) override {}
};

void runDeleteAllJob(benchmark::State &state)
{
    Rig r;
    if (!r.device.error.isEmpty()) {
        state.SkipWithError(r.device.error.toStdString().c_str());
        return;
    }
    NoWindow window;
    for (auto _ : state) {
        TDeleteJob job(r.app, window);
        // The confirmation's question is answered by the dialog layer; the job is armed directly.
        state.PauseTiming();
        struct Yes : platform::ScriptedDialogs {} dialogs;
        dialogs.answerMessage(platform::MsgResult::Yes);
        platform::ScopedDialogs scoped(dialogs);
        const bool armed = job.Confirm(200, AllImagesEntry(), true, {});
        state.ResumeTiming();
        if (!armed || !job.Run(r.channel.get())) {
            state.SkipWithError("the deletion failed");
            break;
        }
    }
}

void BM_DeleteAllImagesJobNoPauses(benchmark::State &state)
{
    NoProtocolPauses time;
    platform::ScopedWaiter scoped(time);
    runDeleteAllJob(state);
}
BENCHMARK(BM_DeleteAllImagesJobNoPauses)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_DeleteAllImagesJob(benchmark::State &state)
{
    runDeleteAllJob(state);
}
BENCHMARK(BM_DeleteAllImagesJob)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace

BENCHMARK_MAIN();
