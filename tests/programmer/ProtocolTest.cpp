// The command sector protocol and the job sequence around every programmer job, against the
// emulated programmer on fake time: byte-exact blocks, reply polling limits, the long exchange,
// the step words with their failure paths and Exit attempts, and the drive closed at the end.
#include "ProgrammerRig.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace disklayout;

namespace {

struct Rig : ProgrammerRig {
    void open() { ASSERT_TRUE(channel->OpenLockDrive()); }
    // Reads of the command sector since the trace was cleared.
    int commandReads() const
    {
        int n = 0;
        for (const auto &e : dev->trace())
            n += e.kind == EmuEvent::Read && e.offset == kCommandSector;
        return n;
    }
    // The command codes the device saw, in order.
    std::vector<int> codes() const
    {
        std::vector<int> out;
        for (const auto &e : dev->trace())
            if (e.kind == EmuEvent::Command)
                out.push_back(e.code);
        return out;
    }
};

QByteArray hex(const std::vector<std::uint8_t> &v)
{
    return QByteArray(reinterpret_cast<const char *>(v.data()), qsizetype(v.size())).toHex(' ');
}

} // namespace

TEST(CommandProtocol, BlocksAreByteExact)
{
    EXPECT_EQ(hex(CommandBytes(TDiskCommand::dcVersion, {0xA5, 0xA5, 0x99, 0x66, 0x00, 0x1C})),
              "0a a5 a5 99 66 00 1c 9b");
    EXPECT_EQ(hex(CommandBytes(TDiskCommand::dcLock, {0x33, 0xCC, 0x55, 0xAA})), "02 33 cc 55 aa 02");

    // What each operation actually writes to the command sector, as the device saw it.
    Rig r;
    r.open();
    struct Case {
        const char *name;
        std::function<bool(TDiskChannel &)> send;
        QString seen;  // code, argument bytes and checksum
    };
    const std::vector<Case> cases = {
        {"Version", [](TDiskChannel &c) { return c.SendVersionCommand(28); }, "10 a5a59966001c9b"},
        {"Download_In", [](TDiskChannel &c) { return c.SendDownloadInCommand(); }, "8 3c3c6969b6"},
        // 0x44332211 + 0x88776655 + 0xCCBBAA99 = 0x1996632FF: the low 32 bits, little-endian.
        {"Unlock", [](TDiskChannel &c) { return c.SendUnlockCommand(); }, "1 ff326699d0"},
        {"SelectChannel", [](TDiskChannel &c) { return c.SelectChannel(2); }, "6 0278563412ea"},
        {"ImageUpdata", [](TDiskChannel &c) { return c.SendImageUpdataCommand(); }, "5 44dd66bbbe"},
        {"ImageDelete", [](TDiskChannel &c) { return c.SendImageDeleteCommand(3); }, "7 03f0debc9ad9"},
        {"lock", [](TDiskChannel &c) { return c.SendLockCommand(); }, "2 33cc55aa02"},
        {"Exit", [](TDiskChannel &c) { return c.SendExitCommand(); }, "9 69693c3cb6"},
        {"Reset", [](TDiskChannel &c) { return c.SendResetCommand(); }, "3 033003309a"},
    };
    for (const Case &c : cases) {
        r.dev->clearTrace();
        EXPECT_TRUE(c.send(*r.channel)) << c.name;
        const QStringList cmds = r.dev->commandTrace();
        ASSERT_EQ(cmds.size(), 1) << c.name;
        EXPECT_TRUE(cmds[0].startsWith(c.seen + QLatin1Char(' '))) << c.name << ": " << cmds[0].toStdString();
        EXPECT_TRUE(cmds[0].endsWith(QStringLiteral("ok")) || cmds[0].endsWith(QStringLiteral("(no reply)")))
            << cmds[0].toStdString();
    }
    EXPECT_TRUE(r.dev->violations().isEmpty()) << r.dev->violations().join('\n').toStdString();
}

TEST(CommandProtocol, StandardExchangePollsThirtyOneTimes)
{
    struct Case {
        const char *what;
        ReplyPlan plan;
        bool result;
        int polls;
    };
    const Case cases[] = {
        {"answered on the first poll", {ReplyPlan::Normal}, true, 1},
        {"never answered", {ReplyPlan::Never}, false, 31},
        {"answered on the last poll", {ReplyPlan::AfterReads, 31}, true, 31},
        {"answered one poll too late", {ReplyPlan::AfterReads, 32}, false, 31},
        {"33 CC on the first poll", {ReplyPlan::Fail}, false, 1},
        {"garbage in the reply bytes", {ReplyPlan::Garbage}, false, 31},
    };
    for (const Case &c : cases) {
        Rig r;
        r.open();
        r.dev->clearTrace();
        r.dev->planReply(10, c.plan);
        const std::uint64_t before = r.waiter.sleptMs();
        EXPECT_EQ(r.channel->SendVersionCommand(28), c.result) << c.what;
        EXPECT_EQ(r.channel->lastPolls(), c.polls) << c.what;
        EXPECT_EQ(r.commandReads(), c.polls) << c.what;
        EXPECT_EQ(r.waiter.sleptMs() - before, std::uint64_t(c.polls) * 100) << c.what;
    }
}

