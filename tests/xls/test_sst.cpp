// The shared string table: reference counting, the SST/EXTSST records with strings split
// over CONTINUE records, bad tables, strings with forged equal CRCs, and a table written by
// LibreOffice.
#include "XLSError.h"
#include "XLSFonts.h"
#include "XLSSST.h"
#include "XLSStream.h"
#include "XLSUtils.h"

#include "BiffBytes.h"
#include "TestSupport.h"
#include "platform/CompoundFile.h"

#include <QBuffer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

namespace {

using biffbytes::le16;
using biffbytes::le32;

struct Record {
    std::uint16_t id;
    QByteArray data;
};

// Splits record bytes into records.
std::vector<Record> records(const QByteArray &bytes)
{
    std::vector<Record> out;
    qsizetype pos = 0;
    while (pos + 4 <= bytes.size()) {
        const auto *p = reinterpret_cast<const std::uint8_t *>(bytes.constData() + pos);
        const int len = p[2] | (p[3] << 8);
        out.push_back({std::uint16_t(p[0] | (p[1] << 8)), bytes.mid(pos + 4, len)});
        pos += 4 + len;
    }
    EXPECT_EQ(pos, bytes.size());
    return out;
}

QByteArray record(std::uint16_t id, const QByteArray &data)
{
    return le16(id) + le16(int(data.size())) + data;
}

// Reads back what a table wrote: the SST data and its CONTINUE records.
std::vector<QString> readBack(const QByteArray &written, TXFonts &fonts, TSST2 *into = nullptr)
{
    TSST2 local(&fonts);
    TSST2 &sst = into ? *into : local;
    TSSTMemoryIO io(written.mid(4));
    const auto *p = reinterpret_cast<const std::uint8_t *>(written.constData());
    EXPECT_EQ(p[0] | (p[1] << 8), 0x00FC);
    sst.ReadSST(io, p[2] | (p[3] << 8));
    std::vector<QString> out;
    for (int i = 0; i < sst.ItemCount(); ++i)
        out.push_back(TSST2::EntryToWideString(sst.GetItem(i)));
    return out;
}

// The strings in the order the last write gave them (each entry's index).
std::vector<QString> inWrittenOrder(const TSST2 &sst)
{
    std::vector<const TSSTEntry *> entries;
    sst.Iterate([&](void *e, bool &) { entries.push_back(static_cast<const TSSTEntry *>(e)); });
    std::sort(entries.begin(), entries.end(),
              [](const TSSTEntry *a, const TSSTEntry *b) { return a->index < b->index; });
    std::vector<QString> out;
    for (const TSSTEntry *e : entries)
        out.push_back(TSST2::EntryToWideString(e));
    return out;
}

// The SST and CONTINUE record data a table wrote (EXTSST left out), with 8-bit copies of some
// of its strings added at the end of the last part and the counts raised to match; firstPart
// receives the length of the SST record's own data.
QByteArray withCopiesAtTheEnd(const QByteArray &written, const std::vector<QString> &copies, int &firstPart)
{
    std::vector<Record> parts = records(written);
    EXPECT_GE(parts.size(), 3u);  // SST, CONTINUE records, EXTSST
    parts.pop_back();
    for (const QString &t : copies)
        parts.back().data.append(le16(int(t.size())) + QByteArray(1, 0) + t.toLatin1());
    const std::uint32_t unique = qFromLittleEndian<std::uint32_t>(parts[0].data.constData() + 4);
    const std::uint32_t count = unique + std::uint32_t(copies.size());
    parts[0].data.replace(0, 8, le32(count) + le32(count));
    QByteArray data = parts[0].data;
    for (std::size_t i = 1; i < parts.size(); ++i)
        data += record(parts[i].id, parts[i].data);
    firstPart = int(parts[0].data.size());
    return data;
}

QString wideText(int n, int seed)
{
    QString s;
    for (int i = 0; i < n; ++i)
        s.append(QChar(char16_t(0x4E00 + (i * 7 + seed) % 0x5000)));
    return s;
}

TEST(SharedStrings, ReferenceCounting)
{
    TXFonts fonts;
    TSST2 sst(&fonts);
    TSSTEntry *a = sst.AddString(QStringLiteral("abc"));
    TSSTEntry *b = sst.AddString(QStringLiteral("abc"));
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->refCount, 2);
    EXPECT_EQ(sst.Count(), 1u);
    EXPECT_EQ(sst.TotalCount(), 2u);
    EXPECT_EQ(a->type, 0);
    EXPECT_EQ(a->index, 65535u);
    EXPECT_FALSE(sst.ReleaseEntry(a));
    EXPECT_EQ(sst.TotalCount(), 2u);  // only a removal lowers the total
    EXPECT_TRUE(sst.ReleaseEntry(a));
    EXPECT_EQ(sst.Count(), 0u);
    EXPECT_EQ(sst.TotalCount(), 1u);

    TSSTEntry *w = sst.AddString(QString::fromUtf8("芯片"));
    EXPECT_EQ(w->type, SST_WIDE);
    EXPECT_EQ(TSST2::EntryToWideString(w), QString::fromUtf8("芯片"));
    TSSTEntry *latin = sst.AddString(QString::fromUtf8("\xC3\xBF"));  // U+00FF stays 8-bit
    EXPECT_EQ(latin->type, 0);
    // "ab" in 8-bit characters and U+6261 have the same bytes but are different strings.
    TSSTEntry *ab = sst.AddString(QStringLiteral("ab"));
    TSSTEntry *cjk = sst.AddString(QString(QChar(char16_t(0x6261))));
    EXPECT_NE(ab, cjk);
    EXPECT_EQ(TSST2::EntryToWideString(cjk), QString(QChar(char16_t(0x6261))));
    TSSTEntry *empty = sst.AddString(QString());
    EXPECT_EQ(TSST2::EntryToWideString(empty), QString());
    sst.Clear();
    EXPECT_EQ(sst.Count(), 0u);
    EXPECT_EQ(sst.TotalCount(), 0u);
}

TEST(SharedStrings, RunsHoldFontUses)
{
    TXFonts fonts;
    TSST2 sst(&fonts);
    TXFont bold;
    bold.SetStyleBits(TXFont::Bold);
    TSSTEntry *e = sst.AddString(QStringLiteral("Hello world"), {{0, fonts.Item(0)}, {6, &bold}});
    ASSERT_EQ(fonts.Count(), 6);  // the bold font was registered
    TXFont *registered = fonts.Item(5);
    EXPECT_EQ(registered->UseCount(), 1);
    EXPECT_EQ(e->type, SST_RICH);
    EXPECT_EQ(TSST2::RunCount(e), 2);
    EXPECT_EQ(sst.GetRun(e, 1).position, 6u);
    EXPECT_EQ(sst.GetRun(e, 1).font, registered);
    EXPECT_THROW(sst.GetRun(e, 2), EXLSError);
    TSSTEntry *plain = sst.AddString(QStringLiteral("Hello world"));
    EXPECT_NE(plain, e);
    EXPECT_EQ(TSST2::RunCount(plain), 0);
    EXPECT_THROW(sst.GetRun(plain, 0), EXLSError);
    // The same rich string again shares the entry and keeps one font use per entry.
    EXPECT_EQ(sst.AddString(QStringLiteral("Hello world"), {{0, fonts.Item(0)}, {6, registered}}), e);
    EXPECT_EQ(registered->UseCount(), 1);
    sst.ReleaseEntry(e);
    sst.ReleaseEntry(e);
    EXPECT_EQ(fonts.Count(), 5);  // its last use gone, the font is deleted
}

