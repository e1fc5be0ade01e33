// The hex editor widget: construction, loading, properties, selection and bookmarks, and the
// edits with their undo records. Its grid geometry is in HexEditorLayout.cpp, keyboard and mouse
// in HexEditorInput.cpp, painting in HexEditorPaint.cpp; the bytes are a THexDocument, the undo
// history a TMPHUndoStorage.
#include "CustomHexEditor.h"
#include "HexEditorInternal.h"
#include "HexEditorError.h"
#include "MPHUndoStorage.h"
#include "platform/Dialogs.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iconv.h>
#include <unistd.h>

using namespace hexdetail;

namespace {

// Bytes read per step in LoadFromStream. It also sets how often a load can report progress or be
// cancelled, since that happens between two chunks.
constexpr int64_t kCopyChunk = 61440;

[[noreturn]] void outOfBounds() { throw EHexEditor(errText(hexmsg::ErrorOutOfBounds)); }

// Draws a strip of twenty 10 by 10 tiles: 0 to 9 blue, 10 to 19 green, both halves showing the
// digits 0 to 9. Tile 13, for example, is a green 3. The last pixel column and row of a tile stay
// transparent as a gap.
QImage drawBuiltinBookmarks()
{
    QImage img(200, 10, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    QFont f(QStringLiteral("DejaVu Sans Mono"));
    f.setPixelSize(9);
    p.setFont(f);
    for (int i = 0; i < 20; ++i) {
        const QRect r(i * 10, 0, 10, 10);
        p.fillRect(r.adjusted(0, 0, -1, -1), i < 10 ? QColor(0, 0, 160) : QColor(0, 128, 0));
        p.setPen(Qt::white);
        p.drawText(r, Qt::AlignCenter, QString::number(i % 10));
    }
    return img;
}

} // namespace

namespace hexdetail {

// Display character for each byte value, converted from Windows-1252 once on the first call and
// shared afterwards. Byte 0x80 converts to the bytes AC 20, which give U+20AC, the euro sign. A
// byte without a mapping, or a failed iconv_open, leaves the character whose code equals the byte.
const std::array<QString, 256> &ansiChars()
{
    static const std::array<QString, 256> table = [] {
        std::array<QString, 256> t;
        iconv_t cd = iconv_open("UTF-16LE", "CP1252");
        for (int i = 0; i < 256; ++i) {
            QChar ch = QChar(ushort(i));
            if (cd != iconv_t(-1)) {
                char in = char(i);
                char out[4];
                char *ip = &in, *op = out;
                size_t il = 1, ol = 4;
                // Puts the converter back into its initial state, so a byte that failed to convert
                // cannot affect the next one.
                iconv(cd, nullptr, nullptr, nullptr, nullptr);
                // Exactly two output bytes means one UTF-16 unit, joined low byte first to match
                // UTF-16LE.
                if (iconv(cd, &ip, &il, &op, &ol) != size_t(-1) && op - out == 2)
                    ch = QChar(ushort(uint8_t(out[0]) | uint8_t(out[1]) << 8));
            }
            t[size_t(i)] = QString(ch);
        }
        if (cd != iconv_t(-1))
            iconv_close(cd);
        return t;
    }();
    return table;
}

// Drawn on the first call and then shared. The drawing uses fonts, so the application object must
// exist by then.
const QImage &builtinBookmarks()
{
    static const QImage icons = drawBuiltinBookmarks();
    return icons;
}

} // namespace hexdetail

// The lowest byte is red and the third is blue, the reverse of the usual RGB order. 11075583 is
// 0xA8FFFF, so red and green are 255 and blue is 168, a pale yellow.
QColor TColorToQColor(uint32_t bgr)
{
    return QColor(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF));
}

TMPHColors::TMPHColors()
    : Background(Qt::white),               // clWindow
      ChangedBackground(TColorToQColor(11075583)),
      ChangedText(0x80, 0, 0),             // clMaroon
      CursorFrame(0, 0, 0x80),             // clNavy
      Offset(Qt::black),
      OddColumn(0, 0, 0xFF),               // clBlue
      EvenColumn(0, 0, 0x80),              // clNavy
      CurrentOffsetBackground(0xA0, 0xA0, 0xA0), // clBtnShadow
      OffsetBackGround(0xF0, 0xF0, 0xF0),  // clBtnFace
      CurrentOffset(Qt::white),            // clBtnHighlight
      Grid(0xF0, 0xF0, 0xF0),              // clBtnFace
      NonFocusCursorFrame(0, 0xFF, 0xFF),  // clAqua
      ActiveFieldBackground(Qt::white)     // clWindow
{
}

// ---------------------------------------------------------------------------------------------

TCustomHexEditor::TCustomHexEditor(QWidget *parent)
    : QAbstractScrollArea(parent), FUndoStorage(std::make_unique<TMPHUndoStorage>(static_cast<IHexUndoTarget &>(*this)))
{
    QFont f(QStringLiteral("Courier New"));
    f.setStyleHint(QFont::TypeWriter);
    f.setFixedPitch(true);
    f.setPointSize(11);
    setFont(f);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    // Qt no longer clears the viewport before a paint event, so the painting code must cover the
    // whole exposed area itself.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    setFrameShape(QFrame::Box);
    FOffsetFormat = ParseOffsetFormat(QStringLiteral("-!10:0x|"), FBytesPerRow, FBytesPerColumn,
                                      EffectiveRulerUnit());
    // Runs last because it recalculates the layout and places the caret, which should happen with
    // the font and the offset format in place.
    ResetEditor();
}

// Defined here, where TMPHUndoStorage is a complete type, as the unique_ptr needs that to delete
// it.
TCustomHexEditor::~TCustomHexEditor() = default;

// ---- buffer ----------------------------------------------------------------------------------

