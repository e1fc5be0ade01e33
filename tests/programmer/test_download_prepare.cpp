// The download button and its preparation: presence, model and firmware gates, the checks in
// their order with the early stops, the step menu, the random-fill areas, the count field and
// the controls lock.
#include "AppState.h"
#include "CodePage.h"
#include "Dialogs.h"
#include "DownloadPrepare.h"
#include "ProgrammerUi.h"
#include "TransferCodec.h"
#include "test_download_fakes.h"

#include <gtest/gtest.h>

namespace {

// A setup that StartDownload accepts as it stands: programmer present, a drive number, firmware
// just new enough, and default settings. Each test changes the one thing it is about, so a refusal
// can be traced to that change. The fakes record boxes, log lines, control states and check calls
// for the assertions.
struct Rig {
    platform::ScriptedDialogs dialogs;
    // Has to be declared after dialogs: members are built in order and destroyed in reverse, so
    // the scripted dialogs outlive the scope that refers to them.
    platform::ScopedDialogs scoped{dialogs};
    RecordingProgrammerUi ui;
    AppState state;
    FakeDownloadWindow window;
    FakeDownloadChecks checks;

    Rig()
    {
        state.ui = &ui;
        state.gProgrammerPresent = true;
        state.gDriveNumber = 1;
        // 12 and 20 are the lowest accepted values, so the tests that do not touch them also run
        // on the limit.
        state.gUiVersion = 12;
        state.gVedarVersion = 20;
        state.gChipFamily = QStringLiteral("STM32");
        window.settings = DefaultJobSettings();
    }
    JobSettings &s() { return window.settings; }
    // The output pointer may be null, for tests that look just at the result and the side effects.
    bool start(JobSettings *out = nullptr) { return StartDownload(state, window, checks, out); }
    QString stepTags() const
    {
        // Byte 0 of a step record is its tag letter. Joining the letters shows which steps are in
        // the list and in what order; entries past gStepCount are ignored, since they may be left
        // over.
        QString t;
        for (int i = 0; i < state.gStepCount; ++i)
            t += QChar(state.gStepList[std::size_t(i)].Bytes[0]);
        return t;
    }
};

const QString kVersionText = QStringLiteral(
    "此版本软件要设备版本号V12.20或以上配合使用,请先升级编程器固件到最新版本后再使用.\r"
    "编程器固件升级方法:点击本软件\"检查版本并更新(编程器固件)\"按钮进行升级.");

} // namespace

