/*
 * Implements one sheet of a workbook: a store of cells, with columns, rows, print settings,
 * drawings, filters and other parts kept beside it. Typed adders and setters check the position,
 * make a cell and hand it to StoreCell, which owns it from then on and settles the use counts of
 * shared strings when a cell is replaced. The getters go the other way, turning a stored cell into
 * an integer, a number, a text or an evaluator value. Several parts are built by make functions
 * and may be absent, so code that clears or edits the sheet tests for them first. Uses of shared
 * strings can be pending outside their entries, so they must be flushed before an entry is
 * released.
 */
#include "XLSWorkbookSheet.h"

#include <cstring>

#include "XLSError.h"
#include "XLSSST.h"
#include "XLSSheetAutoFilter.h"
#include "XLSSheetColumnsRows.h"
#include "XLSSheetCondFmt.h"
#include "XLSSheetHyperlinks.h"
#include "XLSSheetPrint.h"
#include "XLSSheetValidations.h"
#include "XLSSheetView.h"
#include "drawing/XLSDrawing.h"
#include "XLSUtils.h"
#include "XLSWorkbook.h"

#include <QLocale>
#include <cmath>

// Raised for both failures of GetAsInteger: no cell at the position, and a cell that holds neither
// an integer nor a float.
static const char *const WrongCell = "Cell is missing/is of wrong type";

// A non-array formula cell of the type, built from the constructor arguments of that type.
template <class... Args>
static TFormulaCell *newFormulaCell(int cellType, TCellFormats *formats, const Args &...args)
{
    // Each case is compiled for every argument list, so the arguments must fit a constructor of
    // all four types. Two lists are in use: code bytes with a second count, and UTF-16 text with a
    // shared index and an option. Array formula types end in the default branch, because
    // AddArrayFormulaCell builds those itself.
    switch (cellType) {
    case ctNumberFormula:
        return TCell::New<TNumberFormulaCell>(formats, args...);
    case ctStringFormula:
        return TCell::New<TStringFormulaCell>(formats, args...);
    case ctBooleanFormula:
        return TCell::New<TBooleanFormulaCell>(formats, args...);
    case ctErrorFormula:
        return TCell::New<TErrorFormulaCell>(formats, args...);
    default:
        throw EXLSError("Invalid Formula cell type");
    }
}

// ---- TBasicSheet ---------------------------------------------------------------------------

TBasicSheet::TBasicSheet(TSheets *owner, int id) : FOwner(owner), FID(id) {}

// The owner is asked on each call and no position is kept here, so the answer follows the owner's
// present order. A sheet without an owner gives -1.
int TBasicSheet::Index() const
{
    return FOwner ? FOwner->IndexOf(this) : -1;
}

void TBasicSheet::SetName(const QString &name)
{
    // This comparison is case-sensitive: the identical name ends here without telling the owner,
    // while "data" to "Data" goes on and is reported as a change.
    if (FName == name)
        return;
    // Taken once for two uses: to skip this sheet in the duplicate search and to tell the owner
    // which sheet was renamed.
    const int self = Index();
    // A new letter case of the sheet's own name is no duplicate: it is taken unchecked.
    if (FOwner && XLSWideUpperCase(FName) != XLSWideUpperCase(name)) {
        // Names are compared in upper case, so with a sheet "Data" present, renaming another one
        // to "DATA" raises.
        const QString upper = XLSWideUpperCase(name);
        for (int i = 0; i < FOwner->Count(); ++i)
            if (i != self && XLSWideUpperCase(FOwner->Items(i)->Name()) == upper)
                throw EXLSError(QStringLiteral("Sheet name \"%1\" allready exists").arg(name));
    }
    // Reached after the duplicate check has passed, so a refused name leaves the old one in place.
    // The field is set before the owner is notified, so NameChanged finds the new name already
    // here.
    FName = name;
    if (FOwner)
        FOwner->NameChanged(self, name);
}

// ---- TSheet --------------------------------------------------------------------------------

