#pragma once
// The memory of one workbook, held by its cell format list (whatever uses it goes before the
// list). A read makes many small objects (cells, rows) and the tables and pools they are found
// through (the cell tables' blocks, the shared strings): all of it is cut from chunks of this
// heap, so that filling them takes a few page faults on huge pages instead of a general-heap
// block and a page fault for every few of them.
//
//   cells and rows   size classes of 8-byte granules up to 248 bytes; a freed block goes to
//                    the next object of its class (freed blocks are linked through their first
//                    bytes, so freeing allocates nothing)
//   spans            power-of-two runs of bytes from 1 KiB, for tables and pools that cut
//                    their own small pieces; freed ones go to the next span of their size.
//                    Spans above 1 MiB are blocks of their own (aligned to and advised as huge
//                    pages), given back to the system when freed.
//   objects          the sheets a read makes and what each is made of (settings, tables,
//                    kept records): blocks of the same classes, then of 64-byte steps up to
//                    4 KiB, spans above that (TCellHeapObject)
//
// Chunks: 16, 64 and 256 KiB from the general heap (a small workbook stays small), then 2 MiB,
// each aligned to and advised as one huge page (the heap never asks for more at once than it
// is about to fill). A chunk's room left over when the next one is taken is cut into free
// spans and blocks, and free spans of 64 KiB and more are cut into new objects before a new
// chunk is taken. Every chunk goes back when the heap goes. Under AddressSanitizer the room no
// live object or span holds is poisoned (XLSArenaPoison.h). Not shared between threads: a workbook is used by one thread at a time,
// and a reader's worker threads make nothing here.
#include "XLSArenaPoison.h"
#include "platform/MemoryAdvice.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

class TCellHeap {
public:
    // Blocks are whole granules; a larger object is left to the general heap.
    static constexpr std::size_t Granule = 8, Classes = 32, Largest = (Classes - 1) * Granule;
    static constexpr unsigned MinSpanShift = 10, CutSpanShift = 20;
    static constexpr std::size_t MinSpan = std::size_t(1) << MinSpanShift;
    // The largest span cut from the chunks.
    static constexpr std::size_t CutSpan = std::size_t(1) << CutSpanShift;
    static constexpr std::size_t HugePage = std::size_t(2) << 20, LargeChunk = HugePage;
    // Objects above Largest: classes of 64-byte steps up to MediumLargest (spans above it).
    static constexpr std::size_t MediumGranule = 64, MediumLargest = 4096;
    static constexpr std::size_t AllClasses = Classes + MediumLargest / MediumGranule - Largest / MediumGranule;

    TCellHeap() = default;
    ~TCellHeap()
    {
        assert(m_live == 0 && "cells outlived their format list");
        assert(m_liveSpans == 0 && "tables outlived their format list");
        assert(m_liveBlocks == 0 && "sheets outlived their format list");
    }
    TCellHeap(const TCellHeap &) = delete;
    TCellHeap &operator=(const TCellHeap &) = delete;

    // The size class of an object of bytes (1 and up), 0 when it is too large for the heap.
    static constexpr std::uint8_t ClassOf(std::size_t bytes)
    {
        return bytes == 0 || bytes > Largest ? 0 : std::uint8_t((bytes + Granule - 1) / Granule);
    }
    void *Allocate(std::uint8_t cls)
    {
        void *p = take(cls);
        ++m_live;
        return p;
    }
    // The cells cut from the heap and not freed.
    std::size_t Live() const { return m_live; }
    void Free(void *p, std::uint8_t cls)
    {
        // The freed block holds the link to the next free block of its class.
        push(m_free[cls], p, std::size_t(cls) * Granule);
        --m_live;
    }

