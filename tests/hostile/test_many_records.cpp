// Hostile input of many records of a kind in one part or stream (number formats, defined names,
// namespace declarations): each is found at once, so eight times the records cost at most
// sixteen times as much (HostileProbe.h), each read in a process of its own.
#include "HostileInputs.h"
#include "HostileProbe.h"
#include "HostileZip.h"

#include "XLSWorkbookSheet.h"

using namespace hostile;
using namespace Qt::StringLiterals;

namespace {

TEST_F(Hostile, ManyNumberFormatsAreEachFoundAtOnce)
{
    const int count = int(sized(60000, 65000));
    expectGrowth(probed(u"book"_s, file(u"f1.xls"_s, formatsBook(count / kGrowth)), u"ok sheets=1"_s),
                 probed(u"book"_s, file(u"f2.xls"_s, formatsBook(count)), u"ok sheets=1"_s), kGrowth);
}

TEST_F(Hostile, ManyDefinedNamesAreEachFoundAtOnce)
{
    const int count = int(sized(16000, 100000));
    writeNamesPackage(path(u"n1.xlsx"_s), count / kGrowth);
    writeNamesPackage(path(u"n2.xlsx"_s), count);
    expectGrowth(probed(u"book"_s, path(u"n1.xlsx"_s), u"ok sheets=1"_s),
                 probed(u"book"_s, path(u"n2.xlsx"_s), u"ok sheets=1"_s), kGrowth);
}

TEST_F(Hostile, ManyNamespaceDeclarationsAreEachFoundAtOnce)
{
    // A root tag of about a megabyte holds some 55,000 declarations.
    const int count = int(sized(48000, 55000));
    writeNamespacesPackage(path(u"x1.xlsx"_s), count / kGrowth);
    writeNamespacesPackage(path(u"x2.xlsx"_s), count);
    expectGrowth(probed(u"cells"_s, path(u"x1.xlsx"_s), u"ok sheets=1 cells=1"_s),
                 probed(u"cells"_s, path(u"x2.xlsx"_s), u"ok sheets=1 cells=1"_s), kGrowth);
    // Declarations in scope and out of it, with a few and with many on the root.
    struct Case {
        const char *name;
        QByteArray root, content, expected;
    } cases[] = {
        {"a prefix declared twice", " xmlns:a=\"u\" xmlns:a=\"v\"", "", "error: XML error in xl/worksheets/sheet1.xml"},
        {"a prefix hidden inside, then again", "", "<a:e xmlns:a=\"w\"><a:f/></a:e><a:g/>", "ok sheets=1"},
        {"a prefix declared inside, used after", " xmlns:b=\"u\"", "<b:e xmlns:z=\"w\"/><z:f/>",
         "error: XML error in xl/worksheets/sheet1.xml"},
        {"an undeclared prefix", "", "<q:e/>", "error: XML error in xl/worksheets/sheet1.xml"},
    };
    for (const int declared : {2, 40}) {
        QByteArray many = " xmlns:a=\"u\"";
        for (int i = 1; i < declared; ++i)
            many += " xmlns:p" + QByteArray::number(i) + "=\"u\"";
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", declared " + std::to_string(declared));
            ZipWriter z(path(u"x3.xlsx"_s));
            z.add(u"xl/workbook.xml"_s, workbookPart("<sheet name=\"S\" sheetId=\"1\"/>"));
            z.add(u"xl/worksheets/sheet1.xml"_s, "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"" +
                                                     many + c.root + "><sheetData>" + c.content + "</sheetData></worksheet>");
            z.finish();
            const hostile::Run r = probe(u"book"_s, path(u"x3.xlsx"_s));
            EXPECT_TRUE(r.out.startsWith(QString::fromUtf8(c.expected))) << describe(r);
        }
    }
}

} // namespace
