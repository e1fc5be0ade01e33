#include "XLSCellStorage.h"

#include <cstring>

#include "XLSByteReader.h"
#include "XLSError.h"
#include "XLSSST.h"
#include "XLSUtils.h"

#include <algorithm>
#include <cassert>

TCellStorage::TCellStorage() = default;

TCellStorage::~TCellStorage()
{
    TCellStorage::Clear();
}

void TCellStorage::DeleteSharedFormula(TCell *)
{
    throw EXLSError("Can not delete shared formula");
}

void TCellStorage::positionOutOfRange(int col, int row)
{
    throw EXLSError(QStringLiteral("Cell position out of range (C=%1,R=%2)").arg(col).arg(row));
}

bool TCellStorage::isShared(const TCell *cell)
{
    return cell && cell->IsFormula() &&
           static_cast<const TFormulaCell *>(cell)->SharedIndex() < XLSNoSharedFormula;
}

TCell **TCellStorage::slot(int col, int row, bool allocate)
{
    if (col < 0 || row < 0 || col > TableLastCol || row > TableLastRow)
        return nullptr;
    const int i1 = row >> 10, i2 = row & 0x3FF, i3 = col >> 7, i4 = col & 127;
    if (!allocate) {
        Block *b2 = FLevel1 ? FLevel1->Kid(i1) : nullptr;
        Block *b4 = rowOf(b2 ? b2->Kid(i2) : nullptr).Kid(i3);
        return b4 && i4 < int(b4->Cap) ? &b4->Cells()[i4] : nullptr;
    }
    // Sheets are mostly a few hundred rows of a few dozen columns: the first blocks are made
    // that small and grow with what is stored.
    grow(FLevel1, i1, 1);
    Block *&b2 = FLevel1->Kids()[i1];
    grow(b2, i2, FRowsMin);
    Block *&held = b2->Kids()[i2];
    if (i3 == 0 && (!held || isDirect(held))) {
        // A row of the first 128 columns only holds its one block of cells directly.
        Block *b4 = untagged(held);
        grow(b4, i4, FRowCellsMin);
        held = tagged(b4);
        return &b4->Cells()[i4];
    }
    if (isDirect(held)) {
        // A column from 128 on: the row gets its level-3 block, its first cells at index 0.
        Block *b3 = nullptr;
        grow(b3, i3, 1);
        b3->Kids()[0] = untagged(held);
        held = b3;
    }
    grow(held, i3, 1);
    Block *&b4 = held->Kids()[i3];
    grow(b4, i4, FRowCellsMin);
    return &b4->Cells()[i4];
}

void TCellStorage::growBlock(Block *&holder, int index, int minCap)
{
    int cls = 0;
    while ((1 << cls) <= index || (1 << cls) < minCap)
        ++cls;
    // A first block asked for with a count that is no power of two (the columns a sheet says
    // its rows have) gets just that many slots.
    const bool exact = !holder && index < minCap && (minCap & (minCap - 1)) != 0;
    Block *grown = allocBlock(cls, exact ? minCap : 0);
    if (holder) {
        std::memcpy(grown->Kids(), holder->Kids(), holder->Cap * sizeof(void *));
        freeBlock(holder);
    }
    holder = grown;
}

TCell *TCellStorage::FindCell(int col, int row)
{
    if (FCache && FCache->Col() == col && FCache->Row() == row)
        return FCache;
    TCell **s = slot(col, row, false);
    TCell *cell = s ? *s : nullptr;
    if (cell)
        FCache = cell;
    return cell;
}

void TCellStorage::store(int col, int row, TCell *cell, bool takeFormat)
{
    CheckPosition(col, row, *FLimits);
    TCell **s = slot(col, row, true);
    TCell *old = *s;
    if (old && old != cell) {
        // The shared formula is dissolved first: when that fails nothing has changed.
        if (isShared(old))
            DeleteSharedFormula(old);
        if (cell && takeFormat)
            cell->SetFormatIndex(old->FormatIndex());
        if (FCache == old)
            FCache = nullptr;
        // The shared-formula step may have run look-ups through this storage.
        s = slot(col, row, false);
        *s = nullptr;
        delete old;
    }
    *s = cell;
    FCache = cell;
}

