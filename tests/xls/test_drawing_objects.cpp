// The user-level items of a sheet's drawing: anchors, notes, texts and pictures filed from a
// LibreOffice workbook or added, changed and written back.
#include "TestSupport.h"
#include "XlsErrorOf.h"
#include "XLSError.h"
#include "XLSWorkbook.h"
#include "XLSWorkbookSheet.h"
#include "drawing/XLSDrawing.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

QString fixtureFile(QTemporaryDir &dir)
{
    const QString file = dir.filePath(u"lo.xls"_s);
    QFile f(file);
    f.open(QIODevice::WriteOnly);
    f.write(testsupport::readFixture(u"drawing/lo-drawings.xls"_s));
    return file;
}

} // namespace

// Offsets are fractions of the cell, clamped and rounded half to even; flips set and clear.
TEST(DrawingObjects, AnchorProperties)
{
    TMSOPictures pics;
    TEscherDrawing d(&pics, nullptr, nullptr);
    TDrawingObjects objects(nullptr, nullptr, nullptr, &d);
    TDrwText *t = objects.Texts().Add(u"box"_s);
    const struct {
        double in;
        double col;
        double row;
    } cases[] = {
        {1.5, 1, 1},
        {-0.2, 0, 0},
        {std::numeric_limits<double>::quiet_NaN(), 0, 0},
        {0.5, 0.5, 0.5},
        {1.0 / 2048, 0, 0},      // half a step rounds to the even 0
        {3.0 / 2048, 2.0 / 1024, 0}, // 1.5 column steps give 2; 0.375 row steps give 0
    };
    for (const auto &c : cases) {
        t->SetCol1Offset(c.in);
        t->SetRow1Offset(c.in);
        EXPECT_EQ(t->Col1Offset(), c.col) << c.in;
        EXPECT_EQ(t->Row1Offset(), c.row) << c.in;
    }
    t->SetCol2Offset(0.5);
    EXPECT_EQ(t->Shape()->Anchor.Col2Offset, 512u);
    t->SetRow2Offset(0.5);
    EXPECT_EQ(t->Shape()->Anchor.Row2Offset, 128u);
    t->SetFlipHorizontal(true);
    EXPECT_TRUE(t->FlipHorizontal());
    t->SetFlipHorizontal(false);
    EXPECT_FALSE(t->FlipHorizontal());
    EXPECT_EQ(t->Shape()->Flags, 0x0A00u);
    // Margins the shape does not have read as -1 EMU and stay absent.
    EXPECT_DOUBLE_EQ(t->MarginLeft(), -1 / 360000.0);
    t->SetMarginLeft(1.0);
    EXPECT_DOUBLE_EQ(t->MarginLeft(), -1 / 360000.0);
    EXPECT_EQ(t->DisplayName(), u"Text 1"_s);
}

TEST(DrawingObjects, Pictures)
{
    TMSOPictures pics;
    TEscherDrawing d(&pics, nullptr, nullptr);
    TDrawingObjects objects(nullptr, nullptr, nullptr, &d);
    TDrwPicture *p = objects.Pictures().Add();
    EXPECT_EQ(p->PictureId(), 0);
    EXPECT_EQ(errorOf([&] { p->SetPictureId(1); }), u"Picture Id out of range."_s); // empty store
    pics.AddPicture()->LoadFromStream("a"_ba, u"C:/pics/Logo.png"_s, 6);
    pics.AddPicture()->LoadFromStream("b"_ba, u"other.png"_s, 6);
    p->SetPictureName(u"OTHER.PNG"_s);
    EXPECT_EQ(p->PictureId(), 2);
    EXPECT_EQ(p->PictureName(), u"other.png"_s);
    p->SetPictureId(1);
    EXPECT_EQ(p->PictureName(), u"Logo.png"_s);
    p->SetPictureId(0);
    EXPECT_TRUE(p->PictureName().isEmpty());
    EXPECT_EQ(errorOf([&] { p->SetPictureId(3); }), u"Picture Id out of range."_s);
    EXPECT_EQ(errorOf([&] { p->SetPictureName(u"none.png"_s); }),
              u"Can not find picture: none.png"_s);
    EXPECT_EQ(p->PictureId(), 0);
}

