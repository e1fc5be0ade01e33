// The undo history of the hex editor: record layout, trimming, undo and redo of every kind.
#include "CustomHexEditor.h"
#include "HexEditorError.h"
#include "MPHUndoStorage.h"
#include "HexTestUtil.h"

#include <QBuffer>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using hextest::bytes;
using hextest::load;

QByteArray pattern(int n) { return hextest::pattern(n, 3, 1); }

// Raw buffer access for records the editing keys do not create (nibble shifts, whole data).
class TestEditor : public TCustomHexEditor {
public:
    using TCustomHexEditor::InternalSetSize;
};

uint32_t le32(const QByteArray &b, int off)
{
    return uint8_t(b[off]) | uint8_t(b[off + 1]) << 8 | uint8_t(b[off + 2]) << 16 |
           uint32_t(uint8_t(b[off + 3])) << 24;
}

// Everything undo and redo restore.
struct View {
    QByteArray data;
    int col, row;
    int64_t selStart, selEnd, selAnchor;
    bool insert, modified;
    std::vector<bool> changed;
    std::vector<int64_t> bookmarks;
    bool operator==(const View &) const = default;
};

View view(TCustomHexEditor &e)
{
    View v{e.Data(), e.Col(), e.Row(), e.SelStart(), e.SelEnd(), e.SelAnchor(), e.InsertMode(),
           e.Modified(), {}, {}};
    for (int64_t i = 0; i < e.GetDataSize(); ++i)
        v.changed.push_back(e.HasChanged(i));
    for (int n = 0; n < 10; ++n)
        v.bookmarks.push_back(e.Bookmark(n).mPosition);
    return v;
}

void PrintTo(const View &v, std::ostream *os)
{
    *os << v.data.toHex(' ').constData() << " caret " << v.col << "," << v.row << " sel "
        << v.selStart << ".." << v.selEnd << " ins " << v.insert << " mod " << v.modified;
}

} // namespace

TEST(HexUndoRecord, LayoutOfOneByteChange)
{
    TCustomHexEditor e;
    load(e, pattern(40));
    e.MoveCaretToCell(2 * 5 + 3, 2); // second digit of byte 5
    e.ChangeByte(5, 0xEE);
    const QByteArray s = e.UndoStorage().Stream();
    ASSERT_EQ(s.size(), 34);
    EXPECT_EQ(le32(s, 0), 34u);
    EXPECT_EQ(le32(s, 4), 0x4000u | 0x1u); // kind 0, caret on the second nibble
    EXPECT_EQ(le32(s, 8), 5u);             // caret position
    EXPECT_EQ(le32(s, 12), 5u);            // position
    EXPECT_EQ(le32(s, 16), 1u);            // count
    EXPECT_EQ(le32(s, 20), 0u);            // replaced count
    EXPECT_EQ(uint8_t(s[24]), 0);          // tkAsIs
    EXPECT_EQ(uint8_t(s[25]), 1);          // bytes per unit
    EXPECT_EQ(s.mid(26, 3), QByteArray(3, '\0'));
    EXPECT_EQ(uint8_t(s[29]), uint8_t(pattern(40)[5])); // the byte before the change
    EXPECT_EQ(le32(s, 30), 34u);
    EXPECT_EQ(e.UndoDescription(), "Change Byte(s)");
}

TEST(HexUndoRecord, LayoutWithTextAndSelection)
{
    TCustomHexEditor e;
    load(e, pattern(40));
    e.ChangeByte(0, 0x99); // modified from now on
    e.SetSelection(4, 4, 6);
    e.MoveCaretToCell(2 * 16 + 3 + 4, 2); // character of byte 4
    e.DeleteSelection(QStringLiteral("Cut"));
    const QByteArray all = e.UndoStorage().Stream();
    const QByteArray s = all.mid(34);
    const int size = 3 + 33 + 3 + 4 + 12;
    ASSERT_EQ(s.size(), size);
    EXPECT_EQ(le32(s, 0), uint32_t(size));
    EXPECT_EQ(le32(s, 4), 0x2u | 0x2000u | 0x8000u | 0x10000u | 0x100000u);
    EXPECT_EQ(le32(s, 12), 4u);
    EXPECT_EQ(le32(s, 16), 3u);
    EXPECT_EQ(s.mid(29, 3), pattern(40).mid(4, 3));
    EXPECT_EQ(s.mid(32, 3), "Cut");
    EXPECT_EQ(le32(s, 35), 3u);
    EXPECT_EQ(le32(s, 39), 4u); // selection start, end, anchor
    EXPECT_EQ(le32(s, 43), 6u);
    EXPECT_EQ(le32(s, 47), 4u);
    EXPECT_EQ(le32(s, 51), uint32_t(size));
    EXPECT_EQ(e.UndoDescription(), "Cut");
}

