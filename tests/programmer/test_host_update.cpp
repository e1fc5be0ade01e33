// The host software check: the version file's reading rules, the app-name check, and the whole
// check against a loopback HTTP peer (newer, same, unreadable, 404, error page, short body,
// stall, a failed archive download that keeps the chosen file).
#include "AppState.h"
#include "Dialogs.h"
#include "HostUpdate.h"
#include "NetPeers.h"
#include "NetTransfer.h"
#include "ProgrammerUi.h"
#include "Waiter.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>

namespace {

// The expected result of one version file. release counts only when hasVersion and readable are
// both true, and an empty app means that the name is not compared.
struct Case {
    const char *name;
    QByteArray file;
    bool hasVersion, readable;
    int release;
    QString notes, app;
};

TEST(HostVersionFile, ReadingRules)
{
    // The six hex bytes are three GBK characters of two bytes each. Read as UTF-8 they would not
    // give the expected note text.
    const QByteArray gbk = QByteArray("version: 30\r\n") + QByteArray::fromHex("d0c2b9a6c4dc") + "\r\n";
    // The number is taken from the four characters after the colon, so 12345 gives 1234. Each note
    // line ends in a single CR. HasVersion and Readable differ: with no version line the file is
    // still readable, while abcd makes both false.
    const Case cases[] = {
        {"blank inside the four characters", "version: 29\r\nappname:PQRSW29.rar\r\n", true, true, 29, "", "PQRSW29.rar"},
        {"digits right after the colon", "version:28\n", true, true, 28, "", ""},
        {"notes before the version line are dropped", "old\r\nversion: 29\r\nnew 1\r\nnew 2\r\n", true, true, 29,
         "new 1\rnew 2\r", ""},
        {"an empty line ends the file", "version: 29\r\n\r\nlater\r\nversion: 99\r\n", true, true, 29, "", ""},
        {"only four characters are read", "version:12345\r\n", true, true, 1234, "", ""},
        {"appname trimmed", "appname: PQRSW V29.rar  \r\nversion: 29\r\n", true, true, 29, "", " PQRSW V29.rar"},
        {"no version line", "appname:x.rar\r\nhello\r\n", false, true, 0, "hello\r", "x.rar"},
        {"not a number", "version:abcd\r\n", false, false, 0, "", ""},
        {"empty file", "", false, true, 0, "", ""},
        {"GBK notes", gbk, true, true, 30, QStringLiteral("新功能\r"), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const THostVersionFile f = ParseHostVersionFile(c.file);
        EXPECT_EQ(f.HasVersion, c.hasVersion);
        EXPECT_EQ(f.Readable, c.readable);
        if (c.readable && c.hasVersion)
            EXPECT_EQ(f.Release, c.release);
        if (c.readable) {
            EXPECT_EQ(f.Notes, c.notes);
            if (!c.app.isEmpty())
                EXPECT_EQ(f.AppName, c.app);
        }
    }
}

// The name comes from the server, becomes part of the download address and is offered as the file
// name in the save dialog. Separators, drive colons, dot names and control characters are refused,
// while blanks and Chinese characters are allowed.
TEST(HostVersionFile, PlainAppNames)
{
    for (const char *good : {"PQRSW_V29.rar", "PQRSW V29 新版.rar", "a"})
        EXPECT_TRUE(IsPlainAppName(QString::fromUtf8(good))) << good;
    for (const char *bad : {"", ".", "..", "../x.rar", "dir/x.rar", "x\\y.rar", "c:x.rar", "a\tb.rar"})
        EXPECT_FALSE(IsPlainAppName(QString::fromUtf8(bad))) << bad;
}

// Keeps the token handed to beginTransfer(), so a test can cancel the running transfer as the
// window's button would. begun and ended show whether each transfer was closed again.
class FakeUpdateWindow : public IUpdateWindow {
public:
    int mainTab = 0, unlocks = 0, begun = 0, ended = 0;
    std::int64_t lastDone = 0;
    net::CancelToken cancel;
    void showMainTab() override { ++mainTab; }
    void unlockControls() override { ++unlocks; }
    void beginTransfer(const QString &, const net::CancelToken &token) override
    {
        ++begun;
        cancel = token;
    }
    // Holds the latest byte count and not a sum, so after a complete download it equals the file
    // size.
    void transferProgress(std::int64_t done, std::int64_t) override { lastDone = done; }
    void endTransfer() override { ++ended; }
};

// The peer serves root, and out is a separate directory for saved archives, so a directory listing
// of out shows only what the check itself left behind. Dialog answers must be queued before run(),
// which returns only when the whole check is over.
class HostCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        QDir(root.path()).mkpath(QStringLiteral("DownLoad_Files"));
        QString why;
        if (!peer.start(QStringLiteral("http_peer.py"), {QStringLiteral("--root"), root.path()}, &why))
            GTEST_SKIP() << "HTTP peer not available: " << why.toStdString();
        config.updateBase = QStringLiteral("http://127.0.0.1:%1/").arg(peer.port);
        state.ui = &ui;
        options.connectTimeoutMs = 5000;
        // Two seconds without data count as a stall. A peer that sends a byte every quarter second
        // stays well below that, which the trickled-archive test depends on.
        options.stallSeconds = 2;
    }

