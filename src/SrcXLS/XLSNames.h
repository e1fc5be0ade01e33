#pragma once
// Defined names (NAME records) and references to other workbooks (SUPBOOK, EXTERNSHEET,
// EXTERNNAME, XCT, CRN). Records are read from their data and written through a record sink;
// every length, count and index read from a file is checked.
#include "XLSFormulaValue.h"
#include "XLSRecordIds.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// Receives one record (id and data) to write; the BIFF writer splits long data into CONTINUE
// records.
using TRecordSink = std::function<void(std::uint16_t id, const QByteArray &data)>;

// SUPBOOK kinds.
constexpr std::uint16_t SupBookSelf = 0x0401;
constexpr std::uint16_t SupBookAddIn = 0x3A01;
constexpr std::uint16_t SupBookExternal = 0;

// The encoded file name of a SUPBOOK (BIFF8 path codes) of a path written with "\" ("C:\d\b.xls",
// "\\server\share\b.xls", "\d\b.xls", "..\b.xls", "b.xls").
QByteArray XLSEncodeFileName(const QString &path, const QString &file = QString());

// Longest defined name (the NAME record holds its length in one byte).
constexpr int MaxNameLength = 255;

// ---------------------------------------------------------------------------------------------
// External references

struct TExtSheet {
    std::uint32_t SupBook = 0;
    std::uint16_t FirstSheet = 0;
    std::uint16_t LastSheet = 0;
};

struct TCRN {
    std::uint8_t LastCol = 0;
    std::uint8_t FirstCol = 0;
    std::uint16_t Row = 0;
    QByteArray Values;   // the value data after the first four bytes
};

struct TSupBookSheet {
    QByteArray Name;   // flag byte + characters
    std::vector<TCRN> CRNs;
};

class TExtName {
public:
    virtual ~TExtName() = default;
    // 0 defined name, 1 DDE item, 2 OLE item.
    virtual int Kind() const = 0;
    QByteArray RecordData() const;
    QString NameText() const;

    std::uint16_t Options = 0;
    QByteArray Name;       // flag byte + characters
    QByteArray Formula;    // kind 0: token code
    QByteArray Data;       // kind 1: the value data
    std::uint32_t StorageId = 0;   // kind 2
};

class TExtNameName : public TExtName {
public:
    int Kind() const override { return 0; }
};
class TExtNameDDE : public TExtName {
public:
    int Kind() const override { return 1; }
};
class TExtNameOLE : public TExtName {
public:
    int Kind() const override { return 2; }
};

class TSupBook {
public:
    std::uint32_t SheetCount = 0;
    std::uint16_t KindMarker = SupBookExternal;
    QByteArray FileName;   // encoded file name: flag byte + characters
    std::vector<TSupBookSheet> Sheets;
    std::vector<std::unique_ptr<TExtName>> Names;
    // The sheets and names the link part of the package read held (-1: not read from one): a
    // book that has more since (references added in code) gets its part written anew.
    int PartSheets = -1;
    int PartNames = -1;

    QByteArray RecordData() const;
    // The SUPBOOK record's data as written: the record's own part and the parts of its CONTINUE
    // records, each of at most max bytes; a name whose characters go on in the next part has
    // its flag byte repeated at the start of it.
    std::vector<QByteArray> RecordParts(int max) const;
    // The file name decoded: drive and folders joined with "\"; with brackets the file name is
    // put in "[" "]" (when the book has sheets) and a book without sheets ends with "!".
    QString DecodedFileName(bool brackets = true) const;
    QString SheetName(int index) const;
    // The first sheet, and the first defined name (an external name of kind 0), of that name
    // whatever its case; -1 for none. A formula names them at every reference: the look-up
    // goes through a table of the names, made at the first and added to as the lists grow.
    int FindSheet(const QString &name) const;
    int FindDefinedName(const QString &name) const;

private:
    struct TNameIndex {
        QHash<QString, int> Map;   // case-folded name -> first index
        std::size_t Counted = 0;   // the list's entries in the map
    };
    mutable TNameIndex FSheetIndex, FNameIndex;
};

class TExternalNames {
public:
    TExternalNames();
    ~TExternalNames();

    void Clear();

