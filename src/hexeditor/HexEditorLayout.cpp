// The hex editor's grid: cell geometry and byte positions, row count, column widths, rulers,
// scrolling, and moving the caret to a cell.
#include "CustomHexEditor.h"
#include "HexEditorInternal.h"

#include <QScrollBar>

#include <algorithm>

using namespace hexdetail;

// ---- geometry --------------------------------------------------------------------------------

int64_t TCustomHexEditor::GetPosAtCursor(int col, int row, bool *inCharField) const
{
    int64_t k;
    // The blank gap column, 2 * FBytesPerRow + 2, counts as hex here. With 16 bytes per row,
    // columns 2 to 33 are nibbles, 34 is the gap and 35 is the first character cell.
    const bool inChar = col > 2 * FBytesPerRow + 2;
    if (inChar) {
        k = col - (2 * FBytesPerRow + 3);
        if (FUnicodeChars)
            k *= 2;
    } else {
        k = (col - 2) / 2;
    }
    if (inCharField)
        *inCharField = inChar;
    // Data starts at row 2. The clamp stops the fixed rows and columns from giving a negative
    // position; the upper end is not checked, so a cell after the data gives a position past it.
    return std::max<int64_t>(0, k + int64_t(row - 2) * FBytesPerRow);
}

// Reverses GetPosAtCursor. With 16 bytes per row, position 37 is byte 5 of row 4: hex column 12 or
// character column 40. In Unicode mode it is column 37, shared with position 36. A negative
// position gives the first hex cell, whichever field was asked for.
void TCustomHexEditor::GetCursorAtPos(int64_t pos, bool inCharField, int &col, int &row) const
{
    if (pos < 0) {
        col = row = 2;
        return;
    }
    row = int(pos / FBytesPerRow + 2);
    const int k = int(pos % FBytesPerRow);
    if (inCharField)
        col = 2 * FBytesPerRow + 3 + (FUnicodeChars ? k / 2 : k);
    else
        col = 2 * k + 2;
}

// A character cell stands for whole bytes, so it counts as a first nibble too.
bool TCustomHexEditor::IsFirstNibbleCell() const
{
    return InCharField() || (FCol - 2) % 2 == 0;
}

// Row 1 has no height but keeps its number, so that data begins at index 2 for rows as it does for
// columns.
int TCustomHexEditor::RowHeight(int r) const
{
    if (r == 0)
        return FShowRuler ? FRowHeight + 3 : 0;
    if (r == 1)
        return 0;
    return FRowHeight;
}

int TCustomHexEditor::fixedWidth() const
{
    return FColWidths.size() >= 2 ? FColWidths[0] + FColWidths[1] : 0;
}

int TCustomHexEditor::fixedHeight() const { return RowHeight(0) + RowHeight(1); }

// Columns 0 and 1 stay in place while the others scroll. FColLeft is measured from the left edge
// of column 2, hence the added fixed width; a column scrolled off to the left can get a negative
// result.
int TCustomHexEditor::colLeft(int col) const
{
    if (col <= 0)
        return 0;
    if (col == 1)
        return FColWidths[0];
    return fixedWidth() + FColLeft[size_t(col)] - horizontalScrollBar()->value();
}

// Counts whole rows only, although paintEvent also draws a row cut off at the bottom. The minimum
// of 1 keeps page steps and scrollIntoView working in a tiny viewport.
int TCustomHexEditor::VisibleRowCount() const
{
    const int h = viewport()->height() - fixedHeight();
    return std::max(1, h / std::max(1, FRowHeight));
}

// The rectangle is empty for cells outside the grid and for data rows above the top row. Rows
// below the viewport still get one, so a non-empty result does not mean the cell is visible.
QRect TCustomHexEditor::CellRect(int col, int row) const
{
    if (col < 0 || col >= FColCount || row < 0 || row >= FRowCount)
        return QRect();
    int y;
    if (row < 2)
        y = row == 0 ? 0 : RowHeight(0);
    else {
        if (row < FTopRow)
            return QRect();
        y = fixedHeight() + (row - FTopRow) * FRowHeight;
    }
    return QRect(colLeft(col), y, FColWidths[size_t(col)], RowHeight(row));
}

// Points beyond the last row or column are pulled back to it, so the result is true for every
// point.
bool TCustomHexEditor::MouseToCell(const QPoint &pt, int &col, int &row) const
{
    if (pt.y() < fixedHeight()) {
        row = pt.y() < RowHeight(0) ? 0 : 1;
    } else {
        row = FTopRow + (pt.y() - fixedHeight()) / std::max(1, FRowHeight);
        if (row >= FRowCount)
            row = FRowCount - 1;
    }
    if (pt.x() < FColWidths[0]) {
        col = 0;
        return true;
    }
    if (pt.x() < fixedWidth()) {
        col = 1;
        return true;
    }
    const int x = pt.x() - fixedWidth() + horizontalScrollBar()->value();
    // The search finds the first column that starts to the right of x; the one before it holds x.
    // With starts at 0, 8 and 24, x = 10 finds 24 and so yields the column at 8.
    auto it = std::upper_bound(FColLeft.begin() + 2, FColLeft.begin() + FColCount, x);
    col = int(it - FColLeft.begin()) - 1;
    col = std::clamp(col, 2, FColCount - 1);
    return true;
}

