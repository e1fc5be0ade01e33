/*
 * Drives the programmer through raw sectors of its disk. Commands go into one sector and the reply
 * is polled from that same sector, while image data goes through a worker thread that writes it,
 * reads it back and compares. The calling thread owns the channel's state and keeps the event loop
 * running while it waits; workers answer through an atomic status byte and a Signal. Reads, writes
 * and commands first stop a transfer left over from a timeout, so one runs at a time. A job goes
 * through BeginJobSequence, its writes and EndJobSequence, with FailJob as the way out after an
 * error.
 */
#include "DiskChannel.h"

#include "AppState.h"
#include "DeviceEnumerator.h"
#include "DeviceInfo.h"
#include "Dialogs.h"
#include "ProgrammerUi.h"
#include "TransferCodec.h"
#include "Waiter.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

using namespace disklayout;

namespace {

constexpr std::size_t kChunk = 1u << 20;  // transfers of the workers, cancel checked between
// Request buffers up to this size are kept for the next request; larger ones (a whole FLASH
// region) are freed with their request.
constexpr std::size_t kKeptBuffer = 1u << 20;

QString timeStamp()
{
    return platform::waiter().now().toString(QStringLiteral("yyyy-MM-dd,hh:mm:ss"));
}

} // namespace

// The drive opened by TOpenLockDriveThread, handed over when its status is 0xAA (or collected
// by CloseDrive after the worker was joined).
struct TDiskChannel::OpenResult {
    // Set only when the open and both identity checks succeeded; otherwise it stays null and
    // problem holds the text to log.
    std::shared_ptr<platform::IRawDisk> disk;
    int error = 0;
    QString problem;
};

