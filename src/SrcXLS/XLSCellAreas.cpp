/*
 * Keeps lists of cell rectangles with inclusive corners and adjusts them when parts of a sheet are
 * deleted, clipped, copied or moved. The base class stores and searches the rectangles; TCellAreas
 * may cut them into pieces and join neighbours, while TSolidCellAreas raises an error where a
 * deletion would leave an area in several pieces. The rectangle edits first put the caller's
 * corners in order with NormalizeArea. Several of them build a new list and assign it to FItems at
 * the end. TCollectionMoveCopy holds no geometry and passes copies and moves on to its items.
 */
#include "XLSCellAreas.h"

#include "XLSError.h"
#include "XLSUtils.h"

#include <algorithm>

namespace {

TCellArea makeArea(qint64 c1, qint64 r1, qint64 c2, qint64 r2)
{
    TCellArea a;
    a.Col1 = std::uint32_t(c1);
    a.Row1 = std::uint32_t(r1);
    a.Col2 = std::uint32_t(c2);
    a.Row2 = std::uint32_t(r2);
    return a;
}

TCellArea normalized(int c1, int r1, int c2, int r2)
{
    NormalizeArea(c1, r1, c2, r2);
    return makeArea(c1, r1, c2, r2);
}

bool meets(const TCellArea &a, const TCellArea &b)
{
    TCellArea out;
    return TBaseCellAreas::Intersect(a, b, out);
}

// Edges count as inside, so an area equal to r is inside it.
bool inside(const TCellArea &a, const TCellArea &r)
{
    return a.Col1 >= r.Col1 && a.Col2 <= r.Col2 && a.Row1 >= r.Row1 && a.Row2 <= r.Row2;
}

// Offsets an area and clips it to the sheet; false when it lies wholly outside.
bool offsetClipped(const TCellArea &a, qint64 dCol, qint64 dRow, TCellArea &out)
{
    // The sums are signed 64-bit because the corners are unsigned: column 2 moved by -5 must give
    // -3, not wrap to a huge column.
    const qint64 c1 = qint64(a.Col1) + dCol, c2 = qint64(a.Col2) + dCol;
    const qint64 r1 = qint64(a.Row1) + dRow, r2 = qint64(a.Row2) + dRow;
    if (c2 < 0 || r2 < 0 || c1 > XLSLastCol() || r1 > XLSLastRow())
        return false;
    // An area partly off the sheet keeps its visible part: columns 2..6 moved by -4 become -2..2
    // and are stored as 0..2.
    out = makeArea(std::max<qint64>(c1, 0), std::max<qint64>(r1, 0),
                   std::min<qint64>(c2, XLSLastCol()), std::min<qint64>(r2, XLSLastRow()));
    return true;
}

} // namespace

// ---- TBaseCellAreas ------------------------------------------------------------------------

TCellArea &TBaseCellAreas::Add()
{
    // The returned reference is valid until the list next grows or is replaced, since the vector
    // may then move its items.
    FItems.emplace_back();
    return FItems.back();
}

TCellArea &TBaseCellAreas::AddArea(int col1, int row1, int col2, int row2)
{
    // The corners are stored in the order given; Normalize puts them right later if they may be
    // reversed.
    FItems.push_back(makeArea(std::uint32_t(col1), std::uint32_t(row1), std::uint32_t(col2),
                              std::uint32_t(row2)));
    return FItems.back();
}

void TBaseCellAreas::Delete(int index)
{
    // An index out of range is ignored; a valid one shifts the later areas down by one.
    if (index >= 0 && index < Count())
        FItems.erase(FItems.begin() + index);
}

void TBaseCellAreas::Normalize()
{
    for (TCellArea &a : FItems) {
        // Columns and rows are ordered separately, so an area reversed on one axis has just that
        // axis swapped.
        if (a.Col1 > a.Col2)
            std::swap(a.Col1, a.Col2);
        if (a.Row1 > a.Row2)
            std::swap(a.Row1, a.Row2);
    }
}

