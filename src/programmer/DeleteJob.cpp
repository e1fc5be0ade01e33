#include "DeleteJob.h"

#include "AppState.h"
#include "DeviceInfo.h"
#include "Dialogs.h"
#include "DiskChannel.h"
#include "DownloadPrepare.h"
#include "ProgrammerUi.h"
#include "ReadBackJob.h"
#include "Waiter.h"

#include <algorithm>

namespace {

QString timeStamp()
{
    return platform::waiter().now().toString(QStringLiteral("yyyy-MM-dd,hh:mm:ss"));
}

const char kLetters[] = "ABCD";

} // namespace

TDeleteJob::TDeleteJob(AppState &state, IDownloadWindow &window) : m_state(state), m_window(window)
{
}

bool TDeleteJob::Confirm(int index, const QString &imageText, bool allImages,
                         const std::function<void(int)> &armTimer)
{
    AppState &st = m_state;
    if (!st.gProgrammerPresent || st.gDriveNumber == 0) {
        RefuseNoProgrammer(st, m_window);
        return false;
    }
    if (!ImageJobFirmwareOk(st))
        return false;
    if (!allImages && (index < 0 || index >= disklayout::kSlotCount))
        return false;
    QString letters;
    const int channels = std::clamp(st.gChannelCount, 1, 4);
    for (int c = 0; c < channels; ++c)
        if (!allImages && st.gCurrentImages[std::size_t(c)] == index + 1)
            letters += QLatin1Char(kLetters[c]);
    const QString warning = QStringLiteral("删除镜像数据后无法恢复,只能重新下载镜像数据!\r            是否确定删除?");
    const QString question =
        letters.isEmpty() ? warning : imageText + QStringLiteral("是") + letters + QStringLiteral("通道的当前镜像\r") + warning;
    if (platform::messageBox(question, QStringLiteral("提示"), platform::MsgIcon::Information,
                             platform::MsgButtons::YesNo)
        != platform::MsgResult::Yes)
        return false;
    // The choice is fixed now, and the window is locked like for every other job: nothing can
    // change the list or start another job on the drive while the deletion runs.
    m_index = index;
    m_all = allImages;
    m_text = imageText;
    LockControlsForJob(st, m_window);
    if (armTimer)
        armTimer(100);
    return true;
}

bool TDeleteJob::fail(TDiskChannel &channel, const QString &log, const QString &box, bool exitAttempt)
{
    channel.FailJob({log, box}, exitAttempt);
    UnlockControlsAfterJob(m_state, m_window, m_window.jobSettings());
    return false;
}

bool TDeleteJob::Run(TDiskChannel *channelPtr)
{
    AppState &st = m_state;
    if (channelPtr == nullptr || m_index < 0) {
        // Nothing confirmed, or no drive was ever found: the job's CreateLock failure.
        TDiskChannel none(st, nullptr);
        const JobFailureText t = ImageWriteFailure(QStringLiteral("CreateLock"));
        return fail(none, t.log, t.box, false);
    }
    TDiskChannel &channel = *channelPtr;
    auto failStep = [&](const QString &step, bool exitAttempt) {
        const JobFailureText t = step == QLatin1String("Exit") ? ExitFailure() : ImageWriteFailure(step);
        return fail(channel, t.log, t.box, exitAttempt);
    };
    if (st.ui)
        st.ui->setProgressPosition(0);

    // 2. The opening commands.
    QString step;
    if (!channel.BeginJobSequence(&step))
        return failStep(step, TDiskChannel::ExitAttemptAfter(step));

    // The current images as the programmer holds them now: a download or a deletion since the
    // programmer was detected may have changed them.
    DeviceInfoRecord info;
    if (!ReadLocalDeviceInfo(channel, &info))
        return fail(channel, QStringLiteral("******镜像数据读取错误! ERR:DeviceInfo"),
                    QStringLiteral("镜像数据读取错误! ERR:DeviceInfo!"), true);
    st.gCurrentImages = info.CurrentImages;
    const int channels = ClampChannelCount(info.ChannelCountByte);
    bool allSame = true;
    for (int c = 1; c < channels; ++c)
        allSame = allSame && st.gCurrentImages[std::size_t(c)] == st.gCurrentImages[0];

    // A failed delete command: the Exit attempt, the drive closed, the detail logged, then the
    // job ends with its own report.
    auto deleteCommandFailed = [&]() {
        if (!channel.SendExitCommand()) {
            const JobFailureText t = ExitFailure();
            if (st.ui)
                st.ui->appendLog(t.log + timeStamp() + QStringLiteral("******"));
            platform::messageBox(t.box, QStringLiteral("ERROR"), platform::MsgIcon::Error);
        }
        channel.CloseDrive();
        if (st.ui)
            st.ui->appendLog(QStringLiteral("******当前镜像数据删除错误! ERR:ImageDelete") + timeStamp()
                             + QStringLiteral("******"));
        return fail(channel, QStringLiteral("******镜像数据删除错误! "), QStringLiteral("镜像数据删除错误! "), false);
    };

    if (m_all) {
        // 3. Every slot, then every channel's current image.
        for (int i = 0; i < disklayout::kSlotCount; ++i) {
            platform::waiter().processEvents();
            if (!channel.ZeroImageSlot(i, kDeletedImageBytes))
                return fail(channel, QStringLiteral("******") + m_text + QStringLiteral("删除错误! ERR:ImageDelete"),
                            QStringLiteral("镜像删除错误! ERR:ImageDelete!"), true);
        }
        if (!channel.SendImageDeleteCommand(0))
            return deleteCommandFailed();
    } else {
        // 4. One slot; the channels whose current image it was.
        if (!channel.ZeroImageSlot(m_index, kDeletedImageBytes))
            return failStep(QStringLiteral("Config"), true);
        const std::uint16_t number = std::uint16_t(m_index + 1);
        if (st.gCurrentImages[0] == number && allSame) {
            if (!channel.SendImageDeleteCommand(0))
                return deleteCommandFailed();
        } else {
            for (int c = 0; c < channels; ++c)
                if (st.gCurrentImages[std::size_t(c)] == number && !channel.SendImageDeleteCommand(c + 1))
                    return deleteCommandFailed();
        }
    }

    // The current images as the programmer now holds them, for the next question.
    if (ReadLocalDeviceInfo(channel, &info))
        st.gCurrentImages = info.CurrentImages;

    // 5. lock, Exit, close.
    if (!channel.EndJobSequence(&step))
        return failStep(step, TDiskChannel::ExitAttemptAfter(step));

    // 6-7.
    if (st.ui) {
        st.ui->setProgressPosition(100);
        st.ui->appendLog(QStringLiteral("******") + m_text + QStringLiteral("已成功删除") + timeStamp()
                         + QStringLiteral("******"));
    }
    platform::messageBox(m_text + QStringLiteral("已成功删除"), QStringLiteral("OK"), platform::MsgIcon::Information);
    UnlockControlsAfterJob(st, m_window, m_window.jobSettings());
    return true;
}
