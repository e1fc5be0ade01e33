/*
 * Holds the column and row descriptions of a sheet, read from COLINFO and ROW records and written
 * back to them. Both lists keep what a record said in a compact form, a run of columns or a row
 * slot, and make an object from it only when a look-up asks for one; this is why const look-ups
 * change mutable members. Writing works from either form and makes no objects. Each description,
 * compact or object, holds counted uses of its cell format, so replacing, converting or dropping
 * one has to keep those counts balanced. Format changes of the objects pass through OnChange to
 * the list's OnFormatChange.
 */
#include "XLSSheetColumnsRows.h"

#include "XLSByteReader.h"
#include "XLSError.h"
#include "XLSUtils.h"

#include <QtEndian>

#include <algorithm>
#include <cassert>
#include <utility>

namespace {

// A format index read from a file: the format when it exists, else the default format.
void takeFileFormat(TFormattedObject &object, TCellFormats *formats, int index)
{
    if (index != XLSDefaultFormatIndex && index >= 0 && index < formats->Count())
        object.SetFormatIndex(index);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Columns

TXLSColumn::TXLSColumn(TCellFormats *formats, int formatIndex, int col)
    : TFormattedObjectNotify(formats, formatIndex), FCol(col)
{
    // The use that the destructor gives back (formats read from a file are all counted).
    formats->AddUse(Format());
}

TXLSColumn::~TXLSColumn()
{
    if (Format())
        ReleaseFormat();
}

void TXLSColumn::SetWidth(int width)
{
    // COLINFO stores the width in 16 bits.
    if (width < 0 || width > 65535)
        throw EXLSError("Invalid value");
    FWidth = width;
}

void TXLSColumn::SetOutlineLevel(int level)
{
    if (level < 0 || level >= 17)
        throw EXLSError("Invalid value");
    FOutlineLevel = level;
}

bool TXLSColumn::SameAs(const TXLSColumn &o) const
{
    return FWidth == o.FWidth && Hidden == o.Hidden && FOutlineLevel == o.FOutlineLevel &&
           Collapsed == o.Collapsed && FormatIndex() == o.FormatIndex();
}

// The list grows up to the highest column described (most sheets describe none).
TXLSColumns::TXLSColumns(TCellFormats *formats) : FFormats(formats) {}

TXLSColumns::~TXLSColumns()
{
    // The runs hold bare format pointers, so their uses must be given back by hand; the objects in
    // FItems release theirs in their own destructors.
    dropRuns(0, MaxBiffColumn);
}

std::vector<TXLSColumns::TColumnRun>::iterator TXLSColumns::runOf(int col) const
{
    // Finds the first run that starts after col. As the runs are sorted and don't overlap, only
    // the one before it can cover col: with runs 0..3 and 10..20, column 5 leads back to 0..3,
    // which ends too early, so there is none.
    const auto it = std::upper_bound(FRuns.begin(), FRuns.end(), col,
                                     [](int c, const TColumnRun &r) { return c < r.first; });
    if (it == FRuns.begin() || std::prev(it)->last < col)
        return FRuns.end();
    return std::prev(it);
}

// Rebuilds the list without the range, cutting runs that reach over its edges. Dropping column 5
// from a run 0..255 leaves 0..4 and 6..255 and gives back one use.
void TXLSColumns::dropRuns(int col1, int col2) const
{
    if (FRuns.empty() || col1 > MaxBiffColumn)
        return;
    col2 = std::min(col2, MaxBiffColumn);
    std::vector<TColumnRun> kept;
    // Only a run that reaches past both ends of the range becomes two, and there can be just one
    // such run, so one extra place is enough and no push_back below has to allocate after uses
    // have been given back.
    kept.reserve(FRuns.size() + 1);
    for (const TColumnRun &r : FRuns) {
        if (r.last < col1 || r.first > col2) {
            kept.push_back(r);
            continue;
        }
        // The part before and the part after the range stay.
        if (r.first < col1)
            kept.push_back({r.first, std::uint16_t(col1 - 1), r.width, r.options, r.format});
        if (r.last > col2)
            kept.push_back({std::uint16_t(col2 + 1), r.last, r.width, r.options, r.format});
        const int from = std::max<int>(r.first, col1), to = std::min<int>(r.last, col2);
        for (int c = from; c <= to; ++c)
            FFormats->ReleaseUse(r.format);
    }
    FRuns = std::move(kept);
}

TXLSColumn *TXLSColumns::Item(int col) const
{
    if (col < 0 || col >= ColumnCount)
        return nullptr;
    if (col < int(FItems.size()) && FItems[col])
        return FItems[col].get();
    const auto run = runOf(col);
    if (run == FRuns.end())
        return nullptr;
    // The column's object, made from its run; the run then gives the column up.
    TXLSColumn *c = create(col, run->format->Index);
    // Neither setter can raise here: the width comes from 16 bits and the level is masked to 0..7.
    // Options 0x1201, for example, mean hidden, outline level 2 and collapsed.
    c->SetWidth(run->width);
    c->Hidden = run->options & 0x0001;
    c->CustomWidth = run->options & 0x0002;
    c->SetOutlineLevel((run->options >> 8) & 0x07);
    c->Collapsed = run->options & 0x1000;
    // Must come last: it replaces FRuns, and with it the run the lines above read from. Until then
    // the run's use keeps the format counted.
    dropRuns(col, col);
    return c;
}

int TXLSColumns::FormatIndexOf(int col) const
{
    if (col < 0 || col >= ColumnCount)
        return -1;
    if (col < int(FItems.size()) && FItems[col])
        return FItems[col]->FormatIndex();
    const auto run = runOf(col);
    return run == FRuns.end() ? -1 : run->format->Index;
}

bool TXLSColumns::TColumnView::SameAs(const TColumnView &o) const
{
    return width == o.width && hidden == o.hidden && outlineLevel == o.outlineLevel &&
           collapsed == o.collapsed && formatIndex == o.formatIndex;
}

// Reads a description from either form without making an object, which lets WriteColInfo treat
// both alike. The column must not be negative; that is not checked here.
bool TXLSColumns::view(int col, TColumnView &v) const
{
    if (col < int(FItems.size()) && FItems[col]) {
        const TXLSColumn &c = *FItems[col];
        v = {c.Width(), c.FormatIndex(), c.OutlineLevel(), c.Hidden, c.Collapsed, c.CustomWidth};
        return true;
    }
    const auto run = runOf(col);
    if (run == FRuns.end())
        return false;
    v = {run->width, run->format->Index, (run->options >> 8) & 0x07, bool(run->options & 0x0001),
         bool(run->options & 0x1000), bool(run->options & 0x0002)};
    return true;
}

void TXLSColumns::checkRange(int col1, int col2) const
{
    if (col1 < 0 || col2 >= ColumnCount || col1 > col2)
        throw EXLSError("Invalid columns");
}

void TXLSColumns::Clear()
{
    dropRuns(0, MaxBiffColumn);
    for (auto &c : FItems)
        c.reset();
    FItems.clear();
}

void TXLSColumns::Delete(int col1, int col2)
{
    checkRange(col1, col2);
    dropRuns(col1, col2);
    // The slots are emptied but the list keeps its length, since positions are column numbers.
    for (int c = col1; c <= col2 && c < int(FItems.size()); ++c)
        FItems[c].reset();
}

TXLSColumn *TXLSColumns::create(int col, int formatIndex) const
{
    auto column = std::make_unique<TXLSColumn>(FFormats, XLSDefaultFormatIndex, col);
    takeFileFormat(*column, FFormats, formatIndex);
    // Set after the format has been taken, so giving a new object its first format is not
    // reported. OnFormatChange is looked up at the time of the change, so a handler set later also
    // reaches objects made earlier. The object keeps a pointer to this list, which therefore must
    // stay at its address.
    column->OnChange = [this](TCellFormat *f, int index) {
        if (OnFormatChange)
            OnFormatChange(f, index);
    };
    if (col >= int(FItems.size()))
        FItems.resize(std::size_t(col) + 1);
    FItems[col] = std::move(column);
    return FItems[col].get();
}

void TXLSColumns::AddIfNone(int col1, int col2)
{
    checkRange(col1, col2);
    // Item also finds columns known only by a run and makes their objects, so create is reached
    // just for columns without any description.
    for (int c = col1; c <= col2; ++c)
        if (!Item(c))
            create(c, XLSDefaultFormatIndex);
}

void TXLSColumns::ReadColInfo(const QByteArray &data)
{
    if (data.size() < 10)
        throw EXLSError("Bad record in file");
    // A record for columns 0..256 is taken as 0..255.
    const int first = std::min<int>(Load16(data, 0), MaxBiffColumn);
    const int last = std::min<int>(Load16(data, 2), MaxBiffColumn);
    const int width = Load16(data, 4);
    const int format = Load16(data, 6);
    const int options = Load16(data, 8);
    if (first > last)
        return;
    // Stays in force for an index that lies beyond the format list.
    TCellFormat *f = FFormats->FallbackFormat(XLSDefaultFormatIndex);
    if (format != XLSDefaultFormatIndex && format < FFormats->Count())
        f = FFormats->GetItem(format);
    // The new uses are taken before the earlier descriptions of these columns give theirs
    // back, so that no format is left without a use in between.
    for (int c = first; c <= last; ++c)
        FFormats->AddUse(f);
    const TColumnRun run{std::uint16_t(first), std::uint16_t(last), std::uint16_t(width),
                         std::uint16_t(options), f};
    // Until the run is in the list nothing owns the uses taken above, so a failure on the way has
    // to give them back.
    try {
        // Both earlier forms go: Item and view look at the objects first, and one left behind
        // would hide the new run.
        dropRuns(first, last);
        for (int c = first; c <= last && c < int(FItems.size()); ++c)
            FItems[c].reset();
        // Searched only now, as dropRuns may have cut or removed runs. The order kept here is what
        // runOf's binary search depends on.
        const auto at = std::upper_bound(FRuns.begin(), FRuns.end(), first,
                                         [](int c, const TColumnRun &r) { return c < r.first; });
        FRuns.insert(at, run);
    } catch (...) {
        for (int c = first; c <= last; ++c)
            FFormats->ReleaseUse(f);
        throw;
    }
}

void TXLSColumns::WriteColInfo(const TRecordSink &sink) const
{
    int c = 0;
    TColumnView col, next;
    while (c <= MaxBiffColumn) {
        if (!view(c, col)) {
            ++c;
            continue;
        }
        int last = c;
        // Equal neighbours share a record whether they come from objects or runs: equal columns
        // 0..2 and a description of column 4 give two records, 0..2 and 4..4. A column without a
        // description ends the run.
        while (last + 1 <= MaxBiffColumn && view(last + 1, next) && next.SameAs(col))
            ++last;
        QByteArray d(12, '\0');
        Store16(d, 0, c);
        Store16(d, 2, last);
        Store16(d, 4, col.width);
        Store16(d, 6, col.formatIndex);
        int options = 0;
        // A width other than the default sets the bit even when it was not set on reading. Width
        // 3000, hidden and outline level 2 give options 0x0203.
        if (col.width != XLSDefaultColWidth)
            options |= 0x0002;
        if (col.hidden)
            options |= 0x0001;
        if (col.customWidth)
            options |= 0x0002;
        options |= col.outlineLevel << 8;
        if (col.collapsed)
            options |= 0x1000;
        Store16(d, 8, options);
        sink(XLSRec::COLINFO, d);
        c = last + 1;
    }
}

// ---------------------------------------------------------------------------------------------
// Rows

TXLSRow::TXLSRow(TCellFormats *formats, int formatIndex, int row)
    : TFormattedObjectNotify(formats, formatIndex), LastCol1(XLSLastCol()), FRow(row)
{
    // Taken here because the destructor gives back one use.
    formats->AddUse(Format());
}

TXLSRow::~TXLSRow()
{
    if (Format())
        ReleaseFormat();
}

// With a destroying delete the language does not run the destructor first, so it is called here.
// The size class and the format list are read before that call, because the row's fields are gone
// after it.
void TXLSRow::operator delete(TXLSRow *row, std::destroying_delete_t)
{
    const std::uint8_t cls = row->FHeapClass;
    TCellFormats *formats = row->Formats();
    row->~TXLSRow();
    if (cls)
        formats->CellHeap().Free(row, cls);
    else
        ::operator delete(static_cast<void *>(row));
}

void TXLSRow::SetHeight(int height)
{
    FHeight = height;
    if (height != 255)
        Options |= rowCustomHeight;
}

void TXLSRow::SetOutlineLevel(int level)
{
    FOutlineLevel = level;
    if (level >= 0 && level < 16)
        Options = static_cast<std::uint16_t>((Options & ~rowOutlineMask) | (level & 0x07));
}

void TXLSRow::SetCollapsed(bool v)
{
    Options = v ? (Options | rowCollapsed) : (Options & ~rowCollapsed);
}

void TXLSRow::SetHidden(bool v)
{
    Options = v ? (Options | rowHidden) : (Options & ~rowHidden);
}

void TXLSRow::AfterChange()
{
    // Only ever sets the bit; a row put back to the default format loses it when its record is
    // written.
    if (FormatIndex() != XLSDefaultFormatIndex)
        Options |= rowHasFormat;
}

TXLSRows::TXLSRows(TCellFormats *formats)
    : FFormats(formats),
      FItems(TCellHeapAllocator<TRowSlot>(formats ? &formats->CellHeap() : nullptr))
{
}

TXLSRows::~TXLSRows()
{
    // A slot that still has a format instead of an object does not give back its use when
    // destroyed; Clear does that.
    Clear();
}

int TXLSRows::Find(int row) const
{
    if (row < 0 || row > XLSLastRow())
        return -1;
    const std::size_t i = lowerBound(row);
    if (i == FItems.size() || FItems[i].row != row)
        return -1;
    return static_cast<int>(i);
}

// Also the place where a missing row has to be inserted, as Add and ReadRow use it. For rows 2, 5
// and 9, row 6 gives 2, and row 10 gives 3, the end of the table.
std::size_t TXLSRows::lowerBound(int row) const
{
    const auto it = std::lower_bound(FItems.begin(), FItems.end(), row,
                                     [](const TRowSlot &r, int v) { return r.row < v; });
    return static_cast<std::size_t>(it - FItems.begin());
}

std::unique_ptr<TXLSRow> TXLSRows::newRow(int row) const
{
    // A sheet may have a description for each of its rows: they are cut from the cell heap
    // like the cells.
    constexpr std::uint8_t cls = TCellHeap::ClassOf(sizeof(TXLSRow));
    static_assert(cls != 0, "a row fits the cell heap");
    TCellHeap &heap = FFormats->CellHeap();
    void *place = heap.Allocate(cls);
    std::unique_ptr<TXLSRow> r;
    // No row owns the block until the constructor has finished, so a failure there must return it
    // to the heap.
    try {
        r.reset(::new (place) TXLSRow(FFormats, XLSDefaultFormatIndex, row));
    } catch (...) {
        heap.Free(place, cls);
        throw;
    }
    // From here on, deleting the row returns its block to the cell heap. With the initial 0 it
    // would go to the general heap, so nothing that can fail may come between the construction and
    // this line.
    r->FHeapClass = cls;
    r->OnChange = [this](TCellFormat *f, int index) {
        if (OnFormatChange)
            OnFormatChange(f, index);
    };
    return r;
}

// Deletes an object but merely forgets a format: its use must have been given back, or passed on,
// by the caller.
void TXLSRows::TRowRef::reset()
{
    if (TXLSRow *row = Made())
        delete row;
    m_ref = 0;
}

TXLSRow *TXLSRows::object(const TRowSlot &slot) const
{
    if (TXLSRow *made = slot.ref.Made())
        return made;
    auto r = newRow(slot.row);
    // Relies on each slot having either an object, as Add stores it, or a format, as ReadRow
    // stores it.
    TCellFormat *format = slot.ref.Format();
    if (format != r->Format())
        r->SetFormatIndex(format->Index);
    r->FirstCol = slot.firstCol;
    r->LastCol1 = slot.lastCol1;
    // Set directly, because SetHeight would turn on the custom-height bit for a height other than
    // 255 even if the record did not have it.
    r->FHeight = slot.height;
    r->Options = slot.options;
    r->FOutlineLevel = slot.options & rowOutlineMask;
    // The object holds its own use now.
    TXLSRow *made = r.get();
    slot.ref.SetMade(std::move(r));
    FFormats->ReleaseUse(format);
    return made;
}

// Does nothing for a slot with an object, whose destructor gives back its own use, so it can be
// called on any slot.
void TXLSRows::release(const TRowSlot &slot) const
{
    if (TCellFormat *format = slot.ref.Format()) {
        slot.ref.SetFormat(nullptr);
        FFormats->ReleaseUse(format);
    }
}

TXLSRow *TXLSRows::FindRow(int row) const
{
    const int i = Find(row);
    return i < 0 ? nullptr : object(FItems[std::size_t(i)]);
}

int TXLSRows::FormatIndexOf(int row) const
{
    const int i = Find(row);
    if (i < 0)
        return -1;
    const TRowSlot &slot = FItems[std::size_t(i)];
    const TXLSRow *made = slot.ref.Made();
    return made ? made->FormatIndex() : slot.ref.Format()->Index;
}

// The returned pointer stays valid when later rows shift or enlarge the table, since a slot holds
// only a pointer to its object. It ends when the row is cleared or read again.
TXLSRow *TXLSRows::Add(int row)
{
    const auto it = FItems.begin() + std::ptrdiff_t(lowerBound(row));
    if (it != FItems.end() && it->row == row)
        return object(*it);
    TRowSlot slot;
    slot.row = row;
    slot.ref.SetMade(newRow(row));
    return FItems.insert(it, std::move(slot))->ref.Made();
}

void TXLSRows::Clear()
{
    // Must come before the slots are destroyed, while the formats can still be reached through
    // them.
    for (TRowSlot &slot : FItems)
        release(slot);
    FItems.clear();
}

void TXLSRows::RowsRead()
{
    FExpected = 0;
    // Small surpluses stay, as shrinking means copying the table: 10 rows in room for 1000 are
    // over the limit of 84 and shrink, 1000 rows in room for 2000 are under 2064 and don't.
    if (FItems.capacity() > 2 * FItems.size() + 64)
        FItems.shrink_to_fit();
}

void TXLSRows::ReadRow(const QByteArray &data)
{
    if (data.size() < 16)
        throw EXLSError("Bad record in file");
    TRowSlot slot;
    slot.row = Load16(data, 0);
    const std::uint16_t options = Load16(data, 12);
    // The format index is the low 12 bits of the word at 14 (the rest are other flags).
    TCellFormat *rowFormat = FFormats->FallbackFormat(XLSDefaultFormatIndex);
    const int format = Load16(data, 14) & 0x0FFF;
    // The index counts only when the options say the row has a format: options 0x0080 with 0x2011
    // at 14 pick format 17 if the list reaches that far, while options 0 leave the fallback.
    if ((options & rowHasFormat) && format != XLSDefaultFormatIndex && format < FFormats->Count())
        rowFormat = FFormats->GetItem(format);
    slot.firstCol = Load16(data, 2);
    slot.lastCol1 = Load16(data, 4);
    slot.height = Load16(data, 6);
    slot.options = options;
    // Taken before an earlier description of the row gives back its own use, which may be of the
    // same format.
    FFormats->AddUse(rowFormat);
    slot.ref.SetFormat(rowFormat);
    // Only the first row finds a capacity of 0, so the expected room is made once.
    if (FItems.capacity() == 0 && FExpected > 0)
        FItems.reserve(std::size_t(FExpected));
    // Kept in row order; a row met twice replaces the first description.
    const auto it = FItems.begin() + std::ptrdiff_t(lowerBound(slot.row));
    if (it != FItems.end() && it->row == slot.row) {
        // Covers the slot that still has a format; if it has an object, the assignment below
        // deletes that.
        release(*it);
        *it = std::move(slot);
    } else {
        // If the table cannot grow, the slot still holds the format and release gives its use
        // back. A slot already moved from is empty, and release then does nothing.
        try {
            FItems.insert(it, std::move(slot));
        } catch (...) {
            release(slot);
            throw;
        }
    }
}

void TXLSRows::Sort()
{
    // Every row goes in at its place and keeps its number: the rows are in order already (a
    // pass over a large sheet's rows, cold by now, would cost more than reading them did).
    assert(std::is_sorted(FItems.begin(), FItems.end(),
                          [](const TRowSlot &a, const TRowSlot &b) { return a.row < b.row; }));
}

QByteArray TXLSRows::RowRecord(const TXLSRow &row)
{
    QByteArray d(16, '\0');
    Store16(d, 0, row.Row());
    Store16(d, 2, row.FirstCol);
    Store16(d, 4, std::min(row.LastCol1, 255));
    Store16(d, 6, row.Height());
    std::uint16_t options = row.Options | rowAlways;
    // The bit follows the format the row has now, not the one stored in Options. WriteRows applies
    // the same rule to slots.
    if (row.FormatIndex() != XLSDefaultFormatIndex)
        options |= rowHasFormat;
    else
        options &= ~rowHasFormat;
    Store16(d, 12, options);
    Store16(d, 14, row.FormatIndex());
    return d;
}

void TXLSRows::WriteRows(const TRecordSink &sink) const
{
    // Both branches have to produce the same bytes, so that merely looking up a row does not
    // change what is written; a change to RowRecord belongs here too.
    for (const TRowSlot &r : FItems) {
        if (const TXLSRow *made = r.ref.Made()) {
            sink(XLSRec::ROW, RowRecord(*made));
            continue;
        }
        // As RowRecord writes the object the record would make.
        QByteArray d(16, '\0');
        Store16(d, 0, r.row);
        Store16(d, 2, r.firstCol);
        Store16(d, 4, std::min<int>(r.lastCol1, 255));
        Store16(d, 6, r.height);
        std::uint16_t options = r.options | rowAlways;
        const int format = r.ref.Format()->Index;
        if (format != XLSDefaultFormatIndex)
            options |= rowHasFormat;
        else
            options &= ~rowHasFormat;
        Store16(d, 12, options);
        Store16(d, 14, format);
        sink(XLSRec::ROW, d);
    }
}
