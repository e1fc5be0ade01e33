// The read-back job and the deletion on the emulated programmer: gates (presence, "全部镜像",
// firmware), the command order with the double lock, every failing step with its texts and
// Exit attempt, the channels whose current image is reset (from the information sector as it
// is when the job runs), all 200 slots, and the window lock of the deletion.
#include "DeleteJob.h"
#include "DeviceInfo.h"
#include "ReadBackJob.h"
#include "test_image_job_rig.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

// The tests pass this label together with index 200, one past the last slot, 199.
const QString kAll = QStringLiteral("全部镜像");
// The job's message must match as a whole, so the \r between the two sentences counts as part of
// the expected text.
const QString kV79 = QStringLiteral(
    "此版本软件要设备版本号V7.9或以上配合使用,请先升级编程器固件到最新版本后再使用.\r"
    "编程器固件升级方法:点击本软件\"检查版本并更新(编程器固件)\"按钮进行升级.");

// The index is the zero-based slot and the text is the label shown for it, so slot 6 goes with
// "7号镜像".
bool readBack(ImageJobRig &r, int index, const QString &text)
{
    return RunReadBackJob(r.state, r.channel.get(), r.window, r.reader, index, text);
}

// Current images (1-based, 0 = none) in the programmer's information sector.
void setCurrent(ImageJobRig &r, std::array<int, 4> current)
{
    // The sector stores zero-based numbers: image 3 is written as 2, and 0 wraps to 65535 in the
    // 16-bit field, which stands for no image.
    for (int c = 0; c < 4; ++c)
        r.dev->info.currentImages[std::size_t(c)] = std::uint16_t(current[std::size_t(c)] - 1);
    // The loop changes only the emulator's info structure. The jobs read the sector, so it has to
    // be written again afterwards.
    r.dev->writeInfoSector();
}

// Splits the deletion into its two halves, confirm() and run(), so that a test can look at the
// state in between. The member r must stay declared before job, whose initialiser uses it.
struct Deleter {
    ImageJobRig &r;
    TDeleteJob job{r.state, r.window};
    // Stays -1 until the job asks for its timer, which tells "never armed" apart from a real
    // delay.
    int armed = -1;
    bool confirm(int index, const QString &text, bool all = false)
    {
        // The callback only notes the delay. Nothing fires by itself, so the job's second half
        // runs when the test calls run().
        return job.Confirm(index, text, all, [this](int ms) { armed = ms; });
    }
    // Takes no index: the job can only work with what confirm() left in it.
    bool run() { return job.Run(r.channel.get()); }
};

} // namespace

// Follows one read of a slot that holds an image, from the open to the close, and checks that the
// window and the busy flag are released at the end.
TEST(ReadBackJob, ReadsAndClosesWithDoubleLock)
{
    ImageJobRig r;
    ASSERT_TRUE(r.download(6));
    // The download has filled the trace, the dialogs and the log with its own entries. They are
    // cleared so that the exact comparisons below see the read-back alone.
    r.dev->clearTrace();
    r.dialogs.shown.clear();
    r.ui.log.clear();
    EXPECT_TRUE(readBack(r, 6, QStringLiteral("7号镜像")));
    EXPECT_TRUE(r.dev->violations().isEmpty()) << r.dev->violations().join('\n').toStdString();
    EXPECT_EQ(r.reports, 1);
    // Four channels with data give 64 entries. The two-channel test below, on a slot nothing was
    // downloaded to, gets 8.
    EXPECT_EQ(r.report.size(), 64);
    EXPECT_EQ(r.ui.log, QStringList{"******编程器配置参数已读取完成!" + r.stamp() + "******"});
    ASSERT_EQ(r.dialogs.shown.size(), 1u);
    EXPECT_EQ(r.dialogs.shown[0].text, "编程器配置参数已读取完成!");
    EXPECT_EQ(r.dialogs.shown[0].caption, "OK");
    EXPECT_EQ(r.dialogs.shown[0].icon, platform::MsgIcon::Information);
    // By the step names in FailingSteps, command 10 is Version, 8 is Download_In, 1 is Unlock, 2
    // is lock and 9 is Exit. Command 6 reads one channel, numbered from 1. The lock is sent twice
    // before Exit.
    const QStringList expected = {"open", "cmd 10 ok", "cmd 8 ok", "cmd 1 ok", "cmd 6 1 ok", "cmd 6 2 ok",
                                  "cmd 6 3 ok", "cmd 6 4 ok", "cmd 2 ok", "cmd 2 ok", "cmd 9 ok", "close"};
    EXPECT_EQ(r.order(), expected) << r.order().join('\n').toStdString();
    EXPECT_FALSE(r.state.gBusy);
    EXPECT_TRUE(r.unlocked());
    EXPECT_TRUE(r.closed());
}