TEST(SharedStrings, WriteSplitsAndReadsBack8Bit)
{
    TXFonts fonts;
    TSST2 sst(&fonts);
    const QString longText(10000, QLatin1Char('x'));
    sst.AddString(longText);
    TSSTMemoryIO io;
    sst.WriteSST(io);
    const auto recs = records(io.Bytes());
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[0].id, 0x00FC);
    EXPECT_EQ(recs[0].data.size(), 8224);
    EXPECT_EQ(recs[1].id, 0x003C);
    EXPECT_EQ(recs[1].data.at(0), 0);  // option byte: 8-bit characters
    EXPECT_EQ(recs[1].data.size(), 1 + 10000 - (8224 - 8 - 3));
    EXPECT_EQ(recs[2].id, 0x00FF);
    const auto back = readBack(io.Bytes(), fonts);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0], longText);
}

// A long plain string that the rest of a part would divide starts a new part when little room
// is left there (it is then read in place, as one piece); one that would leave much room
// unused, or that no part holds whole, is still divided.
TEST(SharedStrings, LongPlainStringsStartANewPartWhenLittleRoomIsLeft)
{
    struct Case {
        int chars, count;
        bool allWhole;
    };
    for (const Case c : {Case{2048, 12, true}, Case{1000, 30, true}, Case{5000, 3, false}, Case{9000, 2, false}}) {
        SCOPED_TRACE(c.chars);
        TXFonts fonts;
        TSST2 sst(&fonts);
        std::vector<QString> texts;
        for (int i = 0; i < c.count; ++i)
            texts.push_back(QString(c.chars, QLatin1Char(char('a' + i))));
        for (const QString &t : texts)
            sst.AddString(t);
        TSSTMemoryIO io;
        sst.WriteSST(io);
        int parts = 0;
        qint64 bytes = 0;
        for (const Record &r : records(io.Bytes())) {
            EXPECT_LE(r.data.size(), 8224);
            if (r.id != 0x00FF) {
                ++parts;
                bytes += r.data.size();
            }
        }
        // Unused room stays below a quarter of each part.
        EXPECT_LT(parts, bytes / (8224 * 3 / 4) + 2);
        TSST2 back(&fonts);
        EXPECT_EQ(readBack(io.Bytes(), fonts, &back), texts);
        bool allWhole = true;
        for (int i = 0; i < back.ItemCount(); ++i)
            allWhole = allWhole && back.GetItem(i)->inPlace;
        EXPECT_EQ(allWhole, c.allWhole);
    }
}

TEST(SharedStrings, SixteenBitSplitsNeverDivideACharacter)
{
    TXFonts fonts;
    TSST2 sst(&fonts);
    // After the 8 bytes of counts and the 3-byte string header 8213 bytes are left: an odd
    // number, so the part ends one byte short and no character is divided.
    const QString wide = wideText(9000, 1);
    sst.AddString(wide);
    TSSTMemoryIO io;
    sst.WriteSST(io);
    const auto recs = records(io.Bytes());
    ASSERT_EQ(recs.size(), 4u);
    EXPECT_EQ(recs[0].data.size(), 8223);
    EXPECT_EQ(recs[1].id, 0x003C);
    EXPECT_EQ(recs[1].data.at(0), 1);  // option byte: 16-bit characters
    EXPECT_EQ(recs[1].data.size(), 8224 - 1);  // 1 + an even number of bytes
    EXPECT_EQ(recs[2].id, 0x003C);
    EXPECT_EQ(recs[2].data.at(0), 1);
    EXPECT_EQ(8212 + 8222 + recs[2].data.size() - 1, 18000);
    EXPECT_EQ(readBack(io.Bytes(), fonts), std::vector<QString>{wide});
}

TEST(SharedStrings, MixedTableRoundTrip)
{
    TXFonts fonts;
    TXFont *italic = fonts.Add();
    italic->SetStyleBits(TXFont::Italic);
    TSST2 sst(&fonts);
    std::vector<QString> texts;
    for (int i = 0; i < 3000; ++i) {
        QString t;
        switch (i % 5) {
        case 0: t = QStringLiteral("cell %1").arg(i); break;
        case 1: t = wideText(1 + i % 700, i); break;
        case 2: t = QString(2048, QChar(char16_t('0' + i % 10))) + QString::number(i); break;
        case 3: t = QString(); break;
        default: t = QStringLiteral("%1 %2").arg(i).arg(wideText(i % 50, i)); break;
        }
        texts.push_back(t);
        if (i % 97 == 0)
            sst.AddString(t + QStringLiteral(" rich"), {{0, italic}, {quint32(t.size()), fonts.Item(0)}});
        else
            sst.AddString(t);
    }
    TSSTMemoryIO io;
    sst.WriteSST(io);
    for (const Record &r : records(io.Bytes()))
        EXPECT_LE(r.data.size(), 8224);
    const auto written = inWrittenOrder(sst);
    TSST2 again(&fonts);
    const auto back = readBack(io.Bytes(), fonts, &again);
    EXPECT_EQ(back, written);
    // Runs come back with their fonts, and each rich entry holds its fonts once more.
    int rich = 0;
    for (int i = 0; i < again.ItemCount(); ++i) {
        const TSSTEntry *e = again.GetItem(i);
        if (TSST2::RunCount(e)) {
            ++rich;
            EXPECT_EQ(again.GetRun(e, 0).font, italic);
        }
    }
    int richWritten = 0;
    sst.Iterate([&](void *e, bool &) { richWritten += TSST2::RunCount(static_cast<TSSTEntry *>(e)) ? 1 : 0; });
    EXPECT_EQ(rich, richWritten);
    EXPECT_GT(rich, 20);
    EXPECT_EQ(italic->UseCount(), 2 * rich);
    // Written entries are numbered 0 to n - 1, each number once.
    std::vector<int> seen(sst.Count(), 0);
    sst.Iterate([&](void *e, bool &) {
        const std::uint32_t index = static_cast<TSSTEntry *>(e)->index;
        ASSERT_LT(index, seen.size());
        ++seen[index];
    });
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), qsizetype(seen.size()));
}

