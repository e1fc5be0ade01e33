#pragma once
// Raw record lists and the default record sets of the workbook globals and of a sheet.
//
// Most BIFF records of a workbook are kept as they were read (id and data) in ordered lists
// and written back unchanged. A new workbook and each new sheet start from a fixed template of
// default records; reading a file replaces the defaults by the records found and keeps the
// file's order. Placeholder records (ids 0x8001-0x8005 in the globals set, 0x8101-0x8106 in a
// sheet set, length 0) mark where the writer generates the modelled records.
//
// The typed accessors read and write the data of the default records in place. Default
// records read from a file that are shorter than their template are padded from the
// template's data, so that every accessor may use the template's fixed offsets.
#include "XLSCellHeap.h"
#include "XLSRecordIds.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

// Receives one record (id and data) to write; the BIFF writer splits long data into CONTINUE
// records. (The same type as the names' record sink.)
using TRecordSink = std::function<void(std::uint16_t id, const QByteArray &data)>;

// Reads the records that follow the one being handled, for the handlers that own a group of
// records (CONDFMT and its CF records, DVAL and DV, AUTOFILTERINFO and AUTOFILTER, HLINK and
// HLINKTOOLTIP, drawings and their object records, chart sub-streams). The BIFF reader
// implements it on the record stream; CONTINUE records are joined into the data.
class IXLSRecordReader {
public:
    virtual ~IXLSRecordReader() = default;
    // The id of the next record without consuming it; 0 at the end of the stream.
    virtual std::uint16_t PeekRecId() = 0;
    // Reads the next record; false at the end of the stream.
    virtual bool ReadRecord(std::uint16_t &id, QByteArray &data) = 0;
};

// An IXLSRecordReader over records held in memory (tests, fuzz targets, sub-streams kept
// whole).
class TMemoryRecordReader : public IXLSRecordReader {
public:
    struct Rec {
        std::uint16_t Id;
        QByteArray Data;
    };
    TMemoryRecordReader() = default;
    explicit TMemoryRecordReader(std::vector<Rec> records) : FRecords(std::move(records)) {}
    void Add(std::uint16_t id, const QByteArray &data) { FRecords.push_back({id, data}); }
    std::uint16_t PeekRecId() override
    {
        return FPos < FRecords.size() ? FRecords[FPos].Id : 0;
    }
    bool ReadRecord(std::uint16_t &id, QByteArray &data) override
    {
        if (FPos >= FRecords.size())
            return false;
        id = FRecords[FPos].Id;
        data = FRecords[FPos].Data;
        ++FPos;
        return true;
    }
    std::size_t Position() const { return FPos; }
    std::size_t Count() const { return FRecords.size(); }

private:
    std::vector<Rec> FRecords;
    std::size_t FPos = 0;
};

// The placeholder ids of the default sets (never met in a file: a record id has bit 15 clear).
namespace XLSRec {
// Placeholders of the globals set.
constexpr std::uint16_t GroupFormats = 0x8001;     // fonts, number formats, XF, styles, palette
constexpr std::uint16_t GroupBoundsheets = 0x8002; // BOUNDSHEET records
constexpr std::uint16_t GroupNames = 0x8003;       // external references and defined names
constexpr std::uint16_t GroupDrawingGroup = 0x8004; // MSODRAWINGGROUP
constexpr std::uint16_t GroupSST = 0x8005;         // SST, EXTSST, kept Excel 2007 records
// Placeholders of a sheet set.
constexpr std::uint16_t GroupPageBreaks = 0x8101;
constexpr std::uint16_t GroupHeaderFooter = 0x8102;
constexpr std::uint16_t GroupMargins = 0x8103;
constexpr std::uint16_t GroupColumns = 0x8104;
constexpr std::uint16_t GroupCells = 0x8105;
constexpr std::uint16_t GroupObjects = 0x8106; // drawings, panes, merged cells, links, CF, DV
} // namespace XLSRec

// One raw record: id and data (the data length is the record length).
// Made one by one, a record lives in the heap of the storage that made it (a sheet's) or in
// the general heap (TCellHeapObject).
struct TXLSRawRecord {
    std::uint16_t Id = 0;
    QByteArray Data;
    std::uint16_t Length() const { return static_cast<std::uint16_t>(Data.size()); }
    static void *operator new(std::size_t bytes) { return TCellHeapObject::Allocate(bytes, nullptr); }
    static void operator delete(void *p, std::size_t bytes) noexcept
    {
        TCellHeapObject::Deallocate(p, bytes);
    }
};

