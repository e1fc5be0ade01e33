// The hex editor's keyboard, mouse, wheel and focus handling: typing nibbles and characters,
// caret moves and selections, deleting units.
#include "CustomHexEditor.h"
#include "HexEditorInternal.h"
#include "HexEditorError.h"
#include "MPHUndoStorage.h"
#include "platform/Dialogs.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>

using namespace hexdetail;

// ---- keyboard --------------------------------------------------------------------------------

bool TCustomHexEditor::focusNextPrevChild(bool next)
{
    // Returning false tells Qt that the focus doesn't move, which leaves Tab to the editor.
    // event() avoids this override when Ctrl+Tab is to leave the control.
    if (FWantTabs)
        return false;
    return QAbstractScrollArea::focusNextPrevChild(next);
}

// Sees Tab before Qt's own focus handling does; everything else goes to the base class, which
// calls keyPressEvent and the other handlers from inside this try block.
bool TCustomHexEditor::event(QEvent *e)
{
    // No error of an edit leaves through the event loop: it is shown and the edit is dropped.
    try {
        if (e->type() == QEvent::KeyPress) {
            auto *k = static_cast<QKeyEvent *>(e);
            const bool tab = k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab;
            // Tab switches between the hex and the character column; Ctrl+Tab leaves the
            // editor for the next control, Ctrl+Shift+Tab for the previous one, as a text box
            // that takes Tab is left on the desktop.
            if (tab && (k->modifiers() & Qt::ControlModifier)
                && !(k->modifiers() & (Qt::AltModifier | Qt::MetaModifier))) {
                // Shift+Tab usually arrives as Key_Backtab, but Key_Tab with Shift held counts as
                // backwards too.
                const bool back = k->key() == Qt::Key_Backtab || (k->modifiers() & Qt::ShiftModifier);
                // The qualified call goes past this class's override, which would refuse to move
                // the focus while FWantTabs is set.
                QAbstractScrollArea::focusNextPrevChild(!back);
                return true;
            }
            if (tab && FWantTabs) {
                keyPressEvent(k);
                return true;
            }
        }
        return QAbstractScrollArea::event(e);
    } catch (const EPqrswError &x) {
        // The event counts as handled after an error, so it isn't passed on to a parent widget.
        reportError(x.message());
        return true;
    }
}

// Mouse, wheel and paint events belong to the viewport and arrive here, not in event(), so errors
// need a second catch.
bool TCustomHexEditor::viewportEvent(QEvent *e)
{
    try {
        return QAbstractScrollArea::viewportEvent(e);
    } catch (const EPqrswError &x) {
        reportError(x.message());
        return true;
    }
}

void TCustomHexEditor::reportError(const QString &message)
{
    // Cleared before the box opens: the box can take the release of the mouse button, and a later
    // move would otherwise go on selecting.
    FMouseSelecting = false;
    platform::messageBox(message, QStringLiteral("Error"), platform::MsgIcon::Error);
}

// FKeySelecting is set while Shift is held. Clearing it lets the next press of Shift decide anew
// about the anchor in keyPressEvent.
void TCustomHexEditor::keyReleaseEvent(QKeyEvent *e)
{
    if (e->key() == Qt::Key_Shift)
        FKeySelecting = false;
    QAbstractScrollArea::keyReleaseEvent(e);
}

namespace {
// Ctrl+Shift+digit arrives as the shifted symbol on common layouts.
int digitOfKey(int key)
{
    // The digit keys have consecutive codes, so a subtraction gives the digit. The shifted symbols
    // need the table: Ctrl+Shift+1 can come as Key_Exclam and still means 1.
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return key - Qt::Key_0;
    switch (key) {
    case Qt::Key_Exclam: return 1;
    case Qt::Key_At: return 2;
    case Qt::Key_NumberSign: return 3;
    case Qt::Key_Dollar: return 4;
    case Qt::Key_Percent: return 5;
    case Qt::Key_AsciiCircum: return 6;
    case Qt::Key_Ampersand: return 7;
    case Qt::Key_Asterisk: return 8;
    case Qt::Key_ParenLeft: return 9;
    case Qt::Key_ParenRight: return 0;
    default: return -1;
    }
}
} // namespace

