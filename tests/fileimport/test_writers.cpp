// Intel HEX and S-record writers (checked against srec_cat and objcopy), joining files, raw
// file transfer and file time stamps.
#include "DataFileWriters.h"
#include "DataImport.h"
#include "FileImportError.h"
#include "RecordText.h"
#include "TestFiles.h"
#include "TestSupport.h"
#include "SrcXLS/XLSWorkbook.h"
#include "platform/AtomicSave.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

using testfiles::readFile;
using testfiles::writeFile;

namespace {

const std::uint8_t *u8(const QByteArray &b)
{
    return reinterpret_cast<const std::uint8_t *>(b.constData());
}

} // namespace

TEST(Writers, IntelHexGoldenTexts)
{
    const QByteArray data = rectext::bytes(32);
    const QByteArray text = IntelHexText(u8(data), 0x08000000, 32);
    EXPECT_EQ(text, ":020000040800F2\r\n" + rectext::hex(0, 0x0000, data.left(16)) +
                        rectext::hex(0, 0x0010, data.mid(16)) + ":00000001FF\r\n");
    EXPECT_EQ(IntelHexText(u8(data), 0x08000000, 0), ":020000040800F2\r\n:00000001FF\r\n");
    EXPECT_EQ(IntelHexText(u8(data), 0, 0), ":020000040000FA\r\n:00000001FF\r\n");
    // The last record holds only the remaining bytes.
    EXPECT_EQ(IntelHexText(u8(data), 0x100, 20), ":020000040000FA\r\n" + rectext::hex(0, 0x100, data.left(16)) +
                                                     rectext::hex(0, 0x110, data.mid(16, 4)) + ":00000001FF\r\n");
    // Unaligned start below a 64 KiB boundary: split there, with a new 04 record.
    EXPECT_EQ(IntelHexText(u8(data), 0x0001FFF8, 12),
              ":020000040001F9\r\n" + rectext::hex(0, 0xFFF8, data.left(8)) + ":020000040002F8\r\n" +
                  rectext::hex(0, 0x0000, data.mid(8, 4)) + ":00000001FF\r\n");
    EXPECT_THROW(IntelHexText(u8(data), 0xFFFFFFF0, 32), EFileImportError);
}

TEST(Writers, SRecordGoldenTexts)
{
    const QByteArray data = rectext::bytes(20);
    EXPECT_EQ(SRecordText(u8(data), 0x08000000, 20),
              rectext::srec(3, 0x08000000, data.left(16)) + rectext::srec(3, 0x08000010, data.mid(16)) +
                  "S70500000000FA\r\n");
    EXPECT_EQ(SRecordText(u8(data), 0x1000, 4), rectext::srec(1, 0x1000, data.left(4)) + "S9030000FC\r\n");
    // The type follows the highest address written: data from 0xFFF8 to 0x10007 need S2.
    EXPECT_EQ(SRecordText(u8(data), 0xFFF8, 16), rectext::srec(2, 0xFFF8, data.left(16)) + "S804000000FB\r\n");
    EXPECT_EQ(SRecordText(u8(data), 0x00FFFFF0, 17),
              rectext::srec(3, 0x00FFFFF0, data.left(16)) + rectext::srec(3, 0x01000000, data.mid(16, 1)) +
                  "S70500000000FA\r\n");
}

