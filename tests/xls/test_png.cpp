// PNG pictures: decoding every colour type, bit depth and interlace method from files written
// independently (PngBytes.h) and by Qt; damaged and hostile files; the encoder's filters, IDAT
// sizes and output as Qt and pngfix read it; bitmaps (BMP / DIB) to PNG.
#include "PngBytes.h"
#include "TestSupport.h"

#include "drawing/XLSPng.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <zlib.h>

#include <functional>
#include <map>

using namespace pngbytes;

namespace {

// A PNG colour type with its bit depth, in this order; ihdr() takes the depth first.
struct Pair {
    int colorType, depth;
};
// The 15 combinations the PNG format allows: grey at five depths, colour at two, palette at four,
// and grey or colour with alpha at two each. Tests that loop over this table cover every pixel
// layout.
const Pair kPairs[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                       {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};

// Names the image in failure messages, since most tests run through many of them in one loop.
std::string describe(const Image &im)
{
    return "type " + std::to_string(im.colorType) + " depth " + std::to_string(im.depth) + " interlace "
        + std::to_string(im.interlace) + " " + std::to_string(im.w) + "x" + std::to_string(im.h);
}

// Every pixel of the decoded image against the construction.
void expectPixels(const TPNGObject &png, const Image &im)
{
    // An ASSERT in a helper leaves only the helper, so the caller goes on; here it keeps the loop
    // from reading pixels outside a picture of the wrong size.
    ASSERT_EQ(png.GetWidth(), im.w);
    ASSERT_EQ(png.GetHeight(), im.h);
    // Colour is taken from GetPixel and alpha from the converted image, so one pass tests both
    // ways out of the decoder. The top byte of GetPixel is not compared.
    const QImage shown = png.ToImage();
    int bad = 0;
    for (std::uint32_t y = 0; y < im.h; ++y)
        for (std::uint32_t x = 0; x < im.w; ++x) {
            const QRgb want = im.expected(x, y);
            const QRgb got = png.GetPixel(int(x), int(y));
            const int alpha = qAlpha(shown.pixel(int(x), int(y)));
            if ((got & 0xFFFFFF) != (want & 0xFFFFFF) || alpha != qAlpha(want)) {
                // Only the first four wrong pixels are printed; the count after the loop tells how
                // many there were.
                if (++bad < 5)
                    ADD_FAILURE() << describe(im) << " pixel " << x << "," << y << " got " << std::hex << got
                                  << " alpha " << alpha << " want " << want;
            }
        }
    EXPECT_EQ(bad, 0) << describe(im);
}

// Passes only when loading throws E or a class derived from it. A load that succeeds and any other
// standard exception are reported as two different failures, so a file refused for the wrong
// reason does not count.
template <class E> void expectLoadError(const QByteArray &bytes, const char *what)
{
    TPNGObject png;
    try {
        png.LoadFromBytes(bytes);
        ADD_FAILURE() << what << ": loaded";
    } catch (const E &) {
    } catch (const std::exception &e) {
        ADD_FAILURE() << what << ": other error " << e.what();
    }
}

// Leaves out the third argument of file(), the IDAT size, which only the tests about splitting
// need.
QByteArray fileOf(const Image &im, const QByteArray &extra = {}) { return file(im, extra); }

// Sets the size alone; colour type, depth, interlace and seed keep the defaults of Image, and a
// test overrides what it needs.
Image grey8(std::uint32_t w = 5, std::uint32_t h = 4)
{
    Image im;
    im.w = w;
    im.h = h;
    return im;
}

// The chunks of a file: (name, data).
std::vector<std::pair<QByteArray, QByteArray>> chunksOf(const QByteArray &bytes)
{
    std::vector<std::pair<QByteArray, QByteArray>> out;
    // Starts behind the 8 bytes of the signature.
    qsizetype at = 8;
    // A chunk takes at least 12 bytes: length, name and CRC of 4 each. Fewer bytes left over end
    // the walk.
    while (at + 12 <= bytes.size()) {
        const auto *p = reinterpret_cast<const std::uint8_t *>(bytes.constData() + at);
        // The length is big-endian and counts the data only. The sum is formed as an unsigned
        // 32-bit number and widened afterwards, so a length with the top bit set does not turn
        // negative.
        const qsizetype len = qsizetype(std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]);
        out.emplace_back(bytes.mid(at + 4, 4), bytes.mid(at + 8, len));
        // For IHDR with its 13 data bytes this steps from 8 to 8 + 12 + 13 = 33.
        at += 12 + len;
    }
    return out;
}

QByteArray inflateAll(const QByteArray &z)
{
    // 16 MiB is the ceiling for what these tests unpack. uncompress takes the capacity in len and
    // leaves the real size there; a larger result would give Z_BUF_ERROR and not Z_OK.
    QByteArray out(1 << 24, 0);
    uLongf len = uLongf(out.size());
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef *>(out.data()), &len,
                         reinterpret_cast<const Bytef *>(z.constData()), uLong(z.size())), Z_OK);
    out.resize(qsizetype(len));
    return out;
}

QByteArray idatOf(const QByteArray &bytes)
{
    // The image data is one zlib stream cut into chunks at arbitrary places, so the pieces must be
    // joined before anything is unpacked.
    QByteArray z;
    for (const auto &[name, data] : chunksOf(bytes))
        if (name == "IDAT")
            z += data;
    return inflateAll(z);
}

// "" when both show the same opaque colours, else the first difference.
std::string diffImages(const QImage &a, const QImage &b)
{
    // Checked first, since the loops use the size of a for both images.
    if (a.size() != b.size())
        return "sizes differ";
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if ((a.pixel(x, y) & 0xFFFFFF) != (b.pixel(x, y) & 0xFFFFFF)) {
                // The longest possible text, with two eleven-character numbers, is about 50
                // characters, well inside the buffer.
                char buf[96];
                std::snprintf(buf, sizeof buf, "at %d,%d: %06x against %06x", x, y, a.pixel(x, y) & 0xFFFFFF,
                              b.pixel(x, y) & 0xFFFFFF);
                return buf;
            }
    return {};
}

// The second opinion on our files. An image Qt can not read comes back null, which callers notice
// by its size or by isNull().
QImage qtRead(const QByteArray &bytes)
{
    QImage img;
    img.loadFromData(bytes, "PNG");
    return img;
}

} // namespace

// ---- decoding -------------------------------------------------------------------------------

TEST(PngDecode, EveryColourTypeDepthAndInterlace)
{
    // 15 layouts, with and without interlacing, in three sizes: 90 files.
    for (const Pair &p : kPairs)
        for (int interlace = 0; interlace < 2; ++interlace)
            for (auto [w, h] : {std::pair<std::uint32_t, std::uint32_t>{13, 11}, {1, 1}, {3, 9}}) {
                // The sizes aim at edges. At 13 pixels of 1 bit a row ends inside its second byte;
                // 1x1 leaves every interlace pass but the first empty; 3 pixels are too narrow for
                // the second pass, which begins at column 4.
                Image im;
                im.w = w;
                im.h = h;
                im.colorType = p.colorType;
                im.depth = p.depth;
                im.interlace = interlace;
                // Changes the pattern with width and depth, for instance 13 * 3 + 8 = 47, so the
                // pictures are not all cut from the same samples.
                im.seed = w * 3 + std::uint32_t(p.depth);
                TPNGObject png;
                png.LoadFromBytes(fileOf(im));
                expectPixels(png, im);
                EXPECT_EQ(png.InterlaceMethod, interlace);
            }
}

TEST(PngDecode, SixteenBitLowBytesAreKept)
{
    for (int type : {0, 2}) {
        Image im = grey8(7, 3);
        im.colorType = type;
        im.depth = 16;
        TPNGObject png;
        png.LoadFromBytes(fileOf(im));
        // The low bytes live in a plane of their own beside the 8-bit picture: a sample of 0xABCD
        // has 0xAB in the picture and 0xCD here.
        TChunkIHDR &h = png.Header();
        for (std::uint32_t y = 0; y < im.h; ++y)
            for (std::uint32_t x = 0; x < im.w; ++x) {
                if (type == 0)
                    EXPECT_EQ(h.ExtraScanline(y)[x], im.sample(x, y, 0) & 0xFF);
                else
                    EXPECT_EQ(h.ExtraScanline(y)[3 * x + 2], im.sample(x, y, 0) & 0xFF); // red, B G R order
            }
    }
}

