// Columns, rows, print settings and view settings of a sheet.
#include "XLSDefaultRecords.h"
#include "XLSError.h"
#include "XLSFonts.h"
#include "XLSFormats.h"
#include "XLSSheetColumnsRows.h"
#include "XLSSheetObjects.h"
#include "XLSSheetPrint.h"
#include "XLSSheetView.h"
#include "XLSUtils.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// One record as a writer handed it to the sink: the id apart from the body, so the hex strings in
// the tests hold record data with no header.
struct Rec {
    std::uint16_t id;
    QByteArray data;
};

// Runs a writer against a sink that appends to a local list and returns the records in the order
// they were written. The sink holds a reference to that list, so it may only be called while write
// runs.
std::vector<Rec> collect(const std::function<void(const TRecordSink &)> &write)
{
    std::vector<Rec> out;
    write([&](std::uint16_t id, const QByteArray &d) { out.push_back({id, d}); });
    return out;
}

// QByteArray::fromHex skips characters that are not hex digits, so the text can be spaced into
// fields.
QByteArray hexBytes(const char *text)
{
    return QByteArray::fromHex(QByteArray(text));
}

// Passes only when f throws EXLSError with exactly this text. ADD_FAILURE records the failure
// without throwing, so a missing exception does not end up in the catch below; an exception of
// another type leaves the function and fails the test there.
template <class F> void expectMessage(F f, const char *message)
{
    try {
        f();
        ADD_FAILURE() << "no exception, expected " << message;
    } catch (const EXLSError &e) {
        EXPECT_EQ(e.message(), QString::fromUtf8(message));
    }
}

class SheetStructure : public ::testing::Test {
protected:
    // Must stay declared before formats: members are constructed in this order, formats takes the
    // address of fonts, and destruction runs the other way round.
    TXFonts fonts;
    // With true the table has formats from the start: tests use indexes 15 and 20 here without
    // adding any. Tests that count uses build their own table with false, which starts empty.
    TCellFormats formats{&fonts, true};
};

} // namespace

// Columns 3-5 alike and column 6 wider give two COLINFO records.
TEST_F(SheetStructure, ColInfoRuns)
{
    TXLSColumns cols(&formats);
    cols.AddIfNone(3, 6);
    for (int c = 3; c <= 5; ++c)
        cols.Item(c)->SetWidth(3000);
    cols.Item(6)->SetWidth(4000);
    cols.Item(6)->Hidden = true;
    cols.Item(6)->SetOutlineLevel(2);
    const auto out = collect([&](const TRecordSink &s) { cols.WriteColInfo(s); });
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].id, 0x007D);
    // Little-endian fields: first column 3, last column 5, width 0x0BB8 = 3000, format 15, options
    // 0x0002, then two zero bytes.
    EXPECT_EQ(out[0].data.toHex(), QByteArray("03000500b80b0f000200" "0000"));
    // Same layout with width 0x0FA0 = 4000. The options are 0x0203: hidden adds 0x0001 and outline
    // level 2 adds 0x0200 to the 0x0002 of the plain run.
    EXPECT_EQ(out[1].data.toHex(), QByteArray("06000600a00f0f000302" "0000"));

    // Read back: the same columns.
    TXLSColumns again(&formats);
    for (const Rec &r : out)
        again.ReadColInfo(r.data);
    for (int c = 3; c <= 6; ++c) {
        ASSERT_NE(again.Item(c), nullptr) << c;
        EXPECT_TRUE(again.Item(c)->SameAs(*cols.Item(c))) << c;
    }
    // The neighbours on both sides stay absent, so reading a run creates no column outside its
    // first and last index.
    EXPECT_EQ(again.Item(2), nullptr);
    EXPECT_EQ(again.Item(7), nullptr);

    // A range past column 255 is capped; a short record is refused.
    TXLSColumns capped(&formats);
    // First column 0x00FE = 254 and last column 0x0FFF = 4095, so after the cap only 254 and 255
    // remain.
    capped.ReadColInfo(hexBytes("fe00ff0fc4090f0000000000"));
    EXPECT_NE(capped.Item(255), nullptr);
    EXPECT_EQ(capped.Item(256), nullptr);
    expectMessage([&] { capped.ReadColInfo(hexBytes("000001000000")); }, "Bad record in file");
}

