// Exchange cases at the edges of what the files hold: a link area written from its far corner,
// notes of a sheet part outside xl/worksheets/, frozen panes past an Excel 97 sheet's columns,
// notes of a column past the sheet's last in Excel 97 and 5.0 files, and the rich text runs of an
// Excel 5.0 file in a double-byte code page. Read back by xlrd, openpyxl and LibreOffice.
#include "XLSCell.h"
#include "XLSSST.h"
#include "XLSSheetView.h"
#include "XLSUtils.h"
#include "XLSWorkbook.h"
#include "drawing/XLSDrawing.h"
#include "ooxml/XLSPackageData.h"

#include "BiffBytes.h"
#include "PackageBytes.h"
#include "TestSupport.h"

#include "platform/CompoundFile.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace biffbytes;
using namespace biffbytes::build;

namespace {

QString relationships(const QString &items)
{
    return u"<Relationships xmlns=\"%1\">%2</Relationships>"_s.arg(kPkgRelNs, items);
}

// A package of one sheet "S" in xl/worksheets/sheet1.xml: its content before and after its
// sheetData.
QJsonObject package(const QString &head, const QString &tail)
{
    QJsonObject parts;
    parts[u"[Content_Types].xml"_s] = u"<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"_s;
    parts[u"xl/workbook.xml"_s] =
        u"<workbook xmlns=\"%1\" xmlns:r=\"%2\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"_s.arg(kMainNs, kRelNs);
    parts[u"xl/_rels/workbook.xml.rels"_s] =
        relationships(u"<Relationship Id=\"rId1\" Type=\"%1/worksheet\" Target=\"worksheets/sheet1.xml\"/>"_s.arg(kRelNs));
    parts[u"xl/worksheets/sheet1.xml"_s] = u"<worksheet xmlns=\"%1\" xmlns:r=\"%2\">%3"
                                           "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData>%4</worksheet>"_s
                                               .arg(kMainNs, kRelNs, head, tail);
    return parts;
}

class ExchangeMends : public ::testing::Test {
protected:
    QString path(const QString &name) const { return dir.filePath(name); }

    // Runs a python snippet of a peer (sys.argv[1] is the test's folder); its standard output
    // parsed as JSON.
    QJsonObject peer(const QString &script)
    {
        const auto r = testsupport::runPython(script, QStringList{dir.path()});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return QJsonDocument::fromJson(r.out).object();
    }

    // The package of the parts given read and saved as an Excel 97 file; what the save names.
    QStringList toExcel97(const QJsonObject &parts, const QString &name)
    {
        buildPackage(path(name + u".xlsx"_s), parts);
        TXLSWorkbook wb;
        wb.SetFilename(path(name + u".xlsx"_s));
        wb.Read();
        wb.SetVersion(xvExcel97);
        wb.SetFilename(path(name + u".xls"_s));
        wb.Write();
        return wb.PackageData().LeftOut;
    }

    // A workbook stream saved as a compound document of the stream name given.
    QString saveStream(const QByteArray &stream, const QString &name, const QString &streamName)
    {
        platform::cfb::Document doc;
        doc.root().createStream(streamName).data() = stream;
        doc.saveToFile(path(name));
        return path(name);
    }

    static std::string compact(const QJsonValue &v)
    {
        return QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact).toStdString();
    }

    QTemporaryDir dir;
};

