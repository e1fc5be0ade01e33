/*
 * Decides whether a download may start and puts the state it needs into AppState. StartDownload
 * tests the connection, the model and the firmware versions, lets PrepareDownload run the page
 * checks and fill in option bytes and the step list, then locks the controls, picks the check
 * positions and arms a timer; the job itself does not run here. Number fields that do not convert
 * raise EJobConvertError, which StartDownload turns into a message box. UnlockControlsAfterJob is
 * the counterpart that clears gBusy and restores the controls.
 */
#include "DownloadPrepare.h"

#include "AppState.h"
#include "AvrFuses.h"
#include "CodePage.h"
#include "Dialogs.h"
#include "ImageDescription.h"
#include "ProgrammerUi.h"
#include "TransferCodec.h"

#include <algorithm>
#include <cstring>

namespace {

// Both control lists are built from this array, so a name added here is locked for the job and
// gets a state again afterwards. S_Button2 is kept out because it works the other way round: on
// during a job, off after it.
const char *const kLockedControls[] = {
    "cbb1", "cbb4", "cbbVCCout", "btn4", "btnOpenPro", "btnSavePro", "btnOpenFLASH",
    "btnOpenEEPROM", "btnOpenOTPROM", "btnOpenOPT", "btn6", "btn18", "btn20", "btn1", "btn28",
    "btn7", "btn15", "btn2", "btn3", "btnSTARTDOWN", "btn5", "btn16", "btn27", "DelImageBtn1",
    "S_Button1"};

// The step menu: box number and tag letter, in record order.
struct StepDef {
    int box;
    char tag;
};
// The row order is the order of the records in gStepList, which needs room for 16 of them. Neither
// box numbers nor tags ascend throughout: box 16 with tag O stands between boxes 11 and 12.
constexpr StepDef kStepMenu[16] = {{1, 'P'},  {2, '@'},  {3, 'A'},  {4, 'B'},
                                   {5, 'C'},  {6, 'D'},  {7, 'E'},  {8, 'F'},
                                   {9, 'G'},  {10, 'H'}, {11, 'I'}, {16, 'O'},
                                   {12, 'J'}, {13, 'K'}, {14, 'L'}, {15, 'M'}};

void logLine(AppState &state, const QString &line)
{
    if (state.ui)
        state.ui->appendLog(line);
}

} // namespace

std::vector<std::pair<QString, bool>> ControlsForJob()
{
    std::vector<std::pair<QString, bool>> out;
    for (const char *name : kLockedControls)
        out.emplace_back(QLatin1String(name), false);
    out.emplace_back(QStringLiteral("S_Button2"), true);
    return out;
}

std::vector<std::pair<QString, bool>> ControlsAfterJob(const AppState &state, const JobSettings &s)
{
    const QString &f = state.gChipFamily;
    const bool optClosed = f == QLatin1String("NRF5") || f == QLatin1String("CC25")
                           || f == QLatin1String("LPC") || f == QLatin1String("CHC63");
    const bool joinable = f != QLatin1String("N76E") && state.gChipFamily2 != QLatin1String("AVR8");
    std::vector<std::pair<QString, bool>> out;
    for (const char *name : kLockedControls) {
        const QLatin1String n(name);
        bool on = true;
        // The EEPROM and OTPROM file buttons come back only if one of their two steps is enabled.
        // A name without a case of its own is simply switched on.
        if (n == QLatin1String("btnOpenEEPROM"))
            on = s.step(7).enabled || s.step(8).enabled;
        else if (n == QLatin1String("btnOpenOTPROM"))
            on = s.step(9).enabled || s.step(10).enabled;
        else if (n == QLatin1String("btnOpenOPT"))
            on = !optClosed;
        else if (n == QLatin1String("btn15"))
            on = joinable;
        else if (n == QLatin1String("btnSTARTDOWN"))
            on = state.gProgrammerPresent;
        out.emplace_back(n, on);
    }
    out.emplace_back(QStringLiteral("S_Button2"), false);
    return out;
}

