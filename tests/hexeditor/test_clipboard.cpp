// The extended hex editor: clipboard through the real QClipboard, the format chooser, drag and
// drop, zoom, backups, print options and the public settings text.
#include "HexEditorEx.h"
#include "HexEditorError.h"
#include "MPHUndoStorage.h"
#include "platform/Dialogs.h"
#include "HexTestUtil.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QDrag>
#include <QFile>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using hextest::bytes;
using hextest::caretTo;
using hextest::load;

// The expectations below rely on these values: pattern(8) gives the bytes 1 to 8, so in such short
// buffers the byte at offset i has the value i + 1.
QByteArray pattern(int n) { return hextest::pattern(n, 1, 1); }

QClipboard *clipboard() { return QGuiApplication::clipboard(); }

QString ownMime() { return hexclip::mimeType(TClipFormat::Own); }

// Replaces the whole clipboard content with one single format, so a paste has no choice to make
// between formats. The clipboard takes ownership of the mime object, which is why it is allocated
// with new and never deleted here.
void putOnClipboard(const QString &mime, const QByteArray &data)
{
    auto *m = new QMimeData;
    m->setData(mime, data);
    clipboard()->setMimeData(m);
}

// Stands in for the real dialogs while it lives: tests queue answers in d and read back what was
// shown. The order of the members matters, because scope is built from d and has to be destroyed
// before it.
struct Scripted {
    platform::ScriptedDialogs d;
    platform::ScopedDialogs scope{d};
};

} // namespace

TEST(HexClipboardCopy, TextStopsAtZeroOwnFormatKeepsAll)
{
    THexEditorEx e;
    load(e, bytes({0x41, 0x00, 0x42}));
    e.SelectAll();
    ASSERT_TRUE(e.CanCopy());
    e.Copy();
    const QMimeData *m = clipboard()->mimeData();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(clipboard()->text(), "A");
    // The own format is a 12-byte header followed by the raw bytes: the letters MPTH, four bytes
    // 01 00 01 00, then the byte count in four bytes, low byte first. Three bytes give 12 + 3 =
    // 15, and the length is passed explicitly because the literal contains zeros.
    EXPECT_EQ(m->data(ownMime()), QByteArray("MPTH\x01\x00\x01\x00\x03\x00\x00\x00\x41\x00\x42", 15));
    e.SetClipboardAsHexText(true);
    e.Copy();
    EXPECT_EQ(clipboard()->text(), "410042");
    // Swapping the nibbles reaches the hex text as well: 41 00 42 is written as 14 00 24.
    e.SetSwapNibbles(true);
    e.Copy();
    EXPECT_EQ(clipboard()->text(), "140024");
}

TEST(HexClipboardCopy, LaterEditsDoNotChangeCopiedData)
{
    THexEditorEx e;
    load(e, pattern(8));
    // Both ends of a selection are inclusive, so 2 to 4 covers three bytes, the values 3, 4 and 5.
    // The edit at offset 3 falls inside that range, and the clipboard must still deliver the old
    // 4; mid(12) skips the header.
    e.SetSelection(2, 2, 4);
    e.Copy();
    e.ChangeByte(3, 0xEE);
    EXPECT_EQ(clipboard()->mimeData()->data(ownMime()).mid(12), pattern(8).mid(2, 3));
}

// Data from an editor offers the own format, text and a file: a paste takes the own format
// without asking, in this editor and in a new one.
TEST(HexClipboardCopy, RoundTripBetweenEditorsInOwnFormat)
{
    Scripted s;
    THexEditorEx a, b;
    // Every byte value occurs once. The zero at the front would end a plain text paste at once, so
    // a full result shows that the own format was used.
    QByteArray all(256, '\0');
    for (int i = 0; i < 256; ++i)
        all[i] = char(i);
    load(a, all);
    load(b, bytes({0xAA, 0xBB, 0xCC}));
    a.SelectAll();
    a.Copy();
    // The comparison depends on the order: the own format has to come first, ahead of the file and
    // the text.
    EXPECT_EQ(hexclip::acceptedFormats(clipboard()->mimeData()->formats(), true),
              (QList<TClipFormat>{TClipFormat::Own, TClipFormat::HDrop, TClipFormat::Text}));
    caretTo(b, 1);
    ASSERT_TRUE(b.CanPaste());
    b.Paste();
    EXPECT_EQ(b.Data(), bytes({0xAA}) + all + bytes({0xBB, 0xCC}));
    EXPECT_EQ(b.UndoDescription(), "Paste from Clipboard");
    // The pasted bytes end up selected with the caret on the last one: 256 bytes inserted at
    // offset 1 cover offsets 1 to 256.
    EXPECT_EQ(b.SelStart(), 1);
    EXPECT_EQ(b.SelEnd(), 256);
    EXPECT_EQ(b.GetCaretPosition(), 256);
    EXPECT_TRUE(b.Modified());
    b.Undo();
    EXPECT_EQ(b.Data(), bytes({0xAA, 0xBB, 0xCC}));
    b.Paste();
    // 3 + 256 = 259, so the second paste inserted everything again and replaced nothing.
    EXPECT_EQ(b.GetDataSize(), 259);
    // a new editor, and one that took text before, take the own format too
    THexEditorEx c;
    load(c, bytes({0x01}));
    putOnClipboard("text/plain", "Z");
    c.Paste();
    EXPECT_EQ(c.Data(), bytes({'Z', 0x01}));
    a.Copy();
    c.Paste();  // over the 'Z' still selected
    EXPECT_EQ(c.Data(), all + bytes({0x01}));
    // No answer was queued, so a format chooser opened by one of the pastes would be recorded
    // here.
    EXPECT_TRUE(s.d.shown.empty());
    EXPECT_FALSE(s.d.anyUnexpected());
}

