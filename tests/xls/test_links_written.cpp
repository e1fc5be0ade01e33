// References to other workbooks and names written again: a reference over several sheets of
// another workbook keeps its sheets in formula text, in a package and in an Excel 97 file, and a
// formula set after an Excel 97 file was read writes no name the file does not hold.
#include "XLSCell.h"
#include "XLSError.h"
#include "XLSFormulaHandler.h"
#include "XLSNames.h"
#include "XLSPtg.h"
#include "XLSUtils.h"
#include "XLSWorkbook.h"
#include "XLSWorkbookSheet.h"
#include "ooxml/XLSPackageData.h"

#include "BiffBytes.h"
#include "PeerFolder.h"
#include "TestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>

#include <limits>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

class LinksWritten : public PeerFolderTest {
protected:
    // Another workbook C:\d\b.xls with the sheets Data and Other, and the EXTERNSHEET entry of
    // both (0) and of Data alone (1).
    static void otherBook(TXLSWorkbook &wb)
    {
        TExternalNames &ext = wb.FormulaHandler().ExternalNames();
        auto book = std::make_unique<TSupBook>();
        book->KindMarker = SupBookExternal;
        book->FileName = XLSEncodeFileName(u"C:\\d\\b.xls"_s);
        book->Sheets.push_back({WideStringToExcelStr(u"Data"_s), {}});
        book->Sheets.push_back({WideStringToExcelStr(u"Other"_s), {}});
        book->SheetCount = 2;
        const int b = ext.AddSupBook(std::move(book));
        ext.AddExtSheet(std::uint32_t(b), 0, 1);
        ext.AddExtSheet(std::uint32_t(b), 0, 0);
    }

    // SUM over cell B2 of the sheets of EXTERNSHEET entry `entry`, with its value.
    static void sumOf(TSheet &s, int col, int row, int entry, double value)
    {
        QByteArray code;
        code.append(char(ptgRef3d));
        code.append(char(entry)).append(char(0));
        code.append(char(1)).append(char(0));   // row 2
        code.append(char(1)).append(char(0));   // column B, absolute
        code.append(QByteArray::fromHex("22010400"));   // SUM with one argument
        TFormulaCellResult r;
        r.Number = value;
        s.AddFormulaCell(col, row, 15, ctNumberFormula, code, std::uint32_t(code.size()), r);
    }
};

} // namespace

// An Excel 97 file's reference over two sheets of another workbook: its text names both sheets,
// as Excel shows it, and a package copy names both through the link; a text naming both makes a
// reference over both sheets again, never a sheet whose name holds the colon.
TEST_F(LinksWritten, AReferenceOverSheetsOfAnotherWorkbookKeepsItsSheets)
{
    TXLSWorkbook wb;
    TSheet &s = *wb.Sheets()[0];
    s.SetName(u"S"_s);
    otherBook(wb);
    sumOf(s, 0, 0, 0, 47);
    sumOf(s, 1, 0, 1, 42);
    EXPECT_EQ(s.GetFormulaText(0, 0).toStdString(), "SUM('C:\\d\\[b.xls]Data:Other'!$B$2)");
    EXPECT_EQ(s.GetFormulaText(1, 0).toStdString(), "SUM('C:\\d\\[b.xls]Data'!$B$2)");

    const QStringList left = write(wb, u"spans.xlsx"_s);
    const QJsonObject got = peer(u"import json, os, sys, openpyxl\n"
                                 "ws = openpyxl.load_workbook(os.path.join(sys.argv[1], 'spans.xlsx')).worksheets[0]\n"
                                 "print(json.dumps({'A1': ws['A1'].value, 'B1': ws['B1'].value}))\n"_s);
    EXPECT_EQ(got.value(u"A1"_s).toString().toStdString(), "=SUM([1]Data:Other!$B$2)") << left.join(u'\n').toStdString();
    EXPECT_EQ(got.value(u"B1"_s).toString().toStdString(), "=SUM([1]Data!$B$2)");

    // The text set again (as a package's or a user's): the same two sheets, no new one.
    TXLSWorkbook again;
    TSheet &t = *again.Sheets()[0];
    TFormulaCellResult r;
    r.Number = 47;
    t.AddFormulaCell2007(0, 0, 15, ctNumberFormula, u"SUM('C:\\d\\[b.xls]Data:Other'!$B$2)"_s, XLSNoSharedFormula, 0, r);
    write(again, u"typed.xls"_s);
    const TExternalNames &ext = again.FormulaHandler().ExternalNames();
    for (int b = 0; b < ext.SupBookCount(); ++b)
        for (int k = 0; k < int(ext.SupBook(b).Sheets.size()); ++k)
            EXPECT_FALSE(ext.SupBook(b).SheetName(k).contains(u':')) << ext.SupBook(b).SheetName(k).toStdString();
    auto back = read(u"typed.xls"_s);
    EXPECT_EQ(back->Sheets()[0]->GetFormulaText(0, 0).toStdString(), "SUM('C:\\d\\[b.xls]Data:Other'!$B$2)");
}

