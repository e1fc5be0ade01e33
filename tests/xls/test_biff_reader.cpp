// The BIFF reader: files made by other programs read cell for cell as their peers read them,
// the stop rules and sub-streams, cell records of every form, and every length, count and
// index of a damaged file refused with "Bad record in file" inside the record-number message.
#include "XLSCell.h"
#include "XLSError.h"
#include "XLSReadBIFF.h"
#include "XLSSheetColumnsRows.h"
#include "XLSSheetPrint.h"
#include "XLSSheetView.h"
#include "XLSUtils.h"
#include "XLSWorkbook.h"
#include "drawing/XLSDrawing.h"
#include "../../tools/xlsdump/XlsDump.h"

#include "BiffBytes.h"
#include "TestSupport.h"
#include "platform/CompoundFile.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

using namespace Qt::StringLiterals;
using namespace biffbytes;
using namespace biffbytes::build;

namespace {

struct Reader {
    QTemporaryDir dir;
    TXLSWorkbook book;
    int files = 0;

    // Writes the record stream as the workbook stream of a compound document ("Workbook"
    // for Excel 97, "Book" for Excel 5.0) and reads it through the component.
    void read(const QByteArray &stream, const QString &streamName = u"Workbook"_s)
    {
        platform::cfb::Document doc;
        doc.root().createStream(streamName).data() = stream;
        const QString path = dir.filePath(u"f%1.xls"_s.arg(files++));
        doc.saveToFile(path);
        book.SetFilename(path);
        book.Read();
    }
    void readPlain(const QByteArray &bytes)
    {
        const QString path = dir.filePath(u"p%1.xls"_s.arg(files++));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        book.SetFilename(path);
        book.Read();
    }
    // The message of the error reading raises ("" when it succeeds).
    QString error(const QByteArray &stream, const QString &streamName = u"Workbook"_s)
    {
        try {
            read(stream, streamName);
        } catch (const EXLSError &e) {
            return e.message();
        }
        return QString();
    }
    TSheet *sheet(int i) { return book.Sheets()[i]; }
};

QJsonDocument parseJson(const QByteArray &text)
{
    QJsonParseError err{};
    QJsonDocument doc = QJsonDocument::fromJson(text, &err);
    EXPECT_EQ(err.error, QJsonParseError::NoError) << err.errorString().toStdString();
    return doc;
}

QString cellText(const QJsonArray &c)
{
    return u"[%1,%2,%3,%4]"_s.arg(c[0].toInt())
        .arg(c[1].toInt())
        .arg(c[2].toString(),
             c[3].isString() ? c[3].toString() : QString::number(c[3].toDouble(), 'g', 17));
}

// Cells compared with numbers as numbers.
bool sameCell(const QJsonArray &a, const QJsonArray &b)
{
    if (a.size() != 4 || b.size() != 4)
        return false;
    if (a[0].toInt() != b[0].toInt() || a[1].toInt() != b[1].toInt() || a[2] != b[2])
        return false;
    if (a[3].isDouble() && b[3].isDouble())
        return a[3].toDouble() == b[3].toDouble();
    return a[3] == b[3];
}

QJsonArray withoutBlanks(const QJsonArray &cells)
{
    QJsonArray out;
    for (const QJsonValue &v : cells)
        if (v.toArray()[2].toString() != u"blank")
            out.append(v);
    return out;
}

std::string dumpFile(const QString &path)
{
    TXLSWorkbook book;
    book.SetFilename(path);
    book.Read();
    return xlsdump::dump(book);
}

// A formula cell whose string result "ok" follows in a STRING record, at A2.
QByteArray stringFormulaForDump()
{
    const QByteArray code("\x17\x02\x00ok", 5);
    return rec(0x0006, cellHead(0, 1) + QByteArray("\0\0\0\0\0\0\xFF\xFF", 8) + le16(0) + le32(0) +
                           le16(int(code.size())) + code) +
           rec(0x0207, str16(u"ok"_s));
}

const QStringList kFixtures = {u"lo-biff8.xls"_s, u"sheetjs-biff2.xls"_s, u"sheetjs-biff5.xls"_s,
                               u"sheetjs-biff8.xls"_s, u"xlwt-biff8.xls"_s};

} // namespace

// ---- Files of other programs ---------------------------------------------------------------

// The expected dumps were taken by xlrd without formatting information, which leaves out blank
// cells and merged areas: those are compared with xlrd's formatted view in the next test. An
// Excel 2.1 file holds one unnamed sheet, which this component names "Sheet1" (xlrd: "Sheet 1").
TEST(BiffReaderFixtures, DumpOfEveryFixtureMatchesItsExpectedJson)
{
    for (const QString &name : kFixtures) {
        SCOPED_TRACE(name.toStdString());
        const std::string ours = dumpFile(testsupport::fixturePath(u"xls/"_s + name));
        const QJsonObject got = parseJson(QByteArray::fromStdString(ours)).object();
        const QByteArray expected = testsupport::readFixture(u"xls/"_s + name + u".expected.json"_s);
        // Without blank cells, merged areas or the unnamed sheet the text is the same byte for
        // byte.
        if (name.startsWith(u"sheetjs-biff5") || name.startsWith(u"sheetjs-biff8") ||
            name.startsWith(u"xlwt"))
            EXPECT_EQ(ours, expected.toStdString());
        const QJsonObject want = parseJson(expected).object();
        EXPECT_EQ(got[u"biff_version"_s].toInt(), want[u"biff_version"_s].toInt());
        const QJsonArray gs = got[u"sheets"_s].toArray(), ws = want[u"sheets"_s].toArray();
        ASSERT_EQ(gs.size(), ws.size());
        for (qsizetype i = 0; i < gs.size(); ++i) {
            const QJsonObject g = gs[i].toObject(), w = ws[i].toObject();
            const QString wantName = name == u"sheetjs-biff2.xls" ? u"Sheet1"_s
                                                                  : w[u"name"_s].toString();
            EXPECT_EQ(g[u"name"_s].toString(), wantName);
            const QJsonArray gc = withoutBlanks(g[u"cells"_s].toArray());
            const QJsonArray wc = w[u"cells"_s].toArray();
            ASSERT_EQ(gc.size(), wc.size()) << "sheet " << i;
            for (qsizetype k = 0; k < gc.size(); ++k)
                EXPECT_TRUE(sameCell(gc[k].toArray(), wc[k].toArray()))
                    << cellText(gc[k].toArray()).toStdString() << " vs "
                    << cellText(wc[k].toArray()).toStdString();
        }
    }
    // The LibreOffice file merges A5:C6, whose covered cells are blanks with a format.
    const QJsonObject lo =
        parseJson(QByteArray::fromStdString(dumpFile(testsupport::fixturePath(u"xls/lo-biff8.xls"_s))))
            .object();
    const QJsonObject alpha = lo[u"sheets"_s].toArray()[0].toObject();
    EXPECT_EQ(QJsonDocument(alpha[u"merged"_s].toArray()).toJson(QJsonDocument::Compact), "[[4,6,0,3]]");
    EXPECT_EQ(alpha[u"cells"_s].toArray().size() - withoutBlanks(alpha[u"cells"_s].toArray()).size(), 5);
}

// Blank cells and merged areas as xlrd sees them with formatting information; and the tool
// itself prints what the in-process dump gives.
TEST(BiffReaderFixtures, BlanksAndMergedAreasMatchXlrdAndTheToolPrintsTheDump)
{
    const QString script = uR"(
import sys, json, xlrd
b = xlrd.open_workbook(sys.argv[1], formatting_info=True)
out = []
for s in b.sheets():
    blanks = [[c, r] for r in range(s.nrows) for c in range(s.row_len(r)) if s.cell_type(r, c) == xlrd.XL_CELL_BLANK]
    out.append({"blanks": blanks, "merged": [list(m) for m in s.merged_cells]})
print(json.dumps(out))
)"_s;
    const bool haveTool = QFile::exists(testsupport::toolPath(u"xlsdump"_s));
    for (const QString &name : kFixtures) {
        SCOPED_TRACE(name.toStdString());
        const QString path = testsupport::fixturePath(u"xls/"_s + name);
        const std::string ours = dumpFile(path);
        if (haveTool) {
            const auto run = testsupport::runProcess(testsupport::toolPath(u"xlsdump"_s), {path});
            EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
            EXPECT_EQ(run.out.toStdString(), ours);
        }
        if (name == u"sheetjs-biff2.xls")
            continue;  // xlrd keeps no formatting information of Excel 2.1 files
        const auto py = testsupport::runPython(script, {path});
        ASSERT_EQ(py.exitCode, 0) << py.err.toStdString();
        const QJsonArray peer = parseJson(py.out).array();
        const QJsonArray sheets = parseJson(QByteArray::fromStdString(ours)).object()[u"sheets"_s].toArray();
        ASSERT_EQ(peer.size(), sheets.size());
        for (qsizetype i = 0; i < sheets.size(); ++i) {
            QJsonArray blanks;
            for (const QJsonValue &c : sheets[i].toObject()[u"cells"_s].toArray())
                if (c.toArray()[2].toString() == u"blank")
                    blanks.append(QJsonArray{c.toArray()[0], c.toArray()[1]});
            EXPECT_EQ(blanks, peer[i].toObject()[u"blanks"_s].toArray()) << "sheet " << i;
            EXPECT_EQ(sheets[i].toObject()[u"merged"_s].toArray(),
                      peer[i].toObject()[u"merged"_s].toArray())
                << "sheet " << i;
        }
    }
}

