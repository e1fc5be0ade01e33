// The read-back and delete tab of the main window on an emulated programmer (fake time): the
// report in redt1 as plain text, the deletion armed by the button and run by DeleteTimer with
// the window locked meanwhile, and the image password field with its filter and hide box.
#include "mainwindow/MainWindow.h"

#include "platform/Dialogs.h"
#include "platform/Waiter.h"
#include "programmer/DiskChannel.h"
#include "programmer/DiskLayout.h"
#include "programmer/EmulatedProgrammer.h"
#include "programmer/ProgrammerDetection.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

const QString kPath = QStringLiteral("/dev/emu0");

class ReadBackWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dev->info.channelCount = 2;
        dev->info.currentImages = {4, 4, 0xFFFF, 0xFFFF};  // image 5 on A and B
        dev->writeInfoSector();
        dev->liveCurrentImages = true;
        bus->plug(kPath, dev);
        form = std::make_unique<TForm1>(state);
        form->StartProgrammerDetection(bus);
        form->DiskTimer->stop();
        form->detector()->DiskTimerTimer();
        ASSERT_TRUE(state.gProgrammerPresent);
        TDiskChannel *channel = form->diskChannel();
        channel->workerSleep = [](int) {};
        waiter.onSleep = [channel](int) { channel->waitForWorker(); };
    }

    // A stored channel block of slot image with the given alias (enabled, no usable positions).
    void storeBlock(int image, int channel, const QByteArray &alias)
    {
        QByteArray b(4096, '\0');
        b[0] = 1;
        b[78] = char(0xFF);
        b[870] = char(alias.size());
        b.replace(871, alias.size(), alias);
        b[976] = 4;
        b.replace(977, 4, "CHIP");
        dev->poke(disklayout::slotOffset(image) + std::uint64_t(channel) * 4096, b);
    }

    void waitForDeletion()
    {
        // The limit only ends a deletion that never does (a few seconds on a busy machine).
        QElapsedTimer t;
        t.start();
        while ((form->DeleteTimer->isActive() || state.gBusy) && t.elapsed() < 120000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }

    platform::FakeWaiter waiter;
    platform::ScopedWaiter scopedWaiter{waiter};
    platform::ScriptedDialogs dialogs;
    platform::ScopedDialogs scopedDialogs{dialogs};
    AppState state;
    std::shared_ptr<EmulatedBus> bus = std::make_shared<EmulatedBus>();
    std::shared_ptr<EmulatedProgrammer> dev = std::make_shared<EmulatedProgrammer>();
    std::unique_ptr<TForm1> form;
};

} // namespace

