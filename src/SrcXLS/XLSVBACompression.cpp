// Compression and decompression of VBA compressed containers.
#include "XLSVBACompression.h"

#include "XLSByteReader.h"
#include "XLSError.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace {

constexpr int ChunkSize = 4096;
constexpr int MaxCompressedChunk = 4098;   // header included
// The most bytes a container may give (far beyond any VBA source).
constexpr qsizetype MaxOutput = qsizetype(64) * 1024 * 1024;

[[noreturn]] void fail() { throw EXLSError("VBA compression failed"); }

// Bits of a copy token that hold the offset, by the position in the chunk (at least 4).
int offsetBits(int position)
{
    // Positions up to 16 give 4 bits, 17 to 32 give 5, and 4096 would give 12. Compressor and
    // decompressor must use the same function, as the token does not say where it is split.
    int bits = 4;
    while ((1 << bits) < position)
        ++bits;
    return bits;
}

// Writes one chunk of at most 4096 bytes. Matches stay inside the chunk, so each chunk can be
// decoded without the earlier ones.
void appendChunk(QByteArray &out, const std::uint8_t *d, int n, bool bestMatch)
{
    // Candidates are found through chains of positions with the same first three bytes,
    // nearest first; the result is the same as trying every earlier position.
    std::vector<int> prev(size_t(n), -1);
    std::array<int, 4096> head;
    head.fill(-1);
    // Different byte triples can share a value, so a chain entry is only a candidate until the
    // bytes are compared. It reads d[p + 2], hence the checks against n.
    auto hash = [&](int p) { return ((d[p] << 4) ^ (d[p + 1] << 2) ^ d[p + 2]) & 4095; };
    int hashed = 0;   // positions below this are in the chains

    QByteArray body;
    body.reserve(MaxCompressedChunk);
    int p = 0;
    while (p < n) {
        const int flagPos = int(body.size());
        body.append(char(0));
        std::uint8_t flags = 0;
        for (int t = 0; t < 8 && p < n; ++t) {
            // Catches up with positions skipped by the last match. Position p itself is left out,
            // so an offset is at least 1.
            while (hashed < p && hashed + 2 < n) {
                const int h = hash(hashed);
                prev[size_t(hashed)] = head[size_t(h)];
                head[size_t(h)] = hashed;
                ++hashed;
            }
            const int bits = offsetBits(p);
            const int maxLen = (0xFFFF >> bits) + 3;
            int bestLen = 0, bestOff = 0;
            if (p + 2 < n) {
                const int limit = std::min(maxLen, n - p);
                for (int c = head[size_t(hash(p))]; c >= 0; c = prev[size_t(c)]) {
                    int len = 0;
                    // The match may run past p into the bytes it produces: seven equal bytes
                    // become one literal and a copy with offset 1 and length 6.
                    while (len < limit && d[c + len] == d[p + len])
                        ++len;
                    // Only a longer match replaces the best one, so among equal lengths the
                    // nearest stays.
                    if (len > bestLen) {
                        bestLen = len;
                        bestOff = p - c;
                        if (!bestMatch && bestLen >= 3)
                            break;
                        if (bestLen == limit)
                            break;
                    }
                }
            }
            if (bestLen >= 3) {
                // At position 20 the offset has 5 bits; offset 10 and length 5 give (9 << 11) | 2
                // = 0x4802.
                const std::uint16_t token =
                    std::uint16_t(((bestOff - 1) << (16 - bits)) | (bestLen - 3));
                body.append(char(token & 0xFF));
                body.append(char(token >> 8));
                flags |= std::uint8_t(1 << t);
                p += bestLen;
            } else {
                body.append(char(d[p]));
                ++p;
            }
        }
        // The flag byte was reserved before its tokens, since its bits are known only now.
        body[flagPos] = char(flags);
        if (body.size() + 2 > MaxCompressedChunk)
            break;
    }
    if (p >= n && body.size() + 2 <= MaxCompressedChunk) {
        // The low 12 bits hold the chunk size with header, less 3: a body of 100 bytes gives
        // 0xB063.
        const std::uint16_t header = std::uint16_t(0xB000 | (body.size() + 2 - 3));
        out.append(char(header & 0xFF));
        out.append(char(header >> 8));
        out.append(body);
        return;
    }
    // Incompressible: the chunk is stored raw, 4096 bytes (padded with zeros).
    out.append(char(0xFF));
    // Header 0x3FFF, low byte first: the compressed bit is clear and the size is 4095 + 3 = 4098.
    // 4096 literals would need 512 flag bytes on top, which is more than a chunk may hold.
    out.append(char(0x3F));
    out.append(reinterpret_cast<const char *>(d), n);
    out.append(QByteArray(ChunkSize - n, '\0'));
}

} // namespace

// Empty data gives just the signature byte 1, which VBADecompress turns back into empty data.
QByteArray VBACompress(const QByteArray &data, bool bestMatch)
{
    QByteArray out;
    out.reserve(data.size() + data.size() / 8 + 8);
    out.append(char(1));
    const auto *d = reinterpret_cast<const std::uint8_t *>(data.constData());
    for (qsizetype pos = 0; pos < data.size(); pos += ChunkSize)
        appendChunk(out, d + pos, int(std::min<qsizetype>(ChunkSize, data.size() - pos)),
                    bestMatch);
    return out;
}

QByteArray VBADecompress(const QByteArray &data, qsizetype offset)
{
    if (offset < 0 || offset >= data.size() || std::uint8_t(data[offset]) != 1)
        fail();
    const auto *d = reinterpret_cast<const std::uint8_t *>(data.constData());
    const qsizetype end = data.size();
    QByteArray out;
    qsizetype pos = offset + 1;
    while (pos < end) {
        if (end - pos < 2)
            fail();
        const std::uint16_t header = Load16(d + pos);
        if (((header >> 12) & 7) != 3)
            fail();
        // The size counts from the header, so this must be taken before pos moves on. A size
        // reaching past the data is cut to its end.
        const qsizetype chunkEnd = std::min(end, pos + (header & 0x0FFF) + 3);
        pos += 2;
        const qsizetype chunkStart = out.size();
        if (!(header & 0x8000)) {
            // A raw chunk: 4096 bytes, or what is left of the last one.
            const qsizetype n = std::min<qsizetype>(ChunkSize, end - pos);
            out.append(reinterpret_cast<const char *>(d + pos), n);
            pos += n;
            continue;
        }
        while (pos < chunkEnd) {
            const std::uint8_t flags = d[pos++];
            for (int t = 0; t < 8 && pos < chunkEnd; ++t) {
                if (!(flags & (1 << t))) {
                    out.append(char(d[pos++]));
                    continue;
                }
                if (chunkEnd - pos < 2)
                    fail();
                const std::uint16_t token = Load16(d + pos);
                pos += 2;
                // Counted from the start of the chunk, as in appendChunk, so that offsetBits
                // splits the token at the same place.
                const int position = int(out.size() - chunkStart);
                if (position == 0)
                    fail();
                const int bits = offsetBits(position);
                const int offset = (token >> (16 - bits)) + 1;
                const int length = (token & (0xFFFF >> bits)) + 3;
                // An offset beyond position would reach into the previous chunk.
                if (offset > position || position + length > ChunkSize)
                    fail();
                if (out.size() > MaxOutput)
                    fail();
                const qsizetype from = out.size() - offset;
                // Copied byte by byte, because a length above the offset reads bytes that this
                // same loop has just appended.
                for (int k = 0; k < length; ++k)
                    out.append(out.at(from + k));
            }
        }
    }
    return out;
}
