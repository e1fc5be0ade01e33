// Programmer detection on an emulated bus: what is found, when it rescans, and the labels.
#include "AppState.h"
#include "DiskChannel.h"
#include "EmulatedProgrammer.h"
#include "ProgrammerDetection.h"
#include "ProgrammerUi.h"
#include "Waiter.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

// Plugs emulated disks into a bus, lets the detector tick and checks what it leaves in the shared
// state, the labels and the log. A tick probes disks only when the set of disks has changed, and a
// disk is taken for the programmer by its information sector, whose fields the tests can edit. The
// disk channel shares state and bus with the detector, so an open job can hold a scan off. Time
// comes from a fake waiter, so nothing here waits for a real second.
const QString kProg = QStringLiteral("/dev/sdb");

// The order of the members matters: the waiter exists before its guard, and state and bus before
// the channel and detector built from them. The state also points to the ui of the same Rig, so a
// Rig must not be copied; each test makes its own.
struct Rig {
    platform::FakeWaiter waiter;
    platform::ScopedWaiter scoped{waiter};
    RecordingProgrammerUi ui;
    AppState state;
    std::shared_ptr<EmulatedBus> bus = std::make_shared<EmulatedBus>();
    TDiskChannel channel{state, bus};
    TProgrammerDetector detector{state, bus, &channel};

    Rig() { state.ui = &ui; }
    QString label(TDeviceLabel l) const { return ui.label(l); }
    // Failed opens count as well, so the number tells how often the detector tried the disk, not
    // how often it succeeded.
    int probes(const std::shared_ptr<EmulatedProgrammer> &d) const
    {
        int n = 0;
        for (const auto &e : d->trace())
            n += e.kind == EmuEvent::Open || e.kind == EmuEvent::OpenFailed;
        return n;
    }
};

std::shared_ptr<EmulatedProgrammer> programmer(std::function<void(DeviceInfoBuilder &)> edit = {})
{
    auto d = std::make_shared<EmulatedProgrammer>();
    if (edit) {
        edit(d->info);
        // Written again after the edit, so that the sector the detector reads carries the changed
        // fields.
        d->writeInfoSector();
    }
    return d;
}

} // namespace

// With no disk at all the first tick has nothing to scan: the labels keep their captions. A
// scan that finds disks but no programmer shows the not-found texts.
TEST(Detection, NothingPluggedInShowsTheNotFoundTexts)
{
    Rig r;
    r.detector.DiskTimerTimer();
    EXPECT_FALSE(r.state.gProgrammerPresent);
    // An empty bus is no change from the start, so the tick does not count as a scan.
    EXPECT_EQ(r.detector.scans(), 0);
    // The untouched caption differs from the one after a scan (设备ID号:), which is how the two cases
    // are told apart.
    EXPECT_EQ(r.label(TDeviceLabel::DEVIDLBL), QStringLiteral("设备ID:"));
    EXPECT_EQ(r.label(TDeviceLabel::DEVNameLBL), QStringLiteral("请插入编程器!"));
    EXPECT_EQ(r.label(TDeviceLabel::DEVTypeLBL1), QStringLiteral("没发现编程器!"));
    EXPECT_EQ(r.label(TDeviceLabel::VISLBL1), QStringLiteral("设备版本:"));

    // 0x400000000 bytes are 16 GiB, large enough for the disk to be probed.
    r.bus->plug(QStringLiteral("/dev/sdc"), EmulatedProgrammer::plainDisk(0x400000000ull));
    r.detector.DiskTimerTimer();
    EXPECT_EQ(r.detector.scans(), 1);
    EXPECT_FALSE(r.state.gProgrammerPresent);
    EXPECT_EQ(r.label(TDeviceLabel::DEVIDLBL), QStringLiteral("设备ID号:"));
    EXPECT_EQ(r.label(TDeviceLabel::DEVNameLBL), QStringLiteral("设备型号:"));
    EXPECT_EQ(r.label(TDeviceLabel::DEVTypeLBL1), QStringLiteral("设备已断开"));
    EXPECT_EQ(r.label(TDeviceLabel::VISLBL1), QStringLiteral("设备版本:"));
    EXPECT_FALSE(r.ui.downloadEnabled);
}