TEST(CommandProtocol, LateFailureReplyAfterPolls)
{
    // A refusal that shows only on the third read fails on that poll, not earlier or later.
    Rig r;
    r.open();
    r.dev->planReply(8, {ReplyPlan::AfterReads, 3});
    // Download_In without a version exchanged is refused by the device: 33 CC on read 3.
    EXPECT_FALSE(r.channel->SendDownloadInCommand());
    EXPECT_EQ(r.channel->lastPolls(), 3);
}

TEST(CommandProtocol, TransferErrorsEndTheExchange)
{
    {
        Rig r;
        r.open();
        r.dev->faults.ioErrorAtOp = r.dev->transferCount() + 1;  // the command write
        EXPECT_FALSE(r.channel->SendVersionCommand(28));
        EXPECT_EQ(r.channel->lastPolls(), 0);
    }
    {
        Rig r;
        r.open();
        r.dev->planReply(10, {ReplyPlan::Never});
        r.dev->faults.ioErrorAtOp = r.dev->transferCount() + 4;  // the third poll
        EXPECT_FALSE(r.channel->SendVersionCommand(28));
        EXPECT_EQ(r.channel->lastPolls(), 3);
    }
    {
        Rig r;
        r.open();
        r.dev->faults.shortAtOp = r.dev->transferCount() + 2;  // the first poll reads short
        EXPECT_FALSE(r.channel->SendVersionCommand(28));
        EXPECT_EQ(r.channel->lastPolls(), 1);
    }
    {
        // No drive open: nothing is sent.
        Rig r;
        EXPECT_FALSE(r.channel->SendExitCommand());
        EXPECT_TRUE(r.dev->trace().empty());
    }
}

TEST(CommandProtocol, LongExchangeLimits)
{
    struct Limit {
        std::int32_t flash;
        int ticks;
    };
    // max(gFlashSize div 2048, 30): the floor of 30 holds below 60 KiB; 64 KiB gives 32.
    for (const Limit &l : {Limit{0, 30}, Limit{32 * 1024, 30}, Limit{61439, 30}, Limit{61440, 30},
                           Limit{63488, 31}, Limit{64 * 1024, 32}, Limit{1 << 20, 512},
                           Limit{0x4000000, 32768}}) {
        AppState s;
        s.gFlashSize = l.flash;
        TDiskChannel c(s, std::make_shared<EmulatedBus>());
        EXPECT_EQ(c.ImageUpdataTickLimit(), l.ticks) << l.flash;
    }

    struct Case {
        const char *what;
        bool update;  // ImageUpdata, else ImageDelete
        std::int32_t flash;
        ReplyPlan plan;
        bool result;
        std::uint64_t ms;  // fake time spent
        int reads;
    };
    const Case cases[] = {
        {"1 MiB never answered", true, 1 << 20, {ReplyPlan::Never}, false, 51200, 51},
        {"64 KiB never answered", true, 64 * 1024, {ReplyPlan::Never}, false, 3200, 3},
        {"32 KiB never answered", true, 32 * 1024, {ReplyPlan::Never}, false, 3000, 3},
        {"answered on the first read", true, 1 << 20, {ReplyPlan::Normal}, true, 1000, 1},
        {"answered on the fourth read", true, 1 << 20, {ReplyPlan::AfterReads, 4}, true, 4000, 4},
        {"refused on the first read", true, 1 << 20, {ReplyPlan::Fail}, false, 1000, 1},
        {"delete never answered", false, 1 << 20, {ReplyPlan::Never}, false, 5000, 5},
        {"delete answered on the fifth read", false, 0, {ReplyPlan::AfterReads, 5}, true, 5000, 5},
        {"delete answered too late", false, 0, {ReplyPlan::AfterReads, 6}, false, 5000, 5},
    };
    for (const Case &c : cases) {
        Rig r;
        ASSERT_TRUE(r.channel->BeginJobSequence(nullptr));
        r.state.gFlashSize = c.flash;
        r.dev->clearTrace();
        r.dev->planReply(c.update ? 5 : 7, c.plan);
        const std::uint64_t before = r.waiter.sleptMs();
        const int pumps = r.waiter.pumpCalls();
        r.ui.gauge = 0;
        const bool ok = c.update ? r.channel->SendImageUpdataCommand() : r.channel->SendImageDeleteCommand(0);
        EXPECT_EQ(ok, c.result) << c.what;
        EXPECT_EQ(r.waiter.sleptMs() - before, c.ms) << c.what;
        EXPECT_EQ(r.commandReads(), c.reads) << c.what;
        // A message pump and a gauge step on every tick.
        EXPECT_EQ(std::uint64_t(r.waiter.pumpCalls() - pumps), c.ms / 100) << c.what;
        EXPECT_EQ(r.ui.gauge, int((c.ms / 100) % 101)) << c.what;
    }
}