    // A block of bytes (1 and up) for an object, 8-byte aligned, uninitialised; counted apart
    // from the cells (BlocksLive).
    void *AllocateBlock(std::size_t bytes)
    {
        if (bytes > MediumLargest)
            return AllocateSpan(bytes);
        // Class 0 holds nothing: an empty block is one byte, so no two share an address.
        void *p = take(BlockClassOf(std::max<std::size_t>(bytes, 1)));
        ++m_liveBlocks;
        return p;
    }
    // Gives back a block of AllocateBlock(bytes), bytes as asked.
    void FreeBlock(void *p, std::size_t bytes)
    {
        if (bytes > MediumLargest)
            return FreeSpan(p, bytes);
        const std::uint8_t cls = BlockClassOf(std::max<std::size_t>(bytes, 1));
        push(m_free[cls], p, BytesOf(cls));
        --m_liveBlocks;
    }
    // The blocks given out and not freed (spans apart).
    std::size_t BlocksLive() const { return m_liveBlocks; }
    // The class of a block of bytes (1 to MediumLargest) and the bytes of a class.
    static constexpr std::uint8_t BlockClassOf(std::size_t bytes)
    {
        return bytes <= Largest ? ClassOf(bytes)
                                : std::uint8_t(Classes + (bytes + MediumGranule - 1) / MediumGranule -
                                               (Largest + 1 + MediumGranule - 1) / MediumGranule);
    }
    static constexpr std::size_t BytesOf(std::uint8_t cls)
    {
        return cls < Classes ? std::size_t(cls) * Granule
                             : (cls - Classes + (Largest + 1 + MediumGranule - 1) / MediumGranule) *
                                   MediumGranule;
    }

    // The bytes a span asked for with bytes takes: a power of two, at least MinSpan.
    static std::size_t SpanSize(std::size_t bytes)
    {
        return std::bit_ceil(std::max(bytes, MinSpan));
    }
    // SpanSize(bytes) bytes, 8-byte aligned, uninitialised.
    void *AllocateSpan(std::size_t bytes);
    // Gives back a span of AllocateSpan(bytes), bytes as asked.
    void FreeSpan(void *p, std::size_t bytes);
    // The spans given out and not freed.
    std::size_t LiveSpans() const { return m_liveSpans; }
    // With nothing live, every chunk goes back to the system (a workbook cleared keeps no
    // memory of the file it held).
    void ReleaseIfEmpty();
    // The bytes of the chunks taken from the system (the blocks of the large spans apart).
    std::size_t ChunkBytes() const { return m_chunkBytes; }

private:
    struct ChunkFree {
        void operator()(std::byte *p) const { std::free(p); }
    };
    static constexpr std::size_t SpanClasses = CutSpanShift - MinSpanShift + 1;
    static std::size_t spanClass(std::size_t size)
    {
        return std::size_t(std::countr_zero(size)) - MinSpanShift;
    }
    // p (of bytes, poisoned or not) goes to the front of the free list at head.
    static void push(void *&head, void *p, std::size_t bytes)
    {
        xlsArenaUnpoison(p, sizeof(void *));
        std::memcpy(p, &head, sizeof(void *));
        head = p;
        xlsArenaPoison(p, bytes);
    }
    void pushSpan(void *p, std::size_t size) { push(m_freeSpans[spanClass(size)], p, size); }
    // A block of class cls: the last one freed, else cut.
    void *take(std::uint8_t cls)
    {
        const std::size_t bytes = BytesOf(cls);
        void *p;
        if (m_free[cls]) {
            p = m_free[cls];
            xlsArenaUnpoison(p, sizeof(void *));
            std::memcpy(&m_free[cls], p, sizeof(void *));
        } else {
            p = cut(bytes);
        }
        xlsArenaUnpoison(p, bytes);
        return p;
    }
    // bytes (a multiple of the granule, at most CutSpan) from the room being filled.
    void *cut(std::size_t bytes)
    {
        if (m_left < bytes)
            refill(bytes);
        void *p = m_next;
        m_next += bytes;
        m_left -= bytes;
        return p;
    }
    // New room of at least bytes to cut from: a large free span, else a new chunk. The room
    // left goes to the free lists.
    void refill(std::size_t bytes);
    void retire();

    std::array<void *, AllClasses> m_free{};  // freed blocks by class, each linked to the next
    std::array<void *, SpanClasses> m_freeSpans{};  // freed spans by size, likewise
    std::vector<std::unique_ptr<std::byte, ChunkFree>> m_chunks;
    std::byte *m_next = nullptr;
    std::size_t m_left = 0;
    std::size_t m_live = 0;
    std::size_t m_liveSpans = 0;
    std::size_t m_liveBlocks = 0;
    std::size_t m_chunkBytes = 0;
};

