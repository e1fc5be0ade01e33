// Caret, selection and editing of the hex editor driven by real key and mouse events.
#include "CustomHexEditor.h"
#include "HexEditorError.h"
#include "HexTestUtil.h"

#include <QBuffer>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using hextest::bytes;
using hextest::caretTo;
using hextest::load;

// With step 1 and start 0, byte i of short test data holds the value i, so an expected result such
// as 0, 1, 3, 4, 5 shows directly that the byte at offset 2 was removed.
QByteArray pattern(int n) { return hextest::pattern(n, 1, 0); }

// Turns a data offset into a viewport point for mouse events. The offset is first mapped to its
// cell, for example offset 20 in the character field is column 39, row 3 with 16 bytes per row,
// and the cell's rectangle supplies the centre. The rectangle belongs to the current layout, so
// call this after size, data and unit settings are in place.
QPoint cellCenter(TCustomHexEditor &e, int64_t pos, bool inChar = false)
{
    int c, r;
    e.GetCursorAtPos(pos, inChar, c, r);
    return e.CellRect(c, r).center();
}

// Holds an editor that is really on screen, for tests that need visible rows or mouse positions.
// Tests that only send keys and read state use a bare editor instead.
struct Shown {
    TCustomHexEditor e;
    Shown()
    {
        // The fixed size comes before show(), so the first layout already has it. The tests still
        // read the number of visible rows from the editor because it depends on the font.
        e.resize(900, 300);
        e.show();
        // EXPECT is used since a constructor cannot hold a fatal gtest assertion, which returns
        // from the function. If the window is not exposed, the test is marked failed but its body
        // still runs.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&e));
    }
};

} // namespace

// Each case loads data, sets the modes, places the caret, types the keys and then checks data,
// caret cell, change marks, invalid key count and modified flag together, so a side effect in one
// of them cannot pass unnoticed.
TEST(HexTyping, Table)
{
    // caret and second give the starting nibble, expCaret and expSecond the final one. changed
    // lists the offsets that must be marked as changed. It stays empty for the inserting cases:
    // typing 5 before a unit of two adds 50 00 at offset 2, yet none of the bytes counts as
    // changed.
    struct Case {
        const char *name;
        QByteArray data;
        int bpu;
        bool insert, swap, inChar, second;
        int64_t caret;
        const char *keys;
        QByteArray expect;
        int64_t expCaret;
        bool expSecond;
        std::vector<int64_t> changed;
    } cases[] = {
        {"first nibble", bytes({0x12, 0x34}), 1, false, false, false, false, 0, "A",
         bytes({0xA2, 0x34}), 0, true, {0}},
        {"both nibbles then next byte", bytes({0x12, 0x34}), 1, false, false, false, false, 0, "AB",
         bytes({0xAB, 0x34}), 1, false, {0}},
        {"lower-case digits", bytes({0x12, 0x34}), 1, false, false, false, false, 0, "cd",
         bytes({0xCD, 0x34}), 1, false, {0}},
        {"last nibble keeps caret", bytes({0x12, 0x34}), 1, false, false, false, true, 1, "7",
         bytes({0x12, 0x37}), 1, true, {1}},
        {"swapped nibbles", bytes({0x12}), 1, false, true, false, false, 0, "A", bytes({0x1A}), 0,
         true, {0}},
        {"same value is no change", bytes({0x12}), 1, false, false, false, false, 0, "1",
         bytes({0x12}), 0, true, {}},
        {"not a hex digit", bytes({0x12}), 1, false, false, false, false, 0, "g", bytes({0x12}), 0,
         false, {}},
        {"character field", bytes({0x12, 0x34, 0x56}), 1, false, false, true, false, 0, "xy",
         bytes({'x', 'y', 0x56}), 2, false, {0, 1}},
        {"character at the end stays", bytes({0x12, 0x34}), 1, false, false, true, false, 1, "zq",
         bytes({0x12, 'q'}), 1, false, {1}},
        {"insert a unit of two", bytes({0x11, 0x22, 0x33, 0x44}), 2, true, false, false, false, 2,
         "5", bytes({0x11, 0x22, 0x50, 0x00, 0x33, 0x44}), 2, true, {}},
        {"insert then low nibble", bytes({0x11, 0x22}), 1, true, false, false, false, 1, "5E",
         bytes({0x11, 0x5E, 0x22}), 2, false, {}},
        {"insert into empty data", QByteArray(), 1, true, false, false, false, 0, "7",
         bytes({0x70}), 0, true, {}},
        {"insert swapped", bytes({0x11}), 1, true, true, false, false, 0, "7", bytes({0x07, 0x11}),
         0, true, {}},
        {"insert characters", bytes({0x41, 0x42}), 1, true, false, true, false, 1, "cd",
         bytes({0x41, 'c', 'd', 0x42}), 3, false, {}},
        {"append characters", bytes({0x41}), 1, true, false, true, false, 1, "c",
         bytes({0x41, 'c'}), 2, false, {}},
        {"overwrite beyond data does nothing", QByteArray(), 1, false, false, false, false, 0, "5",
         QByteArray(), 0, false, {}},
    };
    for (const Case &c : cases) {
        // A fresh editor is made for each case, so modes, caret and undo state cannot leak from
        // one row into the next.
        SCOPED_TRACE(c.name);
        TCustomHexEditor e;
        int invalid = 0;
        // Counts refused keys. The handler is attached before any key is sent, so that the first
        // one is seen too.
        e.OnInvalidKey = [&](TCustomHexEditor *) { ++invalid; };
        load(e, c.data);
        e.SetBytesPerUnit(c.bpu);
        e.SetSwapNibbles(c.swap);
        e.SetInsertMode(c.insert);
        // The caret is placed after the unit size and insert mode are set, because both decide
        // which cells it may stand on. In insert mode offset 1 of one-byte data is allowed, as the
        // append case needs.
        caretTo(e, c.caret, c.inChar, c.second);
        QTest::keyClicks(&e, QString::fromLatin1(c.keys));
        // Comparing hex text rather than raw bytes makes a failure message readable.
        EXPECT_EQ(e.Data().toHex(' '), c.expect.toHex(' '));
        int col, row;
        // The expected cell is worked out by the editor's own mapping, which yields the first
        // digit of the byte. A caret on the second digit is one column further: offset 1 gives
        // column 4, and its low nibble column 5.
        e.GetCursorAtPos(c.expCaret, c.inChar, col, row);
        if (c.expSecond)
            ++col;
        // Column and row are compared instead of the offset alone, as both nibbles of a byte share
        // one offset.
        EXPECT_EQ(e.Col(), col);
        EXPECT_EQ(e.Row(), row);
        for (int64_t i = 0; i < e.GetDataSize(); ++i)
            EXPECT_EQ(e.HasChanged(i), std::count(c.changed.begin(), c.changed.end(), i) == 1) << i;
        // Only the case that types g expects a report. Typing a digit equal to the old one, or
        // typing beyond the data in overwrite mode, is not reported as an invalid key.
        EXPECT_EQ(invalid, QByteArray(c.keys) == "g" ? 1 : 0);
        // The flag must follow the content: typing 1 over the high nibble of 0x12 moves the caret
        // but leaves the editor unmodified.
        EXPECT_EQ(e.Modified(), e.Data() != c.data);
    }
}

