// A chart sub-stream held as a record tree: nesting, font references, the gel fill of frames,
// a drawing of the chart's own, the built-in record templates, and what bad input raises.
// A tree read and written gives the bytes it was read from.
#include "CompoundFile.h"
#include "TestSupport.h"
#include "XLSError.h"
#include "XLSWorkbook.h"
#include "XLSWorkbookSheet.h"
#include "drawing/XLSChartRecords.h"
#include "drawing/XLSDrawing.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cmath>

#include "XlsErrorOf.h"

using namespace Qt::StringLiterals;

namespace {

using Rec = TMemoryRecordReader::Rec;
using Recs = std::vector<Rec>;

QByteArray hex(const char *h) { return QByteArray::fromHex(h); }
QByteArray u16(std::uint16_t v)
{
    QByteArray b(2, '\0');
    b[0] = char(v & 0xFF);
    b[1] = char(v >> 8);
    return b;
}
QByteArray fbi(std::uint16_t fontIndex) { return hex("0000000000000000") + u16(fontIndex); }

// A font list whose fonts are plain numbered objects.
class Fonts : public TChartFontList {
public:
    explicit Fonts(int n) { for (int i = 0; i < n; ++i) list.push_back(std::make_unique<int>(i)); }
    int Count() const override { return int(list.size()); }
    const void *At(int i) const override { return list[std::size_t(i)].get(); }
    int IndexOf(const void *f) const override
    {
        for (std::size_t i = 0; i < list.size(); ++i)
            if (list[i].get() == f)
                return int(i);
        return -1;
    }
    void MarkChartFont(const void *f) override { marked.push_back(f); }
    const void *AddChartFont() override
    {
        list.push_back(std::make_unique<int>(int(list.size())));
        return list.back().get();
    }
    std::vector<std::unique_ptr<int>> list;
    std::vector<const void *> marked;
};

// Keeps a chart's drawing as its records: the MSODRAWING and the OBJ, TXO and CONTINUE
// records after it.
class RawDrawing : public TChartDrawingHost {
public:
    void ReadDrawing(const Recs &r, std::size_t &pos, int part) override
    {
        if (part != int(kept.size()))
            throw EXLSError("[int] drawing parts out of order");
        kept.emplace_back();
        do
            kept.back().push_back(r[pos++]);
        while (pos < r.size() && (r[pos].Id == 0x005D || r[pos].Id == 0x01B6 || r[pos].Id == 0x003C));
    }
    void WriteDrawing(Recs &out, int part) override
    {
        const Recs &k = kept.at(std::size_t(part));
        out.insert(out.end(), k.begin(), k.end());
    }
    std::vector<Recs> kept;
};

Recs roundTrip(const Recs &in, TChartFontList *fonts, TChartDrawingHost *host = nullptr,
               std::unique_ptr<TChartRecord> *keep = nullptr)
{
    auto root = TChartRecord::NewRoot(fonts, host);
    std::size_t pos = 0;
    root->ReadRecords(in, pos);
    EXPECT_EQ(pos, in.size());
    Recs out;
    root->WriteRecords(out);
    if (keep)
        *keep = std::move(root);
    return out;
}

const QByteArray kBof = hex("00060020" "00000000" "00000000" "00000000");

// BOF, CHART {FRAME {LINEFORMAT, AREAFORMAT}, SERIES {AI, DATAFORMAT {LINEFORMAT}},
// TEXT {FONTX}}, EOF.
Recs nestedChart()
{
    return {{0x0809, kBof},        {0x1002, QByteArray(16, '\1')}, {0x1033, {}},
            {0x1032, hex("00000300")}, {0x1033, {}}, {0x1007, QByteArray(12, '\2')},
            {0x100A, QByteArray(16, '\3')}, {0x1034, {}}, {0x1003, QByteArray(12, '\4')},
            {0x1033, {}},          {0x1051, hex("0001000000000000")}, {0x1006, hex("FFFF000000000000")},
            {0x1033, {}},          {0x1007, QByteArray(12, '\5')}, {0x1034, {}}, {0x1034, {}},
            {0x1025, QByteArray(32, '\6')}, {0x1033, {}}, {0x1026, u16(5)}, {0x1034, {}},
            {0x1034, {}},          {0x000A, {}}};
}

// A spreadsheet document with the cells and the chart frames given (flat ODF XML).
QByteArray fodsWith(const QString &shapes, const QString &rows)
{
    return (uR"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" xmlns:chart="urn:oasis:names:tc:opendocument:xmlns:chart:1.0" office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:body><office:spreadsheet><table:table table:name="Sheet1">
<table:shapes>)"_s + shapes + uR"(</table:shapes>
)"_s + rows + uR"(
</table:table></office:spreadsheet></office:body></office:document>
)"_s).toUtf8();
}

// A chart frame at (x, y) cm of the given class over the plot range, with its series.
QString chartFrame(const QString &cls, int x, int y, const QString &title, const QString &range,
                   const QString &series)
{
    return uR"(<draw:frame svg:width="8cm" svg:height="5cm" svg:x="%1cm" svg:y="%2cm"><draw:object draw:notify-on-update-of-ranges="%3">
<office:document office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.chart"><office:body><office:chart>
<chart:chart chart:class="%4" svg:width="8cm" svg:height="5cm">%5<chart:legend chart:legend-position="end"/>
<chart:plot-area table:cell-range-address="%3" chart:data-source-has-labels="none">
<chart:axis chart:dimension="x" chart:name="primary-x"><chart:categories table:cell-range-address="Sheet1.A1:Sheet1.A3"/></chart:axis>
<chart:axis chart:dimension="y" chart:name="primary-y"/>
%6
</chart:plot-area></chart:chart></office:chart></office:body></office:document></draw:object></draw:frame>
)"_s.arg(x).arg(y).arg(range, cls,
             title.isEmpty() ? QString() : u"<chart:title><text:p>"_s + title + u"</text:p></chart:title>"_s,
             series);
}

QString seriesXml(const QString &cls, const QString &values, const QString &domain = QString())
{
    return uR"(<chart:series chart:values-cell-range-address="%1" chart:class="%2">%3</chart:series>)"_s
        .arg(values, cls,
             domain.isEmpty() ? QString()
                              : uR"(<chart:domain table:cell-range-address="%1"/>)"_s.arg(domain));
}

