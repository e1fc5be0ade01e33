// The update and remote tabs of the main window: the pairing ID's key filter, the memo's advice
// and clear button, a remote session through the window's own timers and image stream against
// python3-pyftpdlib (self-test, record, upload, Stop), and the host check started by btn27
// against a loopback HTTP peer.
#include "ChosenChip.h"
#include "mainwindow/MainWindow.h"

#include "../programmer/NetPeers.h"
#include "platform/AppPaths.h"
#include "platform/Dialogs.h"
#include "platform/Waiter.h"
#include "programmer/EmulatedProgrammer.h"
#include "programmer/ImageStream.h"

#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <random>

namespace {

// Sizes the chip, the data loaded into the editor and the expected length of the uploaded stream
// alike: 0x3001 is 12289 bytes, one more than 12 KiB, so the length is odd.
constexpr std::uint32_t kFlashBytes = 0x3001;

// Member order matters, since members are destroyed in reverse: the window goes before the state
// it works on, the scoped waiter and dialogs before the fakes they refer to, and the peer before
// the directory it serves.
class PagesTest : public ::testing::Test {
protected:
    // The window is not built here: tests with a peer first put its address into the environment
    // and then call makeForm.
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        QDir(root.path()).mkpath(QStringLiteral("ServerData"));
        QDir(root.path()).mkpath(QStringLiteral("DownLoad_Files"));
    }
    // The environment belongs to the process, so a value left set would reach later tests. This
    // also runs after a skip or a failed ASSERT, and unsetting a variable that was never set does
    // no harm.
    void TearDown() override
    {
        for (const char *v : {"PQRSW_FTP_HOST", "PQRSW_FTP_PORT", "PQRSW_FTP_USER", "PQRSW_FTP_PASSWORD", "PQRSW_UPDATE_URL"})
            qunsetenv(v);
    }

    void makeForm()
    {
        form = std::make_unique<TForm1>(state);
        ASSERT_TRUE(ChooseTestChip(state, *form, QStringLiteral("STM32"), QStringLiteral("STM32F030F4"), 0x08000000,
                                   kFlashBytes));
        // The fixed seed gives the same bytes on every run; the cast keeps the low 8 bits of each
        // generated number.
        QByteArray flash(kFlashBytes, 0);
        std::mt19937 gen(9);
        for (char &c : flash)
            c = char(gen());
        QBuffer b(&flash);
        b.open(QIODevice::ReadOnly);
        form->HexEditorEx1->LoadFromStream(b);
    }

    // Paths are relative to the directory the peers get as their root, so a file written here is
    // one the server can hand to the window, and an upload can be read straight from disk.
    QString file(const QString &name) const { return root.filePath(name); }
    QStringList serverFiles() const { return QDir(root.filePath(QStringLiteral("ServerData"))).entryList(QDir::Files); }

    QTemporaryDir root;
    PeerProcess peer;
    platform::FakeWaiter waiter;
    platform::ScopedWaiter scopedWaiter{waiter};
    platform::ScriptedDialogs dialogs;
    platform::ScopedDialogs scopedDialogs{dialogs};
    AppState state;
    std::unique_ptr<TForm1> form;
};

TEST_F(PagesTest, RemoteTabControls)
{
    makeForm();
    EXPECT_EQ(form->S_mmo1->toPlainText().split(u'\n').size(), 8);
    form->S_Edit1->setFocus();
    // The slash, the g, the space and the dots are dropped and the letters raised, which leaves
    // AB12C. The message list checked at the end holds only the empty-ID box, so dropped keys
    // raise none.
    QTest::keyClicks(form->S_Edit1, QStringLiteral("ab/g1 2c.."));
    EXPECT_EQ(form->S_Edit1->text(), QStringLiteral("AB12C"));
    EXPECT_EQ(form->S_Button1->text(), QStringLiteral("启动服务器并下载数据到远程客户端编程器"));
    EXPECT_EQ(form->S_Button2->text(), QStringLiteral("关闭服务器"));
    form->S_Button3->click();
    EXPECT_TRUE(form->S_mmo1->toPlainText().isEmpty());
    form->S_Edit1->clear();
    // With the ID cleared above, the click must be refused before the self-test timer starts.
    form->S_Button1->click();
    EXPECT_EQ(dialogs.messages(), QStringList{QStringLiteral("配对ID不能为空!")});
    EXPECT_FALSE(form->S_Timer[3]->isActive());
}