TSheet::TSheet(TSheets *owner, int id, TCellValues *cells, std::uint8_t kind, TCellHeap *heap)
    : TBasicSheet(owner, id), FCells(cells), FHeap(heap), FKind(kind), FRecords(heap)
{
    // Id 0 gives "Sheet1". The field is written directly, which skips the duplicate check and the
    // notification in SetName.
    FName = QStringLiteral("Sheet") + QString::number(id + 1);
    // The working list starts empty: a read fills it in the file's order, and the writer
    // fills a list that is still empty with the whole default set.
    TXLSWorkbook *book = Workbook();
    // A sheet may be built without an owner. It then has no workbook and no formats, and the print
    // settings below get the fixed paper size.
    TCellFormats *formats = book ? book->CellFormats() : nullptr;
    FFormats = formats;
    const int index = owner ? owner->Count() : 0;  // the sheet is appended

    FColumns = TCellHeapObject::Make<TXLSColumns>(heap, formats);
    FRows = TCellHeapObject::Make<TXLSRows>(heap, formats);
    // A new column or row format goes to the existing cells of that column or row.
    FColumns->OnFormatChange = [this](TCellFormat *format, int col) {
        // The rows visited come from the stored sheet bounds, so the reach of a format change
        // depends on what CalculateDimensions or SetDimensions last put there. The handler
        // captures this sheet, which therefore has to stay at its address while the columns can
        // call it.
        for (TCell *cell : FCells->CellsInArea(col, FFirstRow, col, FLastRow))
            cell->SetFormatIndex(format->Index);
    };
    FRows->OnFormatChange = [this](TCellFormat *format, int row) {
        for (TCell *cell : FCells->CellsInArea(FFirstCol, row, FLastCol, row))
            cell->SetFormatIndex(format->Index);
    };
    FPrintSettings =
        TCellHeapObject::Make<TPrintSettings>(heap, &FRecords, book ? book->DefaultPaperSize : 9);
    // The position the sheet gets on being appended: with two sheets already in the owner it is 2.
    // Hyperlinks, filters and the removal of a filter name use this number, whereas Index() asks
    // the owner afresh.
    FMadeIndex = index;
}

TSelection &TSheet::makeSelection()
{
    // The selection gets a pointer to this sheet's record list, so the list has to outlive it.
    FSelection = TCellHeapObject::Make<TSelection>(FHeap, &FRecords);
    return *FSelection;
}

TSelectedAreas &TSheet::makeSelectedAreas()
{
    FSelectedAreas = TCellHeapObject::Make<TSelectedAreas>(FHeap);
    return *FSelectedAreas;
}

TPane &TSheet::makePane()
{
    FPane = std::make_unique<TPane>();
    return *FPane;
}

THyperlinks &TSheet::makeHyperlinks()
{
    FHyperlinks = std::make_unique<THyperlinks>();
    // The links receive the position noted at construction, not the result of Index().
    FHyperlinks->SheetIndex = FMadeIndex;
    TXLSWorkbook *book = Workbook();
    if (TFormulaHandler *handler = book ? &book->FormulaHandler() : nullptr)
        // The address of a link into the workbook must be a reference the encoder takes.
        FHyperlinks->CheckReference = [handler](const QString &reference) {
            // The result and the bytes in the buffer are ignored, so an address is refused only
            // when the encoder raises. The handler is captured as a raw pointer and has to outlive
            // the links.
            std::uint8_t buf[255];
            handler->EncodeFormula(reference, 0, false, int(sizeof buf), buf);
        };
    return *FHyperlinks;
}

TConditionalFormats &TSheet::makeConditionalFormats()
{
    TXLSWorkbook *book = Workbook();
    // Without a workbook the formats are made with a null formula handler; the validations below
    // follow the same rule.
    FConditionalFormats = std::make_unique<TConditionalFormats>(book ? &book->FormulaHandler() : nullptr);
    return *FConditionalFormats;
}

TDataValidations &TSheet::makeValidations()
{
    TXLSWorkbook *book = Workbook();
    FValidations = std::make_unique<TDataValidations>(book ? &book->FormulaHandler() : nullptr);
    return *FValidations;
}

void TSheet::makeDrawingLayer()
{
    TXLSWorkbook *book = Workbook();
    TFormulaHandler *handler = book ? &book->FormulaHandler() : nullptr;
    TXFonts *fonts = book ? book->Fonts() : nullptr;
    // The drawing comes first because the objects, controls and charts take a raw pointer to it.
    // The filters come last because they take a pointer to the controls.
    auto drawing = TCellHeapObject::Make<TEscherDrawing>(
        FHeap, book ? &book->MSOPictures() : nullptr, handler, fonts);
    auto objects = TCellHeapObject::Make<TDrawingObjects>(FHeap, this, fonts, handler, drawing.get());
    auto controls = TCellHeapObject::Make<TControlObjects>(FHeap, this, fonts, handler, drawing.get());
    auto charts = TCellHeapObject::Make<TDrwCharts>(FHeap, this, fonts, handler, drawing.get());
    auto filters = TCellHeapObject::Make<TAutoFilters>(
        FHeap, FMadeIndex, handler ? &handler->InternalNames() : nullptr, controls.get());
    // The members are set after all five parts have been built, so an exception in one of them
    // leaves the sheet without a half-made layer. ReleaseContents relies on this: it tests the
    // drawing alone before it uses the objects, controls and charts.
    FDrawing = std::move(drawing);
    FDrawingObjects = std::move(objects);
    FControls = std::move(controls);
    FDrwCharts = std::move(charts);
    FAutoFilters = std::move(filters);
}

// Defined here, where the headers of the owned parts are included, because a unique_ptr needs the
// complete type to delete what it holds.
TSheet::~TSheet() = default;