// A formula that calls a function Excel added later, set after an Excel 97 file was read: the
// name the call goes through is one of the file's NAME records, or the save names the formula.
TEST_F(LinksWritten, AFunctionAddedLaterInAFormulaSetAfterReadingNamesNoMissingName)
{
    {
        TXLSWorkbook wb;
        wb.Sheets()[0]->SetAsInteger(0, 0, 1);
        write(wb, u"plain.xls"_s);
    }
    auto wb = read(u"plain.xls"_s);
    TFormulaCellResult r;
    r.Number = 7;
    wb->Sheets()[0]->AddFormulaCell2007(1, 0, 15, ctNumberFormula, u"IFERROR(1/0,7)"_s, XLSNoSharedFormula, 0, r);
    const QStringList left = write(*wb, u"added.xls"_s);
    auto back = read(u"added.xls"_s);
    const TCell *cell = back->Sheets()[0]->Cells().FindCell(1, 0);
    ASSERT_NE(cell, nullptr);
    if (cell->IsFormula()) {
        const QString text = back->Sheets()[0]->GetFormulaText(1, 0);
        EXPECT_FALSE(text.contains(u"#NAME?"_s)) << text.toStdString();
    } else {
        ASSERT_EQ(left.size(), 1);
        EXPECT_TRUE(left[0].contains(u"B1"_s)) << left[0].toStdString();
    }
    const QJsonObject xlrd = peer(u"import json, os, sys, xlrd\n"
                                  "b = xlrd.open_workbook(os.path.join(sys.argv[1], 'added.xls'))\n"
                                  "print(json.dumps({'B1': b.sheet_by_index(0).cell_value(0, 1), 'names': len(b.name_obj_list)}))\n"_s);
    EXPECT_EQ(xlrd.value(u"B1"_s).toDouble(), 7.0);
}

// A link to another workbook naming a sheet longer than an Excel 97 string's count holds (a
// package's link may): the save says so rather than write a SUPBOOK no reader reads back.
TEST_F(LinksWritten, ALinkNameLongerThanAnExcel97StringIsRefusedNotCut)
{
    TXLSWorkbook wb;
    TExternalNames &ext = wb.FormulaHandler().ExternalNames();
    auto book = std::make_unique<TSupBook>();
    book->KindMarker = SupBookExternal;
    book->FileName = XLSEncodeFileName(u"C:\\d\\b.xls"_s);
    book->Sheets.push_back({WideStringToExcelStr(QString(70000, u'L')), {}});
    book->Sheets.push_back({WideStringToExcelStr(u"Data"_s), {}});
    book->SheetCount = 2;
    ext.AddExtSheet(std::uint32_t(ext.AddSupBook(std::move(book))), 1, 1);
    sumOf(*wb.Sheets()[0], 0, 0, 0, 42);
    try {
        write(wb, u"long.xls"_s);
    } catch (const EXLSError &e) {
        EXPECT_TRUE(e.message().contains(u"65,535"_s)) << e.message().toStdString();
        return;
    }
    auto back = read(u"long.xls"_s);
    EXPECT_EQ(back->Sheets()[0]->GetFormulaText(0, 0).toStdString(), "SUM('C:\\d\\[b.xls]Data'!$B$2)");
}