TEST(ReadBackJob, ChannelCountOfTheConnectedProgrammer)
{
    // A remote session left another programmer's count in gChannelCount: the report follows the
    // programmer that is connected (2 channels here).
    ImageJobRig r;
    r.dev->info.channelCount = 2;
    r.dev->writeInfoSector();
    // The wrong count is larger than the real one, so a job that used it would show up as four
    // reads instead of two.
    r.state.gChannelCount = 4;
    setCurrent(r, {3, 5, 0, 0});
    EXPECT_TRUE(readBack(r, 0, QStringLiteral("1号镜像")));
    EXPECT_EQ(r.report.size(), 8);
    // Each channel read is one trace entry starting with "cmd 6", so the number of matches is the
    // number of channels asked.
    EXPECT_EQ(r.order().filter("cmd 6").size(), 2);
    // The current images come along, for the deletion's question.
    EXPECT_EQ(r.state.gCurrentImages[0], 3);
    // The sector holds 4 for this channel. The job adds the one back, so the state counts from 1
    // again.
    EXPECT_EQ(r.state.gCurrentImages[1], 5);
}

// A refused read returns false and leaves the trace empty, which shows that the gate comes before
// the disk is opened.
TEST(ReadBackJob, Gates)
{
    // "全部镜像": refused before anything touches the disk.
    {
        ImageJobRig r;
        EXPECT_FALSE(readBack(r, 200, kAll));
        EXPECT_TRUE(r.dev->trace().empty());
        ASSERT_EQ(r.dialogs.shown.size(), 1u);
        EXPECT_EQ(r.dialogs.shown[0].text, "选择\"全部镜像\"时,只有删除按钮有效,请选择其它镜像号再读.");
        EXPECT_EQ(r.dialogs.shown[0].caption, "提示");
        EXPECT_EQ(r.dialogs.shown[0].icon, platform::MsgIcon::Warning);
    }
    // No programmer.
    {
        ImageJobRig r;
        r.state.gProgrammerPresent = false;
        // Set beforehand so that the check for false below proves the refusal clears the flag.
        // With the flag already false the check would say nothing.
        r.state.gBusy = true;
        EXPECT_FALSE(readBack(r, 0, QStringLiteral("1号镜像")));
        EXPECT_EQ(r.ui.log, QStringList{"没发现编程器,请检查连接!"});
        EXPECT_EQ(r.dialogs.shown.at(0).caption, "错误");
        EXPECT_FALSE(r.state.gBusy);
        EXPECT_TRUE(r.unlocked());
        EXPECT_TRUE(r.dev->trace().empty());
    }
}