void TSheet::AdjustControlNameIndexes(int nameIndex, bool apply)
{
    // The control layer is made on demand. Without it no control can refer to a name, so there is
    // nothing to check or to adjust.
    if (!FControls)
        return;
    if (apply)
        FControls->NameDeleted(nameIndex);
    else
        FControls->CheckNameDeleted(nameIndex);
}

void TSheet::AfterLoad()
{
    FRows->Sort();
}

TXLSWorkbook *TSheet::Workbook() const
{
    return FOwner ? FOwner->Workbook() : nullptr;
}

void TSheet::Assign(const TBasicSheet &source)
{
    const auto *other = dynamic_cast<const TSheet *>(&source);
    if (!other)
        throw EXLSError("Object is not TSheet");
    // Needed before the Clear below, which would otherwise empty the source itself.
    if (other == this)
        return;
    Clear();
    other->FCells->ForEachCell([this](TCell *cell) {
        TCell *copy = cell->MakeCopy();
        // StoreCell takes over the copy and deletes it if storing fails, so nothing has to be
        // freed here. The position is read from the copy, which carries the column and row of its
        // source.
        StoreCell(copy->Col(), copy->Row(), copy, true);
    });
    FMergedCells = other->FMergedCells;
    FCellAreas = other->FCellAreas;
    Hidden = other->Hidden;
    TabColor = other->TabColor;
    SheetProtection = other->SheetProtection;
    SheetProtectionRead = other->SheetProtectionRead;
    RecalcFormulas = other->RecalcFormulas;
    // The source's bounds replace the zeros left by Clear. They are copied and not computed from
    // the cells, so bounds given through SetDimensions carry over too.
    FFirstCol = other->FFirstCol;
    FLastCol = other->FLastCol;
    FFirstRow = other->FFirstRow;
    FLastRow = other->FLastRow;
}

// Puts the sheet's own settings and records back, then leaves the cells and the parts around them
// to ReleaseContents. The sheet keeps its name and its owner.
void TSheet::Clear()
{
    TabColor = 64;
    SheetProtection = 0x7FFF;
    SheetProtectionRead = 0x7FFF;
    FRecords.Clear();
    Loaded = false;
    FPrintSettings->Reset();
    Selection().Clear();
    ReleaseContents();
}

void TSheet::ReleaseContents()
{
    if (FValidations)
        FValidations->Clear();
    FMergedCells.Clear();
    FColumns->Clear();
    FRows->Clear();
    // One test covers four parts, since makeDrawingLayer sets them together. The objects, controls
    // and charts hold a pointer to the drawing, so they are emptied before it.
    if (FDrawing) {
        FDrawingObjects->Clear();
        FControls->Clear();
        FDrwCharts->Clear();
        FDrawing->Clear();
    }
    if (FPane)
        FPane->Clear();
    if (FHyperlinks)
        FHyperlinks->Clear();
    if (FConditionalFormats)
        FConditionalFormats->Clear();
    if (FAutoFilters) {
        FAutoFilters->Clear();
    } else if (TXLSWorkbook *book = Workbook()) {
        // A sheet without filters still drops a _FilterDatabase name of its own.
        TAutoFilters::DropFilterDatabase(&book->FormulaHandler().InternalNames(), FMadeIndex);
    }
    // Cleared, a sheet has no selected area (a new one has one at A1).
    SelectedAreas().Clear();
    FCells->Clear();
    FCellAreas.Clear();
    FFirstCol = FLastCol = FFirstRow = FLastRow = 0;
}

// Tells an absent cell from an empty one: no cell gives ctNone, while a stored cell without a
// value gives ctBlank.
int TSheet::GetCellType(int col, int row) const
{
    const TCell *cell = FindCell(col, row);
    return cell ? cell->CellType() : ctNone;
}

// Stricter than GetAsFloat: a missing cell raises, and so does a formula cell, even one with a
// numeric result.
std::int32_t TSheet::GetAsInteger(int col, int row) const
{
    const TCell *cell = FindCell(col, row);
    if (!cell)
        throw EXLSError(WrongCell);
    if (cell->CellType() == ctInteger)
        return static_cast<const TIntegerCell *>(cell)->Value;
    if (cell->CellType() != ctFloat)
        throw EXLSError(WrongCell);
    const double v = static_cast<const TFloatCell *>(cell)->Value;
    // Half to even; 2^63 itself does not fit a signed 64-bit value.
    const double r = v - std::remainder(v, 1.0);
    // The remainder step above turns 2.5 into 2 and 3.5 into 4. NaN and infinities fail the finite
    // test, and the two limits keep the cast to 64 bits defined.
    if (!std::isfinite(r) || r >= 9223372036854775808.0 || r < -9223372036854775808.0)
        throw EXLSError("Invalid floating point operation");
    // Keeps the low 32 bits of the rounded value, so a float outside the 32-bit range wraps and
    // does not raise: 4294967301, which is 2^32 + 5, comes back as 5.
    return std::int32_t(std::uint32_t(std::uint64_t(std::int64_t(r))));
}