// A link to a workbook of many sheets makes a SUPBOOK longer than a record: it goes on in
// CONTINUE records, a name cut between two of them with its flag byte again, as LibreOffice
// reads it (the sheet of the reference, the file's sheets' names whole).
TEST_F(LinksWritten, ASupBookLongerThanARecordGoesOnInContinueRecords)
{
    TXLSWorkbook wb;
    wb.Sheets()[0]->SetName(u"S"_s);
    TExternalNames &ext = wb.FormulaHandler().ExternalNames();
    auto book = std::make_unique<TSupBook>();
    book->KindMarker = SupBookExternal;
    book->FileName = XLSEncodeFileName(u"C:\\d\\b.xls"_s);
    for (int i = 0; i < 700; ++i)   // 19 bytes each: the SUPBOOK takes two records
        book->Sheets.push_back({WideStringToExcelStr(u"数据表%1"_s.arg(i, 4, 10, QLatin1Char('0'))), {}});
    book->SheetCount = 700;
    const int b = ext.AddSupBook(std::move(book));
    ext.AddExtSheet(std::uint32_t(b), 699, 699);
    sumOf(*wb.Sheets()[0], 0, 0, 0, 42);
    wb.Sheets()[0]->SetAsInteger(1, 1, 7);
    ASSERT_TRUE(write(wb, u"many.xls"_s).isEmpty());

    // Read back: the link's sheets whole, the last one named by the formula.
    auto back = read(u"many.xls"_s);
    const TSheet &s = *back->Sheets()[0];
    EXPECT_EQ(s.GetFormulaText(0, 0).toStdString(), "SUM('C:\\d\\[b.xls]数据表0699'!$B$2)");
    EXPECT_EQ(s.GetAsFloat(1, 1), 7.0);
    const TExternalNames &linked = back->FormulaHandler().ExternalNames();
    ASSERT_EQ(linked.SupBookCount(), 1);
    ASSERT_EQ(linked.SupBook(0).Sheets.size(), std::size_t(700));
    int bad = 0;
    for (int i = 0; i < 700; ++i)
        bad += linked.SupBook(0).SheetName(i) != u"数据表%1"_s.arg(i, 4, 10, QLatin1Char('0'));
    EXPECT_EQ(bad, 0);

    if (testsupport::sofficePath().isEmpty())
        GTEST_SKIP() << "LibreOffice is not installed";
    const auto lo = testsupport::convertWithSoffice({path(u"many.xls"_s)}, u"xlsx"_s, path(u"lo"_s));
    ASSERT_EQ(lo.exitCode, 0) << lo.err.toStdString();
    const QJsonObject got = peer(u"import json, os, sys, openpyxl\n"
                                 "f = openpyxl.load_workbook(os.path.join(sys.argv[1], 'lo', 'many.xlsx'))\n"
                                 "names = [s.name if hasattr(s, 'name') else s for s in f._external_links[0].externalBook.sheetNames.sheetName]\n"
                                 "names = [getattr(n, 'val', n) for n in names]\n"
                                 "print(json.dumps({'A1': f.worksheets[0]['A1'].value, 'count': len(names),\n"
                                 "                  'bad': [n for i, n in enumerate(names) if n != '数据表%04d' % i]}))\n"_s);
    EXPECT_EQ(got.value(u"A1"_s).toString().toStdString(), "=SUM([1]数据表0699!$B$2)");
    EXPECT_EQ(got.value(u"count"_s).toInt(), 700);
    EXPECT_EQ(QJsonDocument(got.value(u"bad"_s).toArray()).toJson(QJsonDocument::Compact).toStdString(), "[]");
}

