#include "CustomHexEditor.h"
#include "HexEditorError.h"
#include "MPHUndoStorage.h"
#include "platform/Dialogs.h"

#include <QFile>
#include <QFileInfo>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QWheelEvent>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iconv.h>
#include <unistd.h>

namespace {

constexpr int64_t kCopyChunk = 61440;

QString errText(const char *fmt) { return QString::fromLatin1(fmt); }

[[noreturn]] void outOfBounds() { throw EHexEditor(errText(hexmsg::ErrorOutOfBounds)); }

int64_t alignDown(int64_t v, int unit) { return v - (v % unit); }

QColor invert(const QColor &c) { return QColor(255 - c.red(), 255 - c.green(), 255 - c.blue()); }

QColor gray(const QColor &c)
{
    const int g = (74 * c.red() + 146 * c.green() + 36 * c.blue()) / 256;
    return QColor(g, g, g);
}

// Shown characters: ANSI (Windows-1252) byte to text, built once.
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
                iconv(cd, nullptr, nullptr, nullptr, nullptr);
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

const std::array<QString, 16> &digitStrings(bool lower)
{
    static const std::array<QString, 16> up = [] {
        std::array<QString, 16> t;
        for (int i = 0; i < 16; ++i)
            t[size_t(i)] = QString(QLatin1Char("0123456789ABCDEF"[i]));
        return t;
    }();
    static const std::array<QString, 16> lo = [] {
        std::array<QString, 16> t;
        for (int i = 0; i < 16; ++i)
            t[size_t(i)] = QString(QLatin1Char("0123456789abcdef"[i]));
        return t;
    }();
    return lower ? lo : up;
}

// The built-in bookmark icons: ten digits on a blue square (hex field) and on a green one
// (character field). Drawn once, when an editor first shows a bookmark or is asked for them.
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

const QImage &builtinBookmarks()
{
    static const QImage icons = drawBuiltinBookmarks();
    return icons;
}

} // namespace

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
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    setFrameShape(QFrame::Box);
    FOffsetFormat = ParseOffsetFormat(QStringLiteral("-!10:0x|"), FBytesPerRow, FBytesPerColumn,
                                      EffectiveRulerUnit());
    ResetEditor();
}

TCustomHexEditor::~TCustomHexEditor() = default;

// ---- buffer ----------------------------------------------------------------------------------

uint8_t TCustomHexEditor::GetDataByte(int64_t index) const
{
    return FDoc.Byte(index);
}

void TCustomHexEditor::SetDataByte(int64_t index, uint8_t value)
{
    FDoc.SetByte(index, value);
}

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
    if (InsertMode()) {
        FDoc.ClearMarks();
        return;
    }
    FDoc.SetMarked(index, changed);
}

void TCustomHexEditor::CutChangedBits(int64_t index)
{
    FDoc.CutMarks(index);
}

