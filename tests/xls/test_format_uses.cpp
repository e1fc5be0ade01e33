// Use counts of the cell formats held by cells, columns and rows; the font, cell format and
// number format indexes of a file kept while it is read, written and read again; sheet renames
// that change only the letter case.
#include "XLSCell.h"
#include "XLSError.h"
#include "XLSSheetColumnsRows.h"
#include "XLSWorkbook.h"

#include "BiffBytes.h"
#include "TestSupport.h"
#include "platform/CompoundFile.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>

using namespace Qt::StringLiterals;
using biffbytes::le16;
using biffbytes::le32;
using biffbytes::build::bof8;
using biffbytes::build::eof;
using biffbytes::build::rec;

namespace {

QByteArray boundSheet(const QString &name)
{
    QByteArray d = le32(0) + char(0) + char(0) + char(name.size()) + '\x01';
    for (QChar c : name)
        d.append(le16(c.unicode()));
    return rec(0x0085, d);
}

QByteArray font(const QString &name, int height, bool bold)
{
    QByteArray d = le16(height) + le16(0) + le16(8) + le16(bold ? 700 : 400) + le16(0) +
                   char(0) + char(0) + char(0) + char(0) + char(name.size()) + '\0' +
                   name.toLatin1();
    return rec(0x0031, d);
}

// A BIFF8 XF naming a font and a number format; style XFs carry bit 2 of the word at 4.
QByteArray xf(int fontIndex, int numberFormat = 0, bool style = false)
{
    QByteArray d = le16(fontIndex) + le16(numberFormat) + le16(style ? 0xFFF5 : 0x0001);
    d.append(QByteArray(14, '\0'));
    return rec(0x00E0, d);
}

QByteArray numberFormat(int index, const QString &text)
{
    QByteArray d = le16(index) + le16(int(text.size())) + '\x01';
    for (QChar c : text)
        d.append(le16(c.unicode()));
    return rec(0x041E, d);
}

QByteArray number(int col, int row, int xfIndex, double v)
{
    QByteArray d = le16(row) + le16(col) + le16(xfIndex);
    QByteArray f(8, '\0');
    std::memcpy(f.data(), &v, 8);
    return rec(0x0203, d + f);
}

QByteArray rowRecord(int row, int xfIndex)
{
    return rec(0x0208, le16(row) + le16(0) + le16(1) + le16(255) + le32(0) +
                           le16(0x0100 | rowHasFormat) + le16(xfIndex));
}

QByteArray colInfo(int col, int xfIndex)
{
    return rec(0x007D, le16(col) + le16(col) + le16(2500) + le16(xfIndex) + le16(0) + le16(0));
}

// 16 style XFs on font 0, then the given cell XFs.
QByteArray styleXFs()
{
    QByteArray b;
    for (int i = 0; i < 16; ++i)
        b += xf(0, 0, i != 15);
    return b;
}

QByteArray book(const QByteArray &globals, const QByteArray &sheet)
{
    return bof8(0x0005) + globals + boundSheet(u"Sheet1"_s) + eof() + bof8(0x0010) + sheet +
           eof();
}

struct Files {
    QTemporaryDir dir;
    int count = 0;

    QString store(const QByteArray &stream)
    {
        platform::cfb::Document doc;
        doc.root().createStream(u"Workbook"_s).data() = stream;
        const QString path = dir.filePath(u"f%1.xls"_s.arg(count++));
        doc.saveToFile(path);
        return path;
    }
    void read(TXLSWorkbook &b, const QString &path)
    {
        b.SetFilename(path);
        b.Read();
    }
    // Writes the workbook as Excel 97 and returns the file.
    QString write(TXLSWorkbook &b)
    {
        const QString path = dir.filePath(u"w%1.xls"_s.arg(count++));
        b.SetVersion(xvExcel97);
        b.SetFilename(path);
        b.Write();
        return path;
    }
};

struct CellFont {
    int col, row;
    int fontIndex;
    QString name;
    int size20;
    bool bold;
    bool operator==(const CellFont &) const = default;
};

void PrintTo(const CellFont &f, std::ostream *os)
{
    *os << "(" << f.col << "," << f.row << " font " << f.fontIndex << " "
        << f.name.toStdString() << " " << f.size20 << (f.bold ? " bold" : "") << ")";
}

// Every cell of the first sheet with the font its format names.
std::vector<CellFont> cellFonts(TXLSWorkbook &b)
{
    std::vector<CellFont> out;
    TSheet *s = b.Sheets()[0];
    for (int r = 0; r <= 200; ++r)
        for (int c = 0; c <= 10; ++c)
            if (TCell *cell = s->FindCell(c, r)) {
                const TXFont *f = cell->Font();
                EXPECT_NE(f, nullptr);
                if (!f)
                    continue;
                out.push_back({c, r, cell->Format()->FontIndex(), f->Name(), f->Size20(),
                               (f->StyleBits() & TXFont::Bold) != 0});
            }
    return out;
}

// A workbook with a cell whose bold font gives it a format of its own (index 22, one use).
struct BoldCell {
    TXLSWorkbook book;
    TSheet *sheet = book.Sheets()[0];
    TCellFormat *format = nullptr;
    BoldCell()
    {
        sheet->SetAsInteger(0, 0, 1);
        sheet->FindCell(0, 0)->SetFontStyle(TXFont::Bold);
        format = sheet->FindCell(0, 0)->Format();
    }
};

} // namespace

