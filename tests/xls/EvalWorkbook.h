#pragma once
// A small workbook for the formula evaluator tests: formulas given as text, encoded by the
// component's own encoder and stored in formula cells.
#include "XLSError.h"
#include "XLSFormulaEvaluator.h"
#include "XLSNames.h"
#include "XLSUtils.h"
#include "XLSWorkbook.h"
#include "XlsErrorOf.h"

#include <QString>
#include <ostream>
#include <vector>

namespace evalwb {

inline QByteArray encode(TXLSWorkbook &wb, const QString &text, int *tokenSize = nullptr)
{
    std::vector<std::uint8_t> buf(8224);
    const int n = wb.FormulaHandler().EncodeFormula(text, 0, false, int(buf.size()), buf.data());
    if (tokenSize)
        *tokenSize = wb.FormulaHandler().TokenSize();
    return QByteArray(reinterpret_cast<const char *>(buf.data()), n);
}

// A formula cell with the given cached result (number).
inline void setFormula(TXLSWorkbook &wb, int sheet, int col, int row, const QString &text,
                       double cached = 0)
{
    int tokens = 0;
    const QByteArray code = encode(wb, text, &tokens);
    TFormulaCellResult r;
    r.Number = cached;
    wb.GetSheet(sheet)->AddFormulaCell(col, row, 15, ctNumberFormula, code, std::uint32_t(tokens),
                                       r);
}

// A defined name of the workbook with its formula.
inline void addName(TXLSWorkbook &wb, const QString &name, const QString &formula)
{
    TInternalName *n = wb.GetInternalNames().Add();
    n->SetName(name);
    int tokens = 0;
    n->Formula = encode(wb, formula, &tokens);
    n->FormulaSize = std::uint16_t(tokens);
}

// The value of formula text evaluated for a cell of a sheet.
inline TFormulaValue eval(TXLSWorkbook &wb, const QString &text, int sheet = 0, int col = 10,
                          int row = 10)
{
    int tokens = 0;
    const QByteArray code = encode(wb, text, &tokens);
    return EvaluateFormula(wb, code, tokens, sheet, col, row);
}

// A value as a short text for comparisons: numbers with 15 significant digits, Booleans as
// TRUE/FALSE, errors as their error texts, strings quoted.
inline QString show(const TFormulaValue &v)
{
    switch (v.ValType) {
    case fvFloat: return QString::number(v.FVFloat, 'g', 15);
    case fvBoolean: return v.FVBoolean ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    case fvError:
        return v.FVError < XLSErrorTextCount ? XLSErrorTexts[v.FVError].toString()
                                             : QStringLiteral("#?");
    case fvString: return u'"' + v.FVString + u'"';
    case fvEmpty: return QStringLiteral("(empty)");
    default: return QStringLiteral("(reference)");
    }
}

using ::errorOf;

} // namespace evalwb

inline void PrintTo(const QString &text, std::ostream *os) { *os << text.toStdString(); }
