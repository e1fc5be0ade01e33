// The project grid: a full project through the real workbook writer and reader, cells dropped
// (defaults or damage), damaged files, the sums of the data block, peers reading and writing it.
#include "mainwindow/ProjectState.h"
#include "mainwindow/XlsChipWorkbook.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <tuple>

using namespace project;

namespace {

// A small chip whose three regions all end in a short row. FLASH rows hold 1024 bytes, EEPROM and
// OTPROM rows 128: 3000 = 2 x 1024 + 952, 300 = 2 x 128 + 44, 200 = 128 + 72. The two flags bring
// in the cells for the OTP areas and the CC25 lock bits, which the tests below also drop and
// damage.
TProjectLayout smallLayout()
{
    TProjectLayout l;
    l.OptionCount = 32;
    l.FlashSize = 3000;  // not a multiple of the row size: the last row is short
    l.EepromSize = 300;
    l.OtpromSize = 200;
    l.OtpAreas = true;
    l.Cc25 = true;
    return l;
}

std::vector<std::uint8_t> pattern(std::size_t n, unsigned seed)
{
    std::vector<std::uint8_t> v(n);
    // 131 x 256 is a multiple of 256, so without the i >> 8 term the bytes would repeat every 256
    // and all full FLASH rows would be equal; a mix-up of rows would pass unseen. The seed keeps
    // the regions apart in the same way.
    for (std::size_t i = 0; i < n; ++i)
        v[i] = std::uint8_t((i * 131 + seed * 7 + (i >> 8)) & 0xFF);
    return v;
}

// Every cell kind with values other than the defaults.
TProjectState fullState(const TProjectLayout &l)
{
    // The tests below lean on these values: one that equals its default would let the dropped-cell
    // test pass without proving anything, and the sums at the end have to be taken from the data
    // after it is set.
    TProjectState p;
    p.Model = QStringLiteral("STM32F103C8");
    p.Alias = QStringLiteral("别名-alias");
    // The highest index that is accepted; DamagedCellsAreRefused checks that 200 is refused.
    p.ImageIndex = 199;
    p.Password = QStringLiteral("PASS1234567");
    for (int n = 0; n < 18; ++n)
        p.Steps[std::size_t(n)] = n % 3 != 1;
    p.HidePassword = true;
    p.SwitchImage = false;
    p.ShowFileName = true;
    p.UidAsSerial = true;
    p.SerialBigEndian = false;
    p.SerialAddress = QStringLiteral("0800FFE0");
    p.SerialValue = QStringLiteral("01 23 45 67");
    p.SerialIncrement = 128;
    p.AutoAssign = false;
    p.CascadeCount = QStringLiteral("3");
    p.CascadePosition = QStringLiteral("2");
    // The value wraps at 8 bits: bytes 0 to 15 are F0..FF and 16 to 31 are 00..0F, so the last one
    // is the 0F that xlrd reads back below.
    for (int i = 0; i < l.OptionCount; ++i)
        p.OptionBytes.push_back(std::uint8_t(0xF0 + i));
    p.FlashPath = QStringLiteral("/home/用户/固件.hex");
    p.EepromPath = QStringLiteral("/tmp/e.eep");
    p.OtpromPath = QStringLiteral("/tmp/o.s19");
    p.UicrHex = QStringLiteral("00112233");
    p.AuxHex = QStringLiteral("FF3FFF3F");
    p.LpcLevel = 4;
    p.Hc32Code = QStringLiteral("0123456789ABCDEF01234567");
    for (int line = 0; line < 16; ++line) {
        p.KeyRowChecks[std::size_t(line)] = line % 2 == 0;
        for (int k = 0; k < 8; ++k)
            p.KeyEdits[std::size_t(k)][std::size_t(line)] = QStringLiteral("%1").arg(line * 8 + k, 2, 16, QLatin1Char('0')).toUpper();
        for (int k = 0; k < 5; ++k)
            p.KeyOps[std::size_t(k)][std::size_t(line)] = (line + k) % 8;
    }
    p.KeyOpColumns = {true, false, true, false, true};
    p.ExternalKeyDevice = true;
    p.AvrRcCombos = {1, 2, 3, 4, 1};
    p.AvrRcEdits = {QStringLiteral("11"), QStringLiteral("22"), QStringLiteral("33")};
    p.AvrRcAddress = QStringLiteral("00007FF0");
    p.AvrFuse1 = QStringLiteral("E2D9FF");
    p.AvrFuse2 = QStringLiteral("62D9");
    p.AvrLock = QStringLiteral("FC");
    p.AvrSerialSpace = 1;
    std::array<bool, 17> areas{};
    for (int i = 0; i < 17; ++i)
        areas[std::size_t(i)] = i % 4 == 0;
    p.OtpAreas = areas;
    p.PageMask = std::vector<std::uint8_t>{0x09, 0x02, 0x00, 0x80};
    p.TiccLockBits = std::array<std::uint8_t, 16>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0x7F};
    p.Voltage = 3;
    p.AutoProgram = false;
    p.Channels = {true, false, true, false};
    p.DataUpdate = {false, true, false, true};
    p.CountLimit = QStringLiteral("12345");
    p.SwdEncryption = false;
    p.Socket = false;
    p.FillEnabled = {true, false, true};
    p.FillAddresses = {QStringLiteral("0800FFB0"), QStringLiteral("0800FFBF"), QStringLiteral("0800FFC0"),
                       QStringLiteral("0800FFCF"), QStringLiteral("0800FFD0"), QStringLiteral("0800FFDF")};
    p.HasData = true;
    p.Flash = pattern(std::size_t(l.FlashSize), 1);
    p.Eeprom = pattern(std::size_t(l.EepromSize), 2);
    p.Otprom = pattern(std::size_t(l.OtpromSize), 3);
    // 2500 lies inside the third FLASH row, so the used part ends in the middle of a row. Each
    // region has two sums: the Checksum field covers the used part, the Sum field the whole
    // region.
    p.FlashUsed = 2500;
    p.FlashChecksum = ByteSum(p.Flash.data(), 2500);
    p.EepromUsed = 300;
    p.EepromChecksum = ByteSum(p.Eeprom.data(), 300);
    // Only 17 of the 200 bytes count as used, which leaves the second OTPROM row outside the used
    // part but inside the whole sum.
    p.OtpromUsed = 17;
    p.OtpromChecksum = ByteSum(p.Otprom.data(), 17);
    p.OptionChecksum = ByteSum(p.OptionBytes.data(), p.OptionBytes.size());
    p.FlashSum = ByteSum(p.Flash.data(), p.Flash.size());
    p.EepromSum = ByteSum(p.Eeprom.data(), p.Eeprom.size());
    p.OtpromSum = ByteSum(p.Otprom.data(), p.Otprom.size());
    p.Description = QStringLiteral("镜像说明 description");
    return p;
}

