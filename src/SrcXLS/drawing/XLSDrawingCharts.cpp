// Charts of a workbook as record trees: the sub-stream behind an embedded chart's OBJ record
// and every chart sheet. A chart whose records can not be taken into a tree is kept as its
// records and written back unchanged.
#include "XLSDrawing.h"

#include "../XLSError.h"
#include "../XLSFonts.h"
#include "../XLSFormulaHandler.h"
#include "../XLSUtils.h"

#include <cstdlib>

using namespace Qt::StringLiterals;

namespace {

using Rec = TMemoryRecordReader::Rec;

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

const void *TWorkbookChartFonts::At(int listIndex) const
{
    return FFonts->Item(listIndex);
}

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

void TChartKeptDrawing::ReadDrawing(const std::vector<Rec> &records, std::size_t &pos, int part)
{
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

void TChartSheetDrawing::ReadDrawing(const std::vector<Rec> &records, std::size_t &pos, int part)
{
    if (part != int(FParts.size()))
        throw EXLSError("[int] chart drawing parts out of order");
    TMemoryRecordReader reader;
    std::size_t end = pos + 1;
    while (end < records.size() && isDrawingRecord(records[end].Id))
        ++end;
    for (std::size_t i = pos + 1; i < end; ++i)
        reader.Add(records[i].Id, records[i].Data);
    auto d = std::make_unique<TEscherDrawing>(FPictures, nullptr, FFonts);
    d->LoadFromStream(records[pos].Data, reader);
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
    for (auto &d : FParts)
        d->Clear();
    FParts.clear();
}

// ---------------------------------------------------------------------------------------------
// Embedded charts

TShapeChart::TShapeChart(TXFonts *fonts) : Fonts(fonts)
{
    Root = TChartRecord::NewRoot(&Fonts, &Drawing);
}

std::unique_ptr<TShapeChart> TShapeChart::Read(const std::vector<Rec> &records, TXFonts *fonts)
{
    auto chart = std::make_unique<TShapeChart>(fonts);
    std::size_t pos = 0;
    chart->Root->ReadRecords(records, pos);
    if (pos != records.size())
        throw EXLSError("Records after the end of the chart");
    return chart;
}

void TShapeChart::Write(std::vector<Rec> &out) const
{
    Root->WriteRecords(out);
}

void TEscherDrawing::readCharts(const std::vector<TShape *> &shapes)
{
    FChartShapes.clear();
    for (TShape *s : shapes) {
        if (s->AfterObj.empty() || !XLSRec::IsBOF(s->AfterObj.front().Id))
            continue;
        FChartShapes.push_back(s);
        try {
            s->Chart = TShapeChart::Read(s->AfterObj, FFonts);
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
            if (depth++ == 0) {
                const TShape *s = FChartsInOrder && chart < FChartShapes.size()
                                      ? FChartShapes[chart] : nullptr;
                ++chart;
                fromTree = s && s->Chart;
                if (fromTree) {
                    std::vector<Rec> out;
                    s->Chart->Write(out);
                    for (const Rec &o : out)
                        sink(o.Id, o.Data);
                }
            }
        } else if (r.Id == XLSRec::EOF_ && depth > 0) {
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

TSheetCharts::TSheetCharts(void *, TMSOPictures *pictures, TXFonts *fonts)
    : FPictures(pictures), FFonts(fonts)
{
}

TSheetCharts::~TSheetCharts() = default;

void TSheetCharts::Clear()
{
    for (auto &c : FItems)
        if (c->DrawingHost)
            c->DrawingHost->Clear();
    FItems.clear();
}

void TSheetCharts::ReadChartSheet(IXLSRecordReader &reader, const QString &name, int position,
                                  const QByteArray &bofData)
{
    auto sheet = std::make_unique<TChartSheet>(FFonts);
    sheet->Name = name;
    sheet->Position = position;
    std::vector<Rec> records;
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
        sheet->Tree.reset();
        sheet->Error = e.message();
        sheet->Records = std::move(records);
    }
    FItems.push_back(std::move(sheet));
}

const TSheetCharts::TChartSheet &TSheetCharts::GetItem(int index) const
{
    if (index < 0 || index >= Count())
        throw EXLSError(QStringLiteral("List index out of bounds (%1)").arg(index));
    return *FItems[std::size_t(index)];
}

void TSheetCharts::WriteChartSheet(int index, const TRecordSink &sink) const
{
    const TChartSheet &c = GetItem(index);
    if (!c.Tree) {
        for (const Rec &r : c.Records)
            sink(r.Id, r.Data);
        return;
    }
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
// Chart object model

namespace {

std::uint16_t word(const QByteArray &d, int at)
{
    return at + 2 <= d.size() ? std::uint16_t(std::uint8_t(d[at]) | (std::uint8_t(d[at + 1]) << 8)) : 0;
}

void putWord(QByteArray &d, int at, std::uint16_t v)
{
    d[at] = char(v & 0xFF);
    d[at + 1] = char(v >> 8);
}

constexpr std::uint16_t kChart = 0x1002, kSeries = 0x1003, kDataFormat = 0x1006,
                        kDefaultText = 0x1024, kText = 0x1025, kSeriesText = 0x100D,
                        kAxisParent = 0x1041, kShtProps = 0x1044, kChartFormat = 0x1014,
                        kAxis = 0x101D, kAi = 0x1051, kBarShape = 0x105F;

bool isStyle(std::uint16_t id)
{
    switch (id) {
    case cskBarColumn: case cskLine: case cskPie: case cskArea: case cskScatter:
    case cskRadar: case cskSurface: case cskRadarArea: case cskBopPop:
        return true;
    default:
        return false;
    }
}

const char *const kNoData = "Property has no data";

} // namespace

TXLSChartSerie::TXLSChartSerie(TDrwChart *chart, TChartRecord *series)
    : FChart(chart), FSeries(series)
{
    bind();
}

void TXLSChartSerie::bind()
{
    for (int &a : FAi)
        a = -1;
    FDefDataPoint = nullptr;
    FGeometry = nullptr;
    FDataPoints.clear();
    for (std::size_t i = 0; i < FSeries->Children.size(); ++i) {
        TChartRecord *c = FSeries->Children[i].get();
        if (c->Id == kAi && !c->Data.isEmpty()) {
            const int link = std::uint8_t(c->Data[0]);
            if (link < 4 && FAi[link] < 0)
                FAi[link] = int(i);
        } else if (c->Id == kDataFormat) {
            if (c->Children.empty())
                throw EXLSError("DATAFORMAT has no child records");
            if (word(c->Data, 0) == 0xFFFF) {
                FDefDataPoint = c;
                if (c->Children.front()->Id == kBarShape)
                    FGeometry = c->Children.front().get();
            } else {
                FDataPoints.push_back(c);
            }
        }
    }
}

TChartRecord *TXLSChartSerie::ai(int link) const
{
    FChart->check();
    if (FAi[link] < 0)
        throw EXLSError(kNoData);
    TChartRecord *r = FSeries->Children[std::size_t(FAi[link])].get();
    if (r->Data.size() < 8)
        throw EXLSError("AI record of wrong size");
    return r;
}

QString TXLSChartSerie::formula(int link) const
{
    const TChartRecord *r = ai(link);
    const int n = word(r->Data, 6);
    if (n == 0)
        return QString();
    if (8 + n > r->Data.size())
        throw EXLSError("AI record of wrong size");
    if (!FChart->Names())
        throw EXLSError("[int] chart without a formula handler");
    return FChart->Names()->DecodeFormula(reinterpret_cast<const std::uint8_t *>(r->Data.constData()) + 8, n);
}

void TXLSChartSerie::setFormula(int link, const QString &text)
{
    TChartRecord *r = ai(link);
    QByteArray code;
    if (!text.isEmpty()) {
        if (!FChart->Names())
            throw EXLSError("[int] chart without a formula handler");
        QByteArray buf(TChartRecord::MaxRecordData, '\0');
        FChart->Names()->EncodeFormula(text, 0, false, int(buf.size()),
                                       reinterpret_cast<std::uint8_t *>(buf.data()));
        code = buf.left(FChart->Names()->TokenSize());
    }
    FChart->changingRecord(r);
    r->Data.resize(8 + code.size());
    r->Data.replace(8, code.size(), code);
    putWord(r->Data, 6, std::uint16_t(code.size()));
    r->Data[1] = char(code.isEmpty() ? 1 : 2);
}

void TXLSChartSerie::SetValues(const QString &text)
{
    int count = 0;
    if (!text.isEmpty()) {
        // The value count: the cells of the area (a reference that is not an area changes
        // the formula only).
        QString cells = text.mid(text.lastIndexOf(u'!') + 1).remove(u'$');
        const QStringList ends = cells.split(u':');
        int c1, r1, c2, r2;
        bool a, b;
        if (ends.size() <= 2 && RefStrToColRow(ends.front(), c1, r1, a, b) &&
            RefStrToColRow(ends.back(), c2, r2, a, b))
            count = (std::abs(c2 - c1) + 1) * (std::abs(r2 - r1) + 1);
    }
    setFormula(1, text);
    if (count > 0 && FSeries->Data.size() >= 8)
        putWord(FSeries->Data, 6, std::uint16_t(std::min(count, 0xFFFF)));
}

QString TXLSChartSerie::SerieName() const
{
    const TChartRecord *r = ai(0);
    if (std::uint8_t(r->Data[1]) != 1)
        return formula(0);
    const std::size_t at = std::size_t(FAi[0]) + 1;
    if (at >= FSeries->Children.size() || FSeries->Children[at]->Id != kSeriesText)
        return QString();
    const QByteArray &d = FSeries->Children[at]->Data;
    if (d.size() < 4)
        return QString();
    const int n = std::uint8_t(d[2]);
    const bool wide = (std::uint8_t(d[3]) & 1) != 0;
    QString s;
    for (int i = 0; i < n; ++i) {
        const int at2 = 4 + (wide ? 2 * i : i);
        if (at2 + (wide ? 2 : 1) > d.size())
            break;
        s.append(QChar(wide ? word(d, at2) : std::uint8_t(d[at2])));
    }
    return s.isEmpty() ? s : u'"' + s + u'"';
}

void TXLSChartSerie::SetSerieName(const QString &text)
{
    if (!text.startsWith(u'"')) {
        setFormula(0, text);
        return;
    }
    QString name = text.mid(1);
    if (name.endsWith(u'"'))
        name.chop(1);
    name.truncate(255);
    TChartRecord *r = ai(0);
    FChart->changingRecord(r);
    const std::size_t at = std::size_t(FAi[0]) + 1;
    TChartRecord *st;
    if (at < FSeries->Children.size() && FSeries->Children[at]->Id == kSeriesText) {
        st = FSeries->Children[at].get();
    } else {
        st = FSeries->InsertRecord(int(at), 3, false, kSeriesText);
        for (int &a : FAi)
            if (a >= int(at))
                ++a;
    }
    QByteArray d(4 + 2 * name.size(), '\0');
    d[2] = char(name.size());
    d[3] = 1;
    for (int i = 0; i < name.size(); ++i)
        putWord(d, 4 + 2 * i, name.at(i).unicode());
    st->Data = d;
    r->Data.resize(8);
    putWord(r->Data, 6, 0);
    r->Data[1] = 1;
}

TChartGeometry TXLSChartSerie::Geomtery() const
{
    FChart->check();
    if (!FGeometry || FGeometry->Data.size() < 2)
        return sigDefault;
    switch (word(FGeometry->Data, 0)) {
    case 0x0001: return sigCylinder;
    case 0x0100: return sigPyramid;
    case 0x0200: return sigChoppedPyramid;
    case 0x0101: return sigCone;
    case 0x0201: return sigChoppedCone;
    default: return sigDefault;
    }
}

void TXLSChartSerie::SetGeomtery(TChartGeometry g)
{
    FChart->check();
    if (!FGeometry || FGeometry->Data.size() < 2)
        return;
    static const std::uint16_t words[] = {0x0000, 0x0001, 0x0100, 0x0200, 0x0101, 0x0201};
    FChart->changingRecord(FGeometry);
    putWord(FGeometry->Data, 0, words[g]);
}

bool TXLSChartSerie::HasDefDataPoint() const
{
    FChart->check();
    return FDefDataPoint && FDefDataPoint->Children.size() >= 3;
}

void TXLSChartSerie::SetHasDefDataPoint(bool value)
{
    // Only turning the formats on changes anything: a series keeps the formats it has.
    if (!value || HasDefDataPoint() || !FDefDataPoint)
        return;
    FChart->changingRecord(FDefDataPoint);
    FDefDataPoint->InsertTemplate(3);
    bind();
}

int TXLSChartSerie::ValueCount() const
{
    FChart->check();
    return word(FSeries->Data, 6);
}

TDrwChart::TDrwChart(TEscherDrawing *drawing, TFormulaHandler *names, std::uint32_t shapeId, int id)
    : TDrwAnchor(drawing, shapeId, QStringLiteral("Chart "), id), FNames(names)
{
}

void TDrwChart::check() const
{
    TShape *s = Shape();
    if (!FError.isEmpty())
        throw EXLSError(u"The chart can not be changed: "_s + FError);
    if (!s->Chart || s->Chart->Root.get() != FRoot)
        throw EXLSError("The chart can not be changed: its records are gone");
}

TChartRecord *TDrwChart::changingRecord(TChartRecord *r) const
{
    check();
    changing();
    return r;
}

void TDrwChart::BindRecords()
{
    FSeries.clear();
    FLabels.clear();
    FStyles.clear();
    FAxes.clear();
    FChartRec = FShtProps = nullptr;
    TShape *s = Shape();
    if (!s->Chart) {
        FError = s->ChartError.isEmpty() ? u"the shape holds no chart"_s : s->ChartError;
        return;
    }
    FRoot = s->Chart->Root.get();
    try {
        for (const auto &c : FRoot->Children)
            if (c->Id == kChart) {
                FChartRec = c.get();
                break;
            }
        if (!FChartRec)
            throw EXLSError("Can not find CHART record.");
        const auto &kids = FChartRec->Children;
        for (std::size_t i = 0; i < kids.size(); ++i) {
            TChartRecord *c = kids[i].get();
            switch (c->Id) {
            case kSeries:
                FSeries.push_back(std::make_unique<TXLSChartSerie>(this, c));
                break;
            case kDefaultText:
                if (i + 1 >= kids.size() || kids[i + 1]->Id != kText)
                    throw EXLSError("Excpected Chart record missing: TEXT");
                ++i;
                break;
            case kText:
                FLabels.push_back(c);
                break;
            case kShtProps:
                FShtProps = c;
                break;
            case kAxisParent:
                for (const auto &p : c->Children) {
                    if (p->Id == kAxis) {
                        const int type = word(p->Data, 0);
                        if (type > 2)
                            throw EXLSError(QStringLiteral("Unknown axis type %1").arg(type));
                        FAxes.push_back(type);
                    } else if (p->Id == kChartFormat) {
                        if (p->Children.empty())
                            throw EXLSError("Chart style record is missing");
                        const std::uint16_t st = p->Children.front()->Id;
                        if (!isStyle(st))
                            throw EXLSError(QStringLiteral("Unknown chart style %1")
                                                .arg(QString::number(st, 16).rightJustified(4, u'0').toUpper()));
                        FStyles.push_back(TChartStyleKind(st));
                    }
                }
                break;
            default:
                break;
            }
        }
        FError.clear();
    } catch (const EXLSError &e) {
        FSeries.clear();
        FError = e.message();
    }
}

TXLSChartSerie *TDrwChart::Serie(int index) const
{
    check();
    if (index < 0 || index >= int(FSeries.size()))
        throw EXLSError(QStringLiteral("List index out of bounds (%1)").arg(index));
    return FSeries[std::size_t(index)].get();
}

int TDrwChart::SheetOptions() const
{
    check();
    if (!FShtProps || FShtProps->Data.size() < 2)
        throw EXLSError(kNoData);
    const int w = word(FShtProps->Data, 0);
    return ((w & 0x0002) ? csoOnlyVisibleCells : 0) | ((w & 0x0004) ? csoDoNotSize : 0);
}

void TDrwChart::SetSheetOptions(int options)
{
    SheetOptions();
    changingRecord(FShtProps);
    int w = word(FShtProps->Data, 0) & ~0x0006;
    if (options & csoOnlyVisibleCells)
        w |= 0x0002;
    if (options & csoDoNotSize)
        w |= 0x0004;
    putWord(FShtProps->Data, 0, std::uint16_t(w));
}

TXLSChartSerie *TDrwChart::AddSerie()
{
    check();
    std::size_t at = 0;
    int index = 0;
    for (std::size_t i = 0; i < FChartRec->Children.size(); ++i)
        if (FChartRec->Children[i]->Id == kSeries) {
            at = i + 1;
            ++index;
        }
    if (at == 0)
        throw EXLSError("The chart has no series to add another to");
    changing();
    TChartRecord *series = FChartRec->InsertRecord(int(at), 12, false, kSeries);
    series->Data = QByteArray::fromHex("030001000000000001000000");
    series->InsertTemplate(2);
    for (const auto &c : series->Children)
        if (c->Id == kDataFormat) {
            // The series' index and number.
            putWord(c->Data, 2, std::uint16_t(index));
            putWord(c->Data, 4, std::uint16_t(index));
        }
    BindRecords();
    return FSeries.at(std::size_t(index)).get();
}

// ---------------------------------------------------------------------------------------------
// The sheet's embedded charts

TDrwCharts::TDrwCharts(void *, TXFonts *, TFormulaHandler *names, TEscherDrawing *drawing)
    : FNames(names)
{
    FDrawing = drawing;
    if (drawing) {
        auto filed = drawing->OnShapeFiled;
        drawing->OnShapeFiled = [this, filed](TShape *s) {
            if (filed)
                filed(s);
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

TDrwChart *TDrwCharts::AddFromShape(TShape *shape)
{
    FItems.push_back(std::make_unique<TDrwChart>(FDrawing, FNames, shape->ShapeId, ++FNextId));
    FItems.back()->BindRecords();
    return FItems.back().get();
}

TDrwChart *TDrwCharts::Add(const QString &area, int col1, int row1, int col2, int row2)
{
    // The area: an optional sheet prefix, then one or two cells.
    const qsizetype bang = area.lastIndexOf(u'!');
    const QString prefix = bang >= 0 ? area.left(bang + 1) : QString();
    const QStringList ends = area.mid(bang + 1).split(u':');
    int c1 = 0, r1 = 0, c2 = 0, r2 = 0;
    bool a, b;
    if (ends.size() > 2 || !RefStrToColRow(ends.front(), c1, r1, a, b) ||
        !RefStrToColRow(ends.back(), c2, r2, a, b))
        throw EXLSError("Invalid area reference");
    NormalizeArea(c1, r1, c2, r2);
    if (!FDrawing)
        throw EXLSError("[int] charts without a drawing");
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
            TXLSChartSerie *serie = c == first ? chart->Serie(0) : chart->AddSerie();
            serie->SetValues(column(c));
            if (first > c1)
                serie->SetCategory(column(c1));
        }
    } catch (...) {
        Delete(Count() - 1);
        throw;
    }
    return chart;
}