// The order decides who gets a key: caret and editing keys first, then bookmarks, then
// HandleExtraKey, then typing. A derived class therefore can't take over a key that has already
// returned above its turn.
void TCustomHexEditor::keyPressEvent(QKeyEvent *e)
{
    // Leaves out the keypad modifier, so keys of the numeric pad count as unmodified in the
    // comparison below.
    const Qt::KeyboardModifiers mods =
        e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const bool ctrl = mods & Qt::ControlModifier;
    const bool shift = mods & Qt::ShiftModifier;
    const int key = e->key();

    // Shift repeats while it is held, so only the first press acts. Without a selection it drops
    // an old anchor and moveKey sets a new one at the caret; with a selection the anchor stays and
    // the selection can be extended.
    if (key == Qt::Key_Shift) {
        if (!FKeySelecting) {
            FKeySelecting = true;
            if (!HasSelection())
                FSelAnchor = -1;
        }
        return;
    }
    // In overwrite mode an unmodified key gives up the selection first. In insert mode it must
    // stay, since typeChar replaces it.
    if (mods == Qt::NoModifier && !InsertMode())
        ResetSelection();

    switch (key) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        // There are just two fields, so Tab and Shift+Tab do the same: go to the same byte in the
        // other one. The position is limited to the data size, which still allows the cell after
        // the last byte.
        if (!ctrl) {
            const int64_t pos = std::min(CaretByte(), std::max<int64_t>(0, GetDataSize()));
            int c, r;
            GetCursorAtPos(pos, !InCharField(), c, r);
            MoveCaretToCell(c, r);
        }
        return;
    // The same switch of fields on a key that works whether or not the editor takes Tab.
    case Qt::Key_T:
        if (ctrl) {
            int c, r;
            GetCursorAtPos(CaretByte(), !InCharField(), c, r);
            MoveCaretToCell(c, r);
            return;
        }
        break;
    case Qt::Key_Insert:
        // With Ctrl or Shift the key is left for HandleExtraKey further down.
        if (!ctrl && !shift) {
            SetInsertMode(!FInsertFlag);
            return;
        }
        break;
    // Overwrite mode needs Ctrl to delete. The key returns even when nothing may be deleted, so
    // any text it carries, such as code 127, can't reach typeChar.
    case Qt::Key_Delete:
        if (!FReadOnlyView && (InsertMode() || ctrl) && !NoSizeChangeInForce()) {
            deleteUnit(false);
        }
        return;
    case Qt::Key_Backspace:
        // Where it may not delete, Backspace acts as the Left key with the same modifiers, so
        // Ctrl+Backspace goes to the row's first hex column.
        if (!FReadOnlyView && InsertMode() && !ctrl) {
            deleteUnit(true);
            return;
        }
        moveKey(Qt::Key_Left, mods);
        return;
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        moveKey(key, mods);
        return;
    default:
        break;
    }
    // Ctrl with a digit goes to that bookmark; with Shift as well it sets it, remembering the
    // field too. Combinations with Alt are left alone.
    if (ctrl && !(mods & Qt::AltModifier)) {
        const int d = digitOfKey(key);
        if (d >= 0) {
            if (shift)
                SetBookmark(d, GetCaretPosition(), InCharField());
            else
                GotoBookmark(d);
            return;
        }
    }
    if (HandleExtraKey(e))
        return;
    // Text is taken character by character. Enter and Escape carry control codes that typeChar
    // drops, yet the key is still used up here.
    if (!ctrl && !(mods & Qt::AltModifier) && !e->text().isEmpty()) {
        for (QChar ch : e->text())
            typeChar(ch);
        return;
    }
    QAbstractScrollArea::keyPressEvent(e);
}