uint8_t TCustomHexEditor::GetDataByte(int64_t index) const
{
    return FDoc.Byte(index);
}

// Writes straight to the document, with no undo record, no repaint and no Changed(). ChangeByte is
// the route for an edit the user can undo.
void TCustomHexEditor::SetDataByte(int64_t index, uint8_t value)
{
    FDoc.SetByte(index, value);
}

// Like SetDataByte this is a raw write; the edit methods create their undo record before they call
// it.
void TCustomHexEditor::WriteBuffer(const char *data, int64_t index, int64_t count)
{
    FDoc.Write(data, index, count);
}

QByteArray TCustomHexEditor::ReadBuffer(int64_t index, int64_t count) const
{
    return FDoc.Read(index, count);
}

// In insert mode no byte is marked as changed.
bool TCustomHexEditor::HasChanged(int64_t index) const
{
    return !InsertMode() && FDoc.Marked(index);
}

void TCustomHexEditor::SetChanged(int64_t index, bool changed)
{
    // HasChanged hides marks in insert mode, so the whole set is dropped here; otherwise old marks
    // would reappear when insert mode ends.
    if (InsertMode()) {
        FDoc.ClearMarks();
        return;
    }
    FDoc.SetMarked(index, changed);
}

// The edits that insert, remove or replace data call this with their start index once the new
// bytes are in place.
void TCustomHexEditor::CutChangedBits(int64_t index)
{
    FDoc.CutMarks(index);
}

// Asks the OnGetOffsetText handler first and falls back to the parsed offset format. A handler may
// call this method itself: the nested call finds FOffsetReentry set and gets the built-in text
// instead of recursing.
QString TCustomHexEditor::GetOffsetString(uint64_t number)
{
    if (OnGetOffsetText && !FOffsetReentry) {
        // Clears the flag on every way out, including an exception from the handler, which would
        // otherwise disable the handler for good.
        struct Guard {
            bool &f;
            ~Guard() { f = false; }
        } g{FOffsetReentry};
        FOffsetReentry = true;
        FWidthQuery = false;
        QString text;
        OnGetOffsetText(this, number, text);
        return text;
    }
    return FormatOffset(FOffsetFormat, number, FHexLowerCase);
}

// OnChange runs at once, while the selection event is queued, so a handler of OnChange runs before
// the matching OnSelectionChanged.
void TCustomHexEditor::Changed()
{
    if (OnChange)
        OnChange(this);
    SelectionChangedNotify();
}

// Merges a burst of calls into one event. The first call queues the lambda and later ones just
// raise the counter, so three calls before the event loop runs give one OnSelectionChanged. The
// counter returns to zero after the handler, so calls made from inside it do not queue another
// round. Because the widget is the context object, a queued call is dropped if the widget is
// destroyed first.
void TCustomHexEditor::SelectionChangedNotify()
{
    if (FSelectionChangeCount == 0) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (FSelectionChangeCount != 0 && OnSelectionChanged)
                    OnSelectionChanged(this);
                FSelectionChangeCount = 0;
            },
            Qt::QueuedConnection);
    }
    ++FSelectionChangeCount;
}

// Replaces the document with the stream's content, read from position 0. The old bytes go before
// the stream is even checked, so a failed or cancelled load leaves an empty editor and not the
// former data. Errors are passed on to the caller after the editor has been brought back to a
// consistent state.
void TCustomHexEditor::LoadFromStream(QIODevice &stream)
{
    FDoc.Clear();
    UpdateRows();
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    // Restores the cursor on both the normal and the throwing path; override cursors are stacked,
    // so each set needs its restore.
    struct CursorGuard {
        ~CursorGuard() { QGuiApplication::restoreOverrideCursor(); }
    } cursorGuard;
    // Shared ending of a good and a failed load: marks, selection, modified flag and caret are
    // reset for the new content and the listeners are told.
    auto finish = [this] {
        // Inside a BeginUpdate block the history is left alone, so a load can be part of a larger
        // operation.
        if (FUndoStorage->UpdateCount() < 1)
            FUndoStorage->Reset(true);
        FDoc.ClearMarks();
        UpdateRows();
        FModified = false;
        FMouseSelecting = false;
        FSelAnchor = FSelStart = FSelEnd = -1;
        FTopRow = 2;
        MoveCaretToCell(2, 2);
        Changed();
    };
    try {
        if (!stream.isOpen() || !stream.seek(0))
            throw EHexEditor(errText(hexmsg::ErrorOutOfBounds));
        const int64_t total = stream.size();
        if (total < 0)
            throw EHexEditor(errText(hexmsg::ErrorOutOfBounds));
        // The document's own array is sized once and the chunks are read directly into it, which
        // avoids a second copy of the file in memory.
        QByteArray &data = FDoc.Bytes();
        data.resize(qsizetype(total));
        const QString name = FProgressName.isEmpty() ? FFileName : FProgressName;
        int64_t copied = 0;
        int lastPercent = -1;
        while (copied < total) {
            const int64_t remaining = total - copied;
            // Adding half the total rounds to the nearest percent: 61440 of 200000 bytes is 30.72
            // and gives 31. An empty stream skips the loop, so there is no division by zero.
            int percent = int((copied * 100 + total / 2) / total);
            // The handler is called when the percentage changes and once before the last chunk,
            // which is announced as 100. A small file therefore reports 100 straight away.
            if (percent != lastPercent || remaining <= kCopyChunk) {
                if (remaining <= kCopyChunk)
                    percent = 100;
                if (OnProgress) {
                    bool cancel = false;
                    OnProgress(this, pkLoad, name, uint8_t(percent), cancel);
                    if (cancel)
                        throw EHexEditor(errText(hexmsg::ErrorCancelled));
                }
                lastPercent = percent;
            }
            const int64_t n = std::min(remaining, kCopyChunk);
            const int64_t got = stream.read(data.data() + copied, n);
            // A short read counts as an error, because the array already has its full size and the
            // rest would hold no file data.
            if (got != n) {
                const QString why = stream.errorString();
                throw EHexEditor(why.isEmpty() ? QStringLiteral("Stream read error") : why);
            }
            copied += n;
        }
    } catch (...) {
        // Runs before finish() so that the rows are counted for an empty document. The history is
        // reset here even inside an update block, since its records refer to bytes that are gone.
        FDoc.Clear();
        FUndoStorage->Reset(true);
        FHasFile = false;
        finish();
        throw;
    }
    finish();
}

