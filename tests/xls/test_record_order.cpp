// The record lists of a workbook read from a file: a sheet's records stay where the file had
// them (unknown records are written back in their place), a default record met twice takes
// the place of the first, and defaults a file lacks join its records in the default order.
#include "XLSDefaultRecords.h"
#include "XLSError.h"
#include "XLSWorkbook.h"

#include "BiffBytes.h"
#include "platform/CompoundFile.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace biffbytes;
using namespace biffbytes::build;

namespace {

QByteArray window2()
{
    QByteArray d = le16(0x06B6) + le16(0) + le16(0) + le32(64) + le16(0) + le16(0) + le32(0);
    return rec(XLSRec::WINDOW2, d);
}

// SELECTION of pane 3 with the given areas (first row, last row, first column, last column).
QByteArray selection(const std::vector<std::array<int, 4>> &areas)
{
    QByteArray d = QByteArray(1, '\3') + le16(areas[0][0]) + le16(areas[0][2]) + le16(0) +
                   le16(int(areas.size()));
    for (const auto &a : areas)
        d += le16(a[0]) + le16(a[1]) + char(a[2]) + char(a[3]);
    return rec(XLSRec::SELECTION, d);
}

struct Book {
    QTemporaryDir dir;
    TXLSWorkbook wb;
    int files = 0;

    void read(const QByteArray &stream)
    {
        platform::cfb::Document doc;
        doc.root().createStream(u"Workbook"_s).data() = stream;
        const QString path = dir.filePath(u"in%1.xls"_s.arg(files++));
        doc.saveToFile(path);
        wb.SetFilename(path);
        wb.Read();
    }
    // Writes the workbook and gives the records of its stream.
    std::vector<Rec> write()
    {
        const QString path = dir.filePath(u"out%1.xls"_s.arg(files++));
        wb.SetFilename(path);
        wb.Write();
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return records(workbookStream(f.readAll()));
    }
};

std::vector<std::uint16_t> ids(const TBaseRecordStorage &s)
{
    std::vector<std::uint16_t> out;
    for (int i = 0; i < s.Count(); ++i)
        if (const TXLSRawRecord *r = s.GetItem(i))
            out.push_back(r->Id);
    return out;
}

// The records of sheet sub-stream n (0-based) of a written stream, BOF to EOF.
std::vector<Rec> sheetRecords(const std::vector<Rec> &all, int n)
{
    int depth = 0, seen = -1;
    std::vector<Rec> out;
    for (const Rec &r : all) {
        if (r.id == XLSRec::BOF) {
            if (depth++ == 0 && u16(r.data, 2) == 0x0010)
                ++seen;
        }
        if (seen == n && depth > 0)
            out.push_back(r);
        if (r.id == XLSRec::EOF_ && --depth == 0 && seen == n)
            break;
    }
    return out;
}

int indexOf(const std::vector<Rec> &recs, std::uint16_t id, int from = 0)
{
    for (int i = from; i < int(recs.size()); ++i)
        if (recs[size_t(i)].id == id)
            return i;
    return -1;
}

} // namespace

// Unknown records before the cells, after them and after WINDOW2 are written back right
// where they stood, not gathered before the sheet's EOF.
TEST(RecordOrder, UnknownSheetRecordsStayInPlace)
{
    Book b;
    const QByteArray sheet = rec(0x0880, "a") + number(0, 0, 1.5) + number(1, 2, 2.5) + rec(0x0881, "b") +
                             window2() + rec(0x0882, "c") + selection({{0, 0, 0, 0}});
    b.read(book8({u"S"_s}, {sheet}));
    const std::vector<std::uint16_t> got = ids(b.wb.Sheets()[0]->Records());
    const auto at = [&](std::uint16_t id) {
        return int(std::find(got.begin(), got.end(), id) - got.begin());
    };
    ASSERT_EQ(got.front(), XLSRec::BOF);
    EXPECT_EQ(got[1], 0x0880);
    EXPECT_EQ(at(XLSRec::GroupCells) + 1, at(0x0881));
    EXPECT_EQ(at(0x0881) + 1, at(XLSRec::WINDOW2));
    EXPECT_EQ(at(XLSRec::WINDOW2) + 1, at(0x0882));
    EXPECT_EQ(got.back(), XLSRec::EOF_);
    // every default of the set is there once
    for (std::uint16_t id : {XLSRec::CALCMODE, XLSRec::DIMENSIONS, XLSRec::GroupObjects, XLSRec::SELECTION})
        EXPECT_EQ(std::count(got.begin(), got.end(), id), 1) << id;

    const std::vector<Rec> out = sheetRecords(b.write(), 0);
    ASSERT_GE(out.size(), 5u);
    EXPECT_EQ(out[1].id, 0x0880);
    EXPECT_EQ(out[1].data, "a");
    int lastCell = -1; // NUMBER, RK or MULRK
    for (int i = 0; i < int(out.size()); ++i)
        if (out[size_t(i)].id == 0x0203 || out[size_t(i)].id == 0x027E || out[size_t(i)].id == 0x00BD)
            lastCell = i;
    ASSERT_GT(lastCell, 1);
    EXPECT_EQ(out[size_t(lastCell) + 1].id, 0x0881);
    EXPECT_EQ(out[size_t(lastCell) + 2].id, XLSRec::WINDOW2);
    EXPECT_EQ(out[size_t(lastCell) + 3].id, 0x0882);
    EXPECT_EQ(out.back().id, XLSRec::EOF_);
    EXPECT_EQ(indexOf(out, XLSRec::SELECTION), int(out.size()) - 2);

    // read again, the copy has the same order
    Book again;
    QFile f(b.dir.filePath(u"out%1.xls"_s.arg(b.files - 1)));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    again.read(workbookStream(f.readAll()));
    EXPECT_EQ(ids(again.wb.Sheets()[0]->Records()), got);
    EXPECT_EQ(again.wb.Sheets()[0]->GetAsFloat(1, 2), 2.5);
}

