// Hostile input of many records of a kind in one part or stream (number formats, defined names,
// namespace declarations, shared strings of one CRC, unknown records, zeros): each is found at
// once, so eight times the records cost at most sixteen times as much (HostileProbe.h), each
// read in a process of its own.
#include "HostileInputs.h"
#include "HostileProbe.h"
#include "HostileZip.h"

#include "XLSWorkbookSheet.h"

using namespace hostile;
using namespace Qt::StringLiterals;

namespace {

TEST_F(Hostile, ManyNumberFormatsAreEachFoundAtOnce)
{
    const int count = int(sized(60000, 65000));
    expectGrowth(probed(u"book"_s, file(u"f1.xls"_s, formatsBook(count / kGrowth)), u"ok sheets=1"_s),
                 probed(u"book"_s, file(u"f2.xls"_s, formatsBook(count)), u"ok sheets=1"_s), kGrowth);
}

TEST_F(Hostile, ManyDefinedNamesAreEachFoundAtOnce)
{
    const int count = int(sized(16000, 100000));
    writeNamesPackage(path(u"n1.xlsx"_s), count / kGrowth);
    writeNamesPackage(path(u"n2.xlsx"_s), count);
    expectGrowth(probed(u"book"_s, path(u"n1.xlsx"_s), u"ok sheets=1"_s),
                 probed(u"book"_s, path(u"n2.xlsx"_s), u"ok sheets=1"_s), kGrowth);
}

TEST_F(Hostile, ManyNamespaceDeclarationsAreEachFoundAtOnce)
{
    // A root tag of about a megabyte holds some 55,000 declarations.
    const int count = int(sized(48000, 55000));
    writeNamespacesPackage(path(u"x1.xlsx"_s), count / kGrowth);
    writeNamespacesPackage(path(u"x2.xlsx"_s), count);
    expectGrowth(probed(u"cells"_s, path(u"x1.xlsx"_s), u"ok sheets=1 cells=1"_s),
                 probed(u"cells"_s, path(u"x2.xlsx"_s), u"ok sheets=1 cells=1"_s), kGrowth);
    // Declarations in scope and out of it, with a few and with many on the root.
    struct Case {
        const char *name;
        QByteArray root, content, expected;
    } cases[] = {
        {"a prefix declared twice", " xmlns:a=\"u\" xmlns:a=\"v\"", "", "error: XML error in xl/worksheets/sheet1.xml"},
        {"a prefix hidden inside, then again", "", "<a:e xmlns:a=\"w\"><a:f/></a:e><a:g/>", "ok sheets=1"},
        {"a prefix declared inside, used after", " xmlns:b=\"u\"", "<b:e xmlns:z=\"w\"/><z:f/>",
         "error: XML error in xl/worksheets/sheet1.xml"},
        {"an undeclared prefix", "", "<q:e/>", "error: XML error in xl/worksheets/sheet1.xml"},
    };
    for (const int declared : {2, 40}) {
        QByteArray many = " xmlns:a=\"u\"";
        for (int i = 1; i < declared; ++i)
            many += " xmlns:p" + QByteArray::number(i) + "=\"u\"";
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", declared " + std::to_string(declared));
            ZipWriter z(path(u"x3.xlsx"_s));
            z.add(u"xl/workbook.xml"_s, workbookPart("<sheet name=\"S\" sheetId=\"1\"/>"));
            z.add(u"xl/worksheets/sheet1.xml"_s, "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"" +
                                                     many + c.root + "><sheetData>" + c.content + "</sheetData></worksheet>");
            z.finish();
            const hostile::Run r = probe(u"book"_s, path(u"x3.xlsx"_s));
            EXPECT_TRUE(r.out.startsWith(QString::fromUtf8(c.expected))) << describe(r);
        }
    }
}

TEST_F(Hostile, SharedStringsOfOneCrcAreEachFoundAtOnce)
{
    // Texts a file made to share one CRC-32: the table's lookup must not walk them all for
    // each, in an Excel 97 shared string table or a package's shared strings part.
    const int count = int(sized(32000, 320000));
    const std::vector<QByteArray> texts = collidingTexts(count);
    ASSERT_EQ(Crc32Bytes(texts.front().constData(), texts.front().size()),
              Crc32Bytes(texts.back().constData(), texts.back().size()));
    const std::vector<QByteArray> few(texts.begin(), texts.begin() + count / kGrowth);
    expectGrowth(probed(u"cells"_s, file(u"s1.xls"_s, sharedStringsBook(few)), u"ok sheets=1 cells=1"_s),
                 probed(u"cells"_s, file(u"s2.xls"_s, sharedStringsBook(texts)), u"ok sheets=1 cells=1"_s), kGrowth);
    writeSharedStringsPackage(path(u"s1.xlsx"_s), few);
    writeSharedStringsPackage(path(u"s2.xlsx"_s), texts);
    expectGrowth(probed(u"cells"_s, path(u"s1.xlsx"_s), u"ok sheets=1 cells=1"_s),
                 probed(u"cells"_s, path(u"s2.xlsx"_s), u"ok sheets=1 cells=1"_s), kGrowth);
}

TEST_F(Hostile, FloodOfUnknownRecordsIsKeptWithinBounds)
{
    // Empty records of an unknown id, four bytes each: past a bound (the first 1,048,576 are
    // kept) they are left out, and the read says so, instead of costing some fifty bytes of
    // memory each.
    const int count = int(sized(1250000, 64 << 20));
    const hostile::Run r = probe(u"book"_s, file(u"u.xls"_s, unknownRecordsBook(count)));
    EXPECT_HOSTILE_RUN(r, u"ok sheets=1 left out: "_s);
    EXPECT_TRUE(r.out.contains(u"record(s) of kinds the reader keeps as they stand"_s)) << describe(r);
}

TEST_F(Hostile, ZerosAfterABofAreRefusedAtOnce)
{
    // A BOF and then zeros (a sparse file of a cut stream): refused at the first zeros, not
    // read four bytes at a time.
    const qint64 zeros = sized(16 << 20, qint64(256) << 20);
    const QByteArray bof = biff::rec(0x0809, biff::u16(0x0600) + biff::u16(5) + biff::u16(0x0DBB) + biff::u16(0x07CC) +
                                                 biff::u32(0x41) + biff::u32(6));
    expectGrowth(probed(u"book"_s, file(u"z1.xls"_s, biff::file(bof + QByteArray(zeros / kGrowth, '\0'))),
                        u"error: Error on reading record # 16,"_s),
                 probed(u"book"_s, file(u"z2.xls"_s, biff::file(bof + QByteArray(zeros, '\0'))),
                        u"error: Error on reading record # 16,"_s),
                 kGrowth);
    const hostile::Run r = probe(u"book"_s, path(u"z2.xls"_s));
    EXPECT_TRUE(r.out.contains(u"zeros where its records belong"_s)) << describe(r);
}

} // namespace
