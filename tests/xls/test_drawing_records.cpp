// A sheet's drawing records taken apart into shapes: the tree, anchors, property tables,
// OBJ sub-records and notes, read from LibreOffice files and from crafted record sequences.
// Whatever is read, the records go back as they came.
#include "CompoundFile.h"
#include "TestSupport.h"
#include "XLSError.h"
#include "XLSFonts.h"
#include "XLSWorkbook.h"
#include "XLSWorkbookSheet.h"
#include "drawing/XLSDrawing.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>

#include "EscherBytes.h"
#include "RecordLists.h"

using namespace Qt::StringLiterals;

namespace {

using Rec = TMemoryRecordReader::Rec;

using escherbytes::u16;
using escherbytes::u32;
using recordlists::escherBytes;
using recordlists::same;
constexpr auto &er = escherbytes::record;
QByteArray words(std::initializer_list<std::uint32_t> v, bool wide = true)
{
    QByteArray b;
    for (auto x : v)
        wide ? u32(b, x) : u16(b, std::uint16_t(x));
    return b;
}
QByteArray fsp(int type, std::uint32_t id, std::uint32_t flags)
{
    return er(2, type, 0xF00A, words({id, flags}));
}
QByteArray anchor(int c1, int r1, int c2, int r2)
{
    return er(0, 0, 0xF010, words({2, std::uint32_t(c1), 0, std::uint32_t(r1), 0,
                                   std::uint32_t(c2), 0, std::uint32_t(r2), 0},
                                  false));
}
QByteArray opt(std::initializer_list<std::pair<int, std::uint32_t>> props)
{
    QByteArray b;
    for (auto [id, v] : props) {
        u16(b, std::uint16_t(id));
        u32(b, v);
    }
    return er(3, int(props.size()), 0xF00B, b);
}
QByteArray clientData() { return er(0, 0, 0xF011, QByteArray()); }
QByteArray sp(const QByteArray &atoms) { return er(15, 0, 0xF004, atoms); }
QByteArray objRecord(int ot, int id)
{
    QByteArray b;
    u16(b, 0x15);
    u16(b, 18);
    u16(b, std::uint16_t(ot));
    u16(b, std::uint16_t(id));
    u16(b, 0x6011);
    b += QByteArray(12, '\0');
    u32(b, 0);
    return b;
}
QByteArray txoBody(int chars, int runsLength)
{
    QByteArray b(18, '\0');
    b[10] = char(chars);
    b[12] = char(runsLength);
    return b;
}

// The DG container around the given top-level shape containers (joined Escher data).
QByteArray dgContainer(const QByteArray &shapes, int rootFlags = 5, std::uint32_t count = 3)
{
    const QByteArray root = sp(er(1, 0, 0xF009, QByteArray(16, '\0')) + fsp(0, 1024, rootFlags));
    return er(15, 0, 0xF002,
              er(0, 1, 0xF008, words({count, 1027})) + er(15, 0, 0xF003, root + shapes));
}

// Splits the Escher data into MSODRAWING records at the given offsets, with the given
// records after each piece.
std::vector<Rec> records(const QByteArray &escher, std::vector<std::pair<int, std::vector<Rec>>> cuts)
{
    std::vector<Rec> out;
    int at = 0;
    for (auto &[to, after] : cuts) {
        out.push_back({0x00EC, escher.mid(at, to - at)});
        out.insert(out.end(), after.begin(), after.end());
        at = to;
    }
    if (at < escher.size())
        out.push_back({0x00EC, escher.mid(at)});
    return out;
}

std::vector<Rec> roundTrip(TEscherDrawing &d, const std::vector<Rec> &in)
{
    TMemoryRecordReader reader(std::vector<Rec>(in.begin() + 1, in.end()));
    d.LoadFromStream(in.front().Data, reader);
    std::vector<Rec> out;
    d.SaveToStream([&](std::uint16_t id, const QByteArray &data) { out.push_back({id, data}); });
    return out;
}

} // namespace

