// The Office Open XML package reader, on packages that Python's zipfile builds from parts
// written here (so every part is exactly what a test needs) and on packages LibreOffice
// writes: cell types compared whole (str and inlineStr keep their text), sheets found by r:id
// with the numbered parts as the fallback and never more than workbook.xml declares, styles
// and shared strings, rows, columns and merges, elements kept for the writer, and a clear
// error for every bad index or size a file can carry.
#include "XLSCell.h"
#include "XLSError.h"
#include "XLSNames.h"
#include "XLSSheetColumnsRows.h"
#include "XLSUtils.h"
#include "XLSWorkbook.h"
#include "ooxml/XLSOOXML.h"
#include "ooxml/XLSReadXML.h"
#include "ooxml/XLSZip.h"

#include "../../tools/xlsdump/XlsDump.h"
#include "PackageBytes.h"
#include "TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>
#include <map>

using namespace Qt::StringLiterals;

namespace {

using Parts = std::map<QString, QString>;

// Writes the parts as a zip package with Python's zipfile.
void buildPackage(const QString &path, const Parts &parts)
{
    // The map is repacked as a JSON object of part name to text, and the qualified call hands it
    // to the global builder that takes such an object. A test that needs the builder's further
    // arguments (encoding, stored parts) fills the object itself.
    QJsonObject o;
    for (const auto &[name, text] : parts)
        o.insert(name, text);
    ::buildPackage(path, o);
}

// The body goes inside sheetData; before lands ahead of it (dimension, sheetViews, cols) and after
// behind it (mergeCells, pageSetup), which is where a worksheet has those elements. The texts are
// put in as they are, so callers escape them themselves, for example &amp; for an ampersand in a
// formula.
QString sheetXml(const QString &body, const QString &before = {}, const QString &after = {})
{
    return u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet xmlns=\""_s + kMainNs + u"\" xmlns:r=\""_s + kRelNs +
           u"\">"_s + before + u"<sheetData>"_s + body + u"</sheetData>"_s + after + u"</worksheet>"_s;
}

// Sheet i gets sheetId i + 1 and, unless withRelIds is false, r:id "rId" plus i + 1. These are the
// Ids relsXml hands out, so the n-th sheet name here belongs to the n-th target there. The extra
// text follows the sheets element, where definedNames and calcPr have their place.
QString workbookXml(const QStringList &sheets, const QString &extra = {}, bool withRelIds = true)
{
    QString s = u"<?xml version=\"1.0\"?><workbook xmlns=\""_s + kMainNs + u"\" xmlns:r=\""_s + kRelNs + u"\"><sheets>"_s;
    for (int i = 0; i < sheets.size(); ++i) {
        // The name is substituted first and the number in a second pass over the result, so a name
        // holding a marker such as %2 would be changed too. Names are not escaped either.
        s += u"<sheet name=\"%1\" sheetId=\"%2\""_s.arg(sheets[i]).arg(i + 1);
        if (withRelIds)
            s += u" r:id=\"rId%1\""_s.arg(i + 1);
        s += u"/>"_s;
    }
    return s + u"</sheets>"_s + extra + u"</workbook>"_s;
}

// Target i gets the Id "rId" plus i + 1, the counterpart of workbookXml. The type ends in
// /worksheet for every target, also for the chart sheet parts some tests list. A target with a
// leading slash is a path from the package root, one without it is relative to the workbook's
// folder.
QString relsXml(const QStringList &targets)
{
    QString s = u"<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"_s;
    for (int i = 0; i < targets.size(); ++i)
        s += u"<Relationship Id=\"rId%1\" Type=\"%2/worksheet\" Target=\"%3\"/>"_s.arg(i + 1).arg(kRelNs, targets[i]);
    return s + u"</Relationships>"_s;
}

// The tests rely on the positions in here: two fonts, three fills, two borders, one cellStyleXfs
// entry and three cellXfs, so s 0 to 2 are valid. Style 1 uses number format 164, font 1, fill 2
// and border 1; style 2 uses the built-in number format 14. The test of bad indexes replaces exact
// pieces of this text, and a piece that is no longer found leaves the styles valid and that case
// without its error.
const QString kStyles =
    u"<?xml version=\"1.0\"?><styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
    "<numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"0.000&quot;V&quot;\"/></numFmts>"
    "<fonts count=\"2\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font>"
    "<font><b/><i/><sz val=\"14\"/><color rgb=\"FFFF0000\"/><name val=\"Arial\"/></font></fonts>"
    "<fills count=\"3\"><fill><patternFill patternType=\"none\"/></fill><fill><patternFill patternType=\"gray125\"/></fill>"
    "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"FF00FF00\"/><bgColor indexed=\"64\"/></patternFill></fill></fills>"
    "<borders count=\"2\"><border><left/><right/><top/><bottom/><diagonal/></border>"
    "<border><left style=\"thin\"><color indexed=\"8\"/></left><right/><top/><bottom style=\"double\"/><diagonal/></border></borders>"
    "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
    "<cellXfs count=\"3\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
    "<xf numFmtId=\"164\" fontId=\"1\" fillId=\"2\" borderId=\"1\" xfId=\"0\" applyNumberFormat=\"1\">"
    "<alignment horizontal=\"center\" vertical=\"top\" wrapText=\"1\"/></xf>"
    "<xf numFmtId=\"14\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/></cellXfs>"
    "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
    "<dxfs count=\"0\"/></styleSheet>"_s;

// Three strings: 0 is plain, 1 has blanks at both ends and an escaped control character, 2
// consists of two runs, the second with a font of its own. Index 3 is therefore the first one out
// of range, which the error cases use.
const QString kStrings =
    u"<?xml version=\"1.0\"?><sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"3\" uniqueCount=\"3\">"
    "<si><t>first</t></si><si><t xml:space=\"preserve\"> two_x0001_ </t></si>"
    "<si><r><t>rich </t></r><r><rPr><b/><sz val=\"9\"/><rFont val=\"Tahoma\"/></rPr><t>bold</t></r></si></sst>"_s;

// A one-sheet package around the given sheet XML, with styles and shared strings.
Parts onePackage(const QString &sheet)
{
    // The result is a map by part name, so a test changes a package by assigning to one key, such
    // as xl/workbook.xml, and leaves the rest valid.
    return {{u"xl/workbook.xml"_s, workbookXml({u"Data"_s})},
            {u"xl/_rels/workbook.xml.rels"_s, relsXml({u"worksheets/sheet1.xml"_s})},
            {u"xl/styles.xml"_s, kStyles},
            {u"xl/sharedStrings.xml"_s, kStrings},
            {u"xl/worksheets/sheet1.xml"_s, sheet}};
}

// The test framework makes a new fixture for each test, so the folder and the workbook are not
// shared between tests; within one test, read and readError load one package after another into
// the same wb.
class OOXMLReader : public ::testing::Test {
protected:
    QString path(const QString &name) const { return dir.filePath(name); }
    // Builds the package and reads it into wb.
    void read(const Parts &parts, const QString &name = u"book.xlsx"_s)
    {
        buildPackage(path(name), parts);
        wb.SetFilename(path(name));
        // A read replaces what wb held before: the test of the relationships reads three packages
        // in a row into it and finds 2, 3 and then 1 sheets.
        wb.Read();
    }
    // Returns the message of the refusal, or "(no error)" when the package is read, a text that
    // none of the expected errors contains, so a missing refusal fails the comparison. An
    // exception of another type is not caught here and fails the test itself. The same wb is read
    // into again after a failure.
    QString readError(const Parts &parts)
    {
        buildPackage(path(u"bad.xlsx"_s), parts);
        wb.SetFilename(path(u"bad.xlsx"_s));
        try {
            wb.Read();
        } catch (const EXLSError &e) {
            return e.message();
        }
        return u"(no error)"_s;
    }
    // Declared before wb and so destroyed after it: the folder with its packages is removed only
    // once the workbook is gone.
    QTemporaryDir dir;
    TXLSWorkbook wb;
};

// One row holds a cell for each form of the t attribute. The accessors take the column first and
// count from 0, so G1 is (6, 0) and N1 is (13, 0).
TEST_F(OOXMLReader, CellTypesAreComparedWholeAndKeepTheirValues)
{
    // Some values would mislead a reader that guesses the type from the text: F1 holds 12 as text,
    // and the cached text of J1 begins with TRUE. E1 and N1 hold indexes into kStrings, 0 and 1.
    read(onePackage(sheetXml(
        u"<row r=\"1\">"
        "<c r=\"A1\" t=\"b\"><v>1</v></c>"
        "<c r=\"B1\" t=\"e\"><v>#DIV/0!</v></c>"
        "<c r=\"C1\"><v>2.5e-3</v></c>"
        "<c r=\"D1\" t=\"n\"><v>-17</v></c>"
        "<c r=\"E1\" t=\"s\"><v>0</v></c>"
        "<c r=\"F1\" t=\"str\"><v>12</v></c>"
        "<c r=\"G1\" t=\"inlineStr\"><is><t>inline text</t></is></c>"
        "<c r=\"H1\" t=\"inlineStr\"><is><r><t>in</t></r><r><rPr><b/></rPr><t>line runs</t></r></is></c>"
        "<c r=\"I1\" t=\"s\"/>"
        "<c r=\"J1\" t=\"str\"><f>A1&amp;\"x\"</f><v>TRUEx</v></c>"
        "<c r=\"K1\"><f>SUM(C1:D1)</f></c>"
        "<c r=\"L1\" t=\"b\"><f>C1&gt;0</f><v>1</v></c>"
        "<c r=\"M1\" t=\"e\"><f>1/0</f><v>#DIV/0!</v></c>"
        "<c r=\"N1\" t=\"s\"><v>1</v></c>"
        "</row>"_s)));
    TSheet *s = wb.Sheets()[0];
    EXPECT_EQ(s->Name(), u"Data"_s);
    EXPECT_EQ(s->GetCellType(0, 0), ctBoolean);
    EXPECT_EQ(s->GetAsString(0, 0), u"TRUE"_s);
    EXPECT_EQ(s->GetCellType(1, 0), ctError);
    EXPECT_EQ(s->GetAsString(1, 0), u"#DIV/0!"_s);
    EXPECT_DOUBLE_EQ(s->GetAsFloat(2, 0), 0.0025);
    EXPECT_DOUBLE_EQ(s->GetAsFloat(3, 0), -17);
    EXPECT_EQ(s->GetAsString(4, 0), u"first"_s);
    // "str" is text, not a shared-string index (string 12 does not exist).
    EXPECT_EQ(s->GetCellType(5, 0), ctString);
    EXPECT_EQ(s->GetAsString(5, 0), u"12"_s);
    EXPECT_EQ(s->GetAsString(6, 0), u"inline text"_s);
    // The text of an inline string made of runs is the runs' texts joined: "in" and "line runs".
    EXPECT_EQ(s->GetAsString(7, 0), u"inline runs"_s);
    // A cell with neither value nor style is no cell, as other readers show it.
    EXPECT_EQ(s->GetCellType(8, 0), 0);
    // For a formula cell the t attribute tells the type of the cached result, and with it the cell
    // type: str gives a string formula, b a boolean one, e an error one.
    EXPECT_EQ(s->GetCellType(9, 0), ctStringFormula);
    // The formula is compared after XML decoding: the part holds A1&amp;"x".
    EXPECT_EQ(s->GetFormulaText(9, 0), u"A1&\"x\""_s);
    // A formula without a cached value is a formula, its value still to be calculated.
    EXPECT_EQ(s->GetCellType(10, 0), ctNumberFormula);
    EXPECT_EQ(s->GetFormulaText(10, 0), u"SUM(C1:D1)"_s);
    EXPECT_EQ(s->GetCellType(11, 0), ctBooleanFormula);
    EXPECT_EQ(s->GetCellType(12, 0), ctErrorFormula);
    // Leading and trailing blanks stay; _xHHHH_ escapes are decoded.
    EXPECT_EQ(s->GetAsString(13, 0), u" two\u0001 "_s);
}

// A device that fails a read part way (after giving some bytes) and then reads on: the package
// read is whole, not one byte short where the failed read was.
TEST_F(OOXMLReader, AFailedReadOfThePackageLosesNoByte)
{
    // Overrides readData below QIODevice's own read functions, so the reader under test meets the
    // fault through the normal interface.
    class Faulty : public QBuffer {
    public:
        using QBuffer::QBuffer;
        int reads = 0;

    protected:
        qint64 readData(char *data, qint64 n) override
        {
            ++reads;
            // The first read gives at most 100 bytes, a short read, which is no error and not the
            // end of the data.
            if (reads == 1)
                return QBuffer::readData(data, std::min<qint64>(n, 100));
            // -1 is how a QIODevice reports a failed read. QBuffer::readData is not called here,
            // so its position stays where the first read left it and the third read goes on with
            // the next byte.
            if (reads == 2)
                return -1;
            return QBuffer::readData(data, n);
        }
    };
    buildPackage(path(u"book.xlsx"_s), onePackage(sheetXml(u"<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>"_s)));
    QFile f(path(u"book.xlsx"_s));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QByteArray bytes = f.readAll();
    // QBuffer works on the array it is pointed to, without a copy, so bytes has to outlive the
    // device. It is also what the package kept by the reader is compared with at the end.
    Faulty device(&bytes);
    // Unbuffered keeps QIODevice from reading ahead into a buffer of its own, so the requests
    // reach readData and the counted faults fall on them.
    ASSERT_TRUE(device.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    // The reader is used directly because the workbook's own Read opens a file by name and would
    // not go through this device.
    TXLSRead2007XML reader(&wb);
    reader.Read(device);
    // Shows that the failing second read took place and that reading went on after it; without
    // this the test could pass with the fault never met.
    EXPECT_GE(device.reads, 3);
    EXPECT_EQ(wb.Sheets()[0]->GetAsString(0, 0), u"first"_s);
    // The byte for byte comparison finds a gap or a repeated byte at the place of the failure even
    // where the cells would still read.
    EXPECT_EQ(wb.PackageData().Package, bytes);
}

TEST_F(OOXMLReader, SheetsFollowTheirRelationshipsAndTheDeclaredCount)
{
    // The value in A1 marks the part: 1, 2 or 3 tells which of them a sheet was filled from.
    const QString a = sheetXml(u"<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"_s);
    const QString b = sheetXml(u"<row r=\"1\"><c r=\"A1\"><v>2</v></c></row>"_s);
    const QString c = sheetXml(u"<row r=\"1\"><c r=\"A1\"><v>3</v></c></row>"_s);

    // Parts named otherwise, and in another order than their numbers.
    read({{u"xl/workbook.xml"_s, workbookXml({u"One"_s, u"Two"_s})},
          {u"xl/_rels/workbook.xml.rels"_s, relsXml({u"/xl/worksheets/zeta.xml"_s, u"worksheets/sheet1.xml"_s})},
          {u"xl/worksheets/zeta.xml"_s, a},
          {u"xl/worksheets/sheet1.xml"_s, b}});
    // The first sheet's relationship leads to zeta.xml with the value 1, the second's to
    // sheet1.xml with 2. Had the parts been taken by their numbers, sheet "One" would show 2.
    ASSERT_EQ(wb.Sheets().Count(), 2);
    EXPECT_EQ(wb.Sheets()[0]->GetAsInteger(0, 0), 1);
    EXPECT_EQ(wb.Sheets()[1]->GetAsInteger(0, 0), 2);

    // Without r:id, the numbered parts; a gap leaves that sheet empty but the next one is read.
    read({{u"xl/workbook.xml"_s, workbookXml({u"S1"_s, u"S2"_s, u"S3"_s}, {}, false)},
          {u"xl/worksheets/sheet1.xml"_s, a},
          {u"xl/worksheets/sheet3.xml"_s, c}});
    // The number of a part goes by the position of its sheet in the workbook: sheet2.xml is
    // absent, S2 is an empty sheet, and S3 still takes sheet3.xml, not the next part found.
    ASSERT_EQ(wb.Sheets().Count(), 3);
    EXPECT_EQ(wb.Sheets()[0]->GetAsInteger(0, 0), 1);
    EXPECT_EQ(wb.Sheets()[1]->GetCellType(0, 0), ctNone);
    EXPECT_EQ(wb.Sheets()[2]->GetAsInteger(0, 0), 3);

    // Surplus sheet parts are not read: no sheet beyond the declared ones.
    read({{u"xl/workbook.xml"_s, workbookXml({u"Only"_s}, {}, false)},
          {u"xl/worksheets/sheet1.xml"_s, a},
          {u"xl/worksheets/sheet2.xml"_s, b},
          {u"xl/worksheets/sheet3.xml"_s, c}});
    // Three numbered parts are present but one sheet is declared, and the declaration decides.
    ASSERT_EQ(wb.Sheets().Count(), 1);
    EXPECT_EQ(wb.Sheets()[0]->Name(), u"Only"_s);
}

TEST_F(OOXMLReader, StylesRowsColumnsMergesAndNames)
{
    // The rows cover a style on the row, a hidden row, a height with an outline level, and two
    // rows with every attribute spelled out. Columns are described ahead of the cells and the
    // merged area after them.
    const QString sheet = sheetXml(
        u"<row r=\"1\" s=\"1\" customFormat=\"1\"><c r=\"A1\" s=\"1\"><v>3.14159</v></c><c r=\"B1\" s=\"2\"><v>45000</v></c></row>"
        "<row r=\"2\" s=\"0\" customFormat=\"1\" hidden=\"1\"><c r=\"A2\"><v>1</v></c></row>"
        "<row r=\"3\" ht=\"30\" customHeight=\"1\" outlineLevel=\"2\"/>"
        // As LibreOffice describes every row: the default height, every flag off; then a
        // height of its own.
        "<row r=\"4\" customFormat=\"false\" ht=\"15\" hidden=\"false\" customHeight=\"false\" outlineLevel=\"0\" collapsed=\"false\"><c r=\"A4\"><v>2</v></c></row>"
        "<row r=\"5\" customFormat=\"false\" ht=\"20\" hidden=\"false\" customHeight=\"false\" outlineLevel=\"0\" collapsed=\"false\"/>"_s,
        u"<dimension ref=\"A1:B3\"/><sheetViews><sheetView workbookViewId=\"0\"/></sheetViews><sheetFormatPr defaultRowHeight=\"15\"/>"
        "<cols><col min=\"2\" max=\"3\" width=\"20.5\" customWidth=\"1\"/><col min=\"16000\" max=\"2147483647\" width=\"3\" hidden=\"1\"/></cols>"_s,
        u"<mergeCells count=\"1\"><mergeCell ref=\"A5:C6\"/></mergeCells>"
        "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" footer=\"0.3\"/>"
        "<pageSetup paperSize=\"9\" orientation=\"landscape\" r:id=\"rId1\"/>"_s);
    // The workbook part is replaced by one of two sheets, while the relationships still name only
    // rId1. The second sheet's rId2 therefore leads to no part, and the package has to read all
    // the same.
    Parts parts = onePackage(sheet);
    parts[u"xl/workbook.xml"_s] = workbookXml(
        {u"Data"_s, u"Second"_s},
        u"<definedNames><definedName name=\"_xlnm.Print_Area\" localSheetId=\"0\">Data!$A$1:$B$3</definedName>"
        "<definedName name=\"Rate\" hidden=\"1\">0.19</definedName></definedNames><calcPr calcId=\"125725\"/>"_s);
    read(parts);
    TSheet *s = wb.Sheets()[0];
    // Style s is a cell format at s + 21.
    EXPECT_EQ(s->FindCell(0, 0)->FormatIndex(), 22);
    EXPECT_EQ(s->FindCell(1, 0)->FormatIndex(), 23);
    // A2 has no s attribute and gets what s 0 gets, 0 + 21.
    EXPECT_EQ(s->FindCell(0, 1)->FormatIndex(), 21);
    const TCellFormat *f = s->FindCell(0, 0)->Format();
    EXPECT_EQ(f->GetNumberFormat(), u"0.000\"V\""_s);
    // The names used in the XML become numbers in the model: center is 2, vertical top is 0, the
    // solid pattern is 1, a thin border line is 1 and a double one 6.
    EXPECT_EQ(f->GetHorizAlignment(), 2);
    EXPECT_EQ(f->GetVertAlignment(), 0);
    EXPECT_TRUE(f->GetFormatOptions() & foWrapText);
    EXPECT_EQ(f->GetFillPattern(), 1);
    EXPECT_EQ(f->GetBorderLeftStyle(), 1);
    EXPECT_EQ(f->GetBorderBottomStyle(), 6);
    ASSERT_NE(f->GetFont(), nullptr);
    EXPECT_EQ(f->GetFont()->Name(), u"Arial"_s);
    // Font sizes are held in twentieths of a point: 14 * 20 = 280.
    EXPECT_EQ(f->GetFont()->Size20(), 280);
    EXPECT_EQ(f->GetFont()->StyleBits(), TXFont::Bold | TXFont::Italic);
    // Number format 14 is built in and has no formatCode in the styles part, so the reader
    // supplies its text. Only the year letter is checked, which leaves the rest of that text open.
    EXPECT_TRUE(s->FindCell(1, 0)->Format()->GetNumberFormat().contains(u'y'));

    // Rows: a format of s 1 is 22, s 0 leaves it unset; heights in twips, 255 by default.
    const TXLSRow *r1 = s->Rows().FindRow(0);
    ASSERT_NE(r1, nullptr);
    EXPECT_EQ(r1->FormatIndex(), 22);
    EXPECT_EQ(r1->Height(), 255);
    const TXLSRow *r2 = s->Rows().FindRow(1);
    ASSERT_NE(r2, nullptr);
    // Being hidden is enough for a row to get an object of its own, even without a height. Its s
    // is 0, so no format flag is set although customFormat is 1.
    EXPECT_TRUE(r2->Hidden());
    EXPECT_FALSE(r2->Options & rowHasFormat);
    const TXLSRow *r3 = s->Rows().FindRow(2);
    ASSERT_NE(r3, nullptr);
    // The height is given in points and held in twips: 30 * 20 = 600.
    EXPECT_EQ(r3->Height(), 600);
    EXPECT_EQ(r3->OutlineLevel(), 2);
    // Row 4 states only defaults: its height equals defaultRowHeight and its flags are false. No
    // row object is made for it, while its cell A4 is there.
    EXPECT_EQ(s->Rows().FindRow(3), nullptr);
    ASSERT_NE(s->FindCell(0, 3), nullptr);
    const TXLSRow *r5 = s->Rows().FindRow(4);
    ASSERT_NE(r5, nullptr);
    // A height differing from the default is reason enough for a row object: 20 points are 400
    // twips. The flag for a custom height follows customHeight, which is false here, and not the
    // difference.
    EXPECT_EQ(r5->Height(), 400);
    EXPECT_FALSE(r5->Options & rowCustomHeight);

    // Columns: 1-based ranges; a range running past the last column is cut at it.
    ASSERT_NE(s->Columns().Item(1), nullptr);
    // Widths are held in 1/256 of a character: 20.5 * 256 = 5248. The range 2 to 3 counts from 1
    // and covers the indexes 1 and 2, so column 0 has no description.
    EXPECT_EQ(s->Columns().Item(1)->Width(), 5248);
    EXPECT_EQ(s->Columns().Item(2)->Width(), 5248);
    EXPECT_EQ(s->Columns().Item(0), nullptr);
    // The second range starts at 16000 and ends far past the sheet; index 16383 is the last of the
    // 16384 columns and takes the description.
    ASSERT_NE(s->Columns().Item(16383), nullptr);
    EXPECT_TRUE(s->Columns().Item(16383)->Hidden);

    ASSERT_EQ(s->MergedCells().Count(), 1);
    // An area is first column, first row, last column, last row, counted from 0: A5:C6 is columns
    // 0 to 2 and rows 4 to 5.
    EXPECT_EQ(s->MergedCells().GetItem(0), (TCellArea{0, 4, 2, 5}));

    TInternalNames &names = wb.GetInternalNames();
    ASSERT_EQ(names.Count(), 2);
    // SheetIndex is one more than localSheetId, so the first sheet's 0 becomes 1 here.
    EXPECT_EQ(names.GetItem(0)->SheetIndex, 1);
    EXPECT_EQ(names.GetItem(1)->GetName(), u"Rate"_s);
    // Bit 2 of the options stands for the hidden attribute of the name.
    EXPECT_TRUE(names.GetItem(1)->Options & 2);

    // What the model does not hold is kept in its place for the writer.
    const TXLSSheetPackage &kept = wb.PackageData().Sheets.at(s->ID());
    QStringList tags;
    // An element whose content the model holds itself (columns, cells, merged areas) stays in the
    // list as a marker of its place, shown here with a star; the others are kept as XML text. The
    // order of the list is the order in the part.
    for (const TXLSKeptElement &e : kept.Elements)
        tags << e.Tag + (e.IsMarker() ? u"*"_s : QString());
    EXPECT_EQ(tags, (QStringList{u"dimension*"_s, u"sheetViews"_s, u"sheetFormatPr"_s, u"cols*"_s, u"sheetData*"_s,
                                 u"mergeCells*"_s, u"pageMargins"_s, u"pageSetup"_s}));
    // The element at index 7 is the last of the eight. Its text has to be unchanged, r:id
    // included, because that Id points into the sheet's relationships.
    EXPECT_EQ(kept.Elements[7].Xml, u"<pageSetup paperSize=\"9\" orientation=\"landscape\" r:id=\"rId1\"/>"_s);
}

// In C1 the shared formula is defined with its text and si 7; C2 and C3 carry the same si and an
// empty element, so their formulas come from the first.
TEST_F(OOXMLReader, SharedStringsAndSharedFormulas)
{
    read(onePackage(sheetXml(
        u"<row r=\"1\"><c r=\"A1\" t=\"s\"><v>2</v></c><c r=\"B1\"><v>1</v></c><c r=\"C1\"><f t=\"shared\" ref=\"C1:C3\" si=\"7\">B1*2</f><v>2</v></c></row>"
        "<row r=\"2\"><c r=\"B2\"><v>2</v></c><c r=\"C2\"><f t=\"shared\" si=\"7\"/><v>4</v></c></row>"
        "<row r=\"3\"><c r=\"B3\"><v>3</v></c><c r=\"C3\"><f t=\"shared\" si=\"7\"/><v>6</v></c></row>"_s)));
    TSheet *s = wb.Sheets()[0];
    EXPECT_EQ(s->GetAsString(0, 0), u"rich bold"_s);
    // The cast is valid because A1 is a shared-string cell; its entry leads to the formatting runs
    // in the workbook's string table.
    const auto *cell = static_cast<const TStringCell *>(s->FindCell(0, 0));
    ASSERT_EQ(TSST2::RunCount(cell->Entry), 2);
    const TSSTRun run = wb.SST().GetRun(cell->Entry, 1);
    // Run 1 starts after the five characters of "rich ", and positions count from 0. The first run
    // has no font properties in the part.
    EXPECT_EQ(run.position, 5u);
    ASSERT_NE(run.font, nullptr);
    EXPECT_EQ(run.font->Name(), u"Tahoma"_s);
    EXPECT_EQ(run.font->StyleBits(), TXFont::Bold);
    EXPECT_EQ(s->GetFormulaText(2, 0), u"B1*2"_s);
    // References move by the distance from the defining cell: C2 is one row below C1, so B1*2
    // becomes B2*2.
    EXPECT_EQ(s->GetFormulaText(2, 1), u"B2*2"_s);
    EXPECT_EQ(s->GetFormulaText(2, 2), u"B3*2"_s);
}

// What the model has no place for keeps what it can: a chart sheet keeps its place as an empty
// worksheet, a what-if table cell and a cell with an empty formula keep their values, and an
// array formula keeps its area for the writer.
TEST_F(OOXMLReader, ChartSheetsTablesAndArrayFormulas)
{
    Parts parts = onePackage(sheetXml(
        u"<row r=\"1\"><c r=\"A1\"><f t=\"dataTable\" ref=\"A1:A2\" dt2D=\"0\" dtr=\"0\" r1=\"B1\"/><v>5</v></c>"
        "<c r=\"B1\" t=\"str\"><f></f><v>kept</v></c>"
        "<c r=\"C1\"><f t=\"array\" ref=\"C1:C2\">ROW(A1:A2)</f><v>1</v></c></row>"_s));
    // The chart sheet stands between two worksheets, so a reader that dropped it would shift the
    // last sheet to index 1.
    parts[u"xl/workbook.xml"_s] = workbookXml({u"Data"_s, u"Chart"_s, u"Last"_s});
    parts[u"xl/_rels/workbook.xml.rels"_s] =
        relsXml({u"worksheets/sheet1.xml"_s, u"chartsheets/sheet1.xml"_s, u"worksheets/sheet2.xml"_s});
    parts[u"xl/chartsheets/sheet1.xml"_s] = u"<chartsheet xmlns=\""_s + kMainNs + u"\"><drawing r:id=\"rId1\" xmlns:r=\""_s + kRelNs + u"\"/></chartsheet>"_s;
    parts[u"xl/worksheets/sheet2.xml"_s] = sheetXml(u"<row r=\"1\"><c r=\"A1\"><v>3</v></c></row>"_s);
    read(parts);
    ASSERT_EQ(wb.Sheets().Count(), 3);
    EXPECT_EQ(wb.Sheets()[1]->Name(), u"Chart"_s);
    EXPECT_EQ(wb.Sheets()[1]->Cells().CellCount(), 0);
    // The third sheet comes from worksheets/sheet2.xml; its value 3 shows that the chart sheet
    // used up a position but not the other sheet's part.
    EXPECT_EQ(wb.Sheets()[2]->GetAsInteger(0, 0), 3);
    TSheet *s = wb.Sheets()[0];
    // The data table element gives no formula: the cell is a plain number cell with the cached 5.
    EXPECT_EQ(s->GetCellType(0, 0), ctFloat);
    EXPECT_EQ(s->GetAsInteger(0, 0), 5);
    EXPECT_EQ(s->GetAsString(1, 0), u"kept"_s);
    EXPECT_EQ(s->GetFormulaText(2, 0), u"ROW(A1:A2)"_s);
    // Array areas are held by column and row of the cell that carries the formula, {2, 0} for C1.
    // A missing entry makes at() throw, which fails the test.
    EXPECT_EQ(wb.PackageData().Sheets.at(s->ID()).ArrayFormulas.at({2, 0}), u"C1:C2"_s);
}

// Each case spoils one part of an otherwise valid package and expects a piece of the message that
// names the trouble.
TEST_F(OOXMLReader, BadIndexesAndSizesGiveClearErrors)
{
    // The part named is replaced by text; error is only a fragment, since the full message may say
    // more, such as the cell.
    struct Case {
        const char *what;
        QString part;
        QString text;
        QString error;
    };
    // Puts a single cell into row 1 of a sheet, the shape most of the cases need.
    const auto cell = [](const QString &c) { return sheetXml(u"<row r=\"1\">"_s + c + u"</row>"_s); };
    // Each copy of the styles has one replacement: font 9 of two fonts, fill 3 of three, border 40
    // of two, style format 5 of one, and a fill element without a pattern inside.
    QString badFont = kStyles;
    badFont.replace(u"<xf numFmtId=\"14\" fontId=\"0\""_s, u"<xf numFmtId=\"14\" fontId=\"9\""_s);
    QString badFill = kStyles;
    badFill.replace(u"fillId=\"2\""_s, u"fillId=\"3\""_s);
    QString badBorder = kStyles;
    badBorder.replace(u"borderId=\"1\""_s, u"borderId=\"40\""_s);
    QString badXfId = kStyles;
    badXfId.replace(u"xfId=\"0\" applyNumberFormat"_s, u"xfId=\"5\" applyNumberFormat"_s);
    QString badFill2 = kStyles;
    badFill2.replace(u"<fill><patternFill patternType=\"gray125\"/></fill>"_s, u"<fill/>"_s);
    QString manyCols = u"<cols>"_s;
    // Each of the 65 elements spans all 16384 columns, so a short part asks for 65 * 16384 =
    // 1064960 column descriptions.
    for (int i = 0; i < 65; ++i)
        manyCols += u"<col min=\"1\" max=\"16384\" width=\"9\"/>"_s;
    manyCols += u"</cols>"_s;
    // Several values are the first ones out of range: style 3 of three, string 3 of three, XFE
    // right after the last column XFD, row 1048577 after 1048576 rows, and local sheet 1 in a
    // workbook of one sheet. "1,5" is refused because numbers in the XML use a decimal point
    // whatever the locale. The fragments are compared letter for letter with the messages.
    const std::vector<Case> cases = {
        {"column descriptions", u"xl/worksheets/sheet1.xml"_s, sheetXml({}, manyCols), u"Too many column descriptions"_s},
        {"style index", u"xl/worksheets/sheet1.xml"_s, cell(u"<c r=\"A1\" s=\"3\"><v>1</v></c>"_s), u"Invalid style index 3"_s},
        {"huge style index", u"xl/worksheets/sheet1.xml"_s, cell(u"<c r=\"A1\" s=\"99999999999\"><v>1</v></c>"_s), u"Invalid value s="_s},
        {"shared string", u"xl/worksheets/sheet1.xml"_s, cell(u"<c r=\"A1\" t=\"s\"><v>3</v></c>"_s), u"Invalid shared string index \"3\""_s},
        {"negative shared string", u"xl/worksheets/sheet1.xml"_s, cell(u"<c r=\"A1\" t=\"s\"><v>-1</v></c>"_s), u"Invalid shared string index"_s},
        {"unknown type", u"xl/worksheets/sheet1.xml"_s, cell(u"<c r=\"A1\" t=\"sx\"><v>1</v></c>"_s), u"Unknown Excel XML cell type"_s},
        {"unknown formula type", u"xl/worksheets/sheet1.xml"_s, cell(u"<c r=\"A1\" t=\"x\"><f>1</f><v>1</v></c>"_s), u"Unknown Excel XML formula type"_s},
        {"column past the sheet", u"xl/worksheets/sheet1.xml"_s, cell(u"<c r=\"XFE1\"><v>1</v></c>"_s), u"Invalid cell reference \"XFE1\""_s},
        {"row past the sheet", u"xl/worksheets/sheet1.xml"_s, sheetXml(u"<row r=\"1048577\"/>"_s), u"Invalid value r=\"1048577\""_s},
        {"bad number", u"xl/worksheets/sheet1.xml"_s, cell(u"<c r=\"A1\"><v>1,5</v></c>"_s), u"Invalid number \"1,5\""_s},
        {"row height", u"xl/worksheets/sheet1.xml"_s, sheetXml(u"<row r=\"1\" ht=\"5000\"/>"_s), u"Invalid row height 5000"_s},
        {"column width", u"xl/worksheets/sheet1.xml"_s, sheetXml({}, u"<cols><col min=\"1\" max=\"1\" width=\"1e9\"/></cols>"_s), u"Invalid column width"_s},
        {"column range", u"xl/worksheets/sheet1.xml"_s, sheetXml({}, u"<cols><col min=\"5\" max=\"2\"/></cols>"_s), u"Invalid column range 5-2"_s},
        {"shared formula", u"xl/worksheets/sheet1.xml"_s, cell(u"<c r=\"A1\"><f t=\"shared\" si=\"4\"/><v>1</v></c>"_s), u"Shared formula 4 of cell A1 is not defined"_s},
        {"font index", u"xl/styles.xml"_s, badFont, u"Invalid font index 9"_s},
        {"fill index", u"xl/styles.xml"_s, badFill, u"Invalid fill index 3"_s},
        {"border index", u"xl/styles.xml"_s, badBorder, u"Invalid border index 40"_s},
        {"style format index", u"xl/styles.xml"_s, badXfId, u"Invalid style format index 5"_s},
        {"fill of no type", u"xl/styles.xml"_s, badFill2, u"Unknown fill type"_s},
        {"rich run without text", u"xl/sharedStrings.xml"_s,
         u"<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><si><r><rPr><b/></rPr></r></si></sst>"_s,
         u"Excepcted tag missing: \"T\""_s},
        {"sheet-local name", u"xl/workbook.xml"_s,
         workbookXml({u"Data"_s}, u"<definedNames><definedName name=\"X\" localSheetId=\"1\">1</definedName></definedNames>"_s),
         u"Defined name X names sheet 1, beyond the sheets"_s},
        {"relation mode", u"xl/_rels/workbook.xml.rels"_s,
         u"<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" Type=\"x/worksheet\" Target=\"worksheets/sheet1.xml\" TargetMode=\"Elsewhere\"/></Relationships>"_s,
         u"Unknown Relation TargetMode"_s},
        {"broken XML", u"xl/worksheets/sheet1.xml"_s, u"<worksheet><sheetData><row></sheetData></worksheet>"_s, u"XML error in xl/worksheets/sheet1.xml"_s},
        {"document type", u"xl/worksheets/sheet1.xml"_s,
         u"<?xml version=\"1.0\"?><!DOCTYPE w [<!ENTITY a \"aaaaaaaaaa\">]><worksheet/>"_s, u"document type declaration"_s},
        {"required value", u"xl/workbook.xml"_s, u"<workbook><sheets><sheet sheetId=\"1\"/></sheets></workbook>"_s,
         u"Required value missing: name"_s},
    };
    for (const Case &c : cases) {
        // Every case starts from a fresh valid package, so the part replaced is the only thing
        // wrong with it.
        Parts parts = onePackage(cell(u"<c r=\"A1\"><v>1</v></c>"_s));
        parts[c.part] = c.text;
        const QString error = readError(parts);
        EXPECT_TRUE(error.contains(c.error)) << c.what << ": " << error.toStdString();
    }

    // Not a package at all.
    QFile f(path(u"plain.xlsx"_s));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("just text, no zip archive");
    f.close();
    // Here only the type of the exception counts: a file without a zip structure has to end in the
    // library's own error, not in another one.
    wb.SetFilename(path(u"plain.xlsx"_s));
    EXPECT_THROW(wb.Read(), EXLSError);
}

TEST_F(OOXMLReader, APartExpandingBeyondTheLimitIsRefused)
{
    QString rows;
    // arg replaces every %1 in the text, so one number gives the row, the reference and the value.
    // A row takes at least 39 bytes, so 3000 rows come to more than 117000 bytes, well past the
    // limit of 50000, while the other parts stay far below it.
    for (int i = 1; i <= 3000; ++i)
        rows += u"<row r=\"%1\"><c r=\"A%1\"><v>%1</v></c></row>"_s.arg(i);
    buildPackage(path(u"big.xlsx"_s), onePackage(sheetXml(rows)));
    QFile file(path(u"big.xlsx"_s));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    TXLSRead2007XML reader(&wb);
    // Has to be set before Read. The limit counts the expanded bytes of a part, not the size of
    // the package, which compresses these similar rows well.
    reader.MaxPartSize = 50000;
    try {
        reader.Read(file);
        FAIL() << "no error";
    } catch (const EXLSError &e) {
        // The message names both the part and the limit, so it is clear that the sheet was refused
        // and not another part.
        EXPECT_TRUE(e.message().contains(u"Package part xl/worksheets/sheet1.xml is larger than 50000 bytes"_s))
            << e.message().toStdString();
    }
}

// A part whose zip records carry a wrong CRC-32 (its bytes and sizes intact) is refused, whatever
// the part and however it is expanded: the XML reader stops once the root element ends and never
// asks for more, so the check comes with the last byte.
TEST_F(OOXMLReader, APartWithAWrongCrcIsRefused)
{
    // A sheet that compresses to more than the size from which a part is expanded on a thread of
    // its own (numbers that repeat no pattern), and a second sheet stored, not deflated.
    QString rows;
    // Fixed seed of a xorshift generator, so every run builds the same package. It must not be 0,
    // as the generator would then give only zeros.
    std::uint64_t x = 88172645463325252u;
    for (int r = 1; r <= 4000; ++r) {
        rows += u"<row r=\"%1\">"_s.arg(r);
        for (char c : {'A', 'B', 'C', 'D', 'E'}) {
            // One step of the generator; the comma operator fixes the order of the three shifts.
            // The digits it yields leave deflate little to shorten, which keeps the compressed
            // part large.
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            rows += u"<c r=\"%1%2\"><v>%3</v></c>"_s.arg(QChar(c)).arg(r).arg(double(x % 1000000007u) / 997.0, 0, 'g', 15);
        }
        rows += u"</row>"_s;
    }
    Parts parts = onePackage(sheetXml(u"<row r=\"1\"><c r=\"A1\" t=\"s\"><v>2</v></c></row>"_s));
    parts[u"xl/workbook.xml"_s] = workbookXml({u"One"_s, u"Big"_s, u"Kept"_s});
    parts[u"xl/_rels/workbook.xml.rels"_s] =
        relsXml({u"worksheets/sheet1.xml"_s, u"worksheets/sheet2.xml"_s, u"worksheets/sheet3.xml"_s});
    parts[u"xl/worksheets/sheet2.xml"_s] = sheetXml(rows);
    parts[u"xl/worksheets/sheet3.xml"_s] = sheetXml(u"<row r=\"2\"><c r=\"B2\"><v>7</v></c></row>"_s);
    // The JSON object is filled here because the call below also names the parts to be stored
    // without compression, which the helper for a map does not pass on.
    QJsonObject o;
    for (const auto &[name, text] : parts)
        o.insert(name, text);
    const QString file = path(u"good.xlsx"_s);
    ::buildPackage(file, o, u"utf-8"_s, {u"xl/worksheets/sheet3.xml"_s});
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray good = f.readAll();
    f.close();
    wb.SetFilename(file);
    // The undamaged package has to read first; otherwise the errors further down could have
    // another cause than the changed checksum.
    wb.Read();
    ASSERT_EQ(wb.Sheets().Count(), 3);
    EXPECT_EQ(wb.Sheets()[2]->GetAsString(1, 1), u"7"_s);

    // A second look at the same bytes through the zip reader, only to learn where the records of
    // each entry lie.
    QBuffer probeBytes;
    probeBytes.setData(good);
    probeBytes.open(QIODevice::ReadOnly);
    TXLSZip probe;
    probe.Open(&probeBytes);
    struct Case {
        QString part;
        const char *what;
    };
    const Case cases[] = {
        {u"xl/workbook.xml"_s, "the workbook"},
        {u"xl/_rels/workbook.xml.rels"_s, "the workbook's relationships"},
        {u"xl/styles.xml"_s, "the styles"},
        {u"xl/sharedStrings.xml"_s, "the shared strings"},
        {u"xl/worksheets/sheet1.xml"_s, "a sheet"},
        {u"xl/worksheets/sheet2.xml"_s, "a sheet expanded on a thread of its own"},
        {u"xl/worksheets/sheet3.xml"_s, "a stored sheet"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int index = probe.IndexOf(c.part);
        ASSERT_GE(index, 0);
        const TXLSZipEntry &e = probe.Entries()[index];
        // Guards the case itself: if the sheet compressed to less than 128 KiB, it would no longer
        // be one expanded on its own thread, and the test would pass without covering that path.
        if (c.part.endsWith(u"sheet2.xml"_s))
            ASSERT_GE(e.CompressedSize(), 128u * 1024u);
        // Likewise: method 0 means stored, the path on which nothing is inflated.
        if (c.part.endsWith(u"sheet3.xml"_s))
            ASSERT_EQ(e.Central.Method, 0);
        // Finds the entry's record in the central directory by walking over those before it: each
        // takes 46 fixed bytes plus its name, extra field and comment.
        qint64 central = probe.EndRecord().CentralDirOffset;
        for (int k = 0; k < index; ++k) {
            const TZipCentralRecord &r = probe.Entries()[k].Central;
            central += 46 + r.FileNameLength + r.ExtraFieldLength + r.FileCommentLength;
        }
        QByteArray bad = good;
        // Flips the highest and the lowest bit, so the result differs from the true checksum
        // whatever that is: 0x00000000 would become 0x80000001.
        const std::uint32_t crc = e.Crc32() ^ 0x80000001u;
        // The CRC lies at offset 16 of a central record and at offset 14 of a local header. Both
        // copies get the same wrong value, low byte first, so the headers agree with each other
        // and only a check against the data can find the fault.
        for (qint64 at : {central + 16, qint64(e.Central.LocalHeaderOffset) + 14})
            for (int k = 0; k < 4; ++k)
                bad[at + k] = char(crc >> (8 * k));
        const QString expected = u"Zip entry %1 is damaged: CRC error"_s.arg(c.part);
        // On one thread and with the sheets read on a thread of their own.
        for (qint64 sheetsAhead : {std::numeric_limits<qint64>::max(), qint64(0)}) {
            QBuffer in;
            in.setData(bad);
            in.open(QIODevice::ReadOnly);
            // A new workbook for each read, so nothing from an earlier attempt can hide or cause
            // an error.
            TXLSWorkbook book;
            TXLSRead2007XML reader(&book);
            reader.SheetsAheadFrom = sheetsAhead;
            QString error = u"(no error)"_s;
            try {
                reader.Read(in);
            } catch (const EXLSError &err) {
                error = err.message();
            }
            // The whole message is compared, so an error about another part, or about the XML of
            // the damaged one, does not count.
            EXPECT_EQ(error.toStdString(), expected.toStdString()) << sheetsAhead;
        }
    }
}

// Large packages have their sheets' parts read on a thread of their own while the cells are
// made, batch by batch: the workbook made, and the fault raised for a bad package (the first in
// the order of the parts), are those of a read on one thread.
TEST_F(OOXMLReader, SheetsReadOnAThreadOfTheirOwnMakeTheSameWorkbookAndFaults)
{
    // Sheets of several batches of cells of every kind, rows and columns of their own, merged
    // areas, shared formulas and a chart sheet between them; a fault put in a row when asked.
    const auto sheet = [](int rows, int k, int faultRow = -1, const QString &fault = {}) {
        // k changes the numbers and inline texts from sheet to sheet, so cells that ended up in
        // the wrong sheet would show. Every row has the eight cells A to H.
        QString body;
        for (int r = 1; r <= rows; ++r) {
            const QString n = QString::number(r);
            // Every seventh row gets a height of 30 points and is hidden; the first two of them
            // have the indexes 6 and 13, which readAll prints.
            body += u"<row r=\""_s + n + (r % 7 ? u"\">"_s : u"\" ht=\"30\" customHeight=\"1\" hidden=\"1\">"_s);
            body += u"<c r=\"A"_s + n + u"\"><v>"_s + QString::number(r * k + 0.25) + u"</v></c>"_s;
            // The remainder by 3 stays within the three shared strings of kStrings.
            body += u"<c r=\"B"_s + n + u"\" t=\"s\"><v>"_s + QString::number(r % 3) + u"</v></c>"_s;
            body += u"<c r=\"C"_s + n + u"\" t=\"inlineStr\"><is><t>t"_s + QString::number(r % 50 + k) + u"</t></is></c>"_s;
            body += u"<c r=\"D"_s + n + u"\" t=\"b\"><v>"_s + QString::number(r % 2) + u"</v></c>"_s;
            // F has a style and no value; unlike a cell with neither, it counts as a cell.
            body += u"<c r=\"E"_s + n + u"\" t=\"e\"><v>#N/A</v></c><c r=\"F"_s + n + u"\" s=\"1\"/>"_s;
            body += u"<c r=\"G"_s + n + u"\" t=\"str\"><v>s&amp;"_s + n + u"</v></c>"_s;
            // Rows 1 to 9 share one formula defined in H1. From row 10 on each row has a formula
            // of its own whose cached result is shared string 2.
            body += r == 1 ? u"<c r=\"H1\"><f t=\"shared\" ref=\"H1:H9\" si=\"0\">A1*2</f><v>1</v></c>"_s
                           : r < 10 ? u"<c r=\"H"_s + n + u"\"><f t=\"shared\" si=\"0\"/><v>1</v></c>"_s
                                    : u"<c r=\"H"_s + n + u"\" t=\"s\"><f>B"_s + n + u"</f><v>2</v></c>"_s;
            // The faulty cell comes last in its row, after that row's good cells; with faultRow
            // left at -1 no row matches.
            if (r == faultRow)
                body += fault;
            body += u"</row>"_s;
        }
        return sheetXml(body, u"<cols><col min=\"2\" max=\"4\" width=\"20\" customWidth=\"1\"/></cols>"_s,
                        u"<mergeCells><mergeCell ref=\"J1:K2\"/><mergeCell ref=\"J5:J9\"/></mergeCells>"_s);
    };
    // The sheets get 700, 600 and 500 rows, and the chart sheet stands second. onePackage supplies
    // the styles and strings the cells refer to.
    Parts good = onePackage(sheet(700, 1));
    good[u"xl/workbook.xml"_s] = workbookXml({u"One"_s, u"Chart"_s, u"Two"_s, u"Three"_s});
    good[u"xl/_rels/workbook.xml.rels"_s] = relsXml(
        {u"worksheets/sheet1.xml"_s, u"chartsheets/sheet1.xml"_s, u"worksheets/sheet2.xml"_s, u"worksheets/sheet3.xml"_s});
    good[u"xl/chartsheets/sheet1.xml"_s] = u"<chartsheet xmlns=\""_s + kMainNs + u"\"/>"_s;
    good[u"xl/worksheets/sheet2.xml"_s] = sheet(600, 2);
    good[u"xl/worksheets/sheet3.xml"_s] = sheet(500, 3);

    // The workbook as the dump shows it, with formulas, rows and columns, or the fault.
    const auto readAll = [&](const QString &file, qint64 aheadFrom) -> std::string {
        // Each call reads into a new workbook and turns the result into one string, so two ways of
        // reading can be compared as a whole, faults included.
        TXLSWorkbook book;
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly))
            return "cannot open";
        TXLSRead2007XML reader(&book);
        reader.SheetsAheadFrom = aheadFrom;
        try {
            reader.Read(f);
        } catch (const EXLSError &e) {
            return "fault: " + e.message().toStdString();
        }
        std::string out = xlsdump::dump(book);
        for (int i = 0; i < book.Sheets().Count(); ++i) {
            TSheet *s = book.Sheets()[i];
            out += "\n" + std::to_string(s->Loaded);
            // Row index 1 lies in the shared formula and 20 among the single ones. The count is
            // checked first because the chart sheet has no cells and so no formula to ask for.
            for (int r : {1, 20})
                if (s->Cells().CellCount() > 0)
                    out += " " + s->GetFormulaText(7, r).toStdString();
            for (int r : {0, 6, 13})
                if (const TXLSRow *row = s->Rows().FindRow(r))
                    out += " row" + std::to_string(r) + ":" + std::to_string(row->Height()) + "," + std::to_string(row->Hidden());
            // Column indexes 1 and 3 are the ends of the described range 2 to 4, and 0 lies
            // outside it. An absent row or column adds nothing to the text.
            for (int c : {0, 1, 3})
                if (const TXLSColumn *col = s->Columns().Item(c))
                    out += " col" + std::to_string(c) + ":" + std::to_string(col->Width());
        }
        return out;
    };
    // Reads the same file once more into wb with the reader's default threshold, for the checks of
    // single cells below.
    read(good, u"good.xlsx"_s);
    // A threshold of 0 has the sheets read on the other thread whatever their size; the largest
    // qint64 in the next line keeps everything on one.
    const std::string whole = readAll(path(u"good.xlsx"_s), 0);
    EXPECT_EQ(whole, readAll(path(u"good.xlsx"_s), std::numeric_limits<qint64>::max()));
    ASSERT_EQ(wb.Sheets().Count(), 4);
    EXPECT_EQ(wb.Sheets()[3]->Cells().CellCount(), 500 * 8);
    // Row 600 of the sheet with k = 2: 600 % 50 + 2 = 2, so "t2".
    EXPECT_EQ(wb.Sheets()[2]->GetAsString(2, 599), u"t2"_s);
    EXPECT_EQ(wb.Sheets()[0]->GetFormulaText(7, 8), u"A9*2"_s);
    EXPECT_EQ(wb.Sheets()[0]->GetAsString(7, 20), u"rich bold"_s);  // a formula's shared-string result
    // Makes sure that the compared text does hold the row details: index 6 with 30 * 20 = 600
    // twips and hidden. Two texts both lacking them would be equal as well.
    EXPECT_NE(whole.find("row6:600,1"), std::string::npos) << whole.substr(whole.size() - 300);

    struct Case {
        const char *what;
        std::vector<std::pair<QString, QString>> parts;  // the parts replaced
        QString fault;
    };
    // The reference is Z1 in whatever row the cell is put, so the expected message can name Z1
    // each time.
    const QString bad = u"<c r=\"Z1\"><v>x</v></c>"_s;
    // The order of the parts decides which fault is reported. In the second case the sheet Two
    // fails at row 450 and the sheet Three already at row 2, yet the fault of Two is expected; in
    // the last one the sheet's relationships come before its cells, so their fault hides the bad
    // number in row 3.
    const std::vector<Case> cases = {
        {"a bad cell after many batches", {{u"xl/worksheets/sheet2.xml"_s, sheet(600, 2, 550, bad)}}, u"Invalid number \"x\" in cell Z1"_s},
        {"the first part's fault wins",
         {{u"xl/worksheets/sheet2.xml"_s, sheet(600, 2, 450, u"<c r=\"Z1\" t=\"s\"><v>3</v></c>"_s)},
          {u"xl/worksheets/sheet3.xml"_s, sheet(500, 3, 2, bad)}},
         u"Invalid shared string index \"3\" in cell Z1"_s},
        {"broken XML in the last part",
         {{u"xl/worksheets/sheet3.xml"_s, sheet(500, 3).replace(u"</sheetData>"_s, u"</sheetDat>"_s)}},
         u"XML error in xl/worksheets/sheet3.xml"_s},
        {"a sheet's relationships before its cells",
         {{u"xl/worksheets/_rels/sheet2.xml.rels"_s, u"<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                                                     "<Relationship Id=\"rId1\" Type=\"x\" Target=\"y\" TargetMode=\"Elsewhere\"/></Relationships>"_s},
          {u"xl/worksheets/sheet2.xml"_s, sheet(600, 2, 3, bad)}},
         u"Unknown Relation TargetMode"_s},
    };
    for (const Case &c : cases) {
        Parts parts = good;
        for (const auto &[name, text] : c.parts)
            parts[name] = text;
        buildPackage(path(u"bad.xlsx"_s), parts);
        const std::string ahead = readAll(path(u"bad.xlsx"_s), 0);
        // The expected fragment is looked for first; the comparison below then requires the
        // complete message to be the same on one thread.
        EXPECT_NE(ahead.find(c.fault.toStdString()), std::string::npos) << c.what << ": " << ahead.substr(0, 200);
        EXPECT_EQ(ahead, readAll(path(u"bad.xlsx"_s), std::numeric_limits<qint64>::max())) << c.what;
    }
}

// Packages LibreOffice writes, from a workbook the BIFF writer made: values, formulas, merged
// cells and sheet names come back.
TEST_F(OOXMLReader, ReadsWhatLibreOfficeWrites)
{
    const QString soffice = QStandardPaths::findExecutable(u"soffice"_s);
    // A machine without LibreOffice skips this test and does not fail it; the macro also leaves
    // the function.
    if (soffice.isEmpty())
        GTEST_SKIP() << "soffice (LibreOffice) is not installed; the peer reading is skipped";
    {
        // The block ends the life of the source workbook once the file is written, before the
        // converter is started on it.
        TXLSWorkbook src;
        TSheet *s = src.Sheets()[0];
        s->SetName(u"Werte"_s);
        s->SetAsInteger(0, 0, 42);
        // Umlauts, quotes, an ampersand and angle brackets have to survive both formats, the last
        // three by way of XML escapes.
        s->SetAsString(1, 0, u"Grüße, \"quoted\" & <tagged>"_s);
        s->AddFloatCell(2, 0, 15, 1.5);
        s->AddBooleanCell(3, 0, 15, true);
        // Columns 0 to 2 and rows 3 to 4, that is A4:C5; the same area is expected after the
        // conversion.
        s->MergedCells().AddArea(0, 3, 2, 4);
        TSheet *t = src.Sheets().Add();
        t->SetName(u"Second"_s);
        t->SetAsString(0, 0, u"x"_s);
        src.SetFilename(path(u"lo.xls"_s));
        src.Write();
    }
    const auto r = testsupport::runSoffice({u"--convert-to"_s, u"xlsx"_s, u"--outdir"_s, path(u"out"_s), path(u"lo.xls"_s)});
    // The converted file is the proof of success, and the converter's output is shown when it is
    // missing.
    ASSERT_TRUE(QFile::exists(path(u"out/lo.xlsx"_s))) << r.out.toStdString() << r.err.toStdString();
    wb.SetFilename(path(u"out/lo.xlsx"_s));
    wb.Read();
    ASSERT_EQ(wb.Sheets().Count(), 2);
    TSheet *s = wb.Sheets()[0];
    EXPECT_EQ(s->Name(), u"Werte"_s);
    EXPECT_EQ(s->GetAsInteger(0, 0), 42);
    EXPECT_EQ(s->GetAsString(1, 0), u"Grüße, \"quoted\" & <tagged>"_s);
    EXPECT_DOUBLE_EQ(s->GetAsFloat(2, 0), 1.5);
    EXPECT_EQ(s->GetAsString(3, 0), u"TRUE"_s);  // LibreOffice writes TRUE() as a formula
    ASSERT_EQ(s->MergedCells().Count(), 1);
    EXPECT_EQ(s->MergedCells().GetItem(0), (TCellArea{0, 3, 2, 4}));
    EXPECT_EQ(wb.Sheets()[1]->GetAsString(0, 0), u"x"_s);
}

} // namespace