// The hash of an entry is the table's hash of its data whatever the length and route (long
// strings read are hashed in batches on threads): equal strings must meet in the trie.
TEST(SharedStrings, EntryHashIsTheTablesHashAtEveryLength)
{
    TXFonts fonts;
    TXFont *bold = fonts.Add();
    TSST2 sst(&fonts);
    std::mt19937 rnd(6);
    std::vector<int> lengths;
    for (int n = 0; n <= 300; ++n)
        lengths.push_back(n);
    for (int n : {511, 512, 513, 1023, 2048, 2049, 4095, 8224, 20001, 65535})
        lengths.push_back(n);
    auto check = [](const TSSTEntry *e) {
        return e->hash == TSSTEntry::HashOf(e->Data(), e->dataSize);
    };
    for (int n : lengths) {
        QString narrow(n, Qt::Uninitialized), wide(n, Qt::Uninitialized);
        for (int i = 0; i < n; ++i) {
            narrow[i] = QChar(char16_t(1 + rnd() % 255));
            wide[i] = QChar(char16_t(0x100 + rnd() % 0xD000));
        }
        EXPECT_TRUE(check(sst.AddString(narrow))) << n;
        EXPECT_TRUE(check(sst.AddString(wide))) << n;
        if (n > 0)
            EXPECT_TRUE(check(sst.AddString(narrow, {{0, bold}}))) << n;
    }
    TSSTMemoryIO io;
    sst.WriteSST(io);
    TSST2 again(&fonts);
    readBack(io.Bytes(), fonts, &again);
    ASSERT_EQ(again.ItemCount(), int(sst.Count()));
    for (int i = 0; i < again.ItemCount(); ++i)
        EXPECT_TRUE(check(again.GetItem(i))) << i;
}

// A peer reader (python3-xlrd) reads the strings of a table we wrote, split over CONTINUE
// records in 8-bit and 16-bit pieces, in a minimal workbook whose text cells name every entry.
TEST(SharedStrings, XlrdReadsOurSplitStrings)
{
    TXFonts fonts;
    TSST2 sst(&fonts);
    std::mt19937 rng(1227);
    for (int i = 0; i < 90; ++i) {
        const int n = 1 + int(rng() % 9000);
        QString t;
        if (i % 3 == 0) {
            t = wideText(n, i);  // 16-bit characters: pieces never divide one
        } else {
            for (int k = 0; k < n; ++k)
                t.append(QChar(char16_t(0x20 + (k * 31 + i) % 0xDF)));  // 8-bit, Latin-1 too
        }
        sst.AddString(t);
    }
    sst.AddString(QString());
    sst.AddString(QStringLiteral("FLASH 数据"));

    // Globals: BOF, BOUNDSHEET (its offset patched below), SST/EXTSST, EOF; then the sheet.
    const QByteArray bof8 = le16(0x0600) + le16(0x0005) + le16(0x0DBB) + le16(0x07CC) + le32(0) + le32(6);
    TSSTMemoryIO io;
    const QByteArray globalsHead = record(0x0809, bof8) +
        record(0x0085, le32(0) + QByteArray(2, 0) + QByteArray(1, 1) + QByteArray(1, 0) + "S");
    io.Write(globalsHead.constData(), globalsHead.size());
    sst.WriteSST(io);
    const QByteArray eof = record(0x000A, {});
    io.Write(eof.constData(), eof.size());
    QByteArray wb = io.Bytes();
    const qsizetype sheetAt = wb.size();
    wb.replace(record(0x0809, bof8).size() + 4, 4, le32(std::uint32_t(sheetAt)));
    QByteArray bofSheet = bof8;
    bofSheet.replace(2, 2, le16(0x0010));
    wb += record(0x0809, bofSheet);
    const auto order = inWrittenOrder(sst);
    for (std::size_t row = 0; row < order.size(); ++row)  // LABELSST: row, column 0, XF 0, entry
        wb += record(0x00FD, le16(int(row)) + le16(0) + le16(0) + le32(std::uint32_t(row)));
    wb += eof;

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("sst.xls"));
    platform::cfb::Document doc;
    doc.root().createStream(QStringLiteral("Workbook")).data() = wb;
    doc.saveToFile(path);
    const auto r = testsupport::runPython(QStringLiteral(
        "import sys, json, xlrd\n"
        "sh = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)\n"
        "print(json.dumps([sh.cell_value(r, 0) for r in range(sh.nrows)]))\n"), {path});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonArray got = QJsonDocument::fromJson(r.out).array();
    ASSERT_EQ(std::size_t(got.size()), order.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        EXPECT_TRUE(got[qsizetype(i)].toString() == order[i]) << i << " length " << order[i].size();
}

TEST(SharedStrings, ExtSSTBuckets)
{
    // About 600 KB of records: the table is handed to the stream in several pieces.
    TXFonts fonts;
    TSST2 sst(&fonts);
    for (int i = 0; i < 20000; ++i)
        sst.AddString(QStringLiteral("s%1").arg(i).leftJustified(i % 7 ? 24 : 40, u'.'));
    TSSTMemoryIO io;
    io.Write("PAD!", 4);  // the table does not start at 0 in a workbook
    sst.WriteSST(io);
    const QByteArray all = io.Bytes();
    ASSERT_GT(all.size(), 512 * 1024);
    const auto recs = records(all.mid(4));
    const Record &ext = recs.back();
    ASSERT_EQ(ext.id, 0x00FF);
    const auto *p = reinterpret_cast<const std::uint8_t *>(ext.data.constData());
    EXPECT_EQ(p[0] | (p[1] << 8), 20);  // 20000 div 1027 + 1
    const int buckets = (ext.data.size() - 2) / 8;
    EXPECT_EQ(buckets, 1000);
    // Each bucket names the stream position of its first string and its offset in the record:
    // the string there is entry 20 x bucket of the order written.
    const auto order = inWrittenOrder(sst);
    for (int b = 0; b < buckets; ++b) {
        const auto *q = p + 2 + b * 8;
        const std::uint32_t pos = q[0] | (q[1] << 8) | (q[2] << 16) | (std::uint32_t(q[3]) << 24);
        const int offset = q[4] | (q[5] << 8);
        ASSERT_LT(qsizetype(pos) + 3, all.size());
        ASSERT_GE(qsizetype(pos), offset);
        const auto *rec = reinterpret_cast<const std::uint8_t *>(all.constData() + pos - offset);
        const int recId = rec[0] | (rec[1] << 8);
        ASSERT_TRUE(recId == 0x00FC || recId == 0x003C) << b;
        const int recEnd = 4 + (rec[2] | (rec[3] << 8));
        ASSERT_LE(offset + 3 + 1, recEnd) << b;  // the header and a character in this record
        const auto *s = reinterpret_cast<const std::uint8_t *>(all.constData() + pos);
        const int cc = s[0] | (s[1] << 8);
        const QString &expected = order[std::size_t(b) * 20];
        ASSERT_EQ(cc, expected.size()) << b;
        const int here = std::min(cc, recEnd - offset - 3);  // the rest may be in a CONTINUE
        ASSERT_EQ(QString::fromLatin1(reinterpret_cast<const char *>(s + 3), here), expected.left(here)) << b;
    }
    const auto back = readBack(all.mid(4), fonts);
    EXPECT_EQ(back, order);

    // Through the record stream the same bytes are written at the same positions.
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    TXLSStream stream;
    stream.SetTargetStream(&out);
    stream.OpenStorageWrite(QString(), xvExcel97);
    stream.WriteDirect("PAD!", 4);
    sst.WriteSST(stream);
    stream.Close();
    const auto doc = platform::cfb::Document::fromBytes(out.data());
    const auto *wb = doc->root().stream(QStringLiteral("Workbook"));
    ASSERT_NE(wb, nullptr);
    EXPECT_TRUE(wb->data() == all);
}