QString TCustomHexEditor::GetOffsetString(uint64_t number)
{
    if (OnGetOffsetText && !FOffsetReentry) {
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

void TCustomHexEditor::Changed()
{
    if (OnChange)
        OnChange(this);
    SelectionChangedNotify();
}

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

void TCustomHexEditor::LoadFromStream(QIODevice &stream)
{
    FDoc.Clear();
    UpdateRows();
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    struct CursorGuard {
        ~CursorGuard() { QGuiApplication::restoreOverrideCursor(); }
    } cursorGuard;
    auto finish = [this] {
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
        QByteArray &data = FDoc.Bytes();
        data.resize(qsizetype(total));
        const QString name = FProgressName.isEmpty() ? FFileName : FProgressName;
        int64_t copied = 0;
        int lastPercent = -1;
        while (copied < total) {
            const int64_t remaining = total - copied;
            int percent = int((copied * 100 + total / 2) / total);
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
            if (got != n) {
                const QString why = stream.errorString();
                throw EHexEditor(why.isEmpty() ? QStringLiteral("Stream read error") : why);
            }
            copied += n;
        }
    } catch (...) {
        FDoc.Clear();
        FUndoStorage->Reset(true);
        FHasFile = false;
        finish();
        throw;
    }
    finish();
}

void TCustomHexEditor::LoadFromFile(const QString &fileName)
{
    const QByteArray path = QFile::encodeName(fileName);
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

void TCustomHexEditor::ResetEditor(const QString &name)
{
    FDoc.Clear();
    FFileName = name.isEmpty() ? errText(hexmsg::Untitled) : name;
    FUndoStorage->Reset(true);
    FSelAnchor = FSelStart = FSelEnd = -1;
    FDoc.ClearMarks();
    RecalcLayout();
    FModified = false;
    FReadOnlyFile = true;
    FHasFile = false;
    FTopRow = 2;
    MoveCaretToCell(2, 2);
    Changed();
}

bool TCustomHexEditor::CanBeSaved() const
{
    return FModified && (GetDataSize() > 0 || QFileInfo::exists(FFileName));
}

void TCustomHexEditor::PrepareOverwriteDiskFile()
{
    if (FReadOnlyFile)
        throw EFOpenError(errText(hexmsg::ErrorSaveReadOnly).arg(FFileName));
}

int64_t TCustomHexEditor::CaretByte() const { return GetPosAtCursor(FCol, FRow); }

int64_t TCustomHexEditor::GetCaretPosition() const
{
    int64_t p = std::max<int64_t>(0, CaretByte());
    return std::min<int64_t>(p, std::max<int64_t>(0, GetDataSize() - 1));
}

// ---- geometry --------------------------------------------------------------------------------

int64_t TCustomHexEditor::GetPosAtCursor(int col, int row, bool *inCharField) const
{
    int64_t k;
    const bool inChar = col > 2 * FBytesPerRow + 2;
    if (inChar) {
        k = col - (2 * FBytesPerRow + 3);
        if (FUnicodeChars)
            k *= 2;
    } else {
        k = (col - 2) / 2;
    }
    if (inCharField)
        *inCharField = inChar;
    return std::max<int64_t>(0, k + int64_t(row - 2) * FBytesPerRow);
}

void TCustomHexEditor::GetCursorAtPos(int64_t pos, bool inCharField, int &col, int &row) const
{
    if (pos < 0) {
        col = row = 2;
        return;
    }
    row = int(pos / FBytesPerRow + 2);
    const int k = int(pos % FBytesPerRow);
    if (inCharField)
        col = 2 * FBytesPerRow + 3 + (FUnicodeChars ? k / 2 : k);
    else
        col = 2 * k + 2;
}

bool TCustomHexEditor::IsFirstNibbleCell() const
{
    return InCharField() || (FCol - 2) % 2 == 0;
}

int TCustomHexEditor::RowHeight(int r) const
{
    if (r == 0)
        return FShowRuler ? FRowHeight + 3 : 0;
    if (r == 1)
        return 0;
    return FRowHeight;
}

int TCustomHexEditor::fixedWidth() const
{
    return FColWidths.size() >= 2 ? FColWidths[0] + FColWidths[1] : 0;
}

int TCustomHexEditor::fixedHeight() const { return RowHeight(0) + RowHeight(1); }

int TCustomHexEditor::colLeft(int col) const
{
    if (col <= 0)
        return 0;
    if (col == 1)
        return FColWidths[0];
    return fixedWidth() + FColLeft[size_t(col)] - horizontalScrollBar()->value();
}

int TCustomHexEditor::VisibleRowCount() const
{
    const int h = viewport()->height() - fixedHeight();
    return std::max(1, h / std::max(1, FRowHeight));
}

QRect TCustomHexEditor::CellRect(int col, int row) const
{
    if (col < 0 || col >= FColCount || row < 0 || row >= FRowCount)
        return QRect();
    int y;
    if (row < 2)
        y = row == 0 ? 0 : RowHeight(0);
    else {
        if (row < FTopRow)
            return QRect();
        y = fixedHeight() + (row - FTopRow) * FRowHeight;
    }
    return QRect(colLeft(col), y, FColWidths[size_t(col)], RowHeight(row));
}

bool TCustomHexEditor::MouseToCell(const QPoint &pt, int &col, int &row) const
{
    if (pt.y() < fixedHeight()) {
        row = pt.y() < RowHeight(0) ? 0 : 1;
    } else {
        row = FTopRow + (pt.y() - fixedHeight()) / std::max(1, FRowHeight);
        if (row >= FRowCount)
            row = FRowCount - 1;
    }
    if (pt.x() < FColWidths[0]) {
        col = 0;
        return true;
    }
    if (pt.x() < fixedWidth()) {
        col = 1;
        return true;
    }
    const int x = pt.x() - fixedWidth() + horizontalScrollBar()->value();
    auto it = std::upper_bound(FColLeft.begin() + 2, FColLeft.begin() + FColCount, x);
    col = int(it - FColLeft.begin()) - 1;
    col = std::clamp(col, 2, FColCount - 1);
    return true;
}

void TCustomHexEditor::UpdateRows()
{
    const int64_t n = GetDataSize();
    int64_t rows;
    if (n > 0) {
        rows = (n + FBytesPerRow - 1) / FBytesPerRow + 2;
        if (n % FBytesPerRow == 0 && InsertMode())
            ++rows;
    } else {
        rows = 3;
    }
    FRowCount = int(std::min<int64_t>(rows, INT32_MAX));
    FColCount = FUnicodeChars ? 2 * FBytesPerRow + FBytesPerRow / 2 + 3 : 3 * FBytesPerRow + 3;
    if (FRow >= FRowCount)
        FRow = FRowCount - 1;
    if (FCol >= FColCount)
        FCol = FColCount - 1;
    recalcWidths();
    updateScrollBars();
}

void TCustomHexEditor::RecalcLayout()
{
    const QFontMetrics fm(font());
    FCharWidth = std::max(1, fm.horizontalAdvance(QLatin1Char('w')));
    FRowHeight = fm.height() + 2;
    FAscent = fm.ascent();
    recalcRuler();
    UpdateRows();
    viewport()->update();
}

void TCustomHexEditor::recalcOffsetWidth()
{
    const uint64_t largest = uint64_t(std::max(0, FRowCount - 3)) * uint64_t(FBytesPerRow);
    QString text;
    if (!OnGetOffsetText || FOffsetReentry) {
        if ((FOffsetFormat.Flags & offCalcWidth) && !FOffsetFormat.Format.isEmpty())
            FOffsetFormat.MinWidth =
                int(IntToRadix(largest / uint64_t(std::max(1, FOffsetFormat.BytesPerUnit)),
                               FOffsetFormat.Radix).size());
        text = FormatOffset(FOffsetFormat, largest, FHexLowerCase);
    } else {
        struct Guard {
            bool &a, &b;
            ~Guard() { a = b = false; }
        } g{FOffsetReentry, FWidthQuery};
        FOffsetReentry = true;
        FWidthQuery = true;
        OnGetOffsetText(this, largest, text);
    }
    const int chars = int(text.size()) + 1;
    FColWidths[0] = FGutterWidth != -1 ? FGutterWidth : chars * FCharWidth + 21;
}

void TCustomHexEditor::recalcWidths()
{
    const int bpr = FBytesPerRow;
    FColWidths.assign(size_t(FColCount), FCharWidth);
    FColWidths[1] = 6;
    const int cw = FCharWidth;
    for (int k = 0; k <= 2 * bpr; ++k) {
        int w = cw;
        if ((k + 2) % (2 * FBytesPerColumn) == 1)
            w += cw;
        if (FBytesPerBlock > 1 && (k + 2) % (2 * int64_t(FBytesPerBlock)) == 1)
            w += cw;
        if (k == 2 * bpr - 1)
            w = 2 * cw;
        FColWidths[size_t(k + 2)] = w;
    }
    const int firstChar = 2 * bpr + 3;
    const int ruler = EffectiveRulerUnit();
    for (int c = firstChar; c < FColCount; ++c) {
        const int j = c - firstChar;
        int w = cw + 1;
        if (!FUnicodeChars && ruler > 1 && (j + 1) % ruler == 0)
            w = 3 * cw / 2 + 1;
        if (FBytesPerBlock >= 2 && FSeparateBlocksInCharField) {
            const int per = FUnicodeChars ? FBytesPerBlock / 2 : FBytesPerBlock;
            if (per >= 1 && (j + 1) % per == 0)
                w += cw;
        }
        FColWidths[size_t(c)] = w;
    }
    FColWidths[size_t(FColCount - 1)] = 2 * cw + 1;
    recalcOffsetWidth();
    FColLeft.assign(size_t(FColCount) + 1, 0);
    int x = 0;
    for (int c = 2; c < FColCount; ++c) {
        FColLeft[size_t(c)] = x;
        x += FColWidths[size_t(c)];
    }
    FColLeft[size_t(FColCount)] = x;
}

void TCustomHexEditor::recalcRuler()
{
    const int u = EffectiveRulerUnit();
    const int b = FRulerNumberBase;
    FHexRuler.clear();
    FCharRuler.clear();
    const int charWidth = FUnicodeChars ? std::max(1, u / 2) : u;
    for (int n = 0; n < FBytesPerRow / u; ++n) {
        QString h = IntToRadix(uint64_t(n), b, 2 * u, FHexLowerCase);
        FHexRuler += h.right(2 * u);
        QString c = IntToRadix(uint64_t(n), b, 0, FHexLowerCase);
        if (c.size() < charWidth)
            c = QString(charWidth - c.size(), QLatin1Char(' ')) + c;
        FCharRuler += c.right(charWidth);
    }
}

void TCustomHexEditor::updateScrollBars()
{
    if (FColLeft.empty())
        return;
    FInUpdateScroll = true;
    const int vis = VisibleRowCount();
    const int maxTop = std::max(0, FRowCount - 2 - vis);
    verticalScrollBar()->setRange(0, maxTop);
    verticalScrollBar()->setPageStep(vis);
    verticalScrollBar()->setSingleStep(1);
    if (FTopRow - 2 > maxTop)
        FTopRow = maxTop + 2;
    verticalScrollBar()->setValue(FTopRow - 2);
    const int totalW = FColLeft[size_t(FColCount)];
    const int avail = std::max(0, viewport()->width() - fixedWidth());
    horizontalScrollBar()->setRange(0, std::max(0, totalW - avail));
    horizontalScrollBar()->setPageStep(std::max(1, avail));
    horizontalScrollBar()->setSingleStep(FCharWidth);
    FInUpdateScroll = false;
}

void TCustomHexEditor::scrollContentsBy(int, int)
{
    const int newTop = verticalScrollBar()->value() + 2;
    FTopRow = newTop;
    viewport()->update();
    if (!FInUpdateScroll && OnTopLeftChanged)
        OnTopLeftChanged(this);
}

void TCustomHexEditor::SetTopRow(int r)
{
    const int maxTop = std::max(2, FRowCount - VisibleRowCount());
    r = std::clamp(r, 2, maxTop);
    if (r == FTopRow)
        return;
    FTopRow = r;
    FInUpdateScroll = true;
    verticalScrollBar()->setValue(r - 2);
    FInUpdateScroll = false;
    viewport()->update();
    if (OnTopLeftChanged)
        OnTopLeftChanged(this);
}

void TCustomHexEditor::scrollIntoView(int col, int row)
{
    if (row >= 2) {
        const int vis = VisibleRowCount();
        if (row < FTopRow)
            SetTopRow(row);
        else if (row >= FTopRow + vis)
            SetTopRow(row - vis + 1);
    }
    if (col >= 2) {
        const int avail = viewport()->width() - fixedWidth();
        const int left = FColLeft[size_t(col)];
        const int right = left + FColWidths[size_t(col)];
        int h = horizontalScrollBar()->value();
        if (left < h)
            h = left;
        else if (right > h + avail && avail > 0)
            h = std::min(left, right - avail);
        horizontalScrollBar()->setValue(h);
    }
}

void TCustomHexEditor::MoveCaretToCell(int col, int row, bool keepSelection)
{
    col = std::clamp(col, 2, std::max(2, FColCount - 1));
    if (col == 2 * FBytesPerRow + 2)
        col = 2 * FBytesPerRow + 3;
    row = std::clamp(row, 2, std::max(2, FRowCount - 1));
    FCol = col;
    FRow = row;
    if (!keepSelection && !FKeySelecting && !FMouseSelecting)
        ; // the selection is managed by the callers
    scrollIntoView(col, row);
    viewport()->update();
}

// ---- properties ------------------------------------------------------------------------------

void TCustomHexEditor::SetBytesPerRow(int v)
{
    if (v < 1 || v > 256 || (FUnicodeChars && v % 2 != 0))
        throw EHexEditor(errText(hexmsg::ErrorBytesPerLine));
    if (v == FBytesPerRow)
        return;
    const bool inChar = InCharField();
    const int64_t pos = CaretByte();
    FBytesPerRow = v;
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
    FBytesPerUnit = v ? 2 : 1;
    if (FOffsetFormat.Flags & offBytesPerUnit)
        FOffsetFormat.BytesPerUnit = EffectiveRulerUnit();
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
    UpdateRows();
    viewport()->update();
}

void TCustomHexEditor::SetAllowInsertMode(bool v)
{
    FAllowInsertMode = v;
    if (!v)
        FInsertFlag = false;
    UpdateRows();
    viewport()->update();
}

bool TCustomHexEditor::InsertMode() const
{
    return FInsertFlag && FAllowInsertMode && !FReadOnlyView && !NoSizeChangeInForce();
}

void TCustomHexEditor::SetInsertMode(bool v)
{
    FInsertFlag = v;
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
    GetCursorAtPos(InsertMode() ? size : size - 1, InCharField(), c, r);
    MoveCaretToCell(c, r);
    SetSelection(0, 0, size - 1);
}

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
    if (FSelAnchor >= 0 && FSelEnd >= GetDataSize())
        ResetSelection(false);
    UpdateRows();
}

void TCustomHexEditor::InternalSetSize(int64_t size)
{
    if (FDoc.Resize(size) && OnBookmarkChanged)
        OnBookmarkChanged(this);
    if (FSelAnchor >= 0 && FSelEnd >= size)
        ResetSelection(false);
    UpdateRows();
}

// ---- undo ------------------------------------------------------------------------------------

bool TCustomHexEditor::CanCreateUndo(int kind, int64_t count, int64_t replCount) const
{
    if (GetDataSize() == 0 && kind != ufKindInsertBuffer && kind != ufKindAppendBuffer &&
        kind != ufKindAllData)
        return false;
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

void TCustomHexEditor::CreateUndo(int kind, int64_t pos, int64_t count, int64_t replCount,
                                  const QString &desc)
{
    if (!CanCreateUndo(kind, count, replCount))
        throw EHexEditor(errText(hexmsg::ErrorUndoStorage));
    if (FUndoStorage->UpdateCount() < 1)
        FUndoStorage->CreateUndo(kind, pos, count, replCount, desc);
    FModified = true;
}

bool TCustomHexEditor::CanUndo() const { return FUndoStorage->CanUndo(); }
bool TCustomHexEditor::CanRedo() const { return FUndoStorage->CanRedo(); }
bool TCustomHexEditor::Undo() { return FUndoStorage->Undo(); }
bool TCustomHexEditor::Redo() { return FUndoStorage->Redo(); }
QString TCustomHexEditor::UndoDescription() const { return FUndoStorage->Description(); }
void TCustomHexEditor::BeginUpdate() { FUndoStorage->BeginUpdate(); }
void TCustomHexEditor::EndUpdate() { FUndoStorage->EndUpdate(); }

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
    if ((flags & ufFlag2ndByteCol) && !inChar && GetDataSize() > 0)
        ++col;
    MoveCaretToCell(col, row, false);
    FSelAnchor = -1;
    FSelStart = FSelEnd = -1;
    if (hasSel) {
        const int64_t size = GetDataSize();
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
    if (uint8_t(FDoc.Bytes().at(qsizetype(index))) == value)
        return;
    CreateUndo(ufKindBytesChanged, index, 1, 0);
    const char c = char(value);
    WriteBuffer(&c, index, 1);
    SetChanged(index, true);
    repaintByte(index);
    Changed();
}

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
    SetSelection(index, index, index + buf.size() - 1);
    Changed();
}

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
    oldCount = std::min(oldCount, size - index);
    QByteArray buf = bufIn;
    if (NoSizeChangeInForce()) {
        buf.truncate(qsizetype(std::min<int64_t>(buf.size(), size - index)));
        if (buf.size() > oldCount)
            buf.truncate(qsizetype(oldCount));
        else
            oldCount = buf.size();
    }
    if (buf.isEmpty() && oldCount == 0)
        return;
    CreateUndo(ufKindReplace, index, buf.size(), oldCount, undoDesc);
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
        FUndoStorage->AddSelectionToNewest(index, buf.size());
    }
    viewport()->update();
    Changed();
}

