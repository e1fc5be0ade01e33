#pragma once
// Small objects a sheet creates and frees with itself: the format applier, the cell-range
// object and the query list. The rest of the system uses nothing of them but their life.
#include <functional>
#include <memory>
#include <vector>

class TCellFormats;
class TCellFormat;

// A scratch format for applying format changes to ranges of cells.
class TApplyFormat {
public:
    TApplyFormat(TCellFormats *formats, void *cells, std::function<int()> defaultFormat)
        : Formats(formats), Cells(cells), DefaultFormat(std::move(defaultFormat))
    {
    }
    TCellFormats *Formats;
    void *Cells;
    std::function<int()> DefaultFormat;
};

class TXLSRange {
public:
    explicit TXLSRange(void *sheet) : Sheet(sheet) {}
    void *Sheet;
};

// Created on the first read of the sheet's Queries property.
class TXLSQueries {
public:
    int Count() const { return 0; }
    void Clear() {}
};
