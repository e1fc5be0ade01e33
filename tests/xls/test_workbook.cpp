// The workbook component in memory: Clear, sheet names, value access at (column, row) with its
// conversions, the version and its limits, file-type dispatch of Read, and its temporary files.
#include "XLSError.h"
#include "XlsErrorOf.h"
#include "XLSSheetAutoFilter.h"
#include "XLSSheetColumnsRows.h"
#include "XLSSheetCondFmt.h"
#include "XLSSheetHyperlinks.h"
#include "XLSSheetPrint.h"
#include "XLSSheetValidations.h"
#include "XLSSheetView.h"
#include "XLSUtils.h"
#include "XLSWorkbook.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <tuple>
#include <variant>

using namespace Qt::StringLiterals;

namespace {

// Clear is checked by comparing the state of a new workbook with the state after sheets, cells, a
// string and a format were added and cleared again. What differs afterwards is the sheet's name,
// since the number in it comes from a running id.
TEST(Workbook, CreateAndClearLeaveOneEmptyWorksheet)
{
    TXLSWorkbook xls;
    EXPECT_EQ(xls.Version(), xvExcel97);
    EXPECT_EQ(xls.OrigVersion(), xvNone);
    EXPECT_EQ(xls.MaxRecordSize(), 8224);
    EXPECT_EQ(xls.LastCol(), 255);
    EXPECT_EQ(xls.LastRow(), 65535);
    ASSERT_EQ(xls.Sheets().Count(), 1);
    EXPECT_EQ(xls.Sheets()[0]->Name(), u"Sheet1"_s);
    EXPECT_EQ(xls.Workbook().Top(), 100);
    EXPECT_EQ(xls.Workbook().Left(), 100);
    EXPECT_EQ(xls.Workbook().Width(), 10000);
    EXPECT_EQ(xls.Workbook().Height(), 7000);
    EXPECT_EQ(xls.Workbook().Options(), woHScroll | woVScroll | woTabs);
    EXPECT_EQ(xls.OptionsDialog().CalcMode, cmAutomatic);
    EXPECT_EQ(xls.StrTRUE(), u"TRUE"_s);
    EXPECT_EQ(xls.ComponentVersion(), u"4.00.21"_s);
    EXPECT_TRUE(xls.PreserveMacros);
    // Pins the locale so that the paper size does not depend on the machine. The variable stays
    // set for the rest of the process, so tests that run later see it too.
    qputenv("LC_ALL", "C");
    EXPECT_EQ(XLSLocalePaperSize(), 9);  // the C locale's paper is A4
    EXPECT_NE(xls.DefaultFormat(), nullptr);
    // The default cell format is the one at index 15 of the format list. This is why the tests
    // below pass 15 as the format argument when they add cells directly and a special format is of
    // no interest.
    EXPECT_EQ(xls.DefaultFormat(), xls.CellFormats()->GetItem(15));

    // A second sheet, a shared string and a cell format of its own give Clear something to remove
    // in each of the stores counted below.
    xls.Sheets().Add();
    xls.Sheets()[1]->SetAsString(3, 4, u"x"_s);
    xls.Sheets()[0]->SetAsInteger(0, 0, 5);
    xls.Sheets()[0]->FindCell(0, 0)->SetHorizAlignment(2);
    xls.Clear();
    ASSERT_EQ(xls.Sheets().Count(), 1);
    // Item ids are not reset: the new sheet is the third one made.
    EXPECT_EQ(xls.Sheets()[0]->Name(), u"Sheet3"_s);
    EXPECT_EQ(xls.Sheets()[0]->GetCellType(0, 0), 0);
    EXPECT_EQ(xls.Sheets()[0]->Cells().CellCount(), 0);
    // Neither count can sensibly be negative, so one sum of 0 shows that both the distinct strings
    // and their total uses are gone.
    EXPECT_EQ(xls.SST().ItemCount() + int(xls.SST().TotalCount()), 0);
    // SetHorizAlignment had given cell (0, 0) a separate format. The list is back to its built-in
    // size once the last cell using that format has gone.
    EXPECT_EQ(xls.CellFormats()->Count(), xls.CellFormats()->DefaultCount());
    EXPECT_EQ(xls.Sheets().SheetNames().Count(), 1);
    EXPECT_EQ(xls.Sheets().SheetNames().Strings(0), u"Sheet3"_s);
}

// A sheet makes its links, filters and drawing layer on first use, with the position it
// had when it was made; clearing or cutting cells of a sheet without them makes none.
TEST(Workbook, SheetObjectsAreMadeOnFirstUse)
{
    TXLSWorkbook xls;
    xls.Sheets().Add();
    xls.Sheets().Add();
    TSheet *s = xls.Sheets()[2];
    // The cell calls come before the first access to any of the lazy objects, so the check after
    // them would catch a delete or a Clear that creates one by the way.
    s->SetAsInteger(1, 1, 7);
    s->DeleteCells(0, 0, 10, 10);
    s->Clear();
    EXPECT_FALSE(s->HasDrawingLayer());
    // The sheet was made as the third one, so the link list is made with index 2. Making it does
    // not bring the drawing layer into being, as the next line shows.
    EXPECT_EQ(s->Hyperlinks().SheetIndex, 2);
    EXPECT_FALSE(s->HasDrawingLayer());
    // Asking for the filters does create the drawing layer, unlike asking for the links. Code that
    // tests HasDrawingLayer must allow for this side effect.
    EXPECT_EQ(s->AutoFilters().SheetIndex, 2);
    EXPECT_TRUE(s->HasDrawingLayer());
    // Two calls must give the same object: the layer is made once and then kept.
    EXPECT_EQ(&s->Drawing(), &s->Drawing());
    EXPECT_EQ(s->Validations().Count(), 0);
    EXPECT_EQ(s->ConditionalFormats().Count(), 0);
    // The same delete and Clear run again, now with links, filters, drawing layer, validations and
    // conditional formats in existence. There is nothing to compare afterwards; the test passes
    // when neither call throws.
    s->DeleteCells(0, 0, 10, 10);
    s->Clear();
}

TEST(Workbook, SheetNames)
{
    TXLSWorkbook xls;
    xls.Sheets().Add();
    xls.Sheets().Add();
    EXPECT_EQ(xls.Sheets()[1]->Name(), u"Sheet2"_s);
    EXPECT_EQ(xls.Sheets()[2]->Name(), u"Sheet3"_s);

    TSheet *s0 = xls.Sheets()[0];
    // Names are compared without regard to case, so "sheet2" collides with "Sheet2" on the next
    // sheet. The refused call must leave the old name in place, which the line after it checks.
    EXPECT_EQ(errorOf([&] { s0->SetName(u"sheet2"_s); }), u"Sheet name \"sheet2\" allready exists"_s);
    EXPECT_EQ(s0->Name(), u"Sheet1"_s);
    s0->SetName(u"SHEET1"_s);  // its own name in another case: no check, and it is taken
    EXPECT_EQ(s0->Name(), u"SHEET1"_s);
    s0->SetName(u"数据"_s);
    EXPECT_EQ(s0->Name(), u"数据"_s);
    // The list of names is reached separately from the sheets, so a rename has to show up in both
    // places.
    EXPECT_EQ(xls.Sheets().SheetNames().Strings(0), u"数据"_s);
    EXPECT_EQ(xls.Sheets().FindByName(u"SHEET3"_s), xls.Sheets()[2]);
    EXPECT_EQ(xls.Sheets().FindByName(u"none"_s), nullptr);
    EXPECT_EQ(xls.Sheets()[2]->Index(), 2);
    // Three sheets have the indexes 0 to 2, so 3 is the first one refused. An unknown name, in
    // contrast, gives a null pointer and no exception.
    EXPECT_THROW(xls.Sheets().Items(3), EXLSError);
    EXPECT_EQ(xls.GetSheet(1), xls.Sheets()[1]);
    // The formula handler finds sheets by name.
    EXPECT_EQ(xls.FormulaHandler().OnSheetIndex(u"sheet2"_s), 1);
    EXPECT_EQ(xls.FormulaHandler().OnSheetName(0), u"数据"_s);
    // External name values for the evaluator come from the external names.
    TFormulaValue v;
    // No external name has been added to this workbook, so even the first sheet index, 0, is out
    // of range and the lookup throws instead of filling v.
    EXPECT_EQ(errorOf([&] { xls.GetExternNameValue(0, 1, v); }),
              u"Extrensheet index out of range."_s);
}

// The table fixes two stages. The number is first rounded to a 64-bit integer, with halves going
// to the even neighbour, and throws when it does not fit. Then the low 32 bits are kept:
// 4294967301 is 2^32 + 5 and gives 5, 2^31 gives the smallest 32-bit integer, and -2^63 still fits
// in 64 bits and gives 0, while +2^63 throws.
TEST(Workbook, GetAsIntegerRoundsHalvesToEvenAndRefusesWhatDoesNotFit)
{
    TXLSWorkbook xls;
    TSheet *s = xls.Sheets()[0];
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        // Holds either the expected integer or the text of the expected error; the loop asks which
        // of the two it is and picks the check.
        std::variant<std::int32_t, const char *> result;
    };
    const Case cases[] = {
        {2.5, 2},
        {3.5, 4},
        {-2.5, -2},
        {-3.5, -4},
        {0.5, 0},
        {1.5, 2},
        {2.4999999, 2},
        {-0.0, 0},
        {2147483647.0, 2147483647},
        {-2147483648.0, std::int32_t(-2147483647 - 1)},
        {4294967296.0 + 5, 5},                       // the low 32 bits
        {2147483648.0, std::int32_t(-2147483647 - 1)},
        {-9223372036854775808.0, 0},
        {9223372036854775808.0, "Invalid floating point operation"},
        {1e300, "Invalid floating point operation"},
        {nan, "Invalid floating point operation"},
        {inf, "Invalid floating point operation"},
        {-inf, "Invalid floating point operation"},
    };
    for (const Case &t : cases) {
        // Each value replaces the one before it in the same cell, so the cases also run over a
        // cell that is already a float.
        s->AddFloatCell(0, 0, 15, t.value);
        if (std::holds_alternative<std::int32_t>(t.result)) {
            EXPECT_EQ(s->GetAsInteger(0, 0), std::get<std::int32_t>(t.result)) << t.value;
        } else {
            EXPECT_EQ(errorOf([&] { s->GetAsInteger(0, 0); }),
                      QString::fromLatin1(std::get<const char *>(t.result)))
                << t.value;
        }
    }
    // SetAsInteger makes an integer cell, so this value is read back without the rounding that the
    // float cells above go through.
    s->SetAsInteger(1, 1, -123);
    EXPECT_EQ(s->GetCellType(1, 1), ctInteger);
    EXPECT_EQ(s->GetAsInteger(1, 1), -123);

