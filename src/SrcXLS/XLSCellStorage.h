#pragma once
// The cells of a sheet: a sparse four-level table that can address every cell of an Excel 2007
// sheet (16384 columns, 1048576 rows) and allocates only the blocks on the paths of stored
// cells, with a one-entry cache of the last cell found.
//
//   level 1: up to 1024 pointers, row >> 10
//   level 2: blocks of up to 1024 pointers, row & 0x3FF
//   level 3: blocks of up to 128 pointers, col >> 7 (none for a row of the first 128
//            columns only: its level-2 slot holds its level-4 block)
//   level 4: blocks of up to 128 cell pointers, col & 127
//
// A block holds the slots from index 0 up to a power of two that covers the highest index
// stored in it so far, and grows (doubling, at most to the level's full size) when a higher
// index is stored: a row of six cells costs a few dozen bytes, not two full blocks of 128
// slots. Blocks are cut from chunks of the storage and freed only by Clear (a block outgrown
// is reused for the next block of its size); the chunks are spans of the workbook's heap when
// the storage has one (the general heap's otherwise). The storage owns its cells. Positions outside
// the storage's sheet limits (its workbook's, SetLimits) are refused by the operations that
// store a cell; the look-ups simply find nothing there.
#include "XLSCell.h"
#include "XLSCellHeap.h"
#include "XLSFormulaHandler.h"
#include "XLSUtils.h"

#include <QStringList>
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TSST2;

class TCellStorage {
public:
    static constexpr int L1Size = 1024, L2Size = 1024, L3Size = 128, L4Size = 128;
    // The table's own range, whatever the sheet limits.
    static constexpr int TableLastCol = L3Size * L4Size - 1;   // 16383
    static constexpr int TableLastRow = L1Size * L2Size - 1;   // 0xFFFFF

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
    // Stores cell where no cell stands and returns true; else changes nothing and returns
    // false. Raises for a position outside the sheet limits.
    bool StoreIfFree(int col, int row, TCell *cell);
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
    // The cells of the rectangle col1..col2, row1..row2 (ordered corners), in iteration order.
    std::vector<TCell *> CellsInArea(int col1, int row1, int col2, int row2);

    // The sheet's own word on how far its cells reach (column and row limits, last + 1): the
    // first block of a row is made wide enough for the columns at once instead of growing
    // step by step, and the first block of rows long enough for the rows. The figures come
    // from a file, so they count only within small bounds (16 columns, 1024 rows).
    void SizeHint(int colLimit, int rowLimit);

    void ComputeDimensions();
    int FirstCol() const { return FFirstCol; }
    int LastCol() const { return FLastCol; }
    int FirstRow() const { return FFirstRow; }
    int LastRow() const { return FLastRow; }

    virtual void Clear();
    // The heap the storage takes its chunks from (nullptr: the general heap); only while the
    // storage holds no block. The heap must outlive the storage's blocks.
    void SetHeap(TCellHeap *heap);
    TCellHeap *Heap() const { return FHeap; }
    // Number of stored cells (walks the table).
    qsizetype CellCount() const;

    // The sheet limits the storage keeps to (Excel 2007's until set): the object stays the
    // caller's and is read at every store, so that it may change (a workbook's version).
    void SetLimits(const TXLSSheetLimits *limits) { FLimits = limits; }
    const TXLSSheetLimits &Limits() const { return *FLimits; }

    // True when (col, row) lies within the sheet limits given.
    static bool ValidPosition(int col, int row, const TXLSSheetLimits &limits)
    {
        return col >= 0 && row >= 0 && col <= std::min(limits.LastCol, int(TableLastCol)) &&
               row <= std::min(limits.LastRow, int(TableLastRow));
    }
    // Raises for a position outside the sheet limits given (checked inline: every cell stored
    // passes here, twice in a read).
    static void CheckPosition(int col, int row, const TXLSSheetLimits &limits)
    {
        if (!ValidPosition(col, row, limits)) [[unlikely]]
            positionOutOfRange(col, row);
    }

protected:
    const TXLSSheetLimits *FLimits = &XLSSheetLimits2007;
    TCell **slot(int col, int row, bool allocate);
    void store(int col, int row, TCell *cell, bool takeFormat);
    static bool isShared(const TCell *cell);
    [[noreturn]] static void positionOutOfRange(int col, int row);

private:
    // A block: this header, then Cap slots (pointers to the blocks of the next level, or to
    // cells at level 4), nil where nothing is stored below.
    struct alignas(void *) Block {
        std::uint32_t Cap;    // a power of two, or any count for a block of ExactClass
        std::uint32_t Class;  // log2 of Cap, or ExactClass
        // The slots of a block of levels 1 to 3, and of level 4.
        Block **Kids() { return reinterpret_cast<Block **>(this + 1); }
        TCell **Cells() { return reinterpret_cast<TCell **>(this + 1); }
        Block *Kid(int i) { return i < int(Cap) ? Kids()[i] : nullptr; }
        TCell *Cell(int i) { return i < int(Cap) ? Cells()[i] : nullptr; }
    };
    static constexpr int BlockClasses = 11;  // Cap 1 .. 1024

    // A row (a slot of a level-2 block): its level-3 block, or, for a row with cells in the
    // columns 0..127 only, its one level-4 block held directly, marked by the low bit (a
    // level-3 block of one slot would cost each row 16 bytes more).
    static bool isDirect(const Block *row) { return reinterpret_cast<std::uintptr_t>(row) & 1; }
    static Block *tagged(Block *b4) { return reinterpret_cast<Block *>(reinterpret_cast<std::uintptr_t>(b4) | 1); }
    static Block *untagged(Block *row)
    {
        return reinterpret_cast<Block *>(reinterpret_cast<std::uintptr_t>(row) & ~std::uintptr_t(1));
    }
    // A row seen as its level-3 block, whichever way it is held.
    struct Row {
        Block *B3 = nullptr, *Direct = nullptr;
        int Cap() const { return B3 ? int(B3->Cap) : Direct ? 1 : 0; }
        Block *Kid(int i) const { return B3 ? B3->Kid(i) : i == 0 ? Direct : nullptr; }
    };
    static Row rowOf(Block *row) { return isDirect(row) ? Row{nullptr, untagged(row)} : Row{row, nullptr}; }

