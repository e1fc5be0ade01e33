// Details of the workbook component: the style list read and written, the formula handler's
// sheet data look-ups and file name, equal shared strings counted as uses.
#include "XLSError.h"
#include "XLSFonts.h"
#include "XLSFormulaHandler.h"
#include "XLSNames.h"
#include "XLSSST.h"
#include "XLSSheetView.h"
#include "XLSWorkbook.h"

#include "BiffBytes.h"
#include "platform/CompoundFile.h"

#include <QFile>
#include <QJsonArray>
#include <map>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace biffbytes;
using namespace biffbytes::build;

namespace {

struct Files {
    QTemporaryDir dir;
    int n = 0;
    QString compound(const QByteArray &stream, const QString &streamName = u"Workbook"_s)
    {
        platform::cfb::Document doc;
        doc.root().createStream(streamName).data() = stream;
        const QString path = dir.filePath(u"f%1.xls"_s.arg(n++));
        doc.saveToFile(path);
        return path;
    }
    QString name() { return dir.filePath(u"w%1.xls"_s.arg(n++)); }
};

std::vector<Rec> writtenRecords(const QString &path, const QString &streamName = u"Workbook"_s)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return records(workbookStream(f.readAll(), streamName));
}

std::vector<QByteArray> styleRecords(const std::vector<Rec> &recs)
{
    std::vector<QByteArray> out;
    for (const Rec &r : recs)
        if (r.id == 0x0293)
            out.push_back(r.data);
    return out;
}

// STYLE records: built-in Normal, and a user-defined style "Mine" on XF 0x15.
QByteArray builtInNormal() { return QByteArray("\x00\x80\x00\xFF", 4); }
QByteArray userStyle8() { return le16(0x0015) + le16(4) + QByteArray(1, '\1') + le16('M') + le16('i') + le16('n') + le16('e'); }

} // namespace

// STYLE records read go into the style list (not kept raw) and are written from it with the
// cell formats; a new workbook writes the six built-in styles.
TEST(WorkbookStyles, ReadIntoTheListAndWrittenFromIt)
{
    Files files;
    TXLSWorkbook wb;
    const QByteArray globals = rec(0x0293, builtInNormal()) + rec(0x0293, userStyle8());
    wb.SetFilename(files.compound(book8({u"S"_s}, {number(0, 0, 1)}, globals)));
    wb.Read();
    ASSERT_EQ(wb.Styles().size(), 2u);
    EXPECT_EQ(wb.Styles()[0], builtInNormal());
    EXPECT_EQ(wb.Styles()[1], userStyle8());
    EXPECT_LT(wb.GlobalRecords().FindRecord(0x0293), 0);

    const QString out = files.name();
    wb.SetFilename(out);
    wb.Write();
    const std::vector<Rec> recs = writtenRecords(out);
    EXPECT_EQ(styleRecords(recs), (std::vector<QByteArray>{builtInNormal(), userStyle8()}));
    // after the cell formats
    int lastXF = -1, firstStyle = -1;
    for (int i = 0; i < int(recs.size()); ++i) {
        if (recs[size_t(i)].id == 0x00E0)
            lastXF = i;
        if (recs[size_t(i)].id == 0x0293 && firstStyle < 0)
            firstStyle = i;
    }
    EXPECT_EQ(firstStyle, lastXF + 1);

    // the same workbook as Excel 5.0: the user-defined name in 8-bit text
    const QString out5 = files.name();
    wb.SetVersion(xvExcel50);
    wb.SetFilename(out5);
    wb.Write();
    EXPECT_EQ(styleRecords(writtenRecords(out5, u"Book"_s)),
              (std::vector<QByteArray>{builtInNormal(), le16(0x0015) + char(4) + "Mine"}));

    // cleared: the built-in six again
    wb.Clear();
    EXPECT_TRUE(wb.Styles().empty());
    wb.SetVersion(xvExcel97);
    const QString fresh = files.name();
    wb.SetFilename(fresh);
    wb.Write();
    EXPECT_EQ(styleRecords(writtenRecords(fresh)).size(), 6u);
}

// An Excel 5.0 file's user-defined style (8-bit name) is kept in the Excel 97 layout, so that a
// copy written as Excel 97 holds a valid STYLE record.
TEST(WorkbookStyles, Excel5StylesBecomeExcel97Records)
{
    Files files;
    QByteArray globals = bof5(0x0005);
    globals += rec(0x0031, le16(200) + le16(0) + le16(0x7FFF) + le16(400) + le16(0) + char(0) +
                               char(0) + char(0) + char(0) + char(5) + "Arial");
    globals += rec(0x00E0, QByteArray(16, '\0'));
    globals += rec(0x0293, builtInNormal());
    globals += rec(0x0293, le16(0x0015) + char(4) + "Mine");
    globals += rec(0x0085, le32(0) + char(0) + char(0) + char(1) + "S");
    globals += eof();
    const QByteArray sheet = bof5(0x0010) + number(0, 0, 2) + eof();
    TXLSWorkbook wb;
    wb.SetFilename(files.compound(globals + sheet, u"Book"_s));
    wb.Read();
    ASSERT_EQ(wb.Version(), xvExcel50);
    ASSERT_EQ(wb.Styles().size(), 2u);
    EXPECT_EQ(wb.Styles()[1], userStyle8().left(4) + QByteArray(1, '\1') + userStyle8().mid(5));
    wb.SetVersion(xvExcel97);
    const QString out = files.name();
    wb.SetFilename(out);
    wb.Write();
    EXPECT_EQ(styleRecords(writtenRecords(out)), (std::vector<QByteArray>{builtInNormal(), userStyle8()}));
}