    const QString wrong = u"Cell is missing/is of wrong type"_s;
    // A missing cell and a cell of an unsuitable type give the same message, so a caller can not
    // tell them apart by the error.
    EXPECT_EQ(errorOf([&] { s->GetAsInteger(9, 9); }), wrong);
    // The text "12" is not parsed as a number, and the formula cell is refused although its stored
    // result is the number 7. GetAsFloat is more lenient: it does give a numeric formula's result
    // and returns 0 for the other types.
    s->SetAsString(2, 0, u"12"_s);
    s->AddBlankCell(3, 0, 15);
    s->AddBooleanCell(4, 0, 15, true);
    s->AddErrorCell(5, 0, 15, 2);
    s->AddFormulaCell(6, 0, 15, ctNumberFormula, QByteArray("\x1E\x01\x00", 3), 3, {7, {}, 0});
    for (int c = 2; c <= 6; ++c)
        EXPECT_EQ(errorOf([&] { s->GetAsInteger(c, 0); }), wrong) << c;
}

TEST(Workbook, GetAsStringAndGetAsFloatByCellType)
{
    TXLSWorkbook xls;
    TSheet *s = xls.Sheets()[0];
    // The default locale belongs to the whole process and decides the decimal separator in
    // GetAsString. It is set here so the expected texts hold on any machine, and set again at the
    // end of the test.
    QLocale::setDefault(QLocale::c());
    s->SetAsInteger(0, 0, -42);
    s->AddFloatCell(1, 0, 15, 0.1);
    s->AddFloatCell(2, 0, 15, 1e20);
    s->AddFloatCell(3, 0, 15, 1.5e-7);
    s->AddFloatCell(4, 0, 15, 2147483647.0);
    s->AddFloatCell(5, 0, 15, 1.0 / 3.0);
    s->SetAsString(6, 0, u"文本"_s);
    s->AddBlankCell(7, 0, 15);
    s->AddBooleanCell(8, 0, 15, true);
    s->AddBooleanCell(9, 0, 15, false);
    s->AddErrorCell(10, 0, 15, 7);
    // This code has the formula text "1", as the ShowFormulas part below shows, while the results
    // stored with it are 2.5, "res" and so on. Reading 2.5 back therefore proves that the stored
    // result is used and nothing is calculated.
    const QByteArray code("\x1E\x01\x00", 3);
    s->AddFormulaCell(0, 1, 15, ctNumberFormula, code, 3, {2.5, {}, 0});
    s->AddFormulaCell(1, 1, 15, ctStringFormula, code, 3, {0, u"res"_s, 0});
    s->AddFormulaCell(2, 1, 15, ctBooleanFormula, code, 3, {0, {}, 1});
    s->AddFormulaCell(3, 1, 15, ctErrorFormula, code, 3, {0, {}, 4});
    s->AddArrayFormulaCell(4, 1, 15, ctNumberArrayFormula, code, 3, 0, {}, {8, {}, 0});
    s->AddArrayFormulaCell(5, 1, 15, ctStringArrayFormula, code, 3, 0, {}, {0, u"arr"_s, 0});
    // Type 12 is not accepted for a formula cell and 0 is not accepted as an error value. Both
    // calls throw before a cell exists at (6, 1), which the type 0 read there confirms.
    EXPECT_EQ(errorOf([&] { s->AddFormulaCell(6, 1, 15, 12, code, 3, {}); }),
              u"Invalid Formula cell type"_s);
    EXPECT_EQ(errorOf([&] { s->AddErrorCell(6, 1, 15, 0); }), u"Invalid cell error value"_s);
    EXPECT_EQ(s->GetCellType(6, 1), 0);

    struct Case {
        int col, row;
        const char16_t *text;
        double number;
    };
    // Numbers are written with at most 15 significant digits, so 1/3 becomes 0.333333333333333
    // while GetAsFloat still returns the full double. Cells without a numeric value give 0 as a
    // float. Column 11 of row 0 was never filled: a missing cell reads as an empty text and 0,
    // without an exception.
    const Case cases[] = {
        {0, 0, u"-42", -42},      {1, 0, u"0.1", 0.1},
        {2, 0, u"1E20", 1e20},    {3, 0, u"1.5E-7", 1.5e-7},
        {4, 0, u"2147483647", 2147483647.0},
        {5, 0, u"0.333333333333333", 1.0 / 3.0},
        {6, 0, u"文本", 0},       {7, 0, u"", 0},
        {8, 0, u"TRUE", 0},       {9, 0, u"FALSE", 0},
        {10, 0, u"#N/A", 0},      {11, 0, u"", 0},
        {0, 1, u"2.5", 2.5},      {1, 1, u"res", 0},
        {2, 1, u"TRUE", 0},       {3, 1, u"#REF!", 0},
        {4, 1, u"8", 8},          {5, 1, u"arr", 0},
    };
    for (const Case &t : cases) {
        EXPECT_EQ(s->GetAsString(t.col, t.row), QString::fromUtf16(t.text)) << t.col << "," << t.row;
        // An exact comparison is right here because the stored double comes back unchanged, with
        // no arithmetic in between.
        EXPECT_EQ(s->GetAsFloat(t.col, t.row), t.number) << t.col << "," << t.row;
    }
    // The Boolean texts are the workbook's own: another workbook's change none of them.
    TXLSWorkbook other;
    other.SetStrTRUE(u"VRAI"_s);
    other.SetStrFALSE(u"FAUX"_s);
    EXPECT_EQ(s->GetAsString(8, 0), u"TRUE"_s);
    // The cells were made before the texts changed, so the new words can appear only if the text
    // is looked up at each read. A Boolean formula result follows the same setting as a plain
    // Boolean cell.
    xls.SetStrTRUE(u"WAHR"_s);
    xls.SetStrFALSE(u"FALSCH"_s);
    EXPECT_EQ(s->GetAsString(8, 0), u"WAHR"_s);
    EXPECT_EQ(s->GetAsString(9, 0), u"FALSCH"_s);
    EXPECT_EQ(s->GetAsString(2, 1), u"WAHR"_s);

    // The decimal separator of the locale.
    QLocale::setDefault(QLocale(QLocale::German));
    EXPECT_EQ(s->GetAsString(1, 0), u"0,1"_s);
    // ShowFormulas: formula cells give their formula text (with "." whatever the locale),
    // other cells their value.
    const QByteArray half("\x1F\x00\x00\x00\x00\x00\x00\xF8\x3F\x1E\x02\x00\x05", 13);  // 1.5*2
    // The stored result 3 and the formula text 1.5*2 differ, so the checks below can tell which of
    // the two GetAsString returned.
    s->AddFormulaCell(7, 1, 15, ctNumberFormula, half, 13, {3, {}, 0});
    xls.ShowFormulas = true;
    // Columns 0 to 3 of row 1 hold a number, a string, a Boolean and an error result over the same
    // code. With ShowFormulas on, the type of the result no longer matters.
    for (int c = 0; c <= 3; ++c)
        EXPECT_EQ(s->GetAsString(c, 1), u"1"_s) << c;
    EXPECT_EQ(s->GetAsString(7, 1), u"1.5*2"_s);
    EXPECT_EQ(s->GetAsString(1, 0), u"0,1"_s);
    xls.ShowFormulas = false;
    EXPECT_EQ(s->GetAsString(7, 1), u"3"_s);
    // Without this the German locale would stay the default for later tests in the same process
    // and change their decimal separators.
    QLocale::setDefault(QLocale::c());
}