// Loads a file and takes over its name after success; on failure FFileName keeps its old value and
// FHasFile is false. The outcome of the write check is kept in FReadOnlyFile for
// PrepareOverwriteDiskFile.
void TCustomHexEditor::LoadFromFile(const QString &fileName)
{
    const QByteArray path = QFile::encodeName(fileName);
    // Opened once at system level just to get errno for the message; the descriptor is closed
    // again and QFile does the reading.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        throw EFOpenError(errText(hexmsg::ErrorOpen)
                              .arg(fileName, QString::fromLocal8Bit(std::strerror(err))));
    }
    ::close(fd);
    const bool writable = ::access(path.constData(), W_OK) == 0;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EFOpenError(errText(hexmsg::ErrorOpen).arg(fileName, file.errorString()));
    FReadOnlyFile = !writable;
    // FFileName still holds the previous name while loading, so progress reports take the new one
    // from here.
    FProgressName = fileName;
    try {
        LoadFromStream(file);
    } catch (...) {
        FProgressName.clear();
        FHasFile = false;
        throw;
    }
    FProgressName.clear();
    FFileName = fileName;
    FHasFile = true;
}

// Starts an empty, unmodified document. An empty name gives the untitled text.
void TCustomHexEditor::ResetEditor(const QString &name)
{
    FDoc.Clear();
    FFileName = name.isEmpty() ? errText(hexmsg::Untitled) : name;
    FUndoStorage->Reset(true);
    FSelAnchor = FSelStart = FSelEnd = -1;
    FDoc.ClearMarks();
    RecalcLayout();
    FModified = false;
    // No disk file stands behind the name yet, so PrepareOverwriteDiskFile refuses to overwrite
    // one until a writable file has been loaded.
    FReadOnlyFile = true;
    FHasFile = false;
    FTopRow = 2;
    MoveCaretToCell(2, 2);
    Changed();
}

bool TCustomHexEditor::CanBeSaved() const
{
    // A modified document that has become empty can still be saved if its file exists, because
    // saving then empties that file.
    return FModified && (GetDataSize() > 0 || QFileInfo::exists(FFileName));
}

void TCustomHexEditor::PrepareOverwriteDiskFile()
{
    if (FReadOnlyFile)
        throw EFOpenError(errText(hexmsg::ErrorSaveReadOnly).arg(FFileName));
}

int64_t TCustomHexEditor::CaretByte() const { return GetPosAtCursor(FCol, FRow); }

// The caret as a valid byte index. CaretByte may lie behind the data: with 10 bytes and a caret
// byte of 10 this returns 9. An empty document gives 0, which is not a readable index.
int64_t TCustomHexEditor::GetCaretPosition() const
{
    int64_t p = std::max<int64_t>(0, CaretByte());
    return std::min<int64_t>(p, std::max<int64_t>(0, GetDataSize() - 1));
}

// ---- properties ------------------------------------------------------------------------------

void TCustomHexEditor::SetBytesPerRow(int v)
{
    // Unicode characters take two bytes, so an odd row width would split one across two rows.
    if (v < 1 || v > 256 || (FUnicodeChars && v % 2 != 0))
        throw EHexEditor(errText(hexmsg::ErrorBytesPerLine));
    if (v == FBytesPerRow)
        return;
    // Field and byte must be read before the row width changes, since the same cell stands for
    // another byte afterwards. The caret then returns to the same byte in the new grid.
    const bool inChar = InCharField();
    const int64_t pos = CaretByte();
    FBytesPerRow = v;
    // With this flag the offset unit follows the row width and has to be updated along with it.
    if (FOffsetFormat.Flags & offCalcRow)
        FOffsetFormat.BytesPerUnit = v;
    RecalcLayout();
    int c, r;
    GetCursorAtPos(pos, inChar, c, r);
    MoveCaretToCell(c, r, true);
}

void TCustomHexEditor::SetBytesPerColumn(int v)
{
    if (v < 1 || v > 256 || (FUnicodeChars && v % 2 != 0))
        throw EHexEditor(errText(hexmsg::ErrorBytesPerColumn));
    FBytesPerColumn = v;
    if (FOffsetFormat.Flags & offCalcColumn)
        FOffsetFormat.BytesPerUnit = v;
    RecalcLayout();
}

void TCustomHexEditor::SetBytesPerUnit(int v)
{
    if (v != 1 && v != 2 && v != 4 && v != 8)
        throw EHexEditor(errText(hexmsg::ErrorBytesPerUnit).arg(v));
    if (FUnicodeChars && v != 2)
        throw EHexEditor(errText(hexmsg::ErrorUnicodeBpu));
    FBytesPerUnit = v;
    if (FOffsetFormat.Flags & offBytesPerUnit)
        FOffsetFormat.BytesPerUnit = EffectiveRulerUnit();
    // A selection must consist of whole units: 6 selected bytes are dropped on a change to 4 bytes
    // per unit, while 8 stay selected. No repaint is requested here because the layout is
    // recalculated next.
    if (HasSelection() && SelCount() % v != 0)
        ResetSelection(false);
    RecalcLayout();
}

