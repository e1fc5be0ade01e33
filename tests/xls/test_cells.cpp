// Cells and the sparse cell storage: find/set/replace/delete, the last-hit cache, the format
// hand-over, iteration order, runs of blank cells, used-area computation, copies of cells and
// the formula-cell view of the formula handler.
#include "XLSCellStorage.h"
#include "XLSError.h"
#include "XLSSST.h"
#include "XLSUtils.h"
#include "XLSWorkbook.h"

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <random>
#include <tuple>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

struct Book {
    TXFonts fonts;
    TCellFormats formats{&fonts, true};
    TSST2 sst{&fonts};
    TCell *intCell(int col, int row, int v = 0) { return new TIntegerCell(col, 15, &formats, row, v); }
    TCell *blank(int col, int row) { return new TBlankCell(col, 15, &formats, row); }
    // A format of its own (use count 1) for a fresh cell.
    TCell *formatted(int col, int row, int align)
    {
        TCell *c = intCell(col, row);
        c->SetHorizAlignment(align);
        return c;
    }
};

using Pos = std::pair<int, int>;

std::vector<Pos> iterate(TCellStorage &s)
{
    std::vector<Pos> out;
    s.BeginIterate();
    while (TCell *c = s.NextCell())
        out.emplace_back(c->Col(), c->Row());
    return out;
}

TEST(CellStorage, FindSetReplaceDelete)
{
    Book b;
    TCellStorage s;
    EXPECT_EQ(s.FindCell(0, 0), nullptr);
    EXPECT_EQ(s.FindCell(5, 7), nullptr);

    TCell *c = b.intCell(5, 7, 1);
    s.SetCell(5, 7, c);
    EXPECT_EQ(s.FindCell(5, 7), c);
    EXPECT_EQ(s.FindCell(7, 5), nullptr);

    // Corners of the table, and block edges on every level.
    const std::vector<Pos> positions = {{16383, 0xFFFFF}, {0, 0xFFFFF}, {16383, 0}, {127, 1023},
                                        {128, 1024},      {0, 1023},    {0, 1024}};
    for (auto [col, row] : positions) {
        TCell *x = b.intCell(col, row);
        s.SetCell(col, row, x);
        EXPECT_EQ(s.FindCell(col, row), x) << col << "," << row;
    }
    EXPECT_EQ(s.CellCount(), qsizetype(positions.size() + 1));

    // DeleteCell frees it (ASan would report a use after free through the cache).
    s.FindCell(16383, 0xFFFFF);
    s.DeleteCell(16383, 0xFFFFF);
    EXPECT_EQ(s.FindCell(16383, 0xFFFFF), nullptr);
    s.DeleteCell(16383, 0xFFFFF);  // nothing there: no effect
    s.DeleteCell(-1, 5);

    // Storing the same cell again changes nothing.
    s.SetCell(5, 7, c);
    EXPECT_EQ(s.FindCell(5, 7), c);
}

TEST(CellStorage, PositionsOutsideTheLimitsAreRefused)
{
    Book b;
    TCellStorage s;
    struct Case {
        int lastCol, lastRow, col, row;
        bool ok;
    };
    const Case cases[] = {
        {16383, 0xFFFFF, 16383, 0xFFFFF, true}, {16383, 0xFFFFF, 16384, 0, false},
        {16383, 0xFFFFF, 0, 0x100000, false},   {16383, 0xFFFFF, -1, 0, false},
        {16383, 0xFFFFF, 0, -1, false},         {255, 65535, 255, 65535, true},
        {255, 65535, 256, 0, false},            {255, 65535, 0, 65536, false},
        {255, 65535, 65535, 0, false},
    };
    for (const Case &t : cases) {
        const TXLSSheetLimits limits{t.lastCol, t.lastRow};
        s.SetLimits(&limits);
        TCell *c = b.intCell(0, 0);
        if (t.ok) {
            s.SetCell(t.col, t.row, c);
            EXPECT_EQ(s.FindCell(t.col, t.row), c);
        } else {
            EXPECT_THROW(s.SetCell(t.col, t.row, c), EXLSError) << t.col << "," << t.row;
            EXPECT_THROW(s.ReplaceCell(t.col, t.row, c), EXLSError);
            EXPECT_EQ(s.FindCell(t.col, t.row), nullptr);
            delete c;
        }
    }
    // A look-up far outside the table finds nothing and touches nothing.
    EXPECT_EQ(s.FindCell(65535, 0x7FFFFFFF), nullptr);
    EXPECT_EQ(s.RemoveCell(100000, 3), nullptr);
}