TEST(SharedStrings, EightBitStartContinuedInSixteenBit)
{
    // "abc" + U+4E2D U+6587: three 8-bit characters in the SST, the rest in a CONTINUE with
    // option byte 1.
    QByteArray sstData = le32(1) + le32(1) + le16(5) + QByteArray(1, 0) + QByteArray("abc");
    QByteArray cont = QByteArray(1, 1) + le16(0x4E2D) + le16(0x6587);
    QByteArray bytes = record(0x00FC, sstData) + record(0x003C, cont);
    TXFonts fonts;
    TSST2 sst(&fonts);
    TSSTMemoryIO io(bytes.mid(4));
    sst.ReadSST(io, int(sstData.size()));
    ASSERT_EQ(sst.ItemCount(), 1);
    EXPECT_EQ(TSST2::EntryToWideString(sst.GetItem(0)), QString::fromUtf8("abc中文"));
    EXPECT_EQ(sst.GetItem(0)->type & SST_WIDE, SST_WIDE);
    EXPECT_EQ(sst.TotalCount(), 1u);
    EXPECT_EQ(io.Position(), bytes.size() - 4);
}

// A string divided between records, each later piece with its own option byte, as xlwt and
// LibreOffice fill their records: it is stored 16-bit only when a piece has a character
// beyond 8 bits, and the next string follows it whole.
TEST(SharedStrings, DividedStringsKeepTheNarrowestWidth)
{
    const QByteArray zhong = le16(0x4E2D);
    const struct {
        const char *name;
        std::vector<QByteArray> pieces;  // the first with no option byte (8-bit in the header)
        QString text;
        bool wide;
    } cases[] = {
        {"8-bit in two records", {QByteArray("abc"), QByteArray(1, 0) + "de"}, QStringLiteral("abcde"), false},
        {"8-bit in three records", {QByteArray("a"), QByteArray(1, 0) + "b", QByteArray(1, 0) + "c"},
         QStringLiteral("abc"), false},
        {"a 16-bit piece with 8-bit characters only", {QByteArray("ab"), QByteArray(1, 1) + le16('c')},
         QStringLiteral("abc"), false},
        {"a 16-bit piece, then 8-bit", {QByteArray("a"), QByteArray(1, 1) + zhong, QByteArray(1, 0) + "b"},
         QString::fromUtf8("a中b"), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray next = le16(1) + QByteArray(1, 0) + "z";
        QByteArray sstData = le32(2) + le32(2) + le16(int(c.text.size())) + QByteArray(1, 0) + c.pieces[0];
        QByteArray bytes = record(0x00FC, sstData);
        for (std::size_t k = 1; k < c.pieces.size(); ++k)
            bytes += record(0x003C, c.pieces[k] + (k + 1 == c.pieces.size() ? next : QByteArray()));
        TXFonts fonts;
        TSST2 sst(&fonts);
        TSSTMemoryIO io(bytes.mid(4));
        sst.ReadSST(io, int(sstData.size()));
        ASSERT_EQ(sst.ItemCount(), 2);
        EXPECT_EQ(TSST2::EntryToWideString(sst.GetItem(0)), c.text);
        EXPECT_EQ(bool(sst.GetItem(0)->type & SST_WIDE), c.wide);
        EXPECT_EQ(sst.GetItem(0)->dataSize, std::uint32_t(c.text.size() * (c.wide ? 2 : 1)));
        EXPECT_EQ(TSST2::EntryToWideString(sst.GetItem(1)), QStringLiteral("z"));
        EXPECT_EQ(sst.AddString(c.text), sst.GetItem(0));  // found by its hash
        EXPECT_EQ(io.Position(), bytes.size() - 4);
    }
}

TEST(SharedStrings, RunsAndPhoneticDataCrossRecords)
{
    // One rich string with phonetic data whose runs and phonetic bytes continue without an
    // option byte; then a plain string at the start of the next CONTINUE.
    QByteArray head = le32(2) + le32(2) + le16(2) + QByteArray(1, 0x0C) + le16(2) + le32(6) + QByteArray("hi");
    QByteArray runs = le16(0) + le16(0) + le16(1) + le16(5);
    QByteArray part1 = head + runs.left(3);
    QByteArray part2 = runs.mid(3) + QByteArray("PHO");
    QByteArray part3 = QByteArray("NET") + le16(1) + QByteArray(1, 0) + QByteArray("z");
    QByteArray bytes = record(0x00FC, part1) + record(0x003C, part2) + record(0x003C, part3);
    TXFonts fonts;
    fonts.Add();  // font 5
    TSST2 sst(&fonts);
    TSSTMemoryIO io(bytes.mid(4));
    sst.ReadSST(io, int(part1.size()));
    ASSERT_EQ(sst.ItemCount(), 2);
    const TSSTEntry *e = sst.GetItem(0);
    EXPECT_EQ(TSST2::EntryToWideString(e), QStringLiteral("hi"));
    EXPECT_EQ(TSST2::RunCount(e), 2);
    EXPECT_EQ(sst.GetRun(e, 1).font, fonts.Item(5));
    EXPECT_EQ(fonts.Item(5)->UseCount(), 1);
    EXPECT_EQ(e->phoneticSize, 6u);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(e->Phonetic()), 6), QByteArray("PHONET"));
    EXPECT_EQ(TSST2::EntryToWideString(sst.GetItem(1)), QStringLiteral("z"));

    // Written again, it reads back the same.
    TSSTMemoryIO out;
    sst.WriteSST(out);
    TSST2 again(&fonts);
    readBack(out.Bytes(), fonts, &again);
    bool found = false;
    for (int i = 0; i < again.ItemCount(); ++i) {
        const TSSTEntry *x = again.GetItem(i);
        if (x->phoneticSize == 6) {
            found = true;
            EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(x->Phonetic()), 6), QByteArray("PHONET"));
            EXPECT_EQ(again.GetRun(x, 1).position, 1u);
        }
    }
    EXPECT_TRUE(found);
}

TEST(SharedStrings, DuplicatesInAFileShareOneEntry)
{
    QByteArray one = le16(3) + QByteArray(1, 0) + QByteArray("dup");
    QByteArray data = le32(5) + le32(3) + one + le16(1) + QByteArray(1, 0) + QByteArray("x") + one;
    TXFonts fonts;
    TSST2 sst(&fonts);
    TSSTMemoryIO io(data);
    sst.ReadSST(io, int(data.size()));
    ASSERT_EQ(sst.ItemCount(), 3);
    EXPECT_EQ(sst.GetItem(0), sst.GetItem(2));
    EXPECT_EQ(sst.Count(), 2u);
    // Released, the entry leaves every list slot that named it.
    TSSTEntry *e = sst.GetItem(0);
    e->refCount = 1;
    EXPECT_TRUE(sst.ReleaseEntry(e));
    EXPECT_THROW(sst.GetItem(0), EXLSError);
    EXPECT_THROW(sst.GetItem(2), EXLSError);
    EXPECT_NO_THROW(sst.GetItem(1));
    EXPECT_THROW(sst.GetItem(3), EXLSError);
}

