// Form controls of a sheet's drawing: OBJ sub-records taken apart and built again, the
// sheet's control collections with linked cells, source areas and macros, read from
// LibreOffice workbooks, changed, written and read again by LibreOffice.
#include "ApachePoi.h"
#include "CompoundFile.h"
#include "TestSupport.h"
#include "XlsErrorOf.h"
#include "XLSError.h"
#include "XLSNames.h"
#include "XLSSheetAutoFilter.h"
#include "XLSUtils.h"
#include "XLSWorkbook.h"
#include "XLSWorkbookSheet.h"
#include "drawing/XLSDrawing.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <functional>
#include <set>

using namespace Qt::StringLiterals;

namespace {

// An OBJ record's data split into sub-records as the drawing reader does: list data run to
// the record's end (a list box) or up to the closing ftEnd.
std::vector<TObjSubRecord> subRecords(const QByteArray &obj, int ot)
{
    std::vector<TObjSubRecord> out;
    qsizetype at = 0;
    while (at + 4 <= obj.size()) {
        const auto ft = std::uint16_t(std::uint8_t(obj[at]) | std::uint8_t(obj[at + 1]) << 8);
        const int cb = std::uint8_t(obj[at + 2]) | std::uint8_t(obj[at + 3]) << 8;
        at += 4;
        if (ft == 0x13) {
            const qsizetype n = obj.size() - at - (ot == 18 ? 0 : 4);
            out.push_back({ft, obj.mid(at, n)});
            at += n;
            continue;
        }
        out.push_back({ft, obj.mid(at, cb)});
        at += cb;
        if (ft == 0)
            break;
    }
    return out;
}

// The OBJ records LibreOffice writes for a list box linked to D3 listing A1:A3, a check box
// linked to D1 (its check data under the id of ftCbls) and an auto-filter drop-down.
const QByteArray kListBox = QByteArray::fromHex(
    "150012001200040011000000000000000000000000000c001400000000000000000000000100040000000f00"
    "01000e000c0005000000000024020003000013001b00100009000000000025000002000000000000010000"
    "0000000000000000000000");
const QByteArray kCheckBox = QByteArray::fromHex(
    "150012000b00020011000000000000000000000000000a000c000200000000000000000000001400"
    "0c000500000000002400000300000a000800020000000000000000000000");
const QByteArray kAutofilter = QByteArray::fromHex(
    "150012001400010001210000000000000000000000000c00140000000000000000000000000000000000"
    "00000000130010000000000000000103000002001400820000000000");

} // namespace