// Covers two ways in which a key reaches the editor but must not alter the data: the read-only
// view, and a key whose text is a control character.
TEST(HexTyping, RefusedInReadOnlyViewAndForControlCharacters)
{
    TCustomHexEditor e;
    load(e, bytes({0x12, 0x34}));
    e.SetReadOnlyView(true);
    QTest::keyClicks(&e, "AB");
    EXPECT_EQ(e.Data(), bytes({0x12, 0x34}));
    // The effective caret shape depends on state: the read-only view shows ckBottom although no
    // caret kind has been set here.
    EXPECT_EQ(e.EffectiveCaretKind(), ckBottom);
    e.SetReadOnlyView(false);
    // The character field is chosen because it stores typed text as it is, without the hex digit
    // test. Without a check for control characters, Escape would write 0x1B over the first byte.
    caretTo(e, 0, true);
    QTest::keyClick(&e, Qt::Key_Escape); // text "\x1b"
    EXPECT_EQ(e.Data(), bytes({0x12, 0x34}));
    EXPECT_FALSE(e.Modified());
}

// The selected bytes 1 and 2 go first, then the digit inserts a new byte with 7 as its high nibble
// and 0 as its low one. Four bytes less two plus one leaves three, with the caret still on the new
// byte at offset 1, waiting for the low nibble.
TEST(HexTyping, TypingReplacesSelectionInInsertMode)
{
    TCustomHexEditor e;
    load(e, bytes({0x11, 0x22, 0x33, 0x44}));
    e.SetInsertMode(true);
    e.SetSelection(1, 1, 2);
    QTest::keyClick(&e, Qt::Key_7);
    EXPECT_EQ(e.Data(), bytes({0x11, 0x70, 0x44}));
    EXPECT_FALSE(e.HasSelection());
    EXPECT_EQ(e.GetCaretPosition(), 1);
}