// Two shapes: a picture frame and a text box whose client text box and TXO records travel
// in their own records; an unknown container inside the text box is kept whole.
TEST(DrawingRecords, ShapesAcrossRecords)
{
    const QByteArray picture = sp(fsp(75, 1025, 0x0A00) + opt({{0x0104 | 0x4000, 1}, {0x7F, 0x01040104}}) +
                                  anchor(1, 2, 3, 7) + clientData());
    const QByteArray unknown = er(15, 0, 0xF122 + 0x10, er(0, 0, 0xF0FF, "abc"_ba));
    const QByteArray textBox = sp(fsp(202, 1026, 0x0A00) + opt({{0x80, 77}}) + unknown +
                                  anchor(4, 1, 6, 3) + clientData() +
                                  er(0, 0, 0xF00D, QByteArray()));
    const QByteArray escher = dgContainer(picture + textBox);
    const int afterPicture = escher.size() - textBox.size();
    const int afterClientData = escher.size() - 8;
    const std::vector<Rec> in = records(
        escher, {{afterPicture, {{0x005D, objRecord(8, 1)}}},
                 {afterClientData, {{0x005D, objRecord(6, 2)}}},
                 {escher.size(),
                  {{0x01B6, txoBody(4, 16)}, {0x003C, "\x00text"_ba}, {0x003C, QByteArray(16, '\0')}}}});
    TEscherDrawing d(nullptr, nullptr, nullptr);
    std::vector<TShape *> filed;
    d.OnShapeFiled = [&](TShape *s) { filed.push_back(s); };
    EXPECT_TRUE(same(roundTrip(d, in), in));
    ASSERT_TRUE(d.IsParsed()) << d.ParseError().toStdString();
    EXPECT_EQ(d.DrawingId(), 1u);
    EXPECT_EQ(d.PeekNextShapeId(), 1027u);
    EXPECT_EQ(d.RootShapeId(), 1024u);
    ASSERT_EQ(d.GetShapeCount(), 2);
    const TShape *p = d.GetShape(0);
    EXPECT_EQ(p->ShapeType, 75u);
    EXPECT_EQ(p->ShapeId, 1025u);
    EXPECT_EQ(p->ObjectType, 8);
    EXPECT_EQ(p->ObjectId, 1);
    EXPECT_EQ(p->Properties.GetBlipId(), 1);
    EXPECT_EQ(p->Anchor.Col1, 1u);
    EXPECT_EQ(p->Anchor.Row2, 7u);
    const TShape *t = d.GetShape(1);
    EXPECT_EQ(t->ShapeType, 202u);
    EXPECT_TRUE(t->HasTextBox);
    EXPECT_EQ(t->Properties.GetTextId(), 77);
    EXPECT_EQ(t->ObjectType, 6);
    EXPECT_EQ(t->Text, u"text"_s);
    EXPECT_EQ(t->Runs.size(), 2u);
    ASSERT_EQ(t->ExtraRecords.Count(), 1); // the unknown container, whole
    EXPECT_EQ(t->ExtraRecords.GetItem(0), unknown);
    EXPECT_EQ(t->ClientTextbox, er(0, 0, 0xF00D, QByteArray()));
    EXPECT_EQ(filed.size(), 2u);
}

// Groups: children read recursively with their child anchors; a chart's sub-stream after
// its OBJ is not taken for Escher data even when it holds MSODRAWING records of its own.
TEST(DrawingRecords, GroupsAndCharts)
{
    const QByteArray child = sp(fsp(1, 1027, 0x0A02) + opt({}) +
                                er(0, 0, 0xF00F, words({0, 0, 10, 10})) + clientData());
    const QByteArray groupShape =
        sp(er(1, 0, 0xF009, words({0, 0, 100, 100})) + fsp(0, 1026, 0x0201) +
           anchor(0, 0, 2, 2) + clientData());
    const QByteArray group = er(15, 0, 0xF003, groupShape + child);
    const QByteArray chart = sp(fsp(201, 1028, 0x0A00) + opt({}) + anchor(2, 1, 8, 16) + clientData());
    const QByteArray escher = dgContainer(group + chart);
    const int groupObjAt = escher.size() - chart.size() - child.size();
    const std::vector<Rec> in = records(
        escher,
        {{groupObjAt, {{0x005D, objRecord(0, 1)}}},
         {escher.size() - chart.size(), {{0x005D, objRecord(1, 2)}}},
         {escher.size(),
          {{0x005D, objRecord(5, 3)},
           {0x0809, "\x00\x06\x20\x00"_ba + QByteArray(12, '\0')},
           {0x00EC, "chart's own drawing"_ba},
           {0x000A, QByteArray()}}}});
    TEscherDrawing d(nullptr, nullptr, nullptr);
    EXPECT_TRUE(same(roundTrip(d, in), in));
    ASSERT_TRUE(d.IsParsed()) << d.ParseError().toStdString();
    ASSERT_EQ(d.GetShapeCount(), 2);
    const TShape *g = d.GetShape(0);
    EXPECT_TRUE(g->IsGroup());
    EXPECT_EQ(g->GroupRect, words({0, 0, 100, 100}));
    ASSERT_EQ(g->Children.size(), 1u);
    EXPECT_EQ(g->Children[0]->ShapeKind(), TShape::ChildAnchor);
    EXPECT_EQ(g->Children[0]->ChildRect, words({0, 0, 10, 10}));
    EXPECT_EQ(g->Children[0]->ObjectType, 1);
    EXPECT_EQ(d.GetShape(1)->ObjectType, 5);
}

