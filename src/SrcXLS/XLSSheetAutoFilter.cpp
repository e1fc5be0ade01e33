/*
 * Turns a sheet's auto filter records into a list of filters and the list back into records. On
 * the way in, Read takes the records from the reader, has ReadAutoFilter decode each one and
 * stores the result through Add; on the way out, WriteAll walks the same list and has
 * AutoFilterRecord encode it. A filter's position in the list is its column, so gaps are null
 * pointers. Reading also makes sure that the sheet's built-in name 13 exists, and Clear takes that
 * name away together with the drop-downs.
 */
#include "XLSSheetAutoFilter.h"

#include "XLSByteReader.h"
#include "XLSError.h"
#include "XLSNames.h"
#include "XLSUtils.h"
#include "drawing/XLSDrawing.h"

#include <QtEndian>

#include <cstring>

namespace {

constexpr int FilterDatabaseCode = 13;

} // namespace

TAutoFilters::TAutoFilters(int sheetIndex, TInternalNames *names, TControlObjects *controls)
    : SheetIndex(sheetIndex), FNames(names), FControls(controls)
{
}

TAutoFilter *TAutoFilters::Items(int position) const
{
    if (position < 0 || position >= Count())
        return nullptr;
    return FItems[position].get();
}

TAutoFilter *TAutoFilters::Add(int column)
{
    // The records hold the column in 16 bits, hence the upper limit.
    if (column < 0 || column > 0xFFFF)
        throw EXLSError("Invalid columns");
    // Adding column 5 to an empty list makes Count() 6, with null at positions 0 to 4.
    if (column >= Count())
        FItems.resize(column + 1);
    if (!FItems[column]) {
        FItems[column] = std::make_unique<TAutoFilter>();
        FItems[column]->Column = column;
    }
    return FItems[column].get();
}

bool TAutoFilters::HasFilters() const
{
    for (const auto &f : FItems)
        if (f)
            return true;
    return false;
}

// The fixed part has the column at 0, the options at 2 and two conditions of 10 bytes each at 4
// and 14. The texts of string conditions follow from byte 24 in condition order, so textPos must
// carry over from the first condition to the second.
void TAutoFilters::ReadAutoFilter(const QByteArray &data, TAutoFilter &f)
{
    if (data.size() < 24)
        throw EXLSError("Bad record in file");
    f.Column = Load16(data, 0);
    f.Options = Load16(data, 2);
    qsizetype textPos = 24;
    for (int i = 0; i < 2; ++i) {
        const qsizetype p = 4 + 10 * i;
        TAutoFilterCondition &c = i == 0 ? f.Condition1 : f.Condition2;
        c = TAutoFilterCondition();
        const std::uint8_t type = static_cast<std::uint8_t>(data[p]);
        c.Operator = static_cast<std::uint8_t>(data[p + 1]);
        switch (type) {
        case 2:
            // Becomes a plain double: AutoFilterRecord writes it back as type 4, not as type 2.
            c.Kind = afkNumber;
            c.Number = DecodeRK(Load32(data.constData() + p + 2));
            break;
        case 4: {
            c.Kind = afkNumber;
            c.Number = LoadF64(data.constData() + p + 2);
            break;
        }
        case 6: {
            c.Kind = afkString;
            const int length = static_cast<std::uint8_t>(data[p + 6]);
            if (textPos + 1 > data.size())
                throw EXLSError("Bad record in file");
            // Bit 0 of the flag byte means two bytes per character: a length of 5 takes 1 + 10
            // bytes when set, 1 + 5 when not.
            const bool wide = data[textPos] & 1;
            const qsizetype bytes = wide ? 2 * length : length;
            if (textPos + 1 + bytes > data.size())
                throw EXLSError("Bad record in file");
            c.Text = ExcelStrToWideString(QByteArrayView(data).sliced(textPos, 1 + bytes), length);
            textPos += 1 + bytes;
            break;
        }
        case 8:
            c.Kind = data[p + 2] == 0 ? afkBoolean : afkError;
            c.Value = static_cast<std::uint8_t>(data[p + 3]);
            break;
        case 12:
            c.Kind = afkBlanks;
            break;
        case 14:
            c.Kind = afkNonBlanks;
            break;
        default:
            c.Kind = afkNone;
            break;
        }
    }
}

