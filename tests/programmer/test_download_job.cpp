// The download job against the emulated programmer on fake time: a whole 4-channel download
// checked with the device-side decoding (block CRCs, check positions, channel keys, per-channel
// blocks, counts and serial numbers, the regions rebuilt), the exact order of commands and
// writes, the overwrite question, every failing step with its texts and Exit attempt, and a
// download through the program's own device bus with PQRSW_EMULATED_PROGRAMMER set.
#include "AppState.h"
#include "Crc32.h"
#include "Dialogs.h"
#include "DiskChannel.h"
#include "DownloadJob.h"
#include "EmulatedProgrammer.h"
#include "ImageParamBlock.h"
#include "ProgrammerDetection.h"
#include "ProgrammerUi.h"
#include "Tea.h"
#include "TransferCodec.h"
#include "Waiter.h"
#include "test_download_fakes.h"
#include "DownloadRig.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <set>

using namespace disklayout;
using namespace imagelayout;


// Runs one complete download and decodes the result twice, once channel by channel through the rig
// and once through the emulator's own decoder. Keys, check positions and fill bytes are random, so
// the test compares properties such as CRCs, distinctness and agreement between copies instead of
// fixed bytes. The command order and the log are then pinned as whole lists.
TEST(DownloadJob, FourChannelDownloadDecodesOnTheDevice)
{
    Rig r;
    // With this set the run sends command 5 after the last channel block and logs the lines about
    // switching the image; the two lists at the end of the test expect both.
    r.settings.switchToImage = true;
    ASSERT_TRUE(r.run());
    // The job can succeed while the emulator has noted a breach of its own rules, so the
    // violations are checked separately and printed on failure.
    EXPECT_TRUE(r.dev->violations().isEmpty()) << r.dev->violations().join('\n').toStdString();
    // A never-written slot brings no question: the only box is the final one.
    EXPECT_EQ(r.dialogs.messages(), QStringList{QStringLiteral("镜像数据已更新完成!")});
    EXPECT_EQ(r.dialogs.shown.back().caption, QStringLiteral("OK"));
    EXPECT_EQ(r.dialogs.shown.back().icon, platform::MsgIcon::Information);
    EXPECT_EQ(r.window.sounds, 1);
    EXPECT_FALSE(r.state.gBusy);
    EXPECT_TRUE(r.unlocked());
    EXPECT_EQ(r.ui.gauge, 100);

    // The positions held in the state are the reference: all four channel blocks must carry this
    // same triple.
    const TCheckPositions p = {r.state.gCheckPositions[0], r.state.gCheckPositions[1], r.state.gCheckPositions[2]};
    const QByteArray flash = qb(r.window.editors[0]);
    // These sets collect one entry per channel. A size of four after the loop means that no two
    // channels shared a value.
    std::set<QByteArray> keys, fills;
    std::set<std::vector<int>> countPositions;
    for (int c = 0; c < 4; ++c) {
        SCOPED_TRACE(c);
        const Rig::Channel ch = r.decode(c);
        const auto *b = reinterpret_cast<const std::uint8_t *>(ch.block.constData());
        // The block's CRC covers bytes 0 to 4069 and is stored at 4072. The three region CRCs from
        // 4076 on lie behind it and are not covered, so they need their own checks.
        EXPECT_EQ(le32(ch.block, 4072), Crc32(b, 4070));
        EXPECT_EQ(ch.positions, p);
        // Key: eight distinct non-zero random bytes, then the channel's key material.
        std::set<std::uint8_t> head(ch.key.begin(), ch.key.begin() + 8);
        // A set drops duplicates, so a size of eight proves the random bytes distinct; the missing
        // zero is checked on its own.
        EXPECT_EQ(head.size(), 8u);
        EXPECT_EQ(head.count(0), 0u);
        // The expected tail depends on the channel: channel 2 gives 0xB0 + 16 + i, that is 0xC0 to
        // 0xC7. These tails alone already make the four keys differ.
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(ch.key[std::size_t(8 + i)], 0xB0 + 8 * c + i);
        keys.insert(QByteArray(reinterpret_cast<const char *>(ch.key.data()), 16));
        // Channels A to C carry 0xFF and D carries 0x00. D still gets a complete block, so the
        // other checks in this loop apply to it as well. The cast is needed because a signed char
        // holding 0xFF would compare as -1.
        EXPECT_EQ(std::uint8_t(ch.block[78]), c < 3 ? 0xFF : 0x00);
        // Serial: 0x100 + (2 - 1) x 4 + c, least significant byte first.
        EXPECT_EQ(ch.block.mid(102, 4), QByteArray::fromHex(QByteArray::number(0x04 + c, 16).rightJustified(2, '0') + "010000"));
        EXPECT_EQ(le32(ch.block, 642), 1234u);
        // The three region CRCs are taken over the plain editor contents, not over the stored
        // bytes, and are the same in all four channels.
        EXPECT_EQ(le32(ch.block, 4076), Crc32(flash.constData(), kFlashBytes));
        EXPECT_EQ(le32(ch.block, 4080), Crc32(r.window.editors[1].data(), kEepromBytes));
        EXPECT_EQ(le32(ch.block, 4084), Crc32(r.window.editors[2].data(), kOtpromBytes));
        // The per-channel block.
        const auto *s = reinterpret_cast<const std::uint8_t *>(ch.sdmap.constData());
        // The 4096 bytes split into the first KiB of FLASH (0 to 1023), an area of 2048 bytes with
        // the count and the serial number (1024 to 3071), fill bytes (3072 to 4087) and the CRCs
        // of the first two parts at 4088 and 4092.
        EXPECT_EQ(le32(ch.sdmap, 4088), Crc32(s, 1024));
        EXPECT_EQ(le32(ch.sdmap, 4092), Crc32(s + 1024, 2048));
        EXPECT_EQ(ch.sdmap.left(1024), flash.left(1024));
        EXPECT_EQ(SdMapRemainingCount(s), 1234u);
        // The serial number is stored twice, here and at byte 102 of the parameter block. The
        // copies must agree; this one lies inside the range of the second CRC.
        EXPECT_EQ(ch.sdmap.mid(2560, 8), ch.block.mid(102, 8));
        // The vector keeps the order of the four bytes, so two channels count as equal only when
        // all four match in place. The set on the next line ignores order and tests that the four
        // differ among themselves.
        countPositions.insert({s[1024], s[1028], s[1029], s[1033]});
        EXPECT_EQ(std::set<int>({s[1024], s[1028], s[1029], s[1033]}).size(), 4u);
        // No CRC covers these 1016 bytes, so the test can only ask that they differ from channel
        // to channel.
        fills.insert(ch.sdmap.mid(3072, 1016));
    }
    // The emulator's own decoding of the stored image agrees.
    const DecodedImage img = r.dev->decodeImage(kImage, 4, kFlashBytes, kEepromBytes, kOtpromBytes);
    // Must be an ASSERT: with an empty list the loop below would pass without checking anything.
    ASSERT_EQ(img.channels.size(), 4u);
    for (const DecodedChannel &ch : img.channels) {
        EXPECT_TRUE(ch.paramCrcOk && ch.keyTailOk && ch.headCrcOk && ch.countCrcOk);
        EXPECT_EQ(ch.count, 1234u);
        EXPECT_EQ(ch.positions, p);
    }
    // The whole FLASH must match here, first KiB included, so decodeImage has already put the
    // hidden part back. decodeSlotRegion, used below, does not.
    EXPECT_EQ(img.flash, flash);
    EXPECT_EQ(img.eeprom, qb(r.window.editors[1]));
    EXPECT_EQ(img.otprom, qb(r.window.editors[2]));
    EXPECT_TRUE(img.flashCrcOk && img.eepromCrcOk && img.otpromCrcOk);
    EXPECT_EQ(keys.size(), 4u);
    EXPECT_EQ(fills.size(), 4u);
    EXPECT_EQ(countPositions.size(), 4u);
    // The regions: the FLASH with its first KiB hidden, restored from the per-channel block.
    QByteArray rebuilt = r.dev->decodeSlotRegion(kImage, kFlashOffset, kFlashBytes);
    // The slot must not give away the real first KiB, even after decoding.
    EXPECT_NE(rebuilt.left(1024), flash.left(1024));
    // Channel 2 is an arbitrary choice, since the loop above showed that all four blocks carry the
    // same first KiB.
    rebuilt.replace(0, 1024, r.decode(2).sdmap.left(1024));
    EXPECT_EQ(rebuilt, flash);
    EXPECT_EQ(r.dev->decodeSlotRegion(kImage, kEepromOffset, kEepromBytes), qb(r.window.editors[1]));
    EXPECT_EQ(r.dev->decodeSlotRegion(kImage, kOtpromOffset, kOtpromBytes), qb(r.window.editors[2]));
    // slotRegion returns the bytes as stored. They must differ from the editor, which shows that
    // the region was encoded on its way to the device.
    EXPECT_NE(r.dev->slotRegion(kImage, kEepromOffset, kEepromBytes), qb(r.window.editors[1]));

    // The order carries the meaning. Commands 10, 8 and 1 prepare the device, then channels 1 to 4
    // are selected once to look at the existing image before anything is written. Config is 4 x
    // 4096 = 16384 bytes in one go. Each SDMAP write follows its own channel select, because the
    // select decides which channel receives it. Commands 2 and 9 lock and leave, and the drive is
    // closed last.
    const QStringList expected = {
        "open", "cmd 10 ok", "cmd 8 ok", "cmd 1 ok",
        "cmd 6 1 ok", "cmd 6 2 ok", "cmd 6 3 ok", "cmd 6 4 ok",
        "write Config 16384", "write Flash 3072", "write EEPROM 512", "write OTPROM 512",
        "cmd 6 1 ok", "write SDMAP 4096", "cmd 6 2 ok", "write SDMAP 4096",
        "cmd 6 3 ok", "write SDMAP 4096", "cmd 6 4 ok", "write SDMAP 4096",
        "cmd 5 ok", "cmd 2 ok", "cmd 9 ok", "close"};
    EXPECT_EQ(r.order(), expected) << r.order().join('\n').toStdString();

    // The log is compared as a whole list, so an added, missing or moved line fails as well as a
    // changed text.
    const QStringList log = {
        " ", "************镜像数据更新开始:2026-01-02,03:04:05************", "正在初始化设备",
        "如果是刚刚进入镜像更新模式(联机),系统或者杀毒软件可能会对设备U盘扫描,",
        "这时初始化时间会延长,请耐心等待,如想初始化时间缩短可设置禁止U盘扫描", "设备初始化成功",
        "开始发送命令", "命令发送成功", "下面将进行数据更新,请耐心等待......",
        "数据更新完成,正在切换当前镜像",
        "已勾选\"下载镜像后切换该镜像号为当前镜像\"下载时间将会延长,请耐心等待......", "切换镜像成功",
        "***********镜像数据已更新完成!" + r.stamp() + "***********"};
    EXPECT_EQ(r.ui.log, log) << r.ui.log.join('\n').toStdString();
}

