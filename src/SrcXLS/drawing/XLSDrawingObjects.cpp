// The user-level items of a sheet's drawing: texts, notes, pictures, basic shapes and auto
// shapes bound to shapes.
#include "XLSDrawing.h"
#include "XLSEscherIO.h"

#include "../XLSError.h"
#include "../XLSFormulaHandler.h"
#include "../XLSWorkbook.h"
#include "../XLSWorkbookSheet.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <iterator>

namespace {

// A fraction of a cell to steps of 1/scale: clamped to 0..1 (NaN is 0), nearest step with
// halves to even.
std::uint32_t offsetSteps(double v, double scale)
{
    // Written as a negation so that NaN, for which any comparison is false, becomes 0 as well. 0.5
    // gives 512 at a scale of 1024 and 128 at 256.
    if (!(v > 0))
        v = 0;
    if (v > 1)
        v = 1;
    return std::uint32_t(std::nearbyint(v * scale));
}

} // namespace

// An item keeps the shape's id instead of a pointer and looks it up at each use, so one whose
// shape has been removed raises here.
TShape *TDrwAnchor::Shape() const
{
    TShape *s = FDrawing->FindShape(FShapeId);
    if (!s)
        throw EXLSError(QStringLiteral("Shape #%1 is not in the drawing").arg(FShapeId));
    return s;
}

// For setters: the drawing is marked as modified only once the shape has been found.
TShape *TDrwAnchor::changing() const
{
    TShape *s = Shape();
    FDrawing->MarkModified();
    return s;
}

// Columns are held to 0..255 and rows to 0..65535, the size of a BIFF8 sheet: 300 becomes column
// 255 instead of raising.
void TDrwAnchor::SetCol1(int v) { changing()->Anchor.Col1 = std::uint32_t(std::clamp(v, 0, 255)); }
void TDrwAnchor::SetRow1(int v) { changing()->Anchor.Row1 = std::uint32_t(std::clamp(v, 0, 65535)); }
void TDrwAnchor::SetCol2(int v) { changing()->Anchor.Col2 = std::uint32_t(std::clamp(v, 0, 255)); }
void TDrwAnchor::SetRow2(int v) { changing()->Anchor.Row2 = std::uint32_t(std::clamp(v, 0, 65535)); }
// Column offsets count in 1/1024 of the cell's width, row offsets in 1/256 of its height, so the
// middle is 512 for a column and 128 for a row.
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

void TDrwCustom::SetMacro(const QString &name)
{
    TShape *s = Shape();
    if (s->Control)
        throw EXLSError("The OBJ record of this shape can not take a macro");
    // Works on a copy, so the checks below can raise with the shape still unchanged.
    std::vector<TObjSubRecord> subs = s->ObjSubRecords;
    auto macro = std::find_if(subs.begin(), subs.end(), [](const TObjSubRecord &r) { return r.Ft == 0x04; });
    // A new macro entry has to go in front of the closing entry 0x00. Without that entry at the
    // end there is no place for it.
    if (macro == subs.end() && (subs.empty() || subs.back().Ft != 0x00))
        throw EXLSError("The OBJ record of this shape can not take a macro");
    // Everything is checked: the name may be added now.
    FDrawing->MarkModified();
    const QByteArray data = controlmacro::ForMacro(Names, name, SheetCount ? SheetCount() : 1);
    if (macro != subs.end()) {
        macro->Data = data;
    } else {
        // The closing entry is taken off and put back behind the macro, so that it stays last.
        subs.pop_back();
        subs.push_back({0x04, data});
        subs.push_back({0x00, QByteArray()});
    }
    s->ObjSubRecords = subs;
    // The shape holds these entries as a list and as record bytes; both are set together so that
    // they agree.
    s->ObjData = escher::ObjRecordData(subs);
    s->SetMacroFlags();
}

QString TDrwCustom::Macro() const
{
    for (const TObjSubRecord &r : Shape()->ObjSubRecords)
        if (r.Ft == 0x04) {
            const int index = controlmacro::NameIndex(r.Data);
            // The index counts from 1. Zero, an index past the end of the list or a missing name
            // table all give an empty name.
            if (index <= 0 || !Names || index > Names->InternalNames().Count())
                return QString();
            return Names->InternalNames().GetItem(index - 1)->GetName();
        }
    return QString();
}

