// Default record sets of the workbook globals and of a sheet: the templates byte for byte,
// the order rule of records read from a file, padding of short records and the typed
// accessors.
#include "XLSDefaultRecords.h"
#include "XLSError.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <cstring>
#include <vector>

namespace {

QByteArray hexBytes(const char *text)
{
    return QByteArray::fromHex(QByteArray(text));
}

struct Written {
    std::uint16_t id;
    QByteArray data;
};

std::vector<Written> writeAll(const TBaseRecordStorage &s)
{
    std::vector<Written> out;
    s.WriteAll([&](std::uint16_t id, const QByteArray &d) { out.push_back({id, d}); });
    return out;
}

std::vector<std::uint16_t> ids(const TBaseRecordStorage &s)
{
    std::vector<std::uint16_t> out;
    for (int i = 0; i < s.Count(); ++i)
        out.push_back(s.GetItem(i)->Id);
    return out;
}

QByteArray writeAccessExpected(const QString &name)
{
    QByteArray d(112, ' ');
    d[0] = char(name.size() & 0xFF);
    d[1] = char(name.size() >> 8);
    d[2] = 1;
    for (int i = 0; i < name.size(); ++i) {
        d[3 + 2 * i] = char(name.at(i).unicode() & 0xFF);
        d[4 + 2 * i] = char(name.at(i).unicode() >> 8);
    }
    std::memcpy(d.data() + 107, "40021", 5);
    return d;
}

} // namespace

// The globals set written from a fresh Reset: every record of the template, in order, with its
// data byte for byte.
TEST(DefaultRecords, GlobalsTemplateBytes)
{
    TRecordStorageGlobals g;
    EXPECT_EQ(g.Count(), 0);
    g.Reset();
    const std::vector<Written> expected = {
        {0x0809, hexBytes("00060500af18cd07c9800000" "06010000")},
        {0x005C, writeAccessExpected(QString())},
        {0x0042, hexBytes("b004")},
        {0x0161, hexBytes("0000")},
        {0x013D, QByteArray()},
        {0x009C, hexBytes("0e00")},
        {0x0019, hexBytes("0000")},
        {0x0012, hexBytes("0000")},
        {0x0013, hexBytes("0000")},
        {0x01AF, hexBytes("0000")},
        {0x003D, hexBytes("64006400102758" "1b3800000000000100" "5802")},
        {0x0040, hexBytes("0000")},
        {0x008D, hexBytes("0000")},
        {0x0022, hexBytes("0000")},
        {0x000E, hexBytes("0100")},
        {0x01B7, hexBytes("0000")},
        {0x00DA, hexBytes("0000")},
        {0x8001, QByteArray()},
        {0x8002, QByteArray()},
        {0x008C, hexBytes("01002e00")},
        {0x01C1, hexBytes("c1010000ffffff00")},
        {0x8003, QByteArray()},
        {0x8004, QByteArray()},
        {0x8005, QByteArray()},
        {0x000A, QByteArray()},
    };
    const auto got = writeAll(g);
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].id, expected[i].id) << "record " << i;
        EXPECT_EQ(got[i].data.toHex(), expected[i].data.toHex()) << "record " << i;
    }
    EXPECT_EQ(g.TotalSize(), 25 * 4 + 16 + 112 + 2 * 13 + 18 + 4 + 8);
}

TEST(DefaultRecords, SheetTemplateBytes)
{
    TRecordStorageSheet s;
    s.Reset();
    const std::vector<Written> expected = {
        {0x0809, hexBytes("00061000af18cd07c980000006010000")},
        {0x000D, hexBytes("0100")},
        {0x000C, hexBytes("6400")},
        {0x000F, hexBytes("0100")},
        {0x0011, hexBytes("0000")},
        {0x0010, hexBytes("fca9f1d24d62503f")},
        {0x005F, hexBytes("0100")},
        {0x002B, hexBytes("0000")},
        {0x002A, hexBytes("0000")},
        {0x0082, hexBytes("0100")},
        {0x0080, hexBytes("0000000000000000")},
        {0x0225, hexBytes("0000ff00")},
        {0x0081, hexBytes("c104")},
        {0x8101, QByteArray()},
        {0x8102, QByteArray()},
        {0x8103, QByteArray()},
        {0x0083, hexBytes("0000")},
        {0x0084, hexBytes("0000")},
        {0x00A1, hexBytes("0000" "6400" "0100" "0100" "0100" "b606" "5802" "5802"
                          "000000000000e03f" "000000000000e03f" "0000")},
        {0x0012, hexBytes("0000")},
        {0x0055, hexBytes("0800")},
        {0x0200, hexBytes("0000000000000000000000000000")},
        {0x8104, QByteArray()},
        {0x8105, QByteArray()},
        {0x023E, hexBytes("b60400000000400000000000000000000000")},
        {0x8106, QByteArray()},
        {0x001D, hexBytes("030100010000000100010001000101")},
        {0x000A, QByteArray()},
    };
    const auto got = writeAll(s);
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].id, expected[i].id) << "record " << i;
        EXPECT_EQ(got[i].data.toHex(), expected[i].data.toHex()) << "record " << i;
    }
}

