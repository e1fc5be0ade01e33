#pragma once
// The chart object model: objects bound to records of a chart's record tree (an embedded
// chart behind its shape, or a chart sheet), each reading and changing its record's bytes in
// place. Nothing is copied out of the records: a chart that is not changed is written back as
// it was read. A getter or setter whose record is absent or too short for the value raises
// "Property has no data"; a chart that can not be bound (or whose records were kept as read)
// raises "The chart can not be changed: " with the reason on every use.
#include "XLSChartRecords.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class TFormulaHandler;
class TOPT;
class TChartBinding;

// A model object bound to one record. The helpers read and write little-endian fields of the
// record's data; a field beyond the data raises "Property has no data".
class TRecordObject {
public:
    explicit TRecordObject(TChartBinding *chart) : FChart(chart) {}
    virtual ~TRecordObject() = default;
    TRecordObject(const TRecordObject &) = delete;
    TRecordObject &operator=(const TRecordObject &) = delete;
    // Binds the object to the record (and its children as the class takes them).
    virtual void Bind(TChartRecord *record) { FRec = record; }
    TChartRecord *Rec() const { return FRec; }

protected:
    std::uint8_t u8(int at) const;
    std::uint16_t u16(int at) const;
    std::int16_t s16(int at) const { return std::int16_t(u16(at)); }
    std::uint32_t u32(int at) const;
    double f64(int at) const;
    bool flag(int at, std::uint16_t mask) const { return (u16(at) & mask) != 0; }
    void setU8(int at, std::uint8_t v);
    void setU16(int at, std::uint16_t v);
    void setU32(int at, std::uint32_t v);
    void setF64(int at, double v);
    void setFlag(int at, std::uint16_t mask, bool on);
    // The record, after the chart accepted the change (raises when the field is beyond it).
    TChartRecord *changing(int at, int size);
    TChartBinding *FChart;
    TChartRecord *FRec = nullptr;
};

// A text of the chart (TEXT): alignment, colour, rotation and its font (FONTX child).
class TChartText : public TRecordObject {
public:
    using TRecordObject::TRecordObject;
    void Bind(TChartRecord *record) override;
    int HorizontalAlignment() const { return u8(0); } // 1 left, 2 centre, 3 right, 4 justify
    int VerticalAlignment() const { return u8(1); }   // 1 top, 2 centre, 3 bottom, 4 justify
    std::uint32_t TextColor() const { return u32(4) & 0xFFFFFF; } // 0xBBGGRR
    void SetTextColor(std::uint32_t rgb) { setU32(4, rgb & 0xFFFFFF); }
    int Rotation() const { return u16(30); }
    void SetRotation(int v) { setU16(30, std::uint16_t(v)); }
    // The font handle of the FONTX child (null without one).
    const void *Font() const { return FFont ? FFont->Font : nullptr; }

private:
    TChartRecord *FFont = nullptr;
};

// Line, area and marker formats (LINEFORMAT, AREAFORMAT, MARKERFORMAT). Colours 0xBBGGRR.
class TLineFormat : public TRecordObject {
public:
    using TRecordObject::TRecordObject;
    std::uint32_t Color() const { return u32(0) & 0xFFFFFF; }
    void SetColor(std::uint32_t rgb) { setU32(0, rgb & 0xFFFFFF); }
    int Pattern() const { return u16(4); }   // 0 solid ... 5 none
    void SetPattern(int v) { setU16(4, std::uint16_t(v)); }
    int Weight() const { return s16(6); }    // -1 hairline, 0 narrow, 1 medium, 2 wide
    void SetWeight(int v) { setU16(6, std::uint16_t(v)); }
    bool Auto() const { return flag(8, 0x0001); }
    void SetAuto(bool v) { setFlag(8, 0x0001, v); }
};

class TAreaFormat : public TRecordObject {
public:
    using TRecordObject::TRecordObject;
    std::uint32_t ForegroundColor() const { return u32(0) & 0xFFFFFF; }
    void SetForegroundColor(std::uint32_t rgb) { setU32(0, rgb & 0xFFFFFF); }
    std::uint32_t BackgroundColor() const { return u32(4) & 0xFFFFFF; }
    void SetBackgroundColor(std::uint32_t rgb) { setU32(4, rgb & 0xFFFFFF); }
    int Pattern() const { return u16(8); }   // 0 none, 1 solid
    void SetPattern(int v) { setU16(8, std::uint16_t(v)); }
    bool Auto() const { return flag(10, 0x0001); }
    void SetAuto(bool v) { setFlag(10, 0x0001, v); }
};