TEST_F(ReadBackWindowTest, ReportInRedt1IsPlainText)
{
    storeBlock(2, 0, "<b>x</b><img src=y>");
    form->ImageNumCbb2->setCurrentIndex(2);
    form->btn16->click();
    EXPECT_EQ(dialogs.messages(), QStringList{QStringLiteral("编程器配置参数已读取完成!")});
    const QString text = form->redt1->toPlainText();
    EXPECT_TRUE(text.contains(QStringLiteral("1.选择的芯片型号为: <b>x</b><img src=y>"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("3号镜像:通道B更新时间: ")));
    EXPECT_FALSE(text.contains(QStringLiteral("通道C")));  // two channels on this programmer
    EXPECT_TRUE(form->btn16->isEnabled());
    EXPECT_FALSE(state.gBusy);
    EXPECT_FALSE(form->diskChannel()->jobActive());
}

TEST_F(ReadBackWindowTest, DeleteButtonArmsTheTimerAndLocksTheWindow)
{
    storeBlock(4, 0, "A");
    storeBlock(4, 1, "B");
    form->ImageNumCbb2->setCurrentIndex(4);
    dialogs.answerMessage(platform::MsgResult::Yes);
    form->DelImageBtn1->click();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_TRUE(dialogs.shown[0].text.startsWith(QStringLiteral("5号镜像是AB通道的当前镜像\r")));
    EXPECT_TRUE(form->DeleteTimer->isActive());
    EXPECT_EQ(form->DeleteTimer->interval(), 100);
    EXPECT_TRUE(state.gBusy);
    EXPECT_FALSE(form->btn16->isEnabled());
    EXPECT_FALSE(form->DelImageBtn1->isEnabled());
    EXPECT_FALSE(form->btnSTARTDOWN->isEnabled());
    // The image was fixed at the confirmation.
    form->ImageNumCbb2->setCurrentIndex(7);
    waitForDeletion();
    EXPECT_EQ(dialogs.messages().last(), QStringLiteral("5号镜像已成功删除"));
    EXPECT_TRUE(dev->imageDeleted(4));
    EXPECT_TRUE(dev->commandTrace().filter(QRegularExpression(QStringLiteral("^7 "))).size() == 1);
    EXPECT_TRUE(form->DelImageBtn1->isEnabled());
    EXPECT_FALSE(state.gBusy);
    // The programmer no longer has a current image on A and B.
    EXPECT_EQ(dev->peek(disklayout::kInfoSector + 80, 4), QByteArray(4, char(0xFF)));
    // The window's copy follows: the next question names no channel.
    EXPECT_EQ(state.gCurrentImages[0], 0);
    EXPECT_EQ(state.gCurrentImages[1], 0);

    // Read back: the empty report.
    form->ImageNumCbb2->setCurrentIndex(4);
    form->btn16->click();
    EXPECT_TRUE(form->redt1->toPlainText().contains(QStringLiteral("该通道无数据(空白)")));
}

TEST_F(ReadBackWindowTest, ReadingAllImagesIsRefused)
{
    form->ImageNumCbb2->setCurrentIndex(200);
    ASSERT_EQ(form->ImageNumCbb2->currentText(), QStringLiteral("全部镜像"));
    dev->clearTrace();
    form->btn16->click();
    EXPECT_EQ(dialogs.messages(),
              QStringList{QStringLiteral("选择\"全部镜像\"时,只有删除按钮有效,请选择其它镜像号再读.")});
    EXPECT_TRUE(dev->trace().empty());
}

TEST_F(ReadBackWindowTest, PasswordField)
{
    QLineEdit *e = form->Edit2;
    QCheckBox *hide = form->CheckBox[15];
    EXPECT_FALSE(e->isEnabled());  // disabled in the window's layout
    EXPECT_FALSE(hide->isEnabled());
    e->setEnabled(true);
    hide->setEnabled(true);
    form->show();
    e->setFocus();
    QTest::keyClicks(e, QStringLiteral("1a"));
    QTest::keyClicks(e, QStringLiteral("g"));
    QTest::keyClicks(e, QStringLiteral("F0"));
    QTest::keyClick(e, Qt::Key_Backspace);
    EXPECT_EQ(e->text(), QStringLiteral("1AF"));
    EXPECT_EQ(state.gImagePassword, QStringLiteral("1AF"));
    ASSERT_EQ(dialogs.messages(), QStringList{QStringLiteral("密码只能输入16进制数,即[0-9],[A-F]")});
    EXPECT_EQ(dialogs.shown[0].caption, QStringLiteral("提示"));
    EXPECT_EQ(dialogs.shown[0].icon, platform::MsgIcon::Warning);
    // Pasted text: hexadecimal only, upper case, at most 11.
    e->clear();
    QApplication::clipboard()->setText(QStringLiteral("abc"));
    e->paste();
    EXPECT_EQ(e->text(), QStringLiteral("ABC"));
    QApplication::clipboard()->setText(QStringLiteral("xyz"));
    e->paste();
    EXPECT_EQ(e->text(), QStringLiteral("ABC"));
    // Text set by a project or the settings file reaches gImagePassword too.
    e->setText(QStringLiteral("0123456789A"));
    EXPECT_EQ(state.gImagePassword, QStringLiteral("0123456789A"));
    hide->setChecked(true);
    EXPECT_EQ(e->echoMode(), QLineEdit::Password);
    hide->setChecked(false);
    EXPECT_EQ(e->echoMode(), QLineEdit::Normal);
    // Direct calls of the key filter.
    EXPECT_EQ(form->Edit2KeyPress(QLatin1Char('c')), QLatin1Char('C'));
    EXPECT_EQ(form->Edit2KeyPress(QLatin1Char('\b')), QLatin1Char('\b'));
    EXPECT_TRUE(form->Edit2KeyPress(QLatin1Char('-')).isNull());
}
