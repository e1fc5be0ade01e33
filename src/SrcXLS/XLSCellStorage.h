#pragma once
// The cells of a sheet: can address every cell of an Excel 2007 sheet (16384 columns, 1048576
// rows) and allocates only for the rows that hold cells, with a one-entry cache of the last
// cell found.
//
//   rows:   blocks of 64 rows, found by row >> 6 in a table grown up to the last block used
//   a row:  its cells as (column, cell) pairs sorted by column (appending in column order, as a
//           file is read, costs no search)
//
// The storage owns its cells. Positions outside the current sheet limits (XLSLastCol(),
// XLSLastRow()) are refused by the operations that store a cell; the look-ups simply find
// nothing there.
#include "XLSCell.h"
#include "XLSFormulaHandler.h"

#include <QStringList>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TSST2;

class TCellStorage {
public:
    // The table's own range, whatever the sheet limits.
    static constexpr int TableLastCol = 16383;
    static constexpr int TableLastRow = 0xFFFFF;

    TCellStorage();
    virtual ~TCellStorage();
    TCellStorage(const TCellStorage &) = delete;
    TCellStorage &operator=(const TCellStorage &) = delete;

    // Called before a cell that belongs to a shared formula is replaced or deleted. The bare
    // storage raises "Can not delete shared formula".
    virtual void DeleteSharedFormula(TCell *cell);

    TCell *FindCell(int col, int row);
    // Stores cell (nullptr allowed), freeing the cell that stood there; the new cell takes
    // over the replaced cell's format index. Raises for a position outside the sheet limits.
    void SetCell(int col, int row, TCell *cell);
    // The same, but the new cell keeps its own format.
    void ReplaceCell(int col, int row, TCell *cell);
    void DeleteCell(int col, int row);
    // Clears the position without freeing the cell; the caller owns it (nullptr: none there).
    TCell *RemoveCell(int col, int row);

    // Row by row, then by column. The cursor is valid until the storage changes.
    void BeginIterate();
    TCell *NextCell();
    // After NextCell returned a cell: the blank cell right after it in the same row (and the
    // cursor moves past it), else nullptr.
    TCell *NextBlankInRow();
    // Every cell in iteration order, without touching the cursor.
    void ForEachCell(const std::function<void(TCell *)> &visit) const;

    void ComputeDimensions();
    int FirstCol() const { return FFirstCol; }
    int LastCol() const { return FLastCol; }
    int FirstRow() const { return FFirstRow; }
    int LastRow() const { return FLastRow; }

    virtual void Clear();
    // Number of stored cells (walks the table).
    qsizetype CellCount() const;

    // True when (col, row) lies within the current sheet limits.
    static bool ValidPosition(int col, int row);
    // Raises for a position outside the current sheet limits.
    static void CheckPosition(int col, int row);

protected:
    void store(int col, int row, TCell *cell, bool takeFormat);
    static bool isShared(const TCell *cell);

private:
    struct TEntry {
        int Col;
        TCell *Cell;
    };
    using TRow = std::vector<TEntry>;
    static constexpr int RowBlockBits = 6, RowBlockSize = 1 << RowBlockBits;
    struct TRowBlock {
        std::array<TRow, RowBlockSize> Rows;
    };

    // The row, nullptr when none is allocated.
    TRow *findRow(int row) const;
    TRow &makeRow(int row);
    // Index of the first entry at or after col.
    static std::size_t lowerBound(const TRow &cells, int col);
    // The entry of (col, row), nullptr when empty.
    TEntry *findEntry(int col, int row) const;

    std::vector<std::unique_ptr<TRowBlock>> FBlocks;
    // Set when a cell was stored since the last Clear (the dimensions of a storage whose cells
    // were all deleted differ from those of a cleared one).
    bool FUsed = false;
    // Iteration cursor: the row and the index of the next entry in it.
    int FIRow = 0;
    std::size_t FIEntry = 0;
    TCell *FCache = nullptr;
    int FFirstCol = 0, FLastCol = 0, FFirstRow = 0, FLastRow = 0;
};

class TCellValuesList;

// The storage of one sheet in a workbook: knows its list, its sheet index, the workbook's
// shared string table and the sheet's list of shared formulas (areas of Excel 2007 shared
// formulas, by shared-formula index). It is the formula handler's view of the sheet's cells.
class TCellValues : public TCellStorage, public IFormulaCellStore {
public:
    TCellValues(TCellValuesList *owner, int sheetIndex, TSST2 *sst);

    void DeleteSharedFormula(TCell *cell) override;
    void Clear() override;

    TCellValuesList *Owner() const { return FOwner; }
    int SheetIndex() const { return FSheetIndex; }
    void SetSheetIndex(int index) { FSheetIndex = index; }
    TSST2 *SST() const { return FSST; }
    // Area texts ("A1:C3") of the sheet's shared formulas; an entry removed is left empty so
    // that the indexes of the others stay.
    QStringList &Strings() { return FStrings; }

    // IFormulaCellStore
    bool GetFormulaCell(int col, int row, TFormulaCellData &cell) const override;
    void SetFormulaCode(int col, int row, const QByteArray &code, int tokenSize) override;
    void FormulaCellsInArea(int col1, int row1, int col2, int row2,
                            const std::function<void(int col, int row)> &visit) const override;
    QString SharedFormulaArea(int sharedIndex) const override;
    void RemoveSharedFormula(int sharedIndex) override;

private:
    TCellValuesList *FOwner;
    int FSheetIndex;
    TSST2 *FSST;
    QStringList FStrings;
};

// The cell storages of all sheets, in sheet order.
class TCellValuesList : public IFormulaCellStores {
public:
    explicit TCellValuesList(TSST2 *sst) : FSST(sst) {}

    TCellValues *Add();
    int Count() const { return int(FItems.size()); }
    TCellValues *Items(int index) const { return FItems.at(std::size_t(index)).get(); }
    // Removes (and frees) the storage of a sheet; the later ones move down one index.
    void Delete(int index);
    void Clear() { FItems.clear(); }
    TSST2 *SST() const { return FSST; }

    IFormulaCellStore *CellStore(int sheetIndex) override;

    // Called before a shared-formula cell of a storage is replaced or deleted.
    std::function<void(TCellValues &storage, TCell *cell)> OnDeleteSharedFormula;

private:
    TSST2 *FSST;
    std::vector<std::unique_ptr<TCellValues>> FItems;
};
