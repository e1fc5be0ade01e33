#pragma once
// The BIFF reader: reads a workbook of Excel 2.1 to Excel 97 (BIFF2 to BIFF8) record by record
// from the record stream into the workbook component. Cells go into the sheets' cell storage,
// workbook and sheet settings into the default records of the record storages, and every
// record that is not taken apart into the current record storage as a raw record, so that the
// writer puts it back where it was.
//
// Everything read from the file is untrusted: a length, count or index that does not fit the
// record, the stream or the table it refers to raises "Bad record in file". Any error is
// raised again as "Error on reading record # %d, %.4X Offs: %.8X" + CR LF + the first message.
#include "XLSByteReader.h"
#include "XLSCellStorage.h"
#include "XLSTypes.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <array>
#include <cstdint>
#include <unordered_map>
#include <cstring>
#include <memory>
#include <vector>

class QIODevice;
class TXLSStream;
class TXLSWorkbook;
class TSheet;
class TRecordStorageDefault;

class TXLSReadII {
public:
    explicit TXLSReadII(TXLSWorkbook &workbook);
    ~TXLSReadII();
    TXLSReadII(const TXLSReadII &) = delete;
    TXLSReadII &operator=(const TXLSReadII &) = delete;

    // Reads the component's Filename, or the document held by source when it is given (a
    // compound document; the stream reads it whole).
    void Read(QIODevice *source = nullptr);

    // The version field of the workbook BOF (u16 at 6 of a BIFF5 BOF: the year of the
    // build), 0 when there was none.
    int BofYear() const { return FBofYear; }

private:
    class TStreamRecords;
    friend class TStreamRecords;

    struct TSharedFormula {
        int Row1, Row2, Col1, Col2;
        int Length;          // token bytes
        QByteArray Code;     // tokens and the constant data after them
    };
    struct TBoundSheet {
        QString Name;
        int Hidden;
    };

    void reset();
    void readLoop();
    void dispatch();
    // Reads the data of the record whose header was read last into FData (length checked
    // against the bytes left in the stream).
    void readData(bool plain);
    // Reads the next record (header and data) into id/data; false at the end of the stream.
    bool readNext(std::uint16_t &id, QByteArray &data);
    void checkFits(int length) const;

    // Field access with the record length checked.
    void need(int bytes) const
    {
        if (FData.size() < bytes)
            badData();
    }
    std::uint8_t u8(int at) const
    {
        need(at + 1);
        return std::uint8_t(FData.constData()[at]);
    }
    std::uint16_t u16(int at) const
    {
        need(at + 2);
        return Load16(FData.constData() + at);
    }
    std::uint32_t u32(int at) const
    {
        need(at + 4);
        return Load32(FData.constData() + at);
    }
    double f64(int at) const
    {
        need(at + 8);
        return LoadF64(FData.constData() + at);
    }
    // Raises "Bad record in file".
    [[noreturn]] static void badData();
    const std::uint8_t *bytes() const;

    // count 8-bit characters in the file's code page at offset at of data; raises when they do
    // not fit.
    QString text8(const QByteArray &data, int at, int count) const;
    // A BIFF8 string (flag byte + characters) at offset at of data with count characters;
    // used receives the bytes taken. Raises when it does not fit.
    QString unicodeString(const QByteArray &data, int at, int count, int *used = nullptr) const;

    TSheet *sheet();
    bool storeDefault(std::uint16_t id, const QByteArray &data);
    // The body of a record kept as read, shared with an equal one kept before: the records
    // kept of each sheet are much alike from sheet to sheet (view, print and protection
    // settings), and a workbook of a thousand sheets then holds each body once.
    const QByteArray &shareKept(const QByteArray &data);
    // Rows and cell records (their group is marked where the first one stands).
    static bool isCellRecord(std::uint16_t id);
    void setDefault();
    void mark(std::uint16_t group);

    void handleBOF();
    void handleEOF();
    void skipSubStream();
    void handleBoundSheet();
    void handleFont();
    // After the last record: the file's fonts and formats become the lists' defaults.
    void keepFileIndexes();
    void handleFormat();
    void handleXF();
    void handlePalette();
    void handleCodePage();
    void handleWriteAccess();
    void handleStyle();
    void handleDimensions();
    void handleWindow2();
    void handleMergedCells();
    void handleSST();
    void handleXCT();
    void handleFilePass();
    void handleMargin();
    void handleHeaderFooter();
    void handlePageBreaks();
    void handlePane();
    void handleNote5();
    void handleDVal();