class TMarkerFormat : public TRecordObject {
public:
    using TRecordObject::TRecordObject;
    std::uint32_t ForegroundColor() const { return u32(0) & 0xFFFFFF; }
    void SetForegroundColor(std::uint32_t rgb) { setU32(0, rgb & 0xFFFFFF); }
    std::uint32_t BackgroundColor() const { return u32(4) & 0xFFFFFF; }
    void SetBackgroundColor(std::uint32_t rgb) { setU32(4, rgb & 0xFFFFFF); }
    int MarkerType() const { return u16(8); } // 0 none, 1 square, 2 diamond, 3 triangle ...
    void SetMarkerType(int v) { setU16(8, std::uint16_t(v)); }
    bool Auto() const { return flag(10, 0x0001); }
    void SetAuto(bool v) { setFlag(10, 0x0001, v); }
    int Size() const { return int(u32(16)); } // twips
    void SetSize(int v) { setU32(16, std::uint32_t(v)); }
};

// Tick marks and labels of an axis (TICK).
class TTickFormat : public TRecordObject {
public:
    using TRecordObject::TRecordObject;
    int MajorTick() const { return u8(0); } // 0 none, 1 inside, 2 outside, 3 cross
    void SetMajorTick(int v) { setU8(0, std::uint8_t(v)); }
    int MinorTick() const { return u8(1); }
    void SetMinorTick(int v) { setU8(1, std::uint8_t(v)); }
    int LabelPosition() const { return u8(2); } // 0 none, 1 low, 2 high, 3 next to axis
    void SetLabelPosition(int v) { setU8(2, std::uint8_t(v)); }
    int Rotation() const { return u16(28); }
    void SetRotation(int v) { setU16(28, std::uint16_t(v)); }
};

// Scaling of a category or series axis (CATSERRANGE).
class TCatSerAxisScaling : public TRecordObject {
public:
    using TRecordObject::TRecordObject;
    int CrossingPoint() const { return u16(0); }
    void SetCrossingPoint(int v) { setU16(0, std::uint16_t(v)); }
    int LabelFrequency() const { return u16(2); }
    void SetLabelFrequency(int v) { setU16(2, std::uint16_t(v)); }
    int MarkFrequency() const { return u16(4); }
    void SetMarkFrequency(int v) { setU16(4, std::uint16_t(v)); }
    bool Reversed() const { return flag(6, 0x0004); }
    void SetReversed(bool v) { setFlag(6, 0x0004, v); }
};

// Scaling of a value axis (VALUERANGE). Setting a bound clears its automatic flag.
class TValueAxisScaling : public TRecordObject {
public:
    using TRecordObject::TRecordObject;
    double Min() const { return f64(0); }
    double Max() const { return f64(8); }
    double MajorUnit() const { return f64(16); }
    double MinorUnit() const { return f64(24); }
    double CrossesAt() const { return f64(32); }
    void SetMin(double v) { setBound(0, 0x0001, v); }
    void SetMax(double v) { setBound(8, 0x0002, v); }
    void SetMajorUnit(double v) { setBound(16, 0x0004, v); }
    void SetMinorUnit(double v) { setBound(24, 0x0008, v); }
    void SetCrossesAt(double v) { setBound(32, 0x0010, v); }
    bool AutoMin() const { return flag(40, 0x0001); }
    bool AutoMax() const { return flag(40, 0x0002); }
    bool Logarithmic() const { return flag(40, 0x0020); }
    void SetLogarithmic(bool v) { setFlag(40, 0x0020, v); }
    bool Reversed() const { return flag(40, 0x0040); }
    void SetReversed(bool v) { setFlag(40, 0x0040, v); }

private:
    void setBound(int at, std::uint16_t autoFlag, double v);
};

// The 3-D view of a chart group (CHART3D).
class TChart3D : public TRecordObject {
public:
    using TRecordObject::TRecordObject;
    int Rotation() const { return u16(0); }
    void SetRotation(int v) { setU16(0, std::uint16_t(v)); }
    int Elevation() const { return s16(2); }
    void SetElevation(int v) { setU16(2, std::uint16_t(v)); }
    int Distance() const { return u16(4); }
    void SetDistance(int v) { setU16(4, std::uint16_t(v)); }
    int Height() const { return u16(6); }
    int Depth() const { return u16(8); }
    int Gap() const { return u16(10); }
    bool Perspective() const { return flag(12, 0x0001); }
    void SetPerspective(bool v) { setFlag(12, 0x0001, v); }
};