// Works on a copy of the caret cell: the key picks a target, the target is brought back inside the
// data, and only then does the caret move and, with Shift, the selection follow.
void TCustomHexEditor::moveKey(int key, Qt::KeyboardModifiers mods)
{
    const bool ctrl = mods & Qt::ControlModifier;
    const bool shift = mods & Qt::ShiftModifier;
    const int64_t size = GetDataSize();
    // In insert mode the caret may stand one place after the last byte, where new data is
    // appended; in overwrite mode it stops on the last byte.
    const int64_t maxPos = InsertMode() ? size : std::max<int64_t>(0, size - 1);
    const bool inChar = InCharField();
    const int bpr = FBytesPerRow;
    // Data cells start at column 2 and row 2. Each byte has two hex columns, then comes one gap
    // column, then one column per character. With 16 bytes per row the hex field is 2 to 33, the
    // gap 34, and the characters start at 35.
    const int lastHex = 2 * bpr + 1;
    const int firstChar = 2 * bpr + 3;
    const int64_t before = CaretByte();
    // The anchor is set before the caret moves, so the byte it leaves belongs to the selection.
    // From the place after the data it falls back to the last byte.
    if (shift && FSelAnchor < 0)
        FSelAnchor = std::min(before, std::max<int64_t>(0, size - 1));
    if (!shift)
        ResetSelection();
    int col = FCol, row = FRow;
    // A selection consists of bytes, so with Shift even the hex field moves by units; without it,
    // it moves by nibbles.
    const bool unitMode = inChar || shift;
    auto gotoPos = [&](int64_t p, bool secondNibble = false) {
        p = std::clamp<int64_t>(p, 0, maxPos);
        GetCursorAtPos(p, inChar, col, row);
        if (secondNibble && !inChar)
            ++col;
    };
    const int vis = VisibleRowCount();
    switch (key) {
    case Qt::Key_Left:
        if (ctrl) {
            col = 2; // the first hex column of the row, from either field
        } else if (!unitMode) {
            // From the first nibble of a row it goes on to the last nibble of the row above; at
            // the first data row it stays.
            if (col > 2)
                --col;
            else if (row > 2) {
                --row;
                col = lastHex;
            }
        } else {
            // From inside a unit it first goes to the unit's start, from the start to the unit
            // before. With units of 2, byte 5 goes to 4 and byte 4 to 2. The second nibble of byte
            // 4 counts as inside and goes to 4.
            const int64_t a = alignDown(before, FBytesPerUnit);
            const int64_t t = (a == before && (inChar || IsFirstNibbleCell())) ? a - FBytesPerUnit : a;
            if (t >= 0)
                gotoPos(t);
        }
        break;
    case Qt::Key_Right:
        if (ctrl) {
            col = FColCount - 1; // the last column: the row's last character
        } else if (!unitMode) {
            // Tried out in c and r first, because the next cell may lie behind the data; the caret
            // then stays where it is.
            int c = col, r = row;
            if (c < lastHex)
                ++c;
            else {
                c = 2;
                ++r;
            }
            if (GetPosAtCursor(c, r) <= maxPos && r < FRowCount) {
                col = c;
                row = r;
            }
        } else {
            // Always lands on a unit boundary: with units of 2, both byte 4 and byte 5 go to 6.
            const int64_t t = alignDown(before, FBytesPerUnit) + FBytesPerUnit;
            if (t <= maxPos)
                gotoPos(t);
        }
        break;
    case Qt::Key_Up:
        if (!ctrl && row > 2)
            --row;
        break;
    case Qt::Key_Down:
        if (!ctrl && row < FRowCount - 1)
            ++row;
        break;
    case Qt::Key_PageUp:
        if (ctrl)
            row = FTopRow;
        else {
            // Caret and view move by the same distance, one row less than fits, so one row of the
            // old page stays in sight. With 20 visible rows, row 50 and top row 40 become 31 and
            // 21.
            row = std::max(2, row - vis + 1);
            SetTopRow(std::max(2, FTopRow - vis + 1));
        }
        break;
    case Qt::Key_PageDown:
        if (ctrl)
            row = std::min(FRowCount - 1, FTopRow + vis - 1);
        else {
            row = std::min(FRowCount - 1, row + vis - 1);
            // The top row stops where the last page fills the view: with 100 rows and 20 visible,
            // at 80. Data shorter than one page keeps it at 2.
            SetTopRow(std::min(std::max(2, FRowCount - vis), FTopRow + vis - 1));
        }
        break;
    case Qt::Key_Home:
        col = inChar ? firstChar : 2;
        if (ctrl)
            row = 2;
        break;
    case Qt::Key_End:
        // With Ctrl it goes to the end of the data, otherwise to the second nibble of the row's
        // last byte: row 3 with 16 bytes per row gives 16 + 15 = 31, or less if the data ends
        // before.
        if (ctrl)
            gotoPos(maxPos);
        else
            gotoPos(std::min<int64_t>(int64_t(row - 2) * bpr + bpr - 1, maxPos), true);
        break;
    default:
        break;
    }
    // never beyond the data (the position after it only in insert mode), in the field the
    // key went to
    bool targetInChar = false;
    if (GetPosAtCursor(col, row, &targetInChar) > maxPos) {
        // Keeps the nibble when the target is pulled back. With 20 bytes in rows of 16 in
        // overwrite mode, Down from the second nibble of byte 10 aims at byte 26 and ends on the
        // second nibble of byte 19.
        const bool second = !targetInChar && (col - 2) % 2 == 1;
        GetCursorAtPos(maxPos, targetInChar, col, row);
        if (second && size > 0)
            ++col;
    }
    MoveCaretToCell(col, row, shift);
    // Runs after the move because it reads the new caret byte; the other end is the anchor set
    // above.
    if (shift && size > 0)
        ExtendSelectionTo(CaretByte());
}

