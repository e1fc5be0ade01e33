// What the calculation of formulas may cost: texts no longer than a cell holds, the work of a
// package's read bounded as a whole, a cell that can not be calculated tried once, and defined
// names nested deeper than the machine stack would take.
#include "EvalWorkbook.h"
#include "PackageBytes.h"

#include "XLSWorkbookSheet.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <tuple>

using namespace Qt::StringLiterals;
using namespace evalwb;

namespace {

// A formula cell of a package without a value, as the reader leaves it.
void unvalued(TSheet *s, int col, int row, const QString &text)
{
    TFormulaCellResult none;
    TCell *c = s->AddFormulaCell2007(col, row, 0, ctNumberFormula, text, XLSNoSharedFormula, 0, none);
    static_cast<TFormulaCell *>(c)->SetHasValue(false);
}

bool hasValue(TSheet *s, int col, int row)
{
    const auto *f = static_cast<const TFormulaCell *>(s->FindCell(col, row));
    return f && f->IsFormula() && f->HasValue();
}

TEST(FormulaCalcBounds, TextsLongerThanACellHoldsAreValueErrors)
{
    TXLSWorkbook wb;
    wb.GetSheet(0)->SetAsString(0, 0, QString(32766, u'x'));   // A1
    struct Case {
        const char *formula;
        int length;              // of the text, or -1
        const char *expected;    // when no text
    } cases[] = {
        {"A1&\"a\"", 32767, ""},
        {"A1&\"ab\"", -1, "#VALUE!"},
        {"\"a\"&A1&\"b\"", -1, "#VALUE!"},
        {"CONCATENATE(A1,\"a\")", 32767, ""},
        {"CONCATENATE(A1,\"a\",\"b\")", -1, "#VALUE!"},
        {"CONCATENATE(\"b\",A1,1/0)", -1, "#DIV/0!"},
        {"CONCATENATE(1/0,A1,\"ab\")", -1, "#DIV/0!"},
        {"ISERROR(A1&A1)", -1, "TRUE"},
        {"A1&A1=A1", -1, "#VALUE!"},
    };
    for (const Case &c : cases) {
        const TFormulaValue v = eval(wb, QString::fromLatin1(c.formula));
        if (c.length >= 0) {
            ASSERT_EQ(v.ValType, fvString) << c.formula;
            EXPECT_EQ(v.FVString.size(), c.length) << c.formula;
        } else {
            EXPECT_EQ(show(v), QString::fromLatin1(c.expected)) << c.formula;
        }
    }
}

// A chain of cells that each double the text of the one before: the cells past the longest
// text get #VALUE!, and the texts made stay within the work of the calculation.
TEST(FormulaCalcBounds, DoublingTextsStopAtTheLongestText)
{
    TXLSWorkbook wb;
    TSheet *s = wb.GetSheet(0);
    s->SetAsString(0, 0, u"abcdefghij"_s);
    const int rows = 64;
    for (int row = 1; row < rows; ++row)
        unvalued(s, 0, row, u"A%1&A%1"_s.arg(row));
    unvalued(s, 1, 0, u"CONCATENATE(A1,A1,A1,A1,A1,A1,A1,A1,A1,A1,A1,A1,A1,A1,A1,A1,A1,A1,A1,A1,A1,A1,A1,A1,A1,A1,A1,A1,A1,A1)"_s);
    for (int row = 1; row < rows; ++row)
        unvalued(s, 1, row, u"CONCATENATE(%1)"_s.arg(QStringList(30, u"B%1"_s.arg(row)).join(u',')));
    EXPECT_EQ(CalculateUnvalued(wb, std::int64_t(1) << 24), 0);
    for (int row = 1; row < rows; ++row) {
        const double length = 10.0 * std::pow(2.0, row);
        if (length <= 32767)
            EXPECT_EQ(s->GetAsString(0, row).size(), qsizetype(length)) << row;
        else
            EXPECT_EQ(s->GetAsString(0, row), u"#VALUE!"_s) << row;
    }
    EXPECT_EQ(s->GetAsString(1, 0).size(), 300);
    EXPECT_EQ(s->GetAsString(1, 1).size(), 9000);
    for (int row = 2; row < rows; ++row)
        EXPECT_EQ(s->GetAsString(1, row), u"#VALUE!"_s) << row;
}

// A package's read spends a bounded work on its formulas without a value, whatever their
// count: eight times the formulas get no more of them calculated, and the read says once how
// many keep having none.
TEST(FormulaCalcBounds, TheReadSpendsTheSameWorkWhateverTheFormulas)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Each formula makes a text of 32,000 characters: the read's work values some hundreds.
    auto valuedOf = [&](int formulas, QStringList &leftOut) {
        QString rows = u"<row r=\"1\"><c r=\"B1\" t=\"inlineStr\"><is><t>%1</t></is></c></row>"_s.arg(QString(16000, u'x'));
        for (int r = 2; r <= formulas + 1; ++r)
            rows += u"<row r=\"%1\"><c r=\"A%1\"><f>B1&amp;B1</f></c></row>"_s.arg(r);
        QJsonObject parts = oneSheetParts(false);
        parts[u"xl/worksheets/sheet1.xml"_s] = u"<worksheet xmlns=\"%1\"><sheetData>%2</sheetData></worksheet>"_s.arg(kMainNs, rows);
        const QString path = dir.filePath(u"f%1.xlsx"_s.arg(formulas));
        buildPackage(path, parts);
        TXLSWorkbook wb;
        wb.SetFilename(path);
        wb.Read();
        TSheet *s = wb.GetSheet(0);
        int valued = 0;
        for (int r = 1; r <= formulas; ++r)
            valued += hasValue(s, 0, r);
        EXPECT_EQ(s->GetAsString(0, 1).size(), 32000);
        leftOut = wb.ReadLeftOut;
        return valued;
    };
    QStringList small, large;
    const int fewer = valuedOf(2048, small);
    const int more = valuedOf(8 * 2048, large);
    EXPECT_GT(fewer, 0);
    EXPECT_LT(fewer, 2048);
    EXPECT_EQ(more, fewer);
    for (const auto &[list, formulas, valued] : {std::tuple{small, 2048, fewer}, std::tuple{large, 8 * 2048, more}}) {
        ASSERT_EQ(list.size(), 1) << list.join(u'\n').toStdString();
        EXPECT_TRUE(list[0].startsWith(u"%1 formula(s) without a value not calculated"_s.arg(formulas - valued)))
            << list[0].toStdString();
    }
}

