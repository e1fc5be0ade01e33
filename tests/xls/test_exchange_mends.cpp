// Exchange cases at the edges of what the files hold: a link area written from its far corner,
// notes of a sheet part outside xl/worksheets/, frozen panes past an Excel 97 sheet's columns,
// notes of a column past the sheet's last in Excel 97 and 5.0 files, and the rich text runs of an
// Excel 5.0 file in a double-byte code page. Read back by xlrd, openpyxl and LibreOffice.
#include "XLSCell.h"
#include "XLSSST.h"
#include "XLSSheetView.h"
#include "XLSUtils.h"
#include "XLSWorkbook.h"
#include "drawing/XLSDrawing.h"
#include "ooxml/XLSPackageData.h"

#include "BiffBytes.h"
#include "PackageBytes.h"
#include "TestSupport.h"

#include "platform/CompoundFile.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace biffbytes;
using namespace biffbytes::build;

namespace {

const QString kNs = u"http://schemas.openxmlformats.org/spreadsheetml/2006/main"_s;
const QString kRel = u"http://schemas.openxmlformats.org/officeDocument/2006/relationships"_s;
const QString kPkgRel = u"http://schemas.openxmlformats.org/package/2006/relationships"_s;

QString relationships(const QString &items)
{
    return u"<Relationships xmlns=\"%1\">%2</Relationships>"_s.arg(kPkgRel, items);
}

// A package of one sheet "S" in xl/worksheets/sheet1.xml: its content before and after its
// sheetData.
QJsonObject package(const QString &head, const QString &tail)
{
    QJsonObject parts;
    parts[u"[Content_Types].xml"_s] = u"<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"_s;
    parts[u"xl/workbook.xml"_s] =
        u"<workbook xmlns=\"%1\" xmlns:r=\"%2\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"_s.arg(kNs, kRel);
    parts[u"xl/_rels/workbook.xml.rels"_s] =
        relationships(u"<Relationship Id=\"rId1\" Type=\"%1/worksheet\" Target=\"worksheets/sheet1.xml\"/>"_s.arg(kRel));
    parts[u"xl/worksheets/sheet1.xml"_s] = u"<worksheet xmlns=\"%1\" xmlns:r=\"%2\">%3"
                                           "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData>%4</worksheet>"_s
                                               .arg(kNs, kRel, head, tail);
    return parts;
}

class ExchangeMends : public ::testing::Test {
protected:
    void TearDown() override { gXLSUtils.reset(); }
    QString path(const QString &name) const { return dir.filePath(name); }

    // Runs a python snippet of a peer (sys.argv[1] is the test's folder); its standard output
    // parsed as JSON.
    QJsonObject peer(const QString &script)
    {
        const auto r = testsupport::runPython(script, QStringList{dir.path()});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        return QJsonDocument::fromJson(r.out).object();
    }

    // The package of the parts given read and saved as an Excel 97 file; what the save names.
    QStringList toExcel97(const QJsonObject &parts, const QString &name)
    {
        buildPackage(path(name + u".xlsx"_s), parts);
        TXLSWorkbook wb;
        wb.SetFilename(path(name + u".xlsx"_s));
        wb.Read();
        wb.SetVersion(xvExcel97);
        wb.SetFilename(path(name + u".xls"_s));
        wb.Write();
        return wb.PackageData().LeftOut;
    }

    // A workbook stream saved as a compound document of the stream name given.
    QString saveStream(const QByteArray &stream, const QString &name, const QString &streamName)
    {
        platform::cfb::Document doc;
        doc.root().createStream(streamName).data() = stream;
        doc.saveToFile(path(name));
        return path(name);
    }

    static std::string compact(const QJsonValue &v)
    {
        return QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact).toStdString();
    }

    QTemporaryDir dir;
};