// The strings read into an empty table are found by their text later, whatever asks first: a
// string added, one released, a visit, a write, or the table cleared. Equal strings of the
// file share one entry, and a formatting run holds its font once per entry until the entry or
// the table goes.
TEST(SharedStrings, StringsReadAreFoundByTextWhateverAsksFirst)
{
    const QByteArray longText(200, 'c');  // kept in the record data
    const QByteArray a = le16(1) + QByteArray(1, 0) + "a";
    const QByteArray data = le32(6) + le32(4) + a +
                            le16(1) + QByteArray(1, char(SST_RICH)) + le16(1) + "b" + le16(0) + le16(5) +
                            a + le16(200) + QByteArray(1, 0) + longText;
    enum First { Add, Release, Visit, Write, Clear };
    for (const First first : {Add, Release, Visit, Write, Clear}) {
        SCOPED_TRACE(int(first));
        TXFonts fonts;
        TXFont *bold = fonts.Add();
        ASSERT_EQ(fonts.Count(), 6);
        TSST2 sst(&fonts);
        TSSTMemoryIO io(data);
        sst.ReadSST(io, int(data.size()));
        ASSERT_EQ(sst.ItemCount(), 4);
        EXPECT_EQ(sst.GetItem(0), sst.GetItem(2));
        EXPECT_EQ(sst.GetItem(0)->refCount, 1);  // the copy counts as one use
        EXPECT_EQ(sst.Count(), 3u);
        EXPECT_EQ(bold->UseCount(), 1);
        switch (first) {
        case Add:
            EXPECT_EQ(sst.AddString(QStringLiteral("b")), sst.AddString(QStringLiteral("b")));
            EXPECT_EQ(sst.Count(), 4u);  // the plain "b" is not the rich one
            break;
        case Release:
            sst.GetItem(1)->refCount = 1;
            EXPECT_TRUE(sst.ReleaseEntry(sst.GetItem(1)));
            EXPECT_THROW(sst.GetItem(1), EXLSError);
            EXPECT_EQ(fonts.Count(), 5);  // its only use gone
            EXPECT_EQ(sst.Count(), 2u);
            break;
        case Visit: {
            std::set<const void *> seen;
            sst.Iterate([&](void *e, bool &) { seen.insert(e); });
            EXPECT_EQ(seen, (std::set<const void *>{sst.GetItem(0), sst.GetItem(1), sst.GetItem(3)}));
            break;
        }
        case Write: {
            TSSTMemoryIO written;
            sst.WriteSST(written);
            EXPECT_EQ(readBack(written.Bytes(), fonts),
                      (std::vector<QString>{"a", "b", QString::fromLatin1(longText)}));
            break;
        }
        case Clear:
            sst.Clear();
            EXPECT_EQ(sst.Count(), 0u);
            EXPECT_EQ(fonts.Count(), 5);
            EXPECT_EQ(sst.AddString(QStringLiteral("a"))->refCount, 1);
            continue;
        }
        EXPECT_EQ(sst.AddString(QStringLiteral("a")), sst.GetItem(0));
        EXPECT_EQ(sst.GetItem(0)->refCount, 2);
        EXPECT_EQ(sst.AddString(QString::fromLatin1(longText)), sst.GetItem(3));
        if (first != Release)
            EXPECT_EQ(sst.AddString(QStringLiteral("b"), {{0, bold}}), sst.GetItem(1));
    }
}

// Equal strings of a large table share one entry wherever they stand: next to each other, a
// few strings apart or far apart, short or long (kept in the record data), rare or frequent;
// every list position still names its own text.
TEST(SharedStrings, EqualStringsAtAnyDistanceShareOneEntry)
{
    auto text = [](int k) {
        return k % 50 == 0 ? QByteArray(150, char('a' + k % 26)) + QByteArray::number(k)
                           : "s" + QByteArray::number(k);
    };
    std::vector<int> keys;
    for (int i = 0; i < 2000; ++i)  // now and then a string of 1 to 20 strings before
        keys.push_back(i % 40 == 39 ? keys[std::size_t(i - 1 - (i / 40) % 20)] : i);
    for (int i = 0; i < 1500; ++i)  // then mostly strings seen before
        keys.push_back(i % 5 == 0 ? 5000 + i : (i * 7) % 60);
    QByteArray data = le32(int(keys.size())) + le32(int(keys.size()));
    for (int k : keys)
        data += le16(int(text(k).size())) + QByteArray(1, 0) + text(k);
    TXFonts fonts;
    TSST2 sst(&fonts);
    TSSTMemoryIO io(data);
    sst.ReadSST(io, int(data.size()));
    ASSERT_EQ(sst.ItemCount(), int(keys.size()));
    std::map<int, TSSTEntry *> entryOf;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        TSSTEntry *e = sst.GetItem(int(i));
        ASSERT_EQ(TSST2::EntryToWideString(e), QString::fromLatin1(text(keys[i]))) << i;
        EXPECT_EQ(entryOf.emplace(keys[i], e).first->second, e) << i;
    }
    EXPECT_EQ(sst.Count(), entryOf.size());
}

// Strings read from a file share large blocks: released one by one (the blocks going with
// their last string), mixed with strings the program adds, cleared and read again, every
// string keeps its text.
TEST(SharedStrings, StringsReadFromAFileOutliveTheirNeighbours)
{
    TXFonts fonts;
    TSST2 source(&fonts);
    std::vector<QString> texts;
    for (int i = 0; i < 3000; ++i)
        texts.push_back(i % 3 == 0 ? wideText(200 + i % 50, i) : QString::number(i).repeated(40 + i % 7));
    for (const QString &t : texts)
        source.AddString(t);
    TSSTMemoryIO written;
    source.WriteSST(written);

    TSST2 sst(&fonts);
    for (int round = 0; round < 2; ++round) {
        const auto back = readBack(written.Bytes(), fonts, &sst);
        ASSERT_EQ(back.size(), texts.size());
        // Reference counts as the cells of a workbook would hold them.
        std::vector<TSSTEntry *> entries;
        for (int i = 0; i < sst.ItemCount(); ++i) {
            entries.push_back(sst.GetItem(i));
            entries.back()->refCount = 1;
        }
        TSSTEntry *mine = sst.AddString(QStringLiteral("the program's own"));
        // The first strings read go first: their blocks empty while later ones stay.
        const std::size_t released = round == 0 ? entries.size() - 5 : entries.size() / 2;
        for (std::size_t i = 0; i < released; ++i)
            EXPECT_TRUE(sst.ReleaseEntry(entries[i]));
        for (std::size_t i = released; i < entries.size(); ++i)
            EXPECT_EQ(TSST2::EntryToWideString(entries[i]), back[i]);
        // Added again, a string read earlier is a new entry of the program's own.
        TSSTEntry *again = sst.AddString(back[0]);
        EXPECT_EQ(TSST2::EntryToWideString(again), back[0]);
        EXPECT_EQ(TSST2::EntryToWideString(mine), QStringLiteral("the program's own"));
        EXPECT_EQ(sst.Count(), unsigned(entries.size() - released + 2));
        sst.Clear();
        EXPECT_EQ(sst.Count(), 0u);
    }
    // Read and cleared with no string of the program's own.
    readBack(written.Bytes(), fonts, &sst);
    EXPECT_EQ(sst.ItemCount(), int(texts.size()));
    sst.Clear();
}

