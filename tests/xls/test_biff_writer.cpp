// The BIFF writer and the cell records of a sheet: record forms and runs, the RK encoding, the
// workbook globals, the limits of the file format, atomic saving, and files that python3-xlrd
// reads back to the same values.
#include "BiffBytes.h"
#include "TestSupport.h"

#include "XLSError.h"
#include "XLSSheetView.h"
#include "XLSUtils.h"
#include "XLSWorkbook.h"
#include "XLSWriteBIFF.h"
#include "XLSWriteBIFFCells.h"
#include "drawing/XLSDrawing.h"
#include "platform/CompoundFile.h"

#include <QBuffer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <set>

using namespace Qt::StringLiterals;
using namespace biffbytes;

namespace {

// Saves the workbook through TXLSWriteII into memory, so tests can take the bytes apart without a
// file on disk or a file name set. The result is the whole saved file, so for Excel 97 callers
// pass it through workbookStream before records can split it.
QByteArray writeToBytes(TXLSWorkbook &wb)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    TXLSWriteII writer(wb);
    writer.Write(&buffer);
    return buffer.data();
}

// The records of sheet n (0-based): from its BOF to its EOF.
std::vector<Rec> sheetRecords(const std::vector<Rec> &all, int n)
{
    std::vector<Rec> out;
    // Starts at -1 so that the first BOF, the one of the workbook globals, counts as 0. Sheet 0 is
    // then the second BOF, which is why the test below compares with n + 1. A number past the last
    // sheet gives an empty list.
    int bof = -1;
    bool in = false;
    for (const Rec &r : all) {
        if (r.id == 0x0809) {
            ++bof;
            in = bof == n + 1;
        }
        if (in)
            out.push_back(r);
        // Stops at the sheet's own EOF record, which is already in the list at this point.
        if (in && r.id == 0x000A)
            break;
    }
    return out;
}

// The cell records of sheet 0 (ids and bodies), in order.
std::vector<Rec> cellRecords(TXLSWorkbook &wb)
{
    // Besides the plain cell records, the set holds 0x0207 (STRING) and 0x0221 (ARRAY), which
    // follow a FORMULA. They therefore count in the sizes the tests expect, so one formula with a
    // text result gives two entries.
    static const std::set<std::uint16_t> cellIds = {0x0201, 0x00BE, 0x027E, 0x00BD, 0x0203,
                                                    0x00FD, 0x0204, 0x0205, 0x0006, 0x0221,
                                                    0x0207};
    std::vector<Rec> out;
    for (const Rec &r : sheetRecords(records(workbookStream(writeToBytes(wb))), 0))
        if (cellIds.count(r.id))
            out.push_back(r);
    return out;
}

} // namespace

// ---- RK encoding --------------------------------------------------------------------------

TEST(BiffWriterRK, FormsAndBitExactness)
{
    // One value with the RK form it must get. For rows where hasRK is false the rk field is not
    // looked at.
    struct Case {
        double value;
        bool hasRK;
        std::uint32_t rk;  // checked when nonzero
    };
    const double third = 1.0 / 3.0;
    // Bit 0 of an RK value says the number was multiplied by 100, bit 1 says the upper 30 bits are
    // a signed integer; otherwise they are the top of a double. So 12.34 is held as 1234.0, whose
    // top half is 0x40934800, plus 1 for the flag. 2147483647 has no form: it is above the integer
    // limit of 536870911 and has too many bits for the short float.
    const Case cases[] = {
        {1.5, true, 0x3FF80000u},
        {0.01, true, 0x3FF00001u},          // 1.0 with the x100 flag
        {123456789.0, true, (123456789u << 2) | 2u},
        {-1.0, true, 0xBFF00000u},
        {536870911.0, true, (536870911u << 2) | 2u},
        {-536870912.0, true, 0xC1C00000u},   // the float form comes first
        {-536870911.0, true, (std::uint32_t(-536870911) << 2) | 2u},
        {12.34, true, 0x40934801u},         // 1234.0 with the x100 flag
        {123456.78, true, (12345678u << 2) | 3u},  // integer form with the x100 flag
        {-0.0, true, 0x80000000u},
        {third, false, 0},
        {5e-324, false, 0},                 // subnormal
        {2147483647.0, false, 0},
        {0.049999999999999996, false, 0},   // x100 is exactly 5.0, but 5 / 100 is 0.05
        {1e300, false, 0},
    };
    for (const Case &c : cases) {
        std::uint32_t rk = 0;
        const bool has = XLSEncodeRK(c.value, rk);
        EXPECT_EQ(has, c.hasRK) << c.value;
        if (has) {
            // Compares bit patterns, since == would take -0.0 and 0.0 for the same number and let
            // a lost sign pass.
            EXPECT_EQ(bitsOf(DecodeRK(rk)), bitsOf(c.value)) << c.value;
            if (c.rk)
                EXPECT_EQ(rk, c.rk) << c.value;
        }
    }
}

