// Workbooks written by the BIFF writer and read back by python3-xlrd and by the component's own
// reader: chip-model sheets, Chinese text, integers, floats and 10^5 random doubles bit for bit,
// merged areas and blanks, Excel 5.0 workbooks and Excel 4.0 worksheets.
#include "BiffBytes.h"
#include "TestSupport.h"

#include "XLSError.h"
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

// Gives a double as its 64 bits in hex, always with 16 digits, so 1.0 is 0x3ff0000000000000. As
// text the value passes through JSON unchanged, including the sign of -0.0 and the last bit of a
// fraction.
QString hexBits(double v)
{
    return u"0x%1"_s.arg(bitsOf(v), 16, 16, QLatin1Char('0'));
}

} // namespace

// ---- Files other programs read ------------------------------------------------------------

namespace {

// The chip-database style workbook of the round-trip tests, with the values xlrd must give
// back (number values as bit texts).
struct BuiltWorkbook {
    // Held by pointer, so the struct can be returned and moved while the workbook itself stays
    // where it is.
    std::unique_ptr<TXLSWorkbook> wb = std::make_unique<TXLSWorkbook>();
    // One list for each sheet, each entry with column, row, kind and expected value, in the same
    // form as a cell of the xlrd dump.
    std::vector<std::vector<std::tuple<int, int, QString, QJsonValue>>> cells;
    std::vector<QString> names;
};

// Fills the workbook and, cell by cell, the list of what a reader must give back. Three sheets
// hold the same set of texts and edge values, the fourth holds the random doubles. The lists are
// sorted at the end because the cells are not all added in row order.
BuiltWorkbook buildChipWorkbook(int randomDoubles)
{
    BuiltWorkbook b;
    TXLSWorkbook &wb = *b.wb;
    const QStringList models = {u"STM32F030x4"_s, u"STM32F103C8"_s, u"GD32F303CC"_s,
                                u"随机数"_s};
    // The fixed seed gives the same doubles on every run, so a mismatch can be reproduced.
    std::mt19937_64 rng(20261212);
    for (int i = 0; i < models.size(); ++i) {
        // A new workbook already has one sheet; only the others are added.
        TSheet *s = i == 0 ? wb.GetSheet(0) : wb.Sheets().Add();
        s->SetName(models[i]);
        b.names.push_back(models[i]);
        b.cells.emplace_back();
        auto &cells = b.cells.back();
        auto text = [&](int col, int row, const QString &t) {
            s->SetAsString(col, row, t);
            cells.emplace_back(col, row, u"text"_s, QJsonValue(t));
        };
        // Integers and floats enter through different calls, but both are expected back as the
        // bits of a double, since the file has one kind of number.
        auto number = [&](int col, int row, double v, bool integer) {
            if (integer)
                s->SetAsInteger(col, row, std::int32_t(v));
            else
                s->AddFloatCell(col, row, 15, v);
            cells.emplace_back(col, row, u"number"_s, QJsonValue(hexBits(v)));
        };
        if (i < 3) {
            text(0, 0, models[i]);
            text(1, 0, u"芯片型号"_s);
            // Digits only, with a leading zero: the cell must come back as text and not as the
            // number 8000000.
            text(0, 1, u"08000000"_s);
            text(1, 1, u"0801FFFF"_s);
            text(5, 10, u"FLASH 编程"_s);
            text(255, 300, u"右下角"_s);
            number(0, 2, 1, true);
            number(1, 2, 2, true);
            number(2, 2, 3, true);
            // The two ends of the 32-bit range. The lower one is a power of two and fits the short
            // float of an RK, the upper one fits no RK form and needs a full NUMBER.
            number(0, 3, -2147483647.0 - 1.0, true);
            number(1, 3, 2147483647.0, true);
            number(2, 3, 0.01 * (i + 1), false);
            number(3, 3, 1.0 / 3.0, false);
            // Times 100 this rounds to exactly 5.0, but 5 / 100 is the next double up, so a
            // careless RK would change the value.
            number(4, 3, 0.049999999999999996, false);
            number(5, 3, -0.0, false);
            number(6, 3, 5e-324, false);
            number(7, 3, 1e300, false);
            s->AddBooleanCell(0, 4, 15, true);
            cells.emplace_back(0, 4, u"bool"_s, QJsonValue(1));
            s->AddErrorCell(1, 4, 15, 2);
            cells.emplace_back(1, 4, u"error"_s, QJsonValue(u"#DIV/0!"_s));
            TFormulaCellResult r;
            r.Text = u"公式"_s;
            // The formula code is the integer 1 while the stored result is a text. Both readers
            // must give the stored result.
            s->AddFormulaCell(2, 4, 15, ctStringFormula, QByteArray("\x1E\x01\x00", 3), 3, r);
            cells.emplace_back(2, 4, u"text"_s, QJsonValue(u"公式"_s));
        } else {
            for (int k = 0; k < randomDoubles; ++k) {
                double v;
                // Random bits can also form an infinity or a NaN, which a cell can not hold as a
                // number, so such patterns are drawn again.
                do {
                    const std::uint64_t bits = rng();
                    std::memcpy(&v, &bits, 8);
                } while (!std::isfinite(v));
                // Every fourth value a short decimal, so that the RK forms are taken too.
                if (k % 4 == 1)
                    v = double(std::int64_t(rng() % 2000001) - 1000000) / 100.0;
                // Fills 250 columns in each row: k = 251 goes to column 1 of row 1, and 100,000
                // values take 400 rows.
                number(k % 250, k / 250, v, false);
            }
        }
    }
    for (auto &cells : b.cells)
        std::sort(cells.begin(), cells.end(), [](const auto &x, const auto &y) {
            // Row first, then column: the dump is compared entry by entry, so both lists must have
            // the same order.
            return std::tie(std::get<1>(x), std::get<0>(x)) < std::tie(std::get<1>(y), std::get<0>(y));
        });
    return b;
}

// Compares a dump made with --bits to the expected lists. A wrong number of sheets or cells
// returns from this helper at once, because the entries would no longer pair up.
void expectDumpMatches(const QJsonObject &dump, const BuiltWorkbook &b, int biffVersion)
{
    EXPECT_EQ(dump[u"biff_version"_s].toInt(), biffVersion);
    const QJsonArray sheets = dump[u"sheets"_s].toArray();
    ASSERT_EQ(sheets.size(), qsizetype(b.names.size()));
    for (std::size_t i = 0; i < b.names.size(); ++i) {
        SCOPED_TRACE(b.names[i].toStdString());
        const QJsonObject s = sheets[qsizetype(i)].toObject();
        EXPECT_EQ(s[u"name"_s].toString(), b.names[i]);
        const QJsonArray cells = s[u"cells"_s].toArray();
        ASSERT_EQ(cells.size(), qsizetype(b.cells[i].size()));
        int mismatches = 0;
        // Stops after ten mismatches in a sheet, so a general fault does not print 100,000
        // messages.
        for (qsizetype k = 0; k < cells.size() && mismatches < 10; ++k) {
            const QJsonArray c = cells[k].toArray();
            const auto &[col, row, kind, value] = b.cells[i][std::size_t(k)];
            const bool same = c[0].toInt() == col && c[1].toInt() == row &&
                              c[2].toString() == kind && c[3] == value;
            if (!same) {
                ++mismatches;
                ADD_FAILURE() << "cell " << k << ": got "
                              << QJsonDocument(c).toJson(QJsonDocument::Compact).toStdString()
                              << ", want " << col << "," << row << "," << kind.toStdString()
                              << "," << value.toVariant().toString().toStdString();
            }
        }
    }
}

// Reads the file with the component's own reader and looks up each expected cell by column and
// row, so the order of the lists does not matter here.
void expectOurReaderMatches(const QString &path, const BuiltWorkbook &b)
{
    TXLSWorkbook back;
    back.SetFilename(path);
    back.Read();
    ASSERT_EQ(back.Sheets().Count(), int(b.names.size()));
    for (std::size_t i = 0; i < b.names.size(); ++i) {
        TSheet *s = back.GetSheet(int(i));
        SCOPED_TRACE(b.names[i].toStdString());
        EXPECT_EQ(s->Name(), b.names[i]);
        int mismatches = 0;
        for (const auto &[col, row, kind, value] : b.cells[i]) {
            QString got;
            if (kind == u"number") {
                // Integers too must come back as ctFloat. Any other type puts its number into the
                // text, which then fails the comparison and shows in the message.
                got = s->GetCellType(col, row) == ctFloat ? hexBits(s->GetAsFloat(col, row))
                                                           : u"type %1"_s.arg(s->GetCellType(col, row));
            } else if (kind == u"bool") {
                got = s->GetCellType(col, row) == ctBoolean ? u"1"_s : u"not bool"_s;
            } else {
                // Texts, formula results and errors are all compared as text, so the error cell
                // must give "#DIV/0!".
                got = s->GetAsString(col, row);
            }
            const QString want = kind == u"bool" ? u"1"_s : value.toString();
            // The counter moves only on a mismatch, so the first ten of a sheet are reported and
            // the rest pass silently.
            if (got != want && ++mismatches <= 10)
                ADD_FAILURE() << col << "," << row << ": got " << got.toStdString() << ", want "
                              << want.toStdString();
        }
    }
}

} // namespace

