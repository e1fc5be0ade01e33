// What the calculation of formulas may cost: texts no longer than a cell holds, the work of a
// package's read bounded as a whole, a cell that can not be calculated tried once, and defined
// names nested deeper than the machine stack would take.
#include "BiffBytes.h"
#include "EvalWorkbook.h"
#include "PackageBytes.h"

#include "XLSWorkbookSheet.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <cmath>
#include <map>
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
        // Enough for walking the chain a few times (each cell encoded, and failed once), far
        // too little for walking it once per cell.
        const std::int64_t perCell = TFormulaCalcState::EncodeWork + TFormulaCalcState::FailWork + 16;
        EXPECT_EQ(CalculateUnvalued(wb, 4 * perCell * n), failing ? n : 0);
        EXPECT_EQ(after->GetAsFloat(0, 0), 2.0);
        EXPECT_EQ(hasValue(s, 0, 0), !failing);
        if (!failing)
            EXPECT_EQ(s->GetAsFloat(0, 0), n + 1.0);
        EXPECT_TRUE(wb.ReadLeftOut.isEmpty()) << wb.ReadLeftOut.join(u'\n').toStdString();
    }
}

// The read says how many formulas keep having no value, whatever the point where its work
// runs out: before the first sheet, within a sheet whose cells bring those of the next sheet
// (calculated, but not yet reached), within the last sheet, or not at all (the cells that
// fail are then no word of the bound).
TEST(FormulaCalcBounds, TheFormulasLeftWithoutAValueAreCountedExactly)
{
    const int n = 300;
    const std::int64_t perRow = 2 * (TFormulaCalcState::EncodeWork + 16) + TFormulaCalcState::EncodeWork +
                                TFormulaCalcState::FailWork;
    for (const std::int64_t work : {std::int64_t(0), perRow * n / 2, perRow * n + 20 * n, std::int64_t(1) << 30}) {
        SCOPED_TRACE(work);
        TXLSWorkbook wb;
        TSheet *first = wb.GetSheet(0);
        TSheet *second = wb.Sheets().Add();
        TSheet *third = wb.Sheets().Add();
        for (int row = 0; row < n; ++row) {
            unvalued(first, 0, row, u"'%1'!A%2+1"_s.arg(second->Name()).arg(row + 1));
            unvalued(first, 1, row, u"SQRT(4)"_s);   // fails: no OnFunction
            unvalued(second, 0, row, u"%1+1"_s.arg(row));
            unvalued(third, 0, row, u"%1*2"_s.arg(row));
        }
        const int left = CalculateUnvalued(wb, work);
        int without = 0;
        for (TSheet *s : {first, second, third})
            s->Cells().ForEachCell([&](TCell *c) {
                without += c->IsFormula() && !static_cast<const TFormulaCell *>(c)->HasValue();
            });
        EXPECT_EQ(left, without);
        if (work == std::int64_t(1) << 30) {
            EXPECT_EQ(left, n);   // the SQRTs
            EXPECT_TRUE(wb.ReadLeftOut.isEmpty()) << wb.ReadLeftOut.join(u'\n').toStdString();
            EXPECT_EQ(first->GetAsFloat(0, n - 1), double(n + 1));
            EXPECT_EQ(third->GetAsFloat(0, n - 1), 2.0 * (n - 1));
        } else {
            EXPECT_GT(left, n);
            ASSERT_EQ(wb.ReadLeftOut.size(), 1);
            EXPECT_TRUE(wb.ReadLeftOut[0].startsWith(u"%1 formula(s) without a value not calculated"_s.arg(left)))
                << wb.ReadLeftOut[0].toStdString();
        }
    }
}