    void cellBlank();
    void cellMulBlank();
    void cellNumber();
    void cellRK();
    void cellMulRK();
    void cellLabel();
    void cellLabelSST();
    void cellRString();
    void cellBoolErr();
    void cellBiff2(std::uint16_t id);
    void cellFormula();
    void cellFormulaOld();
    bool arrayFormulaCell(int col, int row, int format, const QByteArray &code, int length, int resultAt = 6);
    void formulaResult(int col, int row, int format, const QByteArray &code, int length,
                       int resultAt, bool biff2);
    QString readStringRecord(bool &found);
    // An Excel 97 text of count characters whose option byte is at at, continued in the
    // CONTINUE records that follow when data ends before it does.
    QString continuedString(const QByteArray &data, int at, int count);
    // Excel 5.0 and before: appends the data of the CONTINUE records that follow to data (a
    // string of more than 2080 bytes goes on in them, without an option byte).
    void joinContinues(QByteArray &data);

    TXLSWorkbook &FWorkbook;
    std::unique_ptr<TXLSStream> FStream;
    TExcelVersion FVersion = xvNone;
    int FCurSheet = -1;
    int FBoundSheetPos = -1;
    std::vector<TBoundSheet> FBoundSheets;
    // The upper-case names of the sheets made by this read, for the duplicate check of the
    // next one (a file of hundreds of sheets is not checked name against name).
    QSet<QString> FSheetNamesTaken;
    std::uint16_t FId = 0;
    std::uint16_t FLength = 0;
    QByteArray FData;
    QSet<QByteArray> FKeptBodies;  // see shareKept
    // Uses of shared strings by the cells read, added to the entries at the end.
    TPendingStringUses FStringUses;
    std::vector<TSharedFormula> FShared;
    std::uint32_t FLowestBiff = 0;
    QByteArray FLastArray;
    // The areas of the sheet's array formulas by the row and column of their first cell
    // (row << 16 | column), so that a cell of an array finds its array wherever the array's
    // first cell stands among the records.
    std::unordered_map<std::uint32_t, std::array<int, 4>> FArrays;
    // The globals BOF is the 1998 one (see handleBOF): EXTERNSHEET and id 0 are left out.
    bool FIs1998 = false;
    TRecordStorageDefault *FStorage = nullptr;
    bool FKeepRaw = false;
    bool FSkipViews = false;
    bool FSheetOpen = false;  // a worksheet sub-stream is open (its EOF not yet read)
    bool FDefColWidthSeen = false;  // the open worksheet has its own DEFCOLWIDTH
    bool FCellsMarked = false; // the current sheet's rows and cells have their place
    bool FDone = false;
    bool FGlobalsEnded = false;  // the EOF of the globals has been read
    int FRecordCount = 0;
    int FLastPercent = -1;
    int FBofYear = 0;
    QByteArray FCodePage;
    // An Excel 5.0 note whose text goes on in the NOTE records that follow: its cell, the
    // bytes of text still to come and those read so far.
    int FNoteRow = 0, FNoteCol = 0, FNoteLeft = 0;
    int FNotesBeyond = 0; // Excel 5.0 notes the sheet's drawing had no room for
    int FNotesBroken = 0; // Excel 5.0 notes cut short, parts of texts of no note
    int FNotesOffSheet = 0; // notes of a column past the sheet's last, left out
    bool FNoteSkipped = false; // the text still to come is of such an Excel 5.0 note
    QByteArray FNoteText;
    int FBadRuns = 0;  // formatting runs of the open sheet not taken
    int FUnknownNumberFormats = 0;  // cell formats naming a number format the file lacks
    int FZeroRun = 0;  // records of id 0 and length 0 in a row (zeros, not records)
    qint64 FRawKept = 0, FRawBytesKept = 0;  // records kept as read, and their bytes
    qint64 FRawLeftOut = 0;  // records past those bounds, not kept
    bool FFormatsFixed = false;
    bool FDataRead = false;  // the data of the current record has been read
    // Counts a record header read; refuses the stream once its records are a run of zeros.
    void noteHeader(std::uint16_t id, std::uint16_t length);
    // Whether a record read as it stands can still be kept (false past the bounds of the
    // records kept, counting it as left out).
    bool keepRaw(std::uint16_t id, qsizetype length);
    // Refuses a stream that ended before the EOF of its globals or of a sheet.
    void checkComplete() const;
};

// The BIFF version number of a read workbook as other programs report it: 20, 30, 40, 50, 70
// (Excel 95) or 80; 0 when no file was read.
int XLSBiffVersionNumber(TExcelVersion version, int bofYear);

// Reads the workbook's Filename as a BIFF file into it.
void XLSReadBIFFFile(TXLSWorkbook &workbook);