// Long 8-bit strings read from record data keep their characters there: equal ones still share
// one entry and are found by the program's own strings, the table writes them back byte for
// byte, and the record data stays alive exactly as long as such an entry does.
TEST(SharedStrings, LongStringsReadInPlace)
{
    TXFonts fonts;
    TSST2 source(&fonts);
    std::vector<QString> texts;
    for (int i = 0; i < 200; ++i)
        texts.push_back(i % 4 == 3 ? QStringLiteral("short %1").arg(i)
                                   : QString(QChar(char16_t('A' + i % 26))).repeated(127 + i * 7 % 300) + QString::number(i));
    for (const QString &t : texts)
        source.AddString(t);
    TSSTMemoryIO written;
    source.WriteSST(written);
    const std::vector<QString> order = inWrittenOrder(source);
    const QString &longest = order.back();
    // The records again, with a copy of the longest string at the end of the last part.
    int firstPart = 0;
    QByteArray data = withCopiesAtTheEnd(written.Bytes(), {longest}, firstPart);
    TSST2 sst(&fonts);
    {
        TSSTMemoryIO io(data);
        sst.ReadSST(io, firstPart);
    }
    ASSERT_EQ(sst.ItemCount(), 201);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(TSST2::EntryToWideString(sst.GetItem(i)), order[std::size_t(i)]);
    EXPECT_EQ(sst.GetItem(200), sst.GetItem(199));
    EXPECT_FALSE(data.isDetached());  // the table shares the record data
    EXPECT_EQ(sst.AddString(order[150]), sst.GetItem(150));
    sst.GetItem(150)->refCount = 0;

    TSSTMemoryIO again;
    sst.WriteSST(again);
    EXPECT_EQ(readBack(again.Bytes(), fonts), order);

    // Released one by one: the record data goes with the last entry that needs it.
    for (int i = 0; i < 200; ++i) {
        TSSTEntry *e = sst.GetItem(i);
        e->refCount = 1;
        EXPECT_TRUE(sst.ReleaseEntry(e));
        if (i == 100)
            EXPECT_FALSE(data.isDetached());
    }
    EXPECT_TRUE(data.isDetached());
    // And at once, when the table is cleared.
    {
        TSSTMemoryIO io(data);
        sst.ReadSST(io, firstPart);
    }
    EXPECT_FALSE(data.isDetached());
    sst.Clear();
    EXPECT_TRUE(data.isDetached());
}

// A table of many megabytes of long strings kept in place: they are hashed in batches (on a
// few threads), and they still go in in file order with the short strings between them, equal
// strings far apart share one entry, and a read that fails in a later batch keeps every
// string before the bad one.
TEST(SharedStrings, MegabytesOfLongStringsKeepTheirOrderAndShareEqualOnes)
{
    TXFonts fonts;
    TSST2 source(&fonts);
    for (int i = 0; i < 7500; ++i) {
        if (i % 5 == 0) {
            source.AddString(QStringLiteral("short %1").arg(i));
            continue;
        }
        QString t(2000 + i % 48, Qt::Uninitialized);
        std::uint32_t x = std::uint32_t(i) * 2654435761u + 1;
        for (QChar &c : t) {
            x = x * 1103515245u + 12345u;
            c = QLatin1Char("0123456789ABCDEF"[(x >> 24) & 15]);
        }
        source.AddString(t);
    }
    TSSTMemoryIO written;
    source.WriteSST(written);
    const std::vector<QString> order = inWrittenOrder(source);
    // The records again with copies of strings 3 and 4001 at the end of the last part (the
    // first lies a batch or more before).
    int firstPart = 0;
    const QByteArray data = withCopiesAtTheEnd(written.Bytes(), {order[3], order[4001]}, firstPart);
    {
        TSST2 sst(&fonts);
        TSSTMemoryIO io(data);
        sst.ReadSST(io, firstPart);
        ASSERT_EQ(sst.ItemCount(), 7502);
        for (int i = 0; i < 7500; ++i)
            ASSERT_EQ(TSST2::EntryToWideString(sst.GetItem(i)), order[std::size_t(i)]) << i;
        EXPECT_EQ(sst.GetItem(7500), sst.GetItem(3));
        EXPECT_EQ(sst.GetItem(7501), sst.GetItem(4001));
        EXPECT_EQ(sst.AddString(order[7499]), sst.GetItem(7499));
    }
    // Cut inside the characters of a string some 10 MB in: what came before is kept.
    TSST2 cut(&fonts);
    TSSTMemoryIO io(data.left(10 * 1024 * 1024 + 1000));
    EXPECT_THROW(cut.ReadSST(io, firstPart), EXLSError);
    ASSERT_GT(cut.ItemCount(), 5000);
    ASSERT_LT(cut.ItemCount(), 7000);
    for (int i = 0; i < cut.ItemCount(); ++i)
        ASSERT_EQ(TSST2::EntryToWideString(cut.GetItem(i)), order[std::size_t(i)]) << i;
    EXPECT_EQ(cut.AddString(order[10]), cut.GetItem(10));
}

TEST(SharedStrings, EmptyStringsReadAndWriteBack)
{
    // An empty string first in the table, as other programs store empty text cells.
    const QByteArray sst = le32(3) + le32(3) + le16(0) + QByteArray(1, '\0') + le16(1) +
                           QByteArray(1, '\0') + "a" + le16(0) + QByteArray(1, '\1');
    TXFonts fonts;
    TSST2 table(&fonts);
    TSSTMemoryIO io(sst);
    table.ReadSST(io, int(sst.size()));
    ASSERT_EQ(table.ItemCount(), 3);
    EXPECT_EQ(TSST2::EntryToWideString(table.GetItem(0)), QString());
    EXPECT_EQ(TSST2::EntryToWideString(table.GetItem(1)), QStringLiteral("a"));
    EXPECT_EQ(TSST2::EntryToWideString(table.GetItem(2)), QString());
    TSSTMemoryIO out;
    table.WriteSST(out);
    const auto back = readBack(out.Bytes(), fonts);
    EXPECT_EQ(std::set<QString>(back.begin(), back.end()), (std::set<QString>{QString(), QStringLiteral("a")}));
}

