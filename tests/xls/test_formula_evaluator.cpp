// The formula evaluator: operators, the built-in functions and their edge cases, references,
// names, 3-D references, the OnFunction event, bad token code, circular references and long
// chains of cells, and the results stored by a sheet calculation.
#include "EvalWorkbook.h"

#include <gtest/gtest.h>

#include <QLocale>

using namespace Qt::StringLiterals;
using namespace evalwb;

namespace {

// Sheet1: A1 1, A2 2 (integer), A3 "5" (text), A4 blank cell, A5 missing, A6 #DIV/0! cell,
// B1:B4 10,20,30,40, C1:C4 "a","b","c","d". Sheet2: A1 100, B1 "x".
struct Book {
    // Each test builds its own Book, so the names, formulas, sheets and handlers it adds to this
    // workbook do not reach other tests.
    TXLSWorkbook wb;
    Book()
    {
        TSheet *s = wb.GetSheet(0);
        // The cell calls take the column first and then the row, both counted from 0, so (0, 2) is
        // A3 and (1, 0) is B1.
        s->AddFloatCell(0, 0, 15, 1);
        s->SetAsInteger(0, 1, 2);
        s->SetAsString(0, 2, u"5"_s);
        s->AddBlankCell(0, 3, 15);
        // Row index 4 is passed over on purpose: A5 has no cell at all, while A4 has a blank one,
        // and the tables use both. Error index 2 is the one shown as #DIV/0!.
        s->AddErrorCell(0, 5, 15, 2);
        for (int i = 0; i < 4; ++i) {
            s->AddFloatCell(1, i, 15, 10.0 * (i + 1));
            s->SetAsString(2, i, QString(QChar(u'a' + i)));
        }
        TSheet *t = wb.Sheets().Add();
        t->AddFloatCell(0, 0, 15, 100);
        t->SetAsString(1, 0, u"x"_s);
    }
    // The result is compared as text that still tells the types apart: a string shows in quotes
    // and a number without them, so "5" as text and 5 as a number cannot pass for each other.
    QString operator()(const QString &text) { return show(eval(wb, text)); }
};

struct Case {
    const char *formula;
    const char *expected;
};

void runTable(Book &b, std::initializer_list<Case> cases)
{
    // A mismatch is reported with its formula and the loop goes on. A formula that raises would
    // leave the loop, so the raising ones are kept out of these tables and tested through errorOf.
    for (const Case &c : cases)
        EXPECT_EQ(b(QString::fromUtf8(c.formula)), QString::fromUtf8(c.expected)) << c.formula;
}

} // namespace

TEST(FormulaEvaluator, OperatorsConversionsAndPrecedence)
{
    Book b;
    // Powers group from the left, so 2^3^2 is 8^2 = 64, and the sign binds before the power, so
    // -2^2 is (-2)^2 = 4. Numbers joined to a text are written with up to 15 significant digits,
    // and a result too large for a double, such as 10^400, is #NUM!.
    runTable(b, {
                    {"1+2*3", "7"},
                    {"(1+2)*3", "9"},
                    {"2^3^2", "64"},
                    {"-2^2", "4"},
                    {"10-4-3", "3"},
                    {"7/2", "3.5"},
                    {"1/0", "#DIV/0!"},
                    {"\"abc\"+1", "#VALUE!"},
                    {"\"5\"+1", "6"},
                    {"\" 2.5 \"*2", "5"},
                    {"TRUE+1", "2"},
                    {"50%", "0.5"},
                    {"A1+A4", "1"},   // a blank cell counts as 0
                    {"A6+1", "#DIV/0!"},
                    {"\"a\"&1&TRUE", "\"a1TRUE\""},
                    {"1/3&\"\"", "\"0.333333333333333\""},
                    {"10^20&\"\"", "\"1E+20\""},
                    {"10^-7&\"\"", "\"1E-7\""},
                    {"\"a\"&A6", "#DIV/0!"},
                    {"\"abc\"=\"ABC\"", "TRUE"},
                    {"\"a\"<\"b\"", "TRUE"},
                    {"2<10", "TRUE"},
                    {"A4=0", "TRUE"},
                    {"A4=\"\"", "TRUE"},
                    {"1<>1", "FALSE"},
                    {"3>=3", "TRUE"},
                    {"(-8)^(1/3)", "#NUM!"},
                    {"0^-1", "#DIV/0!"},
                    {"10^400", "#NUM!"},
                    {"#N/A", "#N/A"},
                    {"B1:B4", "#VALUE!"},   // no cell of the area in row 11
                });
}

