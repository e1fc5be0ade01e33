#pragma once
// Time as the program sees it: sleeping, pumping window messages, tick counts and the clock.
// Everything that waits goes through the current Waiter, so tests can install FakeWaiter and
// let a 31-poll or 10-minute wait run in milliseconds.
#include <QDateTime>
#include <atomic>
#include <cstdint>
#include <functional>

namespace platform {

class Waiter {
public:
    virtual ~Waiter() = default;
    // Blocks the calling thread for ms milliseconds (fake time: advances the clock).
    virtual void sleep(int ms) = 0;
    // Like sleep, but returns as soon as done() holds (a worker thread finished): waits for a
    // worker end with the worker instead of at the next 100-ms boundary. Fake time: the same
    // as sleep(ms).
    virtual void sleepUntil(int ms, const std::function<bool()> &done) { sleep(ms); }
    // Runs pending window events of the user-interface thread once.
    virtual void processEvents() = 0;
    // Milliseconds since an arbitrary start, monotonic.
    virtual std::uint64_t tickCount() = 0;
    // The local date and time (log time stamps, image time stamps).
    virtual QDateTime now() = 0;
};

// The process's current waiter: the real one unless a test installed another.
Waiter &waiter();
// Installs w (not owned) as the current waiter; nullptr restores the real one.
void setWaiter(Waiter *w);

class RealWaiter : public Waiter {
public:
    void sleep(int ms) override;
    void sleepUntil(int ms, const std::function<bool()> &done) override;
    void processEvents() override;
    std::uint64_t tickCount() override;
    QDateTime now() override;
};

// Fake time for tests: sleep advances the clock at once; processEvents and sleep call the hooks
// so a test can play a device's part (answer a command after the third poll, unplug a disk...).
// The clock and the counters may be used from several threads; the hooks run on the thread
// that slept or pumped.
class FakeWaiter : public Waiter {
public:
    explicit FakeWaiter(QDateTime start = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)));
    void sleep(int ms) override;
    void processEvents() override;
    std::uint64_t tickCount() override;
    QDateTime now() override;

    void advance(std::uint64_t ms);
    std::uint64_t sleptMs() const { return m_slept.load(); }
    int sleepCalls() const { return m_sleepCalls.load(); }
    int pumpCalls() const { return m_pumpCalls.load(); }

    std::function<void(int ms)> onSleep;  // called after the clock moved
    std::function<void()> onProcessEvents;

private:
    QDateTime m_start;
    std::atomic<std::uint64_t> m_ticks{0};
    std::atomic<std::uint64_t> m_slept{0};
    std::atomic<int> m_sleepCalls{0};
    std::atomic<int> m_pumpCalls{0};
};

// RAII installation of a waiter for the length of a scope.
class ScopedWaiter {
public:
    explicit ScopedWaiter(Waiter &w) { setWaiter(&w); }
    ~ScopedWaiter() { setWaiter(nullptr); }
    ScopedWaiter(const ScopedWaiter &) = delete;
    ScopedWaiter &operator=(const ScopedWaiter &) = delete;
};

} // namespace platform