void TCustomHexEditor::DeleteSelection(const QString &undoDesc)
{
    if (!HasSelection())
        return;
    const int64_t start = FSelStart, count = SelCount();
    CreateUndo(ufKindByteRemoved, start, count, 0, undoDesc);
    InternalDelete(start, count);
    CutChangedBits(start);
    ResetSelection();
    const int64_t maxPos = InsertMode() ? GetDataSize() : GetDataSize() - 1;
    int c, r;
    GetCursorAtPos(std::max<int64_t>(0, std::min(start, maxPos)), InCharField(), c, r);
    MoveCaretToCell(c, r);
    Changed();
}

void TCustomHexEditor::CombineUndo(int count, const QString &desc)
{
    if (!CanCreateUndo(ufKindCombined, count, 0))
        throw EHexEditor(errText(hexmsg::ErrorUndoStorage));
    if (FUndoStorage->UpdateCount() < 1)
        FUndoStorage->CreateUndo(ufKindCombined, 0, count, 0, desc);
}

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
        if (caret >= size && size % FBytesPerUnit != 0) {
            pos = size - 1;
            n = 1;
        } else {
            pos = alignDown(caret, FBytesPerUnit);
            if (pos == caret)
                pos -= FBytesPerUnit;
        }
    } else {
        pos = alignDown(caret, FBytesPerUnit);
    }
    if (pos < 0 || pos >= size)
        return;
    n = std::min(n, size - pos);
    CreateUndo(ufKindByteRemoved, pos, n, 0);
    InternalDelete(pos, n);
    CutChangedBits(pos);
    int c, r;
    GetCursorAtPos(std::min(pos, InsertMode() ? GetDataSize() : std::max<int64_t>(0, GetDataSize() - 1)),
                   InCharField(), c, r);
    MoveCaretToCell(c, r);
    Changed();
}

