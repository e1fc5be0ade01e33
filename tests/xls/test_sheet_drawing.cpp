// The keeping drawing layer: a sheet's drawing records, embedded-chart sub-streams, notes, the
// picture store and chart sheets are consumed in step and written back unchanged.
#include "CompoundFile.h"
#include "TestSupport.h"
#include "XLSError.h"
#include "drawing/XLSDrawing.h"

#include <gtest/gtest.h>

#include <QtEndian>

#include <vector>

namespace {

using Rec = TMemoryRecordReader::Rec;

QByteArray bofData(std::uint16_t type)
{
    QByteArray d(16, '\0');
    d[0] = 0x00;
    d[1] = 0x06;
    d[2] = char(type & 0xFF);
    d[3] = char(type >> 8);
    return d;
}

std::vector<Rec> written(const std::function<void(const TRecordSink &)> &write)
{
    std::vector<Rec> out;
    write([&](std::uint16_t id, const QByteArray &d) { out.push_back({id, d}); });
    return out;
}

void expectSame(const std::vector<Rec> &a, const std::vector<Rec> &b)
{
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].Id, b[i].Id) << i;
        EXPECT_EQ(a[i].Data, b[i].Data) << i;
    }
}

} // namespace

// A drawing with a text box (TXO and its CONTINUE records) and an embedded chart whose
// sub-stream holds its own BOF...EOF: all of it belongs to the drawing; the reader goes on at
// the NOTE record, and the chart's BOF is never seen as a chart sheet.
TEST(SheetDrawing, KeepsDrawingRecordsAndEmbeddedChart)
{
    const std::vector<Rec> drawing = {
        {0x005D, QByteArray("obj1")},
        {0x00EC, QByteArray("dg2")},
        {0x01B6, QByteArray("txo")},
        {0x003C, QByteArray("text")},
        {0x003C, QByteArray("runs")},
        {0x00EC, QByteArray("dg3")},
        {0x005D, QByteArray("chartobj")},
        {0x0809, bofData(0x0020)},
        {0x1001, QByteArray("units")},
        {0x0809, bofData(0x0020)}, // nested sub-stream
        {0x000A, QByteArray()},
        {0x1033, QByteArray()},
        {0x000A, QByteArray()},
    };
    TMemoryRecordReader reader;
    for (const Rec &r : drawing)
        reader.Add(r.Id, r.Data);
    reader.Add(0x001C, QByteArray("note"));
    reader.Add(0x023E, QByteArray(18, '\0'));

    TEscherDrawing d(nullptr, nullptr, nullptr);
    d.LoadFromStream(QByteArray("dg1"), reader);
    EXPECT_EQ(reader.PeekRecId(), 0x001C);
    std::uint16_t id;
    QByteArray note;
    ASSERT_TRUE(reader.ReadRecord(id, note));
    d.AssignNote(1, 2, QStringLiteral("me"), 0, 1, note);
    EXPECT_EQ(d.GetShapeCount(), 3); // two OBJ and one note

    std::vector<Rec> expected = {{0x00EC, QByteArray("dg1")}};
    expected.insert(expected.end(), drawing.begin(), drawing.end());
    expected.push_back({0x001C, QByteArray("note")});
    expectSame(written([&](const TRecordSink &s) { d.SaveToStream(s); }), expected);

    d.Clear();
    EXPECT_EQ(d.GetShapeCount(), 0);
    EXPECT_FALSE(d.HasRecords());
}

TEST(SheetDrawing, ChartWithoutEofIsAnError)
{
    TMemoryRecordReader reader({{0x005D, QByteArray("o")},
                                {0x0809, bofData(0x0020)},
                                {0x1001, QByteArray("u")}});
    TEscherDrawing d(nullptr, nullptr, nullptr);
    try {
        d.LoadFromStream(QByteArray("dg"), reader);
        ADD_FAILURE() << "no exception";
    } catch (const EXLSError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Chart sub-stream without EOF"));
    }
}

// A note rebuilt from its values: row, column, options, object id and the author as a
// 16-bit string with the closing pad byte.
TEST(SheetDrawing, NoteFromValues)
{
    TEscherDrawing d(nullptr, nullptr, nullptr);
    d.AssignNote(3, 4, QStringLiteral("Al"), 2, 7);
    const auto out = written([&](const TRecordSink &s) { d.SaveToStream(s); });
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].Id, 0x001C);
    EXPECT_EQ(out[0].Data.toHex(), QByteArray("03000400020007000200014100" "6c0000"));
}