TEST(HexClipboardCopy, RoundTripAsHexText)
{
    THexEditorEx a, b;
    load(a, bytes({0x00, 0x12, 0xFE, 0x00}));
    a.SetClipboardAsHexText(true);
    a.SelectAll();
    a.Copy();
    const QString text = clipboard()->text();
    EXPECT_EQ(text, "0012FE00");
    clipboard()->setText(text); // as another program would offer it: text only
    load(b, bytes({0x55}));
    // The receiving editor needs the option too. Without it the eight characters of 0012FE00 would
    // be inserted as they are instead of the four bytes they spell.
    b.SetClipboardAsHexText(true);
    b.Paste();
    EXPECT_EQ(b.Data(), bytes({0x00, 0x12, 0xFE, 0x00, 0x55}));
}

// Each row offers one format and pastes it in front of a single FF byte. An empty expectation
// means that the paste inserts nothing. Explicit lengths keep the zeros inside the media: "ab\0cd"
// is five bytes, of which the text paste takes two.
TEST(HexClipboardPaste, MediaTable)
{
    // The blocks with a count are judged by it. Registry data starts with a four-byte count, low
    // byte first, so 02 00 00 00 09 0A 0B yields 09 0A and leaves 0B out. An own block that
    // announces 0x64 = 100 bytes but holds two is refused as a whole, not shortened.
    struct Case {
        const char *name;
        QString mime;
        QByteArray medium;
        bool hexText;
        QByteArray expect; // inserted at byte 0 of "\xFF"
    } cases[] = {
        {"hex text skips other characters", "text/plain", "12 3g4", true, bytes({0x12, 0x34})},
        {"plain text up to its zero", "text/plain", QByteArray("ab\0cd", 5), false, "ab"},
        {"rich text as plain text", "text/rtf", "{\\rtf1}", true, "{\\rtf1}"},
        {"unicode text", "text/plain;charset=utf-16", QByteArray("A\0B\0\0\0C\0", 8), false,
         QByteArray("A\0B\0", 4)},
        {"own format", ownMime(), QByteArray("MPTH\x01\x00\x01\x00\x02\x00\x00\x00\x07\x08", 14), false,
         bytes({7, 8})},
        {"own format with a count beyond the block", ownMime(),
         QByteArray("MPTH\x01\x00\x01\x00\x64\x00\x00\x00\x07\x08", 14), false, QByteArray()},
        {"own format of another version", ownMime(),
         QByteArray("MPTH\x02\x00\x01\x00\x01\x00\x00\x00\x07", 13), false, QByteArray()},
        {"registry hex data", hexclip::mimeType(TClipFormat::RegEditHexData),
         QByteArray("\x02\x00\x00\x00\x09\x0A\x0B", 7), false, bytes({9, 10})},
        {"registry hex data too short", hexclip::mimeType(TClipFormat::RegEditHexData),
         QByteArray("\xFF\xFF\xFF\xFF\x09", 5), false, QByteArray()},
        {"bitmap bytes unchanged", "image/bmp", "BM\x01\x02", false, "BM\x01\x02"},
        {"nothing accepted", "application/x-unknown", "zz", false, QByteArray()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new editor for each row keeps the undo state and any remembered format choice of one
        // row out of the next.
        THexEditorEx e;
        load(e, bytes({0xFF}));
        e.SetClipboardAsHexText(c.hexText);
        putOnClipboard(c.mime, c.medium);
        // CanPaste goes by the offered format, not by the content: the malformed blocks still
        // answer true, and the paste itself then inserts nothing.
        EXPECT_EQ(e.CanPaste(), c.mime != "application/x-unknown");
        QTest::keyClick(&e, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(e.Data().toHex(' '), (c.expect + bytes({0xFF})).toHex(' '));
        // A paste that inserts nothing must not leave an empty undo step behind.
        EXPECT_EQ(e.CanUndo(), !c.expect.isEmpty());
    }
}

// Plain text counts as one of the other formats, so the switch alone decides whether it can be
// pasted. The read-only view then overrules the switch.
TEST(HexClipboardPaste, OtherFormatsOnlyWhenSupported)
{
    THexEditorEx e;
    load(e, bytes({0xFF}));
    e.SetSupportsOtherClipFormats(false);
    clipboard()->setText("abc");
    EXPECT_FALSE(e.CanPaste());
    e.SetSupportsOtherClipFormats(true);
    EXPECT_TRUE(e.CanPaste());
    e.SetReadOnlyView(true);
    EXPECT_FALSE(e.CanPaste());
}

TEST(HexClipboardPaste, UnitStartAndFixedSize)
{
    THexEditorEx e;
    load(e, pattern(8));
    e.SetBytesPerUnit(2);
    // With two bytes per unit, offset 3 lies in the unit at offsets 2 and 3, so the paste goes in
    // at offset 2 and does not split the unit.
    caretTo(e, 3);
    putOnClipboard(ownMime(), hexclip::encodeOwn("\xA1\xA2", 2));
    e.Paste(); // at the start of the caret's unit
    EXPECT_EQ(e.Data(), bytes({1, 2, 0xA1, 0xA2, 3, 4, 5, 6, 7, 8}));

    THexEditorEx f;
    load(f, pattern(8));
    f.SetNoSizeChange(true);
    // Two bytes are left from offset 6 to the end, so only A1 A2 of the four offered bytes are
    // written and the size stays 8.
    caretTo(f, 6);
    putOnClipboard(ownMime(), hexclip::encodeOwn("\xA1\xA2\xA3\xA4", 4));
    f.Paste(); // overwrites up to the data end only
    EXPECT_EQ(f.Data(), bytes({1, 2, 3, 4, 5, 6, 0xA1, 0xA2}));
    // The selection holds three bytes, so A1 A2 A3 overwrite it and A4 is dropped. Byte 4 behind
    // it stays untouched.
    f.SetSelection(0, 0, 2);
    f.Paste(); // the selection keeps its length
    EXPECT_EQ(f.Data(), bytes({0xA1, 0xA2, 0xA3, 4, 5, 6, 0xA1, 0xA2}));
    // Cutting would shorten the data, which the fixed size forbids. In an empty fixed-size editor
    // there is likewise no byte a paste could overwrite.
    EXPECT_FALSE(f.CanCut());
    THexEditorEx empty;
    empty.SetNoSizeChange(true);
    EXPECT_FALSE(empty.CanPaste());
}

// Drives the edits through key events, so the key handling is covered along with the methods. The
// steps build on each other: the paste uses what the cut left on the clipboard, and the undo steps
// run back through both.
TEST(HexClipboardKeys, ShortcutsTable)
{
    Scripted s;
    THexEditorEx e;
    load(e, pattern(6));
    QTest::keyClick(&e, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(e.SelCount(), 6);
    QTest::keyClick(&e, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard()->mimeData()->data(ownMime()).mid(12), pattern(6));
    e.SetSelection(1, 1, 2);
    QTest::keyClick(&e, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(e.Data(), bytes({1, 4, 5, 6}));
    EXPECT_EQ(e.UndoDescription(), "Cut to Clipboard");
    EXPECT_EQ(clipboard()->mimeData()->data(ownMime()).mid(12), bytes({2, 3}));
    // Offset 3 of 1 4 5 6 is the byte 6, so the cut bytes 2 3 go in before it.
    caretTo(e, 3);
    QTest::keyClick(&e, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(e.Data(), bytes({1, 4, 5, 2, 3, 6}));
    QTest::keyClick(&e, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(e.Data(), bytes({1, 4, 5, 6}));
    // The first undo took back the paste and this one takes back the cut. Ctrl+Shift+Z then redoes
    // the cut alone.
    QTest::keyClick(&e, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(e.Data(), pattern(6));
    QTest::keyClick(&e, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(e.Data(), bytes({1, 4, 5, 6}));
    // an error of an edit is reported, never thrown through the event loop
    e.OnChange = [](IHexBuffer *) { throw EHexEditor(QStringLiteral("boom")); };
    // The clipboard still holds the cut bytes, so this paste does change the data and runs into
    // the throwing handler. The message must arrive in a dialog.
    QTest::keyClick(&e, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(s.d.messages(), QStringList{"boom"});
}

TEST(HexClipboardPaste, FormatChooser)
{
    Scripted s;
    THexEditorEx e;
    load(e, bytes({0xFF}));
    // Two foreign formats and no own format: the editor cannot decide by itself and has to ask.
    // The text differs between calls, so a repeated paste can be told from the one before.
    auto offer = [](const QByteArray &text = "31 32") {
        auto *m = new QMimeData;
        m->setData("text/plain", text);
        m->setData("text/rtf", "rtf");
        clipboard()->setMimeData(m);
    };
    // Cancel: nothing pasted
    offer();
    // The queued function plays the user for the next dialog, and its return value becomes the
    // result of that dialog.
    s.d.answerDialog([](QDialog &) { return int(QDialog::Rejected); });
    e.Paste();
    EXPECT_EQ(e.Data(), bytes({0xFF}));
    ASSERT_EQ(s.d.shown.size(), 1u);
    EXPECT_EQ(s.d.shown[0].text, "Select Data Format");
    // pick Text with "Hex Text"
    offer();
    // Starts as true so that the check after the paste also fails if the answer function never
    // runs.
    bool checkEnabledForRtf = true;
    s.d.answerDialog([&](QDialog &d) {
        auto *list = d.findChild<QListWidget *>("lbFormats");
        auto *hex = d.findChild<QCheckBox *>("cbHexText");
        EXPECT_EQ(list->count(), 2);
        EXPECT_EQ(list->item(0)->text(), "Text");
        EXPECT_EQ(list->item(1)->text(), "Rich Text Format");
        // Selecting a row has to switch the check box at once: hex text has a meaning for Text but
        // not for rich text. Row 0 is chosen last, because the row current at acceptance is the
        // one pasted.
        list->setCurrentRow(1);
        checkEnabledForRtf = hex->isEnabled();
        list->setCurrentRow(0);
        EXPECT_TRUE(hex->isEnabled());
        hex->setChecked(true);
        return int(QDialog::Accepted);
    });
    e.Paste();
    EXPECT_FALSE(checkEnabledForRtf);
    // The check box is written back to the editor's own property, so it holds for later pastes.
    // "31 32" is therefore read as the two bytes 31 and 32, not as five characters.
    EXPECT_TRUE(e.ClipboardAsHexText());
    EXPECT_EQ(e.Data(), bytes({0x31, 0x32, 0xFF}));
    // the same offer again: the choice made stands, nothing is asked (the bytes pasted before
    // are still selected and are replaced)
    offer("41 42 43");
    e.Paste();
    EXPECT_EQ(e.Data(), bytes({0x41, 0x42, 0x43, 0xFF}));
    // Two dialogs so far, the cancelled one and the accepted one; the paste just made added none.
    EXPECT_EQ(s.d.shown.size(), 2u);
    // an offer without the chosen format asks again; the choice made there is preselected
    // when another editor asks first
    auto offerOther = [] {
        auto *m = new QMimeData;
        m->setData("text/rtf", "rtf");
        m->setData("text/plain;charset=utf-16", QByteArray("A\0", 2));
        clipboard()->setMimeData(m);
    };
    offerOther();
    s.d.answerDialog([](QDialog &d) {
        auto *list = d.findChild<QListWidget *>("lbFormats");
        EXPECT_EQ(list->count(), 2);
        // This offer lacks Text, the format chosen before, so the list starts at its first row.
        EXPECT_EQ(list->currentRow(), 0);
        list->setCurrentRow(1);  // Unicode Text
        return int(QDialog::Accepted);
    });
    e.Paste();
    EXPECT_EQ(s.d.shown.size(), 3u);
    THexEditorEx other;
    load(other, bytes({0xFF}));
    offerOther();
    s.d.answerDialog([](QDialog &d) {
        // This editor has never asked before, yet the row picked in the first editor is
        // preselected: the last choice is shared between editors.
        EXPECT_EQ(d.findChild<QListWidget *>("lbFormats")->currentRow(), 1);
        return int(QDialog::Accepted);
    });
    other.Paste();
    // Unicode text goes in as its raw UTF-16 bytes, so the one character A adds two bytes, 41 00.
    EXPECT_EQ(other.Data(), bytes({'A', 0x00, 0xFF}));
    EXPECT_EQ(s.d.shown.size(), 4u);
    EXPECT_FALSE(s.d.anyUnexpected());
}

TEST(HexClipboardCopy, ClipboardClearedWhenEditorGoesUnlessFlushed)
{
    {
        THexEditorEx e;
        load(e, pattern(4));
        e.SelectAll();
        e.Copy();
    }
    // The editor has left the block and is gone by now. The clipboard may hold nothing at all or
    // something without the own format, and either is accepted.
    const QMimeData *left = clipboard()->mimeData();
    EXPECT_TRUE(!left || !left->hasFormat(ownMime()));
    {
        THexEditorEx e;
        // With this option the copied bytes outlive the editor, so the data can be read after the
        // block has ended.
        e.SetFlushClipboardAtShutDown(true);
        load(e, pattern(4));
        e.SelectAll();
        e.Copy();
    }
    EXPECT_EQ(clipboard()->mimeData()->data(ownMime()).mid(12), pattern(4));
}

TEST(HexClipboardCopy, FileOfferedForFileManagers)
{
    THexEditorEx e;
    load(e, pattern(5));
    e.SelectAll();
    // This object never reaches the clipboard, so nothing else takes it over and the test has to
    // own it.
    std::unique_ptr<TMPHDataObject> obj(e.CreateDataObject(1, 3));
    EXPECT_EQ(obj->DumpName(), "Dump of Untitled.bin");
    ASSERT_TRUE(obj->hasUrls());
    const QString path = obj->urls().value(0).toLocalFile();
    EXPECT_TRUE(path.endsWith("/Dump of Untitled.bin"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The file holds the bytes at offsets 1 to 3, the values 2 3 4, without the 12-byte header of
    // the own format.
    EXPECT_EQ(f.readAll(), pattern(5).mid(1, 3));
}

namespace {

// Drags end in a drop on the given editor at the given byte instead of the system drag loop.
class DropOnDrag : public THexEditorEx {
public:
    // Defaults to the dragging editor itself, which gives a drag inside one control. Pointing it
    // at another editor turns the same gesture into a transfer.
    THexEditorEx *target = this;
    int64_t dropAt = 0;
    Qt::KeyboardModifiers mods;
    // Sends the enter, move and drop events that the system would send, straight to the viewport
    // of the target. No event loop runs, so the whole drop is finished when this returns.
    Qt::DropAction ExecDrag(QDrag &drag) override
    {
        // The byte offset is turned into a point by way of its cell; the centre keeps clear of the
        // borders between cells. The cell must be inside the visible part of the target.
        int c, r;
        target->GetCursorAtPos(dropAt, false, c, r);
        const QPoint pt = target->CellRect(c, r).center();
        const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
        QDragEnterEvent enter(pt, actions, drag.mimeData(), Qt::LeftButton, mods);
        QApplication::sendEvent(target->viewport(), &enter);
        // A target that refuses the enter event gets no move and no drop, as in a real drag.
        if (!enter.isAccepted())
            return Qt::IgnoreAction;
        QDragMoveEvent move(pt, actions, drag.mimeData(), Qt::LeftButton, mods);
        QApplication::sendEvent(target->viewport(), &move);
        QDropEvent drop(QPointF(pt), actions, drag.mimeData(), Qt::LeftButton, mods);
        QApplication::sendEvent(target->viewport(), &drop);
        // The action goes back to the dragging editor, as the result of a system drag would. It
        // must be the one the target settled on, since a move to another editor obliges the source
        // to remove its bytes.
        return drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
    }
};

// Presses on the first selected byte and moves far enough for the editor to start a drag. With a
// DropOnDrag the whole drop runs inside the move event, so the data can be checked as soon as this
// returns. The widget must be shown and the selection visible.
void dragSelection(THexEditorEx &e)
{
    int c, r;
    e.GetCursorAtPos(e.SelStart(), false, c, r);
    const QPoint from = e.CellRect(c, r).center();
    QTest::mousePress(e.viewport(), Qt::LeftButton, {}, from);
    // Five pixels beyond the distance Qt asks for, so the gesture counts as a drag and not as a
    // click.
    const QPoint to = from + QPoint(0, QApplication::startDragDistance() + 5);
    // Built by hand because a drag move reports no button as its cause but the left one as held
    // down.
    QMouseEvent mv(QEvent::MouseMove, to, e.viewport()->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
    QApplication::sendEvent(e.viewport(), &mv);
    QTest::mouseRelease(e.viewport(), Qt::LeftButton, {}, to);
}

// The fixed size makes room for the cells the tests aim at, and the wait makes sure the window is
// up before events use its geometry.
void show(QWidget &w)
{
    w.resize(900, 300);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
}

} // namespace

TEST(HexDragDrop, MoveInsideTheControlIsOneUndoStep)
{
    DropOnDrag e;
    show(e);
    e.SetOleDragDrop(true);
    load(e, pattern(10));
    e.SetSelection(1, 1, 2); // bytes 2 3
    // The drop offset is counted with the selection still in place. Once the two bytes are taken
    // out, offset 6 becomes 6 - 2 = 4, which is still in front of byte 7.
    e.dropAt = 6;            // before byte 7
    dragSelection(e);
    EXPECT_EQ(e.Data(), bytes({1, 4, 5, 6, 2, 3, 7, 8, 9, 10}));
    EXPECT_EQ(e.UndoDescription(), "Data Moved");
    EXPECT_TRUE(e.Undo()); // one step restores the order
    EXPECT_EQ(e.Data(), pattern(10));
    EXPECT_FALSE(e.CanUndo());

    // backwards, and to the end of the data
    e.SetSelection(7, 7, 8);
    // This target lies before the selection, so taking out bytes 8 9 does not shift it and they
    // land at offset 1.
    e.dropAt = 1;
    dragSelection(e);
    EXPECT_EQ(e.Data(), bytes({1, 8, 9, 2, 3, 4, 5, 6, 7, 10}));
    e.Undo();
    e.SetSelection(0, 0, 1);
    e.SetInsertMode(true);
    // Offset 10 is the place after the last byte. With the two bytes at the front removed it
    // becomes 8, the end of the remaining data.
    e.dropAt = 10;
    dragSelection(e);
    EXPECT_EQ(e.Data(), bytes({3, 4, 5, 6, 7, 8, 9, 10, 1, 2}));
    EXPECT_EQ(e.UndoDescription(), "Data Moved");
}

// A move dropped inside the dragged selection: the selection leaves and its bytes go in at the
// drop point, which stays where it was (it did not lie after the selection).
TEST(HexDragDrop, MoveOntoItsOwnSelection)
{
    DropOnDrag e;
    show(e);
    e.SetOleDragDrop(true);
    load(e, pattern(10));
    e.SetSelection(2, 2, 5); // bytes 3 4 5 6
    e.dropAt = 4;            // on byte 5
    dragSelection(e);
    // Taking out offsets 2 to 5 leaves 1 2 7 8 9 10, and offset 4 of that is the byte 9, so the
    // four bytes go in before it.
    EXPECT_EQ(e.Data(), bytes({1, 2, 7, 8, 3, 4, 5, 6, 9, 10}));
    EXPECT_EQ(e.UndoDescription(), "Data Moved");
    EXPECT_TRUE(e.Undo());
    EXPECT_EQ(e.Data(), pattern(10));
    // the whole data onto itself: everything leaves and comes back, in order
    e.SelectAll();
    // With all ten bytes selected, nothing remains after the removal and offset 3 no longer
    // exists. The move must still bring back each byte and be recorded as a step.
    e.dropAt = 3;
    dragSelection(e);
    EXPECT_EQ(e.Data(), pattern(10));
    EXPECT_EQ(e.UndoDescription(), "Data Moved");
}

TEST(HexDragDrop, CopyWithCtrlAndMoveToAnotherEditor)
{
    Scripted s;
    DropOnDrag a;
    THexEditorEx b;
    show(a);
    show(b);
    a.SetOleDragDrop(true);
    b.SetOleDragDrop(true);
    load(a, pattern(6));
    load(b, bytes({0xB0, 0xB1, 0xB2}));
    // Ctrl inside the same control copies
    a.SetSelection(0, 0, 1);
    a.dropAt = 4;
    // Without a modifier a drag inside one control moves the bytes. Ctrl makes it a copy, which is
    // recorded as "Data Dropped" and not as "Data Moved".
    a.mods = Qt::ControlModifier;
    dragSelection(a);
    EXPECT_EQ(a.Data(), bytes({1, 2, 3, 4, 1, 2, 5, 6}));
    EXPECT_EQ(a.UndoDescription(), "Data Dropped");
    // to another editor: Shift moves, the source loses its selection
    a.SetSelection(2, 2, 3);
    a.target = &b;
    // Offset 1 now refers to the other editor, so bytes 3 4 go in between B0 and B1.
    a.dropAt = 1;
    a.mods = Qt::ShiftModifier;
    dragSelection(a);
    EXPECT_EQ(b.Data(), bytes({0xB0, 3, 4, 0xB1, 0xB2}));
    EXPECT_EQ(a.Data(), bytes({1, 2, 1, 2, 5, 6}));
    // without a modifier another editor gets a copy
    a.SetSelection(0, 0, 0);
    a.mods = Qt::NoModifier;
    // The other editor holds five bytes at this point, so offset 5 appends.
    a.dropAt = 5;
    dragSelection(a);
    EXPECT_EQ(b.Data(), bytes({0xB0, 3, 4, 0xB1, 0xB2, 1}));
    EXPECT_EQ(a.Data(), bytes({1, 2, 1, 2, 5, 6}));
    // the drops between editors carry the own format: nothing was asked
    EXPECT_TRUE(s.d.shown.empty());
    EXPECT_FALSE(s.d.anyUnexpected());
}

TEST(HexDragDrop, DropsFromOutsideTable)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("in.bin");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes({0xF1, 0xF2}));
    }
    // A selStart of -1 leaves the selection as it is after loading. For the drop onto a selection,
    // at only has to fall inside it: all of offsets 1 to 3 is replaced, not just what follows
    // offset 2. The shift key turns a dropped file from its contents into its name.
    struct Case {
        const char *name;
        bool noSizeChange, readOnly;
        int64_t selStart, selEnd, at;
        QString mime;
        QByteArray medium;
        Qt::KeyboardModifiers mods;
        QByteArray expect;
    } cases[] = {
        {"insert", false, false, -1, -1, 2, ownMime(), hexclip::encodeOwn("\xA1\xA2", 2), {},
         bytes({1, 2, 0xA1, 0xA2, 3, 4, 5, 6})},
        {"onto the selection replaces it", false, false, 1, 3, 2, ownMime(), hexclip::encodeOwn("\xA1", 1), {},
         bytes({1, 0xA1, 5, 6})},
        {"fixed size overwrites", true, false, -1, -1, 4, ownMime(), hexclip::encodeOwn("\xA1\xA2\xA3", 3), {},
         bytes({1, 2, 3, 4, 0xA1, 0xA2})},
        {"file contents", false, false, -1, -1, 0, "text/uri-list", QUrl::fromLocalFile(file).toEncoded(), {},
         bytes({0xF1, 0xF2, 1, 2, 3, 4, 5, 6})},
        {"file names with shift", false, false, -1, -1, 0, "text/uri-list", QUrl::fromLocalFile(file).toEncoded(),
         Qt::ShiftModifier, QFile::encodeName(file) + pattern(6)},
        {"read-only view", false, true, -1, -1, 2, ownMime(), hexclip::encodeOwn("\xA1", 1), {}, pattern(6)},
        {"broken own format", false, false, -1, -1, 2, ownMime(), QByteArray("MPTH\x01\x00\x01\x00\xFF\xFF", 10), {},
         pattern(6)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        THexEditorEx e;
        show(e);
        e.SetOleDragDrop(true);
        load(e, pattern(6));
        // The limits are set after loading, so they bear on the drop alone.
        e.SetNoSizeChange(c.noSizeChange);
        e.SetReadOnlyView(c.readOnly);
        if (c.selStart >= 0)
            e.SetSelection(c.selStart, c.selStart, c.selEnd);
        // Lives on the stack, since drag events only point to their data and do not take it over.
        QMimeData m;
        m.setData(c.mime, c.medium);
        int col, row;
        e.GetCursorAtPos(c.at, false, col, row);
        const QPointF pt = e.CellRect(col, row).center();
        QDragEnterEvent enter(pt.toPoint(), Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &m, Qt::LeftButton, c.mods);
        QApplication::sendEvent(e.viewport(), &enter);
        // Only the read-only view refuses at this stage. The broken own block is accepted by its
        // format and turned down when it is dropped.
        EXPECT_EQ(enter.isAccepted(), !c.readOnly);
        QDragMoveEvent move(pt.toPoint(), Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &m, Qt::LeftButton, c.mods);
        QApplication::sendEvent(e.viewport(), &move);
        if (!c.readOnly)
            EXPECT_EQ(e.DropMark(), c.at);
        QDropEvent drop(pt, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &m, Qt::LeftButton, c.mods);
        QApplication::sendEvent(e.viewport(), &drop);
        // The mark must be gone after the drop, whether the data was taken or not.
        EXPECT_EQ(e.DropMark(), -1);
        EXPECT_EQ(e.Data().toHex(' '), c.expect.toHex(' '));
        if (e.Data() != pattern(6))
            EXPECT_EQ(e.UndoDescription(), "Data Dropped");
    }
}

TEST(HexDragDrop, FileDropsWithoutAnEndAreRefused)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath("pipe");
    // Opening a pipe for reading normally waits for a writer, and none exists here. The test would
    // hang if the editor opened it that way.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString missing = dir.filePath("missing.bin");
    struct Case {
        QString path, why;
    } cases[] = {
        {fifo, "Not a regular file"},          // would block the drop
        {"/dev/zero", "Not a regular file"},   // would never end
        {dir.path(), "Not a regular file"},
        {missing, "No such file or directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // Created anew for each path, so the messages checked below belong to this drop alone.
        Scripted s;
        THexEditorEx e;
        show(e);
        e.SetOleDragDrop(true);
        load(e, pattern(6));
        QMimeData m;
        m.setUrls({QUrl::fromLocalFile(c.path)});
        int col, row;
        e.GetCursorAtPos(2, false, col, row);
        const QPointF pt = e.CellRect(col, row).center();
        QDragEnterEvent enter(pt.toPoint(), Qt::CopyAction | Qt::MoveAction, &m, Qt::LeftButton, {});
        QApplication::sendEvent(e.viewport(), &enter);
        // A file list is accepted by its format; the file itself is looked at on the drop, where
        // the error is reported.
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent drop(pt, Qt::CopyAction | Qt::MoveAction, &m, Qt::LeftButton, {});
        QApplication::sendEvent(e.viewport(), &drop);
        EXPECT_EQ(e.Data(), pattern(6));
        EXPECT_FALSE(e.CanUndo());
        EXPECT_EQ(s.d.messages(), QStringList{"Cannot open " + c.path + ".\r\n(" + c.why + ".)"});
    }
}

TEST(HexZoom, CtrlWheelTable)
{
    // A delta of 120 is one wheel notch. Ctrl changes the bytes per row by one and stops at 1 and
    // 256, so 255 still goes to 256 but 256 stays. Ctrl with Shift changes the font by one point
    // and leaves the row alone.
    struct Case {
        int bpr;
        Qt::KeyboardModifiers mods;
        int delta;
        int expBpr;
        int fontStep;
    } cases[] = {
        {16, Qt::ControlModifier, -120, 15, 0},
        {16, Qt::ControlModifier, 120, 17, 0},
        {1, Qt::ControlModifier, -120, 1, 0},
        {256, Qt::ControlModifier, 120, 256, 0},
        {255, Qt::ControlModifier, 120, 256, 0},
        {2, Qt::ControlModifier, -120, 1, 0},
        {16, Qt::ControlModifier | Qt::ShiftModifier, 120, 16, 1},
        {16, Qt::ControlModifier | Qt::ShiftModifier, -120, 16, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.bpr << "/" << c.delta << "/" << int(c.mods));
        THexEditorEx e;
        show(e);
        load(e, pattern(4096));
        e.SetBytesPerRow(c.bpr);
        // Read before the wheel event, so the row can check the step whatever the default font
        // size is.
        const int pt = e.font().pointSize();
        const QPoint at = e.viewport()->rect().center();
        QWheelEvent w(at, e.viewport()->mapToGlobal(at), QPoint(), QPoint(0, c.delta), Qt::NoButton, c.mods,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(e.viewport(), &w);
        EXPECT_EQ(e.BytesPerRow(), c.expBpr);
        EXPECT_EQ(e.font().pointSize(), pt + c.fontStep);
    }
    // one byte per notch in unicode mode too: the odd count is refused and the error shown
    {
        Scripted s;
        THexEditorEx u;
        show(u);
        load(u, pattern(64));
        u.SetUnicodeChars(true);
        const QPoint at = u.viewport()->rect().center();
        QWheelEvent w(at, u.viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::ControlModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(u.viewport(), &w);
        // One notch up from 16 would be 17, which cannot be split into two-byte characters.
        EXPECT_EQ(u.BytesPerRow(), 16);
        EXPECT_EQ(s.d.messages(), QStringList{"Invalid bytes per line argument"});
    }
    THexEditorEx off;
    off.SetZoomOnWheel(false);
    load(off, pattern(64));
    const QPoint at(10, 10);
    QWheelEvent w(at, at, QPoint(), QPoint(0, 120), Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(off.viewport(), &w);
    EXPECT_EQ(off.BytesPerRow(), 16);
}

TEST(HexPopup, OffsetColumnMenu)
{
    THexEditorEx e;
    show(e);
    load(e, pattern(64));
    QMenu menu;
    menu.addAction("Go to...");
    e.SetOffsetPopupMenu(&menu);
    // Column 4 of row 2 lies in the data area. The second event keeps the same height and only
    // moves to x = 5, into the offset column, so the column alone decides whether the menu opens.
    const QPoint inData = e.CellRect(4, 2).center();
    QContextMenuEvent data(QContextMenuEvent::Mouse, inData, e.viewport()->mapToGlobal(inData));
    QApplication::sendEvent(e.viewport(), &data);
    EXPECT_FALSE(menu.isVisible());
    const QPoint inOffsets(5, inData.y());
    QContextMenuEvent offs(QContextMenuEvent::Mouse, inOffsets, e.viewport()->mapToGlobal(inOffsets));
    QApplication::sendEvent(e.viewport(), &offs);
    EXPECT_TRUE(menu.isVisible());
    // The menu carries the editor that opened it, so an action shared by several editors can find
    // its target.
    EXPECT_EQ(menu.property("popupComponent").value<QObject *>(), &e);
    menu.hide();
}

TEST(HexBackup, MovesTheFileAside)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("flash.bin");
    auto write = [](const QString &p, const QByteArray &b) {
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(b);
    };
    write(path, "new");
    // An older backup is in the way on purpose: it has to be replaced by the current file.
    write(path + ".bak", "old backup");
    THexEditorEx e;
    e.LoadFromFile(path);
    e.PrepareOverwriteDiskFile(); // not modified: nothing to save, nothing moved
    EXPECT_TRUE(QFile::exists(path));
    // Changes the byte in memory only. The file on disk still says "new", and that is what the
    // backup must contain.
    e.ChangeByte(0, 'N');
    e.PrepareOverwriteDiskFile();
    EXPECT_FALSE(QFile::exists(path));
    QFile bak(path + ".bak");
    ASSERT_TRUE(bak.open(QIODevice::ReadOnly));
    EXPECT_EQ(bak.readAll(), "new");

    // a backup that cannot be deleted (a folder with something in it) or created
    write(path, "again");
    ASSERT_TRUE(QFile::remove(path + ".bak"));
    // The folder takes the name of the backup, and its content keeps it from being deleted. The
    // editor still counts as modified because nothing was saved, so the call really tries.
    ASSERT_TRUE(QDir(dir.path()).mkpath("flash.bin.bak/inside"));
    try {
        e.PrepareOverwriteDiskFile();
        ADD_FAILURE() << "undeletable backup accepted";
    } catch (const EHexEditor &x) {
        EXPECT_EQ(x.message(), "Cannot delete previous backup " + path + ".bak. (Directory not empty)");
    }
    // A failed backup must leave the original in place, or the only copy on disk would be lost.
    EXPECT_TRUE(QFile::exists(path));
    // The extension is appended to the path as it stands, giving flash.bin/no/such/folder. Since
    // flash.bin is a file, the system answers "Not a directory".
    e.SetBackupExtension("/no/such/folder");
    try {
        e.PrepareOverwriteDiskFile();
        ADD_FAILURE() << "backup into a missing folder accepted";
    } catch (const EHexEditor &x) {
        EXPECT_EQ(x.message(), "Cannot create backup " + path + "/no/such/folder. (Not a directory)");
    }
    EXPECT_TRUE(QFile::exists(path));
    // Without backups the file stays where it is, although the editor is still modified.
    e.SetCreateBackup(false);
    e.PrepareOverwriteDiskFile();
    EXPECT_TRUE(QFile::exists(path));
}

TEST(HexSettings, PublicPropertiesRoundTrip)
{
    THexEditorEx a;
    EXPECT_EQ(a.PrintOptions(), TMPHPrintOptions());
    EXPECT_EQ(a.PrintOptions().Flags, unsigned(pfSelectionBold | pfMonochrome));
    a.SetBytesPerRow(8);
    a.SetOffsetFormat("R%4!10:|h");
    a.SetBytesPerColumn(4);
    a.SetTranslation(tkMac);
    a.SetShowRuler(true);
    a.SetClipboardAsHexText(true);
    TMPHColors c = a.Colors();
    // Colours are written as decimal numbers, so 0xF0FBFF turns up in the text as 15793151.
    c.OffsetBackGround = TColorToQColor(0xF0FBFF); // clCream
    a.SetColors(c);
    // PrintOptions() gives access to the editor's own options, so these lines change them in
    // place. Colors() above is copied, changed and set back as a whole.
    a.PrintOptions().MarginLeft = 7;
    a.PrintOptions().PageHeader = "Header";
    a.PrintOptions().Flags = pfSelectionOnly | pfIncludeRuler;
    QFont pf("Courier New");
    pf.setPointSize(9);
    pf.setBold(true);
    a.SetPrintFont(pf);
    // Setting a print font is enough to end the use of the editor font for printing.
    EXPECT_FALSE(a.UseEditorFontForPrinting());
    a.SetMaskChar('*');
    const QString text = a.GetPublicProperties();
    const QStringList lines = text.split("\r\n");
    // The count is tied to the fixed list of public settings. A setting added to it changes this
    // number and also the 66 and 70 further down.
    EXPECT_EQ(lines.size(), 67);
    EXPECT_TRUE(lines.contains("BytesPerRow=8"));
    EXPECT_TRUE(lines.contains("Translation=tkMac"));
    EXPECT_TRUE(lines.contains("Colors.OffsetBackGround=15793151"));
    EXPECT_TRUE(lines.contains("PrintOptions.Flags=[pfSelectionOnly,pfIncludeRuler]"));
    EXPECT_TRUE(lines.contains("PrintFont.Style=[fsBold]"));
    EXPECT_TRUE(lines.contains("MaskChar=*"));

    THexEditorEx b;
    b.SetPublicProperties(text);
    // Comparing the whole text covers every public setting, including those not named in this
    // test.
    EXPECT_EQ(b.GetPublicProperties(), text);
    EXPECT_EQ(b.BytesPerRow(), 8);
    EXPECT_EQ(b.OffsetFormat(), "R%4!10:|h");
    EXPECT_EQ(b.PrintOptions(), a.PrintOptions());

    // names compare without case; a handler may hide a name
    THexEditorEx d;
    // The handler receives the answer the editor would give and may change it. It is asked both
    // when settings are read and when they are written.
    d.OnQueryPublicProperty = [](THexEditorEx *, const QString &name, bool &isPublic) {
        if (name == "MaxUndo")
            isPublic = false;
    };
    d.SetPublicProperties("bytesperrow=4\r\nMaxUndo=5\r\nUnknown=1\r\nnot a setting");
    EXPECT_EQ(d.BytesPerRow(), 4);
    // The hidden setting is skipped without an error and keeps its default. The unknown name and
    // the line without an equals sign are passed over in the same way.
    EXPECT_EQ(d.MaxUndo(), 1048576);
    // One less than the 67 lines above, since the hidden name is left out of the text as well.
    EXPECT_EQ(d.GetPublicProperties().split("\r\n").size(), 66);
    EXPECT_FALSE(d.IsPublicProperty("MaxUndo"));
    EXPECT_TRUE(d.IsPublicProperty("colors.grid"));
    // A known name with an unusable value is an error, unlike an unknown name. The value set
    // before must survive both attempts.
    EXPECT_THROW(d.SetPublicProperties("BytesPerRow=abc"), EHexEditor);
    EXPECT_THROW(d.SetPublicProperties("BytesPerRow=0"), EHexEditor);
    EXPECT_EQ(d.BytesPerRow(), 4);
}

TEST(HexSettings, CharsetsAndNamesBeyondTheFixedList)
{
    // the character sets keep what is written to them
    THexEditorEx a;
    EXPECT_TRUE(a.GetPublicProperties().split("\r\n").contains("Font.Charset=1"));
    a.SetPublicProperties("Font.Charset=134\r\nPrintFont.Charset=0");
    QStringList lines = a.GetPublicProperties().split("\r\n");
    EXPECT_TRUE(lines.contains("Font.Charset=134"));
    EXPECT_TRUE(lines.contains("PrintFont.Charset=0"));
    // 256 no longer fits in a byte. The refusal must leave the 134 written before.
    EXPECT_THROW(a.SetPublicProperties("Font.Charset=256"), EHexEditor);
    EXPECT_TRUE(a.GetPublicProperties().split("\r\n").contains("Font.Charset=134"));

    // other published properties are private until the handler makes them public
    EXPECT_FALSE(a.IsPublicProperty("WantTabs"));
    // Private names are ignored without an error, so both properties keep their defaults.
    a.SetPublicProperties("WantTabs=False\r\nHint=ignored");
    EXPECT_TRUE(a.WantTabs());
    EXPECT_TRUE(a.toolTip().isEmpty());
    // The comparison here is case-sensitive while the text below says "wanttabs". It works because
    // the handler is given the published spelling of the name, not the one in the text.
    a.OnQueryPublicProperty = [](THexEditorEx *, const QString &name, bool &isPublic) {
        if (name == "WantTabs" || name == "Hint" || name == "Width")
            isPublic = true;
    };
    a.SetPublicProperties("wanttabs=False\r\nHint=FLASH data\r\nWidth=321");
    EXPECT_FALSE(a.WantTabs());
    EXPECT_EQ(a.toolTip(), "FLASH data");
    EXPECT_EQ(a.width(), 321);
    lines = a.GetPublicProperties().split("\r\n");
    // The 67 fixed settings plus the three the handler opened. Height was not opened and must stay
    // out.
    EXPECT_EQ(lines.size(), 70);
    EXPECT_TRUE(lines.contains("WantTabs=False"));
    EXPECT_TRUE(lines.contains("Hint=FLASH data"));
    EXPECT_TRUE(lines.contains("Width=321"));
    EXPECT_FALSE(lines.contains("Height=" + QString::number(a.height())));
}

TEST(HexSettings, ExtremeLayoutValuesFromTextAreSafe)
{
    // settings text comes from a file: widths and block sizes at the ends of the int range must
    // neither overflow the layout nor slip through as a usable width
    THexEditorEx e;
    load(e, pattern(64));
    e.resize(600, 200);
    e.SetPublicProperties("BytesPerBlock=2147483647");
    EXPECT_EQ(e.BytesPerBlock(), 2147483647);
    // Grabbing the viewport forces it to be painted, so the layout is calculated with the extreme
    // value and not merely stored.
    e.viewport()->grab();
    e.SetPublicProperties("BytesPerBlock=-2147483648");
    e.viewport()->grab();
    // -1 is the value a new editor starts with, and -2 is the first one below it. Each of these
    // must be refused and leave the -1 unchanged, while an ordinary width such as 77 is still
    // taken afterwards.
    for (const char *text : {"GutterWidth=2147483647", "GutterWidth=-2147483648", "GutterWidth=-2"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(e.SetPublicProperties(QString::fromLatin1(text)), EHexEditor);
        EXPECT_EQ(e.GutterWidth(), -1);
    }
    e.SetPublicProperties("GutterWidth=77");
    EXPECT_EQ(e.GutterWidth(), 77);
}
