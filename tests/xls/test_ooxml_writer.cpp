// The Office Open XML package writer: a workbook written and read again gives the same model;
// a package read and written again keeps the parts and elements the model does not know; each
// written part has its content type and is well-formed XML (checked by Python); characters XML
// can not hold survive as _xHHHH_ escapes; times are UTC; a failed save leaves nothing behind;
// and LibreOffice reads values, formulas, merges and formats back.
#include "XLSCell.h"
#include "XLSError.h"
#include "XLSNames.h"
#include "XLSSheetColumnsRows.h"
#include "XLSUtils.h"
#include "XLSWorkbook.h"
#include "ooxml/XLSOOXML.h"

#include "PackageBytes.h"
#include "TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// The parts of a package (name -> bytes as Latin-1 text), read by Python's zipfile, after
// checking that every .xml and .rels part is well-formed.
QJsonObject packageParts(const QString &path)
{
    // testzip() gives the name of the first member with a bad CRC and None when there is none, and
    // parseString raises on malformed XML, so either kind of damage ends the script with a
    // non-zero exit code. Latin-1 maps each byte to the one character of the same value, so binary
    // parts pass through JSON unchanged and can be compared as text.
    const auto r = testsupport::runPython(
        u"import json, sys, zipfile, xml.dom.minidom\n"
        "out = {}\n"
        "with zipfile.ZipFile(sys.argv[1]) as z:\n"
        "    assert z.testzip() is None\n"
        "    for n in z.namelist():\n"
        "        b = z.read(n)\n"
        "        if n.endswith('.xml') or n.endswith('.rels'):\n"
        "            xml.dom.minidom.parseString(b)\n"
        "        out[n] = b.decode('latin-1')\n"
        "print(json.dumps(out))\n"_s,
        {path});
    // An EXPECT, since ASSERT macros return without a value and can not be used here. When the
    // script fails there is no JSON to parse, the object is empty, and the lookups of the caller
    // give empty strings.
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return QJsonDocument::fromJson(r.out).object();
}