TEST(SharedStrings, BadTablesRaiseClearErrors)
{
    struct Case {
        const char *what;
        QByteArray bytes;  // records, the first being SST
        const char *message;
    };
    const QByteArray abc = le16(3) + QByteArray(1, 0) + QByteArray("abc");
    const Case cases[] = {
        {"unknown string type",
         record(0xFC, le32(1) + le32(1) + le16(1) + QByteArray(1, 2) + QByteArray("a")),
         "STT: Unhandled string type in Read (02)"},
        {"second string but no CONTINUE", record(0xFC, le32(2) + le32(2) + abc) + record(0x00FD, QByteArray(10, 0)),
         "CONTINUE record is missing in SST"},
        {"characters run out", record(0xFC, le32(1) + le32(1) + le16(9) + QByteArray(1, 0) + QByteArray("abc")),
         "CONTINUE record is missing in SST"},
        {"run font not in the list",
         record(0xFC, le32(1) + le32(1) + le16(1) + QByteArray(1, 8) + le16(1) + QByteArray("a") + le16(0) + le16(77)),
         "SST: font index 77 of a formatting run is not in the font list"},
        {"huge phonetic size with a few bytes",
         record(0xFC, le32(1) + le32(1) + le16(1) + QByteArray(1, 4) + le32(0xFFFFFFF0u) + QByteArray("a") + QByteArray(20, 'p')),
         "CONTINUE record is missing in SST"},
        {"huge unique count", record(0xFC, le32(1) + le32(0xFFFFFFFFu) + abc), "CONTINUE record is missing in SST"},
        {"16-bit piece divided", record(0xFC, le32(1) + le32(1) + le16(2) + QByteArray(1, 1) + QByteArray("a\0b", 3)) +
                                     record(0x3C, QByteArray(1, 1) + QByteArray("\0x", 2)),
         "SST split error: character divided between records"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TXFonts fonts;
        TSST2 sst(&fonts);
        const QByteArray &b = c.bytes;
        TSSTMemoryIO io(b.mid(4));
        const int len = quint8(b[2]) | (quint8(b[3]) << 8);
        try {
            sst.ReadSST(io, len);
            ADD_FAILURE() << "no error";
        } catch (const EXLSError &e) {
            EXPECT_EQ(e.message(), QString::fromLatin1(c.message));
        }
    }
    // A failing read keeps what it read so far, one string or many.
    for (int good : {1, 3, 40}) {
        TXFonts fonts;
        TSST2 sst(&fonts);
        QByteArray data = le32(good + 1) + le32(good + 1);
        for (int i = 0; i < good; ++i)
            data += i % 2 ? abc : le16(2) + QByteArray(1, 0) + QByteArray::number(10 + i);
        data += le16(1) + QByteArray(1, 3) + QByteArray("a");
        TSSTMemoryIO io(data);
        EXPECT_THROW(sst.ReadSST(io, int(data.size())), EXLSError);
        ASSERT_EQ(sst.ItemCount(), good);
        EXPECT_EQ(TSST2::EntryToWideString(sst.GetItem(good - 1)),
                  good % 2 ? QString::number(10 + good - 1) : QStringLiteral("abc"));
        EXPECT_EQ(sst.Count(), std::size_t((good + 1) / 2 + (good > 1 ? 1 : 0)));
    }
}

TEST(SharedStrings, WriteRefusesWhatItCanNotStore)
{
    TXFonts fonts;
    TSST2 sst(&fonts);
    sst.AddString(QString(65535, QLatin1Char('m')));
    {
        TSSTMemoryIO io;
        EXPECT_NO_THROW(sst.WriteSST(io));
        EXPECT_EQ(readBack(io.Bytes(), fonts)[0].size(), 65535);
    }
    sst.AddString(QString(65536, QLatin1Char('m')));
    TSSTMemoryIO io;
    EXPECT_THROW(sst.WriteSST(io), EXLSError);
    EXPECT_EQ(io.Bytes().size(), 0);  // nothing half-written

    TSST2 orphan(nullptr);
    orphan.AddString(QStringLiteral("x"));
    try {
        orphan.WriteSST(io);
        ADD_FAILURE();
    } catch (const EXLSError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Can not write SST when FFonts = Nil"));
    }
}

// Four bytes appended to text that give the whole the CRC target (library CRC: reflected,
// start 0xFFFFFFFF, no final inversion). The last four steps of a table CRC depend only on
// the table indexes they use, which the target's top bytes determine.
QByteArray forceCrc(const QByteArray &prefix, std::uint32_t target)
{
    const auto &table = Crc32Table();
    int reverse[256];
    for (int i = 0; i < 256; ++i)
        reverse[table[std::size_t(i)] >> 24] = i;
    int idx[4];
    std::uint32_t t = target;
    for (int k = 3; k >= 0; --k) {
        idx[k] = reverse[t >> 24];
        t = (t ^ table[std::size_t(idx[k])]) << 8;
    }
    std::uint32_t c = Crc32Bytes(prefix.constData(), prefix.size());
    QByteArray out = prefix;
    for (int k = 0; k < 4; ++k) {
        out.append(char((c ^ std::uint32_t(idx[k])) & 0xFF));
        c = table[std::size_t(idx[k])] ^ (c >> 8);
    }
    return out;
}

TEST(SharedStrings, ForgedCrcCollisionsStayFindable)
{
    const std::uint32_t target = 0x1BADF00D;
    std::vector<QString> texts;
    for (int i = 0; i < 400; ++i) {
        const QByteArray b = forceCrc(QByteArray("forged-") + QByteArray::number(i), target);
        ASSERT_EQ(Crc32Bytes(b.constData(), b.size()), target);
        texts.push_back(QString::fromLatin1(b));
    }
    TXFonts fonts;
    TSST2 sst(&fonts);
    std::vector<TSSTEntry *> entries;
    for (const QString &t : texts)
        entries.push_back(sst.AddString(t));
    EXPECT_EQ(sst.Count(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(sst.AddString(texts[i]), entries[i]) << i;  // found again
    // A written and re-read table keeps them apart too.
    TSSTMemoryIO io;
    sst.WriteSST(io);
    const auto back = readBack(io.Bytes(), fonts);
    EXPECT_EQ(std::set<QString>(back.begin(), back.end()).size(), texts.size());
    for (TSSTEntry *e : entries) {
        EXPECT_FALSE(sst.ReleaseEntry(e));
        EXPECT_TRUE(sst.ReleaseEntry(e));
    }
    EXPECT_EQ(sst.Count(), 0u);
    EXPECT_EQ(sst.Depth(), 0);
}

// Strings a file made to share one CRC do not share the table's hash, whether added by the
// program, read from an SST record or from a package's shared strings: a chain of equal
// hashes would be walked for every string added, and such a table took minutes to read.
TEST(SharedStrings, ForgedCrcCollisionsSpreadOverTheTable)
{
    constexpr int count = 4000;
    std::vector<QString> texts;
    for (int i = 0; i < count; ++i)
        texts.push_back(QString::fromLatin1(
            forceCrc(QByteArray("collide-") + QByteArray::number(i), 0x0C0FFEE0)));
    auto largestGroup = [](const std::vector<TSSTEntry *> &entries) {
        std::map<std::uint32_t, int> groups;
        int largest = 0;
        for (const TSSTEntry *e : entries)
            largest = std::max(largest, ++groups[e->hash]);
        return largest;
    };
    TXFonts fonts;
    TSST2 added(&fonts);
    std::vector<TSSTEntry *> entries;
    for (const QString &t : texts)
        entries.push_back(added.AddString(t));
    EXPECT_LE(largestGroup(entries), 3);
    EXPECT_LT(added.Depth(), THashTrie::MaxLevel);

    TSSTMemoryIO io;
    added.WriteSST(io);
    TSST2 read(&fonts);
    const auto back = readBack(io.Bytes(), fonts, &read);
    ASSERT_EQ(read.ItemCount(), count);
    entries.clear();
    for (int i = 0; i < count; ++i)
        entries.push_back(read.GetItem(i));
    EXPECT_LE(largestGroup(entries), 3);
    EXPECT_EQ(std::set<QString>(back.begin(), back.end()).size(), std::size_t(count));

    TSST2 package(&fonts);
    entries.clear();
    for (const QString &t : texts)
        entries.push_back(package.AddXMLString(t));
    EXPECT_LE(largestGroup(entries), 3);
    EXPECT_EQ(package.Count(), std::size_t(count));
}

// ---- A table written by LibreOffice ----

// The text cells of the LibreOffice fixture as a peer read them.
std::set<QString> loExpectedStrings()
{
    QFile json(testsupport::fixturePath(QStringLiteral("xls/lo-biff8.xls.expected.json")));
    EXPECT_TRUE(json.open(QIODevice::ReadOnly));
    const QJsonObject root = QJsonDocument::fromJson(json.readAll()).object();
    std::set<QString> expected;
    int longStrings = 0;
    for (const auto sheet : root.value(QStringLiteral("sheets")).toArray()) {
        for (const auto cell : sheet.toObject().value(QStringLiteral("cells")).toArray()) {
            const QJsonArray c = cell.toArray();
            if (c.at(2).toString() == QStringLiteral("text")) {
                expected.insert(c.at(3).toString());
                if (sheet.toObject().value(QStringLiteral("name")).toString() == QStringLiteral("Long")) {
                    ++longStrings;
                    EXPECT_EQ(c.at(3).toString().size(), 2048);
                }
            }
        }
    }
    EXPECT_EQ(longStrings, 79);
    return expected;
}

TEST(SharedStrings, LibreOfficeTableReadsToTheExpectedStrings)
{
    auto doc = platform::cfb::Document::fromFile(testsupport::fixturePath(QStringLiteral("xls/lo-biff8.xls")));
    const platform::cfb::Stream *wb = doc->root().stream(QStringLiteral("Workbook"));
    ASSERT_NE(wb, nullptr);
    const QByteArray stream = wb->data();

    // Fonts first (the runs of rich strings name them), then the SST.
    TXFonts fonts;
    fonts.Clear();
    std::unique_ptr<TSST2> sst;
    qsizetype pos = 0;
    int sstCount = 0;
    while (pos + 4 <= stream.size()) {
        const auto *p = reinterpret_cast<const std::uint8_t *>(stream.constData() + pos);
        const int id = p[0] | (p[1] << 8), len = p[2] | (p[3] << 8);
        if (id == 0x0031) {
            TXFont *f = fonts.Add();
            f->ReadFontRecord(p + 4, len, xvExcel97);
            if (fonts.Count() == 4)
                fonts.Add();  // BIFF font index 4 is never stored
        } else if (id == 0x00FC) {
            ++sstCount;
            sst = std::make_unique<TSST2>(&fonts);
            TSSTMemoryIO io(stream.mid(pos + 4));
            sst->ReadSST(io, len);
            pos += 4 + io.Position();
            continue;
        } else if (id == 0x000A && sst) {
            break;  // end of the workbook globals
        }
        pos += 4 + len;
    }
    ASSERT_EQ(sstCount, 1);
    ASSERT_TRUE(sst);
    EXPECT_EQ(fonts.Item(0)->Name(), QStringLiteral("Calibri"));
    EXPECT_EQ(fonts.Item(5)->Name(), QStringLiteral("DejaVu Sans"));
    EXPECT_EQ(fonts.Item(5)->Size20(), 220);

    const std::set<QString> expected = loExpectedStrings();
    std::set<QString> got;
    for (int i = 0; i < sst->ItemCount(); ++i)
        got.insert(TSST2::EntryToWideString(sst->GetItem(i)));
    EXPECT_EQ(got, expected);
    EXPECT_EQ(std::size_t(sst->ItemCount()), expected.size());
}

// The same table read as the workbook reader does: through the record stream over the
// compound document, the SST taking its CONTINUE records from the stream itself.
TEST(SharedStrings, LibreOfficeTableThroughTheRecordStream)
{
    TXLSStream stream;
    ASSERT_EQ(stream.OpenRead(testsupport::fixturePath(QStringLiteral("xls/lo-biff8.xls"))), xvExcel97);
    TXFonts fonts;
    fonts.Clear();
    std::unique_ptr<TSST2> sst;
    int continues = 0;
    std::uint16_t id = 0, len = 0;
    QByteArray data;
    while (stream.ReadHeader(id, len) == 4) {
        if (id == 0x00FC) {
            ASSERT_FALSE(sst) << "second SST";
            sst = std::make_unique<TSST2>(&fonts);
            const qint64 start = stream.GetPosition();
            sst->ReadSST(stream, len);
            // The table took its continuation records: count them by their headers.
            const qint64 end = stream.GetPosition();
            for (qint64 p = start + len; p < end;) {
                stream.Seek(p, 0);
                std::uint16_t cid = 0, clen = 0;
                stream.ReadHeader(cid, clen);
                EXPECT_EQ(cid, 0x003C);
                ++continues;
                p += 4 + clen;
            }
            stream.Seek(end, 0);
            continue;
        }
        data.resize(len);
        stream.Read(data.data(), len);
        if (id == 0x0031) {
            fonts.Add()->ReadFontRecord(reinterpret_cast<const std::uint8_t *>(data.constData()), len,
                                        xvExcel97);
            if (fonts.Count() == 4)
                fonts.Add();  // BIFF font index 4 is never stored
        }
    }
    EXPECT_LT(stream.StreamSize() - stream.GetPosition(), 4);
    ASSERT_TRUE(sst);
    EXPECT_GE(continues, 79 * 2048 / 8224);

    const std::set<QString> expected = loExpectedStrings();
    std::vector<QString> got;
    for (int i = 0; i < sst->ItemCount(); ++i)
        got.push_back(TSST2::EntryToWideString(sst->GetItem(i)));
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_EQ(std::set<QString>(got.begin(), got.end()), expected);
}

} // namespace
