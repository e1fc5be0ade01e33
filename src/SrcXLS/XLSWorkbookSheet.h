#pragma once
// A worksheet of the workbook component: its name, its cells with their value access at
// (column, row), its merged cells, cell areas and the rectangle operations on cells.
//
// Columns and rows are counted from 0. Positions outside the current sheet limits are refused
// by every operation that stores a cell.
#include "XLSCellAreas.h"
#include "XLSCellStorage.h"
#include "XLSDefaultRecords.h"
#include "XLSFormulaValue.h"
#include "XLSSheetMergedCells.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TSheets;
class TSST2;
struct TSSTRun;
class TXLSWorkbook;
class TXLSColumns;
class TXLSRows;
class TPrintSettings;
class TPane;
class TSelection;
class TSelectedAreas;
class THyperlinks;
class TConditionalFormats;
class TDataValidations;
class TAutoFilters;
class TEscherDrawing;
class TDrawingObjects;
class TControlObjects;
class TDrwCharts;
class TShape;

enum THiddenState : std::uint8_t { hsVisible, hsHidden, hsVeryHidden };

// The most cells a workbook read makes (all sheets together): a file at the format's limits
// (16.7 million cells of a few bytes each in the file) would take gigabytes as cells.
constexpr std::size_t XLSMaxReadCells = 3000000;

// The results a formula cell adder stores (the one of the cell's type counts).
struct TFormulaCellResult {
    double Number = 0;
    QString Text;
    std::uint8_t Byte = 0;  // Boolean value or error index
    std::uint8_t Kind = 0;  // of a number array formula: TArrayResultKind (Byte the value)
};

// A sheet of the collection: its name and its index in the sheet-name list.
class TBasicSheet {
public:
    TBasicSheet(TSheets *owner, int id);
    virtual ~TBasicSheet() = default;
    TBasicSheet(const TBasicSheet &) = delete;
    TBasicSheet &operator=(const TBasicSheet &) = delete;

    const QString &Name() const { return FName; }
    // Raises "Sheet name "<name>" allready exists" when another sheet has the name in any
    // letter case; a change of letter case of the own name is stored without the check.
    void SetName(const QString &name);
    // The position in the collection (= index in the sheet-name list).
    int Index() const;
    int ID() const { return FID; }
    TSheets *Owner() const { return FOwner; }
    virtual QString GetDisplayName() const { return FName; }

protected:
    friend class TSheets;
    TSheets *FOwner;
    int FID;
    QString FName;
};

class TSheet : public TBasicSheet, public TCellHeapObject {
public:
    // kind: 0 worksheet, 1 a sheet of BOF type 0x0006, 2 of BOF type 0x0040. The sheet's parts
    // and the records it keeps are made in heap (the general heap when null), as the sheet
    // itself is.
    TSheet(TSheets *owner, int id, TCellValues *cells, std::uint8_t kind,
           TCellHeap *heap = nullptr);
    ~TSheet() override;

    TXLSWorkbook *Workbook() const;
    TCellValues &Cells() const { return *FCells; }
    TCellFormats *Formats() const { return FFormats; }
    std::uint8_t Kind() const { return FKind; }

    // Copies another sheet's cells, areas and settings; raises "Object is not TSheet" for
    // anything else.
    void Assign(const TBasicSheet &source);
    void Clear();
    // The part of Clear that gives back what the sheet holds of its workbook (cells, column
    // and row formats, objects, areas), for a sheet that goes: its default records and
    // settings are left as they are.
    void ReleaseContents();

    // ---- Cell access ----
    TCell *FindCell(int col, int row) const { return FCells->FindCell(col, row); }
    // 0 when there is no cell.
    int GetCellType(int col, int row) const;
    // Integer cells give their value, float cells their value rounded half to even (low 32
    // bits of the 64-bit result). Raises "Cell is missing/is of wrong type" for a missing
    // cell or one of another kind, "Invalid floating point operation" for NaN, infinities and
    // values beyond 64 bits.
    std::int32_t GetAsInteger(int col, int row) const;
    void SetAsInteger(int col, int row, std::int32_t value);
    double GetAsFloat(int col, int row) const;
    QString GetAsString(int col, int row) const;
    void SetAsString(int col, int row, const QString &value);
    // Removes the cell; a string cell gives back its shared string.
    void DeleteCell(int col, int row);
    // Deletes every cell of the rectangle and passes it to the drawing, hyperlinks,
    // validations, merged cells and cell areas. A merged area cut in parts raises first,
    // leaving everything as it was.
    void DeleteCells(int col1, int row1, int col2, int row2);
    QString GetFormulaText(int col, int row) const;
    // The used area from the cells.
    void CalculateDimensions();
    int FirstCol() const { return FFirstCol; }
    int LastCol() const { return FLastCol; }
    int FirstRow() const { return FFirstRow; }
    int LastRow() const { return FLastRow; }
    void SetDimensions(int firstCol, int firstRow, int lastCol, int lastRow);
    // Format index for a new cell: the column's format, else the row's, else 15.
    int DefaultCellFormat(int col, int row);