// Runs the same version table through both jobs, since each has its own entry point and either
// could lose the gate.
TEST(ImageJobs, FirmwareVersions)
{
    struct Case {
        int ui, vedar;
        bool passes;
    };
    // Both parts have to pass on their own: the first at least 7, the second at least 9. So 12.5
    // is refused although 12 is above 7, and 6.30 is refused although 30 is above 9. 7.9 is the
    // lowest version that passes.
    for (const Case c : {Case{7, 8, false}, Case{12, 5, false}, Case{6, 30, false}, Case{7, 9, true}, Case{12, 20, true}}) {
        SCOPED_TRACE(QStringLiteral("V%1.%2").arg(c.ui).arg(c.vedar).toStdString());
        {
            ImageJobRig r;
            r.state.gUiVersion = std::uint16_t(c.ui);
            r.state.gVedarVersion = std::uint16_t(c.vedar);
            EXPECT_EQ(readBack(r, 0, QStringLiteral("1号镜像")), c.passes);
            EXPECT_EQ(r.dev->trace().empty(), !c.passes);
            EXPECT_EQ(r.dialogs.messages().contains(kV79), !c.passes);
        }
        {
            ImageJobRig r;
            r.state.gUiVersion = std::uint16_t(c.ui);
            r.state.gVedarVersion = std::uint16_t(c.vedar);
            // The answer is scripted for every row, but only a passing version gets as far as the
            // question.
            r.dialogs.answerMessage(platform::MsgResult::Yes);
            Deleter d{r};
            EXPECT_EQ(d.confirm(0, QStringLiteral("1号镜像")), c.passes);
            EXPECT_EQ(d.armed, c.passes ? 100 : -1);
            ASSERT_FALSE(r.dialogs.shown.empty());
            // The first box is either the version message or the question, so a refused version
            // must not ask anything before it.
            EXPECT_EQ(r.dialogs.shown[0].text == kV79, !c.passes);
        }
    }
}

// Breaks one step per row and checks the log line, the box, whether Exit is still sent, and that
// everything is released again.
TEST(ReadBackJob, FailingSteps)
{
    // The log field is the line without its time stamp and closing stars, which the check appends.
    // The step name only labels a failing row.
    struct Case {
        const char *step;
        std::function<void(EmulatedProgrammer &)> fault;
        QString log, box;
        bool exitAttempt;
    };
    const QString w = QStringLiteral("镜像数据写入错误! ERR:");
    // The lock row plans two replies for command 2, a normal one and a failing one, so it is the
    // second of the two locks that fails. Unlock is the one row with an Exit attempt, and its text
    // speaks of reading where its neighbours speak of writing.
    const std::vector<Case> cases = {
        {"CreateLock", [](EmulatedProgrammer &d) { d.faults.openError = EACCES; }, "******" + w + "CreateLock", w + "CreateLock!", false},
        {"Version", [](EmulatedProgrammer &d) { d.planReply(10, {ReplyPlan::Fail}); }, "******" + w + "Version", w + "Version!", false},
        {"Download_In", [](EmulatedProgrammer &d) { d.planReply(8, {ReplyPlan::Fail}); }, "******" + w + "Download_In", w + "Download_In!", false},
        {"Unlock", [](EmulatedProgrammer &d) { d.planReply(1, {ReplyPlan::Fail}); },
         "******镜像数据读取错误! ERR:Unlock", "镜像数据读取错误! ERR:Unlock!", true},
        {"lock", [](EmulatedProgrammer &d) { d.planReply(2, {}); d.planReply(2, {ReplyPlan::Fail}); },
         "******" + w + "lock", w + "lock!", false},
        {"Exit", [](EmulatedProgrammer &d) { d.planReply(9, {ReplyPlan::Fail}); },
         "******退出镜像模式错误! ERR:Exit", "退出镜像模式错误! ERR:Exit!", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.step);
        ImageJobRig r;
        c.fault(*r.dev);
        EXPECT_FALSE(readBack(r, 0, QStringLiteral("1号镜像")));
        EXPECT_EQ(r.ui.log.back(), c.log + r.stamp() + "******");
        EXPECT_EQ(r.dialogs.shown.back().text, c.box);
        EXPECT_EQ(r.dialogs.shown.back().caption, "ERROR");
        EXPECT_EQ(r.dialogs.shown.back().icon, platform::MsgIcon::Error);
        EXPECT_EQ(r.ui.gauge, 0);
        // The Exit attempt comes right after the failed command, when the table has one.
        const QStringList order = r.order();
        // Stays -1 in the CreateLock row, where the open fails and no command is ever sent.
        int failed = -1;
        for (int i = 0; i < order.size() && failed < 0; ++i)
            if (order[i].contains("planned failure"))
                failed = i;
        // Without the test for failed >= 0, an index of -1 would look at entry 0. value() gives an
        // empty string past the end, so a failure in the last entry counts as no Exit.
        const bool exitAfter = failed >= 0 && order.value(failed + 1).startsWith("cmd 9");
        EXPECT_EQ(exitAfter, c.exitAttempt) << order.join('\n').toStdString();
        EXPECT_FALSE(r.channel->jobActive());
        EXPECT_FALSE(r.state.gBusy);
        EXPECT_TRUE(r.unlocked());
    }
}