// Every set of a kind starts from the same template: what one set writes into its template
// (before a read or a Reset) stays its own, and a set cleared or made new has the defaults
// again.
TEST(DefaultRecords, TemplateWritesStayWithTheirSet)
{
    TRecordStorageSheet a, b;
    a.SetCalcCount(7);
    a.SetDelta(0.5);
    a.SetData(XLSRec::SELECTION, hexBytes("0300"));
    EXPECT_EQ(a.GetCalcCount(), 7);
    EXPECT_EQ(a.GetDelta(), 0.5);
    EXPECT_EQ(a.GetData(XLSRec::SELECTION), hexBytes("0300"));
    EXPECT_EQ(b.GetCalcCount(), 100);
    EXPECT_EQ(b.GetDelta(), 0.001);
    EXPECT_EQ(b.GetData(XLSRec::SELECTION).size(), 15);
    // A Reset copies the set's template with its changes; a fresh set has none of them.
    a.Reset();
    EXPECT_EQ(a.GetItem(2)->Data.toHex(), QByteArray("0700"));
    TRecordStorageSheet c;
    c.Reset();
    EXPECT_EQ(c.GetItem(2)->Data.toHex(), QByteArray("6400"));
    // Clear drops the changes; a read pads short records from the untouched defaults.
    a.Clear();
    EXPECT_EQ(a.GetCalcCount(), 100);
    b.SetCalcCount(9);
    b.UpdateDefault(XLSRec::BOF, hexBytes("00061000"));
    b.UpdateDefault(XLSRec::DELTA, hexBytes("00"));
    EXPECT_EQ(b.GetData(XLSRec::DELTA).toHex(), QByteArray("00a9f1d24d62503f"));
    b.FinishRead();
    EXPECT_EQ(b.GetCalcCount(), 9);
    EXPECT_EQ(b.TemplateLeft(), 0);
    TRecordStorageSheet d;
    EXPECT_EQ(d.GetCalcCount(), 100);
    EXPECT_EQ(d.TemplateLeft(), d.DefaultSet().Count());
}

// Records read in the file's order: defaults that precede a read record keep their place
// before it; defaults the file lacks are kept from the template.
TEST(DefaultRecords, ReadKeepsFileOrderAndMissingDefaults)
{
    TRecordStorageSheet s;
    s.UpdateDefault(0x0809, hexBytes("00061000af18cd07c980000006010000"));
    // SAVERECALC without CALCCOUNT: the default CALCCOUNT stands before SAVERECALC.
    s.UpdateDefault(0x005F, hexBytes("0000"));
    s.AddRec(0x1234, hexBytes("abcd")); // a raw record of the file
    s.InternalDefault(0x8105);
    s.UpdateDefault(0x000A, QByteArray());
    const std::vector<std::uint16_t> expectedIds = {
        0x0809, 0x000D, 0x000C, 0x000F, 0x0011, 0x0010, 0x005F, 0x1234, 0x002B, 0x002A,
        0x0082, 0x0080, 0x0225, 0x0081, 0x8101, 0x8102, 0x8103, 0x0083, 0x0084, 0x00A1,
        0x0012, 0x0055, 0x0200, 0x8104, 0x8105, 0x023E, 0x8106, 0x001D, 0x000A};
    EXPECT_EQ(ids(s), expectedIds);
    EXPECT_FALSE(s.GetSaveRecalc());
    EXPECT_EQ(s.GetCalcCount(), 100);
    // Every template entry was taken over.
    EXPECT_EQ(s.TemplateLeft(), 0);
    // Setting a property now changes the working record.
    s.SetCalcCount(7);
    EXPECT_EQ(s.GetItem(2)->Data.toHex(), QByteArray("0700"));
}