// ---- keyboard --------------------------------------------------------------------------------

bool TCustomHexEditor::focusNextPrevChild(bool next)
{
    if (FWantTabs)
        return false;
    return QAbstractScrollArea::focusNextPrevChild(next);
}

bool TCustomHexEditor::event(QEvent *e)
{
    // No error of an edit leaves through the event loop: it is shown and the edit is dropped.
    try {
        if (e->type() == QEvent::KeyPress) {
            auto *k = static_cast<QKeyEvent *>(e);
            if ((k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) && FWantTabs) {
                keyPressEvent(k);
                return true;
            }
        }
        return QAbstractScrollArea::event(e);
    } catch (const EPqrswError &x) {
        reportError(x.message());
        return true;
    }
}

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
    FMouseSelecting = false;
    platform::messageBox(message, QStringLiteral("Error"), platform::MsgIcon::Error);
}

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

void TCustomHexEditor::keyPressEvent(QKeyEvent *e)
{
    const Qt::KeyboardModifiers mods =
        e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const bool ctrl = mods & Qt::ControlModifier;
    const bool shift = mods & Qt::ShiftModifier;
    const int key = e->key();

    if (key == Qt::Key_Shift) {
        if (!FKeySelecting) {
            FKeySelecting = true;
            if (!HasSelection())
                FSelAnchor = -1;
        }
        return;
    }
    if (mods == Qt::NoModifier && !InsertMode())
        ResetSelection();

    switch (key) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        if (!ctrl) {
            const int64_t pos = std::min(CaretByte(), std::max<int64_t>(0, GetDataSize()));
            int c, r;
            GetCursorAtPos(pos, !InCharField(), c, r);
            MoveCaretToCell(c, r);
        }
        return;
    case Qt::Key_T:
        if (ctrl) {
            int c, r;
            GetCursorAtPos(CaretByte(), !InCharField(), c, r);
            MoveCaretToCell(c, r);
            return;
        }
        break;
    case Qt::Key_Insert:
        if (!ctrl && !shift) {
            SetInsertMode(!FInsertFlag);
            return;
        }
        break;
    case Qt::Key_Delete:
        if (!FReadOnlyView && (InsertMode() || ctrl) && !NoSizeChangeInForce()) {
            deleteUnit(false);
        }
        return;
    case Qt::Key_Backspace:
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
    if (!ctrl && !(mods & Qt::AltModifier) && !e->text().isEmpty()) {
        for (QChar ch : e->text())
            typeChar(ch);
        return;
    }
    QAbstractScrollArea::keyPressEvent(e);
}