void TAutoFilters::Read(std::uint16_t id, const QByteArray &data, IXLSRecordReader &reader)
{
    Reading = true;
    if (FNames && !FFilterDatabase) {
        FFilterDatabase = FNames->FindBuiltIn(FilterDatabaseCode, SheetIndex);
        if (!FFilterDatabase) {
            FFilterDatabase = FNames->Add();
            // The explicit length 2 is needed because the name starts with a zero byte, which
            // would otherwise end the string.
            FFilterDatabase->Name = QByteArray("\0\x0D", 2);
            FFilterDatabase->Options = nameBuiltIn | nameHidden;
            FFilterDatabase->SheetIndex = static_cast<std::uint16_t>(SheetIndex + 1);
        }
    }
    QByteArray info;
    bool haveInfo = false;
    // Called at FILTERMODE, the info record is taken only when it comes next; otherwise the
    // following record stays in the reader and no filter is read.
    if (id == XLSRec::AUTOFILTERINFO) {
        info = data;
        haveInfo = true;
    } else if (reader.PeekRecId() == XLSRec::AUTOFILTERINFO) {
        std::uint16_t rid;
        haveInfo = reader.ReadRecord(rid, info);
    }
    if (haveInfo) {
        if (info.size() < 2)
            throw EXLSError("Bad record in file");
        DropDownCount = Load16(info, 0);
        // Peeking first leaves the record that ends the run of filters unread for the caller.
        while (reader.PeekRecId() == XLSRec::AUTOFILTER) {
            std::uint16_t rid;
            QByteArray rec;
            if (!reader.ReadRecord(rid, rec))
                break;
            // Decoded into a local first, so a bad record raises before the list is touched. A
            // second record for the same column replaces the first.
            TAutoFilter filter;
            ReadAutoFilter(rec, filter);
            *Add(filter.Column) = filter;
        }
    }
    Reading = false;
}

QByteArray TAutoFilters::AutoFilterRecord(const TAutoFilter &f, int position)
{
    QByteArray d(24, '\0');
    // The column written is the list position given by the caller; f.Column is not consulted.
    Store16(d, 0, position);
    Store16(d, 2, f.Options);
    QByteArray texts;
    for (int i = 0; i < 2; ++i) {
        const TAutoFilterCondition &c = i == 0 ? f.Condition1 : f.Condition2;
        const qsizetype p = 4 + 10 * i;
        d[p + 1] = static_cast<char>(c.Operator);
        switch (c.Kind) {
        case afkNumber: {
            d[p] = 4;
            std::uint64_t bits;
            std::memcpy(&bits, &c.Number, 8);
            qToLittleEndian<std::uint64_t>(bits, d.data() + p + 2);
            break;
        }
        case afkString:
            // The length has a single byte in the record.
            if (c.Text.size() > 255)
                throw EXLSError("Invalid value");
            d[p] = 6;
            d[p + 6] = static_cast<char>(c.Text.size());
            // Collected apart and appended after both conditions, in the order in which
            // ReadAutoFilter looks for them.
            texts.append(WideStringToExcelStr(c.Text));
            break;
        case afkBoolean:
        case afkError:
            d[p] = 8;
            d[p + 2] = c.Kind == afkBoolean ? 0 : 1;
            d[p + 3] = static_cast<char>(c.Value);
            break;
        case afkBlanks:
            d[p] = 12;
            break;
        case afkNonBlanks:
            d[p] = 14;
            break;
        default:
            d[p] = 0;
            break;
        }
    }
    return d + texts;
}

void TAutoFilters::WriteAll(const TRecordSink &sink) const
{
    // FILTERMODE: rows are filtered out, which only criteria do.
    if (HasFilters())
        sink(XLSRec::FILTERMODE, QByteArray());
    QByteArray info(2, '\0');
    // The count never falls below the list's length: with DropDownCount 3 and a filter at column
    // 4, 5 is written.
    Store16(info, 0, std::max(DropDownCount, Count()));
    sink(XLSRec::AUTOFILTERINFO, info);
    for (int i = 0; i < Count(); ++i)
        if (FItems[i])
            sink(XLSRec::AUTOFILTER, AutoFilterRecord(*FItems[i], i));
}

void TAutoFilters::Clear()
{
    if (FControls)
        FControls->ComboBoxes().DeleteAutofilters();
    FItems.clear();
    DropDownCount = 0;
    DropFilterDatabase(FNames, SheetIndex);
    // Reset even when the name stays, so the next Read looks it up again and holds no pointer to a
    // deleted name.
    FFilterDatabase = nullptr;
}

void TAutoFilters::DropFilterDatabase(TInternalNames *names, int sheetIndex)
{
    if (!names)
        return;
    try {
        names->DeleteBuiltIn(FilterDatabaseCode, sheetIndex + 1, nullptr);
    } catch (const EXLSError &) {
        // A formula still uses the name: it stays, and the filters are cleared all the same.
    }
}