TEST(Workbook, SettingValuesFormatsAndSharedStrings)
{
    TXLSWorkbook xls;
    TSheet *s = xls.Sheets()[0];
    std::vector<std::pair<int, int>> changed;
    // Records every call with its position, so that the number of notifications can be checked as
    // well as their place.
    s->OnCellChanged = [&](int c, int r) { changed.emplace_back(c, r); };

    // A cell with a format of its own: a value set over it keeps the format.
    s->SetAsInteger(2, 3, 1);
    s->FindCell(2, 3)->SetHorizAlignment(2);
    // The pointer identifies the format: equal pointers below mean that the cell still uses this
    // very format and not merely one that looks the same.
    const TCellFormat *own = s->FindCell(2, 3)->Format();
    s->SetAsInteger(2, 3, 7);
    EXPECT_EQ(s->FindCell(2, 3)->Format(), own);
    s->SetAsString(2, 3, u"abc"_s);
    EXPECT_EQ(s->FindCell(2, 3)->Format(), own);
    EXPECT_EQ(s->GetAsString(2, 3), u"abc"_s);
    // Three values have been set at (2, 3) and the alignment changed once, yet exactly two calls
    // are expected. A new call of the handler on either path would break this list.
    EXPECT_EQ(changed, (std::vector<std::pair<int, int>>{{2, 3}, {2, 3}}));

    // Equal texts share one entry; replacing or deleting a string cell gives it back.
    s->SetAsString(0, 0, u"abc"_s);
    // The raw entry pointer is kept to watch its count. It may be read as long as one cell still
    // uses the text; after DeleteCell below removes the last user it is not touched again.
    auto *entry = static_cast<TStringCell *>(s->FindCell(0, 0))->Entry;
    EXPECT_EQ(entry, static_cast<TStringCell *>(s->FindCell(2, 3))->Entry);
    EXPECT_EQ(entry->refCount, 2);
    // Replacing the string cell by an integer must release its use of the text: the count goes
    // from 2 to 1, and the cell at (2, 3) keeps the entry alive.
    s->SetAsInteger(0, 0, 3);
    EXPECT_EQ(entry->refCount, 1);
    s->DeleteCell(2, 3);
    EXPECT_EQ(s->GetCellType(2, 3), 0);
    // A count of 1 shows that no earlier use was left behind; a forgotten release would make it 2.
    EXPECT_EQ(xls.SST().AddString(u"abc"_s)->refCount, 1);  // a fresh entry

    // Positions outside the version's limits are refused.
    EXPECT_THROW(s->SetAsInteger(256, 0, 1), EXLSError);
    EXPECT_THROW(s->SetAsString(0, 65536, u"x"_s), EXLSError);
    EXPECT_THROW(s->AddFloatCell(-1, 0, 15, 1), EXLSError);
    EXPECT_EQ(s->GetAsString(256, 0), QString());
    s->SetAsInteger(255, 65535, 9);
    EXPECT_EQ(s->GetAsInteger(255, 65535), 9);
    // The limits follow the version at once, so the sheet that refused column 256 above now takes
    // column 16383, and 16384 is the next one refused.
    xls.SetVersion(xvExcel2007);
    EXPECT_EQ(xls.LastCol(), 16383);
    EXPECT_EQ(xls.LastRow(), 1048575);
    EXPECT_EQ(xls.MaxRecordSize(), 8224);
    s->SetAsInteger(16383, 1048575, 10);
    EXPECT_EQ(s->GetAsInteger(16383, 1048575), 10);
    EXPECT_THROW(s->SetAsInteger(16384, 0, 1), EXLSError);
    // Going back to an older version narrows the column limit again and also shrinks the record
    // size, which is the same for the two newer versions.
    xls.SetVersion(xvExcel50);
    EXPECT_EQ(xls.MaxRecordSize(), 2080);
    EXPECT_EQ(xls.LastCol(), 255);
}

TEST(Workbook, UsedAreaAtTheLimits)
{
    TXLSWorkbook xls;
    TSheet *s = xls.Sheets()[0];
    // An empty sheet reports 0 for all four bounds, the same as a sheet whose one cell is at (0,
    // 0). The bounds alone do not tell these two apart.
    s->CalculateDimensions();
    EXPECT_EQ(std::tuple(s->FirstCol(), s->LastCol(), s->FirstRow(), s->LastRow()),
              std::tuple(0, 0, 0, 0));
    s->SetAsInteger(255, 65535, 1);
    s->SetAsInteger(3, 7, 1);
    // The bounds are calculated anew after cells were added. The cells (255, 65535) and (3, 7)
    // give the smallest and largest column and row separately: 3 to 255 and 7 to 65535.
    s->CalculateDimensions();
    EXPECT_EQ(std::tuple(s->FirstCol(), s->LastCol(), s->FirstRow(), s->LastRow()),
              std::tuple(3, 255, 7, 65535));
    xls.SetVersion(xvExcel2007);
    s->SetAsInteger(16383, 1048575, 1);
    s->CalculateDimensions();
    EXPECT_EQ(std::tuple(s->FirstCol(), s->LastCol(), s->FirstRow(), s->LastRow()),
              std::tuple(3, 16383, 7, 1048575));
}

