/*
 * Narrows a span of memory to its whole 2 MiB pages and asks the kernel to back them with huge
 * pages; a refusal is ignored, so only speed depends on it.
 */
#include "MemoryAdvice.h"

#include <QByteArray>

#include <cstdint>
#include <limits>

#include <sys/mman.h>

namespace platform {

void adviseLargeFill(void *start, std::size_t length)
{
    constexpr std::size_t kHuge = std::size_t(2) << 20;
    if (length >= 4 * kHuge)
        adviseHugePages(start, length);
}

void adviseHugePages(void *start, std::size_t length)
{
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t kHuge = std::uintptr_t(2) << 20;
    if (!start)
        return;
    // Only whole huge pages inside the span: the advice never reaches memory outside it.
    const auto begin = (reinterpret_cast<std::uintptr_t>(start) + kHuge - 1) & ~(kHuge - 1);
    // Rounding the end down can leave nothing: 1 MiB to 7 MiB gives 2 to 6 MiB, but 1 to 3 MiB
    // gives 2 to 2 and no call.
    const auto end = (reinterpret_cast<std::uintptr_t>(start) + length) & ~(kHuge - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)start;
    (void)length;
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