void TSheet::SetAsInteger(int col, int row, std::int32_t value)
{
    // The check stands before DefaultCellFormat because that call counts a use of the format, and
    // a bad position must not leave such a use behind.
    TCellStorage::CheckPosition(col, row, FCells->Limits());
    const int fmt = DefaultCellFormat(col, row);
    // StoreCell owns the new cell from here and deletes it if it cannot be stored.
    StoreCell(col, row, new TIntegerCell(col, fmt, Formats(), row, value), false);
    // Called once the cell is in place, so a handler that reads the position gets the new value.
    if (OnCellChanged)
        OnCellChanged(col, row);
}

// Does not raise for an unsuitable cell: a missing cell, text, a boolean and an error read as 0. A
// caller that has to tell these from a stored 0 needs GetCellType.
double TSheet::GetAsFloat(int col, int row) const
{
    const TCell *cell = FindCell(col, row);
    if (!cell)
        return 0;
    switch (cell->CellType()) {
    case ctFloat:
        return static_cast<const TFloatCell *>(cell)->Value;
    case ctInteger:
        return static_cast<const TIntegerCell *>(cell)->Value;
    case ctNumberFormula:
        return static_cast<const TNumberFormulaCell *>(cell)->Value;
    case ctNumberArrayFormula:
        return static_cast<const TNumberArrayFormulaCell *>(cell)->Value;  // 0 unless a number
    default:
        return 0;
    }
}

QString TSheet::numberText(double v) const
{
    // The general form with 15 significant digits: plain digits, an exponent ("1E20",
    // "1.5E-7") only for very large or small values; the decimal separator of the locale.
    QString s = QString::asprintf("%.15G", v);
    const qsizetype e = s.indexOf(u'E');
    if (e >= 0) {
        // The C format writes a sign and at least two exponent digits. "1E+20" is split into "1"
        // and "+20" and becomes "1E20"; "1.5E-07" becomes "1.5E-7".
        QString mant = s.left(e);
        QString exp = s.mid(e + 1);
        const bool neg = exp.startsWith(u'-');
        exp.remove(0, (exp.startsWith(u'-') || exp.startsWith(u'+')) ? 1 : 0);
        // Stops at one digit, so the exponent cannot become empty.
        while (exp.size() > 1 && exp.startsWith(u'0'))
            exp.remove(0, 1);
        s = mant + u'E' + (neg ? QStringLiteral("-") : QString()) + exp;
    }
    // The formatted text has a point whatever the locale, and at most one, so replacing each point
    // changes just the decimal separator.
    const QString point = QLocale().decimalPoint();
    if (point != u".")
        s.replace(u'.', point);
    return s;
}

// Needs a sheet that belongs to a workbook, since the handler is reached without a null test. The
// position is looked up at the time of the call, so it is right after sheets have moved.
QString TSheet::formulaText(int col, int row) const
{
    return Workbook()->FormulaHandler().GetFormulaText(Index(), col, row);
}

QString TSheet::GetAsString(int col, int row) const
{
    const TCell *cell = FindCell(col, row);
    if (!cell)
        return {};
    const bool showFormulas = Workbook()->ShowFormulas;
    // Plain values are answered in this first switch, so ShowFormulas has no effect on them.
    // Formula cells match no case here and fall through to the test below it.
    switch (cell->CellType()) {
    case ctBlank:
        return {};
    case ctInteger:
        return QString::number(static_cast<const TIntegerCell *>(cell)->Value);
    case ctFloat:
        return numberText(static_cast<const TFloatCell *>(cell)->Value);
    case ctString:
        return static_cast<const TStringCell *>(cell)->Text();
    case ctBoolean:
        return static_cast<const TBooleanCell *>(cell)->GetValue() ? Workbook()->StrTRUE() : Workbook()->StrFALSE();
    case ctError: {
        const int i = static_cast<const TErrorCell *>(cell)->ErrorIndex;
        // An index past the end of the table gives an empty text and does not read beyond it.
        return i < XLSErrorTextCount ? XLSErrorTexts[i].toString() : QString();
    }
    }
    if (showFormulas)
        return formulaText(col, row);
    switch (cell->CellType()) {
    case ctNumberFormula:
        return numberText(static_cast<const TNumberFormulaCell *>(cell)->Value);
    case ctStringFormula:
        return static_cast<const TStringFormulaCell *>(cell)->Value;
    case ctBooleanFormula:
        return static_cast<const TBooleanFormulaCell *>(cell)->GetValue() ? Workbook()->StrTRUE()
                                                                           : Workbook()->StrFALSE();
    case ctErrorFormula: {
        const int i = static_cast<const TErrorFormulaCell *>(cell)->ErrorIndex;
        return i < XLSErrorTextCount ? XLSErrorTexts[i].toString() : QString();
    }
    case ctNumberArrayFormula: {
        const auto *a = static_cast<const TNumberArrayFormulaCell *>(cell);
        // A cell of this one type may hold a number, a boolean or an error. The kind decides which
        // field counts; Value is 0 for the other two, so showing it would give "0".
        if (a->ResultKind == arBoolean)
            return a->ResultByte ? Workbook()->StrTRUE() : Workbook()->StrFALSE();
        if (a->ResultKind == arError)
            return a->GetErrorText();
        return numberText(a->Value);
    }
    case ctStringArrayFormula:
        return static_cast<const TStringArrayFormulaCell *>(cell)->Value;
    }
    return {};
}

