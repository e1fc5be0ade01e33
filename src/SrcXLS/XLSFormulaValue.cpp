/*
 * Fills, reads and compares the value record of formula evaluation. A setter writes the type
 * together with the member that belongs to it, and the text is emptied unless the value is a
 * string. Other members keep what they held before, so ValType has to be checked before one is
 * read. References and areas share one array of five fields, filled through setFields.
 */
#include "XLSFormulaValue.h"

#include "XLSError.h"

namespace {

void setFields(TFormulaValue &v, TFormulaValueType type, std::uint32_t f1, std::uint32_t f2,
               std::uint32_t f3, std::uint32_t f4, std::uint32_t f5)
{
    v.ValType = type;
    v.FVString.clear();
    // Writes all five fields, with 0 for those a type lacks, so nothing remains of an earlier,
    // larger reference.
    v.FVFields[0] = f1;
    v.FVFields[1] = f2;
    v.FVFields[2] = f3;
    v.FVFields[3] = f4;
    v.FVFields[4] = f5;
}

} // namespace

void SetFormulaValueFloat(TFormulaValue &Value, double V)
{
    Value.ValType = fvFloat;
    Value.FVString.clear();
    Value.FVFloat = V;
}

void SetFormulaValueBoolean(TFormulaValue &Value, bool V)
{
    Value.ValType = fvBoolean;
    Value.FVString.clear();
    Value.FVBoolean = V;
}

void SetFormulaValueError(TFormulaValue &Value, std::uint8_t Error)
{
    Value.ValType = fvError;
    Value.FVString.clear();
    Value.FVError = Error;
}

void SetFormulaValueString(TFormulaValue &Value, const QString &V)
{
    Value.ValType = fvString;
    Value.FVString = V;
}

void SetFormulaValueRef(TFormulaValue &Value, std::uint32_t F1, std::uint32_t F2)
{
    setFields(Value, fvRef, F1, F2, 0, 0, 0);
}

void SetFormulaValueArea(TFormulaValue &Value, std::uint32_t F1, std::uint32_t F2,
                         std::uint32_t F3, std::uint32_t F4)
{
    setFields(Value, fvArea, F1, F2, F3, F4, 0);
}

void SetFormulaValueRef3d(TFormulaValue &Value, std::uint32_t F1, std::uint32_t F2,
                          std::uint32_t F3)
{
    setFields(Value, fvRef3d, F1, F2, F3, 0, 0);
}

void SetFormulaValueArea3d(TFormulaValue &Value, std::uint32_t F1, std::uint32_t F2,
                           std::uint32_t F3, std::uint32_t F4, std::uint32_t F5)
{
    setFields(Value, fvArea3d, F1, F2, F3, F4, F5);
}

void SetFormulaValueEmpty(TFormulaValue &Value)
{
    Value.ValType = fvEmpty;
    Value.FVString.clear();
}

QString FormulaValueAsString(const TFormulaValue &Value)
{
    return Value.ValType == fvString ? Value.FVString : QString();
}

std::int64_t FormulaValueCellCount(const TFormulaValue &Value)
{
    if (Value.ValType != fvArea && Value.ValType != fvArea3d)
        return 1;
    // Widened before subtracting, so the unsigned fields can not wrap and a full Excel 2007 sheet
    // (16384 * 1048576 = 17179869184 cells) fits. Fields 1, 2, 3, 5 give 3 * 4 = 12. The fifth
    // field of a 3-D area is not used.
    const std::int64_t cols = std::int64_t(Value.FVFields[2]) - Value.FVFields[0] + 1;
    const std::int64_t rows = std::int64_t(Value.FVFields[3]) - Value.FVFields[1] + 1;
    return cols * rows;
}

bool CompareFormulaValues(const TFormulaValue &A, const TFormulaValue &B, double &Difference)
{
    // Two equal errors are not comparable either, and a number is not converted to match a
    // Boolean. Difference keeps its old value here.
    if (A.ValType == fvError || B.ValType == fvError || A.ValType != B.ValType)
        return false;
    switch (A.ValType) {
    case fvFloat:
        Difference = A.FVFloat - B.FVFloat;
        break;
    case fvBoolean:
        Difference = double(A.FVBoolean ? 1 : 0) - double(B.FVBoolean ? 1 : 0);
        break;
    case fvString:
        // Only the sign carries meaning, not the size.
        Difference = double(QString::compare(A.FVString, B.FVString, Qt::CaseSensitive));
        break;
    case fvEmpty:
        Difference = 0;
        break;
    default:
        // Errors were sorted out above, so only two references or two areas of the same type get
        // here.
        throw EXLSError("Illegal value in comparision");
    }
    return true;
}
