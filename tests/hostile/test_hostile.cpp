// Hostile input to the readers of the newer layers (zip, .xlsx, PNG, the picture store, the data
// file tool): inputs too big for a fuzzer or made slow on purpose, each refused or read within
// the bounds of HostileProbe.h in a process of its own.
#include "HostileProbe.h"
#include "HostileInputs.h"
#include "HostileZip.h"

#include "../xls/BiffBytes.h"
#include "../xls/EscherBytes.h"
#include "../xls/PngBytes.h"

#include "TestSupport.h"
#include "XLSError.h"
#include "XLSWorkbook.h"
#include "XLSWorkbookSheet.h"

#include <QDirIterator>
#include <QTemporaryDir>

#include <zlib.h>

#include <algorithm>
#include <utility>

#include <sys/stat.h>

using namespace hostile;
using namespace Qt::StringLiterals;

namespace {

// ---- PNG ------------------------------------------------------------------------------------

// A deflate stream of what rows gives, as zlib data.
QByteArray zlibOf(const QByteArray &raw)
{
    return pngbytes::zlibPack(raw);
}

TEST_F(Hostile, PngImageBuffersFollowTheDataNotTheHeader)
{
    using namespace pngbytes;
    // 8192 x 8192 RGBA with 16-bit samples: nearly half a gigabyte of image, alpha and low
    // bytes if the header alone were believed.
    const QByteArray big = ihdr(8192, 8192, 16, 6);
    const QByteArray oneRow = zlibOf(QByteArray(1 + 8192 * 8, '\0'));
    struct Case {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"header only (45 bytes)", signature() + big + chunk("IEND", {})},
        {"one row of data", signature() + big + chunk("IDAT", oneRow) + chunk("IEND", {})},
        {"interlaced, one row", signature() + ihdr(8192, 8192, 16, 6, 1) + chunk("IDAT", oneRow) + chunk("IEND", {})},
        {"second header", signature() + ihdr(4, 4, 8, 0) + big + chunk("IDAT", oneRow) + chunk("IEND", {})},
        {"header twice", signature() + big + big + chunk("IEND", {})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_HOSTILE_RUN(probe(u"png"_s, file(u"a.png"_s, c.bytes)), u"error: "_s);
    }
    EXPECT_TRUE(probe(u"png"_s, file(u"b.png"_s, cases[3].bytes)).out.contains(u"IHDR chunk is not the first"_s));

    // A real image of that kind is still read, as large as the data make it.
    Image im;
    im.w = 1024;
    im.h = 1024;
    im.depth = 16;
    im.colorType = 6;
    EXPECT_HOSTILE_RUN(probe(u"png"_s, file(u"c.png"_s, pngbytes::file(im))), u"ok size=1024x1024"_s);
}

// ---- Zip --------------------------------------------------------------------------------------

TEST_F(Hostile, ArchiveWithoutDirectoryIsScannedOnce)
{
    // Stored entries of a streaming writer (CRC and sizes in descriptors after the data) and no
    // central directory: the end of each entry is found in its own bytes, not in the rest of
    // the file.
    const qint64 size = sized(qint64(8) << 20, qint64(64) << 20);
    const int small = writeStreamingArchive(path(u"s.zip"_s), size / 8);
    const int big = writeStreamingArchive(path(u"b.zip"_s), size);
    expectGrowth(probed(u"zip"_s, path(u"s.zip"_s), u"ok entries=%1 "_s.arg(small)),
                 probed(u"zip"_s, path(u"b.zip"_s), u"ok entries=%1 "_s.arg(big)), 8);
}

TEST_F(Hostile, DeflatedEntryOfAStreamingWriterIsNotExpandedToFindItsEnd)
{
    // Packages without central directory whose sheet part expands to 4 GiB of zeros (refused
    // for its size), and to 500 MiB (read as far as its first bytes). The larger costs two to
    // three times the smaller (what it expands before it is refused, and the start of the
    // process in both); expanding it whole to find its end would make it cost ten times the
    // smaller or more.
    std::vector<Sized> inputs;
    for (std::uint32_t mebibytes : {500u, 4095u}) {
        const QString file = path(u"d%1.xlsx"_s.arg(mebibytes));
        ZipWriter z(file);
        z.add(u"xl/workbook.xml"_s, deflated(workbookPart("<sheet name=\"S\" sheetId=\"1\"/>")), true);
        z.add(u"xl/worksheets/sheet1.xml"_s, deflatedZeros(mebibytes), true);
        z.finish(false);
        inputs.push_back({[file] { return probe(u"book"_s, file); },
                          mebibytes > 512 ? u"error: Package part xl/worksheets/sheet1.xml is larger than"_s
                                          : u"error: XML error in xl/worksheets/sheet1.xml"_s});
    }
    expectGrowth(inputs[0], inputs[1], 8, 6);
}

TEST_F(Hostile, PartsAreFoundThroughAnIndexOfTheNames)
{
    // Many entries and many sheets: every sheet looks up its part and relationships.
    const int entries = int(sized(30000, 65000)), sheets = int(sized(1600, 3200));
    writeSheetsPackage(path(u"s.xlsx"_s), sheets / 8, true, entries / 8);
    writeSheetsPackage(path(u"b.xlsx"_s), sheets, true, entries);
    expectGrowth(probed(u"book"_s, path(u"s.xlsx"_s), u"ok sheets=%1"_s.arg(sheets / 8)),
                 probed(u"book"_s, path(u"b.xlsx"_s), u"ok sheets=%1"_s.arg(sheets)), 8);
}

// ---- .xlsx ------------------------------------------------------------------------------------

TEST_F(Hostile, ManySheetNamesAreCheckedOnce)
{
    const int sheets = int(sized(16000, 64000));
    writeSheetsPackage(path(u"s.xlsx"_s), sheets / 8, false);
    writeSheetsPackage(path(u"n.xlsx"_s), sheets, false);
    expectGrowth(probed(u"book"_s, path(u"s.xlsx"_s), u"ok sheets=%1"_s.arg(sheets / 8)),
                 probed(u"book"_s, path(u"n.xlsx"_s), u"ok sheets=%1"_s.arg(sheets)), 8);
    // The same with the first name again at the end, in other letters.
    writeSheetsPackage(path(u"m.xlsx"_s), sheets, false, 0, "<sheet name=\"SHEET 1\" sheetId=\"99999\"/>");
    EXPECT_HOSTILE_RUN(probe(u"book"_s, path(u"m.xlsx"_s)), u"error: Sheet name \"SHEET 1\" allready exists"_s);
}

TEST_F(Hostile, BigPartsAreReadInBoundedMemory)
{
    const qint64 big = sized(qint64(64) << 20, qint64(400) << 20);
    const QByteArray sheetRel = "<sheet name=\"S\" sheetId=\"1\"/>";
    const QByteArray head = "<?xml version=\"1.0\"?><worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
    struct Case {
        const char *name;
        QString part;
        ZipData data;
        QString expected;
    };
    std::vector<Case> cases;
    cases.push_back({"a part of zeros", u"xl/worksheets/sheet1.xml"_s, deflatedFill({}, '\0', big, {}),
                     u"error: XML error in xl/worksheets/sheet1.xml"_s});
    cases.push_back({"a sheet name of many megabytes", u"xl/workbook.xml"_s,
                     deflatedFill(workbookPart("<sheet name=\"").chopped(20), 'A', big, "\"/></sheets></workbook>"),
                     u"error: XML part xl/workbook.xml has a tag or text longer than"_s});
    cases.push_back({"a shared string of many megabytes", u"xl/sharedStrings.xml"_s,
                     deflatedFill("<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><si><t>", 'x', big,
                                  "</t></si></sst>"),
                     u"error: XML part xl/sharedStrings.xml has a t"_s});
    cases.push_back({"a shared string beyond what a cell holds", u"xl/sharedStrings.xml"_s,
                     deflatedFill("<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><si><t>", 'x',
                                  32768 + 200, "</t></si></sst>"),
                     u"error: A text in xl/sharedStrings.xml is longer than the 32767 characters of a cell"_s});
    // An element of many small elements: head, then piece repeated to about size bytes, then tail.
    auto elements = [](QByteArray head, const QByteArray &piece, qint64 size, QByteArray tail) {
        const QByteArray block = piece.repeated(qsizetype((1 << 20) / piece.size()));
        return deflated([&, left = size]() mutable {
            if (!head.isEmpty())
                return std::exchange(head, QByteArray());
            if (left > 0) {
                left -= block.size();
                return block;
            }
            return std::exchange(tail, QByteArray());
        });
    };
    cases.push_back({"an element kept as text of many megabytes", u"xl/worksheets/sheet1.xml"_s,
                     elements(head + "<extLst xmlns:x=\"urn:x\"><ext uri=\"u\">", "<x:a/>", big, "</ext></extLst></worksheet>"),
                     u"error: XML part xl/worksheets/sheet1.xml has an element longer than"_s});
    // Elements skipped hold nothing.
    cases.push_back({"a skipped element of many megabytes", u"xl/worksheets/sheet1.xml"_s,
                     elements(head + "<sheetData><unknown>", "<a b=\"c\"/>", qint64(8) << 20,
                              "</unknown></sheetData></worksheet>"),
                     u"ok sheets=1"_s});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZipWriter z(path(u"b.xlsx"_s));
        z.add(u"xl/workbook.xml"_s, c.part == u"xl/workbook.xml"_s ? c.data : deflated(workbookPart(sheetRel)));
        if (c.part != u"xl/workbook.xml"_s)
            z.add(c.part, c.data);
        z.finish();
        EXPECT_HOSTILE_RUN(probe(u"book"_s, path(u"b.xlsx"_s)), c.expected);
    }
}