// A long chain whose far end can not be calculated: every cell of it fails with that end, once,
// and the work left calculates the cells after it.
TEST(FormulaCalcBounds, ACellThatFailedFailsAtOnceForTheCellsAboveIt)
{
    const int n = 4000;
    for (const bool failing : {true, false}) {
        SCOPED_TRACE(failing ? "far end fails" : "far end calculates");
        TXLSWorkbook wb;
        TSheet *s = wb.GetSheet(0);
        for (int row = 0; row < n - 1; ++row)
            unvalued(s, 0, row, u"A%1+1"_s.arg(row + 2));
        unvalued(s, 0, n - 1, failing ? u"SQRT(4)"_s : u"2"_s);   // no OnFunction: SQRT fails
        TSheet *after = wb.Sheets().Add();
        unvalued(after, 0, 0, u"1+1"_s);
        // Enough for walking the chain a few times, far too little for walking it once per cell.
        EXPECT_EQ(CalculateUnvalued(wb, std::int64_t(64) * n), failing ? n : 0);
        EXPECT_EQ(after->GetAsFloat(0, 0), 2.0);
        EXPECT_EQ(hasValue(s, 0, 0), !failing);
        if (!failing)
            EXPECT_EQ(s->GetAsFloat(0, 0), n + 1.0);
        EXPECT_TRUE(wb.ReadLeftOut.isEmpty()) << wb.ReadLeftOut.join(u'\n').toStdString();
    }
}