void TCustomHexEditor::moveKey(int key, Qt::KeyboardModifiers mods)
{
    const bool ctrl = mods & Qt::ControlModifier;
    const bool shift = mods & Qt::ShiftModifier;
    const int64_t size = GetDataSize();
    const int64_t maxPos = InsertMode() ? size : std::max<int64_t>(0, size - 1);
    const bool inChar = InCharField();
    const int bpr = FBytesPerRow;
    const int lastHex = 2 * bpr + 1;
    const int firstChar = 2 * bpr + 3;
    const int64_t before = CaretByte();
    if (shift && FSelAnchor < 0)
        FSelAnchor = std::min(before, std::max<int64_t>(0, size - 1));
    if (!shift)
        ResetSelection();
    int col = FCol, row = FRow;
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
            if (col > 2)
                --col;
            else if (row > 2) {
                --row;
                col = lastHex;
            }
        } else {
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
            row = std::max(2, row - vis + 1);
            SetTopRow(std::max(2, FTopRow - vis + 1));
        }
        break;
    case Qt::Key_PageDown:
        if (ctrl)
            row = std::min(FRowCount - 1, FTopRow + vis - 1);
        else {
            row = std::min(FRowCount - 1, row + vis - 1);
            SetTopRow(std::min(std::max(2, FRowCount - vis), FTopRow + vis - 1));
        }
        break;
    case Qt::Key_Home:
        col = inChar ? firstChar : 2;
        if (ctrl)
            row = 2;
        break;
    case Qt::Key_End:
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
        const bool second = !targetInChar && (col - 2) % 2 == 1;
        GetCursorAtPos(maxPos, targetInChar, col, row);
        if (second && size > 0)
            ++col;
    }
    MoveCaretToCell(col, row, shift);
    if (shift && size > 0)
        ExtendSelectionTo(CaretByte());
}

