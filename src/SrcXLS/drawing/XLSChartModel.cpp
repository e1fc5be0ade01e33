// The chart object model over a chart's record tree.
#include "XLSChartModel.h"
#include "XLSDrawing.h"

#include "../XLSByteReader.h"
#include "../XLSError.h"
#include "../XLSFormulaHandler.h"
#include "../XLSUtils.h"

#include <QtEndian>

#include <cmath>
#include <cstdlib>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

// Gives a chart's record tree the shape of objects: series, labels, plot areas, axes and their
// formats. BindRecords walks the children of the CHART record, and each object's Bind picks the
// records it needs; the objects hold pointers into the tree and read and write its bytes in place,
// so there is no separate copy to save. Accessors call check() first, which refuses when binding
// failed or the tree has been replaced. Writers pass through changingRecord, which runs
// beforeChange ahead of the edit. BindRecords destroys the objects and makes new ones, so pointers
// to them taken before AddSerie must be fetched again.
const char *const kNoData = "Property has no data";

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

// The id must have passed isStyle: the default branch stands for cskBopPop but would take any
// other id as well.
std::unique_ptr<TChartStyle> makeStyle(std::uint16_t id, TChartBinding *chart)
{
    switch (id) {
    case cskBarColumn: return std::make_unique<TChartStyleBarColumn>(chart);
    case cskLine: return std::make_unique<TChartStyleLine>(chart);
    case cskPie: return std::make_unique<TChartStylePie>(chart);
    case cskArea: return std::make_unique<TChartStyleArea>(chart);
    case cskScatter: return std::make_unique<TChartStyleScatter>(chart);
    case cskRadar: return std::make_unique<TChartStyleRadar>(chart);
    case cskSurface: return std::make_unique<TChartStyleSurface>(chart);
    case cskRadarArea: return std::make_unique<TChartStyleRadarArea>(chart);
    default: return std::make_unique<TChartStyleBopPop>(chart);
    }
}

// Makes an object and binds it in one step. What Bind throws passes through, and the half-made
// object is freed.
template <class T> std::unique_ptr<T> bound(TChartBinding *chart, TChartRecord *r)
{
    auto o = std::make_unique<T>(chart);
    o->Bind(r);
    return o;
}

// An Excel string of a SERIESTEXT record (2 reserved bytes, length byte, flag byte, chars).
QString seriesText(const QByteArray &d)
{
    // Shorter than its four header bytes, the record counts as empty text. For example, 00 00 02
    // 00 41 42 reads as "AB".
    if (d.size() < 4)
        return QString();
    const int n = std::uint8_t(d[2]);
    const bool wide = (std::uint8_t(d[3]) & 1) != 0;
    QString s;
    for (int i = 0; i < n; ++i) {
        const int at = 4 + (wide ? 2 * i : i);
        // A length byte that promises more than the record holds gives the whole characters that
        // are there.
        if (at + (wide ? 2 : 1) > d.size())
            break;
        s.append(QChar(wide ? Load16Or(d, at, 0) : std::uint8_t(d[at])));
    }
    return s;
}

