// The formula evaluator: token code walk, built-in functions, calculation of referenced cells.
#include "XLSFormulaEvaluator.h"

#include "XLSByteReader.h"
#include "XLSCell.h"
#include "XLSError.h"
#include "XLSFormulaDecoder.h"
#include "XLSFormulaFunctions.h"
#include "XLSFormulaHandler.h"
#include "XLSNames.h"
#include "XLSPtg.h"
#include "XLSUtils.h"
#include "XLSWorkbook.h"

#include <QLocale>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

namespace {

// A cell whose formula must be calculated before its value can be read, or a defined name
// (name > 0) to be calculated for a cell: thrown from deep in a chain and caught where the
// calculation started, which calculates it first.
struct TNeedCell {
    // For a name these are the cell it is calculated for, because relative references in the
    // name's code depend on that cell.
    int sheet, col, row;
    // A name's number here is 1-based, as in the token code, so 0 is free to mean that the cell
    // itself is needed.
    int name = 0;
};

// Counts nesting for the life of a scope: Depth for cells and names alike, CellDepth for cells
// alone. The destructor also runs while an error or a TNeedCell unwinds, so the counts return to
// what they were. CalculateFormula and CalculateFormulaCell rely on this, as they take Depth 0 to
// mean that no calculation is under way.
class DepthGuard {
public:
    DepthGuard(TFormulaCalcState &s, bool cell) : FState(s), FCell(cell)
    {
        ++FState.Depth;
        if (FCell)
            ++FState.CellDepth;
    }
    ~DepthGuard()
    {
        --FState.Depth;
        if (FCell)
            --FState.CellDepth;
    }
    DepthGuard(const DepthGuard &) = delete;
    DepthGuard &operator=(const DepthGuard &) = delete;

private:
    TFormulaCalcState &FState;
    bool FCell;
};

// Counts work against the state's limit, when it has one.
void spend(TFormulaCalcState &state, std::int64_t n)
{
    // A negative WorkLeft means no limit. It is also negative once the limit has been passed, so
    // spend raises once and then lets everything through: a caller that goes on after the error
    // must look at WorkLeft itself, as CalculateUnvalued does. With 5 left, spending 5 leaves 0
    // without raising and the next unit raises.
    if (state.WorkLeft < 0)
        return;
    state.WorkLeft -= n;
    if (state.WorkLeft < 0)
        throw EXLSError("The calculation takes too much work");
}

// Counts the characters of a text made against the work: what the texts of a calculation
// hold stays in proportion to it.
void spendText(TFormulaCalcState &state, const TStackValue &made)
{
    // Values that are not text cost nothing here.
    if (made.Value.ValType == fvString)
        spend(state, made.Value.FVString.size());
}

// A cell whose calculation raised before raises again.
void throwIfFailed(const TFormulaCalcState &state, std::uint64_t key)
{
    // Failed keeps the message of the first failure, so the same error comes back without the
    // chain being walked again.
    const auto it = state.Failed.find(key);
    if (it != state.Failed.end())
        throw EXLSError(it->second);
}

// Takes one of the fe* indexes; a code as stored in a file goes through errorOfCode instead.
TFormulaValue errorValue(std::uint8_t e)
{
    TFormulaValue v;
    SetFormulaValueError(v, e);
    return v;
}

// An error value from a BIFF error code (ptgErr, array constants, external name caches).
TFormulaValue errorOfCode(int code)
{
    // ErrorCodeToIndex gives 0 for a code it does not know, and that becomes #N/A.
    const int i = ErrorCodeToIndex(code);
    return errorValue(std::uint8_t(i ? i : feNA));
}

// For values whose FVError still holds a BIFF code, such as those kept for external names and
// cells. Apply it once: the result holds an fe* index, which must not be converted again.
TFormulaValue normalized(TFormulaValue v)
{
    return v.ValType == fvError ? errorOfCode(v.FVError) : v;
}

// Gives null for an index out of range, so callers test the pointer and not the index.
TSheet *sheetAt(TXLSWorkbook &owner, int index)
{
    return index >= 0 && index < owner.Sheets().Count() ? owner.GetSheet(index) : nullptr;
}

// A formula cell that holds token code we calculate (array formulas and Excel 2007 text
// keep the result they have, unless the text came without one).
const TFormulaCell *calculable(const TCell *cell)
{
    // Relies on the order of the ct* constants: kinds from ctNumberArrayFormula on are refused.
    // The cast below depends on the IsFormula test made here.
    if (!cell || !cell->IsFormula() || cell->CellType() >= ctNumberArrayFormula)
        return nullptr;
    const auto *f = static_cast<const TFormulaCell *>(cell);
    // A package's array formula is an array's calculation: no value rather than a scalar one.
    if (f->IsPackageArray())
        return nullptr;
    // Once an Excel 2007 formula has a value this gives null, so its readers fall back to the
    // stored value. CalculateUnvalued depends on that after it has stored its results.
    return f->IsExcel2007() && f->HasValue() ? nullptr : f;
}

// The token code of a formula cell: Excel 2007 text is encoded on the way, as the Excel 97
// code the evaluator walks (a text that does not encode raises).
QByteArray tokenCode(TXLSWorkbook &owner, const TFormulaCell &f, int sheet, int &length,
                     std::vector<std::uint8_t> &buf)
{
    // The bytes returned can be longer than length: length covers the token code alone, and the
    // data of array constants follows it.
    if (!f.IsExcel2007()) {
        length = int(std::min<std::uint32_t>(f.SecondCount(), f.FormulaSize()));
        return f.Formula();
    }
    // The buffer belongs to the calculation state and is used again for each encoded formula.
    buf.resize(TFormulaHandler::FormulaBufferSize);
    TEncodeFormula &encoder = owner.FormulaHandler().Encoder();
    const TFormulaHandler::TNameSheetScope names(owner.FormulaHandler(), sheet);
    const int n = encoder.Encode(f.GetFormula2007(), 0, 1, int(buf.size()), buf.data());
    // Encode returns 0 after an error when OnError is set, while TokenSize is a separate field;
    // the smaller of the two keeps length within the bytes really written.
    length = std::min(encoder.TokenSize(), n);
    // The bytes are copied out, because a formula calculated while this one is walked may encode
    // its own text into the same buffer.
    return QByteArray(reinterpret_cast<const char *>(buf.data()), n);
}

// Reads a cell without calculating anything. A position outside the table or an unknown sheet
// gives #REF!; orNA chooses which of the sheet's two getters answers.
TFormulaValue storedValue(TXLSWorkbook &owner, int sheet, int col, int row, bool orNA)
{
    TSheet *s = sheetAt(owner, sheet);
    if (!s || col < 0 || row < 0 || col > TCellStorage::TableLastCol ||
        row > TCellStorage::TableLastRow)
        return errorValue(feRef);
    if (orNA)
        return s->GetCellValueOrNA(col, row);
    TFormulaValue ref;
    SetFormulaValueRef(ref, col, row);
    return s->GetCellValue(ref);
}

// Declared ahead because the calls form a ring: walk evaluates a function, which reads a cell
// through CellValue and nestedCell, which calls computeCell, which walks that cell's code.
TStackValue walk(TXLSWorkbook &owner, const std::uint8_t *code, int length, int available,
                 int sheetIndex, int col, int row, TFormulaCalcState &state);
TFormulaValue finalValue(TExcelFunctionEvaluate &stack, const TStackValue &top);

// The formula of a cell evaluated (the caller keeps the cell in calculation).
TFormulaValue computeCell(TXLSWorkbook &owner, TFormulaCalcState &state, int sheet, int col,
                          int row)
{
    TSheet *s = sheetAt(owner, sheet);
    // Looked up again here, so a cell that holds nothing to calculate still gives its stored
    // value.
    const TFormulaCell *f = s ? calculable(s->FindCell(col, row)) : nullptr;
    if (!f)
        return storedValue(owner, sheet, col, row, true);
    // Encoding a text costs far more than fetching ready code, so it is charged a fixed amount
    // plus its length. The charge stands outside the try block, so passing the work limit is not
    // turned into #NAME?.
    spend(state, f->IsExcel2007() ? TFormulaCalcState::EncodeWork + f->GetFormula2007().size() : 1);
    int length = 0;
    QByteArray code;   // a copy: the cell may be replaced while we work
    try {
        code = tokenCode(owner, *f, sheet, length, state.CodeBuffer);
    } catch (const EPqrswError &) {
        // With Sure set no guess is wanted, so the error goes up and the cell counts as failed.
        if (state.Sure)
            throw;
        return errorValue(feName);   // a text this library can not calculate
    }
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(code.constData());
    TStackValue top = walk(owner, bytes, length, int(code.size()), sheet, col, row, state);
    // The stack used by walk is gone by now; this one serves to resolve a result that is still a
    // reference, seen from this cell.
    TExcelFunctionEvaluate stack(&owner, sheet, col, row, state);
    return finalValue(stack, top);
}

TStackValue computeName(TXLSWorkbook &owner, TFormulaCalcState &state, int nameIndex,
                        int sheet, int col, int row);

// Works off a list of cells (and names) from the one asked for to those its chain needs first.
// When one raises, every cell on the list raises with it: each is remembered as failed.
void settle(TXLSWorkbook &owner, TFormulaCalcState &state, TNeedCell first)
{
    using TNameKey = TFormulaCalcState::TNameKey;
    // Sets or clears the in-calculation mark of an item, in the set for names or the set for
    // cells. These are the sets pushName and nestedCell test to detect a circle.
    auto mark = [&](const TNeedCell &c, bool in) {
        const auto key = TFormulaCalcState::Key(c.sheet, c.col, c.row);
        if (c.name) {
            if (in)
                state.NamesInCalc.insert(TNameKey{key, c.name});
            else
                state.NamesInCalc.erase(TNameKey{key, c.name});
        } else if (in) {
            state.InCalc.insert(key);
        } else {
            state.InCalc.erase(key);
        }
    };
    // Used as a stack: the last item is calculated next, those below wait for it. If A1 needs B1
    // and B1 needs C1, the list grows to A1, B1, C1; C1 is finished and removed, then B1 starts
    // again from its beginning and finds C1 in Calculated.
    std::vector<TNeedCell> work{first};
    // Every item on the list stays marked while it waits. A chain that leads back to a waiting
    // cell therefore meets #REF! instead of putting that cell on the list a second time, and so
    // the loop ends.
    mark(first, true);
    // Takes the marks off whatever is left on the list when an error leaves the function. Without
    // this a later calculation with the same state would take those cells for circular. It is
    // declared after work and mark because it refers to both and must be destroyed before them.
    struct Cleanup {
        std::vector<TNeedCell> &w;
        decltype(mark) &m;
        ~Cleanup()
        {
            for (const TNeedCell &c : w)
                m(c, false);
        }
    } cleanup{work, mark};
    while (!work.empty()) {
        // A copy, because push_back below may move the list's storage.
        const TNeedCell c = work.back();
        const auto key = TFormulaCalcState::Key(c.sheet, c.col, c.row);
        // An item that already has its result only needs its mark taken off.
        if (c.name ? state.Names.count(TNameKey{key, c.name}) != 0 : state.Calculated.count(key) != 0) {
            mark(c, false);
            work.pop_back();
            continue;
        }
        try {
            // Failures are remembered for cells only; a name that raised has no entry of its own.
            if (!c.name)
                throwIfFailed(state, key);
            if (c.name) {
                TStackValue v;
                {
                    DepthGuard g(state, false);
                    v = computeName(owner, state, c.name, c.sheet, c.col, c.row);
                }
                state.Names[TNameKey{key, c.name}] = std::move(v);
            } else {
                TFormulaValue v;
                {
                    // settle is entered with Depth 0, so each item on the list starts with the
                    // whole nesting allowance, however long the chain is.
                    DepthGuard g(state, true);
                    v = computeCell(owner, state, c.sheet, c.col, c.row);
                }
                state.Calculated[key] = v;
            }
            mark(c, false);
            work.pop_back();
        } catch (const TNeedCell &n) {
            // The item being calculated stays on the list below the new one and is restarted once
            // that is done. Its partial work is lost, but the cells it had finished are in
            // Calculated and are not done again.
            work.push_back(n);
            mark(n, true);
        } catch (const EPqrswError &e) {
            // emplace reports true only for a new entry, so cells that had already failed are not
            // charged again.
            std::int64_t failed = 0;
            for (const TNeedCell &w : work)
                if (!w.name)
                    failed += state.Failed.emplace(TFormulaCalcState::Key(w.sheet, w.col, w.row), e.message()).second;
            spend(state, failed * TFormulaCalcState::FailWork);
            throw;
        }
    }
}

// The value of a formula cell met during a calculation.
TFormulaValue nestedCell(TXLSWorkbook &owner, TFormulaCalcState &state, int sheet, int col,
                         int row)
{
    // The order of the tests matters: a finished result first, then the circle, then an earlier
    // failure, and the depth last, so that a cell is handed to settle only when it really has to
    // be calculated.
    const auto key = TFormulaCalcState::Key(sheet, col, row);
    const auto it = state.Calculated.find(key);
    if (it != state.Calculated.end())
        return it->second;
    if (state.InCalc.count(key))
        return errorValue(feRef);   // circular reference
    throwIfFailed(state, key);
    // Both limits guard the program's own call stack. Instead of going deeper the cell is thrown
    // to the outermost level, which calculates it with a fresh stack.
    if (state.CellDepth >= TFormulaCalcState::MaxCellDepth ||
        state.Depth >= TFormulaCalcState::MaxDepth)
        throw TNeedCell{sheet, col, row};
    state.InCalc.insert(key);
    // Clears the mark on each way out. When a TNeedCell passes, the cells between here and the
    // start are no longer in calculation, since they will be restarted.
    struct Out {
        TFormulaCalcState &s;
        std::uint64_t k;
        ~Out() { s.InCalc.erase(k); }
    } out{state, key};
    DepthGuard g(state, true);
    TFormulaValue v;
    try {
        // TNeedCell does not derive from EPqrswError, so it passes the handler below and the cell
        // is not recorded as failed just for being postponed.
        v = computeCell(owner, state, sheet, col, row);
    } catch (const EPqrswError &e) {
        state.Failed.emplace(key, e.message());
        spend(state, TFormulaCalcState::FailWork);
        throw;
    }
    state.Calculated[key] = v;
    return v;
}

// Runs root until it ends without asking for a cell. Each restart begins from nothing but finds
// more results in the state, so root must be repeatable and must keep no partial results of its
// own. Errors raised by settle go to the caller.
template <class F> auto drive(TXLSWorkbook &owner, TFormulaCalcState &state, F &&root)
{
    for (;;) {
        try {
            return root();
        } catch (const TNeedCell &n) {
            settle(owner, state, n);
        }
    }
}

// ---- Array constants ----

// The values of one array constant at pos; false when it is malformed or does not fit. The
// versions before Excel 97 store the counts (no columns meaning 256) and texts of an 8-bit
// length in the file's code page (codePage).
bool readArray(const std::uint8_t *p, int &pos, int limit, std::vector<TFormulaValue> &out, bool biff8,
               const QByteArray &codePage)
{
    // The head of an array takes three bytes: one for the columns and two for the rows.
    if (pos < 0 || limit - pos < 3)
        return false;
    // BIFF8 stores both counts less one, so a column byte of 3 means 4 columns. In the older form
    // the byte is the count itself.
    const int cols = biff8 ? p[pos] + 1 : p[pos] == 0 ? 256 : p[pos];
    const int rows = Load16(p + pos + 1) + (biff8 ? 1 : 0);
    int q = pos + 3;
    // The values are appended in their stored order as one flat list; the shape of the array is
    // not kept. Each item is checked against limit before it is read.
    for (int i = 0; i < rows * cols; ++i) {
        if (limit - q < 1)
            return false;
        TFormulaValue v;
        const std::uint8_t type = p[q];
        // The older text item is a type byte, a length byte and the characters, so a text of 5
        // takes 7 bytes.
        if (type == avString && !biff8) {
            if (limit - q < 2 || limit - q - 2 < p[q + 1])
                return false;
            SetFormulaValueString(v, FormulaText8(p + q + 2, p[q + 1], codePage));
            q += 2 + p[q + 1];
        } else if (type == avString) {
            // The BIFF8 text item has a head of four bytes: the type, a 16-bit character count and
            // a flag byte whose lowest bit means two bytes per character. A wide text of 5
            // characters takes 4 + 10 = 14 bytes.
            if (limit - q < 4)
                return false;
            const int n = Load16(p + q + 1);
            const bool wide = p[q + 3] & 1;
            const int bytes = wide ? 2 * n : n;
            if (limit - q - 4 < bytes)
                return false;
            QString s;
            s.reserve(n);
            for (int k = 0; k < n; ++k)
                s += wide ? QChar(Load16(p + q + 4 + 2 * k)) : QChar(p[q + 4 + k]);
            SetFormulaValueString(v, s);
            q += 4 + bytes;
        } else {
            // Every other item takes nine bytes, the type and eight of data, even where only the
            // first data byte counts, as with booleans and errors.
            if (limit - q < 9)
                return false;
            double d;
            // Copied with memcpy because the data may stand at any address, not just one aligned
            // for a double.
            std::memcpy(&d, p + q + 1, 8);
            switch (type) {
            case avEmpty: SetFormulaValueEmpty(v); break;
            case avNumber:
                // An infinity or NaN in the file becomes #NUM!, so the calculation does not start
                // from a number that is not finite.
                if (std::isfinite(d))
                    SetFormulaValueFloat(v, d);
                else
                    SetFormulaValueError(v, feNum);
                break;
            case avBoolean: SetFormulaValueBoolean(v, p[q + 1] != 0); break;
            case avError: v = errorOfCode(p[q + 1]); break;
            default: return false;
            }
            q += 9;
        }
        out.push_back(v);
    }
    // pos moves only after the whole array has been read, so the next array constant starts right
    // behind this one.
    pos = q;
    return true;
}

// Row and column of a BIFF8 or BIFF5 reference; relative parts of RefN/AreaN are offsets
// from (col, row).
void readRef(const std::uint8_t *p, int rowOff, int colOff, bool biff8, bool relative,
             int cellCol, int cellRow, int &c, int &r)
{
    // The column word carries two flags beside the column: 0x8000 for a relative row and 0x4000
    // for a relative column. Offsets wrap round the sheet: row word 0xFFFF seen from row 5 gives
    // (5 + 65535) & 0xFFFF = 4, and column word 0x40FF seen from column 3 gives 3 - 1 = 2.
    if (biff8) {
        const std::uint16_t rw = Load16(p + rowOff), cl = Load16(p + colOff);
        r = rw;
        c = cl & 0x3FFF;
        if (relative) {
            if (cl & 0x8000)
                r = (cellRow + rw) & 0xFFFF;
            if (cl & 0x4000)
                c = (cellCol + std::int8_t(cl & 0xFF)) & 0xFF;
        }
        return;
    }
    const std::uint16_t rw = Load16(p + rowOff);
    const std::uint8_t cl = p[colOff];
    // Before BIFF8 the flags stand in the row word, which leaves 14 bits for the row, and the
    // column is a single byte. A row offset of 0x3FFF from row 5 wraps to row 4.
    r = rw & 0x3FFF;
    c = cl;
    if (relative) {
        if (rw & 0x8000)
            r = (cellRow + (rw & 0x3FFF)) & 0x3FFF;
        if (rw & 0x4000)
            c = (cellCol + std::int8_t(cl)) & 0xFF;
    }
}

// The sheet that a REF index names, or an error index.
int sheetOfRef(TXLSWorkbook &owner, int refIndex, std::uint8_t &error, const TFormulaCalcState &state)
{
    const TExternalNames &ext = owner.FormulaHandler().ExternalNames();
    const int s = ext.ExtSheetToSheetIndex(refIndex);
    // Negative results and those from 0xF000 up are not sheets of this workbook. Both give -1
    // here, so a caller that must tell them apart asks ExtSheetToSheetIndex again, as walk does.
    if (s < 0 || s >= 0xF000 || s >= owner.Sheets().Count()) {
        error = feRef;
        return -1;
    }
    // A reference over several sheets is taken on its first sheet only.
    if (state.Sure && ext.ExtSheetLastIndex(refIndex) != s)
        throw EXLSError("A reference over several sheets is not calculated");
    return s;
}

// nameIndex is 1-based as in the token code. Zero or a number past the end gives null.
const TInternalName *definedName(TXLSWorkbook &owner, int nameIndex)
{
    TInternalNames &names = owner.GetInternalNames();
    return nameIndex >= 1 && nameIndex <= names.Count() ? names.GetItem(nameIndex - 1) : nullptr;
}

// The token code of a defined name walked for a cell (the caller keeps the name in calculation).
TStackValue computeName(TXLSWorkbook &owner, TFormulaCalcState &state, int nameIndex,
                        int sheetIndex, int col, int row)
{
    const TInternalName *name = definedName(owner, nameIndex);
    // The name's code is held by value, so it outlives the walk even if the name is changed
    // meanwhile.
    const QByteArray code = name ? name->Formula : QByteArray();
    const int length = name ? std::min<int>(name->FormulaSize, int(code.size())) : 0;
    // An unknown name and one without code both give #NAME?.
    if (length <= 0) {
        TStackValue e;
        SetFormulaValueError(e.Value, feName);
        return e;
    }
    return walk(owner, reinterpret_cast<const std::uint8_t *>(code.constData()), length,
                int(code.size()), sheetIndex, col, row, state);
}

// Pushes what a name stands for. It follows the same order as nestedCell: a finished result, then
// a circle, then the depth limit, then the calculation.
void pushName(TExcelFunctionEvaluate &stack, TXLSWorkbook &owner, int nameIndex,
              int sheetIndex, int col, int row, TFormulaCalcState &state)
{
    const TInternalName *name = definedName(owner, nameIndex);
    if (!name) {
        stack.PushError(feName);
        return;
    }
    // A name that stands for a function goes on the stack as text. EvaluateFunction takes it from
    // there as the function's name when function 338 is called.
    if (name->Options & nameFunction) {
        stack.PushString(name->GetName());
        return;
    }
    // The cell is part of the key, because a relative reference in the name gives another result
    // for another cell.
    const TFormulaCalcState::TNameKey key{TFormulaCalcState::Key(sheetIndex, col, row), nameIndex};
    const auto it = state.Names.find(key);
    if (it != state.Names.end()) {
        stack.Push(it->second);
        return;
    }
    if (state.NamesInCalc.count(key)) {
        stack.PushError(feRef);   // the name uses itself
        return;
    }
    if (state.Depth >= TFormulaCalcState::MaxDepth)
        throw TNeedCell{sheetIndex, col, row, nameIndex};
    state.NamesInCalc.insert(key);
    struct Out {
        TFormulaCalcState &s;
        TFormulaCalcState::TNameKey k;
        ~Out() { s.NamesInCalc.erase(k); }
    } out{state, key};
    DepthGuard g(state, false);
    TStackValue v = computeName(owner, state, nameIndex, sheetIndex, col, row);
    // The entry is kept as walk left it, so a name for an area stays a reference and a function
    // such as SUM still sees all its cells.
    state.Names[key] = v;
    stack.Push(std::move(v));
}

// The code is in postfix order: operands are pushed, operators and functions take theirs from the
// stack and push a result, and the entry on top at the end is the formula's value. length covers
// the tokens, available the tokens plus the array constants behind them. References stay
// references until an operator, a function or finalValue needs their value.
TStackValue walk(TXLSWorkbook &owner, const std::uint8_t *code, int length, int available,
                 int sheetIndex, int col, int row, TFormulaCalcState &state)
{
    // No code means an empty walk, which ends in the error raised for an empty stack below.
    if (!code || length < 0)
        length = 0;
    if (available < length)
        available = length;
    const int version = int(owner.Version());
    // Version 0, a workbook with no file version set, is read as BIFF8.
    const bool biff8 = version >= 6 || version == 0;
    TExcelFunctionEvaluate stack(&owner, sheetIndex, col, row, state);
    int arrayPos = length;   // array constants follow the token code
    int pos = 0;
    // Used for a token that is not known or is cut short. As the size of such a token can not be
    // relied on, the walk stops: with Sure set by an error, otherwise with the message text as the
    // result of the whole formula.
    auto unknown = [&](std::uint8_t c) {
        if (state.Sure)
            throw EXLSError(QString::asprintf("Unknown ptg[%.2X]", c));
        TStackValue v;
        SetFormulaValueString(v.Value, QString::asprintf("Unknown ptg[%.2X]", c));
        return v;
    };
    // A zero byte in the place of a token also ends the code.
    while (pos < length && code[pos] != 0) {
        spend(state, 1);
        const std::uint8_t c = code[pos];
        // Removes the operand class from the token, so that its reference, value and array forms
        // share one branch below.
        const std::uint8_t base = ptgBase(c);
        const std::uint8_t *d = code + pos + 1;
        const int left = length - pos;
        if (base == ptgExp || base == ptgTbl)
            throw EXLSError("Illegal ptg in formula");
        if (base >= ptgAdd && base <= ptgPercent) {
            stack.Operator(base);
            if (base == ptgConcat)
                spendText(state, stack.TopEntry());
            ++pos;
            continue;
        }
        // Parentheses are kept for the formula's text; the order of the tokens already holds the
        // order of calculation.
        if (base == ptgParen) {
            ++pos;
            continue;
        }
        // A left-out argument still takes a place on the stack, since the function takes its
        // arguments by count.
        if (base == ptgMissArg) {
            stack.PushEmpty();
            ++pos;
            continue;
        }
        if (base == ptgStr) {
            int size, n;
            bool wide = false;
            if (biff8) {
                if (left < 3)
                    return unknown(c);
                n = d[0];
                wide = d[1] & 1;
                // The size includes the token byte: five wide characters take 3 + 10 = 13 bytes,
                // five narrow ones 8.
                size = 3 + (wide ? 2 * n : n);
            } else {
                if (left < 2)
                    return unknown(c);
                n = d[0];
                size = 2 + n;
            }
            if (left < size)
                return unknown(c);
            const std::uint8_t *s = code + pos + (biff8 ? 3 : 2);
            QString text;
            if (biff8) {
                text.reserve(n);
                for (int k = 0; k < n; ++k)
                    text += wide ? QChar(Load16(s + 2 * k)) : QChar(s[k]);
            } else {
                text = FormulaText8(s, n, owner.FormulaHandler().CodePage());   // the file's code page
            }
            stack.PushString(text);
            pos += size;
            continue;
        }
        if (base == ptgAttr) {
            if (left < 4)
                return unknown(c);
            const std::uint8_t opt = d[0];
            int size = 4;
            // A jump table of 16-bit entries, one more than the count stored, follows the four
            // bytes. With a count of 3 the token takes 4 + 2 * 4 = 12 bytes.
            if (opt & attrChoose) {
                size = 4 + 2 * (Load16(d + 1) + 1);
                if (left < size)
                    return unknown(c);
            }
            // The other attributes are just stepped over, jumps included. So the code of every IF
            // branch is calculated, and the function then picks among the finished arguments.
            if (opt & attrSum)
                stack.EvaluateFunction(4, 1, col, row);   // SUM
            pos += size;
            continue;
        }
        // The size includes the token byte and is negative for a token without a fixed size.
        const int size = ptgFixedSize(base, biff8, false);
        if (size < 0 || left < size)
            return unknown(c);
        switch (base) {
        case ptgErr: stack.Push(errorOfCode(d[0])); break;
        case ptgBool: stack.PushBoolean(d[0] != 0); break;
        case ptgInt: stack.PushNumber(Load16(d)); break;
        case ptgNum: {
            double v;
            std::memcpy(&v, d, 8);
            stack.PushResult(v);
            break;
        }
        case ptgArray: {
            auto list = std::make_shared<std::vector<TFormulaValue>>();
            if (!readArray(code, arrayPos, available, *list, biff8, owner.FormulaHandler().CodePage()) || list->empty()) {
                stack.PushError(feValue);
                // Where a bad array ends is not known, so the position goes to the end of the data
                // and later array constants of this formula give #VALUE! too.
                arrayPos = available;
                break;
            }
            TStackValue e;
            // Value holds the first element for users that want a single value, while functions
            // over lists read all of List.
            e.Value = list->front();
            e.List = std::move(list);
            stack.Push(std::move(e));
            break;
        }
        case ptgFunc: case ptgFuncVar: {
            int number, count;
            if (base == ptgFunc) {
                number = Load16(d);
                if (number >= ExcelFunctionCount ||
                    ExcelFunctionTable[number].MinArgs == ExcelFunctionRefused) {
                    // The count of arguments is unknown: the formula as a whole is #NAME?.
                    TStackValue e;
                    SetFormulaValueError(e.Value, feName);
                    return e;
                }
                // This token carries no argument count; it comes from the function table.
                count = ExcelFunctionTable[number].MinArgs;
            } else {
                // The top bits of the count byte and of the function number are flags and are
                // masked off.
                count = d[0] & 0x7F;
                number = Load16(d + 1) & 0x7FFF;
                // Number 255 stands for a function called by name and is moved to 338, where
                // EvaluateFunction takes the first argument as the name.
                if (number == 255)
                    number = 338;
                else if (number >= ExcelFunctionCount ||
                         ExcelFunctionTable[number].MinArgs == ExcelFunctionRefused) {
                    // Here the count is known, so just this call becomes #NAME? and the rest of
                    // the formula goes on with it.
                    for (int k = 0; k < count; ++k)
                        stack.PopEntry();
                    stack.PushError(feName);
                    break;
                }
            }
            stack.EvaluateFunction(number, count, col, row);
            break;
        }
        case ptgName:
            if (biff8)
                pushName(stack, owner, Load16(d), sheetIndex, col, row, state);
            else if (version == 5)
                throw EXLSError("XXX ptgName");
            else
                stack.PushString(QStringLiteral("ptgName"));
            break;
        case ptgRef: case ptgRefN: {
            int cc, rr;
            readRef(d, 0, 2, biff8, base == ptgRefN, col, row, cc, rr);
            stack.PushRef(cc, rr);
            break;
        }
        case ptgArea: case ptgAreaN: {
            int c1, r1, c2, r2;
            const bool rel = base == ptgAreaN;
            readRef(d, 0, 4, biff8, rel, col, row, c1, r1);
            // Both rows come first and then both columns: rows at 0 and 2, columns at 4 and 6 in
            // BIFF8, or at 4 and 5 in the older form with its one-byte columns.
            readRef(d, 2, biff8 ? 6 : 5, biff8, rel, col, row, c2, r2);
            stack.PushArea(c1, r1, c2, r2);
            break;
        }
        case ptgMemArea: case ptgMemErr: case ptgMemNoMem: case ptgMemFunc:
            break;   // the sub-expression that follows is ordinary code
        case ptgRefErr: case ptgAreaErr: case ptgRefErr3d: case ptgAreaErr3d:
            stack.PushError(feRef);
            break;
        case ptgNameX: {
            if (!biff8) {
                stack.PushError(feName);
                break;
            }
            const int ref = Load16(d), nameIndex = Load16(d + 2);
            TExternalNames &ext = owner.FormulaHandler().ExternalNames();
            const int s = ext.ExtSheetToSheetIndex(ref);
            if (s == 0xFFFF || ref >= ext.ExtSheetCount()) {
                stack.PushError(feRef);
            } else if (s >= 0) {
                // The reference leads to a sheet of this workbook, so the name is one of its own
                // defined names.
                pushName(stack, owner, nameIndex, sheetIndex, col, row, state);
            } else {
                TFormulaValue v;
                try {
                    owner.GetExternNameValue(ref, nameIndex, v);
                    // The value kept for an external name carries a BIFF error code, which is
                    // turned into an fe* index here.
                    v = normalized(v);
                } catch (const EXLSError &) {
                    SetFormulaValueError(v, feRef);
                }
                stack.Push(v);
            }
            break;
        }
        case ptgRef3d: case ptgArea3d: {
            if (!biff8) {
                stack.PushError(feRef);
                break;
            }
            std::uint8_t err = 0;
            const int s = sheetOfRef(owner, Load16(d), err, state);
            if (s < 0) {
                // A cell of another workbook: the value the workbook keeps of it.
                const TExternalNames &ext = owner.FormulaHandler().ExternalNames();
                // sheetOfRef gives the same -1 for a deleted sheet and for another workbook, so
                // the index is asked for again. For another workbook the kept value is tried, and
                // that for single cells only; an area goes straight on to the error.
                if (ext.ExtSheetToSheetIndex(Load16(d)) == -1) {
                    TFormulaValue v;
                    bool cached = false;
                    if (base == ptgRef3d) {
                        int cc, rr;
                        readRef(d + 2, 0, 2, true, false, col, row, cc, rr);
                        try {
                            cached = ext.CachedValue(Load16(d), cc, rr, v);
                        } catch (const EXLSError &) {
                            cached = false;
                        }
                    }
                    if (cached) {
                        stack.Push(normalized(v));
                        break;
                    }
                    // Without Sure the reference becomes the #REF! that sheetOfRef has put in err.
                    if (state.Sure)
                        throw EXLSError("A reference to another workbook is not calculated");
                }
                stack.PushError(err);
                break;
            }
            if (base == ptgRef3d) {
                int cc, rr;
                // The first two bytes of the data are the EXTERNSHEET index, so the position
                // starts at d + 2. It is read as absolute, whatever its flags say.
                readRef(d + 2, 0, 2, true, false, col, row, cc, rr);
                stack.PushRef3d(cc, rr, s);
            } else {
                int c1, r1, c2, r2;
                readRef(d + 2, 0, 4, true, false, col, row, c1, r1);
                readRef(d + 2, 2, 6, true, false, col, row, c2, r2);
                stack.PushArea3d(c1, r1, c2, r2, s);
            }
            break;
        }
        default:
            return unknown(c);
        }
        // Reached from the switch alone; the branches above it have moved pos themselves.
        pos += size;
    }
    if (stack.Empty())
        throw EXLSError("Empty stack");
    return stack.PopEntry();
}

// Brings the last stack entry down to one plain value: the first element of a list, the cell's
// value for a reference as in =A1, anything else unchanged.
TFormulaValue finalValue(TExcelFunctionEvaluate &stack, const TStackValue &top)
{
    TFormulaValue v = top.List && !top.List->empty() ? top.List->front() : top.Value;
    switch (v.ValType) {
    case fvRef: case fvRef3d: case fvArea: case fvArea3d: {
        TFormulaValue r = stack.SingleValue(v);
        if (r.ValType == fvEmpty)
            SetFormulaValueError(r, feNA);   // a missing or blank cell
        return r;
    }
    default:
        return v;
    }
}

// ---- Numbers for the text functions ----

// Rounding half away from zero at the given decimals; the scaled value is first taken to 15
// significant digits, so that 1.005 rounds to 1.01 as it reads.
double roundHalfAway(double value, int decimals)
{
    if (!std::isfinite(value))
        return value;
    // Keeps the power of ten finite, since 10 to the 309th would overflow a double.
    decimals = std::clamp(decimals, -308, 308);
    const double scale = std::pow(10.0, std::abs(decimals));
    // Negative decimals round to the left of the point: 1234 at -2 becomes 12.34, then 12, then
    // 1200.
    double scaled = decimals >= 0 ? value * scale : value / scale;
    if (!std::isfinite(scaled))
        return value;   // so many decimals change nothing
    // In binary 1.005 * 100 comes out as 100.49999999999999. Written with 15 digits and read back
    // it is 100.5, which rounds to 101 and gives 1.01. From 1e15 on, 15 digits would cut off
    // digits of the whole part, so the value is left alone.
    if (std::fabs(scaled) < 1e15) {
        bool ok = false;
        const double approx = QString::number(scaled, 'g', 15).toDouble(&ok);
        if (ok)
            scaled = approx;
    }
    const double r = std::round(scaled);   // halves away from zero
    return decimals >= 0 ? r / scale : r * scale;
}

// Fixed-point text with thousands separators when grouped.
QString fixedText(double value, int decimals, bool grouped)
{
    const double r = roundHalfAway(value, decimals);
    // Negative decimals still round to tens or hundreds but show no digits after the point.
    const int shown = std::clamp(decimals, 0, 127);
    // The sign is left off until the end, so that the grouping below counts digits only.
    QString digits = QString::number(std::fabs(r), 'f', shown);
    if (grouped) {
        const qsizetype point = digits.indexOf(u'.');
        qsizetype end = point < 0 ? digits.size() : point;
        // Works from right to left, so a comma put in does not move the places still to come.
        // 1234567.89 gets one at 4 and then at 1, giving 1,234,567.89; the test i > 0 keeps 123456
        // from starting with a comma.
        for (qsizetype i = end - 3; i > 0; i -= 3)
            digits.insert(i, u',');
    }
    // The sign follows the rounded value: -0.001 at two decimals rounds to zero and shows as 0.00
    // without a minus.
    return r < 0 ? u'-' + digits : digits;
}

} // namespace