TEST(Writers, OptionRecords)
{
    const std::uint8_t values[] = {0xAA, 0x55, 0x12};
    const std::uint32_t high[] = {0x1FFFF800, 0x1FFFF802};
    EXPECT_EQ(OptIntelHexText(values, high, 1),
              rectext::hexLinear(0x1FFF) + rectext::hex(0, 0xF800, "\xAA") + rectext::hexLinear(0x1FFF) +
                  rectext::hex(0, 0xF802, "\x55") + ":00000001FF\r\n");
    // Back below 0x10000 after a high entry: the base is set to 0 again.
    const std::uint32_t mixed[] = {0x4800, 0x1FFFF800, 0x4801};
    EXPECT_EQ(OptIntelHexText(values, mixed, 2),
              rectext::hex(0, 0x4800, "\xAA") + rectext::hexLinear(0x1FFF) + rectext::hex(0, 0xF800, "\x55") +
                  rectext::hexLinear(0) + rectext::hex(0, 0x4801, "\x12") + ":00000001FF\r\n");
    EXPECT_EQ(OptIntelHexText(values, mixed, -1), ":00000001FF\r\n");
    // S-records: the type from the highest address.
    EXPECT_EQ(OptSRecordText(values, mixed, 2),
              rectext::srec(3, 0x4800, "\xAA") + rectext::srec(3, 0x1FFFF800, "\x55") +
                  rectext::srec(3, 0x4801, "\x12") + "S70500000000FA\r\n");
    const std::uint32_t low[] = {0x4800, 0x4801};
    EXPECT_EQ(OptSRecordText(values, low, 1),
              rectext::srec(1, 0x4800, "\xAA") + rectext::srec(1, 0x4801, "\x55") + "S9030000FC\r\n");
}

// What our writers produce, srec_cat and objcopy read back to the same bytes.
TEST(Writers, ReadBackBySrecCatAndObjcopy)
{
    QTemporaryDir dir;
    struct Case { std::uint32_t start; std::uint32_t length; };
    const Case cases[] = {
        {0x0000FFF8, 33},             // odd length over the first 64 KiB boundary
        {0x00FFFFF0, 0x20011},        // over 16 MiB (S2 to S3) and two 64 KiB boundaries
        {0x08000000, 0x10001},        // one byte past 64 KiB
        {0x0800000F, 0x12345},        // unaligned start
        {0x00FFFFF0, 0x1000003},      // a span of more than 16 MiB
        {0, 1},
        {0xFFFFFFF0, 16},             // the top of the address space
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QString::number(c.start, 16).toStdString() + " " + QString::number(c.length).toStdString());
        const QByteArray data = rectext::bytes(int(c.length), int(c.start));
        const QString hex = dir.filePath("out.hex"), srec = dir.filePath("out.s19"), bin = dir.filePath("out.bin");
        SaveIntelHexFile(hex, u8(data), c.start, c.length);
        SaveSRecordFile(srec, u8(data), c.start, c.length);
        const QString offset = QStringLiteral("-0x%1").arg(c.start, 0, 16);
        for (const auto &[file, format] : {std::pair{hex, QStringLiteral("-Intel")}, std::pair{srec, QStringLiteral("-Motorola")}}) {
            QFile::remove(bin);
            auto r = testsupport::runProcess("srec_cat", {file, format, "-offset", offset, "-o", bin, "-binary"});
            ASSERT_EQ(r.exitCode, 0) << r.err.constData();
            // No warning but the missing header record (S-record files are written without one).
            QByteArray warnings = r.err;
            warnings.replace("\n    ", " ");
            for (const QByteArray &line : warnings.split('\n'))
                EXPECT_TRUE(line.isEmpty() || line.endsWith("warning: no header record")) << r.err.constData();
            EXPECT_TRUE(readFile(bin) == data) << "srec_cat " << format.toStdString();
            QFile::remove(bin);
            r = testsupport::runProcess("objcopy", {"-I", format == "-Intel" ? "ihex" : "srec", "-O", "binary", file, bin});
            ASSERT_EQ(r.exitCode, 0) << r.err.constData();
            EXPECT_TRUE(readFile(bin) == data) << "objcopy " << format.toStdString();
        }
    }
}

// A saved file is made block by block, a text in memory at once: both give the same bytes,
// also where records, 64 KiB segments and the blocks of the save meet.
TEST(Writers, SavedFilesAreTheTexts)
{
    QTemporaryDir dir;
    struct Case { std::uint32_t start; std::uint32_t length; };
    const Case cases[] = {
        {0, 0}, {0xFFFF, 1}, {0xFFFF, 2}, {0x0001FFF0, 16}, {0x0001FFF1, 15},
        {0x08000000, 0x60000},     // several blocks of the save
        {0x0800000F, 0x5A5A5},     // records across the blocks' ends at odd places
        {0x00FFFF00, 0x20003},     // S2 to S3
        {0xFFFFFFFF, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QString::number(c.start, 16).toStdString() + " " + QString::number(c.length).toStdString());
        const QByteArray data = rectext::bytes(int(c.length), int(c.start));
        const QString hex = dir.filePath("out.hex"), srec = dir.filePath("out.s19");
        SaveIntelHexFile(hex, u8(data), c.start, c.length);
        SaveSRecordFile(srec, u8(data), c.start, c.length);
        const QByteArray hexText = IntelHexText(u8(data), c.start, c.length);
        const QByteArray srecText = SRecordText(u8(data), c.start, c.length);
        EXPECT_TRUE(readFile(hex) == hexText);
        EXPECT_TRUE(readFile(srec) == srecText);
    }
}