void TCustomHexEditor::SetRulerBytesPerUnit(int v)
{
    if (v != -1 && v != 1 && v != 2 && v != 4 && v != 8)
        throw EHexEditor(errText(hexmsg::ErrorRulerBytesPerUnit).arg(v));
    FRulerBytesPerUnit = v;
    if (FOffsetFormat.Flags & offBytesPerUnit)
        FOffsetFormat.BytesPerUnit = EffectiveRulerUnit();
    RecalcLayout();
}

void TCustomHexEditor::SetRulerNumberBase(int v)
{
    // A base outside 2 to 16 falls back to 16 without an error, unlike the unit setters, which
    // throw.
    FRulerNumberBase = (v >= 2 && v <= 16) ? v : 16;
    RecalcLayout();
}

void TCustomHexEditor::SetBytesPerBlock(int v)
{
    FBytesPerBlock = v;
    RecalcLayout();
}

void TCustomHexEditor::SetSeparateBlocksInCharField(bool v)
{
    FSeparateBlocksInCharField = v;
    // With a block size of 1 or less the setting has no effect on the layout, so it is just
    // stored.
    if (FBytesPerBlock > 1)
        RecalcLayout();
}

void TCustomHexEditor::SetOffsetFormat(const QString &v)
{
    FOffsetFormat = ParseOffsetFormat(v, FBytesPerRow, FBytesPerColumn, EffectiveRulerUnit());
    RecalcLayout();
}

void TCustomHexEditor::SetUnicodeChars(bool v)
{
    if (v == FUnicodeChars)
        return;
    // The checks come before the first assignment, so a refused switch leaves the editor as it
    // was. Rows, columns and data must all divide into two-byte characters.
    if (v) {
        if (FBytesPerRow % 2 != 0)
            throw EHexEditor(errText(hexmsg::ErrorBytesPerLine));
        if (FBytesPerColumn % 2 != 0)
            throw EHexEditor(errText(hexmsg::ErrorBytesPerColumn));
        if (GetDataSize() % 2 != 0)
            throw EHexEditor(errText(hexmsg::ErrorUnicodeOdd));
        FTranslation = tkAsIs;
    }
    const bool inChar = InCharField();
    const int64_t pos = CaretByte();
    FUnicodeChars = v;
    // The unit is tied to the mode, so a unit of 4 or 8 chosen earlier is lost in either
    // direction.
    FBytesPerUnit = v ? 2 : 1;
    if (FOffsetFormat.Flags & offBytesPerUnit)
        FOffsetFormat.BytesPerUnit = EffectiveRulerUnit();
    // The old selection may not fit the new unit size; the layout update that follows makes a
    // separate repaint unnecessary.
    ResetSelection(false);
    RecalcLayout();
    int c, r;
    GetCursorAtPos(pos, inChar, c, r);
    MoveCaretToCell(c, r);
}

void TCustomHexEditor::SetUnicodeBigEndian(bool v)
{
    FUnicodeBigEndian = v;
    if (FUnicodeChars)
        viewport()->update();
}

void TCustomHexEditor::SetTranslation(TMPHTranslationKind v)
{
    // Translations apply to single-byte characters, so in Unicode mode tkAsIs is the one value
    // accepted. SetUnicodeChars forces the same value when it switches the mode on.
    if (FUnicodeChars && v != tkAsIs)
        throw EHexEditor(errText(hexmsg::ErrorTranslationUnicode));
    FTranslation = v;
    viewport()->update();
}

void TCustomHexEditor::SetHexLowerCase(bool v)
{
    FHexLowerCase = v;
    RecalcLayout();
}

void TCustomHexEditor::SetGutterWidth(int v)
{
    FGutterWidth = v;
    RecalcLayout();
}

void TCustomHexEditor::SetShowRuler(bool v)
{
    FShowRuler = v;
    RecalcLayout();
}

// This setter and those that follow change how cells are drawn but not where they are, so a
// repaint is enough and the layout is not recalculated.
void TCustomHexEditor::SetDrawGutter3D(bool v) { FDrawGutter3D = v; viewport()->update(); }
void TCustomHexEditor::SetDrawGridLines(bool v) { FDrawGridLines = v; viewport()->update(); }
void TCustomHexEditor::SetFocusFrame(bool v) { FFocusFrame = v; viewport()->update(); }
void TCustomHexEditor::SetMaskChar(uint8_t v) { FMaskChar = v; viewport()->update(); }
void TCustomHexEditor::SetSwapNibbles(bool v) { FSwapNibbles = v; viewport()->update(); }
void TCustomHexEditor::SetShowPositionIfNotFocused(bool v) { FShowPositionIfNotFocused = v; viewport()->update(); }
void TCustomHexEditor::SetHideSelection(bool v) { FHideSelection = v; viewport()->update(); }
void TCustomHexEditor::SetGraySelectionIfNotFocused(bool v) { FGraySelectionIfNotFocused = v; viewport()->update(); }
void TCustomHexEditor::SetColors(const TMPHColors &c) { FColors = c; viewport()->update(); }
void TCustomHexEditor::SetCaretKind(TMPHCaretKind v) { FCaretKind = v; viewport()->update(); }

QImage TCustomHexEditor::BookmarkBitmap() const
{
    return FCustomBookmarkBitmap ? FBookmarkBitmap : builtinBookmarks();
}

void TCustomHexEditor::SetBookmarkBitmap(const QImage &img)
{
    // A null image brings back the built-in strip. Any other must have that strip's size of 200 by
    // 10 pixels, twenty tiles of 10 by 10.
    if (img.isNull()) {
        FBookmarkBitmap = QImage();
        FCustomBookmarkBitmap = false;
    } else {
        if (img.width() != 200 || img.height() != 10)
            throw EHexEditor(errText(hexmsg::ErrorBookmarkBitmap));
        FBookmarkBitmap = img;
        FCustomBookmarkBitmap = true;
    }
    viewport()->update();
}

QString TCustomHexEditor::Version() const { return QStringLiteral("pqrsw hex editor 1.0"); }

