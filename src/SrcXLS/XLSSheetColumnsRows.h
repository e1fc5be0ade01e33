#pragma once
// Column and row descriptions of a sheet (COLINFO and ROW records). Columns and rows are
// formatted objects: a change of their format is reported to the sheet, which gives the new
// format to the existing cells of that column or row.
#include "XLSDefaultRecords.h"
#include "XLSFormats.h"

#include <QByteArray>

#include <array>
#include <cstdint>
#include <functional>
#include <algorithm>
#include <memory>
#include <new>
#include <utility>
#include <vector>

// Called with the new format and the column (or row) index after a change of a column's (or
// row's) format.
using TColRowFormatEvent = std::function<void(TCellFormat *format, int index)>;

constexpr int XLSDefaultColWidth = 2500;
constexpr int XLSDefaultFormatIndex = 15;

class TXLSColumn : public TFormattedObjectNotify {
public:
    TXLSColumn(TCellFormats *formats, int formatIndex, int col);
    ~TXLSColumn() override;

    int Col() const { return FCol; }
    int Width() const { return FWidth; }
    // 0..65535, else "Invalid value".
    void SetWidth(int width);
    bool Hidden = false;
    int OutlineLevel() const { return FOutlineLevel; }
    // 0..16, else "Invalid value".
    void SetOutlineLevel(int level);
    bool Collapsed = false;
    // Bit 1 of the COLINFO options (kept as read).
    bool CustomWidth = false;

    // Same width, hidden state, outline level, collapsed state and format (a COLINFO run).
    bool SameAs(const TXLSColumn &other) const;

protected:
    int NotifyValue() const override { return FCol; }

private:
    int FCol;
    int FWidth = XLSDefaultColWidth;
    int FOutlineLevel = 0;
};

class TXLSColumns : public TCellHeapObject {
public:
    static constexpr int ColumnCount = 16384;
    static constexpr int MaxBiffColumn = 255;

    explicit TXLSColumns(TCellFormats *formats);
    ~TXLSColumns();

    TColRowFormatEvent OnFormatChange;

    // nullptr when the column has no description or the index is outside 0..16383.
    TXLSColumn *Item(int col) const;
    // The format index of the column's description, -1 when it has none (as Item, without
    // making an object of a column described by a record read).
    int FormatIndexOf(int col) const;
    void Clear();
    // Deletes the descriptions of the columns col1..col2 ("Invalid columns" for a bad range).
    void Delete(int col1, int col2);
    // Creates a description with format 15 for every column of the range that has none.
    void AddIfNone(int col1, int col2);
    // A COLINFO record (first and last column capped at 255): each column of the range gets a
    // new description. Raises "Bad record in file" for a record shorter than 10 bytes. The
    // range is kept as read, one entry for the record, and a column's object is made from it
    // when Item first asks for that column: files describe all 256 columns of every sheet.
    void ReadColInfo(const QByteArray &data);
    // COLINFO records (0x007D, 12 bytes) for runs of equal columns among 0..255.
    void WriteColInfo(const TRecordSink &sink) const;

private:
    // Columns of a COLINFO record read that have no object yet. The runs are in column
    // order, never overlap and never cover a column that has an object; each holds a use of
    // its format for every column it covers.
    struct TColumnRun {
        std::uint16_t first, last;  // both included
        std::uint16_t width, options;
        TCellFormat *format;
    };
    // What a description says, from its object or its run; false for a column without one.
    struct TColumnView {
        int width, formatIndex, outlineLevel;
        bool hidden, collapsed, customWidth;
        bool SameAs(const TColumnView &o) const;
    };
    bool view(int col, TColumnView &v) const;
    // The run covering col; FRuns.end() when none.
    std::vector<TColumnRun>::iterator runOf(int col) const;
    // Takes the columns col1..col2 out of the runs (giving back their uses).
    void dropRuns(int col1, int col2) const;
    void checkRange(int col1, int col2) const;
    TXLSColumn *create(int col, int formatIndex) const;
    TCellFormats *FFormats;
    // Objects are made on demand by the const look-ups.
    mutable std::vector<std::unique_ptr<TXLSColumn>> FItems;
    mutable std::vector<TColumnRun> FRuns;
};

// Row option bits.
enum : std::uint16_t {
    rowOutlineMask = 0x0007,
    rowCollapsed = 0x0010,
    rowHidden = 0x0020,
    rowCustomHeight = 0x0040,
    rowHasFormat = 0x0080,
    rowAlways = 0x0100,
};

class TXLSRow : public TFormattedObjectNotify {
public:
    TXLSRow(TCellFormats *formats, int formatIndex, int row);
    ~TXLSRow() override;
    // A row made by TXLSRows is cut from the cell heap of its format list (see XLSCellHeap.h)
    // and goes back there.
    static void operator delete(TXLSRow *row, std::destroying_delete_t);

