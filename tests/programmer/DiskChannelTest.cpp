// The disk channel: the drive opened and locked on a worker, verified writes on a worker with
// their tick allowances, and what happens to a worker that outlives its request.
#include "ProgrammerRig.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

using namespace disklayout;

namespace {

// A device that stops answering writes until the test lets them through.
class WriteGate {
public:
    void close() { set(false); }
    void open() { set(true); }
    void pass()
    {
        std::unique_lock lock(m_mutex);
        ++m_arrived;
        m_cv.notify_all();
        m_cv.wait(lock, [this] { return m_open; });
    }
    // Waits until a write has come to the gate (held there while it is closed). The limit
    // only ends a test whose worker never comes.
    bool awaitWrite()
    {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::minutes(2), [this] { return m_arrived > 0; });
    }

private:
    void set(bool open)
    {
        {
            std::lock_guard lock(m_mutex);
            m_open = open;
            m_arrived = 0;
        }
        m_cv.notify_all();
    }
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = true;
    int m_arrived = 0;  // writes that came to the gate since it was last opened or closed
};

class GatedDisk : public platform::IRawDisk {
public:
    GatedDisk(std::shared_ptr<platform::IRawDisk> inner, std::shared_ptr<WriteGate> gate)
        : m_inner(std::move(inner)), m_gate(std::move(gate))
    {
    }
    int openReadOnly(const QString &path) override { return m_inner->openReadOnly(path); }
    int openExclusive(const QString &path) override { return m_inner->openExclusive(path); }
    bool isOpen() const override { return m_inner->isOpen(); }
    std::int64_t pread(void *buffer, std::size_t count, std::uint64_t offset) override
    {
        return m_inner->pread(buffer, count, offset);
    }
    std::int64_t pwrite(const void *buffer, std::size_t count, std::uint64_t offset) override
    {
        m_gate->pass();
        return m_inner->pwrite(buffer, count, offset);
    }
    void close() override { m_inner->close(); }
    std::uint64_t deviceNumber() const override { return m_inner->deviceNumber(); }

private:
    std::shared_ptr<platform::IRawDisk> m_inner;
    std::shared_ptr<WriteGate> m_gate;
};

class GatedBus : public platform::IDeviceEnumerator {
public:
    GatedBus(std::shared_ptr<EmulatedBus> inner, std::shared_ptr<WriteGate> gate)
        : m_inner(std::move(inner)), m_gate(std::move(gate))
    {
    }
    std::vector<platform::DiskCandidate> candidates() override { return m_inner->candidates(); }
    std::shared_ptr<platform::IRawDisk> createDisk() override
    {
        return std::make_shared<GatedDisk>(m_inner->createDisk(), m_gate);
    }

private:
    std::shared_ptr<EmulatedBus> m_inner;
    std::shared_ptr<WriteGate> m_gate;
};

// The shared rig, with the worker's sleeps counted. Each poll of the user-interface thread
// lets the worker finish first, so the waits are deterministic under fake time.
struct Rig : ProgrammerRig {
    int workerSleptMs = 0;

    Rig() { channel->workerSleep = [this](int ms) { workerSleptMs += ms; }; }
    // The channel again, on a device whose writes (commands too) pass the gate returned, open
    // until the test closes it.
    std::shared_ptr<WriteGate> gateWrites()
    {
        auto gate = std::make_shared<WriteGate>();
        channel = std::make_unique<TDiskChannel>(state, std::make_shared<GatedBus>(bus, gate));
        channel->workerSleep = [this](int ms) { workerSleptMs += ms; };
        return gate;
    }
    // Opens and unlocks the device for image access.
    void unlock()
    {
        QString step;
        ASSERT_TRUE(channel->BeginJobSequence(&step)) << step.toStdString();
    }
    bool lastEventIsClose() const
    {
        const auto t = dev->trace();
        return !t.empty() && t.back().kind == EmuEvent::Close;
    }
};

} // namespace

TEST(DiskChannel, TickAllowances)
{
    EXPECT_EQ(DiskTicks(1, 20), 20);
    EXPECT_EQ(DiskTicks(102399, 20), 20);
    EXPECT_EQ(DiskTicks(204800, 20), 40);
    EXPECT_EQ(DiskTicks(0x4000000, 20), 655 * 20);
    EXPECT_EQ(DiskTicks(50000, 10), 10);
    EXPECT_EQ(DiskTicks(307200, 10), 30);
}