static_assert(TCellHeap::BlockClassOf(TCellHeap::Largest + 1) == TCellHeap::Classes &&
                  TCellHeap::BytesOf(TCellHeap::Classes) >= TCellHeap::Largest + 1 &&
                  TCellHeap::BlockClassOf(TCellHeap::MediumLargest) == TCellHeap::AllClasses - 1 &&
                  TCellHeap::BytesOf(TCellHeap::AllClasses - 1) == TCellHeap::MediumLargest,
              "the medium classes follow the small ones");

// The base of a class whose objects may live in a workbook's heap: the sheets a read makes and
// what each is made of, so that a workbook of a thousand small sheets fills a few huge pages
// instead of a page of the general heap every few objects. Make<T>(heap, ...) makes one there
// (in the general heap when heap is null); a plain new makes one in the general heap. Either
// way delete (a std::unique_ptr's) gives it back where it came from: the word before the object
// names its heap. An object of a heap goes before the heap does, and is made and deleted on the
// thread that uses the workbook.
class TCellHeapObject {
public:
    template <class T, class... Args>
    static std::unique_ptr<T> Make(TCellHeap *heap, Args &&...args)
    {
        static_assert(alignof(T) <= HeapWord, "objects follow a word");
        void *p = Allocate(sizeof(T), heap);
        try {
            return std::unique_ptr<T>(::new (p) T(std::forward<Args>(args)...));
        } catch (...) {
            Deallocate(p, sizeof(T));
            throw;
        }
    }
    static void *operator new(std::size_t bytes) { return Allocate(bytes, nullptr); }
    static void operator delete(void *p, std::size_t bytes) noexcept { Deallocate(p, bytes); }

    // bytes for an object after the word that names heap (null: the general heap).
    static void *Allocate(std::size_t bytes, TCellHeap *heap)
    {
        auto *block = static_cast<std::byte *>(heap ? heap->AllocateBlock(bytes + HeapWord)
                                                    : ::operator new(bytes + HeapWord));
        std::memcpy(block, &heap, sizeof heap);
        return block + HeapWord;
    }
    // Gives back an object of Allocate(bytes, ...).
    static void Deallocate(void *p, std::size_t bytes) noexcept
    {
        if (!p)
            return;
        std::byte *block = static_cast<std::byte *>(p) - HeapWord;
        TCellHeap *heap;
        std::memcpy(&heap, block, sizeof heap);
        if (heap)
            heap->FreeBlock(block, bytes + HeapWord);
        else
            ::operator delete(block);
    }

private:
    static constexpr std::size_t HeapWord = sizeof(TCellHeap *);
};

// The allocator of a container whose storage lives in a workbook's heap (a block, a span above
// MediumLargest; the general heap without a heap).
template <class T> class TCellHeapAllocator {
public:
    using value_type = T;
    static_assert(alignof(T) <= alignof(void *), "spans are aligned for pointers");

    explicit TCellHeapAllocator(TCellHeap *heap = nullptr) noexcept : m_heap(heap) {}
    template <class U>
    TCellHeapAllocator(const TCellHeapAllocator<U> &other) noexcept : m_heap(other.Heap())
    {
    }
    T *allocate(std::size_t n)
    {
        const std::size_t bytes = n * sizeof(T);
        if (!m_heap)
            return static_cast<T *>(::operator new(bytes));
        return static_cast<T *>(m_heap->AllocateBlock(bytes));
    }
    void deallocate(T *p, std::size_t n) noexcept
    {
        const std::size_t bytes = n * sizeof(T);
        if (!m_heap)
            ::operator delete(p);
        else
            m_heap->FreeBlock(p, bytes);
    }
    TCellHeap *Heap() const { return m_heap; }
    friend bool operator==(const TCellHeapAllocator &a, const TCellHeapAllocator &b)
    {
        return a.m_heap == b.m_heap;
    }

private:
    TCellHeap *m_heap;
};