void TSheet::SetAsString(int col, int row, const QString &value)
{
    TCellStorage::CheckPosition(col, row, FCells->Limits());
    const int fmt = DefaultCellFormat(col, row);
    // The new cell holds the use of this entry. No count is raised by hand, unlike in
    // AddSSTStringCell, where the entry is only looked up.
    TSSTEntry *entry = FCells->SST()->AddString(value);
    StoreCell(col, row, new TStringCell(col, fmt, Formats(), row, entry), false);
}

// While uses are pending, an entry's own count can be lower than the number of cells using it.
// Call this before releasing an entry, or a string that cells still need could be given up as
// unused.
void TSheet::flushStringUses() const
{
    if (FCells->Owner() && FCells->Owner()->PendingStringUses())
        FCells->Owner()->FlushStringUses();
}

// Gives back the string of a cell that is about to be deleted. A null cell or one of another type
// is left alone.
void TSheet::releaseString(TCell *cell) const
{
    if (cell && cell->CellType() == ctString) {
        auto *s = static_cast<TStringCell *>(cell);
        if (s->Entry && FCells->SST()) {
            flushStringUses();
            FCells->SST()->ReleaseEntry(s->Entry);
        }
        // Cleared so that the cell no longer points to an entry that may be gone, and a second
        // call cannot release it twice.
        s->Entry = nullptr;
    }
}

// Takes ownership of the cell. On failure the cell is deleted with its string use given back, and
// the exception goes on to the caller, who must not touch the cell again. The adders and Assign
// pass true for keepFormat, the value setters false.
void TSheet::StoreCell(int col, int row, TCell *cell, bool keepFormat)
{
    // Most cells, all of a read, come to a free place: stored at once, with one walk.
    try {
        if (FCells->StoreIfFree(col, row, cell))
            return;
    } catch (...) {
        // Nothing stood there (the position is outside the sheet, or its place could not be made).
        releaseString(cell);
        delete cell;
        throw;
    }
    // Reached when the position is already taken. Storing the very same cell again is allowed, and
    // then its string must not be released, hence the comparison of old with cell below.
    TCell *old = FCells->FindCell(col, row);
    // The old cell's shared string goes back only once the old cell is really replaced.
    TSSTEntry *entry = old && old != cell && old->CellType() == ctString
                           ? static_cast<TStringCell *>(old)->Entry
                           : nullptr;
    // Brings the counts up to date before the replacement, so that the release at the end works
    // with the full number of uses.
    if (entry)
        flushStringUses();
    try {
        if (keepFormat)
            FCells->ReplaceCell(col, row, cell);
        else
            FCells->SetCell(col, row, cell);
    } catch (...) {
        // If the cell was already the stored one, the sheet still refers to it, so it must survive
        // the failure.
        if (cell != old) {
            releaseString(cell);
            delete cell;
        }
        throw;
    }
    // Works from the saved entry because the old cell can no longer be read after its replacement.
    if (entry && FCells->SST())
        FCells->SST()->ReleaseEntry(entry);
}

void TSheet::DeleteCell(int col, int row)
{
    TCell *cell = FCells->FindCell(col, row);
    if (!cell)
        return;
    // Read before the deletion, since the cell is gone by the time the entry is released. The
    // order is the same as in StoreCell: flush, remove the cell, release the string.
    TSSTEntry *entry = cell->CellType() == ctString ? static_cast<TStringCell *>(cell)->Entry : nullptr;
    if (entry)
        flushStringUses();
    FCells->DeleteCell(col, row);
    if (entry && FCells->SST())
        FCells->SST()->ReleaseEntry(entry);
}

