#include "XLSCellStorage.h"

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

TCellStorage::TRow *TCellStorage::findRow(int row) const
{
    if (row < 0 || row > TableLastRow)
        return nullptr;
    const std::size_t block = std::size_t(row >> RowBlockBits);
    if (block >= FBlocks.size() || !FBlocks[block])
        return nullptr;
    return &FBlocks[block]->Rows[std::size_t(row & (RowBlockSize - 1))];
}

TCellStorage::TRow &TCellStorage::makeRow(int row)
{
    const std::size_t block = std::size_t(row >> RowBlockBits);
    if (block >= FBlocks.size())
        FBlocks.resize(block + 1);
    if (!FBlocks[block])
        FBlocks[block] = std::make_unique<TRowBlock>();
    return FBlocks[block]->Rows[std::size_t(row & (RowBlockSize - 1))];
}

std::size_t TCellStorage::lowerBound(const TRow &cells, int col)
{
    if (cells.empty() || cells.back().Col < col)
        return cells.size();
    return std::size_t(std::lower_bound(cells.begin(), cells.end(), col,
                                        [](const TEntry &e, int c) { return e.Col < c; }) -
                       cells.begin());
}

TCellStorage::TEntry *TCellStorage::findEntry(int col, int row) const
{
    if (col < 0 || col > TableLastCol)
        return nullptr;
    TRow *cells = findRow(row);
    if (!cells)
        return nullptr;
    const std::size_t i = lowerBound(*cells, col);
    return i < cells->size() && (*cells)[i].Col == col ? &(*cells)[i] : nullptr;
}

TCell *TCellStorage::FindCell(int col, int row)
{
    if (FCache && FCache->Col() == col && FCache->Row() == row)
        return FCache;
    TEntry *e = findEntry(col, row);
    TCell *cell = e ? e->Cell : nullptr;
    if (cell)
        FCache = cell;
    return cell;
}

void TCellStorage::store(int col, int row, TCell *cell, bool takeFormat)
{
    CheckPosition(col, row);
    FUsed = true;
    TEntry *e = findEntry(col, row);
    TCell *old = e ? e->Cell : nullptr;
    if (old && old != cell) {
        // The shared formula is dissolved first: when that fails nothing has changed.
        if (isShared(old))
            DeleteSharedFormula(old);
        if (cell && takeFormat)
            cell->SetFormatIndex(old->FormatIndex());
        if (FCache == old)
            FCache = nullptr;
        // The shared-formula step may have run look-ups through this storage.
        e = findEntry(col, row);
        if (e)
            e->Cell = nullptr;
        delete old;
    }
    TRow &cells = makeRow(row);
    const std::size_t i = lowerBound(cells, col);
    const bool present = i < cells.size() && cells[i].Col == col;
    if (!cell) {
        if (present)
            cells.erase(cells.begin() + std::ptrdiff_t(i));
    } else if (present) {
        cells[i].Cell = cell;
    } else {
        if (cells.capacity() == 0)
            cells.reserve(4);
        cells.insert(cells.begin() + std::ptrdiff_t(i), TEntry{col, cell});
    }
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
    TEntry *e = findEntry(col, row);
    if (!e || !e->Cell)
        return;
    TCell *cell = e->Cell;
    if (isShared(cell))
        DeleteSharedFormula(cell);
    if (FCache == cell)
        FCache = nullptr;
    RemoveCell(col, row);
    delete cell;
}

TCell *TCellStorage::RemoveCell(int col, int row)
{
    if (col < 0 || col > TableLastCol)
        return nullptr;
    TRow *cells = findRow(row);
    if (!cells)
        return nullptr;
    const std::size_t i = lowerBound(*cells, col);
    if (i >= cells->size() || (*cells)[i].Col != col)
        return nullptr;
    TCell *cell = (*cells)[i].Cell;
    cells->erase(cells->begin() + std::ptrdiff_t(i));
    if (FCache == cell)
        FCache = nullptr;
    return cell;
}

void TCellStorage::BeginIterate()
{
    FIRow = 0;
    FIEntry = 0;
}

TCell *TCellStorage::NextCell()
{
    const int rowCount = int(FBlocks.size()) << RowBlockBits;
    while (FIRow < rowCount) {
        const TRowBlock *block = FBlocks[std::size_t(FIRow >> RowBlockBits)].get();
        if (!block) {
            FIRow = ((FIRow >> RowBlockBits) + 1) << RowBlockBits;
            FIEntry = 0;
            continue;
        }
        const TRow &cells = block->Rows[std::size_t(FIRow & (RowBlockSize - 1))];
        while (FIEntry < cells.size()) {
            if (TCell *cell = cells[FIEntry++].Cell)
                return cell;
        }
        ++FIRow;
        FIEntry = 0;
    }
    return nullptr;
}

TCell *TCellStorage::NextBlankInRow()
{
    const TRow *cells = findRow(FIRow);
    if (!cells || FIEntry >= cells->size())
        return nullptr;
    // The column right after the last cell returned (the row's first column before any).
    const int col = FIEntry == 0 ? 0 : (*cells)[FIEntry - 1].Col + 1;
    const TEntry &next = (*cells)[FIEntry];
    if (next.Col != col || !next.Cell || next.Cell->CellType() != ctBlank)
        return nullptr;
    ++FIEntry;
    return next.Cell;
}

void TCellStorage::ForEachCell(const std::function<void(TCell *)> &visit) const
{
    for (const auto &block : FBlocks) {
        if (!block)
            continue;
        for (const TRow &cells : block->Rows)
            for (const TEntry &e : cells)
                if (e.Cell)
                    visit(e.Cell);
    }
}

qsizetype TCellStorage::CellCount() const
{
    qsizetype n = 0;
    for (const auto &block : FBlocks) {
        if (!block)
            continue;
        for (const TRow &cells : block->Rows)
            for (const TEntry &e : cells)
                n += e.Cell ? 1 : 0;
    }
    return n;
}

void TCellStorage::ComputeDimensions()
{
    FFirstCol = XLSLastCol();
    FLastCol = 0;
    FFirstRow = XLSLastRow();
    FLastRow = 0;
    for (std::size_t b = 0; b < FBlocks.size(); ++b) {
        if (!FBlocks[b])
            continue;
        for (int r = 0; r < RowBlockSize; ++r) {
            const TRow &cells = FBlocks[b]->Rows[std::size_t(r)];
            if (cells.empty())
                continue;
            const int row = int(b << RowBlockBits) | r;
            // Entries are sorted; a cleared entry holds no cell.
            for (const TEntry &e : cells) {
                if (e.Cell) {
                    FFirstCol = std::min(FFirstCol, e.Col);
                    break;
                }
            }
            for (auto it = cells.rbegin(); it != cells.rend(); ++it) {
                if (it->Cell) {
                    FLastCol = std::max(FLastCol, it->Col);
                    FFirstRow = std::min(FFirstRow, row);
                    FLastRow = std::max(FLastRow, row);
                    break;
                }
            }
        }
    }
    if (!FUsed) {
        FFirstCol = 0;
        FFirstRow = 0;
    }
}

void TCellStorage::Clear()
{
    FCache = nullptr;
    for (auto &block : FBlocks) {
        if (!block)
            continue;
        for (TRow &cells : block->Rows)
            for (const TEntry &e : cells)
                delete e.Cell;
    }
    FBlocks.clear();
    FBlocks.shrink_to_fit();
    FUsed = false;
    BeginIterate();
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
