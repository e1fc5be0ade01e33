// Settings of sheets and workbooks carried between Excel 97 files and packages, and what the
// peers read that the reads must read too: sheet and workbook protection, manual page breaks, a
// workbook's own palette, the widest columns and merges of whole rows, gnumeric's rich strings,
// cells beyond an Excel 97 sheet, Excel 95 formula code that does not read, page setup, headers,
// margins, tab colours, default row heights and the place of outline summaries. The peers make
// the files (xlwt, xlsxwriter, openpyxl, LibreOffice, gnumeric) and read the copies back (the
// records of an Excel 97 file as xlrd's compound document reader gives them, xlrd, openpyxl,
// LibreOffice).
#include "XLSWorkbook.h"

#include "BiffBytes.h"
#include "PeerFolder.h"

#include <QFile>
#include <QJsonArray>
#include <QStandardPaths>

using namespace Qt::StringLiterals;
using namespace biffbytes;
using namespace biffbytes::build;

namespace {

// Python: records(path) gives the records of an Excel 97 or 95 file as (sheet, id, bytes),
// sheet -1 for the globals and 0, 1, ... for the sheets in their order.
const QString kRecords = u"import os, struct\n"
                         "from xlrd import compdoc\n"
                         "def records(path):\n"
                         "    cd = compdoc.CompDoc(open(path, 'rb').read(), logfile=open(os.devnull, 'w'))\n"
                         "    s = cd.get_named_stream('Workbook') or cd.get_named_stream('Book')\n"
                         "    out, sheet, pos = [], -2, 0\n"
                         "    while pos + 4 <= len(s):\n"
                         "        rid, n = struct.unpack('<HH', s[pos:pos + 4])\n"
                         "        body = bytes(s[pos + 4:pos + 4 + n])\n"
                         "        pos += 4 + n\n"
                         "        if rid == 0x0809:\n"
                         "            sheet += 1\n"
                         "        out.append((sheet, rid, body))\n"
                         "    return out\n"
                         "def word(path, sheet, rid):\n"
                         "    got = [struct.unpack('<H', b[:2])[0] for s, r, b in records(path) if s == sheet and r == rid]\n"
                         "    return got[0] if got else None\n"_s;

std::string compact(const QJsonValue &v)
{
    const QJsonDocument d = v.isArray() ? QJsonDocument(v.toArray()) : QJsonDocument(v.toObject());
    return v.isArray() || v.isObject() ? d.toJson(QJsonDocument::Compact).toStdString()
                                       : QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact).toStdString();
}

class ExchangeSettings : public PeerFolderTest {
protected:
    // The file read and written again at each of the names given (.xls: Excel 97, else a
    // package); what the last save named.
    QStringList copy(const QString &from, const QStringList &to)
    {
        TXLSWorkbook wb;
        wb.SetFilename(path(from));
        wb.Read();
        for (const QString &name : to) {
            wb.SetVersion(name.endsWith(u".xls"_s) ? xvExcel97 : xvExcel2007);
            wb.SetFilename(path(name));
            wb.Write();
        }
        return wb.PackageData().LeftOut;
    }

    bool haveSoffice() const { return !testsupport::sofficePath().isEmpty(); }
    bool haveGnumeric() const { return !QStandardPaths::findExecutable(u"ssconvert"_s).isEmpty(); }

    // The files converted by gnumeric's exporter given.
    void gnumeric(const QString &exporter, const QString &from, const QString &to)
    {
        const auto r = testsupport::runProcess(u"ssconvert"_s, {u"-T"_s, exporter, path(from), path(to)}, {},
                                               testsupport::kPeerTimeoutMs);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    }

    // The files converted by LibreOffice into the folder's "lo" folder, as files of the format.
    void libreOffice(const QStringList &names, const QString &format)
    {
        QStringList files;
        for (const QString &n : names)
            files << path(n);
        const auto r = testsupport::convertWithSoffice(files, format, path(u"lo"_s));
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    }
};

