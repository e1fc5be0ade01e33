#pragma once
// Portable Network Graphics images: a chunk list over a decoded image held in device-independent
// bitmap layout (rows bottom-up, each padded to 4 bytes; 1, 4 and 8 bits per pixel with a colour
// table, or 24 bits B, G, R), with an alpha plane for the alpha colour types and a plane of low
// bytes for 16-bit samples.
//
// Loading streams the image data through inflate 65535 bytes at a time; saving writes IDAT
// chunks as soon as deflate fills one. Everything read is untrusted: chunk lengths, the header's
// colour type / bit depth pair, the image size (a pixel cap), text chunks and transparency data
// are checked before use, and every failure raises one of the exception classes below.
#include "../XLSError.h"

#include <QByteArray>
#include <QRect>
#include <QRgb>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <typeinfo>
#include <vector>

class QIODevice;
class QImage;
class QPainter;

// ---- exceptions (fixed texts) ---------------------------------------------------------------

#define PQRSW_PNG_EXCEPTION(Name)                                                                  \
    class Name : public EXLSError {                                                                \
    public:                                                                                        \
        Name();                                                                                    \
    };
PQRSW_PNG_EXCEPTION(EPNGInvalidFileHeader)
PQRSW_PNG_EXCEPTION(EPNGIHDRNotFirst)
PQRSW_PNG_EXCEPTION(EPngUnexpectedEnd)
PQRSW_PNG_EXCEPTION(EPngInvalidCRC)
PQRSW_PNG_EXCEPTION(EPngInvalidIHDR)
PQRSW_PNG_EXCEPTION(EPNGSizeExceeds)
PQRSW_PNG_EXCEPTION(EPNGUnknownCompression)
PQRSW_PNG_EXCEPTION(EPNGUnknownInterlace)
PQRSW_PNG_EXCEPTION(EPNGUnknownCriticalChunk)
PQRSW_PNG_EXCEPTION(EPNGInvalidPalette)
PQRSW_PNG_EXCEPTION(EPNGMissingMultipleIDAT)
PQRSW_PNG_EXCEPTION(EPNGNoImageData)
PQRSW_PNG_EXCEPTION(EPNGHeaderNotPresent)
PQRSW_PNG_EXCEPTION(EPNGOutMemory)
PQRSW_PNG_EXCEPTION(EPNGInvalidNewSize)
#undef PQRSW_PNG_EXCEPTION

class EPNGZLIBError : public EXLSError {
public:
    explicit EPNGZLIBError(int zlibCode);
};

class EPngError : public EXLSError {
public:
    using EXLSError::EXLSError;
    static EPngError Incompatible(); // "The chunks must be compatible to be assigned."
    static EPngError NoPaletteEntry(); // "There is no such palette entry."
};

// A bitmap that is not a readable BMP / DIB ("Bitmap image is not valid").
class EInvalidGraphic : public EXLSError {
public:
    EInvalidGraphic();
};

// CRC-32 of the PNG standard over name and data of a chunk (crc starts at 0).
std::uint32_t PngUpdateCrc(std::uint32_t crc, const void *data, std::size_t size);

// ---- the bitmap side ------------------------------------------------------------------------

// A device-independent bitmap: 1, 4 or 8 bits per pixel with a colour table, or 24 bits B, G, R;
// rows bottom-up, each padded to a multiple of 4 bytes. It is what a picture gives to the PNG
// encoder and what the decoded image converts to.
class TBitmap {
public:
    int Width = 0;
    int Height = 0;
    int BitsPerPixel = 24;                // 1, 4, 8 or 24 after loading
    std::vector<QRgb> ColorTable;         // 2^bits entries for 1, 4 and 8 bits
    std::vector<std::uint8_t> Bits;       // RowBytes() * Height bytes, bottom row first
    bool Transparent = false;
    QRgb TransparentColor = 0;            // as RGB (alpha ignored)

