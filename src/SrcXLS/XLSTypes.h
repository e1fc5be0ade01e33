#pragma once
// Types shared by the whole workbook library.
#include <cstdint>

// The file format of a workbook; the numeric values are stored and compared.
enum TExcelVersion : std::uint8_t {
    xvNone = 0,
    xvExcelUnknown = 1,
    xvExcel21 = 2,
    xvExcel30 = 3,
    xvExcel40 = 4,
    xvExcel50 = 5,
    xvExcel97 = 6,
    xvExcel2007 = 7,
};