// ---------------------------------------------------------------------------------------------

TExcelFunctionEvaluate::TExcelFunctionEvaluate(TXLSWorkbook *owner, int sheetIndex, int col,
                                               int row, TFormulaCalcState &state)
    : TVarStack(owner, sheetIndex, col, row), FState(state)
{
    // The flattened arguments go into a list an earlier calculation left, so that a large area
    // read by formula after formula does not take fresh memory each time.
    if (!state.SpareFlat.empty()) {
        FFlat = std::move(state.SpareFlat.back());
        // The list leaves the state while it is in use, so an evaluator created for a nested
        // formula can not get the same one.
        state.SpareFlat.pop_back();
    }
}

TExcelFunctionEvaluate::~TExcelFunctionEvaluate()
{
    // clear keeps the memory, which is the point of handing the list on. The state holds at most
    // two spare lists.
    FFlat.clear();
    if (FFlat.capacity() > 0 && FState.SpareFlat.size() < 2)
        FState.SpareFlat.push_back(std::move(FFlat));
}

// The way functions here read cells: a cell with something to calculate goes through nestedCell,
// which may throw TNeedCell, and any other gives its stored value. orNA has no effect on a
// calculated cell. The bounds are tested before FindCell is called.
TFormulaValue TExcelFunctionEvaluate::CellValue(int sheet, int col, int row, bool orNA)
{
    TSheet *s = sheetAt(*FOwner, sheet);
    if (s && col >= 0 && row >= 0 && col <= TCellStorage::TableLastCol &&
        row <= TCellStorage::TableLastRow && calculable(s->FindCell(col, row)))
        return nestedCell(*FOwner, FState, sheet, col, row);
    return storedValue(*FOwner, sheet, col, row, orNA);
}

