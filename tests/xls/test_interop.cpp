// Faults only other programs see in our files: formatting runs divided between SST records,
// a written table whose order changes from write to write, and font and sheet records a copy
// changed (bold flag, colour 0, an added DEFCOLWIDTH).
#include "XLSFonts.h"
#include "XLSFormulaHandler.h"
#include "XLSSheetPrint.h"
#include "XLSSST.h"
#include "XLSWorkbook.h"

#include "BiffBytes.h"
#include "TestSupport.h"
#include "platform/CompoundFile.h"

#include <QFile>
#include <QJsonObject>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <random>

using namespace Qt::StringLiterals;
using namespace biffbytes;
using biffbytes::build::bof8;
using biffbytes::build::boundSheet8;
using biffbytes::build::eof;
using biffbytes::build::rec;

namespace {

// FONT of Excel 97: height, options, colour, weight, then Arial.
QByteArray font8(int options, int color, int weight)
{
    return rec(0x0031, le16(200) + le16(options) + le16(color) + le16(weight) + le16(0) +
                           QByteArray(4, '\0') + char(5) + '\0' + "Arial");
}

// Globals (the given fonts, one XF, an SST when given, one BOUNDSHEET per sheet) and the
// sheets.
QByteArray book8(const QByteArray &fonts, const QByteArray &sst, const QStringList &names,
                 const std::vector<QByteArray> &sheets)
{
    QByteArray b = bof8(0x0005) + fonts + rec(0x00E0, QByteArray(20, '\0'));
    std::vector<qsizetype> offsetAt;
    for (const QString &n : names) {
        offsetAt.push_back(b.size() + 4);
        b += boundSheet8(n);
    }
    b += sst + eof();
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        b.replace(offsetAt[i], 4, le32(std::uint32_t(b.size())));
        b += bof8(0x0010) + sheets[i] + eof();
    }
    return b;
}

QString saveBook(const QTemporaryDir &dir, const QString &name, const QByteArray &stream)
{
    platform::cfb::Document doc;
    doc.root().createStream(u"Workbook"_s).data() = stream;
    const QString path = dir.filePath(name);
    doc.saveToFile(path);
    return path;
}

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

QString copyOf(const QString &in, const QString &out)
{
    TXLSWorkbook book;
    book.SetFilename(in);
    book.Read();
    book.SetVersion(xvExcel97);
    book.SetFilename(out);
    book.Write();
    return out;
}

// Walks an SST record and its CONTINUE records string by string, as other readers do, and
// counts the formatting runs and phonetic blocks that start in one record and end in the next.
struct SSTLayout {
    int strings = 0;
    int runs = 0;
    int dividedRuns = 0;
    int dividedPhonetic = 0;
};

SSTLayout walkSST(const std::vector<QByteArray> &parts)
{
    SSTLayout out;
    std::size_t p = 0;
    int at = 8;
    auto left = [&] { return int(parts[p].size()) - at; };
    auto next = [&] {
        if (++p >= parts.size())
            throw std::runtime_error("SST ends inside a string");
        at = 0;
    };
    auto byte = [&](int i) { return std::uint8_t(parts[p][at + i]); };
    const std::uint32_t unique = u32(parts[0], 4);
    for (std::uint32_t i = 0; i < unique; ++i) {
        if (left() == 0)
            next();
        if (left() < 3)
            throw std::runtime_error("string header divided");
        const int cc = byte(0) | (byte(1) << 8);
        const std::uint8_t flags = byte(2);
        at += 3;
        int runs = 0;
        std::uint32_t phonetic = 0;
        if (flags & 0x08) {
            runs = byte(0) | (byte(1) << 8);
            at += 2;
        }
        if (flags & 0x04) {
            phonetic = u32(parts[p], at);
            at += 4;
        }
        bool wide = flags & 1;
        int chars = cc;
        for (;;) {
            const int k = std::min(chars, left() / (wide ? 2 : 1));
            at += k * (wide ? 2 : 1);
            chars -= k;
            if (chars == 0)
                break;
            next();
            wide = byte(0) & 1;
            at += 1;
        }
        for (int r = 0; r < runs; ++r) {
            if (left() == 0)
                next();
            ++out.runs;
            if (left() < 4) {
                ++out.dividedRuns;
                const int rest = 4 - left();
                next();
                at += rest;
            } else {
                at += 4;
            }
        }
        if (phonetic) {
            if (left() == 0)
                next();
            if (std::uint32_t(left()) < phonetic) {
                ++out.dividedPhonetic;
                const int rest = int(phonetic) - left();
                next();
                at += rest;
            } else {
                at += int(phonetic);
            }
        }
        ++out.strings;
    }
    return out;
}

