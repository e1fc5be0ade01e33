// The emulated programmer: the device behaviour the host relies on, its faults and its oracle.
#include "DeviceInfo.h"
#include "DiskChannel.h"
#include "DiskLayout.h"
#include "EmulatedProgrammer.h"
#include "Crc32.h"
#include "Tea.h"
#include "TransferCodec.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

using namespace disklayout;
using platform::AlignedBuffer;

namespace {

// Joins one emulated programmer to a bus and opens it through the disk interface. Tests send
// transfers through disk and reach into dev for faults, traces and stored bytes, so what the host
// side sees can be compared with what the device holds.
struct Rig {
    EmulatedBus bus;
    std::shared_ptr<EmulatedProgrammer> dev = std::make_shared<EmulatedProgrammer>();
    std::shared_ptr<platform::IRawDisk> disk;
    // Shared by all command() calls: it holds the outgoing command, then the sector read back,
    // until the next call clears it. RepliesAndFaults also reads into it directly.
    AlignedBuffer sector{512};

    Rig()
    {
        bus.plug(QStringLiteral("/dev/emu0"), dev);
        disk = bus.createDisk();
        // EXPECT, since gtest's ASSERT macros return from the enclosing function and cannot be
        // used in a constructor. The open is exclusive because a read-only one refuses the writes
        // that commands need.
        EXPECT_EQ(disk->openExclusive(QStringLiteral("/dev/emu0")), 0);
    }
    // Writes a command and reads the sector back once; returns the reply bytes as "55aa"...
    QByteArray command(TDiskCommand code, std::initializer_list<std::uint8_t> args,
                       int corruptChecksum = 0)
    {
        // The last byte is the checksum: the argument bytes and it add up to 0 modulo 256, with
        // the command code left out. For 3C 3C 69 69 the sum is 0x14A, so the checksum is B6.
        auto bytes = CommandBytes(code, args);
        // A non-zero corruptChecksum shifts the checksum alone, so the code and arguments stay
        // right and a refusal can come from nothing else.
        bytes.back() = std::uint8_t(bytes.back() + corruptChecksum);
        std::memset(sector.data(), 0, 512);
        std::memcpy(sector.data(), bytes.data(), bytes.size());
        EXPECT_EQ(disk->pwrite(sector.data(), 512, kCommandSector), 512);
        // The reply is read from the same sector the command was written to. While there is none,
        // the command's own first bytes come back: "0aa5" is the Version code 10 followed by its
        // first argument A5.
        EXPECT_EQ(disk->pread(sector.data(), 512, kCommandSector), 512);
        return QByteArray(reinterpret_cast<const char *>(sector.data()), 2).toHex();
    }
    // Takes the device through the three steps in the order it demands. A failed ASSERT leaves
    // this function but not the calling test, which then goes on with a locked device.
    void unlock()
    {
        ASSERT_EQ(command(TDiskCommand::dcVersion, {0xA5, 0xA5, 0x99, 0x66, 0, 28}), "55aa");
        ASSERT_EQ(command(TDiskCommand::dcDownloadIn, {0x3C, 0x3C, 0x69, 0x69}), "55aa");
        // 0x44332211 + 0x88776655 + 0xCCBBAA99 = 0x1996632FF, 0x996632FF modulo 2^32
        ASSERT_EQ(command(TDiskCommand::dcUnlock, {0xFF, 0x32, 0x66, 0x99}), "55aa");
    }
};

} // namespace