TEST(HexUndoStorage, TrimsOldestAboveMaxUndo)
{
    TCustomHexEditor e;
    load(e, pattern(64));
    e.SetMaxUndo(100);
    TMPHUndoStorage &u = e.UndoStorage();
    // kind 1 with 7 saved bytes: records of 40 bytes
    for (int i = 0; i < 3; ++i)
        u.CreateUndo(ufKindByteRemoved, i, 7, 0, QString());
    EXPECT_EQ(u.Size(), 120); // 80 was not above 100, so the third came without trimming
    EXPECT_EQ(u.Count(), 3);
    u.CreateUndo(ufKindByteRemoved, 3, 7, 0, QString());
    EXPECT_EQ(u.Size(), 120); // the oldest went first
    EXPECT_EQ(u.Count(), 3);
    EXPECT_EQ(le32(u.Stream(), 12), 1u); // the record of position 1 is now the oldest
}

TEST(HexUndoStorage, CorruptOldestRecordEmptiesHistory)
{
    TCustomHexEditor e;
    load(e, pattern(64));
    e.SetMaxUndo(50);
    e.ChangeByte(0, 0xF0);
    e.ChangeByte(1, 0xF1);
    e.UndoStorage().PokeUInt32(0, 7); // size field of the oldest record below 30
    e.ChangeByte(2, 0xF2);
    EXPECT_EQ(e.UndoStorage().Count(), 1);
    EXPECT_EQ(e.UndoStorage().Size(), 34);
    EXPECT_TRUE(e.Undo());
    EXPECT_EQ(e.GetDataByte(2), uint8_t(pattern(64)[2]));
    EXPECT_FALSE(e.CanUndo());
}