TEST(BiffWriterRK, NeighboursOfHundredthsNeverDecodeToAnotherValue)
{
    // Every double that gets an RK value decodes to itself; the x100 forms are lossy for
    // neighbours of n / 100 when taken without the check.
    int rkCount = 0;
    // Covers -200.00 to 200.00 in steps of 0.01. With the next double below and above each step,
    // that makes 120,003 values.
    for (int n = -20000; n <= 20000; ++n) {
        const double base = n / 100.0;
        for (double v : {std::nextafter(base, -1e9), base, std::nextafter(base, 1e9)}) {
            std::uint32_t rk;
            if (XLSEncodeRK(v, rk)) {
                ++rkCount;
                ASSERT_EQ(bitsOf(DecodeRK(rk)), bitsOf(v)) << v;
            }
        }
    }
    // Keeps the test from passing on nothing: an encoder that refused every value would never
    // reach the comparison in the loop.
    EXPECT_GT(rkCount, 30000);
}

// ---- Cell records -------------------------------------------------------------------------

TEST(BiffWriterCells, RunsOfNumbersAndBlanks)
{
    // The record expected at one place of the output. The length is that of the body without the
    // four-byte record header, and col is the first column for the records that cover several
    // cells.
    struct Expect {
        std::uint16_t id;
        int col;
        int length;
    };
    struct Case {
        const char *name;
        std::function<void(TSheet &)> fill;
        std::vector<Expect> records;
    };
    const std::vector<Case> cases = {
        {"three numbers in a row make one MULRK",
         [](TSheet &s) {
             // A MULRK body has six bytes for the row, the first and the last column, and six for
             // each cell: two of format and four of RK. Three cells make 24 bytes, against 10 for
             // a single RK.
             s.SetAsInteger(0, 0, 1);
             s.SetAsInteger(1, 0, 2);
             s.SetAsInteger(2, 0, 3);
         },
         {{0x00BD, 0, 6 * 3 + 6}}},
        {"a gap ends the run: RK, then NUMBER for the refused column, then a new run",
         [](TSheet &s) {
             // Columns 2 and 3 are neighbours, yet they do not share a record: column 2 does not
             // continue the waiting run, goes out by itself as a NUMBER of 14 bytes, and only
             // column 3 opens the next run.
             s.SetAsInteger(0, 0, 1);
             s.SetAsInteger(2, 0, 2);
             s.SetAsInteger(3, 0, 3);
         },
         {{0x027E, 0, 10}, {0x0203, 2, 14}, {0x027E, 3, 10}}},
        {"a row change flushes the run",
         [](TSheet &s) {
             // The second cell is one column further but also one row down, so the column alone
             // would look like a continuation. One MULRK holds a single row number, so the run has
             // to end here.
             s.SetAsInteger(0, 0, 1);
             s.SetAsInteger(1, 1, 2);
         },
         {{0x027E, 0, 10}, {0x027E, 1, 10}}},
        {"a number without RK form is a NUMBER and ends the run",
         [](TSheet &s) {
             // 1/3 needs the full eight bytes of a NUMBER. The waiting run must be written before
             // it, or the records would leave column order.
             s.AddFloatCell(0, 0, 15, 1.0);
             s.AddFloatCell(1, 0, 15, 1.0 / 3.0);
             s.AddFloatCell(2, 0, 15, 2.0);
         },
         {{0x027E, 0, 10}, {0x0203, 1, 14}, {0x027E, 2, 10}}},
        {"a string between numbers ends the run",
         [](TSheet &s) {
             // The text goes out as a LABELSST of 10 bytes: row, column, format and a four-byte
             // index into the shared string table.
             s.SetAsInteger(0, 0, 1);
             s.SetAsString(1, 0, u"x"_s);
             s.SetAsInteger(2, 0, 2);
         },
         {{0x027E, 0, 10}, {0x00FD, 1, 10}, {0x027E, 2, 10}}},
        {"one blank is a BLANK",
         [](TSheet &s) { s.AddBlankCell(3, 0, 15); },
         {{0x0201, 3, 6}}},
        {"five adjacent blanks make a MULBLANK of 16 bytes, the next one stands alone",
         [](TSheet &s) {
             // A MULBLANK has two bytes of format for each cell and six for the row and the two
             // columns: 5 * 2 + 6 = 16. Column 5 is left out below, so column 6 can not join.
             for (int c = 0; c < 5; ++c)
                 s.AddBlankCell(c, 0, 15);
             s.AddBlankCell(6, 0, 15);
         },
         {{0x00BE, 0, 16}, {0x0201, 6, 6}}},
        {"Booleans and errors are BOOLERR",
         [](TSheet &s) {
             // Both kinds share one record: its last byte tells whether the byte before it is a
             // Boolean or an error code.
             s.AddBooleanCell(0, 0, 15, true);
             s.AddErrorCell(1, 0, 15, 2);
         },
         {{0x0205, 0, 8}, {0x0205, 1, 8}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TXLSWorkbook wb;
        c.fill(*wb.GetSheet(0));
        const auto recs = cellRecords(wb);
        // A wrong count ends the test here, before the loop could index past the end of the
        // expected records.
        ASSERT_EQ(recs.size(), c.records.size());
        for (std::size_t i = 0; i < recs.size(); ++i) {
            EXPECT_EQ(recs[i].id, c.records[i].id) << i;
            // The column stands at offset 2 in each of the record types used here, so one check
            // serves them all.
            EXPECT_EQ(u16(recs[i].data, 2), c.records[i].col) << i;
            EXPECT_EQ(recs[i].data.size(), c.records[i].length) << i;
        }
    }
}

TEST(BiffWriterCells, RecordBodies)
{
    TXLSWorkbook wb;
    TSheet &s = *wb.GetSheet(0);
    s.AddFloatCell(0, 2, 15, 0.01);
    s.AddFloatCell(1, 2, 15, -7.5);
    s.AddBooleanCell(0, 3, 15, true);
    s.AddErrorCell(1, 3, 15, 7);
    const auto recs = cellRecords(wb);
    // The two numbers share one MULRK, the Boolean and the error take a BOOLERR each.
    ASSERT_EQ(recs.size(), 3u);
    // MULRK: row, first column, (format, RK) pairs, last column.
    const QByteArray &m = recs[0].data;
    EXPECT_EQ(recs[0].id, 0x00BD);
    EXPECT_EQ(u16(m, 0), 2);
    EXPECT_EQ(u16(m, 2), 0);
    EXPECT_EQ(u16(m, 4), 15);
    EXPECT_EQ(u32(m, 6), 0x3FF00001u);
    // The second pair begins at offset 10 with its format, so its RK is at 12. -7.5 is
    // 0xC01E000000000000 as a double, and the short float keeps the top half unchanged.
    EXPECT_EQ(u32(m, 12), 0xC01E0000u);
    EXPECT_EQ(u16(m, 16), 1);
    EXPECT_EQ(recs[1].data.toHex(), QByteArray("03000000" "0f00" "01" "00"));
    // The number 7 given to AddErrorCell is not stored as it is: the file holds the BIFF code
    // 0x2A, which stands for #N/A. The closing 01 marks the value as an error.
    EXPECT_EQ(recs[2].data.toHex(), QByteArray("03000100" "0f00" "2a" "01"));
}

TEST(BiffWriterCells, FormulaResultsAndStringRecords)
{
    TXLSWorkbook wb;
    TSheet &s = *wb.GetSheet(0);
    // The length is given because the code ends in a zero byte, at which a plain C string would
    // stop. Token 1E is followed by the integer in two bytes, low byte first: 2A 00 is 42.
    const QByteArray code("\x1E\x2A\x00", 3);  // the integer 42
    TFormulaCellResult empty;
    // All four cells carry the same formula code. What is stored as the result comes from the cell
    // type and the TFormulaCellResult handed in, not from working out the formula.
    s.AddFormulaCell(0, 0, 15, ctStringFormula, code, 3, empty);
    TFormulaCellResult text;
    text.Text = u"芯片"_s;
    s.AddFormulaCell(1, 0, 15, ctStringFormula, code, 3, text);
    TFormulaCellResult boolean;
    boolean.Byte = 1;
    s.AddFormulaCell(2, 0, 15, ctBooleanFormula, code, 3, boolean);
    TFormulaCellResult number;
    number.Number = 42;
    s.AddFormulaCell(3, 0, 15, ctNumberFormula, code, 3, number);
    const auto recs = cellRecords(wb);
    // Four formulas give five records, because the one with a non-empty text is followed by a
    // STRING record.
    ASSERT_EQ(recs.size(), 5u);
    // Empty string result: result byte 3, FF FF at 12, no STRING after it.
    EXPECT_EQ(recs[0].id, 0x0006);
    EXPECT_EQ(std::uint8_t(recs[0].data[6]), 3);
    EXPECT_EQ(u16(recs[0].data, 12), 0xFFFF);
    EXPECT_EQ(u16(recs[0].data, 20), 3);
    EXPECT_EQ(recs[0].data.mid(22), code);
    EXPECT_EQ(recs[1].id, 0x0006);
    // Type 0 says that the text of the result is in the STRING record that comes next.
    EXPECT_EQ(std::uint8_t(recs[1].data[6]), 0);
    EXPECT_EQ(recs[2].id, 0x0207);
    // Two characters, then the flag for 16-bit text, then U+82AF and U+7247 with the low byte
    // first.
    EXPECT_EQ(recs[2].data.toHex(), QByteArray("0200" "01" "af82" "4772"));
    EXPECT_EQ(recs[3].id, 0x0006);
    EXPECT_EQ(std::uint8_t(recs[3].data[6]), 1);
    // For a Boolean, byte 6 holds the type and byte 8 the value itself.
    EXPECT_EQ(std::uint8_t(recs[3].data[8]), 1);
    EXPECT_EQ(recs[4].id, 0x0006);
    double v;
    // A number fills bytes 6 to 13 as a plain double. Copying it out avoids reading a double from
    // an address that may not be aligned.
    std::memcpy(&v, recs[4].data.constData() + 6, 8);
    EXPECT_EQ(v, 42.0);
}

// ---- Limits and saving --------------------------------------------------------------------

TEST(BiffWriterLimits, DimensionsHoldTheTrueLimits)
{
    TXLSWorkbook wb;
    TSheet &s = *wb.GetSheet(0);
    // The last cell an Excel 97 sheet can hold, set before the first one, so both the lower and
    // the upper limits must follow the cells and not the order in which they were added.
    s.SetAsString(255, 65535, u"last"_s);
    s.SetAsString(3, 2, u"first"_s);
    wb.Sheets().Add();  // an empty sheet
    const auto all = records(workbookStream(writeToBytes(wb)));
    // Gives the body of the DIMENSIONS record of one sheet, or an empty array when the sheet has
    // none, which the size check below then catches.
    auto dims = [&](int sheet) {
        for (const Rec &r : sheetRecords(all, sheet))
            if (r.id == 0x0200)
                return r.data;
        return QByteArray();
    };
    const QByteArray d0 = dims(0);
    ASSERT_EQ(d0.size(), 14);
    EXPECT_EQ(u32(d0, 0), 2u);
    // The upper limits are one past the last used row and column. Row 65535 gives 0x10000, which
    // no longer fits 16 bits, so the rows take four bytes each while the columns take two.
    EXPECT_EQ(u32(d0, 4), 0x10000u);
    EXPECT_EQ(u16(d0, 8), 3);
    EXPECT_EQ(u16(d0, 10), 0x100);
    // A sheet without cells still has the record, with all 14 bytes zero.
    EXPECT_EQ(dims(1).toHex(), QByteArray(28, '0'));
}

TEST(BiffWriterLimits, CellBeyondTheFormatIsCutAndNamed)
{
    struct Case {
        int col, row;
    };
    // One row too far, one column too far, and both at once. The last case must still count as one
    // cell.
    for (const Case c : {Case{0, 65536}, Case{256, 0}, Case{300, 70000}}) {
        SCOPED_TRACE(c.col);
        SCOPED_TRACE(c.row);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"project.qzpro328"_s);
        TXLSWorkbook wb;
        // A workbook of the Excel 2007 limits, saved as Excel 97: the cell beyond the sheet is
        // left out, and the save names it.
        wb.SetVersion(xvExcel2007);
        wb.GetSheet(0)->SetAsString(0, 0, u"kept"_s);
        wb.GetSheet(0)->SetAsString(c.col, c.row, u"too far"_s);
        // The version is lowered only after the cell is in place, so it is the save that has to
        // deal with it.
        wb.SetVersion(xvExcel97);
        wb.SetFilename(path);
        wb.Write();
        // The text is the same in all three cases: it gives the sheet, the number of cells and the
        // limits, not the place of the cell. Column IV is the 256th, index 255.
        EXPECT_EQ(wb.PackageData().LeftOut, QStringList{u"Sheet1: 1 cell(s) beyond row 65,536 or column IV"_s});
        TXLSWorkbook back;
        back.SetFilename(path);
        back.Read();
        EXPECT_EQ(back.GetSheet(0)->GetAsString(0, 0), u"kept"_s);
        // Reading back proves that the far cell was dropped and did not wrap round to another
        // place, such as row 65536 to row 0.
        EXPECT_EQ(back.GetSheet(0)->Cells().CellCount(), 1);
    }
}

TEST(BiffWriterLimits, FailureInTheGlobalsLeavesTheOldFile)
{
    // A text the shared string table can not hold (over 65535 characters) fails while the
    // workbook globals are written: the error names the record's place in the globals list.
    QTemporaryDir dir;
    const QString path = dir.filePath(u"system32.bck"_s);
    {
        // The inner block closes the file, so its text is on disk before the workbook is written
        // over the same path.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("settings of the last run");
    }
    TXLSWorkbook wb;
    wb.GetSheet(0)->SetAsString(0, 301, QString(70000, u'A'));
    wb.SetFilename(path);
    int sstIndex = -1;
    // Looks up the place of the string table instead of fixing a number, so the test holds when
    // records are added to the globals. A place in the list can be empty, hence the null check.
    for (int i = 0; i < wb.GlobalRecords().Count(); ++i)
        if (wb.GlobalRecords().GetItem(i) && wb.GlobalRecords().GetItem(i)->Id == XLSRec::GroupSST)
            sstIndex = i;
    ASSERT_GE(sstIndex, 0);
    try {
        wb.Write();
        FAIL() << "the write succeeded";
    } catch (const EXLSError &e) {
        const QString msg = QString::fromUtf8(e.what());
        // a carriage return alone before the first message
        EXPECT_TRUE(msg.startsWith(u"Error on writing record # %1\r"_s.arg(sstIndex)) &&
                    !msg.startsWith(u"Error on writing record # %1\r\n"_s.arg(sstIndex)))
            << msg.toStdString();
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("settings of the last run"));
    // The directory holds the old file and nothing else, so the failed save left no partial file
    // beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1);
}

TEST(BiffWriterLimits, SuccessfulWriteReplacesTheFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"system32.bck"_s);
    QFile::remove(path);
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old");
    }
    TXLSWorkbook wb;
    wb.GetSheet(0)->SetAsString(1, 1, u"new"_s);
    wb.SetFilename(path);
    wb.Write();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    EXPECT_TRUE(platform::cfb::Document::isCompoundData(bytes));
    // After a successful save, too, no second file remains in the directory.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1);
}