TEST(EmulatedProgrammer, InformationSectorRoundTrip)
{
    DeviceInfoBuilder b;
    b.channelCount = 9;
    b.modelLengthByte = 20;
    // Twenty letters with a length byte of 20, more than the record keeps: the parsed name is cut
    // to its first 14, ending at N.
    b.modelName = QByteArrayLiteral("ABCDEFGHIJKLMNOPQRST");
    // Stored image numbers count from 0 and parsed ones from 1: 5 becomes 6 and 199 becomes 200.
    // 0xFFFF stands for no image and becomes 0, which keeps it apart from a stored 0.
    b.currentImages = {5, 0xFFFF, 0, 199};
    b.mark90 = 22;
    b.mark91 = 19;
    // The explicit length 10 keeps the zero byte in the middle; without it the array would end at
    // "AT32". The parser drops the zero and joins both halves.
    b.mcuName = QByteArray("AT32\0F403A", 10);
    b.mcuPadding = 2;
    const QByteArray s = b.build();
    DeviceInfoRecord r;
    ASSERT_TRUE(ParseDeviceInfo(reinterpret_cast<const std::uint8_t *>(s.constData()), 512, &r));
    // The record keeps the raw count byte, and the limit is applied by a separate call: 9 becomes
    // 4.
    EXPECT_EQ(ClampChannelCount(r.ChannelCountByte), 4);
    EXPECT_EQ(r.ModelName, QStringLiteral("ABCDEFGHIJKLMN"));
    EXPECT_EQ(r.CurrentImages[0], 6);
    EXPECT_EQ(r.CurrentImages[1], 0);
    EXPECT_EQ(r.CurrentImages[3], 200);
    EXPECT_EQ(r.DeviceType, 2);
    EXPECT_EQ(r.ProgrammerMcu, QStringLiteral("AT32F403A"));
    EXPECT_EQ(r.DeviceId, 0x12345678u);
    // One byte short of a sector is refused, although the content is the valid one parsed above.
    EXPECT_FALSE(ParseDeviceInfo(reinterpret_cast<const std::uint8_t *>(s.constData()), 511, &r));
    QByteArray other = s;
    // Byte 10 is the last letter of the text that opens the sector, so a check that stopped one
    // byte early would still accept this copy.
    other[10] = 'X';
    EXPECT_FALSE(ParseDeviceInfo(reinterpret_cast<const std::uint8_t *>(other.constData()), 512, &r));
}

// Walks one device from idle to unlocked and back, with a wrong command before most right ones. A
// refusal leaves the state where it was: the right command then succeeds without starting again at
// Version.
TEST(EmulatedProgrammer, CommandStateMachineAndStrictChecks)
{
    Rig r;
    // Out of order: Download_In before Version, Unlock before Download_In.
    EXPECT_EQ(r.command(TDiskCommand::dcDownloadIn, {0x3C, 0x3C, 0x69, 0x69}), "33cc");
    EXPECT_EQ(r.command(TDiskCommand::dcVersion, {0xA5, 0xA5, 0x99, 0x66, 0, 28}), "55aa");
    EXPECT_EQ(r.command(TDiskCommand::dcUnlock, {0xFF, 0x32, 0x66, 0x99}), "33cc");
    // A wrong checksum or wrong fixed bytes are refused.
    EXPECT_EQ(r.command(TDiskCommand::dcDownloadIn, {0x3C, 0x3C, 0x69, 0x69}, 1), "33cc");
    // The checksum is computed for these altered bytes and is therefore right, so it is the
    // content 69 68 that gets refused.
    EXPECT_EQ(r.command(TDiskCommand::dcDownloadIn, {0x3C, 0x3C, 0x69, 0x68}), "33cc");
    EXPECT_EQ(r.command(TDiskCommand::dcDownloadIn, {0x3C, 0x3C, 0x69, 0x69}), "55aa");
    EXPECT_EQ(r.command(TDiskCommand::dcUnlock, {0xFE, 0x32, 0x66, 0x99}), "33cc");  // wrong key
    EXPECT_EQ(r.command(TDiskCommand::dcUnlock, {0xFF, 0x32, 0x66, 0x99}), "55aa");
    EXPECT_EQ(r.dev->state(), EmulatedProgrammer::Unlocked);
    // The channel number counts from 1 and 5 is out of range. The other four bytes are 0x12345678
    // with the low byte first, the value the information sector test expects as DeviceId.
    EXPECT_EQ(r.command(TDiskCommand::dcSelectChannel, {5, 0x78, 0x56, 0x34, 0x12}), "33cc");
    EXPECT_EQ(r.command(TDiskCommand::dcSelectChannel, {2, 0x78, 0x56, 0x34, 0x12}), "55aa");
    EXPECT_EQ(r.dev->selectedChannel(), 2);
    EXPECT_EQ(r.command(TDiskCommand::dcLock, {0x33, 0xCC, 0x55, 0xAA}), "55aa");
    // Lock is accepted when the device is already locked, so a host may repeat it.
    EXPECT_EQ(r.command(TDiskCommand::dcLock, {0x33, 0xCC, 0x55, 0xAA}), "55aa");  // again
    EXPECT_EQ(r.command(TDiskCommand::dcExit, {0x69, 0x69, 0x3C, 0x3C}), "55aa");
    EXPECT_EQ(r.dev->state(), EmulatedProgrammer::Idle);
    // The two commands sent out of order and the select of channel 5 were refused as well but do
    // not count as violations.
    EXPECT_EQ(r.dev->violations().size(), 3);  // checksum, fixed bytes, key
    const QStringList cmds = r.dev->commandTrace();
    // A trace line holds the code in decimal, the arguments with their checksum in hexadecimal,
    // and the outcome. Refused commands are recorded too, so this one comes first.
    EXPECT_EQ(cmds.first(), QStringLiteral("8 3c3c6969b6 refused: no version exchanged"));
    EXPECT_EQ(cmds[1], QStringLiteral("10 a5a59966001c9b ok"));
}

