#pragma once
// The workbook component: one in-memory workbook (sheets with their cells, cell formats and
// fonts, the shared string table, names), read from and written to a file.
//
// The application uses this slice of it: Filename, Read, Write, Clear, the sheets by index,
// the sheet count and names, and integer and string access at (column, row) (TSheet).
//
// Each workbook keeps its own texts of Boolean values, working colour palette and sheet limits:
// reading or changing one workbook changes nothing another one reads or writes.
#include "XLSCellStorage.h"
#include "XLSDefaultRecords.h"
#include "XLSFonts.h"
#include "XLSFormats.h"
#include "XLSFormulaHandler.h"
#include "XLSSST.h"
#include "XLSTypes.h"
#include "XLSWideStringList.h"
#include "XLSWorkbookSheet.h"
#include "ooxml/XLSPackageData.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TXLSWorkbook;
class TMSOPictures;
class TSheetCharts;
class TXLSVBA;

enum TTempFileMode : std::uint8_t { tfmOnDisk = 0, tfmInMemory = 1 };
enum TCalcMode : std::uint8_t { cmManual = 0, cmAutomatic = 1, cmAutoExTables = 2 };
enum TShowObjects : std::uint8_t { soShowAll = 0, soPlaceholders = 1, soHideAll = 2 };

// Workbook window options (bits of the WINDOW1 option word).
enum TWorkbookOption : std::uint16_t {
    woHidden = 0x0001,
    woIconized = 0x0002,
    woHScroll = 0x0008,
    woVScroll = 0x0010,
    woTabs = 0x0020,
};

// Option bits of CopyCells and MoveCells.
enum : int {
    ccoAdjustRefs = 0x0001,
    ccoCopyCells = 0x0008,
    ccoCopyShapes = 0x0010,
    ccoCopyCondFmt = 0x0040,
    ccoCopyValidations = 0x0080,
    ccoCopyMerged = 0x0100,
    ccoCopyAll = ccoAdjustRefs | ccoCopyCells | ccoCopyShapes | ccoCopyCondFmt |
                 ccoCopyValidations | ccoCopyMerged,
};

// The colour palette of a workbook: entries 0-7 and 8-63 as a PALETTE record numbers them
// (0x00BBGGRR), entry 64 the system window text colour.
using TXLSPalette = std::array<std::uint32_t, 65>;
// The palette a new workbook starts with.
TXLSPalette XLSStartPalette();

// A function that the formula evaluator does not compute itself: the function name, its
// arguments (references and areas made 3-D with the sheet being calculated) and the result,
// which stays error 0 when the function is not known either.
using TFunctionEvent = std::function<void(TXLSWorkbook &sender, const QString &funcName,
                                          std::vector<TFormulaValue> &args,
                                          TFormulaValue &result)>;

// The default paper size of the user's locale: 1 Letter, 5 Legal, 8 A3, 9 A4 (also for any
// other paper and when the locale can not be read).
int XLSLocalePaperSize();

// A view on the WINDOW1 (and DATEMODE) default records of the workbook globals.
class TWorkbookData {
public:
    explicit TWorkbookData(TRecordStorageGlobals *records) : FRecords(records) {}
    int Left() const { return FRecords->GetWindowLeft(); }
    int Top() const { return FRecords->GetWindowTop(); }
    int Width() const { return FRecords->GetWindowWidth(); }
    int Height() const { return FRecords->GetWindowHeight(); }
    int Options() const { return FRecords->GetWindowOptions(); }
    int SelectedTab() const { return FRecords->GetSelectedTab(); }
    bool Date1904() const { return FRecords->GetDate1904(); }
    void SetLeft(int v) { FRecords->SetWindowLeft(v); }
    void SetTop(int v) { FRecords->SetWindowTop(v); }
    void SetWidth(int v) { FRecords->SetWindowWidth(v); }
    void SetHeight(int v) { FRecords->SetWindowHeight(v); }
    // The word is cleared and the bits of the options given set.
    void SetOptions(int options)
    {
        FRecords->SetWindowOptions(options & (woHidden | woIconized | woHScroll | woVScroll | woTabs));
    }
    void SetSelectedTab(int v) { FRecords->SetSelectedTab(v); }

private:
    TRecordStorageGlobals *FRecords;
};