TCellArea TBaseCellAreas::GetBounds() const
{
    // The bounds start inside out so that the first area replaces them. An empty list returns them
    // as they are, with Col1 greater than Col2, which callers must be ready for.
    TCellArea b{0xFFFFFFFF, 0xFFFFFFFF, 0, 0};
    for (const TCellArea &a : FItems) {
        b.Col1 = std::min(b.Col1, a.Col1);
        b.Row1 = std::min(b.Row1, a.Row1);
        b.Col2 = std::max(b.Col2, a.Col2);
        b.Row2 = std::max(b.Row2, a.Row2);
    }
    return b;
}

bool TBaseCellAreas::FindIntersecting(int col1, int row1, int col2, int row2) const
{
    const TCellArea r = normalized(col1, row1, col2, row2);
    return std::any_of(FItems.begin(), FItems.end(), [&r](const TCellArea &a) { return meets(a, r); });
}

int TBaseCellAreas::AreaAt(int col, int row) const
{
    // A negative position would turn into a huge unsigned number in the comparisons below.
    if (col < 0 || row < 0)
        return -1;
    // Where areas overlap, the one earliest in the list is returned.
    for (int i = 0; i < Count(); ++i) {
        const TCellArea &a = FItems[std::size_t(i)];
        if (std::uint32_t(col) >= a.Col1 && std::uint32_t(col) <= a.Col2 &&
            std::uint32_t(row) >= a.Row1 && std::uint32_t(row) <= a.Row2)
            return i;
    }
    return -1;
}

bool TBaseCellAreas::Intersect(const TCellArea &a, const TCellArea &b, TCellArea &out)
{
    // out is written even when the result is false; it then has reversed columns or rows and must
    // not be used.
    out.Col1 = std::max(a.Col1, b.Col1);
    out.Col2 = std::min(a.Col2, b.Col2);
    out.Row1 = std::max(a.Row1, b.Row1);
    out.Row2 = std::min(a.Row2, b.Row2);
    return out.Col1 <= out.Col2 && out.Row1 <= out.Row2;
}

// ---- TCellAreas ----------------------------------------------------------------------------

std::vector<TCellArea> TCellAreas::SplitOutside(const TCellArea &a, const TCellArea &r)
{
    // The parts above and below r take the full width of a, and the side parts just the shared
    // rows, so pieces never overlap. Cutting columns and rows 3..5 out of an area of 0..9 by 0..9
    // leaves rows 0..2 and 6..9 whole, plus columns 0..2 and 6..9 in rows 3..5.
    std::vector<TCellArea> pieces;
    // r.Row1 is at least 1 here, so subtracting 1 cannot wrap; the min keeps an area that lies
    // wholly above r unchanged.
    if (a.Row1 < r.Row1)
        pieces.push_back(makeArea(a.Col1, a.Row1, a.Col2, std::min(a.Row2, r.Row1 - 1)));
    if (a.Row2 > r.Row2)
        pieces.push_back(makeArea(a.Col1, std::max(a.Row1, r.Row2 + 1), a.Col2, a.Row2));
    const std::uint32_t sr1 = std::max(a.Row1, r.Row1), sr2 = std::min(a.Row2, r.Row2);
    if (sr1 <= sr2) {
        if (a.Col1 < r.Col1)
            pieces.push_back(makeArea(a.Col1, sr1, std::min(a.Col2, r.Col1 - 1), sr2));
        if (a.Col2 > r.Col2)
            pieces.push_back(makeArea(std::max(a.Col1, r.Col2 + 1), sr1, a.Col2, sr2));
    }
    return pieces;
}