void TCustomHexEditor::typeChar(QChar ch)
{
    if (FReadOnlyView || ch.unicode() < 32)
        return;
    const int64_t size = GetDataSize();
    const bool ins = InsertMode();
    const int64_t pos = CaretByte();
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
        const bool high = (firstCell != FSwapNibbles) || hasSel;
        if (ins && ((FCol - 2) % (2 * FBytesPerUnit) == 0 || hasSel)) {
            QByteArray unit(FBytesPerUnit, '\0');
            unit[0] = char(FSwapNibbles ? v : v << 4);
            if (size == 0) {
                AppendBuffer(unit, QString(), false);
            } else if (hasSel) {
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
                if (pos + 1 >= size)
                    return;
                ChangeTwoBytes(pos, uint8_t(bytes[0]), uint8_t(bytes[1]));
            } else {
                ChangeByte(pos, uint8_t(bytes[0]));
            }
        } else {
            QByteArray unit = bytes;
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
                InsertBuffer(unit, pos, QString(), false);
            } else if (bytes.size() == 2 && pos + 1 < size) {
                ChangeTwoBytes(pos, uint8_t(bytes[0]), uint8_t(bytes[1]));
            } else {
                ChangeByte(pos, uint8_t(bytes[0]));
            }
            ResetSelection();
        }
    }
    FKeySelecting = false;
    moveKey(Qt::Key_Right, Qt::NoModifier);
}

// ---- mouse -----------------------------------------------------------------------------------

void TCustomHexEditor::mousePressEvent(QMouseEvent *e)
{
    setFocus(Qt::MouseFocusReason);
    int col, row;
    if (e->button() != Qt::LeftButton || !MouseToCell(e->position().toPoint(), col, row) || col < 2 ||
        row < 2 || col == 2 * FBytesPerRow + 2) {
        QAbstractScrollArea::mousePressEvent(e);
        return;
    }
    const int64_t size = GetDataSize();
    const int64_t maxPos = InsertMode() ? size : std::max<int64_t>(0, size - 1);
    bool inChar;
    int64_t pos = GetPosAtCursor(col, row, &inChar);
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
    FMouseAnchor = pos;
}

void TCustomHexEditor::mouseMoveEvent(QMouseEvent *e)
{
    if (!FMouseSelecting || !(e->buttons() & Qt::LeftButton)) {
        QAbstractScrollArea::mouseMoveEvent(e);
        return;
    }
    int col, row;
    if (!MouseToCell(e->position().toPoint(), col, row))
        return;
    col = std::max(col, 2);
    row = std::max(row, FTopRow > 2 && e->position().y() < fixedHeight() ? FTopRow - 1 : 2);
    const int64_t size = GetDataSize();
    if (size == 0)
        return;
    bool inChar;
    int64_t pos = GetPosAtCursor(col == 2 * FBytesPerRow + 2 ? col - 1 : col, row, &inChar);
    pos = std::min(pos, size - 1);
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
    const int step = std::max(1, VisibleRowCount() - 1);
    SetTopRow(dy < 0 ? FTopRow + step : FTopRow - step);
    e->accept();
}

void TCustomHexEditor::wheelEvent(QWheelEvent *e)
{
    if ((e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)) == 0)
        DefaultWheel(e);
    else
        QAbstractScrollArea::wheelEvent(e);
}

void TCustomHexEditor::focusInEvent(QFocusEvent *e)
{
    QAbstractScrollArea::focusInEvent(e);
    viewport()->update();
}

void TCustomHexEditor::focusOutEvent(QFocusEvent *e)
{
    FMouseSelecting = false;
    FKeySelecting = false;
    QAbstractScrollArea::focusOutEvent(e);
    viewport()->update();
}

