// The one-time file page of the remote tab: the authorization code memo with its key filter,
// and the buttons that build the file and clear the code.
#include "MainWindow.h"

#include "platform/AtomicSave.h"
#include "platform/Dialogs.h"
#include "platform/Waiter.h"
#include "programmer/Aes.h"
#include "programmer/ImageDescription.h"
#include "programmer/ImageStream.h"
#include "programmer/OnceFile.h"

#include <QFileInfo>
#include <algorithm>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {

const QString kOnceHint = QStringLiteral("此版本生成的一次性文件,请使用1.6或者以上版本的远程客户端软件导入");
const QString kOnceCaption = QStringLiteral("ERROR");


} // namespace

void TForm1::setupOnceFilePage()
{
    Memo1->setPlainText(kOnceHint);
    Memo1->installEventFilter(new TCharKeyFilter(&TForm1::Memo1KeyPress, Memo1));
    connect(BitBtn1, &QPushButton::clicked, this, [this] { guarded([this] { BitBtn1Click(); }); });
    connect(BitBtn2, &QPushButton::clicked, this, [this] { BitBtn2Click(); });
}

QChar TForm1::Memo1KeyPress(QChar key)
{
    const char16_t u = key.unicode();
    if (u == 8 || u == 22 || (u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'F'))
        return key;
    if (u >= u'a' && u <= u'f')
        return QChar(char16_t(u - u'a' + u'A'));
    return QChar();
}

void TForm1::BitBtn2Click()
{
    Memo1->clear();
}

void TForm1::BitBtn1Click()
{
    using platform::MsgIcon;
    // The code is checked whole before anything is prepared or built; the memo keeps its text
    // so the operator can correct it.
    TAuthorizationCode code;
    const TAuthCodeStatus status = ParseAuthorizationCode(Memo1->toPlainText(), &code);
    if (status != TAuthCodeStatus::Ok) {
        platform::messageBox(AuthorizationCodeMessage(status), kOnceCaption, MsgIcon::Error);
        return;
    }

    JobSettings settings;
    try {
        // The preparation shows its own message when a check fails; the build stops there.
        if (!PrepareDownload(m_state, jobSettings(), *this))
            return;
        settings = jobSettings();   // the checks may have filled fields
    } catch (const EJobConvertError &e) {
        platform::messageBox(e.message(), kOnceCaption, MsgIcon::Error);
        return;
    }
    settings.description = BuildImageDescription(settings.descriptionText, settings.showFileName.checked,
                                                 m_state.gDataFileName);
    const TCheckPositions positions = PickRandomCheckPositions();
    std::copy(positions.begin(), positions.end(), m_state.gCheckPositions.begin());

    // The programmer behind the code is named in the log; the 编程器 box goes on describing
    // the one that is connected.
    m_state.gRemoteModel = code.Model;

    // The stream for the programmer behind the code, with room for the tail and its padding.
    TImageStream stream;
    QString error;
    try {
        if (!BuildImageStream(m_state, settings, *this, code.Device, &stream, &error, kOnceTailSize + 8)) {
            platform::messageBox(error, kOnceCaption, MsgIcon::Error);
            return;
        }
    } catch (const EJobConvertError &e) {
        platform::messageBox(e.message(), kOnceCaption, MsgIcon::Error);
        return;
    }
    SealOnceStream(stream, code, positions);

    platform::FileDialogRequest request;
    request.title = SaveDialog[7]->title;
    request.filter = SaveDialog[7]->filter;
    request.defaultSuffix = SaveDialog[7]->defaultExt;
    const auto chosen = platform::dialogs().saveFile(request);
    if (!chosen || chosen->files.isEmpty())
        return;
    const QString path = OnceFileName(chosen->files.first());
    // The dialog asked about the name it was given; a name that got ".once" appended may name
    // another file that exists.
    if (path != chosen->files.first() && QFileInfo::exists(path)
        && platform::messageBox(QStringLiteral("%1 已存在。\n要替换它吗?").arg(QFileInfo(path).fileName()),
                                QStringLiteral("确认另存为"), MsgIcon::Warning, platform::MsgButtons::YesNo)
               != platform::MsgResult::Yes)
        return;

    // Written whole or not at all: an old file of the name stays as it was on any failure.
    platform::AtomicSaveDevice file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        reportError(QStringLiteral("Cannot create file \"%1\". %2").arg(path, file.errorString()));
        return;
    }
    try {
        WriteOnceFile(stream.Bytes, &file);
    } catch (const EEncryptStream &) {
        const QString why = file.errorString();
        file.close();
        reportError(QStringLiteral("Cannot write file \"%1\". %2").arg(path, why));
        return;
    }
    if (!file.commit()) {
        reportError(QStringLiteral("Cannot write file \"%1\". %2").arg(path, file.errorString()));
        return;
    }

    appendLog(QStringLiteral("一次性文件的目标编程器型号:") + code.Model);
    const QString text = QStringLiteral("一次性文件已经生成,请在规定时间内使用,过期无效!")
                         + platform::waiter().now().toString(QStringLiteral("yyyy-MM-dd,hh:mm:ss"));
    Memo1->setPlainText(text);
    platform::messageBox(text, QStringLiteral("OK"), MsgIcon::Information);
}