TEST(CellStorage, CacheIsResetByClearAndRemoveAndSetOnlyOnSuccess)
{
    Book b;
    TCellStorage s;
    s.SetCell(1, 1, b.intCell(1, 1));
    ASSERT_NE(s.FindCell(1, 1), nullptr);
    s.Clear();
    EXPECT_EQ(s.FindCell(1, 1), nullptr);  // the cache named a freed cell before

    TCell *c = b.intCell(2, 2);
    s.SetCell(2, 2, c);
    EXPECT_EQ(s.RemoveCell(2, 2), c);
    EXPECT_EQ(s.FindCell(2, 5), nullptr);  // no row 4 < r < 7 is stored  // detached: no longer found at its place
    c->SetColRow(3, 4);
    s.ReplaceCell(3, 4, c);
    EXPECT_EQ(s.FindCell(3, 4), c);
    EXPECT_EQ(s.FindCell(2, 5), nullptr);  // no row 4 < r < 7 is stored

    // A shared-formula cell in a bare storage can not be replaced: nothing changes and the
    // refused cell is not cached.
    auto *shared = new TNumberFormulaCell(5, std::uint16_t(0), std::uint8_t(0), u"A1+1"_s, 15,
                                          &b.formats, 5);
    s.SetCell(5, 5, shared);
    TCell *other = b.intCell(5, 5);
    EXPECT_THROW(s.SetCell(5, 5, other), EXLSError);
    EXPECT_EQ(s.FindCell(5, 5), shared);
    EXPECT_THROW(s.DeleteCell(5, 5), EXLSError);
    EXPECT_EQ(s.FindCell(5, 5), shared);
    delete other;
    shared->SetSharedIndex(XLSNoSharedFormula);
}

TEST(CellStorage, SetCellHandsOverTheFormatReplaceCellKeepsIt)
{
    Book b;
    TCellStorage s;
    TCell *old = b.formatted(0, 0, 2);
    const int oldIndex = old->FormatIndex();
    ASSERT_GE(oldIndex, b.formats.DefaultCount());
    TCellFormat *oldFormat = old->Format();
    EXPECT_EQ(oldFormat->UseCount, 1);
    s.SetCell(0, 0, old);

    TCell *n = b.intCell(0, 0, 9);
    EXPECT_EQ(n->FormatIndex(), 15);
    s.SetCell(0, 0, n);
    EXPECT_EQ(n->FormatIndex(), oldIndex);
    EXPECT_EQ(oldFormat->UseCount, 1);  // the new cell's use; the freed cell gave its back

    TCell *kept = b.formatted(0, 0, 3);
    const TCellFormat *keptFormat = kept->Format();
    s.ReplaceCell(0, 0, kept);
    EXPECT_EQ(kept->Format(), keptFormat);
    EXPECT_EQ(s.FindCell(0, 0), kept);
    // The format of the replaced cell lost its last use and is gone.
    EXPECT_EQ(b.formats.Count(), b.formats.DefaultCount() + 1);
}