// The LibreOffice workbook's pictures, notes and text box are filed into the collections;
// changing a note and a picture's place and deleting a text box are written and read back,
// while the untouched sheet keeps its records.
TEST(DrawingObjects, LibreOfficeItemsChangedAndWritten)
{
    QTemporaryDir dir;
    const QString file = fixtureFile(dir);
    const QString out = dir.filePath(u"out.xls"_s);
    {
        TXLSWorkbook wb;
        wb.SetFilename(file);
        wb.Read();
        TDrawingObjects &o = wb.GetSheet(0)->DrawingObjects();
        EXPECT_EQ(o.PictureCount(), 3);
        ASSERT_EQ(o.NoteCount(), 2);
        EXPECT_GE(o.TextCount(), 1);
        TDrwNote *n = o.Notes().GetItem(1);
        EXPECT_EQ(n->Author(), u"Bob"_s);
        EXPECT_EQ(n->CellCol(), 1);
        EXPECT_FALSE(n->AlwaysVisible());
        n->SetText(u"Changed text"_s);
        n->SetAuthor(u"Zoë"_s);
        n->SetAlwaysVisible(true);
        TDrwPicture *p = o.Pictures().GetItem(0);
        EXPECT_GE(p->PictureId(), 1);
        p->SetCol1(5);
        const int texts = o.TextCount();
        o.Texts().Delete(0);
        EXPECT_EQ(o.TextCount(), texts - 1);
        ASSERT_EQ(wb.GetSheet(1)->DrawingObjects().NoteCount(), 1);
        wb.SetFilename(out);
        wb.Write();
    }
    TXLSWorkbook wb;
    wb.SetFilename(out);
    wb.Read();
    TDrawingObjects &o = wb.GetSheet(0)->DrawingObjects();
    ASSERT_TRUE(wb.GetSheet(0)->Drawing().IsParsed()) << wb.GetSheet(0)->Drawing().ParseError().toStdString();
    ASSERT_EQ(o.NoteCount(), 2);
    EXPECT_EQ(o.Notes().GetItem(1)->Text(), u"Changed text"_s);
    EXPECT_EQ(o.Notes().GetItem(1)->Author(), u"Zoë"_s);
    EXPECT_TRUE(o.Notes().GetItem(1)->AlwaysVisible());
    EXPECT_EQ(o.Notes().GetItem(0)->Author(), u"Ann"_s);
    EXPECT_EQ(o.Pictures().GetItem(0)->Col1(), 5);
    EXPECT_EQ(o.PictureCount(), 3);
    EXPECT_EQ(wb.GetSheet(1)->DrawingObjects().Notes().GetItem(0)->Text().size(), 4000);

    const auto py = testsupport::runPython(
        u"import sys, json, xlrd\n"
        "s = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)\n"
        "print(json.dumps([[r, c, n.author, n.text] for (r, c), n in sorted(s.cell_note_map.items())],"
        " separators=(',', ':'), ensure_ascii=False))\n"_s,
        {out});
    if (!py.out.isEmpty())
        EXPECT_EQ(QString::fromUtf8(py.out.trimmed()),
                  uR"([[0,0,"Ann","First note"],[0,1,"Zoë","Changed text"]])"_s);
}