    std::size_t RowBytes() const { return ((std::size_t(BitsPerPixel) * Width + 31) & ~std::size_t(31)) / 8; }
    // A bitmap file (BITMAPFILEHEADER first) or a packed DIB (BITMAPINFOHEADER first):
    // 1 to 32 bits per pixel, BI_RGB or BI_BITFIELDS, top-down or bottom-up. 16 and 32 bits
    // become 24 bits. Raises EInvalidGraphic on anything else or on short data.
    void LoadFromBytes(const QByteArray &bytes);
    // The bitmap as a bitmap file (BITMAPFILEHEADER, BITMAPINFOHEADER, colour table, bits).
    QByteArray SaveToBytes() const;
    QImage ToImage() const;
};

// ---- chunks ---------------------------------------------------------------------------------

class TPNGObject;
class PngReader;

class TChunk {
public:
    TChunk(TPNGObject *owner, const QByteArray &name);
    virtual ~TChunk() = default;
    TChunk(const TChunk &) = delete;
    TChunk &operator=(const TChunk &) = delete;

    const QByteArray &Name() const { return FName; }
    const QByteArray &Data() const { return FData; }
    TPNGObject *Owner() const { return FOwner; }

    // Copies name and data; raises EPngError when the chunk is of another class.
    virtual void Assign(const TChunk &source);
    // Reads the data (size bytes) and the CRC; raises EPngInvalidCRC on a mismatch.
    virtual bool LoadFromStream(PngReader &in, const QByteArray &name, std::uint32_t size);
    // Writes length, name, data and CRC.
    virtual bool SaveToStream(QIODevice &out);

protected:
    void WriteChunk(QIODevice &out, const QByteArray &data) const;
    TPNGObject *FOwner;
    QByteArray FName;
    QByteArray FData;
};

class TChunkIEND : public TChunk {
public:
    explicit TChunkIEND(TPNGObject *owner) : TChunk(owner, "IEND") {}
};

// The header, and the decoded image it owns.
class TChunkIHDR : public TChunk {
public:
    explicit TChunkIHDR(TPNGObject *owner) : TChunk(owner, "IHDR") {}
    void Assign(const TChunk &source) override;
    bool LoadFromStream(PngReader &in, const QByteArray &name, std::uint32_t size) override;
    bool SaveToStream(QIODevice &out) override;

    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    std::uint8_t BitDepth = 0;
    std::uint8_t ColorType = 0;
    std::uint8_t CompressionMethod = 0;
    std::uint8_t FilterMethod = 0;
    std::uint8_t InterlaceMethod = 0;

    // The decoded image.
    int BitsPerPixel() const { return FBitsPerPixel; }
    std::size_t BytesPerRow() const { return FBytesPerRow; }   // DIB row size
    // Image row y (0 = top row of the picture).
    std::uint8_t *Scanline(std::uint32_t y) { return FImageData.data() + std::size_t(Height - 1 - y) * FBytesPerRow; }
    const std::uint8_t *Scanline(std::uint32_t y) const { return FImageData.data() + std::size_t(Height - 1 - y) * FBytesPerRow; }
    // Alpha of row y (colour types 4 and 6), else nullptr.
    std::uint8_t *AlphaScanline(std::uint32_t y) { return FAlpha.empty() ? nullptr : FAlpha.data() + std::size_t(y) * Width; }
    // Low bytes of the 16-bit samples of row y, laid out like Scanline; else nullptr.
    std::uint8_t *ExtraScanline(std::uint32_t y) { return FExtra.empty() ? nullptr : FExtra.data() + std::size_t(Height - 1 - y) * FBytesPerRow; }
    const std::vector<std::uint8_t> &ImageData() const { return FImageData; }
    const std::vector<std::uint8_t> &AlphaData() const { return FAlpha; }
    const std::vector<std::uint8_t> &ExtraData() const { return FExtra; }
    // The image palette (its entries are also the first entries of the colour table).
    const std::vector<QRgb> &Palette() const { return FPalette; }
    const std::array<QRgb, 256> &ColorTable() const { return FColorTable; }
    void SetPalette(const std::vector<QRgb> &entries);