// ---- Rectangles of cells -------------------------------------------------------------------

using Grid = std::map<std::tuple<int, int, int>, int>;  // (sheet, col, row) -> value

// Turns the cells of all sheets into one map, so a single comparison finds missing, moved and
// stray cells alike. The values are read with GetAsInteger, which throws for other cell types, so
// the workbooks passed in must hold numbers only. An empty sheet adds no entries.
Grid grid(TXLSWorkbook &xls)
{
    Grid g;
    for (int i = 0; i < xls.Sheets().Count(); ++i)
        xls.Sheets()[i]->Cells().ForEachCell([&](TCell *c) {
            // Checks that walking the cells and looking one up by position lead to the same
            // object. After a move this catches a cell whose own position and place in the store
            // disagree.
            EXPECT_EQ(c, xls.Sheets()[i]->FindCell(c->Col(), c->Row()));
            g[{i, c->Col(), c->Row()}] = xls.Sheets()[i]->GetAsInteger(c->Col(), c->Row());
        });
    return g;
}

TEST(Workbook, CopyMoveAndDeleteCells)
{
    // Sheet 0 holds a 3 x 3 block at B2:D4 with values 10 * col + row; sheet 1 holds (0,0) = 99.
    auto setUp = [](TXLSWorkbook &xls) {
        xls.Sheets().Add();
        for (int c = 1; c <= 3; ++c)
            for (int r = 1; r <= 3; ++r)
                xls.Sheets()[0]->SetAsInteger(c, r, 10 * c + r);
        xls.Sheets()[1]->SetAsInteger(0, 0, 99);
    };
    // Builds the expected block shifted by dc and dr, with the values unchanged, on top of the
    // grid handed in. For block(0, 0, 1) the value 21 from (2, 1) is expected at (2, 2). Entries
    // already at a target position are overwritten, as a copy would do.
    auto block = [](int sheet, int dc, int dr, Grid g = {}) {
        for (int c = 1; c <= 3; ++c)
            for (int r = 1; r <= 3; ++r)
                g[{sheet, c + dc, r + dr}] = 10 * c + r;
        return g;
    };
    Grid base = block(0, 0, 0);
    base[{1, 0, 0}] = 99;
    auto with = [](Grid g, std::initializer_list<std::pair<const std::tuple<int, int, int>, int>> extra) {
        for (const auto &e : extra)
            g[e.first] = e.second;
        return g;
    };
    auto without = [](Grid g, std::initializer_list<std::tuple<int, int, int>> gone) {
        for (const auto &k : gone)
            g.erase(k);
        return g;
    };
    Grid movedDown = block(0, 0, 1);
    movedDown[{1, 0, 0}] = 99;
    Grid movedUpLeft = block(0, -1, -1);
    movedUpLeft[{1, 0, 0}] = 99;
    // The target columns 3 to 5 overlap the source in column 3. There 11, 12 and 13 replace 31, 32
    // and 33, while column 5 must still receive the old 31, 32 and 33. A copy that overwrote
    // column 3 before reading it would fail here.
    Grid copiedRight = block(0, 2, 0, base);

    struct Case {
        const char *what;
        std::function<void(TXLSWorkbook &)> op;
        Grid after;
    };
    // The arguments are the source sheet, two corners as column and row, the target sheet, the
    // target's top left corner and the options. In the case of whole rows the target rectangle
    // would end at row 65536, one past the limit, yet the move is expected to succeed, with the
    // cells themselves ending at row 4.
    const Case cases[] = {
        {"copy onto itself does nothing",
         [](TXLSWorkbook &x) { x.CopyCells(0, 1, 1, 3, 3, 0, 1, 1, ccoCopyCells); }, base},
        {"copy without the cells bit copies no cells",
         [](TXLSWorkbook &x) { x.CopyCells(0, 1, 1, 3, 3, 1, 5, 5, ccoCopyMerged); }, base},
        {"copy to another sheet",
         [](TXLSWorkbook &x) { x.CopyCells(0, 1, 1, 3, 3, 1, 0, 0, ccoCopyCells); },
         block(1, -1, -1, without(base, {}))},
        {"copy overlapping to the right",
         [](TXLSWorkbook &x) { x.CopyCells(0, 1, 1, 3, 3, 0, 3, 1, ccoCopyCells); }, copiedRight},
        {"copy with corners given the other way round",
         [](TXLSWorkbook &x) { x.CopyCells(0, 3, 3, 1, 1, 0, 3, 1, ccoCopyCells); }, copiedRight},
        {"move down by one row, overlapping",
         [](TXLSWorkbook &x) { x.MoveCells(0, 1, 1, 3, 3, 0, 1, 2, ccoCopyCells); }, movedDown},
        {"move up and left, overlapping",
         [](TXLSWorkbook &x) { x.MoveCells(0, 1, 1, 3, 3, 0, 0, 0, ccoCopyCells); }, movedUpLeft},
        {"move part of the block onto the rest",
         [](TXLSWorkbook &x) { x.MoveCells(0, 1, 1, 1, 3, 0, 2, 1, ccoCopyCells); },
         with(without(base, {{0, 1, 1}, {0, 1, 2}, {0, 1, 3}}), {{{0, 2, 1}, 11}, {{0, 2, 2}, 12}, {{0, 2, 3}, 13}})},
        {"move to another sheet replaces what stands there",
         [](TXLSWorkbook &x) { x.MoveCells(0, 1, 1, 1, 1, 1, 0, 0, ccoCopyCells); },
         with(without(base, {{0, 1, 1}}), {{{1, 0, 0}, 11}})},
        {"move over the sheet's edge changes nothing",
         [](TXLSWorkbook &x) {
             // The block is three columns wide, so from column 254 it would end at 256, past the
             // last column 255. The unchanged grid shows that the refusal comes before any cell is
             // moved.
             EXPECT_THROW(x.MoveCells(0, 1, 1, 3, 3, 0, 254, 1, ccoCopyCells), EXLSError);
         },
         base},
        {"copy over the last row changes nothing",
         [](TXLSWorkbook &x) {
             // Three rows from 65534 end at 65536, one past the last row. The next case starts one
             // row higher, at 65533, and just fits.
             EXPECT_THROW(x.CopyCells(0, 1, 1, 3, 3, 0, 1, 65534, ccoCopyCells), EXLSError);
         },
         base},
        {"copy up to the last column and row",
         [](TXLSWorkbook &x) { x.CopyCells(0, 1, 1, 3, 3, 0, 253, 65533, ccoCopyCells); },
         block(0, 252, 65532, base)},
        {"whole rows are collected by walking the cells",
         [](TXLSWorkbook &x) { x.MoveCells(0, 0, 2, 255, 65535, 0, 0, 3, ccoCopyCells); },
         with(without(base, {{0, 1, 2}, {0, 2, 2}, {0, 3, 2}, {0, 1, 3}, {0, 2, 3}, {0, 3, 3}}),
              {{{0, 1, 3}, 12}, {{0, 2, 3}, 22}, {{0, 3, 3}, 32}, {{0, 1, 4}, 13}, {{0, 2, 4}, 23}, {{0, 3, 4}, 33}})},
        {"delete a rectangle",
         [](TXLSWorkbook &x) { x.DeleteCells(0, 2, 2, 5, 5); },
         without(base, {{0, 2, 2}, {0, 3, 2}, {0, 2, 3}, {0, 3, 3}})},
        {"delete with corners the other way round",
         [](TXLSWorkbook &x) { x.DeleteCells(0, 3, 3, 0, 0); },
         Grid{{{1, 0, 0}, 99}}},
    };
    // Every case gets its own workbook, so none depends on what an earlier one left behind. The
    // comparison covers both sheets.
    for (const Case &t : cases) {
        TXLSWorkbook xls;
        setUp(xls);
        t.op(xls);
        EXPECT_EQ(grid(xls), t.after) << t.what;
    }
}

