// Painting the hex editor: the ruler, the offset column, the hex and character cells with their
// selection, change and caret colours, and the bookmarks.
#include "CustomHexEditor.h"
#include "HexEditorInternal.h"

#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFocusRect>

#include <algorithm>

using namespace hexdetail;

namespace {

QColor invert(const QColor &c) { return QColor(255 - c.red(), 255 - c.green(), 255 - c.blue()); }

QColor gray(const QColor &c)
{
    // The weights add up to 256, so white stays at 255 and black at 0.
    const int g = (74 * c.red() + 146 * c.green() + 36 * c.blue()) / 256;
    return QColor(g, g, g);
}

// Both tables are built once and live until the program ends, so paintRow can keep pointers to
// their strings and need not build one for each nibble.
const std::array<QString, 16> &digitStrings(bool lower)
{
    static const std::array<QString, 16> up = [] {
        std::array<QString, 16> t;
        for (int i = 0; i < 16; ++i)
            t[size_t(i)] = QString(QLatin1Char("0123456789ABCDEF"[i]));
        return t;
    }();
    static const std::array<QString, 16> lo = [] {
        std::array<QString, 16> t;
        for (int i = 0; i < 16; ++i)
            t[size_t(i)] = QString(QLatin1Char("0123456789abcdef"[i]));
        return t;
    }();
    return lower ? lo : up;
}

} // namespace

// ---- painting --------------------------------------------------------------------------------

void TCustomHexEditor::paintEvent(QPaintEvent *)
{
    QPainter p(viewport());
    p.setFont(font());
    const QRect vr = viewport()->rect();
    p.fillRect(vr, FColors.Background);
    const int fh = fixedHeight();
    const int fw = fixedWidth();
    // data rows (only the visible ones)
    for (int row = FTopRow, y = fh; row < FRowCount && y < vr.height(); ++row, y += FRowHeight)
        paintRow(p, row, y);
    // ruler
    if (FShowRuler) {
        const int h = RowHeight(0);
        const int caretCol = FCol;
        const int bpr = FBytesPerRow;
        p.save();
        // Cells scrolled partly to the left would otherwise be drawn over the corner above the
        // offset column, which is filled separately below.
        p.setClipRect(QRect(fw, 0, vr.width() - fw, h));
        for (int c = 2; c < FColCount; ++c) {
            const QRect r(colLeft(c), 0, FColWidths[size_t(c)], h);
            if (r.right() < fw || r.left() > vr.width())
                continue;
            QString t;
            if (c <= 2 * bpr + 1) {
                const int k = c - 2;
                // The ruler text can be shorter than the field when the bytes per row are not a
                // multiple of the ruler unit; the cells left over stay blank.
                if (k < FHexRuler.size())
                    t = FHexRuler.mid(k, 1);
            } else if (c >= 2 * bpr + 3) {
                const int j = c - (2 * bpr + 3);
                if (j < FCharRuler.size())
                    t = FCharRuler.mid(j, 1);
            }
            const bool current = c == caretCol;
            p.fillRect(r, current ? FColors.CurrentOffsetBackground : FColors.OffsetBackGround);
            p.setPen(current ? FColors.CurrentOffset : FColors.Offset);
            p.drawText(r.left(), r.top() + 1 + FAscent, t);
        }
        p.restore();
        p.fillRect(QRect(0, 0, fw, h), FColors.OffsetBackGround);
    }
    // gutter edges
    if (FDrawGutter3D) {
        p.setPen(palette().color(QPalette::Light));
        p.drawLine(FColWidths[0] - 2, fh, FColWidths[0] - 2, vr.height());
        p.setPen(palette().color(QPalette::Dark));
        p.drawLine(FColWidths[0] - 1, fh, FColWidths[0] - 1, vr.height());
        if (FShowRuler)
            p.drawLine(fw, fh - 1, vr.width(), fh - 1);
    } else if (FDrawGridLines) {
        p.setPen(FColors.Grid);
        p.drawLine(FColWidths[0] - 1, 0, FColWidths[0] - 1, vr.height());
        if (FShowRuler)
            p.drawLine(0, fh - 1, vr.width(), fh - 1);
    }
    if (FDrawGridLines) {
        // The line follows the right edge of the last column, so it moves with horizontal
        // scrolling.
        const int x = colLeft(FColCount - 1) + FColWidths[size_t(FColCount - 1)] - 1;
        p.setPen(FColors.Grid);
        p.drawLine(x, fh, x, vr.height());
    }
}

