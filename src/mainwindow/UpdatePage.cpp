// The update tab: the host software check (btn27, tmr3) and the programmer firmware update
// (btn5, CheckBox17, tmr5).
#include "MainWindow.h"

#include "platform/Dialogs.h"
#include "programmer/DiskChannel.h"
#include "programmer/FirmwareUpdate.h"
#include "programmer/HostUpdate.h"

#include <QCheckBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include <algorithm>
#include <climits>

namespace {

// Lets the update routines act on the window through IUpdateWindow. The timer handlers make it as
// a local object, so its destructor takes the progress box down even when an update throws.
class WindowUpdateSide : public IUpdateWindow {
public:
    explicit WindowUpdateSide(TForm1 &w) : m_w(w) {}
    ~WindowUpdateSide() override { endTransfer(); }
    void showMainTab() override { m_w.pgc1->setCurrentWidget(m_w.ts1); }
    void unlockControls() override { m_w.UnlockControlsAfterJob(); }

    // A window-modal progress box over the main window; its cancel button ends the transfer.
    void beginTransfer(const QString &caption, const net::CancelToken &cancel) override
    {
        // A box left from an earlier transfer goes first, so one is held at a time.
        endTransfer();
        m_caption = caption;
        // A range of 0 to 0 shows a busy bar until a total is known.
        m_progress = new QProgressDialog(caption, QStringLiteral("取消"), 0, 0, &m_w);
        m_progress->setObjectName(QStringLiteral("TransferProgress"));
        m_progress->setWindowTitle(QStringLiteral("下载"));
        m_progress->setWindowModality(Qt::WindowModal);
        // Without these two the dialog would reset and hide itself on reaching its maximum; here
        // endTransfer decides when it goes.
        m_progress->setAutoClose(false);
        m_progress->setAutoReset(false);
        // Shown at once instead of after the dialog's default delay.
        m_progress->setMinimumDuration(0);
        // The token is captured by value, so the connection does not depend on the caller's
        // reference staying alive.
        QObject::connect(m_progress, &QProgressDialog::canceled, m_progress, [cancel] { cancel.cancel(); });
        m_progress->show();
    }
    void transferProgress(std::int64_t done, std::int64_t total) override
    {
        if (m_progress == nullptr)
            return;
        // The bar counts KiB so that sizes past 2 GiB still fit its int range; the text
        // counts bytes, so a slow start is seen to move.
        const int max = int(std::min<std::int64_t>(total / 1024, INT_MAX));
        // A total of 5000000 bytes gives a maximum of 4882, and 2500000 done gives 2441. A total
        // below 1024 or unknown gives 0 and keeps the bar in its busy state.
        if (m_progress->maximum() != max)
            m_progress->setMaximum(max);
        if (max > 0)
            m_progress->setValue(int(std::min<std::int64_t>(done / 1024, max)));
        m_progress->setLabelText(m_caption + u'\n' + QStringLiteral("已下载 %1").arg(done)
                                 + (total > 0 ? QStringLiteral(" / %1").arg(total) : QString())
                                 + QStringLiteral(" 字节"));
    }
    void endTransfer() override
    {
        if (m_progress != nullptr) {
            // Hidden at once but deleted later, because this can be reached while the dialog is
            // still handling an event of its own.
            m_progress->hide();
            m_progress->deleteLater();
            m_progress = nullptr;
        }
    }

private:
    TForm1 &m_w;
    // A QPointer turns null if the window deletes the box first, which the null tests here rely
    // on.
    QPointer<QProgressDialog> m_progress;
    QString m_caption;
};

} // namespace

void TForm1::setupUpdatePage()
{
    connect(btn27, &QPushButton::clicked, this, [this] { guarded([this] { btn27Click(); }); });
    connect(btn5, &QPushButton::clicked, this, [this] { guarded([this] { btn5Click(); }); });
    // The timer slots are not wrapped in guarded: both handlers catch exceptions themselves, since
    // they also have to unlock the controls.
    connect(tmr3, &QTimer::timeout, this, [this] { tmr3Timer(); });
    connect(tmr5, &QTimer::timeout, this, [this] { tmr5Timer(); });
}

void TForm1::btn27Click()
{
    LockControlsForJob();
    // The check starts from a timer so that this click returns first and the locked controls can
    // be painted.
    tmr3->start(50);
}

void TForm1::tmr3Timer()
{
    // Stopped before the work, so another timeout cannot start a second run while this one
    // processes events.
    tmr3->stop();
    WindowUpdateSide side(*this);
    try {
        RunHostUpdateCheck(m_state, side, net::NetConfig::fromEnvironment());
    } catch (const std::exception &e) {
        // Without this an exception would leave the window locked as btn27Click left it.
        UnlockControlsAfterJob();
        reportError(QString::fromUtf8(e.what()));
    }
}

void TForm1::btn5Click()
{
    using platform::MsgIcon;
    if (!m_state.gProgrammerPresent) {
        const QString text = QStringLiteral("没发现编程器,请检查连接!");
        appendLog(text);
        platform::messageBox(text, QStringLiteral("错误"), MsgIcon::Error);
        m_state.gBusy = false;
        UnlockControlsAfterJob();
        return;
    }
    const QString question = QStringLiteral("1.正在固件更新时请勿拔除编程器,否则将会无法正常开机!\r\r\r            是否确定升级编程器固件?");
    // gBusy is tested after the answer because events still run while the box is open, and another
    // job may have begun meanwhile.
    if (platform::messageBox(question, QStringLiteral("提示"), MsgIcon::Information, platform::MsgButtons::YesNo)
            != platform::MsgResult::Yes
        || m_state.gBusy)
        return;
    // Set before the timer starts, so the 50 ms until the update begins already count as busy.
    m_state.gBusy = true;
    LockControlsForJob();
    tmr5->start(50);
}

void TForm1::tmr5Timer()
{
    tmr5->stop();
    WindowUpdateSide side(*this);
    const bool forced = CheckBox[17]->isChecked();
    try {
        if (m_disk != nullptr) {
            RunFirmwareUpdate(m_state, *m_disk, side, forced, net::NetConfig::fromEnvironment());
        } else {
            // Detection never ran: there is no drive to read or write.
            TDiskChannel none(m_state, nullptr);
            RunFirmwareUpdate(m_state, none, side, forced, net::NetConfig::fromEnvironment());
        }
    } catch (const std::exception &e) {
        // The exception may have come with the drive still open, so it is closed before gBusy is
        // cleared and the controls let another job start.
        if (m_disk != nullptr)
            m_disk->CloseDrive();
        setProgressPosition(0);
        m_state.gBusy = false;
        UnlockControlsAfterJob();
        reportError(QString::fromUtf8(e.what()));
    }
}
