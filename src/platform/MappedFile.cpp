#include "MappedFile.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <mutex>

#include <sys/mman.h>
#include <unistd.h>

namespace platform {

namespace {

// The live mappings, where the fault handler finds them: fixed storage, lock-free access.
struct GuardSlot {
    std::atomic<bool> used{false};
    std::atomic<std::uintptr_t> begin{0}, end{0};
    std::atomic<bool> faulted{false};
};
constexpr int kSlots = 64;
std::array<GuardSlot, kSlots> gSlots;
struct sigaction gPrevious {};
std::once_flag gInstalled;
bool gHandlerOk = false;

void onBusError(int sig, siginfo_t *info, void *context)
{
    const auto addr = reinterpret_cast<std::uintptr_t>(info ? info->si_addr : nullptr);
    for (GuardSlot &s : gSlots) {
        const std::uintptr_t b = s.begin.load(std::memory_order_acquire);
        const std::uintptr_t e = s.end.load(std::memory_order_acquire);
        if (b == 0 || addr < b || addr >= e)
            continue;
        // Zero pages in place of the whole mapping: the faulting read is repeated and sees 0.
        if (::mmap(reinterpret_cast<void *>(b), e - b, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
                   -1, 0) == MAP_FAILED)
            break;
        s.faulted.store(true, std::memory_order_release);
        return;
    }
    // Not a fault of ours: whatever was there before this guard.
    if (gPrevious.sa_flags & SA_SIGINFO) {
        if (gPrevious.sa_sigaction) {
            gPrevious.sa_sigaction(sig, info, context);
            return;
        }
    } else if (gPrevious.sa_handler == SIG_IGN) {
        return;
    } else if (gPrevious.sa_handler != SIG_DFL) {
        gPrevious.sa_handler(sig);
        return;
    }
    ::signal(SIGBUS, SIG_DFL);
    ::raise(SIGBUS);
}

void installGuard()
{
    struct sigaction sa {};
    sa.sa_sigaction = &onBusError;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    gHandlerOk = ::sigaction(SIGBUS, &sa, &gPrevious) == 0;
}

int claimSlot()
{
    for (int i = 0; i < kSlots; ++i) {
        bool expected = false;
        if (gSlots[std::size_t(i)].used.compare_exchange_strong(expected, true))
            return i;
    }
    return -1;
}

} // namespace

std::shared_ptr<const MappedFile> MappedFile::map(int fd, std::uint64_t offset, std::uint64_t length)
{
    if (fd < 0 || length == 0)
        return {};
    std::call_once(gInstalled, installGuard);
    if (!gHandlerOk)
        return {};
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page <= 0)
        return {};
    const std::uint64_t skip = offset % std::uint64_t(page);
    const std::uint64_t total = skip + length;
    if (total < length || total > std::uint64_t(SIZE_MAX) || offset - skip > std::uint64_t(INT64_MAX))
        return {};
    const int slot = claimSlot();
    if (slot < 0)
        return {};
    void *base = ::mmap(nullptr, std::size_t(total), PROT_READ, MAP_PRIVATE, fd, off_t(offset - skip));
    if (base == MAP_FAILED) {
        gSlots[std::size_t(slot)].used.store(false);
        return {};
    }
    GuardSlot &s = gSlots[std::size_t(slot)];
    s.faulted.store(false, std::memory_order_relaxed);
    s.end.store(reinterpret_cast<std::uintptr_t>(base) + std::size_t(total), std::memory_order_relaxed);
    s.begin.store(reinterpret_cast<std::uintptr_t>(base), std::memory_order_release);
    return std::shared_ptr<const MappedFile>(new MappedFile(base, std::size_t(total), skip, length, slot));
}

MappedFile::MappedFile(void *base, std::size_t length, std::uint64_t skip, std::uint64_t size, int slot)
    : m_base(base), m_length(length), m_data(static_cast<const char *>(base) + skip), m_size(size), m_slot(slot)
{
}

MappedFile::~MappedFile()
{
    GuardSlot &s = gSlots[std::size_t(m_slot)];
    s.begin.store(0, std::memory_order_release);
    s.end.store(0, std::memory_order_release);
    ::munmap(m_base, m_length);
    s.faulted.store(false, std::memory_order_relaxed);
    s.used.store(false, std::memory_order_release);
}

void MappedFile::release(std::uint64_t begin, std::uint64_t end) const
{
    const long page = ::sysconf(_SC_PAGESIZE);
    end = std::min(end, m_size);
    if (page <= 0 || begin >= end)
        return;
    // Only pages wholly inside the span.
    const auto first = (reinterpret_cast<std::uintptr_t>(m_data) + begin + std::uintptr_t(page) - 1) &
                       ~std::uintptr_t(page - 1);
    const auto last = (reinterpret_cast<std::uintptr_t>(m_data) + end) & ~std::uintptr_t(page - 1);
    // A private mapping never written to: its pages are the file's, so dropping them loses
    // nothing (pages of zeros the guard put in place come back as zeros).
    if (last > first)
        ::madvise(reinterpret_cast<void *>(first), last - first, MADV_DONTNEED);
}

bool MappedFile::faulted() const
{
    return gSlots[std::size_t(m_slot)].faulted.load(std::memory_order_acquire);
}

} // namespace platform