QString cellRows()
{
    QString rows;
    const char *names[] = {"a", "b", "c"};
    for (int r = 0; r < 3; ++r)
        rows += uR"(<table:table-row><table:table-cell office:value-type="string"><text:p>%1</text:p></table:table-cell>)"_s
                    .arg(QLatin1String(names[r])) +
                uR"(<table:table-cell office:value-type="float" office:value="%1"/><table:table-cell office:value-type="float" office:value="%2"/><table:table-cell office:value-type="float" office:value="%3"/></table:table-row>)"_s
                    .arg(3 + 2 * r).arg(10 - r).arg(0.5 * (r + 1));
    return rows;
}

// The Excel 97 files LibreOffice makes of our chart documents, made once in one soffice call:
// bar.xls (one bar chart with a title) and kinds.xls (bar, line, pie and scatter charts).
struct LoCharts {
    QTemporaryDir dir;
    QString log;
};

const LoCharts &libreOfficeCharts()
{
    static LoCharts lo = [] {
        LoCharts l;
        const auto write = [&](const QString &name, const QByteArray &bytes) {
            QFile f(l.dir.filePath(name));
            if (f.open(QIODevice::WriteOnly))
                f.write(bytes);
            return f.fileName();
        };
        const QString bar = write(u"bar.fods"_s,
            fodsWith(chartFrame(u"chart:bar"_s, 3, 1, u"Sales"_s, u"Sheet1.A1:Sheet1.B3"_s,
                                seriesXml(u"chart:bar"_s, u"Sheet1.B1:Sheet1.B3"_s)),
                     cellRows()));
        const QString kinds = write(u"kinds.fods"_s,
            fodsWith(chartFrame(u"chart:bar"_s, 6, 0, u"Bars"_s, u"Sheet1.A1:Sheet1.B3"_s,
                                seriesXml(u"chart:bar"_s, u"Sheet1.B1:Sheet1.B3"_s)) +
                     chartFrame(u"chart:line"_s, 6, 6, QString(), u"Sheet1.A1:Sheet1.C3"_s,
                                seriesXml(u"chart:line"_s, u"Sheet1.B1:Sheet1.B3"_s) +
                                seriesXml(u"chart:line"_s, u"Sheet1.C1:Sheet1.C3"_s)) +
                     chartFrame(u"chart:circle"_s, 6, 12, QString(), u"Sheet1.A1:Sheet1.C3"_s,
                                seriesXml(u"chart:circle"_s, u"Sheet1.C1:Sheet1.C3"_s)) +
                     chartFrame(u"chart:scatter"_s, 6, 18, QString(), u"Sheet1.C1:Sheet1.D3"_s,
                                seriesXml(u"chart:scatter"_s, u"Sheet1.C1:Sheet1.C3"_s,
                                          u"Sheet1.D1:Sheet1.D3"_s)),
                     cellRows()));
        const auto r = testsupport::convertWithSoffice({bar, kinds}, u"xls"_s, l.dir.path());
        l.log = QString::fromUtf8(r.out + r.err);
        return l;
    }();
    return lo;
}

} // namespace

TEST(ChartRecords, NestedChartKeepsItsNestingAndBytes)
{
    Fonts fonts(6);
    std::unique_ptr<TChartRecord> root;
    const Recs in = nestedChart();
    EXPECT_EQ(ChartRecordBytes(roundTrip(in, &fonts, nullptr, &root)), ChartRecordBytes(in));
    ASSERT_EQ(root->Children.size(), 3u);   // BOF, CHART, EOF
    const TChartRecord *chart = root->Children[1].get();
    ASSERT_EQ(chart->Children.size(), 3u);
    EXPECT_EQ(chart->Children[1]->Children[1]->Children[0]->Id, 0x1007);
    EXPECT_EQ(chart->Children[2]->Children[0]->Font, fonts.At(4));   // file index 5
    EXPECT_EQ(chart->Children[2]->Children[0]->Root(), root.get());
    // An empty block (LibreOffice writes one in pie charts) comes back as it was.
    Recs empty = in;
    empty.insert(empty.end() - 2, {{0x1020, QByteArray(8, '\7')}, {0x1033, {}}, {0x1034, {}}});
    EXPECT_EQ(ChartRecordBytes(roundTrip(empty, &fonts)), ChartRecordBytes(empty));
}

// Bad nesting and bad records raise; nothing runs past the chart's EOF or ends it early.
TEST(ChartRecords, BadSubStreamsRaise)
{
    const Rec bof{0x0809, kBof}, begin{0x1033, {}}, end{0x1034, {}}, eof{0x000A, {}};
    const Rec chart{0x1002, QByteArray(16, '\0')};
    Recs deep{bof};
    for (int i = 0; i < 10000; ++i) {
        deep.push_back(chart);
        deep.push_back(begin);
    }
    const struct {
        const char *what;
        Recs recs;
        QString error;
    } cases[] = {
        {"BEGIN first", {begin, chart, end, eof}, u"Chart BEGIN record without a record before it"_s},
        {"stray END", {bof, end, chart, eof}, u"Chart END record without BEGIN"_s},
        {"no EOF", {bof, chart}, u"Chart sub-stream without EOF"_s},
        {"EOF inside a block", {bof, chart, begin, eof, end}, u"Chart END record missing before EOF"_s},
        {"two blocks under one record", {bof, chart, begin, end, begin, chart, end, eof},
         u"Chart BEGIN record out of place"_s},
        {"10000 levels", deep, u"Chart records nested too deep"_s},
        {"FONTX index 4", {bof, {0x1026, u16(4)}, eof}, u"Chart font index out of range"_s},
        {"FONTX past the list", {bof, {0x1026, u16(7)}, eof}, u"Chart font index out of range"_s},
        {"FONTX short", {bof, {0x1026, hex("01")}, eof}, u"Chart FONTX record of wrong size"_s},
        {"FBI index 4", {bof, {0x1060, fbi(4)}, eof}, u"Chart font index out of range"_s},
        {"FBI past the list", {bof, {0x1060, fbi(9)}, eof}, u"Chart font index out of range"_s},
        {"FBI short", {bof, {0x1060, hex("0000")}, eof}, u"Chart FBI record of wrong size"_s},
        {"drawing without a host", {bof, {0x00EC, QByteArray(100, '\0')}, eof},
         u"Chart record parent is not of excpected type"_s},
    };
    for (const auto &c : cases) {
        Fonts fonts(6);
        auto root = TChartRecord::NewRoot(&fonts, nullptr);
        std::size_t pos = 0;
        EXPECT_EQ(errorOf([&] { root->ReadRecords(c.recs, pos); }), c.error) << c.what;
    }
    // Reading stops at EOF: what follows belongs to the sheet.
    Fonts fonts(6);
    auto root = TChartRecord::NewRoot(&fonts, nullptr);
    const Recs more{bof, chart, eof, {0x0208, QByteArray(16, '\0')}};
    std::size_t pos = 0;
    root->ReadRecords(more, pos);
    EXPECT_EQ(pos, 3u);
}