// An embedded chart's sub-stream becomes a record tree, and the drawing writes the chart
// from it also while the drawing itself goes back as read: after a font before the chart's
// font left the list, the chart's FONTX names the font's new index. A chart whose records
// can not be taken into a tree stays as read and says why.
TEST(DrawingRecords, EmbeddedChartsAsRecordTrees)
{
    const QByteArray chart = sp(fsp(201, 1025, 0x0A00) + opt({}) + anchor(2, 1, 8, 16) + clientData());
    const QByteArray escher = dgContainer(chart, 5, 2);
    const QByteArray bof = "\x00\x06\x20\x00"_ba + QByteArray(12, '\0');
    const std::vector<Rec> sub = {
        {0x0809, bof},           {0x1002, QByteArray(16, '\1')}, {0x1033, {}},
        {0x1025, QByteArray(32, '\2')}, {0x1033, {}},  {0x1026, "\x07\x00"_ba},
        {0x1034, {}},            {0x1034, {}},          {0x000A, {}}};
    std::vector<Rec> in = {{0x00EC, escher}, {0x005D, objRecord(5, 1)}};
    in.insert(in.end(), sub.begin(), sub.end());

    TXFonts fonts;
    const int before = fonts.Count();
    fonts.Add()->SetName(u"Chart A"_s);
    fonts.Add()->SetName(u"Chart B"_s);   // file index 7 when the list had 5 fonts
    ASSERT_EQ(before, 5);
    TEscherDrawing d(nullptr, nullptr, &fonts);
    EXPECT_TRUE(same(roundTrip(d, in), in));
    ASSERT_TRUE(d.IsParsed()) << d.ParseError().toStdString();
    const TShape *s = d.GetShape(0);
    ASSERT_NE(s->Chart, nullptr) << s->ChartError.toStdString();
    EXPECT_TRUE(s->AfterObj.empty());
    const TChartRecord *fontx = s->Chart->Root->Children[1]->Children[0]->Children[0].get();
    EXPECT_EQ(fontx->Id, 0x1026);
    EXPECT_EQ(fontx->Font, fonts.Item(6));

    fonts.Delete(5);
    std::vector<Rec> out;
    d.SaveToStream([&](std::uint16_t id, const QByteArray &data) { out.push_back({id, data}); });
    std::vector<Rec> want = in;
    want[7].Data = "\x06\x00"_ba;
    EXPECT_TRUE(same(out, want));
    // Written from its shapes, the drawing writes the chart from its tree as well.
    d.MarkModified();
    out.clear();
    d.SaveToStream([&](std::uint16_t id, const QByteArray &data) { out.push_back({id, data}); });
    EXPECT_TRUE(same(out, want));

    // An END missing before the EOF: kept as read.
    std::vector<Rec> bad = want;
    bad.erase(bad.begin() + 9);
    TEscherDrawing k(nullptr, nullptr, &fonts);
    EXPECT_TRUE(same(roundTrip(k, bad), bad));
    ASSERT_TRUE(k.IsParsed());
    EXPECT_EQ(k.GetShape(0)->Chart, nullptr);
    EXPECT_EQ(k.GetShape(0)->ChartError, u"Chart END record missing before EOF"_s);
}

