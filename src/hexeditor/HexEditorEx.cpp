/*
 * Adds the desktop side to the base hex editor: clipboard, drag and drop, shortcuts, wheel zoom
 * and a backup before saving. Copy and startDrag both wrap a snapshot of the selection in a
 * TMPHDataObject, which builds each format when it is asked for. Paste and drops from elsewhere go
 * through BytesOfDataObject, which chooses a format and converts it; an empty result means there
 * is nothing to insert. A drag within the editor is recognised by its data object, and startDrag
 * finishes the move after dropEvent has run inside ExecDrag.
 */
#include "HexEditorEx.h"
#include "HexEditorError.h"
#include "MPHUndoStorage.h"
#include "platform/Dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QDrag>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QUrl>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>

namespace {

QString errText(const char *fmt) { return QString::fromLatin1(fmt); }
QString sysMessage(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

} // namespace

// ---- data object -----------------------------------------------------------------------------

TMPHDataObject::TMPHDataObject(const QByteArray &bytes, bool asHexText, bool swapNibbles,
                               const QString &editorFileName)
    : FBytes(bytes), FAsHexText(asHexText), FSwapNibbles(swapNibbles)
{
    // Only the last suffix goes: "archive.tar.gz" gives "Dump of archive.tar.bin".
    FName = QStringLiteral("Dump of %1.bin").arg(QFileInfo(editorFileName).completeBaseName()).left(259);
}

TMPHDataObject::~TMPHDataObject() = default;

QStringList TMPHDataObject::formats() const
{
    return {hexclip::mimeType(TClipFormat::Own), hexclip::mimeType(TClipFormat::Text),
            hexclip::mimeType(TClipFormat::HDrop)};
}

bool TMPHDataObject::hasFormat(const QString &mimeType) const { return formats().contains(mimeType); }

// Called by Qt when a receiver asks for a format. The answer comes from FBytes, so later edits in
// the editor do not change it; an invalid QVariant means the format cannot be given.
QVariant TMPHDataObject::retrieveData(const QString &mimeType, QMetaType type) const
{
    if (mimeType == hexclip::mimeType(TClipFormat::Own))
        return hexclip::encodeOwn(FBytes.constData(), FBytes.size());
    if (mimeType == hexclip::mimeType(TClipFormat::Text)) {
        const QByteArray t = hexclip::bytesToText(FBytes.constData(), FBytes.size(), FAsHexText, FSwapNibbles);
        if (type.id() == QMetaType::QString)
            return QString::fromLatin1(t);
        return t;
    }
    if (mimeType == hexclip::mimeType(TClipFormat::HDrop)) {
        // File managers get the bytes as a file, written the first time they ask.
        if (!FDumpDir) {
            // The directory stays local until the file is complete. A failure therefore removes it
            // and leaves FDumpDir empty, so the next request tries again. Once kept, the file
            // lives as long as this object.
            auto dir = std::make_unique<QTemporaryDir>();
            if (!dir->isValid())
                return QVariant();
            QFile f(dir->filePath(FName));
            // QFile buffers its writes, so a full disk may show only at the flush.
            if (!f.open(QIODevice::WriteOnly) || f.write(FBytes) != FBytes.size() || !f.flush())
                return QVariant();
            FDumpDir = std::move(dir);
        }
        const QUrl url = QUrl::fromLocalFile(FDumpDir->filePath(FName));
        // Qt's own URL access asks for a list of variants; other receivers get a text/uri-list
        // line, which ends in CR LF.
        if (type.id() == QMetaType::QVariantList)
            return QVariantList{url};
        return url.toEncoded() + "\r\n";
    }
    return QVariant();
}

// ---- format chooser --------------------------------------------------------------------------

std::optional<TClipFormat> &TFormatSelDialog::LastChosen()
{
    // One value for the whole process, so a choice made in one editor is preselected in the next
    // one's dialog.
    static std::optional<TClipFormat> last;
    return last;
}

TFormatSelDialog::TFormatSelDialog(QWidget *owner, const QList<TClipFormat> &formats, bool hexText)
    : QDialog(owner), FFormats(formats)
{
    setObjectName(QStringLiteral("FormatSelDialog"));
    setWindowTitle(QStringLiteral("Select Data Format"));
    auto *layout = new QVBoxLayout(this);
    FList = new QListWidget(this);
    FList->setObjectName(QStringLiteral("lbFormats"));
    for (TClipFormat f : formats)
        FList->addItem(hexclip::formatName(f));
    layout->addWidget(FList);
    FHexText = new QCheckBox(QStringLiteral("Hex Text"), this);
    FHexText->setObjectName(QStringLiteral("cbHexText"));
    FHexText->setChecked(hexText);
    layout->addWidget(FHexText);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // Row 0 is the most preferred format, since the list comes in order of preference. It is the
    // fallback when the last choice is not offered this time.
    int row = 0;
    if (LastChosen()) {
        const int i = int(formats.indexOf(*LastChosen()));
        if (i >= 0)
            row = i;
    }
    FList->setCurrentRow(row);
    connect(FList, &QListWidget::currentRowChanged, this, [this] { updateCheckBox(); });
    // The signal is connected after the row was set, so the first state of the check box has to be
    // worked out by hand.
    updateCheckBox();
}

void TFormatSelDialog::updateCheckBox()
{
    const auto f = Selected();
    FHexText->setEnabled(f && *f == TClipFormat::Text);
}

std::optional<TClipFormat> TFormatSelDialog::Selected() const
{
    // Rows and FFormats share the same order, so the row serves as the index; it is -1 when
    // nothing is selected.
    const int row = FList->currentRow();
    if (row < 0 || row >= FFormats.size())
        return std::nullopt;
    return FFormats[row];
}

// ---- editor ----------------------------------------------------------------------------------

THexEditorEx::THexEditorEx(QWidget *parent) : TCustomHexEditor(parent), FPrintFont(font()) {}

THexEditorEx::~THexEditorEx()
{
    // Data copied from this editor stays on the clipboard only when asked for; the data object
    // holds its own copy of the bytes, so it does not need the editor.
    QClipboard *cb = QGuiApplication::clipboard();
    // Comparing with the clipboard's present data keeps content that was put there after this
    // editor's Copy.
    if (!FFlushClipboardAtShutDown && FClipData && cb->mimeData() == FClipData.data())
        cb->clear();
}

void THexEditorEx::SetOleDragDrop(bool v)
{
    FOleDragDrop = v;
    setAcceptDrops(v);
    // In a scroll area the mouse and drop events arrive at the viewport, so it has to accept drops
    // too.
    viewport()->setAcceptDrops(v);
}

void THexEditorEx::SetPrintFont(const QFont &f)
{
    FPrintFont = f;
    // Choosing a print font ends the use of the editor's own font; otherwise the choice would have
    // no effect.
    FUseEditorFontForPrinting = false;
}

void THexEditorEx::WriteBuffer(const char *data, int64_t index, int64_t count)
{
    TCustomHexEditor::WriteBuffer(data, index, count);
    SetModified(true);
}

void THexEditorEx::PrepareOverwriteDiskFile()
{
    TCustomHexEditor::PrepareOverwriteDiskFile();
    if (!FCreateBackup || !CanBeSaved() || !QFileInfo::exists(FileName()))
        return;
    const QString backup = FileName() + FBackupExtension;
    const QByteArray backupPath = QFile::encodeName(backup);
    // exists() follows links and is false for a dangling one, so isSymLink() is asked as well.
    // std::remove deletes the link itself, not its target.
    if (const QFileInfo old(backup); old.exists() || old.isSymLink()) {
        if (std::remove(backupPath.constData()) != 0)
            throw EHexEditor(errText(hexmsg::ErrorDeleteBackup).arg(backup, sysMessage(errno)));
    }
    // After the rename nothing is left under the file's own name, so the save that follows has to
    // create the file anew. Throwing here stops that save while the old content is still in place.
    if (std::rename(QFile::encodeName(FileName()).constData(), backupPath.constData()) != 0)
        throw EHexEditor(errText(hexmsg::ErrorCreateBackup).arg(backup, sysMessage(errno)));
}

// ---- clipboard -------------------------------------------------------------------------------

bool THexEditorEx::CanCopy() const { return GetDataSize() > 0 && SelCount() >= 1; }

TMPHDataObject *THexEditorEx::CreateDataObject(int64_t start, int64_t count) const
{
    // The caller must hand the object on to an owner: the clipboard in Copy, the QDrag in
    // startDrag.
    return new TMPHDataObject(ReadBuffer(start, count), FClipboardAsHexText, SwapNibbles(), FileName());
}

void THexEditorEx::Copy()
{
    if (!CanCopy())
        return;
    TMPHDataObject *obj = CreateDataObject(SelStart(), SelCount());
    // The clipboard takes ownership here. FClipData only remembers the object so that the
    // destructor can recognise it.
    QGuiApplication::clipboard()->setMimeData(obj);
    FClipData = obj;
}

bool THexEditorEx::CanCut() const { return CanCopy() && !ReadOnlyView() && !NoSizeChange(); }

void THexEditorEx::Cut()
{
    if (!CanCut())
        return;
    Copy();
    DeleteSelection(QStringLiteral("Cut to Clipboard"));
}

bool THexEditorEx::acceptsData(const QMimeData *data) const
{
    return data && !hexclip::acceptedFormats(data->formats(), FSupportsOtherClipFormats).isEmpty();
}

bool THexEditorEx::CanPaste() const
{
    if (ReadOnlyView())
        return false;
    // With a fixed size, pasting can only overwrite, and empty data has nothing to overwrite.
    if (NoSizeChange() && GetDataSize() == 0)
        return false;
    return acceptsData(QGuiApplication::clipboard()->mimeData());
}

std::optional<TClipFormat> THexEditorEx::chooseFormat(const QMimeData *data, bool paste)
{
    // Pastes and drops remember their formats separately, so a choice for one does not decide the
    // other. This is a reference: assigning to it updates the member.
    std::optional<TClipFormat> &last = paste ? FPasteFormat : FDropFormat;
    const QList<TClipFormat> offered = hexclip::acceptedFormats(data->formats(), FSupportsOtherClipFormats);
    if (offered.isEmpty())
        return std::nullopt;
    // Bytes copied from an editor are taken as they were copied, and a format chosen before is
    // taken again while it is offered: the chooser is asked only when there is a choice this
    // editor has not made yet, not at every paste.
    if (offered.contains(TClipFormat::Own)) {
        last = TClipFormat::Own;
        return last;
    }
    if (last && offered.contains(*last))
        return last;
    if (offered.size() == 1) {
        last = offered.front();
        return last;
    }
    TFormatSelDialog dlg(this, offered, FClipboardAsHexText);
    // Cancelling leaves the remembered format as it was, and the caller gets nothing to insert.
    if (platform::dialogs().execDialog(dlg) != QDialog::Accepted)
        return std::nullopt;
    const auto chosen = dlg.Selected();
    if (!chosen)
        return std::nullopt;
    // The check box state is kept in the editor's own setting, so it also decides whether later
    // copies offer their text as hex digits.
    if (*chosen == TClipFormat::Text)
        FClipboardAsHexText = dlg.HexTextBox()->isChecked();
    TFormatSelDialog::LastChosen() = chosen;
    last = chosen;
    return chosen;
}

QByteArray THexEditorEx::convert(const QMimeData *data, TClipFormat f, bool paste, Qt::DropAction action)
{
    const QByteArray medium = data->data(hexclip::mimeType(f));
    // Hex text is decoded only for a paste; dropped text is taken as plain characters even when
    // the setting is on.
    if (f != TClipFormat::HDrop)
        return hexclip::convertMedium(f, medium, paste && FClipboardAsHexText, SwapNibbles(), UnicodeBigEndian());
    const QStringList files = hexclip::uriListFiles(medium);
    if (files.isEmpty())
        return QByteArray();
    // A link drop inserts the paths themselves, one per line. The other actions read the content
    // of the first file only.
    if (action == Qt::LinkAction)
        return QFile::encodeName(files.join(QStringLiteral("\r\n")));
    // Only a regular file has an end: a named pipe would block the drop and a device such as
    // /dev/zero would never stop giving bytes. Opened without blocking, then checked.
    const int fd = ::open(QFile::encodeName(files.front()).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        throw EHexEditor(errText(hexmsg::ErrorOpen).arg(files.front(), sysMessage(errno)));
    // The check is made on the open descriptor, not on the path, so the file checked is the file
    // read even if the path is replaced in between.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw EHexEditor(errText(hexmsg::ErrorOpen).arg(files.front(), QStringLiteral("Not a regular file")));
    }
    QFile file;
    // After a successful open QFile closes the descriptor, also when an exception leaves this
    // function. After a failed one it is still ours to close.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw EHexEditor(errText(hexmsg::ErrorOpen).arg(files.front(), file.errorString()));
    }
    QByteArray bytes = file.readAll();
    // readAll returns what it got before an error, so without this test a partly read file would
    // pass for the whole one.
    if (file.error() != QFileDevice::NoError)
        throw EHexEditor(errText(hexmsg::ErrorOpen).arg(files.front(), file.errorString()));
    return bytes;
}