// Defined names that name each other deeper than the nesting the stack takes: the value, as
// the spreadsheet programs give it; a name used twice by each of the next is calculated once
// per cell, and a name that uses itself is still #REF!.
TEST(FormulaCalcBounds, NamesNestedDeepGiveTheirValues)
{
    TXLSWorkbook wb;
    addName(wb, u"n_0"_s, u"1"_s);
    const int deep = 600;
    for (int k = 1; k <= deep; ++k)
        addName(wb, u"n_%1"_s.arg(k), u"n_%1+1"_s.arg(k - 1));
    addName(wb, u"d_0"_s, u"\"ab\""_s);
    for (int k = 1; k <= 60; ++k)
        addName(wb, u"d_%1"_s.arg(k), u"d_%1&d_%1"_s.arg(k - 1));
    EXPECT_EQ(show(eval(wb, u"n_%1"_s.arg(deep))), u"%1"_s.arg(deep + 1));
    EXPECT_EQ(show(eval(wb, u"n_300*2+n_150"_s)), u"753"_s);
    EXPECT_EQ(eval(wb, u"d_13"_s).FVString.size(), 16384);
    EXPECT_EQ(show(eval(wb, u"d_14"_s)), u"#VALUE!"_s);
    // Through the read's bounded calculation: 2^60 walks unless each name is calculated once.
    TSheet *s = wb.GetSheet(0);
    unvalued(s, 0, 0, u"d_60"_s);
    unvalued(s, 0, 1, u"n_%1-n_0"_s.arg(deep));
    EXPECT_EQ(CalculateUnvalued(wb, std::int64_t(1) << 20), 0);
    EXPECT_EQ(s->GetAsString(0, 0), u"#VALUE!"_s);
    EXPECT_EQ(s->GetAsFloat(0, 1), double(deep));
    // A loop of names deeper than the stack still comes back as #REF!.
    addName(wb, u"l_0"_s, u"1"_s);
    for (int k = 1; k <= 400; ++k)
        addName(wb, u"l_%1"_s.arg(k), u"l_%1"_s.arg(k - 1));
    int tokens = 0;
    const QByteArray code = encode(wb, u"l_400+1"_s, &tokens);
    TInternalName *first = wb.GetInternalNames().GetItem(wb.GetInternalNames().Count() - 401);
    ASSERT_EQ(first->GetName(), u"l_0"_s);
    first->Formula = code;
    first->FormulaSize = std::uint16_t(tokens);
    EXPECT_EQ(show(eval(wb, u"l_200"_s)), u"#REF!"_s);
}

// A result text longer than one record of an Excel 97 file holds costs that value, not the
// whole file: the formula is written without it and the save names the cell.
TEST(FormulaCalcBounds, ALongResultTextIsWrittenWithoutItsValue)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TXLSWorkbook wb;
    TSheet *s = wb.GetSheet(0);
    s->SetAsString(1, 0, QString(10000, u'x'));
    unvalued(s, 0, 0, u"B1&B1"_s);
    unvalued(s, 0, 1, u"LEFT(B1,3)&\"y\""_s);   // no value: LEFT is not calculated
    unvalued(s, 0, 2, u"\"ab\"&\"c\""_s);
    EXPECT_EQ(CalculateUnvalued(wb, std::int64_t(1) << 20), 1);
    ASSERT_EQ(s->GetAsString(0, 0).size(), 20000);
    const QString path = dir.filePath(u"long.xls"_s);
    wb.SetFilename(path);
    ASSERT_NO_THROW(wb.Write());
    const QStringList &leftOut = wb.PackageData().LeftOut;
    EXPECT_EQ(leftOut.filter(u"A1 (a text of 20000 characters"_s).size(), 1) << leftOut.join(u'\n').toStdString();
    TXLSWorkbook back;
    back.SetFilename(path);
    back.Read();
    TSheet *t = back.GetSheet(0);
    EXPECT_EQ(t->GetFormulaText(0, 0), u"B1&B1"_s);
    EXPECT_EQ(t->GetAsString(0, 2), u"abc"_s);
    EXPECT_EQ(t->GetAsString(1, 0).size(), 10000);
}

} // namespace
