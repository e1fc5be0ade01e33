// Intel HEX and S-record import: fixtures made by srec_cat, result codes and line numbers,
// used-length rules, windows of the 32-bit and STM8 units, and malformed input.
#include "DataImport.h"
#include "FileImportError.h"
#include "RecordText.h"
#include "TestSupport.h"
#include "appstate/AppState.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <sys/stat.h>
#include <cstring>
#include <map>
#include <gtest/gtest.h>

using namespace rectext;
using hexrec::TRecordFormat;

namespace {

constexpr std::uint32_t kFlash = 0x08000000;

// FLASH 0x08000000..+64 KiB, EEPROM 0x08080000..+4 KiB, OTPROM 0x1FFF7800..+1 KiB.
void setWindows(AppState &st, std::uint32_t flashStart = kFlash, std::int32_t flashSize = 0x10000)
{
    st.gChip.FlashStart = flashStart;
    st.gChip.FlashEnd = flashStart + std::uint32_t(flashSize) - 1;
    st.gChip.EepromStart = 0x08080000;
    st.gChip.EepromEnd = 0x08080FFF;
    st.gChip.OtpromStart = 0x1FFF7800;
    st.gChip.OtpromEnd = 0x1FFF7BFF;
    st.gChip.BlankByte = 0;
    st.gFlashSize = flashSize;
    st.gEepromSize = 0x1000;
    st.gOtpromSize = 0x400;
    st.gImageBuffer.data();  // a new buffer reads 0 (the blank byte here)
}

QByteArray regionBytes(AppState &st, std::uint32_t regionOffset, std::uint32_t offset, int n)
{
    return QByteArray(reinterpret_cast<const char *>(st.gImageBuffer.data()) + regionOffset + offset, n);
}

QByteArray flashBytes(AppState &st, std::uint32_t offset, int n)
{
    return regionBytes(st, imagelayout::kFlashOffset, offset, n);
}

int run(AppState &st, TRecordFormat f, const QByteArray &text, int *line = nullptr,
        TImportUnit unit = TImportUnit::Stm32)
{
    int l = 0;
    const int r = ImportRecordsText(st, unit, f, text, l);
    if (line)
        *line = l;
    return r;
}

} // namespace

// Files made by srec_cat: the Intel HEX fixture (04 records), and S1, S2 and S3 files that
// srec_cat makes here from image.bin. (The S-record fixtures image.s37 and small.s19 count their
// addresses in 4- and 2-byte words, as srec_cat's "-Motorola 4" / "-Motorola 2" write them;
// byte-addressed readers, srec_cat's default included, cannot take them.)
TEST(DataImportFixtures, SrecCatFilesGiveImageBin)
{
    const QByteArray image = testsupport::readFixture("hex/image.bin");
    ASSERT_EQ(image.size(), 70001);
    QTemporaryDir dir;
    const QString bin = testsupport::fixturePath("hex/image.bin");
    auto make = [&](const QString &name, const QStringList &filters, const QStringList &format) {
        const QString out = dir.filePath(name);
        const auto r = testsupport::runProcess("srec_cat", QStringList{bin, "-binary"} + filters +
                                                               QStringList{"-o", out} + format);
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        return out;
    };
    const QString s3 = make("image.s37", {"-offset", "0x08000000"}, {"-Motorola", "-address-length=4"});
    const QString s2 = make("image.s28", {"-offset", "0x00100000"}, {"-Motorola", "-address-length=3"});
    const QString s1 = make("small.s19", {"-crop", "0", "0x8000"}, {"-Motorola", "-address-length=2"});
    const QString ihex = make("image32.hex", {"-offset", "0x08000000"}, {"-Intel", "-obs=32"});

    struct Case { QString file; bool hex; std::uint32_t start; int length; };
    for (const Case &c : {Case{testsupport::fixturePath("hex/image.hex"), true, kFlash, 70001},
                          Case{ihex, true, kFlash, 70001}, Case{s3, false, kFlash, 70001},
                          Case{s2, false, 0x00100000, 70001}, Case{s1, false, 0, 0x8000}}) {
        SCOPED_TRACE(c.file.toStdString());
        AppState st;
        setWindows(st, c.start, 0x20000);
        const int r = c.hex ? Stm32ImportIntelHex(st, c.file) : Stm32ImportSRecord(st, c.file);
        EXPECT_EQ(r, 255);
        EXPECT_EQ(st.gFlashUsed, std::uint32_t(c.length));
        EXPECT_TRUE(st.gFlashLoaded);
        EXPECT_FALSE(st.gEepromLoaded);
        EXPECT_EQ(flashBytes(st, 0, c.length), image.left(c.length));
        EXPECT_EQ(std::uint8_t(flashBytes(st, std::uint32_t(c.length), 1)[0]), 0);
    }
}