// Rung by a worker after it set its status byte: a requester waiting on real time wakes at
// once instead of at its next poll.
class TDiskChannel::Signal {
public:
    void ring()
    {
        // Taking the mutex orders the ring after a waiter's check of the status.
        { std::lock_guard lock(m_mutex); }
        m_cv.notify_all();
    }
    // Waits at most ms milliseconds for done to hold. The condition is tested before sleeping, so
    // a status set earlier returns at once. Nothing is returned: the caller has to read the status
    // again to tell an end from a timeout.
    template <class Done>
    void waitFor(int ms, Done done)
    {
        std::unique_lock lock(m_mutex);
        m_cv.wait_for(lock, std::chrono::milliseconds(std::max(ms, 0)), done);
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
};

// TReadWriteThread as one long-lived worker: it sleeps until a request is handed over, writes
// it, reads it back, compares, drops its references to the drive and the buffer, and then sets
// the status byte (0xAA or 0x55). The read-back buffer is kept from request to request.
class TDiskChannel::Writer {
public:
    Writer(std::shared_ptr<std::atomic<std::uint8_t>> status, std::shared_ptr<Signal> signal)
        : m_status(std::move(status)), m_signal(std::move(signal)), m_thread([this] { run(); })
    {
    }
    // The quit flag is set under the mutex so the worker cannot miss it between testing its
    // condition and falling asleep. The cancel flag makes a running transfer give up at its next
    // piece, which bounds the wait in join.
    ~Writer()
    {
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_cancel.store(true);
        m_wake.notify_all();
        m_thread.join();
    }
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    // Hands a request over (after the previous one has ended); the status is pending until
    // the worker is done with it.
    void start(std::shared_ptr<platform::IRawDisk> drive, DiskRequest request)
    {
        // There is one request slot and one cancel flag. Clearing the flag while an older request
        // still ran would revive a transfer that was told to stop.
        waitIdle();
        {
            std::lock_guard lock(m_mutex);
            m_cancel.store(false);
            // Pending is stored before the request becomes visible to the worker; set later, it
            // could overwrite the result of a fast request.
            m_status->store(kStatusPending);
            m_drive = std::move(drive);
            m_request = std::move(request);
            m_queued = true;
        }
        m_wake.notify_one();
    }
    // A running request stops at its next piece (and fails).
    void cancel() { m_cancel.store(true); }
    // Blocks until no request is queued or running.
    void waitIdle()
    {
        std::unique_lock lock(m_mutex);
        // Both flags are needed: m_queued covers the time before the worker picks the request up,
        // m_busy the transfer itself. run() switches from one to the other under the mutex, so no
        // gap shows between them.
        m_idle.wait(lock, [this] { return !m_queued && !m_busy; });
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_quit || m_queued; });
            // Quitting goes before a queued request, which is then failed after the loop.
            if (m_quit)
                break;
            std::shared_ptr<platform::IRawDisk> drive = std::move(m_drive);
            DiskRequest request = std::move(m_request);
            m_drive.reset();
            m_request = {};
            m_queued = false;
            m_busy = true;
            // The transfer runs without the mutex, so waitIdle can sleep and the destructor can
            // set its flag meanwhile.
            lock.unlock();
            const bool ok = transfer(*drive, request);
            // The references go before the result is announced. requestBuffer looks at the use
            // count of the kept buffer, and a reference still held here would make it allocate a
            // new one.
            drive.reset();
            request = {};
            lock.lock();
            m_busy = false;
            // The status is stored under the same lock that clears m_busy, so once waitIdle has
            // returned, the old request can no longer change it. The next request relies on this
            // when it resets the status to pending.
            m_status->store(ok ? kStatusDone : kStatusFailed);
            m_idle.notify_all();
            m_signal->ring();
        }
        if (m_queued) {  // handed over while the channel was closing: never started
            m_queued = false;
            m_drive.reset();
            m_request = {};
            m_status->store(kStatusFailed);
            m_idle.notify_all();
            m_signal->ring();
        }
    }

    // Writes the whole request, reads it back and compares, piece by piece so that a cancel
    // is seen between pieces.
    bool transfer(platform::IRawDisk &drive, const DiskRequest &request)
    {
        const std::uint8_t *data = request.gDiskBuffer->data();
        const std::uint32_t count = request.gDiskCount;
        // All pieces are written before the first is read back. A count of 2.5 MiB goes as pieces
        // of 1 MiB, 1 MiB and 512 KiB in each pass. A short transfer counts as a failure.
        for (std::uint32_t done = 0; done < count;) {
            if (m_cancel.load())
                return false;
            const std::uint32_t n = std::uint32_t(std::min<std::size_t>(kChunk, count - done));
            if (drive.pwrite(data + done, n, request.gDiskOffset + done) != std::int64_t(n))
                return false;
            done += n;
        }
        const std::size_t piece = std::min<std::size_t>(kChunk, count);
        // The buffer only grows, up to one piece of 1 MiB, and is reused by later requests.
        if (m_readBack.size() < piece)
            m_readBack.resizeForOverwrite(piece);  // gReadBackBuffer; every byte is read into
        for (std::uint32_t done = 0; done < count;) {
            if (m_cancel.load())
                return false;
            const std::uint32_t n = std::uint32_t(std::min<std::size_t>(kChunk, count - done));
            if (drive.pread(m_readBack.data(), n, request.gDiskOffset + done) != std::int64_t(n))
                return false;
            if (std::memcmp(m_readBack.data(), data + done, n) != 0)
                return false;
            done += n;
        }
        return true;
    }

    std::shared_ptr<std::atomic<std::uint8_t>> m_status;
    std::shared_ptr<Signal> m_signal;
    // Guards m_queued, m_busy, m_quit, m_drive and m_request.
    std::mutex m_mutex;
    std::condition_variable m_wake, m_idle;
    bool m_queued = false, m_busy = false, m_quit = false;
    // Atomic because transfer() reads it between pieces without holding the mutex.
    std::atomic<bool> m_cancel{false};
    std::shared_ptr<platform::IRawDisk> m_drive;
    DiskRequest m_request;
    platform::AlignedBuffer m_readBack;  // used by the worker only
    std::thread m_thread;  // last: starts when everything above is ready
};

// The number of waiting rounds for a write: perBlock for each full 102400 bytes, and never less
// than perBlock. With 20 per block, 20480 bytes give 20 rounds and 1 MiB gives 10 * 20 = 200,
// which at 100 ms a round is 20 seconds.
int DiskTicks(std::uint32_t length, int perBlock)
{
    return std::max(int(length / 102400u) * perBlock, perBlock);
}