void TCustomHexEditor::changeEvent(QEvent *e)
{
    if (e->type() == QEvent::FontChange)
        RecalcLayout();
    QAbstractScrollArea::changeEvent(e);
}

void TCustomHexEditor::resizeEvent(QResizeEvent *e)
{
    QAbstractScrollArea::resizeEvent(e);
    updateScrollBars();
}

// ---- painting --------------------------------------------------------------------------------

void TCustomHexEditor::paintEvent(QPaintEvent *)
{
    QPainter p(viewport());
    p.setFont(font());
    const QRect vr = viewport()->rect();
    p.fillRect(vr, FColors.Background);
    const int fh = fixedHeight();
    const int fw = fixedWidth();
    // data rows (only the visible ones)
    for (int row = FTopRow, y = fh; row < FRowCount && y < vr.height(); ++row, y += FRowHeight)
        paintRow(p, row, y);
    // ruler
    if (FShowRuler) {
        const int h = RowHeight(0);
        const int caretCol = FCol;
        const int bpr = FBytesPerRow;
        p.save();
        p.setClipRect(QRect(fw, 0, vr.width() - fw, h));
        for (int c = 2; c < FColCount; ++c) {
            const QRect r(colLeft(c), 0, FColWidths[size_t(c)], h);
            if (r.right() < fw || r.left() > vr.width())
                continue;
            QString t;
            if (c <= 2 * bpr + 1) {
                const int k = c - 2;
                if (k < FHexRuler.size())
                    t = FHexRuler.mid(k, 1);
            } else if (c >= 2 * bpr + 3) {
                const int j = c - (2 * bpr + 3);
                if (j < FCharRuler.size())
                    t = FCharRuler.mid(j, 1);
            }
            const bool current = c == caretCol;
            p.fillRect(r, current ? FColors.CurrentOffsetBackground : FColors.OffsetBackGround);
            p.setPen(current ? FColors.CurrentOffset : FColors.Offset);
            p.drawText(r.left(), r.top() + 1 + FAscent, t);
        }
        p.restore();
        p.fillRect(QRect(0, 0, fw, h), FColors.OffsetBackGround);
    }
    // gutter edges
    if (FDrawGutter3D) {
        p.setPen(palette().color(QPalette::Light));
        p.drawLine(FColWidths[0] - 2, fh, FColWidths[0] - 2, vr.height());
        p.setPen(palette().color(QPalette::Dark));
        p.drawLine(FColWidths[0] - 1, fh, FColWidths[0] - 1, vr.height());
        if (FShowRuler)
            p.drawLine(fw, fh - 1, vr.width(), fh - 1);
    } else if (FDrawGridLines) {
        p.setPen(FColors.Grid);
        p.drawLine(FColWidths[0] - 1, 0, FColWidths[0] - 1, vr.height());
        if (FShowRuler)
            p.drawLine(0, fh - 1, vr.width(), fh - 1);
    }
    if (FDrawGridLines) {
        const int x = colLeft(FColCount - 1) + FColWidths[size_t(FColCount - 1)] - 1;
        p.setPen(FColors.Grid);
        p.drawLine(x, fh, x, vr.height());
    }
}