bool TCellStorage::StoreIfFree(int col, int row, TCell *cell)
{
    CheckPosition(col, row, *FLimits);
    TCell **s = slot(col, row, true);
    if (*s)
        return false;
    *s = cell;
    FCache = cell;
    return true;
}

void TCellStorage::SetCell(int col, int row, TCell *cell)
{
    store(col, row, cell, true);
}

void TCellStorage::ReplaceCell(int col, int row, TCell *cell)
{
    store(col, row, cell, false);
}

void TCellStorage::DeleteCell(int col, int row)
{
    TCell **s = slot(col, row, false);
    if (!s || !*s)
        return;
    TCell *cell = *s;
    if (isShared(cell))
        DeleteSharedFormula(cell);
    if (FCache == cell)
        FCache = nullptr;
    *s = nullptr;
    delete cell;
}

TCell *TCellStorage::RemoveCell(int col, int row)
{
    TCell **s = slot(col, row, false);
    if (!s || !*s)
        return nullptr;
    TCell *cell = *s;
    *s = nullptr;
    if (FCache == cell)
        FCache = nullptr;
    return cell;
}

void TCellStorage::BeginIterate()
{
    FI1 = FI2 = FI3 = FI4 = 0;
}

TCell *TCellStorage::NextCell()
{
    const int n1 = FLevel1 ? int(FLevel1->Cap) : 0;
    for (; FI1 < n1; ++FI1, FI2 = 0) {
        Block *b2 = FLevel1->Kids()[FI1];
        if (!b2)
            continue;
        for (; FI2 < int(b2->Cap); ++FI2, FI3 = 0) {
            const Row b3 = rowOf(b2->Kids()[FI2]);
            for (; FI3 < b3.Cap(); ++FI3, FI4 = 0) {
                Block *b4 = b3.Kid(FI3);
                if (!b4)
                    continue;
                for (; FI4 < int(b4->Cap); ++FI4) {
                    if (TCell *cell = b4->Cells()[FI4]) {
                        ++FI4;
                        return cell;
                    }
                }
            }
        }
    }
    // Past the end: the cursor stays there until BeginIterate.
    FI1 = L1Size;
    return nullptr;
}

TCell *TCellStorage::NextBlankInRow()
{
    if (FI1 >= L1Size || FI2 >= L2Size)
        return nullptr;
    int i3 = FI3, i4 = FI4;
    if (i4 >= L4Size) {
        ++i3;
        i4 = 0;
    }
    if (i3 >= L3Size)
        return nullptr;  // the last returned cell stood in the row's last column
    Block *b2 = FLevel1 ? FLevel1->Kid(FI1) : nullptr;
    Block *b4 = rowOf(b2 ? b2->Kid(FI2) : nullptr).Kid(i3);
    TCell *cell = b4 ? b4->Cell(i4) : nullptr;
    if (!cell || cell->CellType() != ctBlank)
        return nullptr;
    FI3 = i3;
    FI4 = i4 + 1;
    return cell;
}

template <class Visit> void TCellStorage::forEachSlot(Visit &&visit) const
{
    if (!FLevel1)
        return;
    for (int i1 = 0; i1 < int(FLevel1->Cap); ++i1) {
        Block *b2 = FLevel1->Kids()[i1];
        if (!b2)
            continue;
        for (int i2 = 0; i2 < int(b2->Cap); ++i2) {
            const Row b3 = rowOf(b2->Kids()[i2]);
            const int row = (i1 << 10) | i2;
            for (int i3 = 0; i3 < b3.Cap(); ++i3) {
                Block *b4 = b3.Kid(i3);
                if (!b4)
                    continue;
                TCell **cells = b4->Cells();
                for (int i4 = 0; i4 < int(b4->Cap); ++i4)
                    if (cells[i4])
                        visit(cells[i4], (i3 << 7) | i4, row);
            }
        }
    }
}