// The PROTECT record says whether a sheet is protected; LibreOffice, POI and gnumeric write the
// protection options (FEATHDR) of sheets that are not. xlwt's protected sheet (PROTECT, PASSWORD)
// and protected workbook (PROTECT, WINDOWPROTECT) stay so in both copies.
TEST_F(ExchangeSettings, ProtectionIsWhatTheFileSays)
{
    peer(u"import sys, os, xlwt, xlsxwriter\n"
         "wb = xlwt.Workbook()\n"
         "ws = wb.add_sheet('S')\n"
         "ws.write(0, 0, 1)\n"
         "ws.protect = True\n"
         "ws.password = 'pw'\n"
         "wb.protect = True\n"
         "wb.wnd_protect = True\n"
         "wb.save(os.path.join(sys.argv[1], 'xlwt.xls'))\n"
         "wb = xlsxwriter.Workbook(os.path.join(sys.argv[1], 'plain.xlsx'))\n"
         "wb.add_worksheet('S').write(0, 0, 1)\n"
         "wb.close()\n"_s);
    QStringList copies{u"xlwt"_s};
    if (haveSoffice()) {
        libreOffice({u"plain.xlsx"_s}, u"xls"_s);
        ASSERT_TRUE(QFile::copy(path(u"lo/plain.xls"_s), path(u"lo.xls"_s)));
        copies << u"lo"_s;
    }
    for (const QString &c : copies)
        copy(c + u".xls"_s, {c + u"-copy.xls"_s, c + u"-copy.xlsx"_s});

    const QJsonObject got = peer(kRecords + u"import sys, json, openpyxl\n"
                                            "d = sys.argv[1]\n"
                                            "out = {}\n"
                                            "for c in sys.argv[2:]:\n"
                                            "    x = os.path.join(d, c + '-copy.xls')\n"
                                            "    out[c + '.xls'] = [word(x, 0, 0x12) or 0, word(x, 0, 0x13) or 0, word(x, -1, 0x12) or 0, word(x, -1, 0x19) or 0]\n"
                                            "    out[c + '.pw'] = word(os.path.join(d, c + '.xls'), 0, 0x13) or 0\n"
                                            "    wb = openpyxl.load_workbook(os.path.join(d, c + '-copy.xlsx'))\n"
                                            "    s = wb.security\n"
                                            "    out[c + '.xlsx'] = [bool(wb.active.protection.sheet), bool(s and s.lockStructure), bool(s and s.lockWindows)]\n"
                                            "print(json.dumps(out))\n"_s,
                                 copies);
    // The sheet's PROTECT and PASSWORD, the workbook's PROTECT and WINDOWPROTECT.
    const int password = got.value(u"xlwt.pw"_s).toInt();
    EXPECT_NE(password, 0);
    EXPECT_EQ(got.value(u"xlwt.xls"_s).toArray(), (QJsonArray{1, password, 1, 1}));
    EXPECT_EQ(got.value(u"xlwt.xlsx"_s).toArray(), (QJsonArray{true, true, true}));
    if (copies.contains(u"lo"_s)) {
        EXPECT_EQ(got.value(u"lo.xls"_s).toArray(), (QJsonArray{0, 0, 0, 0}));
        EXPECT_EQ(got.value(u"lo.xlsx"_s).toArray(), (QJsonArray{false, false, false}));
    }
}

// A manual page break of an Excel 97 file names the first row (column) of the next page; so
// does a package's.
TEST_F(ExchangeSettings, PageBreaksStayBeforeTheirRowsAndColumns)
{
    peer(u"import sys, os, xlwt\n"
         "wb = xlwt.Workbook()\n"
         "ws = wb.add_sheet('S')\n"
         "ws.write(0, 0, 1)\n"
         "ws.horz_page_breaks = [(20, 0, 255), (40, 0, 255)]\n"
         "ws.vert_page_breaks = [(5, 0, 65535)]\n"
         "wb.save(os.path.join(sys.argv[1], 'breaks.xls'))\n"_s);
    EXPECT_TRUE(copy(u"breaks.xls"_s, {u"breaks.xlsx"_s, u"breaks-copy.xls"_s}).isEmpty());
    const QJsonObject got = peer(u"import sys, os, json, openpyxl, xlrd\n"
                                 "d = sys.argv[1]\n"
                                 "ws = openpyxl.load_workbook(os.path.join(d, 'breaks.xlsx')).active\n"
                                 "sh = xlrd.open_workbook(os.path.join(d, 'breaks-copy.xls'), formatting_info=True).sheet_by_index(0)\n"
                                 "print(json.dumps({'rows': [b.id for b in ws.row_breaks.brk], 'cols': [b.id for b in ws.col_breaks.brk],\n"
                                 "                  'xls': [list(b) for b in sh.horizontal_page_breaks + sh.vertical_page_breaks]}))\n"_s);
    EXPECT_EQ(got.value(u"rows"_s).toArray(), (QJsonArray{20, 40}));
    EXPECT_EQ(got.value(u"cols"_s).toArray(), (QJsonArray{5}));
    EXPECT_EQ(got.value(u"xls"_s).toArray(),
              (QJsonArray{QJsonArray{20, 0, 255}, QJsonArray{40, 0, 255}, QJsonArray{5, 0, 65535}}));
}