void TCustomHexEditor::SetReadOnlyView(bool v)
{
    FReadOnlyView = v;
    // The read-only view also switches insert mode off, which can change the rows, because insert
    // mode allows a caret behind the last byte.
    UpdateRows();
    viewport()->update();
}

void TCustomHexEditor::SetAllowInsertMode(bool v)
{
    FAllowInsertMode = v;
    // The request itself is cleared, so allowing insert mode again later does not bring it back by
    // itself.
    if (!v)
        FInsertFlag = false;
    UpdateRows();
    viewport()->update();
}

// FInsertFlag is what was asked for; this is what is in force. A read-only view masks the flag
// without clearing it, so insert mode returns when that view ends. Code that edits or places the
// caret should ask this method and not the flag.
bool TCustomHexEditor::InsertMode() const
{
    return FInsertFlag && FAllowInsertMode && !FReadOnlyView && !NoSizeChangeInForce();
}

void TCustomHexEditor::SetInsertMode(bool v)
{
    FInsertFlag = v;
    // Marks are dropped if insert mode really takes effect; a request masked by a read-only view
    // leaves them in place.
    if (InsertMode())
        FDoc.ClearMarks();
    UpdateRows();
    viewport()->update();
}

void TCustomHexEditor::SetNoSizeChange(bool v)
{
    FNoSizeChange = v;
    if (v)
        FInsertFlag = false;
    UpdateRows();
    viewport()->update();
}

TMPHCaretKind TCustomHexEditor::EffectiveCaretKind() const
{
    // An explicitly chosen caret wins. In automatic mode its shape shows the editing state, and
    // the read-only view is tested first.
    if (FCaretKind != ckAuto)
        return FCaretKind;
    if (FReadOnlyView)
        return ckBottom;
    if (InsertMode())
        return ckLeft;
    return ckFull;
}

// ---- selection, bookmarks, seek -----------------------------------------------------------

void TCustomHexEditor::SetSelection(int64_t anchor, int64_t start, int64_t end)
{
    const int64_t size = GetDataSize();
    // The end is inclusive, so with 10 bytes the highest valid end is 9. An invalid range clears
    // the selection instead of throwing, and on an empty document every range is invalid.
    if (anchor < 0 || start < 0 || end < start || end >= size) {
        ResetSelection();
        return;
    }
    FSelAnchor = anchor;
    FSelStart = start;
    FSelEnd = end;
    viewport()->update();
}

void TCustomHexEditor::ResetSelection(bool repaint)
{
    FSelAnchor = FSelStart = FSelEnd = -1;
    if (repaint)
        viewport()->update();
}

// Selects whole units between the fixed anchor and pos, in either direction. With 4-byte units, 20
// bytes of data, anchor 5 and pos 14, the ends align to 4 and 12 and bytes 4 to 15 are selected.
// With 14 bytes of data the end is cut to 13. Without an anchor nothing happens.
void TCustomHexEditor::ExtendSelectionTo(int64_t pos)
{
    const int64_t size = GetDataSize();
    if (size == 0 || FSelAnchor < 0)
        return;
    int64_t a = alignDown(FSelAnchor, FBytesPerUnit);
    int64_t c = alignDown(std::min(pos, size - 1), FBytesPerUnit);
    FSelStart = std::min(a, c);
    FSelEnd = std::min(std::max(a, c) + FBytesPerUnit - 1, size - 1);
    viewport()->update();
}

// Places the caret and leaves nothing selected. SetSelEnd takes the caret as its anchor, so a
// range is set by calling this method first and SetSelEnd second.
void TCustomHexEditor::SetSelStart(int64_t index)
{
    if (index < 0 || index >= GetDataSize())
        throw EHexEditor(errText(hexmsg::ErrorSelStart));
    ResetSelection();
    int c, r;
    GetCursorAtPos(index, InCharField(), c, r);
    MoveCaretToCell(c, r);
}

void TCustomHexEditor::SetSelEnd(int64_t index)
{
    // An index of -1 is allowed and just clears the selection.
    if (index < -1 || index >= GetDataSize())
        throw EHexEditor(errText(hexmsg::ErrorSelEnd));
    ResetSelection();
    if (index >= 0) {
        FSelAnchor = GetCaretPosition();
        ExtendSelectionTo(index);
    }
}

void TCustomHexEditor::SelectAll()
{
    const int64_t size = GetDataSize();
    if (size == 0)
        return;
    int c, r;
    // The caret goes behind the last byte in insert mode, ready for appending, and onto the last
    // byte otherwise.
    GetCursorAtPos(InsertMode() ? size : size - 1, InCharField(), c, r);
    MoveCaretToCell(c, r);
    SetSelection(0, 0, size - 1);
}

// Moves the caret relative to the start (0), the caret (1) or the last byte (any other origin) and
// returns the position reached, or -1 for an empty document. With 100 bytes, origin 2 and offset
// -9 the target is 90. Targets outside the data are clamped to its ends, and the selection is
// cleared.
int64_t TCustomHexEditor::Seek(int64_t offset, int origin)
{
    const int64_t size = GetDataSize();
    if (size == 0)
        return -1;
    int64_t t;
    switch (origin) {
    case 0: t = offset; break;
    case 1: t = GetCaretPosition() + offset; break;
    default: t = size + offset - 1; break;
    }
    t = std::clamp<int64_t>(t, 0, size - 1);
    ResetSelection();
    int c, r;
    GetCursorAtPos(t, InCharField(), c, r);
    MoveCaretToCell(c, r);
    return t;
}

TMPHBookmark TCustomHexEditor::Bookmark(int n) const
{
    if (n < 0 || n > 9)
        throw EHexEditor(errText(hexmsg::ErrorInvalidBookmark));
    return FDoc.Bookmarks()[size_t(n)];
}