TEST(CellStorage, IterationOrderByRowThenColumn)
{
    Book b;
    TCellStorage s;
    EXPECT_TRUE(iterate(s).empty());
    for (auto [col, row] : std::vector<Pos>{{3, 10}, {1, 10}, {0, 2}})
        s.SetCell(col, row, b.intCell(col, row));
    EXPECT_EQ(iterate(s), (std::vector<Pos>{{0, 2}, {1, 10}, {3, 10}}));

    TCellStorage t;
    const std::vector<Pos> stored = {{16383, 0xFFFFF}, {0, 0}, {16383, 0}, {128, 1023},
                                     {127, 1023},      {0, 1024}, {255, 65535}, {0, 65536}};
    for (auto [col, row] : stored)
        t.SetCell(col, row, b.intCell(col, row));
    EXPECT_EQ(iterate(t), (std::vector<Pos>{{0, 0}, {16383, 0}, {127, 1023}, {128, 1023},
                                            {0, 1024}, {255, 65535}, {0, 65536}, {16383, 0xFFFFF}}));
}

// Blocks start small and grow as higher rows and columns arrive: cells stored in scattered
// order (near the edges of every level, each block outgrown several times, outgrown blocks
// reused) are all found where they were stored, and iteration gives them in order.
TEST(CellStorage, GrowingBlocksKeepEveryCell)
{
    Book b;
    TCellStorage s;
    std::mt19937 gen(24);
    const int cols[] = {0, 1, 3, 4, 7, 8, 63, 64, 126, 127, 128, 129, 255, 256, 1000, 16383};
    const int rows[] = {0, 1, 7, 8, 9, 511, 512, 1023, 1024, 1025, 65535, 65536, 0xFFFFF};
    std::map<Pos, int> model;  // (row, col) -> value, in iteration order
    // The size hints of a sheet (column and row limits from its file, sensible or not) only
    // change where blocks start.
    const std::pair<int, int> hints[] = {{0, 0},     {6, 60},           {10, 3},
                                         {16, 1024}, {-5, 0x7FFFFFFF}, {20000, 1 << 30}};
    for (int round = 0; round < int(std::size(hints)); ++round) {
        if (round > 0)
            s.SizeHint(hints[round].first, hints[round].second);
        for (int k = 0; k < 3000; ++k) {
            const int col = cols[gen() % std::size(cols)] + int(gen() % 3) * (round ? 1 : 0);
            const int row = rows[gen() % std::size(rows)] + int(gen() % 4);
            if (col > 16383 || row > 0xFFFFF)
                continue;
            if (gen() % 5 == 0) {
                s.DeleteCell(col, row);
                model.erase({row, col});
            } else {
                s.SetCell(col, row, b.intCell(col, row, k));
                model[{row, col}] = k;
            }
        }
        std::vector<Pos> want;
        for (const auto &[pos, v] : model) {
            want.emplace_back(pos.second, pos.first);
            auto *c = static_cast<TIntegerCell *>(s.FindCell(pos.second, pos.first));
            ASSERT_NE(c, nullptr) << pos.second << "," << pos.first;
            EXPECT_EQ(c->Value, v);
        }
        EXPECT_EQ(iterate(s), want);
        EXPECT_EQ(s.CellCount(), qsizetype(model.size()));
        EXPECT_EQ(s.FindCell(2, 5), nullptr);  // no row 4 < r < 7 is stored
        EXPECT_EQ(s.FindCell(16382, 0xFFFFE), nullptr);
        s.Clear();
        model.clear();
        EXPECT_TRUE(iterate(s).empty());
    }
}