TEST(BiffWriterPeers, XlrdAndOurReaderReadTheSameValues)
{
    BuiltWorkbook b = buildChipWorkbook(100000);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"chips.kfl"_s);
    b.wb->SetFilename(path);
    b.wb->Write();
    expectDumpMatches(xlrdDump(path, {u"--bits"_s}), b, 80);
    expectOurReaderMatches(path, b);
}

TEST(BiffWriterPeers, XlrdReadsMergedAreasAndBlanks)
{
    TXLSWorkbook wb;
    TSheet &s = *wb.GetSheet(0);
    s.SetAsString(5, 10, u"合并"_s);
    s.AddBlankCell(6, 10, 15);
    s.AddBlankCell(7, 10, 15);
    // Columns 5 to 7 and rows 10 to 11. With the ends counted one past the last, the dump gives
    // 10, 12, 5, 8.
    s.MergedCells().AddArea(5, 10, 7, 11);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"merged.xls"_s);
    wb.SetFilename(path);
    wb.Write();
    // Merged areas as xlrd gives them: first row, last row + 1, first column, last column + 1.
    const QJsonObject sheet =
        xlrdDump(path, {u"--merged"_s})[u"sheets"_s].toArray()[0].toObject();
    QJsonArray merged;
    merged.append(QJsonArray{10, 12, 5, 8});
    EXPECT_EQ(sheet[u"merged"_s].toArray(), merged);
    // Only the three cells that were added appear; the merge creates none for row 11.
    QJsonArray cells;
    cells.append(QJsonArray{5, 10, u"text"_s, u"合并"_s});
    cells.append(QJsonArray{6, 10, u"blank"_s, u""_s});
    cells.append(QJsonArray{7, 10, u"blank"_s, u""_s});
    EXPECT_EQ(sheet[u"cells"_s].toArray(), cells);
}

