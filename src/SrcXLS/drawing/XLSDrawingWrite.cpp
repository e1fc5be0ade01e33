// Writing a sheet's drawing from its shapes.
#include "XLSDrawing.h"
#include "XLSEscherIO.h"

#include "../XLSError.h"

using namespace escher;

namespace {

using Rec = TMemoryRecordReader::Rec;

// Pads with zero bytes or cuts to exactly 16, the length the atom headers state; a rectangle never
// set is written as 16 zeros.
QByteArray rect16(const QByteArray &r)
{
    return r.leftJustified(16, '\0', true);
}

// The shape's own atoms, from the group rectangle to the client data.
QByteArray ownAtoms(const TShape &s)
{
    QByteArray out;
    // The group rectangle goes before the SP atom, the same order ParseRecords demands of the root
    // shape.
    if (s.IsGroup()) {
        PutHeader(out, 1, 0, ftSpgr, 16);
        out += rect16(s.GroupRect);
    }
    PutHeader(out, 2, int(s.ShapeType), ftSp, 8);
    PutU32(out, s.ShapeId);
    PutU32(out, s.Flags);
    s.Properties.WriteTo(out);
    s.ExtraRecords.WriteTo(out);
    if (s.IsClientAnchored()) {
        PutHeader(out, 0, 0, ftClientAnchor, 18);
        const TMSOObjCLIENTANCHOR &a = s.Anchor;
        for (std::uint32_t v : {a.Flags, a.Col1, a.Col1Offset, a.Row1, a.Row1Offset, a.Col2,
                                a.Col2Offset, a.Row2, a.Row2Offset})
            PutU16(out, std::uint16_t(v));
    } else {
        PutHeader(out, 0, 0, ftChildAnchor, 16);
        out += rect16(s.ChildRect);
    }
    // This atom comes last because the OBJ record has to follow it directly: readObj looks for the
    // OBJ at the offset where the client data end.
    PutHeader(out, 0, 0, ftClientData, 0);
    return out;
}

} // namespace

// Has to match the Escher bytes Write puts out for this shape, as the lengths of all enclosing
// containers are built from it. OBJ and TXO records lie outside the Escher data and are not
// counted.
qint64 TShape::OwnSize() const
{
    // Shape container header 8, FSP 16, OPT header 8, client data 8; anchor 26 or 24;
    // a group adds its container header 8 and its SPGR 24.
    qint64 n = Properties.Size() + 40 + ExtraRecords.Size() + ClientTextbox.size();
    // With no properties, extra records or text box, a plain sheet-anchored shape comes to 40 + 26
    // = 66 bytes, and a group inside a group to 40 + 24 + 32 = 96.
    n += IsClientAnchored() ? 26 : 24;
    if (IsGroup())
        n += 8 + 24;
    return n;
}

qint64 TShape::Size() const
{
    qint64 n = OwnSize();
    for (const auto &c : Children)
        n += c->Size();
    return n;
}

// Puts out the shape's records and then those of its children. If current is given, it holds the
// opening bytes of the drawing; the shape is appended to it and both go out as one record.
void TShape::Write(std::vector<Rec> &out, QByteArray *current) const
{
    const QByteArray atoms = ownAtoms(*this);
    QByteArray b;
    if (IsGroup())
        PutHeader(b, 15, 0, ftSpgrContainer, std::uint32_t(Size() - 8));
    // The text box atom counts towards this length although it follows in a record of its own,
    // since a reader joins the pieces again.
    PutHeader(b, 15, 0, ftSpContainer, std::uint32_t(atoms.size() + ClientTextbox.size()));
    b += atoms;
    if (current) {
        *current += b;
        out.push_back({XLSRec::MSODRAWING, *current});
    } else {
        out.push_back({XLSRec::MSODRAWING, b});
    }
    out.push_back({XLSRec::OBJ, ObjData});
    // A parsed chart writes its own records in place of those kept in AfterObj; writing both would
    // double them.
    if (Chart)
        Chart->Write(out);
    else
        out.insert(out.end(), AfterObj.begin(), AfterObj.end());
    if (!ClientTextbox.isEmpty()) {
        out.push_back({XLSRec::MSODRAWING, ClientTextbox});
        out.insert(out.end(), TxoRecords.begin(), TxoRecords.end());
    }
    for (const auto &c : Children)
        c->Write(out, nullptr);
}

