// The user-level items of a sheet's drawing: texts, notes and pictures bound to shapes.
#include "XLSDrawing.h"

#include "../XLSError.h"

#include <cfenv>
#include <cmath>

namespace {

// A fraction of a cell to steps of 1/scale: clamped to 0..1 (NaN is 0), nearest step with
// halves to even.
std::uint32_t offsetSteps(double v, double scale)
{
    if (!(v > 0))
        v = 0;
    if (v > 1)
        v = 1;
    return std::uint32_t(std::nearbyint(v * scale));
}

} // namespace

TShape *TDrwAnchor::Shape() const
{
    TShape *s = FDrawing->FindShape(FShapeId);
    if (!s)
        throw EXLSError(QStringLiteral("Shape #%1 is not in the drawing").arg(FShapeId));
    return s;
}

TShape *TDrwAnchor::changing() const
{
    TShape *s = Shape();
    FDrawing->MarkModified();
    return s;
}

void TDrwAnchor::SetCol1(int v) { changing()->Anchor.Col1 = std::uint32_t(std::clamp(v, 0, 255)); }
void TDrwAnchor::SetRow1(int v) { changing()->Anchor.Row1 = std::uint32_t(std::clamp(v, 0, 65535)); }
void TDrwAnchor::SetCol2(int v) { changing()->Anchor.Col2 = std::uint32_t(std::clamp(v, 0, 255)); }
void TDrwAnchor::SetRow2(int v) { changing()->Anchor.Row2 = std::uint32_t(std::clamp(v, 0, 65535)); }
void TDrwAnchor::SetCol1Offset(double v) { changing()->Anchor.Col1Offset = offsetSteps(v, 1024); }
void TDrwAnchor::SetCol2Offset(double v) { changing()->Anchor.Col2Offset = offsetSteps(v, 1024); }
void TDrwAnchor::SetRow1Offset(double v) { changing()->Anchor.Row1Offset = offsetSteps(v, 256); }
void TDrwAnchor::SetRow2Offset(double v) { changing()->Anchor.Row2Offset = offsetSteps(v, 256); }

void TDrwAnchor::SetFlipHorizontal(bool v)
{
    TShape *s = changing();
    s->Flags = v ? (s->Flags | 0x40) : (s->Flags & ~0x40u);
}

void TDrwAnchor::SetFlipVertical(bool v)
{
    TShape *s = changing();
    s->Flags = v ? (s->Flags | 0x80) : (s->Flags & ~0x80u);
}

void TDrwText::SetText(const QString &text)
{
    TShape *s = Shape();
    FDrawing->SetShapeText(s, text);
}

QString TDrwText::Name() const
{
    const QString n = Shape()->Properties.GetComplexString(0x0380);
    return n.isEmpty() ? FName : n;
}

void TDrwText::SetName(const QString &name)
{
    TShape *s = Shape();
    if (!s->Properties.GetComplexString(0x0380).isEmpty()) {
        FDrawing->MarkModified();
        s->Properties.SetComplexString(0x0380, name);
    }
    FName = name;
}

double TDrwText::margin(int id) const
{
    return double(Shape()->Properties.GetValue(id)) / 360000.0;
}

void TDrwText::setMargin(int id, double cm)
{
    TShape *s = Shape();
    if (s->Properties.GetValue(id) < 0)
        return;
    FDrawing->MarkModified();
    s->Properties.SetValue(id, std::uint32_t(std::llround(cm * 360000.0)));
}

void TDrwNote::SetCellCol(int v) { changing()->Note.Col = std::clamp(v, 0, 255); }
void TDrwNote::SetCellRow(int v) { changing()->Note.Row = std::clamp(v, 0, 65535); }
void TDrwNote::SetAuthor(const QString &v) { changing()->Note.Author = v.left(255); }

void TDrwNote::SetAlwaysVisible(bool v)
{
    TShape *s = changing();
    s->Note.Options = v ? (s->Note.Options | 0x0002) : (s->Note.Options & ~0x0002);
    s->Shown = v;
}

int TDrwPicture::PictureId() const
{
    return int(Shape()->Properties.GetValue(0x0104));
}