    void put(const QString &name, const QByteArray &bytes)
    {
        QFile f(root.filePath(QStringLiteral("DownLoad_Files/") + name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    void run() { RunHostUpdateCheck(state, window, config, options); }

    QStringList boxes() const { return dialogs.messages(); }

    QTemporaryDir root, out;
    PeerProcess peer;
    platform::FakeWaiter waiter;
    // Members are constructed in order of declaration and destroyed in reverse. Each scoped object
    // therefore follows the fake it refers to and is gone before that fake is.
    platform::ScopedWaiter scopedWaiter{waiter};
    platform::ScriptedDialogs dialogs;
    platform::ScopedDialogs scopedDialogs{dialogs};
    RecordingProgrammerUi ui;
    AppState state;
    FakeUpdateWindow window;
    net::NetConfig config;
    net::TransferOptions options;
};

TEST_F(HostCheck, NewerReleaseSavesTheArchiveWhereChosen)
{
    const QString app = QStringLiteral("PQRSW V29 新版.rar");
    // Only the middle of this file counts: "first" comes before the version line and is dropped,
    // and the empty line ends the notes before "ignored". Release 29 is newer because 28 is the
    // running release, as the next test shows.
    put(QStringLiteral("PQRSW_APP_Version.txt"),
        QByteArray("first\r\nversion: 29\r\nappname:") + app.toUtf8() + "\r\n<b>1. faster</b>\r\n\r\nignored\r\n");
    put(app, QByteArray(300000, 'R'));
    const QString target = out.filePath(QStringLiteral("saved.rar"));
    // The answers are used in the order the dialogs appear: Yes to the question, then the path for
    // the save dialog.
    dialogs.answerMessage(platform::MsgResult::Yes);
    dialogs.answerFile(target);
    run();

    ASSERT_GE(dialogs.shown.size(), 3u);
    // The tags from the notes appear unchanged in the box text. The first CR ends the note line,
    // and the second separates it from the question.
    EXPECT_EQ(dialogs.shown[0].text, QStringLiteral("<b>1. faster</b>\r\r                  是否下载?"));
    EXPECT_EQ(dialogs.shown[0].buttons, platform::MsgButtons::YesNo);
    EXPECT_EQ(dialogs.shown[1].kind, platform::ScriptedDialogs::Kind::Save);
    EXPECT_EQ(dialogs.shown[1].request.fileName, app);
    EXPECT_EQ(dialogs.shown[2].text, QStringLiteral("*****升级文件已成功保存,解压后即可使用********"));
    QFile saved(target);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), QByteArray(300000, 'R'));
    EXPECT_EQ(window.unlocks, 1);
    EXPECT_EQ(window.mainTab, 1);
    EXPECT_EQ(ui.log.first(), QStringLiteral(" "));
    // The log line has a fixed time, so the check must run on the test's fake time and not on the
    // real clock.
    EXPECT_EQ(ui.log[1], QStringLiteral("*****正在连接网络,请耐心等待.2026-01-02,03:04:05******"));
}

// No dialog answers are queued, since each of these cases must end in exactly one message without
// asking anything. The path case shows that a newer release alone is not enough: the archive name
// is checked before the download is offered.
TEST_F(HostCheck, OutcomesWithoutADownload)
{
    struct Outcome {
        const char *name;
        QByteArray versionFile;  // empty: no file on the server
        QString base;            // another base on the peer
        QString box, caption;
    };
    const QString latest = QStringLiteral("目前上位机版本已经是最新了!");
    const QString unreadable = QStringLiteral("版本文件无法识别!");
    const QString network = QStringLiteral("网络问题或找不到版本文件 !");
    const Outcome outcomes[] = {
        {"same release", "version:28\r\n", {}, latest, QStringLiteral("OK")},
        {"older release", "version:  7\r\n", {}, latest, QStringLiteral("OK")},
        {"no version line", "appname:x.rar\r\n", {}, unreadable, QStringLiteral("ERROR")},
        {"not a number", "version:2x\r\n", {}, unreadable, QStringLiteral("ERROR")},
        {"newer but a path as app name", "version: 29\r\nappname:../../etc/x\r\n", {}, unreadable, QStringLiteral("ERROR")},
        {"404", {}, {}, network, QStringLiteral("ERROR")},
        {"200 with an error page", {}, QStringLiteral("errorbody/"), unreadable, QStringLiteral("ERROR")},
        {"short body", {}, QStringLiteral("short/"), network, QStringLiteral("ERROR")},
        {"stalled body", {}, QStringLiteral("stall/"), network, QStringLiteral("ERROR")},
        {"redirect to ftp", {}, QStringLiteral("ftpredirect/"), network, QStringLiteral("ERROR")},
    };
    const QString base = config.updateBase;
    for (const Outcome &o : outcomes) {
        SCOPED_TRACE(o.name);
        // The version file of the previous case must be gone, or the 404 case would find it and
        // give another result.
        QFile::remove(root.filePath(QStringLiteral("DownLoad_Files/PQRSW_APP_Version.txt")));
        if (!o.versionFile.isEmpty())
            put(QStringLiteral("PQRSW_APP_Version.txt"), o.versionFile);
        config.updateBase = base + o.base;
        dialogs.shown.clear();
        window.unlocks = 0;
        run();
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].text, o.box);
        EXPECT_EQ(dialogs.shown[0].caption, o.caption);
        EXPECT_EQ(window.unlocks, 1);
    }
}