TEST(DiskChannel, VerifiedWritesCodeRegionsAndPadToSectors)
{
    Rig r;
    r.unlock();
    r.channel->setTargetImage(7);
    r.state.gCheckPositions = {3, 10, 7};
    std::uint8_t *img = r.state.gImageBuffer.data();
    for (int i = 0; i < 4096; ++i)
        img[i] = std::uint8_t(i);
    for (int i = 0; i < 1000; ++i)
        img[imagelayout::kFlashOffset + i] = std::uint8_t(i * 13);
    EncodeCheckPositions({3, 10, 7}, img + 482);
    r.dev->clearTrace();
    ASSERT_TRUE(r.channel->WriteImageData(0, 4096));
    ASSERT_TRUE(r.channel->WriteImageData(imagelayout::kFlashOffset, 1000));
    const QStringList t = r.dev->traceText();
    EXPECT_TRUE(t.contains(QStringLiteral("write #-1 0x%1+4096 -> 4096").arg(slotOffset(7), 0, 16)));
    // 1000 bytes go out as 1024, through the codec.
    EXPECT_TRUE(t.contains(QStringLiteral("write #-1 0x%1+1024 -> 1024")
                               .arg(slotOffset(7) + imagelayout::kFlashOffset, 0, 16)));
    EXPECT_EQ(r.dev->slotRegion(7, 0, 4096),
              QByteArray(reinterpret_cast<const char *>(img), 4096));  // channel blocks plain
    EXPECT_EQ(r.dev->decodeSlotRegion(7, imagelayout::kFlashOffset, 1000),
              QByteArray(reinterpret_cast<const char *>(img + imagelayout::kFlashOffset), 1000));
    EXPECT_NE(r.dev->slotRegion(7, imagelayout::kFlashOffset, 1000),
              r.dev->decodeSlotRegion(7, imagelayout::kFlashOffset, 1000));
    // The plain write does not code.
    ASSERT_TRUE(r.channel->WriteImageDataPlain(imagelayout::kOtpromOffset, 512));
    EXPECT_EQ(r.dev->slotRegion(7, imagelayout::kOtpromOffset, 512),
              QByteArray(reinterpret_cast<const char *>(img + imagelayout::kOtpromOffset), 512));
    // An odd-length caller buffer is copied and padded, never read past its end.
    const std::uint8_t fw[5] = {1, 2, 3, 4, 5};
    ASSERT_TRUE(r.channel->WriteDiskBuffer(fw, 5, kUiFirmware));
    EXPECT_EQ(r.dev->peek(kUiFirmware, 512), QByteArray("\x01\x02\x03\x04\x05", 5) + QByteArray(507, '\0'));
    ASSERT_TRUE(r.channel->ZeroImageSlot(7, 20480));
    EXPECT_EQ(r.dev->slotRegion(7, 0, 20480), QByteArray(20480, '\0'));
    EXPECT_TRUE(r.dev->violations().isEmpty()) << r.dev->violations().join('\n').toStdString();
}

TEST(DiskChannel, ReadBackDifferingInTheLastByteFails)
{
    Rig r;
    r.unlock();
    r.channel->setTargetImage(0);
    r.dev->faults.corruptOffset = slotOffset(0) + 204799;
    r.dev->faults.corruptLength = 1;
    r.ui.gauge = 50;
    EXPECT_FALSE(r.channel->ZeroImageSlot(0, 204800));
    EXPECT_EQ(r.ui.gauge, 0);  // a failed request puts the gauge back
    r.dev->faults.corruptLength = 0;
    EXPECT_TRUE(r.channel->ZeroImageSlot(0, 204800));
    // I/O errors and short transfers fail the request too.
    r.dev->faults.shortAtOp = r.dev->transferCount() + 1;
    EXPECT_FALSE(r.channel->ZeroImageSlot(0, 4096));
    r.dev->faults.ioErrorAtOp = r.dev->transferCount() + 2;  // the read-back
    EXPECT_FALSE(r.channel->ZeroImageSlot(0, 4096));
}

TEST(DiskChannel, GaugeWrapsDuringALongWait)
{
    Rig r;
    auto gate = r.gateWrites();
    r.unlock();
    r.ui.gauge = 99;
    // A device that lets the write through at the third poll: the polls step the gauge past 100
    // back to 0.
    gate->close();
    int polls = 0;
    r.waiter.onSleep = [&](int) {
        if (++polls == 3) {
            gate->open();
            r.channel->waitForWorker();
        }
    };
    EXPECT_TRUE(r.channel->ZeroImageSlot(1, 4096));
    EXPECT_TRUE(r.ui.gaugeWrapped);
    EXPECT_EQ(r.ui.gauge, 1);
}

TEST(DiskChannel, TimedOutWorkerIsCancelledAndJoinedBeforeTheClose)
{
    Rig r;
    auto gate = r.gateWrites();
    r.unlock();
    const std::size_t before = r.dev->trace().size();
    // The device holds the worker inside its first write of eight pieces until it was told to
    // stop; the user-interface thread gives up after its fake polls meanwhile.
    gate->close();
    int polls = 0;
    r.waiter.onSleep = [&](int) {
        if (++polls == 1)
            ASSERT_TRUE(gate->awaitWrite());
    };
    EXPECT_FALSE(r.channel->ZeroImageSlot(2, 8 << 20));
    EXPECT_EQ(r.channel->lastPolls(), DiskTicks(8 << 20, 20));
    r.channel->onStopAsked = [gate] { gate->open(); };
    // The failed job's Exit attempt: the worker is stopped before the command goes out.
    EXPECT_TRUE(r.channel->SendExitCommand());
    EXPECT_TRUE(r.channel->CloseDrive());
    ASSERT_TRUE(r.lastEventIsClose());
    const auto t = r.dev->trace();
    // The worker wrote the piece it had begun and no more, read nothing back, and nothing of it
    // reached the device after the command or the close.
    int writes = 0, reads = 0;
    bool commandSent = false;
    for (std::size_t i = before; i < t.size(); ++i) {
        if (t[i].kind == EmuEvent::Command)
            commandSent = true;
        if ((t[i].kind == EmuEvent::Write || t[i].kind == EmuEvent::Read) && t[i].offset != kCommandSector) {
            EXPECT_FALSE(commandSent) << "slot transfer after the command at event " << i;
            writes += t[i].kind == EmuEvent::Write;
            reads += t[i].kind == EmuEvent::Read;
        }
    }
    EXPECT_TRUE(commandSent);
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(reads, 0);
    EXPECT_TRUE(r.dev->violations().isEmpty());
}