// A failed channel read is handled differently from the steps above: the job still closes the
// session in order, and the message names no step.
TEST(ReadBackJob, FailedReadStillSendsLockAndExit)
{
    ImageJobRig r;
    // The plan hits the first channel's read. The remaining channels are not tried afterwards.
    r.dev->planReply(6, {ReplyPlan::Fail});
    EXPECT_FALSE(readBack(r, 4, QStringLiteral("5号镜像")));
    EXPECT_EQ(r.reports, 0);
    EXPECT_EQ(r.ui.log, QStringList{"******读取编程器配置参数错误!" + r.stamp() + "******"});
    EXPECT_EQ(r.dialogs.messages(), QStringList{"读取编程器配置参数错误!"});
    EXPECT_EQ(r.dialogs.shown[0].caption, "错误");
    // Skips the four entries open, 10, 8 and 1. A single lock follows the failure, where a
    // successful read sends two.
    EXPECT_EQ(r.order().mid(4), (QStringList{"cmd 6 1 planned failure", "cmd 2 ok", "cmd 9 ok", "close"}));
    EXPECT_TRUE(r.unlocked());
}

// ---------------------------------------------------------------- deletion

TEST(DeleteJob, QuestionAndLock)
{
    ImageJobRig r;
    // The values count from 1, so index 6 is compared as 7. It matches the first and third
    // channels, which the question names as "AC".
    r.state.gCurrentImages = {7, 0, 7, 2};
    // No: nothing happens.
    {
        Deleter d{r};
        r.dialogs.answerMessage(platform::MsgResult::No);
        EXPECT_FALSE(d.confirm(6, QStringLiteral("7号镜像")));
        EXPECT_EQ(d.armed, -1);
        EXPECT_FALSE(r.state.gBusy);
        // Not a single lock or unlock request may reach the window when the answer is No.
        EXPECT_TRUE(r.window.enabled.empty());
        EXPECT_EQ(r.dialogs.shown[0].text, "7号镜像是AC通道的当前镜像\r删除镜像数据后无法恢复,只能重新下载镜像数据!\r"
                                           "            是否确定删除?");
        EXPECT_EQ(r.dialogs.shown[0].buttons, platform::MsgButtons::YesNo);
        EXPECT_EQ(r.dialogs.shown[0].icon, platform::MsgIcon::Information);
    }
    // Yes on an image that is nobody's current one: the plain question; locked, busy, armed.
    {
        Deleter d{r};
        r.dialogs.shown.clear();
        r.dialogs.answerMessage(platform::MsgResult::Yes);
        EXPECT_TRUE(d.confirm(4, QStringLiteral("5号镜像")));
        EXPECT_EQ(r.dialogs.shown[0].text, "删除镜像数据后无法恢复,只能重新下载镜像数据!\r            是否确定删除?");
        EXPECT_EQ(d.armed, 100);
        // Busy and locked hold from the confirmation on, not from the start of the run, so nothing
        // else can be started while the timer is pending.
        EXPECT_TRUE(r.state.gBusy);
        EXPECT_TRUE(r.locked());
        EXPECT_EQ(d.job.chosenIndex(), 4);
    }
    // No programmer: refused, unlocked.
    {
        Deleter d{r};
        // The block before left the state busy and the window locked, because its job never ran.
        // The checks below therefore show that this refusal releases both.
        r.state.gDriveNumber = 0;
        r.dialogs.shown.clear();
        EXPECT_FALSE(d.confirm(4, QStringLiteral("5号镜像")));
        EXPECT_EQ(r.dialogs.messages(), QStringList{"没发现编程器,请检查连接!"});
        EXPECT_FALSE(r.state.gBusy);
        EXPECT_TRUE(r.unlocked());
    }
}

