// The programmer firmware update against a loopback HTTP peer and the emulated programmer on
// fake time: the file choice, the decision table (UI only, VEDAR only, both, forced, none),
// bad files refused with nothing written, every step checked with no reset after a failure,
// and the versions taken from the programmer itself.
#include "DiskLayout.h"
#include "FirmwareUpdate.h"
#include "NetPeers.h"
#include "ProgrammerRig.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace disklayout;

namespace {

// The rows show which inputs matter. Type 1 gives the same names with or without an MCU name,
// while for type 2 an AT32 name leads to another directory. Three channels take the 4-channel UI
// file.
TEST(FirmwareFiles, ChoiceByDeviceTypeMcuAndChannels)
{
    struct Row {
        int type;
        const char *mcu;
        int channels;
        const char *vedar, *ui;
    } rows[] = {
        {1, "", 1, "DownLoad/PQRSW_PRGMG_UPD.rar", "DownLoad/PQR01_UI1_UPD.rar"},
        {1, "", 2, "DownLoad/PQRSW_PRGMG_UPD.rar", "DownLoad/PQR01_UI2_UPD.rar"},
        {1, "", 3, "DownLoad/PQRSW_PRGMG_UPD.rar", "DownLoad/PQR01_UI4_UPD.rar"},
        {1, "AT32F403A", 4, "DownLoad/PQRSW_PRGMG_UPD.rar", "DownLoad/PQR01_UI4_UPD.rar"},
        {2, "AT32F403A", 2, "DownLoad/PQRSW02_VEDAR_UPD.rar", "DownLoad/AT32/AT32_PQR02_UI2_UPD.rar"},
        {2, "GD32F303", 1, "DownLoad/PQRSW02_VEDAR_UPD.rar", "DownLoad/PQR02_UI1_UPD.rar"},
    };
    for (const Row &r : rows) {
        const TFirmwareFiles f = ChooseFirmwareFiles(r.type, QString::fromLatin1(r.mcu), r.channels);
        EXPECT_EQ(f.Vedar, QString::fromLatin1(r.vedar));
        EXPECT_EQ(f.Ui, QString::fromLatin1(r.ui));
    }
}

// Builds a file as the checks expect it: the six-byte mark, the version low byte first, then fill
// up to size. Version 0x0015 gives 15 00, and size 1000 leaves 992 fill bytes. size must be at
// least 8.
QByteArray firmware(std::uint16_t version, int size, char fill)
{
    QByteArray b("UPDATA");
    b.append(char(version & 0xFF)).append(char(version >> 8));
    b.append(QByteArray(size - 8, fill));
    return b;
}

TEST(FirmwareFiles, Checks)
{
    std::uint16_t v = 0;
    EXPECT_EQ(CheckFirmwareFile(firmware(0x0015, 1000, 'x'), kUiFirmwareArea, &v), TFirmwareCheck::Ok);
    EXPECT_EQ(v, 0x15);
    // Seven bytes hold the mark but only half of the version, so the file is refused for its
    // length although the mark is right.
    EXPECT_EQ(CheckFirmwareFile("UPDATA\x01", kUiFirmwareArea), TFirmwareCheck::TooShort);
    // The length 13 is given because the text contains a zero byte, where a plain C string would
    // end.
    EXPECT_EQ(CheckFirmwareFile(QByteArray("UPDATE\x01\x00 more", 13), kUiFirmwareArea), TFirmwareCheck::NoMark);
    // The limit is inclusive: one byte more than the area is refused, and exactly the area size on
    // the next line is accepted.
    EXPECT_EQ(CheckFirmwareFile(firmware(1, int(kUiFirmwareArea) + 1, 0), kUiFirmwareArea), TFirmwareCheck::TooLarge);
    EXPECT_EQ(CheckFirmwareFile(firmware(1, int(kUiFirmwareArea), 0), kUiFirmwareArea), TFirmwareCheck::Ok);
}

// Counts the calls so that a test can require exactly one unlock for each run, whether the run
// succeeded or failed.
class FakeUpdateWindow : public IUpdateWindow {
public:
    int mainTab = 0, unlocks = 0;
    void showMainTab() override { ++mainTab; }
    void unlockControls() override { ++unlocks; }
};

// These are the names ChooseFirmwareFiles() gives for device type 1 with 4 channels. They are also
// the paths below the peer's root, so put() and the download meet at the same file.
const QString kVedarFile = QStringLiteral("DownLoad/PQRSW_PRGMG_UPD.rar");
const QString kUiFile = QStringLiteral("DownLoad/PQR01_UI4_UPD.rar");

// put() places files under the directory the HTTP peer serves, run() performs the update against
// the emulated programmer, and the area helpers then look directly at the device's storage.
class FirmwareJob : public ::testing::Test, protected ProgrammerRig {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        QDir(root.path()).mkpath(QStringLiteral("DownLoad"));
        QString why;
        if (!peer.start(QStringLiteral("http_peer.py"), {QStringLiteral("--root"), root.path()}, &why))
            GTEST_SKIP() << "HTTP peer not available: " << why.toStdString();
        // The port is known only once the peer has started, so the base address is built here and
        // not in a member initializer.
        config.updateBase = QStringLiteral("http://127.0.0.1:%1/").arg(peer.port);
        options.connectTimeoutMs = 5000;
        options.stallSeconds = 2;

