// Cells that cost nothing, and a bound on all others: .xlsx cells with neither value nor style
// are not kept, and an Excel 97 sheet at the formats' limit is read or refused within the
// memory bound, each read in a process of its own (HostileProbe.h).
#include "HostileInputs.h"
#include "HostileProbe.h"
#include "HostileZip.h"

#include "XLSWorkbookSheet.h"

using namespace hostile;
using namespace Qt::StringLiterals;

namespace {

TEST_F(Hostile, XlsxCellsWithNeitherValueNorStyleAreNotKept)
{
    // Rows of 16384 cells, three of them kept; the full size is 16.7 million cells.
    const int rows = int(sized(128, 1024));
    writeBlankCellsPackage(path(u"c.xlsx"_s), rows);
    EXPECT_HOSTILE_RUN(probe(u"cells"_s, path(u"c.xlsx"_s)), u"ok sheets=1 cells=%1"_s.arg(3 * rows));
}

TEST_F(Hostile, XlsSheetAtTheFormatsLimitIsReadOrRefusedInBoundedMemory)
{
    // 65536 rows of 256 cells: 16.7 million cells, 34 MB of blanks or 102 MB of numbers (the
    // small size is just beyond the bound on cells).
    const int rows = int(sized(12000, 65536));
    const QString refused = u"The workbook holds more than %1 cells, the most a workbook read can hold"_s.arg(XLSMaxReadCells);
    struct Case {
        const char *name;
        bool blank;
        int xf;
        QString expected;
    } cases[] = {
        {"blanks of the default format", true, 15, u"ok sheets=1 cells=0"_s},
        {"blanks of a format of their own", true, 16, refused},
        {"numbers", false, 15, refused},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const hostile::Run r = probe(u"cells"_s, file(u"l.xls"_s, limitBook(c.blank, c.xf, rows)));
        EXPECT_HOSTILE_RUN(r, c.expected == refused ? u"error: "_s : c.expected);
        EXPECT_TRUE(r.out.contains(c.expected)) << describe(r);
    }
    // Below the bound, the numbers are all there.
    EXPECT_HOSTILE_RUN(probe(u"cells"_s, file(u"s.xls"_s, limitBook(false, 15, 1024))), u"ok sheets=1 cells=262144"_s);
}

} // namespace