void TCustomHexEditor::SetBookmark(int n, int64_t index, bool inCharField)
{
    if (n < 0 || n > 9)
        throw EHexEditor(errText(hexmsg::ErrorInvalidBookmark));
    TMPHBookmark &b = FDoc.Bookmarks()[size_t(n)];
    // Setting a bookmark again at the same position and in the same field removes it, so one
    // command works as a toggle. -1 marks an unused slot.
    if (b.mPosition == index && b.mInCharField == inCharField) {
        b.mPosition = -1;
        b.mInCharField = false;
    } else {
        b.mPosition = index;
        b.mInCharField = inCharField;
    }
    viewport()->update();
    if (OnBookmarkChanged)
        OnBookmarkChanged(this);
}

void TCustomHexEditor::GotoBookmark(int n)
{
    const TMPHBookmark b = Bookmark(n);
    // A position equal to the data size passes, as that is the place behind the last byte. Unset
    // bookmarks and those beyond it are ignored, while a number outside 0 to 9 throws in
    // Bookmark().
    if (b.mPosition < 0 || b.mPosition > GetDataSize())
        return;
    ResetSelection();
    int c, r;
    GetCursorAtPos(b.mPosition, b.mInCharField, c, r);
    MoveCaretToCell(c, r);
}

// ---- raw changes ------------------------------------------------------------------------------

void TCustomHexEditor::InternalInsert(int64_t index, const char *data, int64_t count)
{
    // Changes the bytes without an undo record, the modified flag or Changed(); the calling edit
    // method takes care of those.
    const bool bookmarksMoved = FDoc.Insert(index, data, count);
    if (count == 0)
        return;
    if (bookmarksMoved && OnBookmarkChanged)
        OnBookmarkChanged(this);
    UpdateRows();
}

void TCustomHexEditor::InternalDelete(int64_t index, int64_t count)
{
    const bool bookmarksMoved = FDoc.Remove(index, count);
    if (count == 0)
        return;
    if (bookmarksMoved && OnBookmarkChanged)
        OnBookmarkChanged(this);
    // A selection that now reaches past the end would address missing bytes, so it is dropped
    // before the rows are rebuilt.
    if (FSelAnchor >= 0 && FSelEnd >= GetDataSize())
        ResetSelection(false);
    UpdateRows();
}

void TCustomHexEditor::InternalSetSize(int64_t size)
{
    if (FDoc.Resize(size) && OnBookmarkChanged)
        OnBookmarkChanged(this);
    // The same rule as in InternalDelete: after shrinking to 8 bytes, a selection ending at 8 or
    // later is dropped.
    if (FSelAnchor >= 0 && FSelEnd >= size)
        ResetSelection(false);
    UpdateRows();
}

// ---- undo ------------------------------------------------------------------------------------

bool TCustomHexEditor::CanCreateUndo(int kind, int64_t count, int64_t replCount) const
{
    // An empty document has no bytes to change or remove, so just the kinds that insert, append or
    // cover all data are possible.
    if (GetDataSize() == 0 && kind != ufKindInsertBuffer && kind != ufKindAppendBuffer &&
        kind != ufKindAllData)
        return false;
    // With a fixed size, kinds that lengthen or shorten the data are refused, and a replacement
    // passes if the old and new lengths are equal.
    if (NoSizeChangeInForce()) {
        switch (kind) {
        case ufKindByteRemoved:
        case ufKindInsertBuffer:
        case ufKindAppendBuffer:
        case ufKindNibbleInsert:
        case ufKindNibbleDelete:
            return false;
        case ufKindReplace:
            return count == replCount;
        default:
            break;
        }
    }
    // a group takes no more members than the history holds
    if (kind == ufKindCombined)
        return count <= FUndoStorage->Count();
    return true;
}

// Must be called before the bytes change: it passes a position and lengths but no data, so the old
// bytes have to be still in the document. If the kind is not allowed it throws, and the caller's
// edit stops with the document untouched.
void TCustomHexEditor::CreateUndo(int kind, int64_t pos, int64_t count, int64_t replCount,
                                  const QString &desc)
{
    if (!CanCreateUndo(kind, count, replCount))
        throw EHexEditor(errText(hexmsg::ErrorUndoStorage));
    // Inside an update block no record is made, yet the document still counts as modified.
    if (FUndoStorage->UpdateCount() < 1)
        FUndoStorage->CreateUndo(kind, pos, count, replCount, desc);
    FModified = true;
}

bool TCustomHexEditor::CanUndo() const { return FUndoStorage->CanUndo(); }
bool TCustomHexEditor::CanRedo() const { return FUndoStorage->CanRedo(); }
bool TCustomHexEditor::Undo() { return FUndoStorage->Undo(); }
bool TCustomHexEditor::Redo() { return FUndoStorage->Redo(); }
QString TCustomHexEditor::UndoDescription() const { return FUndoStorage->Description(); }
// While the storage's update count is above zero, CreateUndo and CombineUndo add no records, so
// calls to BeginUpdate and EndUpdate have to be paired.
void TCustomHexEditor::BeginUpdate() { FUndoStorage->BeginUpdate(); }
void TCustomHexEditor::EndUpdate() { FUndoStorage->EndUpdate(); }

// Takes a snapshot of caret, selection and modes, in the form RestoreEditState accepts. The
// second-digit flag is set for the hex field alone, because CaretByte cannot tell the two digits
// of a byte apart.
THexEditState TCustomHexEditor::EditState() const
{
    THexEditState st;
    uint32_t &f = st.flags;
    if (!InCharField() && !IsFirstNibbleCell())
        f |= ufFlag2ndByteCol;
    if (InCharField())
        f |= ufFlagInCharField;
    if (InsertMode())
        f |= ufFlagInsertMode;
    if (FUnicodeChars)
        f |= ufFlagIsUnicode;
    if (FUnicodeBigEndian)
        f |= ufFlagIsUnicodeBigEndian;
    if (FModified)
        f |= ufFlagModified;
    if (HasSelection())
        f |= ufFlagHasSelection;
    st.caret = CaretByte();
    st.translation = uint8_t(FTranslation);
    st.bytesPerUnit = uint8_t(FBytesPerUnit);
    st.selStart = FSelStart;
    st.selEnd = FSelEnd;
    st.selAnchor = FSelAnchor;
    return st;
}

