#pragma once
// THexEditorEx: the hex editor of the main window. Adds to TCustomHexEditor a backup of the file
// before it is overwritten, clipboard copy/cut/paste in the control's own format and the
// standard ones, drag and drop, zoom with the wheel, the editing shortcuts, a popup menu for the
// offset column, print options (stored only) and its public settings as "name=value" lines.
#include "CustomHexEditor.h"
#include "HexClipboard.h"

#include <QDialog>
#include <QMenu>
#include <QFont>
#include <QMimeData>
#include <QPointer>
#include <memory>
#include <optional>

class QDrag;
class QListWidget;
class QCheckBox;
class QTemporaryDir;

enum TMPHPrintFlag : unsigned {
    pfSelectionOnly = 1,
    pfSelectionBold = 2,
    pfMonochrome = 4,
    pfUseBackgroundColor = 8,
    pfCurrentViewOnly = 16,
    pfIncludeRuler = 32,
};

class TMPHPrintOptions {
public:
    int MarginLeft = 20, MarginTop = 15, MarginRight = 25, MarginBottom = 25;
    QString PageHeader, PageFooter;
    unsigned Flags = pfSelectionBold | pfMonochrome;
    void Assign(const TMPHPrintOptions &o) { *this = o; }
    bool operator==(const TMPHPrintOptions &) const = default;
};

// A snapshot of bytes offered on the clipboard or in a drag: the own format, text and, for file
// managers, the bytes as a file "Dump of <name>.bin" (written when first asked for).
class TMPHDataObject : public QMimeData {
    Q_OBJECT
public:
    TMPHDataObject(const QByteArray &bytes, bool asHexText, bool swapNibbles, const QString &editorFileName);
    ~TMPHDataObject() override;
    QStringList formats() const override;
    bool hasFormat(const QString &mimeType) const override;
    const QByteArray &Bytes() const { return FBytes; }
    QString DumpName() const { return FName; }

protected:
    QVariant retrieveData(const QString &mimeType, QMetaType type) const override;

private:
    QByteArray FBytes;
    bool FAsHexText, FSwapNibbles;
    QString FName;
    mutable std::unique_ptr<QTemporaryDir> FDumpDir;
};

// "Select Data Format": the offered formats and the "Hex Text" choice.
class TFormatSelDialog : public QDialog {
    Q_OBJECT
public:
    TFormatSelDialog(QWidget *owner, const QList<TClipFormat> &formats, bool hexText);
    QListWidget *List() const { return FList; }
    QCheckBox *HexTextBox() const { return FHexText; }
    std::optional<TClipFormat> Selected() const;
    // The last format chosen in any editor (none at first).
    static std::optional<TClipFormat> &LastChosen();

private:
    void updateCheckBox();
    QList<TClipFormat> FFormats;
    QListWidget *FList;
    QCheckBox *FHexText;
};

class THexEditorEx : public TCustomHexEditor {
    Q_OBJECT
public:
    using TMPHQueryPublicPropertyEvent =
        std::function<void(THexEditorEx *sender, const QString &propertyName, bool &isPublic)>;

    explicit THexEditorEx(QWidget *parent = nullptr);
    ~THexEditorEx() override;

    // ---- properties ----
    bool CreateBackup() const { return FCreateBackup; }
    void SetCreateBackup(bool v) { FCreateBackup = v; }
    QString BackupExtension() const { return FBackupExtension; }
    void SetBackupExtension(const QString &v) { FBackupExtension = v; }
    bool OleDragDrop() const { return FOleDragDrop; }
    void SetOleDragDrop(bool v);
    bool ClipboardAsHexText() const { return FClipboardAsHexText; }
    void SetClipboardAsHexText(bool v) { FClipboardAsHexText = v; }
    bool FlushClipboardAtShutDown() const { return FFlushClipboardAtShutDown; }
    void SetFlushClipboardAtShutDown(bool v) { FFlushClipboardAtShutDown = v; }
    bool SupportsOtherClipFormats() const { return FSupportsOtherClipFormats; }
    void SetSupportsOtherClipFormats(bool v) { FSupportsOtherClipFormats = v; }
    TMPHPrintOptions &PrintOptions() { return FPrintOptions; }
    void SetPrintOptions(const TMPHPrintOptions &o) { FPrintOptions.Assign(o); }
    QFont PrintFont() const { return FPrintFont; }
    // Setting the print font stops printing with the editor font.
    void SetPrintFont(const QFont &f);
    bool UseEditorFontForPrinting() const { return FUseEditorFontForPrinting; }
    void SetUseEditorFontForPrinting(bool v) { FUseEditorFontForPrinting = v; }
    QMenu *OffsetPopupMenu() const { return FOffsetPopupMenu; }
    void SetOffsetPopupMenu(QMenu *m) { FOffsetPopupMenu = m; }
    bool ZoomOnWheel() const { return FZoomOnWheel; }
    void SetZoomOnWheel(bool v) { FZoomOnWheel = v; }
    TMPHQueryPublicPropertyEvent OnQueryPublicProperty;