TEST(PngDecode, FilesWrittenByQt)
{
    // Alpha runs from 40 to 220 over the 19 columns, so every pixel is translucent, and the other
    // channels stay below 256 without wrapping.
    QImage src(19, 7, QImage::Format_ARGB32);
    for (int y = 0; y < src.height(); ++y)
        for (int x = 0; x < src.width(); ++x)
            src.setPixel(x, y, qRgba(x * 13, y * 31, (x * y) % 256, 40 + x * 10));
    // Different source formats make Qt write different colour types and depths, from one bit per
    // pixel to 16 bits per sample.
    const QImage::Format formats[] = {QImage::Format_ARGB32, QImage::Format_RGB888, QImage::Format_Grayscale8,
                                      QImage::Format_Indexed8, QImage::Format_Mono, QImage::Format_RGBA64,
                                      QImage::Format_Grayscale16};
    for (QImage::Format f : formats) {
        const QImage img = src.convertToFormat(f);
        QByteArray bytes;
        QBuffer buf(&bytes);
        buf.open(QIODevice::WriteOnly);
        ASSERT_TRUE(img.save(&buf, "PNG"));
        TPNGObject png;
        png.LoadFromBytes(bytes);
        const QImage mine = png.ToImage();
        const QImage theirs = qtRead(bytes).convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(mine.size(), theirs.size());
        for (int y = 0; y < mine.height(); ++y)
            for (int x = 0; x < mine.width(); ++x) {
                const QRgb a = mine.pixel(x, y), b = theirs.pixel(x, y);
                // The differences of all four channels are added up. One step in each, which
                // 16-bit samples can cause when one side rounds and the other takes the high byte,
                // makes 4.
                ASSERT_LE(std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b))
                              + std::abs(qAlpha(a) - qAlpha(b)), 4)
                    << "format " << int(f) << " pixel " << x << "," << y;
            }
    }
}

TEST(PngDecode, IdatSplitAnywhereDecodesAsOneStream)
{
    // 30 rows of 1 + 40 * 4 bytes each. With one byte per chunk even the two bytes of the zlib
    // header arrive separately.
    Image im = grey8(40, 30);
    im.colorType = 6;
    for (int size : {1, 7, 100}) {
        TPNGObject png;
        // The third argument limits the data bytes per IDAT chunk.
        png.LoadFromBytes(file(im, {}, size));
        expectPixels(png, im);
        // The IDAT chunks after the first are consumed by the decoder, not kept.
        int idats = 0;
        for (int i = 0; i < png.ChunkCount(); ++i)
            idats += png.Chunk(i)->Name() == "IDAT";
        EXPECT_EQ(idats, 1);
    }
}

TEST(PngDecode, ChunksKeptDroppedAndRejected)
{
    const Image im = grey8();
    // An unknown ancillary chunk survives load and save byte for byte; cHRM is dropped.
    const QByteArray priv = chunk("prIv", QByteArray("\x00\x01\xFFprivate", 10));
    // 32 bytes is the proper length of a cHRM chunk, so it disappears because of its kind and not
    // because it is malformed. In the names used here the case of the first letter matters: small
    // in prIv means ancillary, capital in CrIt means critical.
    const QByteArray chrm = chunk("cHRM", QByteArray(32, '\x01'));
    TPNGObject png;
    png.LoadFromBytes(fileOf(im, priv + chrm));
    const QByteArray saved = png.SaveToBytes();
    // Searches for the whole chunk with length, name and CRC, not just for its data.
    EXPECT_TRUE(saved.contains(priv));
    EXPECT_FALSE(saved.contains("cHRM"));
    // An unknown critical chunk stops the load.
    expectLoadError<EPNGUnknownCriticalChunk>(fileOf(im, chunk("CrIt", "x")), "critical chunk");
}

TEST(PngDecode, SignatureAndHeaderErrors)
{
    const QByteArray good = fileOf(grey8());
    // Changes one signature byte at a time, so a check that skips any of the eight would be
    // noticed.
    for (int i = 0; i < 8; ++i) {
        QByteArray bad = good;
        bad[i] = char(bad[i] ^ 0x20);
        expectLoadError<EPNGInvalidFileHeader>(bad, "signature");
    }
    expectLoadError<EPNGInvalidFileHeader>(good.left(5), "short signature");

    // The smallest valid image data: a filter byte and one grey sample, both 0. With it the header
    // is the only thing wrong in the cases below.
    const QByteArray idat = chunk("IDAT", zlibPack(QByteArray(2, 0))) + chunk("IEND", {});
    // Width 65535 loads, 65536 does not.
    {
        TPNGObject png;
        // 65535 pixels of 1 bit need 8192 bytes, and the filter byte comes on top.
        png.LoadFromBytes(signature() + ihdr(65535, 1, 1, 0) + chunk("IDAT", zlibPack(QByteArray(1 + 8192, 0)))
                          + chunk("IEND", {}));
        EXPECT_EQ(png.GetWidth(), 65535u);
    }
    expectLoadError<EPNGSizeExceeds>(signature() + ihdr(65536, 1, 8, 0) + idat, "width 65536");
    expectLoadError<EPNGSizeExceeds>(signature() + ihdr(1, 70000, 8, 0) + idat, "height 70000");
    expectLoadError<EPNGIHDRNotFirst>(signature() + chunk("gAMA", be32(45455)) + ihdr(1, 1, 8, 0) + idat,
                                      "IHDR second");
    expectLoadError<EPngInvalidIHDR>(signature() + chunk("IHDR", QByteArray(12, 1)) + idat, "short IHDR");
    // The arguments of ihdr are width, height, depth, colour type, interlace and compression, so
    // this sets compression 1 and the next line interlace 2.
    expectLoadError<EPNGUnknownCompression>(signature() + ihdr(1, 1, 8, 0, 0, 1) + idat, "compression 1");
    expectLoadError<EPNGUnknownInterlace>(signature() + ihdr(1, 1, 8, 0, 2) + idat, "interlace 2");
    // Colour type and bit depth must be a pair of the format; the size must not be 0.
    const Pair badPairs[] = {{0, 3}, {0, 32}, {2, 4}, {3, 16}, {4, 1}, {6, 2}, {1, 8}, {5, 8}, {7, 8}};
    // Depth and colour type are swapped back to the order ihdr expects. The table has real colour
    // types with a depth they do not allow as well as the types 1, 5 and 7, which do not exist.
    for (const Pair &p : badPairs)
        expectLoadError<EPngInvalidIHDR>(signature() + ihdr(1, 1, p.depth, p.colorType) + idat, "bad pair");
    expectLoadError<EPngInvalidIHDR>(signature() + ihdr(0, 1, 8, 0) + idat, "width 0");
    // A header without image data.
    expectLoadError<EPNGNoImageData>(signature() + ihdr(1, 1, 8, 0) + chunk("IEND", {}), "no IDAT");
}