// An ordered list of raw records, owning them.
class TBaseRecordStorage {
public:
    // The records and the list are made in heap (the general heap when null), which must
    // outlive the storage.
    explicit TBaseRecordStorage(TCellHeap *heap = nullptr)
        : FHeap(heap), FItems(TCellHeapAllocator<std::unique_ptr<TXLSRawRecord>>(heap))
    {
    }
    virtual ~TBaseRecordStorage() = default;
    TBaseRecordStorage(const TBaseRecordStorage &) = delete;
    TBaseRecordStorage &operator=(const TBaseRecordStorage &) = delete;

    // Frees every record and empties the list.
    virtual void Clear();
    // Writes every record in order.
    virtual void WriteAll(const TRecordSink &sink) const;

    // Appends a copy of the data; the length is the data's size (at most 0xFFFF bytes, else
    // "Record too large").
    TXLSRawRecord *AddRec(std::uint16_t id, const QByteArray &data);
    TXLSRawRecord *AddRec(std::uint16_t id, const char *data, int length);
    // Index of the first record with the id, -1 when none.
    int FindRecord(std::uint16_t id) const;
    int Count() const { return static_cast<int>(FItems.size()); }
    bool IsEmpty() const { return FItems.empty(); }
    // nullptr for an empty entry; an index outside the list raises "List index out of bounds".
    TXLSRawRecord *GetItem(int index) const;
    // Replaces the entry (the old record is freed).
    void PutItem(int index, std::unique_ptr<TXLSRawRecord> record);
    void WriteRec(int index, const TRecordSink &sink) const;
    // Sum of (length + 4) of the records.
    qint64 TotalSize() const;
    // New data (and length) of the record at index.
    void ReplaceRec(int index, const QByteArray &data);
    // Appends copies of all records to another storage.
    void CopyTo(TBaseRecordStorage &other) const;

protected:
    void checkIndex(int index) const;
    // A record of the storage's heap.
    std::unique_ptr<TXLSRawRecord> newRecord(std::uint16_t id, const QByteArray &data) const
    {
        return TCellHeapObject::Make<TXLSRawRecord>(FHeap, TXLSRawRecord{id, data});
    }
    TCellHeap *FHeap;
    std::vector<std::unique_ptr<TXLSRawRecord>, TCellHeapAllocator<std::unique_ptr<TXLSRawRecord>>>
        FItems;
};

// A record list with a default set.
class TRecordStorage : public TBaseRecordStorage {
public:
    using TBaseRecordStorage::TBaseRecordStorage;
    // Makes the template the set's whole default set again.
    virtual void SetDefaults() = 0;
    // 0 for the workbook globals set, -1 for a sheet set.
    virtual int StorageKind() const = 0;
    // A default record met by the reader; see the .cpp for the order rule.
    virtual void UpdateDefault(std::uint16_t id, const QByteArray &data) = 0;
    // A placeholder position met by the reader.
    virtual void InternalDefault(std::uint16_t id) = 0;
    // Re-points the set's reference from one record to another.
    virtual void MoveDefault(const TXLSRawRecord *oldRec, TXLSRawRecord *newRec) = 0;
};

// The fixed default records of a kind of set (globals or sheet) in their order: built once
// and shared by every set of the kind, never changed after.
struct TDefaultRecordSet {
    // At most 64 entries (a set keeps one bit per entry).
    static constexpr int MaxEntries = 64;
    TDefaultRecordSet() { Records.reserve(MaxEntries); }
    std::vector<TXLSRawRecord> Records;  // placeholders have no data
    std::vector<bool> Placeholder;

    // Appends an entry of length zero bytes.
    TXLSRawRecord &Add(std::uint16_t id, int length, bool placeholder = false);
    TXLSRawRecord &AddWord(std::uint16_t id, std::uint16_t value);
    // The position of id, -1 when the set has no such entry.
    int Position(std::uint16_t id) const;
    int Count() const { return int(Records.size()); }
};