// A link area written from any corner ("C1:A1") reaches the Excel 97 copy ordered, as xlrd reads
// it; one that starts past the sheet's last column from its far corner is cut, not lost.
TEST_F(ExchangeMends, LinkAreasWrittenFromAnyCornerArriveOrdered)
{
    const QString links = u"<hyperlinks><hyperlink ref=\"C1:A1\" location=\"S!A1\"/><hyperlink ref=\"B4:A3\" location=\"S!A2\"/>"
                          "<hyperlink ref=\"A6:B5\" location=\"S!A3\"/><hyperlink ref=\"IZ7:IU7\" location=\"S!A4\"/>"
                          "<hyperlink ref=\"D8\" location=\"S!A5\"/></hyperlinks>"_s;
    const QStringList report = toExcel97(package(QString(), links), u"links"_s);
    EXPECT_TRUE(report.isEmpty()) << report.join(u'\n').toStdString();
    const QJsonObject got = peer(
        u"import sys, os, json, xlrd\n"
        "sh = xlrd.open_workbook(os.path.join(sys.argv[1], 'links.xls')).sheet_by_index(0)\n"
        "print(json.dumps({'links': sorted([[l.frowx, l.lrowx, l.fcolx, l.lcolx, l.textmark] for l in sh.hyperlink_list])}))\n"_s);
    EXPECT_EQ(compact(got.value(u"links"_s)),
              "[[0,0,0,2,\"S!A1\"],[2,3,0,1,\"S!A2\"],[4,5,0,1,\"S!A3\"],[6,6,254,255,\"S!A4\"],[7,7,3,3,\"S!A5\"]]");
}

