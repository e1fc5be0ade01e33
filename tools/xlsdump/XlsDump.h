#pragma once
// The workbook as JSON: biff_version, and per sheet its name, its non-empty cells as
// [column, row, kind, value] (kinds text, number, bool (1 or 0), error (its text, "#N/A"),
// blank (""); formula cells give their result, or kind formula and their text when they came
// without one that could be calculated) in row order, and its merged areas as [first row, last row + 1, first column,
// last column + 1]. Numbers are written as Python writes floats, so the output compares with
// the dumps other tools make of the same file.
#include "XLSCell.h"
#include "XLSReadBIFF.h"
#include "XLSUtils.h"
#include "XLSWorkbook.h"
#include "XLSFormulaHandler.h"
#include "drawing/XLSDrawing.h"

#include <QByteArray>
#include <QString>
#include <QtEndian>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace xlsdump {

// Shortest round-trip text of a double in the form of Python's repr (with ".0" on integral
// values, exponent form below 1e-4 and from 1e16 on).
inline std::string pyFloat(double v)
{
    if (std::isnan(v))
        return "NaN";
    if (std::isinf(v))
        return v < 0 ? "-Infinity" : "Infinity";
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    std::string sign;
    if (!sci.empty() && sci[0] == '-') {
        sign = "-";
        sci.erase(0, 1);
    }
    const auto e = sci.find('e');
    std::string digits = sci.substr(0, e);
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    const int exp = std::atoi(sci.c_str() + e + 1);
    const int n = int(digits.size());
    std::string out;
    if (exp < -4 || exp >= 16) {
        out = digits.substr(0, 1);
        if (n > 1)
            out += "." + digits.substr(1);
        char eb[16];
        std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
        out += eb;
    } else if (exp < 0) {
        out = "0." + std::string(std::size_t(-exp - 1), '0') + digits;
    } else if (exp + 1 >= n) {
        out = digits + std::string(std::size_t(exp + 1 - n), '0') + ".0";
    } else {
        out = digits.substr(0, std::size_t(exp + 1)) + "." + digits.substr(std::size_t(exp + 1));
    }
    return sign + out;
}

