// The remote update against python3-pyftpdlib on 127.0.0.1, with the remote site played by the
// test (it writes the drop-box files between timer ticks), on fake time: connection failures,
// the self-test, the record wait, the upload, the busy and result polls with their shared
// budget, Stop while waiting and during a throttled upload, and the clean-ups.
#include "AppState.h"
#include "Crc32.h"
#include "Dialogs.h"
#include "EmulatedProgrammer.h"
#include "NetPeers.h"
#include "RemoteUpdate.h"
#include "Waiter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

// The tick limit is the flash size divided by 12288, rounded, with a floor of 45.
TEST(RemoteRules, TickLimits)
{
    // 546816 / 12288 is 44.5, 559104 gives 45.5 and 571392 gives 46.5. Halves go to the even
    // neighbour, hence 46 for both of the latter. 1048576 gives 85.33 and so 85, while 100 KB
    // gives about 8 and is lifted to 45.
    const std::pair<std::int64_t, int> rows[] = {
        {0, 45}, {100 * 1024, 45}, {546816, 45},  // 44.5 rounds to 44, the floor is 45
        {559104, 46},                             // 45.5 rounds to 46
        {571392, 46},                             // 46.5 rounds to 46
        {1048576, 85}, {4 * 1048576, 341},
    };
    for (const auto &[flash, ticks] : rows)
        EXPECT_EQ(RemoteTickLimit(flash), ticks) << flash;
}

TEST(RemoteRules, PairingIdAndKeys)
{
    // One to 32 hexadecimal digits in either case are accepted, and the last entry has exactly 32.
    for (const char *good : {"0", "ABCDEF0123456789", "abc", "0123456789ABCDEF0123456789ABCDEF"})
        EXPECT_TRUE(IsPairingId(QString::fromLatin1(good))) << good;
    // The first two miss the length limits with 0 and 33 characters. The ID becomes part of a file
    // name on the server, so slashes and dots must be refused.
    for (const char *bad : {"", "0123456789ABCDEF0123456789ABCDEF0", "../x", "AB/CD", "G1", "12 34"})
        EXPECT_FALSE(IsPairingId(QString::fromLatin1(bad))) << bad;
    EXPECT_EQ(PairingIdKeyPress(u'a'), QChar(u'A'));
    EXPECT_EQ(PairingIdKeyPress(u'F'), QChar(u'F'));
    // Control characters 8 (backspace) and 22 (Ctrl+V) pass unchanged, otherwise the field could
    // not be corrected or pasted into.
    EXPECT_EQ(PairingIdKeyPress(QChar(8)), QChar(8));
    EXPECT_EQ(PairingIdKeyPress(QChar(22)), QChar(22));
    // A null character means that the key is swallowed.
    EXPECT_TRUE(PairingIdKeyPress(u'g').isNull());
    EXPECT_TRUE(PairingIdKeyPress(u'/').isNull());
}

TEST(RemoteRules, RecordFields)
{
    DeviceInfoBuilder b;
    b.channelCount = 2;
    b.deviceId = 0x0A0B0C0D;
    // The byte \x01 is not printable and has to come out as a question mark. The escape ends there
    // because L is not a hexadecimal digit.
    b.modelName = QByteArray("PQ\x01LINK-LONGER-THAN-14");
    // The length byte claims more than the 14 characters the parser takes, so the model is cut to
    // "PQ?LINK-LONGER".
    b.modelLengthByte = 20;
    b.uiVersion = 14;
    b.vedarVersion = 22;
    for (int i = 0; i < 32; ++i)
        b.keyMaterial[std::size_t(i)] = std::uint8_t(0x40 + i);
    const QByteArray sector = b.build();
    TRemoteDevice d;
    // 80 bytes are just enough for a record. The same data with 79 is rejected below.
    ASSERT_TRUE(ParseRemoteRecord(sector.left(80), &d));
    EXPECT_EQ(d.ChannelCount, 2);
    EXPECT_EQ(d.DeviceId, 0x0A0B0C0Du);
    EXPECT_EQ(d.Model, QStringLiteral("PQ?LINK-LONGER"));
    EXPECT_EQ(d.UiVersion, 14);
    EXPECT_EQ(d.VedarVersion, 22);
    EXPECT_EQ(d.KeyMaterial[31], 0x40 + 31);
    EXPECT_FALSE(ParseRemoteRecord(sector.left(79), &d));
    QByteArray wild = sector.left(80);
    // Byte 11 holds the channel count. The impossible value 9 does not reject the record but is
    // read as 4.
    wild[11] = char(9);
    ASSERT_TRUE(ParseRemoteRecord(wild, &d));
    EXPECT_EQ(d.ChannelCount, 4);
}

