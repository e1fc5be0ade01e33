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

// The whole huge pages of [start, start + length) are advised as such, whatever the span's
// length: for memory of the library's own (arena chunks aligned to huge pages) that is filled
// soon. Advice only.
void adviseHugePages(void *start, std::size_t length);

// Room for need bytes in all is made in bytes at once (when it has less), and the new room is
// advised as above. A need beyond what a byte array can hold is left to the writes that follow.
void reserveLargeFill(QByteArray &bytes, std::int64_t need);

} // namespace platform