void TCustomHexEditor::UpdateRows()
{
    const int64_t n = GetDataSize();
    int64_t rows;
    if (n > 0) {
        // Rounds up and adds the two fixed rows: 33 bytes at 16 per row give 3 + 2 = 5. With 32
        // bytes the last row is full, so insert mode adds a row to give the caret a cell after the
        // last byte.
        rows = (n + FBytesPerRow - 1) / FBytesPerRow + 2;
        if (n % FBytesPerRow == 0 && InsertMode())
            ++rows;
    } else {
        rows = 3;
    }
    FRowCount = int(std::min<int64_t>(rows, INT32_MAX));
    // With 16 bytes per row this makes 51 columns, or 43 when each character cell covers two
    // bytes.
    FColCount = FUnicodeChars ? 2 * FBytesPerRow + FBytesPerRow / 2 + 3 : 3 * FBytesPerRow + 3;
    if (FRow >= FRowCount)
        FRow = FRowCount - 1;
    if (FCol >= FColCount)
        FCol = FColCount - 1;
    // The scroll bars read the column positions, so the widths must be computed first.
    recalcWidths();
    updateScrollBars();
}

// Must run after a font change: the widths that UpdateRows computes are multiples of FCharWidth,
// so the metrics have to be read before it is called.
void TCustomHexEditor::RecalcLayout()
{
    const QFontMetrics fm(font());
    FCharWidth = std::max(1, fm.horizontalAdvance(QLatin1Char('w')));
    FRowHeight = fm.height() + 2;
    FAscent = fm.ascent();
    recalcRuler();
    UpdateRows();
    viewport()->update();
}

void TCustomHexEditor::recalcOffsetWidth()
{
    // This is the offset of the last row, which needs the most room: 5 rows in all at 16 bytes per
    // row give 32, the start of row 4.
    const uint64_t largest = uint64_t(std::max(0, FRowCount - 3)) * uint64_t(FBytesPerRow);
    QString text;
    if (!OnGetOffsetText || FOffsetReentry) {
        if ((FOffsetFormat.Flags & offCalcWidth) && !FOffsetFormat.Format.isEmpty())
            FOffsetFormat.MinWidth =
                int(IntToRadix(largest / uint64_t(std::max(1, FOffsetFormat.BytesPerUnit)),
                               FOffsetFormat.Radix).size());
        text = FormatOffset(FOffsetFormat, largest, FHexLowerCase);
    } else {
        // Clears both flags even if the handler throws. While FOffsetReentry is set, a nested call
        // takes the built-in format above instead of calling the handler again.
        struct Guard {
            bool &a, &b;
            ~Guard() { a = b = false; }
        } g{FOffsetReentry, FWidthQuery};
        FOffsetReentry = true;
        FWidthQuery = true;
        OnGetOffsetText(this, largest, text);
    }
    const int chars = int(text.size()) + 1;
    FColWidths[0] = FGutterWidth != -1 ? FGutterWidth : chars * FCharWidth + 21;
}

// Rebuilds all widths from FColCount and then the running positions. The offset width is set
// before the positions, but does not enter them, as they start at column 2.
void TCustomHexEditor::recalcWidths()
{
    const int bpr = FBytesPerRow;
    FColWidths.assign(size_t(FColCount), FCharWidth);
    FColWidths[1] = 6;
    const int cw = FCharWidth;
    for (int k = 0; k <= 2 * bpr; ++k) {
        int w = cw;
        // True for the last nibble of each byte group, which gets the space that separates it from
        // the next. With 2 bytes per column these are k = 3, 7, 11 and so on.
        if ((k + 2) % (2 * FBytesPerColumn) == 1)
            w += cw;
        if (FBytesPerBlock > 1 && (k + 2) % (2 * int64_t(FBytesPerBlock)) == 1)
            w += cw;
        if (k == 2 * bpr - 1)
            w = 2 * cw;
        FColWidths[size_t(k + 2)] = w;
    }
    const int firstChar = 2 * bpr + 3;
    const int ruler = EffectiveRulerUnit();
    for (int c = firstChar; c < FColCount; ++c) {
        const int j = c - firstChar;
        int w = cw + 1;
        if (!FUnicodeChars && ruler > 1 && (j + 1) % ruler == 0)
            w = 3 * cw / 2 + 1;
        if (FBytesPerBlock >= 2 && FSeparateBlocksInCharField) {
            const int per = FUnicodeChars ? FBytesPerBlock / 2 : FBytesPerBlock;
            if (per >= 1 && (j + 1) % per == 0)
                w += cw;
        }
        FColWidths[size_t(c)] = w;
    }
    FColWidths[size_t(FColCount - 1)] = 2 * cw + 1;
    recalcOffsetWidth();
    // The extra last entry holds the total width of the scrolling columns, which updateScrollBars
    // uses for its range.
    FColLeft.assign(size_t(FColCount) + 1, 0);
    int x = 0;
    for (int c = 2; c < FColCount; ++c) {
        FColLeft[size_t(c)] = x;
        x += FColWidths[size_t(c)];
    }
    FColLeft[size_t(FColCount)] = x;
}