TEST(HexUndoStorage, RoundTripOfEveryEdit)
{
    struct Case {
        const char *name;
        std::function<void(TCustomHexEditor &)> prepare;
        std::function<void(TCustomHexEditor &)> edit;
        QString description;
    } cases[] = {
        {"change byte", {}, [](TCustomHexEditor &e) { e.ChangeByte(3, 0xAA); }, "Change Byte(s)"},
        {"change a changed byte",
         [](TCustomHexEditor &e) { e.ChangeByte(3, 0x55); },
         [](TCustomHexEditor &e) { e.ChangeByte(3, 0xAA); }, "Change Byte(s)"},
        {"change two bytes", {}, [](TCustomHexEditor &e) { e.ChangeTwoBytes(6, 1, 2); },
         "Change Byte(s)"},
        {"insert", {}, [](TCustomHexEditor &e) { e.InsertBuffer(bytes({7, 8, 9}), 4); },
         "Insert Buffer"},
        {"append", {}, [](TCustomHexEditor &e) { e.AppendBuffer(bytes({7, 8, 9})); },
         "Append Buffer"},
        {"replace longer", [](TCustomHexEditor &e) { e.SetSelection(2, 2, 3); },
         [](TCustomHexEditor &e) { e.ReplaceSelection(bytes({7, 8, 9, 10})); }, "Replace"},
        {"replace shorter keeping caret", {},
         [](TCustomHexEditor &e) { e.Replace(10, 5, bytes({7})); }, "Replace"},
        {"replace in place keeping caret", {}, [](TCustomHexEditor &e) { e.Replace(1, 2, bytes({7, 8})); },
         "Replace"},
        {"delete selection", [](TCustomHexEditor &e) { e.SetSelection(12, 5, 12); },
         [](TCustomHexEditor &e) { e.DeleteSelection(); }, "Remove Data"},
        {"insert mode typing",
         [](TCustomHexEditor &e) {
             e.SetInsertMode(true);
             e.MoveCaretToCell(6, 2);
         },
         [](TCustomHexEditor &e) { QTest::keyClick(&e, Qt::Key_C); }, "Insert Buffer"},
        {"bookmarks come back with redo", [](TCustomHexEditor &e) { e.SetBookmark(1, 15, false); },
         [](TCustomHexEditor &e) { e.InsertBuffer(bytes({1, 2}), 0); }, "Insert Buffer"},
        {"own description", {},
         [](TCustomHexEditor &e) { e.InsertBuffer(bytes({1}), 0, QStringLiteral("Data Dropped")); },
         "Data Dropped"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TCustomHexEditor e;
        load(e, pattern(20));
        if (c.prepare)
            c.prepare(e);
        const View before = view(e);
        const int count = e.UndoStorage().Count();
        c.edit(e);
        const View after = view(e);
        ASSERT_NE(before.data, after.data);
        EXPECT_TRUE(after.modified);
        EXPECT_EQ(e.UndoDescription(), c.description);
        ASSERT_TRUE(e.CanUndo());
        EXPECT_FALSE(e.CanRedo());
        EXPECT_TRUE(e.Undo());
        EXPECT_EQ(view(e).data, before.data);
        EXPECT_EQ(view(e).changed, before.changed);
        if (!QByteArray(c.name).endsWith("keeping caret")) {
            EXPECT_EQ(view(e).col, before.col);
            EXPECT_EQ(view(e).row, before.row);
        } else {
            // the replaced range was recorded instead of the caret
            EXPECT_TRUE(e.HasSelection());
            EXPECT_EQ(e.GetCaretPosition(), e.SelStart());
            EXPECT_EQ(e.SelStart(), QByteArray(c.name).startsWith("replace in place") ? 1 : 10);
        }
        EXPECT_EQ(view(e).modified, before.modified);
        EXPECT_EQ(view(e).insert, before.insert);
        EXPECT_EQ(e.UndoStorage().Count(), count);
        ASSERT_TRUE(e.CanRedo());
        EXPECT_TRUE(e.Redo());
        EXPECT_EQ(view(e), after);
        EXPECT_EQ(e.UndoDescription(), c.description);
        EXPECT_TRUE(e.Undo());
        EXPECT_EQ(view(e).data, before.data);
    }
}

TEST(HexUndoStorage, TwoByteChangeRestoresBothMarks)
{
    TCustomHexEditor e;
    load(e, pattern(8));
    e.ChangeByte(3, 0x11); // byte 3 marked, byte 4 not
    e.ChangeTwoBytes(3, 0x22, 0x33);
    EXPECT_TRUE(e.HasChanged(3));
    EXPECT_TRUE(e.HasChanged(4));
    e.Undo();
    EXPECT_EQ(e.GetDataByte(3), 0x11);
    EXPECT_EQ(e.GetDataByte(4), uint8_t(pattern(8)[4]));
    EXPECT_TRUE(e.HasChanged(3));
    EXPECT_FALSE(e.HasChanged(4));
    e.Undo();
    EXPECT_FALSE(e.HasChanged(3));
    EXPECT_FALSE(e.Modified());
    EXPECT_EQ(e.Data(), pattern(8));
}

TEST(HexUndoStorage, LoadLeavesNothingAndNewEditDropsRedo)
{
    TCustomHexEditor e;
    load(e, pattern(8));
    EXPECT_FALSE(e.CanUndo());
    EXPECT_FALSE(e.Undo());
    e.ChangeByte(0, 0x10);
    e.ChangeByte(1, 0x11);
    e.Undo();
    EXPECT_TRUE(e.CanRedo());
    e.ChangeByte(2, 0x12);
    EXPECT_FALSE(e.CanRedo());
    EXPECT_FALSE(e.Redo());
    EXPECT_EQ(e.UndoStorage().Count(), 2);
}

TEST(HexUndoStorage, GroupUndoesAllMembersAndCannotBeRedone)
{
    TCustomHexEditor e;
    load(e, pattern(16));
    e.ChangeByte(0, 0xA0);
    e.ChangeByte(1, 0xA1);
    e.InsertBuffer(bytes({1, 2, 3}), 5);
    e.AppendBuffer(bytes({4}));
    e.CombineUndo(3, QStringLiteral("Three at once"));
    EXPECT_EQ(e.UndoDescription(), "Three at once");
    EXPECT_EQ(e.UndoStorage().Count(), 5);
    EXPECT_TRUE(e.Undo());
    QByteArray expect = pattern(16);
    expect[0] = char(0xA0);
    EXPECT_EQ(e.Data(), expect);
    EXPECT_FALSE(e.CanRedo());
    EXPECT_EQ(e.UndoStorage().Count(), 1);
    EXPECT_EQ(e.UndoDescription(), "Change Byte(s)");
    // a group larger than the history is refused
    EXPECT_THROW(e.CombineUndo(2), EHexEditor);
}

TEST(HexUndoStorage, UpdateBracketRecordsNothing)
{
    TCustomHexEditor e;
    load(e, pattern(8));
    e.BeginUpdate();
    e.ChangeByte(0, 0x77);
    EXPECT_TRUE(e.Modified());
    EXPECT_FALSE(e.CanUndo());
    e.EndUpdate();
    e.EndUpdate(); // never below 0
    EXPECT_EQ(e.UndoStorage().UpdateCount(), 0);
    EXPECT_EQ(e.UndoStorage().Size(), 0);
}

TEST(HexUndoStorage, WholeDataAndNibbleRecords)
{
    TestEditor e;
    load(e, bytes({0x12, 0x34, 0x56, 0x78}));
    // all data saved, then the buffer changes size behind the history's back
    e.UndoStorage().CreateUndo(ufKindAllData, 0, 0, 0, QString());
    e.InternalSetSize(2);
    e.SetDataByte(0, 0xFF);
    EXPECT_EQ(e.UndoDescription(), "All data saved");
    EXPECT_TRUE(e.Undo());
    EXPECT_EQ(e.Data(), bytes({0x12, 0x34, 0x56, 0x78}));
    EXPECT_TRUE(e.Redo());
    EXPECT_EQ(e.Data(), bytes({0xFF, 0x34}));

    // a nibble inserted in front of byte 1: everything after moves half a byte on
    load(e, bytes({0x12, 0x34, 0x56, 0x78}));
    e.UndoStorage().CreateUndo(ufKindNibbleInsert, 1, 1, 0, QString());
    e.InternalSetSize(5);
    for (auto [i, v] : {std::pair{1, 0xA3}, {2, 0x45}, {3, 0x67}, {4, 0x80}})
        e.SetDataByte(i, uint8_t(v));
    EXPECT_TRUE(e.Undo());
    EXPECT_EQ(e.Data().toHex(), "12345678");
    EXPECT_TRUE(e.Redo());
    EXPECT_EQ(e.Data().toHex(), "12a3456780");

    // a nibble deleted from byte 1: the rest moves half a byte back. Its undo puts the nibble
    // back and keeps the size: shrinking by a byte as for an inserted nibble would drop the
    // last byte, 78, which the shift has just restored.
    load(e, bytes({0x12, 0x34, 0x56, 0x78}));
    e.UndoStorage().CreateUndo(ufKindNibbleDelete, 1, 1, 0, QString());
    for (auto [i, v] : {std::pair{1, 0x45}, {2, 0x67}, {3, 0x80}})
        e.SetDataByte(i, uint8_t(v));
    EXPECT_TRUE(e.Undo());
    EXPECT_EQ(e.Data().toHex(), "12345678");
    EXPECT_TRUE(e.Redo());
    EXPECT_EQ(e.Data().toHex(), "12456780");
}

// Redo puts back the change mark of the byte a nibble record touched, as it does for a change
// of bytes: the mark the byte had before the undo, whichever way the undo changed it.
TEST(HexUndoStorage, RedoRestoresMarksOfNibbleRecords)
{
    for (int kind : {int(ufKindNibbleInsert), int(ufKindNibbleDelete)}) {
        for (bool markedWhenRecorded : {true, false}) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << " marked " << markedWhenRecorded);
            TestEditor e;
            load(e, bytes({0x12, 0x34, 0x56, 0x78}));
            e.SetChanged(1, markedWhenRecorded);
            e.UndoStorage().CreateUndo(kind, 1, 1, 0, QString());
            e.SetChanged(1, !markedWhenRecorded); // the edit changed the mark
            if (kind == ufKindNibbleInsert)
                e.InternalSetSize(5);
            EXPECT_TRUE(e.Undo());
            EXPECT_EQ(e.HasChanged(1), markedWhenRecorded);
            EXPECT_TRUE(e.Redo());
            EXPECT_EQ(e.HasChanged(1), !markedWhenRecorded);
            EXPECT_TRUE(e.Undo());
            EXPECT_EQ(e.HasChanged(1), markedWhenRecorded);
        }
    }
}