// A long GELFRAME comes as GELFRAME and CONTINUE records (or several GELFRAMEs): one node,
// written back split at 8224 bytes, also after its handler rebuilt it.
TEST(ChartRecords, GelFrameJoinedAndSplit)
{
    QByteArray big(20000, '\0');
    for (int i = 0; i < big.size(); ++i)
        big[i] = char(i * 7);
    const Recs in{{0x0809, kBof},
                  {0x1066, big.left(8224)},
                  {0x003C, big.mid(8224, 8224)},
                  {0x003C, big.mid(16448)},
                  {0x000A, {}}};
    Fonts fonts(5);
    std::unique_ptr<TChartRecord> root;
    EXPECT_EQ(ChartRecordBytes(roundTrip(in, &fonts, nullptr, &root)), ChartRecordBytes(in));
    ASSERT_EQ(root->Children.size(), 3u);
    TChartRecord *gel = root->Children[1].get();
    EXPECT_EQ(gel->Data, big);
    EXPECT_TRUE(gel->Updatable);

    gel->OnUpdate = [](TChartRecord &r) { r.Data = QByteArray(9000, 'g'); };
    Recs out;
    root->WriteRecords(out);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[1].Id, 0x1066);
    EXPECT_EQ(out[1].Data.size(), 8224);
    EXPECT_EQ(out[2].Id, 0x003C);
    EXPECT_EQ(out[2].Data.size(), 776);

    // Pieces of other lengths are one node too, and go back as they came while the data
    // keep their length.
    const Recs two{{0x0809, kBof}, {0x1066, hex("0102")}, {0x1066, hex("0304")},
                   {0x003C, hex("05")}, {0x000A, {}}};
    std::unique_ptr<TChartRecord> joined;
    EXPECT_EQ(ChartRecordBytes(roundTrip(two, &fonts, nullptr, &joined)), ChartRecordBytes(two));
    ASSERT_EQ(joined->Children.size(), 3u);
    EXPECT_EQ(joined->Children[1]->Data, hex("0102030405"));
    joined->Children[1]->Data = hex("0A0B");
    Recs rebuilt;
    joined->WriteRecords(rebuilt);
    ASSERT_EQ(rebuilt.size(), 3u);
    EXPECT_EQ(rebuilt[1].Id, 0x1066);
    EXPECT_EQ(rebuilt[1].Data, hex("0A0B"));
}

// FONTX and FBI refer to fonts: written with the fonts' current indexes after the list
// changed. A FONTX whose index an FBI carries refers to that FBI's font.
TEST(ChartRecords, FontsWrittenWithTheirCurrentIndexes)
{
    Fonts fonts(8);
    const Recs in{{0x0809, kBof},    {0x1060, fbi(6)}, {0x1060, fbi(3)},
                  {0x1025, QByteArray(32, '\0')}, {0x1033, {}}, {0x1026, u16(6)},
                  {0x1026, u16(8)}, {0x1026, u16(2)}, {0x1034, {}}, {0x000A, {}}};
    std::unique_ptr<TChartRecord> root;
    EXPECT_EQ(ChartRecordBytes(roundTrip(in, &fonts, nullptr, &root)), ChartRecordBytes(in));
    ASSERT_EQ(fonts.marked.size(), 2u);
    EXPECT_EQ(fonts.marked[0], fonts.At(5));
    const auto &text = root->Children[3]->Children;
    EXPECT_EQ(text[0]->Font, fonts.At(5));
    EXPECT_EQ(text[1]->Font, fonts.At(7));
    EXPECT_EQ(root->FontOfFbi(3), fonts.At(3));
    EXPECT_EQ(root->FontOfFbi(2), nullptr);   // the root's last child is EOF

    // Drop list fonts 0 and 1: 7 -> 5 (file 6), 5 -> 3 (file 3), 3 -> 1, 2 -> 0.
    fonts.list.erase(fonts.list.begin(), fonts.list.begin() + 2);
    Recs out;
    root->WriteRecords(out);
    ASSERT_EQ(out.size(), in.size());
    EXPECT_EQ(out[1].Data.mid(8), u16(3));
    EXPECT_EQ(out[2].Data.mid(8), u16(1));
    EXPECT_EQ(out[5].Data, u16(3));
    EXPECT_EQ(out[6].Data, u16(6));
    EXPECT_EQ(out[7].Data, u16(0));

    // A font gone from the list cannot be written.
    fonts.list.erase(fonts.list.begin());
    Recs again;
    EXPECT_EQ(errorOf([&] { root->WriteRecords(again); }), u"Chart font is not in the font list"_s);
    fonts.list.clear();   // freeing the tree touches no font
    root.reset();

    Fonts five(5);
    auto r2 = TChartRecord::NewRoot(&five, nullptr);
    r2->InsertRecord(-1, 0, false, 0x0809);
    TChartRecord *f = r2->InsertRecord(-1, 10, false, 0x1060);
    f->Font = five.At(1);
    EXPECT_EQ(errorOf([&] { r2->FontOfFbi(3); }), u"Can not find FBI"_s);
}

// The chart's own drawing is read by the owner and written back at its place; a drawing
// record too short to hold shapes stays a plain record.
TEST(ChartRecords, OwnDrawingWrittenInPlace)
{
    const Recs in{{0x0809, kBof},
                  {0x1002, QByteArray(16, '\0')},
                  {0x1033, {}},
                  {0x1032, hex("00000300")},
                  {0x00EC, QByteArray(120, 'd')},
                  {0x005D, QByteArray(26, 'o')},
                  {0x01B6, QByteArray(18, 't')},
                  {0x003C, hex("0041")},
                  {0x1035, {}},
                  {0x1034, {}},
                  {0x00EC, QByteArray(40, 's')},
                  {0x000A, {}}};
    Fonts fonts(5);
    RawDrawing host;
    std::unique_ptr<TChartRecord> root;
    EXPECT_EQ(ChartRecordBytes(roundTrip(in, &fonts, &host, &root)), ChartRecordBytes(in));
    ASSERT_EQ(host.kept.size(), 1u);
    EXPECT_EQ(host.kept[0].size(), 4u);
    const auto &chart = root->Children[1]->Children;
    ASSERT_EQ(chart.size(), 3u);
    EXPECT_EQ(chart[1]->Id, 0x00EC);
    EXPECT_TRUE(chart[1]->Data.isEmpty());

    auto orphan = TChartRecord::NewRoot(&fonts, nullptr);
    orphan->InsertRecord(-1, 0, false, 0x00EC)->OwnDrawing = true;
    Recs out;
    EXPECT_EQ(errorOf([&] { orphan->WriteRecords(out); }),
              u"Chart record parent is not of excpected type"_s);
}