TEST_F(SheetStructure, ColumnErrors)
{
    TXLSColumns cols(&formats);
    expectMessage([&] { cols.AddIfNone(5, 4); }, "Invalid columns");
    expectMessage([&] { cols.Delete(-1, 3); }, "Invalid columns");
    expectMessage([&] { cols.AddIfNone(0, 16384); }, "Invalid columns");
    // 16383 is the highest column index taken; 16384 was refused just above. This limit is for
    // columns added by the program, unlike the cap at 255 for those read from a COLINFO record.
    cols.AddIfNone(0, 16383);
    TXLSColumn *c = cols.Item(16383);
    ASSERT_NE(c, nullptr);
    // 65535 is the most a 16-bit width field can hold, so the first value beyond it is refused.
    expectMessage([&] { c->SetWidth(65536); }, "Invalid value");
    expectMessage([&] { c->SetOutlineLevel(17); }, "Invalid value");
    c->SetOutlineLevel(16);
    // Both ends are included and nothing moves up to fill the gap. If later columns were shifted,
    // Item(15) would now return the former column 26 instead of null.
    cols.Delete(10, 20);
    EXPECT_EQ(cols.Item(15), nullptr);
    EXPECT_NE(cols.Item(21), nullptr);
}

// A format change of a column or a row is reported with its index.
TEST_F(SheetStructure, FormatChangeEvents)
{
    TXLSColumns cols(&formats);
    TXLSRows rows(&formats);
    std::vector<int> colEvents, rowEvents;
    // The handlers are in place before the column and the row exist, so the one-element lists
    // expected below also show that creating an item and changing its format together give a
    // single event.
    cols.OnFormatChange = [&](TCellFormat *f, int index) { colEvents.push_back(index); };
    rows.OnFormatChange = [&](TCellFormat *f, int index) { rowEvents.push_back(index); };
    cols.AddIfNone(4, 4);
    cols.Item(4)->SetFormatOptions(1);
    TXLSRow *r = rows.Add(9);
    r->SetFormatOptions(1);
    EXPECT_EQ(colEvents, std::vector<int>{4});
    EXPECT_EQ(rowEvents, std::vector<int>{9});
    // The row now has its own format: written with option 0x0080.
    EXPECT_NE(r->FormatIndex(), 15);
    // Byte 12 is the low byte of the options word in a ROW record; the format index follows at
    // byte 14.
    EXPECT_TRUE(TXLSRows::RowRecord(*r).at(12) & 0x80);
}

// With the formats of a file (none of them default, all counted) a column or row holds a use
// of its format: dropping it never deletes a format that another object still uses.
TEST_F(SheetStructure, ColumnsAndRowsHoldAUseOfTheirFormat)
{
    TCellFormats fileFormats(&fonts, false);
    // Twenty formats give indexes 0 to 19, enough to include 15, the format that new columns and
    // rows start with.
    for (int i = 0; i < 20; ++i)
        fileFormats.Add();
    TCellFormat *f15 = fileFormats.GetItem(15);
    // This use outlives the columns and rows below. Without it their release could take the count
    // to nothing and the format could be deleted, which would break the checks at the end.
    fileFormats.AddUse(f15);  // a cell's use
    const int uses = f15->UseCount;
    {
        TXLSColumns cols(&fileFormats);
        TXLSRows rows(&fileFormats);
        cols.AddIfNone(0, 2);
        rows.Add(4);
        rows.ReadRow(QByteArray::fromHex("0500 0000 0100 ff00 00000000 8001 0f00"));
        cols.ReadColInfo(QByteArray::fromHex("0a00 0b00 c409 0f00 0000 0000"));
        // Seven uses: columns 0 to 2 give three, the added row 4 one, the row 5 read from a record
        // one, and columns 10 and 11 read from a record two.
        EXPECT_EQ(f15->UseCount, uses + 7);
        cols.Clear();
        rows.Clear();
        EXPECT_EQ(f15->UseCount, uses);
        // Added after Clear so that one use is still held when cols goes out of scope; the count
        // checked after the block then covers the destructor as well.
        cols.AddIfNone(3, 3);
    }
    ASSERT_EQ(fileFormats.Count(), 20);
    EXPECT_EQ(fileFormats.GetItem(15), f15);
    EXPECT_EQ(f15->UseCount, uses);
}

