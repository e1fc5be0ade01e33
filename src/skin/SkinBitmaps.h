#pragma once
// Skin colours and the bitmap operations the skin painting uses.
#include <QImage>
#include <QString>

// Colours are kept as the skin stores them: r + 256 g + 65536 b; -1 is no colour.
inline constexpr int kSkinNoColour = 0x1FFFFFFF;  // a colour that was never set
inline constexpr int kSkinTransparentKey = 0xFF00FF;

// Three decimal numbers r, g, b: runs of digits, any other character separating them. A missing
// number or one too large to convert counts 0; each counts modulo 256.
int ParseSkinColour(const QString &text);

// r + 256 g + 65536 b to a QColor (and back).
QColor SkinColourToQColor(int colour);
int QColorToSkinColour(const QColor &colour);

// In place on 24-bit pixels (the image is converted to 24 bits first).
void MirrorBitmapRows(QImage &image);   // every row reversed
void FlipBitmapRows(QImage &image);     // rows in reverse order
void RotateBitmapLeft(QImage &image);   // (x, y) to (y, width - 1 - x)
void RotateBitmapRight(QImage &image);  // (x, y) to (height - 1 - y, x)

// A BMP file as a skin bitmap: empty when the data is no BMP, is damaged, or claims a size
// its data cannot hold.
QImage LoadSkinBmp(const QByteArray &data);