        // These versions are what the tests compare against: UI 13 and VEDAR 20, which is 0x14.
        // They are set before detected(), so the detection already meets them.
        dev->info.uiVersion = 13;
        dev->info.vedarVersion = 20;
        detected();
        // The job is entered with the busy flag up, and clearing it on every way out is part of
        // what the tests check.
        state.gBusy = true;
    }

    void put(const QString &name, const QByteArray &bytes)
    {
        QFile f(root.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    // Clears the boxes, the unlock count and the command trace first, so the checks after it
    // concern this run alone. It does not clear the log, and a caller that searches the log has to
    // do that.
    bool run(bool forced = false)
    {
        dialogs.shown.clear();
        window.unlocks = 0;
        dev->clearTrace();
        return RunFirmwareUpdate(state, *channel, window, forced, config, options);
    }

    // Compares only as many bytes as the file has. What lies beyond the file in the area is not
    // looked at.
    bool areaHolds(std::uint64_t offset, const QByteArray &bytes) const
    {
        return dev->peek(offset, std::size_t(bytes.size())) == bytes;
    }
    bool areaBlank(std::uint64_t offset) const { return dev->peek(offset, 4096) == QByteArray(4096, 0); }
    // The reset is command 3 and must be the last one sent. The space in the prefix keeps a code
    // such as 30 from matching.
    bool resetSent() const
    {
        const QStringList c = dev->commandTrace();
        return !c.isEmpty() && c.last().startsWith(QStringLiteral("3 "));
    }
    // Wipes the first 64 KiB of both areas, more than the files of the decision table need.
    // Without it, a file written for one row would still be there when a later row expects a blank
    // area.
    void clearAreas()
    {
        dev->poke(kUiFirmware, QByteArray(1 << 16, 0));
        dev->poke(kVedarFirmware, QByteArray(1 << 16, 0));
    }

    QTemporaryDir root;
    PeerProcess peer;
    FakeUpdateWindow window;
    net::NetConfig config;
    net::TransferOptions options;
};

// A part is written only if its file is strictly newer. UI 13 against 13 and VEDAR 0x14 against 20
// are equal and stay, while 14 and 0x15 (21) are written. The forced row offers older versions, 2
// and 3, and writes both.
TEST_F(FirmwareJob, DecisionTable)
{
    struct Row {
        const char *name;
        std::uint16_t ui, vedar;
        bool forced;
        bool writeUi, writeVedar;
        const char *logLine;  // the decision's log line, or the box when nothing is written
    } rows[] = {
        {"neither newer (0x14 against 20)", 13, 0x14, false, false, false, "目前固件版本已经是最新了!"},
        {"VEDAR only (0x15 against 20)", 13, 0x15, false, false, true, "*****检测到只需更新VEDAR部分固件!"},
        {"UI only", 14, 0x14, false, true, false, "*****检测到只需更新UI部分固件!"},
        {"both", 14, 0x15, false, true, true, "*****VEDAR部分和UI部分固件同时更新!"},
        {"forced, neither newer", 2, 3, true, true, true, nullptr},
    };
    int n = 0;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // Size and fill change with each row: 5000 bytes of 'V', then 5001 of 'W'. An area that
        // holds a previous row's file can therefore not pass for the current one.
        const QByteArray vedar = firmware(r.vedar, 5000 + n, char('V' + n));
        const QByteArray uiFile = firmware(r.ui, 3000 + n, char('u' + n));
        ++n;
        put(kVedarFile, vedar);
        put(kUiFile, uiFile);
        clearAreas();
        ui.log.clear();
        state.gBusy = true;
        const bool wrote = run(r.forced);
        EXPECT_EQ(wrote, r.writeUi || r.writeVedar);
        EXPECT_EQ(areaHolds(kUiFirmware, uiFile), r.writeUi);
        EXPECT_EQ(areaHolds(kVedarFirmware, vedar), r.writeVedar);
        if (!r.writeUi)
            EXPECT_TRUE(areaBlank(kUiFirmware));
        if (!r.writeVedar)
            EXPECT_TRUE(areaBlank(kVedarFirmware));
        EXPECT_EQ(resetSent(), wrote);
        EXPECT_FALSE(state.gBusy);
        EXPECT_EQ(window.unlocks, 1);
        EXPECT_TRUE(dev->violations().isEmpty()) << dev->violations().join(u'\n').toStdString();
        // With nothing written, the expected text is the only box. Otherwise it is a log line that
        // must appear exactly once. The forced row has no text, so neither branch applies to it.
        if (r.logLine && !wrote) {
            ASSERT_EQ(dialogs.shown.size(), 1u);
            EXPECT_EQ(dialogs.shown[0].text, QString::fromUtf8(r.logLine));
        } else if (r.logLine) {
            EXPECT_TRUE(ui.log.filter(QString::fromUtf8(r.logLine)).size() == 1);
        }
        if (wrote) {
            EXPECT_TRUE(ui.log.filter(QStringLiteral("****复位命令已发送,下面将进行升级!")).size() == 1);
            ASSERT_EQ(dialogs.shown.size(), 1u);
            EXPECT_EQ(dialogs.shown[0].caption, QStringLiteral("OK"));
            // The command order: the job sequence around the writes, then the reset alone.
            QStringList codes;
            for (const QString &c : dev->commandTrace())
                codes << c.section(u' ', 0, 0);
            // The list is the same for rows that write one area and rows that write both, so two
            // writes share a single unlock and lock.
            EXPECT_EQ(codes, (QStringList{"10", "8", "1", "2", "9", "3"}));
        }
    }
}

TEST_F(FirmwareJob, VersionsComeFromTheProgrammerNotFromARemoteRecord)
{
    // A remote session left other values in the globals; the local programmer is older.
    state.gUiVersion = 99;
    state.gVedarVersion = 99;
    state.gChannelCount = 1;
    put(kVedarFile, firmware(0x14, 600, 'v'));
    const QByteArray uiFile = firmware(14, 700, 'u');
    put(kUiFile, uiFile);  // the 4-channel name: the programmer has 4 channels
    EXPECT_TRUE(run());
    EXPECT_TRUE(areaHolds(kUiFirmware, uiFile));
}

TEST_F(FirmwareJob, BadFilesNeverReachTheProgrammer)
{
    struct Bad {
        const char *name;
        QByteArray vedar, ui;
        QString base;
        QString box;
    };
    const QString bad = QStringLiteral("固件数据错误,请重新尝试操作!");
    const QString network = QStringLiteral("网络问题或找不到升级文件 !");
    // Version 0x99 is above both installed versions, so the file's age is never a reason to refuse
    // it.
    const QByteArray good = firmware(0x99, 2000, 'g');
    // An empty file entry means that nothing is put on the server, and base selects one of the
    // peer's misbehaving paths. Several cases pair one bad file with a good one, so both must be
    // checked before the first write.
    const Bad cases[] = {
        {"VEDAR without the mark", "UPDATE" + good.mid(6), good, {}, bad},
        {"UI without the mark", good, "XPDATA" + good.mid(6), {}, bad},
        {"VEDAR of 7 bytes", "UPDATA\x20", good, {}, bad},
        {"UI larger than its area", good, firmware(0x99, int(kUiFirmwareArea) + 512, 'L'), {}, bad},
        {"VEDAR larger than its area", firmware(0x99, int(kVedarFirmwareArea) + 1, 'L'), good, {}, bad},
        {"UI missing (404)", good, {}, {}, network},
        {"error page with status 200", {}, {}, QStringLiteral("errorbody/"), bad},
        {"short body", {}, {}, QStringLiteral("short/"), network},
        {"stalled body (time-out)", {}, {}, QStringLiteral("stall/"), network},
    };
    const QString base = config.updateBase;
    for (const Bad &c : cases) {
        SCOPED_TRACE(c.name);
        // Files of the previous case are removed first, otherwise the missing-file case would be
        // served the old UI file and succeed.
        QFile::remove(root.filePath(kVedarFile));
        QFile::remove(root.filePath(kUiFile));
        if (!c.vedar.isEmpty())
            put(kVedarFile, c.vedar);
        if (!c.ui.isEmpty())
            put(kUiFile, c.ui);
        config.updateBase = base + c.base;
        state.gBusy = true;
        // The update is forced, so the version comparison cannot be what keeps the files from
        // being written.
        EXPECT_FALSE(run(true));
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].text, c.box);
        // Two levels are checked: no command was sent, and the trace has no write event. Reads are
        // allowed, as they change nothing on the device.
        EXPECT_TRUE(dev->commandTrace().isEmpty()) << dev->commandTrace().join(u'\n').toStdString();
        for (const EmuEvent &e : dev->trace())
            EXPECT_NE(e.kind, EmuEvent::Write);
        EXPECT_FALSE(state.gBusy);
        EXPECT_EQ(window.unlocks, 1);
    }
}

