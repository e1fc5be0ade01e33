// The built-in function table, checked against xlrd's table of BIFF function numbers.
#include "TestSupport.h"
#include "XLSFormulaFunctions.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <map>
#include <tuple>

TEST(FormulaFunctions, RowCountsAndLookUp)
{
    // The two counters split the table completely: 246 + 135 = 381 rows, numbered 0 to 380, which
    // fits ISHYPERLINK being found at 380.
    int usable = 0, refused = 0;
    for (const TExcelFunctions &f : ExcelFunctionTable) {
        if (f.MinArgs == ExcelFunctionRefused) {
            // A refused row carries the marker in both limits. A row with the marker in only one
            // of them would be half usable, as other code may test either field.
            EXPECT_EQ(f.MaxArgs, ExcelFunctionRefused) << f.Name;
            ++refused;
        } else {
            // An open-ended maximum is stored as a large number, so this comparison holds for
            // those rows too.
            EXPECT_LE(f.MinArgs, f.MaxArgs) << f.Name;
            ++usable;
        }
        // FindExcelFunction tells upper and lower case apart, so a row with a lower-case letter
        // could never be found by an upper-cased name.
        EXPECT_EQ(QString::fromLatin1(f.Name), QString::fromLatin1(f.Name).toUpper());
    }
    EXPECT_EQ(usable, 246);
    EXPECT_EQ(refused, 135);
    // The result is the row's index, which is also its function number. As 0 is a valid one, a
    // failed search has to return -1, and callers must not test the result for zero.
    EXPECT_EQ(FindExcelFunction(QStringLiteral("COUNT")), 0);
    EXPECT_EQ(FindExcelFunction(QStringLiteral("ISHYPERLINK")), 380);
    EXPECT_EQ(FindExcelFunction(QStringLiteral("ERROR.TYPE")), 261);
    EXPECT_EQ(FindExcelFunction(QStringLiteral("GOTO")), 53);
    EXPECT_EQ(FindExcelFunction(QStringLiteral("sum")), -1);   // the caller upper-cases
    EXPECT_EQ(FindExcelFunction(QStringLiteral("NOSUCH")), -1);
    // Classes of a few rows that the encoder relies on.
    EXPECT_EQ(ExcelFunctionTable[4].ArgClasses[0], fcRef);
    EXPECT_EQ(ExcelFunctionTable[165].ArgClasses[1], fcArray);
    // Row 60 is RATE, which takes at most 5 arguments here, yet the class of a sixth is filled in
    // as well.
    EXPECT_EQ(ExcelFunctionTable[60].ArgClasses[5], fcValue);
}

