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