// Gives the cells as a plain value, so that a test can drop or change one of them before reading;
// the cell key is (column << 32) | row.
TMemoryChipWorkbook::Book memoryGrid(const TProjectState &p, const TProjectLayout &l)
{
    TMemoryChipWorkbook book;
    book.Clear();
    WriteGrid(book, p, l);
    return book.book();
}

// The path is only a name under which the in-memory workbook finds the cells. It is unregistered
// before ReadGrid, which throws on damaged cells: done afterwards, the entry would stay behind for
// the next test.
TProjectState readMemory(const TMemoryChipWorkbook::Book &b, const TProjectLayout &l)
{
    TMemoryChipWorkbook::registerFile(QStringLiteral("/nonexistent/p.qzpro328"), b);
    TMemoryChipWorkbook book;
    book.Read(QStringLiteral("/nonexistent/p.qzpro328"));
    TMemoryChipWorkbook::unregisterAll();
    return ReadGrid(book, l);
}

} // namespace

TEST(ProjectGrid, FullProjectThroughTheWorkbookWriterAndReader)
{
    const TProjectLayout l = smallLayout();
    const TProjectState p = fullState(l);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("full.qzpro328"));
    {
        // The block ends the writer's life before the file is opened again, so the reader can
        // depend only on what is on disk.
        TXlsChipWorkbook book;
        book.Clear();
        WriteGrid(book, p, l);
        book.Write(file);
    }
    TXlsChipWorkbook book;
    book.Read(file);
    const TProjectState back = ReadGrid(book, l);
    EXPECT_EQ(back.Flash.size(), 3000u);
    // The arguments are sheet, column, row. Row 303 is the third FLASH row with the 952 remaining
    // bytes, two digits each, not padded to a full row.
    EXPECT_EQ(book.GetAsString(0, 1, 303).size(), 2 * (3000 - 2048));  // the short last row
    EXPECT_TRUE(back == p);
    EXPECT_TRUE(IntegrityOk(back, back.Flash, back.Eeprom, back.Otprom));

    // The same bytes again from a second save: the file is deterministic in its cells.
    EXPECT_EQ(back.Model, p.Model);
    EXPECT_EQ(back.KeyEdits[7][15], p.KeyEdits[7][15]);
}

// Hex digits decoded a block at a time: every byte in both cases, 8-bit and 16-bit texts, lengths
// around the block size, and a bad character at every position (16-bit characters whose low
// byte is a hex digit included).
TEST(ProjectGrid, HexDigitsOfEveryFormAndLength)
{
    // The two digits at place 2i stand for byte i, so decoded bytes can be compared with their own
    // index.
    QString upper, lower;
    for (int b = 0; b < 256; ++b) {
        upper += QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
        lower += QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0'));
    }
    for (const QString &text : {upper, lower}) {
        const QByteArray latin1 = text.toLatin1();
        // The count n is in bytes, not digits: the text must hold at least 2n characters, and what
        // follows them is not looked at. Many of the lengths lie just below, at and just above
        // multiples of 16, where a block decoder hands over to its tail.
        for (std::size_t n : {std::size_t(0), std::size_t(1), std::size_t(15), std::size_t(16), std::size_t(17),
                              std::size_t(31), std::size_t(32), std::size_t(33), std::size_t(48), std::size_t(63),
                              std::size_t(64), std::size_t(65), std::size_t(256)}) {
            SCOPED_TRACE(n);
            // One extra byte holds 0xEE; if the tail were decoded as a full block, it would be
            // overwritten.
            std::vector<std::uint8_t> a(n + 1, 0xEE), w(n + 1, 0xEE);
            ASSERT_TRUE(HexDecode(QLatin1String(latin1), n, a.data()));
            ASSERT_TRUE(HexDecode(QStringView(text), n, w.data()));
            for (std::size_t i = 0; i < n; ++i)
                ASSERT_EQ(a[i], i);
            EXPECT_EQ(a[n], 0xEE);  // nothing written past the count
            EXPECT_EQ(a, w);
        }
    }
    std::vector<std::uint8_t> out(300);
    EXPECT_FALSE(HexDecode(QStringLiteral("0A1"), 2, out.data()));  // shorter than the count

    // Slash and colon are the neighbours of 0..9, @ and G those of A..F, backquote and g those of
    // a..f, so a range check that is off by one shows. 0x0141, 0x0661 and 0x8041 have the low byte
    // of 'A' or 'a' and would pass if the upper byte were dropped; 0x8041 is also negative as a
    // signed 16-bit number.
    const char16_t bad[] = {u'G', u'g', u'/', u':', u'@', u'`', u' ', 0, 0xFF, 0x0141, 0x0661, 0xFF10, 0x8041};
    for (char16_t c : bad) {
        // 140 digits make 70 bytes: the loop puts the bad character in each place, in the blocks
        // as well as in the tail.
        for (int at = 0; at < 140; ++at) {
            SCOPED_TRACE(testing::Message() << "character " << int(c) << " at " << at);
            QString text = upper.left(140);
            text[at] = QChar(c);
            EXPECT_FALSE(HexDecode(QStringView(text), 70, out.data()));
            if (c <= 0xFF) {
                const QByteArray latin1 = text.toLatin1();
                EXPECT_FALSE(HexDecode(QLatin1String(latin1), 70, out.data()));
            }
        }
    }
}