QByteArray seriesTextData(const QString &text)
{
    // The length has to fit in one byte, hence the cut at 255. Characters are written as 16-bit
    // units: "AB" becomes 00 00 02 01 41 00 42 00.
    const QString t = text.left(255);
    QByteArray d(4 + 2 * t.size(), '\0');
    d[2] = char(t.size());
    d[3] = 1;
    for (int i = 0; i < t.size(); ++i)
        Store16(d, 4 + 2 * i, t.at(i).unicode());
    return d;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Record objects

std::uint8_t TRecordObject::u8(int at) const
{
    // check() has to come before FRec is touched, because once the tree is gone FRec points to a
    // freed record. The other readers and changing() keep the same order.
    FChart->check();
    if (!FRec || at < 0 || at + 1 > FRec->Data.size())
        throw EXLSError(kNoData);
    return std::uint8_t(FRec->Data[at]);
}

std::uint16_t TRecordObject::u16(int at) const
{
    FChart->check();
    if (!FRec || at < 0 || at + 2 > FRec->Data.size())
        throw EXLSError(kNoData);
    return Load16(FRec->Data.constData() + at);
}

std::uint32_t TRecordObject::u32(int at) const
{
    FChart->check();
    if (!FRec || at < 0 || at + 4 > FRec->Data.size())
        throw EXLSError(kNoData);
    return Load32(FRec->Data.constData() + at);
}

double TRecordObject::f64(int at) const
{
    FChart->check();
    if (!FRec || at < 0 || at + 8 > FRec->Data.size())
        throw EXLSError(kNoData);
    return LoadF64(FRec->Data.constData() + at);
}

// The single way in for the setters below. The range is tested before changingRecord, so a write
// that does not fit throws without announcing a change.
TChartRecord *TRecordObject::changing(int at, int size)
{
    FChart->check();
    if (!FRec || at < 0 || at + size > FRec->Data.size())
        throw EXLSError(kNoData);
    return FChart->changingRecord(FRec);
}

void TRecordObject::setU8(int at, std::uint8_t v)
{
    changing(at, 1)->Data[at] = char(v);
}

void TRecordObject::setU16(int at, std::uint16_t v)
{
    qToLittleEndian(v, changing(at, 2)->Data.data() + at);
}

void TRecordObject::setU32(int at, std::uint32_t v)
{
    // The byte above a colour is reserved: it stays as it is.
    qToLittleEndian(v, changing(at, 4)->Data.data() + at);
}

void TRecordObject::setF64(int at, double v)
{
    std::uint64_t bits;
    // The double's bits are copied into an integer so that they can be stored in little-endian
    // order on any host.
    std::memcpy(&bits, &v, sizeof v);
    qToLittleEndian(bits, changing(at, 8)->Data.data() + at);
}

// Changes the bits of the mask and leaves the rest of the word: 0x0005 with mask 0x0004 turned off
// becomes 0x0001.
void TRecordObject::setFlag(int at, std::uint16_t mask, bool on)
{
    const std::uint16_t w = u16(at);
    setU16(at, on ? std::uint16_t(w | mask) : std::uint16_t(w & ~mask));
}

void TChartText::Bind(TChartRecord *record)
{
    TRecordObject::Bind(record);
    // Cleared first, so that binding to a record without a FONTX child does not leave the font of
    // an earlier one.
    FFont = nullptr;
    for (const auto &c : record->Children)
        if (c->Id == XLSRec::FONTX) {
            FFont = c.get();
            break;
        }
}

void TValueAxisScaling::setBound(int at, std::uint16_t autoFlag, double v)
{
    // Infinity and NaN are refused before anything is written.
    if (!std::isfinite(v))
        throw EXLSError("Invalid axis value");
    setF64(at, v);
    // While its automatic flag in the option word at byte 40 is set, a bound counts as automatic,
    // so giving a value also turns the flag off.
    setFlag(40, autoFlag, false);
}

// ---------------------------------------------------------------------------------------------
// Gel frame

TGelFrame::TGelFrame(TChartBinding *chart) : TRecordObject(chart), FProps(std::make_unique<TOPT>()) {}
TGelFrame::~TGelFrame() = default;

// The data must begin with an OPT record: an 8-byte header with the instance in the upper 12 bits
// of word 0, the type at byte 2 and the length at byte 4. Its properties go to FProps, and what
// follows goes unread to FRest.
void TGelFrame::Bind(TChartRecord *record)
{
    TRecordObject::Bind(record);
    FProps->Clear();
    FRest.clear();
    const QByteArray &d = record->Data;
    if (d.size() < 8 || Load16Or(d, 2, 0) != escher::ftOpt)
        throw EXLSError("First MSO record in Gelframe is not OPT");
    const std::uint32_t length = Load32(d.constData() + 4);
    // Subtracting from the size, which is at least 8 here, cannot overflow; adding 8 to a huge
    // length could.
    if (length > std::uint32_t(d.size() - 8))
        throw EXLSError("Error when reading OPT items, Length <> 0");
    FProps->ReadFromData(d.mid(8, qsizetype(length)), Load16Or(d, 0, 0) >> 4);
    // Kept as it is, because SetValue builds the record's data anew and has to put these bytes
    // back.
    FRest = d.mid(8 + qsizetype(length));
}

qint64 TGelFrame::GetValue(int id) const
{
    FChart->check();
    return FProps->GetValue(id);
}

void TGelFrame::SetValue(int id, std::uint32_t value)
{
    TChartRecord *r = FChart->changingRecord(FRec);
    // The change is made on a copy. If building the data throws, FProps and the record still hold
    // the old properties and agree with each other.
    TOPT props = *FProps;
    // A negative result is taken to mean that the property is not in the list yet.
    if (props.GetValue(id) >= 0)
        props.SetValue(id, value);
    else
        props.AddValue(id, value);
    // Has to come before WriteTo, so that the header written agrees with a list that may have
    // grown by one.
    props.UpdateInstance();
    QByteArray data;
    props.WriteTo(data);
    data += FRest;
    *FProps = props;
    r->Data = data;
}

// ---------------------------------------------------------------------------------------------
// Frames, legends, axes

TPaintFrame::TPaintFrame(TChartBinding *chart) : TRecordObject(chart) {}
TPaintFrame::~TPaintFrame() = default;

// Takes the first child of each kind; a part with no record stays null.
void TPaintFrame::Bind(TChartRecord *record)
{
    TRecordObject::Bind(record);
    FLine.reset();
    FArea.reset();
    FGel.reset();
    for (const auto &c : record->Children) {
        if (c->Id == XLSRec::LINEFORMAT && !FLine)
            FLine = bound<TLineFormat>(FChart, c.get());
        else if (c->Id == XLSRec::AREAFORMAT && !FArea)
            FArea = bound<TAreaFormat>(FChart, c.get());
        else if (c->Id == XLSRec::GELFRAME && !FGel)
            FGel = bound<TGelFrame>(FChart, c.get());
    }
}

TChartLegend::TChartLegend(TChartBinding *chart) : TRecordObject(chart) {}
TChartLegend::~TChartLegend() = default;

void TChartLegend::Bind(TChartRecord *record)
{
    TRecordObject::Bind(record);
    FFrame.reset();
    for (const auto &c : record->Children)
        if (c->Id == XLSRec::FRAME) {
            FFrame = bound<TPaintFrame>(FChart, c.get());
            break;
        }
}

TChartAxis::TChartAxis(TChartBinding *chart) : TRecordObject(chart) {}
TChartAxis::~TChartAxis() = default;

void TChartAxis::Bind(TChartRecord *record)
{
    TRecordObject::Bind(record);
    FTick.reset();
    FLine.reset();
    const auto &kids = record->Children;
    for (std::size_t i = 0; i < kids.size(); ++i) {
        TChartRecord *c = kids[i].get();
        if (c->Id == XLSRec::TICK && !FTick)
            FTick = bound<TTickFormat>(FChart, c);
        else if (c->Id == XLSRec::AXISLINEFORMAT && Load16Or(c->Data, 0, 0) == 0 && !FLine &&
                 i + 1 < kids.size() && kids[i + 1]->Id == XLSRec::LINEFORMAT)
            FLine = bound<TLineFormat>(FChart, kids[i + 1].get());
        else
            bindChild(c);
    }
}

TCategoryAxis::TCategoryAxis(TChartBinding *chart) : TChartAxis(chart) {}
TCategoryAxis::~TCategoryAxis() = default;

// TChartAxis::Bind passes on the children it does not take itself; those not wanted here are
// ignored.
void TCategoryAxis::bindChild(TChartRecord *r)
{
    if (r->Id == XLSRec::CATSERRANGE && !FScaling)
        FScaling = bound<TCatSerAxisScaling>(FChart, r);
}

TValueAxis::TValueAxis(TChartBinding *chart) : TChartAxis(chart) {}
TValueAxis::~TValueAxis() = default;

// As for the category axis, but the scaling comes from a VALUERANGE record.
void TValueAxis::bindChild(TChartRecord *r)
{
    if (r->Id == XLSRec::VALUERANGE && !FScaling)
        FScaling = bound<TValueAxisScaling>(FChart, r);
}

// ---------------------------------------------------------------------------------------------
// Chart groups and the plot area

TChartStyle::TChartStyle(TChartBinding *chart) : TRecordObject(chart) {}
TChartStyle::~TChartStyle() = default;

// The record bound is the style record, while the legend, the 3-D settings and the default format
// are its siblings. They are therefore looked for among the parent's children.
void TChartStyle::Bind(TChartRecord *record)
{
    TRecordObject::Bind(record);
    FLegend.reset();
    F3D.reset();
    FDefault.reset();
    // A record without a parent has no siblings to search, and the three parts stay null.
    if (!record->Parent)
        return;
    // A DATAFORMAT is the group's default when its word at byte 2 is above 0xF000. That word is
    // otherwise a series index: 0xFFFD qualifies, 2 does not.
    for (const auto &c : record->Parent->Children) {
        if (c->Id == XLSRec::LEGEND && !FLegend)
            FLegend = bound<TChartLegend>(FChart, c.get());
        else if (c->Id == XLSRec::CHART3D && !F3D)
            F3D = bound<TChart3D>(FChart, c.get());
        else if (c->Id == XLSRec::DATAFORMAT && Load16Or(c->Data, 2, 0) > 0xF000 && !FDefault)
            FDefault = bound<TDataPoint>(FChart, c.get());
    }
}

TChartPlotArea::TChartPlotArea(TChartBinding *chart) : TRecordObject(chart) {}
TChartPlotArea::~TChartPlotArea() = default;

// Throws on an axis or chart style it does not know. BindRecords catches that and gives up the
// whole model, so no chart is shown with parts of it left out unnoticed.
void TChartPlotArea::Bind(TChartRecord *record)
{
    TRecordObject::Bind(record);
    FStyles.clear();
    FCategory.reset();
    FValue.reset();
    FSerie.reset();
    FFrame.reset();
    FAxisTypes.clear();
    for (const auto &p : record->Children) {
        TChartRecord *c = p.get();
        if (c->Id == XLSRec::AXIS) {
            const int type = Load16Or(c->Data, 0, 0);
            // The size needs its own test: a record too short for the word reads as type 0 and
            // would pass for a category axis.
            if (c->Data.size() < 2 || type > 2)
                throw EXLSError(QStringLiteral("Unknown axis type %1").arg(type));
            // Noted for each axis, repeated types included, whereas an object is made just for the
            // first axis of a type.
            FAxisTypes.push_back(type);
            if (type == 0 && !FCategory)
                FCategory = bound<TCategoryAxis>(FChart, c);
            else if (type == 1 && !FValue)
                FValue = bound<TValueAxis>(FChart, c);
            else if (type == 2 && !FSerie)
                FSerie = bound<TSerieAxis>(FChart, c);
        } else if (c->Id == XLSRec::CHARTFORMAT) {
            if (c->Children.empty())
                throw EXLSError("Chart style record is missing");
            // The first child of a CHARTFORMAT has to be its style record; a known style further
            // down is not searched for.
            TChartRecord *st = c->Children.front().get();
            if (!isStyle(st->Id))
                throw EXLSError(QStringLiteral("Unknown chart style %1")
                                    .arg(QString::number(st->Id, 16).rightJustified(4, u'0').toUpper()));
            auto style = makeStyle(st->Id, FChart);
            // The style is bound through the record in the tree, whose Parent leads
            // TChartStyle::Bind back to this CHARTFORMAT.
            style->Bind(st);
            FStyles.push_back(std::move(style));
        } else if (c->Id == XLSRec::FRAME && !FFrame) {
            FFrame = bound<TPaintFrame>(FChart, c);
        }
    }
}

TChartStyle *TChartPlotArea::GetStyle(int index) const
{
    if (index < 0 || index >= StyleCount())
        throw EXLSError(QStringLiteral("List index out of bounds (%1)").arg(index));
    return FStyles[std::size_t(index)].get();
}

// ---------------------------------------------------------------------------------------------
// Data points and labels

TDataPoint::TDataPoint(TChartBinding *chart) : TRecordObject(chart) {}
TDataPoint::~TDataPoint() = default;

void TDataPoint::Bind(TChartRecord *record)
{
    // TXLSChartSerie::bind depends on this: once a point is bound, it reads Children.front()
    // without a test of its own.
    if (record->Children.empty())
        throw EXLSError("DATAFORMAT has no child records");
    TRecordObject::Bind(record);
    FLine.reset();
    FArea.reset();
    FMarker.reset();
    // These two are bare pointers to records, which the tree owns.
    FBarShape = FLabel = nullptr;
    for (const auto &p : record->Children) {
        TChartRecord *c = p.get();
        switch (c->Id) {
        case XLSRec::LINEFORMAT: if (!FLine) FLine = bound<TLineFormat>(FChart, c); break;
        case XLSRec::AREAFORMAT: if (!FArea) FArea = bound<TAreaFormat>(FChart, c); break;
        case XLSRec::MARKERFORMAT: if (!FMarker) FMarker = bound<TMarkerFormat>(FChart, c); break;
        case XLSRec::CHART3DBARSHAPE: if (!FBarShape) FBarShape = c; break;
        case XLSRec::ATTACHEDLABEL: if (!FLabel) FLabel = c; break;
        default: break;
        }
    }
}

int TDataPoint::LabelFlags() const
{
    FChart->check();
    if (!FLabel || FLabel->Data.size() < 2)
        throw EXLSError(kNoData);
    return Load16Or(FLabel->Data, 0, 0);
}

void TDataPoint::SetLabelFlags(int flags)
{
    // Called for its checks: it throws when there is no label record or the record is too short
    // for the word written next.
    LabelFlags();
    Store16(FChart->changingRecord(FLabel)->Data, 0, std::uint16_t(flags));
}

void TChartLabel::Bind(TChartRecord *record)
{
    // The base class finds the font; the loop below adds the records that a label has beyond other
    // text.
    TChartText::Bind(record);
    FPos = FAi = FLink = FSeriesText = nullptr;
    for (const auto &p : record->Children) {
        TChartRecord *c = p.get();
        switch (c->Id) {
        case XLSRec::POS: if (!FPos) FPos = c; break;
        case XLSRec::AI: if (!FAi) FAi = c; break;
        case XLSRec::OBJECTLINK: if (!FLink) FLink = c; break;
        case XLSRec::SERIESTEXT: if (!FSeriesText) FSeriesText = c; break;
        default: break;
        }
    }
}

int TChartLabel::LinkedTo() const
{
    FChart->check();
    // A label without an OBJECTLINK record reports 0.
    return FLink ? Load16Or(FLink->Data, 0, 0) : 0;
}

QString TChartLabel::Text() const
{
    FChart->check();
    return FSeriesText ? seriesText(FSeriesText->Data) : QString();
}

// Replaces the text of an existing SERIESTEXT record. A label without one is not given one but
// throws, and text beyond 255 characters is cut.
void TChartLabel::SetText(const QString &text)
{
    FChart->check();
    if (!FSeriesText)
        throw EXLSError(kNoData);
    FChart->changingRecord(FSeriesText)->Data = seriesTextData(text);
}

// ---------------------------------------------------------------------------------------------
// Series

TXLSChartSerie::TXLSChartSerie(TChartBinding *chart, TChartRecord *series)
    : FChart(chart), FSeries(series)
{
    bind();
}

TXLSChartSerie::~TXLSChartSerie() = default;

// Runs at construction and again when SetHasDefDataPoint adds records. It makes new data point
// objects, so pointers to the old ones end here.
void TXLSChartSerie::bind()
{
    // FAi holds positions among the children, not pointers, since a series name's text is found by
    // its place right after the AI record. -1 means that there is no such link.
    for (int &a : FAi)
        a = -1;
    FDefDataPoint.reset();
    FGeometry = nullptr;
    FDataPoints.clear();
    for (std::size_t i = 0; i < FSeries->Children.size(); ++i) {
        TChartRecord *c = FSeries->Children[i].get();
        if (c->Id == XLSRec::AI && !c->Data.isEmpty()) {
            const int link = std::uint8_t(c->Data[0]);
            // The first byte of an AI record is the link, used here as 0 to 3; link 0 is the name
            // and link 1 the values. The first record of each link counts.
            if (link < 4 && FAi[link] < 0)
                FAi[link] = int(i);
        } else if (c->Id == XLSRec::DATAFORMAT) {
            auto point = bound<TDataPoint>(FChart, c);
            // 0xFFFF in place of a point number means that the format is for the whole series.
            if (Load16Or(c->Data, 0, 0) == 0xFFFF) {
                // The bar shape is recognised just as the first child of the series format.
                if (c->Children.front()->Id == XLSRec::CHART3DBARSHAPE)
                    FGeometry = c->Children.front().get();
                if (!FDefDataPoint)
                    FDefDataPoint = std::move(point);
            } else {
                FDataPoints.push_back(std::move(point));
            }
        }
    }
}

TDataPoint *TXLSChartSerie::DataPoint(int index) const
{
    FChart->check();
    // The index is the place in the list of formatted points, not the number of the point in the
    // series.
    if (index < 0 || index >= DataPointCount())
        throw EXLSError(QStringLiteral("List index out of bounds (%1)").arg(index));
    return FDataPoints[std::size_t(index)].get();
}

// Finds the AI record of a link from 0 to 3 and guarantees its 8-byte header, so callers can read
// the kind at byte 1 and the code size at byte 6 without further tests.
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
    // The word at byte 6 is the size of the token code that starts at byte 8. Zero means that the
    // link has no formula, which gives an empty string, not an error.
    const int n = Load16Or(r->Data, 6, 0);
    if (n == 0)
        return QString();
    if (8 + n > r->Data.size())
        throw EXLSError("AI record of wrong size");
    if (!FChart->Names())
        throw EXLSError("[int] chart without a formula handler");
    return FChart->Names()->DecodeFormula(reinterpret_cast<const std::uint8_t *>(r->Data.constData()) + 8, n);
}