// A COLINFO record over every column (as LibreOffice writes one per sheet) stays one
// description until a column of it is asked for or changed: writing gives the runs back,
// and the format counts one use per column all along.
TEST_F(SheetStructure, ColInfoRangesStayRunsUntilAColumnIsAskedFor)
{
    TCellFormats fileFormats(&fonts, false);
    for (int i = 0; i < 20; ++i)
        fileFormats.Add();
    TCellFormat *f16 = fileFormats.GetItem(16);
    fileFormats.AddUse(f16);  // a cell's use
    // Keeps format 15 in the table while columns come and go, so the count of 20 at the end holds
    // and index 16 goes on meaning the same format.
    fileFormats.AddUse(fileFormats.GetItem(15));  // and one of the format a new column starts with
    const auto written = [](const TXLSColumns &cols) {
        QByteArrayList out;
        for (const Rec &r : collect([&](const TRecordSink &s) { cols.WriteColInfo(s); }))
            out.push_back(r.data.toHex());
        return out;
    };
    {
        TXLSColumns cols(&fileFormats);
        // The record names columns 0 to 0x0100 = 256, one past the limit, with width 0x0B89 and
        // format 16. It is cut to 0 to 255, hence 256 uses on top of the cell's one.
        cols.ReadColInfo(hexBytes("00000001890b10000000" "0000"));
        EXPECT_EQ(f16->UseCount, 1 + 256);
        EXPECT_EQ(cols.FormatIndexOf(255), 16);
        EXPECT_EQ(cols.FormatIndexOf(256), -1);
        EXPECT_EQ(written(cols), QByteArrayList{"0000ff00890b10000200" "0000"});

        // Asking for a column makes an object for it out of the run. The use moves with it, so the
        // count stays at 257, and as the column still equals its neighbours the output stays a
        // single record.
        TXLSColumn *c7 = cols.Item(7);
        ASSERT_NE(c7, nullptr);
        EXPECT_EQ(c7->Width(), 0x0b89);
        EXPECT_EQ(c7->FormatIndex(), 16);
        EXPECT_EQ(cols.Item(7), c7);
        EXPECT_EQ(f16->UseCount, 1 + 256);
        EXPECT_EQ(written(cols), QByteArrayList{"0000ff00890b10000200" "0000"});

        // Now column 7 differs from its neighbours and must split the run when written.
        c7->SetWidth(3000);
        cols.Delete(100, 199);
        EXPECT_EQ(cols.Item(150), nullptr);
        // Columns 100 to 199 are a hundred columns, each giving back one use: 256 - 100 = 156,
        // plus the cell's.
        EXPECT_EQ(f16->UseCount, 1 + 156);
        // A later record over some of the columns replaces their descriptions.
        cols.ReadColInfo(hexBytes("3200330000100f000100"));
        EXPECT_TRUE(cols.Item(51)->Hidden);
        EXPECT_EQ(cols.Item(51)->FormatIndex(), 15);
        EXPECT_EQ(f16->UseCount, 1 + 154);
        // Six runs: 0 to 6, the wider 7, 8 to 49, the replaced 50 and 51, 52 to 99, and 200 to 255
        // after the deleted gap.
        EXPECT_EQ(written(cols), (QByteArrayList{"00000600890b100002000000", "07000700b80b100002000000",
                                                 "08003100890b100002000000", "3200330000100f0003000000",
                                                 "34006300890b100002000000", "c800ff00890b100002000000"}));
        cols.Clear();
        EXPECT_EQ(f16->UseCount, 1);
        EXPECT_TRUE(written(cols).isEmpty());
        // Leaves a run that no one asked a column of, so the destructor has to give back the uses
        // of runs as well as those of column objects.
        cols.ReadColInfo(hexBytes("0a000b00c4091000000000"));
    }
    // The columns gave their uses back when they went.
    ASSERT_EQ(fileFormats.Count(), 20);
    EXPECT_EQ(f16->UseCount, 1);
}