TEST(WorkbookStyles, DamagedStyleRecordsAreRefused)
{
    Files files;
    for (const QByteArray &body : {QByteArray("\x00", 1), QByteArray("\x00\x80\x00", 3),
                                   le16(0x15) + le16(9) + QByteArray(1, '\1') + "ab"}) {
        SCOPED_TRACE(body.toHex().constData());
        TXLSWorkbook wb;
        wb.SetFilename(files.compound(book8({u"S"_s}, {number(0, 0, 1)}, rec(0x0293, body))));
        try {
            wb.Read();
            ADD_FAILURE() << "read";
        } catch (const EXLSError &e) {
            EXPECT_TRUE(e.message().contains(u"Bad record in file"_s)) << e.message().toStdString();
        }
    }
}

// The formula handler's sheet data look-up: kind 0 a sheet's name, kind 1 the text of one of
// its cells; and the file name without its folder after a read.
TEST(WorkbookFormulaHandler, SheetDataLookupsAndFileName)
{
    Files files;
    TXLSWorkbook wb;
    wb.GetSheet(0)->SetAsString(2, 3, u"芯片"_s);
    wb.GetSheet(0)->SetAsInteger(0, 0, 25);
    const TFormulaHandler &h = wb.FormulaHandler();
    EXPECT_EQ(h.SheetData(0, 0), wb.GetSheet(0)->Name());
    EXPECT_EQ(h.SheetData(1, 0, 2, 3), u"芯片"_s);
    EXPECT_EQ(h.SheetData(1, 0, 0, 0), u"25"_s);
    EXPECT_EQ(h.SheetData(1, 0, 9, 9), QString());
    EXPECT_EQ(h.SheetData(1, 5, 0, 0), QString());
    EXPECT_EQ(h.SheetData(1, 0, -1, 0), QString());
    EXPECT_EQ(h.SheetData(7, 0), QString());

    EXPECT_TRUE(h.WorkbookFileName.isEmpty());
    const QString path = files.compound(book8({u"S"_s}, {number(0, 0, 1)}));
    wb.SetFilename(path);
    wb.Read();
    EXPECT_EQ(wb.FormulaHandler().WorkbookFileName, QFileInfo(path).fileName());
}

// A string equal to one already in the table is one more use of it, whatever uses the new
// entry carried (a string read from a file carries none yet).
TEST(SharedStringUses, EqualStringAddsOneUse)
{
    TXFonts fonts;
    TSST2 sst(&fonts);
    TSSTEntry *a = sst.AddString(u"dup"_s);
    EXPECT_EQ(a->refCount, 1);
    TSSTEntry *b = sst.AddString(u"dup"_s);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->refCount, 2);

    const QByteArray one = le16(3) + QByteArray(1, 0) + QByteArray("dup");
    const QByteArray data = le32(2) + le32(2) + one + one;
    TSST2 read(&fonts);
    TSSTMemoryIO io(data);
    read.ReadSST(io, int(data.size()));
    ASSERT_EQ(read.ItemCount(), 2);
    ASSERT_EQ(read.GetItem(0), read.GetItem(1));
    EXPECT_EQ(read.GetItem(0)->refCount, 1); // the second one's use
}

// The cell writer writes a cell's format index unchanged for every target: each of them gets
// the workbook's own list of cell formats (Excel 5.0 and 4.0 files too), so no index needs the
// offsets of the fixed Excel 5.0 and 4.0 format tables. Shown with custom number formats that
// python3-xlrd reads back from each file through the cell's XF.
TEST(WorkbookFormatIndexes, CustomFormatsReadBackByXlrdInEveryVersion)
{
    Files files;
    const std::vector<QString> formats = {u"0.000"_s, u"#,##0.00 \"kg\""_s, u"yyyy-mm-dd"_s,
                                          u"0.00%"_s, u"General"_s, u"00000"_s};
    for (TExcelVersion version : {xvExcel97, xvExcel50, xvExcel40}) {
        SCOPED_TRACE(int(version));
        TXLSWorkbook wb;
        TSheet *s = wb.GetSheet(0);
        for (int i = 0; i < int(formats.size()); ++i) {
            s->SetAsInteger(i, 0, 40000 + i);
            if (formats[size_t(i)] != u"General"_s)
                s->FindCell(i, 0)->SetNumberFormat(formats[size_t(i)]);
        }
        s->SetAsInteger(0, 1, 7); // default format
        wb.SetVersion(version);
        const QString path = files.name();
        wb.SetFilename(path);
        wb.Write();
        const QJsonArray cells =
            xlrdDump(path, {u"--formats"_s})[u"sheets"_s].toArray()[0].toObject()[u"cells"_s].toArray();
        std::map<std::pair<int, int>, QString> got;
        for (const QJsonValue &v : cells) {
            const QJsonArray c = v.toArray();
            got[{c[0].toInt(), c[1].toInt()}] = c[4].toString();
        }
        for (int i = 0; i < int(formats.size()); ++i)
            EXPECT_EQ(got[std::make_pair(i, 0)], formats[size_t(i)]) << i;
        EXPECT_EQ(got[std::make_pair(0, 1)], u"General"_s);
    }
}