// The notes of sheet parts outside xl/worksheets/ (beside the workbook, two folders down, outside
// xl/), their relationships' targets relative to the part's folder or from the package's root:
// openpyxl reads them from the package, xlrd the same from the Excel 97 copy, shown where the VML
// drawing says, and openpyxl from the package written again, whose sheet relationships name parts
// it holds.
TEST_F(ExchangeMends, NotesOfSheetPartsInOtherFoldersReachTheCopy)
{
    struct Sheet {
        const char *part, *target;       // the part, and the workbook's target of it
        const char *comments, *vml;      // the targets of its relationships
        const char *commentsPart, *vmlPart;
        const char *ref;
        int row, col;
        const char *text;
        bool shown;
    };
    const Sheet sheets[] = {
        {"xl/sheet1.xml", "sheet1.xml", "comments1.xml", "vml1.vml", "xl/comments1.xml", "xl/vml1.vml", "B2", 1, 1, "one", true},
        {"xl/a/b/sheet2.xml", "a/b/sheet2.xml", "../../comments2.xml", "../vml2.vml", "xl/comments2.xml", "xl/a/vml2.vml", "A1", 0, 0,
         "two", true},
        {"sheets/sheet3.xml", "/sheets/sheet3.xml", "../xl/c/comments3.xml", "/xl/drawings/vml3.vml", "xl/c/comments3.xml",
         "xl/drawings/vml3.vml", "C3", 2, 2, "three", false},
    };
    QJsonObject parts;
    QString types = u"<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                    "<Default Extension=\"vml\" ContentType=\"application/vnd.openxmlformats-officedocument.vmlDrawing\"/>"
                    "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
                    "<Override PartName=\"/xl/styles.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"_s;
    QString declared, workbookRels;
    for (int i = 0; i < int(std::size(sheets)); ++i) {
        const Sheet &s = sheets[i];
        const QString part = QString::fromLatin1(s.part);
        types += u"<Override PartName=\"/%1\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
                 "<Override PartName=\"/%2\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.comments+xml\"/>"_s
                     .arg(part, QLatin1StringView(s.commentsPart));
        declared += u"<sheet name=\"S%1\" sheetId=\"%1\" r:id=\"rId%1\"/>"_s.arg(i + 1);
        workbookRels += u"<Relationship Id=\"rId%1\" Type=\"%2/worksheet\" Target=\"%3\"/>"_s.arg(i + 1).arg(kRelNs, QLatin1StringView(s.target));
        parts[part] = u"<worksheet xmlns=\"%1\" xmlns:r=\"%2\"><sheetData><row r=\"1\"><c r=\"A1\"><v>%3</v></c></row></sheetData>"
                      "<legacyDrawing r:id=\"rIdV\"/></worksheet>"_s.arg(kMainNs, kRelNs)
                          .arg(i + 1);
        const qsizetype slash = part.lastIndexOf(u'/');
        parts[part.left(slash + 1) + u"_rels/"_s + part.mid(slash + 1) + u".rels"_s] =
            relationships(u"<Relationship Id=\"rIdC\" Type=\"%1/comments\" Target=\"%2\"/>"
                          "<Relationship Id=\"rIdV\" Type=\"%1/vmlDrawing\" Target=\"%3\"/>"_s.arg(kRelNs, QLatin1StringView(s.comments),
                                                                                                 QLatin1StringView(s.vml)));
        parts[QString::fromLatin1(s.commentsPart)] =
            u"<comments xmlns=\"%1\"><authors><author>Ann</author></authors><commentList><comment ref=\"%2\" authorId=\"0\">"
            "<text><t>%3</t></text></comment></commentList></comments>"_s.arg(kMainNs, QLatin1StringView(s.ref), QLatin1StringView(s.text));
        parts[QString::fromLatin1(s.vmlPart)] =
            u"<xml xmlns:v=\"urn:schemas-microsoft-com:vml\" xmlns:x=\"urn:schemas-microsoft-com:office:excel\">"
            "<v:shape><x:ClientData ObjectType=\"Note\">%1<x:Row>%2</x:Row><x:Column>%3</x:Column></x:ClientData></v:shape></xml>"_s
                .arg(s.shown ? u"<x:Visible/>"_s : QString())
                .arg(s.row)
                .arg(s.col);
    }
    parts[u"[Content_Types].xml"_s] = types + u"</Types>"_s;
    parts[u"_rels/.rels"_s] = relationships(
        u"<Relationship Id=\"rId1\" Type=\"%1/officeDocument\" Target=\"xl/workbook.xml\"/>"_s.arg(kRelNs));
    parts[u"xl/workbook.xml"_s] = u"<workbook xmlns=\"%1\" xmlns:r=\"%2\"><sheets>%3</sheets></workbook>"_s.arg(kMainNs, kRelNs, declared);
    parts[u"xl/_rels/workbook.xml.rels"_s] =
        relationships(workbookRels + u"<Relationship Id=\"rIdS\" Type=\"%1/styles\" Target=\"styles.xml\"/>"_s.arg(kRelNs));
    parts[u"xl/styles.xml"_s] =
        u"<styleSheet xmlns=\"%1\"><fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
        "<fills count=\"1\"><fill><patternFill patternType=\"none\"/></fill></fills><borders count=\"1\"><border/></borders>"
        "<cellStyleXfs count=\"1\"><xf/></cellStyleXfs><cellXfs count=\"1\"><xf xfId=\"0\"/></cellXfs></styleSheet>"_s.arg(kMainNs);
    const QStringList report = toExcel97(parts, u"folders"_s);
    EXPECT_TRUE(report.isEmpty()) << report.join(u'\n').toStdString();
    // The package written again puts the sheets in xl/worksheets/: their relationships still
    // name the parts they named.
    TXLSWorkbook again;
    again.SetFilename(path(u"folders.xlsx"_s));
    again.Read();
    again.SetVersion(xvExcel2007);
    again.SetFilename(path(u"again.xlsx"_s));
    again.Write();

    std::string expected = "[";
    for (int i = 0; i < int(std::size(sheets)); ++i)
        expected += (i ? ",[" : "[") + std::to_string(i) + "," + std::to_string(sheets[i].row) + "," +
                    std::to_string(sheets[i].col) + ",\"" + sheets[i].text + "\",\"Ann\"]";
    expected += "]";
    const QJsonObject got = peer(
        u"import sys, os, json, posixpath, zipfile, xml.etree.ElementTree as ET, openpyxl, xlrd\n"
        "wb = openpyxl.load_workbook(os.path.join(sys.argv[1], 'folders.xlsx'))\n"
        "package = [[i, c.row - 1, c.column - 1, c.comment.text, c.comment.author]\n"
        "           for i, ws in enumerate(wb.worksheets) for row in ws.iter_rows() for c in row if c.comment]\n"
        "bk = xlrd.open_workbook(os.path.join(sys.argv[1], 'folders.xls'), formatting_info=True)\n"
        "copy = [[i, k[0], k[1], n.text, n.author] for i in range(bk.nsheets) for k, n in sorted(bk.sheet_by_index(i).cell_note_map.items())]\n"
        "shown = [n.show for i in range(bk.nsheets) for k, n in sorted(bk.sheet_by_index(i).cell_note_map.items())]\n"
        "z = zipfile.ZipFile(os.path.join(sys.argv[1], 'again.xlsx')); names = set(z.namelist()); missing = []\n"
        "for rels in sorted(n for n in names if n.startswith('xl/worksheets/_rels/')):\n"
        "    for r in ET.fromstring(z.read(rels)):\n"
        "        if r.get('TargetMode') != 'External':\n"
        "            t = r.get('Target')\n"
        "            t = t[1:] if t.startswith('/') else posixpath.normpath(posixpath.join('xl/worksheets', t))\n"
        "            if t not in names: missing.append(t)\n"
        "wb = openpyxl.load_workbook(os.path.join(sys.argv[1], 'again.xlsx'))\n"
        "again = [[i, c.row - 1, c.column - 1, c.comment.text, c.comment.author]\n"
        "         for i, ws in enumerate(wb.worksheets) for row in ws.iter_rows() for c in row if c.comment]\n"
        "print(json.dumps({'package': package, 'copy': copy, 'shown': shown, 'again': again, 'missing': missing}))\n"_s);
    EXPECT_EQ(compact(got.value(u"package"_s)), expected);
    EXPECT_EQ(compact(got.value(u"again"_s)), expected);
    EXPECT_EQ(compact(got.value(u"missing"_s)), "[]");
    EXPECT_EQ(compact(got.value(u"copy"_s)), expected);
    EXPECT_EQ(compact(got.value(u"shown"_s)), "[1,1,0]");
}