// ROW records (xlwt writes one for every row) are kept as read until a row is asked for:
// written back they give the same records, found they give the same rows.
TEST_F(SheetStructure, RowRecordsKeptAsReadUntilAskedFor)
{
    TCellFormats fileFormats(&fonts, false);
    for (int i = 0; i < 20; ++i)
        fileFormats.Add();
    TCellFormat *f16 = fileFormats.GetItem(16);
    fileFormats.AddUse(f16);
    fileFormats.AddUse(fileFormats.GetItem(15));
    // Each record holds row, first column, last column field, height, four zero bytes, options and
    // format. In the second one the low options byte 0xE2 is 0x80 for an own format, 0x40 for
    // custom height, 0x20 for hidden and 2 for the outline level.
    const QByteArrayList read = {
        "000000000300ff000000000000010f00",  // as xlwt writes them
        "050001000400200100000000e2011000",  // format 16, custom height, hidden, outline 2
        "09000000010014000000000000010f00",
    };
    const auto written = [](const TXLSRows &rows) {
        QByteArrayList out;
        for (const Rec &r : collect([&](const TRecordSink &s) { rows.WriteRows(s); }))
            out.push_back(r.data.toHex());
        return out;
    };
    {
        TXLSRows rows(&fileFormats);
        // Feeds the records last row first, so the equality with read below also proves that rows
        // are written in ascending order whatever order they came in.
        for (int k = int(read.size()); k-- > 0;)
            rows.ReadRow(hexBytes(read[k].constData()));
        // The cell's use and that of row 5, which counts already although no row object was asked
        // for.
        EXPECT_EQ(f16->UseCount, 2);
        EXPECT_EQ(written(rows), read);
        EXPECT_EQ(rows.FormatIndexOf(5), 16);
        EXPECT_EQ(rows.FormatIndexOf(6), -1);

        TXLSRow *r5 = rows.FindRow(5);
        ASSERT_NE(r5, nullptr);
        EXPECT_EQ(r5->Row(), 5);
        EXPECT_EQ(r5->FirstCol, 1);
        EXPECT_EQ(r5->LastCol1, 4);
        EXPECT_EQ(r5->Height(), 0x120);
        EXPECT_TRUE(r5->Hidden());
        EXPECT_EQ(r5->OutlineLevel(), 2);
        EXPECT_EQ(r5->FormatIndex(), 16);
        // GetItem takes a position in the sorted list, not a row number: rows 0, 5 and 9 put row 5
        // at position 1.
        EXPECT_EQ(rows.GetItem(1), r5);
        EXPECT_EQ(f16->UseCount, 2);
        EXPECT_EQ(written(rows), read);

        // A row read again replaces its description, object or not.
        rows.ReadRow(hexBytes("050001000400200100000000c2010f00"));
        rows.ReadRow(hexBytes("09000000010014000000000080011000"));
        EXPECT_EQ(rows.Count(), 3);
        EXPECT_EQ(f16->UseCount, 2);
        EXPECT_EQ(rows.FindRow(5)->FormatIndex(), 15);
        // Add on a row that is already there returns that row: a fresh one would have format 15.
        EXPECT_EQ(rows.Add(9)->FormatIndex(), 16);
    }
    ASSERT_EQ(fileFormats.Count(), 20);
    EXPECT_EQ(f16->UseCount, 1);
}