QByteArray THexEditorEx::BytesOfDataObject(const QMimeData *data, bool paste, Qt::DropAction action)
{
    if (!data)
        return QByteArray();
    const auto f = chooseFormat(data, paste);
    if (!f)
        return QByteArray();
    return convert(data, *f, paste, action);
}

void THexEditorEx::Paste()
{
    if (!CanPaste())
        return;
    const QByteArray bytes = BytesOfDataObject(QGuiApplication::clipboard()->mimeData(), true);
    if (bytes.isEmpty())
        return;
    if (!HasSelection()) {
        // paste at the start of the caret's unit
        const int64_t pos = std::min(CaretByte(), GetDataSize());
        // With 4 bytes per unit and the caret on byte 7, 7 - 3 gives 4, the start of that unit.
        const int64_t at = pos - pos % BytesPerUnit();
        int c, r;
        GetCursorAtPos(at, InCharField(), c, r);
        MoveCaretToCell(c, r);
        // When the size must not change, the bytes to be overwritten are selected first, so that
        // the replacement has a range to work on. Pasting 10 bytes at 4 into 12 bytes of data
        // selects 4 to 11. At the very end of the data the range is empty and nothing is selected.
        if (NoSizeChangeInForce()) {
            const int64_t end = std::min<int64_t>(at + bytes.size(), GetDataSize()) - 1;
            if (end >= at)
                SetSelection(at, at, end);
        }
    }
    ReplaceSelection(bytes, QStringLiteral("Paste from Clipboard"), true);
}

