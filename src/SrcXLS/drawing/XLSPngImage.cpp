// Pictures as images of the GUI library: a bitmap's or a PNG's pixels, the PNG drawn, and the
// clipboard.
#include "XLSPng.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdint>

// Converts between the bottom-up, blue-first rows of bitmaps and PNGs and the top-down images of
// the GUI library. The PNG's ToImage works out an alpha for each pixel, and both Draw and AssignTo
// build on it; AssignTo makes a bitmap without an alpha channel, copying the rows directly where
// the depths agree. The clipboard goes through a TBitmap both ways: loading fills one and hands it
// to Assign, saving takes one from AssignTo.
QImage TBitmap::ToImage() const
{
    QImage img(Width, Height, QImage::Format_RGB32);
    const std::size_t row = RowBytes();
    for (int y = 0; y < Height; ++y) {
        // Row 0 of the image is the last row in Bits, so the rows are taken from the end.
        const std::uint8_t *src = Bits.data() + std::size_t(Height - 1 - y) * row;
        auto *dst = reinterpret_cast<QRgb *>(img.scanLine(y));
        for (int x = 0; x < Width; ++x) {
            if (BitsPerPixel == 24) {
                dst[x] = qRgb(src[3 * x + 2], src[3 * x + 1], src[3 * x]);
            } else {
                const std::size_t bit = std::size_t(x) * std::size_t(BitsPerPixel);
                // Pixels are packed from the high bits down. With 4 bits and x = 3, bit is 12:
                // byte 1, shifted by 8 - 4 - 4 = 0, which is its low half.
                const unsigned idx = BitsPerPixel == 8
                    ? src[x]
                    : (src[bit >> 3] >> (8 - BitsPerPixel - int(bit & 7))) & ((1u << BitsPerPixel) - 1);
                // An index beyond the table shows as opaque black instead of reading past its end.
                dst[x] = idx < ColorTable.size() ? ColorTable[idx] | 0xFF000000u : 0xFF000000u;
            }
        }
    }
    return img;
}

// ---- PNG -> pixels --------------------------------------------------------------------------