// Writes the header fields and the code together. The text is encoded before changingRecord is
// called, so text that does not encode leaves the record as it was.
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
    // An 11-byte code makes a record of 19 bytes; an empty one leaves the bare 8-byte header.
    r->Data.resize(8 + code.size());
    r->Data.replace(8, code.size(), code);
    Store16(r->Data, 6, std::uint16_t(code.size()));
    // Byte 1 tells what the link holds: 2 for a reference, 1 for a literal. SerieName and
    // MoveReferences choose their way by it.
    r->Data[1] = char(code.isEmpty() ? 1 : 2);
}

void TXLSChartSerie::SetValues(const QString &text)
{
    int count = 0;
    if (!text.isEmpty()) {
        // The value count: the cells of the area (a reference that is not an area changes
        // the formula only).
        QString cells = text.mid(text.lastIndexOf(u'!') + 1).remove(u'$');
        // "Sheet1!$B$1:$B$3" has become "B1:B3" here, which counts as (0 + 1) * (2 + 1) = 3 cells.
        // For a single cell, front and back are the same string and the count is 1.
        const QStringList ends = cells.split(u':');
        int c1, r1, c2, r2;
        bool a, b;
        if (ends.size() <= 2 && RefStrToColRow(ends.front(), c1, r1, a, b) &&
            RefStrToColRow(ends.back(), c2, r2, a, b))
            count = (std::abs(c2 - c1) + 1) * (std::abs(r2 - r1) + 1);
    }
    // The formula goes first: if it does not encode, the exception leaves the old value count in
    // place with the old formula.
    setFormula(1, text);
    // A count of 0 means that the text was empty or no plain area, and the stored count stays. The
    // field has 16 bits, so a larger area is stored as 65535.
    if (count > 0 && FSeries->Data.size() >= 8)
        Store16(FSeries->Data, 6, std::uint16_t(std::min(count, 0xFFFF)));
}