// Builds code, arguments and a closing byte that brings the sum of the arguments to 0 modulo 256;
// the code itself is not summed. The arguments 33 CC 55 AA add up to 0x1FE, so the closing byte is
// 0x02.
std::vector<std::uint8_t> CommandBytes(TDiskCommand code, std::initializer_list<std::uint8_t> args)
{
    std::vector<std::uint8_t> out;
    out.push_back(std::uint8_t(code));
    std::uint8_t sum = 0;
    for (std::uint8_t a : args) {
        out.push_back(a);
        sum = std::uint8_t(sum + a);
    }
    out.push_back(std::uint8_t(-sum));
    return out;
}

JobFailureText ImageWriteFailure(const QString &step)
{
    return {QStringLiteral("******镜像数据写入错误! ERR:") + step,
            QStringLiteral("镜像数据写入错误! ERR:") + step + QLatin1Char('!')};
}

JobFailureText ExitFailure()
{
    return {QStringLiteral("******退出镜像模式错误! ERR:Exit"), QStringLiteral("退出镜像模式错误! ERR:Exit!")};
}

// Gives the extra explanation for error numbers that mean the disk refuses writing. Others, 0
// included, give an empty string, which FailJob takes as nothing to add.
QString DiskWriteRefusal(int errorCode)
{
    switch (errorCode) {
    case EROFS:
    case EACCES:
    case EPERM:
        return QStringLiteral("编程器磁盘不能写入(只读文件系统或没有写权限),数据没有写入编程器!");
    default:
        return {};
    }
}

TDiskChannel::TDiskChannel(AppState &state, std::shared_ptr<platform::IDeviceEnumerator> bus)
    : m_state(state),
      m_bus(std::move(bus)),
      m_rwStatus(std::make_shared<std::atomic<std::uint8_t>>(kStatusPending)),
      m_olStatus(std::make_shared<std::atomic<std::uint8_t>>(kStatusPending)),
      m_signal(std::make_shared<Signal>()),
      m_cancel(std::make_shared<std::atomic<bool>>(false)),
      m_command(512)
{
    // A replaceable hook for the opening worker's pauses. OpenLockDrive copies it into the thread,
    // so a replacement counts from the next open.
    workerSleep = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
}

TDiskChannel::~TDiskChannel()
{
    // Also joins an opening worker; a std::thread destroyed while joinable would end the program.
    CloseDrive();
}

void TDiskChannel::stepGauge()
{
    if (m_state.ui)
        m_state.ui->setProgressPosition((m_state.ui->progressPosition() + 1) % 101);
}

void TDiskChannel::logLine(const QString &text)
{
    if (m_state.ui)
        m_state.ui->appendLog(text);
}

// Waits for the workers without asking them to stop, unlike stopWorker.
void TDiskChannel::waitForWorker()
{
    if (m_worker.joinable())
        m_worker.join();
    if (m_writer)
        m_writer->waitIdle();
}

// Cancels whatever runs and returns once it has ended. Both cancel flags are set before
// onStopAsked is called, and the joins come last. An opening worker looks at its flag only between
// attempts, so the join can take as long as one attempt with its pauses.
void TDiskChannel::stopWorker()
{
    const bool opening = m_worker.joinable();
    if (opening)
        m_cancel->store(true);
    if (m_writer)
        m_writer->cancel();
    if (onStopAsked)
        onStopAsked();
    if (opening) {
        m_worker.join();
        // The old flag stays true for the worker that held it; the next open needs a fresh one or
        // it would be cancelled before its first attempt.
        m_cancel = std::make_shared<std::atomic<bool>>(false);
    }
    if (m_writer)
        m_writer->waitIdle();
}

void TDiskChannel::pauseUntilStatus(int ms, const std::atomic<std::uint8_t> &status)
{
    auto ended = [&status] { return status.load() != kStatusPending; };
    platform::Waiter &w = platform::waiter();
    // On real time the worker's signal ends the pause; other time services (fake time in the
    // tests) keep their own idea of a pause.
    if (dynamic_cast<platform::RealWaiter *>(&w))
        m_signal->waitFor(ms, ended);
    else
        w.sleepUntil(ms, ended);
}