TEST(FormulaEvaluator, ReferencesAreasNamesAndOtherSheets)
{
    Book b;
    // The three names cover an area, a single cell on another sheet and a constant. Far*Half is
    // therefore 100 * 0.5 = 50, with no sheet named in the formula itself.
    addName(b.wb, u"Total"_s, u"Sheet1!$B$1:$B$4"_s);
    addName(b.wb, u"Far"_s, u"Sheet2!$A$1"_s);
    addName(b.wb, u"Half"_s, u"0.5"_s);
    runTable(b, {
                    {"SUM(B1:B4)", "100"},
                    {"SUM(Total)", "100"},
                    {"Far*Half", "50"},
                    {"Sheet2!A1+1", "101"},
                    {"SUM(Sheet2!A1:B1)", "100"},
                    {"A5", "#N/A"},   // a formula that is only a missing cell
                    {"A4", "#N/A"},
                    {"A3", "\"5\""},
                    {"ROW(B3)", "3"},
                    {"COLUMN(C2:C4)", "3"},
                    {"ROW()", "11"},
                    {"COLUMN()", "11"},
                    {"SUM({1,2;3,4})", "10"},
                });
    // Intersection (the encoder writes no ptgIsect): B1:B2 B2:B4 and B1:B2 C3:C4.
    auto isect = [&](int c2) {
        // Each area is 9 bytes: 0x25, first row, last row, first column, last column, two bytes
        // each with the low byte first. 0x0F at offset 18 intersects the two, and the last four
        // bytes call function 4 (SUM) with one argument. The explicit length is needed because the
        // code contains zero bytes.
        QByteArray code("\x25\x00\x00\x01\x00\x01\xC0\x01\xC0"
                        "\x25\x01\x00\x03\x00\x01\xC0\x01\xC0\x0F\x22\x01\x04\x00",
                        23);
        // Offsets 14 and 16 are the low bytes of the second area's first and last column, so both
        // must change together to keep it one column wide.
        code[14] = code[16] = char(c2);
        // Cutting at 19 keeps both areas and the intersection operator and drops only the 4 bytes
        // of the SUM call.
        if (c2 != 1)
            code.truncate(19);   // the error itself (SUM passes errors over)
        return show(EvaluateFormula(b.wb, code, int(code.size()), 0, 0, 0));
    };
    // B1:B2 and B2:B4 share only B2, so the sum is 20.
    EXPECT_EQ(isect(1), u"20"_s);
    // Column 2 moves the second area to column C, which has no cell in common with B1:B2.
    EXPECT_EQ(isect(2), u"#NULL!"_s);
    // Range of B1:B2 and B4: the area around both.
    const QByteArray rangeCode("\x25\x00\x00\x01\x00\x01\xC0\x01\xC0\x24\x03\x00\x01\xC0"
                               "\x11\x22\x01\x04\x00",
                               19);
    // The result must include B3, which neither operand names: 10+20+30+40 = 100, where the
    // operands' own cells would give only 70.
    EXPECT_EQ(show(EvaluateFormula(b.wb, rangeCode, int(rangeCode.size()), 0, 0, 0)), u"100"_s);
    // Union of B1 and B4:B4, summed.
    const QByteArray unionCode("\x24\x00\x00\x01\xC0\x25\x03\x00\x03\x00\x01\xC0\x01\xC0"
                               "\x10\x22\x01\x04\x00",
                               19);
    // A union adds no cells between its parts: 10+40 = 50, where the area around both would give
    // 100.
    EXPECT_EQ(show(EvaluateFormula(b.wb, unionCode, int(unionCode.size()), 0, 0, 0)), u"50"_s);
    // In row 3 a one-column area stands for its cell in that row.
    EXPECT_EQ(show(eval(b.wb, u"B1:B4*2"_s, 0, 5, 2)), u"60"_s);
}