    // ---- Cell adders of the readers (the format index is the file's; the cell takes a use
    // of its format). They replace a cell already there.
    TCell *AddBlankCell(int col, int row, int formatIndex);
    TCell *AddBooleanCell(int col, int row, int formatIndex, bool value);
    TCell *AddErrorCell(int col, int row, int formatIndex, int errorIndex);
    TCell *AddFloatCell(int col, int row, int formatIndex, double value);
    TCell *AddIntegerCell(int col, int row, int formatIndex, std::int32_t value);
    // Shared string sstIndex of the table read last; its reference count is raised (or the
    // use is counted with the storages' pending string uses, when a reader set them).
    TCell *AddSSTStringCell(int col, int row, int formatIndex, int sstIndex);
    TCell *AddStringCell(int col, int row, int formatIndex, const QString &text);
    // A text with formatting runs (each run's font gains a use).
    TCell *AddRichStringCell(int col, int row, int formatIndex, const QString &text,
                             const std::vector<TSSTRun> &runs);
    // cellType 8 number, 9 string, 10 Boolean, 11 error; any other raises "Invalid Formula
    // cell type". The code is copied.
    TCell *AddFormulaCell(int col, int row, int formatIndex, int cellType, const QByteArray &code,
                          std::uint32_t secondCount, const TFormulaCellResult &result);
    // Excel 2007 formula text (sharedIndex XLSNoSharedFormula when not shared).
    TCell *AddFormulaCell2007(int col, int row, int formatIndex, int cellType,
                              const QString &text, std::uint16_t sharedIndex, std::uint8_t option,
                              const TFormulaCellResult &result);
    // cellType 12 number or 13 string array formula.
    TCell *AddArrayFormulaCell(int col, int row, int formatIndex, int cellType,
                               const QByteArray &code, std::uint32_t secondCount,
                               std::uint8_t flag, const QByteArray &arrayData,
                               const TFormulaCellResult &result);

    // Values for the formula evaluator: a reference operand (else "FV Ref expected") or a
    // position; no cell or a blank cell gives an empty value, or with GetCellValueOrNA the
    // error #N/A (code 7... index 7).
    TFormulaValue GetCellValue(const TFormulaValue &ref) const;
    TFormulaValue GetCellValueOrNA(int col, int row) const;

    // Stores a cell made by the caller (who holds the use of its format): keepFormat false
    // hands the replaced cell's format over (SetCell), true keeps the cell's own (ReplaceCell).
    // A string cell replaced gives back its shared string. When storing raises, the cell is
    // freed (a string cell gives its reference back) and the error passes on.
    void StoreCell(int col, int row, TCell *cell, bool keepFormat);