// Each case starts from a given cell and sends one key. Cells are used rather than offsets so that
// nibble steps and the choice of field can be seen. The last row holds only 8 bytes, 32 to 39,
// ending at hex column 17 and character column 42, and insert mode allows one more position after
// them.
TEST(HexNavigation, Table)
{
    // 40 bytes, 16 per row: rows 2..4; hex columns 2..33, gap 34, characters 35..50.
    struct Case {
        const char *name;
        int col, row;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        bool insert;
        // Example for down at column 30, row 3: that is byte 30, and the byte below would be 46.
        // The data ends at 39, so the caret lands on the first digit of byte 39, column 2 + 2 * 7
        // = 16, row 4.
        int expCol, expRow;
    } cases[] = {
        {"left wraps to previous row", 2, 3, Qt::Key_Left, {}, false, 33, 2},
        {"left one nibble", 3, 2, Qt::Key_Left, {}, false, 2, 2},
        {"left at start", 2, 2, Qt::Key_Left, {}, false, 2, 2},
        {"backspace moves left", 3, 2, Qt::Key_Backspace, {}, false, 2, 2},
        {"right wraps to next row", 33, 2, Qt::Key_Right, {}, false, 2, 3},
        {"right at last nibble", 17, 4, Qt::Key_Right, {}, false, 17, 4},
        {"right to last nibble", 16, 4, Qt::Key_Right, {}, false, 17, 4},
        {"right after the data in insert mode", 17, 4, Qt::Key_Right, {}, true, 18, 4},
        {"right in characters", 35, 2, Qt::Key_Right, {}, false, 36, 2},
        {"right at last character", 42, 4, Qt::Key_Right, {}, false, 42, 4},
        {"left in characters wraps", 35, 3, Qt::Key_Left, {}, false, 50, 2},
        // Ctrl+Left and Ctrl+Backspace: the first hex column of the row, from either field;
        // Ctrl+Right: the row's last column (its last character), never beyond the data
        {"ctrl left", 20, 3, Qt::Key_Left, Qt::ControlModifier, false, 2, 3},
        {"ctrl left in characters", 40, 3, Qt::Key_Left, Qt::ControlModifier, false, 2, 3},
        {"ctrl backspace", 41, 2, Qt::Key_Backspace, Qt::ControlModifier, false, 2, 2},
        {"ctrl backspace in insert mode", 41, 2, Qt::Key_Backspace, Qt::ControlModifier, true, 2, 2},
        {"ctrl right", 2, 3, Qt::Key_Right, Qt::ControlModifier, false, 50, 3},
        {"ctrl right in characters", 36, 2, Qt::Key_Right, Qt::ControlModifier, false, 50, 2},
        {"ctrl right on short row", 2, 4, Qt::Key_Right, Qt::ControlModifier, false, 42, 4},
        {"ctrl right on short row in insert mode", 2, 4, Qt::Key_Right, Qt::ControlModifier, true, 43, 4},
        {"home", 20, 3, Qt::Key_Home, {}, false, 2, 3},
        {"home in characters", 40, 3, Qt::Key_Home, {}, false, 35, 3},
        {"ctrl home", 20, 4, Qt::Key_Home, Qt::ControlModifier, false, 2, 2},
        {"end", 2, 3, Qt::Key_End, {}, false, 33, 3},
        {"end on short row", 2, 4, Qt::Key_End, {}, false, 17, 4},
        {"end in characters", 35, 4, Qt::Key_End, {}, false, 42, 4},
        {"ctrl end", 2, 2, Qt::Key_End, Qt::ControlModifier, false, 16, 4},
        {"ctrl end in insert mode", 2, 2, Qt::Key_End, Qt::ControlModifier, true, 18, 4},
        {"up at top", 10, 2, Qt::Key_Up, {}, false, 10, 2},
        {"up", 10, 3, Qt::Key_Up, {}, false, 10, 2},
        {"ctrl up does nothing", 10, 3, Qt::Key_Up, Qt::ControlModifier, false, 10, 3},
        {"down past the data clamps", 30, 3, Qt::Key_Down, {}, false, 16, 4},
        {"down at bottom", 10, 4, Qt::Key_Down, {}, false, 10, 4},
        {"tab to characters", 10, 3, Qt::Key_Tab, {}, false, 39, 3},
        {"tab back to digits", 39, 3, Qt::Key_Tab, {}, false, 10, 3},
        {"ctrl t switches field", 11, 3, Qt::Key_T, Qt::ControlModifier, false, 39, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TCustomHexEditor e;
        load(e, pattern(40));
        e.SetInsertMode(c.insert);
        e.MoveCaretToCell(c.col, c.row);
        // Stops the case if the starting cell was not accepted, since the result of the key would
        // then mean nothing.
        ASSERT_EQ(e.Col(), c.col);
        QTest::keyClick(&e, c.key, c.mods);
        EXPECT_EQ(e.Col(), c.expCol);
        EXPECT_EQ(e.Row(), c.expRow);
        // No key in this table may edit. That matters for Backspace, which in overwrite mode moves
        // the caret, and with Ctrl moves it even in insert mode.
        EXPECT_EQ(e.Data(), pattern(40));
    }
}

// The steps build on each other, so their order matters. A page is one row less than the visible
// count, which keeps one row in common. With 10 visible rows, Page Down moves caret and top row
// from 2 to 11, Ctrl+Page Down takes the caret to row 20, and Ctrl+Page Up brings it back to 11
// without scrolling.
TEST(HexNavigation, PagesFollowTheVisibleRows)
{
    Shown s;
    TCustomHexEditor &e = s.e;
    load(e, pattern(4096)); // rows 2..257
    const int vis = e.VisibleRowCount();
    // With very few visible rows the paging steps would be too small to tell apart, so the test
    // stops here.
    ASSERT_GT(vis, 3);
    QTest::keyClick(&e, Qt::Key_PageDown);
    EXPECT_EQ(e.Row(), 2 + vis - 1);
    EXPECT_EQ(e.TopRow(), 2 + vis - 1);
    QTest::keyClick(&e, Qt::Key_PageDown, Qt::ControlModifier);
    EXPECT_EQ(e.Row(), e.TopRow() + vis - 1);
    QTest::keyClick(&e, Qt::Key_PageUp, Qt::ControlModifier);
    EXPECT_EQ(e.Row(), e.TopRow());
    QTest::keyClick(&e, Qt::Key_PageUp);
    EXPECT_EQ(e.Row(), 2);
    EXPECT_EQ(e.TopRow(), 2);
    QTest::keyClick(&e, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(e.Row(), 257);
    // Row 257 is the last one and must sit at the bottom. With 10 visible rows the top row is 248,
    // showing 248 to 257.
    EXPECT_EQ(e.TopRow(), 258 - vis);
    QTest::keyClick(&e, Qt::Key_PageDown);
    EXPECT_EQ(e.Row(), 257);
    EXPECT_EQ(e.TopRow(), 258 - vis); // never beyond the last full page
}

// One wheel notch scrolls as far as Page Down does, so the top row goes from 2 to 2 + vis - 1.
TEST(HexNavigation, WheelPagesWithoutModifiers)
{
    Shown s;
    TCustomHexEditor &e = s.e;
    load(e, pattern(4096));
    const int vis = e.VisibleRowCount();
    const QPoint at = e.viewport()->rect().center();
    // An angle delta of 120 is one standard notch, and a negative value turns the wheel towards
    // the user, which scrolls down.
    QWheelEvent down(at, e.viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(e.viewport(), &down);
    EXPECT_EQ(e.TopRow(), 2 + vis - 1);
    QWheelEvent up(at, e.viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(e.viewport(), &up);
    // The second upward notch has nothing left to scroll. It checks that the top row stops at 2,
    // the first data row, and does not run into the two ruler rows.
    QApplication::sendEvent(e.viewport(), &up);
    EXPECT_EQ(e.TopRow(), 2);
}

// Both ends of a selection are inclusive, and the unit under the caret at the start is part of it.
// Three presses of Shift+Right from byte 0 therefore give 0 to 3, which is four bytes.
TEST(HexSelection, KeyboardTable)
{
    struct Case {
        const char *name;
        int size, bpu;
        int64_t caret;
        Qt::Key key;
        int presses;
        // With units of four, a caret on byte 9 starts from unit 8 to 11 and one press adds 12 to
        // 15. With seven bytes in units of two, the last unit holds byte 6 alone, so the end is 6
        // and not 7.
        int64_t start, end;
    } cases[] = {
        {"shift right", 40, 1, 0, Qt::Key_Right, 3, 0, 3},
        {"shift left", 40, 1, 5, Qt::Key_Left, 2, 3, 5},
        {"units of two, odd size", 7, 2, 0, Qt::Key_Right, 3, 0, 6},
        {"units of four", 40, 4, 9, Qt::Key_Right, 1, 8, 15},
        {"shift down", 40, 1, 2, Qt::Key_Down, 1, 2, 18},
        {"shift ctrl end", 40, 1, 2, Qt::Key_End, 1, 2, 39},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TCustomHexEditor e;
        load(e, pattern(c.size));
        e.SetBytesPerUnit(c.bpu);
        caretTo(e, c.caret, false);
        const Qt::KeyboardModifiers mods =
            Qt::ShiftModifier | (QByteArray(c.name) == "shift ctrl end" ? Qt::ControlModifier : Qt::NoModifier);
        // Shift gets its own press and release around the arrow keys, as on a real keyboard, and
        // stays in the modifiers of each click between them.
        QTest::keyPress(&e, Qt::Key_Shift, Qt::ShiftModifier);
        for (int i = 0; i < c.presses; ++i)
            QTest::keyClick(&e, c.key, mods);
        QTest::keyRelease(&e, Qt::Key_Shift);
        EXPECT_EQ(e.SelStart(), c.start);
        EXPECT_EQ(e.SelEnd(), c.end);
        // The count adds one because the end is inclusive, so bytes 3 to 5 count as three.
        EXPECT_EQ(e.SelCount(), c.end - c.start + 1);
        // any key without modifiers drops it (overwrite mode)
        QTest::keyClick(&e, Qt::Key_Home);
        // A missing selection must report a count of 0, not the 1 that the formula would give for
        // equal ends.
        EXPECT_FALSE(e.HasSelection());
        EXPECT_EQ(e.SelCount(), 0);
    }
}

// Drags from the cell of one offset to another. The result is ordered whichever way the mouse
// went, and grows to whole units: with units of four, 5 to 9 touches units 4 to 7 and 8 to 11 and
// so selects 4 to 11.
TEST(HexSelection, MouseTable)
{
    struct Case {
        const char *name;
        int bpu;
        int64_t press, move;
        bool inChar;
        int64_t start, end;
    } cases[] = {
        {"forward", 1, 2, 5, false, 2, 5},
        {"backward", 1, 5, 2, false, 2, 5},
        {"characters", 1, 3, 20, true, 3, 20},
        {"aligned to units of four", 4, 5, 9, false, 4, 11},
        {"clipped to the data", 4, 33, 38, false, 32, 39},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Shown s;
        TCustomHexEditor &e = s.e;
        load(e, pattern(40));
        // The unit size must be set before cellCenter is called, because the press and the move
        // are aimed at cells of the final layout.
        e.SetBytesPerUnit(c.bpu);
        QTest::mousePress(e.viewport(), Qt::LeftButton, {}, cellCenter(e, c.press, c.inChar));
        // A press alone only sets the starting point. The selection comes into being with the
        // first move.
        EXPECT_FALSE(e.HasSelection());
        // In a move event Qt reports no causing button, so NoButton comes first and the held left
        // button goes into the button state, which is what makes this a drag.
        QMouseEvent mv(QEvent::MouseMove, cellCenter(e, c.move, c.inChar),
                       e.viewport()->mapToGlobal(cellCenter(e, c.move, c.inChar)), Qt::NoButton,
                       Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(e.viewport(), &mv);
        QTest::mouseRelease(e.viewport(), Qt::LeftButton, {}, cellCenter(e, c.move, c.inChar));
        EXPECT_EQ(e.SelStart(), c.start);
        EXPECT_EQ(e.SelEnd(), c.end);
        // The caret's field follows the field where the drag took place, also when the selected
        // range is the same.
        EXPECT_EQ(e.InCharField(), c.inChar);
    }
}

// One editor goes through a plain click, a press with Shift and a click outside both data fields.
// Offset 21 is the caret position that must survive the last two steps.
TEST(HexSelection, ClickAndShiftPress)
{
    Shown s;
    TCustomHexEditor &e = s.e;
    load(e, pattern(40));
    QTest::mouseClick(e.viewport(), Qt::LeftButton, {}, cellCenter(e, 2));
    EXPECT_FALSE(e.HasSelection());
    EXPECT_EQ(e.GetCaretPosition(), 2);
    // a press clears the selection; with Shift it moves the caret without starting a mouse
    // selection, so moving with the button down selects nothing
    e.SetSelection(5, 5, 9);
    // The press goes to the character field while the caret is in the hex field, so it also shows
    // that a press with Shift can change the field.
    QTest::mousePress(e.viewport(), Qt::LeftButton, Qt::ShiftModifier, cellCenter(e, 21, true));
    EXPECT_FALSE(e.HasSelection());
    EXPECT_EQ(e.GetCaretPosition(), 21);
    EXPECT_TRUE(e.InCharField());
    const QPoint to = cellCenter(e, 30, true);
    QMouseEvent mv(QEvent::MouseMove, to, e.viewport()->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                   Qt::ShiftModifier);
    QApplication::sendEvent(e.viewport(), &mv);
    QTest::mouseRelease(e.viewport(), Qt::LeftButton, Qt::ShiftModifier, to);
    EXPECT_FALSE(e.HasSelection());
    EXPECT_EQ(e.GetCaretPosition(), 21);
    // a click in the offset column moves nothing
    QTest::mouseClick(e.viewport(), Qt::LeftButton, {}, QPoint(3, cellCenter(e, 0).y()));
    EXPECT_EQ(e.GetCaretPosition(), 21);
}

// Checks the calls that programs use instead of keys: their range errors, how the two ends are
// ordered, and how Seek limits its result.
TEST(HexSelection, SettersSeekAndSelectAll)
{
    TCustomHexEditor e;
    load(e, pattern(40));
    // Returns the text of the editor's exception, or an empty string if the call went through, so
    // a call that wrongly succeeds shows up as a mismatch.
    auto message = [](auto f) {
        try {
            f();
        } catch (const EHexEditor &x) {
            return x.message();
        }
        return QString();
    };
    EXPECT_EQ(message([&] { e.SetSelStart(40); }), "Invalid selection start");
    EXPECT_EQ(message([&] { e.SetSelStart(-1); }), "Invalid selection start");
    // The end is probed with -2 because -1 is a legal value there: it removes the selection, as
    // checked further down. For the start, -1 is already an error.
    EXPECT_EQ(message([&] { e.SetSelEnd(-2); }), "Invalid selection end");
    EXPECT_EQ(message([&] { e.SetSelEnd(40); }), "Invalid selection end");
    // Setting the start also moves the caret there. The end set next lies before it, so the two
    // change places and the selection becomes 10 to 30.
    e.SetSelStart(30);
    EXPECT_EQ(e.GetCaretPosition(), 30);
    e.SetSelEnd(10);
    EXPECT_EQ(e.SelStart(), 10);
    EXPECT_EQ(e.SelEnd(), 30);
    e.SetSelEnd(-1);
    EXPECT_FALSE(e.HasSelection());

    // Origin 0 counts from the first byte, 1 from the current position and 2 from the last byte,
    // not from one past it: 0 with origin 2 gives 39 for 40 bytes, and -10 gives 29. Results
    // outside the data are limited to 0 or 39 instead of failing.
    struct SeekCase {
        int64_t offset;
        int origin;
        int64_t result;
    } seeks[] = {{5, 0, 5}, {-3, 1, 2}, {0, 2, 39}, {-10, 2, 29}, {100, 0, 39}, {-100, 1, 0}};
    for (const SeekCase &s : seeks) {
        SCOPED_TRACE(testing::Message() << s.offset << "/" << s.origin);
        // A selection is made before each seek so that the check below proves that Seek drops it.
        e.SetSelection(0, 0, 4);
        EXPECT_EQ(e.Seek(s.offset, s.origin), s.result);
        EXPECT_EQ(e.GetCaretPosition(), s.result);
        EXPECT_FALSE(e.HasSelection());
    }
    e.SelectAll();
    EXPECT_EQ(e.SelStart(), 0);
    EXPECT_EQ(e.SelEnd(), 39);
    EXPECT_EQ(e.GetCaretPosition(), 39);
    TCustomHexEditor empty;
    // Empty data has no valid position, so even a seek to 0 returns -1.
    EXPECT_EQ(empty.Seek(0, 0), -1);
}

// Ctrl+Shift with a digit sets a bookmark at the caret or clears it if it is already there, and
// Ctrl with the digit jumps to it. Position -1 means not set. The field is stored with the offset,
// so a jump restores both.
TEST(HexBookmarks, ToggleGotoAndRange)
{
    TCustomHexEditor e;
    load(e, pattern(40));
    int changed = 0;
    e.OnBookmarkChanged = [&](TCustomHexEditor *) { ++changed; };
    caretTo(e, 20, true);
    QTest::keyClick(&e, Qt::Key_3, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(e.Bookmark(3).mPosition, 20);
    EXPECT_TRUE(e.Bookmark(3).mInCharField);
    QTest::keyClick(&e, Qt::Key_3, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(e.Bookmark(3).mPosition, -1); // the same place twice clears it
    // the shifted symbol of common layouts counts as the digit
    QTest::keyClick(&e, Qt::Key_NumberSign, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(e.Bookmark(3).mPosition, 20);
    // Setting, clearing and setting again each notify once, including the one that clears.
    EXPECT_EQ(changed, 3);
    // The caret leaves both the bookmark's offset and its field first, otherwise the jump would
    // have nothing to prove.
    caretTo(e, 0, false);
    QTest::keyClick(&e, Qt::Key_3, Qt::ControlModifier);
    EXPECT_EQ(e.GetCaretPosition(), 20);
    EXPECT_TRUE(e.InCharField());
    // Valid numbers are 0 to 9. The values are the nearest ones on either side and one far beyond.
    for (int n : {-1, 10, 100}) {
        SCOPED_TRACE(n);
        try {
            e.SetBookmark(n, 1, false);
            FAIL() << "bookmark number accepted";
        } catch (const EHexEditor &x) {
            EXPECT_EQ(x.message(), "Invalid bookmark index");
        }
        EXPECT_THROW(e.GotoBookmark(n), EHexEditor);
    }
}

// Bookmarks stay with their bytes when the size changes. Inserting 4 bytes at 5 leaves the one at
// 3 alone and moves 10 to 14 and 38 to 42.
TEST(HexBookmarks, FollowInsertsAndDeletes)
{
    TCustomHexEditor e;
    load(e, pattern(40));
    e.SetBookmark(0, 3, false);
    e.SetBookmark(1, 10, false);
    e.SetBookmark(2, 38, true);
    int changed = 0;
    // Attached after the three bookmarks are set, so only the notifications caused by edits are
    // counted.
    e.OnBookmarkChanged = [&](TCustomHexEditor *) { ++changed; };
    e.InsertBuffer(QByteArray(4, 'x'), 5);
    EXPECT_EQ(e.Bookmark(0).mPosition, 3);
    EXPECT_EQ(e.Bookmark(1).mPosition, 14);
    EXPECT_EQ(e.Bookmark(2).mPosition, 42);
    // Two bookmarks moved but one notification is expected: it is sent per edit, not per bookmark.
    EXPECT_EQ(changed, 1);
    e.SetSelection(30, 30, 43);
    e.DeleteSelection(); // 14 bytes at 30: later bookmarks move back by 14
    EXPECT_EQ(e.Bookmark(1).mPosition, 14);
    EXPECT_EQ(e.Bookmark(2).mPosition, 28);
    EXPECT_EQ(changed, 2);
    // a bookmark in appended data is dropped when the append is undone
    e.AppendBuffer(bytes({1, 2}));
    // The append made the size 32, so offset 31 is its last byte. After the undo the size is 30
    // and that offset no longer exists.
    e.SetBookmark(4, 31, false);
    // Setting the bookmark has just been reported as well, so the counter starts again before the
    // undo.
    changed = 0;
    e.Undo();
    EXPECT_EQ(e.GetDataSize(), 30);
    EXPECT_EQ(e.Bookmark(4).mPosition, -1);
    EXPECT_EQ(e.Bookmark(2).mPosition, 28);
    EXPECT_GE(changed, 1);
}

// Plain Delete and Backspace remove bytes only in insert mode, while Ctrl+Delete also does so in
// overwrite mode. Removal works on whole units: with units of two, a caret on byte 3 deletes bytes
// 2 and 3.
TEST(HexDelete, Table)
{
    struct Case {
        const char *name;
        int size, bpu;
        bool insert, noSizeChange, readOnly;
        int64_t caret;
        // Backspace on byte 4 removes the unit before it, 2 to 3, and on byte 3, inside that unit,
        // it removes the same two bytes. At the end of five bytes the last unit is incomplete, so
        // only byte 4 goes.
        int64_t selStart, selEnd; // -1: none
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        QByteArray expect;
    } cases[] = {
        {"delete in overwrite mode", 6, 1, false, false, false, 2, -1, -1, Qt::Key_Delete, {},
         pattern(6)},
        {"delete in insert mode", 6, 1, true, false, false, 2, -1, -1, Qt::Key_Delete, {},
         bytes({0, 1, 3, 4, 5})},
        {"ctrl delete in overwrite mode", 6, 1, false, false, false, 2, -1, -1, Qt::Key_Delete,
         Qt::ControlModifier, bytes({0, 1, 3, 4, 5})},
        {"delete a unit of two", 6, 2, true, false, false, 3, -1, -1, Qt::Key_Delete, {},
         bytes({0, 1, 4, 5})},
        {"delete the selection", 6, 1, true, false, false, 0, 1, 3, Qt::Key_Delete, {},
         bytes({0, 4, 5})},
        {"backspace the unit before", 6, 2, true, false, false, 4, -1, -1, Qt::Key_Backspace, {},
         bytes({0, 1, 4, 5})},
        {"backspace inside a unit", 6, 2, true, false, false, 3, -1, -1, Qt::Key_Backspace, {},
         bytes({0, 1, 4, 5})},
        {"backspace at odd end", 5, 2, true, false, false, 5, -1, -1, Qt::Key_Backspace, {},
         bytes({0, 1, 2, 3})},
        {"backspace at start", 6, 1, true, false, false, 0, -1, -1, Qt::Key_Backspace, {},
         pattern(6)},
        {"backspace in overwrite mode", 6, 1, false, false, false, 2, -1, -1, Qt::Key_Backspace, {},
         pattern(6)},
        {"no size change", 6, 1, true, true, false, 2, -1, -1, Qt::Key_Delete, Qt::ControlModifier,
         pattern(6)},
        {"read-only view", 6, 1, true, false, true, 2, -1, -1, Qt::Key_Delete, Qt::ControlModifier,
         pattern(6)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TCustomHexEditor e;
        load(e, pattern(c.size));
        e.SetBytesPerUnit(c.bpu);
        e.SetInsertMode(c.insert);
        // Set after insert mode, which it switches off. The case for it therefore uses
        // Ctrl+Delete, which would otherwise still delete.
        e.SetNoSizeChange(c.noSizeChange);
        e.SetReadOnlyView(c.readOnly);
        caretTo(e, c.caret, false);
        if (c.selStart >= 0)
            e.SetSelection(c.selStart, c.selStart, c.selEnd);
        QTest::keyClick(&e, c.key, c.mods);
        EXPECT_EQ(e.Data().toHex(' '), c.expect.toHex(' '));
        // Undo is tried only where something was removed. The cases that must refuse the key have
        // already been checked by the comparison above.
        if (e.Data() != pattern(c.size)) {
            EXPECT_TRUE(e.CanUndo());
            e.Undo();
            EXPECT_EQ(e.Data(), pattern(c.size));
        }
    }
}

// Insert mode depends on two other settings, the fixed size and the permission to insert. Each
// must switch it off, and the caret shape and row count must follow.
TEST(HexInsertMode, ConditionsAndCaretShape)
{
    TCustomHexEditor e;
    load(e, pattern(16));
    // Two ruler rows plus one data row for 16 bytes. That row is full, so in insert mode offset
    // 16, where a byte can be appended, needs a fourth row.
    EXPECT_EQ(e.RowCount(), 3);
    QTest::keyClick(&e, Qt::Key_Insert);
    EXPECT_TRUE(e.InsertMode());
    EXPECT_EQ(e.EffectiveCaretKind(), ckLeft);
    EXPECT_EQ(e.RowCount(), 4); // room for the caret after the last byte
    e.SetNoSizeChange(true);
    EXPECT_FALSE(e.InsertMode());
    e.SetNoSizeChange(false);
    EXPECT_FALSE(e.InsertMode()); // the flag was cleared
    // Has to be switched on again here, because allowing size changes once more did not bring it
    // back.
    e.SetInsertMode(true);
    e.SetAllowInsertMode(false);
    EXPECT_FALSE(e.InsertMode());
    EXPECT_EQ(e.EffectiveCaretKind(), ckFull);
    // Without insert mode or read-only view the shape is ckFull by default, and this setting
    // replaces that shape.
    e.SetCaretKind(ckBottom);
    EXPECT_EQ(e.EffectiveCaretKind(), ckBottom);
}

// Steps build on the data left by the one before. The first swaps three bytes, 2 to 4, for one, so
// eight bytes become six.
TEST(HexEdits, ReplaceAndAppendOperations)
{
    TCustomHexEditor e;
    load(e, pattern(8));
    e.Replace(2, 3, bytes({0xAA}));
    EXPECT_EQ(e.Data(), bytes({0, 1, 0xAA, 5, 6, 7}));
    // Only bytes 4 and 5 exist from offset 4, so the length of 100 shrinks to 2.
    e.Replace(4, 100, bytes({0xBB, 0xCC})); // clipped to the data end
    EXPECT_EQ(e.Data(), bytes({0, 1, 0xAA, 5, 0xBB, 0xCC}));
    e.AppendBuffer(bytes({0xDD}));
    EXPECT_EQ(e.Data(), bytes({0, 1, 0xAA, 5, 0xBB, 0xCC, 0xDD}));
    // The appended byte is left selected, and with inclusive ends a single byte has start and end
    // both at 6.
    EXPECT_EQ(e.SelStart(), 6);
    EXPECT_EQ(e.SelEnd(), 6);
    // with the size fixed the replacement is cut to the replaced length
    e.SetNoSizeChange(true);
    e.SetSelection(1, 1, 2);
    e.ReplaceSelection(bytes({0x11, 0x22, 0x33}));
    EXPECT_EQ(e.Data(), bytes({0, 0x11, 0x22, 5, 0xBB, 0xCC, 0xDD}));
    try {
        e.InsertBuffer(bytes({1}), 0);
        FAIL() << "insert with fixed size accepted";
    } catch (const EHexEditor &x) {
        EXPECT_EQ(x.message(), "Cannot update undo storage");
    }
    // The refused insert must leave the data as it was, not only raise the error.
    EXPECT_EQ(e.GetDataSize(), 7);
}
