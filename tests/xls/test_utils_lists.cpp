// The string bucket list, the formula value record and TXLSWideStringList.
#include "XLSError.h"
#include "XLSFormulaValue.h"
#include "XLSStrBucketList.h"
#include "XLSUtils.h"
#include "XLSWideStringList.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Runs f and returns the message of the EXLSError it throws, or a null string if it throws
// nothing. Comparing the result with a text therefore proves both that the call raised and with
// which message. Exceptions of other types pass through and fail the test that called it.
QString errorText(const std::function<void()> &f)
{
    try {
        f();
    } catch (const EXLSError &e) {
        return e.message();
    }
    return QString();
}

// Texts that all fall into one bucket.
QStringList textsOfBucket(int bucket, int count)
{
    // Tries t0, t1, t2 and so on, and keeps those whose hash lands in the wanted bucket. With 255
    // buckets about one candidate in 255 fits, so 100 texts take some 25,000 tries. The loop stops
    // only when enough are found, so bucket must be a number that BucketOf can return.
    QStringList out;
    for (int i = 0; out.size() < count; ++i) {
        const QString s = QStringLiteral("t%1").arg(i);
        if (TXLSCustomStrBucketList::BucketOf(s) == bucket)
            out << s;
    }
    return out;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Bucket list

TEST(StrBucketList, AddFindAndDuplicates)
{
    TXLSStringBucketList list;
    list.Add(QStringLiteral("Alpha"), 10);
    list.Add(QStringLiteral("alpha"), 11); // case-sensitive: another text
    // A text outside Latin-1 checks that hashing and comparing work on the wide characters and not
    // on a narrowed copy.
    list.Add(QString::fromUtf16(u"\u4E2D\u6587"), 12);
    int data = 0;
    EXPECT_TRUE(list.FindData(u"Alpha", data));
    EXPECT_EQ(data, 10);
    EXPECT_TRUE(list.FindData(u"alpha", data));
    EXPECT_EQ(data, 11);
    EXPECT_TRUE(list.FindData(QString::fromUtf16(u"\u4E2D\u6587"), data));
    EXPECT_EQ(data, 12);
    EXPECT_FALSE(list.FindData(u"ALPHA", data));

    int b, p;
    ASSERT_TRUE(list.Find(u"Alpha", b, p));
    // Pins the hash itself: the bucket is the CRC-32 of the wide text modulo 255, so bucket
    // numbers run from 0 to 254.
    EXPECT_EQ(b, int(Crc32WideStr(u"Alpha") % 255));
    EXPECT_EQ(list.Item(b, p).Text, QStringLiteral("Alpha"));

    // A second Add of a known text must raise before it touches the stored entry, which is why the
    // data is read again below and must still be 10 and not 99.
    EXPECT_EQ(errorText([&] { list.Add(QStringLiteral("Alpha"), 99); }),
              QStringLiteral("Duplicate Item"));
    ASSERT_TRUE(list.FindData(u"Alpha", data));
    EXPECT_EQ(data, 10); // unchanged
    // The comparison adds 1 if "alpha" happens to share the bucket of "Alpha". The refused
    // duplicate must not be counted.
    EXPECT_EQ(list.BucketItemCount(b), 1 + (TXLSCustomStrBucketList::BucketOf(u"alpha") == b));
}

TEST(StrBucketList, LockedListRefusesChanges)
{
    TXLSStringBucketList list;
    list.Add(QStringLiteral("a"), 1);
    // The lock blocks Add and Clear but not lookups. "b" must stay unknown after its refused Add,
    // and "a" must survive the refused Clear.
    list.SetLocked(true);
    EXPECT_EQ(errorText([&] { list.Add(QStringLiteral("b"), 2); }),
              QStringLiteral("Bucket List Locked"));
    EXPECT_EQ(errorText([&] { list.Clear(); }), QStringLiteral("Bucket List Locked"));
    int data = 0;
    EXPECT_TRUE(list.FindData(u"a", data));
    EXPECT_FALSE(list.FindData(u"b", data));
    list.SetLocked(false);
    list.Clear();
    EXPECT_FALSE(list.FindData(u"a", data));
    // After Clear the same text is no duplicate any more, and the lookup must give the new data 3,
    // not the old 1.
    list.Add(QStringLiteral("a"), 3);
    EXPECT_TRUE(list.FindData(u"a", data));
    EXPECT_EQ(data, 3);
}

TEST(StrBucketList, BucketGrowthAndDelete)
{
    TXLSStringBucketList list;
    const int bucket = 17;
    const QStringList texts = textsOfBucket(bucket, 100);
    // Capacity after each growth: +4 up to 8, +16 up to 64, then a quarter.
    const int expectedCaps[] = {4, 8, 12, 28, 44, 60, 76, 95, 118};
    // Index of the next expected growth step. The present capacity is expectedCaps[next - 1], or 0
    // before the first item, as a bucket starts without storage.
    int next = 0;
    for (int i = 0; i < texts.size(); ++i) {
        list.Add(texts[i], i);
        // A capacity other than the last one seen means that this Add made the bucket grow. The
        // steps come with items 1, 5, 9, 13, 29, 45, 61, 77 and 96. For example 76 grows by 76 / 4
        // = 19 to 95, and 95 by 23 (the quarter rounded down) to 118.
        if (list.BucketCapacity(bucket) != (next ? expectedCaps[next - 1] : 0)) {
            // Stops the test before a surplus growth step could read past the end of expectedCaps.
            ASSERT_LT(next, int(std::size(expectedCaps)));
            EXPECT_EQ(list.BucketCapacity(bucket), expectedCaps[next]) << "after " << i + 1;
            ++next;
        }
    }
    EXPECT_EQ(next, 9); // the 96th item needed the step from 95 to 118
    EXPECT_EQ(list.BucketCapacity(bucket), 118);
    EXPECT_EQ(list.BucketItemCount(bucket), 100);
    // Growing must keep both texts and data, so the whole bucket is looked up again after nine
    // reallocations.
    for (int i = 0; i < texts.size(); ++i) {
        int data = -1;
        ASSERT_TRUE(list.FindData(texts[i], data));
        ASSERT_EQ(data, i);
    }

    // Deleting moves the later items down.
    int b, p;
    ASSERT_TRUE(list.Find(texts[70], b, p));
    // DeleteAt returns the data of the removed item. The texts went into one bucket in order, so
    // position, index and data are all 70 here.
    EXPECT_EQ(list.DeleteAt(b, p), 70);
    EXPECT_EQ(list.BucketItemCount(bucket), 99);
    int data = -1;
    EXPECT_FALSE(list.FindData(texts[70], data));
    for (int i : {69, 71, 99}) {
        ASSERT_TRUE(list.Find(texts[i], b, p));
        // Items before the gap keep their position and later ones move down by one: 69 stays at
        // 69, 71 moves to 70 and 99 to 98. Their data moves with them and keeps its value.
        EXPECT_EQ(p, i < 70 ? i : i - 1);
        EXPECT_TRUE(list.FindData(texts[i], data));
        EXPECT_EQ(data, i);
    }
    // 99 items are left at positions 0 to 98, so 99 is the first invalid one. The check has to use
    // the item count, as the capacity of 118 would let it through.
    EXPECT_THROW(list.DeleteAt(bucket, 99), EXLSError);
    EXPECT_THROW(list.DeleteAt(bucket, -1), EXLSError);
    EXPECT_THROW(list.DeleteAt(256, 0), EXLSError);

    list.Clear();
    EXPECT_EQ(list.BucketItemCount(bucket), 0);
    EXPECT_FALSE(list.FindData(texts[0], data));
}

TEST(StrBucketList, CreateFromTexts)
{
    const QStringList names{"worksheet", "sheetData", "row", "c", "v", ""};
    // The data of a text is its index in the list passed in, so "worksheet" gives 0 and "row"
    // gives 2.
    auto list = TXLSStringBucketList::CreateFromTexts(names);
    for (int i = 0; i < names.size(); ++i) {
        int data = -1;
        ASSERT_TRUE(list->FindData(names[i], data)) << i;
        EXPECT_EQ(data, i);
    }
    // A repeated text raises; the later index does not silently replace the earlier one.
    EXPECT_THROW(TXLSStringBucketList::CreateFromTexts({"a", "b", "a"}), EXLSError);
}

// ---------------------------------------------------------------------------------------------
// Formula values

TEST(FormulaValue, SettersAndCellCount)
{
    // One record is used for the whole test, so a setter that forgot to change ValType would show
    // up as the type of the step before.
    TFormulaValue v;
    SetFormulaValueString(v, QStringLiteral("abc"));
    EXPECT_EQ(v.ValType, fvString);
    EXPECT_EQ(FormulaValueAsString(v), QStringLiteral("abc"));
    EXPECT_EQ(FormulaValueCellCount(v), 1);
    SetFormulaValueFloat(v, 2.5);
    EXPECT_EQ(v.ValType, fvFloat);
    EXPECT_EQ(v.FVFloat, 2.5);
    // The record held "abc" a moment ago, but once it is a number its string form must be empty.
    EXPECT_EQ(FormulaValueAsString(v), QString());
    SetFormulaValueArea(v, 2, 3, 4, 10);
    EXPECT_EQ(v.ValType, fvArea);
    // The arguments are first column, first row, last column, last row, with both ends counted: (4
    // - 2 + 1) * (10 - 3 + 1) = 24 cells.
    EXPECT_EQ(FormulaValueCellCount(v), 3 * 8);
    SetFormulaValueArea3d(v, 0, 0, 16383, 0xFFFFF, 7);
    EXPECT_EQ(v.FVFields[4], 7u);
    // The full Excel 2007 sheet has 2^34 = 17,179,869,184 cells, which needs a 64-bit count and a
    // 64-bit product.
    EXPECT_EQ(FormulaValueCellCount(v), 16384LL * 0x100000LL); // no 32-bit overflow
    SetFormulaValueRef3d(v, 1, 2, 3);
    EXPECT_EQ(FormulaValueCellCount(v), 1);
    EXPECT_EQ((std::array{v.FVFields[0], v.FVFields[1], v.FVFields[2]}), (std::array{1u, 2u, 3u}));
    SetFormulaValueRef(v, 5, 6);
    EXPECT_EQ(v.ValType, fvRef);
    SetFormulaValueError(v, 42);
    EXPECT_EQ(v.ValType, fvError);
    EXPECT_EQ(v.FVError, 42);
    SetFormulaValueBoolean(v, true);
    EXPECT_EQ(v.ValType, fvBoolean);
    EXPECT_TRUE(v.FVBoolean);
    SetFormulaValueEmpty(v);
    EXPECT_EQ(v.ValType, fvEmpty);
}

TEST(FormulaValue, Compare)
{
    // Small builders for one value of each type, so that the comparisons below read as single
    // lines.
    auto num = [](double d) { TFormulaValue v; SetFormulaValueFloat(v, d); return v; };
    auto boolean = [](bool b) { TFormulaValue v; SetFormulaValueBoolean(v, b); return v; };
    auto str = [](const char *s) { TFormulaValue v; SetFormulaValueString(v, QString::fromUtf8(s)); return v; };
    auto err = [](int e) { TFormulaValue v; SetFormulaValueError(v, std::uint8_t(e)); return v; };
    auto empty = [] { TFormulaValue v; SetFormulaValueEmpty(v); return v; };

    double d = 1234;
    EXPECT_TRUE(CompareFormulaValues(num(3), num(1.5), d));
    // For numbers the result is the difference itself, 3 - 1.5, and not just its sign.
    EXPECT_EQ(d, 1.5);
    EXPECT_TRUE(CompareFormulaValues(boolean(false), boolean(true), d));
    EXPECT_EQ(d, -1);
    EXPECT_TRUE(CompareFormulaValues(boolean(true), boolean(true), d));
    EXPECT_EQ(d, 0);
    EXPECT_TRUE(CompareFormulaValues(str("abc"), str("abd"), d));
    EXPECT_LT(d, 0);
    EXPECT_TRUE(CompareFormulaValues(str("b"), str("B"), d)); // case-sensitive
    EXPECT_GT(d, 0);
    EXPECT_TRUE(CompareFormulaValues(str("x"), str("x"), d));
    EXPECT_EQ(d, 0);
    EXPECT_TRUE(CompareFormulaValues(empty(), empty(), d));
    EXPECT_EQ(d, 0);

    // A marker value. The four comparisons that return false must leave the output alone, so it
    // still has to be 1234 after them.
    d = 1234;
    EXPECT_FALSE(CompareFormulaValues(num(1), str("1"), d));
    EXPECT_FALSE(CompareFormulaValues(num(1), boolean(true), d));
    // Error values are not comparable even when their codes are equal.
    EXPECT_FALSE(CompareFormulaValues(err(7), err(7), d));
    EXPECT_FALSE(CompareFormulaValues(err(7), num(1), d));
    EXPECT_EQ(d, 1234);

    TFormulaValue r1, r2;
    SetFormulaValueRef(r1, 1, 1);
    SetFormulaValueRef(r2, 1, 1);
    // Two references of the same type raise, while references of different types just return false
    // as below. The type check thus comes before the check for comparable types.
    EXPECT_EQ(errorText([&] { CompareFormulaValues(r1, r2, d); }),
              QStringLiteral("Illegal value in comparision"));
    SetFormulaValueArea3d(r2, 1, 1, 1, 1, 1);
    EXPECT_FALSE(CompareFormulaValues(r1, r2, d)); // different types
    // Now both sides are 3D areas, so the types agree and the comparison has to raise.
    r1 = r2;
    EXPECT_THROW(CompareFormulaValues(r1, r2, d), EXLSError);
}

// ---------------------------------------------------------------------------------------------
// TXLSWideStringList

TEST(WideStringList, ItemsAndChangeEvents)
{
    TXLSWideStringList list;
    int changes = 0;
    list.OnChange = [&](TXLSWideStringList *sender) {
        EXPECT_EQ(sender, &list);
        ++changes;
    };
    EXPECT_EQ(list.Add(QStringLiteral("a")), 0);
    EXPECT_EQ(list.AddValue(QStringLiteral("b"), 7), 1);
    EXPECT_EQ(changes, 2);
    // Add stores the value 0 with its text, while AddValue stores the one it is given.
    EXPECT_EQ(list.Values(0), 0);
    EXPECT_EQ(list.Values(1), 7);
    // Reading outside the list gives an empty text or 0 and does not raise. Writing outside it
    // raises, as the SetString calls below show.
    EXPECT_EQ(list.Strings(2), QString());
    EXPECT_EQ(list.Values(-1), 0);

    list.SetString(0, QStringLiteral("A"));
    list.SetString(2, QStringLiteral("c")); // i == Count appends
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(changes, 4);
    // With three items index 3 would still append, so 4 is the first index that is refused. A
    // refused call must neither change the list nor fire OnChange.
    EXPECT_EQ(errorText([&] { list.SetString(4, QStringLiteral("x")); }),
              QStringLiteral("Index out of range"));
    EXPECT_THROW(list.SetString(-1, QStringLiteral("x")), EXLSError);
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(changes, 4);

    EXPECT_EQ(list.ConcatText(), QStringLiteral("Abc"));
    // GetText ends the last line with CR LF too, whereas ConcatText puts nothing between the
    // items.
    EXPECT_EQ(list.GetText(), QStringLiteral("A\r\nb\r\nc\r\n"));
    EXPECT_EQ(list.GetTextPrefixed(QStringLiteral("Attribute")),
              QStringLiteral("Attribute A\r\nAttribute b\r\nAttribute c\r\n"));

    // Changes made between BeginUpdate and EndUpdate fire no event, so the count stays at 4
    // through the Add and the Clear.
    list.BeginUpdate();
    list.Add(QStringLiteral("d"));
    list.Clear();
    EXPECT_EQ(changes, 4);
    list.EndUpdate();
    list.Clear();
    // EndUpdate and the Clear of the already empty list raise the count by exactly one between
    // them.
    EXPECT_EQ(changes, 5);
    EXPECT_EQ(list.Count(), 0);
}

TEST(WideStringList, SetTextLineEndings)
{
    // A line end is CR, LF, VT, FF, U+2028 or U+2029, and a CR or LF after a CR, LF or U+2028 is
    // taken as part of it. So three LFs make two line ends, the first of two characters and the
    // second of one, with an empty line between them. A line end at the very end of the text adds
    // no further item.
    struct Case {
        const char16_t *text;
        QStringList items;
    } cases[] = {
        {u"", {}},
        {u"one", {"one"}},
        {u"one\r\ntwo", {"one", "two"}},
        {u"one\r\ntwo\r\n", {"one", "two"}},
        {u"one\n\ntwo", {"one", "two"}},  // the second LF belongs to the first line end
        {u"one\n\n\ntwo", {"one", "", "two"}},
        {u"one\r\rtwo", {"one", "two"}},
        {u"one\n\rtwo", {"one", "two"}},
        {u"one\r\n\r\ntwo", {"one", "", "two"}},
        {u"a\vb\fc", {"a", "b", "c"}},
        {u"a\u2028b\u2029c", {"a", "b", "c"}},
        {u"a\u2028\nb", {"a", "b"}},
        {u"\r\n", {""}},
        {u"\na", {"", "a"}},
        {u"a\tb ", {"a\tb "}},
    };
    for (const Case &c : cases) {
        TXLSWideStringList list;
        // The old item shows that SetText replaces the contents, even when the new text gives no
        // items.
        list.Add(QStringLiteral("old"));
        list.SetText(QString::fromUtf16(c.text));
        QStringList got;
        for (int i = 0; i < list.Count(); ++i)
            got << list.Strings(i);
        // The text is printed as hex because its control characters would not be visible in a
        // failure message.
        EXPECT_EQ(got, c.items) << QString::fromUtf16(c.text).toUtf8().toHex().data();
    }
}

TEST(WideStringList, AddAfterBlank)
{
    TXLSWideStringList list;
    // Keeps what follows the first blank and trims it, so the second blank and the trailing ones
    // go too. A blank at position 0 does not count as a separator, which leaves " leading" whole.
    // A text without a blank is kept, and "x " leaves an empty item.
    list.AddAfterBlank(QStringLiteral("Attribute  VB_Name = \"Module1\"  "));
    list.AddAfterBlank(QStringLiteral(" leading"));
    list.AddAfterBlank(QStringLiteral("noblank"));
    list.AddAfterBlank(QStringLiteral("x "));
    EXPECT_EQ(list.Strings(0), QStringLiteral("VB_Name = \"Module1\""));
    EXPECT_EQ(list.Strings(1), QStringLiteral(" leading"));
    EXPECT_EQ(list.Strings(2), QStringLiteral("noblank"));
    EXPECT_EQ(list.Strings(3), QString());

    TXLSValueWideStringList values;
    EXPECT_EQ(values.NameValueSeparator(), QChar(u'='));
}