TEST(FormulaEvaluator, BuiltInFunctions)
{
    Book b;
    // Some results worked out: NPV(0.1,B1:B2) is 10/1.1 + 20/1.21 = 25.6198; STDEV(B1:B4) has
    // squared deviations of 500 in total, over 3, and the root of that is 12.9099. MOD takes the
    // divisor's sign: -3 - 2*INT(-1.5) = 1. ROUND takes halves away from zero, and gives 1.01 for
    // 1.005 although the nearest double lies slightly below it. LOOKUP takes the last key not
    // above the value, so 25 finds 20 and returns "b".
    runTable(b, {
                    {"COUNT(A1:A6)", "2"},
                    {"SUM(A1:A6)", "8"},   // text "5" counts, blank, missing and error pass
                    {"AVERAGE(A1:A4)", "2"},   // 8 / 4 cells
                    {"AVERAGE(B1:B4)", "25"},
                    {"MIN(B1:B4,5)", "5"},
                    {"MAX(-1,-2)", "-1"},
                    {"MIN(A1:A4)", "#VALUE!"},
                    {"MIN(B1:B4,A6)", "#VALUE!"},
                    {"IF(1,\"a\",\"b\")", "\"a\""},
                    {"IF(0,\"a\",\"b\")", "\"b\""},
                    {"IF(\"TRUE\",1,2)", "1"},
                    {"ISNA(A4)", "TRUE"},
                    {"ISNA(#N/A)", "TRUE"},
                    {"ISERROR(#N/A)", "TRUE"},
                    {"ISERROR(A6)", "TRUE"},
                    {"ISERROR(1)", "FALSE"},
                    {"ISNUMBER(B1:B4)", "TRUE"},
                    {"ISNUMBER(A3)", "FALSE"},
                    {"NA()", "#N/A"},
                    {"NPV(0.1,B1:B2)", "25.6198347107438"},
                    {"NPV(-1,1,2)", "#DIV/0!"},
                    {"STDEV(B1:B4)", "12.9099444873581"},
                    {"STDEV(5)", "#DIV/0!"},
                    {"DOLLAR(1234.567)", "\"$1,234.57\""},
                    {"DOLLAR(-1234.567,1)", "\"-$1,234.6\""},
                    {"DOLLAR(1250,-2)", "\"$1,300\""},
                    {"FIXED(1234567.891)", "\"1,234,567.89\""},
                    {"FIXED(1234.5,0,TRUE)", "\"1235\""},
                    {"FIXED(-0.5,0)", "\"-1\""},
                    {"SIN(0)", "0"},
                    {"COS(0)", "1"},
                    {"TAN(0)", "0"},
                    {"ATAN(1)*4", "3.14159265358979"},
                    {"PI()", "3.14159265358979"},
                    {"EXP(1)", "2.71828182845905"},
                    {"LN(EXP(2))", "2"},
                    {"LN(0)", "#NUM!"},
                    {"LOG10(-1)", "#NUM!"},
                    {"LOG10(1000)", "3"},
                    {"EXP(1000)", "#NUM!"},
                    {"ABS(-3)", "3"},
                    {"SIGN(-3)", "-1"},
                    {"SIN(A6)", "#DIV/0!"},
                    {"INT(-1.5)", "-2"},
                    {"INT(1.5)", "1"},
                    {"MOD(-3,2)", "1"},
                    {"MOD(3,-2)", "-1"},
                    {"MOD(5,0)", "#DIV/0!"},
                    {"ROUND(2.5,0)", "3"},
                    {"ROUND(-2.5,0)", "-3"},
                    {"ROUND(1.005,2)", "1.01"},
                    {"ROUND(1234,-2)", "1200"},
                    {"TRUE()", "TRUE"},
                    {"AND(1,TRUE)", "TRUE"},
                    {"AND(1,0)", "FALSE"},
                    {"OR(0,FALSE)", "FALSE"},
                    {"OR(A6,1)", "#VALUE!"},
                    {"NOT(0)", "TRUE"},
                    {"CONCATENATE(\"a\",1.5,TRUE)", "\"a1.5TRUE\""},
                    {"CONCATENATE(\"a\",A6)", "#DIV/0!"},
                    {"LOOKUP(25,B1:B4,C1:C4)", "\"b\""},
                    {"LOOKUP(10,B1:B4,C1:C4)", "\"a\""},   // an equal first cell matches
                    {"LOOKUP(40,B1:B4)", "40"},
                    {"LOOKUP(5,B1:B4,C1:C4)", "#N/A"},
                    {"LOOKUP(\"c\",C1:C4,B1:B4)", "30"},
                    {"LOOKUP(100,Sheet2!A1:A1)", "100"},   // 3-D areas read their sheet
                });
}

