/*
 * Hands out and takes back spans, and finds new room when the current one runs short. A span up to
 * CutSpan comes from its size's free list, else from cut, which calls refill. refill first has
 * retire put the old remainder on the free lists, then replaces m_next and m_left, so one room is
 * filled at a time.
 */
#include "XLSCellHeap.h"

void *TCellHeap::AllocateSpan(std::size_t bytes)
{
    const std::size_t size = SpanSize(bytes);
    void *p;
    if (size > CutSpan) {
        // Sizes here are powers of two from 2 MiB up, so they are multiples of the alignment: 1.5
        // MiB takes 2 MiB.
        p = std::aligned_alloc(HugePage, size);
        if (!p)
            throw std::bad_alloc();
        platform::adviseHugePages(p, size);
    } else if (void *&head = m_freeSpans[spanClass(size)]) {
        p = head;
        xlsArenaUnpoison(p, sizeof(void *));
        std::memcpy(&head, p, sizeof(void *));
    } else {
        p = cut(size);
    }
    xlsArenaUnpoison(p, size);
    ++m_liveSpans;
    return p;
}

void TCellHeap::FreeSpan(void *p, std::size_t bytes)
{
    if (!p)
        return;
    const std::size_t size = SpanSize(bytes);
    --m_liveSpans;
    if (size > CutSpan) {
        std::free(p);
        return;
    }
    pushSpan(p, size);
}

void TCellHeap::ReleaseIfEmpty()
{
    // The free lists point into the chunks, so they are emptied together with them.
    if (m_live != 0 || m_liveSpans != 0 || m_liveBlocks != 0)
        return;
    m_free.fill(nullptr);
    m_freeSpans.fill(nullptr);
    m_chunks.clear();
    m_next = nullptr;
    m_left = 0;
    m_chunkBytes = 0;
}

void TCellHeap::refill(std::size_t bytes)
{
    // Free spans of 64 KiB and more (a read's index given back, a cleared sheet's tables) are
    // cut again before a new chunk is touched.
    constexpr std::size_t kReuseFrom = std::size_t(64) << 10;
    for (std::size_t size = CutSpan; size >= std::max(kReuseFrom, bytes); size /= 2) {
        void *&head = m_freeSpans[spanClass(size)];
        if (!head)
            continue;
        auto *p = static_cast<std::byte *>(head);
        xlsArenaUnpoison(p, sizeof(void *));
        std::memcpy(&head, p, sizeof(void *));
        // The span becomes uncut room, which stays poisoned until cut.
        xlsArenaPoison(p, sizeof(void *));
        retire();
        m_next = p;
        m_left = size;
        return;
    }
    constexpr std::size_t kSmallChunks = 3;
    static_assert(Largest <= 16384 && CutSpan <= LargeChunk, "a piece fits a chunk");
    const bool large =
        m_chunks.size() >= kSmallChunks || (std::size_t(16384) << (2 * m_chunks.size())) < bytes;
    const std::size_t size = large ? LargeChunk : std::size_t(16384) << (2 * m_chunks.size());
    std::unique_ptr<std::byte, ChunkFree> chunk(
        static_cast<std::byte *>(std::aligned_alloc(large ? HugePage : 4096, size)));
    if (!chunk)
        throw std::bad_alloc();
    // Reserving before retire means a failed allocation leaves the current room untouched, and
    // push_back cannot throw afterwards.
    m_chunks.reserve(m_chunks.size() + 1);
    retire();
    std::byte *p = chunk.get();
    m_chunks.push_back(std::move(chunk));
    m_chunkBytes += size;
    if (large)
        platform::adviseHugePages(p, size);
    xlsArenaPoison(p, size);
    m_next = p;
    m_left = size;
}

void TCellHeap::retire()
{
    // Largest pieces first.
    while (m_left >= MinSpan) {
        const std::size_t size = std::min(std::bit_floor(m_left), CutSpan);
        pushSpan(m_next, size);
        m_next += size;
        m_left -= size;
    }
    while (m_left >= Granule) {
        // With 3000 bytes left, one 2048-byte span goes first, then three blocks of 248 and one of
        // 208.
        const std::size_t cls = std::min(m_left, Largest) / Granule;
        push(m_free[cls], m_next, cls * Granule);
        m_next += cls * Granule;
        m_left -= cls * Granule;
    }
    m_left = 0;
}
