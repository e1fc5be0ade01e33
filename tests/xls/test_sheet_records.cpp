// Conditional formats, data validations, auto filters and merged cells: records read with
// their sizes checked, and written back.
#include "XLSError.h"
#include "XLSNames.h"
#include "XLSSheetAutoFilter.h"
#include "XLSSheetCondFmt.h"
#include "XLSSheetMergedCells.h"
#include "XLSSheetValidations.h"
#include "XLSUtils.h"

#include "BiffBytes.h"
#include "RecordLists.h"

#include <gtest/gtest.h>

#include <QtEndian>

#include <cstring>
#include <vector>

namespace {

using Rec = TMemoryRecordReader::Rec;
using recordlists::collect;

// Passing itself as the template argument lets the chained calls return this type, so a chain can
// end in .d or .d[12] on the named object.
struct Builder : biffbytes::ByteBuilder<Builder> {};

// Runs f and compares the whole text of the EXLSError it throws, so rewording a message in the
// library fails here. An exception of another type is not caught and ends the test. The name tells
// the cases of a table apart.
template <class F> void expectMessage(F f, const char *message, const char *name = "")
{
    try {
        f();
        // ADD_FAILURE records the failure and goes on, so the remaining cases of a table still
        // run.
        ADD_FAILURE() << name << ": no exception, expected " << message;
    } catch (const EXLSError &e) {
        EXPECT_EQ(e.message(), QString::fromUtf8(message)) << name;
    }
}

// CONDFMT with the given CF count and areas (rows, then columns).
QByteArray condFmt(int cfCount, const std::vector<std::array<int, 4>> &areas)
{
    Builder b;
    // The fixed head is 14 bytes: CF count at 0, the bounding area at 4 to 11, the area count at
    // 12. The bounding area is left zero; the writer is expected to fill it in.
    b.u16(cfCount).u16(1).u16(0).u16(0).u16(0).u16(0).u16(int(areas.size()));
    for (const auto &a : areas)
        b.u16(a[0]).u16(a[1]).u16(a[2]).u16(a[3]);
    return b.d;
}

// A CF with a pattern block and a formula of two bytes.
QByteArray cfPattern()
{
    // The head is 12 bytes, then come the 4-byte pattern block and the formula. The order matters:
    // the formula is found only after the blocks that the flags announce.
    Builder b;
    // type 1, operator 3, formula sizes 2 and 0, flags: pattern block, pattern and fore
    // colour present.
    b.u8(1).u8(3).u16(2).u16(0).u32(0x203FFFFF & ~0x30000u).u16(0);
    // The pattern number starts at bit 10 of the first word, so 1 << 10 is pattern 1. The second
    // word holds fore colour 10.
    b.u16(1 << 10).u16(10);
    b.u8(0x1E).u8(0x05); // tInt 5
    return b.d;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Conditional formats

TEST(ConditionalFormats, ReadWriteRoundTrip)
{
    // Areas are given here as first row, last row, first column, last column. TCellArea takes
    // column, row, column, row, so {1, 3, 2, 2} reads back as {2, 1, 2, 3}.
    const QByteArray head = condFmt(2, {{1, 3, 2, 2}, {5, 5, 0, 4}});
    Builder font;
    // Flag 0x04000000 announces the font block, which takes 118 bytes. Both formula sizes are 0,
    // so the record ends with the block, at 12 + 118 bytes.
    font.u8(1).u8(5).u16(0).u16(0).u32(0x043FFFFF).u16(0);
    TCondFmtFont f;
    f.SetColor(10);
    f.SetFontStyle(xfsBold | xfsItalic);
    // The setters edit Block in place, so they must run before this copy. Block has the layout of
    // the record's font block and needs no conversion.
    font.bytes(QByteArray(reinterpret_cast<const char *>(f.Block.data()), 118));
    TMemoryRecordReader reader({{0x01B1, cfPattern()}, {0x01B1, font.d}, {0x01B2, QByteArray()}});
    TConditionalFormats cfs;
    TConditionalFormat *c = cfs.ReadCondFmt(head, reader);
    // The count of 2 in the head decides how many CF records are taken; the record after them must
    // stay in the reader for the caller.
    EXPECT_EQ(reader.PeekRecId(), 0x01B2);
    ASSERT_EQ(c->Areas.Count(), 2);
    EXPECT_EQ(c->Areas.GetItem(0), (TCellArea{2, 1, 2, 3}));
    EXPECT_TRUE(c->Condition1.CompareCell());
    // Operator byte 3 means equal in a CF. In the option word of a DV the same number means not
    // equal, so the two enumerations can't be exchanged.
    EXPECT_EQ(c->Condition1.CompOperator(), coEqual);
    EXPECT_EQ(c->Condition1.FmtPattern.FillPattern(), 1);
    EXPECT_EQ(c->Condition1.FmtPattern.ForeColor(), 10);
    // The record's bits mean "not present", the reverse of Flags. cfPattern clears 0x10000 and
    // 0x20000; a part whose bit stays set reads as false.
    EXPECT_TRUE(c->Condition1.FmtPattern.Flags[0]);
    EXPECT_FALSE(c->Condition1.FmtPattern.Flags[2]);
    EXPECT_EQ(c->Condition1.Formula1Code.toHex(), QByteArray("1e05"));
    // Reading a font block marks the font as changed, although no setter was called on it.
    EXPECT_TRUE(c->Condition2.FmtFont.Changed);
    EXPECT_EQ(c->Condition2.FmtFont.Color(), 10);
    EXPECT_EQ(c->Condition2.FmtFont.FontStyle(), unsigned(xfsBold | xfsItalic));
    EXPECT_EQ(c->UsedCount(), 2);

    const auto out = collect([&](const TRecordSink &s) { cfs.WriteAll(s); });
    ASSERT_EQ(out.size(), 3u);
    // In the comparison below, hex digit 8 is byte 4 and 16 digits are the four words of the
    // bounding area. The first rows are 1 and 5 and the last rows 3 and 5, giving 1 to 5; the
    // columns 2 and 0 to 4 give 0 to 4.
    EXPECT_EQ(out[0].Id, 0x01B0);
    // The bounding area is filled in: rows 1-5, columns 0-4.
    EXPECT_EQ(out[0].Data.toHex(), condFmt(2, {{1, 3, 2, 2}, {5, 5, 0, 4}}).toHex().replace(
                                        8, 16, QByteArray("0100050000000400")));
    EXPECT_EQ(out[1].Data.toHex(), cfPattern().toHex());
    EXPECT_EQ(out[2].Data.toHex(), font.d.toHex());
}

// Each case gets its own formats object and reader, so nothing left by a failed read reaches the
// next case.
TEST(ConditionalFormats, BadRecords)
{
    struct Case {
        const char *name;
        QByteArray head;
        std::vector<Rec> following;
        const char *message;
    };
    // The first formula claims 10 bytes, but only one follows the 12-byte head. The flags announce
    // no block, so the formula check is the one reached.
    Builder shortCf;
    shortCf.u8(1).u8(3).u16(10).u16(0).u32(0x003FFFFF).u16(0).u8(0x1E);
    // The font block is announced with 50 of its 118 bytes present.
    Builder shortBlock;
    shortBlock.u8(1).u8(3).u16(0).u16(0).u32(0x043FFFFF).u16(0).zeros(50);
    // Byte 12 is the low byte of the area count. Two areas need 14 + 16 = 30 bytes, while the
    // record built for one has 22.
    Builder areasBeyond;
    areasBeyond.bytes(condFmt(1, {{0, 0, 0, 0}})).d[12] = 2;
    // The order of the checks shows in the messages. Counts 0 and 4 are refused although no CF
    // follows, so the count is checked before a CF is asked for. Ten bytes of 1 would be a count
    // of 257, yet the size error is reported, so the size is checked first.
    const std::vector<Case> cases = {
        {"no CF records", condFmt(0, {{0, 0, 0, 0}}), {}, "Bad number of CF records."},
        {"four CF records", condFmt(4, {{0, 0, 0, 0}}), {}, "Bad number of CF records."},
        {"CF missing", condFmt(2, {{0, 0, 0, 0}}), {{0x01B1, cfPattern()}, {0x01BE, {}}},
         "Excpected record missing: CF"},
        {"area count beyond the record", areasBeyond.d, {}, "Bad record in file"},
        {"CONDFMT cut short", QByteArray(10, '\1'), {}, "Bad record in file"},
        {"formula beyond the CF", condFmt(1, {{0, 0, 0, 0}}), {{0x01B1, shortCf.d}},
         "Bad record in file"},
        {"font block cut short", condFmt(1, {{0, 0, 0, 0}}), {{0x01B1, shortBlock.d}},
         "Bad record in file"},
        {"CF head cut short", condFmt(1, {{0, 0, 0, 0}}), {{0x01B1, QByteArray(8, '\0')}},
         "Bad record in file"},
    };
    for (const Case &c : cases) {
        TConditionalFormats cfs;
        TMemoryRecordReader reader(c.following);
        expectMessage([&] { cfs.ReadCondFmt(c.head, reader); }, c.message, c.name);
    }
}

// A CF with a number-format block (not taken apart) keeps its whole group as read.
TEST(ConditionalFormats, UnknownPartsKeptRaw)
{
    // Flag 0x02000000 announces the number-format block, here the two words 0 and 164; the
    // one-byte formula follows it.
    Builder cf;
    cf.u8(2).u8(0).u16(1).u16(0).u32(0x023FFFFF).u16(0).u16(0).u16(164).u8(0x1D);
    const QByteArray head = condFmt(1, {{0, 9, 0, 0}});
    TMemoryRecordReader reader({{0x01B1, cf.d}});
    TConditionalFormats cfs;
    cfs.ReadCondFmt(head, reader);
    const auto out = collect([&](const TRecordSink &s) { cfs.WriteAll(s); });
    ASSERT_EQ(out.size(), 2u);
    // The head has a zero bounding area. A rebuilt record would carry rows 0 to 9 there, so
    // equality shows that the group was not rebuilt.
    EXPECT_EQ(out[0].Data, head);
    EXPECT_EQ(out[1].Data, cf.d);
}

TEST(ConditionalFormats, WriteRules)
{
    TConditionalFormats cfs;
    TConditionalFormat *unused = cfs.Add();
    unused->Areas.AddArea(0, 0, 1, 1);
    TConditionalFormat *noArea = cfs.Add();
    noArea->Condition1.FmtPattern.SetFillPattern(1);
    // A format is written only if it has both an area and a condition in use; each of these two
    // lacks one. They stay in the list and must add nothing to the output below either.
    EXPECT_TRUE(collect([&](const TRecordSink &s) { cfs.WriteAll(s); }).empty());

    // A border line: the border block and its not-present bit cleared.
    TConditionalFormat *c = cfs.Add();
    c->Areas.AddArea(3, 4, 3, 4);
    c->Condition2.FmtBorder.SetTopStyle(2);
    c->Condition2.FmtBorder.SetTopColor(12);
    auto out = collect([&](const TRecordSink &s) { cfs.WriteAll(s); });
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].Data.size(), 22);
    // Only the second condition is in use, and the count is 1: conditions not in use are neither
    // counted nor written.
    EXPECT_EQ(qFromLittleEndian<std::uint16_t>(out[0].Data.constData()), 1);
    ASSERT_EQ(out[1].Data.size(), 12 + 8);
    const std::uint32_t flags = qFromLittleEndian<std::uint32_t>(out[1].Data.constData() + 6);
    EXPECT_EQ(flags & 0x10000000u, 0x10000000u);
    EXPECT_EQ(flags & 0x3C00u, 0x3C00u & ~0x0800u);
    EXPECT_EQ(flags & 0x04000000u, 0u);