TEST(CellStorage, NextBlankInRowCrossesBlockEdgesAndStopsAtGaps)
{
    Book b;
    struct Case {
        std::vector<int> blanks;       // blank cells of row r
        std::vector<int> others;       // integer cells of row r
        int row;
        std::vector<std::vector<int>>  runs;  // columns returned: first by NextCell, then blanks
    };
    const Case cases[] = {
        {{126, 127, 128, 129}, {}, 5, {{126, 127, 128, 129}}},
        {{127, 128}, {}, 1024, {{127, 128}}},
        {{10, 11, 13}, {}, 0, {{10, 11}, {13}}},                 // gap ends a run
        {{10, 12}, {11}, 0, {{10}, {11}, {12}}},                 // non-blank ends a run
        {{16381, 16382, 16383}, {}, 0xFFFFF, {{16381, 16382, 16383}}},
        {{16383}, {}, 7, {{16383}}},
        {{254, 255}, {}, 65535, {{254, 255}}},
    };
    for (const Case &t : cases) {
        TCellStorage s;
        for (int c : t.blanks)
            s.SetCell(c, t.row, b.blank(c, t.row));
        for (int c : t.others)
            s.SetCell(c, t.row, b.intCell(c, t.row));
        // The next row's first cell must not be taken for a continuation.
        if (t.row < 0xFFFFF)
            s.SetCell(0, t.row + 1, b.blank(0, t.row + 1));
        std::vector<std::vector<int>> runs;
        s.BeginIterate();
        while (TCell *c = s.NextCell()) {
            if (c->Row() != t.row)
                continue;
            std::vector<int> run{c->Col()};
            if (c->CellType() == ctBlank)
                while (TCell *n = s.NextBlankInRow())
                    run.push_back(n->Col());
            runs.push_back(run);
        }
        EXPECT_EQ(runs, t.runs) << "row " << t.row;
    }
}

TEST(CellStorage, ComputeDimensions)
{
    Book b;
    {
        TCellStorage s;
        s.ComputeDimensions();
        EXPECT_EQ(std::tuple(s.FirstCol(), s.LastCol(), s.FirstRow(), s.LastRow()),
                  std::tuple(0, 0, 0, 0));
    }
    struct Case {
        int lastCol, lastRow;
        std::vector<Pos> cells;
        std::tuple<int, int, int, int> dims;  // first col, last col, first row, last row
    };
    const Case cases[] = {
        {16383, 0xFFFFF, {{16383, 0xFFFFF}}, {16383, 16383, 0xFFFFF, 0xFFFFF}},
        {16383, 0xFFFFF, {{5, 9}, {2, 100}, {300, 3}}, {2, 300, 3, 100}},
        {255, 65535, {{255, 65535}, {0, 0}}, {0, 255, 0, 65535}},
        {255, 65535, {{17, 40000}}, {17, 17, 40000, 40000}},
    };
    for (const Case &t : cases) {
        const TXLSSheetLimits limits{t.lastCol, t.lastRow};
        TCellStorage s;
        s.SetLimits(&limits);
        for (auto [col, row] : t.cells)
            s.SetCell(col, row, b.intCell(col, row));
        s.ComputeDimensions();
        EXPECT_EQ(std::tuple(s.FirstCol(), s.LastCol(), s.FirstRow(), s.LastRow()), t.dims);
        // Every cell deleted, the blocks stay: the limits are the first column and row.
        for (auto [col, row] : t.cells)
            s.DeleteCell(col, row);
        s.ComputeDimensions();
        EXPECT_EQ(std::tuple(s.FirstCol(), s.LastCol(), s.FirstRow(), s.LastRow()),
                  std::tuple(t.lastCol, 0, t.lastRow, 0));
        s.Clear();
        s.ComputeDimensions();
        EXPECT_EQ(std::tuple(s.FirstCol(), s.LastCol(), s.FirstRow(), s.LastRow()),
                  std::tuple(0, 0, 0, 0));
    }
}