// Sub-records of controls: linked cell, source area, options; a control changed writes its
// OBJ record anew (list data with the length field 0x1FDE), an unchanged one as it came;
// sub-records a control does not have, and list data shorter than their counts, are refused.
TEST(DrawingControls, SubRecords)
{
    TShapeControlListBox list;
    list.ParseObj(subRecords(kListBox, 18));
    int col = -1, row = -1;
    list.GetCellLink(col, row);
    EXPECT_EQ(col, 3);
    EXPECT_EQ(row, 2);
    int c1, r1, c2, r2;
    list.Lbs.GetSourceArea(c1, r1, c2, r2);
    EXPECT_EQ((std::vector<int>{c1, r1, c2, r2}), (std::vector<int>{0, 0, 0, 2}));
    EXPECT_FALSE(list.Changed);
    list.SetSourceArea(1, 4, 1, 9);
    list.SetCellLink(5, 6);
    EXPECT_TRUE(list.Changed);
    const QByteArray built = list.BuildObj();
    EXPECT_TRUE(built.contains(QByteArray::fromHex("1300de1f")));
    TShapeControlListBox again;
    again.ParseObj(subRecords(built, 18));
    again.GetCellLink(col, row);
    EXPECT_EQ(col, 5);
    EXPECT_EQ(row, 6);
    again.Lbs.GetSourceArea(c1, r1, c2, r2);
    EXPECT_EQ((std::vector<int>{c1, r1, c2, r2}), (std::vector<int>{1, 4, 1, 9}));
    EXPECT_EQ(again.Lbs.Rest, list.Lbs.Rest); // what follows the counts travels along

    // A check box built from what it read gives the same bytes; a macro goes after ftCmo.
    TShapeControlCheckBox check;
    check.ParseObj(subRecords(kCheckBox, 11));
    EXPECT_EQ(check.BuildObj(), kCheckBox);
    EXPECT_EQ(check.Cbls.size(), 12);
    check.CellLink.Get(col, row);
    EXPECT_EQ(col, 3);
    EXPECT_EQ(row, 0);
    check.Macro = controlmacro::ForName(2, 0);
    EXPECT_EQ(controlmacro::NameIndex(check.Macro), 2);
    const QByteArray withMacro = check.BuildObj();
    EXPECT_EQ(withMacro.mid(22, 4), QByteArray::fromHex("04000e00"));
    EXPECT_EQ(withMacro.size(), kCheckBox.size() + 18);

    // An auto-filter drop-down has no cell link and writes none.
    TShapeControlComboBox filter;
    filter.ParseObj(subRecords(kAutofilter, 20));
    EXPECT_TRUE(filter.IsAutofilter());
    EXPECT_TRUE(filter.CellLink.IsEmpty());
    EXPECT_EQ(errorOf([&] { filter.SetAutofilter(false); }),
              u"An autofilter combo box can not be changed to a normal."_s);
    filter.Changed = true;
    EXPECT_FALSE(subRecords(filter.BuildObj(), 20).empty());
    for (const TObjSubRecord &r : subRecords(filter.BuildObj(), 20))
        EXPECT_NE(r.Ft, 0x0E);

    // Refusals.
    auto withSub = [](const QByteArray &obj, const QByteArray &sub) {
        return obj.left(22) + sub + obj.mid(22);
    };
    const struct {
        const char *what;
        std::function<void()> parse;
        QString message;
    } refused[] = {
        {"picture data in a list box",
         [&] { TShapeControlListBox().ParseObj(subRecords(withSub(kListBox, QByteArray::fromHex("09000000")), 18)); },
         u"Unknown record 0009 in OBJ LBS"_s},
        {"radio data in a check box",
         [&] { TShapeControlCheckBox().ParseObj(subRecords(withSub(kCheckBox, QByteArray::fromHex("0b000000")), 11)); },
         u"Unknown record 000B in OBJ CBLS"_s},
        {"list formula longer than the data",
         [&] { TObjLBS(false).Read(QByteArray::fromHex("40000900")); },
         u"Error while reading OBJ record"_s},
        {"selection bytes missing",
         [&] { TObjLBS(false).Read(QByteArray::fromHex("0000" "0500" "0000" "1000" "0000" "01")); },
         u"Error while reading OBJ record"_s},
        {"no list formula",
         [&] { int a, b, c, d; TObjLBS(false).GetSourceArea(a, b, c, d); },
         u"No source area assigned"_s},
        {"a cell link that is no cell",
         [&] { TControlCellLink l; l.Link = QByteArray::fromHex("3a0000000000000000"); int a, b; l.Get(a, b); },
         u"Unknown SBS formula."_s},
    };
    for (const auto &r : refused)
        EXPECT_EQ(errorOf(r.parse), r.message) << r.what;
}

