#pragma once
// View settings of a sheet: the options, zoom and workspace views on the WINDOW2 and WSBOOL
// default records, the pane, the selection (a view on the SELECTION default record) and the
// selected areas.
#include "XLSDefaultRecords.h"

#include <QByteArray>

#include <cstdint>
#include <vector>

// TSheetOptions members (bit flags; soProtected, soR1C1Mode and soIteration have no WINDOW2
// bit).
enum TSheetOption : unsigned {
    soShowFormulas = 0x0001,
    soGridlines = 0x0002,
    soRowColHeadings = 0x0004,
    soFrozenPanes = 0x0008,
    soShowZeros = 0x0010,
    soProtected = 0x0100,
    soR1C1Mode = 0x0200,
    soIteration = 0x0400,
};
using TSheetOptions = unsigned;

// TWorkspaceOptions members: the WSBOOL bits themselves.
enum TWorkspaceOption : unsigned {
    woShowAutoBreaks = 0x0001,
    woApplyStyles = 0x0020,
    woRowSumsBelow = 0x0040,
    woColSumsRight = 0x0080,
    woFitToPage = 0x0100,
    woOutlineSymbols = 0x0400,
};
using TWorkspaceOptions = unsigned;

// WINDOW2 option word: soShowFormulas 0x0001, soGridlines 0x0002, soRowColHeadings 0x0004,
// soFrozenPanes 0x0008, soShowZeros 0x0010. The setter stores 0x04A0 and adds the bits.
TSheetOptions GetSheetOptions(const TRecordStorageSheet &records);
void SetSheetOptions(TRecordStorageSheet &records, TSheetOptions options);
int GetSheetZoom(const TRecordStorageSheet &records);
void SetSheetZoom(TRecordStorageSheet &records, int zoom);
int GetSheetZoomPreview(const TRecordStorageSheet &records);
void SetSheetZoomPreview(TRecordStorageSheet &records, int zoom);
TWorkspaceOptions GetWorkspaceOptions(const TRecordStorageSheet &records);
void SetWorkspaceOptions(TRecordStorageSheet &records, TWorkspaceOptions options);

enum TPaneType { ptNone, ptFrozen, ptSplit };

class TPane {
public:
    TPane() { Clear(); }
    TPaneType PaneType;
    int SplitColX;
    int SplitRowY;
    int LeftCol;
    int TopRow;
    int ActivePane() const { return FActivePane; }
    // 0..3, else "Value out of range".
    void SetActivePane(int pane);
    // The SELECTION records of the panes, as read.
    TBaseRecordStorage Selections;

    // ptNone, all four values 0, active pane 3, no selection records.
    void Clear();
    // A PANE record (10 bytes; at least 9, else "Bad record in file"): split X, split Y, top
    // row, left column, active pane; frozen tells the pane type.
    void ReadPane(const QByteArray &data, bool frozen);
    // The 10-byte PANE body.
    QByteArray PaneRecord() const;

private:
    int FActivePane;
};

// A view on the sheet's SELECTION default record.
class TSelection : public TCellHeapObject {
public:
    explicit TSelection(TRecordStorageSheet *records) : FRecords(records) {}
    int ActiveRow() const { return FRecords->GetWord(XLSRec::SELECTION, 1); }
    int ActiveCol() const { return FRecords->GetWord(XLSRec::SELECTION, 3); }
    int Row1() const { return FRecords->GetWord(XLSRec::SELECTION, 9); }
    int Row2() const { return FRecords->GetWord(XLSRec::SELECTION, 11); }
    int Col1() const { return FRecords->GetByte(XLSRec::SELECTION, 13); }
    int Col2() const { return FRecords->GetByte(XLSRec::SELECTION, 14); }
    // Also sets Row1 and Row2.
    void SetActiveRow(int row);
    // Also sets Col1 and Col2.
    void SetActiveCol(int col);
    void SetRow1(int v) { FRecords->SetWord(XLSRec::SELECTION, 9, std::uint16_t(v)); }
    void SetRow2(int v) { FRecords->SetWord(XLSRec::SELECTION, 11, std::uint16_t(v)); }
    void SetCol1(int v) { FRecords->SetByte(XLSRec::SELECTION, 13, std::uint8_t(v)); }
    void SetCol2(int v) { FRecords->SetByte(XLSRec::SELECTION, 14, std::uint8_t(v)); }
    // 0 everywhere (sheet clear).
    void Clear();

private:
    TRecordStorageSheet *FRecords;
};

struct TSelectedArea {
    int Col1 = 0, Row1 = 0, Col2 = 0, Row2 = 0;
    bool operator==(const TSelectedArea &) const = default;
};

class TSelectedAreas : public TCellHeapObject {
public:
    // One area at (0, 0).
    TSelectedAreas() { Reset(); }
    std::vector<TSelectedArea> Areas;
    int ActiveCol = 0;
    int ActiveRow = 0;
    int ActiveArea = 0;

    int Count() const { return static_cast<int>(Areas.size()); }
    void Clear();
    void Reset();
    // A SELECTION record: active row u16 at 1, active column u16 at 3, active area index u16
    // at 5, area count u16 at 7, then 6 bytes per area (rows u16, columns u8). A record too
    // short for its count raises "Bad record in file" and leaves the areas as they were.
    void ReadSelection(const QByteArray &data);
    // A SELECTION body for the pane (9 + 6 per area; columns above 255 stored as 255).
    QByteArray SelectionRecord(int pane) const;
};