class TOptionsDialog {
public:
    explicit TOptionsDialog(TRecordStorageGlobals *records) : FRecords(records) {}
    int CalcCount() const { return FCalcCount; }
    // 0 stores 1, 32768 and more store 32767.
    void SetCalcCount(int v);
    TCalcMode CalcMode = cmAutomatic;
    double Delta = 0.001;
    bool Iteration = false;
    bool R1C1Mode = false;
    bool RecalcBeforeSave = false;
    bool Uncalced = false;
    bool SaveRecalc = true;
    bool SaveExtLinkVal() const { return FRecords->GetSaveExtLinkVal(); }
    void SetSaveExtLinkVal(bool v) { FRecords->SetSaveExtLinkVal(v); }
    bool PrecisionAsDisplayed() const { return FRecords->GetPrecisionAsDisplayed(); }
    void SetPrecisionAsDisplayed(bool v) { FRecords->SetPrecisionAsDisplayed(v); }
    TShowObjects ShowObjects() const { return TShowObjects(FRecords->GetShowObjects() & 127); }
    void SetShowObjects(TShowObjects v) { FRecords->SetShowObjects(int(v) & 127); }

private:
    TRecordStorageGlobals *FRecords;
    int FCalcCount = 100;
};

// The sheets of the workbook, in BOUNDSHEET order, with the sheet-name list (one name per
// sheet, the hidden state as the item's value).
class TSheets {
public:
    explicit TSheets(TXLSWorkbook *workbook);
    ~TSheets();
    TSheets(const TSheets &) = delete;
    TSheets &operator=(const TSheets &) = delete;

    TXLSWorkbook *Workbook() const { return FWorkbook; }
    int Count() const { return int(FItems.size()); }
    // Inline: a read asks for the sheet it fills at nearly every record.
    TSheet *Items(int index) const
    {
        if (index < 0 || index >= Count()) [[unlikely]]
            outOfBounds();
        return FItems[std::size_t(index)].get();
    }
    TSheet *operator[](int index) const { return Items(index); }
    // Appends a sheet (kind: 0 worksheet); named "Sheet" + (item id + 1), ids never reset.
    TSheet *Add(std::uint8_t kind = 0);
    // Clears every sheet, the shared strings and the cell storages, then frees all sheets.
    void Clear();
    // Clear, then one empty worksheet.
    void Reset();
    // First sheet of the name in any letter case, nullptr when none.
    TSheet *FindByName(const QString &name) const;
    int IndexOf(const TBasicSheet *sheet) const;
    // The sheets' names and hidden states (as the item values), as they are now.
    const TXLSWideStringList &SheetNames() const
    {
        SyncNames();
        return FNames;
    }
    void NameChanged(int index, const QString &name);
    // Gives the sheet the name without comparing it with the other sheets' names: for a
    // caller that knows already that no other sheet has it in any letter case.
    void TakeName(TBasicSheet *sheet, const QString &name);
    // Rebuilds the list that SheetNames gives.
    void SyncNames() const;
    void SetMaxRecordSize(int size);

private:
    [[noreturn]] static void outOfBounds();
    // A sheet whose objects come from heap (the general heap when null).
    TSheet *add(std::uint8_t kind, TCellHeap *heap);
    TXLSWorkbook *FWorkbook;
    std::vector<std::unique_ptr<TSheet>> FItems;
    // Built when asked for: keeping it on every sheet added or renamed costs a pass over all
    // sheets each time.
    mutable TXLSWideStringList FNames;
    int FNextID = 0;
};

class TExtraObjects;