// An Excel 97 or 95 file of its own palette names its fill colours by index: the package copy
// has that palette, so that openpyxl finds the colours of the original (00B050).
TEST_F(ExchangeSettings, FillColoursOfTheFilesPaletteReachThePackage)
{
    peer(u"import sys, os, xlwt, xlsxwriter\n"
         "xlwt.add_palette_colour('mine', 0x21)\n"
         "wb = xlwt.Workbook()\n"
         "wb.set_colour_RGB(0x21, 0x00, 0xB0, 0x50)\n"
         "wb.add_sheet('S').write(0, 0, 'x', xlwt.easyxf('pattern: pattern solid, fore_colour mine'))\n"
         "wb.save(os.path.join(sys.argv[1], 'xlwt.xls'))\n"
         "wb = xlsxwriter.Workbook(os.path.join(sys.argv[1], 'fill.xlsx'))\n"
         "wb.add_worksheet('S').write(0, 0, 'x', wb.add_format({'bg_color': '#00B050', 'pattern': 1}))\n"
         "wb.close()\n"_s);
    QStringList producers{u"xlwt"_s};
    if (haveGnumeric()) {
        gnumeric(u"Gnumeric_Excel:excel_biff8"_s, u"fill.xlsx"_s, u"gnumeric8.xls"_s);
        gnumeric(u"Gnumeric_Excel:excel_biff7"_s, u"fill.xlsx"_s, u"gnumeric7.xls"_s);
        producers << u"gnumeric8"_s << u"gnumeric7"_s;
    }
    for (const QString &p : producers)
        copy(p + u".xls"_s, {p + u".xlsx"_s});
    const QJsonObject got = peer(u"import sys, os, json, openpyxl\n"
                                 "from openpyxl.styles.colors import COLOR_INDEX\n"
                                 "out = {}\n"
                                 "for p in sys.argv[2:]:\n"
                                 "    wb = openpyxl.load_workbook(os.path.join(sys.argv[1], p + '.xlsx'))\n"
                                 "    c = wb.active['A1'].fill.fgColor\n"
                                 "    out[p] = (wb._colors or COLOR_INDEX)[c.indexed][-6:] if c.type == 'indexed' else c.rgb[-6:]\n"
                                 "print(json.dumps(out))\n"_s,
                                 producers);
    for (const QString &p : producers)
        EXPECT_EQ(got.value(p).toString(), u"00B050"_s) << p.toStdString();
}

// What the peers read is read: a column 255 characters wide (xlsxwriter writes 255.7109375),
// LibreOffice's merges of whole rows ("1:1") and columns, gnumeric's rich strings (RSTRING).
TEST_F(ExchangeSettings, WidestColumnsWholeRowMergesAndRichStringsRead)
{
    peer(u"import sys, os, xlsxwriter\n"
         "wb = xlsxwriter.Workbook(os.path.join(sys.argv[1], 'wide.xlsx'))\n"
         "ws = wb.add_worksheet('S')\n"
         "ws.set_column(0, 0, 255)\n"
         "ws.write_rich_string(0, 0, 'ab', wb.add_format({'bold': True}), 'cd', 'ef')\n"
         "wb.close()\n"
         "# the merges as LibreOffice writes those of whole rows and columns\n"
         "import zipfile\n"
         "src = zipfile.ZipFile(os.path.join(sys.argv[1], 'wide.xlsx'))\n"
         "with zipfile.ZipFile(os.path.join(sys.argv[1], 'merged.xlsx'), 'w') as out:\n"
         "    for i in src.infolist():\n"
         "        data = src.read(i.filename)\n"
         "        if i.filename == 'xl/worksheets/sheet1.xml':\n"
         "            data = data.replace(b'</sheetData>', b'</sheetData><mergeCells count=\"2\"><mergeCell ref=\"3:4\"/>'\n"
         "                                b'<mergeCell ref=\"C:D\"/></mergeCells>')\n"
         "        out.writestr(i, data)\n"_s);
    EXPECT_TRUE(copy(u"merged.xlsx"_s, {u"merged.xls"_s}).isEmpty());
    QStringList rich;
    if (haveGnumeric()) {
        gnumeric(u"Gnumeric_Excel:excel_biff8"_s, u"wide.xlsx"_s, u"gnumeric.xls"_s);
        copy(u"gnumeric.xls"_s, {u"gnumeric-copy.xls"_s});
        rich << u"gnumeric-copy.xls"_s;
    }
    const QJsonObject got = peer(u"import sys, os, json, xlrd\n"
                                 "out = {}\n"
                                 "for name in ['merged.xls'] + sys.argv[2:]:\n"
                                 "    bk = xlrd.open_workbook(os.path.join(sys.argv[1], name), formatting_info=True)\n"
                                 "    sh = bk.sheet_by_index(0)\n"
                                 "    out[name] = [sh.colinfo_map[0].width, sorted(list(m) for m in sh.merged_cells), sh.cell_value(0, 0),\n"
                                 "                 len(sh.rich_text_runlist_map.get((0, 0), []))]\n"
                                 "print(json.dumps(out))\n"_s,
                                 rich);
    const QJsonArray merged = got.value(u"merged.xls"_s).toArray();
    ASSERT_EQ(merged.size(), 4);
    EXPECT_EQ(merged[0].toInt(), 65462);  // 255.7109375 characters
    EXPECT_EQ(merged[1].toArray(), (QJsonArray{QJsonArray{0, 65536, 2, 4}, QJsonArray{2, 4, 0, 256}}));
    EXPECT_EQ(merged[2].toString(), u"abcdef"_s);
    EXPECT_GE(merged[3].toInt(), 2);
    for (const QString &name : rich) {
        const QJsonArray g = got.value(name).toArray();
        ASSERT_EQ(g.size(), 4);
        EXPECT_EQ(g[2].toString(), u"abcdef"_s);
        EXPECT_GE(g[3].toInt(), 2) << "the runs of the rich string";
    }
}

