// The bitmap side of PNG images: reading BMP / DIB data and encoding a bitmap as PNG. Turning
// pixels into images, drawing and the clipboard are in XLSPngImage.cpp: a program that only
// reads and writes workbooks does not load the GUI library for them.
#include "XLSPng.h"

#include "XLSByteReader.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

// Turns BMP or bare DIB bytes into a TBitmap, writes a TBitmap back as a BMP file, and builds a
// PNG's chunks from a TBitmap. Reading checks the header, masks, colour table and pixel extent
// before it changes the bitmap, then keeps rows bottom-up as palette indexes of 1, 4 or 8 bits, or
// as 24-bit blue, green, red. The writer and the PNG builder both depend on that layout, since
// they copy the pixel rows as a block. Bad input ends in EInvalidGraphic.
void putLe32(QByteArray &out, std::uint32_t v)
{
    const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    out.append(b, 4);
}
void putLe16(QByteArray &out, std::uint16_t v)
{
    const char b[2] = {char(v), char(v >> 8)};
    out.append(b, 2);
}

// A colour component under a bit mask, brought to 8 bits as the display driver does: narrower
// fields are shifted up (5 bits 0x1F give 0xF8), wider ones keep their top 8 bits.
struct MaskField {
    std::uint32_t mask = 0;
    int shift = 0;
    int width = 0;
    // The mask 0x7C00 gives shift 10 and width 5. An empty mask leaves the width 0, which get()
    // answers with 0 before it would divide.
    explicit MaskField(std::uint32_t m) : mask(m)
    {
        if (m) {
            shift = std::countr_zero(m);
            width = std::bit_width(m >> shift);
        }
    }
    std::uint8_t get(std::uint32_t px) const
    {
        if (!width)
            return 0;
        // With the mask 0x7C00 the pixel 0x4000 gives v = 16, and 16 * 255 / 31 makes 131.
        const std::uint32_t v = (px & mask) >> shift;
        // A narrow channel is scaled to the full range (its largest value is 255), as image
        // readers do; a wider one keeps its high bits.
        return std::uint8_t(width <= 8 ? v * 255 / ((1u << width) - 1) : v >> (width - 8));
    }
};

} // namespace

// ---- TBitmap --------------------------------------------------------------------------------

