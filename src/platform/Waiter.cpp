/*
 * Routes waiting and time queries through one replaceable pointer, with a static RealWaiter
 * standing in while it is null. In FakeWaiter a single millisecond counter feeds both tickCount
 * and now, so sleep and advance move the two together.
 */
#include "Waiter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>

namespace platform {

namespace {

std::atomic<Waiter *> g_current{nullptr};

RealWaiter &realWaiter()
{
    static RealWaiter real;
    return real;
}

} // namespace

Waiter &waiter()
{
    Waiter *w = g_current.load(std::memory_order_acquire);
    return w ? *w : realWaiter();
}

void setWaiter(Waiter *w)
{
    // The release pairs with the acquire in waiter(), so a thread that sees the pointer also sees
    // the finished object behind it.
    g_current.store(w, std::memory_order_release);
}

// ---- RealWaiter ----

void RealWaiter::sleep(int ms)
{
    if (ms > 0)
        QThread::msleep(static_cast<unsigned long>(ms));
    else
        QThread::yieldCurrentThread();
}

void RealWaiter::sleepUntil(int ms, const std::function<bool()> &done)
{
    QElapsedTimer t;
    t.start();
    // The test comes before any sleep, so finished work returns at once even when ms is 0; an
    // empty done waits the full time.
    while (!(done && done())) {
        const qint64 left = ms - t.elapsed();
        if (left <= 0)
            return;
        // Naps last at most 250 microseconds, so with 1 ms left done is asked again after about a
        // quarter of it.
        QThread::usleep(static_cast<unsigned long>(std::min<qint64>(left * 1000, 250)));
    }
}

void RealWaiter::processEvents()
{
    // Without an application object there is no event loop to run (command-line tools).
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
}

std::uint64_t RealWaiter::tickCount()
{
    static const QElapsedTimer start = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    const qint64 elapsed = start.elapsed();
    return elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 0;
}

QDateTime RealWaiter::now()
{
    return QDateTime::currentDateTime();
}

// ---- FakeWaiter ----

FakeWaiter::FakeWaiter(QDateTime start) : m_start(std::move(start)) {}

void FakeWaiter::sleep(int ms)
{
    // A negative ms moves no time, yet the call is counted and the hook gets the value unchanged.
    const std::uint64_t step = ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
    m_ticks += step;
    m_slept += step;
    ++m_sleepCalls;
    if (onSleep)
        onSleep(ms);
}

void FakeWaiter::processEvents()
{
    ++m_pumpCalls;
    if (onProcessEvents)
        onProcessEvents();
}

std::uint64_t FakeWaiter::tickCount()
{
    return m_ticks.load();
}

QDateTime FakeWaiter::now()
{
    return m_start.addMSecs(static_cast<qint64>(m_ticks.load()));
}

void FakeWaiter::advance(std::uint64_t ms)
{
    m_ticks += ms;
}

} // namespace platform