    // ---- clipboard ----
    bool CanCopy() const;
    void Copy();
    bool CanCut() const;
    void Cut();
    bool CanPaste() const;
    void Paste();
    // The data object of a range of the buffer (the bytes are copied now).
    TMPHDataObject *CreateDataObject(int64_t start, int64_t count) const;
    // The bytes a data object gives in paste or drop mode (empty: nothing usable, or the format
    // chooser was cancelled).
    QByteArray BytesOfDataObject(const QMimeData *data, bool paste, Qt::DropAction action = Qt::CopyAction);

    // Moves the file aside to file name + BackupExtension before it is saved again.
    void PrepareOverwriteDiskFile() override;
    void WriteBuffer(const char *data, int64_t index, int64_t count) override;

    // ---- public settings ----
    bool IsPublicProperty(const QString &name);
    QString GetPublicProperties();
    void SetPublicProperties(const QString &text);
    // Painting is held while properties are being read.
    void BeginPropertyUpdate() { ++FPropertyUpdate; }
    void EndPropertyUpdate();

    // The cell marked while something is dragged over the control (-1 = none).
    int64_t DropMark() const { return FDropMark; }

protected:
    bool HandleExtraKey(QKeyEvent *e) override;
    void wheelEvent(QWheelEvent *e) override;
    void contextMenuEvent(QContextMenuEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void dragEnterEvent(QDragEnterEvent *e) override;
    void dragMoveEvent(QDragMoveEvent *e) override;
    void dragLeaveEvent(QDragLeaveEvent *e) override;
    void dropEvent(QDropEvent *e) override;
    void paintEvent(QPaintEvent *e) override;
    // Runs the system drag loop (tests replace it).
    virtual Qt::DropAction ExecDrag(QDrag &drag);

private:
    friend struct HexExProperties;
    std::optional<TClipFormat> chooseFormat(const QMimeData *data, bool paste);
    QByteArray convert(const QMimeData *data, TClipFormat f, bool paste, Qt::DropAction action);
    Qt::DropAction dropEffect(const QMimeData *data, Qt::KeyboardModifiers mods, bool fromSelf) const;
    bool acceptsData(const QMimeData *data) const;
    bool fromThisControl(const QMimeData *data) const;
    int64_t dropPosition(const QPoint &pt, bool scroll);
    void startDrag();

    bool FCreateBackup = true;
    QString FBackupExtension = QStringLiteral(".bak");
    bool FOleDragDrop = false;
    bool FClipboardAsHexText = false;
    bool FFlushClipboardAtShutDown = false;
    bool FSupportsOtherClipFormats = true;
    TMPHPrintOptions FPrintOptions;
    QFont FPrintFont;
    QColor FPrintFontColor = Qt::black;
    int FFontCharset = 1, FPrintFontCharset = 1; // kept as written in the settings text
    bool FUseEditorFontForPrinting = true;
    QPointer<QMenu> FOffsetPopupMenu;
    bool FZoomOnWheel = true;

    // The formats last chosen for a paste and for a drop (none at first). Once the own format
    // or a file drop has been chosen, data offering it again is taken without asking.
    std::optional<TClipFormat> FPasteFormat;
    std::optional<TClipFormat> FDropFormat;
    QPointer<QMimeData> FClipData;   // the data object last put on the clipboard
    QPointer<QMimeData> FDragData;   // the data object of a drag from this control
    bool FDragArmed = false;
    QPoint FDragStart;
    bool FDroppedInside = false;     // the running drag ended in this same control
    int FPropertyUpdate = 0;
};