// ---- Workbook globals ---------------------------------------------------------------------

TEST(BiffWriterGlobals, TabIdBoundsheetOffsetsAndSelectedTab)
{
    TXLSWorkbook wb;
    wb.GetSheet(0)->SetName(u"STM32F030x4"_s);
    wb.Sheets().Add()->SetName(u"GD32F303"_s);
    wb.Sheets().Add()->SetName(u"芯片"_s);
    // Selects the second of the three sheets. The last loop of the test expects the selected flag
    // on that sheet and on no other.
    wb.Workbook().SetSelectedTab(1);
    const auto all = records(workbookStream(writeToBytes(wb)));
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all[0].id, 0x0809);
    EXPECT_EQ(u16(all[0].data, 2), 0x0005);
    std::vector<std::uint32_t> offsets;
    std::vector<QString> names;
    std::vector<qint64> bofs;
    QByteArray tabid;
    for (const Rec &r : all) {
        if (r.id == 0x013D)
            tabid = r.data;
        if (r.id == 0x002F)
            ADD_FAILURE() << "FILEPASS without a password";
        // A BOUNDSHEET starts with the stream position of the sheet's BOF in four bytes; the
        // length of the name is at 6, its flag at 7 and the characters from 8. The flag is
        // expected to be 1 for the plain ASCII names too, so each character takes two bytes.
        if (r.id == 0x0085) {
            offsets.push_back(u32(r.data, 0));
            QString name;
            const int n = std::uint8_t(r.data[6]);
            EXPECT_EQ(std::uint8_t(r.data[7]), 1);
            for (int i = 0; i < n; ++i)
                name.append(QChar(u16(r.data, 8 + 2 * i)));
            names.push_back(name);
        }
        // Type 0x0010 is a worksheet, which leaves out the BOF of the globals with its type
        // 0x0005.
        if (r.id == 0x0809 && u16(r.data, 2) == 0x0010)
            bofs.push_back(r.pos);
    }
    EXPECT_EQ(tabid.toHex(), QByteArray("010002000300"));
    ASSERT_EQ(bofs.size(), 3u);
    ASSERT_EQ(offsets.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(offsets[i], std::uint32_t(bofs[i])) << i;
    EXPECT_EQ(names, (std::vector<QString>{u"STM32F030x4"_s, u"GD32F303"_s, u"芯片"_s}));
    for (int i = 0; i < 3; ++i) {
        for (const Rec &r : sheetRecords(all, i))
            if (r.id == 0x023E)
                EXPECT_EQ(bool(u16(r.data, 0) & 0x0200), i == 1) << i;
    }
}