bool TCellAreas::IncludeArea(int col1, int row1, int col2, int row2)
{
    const TCellArea n = makeArea(std::uint32_t(col1), std::uint32_t(row1), std::uint32_t(col2),
                                 std::uint32_t(row2));
    // Containment is tested against the whole list first, so that no area is widened for cells
    // another one already covers. A false result leaves the list unchanged, and the caller must
    // add the area itself.
    for (const TCellArea &a : FItems)
        if (inside(n, a))
            return true;
    for (TCellArea &a : FItems) {
        // Joining needs equal columns here, or equal rows below, because otherwise the union would
        // not be a rectangle.
        if (a.Col1 == n.Col1 && a.Col2 == n.Col2) {
            // Touching is enough: rows 2..4 join an area of rows 5..8 and make it 2..8, while rows
            // 2..3 leave a gap and do not. The signed 64-bit sum keeps Row1 - 1 from wrapping at
            // row 0.
            if (qint64(n.Row2) >= qint64(a.Row1) - 1 && n.Row2 <= a.Row2) {
                a.Row1 = std::min(a.Row1, n.Row1);
                return true;
            }
            if (n.Row1 >= a.Row1 && qint64(n.Row1) <= qint64(a.Row2) + 1) {
                a.Row2 = std::max(a.Row2, n.Row2);
                return true;
            }
        }
        if (a.Row1 == n.Row1 && a.Row2 == n.Row2) {
            if (qint64(n.Col2) >= qint64(a.Col1) - 1 && n.Col2 <= a.Col2) {
                a.Col1 = std::min(a.Col1, n.Col1);
                return true;
            }
            if (n.Col1 >= a.Col1 && qint64(n.Col1) <= qint64(a.Col2) + 1) {
                a.Col2 = std::max(a.Col2, n.Col2);
                return true;
            }
        }
    }
    return false;
}

void TCellAreas::DeleteRect(int col1, int row1, int col2, int row2)
{
    const TCellArea r = normalized(col1, row1, col2, row2);
    std::vector<TCellArea> kept, pieces;
    for (const TCellArea &a : FItems) {
        if (!meets(a, r)) {
            kept.push_back(a);
            continue;
        }
        for (const TCellArea &p : SplitOutside(a, r))
            pieces.push_back(p);
    }
    // Cut pieces go behind the untouched areas, so indexes held from before the call may now name
    // other areas.
    kept.insert(kept.end(), pieces.begin(), pieces.end());
    FItems = std::move(kept);
}

void TCellAreas::ClipToRect(int col1, int row1, int col2, int row2)
{
    const TCellArea r = normalized(col1, row1, col2, row2);
    std::vector<TCellArea> kept;
    for (const TCellArea &a : FItems) {
        TCellArea out;
        if (Intersect(a, r, out))
            kept.push_back(out);
    }
    FItems = std::move(kept);
}

void TCellAreas::Move(int dCol, int dRow)
{
    std::vector<TCellArea> kept;
    for (const TCellArea &a : FItems) {
        TCellArea out;
        // Clipping is permanent: columns 0..4 moved by -2 become 0..2, and moving back by 2 gives
        // 2..4.
        if (offsetClipped(a, dCol, dRow, out))
            kept.push_back(out);
    }
    FItems = std::move(kept);
}

void TCellAreas::copyOrMove(int col1, int row1, int col2, int row2, int destCol, int destRow,
                            bool move)
{
    const TCellArea r = normalized(col1, row1, col2, row2);
    // The offset runs from the ordered top-left corner, whichever corner the caller gave first.
    const qint64 dCol = qint64(destCol) - r.Col1, dRow = qint64(destRow) - r.Row1;
    // The pieces are taken from the areas as they are before anything is placed.
    std::vector<TCellArea> sources;
    for (const TCellArea &a : FItems) {
        TCellArea part;
        if (Intersect(a, r, part))
            sources.push_back(part);
    }
    for (const TCellArea &part : sources) {
        if (move)
            DeleteRect(part.Col1i(), part.Row1i(), part.Col2i(), part.Row2i());
        TCellArea dest;
        // A part that lands wholly off the sheet is not placed; in a move its source has already
        // been removed.
        if (!offsetClipped(part, dCol, dRow, dest))
            continue;
        if (!IncludeArea(dest.Col1i(), dest.Row1i(), dest.Col2i(), dest.Row2i())) {
            // The destination is cleared before the part is added, so that it does not overlap
            // older areas; an area it fully covers disappears here.
            DeleteRect(dest.Col1i(), dest.Row1i(), dest.Col2i(), dest.Row2i());
            FItems.push_back(dest);
        }
    }
}

void TCellAreas::CopyRect(int col1, int row1, int col2, int row2, int destCol, int destRow)
{
    copyOrMove(col1, row1, col2, row2, destCol, destRow, false);
}

void TCellAreas::MoveRect(int col1, int row1, int col2, int row2, int destCol, int destRow)
{
    copyOrMove(col1, row1, col2, row2, destCol, destRow, true);
}

// ---- TSolidCellAreas -----------------------------------------------------------------------

