#pragma once
// Packing of skin archives, for the skinpack tool and the tests: an LZHUF encoder (greedy
// matches over the same ring the decoder keeps, or a given token list), a writer of the member
// container, and the same stream wrapped as an LHA "-lh1-" archive so that an independent
// decoder can check it. The program itself only unpacks.
#include "Lzh.h"

#include <QByteArray>
#include <QList>
#include <QPair>

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace skinpack {

struct Token {
    int literal = -1;   // 0..255 for a literal
    int distance = 0;   // 1..4096 back from the write position, for a match
    int length = 0;     // 3..60
    static Token lit(int b) { return Token{b, 0, 0}; }
    static Token match(int distance, int length) { return Token{-1, distance, length}; }
};

struct EncodeOptions {
    bool matches = true;         // false: literals only
    bool usePrefill = true;      // matches may reach into the ring's initial spaces
    int maxDistance = lzh::N - lzh::F;
};

// Greedy parse of data into tokens, as the decoder will replay them.
inline std::vector<Token> tokenize(const QByteArray &data, const EncodeOptions &opt = {})
{
    using namespace lzh;
    const int prefill = N - F;
    QByteArray hist(prefill, ' ');
    hist.append(data);
    const auto *h = reinterpret_cast<const unsigned char *>(hist.constData());
    const int total = int(hist.size());
    std::vector<Token> out;
    std::unordered_map<std::uint32_t, std::vector<int>> chains;
    auto key = [&](int p) { return std::uint32_t(h[p]) | std::uint32_t(h[p + 1]) << 8 | std::uint32_t(h[p + 2]) << 16; };
    auto insert = [&](int p) {
        if (p + 2 < total)
            chains[key(p)].push_back(p);
    };
    const int firstInsert = opt.usePrefill ? 0 : prefill;
    for (int p = firstInsert; p < prefill; ++p)
        insert(p);
    int pos = prefill;
    while (pos < total) {
        int bestLen = 0, bestDist = 0;
        if (opt.matches && pos + 2 < total) {
            auto it = chains.find(key(pos));
            if (it != chains.end()) {
                const auto &v = it->second;
                int tried = 0;
                for (auto c = v.rbegin(); c != v.rend() && tried < 256; ++c, ++tried) {
                    const int dist = pos - *c;
                    if (dist > opt.maxDistance)
                        break;
                    int len = 0;
                    while (len < F && pos + len < total && h[*c + len] == h[pos + len])
                        ++len;
                    if (len > bestLen) {
                        bestLen = len;
                        bestDist = dist;
                        if (len == F)
                            break;
                    }
                }
            }
        }
        if (bestLen > THRESHOLD) {
            out.push_back(Token::match(bestDist, bestLen));
            for (int k = 0; k < bestLen; ++k)
                insert(pos + k);
            pos += bestLen;
        } else {
            out.push_back(Token::lit(h[pos]));
            insert(pos);
            ++pos;
        }
    }
    return out;
}

class BitWriter {
public:
    void put(unsigned value, int bits)  // the low `bits` bits of value, most significant first
    {
        for (int i = bits - 1; i >= 0; --i) {
            m_acc = std::uint8_t(m_acc << 1 | ((value >> i) & 1));
            if (++m_n == 8) {
                m_bytes.append(char(m_acc));
                m_acc = 0;
                m_n = 0;
            }
        }
    }
    QByteArray finish()
    {
        if (m_n > 0)
            m_bytes.append(char(m_acc << (8 - m_n)));
        m_acc = 0;
        m_n = 0;
        return m_bytes;
    }

private:
    QByteArray m_bytes;
    std::uint8_t m_acc = 0;
    int m_n = 0;
};

// The bit stream of a token list (without the size word).
inline QByteArray encodeTokens(const std::vector<Token> &tokens)
{
    using namespace lzh;
    HuffModel m;
    m.StartHuff();
    BitWriter w;
    auto encodeChar = [&](int c) {
        std::vector<int> bits;
        int k = m.prnt[c + T];
        while (k != R) {
            const int parent = m.prnt[k];
            bits.push_back(k - m.son[parent]);
            k = parent;
        }
        for (auto b = bits.rbegin(); b != bits.rend(); ++b)
            w.put(unsigned(*b), 1);
        m.UpdateTree(c);
    };
    const PositionTables &t = positionTables();
    for (const Token &tok : tokens) {
        if (tok.literal >= 0) {
            encodeChar(tok.literal);
        } else {
            encodeChar(255 - THRESHOLD + tok.length);
            const int position = tok.distance - 1;
            const int upper = position >> 6;
            w.put(unsigned(t.p_code[upper]) >> (8 - t.p_len[upper]), t.p_len[upper]);
            w.put(unsigned(position & 0x3F), 6);
        }
    }
    return w.finish();
}

inline QByteArray u32(std::uint32_t v)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = char((v >> (8 * i)) & 0xFF);
    return b;
}