// An Excel 97 copy of a package leaves out, and names, the cells beyond column IV and row 65,536
// and cuts merged areas to the sheet (a whole row stays a whole row); an Excel 95 formula whose
// code does not read keeps its value and is named, and the rest is copied.
TEST_F(ExchangeSettings, WhatAnExcel97SheetCanNotHoldIsCutAndNamed)
{
    peer(u"import sys, os, openpyxl\n"
         "wb = openpyxl.Workbook()\n"
         "ws = wb.active\n"
         "ws.title = 'S'\n"
         "ws['A1'] = 1\n"
         "ws['XFD1'] = 2\n"
         "ws['A1048576'] = 3\n"
         "ws.merge_cells('B3:IX3')\n"
         "ws.merge_cells('A5:XFD5')\n"
         "ws.merge_cells('IW7:IX8')\n"
         "wb.save(os.path.join(sys.argv[1], 'big.xlsx'))\n"_s);
    const QStringList named = copy(u"big.xlsx"_s, {u"big.xls"_s});
    EXPECT_TRUE(named.contains(u"S: 2 cell(s) beyond row 65,536 or column IV"_s)) << named.join(u'\n').toStdString();
    EXPECT_TRUE(named.contains(u"S: 2 merged area(s) beyond row 65,536 or column IV, cut to the sheet"_s))
        << named.join(u'\n').toStdString();

    // SUM of two arguments with one on the stack, its value 42; a second cell of a plain value.
    const QByteArray bad = rec(0x0006, cellHead(0, 0) + f64(42) + le16(0) + le32(0) + le16(7) +
                                           bytes({0x1E, 1, 0, 0x22, 2, 4, 0}));
    TXLSWorkbook old;
    ASSERT_EQ(readExcel5(path(u"old.xls"_s), old, book5(bad + number(0, 1, 7))), QString());
    old.SetVersion(xvExcel97);
    old.SetFilename(path(u"old-copy.xls"_s));
    old.Write();
    const QStringList oldNamed = old.PackageData().LeftOut;
    ASSERT_EQ(oldNamed.size(), 1);
    EXPECT_TRUE(oldNamed[0].startsWith(u"S: the formula of A1 (Function arguments missing"_s)) << oldNamed[0].toStdString();

    const QJsonObject got = peer(u"import sys, os, json, xlrd\n"
                                 "out = {}\n"
                                 "for name in ('big.xls', 'old-copy.xls'):\n"
                                 "    sh = xlrd.open_workbook(os.path.join(sys.argv[1], name), formatting_info=True).sheet_by_index(0)\n"
                                 "    out[name] = [[[sh.cell_value(r, c) for c in range(sh.ncols)] for r in range(sh.nrows)],\n"
                                 "                 sorted(list(m) for m in sh.merged_cells)]\n"
                                 "print(json.dumps(out))\n"_s);
    const QJsonArray big = got.value(u"big.xls"_s).toArray();
    ASSERT_EQ(big.size(), 2);
    EXPECT_EQ(big[0].toArray().first().toArray().first().toDouble(), 1.0);
    EXPECT_EQ(big[1].toArray(), (QJsonArray{QJsonArray{2, 3, 1, 256}, QJsonArray{4, 5, 0, 256}}));
    EXPECT_EQ(got.value(u"old-copy.xls"_s).toArray().first().toArray(), (QJsonArray{QJsonArray{42.0}, QJsonArray{7.0}}));
}

