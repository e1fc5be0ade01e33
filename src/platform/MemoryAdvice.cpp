#include "MemoryAdvice.h"

#include <QByteArray>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include <sys/mman.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platform {

void adviseLargeFill(void *start, std::size_t length)
{
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t kHuge = std::uintptr_t(2) << 20;
    if (!start || length < 4 * kHuge)
        return;
    // Only whole huge pages inside the span: the advice never reaches memory outside it.
    const auto begin = (reinterpret_cast<std::uintptr_t>(start) + kHuge - 1) & ~(kHuge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(start) + length) & ~(kHuge - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)start;
    (void)length;
#endif
}

LargeHeapScope::LargeHeapScope(std::uint64_t bytes)
{
#if defined(__GLIBC__) && defined(M_TOP_PAD) && defined(M_TRIM_THRESHOLD)
    constexpr std::uint64_t kHuge = std::uint64_t(2) << 20, kMost = std::uint64_t(256) << 20;
    if (bytes < 4 * kHuge)
        return;
    const int pad = int(std::min(bytes, kMost));
    // mallopt gives 0 where the settings are not the C library's own (a sanitizer's heap).
    if (::mallopt(M_TOP_PAD, pad) != 1)
        return;
    m_active = true;
    if (::mallopt(M_TRIM_THRESHOLD, 2 * pad) != 1)
        return;
    // The heap grows now, by pad at least, when a few small blocks no longer fit what it has
    // (never past them: the heap of another thread than the first does not move the break).
    auto *const before = static_cast<char *>(::sbrk(0));
    std::array<void *, 32> blocks{};
    for (void *&b : blocks) {
        b = std::malloc(std::size_t(32) << 10);
        if (!b || static_cast<char *>(::sbrk(0)) != before)
            break;
    }
    for (void *b : blocks)
        std::free(b);
    auto *const after = static_cast<char *>(::sbrk(0));
    if (before == reinterpret_cast<char *>(-1) || after <= before)
        return;
    adviseLargeFill(before, std::size_t(after - before));
    // The heap's free room now starts below the first huge page advised, in one whose small
    // pages the program has begun to use: the next blocks would fill the rest of it a small
    // page (a fault) at a time. A block held over that rest while the scope lives sends them
    // into the advised room; only its first page is touched. (A block of the C library lies
    // behind a header of two words, and n bytes asked for end n + one word further: asking for
    // the distance to the huge page ends it there.)
    constexpr std::uintptr_t kHugePage = std::uintptr_t(2) << 20, kHeader = 2 * sizeof(std::size_t);
    constexpr std::size_t kProbe = std::size_t(64) << 10;
    const auto huge = (reinterpret_cast<std::uintptr_t>(before) + kHugePage - 1) & ~(kHugePage - 1);
    if (huge + 4 * kHugePage > reinterpret_cast<std::uintptr_t>(after))
        return;
    void *gap = std::malloc(kProbe);
    const auto at = reinterpret_cast<std::uintptr_t>(gap);
    if (!gap || at + kProbe + kHeader >= huge || huge - at >= kHugePage + kProbe) {
        std::free(gap);  // not in that room: the heap is not as expected
        return;
    }
    // Grown in place into the free room behind it, up to the huge page's start; should it move
    // instead, it is held all the same.
    if (void *grown = std::realloc(gap, std::size_t(huge - at)))
        gap = grown;
    m_gap = gap;
#else
    (void)bytes;
#endif
}

LargeHeapScope::~LargeHeapScope()
{
#if defined(__GLIBC__) && defined(M_TOP_PAD) && defined(M_TRIM_THRESHOLD)
    if (!m_active)
        return;
    std::free(m_gap);
    // The C library's defaults.
    ::mallopt(M_TOP_PAD, 128 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 128 * 1024);
#endif
}

void reserveLargeFill(QByteArray &bytes, std::int64_t need)
{
    if (need <= bytes.capacity() || need >= std::int64_t(std::numeric_limits<qsizetype>::max() / 2))
        return;
    bytes.reserve(qsizetype(need));
    adviseLargeFill(bytes.data() + bytes.size(), std::size_t(bytes.capacity() - bytes.size()));
}

} // namespace platform