TEST(DefaultRecords, UpdateDefaultErrors)
{
    struct Case {
        const char *name;
        bool reset;
        std::uint16_t id;
        QByteArray data;
        const char *message;
    };
    const Case cases[] = {
        {"WINDOW1 of another size", true, 0x003D, QByteArray(20, '\0'),
         "Size missmatch on default record 003D"},
        {"not a default record", false, 0x0031, QByteArray(2, '\0'),
         "[int] Unknown default record 0031"},
    };
    for (const Case &c : cases) {
        TRecordStorageGlobals g;
        if (c.reset)
            g.Reset();
        try {
            g.UpdateDefault(c.id, c.data);
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const EXLSError &e) {
            EXPECT_EQ(e.message(), QString::fromUtf8(c.message)) << c.name;
        }
    }
    TRecordStorageGlobals g;
    // A default record met twice after being taken over from the template: the second has
    // its place already.
    g.UpdateDefault(0x0809, QByteArray(16, '\0'));
    g.UpdateDefault(0x0042, hexBytes("e404"));
    g.UpdateDefault(0x0042, hexBytes("b004"));
    EXPECT_EQ(g.GetWord(0x0042, 0), 1200);
    try {
        g.InternalDefault(0x8101);
        ADD_FAILURE() << "sheet placeholder accepted by the globals set";
    } catch (const EXLSError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("[int] Unknown int. default record 8101"));
    }
}

// Default records read shorter than their template are completed from the template, so that
// accessors and the writer's fixed offsets stay inside the data.
TEST(DefaultRecords, ShortRecordsArePaddedFromTemplate)
{
    TRecordStorageSheet s;
    s.UpdateDefault(0x0809, hexBytes("00061000")); // a BOF of 4 bytes
    s.UpdateDefault(0x00A1, hexBytes("09003200"));  // SETUP: paper size 9, scale 50, no more
    s.UpdateDefault(0x0200, hexBytes("01000000"));  // DIMENSIONS: first row only
    s.UpdateDefault(0x000A, QByteArray());
    EXPECT_EQ(s.GetItem(0)->Data.size(), 16);
    EXPECT_EQ(s.GetWord(0x0809, 4), 6319);
    const QByteArray setup = s.GetData(0x00A1);
    ASSERT_EQ(setup.size(), 34);
    EXPECT_EQ(s.GetWord(0x00A1, 0), 9);
    EXPECT_EQ(s.GetWord(0x00A1, 2), 50);
    EXPECT_EQ(s.GetWord(0x00A1, 10), 0x06B6);
    EXPECT_EQ(s.GetDouble(0x00A1, 24), 0.5);
    EXPECT_EQ(s.GetData(0x0200).size(), 14);
    EXPECT_EQ(s.GetDimFirstRow(), 1u);
    // Longer records are kept whole.
    TRecordStorageGlobals g;
    g.UpdateDefault(0x003D, QByteArray(24, '\x01'));
    EXPECT_EQ(g.GetData(0x003D).size(), 24);
}

TEST(DefaultRecords, UserName)
{
    TRecordStorageGlobals g;
    g.Reset();
    EXPECT_EQ(g.GetUserName(), QString());
    // 60 characters store 52; the record stays 112 bytes and ends with "40021".
    const QString longName = QString(60, QChar(u'\x5f20'));
    g.SetUserName(longName);
    EXPECT_EQ(g.GetData(0x005C), writeAccessExpected(longName.left(52)));
    EXPECT_EQ(g.GetUserName(), longName.left(52));
    g.SetUserName(QStringLiteral("  Ann  "));
    EXPECT_EQ(g.GetUserName(), QStringLiteral("Ann"));

    // Read from files: the count is clipped to the record and to 109 characters.
    struct Case {
        const char *name;
        QByteArray data;
        QString expected;
    };
    QByteArray wide109(3 + 218, 'A');
    wide109[0] = 109; wide109[1] = 0; wide109[2] = 1;
    for (int i = 0; i < 109; ++i) {
        wide109[3 + 2 * i] = 'x';
        wide109[4 + 2 * i] = 0;
    }
    QByteArray narrow(112, ' ');
    narrow[0] = 5; narrow[1] = 0; narrow[2] = 0;
    std::memcpy(narrow.data() + 3, "Bobby", 5);
    QByteArray lying(112, '\0');
    lying[0] = char(0xFF); lying[1] = char(0xFF); lying[2] = 1;
    lying[3] = 'Z'; lying[4] = 0;
    const Case cases[] = {
        // A count of 109 wide characters in a record of 221 bytes: all 109.
        {"109 wide characters", wide109, QString(109, QChar(u'x'))},
        {"8-bit name", narrow, QStringLiteral("Bobby")},
        // A count far beyond the record: only what the 112 bytes hold (54 characters), blanks
        // trimmed.
        {"count beyond the record", lying, QStringLiteral("Z")},
    };
    for (const Case &c : cases) {
        TRecordStorageGlobals r;
        r.UpdateDefault(0x005C, c.data);
        EXPECT_EQ(r.GetUserName(), c.expected) << c.name;
    }
}