// Both numbers have to reach their own minimum; they are not compared as one version. V13.5 is
// refused because 5 is below 20, although 13 is above 12, and V11.99 is refused because of the 11.
TEST(DownloadStart, FirmwareVersionsAreComparedEachWithItsOwnMinimum)
{
    const struct {
        int ui, vedar;
        bool accepted;
    } cases[] = {{12, 20, true}, {12, 19, false}, {11, 99, false}, {13, 5, false}, {13, 21, true}, {7, 9, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(QStringLiteral("V%1.%2").arg(c.ui).arg(c.vedar).toStdString());
        Rig r;
        r.state.gUiVersion = std::uint16_t(c.ui);
        r.state.gVedarVersion = std::uint16_t(c.vedar);
        EXPECT_EQ(r.start(), c.accepted);
        if (c.accepted) {
            // An accepted start does not run the job itself. It arms a timer of 50 ms and returns.
            EXPECT_EQ(r.window.armedMs, 50);
            EXPECT_TRUE(r.dialogs.shown.empty());
        } else {
            ASSERT_EQ(r.dialogs.shown.size(), 1u);
            EXPECT_EQ(r.dialogs.shown[0].text, kVersionText);
            EXPECT_EQ(r.dialogs.shown[0].caption, QStringLiteral("提示"));
            EXPECT_EQ(r.dialogs.shown[0].icon, platform::MsgIcon::Warning);
            // -1 is the fake window's value for a timer that was not armed.
            EXPECT_EQ(r.window.armedMs, -1);
            EXPECT_EQ(r.window.controlUpdates, 0);  // a refused version leaves the window as it is
            EXPECT_TRUE(r.checks.calls.isEmpty());
        }
    }
}

// Unlike a refused firmware version, these refusals write to the log and put the controls back
// into their idle state.
TEST(DownloadStart, MissingProgrammerOrModelLeavesTheWindowIdle)
{
    // In the second row the presence flag stays true: drive number 0 alone counts as no programmer
    // and gives the same text.
    const struct {
        const char *name;
        void (*set)(Rig &);
        const char *text;
    } cases[] = {
        {"no programmer", [](Rig &r) { r.state.gProgrammerPresent = false; }, "没发现编程器,请检查连接!"},
        {"no drive", [](Rig &r) { r.state.gDriveNumber = 0; }, "没发现编程器,请检查连接!"},
        {"no model", [](Rig &r) { r.s().modelIndex = -1; }, "你还没选择芯片型号,请选择后再点击我!"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        c.set(r);
        // Set beforehand so that the false below shows the refusal clearing it. It also pins that
        // these gates answer even while the flag is set.
        r.state.gBusy = true;
        EXPECT_FALSE(r.start());
        EXPECT_EQ(r.ui.log, QStringList{QString::fromUtf8(c.text)});  // no time stamp
        ASSERT_EQ(r.dialogs.shown.size(), 1u);
        EXPECT_EQ(r.dialogs.shown[0].text, QString::fromUtf8(c.text));
        EXPECT_EQ(r.dialogs.shown[0].caption, QStringLiteral("错误"));
        EXPECT_EQ(r.dialogs.shown[0].icon, platform::MsgIcon::Error);
        EXPECT_FALSE(r.state.gBusy);
        // The idle state has the selection open and S_Button2 off, the reverse of the state during
        // a job. at() throws if the control was not set at all.
        EXPECT_TRUE(r.window.enabled.at(QStringLiteral("cbb1")));
        EXPECT_FALSE(r.window.enabled.at(QStringLiteral("S_Button2")));
        EXPECT_EQ(r.window.armedMs, -1);
    }
}

// Covers what an accepted start leaves behind: the busy flag, locked controls, valid check
// positions, a finished description and the step list.
TEST(DownloadStart, AcceptedStartLocksDrawsPositionsAndTakesTheDescription)
{
    Rig r;
    r.state.gDataFileName = QStringLiteral("fw.hex");
    // The line break at the end of the description is dropped, then a space and the data file's
    // name are added, and the result is stored as code page bytes. The expected value further down
    // is built that way.
    r.s().descriptionText = QStringLiteral("说明\r\n");
    r.s().countText = QStringLiteral("5");
    JobSettings taken;
    ASSERT_TRUE(r.start(&taken));
    EXPECT_TRUE(r.state.gBusy);
    EXPECT_TRUE(r.window.locked());
    EXPECT_EQ(r.window.enabled.size(), 26u);
    // The positions are random, so the test asks whether they form a valid set and not for
    // particular values.
    EXPECT_TRUE(CheckPositionsValid({r.state.gCheckPositions[0], r.state.gCheckPositions[1],
                                     r.state.gCheckPositions[2]}));
    EXPECT_EQ(taken.description, platform::codepage::fromUnicode(QStringLiteral("说明 烧录文件名:fw.hex")));
    EXPECT_EQ(taken.countText, QStringLiteral("5"));
    EXPECT_EQ(r.window.snapshots, 2);  // again after the checks, which may fill fields
    // The serial and key steps are not ticked here, so none of their address checks appear. Empty
    // key fields are filled in and the key algorithm is evaluated all the same.
    EXPECT_EQ(r.checks.calls, (QStringList{"FillEmptyKeyFields", "EvaluateKeyAlgorithm"}));
    EXPECT_EQ(r.stepTags(), QStringLiteral("P@ABCDEFGHIOJKLM"));
    // A second press while the job is armed does nothing more.
    r.window.armedMs = -1;
    EXPECT_FALSE(r.start());
    EXPECT_EQ(r.window.armedMs, -1);
}

// Each row makes one check fail. The recorded calls show how far the preparation got, so they pin
// both the order of the checks and the stop at the first failure.
TEST(DownloadPrepare, ChecksRunInOrderAndAFailedOneStopsTheDownload)
{
    const struct {
        const char *name;
        void (*set)(Rig &);
        QStringList calls;
        // The empty rows fail inside the fake checks, which show no box. The rows with a text fail
        // in the preparation code, which reports the error itself.
        const char *message;  // "" none
    } cases[] = {
        {"serial number not valid",
         [](Rig &r) { r.s().step(11).checked = true; r.checks.serialValid = false; },
         {"edt4Exit"}, ""},
        {"serial address outside the chip",
         [](Rig &r) { r.s().step(11).checked = true; r.checks.addressesValid = false; },
         {"edt4Exit", "CheckSerialAndKeyAddresses"}, ""},
        {"empty key fields",
         [](Rig &r) { r.s().step(12).checked = true; r.checks.keyFieldsFull = false; },
         {"KeyFieldsComplete", "ts4"}, "定义算法加密的编辑框不能有空白,请填上合适的16进制值"},
        {"fill area end before start",
         [](Rig &r) { r.s().step(16).checked = true; r.s().randomAreaTexts[2] = QStringLiteral("2000"); r.s().randomAreaTexts[3] = QStringLiteral("1FFF"); },
         {"FillEmptyKeyFields", "EvaluateKeyAlgorithm"}, "填充2区的开始地址不能大于结束地址,请填写正确的地址!"},
        {"key address outside the chip",
         [](Rig &r) { r.s().step(12).checked = true; r.checks.keyAddressesInside = false; },
         {"KeyFieldsComplete", "CheckKeyAddressFields"}, ""},
        {"cascade field empty or out of range",
         [](Rig &r) { r.s().step(11).checked = true; r.s().autoAssign = {true, true}; r.checks.cascadeValid = false; },
         {"Cascade"}, ""},
        {"enabled fill area outside the chip",
         [](Rig &r) {
             r.state.gChip.FlashStart = 0x08000000;
             r.state.gChip.FlashEnd = 0x0800FFFF;
             r.s().modelName = QStringLiteral("M1");
             r.s().step(16).checked = true;
             // Index 1 is area 2, with its texts at positions 2 and 3. It starts inside the FLASH
             // at 0800FFFC but ends at 0801000B, 12 bytes past the last address, so the end has to
             // be tested as well as the start. Area 1 lies wholly outside the chip but is not
             // enabled here, and the message names area 2.
             r.s().randomAreaEnabled[1] = true;
             r.s().randomAreaTexts = {QStringLiteral("00010000"), QStringLiteral("0001000F"), QStringLiteral("0800FFFC"),
                                      QStringLiteral("0801000B"), QStringLiteral("08000000"), QStringLiteral("0800000F")};
         },
         {"FillEmptyKeyFields", "EvaluateKeyAlgorithm"}, "随机数填充2区的地址已超出M1的FLASH或EEPROM或OTPROM地址!"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        // A value no full build would give. If it is still 3 afterwards, the failed check stopped
        // the download before the list was rebuilt.
        r.state.gStepCount = 3;  // from an earlier build
        c.set(r);
        EXPECT_FALSE(r.start());
        EXPECT_EQ(r.checks.calls, c.calls);
        EXPECT_EQ(r.state.gStepCount, 3);  // the step list is not rebuilt
        EXPECT_EQ(r.window.armedMs, -1);
        EXPECT_FALSE(r.state.gBusy);
        // The checks fail before the controls are locked, so there is nothing to restore and the
        // window is not touched.
        EXPECT_EQ(r.window.controlUpdates, 0);
        EXPECT_EQ(r.dialogs.messages(), QString::fromUtf8(c.message).isEmpty()
                                            ? QStringList{} : QStringList{QString::fromUtf8(c.message)});
    }
    // Both enabled and checked: a checked but disabled serial step is not checked at all.
    Rig r;
    r.s().step(11).checked = true;
    // serialValid is false, so the start would fail if the disabled step were checked. The key
    // step is ticked, which is why KeyFieldsComplete appears in place of FillEmptyKeyFields.
    r.s().step(11).enabled = false;
    r.checks.serialValid = false;
    r.s().step(12).checked = true;
    EXPECT_TRUE(r.start());
    EXPECT_EQ(r.checks.calls, (QStringList{"KeyFieldsComplete", "CheckKeyAddressFields", "EvaluateKeyAlgorithm"}));
}

// Some families take values from the window or the state at this point. The recorded calls show
// which page is read for which family, and the option values show how texts and bytes are taken
// apart.
TEST(DownloadPrepare, FamilyCaptures)
{
    for (const bool optionStep : {true, false}) {
        // The TI CC lock page writes its lock bytes while the option step is ticked; unticked,
        // the data keeps the file's.
        SCOPED_TRACE(optionStep);
        Rig r;
        r.state.gChipFamily = QStringLiteral("CC25");
        // Ticking the page erase step is what brings in PackPageEraseMask for this family; the
        // AVR8 and N76E blocks below tick it too and must not get the call.
        r.s().step(3).checked = true;
        r.s().step(13).checked = optionStep;
        ASSERT_TRUE(PrepareDownload(r.state, r.s(), r.checks));
        QStringList calls{"FillEmptyKeyFields", "EvaluateKeyAlgorithm", "PackPageEraseMask"};
        // Position 2 puts the lock page after the key algorithm and before the page mask, so the
        // test pins the order and not just the presence.
        if (optionStep)
            calls.insert(2, QStringLiteral("TICCts1Exit"));
        EXPECT_EQ(r.checks.calls, calls);
    }
    {
        // The SWM protection word is written as the option page shows it at every download.
        Rig r;
        r.state.gChipFamily = QStringLiteral("SWM");
        ASSERT_TRUE(PrepareDownload(r.state, r.s(), r.checks));
        EXPECT_EQ(r.checks.calls, (QStringList{"FillEmptyKeyFields", "EvaluateKeyAlgorithm", "ts2Exit"}));
    }
    {
        Rig r;
        r.state.gChipFamily = QStringLiteral("AT");
        r.state.gChipFamily2 = QStringLiteral("AVR8");
        r.state.gChip.OptionWordCount = 4;  // low, high, extended fuse and lock
        r.s().step(3).checked = true;  // no page mask for AVR8
        // The fuse texts are read from the right, two digits per byte. FF9962 gives 0x62, 0x99,
        // 0xFF for OptionValues 0 to 2, and FFD9E1 gives 0xE1, 0xD9, 0xFF for gOptionBytes 0 to 2.
        // The lock byte follows as the fourth.
        r.s().avrFuseText1 = QStringLiteral("FF9962");
        r.s().avrFuseText2 = QStringLiteral("FFD9E1");
        r.s().avrLockText = QStringLiteral("3C");
        ASSERT_TRUE(PrepareDownload(r.state, r.s(), r.checks));
        EXPECT_EQ(r.checks.calls, (QStringList{"FillEmptyKeyFields", "EvaluateKeyAlgorithm"}));
        EXPECT_EQ(r.state.gChip.OptionValues[0], 0x62);
        EXPECT_EQ(r.state.gChip.OptionValues[1], 0x99);
        EXPECT_EQ(r.state.gChip.OptionValues[2], 0xFF);
        EXPECT_EQ(r.state.gOptionBytes[0], 0xE1);
        EXPECT_EQ(r.state.gOptionBytes[1], 0xD9);
        EXPECT_EQ(r.state.gOptionBytes[2], 0xFF);
        EXPECT_EQ(r.state.gOptionBytes[3], 0x3C);
        // The X is not a hex digit. A bad fuse text raises an exception instead of returning
        // false, so a caller has to deal with both ways of failing.
        r.s().avrFuseText2 = QStringLiteral("FFX9E1");
        EXPECT_THROW(PrepareDownload(r.state, r.s(), r.checks), EJobConvertError);
    }
    {
        Rig r;
        r.state.gChipFamily = QStringLiteral("PIC");
        // The bytes are spread over the option values one by one, so entry 1 becomes 0x34. With
        // three bytes there is nothing for entry 3, which must read as zero.
        r.state.gPicConfigArea.Data = {0x12, 0x34, 0x56};
        ASSERT_TRUE(PrepareDownload(r.state, r.s(), r.checks));
        EXPECT_EQ(r.checks.calls, (QStringList{"FillEmptyKeyFields", "EvaluateKeyAlgorithm", "User_ID1_edt1Exit"}));
        EXPECT_EQ(r.state.gChip.OptionValues[1], 0x34);
        EXPECT_EQ(r.state.gChip.OptionValues[3], 0x00);
    }
    {
        Rig r;
        r.state.gChipFamily = QStringLiteral("N76E");
        // The step is ticked, yet no page mask may be packed for this family.
        r.s().step(3).checked = true;
        ASSERT_TRUE(PrepareDownload(r.state, r.s(), r.checks));
        EXPECT_FALSE(r.checks.calls.contains(QStringLiteral("PackPageEraseMask")));
    }
}

// Calls the area check directly, without a start around it, to pin its limits.
TEST(DownloadPrepare, RandomFillAreas)
{
    platform::ScriptedDialogs d;
    platform::ScopedDialogs scoped(d);
    // The size limit applies to the difference of the two addresses: 1000 to 2000 gives 0x1000 and
    // passes, 2001 gives 0x1001 and is refused. Equal addresses pass. The pair ending at FFFFFFFF
    // must not overflow. The area index is zero-based while the message counts from 1, so index 2
    // is reported as area 3.
    const struct {
        int area;
        const char *start, *end;
        const char *message;
    } cases[] = {
        {0, "1000", "2000", ""},
        {0, "1000", "2001", "单个随机数填充区最多只能写入4096(4K)字节,请重新填写!"},
        {2, "FFFFF000", "FFFFFFFF", ""},
        {2, "10", "F", "填充3区的开始地址不能大于结束地址,请填写正确的地址!"},
        {1, "5", "5", ""},
    };
    for (const auto &c : cases) {
        JobSettings s = DefaultJobSettings();
        // The six texts are stored as pairs, the start at 2 x area and the end right after it.
        s.randomAreaTexts[std::size_t(2 * c.area)] = QString::fromLatin1(c.start);
        s.randomAreaTexts[std::size_t(2 * c.area + 1)] = QString::fromLatin1(c.end);
        // The dialogs are shared by all rows, so the box of an earlier row has to be removed
        // before counting.
        d.shown.clear();
        const bool ok = CheckRandomFillAreas(s);
        EXPECT_EQ(ok, QByteArray(c.message).isEmpty()) << c.start << "-" << c.end;
        if (!ok) {
            ASSERT_EQ(d.shown.size(), 1u);
            EXPECT_EQ(d.shown[0].text, QString::fromUtf8(c.message));
            EXPECT_EQ(d.shown[0].caption, QStringLiteral("提示"));
            EXPECT_EQ(d.shown[0].icon, platform::MsgIcon::Warning);
        }
    }
}

// Checks the records built for the step menu: which steps get one, and how a caption is trimmed
// and cut to fit.
TEST(DownloadPrepare, StepMenu)
{
    AppState state;
    JobSettings s = DefaultJobSettings();
    s.step(10).checked = true;
    s.step(10).enabled = false;  // no "H" record, checked or not
    s.step(4).enabled = false;
    s.step(13).caption = QStringLiteral(">配置字>写入");  // only the first ">" goes
    s.step(14).caption = QString(20, QChar(0x58F0));     // 40 bytes: 15 characters fit in 31
    BuildStepList(state, s);
    // Two of the sixteen steps are disabled, and their records are left out and not blanked. The
    // later ones move up, which is why the FLASH caption is found at index 3 below.
    ASSERT_EQ(state.gStepCount, 14);
    QString tags;
    for (int i = 0; i < state.gStepCount; ++i)
        tags += QChar(state.gStepList[std::size_t(i)].Bytes[0]);
    EXPECT_EQ(tags, QStringLiteral("P@ACDEFGIOJKLM"));
    auto caption = [&](int i) {
        // A record is the tag, then the length of the caption, then the caption from byte 2 on.
        // The length counts code page bytes and not characters.
        const auto &b = state.gStepList[std::size_t(i)].Bytes;
        return platform::codepage::toUnicode(QByteArray(reinterpret_cast<const char *>(b.data() + 2), b[1]));
    };
    EXPECT_EQ(caption(3), QStringLiteral("下载FLASH数据 "));
    EXPECT_EQ(caption(2), QStringLiteral("擦除所选页数据"));
    EXPECT_EQ(caption(11), QStringLiteral("配置字>写入"));
    // 30 and not 31: each of these characters takes two bytes, and the cut must fall between
    // characters, or the last one would be torn in half.
    EXPECT_EQ(state.gStepList[12].Bytes[1], 30);
    EXPECT_EQ(caption(12), QString(15, QChar(0x58F0)));
}

TEST(DownloadPrepare, ProgrammingCountField)
{
    platform::ScriptedDialogs d;
    platform::ScopedDialogs scoped(d);
    EXPECT_TRUE(Edt18KeyAccepted(QLatin1Char('7')));
    // Character 8 is the backspace key, which must pass the filter or the field could not be
    // edited.
    EXPECT_TRUE(Edt18KeyAccepted(QChar(8)));
    EXPECT_FALSE(Edt18KeyAccepted(QLatin1Char('a')));
    EXPECT_FALSE(Edt18KeyAccepted(QLatin1Char('-')));
    // An empty field is returned as it is and without a message, so the user can clear it before
    // typing a new number.
    EXPECT_EQ(Edt18Corrected(QString()), QString());
    EXPECT_EQ(Edt18Corrected(QStringLiteral("99999999")), QStringLiteral("99999999"));
    // Has to stand before the two corrections: it proves that the empty field and the upper limit
    // itself caused no box.
    EXPECT_TRUE(d.shown.empty());
    EXPECT_EQ(Edt18Corrected(QStringLiteral("0")), QStringLiteral("1"));
    // One above the limit is set back to the limit, just as 0 was raised to 1, and each correction
    // shows one message.
    EXPECT_EQ(Edt18Corrected(QStringLiteral("100000000")), QStringLiteral("99999999"));
    EXPECT_EQ(d.messages(), (QStringList{"编程次数不能少于1次!", "编程次数最多设置99999999次!"}));
    EXPECT_EQ(d.shown[0].caption, QStringLiteral("提示"));
}

// Unlocks the controls after a job for several families, then locks the same window again, so both
// directions are checked on one set of controls.
TEST(DownloadPrepare, ControlsAfterAJobByFamily)
{
    const struct {
        const char *family, *family2;
        // The three flags in this line are inputs; those in the next line are the expected button
        // states. The CC25 row, for instance, has no programmer present, and so the download
        // button must stay off.
        bool eepromStep, otpromStep, present;
        bool openEeprom, openOtprom, openOpt, joinFiles, download;
    } cases[] = {
        {"STM32", "", true, true, true, true, true, true, true, true},
        {"NRF5", "", false, true, true, false, true, false, true, true},
        {"CC25", "", true, false, false, true, false, false, true, false},
        {"LPC", "", true, true, true, true, true, false, true, true},
        {"CHC63", "", true, true, true, true, true, false, true, true},
        {"N76E", "", true, true, true, true, true, true, false, true},
        {"AT", "AVR8", true, true, true, true, true, true, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.family);
        AppState state;
        state.gChipFamily = QString::fromLatin1(c.family);
        state.gChipFamily2 = QString::fromLatin1(c.family2);
        state.gProgrammerPresent = c.present;
        JobSettings s = DefaultJobSettings();
        s.step(7).enabled = s.step(8).enabled = c.eepromStep;
        // Step 9 is held off, so that the OTPROM button follows step 10 alone.
        s.step(9).enabled = false;
        s.step(10).enabled = c.otpromStep;
        FakeDownloadWindow w;
        state.gBusy = true;
        UnlockControlsAfterJob(state, w, s);
        EXPECT_FALSE(state.gBusy);
        // Checked before the lookups below, because operator[] would add a missing control as
        // false and so hide the gap.
        EXPECT_EQ(w.enabled.size(), 26u);
        EXPECT_EQ(w.enabled[QStringLiteral("btnOpenEEPROM")], c.openEeprom);
        EXPECT_EQ(w.enabled[QStringLiteral("btnOpenOTPROM")], c.openOtprom);
        EXPECT_EQ(w.enabled[QStringLiteral("btnOpenOPT")], c.openOpt);
        EXPECT_EQ(w.enabled[QStringLiteral("btn15")], c.joinFiles);
        EXPECT_EQ(w.enabled[QStringLiteral("btnSTARTDOWN")], c.download);
        EXPECT_TRUE(w.enabled[QStringLiteral("DelImageBtn1")]);
        EXPECT_FALSE(w.enabled[QStringLiteral("S_Button2")]);
        // Locking must override whatever the unlocking left open for the family. Afterwards
        // S_Button2 is the one control still enabled.
        LockControlsForJob(state, w);
        EXPECT_TRUE(state.gBusy);
        EXPECT_TRUE(w.locked());
        for (const auto &[name, on] : w.enabled)
            EXPECT_EQ(on, name == QStringLiteral("S_Button2")) << name.toStdString();
    }
}
