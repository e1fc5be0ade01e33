// Excel 97 copies of packages the peers make: what the older format can hold (fonts with their
// colours, fills, borders, rich-text runs, hyperlinks, notes, panes, conditional formats and
// validations) arrives as the package had it, read back by xlrd and LibreOffice; what it can not
// hold is named by the copy.
#include "XLSSheetCondFmt.h"
#include "XLSSheetHyperlinks.h"
#include "XLSSheetValidations.h"
#include "XLSSheetView.h"
#include "XLSUtils.h"
#include "XLSWorkbook.h"

#include "PackageBytes.h"
#include "PeerFolder.h"
#include "TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// The tests follow one path: a package is made in the test's folder, turned into an .xls file, and
// read back for comparison with literal values. The first two make the package with xlsxwriter,
// convert it through copy() and let xlrd or LibreOffice read the result. The last two build the
// package from XML parts and use TXLSWorkbook for both the conversion and the reading back.
class ExchangeCarry : public PeerFolderTest {
protected:
    // xlscopy from .xlsx to .xls; its report (stderr).
    QString copy(const QString &from, const QString &to)
    {
        // A failed run is noted but does not end the test, because gtest's ASSERT macros can not
        // be used in a function that returns a value. Callers still get the error text and go on
        // to compare it.
        const auto r = testsupport::runProcess(testsupport::toolPath(u"xlscopy"_s), {path(from), path(to)}, {}, testsupport::kPeerTimeoutMs);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return QString::fromLocal8Bit(r.err);
    }

    // QJsonDocument takes either an array or an object, so the kind is chosen here. A value that
    // is neither, such as a missing key, becomes "{}", which matches none of the expected arrays
    // and so shows up as a failure.
    static std::string compact(const QJsonValue &v)
    {
        return (v.isArray() ? QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact)
                            : QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact))
            .toStdString();
    }
};