// gtest makes a new fixture for each test, so every test writes into its own temporary folder,
// which is removed with the fixture.
class OOXMLWriter : public ::testing::Test {
protected:
    // Only joins the names: a folder inside the name is not created, which the failed save below
    // depends on.
    QString path(const QString &name) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

// A workbook with one of everything the writer makes from the model.
void fill(TXLSWorkbook &wb)
{
    // The package version is set before the cells, one of which sits in a row that the Excel 97
    // format does not have.
    wb.SetVersion(xvExcel2007);
    TSheet *s = wb.Sheets()[0];
    // The name ends up in an XML attribute, where & and < must be escaped; the readers below must
    // get the plain characters back.
    s->SetName(u"Werte & <Daten>"_s);
    s->SetAsInteger(0, 0, 42);
    // One third has no finite decimal form, so this value shows whether the number text carries
    // enough digits to give the same double again.
    s->AddFloatCell(1, 0, 15, -1.0 / 3);
    // Mixes two control characters XML 1.0 can not hold, a tab it can, a literal text that looks
    // like an escape, and markup characters. Cell positions are column first, then row: (2, 0) is
    // C1.
    s->SetAsString(2, 0, u"ctl\u0001\u001F tab\t _x0041_ \"q\" <&>"_s);
    s->SetAsString(3, 0, u"  padded  "_s);
    s->AddBooleanCell(4, 0, 15, true);
    s->AddErrorCell(5, 0, 15, 7);
    // A blank with format 15, the same index the other cells here are given, so it has neither a
    // value nor a style of its own.
    s->AddBlankCell(6, 0, 15);
    TFormulaCellResult num;
    // The result is handed over with the formula and not worked out here: A1-B1 would give 42 +
    // 1/3, not 41.666.
    num.Number = 41.666;
    s->AddFormulaCell2007(0, 1, 15, ctNumberFormula, u"A1-B1"_s, XLSNoSharedFormula, 0, num);
    TFormulaCellResult str;
    // Each kind of formula fills another field of the result: Number, Text or Byte. The cell type
    // passed along has to match the field that was set.
    str.Text = u"42x"_s;
    s->AddFormulaCell2007(1, 1, 15, ctStringFormula, u"A1&\"x\""_s, XLSNoSharedFormula, 0, str);
    TFormulaCellResult b;
    b.Byte = 1;
    s->AddFormulaCell2007(2, 1, 15, ctBooleanFormula, u"A1>0"_s, XLSNoSharedFormula, 0, b);
    // Rows count from 0, so this is row 1048576, the last one of a 2007 sheet.
    s->SetAsString(0, 1048575, u"last row"_s);
    s->MergedCells().AddArea(0, 3, 2, 4);
    // Two neighbouring columns of equal width and none after them: the read test checks that
    // column 2 keeps its width and that column 3 does not come into being.
    s->Columns().AddIfNone(1, 2);
    s->Columns().Item(1)->SetWidth(5000);
    s->Columns().Item(2)->SetWidth(5000);
    // Rows 5 and 6 hold no cells. They reach the file only if the writer also looks at rows that
    // have nothing but a height or a hidden flag.
    s->Rows().Add(5)->SetHeight(600);
    s->Rows().Add(6)->SetHidden(true);
    TSheet *t = wb.Sheets().Add();
    t->SetName(u"Zweite"_s);
    t->Hidden = hsHidden;
    t->SetAsString(0, 0, u"ctl\u0001\u001F tab\t _x0041_ \"q\" <&>"_s);  // the same shared string
    // The key is column and row of the cell that owns the array formula, {3, 1} for D2, and the
    // value is the whole range it fills. The cell itself is added on the next line; both must be
    // there before the workbook is written.
    wb.PackageData().Sheets[s->ID()].ArrayFormulas[{3, 1}] = u"D2:D3"_s;
    s->AddFormulaCell2007(3, 1, 15, ctNumberFormula, u"ROW(A1:A2)"_s, XLSNoSharedFormula, 0, num);
    TInternalName *n = wb.GetInternalNames().Add();
    n->SetName(u"Rate"_s);
    // The formula text of a name is kept beside the model, with the name object's pointer as the
    // key, so the entry belongs to this very object and not to the text "Rate".
    wb.PackageData().NameFormulas[n] = u"0.19"_s;
}

TEST_F(OOXMLWriter, AWorkbookWrittenAndReadAgainIsTheSame)
{
    TXLSWorkbook wb;
    fill(wb);
    wb.SetFilename(path(u"model.xlsx"_s));
    // The time the package says it was written lies between these (whole seconds).
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    // Write takes its target from the file name set before; the same holds for Read on the second
    // workbook.
    wb.Write();
    const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(1);

    TXLSWorkbook back;
    back.SetFilename(path(u"model.xlsx"_s));
    back.Read();
    // An ASSERT, because the sheets are used by index from here on; going on with fewer sheets
    // would reach past the end.
    ASSERT_EQ(back.Sheets().Count(), 2);
    TSheet *s = back.Sheets()[0];
    EXPECT_EQ(s->Name(), u"Werte & <Daten>"_s);
    EXPECT_EQ(s->GetAsInteger(0, 0), 42);
    EXPECT_EQ(s->GetAsFloat(1, 0), -1.0 / 3);  // exactly: the shortest text that reads back
    EXPECT_EQ(s->GetAsString(2, 0), u"ctl\u0001\u001F tab\t _x0041_ \"q\" <&>"_s);
    EXPECT_EQ(s->GetAsString(3, 0), u"  padded  "_s);
    EXPECT_EQ(s->GetCellType(4, 0), ctBoolean);
    EXPECT_EQ(s->GetAsString(5, 0), u"#N/A"_s);
    // A blank of the default format is written without value or style: read, it is no cell.
    EXPECT_EQ(s->GetCellType(6, 0), 0);
    EXPECT_EQ(s->GetFormulaText(0, 1), u"A1-B1"_s);
    EXPECT_EQ(s->GetCellType(1, 1), ctStringFormula);
    // The cast is right only for a string formula cell, the type the line above tests for.
    EXPECT_EQ(static_cast<const TStringFormulaCell *>(s->FindCell(1, 1))->Value, u"42x"_s);
    EXPECT_EQ(s->GetCellType(2, 1), ctBooleanFormula);
    // The key is the ID of the sheet as read, not that of the sheet it was written from. at()
    // throws when the sheet or the cell has no entry, which fails the test as well.
    EXPECT_EQ(back.PackageData().Sheets.at(s->ID()).ArrayFormulas.at({3, 1}), u"D2:D3"_s);
    EXPECT_EQ(s->GetAsString(0, 1048575), u"last row"_s);
    ASSERT_EQ(s->MergedCells().Count(), 1);
    EXPECT_EQ(s->MergedCells().GetItem(0), (TCellArea{0, 3, 2, 4}));
    ASSERT_NE(s->Columns().Item(2), nullptr);
    EXPECT_EQ(s->Columns().Item(2)->Width(), 5000);
    EXPECT_EQ(s->Columns().Item(3), nullptr);
    ASSERT_NE(s->Rows().FindRow(5), nullptr);
    EXPECT_EQ(s->Rows().FindRow(5)->Height(), 600);
    EXPECT_TRUE(s->Rows().FindRow(6)->Hidden());
    EXPECT_EQ(back.Sheets()[1]->Name(), u"Zweite"_s);
    EXPECT_EQ(back.Sheets()[1]->Hidden, hsHidden);
    // Both cells hold the same text, so in the package they point to one shared string.
    EXPECT_EQ(back.Sheets()[1]->GetAsString(0, 0), s->GetAsString(2, 0));
    ASSERT_EQ(back.GetInternalNames().Count(), 1);
    EXPECT_EQ(back.GetInternalNames().GetItem(0)->GetName(), u"Rate"_s);

    // Every part is well-formed, has its content type, and the times are UTC.
    const QJsonObject parts = packageParts(path(u"model.xlsx"_s));
    // Content types name a part with a leading slash, while the zip entries, and so the keys of
    // parts, have none.
    const QString types = parts[u"[Content_Types].xml"_s].toString();
    for (const QString &part : {u"/xl/workbook.xml"_s, u"/xl/styles.xml"_s, u"/xl/sharedStrings.xml"_s,
                                u"/xl/worksheets/sheet1.xml"_s, u"/xl/worksheets/sheet2.xml"_s,
                                u"/xl/theme/theme1.xml"_s, u"/docProps/core.xml"_s, u"/docProps/app.xml"_s})
        EXPECT_TRUE(types.contains(u"PartName=\""_s + part + u'"')) << part.toStdString();
    // Three different texts were set as strings: the one with control characters (used on both
    // sheets, counted once), the padded one and "last row". The result of the string formula does
    // not count among them.
    EXPECT_TRUE(parts[u"xl/sharedStrings.xml"_s].toString().contains(u"uniqueCount=\"3\""_s));
    // The control characters become _x0001_ and _x001F_ and the tab stays. The literal _x0041_
    // gets its first underscore escaped as _x005F_, or a reader would turn it into the letter A.
    EXPECT_TRUE(parts[u"xl/sharedStrings.xml"_s].toString().contains(u"ctl_x0001__x001F_ tab\t _x005F_x0041_"_s));
    const QString core = parts[u"docProps/core.xml"_s].toString();
    const qsizetype at = core.indexOf(u"<dcterms:modified xsi:type=\"dcterms:W3CDTF\">"_s);
    ASSERT_GE(at, 0);
    // The opening tag searched for is 44 characters long, and the time after it has 20, as in
    // 2001-02-03T04:05:06Z. The closing Z is what makes the parsed time UTC.
    const QDateTime written = QDateTime::fromString(core.mid(at + 44, 20), Qt::ISODate);
    ASSERT_TRUE(written.isValid()) << core.mid(at + 44, 20).toStdString();
    EXPECT_EQ(written.timeSpec(), Qt::UTC);
    // The file holds whole seconds, so a save at 5.7 s is written as 5 s. The second taken off
    // before keeps that from looking earlier than the start.
    EXPECT_LE(before, written);
    EXPECT_LE(written, after);
    // Nothing but the package is left in the folder.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{u"model.xlsx"_s});
}

TEST_F(OOXMLWriter, APackageReadAndWrittenKeepsWhatTheModelDoesNotKnow)
{
    // Only the workbook has an Override here. The sheet and the styles have none, so the writer
    // has to add theirs and still keep the bin default of the printer settings.
    const QString types =
        u"<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Default Extension=\"bin\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.printerSettings\"/>"
        "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
        "</Types>"_s;
    // Around one cell this sheet has a view, margins, a page setup and an attribute from a foreign
    // namespace. The r:id of pageSetup leads through the sheet's relationships to the printer
    // part, so all of them must survive together.
    const QString sheet =
        u"<worksheet xmlns=\""_s + kMainNs + u"\" xmlns:r=\""_s + kRelNs +
        u"\" xmlns:x14ac=\"http://schemas.microsoft.com/office/spreadsheetml/2009/9/ac\">"
        "<sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\"/></sheetViews>"
        "<sheetData><row r=\"1\" x14ac:dyDescent=\"0.25\"><c r=\"A1\" s=\"1\"><v>7</v></c></row></sheetData>"
        "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" footer=\"0.3\"/>"
        "<pageSetup paperSize=\"9\" orientation=\"landscape\" r:id=\"rId1\"/></worksheet>"_s;
    // Bytes 1, 2 and 255 around plain text: any detour through UTF-8 or XML would change them.
    const QString printer = u"\u0001\u0002binary\u00FF"_s;
    // The relationships form a chain: the root leads to the workbook and the custom properties,
    // the workbook to the sheet and an unknown part, the sheet to its printer settings. The
    // workbook already uses rId1 and rId2, so a sheet added later needs another id. Cell format 1
    // joins number format 10 with the gradient fill.
    QJsonObject parts{
        {u"[Content_Types].xml"_s, types},
        {u"_rels/.rels"_s, u"<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                           "<Relationship Id=\"rId1\" Type=\""_s + kRelNs + u"/officeDocument\" Target=\"xl/workbook.xml\"/>"
                           "<Relationship Id=\"rId2\" Type=\""_s + kRelNs + u"/custom-properties\" Target=\"docProps/custom.xml\"/></Relationships>"_s},
        {u"docProps/custom.xml"_s, u"<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/custom-properties\"/>"_s},
        {u"xl/workbook.xml"_s, u"<workbook xmlns=\""_s + kMainNs + u"\" xmlns:r=\""_s + kRelNs +
                                   u"\"><workbookPr defaultThemeVersion=\"124226\"/><bookViews><workbookView xWindow=\"1\"/></bookViews>"
                                   "<sheets><sheet name=\"Kept\" sheetId=\"1\" r:id=\"rId1\"/></sheets><calcPr calcId=\"125725\"/></workbook>"_s},
        {u"xl/_rels/workbook.xml.rels"_s,
         u"<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" Type=\""_s + kRelNs + u"/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
         "<Relationship Id=\"rId2\" Type=\""_s + kRelNs + u"/custom\" Target=\"custom/thing.xml\"/></Relationships>"_s},
        {u"xl/styles.xml"_s, u"<styleSheet xmlns=\""_s + kMainNs + u"\"><fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
                             "<fills count=\"3\"><fill><patternFill patternType=\"none\"/></fill><fill><patternFill patternType=\"gray125\"/></fill>"
                             "<fill><gradientFill degree=\"90\"><stop position=\"0\"><color rgb=\"FF0000FF\"/></stop>"
                             "<stop position=\"1\"><color theme=\"4\" tint=\"-0.25\"/></stop></gradientFill></fill></fills>"
                             "<borders count=\"1\"><border/></borders><cellXfs count=\"2\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>"
                             "<xf numFmtId=\"10\" fontId=\"0\" fillId=\"2\" borderId=\"0\" applyNumberFormat=\"1\"/></cellXfs>"
                             "<dxfs count=\"1\"><dxf><font><b/></font></dxf></dxfs></styleSheet>"_s},
        {u"xl/worksheets/sheet1.xml"_s, sheet},
        {u"xl/worksheets/_rels/sheet1.xml.rels"_s,
         u"<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" Type=\""_s + kRelNs + u"/printerSettings\" Target=\"../printerSettings/printerSettings1.bin\"/></Relationships>"_s},
        {u"xl/printerSettings/printerSettings1.bin"_s, printer},
        {u"xl/custom/thing.xml"_s, u"<thing>unknown to the model</thing>"_s},
    };
    // Latin-1 again, so that each character of the printer text becomes exactly one byte.
    buildPackage(path(u"kept.xlsx"_s), parts, u"latin-1"_s);
    TXLSWorkbook wb;
    wb.SetFilename(path(u"kept.xlsx"_s));
    wb.Read();
    // A new cell beside the one that was read, and a new sheet below, so the save has to mix
    // changed model data with the kept elements.
    wb.Sheets()[0]->SetAsInteger(1, 0, 8);
    TSheet *added = wb.Sheets().Add();
    added->SetAsString(0, 0, u"new"_s);
    wb.SetFilename(path(u"again.xlsx"_s));
    wb.Write();

    const QJsonObject out = packageParts(path(u"again.xlsx"_s));
    EXPECT_EQ(out[u"xl/printerSettings/printerSettings1.bin"_s].toString(), printer);
    EXPECT_EQ(out[u"xl/custom/thing.xml"_s].toString(), parts[u"xl/custom/thing.xml"_s].toString());
    const QString written = out[u"xl/worksheets/sheet1.xml"_s].toString();
    // Two outcomes are accepted: a cols element may stand between the views and the sheet data,
    // but the kept views must come before both.
    EXPECT_TRUE(written.contains(u"<sheetView tabSelected=\"1\" workbookViewId=\"0\"/></sheetViews><cols>"_s) ||
                written.contains(u"<sheetView tabSelected=\"1\" workbookViewId=\"0\"/></sheetViews><sheetData>"_s))
        << written.toStdString();
    EXPECT_TRUE(written.contains(u"<pageSetup paperSize=\"9\" orientation=\"landscape\" r:id=\"rId1\"/></worksheet>"_s));
    // The prefix must stay declared as long as an attribute uses it, or the sheet would not be
    // well-formed for a namespace-aware reader.
    EXPECT_TRUE(written.contains(u"xmlns:x14ac="_s));
    // Without this relationship the r:id kept in pageSetup would point to nothing.
    EXPECT_TRUE(out[u"xl/worksheets/_rels/sheet1.xml.rels"_s].toString().contains(u"printerSettings1.bin"_s));
    EXPECT_TRUE(out[u"xl/styles.xml"_s].toString().contains(u"<dxfs count=\"1\"><dxf><font><b/></font></dxf></dxfs>"_s));
    EXPECT_TRUE(out[u"xl/styles.xml"_s].toString().contains(
        u"<fill><gradientFill degree=\"90\"><stop position=\"0\"><color rgb=\"FF0000FF\"/></stop>"
        "<stop position=\"1\"><color theme=\"4\" tint=\"-0.25\"/></stop></gradientFill></fill>"_s))
        << out[u"xl/styles.xml"_s].toString().toStdString();
    const QString workbook = out[u"xl/workbook.xml"_s].toString();
    // Looks for the kept elements up to the start of sheets in one piece, so their order is tested
    // too: the schema fixes it.
    EXPECT_TRUE(workbook.contains(u"<workbookPr defaultThemeVersion=\"124226\"/><bookViews><workbookView xWindow=\"1\"/></bookViews><sheets>"_s));
    EXPECT_TRUE(workbook.contains(u"<calcPr calcId=\"125725\"/></workbook>"_s));
    EXPECT_TRUE(out[u"xl/_rels/workbook.xml.rels"_s].toString().contains(u"custom/thing.xml"_s));
    EXPECT_TRUE(out[u"_rels/.rels"_s].toString().contains(u"custom-properties\" Target=\"docProps/custom.xml\""_s))
        << out[u"_rels/.rels"_s].toString().toStdString();
    // The kept content types gain what was missing: one Override per written part.
    const QString types2 = out[u"[Content_Types].xml"_s].toString();
    EXPECT_TRUE(types2.contains(u"Extension=\"bin\""_s));
    EXPECT_TRUE(types2.contains(u"PartName=\"/xl/worksheets/sheet1.xml\""_s));
    EXPECT_TRUE(types2.contains(u"PartName=\"/xl/worksheets/sheet2.xml\""_s));
    EXPECT_TRUE(types2.contains(u"PartName=\"/xl/styles.xml\""_s));

    TXLSWorkbook back;
    back.SetFilename(path(u"again.xlsx"_s));
    back.Read();
    ASSERT_EQ(back.Sheets().Count(), 2);
    // 7 comes from the original package and 8 from the change made after reading it.
    EXPECT_EQ(back.Sheets()[0]->GetAsInteger(0, 0), 7);
    EXPECT_EQ(back.Sheets()[0]->GetAsInteger(1, 0), 8);
    // Number format 10 shows that A1 still leads to the second cell format of the styles.
    EXPECT_EQ(back.Sheets()[0]->FindCell(0, 0)->Format()->GetNumberFormatIndex(), 10);
    EXPECT_EQ(back.Sheets()[1]->GetAsString(0, 0), u"new"_s);

    // Written once more, the content types are complete and stay as they are.
    back.SetFilename(path(u"third.xlsx"_s));
    back.Write();
    // Compares the whole text: a second Override for a part already listed, or a changed order,
    // would fail here.
    EXPECT_EQ(packageParts(path(u"third.xlsx"_s))[u"[Content_Types].xml"_s].toString(), types2);
}

TEST_F(OOXMLWriter, AFailedSaveLeavesTheOldFile)
{
    TXLSWorkbook wb;
    fill(wb);
    wb.SetFilename(path(u"missing/folder/book.xlsx"_s));
    EXPECT_THROW(wb.Write(), EXLSError);
    // exists() is true for folders too, so this shows that the save did not create the missing
    // path on its way to the error.
    EXPECT_FALSE(QFile::exists(path(u"missing"_s)));
}

// LibreOffice reads values, formulas, merges and formats of written packages, of a workbook
// made here and of one that began as a BIFF file (whose cell formats are numbered from 20).
TEST_F(OOXMLWriter, LibreOfficeReadsWhatIsWritten)
{
    const QString soffice = QStandardPaths::findExecutable(u"soffice"_s);
    // An empty path means the program was not found; the test is then reported as skipped and not
    // as passed.
    if (soffice.isEmpty())
        GTEST_SKIP() << "soffice (LibreOffice) is not installed; the peer reading is skipped";
    {
        TXLSWorkbook wb;
        fill(wb);
        wb.SetFilename(path(u"made.xlsx"_s));
        wb.Write();
    }
    {
        // The formats start out in an .xls file that is written and read again, so the second
        // workbook carries the numbering of a BIFF file when it is saved as a package.
        TXLSWorkbook biff;
        TSheet *s = biff.Sheets()[0];
        s->SetAsString(0, 0, u"bold"_s);
        s->FindCell(0, 0)->SetFontStyle(TXFont::Bold);
        s->AddFloatCell(1, 0, 15, 3.14159);
        s->FindCell(1, 0)->SetNumberFormat(u"0.000"_s);
        biff.SetFilename(path(u"origin.xls"_s));
        biff.Write();
        TXLSWorkbook wb;
        wb.SetFilename(path(u"origin.xls"_s));
        wb.Read();
        // Version and file name are both changed before the save; what was read from the .xls is
        // otherwise left alone.
        wb.SetVersion(xvExcel2007);
        wb.SetFilename(path(u"fromxls.xlsx"_s));
        wb.Write();
    }
    QDir().mkpath(path(u"lo"_s));
    // One run converts both packages and keeps their base names, hence lo/made.xls and
    // lo/fromxls.xls. The target is xls so that our own BIFF reader can look at what LibreOffice
    // understood.
    const auto r = testsupport::runSoffice(
        {u"--convert-to"_s, u"xls"_s, u"--outdir"_s, path(u"lo"_s), path(u"made.xlsx"_s), path(u"fromxls.xlsx"_s)});
    // The converted files decide, not the exit code; the program's output is shown when one is
    // missing.
    ASSERT_TRUE(QFile::exists(path(u"lo/made.xls"_s))) << r.out.toStdString() << r.err.toStdString();
    ASSERT_TRUE(QFile::exists(path(u"lo/fromxls.xls"_s))) << r.out.toStdString() << r.err.toStdString();

    TXLSWorkbook made;
    made.SetFilename(path(u"lo/made.xls"_s));
    made.Read();
    ASSERT_EQ(made.Sheets().Count(), 2);
    TSheet *s = made.Sheets()[0];
    EXPECT_EQ(s->Name(), u"Werte & <Daten>"_s);
    EXPECT_EQ(s->GetAsInteger(0, 0), 42);
    // Not an exact match as in the round trip above, since the number has passed through another
    // program's parser and writer.
    EXPECT_NEAR(s->GetAsFloat(1, 0), -1.0 / 3, 1e-15);
    EXPECT_EQ(s->GetAsString(3, 0), u"  padded  "_s);
    EXPECT_EQ(s->GetFormulaText(0, 1), u"A1-B1"_s);
    EXPECT_EQ(s->GetFormulaText(1, 1), u"A1&\"x\""_s);
    ASSERT_EQ(s->MergedCells().Count(), 1);
    EXPECT_EQ(s->MergedCells().GetItem(0), (TCellArea{0, 3, 2, 4}));
    EXPECT_EQ(made.Sheets()[1]->Name(), u"Zweite"_s);

    TXLSWorkbook fromXls;
    fromXls.SetFilename(path(u"lo/fromxls.xls"_s));
    fromXls.Read();
    TSheet *t = fromXls.Sheets()[0];
    EXPECT_EQ(t->GetAsString(0, 0), u"bold"_s);
    ASSERT_NE(t->FindCell(0, 0)->Format()->GetFont(), nullptr);
    EXPECT_TRUE(t->FindCell(0, 0)->Format()->GetFont()->StyleBits() & TXFont::Bold);
    EXPECT_EQ(t->FindCell(1, 0)->Format()->GetNumberFormat(), u"0.000"_s);

    // The older file numbers its own formats from 50 up; the package gives them ids from 164.
    const QString styles = packageParts(path(u"fromxls.xlsx"_s))[u"xl/styles.xml"_s].toString();
    // Both halves are needed: the definition of format 164 and a cell format that refers to it.
    EXPECT_TRUE(styles.contains(u"<numFmt numFmtId=\"164\" formatCode=\"0.000\"/>"_s) && styles.contains(u"<xf numFmtId=\"164\""_s)) << styles.toStdString();
    TXLSWorkbook back;
    back.SetFilename(path(u"fromxls.xlsx"_s));
    back.Read();
    EXPECT_EQ(back.Sheets()[0]->FindCell(1, 0)->Format()->GetNumberFormat(), u"0.000"_s);
    EXPECT_TRUE(back.Sheets()[0]->FindCell(0, 0)->Format()->GetFont()->StyleBits() & TXFont::Bold);
}

} // namespace