QImage TPNGObject::ToImage() const
{
    // A PNG without a width gives a null image, before Header() is asked for.
    if (!GetWidth())
        return {};
    const TChunkIHDR &h = Header();
    QImage img(int(h.Width), int(h.Height), QImage::Format_ARGB32);
    const TChunktRNS *t = FindChunk<TChunktRNS>();
    const TPNGTransparency mode = TransparencyMode();
    const QRgb key = TransparentColor();
    const auto &table = h.ColorTable();
    auto &hh = const_cast<TChunkIHDR &>(h);
    for (std::uint32_t y = 0; y < h.Height; ++y) {
        const std::uint8_t *row = h.Scanline(y);
        // The alpha samples are held apart from the colour rows; a null pointer means the image
        // has none, and the alpha worked out from the palette or the default 255 stands.
        const std::uint8_t *alpha = hh.AlphaScanline(y);
        auto *dst = reinterpret_cast<QRgb *>(img.scanLine(int(y)));
        for (std::uint32_t x = 0; x < h.Width; ++x) {
            QRgb c;
            int a = 255;
            if (h.BitsPerPixel() == 24) {
                c = qRgb(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
            } else {
                const std::size_t bit = std::size_t(x) * std::size_t(h.BitsPerPixel());
                const unsigned idx = h.BitsPerPixel() == 8
                    ? row[x]
                    : (row[bit >> 3] >> (8 - h.BitsPerPixel() - int(bit & 7))) & ((1u << h.BitsPerPixel()) - 1);
                c = table[idx] | 0xFF000000u;
                // A palette image takes each entry's own alpha, whether one entry or several
                // are transparent.
                if (h.ColorType == 3 && t)
                    a = t->AlphaTable[idx];
            }
            if (alpha)
                a = alpha[x];
            // Palette images are left out because their alpha came from AlphaTable above. For the
            // others a match with the key colour overrides the alpha set so far.
            if (mode == TPNGTransparency::SingleColor && h.ColorType != 3 && (c & 0xFFFFFF) == key)
                a = 0;
            // The image format holds colours not multiplied by alpha, so the components go in
            // unchanged.
            dst[x] = qRgba(qRed(c), qGreen(c), qBlue(c), a);
        }
    }
    return img;
}

void TPNGObject::AssignTo(TBitmap &dest) const
{
    const TChunkIHDR &h = Header();
    // Types 4 and 6 carry an alpha channel. They become 24 bits at any depth, since their pixels
    // are blended and no longer fit a table.
    const bool alpha = h.ColorType == 4 || h.ColorType == 6;
    int bits = 0;
    if (alpha)
        bits = 24;
    else if (h.BitDepth == 1)
        bits = 1;
    else if (h.BitDepth == 2 || h.BitDepth == 4)
        bits = 4;
    else if (h.BitDepth == 8 || h.BitDepth == 16)
        bits = h.ColorType == 3 ? 8 : 24;
    else
        throw EXLSError("Unsupported image format");
    // An unsupported depth has thrown by now with dest unchanged. Starting from a fresh bitmap
    // also drops a transparent colour that dest had before.
    dest = TBitmap();
    dest.Width = int(h.Width);
    dest.Height = int(h.Height);
    dest.BitsPerPixel = bits;
    // Equal depths mean equal row layouts, so the pixels are taken over whole, with the first 1 <<
    // bits colours. An 8-bit grey PNG doesn't come here: it was given 24 bits above.
    if (bits <= 8 && bits == h.BitsPerPixel()) {
        dest.ColorTable.assign(h.ColorTable().begin(), h.ColorTable().begin() + (1 << bits));
        dest.Bits = h.ImageData();
    } else {
        // Drawn over a white canvas.
        const QImage img = ToImage();
        const std::size_t row = dest.RowBytes();
        dest.Bits.assign(row * std::size_t(dest.Height), 0);
        if (bits <= 8) {
            dest.ColorTable.assign(h.ColorTable().begin(), h.ColorTable().begin() + (1 << bits));
            for (std::uint32_t y = 0; y < h.Height; ++y) {
                const std::uint8_t *src = h.Scanline(y);
                std::uint8_t *dst = dest.Bits.data() + std::size_t(h.Height - 1 - y) * row;
                for (std::uint32_t x = 0; x < h.Width; ++x)
                    dst[x] = src[x];
            }
        } else {
            for (std::uint32_t y = 0; y < h.Height; ++y) {
                const auto *src = reinterpret_cast<const QRgb *>(img.constScanLine(int(y)));
                std::uint8_t *dst = dest.Bits.data() + std::size_t(h.Height - 1 - y) * row;
                for (std::uint32_t x = 0; x < h.Width; ++x) {
                    const int a = qAlpha(src[x]);
                    // Adding 127 rounds to the nearest value. With s = 100 and a = 128 the sum is
                    // 12800 + 32385 + 127 = 45312, and dividing by 255 gives 177. An alpha of 0
                    // gives white, 255 gives s itself.
                    auto blend = [a](int s) { return std::uint8_t((s * a + 255 * (255 - a) + 127) / 255); };
                    dst[3 * x] = blend(qBlue(src[x]));
                    dst[3 * x + 1] = blend(qGreen(src[x]));
                    dst[3 * x + 2] = blend(qRed(src[x]));
                }
            }
        }
    }
    if (TransparencyMode() == TPNGTransparency::SingleColor) {
        dest.Transparent = true;
        dest.TransparentColor = TransparentColor();
    }
}

// ---- drawing and the clipboard --------------------------------------------------------------

void TPNGObject::Draw(QPainter &painter, const QRect &rect) const
{
    if (GetEmpty())
        return;
    // A rectangle with negative width or height is turned the right way round first, so only one
    // with no area is skipped below.
    const QRect r = rect.normalized();
    if (r.isEmpty())
        return;
    painter.save();
    // Scaled pixels keep hard edges. The hint and the composition mode are the caller's again
    // after restore().
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    if (TransparencyMode() == TPNGTransparency::None) {
        // An opaque picture replaces what lies under it, and converting to RGB32 leaves no alpha
        // to take part.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        QImage img = ToImage();
        painter.drawImage(r, img.convertToFormat(QImage::Format_RGB32));
    } else {
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        // Here the alpha from ToImage blends the picture with what is already painted.
        painter.drawImage(r, ToImage());
    }
    painter.restore();
}

void TPNGObject::LoadFromClipboard()
{
    QClipboard *cb = QGuiApplication::clipboard();
    const QImage img = cb ? cb->image() : QImage();
    // No clipboard and a clipboard without an image end the same way, before this PNG is changed.
    if (img.isNull())
        throw EInvalidGraphic();
    // Three bytes a pixel in red, green, blue order; any alpha of the clipboard image is lost
    // here.
    const QImage rgb = img.convertToFormat(QImage::Format_RGB888);
    TBitmap bmp;
    bmp.Width = rgb.width();
    bmp.Height = rgb.height();
    bmp.BitsPerPixel = 24;
    const std::size_t row = bmp.RowBytes();
    // Filling with zeros also gives the padding at the end of each row a fixed value.
    bmp.Bits.assign(row * std::size_t(bmp.Height), 0);
    for (int y = 0; y < bmp.Height; ++y) {
        const std::uint8_t *src = rgb.constScanLine(y);
        std::uint8_t *dst = bmp.Bits.data() + std::size_t(bmp.Height - 1 - y) * row;
        for (int x = 0; x < bmp.Width; ++x) {
            // Red and blue change places, and dst runs from the last row up, to give the layout
            // that Assign copies as a block.
            dst[3 * x] = src[3 * x + 2];
            dst[3 * x + 1] = src[3 * x + 1];
            dst[3 * x + 2] = src[3 * x];
        }
    }
    Assign(bmp);
}

// The picture goes out without transparency: AssignTo blends alpha over white, and the bitmap's
// ToImage doesn't look at the transparent colour.
void TPNGObject::SaveToClipboard() const
{
    TBitmap bmp;
    AssignTo(bmp);
    // Without a clipboard nothing is stored and no error is raised, unlike when loading.
    if (QClipboard *cb = QGuiApplication::clipboard())
        cb->setImage(bmp.ToImage());
}