TEST(PngDecode, DamagedFilesRaiseCleanly)
{
    Image im = grey8(9, 9);
    im.colorType = 2;
    const QByteArray good = fileOf(im);
    // Every truncation raises one of the codec's errors (never a crash or a hang).
    for (qsizetype n = 8; n < good.size() - 12; ++n) {
        // The lengths start right behind the signature, whose own errors are tested above, and end
        // before the point where only the IEND chunk is missing. So each cut hits a header or the
        // image data.
        TPNGObject png;
        try {
            png.LoadFromBytes(good.left(n));
            ADD_FAILURE() << "truncated at " << n << " loaded";
        } catch (const EXLSError &) {
        }
    }
    // Every flipped byte past the signature raises or loads, never anything else.
    for (qsizetype n = 8; n < good.size(); ++n) {
        // One damaged byte per round, always in a fresh copy, so damages do not add up. Any
        // exception that is not an EXLSError leaves the loop and fails the test.
        QByteArray bad = good;
        bad[n] = char(bad[n] ^ 0x5A);
        TPNGObject png;
        try {
            png.LoadFromBytes(bad);
        } catch (const EXLSError &) {
        }
    }
    // CRC errors in a chunk, in the first and in a later IDAT.
    {
        QByteArray bad = fileOf(grey8(), chunk("tEXt", "a\0b"));
        bad[bad.indexOf("tEXt") + 6] = 'c';
        expectLoadError<EPngInvalidCRC>(bad, "tEXt crc");
    }
    for (int which : {0, 2}) {
        QByteArray bytes = file(im, {}, 20);
        qsizetype at = -1;
        // Walks from one IDAT name to the next; which = 2 ends at the third, in the middle of the
        // stream.
        for (int k = 0; k <= which; ++k)
            at = bytes.indexOf("IDAT", at + 1);
        // Behind the name come 4 + 20 bytes up to the first CRC byte. The data stays intact, so
        // only the check of the CRC can object.
        bytes[at + 4 + 20] = char(bytes[at + 4 + 20] ^ 1); // the CRC of a full 20-byte chunk
        expectLoadError<EPngInvalidCRC>(bytes, "IDAT crc");
    }
    // A chunk claiming 0xFFFFFFFF or more bytes than the file holds.
    const QByteArray head = signature() + ihdr(2, 2, 8, 0);
    // Read as a signed number this length is -1, and adding the chunk overhead to it in 32 bits
    // wraps around to a small value. The loader has to compare it with the bytes left and report
    // the early end.
    expectLoadError<EPngUnexpectedEnd>(head + be32(0xFFFFFFFF) + "tEXt" + "abc", "length 0xFFFFFFFF");
    expectLoadError<EPngUnexpectedEnd>(head + be32(0x7FFFFFF0) + "IDAT" + "abc", "IDAT past the end");
    expectLoadError<EPngUnexpectedEnd>(head + be32(0x7FFFFFF0) + "IDAT" + "abc", "IDAT past the end");
    // Another chunk inside the image data.
    {
        // The stream is good and would decode if the two pieces stood next to each other; only the
        // chunk between them is wrong.
        QByteArray z = zlibPack(scanlines(im));
        const QByteArray bytes = signature() + ihdr(im.w, im.h, 8, 2) + chunk("IDAT", z.left(10))
            + chunk("tEXt", "k\0v") + chunk("IDAT", z.mid(10)) + chunk("IEND", {});
        expectLoadError<EPNGMissingMultipleIDAT>(bytes, "tEXt between IDATs");
    }
    // The compressed data ends before the last row.
    {
        // The shortened rows are packed as a complete zlib stream. The error therefore has to come
        // from counting rows, not from zlib.
        const QByteArray rows = scanlines(im);
        const QByteArray bytes = signature() + ihdr(im.w, im.h, 8, 2)
            + chunk("IDAT", zlibPack(rows.left(rows.size() - 5))) + chunk("IEND", {});
        expectLoadError<EPNGMissingMultipleIDAT>(bytes, "short image data");
    }
    // Data that is not a zlib stream.
    expectLoadError<EPNGZLIBError>(head + chunk("IDAT", QByteArray("\x78\x9c\xff\xff\xff\xff", 6))
                                       + chunk("IEND", {}),
                                   "bad zlib data");
    // A huge image from a small file is refused before its pixels are allocated.
    const std::uint64_t cap = TPNGObject::MaxPixels;
    TPNGObject::MaxPixels = 1000;
    // 100 x 11 is 1100 pixels, just over the limit. The file has no IDAT at all, so this error
    // instead of the one for missing image data shows that the size is judged first.
    expectLoadError<EPNGOutMemory>(signature() + ihdr(100, 11, 8, 6) + chunk("IEND", {}), "pixel cap");
    TPNGObject::MaxPixels = cap;
}

TEST(PngDecode, PaletteTransparencyAndText)
{
    // A palette picture with 2-bit indexes, so its pixels use the entries 0 to 3.
    Image im = grey8(4, 4);
    im.colorType = 3;
    im.depth = 2;
    // A palette must be whole entries, at most 256 of them; tRNS at most 256 bytes.
    expectLoadError<EPNGInvalidPalette>(signature() + ihdr(4, 4, 8, 3) + chunk("PLTE", QByteArray(4, 1)) + chunk("IEND", {}),
                                        "PLTE of 4 bytes");
    // 771 is 257 * 3: whole entries, but one too many. The case before has 4 bytes, which is no
    // whole number of entries.
    expectLoadError<EPNGInvalidPalette>(signature() + ihdr(4, 4, 8, 3) + chunk("PLTE", QByteArray(771, 1)) + chunk("IEND", {}),
                                        "PLTE of 257 entries");
    expectLoadError<EPNGInvalidPalette>(signature() + ihdr(4, 4, 8, 3) + chunk("tRNS", QByteArray(257, 1)) + chunk("IEND", {}),
                                        "tRNS of 257 bytes");
    // A palette image with one transparent entry shows that entry's colour as transparent.
    {
        TPNGObject png;
        // tRNS gives one alpha byte per palette entry from the first on. Here entry 1 gets 0;
        // entry 3 has no byte and so stays opaque.
        png.LoadFromBytes(fileOf(im, chunk("tRNS", QByteArray("\xFF\x00\xFF", 3))));
        EXPECT_EQ(png.TransparencyMode(), TPNGTransparency::SingleColor);
        EXPECT_EQ(png.TransparentColor(), Image::paletteEntry(1) & 0xFFFFFF);
        const QImage shown = png.ToImage();
        for (std::uint32_t y = 0; y < im.h; ++y)
            for (std::uint32_t x = 0; x < im.w; ++x)
                EXPECT_EQ(qAlpha(shown.pixel(int(x), int(y))), im.sample(x, y, 0) == 1 ? 0 : 255);
    }
    {
        TPNGObject png;
        // Two entries are not opaque, one at half strength and one fully transparent, which a
        // single transparent colour can not express.
        png.LoadFromBytes(fileOf(im, chunk("tRNS", QByteArray("\x80\x00", 2))));
        EXPECT_EQ(png.TransparencyMode(), TPNGTransparency::Partial);
        EXPECT_EQ(qAlpha(png.ToImage().pixel(0, 0)), im.sample(0, 0, 0) == 0 ? 0x80 : im.sample(0, 0, 0) == 1 ? 0 : 255);
    }
    // One translucent entry: that entry is drawn translucent, and no other colour disappears.
    {
        TPNGObject png;
        png.LoadFromBytes(fileOf(im, chunk("tRNS", QByteArray("\xFF\xFF\x80", 3))));
        // The mode is the same as with an alpha of 0, so it does not tell how transparent the
        // colour is. The loop below checks that the image takes 0x80 from the chunk.
        EXPECT_EQ(png.TransparencyMode(), TPNGTransparency::SingleColor);
        EXPECT_EQ(png.TransparentColor(), Image::paletteEntry(2) & 0xFFFFFF);
        const QImage shown = png.ToImage();
        for (std::uint32_t y = 0; y < im.h; ++y)
            for (std::uint32_t x = 0; x < im.w; ++x)
                EXPECT_EQ(qAlpha(shown.pixel(int(x), int(y))), im.sample(x, y, 0) == 2 ? 0x80 : 255);
    }
    // A grey tRNS value beyond the ramp of a 1-bit image is masked, not used as an index.
    {
        Image g = grey8(3, 3);
        g.depth = 1;
        TPNGObject png;
        // The chunk says 0x00FF, but a 1-bit picture has only the greys 0 and 1. Keeping the
        // lowest bit gives 1, which is white.
        png.LoadFromBytes(fileOf(g, chunk("tRNS", QByteArray("\x00\xFF", 2))));
        EXPECT_EQ(png.TransparencyMode(), TPNGTransparency::SingleColor);
        EXPECT_EQ(png.TransparentColor(), 0xFFFFFFu);
    }
    // A pixel naming an entry the palette does not have.
    {
        Image p = grey8(2, 1);
        p.colorType = 3;
        p.depth = 8;
        // The palette has a single entry of three 9s. The row is filter 0, index 0 and then index
        // 5, which has no entry.
        const QByteArray bytes = signature() + ihdr(2, 1, 8, 3) + chunk("PLTE", QByteArray(3, 9))
            + chunk("IDAT", zlibPack(QByteArray("\x00\x00\x05", 3))) + chunk("IEND", {});
        TPNGObject png;
        png.LoadFromBytes(bytes);
        EXPECT_EQ(png.GetPixel(0, 0), qRgb(9, 9, 9));
        // The load accepts such a picture; the bad index is reported when the pixel is asked for.
        // A place outside the picture, as on the next line, gives 0 and no error.
        EXPECT_THROW(png.GetPixel(1, 0), EPngError);
        EXPECT_EQ(png.GetPixel(2, 0), 0u);
    }
    // Text chunks: with and without the separator, deflated, and a deflated text above the cap.
    {
        // A run of equal letters deflates to very little, so the file stays small and only the
        // unpacked size goes over the limit.
        const QByteArray big(TChunkzTXt::MaxText + 1, 'a');
        // The lengths are given because the texts contain zero bytes: Title, separator and Hello
        // make 5 + 1 + 5 = 11. In zTXt the second zero after the keyword is the compression
        // method.
        const QByteArray extra = chunk("tEXt", QByteArray("Title\0Hello", 11)) + chunk("tEXt", "NoSeparator")
            + chunk("zTXt", QByteArray("Comment\0\0", 9) + zlibPack("deflated text"))
            + chunk("zTXt", QByteArray("Bomb\0\0", 6) + zlibPack(big, 9))
            + chunk("zTXt", QByteArray("Broken\0\0\x01\x02\x03", 11));
        TPNGObject png;
        png.LoadFromBytes(fileOf(grey8(), extra));
        std::vector<std::pair<QByteArray, QByteArray>> texts;
        // Chunks come in file order. The cast also finds the deflated ones, so one list holds all
        // five.
        for (int i = 0; i < png.ChunkCount(); ++i)
            if (auto *t = dynamic_cast<TChunktEXt *>(png.Chunk(i)))
                texts.emplace_back(t->Keyword, t->Text);
        const std::vector<std::pair<QByteArray, QByteArray>> want = {
            {"Title", "Hello"}, {"NoSeparator", ""}, {"Comment", "deflated text"}, {"Bomb", ""}, {"Broken", ""}};
        // A text that is too long or does not unpack leaves an empty text under its keyword and
        // does not stop the load.
        EXPECT_EQ(texts, want);
    }
}

