#pragma once
// Auto filters of a sheet (FILTERMODE, AUTOFILTERINFO and AUTOFILTER records).
#include "XLSDefaultRecords.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class TInternalNames;
class TInternalName;
class TControlObjects;

// Condition kinds.
enum TAutoFilterKind : std::uint8_t {
    afkNone = 0, afkNumber = 1, afkString = 2, afkBoolean = 3, afkError = 4, afkBlanks = 5,
    afkNonBlanks = 6
};

struct TAutoFilterCondition {
    std::uint8_t Operator = 0;
    TAutoFilterKind Kind = afkNone;
    double Number = 0;
    QString Text;
    std::uint8_t Value = 0; // Boolean or error value
};

struct TAutoFilter {
    int Column = 0;
    std::uint16_t Options = 0;
    TAutoFilterCondition Condition1, Condition2;
};

class TAutoFilters : public TCellHeapObject {
public:
    // names: the defined names (the sheet's built-in name 13, _FilterDatabase); controls: the
    // sheet's controls (the filters' drop-downs). Either may be null.
    TAutoFilters(int sheetIndex, TInternalNames *names, TControlObjects *controls);

    int SheetIndex;
    // The drop-down count of AUTOFILTERINFO.
    int DropDownCount = 0;
    bool Reading = false;

    // Positions by column; empty positions are nullptr.
    int Count() const { return static_cast<int>(FItems.size()); }
    TAutoFilter *Items(int position) const;
    // The filter at a column position (created when missing).
    TAutoFilter *Add(int column);
    bool HasFilters() const;

    // At FILTERMODE or AUTOFILTERINFO (id and data of that record): creates the built-in name
    // 13 of the sheet the first time; reads AUTOFILTERINFO (this record, or the next one after
    // FILTERMODE) and every AUTOFILTER directly after it. Records too short for their
    // conditions and texts raise "Bad record in file".
    void Read(std::uint16_t id, const QByteArray &data, IXLSRecordReader &reader);
    // FILTERMODE (when a filter has criteria), AUTOFILTERINFO and one AUTOFILTER per filter;
    // empty positions are skipped.
    void WriteAll(const TRecordSink &sink) const;
    // Removes the drop-downs and the sheet's built-in name 13.
    void Clear();
    // Removes the built-in name 13 of the sheet at sheetIndex (what Clear does to the names),
    // unless a formula still uses it.
    static void DropFilterDatabase(TInternalNames *names, int sheetIndex);

    static void ReadAutoFilter(const QByteArray &data, TAutoFilter &filter);
    static QByteArray AutoFilterRecord(const TAutoFilter &filter, int position);

private:
    TInternalNames *FNames;
    TControlObjects *FControls;
    TInternalName *FFilterDatabase = nullptr;
    std::vector<std::unique_ptr<TAutoFilter>> FItems;
};
