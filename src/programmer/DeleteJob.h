#pragma once
// The image deletion: DelImageBtn1Click asks (naming the channels whose current image it is),
// locks the controls and arms DeleteTimer; DeleteTimerTimer zeroes the first 20480 bytes of
// the slot (the four channel blocks and the first 4 KiB of FLASH), or of all 200 slots, and
// tells the programmer which channels lost their current image (command 7).
#include <QString>

#include <array>
#include <cstdint>
#include <functional>

class AppState;
class IDownloadWindow;
class TDiskChannel;

constexpr std::uint32_t kDeletedImageBytes = 20480;

class TDeleteJob {
public:
    TDeleteJob(AppState &state, IDownloadWindow &window);

    // DelImageBtn1Click for list entry index with text imageText; allImages when it is the
    // list's last entry ("全部镜像"). On Yes the choice is kept for the job, the controls are
    // locked, the busy flag is set and armTimer(100) is called; true then.
    bool Confirm(int index, const QString &imageText, bool allImages,
                 const std::function<void(int ms)> &armTimer);
    // DeleteTimerTimer: the deletion of the confirmed choice. True when it succeeded. Every
    // exit clears the busy flag and unlocks the controls. channel may be null when detection
    // never ran.
    bool Run(TDiskChannel *channel);

    int chosenIndex() const { return m_index; }
    bool chosenAll() const { return m_all; }

private:
    bool fail(TDiskChannel &channel, const QString &log, const QString &box, bool exitAttempt);

    AppState &m_state;
    IDownloadWindow &m_window;
    int m_index = -1;
    bool m_all = false;
    QString m_text;
};
