/*
 * Asks the update server for a short version file, compares the release it names with kHostRelease
 * and, when the user agrees, downloads the archive it names to a file the user picks.
 * ParseHostVersionFile turns the bytes into a record, IsPlainAppName decides whether the archive
 * name may be used, and RunHostUpdateCheck drives the steps in order. Each early return there
 * unlocks the window's controls first, as the normal end does, so a new exit must do the same.
 * beginTransfer and endTransfer enclose the archive download alone.
 */
#include "HostUpdate.h"

#include "AppState.h"
#include "CodePage.h"
#include "Dialogs.h"
#include "ProgrammerUi.h"
#include "Waiter.h"

#include <QStringDecoder>
#include <QUrl>

namespace {

using platform::MsgButtons;
using platform::MsgIcon;
using platform::MsgResult;

const QString kVersionFile = QStringLiteral("DownLoad_Files/PQRSW_APP_Version.txt");

void log(AppState &state, const QString &line)
{
    // With no user interface attached the line is dropped.
    if (state.ui)
        state.ui->appendLog(line);
}

QString decodeText(const QByteArray &bytes)
{
    // The file is UTF-8 or the Chinese ANSI code page.
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8(bytes);
    // UTF-8 is tried first because its strict byte patterns make a wrong match unlikely, whereas
    // GBK would turn UTF-8 bytes into wrong characters. The error state is known only after the
    // conversion.
    if (!utf8.hasError())
        return text;
    return platform::codepage::toUnicode(bytes, QByteArrayLiteral("GBK"));
}

// The notes come from the network: a box of a few screens at most, however long they are.
void cutNotes(THostVersionFile &f)
{
    // The parser ends each line of the notes with one CR, so counting CRs counts lines.
    if (f.Notes.size() <= kHostNotesMaxChars && f.Notes.count(u'\r') <= kHostNotesMaxLines)
        return;
    QString cut = f.Notes.left(kHostNotesMaxChars);
    // A cut at a fixed number of UTF-16 units can split a surrogate pair; the orphaned first half
    // is dropped.
    if (!cut.isEmpty() && cut.back().isHighSurrogate())
        cut.chop(1);
    qsizetype at = -1;
    // Walks to the CR that ends the last permitted line. With 45 lines, at stops on the 40th CR
    // and the truncation below removes the rest; with fewer than 40 nothing more is removed.
    for (int n = 0; n < kHostNotesMaxLines; ++n) {
        const qsizetype next = cut.indexOf(u'\r', at + 1);
        if (next < 0)
            break;
        at = next;
    }
    if (cut.count(u'\r') >= kHostNotesMaxLines && at >= 0)
        cut.truncate(at + 1);
    // A cut by characters can end inside a line; the CR makes the marker start on its own line.
    if (!cut.endsWith(u'\r'))
        cut += u'\r';
    f.Notes = cut + QStringLiteral("……(更新说明过长, 以下内容已略去)\r");
}

} // namespace

QString UpdateLogLine(const QString &text, const QString &stars)
{
    return text + platform::waiter().now().toString(QStringLiteral("yyyy-MM-dd,hh:mm:ss")) + stars;
}

THostVersionFile ParseHostVersionFile(const QByteArray &bytes)
{
    THostVersionFile f;
    QString text = decodeText(bytes);
    // A byte order mark left in front would keep the first line from matching "version:".
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    const QStringList lines = text.split(u'\n');
    for (int i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        // Splitting at LF leaves the CR of a CR LF pair behind, so files with either line ending
        // read alike.
        if (line.endsWith(u'\r'))
            line.chop(1);
        // The last piece after a final line break is no line of the file.
        if (i == lines.size() - 1 && line.isEmpty())
            break;
        if (line.isEmpty())
            break;
        if (line.left(8) == QLatin1String("version:")) {
            bool ok = false;
            // Just four characters after the colon are read, so "version:0029 beta" gives 29.
            const int release = line.mid(8, 4).trimmed().toInt(&ok, 10);
            if (!ok) {
                f.Readable = false;
                cutNotes(f);
                return f;
            }
            f.HasVersion = true;
            f.Release = release;
            // Notes gathered before a version line are discarded; AppName is kept, so it may come
            // before or after.
            f.Notes.clear();
        } else if (line.left(8) == QLatin1String("appname:")) {
            // Trimming happens before the prefix is cut off, so blanks at the end go while one
            // directly after the colon stays in the name.
            f.AppName = line.trimmed().mid(8);
        } else {
            f.Notes += line + u'\r';
        }
    }
    cutNotes(f);
    return f;
}