void LockControlsForJob(AppState &state, IDownloadWindow &window)
{
    state.gBusy = true;
    window.setControlsEnabled(ControlsForJob());
}

void UnlockControlsAfterJob(AppState &state, IDownloadWindow &window, const JobSettings &settings)
{
    state.gBusy = false;
    window.setControlsEnabled(ControlsAfterJob(state, settings));
}

// Rebuilds the list from the start, so a repeated call leaves no old steps counted. A record is
// the tag, the text length in bytes and the text, cut to 31 bytes in the code page. Only the first
// > of a caption is dropped: A>B is stored with length 2 as AB. The test is enabled, not on() as
// in PrepareDownload.
void BuildStepList(AppState &state, const JobSettings &settings)
{
    state.gStepCount = 0;
    for (const StepDef &d : kStepMenu) {
        const TStepBoxState &box = settings.step(d.box);
        if (!box.enabled)
            continue;
        QString caption = box.caption;
        const qsizetype gt = caption.indexOf(QLatin1Char('>'));
        if (gt >= 0)
            caption.remove(gt, 1);
        const QByteArray bytes = platform::codepage::fromUnicodeCut(caption, 31);
        TStepRecord rec;
        rec.Bytes[0] = std::uint8_t(d.tag);
        rec.Bytes[1] = std::uint8_t(bytes.size());
        std::memcpy(rec.Bytes.data() + 2, bytes.constData(), std::size_t(bytes.size()));
        state.gStepList[std::size_t(state.gStepCount++)] = rec;
    }
}

// Looks at all three areas, including those not enabled; area k has its start at text 2k and its
// end at 2k + 1. The order test comes first so that the unsigned end - start cannot wrap. Start
// 0x1000 with end 0x2000 differs by exactly 4096 and passes, end 0x2001 is refused.
bool CheckRandomFillAreas(const JobSettings &settings)
{
    for (int k = 0; k < 3; ++k) {
        const std::uint32_t start = JobHexField(settings.randomAreaTexts[std::size_t(2 * k)]);
        const std::uint32_t end = JobHexField(settings.randomAreaTexts[std::size_t(2 * k + 1)]);
        if (end < start) {
            platform::messageBox(QStringLiteral("填充%1区的开始地址不能大于结束地址,请填写正确的地址!").arg(k + 1),
                                 QStringLiteral("提示"), platform::MsgIcon::Warning);
            return false;
        }
        if (end - start > 4096) {
            platform::messageBox(QStringLiteral("单个随机数填充区最多只能写入4096(4K)字节,请重新填写!"),
                                 QStringLiteral("提示"), platform::MsgIcon::Warning);
            return false;
        }
    }
    return true;
}

bool CheckRandomFillInside(const AppState &state, const JobSettings &settings)
{
    const TChipRecord &c = state.gChip;
    const auto inside = [&c](std::uint32_t a) {
        // An end of 0 marks a memory the chip does not have, so address 0 does not match it. Both
        // bounds are inclusive.
        const auto in = [a](std::uint32_t start, std::uint32_t end) { return end != 0 && a >= start && a <= end; };
        return in(c.EepromStart, c.EepromEnd) || in(c.FlashStart, c.FlashEnd) || in(c.OtpromStart, c.OtpromEnd);
    };
    for (int k = 0; k < 3; ++k) {
        if (!settings.randomAreaEnabled[std::size_t(k)])
            continue;
        const std::uint32_t start = JobHexField(settings.randomAreaTexts[std::size_t(2 * k)]);
        const std::uint32_t end = JobHexField(settings.randomAreaTexts[std::size_t(2 * k + 1)]);
        if (!inside(start) || !inside(end)) {
            platform::messageBox(QStringLiteral("随机数填充%1区的地址已超出").arg(k + 1) + settings.modelName
                                     + QStringLiteral("的FLASH或EEPROM或OTPROM地址!"),
                                 QStringLiteral("提示"), platform::MsgIcon::Warning);
            return false;
        }
    }
    return true;
}