    // Record data from a file.
    void AddExternSheetEntries(const QByteArray &data);
    void AddSupBook(const QByteArray &data);
    // A SUPBOOK longer than one record: its data and that of its CONTINUE records, in order.
    void AddSupBook(const std::vector<QByteArray> &parts);
    // Adds a SUPBOOK made otherwise (a package's link to another workbook); gives its index.
    int AddSupBook(std::unique_ptr<TSupBook> book);
    void AddExternName(const QByteArray &data);
    void AddCRN(int sheetIndex, const QByteArray &data);

    int AddExtSheet(std::uint32_t supBook, std::uint16_t first, std::uint16_t last);
    // EXTERNSHEET index of sheet n of this workbook (added when missing).
    int GetSelfExtSheet(int sheet, int sheetCount);
    // EXTERNSHEET index of the sheets first to last of this workbook (a 3-D reference over
    // them), added when missing.
    int GetSelfExtSheetRange(int first, int last, int sheetCount);
    // The sheet of this workbook an EXTERNSHEET entry names, -1 for another workbook, 0xFFFF
    // for a bad entry.
    int ExtSheetToSheetIndex(int entry) const;
    // The last sheet of this workbook an entry names (a 3-D reference over several sheets);
    // as ExtSheetToSheetIndex for any other entry.
    int ExtSheetLastIndex(int entry) const;
    bool FindExtSheet(const QString &path, const QString &file, const QString &sheetName,
                      int &entry, int &sheetIndex) const;
    bool FindExtName(const QString &path, const QString &file, const QString &name, int &entry,
                     int &nameIndex) const;
    // Finds or adds the sheet of another workbook; gives the SUPBOOK index and the entry.
    void FindOrAddExtSheet(const QString &path, const QString &file, const QString &sheetName,
                           int &supBook, int &entry);
    // Finds or adds an external name of another workbook; gives the entry and the 0-based name
    // index.
    void FindOrAddExtName(const QString &path, const QString &file, const QString &name,
                          int &entry, int &nameIndex);
    // The EXTERNSHEET entry of sheet `sheet` of SUPBOOK `supBook` (added when missing).
    int FindOrAddBookSheet(int supBook, int sheet);
    // The EXTERNSHEET entry of sheets first to last of SUPBOOK `supBook` (added when missing).
    int FindOrAddBookSheets(int supBook, int first, int last);
    // Finds or adds the defined name of SUPBOOK `supBook` (another workbook); gives the entry
    // and the 0-based name index.
    void FindOrAddBookName(int supBook, const QString &name, int &entry, int &nameIndex);
    // Finds or adds the add-in function name (with the add-in SUPBOOK and its EXTERNSHEET
    // entry); gives the entry and the 0-based name index.
    void FindOrAddAddIn(const QString &name, int &entry, int &nameIndex);
    // Text of an entry: the decoded file name followed by the first sheet's name (nameIndex
    // below 0) or by external name nameIndex - 1. "#REF!" for bad indexes.
    QString GetExtRefText(int entry, int nameIndex) const;
    // The same as formula text that encodes again: 'path[file]sheet'! or 'path'!name; while a
    // package is written (LinkNumbers), [n]sheet! or [n]!name.
    QString GetExtRefFormulaText(int entry, int nameIndex) const;
    void GetExtNameValue(int entry, int nameIndex, TFormulaValue &value) const;
    // The value the workbook keeps (CRN records) of cell (col, row) of the sheet of another
    // workbook an entry names; false when it keeps none.
    bool CachedValue(int entry, int col, int row, TFormulaValue &value) const;
    void SetSheetCount(int count);

    void WriteExternSheet(const TRecordSink &sink) const;
    void WriteAll(const TRecordSink &sink) const;

    int ExtSheetCount() const { return int(FExtSheets.size()); }
    const TExtSheet &ExtSheet(int i) const { return FExtSheets.at(size_t(i)); }
    int SupBookCount() const { return int(FSupBooks.size()); }
    TSupBook &SupBook(int i) { return *FSupBooks.at(size_t(i)); }
    const TSupBook &SupBook(int i) const { return *FSupBooks.at(size_t(i)); }

    bool Open = true;

    // The links to other workbooks of a package read, in its order: "[n]" in its formula text
    // names SUPBOOK PackageLinks[n - 1] (-1: a link the model holds no SUPBOOK for).
    std::vector<int> PackageLinks;
    // While a package is written: the number ("[n]") of each SUPBOOK's link in the formula text
    // made, 0 for none.
    std::vector<int> LinkNumbers;

private:
    const TSupBook *supBookOfEntry(int entry) const;
    static bool cachedValue(const TSupBook &book, int sheet, int col, int row, TFormulaValue &value);
    // The index of the SUPBOOK of another workbook at path and file, added when there is none.
    int findOrAddExternalBook(const QString &path, const QString &file);

