// The operand stack of the formula evaluator and its operators.
#include "XLSVarStack.h"

#include "XLSError.h"
#include "XLSPtg.h"
#include "XLSUtils.h"
#include "XLSWorkbook.h"

#include <QLocale>
#include <algorithm>
#include <cmath>

namespace {

bool isRef(const TFormulaValue &v) { return v.ValType == fvRef || v.ValType == fvRef3d; }
bool isArea(const TFormulaValue &v) { return v.ValType == fvArea || v.ValType == fvArea3d; }

// Corners and sheet of a reference or area (sheet -1: the stack's own).
struct Rect {
    int col1, row1, col2, row2, sheet;
};

// Relies on the order of FVFields: column and row come first, then the second corner for areas,
// and the sheet last (index 2 for fvRef3d, 4 for a 3-D area). The default branch reads any other
// kind as a 3-D area, so callers test isRef or isArea first.
Rect rectOf(const TFormulaValue &v)
{
    const auto f = [&](int i) { return int(v.FVFields[i]); };
    switch (v.ValType) {
    case fvRef: return {f(0), f(1), f(0), f(1), -1};
    case fvRef3d: return {f(0), f(1), f(0), f(1), f(2)};
    case fvArea: return {f(0), f(1), f(2), f(3), -1};
    default: return {f(0), f(1), f(2), f(3), f(4)};
    }
}

// The reverse of rectOf. A rectangle of one cell becomes a reference instead of an area, so
// intersecting A1:B2 with B2:C3 pushes the reference B2. A negative sheet gives the kinds that
// carry no sheet.
TFormulaValue valueOfRect(const Rect &r)
{
    TFormulaValue v;
    const bool single = r.col1 == r.col2 && r.row1 == r.row2;
    if (r.sheet < 0) {
        if (single)
            SetFormulaValueRef(v, r.col1, r.row1);
        else
            SetFormulaValueArea(v, r.col1, r.row1, r.col2, r.row2);
    } else {
        if (single)
            SetFormulaValueRef3d(v, r.col1, r.row1, r.sheet);
        else
            SetFormulaValueArea3d(v, r.col1, r.row1, r.col2, r.row2, r.sheet);
    }
    return v;
}

} // namespace

// col and row give the position of the calculated cell, which SingleValue needs to pick one cell
// out of a one-column or one-row area.
TVarStack::TVarStack(TXLSWorkbook *owner, int sheetIndex, int col, int row)
    : FOwner(owner), FSheetIndex(sheetIndex), FCol(col), FRow(row)
{
    FItems.reserve(32);
}

void TVarStack::Push(const TFormulaValue &value) { FItems.push_back({value, nullptr}); }
void TVarStack::Push(TStackValue value) { FItems.push_back(std::move(value)); }

void TVarStack::PushNumber(double value)
{
    TFormulaValue v;
    SetFormulaValueFloat(v, value);
    Push(v);
}

void TVarStack::PushString(const QString &value)
{
    TFormulaValue v;
    SetFormulaValueString(v, value);
    Push(v);
}

void TVarStack::PushBoolean(bool value)
{
    TFormulaValue v;
    SetFormulaValueBoolean(v, value);
    Push(v);
}

void TVarStack::PushError(std::uint8_t error)
{
    TFormulaValue v;
    SetFormulaValueError(v, error);
    Push(v);
}

void TVarStack::PushEmpty()
{
    TFormulaValue v;
    SetFormulaValueEmpty(v);
    Push(v);
}

void TVarStack::PushRef(int col, int row)
{
    TFormulaValue v;
    SetFormulaValueRef(v, col, row);
    Push(v);
}

void TVarStack::PushArea(int col1, int row1, int col2, int row2)
{
    TFormulaValue v;
    SetFormulaValueArea(v, col1, row1, col2, row2);
    Push(v);
}

void TVarStack::PushRef3d(int col, int row, int sheet)
{
    TFormulaValue v;
    SetFormulaValueRef3d(v, col, row, sheet);
    Push(v);
}

void TVarStack::PushArea3d(int col1, int row1, int col2, int row2, int sheet)
{
    TFormulaValue v;
    SetFormulaValueArea3d(v, col1, row1, col2, row2, sheet);
    Push(v);
}

// Arithmetic results from Operator and binary end here, so an overflow such as 1E308 * 10 becomes
// feNum and no infinity stays on the stack.
void TVarStack::PushResult(double value)
{
    if (std::isfinite(value))
        PushNumber(value == 0 ? 0.0 : value);   // no negative zero
    else
        PushError(feNum);
}