TEST(Workbook, CopiesKeepValuesFormatsAndStrings)
{
    TXLSWorkbook xls;
    TSheet *s = xls.Sheets()[0];
    s->SetAsString(0, 0, u"text"_s);
    s->FindCell(0, 0)->SetHorizAlignment(3);
    TCellFormat *fmt = s->FindCell(0, 0)->Format();
    xls.CopyCells(0, 0, 0, 0, 0, 0, 5, 5, ccoCopyCells);
    EXPECT_EQ(s->GetAsString(5, 5), u"text"_s);
    // The copy shares the format object with the original and adds to its use count. The string is
    // shared through its entry in the same way.
    EXPECT_EQ(s->FindCell(5, 5)->Format(), fmt);
    EXPECT_EQ(fmt->UseCount, 2);
    EXPECT_EQ(static_cast<TStringCell *>(s->FindCell(5, 5))->Entry->refCount, 2);
    // The moved cell replaces one that uses the same format and the same string entry. The uses of
    // the replaced cell must be released and those of the moved one kept, so both counts fall from
    // 2 to 1 and not to 0.
    xls.MoveCells(0, 5, 5, 5, 5, 0, 0, 0, ccoCopyCells);  // onto the original
    EXPECT_EQ(s->GetCellType(5, 5), 0);
    EXPECT_EQ(s->GetAsString(0, 0), u"text"_s);
    EXPECT_EQ(fmt->UseCount, 1);
    EXPECT_EQ(static_cast<TStringCell *>(s->FindCell(0, 0))->Entry->refCount, 1);

    // Formulas copied with option bit 1 have their relative references moved.
    const QByteArray ref("\x44\x00\x00\x00\xC0", 5);  // ptgRef A1, relative row and column
    s->AddFormulaCell(1, 1, 15, ctNumberFormula, ref, 5, {});
    // The formula goes from (1, 1) to (2, 3), one column right and two rows down, so A1 becomes
    // B3. The second copy lacks ccoAdjustRefs and keeps A1 although its cell has moved as well.
    xls.CopyCells(0, 1, 1, 1, 1, 0, 2, 3, ccoCopyCells | ccoAdjustRefs);
    xls.CopyCells(0, 1, 1, 1, 1, 0, 4, 4, ccoCopyCells);
    EXPECT_EQ(xls.FormulaHandler().GetFormulaText(0, 2, 3), u"B3"_s);
    EXPECT_EQ(xls.FormulaHandler().GetFormulaText(0, 4, 4), u"A1"_s);
}

TEST(Workbook, MergedAreasFollowTheCells)
{
    struct Case {
        const char *what;
        std::function<void(TXLSWorkbook &)> op;
        // The merged areas expected on each of the two sheets, in the order in which the sheet
        // lists them.
        std::vector<TCellArea> sheet0, sheet1;
    };
    // Areas are given as first column, first row, last column, last row, and shift by the distance
    // between the source's corner and the target. Copying from (0, 0) to (10, 0) adds 10 to the
    // columns: {1, 1, 2, 2} gives {11, 1, 12, 2}. With ccoCopyCells alone the cells move and the
    // merged area stays where it was.
    const Case cases[] = {
        {"copy", [](TXLSWorkbook &x) { x.CopyCells(0, 0, 0, 5, 5, 0, 10, 0, ccoCopyAll); },
         {{1, 1, 2, 2}, {11, 1, 12, 2}}, {}},
        {"copy to another sheet",
         [](TXLSWorkbook &x) { x.CopyCells(0, 0, 0, 5, 5, 1, 0, 3, ccoCopyAll); },
         {{1, 1, 2, 2}}, {{1, 4, 2, 5}}},
        {"move", [](TXLSWorkbook &x) { x.MoveCells(0, 0, 0, 5, 5, 0, 2, 2, ccoCopyAll); },
         {{3, 3, 4, 4}}, {}},
        {"move to another sheet",
         [](TXLSWorkbook &x) { x.MoveCells(0, 0, 0, 5, 5, 1, 0, 0, ccoCopyAll); }, {}, {{1, 1, 2, 2}}},
        {"cells only", [](TXLSWorkbook &x) { x.MoveCells(0, 0, 0, 5, 5, 0, 2, 2, ccoCopyCells); },
         {{1, 1, 2, 2}}, {}},
        {"delete cuts the whole area",
         [](TXLSWorkbook &x) { x.DeleteCells(0, 0, 0, 2, 2); }, {}, {}},
        {"delete part of the area changes nothing",
         [](TXLSWorkbook &x) {
             // The rectangle covers column 2 in rows 0 and 1, which is one of the four cells of
             // the merged area. An area may be removed whole but not cut.
             EXPECT_EQ(errorOf([&] { x.DeleteCells(0, 2, 0, 2, 1); }),
                       u"Can not change part of a merged cell"_s);
             // This cell lies inside the refused rectangle. Finding its value shows that the
             // merged areas are checked before cells are deleted.
             EXPECT_EQ(x.Sheets()[0]->GetAsInteger(2, 1), 21);
         },
         {{1, 1, 2, 2}}, {}},
        {"a move that cuts an area in parts changes nothing",
         [](TXLSWorkbook &x) {
             EXPECT_EQ(errorOf([&] { x.MoveCells(0, 2, 0, 2, 1, 1, 0, 0, ccoCopyAll); }),
                       u"Can not change part of a merged cell"_s);
             EXPECT_EQ(x.Sheets()[0]->GetAsInteger(2, 1), 21);
             // The cell from (2, 1) would have landed here on the other sheet, so an empty place
             // shows that the move had not begun.
             EXPECT_EQ(x.Sheets()[1]->GetCellType(0, 1), 0);
         },
         {{1, 1, 2, 2}}, {}},
    };
    for (const Case &t : cases) {
        TXLSWorkbook xls;
        xls.Sheets().Add();
        xls.Sheets()[0]->MergedCells().AddArea(1, 1, 2, 2);
        xls.Sheets()[0]->SetAsInteger(2, 1, 21);
        t.op(xls);
        for (int i = 0; i < 2; ++i) {
            std::vector<TCellArea> areas;
            const TSolidCellAreas &m = xls.Sheets()[i]->MergedCells();
            for (int k = 0; k < m.Count(); ++k)
                areas.push_back(m.GetItem(k));
            EXPECT_EQ(areas, i == 0 ? t.sheet0 : t.sheet1) << t.what << " sheet " << i;
        }
    }
}

