#pragma once
// The raw disk channel to the programmer: opening and locking the drive on a worker thread,
// verified writes on a worker thread (write, read back, compare), plain sector reads, the
// 512-byte command sector with its reply polling, and the job sequence around every
// programmer job (CreateLock, Version, Download_In, Unlock, the job's work, lock, Exit, close).
//
// The user-interface thread waits for a worker by polling its status byte (0xAA done,
// 0x55 failed) while it keeps the window alive and steps the gauge; on real time a poll ends
// as soon as the worker signals its end. The verified writes go to one worker that lives while
// the drive is open and takes one request at a time; a request is handed over by value
// together with the buffer it writes, and the worker shares ownership of the open disk while it
// works on it. A request that is still running after a time-out is cancelled and waited for
// before the next transfer, command or close, so nothing is ever written through a closed
// descriptor or from a buffer that is being refilled.
#include "DiskLayout.h"
#include "RawDisk.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class AppState;
namespace platform { class IDeviceEnumerator; }

constexpr std::uint8_t kStatusPending = 0x00;
constexpr std::uint8_t kStatusDone = 0xAA;
constexpr std::uint8_t kStatusFailed = 0x55;

// One transfer for TReadWriteThread, passed by value.
struct DiskRequest {
    std::uint64_t gDiskOffset = 0;
    std::shared_ptr<const platform::AlignedBuffer> gDiskBuffer;  // at least gDiskCount bytes
    std::uint32_t gDiskCount = 0;
};

// Remaining 100-ms polls for a request of length bytes: length div 102400 x perBlock, at least
// perBlock (20 for the verified writes, 10 for the plain image write).
int DiskTicks(std::uint32_t length, int perBlock);

// The 512-byte-block form of a command: code, argument bytes, checksum (two's complement of the
// 8-bit sum of the arguments).
std::vector<std::uint8_t> CommandBytes(TDiskCommand code, std::initializer_list<std::uint8_t> args);

// Standard failure texts of the image jobs: log "******镜像数据写入错误! ERR:<step>", box
// "镜像数据写入错误! ERR:<step>!".
struct JobFailureText {
    QString log;
    QString box;
};
JobFailureText ImageWriteFailure(const QString &step);
// A failed Exit: log "******退出镜像模式错误! ERR:Exit", box "退出镜像模式错误! ERR:Exit!".
JobFailureText ExitFailure();
// The reason added to a job's failure when the disk refused a write with errorCode (an errno
// value); empty for errors that say nothing more than the step does.
QString DiskWriteRefusal(int errorCode);

class TDiskChannel {
public:
    TDiskChannel(AppState &state, std::shared_ptr<platform::IDeviceEnumerator> bus);
    ~TDiskChannel();
    TDiskChannel(const TDiskChannel &) = delete;
    TDiskChannel &operator=(const TDiskChannel &) = delete;

    // --- Job frame ---
    // Fixes the job's target image (0..199) once, when the job starts.
    void setTargetImage(int image) { m_targetImage = image; }
    int targetImage() const { return m_targetImage; }
    // The image writes refuse a target outside the 200 slots.
    bool targetImageValid() const { return m_targetImage >= 0 && m_targetImage < disklayout::kSlotCount; }
    // A drive is open for a job (detection leaves the device alone meanwhile).
    bool jobActive() const { return m_drive != nullptr; }

    // "CreateLock": opens the detected drive exclusively on a worker (busy retried 50 times,
    // 400 ms apart), then checks that its information sector still names the programmer with
    // the detected programmer ID. Polls up to 3000 times, 200 ms apart.
    bool OpenLockDrive();
    // Cancels and joins a running worker, then closes the drive. True when a drive was open.
    bool CloseDrive();
    // Reads count bytes at offset into buffer (count a multiple of 512).
    bool ReadDiskData(std::uint8_t *buffer, std::uint32_t count, std::uint64_t offset);

    // --- Verified writes (TReadWriteThread) ---
    bool ZeroImageSlot(int image, std::uint32_t length);
    // gImageBuffer from offset into the target image's slot; for offset != 0 the bytes pass
    // through the transfer codec with gCheckPositions first.
    bool WriteImageData(std::uint32_t offset, std::uint32_t length);
    bool WriteImageDataPlain(std::uint32_t offset, std::uint32_t length);
    bool WriteDiskBuffer(const std::uint8_t *buffer, std::uint32_t length, std::uint64_t offset);

    // --- Commands ---
    bool SendDiskCommand();  // the standard exchange of the block in gCommandBlock
    bool SendUnlockCommand();
    bool SendLockCommand();
    bool SendResetCommand();
    bool SendImageUpdataCommand();
    bool SelectChannel(int channel);
    bool SendImageDeleteCommand(int channel);
    bool SendDownloadInCommand();
    bool SendExitCommand();
    bool SendVersionCommand(std::uint16_t release = 28);
    // The tick limit of the image-current command: max(gFlashSize div 2048, 30).
    int ImageUpdataTickLimit() const;