    // Frees the old image and prepares an empty one for the current size, colour type and depth.
    // Without allocate only the layout and palette are made: the decoder allocates the image
    // once its data have arrived (AllocateImage), so that a header alone costs nothing.
    void PrepareImageData(bool allocate = true);
    void AllocateImage();
    bool HasImage() const { return !FImageData.empty(); }
    // The image resized, keeping the overlapping part.
    void Resize(std::uint32_t width, std::uint32_t height);

    // PNG row size without the filter byte, and bytes per complete pixel (at least 1).
    std::uint64_t PngRowBytes(std::uint32_t width) const;
    int FilterOffset() const;

private:
    friend class TPNGObject;
    int FBitsPerPixel = 0;
    std::size_t FBytesPerRow = 0;
    std::vector<std::uint8_t> FImageData;
    std::vector<std::uint8_t> FAlpha;
    std::vector<std::uint8_t> FExtra;
    std::vector<QRgb> FPalette;
    std::array<QRgb, 256> FColorTable{};
};

class TChunkPLTE : public TChunk {
public:
    explicit TChunkPLTE(TPNGObject *owner) : TChunk(owner, "PLTE") {}
    bool LoadFromStream(PngReader &in, const QByteArray &name, std::uint32_t size) override;
    bool SaveToStream(QIODevice &out) override;
    int Count = 0; // 0: the image palette's size
};

class TChunktRNS : public TChunk {
public:
    explicit TChunktRNS(TPNGObject *owner);
    void Assign(const TChunk &source) override;
    bool LoadFromStream(PngReader &in, const QByteArray &name, std::uint32_t size) override;
    bool SaveToStream(QIODevice &out) override;
    // Sets the data (at most 256 bytes) and the alpha table from it.
    void SetData(const QByteArray &data);
    std::array<std::uint8_t, 256> AlphaTable{};
    bool SingleColor = false;
};

class TChunkgAMA : public TChunk {
public:
    explicit TChunkgAMA(TPNGObject *owner) : TChunk(owner, "gAMA") {}
    void Assign(const TChunk &source) override;
    bool LoadFromStream(PngReader &in, const QByteArray &name, std::uint32_t size) override;
    bool SaveToStream(QIODevice &out) override;
    std::uint32_t Gamma = 1; // gamma x 100000
};

class TChunkpHYs : public TChunk {
public:
    explicit TChunkpHYs(TPNGObject *owner) : TChunk(owner, "pHYs") {}
    void Assign(const TChunk &source) override;
    bool LoadFromStream(PngReader &in, const QByteArray &name, std::uint32_t size) override;
    bool SaveToStream(QIODevice &out) override;
    std::uint32_t PPUnitX = 0;
    std::uint32_t PPUnitY = 0;
    std::uint8_t UnitType = 0;
};

class TChunktIME : public TChunk {
public:
    explicit TChunktIME(TPNGObject *owner) : TChunk(owner, "tIME") {}
    void Assign(const TChunk &source) override;
    bool LoadFromStream(PngReader &in, const QByteArray &name, std::uint32_t size) override;
    bool SaveToStream(QIODevice &out) override;
    std::uint16_t Year = 0;
    std::uint8_t Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
};

class TChunktEXt : public TChunk {
public:
    explicit TChunktEXt(TPNGObject *owner, const QByteArray &name = "tEXt") : TChunk(owner, name) {}
    void Assign(const TChunk &source) override;
    bool LoadFromStream(PngReader &in, const QByteArray &name, std::uint32_t size) override;
    bool SaveToStream(QIODevice &out) override;
    QByteArray Keyword;   // Latin-1 bytes
    QByteArray Text;
};

class TChunkzTXt : public TChunktEXt {
public:
    explicit TChunkzTXt(TPNGObject *owner) : TChunktEXt(owner, "zTXt") {}
    bool LoadFromStream(PngReader &in, const QByteArray &name, std::uint32_t size) override;
    bool SaveToStream(QIODevice &out) override;
    // Longest text inflated from a zTXt chunk; a longer one reads as empty.
    static constexpr qsizetype MaxText = 1 << 20;
};