TEST_F(FirmwareJob, AFailedStepIsReportedAndNoResetFollows)
{
    put(kVedarFile, firmware(0x30, 4000, 'v'));
    put(kUiFile, firmware(0x30, 4000, 'u'));
    const QString failed = QStringLiteral("固件数据下载到编程器时失败,请重新尝试操作!");
    // The codes stand before, after and at the end of the writing. Even when only the closing Exit
    // fails and the data is already stored, the reset must be withheld.
    for (std::uint8_t code : {std::uint8_t(1) /* Unlock */, std::uint8_t(2) /* lock */, std::uint8_t(9) /* Exit */}) {
        SCOPED_TRACE(int(code));
        dev->planReply(code, ReplyPlan{ReplyPlan::Fail});
        state.gBusy = true;
        EXPECT_FALSE(run());
        EXPECT_FALSE(resetSent());
        EXPECT_TRUE(dialogs.messages().contains(failed));
        EXPECT_FALSE(state.gBusy);
        EXPECT_EQ(window.unlocks, 1);
        EXPECT_EQ(ui.gauge, 0);
    }
    // A write that fails (the disk refuses it) is reported the same way.
    dev->faults.ioErrorOffset = kVedarFirmware;
    dev->faults.ioErrorLength = 512;
    // Only writes to the first 512 bytes of the VEDAR area are refused, so the failure comes from
    // the data transfer itself and not from a command reply.
    dev->faults.ioErrorOnWrite = true;
    state.gBusy = true;
    EXPECT_FALSE(run());
    EXPECT_FALSE(resetSent());
    EXPECT_TRUE(dialogs.messages().contains(failed));
}

// Both files are good and newer, and the update is forced, so the absent device is the one thing
// left to report. The exact list comparison also rules out a second box.
TEST_F(FirmwareJob, NoProgrammerToRead)
{
    bus->unplug(kPath);
    put(kVedarFile, firmware(0x30, 100, 'v'));
    put(kUiFile, firmware(0x30, 100, 'u'));
    EXPECT_FALSE(run(true));
    EXPECT_EQ(dialogs.messages(), QStringList{QStringLiteral("没发现编程器,请检查连接!")});
    EXPECT_FALSE(state.gBusy);
}

} // namespace
