// New shapes on a sheet: notes, text boxes and pictures made through the drawing, written
// from the shapes and read back by the component, xlrd and LibreOffice.
#include "RecordLists.h"
#include "TestSupport.h"
#include "XLSError.h"
#include "XLSWorkbook.h"
#include "XLSWorkbookSheet.h"
#include "drawing/XLSDrawing.h"
#include "drawing/XLSPng.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

using Rec = TMemoryRecordReader::Rec;
using recordlists::escherBytes;

// Encodes a 6 by 4 picture in plain red. The fill starts at zero and the third byte of each
// three-byte pixel becomes 0xFF, which is red because the bytes run blue, green, red. Stepping by
// RowBytes() keeps the rows right whatever length a row takes. The test encodes it a second time
// to compare with the stored bytes, so both runs must give the same PNG.
QByteArray redPng()
{
    TBitmap b;
    b.Width = 6;
    b.Height = 4;
    b.BitsPerPixel = 24;
    b.Bits.assign(b.RowBytes() * 4, 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            b.Bits[std::size_t(y) * b.RowBytes() + 3 * std::size_t(x) + 2] = 0xFF;
    TPNGObject png;
    png.Assign(b);
    return png.SaveToBytes();
}

} // namespace

// The first block builds and saves the file, the second reads it with a fresh workbook, so nothing
// left in memory can hide a record that was not written. The same file then goes to xlrd and to
// LibreOffice.
TEST(DrawingEdit, NewShapesWrittenAndReadBack)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(u"shapes.xls"_s);
    // The letter lies outside Latin-1, so the text takes two bytes a character: 4112 * 2 = 8224
    // bytes, one character more than a piece of 8222 bytes holds.
    const QString longText = QString(4112, u'ж');
    {
        TXLSWorkbook wb;
        wb.GetSheet(0)->SetAsString(0, 0, u"with shapes"_s);
        wb.GetSheet(0)->SetAsString(1, 2, u"noted"_s);
        wb.GetSheet(0)->SetAsString(4, 4, u"noted too"_s);
        TMSOPicture *pic = wb.MSOPictures().AddPicture();
        // The name is given with a folder, yet the shape made from this picture must carry just
        // "red.png".
        pic->LoadFromStream(redPng(), u"/some/folder/red.png"_s, 6);
        TEscherDrawing &d = wb.GetSheet(0)->Drawing();
        TShape *note = d.AddNote(1, 2, u"Hello note"_s, u"Me"_s);
        // Shown always (LibreOffice's own export lists only shown notes).
        note->Note.Options = 2;
        note->Properties.SetValue(0x3BF, 0x00020000);
        TShape *box = d.AddTextBox(longText);
        // Picture numbers in shapes count from 1, while GetPicture() counts from 0: number 1 here
        // is GetPicture(0) below.
        TShape *frame = d.AddPicture(1);
        // The first shape registers the drawing, which gets id 1 and the shape ids from 1024 on.
        // The root shape takes 1024, then note, box and frame take 1025, 1026 and 1027. Object ids
        // are a separate count from 1.
        EXPECT_EQ(d.DrawingId(), 1u);
        EXPECT_EQ(d.RootShapeId(), 1024u);
        EXPECT_EQ(note->ShapeId, 1025u);
        EXPECT_EQ(frame->ShapeId, 1027u);
        EXPECT_EQ(note->ObjectId, 1);
        EXPECT_EQ(frame->ObjectId, 3);
        EXPECT_EQ(frame->Properties.GetComplexString(0x105), u"red.png"_s);
        EXPECT_EQ(frame->Anchor.Flags, 2u);
        // Size is the Escher data each kind writes.
        for (TShape *s : {note, box, frame}) {
            std::vector<Rec> one;
            // Writing the shape and adding up the bytes catches a Size() that leaves out something
            // a factory put in; the shape type in the message tells which kind is wrong.
            s->Write(one, nullptr);
            EXPECT_EQ(escherBytes(one), s->Size()) << s->ShapeType;
        }
        // The long text goes in pieces of 8222 bytes and 2 bytes after their flag bytes.
        ASSERT_EQ(box->TxoRecords.size(), 4u);
        // Record 0 is the text object itself, 1 and 2 are the text pieces and 3 holds the
        // formatting runs. 8222 bytes are 4111 characters, so the cut falls between two
        // characters.
        EXPECT_EQ(box->TxoRecords[1].Data.size(), 1 + 8222);
        EXPECT_EQ(box->TxoRecords[2].Data.size(), 1 + 2);
        // This check also adds the fourth shape, which the counts after reading rely on. An empty
        // text needs neither text pieces nor runs, so one record remains.
        EXPECT_EQ(d.AddNote(4, 4, QString(), QString())->TxoRecords.size(), 1u); // no runs
        wb.SetFilename(file);
        wb.Write();
    }
    {
        TXLSWorkbook wb;
        wb.SetFilename(file);
        wb.Read();
        // A group kept raw has no separate pictures to look at, so the test stops here instead of
        // failing on the lines after it.
        ASSERT_FALSE(wb.MSOPictures().IsKeptRaw());
        ASSERT_EQ(wb.MSOPictures().Count(), 1);
        EXPECT_EQ(wb.MSOPictures().GetPicture(0)->Data, redPng());
        EXPECT_EQ(wb.MSOPictures().GetPicture(0)->RefCount, 1u);
        TEscherDrawing &d = wb.GetSheet(0)->Drawing();
        ASSERT_TRUE(d.IsParsed()) << d.ParseError().toStdString();
        ASSERT_EQ(d.GetShapeCount(), 4);
        EXPECT_EQ(d.GetShape(0)->Note.Author, u"Me"_s);
        EXPECT_EQ(d.GetShape(0)->Text, u"Hello note"_s);
        EXPECT_EQ(d.GetShape(1)->Text, longText);
        EXPECT_EQ(d.GetShape(2)->Properties.GetBlipId(), 1);
        EXPECT_TRUE(d.GetShape(3)->Text.isEmpty());
        ASSERT_EQ(wb.MSOPictures().DGG().Count(), 1);
        // Four shapes and the root shape, which takes an id of its own.
        EXPECT_EQ(wb.MSOPictures().DGG().GetItem(0).ShapeCount, 5u);
    }
    // Compact separators and sorted cells give one fixed line of JSON that can be compared as
    // bytes.
    const auto py = testsupport::runPython(
        u"import sys, json, xlrd\n"
        "s = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)\n"
        "print(json.dumps([[r, c, n.author, n.text] for (r, c), n in sorted(s.cell_note_map.items())],"
        " separators=(',', ':')))\n"_s,
        {file});
    // xlrd keys notes by row, then column, while AddNote takes the column first: the note added at
    // (1, 2) comes out as [2,1]. Without output, as when Python can not import xlrd, the
    // comparison is left out.
    if (!py.out.isEmpty())
        EXPECT_EQ(py.out.trimmed(), QByteArray(R"([[2,1,"Me","Hello note"],[4,4,"",""]])"));

    // Skipping ends the test at this point, so this part stays last; the checks above have already
    // run and their failures still count.
    if (testsupport::sofficePath().isEmpty())
        GTEST_SKIP() << "soffice (LibreOffice) is not installed; the check is skipped";
    const auto r = testsupport::convertWithSoffice({file}, u"fods"_s, dir.path());
    QFile f(dir.filePath(u"shapes.fods"_s));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << r.out.toStdString() << r.err.toStdString();
    const QByteArray x = f.readAll();
    // The file holds two notes, but just the first was set to be shown, so one is expected.
    EXPECT_EQ(x.count("<office:annotation"), 1);
    EXPECT_TRUE(x.contains("Hello note"));
    EXPECT_EQ(x.count("<draw:image"), 1);
    EXPECT_TRUE(x.contains(longText.left(50).toUtf8()));
}