TEST(CommandProtocol, ResetReportsItsWriteAndWaitsForNoReply)
{
    Rig r;
    r.open();
    r.dev->clearTrace();
    const std::uint64_t before = r.waiter.sleptMs();
    EXPECT_TRUE(r.channel->SendResetCommand());
    EXPECT_EQ(r.commandReads(), 0);
    EXPECT_EQ(r.waiter.sleptMs(), before);
    r.dev->faults.ioErrorAtOp = r.dev->transferCount() + 1;
    EXPECT_FALSE(r.channel->SendResetCommand());  // a failed write is reported
    r.channel->CloseDrive();
    EXPECT_FALSE(r.channel->SendResetCommand());
}

namespace {

// Runs a job the way the image jobs do: the sequence, the job's own work, lock, Exit, and the
// standard failure path with the image-write texts.
bool runJob(Rig &r, const std::function<bool()> &work, QString *failed)
{
    r.state.gBusy = true;
    QString step;
    bool ok = r.channel->BeginJobSequence(&step);
    if (ok && !work()) {
        step = QStringLiteral("Flash");
        ok = false;
    }
    if (ok)
        ok = r.channel->EndJobSequence(&step);
    if (!ok) {
        r.channel->FailJob(step == QLatin1String("Exit") ? ExitFailure() : ImageWriteFailure(step),
                           TDiskChannel::ExitAttemptAfter(step));
    } else {
        r.state.gBusy = false;
    }
    *failed = step;
    return ok;
}

} // namespace

TEST(JobSequence, SuccessOrderPausesAndClose)
{
    Rig r;
    QStringList steps;
    r.channel->stepDone = [&](const QString &s) { steps << s; };
    QString failed;
    bool workRan = false;
    ASSERT_TRUE(runJob(r, [&] {
        workRan = true;
        EXPECT_EQ(r.dev->state(), EmulatedProgrammer::Unlocked);
        return r.channel->ZeroImageSlot(4, 20480);
    }, &failed));
    EXPECT_TRUE(workRan);
    EXPECT_TRUE(failed.isEmpty());
    EXPECT_EQ(steps, (QStringList{"CreateLock", "Version", "Download_In", "Unlock", "lock", "Exit"}));
    EXPECT_EQ(r.codes(), (std::vector<int>{10, 8, 1, 2, 9}));
    EXPECT_FALSE(r.channel->jobActive());
    EXPECT_FALSE(r.state.gBusy);
    // The drive was opened exclusively once and closed last: nothing touches the device after.
    const auto t = r.dev->trace();
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.back().kind, EmuEvent::Close);
    EXPECT_EQ(t.front().kind, EmuEvent::Open);
    EXPECT_EQ(t.front().note, QStringLiteral("exclusive"));
    EXPECT_EQ(t.back().handle, t.front().handle);
    EXPECT_TRUE(r.dev->violations().isEmpty()) << r.dev->violations().join('\n').toStdString();
    EXPECT_TRUE(r.dialogs.shown.empty());
}

