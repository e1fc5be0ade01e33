#pragma once
// Memory for the cells of one workbook, held by its cell format list (cells always go before
// their format list). Cells read from a file are many and small: they are cut one after
// another from chunks instead of each being a block of the general heap, and a freed cell's
// room goes to the next cell of its size (freed blocks are linked through their first bytes,
// so freeing allocates nothing). The chunks are given back when the list goes.
// Not shared between threads (a workbook is used by one thread at a time).
#include "XLSArenaPoison.h"
#include "platform/MemoryAdvice.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

class TCellHeap {
public:
    // Blocks are whole granules; a larger object is left to the general heap.
    static constexpr std::size_t Granule = 8, Classes = 32, Largest = (Classes - 1) * Granule;

    TCellHeap() = default;
    ~TCellHeap() { assert(m_live == 0 && "cells outlived their format list"); }
    TCellHeap(const TCellHeap &) = delete;
    TCellHeap &operator=(const TCellHeap &) = delete;

    // The size class of an object of bytes (1 and up), 0 when it is too large for the heap.
    static constexpr std::uint8_t ClassOf(std::size_t bytes)
    {
        return bytes == 0 || bytes > Largest ? 0 : std::uint8_t((bytes + Granule - 1) / Granule);
    }
    void *Allocate(std::uint8_t cls)
    {
        const std::size_t bytes = std::size_t(cls) * Granule;
        void *p;
        if (m_free[cls]) {
            p = m_free[cls];
            xlsArenaUnpoison(p, sizeof(void *));
            std::memcpy(&m_free[cls], p, sizeof(void *));
        } else {
            if (m_left < bytes)
                grow(bytes);
            p = m_next;
            m_next += bytes;
            m_left -= bytes;
        }
        xlsArenaUnpoison(p, bytes);
        ++m_live;
        return p;
    }
    // The cells cut from the heap and not freed.
    std::size_t Live() const { return m_live; }
    void Free(void *p, std::uint8_t cls)
    {
        // The freed block holds the link to the next free block of its class.
        std::memcpy(p, &m_free[cls], sizeof(void *));
        m_free[cls] = p;
        xlsArenaPoison(p, std::size_t(cls) * Granule);
        --m_live;
    }

private:
    struct ChunkFree {
        void operator()(std::byte *p) const { std::free(p); }
    };
    void grow(std::size_t bytes)
    {
        // 4 KiB, doubling up to 1 MiB; then, for the cells of a large workbook, chunks of
        // 8 MiB that the system may back with huge pages, so that filling them takes a few
        // page faults instead of thousands (untouched room costs no memory).
        constexpr std::size_t kLarge = std::size_t(8) << 20, kHugePage = std::size_t(2) << 20;
        const bool large = m_chunks.size() > 8;
        const std::size_t size =
            large ? kLarge : std::size_t(4096) << std::min<std::size_t>(m_chunks.size(), 8);
        static_assert(Largest <= 4096, "a block fits the smallest chunk");
        std::unique_ptr<std::byte, ChunkFree> chunk(
            static_cast<std::byte *>(std::aligned_alloc(large ? kHugePage : 4096, size)));
        if (!chunk)
            throw std::bad_alloc();
        std::byte *p = chunk.get();
        m_chunks.push_back(std::move(chunk));
        if (large)
            platform::adviseLargeFill(p, size);
        m_next = p;
        m_left = size;
    }

    std::array<void *, Classes> m_free{};  // freed blocks by class, each linked to the next
    std::vector<std::unique_ptr<std::byte, ChunkFree>> m_chunks;
    std::byte *m_next = nullptr;
    std::size_t m_left = 0;
    std::size_t m_live = 0;
};
