/*
 * Creates, copies and destroys worksheet cells and maintains the buffer of formula cells. A copy
 * starts in MakeCopy, where copyFormatIndex takes a format use before the constructor runs,
 * because the constructor takes none and the destructor gives one back. Formula cells are copied
 * in two steps: an empty cell of the same class is built, then copyFormulaTo fills in its buffer,
 * counts and flags. Deletion passes through a destroying operator delete, which returns the memory
 * to the cell heap or the general heap.
 */
#include "XLSCell.h"

#include "XLSError.h"
#include "XLSSST.h"
#include "XLSUtils.h"

TCell::TCell(int col, int formatIndex, TCellFormats *formats, int row)
    : TFormattedObject(formats, formatIndex), FCol(std::uint16_t(col)), FRow(std::uint32_t(row))
{
}

TCell::~TCell()
{
    ReleaseFormat();
}

void TCell::operator delete(TCell *cell, std::destroying_delete_t)
{
    // A destroying delete receives the cell still alive, so the heap class and the format list
    // must be read here; after the destructor call the fields are gone.
    const std::uint8_t cls = cell->FHeapClass;
    TCellFormats *formats = cell->Formats();
    // The destructor is virtual, so this call destroys the complete derived cell, including its
    // strings and buffers.
    cell->~TCell();
    // Class 0 marks a cell made by plain new, as the MakeCopy methods do; New sets a nonzero class
    // once construction has succeeded.
    if (cls)
        formats->CellHeap().Free(cell, cls);
    else
        ::operator delete(static_cast<void *>(cell));
}

int TCell::copyFormatIndex() const
{
    Formats()->AddUse(Format());
    return FormatIndex();
}

TCell *TBlankCell::MakeCopy() const
{
    return new TBlankCell(Col(), copyFormatIndex(), Formats(), Row());
}

TCell *TIntegerCell::MakeCopy() const
{
    return new TIntegerCell(Col(), copyFormatIndex(), Formats(), Row(), Value);
}

TCell *TFloatCell::MakeCopy() const
{
    return new TFloatCell(Col(), copyFormatIndex(), Formats(), Row(), Value);
}

QString TStringCell::Text() const
{
    return Entry ? TSST2::EntryToWideString(Entry) : QString();
}

TCell *TStringCell::MakeCopy() const
{
    auto *copy = new TStringCell(Col(), copyFormatIndex(), Formats(), Row(), Entry);
    // Both cells now point to the same entry, so the copy needs a reference of its own; a null
    // entry has no count to raise.
    if (Entry)
        ++Entry->refCount;
    return copy;
}

TCell *TBooleanCell::MakeCopy() const
{
    return new TBooleanCell(Col(), copyFormatIndex(), Formats(), Row(), ValueByte != 0);
}

namespace {
// The error index is checked before the cell's base is built: once built, a failing
// constructor would run the base destructor, which gives back a format use that the cell
// never took.
int checkedErrorIndex(int errorIndex)
{
    if (errorIndex < 1 || errorIndex >= XLSErrorTextCount)
        throw EXLSError("Invalid cell error value");
    return errorIndex;
}
} // namespace

// The comma expression runs the check while the base's arguments are evaluated, then passes
// formatIndex on unchanged.
TErrorCell::TErrorCell(int col, int formatIndex, TCellFormats *formats, int row, int errorIndex)
    : TCell(col, ((void)checkedErrorIndex(errorIndex), formatIndex), formats, row),
      ErrorIndex(std::uint8_t(errorIndex))
{
}

TCell *TErrorCell::MakeCopy() const
{
    return new TErrorCell(Col(), copyFormatIndex(), Formats(), Row(), ErrorIndex);
}

static QString errorText(std::uint8_t index)
{
    // The bound protects the table read; an index past the table gives an empty string instead of
    // an exception.
    return index < XLSErrorTextCount ? XLSErrorTexts[index].toString() : QString();
}

QString TErrorCell::GetErrorText() const
{
    return errorText(ErrorIndex);
}

// ---- Formula cells -----------------------------------------------------------------------

TFormulaCell::TFormulaCell(int col, std::uint32_t secondCount, std::uint32_t byteCount,
                           const std::uint8_t *bytes, int formatIndex, TCellFormats *formats,
                           int row)
    : TCell(col, formatIndex, formats, row),
      FFormula(reinterpret_cast<const char *>(bytes), bytes ? qsizetype(byteCount) : 0),
      FSecondCount(secondCount)
{
}

// The text is copied as raw UTF-16, two bytes per code unit, so "A1+1" gives a buffer and a second
// count of 8 bytes.
TFormulaCell::TFormulaCell(int col, std::uint16_t sharedIndex, std::uint8_t option,
                           const QString &text2007, int formatIndex, TCellFormats *formats,
                           int row)
    : TCell(col, formatIndex, formats, row),
      FFormula(reinterpret_cast<const char *>(text2007.utf16()), text2007.size() * 2),
      FSecondCount(std::uint32_t(text2007.size() * 2)), FExcel2007(1), FOption(option),
      FSharedIndex(sharedIndex)
{
}

