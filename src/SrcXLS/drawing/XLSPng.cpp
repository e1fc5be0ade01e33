// PNG chunks, the streaming decoder and the encoder.
#include "XLSPng.h"

#include <QBuffer>
#include <QIODevice>

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

// ---- exceptions -----------------------------------------------------------------------------

EPNGInvalidFileHeader::EPNGInvalidFileHeader()
    : EXLSError("The file being readed is not a valid \"Portable Network Graphics\" image because it "
                "contains an invalid header. This file may be corruped, try obtaining it again.") {}
EPNGIHDRNotFirst::EPNGIHDRNotFirst()
    : EXLSError("This \"Portable Network Graphics\" image is not supported or it might be invalid.\r\n"
                "(IHDR chunk is not the first)") {}
EPngUnexpectedEnd::EPngUnexpectedEnd()
    : EXLSError("This \"Portable Network Graphics\" image is invalid because the decoder found an "
                "unexpected end of the file.") {}
EPngInvalidCRC::EPngInvalidCRC()
    : EXLSError("This \"Portable Network Graphics\" image is not valid because it contains invalid "
                "pieces of data (crc error)") {}
EPngInvalidIHDR::EPngInvalidIHDR()
    : EXLSError("The \"Portable Network Graphics\" image could not be loaded because one of its main "
                "piece of data (ihdr) might be corrupted") {}
EPNGSizeExceeds::EPNGSizeExceeds()
    : EXLSError("This \"Portable Network Graphics\" image is not supported because either it's width "
                "or height exceeds the maximum size, which is 65535 pixels length.") {}
EPNGUnknownCompression::EPNGUnknownCompression()
    : EXLSError("This \"Portable Network Graphics\" image is encoded with an unknown compression "
                "scheme which could not be decoded.") {}
EPNGUnknownInterlace::EPNGUnknownInterlace()
    : EXLSError("This \"Portable Network Graphics\" image uses an unknown interlace scheme which "
                "could not be decoded.") {}
EPNGUnknownCriticalChunk::EPNGUnknownCriticalChunk()
    : EXLSError("This \"Portable Network Graphics\" image contains an unknown critical part which "
                "could not be decoded.") {}
EPNGInvalidPalette::EPNGInvalidPalette()
    : EXLSError("The \"Portable Network Graphics\" image contains an invalid palette.") {}
EPNGMissingMultipleIDAT::EPNGMissingMultipleIDAT()
    : EXLSError("This \"Portable Network Graphics\" image is invalid because it has missing image "
                "parts.") {}
EPNGNoImageData::EPNGNoImageData()
    : EXLSError("This \"Portable Network Graphics\" image contains no data.") {}
EPNGHeaderNotPresent::EPNGHeaderNotPresent()
    : EXLSError("This operation is not valid because the current image contains no valid header.") {}
EPNGOutMemory::EPNGOutMemory()
    : EXLSError("Some operation could not be performed because the system is out of resources. "
                "Close some windows and try again.") {}
EPNGInvalidNewSize::EPNGInvalidNewSize()
    : EXLSError("The new size provided for image resizing is invalid.") {}
EPNGZLIBError::EPNGZLIBError(int zlibCode)
    : EXLSError(QStringLiteral("Could not decompress the image because it contains invalid "
                               "compressed data.\r\n Description: ")
                + QString::fromLatin1(zError(zlibCode))) {}
EPngError EPngError::Incompatible() { return EPngError("The chunks must be compatible to be assigned."); }
EPngError EPngError::NoPaletteEntry() { return EPngError("There is no such palette entry."); }
EInvalidGraphic::EInvalidGraphic() : EXLSError("Bitmap image is not valid") {}

// Upper limit on width times height, 67,108,864 pixels: 8192 x 8192 still passes, one more row
// does not. PrepareImageData checks it before memory is taken, on loading and on resizing.
std::uint64_t TPNGObject::MaxPixels = std::uint64_t(1) << 26;

namespace {

const std::uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::uint32_t kMaxChunkLength = 0x7FFFFFFF;
// Largest number of compressed bytes read in one go. It also sizes the inflater's buffer, so reads
// must not exceed it.
constexpr std::uint32_t kInputBuffer = 65535;

std::uint32_t be32(const char *p)
{
    // Goes through unsigned bytes because plain char may be signed, and a byte such as 0xFF would
    // then spread its sign over the higher bits.
    const auto *u = reinterpret_cast<const std::uint8_t *>(p);
    return std::uint32_t(u[0]) << 24 | std::uint32_t(u[1]) << 16 | std::uint32_t(u[2]) << 8 | u[3];
}

void putBe32(QByteArray &out, std::uint32_t v)
{
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out.append(b, 4);
}

void writeAll(QIODevice &out, const char *data, qint64 size)
{
    // A short write counts as failure; an empty block does not reach the device at all.
    if (size > 0 && out.write(data, size) != size)
        throw EXLSError("Stream write error");
}

// Standard adjacent-byte predictors.
std::uint8_t paeth(int a, int b, int c)
{
    // a is the byte to the left, b the one above, c the one above left. The nearest to a + b - c
    // wins, ties going to a, then b: 10, 20 and 15 give p = 15 and distances 5, 5 and 0, so c is
    // returned. Encoder and decoder must break ties alike.
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return std::uint8_t(a);
    return std::uint8_t(pb <= pc ? b : c);
}

// Undoes a row filter in place. prev is the restored row above, all zero for the first row of a
// pass, and fo is the distance in bytes back to the left neighbour. Bytes must be handled left to
// right, since row[i - fo] has to be restored before it is used. Sums wrap modulo 256.
void unfilterRow(std::uint8_t *row, const std::uint8_t *prev, std::size_t n, std::size_t fo, int type)
{
    switch (type) {
    case 1:
        // The first fo bytes have no left neighbour, which counts as 0, so they stay as they are.
        for (std::size_t i = fo; i < n; ++i)
            row[i] = std::uint8_t(row[i] + row[i - fo]);
        break;
    case 2:
        for (std::size_t i = 0; i < n; ++i)
            row[i] = std::uint8_t(row[i] + prev[i]);
        break;
    case 3:
        for (std::size_t i = 0; i < n; ++i) {
            // Held as int so that the sum with the byte above does not wrap: 200 and 100 average
            // to 150.
            const int a = i >= fo ? row[i - fo] : 0;
            row[i] = std::uint8_t(row[i] + ((a + prev[i]) >> 1));
        }
        break;
    case 4:
        for (std::size_t i = 0; i < n; ++i) {
            const int a = i >= fo ? row[i - fo] : 0;
            const int c = i >= fo ? prev[i - fo] : 0;
            row[i] = std::uint8_t(row[i] + paeth(a, prev[i], c));
        }
        break;
    default: // None, and unknown filter types leave the row as it is
        break;
    }
}

// Packed samples of 1, 2, 4 or 8 bits, most significant first.
inline unsigned getPacked(const std::uint8_t *row, std::size_t x, int bits)
{
    if (bits == 8)
        return row[x];
    const std::size_t bit = x * std::size_t(bits);
    // Counts from the top of the byte: with 2 bits, sample 5 starts at bit 10, so it lies in byte
    // 1 with a shift of 8 - 2 - 2 = 4.
    const int shift = 8 - bits - int(bit & 7);
    return (row[bit >> 3] >> shift) & ((1u << bits) - 1);
}

inline void putPacked(std::uint8_t *row, std::size_t x, int bits, unsigned v)
{
    if (bits == 8) {
        row[x] = std::uint8_t(v);
        return;
    }
    const std::size_t bit = x * std::size_t(bits);
    const int shift = 8 - bits - int(bit & 7);
    // Clears just the sample's own bits, so neighbours in the same byte survive. Bits of v beyond
    // the sample width are cut off.
    const unsigned mask = ((1u << bits) - 1) << shift;
    row[bit >> 3] = std::uint8_t((row[bit >> 3] & ~mask) | ((v << shift) & mask));
}

// Rounds to the nearest for non-negative values and multiplies in 64 bits to avoid overflow. With
// 1, 255 and 15 it gives (255 + 7) / 15 = 17.
int muldiv(int a, int b, int c) { return c == 0 ? 0 : int((std::int64_t(a) * b + c / 2) / c); }

// A fixed palette for palette images until PLTE replaces it.
std::vector<QRgb> fixedPalette(int entries)
{
    std::vector<QRgb> p(std::size_t(entries), qRgb(0, 0, 0));
    if (entries == 2) {
        p[1] = qRgb(255, 255, 255);
    } else if (entries == 16) {
        static const QRgb vga[16] = {
            qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
            qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(192, 192, 192),
            qRgb(128, 128, 128), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
            qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255)};
        std::copy(vga, vga + 16, p.begin());
    } else if (entries == 256) {
        int i = 0;
        // The 6 x 6 x 6 colour cube fills entries 0 to 215; the loop after it fills the other 40
        // with greys from 0 to 234.
        for (int r = 0; r < 6; ++r)
            for (int g = 0; g < 6; ++g)
                for (int b = 0; b < 6; ++b)
                    p[std::size_t(i++)] = qRgb(r * 51, g * 51, b * 51);
        for (int k = 0; i < 256; ++i, ++k)
            p[std::size_t(i)] = qRgb(k * 6, k * 6, k * 6);
    }
    return p;
}

} // namespace