TEST(JobSequence, EveryStepFailurePath)
{
    struct Case {
        const char *step;
        std::function<void(Rig &)> inject;
        bool exitAttempt;
        std::vector<int> codes;  // commands the device saw
    };
    auto never = [](int code) { return [code](Rig &r) { r.dev->planReply(std::uint8_t(code), {ReplyPlan::Never}); }; };
    auto refuse = [](int code) { return [code](Rig &r) { r.dev->planReply(std::uint8_t(code), {ReplyPlan::Fail}); }; };
    const std::vector<Case> cases = {
        {"CreateLock", [](Rig &r) { r.dev->faults.busyExclusiveOpens = -1; }, false, {}},
        {"Version", never(10), false, {10}},
        {"Version", [](Rig &r) { r.dev->minimumRelease = 29; }, false, {10}},
        {"Download_In", refuse(8), false, {10, 8}},
        {"Unlock", refuse(1), true, {10, 8, 1, 9}},
        {"Flash", [](Rig &r) { r.dev->faults.corruptOffset = slotOffset(4) + 20479; r.dev->faults.corruptLength = 1; }, true, {10, 8, 1, 9}},
        {"lock", refuse(2), true, {10, 8, 1, 2, 9}},
        {"Exit", never(9), false, {10, 8, 1, 2, 9}},
    };
    for (const Case &c : cases) {
        Rig r;
        c.inject(r);
        r.ui.gauge = 37;
        QString failed;
        EXPECT_FALSE(runJob(r, [&] { return r.channel->ZeroImageSlot(4, 20480); }, &failed)) << c.step;
        EXPECT_EQ(failed, QLatin1String(c.step));
        EXPECT_EQ(r.codes(), c.codes) << c.step;
        EXPECT_EQ(r.ui.gauge, 0) << c.step;
        EXPECT_FALSE(r.state.gBusy) << c.step;
        EXPECT_FALSE(r.channel->jobActive()) << c.step;
        // Whatever failed, the drive is closed and nothing reaches the device after the close.
        const auto t = r.dev->trace();
        if (QLatin1String(c.step) != QLatin1String("CreateLock")) {
            ASSERT_FALSE(t.empty());
            EXPECT_EQ(t.back().kind, EmuEvent::Close) << c.step;
        } else {
            for (const auto &e : t)
                EXPECT_EQ(e.kind, EmuEvent::OpenFailed);
        }
        // The step's failure: one log line with the time stamp, one box.
        const bool exitStep = QLatin1String(c.step) == QLatin1String("Exit");
        const QString log = exitStep ? QStringLiteral("******退出镜像模式错误! ERR:Exit")
                                     : QStringLiteral("******镜像数据写入错误! ERR:") + c.step;
        const QString box = exitStep ? QStringLiteral("退出镜像模式错误! ERR:Exit!")
                                     : QStringLiteral("镜像数据写入错误! ERR:") + c.step + QLatin1Char('!');
        ASSERT_FALSE(r.ui.log.isEmpty()) << c.step;
        EXPECT_EQ(r.ui.log.last(), log + r.waiter.now().toString(QStringLiteral("yyyy-MM-dd,hh:mm:ss"))
                                       + QStringLiteral("******"));
        ASSERT_EQ(r.dialogs.shown.size(), 1u) << c.step;
        EXPECT_EQ(r.dialogs.shown[0].text, box);
        EXPECT_EQ(r.dialogs.shown[0].caption, QStringLiteral("ERROR"));
        EXPECT_EQ(r.dialogs.shown[0].icon, platform::MsgIcon::Error);
        EXPECT_EQ(TDiskChannel::ExitAttemptAfter(QLatin1String(c.step)), c.exitAttempt);
    }
}

TEST(JobSequence, FailedExitAttemptIsReportedBeforeTheStep)
{
    Rig r;
    r.dev->planReply(2, {ReplyPlan::Fail});   // lock refused
    r.dev->planReply(9, {ReplyPlan::Never});  // and the Exit attempt never answered
    QString failed;
    EXPECT_FALSE(runJob(r, [] { return true; }, &failed));
    EXPECT_EQ(failed, QStringLiteral("lock"));
    ASSERT_EQ(r.dialogs.shown.size(), 2u);
    EXPECT_EQ(r.dialogs.shown[0].text, QStringLiteral("退出镜像模式错误! ERR:Exit!"));
    EXPECT_EQ(r.dialogs.shown[1].text, QStringLiteral("镜像数据写入错误! ERR:lock!"));
    ASSERT_GE(r.ui.log.size(), 2);
    EXPECT_TRUE(r.ui.log[r.ui.log.size() - 2].startsWith(QStringLiteral("******退出镜像模式错误! ERR:Exit")));
    EXPECT_TRUE(r.ui.log.last().startsWith(QStringLiteral("******镜像数据写入错误! ERR:lock")));
    EXPECT_EQ(r.dev->trace().back().kind, EmuEvent::Close);
}

TEST(JobSequence, PausesBetweenSteps)
{
    // Every step answers on its first poll (100 ms); Version and Download_In are followed by
    // 200 ms, lock and Exit preceded by 200 ms.
    Rig r;
    std::vector<std::uint64_t> at;
    r.channel->stepDone = [&](const QString &) { at.push_back(r.waiter.sleptMs()); };
    QString failed;
    ASSERT_TRUE(runJob(r, [] { return true; }, &failed));
    ASSERT_EQ(at.size(), 6u);
    const std::uint64_t open = at[0];
    EXPECT_EQ(at[1] - open, 100u);        // Version
    EXPECT_EQ(at[2] - at[1], 200u + 100u);  // pause, Download_In
    EXPECT_EQ(at[3] - at[2], 200u + 100u);  // pause, Unlock
    EXPECT_EQ(at[4] - at[3], 200u + 100u);  // pause, lock
    EXPECT_EQ(at[5] - at[4], 200u + 100u);  // pause, Exit
}