// Records what the update asks of its window. Timers are only noted here, and runChain() of the
// fixture plays them.
class FakeRemoteWindow : public IRemoteWindow {
public:
    QStringList memo;
    // Indexed by timer number, so entry 0 is unused. -1 means stopped, other values are the delay
    // in milliseconds.
    std::array<int, 5> armed{-1, -1, -1, -1, -1};
    int locks = 0, unlocks = 0, builds = 0;
    bool prepareOk = true;
    QString model;
    std::size_t streamSize = 6000;
    TTargetDevice target;
    TImageStream stream;

    void appendReport(const QStringList &lines) override { memo << lines; }
    void armTimer(int k, int ms) override { armed[std::size_t(k)] = ms; }
    void stopTimer(int k) override { armed[std::size_t(k)] = -1; }
    bool prepareDownload() override { return prepareOk; }
    // Keeps a copy of the stream and its target so that a test can compare them with what reached
    // the server.
    bool buildImageStream(const TTargetDevice &t, TImageStream *s, QString *) override
    {
        ++builds;
        target = t;
        s->Bytes.resize(streamSize);
        // The build number goes into each byte: the first build starts 1, 8, 15 and the second 2,
        // 9, 16. An upload left from an earlier session can therefore not pass for the current
        // one.
        for (std::size_t i = 0; i < streamSize; ++i)
            s->Bytes[i] = std::uint8_t(i * 7 + builds);
        s->Crc = Crc32(s->Bytes.data(), s->Bytes.size());
        stream = *s;
        return true;
    }
    void lockControls() override { ++locks; }
    void unlockControls() override { ++unlocks; }
    void showRemoteModel(const QString &caption) override { model = caption; }
    // Starts at 1, like the search in runChain(), which relies on a true result to find a timer.
    bool anyArmed() const
    {
        for (int k = 1; k <= 4; ++k)
            if (armed[std::size_t(k)] >= 0)
                return true;
        return false;
    }
};

class RemoteUpdate : public ::testing::Test {
protected:
    void startPeer(const QStringList &extra = {})
    {
        ASSERT_TRUE(root.isValid());
        // The drop-box folder must exist before a session, since the update and the tests both
        // place their files in it.
        QDir(root.path()).mkpath(QStringLiteral("ServerData"));
        QString why;
        if (!peer.start(QStringLiteral("ftp_peer.py"), QStringList{QStringLiteral("--root"), root.path()} + extra, &why))
            GTEST_SKIP() << "FTP peer not available: " << why.toStdString();
        update.config.ftpHost = QStringLiteral("127.0.0.1");
        update.config.ftpPort = peer.port;
        update.config.ftpUser = QStringLiteral("tester");
        update.config.ftpPassword = QStringLiteral("secret");
        update.config.ftpTls = false;
        // Small enough for the floor of the tick limit, so the poll counts in the tests below are
        // based on 45.
        state.gFlashSize = 100 * 1024;
    }