// Continues a CRC over more bytes, starting from 0, so name and data can be fed in separate calls.
// zlib takes the size as a uInt, hence the pieces of at most 1 GiB.
std::uint32_t PngUpdateCrc(std::uint32_t crc, const void *data, std::size_t size)
{
    const auto *p = static_cast<const Bytef *>(data);
    while (size > 0) {
        const uInt n = uInt(std::min<std::size_t>(size, 1u << 30));
        crc = std::uint32_t(crc32(crc, p, n));
        p += n;
        size -= n;
    }
    return crc;
}

// ---- input ----------------------------------------------------------------------------------

class PngReader {
public:
    // Keeps a reference, so the device must outlive the reader.
    explicit PngReader(QIODevice &device) : dev(device) {}

    // Loops because a device may deliver fewer bytes than asked for. False means that the end or
    // an error came first; part of dst may then already be filled.
    bool read(void *dst, qint64 n)
    {
        char *p = static_cast<char *>(dst);
        while (n > 0) {
            const qint64 got = dev.read(p, n);
            if (got <= 0)
                return false;
            p += got;
            n -= got;
        }
        return true;
    }
    bool readU32(std::uint32_t &v)
    {
        char b[4];
        if (!read(b, 4))
            return false;
        v = be32(b);
        return true;
    }
    // Bytes left in the stream, or -1 when the device cannot tell.
    qint64 remaining() const { return dev.isSequential() ? -1 : dev.size() - dev.pos(); }
    // Refuses an impossible length before anything is read or allocated for it. On a sequential
    // device the remaining size is unknown (-1), so just the fixed limit applies there.
    void checkLength(std::uint32_t n) const
    {
        const qint64 left = remaining();
        if (n > kMaxChunkLength || (left >= 0 && qint64(n) > left))
            throw EPngUnexpectedEnd();
    }
    // Exactly n bytes; the buffer grows with what really arrives.
    QByteArray readData(std::uint32_t n)
    {
        checkLength(n);
        QByteArray out;
        try {
            qint64 left = n;
            while (left > 0) {
                // At most 1 MiB is added per turn, so a large length on a device of unknown size
                // takes memory only as bytes arrive. A chunk of 3,000,000 bytes needs three turns.
                const qint64 step = std::min<qint64>(left, 1 << 20);
                const qsizetype at = out.size();
                out.resize(at + step);
                if (!read(out.data() + at, step))
                    throw EPngUnexpectedEnd();
                left -= step;
            }
        } catch (const std::bad_alloc &) {
            throw EPNGOutMemory();
        }
        return out;
    }
    // Reads and drops the bytes instead of seeking, which also works on sequential devices.
    void skip(std::uint32_t n)
    {
        checkLength(n);
        char buf[4096];
        qint64 left = n;
        while (left > 0) {
            const qint64 step = std::min<qint64>(left, sizeof buf);
            if (!read(buf, step))
                throw EPngUnexpectedEnd();
            left -= step;
        }
    }

    QIODevice &dev;
};

// ---- TChunk ---------------------------------------------------------------------------------

TChunk::TChunk(TPNGObject *owner, const QByteArray &name) : FOwner(owner), FName(name) {}

// Requires exactly the same class on both sides. Derived versions call this first, because the
// check here is what makes their static_cast of source valid.
void TChunk::Assign(const TChunk &source)
{
    if (typeid(*this) != typeid(source))
        throw EPngError::Incompatible();
    FName = source.FName;
    FData = source.FData;
}

// Checks the CRC, which covers the four name bytes and the data but not the length. The derived
// versions below call this first and then decode FData, except TChunkIDAT, which streams its data
// instead.
bool TChunk::LoadFromStream(PngReader &in, const QByteArray &name, std::uint32_t size)
{
    FName = name;
    FData = in.readData(size);
    std::uint32_t crc = 0;
    if (!in.readU32(crc))
        throw EPngUnexpectedEnd();
    std::uint32_t mine = PngUpdateCrc(0, name.constData(), 4);
    mine = PngUpdateCrc(mine, FData.constData(), std::size_t(FData.size()));
    if (crc != mine)
        throw EPngInvalidCRC();
    return true;
}

// Length and name are gathered in head so that the CRC can start from the name at offset 4,
// leaving the length out.
void TChunk::WriteChunk(QIODevice &out, const QByteArray &data) const
{
    QByteArray head;
    putBe32(head, std::uint32_t(data.size()));
    head.append(FName.left(4));
    std::uint32_t crc = PngUpdateCrc(0, head.constData() + 4, 4);
    crc = PngUpdateCrc(crc, data.constData(), std::size_t(data.size()));
    QByteArray tail;
    putBe32(tail, crc);
    writeAll(out, head.constData(), head.size());
    writeAll(out, data.constData(), data.size());
    writeAll(out, tail.constData(), 4);
}

bool TChunk::SaveToStream(QIODevice &out)
{
    WriteChunk(out, FData);
    return true;
}

// Names without a class of their own get a plain TChunk, which keeps their bytes unchanged;
// LoadChunks recognises them by that exact type. TPNGObject::Assign relies on the same name giving
// the same class again.
std::unique_ptr<TChunk> CreatePngChunk(TPNGObject *owner, const QByteArray &name)
{
    if (name == "IEND")
        return std::make_unique<TChunkIEND>(owner);
    if (name == "IHDR")
        return std::make_unique<TChunkIHDR>(owner);
    if (name == "IDAT")
        return std::make_unique<TChunkIDAT>(owner);
    if (name == "PLTE")
        return std::make_unique<TChunkPLTE>(owner);
    if (name == "gAMA")
        return std::make_unique<TChunkgAMA>(owner);
    if (name == "tRNS")
        return std::make_unique<TChunktRNS>(owner);
    if (name == "pHYs")
        return std::make_unique<TChunkpHYs>(owner);
    if (name == "tIME")
        return std::make_unique<TChunktIME>(owner);
    if (name == "tEXt")
        return std::make_unique<TChunktEXt>(owner);
    if (name == "zTXt")
        return std::make_unique<TChunkzTXt>(owner);
    return std::make_unique<TChunk>(owner, name);
}

// ---- IHDR -----------------------------------------------------------------------------------

namespace {

// The formulas in dibBits, PngRowBytes and FilterOffset count on a pair that passed this test, for
// instance on types 2, 4 and 6 having whole bytes per sample.
bool validPair(int colorType, int depth)
{
    switch (colorType) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6: return depth == 8 || depth == 16;
    default: return false;
    }
}

// Bits per pixel in memory, which differ from the file's: 2-bit samples are widened to 4, 16-bit
// grey keeps its high byte, grey with alpha holds just the grey, and colour takes 24 bits. Alpha
// and the low bytes go to FAlpha and FExtra.
int dibBits(int colorType, int depth)
{
    switch (colorType) {
    case 0:
    case 3: return depth == 2 ? 4 : depth == 16 ? 8 : depth;
    case 4: return 8;
    default: return 24;
    }
}

} // namespace

// Size of one PNG row without its filter byte. Types 2, 4 and 6 divide exactly; the packed types
// round up, so 10 pixels at depth 1 take (10 + 7) / 8 = 2 bytes.
std::uint64_t TChunkIHDR::PngRowBytes(std::uint32_t width) const
{
    const std::uint64_t bits = std::uint64_t(width) * BitDepth;
    switch (ColorType) {
    case 2: return bits * 3 / 8;
    case 4: return bits * 2 / 8;
    case 6: return bits * 4 / 8;
    default: return (bits + 7) / 8;
    }
}

// Distance in bytes between a sample and the same one in the previous pixel, as the row filters
// need it: 16-bit RGB gives 48 / 8 = 6. Depths below 8 use 1, because several pixels share a byte.
int TChunkIHDR::FilterOffset() const
{
    switch (ColorType) {
    case 0: return BitDepth == 16 ? 2 : 1;
    case 2: return BitDepth * 3 / 8;
    case 4: return BitDepth * 2 / 8;
    case 6: return BitDepth * 4 / 8;
    default: return 1;
    }
}