// A group follows the rule of every record: none on an empty buffer.
TEST(HexUndoStorage, GroupRefusedOnEmptyData)
{
    TCustomHexEditor e;
    load(e, bytes({0x12, 0x34}));
    e.ChangeByte(0, 0x99);
    e.SelectAll();
    e.DeleteSelection();
    ASSERT_EQ(e.GetDataSize(), 0);
    ASSERT_EQ(e.UndoStorage().Count(), 2);
    try {
        e.CombineUndo(2);
        ADD_FAILURE() << "group accepted";
    } catch (const EHexEditor &x) {
        EXPECT_EQ(x.message(), "Cannot update undo storage");
    }
    EXPECT_EQ(e.UndoStorage().Count(), 2);
    EXPECT_TRUE(e.Undo());
    EXPECT_TRUE(e.Undo());
    EXPECT_EQ(e.Data(), bytes({0x12, 0x34}));
    // with data, and also while the size is fixed, a group of what the history holds is fine
    e.ChangeByte(0, 1);
    e.ChangeByte(1, 2);
    e.SetNoSizeChange(true);
    e.CombineUndo(2, QStringLiteral("Both"));
    EXPECT_EQ(e.UndoDescription(), "Both");
}

TEST(HexUndoStorage, ConvertAndCursorMovementRecords)
{
    TestEditor e;
    // a conversion of bytes 1..2 in place: undo writes the old bytes back, redo the new ones
    load(e, bytes({0x12, 0x34, 0x56, 0x78}));
    e.ChangeByte(0, 0x99);
    e.UndoStorage().CreateUndo(ufKindConvert, 1, 2, 0, QString());
    e.SetDataByte(1, 0xCB);
    e.SetDataByte(2, 0xA9);
    EXPECT_EQ(e.UndoDescription(), "Convert");
    EXPECT_TRUE(e.Undo());
    EXPECT_EQ(e.Data().toHex(), "99345678");
    EXPECT_TRUE(e.HasChanged(0)); // marks before the converted range stay
    EXPECT_TRUE(e.Redo());
    EXPECT_EQ(e.Data().toHex(), "99cba978");
    EXPECT_TRUE(e.Undo());
    EXPECT_TRUE(e.Undo());
    EXPECT_EQ(e.Data().toHex(), "12345678");

    // a cursor movement over bytes 1..3 is recorded with that range as its selection
    load(e, bytes({0x12, 0x34, 0x56, 0x78}));
    e.UndoStorage().CreateUndo(ufKindSelection, 1, 3, 0, QString());
    const QByteArray rec = e.UndoStorage().Stream();
    ASSERT_EQ(rec.size(), 34 + 12);
    EXPECT_EQ(le32(rec, 0), 46u);
    EXPECT_EQ(le32(rec, 42), 46u);
    EXPECT_EQ(le32(rec, 4) & 0x10100u, 0x10100u); // kind 8 with a selection block
    EXPECT_EQ(le32(rec, 8), 1u);                  // caret position = position
    EXPECT_EQ(le32(rec, 30), 1u);
    EXPECT_EQ(le32(rec, 34), 3u);
    EXPECT_EQ(le32(rec, 38), 1u);
    e.SetSelection(0, 0, 0);
    EXPECT_EQ(e.UndoDescription(), "Cursor movement");
    EXPECT_TRUE(e.Undo());
    EXPECT_EQ(e.Data().toHex(), "12345678");
    EXPECT_EQ(e.SelStart(), 1);
    EXPECT_EQ(e.SelEnd(), 3);
    EXPECT_EQ(e.GetCaretPosition(), 1);
    EXPECT_TRUE(e.Redo()); // back to the state before the undo
    EXPECT_EQ(e.SelStart(), 0);
    EXPECT_EQ(e.SelEnd(), 0);
    EXPECT_EQ(e.Data().toHex(), "12345678");
}