// Fonts, their RGB colours, fills, borders and the fonts of rich-text runs as xlrd reads them from
// the copy of xlsxwriter's package: the fifth font is not put in the index Excel 97 leaves out,
// colours no palette entry has get entries of a written palette, the ones it has keep theirs.
TEST_F(ExchangeCarry, FontsColoursFillsAndBordersReachTheExcel97Copy)
{
    // Each cell gets a format of its own, so one wrong attribute points to one cell, and the
    // cell's text is its own reference. In B1 the pattern is solid, and xlsxwriter then writes
    // bg_color as the pattern's foreground colour, which is why the expected fill has ABCDEF
    // first.
    peer(u"import sys, os, xlsxwriter\n"
         "wb = xlsxwriter.Workbook(os.path.join(sys.argv[1], 'styles.xlsx')); ws = wb.add_worksheet('S')\n"
         "cells = [('A1', {'bold': True}), ('A2', {'italic': True}), ('A3', {'underline': 1}),\n"
         "         ('A4', {'font_strikeout': True}), ('A5', {'font_size': 14, 'font_name': 'Arial'}),\n"
         "         ('A6', {'font_color': '#123456'}), ('A7', {'font_color': '#FF0000'}),\n"
         "         ('B1', {'bg_color': '#ABCDEF', 'pattern': 1}), ('B2', {'pattern': 9, 'fg_color': '#00FF00', 'bg_color': '#FEDCBA'}),\n"
         "         ('C1', {'left': 1, 'left_color': '#FF0000', 'bottom': 5, 'bottom_color': '#345678'}),\n"
         "         ('C2', {'top': 6, 'right': 2, 'diag_type': 2, 'diag_border': 1, 'diag_color': '#654321'})]\n"
         "for ref, f in cells: ws.write(ref, ref, wb.add_format(f))\n"
         "ws.write_rich_string('D1', 'plain ', wb.add_format({'bold': True, 'font_color': '#C00000'}), 'bold red', ' tail')\n"
         "wb.close()\n"_s);
    // All that this package uses has a place in the older format, so one line of warning is
    // already a failure.
    const QString report = copy(u"styles.xlsx"_s, u"styles.xls"_s);
    EXPECT_TRUE(report.isEmpty()) << report.toStdString();
    // formatting_info=True makes xlrd keep the XF, font and rich-text tables the script looks
    // into. Colours are looked up in colour_map and compared as RGB, so the test does not depend
    // on which palette entry a colour was given. Empty cells of the grid are skipped, and colours
    // of fills and lines are asked for only where a pattern or line is set.
    const QJsonObject got = peer(
        u"import sys, os, json, xlrd\n"
        "bk = xlrd.open_workbook(os.path.join(sys.argv[1], 'styles.xls'), formatting_info=True); sh = bk.sheet_by_index(0)\n"
        "def rgb(i):\n"
        "    c = bk.colour_map.get(i)\n"
        "    return None if c is None else '%02X%02X%02X' % c\n"
        "out = {}\n"
        "for r in range(sh.nrows):\n"
        "    for c in range(sh.ncols):\n"
        "        cell = sh.cell(r, c)\n"
        "        if cell.ctype == 0: continue\n"
        "        xf = bk.xf_list[cell.xf_index]; f = bk.font_list[xf.font_index]; b = xf.border; bg = xf.background\n"
        "        out[xlrd.cellname(r, c)] = [[int(f.weight >= 700), f.italic, f.struck_out, f.underline_type, f.height, f.name, rgb(f.colour_index)],\n"
        "            [bg.fill_pattern, rgb(bg.pattern_colour_index) if bg.fill_pattern else None, rgb(bg.background_colour_index) if bg.fill_pattern > 1 else None],\n"
        "            [b.left_line_style, rgb(b.left_colour_index) if b.left_line_style else None, b.right_line_style,\n"
        "             b.top_line_style, b.bottom_line_style, rgb(b.bottom_colour_index) if b.bottom_line_style else None,\n"
        "             b.diag_line_style, b.diag_down, b.diag_up, rgb(b.diag_colour_index) if b.diag_line_style else None]]\n"
        "runs = [[p, int(bk.font_list[k].weight >= 700), rgb(bk.font_list[k].colour_index)] for p, k in sh.rich_text_runlist_map.get((0, 3), [])]\n"
        "print(json.dumps({'cells': out, 'runs': runs}))\n"_s);
    const QJsonObject cells = got.value(u"cells"_s).toObject();
    // The nulls come from the script, which gives None for the colour of a fill or line that is
    // not there, whatever index the file stores for it.
    const char *const plainFill = "[0,null,null]";
    const char *const noBorder = "[0,null,0,0,0,null,0,0,0,null]";
    // The strings follow the order of the script's three lists. Font heights are in twentieths of
    // a point: 11 points give 220, and the 14 points of A5 give 280. In C2 the list reads right 2,
    // top 6, then diagonal style 1 with down 1 and up 0, since diag_type 2 is the diagonal going
    // down.
    const struct {
        const char *ref;
        const char *font;
        const char *fill;
        const char *border;
    } cases[] = {
        {"A1", "[1,0,0,0,220,\"Calibri\",\"000000\"]", plainFill, noBorder},
        {"A2", "[0,1,0,0,220,\"Calibri\",\"000000\"]", plainFill, noBorder},
        {"A3", "[0,0,0,1,220,\"Calibri\",\"000000\"]", plainFill, noBorder},
        {"A4", "[0,0,1,0,220,\"Calibri\",\"000000\"]", plainFill, noBorder},
        {"A5", "[0,0,0,0,280,\"Arial\",\"000000\"]", plainFill, noBorder},
        {"A6", "[0,0,0,0,220,\"Calibri\",\"123456\"]", plainFill, noBorder},
        {"A7", "[0,0,0,0,220,\"Calibri\",\"FF0000\"]", plainFill, noBorder},
        {"B1", "[0,0,0,0,220,\"Calibri\",\"000000\"]", "[1,\"ABCDEF\",null]", noBorder},
        {"B2", "[0,0,0,0,220,\"Calibri\",\"000000\"]", "[9,\"00FF00\",\"FEDCBA\"]", noBorder},
        {"C1", "[0,0,0,0,220,\"Calibri\",\"000000\"]", plainFill, "[1,\"FF0000\",0,0,5,\"345678\",0,0,0,null]"},
        {"C2", "[0,0,0,0,220,\"Calibri\",\"000000\"]", plainFill, "[0,null,2,6,0,null,1,1,0,\"654321\"]"},
    };
    // A cell missing from the copy gives an empty array here, so its three checks fail with the
    // reference printed and the other cells are still compared.
    for (const auto &c : cases) {
        const QJsonArray cell = cells.value(QString::fromLatin1(c.ref)).toArray();
        EXPECT_EQ(compact(cell.at(0)), c.font) << c.ref;
        EXPECT_EQ(compact(cell.at(1)), c.fill) << c.ref;
        EXPECT_EQ(compact(cell.at(2)), c.border) << c.ref;
    }
    // Each run is its first character, bold flag and colour. "plain " has 6 characters and "bold
    // red" has 8, so the runs start at 0, 6 and 14, and the last one returns to the plain black
    // font.
    EXPECT_EQ(compact(got.value(u"runs"_s)), "[[0,0,\"000000\"],[6,1,\"C00000\"],[14,0,\"000000\"]]");
}