// Uses one block of 0x42 bytes throughout, so a block that landed in the wrong place or got
// through a refusal is easy to tell from unwritten storage.
TEST(EmulatedProgrammer, SlotsAndBanksOnlyBetweenUnlockAndLock)
{
    Rig r;
    AlignedBuffer block(4096);
    std::memset(block.data(), 0x42, 4096);
    EXPECT_EQ(r.disk->pwrite(block.data(), 4096, slotOffset(3)), -EIO);
    // A transfer to an image slot while locked is counted as a violation besides failing with EIO.
    EXPECT_EQ(r.dev->violations().size(), 1);
    r.unlock();
    EXPECT_EQ(r.disk->pwrite(block.data(), 4096, slotOffset(3)), 4096);
    // The per-channel blocks need a selected channel and land in that channel's bank.
    EXPECT_EQ(r.disk->pwrite(block.data(), 4096, sdMapOffset(7)), -EIO);
    ASSERT_EQ(r.command(TDiskCommand::dcSelectChannel, {3, 0x78, 0x56, 0x34, 0x12}), "55aa");
    EXPECT_EQ(r.disk->pwrite(block.data(), 4096, sdMapOffset(7)), 4096);
    // The offset for image 7 is the same for all channels; the channel selected last decides which
    // bank it reaches. Selecting channel 1 here makes the read below miss what was written for
    // channel 3.
    ASSERT_EQ(r.command(TDiskCommand::dcSelectChannel, {1, 0x78, 0x56, 0x34, 0x12}), "55aa");
    AlignedBuffer back(4096);
    ASSERT_EQ(r.disk->pread(back.data(), 4096, sdMapOffset(7)), 4096);
    EXPECT_NE(std::memcmp(back.data(), block.data(), 4096), 0);  // channel 1's bank: unwritten
    EXPECT_EQ(r.dev->sdMapBank(3, 7), QByteArray(4096, 0x42));
    ASSERT_EQ(r.command(TDiskCommand::dcLock, {0x33, 0xCC, 0x55, 0xAA}), "55aa");
    // Lock closes the slots to reads as well as writes. The check after it uses slotRegion, which
    // looks at the storage directly and still works when locked.
    EXPECT_EQ(r.disk->pread(back.data(), 4096, slotOffset(3)), -EIO);
    EXPECT_EQ(r.dev->slotRegion(3, 0, 4096), QByteArray(4096, 0x42));
}

