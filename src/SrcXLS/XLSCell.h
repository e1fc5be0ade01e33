#pragma once
// Cells: every value of a worksheet is a formatted object that knows its column and row and
// carries one kind of value. Type codes: 1 blank, 3 integer, 4 float, 5 string, 6 Boolean,
// 7 error, 8-11 number/string/Boolean/error formula, 12-13 number/string array formula.
//
// A cell holds one use of its format (taken by whoever created it; the constructors take
// none) and gives it back when destroyed, so cells must go before their format list.
#include "XLSFormats.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <new>
#include <utility>

struct TSSTEntry;

enum TCellTypeCode : int {
    ctNone = 0,
    ctBlank = 1,
    ctInteger = 3,
    ctFloat = 4,
    ctString = 5,
    ctBoolean = 6,
    ctError = 7,
    ctNumberFormula = 8,
    ctStringFormula = 9,
    ctBooleanFormula = 10,
    ctErrorFormula = 11,
    ctNumberArrayFormula = 12,
    ctStringArrayFormula = 13,
};

// Shared-formula index of a formula cell that is not part of a shared formula.
constexpr std::uint16_t XLSNoSharedFormula = 0xFFFF;

class TCell : public TFormattedObject {
public:
    TCell(int col, int formatIndex, TCellFormats *formats, int row);
    ~TCell() override;
    TCell(const TCell &) = delete;
    TCell &operator=(const TCell &) = delete;

    virtual int CellType() const = 0;
    // A new cell of the same class with the same column, row, format (one more use) and value.
    virtual TCell *MakeCopy() const = 0;

    // A new cell of class C made from args, in the cell heap of formats (the workbook's, see
    // XLSCellHeap.h). Deleted like any other cell.
    template <class C, class... Args> static C *New(TCellFormats *formats, Args &&...args);
    // A cell goes back to the heap it came from.
    static void operator delete(TCell *cell, std::destroying_delete_t);

    int Col() const { return FCol; }
    int Row() const { return int(FRow); }
    void SetColRow(int col, int row)
    {
        FCol = std::uint16_t(col);
        FRow = std::uint32_t(row);
    }
    bool IsFormula() const { return CellType() >= ctNumberFormula; }

protected:
    // The format use a copy holds.
    int copyFormatIndex() const;

private:
    std::uint16_t FCol;
    std::uint8_t FHeapClass = 0;  // size class in the cell heap; 0: the general heap
    std::uint32_t FRow;
};

template <class C, class... Args> C *TCell::New(TCellFormats *formats, Args &&...args)
{
    constexpr std::uint8_t cls = TCellHeap::ClassOf(sizeof(C));
    if (!formats || cls == 0)
        return new C(std::forward<Args>(args)...);
    TCellHeap &heap = formats->CellHeap();
    void *place = heap.Allocate(cls);
    C *cell;
    try {
        cell = ::new (place) C(std::forward<Args>(args)...);
    } catch (...) {
        heap.Free(place, cls);
        throw;
    }
    static_cast<TCell *>(cell)->FHeapClass = cls;
    return cell;
}

class TBlankCell : public TCell {
public:
    using TCell::TCell;
    int CellType() const override { return ctBlank; }
    TCell *MakeCopy() const override;
};

class TIntegerCell : public TCell {
public:
    TIntegerCell(int col, int formatIndex, TCellFormats *formats, int row, std::int32_t value)
        : TCell(col, formatIndex, formats, row), Value(value)
    {
    }
    int CellType() const override { return ctInteger; }
    TCell *MakeCopy() const override;
    std::int32_t Value;
};

class TFloatCell : public TCell {
public:
    TFloatCell(int col, int formatIndex, TCellFormats *formats, int row, double value)
        : TCell(col, formatIndex, formats, row), Value(value)
    {
    }
    int CellType() const override { return ctFloat; }
    TCell *MakeCopy() const override;
    double Value;
};

// Refers to a shared-string entry; the entry's reference count counts the cells that use it
// (the creator has taken the reference; a copy takes one more).
class TStringCell : public TCell {
public:
    TStringCell(int col, int formatIndex, TCellFormats *formats, int row, TSSTEntry *entry)
        : TCell(col, formatIndex, formats, row), Entry(entry)
    {
    }
    int CellType() const override { return ctString; }
    TCell *MakeCopy() const override;
    QString Text() const;
    TSSTEntry *Entry;
};

class TBooleanCell : public TCell {
public:
    TBooleanCell(int col, int formatIndex, TCellFormats *formats, int row, bool value)
        : TCell(col, formatIndex, formats, row), ValueByte(value ? 1 : 0)
    {
    }
    int CellType() const override { return ctBoolean; }
    TCell *MakeCopy() const override;
    bool GetValue() const { return ValueByte != 0; }
    std::uint8_t ValueByte;
};

// Error index 1..7 ("#NULL!" .. "#N/A"); 0 raises "Invalid cell error value".
class TErrorCell : public TCell {
public:
    TErrorCell(int col, int formatIndex, TCellFormats *formats, int row, int errorIndex);
    int CellType() const override { return ctError; }
    TCell *MakeCopy() const override;
    QString GetErrorText() const;
    std::uint8_t ErrorIndex;
};

