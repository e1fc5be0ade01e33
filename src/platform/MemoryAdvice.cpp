#include "MemoryAdvice.h"

#include <cstdint>

#include <sys/mman.h>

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

} // namespace platform