// ---- Cells ----------------------------------------------------------------------------------

TEST(FormatUses, AnErrorCellRefusedLeavesTheUseCountsAsTheyWere)
{
    BoldCell b;
    const int index = b.format->Index;
    ASSERT_EQ(index, 22);
    ASSERT_EQ(b.format->UseCount, 1);
    const int formats = b.book.CellFormats()->Count();
    for (int bad : {0, -1, 8, 255}) {
        SCOPED_TRACE(bad);
        try {
            b.sheet->AddErrorCell(1, 1, index, bad);
            FAIL() << "no error";
        } catch (const EXLSError &e) {
            EXPECT_EQ(e.message(), u"Invalid cell error value"_s);
        }
        // The same with a use taken beforehand, as a copy does: the caller still holds it.
        b.book.CellFormats()->AddUse(b.format);
        EXPECT_THROW(TErrorCell(2, index, b.book.CellFormats(), 2, bad), EXLSError);
        EXPECT_EQ(b.format->UseCount, 2);
        b.book.CellFormats()->ReleaseUse(b.format);
        EXPECT_EQ(b.format->UseCount, 1);
        EXPECT_EQ(b.book.CellFormats()->Count(), formats);
        EXPECT_EQ(b.sheet->FindCell(0, 0)->Format(), b.format);
        EXPECT_EQ(b.sheet->FindCell(1, 1), nullptr);
    }
    // A good error cell takes its use; its copy takes one more.
    TCell *error = b.sheet->AddErrorCell(1, 1, index, 7);
    std::unique_ptr<TCell> copy(error->MakeCopy());
    EXPECT_EQ(b.format->UseCount, 3);
    copy.reset();
    b.sheet->DeleteCell(1, 1);
    EXPECT_EQ(b.format->UseCount, 1);
}

// ---- Columns and rows ----------------------------------------------------------------------

TEST(FormatUses, ColumnsAndRowsGiveBackExactlyTheUsesTheyTook)
{
    // Format index read from a record: a counted format, the default 15, one outside the list.
    for (int fileIndex : {22, 15, 99, 0}) {
        SCOPED_TRACE(fileIndex);
        BoldCell b;
        TXLSColumns &cols = b.sheet->Columns();
        TXLSRows &rows = b.sheet->Rows();
        cols.ReadColInfo(le16(3) + le16(5) + le16(2500) + le16(fileIndex) + le16(0));
        rows.ReadRow(le16(7) + le16(0) + le16(1) + le16(255) + le32(0) +
                     le16(rowHasFormat) + le16(fileIndex));
        rows.Add(8);
        cols.AddIfNone(0, 9);
        const int held = fileIndex == 22 ? 3 + 1 : 0;  // three columns and a row
        EXPECT_EQ(b.format->UseCount, 1 + held);
        // A switch to the cell's format and back, and a row read twice.
        cols.Item(0)->SetFormatIndex(22);
        rows.FindRow(8)->SetFormatIndex(22);
        EXPECT_EQ(b.format->UseCount, 3 + held);
        cols.Item(0)->SetFormatIndex(15);
        rows.ReadRow(le16(8) + le16(0) + le16(1) + le16(255) + le32(0) + le16(0) + le16(0));
        EXPECT_EQ(b.format->UseCount, 1 + held);
        cols.Delete(0, 9);
        rows.Clear();
        ASSERT_EQ(b.book.CellFormats()->Count(), 23);
        EXPECT_EQ(b.format->UseCount, 1);
        EXPECT_EQ(b.sheet->FindCell(0, 0)->Format(), b.format);
    }
}