// Returns false both for a failed request and when the rounds run out. After a timeout the worker
// goes on by itself, still holding its buffer and the drive, until the next stopWorker. Only a
// reported failure sets the gauge back to 0.
bool TDiskChannel::waitStatus(const std::atomic<std::uint8_t> &status, int rounds, int sleepMs)
{
    platform::Waiter &w = platform::waiter();
    m_lastPolls = 0;
    while (rounds > 0) {
        w.processEvents();
        pauseUntilStatus(sleepMs, status);
        stepGauge();
        ++m_lastPolls;
        const std::uint8_t s = status.load();
        if (s == kStatusDone)
            return true;
        if (s == kStatusFailed) {
            if (m_state.ui)
                m_state.ui->setProgressPosition(0);
            return false;
        }
        --rounds;
    }
    return false;
}

// ------------------------------------------------------------------ open and close

bool TDiskChannel::OpenLockDrive()
{
    CloseDrive();
    // Forgets a refusal from an earlier job, so that FailJob does not explain a new failure with
    // it.
    m_commandWriteError = 0;
    m_olStatus->store(kStatusPending);
    auto result = std::make_shared<OpenResult>();
    auto status = m_olStatus;
    auto cancel = m_cancel;
    auto disk = m_bus->createDisk();
    // The worker gets copies of the state it needs and never reads m_state, which belongs to the
    // calling thread.
    const QString path = m_state.gDrivePath;
    const std::uint64_t device = m_state.gDriveDevice;
    const auto programmerId = m_state.gProgrammerId;
    auto sleeper = workerSleep;
    auto signal = m_signal;
    m_openResult = result;
    m_worker = std::thread([=] {
        // TOpenLockDriveThread: the exclusive open stands for the volume lock and is retried
        // the same way: up to 50 tries, 400 ms apart.
        int err = EBUSY;
        // Only a busy disk is tried again; any other result ends the loop at once. A cancelled
        // worker leaves with EBUSY and so reports a failure.
        for (int attempt = 0; attempt < 50 && !cancel->load(); ++attempt) {
            err = disk->openExclusive(path);
            if (err != EBUSY)
                break;
            sleeper(200);
            sleeper(200);
        }
        result->error = err;
        // The numbers are compared only when both are known; 0 on either side skips this test and
        // leaves the decision to the information sector.
        if (err == 0 && device != 0 && disk->deviceNumber() != 0 && disk->deviceNumber() != device) {
            result->problem = QStringLiteral("编程器磁盘 %1 已被其他设备取代, 请重新插入编程器.").arg(path);
            disk->close();
            err = ENODEV;
        }
        if (err == 0) {
            // Another disk may have taken the node since detection: check the information
            // sector again before anything is written.
            platform::AlignedBuffer sector(512);
            DeviceInfoRecord info;
            // A short read, a sector that does not parse and another programmer's id all count as
            // a different disk.
            const bool same = disk->pread(sector.data(), 512, kInfoSector) == 512
                              && ParseDeviceInfo(sector.data(), 512, &info)
                              && info.ProgrammerId == programmerId;
            if (!same) {
                result->problem = QStringLiteral("编程器磁盘 %1 上没有找到原来的编程器, 请重新插入编程器.").arg(path);
                disk->close();
                err = ENODEV;
            }
        } else if (result->problem.isEmpty()) {
            // Reached for an open that failed by itself; a replaced device keeps the more exact
            // text set above.
            result->problem = platform::rawDiskOpenErrorText(err, path);
        }
        if (err == 0)
            result->disk = disk;
        // Stored after the result is complete: a requester that sees this status may read the
        // result without a lock.
        status->store(err == 0 ? kStatusDone : kStatusFailed);
        signal->ring();
    });

    platform::Waiter &w = platform::waiter();
    bool done = false;
    for (int poll = 0; poll < 3000; ++poll) {
        w.processEvents();
        pauseUntilStatus(200, *m_olStatus);
        if (m_state.ui) {
            const int p = m_state.ui->progressPosition() + 1;
            m_state.ui->setProgressPosition(p > 100 ? 0 : p);
        }
        const std::uint8_t s = m_olStatus->load();
        if (s == kStatusDone) {
            done = true;
            break;
        }
        if (s == kStatusFailed) {
            if (m_state.ui)
                m_state.ui->setProgressPosition(0);
            break;
        }
    }
    if (!done) {
        // Failed or given up after 10 minutes: a worker that still runs is cancelled and
        // joined; a drive it opened meanwhile is closed.
        stopWorker();
        // The open may have succeeded between the last poll and the join, and nobody else would
        // close that drive.
        if (result->disk)
            result->disk->close();
        if (!result->problem.isEmpty())
            logLine(result->problem);
        m_openResult.reset();
        return false;
    }
    // The status is set shortly before the thread ends, so it still has to be joined; assigning a
    // new thread to a joinable m_worker would end the program.
    waitForWorker();
    m_drive = result->disk;
    m_openResult.reset();
    return true;
}

