/*
 * Walks a sheet's cells once, in the order the cell store gives them, and turns them into binary
 * cell records on the output stream. WriteCellRecords first collects the areas of the package's
 * array formulas, then hands cells one by one to writeCell, which picks a writer by cell type.
 * Numbers that fit the short RK form wait in FRK until the run breaks, so flushRKCache has to run
 * once more after the last cell. The cell writers build their data in the shared buffer FBuf, so
 * one record must be sent before the next is begun. All output passes through record(), which
 * enforces the size limit of the target version. WriteMergedCells is independent of the cell walk
 * and uses its own buffer.
 */
#include "XLSWriteBIFFCells.h"

#include "XLSCell.h"
#include "XLSError.h"
#include "XLSPtg.h"
#include "XLSSST.h"
#include "XLSStream.h"
#include "XLSUtils.h"
#include "XLSWorkbook.h"
#include "XLSWorkbookSheet.h"
#include "ooxml/XLSPackageData.h"
#include "platform/CodePage.h"

#include <algorithm>
#include <cstring>
#include <span>

namespace {


// The last column and row a BIFF file can hold.
constexpr int BIFFLastCol = 255;
constexpr int BIFFLastRow = 65535;
// A run stays within one row, and columns 0 to 255 give at most 256 numbers.
constexpr int MaxRKRun = 256;

// Writes the low byte first and drops anything above 16 bits, so callers check ranges beforehand.
// For example 0x1234 is stored as 34 12.
inline void put16(std::uint8_t *p, std::uint32_t v)
{
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}

inline void put32(std::uint8_t *p, std::uint32_t v)
{
    put16(p, v);
    put16(p + 2, v >> 16);
}

// Gives the raw bit pattern, so comparisons made with it tell -0.0 from 0.0, which a plain == on
// doubles would treat as equal.
inline std::uint64_t bitsOf(double v)
{
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    return bits;
}

inline void putDouble(std::uint8_t *p, double v)
{
    const std::uint64_t bits = bitsOf(v);
    put32(p, std::uint32_t(bits));
    put32(p + 4, std::uint32_t(bits >> 32));
}

// Row, column and format index: the first 6 bytes of every cell record.
inline void putCellHeader(std::uint8_t *p, int row, int col, int format)
{
    put16(p, std::uint32_t(row));
    put16(p + 2, std::uint32_t(col));
    put16(p + 4, std::uint32_t(format));
}

[[noreturn]] void outsideLimits(int col, int row)
{
    throw EXLSError(QString::asprintf(
        "Cell at C=%d,R=%d is beyond the last column (%d) or row (%d) of the file format", col,
        row, BIFFLastCol, BIFFLastRow));
}

} // namespace

// Makes up to four attempts and accepts one only if DecodeRK gives back the identical bits. Bit 0
// of the result marks a value stored times 100, bit 1 marks the integer form. When nothing fits it
// returns false and leaves rk untouched. For example 1.0 has the bits 3FF00000 00000000 and is
// taken at once in the float form, as 0x3FF00000.
bool XLSEncodeRK(double value, std::uint32_t &rk)
{
    const std::uint64_t want = bitsOf(value);
    for (int pass = 0; pass < 2; ++pass) {
        const bool times100 = pass == 1;
        const double x = times100 ? value * 100.0 : value;
        const std::uint64_t bits = bitsOf(x);
        std::uint32_t candidate;
        bool have = false;
        // The float form keeps just the upper 30 bits of the double. The low 32 bits and the two
        // bits that become flags must therefore be zero, or the value would change.
        if ((bits & 0xFFFFFFFFu) == 0 && ((bits >> 32) & 3u) == 0) {
            candidate = std::uint32_t(bits >> 32) | (times100 ? 1u : 0u);
            have = bitsOf(DecodeRK(candidate)) == want;
        }
        // The integer form holds a signed 30-bit number, hence the bounds. They are tested before
        // the cast because converting NaN or a huge double to an integer is undefined. For example
        // 524289 needs one bit more than the float form keeps, so it ends up here as (524289 << 2)
        // | 2 = 0x200006.
        if (!have && x == x && x >= -536870912.0 && x <= 536870911.0 && x == double(std::int64_t(x))) {
            candidate = (std::uint32_t(std::int32_t(x)) << 2) | 2u | (times100 ? 1u : 0u);
            have = bitsOf(DecodeRK(candidate)) == want;
        }
        // The first match wins, so the times 100 pass is reached only when the plain value has
        // neither form.
        if (have) {
            rk = candidate;
            return true;
        }
    }
    return false;
}

