// Excel 95 workbooks copied to the other formats: notes, rich text, array formulas and data
// validations (which gnumeric writes into its Excel 95 files) arrive in the Excel 97 file and
// the package, as the peers read them; what can not be read is named by the save.
#include "XLSCell.h"
#include "XLSFonts.h"
#include "XLSSST.h"
#include "XLSSheetValidations.h"
#include "XLSWorkbook.h"
#include "drawing/XLSDrawing.h"
#include "ooxml/XLSPackageData.h"

#include "BiffBytes.h"
#include "TestSupport.h"

#include "platform/CompoundFile.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace biffbytes;
using namespace biffbytes::build;

namespace {

bool have(const char *program)
{
    return !QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty();
}

QByteArray note5(int row, int col, int length, const QByteArray &text)
{
    return rec(0x001C, le16(row) + le16(col) + le16(length) + text);
}

// A DVAL announcing one DV, and the DV: whole numbers between 1 and 10 on E1:E5 with the
// input message given (its four texts as the data's layout has them).
QByteArray validation(const QByteArray &texts)
{
    const QByteArray dval = le16(0) + le32(0) + le32(0) + le32(0xFFFFFFFF) + le32(1);
    const QByteArray dv = le32(0x000C0101) + texts + le16(3) + le16(0) + "\x1E\x01\x00"_ba + le16(3) + le16(0) +
                          "\x1E\x0A\x00"_ba + le16(1) + le16(0) + le16(4) + le16(4) + le16(4);
    return rec(0x01B2, dval) + rec(0x01BE, dv);
}

struct Reader {
    QTemporaryDir dir;
    TXLSWorkbook book;

    // The message of the error the read raises ("" when it succeeds).
    QString read(const QByteArray &stream) { return readExcel5(dir.filePath(u"b5.xls"_s), book, stream); }
};

} // namespace