// Stops the workers before closing the drive they use, and drops the kept buffers. The result
// tells whether a drive was open, so calling it again does no harm and gives false.
bool TDiskChannel::CloseDrive()
{
    stopWorker();
    m_writer.reset();  // no worker outlives the open drive
    m_scratch.reset();
    m_zeros.reset();
    if (m_openResult && m_openResult->disk) {
        m_openResult->disk->close();
        m_openResult.reset();
    }
    if (!m_drive)
        return false;
    m_drive->close();
    m_drive.reset();
    return true;
}

bool TDiskChannel::ReadDiskData(std::uint8_t *buffer, std::uint32_t count, std::uint64_t offset)
{
    if (!m_drive || buffer == nullptr || count == 0)
        return false;
    stopWorker();  // one transfer at a time, also after a timed-out request
    return m_drive->pread(buffer, count, offset) == std::int64_t(count);
}

// ------------------------------------------------------------------ verified writes

bool TDiskChannel::runVerifiedWrite(DiskRequest request, int ticks)
{
    if (!m_drive || !request.gDiskBuffer || request.gDiskCount == 0
        || request.gDiskBuffer->size() < request.gDiskCount || request.gDiskCount % 512 != 0)
        return false;
    stopWorker();
    // Must follow stopWorker: before that, the previous request could still store its own result
    // here.
    m_rwStatus->store(kStatusPending);
    // The writer thread starts with the first write after an open and lives until CloseDrive.
    if (!m_writer)
        m_writer = std::make_unique<Writer>(m_rwStatus, m_signal);
    m_writer->start(m_drive, std::move(request));
    return waitStatus(*m_rwStatus, ticks, 100);
}

// Returns a buffer with undefined contents, which the caller has to fill completely. Up to 1 MiB
// the kept one is reused if it is large enough and nobody else holds it.
std::shared_ptr<platform::AlignedBuffer> TDiskChannel::requestBuffer(std::uint32_t bytes)
{
    stopWorker();  // a timed-out request may still be writing from the kept buffer
    if (bytes > kKeptBuffer) {
        auto large = std::make_shared<platform::AlignedBuffer>();
        large->resizeForOverwrite(bytes);
        return large;
    }
    if (!m_scratch || m_scratch.use_count() > 1 || m_scratch->size() < bytes) {
        m_scratch = std::make_shared<platform::AlignedBuffer>();
        m_scratch->resizeForOverwrite(bytes);
    }
    return m_scratch;
}

// Needs no stopWorker, unlike requestBuffer: the kept zeros are only read, so sharing them with a
// running request changes nothing.
std::shared_ptr<const platform::AlignedBuffer> TDiskChannel::zeroBuffer(std::uint32_t bytes)
{
    if (bytes > kKeptBuffer)
        return std::make_shared<platform::AlignedBuffer>(bytes);
    if (!m_zeros || m_zeros->size() < bytes)
        m_zeros = std::make_shared<platform::AlignedBuffer>(bytes);  // never written to
    return m_zeros;
}

bool TDiskChannel::ZeroImageSlot(int image, std::uint32_t length)
{
    if (image < 0 || image >= kSlotCount || length == 0 || length > imagelayout::kSlotSize)
        return false;
    // The length is checked against the slot first, then rounded up: 20480 is already 40 sectors,
    // while 20481 would become 20992 bytes.
    const std::uint32_t padded = roundUp512(length);
    return runVerifiedWrite({slotOffset(image), zeroBuffer(padded), padded}, DiskTicks(length, 20));
}