// What an Excel 97 sheet has records for goes into the copy of a package: margins, page setup,
// print options, header and footer, manual page breaks, the sheet's and the workbook's
// protection, the tab colour, the default row height and the place of the outline's summaries
// (read back by LibreOffice). The default row height and the place of the summaries go the other
// way too (LibreOffice's Excel 97 file into a package, read by openpyxl).
TEST_F(ExchangeSettings, SheetSettingsReachTheCopies)
{
    if (!haveSoffice())
        GTEST_SKIP() << "soffice (LibreOffice) is not installed";
    peer(u"import sys, os, xlsxwriter, openpyxl\n"
         "from openpyxl.workbook.protection import WorkbookProtection\n"
         "wb = xlsxwriter.Workbook(os.path.join(sys.argv[1], 'set.xlsx'))\n"
         "ws = wb.add_worksheet('S')\n"
         "ws.write(0, 0, 1)\n"
         "ws.set_margins(left=0.5, right=0.6, top=1.1, bottom=1.2)\n"
         "ws.set_header('&LLeft head', {'margin': 0.4})\n"
         "ws.set_footer('&CPage &P', {'margin': 0.35})\n"
         "ws.set_landscape()\n"
         "ws.set_paper(8)\n"
         "ws.set_print_scale(80)\n"
         "ws.hide_gridlines(0)\n"
         "ws.center_horizontally()\n"
         "ws.print_row_col_headers()\n"
         "ws.set_h_pagebreaks([20, 40])\n"
         "ws.set_v_pagebreaks([5])\n"
         "ws.protect()\n"
         "ws.set_tab_color('#FF0000')\n"
         "ws.set_default_row(20)\n"
         "ws.outline_settings(True, False, False, False)\n"
         "wb.close()\n"
         "wb = openpyxl.Workbook()\n"
         "wb.active['A1'] = 1\n"
         "wb.security = WorkbookProtection(lockStructure=True, lockWindows=True)\n"
         "wb.save(os.path.join(sys.argv[1], 'book.xlsx'))\n"_s);
    for (const QString &name : {u"set"_s, u"book"_s}) {
        const QStringList named = copy(name + u".xlsx"_s, {name + u"-copy.xls"_s});
        EXPECT_TRUE(named.isEmpty()) << named.join(u'\n').toStdString();
    }
    // LibreOffice reads the copies beside the package (a file of its own of each).
    libreOffice({u"set-copy.xls"_s, u"set.xlsx"_s}, u"xlsx"_s);
    const QJsonObject got = peer(
        kRecords + u"import sys, json, openpyxl\n"
                   "d = sys.argv[1]\n"
                   "def settings(name):\n"
                   "    ws = openpyxl.load_workbook(os.path.join(d, name)).active\n"
                   "    m, p, o, pr = ws.page_margins, ws.page_setup, ws.print_options, ws.sheet_properties\n"
                   "    return {'margins': [m.left, m.right, m.top, m.bottom, m.header, m.footer],\n"
                   "            'setup': [p.orientation, int(p.paperSize or 0), int(p.scale or 100)],\n"
                   "            'options': [bool(o.gridLines), bool(o.horizontalCentered), bool(o.headings)],\n"
                   "            'header': [ws.oddHeader.left.text, ws.oddFooter.center.text],\n"
                   "            'breaks': [[b.id for b in ws.row_breaks.brk], [b.id for b in ws.col_breaks.brk]],\n"
                   "            'protected': bool(ws.protection.sheet),\n"
                   "            'tab': pr.tabColor.rgb[-6:] if pr.tabColor is not None and pr.tabColor.type == 'rgb' else None}\n"
                   "out = {n: settings(n) for n in ('lo/set-copy.xlsx', 'lo/set.xlsx')}\n"
                   "x = os.path.join(d, 'set-copy.xls')\n"
                   "rh = [b for s, r, b in records(x) if s == 0 and r == 0x225][0]\n"
                   "out['records'] = [struct.unpack('<H', rh[2:4])[0], word(x, 0, 0x81) & 0xC0]\n"
                   "x = os.path.join(d, 'book-copy.xls')\n"
                   "out['book'] = [word(x, -1, 0x12), word(x, -1, 0x19)]\n"
                   "print(json.dumps(out))\n"_s);
    const QJsonObject copyRead = got.value(u"lo/set-copy.xlsx"_s).toObject(), original = got.value(u"lo/set.xlsx"_s).toObject();
    for (const QString &key : {u"margins"_s, u"setup"_s, u"options"_s, u"header"_s, u"breaks"_s, u"protected"_s})
        EXPECT_EQ(compact(copyRead.value(key)), compact(original.value(key))) << key.toStdString();
    EXPECT_EQ(compact(copyRead.value(u"breaks"_s)), "[[20,40],[5]]");
    EXPECT_EQ(compact(copyRead.value(u"setup"_s)), "[\"landscape\",8,80]");
    EXPECT_TRUE(copyRead.value(u"protected"_s).toBool());
    EXPECT_EQ(copyRead.value(u"tab"_s).toString(), u"FF0000"_s);
    // The default row height in twips; the summaries above and left (WSBOOL bits 0x40, 0x80 clear).
    EXPECT_EQ(compact(got.value(u"records"_s)), "[400,0]");
    EXPECT_EQ(compact(got.value(u"book"_s)), "[1,1]");
}