    // ---- Sheet objects ----
    // The sheet's default records (DIMENSIONS, WINDOW2, CALCMODE...).
    TRecordStorageSheet &Records() { return FRecords; }
    const TRecordStorageSheet &Records() const { return FRecords; }
    TMergedCells &MergedCells() { return FMergedCells; }
    const TMergedCells &MergedCells() const { return FMergedCells; }
    TCellAreas &CellAreas() { return FCellAreas; }
    // The sheet structure (columns and rows, print settings, pane, selection, hyperlinks,
    // conditional formats, validations, auto filters) and the drawing layer of the sheet.
    TXLSColumns &Columns() { return *FColumns; }
    TXLSRows &Rows() { return *FRows; }
    TPrintSettings &PrintSettings() { return *FPrintSettings; }
    // The pane, links, conditional formats, validations and the drawing layer (drawing,
    // objects, controls, charts and auto filters) are made on first use: most sheets of a
    // large workbook have none of them.
    TPane &Pane() { return FPane ? *FPane : makePane(); }
    // Made when first asked for (a file's sheet mostly has no SELECTION record).
    TSelection &Selection() { return FSelection ? *FSelection : makeSelection(); }
    TSelectedAreas &SelectedAreas() { return FSelectedAreas ? *FSelectedAreas : makeSelectedAreas(); }
    THyperlinks &Hyperlinks() { return FHyperlinks ? *FHyperlinks : makeHyperlinks(); }
    TConditionalFormats &ConditionalFormats()
    {
        return FConditionalFormats ? *FConditionalFormats : makeConditionalFormats();
    }
    TDataValidations &Validations() { return FValidations ? *FValidations : makeValidations(); }
    TAutoFilters &AutoFilters() { return drawingLayer(), *FAutoFilters; }
    TEscherDrawing &Drawing() { return drawingLayer(), *FDrawing; }
    TDrawingObjects &DrawingObjects() { return drawingLayer(), *FDrawingObjects; }
    TControlObjects &ControlsObjects() { return drawingLayer(), *FControls; }
    TDrwCharts &DrawingCharts() { return drawingLayer(), *FDrwCharts; }
    // True once the drawing layer was made.
    bool HasDrawingLayer() const { return FDrawing != nullptr; }
    // Before defined name nameIndex (1-based) is deleted: without apply, raises "Name is in
    // use" when a control's macro calls it; with apply, later names' indexes in the controls'
    // macros move down.
    void AdjustControlNameIndexes(int nameIndex, bool apply);
    // The steps after a reader filled the sheet (rows put in order).
    void AfterLoad();
    THiddenState Hidden = hsVisible;
    bool RecalcFormulas = true;
    bool Loaded = false;
    std::uint8_t TabColor = 64;
    std::uint16_t SheetProtection = 0x7FFF;
    // The protection options the file read gave (0x7FFF: none). The PROTECT record says
    // whether a sheet is protected; programs write the options for sheets not protected too.
    // Options changed since (or set on a new sheet) protect the sheet when it is written.
    std::uint16_t SheetProtectionRead = 0x7FFF;
    // Called by SetAsInteger with (col, row).
    std::function<void(int col, int row)> OnCellChanged;
    // Column and row formats for DefaultCellFormat: a format index, or -1 when the column
    // (row) has no description.
    int ColumnFormatIndex(int col) const;
    int RowFormatIndex(int row) const;

private:
    TPane &makePane();
    TSelection &makeSelection();
    TSelectedAreas &makeSelectedAreas();
    THyperlinks &makeHyperlinks();
    TConditionalFormats &makeConditionalFormats();
    TDataValidations &makeValidations();
    void drawingLayer()
    {
        if (!FDrawing)
            makeDrawingLayer();
    }
    void makeDrawingLayer();
    TCell *add(int col, int row, TCell *cell);
    // The buffer of a new formula cell holding size bytes at data: the last one made when it
    // holds the same bytes (the cells of a shared formula, a column of one formula share it),
    // else a copy of them.
    const QByteArray &formulaBuffer(const char *data, qsizetype size);
    void releaseString(TCell *cell) const;
    // Adds the pending string uses of a read to their entries before one is given back.
    void flushStringUses() const;
    QString numberText(double v) const;
    QString formulaText(int col, int row) const;

    TCellValues *FCells;  // owned by the workbook's list of cell storages
    TCellFormats *FFormats = nullptr;  // the workbook's cell formats
    TCellHeap *FHeap;  // where the sheet's parts are made
    std::uint8_t FKind;
    TRecordStorageSheet FRecords;
    TMergedCells FMergedCells;
    TCellAreas FCellAreas;
    std::unique_ptr<TXLSColumns> FColumns;
    std::unique_ptr<TXLSRows> FRows;
    std::unique_ptr<TPrintSettings> FPrintSettings;
    std::unique_ptr<TPane> FPane;
    std::unique_ptr<TSelection> FSelection;
    std::unique_ptr<TSelectedAreas> FSelectedAreas;
    std::unique_ptr<THyperlinks> FHyperlinks;
    std::unique_ptr<TConditionalFormats> FConditionalFormats;
    std::unique_ptr<TDataValidations> FValidations;
    std::unique_ptr<TEscherDrawing> FDrawing;
    std::unique_ptr<TDrawingObjects> FDrawingObjects;
    std::unique_ptr<TControlObjects> FControls;
    std::unique_ptr<TDrwCharts> FDrwCharts;
    std::unique_ptr<TAutoFilters> FAutoFilters;
    int FFirstCol = 0, FLastCol = 0, FFirstRow = 0, FLastRow = 0;
    // The sheet's position when it was made (the links and filters made later keep it).
    int FMadeIndex = 0;
    QByteArray FLastFormula;  // see formulaBuffer
};