inline std::string jsonString(const QString &text)
{
    std::string out = "\"";
    for (const char c : text.toUtf8().toStdString()) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (std::uint8_t(c) < 0x20) {
                char b[8];
                std::snprintf(b, sizeof b, "\\u%04x", unsigned(std::uint8_t(c)));
                out += b;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

// One cell as kind and value text; false for a cell that holds nothing to show.
inline bool cellValue(const TCell *cell, std::string &kind, std::string &value)
{
    if (cell->IsFormula() && !static_cast<const TFormulaCell *>(cell)->HasValue()) {
        // A formula of a package that came without a value and that the library could not
        // calculate: its text, never a made-up value.
        const auto *f = static_cast<const TFormulaCell *>(cell);
        kind = "formula";
        value = jsonString(f->IsExcel2007() ? f->GetFormula2007() : QString());
        return true;
    }
    switch (cell->CellType()) {
    case ctBlank:
        kind = "blank";
        value = "\"\"";
        return true;
    case ctInteger:
        kind = "number";
        value = pyFloat(double(static_cast<const TIntegerCell *>(cell)->Value));
        return true;
    case ctFloat:
        kind = "number";
        value = pyFloat(static_cast<const TFloatCell *>(cell)->Value);
        return true;
    case ctString:
        kind = "text";
        value = jsonString(static_cast<const TStringCell *>(cell)->Text());
        return true;
    case ctBoolean:
        kind = "bool";
        value = static_cast<const TBooleanCell *>(cell)->ValueByte ? "1" : "0";
        return true;
    case ctError:
        kind = "error";
        value = jsonString(static_cast<const TErrorCell *>(cell)->GetErrorText());
        return true;
    case ctNumberFormula:
        kind = "number";
        value = pyFloat(static_cast<const TNumberFormulaCell *>(cell)->Value);
        return true;
    case ctNumberArrayFormula: {
        const auto *a = static_cast<const TNumberArrayFormulaCell *>(cell);
        if (a->ResultKind == arBoolean) {
            kind = "bool";
            value = a->ResultByte ? "1" : "0";
        } else if (a->ResultKind == arError) {
            kind = "error";
            value = jsonString(a->GetErrorText());
        } else {
            kind = "number";
            value = pyFloat(a->Value);
        }
        return true;
    }
    case ctStringFormula:
        kind = "text";
        value = jsonString(static_cast<const TStringFormulaCell *>(cell)->Value);
        return true;
    case ctStringArrayFormula:
        kind = "text";
        value = jsonString(static_cast<const TStringArrayFormulaCell *>(cell)->Value);
        return true;
    case ctBooleanFormula:
        kind = "bool";
        value = static_cast<const TBooleanFormulaCell *>(cell)->ValueByte ? "1" : "0";
        return true;
    case ctErrorFormula:
        kind = "error";
        value = jsonString(static_cast<const TErrorFormulaCell *>(cell)->GetErrorText());
        return true;
    default:
        return false;
    }
}

// The dump of a workbook read from a BIFF file.
inline std::string dump(TXLSWorkbook &book)
{
    std::string out = "{\n\"biff_version\": ";
    out += std::to_string(XLSBiffVersionNumber(book.Version(), book.GlobalRecords().GetWord(XLSRec::BOF, 6)));
    out += ",\n\"sheets\": [";
    for (int s = 0; s < book.Sheets().Count(); ++s) {
        TSheet *sheet = book.Sheets()[s];
        out += s ? ",\n{\n" : "\n{\n";
        out += "\"name\": " + jsonString(sheet->Name()) + ",\n\"cells\": [";
        std::vector<const TCell *> cells;
        sheet->Cells().ForEachCell([&](TCell *c) { cells.push_back(c); });
        std::sort(cells.begin(), cells.end(), [](const TCell *a, const TCell *b) {
            return a->Row() != b->Row() ? a->Row() < b->Row() : a->Col() < b->Col();
        });
        bool first = true;
        for (const TCell *c : cells) {
            std::string kind, value;
            if (!cellValue(c, kind, value))
                continue;
            out += first ? "\n[\n" : ",\n[\n";
            first = false;
            out += std::to_string(c->Col()) + ",\n" + std::to_string(c->Row()) + ",\n\"" + kind +
                   "\",\n" + value + "\n]";
        }
        out += first ? "],\n" : "\n],\n";
        out += "\"merged\": [";
        TSolidCellAreas &merged = sheet->MergedCells();
        for (int i = 0; i < merged.Count(); ++i) {
            const TCellArea &a = merged.GetItem(i);
            out += i ? ",\n[\n" : "\n[\n";
            out += std::to_string(a.Row1) + ",\n" + std::to_string(a.Row2 + 1) + ",\n" +
                   std::to_string(a.Col1) + ",\n" + std::to_string(a.Col2 + 1) + "\n]";
        }
        out += merged.Count() ? "\n]\n}" : "]\n}";
    }
    out += book.Sheets().Count() ? "\n]\n}" : "]\n}";
    return out;
}

// The counts of a workbook read from a file, one "name value" line each: its sheets, its cells
// that hold a value (blank cells not counted), its blank cells, and the entries of its shared
// string table as read (equal strings of the file counted once each time they occur).
inline std::string stats(TXLSWorkbook &book)
{
    long long cells = 0, blanks = 0;
    for (int s = 0; s < book.Sheets().Count(); ++s) {
        TCellValues &storage = book.Sheets()[s]->Cells();
        storage.BeginIterate();
        while (const TCell *c = storage.NextCell()) {
            if (c->CellType() == ctBlank)
                ++blanks;
            else
                ++cells;
        }
    }
    return "sheets " + std::to_string(book.Sheets().Count()) + "\ncells " + std::to_string(cells) +
           "\nblanks " + std::to_string(blanks) + "\nstrings " +
           std::to_string(book.SST().ItemCount()) + "\n";
}

namespace objectsdetail {

inline std::string num(long long v) { return std::to_string(v); }

inline std::string anchorText(const TMSOObjCLIENTANCHOR &a)
{
    return "[" + num(a.Col1) + ", " + num(a.Row1) + ", " + num(a.Col2) + ", " + num(a.Row2) + "]";
}

// A value of the chart model or of a control, or null when the record it comes from is absent
// or too short (the model raises then).
template <class F> std::string orNull(F f)
{
    try {
        return f();
    } catch (const EPqrswError &) {
        return "null";
    }
}

// A shape drawn as a line: the line shape type, a connector (straight, bent or curved; newer
// programs draw their lines and arrows so), or a shape with a line's OBJ type.
inline bool isLine(const TShape &s)
{
    return s.ShapeType == 20 || (s.ShapeType >= 32 && s.ShapeType <= 40) || s.ObjectType == 1;
}

// What a shape is, by name: its OBJ type says, or for a drawing object of the newer kind its
// shape type.
inline const char *kindOf(const TShape &s)
{
    switch (s.ObjectType) {
    case 0: return "group";
    case 1: return "line";
    case 2: return "rectangle";
    case 3: return "oval";
    case 4: return "arc";
    case 5: return "chart";
    case 6: return "text";
    case 7: return "button";
    case 8: return "picture";
    case 9: return "polygon";
    case 11: return "check_box";
    case 12: return "option_button";
    case 13: return "edit_box";
    case 14: return "label";
    case 15: return "dialog";
    case 16: return "spinner";
    case 17: return "scroll_bar";
    case 18: return "list_box";
    case 19: return "group_box";
    case 20: return "combo_box";
    case 25: return "note";
    case 30:
        // A drawing object of the newer kind: what it shows is its shape type.
        switch (s.ShapeType) {
        case 1: return "rectangle";
        case 3: return "oval";
        case 75: return "picture";
        case 202: return "text";
        default: return isLine(s) ? "line" : "drawing";
        }
    default: return s.ObjectType < 0 ? "none" : "other";
    }
}

// OBJ types of form controls: buttons, check boxes, option buttons, edit boxes, labels,
// dialogs, spinners, scroll bars, list boxes, group boxes and drop-downs.
inline bool isControl(int ot) { return ot == 7 || (ot >= 11 && ot <= 20); }


// The embedded chart of a shape (a top-level one or a member of a group) as the chart model
// sees it.
class ShapeChart : public TChartBinding {
public:
    ShapeChart(const TShape &shape, TFormulaHandler *names) : TChartBinding(names), FShape(shape) { BindRecords(); }

protected:
    TChartRecord *currentRoot() const override { return FShape.Chart ? FShape.Chart->Root.get() : nullptr; }
    QString noTreeReason() const override
    {
        return FShape.ChartError.isEmpty() ? QStringLiteral("the shape holds no chart") : FShape.ChartError;
    }

private:
    const TShape &FShape;
};

inline const char *chartType(const TChartStyle &style)
{
    switch (style.StyleKind()) {
    case cskBarColumn: return static_cast<const TChartStyleBarColumn &>(style).Horizontal() ? "bar" : "column";
    case cskLine: return "line";
    case cskPie: return static_cast<const TChartStylePie &>(style).DonutHole() > 0 ? "doughnut" : "pie";
    case cskArea: return "area";
    case cskScatter: return static_cast<const TChartStyleScatter &>(style).Bubbles() ? "bubble" : "scatter";
    case cskRadar: return "radar";
    case cskRadarArea: return "filled_radar";
    case cskSurface: return "surface";
    case cskBopPop: return static_cast<const TChartStyleBopPop &>(style).SecondaryType() == 2 ? "bar_of_pie" : "pie_of_pie";
    }
    return "other";
}

// Stacking of a chart group; null for the kinds that do not stack.
inline std::string chartGrouping(const TChartStyle &style)
{
    const auto stacking = [](bool stacked, bool percent, const char *plain) {
        return std::string("\"") + (percent ? "percentStacked" : stacked ? "stacked" : plain) + "\"";
    };
    switch (style.StyleKind()) {
    case cskBarColumn: {
        const auto &b = static_cast<const TChartStyleBarColumn &>(style);
        return stacking(b.Stacked(), b.Percent(), "clustered");
    }
    case cskLine: {
        const auto &l = static_cast<const TChartStyleLine &>(style);
        return stacking(l.Stacked(), l.Percent(), "standard");
    }
    case cskArea: {
        const auto &a = static_cast<const TChartStyleArea &>(style);
        return stacking(a.Stacked(), a.Percent(), "standard");
    }
    default: return "null";
    }
}

inline const char *legendPosition(TLegendPosition p)
{
    switch (p) {
    case lpBottom: return "bottom";
    case lpCorner: return "corner";
    case lpTop: return "top";
    case lpRight: return "right";
    case lpLeft: return "left";
    case lpNotDocked: return "floating";
    }
    return "other";
}

// The keys of a chart bound to its records.
inline std::string boundChartFields(const TChartBinding &chart)
{
    std::string groups, type = "null", grouping = "null", legend = "null", threeD = "false";
    for (int p = 0; p < chart.PlotAreaCount(); ++p) {
        const TChartPlotArea *area = chart.GetPlotArea(p);
        for (int i = 0; i < area->StyleCount(); ++i) {
            const TChartStyle &style = *area->GetStyle(i);
            const std::string t = orNull([&] { return std::string("\"") + chartType(style) + "\""; });
            const std::string g = orNull([&] { return chartGrouping(style); });
            if (groups.empty()) {
                type = t;
                grouping = g;
                threeD = style.Chart3D() ? "true" : "false";
            }
            groups += (groups.empty() ? "" : ", ") + std::string("{\"type\": ") + t + ", \"grouping\": " + g + "}";
            if (legend == "null" && style.Legend())
                legend = orNull([&] { return std::string("\"") + legendPosition(style.Legend()->Position()) + "\""; });
        }
    }
    std::string title = "null";
    for (int i = 0; i < chart.LabelCount(); ++i)
        if (chart.Label(i)->LinkedTo() == 1) {
            // A title record without a text shows nothing (LibreOffice writes one for a chart
            // without a title).
            const QString text = chart.Label(i)->Text();
            if (!text.isEmpty())
                title = jsonString(text);
            break;
        }
    std::string series;
    for (int i = 0; i < chart.SeriesCount(); ++i) {
        const TXLSChartSerie *s = chart.Serie(i);
        series += (i ? ", " : "") + std::string("{\"name\": ") + orNull([&] { return jsonString(s->SerieName()); }) +
                  ", \"values\": " + orNull([&] { return jsonString(s->Values()); }) +
                  ", \"categories\": " + orNull([&] { return jsonString(s->Category()); }) + "}";
    }
    return ", \"type\": " + type + ", \"grouping\": " + grouping + ", \"three_d\": " + threeD + ", \"title\": " + title +
           ", \"legend\": " + legend + ", \"series\": [" + series + "], \"groups\": [" + groups + "]";
}

// The chart's keys (see objects below), each starting with ", ".
inline std::string chartFields(const TChartBinding &chart)
{
    if (!chart.Error().isEmpty())
        return ", \"chart_error\": " + jsonString(chart.Error());
    try {
        return boundChartFields(chart);
    } catch (const EPqrswError &e) {
        return ", \"chart_error\": " + jsonString(e.message());
    }
}

// A formula of a control (its linked cell, its list's cells) as text, with the sheet when it
// names one.
inline std::string controlFormula(const TFormulaHandler &names, const QByteArray &tokens)
{
    if (tokens.isEmpty())
        return "null";
    return jsonString(names.DecodeFormula(reinterpret_cast<const std::uint8_t *>(tokens.constData()), int(tokens.size())));
}

// The control's keys (see objects below), each starting with ", ": taken from its OBJ
// sub-records, which the library keeps for every control, also for those it does not take
// apart further (spinners, labels, group boxes, edit boxes).
inline std::string controlFields(const TShape &s, const TFormulaHandler &names)
{
    const int ot = s.ObjectType;
    std::string out;
    if (s.HasTextBox)
        out += ", \"text\": " + jsonString(s.Text);
    QByteArray link, scroll, check;
    const TObjSubRecord *list = nullptr;
    for (const TObjSubRecord &r : s.ObjSubRecords) {
        switch (r.Ft) {
        case 0x0A: // check state; LibreOffice writes a second one, the first is the one
            if (check.isEmpty())
                check = r.Data;
            break;
        case 0x0C: scroll = r.Data; break;
        case 0x0E: // the linked cell of scroll bars, spinners and lists
        case 0x14: // the linked cell of check boxes and option buttons
            if (link.isEmpty()) {
                TControlCellLink l;
                l.FromFormula(r.Data);
                link = l.Link.left(l.Link.size() - 1); // without the pad byte
            }
            break;
        case 0x13: list = &r; break;
        default: break;
        }
    }
    // An auto-filter's drop-down has no linked cell.
    if ((ot == 18 || ot == 20) && s.Control && static_cast<const TShapeControlListBox &>(*s.Control).IsAutofilter())
        link.clear();
    if (ot == 11 || ot == 12 || ot == 16 || ot == 17 || ot == 18 || ot == 20)
        out += ", \"linked_cell\": " + orNull([&] { return controlFormula(names, link); });
    if (ot == 18 || ot == 20) {
        out += ", \"source_range\": " + orNull([&]() -> std::string {
            if (!list)
                return "null";
            TObjLBS lbs(ot == 20);
            lbs.Read(list->Data);
            return controlFormula(names, lbs.Tokens);
        });
    }
    if ((ot == 16 || ot == 17) && scroll.size() >= 14) {
        const auto v = [&](int at) { return num(qFromLittleEndian<std::int16_t>(scroll.constData() + at)); };
        out += ", \"scroll\": {\"min\": " + v(6) + ", \"max\": " + v(8) + ", \"step\": " + v(10) + ", \"page\": " + v(12) +
               ", \"value\": " + v(4) + "}";
    }
    if (ot == 11 || ot == 12) {
        const int state = check.size() >= 2 ? qFromLittleEndian<std::uint16_t>(check.constData()) : 0;
        out += std::string(", \"checked\": ") + (state == 2 ? "\"mixed\"" : state ? "true" : "false");
    }
    if (!s.ControlError.isEmpty())
        out += ", \"control_error\": " + jsonString(s.ControlError);
    return out;
}

// One shape: its OBJ id and kind and what that kind holds; members of a group with their
// rectangle in the group's coordinates.
inline std::string shapeItem(const TShape &s, TFormulaHandler &names)
{
    std::string out = "{\"shape_type\": " + num(s.ShapeType) + ", \"object_type\": " + num(s.ObjectType);
    if (s.IsClientAnchored()) {
        out += ", \"anchor\": " + anchorText(s.Anchor);
    } else if (s.ChildRect.size() == 16) {
        const auto v = [&](int at) { return num(qFromLittleEndian<std::int32_t>(s.ChildRect.constData() + at)); };
        out += ", \"child_anchor\": [" + v(0) + ", " + v(4) + ", " + v(8) + ", " + v(12) + "]";
    }
    out += ", \"object_id\": " + (s.HasObj ? num(s.ObjectId) : std::string("null"));
    const bool arrow = isLine(s) && (s.Properties.GetValue(0x01D0) > 0 || s.Properties.GetValue(0x01D1) > 0);
    out += std::string(", \"kind\": \"") + (arrow ? "arrow" : kindOf(s)) + "\"";
    if (isLine(s)) {
        const auto head = [&](int id) { return num(std::max<qint64>(s.Properties.GetValue(id), 0)); };
        out += ", \"arrow_heads\": [" + head(0x01D0) + ", " + head(0x01D1) + "]";
    }
    if (s.ObjectType == 5) {
        const ShapeChart chart(s, &names);
        out += chartFields(chart);
    } else if (isControl(s.ObjectType)) {
        out += controlFields(s, names);
    } else if (s.HasTextBox) {
        out += ", \"text\": " + jsonString(s.Text);
    }
    if (s.IsGroup()) {
        out += ", \"members\": [";
        for (std::size_t i = 0; i < s.Children.size(); ++i)
            out += (i ? ", " : "") + shapeItem(*s.Children[i], names);
        out += "]";
    }
    return out + "}";
}

} // namespace objectsdetail

// The drawing objects of every sheet as JSON (README.md beside this file describes it with an
// example): per sheet its name and lists of notes (cell,
// author, text, visible), pictures (picture number, name), text boxes (name, text), shapes,
// charts and controls, each with its OBJ id ("object_id") and its anchor as [first column,
// first row, last column, last row]. Shapes, charts and controls give their shape type, OBJ
// type and kind (shapes: group, line, arrow, rectangle, oval, arc, text, picture, polygon,
// note, drawing, other or none; a text or other shape with a text gives it), and
// - lines and arrows (connectors too) their arrow heads [start, end] (0 none; a line with one
//   is an "arrow"),
// - charts their type (column, bar, line, pie, doughnut, area, scatter, bubble, radar,
//   filled_radar, surface, pie_of_pie, bar_of_pie), grouping (clustered or standard, stacked,
//   percentStacked; null for kinds that do not stack), whether 3-D, title (null without a
//   text), legend position (bottom, corner, top, right, left, floating; null without a
//   legend), series (name: a literal in double quotes or a reference; values; categories as
//   references) and every chart group's type and grouping (the first gives the chart's),
// - controls (kinds button, check_box, option_button, edit_box, label, dialog, spinner,
//   scroll_bar, list_box, group_box, combo_box) their text, linked cell, list cells
//   ("source_range"), scroll values (min, max, step, page, value) and checked state (true,
//   false or "mixed"), as far as the kind has them,
// - groups their members, nested, each with its rectangle in the group's coordinates
//   ("child_anchor") and the keys of its kind.
// Values a chart or control lacks are null; a chart whose records could not be taken apart
// gives "chart_error" (why) instead of its keys, a control whose OBJ record could not be taken
// apart "control_error" beside them. Shapes of a drawing that could not be taken apart
// are not listed; "drawing_error" says why. "chart_sheets" lists the chart sheets with their
// names and the same chart keys.
inline std::string objects(TXLSWorkbook &book)
{
    using namespace objectsdetail;
    TFormulaHandler &names = book.FormulaHandler();
    std::string out = "{\"sheets\": [";
    for (int s = 0; s < book.Sheets().Count(); ++s) {
        TSheet *sheet = book.Sheets()[s];
        out += s ? ",\n" : "\n";
        out += "{\"name\": " + jsonString(sheet->Name());
        std::string notes, pictures, texts, shapes, charts, controls;
        const auto add = [](std::string &list, const std::string &item) { list += (list.empty() ? "" : ", ") + item; };
        const auto id = [](const TShape *sh) { return ", \"object_id\": " + (sh->HasObj ? num(sh->ObjectId) : std::string("null")); };
        std::string error;
        if (sheet->HasDrawingLayer()) {
            TDrawingObjects &o = sheet->DrawingObjects();
            TEscherDrawing &d = sheet->Drawing();
            // The shapes by id, looked up once each: a sheet may hold tens of thousands of notes.
            std::unordered_map<std::uint32_t, const TShape *> byId;
            for (int i = 0; d.IsParsed() && i < d.Count(); ++i)
                byId.emplace(d.GetShape(i)->ShapeId, d.GetShape(i));
            const auto shapeOf = [&](const TDrwAnchor &item) -> const TShape * {
                const auto it = byId.find(item.SpId());
                return it != byId.end() ? it->second : item.Shape();
            };
            std::unordered_set<std::uint32_t> filed;
            for (int i = 0; i < o.NoteCount(); ++i) {
                const TShape *sh = shapeOf(*o.Notes().GetItem(i));
                filed.insert(sh->ShapeId);
                add(notes, "{\"cell\": [" + num(sh->Note.Col) + ", " + num(sh->Note.Row) + "], \"author\": " +
                               jsonString(sh->Note.Author) + ", \"text\": " + jsonString(sh->Text) + ", \"visible\": " +
                               ((sh->Note.Options & 0x0002) != 0 ? "true" : "false") + ", \"anchor\": " +
                               anchorText(sh->Anchor) + id(sh) + "}");
            }
            for (int i = 0; i < o.PictureCount(); ++i) {
                const TDrwPicture *p = o.Pictures().GetItem(i);
                const TShape *sh = shapeOf(*p);
                filed.insert(sh->ShapeId);
                add(pictures, "{\"picture\": " + num(sh->Properties.GetValue(0x0104)) + ", \"name\": " +
                                  jsonString(sh->Properties.GetComplexString(0x0105)) + ", \"anchor\": " +
                                  anchorText(sh->Anchor) + id(sh) + "}");
            }
            for (int i = 0; i < o.TextCount(); ++i) {
                const TDrwText *t = o.Texts().GetItem(i);
                const TShape *sh = shapeOf(*t);
                filed.insert(sh->ShapeId);
                const QString name = sh->Properties.GetComplexString(0x0380);
                add(texts, "{\"name\": " + jsonString(name.isEmpty() ? t->Name() : name) + ", \"text\": " + jsonString(sh->Text) + ", \"anchor\": " +
                               anchorText(sh->Anchor) + id(sh) + "}");
            }
            if (d.HasRecords() && !d.IsParsed())
                error = d.ParseError().isEmpty() ? std::string("not taken apart") : d.ParseError().toStdString();
            for (int i = 0; d.IsParsed() && i < d.Count(); ++i) {
                const TShape *sh = d.GetShape(i);
                if (!sh || !sh->IsClientAnchored() || filed.count(sh->ShapeId))
                    continue;
                const int ot = sh->ObjectType;
                add(ot == 5 ? charts : isControl(ot) ? controls : shapes, shapeItem(*sh, names));
            }
        }
        out += ", \"notes\": [" + notes + "], \"pictures\": [" + pictures + "], \"texts\": [" + texts + "], \"shapes\": [" +
               shapes + "], \"charts\": [" + charts + "], \"controls\": [" + controls + "]";
        if (!error.empty())
            out += ", \"drawing_error\": " + jsonString(QString::fromStdString(error));
        out += "}";
    }
    out += "\n], \"chart_sheets\": [";
    TSheetCharts &chartSheets = book.SheetCharts();
    for (int i = 0; i < chartSheets.Count(); ++i) {
        const TSheetChart &c = chartSheets.GetItem(i);
        out += (i ? ",\n" : "\n") + std::string("{\"name\": ") + jsonString(c.Name) + chartFields(c) + "}";
    }
    return out + (chartSheets.Count() ? "\n]}\n" : "]}\n");
}

} // namespace xlsdump
