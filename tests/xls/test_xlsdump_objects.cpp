// What `xlsdump --objects` prints of the drawing objects peers made, checked against what the
// peers were given: LibreOffice's charts, form controls, lines, arrows and nested groups of an
// ODF document, and the charts of openpyxl's and xlsxwriter's packages, each converted to an
// Excel 97 file by LibreOffice; Apache POI's note, arrow, line and group with its OBJ ids as
// POI reads them; a chart sheet.
#include "ApachePoi.h"
#include "TestSupport.h"
#include "XLSWorkbook.h"
#include "XLSWorkbookSheet.h"
#include "drawing/XLSDrawing.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <functional>
#include <map>
#include <set>

using namespace Qt::StringLiterals;

namespace {

// Data (a stacked column chart with a title and its legend at the bottom, a 100 % stacked line
// chart without a title, its legend on the right), Forms (every kind of form control LibreOffice
// writes to an Excel 97 file; the linked cells hold the states they show) and Shapes (an arrow,
// a line, a line with two arrow heads, a group holding a rectangle and a group of an ellipse and
// a line) and Connectors (a straight connector with an arrow head at its end, a bent one with
// two, a curved one without).
const char *const kObjectsFods = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" xmlns:ooo="http://openoffice.org/2004/office" xmlns:form="urn:oasis:names:tc:opendocument:xmlns:form:1.0" xmlns:chart="urn:oasis:names:tc:opendocument:xmlns:chart:1.0" xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:styles>
<draw:marker draw:name="Arrow" svg:viewBox="0 0 20 30" svg:d="M10 0l-10 30h20z"/>
</office:styles>
<office:automatic-styles>
<style:style style:name="arrow" style:family="graphic"><style:graphic-properties draw:marker-end="Arrow" draw:marker-end-width="0.3cm"/></style:style>
<style:style style:name="both" style:family="graphic"><style:graphic-properties draw:marker-start="Arrow" draw:marker-start-width="0.3cm" draw:marker-end="Arrow" draw:marker-end-width="0.3cm"/></style:style>
</office:automatic-styles>
<office:body><office:spreadsheet>
<table:table table:name="Data">
<table:shapes>
<draw:frame svg:width="6cm" svg:height="4cm" svg:x="4cm" svg:y="0.2cm"><draw:object draw:notify-on-update-of-ranges="Data.A1:Data.C4">
<office:document office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.chart">
<office:automatic-styles><style:style style:name="pa" style:family="chart"><style:chart-properties chart:stacked="true"/></style:style></office:automatic-styles>
<office:body><office:chart>
<chart:chart chart:class="chart:bar" svg:width="6cm" svg:height="4cm">
<chart:title><text:p>Sales by month</text:p></chart:title>
<chart:legend chart:legend-position="bottom"/>
<chart:plot-area chart:style-name="pa" table:cell-range-address="Data.A1:Data.C4" chart:data-source-has-labels="both">
<chart:axis chart:dimension="x" chart:name="primary-x"><chart:categories table:cell-range-address="Data.A2:Data.A4"/></chart:axis>
<chart:axis chart:dimension="y" chart:name="primary-y"/>
<chart:series chart:values-cell-range-address="Data.B2:Data.B4" chart:label-cell-address="Data.B1" chart:class="chart:bar"/>
<chart:series chart:values-cell-range-address="Data.C2:Data.C4" chart:label-cell-address="Data.C1" chart:class="chart:bar"/>
</chart:plot-area></chart:chart></office:chart></office:body></office:document></draw:object></draw:frame>
<draw:frame svg:width="6cm" svg:height="4cm" svg:x="4cm" svg:y="5cm"><draw:object draw:notify-on-update-of-ranges="Data.A1:Data.B4">
<office:document office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.chart">
<office:automatic-styles><style:style style:name="pa" style:family="chart"><style:chart-properties chart:percentage="true"/></style:style></office:automatic-styles>
<office:body><office:chart>
<chart:chart chart:class="chart:line" svg:width="6cm" svg:height="4cm">
<chart:legend chart:legend-position="end"/>
<chart:plot-area chart:style-name="pa" table:cell-range-address="Data.A1:Data.B4" chart:data-source-has-labels="both">
<chart:axis chart:dimension="x" chart:name="primary-x"><chart:categories table:cell-range-address="Data.A2:Data.A4"/></chart:axis>
<chart:axis chart:dimension="y" chart:name="primary-y"/>
<chart:series chart:values-cell-range-address="Data.B2:Data.B4" chart:label-cell-address="Data.B1" chart:class="chart:line"/>
</chart:plot-area></chart:chart></office:chart></office:body></office:document></draw:object></draw:frame>
</table:shapes>
<table:table-row><table:table-cell/><table:table-cell office:value-type="string"><text:p>North</text:p></table:table-cell><table:table-cell office:value-type="string"><text:p>South</text:p></table:table-cell></table:table-row>
<table:table-row><table:table-cell office:value-type="string"><text:p>Jan</text:p></table:table-cell><table:table-cell office:value-type="float" office:value="1"/><table:table-cell office:value-type="float" office:value="4"/></table:table-row>
<table:table-row><table:table-cell office:value-type="string"><text:p>Feb</text:p></table:table-cell><table:table-cell office:value-type="float" office:value="2"/><table:table-cell office:value-type="float" office:value="5"/></table:table-row>
<table:table-row><table:table-cell office:value-type="string"><text:p>Mar</text:p></table:table-cell><table:table-cell office:value-type="float" office:value="3"/><table:table-cell office:value-type="float" office:value="6"/></table:table-row>
</table:table>
<table:table table:name="Forms">
<office:forms form:automatic-focus="false" form:apply-design-mode="false"><form:form form:name="Standard" form:control-implementation="ooo:com.sun.star.form.component.Form">
<form:button form:name="B1" form:control-implementation="ooo:com.sun.star.form.component.CommandButton" xml:id="c1" form:id="c1" form:label="Go"/>
<form:checkbox form:name="C1" form:control-implementation="ooo:com.sun.star.form.component.CheckBox" xml:id="c2" form:id="c2" form:label="Tick" form:linked-cell="Forms.D1"/>
<form:radio form:name="R1" form:control-implementation="ooo:com.sun.star.form.component.RadioButton" xml:id="c3" form:id="c3" form:label="Opt" form:linked-cell="Forms.D2"/>
<form:listbox form:name="L1" form:control-implementation="ooo:com.sun.star.form.component.ListBox" xml:id="c4" form:id="c4" form:linked-cell="Forms.D3" form:source-cell-range="Forms.A1:Forms.A3" form:size="3"/>
<form:combobox form:name="K1" form:control-implementation="ooo:com.sun.star.form.component.ComboBox" xml:id="c5" form:id="c5" form:linked-cell="Forms.D4" form:source-cell-range="Forms.A1:Forms.A3" form:dropdown="true"/>
<form:value-range form:name="S1" form:control-implementation="ooo:com.sun.star.form.component.ScrollBar" xml:id="c6" form:id="c6" form:linked-cell="Forms.D5" form:min-value="2" form:max-value="40" form:step-size="3" form:page-step-size="7"/>
<form:value-range form:name="P1" form:control-implementation="ooo:com.sun.star.form.component.SpinButton" xml:id="c7" form:id="c7" form:linked-cell="Forms.D6" form:min-value="1" form:max-value="20" form:step-size="2"/>
<form:fixed-text form:name="T1" form:control-implementation="ooo:com.sun.star.form.component.FixedText" xml:id="c8" form:id="c8" form:label="Caption"/>
<form:frame form:name="G1" form:control-implementation="ooo:com.sun.star.form.component.GroupBox" xml:id="c9" form:id="c9" form:label="Box"/>
</form:form></office:forms>
<table:shapes>
<draw:control draw:control="c1" svg:width="2cm" svg:height="0.8cm" svg:x="6cm" svg:y="0.5cm"/>
<draw:control draw:control="c2" svg:width="2cm" svg:height="0.8cm" svg:x="6cm" svg:y="1.5cm"/>
<draw:control draw:control="c3" svg:width="2cm" svg:height="0.8cm" svg:x="6cm" svg:y="2.5cm"/>
<draw:control draw:control="c4" svg:width="2cm" svg:height="1.5cm" svg:x="9cm" svg:y="0.5cm"/>
<draw:control draw:control="c5" svg:width="2cm" svg:height="0.8cm" svg:x="9cm" svg:y="2.5cm"/>
<draw:control draw:control="c6" svg:width="0.5cm" svg:height="3cm" svg:x="12cm" svg:y="0.5cm"/>
<draw:control draw:control="c7" svg:width="0.5cm" svg:height="1cm" svg:x="13cm" svg:y="0.5cm"/>
<draw:control draw:control="c8" svg:width="2cm" svg:height="0.8cm" svg:x="6cm" svg:y="4cm"/>
<draw:control draw:control="c9" svg:width="3cm" svg:height="2cm" svg:x="9cm" svg:y="4cm"/>
</table:shapes>
<table:table-row><table:table-cell office:value-type="string"><text:p>a</text:p></table:table-cell><table:table-cell table:number-columns-repeated="2"/><table:table-cell office:value-type="boolean" office:boolean-value="true"/></table:table-row>
<table:table-row><table:table-cell office:value-type="string"><text:p>b</text:p></table:table-cell></table:table-row>
<table:table-row><table:table-cell office:value-type="string"><text:p>c</text:p></table:table-cell></table:table-row>
<table:table-row><table:table-cell table:number-columns-repeated="4"/></table:table-row>
<table:table-row><table:table-cell table:number-columns-repeated="3"/><table:table-cell office:value-type="float" office:value="9"/></table:table-row>
<table:table-row><table:table-cell table:number-columns-repeated="3"/><table:table-cell office:value-type="float" office:value="5"/></table:table-row>
</table:table>
<table:table table:name="Shapes">
<table:shapes>
<draw:line draw:style-name="arrow" svg:x1="1cm" svg:y1="1cm" svg:x2="4cm" svg:y2="2cm"/>
<draw:line svg:x1="1cm" svg:y1="3cm" svg:x2="4cm" svg:y2="4cm"/>
<draw:line draw:style-name="both" svg:x1="1cm" svg:y1="5cm" svg:x2="4cm" svg:y2="6cm"/>
<draw:g><draw:rect svg:width="1cm" svg:height="0.5cm" svg:x="6cm" svg:y="1cm"/><draw:g><draw:ellipse svg:width="1cm" svg:height="0.5cm" svg:x="8cm" svg:y="1cm"/><draw:line svg:x1="8cm" svg:y1="2cm" svg:x2="9cm" svg:y2="3cm"/></draw:g></draw:g>
</table:shapes>
<table:table-row><table:table-cell/></table:table-row>
</table:table>
<table:table table:name="Connectors">
<table:shapes>
<draw:connector draw:style-name="arrow" draw:type="line" svg:x1="1cm" svg:y1="1cm" svg:x2="4cm" svg:y2="2cm"/>
<draw:connector draw:style-name="both" draw:type="standard" svg:x1="5cm" svg:y1="1cm" svg:x2="7cm" svg:y2="3cm"/>
<draw:connector draw:type="curve" svg:x1="1cm" svg:y1="4cm" svg:x2="3cm" svg:y2="6cm"/>
</table:shapes>
<table:table-row><table:table-cell/></table:table-row>
</table:table>
</office:spreadsheet></office:body></office:document>
)";