// ---- keyboard, wheel, popup ------------------------------------------------------------------

bool THexEditorEx::HandleExtraKey(QKeyEvent *e)
{
    // The keypad flag is masked out, and the comparisons below are exact, so Ctrl+Shift+C is not
    // taken for Ctrl+C. Returning true marks the key as used even when the command had nothing to
    // do.
    const Qt::KeyboardModifiers mods =
        e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (mods == Qt::ControlModifier) {
        switch (e->key()) {
        case Qt::Key_A: SelectAll(); return true;
        case Qt::Key_C: Copy(); return true; // each does nothing when it cannot
        case Qt::Key_X: Cut(); return true;
        case Qt::Key_V: Paste(); return true;
        case Qt::Key_Z: if (CanUndo()) Undo(); return true;
        default: break;
        }
    } else if (mods == (Qt::ControlModifier | Qt::ShiftModifier) && e->key() == Qt::Key_Z) {
        if (CanRedo())
            Redo();
        return true;
    }
    return false;
}

void THexEditorEx::wheelEvent(QWheelEvent *e)
{
    const Qt::KeyboardModifiers mods = e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    const QPoint d = e->angleDelta();
    // Sideways movement counts only when there is no vertical movement.
    const int delta = d.y() != 0 ? d.y() : d.x();
    if (FZoomOnWheel && delta != 0 && (mods == Qt::ControlModifier || mods == (Qt::ControlModifier | Qt::ShiftModifier))) {
        if (mods == Qt::ControlModifier) {
            // one byte per notch in every mode: in unicode mode the odd count is refused by
            // BytesPerRow, and the error is shown
            const int bpr = BytesPerRow() + (delta < 0 ? -1 : 1);
            // Outside 1 to 256 the event falls through to the base class as an ordinary wheel
            // turn.
            if (bpr >= 1 && bpr <= 256) {
                SetBytesPerRow(bpr);
                e->accept();
                return;
            }
        } else {
            QFont f = font();
            // pointSize() is -1 for a font set in pixels. The size is written back in the unit it
            // was read in, and shrinking stops at 2.
            const int size = f.pointSize() > 0 ? f.pointSize() : f.pixelSize();
            if (delta > 0 || size > 2) {
                const int next = size + (delta < 0 ? -1 : 1);
                if (f.pointSize() > 0)
                    f.setPointSize(next);
                else
                    f.setPixelSize(next);
                setFont(f);
                e->accept();
                return;
            }
        }
    }
    TCustomHexEditor::wheelEvent(e);
}