void TCellStorage::ForEachCell(const std::function<void(TCell *)> &visit) const
{
    forEachSlot([&visit](TCell *cell, int, int) { visit(cell); });
}

std::vector<TCell *> TCellStorage::CellsInArea(int col1, int row1, int col2, int row2)
{
    std::vector<TCell *> cells;
    if (col1 > col2 || row1 > row2)
        return cells;
    // A large rectangle is cheaper to find by walking the stored cells.
    const qint64 area = qint64(col2 - col1 + 1) * (row2 - row1 + 1);
    if (area > 65536) {
        forEachSlot([&](TCell *cell, int col, int row) {
            if (col >= col1 && col <= col2 && row >= row1 && row <= row2)
                cells.push_back(cell);
        });
    } else {
        for (int r = row1; r <= row2; ++r)
            for (int c = col1; c <= col2; ++c)
                if (TCell *cell = FindCell(c, r))
                    cells.push_back(cell);
    }
    return cells;
}

qsizetype TCellStorage::CellCount() const
{
    qsizetype n = 0;
    ForEachCell([&n](TCell *) { ++n; });
    return n;
}

void TCellStorage::SizeHint(int colLimit, int rowLimit)
{
    // The columns exactly (a row of 10 cells in 10 slots, not 16; of 3 cells in 3, not 4),
    // and the rows of a sheet of at most a block of rows exactly (40 rows in 40 slots, not
    // 64): a workbook of a thousand small sheets is mostly these first blocks.
    FRowCellsMin = colLimit < 1 || colLimit > 16 ? 4 : colLimit;
    FRowsMin = rowLimit >= 1 && rowLimit <= L2Size ? rowLimit : 8;
    // The blocks of that many rows (at most a first block of rows' worth), up to 64 KiB.
    const std::size_t rows = std::size_t(std::clamp(rowLimit, 0, L2Size));
    const auto block = [](std::size_t n) { return sizeof(Block) + n * sizeof(void *); };
    const std::size_t need = block(1) + block(std::size_t(FRowsMin)) +
                             rows * block(std::size_t(FRowCellsMin));
    FFirstChunk = rows ? std::min<std::size_t>(need, std::size_t(64) << 10) : 0;
}

void TCellStorage::ComputeDimensions()
{
    FFirstCol = FLimits->LastCol;
    FLastCol = 0;
    FFirstRow = FLimits->LastRow;
    FLastRow = 0;
    forEachSlot([this](TCell *, int col, int row) {
        FFirstCol = std::min(FFirstCol, col);
        FLastCol = std::max(FLastCol, col);
        FFirstRow = std::min(FFirstRow, row);
        FLastRow = std::max(FLastRow, row);
    });
    if (!FLevel1) {
        FFirstCol = 0;
        FFirstRow = 0;
    }
}

void TCellStorage::Clear()
{
    FCache = nullptr;
    forEachSlot([](TCell *&cell, int, int) {
        delete cell;
        cell = nullptr;
    });
    // The blocks themselves go with their chunks.
    FLevel1 = nullptr;
    FFreeBlocks.fill(nullptr);
    releaseChunks();
    FRowCellsMin = 4;
    FRowsMin = 8;
    FFirstChunk = 0;
    BeginIterate();
}