// A literal name comes back in double quotes and a reference as bare formula text, which is the
// form SetSerieName tells apart.
QString TXLSChartSerie::SerieName() const
{
    const TChartRecord *r = ai(0);
    if (std::uint8_t(r->Data[1]) != 1)
        return formula(0);
    // The text of a literal is in the SERIESTEXT record directly after the AI record; anything
    // else in that place reads as no name.
    const std::size_t at = std::size_t(FAi[0]) + 1;
    if (at >= FSeries->Children.size() || FSeries->Children[at]->Id != XLSRec::SERIESTEXT)
        return QString();
    const QString s = seriesText(FSeries->Children[at]->Data);
    // An empty name is returned without quotes, so the caller gets an empty string and not a pair
    // of quotes.
    return s.isEmpty() ? s : u'"' + s + u'"';
}

void TXLSChartSerie::SetSerieName(const QString &text)
{
    // The opening quote alone decides that the text is a literal; the closing one may be missing.
    // Text without it is encoded as a formula.
    if (!text.startsWith(u'"')) {
        setFormula(0, text);
        return;
    }
    QString name = text.mid(1);
    if (name.endsWith(u'"'))
        name.chop(1);
    TChartRecord *r = ai(0);
    // Comes before the insertion below, so that the change is announced while the tree is still as
    // it was.
    FChart->changingRecord(r);
    const std::size_t at = std::size_t(FAi[0]) + 1;
    TChartRecord *st;
    if (at < FSeries->Children.size() && FSeries->Children[at]->Id == XLSRec::SERIESTEXT) {
        st = FSeries->Children[at].get();
    } else {
        st = FSeries->InsertRecord(int(at), 3, false, XLSRec::SERIESTEXT);
        // The insertion moves the later children up by one, and the stored positions must follow.
        // With the links at 0, 1, 2 and 3 and the text inserted at 1, they become 0, 2, 3 and 4.
        for (int &a : FAi)
            if (a >= int(at))
                ++a;
    }
    st->Data = seriesTextData(name);
    // Cuts off the code of an earlier reference and sets its size to 0, so that the record is a
    // literal in all three places that say so.
    r->Data.resize(8);
    Store16(r->Data, 6, 0);
    r->Data[1] = 1;
}