// The gel fill of a frame (GELFRAME): the property table of its first OPT record. Other
// Escher records in it (a tertiary OPT) are kept and written after the table. The record's
// bytes stay as read until a property is set.
class TGelFrame : public TRecordObject {
public:
    explicit TGelFrame(TChartBinding *chart);
    ~TGelFrame() override;
    // Raises "First MSO record in Gelframe is not OPT" when the data do not start with one.
    void Bind(TChartRecord *record) override;
    const TOPT &Properties() const { return *FProps; }
    qint64 GetValue(int id) const; // -1 when absent
    void SetValue(int id, std::uint32_t value);

private:
    std::unique_ptr<TOPT> FProps;
    QByteArray FRest; // the Escher records after the first OPT
};

// A frame (FRAME) with its line, area and gel formats (none when absent).
class TPaintFrame : public TRecordObject {
public:
    explicit TPaintFrame(TChartBinding *chart);
    ~TPaintFrame() override;
    void Bind(TChartRecord *record) override;
    int FrameType() const { return u16(0); } // 0 plain, 4 shadowed
    void SetFrameType(int v) { setU16(0, std::uint16_t(v)); }
    bool AutoSize() const { return flag(2, 0x0001); }
    bool AutoPosition() const { return flag(2, 0x0002); }
    TLineFormat *LineFormat() const { return FLine.get(); }
    TAreaFormat *AreaFormat() const { return FArea.get(); }
    TGelFrame *GelFrame() const { return FGel.get(); }

private:
    std::unique_ptr<TLineFormat> FLine;
    std::unique_ptr<TAreaFormat> FArea;
    std::unique_ptr<TGelFrame> FGel;
};

// The legend of a chart group (LEGEND) and its frame.
enum TLegendPosition : std::uint8_t { lpBottom = 0, lpCorner = 1, lpTop = 2, lpRight = 3, lpLeft = 4, lpNotDocked = 7 };

class TChartLegend : public TRecordObject {
public:
    explicit TChartLegend(TChartBinding *chart);
    ~TChartLegend() override;
    void Bind(TChartRecord *record) override;
    TLegendPosition Position() const { return TLegendPosition(u8(16)); }
    void SetPosition(TLegendPosition v) { setU8(16, std::uint8_t(v)); }
    // Position and size in 1/4000 of the chart area.
    int X() const { return int(u32(0)); }
    int Y() const { return int(u32(4)); }
    int Width() const { return int(u32(8)); }
    int Height() const { return int(u32(12)); }
    bool Vertical() const { return flag(18, 0x0010); }
    void SetVertical(bool v) { setFlag(18, 0x0010, v); }
    TPaintFrame *Frame() const { return FFrame.get(); }

private:
    std::unique_ptr<TPaintFrame> FFrame;
};

// An axis (AXIS) with its tick format; category and series axes add their CATSERRANGE
// scaling, value axes their VALUERANGE.
class TChartAxis : public TRecordObject {
public:
    explicit TChartAxis(TChartBinding *chart);
    ~TChartAxis() override;
    void Bind(TChartRecord *record) override;
    int AxisType() const { return u16(0); } // 0 category, 1 value, 2 series
    TTickFormat *TickFormat() const { return FTick.get(); }
    // The axis line's format (the LINEFORMAT after the AXISLINEFORMAT of type 0).
    TLineFormat *AxisLine() const { return FLine.get(); }

protected:
    virtual void bindChild(TChartRecord *) {}

private:
    std::unique_ptr<TTickFormat> FTick;
    std::unique_ptr<TLineFormat> FLine;
};

class TCategoryAxis : public TChartAxis {
public:
    explicit TCategoryAxis(TChartBinding *chart);
    ~TCategoryAxis() override;
    TCatSerAxisScaling *Scaling() const { return FScaling.get(); }

protected:
    void bindChild(TChartRecord *r) override;

private:
    std::unique_ptr<TCatSerAxisScaling> FScaling;
};

class TSerieAxis : public TCategoryAxis {
public:
    using TCategoryAxis::TCategoryAxis;
};

class TValueAxis : public TChartAxis {
public:
    explicit TValueAxis(TChartBinding *chart);
    ~TValueAxis() override;
    TValueAxisScaling *Scaling() const { return FScaling.get(); }

protected:
    void bindChild(TChartRecord *r) override;

private:
    std::unique_ptr<TValueAxisScaling> FScaling;
};