// Appends one argument to FFlat, a reference as the values of all its cells. The fields hold
// column and row, for an area the second column and row, and for a 3-D reference the sheet last:
// at 2 for a cell, at 4 for an area.
void TExcelFunctionEvaluate::flattenValue(const TFormulaValue &v, std::int64_t &budget)
{
    switch (v.ValType) {
    case fvRef: case fvRef3d: case fvArea: case fvArea3d: {
        const bool is3d = v.ValType == fvRef3d || v.ValType == fvArea3d;
        const bool area = v.ValType == fvArea || v.ValType == fvArea3d;
        int c1 = int(v.FVFields[0]), r1 = int(v.FVFields[1]);
        int c2 = area ? int(v.FVFields[2]) : c1, r2 = area ? int(v.FVFields[3]) : r1;
        const int sheet = is3d ? int(v.FVFields[area ? 4 : 2]) : FSheetIndex;
        // The corners can come in either order, for example after a relative reference has wrapped
        // round the sheet.
        if (c1 > c2)
            std::swap(c1, c2);
        if (r1 > r2)
            std::swap(r1, r2);
        // Counted in 64 bits and taken from the budget before any cell is read, so an area that is
        // too large costs no reading. The caller learns of it from the negative budget.
        const std::int64_t n = std::int64_t(c2 - c1 + 1) * (r2 - r1 + 1);
        budget -= n;
        if (budget < 0)
            return;
        spend(FState, n);
        for (int r = r1; r <= r2; ++r)
            for (int c = c1; c <= c2; ++c)
                FFlat.push_back(CellValue(sheet, c, r, true));
        return;
    }
    default:
        FFlat.push_back(v);
        return;
    }
}