TEST(FormatUses, ColumnsOnAListWithoutFormat15TakeTheirFallbackFormat)
{
    // A list without defaults: every format is counted, and index 15 does not exist.
    TXFonts fonts;
    TCellFormats formats(&fonts, false);
    for (int i = 0; i < 3; ++i)
        formats.Add()->SetFormatOptions(i);  // three distinct formats
    formats.GetItem(0)->SetProtection(cpLocked | cpHidden);
    // Format 0 is kept alive by one holder; the fallback is the first cell (non-style) format.
    TBlankCell holder(0, 0, &formats, 0);
    formats.AddUse(holder.Format());
    {
        TXLSColumns cols(&formats);
        cols.AddIfNone(0, 1);
        cols.ReadColInfo(le16(4) + le16(4) + le16(2500) + le16(15) + le16(0));
        ASSERT_NE(cols.Item(4), nullptr);
        EXPECT_EQ(cols.Item(4)->Format(), formats.GetItem(0));
        EXPECT_EQ(formats.GetItem(0)->UseCount, 4);
        cols.Item(0)->SetFormatIndex(1);
        EXPECT_EQ(formats.GetItem(0)->UseCount, 3);
        EXPECT_EQ(formats.GetItem(1)->UseCount, 1);
        TXLSRows rows(&formats);
        rows.Add(2);
        EXPECT_EQ(formats.GetItem(0)->UseCount, 4);
    }
    ASSERT_EQ(formats.Count(), 2);  // format 1 went with its last column
    EXPECT_EQ(formats.GetItem(0)->UseCount, 1);
    EXPECT_EQ(holder.Format(), formats.GetItem(0));
}

// ---- Format indexes of a file ----------------------------------------------------------------

TEST(FormatUses, ACellReplacedWhileReadingKeepsEveryFormatIndexOfTheFile)
{
    // XF 16 bold Times, XF 17 Courier 12 pt, XF 18 Verdana: cell A1 first takes XF 16 and is
    // then replaced; the cells after it, a row and a column name the later XFs.
    const QByteArray globals = font(u"Arial"_s, 200, false) + font(u"Times"_s, 200, true) +
                               font(u"Courier"_s, 240, false) + font(u"Verdana"_s, 200, false) +
                               styleXFs() + xf(1) + xf(2) + xf(3, 10);
    const QByteArray sheet = colInfo(2, 16) + rowRecord(4, 18) + number(0, 0, 16, 1) +
                             number(0, 0, 17, 2) + number(1, 0, 18, 3) + number(2, 0, 17, 4);
    Files files;
    TXLSWorkbook b;
    files.read(b, files.store(book(globals, sheet)));
    TSheet *s = b.Sheets()[0];
    ASSERT_EQ(b.CellFormats()->Count(), 19);
    EXPECT_EQ(s->FindCell(0, 0)->FormatIndex(), 17);
    EXPECT_EQ(s->FindCell(1, 0)->FormatIndex(), 18);
    EXPECT_EQ(s->FindCell(1, 0)->Font()->Name(), u"Verdana"_s);
    EXPECT_EQ(s->FindCell(1, 0)->Format()->GetNumberFormat(), u"0.00%"_s);
    EXPECT_EQ(s->FindCell(2, 0)->Font()->Name(), u"Courier"_s);
    EXPECT_EQ(s->Columns().Item(2)->FormatIndex(), 16);
    EXPECT_EQ(s->Columns().Item(2)->Font()->Name(), u"Times"_s);
    EXPECT_EQ(s->Rows().FindRow(4)->FormatIndex(), 18);

    // Formats made afterwards come and go without moving the file's indexes.
    s->FindCell(0, 0)->SetFontStyle(TXFont::Italic);
    EXPECT_EQ(s->FindCell(0, 0)->FormatIndex(), 19);
    s->FindCell(2, 0)->SetIndent(3);
    EXPECT_EQ(s->FindCell(2, 0)->FormatIndex(), 20);
    s->FindCell(0, 0)->SetFontStyle(0);  // format 19 loses its last use
    ASSERT_EQ(b.CellFormats()->Count(), 20);
    EXPECT_EQ(s->FindCell(2, 0)->FormatIndex(), 19);
    EXPECT_EQ(s->FindCell(1, 0)->FormatIndex(), 18);
    EXPECT_EQ(s->Columns().Item(2)->FormatIndex(), 16);
    EXPECT_EQ(b.CellFormats()->DefaultCount(), 19);
}