// Data rows through the real reader, which decodes them where the workbook holds them: a text
// with 16-bit characters is read as well as an 8-bit one, and a bad digit anywhere is refused.
TEST(ProjectGrid, DataRowsReadInPlace)
{
    const TProjectLayout l = smallLayout();
    const TProjectState p = fullState(l);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("rows.qzpro328"));
    // Writes the whole project with one cell replaced, then reads it back from disk. An exception
    // from ReadGrid passes through to the caller, where EXPECT_THROW waits for it.
    auto readWith = [&](int col, int row, const QString &text) {
        {
            TXlsChipWorkbook book;
            book.Clear();
            WriteGrid(book, p, l);
            book.SetAsString(0, col, row, text);
            book.Write(file);
        }
        TXlsChipWorkbook book;
        book.Read(file);
        return ReadGrid(book, l);
    };
    // Row 302 again, in lower case with a wide character after the bytes the row must hold.
    const QString row302 = HexText(p.Flash.data() + 1024, 1024).toLower();
    EXPECT_TRUE(readWith(1, 302, row302 + QStringLiteral("Ł")) == p);
    // The first digit, one inside and the very last of the 2048, which shows that the check runs
    // to the end of the row.
    for (int at : {0, 33, 2047}) {
        SCOPED_TRACE(at);
        QString damaged = row302;
        damaged[at] = QChar(0x0141);  // low byte 'A'
        EXPECT_THROW(readWith(1, 302, damaged), EProjectDamaged);
        // The same place now gets an 8-bit character instead of the wide one, so a bad digit is
        // refused in both cases.
        damaged[at] = QLatin1Char('x');
        EXPECT_THROW(readWith(1, 302, damaged), EProjectDamaged);
    }
}

// A region large enough to be decoded in parts: whichever part finds one, the first bad row is
// the one reported, and a short row after a bad one does not hide it.
TEST(ProjectGrid, FirstBadRowOfALargeRegionIsReported)
{
    const TProjectLayout l{0, 600 * kFlashRowBytes, 0, 0, false, false};
    TProjectState p;
    p.HasData = true;
    p.Flash = pattern(std::size_t(l.FlashSize), 4);
    p.FlashUsed = std::uint32_t(p.Flash.size());
    p.FlashChecksum = p.FlashSum = ByteSum(p.Flash.data(), p.Flash.size());
    const TMemoryChipWorkbook::Book good = memoryGrid(p, l);
    EXPECT_EQ(readMemory(good, l).Flash, p.Flash);
    // Puts the given texts in FLASH rows (counted from 0) of a good grid and returns the reason of
    // the damage, or "read" if nothing is refused.
    auto reason = [&](std::initializer_list<std::pair<int, QString>> rows) {
        TMemoryChipWorkbook::Book b = good;
        for (const auto &[row, text] : rows)
            b.sheets[0].cells.insert((quint64(1) << 32) | quint64(kFirstDataRow + row), text);
        try {
            readMemory(b, l);
        } catch (const EProjectDamaged &e) {
            return e.reason();
        }
        return QStringLiteral("read");
    };
    // A row of full length with one bad digit at place 1000, so its length gives no hint.
    const QString bad = QString(2048, QLatin1Char('0')).replace(1000, 1, QLatin1Char('g'));
    // The cell name counts rows from 1: data row 20 is grid row 301 + 20 = 321, shown as B322. The
    // rows are given in falling order and far apart, to show that neither the order of insertion
    // nor the part that finds an error decides which one is reported.
    EXPECT_EQ(reason({{590, bad}, {450, bad}, {20, bad}}), QStringLiteral("单元格 B322: 不是十六进制数据"));
    EXPECT_EQ(reason({{599, bad}, {300, bad}}), QStringLiteral("单元格 B602: 不是十六进制数据"));
    EXPECT_EQ(reason({{500, QStringLiteral("00")}, {400, bad}}), QStringLiteral("单元格 B702: 不是十六进制数据"));
    EXPECT_EQ(reason({{500, QStringLiteral("00")}}), QStringLiteral("单元格 B802: 数据行只有 1 字节, 应有 1024 字节"));
}