// Puts a snapshot back. The modes and unit size come first and the layout is recalculated next,
// because the caret's cell can be found only in the final grid. An unknown translation becomes
// tkAsIs and an invalid unit size becomes 1.
void TCustomHexEditor::RestoreEditState(uint32_t flags, int64_t caretPos, uint8_t translation, uint8_t bpu,
                                        bool hasSel, int64_t s, int64_t e, int64_t a)
{
    FUnicodeChars = (flags & ufFlagIsUnicode) != 0;
    FUnicodeBigEndian = (flags & ufFlagIsUnicodeBigEndian) != 0;
    FTranslation = translation < TranslationKindCount ? TMPHTranslationKind(translation) : tkAsIs;
    FBytesPerUnit = (bpu == 1 || bpu == 2 || bpu == 4 || bpu == 8) ? bpu : 1;
    FInsertFlag = (flags & ufFlagInsertMode) != 0;
    FModified = (flags & ufFlagModified) != 0;
    RecalcLayout();
    int col, row;
    const bool inChar = (flags & ufFlagInCharField) != 0;
    GetCursorAtPos(caretPos, inChar, col, row);
    // GetCursorAtPos yields the byte's first digit; one column further is the second digit, where
    // the caret stood.
    if ((flags & ufFlag2ndByteCol) && !inChar && GetDataSize() > 0)
        ++col;
    MoveCaretToCell(col, row, false);
    FSelAnchor = -1;
    FSelStart = FSelEnd = -1;
    if (hasSel) {
        const int64_t size = GetDataSize();
        // The range is checked against the present data size; if it does not fit, nothing is
        // selected.
        if (a >= 0 && s >= 0 && s <= e && e < size) {
            FSelStart = s;
            FSelEnd = e;
            FSelAnchor = a;
        }
    }
    viewport()->update();
}

void TCustomHexEditor::BookmarksRestored()
{
    viewport()->update();
    if (OnBookmarkChanged)
        OnBookmarkChanged(this);
}

// ---- edits -----------------------------------------------------------------------------------

void TCustomHexEditor::ChangeByte(int64_t index, uint8_t value)
{
    if (index < 0 || index >= GetDataSize())
        outOfBounds();
    // Writing the same value is no edit: no undo record, no change mark and no notification.
    if (uint8_t(FDoc.Bytes().at(qsizetype(index))) == value)
        return;
    // The record comes first, while the old byte is still there; the write, the mark and the
    // events follow.
    CreateUndo(ufKindBytesChanged, index, 1, 0);
    const char c = char(value);
    WriteBuffer(&c, index, 1);
    SetChanged(index, true);
    repaintByte(index);
    Changed();
}

// Changes two neighbouring bytes under a single undo record, so one undo step brings both back.
// The index must leave room for the second byte.
void TCustomHexEditor::ChangeTwoBytes(int64_t index, uint8_t b0, uint8_t b1)
{
    if (index < 0 || index + 1 >= GetDataSize())
        outOfBounds();
    const bool d0 = uint8_t(FDoc.Bytes().at(qsizetype(index))) != b0;
    const bool d1 = uint8_t(FDoc.Bytes().at(qsizetype(index + 1))) != b1;
    if (!d0 && !d1)
        return;
    CreateUndo(ufKindBytesChanged, index, 2, 0);
    const char buf[2] = {char(b0), char(b1)};
    WriteBuffer(buf, index, 2);
    // A byte that already had its new value gets no mark, even though both were written.
    if (d0)
        SetChanged(index, true);
    if (d1)
        SetChanged(index + 1, true);
    repaintByte(index);
    Changed();
}

void TCustomHexEditor::InsertBuffer(const QByteArray &buf, int64_t index, const QString &undoDesc,
                                    bool moveCaret)
{
    if (buf.isEmpty())
        return;
    // An index equal to the data size is valid and inserts at the end.
    if (index < 0 || index > GetDataSize())
        outOfBounds();
    CreateUndo(ufKindInsertBuffer, index, buf.size(), 0, undoDesc);
    InternalInsert(index, buf.constData(), buf.size());
    CutChangedBits(index);
    if (moveCaret) {
        int c, r;
        GetCursorAtPos(index + buf.size() - 1, InCharField(), c, r);
        MoveCaretToCell(c, r);
    }
    // Set after the caret has moved, so the inserted bytes end up selected. The end is inclusive:
    // 3 bytes at index 5 select 5 to 7.
    SetSelection(index, index, index + buf.size() - 1);
    Changed();
}

// Works like InsertBuffer at the end of the data. No existing byte moves, so the change marks need
// no cut.
void TCustomHexEditor::AppendBuffer(const QByteArray &buf, const QString &undoDesc, bool moveCaret)
{
    if (buf.isEmpty())
        return;
    const int64_t at = GetDataSize();
    CreateUndo(ufKindAppendBuffer, at, buf.size(), 0, undoDesc);
    InternalInsert(at, buf.constData(), buf.size());
    if (moveCaret) {
        int c, r;
        GetCursorAtPos(at + buf.size() - 1, InCharField(), c, r);
        MoveCaretToCell(c, r);
    }
    SetSelection(at, at, at + buf.size() - 1);
    Changed();
}