// A chart sheet is a record tree; its drawing is a sheet drawing whose picture ids follow the
// picture store's positions after a read. Written back, the chart sheet gives its records.
TEST(DrawingRecords, ChartSheetDrawing)
{
    const QByteArray picture = sp(fsp(75, 1025, 0x0A00) + opt({{0x0104 | 0x4000, 2}}) +
                                  anchor(1, 1, 3, 5) + clientData());
    const QByteArray bof = "\x00\x06\x20\x00"_ba + QByteArray(12, '\0');
    const std::vector<Rec> sub = {{0x1002, QByteArray(16, '\1')},
                                  {0x00EC, dgContainer(picture, 5, 2)},
                                  {0x005D, objRecord(8, 1)},
                                  {0x1035, {}},
                                  {0x000A, {}}};
    TMemoryRecordReader reader(sub);
    reader.Add(0x0809, bof); // the next sheet
    TSheetCharts charts(nullptr, nullptr, nullptr);
    charts.ReadChartSheet(reader, u"Chart1"_s, 0, bof);
    EXPECT_EQ(reader.PeekRecId(), 0x0809);
    const TSheetCharts::TChartSheet &c = charts.GetItem(0);
    ASSERT_NE(c.Tree, nullptr) << c.ReadError.toStdString();
    ASSERT_NE(c.Drawing(), nullptr);
    ASSERT_TRUE(c.Drawing()->IsParsed()) << c.Drawing()->ParseError().toStdString();
    charts.RemapBlipIds({1, 0});
    EXPECT_EQ(c.Drawing()->GetShape(0)->Properties.GetBlipId(), 1);
    std::vector<Rec> out;
    charts.WriteChartSheet(0, [&](std::uint16_t id, const QByteArray &data) { out.push_back({id, data}); });
    std::vector<Rec> want = {{0x0809, bof}};
    want.insert(want.end(), sub.begin(), sub.end());
    EXPECT_TRUE(same(out, want));
}

// Drawing records that can not be taken apart keep every record and say why; a zero-length
// OBJ gives a shape without object; groups nested beyond the cap are refused without deep
// recursion.
TEST(DrawingRecords, MalformedDrawingsAreKept)
{
    const QByteArray shape = sp(fsp(1, 1025, 0x0A00) + opt({{0xBF, 8}}) + anchor(0, 0, 1, 1) +
                                clientData());
    QByteArray badOpt = shape;
    badOpt[8 + 16 + 2 - 2] = char(0x23); // OPT instance 2: one entry announced too many

    QByteArray nested = sp(fsp(1, 1030, 0x0A02) + er(0, 0, 0xF00F, QByteArray(16, '\0')));
    for (int i = 0; i < 100; ++i)
        nested = er(15, 0, 0xF003, sp(er(1, 0, 0xF009, QByteArray(16, '\0')) + fsp(0, 1026, 0x0203) +
                                      er(0, 0, 0xF00F, QByteArray(16, '\0'))) +
                                   nested);

    const struct {
        const char *name;
        QByteArray escher;
        QString error;
    } cases[] = {
        {"root without patriarch", dgContainer(shape, 1), u"SP is not root"_s},
        {"OPT count", dgContainer(badOpt.replace(8 + 16, 2, "\x23\x00"_ba)),
         u"Error when reading OPT items, Length <> 0"_s},
        {"no DG", er(15, 0, 0xF002, er(0, 0, 0xF003, QByteArray())),
         u"Expected record missing: DG"_s},
        {"short container", dgContainer(shape).left(60), u"Error while reading Shape. Length <> 0"_s},
        {"deep nesting", dgContainer(nested), u"Drawing groups nested too deep"_s},
    };
    for (const auto &c : cases) {
        std::vector<Rec> in = {{0x00EC, c.escher}, {0x005D, objRecord(1, 1)}};
        TEscherDrawing d(nullptr, nullptr, nullptr);
        EXPECT_TRUE(same(roundTrip(d, in), in)) << c.name;
        EXPECT_FALSE(d.IsParsed()) << c.name;
        EXPECT_EQ(d.ParseError(), c.error) << c.name;
        EXPECT_EQ(d.GetShapeCount(), 1) << c.name;
    }

    // A zero-length OBJ: the shape stands, without an object.
    const std::vector<Rec> in = {{0x00EC, dgContainer(shape)}, {0x005D, QByteArray()}};
    TEscherDrawing d(nullptr, nullptr, nullptr);
    EXPECT_TRUE(same(roundTrip(d, in), in));
    ASSERT_TRUE(d.IsParsed()) << d.ParseError().toStdString();
    EXPECT_FALSE(d.GetShape(0)->HasObj);
    EXPECT_EQ(d.GetShape(0)->ObjectType, -1);
}

