/*
 * Builds a complete PNG in memory from a description that stores no pixels. A sample is computed
 * from its coordinates, channel and seed, so the bytes written and the colours a test expects come
 * from the same function and agree without a shared buffer. For a file, the samples are packed
 * into rows pass by pass, filtered, compressed as one zlib stream and cut into chunks between the
 * header and the end chunk. The smaller builders can also be called alone to assemble other files.
 */
#pragma once
// A small PNG writer for tests: every colour type, bit depth and interlace method, each row with
// its own filter type (row number mod 5), pixels known by construction. Written straight from the
// PNG format, independent of the codec under test.
#include <QByteArray>
#include <QRgb>

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace pngbytes {

struct Image {
    std::uint32_t w = 1, h = 1;
    int colorType = 0, depth = 8, interlace = 0;
    std::uint32_t seed = 1;

    int channels() const
    {
        switch (colorType) {
        case 2: return 3;
        case 4: return 2;
        case 6: return 4;
        default: return 1;
        }
    }
    std::uint32_t maxSample() const { return (1u << depth) - 1; }
    // Sample c of pixel (x, y).
    std::uint32_t sample(std::uint32_t x, std::uint32_t y, int c) const
    {
        // Unsigned arithmetic wraps, so large coordinates are fine. The last shift folds high bits
        // into the low ones, which are all that the mask keeps at small depths.
        std::uint32_t v = (x * 2654435761u) ^ (y * 40503u + std::uint32_t(c) * 977u + seed * 7919u);
        v ^= v >> 13;
        v *= 0x5bd1e995u;
        v ^= v >> 15;
        return v & maxSample();
    }
    // Palette of colour type 3: 2^depth entries.
    static QRgb paletteEntry(std::uint32_t i) { return qRgb(int(i * 3 % 256), int(255 - i), int(i * 7 % 256)); }
    std::uint32_t paletteSize() const { return 1u << depth; }

    // The colour and alpha a decoder shows at 8 bits per sample.
    QRgb expected(std::uint32_t x, std::uint32_t y) const
    {
        // 16-bit samples keep their high byte; smaller ones are scaled to the full range, so 7 at
        // depth 4 gives 7 * 255 / 15 = 119.
        auto to8 = [&](std::uint32_t s) -> int { return depth == 16 ? int(s >> 8) : int(s * 255 / maxSample()); };
        switch (colorType) {
        case 0: { const int g = to8(sample(x, y, 0)); return qRgb(g, g, g); }
        case 3: return paletteEntry(sample(x, y, 0));
        case 2: return qRgb(to8(sample(x, y, 0)), to8(sample(x, y, 1)), to8(sample(x, y, 2)));
        case 4: { const int g = to8(sample(x, y, 0)); return qRgba(g, g, g, to8(sample(x, y, 1))); }
        default: return qRgba(to8(sample(x, y, 0)), to8(sample(x, y, 1)), to8(sample(x, y, 2)), to8(sample(x, y, 3)));
        }
    }

    std::size_t rowBytes(std::uint32_t width) const { return (std::size_t(width) * channels() * depth + 7) / 8; }
    // Distance in bytes to the matching byte of the pixel on the left: 6 for 16-bit RGB, and 1
    // when a pixel is smaller than a byte.
    std::size_t filterOffset() const { return std::max<std::size_t>(1, std::size_t(channels()) * depth / 8); }

    std::vector<std::uint8_t> rawRow(std::uint32_t y, std::uint32_t x0, std::uint32_t step, std::uint32_t count) const
    {
        // Must start as zeros: samples below 16 bits are OR-ed in, and unused bits at the row's
        // end stay 0.
        std::vector<std::uint8_t> row(rowBytes(count), 0);
        std::size_t bit = 0;
        for (std::uint32_t j = 0; j < count; ++j)
            for (int c = 0; c < channels(); ++c) {
                const std::uint32_t s = sample(x0 + j * step, y, c);
                if (depth == 16) {
                    row[bit / 8] = std::uint8_t(s >> 8);
                    row[bit / 8 + 1] = std::uint8_t(s);
                } else {
                    // The leftmost sample takes the highest bits: at depth 2 the second one (bit
                    // 2) is shifted by 8 - 2 - 2 = 4.
                    row[bit / 8] |= std::uint8_t(s << (8 - depth - int(bit % 8)));
                }
                bit += std::size_t(depth);
            }
        return row;
    }
};

inline std::uint8_t paeth(int a, int b, int c)
{
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    // The order of the comparisons settles ties: left, then above, then upper left. A decoder must
    // choose the same way.
    return std::uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Both rows are unfiltered bytes, and prev must be at least as long as raw. The result is one byte
// longer, for the filter type in front.
inline std::vector<std::uint8_t> filtered(const std::vector<std::uint8_t> &raw, const std::vector<std::uint8_t> &prev,
                                          std::size_t fo, int type)
{
    std::vector<std::uint8_t> out(raw.size() + 1);
    out[0] = std::uint8_t(type);
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const int a = i >= fo ? raw[i - fo] : 0, b = prev[i], c = i >= fo ? prev[i - fo] : 0;
        int p = 0;
        switch (type) {
        case 1: p = a; break;
        case 2: p = b; break;
        case 3: p = (a + b) / 2; break;
        case 4: p = paeth(a, b, c); break;
        default: break;
        }
        // The difference wraps modulo 256: 5 - 10 is stored as 251.
        out[i + 1] = std::uint8_t(raw[i] - p);
    }
    return out;
}

// The filtered, uncompressed image data.
inline QByteArray scanlines(const Image &im)
{
    QByteArray out;
    // Counts on across interlace passes, so a later pass can begin with any filter type.
    int rowNo = 0;
    auto pass = [&](std::uint32_t cs, std::uint32_t cstep, std::uint32_t rs, std::uint32_t rstep) {
        // A pass without pixels adds nothing, not even filter bytes. This also keeps the
        // subtraction below from wrapping.
        if (im.w <= cs || im.h <= rs)
            return;
        // Columns in the pass, rounded up: width 13 from column 4 in steps of 8 gives (9 + 7) / 8
        // = 2, columns 4 and 12.
        const std::uint32_t pw = (im.w - cs + cstep - 1) / cstep;
        // Each pass is filtered as an image of its own, with zeros above its first row.
        std::vector<std::uint8_t> prev(im.rowBytes(pw), 0);
        for (std::uint32_t y = rs; y < im.h; y += rstep) {
            const auto raw = im.rawRow(y, cs, cstep, pw);
            const auto f = filtered(raw, prev, im.filterOffset(), rowNo++ % 5);
            out.append(reinterpret_cast<const char *>(f.data()), qsizetype(f.size()));
            prev = raw;
        }
    };
    if (im.interlace) {
        // Each pass as first column, column step, first row, row step.
        const std::uint32_t p[7][4] = {{0, 8, 0, 8}, {4, 8, 0, 8}, {0, 4, 4, 8}, {2, 4, 0, 4},
                                       {0, 2, 2, 4}, {1, 2, 0, 2}, {0, 1, 1, 2}};
        for (const auto &q : p)
            pass(q[0], q[1], q[2], q[3]);
    } else {
        pass(0, 1, 0, 1);
    }
    return out;
}

inline QByteArray zlibPack(const QByteArray &data, int level = 6)
{
    uLongf len = compressBound(uLong(data.size()));
    QByteArray out(qsizetype(len), 0);
    compress2(reinterpret_cast<Bytef *>(out.data()), &len, reinterpret_cast<const Bytef *>(data.constData()),
              uLong(data.size()), level);
    // compress2 has replaced the capacity in len with the size written.
    out.resize(qsizetype(len));
    return out;
}

inline QByteArray be32(std::uint32_t v)
{
    QByteArray b(4, 0);
    b[0] = char(v >> 24);
    b[1] = char(v >> 16);
    b[2] = char(v >> 8);
    b[3] = char(v);
    return b;
}

inline QByteArray chunk(const QByteArray &name, const QByteArray &data)
{
    const QByteArray body = name + data;
    // The checksum covers name and data; the length field counts the data alone.
    const std::uint32_t crc = std::uint32_t(crc32(0, reinterpret_cast<const Bytef *>(body.constData()), uInt(body.size())));
    return be32(std::uint32_t(data.size())) + body + be32(crc);
}

inline QByteArray signature() { return QByteArray("\x89PNG\r\n\x1a\n", 8); }

inline QByteArray ihdr(std::uint32_t w, std::uint32_t h, int depth, int colorType, int interlace = 0,
                       int compression = 0)
{
    QByteArray d = be32(w) + be32(h);
    d.append(char(depth));
    d.append(char(colorType));
    d.append(char(compression));
    d.append('\0');
    d.append(char(interlace));
    return chunk("IHDR", d);
}

inline QByteArray plte(const Image &im)
{
    QByteArray d;
    for (std::uint32_t i = 0; i < im.paletteSize(); ++i) {
        const QRgb c = Image::paletteEntry(i);
        d.append(char(qRed(c)));
        d.append(char(qGreen(c)));
        d.append(char(qBlue(c)));
    }
    return chunk("PLTE", d);
}

// A whole file: the image data compressed and split into IDAT chunks of at most idatSize bytes,
// with `extra` chunks put before the image data.
inline QByteArray file(const Image &im, const QByteArray &extra = {}, int idatSize = 1 << 30)
{
    QByteArray out = signature() + ihdr(im.w, im.h, im.depth, im.colorType, im.interlace);
    if (im.colorType == 3)
        out += plte(im);
    // Must already be whole chunks, as chunk() makes them; they land after any palette.
    out += extra;
    const QByteArray z = zlibPack(scanlines(im));
    // Cuts may fall anywhere in the zlib stream: 25 bytes at idatSize 10 give chunks of 10, 10 and
    // 5. idatSize must be positive for the loop to advance.
    for (qsizetype at = 0; at < z.size(); at += idatSize)
        out += chunk("IDAT", z.mid(at, idatSize));
    return out + chunk("IEND", {});
}

} // namespace pngbytes