bool TDiskChannel::WriteImageData(std::uint32_t offset, std::uint32_t length)
{
    // The subtraction comes after the test of offset, so it cannot wrap; adding offset and length
    // instead could overflow 32 bits and pass.
    if (!targetImageValid() || length == 0 || offset >= imagelayout::kSlotSize
        || length > imagelayout::kSlotSize - offset)
        return false;
    // The bytes that fill up the last sector come from the image buffer itself, not zeros, and the
    // cap keeps them inside the slot.
    const std::uint32_t padded = std::min(roundUp512(length), imagelayout::kSlotSize - offset);
    auto scratch = requestBuffer(padded);  // gDiskScratch; every byte is written below
    const std::uint8_t *src = m_state.gImageBuffer.data() + offset;
    // Data at offset 0 goes out unchanged; everything at a later offset passes through
    // SwapBitPairs with the current check positions.
    if (offset != 0) {
        const TCheckPositions p{m_state.gCheckPositions[0], m_state.gCheckPositions[1],
                                m_state.gCheckPositions[2]};
        SwapBitPairs(src, scratch->data(), padded, p);
    } else {
        std::memcpy(scratch->data(), src, padded);
    }
    return runVerifiedWrite({slotOffset(m_targetImage) + offset, scratch, padded},
                            DiskTicks(length, 20));
}

// Like WriteImageData, but copies the bytes unchanged at any offset and allows half the time: 100
// rounds for 1 MiB instead of 200.
bool TDiskChannel::WriteImageDataPlain(std::uint32_t offset, std::uint32_t length)
{
    if (!targetImageValid() || length == 0 || offset >= imagelayout::kSlotSize
        || length > imagelayout::kSlotSize - offset)
        return false;
    const std::uint32_t padded = std::min(roundUp512(length), imagelayout::kSlotSize - offset);
    auto copy = requestBuffer(padded);
    std::memcpy(copy->data(), m_state.gImageBuffer.data() + offset, padded);
    return runVerifiedWrite({slotOffset(m_targetImage) + offset, copy, padded},
                            DiskTicks(length, 10));
}

bool TDiskChannel::WriteDiskBuffer(const std::uint8_t *buffer, std::uint32_t length,
                                   std::uint64_t offset)
{
    if (buffer == nullptr || length == 0 || offset % 512 != 0)
        return false;
    // An aligned copy, padded with zeros to whole sectors; the caller's buffer is never read
    // past its length.
    const std::uint32_t padded = roundUp512(length);
    auto copy = requestBuffer(padded);
    std::memcpy(copy->data(), buffer, length);
    std::memset(copy->data() + length, 0, padded - length);
    return runVerifiedWrite({offset, copy, padded}, DiskTicks(length, 20));
}

// ------------------------------------------------------------------ commands

bool TDiskChannel::writeCommandBlock()
{
    if (!m_drive)
        return false;
    // A worker still busy with a timed-out request is cancelled and joined first: the command
    // (the Exit attempt of a failed job, say) never overtakes image data still being written.
    stopWorker();
    const std::int64_t written = m_drive->pwrite(m_command.data(), 512, kCommandSector);
    // A negative result carries the error number. It is kept until FailJob turns it into an
    // explanation or the next open clears it.
    if (written < 0)
        m_commandWriteError = int(-written);
    return written == 512;
}

// Gives 1 for an accepted command (55 AA), -1 for a refused one (33 CC) and 0 while neither is
// there yet; ok is false when the sector could not be read. The reply lands in m_command, so the
// command sent is gone afterwards.
int TDiskChannel::readReply(bool *ok)
{
    *ok = m_drive && m_drive->pread(m_command.data(), 512, kCommandSector) == 512;
    if (!*ok)
        return 0;
    if (m_command[0] == 0x55 && m_command[1] == 0xAA)
        return 1;
    if (m_command[0] == 0x33 && m_command[1] == 0xCC)
        return -1;
    return 0;
}