// One detector goes through a whole sequence of changes, and each step builds on the disks left by
// the one before. The state follows the bus only at a tick, so every plug or unplug is followed by
// one.
TEST(Detection, PlugUnplugAndUnrelatedDisks)
{
    Rig r;
    auto other = EmulatedProgrammer::plainDisk(0x400000000ull);  // large, no information sector
    auto small = EmulatedProgrammer::plainDisk(8ull << 30);      // too small to be a candidate
    r.bus->plug(QStringLiteral("/dev/sdc"), other);
    r.bus->plug(QStringLiteral("/dev/sdd"), small);
    r.detector.DiskTimerTimer();
    EXPECT_FALSE(r.state.gProgrammerPresent);
    EXPECT_EQ(r.probes(other), 1);
    // Size is judged before anything is opened: the 8 GiB disk sees no open at all, while the 16
    // GiB disk is opened once and rejected by its content.
    EXPECT_EQ(r.probes(small), 0);

    auto prog = programmer();
    r.bus->plug(kProg, prog);
    r.detector.DiskTimerTimer();
    ASSERT_TRUE(r.state.gProgrammerPresent);
    EXPECT_EQ(r.state.gDrivePath, kProg);
    // Candidates are numbered from 1, and the disk that is too small takes no number.
    EXPECT_EQ(r.state.gDriveNumber, 2);  // second candidate of the scan
    EXPECT_TRUE(r.ui.downloadEnabled);
    EXPECT_EQ(r.label(TDeviceLabel::DEVIDLBL), QStringLiteral("设备ID号:TARVO12345678"));
    EXPECT_EQ(r.label(TDeviceLabel::DEVNameLBL), QStringLiteral("设备型号:PQ-LINK4"));
    EXPECT_EQ(r.label(TDeviceLabel::DEVTypeLBL1), QStringLiteral("设备类型:1拖4脱机版-1A0"));
    EXPECT_EQ(r.label(TDeviceLabel::VISLBL1), QStringLiteral("设备版本:V13.21"));
    EXPECT_EQ(r.state.gProgrammerId, prog->info.programmerId);
    EXPECT_EQ(r.state.gDeviceKeyMaterial, prog->info.keyMaterial);
    // Probes open read-only and never write.
    for (const auto &e : prog->trace()) {
        EXPECT_NE(e.kind, EmuEvent::Write);
        if (e.kind == EmuEvent::Open)
            EXPECT_EQ(e.note, QStringLiteral("read-only"));
    }

    // An unchanged set: no probing at all.
    const int before = r.probes(prog);
    r.detector.DiskTimerTimer();
    r.detector.DiskTimerTimer();
    EXPECT_EQ(r.probes(prog), before);

    // A second unrelated disk: rescan, the programmer is found again.
    r.bus->plug(QStringLiteral("/dev/sde"), EmulatedProgrammer::plainDisk(0x400000000ull));
    r.detector.DiskTimerTimer();
    // A rescan starts afresh, so even the programmer already known is opened once more.
    EXPECT_EQ(r.probes(prog), before + 1);
    EXPECT_TRUE(r.state.gProgrammerPresent);

    r.bus->unplug(kProg);
    r.detector.DiskTimerTimer();
    EXPECT_FALSE(r.state.gProgrammerPresent);
    EXPECT_EQ(r.label(TDeviceLabel::DEVTypeLBL1), QStringLiteral("设备已断开"));
    EXPECT_FALSE(r.ui.downloadEnabled);

    // Replugged on the same node: a new sequence number, so a rescan.
    r.bus->plug(kProg, prog);
    r.detector.DiskTimerTimer();
    EXPECT_TRUE(r.state.gProgrammerPresent);
}

// A programmer disk this user may not read never shows up by itself: the log says how to get
// access, once per change of the disk set, and not when the programmer is found elsewhere.
TEST(Detection, UnreadableDiskExplainsAccess)
{
    Rig r;
    auto locked = programmer();
    // Makes each open of this disk fail as if the user had no permission.
    locked->faults.openError = EACCES;
    r.bus->plug(QStringLiteral("/dev/sdc"), locked);
    r.detector.DiskTimerTimer();
    EXPECT_FALSE(r.state.gProgrammerPresent);
    // ASSERT, because the lines below read the first entry.
    ASSERT_EQ(r.ui.log.size(), 1);
    // The hint must name the disk concerned and both ways to get access, the group and a udev
    // rule.
    EXPECT_TRUE(r.ui.log[0].contains(QStringLiteral("/dev/sdc")));
    EXPECT_TRUE(r.ui.log[0].contains(QStringLiteral("\"disk\"")));
    EXPECT_TRUE(r.ui.log[0].contains(QStringLiteral("udev")));
    r.detector.DiskTimerTimer();  // same disks: no rescan, no repeat
    EXPECT_EQ(r.ui.log.size(), 1);

    r.bus->plug(kProg, programmer());
    r.detector.DiskTimerTimer();
    EXPECT_TRUE(r.state.gProgrammerPresent);
    // The locked disk is still there and was met again in this rescan, but a programmer was found,
    // so no second hint appears.
    EXPECT_EQ(r.ui.log.size(), 1);
}

