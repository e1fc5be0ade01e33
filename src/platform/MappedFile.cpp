#include "MappedFile.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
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

std::shared_ptr<const MappedFile>
MappedFile::mapPieces(int fd, const std::vector<std::pair<std::uint64_t, std::uint64_t>> &pieces)
{
    if (fd < 0 || pieces.empty())
        return {};
    if (pieces.size() == 1)
        return map(fd, pieces[0].first, pieces[0].second);
    std::call_once(gInstalled, installGuard);
    if (!gHandlerOk)
        return {};
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pageSize <= 0)
        return {};
    const auto page = std::uint64_t(pageSize);
    // Where each piece starts in the span, and the pieces' shift against the file by whole
    // pages: pieces of one shift can all be mapped; the shift of the most bytes is taken.
    std::vector<std::uint64_t> at(pieces.size());
    std::uint64_t total = 0;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        const auto [offset, length] = pieces[k];
        if (length == 0 || offset > std::uint64_t(INT64_MAX) - length || total > std::uint64_t(SIZE_MAX) / 2 - length)
            return {};
        at[k] = total;
        total += length;
    }
    const auto shiftOf = [&](std::size_t k) { return (pieces[k].first % page + page - at[k] % page) % page; };
    std::uint64_t shift = 0, best = 0;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        std::uint64_t bytes = 0;
        for (std::size_t j = 0; j < pieces.size(); ++j)
            if (shiftOf(j) == shiftOf(k))
                bytes += pieces[j].second;
        if (bytes > best) {
            best = bytes;
            shift = shiftOf(k);
        }
    }
    // Reading most of it into private memory is done faster by the caller's own reading.
    if (best < total / 4 * 3)
        return {};
    const int slot = claimSlot();
    if (slot < 0)
        return {};
    // Room for the span, placed so that data + at[k] lies at the piece's offset within a page.
    const std::size_t length = std::size_t(total + 2 * page);
    void *base = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) {
        gSlots[std::size_t(slot)].used.store(false);
        return {};
    }
    const auto b = reinterpret_cast<std::uintptr_t>(base);
    char *const data = reinterpret_cast<char *>(b + (shift + page - b % page) % page);
    // Page bounds as offsets from data (the first may lie a little before it, inside the room).
    const auto pageDown = [&](std::uint64_t x) {
        return std::int64_t(x) - std::int64_t((reinterpret_cast<std::uintptr_t>(data) + x) % page);
    };
    const auto pageUp = [&](std::uint64_t x) { return pageDown(x + page - 1); };
    const auto fail = [&] {
        ::munmap(base, length);
        gSlots[std::size_t(slot)].used.store(false);
        return std::shared_ptr<const MappedFile>();
    };
    const auto readInto = [&](std::uint64_t to, std::uint64_t from, std::uint64_t n) {
        for (std::uint64_t done = 0; done < n;) {
            const ssize_t got = ::pread(fd, data + to + done, std::size_t(n - done), off_t(from + done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            done += std::uint64_t(got);
        }
        return true;
    };
    // The pieces of that shift are mapped in place, whole pages; the pages at their ends are
    // shared with the pieces around them, so their bytes are read in afterwards, with the
    // other pieces.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> filePages;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        if (shiftOf(k) != shift)
            continue;
        const std::int64_t first = pageDown(at[k]), end = pageUp(at[k] + pieces[k].second);
        if (::mmap(data + first, std::size_t(end - first), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, fd,
                   off_t(pieces[k].first - std::uint64_t(std::int64_t(at[k]) - first))) == MAP_FAILED)
            return fail();
        const std::int64_t whole = pageUp(at[k]), wholeEnd = pageDown(at[k] + pieces[k].second);
        if (wholeEnd > whole)
            filePages.emplace_back(std::uint64_t(whole), std::uint64_t(wholeEnd));
    }
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        const auto [offset, n] = pieces[k];
        if (shiftOf(k) != shift) {
            if (!readInto(at[k], offset, n))
                return fail();
            continue;
        }
        const std::uint64_t head = std::min(std::uint64_t(pageUp(at[k]) - std::int64_t(at[k])), n);
        const std::uint64_t tail = std::min(std::uint64_t(std::int64_t(at[k] + n) - pageDown(at[k] + n)), n - head);
        if (!readInto(at[k], offset, head) || !readInto(at[k] + n - tail, offset + n - tail, tail))
            return fail();
    }
    ::mprotect(base, length, PROT_READ);
    GuardSlot &s = gSlots[std::size_t(slot)];
    s.faulted.store(false, std::memory_order_relaxed);
    s.end.store(b + length, std::memory_order_relaxed);
    s.begin.store(b, std::memory_order_release);
    std::shared_ptr<MappedFile> m(new MappedFile(base, length, std::uint64_t(data - static_cast<char *>(base)), total, slot));
    m->m_filePages = std::move(filePages);
    if (m->m_filePages.empty())
        m->m_filePages.emplace_back(0, 0);  // nothing may be released
    return m;
}

void MappedFile::release(std::uint64_t begin, std::uint64_t end) const
{
    const long page = ::sysconf(_SC_PAGESIZE);
    end = std::min(end, m_size);
    if (page <= 0 || begin >= end)
        return;
    const auto drop = [&](std::uint64_t from, std::uint64_t to) {
        // Only pages wholly inside the span.
        const auto first = (reinterpret_cast<std::uintptr_t>(m_data) + from + std::uintptr_t(page) - 1) &
                           ~std::uintptr_t(page - 1);
        const auto last = (reinterpret_cast<std::uintptr_t>(m_data) + to) & ~std::uintptr_t(page - 1);
        // A private mapping never written to: its pages are the file's, so dropping them loses
        // nothing (pages of zeros the guard put in place come back as zeros).
        if (last > first)
            ::madvise(reinterpret_cast<void *>(first), last - first, MADV_DONTNEED);
    };
    if (m_filePages.empty()) {
        drop(begin, end);
        return;
    }
    for (const auto &[from, to] : m_filePages)
        if (std::max(from, begin) < std::min(to, end))
            drop(std::max(from, begin), std::min(to, end));
}

void MappedFile::populate(std::uint64_t begin, std::uint64_t end) const
{
#ifdef MADV_POPULATE_READ
    const long page = ::sysconf(_SC_PAGESIZE);
    end = std::min(end, m_size);
    if (page <= 0 || begin >= end)
        return;
    // The pages that hold any of the span, all of them within the mapping.
    const auto first = (reinterpret_cast<std::uintptr_t>(m_data) + begin) & ~std::uintptr_t(page - 1);
    const auto last = std::min((reinterpret_cast<std::uintptr_t>(m_data) + end + std::uintptr_t(page) - 1) &
                                   ~std::uintptr_t(page - 1),
                               reinterpret_cast<std::uintptr_t>(m_base) + m_length);
    if (last > first)
        ::madvise(reinterpret_cast<void *>(first), last - first, MADV_POPULATE_READ);
#else
    (void)begin;
    (void)end;
#endif
}

bool MappedFile::faulted() const
{
    return gSlots[std::size_t(m_slot)].faulted.load(std::memory_order_acquire);
}

} // namespace platform