// The entry is moved out before pop_back destroys it, which hands its List on without copying the
// values.
TStackValue TVarStack::PopEntry()
{
    if (FItems.empty())
        throw EXLSError("Empty stack");
    TStackValue v = std::move(FItems.back());
    FItems.pop_back();
    return v;
}

// Drops the entry's List: of a union or an array constant just the first value is left. Use
// PopEntry where the whole list matters.
TFormulaValue TVarStack::Pop() { return PopEntry().Value; }

// Counts down from the last entry: with 3 entries, top(0) is index 2 and top(1) is index 1. The
// reference points into FItems, so it must not be used after a push or pop.
TStackValue &TVarStack::top(int below)
{
    if (int(FItems.size()) <= below)
        throw EXLSError("Value is missing");
    return FItems[FItems.size() - 1 - size_t(below)];
}

// Without an owner, or when the owner returns no sheet, the result is the error value feRef, so a
// bad sheet index shows up in the formula's result instead of raising.
TFormulaValue TVarStack::CellValue(int sheet, int col, int row, bool orNA)
{
    TFormulaValue v;
    const TSheet *s = FOwner ? FOwner->GetSheet(sheet) : nullptr;
    if (!s) {
        SetFormulaValueError(v, feRef);
        return v;
    }
    if (orNA)
        return s->GetCellValueOrNA(col, row);
    TFormulaValue ref;
    SetFormulaValueRef(ref, col, row);
    return s->GetCellValue(ref);
}

TFormulaValue TVarStack::SingleValue(const TStackValue &entry)
{
    // An empty list falls through to Value, as front() needs at least one item.
    if (entry.List && !entry.List->empty())
        return SingleValue(entry.List->front());
    return SingleValue(entry.Value);
}

// Reduces a reference or area to one value. For an area of one column over rows 2 to 5, a
// calculated cell in row 3 reads row 3 of that column; one in row 7 gets feValue, as does any area
// with several rows and several columns.
TFormulaValue TVarStack::SingleValue(const TFormulaValue &value)
{
    if (!isRef(value) && !isArea(value))
        return value;
    Rect r = rectOf(value);
    const int sheet = r.sheet < 0 ? FSheetIndex : r.sheet;
    // An area whose corners coincide is read like a plain reference, wherever the calculated cell
    // is.
    if (isArea(value) && !(r.col1 == r.col2 && r.row1 == r.row2)) {
        // The cell of the area in the calculated cell's row or column.
        if (r.col1 == r.col2 && FRow >= r.row1 && FRow <= r.row2)
            return CellValue(sheet, r.col1, FRow, false);
        if (r.row1 == r.row2 && FCol >= r.col1 && FCol <= r.col2)
            return CellValue(sheet, FCol, r.row1, false);
        TFormulaValue v;
        SetFormulaValueError(v, feValue);
        return v;
    }
    return CellValue(sheet, r.col1, r.row1, false);
}

bool TVarStack::TextToFloat(const QString &text, double &value)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return false;
    bool ok = false;
    const double d = QLocale::c().toDouble(t, &ok);
    // Rejects spellings of infinity and NaN that the conversion may accept. value is written after
    // this check, so it keeps its old content on failure.
    if (!ok || !std::isfinite(d))
        return false;
    value = d;
    return true;
}

QString TVarStack::FloatToText(double value)
{
    if (!std::isfinite(value))
        return XLSErrorTexts[feNum].toString();
    // Also catches negative zero. Without this, zero would fall to the exponent form below and
    // come out as 0E+0.
    if (value == 0)
        return QStringLiteral("0");
    const double a = std::fabs(value);
    if (a >= 1e-5 && a < 1e15) {
        // Up to 15 significant digits, trailing zeros dropped.
        const int intDigits = a >= 1 ? int(std::floor(std::log10(a))) + 1 : 0;
        int decimals = std::clamp(15 - intDigits, 0, 20);
        if (a < 1)
            decimals = std::clamp(15 - int(std::floor(std::log10(a))) - 1, 0, 20);
        QString t = QString::number(value, 'f', decimals);
        // With 15 integer digits there are no decimals and no point. Stripping zeros then would
        // turn 100000000000000 into 1.
        if (t.contains(u'.')) {
            while (t.endsWith(u'0'))
                t.chop(1);
            if (t.endsWith(u'.'))
                t.chop(1);
        }
        return t;
    }
    // One digit before the point and 14 after it make 15 significant digits; 1E20 is printed as
    // 1.00000000000000E+20 and shortened to 1E+20.
    QString t = QString::number(value, 'E', 14);   // d.ddddddddddddddE+xx
    const qsizetype e = t.indexOf(u'E');
    QString mant = t.left(e);
    QString exp = t.mid(e + 1);
    if (mant.contains(u'.')) {
        while (mant.endsWith(u'0'))
            mant.chop(1);
        if (mant.endsWith(u'.'))
            mant.chop(1);
    }
    // Exponent without leading zeros, always with its sign.
    const QChar sign = exp.at(0);
    exp = exp.mid(1);
    // The last digit stays even when it is zero; 07 becomes 7.
    while (exp.size() > 1 && exp.startsWith(u'0'))
        exp.remove(0, 1);
    return mant + u'E' + sign + exp;
}