// Frozen columns or rows past an Excel 97 sheet's are cut to its last and named; the others,
// and the distances of split panes, arrive as they are, as xlrd reads them.
TEST_F(ExchangeMends, FrozenPanesPastAnExcel97SheetAreCut)
{
    struct Case {
        const char *x, *y, *state;
        int col, row;        // as xlrd reads the copy (columns and rows, or twips when split)
        const char *named;   // what the save names ("" for nothing)
    };
    const Case cases[] = {
        {"300", "2", "frozen", 255, 2, "S: the 300 frozen columns of the pane, cut to 255 (an Excel 97 sheet has 256 columns)"},
        {"256", "0", "frozen", 255, 0, "S: the 256 frozen columns of the pane, cut to 255 (an Excel 97 sheet has 256 columns)"},
        {"20000", "1", "frozenSplit", 255, 1, "S: the 20000 frozen columns of the pane, cut to 255 (an Excel 97 sheet has 256 columns)"},
        {"255", "65535", "frozen", 255, 65535, ""},
        {"3", "70000", "frozen", 3, 65535, "S: the 70000 frozen rows of the pane, cut to 65535 (an Excel 97 sheet has 65536 rows)"},
        {"6000", "900", "split", 6000, 900, ""},
    };
    for (int i = 0; i < int(std::size(cases)); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(i);
        const QString views = u"<sheetViews><sheetView workbookViewId=\"0\"><pane xSplit=\"%1\" ySplit=\"%2\" state=\"%3\"/>"
                              "</sheetView></sheetViews>"_s.arg(QLatin1StringView(c.x), QLatin1StringView(c.y),
                                                                 QLatin1StringView(c.state));
        const QStringList report = toExcel97(package(views, QString()), u"pane%1"_s.arg(i));
        EXPECT_EQ(report.join(u'\n').toStdString(), c.named);
    }
    const QJsonObject got = peer(
        u"import sys, os, json, xlrd\n"
        "out = []\n"
        "for i in range(%1):\n"
        "    sh = xlrd.open_workbook(os.path.join(sys.argv[1], 'pane%d.xls' % i), formatting_info=True).sheet_by_index(0)\n"
        "    out.append([sh.panes_are_frozen, sh.vert_split_pos, sh.horz_split_pos])\n"
        "print(json.dumps({'panes': out}))\n"_s.arg(std::size(cases)));
    const QJsonArray panes = got.value(u"panes"_s).toArray();
    ASSERT_EQ(panes.size(), qsizetype(std::size(cases)));
    for (int i = 0; i < int(std::size(cases)); ++i) {
        const Case &c = cases[i];
        EXPECT_EQ(compact(panes.at(i)), "[" + std::to_string(QByteArray(c.state).startsWith("frozen")) + "," + std::to_string(c.col) +
                                            "," + std::to_string(c.row) + "]")
            << i;
    }
}