void TBitmap::LoadFromBytes(const QByteArray &bytes)
{
    const auto *all = reinterpret_cast<const std::uint8_t *>(bytes.constData());
    const std::size_t total = std::size_t(bytes.size());
    std::size_t dibAt = 0;
    std::size_t bitsAt = 0; // 0: right after the colour table
    if (total >= 14 && all[0] == 'B' && all[1] == 'M') {
        dibAt = 14;
        // This offset counts from the start of the file, not from the DIB header, so it is used
        // with all and not with h.
        bitsAt = Load32(all + 10);
    }
    // Twelve bytes cover the smallest header accepted, so its size field and all its other fields
    // can be read after this.
    if (total < dibAt + 12)
        throw EInvalidGraphic();
    const std::uint8_t *h = all + dibAt;
    const std::uint32_t headerSize = Load32(h);
    std::int64_t width = 0, height = 0;
    int bits = 0;
    std::uint32_t compression = 0, colorsUsed = 0;
    std::uint32_t masks[3] = {0, 0, 0};
    bool core = false;
    std::size_t tableAt = 0;
    if (headerSize == 12) {
        core = true;
        width = Load16(h + 4);
        height = Load16(h + 6);
        bits = Load16(h + 10);
        tableAt = dibAt + 12;
    } else if (headerSize >= 40 && headerSize <= 124 && total >= dibAt + headerSize) {
        width = std::int32_t(Load32(h + 4));
        height = std::int32_t(Load32(h + 8));
        bits = Load16(h + 14);
        compression = Load32(h + 16);
        colorsUsed = Load32(h + 32);
        tableAt = dibAt + headerSize;
        if (compression == 3 || compression == 6) {
            const int count = compression == 6 ? 4 : 3;
            const std::uint8_t *m = h + 40;
            // A header under 52 bytes has its masks behind it, where the colour table would start,
            // so tableAt moves past them. Longer headers hold the masks inside, at offset 40. With
            // compression 6 a fourth mask is stepped over but not used.
            if (headerSize < 52) {
                if (total < tableAt + std::size_t(count) * 4)
                    throw EInvalidGraphic();
                m = all + tableAt;
                tableAt += std::size_t(count) * 4;
            }
            for (int i = 0; i < 3; ++i)
                masks[i] = Load32(m + 4 * i);
        }
    } else {
        throw EInvalidGraphic();
    }
    const bool topDown = height < 0;
    // The height is held in 64 bits, so even the lowest 32-bit value can be negated without
    // overflow.
    if (topDown)
        height = -height;
    if (width <= 0 || height <= 0 || width >= 65536 || height >= 65536
        || std::uint64_t(width) * std::uint64_t(height) > TPNGObject::MaxPixels)
        throw EInvalidGraphic();
    const bool bitfields = compression == 3 || compression == 6;
    if (compression != 0 && !(bitfields && (bits == 16 || bits == 32)))
        throw EInvalidGraphic(); // run-length, JPEG and PNG bitmaps are not read
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        throw EInvalidGraphic();
    if (!bitfields) {
        if (bits == 16) {
            // Without masks of its own a 16-bit pixel is 5-5-5 with the top bit ignored. 24-bit
            // pixels need no masks, as their bytes are copied unchanged.
            masks[0] = 0x7C00;
            masks[1] = 0x03E0;
            masks[2] = 0x001F;
        } else if (bits == 32) {
            masks[0] = 0xFF0000;
            masks[1] = 0x00FF00;
            masks[2] = 0x0000FF;
        }
    }
    std::vector<QRgb> table;
    if (bits <= 8) {
        const std::uint32_t max = 1u << bits;
        const std::uint32_t n = colorsUsed == 0 || colorsUsed > max ? max : colorsUsed;
        const std::size_t entry = core ? 3 : 4;
        if (total < tableAt + n * entry)
            throw EInvalidGraphic();
        // The table gets its full size whatever the file gives: a 4-bit bitmap with 10 colours has
        // black in entries 10 to 15, so each pixel value finds an entry.
        table.assign(max, qRgb(0, 0, 0));
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint8_t *e = all + tableAt + i * entry;
            table[i] = qRgb(e[2], e[1], e[0]);
        }
        tableAt += n * entry;
    }
    if (bitsAt == 0)
        bitsAt = tableAt;
    // Rows in the data are padded to 4 bytes: 3 pixels of 24 bits are 72 bits, rounded up to 96,
    // which is 12 bytes.
    const std::size_t srcRow = ((std::size_t(bits) * std::size_t(width) + 31) & ~std::size_t(31)) / 8;
    // The offset is compared first, so the subtraction can't wrap. Dividing the remaining bytes by
    // the row size avoids a product of row size and height; the row is at least 4 bytes, never
    // zero.
    if (bitsAt > total || (total - bitsAt) / srcRow < std::size_t(height))
        throw EInvalidGraphic();

    // Nothing of the object changes before this point, so data refused above leaves the earlier
    // bitmap as it was.
    Width = int(width);
    Height = int(height);
    // 16-bit and 32-bit pixels are widened or cut to 24 bits in the loop below; a fourth byte is
    // dropped.
    BitsPerPixel = bits <= 8 ? bits : 24;
    ColorTable = std::move(table);
    const std::size_t dstRow = RowBytes();
    Bits.assign(dstRow * std::size_t(Height), 0);
    const MaskField r(masks[0]), g(masks[1]), b(masks[2]);
    for (int y = 0; y < Height; ++y) {
        // Our rows are bottom-up as well.
        const std::uint8_t *src = all + bitsAt + std::size_t(topDown ? Height - 1 - y : y) * srcRow;
        std::uint8_t *dst = Bits.data() + std::size_t(y) * dstRow;
        if (bits <= 8 || bits == 24) {
            // These depths already have the layout kept here. The smaller of the two row sizes
            // bounds both the read and the write.
            std::memcpy(dst, src, std::min(srcRow, dstRow));
            continue;
        }
        for (int x = 0; x < Width; ++x) {
            const std::uint32_t px = bits == 16 ? Load16(src + 2 * x) : Load32(src + 4 * x);
            dst[3 * x] = b.get(px);
            dst[3 * x + 1] = g.get(px);
            dst[3 * x + 2] = r.get(px);
        }
    }
}