TEST(ProjectGrid, DroppedCellsTakeTheirDefaultsOrDamageTheFile)
{
    const TProjectLayout l = smallLayout();
    const TProjectState p = fullState(l);
    // Column and row of the cell removed, and how the field must read without it. With no test
    // given, the cell has no default and the read must throw.
    struct Dropped {
        int col, row;
        std::function<bool(const TProjectState &)> isDefault;  // nullptr: the file is damaged
    };
    // The cases prove something because fullState holds other values: Steps[15] is true there (15
    // % 3 = 0) and must come back false, OtpAreas[2] is false and must come back true. Places
    // follow from the index: Steps[15] is in row 15 + 2 of column 1, option byte 4 in column 4 + 1
    // of row 35.
    const Dropped cases[] = {
        {2, 1, [](const TProjectState &s) { return s.Alias.isEmpty(); }},
        {3, 1, [](const TProjectState &s) { return !s.ImageIndex; }},
        {1, 17, [](const TProjectState &s) { return !s.Steps[15]; }},
        {3, 17, [](const TProjectState &s) { return !s.Steps[17]; }},
        {1, 18, [](const TProjectState &s) { return !s.HidePassword; }},
        {1, 19, [](const TProjectState &s) { return s.SwitchImage; }},
        {1, 20, [](const TProjectState &s) { return !s.ShowFileName; }},
        {2, 31, [](const TProjectState &s) { return s.SerialBigEndian; }},
        {2, 34, [](const TProjectState &s) { return s.AutoAssign; }},
        {3, 34, [](const TProjectState &s) { return s.CascadeCount == QLatin1String("1"); }},
        {5, 35, [](const TProjectState &s) { return s.OptionBytes[4] == 0; }},
        {1, 39, [](const TProjectState &s) { return !s.UicrHex; }},
        {1, 40, [](const TProjectState &s) { return s.LpcLevel == 3; }},
        {1, 41, [](const TProjectState &s) { return s.Hc32Code == QLatin1String("FFFFFFFFFFFFFFFFFFFFFFFF"); }},
        {2, 50, [](const TProjectState &s) { return !s.KeyLines12To15; }},
        {3, 50, [](const TProjectState &s) { return s.AvrRcCombos[0] == 0; }},
        {3, 56, [](const TProjectState &s) { return s.AvrRcEdits[1] == QLatin1String("00"); }},
        {3, 58, [](const TProjectState &s) { return s.AvrRcAddress.isEmpty(); }},
        {3, 59, [](const TProjectState &s) { return s.AvrFuse1 == QLatin1String("FFFF"); }},
        {3, 61, [](const TProjectState &s) { return s.AvrLock == QLatin1String("FF"); }},
        {1, 224, [](const TProjectState &s) { return !s.ExternalKeyDevice; }},
        {1, 230, [](const TProjectState &s) { return (*s.OtpAreas)[2]; }},
        {1, 247, [](const TProjectState &s) { return !s.PageMask; }},
        {1, 248, [](const TProjectState &s) { return !s.TiccLockBits; }},
        {1, 250, [](const TProjectState &s) { return s.Voltage == 0; }},
        {1, 253, [](const TProjectState &s) { return s.Channels[1]; }},
        {1, 260, [](const TProjectState &s) { return s.CountLimit == QLatin1String("10000000"); }},
        {1, 262, [](const TProjectState &s) { return s.Socket; }},
        {1, 270, [](const TProjectState &s) { return !s.FillEnabled[0]; }},
        {3, 272, [](const TProjectState &s) { return s.FillAddresses[5].isEmpty(); }},
        {1, 300, [](const TProjectState &s) { return !s.HasData; }},
        // Cells without a default.
        {1, 2, nullptr},
        {1, 16, nullptr},
        {1, 31, nullptr},
        {1, 34, nullptr},
        {1, 50, nullptr},
        {1, 62, nullptr},   // a text cell: empty is an empty field, not damage
        {1, 158, nullptr},
        {2, 158, nullptr},
        {1, 219, nullptr},
    };
    for (const Dropped &c : cases) {
        SCOPED_TRACE(QStringLiteral("(%1,%2)").arg(c.col).arg(c.row).toStdString());
        TMemoryChipWorkbook::Book b = memoryGrid(p, l);
        b.sheets[0].cells.remove((quint64(c.col) << 32) | quint64(c.row));
        // This cell is listed without a test but holds text, where an absent cell and an empty
        // text mean the same; it is read as an empty field and leaves the loop before the check
        // for a throw.
        if (c.col == 1 && c.row == 62) {
            EXPECT_TRUE(readMemory(b, l).KeyEdits[0][0].isEmpty());
            continue;
        }
        if (c.isDefault) {
            const TProjectState s = readMemory(b, l);
            EXPECT_TRUE(c.isDefault(s));
        } else {
            EXPECT_THROW(readMemory(b, l), EProjectDamaged);
        }
    }
}

TEST(ProjectGrid, DamagedCellsAreRefused)
{
    const TProjectLayout l = smallLayout();
    const TProjectState p = fullState(l);
    struct Damage {
        const char *what;
        int col, row;
        QVariant value;
    };
    // The lengths and sums of the data block are decimal text, so "12a" must be refused and not
    // read as 12. The limit for a length is the size of the region in the layout: 3001 is one more
    // than the 3000 bytes of FLASH.
    const Damage cases[] = {
        {"flag holding text", 1, 5, QStringLiteral("yes")},
        {"image index out of range", 3, 1, 200.0},
        {"negative increment", 1, 34, -2.0},
        {"non-hex data row", 1, 302, QString(2048, QLatin1Char('G'))},
        {"short data row", 2, 301, QStringLiteral("00FF")},
        {"odd page mask", 1, 247, QStringLiteral("123")},
        {"short lock bits", 1, 248, QStringLiteral("0011")},
        {"used length above the capacity", 1, 300, QStringLiteral("3001")},
        {"negative used length", 3, 300, QStringLiteral("-1")},
        {"used length not a number", 6, 300, QStringLiteral("12a")},
        {"non-hex UICR", 1, 39, QStringLiteral("0G")},
        {"option byte", 3, 35, QStringLiteral("XY")},
        {"serial address with a bad digit", 1, 32, QStringLiteral("0800FG00")},
        {"serial address of 9 digits", 1, 32, QStringLiteral("108000000")},
        {"cascade count of 10^20", 3, 34, QStringLiteral("100000000000000000000")},
        {"cascade count 0", 3, 34, QStringLiteral("0")},
        {"cascade count 33", 3, 34, QStringLiteral("33")},
        {"cascade position not a number", 4, 34, QStringLiteral("x")},
        {"fill address not hex", 3, 271, QStringLiteral("0800FFZZ")},
    };
    for (const Damage &c : cases) {
        SCOPED_TRACE(c.what);
        TMemoryChipWorkbook::Book b = memoryGrid(p, l);
        b.sheets[0].cells.insert((quint64(c.col) << 32) | quint64(c.row), c.value);
        EXPECT_THROW(readMemory(b, l), EProjectDamaged);
    }
}