void TSheet::DeleteCells(int col1, int row1, int col2, int row2)
{
    NormalizeArea(col1, row1, col2, row2);
    // An area wholly outside the sheet ends here with nothing changed; one that sticks out is cut
    // to the limits.
    if (!ClipAreaToSheet(col1, row1, col2, row2, FCells->Limits()))
        return;
    FMergedCells.DeleteRect(col1, row1, col2, row2);
    // Positions are collected first because deleting changes the store that is being walked.
    std::vector<std::pair<int, int>> doomed;
    for (const TCell *c : FCells->CellsInArea(col1, row1, col2, row2))
        doomed.emplace_back(c->Col(), c->Row());
    // Goes through DeleteCell so that each text cell gives back its shared string.
    for (auto [c, r] : doomed)
        DeleteCell(c, r);
    if (FDrawing)
        FDrawing->DeleteArea(col1, row1, col2, row2);
    if (FHyperlinks)
        FHyperlinks->DeleteArea(col1, row1, col2, row2);
    if (FValidations)
        FValidations->DeleteArea(col1, row1, col2, row2);
    FCellAreas.DeleteRect(col1, row1, col2, row2);
}

QString TSheet::GetFormulaText(int col, int row) const
{
    return formulaText(col, row);
}

// Takes the bounds from the cells now stored and overwrites whatever SetDimensions had set.
void TSheet::CalculateDimensions()
{
    FCells->ComputeDimensions();
    FFirstCol = FCells->FirstCol();
    FLastCol = FCells->LastCol();
    FFirstRow = FCells->FirstRow();
    FLastRow = FCells->LastRow();
}

// Stores the bounds as given, without comparing them with the cells. The column and row format
// handlers use them to find the cells they change.
void TSheet::SetDimensions(int firstCol, int firstRow, int lastCol, int lastRow)
{
    FFirstCol = firstCol;
    FFirstRow = firstRow;
    FLastCol = lastCol;
    FLastRow = lastRow;
}

int TSheet::ColumnFormatIndex(int col) const
{
    return FColumns->FormatIndexOf(col);
}

int TSheet::RowFormatIndex(int row) const
{
    return FRows->FormatIndexOf(row);
}

// Finds the format for a value set without one: the column's format wins, then the row's. A
// negative index or 15 counts as having none. With 18 on the column and 20 on the row the result
// is 18; with 15 on the column it is 20.
int TSheet::DefaultCellFormat(int col, int row)
{
    int fmt = ColumnFormatIndex(col);
    if (fmt < 0 || fmt == 15)
        fmt = RowFormatIndex(row);
    if (fmt < 0 || fmt == 15 || fmt >= Formats()->Count())
        return 15;
    // The use is counted here because the value setters store their cells without going through
    // add, which counts it for the adders. The fallback 15 above is returned uncounted.
    Formats()->AddUse(Formats()->GetItem(fmt));
    return fmt;
}

// ---- Adders --------------------------------------------------------------------------------

TCell *TSheet::add(int col, int row, TCell *cell)
{
    // The cell's own use of the format it took (defaults are not counted).
    Formats()->AddUse(cell->Format());
    // From this call on the sheet owns the cell, so a failure needs no cleanup in the adders.
    StoreCell(col, row, cell, true);
    // Tested after storing, so the cell that crosses the limit is already owned by the sheet when
    // this raises and is not leaked. The count comes from the heap of the formats object, not from
    // this sheet's store.
    if (Formats()->CellHeap().Live() > XLSMaxReadCells)
        throw EXLSError(QStringLiteral("The workbook holds more than %1 cells, the most a workbook read can hold")
                            .arg(XLSMaxReadCells));
    return cell;
}

TCell *TSheet::AddBlankCell(int col, int row, int formatIndex)
{
    // Checked before the cell is made, so a bad position raises with nothing to free.
    TCellStorage::CheckPosition(col, row, FCells->Limits());
    return add(col, row, TCell::New<TBlankCell>(Formats(), col, formatIndex, Formats(), row));
}

TCell *TSheet::AddBooleanCell(int col, int row, int formatIndex, bool value)
{
    TCellStorage::CheckPosition(col, row, FCells->Limits());
    return add(col, row, TCell::New<TBooleanCell>(Formats(), col, formatIndex, Formats(), row, value));
}

TCell *TSheet::AddErrorCell(int col, int row, int formatIndex, int errorIndex)
{
    TCellStorage::CheckPosition(col, row, FCells->Limits());
    return add(col, row, TCell::New<TErrorCell>(Formats(), col, formatIndex, Formats(), row, errorIndex));
}

TCell *TSheet::AddFloatCell(int col, int row, int formatIndex, double value)
{
    TCellStorage::CheckPosition(col, row, FCells->Limits());
    return add(col, row, TCell::New<TFloatCell>(Formats(), col, formatIndex, Formats(), row, value));
}

TCell *TSheet::AddIntegerCell(int col, int row, int formatIndex, std::int32_t value)
{
    TCellStorage::CheckPosition(col, row, FCells->Limits());
    return add(col, row, TCell::New<TIntegerCell>(Formats(), col, formatIndex, Formats(), row, value));
}

