/*
 * Gives typed access to a sheet's view settings. The option, zoom and workspace functions keep no
 * state: each call reads or rewrites words inside the WINDOW2 and WSBOOL records held by the
 * sheet's record storage. TSelection works the same way on the SELECTION record, while TPane and
 * TSelectedAreas hold their own values and convert them from and to record bodies. Both readers
 * check the size before they change a member, so a refused record leaves the object as it was.
 */
#include "XLSSheetView.h"

#include "XLSByteReader.h"
#include "XLSError.h"

#include <QtEndian>

#include <algorithm>

namespace {

constexpr unsigned Window2Bits =
    soShowFormulas | soGridlines | soRowColHeadings | soFrozenPanes | soShowZeros;
constexpr unsigned WorkspaceBits = woShowAutoBreaks | woApplyStyles | woRowSumsBelow |
                                   woColSumsRight | woFitToPage | woOutlineSymbols;

} // namespace

TSheetOptions GetSheetOptions(const TRecordStorageSheet &records)
{
    return records.GetWord(XLSRec::WINDOW2, 0) & Window2Bits;
}

void SetSheetOptions(TRecordStorageSheet &records, TSheetOptions options)
{
    // Replaces the whole word, so bits outside the mask do not survive: options 0x0102 store
    // 0x04A2, the 0x0100 being dropped.
    records.SetWord(XLSRec::WINDOW2, 0, static_cast<std::uint16_t>(0x04A0 | (options & Window2Bits)));
}

int GetSheetZoom(const TRecordStorageSheet &records)
{
    return records.GetWord(XLSRec::WINDOW2, 12);
}

void SetSheetZoom(TRecordStorageSheet &records, int zoom)
{
    records.SetWord(XLSRec::WINDOW2, 12, static_cast<std::uint16_t>(zoom));
}

int GetSheetZoomPreview(const TRecordStorageSheet &records)
{
    return records.GetWord(XLSRec::WINDOW2, 10);
}

void SetSheetZoomPreview(TRecordStorageSheet &records, int zoom)
{
    records.SetWord(XLSRec::WINDOW2, 10, static_cast<std::uint16_t>(zoom));
}

TWorkspaceOptions GetWorkspaceOptions(const TRecordStorageSheet &records)
{
    return records.GetWSBool() & WorkspaceBits;
}

void SetWorkspaceOptions(TRecordStorageSheet &records, TWorkspaceOptions options)
{
    // Unlike the WINDOW2 setter this keeps foreign bits: a word of 0x0801 with options 0x0100
    // becomes 0x0900.
    const int kept = records.GetWSBool() & ~WorkspaceBits;
    records.SetWSBool(kept | (options & WorkspaceBits));
}

// ---------------------------------------------------------------------------------------------

void TPane::SetActivePane(int pane)
{
    if (pane < 0 || pane >= 4)
        throw EXLSError("Value out of range");
    FActivePane = pane;
}

void TPane::Clear()
{
    // The constructor relies on this for its first values, as the members have no initializers.
    PaneType = ptNone;
    SplitColX = SplitRowY = LeftCol = TopRow = 0;
    FActivePane = 3;
    Selections.Clear();
}

void TPane::ReadPane(const QByteArray &data, bool frozen)
{
    if (data.size() < 9)
        throw EXLSError("Bad record in file");
    SplitColX = Load16(data, 0);
    SplitRowY = Load16(data, 2);
    TopRow = Load16(data, 4);
    LeftCol = Load16(data, 6);
    // A pane number above 3 is lowered to 3 instead of refused, so a file gets through where
    // SetActivePane would throw.
    FActivePane = std::min<int>(static_cast<std::uint8_t>(data[8]), 3);
    // The record itself does not tell frozen from split, so the caller has to know it beforehand.
    PaneType = frozen ? ptFrozen : ptSplit;
}

QByteArray TPane::PaneRecord() const
{
    QByteArray d(10, '\0');
    Store16(d, 0, SplitColX);
    Store16(d, 2, SplitRowY);
    Store16(d, 4, TopRow);
    Store16(d, 6, LeftCol);
    d[8] = static_cast<char>(FActivePane);
    return d;
}

// ---------------------------------------------------------------------------------------------

void TSelection::SetActiveRow(int row)
{
    // Collapses the selected rows to the active one, so a taller selection needs SetRow1 and
    // SetRow2 after this call.
    FRecords->SetWord(XLSRec::SELECTION, 1, static_cast<std::uint16_t>(row));
    SetRow1(row);
    SetRow2(row);
}

void TSelection::SetActiveCol(int col)
{
    FRecords->SetWord(XLSRec::SELECTION, 3, static_cast<std::uint16_t>(col));
    SetCol1(col);
    SetCol2(col);
}

void TSelection::Clear()
{
    SetActiveRow(0);
    SetActiveCol(0);
}

// ---------------------------------------------------------------------------------------------

void TSelectedAreas::Clear()
{
    Areas.clear();
    ActiveCol = ActiveRow = ActiveArea = 0;
}

void TSelectedAreas::Reset()
{
    // Clear alone leaves no area at all; a sheet's usual state is one area, hence the extra step.
    Clear();
    Areas.push_back(TSelectedArea());
}

void TSelectedAreas::ReadSelection(const QByteArray &data)
{
    if (data.size() < 9)
        throw EXLSError("Bad record in file");
    const int count = Load16(data, 7);
    // Three areas, for example, need 9 + 18 = 27 bytes.
    if (9 + 6 * qsizetype(count) > data.size())
        throw EXLSError("Bad record in file");
    Clear();
    ActiveRow = Load16(data, 1);
    ActiveCol = Load16(data, 3);
    ActiveArea = Load16(data, 5);
    for (int i = 0; i < count; ++i) {
        const int p = 9 + 6 * i;
        TSelectedArea a;
        a.Row1 = Load16(data, p);
        a.Row2 = Load16(data, p + 2);
        a.Col1 = static_cast<std::uint8_t>(data[p + 4]);
        a.Col2 = static_cast<std::uint8_t>(data[p + 5]);
        Areas.push_back(a);
    }
}

QByteArray TSelectedAreas::SelectionRecord(int pane) const
{
    // A record holds at most (8224 - 9) / 6 areas.
    const int n = std::min<int>(Count(), (8224 - 9) / 6);
    QByteArray d(9 + 6 * n, '\0');
    d[0] = static_cast<char>(pane);
    Store16(d, 1, ActiveRow);
    Store16(d, 3, ActiveCol);
    Store16(d, 5, ActiveArea);
    Store16(d, 7, n);
    for (int i = 0; i < n; ++i) {
        const TSelectedArea &a = Areas[i];
        const int p = 9 + 6 * i;
        Store16(d, p, a.Row1);
        Store16(d, p + 2, a.Row2);
        // Capped before the cast, which would otherwise wrap column 300 to 44.
        d[p + 4] = static_cast<char>(std::min(a.Col1, 255));
        d[p + 5] = static_cast<char>(std::min(a.Col2, 255));
    }
    return d;
}
