#include "XLSCellStorage.h"

#include <cstring>

#include "XLSError.h"
#include "XLSUtils.h"

#include <algorithm>

TCellStorage::TCellStorage() = default;

TCellStorage::~TCellStorage()
{
    TCellStorage::Clear();
}

void TCellStorage::DeleteSharedFormula(TCell *)
{
    throw EXLSError("Can not delete shared formula");
}

bool TCellStorage::ValidPosition(int col, int row)
{
    return col >= 0 && row >= 0 && col <= std::min(XLSLastCol(), int(TableLastCol)) &&
           row <= std::min(XLSLastRow(), int(TableLastRow));
}

void TCellStorage::CheckPosition(int col, int row)
{
    if (!ValidPosition(col, row))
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
    L2Block *&b2 = FLevel1[std::size_t(row >> 10)];
    if (!b2) {
        if (!allocate)
            return nullptr;
        b2 = static_cast<L2Block *>(allocBlock(sizeof(L2Block)));
    }
    L3Block *&b3 = (*b2)[row & 0x3FF];
    if (!b3) {
        if (!allocate)
            return nullptr;
        b3 = static_cast<L3Block *>(allocBlock(sizeof(L3Block)));
    }
    L4Block *&b4 = (*b3)[col >> 7];
    if (!b4) {
        if (!allocate)
            return nullptr;
        b4 = static_cast<L4Block *>(allocBlock(sizeof(L4Block)));
    }
    return &(*b4)[col & 127];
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
    CheckPosition(col, row);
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
    for (; FI1 < L1Size; ++FI1, FI2 = 0) {
        L2Block *b2 = FLevel1[std::size_t(FI1)];
        if (!b2)
            continue;
        for (; FI2 < L2Size; ++FI2, FI3 = 0) {
            L3Block *b3 = (*b2)[FI2];
            if (!b3)
                continue;
            for (; FI3 < L3Size; ++FI3, FI4 = 0) {
                L4Block *b4 = (*b3)[FI3];
                if (!b4)
                    continue;
                for (; FI4 < L4Size; ++FI4) {
                    if (TCell *cell = (*b4)[FI4]) {
                        ++FI4;
                        return cell;
                    }
                }
            }
        }
    }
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
    L2Block *b2 = FLevel1[std::size_t(FI1)];
    L3Block *b3 = b2 ? (*b2)[FI2] : nullptr;
    L4Block *b4 = b3 ? (*b3)[i3] : nullptr;
    TCell *cell = b4 ? (*b4)[i4] : nullptr;
    if (!cell || cell->CellType() != ctBlank)
        return nullptr;
    FI3 = i3;
    FI4 = i4 + 1;
    return cell;
}

template <class Visit> void TCellStorage::forEachSlot(Visit &&visit) const
{
    for (int i1 = 0; i1 < L1Size; ++i1) {
        L2Block *b2 = FLevel1[std::size_t(i1)];
        if (!b2)
            continue;
        for (int i2 = 0; i2 < L2Size; ++i2) {
            L3Block *b3 = (*b2)[i2];
            if (!b3)
                continue;
            const int row = (i1 << 10) | i2;
            for (int i3 = 0; i3 < L3Size; ++i3) {
                L4Block *b4 = (*b3)[i3];
                if (!b4)
                    continue;
                for (int i4 = 0; i4 < L4Size; ++i4)
                    if (TCell *&cell = (*b4)[i4])
                        visit(cell, (i3 << 7) | i4, row);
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

void TCellStorage::ComputeDimensions()
{
    FFirstCol = XLSLastCol();
    FLastCol = 0;
    FFirstRow = XLSLastRow();
    FLastRow = 0;
    forEachSlot([this](TCell *, int col, int row) {
        FFirstCol = std::min(FFirstCol, col);
        FLastCol = std::max(FLastCol, col);
        FFirstRow = std::min(FFirstRow, row);
        FLastRow = std::max(FLastRow, row);
    });
    const bool anyBlock = std::any_of(FLevel1.begin(), FLevel1.end(),
                                      [](const L2Block *b2) { return b2 != nullptr; });
    if (!anyBlock) {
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
    FLevel1.fill(nullptr);
    // The blocks themselves go with their chunks.
    FChunks.clear();
    FChunkNext = nullptr;
    FChunkLeft = 0;
    BeginIterate();
}

void *TCellStorage::allocBlock(std::size_t bytes)
{
    // Blocks live until the storage is cleared, so they are cut from chunks that grow with the
    // sheet instead of being allocated (and later freed) one by one.
    if (FChunkLeft < bytes) {
        // 16 KiB, doubling up to 1 MiB.
        const std::size_t grown = std::size_t(16384) << std::min<std::size_t>(FChunks.size(), 6);
        const std::size_t size = std::max(bytes, grown);
        FChunks.emplace_back(new std::byte[size]);
        FChunkNext = FChunks.back().get();
        FChunkLeft = size;
    }
    void *block = FChunkNext;
    std::memset(block, 0, bytes);
    FChunkNext += bytes;
    FChunkLeft -= bytes;
    return block;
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
        data.IsArray = true;
        data.ArrayCode = a->ArrayData;
        data.ArrayTokenSize = int(a->ArrayData.size());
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

TCellValues *TCellValuesList::Add()
{
    FItems.push_back(std::make_unique<TCellValues>(this, Count(), FSST));
    return FItems.back().get();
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