TEST(ChartRecords, Templates)
{
    Fonts fonts(5);
    auto root = TChartRecord::NewRoot(&fonts, nullptr);
    TChartRecord *df = root->InsertRecord(-1, 8, false, 0x1006);
    df->InsertTemplate(3);
    const std::pair<std::uint16_t, int> formats[] = {
        {0x105F, 2}, {0x1007, 12}, {0x100A, 16}, {0x100B, 2}, {0x1009, 20}};
    ASSERT_EQ(df->Children.size(), std::size(formats));
    for (std::size_t i = 0; i < std::size(formats); ++i) {
        EXPECT_EQ(df->Children[i]->Id, formats[i].first);
        EXPECT_EQ(df->Children[i]->Data.size(), formats[i].second);
    }

    // A bar group: BAR, CHARTFORMATLINK, LEGEND {POS, TEXT {POS, AI}}.
    TChartRecord *cf = root->InsertRecord(-1, 20, false, 0x1014);
    cf->InsertTemplate(5);
    ASSERT_EQ(cf->Children.size(), 3u);
    const TChartRecord *legend = cf->Children[2].get();
    EXPECT_EQ(legend->Id, 0x1015);
    ASSERT_EQ(legend->Children.size(), 2u);
    EXPECT_EQ(legend->Children[1]->Id, 0x1025);
    EXPECT_EQ(legend->Children[1]->Data.size(), 32);
    EXPECT_EQ(legend->Children[1]->Children.size(), 2u);

    // Groups with data-point formats; every template written reads back the same.
    for (int t : {4, 6, 7, 8, 9, 10}) {
        auto r = TChartRecord::NewRoot(&fonts, nullptr);
        r->InsertRecord(-1, 16, false, 0x0809);
        r->InsertRecord(-1, 20, false, 0x1014)->InsertTemplate(t);
        r->InsertRecord(-1, 0, false, 0x000A);
        Recs out;
        r->WriteRecords(out);
        EXPECT_EQ(ChartRecordBytes(roundTrip(out, &fonts)), ChartRecordBytes(out)) << t;
        EXPECT_EQ(r->Children[1]->Children.size(), t == 6 || t == 7 ? 3u : 4u) << t;
    }
    // A whole bar chart: BOF to EOF with two new fonts, its texts' FONTX on them; it reads
    // back as written. Template 2 gives a series its children.
    {
        Fonts bar(5);
        auto chart = TChartRecord::NewRoot(&bar, nullptr);
        chart->InsertTemplate(0);
        ASSERT_EQ(bar.list.size(), 7u);
        EXPECT_EQ(bar.marked.size(), 2u);
        EXPECT_EQ(chart->Children.front()->Id, 0x0809);
        EXPECT_EQ(chart->Children.back()->Id, 0x000A);
        Recs out;
        chart->WriteRecords(out);
        EXPECT_EQ(ChartRecordBytes(roundTrip(out, &bar)), ChartRecordBytes(out));
        std::vector<int> fontx;
        for (const Rec &r : out)
            if (r.Id == 0x1026)
                fontx.push_back(r.Data.at(0));
        EXPECT_EQ(fontx, (std::vector<int>{6, 7})); // list 5 and 6: file indexes skip 4
        const TChartRecord *series = nullptr;
        for (const auto &c : chart->Children)
            if (c->Id == 0x1002)
                for (const auto &k : c->Children)
                    if (k->Id == 0x1003)
                        series = k.get();
        ASSERT_NE(series, nullptr);
        auto other = TChartRecord::NewRoot(&bar, nullptr);
        other->InsertRecord(-1, 12, false, 0x1003)->InsertTemplate(2);
        ASSERT_EQ(other->Children[0]->Children.size(), series->Children.size());
        for (std::size_t i = 0; i < series->Children.size(); ++i)
            EXPECT_EQ(other->Children[0]->Children[i]->Data, series->Children[i]->Data) << i;
        // No font list that can grow: the chart can not be made.
        auto fixed = TChartRecord::NewRoot(nullptr, nullptr);
        EXPECT_EQ(errorOf([&] { fixed->InsertTemplate(0); }),
                  u"The chart can not add its fonts to the font list"_s);
        EXPECT_TRUE(fixed->Children.empty());
    }
    TChartRecord *grown = root->InsertRecord(0, 4, false, 0x1001);
    grown->Resize(6);
    EXPECT_EQ(grown->Data.size(), 10);
    EXPECT_EQ(root->Children[0].get(), grown);
}