// On real time the wait for the worker ends with its signal; a device that stops answering
// still runs out of ticks, and the next request waits for the stuck one before its buffer is
// filled again, so the stuck write still carries its own bytes.
TEST(DiskChannel, RealTimeRequestsTimeOutAndWaitForAStuckWorker)
{
    Rig r;
    auto gate = r.gateWrites();
    r.unlock();  // on fake time
    platform::RealWaiter realTime;
    platform::ScopedWaiter scoped(realTime);
    r.channel->setTargetImage(5);
    std::uint8_t *img = r.state.gImageBuffer.data();
    for (int i = 0; i < 1024; ++i)
        img[imagelayout::kOtpromOffset + i] = std::uint8_t(i < 512 ? 0x11 : 0x22);
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(r.channel->ZeroImageSlot(i, 20480)) << i;
    ASSERT_TRUE(r.channel->WriteImageDataPlain(imagelayout::kOtpromOffset + 512, 512));

    gate->close();
    EXPECT_FALSE(r.channel->WriteImageDataPlain(imagelayout::kOtpromOffset, 512));
    EXPECT_EQ(r.channel->lastPolls(), 10);
    // The device comes back once the next request has told the stuck one to stop and waits
    // for it.
    r.channel->onStopAsked = [gate] { gate->open(); };
    for (int i = 0; i < 512; ++i)
        img[imagelayout::kOtpromOffset + 512 + i] = 0x33;
    EXPECT_TRUE(r.channel->WriteImageDataPlain(imagelayout::kOtpromOffset + 512, 512));
    EXPECT_EQ(r.dev->slotRegion(5, imagelayout::kOtpromOffset, 1024),
              QByteArray(512, '\x11') + QByteArray(512, '\x33'));
    EXPECT_TRUE(r.channel->SendExitCommand());
    EXPECT_TRUE(r.channel->CloseDrive());
    EXPECT_TRUE(r.lastEventIsClose());
    EXPECT_TRUE(r.dev->violations().isEmpty()) << r.dev->violations().join('\n').toStdString();
}

TEST(DiskChannel, OpenLockRetriesBusyFiftyTimes)
{
    Rig r;
    r.dev->faults.busyExclusiveOpens = -1;
    EXPECT_FALSE(r.channel->OpenLockDrive());
    EXPECT_EQ(r.workerSleptMs, 50 * 400);  // about 20 s of retries
    int busy = 0;
    for (const auto &e : r.dev->trace())
        busy += e.kind == EmuEvent::OpenFailed && e.result == EBUSY;
    EXPECT_EQ(busy, 50);
    EXPECT_FALSE(r.channel->jobActive());
    EXPECT_TRUE(r.ui.log.last().contains(QStringLiteral("占用")));

    r.dev->faults.busyExclusiveOpens = 0;
    EXPECT_TRUE(r.channel->OpenLockDrive());
    EXPECT_TRUE(r.channel->jobActive());
}

TEST(DiskChannel, OpenLockChecksTheDeviceBeforeAnyWrite)
{
    {
        // Another disk took the node: nothing is written, the drive is not kept.
        Rig r;
        r.bus->plug(r.kPath, EmulatedProgrammer::plainDisk(0x400000000ull));
        r.channel = std::make_unique<TDiskChannel>(r.state, r.bus);
        r.channel->workerSleep = [](int) {};
        EXPECT_FALSE(r.channel->OpenLockDrive());
        EXPECT_FALSE(r.channel->jobActive());
    }
    {
        // A programmer with another ID.
        Rig r;
        r.state.gProgrammerId[0] ^= 1;
        EXPECT_FALSE(r.channel->OpenLockDrive());
        for (const auto &e : r.dev->trace())
            EXPECT_NE(e.kind, EmuEvent::Write);
        EXPECT_TRUE(r.lastEventIsClose());
    }
    {
        // No permission: the log explains how to get access.
        Rig r;
        r.dev->faults.openError = EACCES;
        EXPECT_FALSE(r.channel->OpenLockDrive());
        EXPECT_TRUE(r.ui.log.last().contains(QStringLiteral("\"disk\"")));
    }
}
