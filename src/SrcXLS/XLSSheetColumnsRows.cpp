#include "XLSSheetColumnsRows.h"

#include "XLSError.h"
#include "XLSUtils.h"

#include <QtEndian>

#include <algorithm>

namespace {

std::uint16_t u16(const QByteArray &d, int offset)
{
    return qFromLittleEndian<std::uint16_t>(d.constData() + offset);
}

void put16(QByteArray &d, int offset, int value)
{
    qToLittleEndian<std::uint16_t>(static_cast<std::uint16_t>(value), d.data() + offset);
}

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

TXLSColumns::~TXLSColumns() = default;

TXLSColumn *TXLSColumns::Item(int col) const
{
    if (col < 0 || col >= ColumnCount || col >= int(FItems.size()))
        return nullptr;
    return FItems[col].get();
}

void TXLSColumns::checkRange(int col1, int col2) const
{
    if (col1 < 0 || col2 >= ColumnCount || col1 > col2)
        throw EXLSError("Invalid columns");
}

void TXLSColumns::Clear()
{
    for (auto &c : FItems)
        c.reset();
    FItems.clear();
}

void TXLSColumns::Delete(int col1, int col2)
{
    checkRange(col1, col2);
    for (int c = col1; c <= col2 && c < int(FItems.size()); ++c)
        FItems[c].reset();
}

TXLSColumn *TXLSColumns::create(int col, int formatIndex)
{
    auto column = std::make_unique<TXLSColumn>(FFormats, XLSDefaultFormatIndex, col);
    takeFileFormat(*column, FFormats, formatIndex);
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
    for (int c = col1; c <= col2; ++c)
        if (!Item(c))
            create(c, XLSDefaultFormatIndex);
}

void TXLSColumns::ReadColInfo(const QByteArray &data)
{
    if (data.size() < 10)
        throw EXLSError("Bad record in file");
    const int first = std::min<int>(u16(data, 0), MaxBiffColumn);
    const int last = std::min<int>(u16(data, 2), MaxBiffColumn);
    const int width = u16(data, 4);
    const int format = u16(data, 6);
    const int options = u16(data, 8);
    for (int c = first; c <= last; ++c) {
        TXLSColumn *col = create(c, format);
        col->SetWidth(width);
        col->Hidden = options & 0x0001;
        col->CustomWidth = options & 0x0002;
        col->SetOutlineLevel((options >> 8) & 0x07);
        col->Collapsed = options & 0x1000;
    }
}

void TXLSColumns::WriteColInfo(const TRecordSink &sink) const
{
    int c = 0;
    while (c <= MaxBiffColumn) {
        const TXLSColumn *col = Item(c);
        if (!col) {
            ++c;
            continue;
        }
        int last = c;
        while (last + 1 <= MaxBiffColumn && Item(last + 1) && Item(last + 1)->SameAs(*col))
            ++last;
        QByteArray d(12, '\0');
        put16(d, 0, c);
        put16(d, 2, last);
        put16(d, 4, col->Width());
        put16(d, 6, col->FormatIndex());
        int options = 0;
        if (col->Width() != XLSDefaultColWidth)
            options |= 0x0002;
        if (col->Hidden)
            options |= 0x0001;
        if (col->CustomWidth)
            options |= 0x0002;
        options |= col->OutlineLevel() << 8;
        if (col->Collapsed)
            options |= 0x1000;
        put16(d, 8, options);
        sink(0x007D, d);
        c = last + 1;
    }
}

// ---------------------------------------------------------------------------------------------
// Rows

TXLSRow::TXLSRow(TCellFormats *formats, int formatIndex, int row)
    : TFormattedObjectNotify(formats, formatIndex), LastCol1(XLSLastCol()), FRow(row)
{
    formats->AddUse(Format());
}

TXLSRow::~TXLSRow()
{
    if (Format())
        ReleaseFormat();
}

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
    if (FormatIndex() != XLSDefaultFormatIndex)
        Options |= rowHasFormat;
}

TXLSRows::TXLSRows(TCellFormats *formats) : FFormats(formats) {}