// Uses one rig for three runs: the first fills the slot, the second is refused at the question,
// the third overwrites. Each run relies on the image the one before left behind.
TEST(DownloadJob, OverwriteQuestionForASlotWithARemainingCount)
{
    Rig r;
    ASSERT_TRUE(r.run());
    // Counts used up on channels A to C, 7 left on D, which this download does not enable.
    for (int c = 0; c < 3; ++c)
        r.setRemainingCount(c, 0);
    // With A to C at zero, D alone can raise the question. This pins that the job looks at the
    // counts of all four channels and not just of the enabled ones.
    r.setRemainingCount(3, 7);
    // Confirms that the edited count can be read back; without this, a setter that did nothing
    // would blur the later checks.
    EXPECT_EQ(SdMapRemainingCount(reinterpret_cast<const std::uint8_t *>(r.decode(3).sdmap.constData())), 7u);
    const QString question = QStringLiteral(
        "此镜像号位置已经存在数据了,设置的烧录次数还没用完!\r\r建议先读出此镜像号的配置参数,查看后再确定是否覆盖.\r\r\r"
        "            是否确定马上覆盖?");

    // No: Exit attempt, closed, nothing written.
    r.dev->clearTrace();
    r.dialogs.shown.clear();
    r.ui.log.clear();
    r.dialogs.answerMessage(platform::MsgResult::No);
    // The first run cleared the flag. It is set again so that the check for false below proves
    // that the refused job clears it.
    r.state.gBusy = true;
    // Known values in place of the ones the first image was written with. The refused run must
    // leave them alone although it reads an image made with others, and the accepted run must
    // write exactly these.
    r.state.gCheckPositions = {1, 2, 3};
    EXPECT_FALSE(r.run());
    // Two boxes: the question, and then the notice that the user stopped the update.
    ASSERT_EQ(r.dialogs.shown.size(), 2u);
    EXPECT_EQ(r.dialogs.shown[0].text, question);
    EXPECT_EQ(r.dialogs.shown[0].buttons, platform::MsgButtons::YesNo);
    EXPECT_EQ(r.dialogs.shown[0].icon, platform::MsgIcon::Information);
    EXPECT_EQ(r.dialogs.shown[1].text, QStringLiteral("本次更新操作人为选择了终止!数据未更新!"));
    EXPECT_EQ(r.dialogs.shown[1].caption, QStringLiteral("WARNING"));
    EXPECT_EQ(r.dialogs.shown[1].icon, platform::MsgIcon::Warning);
    EXPECT_EQ(r.ui.log.back(), "******本次更新操作人为选择了终止!数据未更新!" + r.stamp() + "******");
    // mid(4) skips the open and commands 10, 8 and 1. What remains holds no write and no command
    // 2: after the answer the job goes straight to Exit and closes.
    EXPECT_EQ(r.order().mid(4), (QStringList{"cmd 6 1 ok", "cmd 6 2 ok", "cmd 6 3 ok", "cmd 6 4 ok", "cmd 9 ok", "close"}));
    EXPECT_EQ(r.state.gCheckPositions, (std::array<std::uint8_t, 3>{1, 2, 3}));
    EXPECT_FALSE(r.state.gBusy);
    EXPECT_TRUE(r.unlocked());
    EXPECT_GE(r.window.fronts, 1);
    EXPECT_EQ(SdMapRemainingCount(reinterpret_cast<const std::uint8_t *>(r.decode(3).sdmap.constData())), 7u);

    // Yes: the new image is written with the download's own positions and count.
    r.dialogs.shown.clear();
    r.dialogs.answerMessage(platform::MsgResult::Yes);
    // 55 differs from both the 7 left on D and the earlier 1234, so reading it back proves that
    // the count comes from the new image.
    r.settings.countText = QStringLiteral("55");
    r.state.gBusy = true;
    ASSERT_TRUE(r.run());
    EXPECT_EQ(r.dialogs.messages(), (QStringList{question, QStringLiteral("镜像数据已更新完成!")}));
    EXPECT_EQ(r.decode(0).positions, (TCheckPositions{1, 2, 3}));
    EXPECT_EQ(SdMapRemainingCount(reinterpret_cast<const std::uint8_t *>(r.decode(3).sdmap.constData())), 55u);
    EXPECT_TRUE(r.dev->violations().isEmpty()) << r.dev->violations().join('\n').toStdString();
}

