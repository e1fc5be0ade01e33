#pragma once
// LZHUF decoding (LZSS with an adaptive Huffman code for literals and match lengths and a
// fixed code for the upper six bits of match positions), the compression of skin archives.
#include "platform/PlatformError.h"

#include <array>
#include <cstdint>
#include <functional>

class ElzhException : public EPqrswError {
public:
    using EPqrswError::EPqrswError;
};

// The coder's constants; the test-side packer shares them.
namespace lzh {
inline constexpr int N = 4096;          // ring size
inline constexpr int F = 60;            // look-ahead, the longest match
inline constexpr int THRESHOLD = 2;     // matches are longer than this
inline constexpr int N_CHAR = 256 - THRESHOLD + F;  // 314 symbols: 256 literals, 58 lengths
inline constexpr int T = N_CHAR * 2 - 1;            // 627 tree nodes
inline constexpr int R = T - 1;                     // root
inline constexpr unsigned MAX_FREQ = 0x8000;

// The code of the upper six position bits, indexed by the next eight bits of the stream:
// d_code gives the six bits, d_len the length of their code plus two.
struct PositionTables {
    std::array<std::uint8_t, 256> d_code{};
    std::array<std::uint8_t, 256> d_len{};
    // For encoding: the code (left-aligned in eight bits) and its length, per upper six bits.
    std::array<std::uint8_t, 64> p_code{};
    std::array<std::uint8_t, 64> p_len{};
};
const PositionTables &positionTables();

// The adaptive Huffman model shared by decoder and encoder.
struct HuffModel {
    std::array<std::uint16_t, T + 1> freq{};     // node frequencies, freq[T] a sentinel
    std::array<std::int16_t, T + N_CHAR> prnt{}; // parents; prnt[T + c] is leaf c's node
    std::array<std::int16_t, T> son{};           // left child, or T + c for the leaf of c

    void StartHuff();
    void Reconst();
    void UpdateTree(int c);
};
} // namespace lzh

class TLZH {
public:
    // (buffer, count asked, count done)
    using ReadCallback = std::function<void(std::uint8_t *, int, int &)>;
    using WriteCallback = std::function<void(const std::uint8_t *, int, int &)>;

    TLZH();

    // Decodes until `size` bytes have been written; exactly `size` bytes are written (the
    // tail of a last match that reaches beyond it is dropped). Returns false when the
    // packed stream ends before the data does (more than the bit buffer's read-ahead is
    // missing) or when the write callback takes less than it was given.
    bool Decode(std::uint32_t size, const WriteCallback &write, const ReadCallback &read);

private:
    bool Refill();
    int GetBit();
    int GetByte();
    int DecodeChar();
    int DecodePosition();
    bool Flush();

    lzh::HuffModel m_model;
    std::array<std::uint8_t, lzh::N + lzh::F - 1> m_text{};  // ring plus look-ahead tail
    std::uint16_t m_getbuf = 0;
    std::uint8_t m_getlen = 0;

    const ReadCallback *m_read = nullptr;
    const WriteCallback *m_write = nullptr;
    std::array<std::uint8_t, 4096> m_in{};
    int m_inPos = 0;
    int m_inLen = 0;
    bool m_inEnd = false;
    int m_missing = 0;  // bytes read past the end of the packed stream
    std::array<std::uint8_t, 4096> m_out{};
    int m_outLen = 0;
    bool m_failed = false;
};