// Notes (one record, or continued in NOTE records of row 0xFFFF), validations of 8-bit texts
// and rich text runs of an Excel 5.0 sheet, and what of them the reader can not take.
TEST(Excel95Read, NotesValidationsAndRichText)
{
    const QByteArray longText = QByteArray(2048, 'a') + QByteArray(952, 'b');
    const QByteArray msg = "1 to 10";
    const QByteArray text8 = le16(0) + le16(0) + le16(int(msg.size())) + msg + le16(0);
    const QByteArray text97 = le16(1) + '\0' + '\0' + le16(1) + '\0' + '\0' + le16(int(msg.size())) + '\0' + msg +
                              le16(1) + '\0' + '\0';
    struct Case {
        const char *what;
        QByteArray records;
        const char *error;       // the read's message ("" for none)
        QString note;            // the text of the note of B3 or A1 ("" for none)
        int validations;
        int runs;                // formatting runs of A1's text
        const char *leftOut;     // what the save names ("" for nothing)
    };
    const QByteArray rich = "plain bold";
    const Case cases[] = {
        {"note of one record", note5(0, 0, 5, "hello"), "", u"hello"_s, 0, 0, ""},
        {"drawing object", rec(0x005D, QByteArray(36, '\0')), "", QString(), 0, 0, ""},
        {"note continued", note5(2, 1, int(longText.size()), longText.left(2048)) + note5(0xFFFF, 0, 952, longText.mid(2048)),
         "", QString::fromLatin1(longText), 0, 0, ""},
        {"note cut short", note5(0, 0, 10, "abc"), "", QString(), 0, 0,
         "S: 1 note(s) cut short or without their start (kept for an Excel 5.0 save)"},
        // A damaged note costs the note, not the workbook.
        {"note beyond the last column", note5(0, 300, 3, "abc"), "", QString(), 0, 0,
         "S: 1 note(s) of a column past the sheet's last (IV), left out"},
        // Its text was to go on, but a note follows: the note is counted once, not as cut short.
        {"note beyond the last column before a note", note5(2, 300, 100, "abc") + note5(0, 0, 5, "hello"), "", u"hello"_s, 0, 0,
         "S: 1 note(s) of a column past the sheet's last (IV), left out"},
        {"validation of 8-bit texts", validation(text8), "", QString(), 1, 0, ""},
        // The Excel 97 layout does not read to the end in 8-bit texts: passed over, named.
        {"validation of another layout", validation(text97), "", QString(), 0, 0,
         "S: 1 data validation(s) of a layout this reader does not take"},
        {"rich text", rec(0x00D6, cellHead(0, 0) + le16(int(rich.size())) + rich + char(2) + char(0) + char(0) + char(6) + char(5)),
         "", QString(), 0, 2, ""},
        // Font 6 is not in the file; a run out of order; a run past the text formats nothing.
        {"rich text of missing fonts",
         rec(0x00D6, cellHead(0, 0) + le16(int(rich.size())) + rich + char(5) + char(0) + char(0) + char(6) + char(6) +
                         char(6) + char(5) + char(3) + char(5) + char(20) + char(5)),
         "", QString(), 0, 2, "S: 2 formatting run(s) of rich text out of order or of a font the file does not have"},
    };
    // The drawing objects of the Excel 5.0 layout stay raw for an Excel 5.0 save; the others
    // name them.
    const char *objects = "S: 1 drawing object(s) of the Excel 5.0 layout (pictures, charts, shapes, controls)";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Reader r;
        // Fonts 0-3 and 5 (6 fonts in the list: index 4 is never stored), of which 5 is bold.
        const QString error = r.read(book5(c.records, font5(700)));
        EXPECT_TRUE(error.contains(QString::fromLatin1(c.error))) << error.toStdString();
        if (!QByteArray(c.error).isEmpty())
            continue;
        ASSERT_EQ(error, QString());
        TSheet *s = r.book.GetSheet(0);
        TDrwNotes &notes = s->DrawingObjects().Notes();
        ASSERT_EQ(notes.Count(), c.note.isEmpty() ? 0 : 1);
        if (!c.note.isEmpty())
            EXPECT_EQ(notes.GetItem(0)->Text().toStdString(), c.note.toStdString());
        ASSERT_EQ(s->Validations().Count(), c.validations);
        if (c.validations > 0) {
            const TDataValidation *v = s->Validations().Items(0);
            EXPECT_EQ(v->InputMsg(), u"1 to 10"_s);
            EXPECT_EQ(v->ValidationType(), vtInteger);
            EXPECT_EQ(v->Expression1(), u"1"_s);
            EXPECT_EQ(v->Expression2(), u"10"_s);
            EXPECT_EQ(v->Areas.GetBounds().Col1i(), 4);
        }
        if (c.runs > 0) {
            const auto *cell = static_cast<const TStringCell *>(s->FindCell(0, 0));
            ASSERT_NE(cell, nullptr);
            EXPECT_EQ(s->GetAsString(0, 0), u"plain bold"_s);
            ASSERT_EQ(TSST2::RunCount(cell->Entry), c.runs);
            const TSSTRun last = r.book.SST().GetRun(cell->Entry, c.runs - 1);
            EXPECT_EQ(last.position, 6u);
            ASSERT_NE(last.font, nullptr);
            EXPECT_EQ(last.font->Index(), 5);
            EXPECT_EQ(last.font->StyleBits(), TXFont::Bold);
        }
        EXPECT_EQ(r.book.ReadLeftOut.join(u"; "_s).toStdString(), c.leftOut);
        // Both saves name what the read left out.
        for (const char *name : {"c.xls", "c.xlsx"}) {
            r.book.SetVersion(QByteArray(name).endsWith("xlsx") ? xvExcel2007 : xvExcel97);
            r.book.SetFilename(r.dir.filePath(QString::fromLatin1(name)));
            r.book.Write();
            EXPECT_EQ(r.book.PackageData().LeftOut.contains(QString::fromLatin1(c.leftOut)), c.leftOut[0] != 0) << name;
            EXPECT_EQ(r.book.PackageData().LeftOut.contains(QString::fromLatin1(objects)),
                      QByteArray(c.what) == "drawing object") << name;
        }
        // An Excel 5.0 save holds no validations: it names them.
        r.book.SetVersion(xvExcel50);
        r.book.SetFilename(r.dir.filePath(u"c5.xls"_s));
        r.book.Write();
        EXPECT_EQ(r.book.PackageData().LeftOut.contains(u"S: 1 data validation(s) (an Excel 5.0 file holds none)"_s),
                  c.validations > 0);
        EXPECT_FALSE(r.book.PackageData().LeftOut.contains(QString::fromLatin1(objects)));
    }
}