TEST(EmulatedProgrammer, RepliesAndFaults)
{
    Rig r;
    // The count includes the read inside command(): reads one and two still show the command's own
    // bytes, and the third shows 55.
    r.dev->planReply(10, {ReplyPlan::AfterReads, 3});
    EXPECT_EQ(r.command(TDiskCommand::dcVersion, {0xA5, 0xA5, 0x99, 0x66, 0, 28}), "0aa5");
    EXPECT_EQ(r.disk->pread(r.sector.data(), 512, kCommandSector), 512);
    EXPECT_EQ(r.sector[0], 0x0A);
    EXPECT_EQ(r.disk->pread(r.sector.data(), 512, kCommandSector), 512);
    EXPECT_EQ(r.sector[0], 0x55);
    r.dev->planReply(10, {ReplyPlan::Fail});
    EXPECT_EQ(r.command(TDiskCommand::dcVersion, {0xA5, 0xA5, 0x99, 0x66, 0, 28}), "33cc");
    // Seen from a single read, a reply that never comes looks the same as one that is late: the
    // command's own bytes.
    r.dev->planReply(10, {ReplyPlan::Never});
    EXPECT_EQ(r.command(TDiskCommand::dcVersion, {0xA5, 0xA5, 0x99, 0x66, 0, 28}), "0aa5");
    // Reset gets no reply.
    EXPECT_EQ(r.command(TDiskCommand::dcReset, {0x03, 0x30, 0x03, 0x30}), "0303");

    // Busy exclusive opens, then success; read-only opens are not affected.
    r.disk->close();
    // The two refusals are used up by the exclusive opens below; the read-only open between them
    // succeeds and takes none, so the third exclusive open gets through.
    r.dev->faults.busyExclusiveOpens = 2;
    EXPECT_EQ(r.disk->openExclusive(QStringLiteral("/dev/emu0")), EBUSY);
    EXPECT_EQ(r.disk->openReadOnly(QStringLiteral("/dev/emu0")), 0);
    EXPECT_EQ(r.disk->pwrite(r.sector.data(), 512, kCommandSector), -EBADF);  // read-only
    EXPECT_EQ(r.disk->openExclusive(QStringLiteral("/dev/emu0")), EBUSY);
    EXPECT_EQ(r.disk->openExclusive(QStringLiteral("/dev/emu0")), 0);
    auto second = r.bus.createDisk();
    EXPECT_EQ(second->openExclusive(QStringLiteral("/dev/emu0")), EBUSY);  // one holder at a time

    // Short transfers, corrupt read-back, detach.
    const std::int64_t ops = r.dev->transferCount();
    // Transfers are numbered from 1, so the count so far plus one names the next transfer. Any
    // transfer added between this line and the read would take the fault instead.
    r.dev->faults.shortAtOp = ops + 1;
    EXPECT_EQ(r.disk->pread(r.sector.data(), 512, kInfoSector), 0);
    // The planned range covers the whole sector, yet the first byte still reads as T and the last
    // one shows the damage: a host that compares just the start would not notice.
    r.dev->faults.corruptOffset = kInfoSector;
    r.dev->faults.corruptLength = 512;
    ASSERT_EQ(r.disk->pread(r.sector.data(), 512, kInfoSector), 512);
    EXPECT_EQ(r.sector[0], 'T');
    EXPECT_EQ(r.sector[511], 0xFF);
    // The count is taken afresh because the reads above have moved it on.
    r.dev->faults.detachAtOp = r.dev->transferCount() + 1;
    EXPECT_EQ(r.disk->pread(r.sector.data(), 512, kInfoSector), -ENODEV);
    // A detached device also disappears from the bus's list, while the open disk object stays and
    // has to be closed by its holder.
    EXPECT_TRUE(r.bus.candidates().empty());
    r.disk->close();
    EXPECT_EQ(r.disk->pread(r.sector.data(), 512, kInfoSector), -EBADF);
    // The read after the close was refused without reaching the device, so the close is still the
    // last trace entry.
    EXPECT_TRUE(r.dev->traceText().last().startsWith(QStringLiteral("close")));
}