    // --- Job sequence ---
    // CreateLock, Version(28), Download_In, Unlock with their pauses. On failure *failedStep
    // gets the step word and nothing else is done: the drive stays open until FailJob (or
    // CloseDrive) closes it.
    bool BeginJobSequence(QString *failedStep);
    // lock and Exit (each after 200 ms and a message pump), then close. On failure
    // *failedStep gets "lock" or "Exit" and the drive stays open for FailJob, which sends the
    // Exit attempt after a failed lock (ExitAttemptAfter) and none after a failed Exit.
    bool EndJobSequence(QString *failedStep);
    // The failure path of a job: gauge 0; an Exit attempt (reported when it fails too) when
    // exitAttempt is set; close the drive; log text + time stamp + "******"; message box with
    // the box text (caption "ERROR", error icon; caption "WARNING" and the warning icon when
    // warning is set, for a job the user stopped); busy flag cleared.
    void FailJob(const JobFailureText &text, bool exitAttempt, bool warning = false);
    // Whether a failed step gets the Exit attempt by default: not before Unlock, not for Exit.
    static bool ExitAttemptAfter(const QString &step);

    // Called after each step of BeginJobSequence and EndJobSequence succeeded, with its step
    // word ("CreateLock", "Version", "Download_In", "Unlock", "lock", "Exit"), before the
    // step's pause: the jobs log their progress lines here.
    std::function<void(const QString &step)> stepDone;

    // --- State shared with the workers ---
    std::uint8_t gReadWriteStatus() const { return m_rwStatus->load(); }
    std::uint8_t gOpenLockStatus() const { return m_olStatus->load(); }
    platform::AlignedBuffer &gCommandBlock() { return m_command; }

    // --- Tests and tuning ---
    // Sleeps of the workers (the open retries); real time by default.
    std::function<void(int ms)> workerSleep;
    // Called on the requesting thread each time the workers are told to stop (a running open or
    // request stops at its next step), before the wait for them: a test holding a transfer lets
    // it go on here, knowing the stop was asked first.
    std::function<void()> onStopAsked;
    // Blocks until the current worker request (and a running open) has finished.
    void waitForWorker();
    int lastPolls() const { return m_lastPolls; }

private:
    struct OpenResult;
    class Signal;
    class Writer;
    bool runVerifiedWrite(DiskRequest request, int ticks);
    bool waitStatus(const std::atomic<std::uint8_t> &status, int rounds, int sleepMs);
    // One poll's pause: ms milliseconds, or less when status leaves pending.
    void pauseUntilStatus(int ms, const std::atomic<std::uint8_t> &status);
    // Cancels a running request (and a running open) and waits for it; the writer stays.
    void stopWorker();
    // The aligned buffer of the next request, at least bytes long (contents undefined): kept
    // between requests up to a size, a fresh one beyond. Any running request is stopped first.
    std::shared_ptr<platform::AlignedBuffer> requestBuffer(std::uint32_t bytes);
    std::shared_ptr<const platform::AlignedBuffer> zeroBuffer(std::uint32_t bytes);
    bool sendCommand(TDiskCommand code, std::initializer_list<std::uint8_t> args);
    bool exchange(int longLimit);
    bool writeCommandBlock();
    int readReply(bool *ok);
    void stepGauge();
    void logLine(const QString &text);

    AppState &m_state;
    std::shared_ptr<platform::IDeviceEnumerator> m_bus;
    std::shared_ptr<platform::IRawDisk> m_drive;  // gDriveHandle
    std::shared_ptr<std::atomic<std::uint8_t>> m_rwStatus, m_olStatus;
    std::shared_ptr<Signal> m_signal;  // rung by the workers when a status changes
    std::shared_ptr<std::atomic<bool>> m_cancel;  // of the open worker
    std::thread m_worker;  // TOpenLockDriveThread
    std::unique_ptr<Writer> m_writer;  // TReadWriteThread, while a drive is open
    std::shared_ptr<platform::AlignedBuffer> m_scratch;  // gDiskScratch, kept when small
    std::shared_ptr<const platform::AlignedBuffer> m_zeros;
    std::shared_ptr<OpenResult> m_openResult;  // the drive TOpenLockDriveThread opened
    platform::AlignedBuffer m_command;  // gCommandBlock
    int m_targetImage = 0;
    int m_lastPolls = 0;
    // The error of the last command block the disk refused (an errno value; 0 since the drive
    // was opened): a disk that cannot be written is named in the job's failure message.
    int m_commandWriteError = 0;
};