// A table of rich strings of every length, 8- and 16-bit, some with phonetic blocks: runs
// fall on every offset of the record boundaries.
void fillRichTable(TSST2 &sst, TXFonts &fonts)
{
    TXFont *bold = fonts.Add();
    bold->SetStyleBits(TXFont::Bold);
    TXFont *italic = fonts.Add();
    italic->SetStyleBits(TXFont::Italic);
    std::mt19937 rng(22);
    for (int i = 0; i < 4000; ++i) {
        const int n = 1 + int(rng() % 40);
        QString t;
        for (int k = 0; k < n; ++k)
            t.append(i % 2 ? QChar(char16_t(0x4E00 + (k * 13 + i) % 0x4000))
                           : QChar(char16_t('a' + (k + i) % 26)));
        std::vector<TSSTRun> runs;
        const int count = 1 + int(rng() % 4);
        for (int r = 0; r < count; ++r)
            runs.push_back({std::uint32_t(r * n / count), r % 2 ? italic : bold});
        if (i % 50 == 7) {
            // A Latin string with a phonetic block of 10 to 200 bytes.
            const std::uint32_t size = 10 + rng() % 191;
            TSSTEntry *e = TSSTEntry::Allocate(std::uint32_t(n), SST_PHONETIC, 0, size);
            for (int k = 0; k < n; ++k)
                e->Data()[k] = std::uint8_t('A' + k % 26);
            std::memset(e->Data() + n, 0x5A, size);
            e->refCount = 1;
            e->ComputeHash();
            sst.AddEntry(e);
        } else {
            sst.AddString(t + QString::number(i), runs);
        }
    }
}

} // namespace

TEST(InteropSST, RunsAndPhoneticBlocksAreNeverDividedAndXlrdReadsEveryString)
{
    TXFonts fonts;
    TSST2 sst(&fonts);
    fillRichTable(sst, fonts);
    TSSTMemoryIO io;
    sst.WriteSST(io);
    std::vector<QByteArray> parts;
    QByteArray sstRecords;
    for (const Rec &r : records(io.Bytes())) {
        if (r.id == 0x00FC || r.id == 0x003C) {
            parts.push_back(r.data);
            sstRecords += rec(r.id, r.data);
        }
    }
    ASSERT_GT(parts.size(), 5u);
    const SSTLayout layout = walkSST(parts);
    EXPECT_EQ(layout.strings, int(sst.Count()));
    EXPECT_GT(layout.runs, 8000);
    EXPECT_EQ(layout.dividedRuns, 0);
    EXPECT_EQ(layout.dividedPhonetic, 0);

    // xlrd reads every string of the table in a workbook (it refuses a divided run).
    QByteArray fontRecords;
    for (int i = 0; i < fonts.Count(); ++i)
        fontRecords += font8(0, 0x7FFF, 400);
    QByteArray cells;
    std::vector<QString> want(std::size_t(sst.Count()));
    sst.Iterate([&](void *item, bool &) {
        const auto *e = static_cast<const TSSTEntry *>(item);
        want[e->index] = TSST2::EntryToWideString(e);
        cells += rec(0x00FD, le16(int(e->index)) + le16(0) + le16(0) + le32(e->index));
    });
    QTemporaryDir dir;
    const QString path = saveBook(dir, u"rich.xls"_s, book8(fontRecords, sstRecords, {u"S"_s}, {cells}));
    const auto r = testsupport::runPython(
        u"import sys, json, xlrd\n"
        "sh = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)\n"
        "print(json.dumps([sh.cell_value(r, 0) for r in range(sh.nrows)]))\n"_s,
        {path});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonArray got = QJsonDocument::fromJson(r.out).array();
    ASSERT_EQ(std::size_t(got.size()), want.size());
    int wrong = 0;
    for (std::size_t i = 0; i < want.size(); ++i)
        if (got[qsizetype(i)].toString() != want[i] && ++wrong < 5)
            ADD_FAILURE() << "string " << i;
}