// Cells read from a file live in the workbook's cell heap: replaced, deleted, detached and
// deleted by their owner, moved to another sheet, or refused by their constructor, each goes
// back to where it came from (ASan reports a use of a freed cell, the heap's own count a cell
// left behind when the workbook goes).
TEST(Cells, CellsOfTheCellHeapGoBackWhereverTheyEnd)
{
    TXLSWorkbook wb;
    TSheet *a = wb.GetSheet(0);
    TSheet *b = wb.Sheets().Add();
    for (int row = 0; row < 200; ++row)
        for (int col = 0; col < 5; ++col)
            a->AddFloatCell(col, row, 15, row * 10 + col);
    a->AddBlankCell(6, 0, 15);
    EXPECT_THROW(a->AddErrorCell(7, 0, 15, 0), EXLSError);
    a->SetAsInteger(0, 0, -1);                // a cell of the general heap in its place
    a->AddFloatCell(0, 0, 15, -2);            // and a heap cell again
    a->Cells().DeleteCell(1, 0);
    delete a->Cells().RemoveCell(2, 0);
    wb.MoveCells(0, 0, 100, 4, 199, 1, 0, 0, ccoCopyCells);
    EXPECT_EQ(a->FindCell(3, 150), nullptr);
    ASSERT_NE(b->FindCell(3, 50), nullptr);
    EXPECT_EQ(b->GetAsFloat(3, 50), 1503.0);
    // Room given back is taken again.
    for (int col = 0; col < 5; ++col)
        a->AddFloatCell(col, 0, 15, col);
    EXPECT_EQ(a->GetAsFloat(4, 99), 994.0);
    EXPECT_EQ(a->Cells().CellCount(), 5 + 99 * 5 + 1);
    a->Clear();
    EXPECT_EQ(b->GetAsFloat(4, 99), 1994.0);
}