namespace {

const char *const kFormsFods = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" xmlns:ooo="http://openoffice.org/2004/office" xmlns:form="urn:oasis:names:tc:opendocument:xmlns:form:1.0" xmlns:chart="urn:oasis:names:tc:opendocument:xmlns:chart:1.0" office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:body><office:spreadsheet><table:table table:name="Sheet1">
<office:forms form:automatic-focus="false" form:apply-design-mode="false"><form:form form:name="Standard" form:control-implementation="ooo:com.sun.star.form.component.Form">
<form:button form:name="B1" form:control-implementation="ooo:com.sun.star.form.component.CommandButton" xml:id="c1" form:id="c1" form:label="Go"/>
<form:checkbox form:name="C1" form:control-implementation="ooo:com.sun.star.form.component.CheckBox" xml:id="c2" form:id="c2" form:label="Tick" form:linked-cell="Sheet1.D1"/>
<form:radio form:name="R1" form:control-implementation="ooo:com.sun.star.form.component.RadioButton" xml:id="c3" form:id="c3" form:label="Opt" form:linked-cell="Sheet1.D2"/>
<form:listbox form:name="L1" form:control-implementation="ooo:com.sun.star.form.component.ListBox" xml:id="c4" form:id="c4" form:linked-cell="Sheet1.D3" form:source-cell-range="Sheet1.A1:Sheet1.A3" form:size="3"/>
<form:combobox form:name="K1" form:control-implementation="ooo:com.sun.star.form.component.ComboBox" xml:id="c5" form:id="c5" form:linked-cell="Sheet1.D4" form:source-cell-range="Sheet1.A1:Sheet1.A3" form:dropdown="true"/>
<form:value-range form:name="S1" form:control-implementation="ooo:com.sun.star.form.component.ScrollBar" xml:id="c6" form:id="c6" form:linked-cell="Sheet1.D5" form:min-value="0" form:max-value="10"/>
</form:form></office:forms>
<table:shapes>
<draw:control draw:control="c1" svg:width="2cm" svg:height="0.8cm" svg:x="6cm" svg:y="0.5cm"/>
<draw:control draw:control="c2" svg:width="2cm" svg:height="0.8cm" svg:x="6cm" svg:y="1.5cm"/>
<draw:control draw:control="c3" svg:width="2cm" svg:height="0.8cm" svg:x="6cm" svg:y="2.5cm"/>
<draw:control draw:control="c4" svg:width="2cm" svg:height="1.5cm" svg:x="9cm" svg:y="0.5cm"/>
<draw:control draw:control="c5" svg:width="2cm" svg:height="0.8cm" svg:x="9cm" svg:y="2.5cm"/>
<draw:control draw:control="c6" svg:width="0.5cm" svg:height="3cm" svg:x="12cm" svg:y="0.5cm"/>
</table:shapes>
<table:table-row><table:table-cell office:value-type="string"><text:p>a</text:p></table:table-cell></table:table-row>
<table:table-row><table:table-cell office:value-type="string"><text:p>b</text:p></table:table-cell></table:table-row>
<table:table-row><table:table-cell office:value-type="string"><text:p>c</text:p></table:table-cell></table:table-row>
</table:table>
<table:table table:name="Filtered">
<table:table-row><table:table-cell office:value-type="string"><text:p>h1</text:p></table:table-cell><table:table-cell office:value-type="string"><text:p>h2</text:p></table:table-cell></table:table-row>
<table:table-row><table:table-cell office:value-type="float" office:value="1"/><table:table-cell office:value-type="float" office:value="2"/></table:table-row>
</table:table>
<table:table table:name="Moves">
<table:shapes><draw:g><draw:rect svg:width="1cm" svg:height="0.4cm" svg:x="0.2cm" svg:y="7cm"/><draw:ellipse svg:width="1cm" svg:height="0.4cm" svg:x="2cm" svg:y="7.2cm"/></draw:g>
<draw:frame svg:width="4cm" svg:height="3cm" svg:x="0.2cm" svg:y="2cm"><draw:object draw:notify-on-update-of-ranges="Moves.A1:Moves.B3">
<office:document office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.chart"><office:body><office:chart>
<chart:chart chart:class="chart:bar" svg:width="4cm" svg:height="3cm">
<chart:plot-area table:cell-range-address="Moves.A1:Moves.B3" chart:data-source-has-labels="none">
<chart:axis chart:dimension="x" chart:name="primary-x"><chart:categories table:cell-range-address="Moves.A1:Moves.A3"/></chart:axis>
<chart:axis chart:dimension="y" chart:name="primary-y"/>
<chart:series chart:values-cell-range-address="Moves.B1:Moves.B3" chart:class="chart:bar"/>
</chart:plot-area></chart:chart></office:chart></office:body></office:document></draw:object></draw:frame>
</table:shapes>
<table:table-row><table:table-cell office:value-type="string"><text:p>x</text:p></table:table-cell><table:table-cell office:value-type="float" office:value="1"/></table:table-row>
<table:table-row><table:table-cell office:value-type="string"><text:p>y</text:p></table:table-cell><table:table-cell office:value-type="float" office:value="2"/></table:table-row>
<table:table-row><table:table-cell office:value-type="string"><text:p>z</text:p></table:table-cell><table:table-cell office:value-type="float" office:value="3"/></table:table-row>
</table:table>
<table:database-ranges><table:database-range table:name="__Anonymous_Sheet_DB__1" table:target-range-address="Filtered.A1:Filtered.B2" table:display-filter-buttons="true"/></table:database-ranges>
</office:spreadsheet></office:body></office:document>
)";