    // Font setters: automatic colour and unset height are stored as -1.
    TCondFmtFont font;
    font.SetColor(64);
    font.SetHeight20(0);
    // Block goes into the CF as it stands, so the colour at byte 80 and the height at byte 64 are
    // positions in the file format and can't be moved.
    EXPECT_EQ(qFromLittleEndian<std::uint32_t>(font.Block.data() + 80), 0xFFFFFFFFu);
    EXPECT_EQ(qFromLittleEndian<std::uint32_t>(font.Block.data() + 64), 0xFFFFFFFFu);
    font.SetUnderline(xulDoubleAccount);
    EXPECT_EQ(font.Block[76], 0x22);
    EXPECT_EQ(font.Underline(), xulDoubleAccount);
    EXPECT_TRUE(font.Changed);

    // More areas than one record holds is an error; the most that fit are written.
    TConditionalFormats big;
    TConditionalFormat *b = big.Add();
    b->Condition1.FmtPattern.SetFillPattern(1);
    for (int i = 0; i < TConditionalFormats::MaxAreas; ++i)
        b->Areas.AddArea(0, 2 * i, 0, 2 * i);
    out = collect([&](const TRecordSink &s) { big.WriteAll(s); });
    // 22 bytes hold the head and one area, so this equals 14 + 8 * MaxAreas.
    EXPECT_EQ(out[0].Data.size(), 22 + 8 * (TConditionalFormats::MaxAreas - 1));
    b->Areas.AddArea(5, 5, 5, 5);
    expectMessage([&] { big.WriteAll([](std::uint16_t, const QByteArray &) {}); },
                  "Too many areas in a conditional format");
}