void THexEditorEx::contextMenuEvent(QContextMenuEvent *e)
{
    int col, row;
    // Columns 0 and 1 and rows 0 and 1 are the borders around the data, and this menu belongs to
    // them. The property tells the menu's handlers which editor it was opened on.
    if (FOffsetPopupMenu && FOffsetPopupMenu->isEnabled() && MouseToCell(e->pos(), col, row) &&
        (col <= 1 || row <= 1)) {
        FOffsetPopupMenu->setProperty("popupComponent", QVariant::fromValue<QObject *>(this));
        FOffsetPopupMenu->popup(e->globalPos());
        e->accept();
        return;
    }
    TCustomHexEditor::contextMenuEvent(e);
}

// ---- drag and drop ---------------------------------------------------------------------------

void THexEditorEx::mousePressEvent(QMouseEvent *e)
{
    FDragArmed = false;
    int col, row;
    // A plain left press on selected bytes only arms a drag. The base class does not see it, since
    // it could otherwise start a new selection and lose the one to be dragged. With 16 bytes per
    // row the excluded column is 34, next after the 32 digit columns 2 to 33.
    if (FOleDragDrop && e->button() == Qt::LeftButton && !(e->modifiers() & Qt::ShiftModifier) &&
        HasSelection() && !FMouseSelecting && MouseToCell(e->position().toPoint(), col, row) && col >= 2 &&
        row >= 2 && col != 2 * BytesPerRow() + 2) {
        const int64_t pos = GetPosAtCursor(col, row);
        if (pos >= SelStart() && pos <= SelEnd()) {
            setFocus(Qt::MouseFocusReason);
            FDragArmed = true;
            FDragStart = e->position().toPoint();
            return;
        }
    }
    TCustomHexEditor::mousePressEvent(e);
}