// The S-record fixtures as they are. srec_cat reads them to image.bin only with their address
// multiple (4 and 2 bytes per address unit); byte-addressed, their records overlap. Our import
// reads them byte-addressed exactly as objcopy does, and the byte-addressed files that srec_cat
// rewrites from them import to image.bin.
TEST(DataImportFixtures, WordAddressedSRecordFixtures)
{
    const QByteArray image = testsupport::readFixture("hex/image.bin");
    QTemporaryDir dir;
    struct Case { const char *fixture; const char *multiple; const char *addressLength; std::uint32_t start; int length; };
    for (const Case &c : {Case{"hex/image.s37", "4", "-address-length=4", kFlash, 70001},
                          Case{"hex/small.s19", "2", "-address-length=2", 0, 0x8000}}) {
        SCOPED_TRACE(c.fixture);
        const QString fixture = testsupport::fixturePath(c.fixture);
        const QString bin = dir.filePath("peer.bin");
        const QString bytes = dir.filePath("bytes.srec");
        // The fixture with its address multiple: image.bin at the start address.
        auto r = testsupport::runProcess("srec_cat", {fixture, "-Motorola", c.multiple, "-offset",
                                                      QStringLiteral("-0x%1").arg(c.start, 0, 16), "-o", bin, "-binary"});
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
        QFile peer(bin);
        ASSERT_TRUE(peer.open(QIODevice::ReadOnly));
        ASSERT_EQ(peer.readAll(), image.left(c.length));
        peer.close();

        // Rewritten byte-addressed by srec_cat: our import gives image.bin.
        r = testsupport::runProcess("srec_cat", {fixture, "-Motorola", c.multiple, "-o", bytes, "-Motorola", c.addressLength});
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
        AppState st;
        setWindows(st, c.start, 0x20000);
        EXPECT_EQ(Stm32ImportSRecord(st, bytes), 255);
        EXPECT_EQ(st.gFlashUsed, std::uint32_t(c.length));
        EXPECT_EQ(flashBytes(st, 0, c.length), image.left(c.length));

        // Taken as they are (byte addresses, later records over earlier ones): what objcopy reads.
        const std::uint32_t wordStart = c.start / std::uint32_t(QByteArray(c.multiple).toInt());
        r = testsupport::runProcess("objcopy", {"-I", "srec", "-O", "binary", fixture, bin});
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
        ASSERT_TRUE(peer.open(QIODevice::ReadOnly));
        const QByteArray objcopy = peer.readAll();
        AppState raw;
        setWindows(raw, wordStart, 0x20000);
        EXPECT_EQ(Stm32ImportSRecord(raw, fixture), 255);
        EXPECT_EQ(raw.gFlashUsed, std::uint32_t(objcopy.size()));
        EXPECT_TRUE(flashBytes(raw, 0, int(objcopy.size())) == objcopy);
        EXPECT_FALSE(flashBytes(raw, 0, c.length) == image.left(c.length));
    }
}