TSheetCellWriter::TSheetCellWriter(TXLSWorkbook &workbook, TSheet &sheet, TXLSStream &stream,
                                   TExcelVersion version)
    : FWorkbook(workbook), FSheet(sheet), FStream(stream), FVersion(version),
      FMaxRecordSize(version < xvExcel97 ? MAXRECSIZE_50 : MAXRECSIZE_97)
{
    FRK.reserve(MaxRKRun);
}

int TSheetCellWriter::OutputFormatIndex(int formatIndex) const
{
    // Every target gets the workbook's own XF list (Excel 5.0 and 4.0 files too), so a cell's
    // format index names its XF unchanged.
    return formatIndex < 0 ? 15 : formatIndex;
}

void TSheetCellWriter::record(std::uint16_t id, const std::uint8_t *data, int length)
{
    // Tested before the header goes out, so an oversized record leaves nothing half written on the
    // stream.
    if (length > FMaxRecordSize)
        throw EXLSError(QString::asprintf("Record %.4X of %d bytes is too large", id, length));
    FStream.WriteHeader(id, std::uint16_t(length));
    FStream.WriteDirect(data, length);
}

void TSheetCellWriter::WriteCellRecords()
{
    TCellValues &cells = FSheet.Cells();
    // The run and row state is reset here so that nothing from an earlier call on the same object
    // leaks into this one.
    FRK.clear();
    FRKRow = FRKFirstCol = FRKLastCol = FLastRow = -1;
    // Must come before the loop, since writeCell and writeFormula look up the maps filled here.
    findPackageArrays();
    // Sized to the largest record the target allows, so data that respects the limit fits. Writers
    // that handle text or formula code of variable length check that length before copying.
    FBuf.assign(std::size_t(FMaxRecordSize), 0);
    int number = 0;
    int progress = 0;
    try {
        cells.BeginIterate();
        while (TCell *cell = cells.NextCell()) {
            ++number;
            writeCell(cell);
            // Progress is stepped once per 100 cells, and only when a handler is set.
            if (FWorkbook.OnProgress && ++progress >= 100) {
                progress = 0;
                FWorkbook.StepProgress();
            }
        }
        // Numbers at the end of the sheet are still held in FRK at this point. Without this call
        // the last run would be missing from the file.
        flushRKCache();
    } catch (const std::exception &e) {
        FBuf.clear();
        throw EXLSError(QString::asprintf("Error on writing record # %d", number) +
                        QStringLiteral("\r\n") + QString::fromUtf8(e.what()));
    }
    FBuf.clear();
    FBuf.shrink_to_fit();
}

void TSheetCellWriter::findPackageArrays()
{
    // Both maps are cleared together because FArrayCells holds pointers to values inside FArrays.
    FArrays.clear();
    FArrayCells.clear();
    // For other targets the maps stay empty, so no cell is treated as part of a package array.
    if (FVersion != xvExcel97)
        return;
    const TXLSPackageData &package = FWorkbook.PackageData();
    const auto sheet = package.Sheets.find(FSheet.ID());
    if (sheet == package.Sheets.end())
        return;
    std::uint64_t members = 0;
    for (const auto &[at, ref] : sheet->second.ArrayFormulas) {
        int c1, r1, c2, r2;
        // The reference is read as an area first. If that fails it may name a single cell, which
        // becomes an area of one by one, and text that is neither is skipped.
        if (!RefStrToArea2007NoAbs(ref, c1, r1, c2, r2)) {
            if (!RefStrToColRow2007NoAbs(ref, c1, r1))
                continue;
            c2 = c1;
            r2 = r1;
        }
        // An area is used only if it starts at the cell it is filed under and ends inside the
        // format's limits. The column limit also lets writeFormula store the area's columns in one
        // byte each.
        if (c1 != at.first || r1 != at.second || c2 > BIFFLastCol || r2 > BIFFLastRow)
            continue;
        FArrays[at] = {c1, r1, c2, r2};
        // Counted in 64 bits so that many large areas cannot overflow the sum. The first cell is
        // included: B2:C4 adds 2 * 3 = 6, of which 5 become entries in FArrayCells.
        members += std::uint64_t(c2 - c1 + 1) * std::uint64_t(r2 - r1 + 1);
    }
    // The other cells of the areas (as many as a sheet's cells can be; more stay values).
    if (members > 4000000)
        return;
    // First cells are left out because writeFormula finds them in FArrays. The stored pointers
    // stay valid because a std::map does not move its values. The key has the row above the low 16
    // bits, so row 2, column 3 gives 0x20003. If the limit above stopped the method, FArrays is
    // still filled and the first cells keep their ARRAY records.
    for (const auto &[at, a] : FArrays)
        for (int r = a.Row1; r <= a.Row2; ++r)
            for (int c = a.Col1; c <= a.Col2; ++c)
                if (c != a.Col1 || r != a.Row1)
                    FArrayCells[(std::uint64_t(r) << 16) | std::uint64_t(c)] = &a;
}