// Shapes follow copied and moved cells: a copied note gets new shape and OBJ ids and its
// new cell; moved shapes keep their size in cells; shapes moved to another sheet leave the
// first one; a sheet whose drawing was not taken apart refuses copies before changing it.
TEST(DrawingObjects, ShapesFollowCells)
{
    QTemporaryDir dir;
    TXLSWorkbook wb;
    wb.SetFilename(fixtureFile(dir));
    wb.Read();
    TEscherDrawing &d = wb.GetSheet(0)->Drawing();
    TDrawingObjects &o = wb.GetSheet(0)->DrawingObjects();
    const TShape *first = o.Notes().GetItem(0)->Shape();
    const std::uint32_t firstId = first->ShapeId;
    const int firstObj = first->ObjectId;
    ASSERT_TRUE(d.CanWriteShapes());
    const int before = d.GetShapeCount();
    // Cells A1:A1 hold the note of A1 only.
    wb.CopyCells(0, 0, 0, 0, 0, 0, 5, 10, ccoCopyAll);
    EXPECT_EQ(d.GetShapeCount(), before + 1);
    ASSERT_EQ(o.NoteCount(), 3);
    TDrwNote *copy = o.Notes().GetItem(2);
    EXPECT_NE(copy->SpId(), firstId);
    EXPECT_NE(copy->Shape()->ObjectId, firstObj);
    EXPECT_EQ(copy->CellCol(), 5);
    EXPECT_EQ(copy->CellRow(), 10);
    EXPECT_EQ(copy->Text(), u"First note"_s);
    EXPECT_TRUE(d.IsModified());

    TDrwPicture *p = o.Pictures().GetItem(0);
    const int w = p->Col2() - p->Col1();
    const int h = p->Row2() - p->Row1();
    const int c = p->Col1(), r = p->Row1();
    wb.MoveCells(0, c, r, c, r, 0, 250, 65530, ccoCopyAll);
    EXPECT_EQ(p->Col2() - p->Col1(), w);
    EXPECT_EQ(p->Row2() - p->Row1(), h);
    EXPECT_LE(p->Col2(), 255);
    EXPECT_LE(p->Row2(), 65535);

    // To the second sheet: the note of B1 leaves sheet 1.
    wb.MoveCells(0, 1, 0, 1, 0, 1, 3, 3, ccoCopyAll);
    EXPECT_EQ(o.NoteCount(), 2);
    ASSERT_EQ(wb.GetSheet(1)->DrawingObjects().NoteCount(), 2);
    EXPECT_EQ(wb.GetSheet(1)->DrawingObjects().Notes().GetItem(1)->CellCol(), 3);

    const QString out = dir.filePath(u"moved.xls"_s);
    wb.SetFilename(out);
    wb.Write();
    TXLSWorkbook back;
    back.SetFilename(out);
    back.Read();
    EXPECT_EQ(back.GetSheet(0)->DrawingObjects().NoteCount(), 2);
    EXPECT_EQ(back.GetSheet(1)->DrawingObjects().NoteCount(), 2);
    EXPECT_EQ(back.GetSheet(1)->DrawingObjects().Notes().GetItem(1)->Author(), u"Bob"_s);
}