namespace {

// A workbook read from a package can be saved as an Excel 97 file: values, formulas (whose
// text turns into token code), merges and formats come back from it.
TEST_F(OOXMLWriter, APackageSavedAsAnExcel97File)
{
    {
        TXLSWorkbook wb;
        fill(wb);
        wb.SetFilename(path(u"model.xlsx"_s));
        wb.Write();
    }
    TXLSWorkbook wb;
    wb.SetFilename(path(u"model.xlsx"_s));
    wb.Read();
    wb.Sheets()[0]->DeleteCell(0, 1048575);  // beyond the rows of the older format
    // fill() made a 2007 workbook, and that is what was read back; the version has to change
    // before the save for an Excel 97 file to come out.
    wb.SetVersion(xvExcel97);
    wb.SetFilename(path(u"model.xls"_s));
    wb.Write();
    TXLSWorkbook back;
    back.SetFilename(path(u"model.xls"_s));
    back.Read();
    TSheet *s = back.Sheets()[0];
    EXPECT_EQ(s->GetAsInteger(0, 0), 42);
    // The text comes back with its raw control characters and the literal _x0041_: the escapes
    // belong to the package only.
    EXPECT_EQ(s->GetAsString(2, 0), u"ctl\u0001\u001F tab\t _x0041_ \"q\" <&>"_s);
    EXPECT_EQ(s->GetFormulaText(0, 1), u"A1-B1"_s);
    ASSERT_EQ(s->MergedCells().Count(), 1);
    EXPECT_EQ(back.Sheets()[1]->Name(), u"Zweite"_s);
    ASSERT_EQ(back.GetInternalNames().Count(), 1);
    const TInternalName *n = back.GetInternalNames().GetItem(0);
    // In this file the name holds its formula as token code, FormulaSize bytes of it, and no
    // longer as the text fill() stored beside the model. Decoding it shows that the text was
    // turned into tokens on the way.
    EXPECT_EQ(back.FormulaHandler().DecodeFormula(reinterpret_cast<const std::uint8_t *>(n->Formula.constData()), n->FormulaSize),
              u"0.19"_s);
}

} // namespace