TEST(PngDecode, GammaCorrectsColoursAndIsUndoneOnSave)
{
    Image im = grey8(6, 2);
    im.colorType = 2;
    TPNGObject png;
    png.LoadFromBytes(fileOf(im, chunk("gAMA", be32(100000))));
    // gamma 1.0: 255 * (i / 255) ^ (1 / 2.2)
    const auto g = [](int i) { return int(std::nearbyint(255.0 * std::pow(i / 255.0, 1 / 2.2))); };
    // With this curve a sample of 128, for instance, becomes 186.
    const std::uint32_t r = im.sample(1, 1, 0);
    EXPECT_EQ(qRed(png.GetPixel(1, 1)), g(int(r)));
    // After clearing, the tables are the identity again.
    png.Clear();
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(png.GammaTable[std::size_t(i)], i);
}

// ---- encoding -------------------------------------------------------------------------------

TEST(PngEncode, RoundTripThroughQtAndOurselves)
{
    for (const Pair &p : kPairs)
        for (int interlace = 0; interlace < 2; ++interlace) {
            Image im;
            im.w = 17;
            im.h = 10;
            im.colorType = p.colorType;
            im.depth = p.depth;
            im.interlace = interlace;
            TPNGObject png;
            png.LoadFromBytes(fileOf(im));
            const QByteArray saved = png.SaveToBytes();
            // The saved file is judged twice, by our own decoder and then by Qt, so a mistake that
            // our writer and reader share would still show.
            TPNGObject again;
            again.LoadFromBytes(saved);
            expectPixels(again, im);
            // Qt reads the same colours (it rounds 16-bit samples where we take the high byte).
            const QImage qt = qtRead(saved).convertToFormat(QImage::Format_ARGB32);
            ASSERT_FALSE(qt.isNull()) << describe(im);
            // For a 16-bit sample of 0x12FF the high byte is 0x12, while rounding gives 0x13: one
            // step apart. At lower depths the colours must match exactly.
            const int tolerance = p.depth == 16 ? 1 : 0;
            for (std::uint32_t y = 0; y < im.h; ++y)
                for (std::uint32_t x = 0; x < im.w; ++x) {
                    const QRgb a = qt.pixel(int(x), int(y));
                    QRgb b = im.expected(x, y);
                    // Without an alpha channel Qt shows a pixel as opaque, so that is the alpha to
                    // expect.
                    if (p.colorType != 4 && p.colorType != 6)
                        b |= 0xFF000000u;
                    ASSERT_TRUE(std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance
                                && std::abs(qBlue(a) - qBlue(b)) <= tolerance && std::abs(qAlpha(a) - qAlpha(b)) <= tolerance)
                        << describe(im) << " at " << x << "," << y << std::hex << " qt " << a << " want " << b;
                }
            // 16-bit colour samples keep their low bytes.
            if (p.depth == 16 && (p.colorType == 0 || p.colorType == 2)) {
                // The 64-bit format keeps all 16 bits, so comparing one sample with its full value
                // shows whether the low byte was saved too.
                const QImage wide = qtRead(saved).convertToFormat(QImage::Format_RGBA64);
                EXPECT_EQ(wide.pixelColor(3, 2).rgba64().red(), im.sample(3, 2, 0)) << describe(im);
            }
        }
}

TEST(PngEncode, TwoBitGreySavesAtDepthFourWithTheSameGreys)
{
    Image im = grey8(9, 3);
    im.depth = 2;
    TPNGObject png;
    // The transparent grey is given in the 2-bit scale, so it has to be converted together with
    // the pixels.
    png.LoadFromBytes(fileOf(im, chunk("tRNS", QByteArray("\x00\x02", 2))));
    const QByteArray saved = png.SaveToBytes();
    const auto chunks = chunksOf(saved);
    ASSERT_EQ(chunks[0].first, "IHDR");
    // Byte 8 of the IHDR data, after width and height of 4 bytes each, is the bit depth. Going
    // from 2 to 4 bits multiplies each sample by 5, and the grey stays the same: 2 of 3 and 10 of
    // 15 are both 170.
    EXPECT_EQ(chunks[0].second[8], 4);
    // The transparent grey follows: 2 of 3 is 10 of 15.
    for (const auto &[name, data] : chunks)
        if (name == "tRNS")
            EXPECT_EQ(data, QByteArray("\x00\x0A", 2));
    const QImage qt = qtRead(saved).convertToFormat(QImage::Format_ARGB32);
    for (std::uint32_t x = 0; x < im.w; ++x) {
        const std::uint32_t s = im.sample(x, 1, 0);
        // Sample 2 is the transparent grey, and Qt returns such a pixel as 0 with its colour
        // cleared too.
        EXPECT_EQ(qt.pixel(int(x), 1), s == 2 ? 0u : im.expected(x, 1));
    }
}

