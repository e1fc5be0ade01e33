#pragma once
// The workbook as JSON: biff_version, and per sheet its name, its non-empty cells as
// [column, row, kind, value] (kinds text, number, bool (1 or 0), error (its text, "#N/A"),
// blank (""); formula cells give their result) in row order, and its merged areas as [first row, last row + 1, first column,
// last column + 1]. Numbers are written as Python writes floats, so the output compares with
// the dumps other tools make of the same file.
#include "XLSCell.h"
#include "XLSReadBIFF.h"
#include "XLSUtils.h"
#include "XLSWorkbook.h"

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

} // namespace xlsdump