TXLSRows::~TXLSRows() = default;

int TXLSRows::Find(int row) const
{
    if (row < 0 || row > XLSLastRow())
        return -1;
    const std::size_t i = lowerBound(row);
    if (i == FItems.size() || FItems[i]->FRow != row)
        return -1;
    return static_cast<int>(i);
}

std::size_t TXLSRows::lowerBound(int row) const
{
    const auto it = std::lower_bound(FItems.begin(), FItems.end(), row,
                                     [](const auto &r, int v) { return r->FRow < v; });
    return static_cast<std::size_t>(it - FItems.begin());
}

std::unique_ptr<TXLSRow> TXLSRows::newRow(int row)
{
    // A sheet may have a description for each of its rows: they are cut from the cell heap
    // like the cells.
    constexpr std::uint8_t cls = TCellHeap::ClassOf(sizeof(TXLSRow));
    static_assert(cls != 0, "a row fits the cell heap");
    TCellHeap &heap = FFormats->CellHeap();
    void *place = heap.Allocate(cls);
    std::unique_ptr<TXLSRow> r;
    try {
        r.reset(::new (place) TXLSRow(FFormats, XLSDefaultFormatIndex, row));
    } catch (...) {
        heap.Free(place, cls);
        throw;
    }
    r->FHeapClass = cls;
    r->OnChange = [this](TCellFormat *f, int index) {
        if (OnFormatChange)
            OnFormatChange(f, index);
    };
    return r;
}

TXLSRow *TXLSRows::FindRow(int row) const
{
    const int i = Find(row);
    return i < 0 ? nullptr : FItems[i].get();
}

TXLSRow *TXLSRows::Add(int row)
{
    const auto it = FItems.begin() + std::ptrdiff_t(lowerBound(row));
    if (it != FItems.end() && (*it)->FRow == row)
        return it->get();
    return FItems.insert(it, newRow(row))->get();
}

void TXLSRows::Clear()
{
    FItems.clear();
}

void TXLSRows::ReadRow(const QByteArray &data)
{
    if (data.size() < 16)
        throw EXLSError("Bad record in file");
    const int row = u16(data, 0);
    auto r = newRow(row);
    const std::uint16_t options = u16(data, 12);
    // The format index is the low 12 bits of the word at 14 (the rest are other flags).
    if (options & rowHasFormat)
        takeFileFormat(*r, FFormats, u16(data, 14) & 0x0FFF);
    r->FirstCol = u16(data, 2);
    r->LastCol1 = u16(data, 4);
    r->FHeight = u16(data, 6);
    r->Options = options;
    r->FOutlineLevel = options & rowOutlineMask;
    // Kept in row order; a row met twice replaces the first description.
    const auto it = FItems.begin() + std::ptrdiff_t(lowerBound(row));
    if (it != FItems.end() && (*it)->FRow == row)
        *it = std::move(r);
    else
        FItems.insert(it, std::move(r));
}

void TXLSRows::Sort()
{
    // Rows read are kept in order already.
    const auto byRow = [](const auto &a, const auto &b) { return a->FRow < b->FRow; };
    if (std::is_sorted(FItems.begin(), FItems.end(), byRow))
        return;
    std::stable_sort(FItems.begin(), FItems.end(),
                     [](const auto &a, const auto &b) { return a->FRow < b->FRow; });
}

QByteArray TXLSRows::RowRecord(const TXLSRow &row)
{
    QByteArray d(16, '\0');
    put16(d, 0, row.Row());
    put16(d, 2, row.FirstCol);
    put16(d, 4, std::min(row.LastCol1, 255));
    put16(d, 6, row.Height());
    std::uint16_t options = row.Options | rowAlways;
    if (row.FormatIndex() != XLSDefaultFormatIndex)
        options |= rowHasFormat;
    else
        options &= ~rowHasFormat;
    put16(d, 12, options);
    put16(d, 14, row.FormatIndex());
    return d;
}

void TXLSRows::WriteRows(const TRecordSink &sink) const
{
    for (const auto &r : FItems)
        sink(0x0208, RowRecord(*r));
}
