// Sheet records from untrusted bytes: hyperlinks, conditional formats, validations, auto
// filters, merged cells, selections, panes, columns, rows, default records and drawings.
// Input: one selector byte, then records (id u16, length u16, data). No read past a record,
// and whatever is read writes back to records that read again to the same output.
#include "../xls/RecordLists.h"
#include "RecordInput.h"
#include "XLSDefaultRecords.h"
#include "XLSError.h"
#include "XLSFonts.h"
#include "XLSFormats.h"
#include "XLSNames.h"
#include "XLSSheetAutoFilter.h"
#include "XLSSheetColumnsRows.h"
#include "XLSSheetCondFmt.h"
#include "XLSSheetHyperlinks.h"
#include "XLSSheetMergedCells.h"
#include "XLSSheetValidations.h"
#include "XLSSheetView.h"
#include "XLSUtils.h"
#include "drawing/XLSDrawing.h"

#include <QtEndian>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

using Rec = TMemoryRecordReader::Rec;
using recordlists::collect;
using recordlists::same;

// Every record is offered as a hyperlink whatever its id. The output is compared with a second
// write, not with the input, so the first read may normalise or drop data as long as the result is
// stable.
void hyperlinks(TMemoryRecordReader &r)
{
    THyperlinks links;
    std::uint16_t id;
    QByteArray d;
    while (r.ReadRecord(id, d)) {
        try {
            THyperlink *l = links.ReadHLink(d, r);
            // Records left with an odd length also get their description edited, so that writing
            // covers changed links as well as links kept as read.
            if (l->HyperlinkType != hltUnknown && (d.size() & 1))
                l->SetDescription(l->Description() + QStringLiteral("x"));
        } catch (const EXLSError &) {
        }
    }
    const auto out = collect([&](const TRecordSink &s) { links.WriteHLinks(s); });
    TMemoryRecordReader again(out);
    THyperlinks back;
    // No try here: an EXLSError on the library's own output escapes and ends the run as a failure.
    while (again.ReadRecord(id, d))
        back.ReadHLink(d, again);
    if (!same(out, collect([&](const TRecordSink &s) { back.WriteHLinks(s); })))
        std::abort();
}

void condFormats(TMemoryRecordReader &r)
{
    TConditionalFormats cfs;
    std::uint16_t id;
    QByteArray d;
    while (r.ReadRecord(id, d)) {
        try {
            cfs.ReadCondFmt(d, r);
        } catch (const EXLSError &) {
        }
    }
    // Unlike the hyperlinks, an EXLSError while writing or reading back is tolerated here; only a
    // differing second output aborts.
    try {
        const auto out = collect([&](const TRecordSink &s) { cfs.WriteAll(s); });
        TMemoryRecordReader again(out);
        TConditionalFormats back;
        while (again.ReadRecord(id, d))
            back.ReadCondFmt(d, again);
        if (!same(out, collect([&](const TRecordSink &s) { back.WriteAll(s); })))
            std::abort();
    } catch (const EXLSError &) {
    }
}

void validations(TMemoryRecordReader &r)
{
    std::uint16_t id;
    QByteArray d;
    TDataValidations dvs;
    // Only the first record is passed as the header; ReadDVal gets the reader to take what follows
    // from it.
    if (!r.ReadRecord(id, d))
        return;
    try {
        dvs.ReadDVal(d, r);
    } catch (const EXLSError &) {
        return;
    }
    const auto out = collect([&](const TRecordSink &s) { dvs.WriteAll(s); });
    // With nothing written there is no header record to read back.
    if (out.empty())
        return;
    TMemoryRecordReader again(out);
    again.ReadRecord(id, d);
    TDataValidations back;
    back.ReadDVal(d, again);
    if (!same(out, collect([&](const TRecordSink &s) { back.WriteAll(s); })))
        std::abort();
}

void filters(TMemoryRecordReader &r)
{
    std::uint16_t id;
    QByteArray d;
    // Declared before the filters, which are given its address, so that it is destroyed after
    // them.
    TInternalNames names;
    TAutoFilters af(0, &names, nullptr);
    while (r.ReadRecord(id, d)) {
        try {
            // The low bit of the id picks the record type: id 3 is read as AUTOFILTERINFO, id 2 as
            // FILTERMODE.
            af.Read(id & 1 ? XLSRec::AUTOFILTERINFO : XLSRec::FILTERMODE, d, r);
        } catch (const EXLSError &) {
        }
    }
    // The filters are only written, without a comparison, and an EXLSError is accepted.
    try {
        (void)collect([&](const TRecordSink &s) { af.WriteAll(s); });
    } catch (const EXLSError &) {
    }
    af.Clear();
}

void small(TMemoryRecordReader &r)
{
    // The fonts come before the formats, and the formats before the columns and rows, because each
    // is handed a pointer to the earlier one and destruction runs in reverse.
    TXFonts fonts;
    TCellFormats formats(&fonts, true);
    TXLSColumns cols(&formats);
    TXLSRows rows(&formats);
    TMergedCells merged;
    TSelectedAreas sel;
    TPane pane;
    TRecordStorageSheet sheet;
    TRecordStorageGlobals globals;
    TEscherDrawing drawing(nullptr, nullptr, nullptr);
    std::uint16_t id;
    QByteArray d;
    while (r.ReadRecord(id, d)) {
        try {
            // The low four bits choose the reader, and 8 to 15 skip the record. Higher bits serve
            // as arguments: id 0x14 reads a pane with the flag set, and id 0x255 updates sheet
            // default 0x25.
            switch (id & 0x0F) {
            case 0: cols.ReadColInfo(d); break;
            case 1: rows.ReadRow(d); break;
            case 2: merged.ReadMergedCells(d); break;
            case 3: sel.ReadSelection(d); break;
            case 4: pane.ReadPane(d, id & 0x10); break;
            case 5: sheet.UpdateDefault(id >> 4, d); break;
            case 6: globals.UpdateDefault(id >> 4, d); break;
            case 7: drawing.LoadFromStream(d, r); break;
            default: break;
            }
        } catch (const EXLSError &) {
        }
    }
    (void)globals.GetUserName();
    (void)sheet.GetDimRowLimit();
    (void)collect([&](const TRecordSink &s) {
        // This runs outside the try, so whatever the readers accepted, even from a record that
        // failed halfway, must be writable without raising.
        cols.WriteColInfo(s);
        rows.WriteRows(s);
        merged.WriteMergedCells(s);
        drawing.SaveToStream(s);
        sheet.WriteAll(s);
        globals.WriteAll(s);
    });
    (void)sel.SelectionRecord(3);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    TMemoryRecordReader reader(splitRecords(data + 1, size - 1));
    // The selector wraps, so every byte value is useful: 7 gives 2, the validations, while 4 and 9
    // both reach the mixed records.
    switch (data[0] % 5) {
    case 0: hyperlinks(reader); break;
    case 1: condFormats(reader); break;
    case 2: validations(reader); break;
    case 3: filters(reader); break;
    default: small(reader); break;
    }
    return 0;
}