// Runs before the controls are locked, so returning false needs no unlocking. The steps change
// AppState as they go, and a later refusal does not take back option values set earlier.
bool PrepareDownload(AppState &state, const JobSettings &settings, IDownloadChecks &checks)
{
    // 0. The serial numbers of a cascade count from this programmer's position: both cascade
    // fields must hold a number in range wherever the job reads them.
    if (!settings.uidAsSerial.checked && settings.autoAssign.on() && !checks.cascadeFieldsValid())
        return false;
    // 1. Serial number.
    if (settings.step(11).on()) {
        if (!checks.serialNumberExit())
            return false;
        if (!checks.checkSerialAndKeyAddresses())
            return false;
    }
    // 2. Custom algorithm.
    if (settings.step(12).on()) {
        // With the step ticked, blank key fields are refused; with it off, they are filled in
        // below instead. Either way the algorithm is evaluated before the download goes on.
        if (checks.keyFieldsComplete()) {
            if (!checks.checkKeyAddressFields())
                return false;
            checks.evaluateKeyAlgorithm();
        } else {
            checks.showKeyAlgorithmPage();
            platform::messageBox(QStringLiteral("定义算法加密的编辑框不能有空白,请填上合适的16进制值"),
                                 QStringLiteral("ERROR"), platform::MsgIcon::Error);
            return false;
        }
    } else {
        checks.fillEmptyKeyFields();
        // The image carries the lines even when the step is off: as they are shown now, not
        // as some earlier evaluation left them.
        checks.evaluateKeyAlgorithm();
    }
    // 3. TI CC lock bits into the FLASH data while the option step is ticked (unticked, the
    // page is hidden and the data keeps the file's lock bytes, which the untick restored); the
    // SWM protection word as the option page shows it, whether or not the page was left since.
    if (state.gChipFamily == QLatin1String("CC25") && settings.step(13).on())
        checks.ticcLockPageExit();
    if (state.gChipFamily == QLatin1String("SWM"))
        checks.optionPageExit();
    // 4. AVR8 fuse and lock bytes: a text that is not a number is refused here, before the
    // controls are locked.
    if (state.gChipFamily2 == QLatin1String("AVR8")) {
        // The texts are converted into a local first, so gChip and gOptionBytes stay untouched
        // when one of them is bad. The exception carries the offending text to the message box in
        // StartDownload.
        TAvrFuseBytes fuses;
        QString bad;
        if (!AvrFuseBytesFromTexts(state.gChip.OptionWordCount, settings.avrFuseText1, settings.avrFuseText2,
                                   settings.avrLockText, &fuses, &bad))
            throw EJobConvertError(QLatin1Char('$') + bad);
        for (int i = 0; i < fuses.ValueCount; ++i)
            state.gChip.OptionValues[std::size_t(i)] = fuses.Values[std::size_t(i)];
        for (int i = 0; i < fuses.ByteCount; ++i)
            state.gOptionBytes[std::size_t(i)] = fuses.Bytes[std::size_t(i)];
        // The image's option checksum is the sum of the option bytes it carries, as the window
        // shows it.
        std::uint32_t sum = 0;
        // OptionWordCount is capped at 32 bytes for the sum.
        for (int i = 0; i < std::min<int>(state.gChip.OptionWordCount, 32); ++i)
            sum += state.gOptionBytes[std::size_t(i)];
        state.gOptionChecksum = sum;
    }
    // 5. PIC configuration words.
    if (state.gChipFamily == QLatin1String("PIC")) {
        checks.picUserIdExit();
        const auto &cfg = state.gPicConfigArea.Data;
        // Stops at the shorter of the two arrays; option values beyond the configuration data keep
        // what they had.
        for (std::size_t i = 0; i < cfg.size() && i < state.gChip.OptionValues.size(); ++i)
            state.gChip.OptionValues[i] = cfg[i];
    }
    // 6. Page-erase selection.
    if (settings.step(3).on() && state.gChipFamily != QLatin1String("N76E")
        && state.gChipFamily2 != QLatin1String("AVR8"))
        checks.packPageEraseMask();
    // 7. Random-fill areas.
    if (settings.step(16).on() && !(CheckRandomFillAreas(settings) && CheckRandomFillInside(state, settings)))
        return false;
    // 8. The step menu.
    BuildStepList(state, settings);
    return true;
}