// Each row breaks one step on a fresh rig. The job must then stop, try Exit if the device had got
// far enough, log and show the text of that step, and hand back the window and the channel.
TEST(DownloadJob, EveryFailingStepWithItsTextsAndExitAttempt)
{
    const struct {
        const char *step;
        void (*arrange)(Rig &);
        // True from Unlock up to lock. Failures in CreateLock, Version and Download_In come before
        // the point where the job has a mode to leave. The Exit row is false because the failing
        // command is itself the Exit, and a second one must not follow.
        bool exitAttempt;
        // The loop appends the stamp and the closing stars. The two SDMAP rows keep an exclamation
        // mark in front of the stamp, which the other rows do not.
        const char *log;  // before the time stamp
        const char *box;
    } cases[] = {
        {"CreateLock", [](Rig &r) { r.dev->faults.openError = EACCES; }, false,
         "******镜像数据写入错误! ERR:CreateLock", "镜像数据写入错误! ERR:CreateLock!"},
        {"Version", [](Rig &r) { r.dev->planReply(10, {ReplyPlan::Fail}); }, false,
         "******镜像数据写入错误! ERR:Version", "镜像数据写入错误! ERR:Version!"},
        {"Download_In", [](Rig &r) { r.dev->planReply(8, {ReplyPlan::Fail}); }, false,
         "******镜像数据写入错误! ERR:Download_In", "镜像数据写入错误! ERR:Download_In!"},
        {"Unlock", [](Rig &r) { r.dev->planReply(1, {ReplyPlan::Never}); }, true,
         "******镜像数据写入错误! ERR:Unlock", "镜像数据写入错误! ERR:Unlock!"},
        {"SelectChannel", [](Rig &r) { r.dev->planReply(6, {ReplyPlan::Fail}); }, true,
         "******镜像数据读取错误! ERR:SelectChannel", "镜像数据读取错误! ERR:SelectChannel!"},
        {"ReadConfig", [](Rig &r) {
             // One unreadable byte at the start of the second 4096-byte block is enough, so an
             // error past the first block must be noticed too.
             r.dev->faults.ioErrorOnRead = true;
             r.dev->faults.ioErrorOffset = slotOffset(kImage) + 4096;
             r.dev->faults.ioErrorLength = 1; }, true,
         "******镜像数据读取错误! ERR:ReadConfig", "镜像数据读取错误! ERR:ReadConfig!"},
        {"Config", [](Rig &r) {
             // Offset 12288 is the start of the last of the four blocks in the 16384-byte write,
             // so success on the first three must not hide the error.
             r.dev->faults.ioErrorOnWrite = true;
             r.dev->faults.ioErrorOffset = slotOffset(kImage) + 3 * 4096;
             r.dev->faults.ioErrorLength = 1; }, true,
         "******镜像数据写入错误! ERR:Config", "镜像数据写入错误! ERR:Config!"},
        {"Flash", [](Rig &r) {
             // This row damages a byte instead of raising an I/O error, so the step fails only if
             // the job compares what was stored. Offset 3071 is the last of the 3072 FLASH bytes,
             // which makes the comparison reach the very end.
             r.dev->faults.corruptOffset = slotOffset(kImage) + kFlashOffset + 3071;
             r.dev->faults.corruptLength = 1; }, true,
         "******镜像数据写入错误! ERR:Flash", "镜像数据写入错误! ERR:Flash!"},
        {"EEPROM", [](Rig &r) {
             r.dev->faults.ioErrorOnWrite = true;
             r.dev->faults.ioErrorOffset = slotOffset(kImage) + kEepromOffset;
             r.dev->faults.ioErrorLength = 1; }, true,
         "******镜像数据写入错误! ERR:EEPROM", "镜像数据写入错误! ERR:EEPROM!"},
        {"OTPROM", [](Rig &r) {
             r.dev->faults.ioErrorOnWrite = true;
             r.dev->faults.ioErrorOffset = slotOffset(kImage) + kOtpromOffset;
             r.dev->faults.ioErrorLength = 1; }, true,
         "******镜像数据写入错误! ERR:OTPROM", "镜像数据写入错误! ERR:OTPROM!"},
        {"SDMAP", [](Rig &r) {
             r.dev->faults.ioErrorOnWrite = true;
             r.dev->faults.ioErrorOffset = sdMapOffset(kImage);
             r.dev->faults.ioErrorLength = 1; }, true,
         "******镜像数据写入错误! ERR:SDMAP!", "镜像数据写入错误! ERR:SDMAP!"},
        {"SDMAP (select)", [](Rig &r) {
             // Six normal replies let the four selects of the reading pass and the first two of
             // the writing pass succeed. The seventh select, for channel 3, fails. It is the same
             // command as in the SelectChannel row, but in the writing pass it is reported as
             // SDMAP.
             for (int i = 0; i < 6; ++i)
                 r.dev->planReply(6, {});
             r.dev->planReply(6, {ReplyPlan::Fail}); }, true,
         "******镜像数据写入错误! ERR:SDMAP!", "镜像数据写入错误! ERR:SDMAP!"},
        {"ImageUpdata", [](Rig &r) { r.settings.switchToImage = true; r.dev->planReply(5, {ReplyPlan::Fail}); }, true,
         "******镜像数据写入错误! ERR:ImageUpdata", "镜像数据写入错误! ERR:ImageUpdata!"},
        {"lock", [](Rig &r) { r.dev->planReply(2, {ReplyPlan::Fail}); }, true,
         "******镜像数据写入错误! ERR:lock", "镜像数据写入错误! ERR:lock!"},
        {"Exit", [](Rig &r) { r.dev->planReply(9, {ReplyPlan::Fail}); }, false,
         "******退出镜像模式错误! ERR:Exit", "退出镜像模式错误! ERR:Exit!"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.step);
        Rig r;
        c.arrange(r);
        // A value other than zero, so that the final 0 proves a reset even in rows that fail
        // before any progress is shown.
        r.ui.gauge = 50;
        EXPECT_FALSE(r.run());
        const QStringList order = r.order();
        // The pattern leaves out the result word, so an Exit that failed is counted as well as one
        // that worked.
        const int exits = int(order.filter(QRegularExpression(QStringLiteral("^cmd 9 "))).size());
        // The || binds tighter than the ?:, so the expected count is one for rows with an Exit
        // attempt and for the Exit row itself, and zero for the rest.
        EXPECT_EQ(exits, c.exitAttempt || QByteArray(c.step) == "Exit" ? 1 : 0) << order.join('\n').toStdString();
        EXPECT_EQ(r.ui.log.back(), QString::fromUtf8(c.log) + r.stamp() + QStringLiteral("******"));
        // back() on an empty list is undefined, so the test has to stop here if no box was shown.
        ASSERT_FALSE(r.dialogs.shown.empty());
        EXPECT_EQ(r.dialogs.shown.back().text, QString::fromUtf8(c.box));
        EXPECT_EQ(r.dialogs.shown.back().caption, QStringLiteral("ERROR"));
        EXPECT_EQ(r.dialogs.shown.back().icon, platform::MsgIcon::Error);
        // One box per failure: where an Exit attempt was made it succeeded, and a successful
        // attempt adds no message.
        EXPECT_EQ(r.dialogs.shown.size(), 1u);
        EXPECT_EQ(r.ui.gauge, 0);
        EXPECT_FALSE(r.state.gBusy);
        EXPECT_TRUE(r.unlocked());
        EXPECT_FALSE(r.channel->jobActive());
        EXPECT_EQ(r.window.sounds, 0);
    }
}

