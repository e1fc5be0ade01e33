#pragma once
// TCustomHexEditor: one contiguous byte buffer (a THexDocument) shown as a grid of hex digit
// cells and character cells, edited nibble-wise or by characters, with undo (TMPHUndoStorage).
//
// Grid: row 0 the ruler, row 1 empty, data rows from row 2 (byte i in row i / BytesPerRow + 2);
// column 0 the offset column, column 1 a spacer, columns 2 .. 2*BPR+1 the hex digits, column
// 2*BPR+2 the gap, then the character columns. Only the visible rows are painted.
#include "HexBuffer.h"
#include "HexUndoTarget.h"
#include "OffsetFormat.h"

#include <QAbstractScrollArea>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <array>
#include <memory>
#include <vector>

class TMPHUndoStorage;

enum TMPHProgressKind { pkLoad, pkSave, pkFind };
enum TMPHCaretKind { ckFull, ckLeft, ckBottom, ckAuto };

// Delphi-style colours (0x00BBGGRR) used by the window resource.
QColor TColorToQColor(uint32_t bgr);

class TCustomHexEditor;

class TMPHColors {
public:
    QColor Background, ChangedBackground, ChangedText, CursorFrame, Offset, OddColumn, EvenColumn,
        CurrentOffsetBackground, OffsetBackGround, CurrentOffset, Grid, NonFocusCursorFrame,
        ActiveFieldBackground;
    TMPHColors();
};

// The widget over a THexDocument; its undo history (TMPHUndoStorage) reaches it only through
// IHexUndoTarget.
class TCustomHexEditor : public QAbstractScrollArea, public IHexBuffer, private IHexUndoTarget {
    Q_OBJECT

public:
    using TMPHProgressEvent = std::function<void(TCustomHexEditor *sender, TMPHProgressKind kind,
                                                 const QString &name, uint8_t percent, bool &cancel)>;
    using TMPHDrawCellEvent = std::function<void(TCustomHexEditor *sender, class QPainter &painter,
                                                 int col, int row, QString &text, const QRect &rect,
                                                 bool &defaultDraw)>;
    using TEditorEvent = std::function<void(TCustomHexEditor *sender)>;

    explicit TCustomHexEditor(QWidget *parent = nullptr);
    ~TCustomHexEditor() override;

    // ---- buffer interface ----
    int64_t GetDataSize() const override { return FDoc.Size(); }
    void LoadFromStream(QIODevice &stream) override;
    void LoadFromFile(const QString &fileName) override;
    int64_t GetCaretPosition() const override;
    uint8_t GetDataByte(int64_t index) const override;
    void SetDataByte(int64_t index, uint8_t value) override;
    QString GetOffsetString(uint64_t number) override;

    // ---- events ----
    TMPHProgressEvent OnProgress;
    TEditorEvent OnSelectionChanged;
    TEditorEvent OnBookmarkChanged;
    TEditorEvent OnTopLeftChanged;
    TEditorEvent OnInvalidKey;
    TMPHDrawCellEvent OnDrawCell;

    // ---- state ----
    const QByteArray &Data() const { return FDoc.Bytes(); }
    // The data model: bytes, change marks, bookmarks.
    THexDocument &Document() override { return FDoc; }
    const THexDocument &Document() const override { return FDoc; }
    bool Modified() const { return FModified; }
    void SetModified(bool m) { FModified = m; }
    QString FileName() const { return FFileName; }
    bool HasFile() const { return FHasFile; }
    bool ReadOnlyFile() const { return FReadOnlyFile; }
    QString ProgressName() const { return FProgressName; }
    void SetProgressName(const QString &s) { FProgressName = s; }
    bool HasChanged(int64_t index) const override;
    void SetChanged(int64_t index, bool changed) override;
    // Empties the editor and names it "Untitled" (or the given name).
    void ResetEditor(const QString &name = QString());
    bool CanBeSaved() const;
    virtual void PrepareOverwriteDiskFile();
    // Copies of blocks in and out of the buffer (bounds checked).
    void WriteBuffer(const char *data, int64_t index, int64_t count) override;
    QByteArray ReadBuffer(int64_t index, int64_t count) const;

