#pragma once
// Advice to the kernel about large buffers that are about to be filled.
#include <cstddef>
#include <cstdint>

class QByteArray;

namespace platform {

// The untouched room [start, start + length) of a buffer is about to be written from front to
// back: where the system supports it, it is backed by huge pages, so filling a buffer of many
// megabytes takes a few page faults instead of thousands. Advice only; nothing changes when
// the system declines. Spans of less than a few megabytes are left alone.
void adviseLargeFill(void *start, std::size_t length);

// While it lives, the C library's heap grows in steps of about bytes (at most 256 MiB) and
// keeps what it grew by, and the room it grows by now is advised as above: reading a large
// workbook, whose cells, rows and strings are many small blocks, then takes a few page faults
// instead of thousands. Below a few megabytes, or where the C library offers no such
// settings, nothing changes. The settings are process-wide: scopes on several threads at once
// only lose the advice where they overlap.
class LargeHeapScope {
public:
    explicit LargeHeapScope(std::uint64_t bytes);
    ~LargeHeapScope();
    LargeHeapScope(const LargeHeapScope &) = delete;
    LargeHeapScope &operator=(const LargeHeapScope &) = delete;

private:
    bool m_active = false;
    void *m_gap = nullptr;  // held over the heap's room below the huge pages advised
};

// Room for need bytes in all is made in bytes at once (when it has less), and the new room is
// advised as above. A need beyond what a byte array can hold is left to the writes that follow.
void reserveLargeFill(QByteArray &bytes, std::int64_t need);

} // namespace platform
