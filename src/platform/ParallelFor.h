#pragma once
// Long work made of independent pieces (megabytes to decode or hash) split over a few threads on
// machines with more than one core; small work stays on the calling thread.
#include <algorithm>
#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

namespace platform {

// The cores of the machine, asked of the system once: the standard library reads a file of
// /sys for every question, which small pieces of work asked for often would pay each time.
inline unsigned machineCores()
{
    static const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return cores;
}

// Calls part(begin, end) for consecutive ranges that cover [0, count), each on a thread of its
// own (the calling thread takes the first) and returns when every call has. The ranges are at
// most maxThreads and the cores of the machine, and one when the count is below minCount. part
// must not throw; it writes only what belongs to its own range.
template <class Part>
void parallelFor(std::size_t count, std::size_t minCount, unsigned maxThreads, const Part &part)
{
    const std::size_t threads =
        count < minCount ? 1 : std::min<std::size_t>({maxThreads, machineCores(), count});
    if (threads <= 1) {
        if (count > 0)
            part(std::size_t(0), count);
        return;
    }
    std::vector<std::thread> workers;
    workers.reserve(threads - 1);
    const std::size_t step = (count + threads - 1) / threads;
    std::size_t next = step;  // the first range not handed to a thread
    try {
        for (; next < count; next += step)
            workers.emplace_back([&part, begin = next, end = std::min(count, next + step)] { part(begin, end); });
    } catch (const std::exception &) {
        // No thread to be had: the ranges left are done here.
    }
    part(std::size_t(0), std::min(count, step));
    for (std::size_t begin = next; begin < count; begin += step)
        part(begin, std::min(count, begin + step));
    for (std::thread &w : workers)
        w.join();
}

} // namespace platform