void TDrwPicture::SetPictureId(int v)
{
    const int count = FPictures ? FPictures->Count() : 0;
    if (v < 0 || v > count)
        throw EXLSError("Picture Id out of range.");
    TShape *s = changing();
    QString name;
    if (v > 0) {
        name = FPictures->GetPicture(v - 1)->FileName;
        name = name.mid(std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\')) + 1);
    }
    if (s->Properties.GetComplexString(0x0105).isEmpty() && s->Properties.GetValue(0x0105) < 0)
        s->Properties.AddComplexString(0x0105, name);
    else
        s->Properties.SetComplexString(0x0105, name);
    if (s->Properties.GetBlipId() >= 0)
        s->Properties.SetBlipId(std::uint32_t(v));
    else
        s->Properties.AddValue(0x0104, std::uint32_t(v), true);
    s->Properties.UpdateInstance();
}

void TDrwPicture::SetPictureName(const QString &name)
{
    const QString upper = name.toUpper();
    for (int i = 0; FPictures && i < FPictures->Count(); ++i) {
        QString n = FPictures->GetPicture(i)->FileName;
        n = n.mid(std::max(n.lastIndexOf(u'/'), n.lastIndexOf(u'\\')) + 1);
        if (n.toUpper() == upper || FPictures->GetPicture(i)->FileName.toUpper() == upper) {
            SetPictureId(i + 1);
            return;
        }
    }
    throw EXLSError(QStringLiteral("Can not find picture: ") + name);
}

TDrwText *TDrwTexts::Add(const QString &text)
{
    TShape *s = FDrawing->AddTextBox(text);
    FItems.push_back(std::make_unique<TDrwText>(FDrawing, s->ShapeId, QStringLiteral("Text "), ++FNextId));
    return FItems.back().get();
}

TDrwText *TDrwTexts::AddFromShape(TShape *shape)
{
    FItems.push_back(std::make_unique<TDrwText>(FDrawing, shape->ShapeId, QStringLiteral("Text "), ++FNextId));
    return FItems.back().get();
}

TDrwNote *TDrwNotes::Add(int col, int row, const QString &text, const QString &author)
{
    TShape *s = FDrawing->AddNote(col, row, text, author);
    FItems.push_back(std::make_unique<TDrwNote>(FDrawing, s->ShapeId, QStringLiteral("Note "), ++FNextId));
    return FItems.back().get();
}

TDrwNote *TDrwNotes::AddFromShape(TShape *shape)
{
    FItems.push_back(std::make_unique<TDrwNote>(FDrawing, shape->ShapeId, QStringLiteral("Note "), ++FNextId));
    return FItems.back().get();
}

TDrwPicture *TDrwPictures::Add(int pictureId)
{
    TShape *s = FDrawing->AddPicture(pictureId);
    FItems.push_back(std::make_unique<TDrwPicture>(FDrawing, FDrawing->Pictures(), s->ShapeId,
                                                   QStringLiteral("Picture "), ++FNextId));
    return FItems.back().get();
}

TDrwPicture *TDrwPictures::AddFromShape(TShape *shape)
{
    FItems.push_back(std::make_unique<TDrwPicture>(FDrawing, FDrawing->Pictures(), shape->ShapeId,
                                                   QStringLiteral("Picture "), ++FNextId));
    return FItems.back().get();
}

TDrawingObjects::TDrawingObjects(void *, TXFonts *, TFormulaHandler *, TEscherDrawing *drawing)
    : FDrawing(drawing)
{
    FTexts.FDrawing = FNotes.FDrawing = FPictures.FDrawing = drawing;
    if (drawing) {
        drawing->OnShapeFiled = [this](TShape *s) { FileShape(s); };
        drawing->OnShapeRemoved = [this](std::uint32_t id) {
            FTexts.ShapeRemoved(id);
            FNotes.ShapeRemoved(id);
            FPictures.ShapeRemoved(id);
        };
    }
}

void TDrawingObjects::Clear()
{
    FTexts.Forget();
    FNotes.Forget();
    FPictures.Forget();
}

void TDrawingObjects::FileShape(TShape *shape)
{
    // Only top-level cell-anchored shapes are items; a drawing read again files its shapes
    // again, each once.
    if (!FDrawing || FDrawing->FindShape(shape->ShapeId) != shape)
        return;
    if (FTexts.HasShape(shape->ShapeId) || FNotes.HasShape(shape->ShapeId) ||
        FPictures.HasShape(shape->ShapeId))
        return;
    if (shape->ShapeType == 75)
        FPictures.AddFromShape(shape);
    else if (shape->ShapeType == 202 && shape->HasObj && shape->ObjectType == 25)
        FNotes.AddFromShape(shape);
    else if (shape->ShapeType == 202)
        FTexts.AddFromShape(shape);
}