TFormulaCell::TFormulaCell(int col, std::uint32_t secondCount, const QByteArray &code,
                           int formatIndex, TCellFormats *formats, int row)
    : TCell(col, formatIndex, formats, row), FFormula(code), FSecondCount(secondCount)
{
}

// text2007 already holds UTF-16 bytes, so its size is the second count without doubling.
TFormulaCell::TFormulaCell(int col, std::uint16_t sharedIndex, std::uint8_t option,
                           const QByteArray &text2007, int formatIndex, TCellFormats *formats,
                           int row)
    : TCell(col, formatIndex, formats, row), FFormula(text2007),
      FSecondCount(std::uint32_t(text2007.size())), FExcel2007(1), FOption(option),
      FSharedIndex(sharedIndex)
{
}

QString TFormulaCell::GetFormula2007() const
{
    // Token code must not be read as characters, so a cell without the text flag gives an empty
    // string.
    if (!IsExcel2007())
        return {};
    return QString(reinterpret_cast<const QChar *>(FFormula.constData()), FFormula.size() / 2);
}

void TFormulaCell::SetFormula(const std::uint8_t *bytes, std::uint32_t count)
{
    // The bytes are copied into a new array before the old buffer is replaced.
    FFormula = QByteArray(reinterpret_cast<const char *>(bytes), qsizetype(count));
    FSecondCount = count;
    FSharedIndex = XLSNoSharedFormula;
    // Clears bit 0 alone: flags 7 become 6, so the no-value and package-array marks survive new
    // code.
    FExcel2007 &= std::uint8_t(~1);
}

void TFormulaCell::SetFormulaCode(const QByteArray &code, std::uint32_t secondCount)
{
    FFormula = code;
    FSecondCount = secondCount;
    FSharedIndex = XLSNoSharedFormula;
    FExcel2007 &= std::uint8_t(~1);
}

void TFormulaCell::copyFormulaTo(TFormulaCell &copy) const
{
    // The Excel 2007 flag and its option byte go with the buffer: without them a copy would
    // read formula text as token code.
    copy.FFormula = FFormula;
    copy.FSecondCount = FSecondCount;
    copy.FExcel2007 = FExcel2007;
    copy.FOption = FOption;
    // The copy does not join the source's shared formula; a caller that wants that must set the
    // index afterwards.
    copy.FSharedIndex = XLSNoSharedFormula;
}

TCell *TNumberFormulaCell::MakeCopy() const
{
    // The zero counts and null pointer select the token-code constructor and leave the buffer
    // empty until copyFormulaTo fills it.
    auto *copy = new TNumberFormulaCell(Col(), 0u, 0u, nullptr, copyFormatIndex(), Formats(), Row());
    copyFormulaTo(*copy);
    return copy;
}

TCell *TStringFormulaCell::MakeCopy() const
{
    auto *copy = new TStringFormulaCell(Col(), 0u, 0u, nullptr, copyFormatIndex(), Formats(), Row());
    copyFormulaTo(*copy);
    return copy;
}

TCell *TBooleanFormulaCell::MakeCopy() const
{
    auto *copy = new TBooleanFormulaCell(Col(), 0u, 0u, nullptr, copyFormatIndex(), Formats(), Row());
    copyFormulaTo(*copy);
    return copy;
}

TCell *TErrorFormulaCell::MakeCopy() const
{
    auto *copy = new TErrorFormulaCell(Col(), 0u, 0u, nullptr, copyFormatIndex(), Formats(), Row());
    copyFormulaTo(*copy);
    return copy;
}

QString TErrorFormulaCell::GetErrorText() const
{
    return errorText(ErrorIndex);
}

TCell *TNumberArrayFormulaCell::MakeCopy() const
{
    auto *copy = new TNumberArrayFormulaCell(Col(), 0u, 0u, nullptr, copyFormatIndex(), Formats(),
                                             Row(), Flag, ArrayData);
    copyFormulaTo(*copy);
    // copyFormulaTo carries no result, so the value, its kind and its byte are copied together;
    // ResultByte has no meaning without ResultKind.
    copy->Value = Value;
    copy->ResultKind = ResultKind;
    copy->ResultByte = ResultByte;
    return copy;
}

QString TNumberArrayFormulaCell::GetErrorText() const
{
    // For a Boolean result ResultByte holds the truth value, so without this test a true (1) would
    // be looked up as error index 1.
    return ResultKind == arError ? errorText(ResultByte) : QString();
}

TCell *TStringArrayFormulaCell::MakeCopy() const
{
    auto *copy = new TStringArrayFormulaCell(Col(), 0u, 0u, nullptr, copyFormatIndex(), Formats(),
                                             Row(), Flag, ArrayData);
    copyFormulaTo(*copy);
    copy->Value = Value;
    return copy;
}