TEST(PngEncode, FilterChoiceAndIdatChunks)
{
    // A noisy 24-bit image large enough for several IDAT chunks.
    Image im;
    // 300 rows of 901 bytes are 270300 bytes before packing, and noise hardly shrinks.
    im.w = 300;
    im.h = 300;
    im.colorType = 2;
    TPNGObject png;
    png.LoadFromBytes(fileOf(im));
    QByteArray saved = png.SaveToBytes();
    auto chunks = chunksOf(saved);
    std::vector<qsizetype> sizes;
    for (const auto &[name, data] : chunks)
        if (name == "IDAT")
            sizes.push_back(data.size());
    ASSERT_GE(sizes.size(), 3u);
    // All chunks but the last must be filled to the limit.
    for (std::size_t i = 0; i + 1 < sizes.size(); ++i)
        EXPECT_EQ(sizes[i], 65535);
    EXPECT_LT(sizes.back(), 65535);
    EXPECT_GT(sizes.back(), 0);
    // Default filter set: Sub on every row.
    const QByteArray rows = idatOf(saved);
    // Each unpacked row starts with its filter type, followed by 300 pixels of 3 bytes.
    const qsizetype stride = 1 + 300 * 3;
    ASSERT_EQ(rows.size(), stride * 300);
    for (qsizetype r = 0; r < 300; ++r)
        ASSERT_EQ(rows[r * stride], 1) << "row " << r;
    // A larger chunk size is honoured; values below 65535 are raised to it.
    png.SetMaxIdatSize(100);
    EXPECT_EQ(png.MaxIdatSize(), 65535u);
    // 4194304 bytes is more than the whole picture takes even unpacked, so one chunk must do.
    png.SetMaxIdatSize(1 << 22);
    chunks = chunksOf(png.SaveToBytes());
    EXPECT_EQ(std::count_if(chunks.begin(), chunks.end(), [](const auto &c) { return c.first == "IDAT"; }), 1);

    // Several filters: each row gets the best scoring one, ties going to the earlier filter.
    // Row 0 is constant (every filter scores the same: None), row 2 repeats row 1 (only Up
    // gives zeros), row 3 is a ramp (Sub and Paeth give a constant: Sub).
    const QByteArray noise("\x10\x80\x03\xF0\x22\x91\x07\x55", 8);
    // Four rows of 9 bytes, each a filter byte 0 and 8 grey samples. The ramp rises by 4, so Sub
    // turns it into 1 and seven 4s.
    const QByteArray rowsIn = QByteArray(1, 0) + QByteArray(8, 'A') + QByteArray(1, 0) + noise + QByteArray(1, 0)
        + noise + QByteArray(1, 0) + QByteArray("\x01\x05\x09\x0d\x11\x15\x19\x1d", 8);
    TPNGObject multi;
    multi.LoadFromBytes(signature() + ihdr(8, 4, 8, 0) + chunk("IDAT", zlibPack(rowsIn)) + chunk("IEND", {}));
    // Allows all five filters; with the default set used above there would be nothing to choose.
    multi.Filters = TPNGObject::pfNone | TPNGObject::pfSub | TPNGObject::pfUp | TPNGObject::pfAverage
        | TPNGObject::pfPaeth;
    const QByteArray out = idatOf(multi.SaveToBytes());
    ASSERT_EQ(out.size(), 36);
    // The rows start at 0, 9, 18 and 27. Row 1 is the first noise row, for which no particular
    // filter is expected.
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[18], 2);
    EXPECT_EQ(out[27], 1);
    TPNGObject back;
    back.LoadFromBytes(multi.SaveToBytes());
    // The chosen filters must cancel out when the file is read: the pixel data is compared byte
    // for byte.
    EXPECT_EQ(back.Header().ImageData(), multi.Header().ImageData());
    multi.Filters = TPNGObject::pfNone;
    const QByteArray none = idatOf(multi.SaveToBytes());
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ(none[r * 9], 0);
}

TEST(PngEncode, OutputPassesPngfix)
{
    const QString pngfix = QStandardPaths::findExecutable("pngfix");
    if (pngfix.isEmpty())
        GTEST_SKIP() << "pngfix (libpng-tools) is not installed";
    QTemporaryDir dir;
    int n = 0;
    for (const Pair &p : kPairs) {
        Image im;
        im.w = 33;
        im.h = 21;
        im.colorType = p.colorType;
        im.depth = p.depth;
        // n counts the files and moves on only where the path is made below, so interlacing
        // alternates from one layout to the next.
        im.interlace = n % 2;
        TPNGObject png;
        png.LoadFromBytes(fileOf(im));
        const QString path = dir.filePath(QString("p%1.png").arg(n++));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(png.SaveToBytes());
        // Closed before the other program starts, so that no bytes are still in our buffer.
        f.close();
        QProcess proc;
        proc.start(pngfix, {path});
        ASSERT_TRUE(proc.waitForFinished(testsupport::kPeerTimeoutMs));
        // pngfix checks the structure of the file and the zlib stream; anything other than exit
        // code 0 is shown with its output.
        EXPECT_EQ(proc.exitCode(), 0) << describe(im) << ": " << proc.readAll().toStdString();
    }
}

TEST(PngEncode, ResizeAndCopy)
{
    Image im = grey8(6, 5);
    im.colorType = 6;
    TPNGObject png;
    png.LoadFromBytes(fileOf(im));
    // The refused width must leave the picture as it was, since the pixel checks below still
    // expect the original.
    EXPECT_THROW(png.SetWidth(0), EPNGInvalidNewSize);
    // One side grows from 6 to 8 and the other shrinks from 5 to 3. Pixels keep their place and
    // are not scaled; the two new columns must be opaque although the picture has an alpha
    // channel.
    png.SetWidth(8);
    png.SetHeight(3);
    EXPECT_EQ(png.GetWidth(), 8u);
    EXPECT_EQ(png.GetHeight(), 3u);
    const QImage shown = png.ToImage();
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 8; ++x) {
            if (x < 6)
                EXPECT_EQ(shown.pixel(x, y), im.expected(std::uint32_t(x), std::uint32_t(y)));
            else
                EXPECT_EQ(qAlpha(shown.pixel(x, y)), 255);
        }
    TPNGObject copy;
    copy.Assign(png);
    EXPECT_EQ(copy.SaveToBytes(), png.SaveToBytes());
    TPNGObject empty;
    // Without an IHDR chunk asking for the header is an error, while asking for the width just
    // gives 0.
    EXPECT_THROW(empty.Header(), EPNGHeaderNotPresent);
    EXPECT_EQ(empty.GetWidth(), 0u);
    // A chunk takes over the content of its own kind only.
    EXPECT_THROW(TChunkPLTE(&png).Assign(TChunkIEND(&png)), EPngError);
}

// ---- bitmaps to PNG -------------------------------------------------------------------------

namespace {

// Lowest byte first, the order of bitmap headers; PNG numbers go the other way round and use be32.
QByteArray u32le(std::uint32_t v) { QByteArray b(4, 0); for (int i = 0; i < 4; ++i) b[i] = char(v >> (8 * i)); return b; }
QByteArray u16le(std::uint16_t v) { QByteArray b(2, 0); b[0] = char(v); b[1] = char(v >> 8); return b; }

// Builds bitmap files from a few settings, with pixel values that value() can repeat for the
// comparison. The defaults give a bottom-up 24-bit file of 7x5 with a 40-byte header.
struct Bmp {
    int w = 7, h = 5, bpp = 24;
    bool topDown = false, fileHeader = true, core = false;
    std::uint32_t compression = 0, colorsUsed = 0;
    std::vector<std::uint32_t> masks; // BI_BITFIELDS masks, after the header