// The result codes and the number of the line they were found on.
TEST(DataImport, ResultCodesAndLineNumbers)
{
    const QByteArray d16 = bytes(16);
    struct Case {
        const char *name;
        TRecordFormat format;
        QByteArray text;
        int result;
        int line;
    };
    const TRecordFormat H = TRecordFormat::IntelHex, S = TRecordFormat::SRecord;
    const QByteArray lin = hexLinear(0x0800);
    const Case cases[] = {
        {"hex end record", H, lin + hex(0, 0, d16) + hex(1, 0, {}) + hex(0, 0x10, d16), 255, 3},
        {"hex without end record", H, lin + hex(0, 0, d16), 255, 2},
        {"hex no record mark", H, lin + "X" + hex(0, 0, d16).mid(1), 4, 2},
        {"hex leading blank", H, lin + " " + hex(0, 0, d16), 4, 2},
        {"hex data checksum", H, lin + hex(0, 0, d16) + hex(0, 0x10, d16, 1), 3, 3},
        // Every record type is checksummed: a corrupt address record never relocates data.
        {"hex 04 checksum", H, hexLinear(0x0800, 1) + hex(0, 0, d16), 3, 1},
        {"hex 02 checksum", H, lin + hex(2, 0, QByteArray("\x10\x00", 2), 2) + hex(0, 0, d16), 3, 2},
        {"hex end checksum", H, lin + ":00000001FE\r\n", 3, 2},
        {"hex 05 checksum", H, lin + hex(5, 0, QByteArray(4, 0), 1), 3, 2},
        {"hex 05 ignored", H, lin + hex(5, 0, QByteArray(4, 0)) + hex(3, 0, QByteArray(4, 0)) + hex(0, 0, d16), 255, 4},
        {"hex 04 of wrong length", H, hex(4, 0, QByteArray("\x08\x00\x00", 3)) + hex(0, 0, d16), 4, 1},
        {"hex address in no window", H, hexLinear(0x0900) + hex(0, 0, d16), 1, 2},
        {"hex beyond flash end", H, lin + hex(0, 0xFFF8, d16), 2, 2},
        // The end-of-file character ends the file only where nothing but blanks follows it.
        {"hex 0x1A at the end", H, lin + hex(0, 0, d16) + "\x1A", 255, 2},
        {"hex 0x1A and blanks", H, lin + hex(0, 0, d16) + "\x1A\r\n\x1A \t\r\n", 255, 4},
        {"hex 0x1A after the checksum", H, lin + hex(0, 0, d16).chopped(2) + "\x1A\r\n", 255, 2},
        {"hex 0x1A before garbage", H, lin + hex(0, 0, d16) + "\x1A" + "garbage\r\n", 4, 3},
        {"hex 0x1A before records", H, lin + hex(0, 0, d16) + "\x1A\r\n" + hex(0, 0x10, d16), 4, 4},
        // After the checksum only blanks; no line is longer than a record and some blanks.
        {"hex junk after the checksum", H, lin + hex(0, 0, d16).chopped(2) + "junk\r\n", 4, 2},
        {"hex blanks after the checksum", H, lin + hex(0, 0, d16).chopped(2) + " \t \r\n", 255, 2},
        {"hex end record with junk", H, lin + hex(0, 0, d16) + ":00000001FFx\r\n", 4, 3},
        {"hex line too long", H, lin + hex(0, 0, d16).chopped(2) + QByteArray(1100, ' ') + "\r\n", 4, 2},
        {"hex 100 KB of junk", H, lin + hex(0, 0, d16).chopped(2) + QByteArray(100000, 'j'), 4, 2},
        // No data byte at all: refused.
        {"hex empty", H, "", 5, 0},
        {"hex blank lines only", H, "\r\n\r\n", 5, 2},
        {"hex end record only", H, hex(1, 0, {}), 5, 1},
        {"hex zeros", H, QByteArray(4096, '\0'), 4, 1},
        {"hex records of length 0 only", H, lin + hex(0, 0x10, {}) + hex(0, 0x20, {}) + hex(1, 0, {}), 5, 4},
        {"srec header and end only", S, srec(0, 0, "hdr") + srec(7, 0, {}), 5, 2},
        {"srec junk after the checksum", S, srec(3, kFlash, d16).chopped(2) + "zz\r\n", 4, 1},
        {"srec end record with junk", S, srec(3, kFlash, d16) + srec(7, 0, {}).chopped(2) + "x", 4, 2},
        {"srec end S7", S, srec(3, kFlash, d16) + srec(7, 0, {}) + "junk\r\n", 255, 2},
        {"srec no record mark", S, srec(3, kFlash, d16) + "X" + srec(3, kFlash, d16).mid(1), 4, 2},
        {"srec lower-case s", S, "s" + srec(3, kFlash, d16).mid(1), 255, 1},
        {"srec data checksum", S, srec(3, kFlash, d16, 1), 3, 1},
        {"srec S0 checksum", S, srec(0, 0, "hdr", 1) + srec(3, kFlash, d16), 3, 1},
        {"srec S5 checksum", S, srec(3, kFlash, d16) + srec(5, 1, {}, 1), 3, 2},
        {"srec S5 ignored", S, srec(5, 1, {}) + srec(3, kFlash, d16), 255, 2},
        {"srec outside", S, srec(3, 0x09000000, d16), 1, 1},
        {"srec beyond flash end", S, srec(3, kFlash + 0xFFF8, d16), 2, 1},
        // A count that does not cover the address (S3 needs 4 address bytes).
        {"srec count too small", S, "S3030000FC\r\n", 4, 1},
        {"srec empty count", S, "S100FF\r\n", 3, 1},
        // A field that is not hexadecimal or a count longer than the line: not an S-record line.
        {"srec mark only", S, srec(3, kFlash, d16) + "S", 4, 2},
        {"srec type not hexadecimal", S, "SX0300\r\n", 4, 1},
        {"srec count longer than its line", S, srec(3, kFlash, d16) + "S10500", 4, 2},
        {"srec count of 255 on a short line", S, "S1FF0000\r\n", 4, 1},
        {"srec data not hexadecimal", S, "S1050000zz00\r\n", 4, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AppState st;
        setWindows(st);
        int line = 0;
        EXPECT_EQ(run(st, c.format, c.text, &line), c.result);
        EXPECT_EQ(line, c.line);
    }
}

// Empty lines (CR LF, LF or CR) are skipped: the records after them are read.
TEST(DataImport, BlankLinesDoNotEndTheImport)
{
    const QByteArray a = bytes(16, 1), b = bytes(16, 2);
    for (const QByteArray &blank : {QByteArray("\r\n"), QByteArray("\n"), QByteArray("\r"), QByteArray("\r\n\r\n")}) {
        AppState st;
        setWindows(st);
        QByteArray text = hexLinear(0x0800) + hex(0, 0, a) + blank + hex(0, 0x10, b) + hex(1, 0, {});
        int line = 0;
        EXPECT_EQ(run(st, TRecordFormat::IntelHex, text, &line), 255);
        EXPECT_EQ(flashBytes(st, 0x10, 16), b);
        EXPECT_EQ(st.gFlashUsed, 32u);

        AppState s2;
        setWindows(s2);
        text = srec(3, kFlash, a) + blank + srec(3, kFlash + 16, b);
        EXPECT_EQ(run(s2, TRecordFormat::SRecord, text), 255);
        EXPECT_EQ(flashBytes(s2, 0x10, 16), b);
    }
    // LF-only files with a final blank line and CR-only files read whole.
    AppState st;
    setWindows(st);
    QByteArray lf = hexLinear(0x0800) + hex(0, 0, a) + hex(0, 0x20, b);
    lf.replace("\r\n", "\r");
    EXPECT_EQ(run(st, TRecordFormat::IntelHex, lf), 255);
    EXPECT_EQ(flashBytes(st, 0x20, 16), b);
}

namespace {

// The bytes a parse hands over, by address (later bytes over earlier ones).
class ByteMap : public hexrec::IRecordSink {
public:
    std::map<std::uint32_t, std::uint8_t> bytes;
    int data(std::uint32_t address, const std::uint8_t *b, int length) override
    {
        for (int i = 0; i < length; ++i)
            bytes[address + std::uint32_t(i)] = b[i];  // the sink sees no address wrap
        EXPECT_LE(std::uint64_t(address) + std::uint64_t(length), std::uint64_t(1) << 32);
        return 0;
    }
};

// srec_cat's reading of a file: every byte by address (from its S3 output).
std::map<std::uint32_t, std::uint8_t> srecCatBytes(const QString &file, bool hex)
{
    QStringList args{file};
    if (hex)
        args << QStringLiteral("-Intel");
    args << QStringLiteral("-o") << QStringLiteral("-") << QStringLiteral("-Motorola")
         << QStringLiteral("-address-length=4");
    const auto r = testsupport::runProcess(QStringLiteral("srec_cat"), args);
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    std::map<std::uint32_t, std::uint8_t> out;
    for (const QByteArray &line : r.out.split('\n')) {
        if (!line.startsWith("S3"))
            continue;
        const QByteArray b = QByteArray::fromHex(line.mid(2).trimmed());
        const int count = std::uint8_t(b[0]);
        const std::uint32_t address = qFromBigEndian<std::uint32_t>(b.constData() + 1);
        for (int i = 0; i < count - 5; ++i)
            out[address + std::uint32_t(i)] = std::uint8_t(b[5 + i]);
    }
    return out;
}

} // namespace

// Address records as srec_cat reads them: the latest 02 or 04 record gives the base (never
// the sum of both); a segment's offset wraps within its 64 KiB; a linear address runs on; data
// past 0xFFFFFFFF goes on at address 0.
TEST(DataImport, AddressRecordsReadAsSrecCatReadsThem)
{
    const QByteArray d16 = bytes(16), d4 = bytes(4, 9);
    auto seg = [](std::uint16_t v) {
        QByteArray value;
        value.append(char(v >> 8)).append(char(v & 0xFF));
        return hex(2, 0, value);
    };
    struct Case {
        const char *name;
        bool hexFile;
        QByteArray text;
        std::map<std::uint32_t, std::uint8_t> expected;  // first byte of each run checked below
        std::uint32_t firstAddress;
    };
    const Case cases[] = {
        {"linear then segment", true, hexLinear(0x0001) + seg(0x2000) + hex(0, 0x10, d4) + hex(1, 0, {}), {}, 0x20010},
        {"segment then linear", true, seg(0x2000) + hexLinear(0x0001) + hex(0, 0x10, d4) + hex(1, 0, {}), {}, 0x10010},
        {"segment offset wraps", true, seg(0x1000) + hex(0, 0xFFF8, d16) + hex(1, 0, {}), {}, 0x10000},
        {"linear address runs on", true, hexLinear(0x0001) + hex(0, 0xFFF8, d16) + hex(1, 0, {}), {}, 0x1FFF8},
        {"linear past 4 GiB", true, hexLinear(0xFFFF) + hex(0, 0xFFF8, d16) + hex(1, 0, {}), {}, 0},
        {"segment past 1 MiB", true, seg(0xFFFF) + hex(0, 0xFFF8, d16) + hex(1, 0, {}), {}, 0xFFFF0},
        {"segment after a linear base", true,
         hexLinear(0x0800) + hex(0, 0, d4) + seg(0x0100) + hex(0, 0, d16) + hex(1, 0, {}), {}, 0x1000},
        {"S3 past 4 GiB", false, srec(3, 0xFFFFFFF8, d16) + srec(7, 0, {}), {}, 0},
    };
    QTemporaryDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(c.hexFile ? QStringLiteral("case.hex") : QStringLiteral("case.s19"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.text);
        f.close();
        const auto peer = srecCatBytes(path, c.hexFile);
        ByteMap ours;
        int line = 0;
        EXPECT_EQ(ParseRecordFile(c.hexFile ? TRecordFormat::IntelHex : TRecordFormat::SRecord, path, ours, line), 255);
        EXPECT_EQ(ours.bytes, peer);
        ASSERT_FALSE(peer.empty());
        EXPECT_EQ(peer.begin()->first, c.firstAddress);
    }
}

// A record that crosses the top of the address space into a window that ends there: the part
// below the top is stored, the rest (at address 0) lies in no window and is reported.
TEST(DataImport, RecordAcrossTheTopIsSplit)
{
    const QByteArray d16 = bytes(16, 3);
    for (const bool hexFile : {true, false}) {
        AppState st;
        setWindows(st, 0xFFFF0000, 0x10000);
        const QByteArray text = hexFile ? hexLinear(0xFFFF) + hex(0, 0xFFF8, d16) + hex(1, 0, {})
                                        : srec(3, 0xFFFFFFF8, d16) + srec(7, 0, {});
        int line = 0;
        EXPECT_EQ(run(st, hexFile ? TRecordFormat::IntelHex : TRecordFormat::SRecord, text, &line),
                  hexrec::kAddressOutside);
        EXPECT_EQ(line, hexFile ? 2 : 1);
        EXPECT_EQ(flashBytes(st, 0xFFF8, 8), d16.left(8));
        EXPECT_EQ(st.gFlashUsed, 0x10000u);
    }
}

// A chip without an EEPROM or OTPROM (start, end and capacity 0): data at address 0, or at
// the start the absent region would have, lies outside the chip, whatever unit reads it, and
// nothing is stored or counted for the absent region.
TEST(DataImport, AddressZeroOfAnAbsentRegionIsOutside)
{
    const QByteArray d = bytes(16, 4);
    const struct {
        const char *name;
        bool noEeprom, noOtprom;
        TImportUnit unit;
        QByteArray text;
    } cases[] = {
        {"no OTPROM, Intel HEX at 0", false, true, TImportUnit::Stm32, hex(0, 0, d) + hex(1, 0, {})},
        {"no OTPROM, S-record at 0", false, true, TImportUnit::Stm32, srec(1, 0, d) + srec(9, 0, {})},
        {"no EEPROM, STM8 unit", true, false, TImportUnit::Stm8, hex(0, 0, d) + hex(1, 0, {})},
        {"neither, after good FLASH data", true, true, TImportUnit::Stm32,
         hexLinear(0x0800) + hex(0, 0, d) + hexLinear(0) + hex(0, 0, d) + hex(1, 0, {})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        AppState st;
        setWindows(st);
        if (c.noEeprom) {
            st.gChip.EepromStart = st.gChip.EepromEnd = 0;
            st.gEepromSize = 0;
        }
        if (c.noOtprom) {
            st.gChip.OtpromStart = st.gChip.OtpromEnd = 0;
            st.gOtpromSize = 0;
        }
        const TRecordFormat format = c.text.startsWith('S') ? TRecordFormat::SRecord : TRecordFormat::IntelHex;
        EXPECT_EQ(run(st, format, c.text, nullptr, c.unit), hexrec::kAddressOutside);
        EXPECT_EQ(st.gEepromUsed, 0u);
        EXPECT_EQ(st.gOtpromUsed, 0u);
        EXPECT_FALSE(st.gOtpromLoaded);
    }
}

// The data record that crosses the window end is not stored; earlier records stay and the
// used length shows the excess for the open routine to cut.
TEST(DataImport, RecordPastTheCapacityIsNotStored)
{
    AppState st;
    setWindows(st);
    const QByteArray a = bytes(16, 1), b = bytes(16, 2);
    const QByteArray text = hexLinear(0x0800) + hex(0, 0xFFE0, a) + hex(0, 0xFFF8, b);
    int line = 0;
    EXPECT_EQ(run(st, TRecordFormat::IntelHex, text, &line), 2);
    EXPECT_EQ(line, 3);
    EXPECT_EQ(flashBytes(st, 0xFFE0, 16), a);
    EXPECT_EQ(flashBytes(st, 0xFFF8, 8), QByteArray(8, '\0'));
    EXPECT_EQ(st.gFlashUsed, 0x10008u);
}

// Used lengths: Intel HEX restarts a region's used length at the region's first record of the
// file; S-records only let it grow from the value before the parse. Records of length 0 store
// nothing but count for the used length.
TEST(DataImport, UsedLengthRules)
{
    struct Case {
        const char *name;
        TRecordFormat format;
        QByteArray text;
        std::uint32_t usedBefore;
        std::uint32_t flashUsed;
        bool flashLoaded;
    };
    const QByteArray d = bytes(16);
    const TRecordFormat H = TRecordFormat::IntelHex, S = TRecordFormat::SRecord;
    const Case cases[] = {
        {"hex restarts", H, hexLinear(0x0800) + hex(0, 0x10, d), 5000, 0x20, true},
        {"hex grows within the file", H, hexLinear(0x0800) + hex(0, 0x100, d) + hex(0, 0, d), 5000, 0x110, true},
        {"hex other region keeps", H, hexLinear(0x0808) + hex(0, 0, d), 5000, 5000, false},
        {"srec carries over", S, srec(3, kFlash + 0x10, d), 5000, 5000, true},
        {"srec grows", S, srec(3, kFlash + 0x2000, d), 5000, 0x2010, true},
        {"hex length 0", H, hexLinear(0x0800) + hex(0, 0, d) + hex(0, 0x40, {}), 5000, 0x40, true},
        {"srec length 0", S, srec(3, kFlash, d) + srec(3, kFlash + 0x3000, {}), 5000, 0x3000, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AppState st;
        setWindows(st);
        st.gFlashUsed = c.usedBefore;
        st.gEepromUsed = 77;
        EXPECT_EQ(run(st, c.format, c.text), 255);
        EXPECT_EQ(st.gFlashUsed, c.flashUsed);
        EXPECT_EQ(st.gFlashLoaded, c.flashLoaded);
    }
    // A record of length 0 stores nothing.
    AppState st;
    setWindows(st);
    run(st, H, hexLinear(0x0800) + hex(0, 0, d) + hex(0, 0x40, {}));
    EXPECT_EQ(flashBytes(st, 0x40, 1), QByteArray(1, '\0'));

    // A file of records of length 0 only is refused and changes nothing.
    for (const auto &[format, text] : {std::pair{H, hexLinear(0x0800) + hex(0, 0x40, {})},
                                       std::pair{S, srec(3, kFlash + 0x3000, {})}}) {
        AppState none;
        setWindows(none);
        none.gFlashUsed = 5000;
        none.gEepromUsed = 77;
        none.gFlashLoaded = true;
        EXPECT_EQ(run(none, format, text), hexrec::kNoData);
        EXPECT_EQ(none.gFlashUsed, 5000u);
        EXPECT_EQ(none.gEepromUsed, 77u);
        EXPECT_FALSE(none.gFlashLoaded);
    }
}

// FLASH, EEPROM and OTPROM windows of the 32-bit unit; the STM8 unit has no OTPROM window.
TEST(DataImport, RegionsAndUnits)
{
    const QByteArray f = bytes(8, 1), e = bytes(8, 2), o = bytes(8, 3);
    const QByteArray text = hexLinear(0x0800) + hex(0, 0x10, f) + hexLinear(0x0808) + hex(0, 0x20, e) +
                            hexLinear(0x1FFF) + hex(0, 0x7800, o) + hex(1, 0, {});
    AppState st;
    setWindows(st);
    EXPECT_EQ(run(st, TRecordFormat::IntelHex, text), 255);
    EXPECT_EQ(flashBytes(st, 0x10, 8), f);
    EXPECT_EQ(regionBytes(st, imagelayout::kEepromOffset, 0x20, 8), e);
    EXPECT_EQ(regionBytes(st, imagelayout::kOtpromOffset, 0, 8), o);
    EXPECT_EQ(st.gFlashUsed, 0x18u);
    EXPECT_EQ(st.gEepromUsed, 0x28u);
    EXPECT_EQ(st.gOtpromUsed, 8u);
    EXPECT_TRUE(st.gFlashLoaded && st.gEepromLoaded && st.gOtpromLoaded);

    AppState s8;
    setWindows(s8);
    s8.gOtpromLoaded = true;
    int line = 0;
    EXPECT_EQ(run(s8, TRecordFormat::IntelHex, text, &line, TImportUnit::Stm8), 1);
    EXPECT_EQ(line, 6);
    EXPECT_TRUE(s8.gOtpromLoaded);  // the STM8 HEX parser leaves the OTPROM flag alone
    s8.gOtpromLoaded = true;
    EXPECT_EQ(run(s8, TRecordFormat::SRecord, srec(3, 0x1FFF7800, o), &line, TImportUnit::Stm8), 1);
    EXPECT_FALSE(s8.gOtpromLoaded);  // ... its S-record parser clears all three

    // A chip without an EEPROM window (start and end 0, capacity 0): the window holds no
    // address, so address 0 lies outside the chip (1), not past a region's end; the same for a
    // negative capacity. Nothing is stored or counted.
    for (std::int32_t capacity : {0, -5}) {
        SCOPED_TRACE(capacity);
        AppState s0;
        setWindows(s0);
        s0.gChip.EepromStart = s0.gChip.EepromEnd = 0;
        s0.gEepromSize = capacity;
        int l = 0;
        EXPECT_EQ(run(s0, TRecordFormat::IntelHex, hex(0, 0, f) + hex(1, 0, {}), &l), 1);
        EXPECT_EQ(l, 1);
        EXPECT_EQ(s0.gEepromUsed, 0u);
        EXPECT_FALSE(s0.gEepromLoaded);
        EXPECT_EQ(regionBytes(s0, imagelayout::kEepromOffset, 0, 8), QByteArray(8, '\0'));
        EXPECT_EQ(run(s0, TRecordFormat::SRecord, srec(1, 0, f)), 1);
        EXPECT_EQ(run(s0, TRecordFormat::IntelHex, hex(0, 1, f)), 1);
    }
}

// A number field that is not hexadecimal, or that runs past the end of a short line (a
// one-digit checksum), is the format result of its line in both formats: the records before it
// stay stored with their used length, nothing of the line is stored.
TEST(DataImport, FieldsThatAreNoNumbersAreFormatErrors)
{
    const QByteArray d = bytes(16);
    const QByteArray good = hexLinear(0x0800) + hex(0, 0, d) + hex(0, 0x10, d) + hex(0, 0x20, d);
    QByteArray zz = hex(0, 0x30, d);
    zz.replace(11, 2, "ZZ");
    const QByteArray sgood = srec(3, kFlash, d) + srec(3, kFlash + 0x10, d) + srec(3, kFlash + 0x20, d);
    struct Case { TRecordFormat format; QByteArray text; int line; };
    const TRecordFormat H = TRecordFormat::IntelHex, S = TRecordFormat::SRecord;
    const Case cases[] = {
        {H, good + zz + hex(0, 0x40, d), 5},                     // a stray character in the data
        {H, good + hex(0, 0x30, d).chopped(3) + "\n", 5},         // checksum "C": one digit
        {H, good + ":10003000", 5},                              // checksum position past the end
        {H, good + ":1", 5},                                     // type field past the end
        {H, good + ":02000004080", 5},                           // half a byte left
        {H, good + ":0200000G0800F2", 5},                        // in the type of an address record
        {H, good + ":0G003000" + QByteArray(34, '0'), 5},        // in the length
        {S, sgood + srec(3, kFlash + 0x30, d).replace(14, 2, "ZZ"), 4},
        {S, sgood + srec(3, kFlash + 0x30, d).chopped(3) + "\n", 4},
        {S, sgood + "SZ05", 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.right(40).constData());
        AppState st;
        setWindows(st);
        st.gFlashUsed = 0x10000;  // as a whole FLASH file left it
        int line = 0;
        EXPECT_EQ(run(st, c.format, c.text, &line), hexrec::kFormat);
        EXPECT_EQ(line, c.line);
        EXPECT_EQ(flashBytes(st, 0, 0x40), d + d + d + QByteArray(16, '\0'));
        // Intel HEX restarts the used length with the file's first FLASH record.
        EXPECT_EQ(st.gFlashUsed, c.format == H ? 0x30u : 0x10000u);
        EXPECT_TRUE(st.gFlashLoaded);
    }
}

namespace {

class RecordLog : public hexrec::IRecordSink {
public:
    QStringList records;
    int data(std::uint32_t address, const std::uint8_t *bytes, int length) override
    {
        records << QString::number(address, 16) + QLatin1Char(':') +
                       QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bytes), length).toHex());
        return 0;
    }
};

} // namespace

