// The Linux block-device layer: sysfs discovery, O_DIRECT transfers, exclusive opens, and the
// whole layer over a loop device when the machine allows it.
#include "AppState.h"
#include "DeviceEnumerator.h"
#include "DeviceInfo.h"
#include "DiskChannel.h"
#include "DiskLayout.h"
#include "EmulatedProgrammer.h"
#include "ProgrammerDetection.h"
#include "ProgrammerUi.h"
#include "RawDisk.h"
#include "TestSupport.h"
#include "TransferCodec.h"
#include "Waiter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

using platform::AlignedBuffer;
using platform::LinuxDeviceEnumerator;
using platform::LinuxRawDisk;

namespace {

void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
}

// One disk of a fake /sys/block.
void fakeDisk(const QString &root, const QString &name, int removable, std::uint64_t bytes,
              int logical, const char *dev, const char *diskseq = nullptr)
{
    const QString d = root + QLatin1Char('/') + name;
    writeFile(d + QStringLiteral("/removable"), QByteArray::number(removable) + "\n");
    writeFile(d + QStringLiteral("/size"), QByteArray::number(qulonglong(bytes / 512)) + "\n");
    writeFile(d + QStringLiteral("/queue/logical_block_size"), QByteArray::number(logical) + "\n");
    writeFile(d + QStringLiteral("/dev"), QByteArray(dev) + "\n");
    if (diskseq)
        writeFile(d + QStringLiteral("/diskseq"), QByteArray(diskseq) + "\n");
}

// A scratch file on the build tree's file system (which supports O_DIRECT; tmpfs does not).
QString scratchPath(const char *name)
{
    const QString dir = QStringLiteral(PQRSW_BINARY_DIR) + QStringLiteral("/test-scratch");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + QLatin1String(name);
}

} // namespace

TEST(LinuxDeviceEnumerator, KeepsRemovableLargeDisksWithSmallSectors)
{
    QTemporaryDir tmp;
    const QString root = tmp.path();
    const std::uint64_t big = 16ull << 30;
    fakeDisk(root, QStringLiteral("sda"), 0, big, 512, "8:0");           // fixed disk
    fakeDisk(root, QStringLiteral("sdb"), 1, big, 512, "8:16", "42");    // the candidate
    fakeDisk(root, QStringLiteral("sdc"), 1, 8ull << 30, 512, "8:32");   // too small
    fakeDisk(root, QStringLiteral("sdd"), 1, big, 4096, "8:48");         // 4 KiB sectors
    fakeDisk(root, QStringLiteral("loop3"), 0, big, 512, "7:3");         // loop, not removable
    LinuxDeviceEnumerator e(root, QStringLiteral("/dev"));
    auto c = e.candidates();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].path, QStringLiteral("/dev/sdb"));
    EXPECT_EQ(c[0].device, makedev(8, 16));
    EXPECT_EQ(c[0].sequence, 42u);
    EXPECT_EQ(c[0].sizeBytes, big);

    e.setExtraDisks({QStringLiteral("loop3")});
    c = e.candidates();
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].name, QStringLiteral("loop3"));
    // A replug changes the disk sequence, so the candidate set changes.
    const QString before = c[1].key();
    writeFile(root + QStringLiteral("/sdb/diskseq"), "43\n");
    EXPECT_NE(e.candidates()[1].key(), before);
}