// The tool's counts (used to time reading as a whole process) are those xlrd finds: sheets,
// cells with a value, and the entries of the shared string table.
TEST(BiffReaderFixtures, ToolStatsMatchXlrdCounts)
{
    if (!QFile::exists(testsupport::toolPath(u"xlsdump"_s)))
        GTEST_SKIP() << "xlsdump is not built";
    const QString script = uR"(
import os, sys, xlrd
b = xlrd.open_workbook(sys.argv[1], on_demand=True, logfile=open(os.devnull, "w"))
strings = len(b._sharedstrings or [])
cells = sum(1 for s in b.sheets() for r in range(s.nrows) for c in range(s.row_len(r))
            if s.cell_type(r, c) not in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK))
print("sheets %d" % b.nsheets)
print("cells %d" % cells)
print("strings %d" % strings)
)"_s;
    for (const QString &name : kFixtures) {
        SCOPED_TRACE(name.toStdString());
        const QString path = testsupport::fixturePath(u"xls/"_s + name);
        const auto run = testsupport::runProcess(testsupport::toolPath(u"xlsdump"_s), {u"--stats"_s, path});
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        QStringList ours = QString::fromUtf8(run.out).split(u'\n', Qt::SkipEmptyParts);
        ASSERT_EQ(ours.size(), 4);
        EXPECT_TRUE(ours[2].startsWith(u"blanks "_s));
        ours.removeAt(2);
        const auto py = testsupport::runPython(script, {path});
        ASSERT_EQ(py.exitCode, 0) << py.err.toStdString();
        EXPECT_EQ(ours.join(u'\n').toStdString(), QString::fromUtf8(py.out).trimmed().toStdString());
    }
    const auto bad = testsupport::runProcess(testsupport::toolPath(u"xlsdump"_s), {u"--stats"_s});
    EXPECT_NE(bad.exitCode, 0);
}

TEST(BiffReaderFixtures, PythonFloatTextOfTheDump)
{
    const std::pair<double, const char *> cases[] = {
        {0.0, "0.0"},         {-64778.0, "-64778.0"}, {0.1, "0.1"},
        {1e300, "1e+300"},    {1e16, "1e+16"},        {123456789012345.0, "123456789012345.0"},
        {0.0001, "0.0001"},   {0.00001, "1e-05"},     {-2147483648.0, "-2147483648.0"},
        {569.2038748222122, "569.2038748222122"},     {5e-324, "5e-324"},
        {1.5e-7, "1.5e-07"},
    };
    for (const auto &[v, text] : cases)
        EXPECT_EQ(xlsdump::pyFloat(v), text) << text;
}

TEST(BiffReaderFixtures, DumpOfEveryCellKind)
{
    Reader r;
    QByteArray cells = rec(0x0205, cellHead(0, 0) + char(1) + char(0));
    cells += rec(0x0205, cellHead(1, 0) + char(0x07) + char(1));
    cells += rec(0x0201, cellHead(2, 0));
    cells += stringFormulaForDump();
    cells += rec(0x0204, cellHead(0, 2) + str16(u"a\"b\\\n"_s));
    cells += rec(0x00E5, le16(1) + le16(2) + le16(3) + le16(0) + le16(1));
    r.read(book8({u"表"_s}, {cells}));
    EXPECT_EQ(xlsdump::dump(r.book),
              "{\n\"biff_version\": 80,\n\"sheets\": [\n{\n\"name\": \"表\",\n\"cells\": [\n"
              "[\n0,\n0,\n\"bool\",\n1\n],\n[\n1,\n0,\n\"error\",\n\"#DIV/0!\"\n],\n"
              "[\n2,\n0,\n\"blank\",\n\"\"\n],\n[\n0,\n1,\n\"text\",\n\"ok\"\n],\n"
              "[\n0,\n2,\n\"text\",\n\"a\\\"b\\\\\\n\"\n]\n],\n"
              "\"merged\": [\n[\n2,\n4,\n0,\n2\n]\n]\n}\n]\n}");
}

// ---- Structure ------------------------------------------------------------------------------

TEST(BiffReader, ThreeSheetsNamedFromBoundSheetAndReadingStopsAfterTheLastEof)
{
    Reader r;
    QByteArray b = book8({u"A1"_s, u"芯片"_s, u"Third"_s},
                         {number(0, 0, 1), number(1, 1, 2), number(2, 2, 3)});
    b += bof8(0x0010) + number(0, 0, 99) + eof() + QByteArray("\xFF\xFF\x10\x00garbage", 11);
    r.read(b);
    ASSERT_EQ(r.book.Sheets().Count(), 3);
    EXPECT_EQ(r.sheet(0)->Name(), u"A1");
    EXPECT_EQ(r.sheet(1)->Name(), u"芯片");
    EXPECT_EQ(r.sheet(2)->Name(), u"Third");
    EXPECT_EQ(r.sheet(2)->GetAsFloat(2, 2), 3.0);
    EXPECT_EQ(r.book.Version(), xvExcel97);
}

TEST(BiffReader, SheetNameThatDiffersFromTheNewSheetsNameOnlyInCaseIsKept)
{
    Reader r;
    r.read(book8({u"X"_s}, {{}}));
    // A read makes the one empty sheet of Clear, then the file's sheet: the name that sheet is
    // given when it is made, in upper case.
    const QString first = u"SHEET%1"_s.arg(r.sheet(0)->ID() + 3);
    r.read(book8({first}, {number(0, 0, 1)}));
    EXPECT_EQ(r.sheet(0)->Name(), first);
}

TEST(BiffReader, RepeatedSheetNameInAnotherCaseFailsInsideTheRecordMessage)
{
    Reader r;
    const QString msg = r.error(book8({u"Data"_s, u"DATA"_s}, {{}, {}}));
    EXPECT_TRUE(msg.startsWith(u"Error on reading record # "_s)) << msg.toStdString();
    EXPECT_TRUE(msg.endsWith(u"\r\nSheet name \"DATA\" allready exists"_s)) << msg.toStdString();
}

TEST(BiffReader, EmbeddedChartInsideASheetDoesNotShiftTheSheetNames)
{
    Reader r;
    const QByteArray chart = bof8(0x0020) + rec(0x1001, le16(0)) + bof8(0x0020) + eof() + eof();
    // Sheet 1: a chart inside its drawing; sheet 2: a sub-stream without a drawing before it.
    const QByteArray first = number(0, 0, 1) + rec(0x00EC, QByteArray(8, '\0')) + chart;
    const QByteArray second = number(0, 0, 2) + chart;
    r.read(book8({u"One"_s, u"Two"_s, u"Three"_s}, {first, second, number(0, 0, 3)}));
    ASSERT_EQ(r.book.Sheets().Count(), 3);
    EXPECT_EQ(r.sheet(1)->Name(), u"Two");
    EXPECT_EQ(r.sheet(2)->Name(), u"Three");
    EXPECT_EQ(r.sheet(2)->GetAsFloat(0, 0), 3.0);
    // The drawing took its records; the bare sub-stream stays raw with its sheet, in order.
    EXPECT_GE(r.sheet(0)->Drawing().GetShapeCount(), 1);
    EXPECT_LT(r.sheet(0)->Records().FindRecord(0x1001), 0);
    const TRecordStorageSheet &raw = r.sheet(1)->Records();
    const int at = raw.FindRecord(0x1001);
    ASSERT_GE(at, 1);
    EXPECT_EQ(raw.GetItem(at - 1)->Id, 0x0809);
    EXPECT_EQ(raw.GetItem(at + 1)->Id, 0x0809);
}