// Runs before this chunk is in the owner's list, so it must not call FOwner->Header(). Sizes and
// palette are set up here, but pixel memory is left to TChunkIDAT, which allocates once the rows
// have arrived.
bool TChunkIHDR::LoadFromStream(PngReader &in, const QByteArray &name, std::uint32_t size)
{
    TChunk::LoadFromStream(in, name, size);
    if (FData.size() < 13)
        throw EPngInvalidIHDR();
    const char *d = FData.constData();
    Width = be32(d);
    Height = be32(d + 4);
    BitDepth = std::uint8_t(d[8]);
    ColorType = std::uint8_t(d[9]);
    CompressionMethod = std::uint8_t(d[10]);
    FilterMethod = std::uint8_t(d[11]);
    InterlaceMethod = std::uint8_t(d[12]);
    if (Width >= 65536 || Height >= 65536)
        throw EPNGSizeExceeds();
    if (CompressionMethod != 0)
        throw EPNGUnknownCompression();
    if (InterlaceMethod > 1)
        throw EPNGUnknownInterlace();
    if (Width == 0 || Height == 0 || !validPair(ColorType, BitDepth))
        throw EPngInvalidIHDR();
    // The encoder goes by the owner's copy, so a caller can change it after loading and save in
    // the other mode.
    FOwner->InterlaceMethod = InterlaceMethod;
    PrepareImageData(false);
    return true;
}

// Needs FBytesPerRow from PrepareImageData. FExtra is laid out like the pixels, while FAlpha has
// one byte per pixel and no padding. If one allocation fails, all three buffers are emptied, so no
// half-built image remains.
void TChunkIHDR::AllocateImage()
{
    try {
        FImageData.assign(FBytesPerRow * Height, 0);
        if (ColorType == 4 || ColorType == 6)
            FAlpha.assign(std::size_t(Width) * Height, 0);
        if (BitDepth == 16)
            FExtra.assign(FBytesPerRow * Height, 0);
    } catch (const std::bad_alloc &) {
        FImageData.clear();
        FAlpha.clear();
        FExtra.clear();
        throw EPNGOutMemory();
    }
}

// Derives the memory layout from Width, Height, ColorType and BitDepth. The old pixels and palette
// are dropped first, which is why Resize moves them out before calling.
void TChunkIHDR::PrepareImageData(bool allocate)
{
    FImageData.clear();
    FAlpha.clear();
    FExtra.clear();
    FPalette.clear();
    FColorTable.fill(0);
    if (!validPair(ColorType, BitDepth))
        throw EPngInvalidIHDR();
    if (std::uint64_t(Width) * Height > TPNGObject::MaxPixels)
        throw EPNGOutMemory();
    FBitsPerPixel = dibBits(ColorType, BitDepth);
    // Rows are padded to a multiple of 4 bytes, as in Windows bitmaps: 5 pixels of 24 bits are 120
    // bits, rounded up to 128, so 16 bytes.
    FBytesPerRow = ((std::size_t(FBitsPerPixel) * Width + 31) & ~std::size_t(31)) / 8;
    if (allocate)
        AllocateImage();
    if (FBitsPerPixel > 8)
        return;
    const int dibEntries = 1 << FBitsPerPixel;
    std::vector<QRgb> pal;
    if (ColorType == 3) {
        pal = fixedPalette(dibEntries);
    } else {
        // 2-bit grey is held as 4-bit samples 5·s over a 16-level ramp, so that it shows and
        // saves (at depth 4) with its true grey levels.
        const int entries = BitDepth == 16 ? 256 : BitDepth == 2 ? 16 : 1 << BitDepth;
        pal.resize(std::size_t(dibEntries), qRgb(0, 0, 0));
        for (int i = 0; i < entries; ++i) {
            // Spreads the entries evenly over 0 to 255 before gamma: of 16 levels, entry 5 becomes
            // 85, the same grey as sample 1 of a 2-bit image.
            const int g = FOwner->GammaTable[std::size_t(muldiv(i, 255, entries - 1))];
            pal[std::size_t(i)] = qRgb(g, g, g);
        }
    }
    SetPalette(pal);
}

// Has no effect on 24-bit images or before a layout exists. Entries past 256 are dropped, and the
// rest of FColorTable is zeroed so that colours of an earlier, longer palette do not linger.
void TChunkIHDR::SetPalette(const std::vector<QRgb> &entries)
{
    if (FBitsPerPixel > 8 || FBitsPerPixel == 0)
        return;
    FPalette = entries;
    if (FPalette.size() > 256)
        FPalette.resize(256);
    FColorTable.fill(0);
    std::copy(FPalette.begin(), FPalette.end(), FColorTable.begin());
}

// Crops or extends at the right and bottom, keeping the top left corner. The old buffers are moved
// out and put back if PrepareImageData throws, so a failed resize leaves the old size and pixels
// in place.
void TChunkIHDR::Resize(std::uint32_t width, std::uint32_t height)
{
    if (width == 0 || height == 0 || width >= 65536 || height >= 65536)
        throw EPNGInvalidNewSize();
    const std::uint32_t oldW = Width, oldH = Height;
    const std::size_t oldRow = FBytesPerRow;
    std::vector<std::uint8_t> oldImage = std::move(FImageData), oldAlpha = std::move(FAlpha),
                              oldExtra = std::move(FExtra);
    const std::vector<QRgb> palette = FPalette;
    Width = width;
    Height = height;
    try {
        PrepareImageData();
    } catch (...) {
        Width = oldW;
        Height = oldH;
        FBytesPerRow = oldRow;
        FImageData = std::move(oldImage);
        FAlpha = std::move(oldAlpha);
        FExtra = std::move(oldExtra);
        SetPalette(palette);
        throw;
    }
    // PrepareImageData has put in a default palette; the image's own one replaces it again.
    if (!palette.empty())
        SetPalette(palette);
    // New pixels start opaque; the loop below then brings back the old alpha where both sizes
    // overlap.
    std::fill(FAlpha.begin(), FAlpha.end(), std::uint8_t(255));
    const std::uint32_t rows = std::min(oldH, height), cols = std::min(oldW, width);
    // Whole bytes that cover the kept columns: 5 columns of 4 bits take (20 + 7) / 8 = 3.
    const std::size_t rowCopy = std::min(oldRow, (std::size_t(cols) * FBitsPerPixel + 7) / 8);
    for (std::uint32_t y = 0; y < rows; ++y) {
        // Pixel rows lie bottom up, so row y sits at height - 1 - y and its offset moves when the
        // height changes. Alpha rows lie top down, which is why they are indexed by y directly.
        const std::size_t from = std::size_t(oldH - 1 - y) * oldRow;
        const std::size_t to = std::size_t(height - 1 - y) * FBytesPerRow;
        std::memcpy(FImageData.data() + to, oldImage.data() + from, rowCopy);
        if (!FExtra.empty() && !oldExtra.empty())
            std::memcpy(FExtra.data() + to, oldExtra.data() + from, rowCopy);
        if (!FAlpha.empty() && !oldAlpha.empty())
            std::memcpy(FAlpha.data() + std::size_t(y) * width, oldAlpha.data() + std::size_t(y) * oldW, cols);
    }
    QByteArray d(13, 0);
    if (FData.size() >= 13)
        d = FData.left(13);
    FData = d;
}

// Pixels, alpha and palette live in this chunk, so copying it copies the image; the IDAT chunk
// holds none of them.
void TChunkIHDR::Assign(const TChunk &source)
{
    TChunk::Assign(source);
    const auto &s = static_cast<const TChunkIHDR &>(source);
    Width = s.Width;
    Height = s.Height;
    BitDepth = s.BitDepth;
    ColorType = s.ColorType;
    CompressionMethod = s.CompressionMethod;
    FilterMethod = s.FilterMethod;
    InterlaceMethod = s.InterlaceMethod;
    FBitsPerPixel = s.FBitsPerPixel;
    FBytesPerRow = s.FBytesPerRow;
    FImageData = s.FImageData;
    FAlpha = s.FAlpha;
    FExtra = s.FExtra;
    FPalette = s.FPalette;
    FColorTable = s.FColorTable;
}

// Saving changes the object: an image of depth 2 becomes depth 4, the form it already has in
// memory. The header is the first chunk written, so tRNS and IDAT see the new depth and value.
bool TChunkIHDR::SaveToStream(QIODevice &out)
{
    if (BitDepth == 2) {
        // Saved at depth 4: a grey tRNS value follows the samples (held as 5·s).
        if (ColorType == 0)
            if (auto *t = FOwner->FindChunk<TChunktRNS>(); t && t->Data().size() >= 2) {
                QByteArray d = t->Data();
                const unsigned v = (unsigned(std::uint8_t(d[1])) & 3) * 5;
                d[0] = 0;
                d[1] = char(v);
                t->SetData(d);
            }
        BitDepth = 4;
    }
    // TChunkIDAT encodes by the owner's setting, so the header must state the same one.
    InterlaceMethod = FOwner->InterlaceMethod;
    QByteArray d;
    putBe32(d, Width);
    putBe32(d, Height);
    d.append(char(BitDepth));
    d.append(char(ColorType));
    d.append(char(CompressionMethod));
    d.append(char(FilterMethod));
    d.append(char(InterlaceMethod));
    FData = d;
    WriteChunk(out, FData);
    return true;
}

// ---- PLTE, tRNS, gAMA, pHYs, tIME, tEXt, zTXt -------------------------------------------------