TEST(FormulaEvaluator, TextsUseThePointWhateverTheLocale)
{
    Book b;
    // A default-constructed QLocale copies the current default. It is kept because setDefault
    // works on the whole process and would otherwise carry over into later tests.
    const QLocale old;
    // German swaps the two signs, with a comma for decimals and a point for groups, so a
    // conversion that followed the default locale would show in each of the checks below.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(b(u"\"2.5\"*2"_s), u"5"_s);
    // The comma is not accepted as a decimal sign even under a locale that uses it, so the text is
    // no number.
    EXPECT_EQ(b(u"\"2,5\"*2"_s), u"#VALUE!"_s);
    EXPECT_EQ(b(u"1.25&\"\""_s), u"\"1.25\""_s);
    EXPECT_EQ(b(u"FIXED(1234.5,1)"_s), u"\"1,234.5\""_s);
    QLocale::setDefault(old);
}

TEST(FormulaEvaluator, RaisesTheFixedErrors)
{
    Book b;
    // The cases here must raise an exception rather than return an error value such as #VALUE!,
    // and its message is compared word for word.
    EXPECT_EQ(errorOf([&] { eval(b.wb, u"IF(0,\"a\")"_s); }), u"Can not calculate function IF"_s);
    // SQRT is a known function that the evaluator leaves to OnFunction. With no handler set here
    // it raises; the test of OnFunction below supplies a result for the same call.
    EXPECT_EQ(errorOf([&] { eval(b.wb, u"SQRT(4)"_s); }), u"Can not calculate function SQRT"_s);
    // Unlike the arithmetic operators, which convert a text or give #VALUE!, SIN refuses a text
    // argument by raising.
    EXPECT_EQ(errorOf([&] { eval(b.wb, u"SIN(\"x\")"_s); }),
              u"Wrong type of argument in function SIN"_s);
    EXPECT_EQ(errorOf([&] { eval(b.wb, u"ROW(1)"_s); }), u"Argument must be a reference"_s);
    EXPECT_EQ(errorOf([&] { eval(b.wb, u"LOOKUP(1,B1:C2)"_s); }),
              u"Wrong type of argument to function LOOKUP"_s);
    EXPECT_EQ(errorOf([&] { eval(b.wb, u"IF(B1:B4,1)"_s); }),
              u"[int] Cell reference is not possible here"_s);

    // Token code that no encoder makes.
    auto raw = [&](const QByteArray &code) {
        // The code is evaluated as if it stood in A1 of the first sheet, and the size is passed
        // explicitly because the bytes include zeros.
        return show(EvaluateFormula(b.wb, code, int(code.size()), 0, 0, 0));
    };
    EXPECT_EQ(errorOf([&] { raw(QByteArray("\x01\x00\x00\x00\x00", 5)); }),
              u"Illegal ptg in formula"_s);
    // 0x03 is addition, here with nothing on the stack; the next case pushes the integer 1 first,
    // so that just one of its two operands is missing.
    EXPECT_EQ(errorOf([&] { raw(QByteArray("\x03", 1)); }), u"Value is missing"_s);
    EXPECT_EQ(errorOf([&] { raw(QByteArray("\x1E\x01\x00\x03", 4)); }), u"Value is missing"_s);
    EXPECT_EQ(errorOf([&] { raw(QByteArray("\x15", 1)); }), u"Empty stack"_s);
    // SUM with one argument given as a fixed-count call (SUM takes 1 to 30).
    EXPECT_EQ(errorOf([&] { raw(QByteArray("\x1E\x01\x00\x22\x00\x04\x00", 7)); }),
              u"Wrong number of arguments (0) to function SUM"_s);
    // An unknown token does not raise. The result becomes a text with the token's byte in hex,
    // even though the integer 1 was already on the stack.
    EXPECT_EQ(raw(QByteArray("\x1E\x01\x00\xFE", 4)), u"\"Unknown ptg[FE]\""_s);
    // 0x1F should be followed by an 8-byte number, but only two bytes are left. It is reported
    // like an unknown token instead of being read past the end of the code.
    EXPECT_EQ(raw(QByteArray("\x1F\x00\x00", 3)), u"\"Unknown ptg[1F]\""_s);   // cut short
}