    // ---- layout properties ----
    int BytesPerRow() const { return FBytesPerRow; }
    void SetBytesPerRow(int v);
    int BytesPerColumn() const { return FBytesPerColumn; }
    void SetBytesPerColumn(int v);
    int BytesPerUnit() const { return FBytesPerUnit; }
    void SetBytesPerUnit(int v);
    int RulerBytesPerUnit() const { return FRulerBytesPerUnit; }
    void SetRulerBytesPerUnit(int v);
    int EffectiveRulerUnit() const { return FRulerBytesPerUnit == -1 ? FBytesPerUnit : FRulerBytesPerUnit; }
    int RulerNumberBase() const { return FRulerNumberBase; }
    void SetRulerNumberBase(int v);
    int BytesPerBlock() const { return FBytesPerBlock; }
    void SetBytesPerBlock(int v);
    bool SeparateBlocksInCharField() const { return FSeparateBlocksInCharField; }
    void SetSeparateBlocksInCharField(bool v);
    QString OffsetFormat() const { return FOffsetFormat.Format; }
    void SetOffsetFormat(const QString &v);
    const TMPHOffsetFormat &ParsedOffsetFormat() const { return FOffsetFormat; }
    bool UnicodeChars() const { return FUnicodeChars; }
    void SetUnicodeChars(bool v);
    bool UnicodeBigEndian() const { return FUnicodeBigEndian; }
    void SetUnicodeBigEndian(bool v);
    TMPHTranslationKind Translation() const { return FTranslation; }
    void SetTranslation(TMPHTranslationKind v);
    TMPHTranslationTables &CustomTranslation() { return FCustom; }
    bool HexLowerCase() const { return FHexLowerCase; }
    void SetHexLowerCase(bool v);
    int GutterWidth() const { return FGutterWidth; }
    void SetGutterWidth(int v);
    bool ShowRuler() const { return FShowRuler; }
    void SetShowRuler(bool v);
    bool DrawGutter3D() const { return FDrawGutter3D; }
    void SetDrawGutter3D(bool v);
    bool DrawGridLines() const { return FDrawGridLines; }
    void SetDrawGridLines(bool v);
    bool FocusFrame() const { return FFocusFrame; }
    void SetFocusFrame(bool v);
    uint8_t MaskChar() const { return FMaskChar; }
    void SetMaskChar(uint8_t v);
    bool SwapNibbles() const { return FSwapNibbles; }
    void SetSwapNibbles(bool v);
    bool ShowPositionIfNotFocused() const { return FShowPositionIfNotFocused; }
    void SetShowPositionIfNotFocused(bool v);
    bool HideSelection() const { return FHideSelection; }
    void SetHideSelection(bool v);
    bool GraySelectionIfNotFocused() const { return FGraySelectionIfNotFocused; }
    void SetGraySelectionIfNotFocused(bool v);
    bool FindProgress() const { return FFindProgress; }
    void SetFindProgress(bool v) { FFindProgress = v; }
    TMPHColors &Colors() { return FColors; }
    void SetColors(const TMPHColors &c);
    // Bookmark icons: 20 icons of 10 x 10 in a 200 x 10 image; a null image restores the
    // built-in icons.
    void SetBookmarkBitmap(const QImage &img);
    QImage BookmarkBitmap() const;
    QString Version() const;

    // ---- editing properties ----
    bool ReadOnlyView() const { return FReadOnlyView; }
    void SetReadOnlyView(bool v);
    bool AllowInsertMode() const { return FAllowInsertMode; }
    void SetAllowInsertMode(bool v);
    bool InsertMode() const;
    void SetInsertMode(bool v);
    bool NoSizeChange() const { return FNoSizeChange; }
    void SetNoSizeChange(bool v);
    bool WantTabs() const { return FWantTabs; }
    void SetWantTabs(bool v) { FWantTabs = v; }
    TMPHCaretKind CaretKind() const { return FCaretKind; }
    void SetCaretKind(TMPHCaretKind v);
    TMPHCaretKind EffectiveCaretKind() const;
    int MaxUndo() const override { return FMaxUndo; }
    void SetMaxUndo(int v) { FMaxUndo = v; }