// ---------------------------------------------------------------------------------------------
// Validations

namespace {

QByteArray dvRecord(std::uint32_t options, int option1 = 1)
{
    // BadRecords patches this record by position. With two-byte characters in the first text, its
    // option byte is at 6, the size of formula 1 at 25 and the area count at 36 of 46 bytes.
    // Changing a text moves the later positions.
    Builder b;
    b.u32(options);
    // The count is in characters, not bytes: 2 for both forms. Option byte 1 means two bytes a
    // character, 0 means one.
    b.u16(2).u8(option1);
    if (option1 == 1)
        b.u16('I').u16('t');
    else
        b.u8('I').u8('t');
    // An empty text is stored as a single zero character with count 1, and must read back as an
    // empty string. The texts come as input title, error title, input message, error message.
    b.u16(1).u8(0).u8(0);                 // empty error title
    b.u16(3).u8(0).bytes("msg");          // input message, 8-bit
    b.u16(1).u8(0).u8(0);                 // empty error message
    // The size covers the formula bytes alone, 1e 0a 00; the word between size and formula is not
    // counted.
    b.u16(3).u16(0).u8(0x1E).u16(10);     // formula 1: tInt 10
    b.u16(0).u16(0);                      // no formula 2
    b.u16(1).u16(2).u16(4).u16(1).u16(1); // one area: rows 2-4, column 1
    return b.d;
}

QByteArray dval(std::uint32_t count)
{
    Builder b;
    // The written DVAL is compared with this whole record, so the fixed fields must match what the
    // writer puts out, not only the count at byte 14.
    b.u16(4).u32(0).u32(0).u32(0xFFFFFFFF).u32(count);
    return b.d;
}

} // namespace

