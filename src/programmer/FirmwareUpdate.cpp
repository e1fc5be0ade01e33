/*
 * Updates a connected programmer's two firmware parts from files fetched over the network. The job
 * reads the programmer's information sector first, because the model, MCU, channel count and
 * installed versions found there decide which files to fetch and whether they are newer. Both
 * downloads are checked in full before the job sequence opens the disk for writing, so a bad file
 * leaves the programmer untouched. The chosen parts are then written to their own areas, and a
 * reset command sent after the sequence has ended starts the upgrade. Progress goes to the UI log,
 * while results go to message boxes.
 */
#include "FirmwareUpdate.h"

#include "AppState.h"
#include "DeviceInfo.h"
#include "Dialogs.h"
#include "DiskChannel.h"
#include "DiskLayout.h"
#include "ProgrammerUi.h"
#include "RawDisk.h"
#include "Waiter.h"

namespace {

using platform::MsgIcon;

void log(AppState &state, const QString &line)
{
    // A job can run without a UI; its log lines are then dropped.
    if (state.ui)
        state.ui->appendLog(line);
}

void gauge(AppState &state, int position)
{
    if (state.ui)
        state.ui->setProgressPosition(position);
}

// Ends the job before anything was written: log line, message box, busy flag, controls.
void stop(AppState &state, IUpdateWindow &window, const QString &logText, const QString &box,
          const QString &caption, MsgIcon icon)
{
    log(state, UpdateLogLine(logText));
    platform::messageBox(box, caption, icon);
    // The busy flag and the controls are released only after the message box call returns.
    state.gBusy = false;
    window.unlockControls();
}

// The programmer's own information sector, read again for this job: the versions and the
// file choice never come from a remote programmer's record or a stale detection.
bool readLocalInfo(TDiskChannel &channel, DeviceInfoRecord *info)
{
    // A failed open is still followed by CloseDrive, so both outcomes leave the channel closed.
    if (!channel.OpenLockDrive()) {
        channel.CloseDrive();
        return false;
    }
    platform::AlignedBuffer sector(kDeviceInfoSize);
    // The sector is parsed only if the read succeeded; otherwise info is not filled and the caller
    // must not use it.
    const bool ok = channel.ReadDiskData(sector.data(), kDeviceInfoSize, disklayout::kInfoSector)
                    && ParseDeviceInfo(sector.data(), kDeviceInfoSize, info);
    channel.CloseDrive();
    return ok;
}

} // namespace

// Picks the download paths from the device type, MCU and channel count. Type 2 with an AT32F403A
// and 2 channels gives DownLoad/AT32/AT32_PQR02_UI2_UPD.rar for the UI part. The MCU matters only
// for type 2, and its name must match exactly.
TFirmwareFiles ChooseFirmwareFiles(int deviceType, const QString &programmerMcu, int channelCount)
{
    // Any count other than 1 or 2 selects the 4-channel file.
    const QString n = QString::number(channelCount == 2 ? 2 : channelCount == 1 ? 1 : 4);
    TFirmwareFiles f;
    if (deviceType == 2) {
        f.Vedar = QStringLiteral("DownLoad/PQRSW02_VEDAR_UPD.rar");
        f.Ui = programmerMcu == QLatin1String("AT32F403A")
                   ? QStringLiteral("DownLoad/AT32/AT32_PQR02_UI") + n + QStringLiteral("_UPD.rar")
                   : QStringLiteral("DownLoad/PQR02_UI") + n + QStringLiteral("_UPD.rar");
    } else {
        f.Vedar = QStringLiteral("DownLoad/PQRSW_PRGMG_UPD.rar");
        f.Ui = QStringLiteral("DownLoad/PQR01_UI") + n + QStringLiteral("_UPD.rar");
    }
    return f;
}

TFirmwareCheck CheckFirmwareFile(const QByteArray &bytes, std::uint64_t areaSize, std::uint16_t *version)
{
    // Six bytes of mark and two of version are the minimum; this test also keeps the reads of
    // bytes 6 and 7 in bounds.
    if (bytes.size() < 8)
        return TFirmwareCheck::TooShort;
    if (!bytes.startsWith("UPDATA"))
        return TFirmwareCheck::NoMark;
    if (std::uint64_t(bytes.size()) > areaSize)
        return TFirmwareCheck::TooLarge;
    // The version is little-endian: bytes 0x15 0x01 give 0x0115, which is 277. The casts to
    // uint8_t keep a byte of 0x80 or more from being sign-extended into the other half.
    if (version)
        *version = std::uint16_t(std::uint8_t(bytes[6]) | std::uint8_t(bytes[7]) << 8);
    return TFirmwareCheck::Ok;
}

