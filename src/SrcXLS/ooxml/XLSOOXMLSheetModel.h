#pragma once
// The elements and parts of a worksheet that a package writer makes from the sheet model when
// the sheet did not come from a package (an Excel 97 or older sheet, a new one): the view and
// its pane, protection, auto-filter with its criteria, conditional formats (their differential
// formats listed by the writer), validations, hyperlinks, print setup, page breaks, notes (a
// comments part with its VML drawing) and pictures (a drawing part with its media). What the
// writer can not put in the package is named in LeftOut.
#include "XLSPackageData.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <vector>

class TXLSWorkbook;
class TSheet;
class TCondFmtData;

struct TXLSSheetModelXml {
    // Element texts by their tag, put in the worksheet in the schema's order.
    std::map<QString, QString> Elements;
    // The sheet part's relationships (targets relative to xl/worksheets/).
    TXLSRelations Relations;
    // Further parts: name, bytes.
    std::vector<std::pair<QString, QByteArray>> Parts;
    // Content types: overrides by part name, defaults by extension.
    std::vector<std::pair<QString, QString>> Overrides;
    std::vector<std::pair<QString, QString>> Defaults;
    // What the sheet holds that the package does not get, for the save's warning.
    QStringList LeftOut;
};

// The package's numbers: the sheet's number n (its part is sheet<n>.xml), and the counters of
// the drawing, comments and media parts written so far (advanced here).
struct TXLSPartCounters {
    int Drawings = 0;
    int Comments = 0;
    int Media = 0;
};

// A condition's differential format by its number in the styles part (given by the writer, who
// lists the formats there).
using TXLSDxfIds = std::function<int(const TCondFmtData &)>;

TXLSSheetModelXml XLSSheetModelXml(TXLSWorkbook &workbook, TSheet &sheet, TXLSPartCounters &counters, const TXLSDxfIds &dxfId);

// The worksheet's child elements in the order the schema gives them.
const QStringList &XLSWorksheetElementOrder();
