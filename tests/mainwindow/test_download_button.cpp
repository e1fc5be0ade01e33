// The download button of the main window runs the download job on the programmer that
// detection found: an emulated programmer behind the window's disks, fake time, the job fired
// by tmr4 through the event loop, the stored image read back with the emulator's decoder.
#include "ChosenChip.h"
#include "mainwindow/MainWindow.h"

#include "fileimport/OpenRoutines.h"
#include "platform/Dialogs.h"
#include "platform/Waiter.h"
#include "programmer/DiskChannel.h"
#include "programmer/DiskLayout.h"
#include "programmer/EmulatedProgrammer.h"
#include "programmer/ProgrammerDetection.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <cerrno>
#include <functional>
#include <stdexcept>

#include <gtest/gtest.h>

using platform::MsgResult;

namespace {

const QString kPath = QStringLiteral("/dev/emu0");
constexpr std::uint32_t kFlashBytes = 0x2000;
constexpr int kImage = 17;  // ImageNumCbb item index: image number 18

// A window whose job opens the drive and then fails unexpectedly.
class ThrowingForm : public TForm1 {
public:
    using TForm1::TForm1;

protected:
    void DownloadJob(const JobSettings &) override
    {
        diskChannel()->OpenLockDrive();
        throw std::runtime_error("job broke");
    }
};

class DownloadButtonTest : public ::testing::Test {
protected:
    template <class Form = TForm1>
    void makeWindow(const QString &family = QStringLiteral("STM32"), const QString &model = QStringLiteral("STM32F030F4"))
    {
        for (int i = 0; i < 32; ++i)
            dev->info.keyMaterial[std::size_t(i)] = std::uint8_t(0x40 + 3 * i);
        dev->info.channelCount = 2;
        dev->writeInfoSector();
        bus->plug(kPath, dev);

        form = std::make_unique<Form>(state);
        form->StartProgrammerDetection(bus);
        form->DiskTimer->stop();  // detection ticks by hand
        form->detector()->DiskTimerTimer();
        ASSERT_TRUE(state.gProgrammerPresent);
        ASSERT_EQ(state.gChannelCount, 2);
        TDiskChannel *channel = form->diskChannel();
        ASSERT_NE(channel, nullptr);
        channel->workerSleep = [](int) {};
        waiter.onSleep = [channel](int) { channel->waitForWorker(); };

        // A chip with 8 KiB of FLASH.
        ASSERT_TRUE(ChooseTestChip(state, *form, family, model, 0x08000000, kFlashBytes));
        state.gSerialByteCount = 4;
        // The random-fill areas as the model load sets them: below the last 32 bytes of FLASH.
        const std::uint32_t end = state.gChip.FlashEnd;
        const std::uint32_t fill[6] = {end - 79, end - 64, end - 63, end - 48, end - 47, end - 32};
        for (int k = 0; k < 6; ++k)
            form->EditFill[std::size_t(5 + k)]->setText(QStringLiteral("%1").arg(fill[k], 8, 16, QLatin1Char('0')).toUpper());

        // FLASH data through the open routine: 16 bytes at 0x08000000 and 4 beyond the first
        // KiB, which the job keeps apart from the rest.
        const QString hex = QDir(dir.path()).filePath(QStringLiteral("app.hex"));
        QFile f(hex);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(":020000040800F2\r\n"
                ":10000000000102030405060708090A0B0C0D0E0F78\r\n"
                ":04100000DEADBEEFB4\r\n"
                ":00000001FF\r\n");
        f.close();
        ASSERT_TRUE(Stm32OpenFlashFile(state, *form, hex));
        ASSERT_EQ(form->HexEditorEx1->GetDataSize(), std::int64_t(kFlashBytes));

        form->ImageNumCbb->setCurrentIndex(kImage);
        form->edt18->setText(QStringLiteral("500"));
        form->CheckBox[2]->setChecked(true);   // channel A
        form->CheckBox[3]->setChecked(false);  // channel B
    }

    // The first addresses of the key line groups (0, 4, 8) inside the 8 KiB FLASH: the default
    // address lies beyond it.
    void keyGroupsInside()
    {
        for (int g = 0; g < 3; ++g)
            form->gKeyEdits()[7][std::size_t(4 * g)]->setText(QStringLiteral("080010%1").arg(g, 1, 10) + QStringLiteral("0"));
    }