const TSheetCellWriter::ArrayArea *TSheetCellWriter::packageArrayAt(int col, int row) const
{
    if (FArrayCells.empty())
        return nullptr;
    const auto it = FArrayCells.find((std::uint64_t(row) << 16) | std::uint64_t(col));
    return it == FArrayCells.end() ? nullptr : it->second;
}

// A cell of a package's array formula other than the first: a FORMULA record of the array's
// token, with the cell's value as the formula's.
void TSheetCellWriter::writeArrayMember(TCell *cell, int format, const ArrayArea &area)
{
    std::uint8_t *b = FBuf.data();
    // The buffer still holds the previous record, so the 22 fixed bytes and the 5-byte token are
    // zeroed first. Fields not set below, such as the options, then go out as zero.
    std::memset(b, 0, 27);
    putCellHeader(b, cell->Row(), cell->Col(), format);
    QString text;
    bool isString = false;
    switch (cell->CellType()) {
    case ctInteger:
        putDouble(b + 6, static_cast<TIntegerCell *>(cell)->Value);
        break;
    case ctFloat:
        putDouble(b + 6, static_cast<TFloatCell *>(cell)->Value);
        break;
    // A result that is not a number uses the same 8 bytes as a double would. FFFF in the last two
    // marks it as special, byte 6 gives the kind (0 text, 1 boolean, 2 error, 3 empty text) and
    // byte 8 the value.
    case ctBoolean:
        b[6] = 1;
        b[8] = static_cast<TBooleanCell *>(cell)->ValueByte ? 1 : 0;
        b[12] = b[13] = 0xFF;
        break;
    case ctError:
        b[6] = 2;
        b[8] = std::uint8_t(IndexToErrorCode(static_cast<TErrorCell *>(cell)->ErrorIndex));
        b[12] = b[13] = 0xFF;
        break;
    case ctString:
        text = static_cast<TStringCell *>(cell)->Text();
        isString = true;
        // Kind 0 promises a STRING record with the text after this one, while kind 3 needs none.
        b[6] = text.isEmpty() ? 3 : 0;
        b[12] = b[13] = 0xFF;
        break;
    default:  // blank: an empty text
        b[6] = 3;
        b[12] = b[13] = 0xFF;
        break;
    }
    put16(b + 20, 5);
    b[22] = ptgExp;
    // The token names the first cell of the area, not this one. That is how a reader finds the
    // ARRAY record with the real code. The length 5 is one token byte plus two bytes each for row
    // and column.
    put16(b + 23, area.Row1);
    put16(b + 25, area.Col1);
    record(XLSRec::FORMULA, b, 27);
    // Comes after the FORMULA record both because readers expect that order and because
    // writeStringRecord overwrites the same buffer.
    if (isString)
        writeStringRecord(text);
}