// ---- The XML reader of the parts ------------------------------------------------------------

namespace {

// The part's elements as "name[attr=value,...](text)" with children in braces; the reader is
// fed piece bytes at a time, so that every token also arrives cut at every place.
// A source that gives xml in pieces of the given size, every other one without room before its
// bytes (as a source other than the zip reader may give them).
std::function<TXLSPiece()> inPieces(QByteArray xml, qsizetype piece)
{
    // The position and the toggle live in the mutable lambda, which also owns the bytes. When
    // everything has been given, std::min yields 0 and the piece is empty, which is the end of the
    // part. The first piece comes without room before it, the second with kRoomBefore, and so on
    // in turn.
    return [xml = std::move(xml), piece, at = qsizetype(0), odd = false]() mutable {
        const QByteArrayView out = QByteArrayView(xml).sliced(at, std::min(piece, xml.size() - at));
        at += out.size();
        odd = !odd;
        return TXLSPiece::Copy(out, odd ? 0 : TXLSPiece::kRoomBefore);
    };
}

// Walks the root element recursively and writes down what the reader reports: attributes in their
// order, a star before the equals sign for one in the marked namespace, children in braces. With 5
// bytes a piece, for example, the tag <abcdef/> arrives in two halves and must read the same.
QByteArray walkXml(const QByteArray &xml, qsizetype piece, bool withText = true)
{
    TXLSReadXMLStream x(u"part.xml"_s, inPieces(xml, piece));
    x.SetMarkedNamespace("urn:rel");
    QByteArray out;
    // A std::function held by name, since a lambda can not call itself directly.
    const std::function<void()> element = [&] {
        out += x.Tag().toByteArray() + '[';
        // The attributes are read before the element's text or children are asked for, while the
        // reader still stands on its start tag.
        const TXMLAttributes &a = x.Attributes();
        for (int i = 0; i < a.Count(); ++i)
            out += a.Name(i).toByteArray() + (a.Marked(i) ? "*=" : "=") + a.Value(i).toByteArray() + ',';
        out += ']';
        // Only t and v are read as text. Text takes the element up to its end, so the walk returns
        // at once and does not ask for children.
        if (withText && (x.Tag() == "t" || x.Tag() == "v")) {
            out += '(' + x.Text().toByteArray() + ')';
            return;
        }
        out += '{';
        // NextChild moves to the next child and returns false at the end tag of the current
        // element, after which the caller goes on with the siblings.
        while (x.NextChild())
            element();
        out += '}';
    };
    if (x.NextChild())
        element();
    return out;
}

// The refusal xml meets, fed whole and a byte at a time: its message, or "" with a failure
// when it is read.
QString refusalOf(const char *what, const QByteArray &xml, qsizetype piece)
{
    // Only EXLSError is caught, so a refusal by another exception type fails the test.
    try {
        walkXml(xml, piece);
        ADD_FAILURE() << what << ": no error";
    } catch (const EXLSError &e) {
        return e.message();
    }
    // The failure has been recorded above by now; callers let an empty message pass so that it is
    // not reported twice.
    return QString();
}

} // namespace