// Hyperlinks (a URL with its tip, a place in the workbook, a file), notes (one shown), frozen
// panes, conditional formats and validations of xlsxwriter's package reach the Excel 97 copy:
// xlrd reads the links, notes and panes, LibreOffice the conditional formats and validations.
// The colour scale, which Excel 97 has not, is named by the copy, and only it.
TEST_F(ExchangeCarry, LinksNotesPanesConditionsAndValidationsReachTheExcel97Copy)
{
    // A1:A5 hold 2 to 6. The second sheet T is there as the target of the internal link. The
    // formula rule on C1:C5 refers to $A1, so it also shows that a relative row survives both
    // conversions.
    peer(u"import sys, os, xlsxwriter\n"
         "wb = xlsxwriter.Workbook(os.path.join(sys.argv[1], 'rich.xlsx')); ws = wb.add_worksheet('S'); wb.add_worksheet('T')\n"
         "for r in range(5): ws.write(r, 0, r + 2)\n"
         "ws.write_url('A7', 'https://example.com/page', string='site', tip='go there')\n"
         "ws.write_url('A8', \"internal:'T'!B2\", string='inside')\n"
         "ws.write_url('A9', 'external:other.xlsx', string='file')\n"
         "ws.write_comment('B1', 'first note', {'author': 'Ann'})\n"
         "ws.write_comment('B2', 'shown note', {'visible': True, 'author': 'Bob'})\n"
         "ws.freeze_panes(1, 2)\n"
         "red = wb.add_format({'bold': True, 'font_color': '#FF0000', 'bg_color': '#FFFF00'})\n"
         "ws.conditional_format('A1:A5', {'type': 'cell', 'criteria': '>', 'value': 3, 'format': red})\n"
         "ws.conditional_format('C1:C5', {'type': 'formula', 'criteria': '=$A1>4', 'format': red})\n"
         "ws.conditional_format('D1:D5', {'type': '3_color_scale'})\n"
         "ws.data_validation('E1:E5', {'validate': 'integer', 'criteria': 'between', 'minimum': 1, 'maximum': 10,\n"
         "                             'input_title': 'Whole', 'input_message': '1 to 10', 'error_message': 'no'})\n"
         "ws.data_validation('F1', {'validate': 'list', 'source': ['red', 'green', 'blue']})\n"
         "wb.close()\n"_s);
    const QString report = copy(u"rich.xlsx"_s, u"rich.xls"_s);
    // The whole text is compared, with the program's prefix and the final newline.
    EXPECT_EQ(report.toStdString(), "xlscopy: warning: not written: S: 1 conditional format rule(s) of D1:D5 (colorScale)\n");

    // Rows and columns are counted from 0, so A7 is [6,0]. Each link and note has its own cell, so
    // sorting is settled by row and column and does not get as far as comparing a None with a
    // string, which Python refuses.
    const QJsonObject xlrd = peer(
        u"import sys, os, json, xlrd\n"
        "bk = xlrd.open_workbook(os.path.join(sys.argv[1], 'rich.xls'), formatting_info=True); sh = bk.sheet_by_name('S')\n"
        "links = sorted([[l.frowx, l.fcolx, l.type, l.url_or_path, l.textmark, l.quicktip] for l in sh.hyperlink_list])\n"
        "notes = sorted([[k[0], k[1], n.text, n.author, n.show] for k, n in sh.cell_note_map.items()])\n"
        "print(json.dumps({'links': links, 'notes': notes, 'panes': [sh.panes_are_frozen, sh.horz_split_pos, sh.vert_split_pos]}))\n"_s);
    EXPECT_EQ(compact(xlrd.value(u"links"_s)),
              "[[6,0,\"url\",\"https://example.com/page\",null,\"go there\"],[7,0,\"workbook\",null,\"'T'!B2\",null],"
              "[8,0,\"local file\",\"other.xlsx\",null,null]]");
    EXPECT_EQ(compact(xlrd.value(u"notes"_s)), "[[0,1,\"first note\",\"Ann\",0],[1,1,\"shown note\",\"Bob\",1]]");
    // Frozen, one row above the split and two columns to its left, as freeze_panes(1, 2) asked.
    EXPECT_EQ(compact(xlrd.value(u"panes"_s)), "[1,1,2]");

    // The skip stands after the xlrd checks, so links, notes and panes are still tested on a
    // machine without LibreOffice.
    if (testsupport::sofficePath().isEmpty())
        GTEST_SKIP() << "LibreOffice is not installed";
    // The result goes into a folder of its own because it is again called rich.xlsx and would
    // otherwise replace the package the test began with.
    const auto lo = testsupport::convertWithSoffice({path(u"rich.xls"_s)}, u"xlsx"_s, path(u"lo"_s));
    ASSERT_EQ(lo.exitCode, 0) << lo.err.toStdString();
    // Only the last six digits of a colour are kept, which drops the alpha byte that writers may
    // fill differently. The fill is read from bgColor, where a differential format keeps the
    // colour of a solid fill. For a list validation the second formula is left out of the
    // comparison.
    const QJsonObject back = peer(
        u"import sys, os, json, openpyxl\n"
        "ws = openpyxl.load_workbook(os.path.join(sys.argv[1], 'lo', 'rich.xlsx'))['S']\n"
        "def rgb(c): return None if c is None or c.type != 'rgb' else c.rgb[-6:]\n"
        "cf = [[str(g.sqref), r.type, r.operator, list(r.formula), bool(r.dxf.font.b), rgb(r.dxf.font.color), rgb(r.dxf.fill.bgColor)]\n"
        "      for g in ws.conditional_formatting for r in g.rules]\n"
        "dv = [[str(v.sqref), v.type, v.operator, v.formula1, v.formula2 if v.type != 'list' else None, v.promptTitle, v.prompt, v.error]\n"
        "      for v in ws.data_validations.dataValidation]\n"
        "print(json.dumps({'cf': sorted(cf), 'dv': sorted(dv), 'freeze': ws.freeze_panes}))\n"_s);
    EXPECT_EQ(compact(back.value(u"cf"_s)),
              "[[\"A1:A5\",\"cellIs\",\"greaterThan\",[\"3\"],true,\"FF0000\",\"FFFF00\"],"
              "[\"C1:C5\",\"expression\",null,[\"$A1>4\"],true,\"FF0000\",\"FFFF00\"]]");
    // The list source comes back as one quoted string, with the quotes as part of the formula. F1
    // was given no prompt or error text, hence its nulls.
    EXPECT_EQ(compact(back.value(u"dv"_s)),
              "[[\"E1:E5\",\"whole\",\"between\",\"1\",\"10\",\"Whole\",\"1 to 10\",\"no\"],"
              "[\"F1\",\"list\",\"between\",\"\\\"red,green,blue\\\"\",null,null,null,null]]");
    // openpyxl names the first cell that scrolls: one frozen row and two frozen columns give C2.
    EXPECT_EQ(back.value(u"freeze"_s).toString().toStdString(), "C2");
}