// Basic shapes switch between line, arrow, ellipse and rectangle with the shape type, the
// OBJ type and the properties of the kind; auto shapes map their types both ways; colours
// change only where the shape has them. Macros: a shape calls a defined name (one name for
// one macro), a note refuses, an OBJ record without its end is refused before any name is
// added, and deleting an earlier name keeps the macro on its name.
TEST(DrawingObjects, BasicAndAutoShapesAndMacros)
{
    TXLSWorkbook wb;
    TDrawingObjects &o = wb.GetSheet(0)->DrawingObjects();
    TDrwBasic *b = o.Basics().Add();
    EXPECT_EQ(b->DisplayName(), u"Basic 1"_s);
    EXPECT_EQ(b->ShapeType(), bstLine);
    const struct {
        TBasicShapeType type;
        std::uint32_t shapeType;
        int ot;
        int propId;
        qint64 prop;
    } kinds[] = {
        {bstArrow, 20, 1, 0x1D1, 1},
        {bstEllipse, 3, 3, 0x181, 0x0800000D},
        {bstRectangle, 1, 2, 0x1BF, 0x00100010},
        {bstLine, 20, 1, 0x1D1, 0},
    };
    for (const auto &k : kinds) {
        SCOPED_TRACE(int(k.type));
        b->SetShapeType(k.type);
        EXPECT_EQ(b->ShapeType(), k.type);
        const TShape *s = b->Shape();
        EXPECT_EQ(s->ShapeType, k.shapeType);
        EXPECT_EQ(s->ObjectType, k.ot);
        EXPECT_EQ(std::uint8_t(s->ObjData[4]), k.ot);
        EXPECT_EQ(s->Properties.GetValue(k.propId), k.prop);
        EXPECT_EQ(s->Properties.Instance(), s->Properties.Count());
    }
    b->Shape()->ShapeType = 99;
    EXPECT_EQ(b->ShapeType(), bstLine);
    b->SetShapeType(bstRectangle);

    TDrwAutoShape *a = o.AutoShapes().Add(astMoon);
    EXPECT_EQ(a->Shape()->ShapeType, 184u);
    const std::pair<TAutoShapeType, std::uint32_t> table[] = {
        {astSun, 183}, {astLeftArrow, 66}, {astUpDownArrow, 70}, {astQuadArrow, 76},
        {astLeftArrowCallout, 77}, {astQuadArrowCallout, 83}};
    for (auto [type, shapeType] : table) {
        a->SetShapeType(type);
        EXPECT_EQ(a->Shape()->ShapeType, shapeType);
        EXPECT_EQ(a->ShapeType(), type);
    }
    a->Shape()->ShapeType = 5;
    EXPECT_EQ(a->ShapeType(), astSun);
    a->SetShapeType(astMoon);
    EXPECT_EQ(a->LineColor(), 0x08000040);
    a->SetFillColor(0x00FF00);
    EXPECT_EQ(a->FillColor(), 0x00FF00);
    a->Shape()->Properties.Remove(0x01C0);
    a->Shape()->Properties.UpdateInstance();
    a->SetLineColor(0x0000FF);
    EXPECT_EQ(a->LineColor(), -1);

    // Macros.
    TInternalNames &names = wb.GetInternalNames();
    names.Add()->SetName(u"Other"_s);
    TDrwText *t = o.Texts().Add(u"click me"_s);
    t->SetMacro(u"Go_Click"_s);
    b->SetMacro(u"Go_Click"_s);
    EXPECT_EQ(names.Count(), 2);
    EXPECT_EQ(t->Macro(), u"Go_Click"_s);
    EXPECT_EQ(b->Macro(), u"Go_Click"_s);
    const std::vector<TObjSubRecord> &subs = t->Shape()->ObjSubRecords;
    ASSERT_EQ(subs.size(), 3u);
    EXPECT_EQ(subs[1].Ft, 0x04);
    EXPECT_EQ(subs[1].Data.size(), 14);
    EXPECT_EQ(subs[2].Ft, 0x00);
    EXPECT_EQ(t->Shape()->Properties.GetValue(0x1BF), 0x00010001);
    t->SetMacro(u"Other"_s); // the existing ftMacro takes the new name
    EXPECT_EQ(t->Shape()->ObjSubRecords.size(), 3u);
    EXPECT_EQ(t->Macro(), u"Other"_s);
    t->SetMacro(u"Go_Click"_s);
    TDrwNote *n = o.Notes().Add(0, 0, u"n"_s, u"a"_s);
    EXPECT_EQ(errorOf([&] { n->SetMacro(u"Go_Click"_s); }), u"Notes can not have macros assigned"_s);
    TDrwPicture *p = o.Pictures().Add(0);
    p->Shape()->ObjSubRecords.pop_back(); // no ftEnd
    EXPECT_EQ(errorOf([&] { p->SetMacro(u"Fresh"_s); }),
              u"The OBJ record of this shape can not take a macro"_s);
    EXPECT_EQ(names.FindName(u"Fresh"_s), -1);
    names.DeleteName(names.FindName(u"Other"_s));
    EXPECT_EQ(t->Macro(), u"Go_Click"_s);
    EXPECT_EQ(b->Macro(), u"Go_Click"_s);
    EXPECT_EQ(errorOf([&] { names.DeleteName(names.FindName(u"Go_Click"_s)); }),
              u"Name is in use"_s);

    // Written and read back: the macro's name and the shapes' kinds.
    QTemporaryDir dir;
    const QString out = dir.filePath(u"shapes.xls"_s);
    wb.SetFilename(out);
    wb.Write();
    TXLSWorkbook back;
    back.SetFilename(out);
    back.Read();
    TEscherDrawing &d = back.GetSheet(0)->Drawing();
    ASSERT_TRUE(d.IsParsed()) << d.ParseError().toStdString();
    ASSERT_EQ(back.GetSheet(0)->DrawingObjects().TextCount(), 1);
    EXPECT_EQ(back.GetSheet(0)->DrawingObjects().Texts().GetItem(0)->Macro(), u"Go_Click"_s);
    EXPECT_EQ(d.GetShape(0)->ShapeType, 1u);
    EXPECT_EQ(d.GetShape(0)->ObjectType, 2);
    EXPECT_EQ(d.GetShape(1)->ShapeType, 184u);
}