void TSheetCellWriter::writeCell(TCell *cell)
{
    const int col = cell->Col(), row = cell->Row();
    if (col > BIFFLastCol || row > BIFFLastRow) {
        // Numbers already held are still written before the error is raised.
        flushRKCache();
        outsideLimits(col, row);
    }
    const int type = cell->CellType();
    // A number in the same row may extend the held run, so it is left to addToRKCache. A new row
    // or another cell type ends the run here, before a writer starts to fill the shared buffer.
    if (row != FLastRow || (type != ctInteger && type != ctFloat))
        flushRKCache();
    FLastRow = row;
    const int format = OutputFormatIndex(cell->FormatIndex());
    if (!cell->IsFormula()) {
        if (const ArrayArea *area = packageArrayAt(col, row)) {
            writeArrayMember(cell, format, *area);
            return;
        }
    }
    std::uint8_t *b = FBuf.data();
    switch (type) {
    case ctBlank:
        writeBlanks(cell);
        break;
    case ctInteger:
    case ctFloat: {
        const double v = type == ctInteger ? double(static_cast<TIntegerCell *>(cell)->Value)
                                           : static_cast<TFloatCell *>(cell)->Value;
        std::uint32_t rk;
        // A number with no RK form, or one that does not continue the held run, pushes the run out
        // and goes as a NUMBER. The run is then empty, so the next suitable number starts a new
        // one. With 1 in A1 and 2 in C1, A1 becomes an RK and C1 a NUMBER.
        if (XLSEncodeRK(v, rk) && addToRKCache(col, row, format, rk))
            break;
        flushRKCache();
        writeNumber(col, row, format, v);
        break;
    }
    case ctString:
        writeString(cell, format);
        break;
    case ctBoolean:
        putCellHeader(b, row, col, format);
        b[6] = static_cast<TBooleanCell *>(cell)->ValueByte ? 1 : 0;
        b[7] = 0;
        record(XLSRec::BOOLERR, b, 8);
        break;
    case ctError: {
        const int index = static_cast<TErrorCell *>(cell)->ErrorIndex;
        // Checked before the index is turned into an error code, so a damaged index stops the save
        // instead of reaching the file.
        if (index < 1 || index > 7)
            throw EXLSError(QString::asprintf("Invalid error value in cell %d:%d", row, col));
        putCellHeader(b, row, col, format);
        b[6] = std::uint8_t(IndexToErrorCode(index));
        // This byte tells a reader whether byte 6 is an error code (1) or a boolean (0).
        b[7] = 1;
        record(XLSRec::BOOLERR, b, 8);
        break;
    }
    case ctNumberFormula:
    case ctStringFormula:
    case ctBooleanFormula:
    case ctErrorFormula:
    case ctNumberArrayFormula:
    case ctStringArrayFormula:
        writeFormula(cell, format);
        break;
    default:
        break;
    }
}

void TSheetCellWriter::writeNumber(int col, int row, int format, double value)
{
    std::uint8_t *b = FBuf.data();
    putCellHeader(b, row, col, format);
    putDouble(b + 6, value);
    record(XLSRec::NUMBER, b, 14);
}

// Returns false, with the run unchanged, when the number cannot join it. The caller must then
// flush and write the number itself. An empty run accepts a number from any row and column.
bool TSheetCellWriter::addToRKCache(int col, int row, int format, std::uint32_t rk)
{
    if (int(FRK.size()) >= MaxRKRun)
        throw EXLSError("RK Cache overflow");
    if (FRK.empty()) {
        FRKRow = row;
        FRKFirstCol = col;
    } else if (FVersion < xvExcel50) {
        return false;  // Excel 4.0 has no MULRK
    } else if (col != FRKLastCol + 1 || row != FRKRow) {
        return false;
    }
    FRK.push_back({std::uint16_t(format), rk});
    FRKLastCol = col;
    return true;
}

void TSheetCellWriter::flushRKCache()
{
    // An empty run writes nothing, so callers may flush without checking first.
    if (FRK.empty())
        return;
    std::uint8_t *b = FBuf.data();
    put16(b, FRKRow);
    put16(b + 2, FRKFirstCol);
    // A single number takes the 10-byte RK record. A longer run becomes a MULRK: row and first
    // column, 6 bytes per number, then the last column. Columns 2 to 4 give 4 + 3 * 6 + 2 = 24
    // bytes.
    if (FRK.size() == 1) {
        put16(b + 4, FRK[0].Format);
        put32(b + 6, FRK[0].RK);
        record(XLSRec::RK, b, 10);
    } else {
        int at = 4;
        for (const RKEntry &e : FRK) {
            put16(b + at, e.Format);
            put32(b + at + 2, e.RK);
            at += 6;
        }
        put16(b + at, FRKLastCol);
        record(XLSRec::MULRK, b, at + 2);
    }
    FRK.clear();
    FRKFirstCol = FRKLastCol = -1;
}

// Pulls the blanks that follow in the row out of the iteration WriteCellRecords is running, so one
// call may use up several cells. The loop ends when NextBlankInRow has no more to give.
void TSheetCellWriter::writeBlanks(TCell *first)
{
    std::vector<TCell *> run{first};
    // Excel 4.0 has no MULBLANK: one BLANK per cell.
    while (FVersion >= xvExcel50) {
        TCell *next = FSheet.Cells().NextBlankInRow();
        if (!next)
            break;
        // A MULBLANK stores only its first and last column with the formats in between. A gap or a
        // change of row would put formats on the wrong cells.
        if (next->Row() != first->Row() || next->Col() != run.back()->Col() + 1)
            throw EXLSError("Row error in writing MULBLANK");
        // Cells fetched here do not pass through writeCell, so its limit check is repeated for
        // them.
        if (next->Col() > BIFFLastCol)
            outsideLimits(next->Col(), next->Row());
        run.push_back(next);
    }
    std::uint8_t *b = FBuf.data();
    put16(b, first->Row());
    put16(b + 2, first->Col());
    if (run.size() == 1) {
        put16(b + 4, OutputFormatIndex(first->FormatIndex()));
        record(XLSRec::BLANK, b, 6);
        return;
    }
    int at = 4;
    for (TCell *c : run) {
        put16(b + at, OutputFormatIndex(c->FormatIndex()));
        at += 2;
    }
    // The last column closes the record. Four blanks take 4 + 4 * 2 + 2 = 14 bytes.
    put16(b + at, run.back()->Col());
    record(XLSRec::MULBLANK, b, at + 2);
}

