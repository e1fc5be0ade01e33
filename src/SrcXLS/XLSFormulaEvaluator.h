#pragma once
// The formula evaluator: computes the value of BIFF formula token code for one cell of one
// sheet. A stack machine over TVarStack; the built-in functions it knows are evaluated by
// TExcelFunctionEvaluate, every other function goes to the workbook's OnFunction event.
//
// Referenced formula cells are calculated on the way, once per calculation state, and so are
// defined names (once per cell they are used for). A cell that is reached again while it is
// being calculated (a circular reference) and a defined name that uses itself give #REF!. Long
// chains of cells and of names that refer to each other are calculated from the far end on a
// work list, so their length is not bound by the machine stack. A cell whose calculation
// raised raises again at once, with the same message, for every calculation that needs it.
#include "XLSVarStack.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class TXLSWorkbook;

// The cells in calculation and the cells calculated so far. One state may serve many
// calculations of the same workbook while no cell changes.
class TFormulaCalcState {
public:
    // Nested cell calculations before the innermost cell is put on the work list.
    static constexpr int MaxCellDepth = 48;
    // Nested calculations of every kind (cells and defined names) before the innermost is put
    // on the work list.
    static constexpr int MaxDepth = 160;

    // A defined name (its index) calculated for a cell (its Key).
    struct TNameKey {
        std::uint64_t Cell;
        int Name;
        bool operator==(const TNameKey &o) const { return Cell == o.Cell && Name == o.Name; }
    };
    struct TNameKeyHash {
        std::size_t operator()(const TNameKey &k) const
        {
            return std::hash<std::uint64_t>()(k.Cell ^ (std::uint64_t(std::uint32_t(k.Name)) * 0x9E3779B97F4A7C15ULL));
        }
    };

    static std::uint64_t Key(int sheet, int col, int row)
    {
        return (std::uint64_t(std::uint16_t(sheet)) << 40) |
               (std::uint64_t(std::uint32_t(row) & 0xFFFFFF) << 16) | std::uint16_t(col);
    }
    void Clear()
    {
        Calculated.clear();
        Failed.clear();
        Names.clear();
        InCalc.clear();
        NamesInCalc.clear();
        CellDepth = Depth = 0;
    }

    // Most cells that the areas of one function call may bring; more give #NUM!.
    std::int64_t MaxAreaCells = std::int64_t(1) << 20;
    // Sure: a formula this library can not calculate as the spreadsheet programs do (an
    // unknown token, a text it can not encode, areas beyond MaxAreaCells) raises instead of
    // giving a stand-in value, so that the cell can keep having none.
    bool Sure = false;
    // Work left (tokens walked, area cells read and characters of text made) when not
    // negative; the calculation raises when it runs out.
    std::int64_t WorkLeft = -1;
    // The work of a formula text encoded, besides its characters: encoding it and setting up
    // its walk take some microseconds, where an area cell read takes some nanoseconds.
    static constexpr std::int64_t EncodeWork = 32;
    // The work of a cell whose calculation raised: the raise goes back through the encoder
    // and every nested calculation, a few times the work of an encoding.
    static constexpr std::int64_t FailWork = 256;
    std::unordered_map<std::uint64_t, TFormulaValue> Calculated;
    // The cells whose calculation raised, with the message.
    std::unordered_map<std::uint64_t, QString> Failed;
    std::unordered_map<TNameKey, TStackValue, TNameKeyHash> Names;
    std::unordered_set<std::uint64_t> InCalc;
    std::unordered_set<TNameKey, TNameKeyHash> NamesInCalc;
    // Where formula text is encoded (its code is copied out before it is walked).
    std::vector<std::uint8_t> CodeBuffer;
    // Lists of flattened arguments kept for the next function calls.
    std::vector<std::vector<TFormulaValue>> SpareFlat;
    int CellDepth = 0;
    int Depth = 0;
};

class TExcelFunctionEvaluate : public TVarStack {
public:
    TExcelFunctionEvaluate(TXLSWorkbook *owner, int sheetIndex, int col, int row,
                           TFormulaCalcState &state);
    ~TExcelFunctionEvaluate() override;

    // Pops argCount values, evaluates the function and pushes its result.
    virtual void EvaluateFunction(int funcNumber, int argCount, int col, int row);

    TFormulaCalcState &State() { return FState; }

protected:
    TFormulaValue CellValue(int sheet, int col, int row, bool orNA) override;

private:
    // The arguments flattened: references by their cell's value, areas by the values of all
    // their cells row by row (a missing or blank cell gives #N/A). False when the areas hold
    // too many cells.
    bool flatten(const std::vector<TStackValue> &args);
    void flattenValue(const TFormulaValue &v, std::int64_t &budget);
    // A single value where one is needed: raises for a reference area.
    TFormulaValue scalar(const TStackValue &arg);
    bool toBoolean(const TFormulaValue &v, bool &b, std::uint8_t &error) const;
    void evaluateBuiltIn(int funcNumber, TFormulaValue &result);
    void singleNumber(int funcNumber, TFormulaValue &result);
    void lookup(TFormulaValue &result);
    void callEvent(TFormulaValue &result);

    TFormulaCalcState &FState;
    std::vector<TStackValue> FArgs;
    std::vector<TFormulaValue> FFlat;
    QString FFuncName;
};

// Evaluates token code (length: bytes of tokens; available: bytes readable from code, the
// data of array constants included, -1 for length) and writes the result. Options bit 0 is
// accepted for compatibility: references always stay references until a value is needed.
void CalculateFormula(TXLSWorkbook &owner, const std::uint8_t *code, int length,
                      TFormulaValue &result, int options, int sheetIndex, int col, int row,
                      TFormulaCalcState &cells, int available = -1);

// Token code evaluated for the cell (col, row) of a sheet with a fresh state.
TFormulaValue EvaluateFormula(TXLSWorkbook &owner, const QByteArray &code, int tokenSize,
                              int sheetIndex, int col, int row);

// The value of a cell; a formula cell is calculated (once per state).
TFormulaValue CalculateFormulaCell(TXLSWorkbook &owner, TFormulaCalcState &state, int sheetIndex,
                                   int col, int row);

// Calculates every formula cell of a sheet that holds BIFF token code and stores the results
// in the cells (a cell whose result changes kind becomes a formula cell of the new kind).
// Returns the number of cells calculated.
int CalculateSheet(TXLSWorkbook &owner, int sheetIndex);

// Calculates the formula cells of every sheet that came without a value (an .xlsx package's
// formulas as openpyxl writes them) and stores their results. A cell whose formula this
// library can not calculate as the spreadsheet programs do (a function it does not know, a text
// it can not encode) keeps having none, and so does every cell left when the work (tokens
// walked, formula text encoded, area cells read and characters of text made, over the whole
// workbook) runs out: then one line of the workbook's ReadLeftOut gives their count. Returns
// the number of cells that keep having no value.
int CalculateUnvalued(TXLSWorkbook &owner, std::int64_t work);