// A row with format 15 is written without option 0x0080; with format 20, with it.
TEST_F(SheetStructure, RowRecords)
{
    TXLSRows rows(&formats);
    TXLSRow *plain = rows.Add(7);
    plain->SetHeight(300);
    // Height 0x012C = 300 and options 0x0140: the 0x0040 comes from the height that was set, and
    // 0x0080 is absent because the format is 15.
    EXPECT_EQ(TXLSRows::RowRecord(*plain).toHex(),
              QByteArray("07000000ff002c01000000004001" "0f00"));
    TXLSRow *formatted = rows.Add(3);
    formatted->SetFormatIndex(20);
    formatted->SetHidden(true);
    formatted->SetOutlineLevel(2);
    // Options 0x01A2 combine 0x0080 for format 20, 0x0020 for hidden and outline level 2. No
    // height was set, so 0x0040 is missing and the height stays 0x00FF.
    EXPECT_EQ(TXLSRows::RowRecord(*formatted).toHex(),
              QByteArray("03000000ff00ff0000000000a201" "1400"));

    // Read back in any order: kept sorted, found by binary search.
    TXLSRows again(&formats);
    again.ReadRow(TXLSRows::RowRecord(*plain));
    again.ReadRow(TXLSRows::RowRecord(*formatted));
    ASSERT_EQ(again.Count(), 2);
    EXPECT_EQ(again.GetItem(0)->Row(), 3);
    EXPECT_EQ(again.GetItem(0)->FormatIndex(), 20);
    EXPECT_TRUE(again.GetItem(0)->Hidden());
    EXPECT_EQ(again.GetItem(0)->OutlineLevel(), 2);
    EXPECT_EQ(again.GetItem(1)->Height(), 300);
    EXPECT_EQ(again.GetItem(1)->FormatIndex(), 15);
    // Find gives the position in the sorted list, so row 7 is at 1 behind row 3. Rows that are
    // absent or outside the table give -1 instead of an error.
    EXPECT_EQ(again.Find(7), 1);
    EXPECT_EQ(again.Find(5), -1);
    EXPECT_EQ(again.Find(-1), -1);
    EXPECT_EQ(again.Find(0x100000), -1);
    // A format index the workbook does not have falls back to format 15.
    TXLSRows bad(&formats);
    // The last two bytes name format 0x0FFF = 4095.
    bad.ReadRow(hexBytes("01000000ff00ff0000000000c001ff0f"));
    EXPECT_EQ(bad.GetItem(0)->FormatIndex(), 15);
    expectMessage([&] { bad.ReadRow(hexBytes("0100000000ff")); }, "Bad record in file");

    // At the limits of the table.
    TXLSRows limits(&formats);
    // The highest row goes in first, so row 0 has to be inserted before it and pushes it to
    // position 1.
    limits.Add(0xFFFFF);
    limits.Add(0);
    EXPECT_EQ(limits.Find(0xFFFFF), 1);
    EXPECT_EQ(limits.Find(0), 0);
}