TEST(LinuxRawDisk, DirectTransfersOnAFile)
{
    const QString path = scratchPath("rawdisk.img");
    QFile::remove(path);
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(8 << 20));
    }
    LinuxRawDisk disk;
    EXPECT_EQ(disk.openExclusive(path), ENOTBLK);  // regular files only when allowed
    disk.setAllowRegularFile(true);
    const int err = disk.openExclusive(path);
    if (err == EINVAL)
        GTEST_SKIP() << "the build tree's file system refuses O_DIRECT";
    ASSERT_EQ(err, 0);

    // A second exclusive holder is refused as busy (the advisory lock).
    LinuxRawDisk other;
    other.setAllowRegularFile(true);
    EXPECT_EQ(other.openExclusive(path), EBUSY);

    AlignedBuffer out(3 << 20);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = std::uint8_t(i * 7 + (i >> 12));
    EXPECT_EQ(disk.pwrite(out.data(), out.size(), 4096 * 3), std::int64_t(out.size()));
    AlignedBuffer in(out.size());
    EXPECT_EQ(disk.pread(in.data(), in.size(), 4096 * 3), std::int64_t(in.size()));
    EXPECT_EQ(std::memcmp(in.data(), out.data(), out.size()), 0);

    // Unaligned caller buffers go through a bounce buffer; unaligned offsets are refused.
    std::vector<std::uint8_t> odd(1024 + 1);
    EXPECT_EQ(disk.pread(odd.data() + 1, 1024, 4096 * 3), 1024);
    EXPECT_EQ(std::memcmp(odd.data() + 1, out.data(), 1024), 0);
    EXPECT_EQ(disk.pread(in.data(), 512, 100), -EINVAL);
    EXPECT_EQ(disk.pread(in.data(), 100, 0), -EINVAL);
    // Past the end: short.
    EXPECT_EQ(disk.pread(in.data(), 8192, (8 << 20) - 4096), 4096);
    disk.close();
    EXPECT_EQ(disk.pread(in.data(), 512, 0), -EBADF);
    EXPECT_EQ(other.openExclusive(path), 0);  // the lock went with the close
    QFile::remove(path);
}

TEST(AlignedBuffer, AlignmentAndZeroedPadding)
{
    for (std::size_t size : {std::size_t(1), std::size_t(4096), std::size_t(5000),
                             std::size_t(2) << 20, (std::size_t(64) << 20) + 512}) {
        AlignedBuffer b(size);
        ASSERT_EQ(b.size(), size);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b.data()) % 4096, 0u) << size;
        EXPECT_EQ(b[0], 0);
        EXPECT_EQ(b[size - 1], 0);
        // A buffer for overwriting keeps its tail up to the next 4096 bytes zeroed, so a
        // whole-sector transfer of the rounded length sends zeros after the data.
        AlignedBuffer o;
        o.resizeForOverwrite(size);
        const std::size_t rounded = (size + 4095) / 4096 * 4096;
        for (std::size_t i = size; i < rounded; ++i)
            ASSERT_EQ(o.data()[i], 0) << size << " at " << i;
    }
    AlignedBuffer moved(std::move(*std::make_unique<AlignedBuffer>(512)));
    EXPECT_EQ(moved.size(), 512u);
}

TEST(LinuxRawDisk, PermissionErrorExplainsAccess)
{
    const QString text = platform::rawDiskOpenErrorText(EACCES, QStringLiteral("/dev/sdb"));
    EXPECT_TRUE(text.contains(QStringLiteral("\"disk\"")));
    EXPECT_TRUE(text.contains(QStringLiteral("udev")));
    EXPECT_TRUE(text.contains(QStringLiteral("/dev/sdb")));
}

