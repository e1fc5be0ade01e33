#pragma once
// The BIFF writer: writes the workbook component as an Excel 97 (BIFF8) or Excel 5.0 (BIFF5)
// workbook into the "Workbook"/"Book" stream of a compound document, or the first sheet as an
// Excel 4.0 worksheet in a plain file.
//
// The record order is that of the ordered record lists of the workbook globals and of each
// sheet: every record is written as stored, except the placeholders, where the writer puts the
// records it generates (fonts, formats, BOUNDSHEET, names, SST, cells, merged cells...), and a
// few records it adjusts (TABID, DIMENSIONS, WINDOW2...).
//
// Nothing reaches the file unless the whole write succeeds: the document is saved atomically
// when it is complete, and a write that fails leaves the previous file as it was.
#include "XLSTypes.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

class QByteArray;
class QIODevice;
class TSheet;
class TXLSStream;
class TXLSWorkbook;
class TRecordStorageDefault;
class TBIFFPaletteMap;

// One entry of the BOUNDSHEET list.
struct TBoundsheetData {
    std::uint8_t Kind = 0;        // 0 worksheet, 1 chart sheet, 2 VB module, 3 macro sheet
    int Index = 0;                // of the sheet
    qint64 OffsetPos = -1;        // stream position of the BOUNDSHEET record's offset field
    QString Name;
    std::uint8_t Hidden = 0;
    bool Written = false;         // chart sheets: the sub-stream is out
};

class TXLSWriteII {
public:
    explicit TXLSWriteII(TXLSWorkbook &workbook);
    ~TXLSWriteII();
    TXLSWriteII(const TXLSWriteII &) = delete;
    TXLSWriteII &operator=(const TXLSWriteII &) = delete;

    // Writes the whole workbook (Version xvExcel50 or xvExcel97) to the component's Filename,
    // or to target when one is given.
    void Write(QIODevice *target = nullptr);
    // Writes the first sheet as an Excel 4.0 worksheet.
    void WriteBIFF4(QIODevice *target = nullptr);

private:
    void buildSheetList();
    void writeGlobals();
    // The VBA project storage goes into the file (OBPROJ with it).
    bool writesVBA() const;
    void patchOffset(const TBoundsheetData &b);
    void writeChartSheets(int beforeSheet);
    void writeGlobalRecord(int index);
    void writeSheet(int index);
    void writeSheetRecord(TSheet &sheet, int recordIndex);
    void writeFormatRecords(TExcelVersion version);
    // The FORMAT records of the workbook's number formats (UTF-16 texts for Excel 97, else
    // 8-bit ones).
    void writeNumberFormats(bool biff8);
    void writeStyles();
    void writePalette(bool always, const TBIFFPaletteMap &colors);
    void writeBoundsheets();
    void writeNames();
    void writePageBreaks(TSheet &sheet);
    void writeHeaderFooter(TSheet &sheet);
    void writeMargins(TSheet &sheet);
    void writeObjects(TSheet &sheet);
    bool sheetHolds(TSheet &sheet, std::initializer_list<std::uint16_t> ids) const;
    std::function<void(std::uint16_t, const QByteArray &)> sinkFor();
    void writeDimensions(TSheet &sheet);
    void writeWindow2(TSheet &sheet);
    void writeFeatHdr(TSheet &sheet);
    void computeDimensions(TSheet &sheet);
    void rec(std::uint16_t id, const QByteArray &data);
    void recEmpty(std::uint16_t id);
    void recWord(std::uint16_t id, std::uint16_t value);
    bool globalsHold(std::uint16_t id) const;
    // The workbook was read from an Excel 5.0 or older file.
    bool fromOlderFile() const;
    // Names and formula code of such a workbook in their Excel 97 forms (once).
    void convertOlderFormulas();
    // Records of an Excel 5.0 sheet an Excel 97 sheet does not hold in that layout.
    static bool olderSheetRecord(std::uint16_t id);

    TXLSWorkbook &FWorkbook;
    std::unique_ptr<TXLSStream> FStream;
    TExcelVersion FVersion = xvExcel97;
    std::vector<TBoundsheetData> FBoundsheets;
};

// The names and formula code of a workbook read from an Excel 5.0 or older file made into
// their Excel 97 forms (once; the writers of Excel 97 files and of packages call it).
void XLSConvertOlderFormulas(TXLSWorkbook &workbook);

// The formula text of cells read from a package made into Excel 97 token code, before the
// workbook's globals are written (functions Excel 97 lacks become add-in calls, whose names
// the globals hold).
void XLSConvertPackageFormulas(TXLSWorkbook &workbook);

// Writes the workbook to fileName as a BIFF file of its Version.
void XLSWriteBIFFFile(TXLSWorkbook &workbook, const QString &fileName);
