// Odd or oversized content of packages and Excel 5.0 streams on their way to an Excel 97 file:
// numbers that are no numbers, texts and area lists longer than an Excel 97 record holds, more
// notes than a drawing holds, a rich text record without its run count. Each arrives as far as
// the older format can hold it, the rest is named, and the file still opens and saves.
#include "XLSError.h"
#include "XLSFonts.h"
#include "XLSSheetCondFmt.h"
#include "XLSSheetValidations.h"
#include "XLSSheetView.h"
#include "XLSUtils.h"
#include "XLSWorkbook.h"
#include "drawing/XLSDrawing.h"
#include "ooxml/XLSPackageData.h"

#include "BiffBytes.h"
#include "PackageBytes.h"
#include "TestSupport.h"

#include "platform/CompoundFile.h"

#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>

using namespace Qt::StringLiterals;
using namespace biffbytes;
using namespace biffbytes::build;

namespace {

// A package of one sheet "S": the worksheet's content after its sheetData, the styles part's
// content and the parts and sheet relations given besides.
QJsonObject package(const QString &sheetTail, const QString &styles = QString(), const QString &sheetRels = QString(),
                    const QString &views = QString())
{
    QJsonObject parts = oneSheetParts(true);
    parts[u"xl/styles.xml"_s] = u"<styleSheet xmlns=\"%1\">%2</styleSheet>"_s.arg(kMainNs, styles);
    parts[u"xl/worksheets/sheet1.xml"_s] = u"<worksheet xmlns=\"%1\" xmlns:r=\"%2\">%3"
                                           "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData>%4</worksheet>"_s
                                               .arg(kMainNs, kRelNs, views, sheetTail);
    if (!sheetRels.isEmpty())
        parts[u"xl/worksheets/_rels/sheet1.xml.rels"_s] =
            u"<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">%1</Relationships>"_s.arg(sheetRels);
    return parts;
}

class ExchangeGuards : public ::testing::Test {
protected:
    QString path(const QString &name) const { return dir.filePath(name); }

    // The package read and saved as an Excel 97 file; the error of the save ("" for none).
    QString toExcel97(TXLSWorkbook &wb, const QJsonObject &parts)
    {
        buildPackage(path(u"p.xlsx"_s), parts);
        wb.SetFilename(path(u"p.xlsx"_s));
        wb.Read();
        wb.SetVersion(xvExcel97);
        wb.SetFilename(path(u"p.xls"_s));
        try {
            wb.Write();
        } catch (const std::exception &e) {
            return QString::fromUtf8(e.what());
        }
        return QString();
    }

    QTemporaryDir dir;
};

// Splits of a pane that are no numbers count as none, as splits that do not read.
TEST_F(ExchangeGuards, PaneSplitsThatAreNoNumbersCountAsNone)
{
    struct Case {
        const char *x, *y, *state;
        TPaneType type;
        int col, row;
    };
    const Case cases[] = {
        {"nan", "nan", "split", ptNone, 0, 0},
        {"-inf", "nan", "frozen", ptNone, 0, 0},
        {"nan", "600", "split", ptSplit, 0, 600},
        {"inf", "3", "frozen", ptFrozen, 0, 3},
        {"2", "-nan", "frozen", ptFrozen, 2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.x) + " " + c.y + " " + c.state);
        TXLSWorkbook wb;
        const QString views = u"<sheetViews><sheetView workbookViewId=\"0\"><pane xSplit=\"%1\" ySplit=\"%2\" state=\"%3\"/>"
                              "</sheetView></sheetViews>"_s.arg(QLatin1StringView(c.x), QLatin1StringView(c.y),
                                                                 QLatin1StringView(c.state));
        ASSERT_EQ(toExcel97(wb, package(QString(), QString(), QString(), views)), QString());
        const TPane &p = wb.Sheets()[0]->Pane();
        EXPECT_EQ(int(p.PaneType), int(c.type));
        if (c.type != ptNone)
            EXPECT_EQ(std::vector<int>({p.SplitColX, p.SplitRowY}), std::vector<int>({c.col, c.row}));
    }
}