// The expected texts are in the notation of walkXml. An empty t gives "()", while another empty
// element gives "{}".
TEST(OOXMLReadXML, DecodesWhatAWellFormedPartHolds)
{
    struct Case {
        const char *what;
        QByteArray xml;
        QByteArray walk;
    };
    // In a value a line end or a tab becomes a blank and CR LF only one, but a line feed written
    // as &#10; stays. In a text both CR LF and a lone CR become a line feed. Element names lose
    // their prefix and attribute names keep theirs: x:s reads as s, and r:id is marked because its
    // prefix stands for urn:rel.
    const std::vector<Case> cases = {
        {"entities and character references",
         "<a x=\"&lt;&amp;&gt;&quot;&apos;&#65;&#x42;\"><t>&lt;b&gt; &#x4E2D;&#25991;</t></a>",
         "a[x=<&>\"'AB,]{t[](<b> \xE4\xB8\xAD\xE6\x96\x87)}"},
        {"line ends and white space in values",
         "<a x=\"1\r\n2\t3\n4\" y='&#10;'><t>p\r\nq\rr</t></a>", "a[x=1 2 3 4,y=\n,]{t[](p\nq\nr)}"},
        {"CDATA, comments and instructions inside a text",
         "<?xml version=\"1.0\"?><!-- c --><a><t>x<![CDATA[<&>]]><!-- y -->z<?pi d?></t></a>", "a[]{t[](x<&>z)}"},
        {"byte order mark, empty elements, white space in tags",
         "\xEF\xBB\xBF<a ><b/><c  k = 'v' /><t/></a >", "a[]{b[]{}c[k=v,]{}t[]()}"},
        {"namespaces: prefixed names, the marked namespace",
         "<w xmlns=\"urn:m\" xmlns:r=\"urn:rel\" xmlns:x=\"urn:x\"><x:s r:id=\"rId1\" x:id=\"2\"/></w>",
         "w[]{s[r:id*=rId1,x:id=2,]{}}"},
        {"a declaration in scope only inside its element",
         "<a><b xmlns:p=\"urn:p\" p:k=\"1\"/><p:c xmlns:p=\"urn:q\"/></a>", "a[]{b[p:k=1,]{}c[]{}}"},
    };
    // Pieces of one and three bytes cut tags, references and multi-byte characters at different
    // places; 1 << 20 gives the whole part at once.
    for (const Case &c : cases)
        for (const qsizetype piece : {qsizetype(1), qsizetype(3), qsizetype(1) << 20})
            EXPECT_EQ(walkXml(c.xml, piece), c.walk) << c.what << ", pieces of " << piece;

    // An element kept is the part's text of it, exactly.
    const QByteArray xml = "<a><b k=\"&amp;\"><c>x</c><!--z--></b><d/></a>";
    for (const qsizetype piece : {qsizetype(1), qsizetype(64)}) {
        TXLSReadXMLStream x(u"p"_s, inPieces(xml, piece));
        ASSERT_TRUE(x.NextChild());
        ASSERT_TRUE(x.NextChild());
        // Keep returns the source text, with the reference undecoded and the comment in place, and
        // moves past the element: the next child is d, and after d the root ends.
        EXPECT_EQ(x.Keep(), QByteArray("<b k=\"&amp;\"><c>x</c><!--z--></b>"));
        ASSERT_TRUE(x.NextChild());
        EXPECT_EQ(x.Keep(), QByteArray("<d/>"));
        EXPECT_FALSE(x.NextChild());
    }
}