void TEscherDrawing::WriteShapes(const TRecordSink &sink) const
{
    if (!CanWriteShapes())
        throw EXLSError("The drawing can not be written from its shapes");
    // Container lengths stand before their contents, so all sizes are summed before the first
    // header is written.
    qint64 shapes = 0;
    for (const auto &s : FShapes)
        shapes += s->Size();
    const qint64 root = 48; // root container header 8, SPGR 24, FSP 16
    const qint64 regroup = FRegroupItems.empty() ? 0 : 8 + 4 * qint64(FRegroupItems.size());
    QByteArray first;
    // The 16 is the DG atom and the 8 the header of the shape group. Without shapes, regroup items
    // or trailing atoms the length is 16 + 8 + 48 = 72.
    PutHeader(first, 15, 0, ftDgContainer,
              std::uint32_t(16 + regroup + 8 + root + shapes + FTrailing.Size()));
    PutHeader(first, 0, int(FDrawingId), ftDg, 8);
    PutU32(first, std::uint32_t(FShapes.size() + 1));
    PutU32(first, FNextShapeId);
    if (!FRegroupItems.empty()) {
        PutHeader(first, 0, int(FRegroupItems.size()), ftRegroupItems,
                  std::uint32_t(4 * FRegroupItems.size()));
        for (std::uint32_t v : FRegroupItems)
            PutU32(first, v);
    }
    PutHeader(first, 15, 0, ftSpgrContainer, std::uint32_t(root + shapes));
    PutHeader(first, 15, 0, ftSpContainer, 40);
    PutHeader(first, 1, 0, ftSpgr, 16);
    first += rect16(FRootRect);
    PutHeader(first, 2, 0, ftSp, 8);
    PutU32(first, FRootShapeId);
    PutU32(first, FRootFlags);
    std::vector<Rec> out;
    // The opening bytes otherwise go out with the first shape, so without shapes they need a
    // record of their own.
    if (FShapes.empty())
        out.push_back({XLSRec::MSODRAWING, first});
    for (std::size_t i = 0; i < FShapes.size(); ++i)
        FShapes[i]->Write(out, i == 0 ? &first : nullptr);
    if (FTrailing.Count() > 0) {
        QByteArray t;
        FTrailing.WriteTo(t);
        out.push_back({XLSRec::MSODRAWING, t});
    }
    // The records are collected first, so an error while building them reaches the caller before
    // the sink has received anything.
    for (const Rec &r : out)
        sink(r.Id, r.Data);
    // A drawing as read keeps its NOTE records; a changed one writes them from its note
    // shapes.
    if (!FModified) {
        for (const QByteArray &n : FNotes)
            sink(XLSRec::NOTE, n);
        return;
    }
    for (const auto &s : FShapes) {
        if (!s->HasNote)
            continue;
        QByteArray d;
        PutU16(d, std::uint16_t(s->Note.Row));
        PutU16(d, std::uint16_t(s->Note.Col));
        PutU16(d, std::uint16_t(s->Note.Options));
        // The object id ties the note to its shape's OBJ record.
        PutU16(d, std::uint16_t(s->ObjectId));
        PutU16(d, std::uint16_t(s->Note.Author.size()));
        // The flag byte is 1 for 16-bit characters. The author "Ann" takes 8 + 2 + 1 + 6 + 1 = 18
        // bytes in all, an empty one 12.
        PutU8(d, s->Note.Author.isEmpty() ? 0 : 1);
        for (QChar ch : s->Note.Author)
            PutU16(d, ch.unicode());
        PutU8(d, 0);
        sink(XLSRec::NOTE, d);
    }
}