static const char *const PartOfMergedCell = "Can not change part of a merged cell";

void TSolidCellAreas::DeleteRect(int col1, int row1, int col2, int row2)
{
    const TCellArea r = normalized(col1, row1, col2, row2);
    std::vector<TCellArea> kept;
    for (const TCellArea &a : FItems) {
        if (!meets(a, r)) {
            kept.push_back(a);
            continue;
        }
        if (inside(a, r))
            continue;
        const std::vector<TCellArea> pieces = TCellAreas::SplitOutside(a, r);
        // A merged area may shrink but not break up. With columns 0..3 in one row, deleting 2..3
        // leaves one piece, 0..1, but deleting 1..2 leaves two and throws. FItems is assigned
        // after the loop, so a throw leaves the list as it was.
        if (pieces.size() != 1)
            throw EXLSError(PartOfMergedCell);
        kept.push_back(pieces.front());
    }
    FItems = std::move(kept);
}

void TSolidCellAreas::Move(int, int)
{
    throw EXLSError("TSolidCellAreas.Move not implemented");
}

void TSolidCellAreas::MoveRect(int col1, int row1, int col2, int row2, int destCol, int destRow)
{
    NormalizeArea(col1, row1, col2, row2);
    const qint64 dCol = qint64(destCol) - col1, dRow = qint64(destRow) - row1;
    const int corners[4][2] = {{col1, row1}, {col2, row1}, {col1, row2}, {col2, row2}};
    // A corner of the moved rectangle strictly inside an area stops the move before anything
    // changes. For an area of columns and rows 2..6, corner (4,4) throws but (2,4), on its edge,
    // does not.
    for (const TCellArea &a : FItems)
        for (const auto &c : corners)
            if (qint64(c[0]) > a.Col1 && qint64(c[0]) < a.Col2 && qint64(c[1]) > a.Row1 &&
                qint64(c[1]) < a.Row2)
                throw EXLSError(PartOfMergedCell);
    std::vector<TCellArea> kept;
    // Each edge moves by itself, if it lies within lo..hi, so an area can stretch: moving columns
    // 5..8 by 3 turns an area of columns 2..6 into 2..9.
    auto shift = [](std::uint32_t v, int lo, int hi, qint64 d) -> qint64 {
        return (qint64(v) >= lo && qint64(v) <= hi) ? qint64(v) + d : qint64(v);
    };
    for (const TCellArea &a : FItems) {
        const qint64 c1 = shift(a.Col1, col1, col2, dCol), c2 = shift(a.Col2, col1, col2, dCol);
        const qint64 r1 = shift(a.Row1, row1, row2, dRow), r2 = shift(a.Row2, row1, row2, dRow);
        // Areas turned inside out or reaching past the sheet are dropped whole, not clipped as in
        // TCellAreas.
        if (c2 >= c1 && r1 <= r2 && c1 >= 0 && r1 >= 0 && c2 <= XLSLastCol() && r2 <= XLSLastRow())
            kept.push_back(makeArea(c1, r1, c2, r2));
    }
    FItems = std::move(kept);
}

// ---- TCollectionMoveCopy -------------------------------------------------------------------

void TCollectionMoveCopy::CopyRect(int col1, int row1, int col2, int row2, int dCol, int dRow)
{
    // Items are called without an InRect test; what the rectangle means for an item is left to
    // that item.
    for (int i = 0; i < ItemCount(); ++i)
        Item(i)->CopyRect(col1, row1, col2, row2, dCol, dRow);
}

void TCollectionMoveCopy::MoveRect(int col1, int row1, int col2, int row2, int dCol, int dRow)
{
    for (int i = 0; i < ItemCount(); ++i)
        Item(i)->MoveRect(col1, row1, col2, row2, dCol, dRow);
}

QList<TCollectionItemMoveCopy *> TCollectionMoveCopy::ItemsInRect(int col1, int row1, int col2,
                                                                  int row2)
{
    // The list holds pointers to the collection's own items, in collection order, not copies.
    QList<TCollectionItemMoveCopy *> list;
    for (int i = 0; i < ItemCount(); ++i)
        if (Item(i)->InRect(col1, row1, col2, row2))
            list.append(Item(i));
    return list;
}
