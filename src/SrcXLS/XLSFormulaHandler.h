#pragma once
// The workbook's single entry point for formulas: owns the encoder and the defined and
// external names, resolves names and sheets for the encoder and the decoder, and turns the
// formula text of Excel 2007 cells into token code.
#include "XLSFormulaEncoder.h"
#include "XLSNames.h"
#include "XLSTypes.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>

// Shared-formula index of a cell that is not part of a shared formula.
constexpr std::uint16_t NoSharedFormula = 0xFFFF;

// A formula cell as the handler sees it.
struct TFormulaCellData {
    bool Has2007Text = false;          // the cell holds Excel 2007 formula text, not code
    QString Text2007;
    std::uint16_t SharedIndex = NoSharedFormula;
    QByteArray Code;                   // token code and its constant data
    int TokenSize = 0;                 // bytes of token code in Code
    bool IsArray = false;              // array formula: ArrayCode is its code
    QByteArray ArrayCode;
    int ArrayTokenSize = 0;
};

// The formula cells of one sheet (implemented by the sheet's cell storage).
class IFormulaCellStore {
public:
    virtual ~IFormulaCellStore() = default;
    // False when there is no cell at (col, row) or it is not a formula cell.
    virtual bool GetFormulaCell(int col, int row, TFormulaCellData &cell) const = 0;
    // Stores token code in a formula cell: the 2007 text goes and the shared index becomes
    // NoSharedFormula.
    virtual void SetFormulaCode(int col, int row, const QByteArray &code, int tokenSize) = 0;
    // Calls visit for each formula cell of the area, row by row (existing cells only).
    virtual void FormulaCellsInArea(int col1, int row1, int col2, int row2,
                                    const std::function<void(int col, int row)> &visit) const = 0;
    // The area text ("A1:C3") of a shared formula of this sheet, empty when there is none.
    virtual QString SharedFormulaArea(int sharedIndex) const = 0;
    virtual void RemoveSharedFormula(int sharedIndex) = 0;
};

// The cell stores of all sheets.
class IFormulaCellStores {
public:
    virtual ~IFormulaCellStores() = default;
    // nullptr for a bad sheet index.
    virtual IFormulaCellStore *CellStore(int sheetIndex) = 0;
};

class TFormulaHandler {
public:
    // Size of the buffer for conversions of Excel 2007 formula text.
    static constexpr int FormulaBufferSize = 8224;

    TFormulaHandler();
    ~TFormulaHandler();
    TFormulaHandler(const TFormulaHandler &) = delete;
    TFormulaHandler &operator=(const TFormulaHandler &) = delete;

    void SetVersion(TExcelVersion version);
    TExcelVersion Version() const { return FVersion; }
    // The code page of the 8-bit texts in token code before Excel 97: the iconv name the file
    // read gave (its CODEPAGE), empty for the system code page.
    void SetCodePage(const QByteArray &name) { FCodePage = name; }
    const QByteArray &CodePage() const { return FCodePage; }
    void SetCellStores(IFormulaCellStores *stores) { FCellStores = stores; }

    // Mode 3 with use2007Text, else mode 2 for an Excel 2007 workbook, else mode 1. Returns
    // the bytes written; TokenSize() gives the token code alone.
    int EncodeFormula(const QString &text, std::uint8_t cls, bool use2007Text, int bufSize,
                      std::uint8_t *buf);
    int TokenSize() const { return FEncoder.TokenSize(); }
    QString DecodeFormula(const std::uint8_t *code, int length, int sheetIndex = -1,
                          int col = -1, int row = -1, int available = -1) const;

    // The formula text of a cell ("." and "," whatever the locale). Raises "Cell is
    // missing/is of wrong type" for a cell that is not a formula cell.
    QString GetFormulaText(int sheetIndex, int col, int row) const;
    // Turns the Excel 2007 text of a formula cell (and of every member of its shared formula)
    // into token code: the library's extended code, or with excel97 Excel 97 code, in which
    // functions Excel 97 lacks become add-in calls (as Excel writes them).
    void ConvertFormula2007(int sheetIndex, int col, int row, bool excel97 = false);
    // Turns the library's extended code of a formula cell (a package's shared formula gets it
    // when read) into Excel 97 code, as ConvertFormula2007 does with text; raises where the
    // formula makes none. Other cells stay as they are.
    void ConvertExtendedCode(int sheetIndex, int col, int row);
    // Gives every member of the shared formula of the cell (col, row) its own code and removes
    // the shared formula. With deleting, the asking cell is about to go and is passed over.
    void ExpandShared2007(IFormulaCellStore &store, int col, int row, bool deleting, bool excel97 = false);

    // The decoder's texts of names and sheets.
    QString NameText(int kind, int index, int nameIndex) const;
    // The encoder's look-up of 3-D references and external names.
    void LookupReference(const QString &path, const QString &file, int &sheetIndex,
                         int &refIndex, bool isSheet, const QString &name, const QString &sheet);

    TInternalNames &InternalNames() { return FInternalNames; }
    // The 0-based index of the workbook's defined name through which an Excel 97 file calls a
    // function Excel added later (name: "_xlfn." + the function's name), added hidden as Excel
    // writes it when missing; -1 when the list is full.
    int FutureFunctionName(const QString &name);
    TExternalNames &ExternalNames() { return FExternalNames; }

    // While set, functions the encoder does not know become add-in calls (as Excel writes
    // them) instead of errors: set while formula text of a package becomes token code.
    bool AddInCalls = false;
    struct TAddInScope {
        explicit TAddInScope(TFormulaHandler &h, bool on = true) : H(h), Was(h.AddInCalls) { h.AddInCalls = on; }
        ~TAddInScope() { H.AddInCalls = Was; }
        TAddInScope(const TAddInScope &) = delete;
        TAddInScope &operator=(const TAddInScope &) = delete;
        TFormulaHandler &H;
        bool Was;
    };

    // The sheet whose formulas are being encoded: a name it holds of its own is taken before
    // the workbook's name of the same text. -1: the workbook's names only.
    int NameSheet = -1;
    struct TNameSheetScope {
        TNameSheetScope(TFormulaHandler &h, int sheet) : H(h), Was(h.NameSheet) { h.NameSheet = sheet; }
        ~TNameSheetScope() { H.NameSheet = Was; }
        TNameSheetScope(const TNameSheetScope &) = delete;
        TNameSheetScope &operator=(const TNameSheetScope &) = delete;
        TFormulaHandler &H;
        int Was;
    };

    TEncodeFormula &Encoder() { return FEncoder; }

    // Set by the workbook component.
    std::function<int(const QString &name)> OnSheetIndex;   // below 0: no such sheet
    std::function<QString(int index)> OnSheetName;
    std::function<int()> OnSheetCount;
    // The text of cell (col, row) of sheet index (empty for a bad sheet or no cell).
    std::function<QString(int index, int col, int row)> OnSheetCellText;
    // The sheet data look-up: kind 0 the name of sheet index, kind 1 the text of its cell
    // (col, row); empty for other kinds and missing look-ups.
    QString SheetData(int kind, int index, int col = 0, int row = 0) const;

    // The name of the workbook's file without its folder, as the last read gave it.
    QString WorkbookFileName;

    // A sheet name as formula text: quoted when it is not a plain name.
    static QString SheetNameText(const QString &name);

private:
    TExcelVersion FVersion = xvExcel97;
    QByteArray FCodePage;
    TEncodeFormula FEncoder;
    TExternalNames FExternalNames;
    TInternalNames FInternalNames;
    IFormulaCellStores *FCellStores = nullptr;
};