void THexEditorEx::mouseMoveEvent(QMouseEvent *e)
{
    if (FDragArmed) {
        const QPoint d = e->position().toPoint() - FDragStart;
        const int threshold = QApplication::startDragDistance();
        if ((e->buttons() & Qt::LeftButton) && (std::abs(d.x()) > threshold || std::abs(d.y()) > threshold)) {
            // Disarmed first, because startDrag does not return until the drag is over and events
            // keep arriving meanwhile.
            FDragArmed = false;
            startDrag();
        }
        return;
    }
    TCustomHexEditor::mouseMoveEvent(e);
}

void THexEditorEx::mouseReleaseEvent(QMouseEvent *e)
{
    if (FDragArmed) {
        // only a click inside the selection: the caret goes there
        FDragArmed = false;
        int col, row;
        if (MouseToCell(e->position().toPoint(), col, row)) {
            ResetSelection();
            MoveCaretToCell(col, row);
        }
        return;
    }
    TCustomHexEditor::mouseReleaseEvent(e);
}

Qt::DropAction THexEditorEx::ExecDrag(QDrag &drag) { return drag.exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction); }

void THexEditorEx::startDrag()
{
    if (!HasSelection())
        return;
    auto *drag = new QDrag(this);
    TMPHDataObject *obj = CreateDataObject(SelStart(), SelCount());
    // The drag owns the data object from here on. FDragData lets the event handlers recognise it
    // while ExecDrag runs.
    drag->setMimeData(obj);
    FDragData = obj;
    FDroppedInside = false;
    const Qt::DropAction action = ExecDrag(*drag);
    // A drop on this same editor reaches dropEvent before ExecDrag returns, and dropEvent sets the
    // flag. It is copied before the state is reset for the next drag.
    const bool inside = FDroppedInside;
    FDragData = nullptr;
    FDroppedInside = false;
    drag->deleteLater();
    if (action != Qt::MoveAction)
        return;
    if (inside)
        CombineUndo(2, QStringLiteral("Data Moved"));
    else if (HasSelection() && !NoSizeChange())
        DeleteSelection();
}