// A save that fails in a later block (the disk full half-way) leaves the old file and no
// temporary file.
TEST(Writers, SaveFailingHalfWayKeepsTheOldFile)
{
    QTemporaryDir dir;
    const QByteArray data = rectext::bytes(0x40000);
    const QString path = dir.filePath(QStringLiteral("out.hex"));
    for (bool hex : {true, false}) {
        SCOPED_TRACE(hex ? "HEX" : "S-record");
        writeFile(path, "old file");
        platform::savefault::inject(platform::savefault::Step::Write, ENOSPC, 500000);
        EXPECT_THROW(hex ? SaveIntelHexFile(path, u8(data), 0, 0x40000) : SaveSRecordFile(path, u8(data), 0, 0x40000),
                     EPqrswError);
        platform::savefault::clear();
        EXPECT_EQ(readFile(path), QByteArray("old file"));
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    }
}

// Joining: the first file's end record is dropped, the second's kept; the output may be one
// of the inputs.
TEST(Writers, AppendHexFileBody)
{
    QTemporaryDir dir;
    const QByteArray a = rectext::bytes(16, 1), b = rectext::bytes(16, 2);
    const QString first = dir.filePath("flash.hex"), second = dir.filePath("eeprom.hex"), out = dir.filePath("all.hex");
    SaveIntelHexFile(first, u8(a), 0x08000000, 16);
    SaveIntelHexFile(second, u8(b), 0x08080000, 16);
    ASSERT_TRUE(AppendHexFileBody(out, first, second));
    const QByteArray joined = ":020000040800F2\r\n" + rectext::hex(0, 0, a) + ":020000040808EA\r\n" +
                              rectext::hex(0, 0, b) + ":00000001FF\r\n";
    EXPECT_EQ(readFile(out), joined);
    // In place: the output is the first input.
    ASSERT_TRUE(AppendHexFileBody(first, first, second));
    EXPECT_EQ(readFile(first), joined);

    // S-records: S7/S8/S9 end the first file; blank lines are dropped, not taken as the end.
    const QString s1 = dir.filePath("a.s19"), s2 = dir.filePath("b.s19");
    writeFile(s1, rectext::srec(1, 0, a) + "\n" + rectext::srec(1, 0x10, b) + "S9030000FC\r\n" + rectext::srec(1, 0x20, a));
    writeFile(s2, rectext::srec(1, 0x100, b) + "S9030000FC\r\n");
    ASSERT_TRUE(AppendHexFileBody(out, s1, s2));
    EXPECT_EQ(readFile(out), rectext::srec(1, 0, a) + rectext::srec(1, 0x10, b) + rectext::srec(1, 0x100, b) +
                                 "S9030000FC\r\n");
    // A first file without an end record, or of another kind, is copied whole.
    const QString plain = dir.filePath("a.txt");
    writeFile(plain, "line1\nS9030000FC\n:00000001FF");
    ASSERT_TRUE(AppendHexFileBody(out, plain, s2));
    EXPECT_EQ(readFile(out), "line1\r\nS9030000FC\r\n:00000001FF\r\n" + rectext::srec(1, 0x100, b) + "S9030000FC\r\n");
    EXPECT_THROW(AppendHexFileBody(out, dir.filePath("missing.hex"), s2), EInOutError);
}