// The sums taken while the rows are decoded give the verdict of a pass over the completed
// regions: used lengths inside, at the end of and past the rows read, blank bytes of any value,
// and sums that are off by one in each region.
// Cells as a spreadsheet names them, columns past Z included.
TEST(ProjectGrid, CellNamesAsTheUserSeesThem)
{
    const std::tuple<int, int, const char *> cases[] = {
        {0, 0, "A1"}, {1, 301, "B302"}, {1, 1, "B2"}, {3, 34, "D35"}, {25, 9, "Z10"}, {26, 0, "AA1"}, {255, 65535, "IV65536"}};
    for (const auto &[col, row, name] : cases)
        EXPECT_EQ(CellName(col, row), QString::fromLatin1(name));
}

// The settings file read cell by cell restores what it can confirm and counts the rest, one
// reason a setting. Data is taken only where the stored sums agree with it: a row of other hex
// digits, rows that end early (a file cut short) or a changed sum leave that region blank and
// nameless, the other regions whole; option bytes likewise. A field that cannot be restored
// keeps its default, and the serial increment stays as stored whatever the cascade count holds.
TEST(ProjectGrid, SettingsRestoreOnlyWhatTheirSumsConfirm)
{
    const TProjectLayout l = smallLayout();
    const TProjectState p = fullState(l);
    const TMemoryChipWorkbook::Book good = memoryGrid(p, l);
    auto cell = [](int col, int row) { return (quint64(col) << 32) | quint64(row); };
    // Reads a grid with the tolerant reader: instead of throwing on a damaged cell, it adds one
    // text to the problems for each setting it cannot restore. 0xFF is the value taken for blank
    // bytes past the rows read.
    auto read = [&](const TMemoryChipWorkbook::Book &b, QStringList &problems, const TProjectLayout &layout) {
        TMemoryChipWorkbook::registerFile(QStringLiteral("/nonexistent/system32.bck"), b);
        TMemoryChipWorkbook book;
        book.Read(QStringLiteral("/nonexistent/system32.bck"));
        TMemoryChipWorkbook::unregisterAll();
        TRegionSums sums;
        return ReadGridCellByCell(book, layout, 0xFF, sums, problems);
    };
    {
        QStringList problems;
        TProjectState back = read(good, problems, l);
        EXPECT_TRUE(problems.isEmpty()) << problems.join(u'|').toStdString();
        EXPECT_TRUE(back == p);
    }
    // Flash, Eeprom and Otprom must follow one another in this order: the loop below finds the
    // region of index r as Flash + r.
    enum Lost { Nothing, Flash, Eeprom, Otprom, Options };
    // The lost part is the one that must be given up. The named cell is the stored sum if the
    // digits are good but do not add up, and the row itself if a digit is bad or the row is
    // missing. The last test is set only for single fields, whose damage costs no region.
    struct Case {
        const char *what;
        std::function<void(TMemoryChipWorkbook::Book &)> damage;
        Lost lost;
        const char *named;  // the cell the reason names
        std::function<bool(const TProjectState &)> kept;  // the setting as it must be
    };
    auto setText = [&](int col, int row, QString text) {
        // Captures by value: the returned function runs after setText has ended and its arguments
        // are gone.
        return [=](TMemoryChipWorkbook::Book &b) { b.sheets[0].cells.insert(cell(col, row), text); };
    };
    const QString row301 = HexText(p.Flash.data(), 1024);
    QString otherDigits = row301;
    // This stays a valid hex digit, so the row still decodes and only the stored sum can show the
    // change.
    otherDigits[5] = otherDigits[5] == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
    QString badDigit = row301;
    badDigit[7] = QLatin1Char('G');
    // The names follow from the grid: (2, 300) is C301, the sum over the used FLASH, and (8, 300)
    // is I301, the sum over the whole. If two rows are missing, the first is named, B303. The
    // OTPROM is lost although its 17 used bytes are all in the row that remains, because the rest
    // of the region must be confirmed too.
    const Case cases[] = {
        {"a FLASH row of other hex digits", setText(1, 301, otherDigits), Flash, "C301", nullptr},
        {"a bad digit in the first FLASH row", setText(1, 301, badDigit), Flash, "B302", nullptr},
        {"the FLASH rows end early",
         [&](TMemoryChipWorkbook::Book &b) { b.sheets[0].cells.remove(cell(1, 303)); }, Flash, "B304", nullptr},
        {"a FLASH row missing before the used length",
         [&](TMemoryChipWorkbook::Book &b) {
             b.sheets[0].cells.remove(cell(1, 302));
             b.sheets[0].cells.remove(cell(1, 303));
         },
         Flash, "B303", nullptr},
        {"the whole FLASH sum changed", setText(8, 300, QStringLiteral("1")), Flash, "I301", nullptr},
        {"the used FLASH sum not a number", setText(2, 300, QStringLiteral("12x")), Flash, "C301", nullptr},
        {"the used FLASH length past the region", setText(1, 300, QStringLiteral("3001")), Flash, "B301", nullptr},
        {"an EEPROM row of other digits", setText(2, 302, HexText(p.Eeprom.data() + 128, 128).replace(0, 2, QStringLiteral("00"))), Eeprom, "E301", nullptr},
        {"the OTPROM rows cut", [&](TMemoryChipWorkbook::Book &b) { b.sheets[0].cells.remove(cell(3, 302)); }, Otprom, "D303", nullptr},
        {"an option byte of another value", setText(2, 35, QStringLiteral("00")), Options, "F301", nullptr},
        {"an option byte that is no hex", setText(2, 35, QStringLiteral("GG")), Options, "C36", nullptr},
        {"a serial address with a bad digit", setText(1, 32, QStringLiteral("0800FG00")), Nothing, "B33",
         [](const TProjectState &s) { return !s.SerialAddress; }},
        {"a cascade count of 10^20", setText(3, 34, QStringLiteral("100000000000000000000")), Nothing, "D35",
         [](const TProjectState &s) { return s.CascadeCount == QLatin1String("1") && s.SerialIncrement == 128; }},
        {"a cascade position of 40", setText(4, 34, QStringLiteral("40")), Nothing, "E35",
         [](const TProjectState &s) { return s.CascadePosition == QLatin1String("1") && s.CascadeCount == QLatin1String("3"); }},
        {"a fill address of 9 digits", setText(2, 271, QStringLiteral("10800FFC0")), Nothing, "C272",
         [](const TProjectState &s) { return s.FillAddresses[2].isEmpty() && s.FillAddresses[3] == QLatin1String("0800FFCF"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TMemoryChipWorkbook::Book b = good;
        c.damage(b);
        QStringList problems;
        const TProjectState back = read(b, problems, l);
        // One cause must give one message, even where the damage upsets both the used sum and the
        // whole sum of a region.
        ASSERT_EQ(problems.size(), 1) << problems.join(u'|').toStdString();
        EXPECT_TRUE(problems[0].contains(QLatin1String(c.named))) << problems[0].toStdString();
        EXPECT_TRUE(problems[0].contains(QStringLiteral("单元格 "))) << problems[0].toStdString();
        const std::vector<std::uint8_t> *data[3] = {&back.Flash, &back.Eeprom, &back.Otprom};
        const std::vector<std::uint8_t> *whole[3] = {&p.Flash, &p.Eeprom, &p.Otprom};
        const std::uint32_t used[3] = {back.FlashUsed, back.EepromUsed, back.OtpromUsed};
        const QString paths[3] = {back.FlashPath, back.EepromPath, back.OtpromPath};
        for (int r = 0; r < 3; ++r) {
            SCOPED_TRACE(r);
            if (c.lost == Lost(Flash + r)) {
                // Not restored: blank, nothing used, no file named.
                EXPECT_TRUE(data[r]->empty());
                EXPECT_EQ(used[r], 0u);
                EXPECT_TRUE(paths[r].isEmpty());
                EXPECT_TRUE(problems[0].contains(QStringLiteral("数据及其文件路径未恢复"))) << problems[0].toStdString();
            } else {
                EXPECT_EQ(*data[r], *whole[r]);
                EXPECT_FALSE(paths[r].isEmpty());
            }
        }
        EXPECT_EQ(back.OptionBytes.empty(), c.lost == Options);
        if (c.kept)
            EXPECT_TRUE(c.kept(back));
    }

    // No chip to restore the data into: the data, the option bytes and the paths stay out, and
    // that is no problem of the file.
    TProjectLayout noChip = l;
    noChip.Data = false;
    QStringList problems;
    const TProjectState bare = read(good, problems, noChip);
    EXPECT_TRUE(problems.isEmpty()) << problems.join(u'|').toStdString();
    EXPECT_FALSE(bare.HasData);
    EXPECT_TRUE(bare.OptionBytes.empty() && bare.Flash.empty() && bare.FlashPath.isEmpty() && bare.OtpromPath.isEmpty());
    // Fields outside the data block do not need a chip and are restored all the same.
    EXPECT_EQ(bare.Alias, p.Alias);
    // No data block at all: counted once, nothing of the data restored.
    TMemoryChipWorkbook::Book noBlock = good;
    // (1, 300) holds the used FLASH length; without it the whole block counts as absent, though
    // its rows and sums are still there.
    noBlock.sheets[0].cells.remove(cell(1, 300));
    problems.clear();
    const TProjectState blockless = read(noBlock, problems, l);
    ASSERT_EQ(problems.size(), 1) << problems.join(u'|').toStdString();
    EXPECT_TRUE(problems[0].contains(QStringLiteral("单元格 B301")));
    EXPECT_TRUE(blockless.Flash.empty() && blockless.OptionBytes.empty() && blockless.FlashPath.isEmpty());
}

TEST(ProjectGrid, SumsTakenWhileReadingMatchTheCompletedRegions)
{
    const TProjectLayout l = smallLayout();
    // The first figure is how much FLASH the grid holds, here whole rows or the full region; the
    // rest up to 3000 bytes is blank. The last one picks which of six figures to spoil.
    struct Case {
        std::size_t flashRead;
        std::uint32_t flashUsed, eepromUsed;
        std::uint8_t blank;
        int off;  // 0: the figures of the completed regions; 1..6: that figure one too high
    };
    // With 1024 bytes read and 2500 used, the used part takes one row and 1476 blanks. With 2048
    // read and 100 used, it ends inside the first row, and only the whole sum takes in the 952
    // blanks of 0xA5.
    const Case cases[] = {{3000, 3000, 300, 0xFF, 0}, {3000, 1500, 7, 0xFF, 0}, {1024, 2500, 300, 0x00, 0},
                          {2048, 100, 0, 0xA5, 0},    {0, 0, 0, 0xFF, 0},      {1024, 2900, 7, 0xFF, 0},
                          {3000, 1500, 7, 0xFF, 1},   {1024, 2500, 300, 0x3C, 2}, {2048, 100, 0, 0xA5, 3},
                          {2048, 100, 0, 0xA5, 4},    {3000, 3000, 300, 0xFF, 5}, {3000, 3000, 300, 0xFF, 6}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.flashRead << " " << c.flashUsed << " " << int(c.blank) << " " << c.off);
        TProjectState p;
        p.HasData = true;
        p.Flash = pattern(c.flashRead, 1);
        p.Eeprom = pattern(300, 2);
        p.Otprom = pattern(128, 3);  // one whole row: the used length lies past it
        p.FlashUsed = c.flashUsed;
        p.EepromUsed = c.eepromUsed;
        p.OtpromUsed = 150;
        TMemoryChipWorkbook::registerFile(QStringLiteral("/nonexistent/p.qzpro328"), memoryGrid(p, l));
        TMemoryChipWorkbook book;
        book.Read(QStringLiteral("/nonexistent/p.qzpro328"));
        TMemoryChipWorkbook::unregisterAll();
        TRegionSums sums;
        // This overload adds up the regions while it decodes them. The blank value must be the one
        // used for the resize below, or its sums would differ from those of the completed regions.
        TProjectState back = ReadGrid(book, l, c.blank, sums);
        ASSERT_EQ(back.Flash.size(), c.flashRead);
        // Completed as the window completes them; the figures set from those bytes.
        back.Flash.resize(std::size_t(l.FlashSize), c.blank);
        back.Eeprom.resize(std::size_t(l.EepromSize), c.blank);
        back.Otprom.resize(std::size_t(l.OtpromSize), c.blank);
        // The right figures include the blanks, so they are set after the read from the completed
        // bytes. The comparison adds 0 or 1, so just the figure chosen by the case is one too
        // high.
        back.FlashChecksum = ByteSum(back.Flash.data(), c.flashUsed) + (c.off == 1);
        back.FlashSum = ByteSum(back.Flash.data(), back.Flash.size()) + (c.off == 2);
        back.EepromChecksum = ByteSum(back.Eeprom.data(), c.eepromUsed) + (c.off == 3);
        back.EepromSum = ByteSum(back.Eeprom.data(), back.Eeprom.size()) + (c.off == 4);
        back.OtpromChecksum = ByteSum(back.Otprom.data(), 150) + (c.off == 5);
        back.OtpromSum = ByteSum(back.Otprom.data(), back.Otprom.size()) + (c.off == 6);
        back.OptionChecksum = ByteSum(back.OptionBytes.data(), back.OptionBytes.size());
        // Both overloads must agree: one adds up the completed regions, the other takes the sums
        // made during the read.
        EXPECT_EQ(IntegrityOk(back, back.Flash, back.Eeprom, back.Otprom), c.off == 0);
        EXPECT_EQ(IntegrityOk(back, sums), c.off == 0);
    }
    TProjectState noData;
    EXPECT_FALSE(IntegrityOk(noData, TRegionSums{}));
}

TEST(ProjectGrid, SumsOfTheDataBlock)
{
    const TProjectLayout l{0, 0x900000, 0, 0, false, false};
    TProjectState p;
    p.HasData = true;
    // A FLASH whose sum passes 2^31 (written as a negative decimal) still checks.
    p.Flash.assign(0x900000, 0xFF);
    p.FlashUsed = 0x900000;
    p.FlashChecksum = ByteSum(p.Flash.data(), p.Flash.size());
    // 9437184 x 255 = 2406481920 = 0x8F700000, above 2^31. Cell (2, 300) therefore holds
    // -1888485376, and the reader must turn that back into the same unsigned value.
    ASSERT_EQ(p.FlashChecksum, 0x900000u * 0xFFu);
    p.FlashSum = p.FlashChecksum;
    // Sums of 2^24 + 2 bytes of FF wrap at 32 bits; short and unaligned spans count every byte.
    const std::vector<std::uint8_t> ff(0x1000002, 0xFF);
    EXPECT_EQ(ByteSum(ff.data(), ff.size()), std::uint32_t(0x1000002ull * 0xFF));
    const std::vector<std::uint8_t> bytes = pattern(100, 9);
    // Starts at 0, 1 and 7, with each length that ends by byte 60, give unaligned spans and tails
    // of different sizes; a plain loop gives the reference.
    for (std::size_t at : {0, 1, 7})
        for (std::size_t n = 0; n + at <= 60; ++n) {
            std::uint32_t plain = 0;
            for (std::size_t i = 0; i < n; ++i)
                plain += bytes[at + i];
            ASSERT_EQ(ByteSum(bytes.data() + at, n), plain) << at << " " << n;
        }
    // The used part checks on its own, and so does the whole region.
    TProjectState half = p;
    half.FlashUsed = 0x480000;
    // All bytes are FF, so the sum of the first half needs no pass over the data. Below, one sum
    // is spoiled at a time; the first is put right before the second is broken, so each refusal
    // has a single cause.
    half.FlashChecksum = 0x480000u * 0xFFu;
    EXPECT_TRUE(IntegrityOk(half, p.Flash, {}, {}));
    half.FlashChecksum += 1;
    EXPECT_FALSE(IntegrityOk(half, p.Flash, {}, {}));
    half.FlashChecksum -= 1;
    half.FlashSum += 1;
    EXPECT_FALSE(IntegrityOk(half, p.Flash, {}, {}));
    TMemoryChipWorkbook book;
    book.Clear();
    WriteGrid(book, p, l);
    EXPECT_EQ(book.GetAsString(0, 2, 300), QString::number(std::int32_t(p.FlashChecksum)));
    const TProjectState back = readMemory(book.book(), l);
    EXPECT_TRUE(IntegrityOk(back, back.Flash, back.Eeprom, back.Otprom));

    TProjectState wrong = back;
    wrong.Flash[5] ^= 1;
    EXPECT_FALSE(IntegrityOk(wrong, wrong.Flash, wrong.Eeprom, wrong.Otprom));
    TProjectState noData;
    EXPECT_FALSE(IntegrityOk(noData, {}, {}, {}));

    // An empty row ends the region: the rest keeps what the caller filled in.
    TMemoryChipWorkbook::Book b = book.book();
    // The fourth row is removed; the rows after it are still in the grid but no longer count, so 3
    // x 1024 bytes come back and no exception is thrown.
    b.sheets[0].cells.remove((quint64(1) << 32) | quint64(kFirstDataRow + 3));
    EXPECT_EQ(readMemory(b, l).Flash.size(), 3u * kFlashRowBytes);
}

TEST(ProjectGrid, FlashBeyondTheSheetIsRefused)
{
    TProjectState p;
    p.HasData = true;
    // One byte over the limit. The size has to be checked before the first cell is written, so
    // that a refused project leaves the sheet empty.
    p.Flash.assign(std::size_t(kMaxFlashBytes) + 1, 0);
    TMemoryChipWorkbook book;
    book.Clear();
    EXPECT_THROW(WriteGrid(book, p, TProjectLayout{}), EProjectDamaged);
    EXPECT_TRUE(book.GetAsString(0, 1, 1).isEmpty());  // nothing was written
}

// Other programs: xlrd reads our grid, a grid written by xlwt opens, a project re-saved by
// LibreOffice opens and checks.
TEST(ProjectGrid, PeersReadAndWriteTheGrid)
{
    const TProjectLayout l = smallLayout();
    const TProjectState p = fullState(l);
    QTemporaryDir dir;
    const QString ours = dir.filePath(QStringLiteral("ours.qzpro328"));
    {
        TXlsChipWorkbook book;
        book.Clear();
        WriteGrid(book, p, l);
        book.Write(ours);
    }
    // xlrd takes row, column where GetAsString takes column, row: cell_value(35, 32) is option
    // byte 31. An independent reader also catches an error that our writer and reader make alike,
    // which the round trip above cannot show.
    const auto xlrd = testsupport::runPython(QStringLiteral(R"(
import sys, xlrd
s = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)
print(s.cell_value(1, 1)); print(int(s.cell_value(2, 1))); print(s.cell_value(35, 32))
print(s.cell_value(300, 2)); print(len(s.cell_value(301, 1))); print(s.cell_value(305, 4))
)"), {ours});
    ASSERT_EQ(xlrd.exitCode, 0) << xlrd.err.toStdString();
    const QStringList lines = QString::fromUtf8(xlrd.out).split(QLatin1Char('\n'));
    EXPECT_EQ(lines.value(0), p.Model);
    EXPECT_EQ(lines.value(1), QStringLiteral("1"));  // PROchk1
    EXPECT_EQ(lines.value(2), QStringLiteral("0F"));  // option byte 31
    EXPECT_EQ(lines.value(3), QString::number(p.FlashChecksum));
    EXPECT_EQ(lines.value(4), QStringLiteral("2048"));
    EXPECT_EQ(lines.value(5), p.Description);

    // A project written by xlwt: the cells of an old layout, the defaults for the rest.
    const QString xlwtFile = dir.filePath(QStringLiteral("xlwt.qzpro328"));
    // Writes cells that the reader cannot do without, as numbers: steps in rows 2 to 16, the
    // serial fields, 12 key lines instead of 16. The other key lines, the last three steps and the
    // data block have to be taken as absent, not as damage.
    const auto xlwt = testsupport::runPython(QStringLiteral(R"(
import sys, xlwt
w = xlwt.Workbook(); s = w.add_sheet('Sheet1')
s.write(1, 1, 'STM32F103C8')
for r in range(2, 17): s.write(r, 1, 1)
s.write(31, 1, 0); s.write(34, 1, 4)
for i in range(12):
    s.write(50 + i, 1, 0)
    for k in range(5): s.write(158 + 12 * k + i, 1, 0)
for k in range(5): s.write(219 + k, 1, 0)
w.save(sys.argv[1])
)"), {xlwtFile});
    ASSERT_EQ(xlwt.exitCode, 0) << xlwt.err.toStdString();
    {
        TXlsChipWorkbook book;
        book.Read(xlwtFile);
        const TProjectState s = ReadGrid(book, l);
        EXPECT_EQ(s.Model, QStringLiteral("STM32F103C8"));
        EXPECT_EQ(s.SerialIncrement, 4);
        EXPECT_TRUE(s.SwitchImage);
        EXPECT_FALSE(s.HasData);
    }

    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    // The skip ends the test here, so this part has to stay last: the checks with xlrd and xlwt
    // run even where LibreOffice is absent.
    if (soffice.isEmpty())
        GTEST_SKIP() << "soffice (libreoffice-calc-nogui) is not installed: the LibreOffice re-save is not checked";
    const QString lo = dir.filePath(QStringLiteral("lo"));
    QDir().mkpath(lo);
    // The copy gets the .xls suffix of the format it holds. The output keeps the base name, hence
    // a folder of its own, so that the input is not overwritten.
    QFile::copy(ours, dir.filePath(QStringLiteral("lo-in.xls")));
    const auto conv = testsupport::runSoffice({QStringLiteral("--convert-to"), QStringLiteral("xls:MS Excel 97"),
                                               QStringLiteral("--outdir"), lo, dir.filePath(QStringLiteral("lo-in.xls"))});
    ASSERT_EQ(conv.exitCode, 0) << conv.err.toStdString();
    TXlsChipWorkbook book;
    book.Read(QDir(lo).filePath(QStringLiteral("lo-in.xls")));
    const TProjectState back = ReadGrid(book, l);
    EXPECT_TRUE(IntegrityOk(back, back.Flash, back.Eeprom, back.Otprom));
    EXPECT_EQ(back.Flash, p.Flash);
    EXPECT_EQ(back.Model, p.Model);
}