bool THexEditorEx::fromThisControl(const QMimeData *data) const
{
    // Identity is compared, not type: data dragged from another editor has the same class but must
    // go through the format conversion.
    return FDragData && data == FDragData.data();
}

Qt::DropAction THexEditorEx::dropEffect(const QMimeData *data, Qt::KeyboardModifiers mods, bool fromSelf) const
{
    // Within the editor a drag moves unless Ctrl is held. From elsewhere it copies unless Shift is
    // held, which asks for a link with files and a move with other data.
    if (fromSelf)
        return (mods & Qt::ControlModifier) ? Qt::CopyAction : Qt::MoveAction;
    const QList<TClipFormat> offered = hexclip::acceptedFormats(data->formats(), FSupportsOtherClipFormats);
    // Only the most preferred format counts. Data from another editor also offers a file, but its
    // own format comes first, so it is not treated as a file drop.
    const bool fileDrop = !offered.isEmpty() && offered.front() == TClipFormat::HDrop;
    if (mods & Qt::ShiftModifier)
        return fileDrop ? Qt::LinkAction : Qt::MoveAction;
    return Qt::CopyAction;
}

int64_t THexEditorEx::dropPosition(const QPoint &pt, bool scroll)
{
    int col, row;
    if (!MouseToCell(pt, col, row))
        return -1;
    if (scroll) {
        // the view follows the mouse at its edges
        const int vis = VisibleRowCount();
        // Rows 0 and 1 are headers, so row 2 is the topmost row the view can scroll back to.
        if (row <= TopRow() && TopRow() > 2)
            SetTopRow(TopRow() - 1);
        else if (row >= TopRow() + vis - 1)
            SetTopRow(TopRow() + 1);
        QScrollBar *h = horizontalScrollBar();
        if (pt.x() >= viewport()->width() - CharWidth())
            h->setValue(h->value() + CharWidth());
        else if (pt.x() < ColWidth(0) + ColWidth(1) + CharWidth() && h->value() > 0)
            h->setValue(h->value() - CharWidth());
    }
    // Points on the headers count as the nearest data cell, and the column between digits and
    // characters counts as the last digit column.
    col = std::max(col, 2);
    row = std::max(row, 2);
    if (col == 2 * BytesPerRow() + 2)
        col = 2 * BytesPerRow() + 1;
    int64_t p = GetPosAtCursor(col, row);
    p -= p % BytesPerUnit();
    // A result equal to the data size means the drop goes after the last byte; -1 above means the
    // point is on no cell.
    return std::min(p, GetDataSize());
}

void THexEditorEx::dragEnterEvent(QDragEnterEvent *e)
{
    if (ReadOnlyView() || !acceptsData(e->mimeData())) {
        e->ignore();
        return;
    }
    e->setDropAction(dropEffect(e->mimeData(), e->modifiers(), fromThisControl(e->mimeData())));
    e->accept();
}

void THexEditorEx::dragMoveEvent(QDragMoveEvent *e)
{
    if (ReadOnlyView() || !acceptsData(e->mimeData())) {
        e->ignore();
        return;
    }
    // Only this handler scrolls; dropEvent passes false so that the view stays put under the
    // released mouse.
    FDropMark = dropPosition(e->position().toPoint(), true);
    viewport()->update();
    e->setDropAction(dropEffect(e->mimeData(), e->modifiers(), fromThisControl(e->mimeData())));
    e->accept();
}