TEST(InteropDeterminism, SameWorkbookGivesTheSameBytesOnEveryWrite)
{
    // A workbook with rich strings, read twice and written twice; then the copy of the copy.
    TXFonts fonts;
    TSST2 sst(&fonts);
    fillRichTable(sst, fonts);
    TSSTMemoryIO io;
    sst.WriteSST(io);
    QByteArray sstRecords, cells;
    for (const Rec &r : records(io.Bytes()))
        if (r.id == 0x00FC || r.id == 0x003C)
            sstRecords += rec(r.id, r.data);
    for (int i = 0; i < int(sst.Count()); ++i)
        cells += rec(0x00FD, le16(i) + le16(0) + le16(0) + le32(std::uint32_t(i)));
    QByteArray fontRecords;
    for (int i = 0; i < fonts.Count(); ++i)
        fontRecords += font8(i == 5 ? 0x0001 : 0, 0x7FFF, i == 5 ? 700 : 400);
    QTemporaryDir dir;
    const QString in = saveBook(dir, u"in.xls"_s, book8(fontRecords, sstRecords, {u"S"_s}, {cells}));

    const QByteArray first = fileBytes(copyOf(in, dir.filePath(u"a.xls"_s)));
    const QByteArray second = fileBytes(copyOf(in, dir.filePath(u"b.xls"_s)));
    EXPECT_TRUE(first == second) << "two writes of the same input differ";
    const QByteArray again = fileBytes(copyOf(dir.filePath(u"a.xls"_s), dir.filePath(u"c.xls"_s)));
    EXPECT_TRUE(again == first) << "the copy of the copy differs from the copy";

    // Strings a program adds come out in one order too, whatever their fonts' addresses.
    auto build = [&](const QString &name) {
        TXLSWorkbook book;
        TSheet *s = book.GetSheet(0);
        for (int i = 0; i < 300; ++i)
            s->SetAsString(i % 7, i, u"芯片 %1 FLASH"_s.arg(i * 7919 % 300));
        book.SetFilename(dir.filePath(name));
        book.Write();
        return fileBytes(dir.filePath(name));
    };
    EXPECT_TRUE(build(u"n1.xls"_s) == build(u"n2.xls"_s));
}

TEST(InteropFonts, CopyKeepsTheFontWordsAndLeavesOutDefColWidthTheFileLacked)
{
    // Fonts 0-3 and 5 as the file has them: bold with option bit 0 (as xlwt and gnumeric
    // write it), colour index 0 beside the automatic colour, a weight of 800 with outline and
    // shadow, italic.
    const std::vector<QByteArray> fonts = {font8(0x0001, 0x7FFF, 700), font8(0x0000, 0x0000, 400),
                                           font8(0x0031, 0x000C, 800), font8(0x0002, 0x0008, 400),
                                           font8(0x0001, 0x0000, 700)};
    QByteArray fontRecords;
    for (const QByteArray &f : fonts)
        fontRecords += f;
    const QByteArray cell = rec(0x0203, le16(0) + le16(0) + le16(0) + QByteArray(8, '\0'));
    const QByteArray withWidth = rec(0x0055, le16(12)) + cell;
    QTemporaryDir dir;
    const QString in = saveBook(dir, u"fonts.xls"_s,
                                book8(fontRecords, {}, {u"NoWidth"_s, u"Width"_s}, {cell, withWidth}));
    const QString out = copyOf(in, dir.filePath(u"copy.xls"_s));

    const auto recs = records(workbookStream(fileBytes(out)));
    std::vector<QByteArray> written;
    std::vector<int> widthsPerSheet;
    for (const Rec &r : recs) {
        if (r.id == 0x0031)
            written.push_back(r.data);
        if (r.id == 0x0809 && u16(r.data, 2) == 0x0010)
            widthsPerSheet.push_back(0);
        if (r.id == 0x0055 && !widthsPerSheet.empty())
            widthsPerSheet.back() = u16(r.data, 0);
    }
    ASSERT_GE(written.size(), fonts.size());
    for (std::size_t i = 0; i < fonts.size(); ++i)
        EXPECT_EQ(written[i].left(14).toHex().toStdString(),
                  fonts[i].mid(4, 14).toHex().toStdString())
            << "font " << i;
    EXPECT_EQ(widthsPerSheet, (std::vector<int>{0, 12}));

    // xlrd sees the bold flags.
    const auto r = testsupport::runPython(
        u"import sys, xlrd\n"
        "b = xlrd.open_workbook(sys.argv[1], formatting_info=True)\n"
        "print(' '.join('%d/%d/%d' % (f.bold, f.weight, f.colour_index) for f in b.font_list))\n"_s,
        {out});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // xlrd puts a stand-in at font index 4.
    EXPECT_TRUE(r.out.startsWith("1/700/32767 0/400/0 1/800/12 0/400/8 0/400/0 1/700/0")) << r.out.toStdString();
}