// An Excel 5.0 file's WINDOW2 is built from each sheet's options: 0x04A0 and the option bits,
// the first sheet selected, top row and left column 0, 10 bytes.
TEST(WorkbookExcel5, Window2FromTheSheetOptions)
{
    Files files;
    TXLSWorkbook wb;
    wb.Sheets().Add(0);
    wb.GetSheet(0)->SetAsInteger(0, 0, 1);
    wb.GetSheet(1)->SetAsInteger(0, 0, 2);
    SetSheetOptions(wb.GetSheet(0)->Records(), soGridlines | soRowColHeadings | soShowZeros);
    SetSheetOptions(wb.GetSheet(1)->Records(), soShowFormulas);
    wb.GetSheet(1)->Records().SetWord(XLSRec::WINDOW2, 2, 40); // a scrolled view
    wb.Workbook().SetSelectedTab(1);
    wb.SetVersion(xvExcel50);
    const QString path = files.name();
    wb.SetFilename(path);
    wb.Write();
    std::vector<QByteArray> window2;
    for (const Rec &r : writtenRecords(path, u"Book"_s))
        if (r.id == XLSRec::WINDOW2)
            window2.push_back(r.data);
    ASSERT_EQ(window2.size(), 2u);
    EXPECT_EQ(window2[0], le16(0x04A0 | 0x0002 | 0x0004 | 0x0010 | 0x0200) + QByteArray(8, '\0'));
    EXPECT_EQ(window2[1], le16(0x04A0 | 0x0001) + QByteArray(8, '\0'));
}

// Names and external references of an Excel 5.0 file are kept as read and written back in
// place; the Excel 97 name tables (filled by the program here) are not written into an Excel
// 5.0 stream, which could not carry their records, so other programs still read the file.
TEST(WorkbookExcel5, NamesAndExternalReferences)
{
    Files files;
    const QByteArray externCount = rec(0x0016, le16(1));
    const QByteArray externSheet = rec(0x0017, QByteArray("\x02\x03S", 3));
    // NAME "Top": options 0, key 0, 3 characters, 7 bytes of code (ptgRef3d would be BIFF5's
    // 17 bytes; a plain ptgRefV here), no sheet, no texts
    const QByteArray name = rec(0x0018, le16(0) + char(0) + char(3) + le16(4) + le16(0) + le16(0) +
                                            QByteArray(4, '\0') + "Top" + QByteArray("\x44\x00\x00\x00", 4));
    QByteArray globals = bof5(0x0005);
    globals += rec(0x0031, le16(200) + le16(0) + le16(0x7FFF) + le16(400) + le16(0) + char(0) +
                               char(0) + char(0) + char(0) + char(5) + "Arial");
    globals += rec(0x00E0, QByteArray(16, '\0'));
    globals += externCount + externSheet + name;
    globals += rec(0x0085, le32(0) + char(0) + char(0) + char(1) + "S");
    globals += eof();
    TXLSWorkbook wb;
    wb.SetFilename(files.compound(globals + bof5(0x0010) + number(0, 0, 2) + eof(), u"Book"_s));
    wb.Read();
    const QString path = files.name();
    wb.SetFilename(path);
    wb.Write();
    std::vector<QByteArray> kept;
    for (const Rec &r : writtenRecords(path, u"Book"_s))
        if (r.id == 0x0016 || r.id == 0x0017 || r.id == 0x0018)
            kept.push_back(rec(r.id, r.data));
    EXPECT_EQ(kept, (std::vector<QByteArray>{externCount, externSheet, name}));

    // a workbook whose tables hold a name and an external sheet, written as Excel 5.0
    TXLSWorkbook made;
    made.Sheets().Add(0);
    made.GetSheet(0)->SetAsInteger(0, 0, 1);
    made.FormulaHandler().ExternalNames().GetSelfExtSheet(1, 2);
    TInternalName *n = made.GetInternalNames().Add();
    n->SetName(u"Cell"_s);
    n->Formula = QByteArray("\x3A\x00\x00\x00\x00\x00\x00", 7);
    n->FormulaSize = 7;
    made.SetVersion(xvExcel50);
    const QString out = files.name();
    made.SetFilename(out);
    made.Write();
    for (const Rec &r : writtenRecords(out, u"Book"_s))
        EXPECT_TRUE(r.id != 0x01AE && r.id != 0x0017 && r.id != 0x0018) << r.id;
    const QJsonObject dump = xlrdDump(out);
    EXPECT_EQ(dump[u"sheets"_s].toArray().size(), 2);
}