// Picture numbers: 0 is a frame without a picture (no error), numbers follow the stored
// positions, and used pictures are marked before a write.
TEST(DrawingRecords, PictureNumbers)
{
    TMSOPictures pics;
    for (int i = 0; i < 2; ++i)
        pics.AddPicture()->LoadFromStream(QByteArray(1, char('a' + i)), u"p.png"_s, 6);
    const QByteArray frames =
        sp(fsp(75, 1025, 0x0A00) + opt({{0x4104, 0}}) + anchor(0, 0, 1, 1) + clientData()) +
        sp(fsp(75, 1026, 0x0A00) + opt({{0x4104, 2}}) + anchor(0, 0, 1, 1) + clientData());
    const QByteArray escher = dgContainer(frames);
    const std::vector<Rec> in = records(escher, {{escher.size() - frames.size() / 2,
                                                  {{0x005D, objRecord(8, 1)}}},
                                                 {escher.size(), {{0x005D, objRecord(8, 2)}}}});
    TEscherDrawing d(&pics, nullptr, nullptr);
    roundTrip(d, in);
    ASSERT_TRUE(d.IsParsed()) << d.ParseError().toStdString();
    EXPECT_NO_THROW(d.RemapBlipIds({0, 1}));
    EXPECT_EQ(d.GetShape(0)->Properties.GetBlipId(), 0);
    d.MarkUsedPictures();
    EXPECT_EQ(pics.GetPicture(0)->RefCount, 0u);
    EXPECT_EQ(pics.GetPicture(1)->RefCount, 1u);
    // The drawing found its cluster in the group.
    ASSERT_EQ(pics.DGG().Count(), 1);
    EXPECT_EQ(pics.DGG().GetItem(0).Drawing, &d);
}

// The LibreOffice workbook: every sheet's drawing is taken apart; pictures, shapes, text box
// and notes are where LibreOffice put them, and the notes carry the cells and authors that
// xlrd reads.
TEST(DrawingRecords, LibreOfficeWorkbook)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(u"d.xls"_s);
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(testsupport::readFixture(u"drawing/lo-drawings.xls"_s));
    }
    TXLSWorkbook wb;
    wb.SetFilename(file);
    wb.Read();
    QJsonArray ours;
    int pictures = 0, textBoxes = 0;
    for (int i = 0; i < wb.Sheets().Count(); ++i) {
        TEscherDrawing &d = wb.GetSheet(i)->Drawing();
        ASSERT_TRUE(d.IsParsed()) << i << " " << d.ParseError().toStdString();
        for (int k = 0; k < d.GetShapeCount(); ++k) {
            const TShape *s = d.GetShape(k);
            if (s->ShapeType == 75) {
                ++pictures;
                EXPECT_GE(s->Properties.GetBlipId(), 1);
                EXPECT_LE(s->Properties.GetBlipId(), 2);
            }
            if (s->HasNote)
                ours.append(QJsonArray{i, s->Note.Row, s->Note.Col, s->Note.Author,
                                       s->Shown, s->Text});
            else if (s->HasTextBox)
                ++textBoxes;
        }
    }
    EXPECT_EQ(pictures, 3);
    EXPECT_GE(textBoxes, 1);
    const auto py = testsupport::runPython(
        u"import sys, json, xlrd\n"
        "b = xlrd.open_workbook(sys.argv[1])\n"
        "out = []\n"
        "for i, s in enumerate(b.sheets()):\n"
        "    for (r, c), n in sorted(s.cell_note_map.items()):\n"
        "        out.append([i, r, c, n.author, bool(n.show), n.text])\n"
        "print(json.dumps(out, separators=(',', ':'), ensure_ascii=False))\n"_s,
        {file});
    if (py.out.isEmpty())
        GTEST_SKIP() << "xlrd is not available: " << py.err.toStdString();
    EXPECT_EQ(QString::fromUtf8(QJsonDocument(ours).toJson(QJsonDocument::Compact).trimmed()),
              QString::fromUtf8(py.out.trimmed()));
}