TEST(SheetDrawing, ChartSheetSubStream)
{
    const std::vector<Rec> body = {
        {0x1001, QByteArray("a")},
        {0x00EC, QByteArray("dg")},
        {0x000A, QByteArray()},
    };
    TMemoryRecordReader reader(body);
    reader.Add(0x0809, bofData(0x0010)); // the next worksheet
    TSheetCharts charts(nullptr, nullptr);
    charts.ReadChartSheet(reader, QStringLiteral("Chart1"), 1, bofData(0x0020));
    EXPECT_EQ(reader.PeekRecId(), 0x0809);
    ASSERT_EQ(charts.Count(), 1);
    EXPECT_EQ(charts.GetItem(0).Name, QStringLiteral("Chart1"));
    EXPECT_EQ(charts.GetItem(0).Position, 1);
    std::vector<Rec> expected = {{0x0809, bofData(0x0020)}};
    expected.insert(expected.end(), body.begin(), body.end());
    expectSame(written([&](const TRecordSink &s) { charts.WriteChartSheet(0, s); }), expected);
    EXPECT_THROW(charts.GetItem(1), EXLSError);
}

TEST(SheetDrawing, DrawingGroupJoinsContinuations)
{
    TMemoryRecordReader reader({{0x003C, QByteArray("BB")},
                                {0x00EB, QByteArray("CC")},
                                {0x0085, QByteArray("sheet")}});
    TMSOPictures pics;
    EXPECT_FALSE(pics.HasDefaultProperties());
    ReadMsoDrawingGroup(pics, QByteArray("AA"), reader);
    EXPECT_EQ(reader.PeekRecId(), 0x0085);
    EXPECT_TRUE(pics.HasDefaultProperties());
    expectSame(written([&](const TRecordSink &s) { pics.WriteMsoDrawingGroup(s); }),
               {{0x00EB, QByteArray("AABBCC")}});
    pics.Clear();
    EXPECT_FALSE(pics.HasDefaultProperties());
}

// The workbook stream of a LibreOffice file with a picture store and drawings on its sheets:
// read through the drawing layer and written back, every record comes out as it went in.
TEST(SheetDrawing, LibreOfficeFileRoundTrip)
{
    auto doc = platform::cfb::Document::fromBytes(testsupport::readFixture("xls/lo-biff8.xls"));
    const auto *stream = doc->root().stream(QStringLiteral("Workbook"));
    ASSERT_NE(stream, nullptr);
    const QByteArray &bytes = stream->data();
    TMemoryRecordReader reader;
    for (qsizetype p = 0; p + 4 <= bytes.size();) {
        const auto rid = qFromLittleEndian<std::uint16_t>(bytes.constData() + p);
        const auto len = qFromLittleEndian<std::uint16_t>(bytes.constData() + p + 2);
        ASSERT_LE(p + 4 + len, bytes.size());
        reader.Add(rid, bytes.mid(p + 4, len));
        p += 4 + len;
    }
    const std::size_t total = reader.Count();

    std::vector<Rec> out;
    auto sink = [&](std::uint16_t i, const QByteArray &d) { out.push_back({i, d}); };
    int drawings = 0;
    std::uint16_t id;
    QByteArray data;
    while (reader.ReadRecord(id, data)) {
        if (id == 0x00EB) {
            TMSOPictures pics;
            ReadMsoDrawingGroup(pics, data, reader);
            pics.WriteMsoDrawingGroup(sink);
        } else if (id == 0x00EC) {
            TEscherDrawing d(nullptr, nullptr, nullptr);
            d.LoadFromStream(data, reader);
            d.SaveToStream(sink);
            ++drawings;
        } else {
            out.push_back({id, data});
        }
    }
    EXPECT_GT(drawings, 0);
    EXPECT_EQ(out.size(), total);
    QByteArray again;
    for (const Rec &r : out) {
        char head[4];
        qToLittleEndian<std::uint16_t>(r.Id, head);
        qToLittleEndian<std::uint16_t>(static_cast<std::uint16_t>(r.Data.size()), head + 2);
        again.append(head, 4).append(r.Data);
    }
    EXPECT_EQ(again, bytes.left(again.size()));
}