void TDrwNote::SetMacro(const QString &)
{
    throw EXLSError("Notes can not have macros assigned");
}

void TDrwText::SetText(const QString &text)
{
    TShape *s = Shape();
    FDrawing->SetShapeText(s, text);
}

QString TDrwText::Name() const
{
    // A name stored in the shape comes first; otherwise the item's own FName is used.
    const QString n = Shape()->Properties.GetComplexString(0x0380);
    return n.isEmpty() ? FName : n;
}

void TDrwText::SetName(const QString &name)
{
    TShape *s = Shape();
    // The shape is changed only if it already has a name. Otherwise the new name is kept in this
    // item, and the drawing is not marked as modified.
    if (!s->Properties.GetComplexString(0x0380).isEmpty()) {
        FDrawing->MarkModified();
        s->Properties.SetComplexString(0x0380, name);
    }
    FName = name;
}

double TDrwText::margin(int id) const
{
    // 360000 units make a centimetre, so a stored 90000 is 0.25.
    return double(Shape()->Properties.GetValue(id)) / 360000.0;
}

void TDrwText::setMargin(int id, double cm)
{
    TShape *s = Shape();
    // Only a margin already in the property table is changed; an absent one is not added, and the
    // drawing stays unmodified.
    if (s->Properties.GetValue(id) < 0)
        return;
    FDrawing->MarkModified();
    s->Properties.SetValue(id, std::uint32_t(std::llround(cm * 360000.0)));
}

void TDrwNote::SetCellCol(int v) { changing()->Note.Col = std::clamp(v, 0, 255); }
void TDrwNote::SetCellRow(int v) { changing()->Note.Row = std::clamp(v, 0, 65535); }
// The author is cut to 255 characters; cell column and row are clamped the same way as an
// anchor's.
void TDrwNote::SetAuthor(const QString &v) { changing()->Note.Author = v.left(255); }

void TDrwNote::SetAlwaysVisible(bool v)
{
    TShape *s = changing();
    // The option bit and Shown express the same state and have to change together.
    s->Note.Options = v ? (s->Note.Options | 0x0002) : (s->Note.Options & ~0x0002);
    s->Shown = v;
}

int TDrwPicture::PictureId() const
{
    // Counts from 1 in the group's picture list, with 0 for no picture; -1 means the shape has no
    // such property.
    return int(Shape()->Properties.GetValue(0x0104));
}