// Two charts of openpyxl (horizontal bars, 100 % stacked, titled, legend on top; a stacked area
// chart without a legend) and two of xlsxwriter (a titled doughnut with its legend on the left,
// a scatter chart without a legend).
const char *const kChartPackages = R"(import sys, os
from openpyxl import Workbook
from openpyxl.chart import BarChart, AreaChart, Reference
import xlsxwriter
d = sys.argv[1]
wb = Workbook(); ws = wb.active; ws.title = 'S'
for row in [[None, 'Up', 'Down'], ['Jan', 1, 4], ['Feb', 2, 5], ['Mar', 3, 6]]:
    ws.append(row)
data = Reference(ws, min_col=2, max_col=3, min_row=1, max_row=4)
cats = Reference(ws, min_col=1, min_row=2, max_row=4)
bar = BarChart(); bar.type = 'bar'; bar.grouping = 'percentStacked'; bar.overlap = 100
bar.title = 'Shares'; bar.legend.position = 't'
bar.add_data(data, titles_from_data=True); bar.set_categories(cats)
ws.add_chart(bar, 'E1')
area = AreaChart(); area.grouping = 'stacked'; area.title = 'Areas'; area.legend = None
area.add_data(data, titles_from_data=True); area.set_categories(cats)
ws.add_chart(area, 'E20')
wb.save(os.path.join(d, 'openpyxl_charts.xlsx'))
x = xlsxwriter.Workbook(os.path.join(d, 'xlsxwriter_charts.xlsx')); s = x.add_worksheet('W')
s.write_column('A1', ['p', 'q', 'r']); s.write_column('B1', [5, 6, 7])
c = x.add_chart({'type': 'doughnut'})
c.add_series({'name': '=W!$A$2', 'values': '=W!$B$1:$B$3', 'categories': '=W!$A$1:$A$3'})
c.set_legend({'position': 'left'}); c.set_title({'name': 'Rings'})
s.insert_chart('D1', c)
c = x.add_chart({'type': 'scatter'})
c.add_series({'name': '=W!$A$3', 'values': '=W!$B$1:$B$3', 'categories': '=W!$B$1:$B$3'})
c.set_legend({'none': True})
s.insert_chart('D20', c)
x.close()
)";