TEST_F(HostCheck, DeclinedOrCancelledOrFailedDownloadKeepsTheChosenFile)
{
    // gone.rar is never put on the server, so the version file is good but the archive download
    // fails.
    put(QStringLiteral("PQRSW_APP_Version.txt"), "version: 31\r\nappname:gone.rar\r\n");
    const QString target = out.filePath(QStringLiteral("keep.rar"));
    {
        // The inner block closes the file, so its content is on disk before the first run.
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old archive");
    }
    // No, then Yes with a cancelled dialog, then Yes with a file the server does not have.
    dialogs.answerMessage(platform::MsgResult::No);
    run();
    dialogs.answerMessage(platform::MsgResult::Yes);
    dialogs.answerCancel();
    run();
    dialogs.answerMessage(platform::MsgResult::Yes);
    dialogs.answerFile(target);
    run();
    // run() does not clear the count here, so 3 means one unlock for each way out: declined,
    // cancelled and failed.
    EXPECT_EQ(window.unlocks, 3);
    EXPECT_EQ(dialogs.messages().last(), QStringLiteral("网络问题或找不到文件,保存失败!"));
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The user had chosen this existing file in the third run, so a failed download must not have
    // truncated or replaced it.
    EXPECT_EQ(f.readAll(), QByteArray("old archive"));
}

TEST(NetConfig, EnvironmentAndDefaults)
{
    // Values set in the calling environment would hide the defaults, so the variables are removed
    // before the first read.
    qunsetenv("PQRSW_UPDATE_URL");
    qunsetenv("PQRSW_FTP_HOST");
    qunsetenv("PQRSW_FTP_PORT");
    net::NetConfig d = net::NetConfig::fromEnvironment();
    EXPECT_EQ(d.updateUrl(QStringLiteral("DownLoad/x.rar")), QStringLiteral("http://update.example.com/DownLoad/x.rar"));
    EXPECT_EQ(d.ftpHost, QStringLiteral("ftp.example.com"));
    EXPECT_EQ(d.ftpPort, 21);
    qputenv("PQRSW_UPDATE_URL", "https://updates.example.org/pq");
    qputenv("PQRSW_FTP_HOST", "127.0.0.1");
    qputenv("PQRSW_FTP_PORT", "2121");
    net::NetConfig e = net::NetConfig::fromEnvironment();
    // The base has no final slash and the path begins with one, yet exactly one slash joins them.
    // The default case above covers a path without a leading slash.
    EXPECT_EQ(e.updateUrl(QStringLiteral("/a")), QStringLiteral("https://updates.example.org/pq/a"));
    EXPECT_EQ(e.ftpHost, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(e.ftpPort, 2121);
    // The environment belongs to the whole process, so the values are removed again before other
    // tests can read them.
    qunsetenv("PQRSW_UPDATE_URL");
    qunsetenv("PQRSW_FTP_HOST");
    qunsetenv("PQRSW_FTP_PORT");
}

} // namespace