// Writes the prepared command and polls for its reply. Without a limit it reads every 100 ms, 31
// times, and does not run the event loop. With one it keeps the window and the gauge alive and
// reads on every tenth tick only, so a limit of 50 means 5 reads in about 5 seconds. A refusal, a
// read error and silence all give false.
bool TDiskChannel::exchange(int longLimit)
{
    m_lastPolls = 0;
    if (!writeCommandBlock())
        return false;
    platform::Waiter &w = platform::waiter();
    if (longLimit <= 0) {
        for (int poll = 1; poll <= 31; ++poll) {
            w.sleep(100);
            ++m_lastPolls;
            bool ok = false;
            const int r = readReply(&ok);
            if (!ok)
                return false;
            if (r != 0)
                return r > 0;
        }
        return false;
    }
    for (int tick = 1; tick <= longLimit; ++tick) {
        w.processEvents();
        stepGauge();
        w.sleep(100);
        if (tick % 10 == 0) {
            ++m_lastPolls;
            bool ok = false;
            const int r = readReply(&ok);
            if (!ok)
                return false;
            if (r != 0)
                return r > 0;
        }
    }
    return false;
}

bool TDiskChannel::sendCommand(TDiskCommand code, std::initializer_list<std::uint8_t> args)
{
    const std::vector<std::uint8_t> bytes = CommandBytes(code, args);
    // Replaces only the leading bytes; the rest of the block keeps what the last reply left there.
    std::memcpy(m_command.data(), bytes.data(), bytes.size());
    int limit = 0;
    if (code == TDiskCommand::dcImageUpdata)
        limit = ImageUpdataTickLimit();
    else if (code == TDiskCommand::dcImageDelete)
        limit = 50;
    return limit == 0 ? SendDiskCommand() : exchange(limit);
}

bool TDiskChannel::SendDiskCommand()
{
    return exchange(0);
}

// The argument is the sum of the id's three little-endian words modulo 2^32, sent lowest byte
// first. Words 1, 2 and 3 give 06 00 00 00 and the closing byte FA.
bool TDiskChannel::SendUnlockCommand()
{
    std::uint32_t sum = 0;
    for (int w = 0; w < 3; ++w) {
        const auto &id = m_state.gProgrammerId;
        sum += std::uint32_t(id[4 * w]) | std::uint32_t(id[4 * w + 1]) << 8
               | std::uint32_t(id[4 * w + 2]) << 16 | std::uint32_t(id[4 * w + 3]) << 24;
    }
    return sendCommand(TDiskCommand::dcUnlock, {std::uint8_t(sum), std::uint8_t(sum >> 8),
                                                std::uint8_t(sum >> 16), std::uint8_t(sum >> 24)});
}

bool TDiskChannel::SendLockCommand()
{
    return sendCommand(TDiskCommand::dcLock, {0x33, 0xCC, 0x55, 0xAA});
}

bool TDiskChannel::SendResetCommand()
{
    // No reply comes; the result is the write's own.
    const std::vector<std::uint8_t> bytes = CommandBytes(TDiskCommand::dcReset, {0x03, 0x30, 0x03, 0x30});
    std::memcpy(m_command.data(), bytes.data(), bytes.size());
    return writeCommandBlock();
}

int TDiskChannel::ImageUpdataTickLimit() const
{
    // In ticks of 100 ms and at least 30, which is three looks at the reply. A gFlashSize of
    // 1048576 gives 512 ticks, so 51 looks.
    return std::max(int(m_state.gFlashSize / 2048), 30);
}

bool TDiskChannel::SendImageUpdataCommand()
{
    return sendCommand(TDiskCommand::dcImageUpdata, {0x44, 0xDD, 0x66, 0xBB});
}

bool TDiskChannel::SelectChannel(int channel)
{
    return sendCommand(TDiskCommand::dcSelectChannel,
                       {std::uint8_t(channel), 0x78, 0x56, 0x34, 0x12});
}

// Channel 0 stands for all channels, as the deletion job uses it; single channels count from 1.
bool TDiskChannel::SendImageDeleteCommand(int channel)
{
    return sendCommand(TDiskCommand::dcImageDelete,
                       {std::uint8_t(channel), 0xF0, 0xDE, 0xBC, 0x9A});
}

bool TDiskChannel::SendDownloadInCommand()
{
    return sendCommand(TDiskCommand::dcDownloadIn, {0x3C, 0x3C, 0x69, 0x69});
}