    // The first EXTERNSHEET entry of a SUPBOOK's sheets first..last, and the first of its
    // defined names (first sheet 0xFFFE), through tables made at the first look-up and added
    // to as the list grows (a formula looks one up at every reference).
    int findEntry(std::uint32_t supBook, int first, int last) const;
    int findNamesEntry(std::uint32_t supBook) const;
    void indexEntries() const;

    std::vector<TExtSheet> FExtSheets;
    std::vector<std::unique_ptr<TSupBook>> FSupBooks;
    mutable QHash<quint64, int> FEntryIndex;      // supBook, first, last -> first entry
    mutable QHash<quint32, int> FNamesEntryIndex; // supBook -> first entry with first sheet 0xFFFE
    mutable std::size_t FEntriesIndexed = 0;
};

// ---------------------------------------------------------------------------------------------
// Defined names

class TInternalNames;

// Library option bits of a defined name.
enum : std::uint16_t {
    nameBuiltIn = 0x0001,
    nameHidden = 0x0002,
    nameFunction = 0x0004,
    nameVBProcedure = 0x0008,
    nameMacro = 0x0010,
    nameComplex = 0x0100,
    nameBinary = 0x0200,
};

class TInternalName {
public:
    explicit TInternalName(TInternalNames *owner) : FOwner(owner) {}

    QString GetName() const;
    // Raises "Name is empty", "Name is too long" or "There is allready an area named ".
    void SetName(const QString &text);
    // The built-in code 0-13, 14 for an ordinary name.
    int BuiltInCode() const;
    void SetVBMacro(bool value);

    void Read(const QByteArray &data);
    QByteArray RecordData() const;

    std::uint16_t Options = 0;
    std::uint8_t FunctionGroup = 0;
    std::uint8_t KeyboardShortcut = 0;
    std::uint16_t Reserved = 0;     // the word at offset 6, kept as read
    std::uint16_t SheetIndex = 0;   // 1-based; 0 = workbook level
    QByteArray Name;                // flag byte + characters
    std::uint16_t FormulaSize = 0;  // token bytes
    QByteArray Formula;             // tokens and their constant data
    QString MenuText, Description, HelpTopic, StatusBarText;
    bool ReadFromFile = false;

private:
    std::uint16_t FOtherOptions = 0;   // option bits of the record without a library meaning
    TInternalNames *FOwner;
};

class TInternalNames {
public:
    // Called with (list, -1) after a name was deleted.
    using TChangeEvent = std::function<void(TInternalNames *list, int index)>;
    // Called before name index (0-based) is deleted: raises when a formula outside the list
    // still uses it; renumbers the ptgName tokens of later names in those formulas.
    using TDeleteEvent = std::function<void(int index)>;

    TInternalNames();
    ~TInternalNames();

    void Clear();
    int Count() const { return int(FItems.size()); }
    TInternalName *Add();
    TInternalName *GetItem(int i) const;
    // Names keep their position: formulas address them by it. Deleting a name that a defined
    // name's formula uses raises "Name is in use"; later names' tokens are renumbered.
    void DeleteName(int i);
    // The name of that text (any case); with a sheet (0-based), that sheet's own name is
    // taken before the workbook's.
    int FindName(const QString &text, int sheet = -1) const;
    TInternalName *FindBuiltIn(int code, int sheet) const;
    void DeleteBuiltIn(int code, int sheetIndex, const TInternalName *except);
    void ReadName(const QByteArray &data);
    void WriteNames(const TRecordSink &sink) const;

    bool BulkLoad = true;
    TChangeEvent OnChange;
    TDeleteEvent OnDelete;

private:
    friend class TInternalName;
    // The names by their text in upper case (the first of a text counts), made when a name is
    // first looked for after the list changed: a workbook of many names whose formulas name
    // names finds each at once.
    void namesChanged() { FIndexValid = false; }
    void makeIndex() const;

    std::vector<std::unique_ptr<TInternalName>> FItems;
    mutable QHash<QString, std::vector<int>> FIndex;
    mutable bool FIndexValid = false;
};
