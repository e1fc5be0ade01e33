#pragma once
// The library's arenas (the cell heap, the shared string pools) cut many small blocks from
// large chunks of their own, which AddressSanitizer sees as one block each. Under it, the room
// of a chunk that no live block holds is marked unreadable, so that a read or write past a block
// or into a freed one is reported as it is in blocks of the general heap. Without it these do
// nothing.
#include <cstddef>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define XLS_ARENA_ASAN 1
#endif
#endif
#if !defined(XLS_ARENA_ASAN) && defined(__SANITIZE_ADDRESS__)
#define XLS_ARENA_ASAN 1
#endif
#ifdef XLS_ARENA_ASAN
#include <sanitizer/asan_interface.h>
#endif

// [p, p + bytes) holds no live block.
inline void xlsArenaPoison(const void *p, std::size_t bytes)
{
#ifdef XLS_ARENA_ASAN
    ASAN_POISON_MEMORY_REGION(p, bytes);
#else
    (void)p;
    (void)bytes;
#endif
}

// [p, p + bytes) is a live block now.
inline void xlsArenaUnpoison(const void *p, std::size_t bytes)
{
#ifdef XLS_ARENA_ASAN
    ASAN_UNPOISON_MEMORY_REGION(p, bytes);
#else
    (void)p;
    (void)bytes;
#endif
}