// Formula cells: the buffer holds BIFF token code, or (Excel 2007 flag 1) the formula text as
// UTF-16. The second count is supplied by the creator and carried unchanged by copies.
class TFormulaCell : public TCell {
public:
    TFormulaCell(int col, std::uint32_t secondCount, std::uint32_t byteCount,
                 const std::uint8_t *bytes, int formatIndex, TCellFormats *formats, int row);
    TFormulaCell(int col, std::uint16_t sharedIndex, std::uint8_t option, const QString &text2007,
                 int formatIndex, TCellFormats *formats, int row);
    // The same two with the buffer given (token code, or the text's UTF-16 code units) taken
    // as it is: cells of one formula may share one buffer (copied on a change, as any
    // QByteArray). The buffer must own its data.
    TFormulaCell(int col, std::uint32_t secondCount, const QByteArray &code, int formatIndex,
                 TCellFormats *formats, int row);
    TFormulaCell(int col, std::uint16_t sharedIndex, std::uint8_t option, const QByteArray &text2007,
                 int formatIndex, TCellFormats *formats, int row);

    const QByteArray &Formula() const { return FFormula; }
    std::uint32_t FormulaSize() const { return std::uint32_t(FFormula.size()); }
    std::uint32_t SecondCount() const { return FSecondCount; }
    bool IsExcel2007() const { return (FExcel2007 & 1) != 0; }
    // False for a formula read without its calculated value (a package whose writer left
    // the value out): the value fields hold nothing, and writers leave the value out too.
    bool HasValue() const { return (FExcel2007 & 2) == 0; }
    void SetHasValue(bool has) { FExcel2007 = std::uint8_t(has ? FExcel2007 & ~2 : FExcel2007 | 2); }
    // The first cell of an array formula of a package (the package keeps its area): its value
    // is the array's, which the evaluator does not calculate.
    bool IsPackageArray() const { return (FExcel2007 & 4) != 0; }
    void SetPackageArray(bool is) { FExcel2007 = std::uint8_t(is ? FExcel2007 | 4 : FExcel2007 & ~4); }
    std::uint8_t Option2007() const { return FOption; }
    std::uint16_t SharedIndex() const { return FSharedIndex; }
    void SetSharedIndex(std::uint16_t index) { FSharedIndex = index; }
    QString GetFormula2007() const;
    // New token code: both counts become count, no shared formula, no Excel 2007 text.
    void SetFormula(const std::uint8_t *bytes, std::uint32_t count);
    // The same with a second count of its own (token bytes of code that carries constant data).
    void SetFormulaCode(const QByteArray &code, std::uint32_t secondCount);

protected:
    // Copies bytes, counts, the Excel 2007 flag and option byte into a new cell of the class.
    void copyFormulaTo(TFormulaCell &copy) const;

private:
    QByteArray FFormula;
    std::uint32_t FSecondCount = 0;
    std::uint8_t FExcel2007 = 0;  // bit 0: the buffer holds text; bit 1: no value; bit 2: a package's array
    std::uint8_t FOption = 0;
    std::uint16_t FSharedIndex = XLSNoSharedFormula;
};

class TNumberFormulaCell : public TFormulaCell {
public:
    using TFormulaCell::TFormulaCell;
    int CellType() const override { return ctNumberFormula; }
    TCell *MakeCopy() const override;
    double Value = 0;
};

class TStringFormulaCell : public TFormulaCell {
public:
    using TFormulaCell::TFormulaCell;
    int CellType() const override { return ctStringFormula; }
    TCell *MakeCopy() const override;
    QString Value;
};

class TBooleanFormulaCell : public TFormulaCell {
public:
    using TFormulaCell::TFormulaCell;
    int CellType() const override { return ctBooleanFormula; }
    TCell *MakeCopy() const override;
    bool GetValue() const { return ValueByte != 0; }
    std::uint8_t ValueByte = 0;
};

class TErrorFormulaCell : public TFormulaCell {
public:
    using TFormulaCell::TFormulaCell;
    int CellType() const override { return ctErrorFormula; }
    TCell *MakeCopy() const override;
    QString GetErrorText() const;
    std::uint8_t ErrorIndex = 0;
};

class TBaseArrayFormulaCell : public TFormulaCell {
public:
    TBaseArrayFormulaCell(int col, std::uint32_t secondCount, std::uint32_t byteCount,
                          const std::uint8_t *bytes, int formatIndex, TCellFormats *formats,
                          int row, std::uint8_t flag, const QByteArray &arrayData)
        : TFormulaCell(col, secondCount, byteCount, bytes, formatIndex, formats, row),
          Flag(flag), ArrayData(arrayData)
    {
    }
    std::uint8_t Flag;
    QByteArray ArrayData;
};

// A number array formula whose calculated value is a Boolean or an error keeps it as that:
// ResultKind tells which, ResultByte holds the value or the error index, and Value is then 0.
enum TArrayResultKind : std::uint8_t { arNumber = 0, arBoolean = 1, arError = 2 };

class TNumberArrayFormulaCell : public TBaseArrayFormulaCell {
public:
    using TBaseArrayFormulaCell::TBaseArrayFormulaCell;
    int CellType() const override { return ctNumberArrayFormula; }
    TCell *MakeCopy() const override;
    // The error text of an error result ("" for a number or Boolean).
    QString GetErrorText() const;
    double Value = 0;
    std::uint8_t ResultKind = arNumber;
    std::uint8_t ResultByte = 0;
};

class TStringArrayFormulaCell : public TBaseArrayFormulaCell {
public:
    using TBaseArrayFormulaCell::TBaseArrayFormulaCell;
    int CellType() const override { return ctStringArrayFormula; }
    TCell *MakeCopy() const override;
    QString Value;
};