// Turns the arguments into one list in FFlat, in argument order and each area row by row. On false
// FFlat is only partly filled and must not be used.
bool TExcelFunctionEvaluate::flatten(const std::vector<TStackValue> &args)
{
    FFlat.clear();
    std::int64_t budget = FState.MaxAreaCells;
    for (const TStackValue &a : args) {
        if (a.List) {
            for (const TFormulaValue &v : *a.List)
                flattenValue(v, budget);
        } else {
            flattenValue(a.Value, budget);
        }
        if (budget < 0)
            return false;
    }
    return true;
}

// The argument as one plain value: the first element of a list, or the value of the cell for a
// single reference. An area raises, as no one cell of it is meant.
TFormulaValue TExcelFunctionEvaluate::scalar(const TStackValue &arg)
{
    const TFormulaValue &v = arg.List && !arg.List->empty() ? arg.List->front() : arg.Value;
    if (v.ValType == fvArea || v.ValType == fvArea3d)
        throw EXLSError("[int] Cell reference is not possible here");
    return SingleValue(v);
}

// Text counts as true when it reads TRUE in any letter case; other text is false and not an error.
// For an error value the error given back is #VALUE!, whichever error came in, so a caller that
// wants the first error must keep the value itself, as IF does. References must be resolved before
// the call.
bool TExcelFunctionEvaluate::toBoolean(const TFormulaValue &v, bool &b, std::uint8_t &error) const
{
    switch (v.ValType) {
    case fvFloat: b = v.FVFloat != 0; return true;
    case fvBoolean: b = v.FVBoolean; return true;
    case fvString: b = v.FVString.toUpper() == StrTRUE; return true;
    case fvEmpty: b = false; return true;
    case fvError: error = feValue; return false;
    default: throw EXLSError("[int] Cell reference is not possible here");
    }
}