void TSheetCellWriter::writeString(TCell *cell, int format)
{
    auto *s = static_cast<TStringCell *>(cell);
    std::uint8_t *b = FBuf.data();
    putCellHeader(b, cell->Row(), cell->Col(), format);
    if (FVersion >= xvExcel97) {
        // Excel 97 cells carry only the index of the shared string, so the table has to be
        // numbered before the cells are written.
        if (!s->Entry)
            throw EXLSError("[int] String cell without a shared string");
        put32(b + 6, s->Entry->index);
        record(XLSRec::LABELSST, b, 10);
        return;
    }
    const QByteArray text = platform::codepage::fromUnicode(s->Text());
    // The limit applies to the bytes after conversion to the code page, which may be more than the
    // characters of the text. The length field itself has 16 bits.
    if (8 + text.size() > FMaxRecordSize || text.size() > 0xFFFF)
        throw EXLSError(QString::asprintf("Text of %d bytes is too long for a LABEL record",
                                          int(text.size())));
    put16(b + 6, std::uint32_t(text.size()));
    std::memcpy(b + 8, text.constData(), std::size_t(text.size()));
    record(XLSRec::LABEL, b, 8 + int(text.size()));
}

// Reuses the shared buffer, so the FORMULA record it belongs to must already be sent. An empty
// text gives a STRING record of length 0 in older formats and no record in Excel 97.
void TSheetCellWriter::writeStringRecord(const QString &text)
{
    std::uint8_t *b = FBuf.data();
    if (FVersion < xvExcel97) {
        const QByteArray bytes = platform::codepage::fromUnicode(text);
        if (2 + bytes.size() > FMaxRecordSize)
            throw EXLSError("Formula result text is too long");
        put16(b, std::uint32_t(bytes.size()));
        std::memcpy(b + 2, bytes.constData(), std::size_t(bytes.size()));
        record(XLSRec::STRING, b, 2 + int(bytes.size()));
        return;
    }
    if (text.isEmpty())
        return;
    if (text.size() > MaxStringRecordChars)
        throw EXLSError("Formula result text is too long");
    // What one record does not hold goes on in CONTINUE records, each with an option byte of
    // its own before its characters.
    const int room = (FMaxRecordSize - 3) / 2;
    if (room < 1)
        throw EXLSError("Formula result text is too long");
    // The count is for the whole text, not for the part in this record, and it is not repeated in
    // the CONTINUE records. With a limit of 8224 bytes, room is (8224 - 3) / 2 = 4110, so 5000
    // characters go as 4110 here and 890 in one CONTINUE.
    put16(b, std::uint32_t(text.size()));
    qsizetype at = std::min<qsizetype>(room, text.size());
    WideStringToExcelStr(QStringView(text).first(at), std::span<std::uint8_t>(FBuf).subspan(2));
    record(XLSRec::STRING, b, 3 + 2 * int(at));
    while (at < text.size()) {
        const qsizetype n = std::min<qsizetype>(room, text.size() - at);
        WideStringToExcelStr(QStringView(text).sliced(at, n), std::span<std::uint8_t>(FBuf));
        record(XLSRec::CONTINUE, b, 1 + 2 * int(n));
        at += n;
    }
}