    // Above 8 bits there is no colour table. A colorsUsed of 0 stands for the full table, such as
    // 16 entries at 4 bits.
    int tableSize() const { return bpp > 8 ? 0 : colorsUsed ? int(colorsUsed) : 1 << bpp; }
    std::uint32_t value(int x, int y) const
    {
        const std::uint32_t v = std::uint32_t(x * 73 + y * 151 + x * y * 5 + 11) * 2654435761u;
        // 32-bit pixels take v whole, because shifting 1u by 32 is not defined. Otherwise the
        // result stays inside the colour table: with 4 bits and 6 colours the mask is 15 % 6 = 3,
        // so the indexes run from 0 to 3.
        return bpp >= 32 ? v : (v >> 7) & ((1u << bpp) - 1) % std::uint32_t(bpp <= 8 ? tableSize() : 1u << bpp);
    }
    QByteArray bytes() const
    {
        // Rows are padded to whole 4 bytes: 7 pixels of 24 bits are 168 bits or 21 bytes, and the
        // row takes 24.
        const int stride = ((bpp * w + 31) & ~31) / 8;
        QByteArray bits(stride * h, 0);
        for (int row = 0; row < h; ++row) {
            const int y = topDown ? row : h - 1 - row; // picture row stored at file row `row`
            auto *p = reinterpret_cast<std::uint8_t *>(bits.data()) + row * stride;
            for (int x = 0; x < w; ++x) {
                const std::uint32_t v = value(x, y);
                switch (bpp) {
                // The leftmost pixel sits in the highest bits. At 4 bits pixel 0 is shifted by 4
                // and pixel 1 by 0 within the same byte, and they can be ORed in because the rows
                // start out as zeros.
                case 1: case 4: case 8: p[x * bpp / 8] |= std::uint8_t(v << (8 - bpp - (x * bpp) % 8)); break;
                case 16: p[2 * x] = std::uint8_t(v); p[2 * x + 1] = std::uint8_t(v >> 8); break;
                case 24: p[3 * x] = std::uint8_t(v); p[3 * x + 1] = std::uint8_t(v >> 8); p[3 * x + 2] = std::uint8_t(v >> 16); break;
                default: for (int i = 0; i < 4; ++i) p[4 * x + i] = std::uint8_t(v >> (8 * i)); break;
                }
            }
        }
        QByteArray dib;
        // The 12-byte header has 16-bit sizes and no fields for compression, colours used or a
        // negative height, so those settings have no effect on it.
        if (core) {
            dib = u32le(12) + u16le(std::uint16_t(w)) + u16le(std::uint16_t(h)) + u16le(1) + u16le(std::uint16_t(bpp));
        } else {
            // A negative height marks a picture stored from the top row down; the rows above were
            // placed to match.
            dib = u32le(40) + u32le(std::uint32_t(w)) + u32le(std::uint32_t(topDown ? -h : h)) + u16le(1)
                + u16le(std::uint16_t(bpp)) + u32le(compression) + u32le(std::uint32_t(bits.size())) + u32le(2835)
                + u32le(2835) + u32le(colorsUsed) + u32le(0);
            for (std::uint32_t m : masks)
                dib += u32le(m);
        }
        // Entries are blue, green, red and, except with the core header, a zero byte. As 37 is
        // odd, i * 37 gives a different blue for each of up to 256 entries, so no two entries
        // share a colour.
        for (int i = 0; i < tableSize(); ++i) {
            dib.append(char(i * 37));
            dib.append(char(255 - i * 11));
            dib.append(char(i * 5 + 3));
            if (!core)
                dib.append('\0');
        }
        if (!fileHeader)
            return dib + bits;
        // The pixels begin after the 14-byte file header, the DIB header, the masks and the table:
        // 14 + 40 + 1024 = 1078 for a full 8-bit table.
        const std::uint32_t off = 14 + std::uint32_t(dib.size());
        return "BM" + u32le(off + std::uint32_t(bits.size())) + u32le(0) + u32le(off) + dib + bits;
    }
};

// What Pillow makes of a bitmap file.
QImage pillowRead(const QByteArray &bmp)
{
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.bmp")), out = dir.filePath(QStringLiteral("out.png"));
    QFile f(in);
    f.open(QIODevice::WriteOnly);
    f.write(bmp);
    // Closed so that Python sees the complete file. The image is loaded before the function
    // returns, while the temporary folder still exists.
    f.close();
    const auto r = testsupport::runPython(
        QStringLiteral("import sys\nfrom PIL import Image\nImage.open(sys.argv[1]).convert('RGB').save(sys.argv[2])\n"),
        {in, out});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return QImage(out);
}

} // namespace

TEST(PngBitmap, BitmapsOfEveryDepthEncodeAsQtReadsThem)
{
    std::vector<std::pair<std::string, Bmp>> cases;
    // Every case starts from a fresh Bmp, so a change made for one does not reach the next.
    auto add = [&](std::string name, auto change) { Bmp b; change(b); cases.emplace_back(std::move(name), b); };
    // 19 pixels of 1 bit end inside the third byte of the row.
    add("1 bit", [](Bmp &b) { b.bpp = 1; b.w = 19; });
    add("4 bit", [](Bmp &b) { b.bpp = 4; });
    add("4 bit, 6 colours used", [](Bmp &b) { b.bpp = 4; b.colorsUsed = 6; });
    add("8 bit", [](Bmp &b) { b.bpp = 8; });
    add("8 bit top-down", [](Bmp &b) { b.bpp = 8; b.topDown = true; });
    add("8 bit packed DIB", [](Bmp &b) { b.bpp = 8; b.fileHeader = false; });
    add("8 bit core header", [](Bmp &b) { b.bpp = 8; b.core = true; });
    add("16 bit 5-5-5", [](Bmp &b) { b.bpp = 16; });
    add("16 bit 5-6-5", [](Bmp &b) { b.bpp = 16; b.compression = 3; b.masks = {0xF800, 0x07E0, 0x001F}; });
    // 5 pixels are 15 bytes, so exactly one byte of padding follows.
    add("24 bit", [](Bmp &b) { b.bpp = 24; b.w = 5; });
    add("32 bit", [](Bmp &b) { b.bpp = 32; });
    // These masks put red in the lowest byte, the reverse of the usual order, so ignoring them
    // would swap red and blue.
    add("32 bit bitfields", [](Bmp &b) { b.bpp = 32; b.compression = 3; b.masks = {0xFF, 0xFF00, 0xFF0000}; });
    for (const auto &[name, b] : cases) {
        SCOPED_TRACE(name);
        const QByteArray file = b.bytes();
        TBitmap bmp;
        bmp.LoadFromBytes(file);
        // Palette depths are kept, and everything deeper is held as 24 bits.
        EXPECT_EQ(bmp.BitsPerPixel, b.bpp <= 8 ? b.bpp : 24);
        QByteArray forQt = b.fileHeader ? file : QByteArray();
        // Puts a file header in front of the same bytes. The offset assumes a 40-byte header and
        // 256 table entries, which fits the only case without a file header.
        if (!b.fileHeader) // Qt reads bitmap files only
            forQt = "BM" + u32le(14 + std::uint32_t(file.size())) + u32le(0) + u32le(14 + 40 + 4 * 256) + file;
        QImage qtBmp;
        ASSERT_TRUE(qtBmp.loadFromData(forQt, "BMP"));
        // Qt widens the 5- and 6-bit channels of 16-bit bitmaps by shifting (white shows as
        // 248, 252, 248); Pillow scales them to the full range, as we do.
        const QImage want = (b.bpp == 16 ? pillowRead(forQt) : qtBmp).convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(diffImages(bmp.ToImage(), want), "");

        TPNGObject png;
        png.Assign(bmp);
        std::vector<QByteArray> names;
        for (int i = 0; i < png.ChunkCount(); ++i)
            names.push_back(png.Chunk(i)->Name());
        // A bitmap with a colour table becomes a palette PNG of the same depth; the others become
        // 8-bit colour without PLTE.
        const std::vector<QByteArray> expectNames = b.bpp <= 8 ? std::vector<QByteArray>{"IHDR", "PLTE", "IDAT", "IEND"}
                                                              : std::vector<QByteArray>{"IHDR", "IDAT", "IEND"};
        EXPECT_EQ(names, expectNames);
        EXPECT_EQ(png.Header().ColorType, b.bpp <= 8 ? 3 : 2);
        EXPECT_EQ(png.Header().BitDepth, b.bpp <= 8 ? b.bpp : 8);
        const QByteArray saved = png.SaveToBytes();
        EXPECT_EQ(diffImages(qtRead(saved), want), "");
        // And back to a bitmap.
        TPNGObject back;
        // The way back goes from PNG to bitmap to bitmap file and into a new bitmap, and each
        // station must still show the picture of the start.
        back.LoadFromBytes(saved);
        TBitmap out;
        back.AssignTo(out);
        EXPECT_EQ(diffImages(out.ToImage(), want), "");
        TBitmap reread;
        reread.LoadFromBytes(out.SaveToBytes());
        EXPECT_EQ(diffImages(reread.ToImage(), want), "");
    }
}

