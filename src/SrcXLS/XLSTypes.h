#pragma once
// Types shared by the whole workbook library.
#include <QByteArray>

#include <cstdint>
#include <memory>

// Bytes shared with the data they were read from. When those lie in a mapping of the file,
// Keep holds the mapping alive with them.
struct TSharedBytes {
    QByteArray Bytes;
    std::shared_ptr<const void> Keep;
};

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