TEST(BiffWriterPeers, Excel5WorkbookWithChineseText)
{
    TXLSWorkbook wb;
    wb.SetVersion(xvExcel50);
    TSheet &s = *wb.GetSheet(0);
    s.SetName(u"STM8S003"_s);
    // Excel 5.0 files hold text as bytes of a code page and not as Unicode, so these characters
    // return intact only if writer and reader agree on that page.
    s.SetAsString(0, 0, u"芯片型号"_s);
    s.SetAsInteger(1, 0, 4096);
    s.AddFloatCell(2, 0, 15, 0.1);
    wb.Sheets().Add()->SetAsString(3, 4, u"EEPROM"_s);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"old.xls"_s);
    wb.SetFilename(path);
    wb.Write();
    const QJsonObject dump = xlrdDump(path);
    // A BOF of build 3515, 1998: Excel 95 and later as other programs count.
    EXPECT_EQ(dump[u"biff_version"_s].toInt(), 70);
    const QJsonArray sheets = dump[u"sheets"_s].toArray();
    ASSERT_EQ(sheets.size(), 2);
    EXPECT_EQ(sheets[0].toObject()[u"name"_s].toString(), u"STM8S003"_s);
    EXPECT_EQ(sheets[0].toObject()[u"cells"_s].toArray(),
              (QJsonArray{QJsonArray{0, 0, u"text"_s, u"芯片型号"_s},
                          QJsonArray{1, 0, u"number"_s, 4096.0},
                          QJsonArray{2, 0, u"number"_s, 0.1}}));
    QJsonArray second;
    second.append(QJsonArray{3, 4, u"text"_s, u"EEPROM"_s});
    EXPECT_EQ(sheets[1].toObject()[u"cells"_s].toArray(), second);
}

TEST(BiffWriterPeers, Excel4WorksheetOfTheFirstSheet)
{
    TXLSWorkbook wb;
    wb.SetVersion(xvExcel40);
    TSheet &s = *wb.GetSheet(0);
    s.SetAsString(0, 0, u"FLASH 数据"_s);
    s.SetAsInteger(1, 0, 1);
    s.SetAsInteger(2, 0, 2);
    s.AddBlankCell(3, 0, 15);
    s.AddBlankCell(4, 0, 15);
    s.AddFloatCell(0, 1, 15, 2.5);
    // Excel 4.0 files of this kind hold one worksheet, so this second sheet must not reach the
    // output; the dump below has to show a single sheet.
    wb.Sheets().Add()->SetAsString(0, 0, u"not written"_s);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"sheet.xlw"_s);
    wb.SetFilename(path);
    wb.Write();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // A plain record stream: BOF of a BIFF4 worksheet, no MULRK or MULBLANK.
    const auto recs = records(bytes);
    ASSERT_FALSE(recs.empty());
    EXPECT_EQ(recs[0].id, 0x0409);
    // The neighbouring integers and blanks set above would share records in an Excel 97 file.
    // Those joined forms came only with BIFF5, so here each cell needs a record of its own.
    for (const Rec &r : recs) {
        EXPECT_NE(r.id, 0x00BD);
        EXPECT_NE(r.id, 0x00BE);
    }
    const QJsonObject dump = xlrdDump(path);
    EXPECT_EQ(dump[u"biff_version"_s].toInt(), 40);
    const QJsonArray sheets = dump[u"sheets"_s].toArray();
    ASSERT_EQ(sheets.size(), 1);
    // The two blank cells are not in the list: this dump is taken without --merged and gives no
    // blanks.
    QJsonArray want;
    want.append(QJsonArray{0, 0, u"text"_s, u"FLASH 数据"_s});
    want.append(QJsonArray{1, 0, u"number"_s, 1.0});
    want.append(QJsonArray{2, 0, u"number"_s, 2.0});
    want.append(QJsonArray{0, 1, u"number"_s, 2.5});
    EXPECT_EQ(sheets[0].toObject()[u"cells"_s].toArray(), want);
}
