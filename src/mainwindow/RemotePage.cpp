// The remote tab: the pairing ID with its key filter, the start, stop and clear buttons, the
// status memo and the four timers of the drop-box exchange (the exchange itself is
// TRemoteUpdate).
#include "MainWindow.h"

#include "platform/Dialogs.h"
#include "programmer/ImageDescription.h"
#include "programmer/ImageStream.h"
#include "programmer/RemoteUpdate.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

namespace {

// Connects the remote tab's widgets to the TRemoteUpdate exchange in both directions. Clicks and
// timer ticks go from the form to TRemoteUpdate, which acts on the window through
// TRemoteWindowSide: it writes the memo, arms and stops the timers, prepares the download and
// locks the controls. setupRemotePage must run before the buttons or timers can do anything. The
// advice lines below are its initial text for the memo.
const QStringList kRemoteAdvice = {
    QStringLiteral("使用说明:"),
    QStringLiteral("1.本机和远程客户端需使用同一个配对ID(1到32位十六进制数字)."),
    QStringLiteral("2.请将本机网络设为专用网络(家庭或工作网络),不要使用公用网络配置."),
    QStringLiteral("3.请在防火墙中允许本软件访问网络,包括FTP数据连接."),
    QStringLiteral("4.如有安全软件拦截网络连接,请将本软件加入信任列表."),
    QStringLiteral("5.先在本机启动服务器,再在远程客户端连接."),
    QStringLiteral("6.更新数据期间请勿关闭本软件,也不要断开网络."),
    QStringLiteral("7.配对ID越长越不容易被他人猜到,建议使用较长的配对ID."),
};

// S_Edit1Click: a click selects the whole ID, after the click has placed the cursor.
class TSelectAllOnClick : public QObject {
public:
    using QObject::QObject;

protected:
    // Selecting at once would be undone by the field's own mouse handling, so selectAll waits for
    // the next turn of the event loop. The edit is the timer's context object, so the call is
    // dropped if the field is destroyed first. Returning false lets the release through.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *edit = qobject_cast<QLineEdit *>(watched);
        if (edit != nullptr && event->type() == QEvent::MouseButtonRelease)
            QTimer::singleShot(0, edit, [edit] { edit->selectAll(); });
        return false;
    }
};

} // namespace

// The exchange's view of the window. It holds only a reference, so the form must outlive it; the
// form in turn owns it through m_remoteSide.
class TRemoteWindowSide : public IRemoteWindow {
public:
    explicit TRemoteWindowSide(TForm1 &w) : m_w(w) {}

    void appendReport(const QStringList &lines) override
    {
        for (const QString &line : lines)
            m_w.S_mmo1->appendPlainText(line);
    }
    // Starting a timer that already runs restarts it with the new interval, so arming twice does
    // not give two ticks.
    void armTimer(int k, int ms) override { m_w.S_Timer[std::size_t(k)]->start(ms); }
    void stopTimer(int k) override { m_w.S_Timer[std::size_t(k)]->stop(); }
    // A conversion error is shown here and turned into false, so this exception does not travel
    // into the exchange. Other exception types pass through.
    bool prepareDownload() override
    {
        try {
            return PrepareDownload(m_w.state(), m_w.jobSettings(), m_w);
        } catch (const EJobConvertError &e) {
            platform::messageBox(e.message(), QStringLiteral("ERROR"), platform::MsgIcon::Error);
            return false;
        }
    }
    // Unlike prepareDownload, a conversion error opens no message box: its text goes to *error,
    // which must be a valid pointer, and the caller decides what to show.
    bool buildImageStream(const TTargetDevice &target, TImageStream *stream, QString *error) override
    {
        try {
            JobSettings settings = m_w.jobSettings();
            // The description is built into a local copy of the settings, and must be set before
            // BuildImageStream receives that copy.
            settings.description = BuildImageDescription(settings.descriptionText, settings.showFileName.checked,
                                                         m_w.state().gDataFileName);
            return BuildImageStream(m_w.state(), settings, m_w, target, stream, error);
        } catch (const EJobConvertError &e) {
            *error = e.message();
            return false;
        }
    }
    void lockControls() override { m_w.LockControlsForJob(); }
    void unlockControls() override { m_w.UnlockControlsAfterJob(); }
    void showRemoteModel(const QString &caption) override { m_w.DEVNameLBL->setText(caption); }

private:
    TForm1 &m_w;
};

void TForm1::setupRemotePage()
{
    // The window side comes first because TRemoteUpdate is constructed with a reference to it.
    m_remoteSide = std::make_shared<TRemoteWindowSide>(*this);
    m_remoteUpdate = std::make_shared<TRemoteUpdate>(m_state, *m_remoteSide);
    // The advice is added only to an empty memo, so text already there is neither replaced nor
    // followed by it.
    if (S_mmo1->toPlainText().isEmpty())
        for (const QString &line : kRemoteAdvice)
            S_mmo1->appendPlainText(line);
    // The remote model's name comes from the network: never read as markup.
    DEVNameLBL->setTextFormat(Qt::PlainText);
    S_Edit1->setMaxLength(32);
    S_Edit1->installEventFilter(new TSelectAllOnClick(S_Edit1));
    // Qt asks the filter installed last first, so the key filter sees events before the click
    // filter. Both are children of S_Edit1 and go with it.
    S_Edit1->installEventFilter(new TCharKeyFilter(&TForm1::S_Edit1KeyPress, S_Edit1));
    connect(S_Button1, &QPushButton::clicked, this, [this] { guarded([this] { S_Button1Click(); }); });
    connect(S_Button2, &QPushButton::clicked, this, [this] { guarded([this] { S_Button2Click(); }); });
    connect(S_Button3, &QPushButton::clicked, this, [this] { S_Button3Click(); });
    connect(S_Timer[1], &QTimer::timeout, this, [this] { guarded([this] { S_Timer1Timer(); }); });
    connect(S_Timer[2], &QTimer::timeout, this, [this] { guarded([this] { S_Timer2Timer(); }); });
    connect(S_Timer[3], &QTimer::timeout, this, [this] { guarded([this] { S_Timer3Timer(); }); });
    connect(S_Timer[4], &QTimer::timeout, this, [this] { guarded([this] { S_Timer4Timer(); }); });
}

QChar TForm1::S_Edit1KeyPress(QChar key)
{
    return PairingIdKeyPress(key);
}

void TForm1::S_Button1Click()
{
    // The field is rewritten in capitals before Start reads it, so the ID shown and the ID used
    // agree: "ab12" starts as "AB12".
    S_Edit1->setText(S_Edit1->text().toUpper());
    m_remoteUpdate->Start(S_Edit1->text());
}

void TForm1::S_Button2Click()
{
    m_remoteUpdate->Stop();
}

void TForm1::S_Button3Click()
{
    // This also removes the advice, which is written only during setup. The exchange itself goes
    // on.
    S_mmo1->clear();
}

void TForm1::S_Timer1Timer() { m_remoteUpdate->S_Timer1Timer(); }
void TForm1::S_Timer2Timer() { m_remoteUpdate->S_Timer2Timer(); }
void TForm1::S_Timer3Timer() { m_remoteUpdate->S_Timer3Timer(); }
void TForm1::S_Timer4Timer() { m_remoteUpdate->S_Timer4Timer(); }

void TForm1::ClearServerFiles()
{
    // Before setupRemotePage has made the exchange there is nothing to clear, so an early call
    // does nothing.
    if (m_remoteUpdate)
        m_remoteUpdate->ClearServerFiles();
}