TEST(FormatUses, ACellFormatAfterTheFirstCellIsKeptLikeTheOthers)
{
    const QByteArray globals = font(u"Arial"_s, 200, false) + font(u"Times"_s, 200, true) +
                               font(u"Courier"_s, 240, false) + styleXFs() + xf(1);
    // XF 17 comes inside the sheet; the only cell that names it is replaced before C1.
    const QByteArray sheet = number(0, 0, 16, 1) + xf(2) + number(1, 0, 17, 2) +
                             number(1, 0, 16, 3) + number(2, 0, 17, 4);
    Files files;
    TXLSWorkbook b;
    files.read(b, files.store(book(globals, sheet)));
    ASSERT_EQ(b.CellFormats()->Count(), 18);
    TCell *c1 = b.Sheets()[0]->FindCell(2, 0);
    EXPECT_EQ(c1->FormatIndex(), 17);
    EXPECT_EQ(c1->Font()->Name(), u"Courier"_s);
    EXPECT_EQ(b.Sheets()[0]->FindCell(1, 0)->Font()->Name(), u"Times"_s);
}

TEST(FormatUses, AFileWithoutCellsKeepsItsFormatsWhenCellsComeAndGo)
{
    const QByteArray globals = font(u"Arial"_s, 200, false) + font(u"Times"_s, 200, true) +
                               styleXFs() + xf(1) + xf(0, 10);
    Files files;
    TXLSWorkbook b;
    files.read(b, files.store(book(globals, {})));
    ASSERT_EQ(b.CellFormats()->Count(), 18);
    TCellFormat *f15 = b.CellFormats()->GetItem(15);
    TCellFormat *f17 = b.CellFormats()->GetItem(17);
    TSheet *s = b.Sheets()[0];
    s->SetAsInteger(0, 0, 1);
    s->FindCell(0, 0)->SetFontStyle(TXFont::Bold);  // format 15 gives up the cell's use
    s->SetAsInteger(1, 0, 2);
    s->FindCell(1, 0)->SetFormatIndex(17);
    s->DeleteCell(1, 0);
    EXPECT_EQ(b.CellFormats()->Count(), 19);
    EXPECT_EQ(b.CellFormats()->GetItem(15), f15);
    EXPECT_EQ(b.CellFormats()->GetItem(17), f17);
    EXPECT_EQ(f17->GetNumberFormat(), u"0.00%"_s);
}

TEST(FormatUses, FormatRecordsBeforeTheCellFormatsKeepTheBuiltInNumberFormats)
{
    // Excel writes its FORMAT records before the XFs: the file's own texts (index 14
    // redefined, 164 new) and the built-in texts of the other indexes all stay.
    const QByteArray globals = font(u"Arial"_s, 200, false) + numberFormat(14, u"yyyy/m/d"_s) +
                               numberFormat(164, u"0.000"_s) + styleXFs() + xf(0, 14) +
                               xf(0, 164) + xf(0, 10) + xf(0, 3);
    const QByteArray sheet = number(0, 0, 16, 1) + number(1, 0, 17, 2) + number(2, 0, 18, 3) +
                             number(3, 0, 19, 4);
    Files files;
    TXLSWorkbook b;
    files.read(b, files.store(book(globals, sheet)));
    const QStringList expected = {u"yyyy/m/d"_s, u"0.000"_s, u"0.00%"_s, u"#,##0"_s};
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        TSheet *s = b.Sheets()[0];
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(s->FindCell(c, 0)->Format()->GetNumberFormat(), expected[c]) << c;
        // A new text takes the index after the file's highest; a built-in text is found.
        s->SetAsInteger(5, 0, 1);
        s->FindCell(5, 0)->SetNumberFormat(u"0.0"_s);
        EXPECT_EQ(s->FindCell(5, 0)->Format()->GetNumberFormatIndex(), 165);
        s->FindCell(5, 0)->SetNumberFormat(u"0.00"_s);
        EXPECT_EQ(s->FindCell(5, 0)->Format()->GetNumberFormatIndex(), 2);
        s->DeleteCell(5, 0);
        const QString copy = files.write(b);
        files.read(b, copy);
    }
}