// The strings the program added are listed in the order the cells first use them, sheet by
// sheet and row by row, and a string no cell uses comes last; the cells name them by that
// order. Written again after another string came, those written before keep their places.
TEST(BiffWriterGlobals, SharedStringsInTheOrderTheCellsFirstUseThem)
{
    TXLSWorkbook wb;
    TSheet &first = *wb.GetSheet(0);
    // Column 1 is filled before column 0, so an order by time of adding would put "zeta" first.
    // The table must begin with "mid", the text of the leftmost cell in row 0.
    first.SetAsString(1, 0, u"zeta"_s);
    first.SetAsString(0, 0, u"mid"_s);
    first.SetAsString(0, 1, u"zeta"_s);
    first.SetAsString(2, 3, u"alpha"_s);
    wb.SST().AddString(u"nobody"_s);
    TSheet &second = *wb.Sheets().Add();
    second.SetAsString(0, 0, u"beta"_s);
    second.SetAsString(0, 1, u"alpha"_s);
    // The table's strings (8-bit, in the SST record itself) and the texts sheet 0's cells name.
    auto read = [](const QByteArray &file) {
        const auto all = records(workbookStream(file));
        std::vector<QString> table, cells;
        for (const Rec &r : all) {
            if (r.id != 0x00FC)
                continue;
            // The strings begin after two four-byte counts, of which the second is the number of
            // different strings. Each has a two-byte length, a flag byte and its characters.
            // Stepping by 3 + n is right only for 8-bit text without extras, which the check for
            // flag 0 confirms.
            int at = 8;
            for (std::uint32_t i = 0; i < u32(r.data, 4); ++i) {
                const int n = u16(r.data, at);
                EXPECT_EQ(r.data[at + 2], 0);
                table.push_back(QString::fromLatin1(r.data.mid(at + 3, n)));
                at += 3 + n;
            }
        }
        for (const Rec &r : sheetRecords(all, 0))
            if (r.id == 0x00FD)
                cells.push_back(table.at(u32(r.data, 6)));
        return std::pair(table, cells);
    };
    const QByteArray once = writeToBytes(wb);
    const auto [table, cells] = read(once);
    EXPECT_EQ(table, (std::vector<QString>{u"mid"_s, u"zeta"_s, u"alpha"_s, u"beta"_s, u"nobody"_s}));
    EXPECT_EQ(cells, (std::vector<QString>{u"mid"_s, u"zeta"_s, u"zeta"_s, u"alpha"_s}));
    // A save without changes in between must give the same bytes, so the first one must not leave
    // the table in a state that orders it anew.
    EXPECT_EQ(writeToBytes(wb), once);
    first.SetAsString(0, 5, u"gamma"_s);
    // This replaces the only use of "mid", which leaves the table. "aaa" now stands in the first
    // cell but still comes after the strings written before, and ahead of "gamma" because row 0
    // precedes row 5.
    first.SetAsString(0, 0, u"aaa"_s);
    EXPECT_EQ(read(writeToBytes(wb)).first,
              (std::vector<QString>{u"zeta"_s, u"alpha"_s, u"beta"_s, u"nobody"_s, u"aaa"_s, u"gamma"_s}));
}