TEST(BiffReader, SheetSettingsGoIntoTheSheetModel)
{
    Reader r;
    QByteArray sheet = rec(0x0014, str16(u"页眉"_s)) + rec(0x0015, QByteArray());
    sheet += rec(0x0026, f64(0.5)) + rec(0x0029, f64(1.5));
    sheet += rec(0x001B, le16(1) + le16(10) + le16(1) + le16(256));   // break above row 9
    sheet += rec(0x007D, le16(2) + le16(3) + le16(5000) + le16(0) + le16(1) + le16(0));
    sheet += rec(0x0208, le16(4) + le16(0) + le16(1) + le16(600) + le16(0) + le16(0) + le32(0x100));
    sheet += number(0, 4, 1);
    // Frozen panes (WINDOW2 option 0x0008) and the selections of the panes.
    sheet += rec(0x023E, le16(0x06B6 | 0x0008) + le16(0) + le16(0) + le16(64) + QByteArray(10, '\0'));
    sheet += rec(0x0041, le16(1) + le16(2) + le16(2) + le16(1) + char(3) + '\0');
    sheet += rec(0x001D, char(1) + le16(0) + le16(0) + le16(0) + le16(1) + le16(0) + le16(0) + char(0) + char(0));
    sheet += rec(0x001D, char(3) + le16(7) + le16(5) + le16(0) + le16(1) + le16(7) + le16(8) + char(5) + char(6));
    r.read(book8({u"S"_s}, {sheet}));
    TSheet *s = r.sheet(0);
    EXPECT_EQ(s->PrintSettings().Header, u"页眉");
    EXPECT_EQ(s->PrintSettings().Footer, QString());
    EXPECT_EQ(s->PrintSettings().MarginLeft, 0.5);
    EXPECT_EQ(s->PrintSettings().MarginBottom, 1.5);
    ASSERT_EQ(s->PrintSettings().HorizPagebreaks.size(), 1u);
    EXPECT_EQ(s->PrintSettings().HorizPagebreaks[0].Row, 9);
    EXPECT_EQ(s->PrintSettings().HorizPagebreaks[0].Col2, 255);
    ASSERT_NE(s->Columns().Item(3), nullptr);
    EXPECT_EQ(s->Columns().Item(3)->Width(), 5000);
    EXPECT_TRUE(s->Columns().Item(3)->Hidden);
    EXPECT_EQ(s->Columns().Item(4), nullptr);
    ASSERT_NE(s->Rows().FindRow(4), nullptr);
    EXPECT_EQ(s->Rows().FindRow(4)->Height(), 600);
    EXPECT_EQ(s->Pane().PaneType, ptFrozen);
    EXPECT_EQ(s->Pane().Selections.Count(), 2);
    EXPECT_EQ(s->SelectedAreas().ActiveRow, 7);
    EXPECT_EQ(s->SelectedAreas().ActiveCol, 5);
    // None of them stays raw: the writer writes them from the model.
    for (std::uint16_t id : {0x0014, 0x0015, 0x0026, 0x001B, 0x007D, 0x0208, 0x0041})
        EXPECT_LT(s->Records().FindRecord(id), 0) << std::hex << id;
}

TEST(BiffReader, EveryCellKeepsItsFileFormatWhenAnotherCellIsReplaced)
{
    // 24 cell formats; A1 is written twice (the second replaces the
    // first, whose format 22 then has no cell), then B1 uses format 23.
    QByteArray globals;
    for (int i = 0; i < 23; ++i)
        globals += xf8();
    auto cell = [](int col, int xf, double v) { return rec(0x0203, cellHead(col, 0, xf) + f64(v)); };
    Reader r;
    r.read(book8({u"S"_s}, {cell(0, 22, 1) + cell(0, 21, 2) + cell(1, 23, 3)}, globals));
    EXPECT_EQ(r.book.CellFormats()->Count(), 24);
    EXPECT_EQ(r.sheet(0)->FindCell(0, 0)->FormatIndex(), 21);
    EXPECT_EQ(r.sheet(0)->FindCell(1, 0)->FormatIndex(), 23);
}

// Every string cell read is one use of its shared string, also where a later cell record of
// the same position replaces it (the replaced string gives its use back, a string left
// without cells leaves the table) and after that.
TEST(BiffReader, StringCellsReadCountTheirUsesOfSharedStrings)
{
    auto one = [](const char *t) { return le16(1) + QByteArray(1, '\0') + QByteArray(t); };
    const QByteArray sst = rec(0x00FC, le32(6) + le32(3) + one("a") + one("b") + one("c"));
    auto label = [](int col, int row, int index) { return rec(0x00FD, cellHead(col, row) + le32(index)); };
    Reader r;
    r.read(book8({u"S"_s, u"T"_s},
                 {label(0, 0, 0) + label(1, 0, 0) + label(0, 0, 1) + label(2, 0, 2) +
                      number(2, 0, 5) + label(3, 0, 0),
                  label(0, 0, 1) + label(0, 1, 0)},
                 sst));
    auto entry = [&](int sheet, int col, int row) {
        const TCell *c = r.sheet(sheet)->FindCell(col, row);
        return c && c->CellType() == ctString ? static_cast<const TStringCell *>(c)->Entry : nullptr;
    };
    ASSERT_TRUE(entry(0, 0, 0) && entry(0, 1, 0) && entry(1, 0, 0));
    EXPECT_EQ(r.sheet(0)->GetAsString(0, 0), u"b"_s);
    EXPECT_EQ(entry(0, 0, 0)->refCount, 2);  // S!A1 and T!A1
    EXPECT_EQ(entry(0, 1, 0)->refCount, 3);  // S!B1, S!D1 and T!A2
    EXPECT_EQ(entry(0, 1, 0), entry(0, 3, 0));
    EXPECT_EQ(r.sheet(0)->GetCellType(2, 0), ctFloat);
    EXPECT_THROW(r.book.SST().GetItem(2), EXLSError);  // "c" has no cell left
    r.sheet(0)->DeleteCell(1, 0);
    r.sheet(0)->DeleteCell(3, 0);
    EXPECT_EQ(entry(1, 0, 1)->refCount, 1);
    r.sheet(1)->DeleteCell(0, 1);
    EXPECT_THROW(r.book.SST().GetItem(0), EXLSError);
    EXPECT_EQ(r.book.SST().GetItem(1)->refCount, 2);

    // Hundreds of cells of one string, and a replacement after them.
    QByteArray many;
    for (int i = 0; i < 700; ++i)
        many += label(i % 200, i / 200, i % 7 == 0 ? 1 : 0);
    Reader big;
    big.read(book8({u"S"_s}, {many}, sst));
    EXPECT_EQ(big.book.SST().GetItem(0)->refCount, 600);
    EXPECT_EQ(big.book.SST().GetItem(1)->refCount, 100);
    big.read(book8({u"S"_s}, {many + label(1, 0, 1)}, sst));
    EXPECT_EQ(big.book.SST().GetItem(0)->refCount, 599);
    EXPECT_EQ(big.book.SST().GetItem(1)->refCount, 101);
}

TEST(BiffReader, GlobalsRecordsCustomViewsAndProgress)
{
    Reader r;
    std::vector<int> progress;
    r.book.OnProgress = [&](TXLSWorkbook &, int percent) { progress.push_back(percent); };
    const QByteArray globals = rec(0x005B, le16(1) + le16(0x1234) + le16(0)) +
                               rec(0x0896, QByteArray(20, 'T')) + rec(0x00FF, le16(8));
    // A custom view: everything up to USERSVIEWEND is passed over, cells too.
    const QByteArray view = rec(0x01AA, QByteArray(4, '\0')) + number(5, 5, 9) +
                            rec(0x0999, "v") + rec(0x01AB, le16(1));
    QByteArray sheet = view + number(0, 0, 1);
    for (int i = 1; i < 200; ++i)
        sheet += number(0, i, i);
    r.read(book8({u"S"_s}, {sheet}, globals));
    EXPECT_TRUE(r.book.RecomendReadOnly());
    EXPECT_EQ(r.book.FileSharing().size(), 6);
    ASSERT_EQ(r.book.Ex2007UnknownRecords().Count(), 1);
    EXPECT_EQ(r.book.Ex2007UnknownRecords().GetItem(0)->Id, 0x0896);
    EXPECT_LT(r.book.GlobalRecords().FindRecord(0x0896), 0);
    EXPECT_LT(r.book.GlobalRecords().FindRecord(0x00FF), 0);
    EXPECT_EQ(r.sheet(0)->FindCell(5, 5), nullptr);
    EXPECT_LT(r.sheet(0)->Records().FindRecord(0x0999), 0);
    EXPECT_EQ(r.sheet(0)->GetAsFloat(0, 199), 199.0);
    // 0 first, 100 last, each report above the one before.
    ASSERT_GE(progress.size(), 3u);
    EXPECT_EQ(progress.front(), 0);
    EXPECT_EQ(progress.back(), 100);
    for (std::size_t i = 1; i + 1 < progress.size(); ++i)
        EXPECT_GT(progress[i], progress[i - 1]);
}

