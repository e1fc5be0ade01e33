// Charts of a workbook as record trees: the sub-stream behind an embedded chart's OBJ record
// and every chart sheet. A chart whose records can not be taken into a tree is kept as its
// records and written back unchanged.
#include "XLSDrawing.h"

#include "../XLSError.h"
#include "../XLSFonts.h"
#include "../XLSFormulaHandler.h"
#include "../XLSUtils.h"
#include "../XLSWorkbook.h"
#include "../XLSWorkbookSheet.h"

#include <cstdlib>

using namespace Qt::StringLiterals;

namespace {

using Rec = TMemoryRecordReader::Rec;

// These ids hold a drawing's records together: both ReadDrawing() methods extend a run for as long
// as this answers true and stop at the first other id, which belongs to the chart again.
bool isDrawingRecord(std::uint16_t id)
{
    return id == XLSRec::MSODRAWING || id == XLSRec::OBJ || id == XLSRec::TXO ||
           id == XLSRec::CONTINUE;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Fonts and drawings as a chart's record tree reaches them

int TWorkbookChartFonts::Count() const
{
    return FFonts ? FFonts->Count() : 0;
}

// The index must lie below Count(), which is 0 without a font table; FFonts is used here without a
// null test.
const void *TWorkbookChartFonts::At(int listIndex) const
{
    return FFonts->Item(listIndex);
}

// A font is found by its address, not by its looks: two entries with equal attributes are
// different fonts here. The result is -1 for an unknown font and without a font table.
int TWorkbookChartFonts::IndexOf(const void *font) const
{
    if (!FFonts)
        return -1;
    for (int i = 0; i < FFonts->Count(); ++i)
        if (FFonts->Item(i) == font)
            return i;
    return -1;
}

const void *TWorkbookChartFonts::AddChartFont()
{
    if (!FFonts)
        return nullptr;
    TXFont *f = FFonts->Add();
    // A chart's font stays while the workbook lives: nothing of the chart releases it.
    FFonts->AddUse(f);
    return f;
}

// Copies the run of drawing records that starts at pos and leaves pos on the first record after
// it. The record at pos is taken whatever its id, so pos must be inside the list. A run of
// MSODRAWING, OBJ, TXO, CONTINUE, CONTINUE moves pos by 5.
void TChartKeptDrawing::ReadDrawing(const std::vector<Rec> &records, std::size_t &pos, int part)
{
    // The part number doubles as the index into FParts, so parts have to arrive as 0, 1, 2 without
    // gaps; WriteDrawing() finds them by the same number.
    if (part != int(FParts.size()))
        throw EXLSError("[int] chart drawing parts out of order");
    FParts.emplace_back();
    do
        FParts.back().push_back(records[pos++]);
    while (pos < records.size() && isDrawingRecord(records[pos].Id));
}

void TChartKeptDrawing::WriteDrawing(std::vector<Rec> &out, int part)
{
    if (part < 0 || std::size_t(part) >= FParts.size())
        throw EXLSError("[int] chart drawing part missing");
    const std::vector<Rec> &k = FParts[std::size_t(part)];
    out.insert(out.end(), k.begin(), k.end());
}

TChartSheetDrawing::TChartSheetDrawing(TMSOPictures *pictures, TXFonts *fonts)
    : FPictures(pictures), FFonts(fonts)
{
}

TChartSheetDrawing::~TChartSheetDrawing() = default;

// Unlike TChartKeptDrawing, this loads the run into a TEscherDrawing, so that its shapes and
// picture ids can be reached later. If the load throws, pos and FParts stay as they were.
void TChartSheetDrawing::ReadDrawing(const std::vector<Rec> &records, std::size_t &pos, int part)
{
    if (part != int(FParts.size()))
        throw EXLSError("[int] chart drawing parts out of order");
    TMemoryRecordReader reader;
    std::size_t end = pos + 1;
    // The run is bounded before loading, so the loader is given no record of the chart that
    // follows the drawing.
    while (end < records.size() && isDrawingRecord(records[end].Id))
        ++end;
    // The reader starts one record late because the data of the first record are handed to
    // LoadFromStream() directly.
    for (std::size_t i = pos + 1; i < end; ++i)
        reader.Add(records[i].Id, records[i].Data);
    auto d = std::make_unique<TEscherDrawing>(FPictures, nullptr, FFonts);
    d->LoadFromStream(records[pos].Data, reader);
    // The position moves by what the loader used, not to the end of the run: with pos 10 and a
    // reader position of 3 it becomes 14, the 1 standing for the first record.
    pos += 1 + reader.Position();
    FParts.push_back(std::move(d));
}

void TChartSheetDrawing::WriteDrawing(std::vector<Rec> &out, int part)
{
    if (part < 0 || std::size_t(part) >= FParts.size())
        throw EXLSError("[int] chart drawing part missing");
    FParts[std::size_t(part)]->SaveToStream(
        [&](std::uint16_t id, const QByteArray &data) { out.push_back({id, data}); });
}

void TChartSheetDrawing::Clear()
{
    // Each drawing gets its own Clear() while it still exists; emptying the vector alone would run
    // no more than the destructors.
    for (auto &d : FParts)
        d->Clear();
    FParts.clear();
}

// ---------------------------------------------------------------------------------------------
// Embedded charts

TShapeChart::TShapeChart(TXFonts *fonts) : Fonts(fonts)
{
    // The tree is handed the addresses of two members, so this object has to stay where it was
    // built. Read() therefore creates it on the heap and passes on the pointer.
    Root = TChartRecord::NewRoot(&Fonts, &Drawing);
}

std::unique_ptr<TShapeChart> TShapeChart::Read(const std::vector<Rec> &records, TXFonts *fonts)
{
    auto chart = std::make_unique<TShapeChart>(fonts);
    std::size_t pos = 0;
    chart->Root->ReadRecords(records, pos);
    // A tree that did not take up every record would lose the remaining ones when the chart is
    // written from it, so leftovers count as a failed read.
    if (pos != records.size())
        throw EXLSError("Records after the end of the chart");
    return chart;
}

void TShapeChart::Write(std::vector<Rec> &out) const
{
    Root->WriteRecords(out);
}

// Takes the charts out of the shapes whose AfterObj starts with a BOF. On success the tree
// replaces AfterObj; on failure AfterObj stays and ChartError says why.
void TEscherDrawing::readCharts(const std::vector<TShape *> &shapes)
{
    FChartShapes.clear();
    for (TShape *s : shapes) {
        if (s->AfterObj.empty() || !XLSRec::IsBOF(s->AfterObj.front().Id))
            continue;
        // The shape is filed before the read is tried, so a chart that fails still takes its
        // place: writeKept() pairs shapes and sub-streams by counting.
        FChartShapes.push_back(s);
        try {
            s->Chart = TShapeChart::Read(s->AfterObj, FFonts);
            // Emptied after Read() has returned, because the failing path still needs these
            // records.
            s->AfterObj.clear();
        } catch (const EXLSError &e) {
            // Kept as read; the chart can not be changed.
            s->Chart.reset();
            s->ChartError = e.message();
        }
    }
}

void TEscherDrawing::writeKept(const TRecordSink &sink) const
{
    // The records as read, but every embedded chart that was taken into a tree is written
    // from its tree. Charts stand in the records in the order of their shapes.
    std::size_t chart = 0;
    int depth = 0;       // inside a chart sub-stream
    bool fromTree = false;
    for (const Rec &r : FRecords) {
        if (XLSRec::IsBOF(r.Id)) {
            // Only an outermost BOF starts a new chart. For BOF, BOF, EOF, EOF the depth runs 1,
            // 2, 1, 0 and the chart counter moves once.
            if (depth++ == 0) {
                // Without a reliable order, or with more sub-streams than shapes, there is no
                // shape to pair with and the records pass through as read.
                const TShape *s = FChartsInOrder && chart < FChartShapes.size()
                                      ? FChartShapes[chart] : nullptr;
                ++chart;
                fromTree = s && s->Chart;
                // The whole tree goes out at the opening BOF. From here to the matching EOF the
                // records as read are held back, so the tree has to supply its own BOF and EOF.
                if (fromTree) {
                    std::vector<Rec> out;
                    s->Chart->Write(out);
                    for (const Rec &o : out)
                        sink(o.Id, o.Data);
                }
            }
        } else if (r.Id == XLSRec::EOF_ && depth > 0) {
            // The closing EOF belongs to the replaced records. It has to be skipped here, since
            // fromTree is already false again and the test below would let it through.
            if (--depth == 0 && fromTree) {
                fromTree = false;
                continue;
            }
        }
        if (!fromTree)
            sink(r.Id, r.Data);
    }
    for (const auto &n : FNotes)
        sink(XLSRec::NOTE, n);
}

// ---------------------------------------------------------------------------------------------
// Chart sheets

TSheetCharts::TSheetCharts(void *component, TMSOPictures *pictures, TXFonts *fonts)
    : FPictures(pictures), FFonts(fonts),
      FNames(component ? &static_cast<TXLSWorkbook *>(component)->FormulaHandler() : nullptr)
{
}

TSheetCharts::~TSheetCharts() = default;

void TSheetCharts::Clear()
{
    // Sheets kept as plain records have no DrawingHost, hence the test.
    for (auto &c : FItems)
        if (c->DrawingHost)
            c->DrawingHost->Clear();
    FItems.clear();
}

// Files one chart sheet. An EXLSError while the tree is built does not leave this method, but one
// from reading the sub-stream does, and then nothing is filed.
void TSheetCharts::ReadChartSheet(IXLSRecordReader &reader, const QString &name, int position,
                                  const QByteArray &bofData)
{
    auto sheet = std::make_unique<TSheetChart>(FFonts, FNames);
    sheet->Name = name;
    sheet->Position = position;
    // Taken before the sheet is added, so it equals the index the sheet will have: the third sheet
    // gets 2.
    sheet->SheetIndex = Count();
    std::vector<Rec> records;
    // The sub-stream is collected in full before it is interpreted. The reader is thus past the
    // sheet however the tree turns out, and the fallback has every record.
    ReadSubStream(bofData, reader, records);
    sheet->DrawingHost = std::make_unique<TChartSheetDrawing>(FPictures, FFonts);
    sheet->Tree = TChartRecord::NewRoot(&sheet->Fonts, sheet->DrawingHost.get());
    try {
        std::size_t pos = 0;
        sheet->Tree->ReadRecords(records, pos);
        if (pos != records.size())
            throw EXLSError("Records after the end of the chart");
    } catch (const EXLSError &e) {
        // Kept as read.
        sheet->DrawingHost->Clear();
        sheet->DrawingHost.reset();
        // An empty Tree is the mark by which WriteChartSheet() chooses the kept records.
        sheet->Tree.reset();
        sheet->ReadError = e.message();
        sheet->Records = std::move(records);
    }
    sheet->BindRecords();
    FItems.push_back(std::move(sheet));
}

TSheetChart &TSheetCharts::GetItem(int index) const
{
    if (index < 0 || index >= Count())
        throw EXLSError(QStringLiteral("List index out of bounds (%1)").arg(index));
    return *FItems[std::size_t(index)];
}

void TSheetCharts::WriteChartSheet(int index, const TRecordSink &sink) const
{
    const TSheetChart &c = GetItem(index);
    if (!c.Tree) {
        for (const Rec &r : c.Records)
            sink(r.Id, r.Data);
        return;
    }
    // The records are gathered first, so a failure while the tree is written out leaves the sink
    // without half a sheet.
    std::vector<Rec> out;
    c.Tree->WriteRecords(out);
    for (const Rec &r : out)
        sink(r.Id, r.Data);
}

void TSheetCharts::RemapBlipIds(const std::vector<int> &ids)
{
    for (auto &c : FItems)
        if (c->DrawingHost)
            for (int i = 0; i < c->DrawingHost->Count(); ++i)
                c->DrawingHost->Part(i)->RemapBlipIds(ids);
}

void TSheetCharts::MarkUsedPictures()
{
    for (auto &c : FItems)
        if (c->DrawingHost)
            for (int i = 0; i < c->DrawingHost->Count(); ++i)
                c->DrawingHost->Part(i)->MarkUsedPictures();
}
// ---------------------------------------------------------------------------------------------
// The sheet's embedded charts

TDrwChart::TDrwChart(TEscherDrawing *drawing, TFormulaHandler *names, std::uint32_t shapeId, int id)
    : TDrwAnchor(drawing, shapeId, QStringLiteral("Chart "), id), TChartBinding(names)
{
}

// Looked up through the shape at every call, so the result follows a chart that is set or dropped
// there. When it is null, noTreeReason() supplies the text.
TChartRecord *TDrwChart::currentRoot() const
{
    TShape *s = Shape();
    return s->Chart ? s->Chart->Root.get() : nullptr;
}

QString TDrwChart::noTreeReason() const
{
    const TShape *s = Shape();
    return s->ChartError.isEmpty() ? u"the shape holds no chart"_s : s->ChartError;
}

TDrwCharts::TDrwCharts(void *sheet, TXFonts *, TFormulaHandler *names, TEscherDrawing *drawing)
    : FSheet(sheet), FNames(names)
{
    FDrawing = drawing;
    if (drawing) {
        // Each hook wraps the handler found in the drawing and calls it first, so collections
        // created earlier act first. The lambdas hold a bare this: the collection must stay in
        // place for as long as the drawing can call them.
        auto followed = drawing->OnShapeFollowedCells;
        drawing->OnShapeFollowedCells = [this, followed](TShape *s, int c1, int r1, int c2, int r2,
                                                         int dc, int dr) {
            if (followed)
                followed(s, c1, r1, c2, r2, dc, dr);
            followCells(s, c1, r1, c2, r2, dc, dr);
        };
        auto filed = drawing->OnShapeFiled;
        drawing->OnShapeFiled = [this, filed](TShape *s) {
            if (filed)
                filed(s);
            // Object type 5 is a chart. A shape whose id leads to a different shape is passed
            // over, and HasShape() keeps a second filing from creating a second entry.
            if (s->ObjectType == 5 && FDrawing->FindShape(s->ShapeId) == s && !HasShape(s->ShapeId))
                AddFromShape(s);
        };
        auto removed = drawing->OnShapeRemoved;
        drawing->OnShapeRemoved = [this, removed](std::uint32_t id) {
            if (removed)
                removed(id);
            ShapeRemoved(id);
        };
    }
}

// Hands a moved block of cells and its offset to the series of the charts on this shape. The sheet
// name goes along because series references name their sheet. Charts that report an error are left
// alone.
void TDrwCharts::followCells(TShape *shape, int col1, int row1, int col2, int row2, int dCol,
                             int dRow)
{
    if (!FSheet || (dCol == 0 && dRow == 0))
        return;
    const QString sheet = static_cast<TSheet *>(FSheet)->Name();
    for (const auto &item : FItems) {
        if (item->SpId() != shape->ShapeId || !item->Error().isEmpty())
            continue;
        for (int i = 0; i < item->SeriesCount(); ++i)
            item->Serie(i)->MoveReferences(sheet, col1, row1, col2, row2, dCol, dRow);
    }
}

// The list owns the new chart. The returned pointer survives later additions, since the vector
// holds pointers and not the charts themselves.
TDrwChart *TDrwCharts::AddFromShape(TShape *shape)
{
    FItems.push_back(std::make_unique<TDrwChart>(FDrawing, FNames, shape->ShapeId, ++FNextId));
    FItems.back()->BindRecords();
    return FItems.back().get();
}

// Creates a chart over an area, one series per column. With "Sheet1!A1:C5" column A gives the
// categories, and B and C become two series; a single column becomes one series without
// categories.
TDrwChart *TDrwCharts::Add(const QString &area, int col1, int row1, int col2, int row2)
{
    // The area: an optional sheet prefix, then one or two cells.
    const qsizetype bang = area.lastIndexOf(u'!');
    // The last exclamation mark separates the prefix, so one inside a quoted sheet name stays part
    // of that name.
    const QString prefix = bang >= 0 ? area.left(bang + 1) : QString();
    const QStringList ends = area.mid(bang + 1).split(u':');
    int c1 = 0, r1 = 0, c2 = 0, r2 = 0;
    bool a, b;
    // A single cell gives a list of one entry, whose front and back are the same, so it serves as
    // both corners.
    if (ends.size() > 2 || !RefStrToColRow(ends.front(), c1, r1, a, b) ||
        !RefStrToColRow(ends.back(), c2, r2, a, b))
        throw EXLSError("Invalid area reference");
    NormalizeArea(c1, r1, c2, r2);
    if (!FDrawing)
        throw EXLSError("[int] charts without a drawing");
    // The shape is created after the area has been parsed, so an invalid reference leaves the
    // drawing unchanged.
    TShape *s = FDrawing->AddChart();
    s->Anchor.Col1 = std::uint32_t(col1);
    s->Anchor.Row1 = std::uint32_t(row1);
    s->Anchor.Col2 = std::uint32_t(col2);
    s->Anchor.Row2 = std::uint32_t(row2);
    TDrwChart *chart = AddFromShape(s);
    const auto column = [&](int c) {
        return prefix + AreaToRefStr(c, r1, c, r2, true, true, true, true);
    };
    try {
        const int first = c2 > c1 ? c1 + 1 : c1;
        for (int c = first; c <= c2; ++c) {
            // A new chart is expected to bring its first series along; series are added from the
            // second column on.
            TXLSChartSerie *serie = c == first ? chart->Serie(0) : chart->AddSerie();
            serie->SetValues(column(c));
            if (first > c1)
                serie->SetCategory(column(c1));
        }
    } catch (...) {
        // The chart was appended last, so the last index is the one to take back before the error
        // goes on to the caller.
        Delete(Count() - 1);
        throw;
    }
    return chart;
}