    int Row() const { return FRow; }
    int FirstCol = 0;
    // Last used column + 1.
    int LastCol1;
    int Height() const { return FHeight; }
    // Stores the height (twips) and sets the custom-height bit unless it is 255.
    void SetHeight(int height);
    std::uint16_t Options = 0;
    int OutlineLevel() const { return FOutlineLevel; }
    void SetOutlineLevel(int level);
    bool Collapsed() const { return Options & rowCollapsed; }
    void SetCollapsed(bool v);
    bool Hidden() const { return Options & rowHidden; }
    void SetHidden(bool v);

protected:
    int NotifyValue() const override { return FRow; }
    void AfterChange() override;

private:
    friend class TXLSRows;
    int FRow;
    int FHeight = 255;
    int FOutlineLevel = 0;
    std::uint8_t FHeapClass = 0;  // size class in the cell heap; 0: the general heap
};

class TXLSRows : public TCellHeapObject {
public:
    explicit TXLSRows(TCellFormats *formats);
    ~TXLSRows();

    TColRowFormatEvent OnFormatChange;

    int Count() const { return static_cast<int>(FItems.size()); }
    TXLSRow *GetItem(int index) const { return object(FItems.at(static_cast<std::size_t>(index))); }
    // Index of the row's description, -1 when it has none or the row lies outside 0..last
    // valid row.
    int Find(int row) const;
    TXLSRow *FindRow(int row) const;
    // The format index of the row's description, -1 when it has none (as FindRow, without
    // making an object of a row described by a record read).
    int FormatIndexOf(int row) const;
    // A new description with format 15, kept in row order (an existing one is returned).
    TXLSRow *Add(int row);
    void Clear();
    // A ROW record (16 bytes; "Bad record in file" when shorter). The record is kept as read
    // and the row's object made from it when GetItem or FindRow first asks for it: files have
    // a ROW record for every row with cells.
    void ReadRow(const QByteArray &data);
    // About rows ROW records are going to be read (what the sheet's dimensions say): room for
    // them is made at the first one. RowsRead then gives back room made for many more rows
    // than came.
    void ExpectRows(int rows) { FExpected = std::max(rows, 0); }
    void RowsRead();
    void Sort();
    // The 16-byte ROW body of a row.
    static QByteArray RowRecord(const TXLSRow &row);
    // ROW records of all rows.
    void WriteRows(const TRecordSink &sink) const;

private:
    // The object a row's description owns once made, else the format of its record (a
    // sheet may have a description for each of its rows, so the two share a word: the format
    // with the low bit set).
    class TRowRef {
    public:
        TRowRef() = default;
        TRowRef(TRowRef &&o) noexcept : m_ref(std::exchange(o.m_ref, 0)) {}
        TRowRef &operator=(TRowRef &&o) noexcept
        {
            if (this != &o) {
                reset();
                m_ref = std::exchange(o.m_ref, 0);
            }
            return *this;
        }
        ~TRowRef() { reset(); }
        TXLSRow *Made() const { return m_ref & 1 ? nullptr : reinterpret_cast<TXLSRow *>(m_ref); }
        TCellFormat *Format() const
        {
            return m_ref & 1 ? reinterpret_cast<TCellFormat *>(m_ref & ~std::uintptr_t(1)) : nullptr;
        }
        // The format (or none), an object made before deleted; the format's use is the caller's.
        void SetFormat(TCellFormat *format)
        {
            reset();
            m_ref = format ? reinterpret_cast<std::uintptr_t>(format) | 1 : 0;
        }
        // Owns row from now on (the format's use is the caller's).
        void SetMade(std::unique_ptr<TXLSRow> row)
        {
            reset();
            m_ref = reinterpret_cast<std::uintptr_t>(row.release());
        }

    private:
        void reset();
        std::uintptr_t m_ref = 0;
    };
    // A row's description: its object, or the fields of the ROW record read while no object
    // has been asked for (the format then holds a use for the row).
    struct TRowSlot {
        int row = 0;
        std::uint16_t firstCol = 0, lastCol1 = 0, height = 255, options = 0;
        // Set by the const look-ups when they make the object.
        mutable TRowRef ref;
    };
    // Index of the first description at or after the row.
    std::size_t lowerBound(int row) const;
    // A description with format 15 that reports its format changes.
    std::unique_ptr<TXLSRow> newRow(int row) const;
    // The slot's object, made from its record first when it has none.
    TXLSRow *object(const TRowSlot &slot) const;
    // Gives back the use a slot without an object holds.
    void release(const TRowSlot &slot) const;

    TCellFormats *FFormats;
    // In the workbook's heap: a read makes one table of rows for each sheet.
    std::vector<TRowSlot, TCellHeapAllocator<TRowSlot>> FItems;
    int FExpected = 0;  // see ExpectRows
};