void TExcelFunctionEvaluate::EvaluateFunction(int funcNumber, int argCount, int col, int row)
{
    (void)col;
    (void)row;
    if (argCount < 0 || argCount > Count())
        throw EXLSError("Value is missing");
    // The arguments leave the stack in the order they were written. FArgs belongs to this
    // evaluator, and formulas calculated while it is in use have evaluators of their own, so they
    // do not disturb it.
    FArgs.assign(FItems.end() - argCount, FItems.end());
    FItems.resize(FItems.size() - size_t(argCount));
    // feNone marks a result nobody has set. If it is still there after the call the function was
    // not calculated, and the test below raises.
    TFormulaValue result = errorValue(feNone);

    if (funcNumber == 338) {
        FFuncName = QStringLiteral("ADDIN");
        if (FArgs.empty())
            throw EXLSError(QStringLiteral("Can not calculate function %1").arg(FFuncName));
        const TFormulaValue first = FArgs.front().Value;
        // The name itself could not be found, and its error becomes the result of the call.
        if (first.ValType == fvError) {
            result = first;
        } else {
            FFuncName = FormulaValueAsString(first);
            // The name is taken off, so the handler sees the function's real arguments only.
            FArgs.erase(FArgs.begin());
            callEvent(result);
        }
    } else {
        if (funcNumber < 0 || funcNumber >= ExcelFunctionCount)
            throw EXLSError(QStringLiteral("Can not calculate function %1").arg(funcNumber));
        const TExcelFunctions &f = ExcelFunctionTable[funcNumber];
        FFuncName = QString::fromLatin1(f.Name);
        if (argCount < f.MinArgs ||
            (f.MaxArgs != ExcelFunctionOpenEnded && argCount > f.MaxArgs))
            throw EXLSError(QStringLiteral("Wrong number of arguments (%1) to function %2")
                                .arg(argCount)
                                .arg(FFuncName));
        evaluateBuiltIn(funcNumber, result);
    }
    if (result.ValType == fvError && result.FVError == feNone)
        throw EXLSError(QStringLiteral("Can not calculate function %1").arg(FFuncName));
    Push(result);
}