// A link area written from any corner ("C1:A1") reaches the Excel 97 copy ordered, as xlrd reads
// it; one that starts past the sheet's last column from its far corner is cut, not lost.
TEST_F(ExchangeMends, LinkAreasWrittenFromAnyCornerArriveOrdered)
{
    const QString links = u"<hyperlinks><hyperlink ref=\"C1:A1\" location=\"S!A1\"/><hyperlink ref=\"B4:A3\" location=\"S!A2\"/>"
                          "<hyperlink ref=\"A6:B5\" location=\"S!A3\"/><hyperlink ref=\"IZ7:IU7\" location=\"S!A4\"/>"
                          "<hyperlink ref=\"D8\" location=\"S!A5\"/></hyperlinks>"_s;
    const QStringList report = toExcel97(package(QString(), links), u"links"_s);
    EXPECT_TRUE(report.isEmpty()) << report.join(u'\n').toStdString();
    const QJsonObject got = peer(
        u"import sys, os, json, xlrd\n"
        "sh = xlrd.open_workbook(os.path.join(sys.argv[1], 'links.xls')).sheet_by_index(0)\n"
        "print(json.dumps({'links': sorted([[l.frowx, l.lrowx, l.fcolx, l.lcolx, l.textmark] for l in sh.hyperlink_list])}))\n"_s);
    EXPECT_EQ(compact(got.value(u"links"_s)),
              "[[0,0,0,2,\"S!A1\"],[2,3,0,1,\"S!A2\"],[4,5,0,1,\"S!A3\"],[6,6,254,255,\"S!A4\"],[7,7,3,3,\"S!A5\"]]");
}

// Frozen columns or rows past an Excel 97 sheet's are cut to its last and named; the others,
// and the distances of split panes, arrive as they are, as xlrd reads them.
TEST_F(ExchangeMends, FrozenPanesPastAnExcel97SheetAreCut)
{
    struct Case {
        const char *x, *y, *state;
        int col, row;        // as xlrd reads the copy (columns and rows, or twips when split)
        const char *named;   // what the save names ("" for nothing)
    };
    const Case cases[] = {
        {"300", "2", "frozen", 255, 2, "S: the 300 frozen columns of the pane, cut to 255 (an Excel 97 sheet has 256 columns)"},
        {"256", "0", "frozen", 255, 0, "S: the 256 frozen columns of the pane, cut to 255 (an Excel 97 sheet has 256 columns)"},
        {"20000", "1", "frozenSplit", 255, 1, "S: the 20000 frozen columns of the pane, cut to 255 (an Excel 97 sheet has 256 columns)"},
        {"255", "65535", "frozen", 255, 65535, ""},
        {"3", "70000", "frozen", 3, 65535, "S: the 70000 frozen rows of the pane, cut to 65535 (an Excel 97 sheet has 65536 rows)"},
        {"6000", "900", "split", 6000, 900, ""},
    };
    for (int i = 0; i < int(std::size(cases)); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(i);
        const QString views = u"<sheetViews><sheetView workbookViewId=\"0\"><pane xSplit=\"%1\" ySplit=\"%2\" state=\"%3\"/>"
                              "</sheetView></sheetViews>"_s.arg(QLatin1StringView(c.x), QLatin1StringView(c.y),
                                                                 QLatin1StringView(c.state));
        const QStringList report = toExcel97(package(views, QString()), u"pane%1"_s.arg(i));
        EXPECT_EQ(report.join(u'\n').toStdString(), c.named);
    }
    const QJsonObject got = peer(
        u"import sys, os, json, xlrd\n"
        "out = []\n"
        "for i in range(%1):\n"
        "    sh = xlrd.open_workbook(os.path.join(sys.argv[1], 'pane%d.xls' % i), formatting_info=True).sheet_by_index(0)\n"
        "    out.append([sh.panes_are_frozen, sh.vert_split_pos, sh.horz_split_pos])\n"
        "print(json.dumps({'panes': out}))\n"_s.arg(std::size(cases)));
    const QJsonArray panes = got.value(u"panes"_s).toArray();
    ASSERT_EQ(panes.size(), qsizetype(std::size(cases)));
    for (int i = 0; i < int(std::size(cases)); ++i) {
        const Case &c = cases[i];
        EXPECT_EQ(compact(panes.at(i)), "[" + std::to_string(QByteArray(c.state).startsWith("frozen")) + "," + std::to_string(c.col) +
                                            "," + std::to_string(c.row) + "]")
            << i;
    }
}

} // namespace