QByteArray objOf(const TShape *s) { return s ? s->ObjData : QByteArray(); }

// LibreOffice's Excel 97 file of the document above, made once per test process.
struct LoForms {
    QTemporaryDir dir;
    QString file;
    QString log;
};

const LoForms &libreOfficeForms()
{
    static LoForms lo = [] {
        LoForms l;
        QFile fods(l.dir.filePath(u"forms.fods"_s));
        if (fods.open(QIODevice::WriteOnly))
            fods.write(kFormsFods);
        fods.close();
        const auto r = testsupport::convertWithSoffice({fods.fileName()}, u"xls"_s, l.dir.path());
        l.file = l.dir.filePath(u"forms.xls"_s);
        l.log = QString::fromUtf8(r.out + r.err);
        return l;
    }();
    return lo;
}

} // namespace

// LibreOffice's form controls are filed into the sheet's collections with their linked
// cells, list areas and texts. Changed (a new link and list, a macro shared by two controls,
// a control deleted, a check box copied with its cells) they are written and LibreOffice reads
// the changes; untouched controls keep their OBJ records byte for byte. Defined names deleted
// before a macro's name move its index; the macro's own name can not be deleted. Clearing an
// auto-filter removes its drop-downs.
TEST(DrawingControls, LibreOfficeControlsChangedAndWritten)
{
    if (testsupport::sofficePath().isEmpty())
        GTEST_SKIP() << "soffice (LibreOffice) is not installed; the check is skipped";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const LoForms &lo = libreOfficeForms();
    const QString file = lo.file;
    ASSERT_TRUE(QFile::exists(file)) << lo.log.toStdString();
    const QString out = dir.filePath(u"ours.xls"_s);
    QByteArray radioObj;
    int chartCol = 0, groupRow = 0;
    {
        TXLSWorkbook wb;
        wb.SetFilename(file);
        wb.Read();
        TSheet *sheet = wb.GetSheet(0);
        ASSERT_TRUE(sheet->Drawing().IsParsed()) << sheet->Drawing().ParseError().toStdString();
        TControlObjects &c = sheet->ControlsObjects();
        ASSERT_EQ(c.ListBoxes().Count(), 1);
        ASSERT_EQ(c.ComboBoxes().Count(), 1);
        ASSERT_EQ(c.Buttons().Count(), 1);
        ASSERT_EQ(c.CheckBoxes().Count(), 1);
        ASSERT_EQ(c.RadioButtons().Count(), 1);
        TControlListBox *list = c.ListBoxes().GetItem(0);
        EXPECT_EQ(list->DestCell(), u"$D$3"_s);
        EXPECT_EQ(list->SourceArea(), u"$A$1:$A$3"_s);
        EXPECT_EQ(list->DisplayName(), u"ListBox 1"_s);
        EXPECT_EQ(c.ComboBoxes().GetItem(0)->DestCell(), u"$D$4"_s);
        EXPECT_FALSE(c.ComboBoxes().GetItem(0)->Autofilter());
        EXPECT_EQ(c.CheckBoxes().GetItem(0)->DestCell(), u"$D$1"_s);
        EXPECT_EQ(c.RadioButtons().GetItem(0)->DestCell(), u"$D$2"_s);
        EXPECT_EQ(c.Buttons().GetItem(0)->Text(), u"Go"_s);
        EXPECT_EQ(c.Buttons().GetItem(0)->MacroName(), QString());
        // The scroll bar stays in the drawing, taken apart.
        int scrollBars = 0;
        for (int i = 0; i < sheet->Drawing().GetShapeCount(); ++i) {
            const TShape *s = sheet->Drawing().GetShape(i);
            if (const auto *sb = dynamic_cast<const TShapeControlScrollBar *>(s->Control.get())) {
                ++scrollBars;
                int col, row;
                sb->CellLink.Get(col, row);
                EXPECT_EQ(ColRowToRefStr(col, row), u"D5"_s);
            }
        }
        EXPECT_EQ(scrollBars, 1);
        radioObj = objOf(c.RadioButtons().GetItem(0)->Shape());

        EXPECT_EQ(errorOf([&] { list->SetDestCell(u"nonsense"_s); }), u"Invalid cell reference"_s);
        EXPECT_EQ(errorOf([&] { list->SetSourceArea(u"A1:"_s); }), u"Invalid area reference"_s);
        list->SetDestCell(u"$E$7"_s);
        list->SetSourceArea(u"A1:A2"_s);
        EXPECT_EQ(list->DestCell(), u"$E$7"_s);

        // One macro on two controls shares one defined name; deleting a name before it moves
        // the index, deleting its own name is refused.
        TInternalNames &names = wb.GetInternalNames();
        TInternalName *other = names.Add();
        other->SetName(u"Other"_s);
        c.Buttons().GetItem(0)->SetMacroName(u"Go_Click"_s);
        c.CheckBoxes().GetItem(0)->SetMacroName(u"Go_Click"_s);
        const int macroName = names.FindName(u"Go_Click"_s);
        ASSERT_GE(macroName, 0);
        EXPECT_EQ(names.Count(), macroName + 1);
        names.DeleteName(names.FindName(u"Other"_s));
        EXPECT_EQ(c.Buttons().GetItem(0)->MacroName(), u"Go_Click"_s);
        EXPECT_EQ(c.CheckBoxes().GetItem(0)->MacroName(), u"Go_Click"_s);
        EXPECT_EQ(errorOf([&] { names.DeleteName(names.FindName(u"Go_Click"_s)); }),
                  u"Name is in use"_s);

        // The combo box goes; the check box is copied three rows down with its cells.
        c.ComboBoxes().DeleteByID(c.ComboBoxes().GetItem(0)->ID());
        EXPECT_EQ(c.ComboBoxes().Count(), 0);
        TShape *check = c.CheckBoxes().GetItem(0)->Shape();
        const int checkRow = int(check->Anchor.Row1);
        const int checkCol = int(check->Anchor.Col1);
        sheet->Drawing().CopyShapesInArea(checkCol, checkRow, checkCol, checkRow, checkCol,
                                          checkRow + 3);
        ASSERT_EQ(c.CheckBoxes().Count(), 2);
        EXPECT_EQ(int(c.CheckBoxes().GetItem(1)->Shape()->Anchor.Row1), checkRow + 3);
        EXPECT_NE(c.CheckBoxes().GetItem(1)->Shape()->ObjectId,
                  c.CheckBoxes().GetItem(0)->Shape()->ObjectId);

        // Clearing the auto-filter of the other sheet removes its drop-downs.
        TSheet *filtered = wb.GetSheet(1);
        int dropDowns = 0;
        for (int i = 0; i < filtered->ControlsObjects().ComboBoxes().Count(); ++i)
            dropDowns += filtered->ControlsObjects().ComboBoxes().GetItem(i)->Autofilter();
        EXPECT_EQ(dropDowns, 2);
        filtered->AutoFilters().Clear();
        EXPECT_EQ(filtered->ControlsObjects().ComboBoxes().Count(), 0);
        EXPECT_EQ(filtered->Drawing().GetShapeCount(), 0);

        // A chart and a group follow cells: the chart copied with its data (its series then
        // names the copied cells), the group copied, then moved down.
        TSheet *moves = wb.GetSheet(2);
        TEscherDrawing &md = moves->Drawing();
        ASSERT_TRUE(md.IsParsed()) << md.ParseError().toStdString();
        ASSERT_EQ(moves->DrawingCharts().Count(), 1);
        const TShape *chart = moves->DrawingCharts().GetItem(0)->Shape();
        const TShape *group = nullptr;
        for (int i = 0; i < md.GetShapeCount(); ++i)
            if (md.GetShape(i)->IsGroup())
                group = md.GetShape(i);
        ASSERT_NE(group, nullptr);
        ASSERT_EQ(group->Children.size(), 2u);
        chartCol = int(chart->Anchor.Col1);
        groupRow = int(group->Anchor.Row1);
        ASSERT_LT(int(chart->Anchor.Row1), groupRow);
        ASSERT_LE(chartCol, 3);
        wb.CopyCells(2, 0, 0, 3, groupRow - 1, 2, 8, 0, ccoCopyAll);
        ASSERT_EQ(moves->DrawingCharts().Count(), 2);
        TDrwChart *copied = moves->DrawingCharts().GetItem(1);
        EXPECT_EQ(copied->Col1(), chartCol + 8);
        EXPECT_EQ(copied->Serie(0)->Values(), u"Moves!$J$1:$J$3"_s);
        EXPECT_EQ(copied->Serie(0)->Category(), u"Moves!$I$1:$I$3"_s);
        EXPECT_EQ(moves->DrawingCharts().GetItem(0)->Serie(0)->Values(), u"Moves!$B$1:$B$3"_s);
        wb.CopyCells(2, 0, groupRow, 3, groupRow, 2, 8, groupRow, ccoCopyAll);
        wb.MoveCells(2, 0, groupRow, 3, groupRow, 2, 0, groupRow + 20, ccoCopyAll);
        EXPECT_EQ(md.GetShapeCount(), 4);

        wb.SetFilename(out);
        wb.Write();
    }
    {
        TXLSWorkbook wb;
        wb.SetFilename(out);
        wb.Read();
        TSheet *sheet = wb.GetSheet(0);
        ASSERT_TRUE(sheet->Drawing().IsParsed()) << sheet->Drawing().ParseError().toStdString();
        TControlObjects &c = sheet->ControlsObjects();
        ASSERT_EQ(c.ListBoxes().Count(), 1);
        EXPECT_EQ(c.ListBoxes().GetItem(0)->DestCell(), u"$E$7"_s);
        EXPECT_EQ(c.ListBoxes().GetItem(0)->SourceArea(), u"$A$1:$A$2"_s);
        EXPECT_EQ(c.ComboBoxes().Count(), 0);
        ASSERT_EQ(c.CheckBoxes().Count(), 2);
        EXPECT_EQ(c.CheckBoxes().GetItem(1)->MacroName(), u"Go_Click"_s);
        EXPECT_EQ(c.Buttons().GetItem(0)->MacroName(), u"Go_Click"_s);
        ASSERT_EQ(c.RadioButtons().Count(), 1);
        EXPECT_EQ(objOf(c.RadioButtons().GetItem(0)->Shape()), radioObj);
        EXPECT_EQ(wb.GetSheet(1)->ControlsObjects().ComboBoxes().Count(), 0);
        // The charts and groups of the moved cells, with new ids.
        TSheet *moves = wb.GetSheet(2);
        ASSERT_EQ(moves->DrawingCharts().Count(), 2);
        EXPECT_EQ(moves->DrawingCharts().GetItem(1)->Serie(0)->Values(), u"Moves!$J$1:$J$3"_s);
        std::vector<std::pair<int, int>> groups; // column, row
        std::set<std::uint32_t> ids;
        const std::function<void(const TShape &)> collect = [&](const TShape &s) {
            EXPECT_TRUE(ids.insert(s.ShapeId).second) << s.ShapeId;
            for (const auto &c : s.Children)
                collect(*c);
        };
        for (int i = 0; i < moves->Drawing().GetShapeCount(); ++i) {
            const TShape *s = moves->Drawing().GetShape(i);
            collect(*s);
            if (s->IsGroup()) {
                EXPECT_EQ(s->Children.size(), 2u);
                groups.emplace_back(int(s->Anchor.Col1), int(s->Anchor.Row1));
            }
        }
        std::sort(groups.begin(), groups.end());
        EXPECT_EQ(groups, (std::vector<std::pair<int, int>>{{0, groupRow + 20}, {8, groupRow}}));
    }
    // LibreOffice reads the changes.
    const auto r = testsupport::convertWithSoffice({out}, u"fods"_s, dir.filePath(u"back"_s));
    QFile back(dir.filePath(u"back/ours.fods"_s));
    ASSERT_TRUE(back.open(QIODevice::ReadOnly)) << r.out.toStdString() << r.err.toStdString();
    const QByteArray x = back.readAll();
    EXPECT_EQ(x.count("<form:listbox"), 1);
    EXPECT_EQ(x.count("<form:combobox"), 0);
    EXPECT_EQ(x.count("<form:checkbox"), 2);
    EXPECT_EQ(x.count("<form:radio"), 1);
    EXPECT_EQ(x.count("<form:button"), 1);
    EXPECT_TRUE(x.contains("Sheet1.E7")) << "the list box's new link";
    EXPECT_TRUE(x.contains("Sheet1.A1:Sheet1.A2") || x.contains("Sheet1.A1:.A2"))
        << "the list box's new list";
    // The copied chart over the copied cells, and both groups.
    EXPECT_EQ(x.count("<chart:chart "), 2);
    EXPECT_TRUE(x.contains("Moves.$J$1:.$J$3") || x.contains("Moves.J1:Moves.J3"))
        << "the copied chart's values";
    EXPECT_EQ(x.count("<draw:g draw:"), 2) << "the groups (a chart's ranges are <draw:g> too)";
}