// An Excel 97 file with a note of a column past the sheet's last opens: that note is left out
// and named by the read and by every save, the other note and the cells arrive, as xlrd reads the
// Excel 97 save.
TEST_F(ExchangeMends, Excel97NoteOfAColumnPastTheLastIsLeftOut)
{
    {
        TXLSWorkbook made;
        TSheet *s = made.Sheets()[0];
        s->SetName(u"S"_s);
        s->AddFloatCell(0, 0, 15, 7);
        s->DrawingObjects().Notes().Add(1, 0, u"off"_s, u"me"_s);
        s->DrawingObjects().Notes().Add(2, 4, u"kept"_s, u"me"_s);
        made.SetVersion(xvExcel97);
        made.SetFilename(path(u"made.xls"_s));
        made.Write();
    }
    QFile f(path(u"made.xls"_s));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QByteArray stream = workbookStream(f.readAll());
    f.close();
    // The first note (of B1) moved to column 300.
    bool moved = false;
    for (const Rec &r : records(stream)) {
        if (r.id == 0x001C && u16(r.data, 0) == 0 && u16(r.data, 2) == 1) {
            stream.replace(int(r.pos) + 4 + 2, 2, le16(300));
            moved = true;
        }
    }
    ASSERT_TRUE(moved);
    TXLSWorkbook book;
    book.SetFilename(saveStream(stream, u"off.xls"_s, u"Workbook"_s));
    ASSERT_NO_THROW(book.Read());
    const QString named = u"S: 1 note(s) of a column past the sheet's last (IV), left out"_s;
    EXPECT_EQ(book.ReadLeftOut, QStringList{named});
    TDrwNotes &notes = book.Sheets()[0]->DrawingObjects().Notes();
    ASSERT_EQ(notes.Count(), 1);
    EXPECT_EQ(std::vector<int>({notes.GetItem(0)->CellCol(), notes.GetItem(0)->CellRow()}), std::vector<int>({2, 4}));
    EXPECT_EQ(book.Sheets()[0]->GetAsFloat(0, 0), 7.0);
    for (const char *name : {"back.xls", "back.xlsx"}) {
        book.SetVersion(QByteArray(name).endsWith("xlsx") ? xvExcel2007 : xvExcel97);
        book.SetFilename(path(QString::fromLatin1(name)));
        book.Write();
        EXPECT_TRUE(book.PackageData().LeftOut.contains(named)) << name;
    }
    const QJsonObject got = peer(
        u"import sys, os, json, xlrd\n"
        "sh = xlrd.open_workbook(os.path.join(sys.argv[1], 'back.xls'), formatting_info=True).sheet_by_index(0)\n"
        "print(json.dumps({'notes': [[k[0], k[1], n.text] for k, n in sorted(sh.cell_note_map.items())], 'a1': [sh.cell_value(0, 0)]}))\n"_s);
    EXPECT_EQ(compact(got.value(u"notes"_s)), "[[4,2,\"kept\"]]");
    EXPECT_EQ(compact(got.value(u"a1"_s)), "[7]");
}