// The chart-group styles, by the record that opens the group.
enum TChartStyleKind {
    cskBarColumn = 0x1017, cskLine = 0x1018, cskPie = 0x1019, cskArea = 0x101A,
    cskScatter = 0x101B, cskRadar = 0x103E, cskSurface = 0x103F, cskRadarArea = 0x1040,
    cskBopPop = 0x1061
};

class TDataPoint;

// A chart group (the record BAR, LINE, ... that opens it) with the legend, 3-D view and
// default data point of its CHARTFORMAT.
class TChartStyle : public TRecordObject {
public:
    explicit TChartStyle(TChartBinding *chart);
    ~TChartStyle() override;
    // Binds the style record; its siblings under CHARTFORMAT give the legend, 3-D view and
    // the default data point.
    void Bind(TChartRecord *record) override;
    // 0, area 1, bar/column 3.
    virtual int Kind() const { return 0; }
    TChartStyleKind StyleKind() const { return TChartStyleKind(FRec->Id); }
    TChartLegend *Legend() const { return FLegend.get(); }
    TChart3D *Chart3D() const { return F3D.get(); }
    TDataPoint *DefaultDataPoint() const { return FDefault.get(); }

private:
    std::unique_ptr<TChartLegend> FLegend;
    std::unique_ptr<TChart3D> F3D;
    std::unique_ptr<TDataPoint> FDefault;
};

class TChartStyleBarColumn : public TChartStyle {
public:
    using TChartStyle::TChartStyle;
    int Kind() const override { return 3; }
    int Overlap() const { return s16(0); }   // percent, -100..100
    void SetOverlap(int v) { setU16(0, std::uint16_t(v)); }
    int GapWidth() const { return u16(2); }  // percent of a bar, 0..500
    void SetGapWidth(int v) { setU16(2, std::uint16_t(v)); }
    bool Horizontal() const { return flag(4, 0x0001); }
    void SetHorizontal(bool v) { setFlag(4, 0x0001, v); }
    bool Stacked() const { return flag(4, 0x0002); }
    void SetStacked(bool v) { setFlag(4, 0x0002, v); }
    bool Percent() const { return flag(4, 0x0004); }
};

class TChartStyleLine : public TChartStyle {
public:
    using TChartStyle::TChartStyle;
    bool Stacked() const { return flag(0, 0x0001); }
    void SetStacked(bool v) { setFlag(0, 0x0001, v); }
    bool Percent() const { return flag(0, 0x0002); }
};

class TChartStylePie : public TChartStyle {
public:
    using TChartStyle::TChartStyle;
    int FirstSliceAngle() const { return u16(0); }
    void SetFirstSliceAngle(int v) { setU16(0, std::uint16_t(v)); }
    int DonutHole() const { return u16(2); } // percent, 0 for a pie
    void SetDonutHole(int v) { setU16(2, std::uint16_t(v)); }
};

class TChartStyleArea : public TChartStyle {
public:
    using TChartStyle::TChartStyle;
    int Kind() const override { return 1; }
    bool Stacked() const { return flag(0, 0x0001); }
    void SetStacked(bool v) { setFlag(0, 0x0001, v); }
    bool Percent() const { return flag(0, 0x0002); }
};

class TChartStyleScatter : public TChartStyle {
public:
    using TChartStyle::TChartStyle;
    int BubbleSizeRatio() const { return u16(0); }
    void SetBubbleSizeRatio(int v) { setU16(0, std::uint16_t(v)); }
    bool Bubbles() const { return flag(4, 0x0001); }
};

class TChartStyleRadar : public TChartStyle {
public:
    using TChartStyle::TChartStyle;
    bool AxisLabels() const { return flag(0, 0x0001); }
};

class TChartStyleSurface : public TChartStyle {
public:
    using TChartStyle::TChartStyle;
    bool Filled() const { return flag(0, 0x0001); }
};

class TChartStyleRadarArea : public TChartStyle {
public:
    using TChartStyle::TChartStyle;
};

class TChartStyleBopPop : public TChartStyle {
public:
    using TChartStyle::TChartStyle;
    int SecondaryType() const { return u8(0); } // 1 pie of pie, 2 bar of pie
};