// Works in stages: bring the code into a form the target can hold, fill the fixed part with the
// cached result, then send FORMULA, ARRAY if there is one, and STRING if the result is text. The
// early returns through writeFormulaValue come before anything is sent, so the cell gets one
// replacement record and no partial formula.
void TSheetCellWriter::writeFormula(TCell *cell, int format)
{
    auto *f = static_cast<TFormulaCell *>(cell);
    if (f->IsExcel2007()) {
        // These counts are taken before the conversion because it may add entries. A difference
        // afterwards shows that the code relies on one that is not in the file.
        const TExternalNames &ext = FWorkbook.FormulaHandler().ExternalNames();
        const int entries = ext.ExtSheetCount(), books = ext.SupBookCount();
        const int names = FWorkbook.GetInternalNames().Count();
        try {
            // Excel 97's own code: the extended code of the larger sheet is no part of its files.
            FWorkbook.FormulaHandler().ConvertFormula2007(FSheet.Index(), cell->Col(), cell->Row(),
                                                          FVersion == xvExcel97);
        } catch (const EXLSError &e) {
            // A package's formula this file's code can not hold costs that formula, not the
            // whole file: the cell keeps its value and the save names what it left out.
            writeFormulaValue(cell, format, e.message());
            return;
        }
        // The workbook's SUPBOOK, EXTERNSHEET and NAME records are written: code that needs an
        // entry they lack would name a sheet no reader finds, or a name (the one through which
        // a function Excel added later is called) no reader has.
        if (ext.ExtSheetCount() != entries || ext.SupBookCount() != books) {
            writeFormulaValue(cell, format, QStringLiteral("a reference the workbook's EXTERNSHEET does not hold"));
            return;
        }
        if (FWorkbook.GetInternalNames().Count() != names) {
            writeFormulaValue(cell, format, QStringLiteral("a function called through a name the workbook's NAME records do not hold"));
            return;
        }
        // The converted code is read from whatever cell the sheet now holds at this place, and the
        // check below makes sure it is a formula in the older form.
        f = static_cast<TFormulaCell *>(FSheet.FindCell(cell->Col(), cell->Row()));
        if (!f || !f->IsFormula() || f->IsExcel2007())
            throw EXLSError("[int] Formula cell could not be converted");
    } else if (FVersion == xvExcel97 && !f->Formula().isEmpty() && std::uint8_t(f->Formula()[0]) == ptgExtendedMark) {
        // The extended code of a package's shared formula is no Excel 97 code: made again.
        try {
            FWorkbook.FormulaHandler().ConvertExtendedCode(FSheet.Index(), cell->Col(), cell->Row());
        } catch (const EXLSError &e) {
            writeFormulaValue(cell, format, e.message());
            return;
        }
        f = static_cast<TFormulaCell *>(FSheet.FindCell(cell->Col(), cell->Row()));
        if (!f || !f->IsFormula() || (!f->Formula().isEmpty() && std::uint8_t(f->Formula()[0]) == ptgExtendedMark))
            throw EXLSError("[int] Formula cell could not be converted");
    }
    const QByteArray &code = f->Formula();
    // SecondCount is the length written to the file, while all bytes of the code are copied. Code
    // may therefore be longer than the count, with extra data behind it, but never shorter.
    if (22 + code.size() > FMaxRecordSize || f->SecondCount() > std::uint32_t(code.size()))
        throw EXLSError("Formula is too long");
    const int arrayType = f->CellType();
    // Cells of the array formula types bring their own ARRAY data further down. Only other formula
    // cells are looked up among the package's areas, which keeps a cell from getting two ARRAY
    // records.
    const auto packageArray = arrayType == ctNumberArrayFormula || arrayType == ctStringArrayFormula
                                  ? FArrays.end()
                                  : FArrays.find({cell->Col(), cell->Row()});
    const bool anchor = packageArray != FArrays.end();
    std::uint8_t *b = FBuf.data();
    std::memset(b, 0, 22);
    putCellHeader(b, cell->Row(), cell->Col(), format);
    const int type = f->CellType();
    QString text;
    bool isString = false;
    switch (type) {
    case ctNumberFormula:
        putDouble(b + 6, static_cast<TNumberFormulaCell *>(f)->Value);
        break;
    case ctNumberArrayFormula: {
        const auto *a = static_cast<TNumberArrayFormulaCell *>(f);
        // An array formula of this type may also have a boolean or error result. ResultByte then
        // holds the value, or the index of the error.
        if (a->ResultKind == arNumber) {
            putDouble(b + 6, a->Value);
        } else {
            b[6] = a->ResultKind == arBoolean ? 1 : 2;
            b[8] = a->ResultKind == arBoolean ? (a->ResultByte ? 1 : 0) : std::uint8_t(IndexToErrorCode(a->ResultByte));
            b[12] = b[13] = 0xFF;
        }
        break;
    }
    case ctStringFormula:
    case ctStringArrayFormula:
        text = type == ctStringFormula ? static_cast<TStringFormulaCell *>(f)->Value
                                       : static_cast<TStringArrayFormulaCell *>(f)->Value;
        isString = true;
        b[6] = text.isEmpty() ? 3 : 0;
        b[12] = b[13] = 0xFF;
        break;
    case ctBooleanFormula:
        b[6] = 1;
        b[8] = static_cast<TBooleanFormulaCell *>(f)->ValueByte ? 1 : 0;
        b[12] = b[13] = 0xFF;
        break;
    case ctErrorFormula:
        b[6] = 2;
        b[8] = std::uint8_t(IndexToErrorCode(static_cast<TErrorFormulaCell *>(f)->ErrorIndex));
        b[12] = b[13] = 0xFF;
        break;
    default:
        break;
    }
    // A result text longer than the file's records hold (Excel 97: than a cell holds) is left
    // out: the formula is written without a value, calculated when the file is opened, and the
    // save names it.
    const bool textLeftOut = isString && (FVersion < xvExcel97
                                              ? platform::codepage::fromUnicode(text).size() + 2 > FMaxRecordSize
                                              : text.size() > MaxStringRecordChars);
    // The limits tested are those of writeStringRecord, which would raise and end the save. In
    // Excel 97, 32767 characters are written and 32768 are left out.
    if (textLeftOut) {
        FWorkbook.PackageData().LeftOut
            << QStringLiteral("%1: the result of the formula of %2 (a text of %3 characters, more than the file holds), "
                              "written without it: it is calculated when the file is opened")
                   .arg(FSheet.Name(), ColRowToRefStr(cell->Col(), cell->Row(), false, false))
                   .arg(text.size());
        // With the text cleared and the kind set to 3, the record claims an empty text and agrees
        // with what writeStringRecord then does.
        text.clear();
        b[6] = 3;
    }
    // A formula without a value is calculated when the file is opened.
    put16(b + 14, FSheet.RecalcFormulas || !f->HasValue() || textLeftOut ? 2 : 0);
    if (FVersion < xvExcel50) {
        // Excel 4.0: options, code length at 16, code from 18.
        put16(b + 16, f->SecondCount());
        std::memcpy(b + 18, code.constData(), std::size_t(code.size()));
        record(XLSRec::FORMULA_BIFF4, b, 18 + int(code.size()));
    } else if (anchor) {
        // The array's token in the cell, its code in the ARRAY record.
        put16(b + 20, 5);
        b[22] = ptgExp;
        put16(b + 23, cell->Row());
        put16(b + 25, cell->Col());
        record(XLSRec::FORMULA, b, 27);
        const ArrayArea &a = packageArray->second;
        if (14 + code.size() > FMaxRecordSize)
            throw EXLSError("Formula is too long");
        // A separate buffer with a 14-byte fixed part: rows, columns, options, four bytes left
        // zero and the code length. The code follows it.
        std::vector<std::uint8_t> d(std::size_t(14 + code.size()), 0);
        put16(d.data(), a.Row1);
        put16(d.data() + 2, a.Row2);
        d[4] = std::uint8_t(a.Col1);
        d[5] = std::uint8_t(a.Col2);
        put16(d.data() + 6, FSheet.RecalcFormulas || !f->HasValue() ? 2 : 0);
        put16(d.data() + 12, f->SecondCount());
        std::memcpy(d.data() + 14, code.constData(), std::size_t(code.size()));
        record(XLSRec::ARRAY, d.data(), int(d.size()));
    } else {
        put16(b + 20, f->SecondCount());
        std::memcpy(b + 22, code.constData(), std::size_t(code.size()));
        record(XLSRec::FORMULA, b, 22 + int(code.size()));
    }

    // The text comes last, after the ARRAY record when the cell is the first of a package array.
    if (type == ctStringFormula) {
        writeStringRecord(text);
        return;
    }
    if (type == ctNumberArrayFormula || type == ctStringArrayFormula) {
        auto *a = static_cast<TBaseArrayFormulaCell *>(f);
        // The anchor carries the ARRAY data; members of the array have none of their own.
        if (a->Flag == 0 && !a->ArrayData.isEmpty()) {
            if (a->ArrayData.size() > FMaxRecordSize)
                throw EXLSError("Formula is too long");
            record(XLSRec::ARRAY, reinterpret_cast<const std::uint8_t *>(a->ArrayData.constData()),
                   int(a->ArrayData.size()));
        }
        if (isString)
            writeStringRecord(text);
    }
}

