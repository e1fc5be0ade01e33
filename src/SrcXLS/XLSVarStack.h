#pragma once
// The operand stack of the formula evaluator: values of formula evaluation, the operators of
// formula code applied to them, and the conversions between value kinds.
//
// Numbers are read from and written as text with "." whatever the locale.
#include "XLSFormulaValue.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class TXLSWorkbook;

// One entry of the stack: a value, or a list of values (an array constant, or the areas of a
// union) of which Value is the first.
struct TStackValue {
    TFormulaValue Value;
    std::shared_ptr<const std::vector<TFormulaValue>> List;
};

// Error indexes of formula values.
enum : std::uint8_t {
    feNone = 0,
    feNull = 1,
    feDiv0 = 2,
    feValue = 3,
    feRef = 4,
    feName = 5,
    feNum = 6,
    feNA = 7,
};

class TVarStack {
public:
    // The longest text a formula gives: a longer result of "&" or CONCATENATE is #VALUE!, as
    // a cell holds no more.
    static constexpr qsizetype MaxTextLength = 32767;

    TVarStack(TXLSWorkbook *owner, int sheetIndex, int col = 0, int row = 0);
    virtual ~TVarStack() = default;
    TVarStack(const TVarStack &) = delete;
    TVarStack &operator=(const TVarStack &) = delete;

    void Push(const TFormulaValue &value);
    void Push(TStackValue value);
    void PushNumber(double value);
    void PushString(const QString &value);
    void PushBoolean(bool value);
    void PushError(std::uint8_t error);
    void PushEmpty();
    void PushRef(int col, int row);
    void PushArea(int col1, int row1, int col2, int row2);
    void PushRef3d(int col, int row, int sheet);
    void PushArea3d(int col1, int row1, int col2, int row2, int sheet);
    // Raises "Empty stack" when there is nothing to pop.
    TFormulaValue Pop();
    TStackValue PopEntry();
    int Count() const { return int(FItems.size()); }
    bool Empty() const { return FItems.empty(); }
    const TStackValue &TopEntry() const { return FItems.back(); }

    // Applies an operator token (ptgAdd to ptgPercent) to the top entries.
    void Operator(std::uint8_t ptg);

    TXLSWorkbook *Owner() const { return FOwner; }
    int SheetIndex() const { return FSheetIndex; }

    // ---- Conversions ----
    // A reference made into its cell's value; a one-column or one-row area into the cell of
    // the calculated row or column (#VALUE! when there is none); a list into its first value.
    TFormulaValue SingleValue(const TStackValue &entry);
    TFormulaValue SingleValue(const TFormulaValue &value);
    // A value as a number: numbers, Booleans (0, 1), number texts and empty values (0).
    // Errors give their error, other texts error 3.
    static bool ToNumber(const TFormulaValue &value, double &number, std::uint8_t &error);
    // The text form of a value: numbers through FloatToText, Booleans as the TRUE and FALSE
    // texts, errors as their error texts.
    static QString ToText(const TFormulaValue &value);
    // Up to 15 significant digits, "." as the decimal point, an exponent ("1E+20") outside
    // 1E-5 .. 1E+15.
    static QString FloatToText(double value);
    // Text to number with "."; surrounding spaces are allowed.
    static bool TextToFloat(const QString &text, double &value);
    // A finite result, or #NUM! for infinities and NaN.
    void PushResult(double value);

protected:
    // The value of one cell for the evaluator: no cell or a blank cell gives an empty value
    // (orNA: error 7). Sheets other than the stack's own are read for 3-D references.
    virtual TFormulaValue CellValue(int sheet, int col, int row, bool orNA);

    std::vector<TStackValue> FItems;
    TXLSWorkbook *FOwner;
    int FSheetIndex;
    int FCol;
    int FRow;

private:
    TStackValue &top(int below = 0);
    void binary(std::uint8_t ptg);
    void compare(std::uint8_t ptg, const TFormulaValue &left, const TFormulaValue &right);
    void rangeOperator(std::uint8_t ptg);
};