// The working list (itself) plus the template of the default records in their fixed order.
// The template is the kind's shared TDefaultRecordSet: a set keeps a record of its own only for
// a template entry that was written to, and each entry's reference (the record its accessors
// use: the template's, or the one in the working list that took its place).
class TRecordStorageDefault : public TRecordStorage {
public:
    explicit TRecordStorageDefault(const TDefaultRecordSet &set, TCellHeap *heap = nullptr);
    ~TRecordStorageDefault() override;

    // Back to the template alone: the references point at its records again.
    void SetDefaults() override;
    // Empties the working list; the template is whole again, so a later Reset gives the
    // complete default set.
    void Clear() override;
    // Empties the working list and fills it with copies of all template records in order.
    void Reset();

    void UpdateDefault(std::uint16_t id, const QByteArray &data) override;
    // As UpdateDefault, but a record of the id already in the working list with another size
    // is replaced (data and length) instead of raising "Size missmatch on default record".
    void ReplaceDefault(std::uint16_t id, const QByteArray &data);
    // Ends a read: the defaults the file did not have join the working list, each right after
    // the default that precedes it in the template (the first one at the start). A working
    // list that took nothing from the file stays empty (the writer fills it whole).
    void FinishRead();
    void InternalDefault(std::uint16_t id) override;
    void MoveDefault(const TXLSRawRecord *oldRec, TXLSRawRecord *newRec) override;

    // The number of template entries not yet taken over by the working list.
    int TemplateLeft() const;
    // True when the set has a default record (or placeholder) of the id.
    bool HasDefault(std::uint16_t id) const { return FSet->Position(id) >= 0; }

    // The default record with the id (of the working list, or of the template while the
    // working list has not taken it over; a template record becomes the set's own, so that it
    // may be written); nullptr when the set has no such record.
    TXLSRawRecord *DefaultRecord(std::uint16_t id);
    // The data of the record as written into the template (the padding source).
    QByteArray TemplateData(std::uint16_t id) const;

    // Typed access to the data of a default record. Reads past a record's end give 0; writes
    // past it are ignored (default records are padded to their template's length).
    std::uint8_t GetByte(std::uint16_t id, int offset) const;
    std::uint16_t GetWord(std::uint16_t id, int offset) const;
    std::uint32_t GetLong(std::uint16_t id, int offset) const;
    double GetDouble(std::uint16_t id, int offset) const;
    void SetByte(std::uint16_t id, int offset, std::uint8_t value);
    void SetWord(std::uint16_t id, int offset, std::uint16_t value);
    void SetLong(std::uint16_t id, int offset, std::uint32_t value);
    void SetDouble(std::uint16_t id, int offset, double value);
    // A 2-byte record holding 1 is True.
    bool GetBool(std::uint16_t id) const { return GetWord(id, 0) == 1; }
    void SetBool(std::uint16_t id, bool value) { SetWord(id, 0, value ? 1 : 0); }
    QByteArray GetData(std::uint16_t id) const;
    // Replaces the data of a default record (the length follows the data).
    void SetData(std::uint16_t id, const QByteArray &data);

protected:
    // The ids of the set's default records (those with template data) and of its
    // placeholders.
    bool IsDefaultId(std::uint16_t id) const;
    virtual bool IsPlaceholderId(std::uint16_t id) const = 0;
    // Maps a record id met in a file to its default id (any BOF id -> BOF).
    static std::uint16_t MapId(std::uint16_t id);
    // Moves template entries 0..k into the working list (entry k replaced by newRec).
    void moveTemplateUpTo(int k, std::unique_ptr<TXLSRawRecord> newRec);
    void updateDefault(std::uint16_t id, const QByteArray &data, bool replaceOtherSize);
    // The record to write through: the default record; a set whose working list lost it gets
    // it back from the template data before the EOF.
    TXLSRawRecord *writableRecord(std::uint16_t id);
    // The reference of the default id, only to be read (nullptr when the set has none).
    const TXLSRawRecord *ref(std::uint16_t id) const;
    // True when the default record holds the n bytes at offset already.
    bool unchanged(std::uint16_t id, int offset, const void *bytes, int n) const;

private:
    bool inTemplate(int i) const { return (FInTemplate >> i) & 1u; }
    // The template record of entry i: the set's own copy, else the shared one.
    TXLSRawRecord *templateRecord(int i) const;
    // The reference of entry i made the set's own when it is the shared template record.
    TXLSRawRecord *ownRecord(int i);
    // Frees the own copy of entry i, if any (the table of copies too when it was the last).
    void dropOwn(int i);
    const TDefaultRecordSet *FSet;
    // Per template entry: the set's reference.
    std::vector<TXLSRawRecord *, TCellHeapAllocator<TXLSRawRecord *>> FRefs;
    // Bit i: template entry i is still in the template.
    std::uint64_t FInTemplate = 0;
    // Own copies of template entries that were written to (empty until the first one).
    std::vector<std::unique_ptr<TXLSRawRecord>, TCellHeapAllocator<std::unique_ptr<TXLSRawRecord>>>
        FOwn;
};