TEST(InteropFonts, ChangedFontsFollowTheirAttributes)
{
    // A font read with bit 0 and weight 700 written after it lost bold: weight 400, no bit 0;
    // its colour changed from 0 to 10 is written as 10.
    const QByteArray data = font8(0x0031, 0x0000, 700).mid(4);
    TXFont font;
    font.ReadFontRecord(reinterpret_cast<const std::uint8_t *>(data.constData()), int(data.size()),
                        xvExcel97);
    QByteArray same;
    font.WriteFontRecord(same, xvExcel97);
    EXPECT_EQ(same.left(14).toHex(), data.left(14).toHex());
    font.SetStyleBits(0);
    font.SetColorIndex(10);
    QByteArray changed;
    font.WriteFontRecord(changed, xvExcel97);
    EXPECT_EQ(u16(changed, 2), 0x0030);
    EXPECT_EQ(u16(changed, 4), 10);
    EXPECT_EQ(u16(changed, 6), 400);
}

namespace {

QByteArray bof5(int type)
{
    return rec(0x0809, le16(0x0500) + le16(type) + le16(0x0DBB) + le16(0x07CC));
}

// Excel 5.0 token code: a 3-D reference (value class) to one cell of a sheet, a 3-D area
// (reference class) and a name.
QByteArray ref3d5(int sheet, int row, int col)
{
    return QByteArray(1, '\x5A') + le16(0xFFFF) + QByteArray(8, '\0') + le16(sheet) + le16(sheet) +
           le16(row) + char(col);
}

QByteArray area3d5(int sheet, int row1, int row2, int col1, int col2)
{
    return QByteArray(1, '\x3B') + le16(0xFFFF) + QByteArray(8, '\0') + le16(sheet) + le16(sheet) +
           le16(row1) + le16(row2) + char(col1) + char(col2);
}

QByteArray name5(int options, const QByteArray &name, int sheet, const QByteArray &code)
{
    return rec(0x0018, le16(options) + char(0) + char(name.size()) + le16(int(code.size())) +
                           le16(0) + le16(sheet) + QByteArray(4, '\0') + name + code);
}

QByteArray formula5(int col, int row, double result, const QByteArray &code)
{
    QByteArray v(8, '\0');
    std::memcpy(v.data(), &result, 8);
    return rec(0x0006, le16(row) + le16(col) + le16(0) + v + le16(0) + le32(0) +
                           le16(int(code.size())) + code);
}

} // namespace