TEST(HexUndoStorage, RefusedEditsChangeNothing)
{
    TCustomHexEditor e;
    load(e, pattern(8));
    e.SetNoSizeChange(true);
    e.SetSelection(1, 1, 2);
    for (auto edit : std::vector<std::function<void()>>{
             [&] { e.InsertBuffer(bytes({1}), 0); }, [&] { e.AppendBuffer(bytes({1})); },
             [&] { e.DeleteSelection(); }}) {
        try {
            edit();
            ADD_FAILURE() << "edit accepted";
        } catch (const EHexEditor &x) {
            EXPECT_EQ(x.message(), "Cannot update undo storage");
        }
        EXPECT_EQ(e.Data(), pattern(8));
        EXPECT_FALSE(e.Modified());
        EXPECT_FALSE(e.CanUndo());
    }
    // an equal-length replace is fine
    e.Replace(0, 2, bytes({5, 6}));
    EXPECT_EQ(e.GetDataByte(1), 6);
}

TEST(HexUndoStorage, ManyEditsWithSmallLimitKeepTheNewest)
{
    TCustomHexEditor e;
    load(e, QByteArray(256, '\0'));
    e.SetMaxUndo(34 * 10);
    for (int i = 0; i < 200; ++i)
        e.ChangeByte(i, uint8_t(i + 1));
    EXPECT_LE(e.UndoStorage().Size(), 34 * 11);
    int undone = 0;
    while (e.Undo())
        ++undone;
    EXPECT_EQ(undone, 11);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(e.GetDataByte(i), i < 189 ? uint8_t(i + 1) : 0) << i;
}