void THexEditorEx::dragLeaveEvent(QDragLeaveEvent *e)
{
    FDropMark = -1;
    viewport()->update();
    e->accept();
}

void THexEditorEx::dropEvent(QDropEvent *e)
{
    // Cleared before the tests below, so a refused drop leaves no insertion mark behind either.
    FDropMark = -1;
    viewport()->update();
    if (ReadOnlyView() || !acceptsData(e->mimeData())) {
        e->ignore();
        return;
    }
    const bool fromSelf = fromThisControl(e->mimeData());
    const Qt::DropAction action = dropEffect(e->mimeData(), e->modifiers(), fromSelf);
    int64_t p = dropPosition(e->position().toPoint(), false);
    if (p < 0) {
        e->ignore();
        return;
    }
    // The cast is sound because fromSelf means this is the very object startDrag created. Taking
    // its bytes directly also avoids the format chooser.
    const QByteArray bytes = fromSelf ? static_cast<const TMPHDataObject *>(e->mimeData())->Bytes()
                                      : BytesOfDataObject(e->mimeData(), false, action);
    if (bytes.isEmpty()) {
        e->ignore();
        return;
    }
    const QString desc = QStringLiteral("Data Dropped");
    const int64_t size = GetDataSize();
    if (fromSelf && action == Qt::MoveAction) {
        // a move inside the control: the selection leaves, the bytes come back at the drop
        // point (a point after the selection moves back by its length; one inside it stays)
        const int64_t n = SelCount(), last = SelEnd();
        // The destructor clears the flag on every way out, including an exception from the edits
        // below, so it cannot outlast this move.
        struct Override {
            bool &f;
            ~Override() { f = false; }
        } ov{FNoSizeChangeOverride};
        FNoSizeChangeOverride = true;
        if (n > 0) {
            DeleteSelection(desc);
            // With bytes 4 to 7 selected and a drop at 10, deleting the 4 bytes shifts the target
            // to 6, still in front of the same byte.
            if (p > last)
                p -= n;
        }
        // The size is asked again, as the deletion has made the data shorter.
        if (p >= GetDataSize())
            AppendBuffer(bytes, desc);
        else
            InsertBuffer(bytes, p, desc);
        FDroppedInside = true;
    } else if (p < size) {
        // A drop on the selection replaces it. Elsewhere the bytes are inserted, or written over
        // the existing ones when the size is fixed.
        if (HasSelection() && p >= SelStart() && p <= SelEnd())
            ReplaceSelection(bytes, desc);
        else if (!NoSizeChange())
            InsertBuffer(bytes, p, desc);
        else
            Replace(p, bytes.size(), bytes, desc, true);
        FDroppedInside = fromSelf;
    } else if (!NoSizeChange()) {
        AppendBuffer(bytes, desc);
        FDroppedInside = fromSelf;
    } else {
        // Past the end of fixed-size data there is nothing to overwrite, so the drop is refused.
        e->ignore();
        return;
    }
    // This is the action the drag source gets back; for an inside move it is what leads startDrag
    // to join the undo steps.
    e->setDropAction(action);
    e->accept();
}

void THexEditorEx::paintEvent(QPaintEvent *e)
{
    // Painting is held back during a group of property changes; EndPropertyUpdate asks for the
    // repaint.
    if (FPropertyUpdate > 0)
        return;
    TCustomHexEditor::paintEvent(e);
    if (FDropMark >= 0) {
        int col, row;
        GetCursorAtPos(FDropMark, InCharField(), col, row);
        const QRect r = CellRect(col, row);
        if (!r.isEmpty()) {
            QPainter p(viewport());
            p.setPen(QPen(palette().color(QPalette::Text), 2));
            // The line is 2 pixels wide, so it is set one pixel in from the left edge to stay
            // inside the cell.
            p.drawLine(r.left() + 1, r.top(), r.left() + 1, r.bottom());
        }
    }
}

void THexEditorEx::EndPropertyUpdate()
{
    // Groups can be nested: only the end that brings the count to 0 repaints, and a surplus call
    // does nothing.
    if (FPropertyUpdate > 0 && --FPropertyUpdate == 0)
        viewport()->update();
}