// On success just number is written, on failure just error. References and areas raise, so callers
// pass values through SingleValue first.
bool TVarStack::ToNumber(const TFormulaValue &value, double &number, std::uint8_t &error)
{
    switch (value.ValType) {
    case fvFloat:
        number = value.FVFloat;
        return true;
    case fvBoolean:
        number = value.FVBoolean ? 1 : 0;
        return true;
    case fvError:
        error = value.FVError;
        return false;
    case fvString:
        if (TextToFloat(value.FVString, number))
            return true;
        error = feValue;
        return false;
    case fvEmpty:
        number = 0;
        return true;
    default:
        throw EXLSError("[int] Cell reference is not possible here");
    }
}

QString TVarStack::ToText(const TFormulaValue &value)
{
    switch (value.ValType) {
    case fvFloat: return FloatToText(value.FVFloat);
    case fvBoolean: return (value.FVBoolean ? StrTRUE : StrFALSE).toString();
    case fvError:
        // An error code past the end of the table gives an empty text instead of reading outside
        // it.
        return value.FVError < XLSErrorTextCount ? XLSErrorTexts[value.FVError].toString()
                                                 : QString();
    case fvString: return value.FVString;
    case fvEmpty: return QString();
    default: throw EXLSError("[int] Cell reference is not possible here");
    }
}

void TVarStack::Operator(std::uint8_t ptg)
{
    if (FItems.empty())
        throw EXLSError("Value is missing");
    switch (ptg) {
    case ptgUplus: case ptgUminus: case ptgPercent: {
        TStackValue &t = top();
        // The value is fetched before pop_back, because t refers to the entry being removed.
        const TFormulaValue v = SingleValue(t);
        double d = 0;
        std::uint8_t err = 0;
        FItems.pop_back();
        if (!ToNumber(v, d, err)) {
            PushError(err);
            return;
        }
        PushResult(ptg == ptgUplus ? d : ptg == ptgUminus ? -d : d / 100.0);
        return;
    }
    case ptgIsect: case ptgUnion: case ptgRange:
        rangeOperator(ptg);
        return;
    default:
        binary(ptg);
        return;
    }
}

void TVarStack::binary(std::uint8_t ptg)
{
    // Checked before anything is popped, so a missing operand raises with the stack unchanged.
    top(1);   // both operands must be there
    // The right operand was pushed last and is therefore on top.
    const TFormulaValue right = SingleValue(top(0));
    const TFormulaValue left = SingleValue(top(1));
    FItems.pop_back();
    FItems.pop_back();
    // Comparisons leave before the numeric conversion below, which would turn ordinary texts into
    // feValue.
    if (ptg >= ptgLT && ptg <= ptgNE) {
        compare(ptg, left, right);
        return;
    }
    if (ptg == ptgConcat) {
        if (left.ValType == fvError)
            PushError(left.FVError);
        else if (right.ValType == fvError)
            PushError(right.FVError);
        else {
            const QString l = ToText(left), r = ToText(right);
            // The lengths are added before joining, so an oversized text is not built.
            if (l.size() + r.size() > MaxTextLength)
                PushError(feValue);
            else
                PushString(l + r);
        }
        return;
    }
    double l = 0, r = 0;
    std::uint8_t err = 0;
    // The left operand is converted first and stops the test when it fails, so with errors on both
    // sides the left one is the result.
    if (!ToNumber(left, l, err) || !ToNumber(right, r, err)) {
        PushError(err);
        return;
    }
    switch (ptg) {
    case ptgAdd: PushResult(l + r); return;
    case ptgSub: PushResult(l - r); return;
    case ptgMul: PushResult(l * r); return;
    case ptgDiv:
        // Tested here because PushResult would report the infinity of a division by zero as feNum.
        if (r == 0)
            PushError(feDiv0);
        else
            PushResult(l / r);
        return;
    case ptgPower:
        if (l == 0 && r < 0)
            PushError(feDiv0);
        else if (l < 0 && r != std::floor(r))
            PushError(feNum);
        else
            PushResult(std::pow(l, r));
        return;
    default:
        throw EXLSError(QString::asprintf("Unknown ptg[%.2X]", ptg));
    }
}