// The default row height and the place of the outline's summaries of an Excel 97 file reach
// the package.
TEST_F(ExchangeSettings, DefaultRowHeightAndSummariesReachThePackage)
{
    peer(u"import sys, os, xlwt\n"
         "wb = xlwt.Workbook()\n"
         "ws = wb.add_sheet('S')\n"
         "ws.write(0, 0, 1)\n"
         "ws.row_default_height = 400\n"
         "ws.row_default_height_mismatch = 1\n"
         "ws.outline_below = False\n"
         "ws.outline_right = False\n"
         "wb.save(os.path.join(sys.argv[1], 'rows.xls'))\n"_s);
    copy(u"rows.xls"_s, {u"rows.xlsx"_s});
    const QJsonObject got = peer(u"import sys, os, json, openpyxl\n"
                                 "ws = openpyxl.load_workbook(os.path.join(sys.argv[1], 'rows.xlsx')).active\n"
                                 "o = ws.sheet_properties.outlinePr\n"
                                 "print(json.dumps({'rows': [ws.sheet_format.defaultRowHeight, o is not None and o.summaryBelow,\n"
                                 "                           o is not None and o.summaryRight]}))\n"_s);
    EXPECT_EQ(compact(got.value(u"rows"_s)), "[20,false,false]");
}

} // namespace

// Auto filters: a package's filter areas and the criteria an Excel 97 file holds reach the
// Excel 97 copy (AUTOFILTERINFO with a drop-down per column, one AUTOFILTER per column with
// criteria, FILTERMODE only where criteria filter rows out), and LibreOffice's Excel 97 file
// keeps its filters when copied, the one without criteria too: LibreOffice reads the filters of
// the copies.
TEST_F(ExchangeSettings, AutoFiltersReachTheCopies)
{
    if (!haveSoffice())
        GTEST_SKIP() << "soffice (LibreOffice) is not installed";
    peer(u"import sys, os, xlsxwriter\n"
         "wb = xlsxwriter.Workbook(os.path.join(sys.argv[1], 'af.xlsx'))\n"
         "ws = wb.add_worksheet('S')\n"
         "ws.write_row(0, 0, ['n', 't', 'x'])\n"
         "for r in range(1, 6):\n"
         "    ws.write_row(r, 0, [r, 'a' if r % 2 else 'b', 'x'])\n"
         "    if r < 3 or r % 2 == 0:\n"
         "        ws.set_row(r, None, None, {'hidden': True})\n"
         "ws.autofilter('A1:C6')\n"
         "ws.filter_column(0, 'x > 2')\n"
         "ws.filter_column(1, 'x == a')\n"
         "ws = wb.add_worksheet('T')\n"
         "ws.write_row(0, 0, ['h1', 'h2'])\n"
         "ws.autofilter('A1:B3')\n"
         "ws = wb.add_worksheet('U')\n"
         "ws.write_column(0, 0, ['h', 'a', 'b', 'c'])\n"
         "ws.autofilter('A1:A4')\n"
         "ws.filter_column_list(0, ['a', 'b', 'c'])\n"
         "wb.close()\n"_s);
    libreOffice({u"af.xlsx"_s}, u"xls"_s);
    // Three values of a column are more than the two conditions of an AUTOFILTER record.
    const QStringList named = copy(u"af.xlsx"_s, {u"af-copy.xls"_s});
    EXPECT_EQ(named, QStringList{u"U: the criteria of 1 auto filter column(s) (more than two conditions, or of a kind an Excel 97 file does not hold)"_s});
    ASSERT_TRUE(QFile::copy(path(u"lo/af.xls"_s), path(u"lo.xls"_s)));
    copy(u"lo.xls"_s, {u"lo-copy.xls"_s});
    libreOffice({u"af-copy.xls"_s, u"lo.xls"_s, u"lo-copy.xls"_s}, u"xlsx"_s);

    const QJsonObject got = peer(
        kRecords + u"import sys, json, openpyxl\n"
                   "d = sys.argv[1]\n"
                   "out = {}\n"
                   "for n in ('af-copy', 'lo', 'lo-copy'):\n"
                   "    wb = openpyxl.load_workbook(os.path.join(d, 'lo', n + '.xlsx'))\n"
                   "    out[n] = [[ws.auto_filter.ref, [[c.colId, [f for f in (c.filters.filter if c.filters else [])]]\n"
                   "                                     for c in ws.auto_filter.filterColumn]] for ws in wb]\n"
                   "x = os.path.join(d, 'af-copy.xls')\n"
                   "rs = records(x)\n"
                   "out['records'] = [[word(x, s, 0x9D), len([1 for t, r, b in rs if t == s and r == 0x9B]),\n"
                   "                   [b[:6].hex() for t, r, b in rs if t == s and r == 0x9E]] for s in (0, 1)]\n"
                   "print(json.dumps(out))\n"_s);
    // LibreOffice reads the text criteria of an Excel 97 file's filters (not the number ones).
    EXPECT_EQ(compact(got.value(u"af-copy"_s)), "[[\"A1:C6\",[[1,[\"a\"]]]],[\"A1:B3\",[]],[\"A1:A4\",[]]]");
    EXPECT_EQ(compact(got.value(u"lo-copy"_s)), compact(got.value(u"lo"_s)));
    EXPECT_EQ(got.value(u"lo-copy"_s).toArray().at(1), (QJsonArray{u"A1:B3"_s, QJsonArray{}}));
    // S: three drop-downs, FILTERMODE, "> 2" as a number (vt 4, operator 4) on column 0 and
    // "= a" as a text (vt 6, operator 2) on column 1; T: two drop-downs and nothing else.
    EXPECT_EQ(compact(got.value(u"records"_s)), "[[3,1,[\"000000000404\",\"010000000602\"]],[2,0,[]]]");
}