// The workbook globals set.
class TRecordStorageGlobals : public TRecordStorageDefault {
public:
    TRecordStorageGlobals();

    static const TDefaultRecordSet &DefaultSet();
    int StorageKind() const override { return 0; }

    // WRITEACCESS: the user name, cut to 52 characters on writing. Reading takes at most 109
    // characters (8- or 16-bit by the option byte), never more than the record holds, and
    // trims blanks.
    QString GetUserName() const;
    void SetUserName(const QString &name);

    // WINDOW1.
    int GetWindowLeft() const { return GetWord(XLSRec::WINDOW1, 0); }
    int GetWindowTop() const { return GetWord(XLSRec::WINDOW1, 2); }
    int GetWindowWidth() const { return GetWord(XLSRec::WINDOW1, 4); }
    int GetWindowHeight() const { return GetWord(XLSRec::WINDOW1, 6); }
    int GetWindowOptions() const { return GetWord(XLSRec::WINDOW1, 8); }
    int GetSelectedTab() const { return GetWord(XLSRec::WINDOW1, 10); }
    void SetWindowLeft(int v) { SetWord(XLSRec::WINDOW1, 0, static_cast<std::uint16_t>(v)); }
    void SetWindowTop(int v) { SetWord(XLSRec::WINDOW1, 2, static_cast<std::uint16_t>(v)); }
    void SetWindowWidth(int v) { SetWord(XLSRec::WINDOW1, 4, static_cast<std::uint16_t>(v)); }
    void SetWindowHeight(int v) { SetWord(XLSRec::WINDOW1, 6, static_cast<std::uint16_t>(v)); }
    void SetWindowOptions(int v) { SetWord(XLSRec::WINDOW1, 8, static_cast<std::uint16_t>(v)); }
    void SetSelectedTab(int v) { SetWord(XLSRec::WINDOW1, 10, static_cast<std::uint16_t>(v)); }

    bool GetBackup() const { return GetBool(XLSRec::BACKUP); }
    void SetBackup(bool v) { SetBool(XLSRec::BACKUP, v); }
    bool GetBookProtected() const { return GetBool(XLSRec::WINDOWPROTECT); }
    void SetBookProtected(bool v) { SetBool(XLSRec::WINDOWPROTECT, v); }
    bool GetRefreshAll() const { return GetBool(XLSRec::REFRESHALL); }
    void SetRefreshAll(bool v) { SetBool(XLSRec::REFRESHALL, v); }
    bool GetDate1904() const { return GetBool(XLSRec::DATEMODE); }
    void SetDate1904(bool v) { SetBool(XLSRec::DATEMODE, v); }
    bool GetPrecisionAsDisplayed() const { return GetBool(XLSRec::PRECISION); }
    void SetPrecisionAsDisplayed(bool v) { SetBool(XLSRec::PRECISION, v); }
    int GetShowObjects() const { return GetWord(XLSRec::HIDEOBJ, 0); }
    void SetShowObjects(int v) { SetWord(XLSRec::HIDEOBJ, 0, static_cast<std::uint16_t>(v)); }
    bool GetSaveExtLinkVal() const { return GetBool(XLSRec::BOOKBOOL); }
    void SetSaveExtLinkVal(bool v) { SetBool(XLSRec::BOOKBOOL, v); }

protected:
    bool IsPlaceholderId(std::uint16_t id) const override;
};

// The default set of one sheet.
class TRecordStorageSheet : public TRecordStorageDefault {
public:
    // heap: see TBaseRecordStorage.
    explicit TRecordStorageSheet(TCellHeap *heap = nullptr);

    static const TDefaultRecordSet &DefaultSet();
    int StorageKind() const override { return -1; }