// Hands a function not built in to the owner's OnFunction. With no handler, or one that leaves
// result alone, EvaluateFunction raises.
void TExcelFunctionEvaluate::callEvent(TFormulaValue &result)
{
    if (!FOwner || !FOwner->OnFunction)
        return;
    std::vector<TFormulaValue> args;
    args.reserve(FArgs.size());
    for (const TStackValue &a : FArgs) {
        TFormulaValue v = a.List && !a.List->empty() ? a.List->front() : a.Value;
        // The handler is not told the formula's sheet, so plain references are given that sheet
        // before they are passed on.
        if (v.ValType == fvRef)
            SetFormulaValueRef3d(v, v.FVFields[0], v.FVFields[1], std::uint32_t(FSheetIndex));
        else if (v.ValType == fvArea)
            SetFormulaValueArea3d(v, v.FVFields[0], v.FVFields[1], v.FVFields[2], v.FVFields[3],
                                  std::uint32_t(FSheetIndex));
        args.push_back(v);
    }
    FOwner->OnFunction(*FOwner, FFuncName, args, result);
}

void TExcelFunctionEvaluate::singleNumber(int funcNumber, TFormulaValue &result)
{
    const TFormulaValue v = scalar(FArgs.front());
    if (v.ValType == fvError) {
        result = v;
        return;
    }
    // Only numbers are taken: booleans, texts and blanks raise instead of being converted.
    if (v.ValType != fvFloat)
        throw EXLSError(QStringLiteral("Wrong type of argument in function %1").arg(FFuncName));
    const double x = v.FVFloat;
    double r = 0;
    switch (funcNumber) {
    case 15: r = std::sin(x); break;
    case 16: r = std::cos(x); break;
    case 17: r = std::tan(x); break;
    case 18: r = std::atan(x); break;
    case 21: r = std::exp(x); break;
    case 22:
    case 23:
        if (x <= 0) {
            SetFormulaValueError(result, feNum);
            return;
        }
        r = funcNumber == 22 ? std::log(x) : std::log10(x);
        break;
    case 24: r = std::fabs(x); break;
    case 25: r = std::floor(x); break;
    // Number 26, the sign: 1, -1 or 0.
    default: r = x > 0 ? 1 : x < 0 ? -1 : 0; break;
    }
    // A negative zero is turned into plain zero. A result that overflows, such as e to the 1000th,
    // becomes #NUM!.
    if (std::isfinite(r))
        SetFormulaValueFloat(result, r == 0 ? 0.0 : r);
    else
        SetFormulaValueError(result, feNum);
}

void TExcelFunctionEvaluate::lookup(TFormulaValue &result)
{
    const TFormulaValue key = scalar(FArgs[0]);
    if (key.ValType == fvError) {
        result = key;
        return;
    }
    // A vector: one row or one column of a sheet.
    struct Vec {
        // col and row are the first cell, dc and dr the step to the next one and n the number of
        // cells. B2:B5 becomes column 1, row 1, steps 0 and 1, and 4 cells.
        int sheet, col, row, dc, dr, n;
    };
    auto vecOf = [&](const TStackValue &a) {
        const TFormulaValue &v = a.Value;
        if (a.List || (v.ValType != fvRef && v.ValType != fvArea && v.ValType != fvRef3d &&
                       v.ValType != fvArea3d))
            throw EXLSError(
                QStringLiteral("Wrong type of argument to function %1").arg(FFuncName));
        const bool area = v.ValType == fvArea || v.ValType == fvArea3d;
        const bool is3d = v.ValType == fvRef3d || v.ValType == fvArea3d;
        int c1 = int(v.FVFields[0]), r1 = int(v.FVFields[1]);
        int c2 = area ? int(v.FVFields[2]) : c1, r2 = area ? int(v.FVFields[3]) : r1;
        if (c1 > c2)
            std::swap(c1, c2);
        if (r1 > r2)
            std::swap(r1, r2);
        const int sheet = is3d ? int(v.FVFields[area ? 4 : 2]) : FSheetIndex;
        // An area with more than one row and more than one column is no vector, and it raises.
        if (c1 != c2 && r1 != r2)
            throw EXLSError(
                QStringLiteral("Wrong type of argument to function %1").arg(FFuncName));
        return c1 == c2 ? Vec{sheet, c1, r1, 0, 1, r2 - r1 + 1}
                        : Vec{sheet, c1, r1, 1, 0, c2 - c1 + 1};
    };
    const Vec look = vecOf(FArgs[1]);
    // Without a third argument the value found in the searched vector is itself the result.
    const Vec res = FArgs.size() > 2 ? vecOf(FArgs[2]) : look;
    const bool keyText = key.ValType == fvString;
    double keyNum = 0;
    std::uint8_t err = 0;
    if (!keyText && !ToNumber(key, keyNum, err)) {
        SetFormulaValueError(result, err);
        return;
    }
    // Keeps the last position whose value is not above the key. With 10, 20, 30 and the key 25,
    // match becomes 0, then 1, and 30 ends the search, so the result is taken at position 1.
    int match = -1;
    for (int i = 0; i < look.n; ++i) {
        const TFormulaValue v =
            CellValue(look.sheet, look.col + i * look.dc, look.row + i * look.dr, false);
        int c;
        if (keyText && v.ValType == fvString)
            c = QString::compare(v.FVString.toUpper(), key.FVString.toUpper());
        else if (!keyText && (v.ValType == fvFloat || v.ValType == fvBoolean))
            c = (v.ValType == fvFloat ? v.FVFloat : v.FVBoolean) < keyNum   ? -1
                : (v.ValType == fvFloat ? v.FVFloat : v.FVBoolean) > keyNum ? 1
                                                                             : 0;
        else
            continue;   // values of another kind and blanks are passed over
        if (c > 0)
            break;   // the vector is sorted: nothing later can match
        match = i;
        if (c == 0)
            break;
    }
    // Either every value is above the key, or the result vector is shorter than the position
    // found.
    if (match < 0 || match >= res.n) {
        SetFormulaValueError(result, feNA);
        return;
    }
    result = CellValue(res.sheet, res.col + match * res.dc, res.row + match * res.dr, true);
}