// Replaces a formula that cannot be written with a plain cell holding its last result, and adds a
// note with the reason to LeftOut. Must be called before any record of the formula is sent.
void TSheetCellWriter::writeFormulaValue(TCell *cell, int format, const QString &why)
{
    std::uint8_t *b = FBuf.data();
    putCellHeader(b, cell->Row(), cell->Col(), format);
    const auto *f = static_cast<const TFormulaCell *>(cell);
    QString text;
    bool hasText = false;
    // With no result to keep, the cell becomes a BLANK so that its format survives.
    if (!f->HasValue()) {
        record(XLSRec::BLANK, b, 6);
    } else {
        switch (cell->CellType()) {
        case ctNumberArrayFormula:
            // Boolean and error results leave through the break. Only a numeric result falls
            // through to the NUMBER record.
            if (const auto *a = static_cast<const TNumberArrayFormulaCell *>(f); a->ResultKind != arNumber) {
                b[6] = a->ResultKind == arBoolean ? (a->ResultByte ? 1 : 0) : std::uint8_t(IndexToErrorCode(a->ResultByte));
                b[7] = a->ResultKind == arBoolean ? 0 : 1;
                record(XLSRec::BOOLERR, b, 8);
                break;
            }
            [[fallthrough]];
        case ctNumberFormula:
            putDouble(b + 6, cell->CellType() == ctNumberFormula ? static_cast<const TNumberFormulaCell *>(f)->Value
                                                                  : static_cast<const TNumberArrayFormulaCell *>(f)->Value);
            record(XLSRec::NUMBER, b, 14);
            break;
        case ctBooleanFormula:
            b[6] = static_cast<const TBooleanFormulaCell *>(f)->ValueByte ? 1 : 0;
            b[7] = 0;
            record(XLSRec::BOOLERR, b, 8);
            break;
        case ctErrorFormula:
            b[6] = std::uint8_t(IndexToErrorCode(static_cast<const TErrorFormulaCell *>(f)->ErrorIndex));
            b[7] = 1;
            record(XLSRec::BOOLERR, b, 8);
            break;
        // Left for the two text types. Their text is written after the switch because its form
        // depends on the target version.
        default:
            text = cell->CellType() == ctStringFormula ? static_cast<const TStringFormulaCell *>(f)->Value
                                                       : static_cast<const TStringArrayFormulaCell *>(f)->Value;
            hasText = true;
            break;
        }
    }
    if (hasText && FVersion < xvExcel97) {
        // Too long a text is cut here, not refused, since this path exists to keep the save going.
        // The 8 bytes are the cell header and the length.
        const QByteArray bytes = platform::codepage::fromUnicode(text).left(FMaxRecordSize - 8);
        put16(b + 6, std::uint32_t(bytes.size()));
        std::memcpy(b + 8, bytes.constData(), std::size_t(bytes.size()));
        record(XLSRec::LABEL, b, 8 + int(bytes.size()));
    } else if (hasText) {
        // A text that is no shared string: a LABEL record of its own, cut to what one holds.
        const int chars = std::min<int>(int(text.size()), (FMaxRecordSize - 9) / 2);
        text.truncate(chars);
        put16(b + 6, std::uint32_t(chars));
        WideStringToExcelStr(text, std::span<std::uint8_t>(FBuf).subspan(8));
        record(XLSRec::LABEL, b, 9 + 2 * chars);
    }
    QString reason = why;
    // Line breaks in an error message are replaced so that the note stays on one line.
    reason.replace(QStringLiteral("\r\n"), QStringLiteral(": "));
    FWorkbook.PackageData().LeftOut << QStringLiteral("%1: the formula of %2 (%3), written as its value only")
                                           .arg(FSheet.Name(), ColRowToRefStr(cell->Col(), cell->Row(), false, false), reason);
}