// The plot area (AXISPARENT): its chart groups, axes and frame.
class TChartPlotArea : public TRecordObject {
public:
    explicit TChartPlotArea(TChartBinding *chart);
    ~TChartPlotArea() override;
    // Raises "Chart style record is missing", "Unknown chart style %.4X" and
    // "Unknown axis type %d".
    void Bind(TChartRecord *record) override;
    // The first chart group, and all of them in record order.
    TChartStyle *Style() const { return FStyles.empty() ? nullptr : FStyles.front().get(); }
    int StyleCount() const { return int(FStyles.size()); }
    TChartStyle *GetStyle(int index) const;
    TCategoryAxis *CategoryAxis() const { return FCategory.get(); }
    TValueAxis *ValueAxis() const { return FValue.get(); }
    TSerieAxis *SerieAxis() const { return FSerie.get(); }
    TPaintFrame *Frame() const { return FFrame.get(); }
    // The axis types in record order.
    const std::vector<int> &AxisTypes() const { return FAxisTypes; }

private:
    std::vector<std::unique_ptr<TChartStyle>> FStyles;
    std::unique_ptr<TCategoryAxis> FCategory;
    std::unique_ptr<TValueAxis> FValue;
    std::unique_ptr<TSerieAxis> FSerie;
    std::unique_ptr<TPaintFrame> FFrame;
    std::vector<int> FAxisTypes;
};

// A data point's formats (DATAFORMAT): line, area, marker, bar shape and attached label.
class TDataPoint : public TRecordObject {
public:
    explicit TDataPoint(TChartBinding *chart);
    ~TDataPoint() override;
    // Raises "DATAFORMAT has no child records" for an empty DATAFORMAT.
    void Bind(TChartRecord *record) override;
    // The point's index in the series (0xFFFF: the series' default).
    int PointIndex() const { return u16(0); }
    int SeriesIndex() const { return u16(2); }
    TLineFormat *LineFormat() const { return FLine.get(); }
    TAreaFormat *AreaFormat() const { return FArea.get(); }
    TMarkerFormat *MarkerFormat() const { return FMarker.get(); }
    TChartRecord *BarShapeRecord() const { return FBarShape; }
    // The attached label's flags (ATTACHEDLABEL: 0x1 value, 0x2 percent, 0x10 category
    // name...); "Property has no data" without the record.
    int LabelFlags() const;
    void SetLabelFlags(int flags);

private:
    std::unique_ptr<TLineFormat> FLine;
    std::unique_ptr<TAreaFormat> FArea;
    std::unique_ptr<TMarkerFormat> FMarker;
    TChartRecord *FBarShape = nullptr;
    TChartRecord *FLabel = nullptr;
};

// A label of the chart (TEXT under CHART: titles, axis titles, data labels) with its POS, AI,
// OBJECTLINK and SERIESTEXT.
class TChartLabel : public TChartText {
public:
    using TChartText::TChartText;
    void Bind(TChartRecord *record) override;
    // What the label belongs to (OBJECTLINK: 1 chart title, 2 value axis, 3 category axis,
    // 4 series or point, 7 series axis); 0 without one.
    int LinkedTo() const;
    // The SERIESTEXT string; empty without one.
    QString Text() const;
    // Replaces the SERIESTEXT string (at most 255 characters); "Property has no data" without
    // the record.
    void SetText(const QString &text);

private:
    TChartRecord *FPos = nullptr;
    TChartRecord *FAi = nullptr;
    TChartRecord *FLink = nullptr;
    TChartRecord *FSeriesText = nullptr;
};

enum TChartGeometry { sigDefault, sigCylinder, sigPyramid, sigChoppedPyramid, sigCone, sigChoppedCone };
enum TChartSheetOption { csoOnlyVisibleCells = 1, csoDoNotSize = 2 };

