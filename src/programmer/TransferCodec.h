#pragma once
// The transfer codec of image data: per little-endian 16-bit word, bit p and bit 16 - p are
// exchanged for each of the three check positions, drawn afresh for every download. Applying
// the codec twice with the same positions restores the data. Also the unique random fill that
// hides the first KiB of FLASH and fills the per-channel block.
#include <array>
#include <cstddef>
#include <cstdint>

using TCheckPositions = std::array<std::uint8_t, 3>;

// True when every position is 1..15, none is 8 and they are pairwise distinct.
bool CheckPositionsValid(const TCheckPositions &positions);

// Draws three valid positions (1..15, never 8, distinct).
TCheckPositions PickRandomCheckPositions();

// Fills length bytes: every window of 256 bytes holds distinct non-zero values in its first
// 255 bytes (all of 1..255 when the window is full) and 0 in its last byte.
void FillUniqueRandomBytes(std::uint8_t *buffer, std::size_t length);

// The codec over length div 2 words; source and destination may be the same buffer; a
// trailing odd byte is not written. Positions outside 1..15 (or 8) move nothing.
void SwapBitPairs(const std::uint8_t *source, std::uint8_t *destination, std::size_t length,
                  const TCheckPositions &positions);
// The same operation, used for the 16-byte channel keys.
inline void SwapKeyBitPairs(const std::uint8_t *source, std::uint8_t *destination,
                            std::size_t length, const TCheckPositions &positions)
{
    SwapBitPairs(source, destination, length, positions);
}

// The three positions as the image parameter block carries them (bytes 482-487): three
// little-endian words NOT(p * 128 + 83 + i), and their decoding p = ((NOT w) - 83 - i) shr 7.
void EncodeCheckPositions(const TCheckPositions &positions, std::uint8_t *out6);
TCheckPositions DecodeCheckPositions(const std::uint8_t *in6);