// Works in two parts. The functions in the first switch take their arguments as they are, because
// they need a reference itself or a single value. Those below it share the flat list of all
// argument values.
void TExcelFunctionEvaluate::evaluateBuiltIn(int fn, TFormulaValue &result)
{
    switch (fn) {
    case 8: case 9: {   // ROW, COLUMN
        if (FArgs.empty()) {
            // The evaluator counts rows and columns from 0, the functions from 1.
            SetFormulaValueFloat(result, (fn == 8 ? FRow : FCol) + 1);
            return;
        }
        // The argument is looked at unresolved, since its position is wanted and not the cell's
        // value.
        const TFormulaValue &v = FArgs.front().List && !FArgs.front().List->empty()
                                     ? FArgs.front().List->front()
                                     : FArgs.front().Value;
        if (v.ValType != fvRef && v.ValType != fvArea && v.ValType != fvRef3d &&
            v.ValType != fvArea3d)
            throw EXLSError("Argument must be a reference");
        SetFormulaValueFloat(result, double(v.FVFields[fn == 8 ? 1 : 0]) + 1);
        return;
    }
    case 10: SetFormulaValueError(result, feNA); return;
    case 19: SetFormulaValueFloat(result, 3.141592653589793); return;
    case 28: lookup(result); return;
    case 1: {   // IF: its arguments are single values, a branch is not flattened
        bool b = false;
        std::uint8_t err = 0;
        const TFormulaValue cond = scalar(FArgs[0]);
        if (!toBoolean(cond, b, err)) {
            // Passes on the condition's own error, not the #VALUE! that toBoolean reports.
            result = cond;
            return;
        }
        if (b && FArgs.size() > 1)
            result = scalar(FArgs[1]);
        else if (!b && FArgs.size() > 2)
            result = scalar(FArgs[2]);
        return;
    }
    case 34: SetFormulaValueBoolean(result, true); return;
    case 35: SetFormulaValueBoolean(result, false); return;
    case 15: case 16: case 17: case 18: case 21: case 22: case 23: case 24: case 25: case 26:
        singleNumber(fn, result);
        return;
    default: break;
    }
    // Must list every case of the switch below. A number missing here goes to the owner's event,
    // even if it has a case there.
    static constexpr int builtIn[] = {0,  2,  3,  4,  5,  6,  7,  11, 12, 13,
                                      14, 27, 36, 37, 38, 39, 128, 336};
    if (std::find(std::begin(builtIn), std::end(builtIn), fn) == std::end(builtIn)) {
        callEvent(result);
        return;
    }
    if (!flatten(FArgs)) {
        if (FState.Sure)
            throw EXLSError(QStringLiteral("Too many cells for function %1").arg(FFuncName));
        SetFormulaValueError(result, feNum);
        return;
    }
    const std::vector<TFormulaValue> &a = FFlat;
    double x = 0;
    std::uint8_t err = 0;
    switch (fn) {
    case 0: {   // COUNT
        // Only numbers count; booleans, texts, blanks and errors among the values do not.
        const auto n = std::count_if(a.begin(), a.end(),
                                     [](const TFormulaValue &v) { return v.ValType == fvFloat; });
        SetFormulaValueFloat(result, double(n));
        return;
    }
    case 2: case 3: {   // ISNA, ISERROR
        // Over several values the answer is true only if it holds for each of them.
        bool all = true;
        for (const TFormulaValue &v : a)
            all = all && v.ValType == fvError && (fn == 3 || v.FVError == feNA);
        SetFormulaValueBoolean(result, all);
        return;
    }
    case 4: case 5: {   // SUM, AVERAGE
        double sum = 0;
        for (const TFormulaValue &v : a) {
            if (v.ValType == fvError || v.ValType == fvEmpty)
                continue;
            if (ToNumber(v, x, err))
                sum += x;
        }
        if (fn == 5) {
            if (a.empty()) {
                SetFormulaValueError(result, feDiv0);
                return;
            }
            sum /= double(a.size());
        }
        if (std::isfinite(sum))
            SetFormulaValueFloat(result, sum);
        else
            SetFormulaValueError(result, feNum);
        return;
    }
    case 6: case 7: {   // MIN, MAX
        double best = fn == 6 ? 1.7e308 : -1.7e308;
        for (const TFormulaValue &v : a) {
            if (v.ValType == fvError || !ToNumber(v, x, err)) {
                SetFormulaValueError(result, feValue);
                return;
            }
            best = fn == 6 ? std::min(best, x) : std::max(best, x);
        }
        SetFormulaValueFloat(result, best);
        return;
    }
    case 11: {   // NPV
        if (a.empty() || a[0].ValType != fvFloat) {
            SetFormulaValueError(result, feValue);
            return;
        }
        const double rate = a[0].FVFloat;
        // At this rate the factor would be zero and every payment would be divided by it.
        if (rate == -1) {
            SetFormulaValueError(result, feDiv0);
            return;
        }
        double npv = 0, factor = 1;
        for (size_t i = 1; i < a.size(); ++i) {
            if (a[i].ValType != fvFloat) {
                SetFormulaValueError(result, feValue);
                return;
            }
            // The first payment is discounted by one period already. At a rate of 0.1, payments of
            // 110 and 121 give 110 / 1.1 + 121 / 1.21 = 200.
            factor *= 1 + rate;
            npv += a[i].FVFloat / factor;
        }
        if (std::isfinite(npv))
            SetFormulaValueFloat(result, npv);
        else
            SetFormulaValueError(result, feNum);
        return;
    }
    case 12: {   // STDEV
        double sum = 0;
        for (const TFormulaValue &v : a) {
            if (v.ValType != fvFloat) {
                SetFormulaValueError(result, feValue);
                return;
            }
            sum += v.FVFloat;
        }
        // The sum of squares is divided by the count less one, so at least two values are needed.
        // For 2, 4, 6 the mean is 4, the squares add up to 8 and the result is the root of 8 / 2,
        // which is 2.
        if (a.size() < 2) {
            SetFormulaValueError(result, feDiv0);
            return;
        }
        const double mean = sum / double(a.size());
        double sq = 0;
        for (const TFormulaValue &v : a)
            sq += (v.FVFloat - mean) * (v.FVFloat - mean);
        const double sd = std::sqrt(sq / double(a.size() - 1));
        if (std::isfinite(sd))
            SetFormulaValueFloat(result, sd);
        else
            SetFormulaValueError(result, feNum);
        return;
    }
    case 13: case 14: {   // DOLLAR, FIXED
        if (a.empty() || !ToNumber(a[0], x, err)) {
            SetFormulaValueError(result, a.empty() ? feValue : err);
            return;
        }
        // Two decimals when the argument is missing or blank.
        double dec = 2;
        if (a.size() > 1 && a[1].ValType != fvEmpty && !ToNumber(a[1], dec, err)) {
            SetFormulaValueError(result, err);
            return;
        }
        if (dec > 127 || dec < -127) {
            SetFormulaValueError(result, feValue);
            return;
        }
        // Cut towards zero, so 2.9 gives 2 and -2.9 gives -2. The range has been tested before, so
        // the conversion to int can not overflow.
        const int decimals = int(std::trunc(dec));
        bool plain = false;
        // FIXED alone has this third argument; when true it leaves out the thousands separators.
        if (fn == 14 && a.size() > 2 && !toBoolean(a[2], plain, err)) {
            SetFormulaValueError(result, err);
            return;
        }
        QString t = fixedText(x, decimals, !plain);
        // The minus goes before the currency sign: -5.00 becomes -$5.00.
        if (fn == 13)
            t = t.startsWith(u'-') ? QStringLiteral("-$") + t.mid(1) : u'$' + t;
        SetFormulaValueString(result, t);
        return;
    }
    case 27: {   // ROUND
        double dec = 0;
        if (a.size() < 2 || !ToNumber(a[0], x, err) || !ToNumber(a[1], dec, err) ||
            a[0].ValType == fvError) {
            SetFormulaValueError(result, feValue);
            return;
        }
        // The clamp comes before the conversion because a double outside the range of int has no
        // defined result; roundHalfAway then narrows it further. Adding 0.0 turns a negative zero
        // into plain zero.
        SetFormulaValueFloat(result, roundHalfAway(x, int(std::clamp(dec, -400.0, 400.0))) + 0.0);
        return;
    }
    case 36: case 37: {   // AND, OR
        // Starts from the value that changes nothing, true for AND and false for OR. The loop does
        // not stop early, so an error after the deciding value still becomes the result.
        bool acc = fn == 36;
        for (const TFormulaValue &v : a) {
            bool b = false;
            if (!toBoolean(v, b, err)) {
                SetFormulaValueError(result, err);
                return;
            }
            acc = fn == 36 ? acc && b : acc || b;
        }
        SetFormulaValueBoolean(result, acc);
        return;
    }
    case 38: {   // NOT
        bool b = false;
        if (a.empty() || !toBoolean(a[0], b, err)) {
            SetFormulaValueError(result, feValue);
            return;
        }
        SetFormulaValueBoolean(result, !b);
        return;
    }
    case 39: {   // MOD
        double dv = 0;
        if (a.size() < 2 || !ToNumber(a[0], x, err) || !ToNumber(a[1], dv, err)) {
            SetFormulaValueError(result, feValue);
            return;
        }
        if (dv == 0) {
            SetFormulaValueError(result, feDiv0);
            return;
        }
        // The result takes the sign of the divisor: -7 by 3 gives -7 - 3 * -3 = 2, and 7 by -3
        // gives 7 - 9 = -2.
        const double m = x - dv * std::floor(x / dv);
        if (std::isfinite(m))
            SetFormulaValueFloat(result, m == 0 ? 0.0 : m);
        else
            SetFormulaValueError(result, feNum);
        return;
    }
    case 128: {   // ISNUMBER
        bool all = true;
        for (const TFormulaValue &v : a)
            all = all && v.ValType == fvFloat;
        SetFormulaValueBoolean(result, all);
        return;
    }
    case 336: {   // CONCATENATE
        QString t;
        for (const TFormulaValue &v : a) {
            if (v.ValType == fvError) {
                result = v;
                return;
            }
            const QString part = ToText(v);
            // Tested before the part is appended, so the text never grows past the limit.
            if (t.size() + part.size() > MaxTextLength) {
                SetFormulaValueError(result, feValue);
                return;
            }
            t += part;
        }
        spend(FState, t.size());
        SetFormulaValueString(result, t);
        return;
    }
    default:
        return;
    }
}

// ---------------------------------------------------------------------------------------------

void CalculateFormula(TXLSWorkbook &owner, const std::uint8_t *code, int length,
                      TFormulaValue &result, int options, int sheetIndex, int col, int row,
                      TFormulaCalcState &cells, int available)
{
    (void)options;
    // Built to be run more than once: each run makes its own stacks and starts from the first
    // token.
    auto root = [&] {
        TStackValue top = walk(owner, code, length, available, sheetIndex, col, row, cells);
        TExcelFunctionEvaluate stack(&owner, sheetIndex, col, row, cells);
        return finalValue(stack, top);
    };
    // Only the outermost call catches TNeedCell. Inside a running calculation the throw must pass
    // through to the level that started it, where the call stack is short again.
    result = cells.Depth == 0 ? drive(owner, cells, root) : root();
}

TFormulaValue EvaluateFormula(TXLSWorkbook &owner, const QByteArray &code, int tokenSize,
                              int sheetIndex, int col, int row)
{
    // The state lives for this one call, so nothing calculated here is kept for the next. code may
    // go on after tokenSize with the data of array constants, hence its full size is passed as
    // well.
    TFormulaCalcState state;
    TFormulaValue v;
    CalculateFormula(owner, reinterpret_cast<const std::uint8_t *>(code.constData()),
                     std::min<int>(tokenSize, int(code.size())), v, 0, sheetIndex, col, row,
                     state, int(code.size()));
    return v;
}