TEST(Cells, ValuesErrorsAndCopies)
{
    Book b;
    EXPECT_THROW(TErrorCell(0, 15, &b.formats, 0, 0), EXLSError);
    EXPECT_THROW(TErrorCell(0, 15, &b.formats, 0, 8), EXLSError);
    const char *texts[] = {"", "#NULL!", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#N/A"};
    for (int i = 1; i <= 7; ++i)
        EXPECT_EQ(TErrorCell(0, 15, &b.formats, 0, i).GetErrorText(), QString::fromLatin1(texts[i]));
    // A format index past the list falls back to format 15.
    EXPECT_EQ(TBlankCell(0, 5000, &b.formats, 0).FormatIndex(), 15);

    TSSTEntry *e = b.sst.AddString(u"abc"_s);
    std::vector<std::unique_ptr<TCell>> cells;
    cells.emplace_back(new TBlankCell(1, 15, &b.formats, 2));
    cells.emplace_back(new TIntegerCell(1, 15, &b.formats, 2, -7));
    cells.emplace_back(new TFloatCell(1, 15, &b.formats, 2, 2.5));
    cells.emplace_back(new TStringCell(1, 15, &b.formats, 2, e));
    cells.emplace_back(new TBooleanCell(1, 15, &b.formats, 2, true));
    cells.emplace_back(new TErrorCell(1, 15, &b.formats, 2, 7));
    const int types[] = {1, 3, 4, 5, 6, 7};
    for (std::size_t i = 0; i < cells.size(); ++i) {
        TCell *c = cells[i].get();
        c->SetHorizAlignment(int(i % 3) + 1);
        TCellFormat *f = c->Format();
        const int uses = f->UseCount;
        std::unique_ptr<TCell> copy(c->MakeCopy());
        EXPECT_EQ(copy->CellType(), types[i]);
        EXPECT_EQ(copy->Col(), 1);
        EXPECT_EQ(copy->Row(), 2);
        EXPECT_EQ(copy->Format(), f);
        EXPECT_EQ(f->UseCount, uses + 1);
    }
    EXPECT_EQ(e->refCount, 2);
    std::unique_ptr<TCell> intCopy(cells[1]->MakeCopy());
    EXPECT_EQ(static_cast<TIntegerCell *>(intCopy.get())->Value, -7);
    cells.clear();
}

TEST(Cells, FormulaCopiesKeepTheExcel2007TextAndOption)
{
    Book b;
    const std::uint8_t code[] = {0x1E, 0x05, 0x00, 0x99};
    TNumberFormulaCell f(2, 3u, 4u, code, 15, &b.formats, 4);
    f.Value = 12.5;
    std::unique_ptr<TCell> copy(f.MakeCopy());
    auto *fc = static_cast<TNumberFormulaCell *>(copy.get());
    EXPECT_EQ(fc->Formula(), QByteArray(reinterpret_cast<const char *>(code), 4));
    EXPECT_EQ(fc->SecondCount(), 3u);
    EXPECT_FALSE(fc->IsExcel2007());
    EXPECT_EQ(fc->Value, 0.0);  // the result waits for a calculation

    TStringFormulaCell t(0, std::uint16_t(XLSNoSharedFormula), std::uint8_t(0x21), u"SUM(A1:B2)"_s,
                         15, &b.formats, 0);
    EXPECT_EQ(t.GetFormula2007(), u"SUM(A1:B2)"_s);
    std::unique_ptr<TCell> tc(t.MakeCopy());
    auto *t2 = static_cast<TStringFormulaCell *>(tc.get());
    EXPECT_TRUE(t2->IsExcel2007());
    EXPECT_EQ(t2->Option2007(), 0x21);
    EXPECT_EQ(t2->GetFormula2007(), u"SUM(A1:B2)"_s);
    EXPECT_EQ(t2->SharedIndex(), XLSNoSharedFormula);

    t2->SetFormula(code, 3);
    EXPECT_FALSE(t2->IsExcel2007());
    EXPECT_EQ(t2->GetFormula2007(), QString());
    EXPECT_EQ(t2->FormulaSize(), 3u);
    EXPECT_EQ(t2->SecondCount(), 3u);

    TNumberArrayFormulaCell a(1, 4u, 4u, code, 15, &b.formats, 1, 3, QByteArray("\x01\x02", 2));
    a.Value = 4;
    std::unique_ptr<TCell> ac(a.MakeCopy());
    auto *a2 = static_cast<TNumberArrayFormulaCell *>(ac.get());
    EXPECT_EQ(a2->Flag, 3);
    EXPECT_EQ(a2->ArrayData, QByteArray("\x01\x02", 2));
    EXPECT_EQ(a2->Value, 4);
}

// Formula cells added one after another with the same formula (a column of one formula, the
// cells of a shared formula) hold one buffer between them; each still changes alone, and none
// holds the buffer its adder passed.
TEST(Cells, FormulaCellsOfOneFormulaShareItsBytesAndChangeAlone)
{
    TXLSWorkbook book;
    TSheet *s = book.Sheets()[0];
    const QByteArray code("\x1E\x05\x00", 3);
    QByteArray passed = code;
    TFormulaCellResult r;
    for (int row = 0; row < 3; ++row)
        s->AddFormulaCell(0, row, 15, ctNumberFormula, passed, 3, r);
    s->AddFormulaCell(0, 3, 15, ctNumberFormula, QByteArray("\x1E\x06\x00", 3), 3, r);
    for (int row = 0; row < 2; ++row)
        s->AddFormulaCell2007(1, row, 15, ctNumberFormula, u"SUM(Z1:Z9)"_s, XLSNoSharedFormula, 0x21, r);
    const auto f = [s](int col, int row) { return static_cast<TFormulaCell *>(s->FindCell(col, row)); };
    EXPECT_EQ(f(0, 0)->Formula().constData(), f(0, 2)->Formula().constData());
    EXPECT_EQ(f(1, 0)->Formula().constData(), f(1, 1)->Formula().constData());
    EXPECT_EQ(f(0, 3)->Formula(), QByteArray("\x1E\x06\x00", 3));
    for (int row = 0; row < 2; ++row) {
        EXPECT_TRUE(f(1, row)->IsExcel2007());
        EXPECT_EQ(f(1, row)->GetFormula2007(), u"SUM(Z1:Z9)"_s);
        EXPECT_EQ(f(1, row)->SecondCount(), 20u);
        EXPECT_EQ(f(1, row)->Option2007(), 0x21);
    }

    passed[1] = '\x09';
    const std::uint8_t other[] = {0x1E, 0x07, 0x00};
    f(0, 1)->SetFormula(other, 3);
    EXPECT_EQ(f(0, 0)->Formula(), code);
    EXPECT_EQ(f(0, 2)->Formula(), code);
    EXPECT_EQ(f(0, 1)->Formula(), QByteArray(reinterpret_cast<const char *>(other), 3));
    s->AddFormulaCell(0, 4, 15, ctNumberFormula, code, 3, r);
    EXPECT_EQ(f(0, 4)->Formula(), code);
}

TEST(CellValues, SharedFormulaCellsGoThroughTheListEvent)
{
    Book b;
    TCellValuesList list(&b.sst);
    TCellValues *v0 = list.Add();
    TCellValues *v1 = list.Add();
    EXPECT_EQ(v1->SheetIndex(), 1);
    EXPECT_EQ(list.CellStore(1), v1);
    EXPECT_EQ(list.CellStore(2), nullptr);
    EXPECT_EQ(v0->SST(), &b.sst);

    std::vector<Pos> asked;
    list.OnDeleteSharedFormula = [&](TCellValues &s, TCell *c) {
        EXPECT_EQ(&s, v0);
        asked.emplace_back(c->Col(), c->Row());
    };
    v0->Strings() << u"A1:A2"_s;
    v0->SetCell(0, 0, new TNumberFormulaCell(0, std::uint16_t(0), std::uint8_t(0), u"B1"_s, 15,
                                             &b.formats, 0));
    v0->SetCell(0, 1, new TNumberFormulaCell(0, std::uint16_t(0), std::uint8_t(0), QString(), 15,
                                             &b.formats, 1));
    v0->SetCell(0, 1, b.intCell(0, 1));
    v0->DeleteCell(0, 0);
    EXPECT_EQ(asked, (std::vector<Pos>{{0, 1}, {0, 0}}));
    EXPECT_EQ(v0->SharedFormulaArea(0), u"A1:A2"_s);
    v0->RemoveSharedFormula(0);
    EXPECT_EQ(v0->SharedFormulaArea(0), QString());
    EXPECT_EQ(v0->SharedFormulaArea(7), QString());

    // The formula handler's view of the cells.
    const std::uint8_t code[] = {0x1E, 0x01, 0x00};
    v1->SetCell(3, 3, new TNumberFormulaCell(3, 3u, 3u, code, 15, &b.formats, 3));
    v1->SetCell(4, 3, b.intCell(4, 3));
    TFormulaCellData d;
    EXPECT_FALSE(v1->GetFormulaCell(4, 3, d));
    EXPECT_FALSE(v1->GetFormulaCell(9, 9, d));
    ASSERT_TRUE(v1->GetFormulaCell(3, 3, d));
    EXPECT_EQ(d.Code.size(), 3);
    EXPECT_EQ(d.TokenSize, 3);
    EXPECT_FALSE(d.Has2007Text);
    v1->SetFormulaCode(3, 3, QByteArray("\xFE\x01\x02\x03\x04", 5), 4);
    ASSERT_TRUE(v1->GetFormulaCell(3, 3, d));
    EXPECT_EQ(d.TokenSize, 4);
    EXPECT_THROW(v1->SetFormulaCode(4, 3, QByteArray(), 0), EXLSError);
    std::vector<Pos> seen;
    v1->FormulaCellsInArea(0, 0, 10, 10, [&](int c, int r) { seen.emplace_back(c, r); });
    v1->FormulaCellsInArea(0, 0, 16383, 0xFFFFF, [&](int c, int r) { seen.emplace_back(c, r); });
    EXPECT_EQ(seen, (std::vector<Pos>{{3, 3}, {3, 3}}));

    v0->Clear();
    EXPECT_TRUE(v0->Strings().isEmpty());
    list.Delete(0);
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Items(0)->SheetIndex(), 0);
}

} // namespace