bool TChunkPLTE::LoadFromStream(PngReader &in, const QByteArray &name, std::uint32_t size)
{
    TChunk::LoadFromStream(in, name, size);
    // An entry takes 3 bytes and there are at most 256 of them, hence 768.
    if (FData.size() % 3 != 0 || FData.size() > 768)
        throw EPNGInvalidPalette();
    Count = int(FData.size() / 3);
    TChunkIHDR &h = FOwner->Header();
    std::vector<QRgb> entries(static_cast<std::size_t>(Count));
    const auto *d = reinterpret_cast<const std::uint8_t *>(FData.constData());
    // Colours are corrected on reading and turned back through InverseGamma on saving. A gAMA
    // chunk has to come earlier in the stream to have an effect here.
    const auto &g = FOwner->GammaTable;
    for (int i = 0; i < Count; ++i)
        entries[std::size_t(i)] = qRgb(g[d[3 * i]], g[d[3 * i + 1]], g[d[3 * i + 2]]);
    // Only a palette image takes the palette; others may carry a suggested one.
    if (h.ColorType == 3)
        h.SetPalette(entries);
    return true;
}

bool TChunkPLTE::SaveToStream(QIODevice &out)
{
    const TChunkIHDR &h = FOwner->Header();
    const std::vector<QRgb> &pal = h.Palette();
    // The count from the loaded chunk goes before the palette's present size; without one, the
    // whole palette in memory is written.
    int n = Count > 0 ? Count : int(pal.size());
    n = std::min(n, 256);
    if (h.ColorType != 3 && Count > 0 && FData.size() == 3 * Count)
        return TChunk::SaveToStream(out); // a suggested palette is kept as read
    const auto &inv = FOwner->InverseGamma;
    QByteArray d;
    for (int i = 0; i < n; ++i) {
        const QRgb c = std::size_t(i) < pal.size() ? pal[std::size_t(i)] : 0;
        d.append(char(inv[std::size_t(qRed(c))]));
        d.append(char(inv[std::size_t(qGreen(c))]));
        d.append(char(inv[std::size_t(qBlue(c))]));
    }
    FData = d;
    WriteChunk(out, FData);
    return true;
}

// 255 is opaque, so palette entries that the chunk does not mention stay fully visible.
TChunktRNS::TChunktRNS(TPNGObject *owner) : TChunk(owner, "tRNS") { AlphaTable.fill(255); }

void TChunktRNS::Assign(const TChunk &source)
{
    TChunk::Assign(source);
    AlphaTable = static_cast<const TChunktRNS &>(source).AlphaTable;
    SingleColor = static_cast<const TChunktRNS &>(source).SingleColor;
}

// The bytes are alphas per entry for palette images, but 16-bit sample values for grey and RGB.
// Both go into AlphaTable, because SaveToStream writes from there.
void TChunktRNS::SetData(const QByteArray &data)
{
    if (data.size() > 256)
        throw EPNGInvalidPalette();
    FData = data;
    AlphaTable.fill(255);
    std::memcpy(AlphaTable.data(), data.constData(), std::size_t(data.size()));
    SingleColor = false;
    // Without a header the type is unknown, and SingleColor stays false.
    const int type = FOwner->GetEmpty() ? -1 : FOwner->Header().ColorType;
    if (type == 0 || type == 2) {
        SingleColor = true;
    } else if (type == 3) {
        // Exactly one entry below 255 counts as a single transparent colour: 255, 0, 255 gives
        // true, while 0, 128 gives false and makes TransparencyMode answer Partial.
        SingleColor = std::count_if(AlphaTable.begin(), AlphaTable.end(), [](std::uint8_t a) { return a < 255; }) == 1;
    }
}

bool TChunktRNS::LoadFromStream(PngReader &in, const QByteArray &name, std::uint32_t size)
{
    TChunk::LoadFromStream(in, name, size);
    // Called for its exception alone: a tRNS chunk without a header is refused.
    FOwner->Header();
    SetData(FData);
    return true;
}

bool TChunktRNS::SaveToStream(QIODevice &out)
{
    // AlphaTable may have been edited since loading, so the data are rebuilt from it at their
    // former length.
    if (FData.size() <= 256)
        FData = QByteArray(reinterpret_cast<const char *>(AlphaTable.data()), FData.size());
    WriteChunk(out, FData);
    return true;
}

void TChunkgAMA::Assign(const TChunk &source)
{
    TChunk::Assign(source);
    Gamma = static_cast<const TChunkgAMA &>(source).Gamma;
}

bool TChunkgAMA::LoadFromStream(PngReader &in, const QByteArray &name, std::uint32_t size)
{
    TChunk::LoadFromStream(in, name, size);
    Gamma = FData.size() == 4 ? be32(FData.constData()) : 1;
    // A gamma of 0 would divide by zero below, so the tables then stay as they were.
    if (Gamma != 0) {
        // The stored value is gamma times 100000, set against a display exponent of 2.2. With
        // 100000 the exponent is 1 / 2.2 = 0.4545, so i = 64 becomes 136 and InverseGamma[136]
        // becomes 64. With 45455 the tables come out as identity.
        const double e = 1.0 / (double(Gamma) / 100000.0 * 2.2);
        for (int i = 0; i < 256; ++i) {
            const double base = i / 255.0;
            const double p = base == 0.0 ? 0.0 : std::pow(base, e);
            const int v = std::clamp(int(std::nearbyint(255.0 * p)), 0, 255);
            FOwner->GammaTable[std::size_t(i)] = std::uint8_t(v);
            // Where several i share one v, the largest stays, as the loop counts up.
            FOwner->InverseGamma[std::size_t(v)] = std::uint8_t(i);
        }
    }
    return true;
}

bool TChunkgAMA::SaveToStream(QIODevice &out)
{
    FData.clear();
    putBe32(FData, Gamma);
    WriteChunk(out, FData);
    return true;
}

void TChunkpHYs::Assign(const TChunk &source)
{
    TChunk::Assign(source);
    const auto &s = static_cast<const TChunkpHYs &>(source);
    PPUnitX = s.PPUnitX;
    PPUnitY = s.PPUnitY;
    UnitType = s.UnitType;
}

bool TChunkpHYs::LoadFromStream(PngReader &in, const QByteArray &name, std::uint32_t size)
{
    TChunk::LoadFromStream(in, name, size);
    // A chunk of another size is accepted, but the fields keep their present values.
    if (FData.size() == 9) {
        PPUnitX = be32(FData.constData());
        PPUnitY = be32(FData.constData() + 4);
        UnitType = std::uint8_t(FData[8]);
    }
    return true;
}

bool TChunkpHYs::SaveToStream(QIODevice &out)
{
    FData.clear();
    putBe32(FData, PPUnitX);
    putBe32(FData, PPUnitY);
    FData.append(char(UnitType));
    WriteChunk(out, FData);
    return true;
}

void TChunktIME::Assign(const TChunk &source)
{
    TChunk::Assign(source);
    const auto &s = static_cast<const TChunktIME &>(source);
    Year = s.Year;
    Month = s.Month;
    Day = s.Day;
    Hour = s.Hour;
    Minute = s.Minute;
    Second = s.Second;
}

bool TChunktIME::LoadFromStream(PngReader &in, const QByteArray &name, std::uint32_t size)
{
    TChunk::LoadFromStream(in, name, size);
    // As with pHYs, another size leaves the fields untouched and does not stop the load.
    if (FData.size() == 7) {
        const auto *d = reinterpret_cast<const std::uint8_t *>(FData.constData());
        Year = std::uint16_t(d[0] << 8 | d[1]);
        Month = d[2];
        Day = d[3];
        Hour = d[4];
        Minute = d[5];
        Second = d[6];
    }
    return true;
}

bool TChunktIME::SaveToStream(QIODevice &out)
{
    FData.clear();
    FData.append(char(Year >> 8));
    FData.append(char(Year));
    for (std::uint8_t b : {Month, Day, Hour, Minute, Second})
        FData.append(char(b));
    WriteChunk(out, FData);
    return true;
}

void TChunktEXt::Assign(const TChunk &source)
{
    TChunk::Assign(source);
    Keyword = static_cast<const TChunktEXt &>(source).Keyword;
    Text = static_cast<const TChunktEXt &>(source).Text;
}

bool TChunktEXt::LoadFromStream(PngReader &in, const QByteArray &name, std::uint32_t size)
{
    TChunk::LoadFromStream(in, name, size);
    // The first zero byte ends the keyword. The text after it runs to the end of the chunk, and
    // without a zero byte everything is keyword.
    const qsizetype zero = FData.indexOf('\0');
    if (zero < 0) {
        Keyword = FData;
        Text.clear();
    } else {
        Keyword = FData.left(zero);
        Text = FData.mid(zero + 1);
    }
    return true;
}

bool TChunktEXt::SaveToStream(QIODevice &out)
{
    FData = Keyword;
    FData.append('\0');
    FData.append(Text);
    WriteChunk(out, FData);
    return true;
}

