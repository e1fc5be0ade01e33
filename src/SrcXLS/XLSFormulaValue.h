#pragma once
// The value record of formula evaluation: a type and the value of that type.
#include <QString>
#include <cstdint>

enum TFormulaValueType : std::uint8_t {
    fvFloat = 0,   // number
    fvBoolean = 1, // Boolean
    fvError = 2,   // error (its byte as the setter got it)
    fvString = 3,  // text
    fvRef = 4,     // cell reference: 2 fields
    fvArea = 5,    // area: 4 fields
    fvRef3d = 6,   // reference on another sheet: 3 fields
    fvArea3d = 7,  // area on another sheet: 5 fields
    fvEmpty = 8,   // empty (missing argument)
};

struct TFormulaValue {
    TFormulaValueType ValType = fvEmpty;
    bool FVBoolean = false;
    std::uint8_t FVError = 0;
    double FVFloat = 0.0;
    QString FVString;
    // The fields of types 4-7 in the order the setters take them (their meaning is the
    // caller's: sheet, columns, rows). 32 bits wide so that Excel 2007 rows fit.
    std::uint32_t FVFields[5] = {0, 0, 0, 0, 0};
};

void SetFormulaValueFloat(TFormulaValue &Value, double V);
void SetFormulaValueBoolean(TFormulaValue &Value, bool V);
void SetFormulaValueError(TFormulaValue &Value, std::uint8_t Error);
void SetFormulaValueString(TFormulaValue &Value, const QString &V);
void SetFormulaValueRef(TFormulaValue &Value, std::uint32_t F1, std::uint32_t F2);
void SetFormulaValueArea(TFormulaValue &Value, std::uint32_t F1, std::uint32_t F2,
                         std::uint32_t F3, std::uint32_t F4);
void SetFormulaValueRef3d(TFormulaValue &Value, std::uint32_t F1, std::uint32_t F2,
                          std::uint32_t F3);
void SetFormulaValueArea3d(TFormulaValue &Value, std::uint32_t F1, std::uint32_t F2,
                           std::uint32_t F3, std::uint32_t F4, std::uint32_t F5);
void SetFormulaValueEmpty(TFormulaValue &Value);

// The text of a string value, else empty.
QString FormulaValueAsString(const TFormulaValue &Value);
// Areas (types 5 and 7): (third - first + 1) * (fourth - second + 1); everything else 1.
std::int64_t FormulaValueCellCount(const TFormulaValue &Value);

// Values are comparable when neither is an error and both have the same type. Numbers and
// Booleans give A - B (TRUE = 1), strings the case-sensitive comparison (negative, 0 or
// positive), empty values 0. A comparable pair of references or areas raises "Illegal value in
// comparision". Difference is set only when the values are comparable.
bool CompareFormulaValues(const TFormulaValue &A, const TFormulaValue &B, double &Difference);
