// Making and removing shapes of a sheet's drawing.
#include "XLSDrawing.h"
#include "XLSEscherIO.h"

#include "../XLSError.h"

#include <QDateTime>

#include <algorithm>
#include <initializer_list>
#include <random>

using namespace escher;

namespace {

// A text id for a new text shape: a random number below 65535 plus the tick count.
std::uint32_t RandomTextId()
{
    // The generator is seeded once per process. The largest sum, 65534 plus a tick count cut to 31
    // bits, still fits 32 bits without wrapping.
    static std::mt19937 rng(std::random_device{}());
    return std::uint32_t(std::uniform_int_distribution<int>(0, 65534)(rng)) +
           std::uint32_t(QDateTime::currentMSecsSinceEpoch() & 0x7FFFFFFF);
}

// Builds the 18-byte body of an ftCmo sub-record: three words and 12 zero bytes. The object id
// sits in bytes 2 and 3, where copyOf later overwrites it.
QByteArray cmo(int ot, int id, int options)
{
    QByteArray b;
    PutU16(b, std::uint16_t(ot));
    PutU16(b, std::uint16_t(id));
    PutU16(b, std::uint16_t(options));
    b += QByteArray(12, '\0');
    return b;
}

// The TXO record and its CONTINUE records for a text in the given font. An empty text has
// no text and no runs.
std::vector<TMemoryRecordReader::Rec> txoRecords(const QString &text, int font)
{
    std::vector<TMemoryRecordReader::Rec> out;
    // The count goes into a 16-bit field below, so longer text is cut here.
    const qsizetype n = std::min<qsizetype>(text.size(), 32767);
    QByteArray body;
    PutU16(body, 0x0212);
    PutU16(body, 0);
    body += QByteArray(6, '\0');
    PutU16(body, std::uint16_t(n));
    // The 16 is the size of the two 8-byte runs appended at the end. It has to agree with the last
    // CONTINUE record, and is 0 when there is none.
    PutU16(body, std::uint16_t(n > 0 ? 16 : 0));
    body += QByteArray(4, '\0');
    out.push_back({XLSRec::TXO, body});
    if (n == 0)
        return out;
    // The characters in pieces of at most 8222 bytes after the flag byte.
    for (qsizetype at = 0; at < n;) {
        // 4111 characters of two bytes each make the 8222 bytes, so 5000 characters give one piece
        // of 4111 and one of 889.
        const qsizetype take = std::min<qsizetype>(n - at, 4111);
        // The leading 1 marks the piece as 16-bit characters, and each CONTINUE piece needs its
        // own flag byte.
        QByteArray piece(1, '\x01');
        for (qsizetype k = 0; k < take; ++k)
            PutU16(piece, text.at(at + k).unicode());
        out.push_back({XLSRec::CONTINUE, piece});
        at += take;
    }
    // The first run starts the given font at character 0. The second starts at n, just past the
    // last character, and closes the list.
    QByteArray runs;
    PutU16(runs, 0);
    PutU16(runs, std::uint16_t(font));
    PutU32(runs, 0);
    PutU16(runs, std::uint16_t(n));
    PutU16(runs, 0);
    PutU32(runs, 0);
    out.push_back({XLSRec::CONTINUE, runs});
    return out;
}

// Ends a new shape's OBJ sub-records with ftEnd and builds its OBJ record.
void closeObj(TShape &s)
{
    // Sub-records pushed after this call would follow ftEnd and be missing from ObjData, so
    // callers add theirs first.
    s.ObjSubRecords.push_back({0x00, QByteArray()});
    s.ObjData = ObjRecordData(s.ObjSubRecords);
}

// Sets the properties of a new shape (id, value) and the table's instance.
void setProperties(TOPT &p, std::initializer_list<std::pair<int, std::uint32_t>> values)
{
    for (const auto &[id, value] : values)
        p.AddValue(id, value);
    // Done once after the last value, so the instance matches the finished table. Code that adds
    // properties by other means has to call it itself.
    p.UpdateInstance();
}

// Only a record header with length 0: the text itself travels in the TXO records.
QByteArray clientTextbox()
{
    QByteArray b;
    PutHeader(b, 0, 0, ftClientTextbox, 0);
    return b;
}

// A new shape's text box with its text (at most 32767 characters) and TXO records.
void giveText(TShape &s, const QString &text)
{
    s.HasTextBox = true;
    s.ClientTextbox = clientTextbox();
    s.Text = text.left(32767);
    // Font 0 is used for the whole text. The result holds at least the TXO record even for an
    // empty text, so front() below is valid.
    s.TxoRecords = txoRecords(s.Text, 0);
    s.TxoBlock = s.TxoRecords.front().Data;
}

} // namespace