// ---- Fonts of a file ------------------------------------------------------------------------

TEST(FormatUses, CellsFollowTheShiftWhenAWorkbookFontIsDeleted)
{
    // The workbook's style formats share its font list: the cell formats still follow.
    TXLSWorkbook b;
    TSheet *s = b.Sheets()[0];
    const QStringList names = {u"Times"_s, u"Courier"_s, u"Verdana"_s};
    for (int c = 0; c < 3; ++c) {
        s->SetAsInteger(c, 0, c);
        s->FindCell(c, 0)->SetFontName(names[c]);
    }
    ASSERT_EQ(b.Fonts()->Count(), 8);
    s->FindCell(0, 0)->SetFontName(u"Arial"_s);  // Times loses its only format
    ASSERT_EQ(b.Fonts()->Count(), 7);
    for (int c = 1; c < 3; ++c) {
        ASSERT_NE(s->FindCell(c, 0)->Font(), nullptr) << c;
        EXPECT_EQ(s->FindCell(c, 0)->Font()->Name(), names[c]);
        EXPECT_EQ(s->FindCell(c, 0)->Format()->FontIndex(), 4 + c);
    }
    EXPECT_EQ(s->FindCell(0, 0)->Format()->FontIndex(), 0);
}

TEST(FormatUses, ACopyOfACopyKeepsEveryCellsFont)
{
    // The file's first cell format names its last font, so the formats read so far give up
    // their uses of the first fonts while the file is read.
    const QByteArray globals =
        font(u"Arial"_s, 200, false) + font(u"Times"_s, 240, true) + font(u"Courier"_s, 200, false) +
        font(u"Verdana"_s, 280, false) + font(u"Tahoma"_s, 200, true) +
        font(u"Georgia"_s, 300, true) + xf(6) + xf(5, 0, true) + styleXFs().mid(2 * (4 + 20)) +
        xf(6) + xf(5) + xf(3) + xf(1);
    const QByteArray sheet = number(0, 0, 16, 1) + number(1, 0, 17, 2) + number(2, 0, 18, 3) +
                             number(3, 0, 19, 4) + number(0, 1, 15, 5);
    Files files;
    const std::vector<CellFont> expected = {
        {0, 0, 6, u"Georgia"_s, 300, true}, {1, 0, 5, u"Tahoma"_s, 200, true},
        {2, 0, 3, u"Verdana"_s, 280, false}, {3, 0, 1, u"Times"_s, 240, true},
        {0, 1, 0, u"Arial"_s, 200, false}};
    QString path = files.store(book(globals, sheet));
    for (int pass = 0; pass < 3; ++pass) {
        SCOPED_TRACE(pass);
        TXLSWorkbook b;
        files.read(b, path);
        EXPECT_EQ(b.Fonts()->Count(), 7);
        EXPECT_EQ(cellFonts(b), expected);
        path = files.write(b);
    }

    // The same with a font added after the read, on a file with fewer than five fonts: the
    // new font never lands on index 4, which the file leaves out.
    const QByteArray small = font(u"Arial"_s, 200, false) + font(u"Times"_s, 240, true) +
                             styleXFs() + xf(1);
    path = files.store(book(small, number(0, 0, 16, 1)));
    for (int pass = 0; pass < 3; ++pass) {
        SCOPED_TRACE(pass);
        TXLSWorkbook b;
        files.read(b, path);
        if (pass == 0)
            b.Sheets()[0]->FindCell(0, 0)->SetFontName(u"Courier"_s);
        const std::vector<CellFont> fonts = cellFonts(b);
        ASSERT_EQ(fonts.size(), 1u);
        EXPECT_EQ(fonts[0].name, u"Courier"_s);
        EXPECT_EQ(fonts[0].size20, 240);
        EXPECT_TRUE(fonts[0].bold);
        EXPECT_NE(fonts[0].fontIndex, 4);
        path = files.write(b);
    }
}