// A workbook stream in two runs of the file that can not line up in memory (LibreOffice writes
// large ones so) reads as the same workbook: long strings kept where the file is mapped, the
// string table divided between the runs, every cell as from the stream in one run.
TEST(BiffReader, AWorkbookStreamInTwoRunsOfTheFileReadsAsInOne)
{
    QTemporaryDir dir;
    const QString one = dir.filePath(u"one.xls"_s), two = dir.filePath(u"two.xls"_s);
    QByteArray file;
    const auto sectorsOf = [](const QByteArray &f) { return std::uint32_t((workbookStream(f).size() + 511) / 512); };
    // Rows are added until the stream's sectors are no multiple of 8: the runs are shifted then.
    for (int rows = 400; file.isEmpty() || sectorsOf(file) % 8 == 0; ++rows) {
        TXLSWorkbook book;
        TSheet *s = book.Sheets()[0];
        for (int r = 0; r < rows; ++r) {
            s->SetAsString(0, r, QString(150 + r % 90, QChar(u'A' + r % 26)) + QString::number(r));
            s->SetAsInteger(1, r, r);
        }
        book.SetFilename(one);
        book.Write();
        QFile f(one);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        file = f.readAll();
    }
    QFile f(two);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(inTwoRuns(file, u"Workbook"_s, sectorsOf(file) / 2));
    f.close();
    const auto doc = platform::cfb::Document::fromFile(two, [](const QString &) { return true; });
    EXPECT_EQ(doc->root().stream(u"Workbook"_s)->pieces().size(), 2u);
    const std::string dump = dumpFile(one);
    EXPECT_NE(dump.find("AAAAAAAAAAAAAAAA"), std::string::npos);
    EXPECT_EQ(dumpFile(two), dump);
}

TEST(BiffReader, UnknownRecordOfASheetIsKeptRawInThatSheet)
{
    Reader r;
    r.read(book8({u"S1"_s, u"S2"_s}, {number(0, 0, 1), rec(0x0999, "xyz") + number(0, 0, 2)}));
    EXPECT_LT(r.sheet(0)->Records().FindRecord(0x0999), 0);
    const int at = r.sheet(1)->Records().FindRecord(0x0999);
    ASSERT_GE(at, 0);
    EXPECT_EQ(r.sheet(1)->Records().GetItem(at)->Data, "xyz");
    EXPECT_LT(r.book.GlobalRecords().FindRecord(0x0999), 0);

    // Written and read again, it is still there, with the sheet's cells.
    const QString copy = r.dir.filePath(u"copy.xls"_s);
    r.book.SetFilename(copy);
    r.book.Write();
    TXLSWorkbook again;
    again.SetFilename(copy);
    again.Read();
    ASSERT_EQ(again.Sheets().Count(), 2);
    EXPECT_LT(again.Sheets()[0]->Records().FindRecord(0x0999), 0);
    const int back = again.Sheets()[1]->Records().FindRecord(0x0999);
    ASSERT_GE(back, 0);
    EXPECT_EQ(again.Sheets()[1]->Records().GetItem(back)->Data, "xyz");
    EXPECT_EQ(again.Sheets()[1]->GetAsFloat(0, 0), 2.0);
}

// Sheets of one producer keep records alike: whatever is read once for all of them, a change
// to one sheet's record leaves the other sheets' records as they were.
TEST(BiffReader, RecordsAlikeInSeveralSheetsChangeOneSheetAtATime)
{
    Reader r;
    const QByteArray sheet = rec(0x0055, le16(9)) + rec(0x0999, "xyz") + number(0, 0, 1);
    r.read(book8({u"S1"_s, u"S2"_s, u"S3"_s}, {sheet, sheet, sheet}));
    for (int s = 0; s < 3; ++s)
        ASSERT_EQ(r.sheet(s)->Records().GetDefColWidth(), 9) << s;
    r.sheet(0)->Records().SetDefColWidth(12);
    const int at = r.sheet(1)->Records().FindRecord(0x0999);
    ASSERT_GE(at, 0);
    r.sheet(1)->Records().GetItem(at)->Data[0] = 'Q';
    EXPECT_EQ(r.sheet(0)->Records().GetDefColWidth(), 12);
    EXPECT_EQ(r.sheet(1)->Records().GetDefColWidth(), 9);
    EXPECT_EQ(r.sheet(2)->Records().GetDefColWidth(), 9);
    EXPECT_EQ(r.sheet(1)->Records().GetItem(at)->Data, "Qyz");
    for (int s : {0, 2}) {
        const int other = r.sheet(s)->Records().FindRecord(0x0999);
        ASSERT_GE(other, 0) << s;
        EXPECT_EQ(r.sheet(s)->Records().GetItem(other)->Data, "xyz") << s;
    }
}

TEST(BiffReader, Excel21FileIsOneSheetWithItsCells)
{
    Reader r;
    const QByteArray attr("\0\0\0", 3);
    QByteArray b = rec(0x0009, le16(2) + le16(0x0010));
    b += rec(0x0002, le16(0) + le16(0) + attr + le16(517));
    b += rec(0x0003, le16(0) + le16(1) + attr + f64(-2.5));
    b += rec(0x0004, le16(1) + le16(0) + attr + char(3) + "abc");
    b += rec(0x0005, le16(1) + le16(1) + attr + char(1) + char(0));   // TRUE
    b += rec(0x0005, le16(1) + le16(2) + attr + char(7) + char(1));   // #DIV/0!
    b += eof();
    r.readPlain(b);
    EXPECT_EQ(r.book.Version(), xvExcel21);
    ASSERT_EQ(r.book.Sheets().Count(), 1);
    EXPECT_EQ(r.sheet(0)->Name(), u"Sheet1");
    EXPECT_EQ(r.sheet(0)->GetAsFloat(0, 0), 517.0);
    EXPECT_EQ(r.sheet(0)->GetAsFloat(1, 0), -2.5);
    EXPECT_EQ(r.sheet(0)->GetAsString(0, 1), u"abc");
    EXPECT_EQ(r.sheet(0)->GetCellType(1, 1), ctBoolean);
    EXPECT_EQ(r.sheet(0)->GetAsString(1, 1), u"TRUE");
    EXPECT_EQ(r.sheet(0)->GetAsString(2, 1), u"#DIV/0!");
}

TEST(BiffReader, Excel40WorksheetAndWorkbook)
{
    Reader r;
    // A worksheet: cell formats of Excel 4.0, an 8-bit LABEL, a NUMBER and a number formula.
    QByteArray b = rec(0x0409, le16(0) + le16(0x0010) + le16(0));
    b += rec(0x0042, le16(1252));
    for (int i = 0; i < 16; ++i)
        b += rec(0x0443, QByteArray(12, '\0'));
    b += rec(0x0204, cellHead(0, 0, 15) + le16(3) + "\xE4rm");
    b += rec(0x0203, cellHead(1, 0, 15) + f64(2.5));
    b += rec(0x0406, cellHead(2, 0, 15) + f64(7) + le16(0) + le16(3) + QByteArray("\x1E\x07\x00", 3));
    b += eof();
    r.readPlain(b);
    EXPECT_EQ(r.book.Version(), xvExcel40);
    ASSERT_EQ(r.book.Sheets().Count(), 1);
    EXPECT_EQ(r.sheet(0)->Name(), u"Sheet1");
    EXPECT_EQ(r.sheet(0)->GetAsString(0, 0), u"ärm");
    EXPECT_EQ(r.sheet(0)->GetAsFloat(1, 0), 2.5);
    EXPECT_EQ(r.sheet(0)->GetCellType(2, 0), ctNumberFormula);

    // An Excel 4.0 workbook (several sheets in one file) is not read.
    try {
        r.readPlain(rec(0x0409, le16(0) + le16(0x0100) + le16(0)) + eof());
        FAIL() << "no error";
    } catch (const EXLSError &e) {
        EXPECT_TRUE(e.message().endsWith(u"\r\nBIFF4 Workbook unhandled"_s)) << e.message().toStdString();
    }
}

// ---- Cell records ---------------------------------------------------------------------------

TEST(BiffReader, CellRecordsOfEveryForm)
{
    Reader r;
    // MULRK: the integer form, the x100 form, the float form and the float x100 form.
    double d1 = 1.25;
    std::uint64_t bits;
    std::memcpy(&bits, &d1, 8);
    const std::uint32_t rkFloat = std::uint32_t(bits >> 32);
    double d2 = 12345.67;  // 1234567 / 100 as an integer x100
    const QByteArray mulrk = le16(3) + le16(1) + le16(0) + le32(std::uint32_t(-7) << 2 | 2) +
                             le16(0) + le32(1234567u << 2 | 3) + le16(0) + le32(rkFloat) +
                             le16(0) + le32(rkFloat | 1) + le16(4);
    QByteArray cells = rec(0x00BD, mulrk);
    cells += rec(0x027E, cellHead(0, 4) + le32(536870911u << 2 | 2));
    cells += rec(0x0204, cellHead(0, 5) + str16(u"宽字符"_s));
    cells += rec(0x0204, cellHead(1, 5) + le16(3) + '\0' + "abc");
    cells += rec(0x0205, cellHead(0, 6) + char(1) + char(0));
    cells += rec(0x0205, cellHead(1, 6) + char(0x2A) + char(1));
    cells += rec(0x00BE, cellHead(0, 7) + le16(0) + le16(0) + le16(2));
    cells += rec(0x0201, cellHead(5, 7));
    // RSTRING: count, option byte, characters, then the count of its 4-byte runs and the runs.
    cells += rec(0x00D6, cellHead(0, 8) + le16(2) + '\0' + "hi" + le16(1) + le16(1) + le16(0));
    r.read(book8({u"S"_s}, {cells}));
    TSheet *s = r.sheet(0);
    EXPECT_EQ(s->GetAsFloat(1, 3), -7.0);
    EXPECT_EQ(s->GetAsFloat(2, 3), d2);
    EXPECT_EQ(s->GetAsFloat(3, 3), 1.25);
    EXPECT_EQ(s->GetAsFloat(4, 3), 0.0125);
    EXPECT_EQ(s->GetAsFloat(0, 4), 536870911.0);
    EXPECT_EQ(s->GetAsString(0, 5), u"宽字符");
    EXPECT_EQ(s->GetAsString(1, 5), u"abc");
    EXPECT_EQ(s->GetCellType(0, 6), ctBoolean);
    EXPECT_EQ(s->GetAsString(1, 6), u"#N/A");
    for (int c : {0, 1, 2, 5})
        EXPECT_EQ(s->GetCellType(c, 7), ctBlank) << c;
    EXPECT_EQ(s->GetCellType(3, 7), 0);
    EXPECT_EQ(s->GetAsString(0, 8), u"hi");
}