TEST(Workbook, OptionsAndFileSharing)
{
    TXLSWorkbook xls;
    struct Case {
        int set, get;
    };
    // The count is held within 1 to 32767: 0 and -5 become 1, while 32768 and 40000 become 32767.
    // Values outside the range are adjusted, not refused.
    for (Case t : {Case{0, 1}, Case{-5, 1}, Case{1, 1}, Case{100, 100}, Case{32767, 32767},
                   Case{32768, 32767}, Case{40000, 32767}}) {
        xls.OptionsDialog().SetCalcCount(t.set);
        EXPECT_EQ(xls.OptionsDialog().CalcCount(), t.get) << t.set;
    }
    xls.OptionsDialog().CalcMode = cmAutoExTables;
    xls.OptionsDialog().R1C1Mode = true;
    xls.OptionsDialog().SetCalcCount(7);
    // The sheet is added after the options were set, and its records are the ones read below:
    // WriteOptions has to reach every sheet and not just the first.
    xls.Sheets().Add();
    xls.WriteOptions();
    // The mode is read back as an unsigned word, where cmAutoExTables appears as 0xFFFF.
    EXPECT_EQ(xls.Sheets()[1]->Records().GetWord(XLSRec::CALCMODE, 0), 0xFFFF);
    EXPECT_EQ(xls.Sheets()[1]->Records().GetWord(XLSRec::CALCCOUNT, 0), 7);
    // The stored flag runs the opposite way to R1C1Mode: 0 in the record means that R1C1
    // references are on.
    EXPECT_EQ(xls.Sheets()[1]->Records().GetWord(XLSRec::REFMODE, 0), 0);
    // The mode is changed after the records were written, so getting cmAutoExTables back proves
    // that ReadOptions takes the value from the records.
    xls.OptionsDialog().CalcMode = cmManual;
    xls.ReadOptions();
    EXPECT_EQ(xls.OptionsDialog().CalcMode, cmAutoExTables);
    EXPECT_TRUE(xls.OptionsDialog().R1C1Mode);

    EXPECT_FALSE(xls.RecomendReadOnly());
    xls.SetRecomendReadOnly(true);
    EXPECT_EQ(xls.FileSharing(), QByteArray("\x01\0\0\0\0\0", 6));
    EXPECT_TRUE(xls.RecomendReadOnly());
    // Once the flag is off and the other bytes are zero, nothing is left worth keeping and the
    // whole record becomes empty.
    xls.SetRecomendReadOnly(false);
    EXPECT_TRUE(xls.FileSharing().isEmpty());
    // Here a byte after the flag is set. Switching the flag off must clear only the flag and
    // preserve the remaining data, so the record stays.
    xls.FileSharing() = QByteArray("\x01\0\x05\0", 4);
    xls.SetRecomendReadOnly(false);
    EXPECT_EQ(xls.FileSharing(), QByteArray("\0\0\x05\0", 4));

    // Bits that are not window options are dropped: 0x0100 does not come back from Options.
    xls.Workbook().SetOptions(woHidden | 0x0100);
    EXPECT_EQ(xls.Workbook().Options(), woHidden);
}

TEST(Workbook, ReadAndWriteChooseThePathAndKeepTheVersion)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto at = [&](const QString &name) { return dir.filePath(name); };
    // Returns the first four bytes of a file, or an empty array if it can not be opened, so a
    // missing file fails the comparison instead of stopping the test.
    auto head = [](const QString &file) {
        QFile in(file);
        return in.open(QIODevice::ReadOnly) ? in.read(4) : QByteArray();
    };
    // A zip package and a compound file are recognised by their first bytes. The checks use these
    // because the file name says nothing certain about the content written.
    const QByteArray package("PK\x03\x04", 4), compound("\xD0\xCF\x11\xE0", 4);
    {
        // A package (under each name a package has) and an Excel 5.0 file (under names of
        // any other kind) of one number each.
        TXLSWorkbook source;
        source.Sheets()[0]->SetAsInteger(0, 0, 5);
        // Write chooses the format by the version, so it is set before each call. The same
        // workbook thus gives a package first and a compound file after it.
        source.SetVersion(xvExcel2007);
        source.SetFilename(at(u"a.XLSX"_s));
        source.Write();
        source.SetVersion(xvExcel50);
        source.SetFilename(at(u"d.xls"_s));
        source.Write();
    }
    EXPECT_EQ(head(at(u"a.XLSX"_s)), package);
    EXPECT_EQ(head(at(u"d.xls"_s)), compound);
    // Copies with identical content under other names show that Read goes by the extension, in any
    // letter case. Names without a package extension, or without any extension, take the other
    // path.
    for (const QString &name : {u"b.xlsm"_s, u"c.Zip"_s})
        ASSERT_TRUE(QFile::copy(at(u"a.XLSX"_s), at(name)));
    for (const QString &name : {u"noext"_s, u"e.kfl"_s})
        ASSERT_TRUE(QFile::copy(at(u"d.xls"_s), at(name)));

    TXLSWorkbook xls;
    int afterRead = 0;
    xls.OnAfterRead = [&](TXLSWorkbook &) { ++afterRead; };
    // Files matching this pattern may already be in the shared folder, so the test compares the
    // list before and after instead of expecting it to be empty.
    const QStringList scratchBefore = QDir(GetTempDir()).entryList({u"XLS*.tmp"_s}, QDir::Files);
    for (const QString &name : {u"a.XLSX"_s, u"b.xlsm"_s, u"c.Zip"_s}) {
        xls.SetFilename(at(name));
        xls.Read();
        // The workbook started as xvExcel97, so both versions must have been set by the read.
        EXPECT_EQ(xls.Version(), xvExcel2007) << name.toStdString();
        EXPECT_EQ(xls.OrigVersion(), xvExcel2007);
        ASSERT_EQ(xls.Sheets().Count(), 1);
        EXPECT_EQ(xls.Sheets()[0]->GetAsInteger(0, 0), 5);
    }
    // The package read makes no scratch file.
    EXPECT_EQ(QDir(GetTempDir()).entryList({u"XLS*.tmp"_s}, QDir::Files), scratchBefore);
    // The answer depends on the current file name: it is false for c.Zip and true once the name
    // ends in XLSM, although no file was read in between.
    EXPECT_TRUE(xls.Excel2007MacroFile() == false);
    xls.SetFilename(u"b.XLSM"_s);
    EXPECT_TRUE(xls.Excel2007MacroFile());
    xls.Clear();

    for (const QString &name : {u"d.xls"_s, u"noext"_s, u"e.kfl"_s}) {
        // This cell exists in none of the files, so it would survive if Read merged the file into
        // the sheets already there.
        xls.Sheets()[0]->SetAsInteger(3, 3, 1);
        xls.SetFilename(at(name));
        xls.Read();
        EXPECT_EQ(xls.Version(), xvExcel50) << name.toStdString();
        EXPECT_EQ(xls.OrigVersion(), xvExcel50);
        ASSERT_EQ(xls.Sheets().Count(), 1);
        EXPECT_EQ(xls.Sheets()[0]->GetAsInteger(0, 0), 5);
        EXPECT_EQ(xls.Sheets()[0]->GetCellType(3, 3), 0);  // what was there before is gone
    }
    // Three package reads and three reads of the older format each call the handler exactly once.
    EXPECT_EQ(afterRead, 6);

    int lastPercent = -1;
    xls.OnProgress = [&](TXLSWorkbook &, int p) { lastPercent = p; };
    // The last read left the version at xvExcel50, and this first write relies on it.
    xls.SetFilename(at(u"out.kfl"_s));
    xls.Write();  // xvExcel50: the BIFF path, whatever the name
    EXPECT_EQ(head(at(u"out.kfl"_s)), compound);
    xls.SetVersion(xvExcel2007);
    xls.SetFilename(at(u"out.xls"_s));
    xls.Write();  // the package path, whatever the name
    EXPECT_EQ(head(at(u"out.xls"_s)), package);
    EXPECT_EQ(lastPercent, 100);
    // These versions can be set but not written. The refusal comes before the file is created, so
    // no empty old.xls is left.
    for (TExcelVersion v : {xvExcel21, xvExcel30}) {
        xls.SetVersion(v);
        xls.SetFilename(at(u"old.xls"_s));
        EXPECT_EQ(errorOf([&] { xls.Write(); }), u"Can not write Excel 2.1/3.0 files"_s);
        EXPECT_FALSE(QFile::exists(at(u"old.xls"_s)));
    }

    // A reader or writer of the caller's takes the place of the file's.
    QStringList calls;
    // The name points to an existing package, but the function given below supplies the content in
    // its place. The first argument, and not this name, says which kind of read it is.
    xls.SetFilename(at(u"a.XLSX"_s));
    xls.ReadWith(false, [&](TXLSWorkbook &w) {
        calls << u"biff"_s;
        w.SetVersion(xvExcel50);
    });
    // With false, the original version is the one the function set. With true it becomes
    // xvExcel2007, although the second function sets no version and the workbook was at xvExcel50.
    EXPECT_EQ(xls.OrigVersion(), xvExcel50);
    xls.ReadWith(true, [&](TXLSWorkbook &) { calls << u"package"_s; });
    EXPECT_EQ(xls.OrigVersion(), xvExcel2007);
    EXPECT_EQ(xls.Sheets().Count(), 1);
    xls.SetFilename(at(u"none.xlsx"_s));
    xls.WriteWith([&](TXLSWorkbook &) { calls << u"write"_s; });
    // WriteWith hands the workbook to the function and makes no file under the current name
    // itself.
    EXPECT_FALSE(QFile::exists(at(u"none.xlsx"_s)));
    EXPECT_EQ(calls, (QStringList{u"biff"_s, u"package"_s, u"write"_s}));
}