// Formulas whose calculation fails (a text that does not encode: a reference past the last
// row of Excel 97 code; a function the library does not know) spend the read's work as their
// encoding and their failure cost, not one unit per character: many of them end at the bound
// of the work like any other formulas, and say so.
TEST(FormulaCalcBounds, FormulasThatFailSpendTheWorkTheyCost)
{
    const int n = 4000;
    const struct {
        const char *name;
        QString formula;
    } cases[] = {
        {"a reference past the last row", u"A70000+1"_s},
        {"a function not calculated", u"SQRT(4)"_s},
        {"each on the one after it, the last past the last row", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TXLSWorkbook wb;
        TSheet *s = wb.GetSheet(0);
        for (int row = 0; row < n; ++row)
            unvalued(s, 0, row, !c.formula.isEmpty() ? c.formula : row + 1 < n ? u"A%1+1"_s.arg(row + 2) : u"A70000"_s);
        // Below what n encodings and failures take.
        const std::int64_t work = std::int64_t(n) * (TFormulaCalcState::EncodeWork + TFormulaCalcState::FailWork) / 2;
        EXPECT_EQ(CalculateUnvalued(wb, work), n);
        ASSERT_EQ(wb.ReadLeftOut.size(), 1);
        EXPECT_TRUE(wb.ReadLeftOut[0].contains(u"stopped at the bound of its work"_s)) << wb.ReadLeftOut[0].toStdString();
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

// A result text longer than one record of an Excel 97 file holds is written in a STRING record
// and the CONTINUE records that follow it, and read back whole by the reader and by xlrd; only
// a text longer than a cell holds costs that value (not the whole file): the formula is
// written without it and the save names the cell.
TEST(FormulaCalcBounds, LongResultTextsAreWrittenInContinueRecords)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TXLSWorkbook wb;
    TSheet *s = wb.GetSheet(0);
    s->SetAsString(1, 0, QString(10000, u'x'));
    s->SetAsString(1, 1, QString(2055, QChar(0x4E2D)));
    unvalued(s, 0, 0, u"B1&B1"_s);
    unvalued(s, 0, 1, u"LEFT(B1,3)&\"y\""_s);   // no value: LEFT is not calculated
    unvalued(s, 0, 2, u"\"ab\"&\"c\""_s);
    // 4110 characters fill one record, 4111 need a CONTINUE; 32767 are the most a cell holds.
    const struct {
        int row;
        QString formula;
        int length;
    } fills[] = {
        {3, u"B2&B2"_s, 4110},
        {4, u"B2&B2&\"z\""_s, 4111},
        {5, u"B1&B1&B1&LEFT(B1,2767)"_s, 32767},
    };
    for (const auto &f : fills)
        unvalued(s, 0, f.row, f.formula);
    EXPECT_EQ(CalculateUnvalued(wb, std::int64_t(1) << 20), 2);   // LEFT is not calculated
    // What the calculation does not make, a package's stored value may hold.
    TFormulaCellResult stored;
    stored.Text = QString(32767, u'w');
    s->AddFormulaCell2007(0, 5, 0, ctStringFormula, u"B1&B1&B1&LEFT(B1,2767)"_s, XLSNoSharedFormula, 0, stored);
    stored.Text = QString(32768, u'v');
    s->AddFormulaCell2007(0, 6, 0, ctStringFormula, u"B1&B1&B1&LEFT(B1,2768)"_s, XLSNoSharedFormula, 0, stored);
    ASSERT_EQ(s->GetAsString(0, 0).size(), 20000);
    const QString path = dir.filePath(u"long.xls"_s);
    wb.SetFilename(path);
    ASSERT_NO_THROW(wb.Write());
    const QStringList &leftOut = wb.PackageData().LeftOut;
    EXPECT_EQ(leftOut.filter(u"a text of"_s).size(), 1) << leftOut.join(u'\n').toStdString();
    EXPECT_EQ(leftOut.filter(u"A7 (a text of 32768 characters"_s).size(), 1) << leftOut.join(u'\n').toStdString();
    const std::map<int, QString> texts = {
        {0, QString(20000, u'x')},
        {3, QString(4110, QChar(0x4E2D))},
        {4, QString(4110, QChar(0x4E2D)) + u"z"_s},
        {5, QString(32767, u'w')},
    };
    TXLSWorkbook back;
    back.SetFilename(path);
    back.Read();
    TSheet *t = back.GetSheet(0);
    EXPECT_EQ(t->GetFormulaText(0, 0), u"B1&B1"_s);
    EXPECT_EQ(t->GetAsString(0, 2), u"abc"_s);
    EXPECT_EQ(t->GetAsString(1, 0).size(), 10000);
    for (const auto &[row, text] : texts) {
        ASSERT_EQ(t->GetCellType(0, row), ctStringFormula) << row;
        EXPECT_EQ(t->GetAsString(0, row), text) << row;
    }
    EXPECT_EQ(t->GetFormulaText(0, 6), u"B1&B1&B1&LEFT(B1,2768)"_s);
    // xlrd reads the same texts; no record is longer than a record may be.
    const QJsonObject dump = biffbytes::xlrdDump(path);
    std::map<int, QString> xlrdTexts;
    for (const QJsonValue &c : dump[u"sheets"_s].toArray()[0].toObject()[u"cells"_s].toArray())
        if (c.toArray()[0].toInt() == 0 && texts.count(c.toArray()[1].toInt()))
            xlrdTexts[c.toArray()[1].toInt()] = c.toArray()[3].toString();
    EXPECT_TRUE(xlrdTexts == texts);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The CONTINUE records after each STRING record (A1, A3, A4, A5, A6).
    std::vector<int> continues;
    bool afterString = false;
    for (const biffbytes::Rec &r : biffbytes::records(biffbytes::workbookStream(file.readAll()))) {
        EXPECT_LE(r.data.size(), 8224);
        if (r.id == 0x0207)
            continues.push_back(0);
        else if (r.id == 0x003C && afterString)
            ++continues.back();
        afterString = r.id == 0x0207 || (r.id == 0x003C && afterString);
    }
    EXPECT_EQ(continues, (std::vector<int>{4, 0, 0, 1, 7}));
}

} // namespace