// A tint that is no number leaves the colour as it is: the condition's font gets the colour of
// the same format without a tint.
TEST_F(ExchangeGuards, ColourTintsThatAreNoNumbersCountAsNone)
{
    for (double tint : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity()})
        EXPECT_EQ(ApplyColorTint(0xFF123456u, tint), 0xFF123456u) << tint;

    const QString styles = u"<dxfs count=\"4\"><dxf><font><color rgb=\"FF3366FF\"/></font></dxf>"
                           "<dxf><font><color rgb=\"FF3366FF\" tint=\"nan\"/></font></dxf>"
                           "<dxf><font><color rgb=\"FF3366FF\" tint=\"-inf\"/></font></dxf>"
                           "<dxf><font><color rgb=\"FF3366FF\" tint=\"0.5\"/></font></dxf></dxfs>"_s;
    QString formats;
    for (int k = 0; k < 4; ++k)
        formats += u"<conditionalFormatting sqref=\"A%1\"><cfRule type=\"cellIs\" dxfId=\"%2\" priority=\"%1\" operator=\"equal\">"
                   "<formula>1</formula></cfRule></conditionalFormatting>"_s.arg(k + 1).arg(k);
    TXLSWorkbook wb;
    ASSERT_EQ(toExcel97(wb, package(formats, styles)), QString());
    const TConditionalFormats &cf = wb.Sheets()[0]->ConditionalFormats();
    ASSERT_EQ(cf.Count(), 4);
    const int plain = cf.Items(0)->Condition1.FmtFont.Color();
    EXPECT_EQ(cf.Items(1)->Condition1.FmtFont.Color(), plain);
    EXPECT_EQ(cf.Items(2)->Condition1.FmtFont.Color(), plain);
    EXPECT_NE(cf.Items(3)->Condition1.FmtFont.Color(), plain);  // a real tint still tints
}

// Titles and messages of validations beyond what Excel 97 holds (32 and 255 characters) are cut
// and named; the copy reads back with the cut texts.
TEST_F(ExchangeGuards, ValidationTextsAreCutToWhatExcel97Holds)
{
    const QString smile = u"\U0001F600"_s;
    struct Case {
        QString errorTitle, error, promptTitle, prompt;
        int lengths[4];  // as read back from the copy
    };
    const Case cases[] = {
        {QString(32, u't'), QString(255, u'e'), QString(), u"p"_s, {32, 255, 0, 1}},  // at the limits: not cut
        {QString(40, u't'), QString(300, u'e'), QString(33, u'i'), QString(70000, u'p'), {32, 255, 32, 255}},
        // A pair of surrogates across the limit is left out whole.
        {QString(31, u't') + smile, QString(254, u'e') + smile, QString(), QString(), {31, 254, 0, 0}},
    };
    QString list;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        list += u"<dataValidation type=\"whole\" operator=\"greaterThan\" showErrorMessage=\"1\" showInputMessage=\"1\" "
                "errorTitle=\"%1\" error=\"%2\" promptTitle=\"%3\" prompt=\"%4\" sqref=\"B%5\"><formula1>0</formula1></dataValidation>"_s
                    .arg(c.errorTitle, c.error, c.promptTitle, c.prompt)
                    .arg(i + 1);
    }
    TXLSWorkbook wb;
    ASSERT_EQ(toExcel97(wb, package(u"<dataValidations count=\"3\">%1</dataValidations>"_s.arg(list))), QString());
    EXPECT_EQ(wb.PackageData().LeftOut.join(u'\n').toStdString(),
              "S: the titles or messages of 2 data validation(s), cut to the 32 characters of a title or 255 of a message "
              "Excel 97 holds");

    TXLSWorkbook back;
    back.SetFilename(path(u"p.xls"_s));
    back.Read();
    const TDataValidations &dv = back.Sheets()[0]->Validations();
    ASSERT_EQ(dv.Count(), int(std::size(cases)));
    for (int i = 0; i < dv.Count(); ++i) {
        SCOPED_TRACE(i);
        const TDataValidation *v = dv.Items(i);
        const int *want = cases[i].lengths;
        EXPECT_EQ(std::vector<qsizetype>({v->ErrorTitle().size(), v->ErrorMsg().size(), v->InputTitle().size(), v->InputMsg().size()}),
                  std::vector<qsizetype>({want[0], want[1], want[2], want[3]}));
        EXPECT_TRUE(cases[i].errorTitle.startsWith(v->ErrorTitle()));
        EXPECT_TRUE(cases[i].prompt.startsWith(v->InputMsg()));
    }
}