    int GetCalcMode() const { return static_cast<std::int16_t>(GetWord(XLSRec::CALCMODE, 0)); }
    void SetCalcMode(int v) { SetWord(XLSRec::CALCMODE, 0, static_cast<std::uint16_t>(v)); }
    int GetCalcCount() const { return GetWord(XLSRec::CALCCOUNT, 0); }
    void SetCalcCount(int v) { SetWord(XLSRec::CALCCOUNT, 0, static_cast<std::uint16_t>(v)); }
    // REFMODE 1 is A1, 0 is R1C1.
    bool GetR1C1Mode() const { return GetWord(XLSRec::REFMODE, 0) == 0; }
    void SetR1C1Mode(bool v) { SetWord(XLSRec::REFMODE, 0, v ? 0 : 1); }
    double GetDelta() const { return GetDouble(XLSRec::DELTA, 0); }
    void SetDelta(double v) { SetDouble(XLSRec::DELTA, 0, v); }
    bool GetIteration() const { return GetBool(XLSRec::ITERATION); }
    void SetIteration(bool v) { SetBool(XLSRec::ITERATION, v); }
    bool GetSaveRecalc() const { return GetBool(XLSRec::SAVERECALC); }
    void SetSaveRecalc(bool v) { SetBool(XLSRec::SAVERECALC, v); }
    bool GetPrintGridlines() const { return GetBool(XLSRec::PRINTGRIDLINES); }
    void SetPrintGridlines(bool v) { SetBool(XLSRec::PRINTGRIDLINES, v); }
    bool GetPrintHeaders() const { return GetBool(XLSRec::PRINTHEADERS); }
    void SetPrintHeaders(bool v) { SetBool(XLSRec::PRINTHEADERS, v); }
    bool GetHCenter() const { return GetBool(XLSRec::HCENTER); }
    void SetHCenter(bool v) { SetBool(XLSRec::HCENTER, v); }
    bool GetVCenter() const { return GetBool(XLSRec::VCENTER); }
    void SetVCenter(bool v) { SetBool(XLSRec::VCENTER, v); }
    int GetWSBool() const { return GetWord(XLSRec::WSBOOL, 0); }
    void SetWSBool(int v) { SetWord(XLSRec::WSBOOL, 0, static_cast<std::uint16_t>(v)); }
    int GetDefColWidth() const { return GetWord(XLSRec::DEFCOLWIDTH, 0); }
    void SetDefColWidth(int v)
    {
        FDefColWidthAbsent = false;
        SetWord(XLSRec::DEFCOLWIDTH, 0, static_cast<std::uint16_t>(v));
    }
    // A sheet read from a file without DEFCOLWIDTH writes none until a width is set.
    bool DefColWidthAbsent() const { return FDefColWidthAbsent; }
    void SetDefColWidthAbsent(bool absent) { FDefColWidthAbsent = absent; }
    int GetDefaultRowHeightOptions() const { return GetWord(XLSRec::DEFAULTROWHEIGHT, 0); }
    int GetDefaultRowHeight() const { return GetWord(XLSRec::DEFAULTROWHEIGHT, 2); }
    // 255 clears option bit 0x0001 (custom height), any other height sets it.
    void SetDefaultRowHeight(int v);
    bool GetProtect() const { return GetBool(XLSRec::PROTECT); }
    void SetProtect(bool v) { SetBool(XLSRec::PROTECT, v); }

    // DIMENSIONS as stored: first row, row limit (last + 1), first column, column limit.
    std::uint32_t GetDimFirstRow() const { return GetLong(XLSRec::DIMENSIONS, 0); }
    std::uint32_t GetDimRowLimit() const { return GetLong(XLSRec::DIMENSIONS, 4); }
    int GetDimFirstCol() const { return GetWord(XLSRec::DIMENSIONS, 8); }
    int GetDimColLimit() const { return GetWord(XLSRec::DIMENSIONS, 10); }
    // Stores the used area (last column and row inclusive). The first column is capped at 255
    // and the first row at 65535; the limits are last + 1, at most 0x100 and 0x10000 (a sheet
    // that uses column 255 or row 65535 keeps them).
    void SetDimensions(int firstCol, int firstRow, int lastCol, int lastRow);

protected:
    bool IsPlaceholderId(std::uint16_t id) const override;

private:
    bool FDefColWidthAbsent = false;
};

// Excel 2007 records kept by the component for writing back after the shared string table.
class TRecordStorageEx2007Unknown : public TBaseRecordStorage {};