void TDrwPicture::SetPictureId(int v)
{
    const int count = FPictures ? FPictures->Count() : 0;
    // Checked before the shape is touched, so a bad number leaves the drawing unmodified. 0 is
    // allowed and leaves the name empty.
    if (v < 0 || v > count)
        throw EXLSError("Picture Id out of range.");
    TShape *s = changing();
    QString name;
    if (v > 0) {
        name = FPictures->GetPicture(v - 1)->FileName;
        // Keeps what follows the last slash of either kind: "pics/a.png" becomes "a.png". Without
        // a slash lastIndexOf gives -1, and the whole name stays.
        name = name.mid(std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\')) + 1);
    }
    // An empty string alone does not show that the property is missing, so GetValue is asked too.
    // Adding it a second time would leave a duplicate.
    if (s->Properties.GetComplexString(0x0105).isEmpty() && s->Properties.GetValue(0x0105) < 0)
        s->Properties.AddComplexString(0x0105, name);
    else
        s->Properties.SetComplexString(0x0105, name);
    if (s->Properties.GetBlipId() >= 0)
        s->Properties.SetBlipId(std::uint32_t(v));
    else
        s->Properties.AddValue(0x0104, std::uint32_t(v), true);
    // One or two properties may have been added, and the table's instance must match their number.
    s->Properties.UpdateInstance();
}

void TDrwPicture::SetPictureName(const QString &name)
{
    // A picture matches by its bare file name or its full stored name, in any letter case, and the
    // first match wins. Without a picture list the loop does not run and the name counts as not
    // found.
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

TBasicShapeType TDrwBasic::ShapeType() const
{
    const TShape *s = Shape();
    switch (s->ShapeType) {
    case 1: return bstRectangle;
    case 3: return bstEllipse;
    // Lines and arrows share shape type 20; property 0x01D1 tells them apart, as SetShapeType
    // writes it.
    case 20: return s->Properties.GetValue(0x01D1) == 1 ? bstArrow : bstLine;
    default: return bstLine;
    }
}

// Replaces the whole property table with the defaults of the new kind, so colours or a name set
// before are gone.
void TDrwBasic::SetShapeType(TBasicShapeType type)
{
    TShape *s = changing();
    const bool line = type == bstLine || type == bstArrow;
    s->ShapeType = line ? 20 : type == bstEllipse ? 3 : 1;
    const int ot = line ? 1 : type == bstEllipse ? 3 : 2;
    s->ObjectType = ot;
    // The object type is held in three places: ObjectType, entry 0x15 of the list and the record
    // bytes. All three are brought in line here.
    for (TObjSubRecord &r : s->ObjSubRecords)
        if (r.Ft == 0x15 && r.Data.size() >= 2) {
            r.Data[0] = char(ot);
            r.Data[1] = 0;
        }
    // Changes the bytes only if they start with entry 0x15. Its id and length take the first four
    // bytes, so the object type is at 4 and 5.
    if (s->ObjData.size() >= 6 && std::uint8_t(s->ObjData[0]) == 0x15 && s->ObjData[1] == 0) {
        s->ObjData[4] = char(ot);
        s->ObjData[5] = 0;
    }
    TOPT p;
    if (line) {
        p.AddValue(0xBF, 0x00080008);
        p.AddValue(0x144, 4);
        p.AddValue(0x17F, 0x00010000);
        p.AddValue(0x1BF, 0x00100000);
        p.AddValue(0x1C0, 0x08000040);
        p.AddValue(0x1D1, type == bstArrow ? 1 : 0);
        p.AddValue(0x1FF, 0x00100010);
    } else {
        p.AddValue(0xBF, 0x00080008);
        p.AddValue(0x181, 0x0800000D);
        p.AddValue(0x1BF, 0x00100010);
        p.AddValue(0x1C0, 0x08000040);
    }
    // The table was filled with AddValue, which leaves the count alone; it has to be set before
    // the table is written.
    p.UpdateInstance();
    s->Properties = p;
}

namespace {

// Auto shape types in the order of TAutoShapeType.
constexpr std::uint32_t kAutoShapeTypes[] = {183, 184, 66, 67, 68, 69, 70, 76,
                                             77, 78, 79, 80, 81, 82, 83};

} // namespace

TAutoShapeType TDrwAutoShape::ShapeType() const
{
    const std::uint32_t t = Shape()->ShapeType;
    // The place in the table is the enum value: shape type 66 is at index 2. A shape type not
    // listed is reported as astSun.
    for (std::size_t i = 0; i < std::size(kAutoShapeTypes); ++i)
        if (kAutoShapeTypes[i] == t)
            return TAutoShapeType(i);
    return astSun;
}

void TDrwAutoShape::SetShapeType(TAutoShapeType type)
{
    const std::size_t i = std::size_t(type);
    // A value outside the table falls back to 183, its first entry.
    changing()->ShapeType = i < std::size(kAutoShapeTypes) ? kAutoShapeTypes[i] : 183;
}

void TDrwAutoShape::setColor(int id, std::uint32_t v)
{
    TShape *s = Shape();
    // A colour the shape does not have is not added, and the drawing then stays unmodified.
    if (s->Properties.GetValue(id) < 0)
        return;
    FDrawing->MarkModified();
    s->Properties.SetValue(id, v);
}

TDrwText *TDrwTexts::Add(const QString &text)
{
    // The drawing creates the shape; the item made for it keeps only its id. The other lists add
    // their items in the same way.
    TShape *s = FDrawing->AddTextBox(text);
    return adopt(std::make_unique<TDrwText>(FDrawing, s->ShapeId, QStringLiteral("Text "), ++FNextId));
}

TDrwText *TDrwTexts::AddFromShape(TShape *shape)
{
    // For a shape already in the drawing: an item is made, but no new shape.
    return adopt(std::make_unique<TDrwText>(FDrawing, shape->ShapeId, QStringLiteral("Text "), ++FNextId));
}

TDrwNote *TDrwNotes::Add(int col, int row, const QString &text, const QString &author)
{
    TShape *s = FDrawing->AddNote(col, row, text, author);
    return adopt(std::make_unique<TDrwNote>(FDrawing, s->ShapeId, QStringLiteral("Note "), ++FNextId));
}

TDrwNote *TDrwNotes::AddFromShape(TShape *shape)
{
    return adopt(std::make_unique<TDrwNote>(FDrawing, shape->ShapeId, QStringLiteral("Note "), ++FNextId));
}

TDrwPicture *TDrwPictures::Add(int pictureId)
{
    TShape *s = FDrawing->AddPicture(pictureId);
    // The item also gets the drawing's picture store, which it needs to look up picture names and
    // check numbers.
    return adopt(std::make_unique<TDrwPicture>(FDrawing, FDrawing->Pictures(), s->ShapeId,
                                               QStringLiteral("Picture "), ++FNextId));
}

TDrwPicture *TDrwPictures::AddFromShape(TShape *shape)
{
    return adopt(std::make_unique<TDrwPicture>(FDrawing, FDrawing->Pictures(), shape->ShapeId,
                                               QStringLiteral("Picture "), ++FNextId));
}

TDrwBasic *TDrwBasics::Add(TBasicShapeType type)
{
    TShape *s = FDrawing->AddBasicShape();
    TDrwBasic *b = adopt(std::make_unique<TDrwBasic>(FDrawing, s->ShapeId, QStringLiteral("Basic "), ++FNextId));
    // SetShapeType replaces all properties, so it is left out for a line and the shape keeps what
    // AddBasicShape gave it.
    if (type != bstLine)
        b->SetShapeType(type);
    return b;
}

TDrwAutoShape *TDrwAutoShapes::Add(TAutoShapeType type)
{
    TShape *s = FDrawing->AddAutoShape();
    TDrwAutoShape *a = adopt(std::make_unique<TDrwAutoShape>(FDrawing, s->ShapeId, QStringLiteral("AutoShape "), ++FNextId));
    if (type != astSun)
        a->SetShapeType(type);
    return a;
}

TDrawingObjects::TDrawingObjects(void *sheet, TXFonts *, TFormulaHandler *names, TEscherDrawing *drawing)
    : FDrawing(drawing)
{
    // Counts the sheets when called, not now, so that sheets added later are included. It keeps
    // the sheet pointer, so the sheet has to outlive these lists.
    const std::function<int()> sheetCount = [sheet] {
        const TXLSWorkbook *book = sheet ? static_cast<TSheet *>(sheet)->Workbook() : nullptr;
        return book ? book->Sheets().Count() : 1;
    };
    auto setUp = [&](auto &list) {
        list.FDrawing = drawing;
        list.FMacroNames = names;
        list.FMacroSheetCount = sheetCount;
    };
    setUp(FTexts);
    setUp(FNotes);
    setUp(FPictures);
    setUp(FBasics);
    setUp(FAutoShapes);
    if (drawing) {
        // Both callbacks hold `this`, so the drawing must not call them once this object is gone.
        drawing->OnShapeFiled = [this](TShape *s) { FileShape(s); };
        drawing->OnShapeRemoved = [this](std::uint32_t id) {
            // The id does not tell which list has the item, so all five are told.
            FTexts.ShapeRemoved(id);
            FNotes.ShapeRemoved(id);
            FPictures.ShapeRemoved(id);
            FBasics.ShapeRemoved(id);
            FAutoShapes.ShapeRemoved(id);
        };
    }
}

void TDrawingObjects::Clear()
{
    FTexts.Forget();
    FNotes.Forget();
    FPictures.Forget();
    FBasics.Forget();
    FAutoShapes.Forget();
}

void TDrawingObjects::FileShape(TShape *shape)
{
    // Only top-level cell-anchored shapes are items; a drawing read again files its shapes
    // again, each once.
    if (!FDrawing || FDrawing->FindShape(shape->ShapeId) != shape)
        return;
    // Checks the three lists this method can fill, so that filing a shape again adds no second
    // item.
    if (FTexts.HasShape(shape->ShapeId) || FNotes.HasShape(shape->ShapeId) ||
        FPictures.HasShape(shape->ShapeId))
        return;
    // Notes and texts share shape type 202. Object type 25 marks a note and has to be tested
    // first, or notes would be filed as texts. Other shape types get no item here.
    if (shape->ShapeType == 75)
        FPictures.AddFromShape(shape);
    else if (shape->ShapeType == 202 && shape->HasObj && shape->ObjectType == 25)
        FNotes.AddFromShape(shape);
    else if (shape->ShapeType == 202)
        FTexts.AddFromShape(shape);
}