TEST_F(SheetStructure, PrintSettings)
{
    TRecordStorageSheet records;
    records.Reset();
    TPrintSettings ps(&records, 9);
    EXPECT_EQ(ps.GetPaperSize(), 9);
    EXPECT_EQ(ps.GetOptions(), TPrintSetupOptions(psoPortrait));
    EXPECT_EQ(ps.MarginTop, 1.0);
    EXPECT_EQ(ps.MarginLeft, 0.75);

    // StartingPage 1 clears SETUP option 0x0080, 2 sets it.
    ps.SetStartingPage(2);
    EXPECT_EQ(ps.GetSetupOptions() & 0x80, 0x80);
    ps.SetStartingPage(1);
    EXPECT_EQ(ps.GetSetupOptions() & 0x80, 0);

    // Margins are kept in inches and the Cm methods convert: 2.54 cm is 1 inch.
    ps.SetMarginLeftCm(2.54);
    EXPECT_DOUBLE_EQ(ps.MarginLeft, 1.0);
    ps.SetHeaderMarginCm(2.54);
    EXPECT_DOUBLE_EQ(ps.GetHeaderMargin(), 1.0);
    EXPECT_DOUBLE_EQ(ps.HeaderMarginCm(), 2.54);

    // Values that do not fit the 16-bit field, too large or negative, become 0 rather than raising
    // an error.
    ps.SetFitWidth(70000);
    EXPECT_EQ(ps.GetFitWidth(), 0);
    ps.SetFitHeight(-1);
    EXPECT_EQ(ps.GetFitHeight(), 0);
    ps.SetFitHeight(3);
    EXPECT_EQ(ps.GetFitHeight(), 3);

    struct Case {
        // An option is stored in one of two places: as a bit of SETUP, with record 0, or as a
        // boolean record of its own, with setupBit 0.
        TPrintSetupOptions option;
        int setupBit;
        std::uint16_t record;
    };
    const Case cases[] = {
        {psoLeftToRight, 0x0001, 0}, {psoPortrait, 0x0002, 0},    {psoNoColor, 0x0008, 0},
        {psoDraftQuality, 0x0010, 0}, {psoNotes, 0x0020, 0},      {psoRowColHeading, 0, 0x002A},
        {psoGridlines, 0, 0x002B},   {psoHorizCenter, 0, 0x0083}, {psoVertCenter, 0, 0x0084},
    };
    for (const Case &c : cases) {
        // Replaces the whole set, so each pass must also clear the option of the pass before; both
        // checks below would catch one left over.
        ps.SetOptions(c.option);
        EXPECT_EQ(ps.GetOptions(), c.option);
        // 0x3B is the sum of the five SETUP bits in the table, 0x01, 0x02, 0x08, 0x10 and 0x20;
        // other bits, such as the 0x80 of the starting page, are masked out.
        EXPECT_EQ(ps.GetSetupOptions() & 0x3B, c.setupBit);
        if (c.record)
            EXPECT_TRUE(records.GetBool(c.record));
    }
    ps.HorizPagebreaks.push_back(THorizPagebreak());
    EXPECT_EQ(ps.HorizPagebreaks[0].Col2, XLSLastCol());
    ps.Header = QStringLiteral("h");
    ps.Reset();
    EXPECT_TRUE(ps.HorizPagebreaks.empty());
    EXPECT_TRUE(ps.Header.isEmpty());
    EXPECT_EQ(ps.GetOptions(), TPrintSetupOptions(psoPortrait));

    TRecordStorageSheet otherRecords;
    TPrintSettings other(&otherRecords, 1);
    other.SetCopies(4);
    other.MarginBottom = 2;
    ps.Assign(other);
    EXPECT_EQ(ps.GetCopies(), 4);
    EXPECT_EQ(ps.GetPaperSize(), 1);
    EXPECT_EQ(ps.MarginBottom, 2);
}

