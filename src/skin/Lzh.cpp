/*
 * Unpacks a stream pulled through a read callback and hands the plain bytes to a write callback.
 * Decode resets the state and loops: DecodeChar walks the adaptive tree and updates it, and for a
 * symbol of 256 or more DecodePosition tells which earlier bytes of the ring m_text to repeat.
 * GetBit and GetByte share one bit buffer, which Refill feeds from m_in, while output gathers in
 * m_out until Flush. Failures set m_failed, which ends the loop.
 */
#include "Lzh.h"

#include <cstring>

namespace lzh {

namespace {
PositionTables buildPositionTables()
{
    // Upper six bits 0 get a 3-bit code, the next 3 values 4-bit codes, then 8 values with 5
    // bits, 12 with 6, 24 with 7 and the last 16 with 8 bits. Indexed by eight stream bits, a
    // code of length n fills 2^(8-n) consecutive entries.
    struct Run { int values; int bits; };
    // The runs cover all 64 values and exactly fill the table: 32 + 48 + 64 + 48 + 48 + 16 = 256
    // entries.
    static constexpr Run runs[] = {{1, 3}, {3, 4}, {8, 5}, {12, 6}, {24, 7}, {16, 8}};
    PositionTables t;
    int index = 0;
    int upper = 0;
    for (const Run &run : runs) {
        for (int v = 0; v < run.values; ++v, ++upper) {
            // The first entry a value fills is its left-aligned code: value 1 starts at 32, binary
            // 00100000, so its 4-bit code is 0010.
            t.p_code[upper] = std::uint8_t(index);
            t.p_len[upper] = std::uint8_t(run.bits);
            for (int k = 0; k < (1 << (8 - run.bits)); ++k, ++index) {
                t.d_code[index] = std::uint8_t(upper);
                t.d_len[index] = std::uint8_t(run.bits);
            }
        }
    }
    return t;
}
} // namespace

const PositionTables &positionTables()
{
    static const PositionTables tables = buildPositionTables();
    return tables;
}

void HuffModel::StartHuff()
{
    for (int i = 0; i < N_CHAR; ++i) {
        freq[i] = 1;
        son[i] = std::int16_t(i + T);
        prnt[i + T] = std::int16_t(i);
    }
    // Neighbours are joined from the front: leaves 0 and 1 become node 314 with frequency 2, and
    // the last join is node 626, the root, with 314. Frequencies ascend with the node number,
    // which UpdateTree relies on.
    for (int i = 0, j = N_CHAR; j <= R; i += 2, ++j) {
        freq[j] = std::uint16_t(freq[i] + freq[i + 1]);
        son[j] = std::int16_t(i);
        prnt[i] = prnt[i + 1] = std::int16_t(j);
    }
    // The sentinel exceeds any real frequency and stops the upward search in UpdateTree, which has
    // no bounds check.
    freq[T] = 0xFFFF;
    // Parent 0 ends the climb in UpdateTree; node 0 is a leaf and so never a real parent.
    prnt[R] = 0;
}

void HuffModel::Reconst()
{
    // Gather the leaves at the front with halved frequencies.
    int j = 0;
    for (int i = 0; i < T; ++i) {
        if (son[i] >= T) {
            // Rounding up keeps each leaf at 1 or more: 1 stays 1, 5 becomes 3.
            freq[j] = std::uint16_t((freq[i] + 1) / 2);
            son[j] = son[i];
            ++j;
        }
    }
    // Join pairs again, inserting each new node where its frequency keeps the order.
    for (int i = 0, n = N_CHAR; n < T; i += 2, ++n) {
        const std::uint16_t f = std::uint16_t(freq[i] + freq[i + 1]);
        int k = n - 1;
        // The search stops at i + 1 at the latest, because f is greater than either of its two
        // parts. A parent therefore always lies above its children.
        while (f < freq[k])
            --k;
        ++k;
        std::memmove(&freq[k + 1], &freq[k], sizeof(freq[0]) * std::size_t(n - k));
        freq[k] = f;
        std::memmove(&son[k + 1], &son[k], sizeof(son[0]) * std::size_t(n - k));
        son[k] = std::int16_t(i);
    }
    // The nodes have moved, so the parent links are rebuilt from son. An inner node's children are
    // the neighbours k and k + 1.
    for (int i = 0; i < T; ++i) {
        const int k = son[i];
        if (k >= T)
            prnt[k] = std::int16_t(i);
        else
            prnt[k] = prnt[k + 1] = std::int16_t(i);
    }
}

void HuffModel::UpdateTree(int c)
{
    // The root holds the sum of all leaf frequencies, so halving at this limit keeps every count
    // within 16 bits.
    if (freq[R] == MAX_FREQ)
        Reconst();
    c = prnt[c + T];
    do {
        const unsigned k = ++freq[c];
        int l = c + 1;
        // The ascending order must survive the increment. With 3, 3, 3, 5 and the first raised to
        // 4, l ends on the third node, the two trade places and the row reads 3, 3, 4, 5.
        if (k > freq[l]) {
            // Move this node behind the last one of lower frequency.
            while (k > freq[++l]) {
            }
            --l;
            freq[c] = freq[l];
            freq[l] = std::uint16_t(k);

            const int i = son[c];
            prnt[i] = std::int16_t(l);
            // A leaf has one parent entry, an inner node's pair of children has two.
            if (i < T)
                prnt[i + 1] = std::int16_t(l);
            const int jj = son[l];
            son[l] = std::int16_t(i);
            prnt[jj] = std::int16_t(c);
            if (jj < T)
                prnt[jj + 1] = std::int16_t(c);
            son[c] = std::int16_t(jj);
            c = l;
        }
        c = prnt[c];
    } while (c != 0);
}

} // namespace lzh