// Has to run before an id is taken, because NextShapeId relies on the root id set here. It either
// registers the drawing with the drawing group or, for one that already has an id, reports its
// cluster as changed. If it throws for a drawing that can not be changed, no field has been
// touched.
void TEscherDrawing::PrepareNewShape()
{
    // Records or notes that were not parsed into shapes block the change; an unparsed drawing
    // without either is simply new and is set up below.
    if (!FParsed && (!FRecords.empty() || !FNotes.empty()))
        throw EXLSError("The drawing of this sheet can not be changed");
    if (FParsed && !FTreeWritable)
        throw EXLSError("The drawing of this sheet can not be changed");
    // The id is also 0 after DeleteShapeById removed the last shape and released the drawing, so
    // such a drawing is registered again here.
    if (!FParsed || FDrawingId == 0) {
        if (!FPictures)
            throw EXLSError("The drawing has no drawing group");
        std::uint32_t id = 0, first = 0;
        FPictures->RegisterDrawing(this, id, first);
        FDrawingId = id;
        FNextShapeId = first;
        // The first id of the range goes to the root. With first = 1024 the root is 1024 and the
        // first new shape gets 1025.
        FRootShapeId = FNextShapeId++;
        FRootFlags = 0x0005;
        FRootRect = QByteArray(16, '\0');
        FParsed = true;
        FTreeWritable = true;
    } else if (FPictures && !FPictures->IsKeptRaw()) {
        FPictures->MarkClusterChanged(FDrawingId);
    }
    FModified = true;
}

namespace {
// Searches groups to their full depth, since children take ids from the same range. Gives 0 for an
// empty list.
std::uint32_t largestId(const std::vector<std::unique_ptr<TShape>> &shapes)
{
    std::uint32_t m = 0;
    for (const auto &s : shapes)
        m = std::max({m, s->ShapeId, largestId(s->Children)});
    return m;
}
} // namespace

// With a root id of 1024 the ids 1025 to 2047 can be given out; 2048 falls in the next block and
// throws, leaving the counter unchanged.
std::uint32_t TEscherDrawing::NextShapeId()
{
    // Files differ in whether the DG record holds the last id used or the next one: a new
    // id lies above both and above every shape's.
    const std::uint32_t id =
        std::max({FNextShapeId, largestId(FShapes) + 1, FRootShapeId + 1});
    // Shape ids stay inside the drawing's range of 1024.
    if ((id & ~std::uint32_t(0x3FF)) != (FRootShapeId & ~std::uint32_t(0x3FF)))
        throw EXLSError("Too many shapes in this drawing");
    // The counter has to advance at once: copyOf takes ids for a shape and its children before any
    // of them is in FShapes, so largestId can not see them yet.
    FNextShapeId = id + 1;
    return id;
}

// Object ids count up separately from shape ids, and deleting a shape does not give its number
// back.
int TEscherDrawing::NextObjectId()
{
    return int(++FLastObjId);
}

// Common start of the Add methods. The shape is already in FShapes, which owns it, when the
// pointer is returned; the caller still has to finish its OBJ record and properties. The pointer
// survives later additions because the list holds unique_ptrs, but not the shape's deletion.
TShape *TEscherDrawing::newShape(std::uint32_t type, int ot, int options, int c1, int r1,
                                 int c2, int r2)
{
    PrepareNewShape();
    auto s = std::make_unique<TShape>(TShape::ClientAnchor);
    s->ShapeId = NextShapeId();
    s->ShapeType = type;
    s->Flags = 0x0A00;
    s->Anchor.Col1 = std::uint32_t(c1);
    s->Anchor.Row1 = std::uint32_t(r1);
    s->Anchor.Col2 = std::uint32_t(c2);
    s->Anchor.Row2 = std::uint32_t(r2);
    s->ObjectType = ot;
    s->ObjectId = NextObjectId();
    s->HasObj = true;
    // The ftCmo has to be the first sub-record, as copyOf looks for it at the start of the built
    // OBJ data.
    s->ObjSubRecords.push_back({0x15, cmo(ot, s->ObjectId, options)});
    FShapes.push_back(std::move(s));
    return FShapes.back().get();
}