// A SUPBOOK whose CONTINUE is cut short or missing (a sheet count or a name's count larger than
// what follows): the read says the file is damaged, never reads past the record.
TEST_F(LinksWritten, ASupBookCutShortInItsContinueIsRefused)
{
    TXLSWorkbook wb;
    TExternalNames &ext = wb.FormulaHandler().ExternalNames();
    auto book = std::make_unique<TSupBook>();
    book->KindMarker = SupBookExternal;
    book->FileName = XLSEncodeFileName(u"C:\\d\\b.xls"_s);
    for (int i = 0; i < 700; ++i)
        book->Sheets.push_back({WideStringToExcelStr(u"数据表%1"_s.arg(i, 4, 10, QLatin1Char('0'))), {}});
    book->SheetCount = 700;
    ext.AddExtSheet(std::uint32_t(ext.AddSupBook(std::move(book))), 699, 699);
    sumOf(*wb.Sheets()[0], 0, 0, 0, 42);
    write(wb, u"many.xls"_s);
    QFile file(path(u"many.xls"_s));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const std::vector<biffbytes::Rec> recs = biffbytes::records(biffbytes::workbookStream(file.readAll()));
    std::size_t supBook = 0;
    while (supBook < recs.size() && recs[supBook].id != 0x01AE)
        ++supBook;
    ASSERT_LT(supBook + 1, recs.size());
    ASSERT_EQ(recs[supBook + 1].id, 0x003C);
    const QByteArray more = recs[supBook + 1].data;

    struct Case {
        const char *name;
        QByteArray continued;   // the records that stand for the SUPBOOK's CONTINUE
    } cases[] = {
        {"the CONTINUE cut in a name", biffbytes::build::rec(0x003C, more.left(more.size() - 5))},
        {"the CONTINUE cut before a name", biffbytes::build::rec(0x003C, more.left(more.size() - 19))},
        {"the CONTINUE only a flag byte", biffbytes::build::rec(0x003C, more.left(1))},
        {"the CONTINUE empty", biffbytes::build::rec(0x003C, {})},
        {"the CONTINUE missing", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray stream;
        for (std::size_t i = 0; i < recs.size(); ++i)
            stream += i == supBook + 1 ? c.continued : biffbytes::build::rec(recs[i].id, recs[i].data);
        platform::cfb::Document doc;
        doc.root().createStream(u"Workbook"_s).data() = stream;
        doc.saveToFile(path(u"cut.xls"_s));
        TXLSWorkbook cut;
        cut.SetFilename(path(u"cut.xls"_s));
        try {
            cut.Read();
            ADD_FAILURE() << "read without an error";
        } catch (const EXLSError &e) {
            EXPECT_TRUE(e.message().contains(u"Bad record"_s)) << e.message().toStdString();
        }
    }
}

// A sheet name that goes on in the next part with characters of another width (8 bits, then 16)
// reads whole, all of it in 16 bits; a part starting with a byte other than a flag is damage.
TEST(LinksRead, ASupBookNameGoesOnInCharactersOfAnotherWidth)
{
    const QByteArray head = QByteArray::fromHex("0100") + QByteArray::fromHex("0500") + QByteArray("\0b.xls", 6) +
                            QByteArray::fromHex("0400") + QByteArray("\0Da", 3);
    TExternalNames ext;
    ext.AddSupBook(std::vector<QByteArray>{head, QByteArray::fromHex("01") + QByteArray::fromHex("2d4e7400")});
    ASSERT_EQ(ext.SupBookCount(), 1);
    EXPECT_EQ(ext.SupBook(0).SheetName(0), u"Da中t"_s);
    EXPECT_EQ(ext.SupBook(0).Sheets[0].Name, QByteArray::fromHex("01440061002d4e7400"));
    EXPECT_THROW(ext.AddSupBook(std::vector<QByteArray>{head, QByteArray::fromHex("05") + QByteArray("ta")}), EXLSError);
    EXPECT_EQ(ext.SupBookCount(), 1);
}

// The sheets and names of another workbook looked up as a package's formulas name them ("[1]S",
// "[1]!Name", one look-up at every reference): 8 times as many look-ups in a link of 8 times as
// many names take about 8 times as long, not 64.
TEST_F(LinksWritten, LookUpsInALinkOfManyNamesAndSheetsGrowInProportion)
{
    const auto run = [](int n) {
        TExternalNames ext;
        auto book = std::make_unique<TSupBook>();
        book->KindMarker = SupBookExternal;
        book->FileName = XLSEncodeFileName(u"C:\\d\\b.xls"_s);
        for (int i = 0; i < n; ++i) {
            book->Sheets.push_back({WideStringToExcelStr(u"S%1"_s.arg(i)), {}});
            auto name = std::make_unique<TExtNameName>();
            name->Name = WideStringToExcelStr(u"Name%1"_s.arg(i));
            book->Names.push_back(std::move(name));
        }
        book->SheetCount = std::uint32_t(n);
        const int b = ext.AddSupBook(std::move(book));
        QElapsedTimer timer;
        timer.start();
        int wrong = 0;
        for (int i = 0; i < n; ++i) {
            int entry = -1, index = -1;
            ext.FindOrAddBookName(b, u"NAME%1"_s.arg(n - 1 - i), entry, index);   // as written, in any case
            wrong += index != n - 1 - i;
            const int sheet = ext.FindOrAddBookSheet(b, n - 1 - i);
            wrong += ext.ExtSheet(sheet).FirstSheet != n - 1 - i || ext.FindOrAddBookSheet(b, n - 1 - i) != sheet;
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(ext.SupBook(b).Names.size(), std::size_t(n));   // each found, none added
        return timer.nsecsElapsed();
    };
    run(500);
    qint64 small = std::numeric_limits<qint64>::max(), large = small;
    for (int k = 0; k < 3; ++k) {
        small = std::min(small, run(2000));
        large = std::min(large, run(16000));
    }
    EXPECT_LT(large, small * 24) << "2,000: " << small / 1000 << " us, 16,000: " << large / 1000 << " us";
}