TEST(FormulaEvaluator, IndexesFromTheCodeAreChecked)
{
    Book b;
    auto raw = [&](const QByteArray &code) {
        return show(EvaluateFormula(b.wb, code, int(code.size()), 0, 0, 0));
    };
    // Function numbers are two bytes, low byte first, so FF 7F is 32767, far beyond the function
    // table. It has to be refused before it is used as an index.
    EXPECT_EQ(raw(QByteArray("\x21\xFF\x7F", 3)), u"#NAME?"_s);           // ptgFunc 32767
    EXPECT_EQ(raw(QByteArray("\x1E\x01\x00\x22\x01\x00\x7F", 7)), u"#NAME?"_s);   // ptgFuncVar
    // This Book defines no names, so neither index 9 nor index 0 in the next case can be resolved.
    EXPECT_EQ(raw(QByteArray("\x23\x09\x00\x00\x00", 5)), u"#NAME?"_s);   // no name 9
    EXPECT_EQ(raw(QByteArray("\x23\x00\x00\x00\x00", 5)), u"#NAME?"_s);
    EXPECT_EQ(raw(QByteArray("\x3A\x07\x00\x00\x00\x00\x00", 7)), u"#REF!"_s);   // REF index 7
    EXPECT_EQ(raw(QByteArray("\x39\x05\x00\x01\x00\x00\x00", 7)), u"#REF!"_s);   // ptgNameX
    EXPECT_EQ(raw(QByteArray("\x2A\x00\x00\x00\x00", 5)), u"#REF!"_s);           // ptgRefErr
    // ptgRefErr3d is stepped over with its 7 bytes and the walk goes on.
    EXPECT_EQ(raw(QByteArray("\x3C\x00\x00\x00\x00\x00\x00\x1E\x02\x00\x03", 11)), u"#REF!"_s);
    // Function 3 is ISERROR, called here as a fixed-count function (0x41). It gives TRUE because
    // the error reached it as an ordinary value.
    EXPECT_EQ(raw(QByteArray("\x3C\x00\x00\x00\x00\x00\x00\x41\x03\x00", 10)), u"TRUE"_s);
}