// A custom shape LibreOffice draws gives its vertex and segment arrays lengths without
// their 6-byte headers. Its sheet's drawing is still taken apart: the note beside it is
// listed and changed, and the shape's property table goes back with the lengths it had.
TEST(DrawingRecords, LibreOfficeCustomShapeArrays)
{
    if (testsupport::sofficePath().isEmpty())
        GTEST_SKIP() << "soffice (LibreOffice) is not installed; the check is skipped";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile fods(dir.filePath(u"custom.fods"_s));
    ASSERT_TRUE(fods.open(QIODevice::WriteOnly));
    fods.write(R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" xmlns:dc="http://purl.org/dc/elements/1.1/" office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:body><office:spreadsheet><table:table table:name="Sheet1">
<table:shapes><draw:custom-shape svg:width="3cm" svg:height="2cm" svg:x="4cm" svg:y="1cm"><draw:enhanced-geometry svg:viewBox="0 0 21600 21600" draw:type="non-primitive" draw:enhanced-path="M 0 0 L 21600 0 10800 21600 Z N"/></draw:custom-shape></table:shapes>
<table:table-row><table:table-cell office:value-type="float" office:value="1"><office:annotation><dc:creator>Ann</dc:creator><text:p>note text</text:p></office:annotation></table:table-cell></table:table-row>
</table:table></office:spreadsheet></office:body></office:document>
)");
    fods.close();
    const auto r = testsupport::convertWithSoffice({fods.fileName()}, u"xls"_s, dir.path());
    const QString file = dir.filePath(u"custom.xls"_s);
    ASSERT_TRUE(QFile::exists(file)) << r.out.toStdString() << r.err.toStdString();
    const QString out = dir.filePath(u"out.xls"_s);
    QByteArray customOpt;
    {
        TXLSWorkbook wb;
        wb.SetFilename(file);
        wb.Read();
        TEscherDrawing &d = wb.GetSheet(0)->Drawing();
        ASSERT_TRUE(d.IsParsed()) << d.ParseError().toStdString();
        const TShape *custom = nullptr;
        for (int k = 0; k < d.GetShapeCount(); ++k)
            if (d.GetShape(k)->Properties.GetValue(0x0145) >= 0)
                custom = d.GetShape(k);
        ASSERT_NE(custom, nullptr) << "LibreOffice wrote no vertices";
        bool shortArray = false;
        for (int k = 0; k < custom->Properties.Count(); ++k)
            shortArray |= custom->Properties.GetItem(k).LengthWithoutHeader;
        EXPECT_TRUE(shortArray) << "LibreOffice gave the arrays their headers' length";
        custom->Properties.WriteTo(customOpt);
        TDrawingObjects &o = wb.GetSheet(0)->DrawingObjects();
        ASSERT_EQ(o.NoteCount(), 1);
        EXPECT_EQ(o.Notes().GetItem(0)->Author(), u"Ann"_s);
        o.Notes().GetItem(0)->SetText(u"changed"_s);
        wb.SetFilename(out);
        wb.Write();
    }
    // Written from its shapes, the drawing holds the custom shape's table as LibreOffice
    // wrote it.
    auto workbookStream = [](const QString &path) {
        const auto doc = platform::cfb::Document::fromFile(path);
        const auto *ws = doc->root().stream(u"Workbook"_s);
        return ws ? ws->data() : QByteArray();
    };
    EXPECT_TRUE(workbookStream(file).contains(customOpt));
    EXPECT_TRUE(workbookStream(out).contains(customOpt));
    TXLSWorkbook again;
    again.SetFilename(out);
    again.Read();
    ASSERT_TRUE(again.GetSheet(0)->Drawing().IsParsed());
    ASSERT_EQ(again.GetSheet(0)->DrawingObjects().NoteCount(), 1);
    EXPECT_EQ(again.GetSheet(0)->DrawingObjects().Notes().GetItem(0)->Text(), u"changed"_s);
    const auto py = testsupport::runPython(
        u"import sys, xlrd\n"
        "s = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)\n"
        "print([n.text for n in s.cell_note_map.values()])\n"_s,
        {out});
    if (!py.out.isEmpty())
        EXPECT_EQ(py.out.trimmed(), QByteArray("['changed']"));
}

namespace {

std::vector<Rec> fromShapes(const TEscherDrawing &d)
{
    std::vector<Rec> out;
    d.WriteShapes([&](std::uint16_t id, const QByteArray &data) { out.push_back({id, data}); });
    return out;
}

} // namespace