bool IsPlainAppName(const QString &name)
{
    if (name.isEmpty() || name.size() > 200 || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        if (c == u'/' || c == u'\\' || c == u':' || c.unicode() < 0x20 || c.unicode() == 0x7F)
            return false;
        // Format characters such as U+202E change how a name is displayed without being visible
        // themselves.
        if (c.category() == QChar::Other_Format || c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

void RunHostUpdateCheck(AppState &state, IUpdateWindow &window, const net::NetConfig &config,
                        const net::TransferOptions &options)
{
    log(state, QStringLiteral(" "));
    log(state, UpdateLogLine(QStringLiteral("*****正在连接网络,请耐心等待.")));

    net::TransferOptions small = options;
    small.maxBytes = std::min<std::size_t>(options.maxBytes, 64 * 1024);
    // The caller can shorten this limit but not extend it: 10000 stays, 120000 becomes 60000, and
    // 0 or less takes the default.
    small.totalTimeoutMs = std::min(options.totalTimeoutMs > 0 ? options.totalTimeoutMs : kHostVersionTimeoutMs,
                                    kHostVersionTimeoutMs);
    const net::NetResult got = net::HttpGet(config.updateUrl(kVersionFile), small);
    if (got.status == net::NetStatus::Cancelled) {
        // The program is ending: no box keeps it.
        log(state, UpdateLogLine(QStringLiteral("*****下载已取消!")));
        window.unlockControls();
        return;
    }
    if (!got.ok()) {
        log(state, UpdateLogLine(QStringLiteral("*****网络问题或找不到版本文件!:")));
        platform::messageBox(QStringLiteral("网络问题或找不到版本文件 !"), QStringLiteral("ERROR"), MsgIcon::Error);
        window.unlockControls();
        return;
    }

    const THostVersionFile file = ParseHostVersionFile(got.body);
    // The archive name matters only for a newer release, so a file without "appname:" still gives
    // the "up to date" answer.
    const bool newer = file.Readable && file.HasVersion && file.Release > kHostRelease;
    if (!file.Readable || !file.HasVersion || (newer && !IsPlainAppName(file.AppName))) {
        log(state, UpdateLogLine(QStringLiteral("*****版本文件无法识别!")));
        platform::messageBox(QStringLiteral("版本文件无法识别!"), QStringLiteral("ERROR"), MsgIcon::Error);
        window.unlockControls();
        return;
    }
    if (!newer) {
        log(state, UpdateLogLine(QStringLiteral("*****目前上位机版本已经是最新了!")));
        platform::messageBox(QStringLiteral("目前上位机版本已经是最新了!"), QStringLiteral("OK"), MsgIcon::Information);
        window.unlockControls();
        return;
    }

    if (platform::messageBox(file.Notes + u'\r' + QStringLiteral("                  是否下载?"), QStringLiteral("提示"),
                             MsgIcon::Information, MsgButtons::YesNo)
        != MsgResult::Yes) {
        window.unlockControls();
        return;
    }
    window.showMainTab();
    platform::FileDialogRequest request;
    request.filter = QStringLiteral("rar文件|*.rar");
    request.defaultSuffix = QStringLiteral("rar");
    // The server's name is only a suggestion here; the path written to is the one the dialog
    // returns.
    request.fileName = file.AppName;
    const auto chosen = platform::dialogs().saveFile(request);
    if (!chosen || chosen->files.isEmpty()) {
        window.unlockControls();
        return;
    }

    log(state, UpdateLogLine(QStringLiteral("*****下载文件需要点时间,请耐心等待!")));
    // Percent encoding keeps blanks and Chinese characters valid in the address: "a b.rar" becomes
    // "a%20b.rar".
    const QString url = config.updateUrl(QStringLiteral("DownLoad_Files/")
                                         + QString::fromLatin1(QUrl::toPercentEncoding(file.AppName)));
    // The archive goes straight to its file, with its progress and a cancel button shown.
    net::TransferOptions big = options;
    // The larger value wins here, the opposite of the version file: the archive may have at least
    // 512 MiB even if the caller's limit is lower.
    big.maxBytes = std::max<std::size_t>(options.maxBytes, std::size_t(512) << 20);
    big.totalTimeoutMs = options.totalTimeoutMs > 0 ? options.totalTimeoutMs : kHostArchiveTimeoutMs;
    big.progress = [&window](std::int64_t done, std::int64_t total) { window.transferProgress(done, total); };
    const net::CancelToken cancel;
    // The window and the transfer get the same token, which is how the window's button reaches the
    // running download.
    window.beginTransfer(QStringLiteral("正在下载 ") + file.AppName, cancel);
    const net::NetResult saved = net::HttpGetToFile(url, chosen->files.first(), big, cancel);
    // Called before the result is examined, so the progress display is gone on success,
    // cancellation and failure alike, and before a message box opens.
    window.endTransfer();
    if (saved.ok()) {
        const QString done = QStringLiteral("*****升级文件已成功保存,解压后即可使用********");
        log(state, done);
        platform::messageBox(done, QStringLiteral("OK"), MsgIcon::None);
    } else if (saved.status == net::NetStatus::Cancelled) {
        // Cancelled by the user or by the program ending: said in the log only.
        log(state, UpdateLogLine(QStringLiteral("*****下载已取消!")));
    } else {
        log(state, UpdateLogLine(QStringLiteral("*****网络问题或找不到文件,保存失败!:")));
        platform::messageBox(QStringLiteral("网络问题或找不到文件,保存失败!"), QStringLiteral("ERROR"), MsgIcon::Error);
    }
    window.unlockControls();
}