void TCustomHexEditor::recalcRuler()
{
    const int u = EffectiveRulerUnit();
    const int b = FRulerNumberBase;
    FHexRuler.clear();
    FCharRuler.clear();
    // Each label takes as many characters as its bytes have cells, so that paintEvent can draw one
    // ruler character per cell. In the hex ruler that is 2 * u; in the character ruler a 4-byte
    // unit in base 16 gives "   1" for n = 1.
    const int charWidth = FUnicodeChars ? std::max(1, u / 2) : u;
    for (int n = 0; n < FBytesPerRow / u; ++n) {
        QString h = IntToRadix(uint64_t(n), b, 2 * u, FHexLowerCase);
        FHexRuler += h.right(2 * u);
        QString c = IntToRadix(uint64_t(n), b, 0, FHexLowerCase);
        if (c.size() < charWidth)
            c = QString(charWidth - c.size(), QLatin1Char(' ')) + c;
        FCharRuler += c.right(charWidth);
    }
}

void TCustomHexEditor::updateScrollBars()
{
    if (FColLeft.empty())
        return;
    // Setting a range or value can call scrollContentsBy at once; the flag keeps that from raising
    // OnTopLeftChanged.
    FInUpdateScroll = true;
    const int vis = VisibleRowCount();
    // Scroll bar value 0 stands for row 2. With 100 data rows and 30 visible, the largest value is
    // 70, so the top row is at most 72.
    const int maxTop = std::max(0, FRowCount - 2 - vis);
    verticalScrollBar()->setRange(0, maxTop);
    verticalScrollBar()->setPageStep(vis);
    verticalScrollBar()->setSingleStep(1);
    if (FTopRow - 2 > maxTop)
        FTopRow = maxTop + 2;
    verticalScrollBar()->setValue(FTopRow - 2);
    const int totalW = FColLeft[size_t(FColCount)];
    const int avail = std::max(0, viewport()->width() - fixedWidth());
    horizontalScrollBar()->setRange(0, std::max(0, totalW - avail));
    horizontalScrollBar()->setPageStep(std::max(1, avail));
    horizontalScrollBar()->setSingleStep(FCharWidth);
    FInUpdateScroll = false;
}

// The deltas are ignored and the top row is read back from the scroll bar. Everything is repainted
// because the ruler and offset column share the viewport with the scrolling cells.
void TCustomHexEditor::scrollContentsBy(int, int)
{
    const int newTop = verticalScrollBar()->value() + 2;
    FTopRow = newTop;
    viewport()->update();
    if (!FInUpdateScroll && OnTopLeftChanged)
        OnTopLeftChanged(this);
}

void TCustomHexEditor::SetTopRow(int r)
{
    const int maxTop = std::max(2, FRowCount - VisibleRowCount());
    r = std::clamp(r, 2, maxTop);
    if (r == FTopRow)
        return;
    FTopRow = r;
    // The flag mutes the event from scrollContentsBy, so a change made here is reported once, by
    // the call at the end.
    FInUpdateScroll = true;
    verticalScrollBar()->setValue(r - 2);
    FInUpdateScroll = false;
    viewport()->update();
    if (OnTopLeftChanged)
        OnTopLeftChanged(this);
}

void TCustomHexEditor::scrollIntoView(int col, int row)
{
    if (row >= 2) {
        const int vis = VisibleRowCount();
        if (row < FTopRow)
            SetTopRow(row);
        else if (row >= FTopRow + vis)
            SetTopRow(row - vis + 1);
    }
    if (col >= 2) {
        const int avail = viewport()->width() - fixedWidth();
        const int left = FColLeft[size_t(col)];
        const int right = left + FColWidths[size_t(col)];
        int h = horizontalScrollBar()->value();
        if (left < h)
            h = left;
        else if (right > h + avail && avail > 0)
            h = std::min(left, right - avail);
        horizontalScrollBar()->setValue(h);
    }
}

void TCustomHexEditor::MoveCaretToCell(int col, int row, bool keepSelection)
{
    col = std::clamp(col, 2, std::max(2, FColCount - 1));
    // The gap holds no byte, so the caret goes on to the first character cell.
    if (col == 2 * FBytesPerRow + 2)
        col = 2 * FBytesPerRow + 3;
    row = std::clamp(row, 2, std::max(2, FRowCount - 1));
    FCol = col;
    FRow = row;
    if (!keepSelection && !FKeySelecting && !FMouseSelecting)
        ; // the selection is managed by the callers
    scrollIntoView(col, row);
    viewport()->update();
}