TEST(Workbook, CreatingAComponentDeletesNoTemporaryFiles)
{
    // The name fits the pattern of the component's own temporary files but stands for one that
    // belongs to somebody else, such as another running instance.
    const QString other = GetTempDir() + u"XLSsomebody.tmp"_s;
    {
        QFile file(other);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("keep");
    }
    {
        // The inner scope makes the workbook go through creation, Clear and destruction before the
        // file is looked for.
        TXLSWorkbook xls;
        xls.Clear();
    }
    EXPECT_TRUE(QFile::exists(other));
    QFile::remove(other);
}

TEST(Workbook, DeletingAMemberOfASharedExcel2007FormulaKeepsTheOthers)
{
    TXLSWorkbook xls;
    xls.SetVersion(xvExcel2007);
    TSheet *s = xls.Sheets()[0];
    // The list holds the range of the shared formula, and the three cells refer to it by the
    // shared index 0. Only the first cell, A1, carries the text; the other two are empty and
    // depend on it.
    s->Cells().Strings() << u"A1:A3"_s;
    s->SetAsInteger(1, 0, 4);
    for (int r = 0; r < 3; ++r)
        s->AddFormulaCell2007(0, r, 15, ctNumberFormula, r == 0 ? u"B1*2"_s : QString(), 0, 0, {});
    // Deleting one member dissolves the group. The remaining cells must stop being text formulas
    // tied to the range and get formula code of their own, or they would refer to a group that is
    // no longer whole.
    s->DeleteCell(0, 1);
    EXPECT_EQ(s->GetCellType(0, 1), 0);
    for (int r : {0, 2}) {
        auto *cell = static_cast<TFormulaCell *>(s->FindCell(0, r));
        ASSERT_NE(cell, nullptr);
        EXPECT_FALSE(cell->IsExcel2007()) << r;
        EXPECT_EQ(cell->SharedIndex(), XLSNoSharedFormula);
    }
    // The text B1*2 was written for A1. Cell A3 is two rows lower, so its own formula must read
    // B3*2 although it never held any text.
    EXPECT_EQ(xls.FormulaHandler().GetFormulaText(0, 0, 2), u"B3*2"_s);
}

// The sheet's structure belongs to the sheet: new cells take the column's (else the row's)
// format, format changes reach the existing cells, Clear empties everything, and rectangles of
// cells take their hyperlinks, validations and conditional formats along.
TEST(Workbook, SheetStructureFollowsTheSheet)
{
    TXLSWorkbook xls;
    TSheet *s = xls.Sheets()[0];
    s->SetAsInteger(2, 0, 1);
    s->SetAsInteger(2, 5, 1);
    s->SetAsInteger(0, 5, 1);
    s->CalculateDimensions();

    // Column 2 and row 5 get formats of their own.
    s->Columns().AddIfNone(2, 2);
    // Setting the options gives the column a format of its own and also passes it to the cells
    // already in the column, (2, 0) and (2, 5). Cell (0, 5) lies outside and keeps 15.
    s->Columns().Item(2)->SetFormatOptions(1);
    const int colFormat = s->Columns().Item(2)->FormatIndex();
    ASSERT_NE(colFormat, 15);
    EXPECT_EQ(s->FindCell(2, 0)->FormatIndex(), colFormat);
    EXPECT_EQ(s->FindCell(2, 5)->FormatIndex(), colFormat);
    EXPECT_EQ(s->FindCell(0, 5)->FormatIndex(), 15);
    // Row 7 holds no cells at this point, so its format shows only in the cells made afterwards.
    s->Rows().Add(7)->SetFormatOptions(2);
    const int rowFormat = s->Rows().FindRow(7)->FormatIndex();
    s->SetAsInteger(2, 9, 4);   // the column's format
    s->SetAsString(1, 7, u"x"_s); // the row's
    s->SetAsInteger(2, 7, 4);   // the column's comes first
    s->SetAsInteger(1, 9, 4);   // neither
    EXPECT_EQ(s->FindCell(2, 9)->FormatIndex(), colFormat);
    EXPECT_EQ(s->FindCell(1, 7)->FormatIndex(), rowFormat);
    EXPECT_EQ(s->FindCell(2, 7)->FormatIndex(), colFormat);
    EXPECT_EQ(s->FindCell(1, 9)->FormatIndex(), 15);

    // Deleting a rectangle removes the links and validations inside it.
    auto link = [&](int c, int r) {
        THyperlink *l = s->Hyperlinks().Add();
        l->Col1 = l->Col2 = c;
        l->Row1 = l->Row2 = r;
        l->SetAddress(u"http://x"_s);
    };
    // One link is inside the rectangle deleted below and one is outside, so a delete that removed
    // all links or none would be noticed.
    link(4, 4);
    link(8, 8);
    s->Validations().Add()->Areas.AddArea(4, 4, 5, 5);
    // This area is wider than the deleted rectangle. Cutting columns 3 to 6 out of columns 4 to 9
    // leaves 7 to 9 in row 4, while the validation above lies wholly inside and goes away.
    s->Validations().Add()->Areas.AddArea(4, 4, 9, 4);
    xls.DeleteCells(0, 3, 3, 6, 6);
    ASSERT_EQ(s->Hyperlinks().Count(), 1);
    EXPECT_EQ(s->Hyperlinks().Items(0)->Col1, 8);
    ASSERT_EQ(s->Validations().Count(), 1);
    EXPECT_EQ(s->Validations().Items(0)->Areas.GetItem(0), (TCellArea{7, 4, 9, 4}));
    // A link into the workbook is checked by the formula encoder.
    THyperlink *bad = s->Hyperlinks().Add();
    EXPECT_THROW(bad->SetAddress(u"NoSheet!A1"_s), EXLSError);
    // The failed SetAddress leaves the new link in the list, so the test removes it by hand.
    s->Hyperlinks().Delete(s->Hyperlinks().Count() - 1);

    // Conditional formats and validations follow cells copied and moved on the sheet.
    TConditionalFormat *cf = s->ConditionalFormats().Add();
    cf->Areas.AddArea(0, 20, 1, 21);
    // The target lies 5 columns right and 10 rows down from the source. The copy adds the area {5,
    // 30, 6, 31} to the same conditional format and makes no second format.
    xls.CopyCells(0, 0, 20, 1, 21, 0, 5, 30, ccoCopyCells | ccoCopyCondFmt);
    ASSERT_EQ(cf->Areas.Count(), 2);
    EXPECT_EQ(cf->Areas.GetItem(1), (TCellArea{5, 30, 6, 31}));
    // A move shifts the area that was copied before, so the count stays at 2; a third area would
    // mean that the old one had been left behind.
    xls.MoveCells(0, 5, 30, 6, 31, 0, 5, 40, ccoCopyCells | ccoCopyCondFmt | ccoCopyValidations);
    ASSERT_EQ(cf->Areas.Count(), 2);
    EXPECT_EQ(cf->Areas.GetItem(1), (TCellArea{5, 40, 6, 41}));
    // Not without their bit, and not to another sheet.
    xls.Sheets().Add();
    xls.CopyCells(0, 0, 20, 1, 21, 0, 10, 50, ccoCopyCells);
    xls.CopyCells(0, 0, 20, 1, 21, 1, 10, 50, ccoCopyAll);
    EXPECT_EQ(cf->Areas.Count(), 2);
    EXPECT_EQ(xls.Sheets()[1]->ConditionalFormats().Count(), 0);

    // Clear empties the structure and the cells.
    s->PrintSettings().Header = u"h"_s;
    s->Selection().SetActiveRow(3);
    s->Clear();
    EXPECT_EQ(s->Columns().Item(2), nullptr);
    EXPECT_EQ(s->Rows().Count(), 0);
    EXPECT_EQ(s->Hyperlinks().Count(), 0);
    EXPECT_EQ(s->Validations().Count(), 0);
    EXPECT_EQ(s->ConditionalFormats().Count(), 0);
    EXPECT_EQ(s->SelectedAreas().Count(), 0);
    EXPECT_EQ(s->Selection().ActiveRow(), 0);
    EXPECT_TRUE(s->PrintSettings().Header.isEmpty());
    EXPECT_EQ(s->Cells().CellCount(), 0);
    // The formats that only the columns and rows used are gone with them.
    xls.Sheets()[1]->Clear();
    EXPECT_EQ(xls.CellFormats()->Count(), xls.CellFormats()->DefaultCount());
}