TEST(InteropExcel5, CopyAsExcel97ConvertsFormulasNamesAndDropsOlderRecords)
{
    // Globals: a user name FlashStart (Data!$A$1:$B$2) and the built-in print area of sheet 1,
    // the workbook's EXTERNSHEET in the Excel 5.0 form. Sheet 1 holds its own COUNTRY,
    // EXTERNCOUNT and EXTERNSHEET as gnumeric writes them, a header, and formulas
    // Data!B1*2 and SUM(FlashStart).
    QByteArray g = bof5(0x0005) + rec(0x0042, le16(1252)) +
                   rec(0x0031, le16(200) + le16(0) + le16(0x7FFF) + le16(400) + le16(0) +
                                   QByteArray(4, '\0') + char(5) + "Arial") +
                   rec(0x00E0, QByteArray(16, '\0')) + rec(0x0016, le16(2)) +
                   rec(0x0017, QByteArray("\x05\x03" "Calc", 6)) + rec(0x0017, QByteArray("\x05\x03" "Data", 6)) +
                   name5(0, "FlashStart", 0, area3d5(1, 0, 1, 0, 1)) +
                   name5(0x0020, "\x06", 1, area3d5(0, 0, 9, 0, 3)) + rec(0x008C, le16(1) + le16(86));
    std::vector<qsizetype> offsets;
    for (const QByteArray &name : {QByteArray("Calc"), QByteArray("Data")}) {
        offsets.push_back(g.size() + 4);
        g += rec(0x0085, le32(0) + char(0) + char(0) + char(name.size()) + name);
    }
    g += eof();
    QByteArray book = g;
    book.replace(offsets[0], 4, le32(std::uint32_t(book.size())));
    const QByteArray sumName = QByteArray(1, '\x23') + le16(1) + QByteArray(12, '\0') +
                               QByteArray("\x42\x01\x04\x00", 4);
    book += bof5(0x0010) + rec(0x008C, le16(1) + le16(86)) + rec(0x0016, le16(2)) +
            rec(0x0017, QByteArray("\x05\x03" "Calc", 6)) + rec(0x0017, QByteArray("\x05\x03" "Data", 6)) +
            rec(0x0014, QByteArray("\x07Page &P", 8)) +
            formula5(0, 0, 14.0, ref3d5(1, 0, 1) + QByteArray("\x1E\x02\x00\x05", 4)) +
            formula5(1, 0, 10.0, sumName) + eof();
    book.replace(offsets[1], 4, le32(std::uint32_t(book.size())));
    book += bof5(0x0010) + rec(0x0203, le16(0) + le16(0) + le16(0) + QByteArray(8, '\0')) +
            rec(0x027E, le16(0) + le16(1) + le16(0) + le32(7u << 2 | 2)) + eof();

    QTemporaryDir dir;
    platform::cfb::Document doc;
    doc.root().createStream(u"Book"_s).data() = book;
    const QString in = dir.filePath(u"old.xls"_s);
    doc.saveToFile(in);
    const QString out = copyOf(in, dir.filePath(u"new.xls"_s));

    // No record of the older layout inside a sheet; one COUNTRY, in the globals.
    int sheetNumber = -1, countries = 0;
    for (const Rec &r : records(workbookStream(fileBytes(out)))) {
        if (r.id == 0x0809 && u16(r.data, 2) == 0x0010)
            ++sheetNumber;
        if (sheetNumber >= 0)
            EXPECT_TRUE(r.id != 0x0016 && r.id != 0x0017 && r.id != 0x0018 && r.id != 0x008C)
                << "record " << std::hex << r.id << " in sheet " << sheetNumber;
        countries += r.id == 0x008C;
    }
    EXPECT_EQ(countries, 1);

    // Our reader takes the copy as Excel 97: the formulas and the header read back.
    TXLSWorkbook back;
    back.SetFilename(out);
    back.Read();
    EXPECT_EQ(back.FormulaHandler().GetFormulaText(0, 0, 0), u"Data!$B$1*2"_s);
    EXPECT_EQ(back.FormulaHandler().GetFormulaText(0, 1, 0), u"SUM(FlashStart)"_s);
    EXPECT_EQ(back.GetSheet(0)->PrintSettings().Header, u"Page &P"_s);

    // xlrd: the names with their areas (sheets, rows, columns as first and limit), the values.
    const QJsonObject dump = xlrdDump(out, {u"--names"_s});
    const QJsonArray names = dump[u"names"_s].toArray();
    ASSERT_EQ(names.size(), 2);
    auto text = [](const QJsonValue &v) {
        return QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact).toStdString();
    };
    EXPECT_EQ(text(names[0]), R"(["FlashStart",-1,0,0,[[1,2,0,2,0,2]]])");
    EXPECT_EQ(text(names[1]), R"(["Print_Area",0,0,1,[[0,1,0,10,0,4]]])");
    const QJsonArray cells = dump[u"sheets"_s].toArray()[0].toObject()[u"cells"_s].toArray();
    EXPECT_EQ(cells, (QJsonArray{QJsonArray{0, 0, u"number"_s, 14.0}, QJsonArray{1, 0, u"number"_s, 10.0}}));
}