// Files are read in blocks: lines, CR LF pairs and blank lines split between two blocks, and
// lines longer than a block, give the same records, result and line number as the whole text.
TEST(DataImport, BlockwiseReadingMatchesWholeText)
{
    const QByteArray d = bytes(16), big = bytes(255);
    const TRecordFormat H = TRecordFormat::IntelHex, S = TRecordFormat::SRecord;
    QByteArray lf = hexLinear(0x0800) + hex(0, 0, d) + "\r\n" + hex(0, 0x10, big) + hex(1, 0, {});
    lf.replace("\r\n", "\n");
    QByteArray cr = lf;
    cr.replace('\n', '\r');
    struct Case { const char *name; TRecordFormat format; QByteArray text; int result; };
    const Case cases[] = {
        {"crlf with blank lines", H, hexLinear(0x0800) + "\r\n" + hex(0, 0, d) + "\r\n\r\n" + hex(0, 0x10, big) + hex(1, 0, {}), 255},
        {"lf", H, lf, 255},
        {"cr only", H, cr, 255},
        {"no final line end", H, hexLinear(0x0800) + hex(0, 0, d).chopped(2), 255},
        {"0x1A before records", H, hexLinear(0x0800) + hex(0, 0, d) + "\x1A" + hex(0, 0x10, d), 4},
        {"0x1A and blanks", H, hexLinear(0x0800) + hex(0, 0, d) + "\x1A\r\n \x1A\n", 255},
        {"line too long", H, hexLinear(0x0800) + hex(0, 0, d) + hex(0, 0, d).chopped(2) + QByteArray(3000, ' ') + "\n", 4},
        {"srecord count past its line", S, srec(3, kFlash, d) + "\r\nS3FF0800", 4},
        {"checksum failure", H, hexLinear(0x0800) + hex(0, 0, d) + "\n" + hex(0, 0x10, d, 1) + hex(0, 0x20, d), 3},
        {"srecords", S, srec(3, kFlash, big.left(250)) + "\r\n" + srec(3, kFlash + 250, d) + srec(7, 0, {}), 255},
        {"srecord format failure", S, srec(3, kFlash, d) + "\r\n\rx" + srec(3, kFlash, d), 4},
    };
    for (const Case &c : cases) {
        int wholeLine = 0;
        RecordLog whole;
        const int r = hexrec::ParseRecords(c.format, std::span<const char>(c.text.constData(), std::size_t(c.text.size())),
                                           whole, wholeLine);
        ASSERT_EQ(r, c.result) << c.name;
        ASSERT_FALSE(whole.records.isEmpty()) << c.name;
        for (std::size_t block : {1, 2, 3, 7, 16, 45, 64, 1 << 20}) {
            SCOPED_TRACE(std::string(c.name) + " block " + std::to_string(block));
            QByteArray text = c.text;
            QBuffer device(&text);
            ASSERT_TRUE(device.open(QIODevice::ReadOnly));
            RecordLog parts;
            int line = -1;
            EXPECT_EQ(ParseRecordStream(c.format, device, parts, line, block), r);
            EXPECT_EQ(line, wholeLine);
            EXPECT_EQ(parts.records, whole.records);
        }
    }
    // A field that is no number, in a line split between blocks, is the same format result.
    QByteArray text = hexLinear(0x0800) + ":10000000" + QByteArray(40, 'G');
    QBuffer device(&text);
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    RecordLog sink;
    int line = 0;
    EXPECT_EQ(ParseRecordStream(H, device, sink, line, 5), hexrec::kFormat);
    EXPECT_EQ(line, 2);
}