void TCustomHexEditor::ReplaceSelection(const QByteArray &buf, const QString &undoDesc, bool moveCaret)
{
    if (!HasSelection()) {
        // Without a selection this is an insertion at the caret, limited to the end of the data.
        // With a fixed size, Replace then cuts the buffer to nothing and returns without a change.
        Replace(CaretByte() > GetDataSize() ? GetDataSize() : CaretByte(), 0, buf, undoDesc, moveCaret);
        return;
    }
    Replace(FSelStart, SelCount(), buf, undoDesc, moveCaret);
}

void TCustomHexEditor::Replace(int64_t index, int64_t oldCount, const QByteArray &bufIn,
                               const QString &undoDesc, bool moveCaret)
{
    const int64_t size = GetDataSize();
    if (index < 0 || index > size || oldCount < 0)
        outOfBounds();
    // A count running past the end is clipped to the bytes that exist, while a bad index or a
    // negative count throws.
    oldCount = std::min(oldCount, size - index);
    QByteArray buf = bufIn;
    // With a fixed size both lengths shrink to the shorter one. With 10 bytes, index 6, old count
    // 3 and a 5-byte buffer, the buffer is cut to 4 and then to 3. A 2-byte buffer lowers the old
    // count to 2 instead, and the third byte stays.
    if (NoSizeChangeInForce()) {
        buf.truncate(qsizetype(std::min<int64_t>(buf.size(), size - index)));
        if (buf.size() > oldCount)
            buf.truncate(qsizetype(oldCount));
        else
            oldCount = buf.size();
    }
    if (buf.isEmpty() && oldCount == 0)
        return;
    // The record takes the new length first and the old length second, both after clipping, so
    // that it matches what is really replaced.
    CreateUndo(ufKindReplace, index, buf.size(), oldCount, undoDesc);
    // Equal lengths are overwritten in place, which shifts no bytes and leaves the row count
    // alone.
    if (buf.size() == oldCount) {
        WriteBuffer(buf.constData(), index, buf.size());
    } else {
        InternalDelete(index, oldCount);
        InternalInsert(index, buf.constData(), buf.size());
    }
    CutChangedBits(index);
    if (moveCaret) {
        if (!buf.isEmpty()) {
            int c, r;
            GetCursorAtPos(index + buf.size() - 1, InCharField(), c, r);
            MoveCaretToCell(c, r);
            SetSelection(index, index, index + buf.size() - 1);
        } else {
            ResetSelection();
        }
    } else if (!buf.isEmpty()) {
        // The caret and selection stay as they are; the range of the new bytes is handed to the
        // newest undo record instead.
        FUndoStorage->AddSelectionToNewest(index, buf.size());
    }
    viewport()->update();
    Changed();
}

void TCustomHexEditor::DeleteSelection(const QString &undoDesc)
{
    if (!HasSelection())
        return;
    // Copied first because InternalDelete can clear the selection these values come from.
    const int64_t start = FSelStart, count = SelCount();
    // With a fixed size this throws before anything is removed.
    CreateUndo(ufKindByteRemoved, start, count, 0, undoDesc);
    InternalDelete(start, count);
    CutChangedBits(start);
    ResetSelection();
    // The caret may stand behind the last byte in insert mode only. The lower limit of 0 below
    // covers a document that has become empty.
    const int64_t maxPos = InsertMode() ? GetDataSize() : GetDataSize() - 1;
    int c, r;
    GetCursorAtPos(std::max<int64_t>(0, std::min(start, maxPos)), InCharField(), c, r);
    MoveCaretToCell(c, r);
    Changed();
}

// Adds a record that joins earlier ones, count of them, into one undo step. It fails if the
// history holds fewer, and it changes neither the data nor the modified flag. Inside an update
// block it does nothing after the check.
void TCustomHexEditor::CombineUndo(int count, const QString &desc)
{
    if (!CanCreateUndo(ufKindCombined, count, 0))
        throw EHexEditor(errText(hexmsg::ErrorUndoStorage));
    if (FUndoStorage->UpdateCount() < 1)
        FUndoStorage->CreateUndo(ufKindCombined, 0, count, 0, desc);
}

// Deletes the selection if there is one, otherwise one unit: the unit before the caret for
// backspace, the one at the caret for delete.
void TCustomHexEditor::deleteUnit(bool backspace)
{
    const int64_t size = GetDataSize();
    if (HasSelection()) {
        DeleteSelection();
        return;
    }
    const int64_t caret = CaretByte();
    int64_t pos, n = FBytesPerUnit;
    if (backspace) {
        // Behind an incomplete last unit backspace removes a single byte: with 10 bytes, 4-byte
        // units and the caret at 10, byte 9 goes.
        if (caret >= size && size % FBytesPerUnit != 0) {
            pos = size - 1;
            n = 1;
        } else {
            pos = alignDown(caret, FBytesPerUnit);
            // On a unit boundary backspace takes the unit before it, and inside a unit the unit
            // itself. With 2-byte units, caret 6 deletes from 4 and caret 7 deletes from 6.
            if (pos == caret)
                pos -= FBytesPerUnit;
        }
    } else {
        pos = alignDown(caret, FBytesPerUnit);
    }
    // Backspace at the start gives a negative position and delete behind the data gives one past
    // the end; both do nothing.
    if (pos < 0 || pos >= size)
        return;
    // The last unit may be incomplete: with 10 bytes and 4-byte units, deleting at 8 removes 2
    // bytes.
    n = std::min(n, size - pos);
    CreateUndo(ufKindByteRemoved, pos, n, 0);
    InternalDelete(pos, n);
    CutChangedBits(pos);
    int c, r;
    // The caret goes to where the deleted bytes began, or to the last byte if that place no longer
    // exists outside insert mode.
    GetCursorAtPos(std::min(pos, InsertMode() ? GetDataSize() : std::max<int64_t>(0, GetDataSize() - 1)),
                   InCharField(), c, r);
    MoveCaretToCell(c, r);
    Changed();
}