TCellStorage::Block *TCellStorage::allocBlock(int cls, int exactCap)
{
    const std::size_t cap = exactCap ? std::size_t(exactCap) : std::size_t(1) << cls;
    const std::size_t bytes = sizeof(Block) + cap * sizeof(void *);
    Block *block = exactCap ? nullptr : FFreeBlocks[std::size_t(cls)];
    if (block) {
        xlsArenaUnpoison(block, bytes);
        FFreeBlocks[std::size_t(cls)] = block->Kids()[0];
    } else {
        // Blocks live until the storage is cleared, so they are cut from chunks that grow
        // with the sheet (1 KiB, doubling every second chunk up to 64 KiB) instead of being
        // allocated one by one; slowly, as a workbook may have a thousand small sheets, each
        // leaving the room its last chunk has left, and no further, as a large sheet leaves
        // the room of its last chunk too. The first chunk is as large as the sheet's own word
        // on its size asks for (SizeHint), to the byte where the heap cuts it so. The room not
        // cut yet is poisoned.
        if (FChunkLeft < bytes) {
            const std::size_t grown = FChunks.empty() && FFirstChunk
                                          ? FFirstChunk
                                          : std::size_t(1024) << std::min<std::size_t>(FChunks.size() / 2, 6);
            std::size_t size = std::max(bytes, grown);
            FChunks.reserve(FChunks.size() + 1);
            std::byte *at;
            if (FHeap) {
                at = static_cast<std::byte *>(FHeap->AllocateBlock(size));
                if (size > TCellHeap::MediumLargest)
                    size = TCellHeap::SpanSize(size);
            } else {
                at = new std::byte[size];
            }
            FChunks.push_back({at, size});
            xlsArenaPoison(at, size);
            FChunkNext = at;
            FChunkLeft = size;
        }
        block = reinterpret_cast<Block *>(FChunkNext);
        xlsArenaUnpoison(block, bytes);
        FChunkNext += bytes;
        FChunkLeft -= bytes;
    }
    block->Cap = std::uint32_t(cap);
    block->Class = exactCap ? ExactClass : std::uint32_t(cls);
    std::memset(block->Kids(), 0, cap * sizeof(void *));
    return block;
}

void TCellStorage::freeBlock(Block *block)
{
    if (block->Class == ExactClass) {
        // Fits no class: its room stays unused until the storage is cleared.
        xlsArenaPoison(block, sizeof(Block) + block->Cap * sizeof(void *));
        return;
    }
    const int cls = int(block->Class);
    block->Kids()[0] = FFreeBlocks[std::size_t(cls)];
    FFreeBlocks[std::size_t(cls)] = block;
    xlsArenaPoison(block, blockBytes(cls));
}

void TCellStorage::releaseChunks()
{
    for (const Chunk &chunk : FChunks) {
        xlsArenaUnpoison(chunk.At, chunk.Size);
        if (FHeap)
            FHeap->FreeBlock(chunk.At, chunk.Size);
        else
            delete[] chunk.At;
    }
    FChunks.clear();
    FChunkNext = nullptr;
    FChunkLeft = 0;
}

void TCellStorage::SetHeap(TCellHeap *heap)
{
    if (heap == FHeap)
        return;
    assert(!FLevel1 && "a storage changes its heap only while empty");
    releaseChunks();
    FFreeBlocks.fill(nullptr);
    FHeap = heap;
}

// ---- TCellValues ---------------------------------------------------------------------------

TCellValues::TCellValues(TCellValuesList *owner, int sheetIndex, TSST2 *sst)
    : FOwner(owner), FSheetIndex(sheetIndex), FSST(sst)
{
}

void TCellValues::DeleteSharedFormula(TCell *cell)
{
    if (FOwner && FOwner->OnDeleteSharedFormula)
        FOwner->OnDeleteSharedFormula(*this, cell);
}

void TCellValues::Clear()
{
    TCellStorage::Clear();
    FStrings.clear();
}

bool TCellValues::GetFormulaCell(int col, int row, TFormulaCellData &data) const
{
    auto *self = const_cast<TCellValues *>(this);
    TCell *cell = self->FindCell(col, row);
    if (!cell || !cell->IsFormula())
        return false;
    auto *f = static_cast<TFormulaCell *>(cell);
    data = TFormulaCellData();
    data.Has2007Text = f->IsExcel2007();
    data.SharedIndex = f->SharedIndex();
    if (data.Has2007Text) {
        data.Text2007 = f->GetFormula2007();
    } else {
        data.Code = f->Formula();
        data.TokenSize = int(std::min<std::uint32_t>(f->SecondCount(), f->FormulaSize()));
    }
    if (auto *a = dynamic_cast<TBaseArrayFormulaCell *>(f)) {
        // The ARRAY record of the array's first cell: its area, options and (from Excel 5
        // on) four unused bytes, then the size of the token code and the code. The other
        // cells of the array have no record of their own.
        const QByteArray &d = a->ArrayData;
        for (const int head : {14, 10}) {
            if (d.size() >= head && head + Load16(d, head - 2) <= d.size()) {
                data.IsArray = true;
                data.ArrayCode = d.mid(head);
                data.ArrayTokenSize = Load16(d, head - 2);
                break;
            }
        }
    }
    return true;
}