using namespace lzh;

TLZH::TLZH() = default;

// Makes sure m_in holds an unread byte. A callback that delivers nothing, or an impossible count,
// ends the input for good, since m_inEnd prevents further calls.
bool TLZH::Refill()
{
    if (m_inPos < m_inLen)
        return true;
    if (!m_inEnd) {
        int done = 0;
        (*m_read)(m_in.data(), int(m_in.size()), done);
        if (done < 0 || done > int(m_in.size()))
            done = 0;
        m_inPos = 0;
        m_inLen = done;
        if (done > 0)
            return true;
        m_inEnd = true;
    }
    return false;
}

int TLZH::GetBit()
{
    // Unread bits sit at the top of m_getbuf: with 3 held, the next byte is shifted left by 5 to
    // follow them. Past the end of the input zero bytes are supplied.
    while (m_getlen <= 8) {
        unsigned byte = 0;
        if (Refill()) {
            byte = m_in[std::size_t(m_inPos++)];
        } else if (++m_missing > 2) {
            // More than the read-ahead of the bit buffer is missing: the stream is cut.
            m_failed = true;
        }
        m_getbuf = std::uint16_t(m_getbuf | (byte << (8 - m_getlen)));
        m_getlen = std::uint8_t(m_getlen + 8);
    }
    const int bit = (m_getbuf >> 15) & 1;
    m_getbuf = std::uint16_t(m_getbuf << 1);
    --m_getlen;
    return bit;
}

int TLZH::GetByte()
{
    while (m_getlen <= 8) {
        unsigned byte = 0;
        if (Refill()) {
            byte = m_in[std::size_t(m_inPos++)];
        } else if (++m_missing > 2) {
            m_failed = true;
        }
        m_getbuf = std::uint16_t(m_getbuf | (byte << (8 - m_getlen)));
        m_getlen = std::uint8_t(m_getlen + 8);
    }
    const int value = m_getbuf >> 8;
    m_getbuf = std::uint16_t(m_getbuf << 8);
    m_getlen = std::uint8_t(m_getlen - 8);
    return value;
}

int TLZH::DecodeChar()
{
    // A 1 bit selects the right neighbour of the left child. Values from T up are leaves, so T +
    // 65 ends the walk with symbol 65.
    int c = m_model.son[R];
    while (c < T) {
        c += GetBit();
        c = m_model.son[std::size_t(c)];
    }
    c -= T;
    m_model.UpdateTree(c);
    return c;
}

int TLZH::DecodePosition()
{
    const PositionTables &tables = positionTables();
    int i = GetByte();
    const int upper = tables.d_code[std::size_t(i)] << 6;
    // The byte holds the code and the first of the six lower position bits. A 3-bit code leaves
    // five of them in it, so one more is read; an 8-bit code leaves none, so six are.
    for (int j = tables.d_len[std::size_t(i)] - 2; j > 0; --j)
        i = (i << 1) + GetBit();
    return upper | (i & 0x3F);
}

bool TLZH::Flush()
{
    if (m_outLen == 0)
        return true;
    int done = 0;
    (*m_write)(m_out.data(), m_outLen, done);
    const bool ok = done == m_outLen;
    m_outLen = 0;
    return ok;
}

bool TLZH::Decode(std::uint32_t size, const WriteCallback &write, const ReadCallback &read)
{
    m_read = &read;
    m_write = &write;
    m_getbuf = 0;
    m_getlen = 0;
    m_inPos = m_inLen = 0;
    m_inEnd = false;
    m_missing = 0;
    m_outLen = 0;
    m_failed = false;

    m_model.StartHuff();
    m_text.fill(0);
    // Matches may reach back before the first output byte, so this initial content affects the
    // result. Writing starts right behind the spaces, at 4036.
    std::memset(m_text.data(), ' ', N - F);
    int r = N - F;

    auto put = [&](std::uint8_t byte) {
        m_out[std::size_t(m_outLen++)] = byte;
        if (m_outLen == int(m_out.size()) && !Flush())
            m_failed = true;
    };

    std::uint32_t count = 0;
    while (count < size && !m_failed) {
        const int c = DecodeChar();
        if (m_failed)
            break;
        if (c < 256) {
            put(std::uint8_t(c));
            m_text[std::size_t(r)] = std::uint8_t(c);
            r = (r + 1) & (N - 1);
            ++count;
        } else {
            const int position = DecodePosition();
            if (m_failed)
                break;
            // Position 0 is the byte written last. Symbol 256 stands for a length of 3, symbol 313
            // for 60.
            const int start = (r - position - 1) & (N - 1);
            const int length = c - 255 + THRESHOLD;
            for (int k = 0; k < length; ++k) {
                // Copying bytewise lets a match overlap its own output: position 0 with length 5
                // repeats the last byte five times.
                const std::uint8_t byte = m_text[std::size_t((start + k) & (N - 1))];
                m_text[std::size_t(r)] = byte;
                r = (r + 1) & (N - 1);
                if (count < size) {
                    put(byte);
                    ++count;
                }
            }
        }
    }
    // This also runs after a cut stream, so the bytes decoded up to then still reach the callback.
    if (!Flush())
        m_failed = true;
    m_read = nullptr;
    m_write = nullptr;
    return !m_failed;
}