QByteArray font5(int weight)
{
    return rec(0x0031, le16(200) + le16(0) + le16(0x7FFF) + le16(weight) + le16(0) + QByteArray(4, '\0') + char(5) + "Arial");
}

// An Excel 5.0 workbook stream of one sheet "S" of the code page given holding the records
// given, with fonts 0-3 and 5 (index 4 is never stored) of which 5 is bold. The sheet's
// BOUNDSHEET gives the place of its BOF, as LibreOffice reads it.
QByteArray book5(const QByteArray &sheetRecords, int codePage = 1252)
{
    QByteArray b = bof5(0x0005) + rec(0x0042, le16(codePage));
    for (int i = 0; i < 4; ++i)
        b += font5(400);
    b += font5(700);
    b += rec(0x00E0, QByteArray(16, '\0'));
    const int sheetAt = int(b.size()) + 4 + 8 + 4;  // after the BOUNDSHEET and EOF
    b += rec(0x0085, le32(std::uint32_t(sheetAt)) + char(0) + char(0) + char(1) + "S") + eof();
    b += bof5(0x0010) + sheetRecords + eof();
    return b;
}

QByteArray note5(int row, int col, int length, const QByteArray &text)
{
    return rec(0x001C, le16(row) + le16(col) + le16(length) + text);
}