QByteArray TBitmap::SaveToBytes() const
{
    const std::uint32_t tableBytes = BitsPerPixel <= 8 ? (1u << BitsPerPixel) * 4 : 0;
    // The pixels start after the 14-byte file header, the 40-byte info header and the table: 54
    // for 24 bits, 54 + 1024 = 1078 for 8 bits.
    const std::uint32_t offBits = 14 + 40 + tableBytes;
    QByteArray out;
    out.append("BM");
    putLe32(out, offBits + std::uint32_t(Bits.size()));
    putLe32(out, 0);
    putLe32(out, offBits);
    putLe32(out, 40);
    putLe32(out, std::uint32_t(Width));
    // A positive height declares the rows bottom-up, which is how Bits holds them.
    putLe32(out, std::uint32_t(Height));
    putLe16(out, 1);
    putLe16(out, std::uint16_t(BitsPerPixel));
    putLe32(out, 0);
    putLe32(out, std::uint32_t(Bits.size()));
    putLe32(out, 0);
    putLe32(out, 0);
    // Zero colours used means a full table, so the loop below must write all 1 << BitsPerPixel
    // entries, and LoadFromBytes reads it back the same way.
    putLe32(out, 0);
    putLe32(out, 0);
    if (tableBytes)
        for (std::uint32_t i = 0; i < (1u << BitsPerPixel); ++i) {
            // A table shorter than the depth allows is filled up with black, so the pixel offset
            // computed above stays right.
            const QRgb c = i < ColorTable.size() ? ColorTable[i] : 0;
            const char e[4] = {char(qBlue(c)), char(qGreen(c)), char(qRed(c)), 0};
            out.append(e, 4);
        }
    out.append(reinterpret_cast<const char *>(Bits.data()), qsizetype(Bits.size()));
    return out;
}

// ---- bitmap -> PNG --------------------------------------------------------------------------

void TPNGObject::Assign(const TBitmap &source)
{
    // The source is checked before Clear(), so a bitmap refused here leaves the present PNG
    // untouched.
    if (source.Width <= 0 || source.Height <= 0
        || source.Bits.size() < source.RowBytes() * std::size_t(source.Height))
        throw EInvalidGraphic();
    Clear();
    auto header = std::make_unique<TChunkIHDR>(this);
    // The reference is to the chunk and not to the pointer, so h can still be used after the
    // header is moved into the chunk list.
    TChunkIHDR &h = *header;
    const bool indexed = source.BitsPerPixel < 16;
    h.Width = std::uint32_t(source.Width);
    h.Height = std::uint32_t(source.Height);
    // PNG colour type 3 is a palette image and 2 is RGB; a depth of 8 for RGB counts each sample,
    // not the pixel.
    h.ColorType = indexed ? 3 : 2;
    h.BitDepth = std::uint8_t(indexed ? source.BitsPerPixel : 8);
    h.CompressionMethod = 0;
    h.FilterMethod = 0;
    h.InterlaceMethod = 0;
    h.PrepareImageData();
    const std::size_t row = h.BytesPerRow();
    if (indexed && source.BitsPerPixel == h.BitsPerPixel()) {
        // One copy serves all rows because the PNG's image data has the bitmap's own layout,
        // bottom-up and with blue first.
        std::memcpy(h.FImageData.data(), source.Bits.data(), row * h.Height);
    } else if (!indexed && source.BitsPerPixel == 24) {
        std::memcpy(h.FImageData.data(), source.Bits.data(), row * h.Height);
    } else {
        // The old chunks are already gone here, so a depth that doesn't fit leaves an empty PNG
        // rather than a half-built one.
        Clear();
        throw EInvalidGraphic();
    }
    AddChunk(std::move(header));
    if (indexed) {
        std::vector<QRgb> pal(std::size_t(1) << source.BitsPerPixel, qRgb(0, 0, 0));
        for (std::size_t i = 0; i < pal.size() && i < source.ColorTable.size(); ++i)
            pal[i] = source.ColorTable[i] | 0xFF000000u;
        h.SetPalette(pal);
        auto plte = std::make_unique<TChunkPLTE>(this);
        plte->Count = int(pal.size());
        AddChunk(std::move(plte));
    }
    if (source.Transparent) {
        const QRgb tc = source.TransparentColor;
        QByteArray data;
        if (!indexed) {
            for (int c : {qRed(tc), qGreen(tc), qBlue(tc)}) {
                // For RGB images tRNS holds 16-bit samples, high byte first, so an 8-bit component
                // of 200 is written as 0 and 200.
                data.append('\0');
                data.append(char(c));
            }
        } else {
            const auto &pal = h.Palette();
            for (std::size_t i = 0; i < pal.size(); ++i)
                if ((pal[i] & 0xFFFFFF) == (tc & 0xFFFFFF)) {
                    // A palette's tRNS has one alpha byte for each entry, and entries beyond its
                    // end are opaque. A match at index 3 gives 255, 255, 255, 0. The first match
                    // ends the search; with no match the data stays empty and no chunk is added.
                    data = QByteArray(qsizetype(i), char(255));
                    data.append('\0');
                    break;
                }
        }
        if (!data.isEmpty()) {
            auto trns = std::make_unique<TChunktRNS>(this);
            TChunktRNS *t = trns.get();
            AddChunk(std::move(trns));
            t->SetData(data);
        }
    }
    // PNG wants the palette and tRNS before the image data and IEND last, so these two are added
    // after the optional chunks.
    AddChunk(std::make_unique<TChunkIDAT>(this));
    AddChunk(std::make_unique<TChunkIEND>(this));
}