void TSheetCellWriter::WriteMergedCells()
{
    const TSolidCellAreas &areas = FSheet.MergedCells();
    // Two bytes hold the count and each area takes 8. With a limit of 8224 bytes that makes 1027
    // areas per record, so 1500 areas go out as 1027 and 473.
    const int perRecord = (FMaxRecordSize - 2) / 8;
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(FMaxRecordSize), 0);
    std::uint8_t *b = buf.data();
    // A sheet without merged areas writes no record at all.
    for (int start = 0; start < areas.Count(); start += perRecord) {
        const int n = std::min(perRecord, areas.Count() - start);
        put16(b, n);
        for (int i = 0; i < n; ++i) {
            const TCellArea &a = areas.GetItem(start + i);
            // Only the far corner is tested, which relies on the first row and column not lying
            // beyond it. Records already sent stay on the stream when this raises.
            if (a.Col2 > std::uint32_t(BIFFLastCol) || a.Row2 > std::uint32_t(BIFFLastRow))
                outsideLimits(int(a.Col2), int(a.Row2));
            std::uint8_t *p = b + 2 + 8 * i;
            put16(p, a.Row1);
            put16(p + 2, a.Row2);
            put16(p + 4, a.Col1);
            put16(p + 6, a.Col2);
        }
        record(XLSRec::MERGEDCELLS, b, 2 + 8 * n);
    }
}