TEST(DefaultRecords, TypedAccessors)
{
    TRecordStorageSheet s;
    s.Reset();
    // DEFAULTROWHEIGHT: 255 clears the custom-height bit, 300 sets it.
    s.SetDefaultRowHeight(300);
    EXPECT_EQ(s.GetDefaultRowHeightOptions() & 1, 1);
    EXPECT_EQ(s.GetDefaultRowHeight(), 300);
    s.SetDefaultRowHeight(255);
    EXPECT_EQ(s.GetDefaultRowHeightOptions() & 1, 0);
    s.SetR1C1Mode(true);
    EXPECT_EQ(s.GetWord(0x000F, 0), 0);
    s.SetDelta(0.25);
    EXPECT_EQ(s.GetDelta(), 0.25);

    // DIMENSIONS keeps a used column 255 and row 65535 as limits 0x100 and 0x10000.
    struct Dim {
        int c1, r1, c2, r2;
        std::uint32_t fr, rl;
        int fc, cl;
    };
    const Dim dims[] = {
        {0, 0, 3, 9, 0, 10, 0, 4},
        {2, 5, 255, 65535, 5, 0x10000, 2, 0x100},
        {300, 70000, 400, 80000, 65535, 0x10000, 255, 0x100},
    };
    for (const Dim &d : dims) {
        s.SetDimensions(d.c1, d.r1, d.c2, d.r2);
        EXPECT_EQ(s.GetDimFirstRow(), d.fr);
        EXPECT_EQ(s.GetDimRowLimit(), d.rl);
        EXPECT_EQ(s.GetDimFirstCol(), d.fc);
        EXPECT_EQ(s.GetDimColLimit(), d.cl);
    }

    TRecordStorageGlobals g;
    g.SetDate1904(true); // before Reset: the template takes it
    g.Reset();
    EXPECT_TRUE(g.GetDate1904());
    EXPECT_EQ(g.GetWord(0x0022, 0), 1);
    g.SetSelectedTab(3);
    EXPECT_EQ(g.GetSelectedTab(), 3);
    EXPECT_EQ(g.GetWindowWidth(), 10000);
    // Clear empties the working list; the next Reset gives the plain defaults again.
    g.Clear();
    EXPECT_EQ(g.Count(), 0);
    g.Reset();
    EXPECT_FALSE(g.GetDate1904());
    EXPECT_EQ(g.GetSelectedTab(), 0);
}

// Reset after a read gives the whole default set again (the template lost its entries to
// the read).
TEST(DefaultRecords, ResetAfterRead)
{
    TRecordStorageSheet s;
    s.UpdateDefault(0x0809, QByteArray(16, '\0'));
    s.UpdateDefault(0x000A, QByteArray());
    s.SetCalcCount(5);
    s.Reset();
    EXPECT_EQ(s.Count(), 28);
    EXPECT_EQ(s.GetCalcCount(), 100);
    EXPECT_EQ(s.GetWord(0x0809, 2), 0x0010);
}

TEST(DefaultRecords, BaseStorage)
{
    TBaseRecordStorage b;
    b.AddRec(1, hexBytes("01"));
    b.AddRec(2, hexBytes("0203"));
    b.AddRec(1, QByteArray());
    EXPECT_EQ(b.FindRecord(1), 0);
    EXPECT_EQ(b.FindRecord(3), -1);
    EXPECT_EQ(b.TotalSize(), 3 * 4 + 3);
    b.ReplaceRec(1, hexBytes("aabbcc"));
    EXPECT_EQ(b.GetItem(1)->Length(), 3);
    TRecordStorageEx2007Unknown copy;
    b.CopyTo(copy);
    EXPECT_EQ(copy.Count(), 3);
    EXPECT_EQ(copy.GetItem(1)->Data, hexBytes("aabbcc"));
    EXPECT_THROW(b.GetItem(3), EXLSError);
    EXPECT_THROW(b.AddRec(5, QByteArray(0x10000, 'x')), EXLSError);
}