namespace {

QString chartTypeName(TChartStyleKind k)
{
    switch (k) {
    case cskBarColumn: return u"Bar"_s;
    case cskLine: return u"Line"_s;
    case cskPie: return u"Pie"_s;
    case cskArea: return u"Area"_s;
    case cskScatter: return u"Scatter"_s;
    default: return u"Unknown"_s;
    }
}

// A series reference as POI gives it: the cells without sheet and "$"; "-" for none.
QString poiRange(const QString &ref)
{
    return ref.isEmpty() ? u"-"_s : ref.mid(ref.lastIndexOf(u'!') + 1).remove(u'$');
}

void listShape(const TShape &s, const QString &indent, QStringList &out)
{
    if (indent.isEmpty())
        out << u"shape %1 %2,%3,%4,%5"_s.arg(s.ObjectType).arg(s.Anchor.Col1).arg(s.Anchor.Row1)
                   .arg(s.Anchor.Col2).arg(s.Anchor.Row2);
    else
        out << indent + u"child %1"_s.arg(s.ObjectType);
    for (const auto &c : s.Children)
        listShape(*c, indent + u"  "_s, out);
}

// What the library reads of a workbook, in the lines of the POI listing. POI's drawing of a
// sheet ends at the first embedded chart: the shapes after it are left out here too.
QStringList ourListing(const QString &file)
{
    TXLSWorkbook wb;
    wb.SetFilename(file);
    wb.Read();
    QStringList out{u"file "_s + file};
    for (int i = 0; i < wb.Sheets().Count(); ++i) {
        TSheet *sheet = wb.GetSheet(i);
        out << u"sheet "_s + sheet->Name();
        TEscherDrawing &d = sheet->Drawing();
        for (int k = 0; k < d.GetShapeCount(); ++k) {
            listShape(*d.GetShape(k), QString(), out);
            if (d.GetShape(k)->ObjectType == 5)
                break;
        }
        TDrwCharts &charts = sheet->DrawingCharts();
        for (int k = 0; k < charts.Count(); ++k) {
            TDrwChart *c = charts.GetItem(k);
            out << u"chart "_s + chartTypeName(c->Styles().at(0));
            for (int n = 0; n < c->SeriesCount(); ++n)
                out << u"  series "_s + poiRange(c->Serie(n)->Values()) + u' ' +
                           poiRange(c->Serie(n)->Category());
        }
    }
    return out;
}

} // namespace