TEST(FormatUses, AFontSetAfterAReadNeverTakesTheLeftOutIndex4)
{
    // Four Times fonts, so that the stand-in for index 4 is the only Arial of the list.
    QByteArray globals;
    for (int i = 0; i < 4; ++i)
        globals += font(u"Times"_s, 240, false);
    globals += font(u"Courier"_s, 200, false) + styleXFs() + xf(5);
    Files files;
    QString path = files.store(book(globals, number(0, 0, 16, 1)));
    TXLSWorkbook b;
    files.read(b, path);
    ASSERT_EQ(b.Fonts()->Count(), 6);
    const TXFont *standIn = b.Fonts()->Item(4);
    TCell *cell = b.Sheets()[0]->FindCell(0, 0);
    // The cell's font becomes the very font of the stand-in.
    cell->SetFontName(standIn->Name());
    cell->SetFontSize20(standIn->Size20());
    cell->SetFontFamily(standIn->Family());
    cell->SetFontCharset(standIn->Charset());
    ASSERT_EQ(cell->Font()->AttributeBytes(), standIn->AttributeBytes());
    EXPECT_NE(cell->Format()->FontIndex(), 4);
    files.read(b, files.write(b));
    const std::vector<CellFont> fonts = cellFonts(b);
    ASSERT_EQ(fonts.size(), 1u);
    EXPECT_EQ(fonts[0].name, u"Arial"_s);
    EXPECT_EQ(fonts[0].size20, 200);
    EXPECT_NE(fonts[0].fontIndex, 4);
}

TEST(FormatUses, XlscopyTwiceKeepsTheFontsOfAnXlwtFile)
{
    const QString xlscopy = testsupport::toolPath(u"xlscopy"_s);
    QTemporaryDir dir;
    const QString first = dir.filePath(u"1.xls"_s);
    const QString second = dir.filePath(u"2.xls"_s);
    ASSERT_EQ(testsupport::runProcess(xlscopy, {testsupport::fixturePath(u"xls/xlwt-biff8.xls"_s), first}).exitCode, 0);
    ASSERT_EQ(testsupport::runProcess(xlscopy, {first, second}).exitCode, 0);
    std::vector<std::vector<CellFont>> fonts;
    for (const QString &file : {testsupport::fixturePath(u"xls/xlwt-biff8.xls"_s), first, second}) {
        TXLSWorkbook b;
        b.SetFilename(file);
        b.Read();
        EXPECT_EQ(b.Fonts()->Count(), 8) << file.toStdString();
        fonts.push_back(cellFonts(b));
    }
    ASSERT_GE(fonts[0].size(), 100u);
    EXPECT_EQ(fonts[1], fonts[0]);
    EXPECT_EQ(fonts[2], fonts[1]);
    for (const CellFont &f : fonts[2])
        EXPECT_TRUE(f.fontIndex == 6 || f.fontIndex == 7) << f.fontIndex;
}

// ---- Sheet names ----------------------------------------------------------------------------

TEST(FormatUses, ARenameThatChangesOnlyTheLetterCaseTakesEffect)
{
    TXLSWorkbook b;
    b.Sheets().Add();
    TSheet *first = b.Sheets()[0];
    TSheet *second = b.Sheets()[1];
    first->SetName(u"sheet1"_s);
    EXPECT_EQ(first->Name(), u"sheet1"_s);
    first->SetName(u"SHEET1"_s);
    EXPECT_EQ(first->Name(), u"SHEET1"_s);
    EXPECT_EQ(b.Sheets().SheetNames().Strings(0), u"SHEET1"_s);
    EXPECT_EQ(b.Sheets().FindByName(u"sheet1"_s), first);
    // Another sheet's name in any letter case is still a duplicate.
    for (const QString &name : {u"sheet1"_s, u"SHEET1"_s, u"Sheet1"_s}) {
        try {
            second->SetName(name);
            FAIL() << name.toStdString();
        } catch (const EXLSError &e) {
            EXPECT_EQ(e.message(), u"Sheet name \"%1\" allready exists"_s.arg(name));
        }
        EXPECT_EQ(second->Name(), u"Sheet2"_s);
    }
    // A file's sheet named in lower case is read under its own name, and kept in a copy.
    const QByteArray stream = bof8(0x0005) + font(u"Arial"_s, 200, false) + styleXFs() +
                              boundSheet(u"sheet1"_s) + eof() + bof8(0x0010) + eof();
    Files files;
    TXLSWorkbook read;
    files.read(read, files.store(stream));
    EXPECT_EQ(read.Sheets()[0]->Name(), u"sheet1"_s);
    files.read(read, files.write(read));
    EXPECT_EQ(read.Sheets()[0]->Name(), u"sheet1"_s);
}