TEST(Validations, ReadAndWriteBack)
{
    // From the low end: type 1 in the lowest four bits, style 1 at 0x10, blanks at 0x100 and
    // operator 3 from bit 20 up.
    const std::uint32_t options = 0x00300111; // whole number, warning, operator 3, blanks
    TMemoryRecordReader reader({{0x01BE, dvRecord(options)}, {0x01BE, dvRecord(0x2, 0)}});
    TDataValidations dvs;
    dvs.ReadDVal(dval(2), reader);
    ASSERT_EQ(dvs.Count(), 2);
    TDataValidation *v = dvs.Items(0);
    EXPECT_EQ(v->ValidationType(), vtInteger);
    EXPECT_EQ(v->ValidationStyle(), vsWarning);
    EXPECT_EQ(v->ValidationOperator(), vopNotEqual);
    EXPECT_EQ(v->InputTitle(), QStringLiteral("It"));
    EXPECT_EQ(v->ErrorTitle(), QString());
    EXPECT_EQ(v->InputMsg(), QStringLiteral("msg"));
    EXPECT_EQ(v->Formula1Code().toHex(), QByteArray("1e0a00"));
    EXPECT_EQ(v->Areas.GetItem(0), (TCellArea{1, 2, 1, 4}));
    // The second record stores its title in one-byte characters; the text must come out the same.
    EXPECT_EQ(dvs.Items(1)->InputTitle(), QStringLiteral("It"));

    // Untouched: the option word as read. Changed: rebuilt from the properties.
    auto out = collect([&](const TRecordSink &s) { dvs.WriteAll(s); });
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].Id, 0x01B2);
    EXPECT_EQ(out[0].Data, dval(2));
    EXPECT_EQ(qFromLittleEndian<std::uint32_t>(out[1].Data.constData()), options);
    v->SetValidationStyle(vsInfo);
    // SetOptions replaces the whole set, so the 0x100 for blanks that was read is missing from the
    // sum expected below. The style is now 2, and type 1 and operator 3 stay.
    v->SetOptions(4 | 8);
    out = collect([&](const TRecordSink &s) { dvs.WriteAll(s); });
    EXPECT_EQ(qFromLittleEndian<std::uint32_t>(out[1].Data.constData()),
              1u + 2u * 16u + (3u << 20) + 0x40000u + 0x80000u);

    // What was written reads back the same.
    TMemoryRecordReader again({{0x01BE, out[1].Data}, {0x01BE, out[2].Data}});
    TDataValidations back;
    back.ReadDVal(out[0].Data, again);
    EXPECT_EQ(back.Items(0)->InputMsg(), QStringLiteral("msg"));
    EXPECT_EQ(back.Items(0)->ValidationStyle(), vsInfo);
    EXPECT_EQ(back.Items(0)->Areas.GetItem(0), (TCellArea{1, 2, 1, 4}));

    // A list whose formula begins with a string token gets 0x0080.
    TDataValidation *list = dvs.Add();
    list->SetValidationType(vtList);
    // Token 0x17, length 3, option byte 0, then the characters "a;b".
    list->SetFormula1Code(QByteArray::fromHex("170300" "613b62"));
    EXPECT_EQ(list->BuildOptionWord() & 0x80u, 0x80u);
    EXPECT_EQ(list->BuildOptionWord() & 0x0Fu, 3u);

    // With no validations even the DVAL record is left out, rather than written with count 0.
    TDataValidations none;
    EXPECT_TRUE(collect([&](const TRecordSink &s) { none.WriteAll(s); }).empty());
}