// A validation or conditional format of more areas than its Excel 97 record holds is left out
// and named; the save succeeds and keeps the others.
TEST_F(ExchangeGuards, AreaListsBeyondAnExcel97RecordAreNamed)
{
    const auto cells = [](int n) {
        QString s;
        for (int i = 0; i < n; ++i)
            s += u"C%1 "_s.arg(i % 1000 + 1);
        return s.trimmed();
    };
    const QString rule = u"<cfRule type=\"cellIs\" dxfId=\"0\" priority=\"1\" operator=\"equal\"><formula>1</formula></cfRule>"_s;
    const QString tail =
        u"<conditionalFormatting sqref=\"%1\">%3</conditionalFormatting>"
        "<conditionalFormatting sqref=\"%2\">%3</conditionalFormatting>"
        "<dataValidations count=\"2\">"
        "<dataValidation type=\"whole\" operator=\"greaterThan\" sqref=\"%4\"><formula1>0</formula1></dataValidation>"
        "<dataValidation type=\"whole\" operator=\"greaterThan\" sqref=\"%5\"><formula1>0</formula1></dataValidation>"
        "</dataValidations>"_s.arg(cells(TConditionalFormats::MaxAreas + 1), cells(TConditionalFormats::MaxAreas), rule,
                                   cells(1100), cells(1000));
    TXLSWorkbook wb;
    ASSERT_EQ(toExcel97(wb, package(tail, u"<dxfs count=\"1\"><dxf><font><b/></font></dxf></dxfs>"_s)), QString());
    EXPECT_EQ(wb.PackageData().LeftOut.join(u'\n'),
              u"S: a conditional format of %1 areas (more than an Excel 97 record holds)\n"
              "S: 1 data validation(s) with a formula or area Excel 97 does not hold"_s.arg(TConditionalFormats::MaxAreas + 1));
    TXLSWorkbook back;
    back.SetFilename(path(u"p.xls"_s));
    back.Read();
    ASSERT_EQ(back.Sheets()[0]->ConditionalFormats().Count(), 1);
    EXPECT_EQ(back.Sheets()[0]->ConditionalFormats().Items(0)->Areas.Count(), TConditionalFormats::MaxAreas);
    ASSERT_EQ(back.Sheets()[0]->Validations().Count(), 1);
    EXPECT_EQ(back.Sheets()[0]->Validations().Items(0)->Areas.Count(), 1000);

    // Made by the program, such a validation is refused by the save, not written wrapped.
    TXLSWorkbook made;
    TDataValidation *v = made.Sheets()[0]->Validations().Add();
    for (int i = 0; i <= 0xFFFF; ++i)
        v->Areas.AddArea(2, i % 1000, 2, i % 1000);
    made.SetVersion(xvExcel97);
    made.SetFilename(path(u"made.xls"_s));
    EXPECT_THROW(made.Write(), EXLSError);
}

// More notes than a drawing holds: those that fit are carried, the rest named by count; the
// save succeeds, and a second save carries and names the same.
TEST_F(ExchangeGuards, NotesBeyondAnExcel97DrawingAreNamed)
{
    constexpr int kNotes = 1100;
    QString comments = u"<comments xmlns=\"%1\"><authors><author>me</author></authors><commentList>"_s.arg(kMainNs);
    for (int i = 0; i < kNotes; ++i)
        comments += u"<comment ref=\"A%1\" authorId=\"0\"><text><t>n%1</t></text></comment>"_s.arg(i + 1);
    comments += u"</commentList></comments>"_s;
    QJsonObject parts = package(u"<legacyDrawing r:id=\"rId2\"/>"_s, QString(),
                                u"<Relationship Id=\"rId1\" Type=\"%1/comments\" Target=\"../comments1.xml\"/>"
                                "<Relationship Id=\"rId2\" Type=\"%1/vmlDrawing\" Target=\"../drawings/vmlDrawing1.vml\"/>"_s.arg(kRelNs));
    parts[u"xl/comments1.xml"_s] = comments;
    parts[u"xl/drawings/vmlDrawing1.vml"_s] = u"<xml xmlns:v=\"urn:schemas-microsoft-com:vml\"/>"_s;
    TXLSWorkbook wb;
    ASSERT_EQ(toExcel97(wb, parts), QString());
    const int carried = wb.Sheets()[0]->DrawingObjects().Notes().Count();
    EXPECT_GT(carried, 1000);
    ASSERT_LT(carried, kNotes);
    const QStringList first = wb.PackageData().LeftOut;
    EXPECT_EQ(first.join(u'\n'), u"S: %1 note(s) beyond the shapes an Excel 97 drawing holds"_s.arg(kNotes - carried));

    wb.SetFilename(path(u"again.xls"_s));
    ASSERT_NO_THROW(wb.Write());
    EXPECT_EQ(wb.PackageData().LeftOut, first);
    for (const char *name : {"p.xls", "again.xls"}) {
        SCOPED_TRACE(name);
        TXLSWorkbook back;
        back.SetFilename(path(QString::fromLatin1(name)));
        back.Read();
        TDrwNotes &notes = back.Sheets()[0]->DrawingObjects().Notes();
        ASSERT_EQ(notes.Count(), carried);
        EXPECT_EQ(notes.GetItem(carried - 1)->CellRow(), carried - 1);
        EXPECT_EQ(notes.GetItem(carried - 1)->Text(), u"n%1"_s.arg(carried));
    }
}