class TXLSWorkbook {
public:
    static constexpr int FormulaBufferSize = TFormulaHandler::FormulaBufferSize;
    // Work (tokens walked, formula text encoded, area cells read, characters of text made)
    // that a package's read may spend on formulas that came without a value, whatever the
    // package holds: a few seconds at most, and the texts made within a few tens of megabytes.
    static constexpr std::int64_t UnvaluedFormulaWork = std::int64_t(1) << 24;

    TXLSWorkbook();
    ~TXLSWorkbook();
    TXLSWorkbook(const TXLSWorkbook &) = delete;
    TXLSWorkbook &operator=(const TXLSWorkbook &) = delete;

    // Empties the workbook; one empty worksheet remains.
    void Clear();
    // Reads Filename: ".xlsx", ".xlsm" and ".zip" (in any letter case) as Office Open XML,
    // anything else as a BIFF file.
    //
    // What a program that calls it should know: the read runs on the calling thread and
    // changes only this workbook. The threads it starts for a large file are its own, touch
    // only the memory the read hands them, and are joined before it returns, also when it
    // raises:
    //  - a workbook stream (Excel 97) of 8 MiB or more that is not mapped (below) is copied
    //    from the file in pieces of 1 MiB by up to 4 threads (pread on the file's descriptor);
    //  - the long strings of a shared string table (128 characters and more, kept where the
    //    file's bytes are) have their hashes computed in batches of 8 MiB on up to 4 threads,
    //    each writing only the entries of its own range;
    //  - a package (.xlsx) starts the threads TXLSRead2007XML lists.
    // A workbook stream of 64 KiB or more is mapped read-only from the file instead of copied.
    // Should another program shorten the file meanwhile, touching a page past its new end
    // raises SIGBUS: the first mapping installs, once for the process, a SIGBUS handler
    // (sigaction, SA_SIGINFO | SA_RESTART) that puts zero pages in the place of a mapping that
    // faults and makes the read fail ("Cannot read file ...: it was changed or could not be
    // read while it was being read"); a SIGBUS at any other address goes to the handler that was
    // there before. A program that installs its own SIGBUS handler later passes on the faults
    // it does not own in the same way. No other signal handler, allocator setting or
    // process-wide state is changed: the memory of the cells, rows and strings read is the
    // library's own (arenas of large chunks, which it advises the system to back with huge
    // pages).
    void Read();
    // Writes Filename in the form of Version.
    void Write();
    // A reader or writer of the caller's (one that takes its bytes from memory or gives them
    // there, say): ReadWith does what Read does for a package (package true) or a BIFF file with
    // it in the place of the file's reader, WriteWith what Write does with it in the place of
    // the writer of the Version's form.
    using TFileStep = std::function<void(TXLSWorkbook &)>;
    void ReadWith(bool package, const TFileStep &reader);
    void WriteWith(const TFileStep &writer);

    const QString &Filename() const { return FFilename; }
    void SetFilename(const QString &name) { FFilename = name; }
    TExcelVersion Version() const { return FVersion; }
    // Sets the maximum record size and the sheet limits and hands them on.
    void SetVersion(TExcelVersion version);
    // The last column and row (0-based) a sheet of this workbook holds: 255 and 65535 before
    // Excel 2007, 16383 and 1048575 from it on.
    const TXLSSheetLimits &Limits() const { return FLimits; }
    int LastCol() const { return FLimits.LastCol; }
    int LastRow() const { return FLimits.LastRow; }
    TExcelVersion OrigVersion() const { return FOrigVersion; }
    bool Excel2007MacroFile() const;
    int MaxRecordSize() const { return FMaxRecordSize; }