// Host-side coding and the device's own decoding have to agree, with the positions taken from the
// stored channel block and not handed to the decoder.
TEST(EmulatedProgrammer, OracleDecodesWhatTheHostCoded)
{
    Rig r;
    r.unlock();
    // A channel block carrying positions 2, 9, 13, and a region coded with them.
    AlignedBuffer params(4096);
    // The positions must be in the slot at byte 482 of its first block before the region is
    // decoded, since the decoder looks them up there.
    EncodeCheckPositions({2, 9, 13}, params.data() + 482);
    ASSERT_EQ(r.disk->pwrite(params.data(), 4096, slotOffset(5)), 4096);
    AlignedBuffer plain(8192), coded(8192);
    // 31 is odd, so any 256 neighbouring bytes are all different and a misplaced byte shows up.
    for (std::size_t i = 0; i < plain.size(); ++i)
        plain[i] = std::uint8_t(i * 31);
    SwapBitPairs(plain.data(), coded.data(), plain.size(), {2, 9, 13});
    ASSERT_EQ(r.disk->pwrite(coded.data(), 8192, slotOffset(5) + imagelayout::kFlashOffset), 8192);
    EXPECT_EQ(r.dev->slotPositions(5), (TCheckPositions{2, 9, 13}));
    EXPECT_EQ(r.dev->decodeSlotRegion(5, imagelayout::kFlashOffset, 8192),
              QByteArray(reinterpret_cast<const char *>(plain.data()), 8192));
}

TEST(EmulatedProgrammer, FileBackedStorageKeepsItsContent)
{
    QTemporaryDir tmp;
    const QString file = tmp.filePath(QStringLiteral("programmer.img"));
    {
        // This scope ends the first device before the file is opened again, so what is found later
        // has come from the file.
        QString err;
        auto dev = std::make_shared<EmulatedProgrammer>(file, &err);
        ASSERT_TRUE(err.isEmpty()) << err.toStdString();
        dev->poke(slotOffset(0), QByteArray("image zero"));
    }
    // The variable is read while the enumerator is created, so it can be removed right after and
    // does not leak into later tests.
    qputenv("PQRSW_EMULATED_PROGRAMMER", file.toLocal8Bit());
    auto bus = CreateDeviceEnumerator();
    qunsetenv("PQRSW_EMULATED_PROGRAMMER");
    auto c = bus->candidates();
    ASSERT_EQ(c.size(), 1u);
    auto disk = bus->createDisk();
    ASSERT_EQ(disk->openReadOnly(c[0].path), 0);
    AlignedBuffer s(512);
    ASSERT_EQ(disk->pread(s.data(), 512, kInfoSector), 512);
    DeviceInfoRecord info;
    EXPECT_TRUE(ParseDeviceInfo(s.data(), 512, &info));
    // 0x400000000 is 17179869184 bytes, 16 GiB. This is the apparent length; the unwritten parts
    // take no space on a file system with sparse files.
    EXPECT_EQ(QFileInfo(file).size(), qint64(0x400000000ll));  // sparse
    auto emu = std::dynamic_pointer_cast<EmulatedBus>(bus);
    ASSERT_TRUE(emu);
    EXPECT_EQ(emu->device(c[0].path)->slotRegion(0, 0, 10), QByteArray("image zero"));
}