// Two failures in one run. The Exit attempt takes place before the original error is reported, so
// its message comes first in both the boxes and the log.
TEST(DownloadJob, AFailedExitAttemptIsReportedFirst)
{
    Rig r;
    r.dev->planReply(2, {ReplyPlan::Fail});  // lock
    r.dev->planReply(9, {ReplyPlan::Fail});  // the Exit attempt
    EXPECT_FALSE(r.run());
    EXPECT_EQ(r.dialogs.messages(), (QStringList{"退出镜像模式错误! ERR:Exit!", "镜像数据写入错误! ERR:lock!"}));
    const QStringList tail = r.ui.log.mid(r.ui.log.size() - 2);
    EXPECT_EQ(tail, (QStringList{"******退出镜像模式错误! ERR:Exit" + r.stamp() + "******",
                                 "******镜像数据写入错误! ERR:lock" + r.stamp() + "******"}));
    // The drive must be closed even when the device did not accept the Exit command.
    EXPECT_TRUE(r.closed());
}

// The text fields are converted before the drive is opened, so a bad field ends the job through
// the same clean-up but without a single device command.
TEST(DownloadJob, ConversionErrorRunsTheFailurePathBeforeTheDrive)
{
    // The serial start and the fill addresses are read as hexadecimal and quoted with a leading $;
    // position and count are decimal and have none. The serial text has 17 hex digits, one more
    // than 64 bits can hold. An empty count is an error and not zero.
    const struct {
        void (*set)(JobSettings &);
        const char *message;
    } cases[] = {
        {[](JobSettings &s) { s.positionText = QStringLiteral("x"); }, "'x' is not a valid integer value"},
        {[](JobSettings &s) { s.serialStartText = QStringLiteral("12345678901234567"); }, "'$12345678901234567' is not a valid integer value"},
        {[](JobSettings &s) { s.countText = QString(); }, "'' is not a valid integer value"},
        {[](JobSettings &s) { s.randomAreaTexts[0] = QStringLiteral("G"); }, "'$G' is not a valid integer value"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        Rig r;
        c.set(r.settings);
        EXPECT_FALSE(r.run());
        EXPECT_EQ(r.dialogs.messages(), QStringList{QString::fromUtf8(c.message)});
        EXPECT_EQ(r.ui.log.back(), "******" + QString::fromUtf8(c.message) + r.stamp() + "******");
        EXPECT_FALSE(r.state.gBusy);
        EXPECT_TRUE(r.unlocked());
        EXPECT_TRUE(r.order().isEmpty());  // the drive was never opened
    }
}

// A family without a parameter builder must be named in the message and turned down before the
// drive is opened.
TEST(DownloadJob, FamilyWithoutABuilderIsRefused)
{
    Rig r;
    r.state.gChipFamily = QStringLiteral("XYZ");
    EXPECT_FALSE(r.run());
    EXPECT_EQ(r.dialogs.messages(), QStringList{QStringLiteral("没有适用于芯片系列 XYZ 的镜像参数生成程序")});
    EXPECT_TRUE(r.order().isEmpty());
    EXPECT_FALSE(r.state.gBusy);
}

// An image list without a selection (-1) or a number past the last slot would put the image
// outside the slots, over the firmware areas or the programmer's sectors: refused before the
// drive is opened. The last slot is still reachable.
TEST(DownloadJob, TargetOutsideTheSlotsIsRefused)
{
    // The number is zero-based while the message counts from 1: 199 is image 200 and is accepted
    // below, 200 is the first one refused.
    for (int image : {-1, 200, 1000}) {
        SCOPED_TRACE(image);
        Rig r;
        r.settings.imageNumber = image;
        EXPECT_FALSE(r.run());
        EXPECT_EQ(r.dialogs.messages(), QStringList{QStringLiteral("请选择镜像号(1号镜像到200号镜像)后再下载!")});
        EXPECT_TRUE(r.dev->trace().empty());
        EXPECT_FALSE(r.state.gBusy);
        EXPECT_TRUE(r.unlocked());
    }
    Rig r;
    r.settings.imageNumber = 199;
    ASSERT_TRUE(r.run());
    EXPECT_EQ(r.dev->decodeSlotRegion(199, kEepromOffset, kEepromBytes), qb(r.window.editors[1]));
    // The channel's own writes refuse such a target too.
    r.channel->setTargetImage(-1);
    EXPECT_FALSE(r.channel->WriteImageData(kFlashOffset, 512));
    EXPECT_FALSE(r.channel->WriteImageDataPlain(kFlashOffset, 512));
}

// For NRF5 the third region of the slot holds the UICR data instead of OTPROM data, and it is
// stored without encoding.
TEST(DownloadJob, Nrf5UicrIsWrittenPlain)
{
    Rig r;
    r.state.gChipFamily = QStringLiteral("NRF5");
    r.state.gChip.OtpromEnd = 0;
    r.state.gChip.OtpromStart = 0;
    r.state.gOtpromSize = 0;
    r.state.gUicr.Start = 0x10001000;
    // End is inclusive: adding 199 describes the 200 bytes that Data holds.
    r.state.gUicr.End = 0x10001000 + 199;
    r.state.gUicr.Data = randomBytes(200, 9);
    ASSERT_TRUE(r.run());
    // The 200 bytes go out as one write of 512, still under the OTPROM name.
    EXPECT_TRUE(r.order().contains(QStringLiteral("write OTPROM 512")));
    // The raw slot bytes equal the source, where the encoded EEPROM region of the first test had
    // to differ.
    EXPECT_EQ(r.dev->slotRegion(kImage, kOtpromOffset, 200), qb(r.state.gUicr.Data));
    // The CRC covers the 200 data bytes and not the 512 that were written.
    EXPECT_EQ(le32(r.decode(1).block, 4084), Crc32(r.state.gUicr.Data.data(), 200));

    Rig f;
    f.state.gChipFamily = QStringLiteral("NRF5");
    f.state.gChip.OtpromEnd = 0;
    f.state.gUicr.Data = randomBytes(200, 9);
    // The same write error as in the OTPROM row of the failure table, but for this family the text
    // must say UICR.
    f.dev->faults.ioErrorOnWrite = true;
    f.dev->faults.ioErrorOffset = slotOffset(kImage) + kOtpromOffset;
    f.dev->faults.ioErrorLength = 1;
    EXPECT_FALSE(f.run());
    EXPECT_EQ(f.dialogs.messages().back(), QStringLiteral("镜像数据写入错误! ERR:UICR!"));
}

TEST(DownloadJob, ShortEditorIsPaddedWithTheBlankByte)
{
    Rig r;
    // An unusual blank value, so that padding with a fixed 0x00 or 0xFF would be noticed.
    r.state.gChip.BlankByte = 0xA5;
    r.window.editors[0].resize(100);
    // An empty editor is not an error: the whole 512-byte region is then filled with the blank
    // byte.
    r.window.editors[1].clear();
    ASSERT_TRUE(r.run());
    QByteArray expected = qb(r.window.editors[0]) + QByteArray(kFlashBytes - 100, char(0xA5));
    QByteArray rebuilt = r.dev->decodeSlotRegion(kImage, kFlashOffset, kFlashBytes);
    // Only 100 bytes are real data, so bytes 100 to 1023 of the channel block must be padding too.
    // The padding therefore has to happen before the first KiB is split off.
    rebuilt.replace(0, 1024, r.decode(0).sdmap.left(1024));
    EXPECT_EQ(rebuilt, expected);
    EXPECT_EQ(r.dev->decodeSlotRegion(kImage, kEepromOffset, kEepromBytes), QByteArray(kEepromBytes, char(0xA5)));
    // The CRC is taken over the padded 3072 bytes, not over the 100 the editor holds.
    EXPECT_EQ(le32(r.decode(0).block, 4076), Crc32(expected.constData(), kFlashBytes));
}

TEST(DownloadJob, SerialNumbersPerChannel)
{
    // The number is start + (position - 1) x channels + channel, and its low bytes are written
    // least significant first. In the fifth row that is 0x...0708 + 2 x 4 + 3 = 0x...0713, giving
    // 13 07 06 and so on. The last row wraps from the largest 64-bit value to zero.
    const struct {
        std::uint64_t start;
        int position, channels, channel, bytes;
        QByteArray expected;
    } cases[] = {
        {0x100, 2, 2, 0, 4, QByteArray::fromHex("02010000")},
        {0x100, 2, 2, 1, 4, QByteArray::fromHex("03010000")},
        {0x1FFFFFFFF, 1, 4, 1, 4, QByteArray::fromHex("00000000")},  // cut to 32 bits
        {0x123456789ABCDEull, 1, 4, 0, 6, QByteArray::fromHex("debc9a785634")},  // low 6 bytes
        {0x0102030405060708ull, 3, 4, 3, 8, QByteArray::fromHex("1307060504030201")},
        {0xFFFFFFFFFFFFFFFFull, 1, 1, 1, 8, QByteArray::fromHex("0000000000000000")},
    };
    for (const auto &c : cases) {
        std::uint8_t out[12] = {};
        ChannelSerialBytes(c.start, c.position, c.channels, c.channel, c.bytes, out);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(out), c.bytes), c.expected) << std::hex << c.start;
    }
    // In a download with two channels and six serial bytes.
    Rig r;
    r.state.gChannelCount = 2;
    r.state.gSerialByteCount = 6;
    // Spaces in the field are skipped. On channel 1 the number becomes 0x123456789ABCDF; six
    // serial bytes drop the leading 12, and the two bytes after them stay zero.
    r.settings.serialStartText = QStringLiteral("12 3456 789A BCDE");
    r.settings.positionText = QStringLiteral("1");
    ASSERT_TRUE(r.run());
    EXPECT_EQ(r.decode(1).block.mid(102, 8), QByteArray::fromHex("dfbc9a7856340000"));
    EXPECT_EQ(r.decode(1).sdmap.mid(2560, 8), QByteArray::fromHex("dfbc9a7856340000"));
    // UID as serial number: the builder's bytes stay.
    Rig u;
    // Without this setting channel 2 would get a number of its own. With it, the bytes already in
    // the state must reach the block unchanged.
    u.settings.uidAsSerial = {true, true};
    u.state.gSerialBytes = {9, 8, 7, 6};
    ASSERT_TRUE(u.run());
    EXPECT_EQ(u.decode(2).block.mid(102, 4), QByteArray::fromHex("09080706"));
}