    // ---- grid ----
    int ColCount() const { return FColCount; }
    int RowCount() const { return FRowCount; }
    int Col() const { return FCol; }
    int Row() const { return FRow; }
    int TopRow() const { return FTopRow; }
    void SetTopRow(int r);
    int VisibleRowCount() const;
    int ColWidth(int c) const { return FColWidths[size_t(c)]; }
    int RowHeight(int r) const;
    int CharWidth() const { return FCharWidth; }
    int DefaultRowHeight() const { return FRowHeight; }
    // Cell rectangle in viewport coordinates (empty when not visible).
    QRect CellRect(int col, int row) const;
    // Cell under a viewport point; false outside the grid.
    bool MouseToCell(const QPoint &pt, int &col, int &row) const;
    // Byte of a cell; inCharField tells the field.
    int64_t GetPosAtCursor(int col, int row, bool *inCharField = nullptr) const;
    void GetCursorAtPos(int64_t pos, bool inCharField, int &col, int &row) const;
    void MoveCaretToCell(int col, int row, bool keepSelection = false);
    bool InCharField() const { return FCol > 2 * FBytesPerRow + 2; }
    bool IsFirstNibbleCell() const;
    // Ruler texts (hex field and character field), one character per column.
    QString HexRuler() const { return FHexRuler; }
    QString CharRuler() const { return FCharRuler; }

    // ---- caret, selection, bookmarks ----
    int64_t Seek(int64_t offset, int origin);
    int64_t SelStart() const { return FSelStart; }
    int64_t SelEnd() const { return FSelEnd; }
    int64_t SelAnchor() const { return FSelAnchor; }
    int64_t SelCount() const { return FSelAnchor < 0 ? 0 : FSelEnd - FSelStart + 1; }
    bool HasSelection() const { return FSelAnchor >= 0; }
    void SetSelection(int64_t anchor, int64_t start, int64_t end);
    void SetSelStart(int64_t index);
    void SetSelEnd(int64_t index);
    void ResetSelection(bool repaint = true);
    void SelectAll();
    TMPHBookmark Bookmark(int n) const;
    void SetBookmark(int n, int64_t index, bool inCharField);
    void GotoBookmark(int n);

    // ---- edits (each recorded for undo) ----
    void ChangeByte(int64_t index, uint8_t value);
    void ChangeTwoBytes(int64_t index, uint8_t b0, uint8_t b1);
    void InsertBuffer(const QByteArray &buf, int64_t index, const QString &undoDesc = QString(),
                      bool moveCaret = true);
    void AppendBuffer(const QByteArray &buf, const QString &undoDesc = QString(), bool moveCaret = true);
    void ReplaceSelection(const QByteArray &buf, const QString &undoDesc = QString(), bool moveCaret = true);
    void Replace(int64_t index, int64_t oldCount, const QByteArray &buf,
                 const QString &undoDesc = QString(), bool moveCaret = false);
    void DeleteSelection(const QString &undoDesc = QString());
    // Groups the newest count undo records into one "Multiple Modification" step.
    void CombineUndo(int count, const QString &desc = QString());

    // ---- undo ----
    TMPHUndoStorage &UndoStorage() { return *FUndoStorage; }
    bool CanUndo() const;
    bool CanRedo() const;
    bool Undo();
    bool Redo();
    QString UndoDescription() const;
    virtual void BeginUpdate();
    virtual void EndUpdate();