// ---- Excel 5.0 streams ----------------------------------------------------------------------

QByteArray note5(int row, int col, const QByteArray &text)
{
    return rec(0x001C, le16(row) + le16(col) + le16(int(text.size())) + text);
}

// A rich text record that ends right after its text holds no runs: the cell reads as plain text.
TEST_F(ExchangeGuards, Excel50RichTextWithoutItsRunCountReads)
{
    struct Case {
        const char *what;
        QByteArray tail;  // after the text
        const char *error;
    };
    const Case cases[] = {
        {"no run count", QByteArray(), ""},
        {"no runs", QByteArray(1, '\0'), ""},
        {"runs announced, not there", QByteArray(1, '\2'), "Bad record in file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TXLSWorkbook book;
        const QString error =
            readExcel5(dir.filePath(u"b5.xls"_s), book, book5(rec(0x00D6, cellHead(0, 0) + le16(5) + "hello" + c.tail)));
        EXPECT_TRUE(error.contains(QString::fromLatin1(c.error))) << error.toStdString();
        if (c.error[0] == 0)
            EXPECT_EQ(book.Sheets()[0]->GetAsString(0, 0), u"hello"_s);
    }
}

// An Excel 5.0 sheet of more notes than an Excel 97 drawing holds opens; the notes beyond are
// named, and an Excel 97 save of it succeeds.
TEST_F(ExchangeGuards, Excel50NotesBeyondADrawingStillOpen)
{
    constexpr int kNotes = 1100;
    QByteArray records;
    for (int i = 0; i < kNotes; ++i)
        records += note5(i, 0, "n" + QByteArray::number(i));
    TXLSWorkbook book;
    ASSERT_EQ(readExcel5(dir.filePath(u"b5.xls"_s), book, book5(records)), QString());
    const int kept = book.Sheets()[0]->DrawingObjects().Notes().Count();
    EXPECT_GT(kept, 1000);
    ASSERT_LT(kept, kNotes);
    const QString named = u"S: %1 note(s) beyond the shapes an Excel 97 drawing holds (kept for an Excel 5.0 save)"_s.arg(kNotes - kept);
    EXPECT_EQ(book.ReadLeftOut, QStringList{named});
    book.SetVersion(xvExcel97);
    book.SetFilename(path(u"c.xls"_s));
    ASSERT_NO_THROW(book.Write());
    EXPECT_TRUE(book.PackageData().LeftOut.contains(named));
    TXLSWorkbook back;
    back.SetFilename(path(u"c.xls"_s));
    back.Read();
    EXPECT_EQ(back.Sheets()[0]->DrawingObjects().Notes().Count(), kept);
}

// Notes of an Excel 5.0 sheet whose chain of records is broken: a part of a text that follows
// no note, a note cut short by the next or by the sheet's end. The file opens with the notes that
// are whole; the others are named.
TEST_F(ExchangeGuards, Excel50BrokenNoteChainsStillOpen)
{
    struct Case {
        const char *what;
        QByteArray records;
        std::vector<int> rows;  // of the notes read
        int broken;
    };
    const auto part = [](const QByteArray &text) { return note5(0xFFFF, 0, text); };
    const auto head = [](int row, int length, const QByteArray &text) {
        return rec(0x001C, le16(row) + le16(1) + le16(length) + text);
    };
    const Case cases[] = {
        {"part of no note", part("xyz") + note5(3, 0, "a"), {3}, 1},
        {"part of no note at column 0xFFFF", rec(0x001C, le16(0xFFFF) + le16(0xFFFF) + le16(1) + "x"), {}, 1},
        {"cut short by the next note", head(1, 10, "abc") + note5(2, 0, "b"), {2}, 1},
        {"cut short by the sheet's end", note5(2, 0, "b") + head(1, 10, "abc"), {2}, 1},
        {"whole chain, then a stray part", head(1, 6, "abc") + part("def") + part("ghi"), {1}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TXLSWorkbook book;
        ASSERT_EQ(readExcel5(dir.filePath(u"b5.xls"_s), book, book5(c.records)), QString());
        TDrwNotes &notes = book.Sheets()[0]->DrawingObjects().Notes();
        std::vector<int> rows;
        for (int i = 0; i < notes.Count(); ++i)
            rows.push_back(notes.GetItem(i)->CellRow());
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(book.ReadLeftOut,
                  QStringList{u"S: %1 note(s) cut short or without their start (kept for an Excel 5.0 save)"_s.arg(c.broken)});
    }
}

} // namespace