// A packed archive: the stated size, then the stream.
inline QByteArray packTokens(const std::vector<Token> &tokens, std::uint32_t statedSize)
{
    return u32(statedSize) + encodeTokens(tokens);
}

inline QByteArray pack(const QByteArray &data, const EncodeOptions &opt = {})
{
    return packTokens(tokenize(data, opt), std::uint32_t(data.size()));
}

// The unpacked container of named members.
using Members = QList<QPair<QByteArray, QByteArray>>;

inline QByteArray container(const Members &members, std::uint32_t version = 20000)
{
    QByteArray list;
    for (const auto &m : members)
        list += m.first + "\r\n";
    QByteArray c = u32(version) + u32(std::uint32_t(list.size())) + u32(0) + u32(0) + list;
    for (const auto &m : members)
        c += u32(std::uint32_t(m.second.size()));
    for (const auto &m : members)
        c += m.second;
    return c;
}

inline QByteArray packMembers(const Members &members, std::uint32_t version = 20000)
{
    return pack(container(members, version));
}

// CRC-16/ARC (reflected 0x8005, start 0), the checksum LHA keeps of each file.
inline std::uint16_t crc16Arc(const QByteArray &data)
{
    std::uint16_t crc = 0;
    for (const char ch : data) {
        crc ^= std::uint8_t(ch);
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? std::uint16_t((crc >> 1) ^ 0xA001) : std::uint16_t(crc >> 1);
    }
    return crc;
}

// A one-file LHA archive (level-0 header, method "-lh1-") whose body is the LZHUF stream of
// the tokens without the size word: LHA's "-lh1-" is the same coder. `data` is what the
// tokens decode to (for the sizes and the CRC).
inline QByteArray lh1ArchiveOfTokens(const QByteArray &fileName, const QByteArray &data,
                                     const std::vector<Token> &tokens)
{
    const QByteArray body = encodeTokens(tokens);
    QByteArray h;
    h += "-lh1-";
    h += u32(std::uint32_t(body.size()));
    h += u32(std::uint32_t(data.size()));
    h += u32(0x5B8D0000u);  // 2025-12-13 00:00 as an MS-DOS date and time
    h += char(0x20);        // archive attribute
    h += char(0);           // header level
    h += char(fileName.size());
    h += fileName;
    const std::uint16_t crc = crc16Arc(data);
    h += char(crc & 0xFF);
    h += char(crc >> 8);
    std::uint8_t sum = 0;
    for (const char ch : h)
        sum = std::uint8_t(sum + std::uint8_t(ch));
    QByteArray out;
    out += char(h.size());
    out += char(sum);
    out += h;
    out += body;
    out += char(0);  // end of archive
    return out;
}

inline QByteArray lh1Archive(const QByteArray &fileName, const QByteArray &data, const EncodeOptions &opt = {})
{
    return lh1ArchiveOfTokens(fileName, data, tokenize(data, opt));
}

} // namespace skinpack