// A disk file that cannot be written (no write permission here; a read-only mount gives the
// same refusal of the read-write open) is said so: the programmer shows its images, every
// write fails and the file stays as it was. Run in a child without root's override of file
// permissions.
TEST(EmulatedProgrammer, DiskFileThatCannotBeWrittenRefusesEveryWrite)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString file = tmp.filePath(QStringLiteral("programmer.img"));
    {
        QString err;
        auto dev = std::make_shared<EmulatedProgrammer>(file, &err);
        ASSERT_TRUE(err.isEmpty()) << err.toStdString();
        dev->poke(slotOffset(0), QByteArray("image zero"));
    }
    // QTemporaryDir makes its directory accessible to the owner alone; without this the child,
    // once it has become user 65534, could not reach the file at all.
    ASSERT_EQ(::chmod(QFile::encodeName(tmp.path()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0444), 0);
    // In this style the child starts the test program anew and runs this test from its beginning,
    // so the set-up above has to work in both processes.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Exit codes 10 to 16 tell which step failed, as the child's own assertions would not reach
    // the parent. The group is given up before the user, because a process that is no longer root
    // may not change its group.
    EXPECT_EXIT(
        {
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
                std::_Exit(10);
            qputenv("PQRSW_EMULATED_PROGRAMMER", file.toLocal8Bit());
            QString error;
            auto bus = CreateDeviceEnumerator(&error);
            if (!error.contains(QStringLiteral("不能写入(只读文件系统或没有写权限)")) || !error.contains(file))
                std::_Exit(11);
            const auto c = bus->candidates();
            if (c.size() != 1)
                std::_Exit(12);
            auto emu = std::dynamic_pointer_cast<EmulatedBus>(bus);
            if (!emu || emu->device(c[0].path)->slotRegion(0, 0, 10) != QByteArray("image zero"))
                std::_Exit(13);
            auto disk = bus->createDisk();
            if (disk->openExclusive(c[0].path) != 0)
                std::_Exit(14);
            AlignedBuffer s(512);
            std::memcpy(s.data(), "overwritten", 11);
            if (disk->pwrite(s.data(), 512, slotOffset(0)) >= 0)
                std::_Exit(15);
            // A command, the first write of every job, is refused as by a read-only disk, so
            // the job can say why.
            if (disk->pwrite(s.data(), 512, kCommandSector) != -EROFS)
                std::_Exit(16);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    ASSERT_TRUE(f.seek(qint64(slotOffset(0))));
    EXPECT_EQ(f.read(10), QByteArray("image zero"));
}

// An existing file that is no emulated programmer disk (a document, an empty file, a disk
// image of another size, a device) is refused with the reason and left exactly as it was;
// the emulated programmer then works in memory.
TEST(EmulatedProgrammer, ExistingFileThatIsNoDiskIsLeftUnchanged)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // Creates a file and gives its path. A size of 0 or more then sets the length, extending with
    // zeros; -1 leaves it at the bytes written. The file is closed on return, before the
    // enumerator looks at it.
    auto make = [&](const QString &name, const QByteArray &bytes, qint64 size = -1) {
        const QString path = tmp.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        if (size >= 0)
            EXPECT_TRUE(f.resize(size));
        return path;
    };
    const QString fifo = tmp.filePath(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Each reason is tried alone: wrong lengths, the right length without an information sector,
    // and two paths that are not regular files.
    const struct {
        QString path;
        const char *why;
    } cases[] = {
        {make(QStringLiteral("thesis.doc"), QByteArray("my only copy")), "文件大小为12字节,磁盘应为17179869184字节"},
        {make(QStringLiteral("empty"), QByteArray()), "文件大小为0字节"},
        {make(QStringLiteral("other.img"), QByteArray("data"), 0x100000000ll), "文件大小为4294967296字节"},
        {make(QStringLiteral("blank.img"), QByteArray("data"), 0x400000000ll), "没有编程器信息扇区"},
        {fifo, "不是普通文件"},
        {QStringLiteral("/dev/null"), "不是普通文件"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const QFileInfo before(c.path);
        QByteArray head;
        // The pipe must not be opened here: opening one for reading waits until somebody opens it
        // for writing, and the test would hang.
        if (before.isFile()) {
            QFile f(c.path);
            EXPECT_TRUE(f.open(QIODevice::ReadOnly));
            head = f.read(64);
        }
        qputenv("PQRSW_EMULATED_PROGRAMMER", c.path.toLocal8Bit());
        QString error;
        auto bus = CreateDeviceEnumerator(&error);
        qunsetenv("PQRSW_EMULATED_PROGRAMMER");
        EXPECT_TRUE(error.contains(QStringLiteral("不是模拟编程器的磁盘文件"))) << error.toStdString();
        EXPECT_TRUE(error.endsWith(QStringLiteral("该文件保持不变,模拟编程器改在内存中工作!"))) << error.toStdString();
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.why))) << error.toStdString();
        EXPECT_TRUE(error.contains(c.path)) << error.toStdString();
        // A QFileInfo may answer from what it read earlier, so the present size needs a new
        // object.
        const QFileInfo after(c.path);
        EXPECT_EQ(after.size(), before.size());
        if (before.isFile()) {
            QFile f(c.path);
            EXPECT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.read(64), head);
            std::vector<char> info(512);
            // Short files such as the 12-byte one end before this sector. For the larger ones the
            // first 64 bytes say nothing about a sector written further on, so it is checked on
            // its own.
            if (after.size() >= qint64(kInfoSector) + 512) {
                EXPECT_TRUE(f.seek(qint64(kInfoSector)));
                EXPECT_EQ(f.read(info.data(), 512), 512);
                EXPECT_EQ(std::count(info.begin(), info.end(), 0), 512);  // no sector written
            }
        }
        // The program still has a (memory) programmer to work with.
        ASSERT_TRUE(bus);
        EXPECT_EQ(bus->candidates().size(), 1u);
    }
}

