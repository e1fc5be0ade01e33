// The undo history without a widget: a plain document behind IHexUndoTarget is enough to record,
// undo and redo edits, with the editing state of each record handed back to the target.
#include "MPHUndoStorage.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// Each document call goes straight to the THexDocument, so the test can edit it directly and
// compare its bytes without any widget.
class TPlainTarget : public IHexUndoTarget {
public:
    THexDocument doc;
    // The test fills this before each record is created. RestoreEditState overwrites it, so
    // EditState then reports the restored state.
    THexEditState state;
    std::vector<THexEditState> restored;
    int changes = 0, bookmarkEvents = 0;

    THexDocument &Document() override { return doc; }
    const THexDocument &Document() const override { return doc; }
    bool HasChanged(int64_t index) const override { return doc.Marked(index); }
    void SetChanged(int64_t index, bool changed) override { doc.SetMarked(index, changed); }
    void CutChangedBits(int64_t index) override { doc.CutMarks(index); }
    void WriteBuffer(const char *data, int64_t index, int64_t count) override { doc.Write(data, index, count); }
    void InternalInsert(int64_t index, const char *data, int64_t count) override { doc.Insert(index, data, count); }
    void InternalDelete(int64_t index, int64_t count) override { doc.Remove(index, count); }
    void InternalSetSize(int64_t size) override { doc.Resize(size); }
    THexEditState EditState() const override { return state; }
    void RestoreEditState(uint32_t flags, int64_t caretPos, uint8_t translation, uint8_t bpu, bool hasSel,
                          int64_t s, int64_t e, int64_t a) override
    {
        THexEditState r;
        r.flags = flags;
        r.caret = caretPos;
        r.translation = translation;
        r.bytesPerUnit = bpu;
        // Without a selection, s, e and a are ignored and the selection fields keep the defaults
        // of THexEditState.
        if (hasSel) {
            r.selStart = s;
            r.selEnd = e;
            r.selAnchor = a;
        }
        restored.push_back(r);
        state = r;
    }
    // 1048576 bytes is far above the four small records made here, so trimming cannot disturb the
    // count of 4.
    int MaxUndo() const override { return 1 << 20; }
    void Changed() override { ++changes; }
    void BookmarksRestored() override { ++bookmarkEvents; }
};

QByteArray bytes(const THexDocument &d) { return d.Bytes(); }

} // namespace

TEST(UndoTarget, EditsUndoneAndRedoneOnAPlainDocument)
{
    TPlainTarget t;
    // Filled before any record exists, so this insert is not part of the history and undo ends at
    // ABCDEFGH.
    t.doc.Insert(0, "ABCDEFGH", 8);
    TMPHUndoStorage undo(t);

    struct Step {
        const char *what;
        int kind;
        // For the replace step, count is the new length and replCount the old one: 1 and 4 turn
        // y12EFGH into y12Z.
        int64_t pos, count, replCount;
        std::function<void()> edit;
        QByteArray after;
    };
    // Each step works on the result of the one before, so positions refer to the already edited
    // bytes and the order matters.
    const Step steps[] = {
        {"change", ufKindBytesChanged, 2, 2, 0, [&] { t.doc.Write("xy", 2, 2); t.doc.SetMarked(2, true); }, "ABxyEFGH"},
        {"remove", ufKindByteRemoved, 0, 3, 0, [&] { t.doc.Remove(0, 3); }, "yEFGH"},
        {"insert", ufKindInsertBuffer, 1, 2, 0, [&] { t.doc.Insert(1, "12", 2); }, "y12EFGH"},
        {"replace", ufKindReplace, 3, 1, 4, [&] { t.doc.Remove(3, 4); t.doc.Insert(3, "Z", 1); }, "y12Z"},
    };
    std::vector<QByteArray> before;
    int caret = 0;
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        // Carets run from 1 to 4, so the record of steps[i] must hand back i + 1.
        t.state.caret = ++caret;
        t.state.flags = ufFlagModified;
        before.push_back(bytes(t.doc));
        // The record has to come before the edit, while the bytes it saves are still the old ones.
        undo.CreateUndo(s.kind, s.pos, s.count, s.replCount, QString());
        s.edit();
        ASSERT_EQ(bytes(t.doc), s.after);
    }
    ASSERT_EQ(undo.Count(), 4);
    // Undone newest first: the bytes and the caret of before each edit come back.
    for (int i = 3; i >= 0; --i) {
        SCOPED_TRACE(steps[i].what);
        ASSERT_TRUE(undo.Undo());
        EXPECT_EQ(bytes(t.doc), before[std::size_t(i)]);
        ASSERT_FALSE(t.restored.empty());
        EXPECT_EQ(t.restored.back().caret, i + 1);
        EXPECT_TRUE(t.restored.back().flags & ufFlagModified);
    }
    EXPECT_FALSE(t.doc.Marked(2));  // the mark of before the change
    // One notification for each undo, and none from recording or from the direct edits.
    EXPECT_EQ(t.changes, 4);
    // One redo step: the first edit again, and the history holds it once more.
    ASSERT_TRUE(undo.CanRedo());
    ASSERT_TRUE(undo.Redo());
    EXPECT_EQ(bytes(t.doc), QByteArray("ABxyEFGH"));
    EXPECT_EQ(t.bookmarkEvents, 1);
    EXPECT_EQ(undo.Count(), 1);
    // Four edits were undone, but only the last one undone could be redone.
    EXPECT_FALSE(undo.CanRedo());
}
