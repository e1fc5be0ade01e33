// Hostile input of many sheets: each finds its relationships and its part at once, and sheets
// that all name one part are refused instead of reading it again for each, each read in a
// process of its own (HostileProbe.h).
#include "HostileInputs.h"
#include "HostileProbe.h"
#include "HostileZip.h"

#include "XLSWorkbookSheet.h"

using namespace hostile;
using namespace Qt::StringLiterals;

namespace {

TEST_F(Hostile, ManySheetsFindTheirRelationshipsAtOnce)
{
    const int count = int(sized(12000, 65534));
    writeRelatedSheetsPackage(path(u"r1.xlsx"_s), count / kGrowth);
    writeRelatedSheetsPackage(path(u"r2.xlsx"_s), count);
    expectGrowth(probed(u"book"_s, path(u"r1.xlsx"_s), u"ok sheets=%1"_s.arg(count / kGrowth)),
                 probed(u"book"_s, path(u"r2.xlsx"_s), u"ok sheets=%1"_s.arg(count)), kGrowth);
    // Every sheet with its part: read as before, each from its own part.
    const int sheets = int(sized(8000, 65000));
    writeSheetsPackage(path(u"p1.xlsx"_s), sheets / kGrowth, true);
    writeSheetsPackage(path(u"p2.xlsx"_s), sheets, true);
    expectGrowth(probed(u"book"_s, path(u"p1.xlsx"_s), u"ok sheets=%1"_s.arg(sheets / kGrowth)),
                 probed(u"book"_s, path(u"p2.xlsx"_s), u"ok sheets=%1"_s.arg(sheets)), kGrowth);
}

TEST_F(Hostile, SheetsNamingOnePartAreRefused)
{
    // Many sheets whose relationships lead to one part of many cells (a million at the full
    // size): it would be made again for each of them.
    writeSharedPartPackage(path(u"o.xlsx"_s), int(sized(100, 1000)), int(sized(500, 5000)));
    EXPECT_HOSTILE_RUN(probe(u"book"_s, path(u"o.xlsx"_s)),
                       u"error: Sheets \"S1\" and \"S2\" are both read from the part xl/worksheets/sheet1.xml"_s);
}

} // namespace