namespace {

// LibreOffice's bar, line, pie and scatter charts listed by the model: the chart group, the
// series with their value and category references, axes, legend, frames and the title. Edits
// through the model objects change their record's bytes in place and read back after a write.
// The line chart taken as a chart sheet is bound the same way, written, read again and shown
// by LibreOffice as a chart (checked with the bar chart's edits, in one soffice call).
// An untouched copy is written beside the edited one (kinds-copy.xls).
void editChartKinds(const QString &out)
{
    const LoCharts &lo = libreOfficeCharts();
    const QString xls = lo.dir.filePath(u"kinds.xls"_s);
    ASSERT_TRUE(QFile::exists(xls)) << lo.log.toStdString();
    TXLSWorkbook wb;
    wb.SetFilename(xls);
    wb.Read();
    wb.SetFilename(QFileInfo(out).dir().filePath(u"kinds-copy.xls"_s));
    wb.Write();
    TDrwCharts &charts = wb.GetSheet(0)->DrawingCharts();
    ASSERT_EQ(charts.Count(), 4);
    struct Want {
        TChartStyleKind style;
        int kind;
        std::vector<QString> values;
        QString category;
        std::vector<int> axes;
    };
    const Want want[] = {
        {cskBarColumn, 3, {u"Sheet1!$B$1:$B$3"_s}, u"Sheet1!$A$1:$A$3"_s, {0, 1}},
        {cskLine, 0, {u"Sheet1!$B$1:$B$3"_s, u"Sheet1!$C$1:$C$3"_s}, u"Sheet1!$A$1:$A$3"_s, {0, 1}},
        {cskPie, 0, {u"Sheet1!$C$1:$C$3"_s}, u"Sheet1!$A$1:$A$3"_s, {}},
        {cskScatter, 0, {u"Sheet1!$C$1:$C$3"_s}, u"Sheet1!$D$1:$D$3"_s, {0, 1}},
    };
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        TDrwChart *c = charts.GetItem(i);
        ASSERT_TRUE(c->Error().isEmpty()) << c->Error().toStdString();
        EXPECT_EQ(c->DisplayName(), u"Chart %1"_s.arg(i + 1));
        ASSERT_NE(c->PlotArea(), nullptr);
        ASSERT_NE(c->PlotArea()->Style(), nullptr);
        EXPECT_EQ(c->PlotArea()->Style()->StyleKind(), want[i].style);
        EXPECT_EQ(c->PlotArea()->Style()->Kind(), want[i].kind);
        ASSERT_EQ(c->SeriesCount(), int(want[i].values.size()));
        for (int k = 0; k < c->SeriesCount(); ++k) {
            EXPECT_EQ(c->Serie(k)->Values(), want[i].values[std::size_t(k)]);
            EXPECT_EQ(c->Serie(k)->Category(), want[i].category);
            EXPECT_EQ(c->Serie(k)->ValueCount(), 3);
        }
        if (!want[i].axes.empty())
            EXPECT_EQ(c->Axes(), want[i].axes);
        // LibreOffice gives every chart a legend at the right and the chart area a frame.
        ASSERT_NE(c->PlotArea()->Style()->Legend(), nullptr);
        EXPECT_EQ(c->PlotArea()->Style()->Legend()->Position(), lpRight);
        ASSERT_NE(c->Frame(), nullptr);
        EXPECT_NE(c->Frame()->AreaFormat(), nullptr);
    }
    // The bar chart's title, and its axes' scaling and ticks.
    TDrwChart *bar = charts.GetItem(0);
    int titles = 0;
    for (int i = 0; i < bar->LabelCount(); ++i)
        if (bar->Label(i)->LinkedTo() == 1) {
            ++titles;
            EXPECT_EQ(bar->Label(i)->Text(), u"Bars"_s);
        }
    EXPECT_EQ(titles, 1);
    ASSERT_NE(bar->PlotArea()->ValueAxis(), nullptr);
    ASSERT_NE(bar->PlotArea()->ValueAxis()->Scaling(), nullptr);
    ASSERT_NE(bar->PlotArea()->CategoryAxis()->Scaling(), nullptr);
    ASSERT_NE(bar->PlotArea()->ValueAxis()->TickFormat(), nullptr);
    EXPECT_EQ(bar->PlotArea()->SerieAxis(), nullptr);
    auto *bars = dynamic_cast<TChartStyleBarColumn *>(bar->PlotArea()->Style());
    ASSERT_NE(bars, nullptr);
    EXPECT_FALSE(bars->Horizontal());

    // Edits in place: the record keeps its size, only the field changes.
    TChartRecord *valueRange = bar->PlotArea()->ValueAxis()->Scaling()->Rec();
    const QByteArray before = valueRange->Data;
    bar->PlotArea()->ValueAxis()->Scaling()->SetMax(40.0);
    EXPECT_EQ(valueRange->Data.size(), before.size());
    EXPECT_EQ(valueRange->Data.mid(16, 24), before.mid(16, 24));
    EXPECT_FALSE(bar->PlotArea()->ValueAxis()->Scaling()->AutoMax());
    bars->SetGapWidth(50);
    bars->SetHorizontal(true);
    bar->PlotArea()->Style()->Legend()->SetPosition(lpBottom);
    bar->Label(0)->SetText(u"Umsatz"_s);
    charts.GetItem(1)->Serie(1)->SetValues(u"Sheet1!$C$1:$C$2"_s);
    EXPECT_EQ(errorOf([&] { bar->PlotArea()->ValueAxis()->Scaling()->SetMin(std::nan("")); }),
              u"Invalid axis value"_s);

    // The line chart as a chart sheet: its records (as written) read as a chart sheet's
    // sub-stream.
    std::vector<Rec> lineRecs;
    charts.GetItem(1)->Shape()->Chart->Write(lineRecs);
    ASSERT_FALSE(lineRecs.empty());
    {
        TMemoryRecordReader reader(std::vector<Rec>(lineRecs.begin() + 1, lineRecs.end()));
        wb.SheetCharts().ReadChartSheet(reader, u"图表"_s, 1, lineRecs.front().Data);
    }
    ASSERT_EQ(wb.SheetCharts().Count(), 1);
    TSheetChart &sheet = wb.SheetCharts().GetItem(0);
    ASSERT_TRUE(sheet.Error().isEmpty()) << sheet.Error().toStdString();
    ASSERT_EQ(sheet.SeriesCount(), 2);
    EXPECT_EQ(sheet.Serie(1)->Values(), u"Sheet1!$C$1:$C$2"_s);
    EXPECT_EQ(sheet.Styles(), std::vector<TChartStyleKind>{cskLine});
    sheet.Serie(0)->SetSerieName(u"\"Erste\""_s);

    wb.SetFilename(out);
    wb.Write();
    {
        TXLSWorkbook back;
        back.SetFilename(out);
        back.Read();
        TDrwCharts &again = back.GetSheet(0)->DrawingCharts();
        ASSERT_EQ(again.Count(), 4);
        TDrwChart *b = again.GetItem(0);
        EXPECT_EQ(b->PlotArea()->ValueAxis()->Scaling()->Max(), 40.0);
        auto *bs = dynamic_cast<TChartStyleBarColumn *>(b->PlotArea()->Style());
        ASSERT_NE(bs, nullptr);
        EXPECT_EQ(bs->GapWidth(), 50);
        EXPECT_TRUE(bs->Horizontal());
        EXPECT_EQ(b->PlotArea()->Style()->Legend()->Position(), lpBottom);
        EXPECT_EQ(b->Label(0)->Text(), u"Umsatz"_s);
        EXPECT_EQ(again.GetItem(1)->Serie(1)->Values(), u"Sheet1!$C$1:$C$2"_s);
        EXPECT_EQ(again.GetItem(3)->Serie(0)->Category(), u"Sheet1!$D$1:$D$3"_s);
        ASSERT_EQ(back.SheetCharts().Count(), 1);
        TSheetChart &s = back.SheetCharts().GetItem(0);
        EXPECT_EQ(s.Name, u"图表"_s);
        ASSERT_EQ(s.SeriesCount(), 2);
        EXPECT_EQ(s.Serie(0)->SerieName(), u"\"Erste\""_s);
        EXPECT_EQ(s.Serie(0)->Values(), u"Sheet1!$B$1:$B$3"_s);
    }
}

} // namespace

