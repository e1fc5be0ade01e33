#pragma once
// Finding the programmer: every second the candidate disks are listed; when the set changed
// since the last tick, each is probed read-only for the information sector, and the device
// state and the four device labels are updated. While a programmer job holds the drive the
// scan waits until the job has ended.
#include <QObject>

#include <cstdint>
#include <memory>

class AppState;
class TDiskChannel;
class QTimer;
struct DeviceInfoRecord;
namespace platform { class IDeviceEnumerator; }

class TProgrammerDetector : public QObject {
    Q_OBJECT
public:
    TProgrammerDetector(AppState &state, std::shared_ptr<platform::IDeviceEnumerator> bus,
                        const TDiskChannel *channel = nullptr, QObject *parent = nullptr);

    // Starts DiskTimer (1000 ms).
    void start();
    void stop();
    // Runs a tick when 1000 ms of the current waiter's time have passed since the last one
    // (the same timer for loops that pump messages, and for tests on fake time).
    void poll();
    // One detection tick.
    void DiskTimerTimer();
    // Stores count clamped to 1..4 in gChannelCount and enables that many channel boxes.
    void SetChannelCount(int count);
    // Applies a parsed information sector to the device state and the labels.
    void ApplyDeviceInfo(const DeviceInfoRecord &info);

    int scans() const { return m_scans; }
    bool deferred() const { return m_deferred; }

private:
    AppState &m_state;
    std::shared_ptr<platform::IDeviceEnumerator> m_bus;
    const TDiskChannel *m_channel;
    QTimer *m_timer = nullptr;
    std::uint64_t m_lastTick = 0;
    bool m_ticked = false;
    bool m_deferred = false;
    int m_scans = 0;
};