class TChunkIDAT : public TChunk {
public:
    explicit TChunkIDAT(TPNGObject *owner) : TChunk(owner, "IDAT") {}
    // Decodes the whole image data, reading on through the following IDAT chunks.
    bool LoadFromStream(PngReader &in, const QByteArray &name, std::uint32_t size) override;
    // Encodes the image into one or more IDAT chunks.
    bool SaveToStream(QIODevice &out) override;
};

// Makes the chunk of the class registered under the name, or a plain TChunk.
std::unique_ptr<TChunk> CreatePngChunk(TPNGObject *owner, const QByteArray &name);

// ---- the image ------------------------------------------------------------------------------

enum class TPNGTransparency { None, SingleColor, Partial };

class TPNGObject {
public:
    enum Filter : std::uint8_t { pfNone = 1, pfSub = 2, pfUp = 4, pfAverage = 8, pfPaeth = 16 };

    TPNGObject();
    ~TPNGObject();
    TPNGObject(const TPNGObject &) = delete;
    TPNGObject &operator=(const TPNGObject &) = delete;

    void Clear();
    void LoadFromStream(QIODevice &in);
    void LoadFromBytes(const QByteArray &bytes);
    void SaveToStream(QIODevice &out);
    QByteArray SaveToBytes();

    // Copies another image (settings and every chunk).
    void Assign(const TPNGObject &source);
    // Encodes a bitmap: colour type 3 below 16 bits per pixel, else colour type 2 at depth 8.
    void Assign(const TBitmap &source);
    // The image as a bitmap, drawn over white where it is transparent.
    void AssignTo(TBitmap &dest) const;

    bool GetEmpty() const { return FChunks.empty(); }
    std::uint32_t GetWidth() const;
    std::uint32_t GetHeight() const;
    void SetWidth(std::uint32_t width);
    void SetHeight(std::uint32_t height);
    std::vector<QRgb> GetPalette() const;
    void SetPalette(const std::vector<QRgb> &entries);
    bool GetTransparent() const { return TransparencyMode() != TPNGTransparency::None; }
    TPNGTransparency TransparencyMode() const;
    QRgb TransparentColor() const;

    // Colour of a pixel (0 outside the image), and setting it.
    QRgb GetPixel(int x, int y) const;
    void SetPixel(int x, int y, QRgb color);

    // Draws the image stretched into the rectangle (nearest neighbour), blending transparent
    // pixels with what the painter's device holds.
    void Draw(QPainter &painter, const QRect &rect) const;
    // The image as ARGB32 (straight alpha from the alpha plane or the tRNS table).
    QImage ToImage() const;

    void LoadFromClipboard();
    void SaveToClipboard() const;

    // The chunk list.
    int ChunkCount() const { return int(FChunks.size()); }
    TChunk *Chunk(int i) const { return i >= 0 && i < ChunkCount() ? FChunks[std::size_t(i)].get() : nullptr; }
    template <class T> T *FindChunk() const
    {
        for (const auto &c : FChunks) {
            const TChunk &ref = *c;
            if (typeid(ref) == typeid(T))
                return static_cast<T *>(c.get());
        }
        return nullptr;
    }
    TChunk *AddChunk(std::unique_ptr<TChunk> chunk);
    void RemoveChunk(TChunk *chunk);
    // The header; raises EPNGHeaderNotPresent when the first chunk is not IHDR.
    TChunkIHDR &Header() const;

    std::uint8_t Filters = pfSub;
    int CompressionLevel = 7;
    std::uint8_t InterlaceMethod = 0;
    std::uint32_t MaxIdatSize() const { return FMaxIdatSize; }
    void SetMaxIdatSize(std::uint32_t size) { FMaxIdatSize = size < 65535 ? 65535 : size; }

    std::array<std::uint8_t, 256> GammaTable{};
    std::array<std::uint8_t, 256> InverseGamma{};
    void ResetGamma();

    // Largest image (width x height) that is decoded or prepared; a larger one raises
    // EPNGOutMemory. Unit-wide so that tests and the fuzzer can lower it.
    static std::uint64_t MaxPixels;

private:
    void LoadChunks(QIODevice &in);
    std::vector<std::unique_ptr<TChunk>> FChunks;
    std::uint32_t FMaxIdatSize = 65535;
};
