// Packages whose formulas come without a value, made to cost the calculation on read: texts
// that double row by row, CONCATENATE of many copies, millions of formulas over an area,
// defined names nested deep (each read within the memory bound), and many formulas over large
// areas and long chains whose far end can not be calculated (besides, their work follows their
// count: eight times the formulas cost at most sixteen times as much), each in a process of its
// own (HostileProbe.h). What the read's whole calculation may cost, whatever the package, the
// calculation's own tests check (tests/xls/test_formula_calc_bounds.cpp).
#include "HostileInputs.h"
#include "HostileProbe.h"
#include "HostileZip.h"

using namespace hostile;
using namespace Qt::StringLiterals;

namespace {

// One sheet of rows rows (rowText(r) is row r whole) and the defined names given.
void writeFormulaPackage(const QString &path, int rows, const std::function<QByteArray(int)> &rowText,
                         const QByteArray &names = {})
{
    QByteArray book = workbookPart("<sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/>");
    if (!names.isEmpty())
        book.replace("</sheets>", "</sheets><definedNames>" + names + "</definedNames>");
    ZipWriter z(path);
    z.add(QStringLiteral("xl/workbook.xml"), book);
    z.add(QStringLiteral("xl/_rels/workbook.xml.rels"),
          relsPart("<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                   "relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/>"));
    z.add(QStringLiteral("xl/worksheets/sheet1.xml"), deflatedSheet(rows, rowText));
    z.finish();
}

QByteArray num(int v)
{
    return QByteArray::number(v);
}

TEST_F(Hostile, FormulasWithoutAValueAreCalculatedInBoundedMemory)
{
    QByteArray thirty;
    for (int i = 0; i < 30; ++i)
        thirty += i ? ",B" : "B";
    const int names = int(sized(20000, 100000));
    // 2,900,000 formulas in the large mode (three a row, two in the last tenth of the rows):
    // the cells themselves take most of the bound.
    const int sumRows = int(sized(2000, 1000000));
    const QByteArray sum = "<f>SUM(Z1:Z" + num(int(sized(64, 65536))) + ")</f></c>";
    struct Case {
        const char *name;
        int rows;
        std::function<QByteArray(int)> row;
        QByteArray names;
    } cases[] = {
        {"each row the text of the one before twice", 64,
         [](int r) -> QByteArray {
             if (r == 1)
                 return "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>abcdefghij</t></is></c></row>";
             return "<row r=\"" + num(r) + "\"><c r=\"A" + num(r) + "\"><f>A" + num(r - 1) + "&amp;A" + num(r - 1) + "</f></c></row>";
         },
         {}},
        {"each row CONCATENATE of 30 copies of the one before", 32,
         [&](int r) -> QByteArray {
             if (r == 1)
                 return "<row r=\"1\"><c r=\"B1\" t=\"inlineStr\"><is><t>abcdefghij</t></is></c></row>";
             QByteArray args = thirty;
             args.replace("B", "B" + num(r - 1));
             return "<row r=\"" + num(r) + "\"><c r=\"B" + num(r) + "\"><f>CONCATENATE(" + args + ")</f></c></row>";
         },
         {}},
        {"many formulas over an area, three a row", sumRows,
         [&](int r) -> QByteArray {
             QByteArray row = "<row r=\"" + num(r) + "\">";
             for (const char *c : {"A", "B", "C"}) {
                 if (*c == 'C' && r > sumRows / 10 * 9)
                     break;
                 row += "<c r=\"" + QByteArray(c) + num(r) + "\">" + sum;
             }
             return row + "</row>";
         },
         {}},
        {"defined names each naming the next", 1,
         [](int) -> QByteArray { return "<row r=\"1\"><c r=\"A1\"><f>n_0&amp;n_0</f></c></row>"; },
         [&] {
             QByteArray list;
             for (int i = 0; i < names; ++i)
                 list += "<definedName name=\"n_" + num(i) + "\">" + (i + 1 < names ? "n_" + num(i + 1) + "&amp;\"x\"" : QByteArray("1")) +
                         "</definedName>";
             return list;
         }()},
    };
    int k = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString p = path(u"f%1.xlsx"_s.arg(k++));
        writeFormulaPackage(p, c.rows, c.row, c.names);
        EXPECT_HOSTILE_RUN(probe(u"book"_s, p), u"ok sheets=1"_s);
    }
}

// Many formulas over an area, and a chain whose far end can not be calculated (its last rows
// past the last row of Excel 97 code, which do not encode, as in a chain of 800,000 rows):
// each formula costs the same whatever their count. In the large mode, the sizes of the
// reports, where the work of the whole read is what bounds them.
TEST_F(Hostile, FormulaWorkFollowsTheFormulas)
{
    const int sums = int(sized(256, 364000));
    const int area = int(sized(4096, 65536));
    const int chain = int(sized(4000, 800000));
    struct Case {
        const char *name;
        int rows;
        std::function<QByteArray(int, int)> row;   // row r of rows
    } cases[] = {
        {"many formulas each over an area", sums,
         [&](int r, int) -> QByteArray {
             return "<row r=\"" + num(r) + "\"><c r=\"A" + num(r) + "\"><f>SUM(B1:B" + num(area) + ")</f></c></row>";
         }},
        {"a chain whose far end can not be calculated", chain,
         [](int r, int rows) -> QByteArray {
             return "<row r=\"" + num(r) + "\"><c r=\"A" + num(r) + "\"><f>" +
                    (r < rows ? "A" + num(r + 1) + "+1" : QByteArray("A70000")) + "</f></c></row>";
         }},
    };
    int k = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<QString> paths;
        for (const int rows : {c.rows / kGrowth, c.rows}) {
            paths.push_back(path(u"w%1.xlsx"_s.arg(k++)));
            writeFormulaPackage(paths.back(), rows, [&](int r) { return c.row(r, rows); });
        }
        expectGrowth(probed(u"book"_s, paths[0], u"ok sheets=1"_s), probed(u"book"_s, paths[1], u"ok sheets=1"_s), kGrowth);
    }
}

} // namespace