namespace {

// Peak resident memory of this process so far, in bytes.
std::int64_t peakResident()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    // Linux reports ru_maxrss in KiB, hence the factor 1024. The value is a high-water mark that
    // never falls, so a difference of two calls shows only new growth.
    return std::int64_t(u.ru_maxrss) * 1024;
}

} // namespace

// An archive the server trickles (a byte a quarter second: never stalled, never done): the
// download shows its progress and ends by the cancel button, by the program closing (every
// transfer cancelled at once) or by the overall limit. A cancel shows no box (a box would keep
// a closing program); a limit is a failure. The chosen file keeps what it held, and no
// temporary file is left beside it.
TEST_F(HostCheck, TrickledArchiveEndsByCancelCloseOrLimit)
{
    put(QStringLiteral("PQRSW_APP_Version.txt"), "version: 31\r\nappname:slow.rar\r\n");
    // This suffix selects the peer's trickling path. It has five characters, which is what chop(5)
    // takes off again for the last download.
    config.updateBase += QStringLiteral("drip/");
    const QString target = out.filePath(QStringLiteral("keep.rar"));
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old archive");
    }
    enum class End { Button, Close, Limit };
    const struct {
        const char *name;
        End end;
    } cases[] = {{"cancel button", End::Button}, {"window closed", End::Close}, {"overall limit", End::Limit}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.shown.clear();
        ui.log.clear();
        // A new window sets lastDone back to 0. With the old count, the hook below would see 3 or
        // more at once and cancel before a byte of this transfer had arrived.
        window = FakeUpdateWindow();
        // At a byte every quarter second, three bytes take about 0.75 seconds, so the 1500 ms
        // limit leaves time for the progress expected below. The other two cases set 0 and end by
        // their cancel.
        options.totalTimeoutMs = c.end == End::Limit ? 1500 : 0;
        // Some bytes arrive first, so the end comes part-way through the body.
        waiter.onProcessEvents = [&] {
            if (window.lastDone >= 3 && c.end == End::Button)
                window.cancel.cancel();
            if (window.lastDone >= 3 && c.end == End::Close)
                net::CancelAllTransfers();
        };
        dialogs.answerMessage(platform::MsgResult::Yes);
        dialogs.answerFile(target);
        run();
        // The lambda refers to this pass's variables and would also cancel later transfers, so it
        // is removed as soon as the run returns.
        waiter.onProcessEvents = nullptr;
        EXPECT_EQ(window.begun, 1);
        EXPECT_EQ(window.ended, 1);
        EXPECT_GE(window.lastDone, 3);
        EXPECT_EQ(window.unlocks, 1);
        // The question and the save dialog always appear. Only the limit adds a third box, the
        // failure message, while a cancel leaves just a log line.
        ASSERT_EQ(dialogs.shown.size(), c.end == End::Limit ? 3u : 2u) << boxes().join(u'|').toStdString();
        if (c.end == End::Limit) {
            EXPECT_EQ(dialogs.shown[2].text, QStringLiteral("网络问题或找不到文件,保存失败!"));
        } else {
            EXPECT_TRUE(ui.log.last().startsWith(QStringLiteral("*****下载已取消!"))) << ui.log.last().toStdString();
        }
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), QByteArray("old archive"));
        // Hidden files are listed too, so a leftover temporary file whose name begins with a dot
        // would also be noticed.
        EXPECT_EQ(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("keep.rar")});
    }
    // A transfer started after a close-time cancel runs as usual.
    config.updateBase.chop(5);
    put(QStringLiteral("slow.rar"), "fast now");
    dialogs.shown.clear();
    dialogs.answerMessage(platform::MsgResult::Yes);
    dialogs.answerFile(target);
    run();
    EXPECT_EQ(boxes().last(), QStringLiteral("*****升级文件已成功保存,解压后即可使用********"));
}