TEST(BiffWriterGlobals, ZoomOtherThan100GivesSclBeforeWindow2)
{
    TXLSWorkbook wb;
    wb.Sheets().Add();
    SetSheetZoom(wb.GetSheet(1)->Records(), 150);
    const auto all = records(workbookStream(writeToBytes(wb)));
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        std::vector<std::uint16_t> ids;
        QByteArray scl;
        for (const Rec &r : sheetRecords(all, i)) {
            ids.push_back(r.id);
            if (r.id == 0x00A0)
                scl = r.data;
        }
        const auto w2 = std::find(ids.begin(), ids.end(), 0x023E);
        ASSERT_NE(w2, ids.end());
        if (i == 0) {
            EXPECT_TRUE(scl.isEmpty());
        } else {
            // The zoom is a fraction of two 16-bit numbers: 0x96 over 0x64 is 150 / 100.
            EXPECT_EQ(scl.toHex(), QByteArray("96006400"));
            EXPECT_EQ(*(w2 - 1), 0x00A0);
        }
    }
}

TEST(BiffWriterGlobals, ChartSheetsStandBetweenTheWorksheetsInTabOrder)
{
    TXLSWorkbook wb;
    wb.GetSheet(0)->SetName(u"STM32F030x4"_s);
    wb.GetSheet(0)->SetAsString(0, 0, u"a"_s);
    wb.Sheets().Add()->SetName(u"GD32F303"_s);
    wb.GetSheet(1)->SetAsString(0, 0, u"b"_s);
    // A chart sheet read before the second worksheet, and one after the last.
    QByteArray bof(16, '\0');
    // Sets the version word to 0x0600 and the type word to 0x0020, a chart sheet, both with the
    // low byte first.
    bof[1] = 0x06;
    bof[2] = 0x20;
    // The position counts the worksheets that come before the chart, not the tabs: chart 2 stands
    // after two worksheets and ends up as the fourth tab.
    for (int position : {1, 2}) {
        TMemoryRecordReader reader;
        reader.Add(0x1002, QByteArray(16, '\0'));  // CHART
        reader.Add(0x000A, QByteArray());
        wb.SheetCharts().ReadChartSheet(reader, u"图表%1"_s.arg(position), position, bof);
    }
    const auto all = records(workbookStream(writeToBytes(wb)));
    std::vector<std::pair<QString, int>> listed;  // name, sheet type
    std::vector<std::uint32_t> offsets;
    std::map<qint64, std::uint16_t> bofTypes;
    for (const Rec &r : all) {
        if (r.id == 0x0085) {
            QString name;
            for (int i = 0; i < std::uint8_t(r.data[6]); ++i)
                name.append(QChar(u16(r.data, 8 + 2 * i)));
            listed.emplace_back(name, std::uint8_t(r.data[5]));
            offsets.push_back(u32(r.data, 0));
        }
        if (r.id == 0x0809)
            bofTypes[r.pos] = u16(r.data, 2);
    }
    EXPECT_EQ(listed, (std::vector<std::pair<QString, int>>{
                          {u"STM32F030x4"_s, 0}, {u"图表1"_s, 2}, {u"GD32F303"_s, 0}, {u"图表2"_s, 2}}));
    ASSERT_EQ(offsets.size(), 4u);
    const std::uint16_t want[] = {0x0010, 0x0020, 0x0010, 0x0020};
    for (int i = 0; i < 4; ++i) {
        // Checked before the lookup, because operator[] on a map would add a zero entry for an
        // offset where no BOF stands.
        ASSERT_TRUE(bofTypes.count(offsets[i])) << i;
        EXPECT_EQ(bofTypes[offsets[i]], want[i]) << i;
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(u"charts.xls"_s);
    wb.SetFilename(path);
    wb.Write();
    const QJsonArray sheets = xlrdDump(path)[u"sheets"_s].toArray();
    // xlrd gives only the worksheets. Finding the second one with its own name and cell shows that
    // the chart sheets did not shift the offsets.
    ASSERT_EQ(sheets.size(), 2);
    EXPECT_EQ(sheets[1].toObject()[u"name"_s].toString(), u"GD32F303"_s);
    EXPECT_EQ(sheets[1].toObject()[u"cells"_s].toArray()[0].toArray()[3].toString(), u"b"_s);
}

TEST(BiffWriterGlobals, PasswordWritesFilePassAfterTheBOF)
{
    TXLSWorkbook wb;
    wb.Password = u"secret"_s;
    wb.GetSheet(0)->SetAsString(0, 0, u"x"_s);
    const auto all = records(workbookStream(writeToBytes(wb)));
    ASSERT_GE(all.size(), 2u);
    // A reader must meet FILEPASS before anything encrypted, so it comes directly after the BOF.
    // The list can still be split into records, since encryption leaves the record headers as they
    // are.
    EXPECT_EQ(all[1].id, 0x002F);
    EXPECT_EQ(all[1].data.size(), 54);
}

TEST(BiffWriterGlobals, MergedCellsAndProtection)
{
    TXLSWorkbook wb;
    TSheet &s = *wb.GetSheet(0);
    s.SetAsString(0, 0, u"merged"_s);
    // The arguments are first column, first row, last column, last row, while the record holds
    // both rows before both columns: rows 0 to 1, then columns 0 to 2.
    s.MergedCells().AddArea(0, 0, 2, 1);
    s.SheetProtection = 0x0003;
    const auto recs = sheetRecords(records(workbookStream(writeToBytes(wb))), 0);
    QByteArray merged, feat, protect;
    for (const Rec &r : recs) {
        if (r.id == 0x00E5)
            merged = r.data;
        if (r.id == 0x0867)
            feat = r.data;
        if (r.id == 0x0012)
            protect = r.data;
    }
    EXPECT_EQ(merged.toHex(), QByteArray("0100" "0000" "0100" "0000" "0200"));
    ASSERT_EQ(feat.size(), 23);
    // The protection flags are the last four bytes of the 23, from offset 19; the low half is read
    // here.
    EXPECT_EQ(u16(feat, 19), 0x0003);
    EXPECT_EQ(protect.toHex(), QByteArray("0100"));
}