// The file routines keep the unit's line counter; a missing file is the open error.
TEST(DataImport, FileRoutinesAndLineCounters)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("bad.hex");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(hexLinear(0x0800) + hex(0, 0, bytes(16)) + "\r\n" + hex(0, 0x10, bytes(16), 3));
    f.close();
    AppState st;
    setWindows(st);
    fileImportState().reset();
    EXPECT_EQ(Stm32ImportIntelHex(st, path), 3);
    EXPECT_EQ(fileImportState().gStm32HexLineNumber, 4);
    EXPECT_EQ(Stm8ImportIntelHex(st, path), 3);
    EXPECT_EQ(fileImportState().gStm8HexLineNumber, 4);
    EXPECT_THROW(Stm32ImportSRecord(st, dir.filePath("missing.s19")), EInOutError);
}

namespace {

// A device that never ends: every read hands over more of the same byte.
class EndlessDevice : public QIODevice {
public:
    explicit EndlessDevice(char fill) : m_fill(fill) { open(QIODevice::ReadOnly | QIODevice::Unbuffered); }
    bool isSequential() const override { return true; }
    qint64 handedOver = 0;

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        std::memset(data, m_fill, std::size_t(maxSize));
        handedOver += maxSize;
        return maxSize;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    char m_fill;
};

} // namespace