// The value at a path of keys and array indexes ("sheets/1/controls/0/text"); undefined when a
// step is missing.
QJsonValue at(QJsonValue v, const QString &path)
{
    for (const QString &step : path.split(u'/')) {
        bool index = false;
        const int i = step.toInt(&index);
        v = index ? v.toArray().at(i) : v.toObject().value(step);
    }
    return v;
}

// A value as compact JSON (object keys sorted), references without their "$" signs: the peers
// differ in which references they make absolute, not in the cells.
QString compact(const QJsonValue &v)
{
    if (v.isUndefined())
        return u"(missing)"_s;
    QJsonArray wrap{v};
    const QString text = QString::fromUtf8(QJsonDocument(wrap).toJson(QJsonDocument::Compact));
    return text.mid(1, text.size() - 2).remove(u'$');
}

// The kinds of a list of shapes, a group as [kind, its members' kinds].
QJsonArray kinds(const QJsonArray &shapes)
{
    QJsonArray out;
    for (const QJsonValue &s : shapes) {
        const QJsonObject o = s.toObject();
        if (o.contains(u"members"_s))
            out.append(QJsonArray{o.value(u"kind"_s), kinds(o.value(u"members"_s).toArray())});
        else
            out.append(o.value(u"kind"_s));
    }
    return out;
}