// Removing the last shape releases the drawing's cluster; the next new shape registers
// again with a new range of shape ids. A drawing that could not be taken apart refuses
// changes and keeps its records.
TEST(DrawingEdit, ClustersAndRefusals)
{
    // Declared before the drawings that point to it, so that it is destroyed after them.
    TMSOPictures pics;
    TEscherDrawing d(&pics, nullptr, nullptr);
    TShape *s = d.AddTextBox(u"x"_s);
    ASSERT_EQ(pics.DGG().Count(), 1);
    d.DeleteShapeById(s->ShapeId);
    EXPECT_EQ(pics.DGG().Count(), 0);
    // Drawing id 0 means that no cluster is registered.
    EXPECT_EQ(d.DrawingId(), 0u);
    EXPECT_FALSE(d.HasRecords());
    TShape *again = d.AddTextBox(u"y"_s);
    EXPECT_EQ(d.DrawingId(), 1u);
    // The drawing id 1 is free and given again, but the shape ids move on: 1024 to 2047 belonged
    // to the released cluster, so the root takes 2048 and the new box 2049.
    EXPECT_EQ(again->ShapeId, 2049u);
    EXPECT_THROW(d.AddPicture(1), EXLSError); // the store is empty

    TEscherDrawing kept(&pics, nullptr, nullptr);
    TMemoryRecordReader none;
    // Eight zero bytes are no drawing container. Loading them does not throw; it leaves the
    // drawing unparsed with its bytes kept.
    kept.LoadFromStream(QByteArray(8, '\0'), none);
    ASSERT_FALSE(kept.IsParsed());
    // Caught by hand because the message is compared too; without the failure in the body, a call
    // that does not throw would pass unnoticed.
    try {
        kept.AddNote(0, 0, u"n"_s, u"a"_s);
        ADD_FAILURE() << "no exception";
    } catch (const EXLSError &e) {
        EXPECT_EQ(e.message(), u"The drawing of this sheet can not be changed"_s);
    }
    std::vector<Rec> out;
    // Saved after the refused change, the drawing must still give back the one record it was
    // loaded from, byte for byte.
    kept.SaveToStream([&](std::uint16_t id, const QByteArray &x) { out.push_back({id, x}); });
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].Data, QByteArray(8, '\0'));
}

