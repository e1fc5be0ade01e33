// The formula evaluator against LibreOffice: a table of formulas is written into one workbook
// by the component (with wrong cached results, so that only a recalculation gives the right
// values), LibreOffice converts it to CSV in one headless call, and its values must agree with
// ours. The differences that our evaluator intends are listed with their reason.
#include "EvalWorkbook.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>

using namespace Qt::StringLiterals;
using namespace evalwb;

namespace {

// The cached result written with each formula. No formula in either table gives this value, so a
// conversion that merely copied cached results would fail the comparison.
constexpr double Sentinel = -12345.678;

// The data the formulas use. Sheet "Calc": D1:D6 1..6, E1:E4 texts, F1:F4 10..40, G1 TRUE,
// G2 FALSE, H1 -2.5, H2 0.125, H3 1E+6, H4 #DIV/0!. Sheet "Other": A1 100, A2 200, B1 "x",
// B2 "y". Names: Rate (0.1), Vals (Calc!$F$1:$F$4), Far (Other!$A$2), Doubled (Far*2).
void fillData(TXLSWorkbook &wb)
{
    // The order matters: the sheets get their names before the defined names refer to Calc and
    // Other, and Far has to exist before Doubled uses it. Column A stays empty here because the
    // test puts its formulas there.
    TSheet *s = wb.GetSheet(0);
    s->SetName(u"Calc"_s);
    // D ends at row 6, so D7:D8 and D9 are missing cells, which several of the listed differences
    // depend on.
    for (int i = 0; i < 6; ++i)
        s->AddFloatCell(3, i, 15, i + 1);
    const QStringList texts = {u"apple"_s, u"Banana"_s, u"cherry"_s, u"date"_s};
    // E and F are filled row by row as pairs, and both ascend (the texts without regard to case),
    // as LOOKUP needs when either serves as its key column: 25 finds 20 in F2 and returns "Banana"
    // from E2.
    for (int i = 0; i < 4; ++i) {
        s->SetAsString(4, i, texts[i]);
        s->AddFloatCell(5, i, 15, 10.0 * (i + 1));
    }
    s->AddBooleanCell(6, 0, 15, true);
    s->AddBooleanCell(6, 1, 15, false);
    s->AddFloatCell(7, 0, 15, -2.5);
    s->AddFloatCell(7, 1, 15, 0.125);
    s->AddFloatCell(7, 2, 15, 1e6);
    // Error index 2 is #DIV/0!, so formulas can meet an error that comes from a cell and not from
    // their own calculation.
    s->AddErrorCell(7, 3, 15, 2);
    TSheet *o = wb.Sheets().Add();
    o->SetName(u"Other"_s);
    o->AddFloatCell(0, 0, 15, 100);
    o->AddFloatCell(0, 1, 15, 200);
    o->SetAsString(1, 0, u"x"_s);
    o->SetAsString(1, 1, u"y"_s);
    addName(wb, u"Rate"_s, u"0.1"_s);
    addName(wb, u"Vals"_s, u"Calc!$F$1:$F$4"_s);
    addName(wb, u"Far"_s, u"Other!$A$2"_s);
    addName(wb, u"Doubled"_s, u"Far*2"_s);
}

// Formulas on which both must agree.
const char *const kFormulas[] = {
    // Operators and precedence
    "1+2", "5-8", "6*7", "7/4", "2^10", "2+3*4", "(2+3)*4", "2^3^2", "-2^2", "-(2^2)",
    "10-4-3", "100/10/2", "2*3^2", "1+2&\"x\"", "\"a\"&\"b\"&\"c\"", "50%", "200%*3",
    "0.1+0.2", "0.001*1000", "3-(-2)", "+5", "--5", "1/3", "2/3*3", "1=1", "1<>2", "2<1",
    "2<=2", "3>=4", "5>4", "\"abc\"=\"ABC\"", "\"a\"<\"b\"", "\"b\">\"a\"", "TRUE=TRUE",
    "TRUE+TRUE", "\"5\"+1", "\"2.5\"*2", "\"abc\"+1", "1/0", "0/5", "(1+1)/(2-2)",
    "(-2)^3", "4^0.5", "D1+D2*D3", "D6/D2", "D4^2", "-D5",
    "D1&\"-\"&D2", "E1&E2", "H1*2", "H2*8", "H3/1000", "H4+1", "H4&\"x\"", "G1+1", "G2*5",
    "D1<D2", "E1<E2", "E2=\"banana\"", "F4-F1",
    // References, areas, 3-D references, names
    "D1", "E3", "F2+F3", "Other!A1", "Other!A1+Other!A2", "Other!B1&Other!B2",
    "SUM(Other!A1:A2)", "Rate*100", "SUM(Vals)", "Far+1", "Doubled", "AVERAGE(Vals)",
    "MAX(Vals)-MIN(Vals)", "COUNT(Vals)", "LOOKUP(250,Other!A1:A2,Other!B1:B2)",
    // COUNT, SUM, AVERAGE, MIN, MAX
    "COUNT(D1:D6)", "COUNT(D1:F4)", "COUNT(1,2,3)", "COUNT(E1:E4)", "SUM(D1:D6)",
    "SUM(F1:F4,D1)", "SUM(1,2,3,4)", "SUM(D1:D3,F1:F2)", "SUM(D1:D6)/COUNT(D1:D6)",
    "AVERAGE(D1:D6)", "AVERAGE(1,2,3,4)", "AVERAGE(F1:F4)", "MIN(D1:D6)", "MAX(D1:D6)",
    "MIN(F1:F4,5)", "MAX(-1,-2)", "MIN(H1:H3)", "MAX(H1:H3)", "MAX(D1:D6,100)",
    "MIN(-5,D1:D2)",
    // IF, logical
    "IF(1,\"yes\",\"no\")", "IF(0,\"yes\",\"no\")", "IF(D1>D2,D1,D2)", "IF(D1<D2,D1,D2)",
    "IF(TRUE,1,2)", "IF(FALSE,1,2)", "IF(E1=\"apple\",1,0)", "IF(G1,\"t\",\"f\")",
    "IF(H4,1,2)", "TRUE()", "FALSE()", "AND(TRUE,TRUE)", "AND(TRUE,FALSE)", "AND(1,2,3)",
    "AND(D1>0,D2>0)", "OR(FALSE,FALSE)", "OR(FALSE,TRUE)", "OR(0,0,1)", "OR(D1>5,D2>5)",
    "NOT(TRUE)", "NOT(0)", "NOT(D1>D2)", "AND(G1:G2)", "OR(G1:G2)",
    // Errors and tests for them
    "NA()", "ISNA(NA())", "ISNA(1)", "ISNA(H4)", "ISERROR(H4)", "ISERROR(1/0)",
    "ISERROR(1)", "ISERROR(NA())", "ISERROR(#N/A)", "ISNA(#N/A)", "ISERROR(\"a\"+1)",
    "ISNUMBER(1)", "ISNUMBER(\"1\")", "ISNUMBER(D1)", "ISNUMBER(E1)",
    "IF(ISERROR(H4),0,H4)", "1/0+1", "ISERROR(LN(0))", "ISERROR(SQRT(4))",
    // ROW, COLUMN
    "ROW(D5)", "COLUMN(F1)", "ROW(D2:D4)", "COLUMN(E1:F1)", "ROW(Other!A2)",
    // NPV, STDEV
    "NPV(0.1,100,200,300)", "NPV(Rate,F1:F4)", "NPV(0.05,D1:D6)", "STDEV(D1:D6)",
    "STDEV(1,2,3,4)", "STDEV(F1:F4)", "STDEV(2,2,2)", "STDEV(5)",
    // DOLLAR, FIXED
    "DOLLAR(1234.567)", "DOLLAR(1234.567,1)", "DOLLAR(0.5)", "DOLLAR(1234567.891,2)",
    "DOLLAR(99.999,2)", "DOLLAR(1250,-2)", "FIXED(1234.567)", "FIXED(1234.567,1)",
    "FIXED(1234.567,1,TRUE)", "FIXED(-1234.5,0)", "FIXED(0.125,2)", "FIXED(1234567,-3)",
    "FIXED(2.5,0)",
    // Single-number functions
    "SIN(0)", "SIN(1)", "COS(0)", "COS(PI())", "TAN(0.5)", "ATAN(1)", "ATAN(-2)", "PI()",
    "PI()*2", "EXP(0)", "EXP(1)", "EXP(-1)", "LN(1)", "LN(10)", "LN(EXP(3))", "LOG10(1000)",
    "LOG10(2)", "ABS(-3.5)", "ABS(4)", "ABS(H1)", "SIGN(-7)", "SIGN(0)", "SIGN(3)",
    "INT(2.7)", "INT(-2.7)", "INT(-1.5)", "INT(5)", "SIN(D1)", "SQRT(4)+0",
    // ROUND, MOD
    "ROUND(2.5,0)", "ROUND(-2.5,0)", "ROUND(3.14159,2)", "ROUND(1234.5678,-2)",
    "ROUND(1.005,2)", "ROUND(0.5,0)", "ROUND(1.45,1)", "ROUND(-1.45,1)", "ROUND(D6/D4,1)",
    "MOD(10,3)", "MOD(-3,2)", "MOD(3,-2)", "MOD(-3,-2)", "MOD(5.5,2)", "MOD(5,0)",
    "MOD(D6,D4)",
    // LOOKUP
    "LOOKUP(25,F1:F4,E1:E4)", "LOOKUP(10,F1:F4,E1:E4)", "LOOKUP(40,F1:F4,E1:E4)",
    "LOOKUP(45,F1:F4,E1:E4)", "LOOKUP(5,F1:F4,E1:E4)", "LOOKUP(30,F1:F4)",
    "LOOKUP(\"b\",E1:E4,F1:F4)", "LOOKUP(\"cherry\",E1:E4,F1:F4)", "LOOKUP(3.5,D1:D6)",
    // CONCATENATE and strings
    "CONCATENATE(\"a\",\"b\")", "CONCATENATE(E1,\" \",E2)", "CONCATENATE(\"n=\",D3)",
    "CONCATENATE(1.5,\"x\")", "CONCATENATE(\"x\",H4)", "CONCATENATE(H2,\"\")",
    "\"text with \"\"quotes\"\"\"", "\"\"", "\"A\"&1/4", "\"v\"&0.1+0.2",
};

// Formulas whose results differ from LibreOffice's on purpose: ours, LibreOffice's, why.
struct Difference {
    // The test writes this formula after the common ones in the same column, so a row's position
    // in the table decides which cell it belongs to.
    const char *formula;
    // In the form csvText gives, compared exactly: Booleans are 1 and 0, and "error" means that
    // the evaluation raised an exception.
    const char *ours;
    // Compared through same(), so numbers may differ by rounding. It is checked as well as our
    // value, so a row is noticed when LibreOffice changes its result.
    const char *libreOffice;
    // Used only in the failure message, to tell a maintainer why the two results are meant to
    // differ.
    const char *reason;
};
// AVERAGE(D5:D8) shows how such a row comes about: 5+6 = 11 over all four cells is 2.75 for us,
// while LibreOffice divides by the two filled cells and gets 5.5.
const Difference kDifferences[] = {
    {"D9", "#N/A", "0", "a formula that is only a blank or missing cell gives #N/A"},
    {"AVERAGE(D5:D8)", "2.75", "5.5", "AVERAGE divides by every cell of its areas, blanks too"},
    {"MIN(D5:D8)", "#VALUE!", "5", "MIN and MAX refuse blank cells (#N/A when flattened)"},
    {"ISNA(D9)", "1", "0", "a blank cell flattens to #N/A"},
    {"SUM(E1:E4,H4)", "0", "#DIV/0!", "SUM passes error values over"},
    {"IF(0,1)", "error", "0", "IF without a false branch leaves no result and raises"},
    {"(-8)^(1/3)", "#NUM!", "-2", "a negative base takes whole exponents only, as in Excel"},
    {"0^-1", "#DIV/0!", "#NUM!", "zero to a negative power divides by zero, as in Excel"},
    {"1=\"1\"", "1", "0", "a number and a text compare as texts"},
    {"SIN(\"1\")", "error", "0.841470984807897", "single-number functions take numbers only"},
    // LibreOffice's BIFF import knows no error constant but #N/A: the others give Err:520.
    {"ISERROR(#DIV/0!)", "1", "Err:520", "error constants are error values"},
    {"ISNA(#REF!)", "0", "Err:520", "error constants are error values"},
    {"IF(ISERROR(#NULL!),1,2)", "1", "Err:520", "error constants are error values"},
    {"ISNUMBER(G1)", "0", "1", "a Boolean is no number, as in Excel"},
    {"CONCATENATE(1.5,TRUE)", "1.5TRUE", "1.51", "Booleans join as their TRUE and FALSE texts"},
    {"CONCATENATE(D9,\"x\")", "#N/A", "x", "a blank cell flattens to #N/A"},
};

// A CSV line's fields (quoted fields with doubled quotes).
QStringList csvFields(const QString &line)
{
    // One pass with a single flag for being inside quotes. For example, "a,""b""",c gives the two
    // fields a,"b" and c.
    QStringList out;
    QString cur;
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (quoted) {
            // Inside quotes a quote character is ambiguous, so the next one is looked at first: a
            // pair stands for one quote in the text, and a single one ends the quoted part. The
            // check for the pair must therefore come before the check for the end.
            if (c == u'"' && i + 1 < line.size() && line.at(i + 1) == u'"') {
                cur += u'"';
                // Steps over the second quote of the pair, which would otherwise be taken as the
                // closing one.
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                cur += c;
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            // Reached only outside quotes, so the comma in "$1,234.57" does not split that field.
            out << cur;
            cur.clear();
        } else {
            cur += c;
        }
    }
    // The last field has no comma after it. An empty line therefore gives one empty field and not
    // an empty list.
    out << cur;
    return out;
}

// Our value as LibreOffice's CSV shows it.
QString csvText(const TFormulaValue &v)
{
    switch (v.ValType) {
    // 15 significant digits hide the last-bit noise of a double, so 0.1+0.2 becomes 0.3.
    case fvFloat: return QString::number(v.FVFloat, 'g', 15);
    case fvString: return v.FVString;
    case fvBoolean: return v.FVBoolean ? u"1"_s : u"0"_s;   // the CSV holds the raw values
    // Error values land here and are written as their usual text, such as #DIV/0!.
    default: return show(v);
    }
}

bool same(const QString &ours, const QString &theirs)
{
    // Texts and error values have to match exactly; the tolerance below is only for numbers.
    if (ours == theirs)
        return true;
    // Both sides must be plain numbers to be compared by value. Something like $1,234.57 does not
    // convert, so the formatted results of DOLLAR must match character by character.
    bool ok1 = false, ok2 = false;
    const double a = ours.toDouble(&ok1), b = theirs.toDouble(&ok2);
    // The tolerance is 1e-9 up to a size of 1 and grows with our value beyond that: at 50 it is
    // 5e-8. The lower bound keeps it from shrinking to nothing for results near 0.
    return ok1 && ok2 && std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(a));
}

} // namespace