TEST(BiffReader, BlankCellsOfTheDefaultFormatAreNoCells)
{
    // A blank of the default format (15) looks like no cell unless its column or row has a
    // format of its own; blanks of other formats are cells.
    QByteArray xfs;
    for (int i = 0; i < 20; ++i)
        xfs += xf8();
    QByteArray cells;
    cells += rec(0x007D, le16(4) + le16(4) + le16(2500) + le16(16) + le16(0) + le16(0));  // column E: format 16
    cells += rec(0x0208, le16(2) + le16(0) + le16(1) + le16(255) + le32(0) + le16(0x0100 | 0x0080) + le16(17));  // row 3: 17
    cells += rec(0x0201, cellHead(0, 0, 15));
    cells += rec(0x0201, cellHead(1, 0, 16));
    cells += rec(0x00BE, cellHead(0, 1, 15) + le16(16) + le16(15) + le16(15) + le16(15) + le16(4));
    cells += rec(0x00BE, cellHead(0, 2, 15) + le16(15) + le16(1));
    struct Case {
        int col, row, type, format;
    } cases[] = {
        {0, 0, 0, -1}, {1, 0, ctBlank, 16},
        {0, 1, 0, -1}, {1, 1, ctBlank, 16}, {2, 1, 0, -1}, {3, 1, 0, -1}, {4, 1, ctBlank, 15},
        {0, 2, ctBlank, 15}, {1, 2, ctBlank, 15},
    };
    Reader r;
    r.read(book8({u"S"_s}, {cells}, xfs));
    TSheet *s = r.sheet(0);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "column " << c.col << " row " << c.row);
        EXPECT_EQ(s->GetCellType(c.col, c.row), c.type);
        if (TCell *cell = s->FindCell(c.col, c.row))
            EXPECT_EQ(cell->FormatIndex(), c.format);
    }
    EXPECT_EQ(s->Cells().CellCount(), 5);
}

TEST(BiffReader, Excel5LabelIsEightBitTextFromOffsetEight)
{
    Reader r;
    // The Excel 5.0 FONT and XF are shorter than those of Excel 97.
    QByteArray b = bof5(0x0005) + rec(0x0042, le16(1252));
    b += rec(0x0031, le16(200) + le16(0) + le16(0x7FFF) + le16(400) + le16(0) + QByteArray(4, '\0') +
                         char(5) + "Arial");
    b += rec(0x00E0, QByteArray(16, '\0'));
    QByteArray bs = le32(0) + char(0) + char(0) + char(5) + "Blatt";
    b += rec(0x0085, bs) + eof();
    b += bof5(0x0010) + rec(0x0000, le16(0) + le16(1) + le16(0) + le16(1) + le16(0));
    b += rec(0x0200, le16(0) + le16(300) + le16(0) + le16(7) + le16(0));
    b += rec(0x0204, cellHead(0, 0) + le16(4) + "Gr\xFC\xDF") + eof();
    r.read(b, u"Book"_s);
    // DIMENSIONS of Excel 5.0 in the Excel 97 layout; the Excel 2.1 form is dropped.
    EXPECT_EQ(r.sheet(0)->Records().GetDimRowLimit(), 300u);
    EXPECT_EQ(r.sheet(0)->Records().GetDimColLimit(), 7);
    EXPECT_EQ(r.sheet(0)->Records().GetData(0x0200).size(), 14);
    EXPECT_EQ(r.book.Version(), xvExcel50);
    EXPECT_EQ(r.sheet(0)->Name(), u"Blatt");
    EXPECT_EQ(r.sheet(0)->GetAsString(0, 0), u"Grüß");
}

TEST(BiffReader, RStringTextInTheLayoutOfItsVersion)
{
    // Excel 97: count, option byte, characters, run count, runs. Excel 5.0: count, 8-bit
    // characters, run count byte, 2-byte runs.
    Reader r8;
    const QByteArray text = "Plain bold end";
    r8.read(book8({u"S"_s}, {rec(0x00D6, cellHead(0, 0) + le16(int(text.size())) + '\0' + text +
                                              le16(2) + le16(0) + le16(0) + le16(6) + le16(5))}));
    EXPECT_EQ(r8.sheet(0)->GetAsString(0, 0), u"Plain bold end"_s);

    Reader r5;
    QByteArray b = bof5(0x0005) +
                   rec(0x0031, le16(200) + le16(0) + le16(0x7FFF) + le16(400) + le16(0) +
                                   QByteArray(4, '\0') + char(5) + "Arial") +
                   rec(0x00E0, QByteArray(16, '\0')) +
                   rec(0x0085, le32(0) + char(0) + char(0) + char(1) + "S") + eof();
    b += bof5(0x0010) + rec(0x00D6, cellHead(0, 0) + le16(int(text.size())) + text + char(1) +
                                         char(6) + char(5)) +
         eof();
    r5.read(b, u"Book"_s);
    EXPECT_EQ(r5.sheet(0)->GetAsString(0, 0), u"Plain bold end"_s);
}

TEST(BiffReader, Excel5StringsContinuedInContinueRecords)
{
    // A LABEL of 4000 characters and a formula's STRING of 2500, each more than one record
    // of 2080 bytes holds, go on in CONTINUE records as gnumeric writes them.
    Reader r;
    const QByteArray label = QByteArray(4000, 'L');
    const QByteArray result = QByteArray(2500, 'R');
    QByteArray b = bof5(0x0005) +
                   rec(0x0031, le16(200) + le16(0) + le16(0x7FFF) + le16(400) + le16(0) +
                                   QByteArray(4, '\0') + char(5) + "Arial") +
                   rec(0x00E0, QByteArray(16, '\0')) +
                   rec(0x0085, le32(0) + char(0) + char(0) + char(1) + "S") + eof();
    const QByteArray labelData = cellHead(0, 0) + le16(int(label.size())) + label;
    b += bof5(0x0010) + rec(0x0204, labelData.left(2080)) + rec(0x003C, labelData.mid(2080, 1500)) +
         rec(0x003C, labelData.mid(3580));
    const QByteArray code("\x17\x01\x00x", 4);
    b += rec(0x0006, cellHead(1, 0) + QByteArray("\0\0\0\0\0\0\xFF\xFF", 8) + le16(0) + le32(0) +
                         le16(int(code.size())) + code);
    const QByteArray stringData = le16(int(result.size())) + result;
    b += rec(0x0207, stringData.left(2080)) + rec(0x003C, stringData.mid(2080));
    b += number(2, 0, 7.5) + eof();
    r.read(b, u"Book"_s);
    EXPECT_EQ(r.sheet(0)->GetAsString(0, 0), QString::fromLatin1(label));
    EXPECT_EQ(r.sheet(0)->GetAsString(1, 0), QString::fromLatin1(result));
    EXPECT_EQ(r.sheet(0)->GetAsFloat(2, 0), 7.5);
}

namespace {
// FORMULA with a string result (byte 0 = 0, bytes 6-7 = FF FF), token code ptgStr "x".
QByteArray stringFormula(int col, int row, int options = 0)
{
    const QByteArray code = QByteArray("\x17\x01\x00x", 4);
    return rec(0x0006, cellHead(col, row) + QByteArray("\0\0\0\0\0\0\xFF\xFF", 8) + le16(options) +
                           le32(0) + le16(int(code.size())) + code);
}
} // namespace