// Rows where our table and xlrd's differ: number, our name, xlrd's name, our min/max (99 open),
// xlrd's min/max. -1 for refused rows (only names compared). A max of 99 agrees with any
// xlrd max of 30 or more (xlrd's limit for open-ended functions).
TEST(FormulaFunctions, AgreesWithXlrdApartFromTheListedRows)
{
    // The script prints xlrd's table as one JSON object that maps the function number to name,
    // minimum and maximum. The numbers become strings because JSON keys have to be strings.
    const testsupport::ProcessResult r = testsupport::runPython(QStringLiteral(
        "import json\n"
        "from xlrd.formula import func_defs\n"
        "print(json.dumps({str(k): [v[0], v[1], v[2]] for k, v in func_defs.items()}))\n"));
    // A Python without xlrd ends with an error code, so the test fails here instead of being
    // skipped.
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonObject xlrd = QJsonDocument::fromJson(r.out).object();
    // Output that is no valid JSON would parse to an empty object; this stops the test before it
    // compares nothing.
    ASSERT_GT(xlrd.size(), 200);

    using Row = std::tuple<QString, QString, int, int, int, int>;
    // The first value pair after the names is ours, the second is xlrd's. COUNT is listed only for
    // its minimum, 1 against 0, since its maximum of 99 agrees with 30.
    const std::map<int, Row> expected = {
        {0, {"COUNT", "COUNT", 1, 99, 0, 30}},
        {4, {"SUM", "SUM", 1, 99, 0, 30}},
        {14, {"FIXED", "FIXED", 1, 3, 2, 3}},
        {29, {"INDEX", "INDEX", 1, 3, 2, 4}},
        {31, {"MID", "MID", 1, 3, 3, 3}},
        {56, {"PV", "PV", 2, 5, 3, 5}},
        {57, {"FV", "FV", 2, 5, 3, 5}},
        {58, {"NPER", "NPER", 2, 5, 3, 5}},
        {60, {"RATE", "RATE", 3, 5, 3, 6}},
        {64, {"MATCH", "MATCH", 2, 99, 2, 3}},
        {70, {"WEEKDAY", "WEEKDAY", 1, 99, 1, 2}},
        {78, {"OFFSET", "OFFSET", 2, 99, 3, 5}},
        {82, {"SEARCH", "SEARCH", 1, 99, 2, 3}},
        {92, {"SERIES", "SERIESSUM", -1, -1, -1, -1}},
        {101, {"HLOOKUP", "HLOOKUP", 3, 99, 3, 4}},
        {102, {"VLOOKUP", "VLOOKUP", 3, 99, 3, 4}},
        {109, {"LOG", "LOG", 1, 99, 1, 2}},
        {115, {"LEFT", "LEFT", 1, 99, 1, 2}},
        {116, {"RIGHT", "RIGHT", 1, 99, 1, 2}},
        {120, {"SUBSTITUTE", "SUBSTITUTE", 1, 99, 3, 4}},
        {124, {"FIND", "FIND", 1, 99, 2, 3}},
        {125, {"CELL", "CELL", 2, 99, 1, 2}},
        {144, {"DDB", "DDB", 1, 99, 4, 5}},
        {148, {"INDIRECT", "INDIRECT", 1, 99, 1, 2}},
        {167, {"IPMT", "IPMT", 1, 99, 4, 6}},
        {168, {"PPMT", "PPMT", 1, 99, 4, 6}},
        {169, {"COUNTA", "COUNTA", 1, 99, 0, 30}},
        {183, {"PRODUCT", "PRODUCT", 1, 99, 0, 30}},
        {197, {"TRUNC", "TRUNC", 1, 99, 1, 2}},
        {216, {"RANK", "RANK", 3, 99, 2, 3}},
        {219, {"ADDRESS", "ADDRESS", 5, 99, 2, 5}},
        {220, {"DAYS360", "DAYS360", 1, 99, 2, 3}},
        {222, {"VDB", "VDB", 1, 99, 5, 7}},
        {247, {"DB", "DB", 1, 99, 4, 5}},
        {270, {"BETADIST", "BETADIST", 1, 99, 3, 5}},
        {272, {"BETAINV", "BETAINV", 1, 99, 3, 5}},
        {317, {"PROB", "PROB", 3, 99, 3, 4}},
        {321, {"SUMSQ", "SUMSQ", 1, 99, 0, 30}},
        {324, {"ZTEST", "ZTEST", 2, 99, 2, 3}},
        {329, {"PERCENTRANK", "PERCENTRANK", 2, 99, 2, 3}},
        {336, {"CONCATENATE", "CONCATENATE", 1, 99, 0, 30}},
        {345, {"SUMIF", "SUMIF", 3, 99, 2, 3}},
        {354, {"ROMAN", "ROMAN", 2, 99, 1, 2}},
        {379, {"RTD", "RTD", 1, 99, 2, 5}},
    };

    std::map<int, Row> found;
    int compared = 0;
    for (auto it = xlrd.begin(); it != xlrd.end(); ++it) {
        const int k = it.key().toInt();
        // xlrd may list numbers that our table has no row for. They are skipped before the lookup,
        // which would otherwise read outside the table.
        if (k < 0 || k >= ExcelFunctionCount)
            continue;
        ++compared;
        const auto v = it.value().toArray();
        const QString name = v.at(0).toString();
        const int mn = v.at(1).toInt(), mx = v.at(2).toInt();
        const TExcelFunctions &f = ExcelFunctionTable[k];
        const QString ours = QString::fromLatin1(f.Name);
        // A refused row has the marker in place of real limits, so comparing them with xlrd's
        // would report each such row. Only a different name counts, as for 92, SERIES against
        // SERIESSUM.
        if (f.MinArgs == ExcelFunctionRefused) {
            if (ours != name)
                found[k] = {ours, name, -1, -1, -1, -1};
            continue;
        }
        // An open end matches any limit of 30 or more. PRODUCT's 99 therefore agrees with 30, but
        // MATCH's 99 does not agree with 3.
        const bool maxAgrees =
            f.MaxArgs == mx || (f.MaxArgs == ExcelFunctionOpenEnded && mx >= 30);
        if (ours != name || f.MinArgs != mn || !maxAgrees)
            found[k] = {ours, name, f.MinArgs, f.MaxArgs, mn, mx};
    }
    // Counts only the rows really compared, so a loop that skipped nearly everything cannot pass.
    EXPECT_GT(compared, 250);
    // The maps must be equal in both directions: a new difference fails the test, and so does a
    // listed one that has gone away, which keeps the list up to date.
    EXPECT_EQ(found, expected);
}