bool TDiskChannel::SendExitCommand()
{
    return sendCommand(TDiskCommand::dcExit, {0x69, 0x69, 0x3C, 0x3C});
}

bool TDiskChannel::SendVersionCommand(std::uint16_t release)
{
    // The release goes high byte first, unlike the sum in the unlock command: 28 is sent as 00 1C.
    return sendCommand(TDiskCommand::dcVersion, {0xA5, 0xA5, 0x99, 0x66, std::uint8_t(release >> 8),
                                                 std::uint8_t(release)});
}

// ------------------------------------------------------------------ job sequence

bool TDiskChannel::ExitAttemptAfter(const QString &step)
{
    return step != QLatin1String("CreateLock") && step != QLatin1String("Version")
           && step != QLatin1String("Download_In") && step != QLatin1String("Exit");
}

// Opens the drive, then sends Version, Download_In and Unlock, pausing 200 ms between commands. On
// a failure the drive is not closed here: the caller passes the step through ExitAttemptAfter to
// FailJob, which may still need it.
bool TDiskChannel::BeginJobSequence(QString *failedStep)
{
    platform::Waiter &w = platform::waiter();
    auto fail = [&](const char *step) {
        if (failedStep)
            *failedStep = QLatin1String(step);
        return false;
    };
    auto done = [&](const char *step) {
        if (stepDone)
            stepDone(QLatin1String(step));
    };
    if (!OpenLockDrive())
        return fail("CreateLock");
    done("CreateLock");
    if (!SendVersionCommand(28))
        return fail("Version");
    done("Version");
    w.sleep(200);
    w.processEvents();
    if (!SendDownloadInCommand())
        return fail("Download_In");
    done("Download_In");
    w.sleep(200);
    w.processEvents();
    if (!SendUnlockCommand())
        return fail("Unlock");
    done("Unlock");
    if (failedStep)
        failedStep->clear();
    return true;
}

// Locks, leaves the download mode and closes the drive. If either command fails the drive stays
// open, so that FailJob can still send Exit and then close it.
bool TDiskChannel::EndJobSequence(QString *failedStep)
{
    platform::Waiter &w = platform::waiter();
    w.sleep(200);
    w.processEvents();
    if (!SendLockCommand()) {
        if (failedStep)
            *failedStep = QStringLiteral("lock");
        return false;
    }
    if (stepDone)
        stepDone(QStringLiteral("lock"));
    w.sleep(200);
    w.processEvents();
    if (!SendExitCommand()) {
        if (failedStep)
            *failedStep = QStringLiteral("Exit");
        return false;
    }
    if (stepDone)
        stepDone(QStringLiteral("Exit"));
    CloseDrive();
    if (failedStep)
        failedStep->clear();
    return true;
}

// Ends a failed job: the Exit attempt while the drive is still open, then closing, log and message
// box. It also works on a channel that never had a drive, because the Exit attempt depends on
// m_drive.
void TDiskChannel::FailJob(const JobFailureText &text, bool exitAttempt, bool warning)
{
    if (m_state.ui)
        m_state.ui->setProgressPosition(0);
    if (exitAttempt && m_drive && !SendExitCommand()) {
        const JobFailureText exitText = ExitFailure();
        logLine(exitText.log + timeStamp() + QStringLiteral("******"));
        platform::messageBox(exitText.box, QStringLiteral("ERROR"), platform::MsgIcon::Error);
    }
    CloseDrive();
    logLine(text.log + timeStamp() + QStringLiteral("******"));
    QString box = text.box;
    // Read after the Exit attempt, which may record a refusal of its own, and cleared in the same
    // step so that the next job does not repeat it.
    if (const QString why = DiskWriteRefusal(std::exchange(m_commandWriteError, 0)); !why.isEmpty()) {
        logLine(why);
        box += QLatin1Char('\n') + why;
    }
    if (warning)
        platform::messageBox(box, QStringLiteral("WARNING"), platform::MsgIcon::Warning);
    else
        platform::messageBox(box, QStringLiteral("ERROR"), platform::MsgIcon::Error);
    // Cleared last, so the job counts as busy while the message boxes are open.
    m_state.gBusy = false;
}