// What an Excel 97 sheet has no room for is cut or named, never written wrong: areas of whole
// columns end at the sheet's last row, a fourth rule and a data bar are named, as are rules that
// would apply together, a format and a link on cells beyond the sheet; split (not frozen) panes
// keep their distances.
TEST_F(ExchangeCarry, WhatAnExcel97SheetHasNoRoomForIsCutOrNamed)
{
    const QString &ns = kMainNs;
    const QString &rel = kRelNs;
    QString rules;
    // arg() replaces every %1 in the text, so rule k gets priority k and compares with k. None
    // carries stopIfTrue, which is why the copy has to say that its three rules stop at the first
    // true one.
    for (int k = 1; k <= 4; ++k)
        rules += u"<cfRule type=\"cellIs\" dxfId=\"0\" priority=\"%1\" operator=\"equal\"><formula>%1</formula></cfRule>"_s.arg(k);
    rules += u"<cfRule type=\"dataBar\" priority=\"5\"><dataBar><cfvo type=\"min\"/><cfvo type=\"max\"/><color rgb=\"FF638EC6\"/></dataBar></cfRule>"_s;
    QJsonObject parts = oneSheetParts(true);
    parts[u"xl/styles.xml"_s] = u"<styleSheet xmlns=\"%1\"><dxfs count=\"1\"><dxf><font><b/></font></dxf></dxfs></styleSheet>"_s.arg(ns);
    // The pane has no state attribute, which means split and not frozen. Each out-of-range case
    // has a partner that fits: IV is the last column of an Excel 97 sheet but row 70000 is past
    // its end, XFD1 is past the last column, and of the two links only A2 can stay.
    parts[u"xl/worksheets/sheet1.xml"_s] =
        u"<worksheet xmlns=\"%1\" xmlns:r=\"%2\"><sheetViews><sheetView workbookViewId=\"0\">"
        "<pane xSplit=\"1500\" ySplit=\"600\" topLeftCell=\"C5\" activePane=\"bottomRight\"/></sheetView></sheetViews>"
        "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData>"
        "<conditionalFormatting sqref=\"A1:A1048576\">%3</conditionalFormatting>"
        "<conditionalFormatting sqref=\"XFD1\"><cfRule type=\"cellIs\" dxfId=\"0\" priority=\"6\" operator=\"equal\"><formula>1</formula></cfRule></conditionalFormatting>"
        "<dataValidations count=\"1\"><dataValidation type=\"whole\" operator=\"greaterThan\" sqref=\"B1:B1048576 IV70000\"><formula1>0</formula1></dataValidation></dataValidations>"
        "<hyperlinks><hyperlink ref=\"A70000\" location=\"S!A1\"/><hyperlink ref=\"A2\" location=\"S!B1\"/></hyperlinks>"
        "</worksheet>"_s.arg(ns, rel, rules);
    buildPackage(path(u"edge.xlsx"_s), parts);

    // The conversion runs inside the test, so the list of what was left out can be read from the
    // same workbook after Write.
    TXLSWorkbook wb;
    wb.SetFilename(path(u"edge.xlsx"_s));
    wb.Read();
    wb.SetVersion(xvExcel97);
    wb.SetFilename(path(u"edge.xls"_s));
    wb.Write();
    // The five rules of A1:A1048576 are all accounted for: three written, the fourth beyond the
    // limit, the data bar of no matching kind. The validation's shortened area and its lost cell
    // IV70000 give no line.
    EXPECT_EQ(wb.PackageData().LeftOut.join(u'\n').toStdString(),
              "S: the 3 rules of A1:A1048576 apply the first that is true only (the package applies every rule that is true)\n"
              "S: 1 conditional format rule(s) of A1:A1048576 (beyond three)\n"
              "S: 1 conditional format rule(s) of A1:A1048576 (dataBar)\n"
              "S: the conditional format of XFD1 (no cells of an Excel 97 sheet)\n"
              "S: 1 hyperlink(s) of a target or cell an Excel 97 file does not hold");

    TXLSWorkbook back;
    back.SetFilename(path(u"edge.xls"_s));
    back.Read();
    TSheet *s = back.Sheets()[0];
    ASSERT_EQ(s->ConditionalFormats().Count(), 1);
    const TConditionalFormat *f = s->ConditionalFormats().Items(0);
    EXPECT_EQ(f->UsedCount(), 3);
    const TCellArea cf = f->Areas.GetBounds();
    // Counted from 0, row 65535 is the last of the 65536 rows, so the area is the whole of column
    // A.
    EXPECT_EQ(std::vector<int>({cf.Col1i(), cf.Row1i(), cf.Col2i(), cf.Row2i()}), std::vector<int>({0, 0, 0, 65535}));
    ASSERT_EQ(s->Validations().Count(), 1);
    const TCellAreas &dv = s->Validations().Items(0)->Areas;
    // IV70000 leaves no area behind, not even one moved to the last row.
    ASSERT_EQ(dv.Count(), 1);
    EXPECT_EQ(std::vector<int>({dv.GetItem(0).Col1i(), dv.GetItem(0).Row1i(), dv.GetItem(0).Col2i(), dv.GetItem(0).Row2i()}),
              std::vector<int>({1, 0, 1, 65535}));
    ASSERT_EQ(s->Hyperlinks().Count(), 1);
    // Row 1 counted from 0 is A2, which shows that the link on A70000 was the one dropped.
    EXPECT_EQ(s->Hyperlinks().Items(0)->Row1, 1);
    EXPECT_EQ(s->Hyperlinks().Items(0)->TextMark().toStdString(), "S!B1");
    // The top left cell C5 gives left column 2 and top row 4, and the bottom right pane has number
    // 0 in this format.
    const TPane &p = s->Pane();
    EXPECT_EQ(std::vector<int>({int(p.PaneType), p.SplitColX, p.SplitRowY, p.LeftCol, p.TopRow, p.ActivePane()}),
              std::vector<int>({int(ptSplit), 1500, 600, 2, 4, 0}));
}

