// References to other workbooks and sheets in Excel 97 files: a workbook built in code gets the
// SUPBOOK and EXTERNSHEET records its formulas need, read back by xlrd and LibreOffice.
#include "XLSCell.h"
#include "XLSUtils.h"
#include "XLSWorkbook.h"
#include "XLSWorkbookSheet.h"
#include "ooxml/XLSPackageData.h"

#include "PeerFolder.h"
#include "TestSupport.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

class ExchangeLinks : public PeerFolderTest {
protected:
    static void formula(TSheet &s, int col, int row, const QString &text, double value)
    {
        TFormulaCellResult r;
        r.Number = value;
        s.AddFormulaCell2007(col, row, 15, ctNumberFormula, text, XLSNoSharedFormula, 0, r);
    }
};

} // namespace

// Formulas set in code that refer to another workbook and to another sheet: the file holds the
// SUPBOOK and EXTERNSHEET entries their tokens name (xlrd's record view), and LibreOffice reads
// the reference to the other file as a link to it and calculates the one to the sheet.
TEST_F(ExchangeLinks, FormulasBuiltInCodeGetTheReferencesTheyName)
{
    TXLSWorkbook wb;
    TSheet &s = *wb.Sheets()[0];
    s.SetName(u"S"_s);
    TSheet &t = *wb.Sheets().Add();
    t.SetName(u"T"_s);
    t.SetAsInteger(0, 0, 5);
    formula(s, 0, 0, u"'C:\\d\\[b.xls]Data'!B2"_s, 42);
    formula(s, 0, 1, u"T!A1+1"_s, 6);
    EXPECT_TRUE(write(wb, u"links.xls"_s).isEmpty());

    const QJsonObject xlrd = peer(u"import json, os, sys, xlrd\n"
                                  "b = xlrd.open_workbook(os.path.join(sys.argv[1], 'links.xls'))\n"
                                  "s = b.sheet_by_index(0)\n"
                                  "print(json.dumps({'values': [s.cell_value(r, 0) for r in range(s.nrows)],\n"
                                  "                  'books': len(b._supbook_types),\n"
                                  "                  'externsheet': [list(e) for e in b._externsheet_info]}))\n"_s);
    EXPECT_EQ(xlrd.value(u"values"_s).toArray(), (QJsonArray{42.0, 6.0}));
    EXPECT_EQ(xlrd.value(u"books"_s).toInt(), 2);
    EXPECT_EQ(xlrd.value(u"externsheet"_s).toArray().size(), 2);

    if (testsupport::sofficePath().isEmpty())
        GTEST_SKIP() << "LibreOffice is not installed";
    const auto lo = testsupport::convertWithSoffice({path(u"links.xls"_s)}, u"xlsx"_s, path(u"lo"_s));
    ASSERT_EQ(lo.exitCode, 0) << lo.err.toStdString();
    const QJsonObject got = peer(u"import json, os, sys, zipfile, openpyxl\n"
                                 "p = os.path.join(sys.argv[1], 'lo', 'links.xlsx')\n"
                                 "ws = openpyxl.load_workbook(p).worksheets[0]\n"
                                 "z = zipfile.ZipFile(p)\n"
                                 "rels = [n for n in z.namelist() if n.startswith('xl/externalLinks/_rels/')]\n"
                                 "print(json.dumps({'A1': ws['A1'].value, 'A2': ws['A2'].value,\n"
                                 "                  'link': z.read(rels[0]).decode() if rels else ''}))\n"_s);
    EXPECT_EQ(got.value(u"A1"_s).toString().toStdString(), "=[1]Data!B2");
    EXPECT_EQ(got.value(u"A2"_s).toString().toStdString(), "=T!A1+1");
    EXPECT_TRUE(got.value(u"link"_s).toString().contains(u"d/b.xls\""_s)) << got.value(u"link"_s).toString().toStdString();
}

// A formula set in code after an Excel 97 file was read, whose reference needs an entry the
// file's EXTERNSHEET lacks: the copy keeps the cell's value and names the formula rather than
// write tokens that name no sheet.
TEST_F(ExchangeLinks, AReferenceAddedToAReadWorkbookIsNamedNotWrittenBroken)
{
    {
        TXLSWorkbook wb;
        wb.Sheets()[0]->SetAsInteger(0, 0, 1);
        write(wb, u"plain.xls"_s);
    }
    TXLSWorkbook wb;
    wb.SetFilename(path(u"plain.xls"_s));
    wb.Read();
    formula(*wb.Sheets()[0], 1, 0, u"'C:\\d\\[b.xls]Data'!B2"_s, 42);
    const QStringList left = write(wb, u"added.xls"_s);
    ASSERT_EQ(left.size(), 1);
    EXPECT_TRUE(left[0].contains(u"B1"_s)) << left[0].toStdString();
    const QJsonObject xlrd = peer(u"import json, os, sys, xlrd\n"
                                  "s = xlrd.open_workbook(os.path.join(sys.argv[1], 'added.xls')).sheet_by_index(0)\n"
                                  "print(json.dumps({'B1': [s.cell_type(0, 1), s.cell_value(0, 1)]}))\n"_s);
    EXPECT_EQ(xlrd.value(u"B1"_s).toArray(), (QJsonArray{2, 42.0}));
}