TEST(Validations, BadRecords)
{
    QByteArray badOption = dvRecord(0);
    badOption[6] = 2;
    QByteArray areasBeyond = dvRecord(0);
    // The last 10 bytes are the area count and its one area of 8 bytes, so this makes the count 2
    // with room for one.
    areasBeyond[areasBeyond.size() - 10] = 2;
    QByteArray formulaBeyond = dvRecord(0);
    formulaBeyond[25] = 100; // formula 1 size
    struct Case {
        const char *name;
        QByteArray dval;
        std::vector<Rec> following;
        const char *message;
    };
    // In the last case 9 bytes leave room for just one of the title's two 16-bit characters. In
    // the first, a CONDFMT stands where the second DV is due.
    const std::vector<Case> cases = {
        {"DV missing", dval(2), {{0x01BE, dvRecord(0)}, {0x01B0, {}}},
         "Excpected record missing: DV"},
        {"string option byte 2", dval(1), {{0x01BE, badOption}}, "Unhandled string in DV"},
        {"DVAL cut short", QByteArray(10, '\0'), {}, "Bad record in file"},
        {"area count beyond the record", dval(1), {{0x01BE, areasBeyond}}, "Bad record in file"},
        {"formula beyond the record", dval(1), {{0x01BE, formulaBeyond}}, "Bad record in file"},
        {"string beyond the record", dval(1), {{0x01BE, dvRecord(0).left(9)}},
         "Bad record in file"},
    };
    for (const Case &c : cases) {
        TDataValidations dvs;
        TMemoryRecordReader reader(c.following);
        expectMessage([&] { dvs.ReadDVal(c.dval, reader); }, c.message, c.name);
    }
    // An area count of 4096 or more counts as none.
    QByteArray huge = dvRecord(0);
    // Removing the area makes the count the last word; bytes 00 10 are 4096. No area bytes follow,
    // so a reader that took the count at its word would run past the end.
    huge.chop(8);
    huge[huge.size() - 2] = 0x00;
    huge[huge.size() - 1] = 0x10;
    TDataValidations dvs;
    TMemoryRecordReader reader({{0x01BE, huge}});
    dvs.ReadDVal(dval(1), reader);
    EXPECT_EQ(dvs.Items(0)->Areas.Count(), 0);
}