// One series: its SERIES record and the AI records of its name (link 0), values (1),
// categories (2) and bubble sizes (3).
class TXLSChartSerie {
public:
    TXLSChartSerie(TChartBinding *chart, TChartRecord *series);
    ~TXLSChartSerie();
    // Reference formulas as text ("Sheet1!$B$1:$B$3"); empty when the AI holds none. Raise
    // "Property has no data" when the series has no AI of that link.
    QString Values() const { return formula(1); }
    QString Values2() const { return formula(3); }
    QString Category() const { return formula(2); }
    // Setting Values also sets the series' value count to the cells of the area.
    void SetValues(const QString &text);
    void SetValues2(const QString &text) { setFormula(3, text); }
    void SetCategory(const QString &text) { setFormula(2, text); }
    // A literal name reads in double quotes; a reference reads as its formula text.
    QString SerieName() const;
    // A text in double quotes becomes the literal name (at most 255 characters); any other
    // text is a reference.
    void SetSerieName(const QString &text);
    TChartGeometry Geomtery() const;
    void SetGeomtery(TChartGeometry g);
    bool HasDefDataPoint() const;
    void SetHasDefDataPoint(bool value);
    int DataPointCount() const { return int(FDataPoints.size()); }
    TDataPoint *DataPoint(int index) const;
    // The default data point (DATAFORMAT of point 0xFFFF); none when the series has none.
    TDataPoint *DefDataPoint() const { return FDefDataPoint.get(); }
    // The value count of the SERIES record.
    int ValueCount() const;
    // Moves the references (values, categories, bubble sizes, a name that is a reference)
    // that lie wholly in the area of the named sheet by the offset; true when any moved.
    bool MoveReferences(const QString &sheet, int col1, int row1, int col2, int row2, int dCol,
                        int dRow);
    TChartRecord *Rec() const { return FSeries; }

private:
    friend class TChartBinding;
    void bind();
    TChartRecord *ai(int link) const;
    QString formula(int link) const;
    void setFormula(int link, const QString &text);
    TChartBinding *FChart;
    TChartRecord *FSeries;
    int FAi[4] = {-1, -1, -1, -1};
    std::unique_ptr<TDataPoint> FDefDataPoint;
    TChartRecord *FGeometry = nullptr;
    std::vector<std::unique_ptr<TDataPoint>> FDataPoints;
};

// The model of one chart over its record tree: what an embedded chart and a chart sheet have
// in common.
class TChartBinding {
public:
    explicit TChartBinding(TFormulaHandler *names);
    virtual ~TChartBinding();
    TChartBinding(const TChartBinding &) = delete;
    TChartBinding &operator=(const TChartBinding &) = delete;

    // Binds the model to the chart's records. A chart that can not be bound is kept with its
    // error (Error) and refuses every use.
    void BindRecords();
    int SeriesCount() const { check(); return int(FSeries.size()); }
    TXLSChartSerie *Serie(int index) const;
    // A new series at the end (the records of a series with empty references).
    TXLSChartSerie *AddSerie();
    // The chart groups of the plot areas, in record order.
    std::vector<TChartStyleKind> Styles() const;
    // The axis types of the plot areas (0 category, 1 value, 2 series), in record order.
    std::vector<int> Axes() const;
    // The first plot area (AXISPARENT), and all of them.
    TChartPlotArea *PlotArea() const;
    int PlotAreaCount() const { check(); return int(FPlotAreas.size()); }
    TChartPlotArea *GetPlotArea(int index) const;
    // The chart's own frame (FRAME under CHART); none when it has none.
    TPaintFrame *Frame() const { check(); return FFrame.get(); }
    // The default texts (DEFAULTTEXT 2 and 3 with their TEXT); none when absent.
    TChartText *DefaultTextA() const { check(); return FDefaultTextA.get(); }
    TChartText *DefaultTextB() const { check(); return FDefaultTextB.get(); }
    int LabelCount() const { check(); return int(FLabels.size()); }
    TChartLabel *Label(int index) const;
    // Flags of SHTPROPS (csoOnlyVisibleCells, csoDoNotSize).
    int SheetOptions() const;
    void SetSheetOptions(int options);
    // Why the chart can not be changed (empty when it can).
    const QString &Error() const { return FError; }
    // The record tree the model is bound to (none when it could not be bound).
    TChartRecord *Root() const { return FRoot; }

    // Used by the model objects.
    TFormulaHandler *Names() const { return FNames; }
    TChartRecord *changingRecord(TChartRecord *r) const;
    void check() const;

protected:
    // The chart's record tree as it stands now (none when it has none).
    virtual TChartRecord *currentRoot() const = 0;
    // Why a chart without a tree has none.
    virtual QString noTreeReason() const = 0;
    // Before a record of the chart changes.
    virtual void beforeChange() const {}

    TFormulaHandler *FNames;

private:
    void unbind();
    QString FError;
    TChartRecord *FRoot = nullptr;
    TChartRecord *FChartRec = nullptr;
    TChartRecord *FShtProps = nullptr;
    std::vector<std::unique_ptr<TXLSChartSerie>> FSeries;
    std::vector<std::unique_ptr<TChartLabel>> FLabels;
    std::vector<std::unique_ptr<TChartPlotArea>> FPlotAreas;
    std::unique_ptr<TPaintFrame> FFrame;
    std::unique_ptr<TChartText> FDefaultTextA;
    std::unique_ptr<TChartText> FDefaultTextB;
};