// The chart LibreOffice writes for a small bar chart reads and writes back byte for byte; its
// edits and those of the chart kinds above show in LibreOffice.
TEST(ChartRecords, LibreOfficeBarChartRoundTrip)
{
    if (testsupport::sofficePath().isEmpty())
        GTEST_SKIP() << "soffice (LibreOffice) is not installed; the check is skipped";
    const LoCharts &lo = libreOfficeCharts();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString xls = lo.dir.filePath(u"bar.xls"_s);
    ASSERT_TRUE(QFile::exists(xls)) << lo.log.toStdString();
    const auto doc = platform::cfb::Document::fromFile(xls);
    const auto *ws = doc->root().stream(u"Workbook"_s);
    ASSERT_NE(ws, nullptr);
    const QByteArray &d = ws->data();
    Recs all;
    for (qsizetype p = 0; p + 4 <= d.size();) {
        const auto id = std::uint16_t(std::uint8_t(d[p]) | std::uint8_t(d[p + 1]) << 8);
        const auto n = std::uint16_t(std::uint8_t(d[p + 2]) | std::uint8_t(d[p + 3]) << 8);
        all.push_back({id, d.mid(p + 4, n)});
        p += 4 + n;
    }
    int fontCount = 0;
    std::size_t at = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        fontCount += all[i].Id == 0x0031;
        if (all[i].Id == 0x0809 && all[i].Data.mid(2, 2) == u16(0x0020)) {
            at = i;
            break;
        }
    }
    ASSERT_GT(at, 0u) << "no embedded chart in LibreOffice's file";
    std::size_t end = at;
    while (end < all.size() && all[end].Id != 0x000A)
        ++end;
    ASSERT_LT(end, all.size());
    const Recs chart(all.begin() + qsizetype(at), all.begin() + qsizetype(end) + 1);
    Fonts fonts(fontCount);
    RawDrawing host;
    std::unique_ptr<TChartRecord> root;
    EXPECT_EQ(ChartRecordBytes(roundTrip(chart, &fonts, &host, &root)), ChartRecordBytes(chart));
    int begins = 0;
    for (const Rec &rec : chart)
        begins += rec.Id == 0x1033;
    EXPECT_GT(begins, 5);

    // Read as a workbook, the chart is a record tree behind its shape; the workbook written
    // back holds the chart's records as LibreOffice wrote them.
    TXLSWorkbook wb;
    wb.SetFilename(xls);
    wb.Read();
    TEscherDrawing &drawing = wb.GetSheet(0)->Drawing();
    ASSERT_TRUE(drawing.IsParsed()) << drawing.ParseError().toStdString();
    const TShape *shape = nullptr;
    for (int i = 0; i < drawing.GetShapeCount(); ++i)
        if (drawing.GetShape(i)->ObjectType == 5)
            shape = drawing.GetShape(i);
    ASSERT_NE(shape, nullptr);
    ASSERT_NE(shape->Chart, nullptr) << shape->ChartError.toStdString();
    const QString copy = dir.filePath(u"copy.xls"_s);
    wb.SetFilename(copy);
    wb.Write();
    const auto out = platform::cfb::Document::fromFile(copy);
    const QByteArray &o = out->root().stream(u"Workbook"_s)->data();
    const QByteArray chartBytes = ChartRecordBytes(chart);
    EXPECT_TRUE(o.contains(chartBytes));

    // The chart model: the series' references, the chart group and the axes. References name
    // the sheet by its current name.
    TDrwCharts &charts = wb.GetSheet(0)->DrawingCharts();
    ASSERT_EQ(charts.Count(), 1);
    TDrwChart *c = charts.GetItem(0);
    ASSERT_TRUE(c->Error().isEmpty()) << c->Error().toStdString();
    ASSERT_EQ(c->SeriesCount(), 1);
    EXPECT_EQ(c->Serie(0)->Values(), u"Sheet1!$B$1:$B$3"_s);
    EXPECT_EQ(c->Serie(0)->Category(), u"Sheet1!$A$1:$A$3"_s);
    EXPECT_EQ(c->Styles(), std::vector<TChartStyleKind>{cskBarColumn});
    wb.GetSheet(0)->SetName(u"Data"_s);
    EXPECT_EQ(c->Serie(0)->Values(), u"Data!$B$1:$B$3"_s);
    // Edits: the values of the first chart, and a line of a chart added over two columns.
    c->Serie(0)->SetValues(u"Data!$B$1:$B$2"_s);
    c->Serie(0)->SetSerieName(u"\"Sales\""_s);
    EXPECT_EQ(c->Serie(0)->ValueCount(), 2);
    wb.GetSheet(0)->SetAsInteger(2, 0, 7);
    wb.GetSheet(0)->SetAsInteger(2, 1, 8);
    wb.GetSheet(0)->SetAsInteger(2, 2, 9);
    TDrwChart *added = charts.Add(u"Data!$A$1:$C$3"_s, 4, 6, 10, 20);
    ASSERT_EQ(added->SeriesCount(), 2);
    EXPECT_EQ(added->Serie(1)->Values(), u"Data!$C$1:$C$3"_s);
    EXPECT_EQ(added->Serie(1)->Category(), u"Data!$A$1:$A$3"_s);
    const QString edited = dir.filePath(u"edited.xls"_s);
    wb.SetFilename(edited);
    wb.Write();
    {
        TXLSWorkbook back;
        back.SetFilename(edited);
        back.Read();
        TDrwCharts &again = back.GetSheet(0)->DrawingCharts();
        ASSERT_EQ(again.Count(), 2);
        EXPECT_EQ(again.GetItem(0)->Serie(0)->Values(), u"Data!$B$1:$B$2"_s);
        EXPECT_EQ(again.GetItem(0)->Serie(0)->SerieName(), u"\"Sales\""_s);
        ASSERT_EQ(again.GetItem(1)->SeriesCount(), 2);
        EXPECT_EQ(again.GetItem(1)->Serie(0)->Values(), u"Data!$B$1:$B$3"_s);
        EXPECT_EQ(again.GetItem(1)->Serie(1)->Values(), u"Data!$C$1:$C$3"_s);
        EXPECT_EQ(again.GetItem(1)->Col1(), 4);
        EXPECT_EQ(again.GetItem(1)->Row2(), 20);
    }
    // LibreOffice reads both charts with their new references.
    const QString kinds = dir.filePath(u"kinds-edited.xls"_s);
    {
        SCOPED_TRACE("bar, line, pie and scatter charts");
        editChartKinds(kinds);
    }
    const auto back = testsupport::convertWithSoffice({edited, kinds}, u"fods"_s, dir.path());
    QFile fodsOut(dir.filePath(u"edited.fods"_s));
    ASSERT_TRUE(fodsOut.open(QIODevice::ReadOnly)) << back.err.toStdString();
    const QString text = QString::fromUtf8(fodsOut.readAll());
    EXPECT_EQ(text.count(u"<chart:chart "_s), 2);
    EXPECT_TRUE(text.contains(u"Data.$B$1:.$B$2"_s) || text.contains(u"Data.B1:Data.B2"_s))
        << "the first chart's edited values";
    EXPECT_TRUE(text.contains(u"Data.$C$1:.$C$3"_s) || text.contains(u"Data.C1:Data.C3"_s))
        << "the added chart's second series";
    // LibreOffice shows the chart kinds, and the chart sheet as a sheet of its own holding the
    // line chart.
    QFile kindsOut(dir.filePath(u"kinds-edited.fods"_s));
    ASSERT_TRUE(kindsOut.open(QIODevice::ReadOnly)) << back.err.toStdString();
    const QString kindsText = QString::fromUtf8(kindsOut.readAll());
    EXPECT_EQ(kindsText.count(u"<chart:chart "_s), 5);
    EXPECT_TRUE(kindsText.contains(u"table:name=\"图表\""_s));
    EXPECT_TRUE(kindsText.contains(u"Umsatz"_s));
    EXPECT_TRUE(kindsText.contains(u"Erste"_s));

    // Rendered by LibreOffice (first page as PDF, rasterised), our untouched copy looks as
    // LibreOffice's own file does; the edited one does not.
    const QString pdftoppm = QStandardPaths::findExecutable(u"pdftoppm"_s);
    const QString compare = QStandardPaths::findExecutable(u"compare"_s);
    if (pdftoppm.isEmpty() || compare.isEmpty()) {
        if (!qEnvironmentVariableIsEmpty("CI"))
            FAIL() << "pdftoppm (poppler-utils) or compare (ImageMagick) is missing";
        GTEST_SKIP() << "pdftoppm or compare is not installed; the rendering check is skipped";
    }
    const QString kindsCopy = dir.filePath(u"kinds-copy.xls"_s);
    const auto pdf = testsupport::convertWithSoffice(
        {lo.dir.filePath(u"kinds.xls"_s), kindsCopy, kinds}, u"pdf"_s, dir.path());
    const auto page = [&](const QString &name) {
        const QString png = dir.filePath(name);
        testsupport::runProcess(pdftoppm, {u"-png"_s, u"-r"_s, u"50"_s, u"-f"_s, u"1"_s, u"-l"_s,
                                           u"1"_s, dir.filePath(name + u".pdf"_s), png});
        return png + u"-1.png"_s;
    };
    const QString own = page(u"kinds"_s), untouched = page(u"kinds-copy"_s),
                  changed = page(u"kinds-edited"_s);
    ASSERT_TRUE(QFile::exists(own) && QFile::exists(untouched) && QFile::exists(changed))
        << pdf.err.toStdString();
    // compare prints the count of pixels that differ (beyond a small colour tolerance).
    const auto differing = [&](const QString &a, const QString &b) {
        const auto r = testsupport::runProcess(
            compare, {u"-metric"_s, u"AE"_s, u"-fuzz"_s, u"5%"_s, a, b, u"null:"_s});
        bool ok = false;
        const double n = QString::fromUtf8(r.err).trimmed().toDouble(&ok);
        return ok ? n : -1.0;
    };
    EXPECT_EQ(differing(own, untouched), 0.0);
    EXPECT_GT(differing(own, changed), 500.0);
}