void TCustomHexEditor::paintRow(QPainter &p, int row, int y)
{
    const int bpr = FBytesPerRow;
    const int64_t size = GetDataSize();
    const int64_t rowStart = int64_t(row - 2) * bpr;
    const int fw = fixedWidth();
    const int vw = viewport()->width();
    const bool focused = hasFocus();
    const bool showSel = HasSelection() && !(FHideSelection && !focused);
    const bool graySel = FGraySelectionIfNotFocused && !focused;
    const bool caretInChar = InCharField();
    const int gapCol = 2 * bpr + 2;
    const int firstChar = 2 * bpr + 3;
    const auto &digits = digitStrings(FHexLowerCase);
    const auto &chars = ansiChars();
    const QColor fontColor = palette().color(QPalette::Text);
    auto selColor = [&](const QColor &c) { return graySel ? gray(invert(c)) : invert(c); };

    // offset column
    {
        const QRect r(0, y, FColWidths[0], FRowHeight);
        const bool current = row == FRow;
        p.fillRect(r, current ? FColors.CurrentOffsetBackground : FColors.OffsetBackGround);
        p.fillRect(QRect(FColWidths[0], y, FColWidths[1], FRowHeight), FColors.Background);
        p.setPen(current ? FColors.CurrentOffset : FColors.Offset);
        const QString t = GetOffsetString(uint64_t(rowStart));
        const int tw = p.fontMetrics().horizontalAdvance(t);
        p.drawText(r.right() - 4 - tw, y + 1 + FAscent, t);
        for (int n = 0; n < 10; ++n) {
            const TMPHBookmark &b = FDoc.Bookmarks()[size_t(n)];
            if (b.mPosition >= rowStart && b.mPosition < rowStart + bpr) {
                const int icon = n + (b.mInCharField ? 10 : 0);
                p.drawImage(QPoint(3, y + (FRowHeight - 10) / 2), BookmarkBitmap(),
                            QRect(icon * 10, 0, 10, 10));
            }
        }
    }
    // data cells
    p.save();
    p.setClipRect(QRect(fw, y, vw - fw, FRowHeight));
    const int hs = horizontalScrollBar()->value();
    int firstCol = int(std::upper_bound(FColLeft.begin() + 2, FColLeft.begin() + FColCount, hs) -
                       FColLeft.begin()) - 1;
    firstCol = std::max(firstCol, 2);
    for (int c = firstCol; c < FColCount; ++c) {
        const int x = fw + FColLeft[size_t(c)] - hs;
        if (x >= vw)
            break;
        const int w = FColWidths[size_t(c)];
        const bool isChar = c >= firstChar;
        const bool isGap = c == gapCol;
        const bool active = !isGap && (isChar == caretInChar);
        QColor brush = active ? FColors.ActiveFieldBackground : FColors.Background;
        int64_t idx = -1;
        const QString *text = nullptr;
        QString uniText;
        bool lastCellOfByte = false;
        if (!isGap) {
            if (isChar) {
                const int j = c - firstChar;
                idx = rowStart + (FUnicodeChars ? 2 * j : j);
                lastCellOfByte = true;
            } else {
                idx = rowStart + (c - 2) / 2;
                lastCellOfByte = (c - 2) % 2 == 1;
            }
        }
        bool inData = idx >= 0 && idx < size;
        if (inData && isChar && FUnicodeChars && idx + 1 >= size)
            inData = false; // an odd last byte has no partner: nothing is drawn for it
        QColor bg = brush, fg = fontColor;
        if (inData) {
            const auto *d = reinterpret_cast<const uint8_t *>(FDoc.Bytes().constData());
            if (!isChar) {
                const bool high = ((c - 2) % 2 == 0) != FSwapNibbles;
                text = &digits[size_t(high ? d[idx] >> 4 : d[idx] & 15)];
                const int group = (c - 2) / (2 * FBytesPerColumn);
                fg = group % 2 == 0 ? FColors.OddColumn : FColors.EvenColumn;
            } else if (FUnicodeChars) {
                const ushort code = FUnicodeBigEndian ? ushort(d[idx] << 8 | d[idx + 1])
                                                      : ushort(d[idx + 1] << 8 | d[idx]);
                if (code < 32 && FMaskChar != 0)
                    text = &chars[FMaskChar];
                else {
                    uniText = QString(QChar(code));
                    text = &uniText;
                }
            } else {
                text = &chars[TranslateFromBuffer(FTranslation, d[idx], FMaskChar, FCustom)];
            }
            const bool changed = HasChanged(idx) || (isChar && FUnicodeChars && HasChanged(idx + 1));
            if (changed) {
                fg = FColors.ChangedText;
                bg = FColors.ChangedBackground;
            }
            if (showSel && idx >= FSelStart && idx <= FSelEnd) {
                fg = selColor(fg);
                bg = selColor(bg);
                if (!(idx == FSelEnd && lastCellOfByte))
                    brush = selColor(brush);
            }
        } else if (showSel && !isGap && idx >= FSelStart && idx < FSelEnd) {
            brush = selColor(brush);
        }
        QString t = text ? *text : QString();
        bool defaultDraw = true;
        const QRect cell(x, y, w, FRowHeight);
        if (OnDrawCell) {
            OnDrawCell(this, p, c, row, t, cell, defaultDraw);
            if (!defaultDraw)
                continue;
        }
        p.fillRect(cell, brush);
        if (!t.isEmpty()) {
            if (bg != brush)
                p.fillRect(QRect(x, y, FCharWidth, FRowHeight), bg);
            p.setPen(fg);
            p.drawText(x, y + 1 + FAscent, t);
        }
    }
    p.restore();

    // caret and its twin
    if (row == FRow) {
        const int64_t caretByte = CaretByte();
        int tc, tr;
        GetCursorAtPos(caretByte, !caretInChar, tc, tr);
        auto cellX = [&](int c) { return fw + FColLeft[size_t(c)] - hs; };
        p.save();
        p.setClipRect(QRect(fw, y, vw - fw, FRowHeight));
        auto frame = [&](int c, const QColor &col) {
            const QRect r(cellX(c), y, FCharWidth, FRowHeight);
            if (FFocusFrame) {
                p.setPen(QPen(Qt::black, 1, Qt::DotLine));
                p.setBrush(Qt::NoBrush);
                p.drawRect(r.adjusted(0, 0, -1, -1));
            } else {
                p.setPen(col);
                p.setBrush(Qt::NoBrush);
                p.drawRect(r.adjusted(0, 0, -1, -1));
            }
        };
        if (tc >= 2 && tc < FColCount && caretByte <= size)
            frame(tc, FColors.CursorFrame);
        if (focused) {
            QRect r(cellX(FCol), y + 1, FCharWidth, FRowHeight - 2);
            switch (EffectiveCaretKind()) {
            case ckLeft: r.setWidth(2); break;
            case ckBottom: r.setTop(r.bottom() - 1); break;
            default: break;
            }
            p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
            p.fillRect(r, Qt::white);
        } else if (FShowPositionIfNotFocused) {
            frame(FCol, FColors.NonFocusCursorFrame);
        }
        p.restore();
    }
}