// Goes through the real device bus, detector and start checks instead of the rig, then opens the
// backing file with a second emulator to see what was stored.
TEST(DownloadJob, EmulatedProgrammerFromTheEnvironment)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString backing = dir.filePath(QStringLiteral("programmer.img"));
    // The variable is needed just while the enumerator is created. It is unset right after, so
    // that later tests in the same process do not get the emulated programmer.
    qputenv("PQRSW_EMULATED_PROGRAMMER", backing.toLocal8Bit());
    QString error;
    std::shared_ptr<platform::IDeviceEnumerator> bus = CreateDeviceEnumerator(&error);
    qunsetenv("PQRSW_EMULATED_PROGRAMMER");
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();

    platform::FakeWaiter waiter;
    platform::ScopedWaiter scopedWaiter(waiter);
    platform::ScriptedDialogs dialogs;
    platform::ScopedDialogs scopedDialogs(dialogs);
    RecordingProgrammerUi ui;
    AppState state;
    state.ui = &ui;
    TDiskChannel channel(state, bus);
    // The worker does not really sleep, and each fake sleep waits for the worker. Without this
    // pairing fake time could run past a time-out before the worker had answered.
    channel.workerSleep = [](int) {};
    waiter.onSleep = [&](int) { channel.waitForWorker(); };
    TProgrammerDetector detector(state, bus, &channel);
    // No timer runs here, so the detection step is called by hand; it has to find the emulated
    // programmer before StartDownload can accept.
    detector.DiskTimerTimer();
    ASSERT_TRUE(state.gProgrammerPresent);

    state.gChipFamily = QStringLiteral("GD32");
    state.gChip.FlashStart = 0x08000000;
    // The end address is inclusive, so the range is 0x2000 bytes, the same as gFlashSize below.
    state.gChip.FlashEnd = 0x08001FFF;
    state.gFlashSize = 0x2000;
    FakeDownloadWindow window;
    window.settings = DefaultJobSettings();
    window.settings.imageNumber = 199;
    window.settings.countText = QStringLiteral("3");
    window.editors[0] = randomBytes(0x2000, 4);
    FakeDownloadChecks checks;
    JobSettings settings;
    // StartDownload draws the check positions and fills the settings, and the job must be given
    // exactly these settings.
    ASSERT_TRUE(StartDownload(state, window, checks, &settings));
    TDownloadJob job(state, channel, window);
    ASSERT_TRUE(job.Run(settings));
    EXPECT_EQ(dialogs.messages(), QStringList{QStringLiteral("镜像数据已更新完成!")});
    bus.reset();

    // The image is in the backing file.
    EmulatedProgrammer again(backing, &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    QByteArray flash = again.decodeSlotRegion(199, kFlashOffset, 0x2000);
    // The first KiB is left out because the slot holds other bytes there; the real ones are in the
    // per-channel blocks. The FLASH CRC below still covers all 0x2000 bytes.
    EXPECT_EQ(flash.mid(1024), qb(window.editors[0]).mid(1024));
    // The parameter block is read as stored, without decoding, and its CRC words must hold on
    // those bytes.
    const QByteArray block = again.slotRegion(199, 0, 4096);
    EXPECT_EQ(le32(block, 4076), Crc32(window.editors[0].data(), 0x2000));
    EXPECT_EQ(le32(block, 4072), Crc32(block.constData(), 4070));
}