// The peers' workbooks converted to Excel 97 files by LibreOffice (one run), made once per test
// process: objects.xls, openpyxl_charts.xls and xlsxwriter_charts.xls.
struct PeerFiles {
    QTemporaryDir dir;
    QString log;
    QString file(const QString &name) const { return dir.filePath(name + u".xls"_s); }
};

const PeerFiles &peerFiles()
{
    static PeerFiles p = [] {
        PeerFiles f;
        QFile fods(f.dir.filePath(u"objects.fods"_s));
        if (fods.open(QIODevice::WriteOnly))
            fods.write(kObjectsFods);
        fods.close();
        const auto py = testsupport::runPython(QString::fromUtf8(kChartPackages), {f.dir.path()});
        f.log = QString::fromUtf8(py.out + py.err);
        const auto lo = testsupport::convertWithSoffice(
            {fods.fileName(), f.dir.filePath(u"openpyxl_charts.xlsx"_s), f.dir.filePath(u"xlsxwriter_charts.xlsx"_s)},
            u"xls"_s, f.dir.path());
        f.log += QString::fromUtf8(lo.out + lo.err);
        return f;
    }();
    return p;
}

// xlsdump's objects of a file as JSON; an error text when it fails.
QJsonValue dumpObjects(const QString &file, QString &error)
{
    const auto r = testsupport::runProcess(testsupport::toolPath(u"xlsdump"_s), {u"--objects"_s, file});
    QJsonParseError parse;
    const QJsonDocument doc = QJsonDocument::fromJson(r.out, &parse);
    if (r.exitCode != 0 || parse.error != QJsonParseError::NoError)
        error = QString::fromUtf8(r.err + r.out);
    return doc.object();
}