TFormulaValue CalculateFormulaCell(TXLSWorkbook &owner, TFormulaCalcState &state, int sheetIndex,
                                   int col, int row)
{
    TSheet *s = sheetAt(owner, sheetIndex);
    if (!s || col < 0 || row < 0 || col > TCellStorage::TableLastCol ||
        row > TCellStorage::TableLastRow)
        return errorValue(feRef);
    if (!calculable(s->FindCell(col, row)))
        return storedValue(owner, sheetIndex, col, row, true);
    const auto key = TFormulaCalcState::Key(sheetIndex, col, row);
    const auto it = state.Calculated.find(key);
    if (it != state.Calculated.end())
        return it->second;
    // Within a running calculation the depth rules of nestedCell apply and its TNeedCell goes up
    // to the outer level; from outside, settle does the work itself.
    if (state.Depth > 0)
        return nestedCell(owner, state, sheetIndex, col, row);
    if (state.InCalc.count(key))
        return errorValue(feRef);
    throwIfFailed(state, key);
    settle(owner, state, TNeedCell{sheetIndex, col, row});
    // settle returns only when its list is empty, which means the first cell has its result; any
    // failure has raised before this line.
    return state.Calculated.at(key);
}


namespace {

// Stores a calculated result in its formula cell (a cell whose result changes kind becomes a
// formula cell of the new kind).
void storeResult(TSheet *s, const TFormulaCell *f, int col, int row, const TFormulaValue &v)
{
    // The cell's kind follows from the kind of the result, so a formula that gave a number before
    // and now gives text changes its cell type.
    TFormulaCellResult r;
    int type = ctNumberFormula;
    switch (v.ValType) {
    case fvFloat: r.Number = v.FVFloat; break;
    case fvBoolean:
        type = ctBooleanFormula;
        r.Byte = v.FVBoolean ? 1 : 0;
        break;
    case fvError:
        type = ctErrorFormula;
        // An index outside the known errors is stored as #VALUE!.
        r.Byte = std::uint8_t(v.FVError >= 1 && v.FVError <= feNA ? v.FVError : feValue);
        break;
    case fvString:
        type = ctStringFormula;
        r.Text = v.FVString;
        break;
    default:
        type = ctStringFormula;   // an empty result
        break;
    }
    // With the kind unchanged the value is set in place. Otherwise the sheet gets a new formula
    // cell at the same position, and f must not be used after that.
    if (f->CellType() == type) {
        auto *m = const_cast<TFormulaCell *>(f);
        m->SetHasValue(true);
        switch (type) {
        case ctNumberFormula: static_cast<TNumberFormulaCell *>(m)->Value = r.Number; break;
        case ctBooleanFormula: static_cast<TBooleanFormulaCell *>(m)->ValueByte = r.Byte; break;
        case ctErrorFormula: static_cast<TErrorFormulaCell *>(m)->ErrorIndex = r.Byte; break;
        default: static_cast<TStringFormulaCell *>(m)->Value = r.Text; break;
        }
        return;
    }
    if (f->IsExcel2007()) {
        s->AddFormulaCell2007(col, row, f->FormatIndex(), type, f->GetFormula2007(), f->SharedIndex(),
                              f->Option2007(), r);
        return;
    }
    // Taken out first, as adding the new cell replaces the one f points to.
    const QByteArray code = f->Formula();
    const std::uint32_t second = f->SecondCount();
    s->AddFormulaCell(col, row, f->FormatIndex(), type, code, second, r);
}

} // namespace

int CalculateSheet(TXLSWorkbook &owner, int sheetIndex)
{
    TSheet *s = sheetAt(owner, sheetIndex);
    if (!s)
        throw EXLSError("List index out of bounds");
    // Positions are listed, not pointers, since storing a result may replace a cell.
    std::vector<std::pair<int, int>> cells;
    s->Cells().ForEachCell([&](TCell *c) {
        if (calculable(c))
            cells.emplace_back(c->Col(), c->Row());
    });
    // One state for the whole sheet, so a cell that many formulas use is calculated once.
    TFormulaCalcState state;
    // All cells are calculated before any is stored. If one raises, the sheet keeps all its old
    // results.
    for (const auto &[col, row] : cells)
        CalculateFormulaCell(owner, state, sheetIndex, col, row);
    for (const auto &[col, row] : cells) {
        const auto *f = calculable(s->FindCell(col, row));
        if (!f)
            continue;
        storeResult(s, f, col, row, state.Calculated.at(TFormulaCalcState::Key(sheetIndex, col, row)));
    }
    return int(cells.size());
}

int CalculateUnvalued(TXLSWorkbook &owner, std::int64_t work)
{
    TFormulaCalcState state;
    // A result that would be a guess, such as one for an unknown token or another workbook's cell,
    // raises instead, and the cell stays without a value.
    state.Sure = true;
    // A negative amount would mean no limit, so it is raised to zero.
    state.WorkLeft = std::max<std::int64_t>(work, 0);
    const auto unvalued = [](const TCell *c) {
        const TFormulaCell *f = calculable(c);
        return f && f->IsExcel2007() && !f->HasValue();
    };
    // The cells without a value counted so far (those of the sheets up to counted), and those
    // of them given their value.
    int targets = 0, stored = 0, counted = -1;
    // The results so far go into their cells: a cell that has its value is read from the cell
    // from then on, so that the state need not hold the results of a whole large workbook.
    auto store = [&] {
        // Called between cells, never during a calculation, so no walk is using the results
        // dropped here.
        for (const auto &[key, v] : state.Calculated) {
            // Takes the key apart: the column in the low 16 bits, the row in the next 24 and the
            // sheet above them. Sheet 1, row 2, column 3 is (1 << 40) + (2 << 16) + 3.
            const int sheet = int(key >> 40), row = int((key >> 16) & 0xFFFFFF), col = int(key & 0xFFFF);
            TSheet *s = sheetAt(owner, sheet);
            const TFormulaCell *f = s ? calculable(s->FindCell(col, row)) : nullptr;
            // Calculated also holds cells that were not asked for here, such as those with Excel
            // 97 code. Only texts still without a value are stored.
            if (f && f->IsExcel2007() && !f->HasValue()) {
                storeResult(s, f, col, row, v);
                stored += sheet <= counted;   // a later sheet's cell is not counted when it comes
            }
        }
        // Failed is kept, so the cells that raised are not tried again.
        state.Calculated = {};
        state.Names = {};
    };
    // The cells to calculate are listed at most so many at a time, from where the list before
    // ended. Each costs at least the work of an encoding, so one list holds as many as the
    // work allows and a sheet is walked once.
    const auto most = std::size_t(std::clamp<std::int64_t>(state.WorkLeft / TFormulaCalcState::EncodeWork,
                                                           4096, std::int64_t(1) << 20));
    std::vector<std::pair<int, int>> cells;
    for (int sheetIndex = 0; sheetIndex < owner.Sheets().Count() && state.WorkLeft > 0; ++sheetIndex) {
        TSheet *s = owner.GetSheet(sheetIndex);
        int afterCol = -1, afterRow = -1;   // listed up to this cell
        for (bool more = true; more && state.WorkLeft > 0;) {
            more = false;
            cells.clear();
            // The cells of a sheet are counted on its first pass only; further passes just list
            // the next ones.
            const bool count = counted < sheetIndex;
            s->Cells().ForEachCell([&](TCell *c) {
                if (!unvalued(c))
                    return;
                targets += count;
                const int col = c->Col(), row = c->Row();
                // Skips what earlier passes listed. This needs ForEachCell to go row by row and by
                // column within a row.
                if (row < afterRow || (row == afterRow && col <= afterCol))
                    return;
                if (cells.size() < most)
                    cells.emplace_back(col, row);
                else
                    more = true;
            });
            counted = sheetIndex;
            for (const auto &[col, row] : cells) {
                if (state.WorkLeft <= 0)
                    break;
                // A failure marks every cell on settle's list, so a cell can have failed before
                // its own turn comes.
                if (state.Failed.count(TFormulaCalcState::Key(sheetIndex, col, row)))
                    continue;   // failed with a cell calculated before
                try {
                    CalculateFormulaCell(owner, state, sheetIndex, col, row);
                } catch (const EPqrswError &) {
                    // keeps having no value
                }
                // Bounds the memory the results take. Cells stored here count as having a value
                // from now on and are read directly.
                if (state.Calculated.size() >= 65536)
                    store();
            }
            // The next pass goes on behind the last cell listed, whether that cell got a value or
            // not.
            if (!cells.empty()) {
                afterCol = cells.back().first;
                afterRow = cells.back().second;
            }
        }
    }
    store();
    // What remains are cells that raised or were not reached before the work ran out.
    int left = targets - stored;
    if (state.WorkLeft > 0)
        return left;
    // Cells of sheets not visited when the work ran out keep having no value too.
    for (int sheetIndex = counted + 1; sheetIndex < owner.Sheets().Count(); ++sheetIndex)
        owner.GetSheet(sheetIndex)->Cells().ForEachCell([&](TCell *c) { left += unvalued(c); });
    if (left > 0)
        owner.ReadLeftOut << QStringLiteral("%1 formula(s) without a value not calculated: the calculation on read "
                                            "stopped at the bound of its work")
                                 .arg(left);
    return left;
}