    // The number of writes the programmer has seen.
    int writes() const
    {
        int n = 0;
        for (const EmuEvent &e : dev->trace())
            n += e.kind == EmuEvent::Write ? 1 : 0;
        return n;
    }

    // Presses the button of a download its checks refuse: nothing armed, nothing written, the
    // window idle again.
    void pressRefused()
    {
        const int before = writes();
        dialogs.shown.clear();
        form->btnSTARTDOWN->click();
        QCoreApplication::processEvents();
        EXPECT_FALSE(state.gBusy);
        EXPECT_FALSE(form->tmr4->isActive());
        EXPECT_TRUE(form->btnSTARTDOWN->isEnabled());
        EXPECT_EQ(writes(), before);
    }

    static std::uint32_t le32(const QByteArray &b, int at)
    {
        return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8
               | std::uint32_t(std::uint8_t(b[at + 2])) << 16 | std::uint32_t(std::uint8_t(b[at + 3])) << 24;
    }

    QByteArray editorBytes() const
    {
        QByteArray out;
        for (std::int64_t i = 0; i < form->HexEditorEx1->GetDataSize(); ++i)
            out.append(char(form->HexEditorEx1->GetDataByte(i)));
        return out;
    }

    // Presses the button and lets tmr4 fire through the event loop.
    void pressAndRun()
    {
        ASSERT_TRUE(form->btnSTARTDOWN->isEnabled());
        form->btnSTARTDOWN->click();
        ASSERT_TRUE(state.gBusy) << dialogs.messages().join(QLatin1Char('|')).toStdString();
        ASSERT_FALSE(form->btnSTARTDOWN->isEnabled());
        ASSERT_TRUE(form->tmr4->isActive());
        // Changing a control after the press changes nothing: the job runs on the snapshot.
        form->ImageNumCbb->setCurrentIndex(kImage + 1);
        // The limit only ends a job that never does (a few seconds on a busy machine).
        QElapsedTimer t;
        t.start();
        while ((form->tmr4->isActive() || state.gBusy) && t.elapsed() < 120000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_FALSE(form->tmr4->isActive());
    }

    void expectUnlockedAndClosed()
    {
        EXPECT_FALSE(state.gBusy);
        EXPECT_TRUE(form->btnSTARTDOWN->isEnabled());
        EXPECT_TRUE(form->cbb1->isEnabled());
        EXPECT_TRUE(form->cbb4->isEnabled());
        EXPECT_FALSE(form->S_Button2->isEnabled());
        EXPECT_FALSE(form->diskChannel()->jobActive());
        // Every handle the job opened on the device is closed again.
        int open = 0;
        for (const EmuEvent &e : dev->trace()) {
            if (e.kind == EmuEvent::Open)
                ++open;
            else if (e.kind == EmuEvent::Close)
                --open;
        }
        EXPECT_EQ(open, 0);
    }

    platform::FakeWaiter waiter;
    platform::ScopedWaiter scopedWaiter{waiter};
    platform::ScriptedDialogs dialogs;
    platform::ScopedDialogs scopedDialogs{dialogs};
    QTemporaryDir dir;
    AppState state;
    std::shared_ptr<EmulatedBus> bus = std::make_shared<EmulatedBus>();
    std::shared_ptr<EmulatedProgrammer> dev = std::make_shared<EmulatedProgrammer>();
    std::unique_ptr<TForm1> form;
};

} // namespace

TEST_F(DownloadButtonTest, DownloadStoresTheEditorsDataInTheChosenSlot)
{
    ASSERT_NO_FATAL_FAILURE(makeWindow());
    const QByteArray flash = editorBytes();
    ASSERT_EQ(std::uint8_t(flash[0x1001]), 0xAD);
    pressAndRun();

    EXPECT_EQ(dialogs.messages(), QStringList{QStringLiteral("镜像数据已更新完成!")});
    EXPECT_TRUE(dev->violations().isEmpty()) << dev->violations().join(QLatin1Char('\n')).toStdString();
    const QString log = form->mmo1->toPlainText();
    EXPECT_TRUE(log.contains(QStringLiteral("************镜像数据更新开始:")));
    EXPECT_TRUE(log.contains(QStringLiteral("***********镜像数据已更新完成!")));

    const DecodedImage image = dev->decodeImage(kImage, 2, kFlashBytes, 0, 0);
    EXPECT_EQ(image.flash, flash);
    EXPECT_TRUE(image.flashCrcOk);
    ASSERT_EQ(image.channels.size(), 2u);
    for (std::size_t c = 0; c < 2; ++c) {
        SCOPED_TRACE(c);
        const DecodedChannel &ch = image.channels[c];
        EXPECT_TRUE(ch.paramCrcOk);
        EXPECT_TRUE(ch.keyTailOk);
        EXPECT_TRUE(ch.headCrcOk);
        EXPECT_TRUE(ch.countCrcOk);
        EXPECT_EQ(ch.count, 500u);
        EXPECT_EQ(ch.sdMap.left(1024), flash.left(1024));
    }
    EXPECT_TRUE(image.channels[0].enabled);
    EXPECT_FALSE(image.channels[1].enabled);
    // The neighbouring slot, chosen after the press, stays empty.
    EXPECT_EQ(dev->peek(disklayout::slotOffset(kImage + 1), 4096), QByteArray(4096, '\0'));

    expectUnlockedAndClosed();
}

TEST_F(DownloadButtonTest, FailedJobReportsUnlocksAndClosesTheDrive)
{
    struct Case {
        const char *name;
        std::function<void(EmulatedProgrammer &)> fault;
        QString box;
        QString reason = {};  // a line after the step's text, in the box and the log
    };
    const QString readOnly = QStringLiteral("编程器磁盘不能写入(只读文件系统或没有写权限),数据没有写入编程器!");
    const Case cases[] = {
        {"open refused", [](EmulatedProgrammer &d) { d.faults.openError = EACCES; },
         QStringLiteral("镜像数据写入错误! ERR:CreateLock!")},
        {"Unlock refused",
         [](EmulatedProgrammer &d) { d.planReply(std::uint8_t(TDiskCommand::dcUnlock), {ReplyPlan::Fail}); },
         QStringLiteral("镜像数据写入错误! ERR:Unlock!")},
        {"FLASH write fails",
         [](EmulatedProgrammer &d) {
             d.faults.ioErrorOffset = disklayout::slotOffset(kImage) + 0x4000;
             d.faults.ioErrorLength = 512;
             d.faults.ioErrorOnWrite = true;
         },
         QStringLiteral("镜像数据写入错误! ERR:Flash!")},
        // The first write of a job is its first command: a disk that cannot be written fails
        // there, and the box says why rather than naming the command alone.
        {"disk cannot be written", [](EmulatedProgrammer &d) { d.faults.readOnlyStorage = true; },
         QStringLiteral("镜像数据写入错误! ERR:Version!"), readOnly},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dev = std::make_shared<EmulatedProgrammer>();
        bus = std::make_shared<EmulatedBus>();
        dialogs.shown.clear();
        state.reset();
        ASSERT_NO_FATAL_FAILURE(makeWindow());
        c.fault(*dev);
        pressAndRun();

        ASSERT_FALSE(dialogs.shown.empty());
        EXPECT_EQ(dialogs.shown.back().text, c.reason.isEmpty() ? c.box : c.box + QLatin1Char('\n') + c.reason);
        EXPECT_EQ(dialogs.shown.back().caption, QStringLiteral("ERROR"));
        QString logText = c.box;
        logText.chop(1);
        EXPECT_TRUE(form->mmo1->toPlainText().contains(QStringLiteral("******") + logText));
        EXPECT_EQ(form->mmo1->toPlainText().contains(readOnly), !c.reason.isEmpty());
        EXPECT_FALSE(dialogs.messages().contains(QStringLiteral("镜像数据已更新完成!")));
        expectUnlockedAndClosed();
        form.reset();
    }
}

TEST_F(DownloadButtonTest, UnexpectedErrorInTheJobStillClosesTheDriveAndUnlocks)
{
    ASSERT_NO_FATAL_FAILURE(makeWindow<ThrowingForm>());
    pressAndRun();
    ASSERT_FALSE(dialogs.shown.empty());
    EXPECT_EQ(dialogs.shown.back().text, QStringLiteral("job broke"));
    expectUnlockedAndClosed();
}

TEST_F(DownloadButtonTest, WithoutDetectionTheJobFailsAtCreateLock)
{
    form = std::make_unique<TForm1>(state);
    state.gProgrammerPresent = true;
    state.gDriveNumber = 1;
    state.gUiVersion = 13;
    state.gVedarVersion = 21;
    state.gChipFamily = QStringLiteral("STM32");
    form->cbb1->addItem(QStringLiteral("STM32F030F4"));
    form->cbb1->setCurrentIndex(0);
    form->btnSTARTDOWN->setEnabled(true);
    dialogs.answerMessage(MsgResult::Yes);  // the job holds no data: downloaded all the same
    pressAndRun();
    ASSERT_FALSE(dialogs.shown.empty());
    EXPECT_EQ(dialogs.shown.back().text, QStringLiteral("镜像数据写入错误! ERR:CreateLock!"));
    EXPECT_FALSE(state.gBusy);
    EXPECT_TRUE(form->btnSTARTDOWN->isEnabled());
}

TEST_F(DownloadButtonTest, FreshWindowsSnapshotHoldsNumbersWhereTheImageReadsThem)
{
    // The image block reads the random-fill areas and every custom-algorithm line as
    // hexadecimal: an untouched window must not make the download fail on an empty text.
    form = std::make_unique<TForm1>(state);
    const JobSettings s = form->jobSettings();
    EXPECT_EQ(s.randomAreaTexts[0], QStringLiteral("0800FFB0"));
    EXPECT_EQ(s.randomAreaTexts[5], QStringLiteral("0800FFDF"));
    for (const QString &t : s.randomAreaTexts)
        EXPECT_NO_THROW(JobHexField(t)) << t.toStdString();
    for (const auto &row : s.keyEdits)
        for (const QString &t : row)
            EXPECT_NO_THROW(JobHexField(t)) << t.toStdString();
    EXPECT_NO_THROW(JobHexField(s.serialAddressText));
    EXPECT_NO_THROW(JobDecimalField(s.countText));
}

// The serial number, two key-algorithm lines and two random-fill areas of the window reach the
// stored image; a bad serial number stops the download before anything is written.
TEST_F(DownloadButtonTest, SerialKeyLinesAndFillAreasReachTheImage)
{
    ASSERT_NO_FATAL_FAILURE(makeWindow());
    form->CheckBox[3]->setChecked(true);  // both channels
    form->edt3->setText(QStringLiteral("08001FE0"));
    form->edt3Change();
    form->edt4->setText(QStringLiteral("12345678"));
    form->PROchk[11]->setChecked(true);
    ASSERT_TRUE(state.gSerialValid) << dialogs.messages().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(form->edt4->text(), QStringLiteral("12 34 56 78"));
    form->PROchk[12]->setEnabled(true);
    form->PROchk[12]->setChecked(true);
    keyGroupsInside();
    for (int line = 0; line < 2; ++line) {
        form->gKeyRowChecks[std::size_t(line)]->setChecked(true);
        form->gKeyEdits()[0][std::size_t(line)]->setText(QStringLiteral("%1").arg(0x21 + line, 2, 16, QLatin1Char('0')));
        form->gKeyEdits()[7][std::size_t(line)]->setText(QStringLiteral("%1").arg(0x08001F00 + 4 * line, 8, 16, QLatin1Char('0')));
    }
    form->PROchk[16]->setChecked(true);
    form->CheckBox[12]->setChecked(true);
    form->CheckBox[13]->setChecked(true);
    pressAndRun();
    EXPECT_EQ(dialogs.messages(), QStringList{QStringLiteral("镜像数据已更新完成!")});
    // The key lines were evaluated for the image: operand 0 + operand 1 (1) with the other
    // operands 0 added.
    EXPECT_EQ(state.gKeyResults[0], 0x22);
    EXPECT_EQ(state.gKeyResults[1], 0x23);
    // Line 1 belongs to line 0's group: its address is derived from line 0's, whatever was
    // typed into it.
    EXPECT_EQ(state.gKeyTargetAddresses[1], 0x08001F01u);

    const DecodedImage image = dev->decodeImage(kImage, 2, kFlashBytes, 0, 0);
    ASSERT_EQ(image.channels.size(), 2u);
    for (const DecodedChannel &ch : image.channels) {
        EXPECT_TRUE(ch.enabled);
        EXPECT_TRUE(ch.paramCrcOk);
    }
    // The parameter block of each channel holds the two enabled lines with their target
    // addresses and the two enabled fill areas with their addresses.
    auto le32 = [](const QByteArray &b, int at) {
        return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8
               | std::uint32_t(std::uint8_t(b[at + 2])) << 16 | std::uint32_t(std::uint8_t(b[at + 3])) << 24;
    };
    for (const DecodedChannel &ch : image.channels) {
        const QByteArray &pb = ch.paramBlock;
        EXPECT_EQ(std::uint8_t(pb[176]), 0xFF);
        EXPECT_EQ(std::uint8_t(pb[176 + 16]), 0xFF);
        EXPECT_EQ(std::uint8_t(pb[176 + 32]), 0x00);
        EXPECT_EQ(le32(pb, 176 + 11), 0x08001F00u);
        EXPECT_EQ(le32(pb, 176 + 16 + 11), 0x08001F01u);
        EXPECT_EQ(std::uint8_t(pb[115]), 0xFF);
        EXPECT_EQ(std::uint8_t(pb[116]), 0xFF);
        EXPECT_EQ(std::uint8_t(pb[117]), 0x00);
        const std::uint32_t end = 0x08000000 + kFlashBytes - 1;
        EXPECT_EQ(le32(pb, 510), end - 79);
        EXPECT_EQ(le32(pb, 514), end - 64);
        EXPECT_EQ(le32(pb, 518), end - 63);
    }
    // Each channel carries the serial number's bytes, the second one counted on.
    const QByteArray a = image.channels[0].serial, b = image.channels[1].serial;
    for (char c : {'\x12', '\x34', '\x56'})
        EXPECT_TRUE(a.contains(c)) << a.toHex().toStdString();
    EXPECT_NE(a, b);
    expectUnlockedAndClosed();
}

TEST_F(DownloadButtonTest, BadSerialNumberOrNoChannelWritesNothing)
{
    ASSERT_NO_FATAL_FAILURE(makeWindow());
    form->edt3->setText(QStringLiteral("08001FE0"));
    form->edt4->setText(QStringLiteral("1 23"));
    const auto writes = [this] {
        int n = 0;
        for (const EmuEvent &e : dev->trace())
            n += e.kind == EmuEvent::Write ? 1 : 0;
        return n;
    };
    const int before = writes();
    form->PROchk[11]->setChecked(true);  // the check runs and refuses the value
    dialogs.shown.clear();
    form->btnSTARTDOWN->click();
    ASSERT_FALSE(dialogs.messages().isEmpty());
    EXPECT_TRUE(dialogs.messages().last().startsWith(QStringLiteral("\"序列号(MAC)值\"输入格式有误")));
    EXPECT_FALSE(state.gBusy);
    EXPECT_FALSE(form->tmr4->isActive());

    // No channel enabled: refused before anything is written.
    form->PROchk[11]->setChecked(false);
    form->CheckBox[2]->setChecked(false);
    form->CheckBox[3]->setChecked(false);
    dialogs.shown.clear();
    form->btnSTARTDOWN->click();
    ASSERT_EQ(dialogs.messages().size(), 1);
    EXPECT_TRUE(dialogs.messages()[0].contains(QStringLiteral("通道")));
    EXPECT_FALSE(state.gBusy);
    EXPECT_EQ(writes(), before);
}

// A project may leave the serial-number fields empty; with the serial step off the download
// still runs.
TEST_F(DownloadButtonTest, EmptySerialFieldsWithTheStepOffStillDownload)
{
    ASSERT_NO_FATAL_FAILURE(makeWindow());
    form->PROchk[11]->setChecked(false);
    form->edt3->clear();
    form->edt4->clear();
    pressAndRun();
    EXPECT_EQ(dialogs.messages(), QStringList{QStringLiteral("镜像数据已更新完成!")});
    expectUnlockedAndClosed();
}

// Whatever was clicked before, a key line, serial address or random-fill area outside the chip
// is refused at the download that would carry it, with or without the serial step, the first
// time: the fields are judged by their texts then, not by colours earlier edits left.
TEST_F(DownloadButtonTest, AddressesOutsideTheChipAreRefusedAtTheFirstDownload)
{
    const QString keyMessage = QStringLiteral("自定义算法加密的地址已超出STM32F030F4的EEPROM或FLASH地址!");
    const struct {
        const char *name;
        std::function<void(TForm1 &)> set;
        QString message;
    } cases[] = {
        {"key line 0 typed on its page, serial step off",
         [](TForm1 &f) {
             f.PROchk[12]->setChecked(true);
             f.pgc1->setCurrentWidget(f.ts4);
             f.gKeyEdits()[7][0]->setText(QStringLiteral("FFFFFFF0"));
             f.pgc1->setCurrentWidget(f.ts1);
         },
         keyMessage},
        {"key line 4 set off its page, serial step on",
         [](TForm1 &f) {
             f.edt3->setText(QStringLiteral("08001FE0"));
             f.edt4->setText(QStringLiteral("12345678"));
             f.PROchk[11]->setChecked(true);
             f.PROchk[12]->setChecked(true);
             f.gKeyEdits()[7][4]->setText(QStringLiteral("08001FFE"));  // its + 3 passes the end
         },
         keyMessage},
        {"random-fill area 2 below FLASH",
         [](TForm1 &f) {
             f.PROchk[16]->setChecked(true);
             f.CheckBox[13]->setChecked(true);
             f.EditFill[7]->setText(QStringLiteral("00010000"));
             f.EditFill[8]->setText(QStringLiteral("0001000F"));
         },
         QStringLiteral("随机数填充2区的地址已超出STM32F030F4的FLASH或EEPROM或OTPROM地址!")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        dev = std::make_shared<EmulatedProgrammer>();
        bus = std::make_shared<EmulatedBus>();
        form.reset();
        state.reset();
        ASSERT_NO_FATAL_FAILURE(makeWindow());
        form->PROchk[12]->setEnabled(true);
        keyGroupsInside();
        c.set(*form);
        pressRefused();
        ASSERT_EQ(dialogs.messages(), QStringList{c.message});
        // Again: the same refusal, never a download.
        pressRefused();
        EXPECT_EQ(dialogs.messages(), QStringList{c.message});
        EXPECT_EQ(dev->peek(disklayout::slotOffset(kImage), 4096), QByteArray(4096, '\0'));
    }
}

// A group's derived addresses follow its first address at once on the page, and the download
// derives them again from what the page shows, however the first address got there.
TEST_F(DownloadButtonTest, DerivedKeyAddressesFollowTheGroupsFirstAddress)
{
    ASSERT_NO_FATAL_FAILURE(makeWindow());
    form->PROchk[12]->setEnabled(true);
    form->PROchk[12]->setChecked(true);
    keyGroupsInside();
    form->pgc1->setCurrentWidget(form->ts4);
    // Lines 0 and 4 enabled on the page: their groups follow.
    form->gKeyRowChecks[0]->setChecked(true);
    form->gKeyRowChecks[4]->setChecked(true);
    form->gKeyEdits()[7][0]->setText(QStringLiteral("08001000"));
    for (int k = 1; k <= 3; ++k)
        EXPECT_EQ(form->gKeyEdits()[7][std::size_t(k)]->text(), QStringLiteral("0800100%1").arg(k));
    // Off the page (a project, a script): the page is not looked at until the download.
    form->pgc1->setCurrentWidget(form->ts1);
    form->gKeyEdits()[7][4]->setText(QStringLiteral("08001100"));
    pressAndRun();
    EXPECT_EQ(dialogs.messages(), QStringList{QStringLiteral("镜像数据已更新完成!")});
    EXPECT_EQ(form->gKeyEdits()[7][5]->text(), QStringLiteral("08001101"));
    const DecodedImage image = dev->decodeImage(kImage, 2, kFlashBytes, 0, 0);
    ASSERT_FALSE(image.channels.empty());
    const QByteArray &pb = image.channels[0].paramBlock;
    const std::uint32_t expected[8] = {0x08001000, 0x08001001, 0x08001002, 0x08001003,
                                       0x08001100, 0x08001101, 0x08001102, 0x08001103};
    for (int line = 0; line < 8; ++line)
        EXPECT_EQ(le32(pb, 176 + 16 * line + 11), expected[line]) << line;
}

// The SWM protection word in the image is the one the option page shows at the download,
// whether the page was left after the choice or before the file was opened.
TEST_F(DownloadButtonTest, SwmProtectionWordFollowsTheOptionShownAtDownload)
{
    ASSERT_NO_FATAL_FAILURE(makeWindow(QStringLiteral("SWM"), QStringLiteral("SWM320VET7")));
    // The file's own bytes 28..31, then the option set to protect without leaving the page
    // again after a new file.
    for (int i = 0; i < 4; ++i)
        form->HexEditorEx1->SetDataByte(28 + i, std::uint8_t(0x11 * (i + 1)));
    form->cbb2->setCurrentIndex(1);
    pressAndRun();
    ASSERT_EQ(dialogs.messages(), QStringList{QStringLiteral("镜像数据已更新完成!")});
    const DecodedImage image = dev->decodeImage(kImage, 2, kFlashBytes, 0, 0);
    EXPECT_EQ(image.flash.mid(28, 4), QByteArray::fromHex("3412CDAB"));
    EXPECT_TRUE(image.flashCrcOk);
    // The image's FLASH sum covers the word as written.
    std::uint32_t sum = 0;
    for (std::uint32_t i = 0; i < state.gFlashUsed; ++i)
        sum += std::uint8_t(image.flash[int(i)]);
    ASSERT_FALSE(image.channels.empty());
    EXPECT_EQ(le32(image.channels[0].paramBlock, 24), sum);
}

// Without protection the firmware's own bytes 28..31 reach the image as the file gave them;
// only a protection word left there by an earlier choice is cleared.
TEST_F(DownloadButtonTest, SwmWithoutProtectionKeepsTheFirmwaresBytes)
{
    const struct {
        const char *before;
        const char *after;
    } cases[] = {
        {"12345678", "12345678"},
        {"00000000", "00000000"},
        {"3412CDAB", "00000000"},
        {"34122143", "00000000"},
        {"3412CDAC", "3412CDAC"},
    };
    ASSERT_NO_FATAL_FAILURE(makeWindow(QStringLiteral("SWM"), QStringLiteral("SWM320VET7")));
    const auto setWord = [&](const QByteArray &word) {
        for (int i = 0; i < 4; ++i)
            form->HexEditorEx1->SetDataByte(28 + i, std::uint8_t(word[i]));
    };
    const auto word = [&] {
        QByteArray w;
        for (int i = 0; i < 4; ++i)
            w.append(char(form->HexEditorEx1->GetDataByte(28 + i)));
        return w;
    };
    form->cbb2->setCurrentIndex(0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.before);
        setWord(QByteArray::fromHex(c.before));
        form->ts2Exit();
        EXPECT_EQ(word(), QByteArray::fromHex(c.after));
    }
    // And at the download, without the page having been left.
    setWord(QByteArray::fromHex("12345678"));
    pressAndRun();
    ASSERT_EQ(dialogs.messages(), QStringList{QStringLiteral("镜像数据已更新完成!")});
    const DecodedImage image = dev->decodeImage(kImage, 2, kFlashBytes, 0, 0);
    EXPECT_EQ(image.flash.mid(28, 4), QByteArray::fromHex("12345678"));
    EXPECT_TRUE(image.flashCrcOk);
}

// Empty or out-of-range cascade fields with the serial step are refused in Chinese before the
// download, never by a conversion error of the job.
TEST_F(DownloadButtonTest, CascadeFieldsOutOfRangeAreRefusedWithTheRangeMessage)
{
    const struct {
        const char *count, *position;
        QString message;
    } cases[] = {
        {"", "1", QStringLiteral("至少1台,最多32台\r")},
        {"2", "", QStringLiteral("至少1台,最多32台\r")},
        {"1", "2", QStringLiteral("不能大于总的级联台数\r")},
    };
    ASSERT_NO_FATAL_FAILURE(makeWindow());
    form->edt3->setText(QStringLiteral("08001FE0"));
    form->edt4->setText(QStringLiteral("12345678"));
    form->PROchk[11]->setChecked(true);
    form->CheckBox[11]->setChecked(true);
    ASSERT_TRUE(form->Edit3->isEnabled());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.count + std::string("/") + c.position);
        // As typed: the position first (while the count allows it), then the count.
        form->Edit3->setText(QStringLiteral("32"));
        form->Edit4->setText(QString::fromLatin1(c.position));
        form->Edit3->setText(QString::fromLatin1(c.count));
        pressRefused();
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].text, c.message);
        EXPECT_EQ(dialogs.shown[0].caption, QStringLiteral("提示"));
    }
    // In range: the download runs with the increment of the count shown.
    form->Edit3->setText(QStringLiteral("3"));
    form->Edit4->setText(QStringLiteral("2"));
    dialogs.shown.clear();
    pressAndRun();
    EXPECT_EQ(dialogs.messages(), QStringList{QStringLiteral("镜像数据已更新完成!")});
    EXPECT_EQ(form->cbb3->currentIndex(), 3 * state.gChannelCount);
}