// gnumeric's Excel 95 file of notes, rich text, an array formula and a validation (made from an
// xlsxwriter package) copied to Excel 97 and to a package: xlrd reads the notes and the runs
// of the Excel 97 copy; openpyxl reads the notes, the validation and the array formula of the
// package and, through LibreOffice's package of it, of the Excel 97 copy; the package's shared
// strings hold the runs.
TEST(Excel95Exchange, NotesRichTextArraysAndValidationsArrive)
{
    if (!have("ssconvert") || !have("soffice"))
        GTEST_SKIP() << "gnumeric's ssconvert or LibreOffice's soffice is not installed";
    QTemporaryDir dir;
    const auto path = [&dir](const char *name) { return dir.filePath(QString::fromLatin1(name)); };
    auto r = testsupport::runPython(
        u"import sys, os, xlsxwriter\n"
        "wb = xlsxwriter.Workbook(os.path.join(sys.argv[1], 'src.xlsx'))\n"
        "ws = wb.add_worksheet('S')\n"
        "bold = wb.add_format({'bold': True}); red = wb.add_format({'italic': True, 'font_color': 'red'})\n"
        "for r in range(3):\n"
        "    ws.write(r, 0, r + 1); ws.write(r, 1, r + 4)\n"
        "ws.write_array_formula('C1:C3', '{=A1:A3*B1:B3}')\n"
        "ws.write_rich_string('D1', 'plain ', bold, 'bold', ' and ', red, 'red')\n"
        "ws.write_comment('A1', 'a note on A1')\n"
        "ws.write_comment('B2', 'x' * 2100 + 'y' * 900)\n"
        "ws.data_validation('E1:E5', {'validate': 'integer', 'criteria': 'between', 'minimum': 1, 'maximum': 10,\n"
        "                             'input_message': '1 to 10'})\n"
        "wb.close()\n"_s,
        {dir.path()});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    r = testsupport::runProcess(u"ssconvert"_s, {u"-T"_s, u"Gnumeric_Excel:excel_biff7"_s, path("src.xlsx"), path("b5.xls")},
                                {}, testsupport::kPeerTimeoutMs);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    {
        TXLSWorkbook wb;
        wb.SetFilename(path("b5.xls"));
        wb.Read();
        ASSERT_EQ(wb.OrigVersion(), xvExcel50);
        for (const char *name : {"out.xls", "out.xlsx"}) {
            wb.SetVersion(QByteArray(name).endsWith("xlsx") ? xvExcel2007 : xvExcel97);
            wb.SetFilename(path(name));
            wb.Write();
            EXPECT_TRUE(wb.PackageData().LeftOut.isEmpty()) << name << ": " << wb.PackageData().LeftOut.join(u"; "_s).toStdString();
        }
    }
    // LibreOffice's package of the Excel 97 copy, for openpyxl.
    r = testsupport::runSoffice({u"--convert-to"_s, u"xlsx"_s, u"--outdir"_s, path("lo"), path("out.xls")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    r = testsupport::runPython(
        u"import sys, os, json, re, zipfile, xlrd, openpyxl\n"
        "d = sys.argv[1]\n"
        "out = {}\n"
        "b = xlrd.open_workbook(os.path.join(d, 'out.xls'), formatting_info=True); s = b.sheet_by_index(0)\n"
        "out['xlrd notes'] = sorted([list(k), n.text] for k, n in s.cell_note_map.items())\n"
        "runs = s.rich_text_runlist_map.get((0, 3), [])\n"
        "f = lambda i: b.font_list[i]\n"
        "out['xlrd runs'] = [[p, int(f(i).bold), int(f(i).italic), b.colour_map.get(f(i).colour_index) == (255, 0, 0)] for p, i in runs]\n"
        "out['xlrd text'] = s.cell_value(0, 3)\n"
        "for name in ('out.xlsx', 'lo/out.xlsx'):\n"
        "    wb = openpyxl.load_workbook(os.path.join(d, name)); ws = wb['S']\n"
        "    out[name + ' notes'] = sorted([c.coordinate, c.comment.text] for row in ws.iter_rows() for c in row if c.comment)\n"
        "    out[name + ' validations'] = [[str(v.sqref), v.type, v.operator or 'between', v.formula1, v.formula2, v.prompt] for v in ws.data_validations.dataValidation]\n"
        "    out[name + ' array'] = [ws['C1'].value, dict(ws.formula_attributes.get('C1', {}))]\n"
        "sst = zipfile.ZipFile(os.path.join(d, 'out.xlsx')).read('xl/sharedStrings.xml').decode('utf-8')\n"
        "out['package runs'] = [[bool(re.search('<b/>|<b val=\"1\"/>', rpr)), bool(re.search('<i/>|<i val=\"1\"/>', rpr)), t]\n"
        "                       for rpr, t in re.findall(r'<r>(?:<rPr>(.*?)</rPr>)?<t[^>]*>(.*?)</t></r>', sst)]\n"
        "print(json.dumps(out))\n"_s,
        {dir.path()});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonObject got = QJsonDocument::fromJson(r.out).object();
    const QString note2 = QString(2100, u'x') + QString(900, u'y');
    const auto json = [](const QJsonValue &v) { return QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact).toStdString(); };
    EXPECT_EQ(json(got[u"xlrd notes"_s]), json(QJsonArray{QJsonArray{QJsonArray{0, 0}, u"a note on A1"_s},
                                                         QJsonArray{QJsonArray{1, 1}, note2}}));
    EXPECT_EQ(got[u"xlrd text"_s].toString(), u"plain bold and red"_s);
    // Runs from 6 (bold), 10 (the cell's font), 15 (italic red).
    const QJsonArray runs = got[u"xlrd runs"_s].toArray();
    ASSERT_EQ(runs.size(), 3) << json(runs);
    EXPECT_EQ(json(runs[0]), json(QJsonArray{6, 1, 0, false}));
    EXPECT_EQ(json(runs[2]), json(QJsonArray{15, 0, 1, true}));
    EXPECT_EQ(json(got[u"package runs"_s]),
              json(QJsonArray{QJsonArray{false, false, u"plain "_s}, QJsonArray{true, false, u"bold"_s},
                              QJsonArray{false, false, u" and "_s}, QJsonArray{false, true, u"red"_s}}));
    for (const QString &name : {u"out.xlsx"_s, u"lo/out.xlsx"_s}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(json(got[name + u" notes"_s]),
                  json(QJsonArray{QJsonArray{u"A1"_s, u"a note on A1"_s}, QJsonArray{u"B2"_s, note2}}));
        QJsonArray validations;
        validations.append(QJsonArray{u"E1:E5"_s, u"whole"_s, u"between"_s, u"1"_s, u"10"_s, u"1 to 10"_s});
        EXPECT_EQ(json(got[name + u" validations"_s]), json(validations));
        const QJsonArray array = got[name + u" array"_s].toArray();
        EXPECT_EQ(array[0].toString(), u"=A1:A3*B1:B3"_s);
        EXPECT_EQ(array[1].toObject()[u"ref"_s].toString(), u"C1:C3"_s);
    }
}

// A validation's formula whose code does not read (a call without its argument, a token cut
// short), or whose text makes no Excel 97 code (an add-in name the file does not list), costs that formula, not the copy: both saves go
// on, write it as #REF! (openpyxl reads the package so), keep the other formula, and name it.
TEST(Excel95Exchange, AValidationFormulaWithoutExcel97CodeIsNamed)
{
    const QByteArray nameX = "\x39"_ba + le16(7) + QByteArray(8, '\0') + le16(1) + QByteArray(12, '\0');
    const struct {
        const char *what;
        QByteArray code;
        const char *said;   // the start of what the saves name
    } cases[] = {
        {"a call without its argument", "\x41\x18\x00"_ba, "S: formula 1 of the data validation of E1:E5 (Function arguments missing"},
        {"code cut short", "\x1E\x01"_ba, "S: formula 1 of the data validation of E1:E5 (Unknown ptg"},
        {"no Excel 97 code", nameX, "S: formula 1 of the data validation of E1:E5 ("},
    };
    const QByteArray text8 = le16(0) + le16(0) + le16(0) + le16(0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray dval = le16(0) + le32(0) + le32(0) + le32(0xFFFFFFFF) + le32(1);
        const QByteArray dv = le32(0x000C0101) + text8 + le16(int(c.code.size())) + le16(0) + c.code + le16(3) + le16(0) +
                              "\x1E\x0A\x00"_ba + le16(1) + le16(0) + le16(4) + le16(4) + le16(4);
        Reader r;
        ASSERT_EQ(r.read(book5(rec(0x01B2, dval) + rec(0x01BE, dv))), QString());
        ASSERT_EQ(r.book.GetSheet(0)->Validations().Count(), 1);
        for (const char *name : {"c.xls", "c.xlsx"}) {
            r.book.SetVersion(QByteArray(name).endsWith("xlsx") ? xvExcel2007 : xvExcel97);
            r.book.SetFilename(r.dir.filePath(QString::fromLatin1(name)));
            QString error;
            try {
                r.book.Write();
            } catch (const std::exception &e) {
                error = QString::fromLocal8Bit(e.what());
            }
            ASSERT_EQ(error.toStdString(), "") << name;
            const QStringList said = r.book.PackageData().LeftOut;
            ASSERT_EQ(said.size(), 1) << name << ": " << said.join(u"; "_s).toStdString();
            EXPECT_TRUE(said[0].startsWith(QString::fromLatin1(c.said)) && said[0].endsWith(u", written as #REF!"_s))
                << said[0].toStdString();
        }
        // Read back: the Excel 97 copy's validation holds #REF! and 10.
        TXLSWorkbook back;
        back.SetFilename(r.dir.filePath(u"c.xls"_s));
        back.Read();
        ASSERT_EQ(back.GetSheet(0)->Validations().Count(), 1);
        EXPECT_EQ(back.GetSheet(0)->Validations().Items(0)->Expression1(), u"#REF!"_s);
        EXPECT_EQ(back.GetSheet(0)->Validations().Items(0)->Expression2(), u"10"_s);
        const auto p = testsupport::runPython(
            u"import sys, openpyxl\n"
            "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
            "print([[str(v.sqref), v.formula1, v.formula2] for v in ws.data_validations.dataValidation])\n"_s,
            {r.dir.filePath(u"c.xlsx"_s)});
        ASSERT_EQ(p.exitCode, 0) << p.err.toStdString();
        EXPECT_EQ(p.out.trimmed().toStdString(), "[['E1:E5', '#REF!', '10']]");
    }
}