// Written from its shapes, a drawing gives the records it was read from: one MSODRAWING per
// top-level shape (the first with the DG container), the OBJ after the client data, the
// client text box with its TXO records, the children of groups, a chart's sub-stream after
// its OBJ. Every shape's Size is the Escher data it writes.
TEST(DrawingRecords, WrittenFromShapes)
{
    // The crafted drawings of the tests above.
    const QByteArray picture = sp(fsp(75, 1025, 0x0A00) + opt({{0x4104, 1}}) +
                                  anchor(1, 2, 3, 7) + clientData());
    const QByteArray textBox = sp(fsp(202, 1026, 0x0A00) + opt({{0x80, 77}}) +
                                  er(15, 0, 0xF132, er(0, 0, 0xF0FF, "abc"_ba)) +
                                  anchor(4, 1, 6, 3) + clientData() + er(0, 0, 0xF00D, QByteArray()));
    const QByteArray child = sp(fsp(1, 1028, 0x0A02) + opt({}) +
                                er(0, 0, 0xF00F, words({0, 0, 10, 10})) + clientData());
    const QByteArray group = er(15, 0, 0xF003,
                                sp(er(1, 0, 0xF009, words({0, 0, 100, 100})) + fsp(0, 1027, 0x0201) +
                                   opt({}) + anchor(0, 0, 2, 2) + clientData()) +
                                    child);
    const QByteArray escher = dgContainer(picture + textBox + group, 5, 4);
    const int p1 = escher.size() - group.size() - textBox.size();
    const int p2 = escher.size() - group.size() - 8;
    const int p3 = escher.size() - child.size();
    const std::vector<Rec> in = records(
        escher, {{p1, {{0x005D, objRecord(8, 1)}}},
                 {p2, {{0x005D, objRecord(6, 2)}}},
                 {p2 + 8, {{0x01B6, txoBody(4, 16)}, {0x003C, "\x00text"_ba}, {0x003C, QByteArray(16, '\0')}}},
                 {p3, {{0x005D, objRecord(0, 3)}}},
                 {escher.size(), {{0x005D, objRecord(5, 4)}, {0x0809, "\x00\x06\x20\x00"_ba + QByteArray(12, '\0')},
                                  {0x000A, QByteArray()}}}});
    TEscherDrawing d(nullptr, nullptr, nullptr);
    roundTrip(d, in);
    ASSERT_TRUE(d.CanWriteShapes()) << d.ParseError().toStdString();
    const std::vector<Rec> out = fromShapes(d);
    EXPECT_TRUE(same(out, in));
    for (int i = 0; i < d.GetShapeCount(); ++i) {
        const TShape *s = d.GetShape(i);
        std::vector<Rec> one;
        s->Write(one, nullptr);
        EXPECT_EQ(escherBytes(one), s->Size()) << i;
    }
    EXPECT_EQ(d.GetShape(2)->OwnSize() + d.GetShape(2)->Children[0]->Size(), d.GetShape(2)->Size());

    // The LibreOffice workbook's drawings: pictures, a text box, basic shapes, notes.
    auto doc = platform::cfb::Document::fromBytes(testsupport::readFixture(u"drawing/lo-drawings.xls"_s));
    const QByteArray &bytes = doc->root().stream(u"Workbook"_s)->data();
    TMemoryRecordReader reader;
    for (qsizetype p = 0; p + 4 <= bytes.size();) {
        const auto len = qFromLittleEndian<std::uint16_t>(bytes.constData() + p + 2);
        reader.Add(qFromLittleEndian<std::uint16_t>(bytes.constData() + p), bytes.mid(p + 4, len));
        p += 4 + len;
    }
    std::uint16_t id;
    QByteArray data;
    int drawings = 0;
    while (reader.ReadRecord(id, data)) {
        if (id != 0x00EC)
            continue;
        TEscherDrawing lo(nullptr, nullptr, nullptr);
        std::vector<Rec> read = {{0x00EC, data}};
        const std::size_t from = reader.Position();
        lo.LoadFromStream(data, reader);
        ASSERT_TRUE(lo.CanWriteShapes()) << lo.ParseError().toStdString();
        std::vector<Rec> kept;
        lo.SaveToStream([&](std::uint16_t i, const QByteArray &x) { kept.push_back({i, x}); });
        EXPECT_TRUE(same(fromShapes(lo), kept)) << drawings;
        EXPECT_GT(reader.Position(), from);
        ++drawings;
    }
    EXPECT_EQ(drawings, 2);
}