TEST(PngBitmap, TransparentColourBecomesTrns)
{
    Bmp b;
    b.bpp = 8;
    TBitmap bmp;
    bmp.LoadFromBytes(b.bytes());
    bmp.Transparent = true;
    // Entry 3 is the only one with this colour, so exactly one index becomes transparent.
    bmp.TransparentColor = bmp.ColorTable[3];
    TPNGObject png;
    png.Assign(bmp);
    auto *t = png.FindChunk<TChunktRNS>();
    ASSERT_NE(t, nullptr);
    // The chunk ends with the transparent entry; the entries after it have no byte and count as
    // opaque.
    EXPECT_EQ(t->Data(), QByteArray("\xFF\xFF\xFF\x00", 4));
    EXPECT_EQ(png.TransparencyMode(), TPNGTransparency::SingleColor);
    const QImage qt = qtRead(png.SaveToBytes()).convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < b.h; ++y)
        for (int x = 0; x < b.w; ++x)
            EXPECT_EQ(qAlpha(qt.pixel(x, y)), b.value(x, y) == 3 ? 0 : 255);

    b.bpp = 24;
    bmp.LoadFromBytes(b.bytes());
    bmp.Transparent = true;
    // In a colour picture the transparent colour need not occur among the pixels. tRNS stores it
    // as three 16-bit values, hence the zero before each byte.
    bmp.TransparentColor = qRgb(0x12, 0x34, 0x56);
    // The object still holds the palette picture from above, and assigning must replace its tRNS
    // chunk as well.
    png.Assign(bmp);
    EXPECT_EQ(png.FindChunk<TChunktRNS>()->Data(), QByteArray("\x00\x12\x00\x34\x00\x56", 6));
    EXPECT_EQ(png.TransparentColor(), 0x123456u);
}

TEST(PngBitmap, BadBitmapsAreRefused)
{
    Bmp b;
    b.bpp = 8;
    const QByteArray good = b.bytes();
    std::vector<std::pair<const char *, QByteArray>> cases;
    // Overwrites bytes in a copy without changing its length. The places used are 10 for the
    // offset of the pixels, 14 for the header size, 18 and 22 for width and height, 28 for the
    // bits per pixel and 30 for the compression.
    auto patched = [&](int at, QByteArray with) { QByteArray x = good; x.replace(at, with.size(), with); return x; };
    cases.emplace_back("empty", QByteArray());
    cases.emplace_back("file header only", good.left(14));
    cases.emplace_back("bits cut short", good.left(good.size() - 1));
    // 100 bytes into a table of 1024.
    cases.emplace_back("colour table cut short", good.left(14 + 40 + 100));
    cases.emplace_back("header size 20", patched(14, u32le(20)));
    cases.emplace_back("width 0", patched(18, u32le(0)));
    cases.emplace_back("height 0", patched(22, u32le(0)));
    cases.emplace_back("2 bits per pixel", patched(28, u16le(2)));
    cases.emplace_back("run-length", patched(30, u32le(1)));
    cases.emplace_back("bitfields at 8 bits", patched(30, u32le(3)));
    cases.emplace_back("bits offset past the end", patched(10, u32le(0x7FFFFFFF)));
    // Rows of 60000 bytes in a file that holds only 40 bytes of pixels.
    cases.emplace_back("huge", patched(18, u32le(60000)) );
    for (const auto &[name, bytes] : cases) {
        TBitmap bmp;
        EXPECT_THROW(bmp.LoadFromBytes(bytes), EInvalidGraphic) << name;
    }
}

TEST(PngBitmap, DrawBlendsWithTheCanvas)
{
    Image im = grey8(4, 4);
    im.colorType = 6;
    TPNGObject png;
    png.LoadFromBytes(fileOf(im));
    QImage canvas(8, 8, QImage::Format_RGB32);
    canvas.fill(qRgb(255, 255, 255));
    {
        // The painter lives in its own block so that drawing has ended before the canvas is read.
        QPainter p(&canvas);
        png.Draw(p, QRect(0, 0, 8, 8)); // stretched 2x
    }
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            // At double size each picture pixel covers a square of 2x2 on the canvas, so halving
            // the place finds its source.
            const QRgb s = im.expected(std::uint32_t(x / 2), std::uint32_t(y / 2));
            const int a = qAlpha(s);
            // The usual mix with a white ground: a channel of 100 at alpha 128 gives (12800 +
            // 32385) / 255 = 177. The tolerance of 2 below leaves room for other ways of rounding.
            const auto blend = [a](int c) { return (c * a + 255 * (255 - a)) / 255; };
            const QRgb d = canvas.pixel(x, y);
            EXPECT_NEAR(qRed(d), blend(qRed(s)), 2);
            EXPECT_NEAR(qGreen(d), blend(qGreen(s)), 2);
            EXPECT_NEAR(qBlue(d), blend(qBlue(s)), 2);
        }
}

TEST(PngPixels, SetPixelThenGetPixelOnEveryLayout)
{
    // set is the colour written and get the one that comes back, which differs where the layout
    // can not hold it: grey 36 at 4 bits becomes 2 of 15 and reads as 34, and grey 90 at 2 bits
    // becomes 1 of 3 and reads as 85.
    struct Case {
        int colorType, depth;
        QRgb set, get;
    };
    // Palette images take the nearest palette entry; grey + alpha takes the red byte.
    const Case cases[] = {
        {2, 8, qRgb(10, 20, 30), qRgb(10, 20, 30)},      {6, 16, qRgb(200, 100, 50), qRgb(200, 100, 50)},
        {4, 8, qRgb(77, 1, 2), qRgb(77, 77, 77)},         {0, 8, qRgb(100, 100, 100), qRgb(100, 100, 100)},
        {0, 4, qRgb(36, 36, 36), qRgb(34, 34, 34)},       {0, 1, qRgb(200, 200, 200), qRgb(255, 255, 255)},
        {0, 2, qRgb(90, 90, 90), qRgb(85, 85, 85)},       {3, 8, Image::paletteEntry(77), Image::paletteEntry(77)},
        {3, 2, Image::paletteEntry(2), Image::paletteEntry(2)},
    };
    for (const Case &c : cases) {
        Image im = grey8(5, 3);
        im.colorType = c.colorType;
        im.depth = c.depth;
        TPNGObject png;
        png.LoadFromBytes(fileOf(im));
        png.SetPixel(3, 1, c.set);
        png.SetPixel(-1, 0, c.set); // outside: ignored
        png.SetPixel(5, 0, c.set);
        EXPECT_EQ(png.GetPixel(3, 1), c.get) << c.colorType << "/" << c.depth;
        // Below 8 bits several pixels share a byte; at 2 bits pixels 0 to 3 do. Writing pixel 3
        // must leave the bits of its neighbours alone.
        EXPECT_EQ(png.GetPixel(2, 1), im.expected(2, 1) | 0xFF000000u) << c.colorType << "/" << c.depth;
        EXPECT_EQ(png.GetPixel(4, 1), im.expected(4, 1) | 0xFF000000u) << c.colorType << "/" << c.depth;
        EXPECT_EQ(png.GetPixel(5, 0), 0u);
        // What was set is saved.
        TPNGObject back;
        // Read from the saved bytes, so a change that reached only some converted copy of the
        // picture would not pass.
        back.LoadFromBytes(png.SaveToBytes());
        EXPECT_EQ(back.GetPixel(3, 1), c.get) << c.colorType << "/" << c.depth;
    }
}