// ---------------------------------------------------------------------------------------------
// Auto filters

namespace {

QByteArray autoFilter(int column, const QByteArray &cond1, const QByteArray &cond2,
                      const QByteArray &texts = {})
{
    // Column, flag word and two conditions of 10 bytes each make 24 fixed bytes. The characters of
    // string conditions come after both conditions, not inside them.
    Builder b;
    b.u16(column).u16(0).bytes(cond1).bytes(cond2).bytes(texts);
    return b.d;
}

QByteArray condDouble(int op, double v)
{
    Builder b;
    b.u8(4).u8(op).f64(v);
    return b.d;
}

QByteArray condString(int op, int length)
{
    Builder b;
    // Only the length is kept here, at byte 6. The zeros pad the condition to 10 bytes, which
    // keeps the second condition at byte 14 of the record.
    b.u8(6).u8(op).u32(0).u8(length).zeros(3);
    return b.d;
}

QByteArray condEmpty()
{
    // Type byte 0 stands for a condition that is not used.
    return QByteArray(10, '\0');
}

} // namespace

TEST(AutoFilters, ReadSkipsEmptySlotsOnWrite)
{
    const QByteArray f0 = autoFilter(0, condDouble(2, 1.5), condEmpty());
    Builder text;
    text.u8(1).u16('a').u16('b').u16('c');
    const QByteArray f3 = autoFilter(3, condString(2, 3), condEmpty(), text.d);
    Builder rk;
    // An RK keeps the upper 30 bits of a double and uses the lowest two bits as flags. 1.0 is
    // 0x3FF0000000000000, so its upper half with both flags clear is the RK.
    rk.u8(2).u8(5).u32(0x3FF00000 & ~3u).zeros(4); // RK of 1.0
    Builder boolean;
    boolean.u8(8).u8(2).u8(0).u8(1).zeros(6);
    const QByteArray f4 = autoFilter(4, rk.d, boolean.d);

    TInternalNames names;
    TAutoFilters filters(1, &names, nullptr);
    TMemoryRecordReader reader({{0x009D, QByteArray::fromHex("0500")},
                                {0x009E, f0},
                                {0x009E, f3},
                                {0x009E, f4},
                                {0x0055, QByteArray::fromHex("0800")}});
    // Reading starts at FILTERMODE, takes AUTOFILTERINFO and the filters after it, and stops at
    // the first other record, here 0x0055.
    filters.Read(0x009B, QByteArray(), reader);
    EXPECT_EQ(reader.PeekRecId(), 0x0055);
    EXPECT_EQ(filters.DropDownCount, 5);
    // There is a slot for each of the 5 drop-downs. Columns without a filter record have a null
    // slot, so callers must test what Items returns.
    ASSERT_EQ(filters.Count(), 5);
    EXPECT_EQ(filters.Items(1), nullptr);
    EXPECT_EQ(filters.Items(0)->Condition1.Kind, afkNumber);
    EXPECT_EQ(filters.Items(0)->Condition1.Number, 1.5);
    EXPECT_EQ(filters.Items(3)->Condition1.Text, QStringLiteral("abc"));
    EXPECT_EQ(filters.Items(4)->Condition1.Number, 1.0);
    EXPECT_EQ(filters.Items(4)->Condition2.Kind, afkBoolean);
    EXPECT_EQ(filters.Items(4)->Condition2.Value, 1);
    // The sheet's built-in name 13 (_FilterDatabase) exists, once.
    ASSERT_NE(names.FindBuiltIn(13, 1), nullptr);
    // The reader now stands at 0x0055, so this call finds no info record. It must not add a second
    // name, and the filters already read must survive it for the write below.
    filters.Read(0x009B, QByteArray(), reader);
    EXPECT_EQ(names.Count(), 1);

    const auto out = collect([&](const TRecordSink &s) { filters.WriteAll(s); });
    ASSERT_EQ(out.size(), 5u); // FILTERMODE, AUTOFILTERINFO, three filters
    EXPECT_EQ(out[0].Id, 0x009B);
    EXPECT_EQ(out[1].Data.toHex(), QByteArray("0500"));
    EXPECT_EQ(out[2].Data, f0);
    EXPECT_EQ(out[3].Data, f3);
    EXPECT_EQ(qFromLittleEndian<std::uint16_t>(out[4].Data.constData()), 4);
    EXPECT_EQ(out[4].Data.at(4), 4); // the RK number written as a double
    // Byte 14 is where the second condition starts, after 4 bytes of head and the first condition.
    // The record can't be compared whole because the RK has become a double.
    EXPECT_EQ(out[4].Data.mid(14), boolean.d);

    // Clearing also removes the sheet's built-in name that Read created.
    filters.Clear();
    EXPECT_FALSE(filters.HasFilters());
    EXPECT_EQ(names.FindBuiltIn(13, 1), nullptr);
}