    TSheets &Sheets() { return *FSheets; }
    const TSheets &Sheets() const { return *FSheets; }
    TSheet *GetSheet(int index) const { return FSheets->Items(index); }
    TWorkbookData &Workbook() { return *FWorkbookData; }
    TOptionsDialog &OptionsDialog() { return *FOptionsDialog; }
    TCellFormats *CellFormats() const { return FFormats.get(); }
    TCellFormats *StyleFormats() const { return FStyleFormats.get(); }
    TCellFormat *DefaultFormat() const { return FDefaultFormat; }
    TXFonts *Fonts() const { return FFonts.get(); }
    TSST2 &SST() { return *FSST; }
    TFormulaHandler &FormulaHandler() { return *FFormulaHandler; }
    const TFormulaHandler &FormulaHandler() const { return *FFormulaHandler; }
    TCellValuesList &CellStores() { return *FCellStores; }
    TRecordStorageGlobals &GlobalRecords() { return *FGlobalRecords; }
    TRecordStorageEx2007Unknown &Ex2007UnknownRecords() { return *FEx2007Unknown; }
    TInternalNames &GetInternalNames() { return FFormulaHandler->InternalNames(); }
    // The picture store (MSODRAWINGGROUP) and the chart sheets.
    TMSOPictures &MSOPictures() { return *FPictures; }
    // Made when first asked for (by a chart sheet read or a write).
    TSheetCharts &SheetCharts() { return FSheetCharts ? *FSheetCharts : makeSheetCharts(); }
    // The VBA project: read and written with the file while PreserveMacros is set.
    TXLSVBA &VBA() { return *FVBA; }
    // The value of external name nameIndex of EXTERNSHEET entry externSheet (for the formula
    // evaluator); raises the external names' errors.
    void GetExternNameValue(int externSheet, int nameIndex, TFormulaValue &value) const;

    // Font 0 (nullptr when there is none); the setter assigns into font 0.
    TXFont *Font() const;
    void SetFont(const TXFont &font);
    QString UserName() const { return FGlobalRecords->GetUserName(); }
    void SetUserName(const QString &name) { FGlobalRecords->SetUserName(name); }
    bool BookProtected() const { return FGlobalRecords->GetBookProtected(); }
    void SetBookProtected(bool v) { FGlobalRecords->SetBookProtected(v); }
    bool Backup() const { return FGlobalRecords->GetBackup(); }
    void SetBackup(bool v) { FGlobalRecords->SetBackup(v); }
    bool RefreshAll() const { return FGlobalRecords->GetRefreshAll(); }
    void SetRefreshAll(bool v) { FGlobalRecords->SetRefreshAll(v); }
    // The texts GetAsString gives for Boolean values.
    const QString &StrTRUE() const { return FStrTRUE; }
    const QString &StrFALSE() const { return FStrFALSE; }
    void SetStrTRUE(const QString &s) { FStrTRUE = s; }
    void SetStrFALSE(const QString &s) { FStrFALSE = s; }
    // The working palette: the PALETTE record read (or the start palette), written again.
    TXLSPalette &Palette() { return FPalette; }
    const TXLSPalette &Palette() const { return FPalette; }
    static QString ComponentVersion() { return QStringLiteral("4.00.21"); }
    // The file-sharing data: True when it holds at least 2 bytes and its first word is 1.
    bool RecomendReadOnly() const;
    void SetRecomendReadOnly(bool v);
    QByteArray &FileSharing() { return FFileSharing; }
    // The style list: the body of each STYLE record read, in the Excel 97 layout (index word,
    // then for a user-defined style its name as a 16-bit count, option byte and characters).
    // An empty list writes the six built-in styles.
    std::vector<QByteArray> &Styles() { return FStyles; }
    // What an Office Open XML package read brought beyond the model (empty otherwise).
    TXLSPackageData &PackageData() { return FPackageData; }
    // The elements of the compound document read other than the workbook stream and the VBA
    // project (SummaryInformation, DocumentSummaryInformation...): an Excel 97 file written
    // holds them again.
    TExtraObjects &ExtraObjects() { return *FExtraObjects; }