TEST(FormulaEvaluator, OnFunctionGetsTheRestWith3dReferences)
{
    Book b;
    QString seenName;
    std::vector<TFormulaValue> seen;
    b.wb.OnFunction = [&](TXLSWorkbook &, const QString &name, std::vector<TFormulaValue> &args,
                          TFormulaValue &result) {
        seenName = name;
        // The arguments are copied so that they can still be examined after the evaluation has
        // ended, which for LEN is by an exception.
        seen = args;
        // Setting the result is what marks a function as handled. For any other name it stays
        // untouched, and the evaluator then raises the same error as without a handler.
        if (name == u"SQRT"_s)
            SetFormulaValueFloat(result, 2);
    };
    // The handler's 2 goes back into the calculation: 2+1 = 3.
    EXPECT_EQ(b(u"SQRT(4)+1"_s), u"3"_s);
    EXPECT_EQ(seenName, u"SQRT"_s);
    EXPECT_EQ(errorOf([&] { eval(b.wb, u"LEN(B1:C2)"_s, 1); }), u"Can not calculate function LEN"_s);
    // This has to stop the test on failure, since the next lines index into the vector.
    ASSERT_EQ(seen.size(), 1u);
    // The formula has a plain area without a sheet, but the handler gets a 3-D one, so it can read
    // the cells without knowing where the formula stands.
    EXPECT_EQ(seen[0].ValType, fvArea3d);
    // The 2 is column C counted from 0, the right edge of B1:C2.
    EXPECT_EQ(seen[0].FVFields[2], 2u);
    EXPECT_EQ(seen[0].FVFields[4], 1u);   // the sheet being calculated
}

TEST(FormulaEvaluator, ReferencedFormulaCellsAreCalculatedFirst)
{
    Book b;
    setFormula(b.wb, 0, 3, 0, u"B1*2"_s, 999);   // D1, cached result stale
    setFormula(b.wb, 0, 3, 1, u"D1+1"_s, 999);   // D2
    // D2 needs D1 first: 10*2 = 20, then 20+1 = 21. Using either cached 999 would give 999 or
    // 1000.
    EXPECT_EQ(b(u"D2"_s), u"21"_s);
    EXPECT_EQ(b(u"SUM(D1:D2)"_s), u"41"_s);
    setFormula(b.wb, 0, 3, 2, u"ROW(D1)"_s);     // a reference to a formula cell stays one
    // Had D1 been replaced by its value 20, ROW would have raised, as it does for ROW(1).
    EXPECT_EQ(b(u"D3"_s), u"1"_s);
}

TEST(FormulaEvaluator, CircularReferencesAndSelfReferencingNamesGiveErrors)
{
    Book b;
    setFormula(b.wb, 0, 4, 0, u"E2+1"_s);   // E1
    setFormula(b.wb, 0, 4, 1, u"E1+1"_s);   // E2
    setFormula(b.wb, 0, 4, 2, u"E3"_s);     // E3 refers to itself
    // The name starts as a harmless constant because the encoder must find it before a formula can
    // refer to it.
    addName(b.wb, u"Loop"_s, u"1"_s);
    // The name's formula is encoded once the name exists, so that it can refer to itself.
    int tokens = 0;
    const QByteArray code = encode(b.wb, u"Loop+1"_s, &tokens);
    // Code and size are replaced together, since FormulaSize describes the code stored next to it.
    b.wb.GetInternalNames().GetItem(0)->Formula = code;
    b.wb.GetInternalNames().GetItem(0)->FormulaSize = std::uint16_t(tokens);
    EXPECT_EQ(b(u"E1"_s), u"#REF!"_s);
    EXPECT_EQ(b(u"E2"_s), u"#REF!"_s);
    // The loop gives an error value and not an exception, so ISERROR can catch it.
    EXPECT_EQ(b(u"ISERROR(E3)"_s), u"TRUE"_s);
    EXPECT_EQ(b(u"Loop"_s), u"#REF!"_s);
    // The count covers the formula cells E1, E2 and E3, including those whose result is an error.
    EXPECT_EQ(CalculateSheet(b.wb, 0), 3);
}