    // The name is fixed to AB12, so a test has to start the update with that ID for its files to
    // be found.
    QString file(const QString &ext) const { return root.filePath(QStringLiteral("ServerData/AB12") + ext); }
    // Opening for writing empties an existing file. The file is closed on return, so the server
    // sees the whole content at the next tick.
    void write(const QString &ext, const QByteArray &bytes)
    {
        QFile f(file(ext));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // A missing file and an empty one both give an empty array.
    QByteArray read(const QString &ext) const
    {
        QFile f(file(ext));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QStringList serverFiles() const { return QDir(root.filePath(QStringLiteral("ServerData"))).entryList(QDir::Files); }
    // Builds a full sector with recognisable values, so that the texts and the key material
    // derived from it can be checked exactly.
    QByteArray record(int channels) const
    {
        DeviceInfoBuilder b;
        b.channelCount = std::uint8_t(channels);
        b.deviceId = 0x00C0FFEE;
        b.modelName = "PQ-LINK2";
        b.uiVersion = 14;
        b.vedarVersion = 22;
        for (int i = 0; i < 32; ++i)
            b.keyMaterial[std::size_t(i)] = std::uint8_t(0x80 + i);
        return b.build();
    }

    // Fires the armed timers one after another (the remote side acts before each tick) until
    // none is armed or the limit is reached. Counts the ticks of each timer.
    void runChain(int limit = 1000)
    {
        for (int n = 0; n < limit && window.anyArmed(); ++n) {
            int k = 1;
            while (window.armed[std::size_t(k)] < 0)
                ++k;
            // Moves the fake clock by the delay that was asked for, so minutes of polling cost no
            // real time.
            waiter.advance(std::uint64_t(window.armed[std::size_t(k)]));
            // Counted before the hook, which therefore sees ticks from 1. A tick that the hook
            // cancels is counted as well.
            ++fired[std::size_t(k)];
            // The remote side acts before the handler, so a file written at tick n is already
            // there for the n-th poll.
            if (remote)
                remote(k, fired[std::size_t(k)]);
            if (window.armed[std::size_t(k)] < 0)
                continue;  // stopped meanwhile: the tick never comes
            // A timer fires once per arming. It is cleared before the handler runs, because
            // clearing it afterwards would wipe out a new arming made by the handler.
            window.armed[std::size_t(k)] = -1;
            switch (k) {
            case 1: update.S_Timer1Timer(); break;
            case 2: update.S_Timer2Timer(); break;
            case 3: update.S_Timer3Timer(); break;
            case 4: update.S_Timer4Timer(); break;
            }
        }
    }

    // Members are destroyed in reverse order: the update goes before the state and window it
    // refers to, and the peer before the folder it serves.
    QTemporaryDir root;
    PeerProcess peer;
    platform::FakeWaiter waiter;
    platform::ScopedWaiter scopedWaiter{waiter};
    platform::ScriptedDialogs dialogs;
    platform::ScopedDialogs scopedDialogs{dialogs};
    AppState state;
    FakeRemoteWindow window;
    TRemoteUpdate update{state, window};
    std::array<int, 5> fired{};
    // Plays the remote site. It receives the timer number and that timer's tick count, and may
    // write files or call Stop().
    std::function<void(int timer, int tick)> remote;
};

TEST_F(RemoteUpdate, ConnectionFailures)
{
    startPeer();
    struct Row {
        const char *name;
        int port;  // 0: the peer's
        const char *user, *password;
        QStringList memo;
        QString box;
    };
    const QString noLine = QStringLiteral("网络问题无法建立连接!");
    // A refused port and a wrong password look the same to the user. The read-only user can log in
    // but not store the test file, which gives two memo lines and no box.
    const Row rows[] = {
        {"refused", 1, "tester", "secret", {noLine}, noLine},
        {"wrong password", 0, "tester", "wrong", {noLine}, noLine},
        {"read-only user", 0, "reader", "reader",
         {QStringLiteral("无法传送和接收测试文件!"), QStringLiteral("请检查系统权限!")}, {}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // The configuration outlives a row, so the port is set anew each time, with 0 standing for
        // the peer's own.
        update.config.ftpPort = r.port ? r.port : peer.port;
        update.config.ftpUser = QString::fromLatin1(r.user);
        update.config.ftpPassword = QString::fromLatin1(r.password);
        window.memo.clear();
        window.unlocks = 0;
        dialogs.shown.clear();
        update.Start(QStringLiteral("AB12"));
        // Start() arms timer 3, and the result of the attempt is looked at once runChain() has
        // played it.
        ASSERT_EQ(window.armed[3], 100);
        runChain();
        // Stops the row here if the memo is too short, since the lines below index into it.
        ASSERT_GE(window.memo.size(), 3 + 2 + r.memo.size()) << window.memo.join(u'\n').toStdString();
        EXPECT_EQ(window.memo[1], QStringLiteral("正在测试网络和系统!"));
        EXPECT_EQ(window.memo.mid(4, r.memo.size()), r.memo);
        EXPECT_EQ(window.memo.last(), QString(53, u'*'));
        EXPECT_EQ(dialogs.messages(), r.box.isEmpty() ? QStringList() : QStringList{r.box});
        EXPECT_EQ(window.unlocks, 1);
        // These failures come before the controls are locked, yet the unlock is still sent once.
        EXPECT_EQ(window.locks, 0);
        EXPECT_FALSE(window.anyArmed());
    }
}

TEST_F(RemoteUpdate, SelfTestMismatchIsReportedAndUnlocks)
{
    startPeer();
    // Swaps the content of the test file during the 50 ms wait, when it is already on the server
    // but not yet read back.
    waiter.onSleep = [this](int ms) {
        if (ms == 50 && QFile::exists(file(QStringLiteral(".tst"))))
            write(QStringLiteral(".tst"), "TEXT");
    };
    update.Start(QStringLiteral("AB12"));
    runChain();
    EXPECT_TRUE(window.memo.contains(QStringLiteral("测试文件读回的内容不一致!")));
    EXPECT_EQ(window.unlocks, 1);
    EXPECT_EQ(window.locks, 0);
    EXPECT_FALSE(window.anyArmed());
    // The test file has to be removed even though its check failed.
    EXPECT_TRUE(serverFiles().isEmpty());
}

TEST_F(RemoteUpdate, RecordAbsentEmptyOrShortTimesOut)
{
    startPeer();
    // The null array stands for no file at all, the empty string for a file of size 0, and the
    // third for half of the 80 bytes needed.
    const QByteArray kinds[] = {QByteArray(), QByteArray(""), record(4).left(40)};
    int n = 0;
    for (const QByteArray &typ : kinds) {
        SCOPED_TRACE(n++);
        QFile::remove(file(QStringLiteral(".typ")));
        // isNull() rather than isEmpty(), because the second kind has to be written as an empty
        // file.
        if (!typ.isNull())
            write(QStringLiteral(".typ"), typ);
        fired = {};
        window.memo.clear();
        window.unlocks = 0;
        const std::uint64_t before = waiter.tickCount();
        update.Start(QStringLiteral("AB12"));
        runChain();
        EXPECT_EQ(fired[1], 60);
        // 60 ticks span at least 59 intervals of 2000 ms, that is 118 seconds on the fake clock.
        EXPECT_GE(waiter.tickCount() - before, 59u * 2000u);
        // The last memo line is skipped, and the two before it carry the message.
        EXPECT_EQ(window.memo.mid(window.memo.size() - 3, 2),
                  (QStringList{QStringLiteral("与远程端编程器连接超时!"), QStringLiteral("请检查配对ID是否匹配!")}));
        EXPECT_EQ(window.builds, 0);
        EXPECT_EQ(window.unlocks, 1);
        EXPECT_FALSE(state.gRemoteSessionActive);
        EXPECT_FALSE(window.anyArmed());
    }
}

TEST_F(RemoteUpdate, TwoChannelBudgetAndStaleResultsIgnored)
{
    startPeer();
    write(QStringLiteral(".typ"), record(2));
    // An earlier session's busy mark and result must not answer this one.
    write(QStringLiteral(".cbe"), "x");
    write(QStringLiteral(".cok"), "x");
    // Differs from the record's two channels. Had the local count been used, the wait would not
    // end after 90 ticks.
    state.gChannelCount = 4;
    state.gUiVersion = 13;
    // Typed in lower case, but the session has to use AB12, or it would miss the files written
    // above.
    update.Start(QStringLiteral("ab12"));
    runChain();
    EXPECT_EQ(update.pairingId(), QStringLiteral("AB12"));
    EXPECT_EQ(update.gRemoteTickLimit, 45);
    // The limit of 45 applies per channel, so two channels give 90 polls. Timer 4 stays at 0
    // because the old busy mark was not taken for an answer.
    EXPECT_EQ(fired[2], 90);
    EXPECT_EQ(fired[4], 0);
    EXPECT_TRUE(window.memo.contains(QStringLiteral("远程端编程器无响应!无法获取编程器状态!可与客户沟通")));
    EXPECT_TRUE(window.memo.contains(QStringLiteral("远程端设备类型:1拖2脱机版")));
    EXPECT_TRUE(window.memo.contains(QStringLiteral("远程端设备版本:V14.22")));
    EXPECT_TRUE(window.memo.contains(QStringLiteral("远程端设备ID:TARVO00C0FFEE")));
    EXPECT_EQ(window.model, QStringLiteral("设备型号:PQ-LINK2"));
    EXPECT_EQ(window.target.ChannelCount, 2);
    EXPECT_EQ(window.target.KeyMaterial[0], 0x80);
    // The local programmer's state is left alone.
    EXPECT_EQ(state.gChannelCount, 4);
    EXPECT_EQ(state.gUiVersion, 13);
    EXPECT_TRUE(serverFiles().isEmpty()) << serverFiles().join(u' ').toStdString();
    EXPECT_EQ(window.locks, 1);
    EXPECT_EQ(window.unlocks, 1);
}

TEST_F(RemoteUpdate, BusyMarkWithoutResultUsesTheRestOfTheBudget)
{
    startPeer();
    write(QStringLiteral(".typ"), record(1));
    remote = [this](int timer, int tick) {
        if (timer == 2 && tick == 10)
            write(QStringLiteral(".cbe"), "busy");
    };
    update.Start(QStringLiteral("AB12"));
    runChain();
    EXPECT_EQ(fired[2], 10);
    // One channel allows 45 ticks. Nine passed without the mark and the tenth found it, so 45 - 9
    // = 36 are left for the result.
    EXPECT_EQ(fired[4], 45 - 9);
    EXPECT_TRUE(window.memo.contains(QStringLiteral("远程编程器正在更新数据,请稍等...")));
    EXPECT_TRUE(window.memo.contains(QStringLiteral("如客户端更新数据成功,则本次操作也就成功结束!")));
    EXPECT_TRUE(serverFiles().isEmpty());
}

TEST_F(RemoteUpdate, SuccessAndFailureResults)
{
    startPeer();
    // The failing round must come last: it leaves the session marked, which the shutdown check
    // after the loop needs.
    for (const bool success : {true, false}) {
        SCOPED_TRACE(success);
        write(QStringLiteral(".typ"), record(4));
        QByteArray ser, dat;
        remote = [&](int timer, int tick) {
            // The first busy poll is the moment when both uploads are complete and not yet cleaned
            // up, so they are captured here.
            if (timer == 2 && tick == 1) {
                ser = read(QStringLiteral(".ser"));
                dat = read(QStringLiteral(".dat"));
                write(QStringLiteral(".cbe"), "1");
            }
            // A result of size 0 counts as missing.
            if (timer == 4 && tick == 1)
                write(success ? QStringLiteral(".cok") : QStringLiteral(".cng"), "");
            if (timer == 4 && tick == 3)
                write(success ? QStringLiteral(".cok") : QStringLiteral(".cng"), "done");
        };
        fired = {};
        window.memo.clear();
        window.unlocks = 0;
        update.Start(QStringLiteral("AB12"));
        runChain();
        const TImageStream &s = window.stream;
        EXPECT_EQ(dat, QByteArray(reinterpret_cast<const char *>(s.Bytes.data()), qsizetype(s.Bytes.size())));
        // The .ser file is 7 bytes: three check positions and the checksum with its high byte
        // first. Padding to 8 digits keeps leading zeros, so 1A2B becomes 00 00 1A 2B.
        const QByteArray want = QByteArray(reinterpret_cast<const char *>(state.gCheckPositions.data()), 3)
                                + QByteArray::fromHex(QByteArray::number(s.Crc, 16).rightJustified(8, '0'));
        EXPECT_EQ(ser, want);
        // Tick 1 meets an empty result, tick 2 finds it unchanged, and tick 3 sees the content and
        // ends the wait.
        EXPECT_EQ(fired[4], 3);
        EXPECT_TRUE(window.memo.contains(success ? QStringLiteral("远程客户端编程器更新数据成功!")
                                                 : QStringLiteral("远程客户端编程器更新数据失败!")));
        // After a failure the session stays marked, so closing the window clears once more.
        EXPECT_EQ(state.gRemoteSessionActive, !success);
        EXPECT_TRUE(serverFiles().isEmpty()) << serverFiles().join(u' ').toStdString();
        EXPECT_EQ(window.unlocks, 1);
        EXPECT_FALSE(window.anyArmed());
    }
    // The window's shutdown while the session is still marked.
    write(QStringLiteral(".cng"), "x");
    update.ClearServerFiles();
    EXPECT_TRUE(serverFiles().isEmpty());
}

TEST_F(RemoteUpdate, StopWhileWaitingClearsEverything)
{
    startPeer();
    write(QStringLiteral(".cbe"), "old");
    remote = [this](int timer, int tick) {
        if (timer == 1 && tick == 3) {
            // Written right before the stop, so the clean-up must also remove files that this
            // session has not uploaded itself.
            write(QStringLiteral(".ser"), "stale");
            update.Stop();
        }
    };
    update.Start(QStringLiteral("AB12"));
    runChain();
    // The third tick is counted, but its handler never runs, because Stop() disarmed the timer
    // first.
    EXPECT_EQ(fired[1], 3);
    EXPECT_FALSE(window.anyArmed());
    EXPECT_TRUE(serverFiles().isEmpty()) << serverFiles().join(u' ').toStdString();
    EXPECT_FALSE(state.gRemoteSessionActive);
    EXPECT_GE(window.unlocks, 1);
}

TEST_F(RemoteUpdate, StopDuringAThrottledUploadAbortsIt)
{
    startPeer({QStringLiteral("--throttle"), QStringLiteral("200000")});
    write(QStringLiteral(".typ"), record(4));
    window.streamSize = 8u << 20;  // about 40 s at the throttled rate
    bool stopped = false;
    qint64 largest = 0;  // the most of the upload the server held
    // Stops from inside the event processing of the running upload, the way a click on the button
    // would arrive.
    waiter.onProcessEvents = [&] {
        const qint64 size = QFileInfo(file(QStringLiteral(".dat"))).size();
        largest = std::max(largest, size);
        // More than 100000 bytes on the server prove that the transfer is under way. The flag
        // makes sure that Stop() is called once.
        if (!stopped && size > 100000) {
            stopped = true;
            update.Stop();
        }
    };
    update.Start(QStringLiteral("AB12"));
    runChain();
    EXPECT_TRUE(stopped);
    // Aborted: the server never got near the whole stream (what was on its way when the stop
    // came may still arrive).
    EXPECT_LT(largest, qint64(window.streamSize / 4));
    EXPECT_FALSE(window.anyArmed());
    EXPECT_FALSE(state.gRemoteSessionActive);
    // The wait for the busy mark must not begin after an aborted upload.
    EXPECT_EQ(fired[2], 0);
    // The aborted upload's remains are gone as well (the server may finish closing it late; the
    // limit, a minute, only ends a wait for a server that never does).
    for (int i = 0; i < 600 && !serverFiles().isEmpty(); ++i) {
        // A real pause, because the server is a separate process that the fake clock does not
        // move.
        QThread::msleep(100);
        update.ClearServerFiles();
    }
    EXPECT_TRUE(serverFiles().isEmpty()) << serverFiles().join(u' ').toStdString();
}

// Needs no peer: a refused start arms no timer, and so never gets as far as a connection.
TEST_F(RemoteUpdate, StartRefusals)
{
    update.Start(QString());
    update.Start(QStringLiteral("../etc"));
    // The window's own refusal ends the third start without a box, so only the first two leave a
    // message.
    window.prepareOk = false;
    update.Start(QStringLiteral("AB12"));
    EXPECT_EQ(dialogs.messages(), (QStringList{QStringLiteral("配对ID不能为空!"), QStringLiteral("配对ID只能是1到32位十六进制数字!")}));
    EXPECT_FALSE(window.anyArmed());
}

} // namespace