// A default record met twice: the second takes the place of the first, whatever its size, and
// is written once. The set's own update still refuses another size.
TEST(RecordOrder, RepeatedDefaultRecordReplacesTheFirst)
{
    for (bool sameSize : {false, true}) {
        SCOPED_TRACE(sameSize);
        Book b;
        const QByteArray second = sameSize ? selection({{4, 4, 2, 2}})
                                           : selection({{4, 4, 2, 2}, {7, 9, 1, 3}});
        const QByteArray sheet = number(0, 0, 1) + window2() + selection({{0, 0, 0, 0}}) + second;
        b.read(book8({u"S"_s}, {sheet}));
        const TRecordStorageSheet &r = b.wb.Sheets()[0]->Records();
        const std::vector<std::uint16_t> got = ids(r);
        EXPECT_EQ(std::count(got.begin(), got.end(), XLSRec::SELECTION), 1);
        EXPECT_EQ(r.GetData(XLSRec::SELECTION), second.mid(4));

        const std::vector<Rec> out = sheetRecords(b.write(), 0);
        int selections = 0;
        for (const Rec &x : out)
            if (x.id == XLSRec::SELECTION) {
                ++selections;
                EXPECT_EQ(x.data, second.mid(4));
            }
        EXPECT_EQ(selections, 1);
    }
    TRecordStorageSheet s;
    s.UpdateDefault(XLSRec::SELECTION, selection({{0, 0, 0, 0}}).mid(4));
    try {
        s.UpdateDefault(XLSRec::SELECTION, selection({{0, 0, 0, 0}, {1, 1, 1, 1}}).mid(4));
        ADD_FAILURE() << "no error";
    } catch (const EXLSError &e) {
        EXPECT_EQ(e.message(), u"Size missmatch on default record 001D"_s);
    }
}

// A sheet cut short after its cells: the defaults it lacks follow its cells, so the copy is a
// whole sheet again.
TEST(RecordOrder, DefaultsMissingFromAFileFollowTheRecordsItHad)
{
    Book b;
    // The sheet has none of its defaults but the BOF and the EOF (a stream without the EOF is
    // a file cut short, never read).
    const QByteArray stream = book8({u"S"_s}, {number(0, 0, 3.25) + rec(0x0883, "z")});
    b.read(stream);
    const std::vector<std::uint16_t> got = ids(b.wb.Sheets()[0]->Records());
    const auto at = [&](std::uint16_t id) {
        return int(std::find(got.begin(), got.end(), id) - got.begin());
    };
    EXPECT_EQ(got.front(), XLSRec::BOF);
    EXPECT_LT(at(XLSRec::GroupCells), at(XLSRec::WINDOW2));
    EXPECT_LT(at(XLSRec::WINDOW2), at(XLSRec::SELECTION));
    EXPECT_LT(at(XLSRec::SELECTION), at(XLSRec::EOF_));
    EXPECT_LT(at(0x0883), int(got.size()));

    const std::vector<Rec> out = sheetRecords(b.write(), 0);
    EXPECT_EQ(out.front().id, XLSRec::BOF);
    EXPECT_EQ(out.back().id, XLSRec::EOF_);
    EXPECT_GE(indexOf(out, XLSRec::WINDOW2), 0);
    EXPECT_GE(indexOf(out, 0x0883), 0);
    Book again;
    QFile f(b.dir.filePath(u"out%1.xls"_s.arg(b.files - 1)));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    again.read(workbookStream(f.readAll()));
    EXPECT_EQ(again.wb.Sheets()[0]->GetAsFloat(0, 0), 3.25);
}

// A sheet made by the program (not read) is written with the whole default set; a sheet's
// settings made before the write are kept.
TEST(RecordOrder, NewSheetsGetTheWholeDefaultSet)
{
    Book b;
    b.wb.GetSheet(0)->SetAsString(0, 0, u"x"_s);
    b.wb.GetSheet(0)->Records().SetDefColWidth(12);
    EXPECT_TRUE(b.wb.GetSheet(0)->Records().IsEmpty());
    const std::vector<Rec> out = sheetRecords(b.write(), 0);
    std::vector<std::uint16_t> written;
    for (const Rec &r : out)
        written.push_back(r.id);
    const std::vector<std::uint16_t> expectStart = {XLSRec::BOF, XLSRec::CALCMODE, XLSRec::CALCCOUNT,
                                                    XLSRec::REFMODE, XLSRec::ITERATION, XLSRec::DELTA};
    EXPECT_TRUE(std::equal(expectStart.begin(), expectStart.end(), written.begin()));
    const int w = indexOf(out, XLSRec::DEFCOLWIDTH);
    ASSERT_GE(w, 0);
    EXPECT_EQ(u16(out[size_t(w)].data, 0), 12);
    EXPECT_EQ(out.back().id, XLSRec::EOF_);
}