TCell *TSheet::AddSSTStringCell(int col, int row, int formatIndex, int sstIndex)
{
    TCellStorage::CheckPosition(col, row, FCells->Limits());
    TSSTEntry *entry = FCells->SST()->GetItem(sstIndex);  // raises for a bad index
    TPendingStringUses *pending = FCells->Owner() ? FCells->Owner()->PendingStringUses() : nullptr;
    if (!pending) {
        // With no pending list the use goes straight into the entry's count, since GetItem only
        // looks the entry up.
        ++entry->refCount;
        return add(col, row, TCell::New<TStringCell>(Formats(), col, formatIndex, Formats(), row, entry));
    }
    // The new cell's use is pending before the cell is stored: the cell it replaces may be the
    // string's last use, and giving that back flushes the pending uses first, this one with
    // them, so the string stays. A cell that fails to be stored gives its use back the same
    // way (TSheet::StoreCell). The common case, a free place, touches only the pending count,
    // not the entry.
    pending->Add(std::uint32_t(sstIndex), entry);
    TCell *cell;
    try {
        cell = TCell::New<TStringCell>(Formats(), col, formatIndex, Formats(), row, entry);
    } catch (...) {
        // A cell that was never made cannot give its use back through StoreCell, so the use is
        // taken off the list here.
        pending->Remove(std::uint32_t(sstIndex), entry);
        throw;
    }
    return add(col, row, cell);
}

TCell *TSheet::AddStringCell(int col, int row, int formatIndex, const QString &text)
{
    // Has to come before AddString; otherwise a bad position would leave a string in the table
    // with no cell to release it.
    TCellStorage::CheckPosition(col, row, FCells->Limits());
    TSSTEntry *entry = FCells->SST()->AddString(text);
    return add(col, row, TCell::New<TStringCell>(Formats(), col, formatIndex, Formats(), row, entry));
}

TCell *TSheet::AddRichStringCell(int col, int row, int formatIndex, const QString &text,
                                 const std::vector<TSSTRun> &runs)
{
    TCellStorage::CheckPosition(col, row, FCells->Limits());
    TSSTEntry *entry = FCells->SST()->AddString(text, runs);
    return add(col, row, TCell::New<TStringCell>(Formats(), col, formatIndex, Formats(), row, entry));
}

// Copies the one part of the result that suits the cell's type. Booleans and errors share the Byte
// field, so the type decides whether it is a truth value or an error index.
static void setResult(TFormulaCell *cell, const TFormulaCellResult &result)
{
    switch (cell->CellType()) {
    case ctNumberFormula:
        static_cast<TNumberFormulaCell *>(cell)->Value = result.Number;
        break;
    case ctStringFormula:
        static_cast<TStringFormulaCell *>(cell)->Value = result.Text;
        break;
    case ctBooleanFormula:
        static_cast<TBooleanFormulaCell *>(cell)->ValueByte = result.Byte;
        break;
    case ctErrorFormula:
        static_cast<TErrorFormulaCell *>(cell)->ErrorIndex = result.Byte;
        break;
    case ctNumberArrayFormula: {
        auto *a = static_cast<TNumberArrayFormulaCell *>(cell);
        a->ResultKind = result.Kind;
        // The unused field is zeroed: the number 2.5 gives Value 2.5 and ResultByte 0, a true
        // boolean gives ResultByte 1 and Value 0. GetAsFloat depends on this, as it reads Value
        // without looking at the kind.
        a->ResultByte = result.Kind == arNumber ? 0 : result.Byte;
        a->Value = result.Kind == arNumber ? result.Number : 0;
        break;
    }
    case ctStringArrayFormula:
        static_cast<TStringArrayFormulaCell *>(cell)->Value = result.Text;
        break;
    }
}

TCell *TSheet::AddFormulaCell(int col, int row, int formatIndex, int cellType,
                              const QByteArray &code, std::uint32_t secondCount,
                              const TFormulaCellResult &result)
{
    TCellStorage::CheckPosition(col, row, FCells->Limits());
    TFormulaCell *cell = newFormulaCell(cellType, Formats(), col, secondCount,
                                        formulaBuffer(code.constData(), code.size()), formatIndex,
                                        Formats(), row);
    // Set before storing, so the cell enters the sheet with its result in place.
    setResult(cell, result);
    return add(col, row, cell);
}