namespace {

// Stores the low byte first: 3001, or 0xBB9, becomes B9 0B 00 00.
void putLe32(std::uint8_t *p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = std::uint8_t(v >> (8 * i));
}

} // namespace

// A whole image stored the way the download stores it (parameter blocks with positions, keys
// and CRCs; coded regions with the first KiB of FLASH hidden; enciphered per-channel blocks),
// decoded back by the oracle.
TEST(EmulatedProgrammer, OracleDecodesAWholeImage)
{
    Rig r;
    r.unlock();
    const TCheckPositions pos{5, 12, 2};
    // Neither size fills whole sectors: 3001 bytes are written as 3072, with 71 bytes of padding,
    // and 256 as 512. The decoder is given the real sizes and has to cut the rest off.
    const std::uint32_t flashSize = 3001, eepromSize = 256;
    QByteArray flash(int(flashSize), '\0'), eeprom(int(eepromSize), '\0');
    for (int i = 0; i < flash.size(); ++i)
        flash[i] = char(i * 7 + 1);
    for (int i = 0; i < eeprom.size(); ++i)
        eeprom[i] = char(0xFF - i);
    // Key material from the information sector, 8 bytes for each channel: channel 0 uses bytes 0-7
    // and channel 1 bytes 8-15.
    const QByteArray material = r.dev->peek(kInfoSector + 48, 32);

    AlignedBuffer blocks(2 * 4096);
    std::array<std::array<std::uint8_t, 16>, 2> keys{};
    for (int c = 0; c < 2; ++c) {
        std::uint8_t *b = blocks.data() + c * 4096;
        // The enable mark differs between the channels, so a decoder that reads the same block
        // twice is caught.
        b[78] = c == 0 ? 0xFF : 0x00;
        EncodeCheckPositions(pos, b + 482);
        FillUniqueRandomBytes(keys[c].data(), 8);
        // The second half of the key comes from the device, which lets the decoder check it
        // against its own sector (keyTailOk); the first half is random.
        std::memcpy(keys[c].data() + 8, material.constData() + 8 * c, 8);
        SwapKeyBitPairs(keys[c].data(), b + 546, 16, pos);
        // Taken over the 3001 real bytes, without padding and with the true first KiB, so it can
        // match only after the hidden head has been put back.
        putLe32(b + 4076, Crc32(flash.constData(), flash.size()));
        putLe32(b + 4080, Crc32(eeprom.constData(), eeprom.size()));
        putLe32(b + 4084, 0);
        // Covers bytes 0-4069, which include the enable mark, the positions and the coded key, so
        // it has to come after them. The content CRCs from 4076 on lie outside it.
        putLe32(b + 4072, Crc32(b, 4070));
    }
    ASSERT_EQ(r.disk->pwrite(blocks.data(), blocks.size(), slotOffset(9)), std::int64_t(blocks.size()));

    AlignedBuffer region(3072);
    std::memcpy(region.data(), flash.constData(), flashSize);
    // Must follow the copy and precede the coding: the slot then holds 1024 random bytes in place
    // of the true head, which is stored just in the per-channel blocks.
    FillUniqueRandomBytes(region.data(), 1024);  // the hidden head
    SwapBitPairs(region.data(), region.data(), region.size(), pos);
    ASSERT_EQ(r.disk->pwrite(region.data(), region.size(), slotOffset(9) + imagelayout::kFlashOffset), 3072);
    AlignedBuffer ee(512);
    std::memcpy(ee.data(), eeprom.constData(), eepromSize);
    SwapBitPairs(ee.data(), ee.data(), 512, pos);
    ASSERT_EQ(r.disk->pwrite(ee.data(), 512, slotOffset(9) + imagelayout::kEepromOffset), 512);

    for (int c = 0; c < 2; ++c) {
        AlignedBuffer m(4096);
        FillUniqueRandomBytes(m.data(), 4096);
        // Goes in after the random fill, which would otherwise wipe it out. This is the copy the
        // decoder restores the head from.
        std::memcpy(m.data(), flash.constData(), 1024);
        const std::uint32_t count = 1000 + std::uint32_t(c);
        // Four bytes of the random fill choose where the count's bytes go, between 2048 and 2303.
        // They have to differ, or one count byte would overwrite another. For 1000, or 0x3E8, the
        // bytes are E8 03 00 00.
        const std::uint8_t q[4] = {m[1024], m[1028], m[1029], m[1033]};
        for (int i = 0; i < 4; ++i)
            m[2048 + q[i]] = std::uint8_t(count >> (8 * i));
        // 2560 lies beyond the highest possible count position, so the serial and the count cannot
        // collide.
        std::memcpy(m.data() + 2560, "SERIAL0", 7);
        m[2567] = std::uint8_t('0' + c);
        putLe32(m.data() + 4088, Crc32(m.data(), 1024));
        // Covers bytes 1024-3071: the position bytes, the count and the serial. It is computed
        // once these are final, and before the enciphering, which takes in both CRCs.
        putLe32(m.data() + 4092, Crc32(m.data() + 1024, 2048));
        TeaEncryptBuffer(m.data(), 4096, keys[c].data());
        // Selects the bank the next write goes to; channels count from 1 here and from 0 in the
        // loop. Without it both blocks would not reach their own banks.
        ASSERT_EQ(r.command(TDiskCommand::dcSelectChannel, {std::uint8_t(c + 1), 0x78, 0x56, 0x34, 0x12}), "55aa");
        ASSERT_EQ(r.disk->pwrite(m.data(), 4096, sdMapOffset(9)), 4096);
    }

    // Gets image, channel count and the three region sizes; positions and keys have to be found in
    // the stored data. The OTPROM size 0 must give an empty region.
    const DecodedImage img = r.dev->decodeImage(9, 2, flashSize, eepromSize, 0);
    ASSERT_EQ(img.channels.size(), 2u);
    for (int c = 0; c < 2; ++c) {
        const DecodedChannel &ch = img.channels[std::size_t(c)];
        EXPECT_TRUE(ch.paramCrcOk) << c;
        EXPECT_EQ(ch.positions, pos);
        EXPECT_EQ(ch.key, keys[std::size_t(c)]);
        EXPECT_TRUE(ch.keyTailOk);
        EXPECT_EQ(ch.enabled, c == 0);
        EXPECT_TRUE(ch.headCrcOk);
        EXPECT_TRUE(ch.countCrcOk);
        EXPECT_EQ(ch.count, 1000u + std::uint32_t(c));
        EXPECT_EQ(ch.serial, QByteArray("SERIAL0") + char('0' + c));
    }
    // Equality over all 3001 bytes shows that the head came from the per-channel block, since the
    // slot has random bytes there.
    EXPECT_EQ(img.flash, flash);  // odd length, head restored
    EXPECT_EQ(img.eeprom, eeprom);
    EXPECT_TRUE(img.flashCrcOk);
    EXPECT_TRUE(img.eepromCrcOk);
    EXPECT_TRUE(img.otprom.isEmpty());
    // A never-written bank does not decode to valid CRCs.
    const DecodedImage blank = r.dev->decodeImage(10, 1, 16, 0, 0);
    EXPECT_FALSE(blank.channels[0].countCrcOk);
}