// An Excel 97 formula result text longer than one record holds goes on in CONTINUE records,
// each with an option byte of its own (LibreOffice writes 8221 8-bit characters, then the
// rest); the parts may differ in width. A text that ends before its count is damage.
TEST(BiffReader, Excel97FormulaResultTextsContinuedInContinueRecords)
{
    // A part: option byte, then the characters 8 or 16 bits wide.
    auto part = [](const QString &t, bool wide) {
        QByteArray b(1, wide ? '\x01' : '\0');
        for (QChar c : t)
            b += wide ? le16(c.unicode()) : QByteArray(1, char(c.unicode()));
        return b;
    };
    const QString a(8221, u'a'), b(1779, u'b');
    const QString wide = QString(3000, QChar(0x4E2D)) + u"é"_s;
    struct Case {
        const char *name;
        QByteArray records;   // the STRING record and what follows it
        QString text;         // "" when the read is refused
    } cases[] = {
        {"one CONTINUE, 8-bit", rec(0x0207, le16(10000) + part(a, false)) + rec(0x003C, part(b, false)), a + b},
        {"three parts of mixed width",
         rec(0x0207, le16(int(a.size() + wide.size() + 5)) + part(a, false)) + rec(0x003C, part(wide, true)) +
             rec(0x003C, part(u"xyzzy"_s, false)),
         a + wide + u"xyzzy"_s},
        {"a CONTINUE of only its option byte", rec(0x0207, le16(10000) + part(a, false)) + rec(0x003C, part({}, true)) +
             rec(0x003C, part(b, false)), a + b},
        {"no CONTINUE after a short STRING", rec(0x0207, le16(10000) + part(a, false)), {}},
        {"the CONTINUE ends before the count", rec(0x0207, le16(10001) + part(a, false)) + rec(0x003C, part(b, false)), {}},
        {"an empty CONTINUE", rec(0x0207, le16(10000) + part(a, false)) + rec(0x003C, {}), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Reader r;
        const QByteArray cells = stringFormula(0, 0) + c.records + number(1, 0, 7.5);
        if (c.text.isEmpty()) {
            EXPECT_TRUE(r.error(book8({u"F"_s}, {cells})).contains(u"Bad record"_s));
            continue;
        }
        r.read(book8({u"F"_s}, {cells}));
        TSheet *s = r.sheet(0);
        ASSERT_EQ(s->GetCellType(0, 0), ctStringFormula);
        EXPECT_EQ(static_cast<TStringFormulaCell *>(s->FindCell(0, 0))->Value, c.text);
        EXPECT_EQ(s->GetAsFloat(1, 0), 7.5);
    }
}

TEST(BiffReader, FormulaResultsAndSharedFormulas)
{
    Reader r;
    QByteArray cells = stringFormula(0, 0) + rec(0x0207, str16(u"结果"_s));
    // Number result with ptgInt 5.
    cells += rec(0x0006, cellHead(1, 0) + f64(5) + le16(0) + le32(0) + le16(3) + QByteArray("\x1E\x05\x00", 3));
    // Boolean and error results.
    cells += rec(0x0006, cellHead(2, 0) + QByteArray("\x01\0\x01\0\0\0\xFF\xFF", 8) + le16(0) +
                             le32(0) + le16(3) + QByteArray("\x1E\x01\x00", 3));
    cells += rec(0x0006, cellHead(3, 0) + QByteArray("\x02\0\x07\0\0\0\xFF\xFF", 8) + le16(0) +
                             le32(0) + le16(3) + QByteArray("\x1E\x01\x00", 3));
    // A shared formula over B2:B3 (ptgRefN to the cell one column left), read at B3.
    const QByteArray tExp = QByteArray("\x01", 1) + le16(1) + le16(1);
    cells += rec(0x0006, cellHead(1, 2) + f64(7) + le16(0x0008) + le32(0) + le16(5) + tExp);
    cells += rec(0x04BC, le16(1) + le16(2) + char(1) + char(1) + le16(0) + le16(5) +
                             QByteArray("\x2C\x00\x00\xFF\xC0", 5));
    r.read(book8({u"F"_s}, {cells}));
    TSheet *s = r.sheet(0);
    EXPECT_EQ(s->GetCellType(0, 0), ctStringFormula);
    EXPECT_EQ(static_cast<TStringFormulaCell *>(s->FindCell(0, 0))->Value, u"结果");
    EXPECT_EQ(s->GetCellType(1, 0), ctNumberFormula);
    EXPECT_EQ(s->GetCellType(2, 0), ctBooleanFormula);
    EXPECT_EQ(s->GetCellType(3, 0), ctErrorFormula);
    ASSERT_EQ(s->GetCellType(1, 2), ctNumberFormula);
    EXPECT_EQ(static_cast<TNumberFormulaCell *>(s->FindCell(1, 2))->Value, 7.0);
    EXPECT_EQ(s->GetFormulaText(1, 2), u"A3");
}

TEST(BiffReader, FormulaFailuresOfTheFormat)
{
    Reader r;
    QString msg = r.error(book8({u"F"_s}, {stringFormula(0, 0) +
                                           rec(0x04BC, QByteArray(10, '\0'))}));
    EXPECT_TRUE(msg.endsWith(u"\r\nUnxepected SHRFMLA"_s)) << msg.toStdString();
    const QByteArray tExp = QByteArray("\x01", 1) + le16(9) + le16(9);
    msg = r.error(book8({u"F"_s}, {rec(0x0006, cellHead(2, 3) + f64(0) + le16(0x0008) + le32(0) +
                                                   le16(5) + tExp)}));
    EXPECT_TRUE(msg.endsWith(u"\r\nFixup error in shared formula at C=2,R=3 (C4)"_s)) << msg.toStdString();
}

TEST(BiffReader, PaletteOfSixtyColoursChangesEntriesEightToSixtyFourOnly)
{
    Reader r;
    QByteArray pal = le16(60);
    for (int i = 0; i < 60; ++i)
        pal += le32(0x00010000u + std::uint32_t(i));
    const auto before = r.book.Palette();
    r.read(book8({u"P"_s}, {{}}, rec(0x0092, pal)));
    const auto &after = r.book.Palette();
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(after[std::size_t(i)], before[std::size_t(i)]) << i;
    for (int i = 8; i < 65; ++i)
        EXPECT_EQ(after[std::size_t(i)], 0x00010000u + std::uint32_t(i - 8)) << i;
    EXPECT_GE(r.book.GlobalRecords().FindRecord(0x0092), 0);  // kept as well
}

TEST(BiffReader, EncryptionFailures)
{
    Reader r;
    const std::pair<QByteArray, const char16_t *> cases[] = {
        {le16(0) + le16(0x1234) + le16(0x5678), u"File encrypted with non-standard key. French?"},
        {le16(2) + QByteArray(4, '\0'), u"Can not read file, unknown type of encryption."},
        {le16(1) + QByteArray(52, '\0'), u"File is encrypted. Password required."},
    };
    for (const auto &[data, text] : cases) {
        const QString msg = r.error(book8({u"E"_s}, {{}}, rec(0x002F, data)));
        EXPECT_TRUE(msg.endsWith(u"\r\n"_s + QString::fromUtf16(text))) << msg.toStdString();
    }
}

TEST(BiffReader, EncryptedWorkbookReadWithItsPassword)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"secret.xls"_s);
    {
        TXLSWorkbook book;
        book.Sheets()[0]->SetAsString(1, 2, u"机密"_s);
        book.Sheets()[0]->SetAsInteger(0, 0, 42);
        book.Password = u"geheim"_s;
        book.SetFilename(path);
        book.Write();
    }
    auto readWith = [&](const QString &password, std::function<void(TXLSWorkbook &, QString &)> ask) {
        TXLSWorkbook book;
        book.Password = password;
        book.OnPassword = std::move(ask);
        book.SetFilename(path);
        try {
            book.Read();
        } catch (const EXLSError &e) {
            return e.message().section(u"\r\n"_s, 1);
        }
        EXPECT_EQ(book.Sheets()[0]->GetAsString(1, 2), u"机密");
        EXPECT_EQ(book.Sheets()[0]->GetAsInteger(0, 0), 42);
        return QString();
    };
    EXPECT_EQ(readWith(u"geheim"_s, nullptr), QString());
    EXPECT_EQ(readWith(QString(), [](TXLSWorkbook &, QString &p) { p = u"geheim"_s; }), QString());
    EXPECT_EQ(readWith(u"falsch"_s, nullptr), u"Invalid password");
    EXPECT_EQ(readWith(QString(), nullptr), u"File is encrypted. Password required.");
    EXPECT_EQ(readWith(QString(), [](TXLSWorkbook &, QString &) {}), u"Password is missing.");
}

// ---- Damaged files --------------------------------------------------------------------------