TEST_F(SheetStructure, SheetViews)
{
    TRecordStorageSheet r;
    r.Reset();
    EXPECT_EQ(GetSheetOptions(r), TSheetOptions(soGridlines | soRowColHeadings | soShowZeros));
    // Frozen panes give 0x0008 and gridlines 0x0002 in the options word of record 0x023E.
    // soProtected leaves no bit in this word, and 0x04A0 stays set even when no option is given.
    SetSheetOptions(r, soFrozenPanes | soGridlines | soProtected);
    EXPECT_EQ(r.GetWord(0x023E, 0), 0x04A0 | 0x0008 | 0x0002);
    SetSheetOptions(r, 0);
    EXPECT_EQ(r.GetWord(0x023E, 0), 0x04A0);
    SetSheetZoom(r, 85);
    SetSheetZoomPreview(r, 60);
    // Read after both zooms were set: the preview zoom has its own place and leaves the normal one
    // at 85.
    EXPECT_EQ(r.GetWord(0x023E, 12), 85);
    EXPECT_EQ(GetSheetZoomPreview(r), 60);
    EXPECT_EQ(GetWorkspaceOptions(r), TWorkspaceOptions(woShowAutoBreaks | woRowSumsBelow |
                                                         woColSumsRight | woOutlineSymbols));
    SetWorkspaceOptions(r, woFitToPage);
    EXPECT_EQ(r.GetWSBool(), 0x0100);

    TPane pane;
    EXPECT_EQ(pane.ActivePane(), 3);
    expectMessage([&] { pane.SetActivePane(4); }, "Value out of range");
    // Five 16-bit fields, column split 2, row split 3, top row 4, left column 5 and active pane 1,
    // then a spare byte that is ignored and not written back. The true argument makes the split a
    // frozen one.
    pane.ReadPane(hexBytes("0200030004000500010000"), true);
    EXPECT_EQ(pane.PaneType, ptFrozen);
    EXPECT_EQ(pane.SplitColX, 2);
    EXPECT_EQ(pane.SplitRowY, 3);
    EXPECT_EQ(pane.TopRow, 4);
    EXPECT_EQ(pane.LeftCol, 5);
    EXPECT_EQ(pane.ActivePane(), 1);
    EXPECT_EQ(pane.PaneRecord().toHex(), QByteArray("02000300040005000100"));
    // Eight bytes end before the active pane field, so the record is refused.
    expectMessage([&] { pane.ReadPane(hexBytes("0200030004000500"), false); },
                  "Bad record in file");
    pane.Selections.AddRec(0x001D, hexBytes("00"));
    pane.Clear();
    EXPECT_EQ(pane.PaneType, ptNone);
    EXPECT_EQ(pane.Selections.Count(), 0);

    TSelection sel(&r);
    sel.SetActiveCol(7);
    // Setting the active cell also shrinks the selection to that one cell, so both corners follow
    // it.
    sel.SetActiveRow(300);
    EXPECT_EQ(sel.Col1(), 7);
    EXPECT_EQ(sel.Col2(), 7);
    EXPECT_EQ(sel.Row1(), 300);
    EXPECT_EQ(sel.Row2(), 300);
    // The selection writes straight into the sheet's record: pane 3, row 0x012C = 300, column 7,
    // area index 0, one area, then first and last row as words and first and last column as single
    // bytes.
    EXPECT_EQ(r.GetData(0x001D).toHex(), QByteArray("032c01070000000100" "2c012c010707"));
    sel.Clear();
    EXPECT_EQ(sel.ActiveRow(), 0);
    EXPECT_EQ(sel.Col2(), 0);

    TApplyFormat apply(nullptr, nullptr, [] { return 15; });
    TXLSRange range(nullptr);
    TXLSQueries queries;
    EXPECT_EQ(queries.Count(), 0);
}

// SELECTION records: the area count is checked against the record.
TEST_F(SheetStructure, SelectionSizes)
{
    struct Case {
        const char *name;
        const char *hex;
        bool ok;
        int areas;
    };
    // The head takes 9 bytes and each area 6. A count of 2 therefore needs 21 bytes, and the third
    // case has only 15. A count of 0 with a full head is valid.
    const Case cases[] = {
        {"one area", "03" "0500" "0200" "0000" "0100" "0500" "0600" "02" "03", true, 1},
        {"two areas", "030500020000000200" "050006000203" "000001000000", true, 2},
        {"count beyond the record", "030500020000000200" "050006000203", false, 0},
        {"head cut short", "0305000200", false, 0},
        {"no areas", "030000000000000000", true, 0},
    };
    for (const Case &c : cases) {
        TSelectedAreas sa;
        if (c.ok) {
            sa.ReadSelection(hexBytes(c.hex));
            EXPECT_EQ(sa.Count(), c.areas) << c.name;
        } else {
            expectMessage([&] { sa.ReadSelection(hexBytes(c.hex)); }, "Bad record in file");
            // A new object starts with one area, so a count of 1 shows that the failed read
            // changed nothing.
            EXPECT_EQ(sa.Count(), 1) << c.name; // left as it was
        }
    }
    TSelectedAreas sa;
    sa.ReadSelection(hexBytes(cases[0].hex));
    EXPECT_EQ(sa.ActiveRow, 5);
    EXPECT_EQ(sa.ActiveCol, 2);
    // The struct lists column before row for each corner, while the record stores both rows first:
    // rows 5 to 6 and columns 2 to 3 become {2, 5, 3, 6}.
    EXPECT_EQ(sa.Areas[0], (TSelectedArea{2, 5, 3, 6}));
    // The pane number is passed in by the caller, here the 3 that opens the record read above,
    // which makes the bytes match.
    EXPECT_EQ(sa.SelectionRecord(3).toHex(), QByteArray(cases[0].hex));
}
