#pragma once
// Part of a file mapped read-only into memory, so that a large stream is read where the system
// keeps the file's pages instead of being copied into fresh memory.
//
// Another program may shorten the file while it is mapped: touching a page past the new end
// raises SIGBUS, which would end the program. A guard catches that fault inside any live
// mapping, puts zero pages in the mapping's place and marks it, and the program goes on.
// Readers check faulted() and refuse what they read as a file that changed under them.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace platform {

class MappedFile {
public:
    // length bytes of the open file fd from offset; null when the system gives no mapping (the
    // caller then reads the file), or when length is 0.
    static std::shared_ptr<const MappedFile> map(int fd, std::uint64_t offset, std::uint64_t length);
    // Pieces of the file, each {offset, length}, one after another in memory as one span (a
    // stream whose sectors lie in several runs). The pieces whose place in memory can line up
    // with their place in the file by whole pages are mapped, the most bytes that can; the
    // others are read into private memory between them. null when fewer than 3/4 of the bytes
    // could be mapped, the system gives no mapping or a piece can not be read.
    static std::shared_ptr<const MappedFile> mapPieces(int fd,
                                                       const std::vector<std::pair<std::uint64_t, std::uint64_t>> &pieces);

    ~MappedFile();
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;

    const char *data() const { return m_data; }
    std::uint64_t size() const { return m_size; }
    // True once a page of the mapping could not be read (the file was shortened or the device
    // failed): from then on the whole mapping reads as zeros.
    bool faulted() const;
    // The whole pages of [begin, end) of data() leave this process's memory; what is read there
    // again the system brings back from the file. A long read keeps in memory only the part
    // it is at, and what it keeps pointers into comes back when it is used.
    // Bytes that were read into private memory rather than mapped are never given back.
    void release(std::uint64_t begin, std::uint64_t end) const;
    // The pages of [begin, end) of data() are about to be read: where the system can, they are
    // entered into this process's memory now, in one call, instead of a page fault each few
    // pages. Advice only: pages that can not be read (a file shortened) are left to the guard.
    void populate(std::uint64_t begin, std::uint64_t end) const;

private:
    MappedFile(void *base, std::size_t length, std::uint64_t skip, std::uint64_t size, int slot);
    void *m_base;
    std::size_t m_length;
    const char *m_data;
    std::uint64_t m_size;
    int m_slot;
    // Spans of data() that are the file's own pages, and so may be released (all of it when
    // empty).
    std::vector<std::pair<std::uint64_t, std::uint64_t>> m_filePages;
};

} // namespace platform