TEST_F(Hostile, WorkbookReadsOnlyRegularFilesAndLeavesNoScratchFile)
{
    // A FIFO never ends: it is refused at once.
    const QString fifo = path(u"f.xlsx"_s);
    ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    EXPECT_HOSTILE_RUN(probe(u"book"_s, fifo), u"error: Can not open file"_s);
    EXPECT_TRUE(probe(u"book"_s, fifo).out.contains(u"Not a regular file"_s));

    // A read that is killed leaves nothing in the temporary folder.
    ZipWriter z(path(u"k.xlsx"_s));
    z.add(u"xl/workbook.xml"_s, workbookPart("<sheet name=\"S\" sheetId=\"1\"/>"));
    z.finish();
    QDir(dir.path()).mkdir(u"tmp"_s);
    const hostile::Run r = probe(u"killed"_s, path(u"k.xlsx"_s), {u"TMPDIR="_s + path(u"tmp"_s)});
    EXPECT_EQ(r.signal, SIGKILL) << describe(r);
    QStringList left;
    for (QDirIterator it(path(u"tmp"_s), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
        left << it.next();
    EXPECT_EQ(left, QStringList());
}

TEST_F(Hostile, SheetNamesAreThoseAWorkbookCanHold)
{
    struct Case {
        QString name;
        bool valid;
    } cases[] = {
        {u"abcdefghijklmnopqrstuvwxyz01234"_s, true},     // 31 characters
        {u"abcdefghijklmnopqrstuvwxyz012345"_s, false},   // 32
        {QString(300, u'n'), false},
        {u"芯片数据"_s, true},
        {u""_s, false},
        {u"a[b"_s, false}, {u"a]b"_s, false}, {u"a:b"_s, false}, {u"a*b"_s, false},
        {u"a?b"_s, false}, {u"a/b"_s, false}, {u"a\\b"_s, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        ZipWriter z(path(u"v.xlsx"_s));
        z.add(u"xl/workbook.xml"_s, workbookPart("<sheet name=\"" + c.name.toUtf8() + "\" sheetId=\"1\"/>"));
        z.finish();
        TXLSWorkbook book;
        book.SetFilename(path(u"v.xlsx"_s));
        QString error;
        try {
            book.Read();
        } catch (const EXLSError &e) {
            error = QString::fromUtf8(e.what());
        }
        if (c.valid) {
            EXPECT_EQ(error, QString());
            EXPECT_EQ(book.Sheets()[0]->Name(), c.name);
        } else {
            EXPECT_TRUE(error.startsWith(u"Invalid sheet name \""_s)) << error.toStdString();
        }
    }
}

// ---- Pictures of an Excel 97 workbook ----------------------------------------------------------

// A metafile BLIP store entry whose picture is `mebibytes` MiB of zeros, deflated.
QByteArray metafileEntry(std::uint32_t mebibytes)
{
    using escherbytes::u32;
    const ZipData raw = deflatedZeros(mebibytes);
    std::uint32_t adler = std::uint32_t(adler32(0, nullptr, 0));
    const QByteArray mib(1 << 20, '\0');
    const std::uint32_t adlerMib = std::uint32_t(adler32(adler, reinterpret_cast<const Bytef *>(mib.constData()), uInt(mib.size())));
    for (std::uint32_t i = 0; i < mebibytes; ++i)
        adler = std::uint32_t(adler32_combine(adler, adlerMib, mib.size()));
    QByteArray saved = "\x78\x9C" + raw.bytes;
    for (int i = 3; i >= 0; --i)
        saved.append(char(adler >> (8 * i)));
    QByteArray blip(16, 'u');
    u32(blip, std::uint32_t(raw.size));
    for (std::uint32_t v : {0u, 0u, 100u, 100u, 0u, 0u})
        u32(blip, v);
    u32(blip, std::uint32_t(saved.size()));
    blip.append(char(0)).append(char(0xFE));
    blip += saved;
    const QByteArray blipRecord = escherbytes::record(0, 0x216, 0xF01B, blip);
    QByteArray fbse;
    fbse.append(char(3)).append(char(3));
    fbse += QByteArray(16, 'u');
    escherbytes::u16(fbse, 0xFF);
    u32(fbse, std::uint32_t(blipRecord.size()));
    u32(fbse, 1);
    u32(fbse, 0);
    fbse += QByteArray(4, '\0');
    return escherbytes::record(2, 3, 0xF007, fbse + blipRecord);
}

TEST_F(Hostile, MetafilePicturesAreInflatedOnlyWhenAskedFor)
{
    using namespace biffbytes::build;
    // Four metafiles that expand to hundreds of megabytes together, in a file of a few hundred KB.
    const std::uint32_t each = std::uint32_t(sized(96, 256));
    QByteArray store;
    for (int i = 0; i < 4; ++i)
        store += metafileEntry(each);
    QByteArray dgg;
    escherbytes::u32(dgg, 1024);
    escherbytes::u32(dgg, 1);
    escherbytes::u32(dgg, 0);
    escherbytes::u32(dgg, 0);
    const QByteArray group = escherbytes::record(15, 0, 0xF000, escherbytes::record(0, 0, 0xF006, dgg)
                                                                    + escherbytes::record(15, 4, 0xF001, store));
    QByteArray records = rec(0x00EB, group.left(8224));
    for (qsizetype at = 8224; at < group.size(); at += 8224)
        records += rec(0x003C, group.mid(at, 8224));
    platform::cfb::Document doc;
    doc.root().createStream(u"Workbook"_s).data() = book8({u"S"_s}, {{}}, records);
    doc.saveToFile(path(u"m.xls"_s));

    EXPECT_HOSTILE_RUN(probe(u"book"_s, path(u"m.xls"_s)), u"ok sheets=1"_s);
    // Asked for, they are inflated within the workbook's budget.
    EXPECT_HOSTILE_RUN(probe(u"pictures"_s, path(u"m.xls"_s)),
                       u"error: The metafile pictures of this workbook are larger than"_s);
}

// ---- The data-file tool -----------------------------------------------------------------------

TEST_F(Hostile, DataFileToolFailsWhenTheImportFails)
{
    // Records cut short: the import reports a format error, and the tool exits 1.
    const QString hex = file(u"bad.hex"_s, ":10000000000102030405060708090A0B0C0D0E0F78\n:0400100010111213A2\n:1000");
    const hostile::Run r = runMeasured(testsupport::toolPath(u"datafile"_s),
                              {u"import"_s, u"--flash"_s, u"0:FFFF"_s, hex, path(u"out"_s)});
    EXPECT_TRUE(r.exited) << describe(r);
    EXPECT_EQ(r.exitCode, 1) << describe(r);
    EXPECT_TRUE(r.out.contains(u"message: "_s)) << describe(r);
    EXPECT_LE(r.megabytes, kMaxMegabytes);
}

} // namespace