namespace {

// A loop device over a sparse file that holds a programmer's information sector. `skip` says
// why the machine cannot give one (not root, no loop devices, losetup refused).
struct LoopDisk {
    QString backing, dev, name, skip;
    explicit LoopDisk(const char *file)
    {
        if (::geteuid() != 0) {
            skip = QStringLiteral("loop devices need root; run as root to exercise the block-device layer");
            return;
        }
        if (!QFile::exists(QStringLiteral("/dev/loop-control"))) {
            skip = QStringLiteral("this machine has no loop devices (/dev/loop-control missing)");
            return;
        }
        backing = scratchPath(file);
        QFile::remove(backing);
        {
            QFile f(backing);
            if (!f.open(QIODevice::WriteOnly)
                || !f.resize(qint64(platform::kProgrammerMinDiskBytes + (1 << 20)))) {  // sparse
                skip = QStringLiteral("cannot create the backing file ") + backing;
                return;
            }
            DeviceInfoBuilder b;
            f.seek(qint64(disklayout::kInfoSector));
            f.write(b.build());
        }
        auto r = testsupport::runProcess(QStringLiteral("losetup"),
                                         {QStringLiteral("-f"), QStringLiteral("--show"), backing});
        if (r.exitCode != 0) {
            skip = QStringLiteral("losetup failed: ") + QString::fromLocal8Bit(r.err);
            return;
        }
        dev = QString::fromLocal8Bit(r.out).trimmed();
        name = dev.section(QLatin1Char('/'), -1);
    }
    ~LoopDisk()
    {
        if (!dev.isEmpty())
            testsupport::runProcess(QStringLiteral("losetup"), {QStringLiteral("-d"), dev});
        if (!backing.isEmpty())
            QFile::remove(backing);
    }
};

// The programmer's side of the command sector, on the loop device's backing file: every command
// block written there is answered with 55 AA, as the device's firmware does behind its disk.
// The host sees the reply only through uncached reads of the loop device.
class CommandResponder {
public:
    explicit CommandResponder(const QString &backing)
    {
        // Uncached where the file system allows it, so that it also meets a loop device that
        // reads its backing file directly.
        const QByteArray path = QFile::encodeName(backing);
        m_fd = ::open(path.constData(), O_RDWR | O_DIRECT | O_CLOEXEC);
        if (m_fd < 0)
            m_fd = ::open(path.constData(), O_RDWR | O_CLOEXEC);
        if (m_fd >= 0)
            m_thread = std::thread([this] { run(); });
    }
    ~CommandResponder()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool ok() const { return m_fd >= 0; }
    std::vector<int> codes()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_codes;
    }
    // Waits until the responder has looked at the command sector once more from start to end
    // (and answered what it found there), so a command written before the call has its reply.
    // The limit only ends a test whose responder hangs.
    void awaitLook()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const long target = m_looks + 2;  // a look under way may have read before the call
        m_looked.wait_for(lock, std::chrono::minutes(2), [&] { return m_looks >= target || m_ended; });
    }

private:
    void run()
    {
        AlignedBuffer sector(4096);  // aligned for O_DIRECT; one sector of it is used
        const auto offset = off_t(disklayout::kCommandSector);
        while (!m_stop) {
            if (::pread(m_fd, sector.data(), 512, offset) == 512 && sector[0] >= 1 && sector[0] <= 10) {
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_codes.push_back(sector[0]);
                }
                sector[0] = 0x55;
                sector[1] = 0xAA;
                if (::pwrite(m_fd, sector.data(), 512, offset) != 512)
                    break;
            }
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                ++m_looks;
            }
            m_looked.notify_all();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_ended = true;
        }
        m_looked.notify_all();
    }

    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::condition_variable m_looked;
    long m_looks = 0;
    bool m_ended = false;
    std::vector<int> m_codes;
    std::thread m_thread;
};

} // namespace

// The whole block-device layer over a loop device: discovery through sysfs, read-only probe,
// exclusive open, 64-bit positioned transfers past 4 GiB.
TEST(LinuxRawDisk, LoopDevice)
{
    LoopDisk loop("loop-backing.img");
    if (!loop.skip.isEmpty())
        GTEST_SKIP() << loop.skip.toStdString();
    const QString &dev = loop.dev;
    const QString &name = loop.name;
    const QString &backing = loop.backing;

    LinuxDeviceEnumerator e;
    bool seen = false;
    for (const auto &c : e.candidates())
        seen |= c.name == name;
    EXPECT_FALSE(seen) << "a loop device is neither removable nor on USB";
    e.setExtraDisks({name});
    platform::DiskCandidate cand;
    for (const auto &c : e.candidates())
        if (c.name == name)
            cand = c;
    ASSERT_EQ(cand.path, dev);

    auto probe = e.createDisk();
    ASSERT_EQ(probe->openReadOnly(cand.path), 0);
    EXPECT_EQ(probe->deviceNumber(), cand.device);
    AlignedBuffer sector(512);
    ASSERT_EQ(probe->pread(sector.data(), 512, disklayout::kInfoSector), 512);
    DeviceInfoRecord info;
    EXPECT_TRUE(ParseDeviceInfo(sector.data(), 512, &info));
    EXPECT_LT(probe->pwrite(sector.data(), 512, 0), 0);  // read-only probe
    probe->close();

    auto job = e.createDisk();
    ASSERT_EQ(job->openExclusive(cand.path), 0);
    auto second = e.createDisk();
    EXPECT_EQ(second->openExclusive(cand.path), EBUSY);
    AlignedBuffer block(1 << 20);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = std::uint8_t(i ^ 0x5A);
    const std::uint64_t far = disklayout::slotOffset(199);  // past 12 GiB
    ASSERT_EQ(job->pwrite(block.data(), block.size(), far), std::int64_t(block.size()));
    AlignedBuffer back(block.size());
    ASSERT_EQ(job->pread(back.data(), back.size(), far), std::int64_t(back.size()));
    EXPECT_EQ(std::memcmp(back.data(), block.data(), block.size()), 0);
    job->close();

    QFile f(backing);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    ASSERT_TRUE(f.seek(qint64(far)));
    EXPECT_EQ(f.read(16), QByteArray(reinterpret_cast<const char *>(block.data()), 16));
}