// At AUTOFILTERINFO itself (no FILTERMODE before it): the info and its filters are read.
TEST(AutoFilters, ReadAtAutoFilterInfo)
{
    // The name table may be null; reading then works without registering a name.
    TAutoFilters filters(0, nullptr, nullptr);
    TMemoryRecordReader reader({{0x009E, autoFilter(1, condDouble(2, 7), condEmpty())}});
    filters.Read(0x009D, QByteArray::fromHex("0200"), reader);
    EXPECT_EQ(reader.PeekRecId(), 0);
    ASSERT_NE(filters.Items(1), nullptr);
    EXPECT_EQ(filters.Items(1)->Condition1.Number, 7.0);
}

TEST(AutoFilters, BadRecords)
{
    Builder text;
    text.u8(1).u16('a');
    const struct {
        const char *name;
        QByteArray record;
    } cases[] = {
        {"shorter than two conditions", QByteArray(20, '\0')},
        {"string longer than the record", autoFilter(0, condString(2, 3), condEmpty(), text.d)},
        {"string without its option byte", autoFilter(0, condString(2, 1), condEmpty())},
    };
    // The fixed part needs 24 bytes and the first record has 20. In the second, the condition
    // claims 3 characters and one is there; in the third, nothing follows the conditions at all.
    for (const auto &c : cases) {
        TAutoFilters filters(0, nullptr, nullptr);
        TMemoryRecordReader reader({{0x009E, c.record}});
        expectMessage([&] { filters.Read(0x009D, QByteArray::fromHex("0100"), reader); },
                      "Bad record in file", c.name);
    }
}