    // Recomputes rows, widths and rulers (after a font change, for example).
    void RecalcLayout();

protected:
    // ---- Qt events ----
    void paintEvent(QPaintEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void keyReleaseEvent(QKeyEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void wheelEvent(QWheelEvent *e) override;
    void focusInEvent(QFocusEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;
    void changeEvent(QEvent *e) override;
    void scrollContentsBy(int dx, int dy) override;
    bool focusNextPrevChild(bool next) override;
    bool event(QEvent *e) override;
    bool viewportEvent(QEvent *e) override;
    // Shows an error of an edit started by the user.
    void reportError(const QString &message);

    // Hooks of the extended editor.
    virtual bool HandleExtraKey(QKeyEvent *e) { return false; }
    virtual bool CanCreateUndo(int kind, int64_t count, int64_t replCount) const;
    void Changed() override;
    // The wheel without a modifier: page by the visible rows.
    void DefaultWheel(QWheelEvent *e);

    // Internal drag-move lifts the no-size-change rule.
    bool FNoSizeChangeOverride = false;
    bool NoSizeChangeInForce() const { return FNoSizeChange && !FNoSizeChangeOverride; }
    // Records an undo step (raises "Cannot update undo storage" when refused).
    void CreateUndo(int kind, int64_t pos, int64_t count, int64_t replCount, const QString &desc = QString());
    // Raw buffer changes without undo (bookmarks follow).
    void InternalInsert(int64_t index, const char *data, int64_t count) override;
    void InternalDelete(int64_t index, int64_t count) override;
    void InternalSetSize(int64_t size) override;
    void CutChangedBits(int64_t index) override;
    // The editing state an undo record keeps, and putting it back.
    THexEditState EditState() const override;
    void RestoreEditState(uint32_t flags, int64_t caretPos, uint8_t translation, uint8_t bpu, bool hasSel,
                          int64_t s, int64_t e, int64_t a) override;
    void BookmarksRestored() override;
    void UpdateRows();
    void SelectionChangedNotify();
    int64_t CaretByte() const; // unclamped byte of the caret cell
    void ExtendSelectionTo(int64_t pos);
    bool FMouseSelecting = false;
    int64_t FMouseAnchor = -1;
    bool FKeySelecting = false;
    // The cell marked during a drag over the control (-1 = none).
    int64_t FDropMark = -1;

private:
    void recalcWidths();
    void recalcRuler();
    void recalcOffsetWidth();
    void updateScrollBars();
    void scrollIntoView(int col, int row);
    void typeChar(QChar ch);
    void moveKey(int key, Qt::KeyboardModifiers mods);
    void deleteUnit(bool backspace);
    int64_t hexColX(int col) const;
    int colLeft(int col) const; // x in grid content coordinates (before scrolling)
    int fixedWidth() const;
    int fixedHeight() const;
    void paintRow(class QPainter &p, int row, int y);
    void repaintByte(int64_t index) { viewport()->update(); }

    THexDocument FDoc;
    bool FModified = false;
    QString FFileName;
    bool FHasFile = false;
    bool FReadOnlyFile = true;
    QString FProgressName;
    std::unique_ptr<TMPHUndoStorage> FUndoStorage;
    int64_t FSelStart = -1, FSelEnd = -1, FSelAnchor = -1;
    TMPHOffsetFormat FOffsetFormat;
    bool FOffsetReentry = false;
    bool FWidthQuery = false;
    int FSelectionChangeCount = 0;

    // layout
    int FBytesPerRow = 16, FBytesPerColumn = 2, FBytesPerUnit = 1, FRulerBytesPerUnit = -1;
    int FRulerNumberBase = 16, FBytesPerBlock = -1;
    bool FSeparateBlocksInCharField = true;
    bool FUnicodeChars = false, FUnicodeBigEndian = false;
    TMPHTranslationKind FTranslation = tkAsIs;
    TMPHTranslationTables FCustom;
    bool FHexLowerCase = false;
    int FGutterWidth = -1;
    bool FShowRuler = false, FDrawGutter3D = true, FDrawGridLines = false, FFocusFrame = true;
    uint8_t FMaskChar = '.';
    bool FSwapNibbles = false, FShowPositionIfNotFocused = false, FHideSelection = false;
    bool FGraySelectionIfNotFocused = false, FFindProgress = false;
    TMPHColors FColors;
    QImage FBookmarkBitmap;  // the icons set by SetBookmarkBitmap (the built-in ones are shared)
    bool FCustomBookmarkBitmap = false;

    bool FReadOnlyView = false, FAllowInsertMode = true, FInsertFlag = false, FNoSizeChange = false;
    bool FWantTabs = true;
    TMPHCaretKind FCaretKind = ckAuto;
    int FMaxUndo = 1048576;

    // grid
    int FColCount = 0, FRowCount = 3, FCol = 2, FRow = 2, FTopRow = 2;
    std::vector<int> FColWidths;
    std::vector<int> FColLeft; // prefix sums of the non-fixed columns
    int FCharWidth = 8, FRowHeight = 16, FAscent = 12;
    QString FHexRuler, FCharRuler;
    bool FInUpdateScroll = false;
};
