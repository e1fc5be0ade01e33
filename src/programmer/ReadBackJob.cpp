/*
 * Runs the read-back of one image as a single blocking sequence and supplies the checks and texts
 * it needs. RunReadBackJob first refuses what cannot work, then locks the controls, opens the job
 * on the channel, reads the information sector again, lets the reader produce its report and
 * closes the job. Once the controls are locked, each way out unlocks them again with the settings
 * taken before the lock.
 */
#include "ReadBackJob.h"

#include "AppState.h"
#include "DeviceInfo.h"
#include "Dialogs.h"
#include "DiskChannel.h"
#include "DownloadPrepare.h"
#include "ImageConfigReport.h"
#include "ProgrammerUi.h"
#include "RawDisk.h"
#include "Waiter.h"

namespace {

QString timeStamp()
{
    return platform::waiter().now().toString(QStringLiteral("yyyy-MM-dd,hh:mm:ss"));
}

void logLine(AppState &state, const QString &line)
{
    if (state.ui)
        state.ui->appendLog(line);
}

} // namespace

QString AllImagesEntry()
{
    return QStringLiteral("全部镜像");
}

void RefuseNoProgrammer(AppState &state, IDownloadWindow &window)
{
    const QString text = QStringLiteral("没发现编程器,请检查连接!");
    logLine(state, text);
    platform::messageBox(text, QStringLiteral("错误"), platform::MsgIcon::Error);
    UnlockControlsAfterJob(state, window, window.jobSettings());
}

bool ImageJobFirmwareOk(const AppState &state)
{
    if (state.gUiVersion >= 7 && state.gVedarVersion >= 9)
        return true;
    platform::messageBox(
        QStringLiteral("此版本软件要设备版本号V7.9或以上配合使用,请先升级编程器固件到最新版本后再使用.\r"
                       "编程器固件升级方法:点击本软件\"检查版本并更新(编程器固件)\"按钮进行升级."),
        QStringLiteral("提示"), platform::MsgIcon::Warning);
    return false;
}

// False when the read fails or when the sector does not parse, so the caller cannot tell the two
// apart. The channel must already be open for the job.
bool ReadLocalDeviceInfo(TDiskChannel &channel, DeviceInfoRecord *info)
{
    platform::AlignedBuffer sector(kDeviceInfoSize);
    return channel.ReadDiskData(sector.data(), kDeviceInfoSize, disklayout::kInfoSector)
           && ParseDeviceInfo(sector.data(), kDeviceInfoSize, info);
}

bool RunReadBackJob(AppState &state, TDiskChannel *channel, IDownloadWindow &window,
                    TImageConfigReader &reader, int index, const QString &imageText)
{
    // 1-3. Presence, the whole-list entry, the firmware.
    if (!state.gProgrammerPresent || channel == nullptr) {
        RefuseNoProgrammer(state, window);
        return false;
    }
    // The index must lie in 0..kSlotCount-1, so a negative one from a list without a selection
    // gets the same message. The controls are not locked yet, so returning here leaves nothing to
    // undo.
    if (imageText == AllImagesEntry() || index < 0 || index >= disklayout::kSlotCount) {
        platform::messageBox(QStringLiteral("选择\"全部镜像\"时,只有删除按钮有效,请选择其它镜像号再读."),
                             QStringLiteral("提示"), platform::MsgIcon::Warning);
        return false;
    }
    if (!ImageJobFirmwareOk(state))
        return false;

    // Taken before the lock, because both the failure path and the normal end hand these settings
    // back when they unlock.
    const JobSettings settings = window.jobSettings();
    // Returns false so that a step can report, unlock and leave in one return statement.
    // exitAttempt is passed on to FailJob.
    auto fail = [&](const JobFailureText &text, bool exitAttempt) {
        channel->FailJob(text, exitAttempt);
        UnlockControlsAfterJob(state, window, settings);
        return false;
    };
    auto readFailure = [](const QString &step) {
        return JobFailureText{QStringLiteral("******镜像数据读取错误! ERR:") + step,
                              QStringLiteral("镜像数据读取错误! ERR:") + step + QLatin1Char('!')};
    };

    // 4. The controls locked, the opening commands.
    LockControlsForJob(state, window);
    QString step;
    if (!channel->BeginJobSequence(&step)) {
        // A failure at Unlock is worded as a read error and asks for the exit attempt; a failure
        // at another opening step uses the write texts without it.
        if (step == QLatin1String("Unlock"))
            return fail(readFailure(step), true);
        return fail(ImageWriteFailure(step), false);
    }
    // The report covers the channels of the programmer that is connected, read from its
    // information sector now (with its current images, which the deletion's question names).
    DeviceInfoRecord info;
    if (!ReadLocalDeviceInfo(*channel, &info))
        return fail(readFailure(QStringLiteral("DeviceInfo")), true);
    state.gCurrentImages = info.CurrentImages;

    // 5. The report; the job goes on whatever it gave.
    const bool read = reader.ReadImageConfig(*channel, index, imageText, ClampChannelCount(info.ChannelCountByte));
    // A failed report is shown but does not leave early, because the closing commands below still
    // have to be sent.
    if (read) {
        logLine(state, QStringLiteral("******编程器配置参数已读取完成!") + timeStamp() + QStringLiteral("******"));
        platform::messageBox(QStringLiteral("编程器配置参数已读取完成!"), QStringLiteral("OK"),
                             platform::MsgIcon::Information);
    } else {
        logLine(state, QStringLiteral("******读取编程器配置参数错误!") + timeStamp() + QStringLiteral("******"));
        platform::messageBox(QStringLiteral("读取编程器配置参数错误!"), QStringLiteral("错误"),
                             platform::MsgIcon::Error);
    }

    // 6. lock (a second time after the reader's), Exit, close.
    if (!channel->EndJobSequence(&step))
        return fail(step == QLatin1String("Exit") ? ExitFailure() : ImageWriteFailure(step), false);

    // 7.
    UnlockControlsAfterJob(state, window, settings);
    // True needs both a good report and a clean closing sequence, since a closing failure has
    // already returned false.
    return read;
}