// The box stands one column to the right of its cell: a note on column 2, row 5 is anchored from
// column 3, row 5 to column 5, row 9.
TShape *TEscherDrawing::AddNote(int col, int row, const QString &text, const QString &author)
{
    TShape *s = newShape(202, 25, 0x4011, col + 1, row, col + 3, row + 4);
    s->ObjSubRecords.push_back({0x0D, QByteArray(22, '\0')});
    closeObj(*s);
    setProperties(s->Properties, {{0x80, RandomTextId()}, {0x8B, 2}, {0xBF, 0x00080008}, {0x158, 0},
                      {0x181, 0x08000050}, {0x183, 0x08000050}, {0x185, 0x100000F4},
                      {0x1BF, 0x00100010}, {0x1C3, 0x100000F4}, {0x201, 0}, {0x203, 0x100000F4},
                      {0x23F, 0x00030003}, {0x3BF, 0x00020002}});
    giveText(*s, text);
    s->HasNote = true;
    s->NewNote = true;
    // The note keeps its own cell apart from the anchor. cellOf reads this one, so area searches
    // and moves go by the annotated cell and not by where the box is drawn.
    s->Note.Col = col;
    s->Note.Row = row;
    s->Note.Author = author;
    s->Note.Options = 0;
    s->Shown = false;
    return s;
}

TShape *TEscherDrawing::AddTextBox(const QString &text)
{
    TShape *s = newShape(202, 6, 0x6011, 1, 1, 3, 5);
    closeObj(*s);
    setProperties(s->Properties, {{0x80, RandomTextId()}, {0x8B, 2}, {0xBF, 0x00080008}, {0x181, 0x08000041},
                      {0x1C0, 0x08000040}});
    giveText(*s, text);
    return s;
}