// Every factory makes its shape with the type, OBJ type, anchor and properties of its kind;
// controls carry their control object (which writes the OBJ record), captions their text.
// Written and read back, each shape keeps its kind and anchor.
TEST(DrawingEdit, FactoriesTable)
{
    TXLSWorkbook wb;
    TEscherDrawing &d = wb.GetSheet(0)->Drawing();
    struct Want {
        const char *what;
        // Runs when the loop reaches the row, not when the table is built. Shapes are therefore
        // added in table order, and a row's index is also its shape's index in the drawing.
        std::function<TShape *()> make;
        // Not enough to tell the kinds apart: 201 is shared by the controls and the chart, which
        // differ in their OBJ type.
        std::uint32_t type;
        int ot;
        TMSOObjCLIENTANCHOR anchor;
        std::vector<std::pair<int, std::uint32_t>> props; // a few of the kind's own
        QString text;
    };
    // Takes column before row for both corners: at(1, 1, 3, 5) spans columns 1 to 3 and rows 1 to
    // 5. The offsets inside the cells are not set; the loop expects them to be 0.
    const auto at = [](int c1, int r1, int c2, int r2) {
        TMSOObjCLIENTANCHOR a;
        a.Col1 = std::uint32_t(c1);
        a.Row1 = std::uint32_t(r1);
        a.Col2 = std::uint32_t(c2);
        a.Row2 = std::uint32_t(r2);
        return a;
    };
    const Want wants[] = {
        {"basic shape", [&] { return d.AddBasicShape(); }, 20, 1, at(1, 1, 3, 5),
         {{0x144, 4}, {0x17F, 0x00010000}, {0x1FF, 0x00100010}}, {}},
        {"auto shape", [&] { return d.AddAutoShape(); }, 183, 30, at(1, 1, 2, 5),
         {{0x181, 0x08000041}, {0x1C0, 0x08000040}}, {}},
        {"list box", [&] { return d.AddListBox(); }, 201, 18, at(3, 1, 5, 5),
         {{0x7F, 0x01040104}, {0x1FF, 0x00100010}}, {}},
        {"combo box", [&] { return d.AddComboBox(); }, 201, 20, at(3, 1, 5, 2),
         {{0x7F, 0x01040104}}, {}},
        {"auto-filter combo box", [&] { return d.AddAutofilterComboBox(); }, 201, 20,
         at(3, 1, 5, 2), {{0x7F, 0x01040104}}, {}},
        {"button", [&] { return d.AddButton(); }, 201, 7, at(3, 1, 4, 2),
         {{0xBF, 0x001A0008}, {0x183, 0x08000043}, {0x3BF, 0x00080008}}, u"Button"_s},
        {"check box", [&] { return d.AddCheckBox(); }, 201, 11, at(3, 1, 4, 2),
         {{0x7F, 0x01000100}, {0x17F, 0x00290029}, {0x1FF, 0x00080000}}, u"CheckBox"_s},
        {"radio button", [&] { return d.AddRadioButton(); }, 201, 12, at(3, 1, 4, 2),
         {{0x7F, 0x01000100}, {0x181, 0x08000041}}, u"RadioButton"_s},
        {"chart", [&] { return d.AddChart(); }, 201, 5, at(2, 1, 8, 16),
         {{0x181, 0x0800004E}, {0x23F, 0x00020000}}, {}},
    };
    // Keeps the ids in table order, to be compared with those read back from the file.
    std::vector<std::uint32_t> ids;
    for (const Want &w : wants) {
        SCOPED_TRACE(w.what);
        const TShape *s = w.make();
        ids.push_back(s->ShapeId);
        EXPECT_EQ(s->ShapeType, w.type);
        EXPECT_EQ(s->ObjectType, w.ot);
        EXPECT_EQ(s->Flags, 0x0A00u);
        EXPECT_EQ(s->Anchor.Col1, w.anchor.Col1);
        EXPECT_EQ(s->Anchor.Row1, w.anchor.Row1);
        EXPECT_EQ(s->Anchor.Col2, w.anchor.Col2);
        EXPECT_EQ(s->Anchor.Row2, w.anchor.Row2);
        EXPECT_EQ(s->Anchor.Col1Offset + s->Anchor.Row1Offset + s->Anchor.Col2Offset +
                      s->Anchor.Row2Offset, 0u);
        for (auto [id, value] : w.props)
            EXPECT_EQ(s->Properties.GetValue(id), qint64(value)) << std::hex << id;
        // The instance field in the header of a property table gives its number of entries. A
        // reader needs it to find where the entries end and the complex data begins.
        EXPECT_EQ(s->Properties.Instance(), s->Properties.Count());
        EXPECT_EQ(s->Text, w.text);
        // The OBJ record opens with the ftCmo of the shape's OBJ id and ends with ftEnd
        // (a list box ends with its list data).
        ASSERT_GE(s->ObjData.size(), 22);
        EXPECT_EQ(std::uint8_t(s->ObjData[0]), 0x15);
        EXPECT_EQ(std::uint8_t(s->ObjData[4]), w.ot);
        // The id is a little-endian 16-bit value behind the 4-byte header and the 2-byte type: id
        // 3 is stored as 03 00.
        EXPECT_EQ(std::uint8_t(s->ObjData[6]) | std::uint8_t(s->ObjData[7]) << 8, s->ObjectId);
        if (w.type == 201 && w.ot != 5)
            EXPECT_NE(s->Control, nullptr);
        std::vector<Rec> one;
        s->Write(one, nullptr);
        EXPECT_EQ(escherBytes(one), s->Size());
    }
    EXPECT_EQ(d.GetShapeCount(), int(std::size(wants)));
    // The auto-filter box has no cell link; the lists' default list data.
    const auto *filter = dynamic_cast<const TShapeControlListBox *>(d.GetShape(4)->Control.get());
    // Index 4 is the auto-filter row of the table; inserting a row before it moves this index. The
    // cast gives null for another class of control, so the test must stop before using the
    // pointer.
    ASSERT_NE(filter, nullptr);
    EXPECT_TRUE(filter->IsAutofilter());
    EXPECT_TRUE(filter->CellLink.IsEmpty());

    QTemporaryDir dir;
    const QString file = dir.filePath(u"factories.xls"_s);
    wb.SetFilename(file);
    wb.Write();
    TXLSWorkbook back;
    back.SetFilename(file);
    back.Read();
    TEscherDrawing &b = back.GetSheet(0)->Drawing();
    ASSERT_TRUE(b.IsParsed()) << b.ParseError().toStdString();
    // Must hold before the loop, which asks for a shape by the index of each row.
    ASSERT_EQ(b.GetShapeCount(), int(std::size(wants)));
    for (std::size_t i = 0; i < std::size(wants); ++i) {
        SCOPED_TRACE(wants[i].what);
        const TShape *s = b.GetShape(int(i));
        EXPECT_EQ(s->ShapeId, ids[i]);
        EXPECT_EQ(s->ObjectType, wants[i].ot);
        EXPECT_EQ(s->Anchor.Col2, wants[i].anchor.Col2);
        EXPECT_EQ(s->Text, wants[i].text);
        if (wants[i].type == 201 && wants[i].ot != 5)
            EXPECT_NE(s->Control, nullptr) << s->ControlError.toStdString();
    }
    // The sheet's lists must find the controls again after reading. The two combo boxes are the
    // plain one and the auto-filter one; with the chart and the two drawn shapes this accounts for
    // the nine rows.
    TControlObjects &controls = back.GetSheet(0)->ControlsObjects();
    EXPECT_EQ(controls.ListBoxes().Count(), 1);
    EXPECT_EQ(controls.ComboBoxes().Count(), 2);
    EXPECT_EQ(controls.Buttons().Count(), 1);
    EXPECT_EQ(controls.CheckBoxes().Count(), 1);
    EXPECT_EQ(controls.RadioButtons().Count(), 1);
    EXPECT_EQ(back.GetSheet(0)->DrawingCharts().Count(), 1);
}