// Whatever pieces the part comes in, a fault names its line, and an element kept after many
// pieces is the part's text of it.
TEST(OOXMLReadXML, LinesAndKeptElementsAcrossPieces)
{
    // 2999 rows, each on a line of its own and ended by CR LF, which has to count as one line end.
    QByteArray rows;
    for (int i = 1; i < 3000; ++i)
        rows += "<r n=\"" + QByteArray::number(i) + "\"><v>" + QByteArray::number(i * 7) + "</v></r>\r\n";
    // 9000 lines of 9 bytes make 81000 bytes, so the kept element spans more than one piece even
    // at 65536 bytes a piece.
    const QByteArray kept = "<k a=\"1\">\n" + QByteArray("<v>x</v>\n").repeated(9000) + "</k>";
    const QByteArray good = "<a>\n" + rows + kept + "\n</a>";
    const QByteArray bad = "<a>\n" + rows + "<r><v>1</x></r></a>";
    for (const qsizetype piece : {qsizetype(1), qsizetype(7), qsizetype(4096), qsizetype(65536), qsizetype(1) << 20}) {
        TXLSReadXMLStream x(u"p"_s, inPieces(good, piece));
        ASSERT_TRUE(x.NextChild());
        int count = 0;
        // The loop ends on the first child that is not r, so the reader then stands on k and Keep
        // takes that element.
        while (x.NextChild() && x.Tag() == "r") {
            ASSERT_TRUE(x.NextChild());
            EXPECT_EQ(x.Text(), QByteArray::number(++count * 7)) << piece;
            // Text has passed the end of v; this call finds the end of r and brings the reader
            // back to the level of the rows.
            EXPECT_FALSE(x.NextChild());
        }
        EXPECT_EQ(count, 2999) << piece;
        EXPECT_EQ(x.Keep(), kept) << piece;
        EXPECT_FALSE(x.NextChild());
        try {
            walkXml(bad, piece);
            ADD_FAILURE() << "no error, pieces of " << piece;
        } catch (const EXLSError &e) {
            EXPECT_TRUE(e.message().contains(u"line 3001: Opening and ending tag mismatch"_s)) << e.message().toStdString();
        }
    }
}