TEST(Detection, InformationSectorVariants)
{
    // The edit changes the information sector before the disk is plugged in, and the check looks
    // at state and labels after one tick.
    struct Case {
        const char *what;
        std::function<void(DeviceInfoBuilder &)> edit;
        std::function<void(const Rig &)> check;
    };
    const Case cases[] = {
        {"name length 20 shows 14 characters",
         [](DeviceInfoBuilder &b) {
             // The length byte claims 20 characters, but only the first 14, A to N, may reach the
             // state and the label.
             b.modelName = "ABCDEFGHIJKLMNOPQRST";
             b.modelLengthByte = 20;
         },
         [](const Rig &r) {
             EXPECT_EQ(r.label(TDeviceLabel::DEVNameLBL), QStringLiteral("设备型号:ABCDEFGHIJKLMN"));
             EXPECT_EQ(r.state.gDeviceModel.size(), 14);
         }},
        {"a forged name: line breaks and control characters shown as '?', kept as read",
         [](DeviceInfoBuilder &b) { b.modelName = QByteArray("PQ\r\nX\t\x1b[2J\x7f\x85Z", 13); },
         [](const Rig &r) {
             // Each control byte becomes one '?', so the 13 bytes give 13 characters; the
             // printable rest of the escape sequence, [2J, stays as it is.
             EXPECT_EQ(r.label(TDeviceLabel::DEVNameLBL), QStringLiteral("设备型号:PQ??X??[2J??Z"));
             // Latin-1 turns each byte into exactly one character, so the state keeps the name as
             // read, including 0x85.
             EXPECT_EQ(r.state.gDeviceModel, QString::fromLatin1(QByteArray("PQ\r\nX\t\x1b[2J\x7f\x85Z", 13)));
         }},
        {"current images 05 00 and FF FF",
         [](DeviceInfoBuilder &b) { b.currentImages = {5, 0xFFFF, 0, 199}; },
         [](const Rig &r) {
             // The sector counts images from 0 and the state from 1: 5 becomes 6, 0 becomes 1 and
             // 199 becomes 200. 0xFFFF becomes 0, which no image number gives.
             EXPECT_EQ(r.state.gCurrentImages[0], 6);
             EXPECT_EQ(r.state.gCurrentImages[1], 0);
             EXPECT_EQ(r.state.gCurrentImages[2], 1);
             EXPECT_EQ(r.state.gCurrentImages[3], 200);
         }},
        {"type mark 22/19, other MCU",
         [](DeviceInfoBuilder &b) {
             b.mark90 = 22;
             b.mark91 = 19;
             b.mcuName = "STM32F407";
         },
         [](const Rig &r) {
             EXPECT_EQ(r.state.gDeviceType, 2);
             // The label ends in the type number alone; the A0 after it belongs to the AT32F403A,
             // as the case with zero bytes shows.
             EXPECT_EQ(r.label(TDeviceLabel::DEVTypeLBL1), QStringLiteral("设备类型:1拖4脱机版-2"));
         }},
        {"channel count 0 used as 1",
         [](DeviceInfoBuilder &b) { b.channelCount = 0; },
         [](const Rig &r) {
             EXPECT_EQ(r.state.gChannelCount, 1);
             // The boxes on the form follow the corrected count, not the 0 in the sector.
             EXPECT_EQ(r.ui.channelBoxes, 1);
             EXPECT_TRUE(r.label(TDeviceLabel::DEVTypeLBL1).startsWith(QStringLiteral("设备类型:1拖1脱机版-")));
         }},
        {"channel count 9 used as 4",
         [](DeviceInfoBuilder &b) { b.channelCount = 9; },
         [](const Rig &r) { EXPECT_EQ(r.state.gChannelCount, 4); }},
        {"MCU name with zero bytes",
         [](DeviceInfoBuilder &b) {
             // The literal is split because \0 followed by 32 would be read as one octal escape.
             // The length 11 is given since the zeros would otherwise end the name after AT.
             b.mcuName = QByteArray("AT\0\0" "32F403A", 11);
             b.mcuPadding = 3;
         },
         [](const Rig &r) {
             // Zero bytes are dropped from the middle instead of ending the name, and the type
             // suffix is still recognised.
             EXPECT_EQ(r.state.gProgrammerMcu, QStringLiteral("AT32F403A"));
             EXPECT_TRUE(r.label(TDeviceLabel::DEVTypeLBL1).endsWith(QStringLiteral("A0")));
         }},
        {"versions 7.8",
         [](DeviceInfoBuilder &b) {
             b.uiVersion = 7;
             b.vedarVersion = 8;
         },
         [](const Rig &r) { EXPECT_EQ(r.label(TDeviceLabel::VISLBL1), QStringLiteral("设备版本:V7.8")); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new bus and detector for each case, so that no label or state is left over from the
        // case before.
        Rig r;
        r.bus->plug(kProg, programmer(c.edit));
        r.detector.DiskTimerTimer();
        ASSERT_TRUE(r.state.gProgrammerPresent);
        c.check(r);
    }

    // A name that differs in its last byte is not the programmer.
    Rig r;
    r.bus->plug(kProg, programmer([](DeviceInfoBuilder &b) { b.name = "TARVO-VEDAX"; }));
    r.detector.DiskTimerTimer();
    EXPECT_FALSE(r.state.gProgrammerPresent);
}

TEST(Detection, AutoAssignSetsTheChannelNumberList)
{
    Rig r;
    r.ui.autoAssign = true;
    r.bus->plug(kProg, programmer([](DeviceInfoBuilder &b) { b.channelCount = 2; }));
    r.detector.DiskTimerTimer();
    // The list index equals the channel count read from the programmer, here 2.
    EXPECT_EQ(r.ui.channelNumberIndex, 2);
}

// Two things hold a scan off, an open drive and the busy flag; both are tried in turn on the same
// change of disks, which must not be forgotten meanwhile.
TEST(Detection, NoRescanWhileAJobHoldsTheDrive)
{
    Rig r;
    auto prog = programmer();
    r.bus->plug(kProg, prog);
    r.detector.DiskTimerTimer();
    ASSERT_TRUE(r.state.gProgrammerPresent);
    r.channel.workerSleep = [](int) {};
    // Fake sleeps take no real time, so each one waits for the worker thread here; otherwise a
    // timeout counted in fake time could pass before the worker had run.
    r.waiter.onSleep = [&](int) { r.channel.waitForWorker(); };
    ASSERT_TRUE(r.channel.OpenLockDrive());

    // This change would lead to a rescan at the next tick if the drive were free.
    r.bus->plug(QStringLiteral("/dev/sdc"), EmulatedProgrammer::plainDisk(0x400000000ull));
    const int scans = r.detector.scans();
    r.detector.DiskTimerTimer();
    EXPECT_TRUE(r.detector.deferred());
    EXPECT_EQ(r.detector.scans(), scans);
    r.channel.CloseDrive();
    r.state.gBusy = true;  // a job being prepared holds the scan off as well
    r.detector.DiskTimerTimer();
    EXPECT_EQ(r.detector.scans(), scans);
    r.state.gBusy = false;
    r.detector.DiskTimerTimer();
    EXPECT_FALSE(r.detector.deferred());
    // The postponed scan is made up at the first free tick, without any further change to the
    // disks.
    EXPECT_EQ(r.detector.scans(), scans + 1);
    EXPECT_TRUE(r.state.gProgrammerPresent);
}

TEST(Detection, OneTickPerSecondOfWaiterTime)
{
    Rig r;
    r.detector.poll();
    // Taken after the first poll, so the test depends only on what later polls add. It counts
    // listings of the bus, which happen at every tick, not the detector's scans.
    const int listed = r.bus->scans();
    // 999 ms are one short of the interval; the single millisecond added below completes the 1000.
    r.waiter.advance(999);
    r.detector.poll();
    EXPECT_EQ(r.bus->scans(), listed);
    r.waiter.advance(1);
    r.detector.poll();
    EXPECT_EQ(r.bus->scans(), listed + 1);
}