TCell *TSheet::AddFormulaCell2007(int col, int row, int formatIndex, int cellType,
                                  const QString &text, std::uint16_t sharedIndex,
                                  std::uint8_t option, const TFormulaCellResult &result)
{
    TCellStorage::CheckPosition(col, row, FCells->Limits());
    // The text is kept as raw UTF-16, two bytes for each unit, so "A1+1" takes 8 bytes. The
    // reference is to a member that the next call of formulaBuffer may overwrite, so it has to be
    // used at once.
    const QByteArray &buffer =
        formulaBuffer(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    TFormulaCell *cell =
        newFormulaCell(cellType, Formats(), col, sharedIndex, option, buffer, formatIndex, Formats(), row);
    setResult(cell, result);
    return add(col, row, cell);
}

const QByteArray &TSheet::formulaBuffer(const char *data, qsizetype size)
{
    // Remembers just the last formula. A run of cells with equal formulas gets the same
    // QByteArray, whose copies share one block of data. Sizes are compared first, and an empty
    // formula skips memcmp, so its pointer is not read.
    if (FLastFormula.size() != size ||
        (size > 0 && std::memcmp(FLastFormula.constData(), data, std::size_t(size)) != 0))
        FLastFormula = QByteArray(data, size);
    return FLastFormula;
}

TCell *TSheet::AddArrayFormulaCell(int col, int row, int formatIndex, int cellType,
                                   const QByteArray &code, std::uint32_t secondCount,
                                   std::uint8_t flag, const QByteArray &arrayData,
                                   const TFormulaCellResult &result)
{
    TCellStorage::CheckPosition(col, row, FCells->Limits());
    // A pointer into the caller's array, valid while code lives, which covers the construction
    // below.
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(code.constData());
    const auto size = std::uint32_t(code.size());
    TFormulaCell *cell = nullptr;
    if (cellType == ctNumberArrayFormula)
        cell = TCell::New<TNumberArrayFormulaCell>(Formats(), col, secondCount, size, bytes, formatIndex, Formats(),
                                           row, flag, arrayData);
    else if (cellType == ctStringArrayFormula)
        cell = TCell::New<TStringArrayFormulaCell>(Formats(), col, secondCount, size, bytes, formatIndex, Formats(),
                                           row, flag, arrayData);
    else
        throw EXLSError("Invalid Formula cell type");
    // Both types pass through the same setResult; for the number type the result may also be a
    // boolean or an error.
    setResult(cell, result);
    return add(col, row, cell);
}

// ---- Values for the evaluator --------------------------------------------------------------

TFormulaValue TSheet::GetCellValue(const TFormulaValue &ref) const
{
    // The value must be a reference, because its fields are read as column and row without a
    // further check.
    if (ref.ValType != fvRef)
        throw EXLSError("FV Ref expected");
    // Reference fields: column, row.
    const int col = int(ref.FVFields[0]), row = int(ref.FVFields[1]);
    const TCell *cell = FindCell(col, row);
    // The one difference from GetCellValueOrNA: a missing or blank cell gives an empty value here
    // and an error value there.
    if (!cell || cell->CellType() == ctBlank) {
        TFormulaValue v;
        SetFormulaValueEmpty(v);
        return v;
    }
    return GetCellValueOrNA(col, row);
}

TFormulaValue TSheet::GetCellValueOrNA(int col, int row) const
{
    TFormulaValue v;
    const TCell *cell = FindCell(col, row);
    // Tested again although GetCellValue has done so, because this method can also be called
    // directly with a position.
    if (!cell || cell->CellType() == ctBlank) {
        SetFormulaValueError(v, 7);
        return v;
    }
    switch (cell->CellType()) {
    case ctInteger:
        SetFormulaValueFloat(v, static_cast<const TIntegerCell *>(cell)->Value);
        break;
    case ctFloat:
        SetFormulaValueFloat(v, static_cast<const TFloatCell *>(cell)->Value);
        break;
    case ctString:
        SetFormulaValueString(v, static_cast<const TStringCell *>(cell)->Text());
        break;
    case ctBoolean:
        SetFormulaValueBoolean(v, static_cast<const TBooleanCell *>(cell)->GetValue());
        break;
    case ctError:
        SetFormulaValueError(v, static_cast<const TErrorCell *>(cell)->ErrorIndex);
        break;
    case ctNumberFormula:
        SetFormulaValueFloat(v, static_cast<const TNumberFormulaCell *>(cell)->Value);
        break;
    case ctStringFormula:
        SetFormulaValueString(v, static_cast<const TStringFormulaCell *>(cell)->Value);
        break;
    case ctBooleanFormula:
        SetFormulaValueBoolean(v, static_cast<const TBooleanFormulaCell *>(cell)->GetValue());
        break;
    case ctErrorFormula:
        SetFormulaValueError(v, static_cast<const TErrorFormulaCell *>(cell)->ErrorIndex);
        break;
    case ctNumberArrayFormula: {
        const auto *a = static_cast<const TNumberArrayFormulaCell *>(cell);
        // Follows the same rule as GetAsString: the kind says whether the byte or the number holds
        // the result.
        if (a->ResultKind == arBoolean)
            SetFormulaValueBoolean(v, a->ResultByte != 0);
        else if (a->ResultKind == arError)
            SetFormulaValueError(v, a->ResultByte);
        else
            SetFormulaValueFloat(v, a->Value);
        break;
    }
    case ctStringArrayFormula:
        SetFormulaValueString(v, static_cast<const TStringArrayFormulaCell *>(cell)->Value);
        break;
    // A cell type not listed above gives an empty value and does not raise.
    default:
        SetFormulaValueEmpty(v);
    }
    return v;
}