// The chart model over a chart made by the library: series references and their value
// count, the name as a literal, the bar shape, the default data point's formats, the sheet
// options, and a chart whose group the model does not know.
TEST(ChartModel, SeriesPropertiesAndBinding)
{
    TXLSWorkbook wb;
    TDrwCharts &charts = wb.GetSheet(0)->DrawingCharts();
    TDrwChart *c = charts.Add(u"Sheet1!$A$1:$A$3"_s, 2, 1, 8, 16);
    ASSERT_EQ(c->SeriesCount(), 1);
    TXLSChartSerie *s = c->Serie(0);
    EXPECT_EQ(s->Values(), u"Sheet1!$A$1:$A$3"_s);
    EXPECT_EQ(s->Category(), QString());
    EXPECT_EQ(s->ValueCount(), 3);
    s->SetValues(u"Sheet1!$A$1:$B$3"_s);
    EXPECT_EQ(s->ValueCount(), 6);
    s->SetValues(u"Sheet1!$D$4"_s);
    EXPECT_EQ(s->ValueCount(), 1);

    EXPECT_EQ(s->SerieName(), QString());
    s->SetSerieName(u"\"Revenue"_s);   // the closing quote may be left out
    EXPECT_EQ(s->SerieName(), u"\"Revenue\""_s);
    EXPECT_EQ(s->Values(), u"Sheet1!$D$4"_s); // the AI after the inserted SERIESTEXT
    s->SetSerieName(u"\""_s + QString(300, u'x') + u"\""_s);
    EXPECT_EQ(s->SerieName().size(), 257);
    s->SetSerieName(u"Sheet1!$A$1"_s);
    wb.GetSheet(0)->SetAsString(0, 0, u"from a cell"_s);
    EXPECT_EQ(s->SerieName(), u"Sheet1!$A$1"_s);

    EXPECT_EQ(s->Geomtery(), sigDefault);
    for (TChartGeometry g : {sigCylinder, sigPyramid, sigChoppedPyramid, sigCone, sigChoppedCone}) {
        s->SetGeomtery(g);
        EXPECT_EQ(s->Geomtery(), g);
    }
    EXPECT_FALSE(s->HasDefDataPoint());
    s->SetHasDefDataPoint(true);
    EXPECT_TRUE(s->HasDefDataPoint());
    s->SetHasDefDataPoint(false);   // the formats stay
    EXPECT_TRUE(s->HasDefDataPoint());

    EXPECT_EQ(c->SheetOptions(), csoOnlyVisibleCells);
    c->SetSheetOptions(csoDoNotSize);
    EXPECT_EQ(c->SheetOptions(), csoDoNotSize);
    EXPECT_EQ(c->Axes(), (std::vector<int>{0, 1}));
    EXPECT_EQ(errorOf([&] { c->Serie(1); }), u"List index out of bounds (1)"_s);
    EXPECT_EQ(errorOf([&] { charts.Add(u"Sheet1!nonsense"_s, 0, 0, 1, 1); }),
              u"Invalid area reference"_s);
    EXPECT_EQ(charts.Count(), 1);

    // A chart group the model does not know: the chart is kept and refuses changes.
    TShape *shape = c->Shape();
    TChartRecord *chart = nullptr;
    for (const auto &r : shape->Chart->Root->Children)
        if (r->Id == 0x1002)
            chart = r.get();
    ASSERT_NE(chart, nullptr);
    for (const auto &r : chart->Children)
        if (r->Id == 0x1041)
            for (const auto &k : r->Children)
                if (k->Id == 0x1014)
                    k->Children.front()->Id = 0x1234;
    c->BindRecords();
    EXPECT_EQ(c->Error(), u"Unknown chart style 1234"_s);
    EXPECT_EQ(errorOf([&] { c->Serie(0); }),
              u"The chart can not be changed: Unknown chart style 1234"_s);
    charts.Delete(0);
    EXPECT_EQ(charts.Count(), 0);
    EXPECT_EQ(wb.GetSheet(0)->Drawing().GetShapeCount(), 0);
}

