// The byte reader of record bodies: little-endian values in order, one rule for a read past
// the end of its range, and the hyperlink reader that turns such a read into a link of
// unknown kind.
#include "XLSByteReader.h"
#include "XLSSheetHyperlinks.h"
#include "XlsErrorOf.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

TEST(ByteReader, ReadsLittleEndianValuesInOrder)
{
    const QByteArray data = QByteArray::fromHex("7f" "3412" "feff" "78563412" "feffffff"
                                                "000000000000f83f" "aabbcc");
    TByteReader r(data);
    EXPECT_EQ(r.U8(), 0x7F);
    EXPECT_EQ(r.U16(), 0x1234);
    EXPECT_EQ(r.I16(), -2);
    EXPECT_EQ(r.U32(), 0x12345678u);
    EXPECT_EQ(r.I32(), -2);
    EXPECT_EQ(r.F64(), 1.5);
    EXPECT_EQ(r.Pos(), 21);
    EXPECT_EQ(r.Left(), 3);
    EXPECT_EQ(r.Bytes(2), QByteArray::fromHex("aabb"));
    r.Skip(1);
    EXPECT_TRUE(r.AtEnd());

    EXPECT_EQ(Load16(data, 1), 0x1234);
    EXPECT_EQ(Load32(data.constData() + 5), 0x12345678u);
    EXPECT_EQ(LoadF64(data.constData() + 13), 1.5);
}

TEST(ByteReader, ReadPastTheEndRaisesAndReadsNothing)
{
    const QByteArray data = QByteArray::fromHex("0102030405060708090a");
    struct Case {
        const char *name;
        qsizetype pos, end;  // the reader's range in data
        std::function<void(TByteReader &)> read;
    };
    const std::vector<Case> cases = {
        {"u8 at the end", 10, -1, [](TByteReader &r) { r.U8(); }},
        {"u16 with one byte left", 9, -1, [](TByteReader &r) { r.U16(); }},
        {"u32 with three bytes left", 7, -1, [](TByteReader &r) { r.U32(); }},
        {"f64 with seven bytes left", 3, -1, [](TByteReader &r) { r.F64(); }},
        {"bytes beyond the end", 0, -1, [](TByteReader &r) { r.Bytes(11); }},
        {"a negative count", 0, -1, [](TByteReader &r) { r.Bytes(-1); }},
        {"skip beyond the end", 4, -1, [](TByteReader &r) { r.Skip(7); }},
        {"u32 past the end of a range inside the data", 2, 4, [](TByteReader &r) { r.U32(); }},
        {"a range that ends beyond the data", 8, 100, [](TByteReader &r) { r.U32(); }},
    };
    for (const Case &c : cases) {
        TByteReader r(data, c.pos, c.end);
        const qsizetype before = r.Pos();
        EXPECT_EQ(errorOf([&] { c.read(r); }), QStringLiteral("Bad record in file")) << c.name;
        EXPECT_EQ(r.Pos(), before) << c.name;
    }
    // The reader's own message, and the one a read names.
    TByteReader named(data, 8, -1, "Error while reading OBJ record");
    EXPECT_EQ(errorOf([&] { named.U32(); }), QStringLiteral("Error while reading OBJ record"));
    EXPECT_EQ(errorOf([&] { named.U32("Expected record missing: SP"); }),
              QStringLiteral("Expected record missing: SP"));
}

TEST(ByteReader, Load16OrTakesTheFallbackOutsideTheData)
{
    const QByteArray data = QByteArray::fromHex("341278");
    EXPECT_EQ(Load16Or(data, 0, 7), 0x1234);
    EXPECT_EQ(Load16Or(data, 1, 7), 0x7812);
    EXPECT_EQ(Load16Or(data, 2, 7), 7);
    EXPECT_EQ(Load16Or(data, -1, 7), 7);
    EXPECT_EQ(Load16Or(QByteArray(), 0, 7), 7);
}

// A length field that reaches past the end of the HLINK record makes the link one of unknown
// kind, kept as read, also when nothing follows the field.
TEST(ByteReader, HyperlinkLengthBeyondTheRecordIsUnknownKind)
{
    const QByteArray head = QByteArray::fromHex("0000000000000000"
                                                "d0c9ea79f9bace118c8200aa004ba90b"
                                                "02000000");
    struct Case {
        const char *name;
        QByteArray data;
    };
    const std::vector<Case> cases = {
        {"URL byte count, the record ends after it",
         head + QByteArray::fromHex("03000000" "e0c9ea79f9bace118c8200aa004ba90b" "e8030000")},
        {"file short path count, the rest of the moniker there",
         head + QByteArray::fromHex("01000000" "0303000000000000c000000000000046" "0000"
                                    "ffffffff" "ffffadde0000000000000000000000000000000000000000"
                                    "00000000")},
    };
    for (const Case &c : cases) {
        THyperlinks links;
        TMemoryRecordReader none;
        THyperlink *l = links.ReadHLink(c.data, none);
        EXPECT_EQ(l->HyperlinkType, hltUnknown) << c.name;
        EXPECT_TRUE(l->Address().isEmpty()) << c.name;
        EXPECT_EQ(l->RawData(), c.data) << c.name;
    }
}