// Cell formulas address defined names by position: deleting a name keeps them naming the
// same names, and a name that a cell formula uses is not deleted.
TEST(Workbook, DeletingANameKeepsCellFormulasOnTheirNames)
{
    TXLSWorkbook xls;
    TSheet *s = xls.Sheets()[0];
    TInternalNames &names = xls.GetInternalNames();
    // The names get the positions 0, 1 and 2 in this order, and the rest of the test depends on
    // it.
    for (const char *n : {"Alpha", "Beta", "Gamma"}) {
        TInternalName *name = names.Add();
        name->SetName(QString::fromLatin1(n));
        name->Formula = QByteArray("\x1E\x01\x00", 3);
        name->FormulaSize = 3;
    }
    // Encodes a formula text and stores the code in column 0. EncodeFormula returns the length of
    // all the bytes written to buf, while TokenSize gives the token length for that same formula,
    // so it has to be read before anything else is encoded.
    auto put = [&](int row, const QString &text) {
        std::uint8_t buf[256];
        const int n = xls.FormulaHandler().EncodeFormula(text, 0, false, sizeof buf, buf);
        s->AddFormulaCell(0, row, 15, ctNumberFormula,
                          QByteArray(reinterpret_cast<const char *>(buf), n),
                          std::uint32_t(xls.FormulaHandler().TokenSize()), {});
    };
    put(0, u"Gamma*2"_s);
    put(1, u"SUM(Beta,Gamma)"_s);
    put(2, u"Alpha+1"_s);
    // The array formula keeps its code apart from the cell's own, in ArrayData, so renumbering has
    // to reach there as well. Its third byte counts names from 1: 3 is Gamma, and it must become 2
    // once Alpha is gone.
    s->AddArrayFormulaCell(1, 0, 15, ctNumberArrayFormula, QByteArray("\x01\x00\x00\x01\x00", 5), 5,
                           0, QByteArray("\x43\x03\x00\x00\x00", 5), {});
    // The version is raised just for adding a formula that is kept as text and names Beta and
    // Gamma, then set back for the rest of the test.
    xls.SetVersion(xvExcel2007);
    s->AddFormulaCell2007(0, 3, 15, ctNumberFormula, u"Beta+Gamma"_s, XLSNoSharedFormula, 0, {});
    xls.SetVersion(xvExcel97);

    EXPECT_EQ(errorOf([&] { names.DeleteName(0); }), u"Name is in use"_s);  // A3 uses Alpha
    EXPECT_EQ(names.Count(), 3);
    EXPECT_EQ(xls.FormulaHandler().GetFormulaText(0, 0, 0), u"Gamma*2"_s);
    // This removes the last formula using Alpha, after which the same DeleteName call succeeds.
    // Beta and Gamma move from positions 1 and 2 to 0 and 1, and the formula texts must not
    // change.
    s->DeleteCell(0, 2);
    names.DeleteName(0);
    ASSERT_EQ(names.Count(), 2);
    EXPECT_EQ(xls.FormulaHandler().GetFormulaText(0, 0, 0), u"Gamma*2"_s);
    EXPECT_EQ(xls.FormulaHandler().GetFormulaText(0, 0, 1), u"SUM(Beta,Gamma)"_s);
    EXPECT_EQ(static_cast<TBaseArrayFormulaCell *>(s->FindCell(1, 0))->ArrayData,
              QByteArray("\x43\x02\x00\x00\x00", 5));
    EXPECT_EQ(xls.FormulaHandler().GetFormulaText(0, 0, 3), u"Beta+Gamma"_s);
    // Position 1 is now Gamma, which several formulas still use.
    EXPECT_EQ(errorOf([&] { names.DeleteName(1); }), u"Name is in use"_s);
    EXPECT_EQ(xls.FormulaHandler().GetFormulaText(0, 0, 0), u"Gamma*2"_s);

    // Clearing a sheet drops its _FilterDatabase name; when a formula still uses that name
    // the name stays and the sheet is cleared all the same.
    TInternalName *filter = names.Add();
    filter->Name = QByteArray("\0\x0D", 2);
    filter->Options = nameBuiltIn | nameHidden;
    // The name's sheet number counts from 1, so this ties it to the first sheet, the one that s
    // points to.
    filter->SheetIndex = 1;
    // Both this formula and the one on the second sheet use the filter name, now the third. The
    // first goes when its own sheet is cleared, so the other is what holds the name during the
    // first Clear.
    s->AddFormulaCell(5, 5, 15, ctNumberFormula, QByteArray("\x43\x03\x00\x00\x00", 5), 5, {});
    xls.Sheets().Add();
    xls.Sheets()[1]->AddFormulaCell(0, 0, 15, ctNumberFormula, QByteArray("\x43\x03\x00\x00\x00", 5), 5, {});
    s->Clear();
    EXPECT_EQ(s->Cells().CellCount(), 0);
    EXPECT_EQ(names.Count(), 3);
    xls.Sheets()[1]->DeleteCell(0, 0);
    // With the formula on the second sheet gone, clearing again drops the name, even though the
    // sheet has no cells left.
    s->Clear();
    EXPECT_EQ(names.Count(), 2);
}

// Formula code that can not be moved stops a copy or a move before anything changes.
TEST(Workbook, CopyWithBadFormulaCodeChangesNothing)
{
    for (bool move : {false, true}) {
        TXLSWorkbook xls;
        TSheet *s = xls.Sheets()[0];
        s->SetAsInteger(0, 0, 1);
        s->AddFormulaCell(0, 1, 15, ctNumberFormula, QByteArray("\x44\x00\x00\x00\xC0", 5), 5, {});
        // The bad code is in the last cell of the rectangle. An operation that changed cells while
        // walking through them would already have handled the first two when it met this one.
        s->AddFormulaCell(0, 2, 15, ctNumberFormula, QByteArray("\xFF\x00", 2), 2, {});
        // Both methods take the same arguments, so one pointer to a member function lets the loop
        // run the same checks on a copy and on a move.
        const auto op = move ? &TXLSWorkbook::MoveCells : &TXLSWorkbook::CopyCells;
        EXPECT_THROW((xls.*op)(0, 0, 0, 0, 2, 0, 1, 1, ccoCopyCells | ccoAdjustRefs), EXLSError);
        EXPECT_EQ(s->Cells().CellCount(), 3) << move;
        EXPECT_EQ(s->GetAsInteger(0, 0), 1);
        // The good formula must still read A1: its references may not have been shifted in place
        // before the error was found.
        EXPECT_EQ(xls.FormulaHandler().GetFormulaText(0, 0, 1), u"A1"_s);
        EXPECT_EQ(s->GetCellType(1, 1), 0);
    }
}

} // namespace