void TCustomHexEditor::paintRow(QPainter &p, int row, int y)
{
    const int bpr = FBytesPerRow;
    const int64_t size = GetDataSize();
    const int64_t rowStart = int64_t(row - 2) * bpr;
    const int fw = fixedWidth();
    const int vw = viewport()->width();
    const bool focused = hasFocus();
    // Hiding the selection applies only without focus, and so does the gray variant below.
    const bool showSel = HasSelection() && !(FHideSelection && !focused);
    const bool graySel = FGraySelectionIfNotFocused && !focused;
    const bool caretInChar = InCharField();
    const int gapCol = 2 * bpr + 2;
    const int firstChar = 2 * bpr + 3;
    const auto &digits = digitStrings(FHexLowerCase);
    const auto &chars = ansiChars();
    const QColor fontColor = palette().color(QPalette::Text);
    // Selected colours are derived by inverting the normal ones, so column and change colours
    // remain distinguishable inside a selection.
    auto selColor = [&](const QColor &c) { return graySel ? gray(invert(c)) : invert(c); };

    // offset column
    {
        const QRect r(0, y, FColWidths[0], FRowHeight);
        const bool current = row == FRow;
        p.fillRect(r, current ? FColors.CurrentOffsetBackground : FColors.OffsetBackGround);
        p.fillRect(QRect(FColWidths[0], y, FColWidths[1], FRowHeight), FColors.Background);
        p.setPen(current ? FColors.CurrentOffset : FColors.Offset);
        const QString t = GetOffsetString(uint64_t(rowStart));
        const int tw = p.fontMetrics().horizontalAdvance(t);
        // Right-aligned, ending a few pixels before the column edge. The extra pixel above the
        // ascent splits the 2 pixels that RecalcLayout adds to the font height.
        p.drawText(r.right() - 4 - tw, y + 1 + FAscent, t);
        for (int n = 0; n < 10; ++n) {
            const TMPHBookmark &b = FDoc.Bookmarks()[size_t(n)];
            if (b.mPosition >= rowStart && b.mPosition < rowStart + bpr) {
                // The icons lie side by side, 10 pixels each, with the character field set second:
                // bookmark 3 there is icon 13, taken from x = 130. Bookmarks in the same row share
                // one spot, so the highest number ends up on top.
                const int icon = n + (b.mInCharField ? 10 : 0);
                p.drawImage(QPoint(3, y + (FRowHeight - 10) / 2), BookmarkBitmap(),
                            QRect(icon * 10, 0, 10, 10));
            }
        }
    }
    // data cells
    p.save();
    p.setClipRect(QRect(fw, y, vw - fw, FRowHeight));
    const int hs = horizontalScrollBar()->value();
    // Starts at the column that contains the left edge of the view, using the same search as
    // MouseToCell, so that long rows cost nothing for cells scrolled away.
    int firstCol = int(std::upper_bound(FColLeft.begin() + 2, FColLeft.begin() + FColCount, hs) -
                       FColLeft.begin()) - 1;
    firstCol = std::max(firstCol, 2);
    for (int c = firstCol; c < FColCount; ++c) {
        const int x = fw + FColLeft[size_t(c)] - hs;
        if (x >= vw)
            break;
        const int w = FColWidths[size_t(c)];
        const bool isChar = c >= firstChar;
        const bool isGap = c == gapCol;
        const bool active = !isGap && (isChar == caretInChar);
        // The field holding the caret has its own background, which also fills its cells after the
        // end of the data.
        QColor brush = active ? FColors.ActiveFieldBackground : FColors.Background;
        int64_t idx = -1;
        const QString *text = nullptr;
        // Declared outside the branches because text may point to it until the cell is drawn.
        QString uniText;
        bool lastCellOfByte = false;
        if (!isGap) {
            if (isChar) {
                const int j = c - firstChar;
                idx = rowStart + (FUnicodeChars ? 2 * j : j);
                lastCellOfByte = true;
            } else {
                idx = rowStart + (c - 2) / 2;
                lastCellOfByte = (c - 2) % 2 == 1;
            }
        }
        bool inData = idx >= 0 && idx < size;
        if (inData && isChar && FUnicodeChars && idx + 1 >= size)
            inData = false; // an odd last byte has no partner: nothing is drawn for it
        // Two backgrounds are kept apart: brush fills the whole cell with its spacing, bg only the
        // width of one character.
        QColor bg = brush, fg = fontColor;
        if (inData) {
            const auto *d = reinterpret_cast<const uint8_t *>(FDoc.Bytes().constData());
            if (!isChar) {
                // With swapped nibbles the low one comes first, so byte 0x3A is shown as A3.
                const bool high = ((c - 2) % 2 == 0) != FSwapNibbles;
                text = &digits[size_t(high ? d[idx] >> 4 : d[idx] & 15)];
                const int group = (c - 2) / (2 * FBytesPerColumn);
                fg = group % 2 == 0 ? FColors.OddColumn : FColors.EvenColumn;
            } else if (FUnicodeChars) {
                // The bytes 41 00 give 0x0041 in little-endian order and 0x4100 in big-endian
                // order. Reading idx + 1 is within the data because of the check above.
                const ushort code = FUnicodeBigEndian ? ushort(d[idx] << 8 | d[idx + 1])
                                                      : ushort(d[idx + 1] << 8 | d[idx]);
                if (code < 32 && FMaskChar != 0)
                    text = &chars[FMaskChar];
                else {
                    uniText = QString(QChar(code));
                    text = &uniText;
                }
            } else {
                text = &chars[TranslateFromBuffer(FTranslation, d[idx], FMaskChar, FCustom)];
            }
            // A Unicode cell is marked as changed if either of its two bytes has changed.
            const bool changed = HasChanged(idx) || (isChar && FUnicodeChars && HasChanged(idx + 1));
            if (changed) {
                fg = FColors.ChangedText;
                bg = FColors.ChangedBackground;
            }
            // Comes after the change colours so that a selected changed byte shows those colours
            // inverted. FSelEnd is the last selected byte, not the one after it.
            if (showSel && idx >= FSelStart && idx <= FSelEnd) {
                fg = selColor(fg);
                bg = selColor(bg);
                // In the last cell of the selection only the character box is inverted, so the
                // spacing after it does not look selected.
                if (!(idx == FSelEnd && lastCellOfByte))
                    brush = selColor(brush);
            }
        } else if (showSel && !isGap && idx >= FSelStart && idx < FSelEnd) {
            brush = selColor(brush);
        }
        QString t = text ? *text : QString();
        bool defaultDraw = true;
        const QRect cell(x, y, w, FRowHeight);
        if (OnDrawCell) {
            // Called for the gap and for cells without data too. Clearing defaultDraw skips the
            // background as well as the text, so the handler must then fill the cell itself.
            // Painter settings it leaves changed last until the restore after the loop.
            OnDrawCell(this, p, c, row, t, cell, defaultDraw);
            if (!defaultDraw)
                continue;
        }
        p.fillRect(cell, brush);
        if (!t.isEmpty()) {
            // Needed where the two differ: on changed bytes and at the end of the selection.
            if (bg != brush)
                p.fillRect(QRect(x, y, FCharWidth, FRowHeight), bg);
            p.setPen(fg);
            p.drawText(x, y + 1 + FAscent, t);
        }
    }
    p.restore();

    // caret and its twin
    if (row == FRow) {
        const int64_t caretByte = CaretByte();
        int tc, tr;
        // Finds the cell for the same byte in the other field, so the user sees both places at
        // once.
        GetCursorAtPos(caretByte, !caretInChar, tc, tr);
        auto cellX = [&](int c) { return fw + FColLeft[size_t(c)] - hs; };
        p.save();
        p.setClipRect(QRect(fw, y, vw - fw, FRowHeight));
        auto frame = [&](int c, const QColor &col) {
            const QRect r(cellX(c), y, FCharWidth, FRowHeight);
            if (FFocusFrame) {
                p.setPen(QPen(Qt::black, 1, Qt::DotLine));
                p.setBrush(Qt::NoBrush);
                // A one-pixel pen draws the right and bottom edges just outside the rectangle, so
                // it is shrunk by one to stay within the cell.
                p.drawRect(r.adjusted(0, 0, -1, -1));
            } else {
                p.setPen(col);
                p.setBrush(Qt::NoBrush);
                p.drawRect(r.adjusted(0, 0, -1, -1));
            }
        };
        // Equality is allowed so that the twin is also shown when the caret stands just after the
        // last byte.
        if (tc >= 2 && tc < FColCount && caretByte <= size)
            frame(tc, FColors.CursorFrame);
        if (focused) {
            QRect r(cellX(FCol), y + 1, FCharWidth, FRowHeight - 2);
            switch (EffectiveCaretKind()) {
            // The left caret is 2 pixels wide and the bottom one 2 pixels high; other kinds keep
            // the full block.
            case ckLeft: r.setWidth(2); break;
            case ckBottom: r.setTop(r.bottom() - 1); break;
            default: break;
            }
            // XOR with white inverts the pixels, which keeps the character under the caret
            // readable. It depends on the cells having just been redrawn, as a second pass over
            // the same pixels would erase the caret.
            p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
            p.fillRect(r, Qt::white);
        } else if (FShowPositionIfNotFocused) {
            frame(FCol, FColors.NonFocusCursorFrame);
        }
        p.restore();
    }
}