// Endless input (a stream of zeros, or junk after a valid record) ends with the format
// result after about one block: the line buffer never grows with the input.
TEST(DataImport, EndlessInputIsRefusedInBoundedMemory)
{
    for (const char fill : {'\0', 'j', ' '}) {
        for (std::size_t block : {std::size_t(7), std::size_t(4096), std::size_t(1) << 20}) {
            SCOPED_TRACE(testing::Message() << "fill " << int(fill) << " block " << block);
            EndlessDevice device(fill);
            RecordLog sink;
            int line = 0;
            EXPECT_EQ(ParseRecordStream(TRecordFormat::IntelHex, device, sink, line, block), hexrec::kFormat);
            EXPECT_EQ(line, 1);
            EXPECT_LE(device.handedOver, qint64(std::max<std::size_t>(block, 2048) * 2));
        }
    }
}

// Data files are read as regular files only: a FIFO (which would wait for a writer), a
// device or a folder is refused at once with the reason; a large file of junk after a valid
// record is refused at its line.
TEST(DataImport, OnlyRegularFilesAreRead)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("pipe.hex"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const QString &name : {fifo, QStringLiteral("/dev/zero"), dir.path()}) {
        SCOPED_TRACE(name.toStdString());
        AppState st;
        setWindows(st);
        try {
            Stm32ImportIntelHex(st, name);
            ADD_FAILURE() << "no error";
        } catch (const EInOutError &e) {
            EXPECT_TRUE(e.message().contains(name)) << e.what();
            EXPECT_TRUE(e.message().contains(QStringLiteral("Not a regular file")) ||
                        e.message().contains(QStringLiteral("Is a directory"))) << e.what();
        }
        EXPECT_THROW(ReadWholeFile(name), EInOutError);
    }

    const QString junk = dir.filePath(QStringLiteral("junk.hex"));
    {
        QFile f(junk);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(hexLinear(0x0800) + hex(0, 0, bytes(16)).chopped(2));
        const QByteArray mb(1 << 20, 'j');
        for (int i = 0; i < 20; ++i)
            f.write(mb);
    }
    AppState st;
    setWindows(st);
    fileImportState().reset();
    EXPECT_EQ(Stm32ImportIntelHex(st, junk), hexrec::kFormat);
    EXPECT_EQ(fileImportState().gStm32HexLineNumber, 2);
}
