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
#include "drawing/XLSDrawing.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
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
    case ctNumberArrayFormula:
        kind = "number";
        value = pyFloat(static_cast<const TNumberArrayFormulaCell *>(cell)->Value);
        return true;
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

// The drawing objects of every sheet as JSON: per sheet its name and lists of notes (cell,
// author, text, visible), pictures (picture number, name), text boxes (name, text), shapes
// (shape type, OBJ type), charts and controls (OBJ type), each with its anchor as [first
// column, first row, last column, last row]. Shapes of a drawing that could not be taken
// apart are not listed; "drawing_error" says why.
inline std::string objects(TXLSWorkbook &book)
{
    const auto anchor = [](const TMSOObjCLIENTANCHOR &a) {
        return "[" + std::to_string(a.Col1) + ", " + std::to_string(a.Row1) + ", " + std::to_string(a.Col2) + ", " +
               std::to_string(a.Row2) + "]";
    };
    std::string out = "{\"sheets\": [";
    for (int s = 0; s < book.Sheets().Count(); ++s) {
        TSheet *sheet = book.Sheets()[s];
        out += s ? ",\n" : "\n";
        out += "{\"name\": " + jsonString(sheet->Name());
        std::string notes, pictures, texts, shapes, charts, controls;
        const auto add = [](std::string &list, const std::string &item) { list += (list.empty() ? "" : ", ") + item; };
        std::string error;
        if (sheet->HasDrawingLayer()) {
            TDrawingObjects &o = sheet->DrawingObjects();
            std::vector<std::uint32_t> filed;
            for (int i = 0; i < o.NoteCount(); ++i) {
                const TDrwNote *n = o.Notes().GetItem(i);
                filed.push_back(n->SpId());
                add(notes, "{\"cell\": [" + std::to_string(n->CellCol()) + ", " + std::to_string(n->CellRow()) +
                               "], \"author\": " + jsonString(n->Author()) + ", \"text\": " + jsonString(n->Text()) +
                               ", \"visible\": " + (n->AlwaysVisible() ? "true" : "false") + ", \"anchor\": " +
                               anchor(n->Shape()->Anchor) + "}");
            }
            for (int i = 0; i < o.PictureCount(); ++i) {
                const TDrwPicture *p = o.Pictures().GetItem(i);
                filed.push_back(p->SpId());
                add(pictures, "{\"picture\": " + std::to_string(p->PictureId()) + ", \"name\": " + jsonString(p->PictureName()) +
                                  ", \"anchor\": " + anchor(p->Shape()->Anchor) + "}");
            }
            for (int i = 0; i < o.TextCount(); ++i) {
                const TDrwText *t = o.Texts().GetItem(i);
                filed.push_back(t->SpId());
                add(texts, "{\"name\": " + jsonString(t->Name()) + ", \"text\": " + jsonString(t->Text()) + ", \"anchor\": " +
                               anchor(t->Shape()->Anchor) + "}");
            }
            TEscherDrawing &d = sheet->Drawing();
            if (d.HasRecords() && !d.IsParsed())
                error = d.ParseError().isEmpty() ? std::string("not taken apart") : d.ParseError().toStdString();
            for (int i = 0; d.IsParsed() && i < d.Count(); ++i) {
                const TShape *sh = d.GetShape(i);
                if (!sh || !sh->IsClientAnchored() || std::find(filed.begin(), filed.end(), sh->ShapeId) != filed.end())
                    continue;
                const int ot = sh->ObjectType;
                // OBJ types: 5 chart; buttons, check boxes, option buttons, labels, edit
                // boxes, spinners, scroll bars, list boxes, group boxes and drop-downs.
                const bool control = ot == 7 || (ot >= 10 && ot <= 20);
                const std::string item = "{\"shape_type\": " + std::to_string(sh->ShapeType) + ", \"object_type\": " +
                                         std::to_string(ot) + ", \"anchor\": " + anchor(sh->Anchor) + "}";
                add(ot == 5 ? charts : control ? controls : shapes, item);
            }
        }
        out += ", \"notes\": [" + notes + "], \"pictures\": [" + pictures + "], \"texts\": [" + texts + "], \"shapes\": [" +
               shapes + "], \"charts\": [" + charts + "], \"controls\": [" + controls + "]";
        if (!error.empty())
            out += ", \"drawing_error\": " + jsonString(QString::fromStdString(error));
        out += "}";
    }
    return out + "\n]}\n";
}

} // namespace xlsdump