void TVarStack::compare(std::uint8_t ptg, const TFormulaValue &left, const TFormulaValue &right)
{
    if (left.ValType == fvError) {
        PushError(left.FVError);
        return;
    }
    if (right.ValType == fvError) {
        PushError(right.FVError);
        return;
    }
    const bool ls = left.ValType == fvString, rs = right.ValType == fvString;
    // An empty operand adapts to the other side: it is an empty text against a text and 0 against
    // a number. Two empty operands compare equal as empty texts.
    const bool le = left.ValType == fvEmpty, re = right.ValType == fvEmpty;
    int c = 0;
    if (ls || rs || (le && re)) {
        // Texts, without regard to letter case.
        c = QString::compare(ToText(left).toUpper(), ToText(right).toUpper());
    } else {
        double l = 0, r = 0;
        std::uint8_t err = 0;
        // The results can be ignored: errors and texts were handled above, and the remaining
        // numbers, Booleans and empty values convert without failing.
        ToNumber(left, l, err);
        ToNumber(right, r, err);
        c = l < r ? -1 : l > r ? 1 : 0;
    }
    bool result = false;
    switch (ptg) {
    case ptgLT: result = c < 0; break;
    case ptgLE: result = c <= 0; break;
    case ptgEQ: result = c == 0; break;
    case ptgGE: result = c >= 0; break;
    case ptgGT: result = c > 0; break;
    // Stands for ptgNE, the remaining token of the range binary passes on.
    default: result = c != 0; break;
    }
    PushBoolean(result);
}

// Works on the entries themselves, not on SingleValue, because these operators need addresses and
// not the contents of cells.
void TVarStack::rangeOperator(std::uint8_t ptg)
{
    top(1);
    TStackValue right = PopEntry();
    TStackValue left = PopEntry();
    // The references of each operand (a union brings several).
    auto refsOf = [](const TStackValue &e, std::vector<TFormulaValue> &out) {
        if (e.List) {
            for (const TFormulaValue &v : *e.List)
                if (isRef(v) || isArea(v))
                    out.push_back(v);
                else
                    return false;
            return true;
        }
        if (!isRef(e.Value) && !isArea(e.Value))
            return false;
        out.push_back(e.Value);
        return true;
    };
    std::vector<TFormulaValue> refs;
    // Left is collected before right, which keeps the written order. Lists are spread out, so a
    // union of (A1,B1) with C1 becomes one flat list of three references.
    if (!refsOf(left, refs) || !refsOf(right, refs)) {
        // An error operand passes on; anything else is no reference.
        const TFormulaValue &bad =
            left.Value.ValType == fvError ? left.Value : right.Value;
        PushError(bad.ValType == fvError ? bad.FVError : feValue);
        return;
    }
    if (ptg == ptgUnion) {   // both lists of references
        auto list = std::make_shared<std::vector<TFormulaValue>>(std::move(refs));
        TStackValue e;
        // Value is copied first, since moving list into e.List leaves the pointer empty.
        e.Value = list->front();
        e.List = std::move(list);
        Push(std::move(e));
        return;
    }
    Rect acc = rectOf(refs.front());
    for (size_t i = 1; i < refs.size(); ++i) {
        const Rect r = rectOf(refs[i]);
        // A reference without a sheet means the stack's own, so it can be combined with a 3-D
        // reference to that same sheet.
        const int sa = acc.sheet < 0 ? FSheetIndex : acc.sheet;
        const int sb = r.sheet < 0 ? FSheetIndex : r.sheet;
        if (sa != sb) {
            PushError(feValue);
            return;
        }
        // Takes over a sheet named by either operand; if none names one, the result stays without
        // a sheet.
        if (acc.sheet < 0)
            acc.sheet = r.sheet;
        // A1:B2 and D4 give A1:D4.
        if (ptg == ptgRange) {   // the rectangle around both
            acc.col1 = std::min(acc.col1, r.col1);
            acc.row1 = std::min(acc.row1, r.row1);
            acc.col2 = std::max(acc.col2, r.col2);
            acc.row2 = std::max(acc.row2, r.row2);
        } else {   // intersection
            acc.col1 = std::max(acc.col1, r.col1);
            acc.row1 = std::max(acc.row1, r.row1);
            acc.col2 = std::min(acc.col2, r.col2);
            acc.row2 = std::min(acc.row2, r.row2);
            // Rectangles that do not meet end up with crossed corners: for A1:A3 and C1:C3 the
            // first column becomes C and the last A, which gives feNull.
            if (acc.col1 > acc.col2 || acc.row1 > acc.row2) {
                PushError(feNull);
                return;
            }
        }
    }
    Push(valueOfRect(acc));
}