// A programmer job over a loop device whose backing file answers the commands: detection
// finds it through sysfs and a read-only probe, the job opens it exclusively (checking its
// information sector again), polls the command replies through uncached reads, writes and
// verifies a region of the last image slot on the worker, and closes it; nobody else can open
// the disk exclusively meanwhile.
TEST(LinuxRawDisk, LoopDeviceCarriesAJob)
{
    LoopDisk loop("loop-job.img");
    if (!loop.skip.isEmpty())
        GTEST_SKIP() << loop.skip.toStdString();
    CommandResponder responder(loop.backing);
    ASSERT_TRUE(responder.ok());

    platform::FakeWaiter waiter;
    platform::ScopedWaiter scoped(waiter);
    RecordingProgrammerUi ui;
    AppState state;
    state.ui = &ui;
    auto bus = std::make_shared<LinuxDeviceEnumerator>();
    bus->setExtraDisks({loop.name});
    TDiskChannel channel(state, bus);
    // Fake time for the host, real time for the responder: each poll waits until the responder
    // has looked at the command sector again, and for the worker.
    waiter.onSleep = [&](int) {
        responder.awaitLook();
        channel.waitForWorker();
    };
    TProgrammerDetector detector(state, bus, &channel);
    detector.DiskTimerTimer();
    ASSERT_TRUE(state.gProgrammerPresent);
    EXPECT_EQ(state.gDrivePath, loop.dev);

    QString step;
    ASSERT_TRUE(channel.BeginJobSequence(&step)) << step.toStdString();
    LinuxRawDisk other;
    EXPECT_EQ(other.openExclusive(loop.dev), EBUSY);
    channel.setTargetImage(199);
    state.gCheckPositions = {3, 10, 7};
    constexpr std::uint32_t kBytes = 1u << 20;
    std::uint8_t *flash = state.gImageBuffer.data() + imagelayout::kFlashOffset;
    for (std::uint32_t i = 0; i < kBytes; ++i)
        flash[i] = std::uint8_t(i * 7 + (i >> 9));
    ASSERT_TRUE(channel.WriteImageData(imagelayout::kFlashOffset, kBytes));
    ASSERT_TRUE(channel.EndJobSequence(&step)) << step.toStdString();
    EXPECT_FALSE(channel.jobActive());
    EXPECT_EQ(responder.codes(), (std::vector<int>{10, 8, 1, 2, 9}));
    EXPECT_EQ(other.openExclusive(loop.dev), 0);
    other.close();

    // The backing file holds the region in its coded form.
    QFile f(loop.backing);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    ASSERT_TRUE(f.seek(qint64(disklayout::slotOffset(199) + imagelayout::kFlashOffset)));
    QByteArray stored = f.read(kBytes);
    ASSERT_EQ(stored.size(), qsizetype(kBytes));
    SwapBitPairs(reinterpret_cast<std::uint8_t *>(stored.data()), reinterpret_cast<std::uint8_t *>(stored.data()),
                 kBytes, TCheckPositions{3, 10, 7});
    EXPECT_EQ(std::memcmp(stored.constData(), flash, kBytes), 0);
}