// In the hex field a character is one nibble, in the character field a whole character. Whatever
// is refused returns early, so the caret moves on only after an edit.
void TCustomHexEditor::typeChar(QChar ch)
{
    if (FReadOnlyView || ch.unicode() < 32)
        return;
    const int64_t size = GetDataSize();
    const bool ins = InsertMode();
    const int64_t pos = CaretByte();
    // Overwriting needs a byte to write on, so at the end of the data nothing happens.
    if (pos >= size && !ins)
        return;
    const bool hasSel = HasSelection();
    if (!InCharField()) {
        const ushort u = ch.unicode();
        int v = -1;
        if (u >= '0' && u <= '9')
            v = u - '0';
        else if (u >= 'a' && u <= 'f')
            v = u - 'a' + 10;
        else if (u >= 'A' && u <= 'F')
            v = u - 'A' + 10;
        if (v < 0) {
            if (OnInvalidKey)
                OnInvalidKey(this);
            return;
        }
        const bool firstCell = (FCol - 2) % 2 == 0;
        // Swapped nibbles turn the first cell into the low half. Typing A on the first cell of 3C
        // gives AC, or 3A when swapped.
        const bool high = (firstCell != FSwapNibbles) || hasSel;
        // Only the first nibble of a unit inserts; the rest overwrite what it inserted. With units
        // of 2 and nibbles not swapped, typing 1234 gives 10 00, 12 00, 12 30 and 12 34.
        if (ins && ((FCol - 2) % (2 * FBytesPerUnit) == 0 || hasSel)) {
            QByteArray unit(FBytesPerUnit, '\0');
            unit[0] = char(FSwapNibbles ? v : v << 4);
            if (size == 0) {
                AppendBuffer(unit, QString(), false);
            } else if (hasSel) {
                // The start is noted first, as replacing the selection changes it. The caret goes
                // to the new unit's first nibble, so that the step right at the end reaches the
                // second.
                const int64_t at = FSelStart;
                ReplaceSelection(unit, QString(), false);
                int c, r;
                GetCursorAtPos(at, false, c, r);
                MoveCaretToCell(c, r);
            } else {
                InsertBuffer(unit, std::min(pos, size), QString(), false);
            }
            ResetSelection();
        } else {
            if (pos >= size)
                return;
            const uint8_t old = uint8_t(FDoc.Bytes().at(qsizetype(pos)));
            const uint8_t nv = high ? uint8_t((old & 0x0F) | (v << 4)) : uint8_t((old & 0xF0) | v);
            ChangeByte(pos, nv);
        }
    } else {
        QByteArray bytes;
        if (FUnicodeChars) {
            // One UTF-16 code unit becomes two bytes: "A" is 41 00, or 00 41 with big-endian
            // order.
            const ushort code = ch.unicode();
            bytes.append(char(FUnicodeBigEndian ? code >> 8 : code & 0xFF));
            bytes.append(char(FUnicodeBigEndian ? code & 0xFF : code >> 8));
        } else {
            const QByteArray ansi = [&] {
                // the character in the ANSI code page
                const auto &t = ansiChars();
                for (int i = 0; i < 256; ++i)
                    if (t[size_t(i)].at(0) == ch)
                        return QByteArray(1, char(i));
                return QByteArray();
            }();
            // A character that the code page lacks becomes 0 and so fails the same test as control
            // codes, which aren't accepted after translation either.
            const uint8_t b = ansi.isEmpty() ? 0 : TranslateToBuffer(FTranslation, uint8_t(ansi[0]), FCustom);
            if (b < 32) {
                if (OnInvalidKey)
                    OnInvalidKey(this);
                return;
            }
            bytes.append(char(b));
        }
        if (!ins) {
            if (bytes.size() == 2) {
                // Both bytes have to lie within the data; a character isn't written by half here.
                if (pos + 1 >= size)
                    return;
                ChangeTwoBytes(pos, uint8_t(bytes[0]), uint8_t(bytes[1]));
            } else {
                ChangeByte(pos, uint8_t(bytes[0]));
            }
        } else {
            QByteArray unit = bytes;
            // Insertions keep whole units: "A" with units of 4 goes in as 41 00 00 00.
            if (unit.size() < FBytesPerUnit)
                unit.append(QByteArray(FBytesPerUnit - unit.size(), '\0'));
            if (hasSel) {
                const int64_t at = FSelStart;
                ReplaceSelection(unit, QString(), false);
                int c, r;
                GetCursorAtPos(at, true, c, r);
                MoveCaretToCell(c, r);
            } else if (pos >= size) {
                AppendBuffer(unit, QString(), false);
            } else if (pos % FBytesPerUnit == 0) {
                // Inserting inside a unit would shift its later bytes across unit boundaries, so
                // there the character overwrites. With units of 2, position 4 inserts and position
                // 5 overwrites.
                InsertBuffer(unit, pos, QString(), false);
            } else if (bytes.size() == 2 && pos + 1 < size) {
                ChangeTwoBytes(pos, uint8_t(bytes[0]), uint8_t(bytes[1]));
            } else {
                ChangeByte(pos, uint8_t(bytes[0]));
            }
            ResetSelection();
        }
    }
    // Shift held for a capital letter isn't a selection. Clearing the flag makes the next Shift
    // event drop the old anchor, and the step right is made without modifiers so that it doesn't
    // select.
    FKeySelecting = false;
    moveKey(Qt::Key_Right, Qt::NoModifier);
}