// Returns true only once the reset command has been sent. Each way out clears gBusy and unlocks
// the controls, so a new return must do both too.
bool RunFirmwareUpdate(AppState &state, TDiskChannel &channel, IUpdateWindow &window, bool forced,
                       const net::NetConfig &config, const net::TransferOptions &options)
{
    window.showMainTab();
    gauge(state, 0);
    log(state, QStringLiteral(" "));
    log(state, UpdateLogLine(QStringLiteral("*****正在连接固件数据,请耐心等待.")));
    log(state, UpdateLogLine(QStringLiteral("*****请勿关掉网络,请勿拔除编程器!")));

    DeviceInfoRecord local;
    if (!readLocalInfo(channel, &local)) {
        const QString text = QStringLiteral("没发现编程器,请检查连接!");
        log(state, text);
        platform::messageBox(text, QStringLiteral("错误"), MsgIcon::Error);
        state.gBusy = false;
        window.unlockControls();
        return false;
    }
    const TFirmwareFiles files = ChooseFirmwareFiles(local.DeviceType, local.ProgrammerMcu,
                                                     ClampChannelCount(local.ChannelCountByte));

    net::TransferOptions o = options;
    // The spare byte keeps a file that exactly fills its area below the cap. A caller's smaller
    // limit still holds.
    o.maxBytes = std::min<std::uint64_t>(o.maxBytes, kVedarFirmwareArea + 1);
    net::NetResult vedar = net::HttpGet(config.updateUrl(files.Vedar), o);
    net::NetResult ui;
    if (vedar.ok()) {
        o.maxBytes = std::min<std::uint64_t>(o.maxBytes, kUiFirmwareArea + 1);
        ui = net::HttpGet(config.updateUrl(files.Ui), o);
    }
    // A file over its area is cut off by the cap: it is refused below like any other bad file.
    const bool vedarTooLarge = vedar.status == net::NetStatus::TooLarge;
    const bool uiTooLarge = ui.status == net::NetStatus::TooLarge;
    // Tested before the network failure below, since a cancelled transfer is not ok() either and
    // would otherwise bring up the error box.
    if (vedar.status == net::NetStatus::Cancelled || ui.status == net::NetStatus::Cancelled) {
        // The program is ending: said in the log, no box keeps it.
        log(state, UpdateLogLine(QStringLiteral("*****下载已取消!")));
        state.gBusy = false;
        window.unlockControls();
        return false;
    }
    // The UI result counts only when the first download succeeded, because otherwise it was never
    // requested and holds just its default.
    if ((!vedar.ok() && !vedarTooLarge) || (vedar.ok() && !ui.ok() && !uiTooLarge)) {
        log(state, QString());
        stop(state, window, QStringLiteral("*****网络问题或找不到升级文件!"), QStringLiteral("网络问题或找不到升级文件 !"),
             QStringLiteral("ERROR"), MsgIcon::Error);
        return false;
    }

    const auto bad = [&] {
        stop(state, window, QStringLiteral("*****固件数据错误,请重新尝试操作!"), QStringLiteral("固件数据错误,请重新尝试操作!"),
             QStringLiteral("ERROR"), MsgIcon::Error);
        return false;
    };
    std::uint16_t vedarVersion = 0, uiVersion = 0;
    // An oversized first file returns here, before the UI body that was never fetched is examined.
    if (vedarTooLarge || CheckFirmwareFile(vedar.body, kVedarFirmwareArea, &vedarVersion) != TFirmwareCheck::Ok)
        return bad();
    // Equal versions do not count as newer: a file of version 21 against an installed 21 is no
    // update.
    const bool vedarNewer = vedarVersion > local.VedarVersion;
    if (uiTooLarge || CheckFirmwareFile(ui.body, kUiFirmwareArea, &uiVersion) != TFirmwareCheck::Ok)
        return bad();
    const bool uiNewer = uiVersion > local.UiVersion;

    // A forced update keeps both flags set, so it rewrites equal versions and can also install
    // older ones.
    bool writeUi = true, writeVedar = true;
    if (!forced) {
        if (!vedarNewer && !uiNewer) {
            stop(state, window, QStringLiteral("*****目前固件版本已经是最新了!"), QStringLiteral("目前固件版本已经是最新了!"),
                 QStringLiteral("OK"), MsgIcon::Information);
            return false;
        }
        writeUi = uiNewer;
        writeVedar = vedarNewer;
        if (vedarNewer && !uiNewer)
            log(state, UpdateLogLine(QStringLiteral("*****检测到只需更新VEDAR部分固件!")));
        else if (uiNewer && !vedarNewer)
            log(state, UpdateLogLine(QStringLiteral("*****检测到只需更新UI部分固件!")));
        else
            log(state, UpdateLogLine(QStringLiteral("*****VEDAR部分和UI部分固件同时更新!")));
    }

    // Every step is checked; a failure ends the job through the failure path of the jobs
    // (Exit attempt where one belongs, drive closed) and no reset follows.
    const JobFailureText failure{QStringLiteral("*****固件数据下载到编程器时失败,请重新尝试操作!"),
                                 QStringLiteral("固件数据下载到编程器时失败,请重新尝试操作!")};
    // Takes the place of stop() once the job sequence has begun, as the channel must then be wound
    // down too. exitAttempt tells FailJob whether to try the Exit step.
    const auto fail = [&](bool exitAttempt) {
        channel.FailJob(failure, exitAttempt);
        state.gBusy = false;
        window.unlockControls();
        return false;
    };
    QString step;
    // On failure, step tells how far the sequence got, and ExitAttemptAfter derives from it
    // whether an Exit attempt belongs.
    if (!channel.BeginJobSequence(&step))
        return fail(TDiskChannel::ExitAttemptAfter(step));
    const auto write = [&](const QByteArray &bytes, std::uint64_t offset) {
        return channel.WriteDiskBuffer(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                                       std::uint32_t(bytes.size()), offset);
    };
    // A write fails after the sequence was fully entered, so the Exit attempt is always requested
    // here.
    if (writeUi && !write(ui.body, disklayout::kUiFirmware))
        return fail(true);
    if (writeVedar && !write(vedar.body, disklayout::kVedarFirmware))
        return fail(true);
    if (!channel.EndJobSequence(&step))
        return fail(TDiskChannel::ExitAttemptAfter(step));

    gauge(state, 100);
    log(state, QString());
    log(state, UpdateLogLine(QStringLiteral("**********固件数据已下载完成."), QStringLiteral("**********")));
    log(state, UpdateLogLine(QStringLiteral("***********请勿拔除编程器!"), QStringLiteral("*************")));
    platform::waiter().sleep(100);
    // The reset is sent only if the drive opened again; the close that follows runs either way.
    const bool reset = channel.OpenLockDrive() && channel.SendResetCommand();
    channel.CloseDrive();
    if (!reset) {
        // The firmware is already stored at this point, so false does not mean an unchanged
        // programmer. The message asks the user to replug it to complete the upgrade.
        stop(state, window, QStringLiteral("*****复位命令发送失败,请重新插拔编程器以完成升级!"),
             QStringLiteral("复位命令发送失败,请重新插拔编程器以完成升级!"), QStringLiteral("ERROR"), MsgIcon::Error);
        return false;
    }
    const QString watch = QStringLiteral("请留意编程器显示屏上的升级进度!");
    log(state, UpdateLogLine(QStringLiteral("****复位命令已发送,下面将进行升级!"), QStringLiteral("****")));
    log(state, QStringLiteral("******"));
    log(state, UpdateLogLine(QStringLiteral("*****") + watch, QStringLiteral("*****")));
    log(state, UpdateLogLine(QStringLiteral("******升级期间请不要进行任何操作!"), QStringLiteral("*****")));
    platform::messageBox(QStringLiteral("复位命令已发送,下面将进行升级,") + watch, QStringLiteral("OK"),
                         MsgIcon::Information);
    state.gBusy = false;
    window.unlockControls();
    return true;
}