// A short, unterminated or badly compressed chunk returns true with Text empty, so the image still
// loads. A wrong CRC throws from the base class.
bool TChunkzTXt::LoadFromStream(PngReader &in, const QByteArray &name, std::uint32_t size)
{
    TChunk::LoadFromStream(in, name, size);
    Keyword.clear();
    Text.clear();
    if (FData.size() < 4)
        return true;
    const qsizetype zero = FData.indexOf('\0');
    if (zero < 0) {
        Keyword = FData;
        return true;
    }
    Keyword = FData.left(zero);
    if (zero + 2 > FData.size())
        return true;
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return true;
    // Starts after the zero byte and the compression method byte that follows it.
    z.next_in = reinterpret_cast<Bytef *>(FData.data() + zero + 2);
    z.avail_in = uInt(FData.size() - zero - 2);
    QByteArray text;
    char buf[16384];
    int r = Z_OK;
    // Ends at the end of the stream, at an error, or when the input runs out, which inflate
    // reports as Z_BUF_ERROR. Going past MaxText stops it too, so a small chunk cannot expand
    // without limit.
    while (r == Z_OK) {
        z.next_out = reinterpret_cast<Bytef *>(buf);
        z.avail_out = sizeof buf;
        r = inflate(&z, Z_NO_FLUSH);
        const qsizetype got = qsizetype(sizeof buf - z.avail_out);
        if (text.size() + got > MaxText) {
            r = Z_MEM_ERROR;
            break;
        }
        text.append(buf, got);
    }
    inflateEnd(&z);
    // A cut or oversized stream does not get here with Z_STREAM_END, so no partial text is kept.
    if (r == Z_STREAM_END)
        Text = text;
    return true;
}

bool TChunkzTXt::SaveToStream(QIODevice &out)
{
    // An empty text is written as one space and therefore loads back as a space.
    const QByteArray text = Text.isEmpty() ? QByteArray(" ") : Text;
    uLongf len = compressBound(uLong(text.size()));
    QByteArray packed(qsizetype(len), 0);
    const int r = compress2(reinterpret_cast<Bytef *>(packed.data()), &len,
                            reinterpret_cast<const Bytef *>(text.constData()), uLong(text.size()),
                            std::clamp(FOwner->CompressionLevel, 0, 9));
    if (r != Z_OK)
        throw EPNGZLIBError(r);
    packed.resize(qsizetype(len));
    FData = Keyword;
    FData.append('\0');
    // The second zero is the compression method, 0 for deflate.
    FData.append('\0');
    FData.append(packed);
    WriteChunk(out, FData);
    return true;
}

// ---- IDAT: decoder --------------------------------------------------------------------------

namespace {

struct Adam7Pass {
    int colStart, colStep, rowStart, rowStep;
};
// Listed in the order in which the data hold the passes; decoder and encoder walk the same table.
constexpr Adam7Pass kAdam7[7] = {{0, 8, 0, 8}, {4, 8, 0, 8}, {0, 4, 4, 8}, {2, 4, 0, 4},
                                 {0, 2, 2, 4}, {1, 2, 0, 2}, {0, 1, 1, 2}};

// Number of columns or rows a pass covers, rounded up: a total of 5 with start 4 and step 8 gives
// (5 - 4 + 7) / 8 = 1, and a total of 4 gives 0. The comparison keeps the unsigned subtraction
// from wrapping in small images.
std::uint32_t passSize(std::uint32_t total, int start, int step)
{
    return total > std::uint32_t(start) ? (total - std::uint32_t(start) + std::uint32_t(step) - 1) / std::uint32_t(step) : 0;
}

// Inflates the image data as it arrives, chunk after chunk.
class IdatInflater {
public:
    // The length and name of the first chunk have already been read by the caller, so the CRC is
    // started from the name here.
    IdatInflater(PngReader &in, std::uint32_t firstSize) : in_(in), remaining_(firstSize), buf_(kInputBuffer)
    {
        in_.checkLength(firstSize);
        crc_ = PngUpdateCrc(0, "IDAT", 4);
        const int r = inflateInit(&z_);
        if (r != Z_OK)
            throw EPNGZLIBError(r);
    }
    ~IdatInflater() { inflateEnd(&z_); }

    // Fills exactly n bytes or throws. Input left over from one call serves the next, so rows need
    // not line up with chunk borders.
    void inflateTo(std::uint8_t *dst, std::size_t n)
    {
        z_.next_out = dst;
        z_.avail_out = uInt(n);
        while (z_.avail_out > 0) {
            if (ended_)
                throw EPNGMissingMultipleIDAT(); // the data stopped before the last row
            if (z_.avail_in == 0)
                refill();
            // Z_BUF_ERROR with no input left means that more is needed, and the next turn refills.
            // A request for a preset dictionary is reported as bad data.
            const int r = inflate(&z_, Z_NO_FLUSH);
            if (r == Z_STREAM_END)
                ended_ = true;
            else if (r == Z_BUF_ERROR && z_.avail_in == 0)
                continue;
            else if (r != Z_OK)
                throw EPNGZLIBError(r == Z_NEED_DICT ? Z_DATA_ERROR : r);
        }
    }

    // Reads the rest of the current chunk and checks its CRC.
    void finish()
    {
        // Bytes left in the chunk after the last row count towards its CRC but are not inflated.
        while (remaining_ > 0) {
            const std::uint32_t n = std::min(remaining_, kInputBuffer);
            if (!in_.read(buf_.data(), n))
                throw EPngUnexpectedEnd();
            crc_ = PngUpdateCrc(crc_, buf_.data(), n);
            remaining_ -= n;
        }
        checkCrc();
    }

private:
    void checkCrc()
    {
        std::uint32_t crc = 0;
        if (!in_.readU32(crc))
            throw EPngUnexpectedEnd();
        if (crc != crc_)
            throw EPngInvalidCRC();
    }
    // Called when zlib has used up its input. At the end of a chunk the CRC is checked and the
    // next header read; the loop passes over IDAT chunks of length 0. Another name at this point
    // means that the image data broke off, since IDAT chunks must follow one another.
    void refill()
    {
        while (remaining_ == 0) {
            checkCrc();
            std::uint32_t len = 0;
            char name[4];
            if (!in_.readU32(len) || !in_.read(name, 4))
                throw EPngUnexpectedEnd();
            if (std::memcmp(name, "IDAT", 4) != 0)
                throw EPNGMissingMultipleIDAT();
            in_.checkLength(len);
            remaining_ = len;
            crc_ = PngUpdateCrc(0, name, 4);
        }
        const std::uint32_t n = std::min(remaining_, kInputBuffer);
        if (!in_.read(buf_.data(), n))
            throw EPngUnexpectedEnd();
        crc_ = PngUpdateCrc(crc_, buf_.data(), n);
        remaining_ -= n;
        z_.next_in = buf_.data();
        z_.avail_in = n;
    }