// A data step ticked with no data to write (a model change emptied the FLASH) erases the chips
// and leaves them blank: one question first, No by default; only Yes downloads.
TEST_F(DownloadButtonTest, ATickedDataStepWithoutDataAsksFirst)
{
    ASSERT_NO_FATAL_FAILURE(makeWindow());
    form->btnOpenRegionClick(0);
    form->btn7Click();
    ASSERT_EQ(state.gFlashUsed, 0u);
    form->PROchk[5]->setEnabled(true);
    form->PROchk[5]->setChecked(true);

    dialogs.answerMessage(MsgResult::No);
    pressRefused();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].buttons, platform::MsgButtons::YesNoDefaultNo);
    EXPECT_TRUE(dialogs.shown[0].text.contains(QStringLiteral("\"下载FLASH数据\""))) << dialogs.shown[0].text.toStdString();
    EXPECT_FALSE(dialogs.anyUnexpected());
    EXPECT_TRUE(form->mmo1->toPlainText().contains(QStringLiteral("下载已取消"))) << form->mmo1->toPlainText().toStdString();

    dialogs.shown.clear();
    dialogs.answerMessage(MsgResult::Yes);
    pressAndRun();
    EXPECT_EQ(dialogs.messages().size(), 2);
    EXPECT_EQ(dialogs.messages().last(), QStringLiteral("镜像数据已更新完成!"));
    expectUnlockedAndClosed();

    // With data, or with the step unticked, nothing is asked.
    form->PROchk[5]->setChecked(false);
    dialogs.shown.clear();
    pressAndRun();
    EXPECT_EQ(dialogs.messages(), QStringList{QStringLiteral("镜像数据已更新完成!")});
}