bool Edt18KeyAccepted(QChar key)
{
    // Character 8 is backspace; without it a typed digit could not be deleted.
    return key == QChar(8) || (key >= QLatin1Char('0') && key <= QLatin1Char('9'));
}

QString Edt18Corrected(const QString &text)
{
    if (text.isEmpty())
        return text;
    bool ok = false;
    const qulonglong v = text.toULongLong(&ok);
    // ok has to be tested too, because a failed conversion also yields 0. A run of digits too long
    // for 64 bits would otherwise become 1 instead of the maximum. So 0 and 000 give 1, 100000000
    // gives 99999999, and 007 is returned as typed.
    if (ok && v == 0) {
        platform::messageBox(QStringLiteral("编程次数不能少于1次!"), QStringLiteral("提示"),
                             platform::MsgIcon::Warning);
        return QStringLiteral("1");
    }
    if (!ok || v > 99999999ull) {
        // Digits only reach here (the key filter); a run too long for any number is too many.
        platform::messageBox(QStringLiteral("编程次数最多设置99999999次!"), QStringLiteral("提示"),
                             platform::MsgIcon::Warning);
        return QStringLiteral("99999999");
    }
    return text;
}

bool StartDownload(AppState &state, IDownloadWindow &window, IDownloadChecks &checks,
                   JobSettings *settings)
{
    JobSettings s = window.jobSettings();
    // Unlocking recomputes the button states, so btnSTARTDOWN goes off when no programmer is
    // present.
    auto refuse = [&](const QString &text) {
        logLine(state, text);
        platform::messageBox(text, QStringLiteral("错误"), platform::MsgIcon::Error);
        UnlockControlsAfterJob(state, window, s);
        return false;
    };
    if (!state.gProgrammerPresent || state.gDriveNumber == 0)
        return refuse(QStringLiteral("没发现编程器,请检查连接!"));
    if (s.modelIndex < 0)
        return refuse(QStringLiteral("你还没选择芯片型号,请选择后再点击我!"));
    // Each number is tested alone, not as one combined version: 12 with 20 passes, but 13 with 19
    // is refused.
    if (state.gUiVersion < 12 || state.gVedarVersion < 20) {
        platform::messageBox(
            QStringLiteral("此版本软件要设备版本号V12.20或以上配合使用,请先升级编程器固件到最新版本后再使用.\r"
                           "编程器固件升级方法:点击本软件\"检查版本并更新(编程器固件)\"按钮进行升级."),
            QStringLiteral("提示"), platform::MsgIcon::Warning);
        return false;
    }
    if (!checks.confirmDataSteps())
        return false;
    try {
        if (!PrepareDownload(state, s, checks))
            return false;
        // The checks may have filled fields (empty key fields become "00"): the job gets the
        // controls as they are now.
        s = window.jobSettings();
        // Looked at after the checks because they can show message boxes, during which window
        // events are handled and another job may have been started.
        if (state.gBusy)
            return false;
        LockControlsForJob(state, window);
        // Picked once per download, before the image is built: BuildImage and WriteChannelParams
        // must use the same positions for the keys of all channels.
        state.gCheckPositions = PickRandomCheckPositions();
        // Set on the settings read again above; done earlier, that second read would overwrite it.
        s.description = BuildImageDescription(s.descriptionText, s.showFileName.checked,
                                              state.gDataFileName);
    } catch (const EJobConvertError &e) {
        platform::messageBox(e.message(), QStringLiteral("ERROR"), platform::MsgIcon::Error);
        return false;
    }
    if (settings)
        *settings = s;
    // Armed last, when the settings have been handed out and the controls are locked. The true
    // returned below means only that the job was scheduled, not that an image was stored.
    window.armDownloadTimer(50);
    return true;
}