TEST(PngPixels, DrawKeepsTheCanvasUnderTransparentPixels)
{
    // Single transparent colour: masked pixels keep the canvas; without transparency every
    // pixel is copied.
    Image im = grey8(4, 3);
    im.colorType = 3;
    im.depth = 2;
    for (bool transparent : {true, false}) {
        TPNGObject png;
        // The second alpha byte is 0, so palette entry 1 is the transparent one.
        png.LoadFromBytes(fileOf(im, transparent ? chunk("tRNS", QByteArray("\xFF\x00", 2)) : QByteArray()));
        QImage canvas(4, 3, QImage::Format_RGB32);
        canvas.fill(qRgb(1, 2, 3));
        {
            QPainter p(&canvas);
            png.Draw(p, QRect(0, 0, 4, 3));
            png.Draw(p, QRect(2, 2, 0, 0)); // empty: nothing
        }
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) {
                const bool masked = transparent && im.sample(std::uint32_t(x), std::uint32_t(y), 0) == 1;
                EXPECT_EQ(canvas.pixel(x, y), masked ? qRgb(1, 2, 3) : im.expected(std::uint32_t(x), std::uint32_t(y)));
            }
        TBitmap bmp;
        png.AssignTo(bmp);
        // 2-bit pixels move up to 4 bits, since bitmaps of 2 bits are not accepted, as the test of
        // bad bitmaps shows.
        EXPECT_EQ(bmp.BitsPerPixel, 4);
        EXPECT_EQ(bmp.Transparent, transparent);
        if (transparent)
            EXPECT_EQ(bmp.TransparentColor, Image::paletteEntry(1) & 0xFFFFFF);
    }
}

TEST(PngPixels, ClipboardRoundTrip)
{
    Image im = grey8(6, 4);
    im.colorType = 2;
    TPNGObject png;
    png.LoadFromBytes(fileOf(im));
    png.SaveToClipboard();
    TPNGObject pasted;
    pasted.LoadFromClipboard();
    // Colour type 2 shows that an opaque colour picture has not picked up an alpha channel on its
    // way through the clipboard.
    EXPECT_EQ(pasted.Header().ColorType, 2);
    EXPECT_EQ(diffImages(pasted.ToImage(), png.ToImage()), "");
}

TEST(PngChunks, AncillaryFieldsSurviveASave)
{
    // The two resolutions differ by one, 0x0B13 = 2835 and 0x0B12 = 2834, so mixing up X and Y
    // would be noticed.
    const QByteArray extra = chunk("gAMA", be32(45455)) + chunk("pHYs", QByteArray("\x00\x00\x0B\x13\x00\x00\x0B\x12\x01", 9))
        + chunk("tIME", QByteArray("\x07\xEA\x0C\x0C\x16\x1E\x05", 7)) + chunk("tEXt", QByteArray("Author\0me", 9))
        + chunk("zTXt", QByteArray("Empty\0\0", 7) + zlibPack(""));
    TPNGObject png;
    png.LoadFromBytes(fileOf(grey8(), extra));
    const auto *phys = png.FindChunk<TChunkpHYs>();
    ASSERT_NE(phys, nullptr);
    EXPECT_EQ(phys->PPUnitX, 2835u);
    EXPECT_EQ(phys->PPUnitY, 2834u);
    // The year is stored big-endian: 0x07EA is 2026.
    EXPECT_EQ(png.FindChunk<TChunktIME>()->Year, 2026);
    EXPECT_EQ(png.FindChunk<TChunkgAMA>()->Gamma, 45455u);
    const auto chunks = chunksOf(png.SaveToBytes());
    // A map keeps one chunk per name, which is enough here because each kind occurs once; the
    // order is checked on the list itself.
    std::map<QByteArray, QByteArray> byName;
    for (const auto &[n, d] : chunks)
        byName[n] = d;
    EXPECT_EQ(byName["pHYs"], QByteArray("\x00\x00\x0B\x13\x00\x00\x0B\x12\x01", 9));
    EXPECT_EQ(byName["tIME"], QByteArray("\x07\xEA\x0C\x0C\x16\x1E\x05", 7));
    EXPECT_EQ(byName["gAMA"], be32(45455));
    EXPECT_EQ(byName["tEXt"], QByteArray("Author\0me", 9));
    // An empty deflated text is saved as one blank.
    const QByteArray z = byName["zTXt"];
    ASSERT_TRUE(z.startsWith(QByteArray("Empty\0\0", 7)));
    EXPECT_EQ(inflateAll(z.mid(7)), " ");
    EXPECT_EQ(chunks.front().first, "IHDR");
    EXPECT_EQ(chunks.back().first, "IEND");
}

TEST(PngDecode, InterlacedFilesWrittenByImageMagick)
{
    const QString convert = QStandardPaths::findExecutable("convert");
    if (convert.isEmpty())
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    QTemporaryDir dir;
    const QStringList source = {"-size", "29x17", "plasma:fractal", "-seed", "3"};
    // With 29x17 pixels i + j is at most 44, so the alpha rises across the picture and stays just
    // below full strength.
    const QStringList alpha = {"-alpha", "set", "-channel", "A", "-fx", "(i+j)/46", "+channel"};
    const QStringList grey = {"-colorspace", "Gray"};
    // The depth is asked for twice, once for the picture and once for the PNG writer.
    auto depth = [](int d) { return QStringList{"-depth", QString::number(d), "-define", QString("png:bit-depth=%1").arg(d)}; };
    auto type = [](int t) { return QStringList{"-define", QString("png:color-type=%1").arg(t)}; };
    const std::vector<std::pair<QStringList, QString>> files = {
        {grey + depth(1) + type(0), "g1.png"},   {grey + depth(2) + type(0), "g2.png"},
        {grey + depth(4) + type(0), "g4.png"},   {grey + depth(8) + type(0), "g8.png"},
        {grey + depth(16) + type(0), "g16.png"}, {grey + alpha + type(4), "ga.png"},
        {grey + alpha + depth(16) + type(4), "ga16.png"}, {{}, "PNG24:rgb8.png"},
        {{"-depth", "16"}, "PNG48:rgb16.png"},   {alpha, "PNG32:rgba8.png"},
        {alpha + QStringList{"-depth", "16"}, "PNG64:rgba16.png"},
        {{"-colors", "2", "-define", "png:bit-depth=1"}, "PNG8:p1.png"},
        {{"-colors", "4", "-define", "png:bit-depth=2"}, "PNG8:p2.png"},
        {{"-colors", "12", "-define", "png:bit-depth=4"}, "PNG8:p4.png"},
        {{"-colors", "200"}, "PNG8:p8.png"},
    };
    for (const auto &[options, target] : files) {
        // The part after the last colon is the file name; a target without a colon is the name as
        // a whole.
        const QString path = dir.filePath(target.section(':', -1));
        QProcess proc;
        // Puts the format prefix back in front of the full path, as in PNG24: followed by the
        // path, and asks for interlacing in every file.
        proc.start(convert, source + options + QStringList{"-interlace", "PNG"}
                                + QStringList{target.contains(':') ? target.section(':', 0, 0) + ":" + path : path});
        ASSERT_TRUE(proc.waitForFinished(testsupport::kPeerTimeoutMs));
        ASSERT_EQ(proc.exitCode(), 0) << target.toStdString() << proc.readAllStandardError().toStdString();
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        // Signature, length and name take 16 bytes, width and height 8, then depth, colour type,
        // compression and filter 4, so byte 28 is the interlace method. Without this check the
        // test could pass on plain files.
        ASSERT_EQ(bytes[28], 1) << target.toStdString() << ": not interlaced";
        TPNGObject png;
        png.LoadFromBytes(bytes);
        const QImage mine = png.ToImage();
        const QImage theirs = qtRead(bytes).convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(mine.size(), theirs.size());
        int worst = 0;
        for (int y = 0; y < mine.height(); ++y)
            for (int x = 0; x < mine.width(); ++x) {
                const QRgb a = mine.pixel(x, y), b = theirs.pixel(x, y);
                // Keeps the largest difference of any channel, so one bad pixel is not lost in an
                // average. One step is allowed for the rounding of 16-bit samples.
                worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                  std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
            }
        EXPECT_LE(worst, 1) << target.toStdString();
    }
}