void TCellValues::SetFormulaCode(int col, int row, const QByteArray &code, int tokenSize)
{
    TCell *cell = FindCell(col, row);
    if (!cell || !cell->IsFormula())
        throw EXLSError("Cell is missing/is of wrong type");
    static_cast<TFormulaCell *>(cell)->SetFormulaCode(code, std::uint32_t(std::max(tokenSize, 0)));
}

void TCellValues::FormulaCellsInArea(int col1, int row1, int col2, int row2,
                                     const std::function<void(int col, int row)> &visit) const
{
    NormalizeArea(col1, row1, col2, row2);
    const qint64 area = qint64(col2 - col1 + 1) * qint64(row2 - row1 + 1);
    if (area > 4096) {
        std::vector<std::pair<int, int>> found;
        ForEachCell([&](TCell *cell) {
            if (cell->IsFormula() && cell->Col() >= col1 && cell->Col() <= col2 &&
                cell->Row() >= row1 && cell->Row() <= row2)
                found.emplace_back(cell->Col(), cell->Row());
        });
        for (const auto &[c, r] : found)
            visit(c, r);
        return;
    }
    auto *self = const_cast<TCellValues *>(this);
    for (int r = row1; r <= row2; ++r)
        for (int c = col1; c <= col2; ++c)
            if (TCell *cell = self->FindCell(c, r); cell && cell->IsFormula())
                visit(c, r);
}

QString TCellValues::SharedFormulaArea(int sharedIndex) const
{
    return sharedIndex >= 0 && sharedIndex < FStrings.size() ? FStrings.at(sharedIndex) : QString();
}

void TCellValues::RemoveSharedFormula(int sharedIndex)
{
    if (sharedIndex >= 0 && sharedIndex < FStrings.size())
        FStrings[sharedIndex].clear();
}

// ---- TCellValuesList -----------------------------------------------------------------------

TCellValues *TCellValuesList::Add(bool inHeap)
{
    FItems.push_back(TCellHeapObject::Make<TCellValues>(inHeap ? FHeap : nullptr, this, Count(), FSST));
    FItems.back()->SetHeap(FHeap);
    FItems.back()->SetLimits(FLimits);
    return FItems.back().get();
}

void TCellValuesList::SetLimits(const TXLSSheetLimits *limits)
{
    FLimits = limits;
    for (auto &item : FItems)
        item->SetLimits(limits);
}

void TCellValuesList::Delete(int index)
{
    if (index < 0 || index >= Count())
        return;
    FItems.erase(FItems.begin() + index);
    for (int i = index; i < Count(); ++i)
        FItems[std::size_t(i)]->SetSheetIndex(i);
}

IFormulaCellStore *TCellValuesList::CellStore(int sheetIndex)
{
    return sheetIndex >= 0 && sheetIndex < Count() ? Items(sheetIndex) : nullptr;
}

void TCellValuesList::FlushStringUses()
{
    TPendingStringUses *pending = FPending;
    FPending = nullptr;
    if (pending && FSST)
        pending->Flush(*FSST);
}

void TPendingStringUses::carry(TSSTEntry *entry)
{
    entry->refCount += 256;
}

void TPendingStringUses::uncarry(TSSTEntry *entry)
{
    entry->refCount -= 256;
}

void TPendingStringUses::Flush(TSST2 &sst)
{
    std::vector<std::uint8_t> uses;
    uses.swap(FUses);
    for (std::size_t i = 0; i < uses.size(); ++i)
        if (uses[i])
            sst.GetItem(int(i))->refCount += std::int32_t(uses[i]);
}