// ---------------------------------------------------------------------------------------------
// Merged cells

TEST(MergedCells, ReadWrite)
{
    Builder b;
    // The record stores rows before columns: 1, 2, 0, 3 is rows 1 to 2 and columns 0 to 3, which
    // becomes {0, 1, 3, 2}.
    b.u16(2).u16(1).u16(2).u16(0).u16(3).u16(10).u16(10).u16(4).u16(5);
    TMergedCells m;
    m.ReadMergedCells(b.d);
    ASSERT_EQ(m.Count(), 2);
    EXPECT_EQ(m.GetItem(0), (TCellArea{0, 1, 3, 2}));
    auto out = collect([&](const TRecordSink &s) { m.WriteMergedCells(s); });
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].Id, 0x00E5);
    EXPECT_EQ(out[0].Data, b.d);

    // A count beyond the record adds nothing.
    Builder bad;
    // The count of 3 needs 24 bytes and 8 are there. The first area is complete, but the count is
    // checked before any area is added, so it is not kept either.
    bad.u16(3).u16(1).u16(2).u16(0).u16(3);
    TMergedCells n;
    expectMessage([&] { n.ReadMergedCells(bad.d); }, "Bad record in file");
    expectMessage([&] { n.ReadMergedCells(QByteArray(1, '\0')); }, "Bad record in file");
    EXPECT_EQ(n.Count(), 0);

    // Records hold at most (size - 2) / 8 areas.
    TMergedCells many;
    for (int i = 0; i < 1030; ++i)
        many.AddArea(0, 2 * i, 1, 2 * i);
    out = collect([&](const TRecordSink &s) { many.WriteMergedCells(s); });
    ASSERT_EQ(out.size(), 2u);
    // The 1030 areas split into 1027, filling 8218 bytes, and a second record with the other 3.
    EXPECT_EQ(qFromLittleEndian<std::uint16_t>(out[0].Data.constData()), 1027);
    EXPECT_EQ(out[0].Data.size(), 2 + 8 * 1027);
    EXPECT_EQ(qFromLittleEndian<std::uint16_t>(out[1].Data.constData()), 3);
    // With a limit of 2080 bytes a record holds (2080 - 2) / 8 = 259 areas, so 1030 areas need
    // three full records and a fourth with 253.
    out = collect([&](const TRecordSink &s) { many.WriteMergedCells(s, 2080); });
    EXPECT_EQ(out.size(), 4u);
}

TEST(MergedCells, CopyMerged)
{
    TMergedCells m;
    m.AddArea(1, 1, 2, 2);
    // Only the first area lies in the copied rectangle; the one at 10 must stay uncopied.
    m.AddArea(10, 10, 11, 11);
    // Copying the rectangle 0..3 x 0..3 to (254, 0): the area is clipped to the last column.
    m.CopyMerged(0, 0, 3, 3, 254, 0, XLSSheetLimits97);
    ASSERT_EQ(m.Count(), 3);
    // Moved by 254, columns 1 to 2 become 255 to 256, and 256 is cut off. The rows do not move.
    EXPECT_EQ(m.GetItem(2), (TCellArea{255, 1, 255, 2}));
    // Wholly outside the sheet: nothing added.
    m.CopyMerged(0, 0, 3, 3, 0, 65535, XLSSheetLimits97);
    // Moved by 65535, row 1 would become 65536, past the last row 65535, so nothing of the area is
    // left to add.
    EXPECT_EQ(m.Count(), 3);
}
