#pragma once
// Reflected CRC-32 of IEEE 802.3 (the zlib and Ethernet CRC): polynomial 0xEDB88320,
// initial value 0xFFFFFFFF, result inverted. Stored little-endian wherever a format carries it.
#include <cstddef>
#include <cstdint>

// CRC of length bytes from buffer; a length of 0 or less gives 0.
std::uint32_t Crc32(const void *buffer, std::int64_t length);