    bool ShowFormulas = false;
    bool IsMac = false;
    // The names and formulas read from an Excel 5.0 file are in their Excel 97 forms.
    bool OlderFormulasConverted = false;
    // What the last read of a file found and could not take into the model (records of a
    // layout the reader does not know), one line per sheet and kind: every save names it.
    QStringList ReadLeftOut;
    bool PreserveMacros = true;
    QString Password;
    TTempFileMode TempFileMode = tfmOnDisk;
    bool OwnFormatIndexes = true;
    std::uint8_t DefaultPaperSize = 9;
    QByteArray VBAData;
    std::function<void(TXLSWorkbook &, int percent)> OnProgress;
    std::function<void(TXLSWorkbook &, QString &password)> OnPassword;
    TFunctionEvent OnFunction;
    std::function<void(TXLSWorkbook &)> OnAfterRead;
    // Lets pending window messages run during long work (StepProgress).
    std::function<void()> OnProcessMessages;

    // Rectangles of cells: option bits as above. CopyCells and MoveCells do nothing when
    // source and destination sheet and cell are the same. A cell that would land outside
    // the sheet limits raises before anything changes.
    void CopyCells(int srcSheet, int col1, int row1, int col2, int row2, int dstSheet,
                   int dstCol, int dstRow, int options);
    void MoveCells(int srcSheet, int col1, int row1, int col2, int row2, int dstSheet,
                   int dstCol, int dstRow, int options);
    void DeleteCells(int sheet, int col1, int row1, int col2, int row2);

    void AddBIFFNumberFormat(const QString &text, int id);
    void AddNumberFormat(const QString &text, int id);

    // Calculation options from sheet 0's records, and back into every sheet's records.
    void ReadOptions();
    void WriteOptions();
    // The first step of both writers (raises "Can not write Excel 2.1/3.0 files").
    void PrepareWrite();
    // Called by the writers per block of units written.
    void StepProgress();
    // The fix-ups after a reader filled the workbook.
    void AfterLoad(bool biff);

private:
    TSheetCharts &makeSheetCharts();
    // reader: nullptr for the file's own reader.
    void ReadBIFF(const TFileStep *reader);
    void Read2007(const TFileStep *reader);
    void write(const TFileStep *writer);
    void resetDefaultFormat();
    void copyOrMove(int srcSheet, int col1, int row1, int col2, int row2, int dstSheet,
                    int dstCol, int dstRow, int options, bool move);
    // Before the defined name with this 1-based index is deleted: raises "Name is in use" when
    // a cell formula uses it, else moves the cells' tokens of the names after it down by one.
    void nameDeleted(int nameIndex);

    QString FFilename;
    TExcelVersion FVersion = xvExcel97;
    TExcelVersion FOrigVersion = xvNone;
    int FMaxRecordSize = 8224;
    TXLSSheetLimits FLimits = XLSSheetLimits97;
    QString FStrTRUE = QStringLiteral("TRUE");
    QString FStrFALSE = QStringLiteral("FALSE");
    TXLSPalette FPalette = XLSStartPalette();
    std::unique_ptr<TRecordStorageGlobals> FGlobalRecords;
    std::unique_ptr<TRecordStorageEx2007Unknown> FEx2007Unknown;
    std::unique_ptr<TWorkbookData> FWorkbookData;
    std::unique_ptr<TOptionsDialog> FOptionsDialog;
    std::unique_ptr<TXFonts> FFonts;
    std::unique_ptr<TCellFormats> FFormats;
    std::unique_ptr<TCellFormats> FStyleFormats;
    TCellFormat *FDefaultFormat = nullptr;
    std::unique_ptr<TSST2> FSST;
    std::unique_ptr<TFormulaHandler> FFormulaHandler;
    std::unique_ptr<TCellValuesList> FCellStores;
    std::unique_ptr<TMSOPictures> FPictures;
    std::unique_ptr<TSheets> FSheets;
    std::unique_ptr<TSheetCharts> FSheetCharts;
    std::unique_ptr<TXLSVBA> FVBA;
    QByteArray FFileSharing;
    std::vector<QByteArray> FStyles;
    TXLSPackageData FPackageData;
    std::unique_ptr<TExtraObjects> FExtraObjects;
    qint64 FProgressTotal = 0;
    qint64 FProgressDone = 0;
};