TChartGeometry TXLSChartSerie::Geomtery() const
{
    FChart->check();
    if (!FGeometry || FGeometry->Data.size() < 2)
        return sigDefault;
    // The low byte tells a round base (1) from a square one (0), the high byte how the bar
    // narrows: 1 to a point, 2 cut off before it. So 0x0101 is a cone and 0x0201 a chopped one.
    switch (Load16Or(FGeometry->Data, 0, 0)) {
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
    // A series without a shape record is left alone; no record is made for it.
    if (!FGeometry || FGeometry->Data.size() < 2)
        return;
    // Indexed by the enum value, so the order has to follow TChartGeometry. The words are those
    // that Geomtery reads.
    static const std::uint16_t words[] = {0x0000, 0x0001, 0x0100, 0x0200, 0x0101, 0x0201};
    FChart->changingRecord(FGeometry);
    Store16(FGeometry->Data, 0, words[g]);
}

bool TXLSChartSerie::HasDefDataPoint() const
{
    FChart->check();
    // A series format with fewer than three child records does not count as having formats, even
    // though its object exists.
    return FDefDataPoint && FDefDataPoint->Rec()->Children.size() >= 3;
}

void TXLSChartSerie::SetHasDefDataPoint(bool value)
{
    // Only turning the formats on changes anything: a series keeps the formats it has.
    if (!value || HasDefDataPoint() || !FDefDataPoint)
        return;
    // The template adds the child records to the tree; bind() then has to run again, because the
    // existing objects were bound before those records were there.
    FChart->changingRecord(FDefDataPoint->Rec())->InsertTemplate(3);
    bind();
}

int TXLSChartSerie::ValueCount() const
{
    FChart->check();
    // The same field at byte 6 that SetValues writes; a record too short for it gives 0.
    return Load16Or(FSeries->Data, 6, 0);
}

namespace {

// A reference of one sheet ("Sheet1!$B$1:$B$3", "'My data'!$C$4") moved by the offset when it
// names that sheet and lies wholly in the area; empty when it stays as it is.
QString movedReference(const QString &text, const QString &sheet, int col1, int row1, int col2,
                       int row2, int dCol, int dRow)
{
    const qsizetype bang = text.lastIndexOf(u'!');
    // Without a "!", or with nothing before it, the text names no sheet and cannot be matched.
    if (bang <= 0)
        return QString();
    QString name = text.left(bang);
    // A quoted sheet name is compared in its plain form: 'Q1''s data' becomes Q1's data.
    if (name.size() >= 2 && name.startsWith(u'\'') && name.endsWith(u'\''))
        name = name.mid(1, name.size() - 2).replace(u"''"_s, u"'"_s);
    if (name.compare(sheet, Qt::CaseInsensitive) != 0)
        return QString();
    const QString cells = text.mid(bang + 1);
    const QStringList ends = cells.split(u':');
    if (ends.size() > 2)
        return QString();
    int c[2], r[2];
    bool ac[2], ar[2];
    // For a single cell both rounds read the same end, so the tests and the shift below need no
    // case of their own.
    for (int i = 0; i < 2; ++i)
        if (!RefStrToColRow(ends[std::min<qsizetype>(i, ends.size() - 1)], c[i], r[i], ac[i], ar[i]))
            return QString();
    // One end outside the moved area is enough to leave the reference alone: a range that is
    // partly moved does not follow.
    for (int i = 0; i < 2; ++i)
        if (c[i] < col1 || c[i] > col2 || r[i] < row1 || r[i] > row2)
            return QString();
    for (int i = 0; i < 2; ++i) {
        c[i] += dCol;
        r[i] += dRow;
        // A target off the 256 by 65536 grid also leaves the reference unchanged. Otherwise B1:B3
        // with dCol 1 and dRow 2 becomes C3:C5.
        if (c[i] < 0 || c[i] > 255 || r[i] < 0 || r[i] > 65535)
            return QString();
    }
    // The sheet part is reused as it was written, with its quotes and case, and each end keeps its
    // own absolute marks.
    const QString prefix = text.left(bang + 1);
    if (ends.size() == 1)
        return prefix + ColRowToRefStr(c[0], r[0], ac[0], ar[0]);
    return prefix + AreaToRefStr(c[0], r[0], c[1], r[1], ac[0], ar[0], ac[1], ar[1]);
}

} // namespace

// Tries the four links one by one and tells whether any was rewritten. A move keeps the size of an
// area, so the value count needs no update and setFormula is enough.
bool TXLSChartSerie::MoveReferences(const QString &sheet, int col1, int row1, int col2, int row2,
                                    int dCol, int dRow)
{
    FChart->check();
    bool moved = false;
    for (int link = 0; link < 4; ++link) {
        if (FAi[link] < 0)
            continue;
        const TChartRecord *r = FSeries->Children[std::size_t(FAi[link])].get();
        if (r->Data.size() < 8 || std::uint8_t(r->Data[1]) != 2)
            continue; // a literal or no reference
        const QString to = movedReference(formula(link), sheet, col1, row1, col2, row2, dCol, dRow);
        if (to.isEmpty())
            continue;
        setFormula(link, to);
        moved = true;
    }
    return moved;
}

// ---------------------------------------------------------------------------------------------
// A chart's model

TChartBinding::TChartBinding(TFormulaHandler *names) : FNames(names) {}
TChartBinding::~TChartBinding() = default;

void TChartBinding::check() const
{
    if (!FError.isEmpty())
        throw EXLSError(u"The chart can not be changed: "_s + FError);
    // Comparing the roots detects a tree that was dropped or built again since BindRecords ran.
    // The objects would then point to records that no longer exist.
    const TChartRecord *now = currentRoot();
    if (!now || now != FRoot)
        throw EXLSError("The chart can not be changed: its records are gone");
}

// To be called before the bytes are touched, since beforeChange has to run ahead of the edit. It
// returns the same record, so the call can stand inside the writing expression.
TChartRecord *TChartBinding::changingRecord(TChartRecord *r) const
{
    check();
    beforeChange();
    return r;
}

// Drops the objects and the bare record pointers together, so nothing of a failed or outdated
// binding remains reachable through the model.
void TChartBinding::unbind()
{
    FSeries.clear();
    FLabels.clear();
    FPlotAreas.clear();
    FFrame.reset();
    FDefaultTextA.reset();
    FDefaultTextB.reset();
    FChartRec = FShtProps = nullptr;
}

// Builds the model from the current tree, replacing any earlier one. A failure is not thrown but
// kept in FError, so a chart that cannot be modelled can still be loaded; check() reports the
// reason at the first access.
void TChartBinding::BindRecords()
{
    unbind();
    FRoot = currentRoot();
    if (!FRoot) {
        FError = noTreeReason();
        if (FError.isEmpty())
            FError = u"the chart has no records"_s;
        return;
    }
    // Binding needs the tree: the accessors check against an error set below.
    FError.clear();
    try {
        for (const auto &c : FRoot->Children)
            if (c->Id == XLSRec::CHART) {
                FChartRec = c.get();
                break;
            }
        if (!FChartRec)
            throw EXLSError("Can not find CHART record.");
        const auto &kids = FChartRec->Children;
        for (std::size_t i = 0; i < kids.size(); ++i) {
            TChartRecord *c = kids[i].get();
            switch (c->Id) {
            case XLSRec::SERIES:
                FSeries.push_back(std::make_unique<TXLSChartSerie>(this, c));
                break;
            case XLSRec::DEFAULTTEXT: {
                if (i + 1 >= kids.size() || kids[i + 1]->Id != XLSRec::TEXT)
                    throw EXLSError("Excpected Chart record missing: TEXT");
                // Advancing i uses up the TEXT record, which would otherwise be listed as a label
                // in the next round. That holds for kinds other than 2 and 3 too, whose text is
                // not kept.
                TChartRecord *text = kids[++i].get();
                const int which = Load16Or(c->Data, 0, 0);
                if (which == 2)
                    FDefaultTextA = bound<TChartText>(this, text);
                else if (which == 3)
                    FDefaultTextB = bound<TChartText>(this, text);
                break;
            }
            case XLSRec::TEXT:
                FLabels.push_back(bound<TChartLabel>(this, c));
                break;
            case XLSRec::FRAME:
                // Unlike the parts bound elsewhere, a later FRAME replaces an earlier one here,
                // and the same goes for SHTPROPS.
                FFrame = bound<TPaintFrame>(this, c);
                break;
            case XLSRec::SHTPROPS:
                FShtProps = c;
                break;
            case XLSRec::AXISPARENT:
                FPlotAreas.push_back(bound<TChartPlotArea>(this, c));
                break;
            default:
                break;
            }
        }
    } catch (const EXLSError &e) {
        // The parts bound before the failure are thrown away, so the model is either whole or
        // empty.
        unbind();
        FError = e.message();
    }
}

TXLSChartSerie *TChartBinding::Serie(int index) const
{
    check();
    if (index < 0 || index >= int(FSeries.size()))
        throw EXLSError(QStringLiteral("List index out of bounds (%1)").arg(index));
    return FSeries[std::size_t(index)].get();
}

// One list over the plot areas in record order, so a chart with a second plot area reports its
// styles after those of the first.
std::vector<TChartStyleKind> TChartBinding::Styles() const
{
    check();
    std::vector<TChartStyleKind> out;
    for (const auto &p : FPlotAreas)
        for (int i = 0; i < p->StyleCount(); ++i)
            out.push_back(p->GetStyle(i)->StyleKind());
    return out;
}

std::vector<int> TChartBinding::Axes() const
{
    check();
    std::vector<int> out;
    for (const auto &p : FPlotAreas)
        out.insert(out.end(), p->AxisTypes().begin(), p->AxisTypes().end());
    return out;
}

// The first plot area, or null when there is none; GetPlotArea throws for an index that does not
// exist.
TChartPlotArea *TChartBinding::PlotArea() const
{
    check();
    return FPlotAreas.empty() ? nullptr : FPlotAreas.front().get();
}

TChartPlotArea *TChartBinding::GetPlotArea(int index) const
{
    check();
    if (index < 0 || index >= int(FPlotAreas.size()))
        throw EXLSError(QStringLiteral("List index out of bounds (%1)").arg(index));
    return FPlotAreas[std::size_t(index)].get();
}

TChartLabel *TChartBinding::Label(int index) const
{
    check();
    if (index < 0 || index >= int(FLabels.size()))
        throw EXLSError(QStringLiteral("List index out of bounds (%1)").arg(index));
    return FLabels[std::size_t(index)].get();
}

int TChartBinding::SheetOptions() const
{
    check();
    if (!FShtProps || FShtProps->Data.size() < 2)
        throw EXLSError(kNoData);
    const int w = Load16Or(FShtProps->Data, 0, 0);
    // Translates bits 1 and 2 of the record's word into the option flags; the other bits are not
    // reported.
    return ((w & 0x0002) ? csoOnlyVisibleCells : 0) | ((w & 0x0004) ? csoDoNotSize : 0);
}

void TChartBinding::SetSheetOptions(int options)
{
    // Called for its checks, so that a missing or short record throws before a change is
    // announced.
    SheetOptions();
    changingRecord(FShtProps);
    // Both option bits are cleared and then set as asked, while the others stay: 0x000E with
    // csoDoNotSize alone becomes 0x000C.
    int w = Load16Or(FShtProps->Data, 0, 0) & ~0x0006;
    if (options & csoOnlyVisibleCells)
        w |= 0x0002;
    if (options & csoDoNotSize)
        w |= 0x0004;
    Store16(FShtProps->Data, 0, std::uint16_t(w));
}

TXLSChartSerie *TChartBinding::AddSerie()
{
    check();
    // The loop leaves at just behind the last SERIES record and index as the number of series,
    // which is the index of the new one.
    std::size_t at = 0;
    int index = 0;
    for (std::size_t i = 0; i < FChartRec->Children.size(); ++i)
        if (FChartRec->Children[i]->Id == XLSRec::SERIES) {
            at = i + 1;
            ++index;
        }
    // A position of 0 can only mean that no SERIES record was found, which leaves no place to
    // insert at.
    if (at == 0)
        throw EXLSError("The chart has no series to add another to");
    beforeChange();
    TChartRecord *series = FChartRec->InsertRecord(int(at), 12, false, XLSRec::SERIES);
    // The word at byte 6 is 0 in this data, so the new series has no values until SetValues stores
    // a count.
    series->Data = QByteArray::fromHex("030001000000000001000000");
    series->InsertTemplate(2);
    // The template does not know which series it is used for, so its formats are numbered here.
    for (const auto &c : series->Children)
        if (c->Id == XLSRec::DATAFORMAT) {
            // The series' index and number.
            Store16(c->Data, 2, std::uint16_t(index));
            Store16(c->Data, 4, std::uint16_t(index));
        }
    // The new records get their objects by binding the whole chart again. Pointers to series,
    // labels or plot areas obtained earlier are no longer valid after this.
    BindRecords();
    // The new record is the last of the series, so its index is also its place in FSeries. at()
    // throws if the binding failed and left the list empty.
    return FSeries.at(std::size_t(index)).get();
}