TEST(FormulaEvaluatorLibreOffice, AgreesOnTheFormulaTable)
{
    // Looked up on the PATH. Without LibreOffice the test counts as skipped and not as failed.
    const QString soffice = QStandardPaths::findExecutable(u"soffice"_s);
    if (soffice.isEmpty())
        GTEST_SKIP() << "soffice (LibreOffice) is not installed; the comparison is skipped";
    TXLSWorkbook wb;
    fillData(wb);
    std::vector<QString> formulas;
    for (const char *f : kFormulas)
        formulas.push_back(QString::fromUtf8(f));
    // Marks the border in the joined list: indexes below it are formulas that must agree, and from
    // it on index i belongs to kDifferences[i - common].
    const int common = int(formulas.size());
    for (const Difference &d : kDifferences)
        formulas.push_back(QString::fromUtf8(d.formula));
    // Keeps the test from passing on a table that has been cut down by accident.
    ASSERT_GE(common, 150);

    // Column A of "Calc", from row 11 on (below the data), with a wrong cached result.
    constexpr int firstRow = 10;
    std::vector<QString> ours;
    for (int i = 0; i < int(formulas.size()); ++i) {
        // Formula i stands at row index 10 + i, the first one in A11. The CSV lines are later
        // picked by the same index.
        const int row = firstRow + i;
        setFormula(wb, 0, 0, row, formulas[size_t(i)], Sentinel);
    }
    // SQRT is left to this handler by the evaluator, while LibreOffice calculates it itself;
    // without the handler SQRT(4)+0 would raise on our side.
    wb.OnFunction = [](TXLSWorkbook &, const QString &name, std::vector<TFormulaValue> &args,
                       TFormulaValue &result) {
        double x = 0;
        std::uint8_t e = 0;
        // If the name, the argument count or the conversion does not fit, the result stays unset
        // and the evaluator raises.
        if (name == u"SQRT"_s && args.size() == 1 && TVarStack::ToNumber(args[0], x, e))
            SetFormulaValueFloat(result, std::sqrt(x));
    };
    // One state serves the whole column, as no cell is changed while the formulas are calculated.
    TFormulaCalcState state;
    for (int i = 0; i < int(formulas.size()); ++i) {
        QString text;
        try {
            text = csvText(CalculateFormulaCell(wb, state, 0, 0, firstRow + i));
        } catch (const EXLSError &) {
            // An exception is recorded as a result so that the remaining formulas still run and
            // the list stays in step with the rows.
            text = u"error"_s;
        }
        ours.push_back(text);
    }

    // The directory and the files in it are removed when this object goes out of scope, so it has
    // to live until the CSV has been read.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString xls = dir.filePath(u"formulas.xls"_s);
    wb.SetFilename(xls);
    wb.Write();
    // 44 and 34 in the filter options are the character codes of the comma and the double quote,
    // the two characters that csvFields works with.
    const testsupport::ProcessResult r = testsupport::runSoffice(
        {u"--convert-to"_s, u"csv:Text - txt - csv (StarCalc):44,34,76,1,,1033,false,false,false,false,false"_s,
         u"--outdir"_s, dir.path(), xls});
    // The converter names its output after the input file, so formulas.xls becomes formulas.csv in
    // the output directory.
    QFile csv(dir.filePath(u"formulas.csv"_s));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly))
        << "no CSV from soffice: " << r.out.toStdString() << r.err.toStdString();
    const QStringList lines = QString::fromUtf8(csv.readAll()).split(u'\n');
    // Each sheet row is one line, so there must be at least 10 lines above the formulas plus one
    // for each of them; the loop below indexes without further checks.
    ASSERT_GE(lines.size(), firstRow + int(formulas.size()));

    int agreed = 0;
    for (int i = 0; i < int(formulas.size()); ++i) {
        // trimmed() drops a carriage return left by the split at line feeds. The first field is
        // column A, the only one filled in these rows, and value(0) gives an empty text if there
        // is none.
        QString theirs = csvFields(lines[firstRow + i].trimmed()).value(0);
        ASSERT_NE(theirs, QString::number(Sentinel)) << "LibreOffice did not recalculate";
        if (i < common) {
            // A mismatch does not end the loop, so one run lists every formula on which the two
            // disagree.
            EXPECT_TRUE(same(ours[size_t(i)], theirs))
                << formulas[size_t(i)].toStdString() << ": ours " << ours[size_t(i)].toStdString()
                << ", LibreOffice " << theirs.toStdString();
            agreed += same(ours[size_t(i)], theirs);
        } else {
            const Difference &d = kDifferences[i - common];
            // Both sides of a listed difference are pinned, ours here and LibreOffice's in the
            // next check, so a row that no longer differs has to be moved or removed.
            EXPECT_EQ(ours[size_t(i)], QString::fromUtf8(d.ours)) << d.formula << ": " << d.reason;
            EXPECT_TRUE(same(QString::fromUtf8(d.libreOffice), theirs))
                << d.formula << ": LibreOffice now gives " << theirs.toStdString();
        }
    }
    // Sums up the single checks: the failure message shows how many of the common formulas agreed.
    EXPECT_EQ(agreed, common);
}