TEST(OOXMLReadXML, RefusesWhatIsNotWellFormedWithAClearError)
{
    struct Case {
        const char *what;
        QByteArray xml;
        const char *error;
    };
    // One level more than the 1000 allowed. The elements are never closed, so the refusal has to
    // come while the part goes deeper.
    const QByteArray deep = QByteArray("<a>").repeated(1001);
    // The cases cover faults of structure, references, characters, attributes, namespaces and
    // truncation. A part that merely ends is an error too, as the empty part shows: NextChild
    // raises it and does not report "no child".
    const std::vector<Case> cases = {
        {"end tag of another element", "<a><b></a></b>", "Opening and ending tag mismatch"},
        {"end tag with nothing open", "</a>", "XML level < 0"},
        {"text before the root", "x<a/>", "Start tag expected"},
        {"entity not predefined", "<a><t>&nbsp;</t></a>", "Entity 'nbsp' not declared"},
        {"reference without its semicolon", "<a x=\"&amp\"/>", "Expected ';'"},
        {"reference to a character XML can not hold", "<a><t>&#1;</t></a>", "Invalid character reference"},
        {"reference beyond Unicode", "<a><t>&#x110000;</t></a>", "Invalid character reference"},
        {"control character in a text", "<a><t>\x01</t></a>", "Invalid XML character"},
        {"control character in a value", "<a x=\"\x1f\"/>", "Invalid XML character"},
        {"U+FFFE in a text", "<a><t>\xEF\xBF\xBE</t></a>", "Invalid XML character"},
        {"attribute given twice", "<a x=\"1\" x=\"2\"/>", "Attribute 'x' redefined"},
        {"many attributes, one given twice",
         "<a a1=\"\" a2=\"\" a3=\"\" a4=\"\" a5=\"\" a6=\"\" a7=\"\" a8=\"\" a9=\"\" b1=\"\" b2=\"\" b3=\"\" b4=\"\" "
         "b5=\"\" b6=\"\" b7=\"\" b8=\"\" a5=\"\"/>",
         "Attribute 'a5' redefined"},
        {"value without quotes", "<a x=1/>", "Expected a quoted attribute value"},
        {"attributes without a blank between", "<a x=\"1\"y=\"2\"/>", "Expected whitespace"},
        {"'<' in a value", "<a x=\"<\"/>", "'<' in an attribute value"},
        {"element prefix not declared", "<x:a/>", "Namespace prefix 'x:a' not declared"},
        {"attribute prefix not declared", "<a r:id=\"1\"/>", "Namespace prefix 'r:id' not declared"},
        {"name of two colons", "<a xmlns:b=\"u\"><b:c:d/></a>", "Namespace prefix 'b:c:d' not declared"},
        {"\"]]>\" in a text", "<a><t>]]></t></a>", "']]>' not allowed"},
        {"\"--\" in a comment", "<a><!-- a -- b --></a>", "Invalid comment"},
        {"XML declaration inside", "<a><?xml version=\"1.0\"?></a>", "XML declaration not at start"},
        {"document type declaration", "<!DOCTYPE a [<!ENTITY e \"eee\">]><a>&e;</a>", "has a document type declaration"},
        {"element inside a text", "<a><t>x<b/></t></a>", "Expected character data"},
        {"part ending inside an element", "<a><b>", "ends too early"},
        {"part ending inside a tag", "<a x=\"1", "ends too early"},
        {"empty part", "", "ends too early"},
        {"elements nested too deep", deep, "nests elements deeper than 1000 levels"},
    };
    // Each part is fed a byte at a time and as a whole, and the same message is expected both
    // ways.
    for (const Case &c : cases)
        for (const qsizetype piece : {qsizetype(1), qsizetype(1) << 20}) {
            const QString m = refusalOf(c.what, c.xml, piece);
            EXPECT_TRUE(m.isEmpty() || m.contains(QLatin1StringView(c.error))) << c.what << ": " << m.toStdString();
            // The name given to the stream has to be in the message, since a package has many
            // parts.
            EXPECT_TRUE(m.isEmpty() || m.contains(u"part.xml"_s)) << c.what << ": " << m.toStdString();
        }

    // A tag or text growing beyond the limit is refused as soon as it passes it.
    const QByteArray big = "<a><t>" + QByteArray(TXLSReadXMLStream::MaxToken + 10, 'x') + "</t></a>";
    try {
        walkXml(big, 65536);
        ADD_FAILURE() << "no error";
    } catch (const EXLSError &e) {
        EXPECT_TRUE(e.message().contains(u"has a tag or text longer than"_s)) << e.message().toStdString();
    }
}