// Serial numbers past their four bytes and a random-fill area over the serial's bytes are said
// in the log of the download; the download itself goes on as before.
TEST_F(DownloadButtonTest, SerialWrapAndSharedBytesAreWarnedInTheLog)
{
    ASSERT_NO_FATAL_FAILURE(makeWindow());
    form->CheckBox[3]->setChecked(true);
    const std::uint32_t fill1 = state.gChip.FlashEnd - 79;  // random-fill area 1's first byte
    struct Case {
        const char *name;
        QString serial;
        std::uint32_t address;
        bool wraps, shared;
    };
    const Case cases[] = {
        {"wraps", QStringLiteral("FFFFFFFF"), 0x08001000, true, false},
        {"fits", QStringLiteral("FFFFFFFE"), 0x08001000, false, false},
        {"over the fill area", QStringLiteral("00000001"), fill1, false, true},
        {"next to the fill area", QStringLiteral("00000001"), fill1 - 4, false, false},
    };
    // Numbers counted per channel from this programmer's position (the first of one).
    form->CheckBox[11]->setChecked(true);
    form->Edit3->setText(QStringLiteral("1"));
    form->Edit4->setText(QStringLiteral("1"));
    form->PROchk[16]->setChecked(true);
    form->CheckBox[12]->setChecked(true);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        form->edt3->setText(QStringLiteral("%1").arg(c.address, 8, 16, QLatin1Char('0')).toUpper());
        form->edt3Change();
        form->edt4->setText(c.serial);
        form->PROchk[11]->setChecked(false);
        form->PROchk[11]->setChecked(true);
        ASSERT_TRUE(state.gSerialValid) << dialogs.messages().join(QLatin1Char('|')).toStdString();
        form->mmo1->clear();
        dialogs.shown.clear();
        dialogs.messageAnswers.clear();
        if (&c != &cases[0])
            dialogs.answerMessage(MsgResult::Yes);  // the image of the case before is overwritten
        pressAndRun();
        ASSERT_FALSE(dialogs.messages().isEmpty());
        EXPECT_EQ(dialogs.messages().last(), QStringLiteral("镜像数据已更新完成!"));
        const QString log = form->mmo1->toPlainText();
        EXPECT_EQ(log.contains(QStringLiteral("超出了4字节序列号的范围")), c.wraps) << log.toStdString();
        EXPECT_EQ(log.contains(QStringLiteral("序列号(MAC)与随机数填充1区写入相同的地址")), c.shared) << log.toStdString();
    }
}