// A package with a palette of its own (indexed colours of its styles part): the colours its
// indexes name are those of its palette, written as the copy's palette.
TEST_F(ExchangeCarry, APackagesOwnPaletteGoesIntoTheExcel97Copy)
{
    const QString &ns = kMainNs;
    QString palette;
    // Only entry 10 differs from the default palette. The defaults are stored with blue in the
    // high byte, so red and blue are swapped, the top byte is masked off and the rest is padded to
    // six digits to give the RRGGBB that the styles part needs.
    for (int i = 0; i < 64; ++i)
        palette += u"<rgbColor rgb=\"%1\"/>"_s.arg(i == 10 ? u"FF112233"_s : u"FF%1"_s.arg(XLSSwapRB(XLSDefaultPalette[i]) & 0xFFFFFF, 6, 16, QChar(u'0')));
    QJsonObject parts = oneSheetParts(true);
    // Cell A1 uses format 1, which uses font 1, the only place where colour index 10 is named.
    parts[u"xl/styles.xml"_s] =
        u"<styleSheet xmlns=\"%1\"><fonts count=\"2\"><font><sz val=\"10\"/><name val=\"Arial\"/></font>"
        "<font><sz val=\"10\"/><color indexed=\"10\"/><name val=\"Arial\"/></font></fonts>"
        "<fills count=\"1\"><fill><patternFill patternType=\"none\"/></fill></fills><borders count=\"1\"><border/></borders>"
        "<cellXfs count=\"2\"><xf fontId=\"0\"/><xf fontId=\"1\" applyFont=\"1\"/></cellXfs>"
        "<colors><indexedColors>%2</indexedColors></colors></styleSheet>"_s.arg(ns, palette);
    parts[u"xl/worksheets/sheet1.xml"_s] =
        u"<worksheet xmlns=\"%1\"><sheetData><row r=\"1\"><c r=\"A1\" s=\"1\"><v>1</v></c></row></sheetData></worksheet>"_s.arg(ns);
    buildPackage(path(u"palette.xlsx"_s), parts);
    TXLSWorkbook wb;
    wb.SetFilename(path(u"palette.xlsx"_s));
    wb.Read();
    wb.SetVersion(xvExcel97);
    wb.SetFilename(path(u"palette.xls"_s));
    wb.Write();

    TXLSWorkbook back;
    back.SetFilename(path(u"palette.xls"_s));
    back.Read();
    // The font may stand at another position in the written list, so all fonts are searched. It
    // must still name index 10 itself; another entry with the same RGB would not do.
    bool named = false;
    for (int i = 0; i < back.Fonts()->Count(); ++i)
        named = named || back.Fonts()->Item(i)->ColorIndex() == 10;
    EXPECT_TRUE(named);
    EXPECT_EQ(back.Palette()[10], 0x332211u);  // 0x00BBGGRR
    // The neighbouring entry must keep its default, so a palette shifted by one place would be
    // noticed.
    EXPECT_EQ(back.Palette()[11], XLSDefaultPalette[11]);
}

} // namespace