// A part's bytes must be UTF-8: an overlong form, a surrogate, a code point past U+10FFFF, a
// sequence cut short, a stray continuation byte or a byte no UTF-8 holds makes it not
// well-formed (never U+FFFD without a word), wherever the pieces cut it; every valid form of
// each length reads as it stands.
TEST(OOXMLReadXML, BytesThatAreNotUtf8AreRefused)
{
    struct Case {
        const char *what;
        QByteArray xml;
    };
    // ED A0 80 would be U+D800 and ED BF BF U+DFFF, the ends of the surrogate range; F4 90 80 80
    // would be U+110000. E4 B8 are the first two bytes of a three-byte character, broken off once
    // by a tag and once by the end of the part. FE at the start is no byte order mark without FF
    // after it.
    const std::vector<Case> bad = {
        {"overlong NUL", "<a><t>x\xC0\x80y</t></a>"},
        {"overlong slash of three bytes", "<a><t>\xE0\x80\xAF</t></a>"},
        {"overlong of four bytes", "<a><t>\xF0\x8F\xBF\xBF</t></a>"},
        {"high surrogate", "<a><t>\xED\xA0\x80</t></a>"},
        {"low surrogate in a value", "<a x=\"\xED\xBF\xBF\"/>"},
        {"above U+10FFFF", "<a><t>\xF4\x90\x80\x80</t></a>"},
        {"lead byte F5", "<a><t>\xF5\x80\x80\x80</t></a>"},
        {"sequence cut by the next character", "<a><t>\xE4\xB8</t></a>"},
        {"sequence cut by the end of the part", "<a><t>\xE4\xB8"},
        {"lone continuation byte", "<a><t>\x80</t></a>"},
        {"continuation byte in a name", "<a\x80/>"},
        {"byte FF", "<a><t>\xFF</t></a>"},
        {"byte FE at the start", "\xFE<a/>"},
    };
    // Sequences of up to four bytes are cut at their various inner places by pieces of one, two
    // and three bytes.
    for (const Case &c : bad)
        for (const qsizetype piece : {qsizetype(1), qsizetype(2), qsizetype(3), qsizetype(1) << 20}) {
            try {
                walkXml(c.xml, piece);
                ADD_FAILURE() << c.what << ": no error, pieces of " << piece;
            } catch (const EXLSError &e) {
                EXPECT_TRUE(e.message().contains(u"part.xml"_s) && e.message().contains(u"not well-formed (invalid UTF-8)"_s))
                    << c.what << ": " << e.message().toStdString();
            }
        }
    // The limits of the valid forms: U+0080 and U+07FF in two bytes, U+0800, U+D7FF, U+E000 and
    // U+FFFD in three, U+10000 and U+10FFFF in four. U+FFFD stands at the upper end because XML
    // does not allow U+FFFE and U+FFFF.
    const QByteArray valid = "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBD\xF0\x90\x80\x80\xF4\x8F\xBF\xBF";
    // 80 ASCII bytes come first, so the longer sequences are also met after a long plain run and
    // not only at the start of a text.
    const QByteArray longer = QByteArray("0123456789abcdef").repeated(5) + valid;
    for (const qsizetype piece : {qsizetype(1), qsizetype(2), qsizetype(3), qsizetype(5), qsizetype(1) << 20}) {
        EXPECT_EQ(walkXml("<a x=\"" + valid + "\"><t>" + longer + "</t></a>", piece), "a[x=" + valid + ",]{t[](" + longer + ")}")
            << piece;
    }
}

