#pragma once
// The cell records of one sheet: turns the sheet's cells into BIFF cell records on the record
// stream, at the place of the sheet sub-stream where the cell table belongs. Runs of numbers
// collapse into MULRK, runs of blanks into MULBLANK; strings are LABELSST (Excel 97) or LABEL;
// formula cells carry their results and companion records (ARRAY, STRING).
//
// A number is written in RK form only when the RK value decodes to the same double bit for
// bit; anything else is a NUMBER. A cell beyond the last column or row of the BIFF formats
// (255, 65535) raises: it is never silently left out of the file.
#include "XLSTypes.h"

#include <cstdint>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

class QString;
class TCell;
class TSheet;
class TXLSStream;
class TXLSWorkbook;

// The RK value of a double, when one decodes to exactly the same bits (forms tried in the
// order of the format: as is, then times 100; the float form before the integer form).
bool XLSEncodeRK(double value, std::uint32_t &rk);

class TSheetCellWriter {
public:
    TSheetCellWriter(TXLSWorkbook &workbook, TSheet &sheet, TXLSStream &stream,
                     TExcelVersion version);

    // All cells of the sheet in row-major order. Any error is raised again as
    // "Error on writing record # %d" + CR LF + the first message, with the 1-based number of
    // the cell being written.
    void WriteCellRecords();
    // MERGEDCELLS records of the sheet's merged areas (Excel 97 targets).
    void WriteMergedCells();

    // The format index written for a cell's format index.
    int OutputFormatIndex(int formatIndex) const;

private:
    // The longest formula result text an Excel 97 file is given (the longest text of a cell),
    // in a STRING record and the CONTINUE records that follow it.
    static constexpr int MaxStringRecordChars = 32767;
    struct RKEntry {
        std::uint16_t Format;
        std::uint32_t RK;
    };
    void writeCell(TCell *cell);
    bool addToRKCache(int col, int row, int format, std::uint32_t rk);
    void flushRKCache();
    void writeNumber(int col, int row, int format, double value);
    void writeBlanks(TCell *first);
    void writeString(TCell *cell, int format);
    void writeFormula(TCell *cell, int format);
    void writeFormulaValue(TCell *cell, int format, const QString &why);
    void writeStringRecord(const QString &text);
    // A package's array formulas (the package keeps their areas by their first cells): the
    // first cell's formula goes into an ARRAY record, every cell of the area refers to it.
    struct ArrayArea {
        int Col1, Row1, Col2, Row2;
    };
    void findPackageArrays();
    const ArrayArea *packageArrayAt(int col, int row) const;
    void writeArrayMember(TCell *cell, int format, const ArrayArea &area);
    void record(std::uint16_t id, const std::uint8_t *data, int length);

    TXLSWorkbook &FWorkbook;
    TSheet &FSheet;
    TXLSStream &FStream;
    TExcelVersion FVersion;
    int FMaxRecordSize;
    std::vector<RKEntry> FRK;
    int FRKRow = -1;
    int FRKFirstCol = -1;
    int FRKLastCol = -1;
    int FLastRow = -1;
    std::vector<std::uint8_t> FBuf;
    std::map<std::pair<int, int>, ArrayArea> FArrays;                 // by (column, row) of the first cell
    std::unordered_map<std::uint64_t, const ArrayArea *> FArrayCells;  // the other cells
};