// Excel 5.0 notes of a column past the sheet's last, of one record or continued: each is left out
// with its parts and named, the notes around it and the cells arrive, and the Excel 5.0 save does
// not hold it.
TEST_F(ExchangeMends, Excel50NoteOfAColumnPastTheLastIsLeftOut)
{
    struct Case {
        const char *what;
        QByteArray records;
        std::vector<int> rows;  // of the notes read
        QStringList named;
    };
    const auto part = [](const QByteArray &text) { return note5(0xFFFF, 0, int(text.size()), text); };
    const QString off = u"S: 1 note(s) of a column past the sheet's last (IV), left out"_s;
    const QString broken = u"S: 1 note(s) cut short or without their start (kept for an Excel 5.0 save)"_s;
    const Case cases[] = {
        {"one record", note5(0, 300, 3, "abc") + note5(2, 1, 1, "b"), {2}, {off}},
        {"continued", note5(0, 0x100, 6, "abc") + part("def") + note5(2, 1, 1, "b"), {2}, {off}},
        {"between two notes", note5(1, 0, 1, "a") + note5(3, 0xFFFE, 2, "xy") + note5(2, 1, 1, "b"), {1, 2}, {off}},
        {"cut short by the sheet's end", note5(2, 1, 1, "b") + note5(0, 300, 10, "abc"), {2}, {off}},
        {"after a note cut short", note5(1, 0, 10, "abc") + note5(0, 300, 3, "abc") + note5(2, 1, 1, "b"), {2}, {broken, off}},
        {"then a stray part", note5(0, 300, 3, "abc") + part("def") + note5(2, 1, 1, "b"), {2}, {broken, off}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TXLSWorkbook book;
        book.SetFilename(saveStream(book5(c.records + number(0, 0, 7)), u"b5.xls"_s, u"Book"_s));
        ASSERT_NO_THROW(book.Read());
        EXPECT_EQ(book.ReadLeftOut, c.named);
        TDrwNotes &notes = book.Sheets()[0]->DrawingObjects().Notes();
        std::vector<int> rows;
        for (int i = 0; i < notes.Count(); ++i)
            rows.push_back(notes.GetItem(i)->CellRow());
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(book.Sheets()[0]->GetAsFloat(0, 0), 7.0);

        book.SetVersion(xvExcel50);
        book.SetFilename(path(u"c5.xls"_s));
        book.Write();
        EXPECT_TRUE(book.PackageData().LeftOut.contains(off));
        TXLSWorkbook back;
        back.SetFilename(path(u"c5.xls"_s));
        ASSERT_NO_THROW(back.Read());
        EXPECT_FALSE(back.ReadLeftOut.contains(off)) << back.ReadLeftOut.join(u'\n').toStdString();
    }
}

// The formatting runs of an Excel 5.0 rich text record count characters of the text, also in a
// double-byte code page where a character takes two bytes: "中文abc" is 7 bytes, 5 characters.
// A run from character 2 formats "abc", one from 4 "c", one from 5 or 6 (inside the bytes,
// past the characters) nothing; LibreOffice reads the same files alike.
TEST_F(ExchangeMends, Excel50RichTextRunsCountCharactersInDoubleByteCodePages)
{
    const QByteArray text = "\xD6\xD0\xCE\xC4"
                            "abc";  // 中文abc in code page 936
    struct Case {
        int position;
        const char *bold;  // the text of the bold run ("" for none)
    };
    const Case cases[] = {{2, "abc"}, {4, "c"}, {5, ""}, {6, ""}};
    QStringList files;
    for (int i = 0; i < int(std::size(cases)); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.position);
        const QByteArray rstring = rec(0x00D6, cellHead(0, 0) + le16(int(text.size())) + text + char(1) + char(c.position) + char(5));
        files << saveStream(book5(rstring, 936), u"dbcs%1.xls"_s.arg(i), u"Book"_s);
        TXLSWorkbook book;
        book.SetFilename(files.back());
        ASSERT_NO_THROW(book.Read());
        TSheet *s = book.Sheets()[0];
        EXPECT_EQ(s->GetAsString(0, 0), u"中文abc"_s);
        const auto *cell = static_cast<const TStringCell *>(s->FindCell(0, 0));
        ASSERT_NE(cell, nullptr);
        QString bold;
        if (TSST2::RunCount(cell->Entry) > 0) {
            ASSERT_EQ(TSST2::RunCount(cell->Entry), 1);
            const TSSTRun run = book.SST().GetRun(cell->Entry, 0);
            ASSERT_NE(run.font, nullptr);
            EXPECT_EQ(run.font->StyleBits(), TXFont::Bold);
            bold = s->GetAsString(0, 0).mid(int(run.position));
        }
        EXPECT_EQ(bold.toStdString(), c.bold);
        EXPECT_TRUE(book.ReadLeftOut.isEmpty()) << book.ReadLeftOut.join(u'\n').toStdString();
    }

    if (testsupport::sofficePath().isEmpty())
        GTEST_SKIP() << "LibreOffice is not installed";
    const auto lo = testsupport::convertWithSoffice(files, u"xlsx"_s, path(u"lo"_s), 600000);
    ASSERT_EQ(lo.exitCode, 0) << lo.err.toStdString();
    const QJsonObject got = peer(
        u"import sys, os, json, zipfile, xml.etree.ElementTree as ET\n"
        "ns = '{http://schemas.openxmlformats.org/spreadsheetml/2006/main}'\n"
        "out = []\n"
        "for i in range(%1):\n"
        "    z = zipfile.ZipFile(os.path.join(sys.argv[1], 'lo', 'dbcs%d.xlsx' % i))\n"
        "    si = ET.fromstring(z.read('xl/sharedStrings.xml')).find(ns + 'si')\n"
        "    bold = ''.join(r.find(ns + 't').text for r in si.findall(ns + 'r')\n"
        "                   if r.find(ns + 'rPr') is not None and r.find(ns + 'rPr').find(ns + 'b') is not None\n"
        "                   and r.find(ns + 'rPr').find(ns + 'b').get('val', 'true') in ('true', '1'))\n"
        "    out.append(bold)\n"
        "print(json.dumps({'bold': out}))\n"_s.arg(std::size(cases)));
    const QJsonArray bold = got.value(u"bold"_s).toArray();
    ASSERT_EQ(bold.size(), qsizetype(std::size(cases)));
    for (int i = 0; i < int(std::size(cases)); ++i)
        EXPECT_EQ(bold.at(i).toString().toStdString(), cases[i].bold) << cases[i].position;
}

} // namespace
