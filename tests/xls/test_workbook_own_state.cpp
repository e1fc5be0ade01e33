// What one workbook reads, sets or writes changes nothing of another one's: the palette, the
// Boolean texts and the sheet limits are each workbook's own. Two workbooks of different palettes
// and versions are read in turn; what each writes is read back by xlrd and openpyxl.
#include "XLSError.h"
#include "XLSWorkbook.h"

#include "PeerFolder.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace {

class WorkbookOwnState : public PeerFolderTest {};

TEST_F(WorkbookOwnState, TwoWorkbooksReadInTurnWriteWhatEachRead)
{
    // An Excel 97 file of its own palette (entry 0x21 changed) with a Boolean, and a package of
    // a cell in the last column and the last row.
    peer(u"import sys, os, xlwt, openpyxl\n"
         "xlwt.add_palette_colour('mine', 0x21)\n"
         "wb = xlwt.Workbook()\n"
         "wb.set_colour_RGB(0x21, 251, 228, 11)\n"
         "ws = wb.add_sheet('P')\n"
         "ws.write(0, 0, 'fill', xlwt.easyxf('pattern: pattern solid, fore_colour mine'))\n"
         "ws.write(1, 0, True)\n"
         "wb.save(os.path.join(sys.argv[1], 'palette.xls'))\n"
         "wb = openpyxl.Workbook()\n"
         "wb.active['XFD1048576'] = 7\n"
         "wb.save(os.path.join(sys.argv[1], 'wide.xlsx'))\n"_s);

    TXLSWorkbook a;
    a.SetFilename(path(u"palette.xls"_s));
    a.Read();
    a.SetStrTRUE(u"WAHR"_s);
    TXLSWorkbook b;
    b.SetFilename(path(u"wide.xlsx"_s));
    b.Read();
    a.SetFilename(path(u"a.xls"_s));
    a.Write();
    EXPECT_EQ(a.Sheets()[0]->GetAsString(0, 1), u"WAHR"_s);
    EXPECT_EQ(b.StrTRUE(), u"TRUE"_s);

    // The Excel 97 workbook read again: the package's sheet keeps its columns and rows.
    a.SetFilename(path(u"palette.xls"_s));
    a.Read();
    b.Sheets()[0]->SetAsInteger(16383, 0, 8);
    EXPECT_THROW(a.Sheets()[0]->SetAsInteger(256, 0, 1), EXLSError);
    EXPECT_THROW(a.Sheets()[0]->SetAsInteger(0, 65536, 1), EXLSError);
    b.SetFilename(path(u"b.xlsx"_s));
    b.Write();
    // And the package read again beside it: the Excel 97 workbook keeps its palette.
    b.SetFilename(path(u"wide.xlsx"_s));
    b.Read();
    a.SetFilename(path(u"a2.xls"_s));
    a.Write();

    const QJsonObject got = peer(
        u"import sys, os, json, xlrd, openpyxl\n"
        "d = sys.argv[1]\n"
        "out = {}\n"
        "for name in ('a.xls', 'a2.xls'):\n"
        "    bk = xlrd.open_workbook(os.path.join(d, name), formatting_info=True)\n"
        "    xf = bk.xf_list[bk.sheet_by_index(0).cell_xf_index(0, 0)]\n"
        "    out[name] = list(bk.colour_map[0x21]) + [xf.background.pattern_colour_index]\n"
        "ws = openpyxl.load_workbook(os.path.join(d, 'b.xlsx')).active\n"
        "out['b'] = [ws['XFD1'].value, ws['XFD1048576'].value]\n"
        "print(json.dumps(out))\n"_s);
    for (const QString &name : {u"a.xls"_s, u"a2.xls"_s})
        EXPECT_EQ(got.value(name).toArray(), (QJsonArray{251, 228, 11, 0x21})) << name.toStdString();
    EXPECT_EQ(got.value(u"b"_s).toArray(), (QJsonArray{8, 7}));
}

} // namespace