TShape *TEscherDrawing::AddPicture(int pictureId)
{
    // Picture ids count from 1, and 0 is accepted as a shape without a picture. The check comes
    // before newShape, so a bad id adds nothing.
    if (!FPictures || pictureId < 0 || pictureId > FPictures->Count())
        throw EXLSError("Picture Id out of range.");
    TShape *s = newShape(75, 8, 0x6011, 1, 1, 3, 7);
    s->Anchor.Flags = 0x0002;
    QByteArray cf, pio;
    PutU16(cf, 0xFFFF);
    PutU16(pio, 0);
    // Both sub-records must be in place before closeObj builds the OBJ record.
    s->ObjSubRecords.push_back({0x07, cf});
    s->ObjSubRecords.push_back({0x08, pio});
    closeObj(*s);
    s->Properties.AddValue(0x104, std::uint32_t(pictureId), true);
    QString name = QStringLiteral("[???]");
    if (pictureId > 0) {
        name = FPictures->GetPicture(pictureId - 1)->FileName;
        // Keeps the part after the last slash of either kind: in "pics/logo.png" the slash is at
        // 4, so the name starts at 5. With no slash both searches give -1 and the whole name
        // stays.
        name = name.mid(std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\')) + 1);
    }
    s->Properties.AddComplexString(0x105, name);
    s->Properties.UpdateInstance();
    return s;
}

TShape *TEscherDrawing::AddChart()
{
    // The chart's records first: a chart that can not be made leaves the drawing alone.
    auto chart = std::make_unique<TShapeChart>(FFonts);
    chart->Root->InsertTemplate(0);
    TShape *s = newShape(201, 5, 0x6011, 2, 1, 8, 16);
    closeObj(*s);
    setProperties(s->Properties, {{0x7F, 0x01040104}, {0xBF, 0x00080008}, {0x181, 0x0800004E},
                      {0x183, 0x0800004D}, {0x1BF, 0x00100010}, {0x1C0, 0x0800004D},
                      {0x1FF, 0x00100010}, {0x23F, 0x00020000}});
    // From here the shape owns the chart.
    s->Chart = std::move(chart);
    return s;
}

TShape *TEscherDrawing::AddBasicShape()
{
    TShape *s = newShape(20, 1, 0x6011, 1, 1, 3, 5);
    closeObj(*s);
    setProperties(s->Properties, {{0xBF, 0x00080008}, {0x144, 4}, {0x17F, 0x00010000}, {0x1BF, 0x00100000},
                      {0x1C0, 0x08000040}, {0x1FF, 0x00100010}});
    return s;
}

TShape *TEscherDrawing::AddAutoShape()
{
    TShape *s = newShape(183, 30, 0x6011, 1, 1, 2, 5);
    closeObj(*s);
    setProperties(s->Properties, {{0xBF, 0x00080008}, {0x181, 0x08000041}, {0x1C0, 0x08000040}});
    return s;
}

// Finishes a control's shape except for its properties and text. The control's own data must be
// set before the call, because its OBJ record is built here.
TShape *TEscherDrawing::newControl(std::unique_ptr<TShapeOutsideMso> control, int c1, int r1,
                                   int c2, int r2)
{
    TShape *s = newShape(201, control->ObjectType, control->Options, c1, r1, c2, r2);
    // The control writes its own OBJ record.
    s->ObjSubRecords.clear();
    // BuildObj comes after this, so that the record can carry the object id newShape has just
    // assigned.
    control->ObjectId = std::uint16_t(s->ObjectId);
    control->Changed = true;
    s->ObjData = control->BuildObj();
    s->Control = std::move(control);
    return s;
}

namespace {

// Shared by the list box and both kinds of combo box. They have no text, so there is no text id
// 0x80.
void listBoxProperties(TOPT &p)
{
    setProperties(p, {{0x7F, 0x01040104}, {0xBF, 0x00080008}, {0x1C0, 0x08000040},
                      {0x1FF, 0x00100010}});
}

// Shared by check boxes and radio buttons. It includes a text id, as both are given a caption
// afterwards.
void checkBoxProperties(TOPT &p)
{
    setProperties(p, {{0x7F, 0x01000100}, {0x80, RandomTextId()}, {0x85, 1}, {0x8B, 2},
                      {0xBF, 0x001A0008}, {0x17F, 0x00290029}, {0x181, 0x08000041},
                      {0x1BF, 0x00100000}, {0x1C0, 0x08000040}, {0x1FF, 0x00080000}});
}

// The state of a new check box or radio button: unchecked, no accelerator.
QByteArray checkData() { return QByteArray(8, '\0'); }

} // namespace

TShape *TEscherDrawing::AddListBox()
{
    TShape *s = newControl(std::make_unique<TShapeControlListBox>(), 3, 1, 5, 5);
    listBoxProperties(s->Properties);
    return s;
}

TShape *TEscherDrawing::AddComboBox()
{
    TShape *s = newControl(std::make_unique<TShapeControlComboBox>(), 3, 1, 5, 2);
    listBoxProperties(s->Properties);
    return s;
}

TShape *TEscherDrawing::AddAutofilterComboBox()
{
    auto box = std::make_unique<TShapeControlComboBox>();
    // Set before newControl, which builds the OBJ record from the box.
    box->SetAutofilter(true);
    TShape *s = newControl(std::move(box), 3, 1, 5, 2);
    listBoxProperties(s->Properties);
    return s;
}

TShape *TEscherDrawing::AddButton()
{
    TShape *s = newControl(std::make_unique<TShapeControlButton>(), 3, 1, 4, 2);
    setProperties(s->Properties, {{0x7F, 0x01040104}, {0x80, RandomTextId()}, {0x85, 1}, {0x8B, 2},
                      {0xBF, 0x001A0008}, {0x181, 0x08000043}, {0x183, 0x08000043},
                      {0x1BF, 0x00110011}, {0x1C0, 0x08000040}, {0x3BF, 0x00080008}});
    giveText(*s, QStringLiteral("Button"));
    return s;
}

TShape *TEscherDrawing::AddCheckBox()
{
    auto box = std::make_unique<TShapeControlCheckBox>();
    // The state has to be in the box before newControl builds its OBJ record.
    box->CblsData = checkData();
    TShape *s = newControl(std::move(box), 3, 1, 4, 2);
    checkBoxProperties(s->Properties);
    giveText(*s, QStringLiteral("CheckBox"));
    return s;
}

TShape *TEscherDrawing::AddRadioButton()
{
    auto box = std::make_unique<TShapeControlRadioButton>();
    box->CblsData = checkData();
    // The first (and only) button of its group.
    box->Rbo = QByteArray::fromHex("000000000100");
    box->RboData = QByteArray::fromHex("00000100");
    // The group data above is filled in first for the same reason: newControl takes the box over
    // and writes its record.
    TShape *s = newControl(std::move(box), 3, 1, 4, 2);
    checkBoxProperties(s->Properties);
    giveText(*s, QStringLiteral("RadioButton"));
    return s;
}

// Looks at top-level shapes only, so a child of a group is not found. An unknown id does nothing,
// even in a drawing that can not be changed.
void TEscherDrawing::DeleteShapeById(std::uint32_t shapeId)
{
    for (auto it = FShapes.begin(); it != FShapes.end(); ++it) {
        if ((*it)->ShapeId != shapeId)
            continue;
        if (!FParsed || !FTreeWritable)
            throw EXLSError("The drawing of this sheet can not be changed");
        // This destroys the shape and its children, and pointers to them are dead from here on.
        // That is why the handler below gets the id and not the shape.
        FShapes.erase(it);
        FModified = true;
        if (OnShapeRemoved)
            OnShapeRemoved(shapeId);
        // While the group is kept raw its clusters are left alone and the drawing keeps its id,
        // even when its last shape goes.
        if (FPictures && !FPictures->IsKeptRaw() && FDrawingId != 0) {
            if (!FShapes.empty()) {
                FPictures->MarkClusterChanged(FDrawingId);
            } else {
                // With no shapes left the drawing gives its id back. The 0 makes PrepareNewShape
                // register it afresh when a shape is added later.
                FPictures->ReleaseDrawing(FDrawingId);
                FDrawingId = 0;
            }
        }
        return;
    }
}

// For changes to existing shapes: unlike PrepareNewShape it never registers the drawing. Callers
// use it before they touch a shape, so that a refusal leaves the shape as it was.
void TEscherDrawing::MarkModified()
{
    if (!CanWriteShapes())
        throw EXLSError("The drawing of this sheet can not be changed");
    // The group is told only on the first change; once FModified is set, later calls skip this.
    if (!FModified && FPictures && !FPictures->IsKeptRaw() && FDrawingId != 0) {
        try {
            FPictures->MarkClusterChanged(FDrawingId);
        } catch (const EXLSError &) {
            // A drawing id the group does not list: its count stays as it was.
        }
    }
    FModified = true;
}

// Searches the top level only, not the children of groups, and gives null when no shape has the
// id. The shape stays owned by the drawing.
TShape *TEscherDrawing::FindShape(std::uint32_t shapeId) const
{
    for (const auto &s : FShapes)
        if (s->ShapeId == shapeId)
            return s.get();
    return nullptr;
}

// Replaces the whole text. The font of the first run is kept for all of it, so formatting that
// changed within the old text is lost.
void TEscherDrawing::SetShapeText(TShape *shape, const QString &text)
{
    MarkModified();
    int font = 0;
    // A run has its font in bytes 2 and 3. Without a usable first run the font is 0, which is also
    // what follows once an empty text has cleared the runs.
    if (!shape->Runs.empty() && shape->Runs.front().size() >= 4)
        font = Load16(shape->Runs.front().constData() + 2);
    shape->Text = text.left(32767);
    auto recs = txoRecords(shape->Text, font);
    // The TXO's own options and rotation stay as they were.
    if (shape->TxoBlock.size() >= 18)
        recs.front().Data.replace(0, 10, shape->TxoBlock.left(10));
    shape->TxoRecords = recs;
    shape->TxoBlock = recs.front().Data;
    // The runs are rebuilt from the last CONTINUE record, cut into 8-byte pieces: two entries for
    // a text, none for an empty one, where the TXO stands alone.
    shape->Runs.clear();
    if (recs.size() > 1)
        for (int k = 0; k + 8 <= recs.back().Data.size(); k += 8)
            shape->Runs.push_back(recs.back().Data.mid(k, 8));
    if (shape->ClientTextbox.isEmpty())
        shape->ClientTextbox = clientTextbox();
    shape->HasTextBox = true;
}

// ---------------------------------------------------------------------------------------------
// Shapes that follow copied and moved cells

namespace {

// Why the shape can not be copied; empty when it can.
QString copyRefusal(const TShape &s, bool child)
{
    // A top-level shape must be anchored to the sheet and a child must not be; each mismatch has
    // its own message.
    if (child && s.IsClientAnchored())
        return QStringLiteral("ClientAnchor in ShapeGroup");
    if (!child && !s.IsClientAnchored())
        return QStringLiteral("Dont know how to Copy this shape");
    const QString cannot = QStringLiteral("Dont know how to Copy this shape");
    // Records kept as read behind the OBJ (a chart that could not be taken in) are not copied.
    if (!s.AfterObj.empty())
        return cannot;
    if (s.Chart && !s.Chart->Drawing.IsEmpty())
        return cannot; // a chart with shapes of its own
    // These kinds can be copied only through their parsed object, since copyOf uses the chart's
    // Write or the control's Clone. Other kinds are copied field by field and pass.
    switch (s.ObjectType) {
    case 5: // chart
        if (!s.Chart)
            return cannot;
        break;
    case 7: case 11: case 12: case 17: case 18: case 20: // form controls taken apart
        if (!s.Control)
            return cannot;
        break;
    default:
        break;
    }
    // One child that can not be copied, at any depth, refuses the whole group; the first reason
    // found is returned.
    for (const auto &c : s.Children) {
        const QString why = copyRefusal(*c, true);
        if (!why.isEmpty())
            return why;
    }
    return QString();
}

// Counts the shape and all its descendants, which is the number of ids copyOf takes for it.
int shapeCount(const TShape &s)
{
    int n = 1;
    for (const auto &c : s.Children)
        n += shapeCount(*c);
    return n;
}

void cellOf(const TShape &s, int &col, int &row)
{
    // A note counts as being in the cell it annotates, as its box is anchored elsewhere; other
    // shapes count by their top-left cell.
    col = s.HasNote ? s.Note.Col : int(s.Anchor.Col1);
    row = s.HasNote ? s.Note.Row : int(s.Anchor.Row1);
}

bool inArea(const TShape &s, int col1, int row1, int col2, int row2)
{
    if (!s.IsClientAnchored())
        return false;
    int c, r;
    cellOf(s, c, r);
    // Bounds are inclusive and only that one cell is tested: a shape that reaches into the area
    // but starts outside it is not in it.
    return c >= col1 && c <= col2 && r >= row1 && r <= row2;
}

// Moves the shape's top-left to (col, row), keeping its size in cells, inside the sheet.
void moveTo(TShape &s, int col, int row)
{
    int c, r;
    cellOf(s, c, r);
    // The shift is measured from cellOf, then applied to anchor and note alike, so a note's box
    // keeps its distance from the cell unless the sheet's edge stops it.
    const int dc = std::clamp(col, 0, 255) - c;
    const int dr = std::clamp(row, 0, 65535) - r;
    const int w = int(s.Anchor.Col2) - int(s.Anchor.Col1);
    const int h = int(s.Anchor.Row2) - int(s.Anchor.Row1);
    // The limit leaves room for the width. A shape over columns 1 to 3 sent to column 255 has dc =
    // 254 and w = 2, so c1 is held at 253 and the right column becomes 255. A negative width
    // counts as 0 for the limit.
    const int c1 = std::clamp(int(s.Anchor.Col1) + dc, 0, std::max(0, 255 - std::max(w, 0)));
    const int r1 = std::clamp(int(s.Anchor.Row1) + dr, 0, std::max(0, 65535 - std::max(h, 0)));
    s.Anchor.Col1 = std::uint32_t(c1);
    s.Anchor.Col2 = std::uint32_t(c1 + w);
    s.Anchor.Row1 = std::uint32_t(r1);
    s.Anchor.Row2 = std::uint32_t(r1 + h);
    if (s.HasNote) {
        s.Note.Col = std::clamp(s.Note.Col + dc, 0, 255);
        s.Note.Row = std::clamp(s.Note.Row + dr, 0, 65535);
    }
}

} // namespace

// Checks the whole list before the first copy is made, so that a refused shape or a lack of ids
// does not leave only some of the copies behind. It changes nothing itself.
void TEscherDrawing::checkCopies(const std::vector<const TShape *> &shapes)
{
    int needed = 0;
    for (const TShape *s : shapes) {
        const QString why = copyRefusal(*s, false);
        if (!why.isEmpty())
            throw EXLSError(why);
        needed += shapeCount(*s);
    }
    if (needed == 0)
        return;
    // The copies' ids come after every id of the drawing, inside its range of 1024.
    const std::uint32_t root = FDrawingId != 0 ? FRootShapeId : 0;
    const std::uint32_t next =
        std::max({FNextShapeId, largestId(FShapes) + 1, root + 1});
    // Tests the last id needed. With root 1024 and next 2046, two shapes end at 2047 and fit;
    // three would end at 2048 and are refused.
    if (root != 0 && ((next + std::uint32_t(needed) - 1) & ~std::uint32_t(0x3FF)) !=
                         (root & ~std::uint32_t(0x3FF)))
        throw EXLSError("Too many shapes in this drawing");
}

// Makes a deep copy with ids of its own, children included, but does not put it in FShapes; that
// is left to the caller. checkCopies and PrepareNewShape must have run before, as the ids are
// taken here.
std::unique_ptr<TShape> TEscherDrawing::copyOf(const TShape &src)
{
    auto s = std::make_unique<TShape>(src.ShapeKind());
    s->ShapeType = src.ShapeType;
    s->Flags = src.Flags;
    s->Properties = src.Properties;
    s->ExtraRecords = src.ExtraRecords;
    s->Anchor = src.Anchor;
    s->ChildRect = src.ChildRect;
    s->GroupRect = src.GroupRect;
    s->ObjSubRecords = src.ObjSubRecords;
    s->HasObj = src.HasObj;
    s->ObjectType = src.ObjectType;
    s->HasTextBox = src.HasTextBox;
    s->ClientTextbox = src.ClientTextbox;
    s->ObjData = src.ObjData;
    s->TxoRecords = src.TxoRecords;
    s->TxoBlock = src.TxoBlock;
    s->Text = src.Text;
    s->Runs = src.Runs;
    s->HasNote = src.HasNote;
    s->Note = src.Note;
    s->Shown = src.Shown;
    // Taken before the children are copied, so a group's id is lower than those of its children.
    s->ShapeId = NextShapeId();
    s->ControlError = src.ControlError;
    if (src.Control)
        s->Control = src.Control->Clone();
    if (src.Chart) {
        // The chart's records, read again into a tree of the copy's own.
        std::vector<TMemoryRecordReader::Rec> records;
        src.Chart->Write(records);
        s->Chart = TShapeChart::Read(records, FFonts);
    }
    // The new object id has to go everywhere the old one was copied to: the control, the ftCmo
    // sub-record and the finished OBJ data.
    if (s->HasObj) {
        s->ObjectId = NextObjectId();
        if (s->Control)
            s->Control->ObjectId = std::uint16_t(s->ObjectId);
        for (TObjSubRecord &r : s->ObjSubRecords)
            if (r.Ft == 0x15 && r.Data.size() >= 4) {
                // Low byte first: id 300 is 0x012C, so the bytes are 2C and 01.
                r.Data[2] = char(s->ObjectId & 0xFF);
                r.Data[3] = char(s->ObjectId >> 8);
            }
        // The OBJ record opens with its ftCmo: the id is its third word.
        if (s->ObjData.size() >= 8 &&
            Load16(s->ObjData.constData()) == 0x15) {
            // Here the id is two words further in than the object type's sub-record header: after
            // the ftCmo's own type and length, 4 bytes, and the object type, 2 bytes.
            s->ObjData[6] = char(s->ObjectId & 0xFF);
            s->ObjData[7] = char(s->ObjectId >> 8);
        }
    }
    // A shape that has a text id gets a new one, so that the copy does not share it with its
    // source; one without stays without.
    if (s->Properties.GetValue(0x80) >= 0)
        s->Properties.SetValue(0x80, RandomTextId());
    for (const auto &c : src.Children)
        s->Children.push_back(copyOf(*c));
    return s;
}

// The kind of anchor is checked before MarkModified, so a refused move does not mark the drawing
// as changed.
void TEscherDrawing::MoveShape(int index, int col, int row)
{
    TShape *s = GetShape(index);
    if (s->ShapeKind() == TShape::ChildAnchor || s->ShapeKind() == TShape::GroupChildAnchor)
        throw EXLSError("Not implemented: Move shape child anchor");
    if (!s->IsClientAnchored())
        throw EXLSError("Dont know how to Move this shape");
    MarkModified();
    moveTo(*s, col, row);
}

TShape *TEscherDrawing::CopyShape(int index, int col, int row)
{
    const TShape *src = GetShape(index);
    // Runs before PrepareNewShape, which may register the drawing and marks it modified.
    checkCopies({src});
    PrepareNewShape();
    FShapes.push_back(copyOf(*src));
    TShape *copy = FShapes.back().get();
    moveTo(*copy, col, row);
    // Raised after the move, so the handler sees the copy in its final cell.
    if (OnShapeFiled)
        OnShapeFiled(copy);
    return copy;
}

// Appends to the list without clearing it. A drawing whose shapes can not be written adds nothing
// instead of throwing, so the area methods quietly skip it.
void TEscherDrawing::GetShapesInArea(int col1, int row1, int col2, int row2,
                                     TShapeList &list) const
{
    if (!CanWriteShapes())
        return;
    for (const auto &s : FShapes)
        if (inArea(*s, col1, row1, col2, row2))
            list.push_back(s.get());
}

void TEscherDrawing::MoveShapesInArea(int col1, int row1, int col2, int row2, int destCol,
                                      int destRow)
{
    TShapeList list;
    // The shapes are collected before any is moved, so one that lands inside the area again is not
    // moved twice.
    GetShapesInArea(col1, row1, col2, row2, list);
    if (list.empty())
        return;
    MarkModified();
    for (TShape *s : list) {
        int c, r;
        cellOf(*s, c, r);
        // Each shape keeps its place within the area: with col1 = 2 and destCol = 10, a shape in
        // column 3 goes to 11.
        moveTo(*s, destCol + c - col1, destRow + r - row1);
        if (OnShapeFollowedCells)
            OnShapeFollowedCells(s, col1, row1, col2, row2, destCol - col1, destRow - row1);
    }
}

void TEscherDrawing::CopyShapesInArea(int col1, int row1, int col2, int row2, int destCol,
                                      int destRow)
{
    TShapeList list;
    // Collected up front, so copies that land inside the source area are not copied in turn.
    GetShapesInArea(col1, row1, col2, row2, list);
    checkCopies({list.begin(), list.end()});
    if (list.empty())
        return;
    PrepareNewShape();
    for (TShape *s : list) {
        int c, r;
        cellOf(*s, c, r);
        auto copy = copyOf(*s);
        moveTo(*copy, destCol + c - col1, destRow + r - row1);
        FShapes.push_back(std::move(copy));
        TShape *placed = FShapes.back().get();
        if (OnShapeFiled)
            OnShapeFiled(placed);
        // The handler gets the shift asked for, not the one moveTo may have shortened at the
        // sheet's edge.
        if (OnShapeFollowedCells)
            OnShapeFollowedCells(placed, col1, row1, col2, row2, destCol - col1, destRow - row1);
    }
}

// The copies keep the anchors and note cells of their sources, as no move follows.
void TEscherDrawing::AddShapeCopies(const TShapeList &list)
{
    checkCopies({list.begin(), list.end()});
    if (list.empty())
        return;
    PrepareNewShape();
    for (TShape *s : list) {
        FShapes.push_back(copyOf(*s));
        if (OnShapeFiled)
            OnShapeFiled(FShapes.back().get());
    }
}

void TEscherDrawing::DeleteShapes(const TShapeList &list)
{
    // The ids are taken first because deleting a shape leaves its pointer in the list dangling. A
    // shape listed twice is harmless: its id is no longer found the second time.
    std::vector<std::uint32_t> ids;
    for (TShape *s : list)
        ids.push_back(s->ShapeId);
    for (std::uint32_t id : ids)
        DeleteShapeById(id);
}