    PngReader &in_;
    // Zeroed so that zlib uses its default allocator.
    z_stream z_{};
    std::uint32_t remaining_;
    std::uint32_t crc_ = 0;
    std::vector<std::uint8_t> buf_;
    bool ended_ = false;
};

// Puts `count` pixels of a defiltered PNG row into image row y, pixel j at x0 + j * step.
void copyRowToImage(TChunkIHDR &h, const std::array<std::uint8_t, 256> &g, const std::uint8_t *raw,
                    std::uint32_t y, std::uint32_t x0, std::uint32_t step, std::uint32_t count)
{
    // Memory holds colour as blue, green, red, while PNG puts red first. The colour types 2 and 6
    // pass through the gamma table g; the other samples are stored as they come.
    std::uint8_t *dib = h.Scanline(y);
    std::uint8_t *alpha = h.AlphaScanline(y);
    std::uint8_t *extra = h.ExtraScanline(y);
    const int depth = h.BitDepth;
    const int bpp = h.BitsPerPixel();
    for (std::uint32_t j = 0; j < count; ++j) {
        const std::size_t x = std::size_t(x0) + std::size_t(j) * step;
        switch (h.ColorType) {
        case 0:
        case 3:
            if (depth == 16) {
                // PNG samples are big-endian: the high byte becomes the visible pixel, and the low
                // byte is kept aside for saving.
                dib[x] = raw[2 * j];
                extra[x] = raw[2 * j + 1];
            } else {
                unsigned s = getPacked(raw, j, depth);
                // Widens 0 to 3 into 0, 5, 10 and 15, to match the 16-entry grey ramp. Palette
                // indexes must keep their value.
                if (depth == 2 && h.ColorType == 0)
                    s *= 5;
                putPacked(dib, x, bpp, s);
            }
            break;
        case 2:
            if (depth == 8) {
                dib[3 * x] = g[raw[3 * j + 2]];
                dib[3 * x + 1] = g[raw[3 * j + 1]];
                dib[3 * x + 2] = g[raw[3 * j]];
            } else {
                // c counts blue, green, red: c = 0 reads raw offset 4, the high byte of blue, and
                // offset 5, its low byte.
                for (int c = 0; c < 3; ++c) {
                    dib[3 * x + std::size_t(c)] = g[raw[6 * j + std::size_t(2 * (2 - c))]];
                    extra[3 * x + std::size_t(c)] = g[raw[6 * j + std::size_t(2 * (2 - c)) + 1]];
                }
            }
            break;
        case 4:
            if (depth == 8) {
                dib[x] = raw[2 * j];
                alpha[x] = raw[2 * j + 1];
            } else {
                dib[x] = raw[4 * j];
                extra[x] = raw[4 * j + 1];
                // Just the high byte of a 16-bit alpha is kept.
                alpha[x] = raw[4 * j + 2];
            }
            break;
        case 6:
            if (depth == 8) {
                dib[3 * x] = g[raw[4 * j + 2]];
                dib[3 * x + 1] = g[raw[4 * j + 1]];
                dib[3 * x + 2] = g[raw[4 * j]];
                alpha[x] = raw[4 * j + 3];
            } else {
                for (int c = 0; c < 3; ++c) {
                    dib[3 * x + std::size_t(c)] = g[raw[8 * j + std::size_t(2 * (2 - c))]];
                    extra[3 * x + std::size_t(c)] = g[raw[8 * j + std::size_t(2 * (2 - c)) + 1]];
                }
                alpha[x] = raw[8 * j + 6];
            }
            break;
        default:
            break;
        }
    }
}

// Builds a PNG row of `count` pixels from image row y, pixel j from x0 + j * step.
void copyImageToRow(const TChunkIHDR &h, const std::array<std::uint8_t, 256> &inv, std::uint8_t *raw,
                    std::uint32_t y, std::uint32_t x0, std::uint32_t step, std::uint32_t count)
{
    auto &hh = const_cast<TChunkIHDR &>(h);
    const std::uint8_t *dib = h.Scanline(y);
    const std::uint8_t *alpha = hh.AlphaScanline(y);
    const std::uint8_t *extra = hh.ExtraScanline(y);
    const int depth = h.BitDepth;
    const int bpp = h.BitsPerPixel();
    // With equal sample widths and no pass step the bytes are already in PNG form. 16-bit grey
    // fails the test, as it is held at 8 bits.
    if ((h.ColorType == 0 || h.ColorType == 3) && depth == bpp && step == 1 && x0 == 0) {
        std::memcpy(raw, dib, std::size_t(h.PngRowBytes(count)));
        return;
    }
    for (std::uint32_t j = 0; j < count; ++j) {
        const std::size_t x = std::size_t(x0) + std::size_t(j) * step;
        switch (h.ColorType) {
        case 0:
        case 3:
            if (depth == 16) {
                raw[2 * j] = dib[x];
                raw[2 * j + 1] = extra ? extra[x] : 0;
            } else {
                unsigned s = getPacked(dib, x, bpp);
                if (depth == 2)
                    s = h.ColorType == 0 ? s / 5 : s & 3;
                putPacked(raw, j, depth, s);
            }
            break;
        case 2:
            if (depth == 8) {
                raw[3 * j] = inv[dib[3 * x + 2]];
                raw[3 * j + 1] = inv[dib[3 * x + 1]];
                raw[3 * j + 2] = inv[dib[3 * x]];
            } else {
                for (int c = 0; c < 3; ++c) {
                    raw[6 * j + std::size_t(2 * c)] = inv[dib[3 * x + std::size_t(2 - c)]];
                    raw[6 * j + std::size_t(2 * c) + 1] = extra ? inv[extra[3 * x + std::size_t(2 - c)]] : 0;
                }
            }
            break;
        case 4:
            if (depth == 8) {
                raw[2 * j] = dib[x];
                raw[2 * j + 1] = alpha[x];
            } else {
                raw[4 * j] = dib[x];
                raw[4 * j + 1] = extra ? extra[x] : 0;
                raw[4 * j + 2] = alpha[x];
                raw[4 * j + 3] = alpha[x];
            }
            break;
        case 6:
            if (depth == 8) {
                raw[4 * j] = inv[dib[3 * x + 2]];
                raw[4 * j + 1] = inv[dib[3 * x + 1]];
                raw[4 * j + 2] = inv[dib[3 * x]];
                raw[4 * j + 3] = alpha[x];
            } else {
                for (int c = 0; c < 3; ++c) {
                    raw[8 * j + std::size_t(2 * c)] = inv[dib[3 * x + std::size_t(2 - c)]];
                    raw[8 * j + std::size_t(2 * c) + 1] = extra ? inv[extra[3 * x + std::size_t(2 - c)]] : 0;
                }
                // The one stored alpha byte fills both halves, so 0xFF becomes 0xFFFF, fully
                // opaque again.
                raw[8 * j + 6] = alpha[x];
                raw[8 * j + 7] = alpha[x];
            }
            break;
        default:
            break;
        }
    }
}

} // namespace

// Decodes the image from this chunk and the IDAT chunks after it. The order is to inflate and
// unfilter the rows, check the last CRC, allocate, and then place the rows. Pixels go to the
// header chunk, so FData is not filled.
bool TChunkIDAT::LoadFromStream(PngReader &in, const QByteArray &name, std::uint32_t size)
{
    FName = name;
    TChunkIHDR &h = FOwner->Header();
    const std::size_t fo = std::size_t(h.FilterOffset());
    IdatInflater z(in, size);
    // The header alone does not make the image: the rows are kept as they come out of the
    // data, and the image is allocated only when every row has arrived. What a file makes us
    // hold so follows what its data really give.
    struct Pass {
        std::uint32_t width, rows, rowStart, rowStep, colStart, colStep;
        std::size_t rowBytes;
    };
    std::vector<Pass> passes;
    std::vector<std::uint8_t> rows;
    std::vector<std::uint8_t> prevRow;
    auto decodeRows = [&](std::uint32_t width, std::uint32_t count, std::uint32_t rowStart, std::uint32_t rowStep,
                          std::uint32_t colStart, std::uint32_t colStep) {
        const std::size_t rowBytes = std::size_t(h.PngRowBytes(width));
        passes.push_back({width, count, rowStart, rowStep, colStart, colStep, rowBytes});
        try {
            // A pass is filtered by itself, so its first row sees zeros above it.
            prevRow.assign(rowBytes, 0);
            for (std::uint32_t r = 0; r < count; ++r) {
                std::uint8_t filter = 0;
                z.inflateTo(&filter, 1);
                const std::size_t at = rows.size();
                rows.resize(at + rowBytes);
                // Taken after the resize, which may move the buffer. For the same reason the row
                // above is copied to prevRow rather than pointed at.
                std::uint8_t *cur = rows.data() + at;
                z.inflateTo(cur, rowBytes);
                unfilterRow(cur, prevRow.data(), rowBytes, fo, filter);
                std::memcpy(prevRow.data(), cur, rowBytes);
            }
        } catch (const std::bad_alloc &) {
            throw EPNGOutMemory();
        }
    };
    if (h.InterlaceMethod == 1) {
        for (const Adam7Pass &p : kAdam7) {
            const std::uint32_t w = passSize(h.Width, p.colStart, p.colStep);
            const std::uint32_t rows = passSize(h.Height, p.rowStart, p.rowStep);
            // A pass without pixels has no bytes in the data, not even filter types. An image 1
            // pixel wide has nothing in passes 2, 4 and 6.
            if (w == 0 || rows == 0)
                continue;
            decodeRows(w, rows, std::uint32_t(p.rowStart), std::uint32_t(p.rowStep), std::uint32_t(p.colStart),
                       std::uint32_t(p.colStep));
        }
    } else {
        decodeRows(h.Width, h.Height, 0, 1, 0, 1);
    }
    // Comes before the allocation, so a cut chunk or a wrong CRC leaves no image behind.
    z.finish();
    h.AllocateImage();
    const std::uint8_t *row = rows.data();
    // Rows lie end to end in pass order, so one pointer walks through them. Row r of a pass goes
    // to rowStart + r * rowStep: in the third pass, row 1 goes to 4 + 8 = 12.
    for (const Pass &p : passes) {
        for (std::uint32_t r = 0; r < p.rows; ++r, row += p.rowBytes)
            copyRowToImage(h, FOwner->GammaTable, row, p.rowStart + r * p.rowStep, p.colStart, p.colStep, p.width);
    }
    return true;
}

// ---- IDAT: encoder --------------------------------------------------------------------------