// ---- mouse -----------------------------------------------------------------------------------

void TCustomHexEditor::mousePressEvent(QMouseEvent *e)
{
    setFocus(Qt::MouseFocusReason);
    int col, row;
    // Other buttons, the fixed cells before column 2 or row 2 and the gap between the fields go to
    // the base class. The editor has taken the focus by then in any case.
    if (e->button() != Qt::LeftButton || !MouseToCell(e->position().toPoint(), col, row) || col < 2 ||
        row < 2 || col == 2 * FBytesPerRow + 2) {
        QAbstractScrollArea::mousePressEvent(e);
        return;
    }
    const int64_t size = GetDataSize();
    const int64_t maxPos = InsertMode() ? size : std::max<int64_t>(0, size - 1);
    bool inChar;
    int64_t pos = GetPosAtCursor(col, row, &inChar);
    // A click behind the data counts as one on the last allowed position, in the field that was
    // clicked.
    if (pos > maxPos) {
        pos = maxPos;
        GetCursorAtPos(pos, inChar, col, row);
    }
    // A press clears the selection; only without Shift does it start a mouse selection.
    ResetSelection();
    MoveCaretToCell(col, row);
    if (e->modifiers() & Qt::ShiftModifier)
        return;
    FMouseSelecting = true;
    // Only noted here; FSelAnchor is set in mouseMoveEvent, so a click without a move selects
    // nothing.
    FMouseAnchor = pos;
}

