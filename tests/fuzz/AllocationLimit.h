#pragma once
// The size property of the fuzz targets: while a target reads its input, no single
// allocation may exceed a small multiple of the input's real size (plus a floor for the
// fixed-size tables of the readers). A size or count taken from the data and used before it
// was checked against the data shows up here as a huge allocation, long before it would
// exhaust the machine's memory.
#include <atomic>
#include <cstddef>
#include <cstdio>

// Provided by the sanitizer runtimes; absent (null) in a build without them.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *, std::size_t),
                                                         void (*free_hook)(const volatile void *))
    __attribute__((weak));

namespace fuzzlimit {

inline std::atomic<std::size_t> g_limit{0};

inline void onMalloc(const volatile void *, std::size_t size)
{
    const std::size_t limit = g_limit.load(std::memory_order_relaxed);
    if (limit != 0 && size > limit) {
        g_limit.store(0);
        std::fprintf(stderr, "allocation of %zu bytes above the limit of %zu for this input\n", size, limit);
        __builtin_trap();
    }
}

inline void onFree(const volatile void *) {}

// Active for the lifetime of the object.
class Scope {
public:
    explicit Scope(std::size_t inputSize, std::size_t factor = 16, std::size_t floor = std::size_t(4) << 20)
    {
        static const bool installed = [] {
            if (&__sanitizer_install_malloc_and_free_hooks != nullptr)
                __sanitizer_install_malloc_and_free_hooks(&onMalloc, &onFree);
            return true;
        }();
        (void)installed;
        g_limit.store(floor + inputSize * factor);
    }
    ~Scope() { g_limit.store(0); }
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;
};

} // namespace fuzzlimit