TEST_F(PagesTest, RemoteSessionThroughTheWindow)
{
    // Timer handlers are called directly, so the session advances step by step without waiting:
    // timer 3 runs the self-test and starts timer 1, which finds the client's file, uploads the
    // data and starts timer 2.
    QString why;
    if (!peer.start(QStringLiteral("ftp_peer.py"), {QStringLiteral("--root"), root.path()}, &why))
        GTEST_SKIP() << "FTP peer not available: " << why.toStdString();
    qputenv("PQRSW_FTP_HOST", "127.0.0.1");
    qputenv("PQRSW_FTP_PORT", QByteArray::number(peer.port));
    qputenv("PQRSW_FTP_USER", "tester");
    qputenv("PQRSW_FTP_PASSWORD", "secret");
    makeForm();
    // Differs from the 2 channels the client reports below, so the later check can tell that the
    // client's description does not overwrite the host's own count.
    state.gChannelCount = 4;

    form->S_Edit1->setText(QStringLiteral("c0de"));
    form->S_Button1->click();
    ASSERT_TRUE(form->S_Timer[3]->isActive()) << dialogs.messages().join(u'\n').toStdString();
    EXPECT_EQ(form->S_Timer[3]->interval(), 100);
    form->S_Timer3Timer();
    EXPECT_TRUE(form->S_mmo1->toPlainText().contains(QStringLiteral("主机端网络和系统测试OK,可进行远程连接.")));
    ASSERT_TRUE(form->S_Timer[1]->isActive());
    EXPECT_FALSE(form->S_Button1->isEnabled());
    EXPECT_TRUE(form->S_Button2->isEnabled());

    DeviceInfoBuilder b;
    b.channelCount = 2;
    b.modelName = "PQ-LINK2";
    {
        // The test plays the remote client by writing its description into the served directory.
        // The inner scope closes the file, which flushes it before the timer handler fetches it.
        QFile f(file(QStringLiteral("ServerData/C0DE.typ")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(b.build());
    }
    form->S_Timer1Timer();
    EXPECT_TRUE(form->S_Timer[2]->isActive());
    EXPECT_EQ(form->DEVNameLBL->text(), QStringLiteral("设备型号:PQ-LINK2"));
    QFile dat(file(QStringLiteral("ServerData/C0DE.dat")));
    ASSERT_TRUE(dat.open(QIODevice::ReadOnly));
    EXPECT_EQ(dat.size(), qint64(kStreamBlockAreas + kFlashBytes));
    EXPECT_EQ(QFileInfo(file(QStringLiteral("ServerData/C0DE.ser"))).size(), 7);
    EXPECT_TRUE(state.gRemoteSessionActive);
    EXPECT_EQ(state.gChannelCount, 4);

    form->S_Button2->click();
    EXPECT_FALSE(state.gRemoteSessionActive);
    for (int k = 1; k <= 4; ++k)
        EXPECT_FALSE(form->S_Timer[std::size_t(k)]->isActive());
    // Stop must also remove the .typ file the test wrote itself, not just the window's uploads.
    EXPECT_TRUE(serverFiles().isEmpty()) << serverFiles().join(u' ').toStdString();
    EXPECT_TRUE(form->S_Button1->isEnabled());
}

TEST_F(PagesTest, HostCheckFromTheUpdateTab)
{
    QString why;
    if (!peer.start(QStringLiteral("http_peer.py"), {QStringLiteral("--root"), root.path()}, &why))
        GTEST_SKIP() << "HTTP peer not available: " << why.toStdString();
    qputenv("PQRSW_UPDATE_URL", QByteArray("http://127.0.0.1:") + QByteArray::number(peer.port));
    {
        QFile f(file(QStringLiteral("DownLoad_Files/PQRSW_APP_Version.txt")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Version 28 ends as up to date, while 31 in the next test leads to a download.
        f.write("version:28\r\n");
    }
    makeForm();
    EXPECT_EQ(form->btn27->text(), QStringLiteral("检查版本并下载(上位机软件)"));
    // The click only locks the button and arms tmr3; the check itself runs in the handler, called
    // directly below.
    form->btn27->click();
    ASSERT_TRUE(form->tmr3->isActive());
    EXPECT_FALSE(form->btn27->isEnabled());
    form->tmr3Timer();
    EXPECT_EQ(dialogs.messages(), QStringList{QStringLiteral("目前上位机版本已经是最新了!")});
    EXPECT_TRUE(form->mmo1->toPlainText().contains(QStringLiteral("*****目前上位机版本已经是最新了!")));
    EXPECT_TRUE(form->btn27->isEnabled());

    // btn5 without a programmer.
    dialogs.shown.clear();
    // The fixture plugs in no programmer, so the click ends in a message and tmr5 stays off.
    form->btn5->click();
    EXPECT_EQ(dialogs.messages(), QStringList{QStringLiteral("没发现编程器,请检查连接!")});
    EXPECT_FALSE(form->tmr5->isActive());
}

// An archive the server trickles: the download shows its progress in a box with a cancel
// button. Pressing it, or closing the window (a termination signal closes it too), ends the
// transfer: the check returns with no box after it, the controls unlocked, the progress box
// gone, and nothing saved or left behind where the archive was to go.
TEST_F(PagesTest, TrickledArchiveEndsByItsCancelButtonOrByClosing)
{
    QString why;
    if (!peer.start(QStringLiteral("http_peer.py"), {QStringLiteral("--root"), root.path()}, &why))
        GTEST_SKIP() << "HTTP peer not available: " << why.toStdString();
    qputenv("PQRSW_UPDATE_URL", QByteArray("http://127.0.0.1:") + QByteArray::number(peer.port) + "/drip/");
    {
        QFile f(file(QStringLiteral("DownLoad_Files/PQRSW_APP_Version.txt")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("version: 31\r\nappname:slow.rar\r\n");
    }
    QTemporaryDir out;
    // The override is static and outlives the fixture, so it is taken back at the end of the test,
    // before its directory is removed.
    platform::AppPaths::setSettingsDirOverride(out.filePath(QStringLiteral("settings")));
    QDir(out.path()).mkpath(QStringLiteral("settings"));
    QDir(out.path()).mkpath(QStringLiteral("archive"));
    const QString target = out.filePath(QStringLiteral("archive/slow.rar"));
    for (const bool byClosing : {false, true}) {
        SCOPED_TRACE(byClosing ? "closing" : "cancel button");
        makeForm();
        dialogs.shown.clear();
        dialogs.answerMessage(platform::MsgResult::Yes);
        dialogs.answerFile(target);
        QString progressText;
        bool ended = false;
        // Runs inside tmr3Timer whenever the transfer lets events through, so the cancel arrives
        // in the middle of the download.
        waiter.onProcessEvents = [&] {
            auto *progress = form->findChild<QProgressDialog *>(QStringLiteral("TransferProgress"));
            if (ended || progress == nullptr || !progress->isVisible())
                return;
            progressText = progress->labelText();
            // Waits until some data has arrived. The space after the 0 matters: a count such as 10
            // passes, a lone 0 does not.
            if (!progressText.contains(QStringLiteral("已下载 ")) || progressText.contains(QStringLiteral("已下载 0 ")))
                return;
            // Set before acting, because closing or clicking may process events and enter this
            // hook again.
            ended = true;
            if (byClosing)
                form->close();
            else
                progress->findChild<QPushButton *>()->click();
        };
        form->btn27->click();
        form->tmr3Timer();
        // The hook refers to locals of this loop pass, while the waiter lives on.
        waiter.onProcessEvents = nullptr;
        // Without this check a transfer that never showed its progress box could go unnoticed.
        EXPECT_TRUE(ended);
        EXPECT_TRUE(progressText.startsWith(QStringLiteral("正在下载 slow.rar\n已下载 "))) << progressText.toStdString();
        ASSERT_EQ(dialogs.shown.size(), 2u) << dialogs.messages().join(u'|').toStdString();
        EXPECT_TRUE(form->mmo1->toPlainText().contains(QStringLiteral("*****下载已取消!")));
        EXPECT_TRUE(form->btn27->isEnabled());
        auto *progress = form->findChild<QProgressDialog *>(QStringLiteral("TransferProgress"));
        EXPECT_TRUE(progress == nullptr || !progress->isVisible());
        // Hidden files are listed too, so a partial download under a dot name would be found.
        EXPECT_TRUE(QDir(out.filePath(QStringLiteral("archive"))).entryList(QDir::Files | QDir::Hidden).isEmpty());
        // makeForm builds the new window before it releases the old one; resetting here keeps two
        // windows from sharing the state.
        form.reset();
    }
    platform::AppPaths::setSettingsDirOverride(QString());
}

} // namespace