    // Calls visit(cell slot, col, row) for every stored cell, row by row, then by column.
    template <class Visit> void forEachSlot(Visit &&visit) const;
    // Makes slot index of the block in holder present: a missing block is made with at least
    // minCap slots, a block too small grows.
    void grow(Block *&holder, int index, int minCap)
    {
        if (!holder || index >= int(holder->Cap))
            growBlock(holder, index, minCap);
    }
    void growBlock(Block *&holder, int index, int minCap);
    // A block of 2^cls nil slots, cut from the chunks or reused; with exactCap, a block of
    // exactCap slots (below 2^cls) that is never reused once freed.
    static constexpr std::uint32_t ExactClass = 0xFF;
    Block *allocBlock(int cls, int exactCap = 0);
    void freeBlock(Block *block);
    static std::size_t blockBytes(int cls) { return sizeof(Block) + (std::size_t(1) << cls) * sizeof(void *); }
    // Gives every chunk back.
    void releaseChunks();

    struct Chunk {
        std::byte *At;
        std::size_t Size;  // as asked for
    };
    Block *FLevel1 = nullptr;
    TCellHeap *FHeap = nullptr;
    std::vector<Chunk> FChunks;
    std::byte *FChunkNext = nullptr;
    std::size_t FChunkLeft = 0;
    std::array<Block *, BlockClasses> FFreeBlocks{};
    // Iteration cursor.
    int FI1 = 0, FI2 = 0, FI3 = 0, FI4 = 0;
    TCell *FCache = nullptr;
    int FFirstCol = 0, FLastCol = 0, FFirstRow = 0, FLastRow = 0;
    // The slots a new block of a row's cells (level 4) and of rows (level 2) starts with (at
    // least: a block must cover the index stored).
    int FRowCellsMin = 4, FRowsMin = 8;
    // The bytes of the first chunk (0: the first step of the growth).
    std::size_t FFirstChunk = 0;
};

class TCellValuesList;

// The storage of one sheet in a workbook: knows its list, its sheet index, the workbook's
// shared string table and the sheet's list of shared formulas (areas of Excel 2007 shared
// formulas, by shared-formula index). It is the formula handler's view of the sheet's cells.
class TCellValues : public TCellStorage, public IFormulaCellStore, public TCellHeapObject {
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

// Uses of shared strings taken by the cells a reader made and not yet added to their entries'
// reference counts. Counted by list index and added in list order at the end of the read, so
// that the reader does not visit a scattered entry for every cell. Whatever gives an entry back
// while uses are pending flushes them first (the sheet does, see TSheet::StoreCell).
class TPendingStringUses {
public:
    // One use of entry, the table's entry at index. A byte a string keeps the counts small
    // enough to stay in the cache; every 256 uses go to the entry at once.
    void Add(std::uint32_t index, TSSTEntry *entry)
    {
        if (index >= FUses.size())
            FUses.resize(std::size_t(index) + 1);
        if (++FUses[index] == 0)
            carry(entry);
    }
    // Takes back the use the last Add of the same index and entry gave, with no flush between.
    void Remove(std::uint32_t index, TSSTEntry *entry)
    {
        if (FUses[index]-- == 0)
            uncarry(entry);
    }
    // Adds the uses to the entries of the table's list and forgets them.
    void Flush(TSST2 &sst);

private:
    static void carry(TSSTEntry *entry);
    static void uncarry(TSSTEntry *entry);
    std::vector<std::uint8_t> FUses;
};

// The cell storages of all sheets, in sheet order.
class TCellValuesList : public IFormulaCellStores {
public:
    // heap: where the storages take their chunks (nullptr: the general heap).
    explicit TCellValuesList(TSST2 *sst, TCellHeap *heap = nullptr) : FSST(sst), FHeap(heap) {}

    // inHeap false: the storage object itself in the general heap (its tables come from the
    // heap all the same).
    TCellValues *Add(bool inHeap = true);
    int Count() const { return int(FItems.size()); }
    TCellValues *Items(int index) const { return FItems.at(std::size_t(index)).get(); }
    // Removes (and frees) the storage of a sheet; the later ones move down one index.
    void Delete(int index);
    void Clear() { FItems.clear(); }
    TSST2 *SST() const { return FSST; }

    IFormulaCellStore *CellStore(int sheetIndex) override;

    // Called before a shared-formula cell of a storage is replaced or deleted.
    std::function<void(TCellValues &storage, TCell *cell)> OnDeleteSharedFormula;

    // Set by a reader while its string cells' uses are pending.
    TPendingStringUses *PendingStringUses() const { return FPending; }
    void SetPendingStringUses(TPendingStringUses *pending) { FPending = pending; }
    // Adds pending uses to their entries and ends the pending (later uses count at once).
    void FlushStringUses();
    // The sheet limits of the storages (those added from now on too).
    void SetLimits(const TXLSSheetLimits *limits);

private:
    TSST2 *FSST;
    TCellHeap *FHeap;
    std::vector<std::unique_ptr<TCellValues>> FItems;
    TPendingStringUses *FPending = nullptr;
    const TXLSSheetLimits *FLimits = &XLSSheetLimits2007;
};