// Checks which channels are reset: one command 7 per channel that has the deleted image as its
// current one, or a single command for the whole programmer.
TEST(DeleteJob, CurrentImagesDecideTheCommands)
{
    struct Case {
        const char *name;
        std::array<int, 4> current;
        int channels;
        QStringList commands;
    };
    // The argument of command 7 is the channel counted from 1, and 0 means all. {7, 3, 7, 0} gives
    // 1 and 3. {7, 7, 0, 0} gives 0 on a two-channel programmer, because only the connected
    // channels are compared.
    const std::vector<Case> cases = {
        {"current on A and C", {7, 3, 7, 0}, 4, {"cmd 7 1 ok", "cmd 7 3 ok"}},
        {"current on all", {7, 7, 7, 7}, 4, {"cmd 7 0 ok"}},
        {"current on all of two channels", {7, 7, 0, 0}, 2, {"cmd 7 0 ok"}},
        {"current on B only", {1, 7, 1, 1}, 4, {"cmd 7 2 ok"}},
        {"current nowhere", {1, 2, 3, 4}, 4, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ImageJobRig r;
        ASSERT_TRUE(r.download(6));
        r.dev->info.channelCount = std::uint8_t(c.channels);
        // Comes after the channel count is changed, because its sector write stores both.
        setCurrent(r, c.current);
        // Detection's view is older: the job reads the programmer's own.
        r.state.gCurrentImages = {0, 0, 0, 0};
        // Puts a marker directly behind the range to be cleared: 20480 bytes are 40 sectors of
        // 512, so this is the first sector that must survive.
        r.dev->poke(disklayout::slotOffset(6) + 20480, QByteArray(512, 'M'));
        Deleter d{r};
        r.dialogs.answerMessage(platform::MsgResult::Yes);
        ASSERT_TRUE(d.confirm(6, QStringLiteral("7号镜像")));
        r.dev->clearTrace();
        r.ui.log.clear();
        r.dialogs.shown.clear();
        EXPECT_TRUE(d.run());
        EXPECT_TRUE(r.dev->violations().isEmpty()) << r.dev->violations().join('\n').toStdString();
        // The slot is cleared after Unlock and before any channel is reset. Unlike the read-back,
        // the deletion sends the lock once.
        QStringList expected = {"open", "cmd 10 ok", "cmd 8 ok", "cmd 1 ok", "zero 6 20480"};
        expected << c.commands << "cmd 2 ok" << "cmd 9 ok" << "close";
        EXPECT_EQ(r.order(), expected) << r.order().join('\n').toStdString();
        EXPECT_TRUE(r.dev->imageDeleted(6));
        EXPECT_EQ(r.ui.log, QStringList{"******7号镜像已成功删除" + r.stamp() + "******"});
        EXPECT_EQ(r.dialogs.messages(), QStringList{"7号镜像已成功删除"});
        EXPECT_EQ(r.dialogs.shown[0].caption, "OK");
        EXPECT_EQ(r.ui.gauge, 100);
        EXPECT_FALSE(r.state.gBusy);
        EXPECT_TRUE(r.unlocked());
        // Bytes beyond the first 20480 of the slot are left as they were.
        EXPECT_EQ(r.dev->slotRegion(6, 20480, 512), QByteArray(512, 'M'));
        // And reading it back now gives the empty report.
        r.reports = 0;
        // Uses the same rig and channel, so it also shows that the deletion left the disk free to
        // be opened again.
        EXPECT_TRUE(readBack(r, 6, QStringLiteral("7号镜像")));
        EXPECT_EQ(r.report.value(1), "该通道无数据(空白)");
    }
}

// Each of the 200 slots is cleared, in ascending order and whether or not it holds an image, and
// then one command resets all channels.
TEST(DeleteJob, AllImages)
{
    ImageJobRig r;
    ASSERT_TRUE(r.download(0));
    ASSERT_TRUE(r.download(199));
    // The channels have different current images and the last has none. Command 7 0 is still
    // expected, because deleting everything does not compare them.
    setCurrent(r, {1, 1, 200, 0});
    r.dialogs.shown.clear();
    Deleter d{r};
    r.dialogs.answerMessage(platform::MsgResult::Yes);
    ASSERT_TRUE(d.confirm(200, kAll, true));
    // The whole list names no channel.
    EXPECT_EQ(r.dialogs.shown[0].text, "删除镜像数据后无法恢复,只能重新下载镜像数据!\r            是否确定删除?");
    r.dev->clearTrace();
    EXPECT_TRUE(d.run());
    QStringList expected = {"open", "cmd 10 ok", "cmd 8 ok", "cmd 1 ok"};
    for (int i = 0; i < 200; ++i)
        expected << QStringLiteral("zero %1 20480").arg(i);
    expected << "cmd 7 0 ok" << "cmd 2 ok" << "cmd 9 ok" << "close";
    EXPECT_EQ(r.order(), expected);
    // Slots 0 and 199 held an image, while 1 and 100 were never filled. Both kinds must end up as
    // deleted.
    for (int i : {0, 1, 100, 199})
        EXPECT_TRUE(r.dev->imageDeleted(i)) << i;
    EXPECT_EQ(r.ui.log.back(), "******全部镜像已成功删除" + r.stamp() + "******");
    EXPECT_FALSE(r.state.gBusy);
}

// As for the read-back, but with the clearing and the channel reset as further steps, some of them
// in both the single and the "all" form.
TEST(DeleteJob, FailingSteps)
{
    struct Case {
        const char *name;
        bool all;
        std::function<void(EmulatedProgrammer &)> fault;
        QStringList logs;  // the lines the failure logs (each + time stamp + "******")
        QString box;
        bool exitAttempt;
        QStringList tail;  // the trace's last entries
    };
    const QString w = QStringLiteral("镜像数据写入错误! ERR:");
    // Index 5 is the image the single rows delete. In the "all" rows the same slot lies inside the
    // run, so slots 0 to 4 are cleared before the error.
    const std::uint64_t slot5 = disklayout::slotOffset(5);
    // The same write error is reported as Config for one image and as ImageDelete for all. A
    // failing command 7 logs two lines, but only the second appears in the box.
    const std::vector<Case> cases = {
        {"CreateLock", false, [](EmulatedProgrammer &d) { d.faults.openError = EACCES; },
         {"******" + w + "CreateLock"}, w + "CreateLock!", false, {}},
        {"Version", false, [](EmulatedProgrammer &d) { d.planReply(10, {ReplyPlan::Fail}); },
         {"******" + w + "Version"}, w + "Version!", false, {"cmd 10 planned failure", "close"}},
        {"Download_In", false, [](EmulatedProgrammer &d) { d.planReply(8, {ReplyPlan::Fail}); },
         {"******" + w + "Download_In"}, w + "Download_In!", false, {"cmd 8 planned failure", "close"}},
        {"Unlock", false, [](EmulatedProgrammer &d) { d.planReply(1, {ReplyPlan::Fail}); },
         {"******" + w + "Unlock"}, w + "Unlock!", true, {"cmd 1 planned failure", "cmd 9 ok", "close"}},
        {"Config", false, [](EmulatedProgrammer &d) {
             // The fault covers the first 512 bytes of the slot, so the 20480-byte clearing runs
             // into it at once.
             d.faults.ioErrorOnWrite = true; d.faults.ioErrorOffset = slot5; d.faults.ioErrorLength = 512; },
         {"******" + w + "Config"}, w + "Config!", true, {"cmd 9 ok", "close"}},
        {"zero-fill while deleting all", true, [](EmulatedProgrammer &d) {
             d.faults.ioErrorOnWrite = true; d.faults.ioErrorOffset = slot5; d.faults.ioErrorLength = 512; },
         {"******全部镜像删除错误! ERR:ImageDelete"}, "镜像删除错误! ERR:ImageDelete!", true, {"zero 5 20480", "cmd 9 ok", "close"}},
        {"delete command", false, [](EmulatedProgrammer &d) { d.planReply(7, {ReplyPlan::Fail}); },
         {"******当前镜像数据删除错误! ERR:ImageDelete", "******镜像数据删除错误! "}, "镜像数据删除错误! ", true,
         {"cmd 7 1 planned failure", "cmd 9 ok", "close"}},
        {"delete command of all images", true, [](EmulatedProgrammer &d) { d.planReply(7, {ReplyPlan::Fail}); },
         {"******当前镜像数据删除错误! ERR:ImageDelete", "******镜像数据删除错误! "}, "镜像数据删除错误! ", true,
         {"cmd 7 0 planned failure", "cmd 9 ok", "close"}},
        {"lock", false, [](EmulatedProgrammer &d) { d.planReply(2, {ReplyPlan::Fail}); },
         {"******" + w + "lock"}, w + "lock!", true, {"cmd 2 planned failure", "cmd 9 ok", "close"}},
        {"Exit", false, [](EmulatedProgrammer &d) { d.planReply(9, {ReplyPlan::Fail}); },
         {"******退出镜像模式错误! ERR:Exit"}, "退出镜像模式错误! ERR:Exit!", false, {"cmd 9 planned failure", "close"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ImageJobRig r;
        // Makes image 6 current on the first channel only. A single deletion then sends command 7
        // with 1, the deletion of all with 0.
        setCurrent(r, {6, 1, 1, 1});
        Deleter d{r};
        r.dialogs.answerMessage(platform::MsgResult::Yes);
        ASSERT_TRUE(c.all ? d.confirm(200, kAll, true) : d.confirm(5, QStringLiteral("6号镜像")));
        // Set after the confirmation, so that the fault can only strike during run().
        c.fault(*r.dev);
        r.ui.log.clear();
        r.dialogs.shown.clear();
        EXPECT_FALSE(d.run());
        QStringList logs;
        for (const QString &l : c.logs)
            logs << l + r.stamp() + "******";
        // Compares the last lines only, since a job may have logged progress before the failure.
        EXPECT_EQ(r.ui.log.mid(r.ui.log.size() - logs.size()), logs) << r.ui.log.join('\n').toStdString();
        EXPECT_EQ(r.dialogs.messages(), QStringList{c.box});
        EXPECT_EQ(r.dialogs.shown.back().caption, "ERROR");
        // The CreateLock row has no tail to compare, because the disk was never opened.
        if (!c.tail.isEmpty())
            EXPECT_EQ(r.order().mid(r.order().size() - c.tail.size()), c.tail) << r.order().join('\n').toStdString();
        // The condition groups as (exitAttempt or the Exit row) ? 1 : 0. In the Exit row the one
        // match is the failing command itself, which is not sent a second time.
        EXPECT_EQ(r.order().filter("cmd 9").size(), c.exitAttempt || std::string(c.name) == "Exit" ? 1 : 0);
        EXPECT_FALSE(r.channel->jobActive());
        EXPECT_EQ(r.ui.gauge, 0);
        EXPECT_FALSE(r.state.gBusy);
        EXPECT_TRUE(r.unlocked());
    }
}

TEST(DeleteJob, ChoiceFixedAtConfirmation)
{
    // The job deletes the image confirmed, and a deletion that was never confirmed does nothing
    // on the disk.
    ImageJobRig r;
    // Never confirmed, so its run() has no chosen image and must return false before the open.
    Deleter none{r};
    EXPECT_FALSE(none.run());
    EXPECT_TRUE(r.dev->trace().empty());
    EXPECT_FALSE(r.state.gBusy);

    ASSERT_TRUE(r.download(9));
    Deleter d{r};
    r.dialogs.answerMessage(platform::MsgResult::Yes);
    ASSERT_TRUE(d.confirm(9, QStringLiteral("10号镜像")));
    EXPECT_TRUE(d.run());
    EXPECT_TRUE(r.dev->imageDeleted(9));
}