TEST(Writers, RawFilesAndTimeStamps)
{
    // The file's times lie between these (a file time counts in two-second steps).
    const QDateTime before = QDateTime::currentDateTime().addSecs(-2);
    QTemporaryDir dir;
    const QString path = dir.filePath("data.bin");
    const QByteArray data = rectext::bytes(1000);
    WriteBufferToFile(path, u8(data), data.size());
    EXPECT_EQ(readFile(path), data);
    EXPECT_THROW(WriteBufferToFile(path, u8(data), -1), EFileImportError);
    EXPECT_EQ(readFile(path), data);
    std::vector<std::uint8_t> buf(2000, 0xEE);
    EXPECT_EQ(ReadFileToBuffer(path, buf.data(), 100), 1000);  // the whole size, 100 bytes read
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(buf.data()), 100), data.left(100));
    EXPECT_EQ(buf[100], 0xEE);
    EXPECT_THROW(ReadFileToBuffer(dir.filePath("none.bin"), buf.data(), 10), EInOutError);

    for (int kind : {0, 1, 2}) {
        const QDateTime t = GetFileDateTime(path, kind);
        ASSERT_TRUE(t.isValid());
        EXPECT_EQ(t.time().second() % 2, 0);
        EXPECT_LE(before, t);
        EXPECT_LE(t, QDateTime::currentDateTime().addSecs(2));
    }
    EXPECT_FALSE(GetFileDateTime(dir.filePath("none.bin"), 1).isValid());
}

// Every save of user data (data and option files, joined files, raw files, workbooks) reports
// a failed write, sync or close with the system's reason and leaves the old file as it was.
TEST(Writers, EverySaveReportsAFailedWriteAndKeepsTheOldFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray data = rectext::bytes(4096);
    const std::uint32_t addresses[3] = {0x1FFFF800, 0x1FFFF802, 0x1FFFF804};
    const QString part1 = writeFile(dir.filePath(QStringLiteral("a.hex")), IntelHexText(u8(data), 0, 64));
    const QString part2 = writeFile(dir.filePath(QStringLiteral("b.hex")), IntelHexText(u8(data), 0x100, 64));
    const std::vector<std::pair<const char *, std::function<void(const QString &)>>> saves = {
        {"HEX", [&](const QString &p) { SaveIntelHexFile(p, u8(data), 0x08000000, 4096); }},
        {"S-record", [&](const QString &p) { SaveSRecordFile(p, u8(data), 0x08000000, 4096); }},
        {"option HEX", [&](const QString &p) { SaveOptIntelHexFile(p, u8(data), addresses, 2); }},
        {"option S-record", [&](const QString &p) { SaveOptSRecordFile(p, u8(data), addresses, 2); }},
        {"joined", [&](const QString &p) { AppendHexFileBody(p, part1, part2); }},
        {"raw", [&](const QString &p) { WriteBufferToFile(p, u8(data), 4096); }},
        {"workbook", [&](const QString &p) {
             TXLSWorkbook xls;
             xls.Sheets()[0]->SetAsString(0, 0, QStringLiteral("工程"));
             xls.SetFilename(p);
             xls.Write();
         }},
    };
    const struct {
        platform::savefault::Step step;
        std::size_t after;
    } faults[] = {{platform::savefault::Step::Write, 0},
                  {platform::savefault::Step::Write, 10},
                  {platform::savefault::Step::Sync, 0},
                  {platform::savefault::Step::Close, 0}};
    const QString path = dir.filePath(QStringLiteral("out.dat"));
    for (const auto &[name, save] : saves) {
        for (const auto &fault : faults) {
            SCOPED_TRACE(std::string(name) + " step " + std::to_string(int(fault.step)));
            writeFile(path, "old file");
            platform::savefault::inject(fault.step, ENOSPC, fault.after);
            try {
                save(path);
                ADD_FAILURE() << "the failed save was reported as done";
            } catch (const EPqrswError &e) {
                EXPECT_TRUE(e.message().contains(QStringLiteral("No space left on device"))) << e.what();
            }
            platform::savefault::clear();
            EXPECT_EQ(readFile(path), QByteArray("old file"));
        }
        save(path);  // and without a fault it is saved
        EXPECT_NE(readFile(path), QByteArray("old file"));
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 3);
}