// A sheet protection's password as the 16-bit hash both formats hold: xlwt's (PASSWORD) reaches
// the package, xlsxwriter's (the password attribute) the Excel 97 file, read by xlrd's records,
// openpyxl and LibreOffice; a password of another hash (openpyxl's SHA-512) is named.
TEST_F(ExchangeSettings, SheetPasswordsReachTheCopies)
{
    peer(u"import sys, os, xlwt, xlsxwriter, openpyxl\n"
         "d = sys.argv[1]\n"
         "wb = xlwt.Workbook()\n"
         "ws = wb.add_sheet('S')\n"
         "ws.write(0, 0, 1)\n"
         "ws.protect = True\n"
         "ws.password = 'pw'\n"
         "wb.save(os.path.join(d, 'xlwt.xls'))\n"
         "wb = xlsxwriter.Workbook(os.path.join(d, 'xw.xlsx'))\n"
         "wb.add_worksheet('S').protect('secret')\n"
         "wb.close()\n"
         "wb = openpyxl.Workbook()\n"
         "wb.active.protection.sheet = True\n"
         "wb.active.protection.algorithmName = 'SHA-512'\n"
         "wb.active.protection.hashValue = 'AAAA'\n"
         "wb.active.protection.saltValue = 'BBBB'\n"
         "wb.active.protection.spinCount = 100000\n"
         "wb.save(os.path.join(d, 'sha.xlsx'))\n"_s);
    EXPECT_TRUE(copy(u"xlwt.xls"_s, {u"xlwt-copy.xlsx"_s}).isEmpty());
    EXPECT_TRUE(copy(u"xw.xlsx"_s, {u"xw-copy.xls"_s}).isEmpty());
    EXPECT_EQ(copy(u"sha.xlsx"_s, {u"sha-copy.xls"_s}), QStringList{u"Sheet: the password of the sheet protection"_s});
    const QJsonObject got = peer(kRecords + u"import sys, json, zipfile, re, openpyxl\n"
                                            "d = sys.argv[1]\n"
                                            "attr = re.search(r'password=\"([0-9A-F]+)\"', zipfile.ZipFile(os.path.join(d, 'xw.xlsx')).read('xl/worksheets/sheet1.xml').decode())\n"
                                            "print(json.dumps({'xlwt': word(os.path.join(d, 'xlwt.xls'), 0, 0x13),\n"
                                            "                  'xlwt-copy': int(openpyxl.load_workbook(os.path.join(d, 'xlwt-copy.xlsx')).active.protection.password, 16),\n"
                                            "                  'xw': int(attr.group(1), 16),\n"
                                            "                  'xw-copy': [word(os.path.join(d, 'xw-copy.xls'), 0, 0x12), word(os.path.join(d, 'xw-copy.xls'), 0, 0x13)]}))\n"_s);
    EXPECT_NE(got.value(u"xlwt"_s).toInt(), 0);
    EXPECT_EQ(got.value(u"xlwt-copy"_s).toInt(), got.value(u"xlwt"_s).toInt());
    EXPECT_EQ(got.value(u"xw-copy"_s).toArray(), (QJsonArray{1, got.value(u"xw"_s).toInt()}));
    if (!haveSoffice())
        return;
    // LibreOffice reads the Excel 97 copy's password as the package's.
    libreOffice({u"xw-copy.xls"_s}, u"xlsx"_s);
    const QJsonObject lo = peer(u"import sys, os, json, openpyxl\n"
                                "ws = openpyxl.load_workbook(os.path.join(sys.argv[1], 'lo', 'xw-copy.xlsx')).active\n"
                                "print(json.dumps({'sheet': bool(ws.protection.sheet), 'password': int(ws.protection.password or '0', 16)}))\n"_s);
    EXPECT_TRUE(lo.value(u"sheet"_s).toBool());
    EXPECT_EQ(lo.value(u"password"_s).toInt(), got.value(u"xw"_s).toInt());
}