// Skips a test without its programs; on CI they must be there.
#define NEED_XLSDUMP_AND_SOFFICE()                                                                 \
    do {                                                                                           \
        if (!QFile::exists(testsupport::toolPath(u"xlsdump"_s))) {                                \
            if (!qEnvironmentVariableIsEmpty("CI"))                                               \
                FAIL() << "xlsdump is not built";                                                  \
            GTEST_SKIP() << "xlsdump is not built";                                                \
        }                                                                                          \
        if (testsupport::sofficePath().isEmpty())                                                  \
            GTEST_SKIP() << "soffice (LibreOffice) is not installed; the check is skipped";      \
    } while (false)

} // namespace

// The charts' types, stacking, titles, legends and series, the controls' texts, linked cells,
// lists, scroll values and states, arrows and lines, and groups with their members as the
// peers were given them; the OBJ ids as LibreOffice numbers them.
TEST(XlsDumpObjects, WhatThePeersPutIn)
{
    NEED_XLSDUMP_AND_SOFFICE();
    const PeerFiles &peers = peerFiles();
    std::map<QString, QJsonValue> dumps;
    for (const QString &name : {u"objects"_s, u"openpyxl_charts"_s, u"xlsxwriter_charts"_s}) {
        ASSERT_TRUE(QFile::exists(peers.file(name))) << peers.log.toStdString();
        QString error;
        dumps[name] = dumpObjects(peers.file(name), error);
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    }

    const struct {
        const char *file, *path, *want;
    } cases[] = {
        // LibreOffice's charts: type, stacking, title, legend and series as given. Keys printed
        // before stay.
        {"objects", "sheets/0/charts/0/object_type", "5"},
        {"objects", "sheets/0/charts/0/anchor/0", "1"},
        {"objects", "sheets/0/charts/0/type", R"("column")"},
        {"objects", "sheets/0/charts/0/grouping", R"("stacked")"},
        {"objects", "sheets/0/charts/0/title", R"("Sales by month")"},
        {"objects", "sheets/0/charts/0/legend", R"("bottom")"},
        {"objects", "sheets/0/charts/0/series",
         R"([{"categories":"Data!A2:A4","name":"Data!B1","values":"Data!B2:B4"},)"
         R"({"categories":"Data!A2:A4","name":"Data!C1","values":"Data!C2:C4"}])"},
        {"objects", "sheets/0/charts/1/type", R"("line")"},
        {"objects", "sheets/0/charts/1/grouping", R"("percentStacked")"},
        {"objects", "sheets/0/charts/1/title", "null"},
        {"objects", "sheets/0/charts/1/legend", R"("right")"},
        {"objects", "sheets/0/charts/1/series", R"([{"categories":"Data!A2:A4","name":"Data!B1","values":"Data!B2:B4"}])"},
        // The form controls in the order given, numbered by LibreOffice from 1, with their texts,
        // linked cells, lists, scroll values and states.
        {"objects", "sheets/1/controls/0/object_type", "7"},
        {"objects", "sheets/1/controls/0/text", R"("Go")"},
        {"objects", "sheets/1/controls/1/kind", R"("check_box")"},
        {"objects", "sheets/1/controls/1/text", R"("Tick")"},
        {"objects", "sheets/1/controls/1/linked_cell", R"("D1")"},
        {"objects", "sheets/1/controls/1/checked", "true"},
        {"objects", "sheets/1/controls/2/kind", R"("option_button")"},
        {"objects", "sheets/1/controls/2/text", R"("Opt")"},
        {"objects", "sheets/1/controls/2/linked_cell", R"("D2")"},
        {"objects", "sheets/1/controls/2/checked", "false"},
        {"objects", "sheets/1/controls/3/kind", R"("list_box")"},
        {"objects", "sheets/1/controls/3/linked_cell", R"("D3")"},
        {"objects", "sheets/1/controls/3/source_range", R"("A1:A3")"},
        {"objects", "sheets/1/controls/4/kind", R"("combo_box")"},
        {"objects", "sheets/1/controls/4/linked_cell", R"("D4")"},
        {"objects", "sheets/1/controls/4/source_range", R"("A1:A3")"},
        {"objects", "sheets/1/controls/5/kind", R"("scroll_bar")"},
        {"objects", "sheets/1/controls/5/linked_cell", R"("D5")"},
        {"objects", "sheets/1/controls/5/scroll", R"({"max":40,"min":2,"page":7,"step":3,"value":9})"},
        {"objects", "sheets/1/controls/6/kind", R"("spinner")"},
        {"objects", "sheets/1/controls/6/linked_cell", R"("D6")"},
        {"objects", "sheets/1/controls/6/scroll/min", "1"},
        {"objects", "sheets/1/controls/6/scroll/max", "20"},
        {"objects", "sheets/1/controls/6/scroll/step", "2"},
        {"objects", "sheets/1/controls/6/scroll/value", "5"},
        {"objects", "sheets/1/controls/7/kind", R"("label")"},
        {"objects", "sheets/1/controls/7/text", R"("Caption")"},
        {"objects", "sheets/1/controls/8/kind", R"("group_box")"},
        {"objects", "sheets/1/controls/8/text", R"("Box")"},
        {"objects", "sheets/1/controls/8/object_id", "9"},
        // Arrows told from lines by their heads; the groups with their members.
        {"objects", "sheets/2/shapes/0/arrow_heads", "[0,1]"},
        {"objects", "sheets/2/shapes/1/arrow_heads", "[0,0]"},
        {"objects", "sheets/2/shapes/2/arrow_heads", "[1,1]"},
        {"objects", "sheets/3/shapes/0/arrow_heads", "[0,1]"},
        {"objects", "sheets/3/shapes/1/arrow_heads", "[1,1]"},
        {"objects", "sheets/3/shapes/2/arrow_heads", "[0,0]"},
        // openpyxl's charts.
        {"openpyxl_charts", "sheets/0/charts/0/type", R"("bar")"},
        {"openpyxl_charts", "sheets/0/charts/0/grouping", R"("percentStacked")"},
        {"openpyxl_charts", "sheets/0/charts/0/title", R"("Shares")"},
        {"openpyxl_charts", "sheets/0/charts/0/legend", R"("top")"},
        {"openpyxl_charts", "sheets/0/charts/0/series",
         R"([{"categories":"S!A2:A4","name":"S!B1","values":"S!B2:B4"},{"categories":"S!A2:A4","name":"S!C1","values":"S!C2:C4"}])"},
        {"openpyxl_charts", "sheets/0/charts/1/type", R"("area")"},
        {"openpyxl_charts", "sheets/0/charts/1/grouping", R"("stacked")"},
        {"openpyxl_charts", "sheets/0/charts/1/title", R"("Areas")"},
        {"openpyxl_charts", "sheets/0/charts/1/legend", "null"},
        // xlsxwriter's charts.
        {"xlsxwriter_charts", "sheets/0/charts/0/type", R"("doughnut")"},
        {"xlsxwriter_charts", "sheets/0/charts/0/grouping", "null"},
        {"xlsxwriter_charts", "sheets/0/charts/0/title", R"("Rings")"},
        {"xlsxwriter_charts", "sheets/0/charts/0/legend", R"("left")"},
        {"xlsxwriter_charts", "sheets/0/charts/0/series", R"([{"categories":"W!A1:A3","name":"W!A2","values":"W!B1:B3"}])"},
        {"xlsxwriter_charts", "sheets/0/charts/1/type", R"("scatter")"},
        {"xlsxwriter_charts", "sheets/0/charts/1/legend", "null"},
        {"xlsxwriter_charts", "sheets/0/charts/1/series", R"([{"categories":"W!B1:B3","name":"W!A3","values":"W!B1:B3"}])"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(compact(at(dumps[QString::fromUtf8(c.file)], QString::fromUtf8(c.path))).toStdString(), c.want)
            << c.file << " " << c.path;

    const QJsonValue objects = dumps[u"objects"_s];
    EXPECT_EQ(compact(kinds(at(objects, u"sheets/1/controls"_s).toArray())).toStdString(),
              R"(["button","check_box","option_button","list_box","combo_box","scroll_bar","spinner","label","group_box"])");
    EXPECT_EQ(compact(kinds(at(objects, u"sheets/2/shapes"_s).toArray())).toStdString(),
              R"(["arrow","line","arrow",["group",["rectangle",["group",["oval","line"]]]]])");
    EXPECT_EQ(compact(kinds(at(objects, u"sheets/3/shapes"_s).toArray())).toStdString(), R"(["arrow","arrow","line"])");
    // Every object has an OBJ id of its own.
    std::set<int> ids;
    int count = 0;
    std::function<void(const QJsonArray &)> collect = [&](const QJsonArray &list) {
        for (const QJsonValue &v : list) {
            ids.insert(v.toObject().value(u"object_id"_s).toInt(-1));
            ++count;
            collect(v.toObject().value(u"members"_s).toArray());
        }
    };
    collect(at(objects, u"sheets/2/shapes"_s).toArray());
    EXPECT_EQ(int(ids.size()), count);
    EXPECT_FALSE(ids.count(-1)) << "an object without its id";
}

namespace {

// One line per object, "<OBJ type> <OBJ id>", members of a group after it indented by two
// spaces; notes are OBJ type 25.
void listing(const QJsonArray &list, const QString &indent, QStringList &out)
{
    for (const QJsonValue &v : list) {
        const QJsonObject o = v.toObject();
        out << indent + QString::number(o.value(u"object_type"_s).toInt(25)) + u' ' +
                   QString::number(o.value(u"object_id"_s).toInt(-1));
        listing(o.value(u"members"_s).toArray(), indent + u"  "_s, out);
    }
}

} // namespace

// Apache POI's HSSF makes notes (so many that its drawing goes on in CONTINUE records), an
// arrow, a line and a group of a rectangle, a text box and an ellipse; the OBJ types and ids
// agree with POI's reading of its own file, and the arrow, the line and the group's members are
// told apart.
TEST(XlsDumpObjects, ApachePoiDrawing)
{
    const QString xlsdump = testsupport::toolPath(u"xlsdump"_s);
    if (!apachepoi::installed() || !QFile::exists(xlsdump)) {
        if (!qEnvironmentVariableIsEmpty("CI"))
            FAIL() << "java, Apache POI (libapache-poi-java) or xlsdump is missing";
        GTEST_SKIP() << "java, Apache POI or xlsdump is missing; the check is skipped";
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(u"drawn.xls"_s);
    const auto poi = apachepoi::run(u"PoiObjects"_s, {file});
    ASSERT_EQ(poi.exitCode, 0) << poi.err.toStdString();
    QString error;
    const QJsonValue sheet = at(dumpObjects(file, error), u"sheets/0"_s);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    ASSERT_TRUE(at(sheet, u"drawing_error"_s).isUndefined()) << compact(sheet).toStdString();

    QStringList ours;
    for (const char *list : {"notes", "pictures", "texts", "shapes", "charts", "controls"})
        listing(sheet.toObject().value(QLatin1StringView(list)).toArray(), QString(), ours);
    QStringList theirs = QString::fromUtf8(poi.out).split(u'\n', Qt::SkipEmptyParts);
    // The lists group the objects by kind; POI lists them in drawing order.
    ours.sort();
    theirs.sort();
    EXPECT_EQ(ours.join(u'\n').toStdString(), theirs.join(u'\n').toStdString()) << compact(sheet).toStdString();

    const struct {
        const char *path, *want;
    } cases[] = {
        {"notes/0/text", R"("remark")"},
        {"notes/80/text", R"("remark 80")"},
        {"notes/80/cell", "[11,100]"},
        {"shapes/0/kind", R"("arrow")"},
        {"shapes/0/arrow_heads", "[0,1]"},
        {"shapes/1/kind", R"("line")"},
        {"shapes/1/arrow_heads", "[0,0]"},
        {"shapes/2/anchor", "[5,1,9,12]"},
        {"shapes/2/members/0/child_anchor", "[0,0,400,300]"},
        {"shapes/2/members/1/text", R"("inside")"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(compact(at(sheet, QString::fromUtf8(c.path))).toStdString(), c.want) << c.path;
    EXPECT_EQ(compact(kinds(at(sheet, u"shapes"_s).toArray())).toStdString(),
              R"(["arrow","line",["group",["rectangle","text","oval"]]])");
}

// A chart sheet (LibreOffice's stacked column chart, moved by the library into a chart sheet of
// its own, since none of the peers writes chart sheets to Excel 97 files) lists with its name
// and the same chart keys as the embedded chart it came from.
TEST(XlsDumpObjects, ChartSheet)
{
    NEED_XLSDUMP_AND_SOFFICE();
    const PeerFiles &peers = peerFiles();
    ASSERT_TRUE(QFile::exists(peers.file(u"objects"_s))) << peers.log.toStdString();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString out = dir.filePath(u"chart sheet.xls"_s);
    {
        TXLSWorkbook wb;
        wb.SetFilename(peers.file(u"objects"_s));
        wb.Read();
        TDrwCharts &charts = wb.GetSheet(0)->DrawingCharts();
        ASSERT_EQ(charts.Count(), 2);
        std::vector<TMemoryRecordReader::Rec> records;
        charts.GetItem(0)->Shape()->Chart->Write(records);
        ASSERT_FALSE(records.empty());
        TMemoryRecordReader reader(std::vector<TMemoryRecordReader::Rec>(records.begin() + 1, records.end()));
        wb.SheetCharts().ReadChartSheet(reader, u"图表"_s, 1, records.front().Data);
        wb.SetFilename(out);
        wb.Write();
    }
    QString error;
    const QJsonValue dump = dumpObjects(out, error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_EQ(compact(at(dump, u"chart_sheets/0/name"_s)).toStdString(), R"("图表")");
    EXPECT_EQ(compact(at(dump, u"chart_sheets/0/title"_s)).toStdString(), R"("Sales by month")");
    for (const char *key : {"type", "grouping", "three_d", "title", "legend", "series", "groups"})
        EXPECT_EQ(compact(at(dump, u"chart_sheets/0/"_s + QLatin1StringView(key))).toStdString(),
                  compact(at(dump, u"sheets/0/charts/0/"_s + QLatin1StringView(key))).toStdString())
            << key;
    EXPECT_TRUE(at(dump, u"chart_sheets/1"_s).isUndefined());
}