// A part in UTF-16 (either byte order, with or without its byte order mark) or declaring
// ISO-8859-1 reads as the same part in UTF-8 would; one declaring an encoding this reader does
// not know is refused naming it, and a UTF-16 part with half a surrogate pair is not
// well-formed.
TEST(OOXMLReadXML, PartsInOtherEncodingsReadAsTheirTextSays)
{
    const QString text = u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><a x=\"é\"><t>中文 😀 äö</t></a>"_s;
    // The expected walk is in UTF-8 whatever the part was in; é, for example, is C3 A9.
    const QByteArray walk = "a[x=\xC3\xA9,]{t[](\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80 \xC3\xA4\xC3\xB6)}";
    // A QString is iterated by 16-bit units, low byte written first here. The emoji is two units,
    // D83D and DE00, so it becomes 3D D8 00 DE.
    auto utf16le = [](const QString &t) {
        QByteArray b;
        for (QChar c : t) {
            b += char(c.unicode() & 0xFF);
            b += char(c.unicode() >> 8);
        }
        return b;
    };
    const QByteArray le = utf16le(text);
    // The big-endian form is the same text with the two bytes of each unit swapped.
    QByteArray be;
    for (qsizetype i = 0; i + 1 < le.size(); i += 2) {
        be += le[i + 1];
        be += le[i];
    }
    struct Case {
        const char *what;
        QByteArray xml;
    };
    // Without a mark the byte order shows only in the first character: "<" is 3C 00 in one order
    // and 00 3C in the other.
    const std::vector<Case> cases = {
        {"UTF-16LE with its mark", "\xFF\xFE" + le},
        {"UTF-16BE with its mark", "\xFE\xFF" + be},
        {"UTF-16LE without a mark", le},
        {"UTF-16BE without a mark", be},
    };
    for (const Case &c : cases)
        for (const qsizetype piece : {qsizetype(1), qsizetype(3), qsizetype(1) << 20}) {
            // Caught inside the loops so that a refusal is reported with its case and piece size
            // and the remaining cases still run.
            try {
                EXPECT_EQ(walkXml(c.xml, piece), walk) << c.what << ", pieces of " << piece;
            } catch (const EXLSError &e) {
                ADD_FAILURE() << c.what << ", pieces of " << piece << ": " << e.message().toStdString();
            }
        }
    // Each ISO-8859-1 byte from 80 up becomes two bytes of UTF-8: E4 gives C3 A4 and FF gives C3
    // BF. The same bytes would be refused in a part without the declaration.
    const QByteArray latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a x=\"\xE9\"><t>\xE4\xF6\xFF</t></a>";
    for (const qsizetype piece : {qsizetype(1), qsizetype(1) << 20})
        EXPECT_EQ(walkXml(latin1, piece), "a[x=\xC3\xA9,]{t[](\xC3\xA4\xC3\xB6\xC3\xBF)}") << piece;

    struct Bad {
        const char *what;
        QByteArray xml;
        const char *error;
    };
    // The declaration alone does not make a part UTF-16: with one byte a character it is refused
    // by the name declared. The bytes 3D D8 are the unit D83D, the first half of a pair; once an x
    // follows in place of the second half, once the part ends there.
    const std::vector<Bad> bad = {
        {"an encoding not known", "<?xml version=\"1.0\" encoding=\"x-no-such-set\"?><a/>",
         "is in the encoding x-no-such-set, which this reader does not read"},
        {"UTF-16 declared, bytes of one byte each", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a/>",
         "is in the encoding UTF-16, which this reader does not read"},
        {"a high surrogate alone", "\xFF\xFE" + utf16le(u"<a><t>"_s) + "\x3D\xD8" + utf16le(u"x</t></a>"_s),
         "not well-formed (bytes that are not UTF-16)"},
        {"a high surrogate at the end", "\xFF\xFE" + utf16le(u"<a><t>"_s) + "\x3D\xD8", "not well-formed (bytes that are not UTF-16)"},
    };
    for (const Bad &c : bad)
        for (const qsizetype piece : {qsizetype(1), qsizetype(1) << 20}) {
            const QString m = refusalOf(c.what, c.xml, piece);
            EXPECT_TRUE(m.isEmpty() || m.contains(QLatin1StringView(c.error))) << c.what << ": " << m.toStdString();
        }
}