void TCustomHexEditor::mouseMoveEvent(QMouseEvent *e)
{
    // The button state is checked as well as the flag, in case the release went elsewhere.
    if (!FMouseSelecting || !(e->buttons() & Qt::LeftButton)) {
        QAbstractScrollArea::mouseMoveEvent(e);
        return;
    }
    int col, row;
    if (!MouseToCell(e->position().toPoint(), col, row))
        return;
    col = std::max(col, 2);
    // With the pointer over the fixed rows of a scrolled view, the row just above the view is
    // taken, so a selection can go on upwards beyond what is visible.
    row = std::max(row, FTopRow > 2 && e->position().y() < fixedHeight() ? FTopRow - 1 : 2);
    const int64_t size = GetDataSize();
    if (size == 0)
        return;
    bool inChar;
    // The gap column counts as the last hex column, so crossing it doesn't interrupt the
    // selection.
    int64_t pos = GetPosAtCursor(col == 2 * FBytesPerRow + 2 ? col - 1 : col, row, &inChar);
    pos = std::min(pos, size - 1);
    // In insert mode the press may have been after the last byte. Both ends are limited to real
    // bytes, as that place can't be selected.
    FSelAnchor = std::min(FMouseAnchor, size - 1);
    ExtendSelectionTo(pos);
    int c, r;
    GetCursorAtPos(pos, inChar, c, r);
    MoveCaretToCell(c, r, true);
}

void TCustomHexEditor::mouseReleaseEvent(QMouseEvent *e)
{
    FMouseSelecting = false;
    QAbstractScrollArea::mouseReleaseEvent(e);
}

void TCustomHexEditor::DefaultWheel(QWheelEvent *e)
{
    const int dy = e->angleDelta().y();
    if (dy == 0)
        return;
    // One wheel event scrolls a page less one row, whatever the size of the turn, and at least one
    // row in a very low window.
    const int step = std::max(1, VisibleRowCount() - 1);
    SetTopRow(dy < 0 ? FTopRow + step : FTopRow - step);
    e->accept();
}

void TCustomHexEditor::wheelEvent(QWheelEvent *e)
{
    // Turns with a modifier aren't scrolled here but go to the base class.
    if ((e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)) == 0)
        DefaultWheel(e);
    else
        QAbstractScrollArea::wheelEvent(e);
}

void TCustomHexEditor::focusInEvent(QFocusEvent *e)
{
    QAbstractScrollArea::focusInEvent(e);
    // The viewport is a widget of its own, so it is repainted explicitly when the focus comes or
    // goes.
    viewport()->update();
}

void TCustomHexEditor::focusOutEvent(QFocusEvent *e)
{
    // The release of the button or of Shift may go to another window, so neither state may outlast
    // the focus.
    FMouseSelecting = false;
    FKeySelecting = false;
    QAbstractScrollArea::focusOutEvent(e);
    viewport()->update();
}

void TCustomHexEditor::changeEvent(QEvent *e)
{
    // Cell sizes depend on the font. Each Font line of the settings that changes the font through
    // setFont also arrives here.
    if (e->type() == QEvent::FontChange)
        RecalcLayout();
    QAbstractScrollArea::changeEvent(e);
}

void TCustomHexEditor::resizeEvent(QResizeEvent *e)
{
    QAbstractScrollArea::resizeEvent(e);
    // The number of rows that fit depends on the height, so the scroll bars are set again after
    // each resize.
    updateScrollBars();
}
