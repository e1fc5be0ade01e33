#include "Crc32.h"

#include <zlib.h>

std::uint32_t Crc32(const void *buffer, std::int64_t length)
{
    if (length <= 0 || buffer == nullptr)
        return 0;
    // zlib computes exactly this CRC (table-driven, sliced); feed it in pieces that fit its
    // length type on every platform.
    uLong crc = crc32(0L, Z_NULL, 0);
    auto p = static_cast<const Bytef *>(buffer);
    while (length > 0) {
        const std::int64_t piece = length > (1 << 30) ? (1 << 30) : length;
        crc = crc32(crc, p, static_cast<uInt>(piece));
        p += piece;
        length -= piece;
    }
    return static_cast<std::uint32_t>(crc);
}