// Each row is one damaged record (or arrangement of records); every one fails with "Bad record
// in file" inside the record-number message, and nothing is read outside its data.
TEST(BiffReaderDamaged, EveryLengthCountAndIndexIsChecked)
{
    const QByteArray sst = rec(0x00FC, le32(1) + le32(1) + le16(1) + '\0' + "a");
    struct Case {
        const char *what;
        QByteArray stream;
    };
    QByteArray pal = le16(60) + QByteArray(8, '\0');
    const std::vector<Case> cases = {
        {"NUMBER cut short", book8({u"S"_s}, {rec(0x0203, cellHead(0, 0) + QByteArray(4, '\0'))})},
        {"RK cut short", book8({u"S"_s}, {rec(0x027E, cellHead(0, 0) + le16(0))})},
        {"BOOLERR cut short", book8({u"S"_s}, {rec(0x0205, cellHead(0, 0) + char(1))})},
        {"BOOLERR with an unknown error code", book8({u"S"_s}, {rec(0x0205, cellHead(0, 0) + char(0x92) + char(1))})},
        {"FORMULA with an unknown error result", book8({u"S"_s}, {rec(0x0006, cellHead(0, 0) + QByteArray("\x02\0\x92\0\0\0\xFF\xFF", 8) + le16(0) + le32(0) + le16(3) + QByteArray("\x1E\x01\x00", 3))})},
        {"BLANK cut short", book8({u"S"_s}, {rec(0x0201, le16(0) + le16(0))})},
        {"LABEL count past the record", book8({u"S"_s}, {rec(0x0204, cellHead(0, 0) + le16(50) + '\x01' + "ab")})},
        {"LABEL 8-bit count past the record", book8({u"S"_s}, {rec(0x0204, cellHead(0, 0) + le16(9) + '\0' + "ab")})},
        {"RSTRING count past the record", book8({u"S"_s}, {rec(0x00D6, cellHead(0, 0) + le16(9) + '\0')})},
        {"BOUNDSHEET name past the record", bof8(5) + rec(0x0085, le32(0) + char(0) + char(0) + char(40) + '\x01' + "ab") + eof()},
        {"FORMAT text past the record", book8({u"S"_s}, {{}}, rec(0x041E, le16(200) + le16(30) + '\0' + "0.0"))},
        {"PALETTE count past the record", book8({u"S"_s}, {{}}, rec(0x0092, pal))},
        {"FORMULA code length past the record", book8({u"S"_s}, {rec(0x0006, cellHead(0, 0) + f64(1) + le16(0) + le32(0) + le16(40) + "\x1E\x01\x00")})},
        {"FORMULA without its fixed part", book8({u"S"_s}, {rec(0x0006, cellHead(0, 0) + f64(1))})},
        {"MULBLANK shorter than 6", book8({u"S"_s}, {rec(0x00BE, le16(0) + le16(0) + char(0))})},
        {"MULBLANK with half a format", book8({u"S"_s}, {rec(0x00BE, cellHead(0, 0) + le16(0) + char(1))})},
        {"MULRK shorter than 6", book8({u"S"_s}, {rec(0x00BD, le16(0) + le16(0))})},
        {"MULRK with half an RK", book8({u"S"_s}, {rec(0x00BD, cellHead(0, 0) + le16(3) + le16(1))})},
        {"LABELSST index past the table", book8({u"S"_s}, {rec(0x00FD, cellHead(0, 0) + le32(1))}, sst)},
        {"LABELSST without a table", book8({u"S"_s}, {rec(0x00FD, cellHead(0, 0) + le32(0))})},
        {"SHRFMLA code past its record", book8({u"S"_s}, {rec(0x0006, cellHead(0, 0) + f64(0) + le16(8) + le32(0) + le16(5) + QByteArray("\x01\0\0\0\0", 5)) +
                                                          rec(0x04BC, le16(0) + le16(0) + char(0) + char(0) + le16(0) + le16(200) + "\x1E\x01\x00")})},
        {"MERGEDCELLS count past the record", book8({u"S"_s}, {rec(0x00E5, le16(3) + le16(0) + le16(1) + le16(0) + le16(1))})},
        {"MERGEDCELLS area turned round", book8({u"S"_s}, {rec(0x00E5, le16(1) + le16(5) + le16(1) + le16(0) + le16(1))})},
        {"sheet BOF without a BOUNDSHEET entry", bof8(5) + font8() + xf8() + bof8(0x10) + number(0, 0, 1) + eof()},
        {"cell before any sheet", bof8(5) + font8() + xf8() + number(0, 0, 1) + boundSheet8(u"S"_s) + eof() + bof8(0x10) + eof()},
        {"truncated last record", book8({u"S"_s}, {{}}).chopped(4) + le16(0x0203) + le16(14) + cellHead(0, 0) + "\0\0"},
        {"record id with bit 15", book8({u"S"_s}, {rec(0x8123, "x")})},
        {"BOF of the globals cut short", rec(0x0809, le16(0x600))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Reader r;
        const QString msg = r.error(c.stream);
        EXPECT_TRUE(msg.startsWith(u"Error on reading record # "_s)) << msg.toStdString();
        EXPECT_TRUE(msg.endsWith(u"\r\nBad record in file"_s)) << msg.toStdString();
    }
}

TEST(BiffReaderDamaged, RecordNumberIdAndOffsetOfTheMessage)
{
    Reader r;
    const QByteArray b = book8({u"S"_s}, {number(0, 0, 1) + rec(0x0203, cellHead(0, 1))});
    const QString msg = r.error(b);
    // The damaged NUMBER is record 7 (counted from 0: BOF, FONT, XF, BOUNDSHEET, EOF, BOF,
    // NUMBER, NUMBER); the offset is the end of its data, before the sheet's EOF.
    EXPECT_EQ(msg, QString::asprintf("Error on reading record # 7, 0203 Offs: %.8X", unsigned(b.size() - 4)) +
                       u"\r\nBad record in file"_s);
}

TEST(BiffReaderDamaged, XctWithoutItsCrnRecords)
{
    Reader r;
    const QString msg = r.error(book8({u"S"_s}, {rec(0x0059, le16(1) + le16(0)) + number(0, 0, 1)}));
    EXPECT_TRUE(msg.endsWith(u"\r\nCRN record missing"_s)) << msg.toStdString();
}

TEST(BiffReaderDamaged, NotAWorkbookAndEmptyFiles)
{
    Reader r;
    auto expectNotAWorkbook = [&](const std::function<void()> &read) {
        try {
            read();
            ADD_FAILURE() << "read as a workbook";
        } catch (const EXLSError &e) {
            EXPECT_EQ(e.message(), u"The file is not an Excel workbook");
        }
    };
    // A compound document without a workbook stream.
    expectNotAWorkbook([&] { r.read(QByteArray("x"), u"Other"_s); });
    // Files that begin with no BOF record are no workbook, never an empty one: an empty file,
    // zeros, a lone EOF record, noise; in a plain file or as the workbook stream.
    const QByteArray eof = QByteArray::fromHex("0a000000");
    for (const QByteArray &bytes : {QByteArray(), QByteArray(4096, '\0'), eof, eof + QByteArray::fromHex("09080800"),
                                    QByteArray("\x01\x02\x03\x04\x05\x06\x07\x08\x09", 9)}) {
        SCOPED_TRACE(bytes.left(8).toHex().toStdString());
        expectNotAWorkbook([&] { r.readPlain(bytes); });
        expectNotAWorkbook([&] { r.read(bytes, u"Workbook"_s); });
    }
    // Noise after a BOF record fails inside the record-number message.
    try {
        r.readPlain(QByteArray::fromHex("09000400020010000102030405060708"));
        FAIL() << "no error";
    } catch (const EXLSError &e) {
        EXPECT_TRUE(e.message().startsWith(u"Error on reading record # "_s)) << e.message().toStdString();
    }
}

// A workbook stream that ends before the EOF its last BOF calls for is a file cut short, never
// a smaller workbook: cut at every record boundary (after the globals' EOF, inside and between
// sheets, before the last EOF) of Excel 97, Excel 5.0 and Excel 2.1 streams and of a real
// workbook, each is refused with a message that says so. The whole streams read, also with
// zeros after their last EOF.
TEST(BiffReaderDamaged, StreamsCutAtARecordBoundaryAreRefused)
{
    QByteArray cells;
    for (int i = 0; i < 12; ++i)
        cells += number(i % 3, i / 3, i);
    const QByteArray chart = bof8(0x0020) + rec(0x1001, le16(0)) + eof();
    auto doc = platform::cfb::Document::fromFile(testsupport::fixturePath(u"xls/sheetjs-biff8.xls"_s));
    const QByteArray attr("\0\0\0", 3);
    struct Case {
        const char *what;
        QByteArray stream;
        QString streamName;
        bool plain;
    } cases[] = {
        {"Excel 97, three sheets", book8({u"A"_s, u"B"_s, u"C"_s}, {cells, cells + rec(0x00EC, QByteArray(8, '\0')) + chart, cells}),
         u"Workbook"_s, false},
        {"Excel 5.0, one sheet", book5(cells), u"Book"_s, false},
        {"Excel 2.1", rec(0x0009, le16(2) + le16(0x0010)) + rec(0x0003, le16(0) + le16(1) + attr + f64(-2.5)) +
                          rec(0x0003, le16(1) + le16(1) + attr + f64(3)) + eof(),
         {}, true},
        {"SheetJS", doc->root().stream(u"Workbook"_s)->data(), u"Workbook"_s, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Reader r;
        auto error = [&](const QByteArray &stream) {
            if (!c.plain)
                return r.error(stream, c.streamName);
            try {
                r.readPlain(stream);
            } catch (const EXLSError &e) {
                return e.message();
            }
            return QString();
        };
        EXPECT_EQ(error(c.stream), QString());
        EXPECT_EQ(error(c.stream + QByteArray(512, '\0')), QString());
        const std::vector<Rec> recs = records(c.stream);
        int at = 0;
        for (std::size_t i = 0; i + 1 < recs.size(); ++i) {
            at += 4 + int(recs[i].data.size());
            // (A chart's sub-stream says that it lacks its EOF.)
            const QString msg = error(c.stream.left(at));
            EXPECT_TRUE(msg.endsWith(u": the file is cut short"_s) || msg.endsWith(u"\r\nChart sub-stream without EOF"_s))
                << "cut after record " << i << ": " << msg.toStdString();
        }
    }
    // The message names what the stream lacks.
    Reader r;
    const QByteArray b = book8({u"A"_s, u"B"_s}, {cells, cells});
    const QByteArray globals = bof8(0x0005) + font8() + xf8() + boundSheet8(u"A"_s) + boundSheet8(u"B"_s) + eof();
    EXPECT_TRUE(r.error(globals.chopped(4)).endsWith(u"\r\nThe workbook stream ends before the EOF of its globals: the file is cut short"_s));
    EXPECT_TRUE(r.error(globals).endsWith(u"\r\nThe workbook stream ends after 0 of its 2 sheets: the file is cut short"_s));
    EXPECT_TRUE(r.error(b.chopped(4)).endsWith(u"\r\nThe workbook stream ends before the EOF of sheet 2 (B): the file is cut short"_s))
        << r.error(b.chopped(4)).toStdString();
}

// A stream of a BOF and then zeros is refused at once: zeros are no run of records (of id 0
// and length 0) to be read one by one. A few such records among others still read.
TEST(BiffReaderDamaged, ZerosAfterABofAreRefusedAtOnce)
{
    Reader r;
    const QString msg = r.error(bof8(0x0005) + QByteArray(1 << 20, '\0'));
    EXPECT_TRUE(msg.endsWith(u"\r\nThe workbook stream holds zeros where its records belong: the file is damaged"_s))
        << msg.toStdString();
    // The record number of the message is that of the sixteenth empty record.
    EXPECT_TRUE(msg.startsWith(u"Error on reading record # 16,"_s)) << msg.toStdString();
    EXPECT_EQ(r.error(book8({u"S"_s}, {number(0, 0, 1) + QByteArray(4 * 15, '\0') + number(1, 0, 2)})), QString());
    EXPECT_EQ(r.sheet(0)->GetAsFloat(1, 0), 2.0);
}

// A cell format naming a number format the file does not define reads as General, and the
// read names it (xlrd reads such a file too); a defined or built-in one keeps its format.
TEST(BiffReaderDamaged, CellFormatOfAnUndefinedNumberFormatReadsAsGeneral)
{
    auto xfOf = [](int numberFormat) {
        return rec(0x00E0, le16(0) + le16(numberFormat) + QByteArray(16, '\0'));
    };
    const QByteArray format = rec(0x041E, le16(200) + str16(u"0.000"_s));
    const QByteArray cells = rec(0x0203, cellHead(0, 0, 1) + f64(1.5)) + rec(0x0203, cellHead(0, 1, 2) + f64(2)) +
                             rec(0x0203, cellHead(0, 2, 3) + f64(3));
    Reader r;
    EXPECT_EQ(r.error(book8({u"S"_s}, {cells}, format + xfOf(9999) + xfOf(200) + xfOf(10))), QString());
    TSheet *s = r.sheet(0);
    EXPECT_EQ(s->GetAsFloat(0, 0), 1.5);
    auto formatOf = [&](int row) { return r.book.CellFormats()->GetItem(s->FindCell(0, row)->FormatIndex()); };
    EXPECT_EQ(formatOf(0)->GetNumberFormatIndex(), 0);
    EXPECT_EQ(formatOf(1)->GetNumberFormat(), u"0.000"_s);
    EXPECT_EQ(formatOf(2)->GetNumberFormatIndex(), 10);
    EXPECT_EQ(r.book.ReadLeftOut,
              QStringList{u"1 cell format(s) naming a number format the file does not define, read as General"_s});
    // The Excel 5.0 layout too.
    const QByteArray b5 = bof5(0x0005) + font5() + font5() + font5() + font5() +
                          rec(0x00E0, QByteArray(16, '\0')) + rec(0x00E0, le16(0) + le16(9999) + QByteArray(12, '\0')) +
                          rec(0x0085, le32(0) + char(0) + char(0) + char(1) + "S") + eof() + bof5(0x0010) +
                          rec(0x0203, cellHead(0, 0, 1) + f64(4)) + eof();
    TXLSWorkbook book5;
    EXPECT_EQ(readExcel5(r.dir.filePath(u"five.xls"_s), book5, b5), QString());
    EXPECT_EQ(book5.Sheets()[0]->GetAsFloat(0, 0), 4.0);
    EXPECT_EQ(book5.ReadLeftOut.size(), 1);
}

// A bounded mutation loop over the record stream of a real workbook: a byte of a record header
// or of its data changed, a record cut short, or the stream cut. Each file reads or fails with
// the library's error; the sanitizers of the test build catch any read outside the data.
TEST(BiffReaderDamaged, MutatedRecordsOfARealWorkbookFailCleanly)
{
    auto doc = platform::cfb::Document::fromFile(testsupport::fixturePath(u"xls/sheetjs-biff8.xls"_s));
    const QByteArray stream = doc->root().stream(u"Workbook"_s)->data();
    // Record starts.
    std::vector<int> starts;
    for (int p = 0; p + 4 <= stream.size();) {
        starts.push_back(p);
        p += 4 + (std::uint8_t(stream[p + 2]) | (std::uint8_t(stream[p + 3]) << 8));
    }
    std::mt19937 gen(6);
    int failed = 0, read = 0;
    Reader r;
    for (int i = 0; i < 300; ++i) {
        QByteArray m = stream;
        const int at = starts[gen() % starts.size()];
        switch (i % 4) {
        case 0:  // the length field
            m[at + 2] = char(gen());
            m[at + 3] = char(gen() % 4 == 0 ? gen() : 0);
            break;
        case 1: {  // a data byte
            const int len = std::uint8_t(m[at + 2]) | (std::uint8_t(m[at + 3]) << 8);
            if (len > 0)
                m[at + 4 + int(gen() % len)] = char(gen());
            break;
        }
        case 2:  // the record id
            m[at] = char(gen());
            break;
        default:  // the stream cut inside a record
            m.truncate(at + 1 + int(gen() % 8));
            break;
        }
        try {
            r.read(m);
            ++read;
        } catch (const EPqrswError &) {
            ++failed;
        }
    }
    EXPECT_EQ(read + failed, 300);
    EXPECT_GT(failed, 0);
    EXPECT_GT(read, 0);
}

// A workbook of many megabytes is read where the system keeps its file: its long texts stay
// sound after the read, and writing the workbook over the file it came from (while its texts
// still lie in that file) loses nothing.
TEST(BiffReader, ALargeWorkbookKeepsItsTextsWhenWrittenOverItsOwnFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"large.xls"_s);
    auto text = [](int row) {
        QString t(2048, Qt::Uninitialized);
        std::uint32_t x = std::uint32_t(row) * 2654435761u + 7;
        for (QChar &c : t) {
            x = x * 1103515245u + 12345u;
            c = QLatin1Char("0123456789ABCDEF"[(x >> 24) & 15]);
        }
        return t;
    };
    constexpr int kRows = 5000;  // about 10 MB of text
    {
        TXLSWorkbook out;
        for (int r = 0; r < kRows; ++r)
            out.Sheets()[0]->SetAsString(1, r, text(r));
        out.SetFilename(path);
        out.Write();
    }
    TXLSWorkbook book;
    book.SetFilename(path);
    book.Read();
    for (int r : {0, 1, 2500, kRows - 1})
        ASSERT_EQ(book.Sheets()[0]->GetAsString(1, r), text(r)) << r;
    book.Sheets()[0]->SetAsString(2, 0, u"added"_s);
    book.Write();
    for (int r : {0, 4999})
        EXPECT_EQ(book.Sheets()[0]->GetAsString(1, r), text(r)) << r;
    TXLSWorkbook again;
    again.SetFilename(path);
    again.Read();
    for (int r = 0; r < kRows; ++r)
        ASSERT_EQ(again.Sheets()[0]->GetAsString(1, r), text(r)) << r;
    EXPECT_EQ(again.Sheets()[0]->GetAsString(2, 0), u"added"_s);
}