TEST(FormulaEvaluator, LongChainsAreCalculatedWithoutDeepRecursion)
{
    Book b;
    constexpr int n = 100000;
    // 50000 rows stay below the 65536 of a BIFF8 sheet, so the chain needs two columns.
    constexpr int perColumn = 50000;
    TSheet *s = b.wb.Sheets().Add();
    const int sheet = b.wb.Sheets().Count() - 1;
    // Cell i (column i / 50000, row i % 50000) is cell i+1 plus 1; the last one is 0.
    for (int i = 0; i < n - 1; ++i) {
        // The reference is to the next cell, which may be in the next column: for i = 49999 it is
        // column 1, row 0, so A50000 refers to B1.
        const int c = (i + 1) / perColumn, r = (i + 1) % perColumn;
        // The 9 bytes are a reference (0x44, row low and high byte, column, flags), the integer 1
        // and an addition. The row needs both bytes because it goes up to 49999.
        const char code[] = {'\x44', char(r & 0xFF), char(r >> 8), char(c), '\xC0',
                             '\x1E', '\x01', '\x00', '\x03'};
        s->AddFormulaCell(i / perColumn, i % perColumn, 15, ctNumberFormula,
                          QByteArray(code, 9), 9, {});
    }
    s->AddFloatCell((n - 1) / perColumn, (n - 1) % perColumn, 15, 0);
    TFormulaCalcState state;
    // Calculating A1 draws in the whole chain. Its end, B50000, is 0 and each of the 99999 formula
    // cells before it adds 1, hence n - 1.
    const TFormulaValue top = CalculateFormulaCell(b.wb, state, sheet, 0, 0);
    ASSERT_EQ(top.ValType, fvFloat);
    EXPECT_EQ(top.FVFloat, n - 1);

    // The same chain closed into a loop: every cell an error value, no crash.
    setFormula(b.wb, sheet, (n - 1) / perColumn, (n - 1) % perColumn, u"A1"_s);
    // The state was used for the chain before its last cell was changed, so it is cleared before
    // anything is calculated again.
    state.Clear();
    // A501 is inside the loop rather than at its start, so the error must not depend on where the
    // calculation begins.
    EXPECT_EQ(show(CalculateFormulaCell(b.wb, state, sheet, 0, 500)), u"#REF!"_s);
    // The last cell is now a formula too, which makes n formula cells instead of n - 1.
    EXPECT_EQ(CalculateSheet(b.wb, sheet), n);
    // Storing the result also changes the kind of the cell: it was added as a number formula and
    // now holds an error.
    EXPECT_EQ(s->GetCellType(0, 0), ctErrorFormula);
}

TEST(FormulaEvaluator, CalculateSheetStoresTheResults)
{
    Book b;
    setFormula(b.wb, 0, 5, 0, u"B1+B2"_s, -1);
    setFormula(b.wb, 0, 5, 1, u"\"n=\"&F1"_s);
    setFormula(b.wb, 0, 5, 2, u"F1>20"_s);
    setFormula(b.wb, 0, 5, 3, u"1/0"_s);
    // All four formulas count as calculated, the one that ends in #DIV/0! as well.
    EXPECT_EQ(CalculateSheet(b.wb, 0), 4);
    TSheet *s = b.wb.GetSheet(0);
    EXPECT_EQ(s->GetCellType(5, 0), ctNumberFormula);
    EXPECT_EQ(static_cast<TNumberFormulaCell *>(s->FindCell(5, 0))->Value, 30);
    // The kind of cell follows from the result, and this check stops the test before the cast
    // below could treat another cell class as a string formula.
    ASSERT_EQ(s->GetCellType(5, 1), ctStringFormula);
    // F1 enters as its new value 30, not as the -1 it was created with.
    EXPECT_EQ(static_cast<TStringFormulaCell *>(s->FindCell(5, 1))->Value, u"n=30"_s);
    ASSERT_EQ(s->GetCellType(5, 2), ctBooleanFormula);
    EXPECT_TRUE(static_cast<TBooleanFormulaCell *>(s->FindCell(5, 2))->GetValue());
    ASSERT_EQ(s->GetCellType(5, 3), ctErrorFormula);
    // The stored index is the same 2 that Book uses for its #DIV/0! cell.
    EXPECT_EQ(static_cast<TErrorFormulaCell *>(s->FindCell(5, 3))->ErrorIndex, 2);
    // The code is kept.
    EXPECT_EQ(s->GetFormulaText(5, 1), u"\"n=\"&F1"_s);
}