// What a package's sheet protection allows (sorting, filtering, formatting cells, not selecting
// locked cells) reaches the Excel 97 copy's protection options (FEATHEADR): LibreOffice reads the
// copy's options as the package's.
TEST_F(ExchangeSettings, ProtectionOptionsReachTheExcel97Copy)
{
    if (!haveSoffice())
        GTEST_SKIP() << "soffice (LibreOffice) is not installed";
    peer(u"import sys, os, xlsxwriter\n"
         "wb = xlsxwriter.Workbook(os.path.join(sys.argv[1], 'opt.xlsx'))\n"
         "ws = wb.add_worksheet('S')\n"
         "ws.write(0, 0, 1)\n"
         "ws.protect('', {'sort': True, 'autofilter': True, 'format_cells': True, 'select_locked_cells': False})\n"
         "wb.close()\n"_s);
    EXPECT_TRUE(copy(u"opt.xlsx"_s, {u"opt-copy.xls"_s}).isEmpty());
    libreOffice({u"opt-copy.xls"_s, u"opt.xlsx"_s}, u"xlsx"_s);
    const QJsonObject got = peer(kRecords + u"import sys, json, openpyxl\n"
                                            "d = sys.argv[1]\n"
                                            "def options(name):\n"
                                            "    p = openpyxl.load_workbook(os.path.join(d, 'lo', name)).active.protection\n"
                                            "    return [bool(p.sheet), bool(p.sort), bool(p.autoFilter), bool(p.formatCells), bool(p.selectLockedCells),\n"
                                            "            bool(p.formatColumns), bool(p.insertRows)]\n"
                                            "feat = [b for s, r, b in records(os.path.join(d, 'opt-copy.xls')) if s == 0 and r == 0x867]\n"
                                            "print(json.dumps({'copy': options('opt-copy.xlsx'), 'package': options('opt.xlsx'),\n"
                                            "                  'bits': struct.unpack('<H', feat[0][19:21])[0] if feat else None}))\n"_s);
    EXPECT_EQ(compact(got.value(u"copy"_s)), compact(got.value(u"package"_s)));
    // Allowed: formatting cells, sorting, filtering and selecting unlocked cells (not locked ones).
    EXPECT_EQ(got.value(u"bits"_s).toInt(), 0x0004 | 0x0800 | 0x1000 | 0x4000);
}

// Print titles written without "$" (openpyxl's 'S'!1:2,'S'!A:B) are absolute references all the
// same: the Excel 97 copy's built-in names hold absolute areas (xlrd), and LibreOffice reads the
// titles of both sheets from it, where relative ones lost them.
TEST_F(ExchangeSettings, PrintTitlesOfAPackageStayAbsolute)
{
    peer(u"import sys, os, openpyxl\n"
         "wb = openpyxl.Workbook()\n"
         "ws = wb.active\n"
         "ws.title = 'S'\n"
         "ws['A1'] = 1\n"
         "ws.print_title_rows = '1:2'\n"
         "ws.print_title_cols = 'A:B'\n"
         "ws = wb.create_sheet('T')\n"
         "ws['A1'] = 2\n"
         "ws.print_title_rows = '3:3'\n"
         "wb.save(os.path.join(sys.argv[1], 'pt.xlsx'))\n"_s);
    EXPECT_TRUE(copy(u"pt.xlsx"_s, {u"pt-copy.xls"_s}).isEmpty());
    const QJsonObject names = peer(u"import sys, os, json, xlrd\n"
                                   "b = xlrd.open_workbook(os.path.join(sys.argv[1], 'pt-copy.xls'))\n"
                                   "print(json.dumps({'%s %d' % (n.name, n.scope): n.result.text for n in b.name_obj_list}))\n"_s);
    EXPECT_EQ(compact(names), "{\"Print_Titles 0\":\"S!$A$1:$IV$2,S!$A$1:$B$65536\",\"Print_Titles 1\":\"T!$A$3:$IV$3\"}");
    if (!haveSoffice())
        return;
    libreOffice({u"pt-copy.xls"_s}, u"xlsx"_s);
    const QJsonObject lo = peer(u"import sys, os, json, openpyxl\n"
                                "wb = openpyxl.load_workbook(os.path.join(sys.argv[1], 'lo', 'pt-copy.xlsx'))\n"
                                "print(json.dumps({ws.title: [ws.print_title_rows, ws.print_title_cols] for ws in wb}))\n"_s);
    EXPECT_EQ(compact(lo), "{\"S\":[\"$1:$2\",\"$A:$B\"],\"T\":[\"$3:$3\",null]}");
}