namespace {

// Filters a row with every filter of the set and gives the chosen filter type (0 to 4).
int chooseFilter(std::uint8_t filters, const std::uint8_t *raw, const std::uint8_t *prev, std::size_t n,
                 std::size_t fo, std::vector<std::uint8_t> (&out)[5])
{
    // Predictions come from the raw neighbours, because the decoder will have restored exactly
    // those bytes when it reaches this one. Differences wrap modulo 256.
    for (int f = 0; f < 5; ++f) {
        if (!(filters & (1 << f)))
            continue;
        std::vector<std::uint8_t> &o = out[f];
        o.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            const int a = i >= fo ? raw[i - fo] : 0;
            const int b = prev[i];
            const int c = i >= fo ? prev[i - fo] : 0;
            switch (f) {
            case 0: o[i] = raw[i]; break;
            case 1: o[i] = std::uint8_t(raw[i] - a); break;
            case 2: o[i] = std::uint8_t(raw[i] - b); break;
            case 3: o[i] = std::uint8_t(raw[i] - ((a + b) >> 1)); break;
            default: o[i] = std::uint8_t(raw[i] - paeth(a, b, c)); break;
            }
        }
    }
    const std::uint8_t set = filters & 0x1F;
    if (set == 0 || set == TPNGObject::pfNone)
        return 0;
    // A single filter needs no comparison: for a set of 8, 8 & 7 is 0, and bit 3 gives type 3.
    if ((set & (set - 1)) == 0) {
        for (int f = 0; f < 5; ++f)
            if (set == (1 << f))
                return f;
    }
    // The score counts bytes equal to one of the two before them, as repeats compress well. Ties
    // keep the lower type. When nothing scores the answer is 0, even if type 0 is not in the set.
    int best = 0, bestScore = 0;
    for (int f = 0; f < 5; ++f) {
        if (!(set & (1 << f)))
            continue;
        const std::vector<std::uint8_t> &o = out[f];
        int score = 0;
        for (std::size_t i = 2; i < n; ++i)
            if (o[i] == o[i - 1] || o[i] == o[i - 2])
                ++score;
        if (score > bestScore) {
            bestScore = score;
            best = f;
        }
    }
    return best;
}

} // namespace

// Filters and compresses row by row, writing a chunk whenever MaxIdatSize bytes are ready. One
// deflate stream runs across the passes and chunks, and the last chunk may be shorter.
bool TChunkIDAT::SaveToStream(QIODevice &out)
{
    const TChunkIHDR &h = FOwner->Header();
    const std::size_t fo = std::size_t(h.FilterOffset());
    const std::uint32_t chunkSize = FOwner->MaxIdatSize();
    QByteArray obuf(qsizetype(chunkSize), 0);
    z_stream z{};
    int r = deflateInit(&z, std::clamp(FOwner->CompressionLevel, 0, 9));
    if (r != Z_OK)
        throw EPNGZLIBError(r);
    // Set up after deflateInit has succeeded, so the stream is released on every way out,
    // exceptions included.
    struct Guard {
        z_stream *z;
        ~Guard() { deflateEnd(z); }
    } guard{&z};
    z.next_out = reinterpret_cast<Bytef *>(obuf.data());
    z.avail_out = chunkSize;
    // deflate needs free output space to go on, so this has to follow the calls that may fill the
    // buffer.
    auto flushFull = [&] {
        if (z.avail_out == 0) {
            WriteChunk(out, obuf);
            z.next_out = reinterpret_cast<Bytef *>(obuf.data());
            z.avail_out = chunkSize;
        }
    };
    auto feed = [&](const std::uint8_t *data, std::size_t n) {
        z.next_in = const_cast<Bytef *>(data);
        z.avail_in = uInt(n);
        while (z.avail_in > 0) {
            // Input may remain when the output buffer fills up, hence the loop. Z_BUF_ERROR says
            // that no progress was possible and is not fatal.
            r = deflate(&z, Z_NO_FLUSH);
            if (r != Z_OK && r != Z_BUF_ERROR)
                throw EPNGZLIBError(r);
            flushFull();
        }
    };
    std::vector<std::uint8_t> raw, prev, line;
    std::vector<std::uint8_t> filtered[5];
    auto encodeRows = [&](std::uint32_t width, std::uint32_t rows, std::uint32_t rowStart, std::uint32_t rowStep,
                          std::uint32_t colStart, std::uint32_t colStep) {
        const std::size_t n = std::size_t(h.PngRowBytes(width));
        raw.assign(n, 0);
        prev.assign(n, 0);
        line.assign(n + 1, 0);
        for (std::uint32_t r2 = 0; r2 < rows; ++r2) {
            // After the swap raw holds an older row, and putPacked leaves the unused bits at the
            // end of a row alone, so they must be cleared.
            std::fill(raw.begin(), raw.end(), std::uint8_t(0));
            copyImageToRow(h, FOwner->InverseGamma, raw.data(), rowStart + r2 * rowStep, colStart, colStep, width);
            const int f = chooseFilter(FOwner->Filters, raw.data(), prev.data(), n, fo, filtered);
            line[0] = std::uint8_t(f);
            if (f == 0 || filtered[f].size() != n)
                std::memcpy(line.data() + 1, raw.data(), n);
            else
                std::memcpy(line.data() + 1, filtered[f].data(), n);
            // A filter chosen but not computed (None outside the set) is the raw row.
            feed(line.data(), n + 1);
            // The unfiltered row becomes the row above for the next one. Keeping the filtered
            // bytes would give predictions that the decoder cannot repeat.
            std::swap(raw, prev);
        }
    };
    if (FOwner->InterlaceMethod == 1) {
        for (const Adam7Pass &p : kAdam7) {
            const std::uint32_t w = passSize(h.Width, p.colStart, p.colStep);
            const std::uint32_t rows = passSize(h.Height, p.rowStart, p.rowStep);
            if (w == 0 || rows == 0)
                continue;
            encodeRows(w, rows, std::uint32_t(p.rowStart), std::uint32_t(p.rowStep), std::uint32_t(p.colStart),
                       std::uint32_t(p.colStep));
        }
    } else {
        encodeRows(h.Width, h.Height, 0, 1, 0, 1);
    }
    z.next_in = nullptr;
    z.avail_in = 0;
    for (;;) {
        // Hands out what deflate still holds, possibly over several buffers, until Z_STREAM_END.
        r = deflate(&z, Z_FINISH);
        if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR)
            throw EPNGZLIBError(r);
        if (r == Z_STREAM_END)
            break;
        flushFull();
    }
    // A buffer that became full on the final call is written here as well, because the loop ends
    // before flushFull.
    const qsizetype rest = qsizetype(chunkSize - z.avail_out);
    if (rest > 0 || z.total_out == 0)
        WriteChunk(out, obuf.left(rest));
    return true;
}

namespace {
// Compares the exact class, so isA<TChunk> is false for the derived chunks.
template <class T> bool isA(const TChunk &c) { return typeid(c) == typeid(T); }
} // namespace

// ---- TPNGObject -----------------------------------------------------------------------------

TPNGObject::TPNGObject() { ResetGamma(); }

TPNGObject::~TPNGObject() { Clear(); }

// Identity tables mean no correction. A gAMA chunk overwrites them, so Clear resets them before
// another image comes in.
void TPNGObject::ResetGamma()
{
    for (int i = 0; i < 256; ++i) {
        GammaTable[std::size_t(i)] = std::uint8_t(i);
        InverseGamma[std::size_t(i)] = std::uint8_t(i);
    }
}

void TPNGObject::Clear()
{
    ResetGamma();
    FChunks.clear();
}

// Takes ownership. The returned pointer stays valid while the list grows, until RemoveChunk or
// Clear destroys the chunk.
TChunk *TPNGObject::AddChunk(std::unique_ptr<TChunk> chunk)
{
    FChunks.push_back(std::move(chunk));
    return FChunks.back().get();
}

// Destroys the chunk; a pointer that is not in the list changes nothing.
void TPNGObject::RemoveChunk(TChunk *chunk)
{
    for (auto it = FChunks.end(); it != FChunks.begin();) {
        --it;
        if (it->get() == chunk) {
            FChunks.erase(it);
            return;
        }
    }
}

// The header is the first chunk or there is none, and then this throws. GetWidth and GetHeight
// test first and answer 0 instead, which callers here use as a sign of an empty object.
TChunkIHDR &TPNGObject::Header() const
{
    if (FChunks.empty() || !isA<TChunkIHDR>(*FChunks.front()))
        throw EPNGHeaderNotPresent();
    return static_cast<TChunkIHDR &>(*FChunks.front());
}

std::uint32_t TPNGObject::GetWidth() const
{
    return !FChunks.empty() && isA<TChunkIHDR>(*FChunks.front()) ? Header().Width : 0;
}

std::uint32_t TPNGObject::GetHeight() const
{
    return !FChunks.empty() && isA<TChunkIHDR>(*FChunks.front()) ? Header().Height : 0;
}

// Goes through Resize, so the overlapping pixels are kept. Without a header it throws.
void TPNGObject::SetWidth(std::uint32_t width) { Header().Resize(width, Header().Height); }
void TPNGObject::SetHeight(std::uint32_t height) { Header().Resize(Header().Width, height); }

std::vector<QRgb> TPNGObject::GetPalette() const
{
    return GetWidth() ? Header().Palette() : std::vector<QRgb>{};
}

void TPNGObject::SetPalette(const std::vector<QRgb> &entries) { Header().SetPalette(entries); }

void TPNGObject::LoadFromBytes(const QByteArray &bytes)
{
    // QBuffer needs a non-const array; through Qt's implicit sharing this does not duplicate the
    // bytes.
    QByteArray copy = bytes;
    QBuffer buf(&copy);
    buf.open(QIODevice::ReadOnly);
    LoadFromStream(buf);
}

