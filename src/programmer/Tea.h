#pragma once
// TEA, the Tiny Encryption Algorithm of Wheeler and Needham (1994), 32 cycles, delta
// 0x9E3779B9. The 16-byte key is read as four little-endian 32-bit words, a 64-bit block as
// two little-endian words (bytes 0-3 first). Blocks are enciphered one by one, no chaining.
#include <cstdint>

void TeaEncryptBlock(std::uint8_t *block, const std::uint8_t *key);
void TeaDecryptBlock(std::uint8_t *block, const std::uint8_t *key);

// Enciphers (length + 7) div 8 blocks in place and returns length rounded up to a multiple
// of 8. bufferSize is the room the caller's buffer has; when the rounded length does not fit,
// nothing is changed and 0 is returned. A length of 0 gives 0.
int TeaEncryptBuffer(std::uint8_t *buffer, int length, int bufferSize, const std::uint8_t *key);
// The common case: the buffer holds at least the rounded length.
inline int TeaEncryptBuffer(std::uint8_t *buffer, int length, const std::uint8_t *key)
{
    return TeaEncryptBuffer(buffer, length, (length + 7) / 8 * 8, key);
}
// Deciphers length div 8 blocks in place; a trailing part shorter than 8 bytes is left as is.
// Returns length (0 for a negative length).
int TeaDecryptBuffer(std::uint8_t *buffer, int length, const std::uint8_t *key);