// The archive goes to its file as it arrives: a 96 MiB archive raises the peak memory of the
// process by far less than its size.
TEST_F(HostCheck, LargeArchiveIsStreamedToItsFile)
{
    const std::int64_t size = std::int64_t(96) << 20;
    put(QStringLiteral("PQRSW_APP_Version.txt"), "version: 31\r\nappname:big.rar\r\n");
    {
        QFile f(root.filePath(QStringLiteral("DownLoad_Files/big.rar")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // resize() gives the file its 96 MiB without the data passing through this process.
        // Building it in a QByteArray would raise the peak before the measurement and hide the
        // growth the test looks for.
        ASSERT_TRUE(f.resize(size));
    }
    const QString target = out.filePath(QStringLiteral("big.rar"));
    dialogs.answerMessage(platform::MsgResult::Yes);
    dialogs.answerFile(target);
    const std::int64_t before = peakResident();
    run();
    const std::int64_t grown = peakResident() - before;
    ASSERT_EQ(boxes().last(), QStringLiteral("*****升级文件已成功保存,解压后即可使用********"));
    EXPECT_EQ(QFileInfo(target).size(), size);
    EXPECT_EQ(window.lastDone, size);
    // The limit is a quarter of the size, 24 MiB. An archive held in memory as a whole would need
    // about 96 MiB, while the allowance leaves room for buffers.
    EXPECT_LT(grown, size / 4) << "peak memory grew by " << grown << " bytes";
}

// Release notes are cut at a line and a character limit, and say so; notes within the limits
// are whole.
TEST(HostVersionFile, LongNotesAreCut)
{
    QByteArray manyLines = "version: 31\r\n";
    for (int i = 0; i < 5000; ++i)
        manyLines += "line " + QByteArray::number(i) + "\r\n";
    const QByteArray oneLongLine = "version: 31\r\n" + QByteArray(60000, 'x') + "\r\n";
    QByteArray fitting = "version: 31\r\n";
    QString fittingNotes;
    // Exactly the allowed number of lines, so the comparison at the end shows that the limit is
    // inclusive and that no mark is added at the limit.
    for (int i = 0; i < kHostNotesMaxLines; ++i) {
        fitting += "n" + QByteArray::number(i) + "\r\n";
        fittingNotes += QStringLiteral("n%1\r").arg(i);
    }
    const QString mark = QStringLiteral("……(更新说明过长, 以下内容已略去)\r");
    const THostVersionFile lines = ParseHostVersionFile(manyLines);
    EXPECT_EQ(lines.Notes.count(u'\r'), kHostNotesMaxLines + 1);
    EXPECT_TRUE(lines.Notes.startsWith(QStringLiteral("line 0\rline 1\r")));
    EXPECT_TRUE(lines.Notes.endsWith(QStringLiteral("line %1\r").arg(kHostNotesMaxLines - 1) + mark));
    const THostVersionFile wide = ParseHostVersionFile(oneLongLine);
    // Beyond the character limit, only the mark and one CR to end the cut line are allowed.
    EXPECT_LE(wide.Notes.size(), kHostNotesMaxChars + mark.size() + 1);
    EXPECT_TRUE(wide.Notes.endsWith(mark));
    EXPECT_EQ(ParseHostVersionFile(fitting).Notes, fittingNotes);
    // Lines before a version that is no number are cut as well; so are lines that hold CRs
    // of their own.
    QByteArray unreadable;
    // Each input line holds two CRs, one inside and one at its end, so 500 lines would give 1000.
    // The limit has to count the CRs in the result and not the lines of the file.
    for (int i = 0; i < 500; ++i)
        unreadable += "a\rb\r\n";
    const THostVersionFile bad = ParseHostVersionFile(unreadable + "version:x\r\n");
    EXPECT_FALSE(bad.Readable);
    EXPECT_EQ(bad.Notes.count(u'\r'), kHostNotesMaxLines + 1);
    EXPECT_TRUE(bad.Notes.endsWith(mark));
}
