// The Linux block-device layer: sysfs discovery, O_DIRECT transfers, exclusive opens, and the
// whole layer over a loop device when the machine allows it.
#include "DeviceEnumerator.h"
#include "DeviceInfo.h"
#include "DiskLayout.h"
#include "EmulatedProgrammer.h"
#include "RawDisk.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

// The whole block-device layer over a loop device: discovery through sysfs, read-only probe,
// exclusive open, 64-bit positioned transfers past 4 GiB.
TEST(LinuxRawDisk, LoopDevice)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "loop devices need root; run as root to exercise the block-device layer";
    if (!QFile::exists(QStringLiteral("/dev/loop-control")))
        GTEST_SKIP() << "this machine has no loop devices (/dev/loop-control missing)";
    const QString backing = scratchPath("loop-backing.img");
    QFile::remove(backing);
    {
        QFile f(backing);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(qint64(platform::kProgrammerMinDiskBytes + (1 << 20))));  // sparse
        DeviceInfoBuilder b;
        f.seek(qint64(disklayout::kInfoSector));
        f.write(b.build());
    }
    auto r = testsupport::runProcess(QStringLiteral("losetup"),
                                     {QStringLiteral("-f"), QStringLiteral("--show"), backing});
    if (r.exitCode != 0)
        GTEST_SKIP() << "losetup failed: " << r.err.toStdString();
    const QString dev = QString::fromLocal8Bit(r.out).trimmed();
    struct Detach {
        QString dev, backing;
        ~Detach()
        {
            testsupport::runProcess(QStringLiteral("losetup"), {QStringLiteral("-d"), dev});
            QFile::remove(backing);
        }
    } detach{dev, backing};

    const QString name = dev.section(QLatin1Char('/'), -1);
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