// Apache POI's reading of LibreOffice's file and of ours after edits agrees with ours: the
// shapes of every sheet with their object types and cell anchors, groups with their children,
// the charts with their types and series ranges. The deleted combo box is gone, the new button
// and the copied check box are there.
TEST(DrawingControls, ApachePoiAgrees)
{
    if (!apachepoi::installed()) {
        if (!qEnvironmentVariableIsEmpty("CI"))
            FAIL() << "java or Apache POI (libapache-poi-java) is missing";
        GTEST_SKIP() << "java or Apache POI is not installed; the check is skipped";
    }
    if (testsupport::sofficePath().isEmpty())
        GTEST_SKIP() << "soffice (LibreOffice) is not installed; the check is skipped";
    const LoForms &lo = libreOfficeForms();
    ASSERT_TRUE(QFile::exists(lo.file)) << lo.log.toStdString();
    QTemporaryDir dir;
    const QString ours = dir.filePath(u"ours.xls"_s);
    {
        TXLSWorkbook wb;
        wb.SetFilename(lo.file);
        wb.Read();
        TControlObjects &c = wb.GetSheet(0)->ControlsObjects();
        ASSERT_EQ(c.ComboBoxes().Count(), 1);
        c.ComboBoxes().Delete(0);
        TControlButton *button = c.Buttons().Add();
        button->SetCol1(1);
        button->SetRow1(20);
        button->SetCol2(2);
        button->SetRow2(22);
        const TShape *check = c.CheckBoxes().GetItem(0)->Shape();
        const int col = int(check->Anchor.Col1), row = int(check->Anchor.Row1);
        wb.GetSheet(0)->Drawing().CopyShapesInArea(col, row, col, row, col, row + 30);
        wb.SetFilename(ours);
        wb.Write();
    }
    const auto r = apachepoi::run(u"PoiDrawings"_s, {lo.file, ours});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QStringList poi = QString::fromUtf8(r.out).split(u'\n', Qt::SkipEmptyParts);
    const QStringList want = ourListing(lo.file) + ourListing(ours);
    EXPECT_EQ(poi.join(u'\n').toStdString(), want.join(u'\n').toStdString());
    // The edits as POI reads them.
    const qsizetype second = poi.indexOf(u"file "_s + ours);
    ASSERT_GT(second, 0);
    const qsizetype filtered = poi.indexOf(u"sheet Filtered"_s, second);
    ASSERT_GT(filtered, second);
    const QStringList theirs = poi.mid(second, filtered - second); // our first sheet
    EXPECT_EQ(theirs.filter(u"shape 20 "_s).size(), 0) << "the deleted combo box";
    EXPECT_EQ(theirs.filter(u"shape 11 "_s).size(), 2) << "the copied check box";
    EXPECT_TRUE(theirs.contains(u"shape 7 1,20,2,22"_s)) << "the new button";
    EXPECT_GE(poi.mid(0, second).filter(u"chart Bar"_s).size(), 1);
}