// The frame of a chart with a gel fill: its property table is read from the first OPT and
// set in place; the records after it (a tertiary OPT) are kept. Bytes stay as read until a
// property is set. Fields beyond a record and gel data that do not open with an OPT are
// refused.
TEST(ChartModel, FramesAndGelFill)
{
    TXLSWorkbook wb;
    TDrwChart *c = wb.GetSheet(0)->DrawingCharts().Add(u"Sheet1!$A$1:$A$3"_s, 2, 1, 8, 16);
    TChartRecord *frame = c->Frame()->Rec();
    ASSERT_NE(c->Frame()->LineFormat(), nullptr);
    ASSERT_NE(c->Frame()->AreaFormat(), nullptr);
    EXPECT_EQ(c->Frame()->GelFrame(), nullptr);
    TOPT fill;
    fill.AddValue(0x0180, 7);
    fill.AddValue(0x0181, 0x00FF0000);
    fill.UpdateInstance();
    QByteArray gel;
    fill.WriteTo(gel);
    const QByteArray tertiary = hex("3300" "22F1" "06000000" "FF010000" "0000");
    gel += tertiary;
    TChartRecord *g = frame->InsertRecord(-1, 0, true, 0x1066);
    g->Data = gel;
    c->BindRecords();
    ASSERT_TRUE(c->Error().isEmpty()) << c->Error().toStdString();
    TGelFrame *gf = c->Frame()->GelFrame();
    ASSERT_NE(gf, nullptr);
    EXPECT_EQ(gf->GetValue(0x0181), 0x00FF0000);
    EXPECT_EQ(gf->GetValue(0x0182), -1);
    EXPECT_EQ(g->Data, gel);
    gf->SetValue(0x0181, 0x0000FF00);
    gf->SetValue(0x0182, 0x10000);
    EXPECT_EQ(gf->GetValue(0x0181), 0x0000FF00);
    EXPECT_TRUE(g->Data.endsWith(tertiary));
    TOPT back;
    back.ReadFromData(g->Data.mid(8, g->Data.size() - 8 - tertiary.size()), 3);
    EXPECT_EQ(back.GetValue(0x0182), 0x10000);
    EXPECT_EQ(back.GetValue(0x0180), 7);

    // Line and area formats edit their bytes in place; the auto flag with them.
    TLineFormat *line = c->Frame()->LineFormat();
    line->SetColor(0x123456);
    line->SetWeight(-1);
    line->SetAuto(false);
    EXPECT_EQ(line->Color(), 0x123456u);
    EXPECT_EQ(line->Weight(), -1);
    EXPECT_FALSE(line->Auto());
    EXPECT_EQ(line->Rec()->Data.size(), 12);
    c->Frame()->AreaFormat()->SetForegroundColor(0xABCDEF);
    EXPECT_EQ(c->Frame()->AreaFormat()->ForegroundColor(), 0xABCDEFu);

    // The chart group's legend, the axes' ticks and a record too short for its field.
    TChartStyle *style = c->PlotArea()->Style();
    ASSERT_NE(style, nullptr);
    EXPECT_EQ(style->Kind(), 3);
    ASSERT_NE(style->Legend(), nullptr);
    style->Legend()->SetPosition(lpTop);
    EXPECT_EQ(style->Legend()->Position(), lpTop);
    ASSERT_NE(c->PlotArea()->CategoryAxis(), nullptr);
    ASSERT_NE(c->PlotArea()->CategoryAxis()->TickFormat(), nullptr);
    c->PlotArea()->CategoryAxis()->TickFormat()->SetMajorTick(3);
    EXPECT_EQ(c->PlotArea()->CategoryAxis()->TickFormat()->MajorTick(), 3);
    style->Legend()->Rec()->Data.truncate(10);
    EXPECT_EQ(errorOf([&] { style->Legend()->Position(); }), u"Property has no data"_s);
    EXPECT_EQ(errorOf([&] { style->Legend()->SetPosition(lpLeft); }), u"Property has no data"_s);
    ASSERT_NE(c->DefaultTextA(), nullptr);
    EXPECT_NE(c->DefaultTextA()->Font(), nullptr);

    // Gel data that do not open with an OPT: the chart is kept with its error.
    g->Data = tertiary;
    c->BindRecords();
    EXPECT_EQ(c->Error(), u"First MSO record in Gelframe is not OPT"_s);
    EXPECT_EQ(errorOf([&] { c->PlotArea(); }),
              u"The chart can not be changed: First MSO record in Gelframe is not OPT"_s);
}