void TPNGObject::LoadFromStream(QIODevice &device)
{
    try {
        // A failure after the image data leaves the chunks read so far in place, although the
        // exception goes on to the caller.
        LoadChunks(device);
    } catch (...) {
        // A header whose image never arrived leaves nothing to draw: the object is empty.
        if (!FChunks.empty() && isA<TChunkIHDR>(*FChunks.front()) && !Header().HasImage())
            Clear();
        throw;
    }
}

void TPNGObject::LoadChunks(QIODevice &device)
{
    // The former image is gone even when the new data turn out not to be a PNG.
    Clear();
    PngReader in(device);
    std::uint8_t sig[8];
    if (!in.read(sig, 8) || std::memcmp(sig, kSignature, 8) != 0)
        throw EPNGInvalidFileHeader();
    bool haveIdat = false;
    for (;;) {
        std::uint32_t len = 0;
        char nameBytes[4];
        if (!in.readU32(len) || !in.read(nameBytes, 4))
            throw EPngUnexpectedEnd();
        const QByteArray name(nameBytes, 4);
        // One header, and it comes first.
        if (FChunks.empty() != (name == "IHDR"))
            throw EPNGIHDRNotFirst();
        // The first IDAT load has already consumed the chunks it needed, so a further one is
        // passed over. The extra 4 bytes are the CRC.
        if (name == "cHRM" || (name == "IDAT" && haveIdat)) {
            in.skip(len);
            in.skip(4);
            continue;
        }
        std::unique_ptr<TChunk> chunk = CreatePngChunk(this, name);
        // Bit 0x20 is set in a lowercase first letter, which marks a chunk as optional. An unknown
        // lowercase name is kept as raw bytes; an uppercase one stops the load.
        if (isA<TChunk>(*chunk) && !(nameBytes[0] & 0x20))
            throw EPNGUnknownCriticalChunk();
        const bool ok = chunk->LoadFromStream(in, name, len);
        if (name == "IDAT")
            haveIdat = true;
        // Added after loading, so a chunk that throws does not enter the list.
        AddChunk(std::move(chunk));
        if (!ok || name == "IEND")
            break;
    }
    FChunks.shrink_to_fit();
    if (!haveIdat)
        throw EPNGNoImageData();
}

void TPNGObject::SaveToStream(QIODevice &out)
{
    writeAll(out, reinterpret_cast<const char *>(kSignature), 8);
    for (auto &c : FChunks)
        c->SaveToStream(out);
}

QByteArray TPNGObject::SaveToBytes()
{
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    SaveToStream(buf);
    return bytes;
}

// Chunks reach the header and gamma tables through their owner, so they are created anew for this
// object rather than shared. The pixels come along with the header chunk.
void TPNGObject::Assign(const TPNGObject &source)
{
    if (&source == this)
        return;
    Clear();
    InterlaceMethod = source.InterlaceMethod;
    FMaxIdatSize = source.FMaxIdatSize;
    CompressionLevel = source.CompressionLevel;
    Filters = source.Filters;
    GammaTable = source.GammaTable;
    InverseGamma = source.InverseGamma;
    for (const auto &c : source.FChunks) {
        std::unique_ptr<TChunk> mine = CreatePngChunk(this, c->Name());
        mine->Assign(*c);
        AddChunk(std::move(mine));
    }
}

// ---- pixels and transparency ----------------------------------------------------------------

TPNGTransparency TPNGObject::TransparencyMode() const
{
    if (!GetWidth())
        return TPNGTransparency::None;
    const TChunkIHDR &h = Header();
    const TChunktRNS *t = FindChunk<TChunktRNS>();
    // For grey and RGB, tRNS names one transparent value. Types 4 and 6 carry an alpha per pixel
    // and answer Partial even when every pixel is opaque.
    switch (h.ColorType) {
    case 0:
    case 2: return t ? TPNGTransparency::SingleColor : TPNGTransparency::None;
    case 3:
        if (!t)
            return TPNGTransparency::None;
        return t->SingleColor ? TPNGTransparency::SingleColor : TPNGTransparency::Partial;
    default: return TPNGTransparency::Partial;
    }
}

// The top byte of the result is 0. As 0 also means that there is no such colour, a transparent
// black can be told apart only through TransparencyMode.
QRgb TPNGObject::TransparentColor() const
{
    if (TransparencyMode() != TPNGTransparency::SingleColor)
        return 0;
    const TChunkIHDR &h = Header();
    const TChunktRNS *t = FindChunk<TChunktRNS>();
    const QByteArray &d = t->Data();
    auto sample = [&](int i) -> unsigned {
        // The sample as the image holds it: the high byte of a 16-bit value.
        if (d.size() < 2 * i + 2)
            return 0;
        return unsigned(std::uint8_t(d[2 * i + (h.BitDepth == 16 ? 0 : 1)]));
    };
    switch (h.ColorType) {
    case 0: {
        const auto &pal = h.Palette();
        if (pal.empty())
            return 0;
        unsigned idx = sample(0);
        // Follows the widening of the samples: 2 becomes 10. After a save the depth is 4 and the
        // stored value is already widened.
        if (h.BitDepth == 2)
            idx = (idx & 3) * 5;
        idx &= unsigned(pal.size() - 1); // the ramp has 2^n entries
        return pal[idx] & 0xFFFFFF;
    }
    case 2:
        return qRgb(GammaTable[sample(0)], GammaTable[sample(1)], GammaTable[sample(2)]) & 0xFFFFFF;
    case 3:
        // The entry with alpha 0; when the one entry below 255 is only translucent, that one.
        for (std::uint8_t limit : {std::uint8_t(1), std::uint8_t(255)})
            for (std::size_t i = 0; i < h.Palette().size(); ++i)
                if (t->AlphaTable[i] < limit)
                    return h.Palette()[i] & 0xFFFFFF;
        return 0;
    default: return 0;
    }
}

// Outside the image the result is 0, while a pixel inside has its top byte at 255, so the two
// differ even for black. The stored alpha is not consulted.
QRgb TPNGObject::GetPixel(int x, int y) const
{
    if (!GetWidth() || x < 0 || y < 0 || std::uint32_t(x) >= GetWidth() || std::uint32_t(y) >= GetHeight())
        return 0;
    const TChunkIHDR &h = Header();
    const std::uint8_t *row = h.Scanline(std::uint32_t(y));
    switch (h.ColorType) {
    case 2:
    case 6: return qRgb(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
    case 4: return qRgb(row[x], row[x], row[x]);
    default: break;
    }
    const unsigned s = getPacked(row, std::size_t(x), h.BitsPerPixel());
    if (h.ColorType == 0) {
        unsigned grey = s;
        // Brings the sample to 0 to 255: a 4-bit 10 becomes 170. That also fits 2-bit images,
        // whose sample 2 is held as 10 and stands for two thirds of 255.
        switch (h.BitsPerPixel()) {
        case 1: grey = s * 255; break;
        case 4: grey = s * 17; break;
        default: break;
        }
        const int g = GammaTable[grey & 0xFF];
        return qRgb(g, g, g);
    }
    // Palette entries were corrected when the palette was read.
    if (s >= h.Palette().size())
        throw EPngError::NoPaletteEntry();
    return h.Palette()[s] | 0xFF000000u;
}

// Positions outside the image are ignored, and the stored alpha is not changed. Grey with alpha
// takes the red part as its grey level.
void TPNGObject::SetPixel(int x, int y, QRgb color)
{
    if (!GetWidth() || x < 0 || y < 0 || std::uint32_t(x) >= GetWidth() || std::uint32_t(y) >= GetHeight())
        return;
    TChunkIHDR &h = Header();
    std::uint8_t *row = h.Scanline(std::uint32_t(y));
    switch (h.ColorType) {
    case 2:
    case 6:
        row[3 * x] = std::uint8_t(qBlue(color));
        row[3 * x + 1] = std::uint8_t(qGreen(color));
        row[3 * x + 2] = std::uint8_t(qRed(color));
        return;
    case 4: row[x] = std::uint8_t(qRed(color)); return;
    default: break;
    }
    const auto &pal = h.Palette();
    unsigned best = 0;
    long bestDist = -1;
    // Takes the entry with the least squared distance over red, green and blue. Of equal ones the
    // first stays, and an empty palette gives index 0. A bestDist of -1 marks that nothing has
    // been compared yet.
    for (std::size_t i = 0; i < pal.size(); ++i) {
        const long dr = qRed(pal[i]) - qRed(color), dg = qGreen(pal[i]) - qGreen(color),
                   db = qBlue(pal[i]) - qBlue(color);
        const long dist = dr * dr + dg * dg + db * db;
        if (bestDist < 0 || dist < bestDist) {
            bestDist = dist;
            best = unsigned(i);
        }
    }
    putPacked(row, std::size_t(x), h.BitsPerPixel(), best);
}
