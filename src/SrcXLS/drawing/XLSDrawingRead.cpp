// Taking a sheet's drawing records apart: the Escher data of its MSODRAWING records (with
// their CONTINUE records) joined into one tree of shapes, each shape with the OBJ record
// that follows its client data.
#include "XLSDrawing.h"
#include "XLSEscherIO.h"

#include "../XLSError.h"

#include <map>

using namespace escher;

namespace {

// Group nesting deeper than this is refused: no drawing program nests groups so deep, and
// each level costs only 16 bytes of a file.
constexpr int kMaxGroupDepth = 64;

const char *const kShapeLength = "Error while reading Shape. Length <> 0";
const char *const kGroupLength = "Error while reading Shape. Group Length <> 0";

using Rec = TMemoryRecordReader::Rec;

// Holds the state of one parse. Each reading method looks up the non-Escher records by offset and
// erases the entry it uses, so whatever is left in Inserts at the end belongs to no shape. The Rec
// pointers point into the vector given to ParseRecords, which must outlive the Reader. The
// pointers in Read own nothing; the unique_ptr lists do.
struct Reader {
    QByteArray Escher;
    // The records other than Escher data, by the Escher offset they stand at.
    std::map<qint64, std::vector<const Rec *>> Inserts;
    std::uint32_t LastObjId = 0;
    std::vector<TShape *> Read; // every shape, in file order

    std::unique_ptr<TShape> readShape(Cursor &c, const Header &h);
    // The end is an absolute offset into Escher, and depth is the nesting level of the list being
    // filled, 1 for the shapes directly below the root.
    void readChildren(Cursor &c, std::vector<std::unique_ptr<TShape>> &list, qint64 end,
                      int depth);
    void readObj(TShape &shape, qint64 at);
    void readTxo(TShape &shape, qint64 at);
};

// The TXO record after a client text box: its body, then the text in CONTINUE records (each
// piece opens with its own flag byte: 1 for 16-bit characters, 0 for 8-bit), then the
// formatting runs. Pieces are taken as their records hold them, whatever length a writer
// chose.
void Reader::readTxo(TShape &shape, qint64 at)
{
    static const char *const msg = "Error while reading TXO record";
    // The key is the offset just past the text box atom, since ParseRecords files a record under
    // the number of Escher bytes joined before it.
    auto it = Inserts.find(at);
    if (it == Inserts.end() || it->second.empty() || it->second.front()->Id != XLSRec::TXO)
        throw EXLSError("Excpected record missing: TXO");
    // The pointer list is copied because the erase below destroys the one in the map, while the
    // loops further down still need it.
    const std::vector<const Rec *> recs = it->second;
    Inserts.erase(it);
    shape.TxoRecords.clear();
    for (const Rec *x : recs)
        shape.TxoRecords.push_back(*x);
    const QByteArray &body = recs.front()->Data;
    // The two counts are loaded from offsets 10 and 12, so a shorter body has to be refused before
    // that.
    if (body.size() < 18)
        throw EXLSError(msg);
    shape.TxoBlock = body;
    shape.Text.clear();
    shape.Runs.clear();
    const int chars = Load16(body.constData() + 10);
    const int runsLength = Load16(body.constData() + 12);
    // Without characters the formatting runs are not looked at either; any records that came along
    // are still kept in TxoRecords.
    if (chars == 0)
        return;
    std::size_t i = 1;
    // Pieces may differ in width. With 5 characters wanted, a wide piece of 7 bytes gives 3 and an
    // 8-bit piece of 3 bytes gives the other 2. Bytes beyond the wanted count are ignored.
    while (shape.Text.size() < chars) {
        if (i >= recs.size() || recs[i]->Id != XLSRec::CONTINUE || recs[i]->Data.isEmpty())
            throw EXLSError(msg);
        // The index moves on with every piece, so a wide piece of 2 bytes, which gives no
        // character, can not hold up the loop.
        const QByteArray &piece = recs[i++]->Data;
        const bool wide = piece.at(0) == 1;
        const qsizetype left = chars - shape.Text.size();
        if (wide) {
            const qsizetype n = std::min<qsizetype>((piece.size() - 1) / 2, left);
            for (qsizetype k = 0; k < n; ++k)
                shape.Text.append(QChar(Load16(piece.constData() + 1 + 2 * k)));
        } else {
            const qsizetype n = std::min<qsizetype>(piece.size() - 1, left);
            for (qsizetype k = 0; k < n; ++k)
                shape.Text.append(QChar(std::uint8_t(piece.at(1 + k))));
        }
        if (piece.size() <= 1)
            throw EXLSError(msg);
    }
    if (runsLength > 0) {
        if (i >= recs.size() || recs[i]->Id != XLSRec::CONTINUE || recs[i]->Data.size() < runsLength)
            throw EXLSError(msg);
        // Runs are cut into 8-byte entries and an incomplete last one is left out: a length of 20
        // gives entries at 0 and 8 only.
        for (int k = 0; k + 8 <= runsLength; k += 8)
            shape.Runs.push_back(recs[i]->Data.mid(k, 8));
    }
}

// Takes the OBJ record filed at the given offset apart into sub-records, each a 16-bit type and a
// 16-bit length followed by its data. The raw bytes stay in ObjData, which is what TShape::Write
// puts out.
void Reader::readObj(TShape &shape, qint64 at)
{
    auto it = Inserts.find(at);
    if (it == Inserts.end() || it->second.empty() || it->second.front()->Id != XLSRec::OBJ)
        throw EXLSError("Expected record missing: OBJ");
    const QByteArray &data = it->second.front()->Data;
    shape.ObjData = data;
    shape.AfterObj.clear();
    // Whatever was filed at the same offset behind the OBJ, such as the records of an embedded
    // chart, goes with the shape in its old order.
    for (std::size_t k = 1; k < it->second.size(); ++k)
        shape.AfterObj.push_back(*it->second[k]);
    // The reference to the data survives this, as it refers to the record itself and not to the
    // map's list of pointers.
    Inserts.erase(it);
    shape.HasObj = false;
    shape.ObjSubRecords.clear();
    // A zero-length OBJ adds nothing: the shape has no object.
    Cursor c(data);
    // Fewer than 4 bytes can not hold a type and a length, so such a remainder ends the loop
    // without an error.
    while (c.Left() >= 4) {
        const std::uint16_t ft = c.U16("Error while reading OBJ record");
        const std::uint16_t cb = c.U16("Error while reading OBJ record");
        if (ft == 0x13) {
            // List data: its length field is not to be trusted; the data run to the end of
            // the record less the closing ftEnd.
            const qint64 n = c.Left() - (shape.ObjectType == 18 ? 0 : 4);
            // With 30 bytes left, 26 are taken and the 4 of the closing sub-record stay for the
            // next round. For object type 18 all 30 are taken. The type is known here only if
            // sub-record 0x15 came earlier. The maximum turns a negative count into an empty read.
            shape.ObjSubRecords.push_back({ft, c.Bytes(std::max<qint64>(n, 0),
                                                       "Error while reading OBJ record")});
            if (shape.ObjectType == 18) {
                // Type 18 has had its whole remainder taken as data, so the closing entry is added
                // by hand and the list ends as it does for other objects.
                shape.ObjSubRecords.push_back({0, QByteArray()});
                break;
            }
            continue;
        }
        if (ft == 0) {
            shape.ObjSubRecords.push_back({0, QByteArray()});
            break;
        }
        // Types 0 and 0x13 have been dealt with above, so this refuses 1 to 3 and everything above
        // 0x15.
        if (ft < 4 || ft > 21)
            throw EXLSError(QStringLiteral("Unknown OBJ record %1")
                                .arg(ft, 2, 16, QLatin1Char('0'))
                                .toUpper());
        const QByteArray body = c.Bytes(cb, "Error while reading OBJ record");
        if (ft == 0x15) {
            if (body.size() < 4)
                throw EXLSError("Error while reading OBJ record");
            shape.ObjectType = Load16(body.constData());
            shape.ObjectId = Load16(body.constData() + 2);
            shape.HasObj = true;
            // Keeps the highest object id of the whole drawing, across all shapes; ParseRecords
            // hands it on as FLastObjId.
            LastObjId = std::max<std::uint32_t>(LastObjId, std::uint32_t(shape.ObjectId));
        }
        shape.ObjSubRecords.push_back({ft, body});
    }
    if (!shape.HasObj)
        shape.ObjectType = -1;
    // A form control's sub-records are taken apart; one that can not be is kept as read and
    // refuses changes.
    shape.Control.reset();
    shape.ControlError.clear();
    if (shape.HasObj) {
        // A null result means there is no control to take apart for this object type; ControlError
        // then stays empty, unlike after a failed ParseObj.
        shape.Control = MakeControlObject(shape.ObjectType);
        if (shape.Control) {
            try {
                shape.Control->ParseObj(shape.ObjSubRecords);
            } catch (const EXLSError &e) {
                shape.Control.reset();
                shape.ControlError = e.message();
            }
        }
    }
}

// Reads one shape container whose header the caller has already consumed, so the cursor stands on
// its first atom. Every atom must end within the container. Whether the result may be a group is
// for the caller to check.
std::unique_ptr<TShape> Reader::readShape(Cursor &c, const Header &h)
{
    if (h.Type != ftSpContainer)
        throw EXLSError("Expected record missing: SPCONTAINER");
    if (qint64(h.Length) > c.Left())
        throw EXLSError(kShapeLength);
    // The length was checked against the cursor first, so this end can not lie beyond the data the
    // cursor may read.
    const qint64 end = c.Pos() + h.Length;
    std::unique_ptr<TShape> shape;
    QByteArray groupRect;
    while (c.Pos() < end) {
        if (end - c.Pos() < 8)
            throw EXLSError(kShapeLength);
        const qint64 start = c.Pos();
        const Header a = c.ReadHeader(kShapeLength);
        if (qint64(a.Length) > end - c.Pos())
            throw EXLSError(kShapeLength);
        const qint64 atomEnd = c.Pos() + a.Length;
        if (a.Type == ftSpgr) {
            if (a.Length != 16)
                throw EXLSError(kShapeLength);
            // The group rectangle normally comes before the SP atom that creates the shape, so it
            // is held in a local until then. If the shape exists already, it is set at once.
            groupRect = c.Bytes(16, kShapeLength);
            if (shape)
                shape->GroupRect = groupRect;
            continue;
        }
        if (a.Type == ftSp) {
            // A container describes one shape, so a second SP atom is refused.
            if (shape || a.Length != 8)
                throw EXLSError("Expected record missing: SP");
            const std::uint32_t id = c.U32(kShapeLength);
            const std::uint32_t flags = c.U32(kShapeLength);
            TShape::Kind kind = TShape::ClientAnchor;
            // Bit 1 marks a group and bit 2 a child of a group: flags of 3 give a group inside a
            // group, 0 a plain shape anchored to the sheet. The kind is fixed here and decides
            // which anchor atom is accepted below.
            if ((flags & 1) && (flags & 2))
                kind = TShape::GroupChildAnchor;
            else if (flags & 1)
                kind = TShape::GroupClientAnchor;
            else if (flags & 2)
                kind = TShape::ChildAnchor;
            shape = std::make_unique<TShape>(kind);
            shape->ShapeId = id;
            shape->Flags = flags;
            shape->ShapeType = std::uint32_t(a.Instance);
            shape->GroupRect = groupRect;
            continue;
        }
        // Every remaining atom type stores into the shape, so the SP atom has to come before them.
        if (!shape)
            throw EXLSError("Expected record missing: SP");
        switch (a.Type) {
        case ftOpt:
            shape->Properties.ReadFromData(c.Bytes(a.Length, kShapeLength), a.Instance);
            break;
        case ftChildAnchor:
            if (shape->ShapeKind() != TShape::ChildAnchor &&
                shape->ShapeKind() != TShape::GroupChildAnchor)
                throw EXLSError("CHILDANCHOR when shape not is ChildAnchor");
            if (a.Length != 16)
                throw EXLSError(kShapeLength);
            shape->ChildRect = c.Bytes(16, kShapeLength);
            break;
        case ftClientAnchor: {
            if (!shape->IsClientAnchored())
                throw EXLSError("CLIENTANCHOR when shape not is ClientAnchor");
            if (a.Length != 18)
                throw EXLSError(kShapeLength);
            TMSOObjCLIENTANCHOR &an = shape->Anchor;
            // Nine fields of 2 bytes make up the 18 checked above. The order of this list is the
            // order in the file, and ownAtoms writes the same one.
            for (std::uint32_t *f : {&an.Flags, &an.Col1, &an.Col1Offset, &an.Row1,
                                     &an.Row1Offset, &an.Col2, &an.Col2Offset, &an.Row2,
                                     &an.Row2Offset})
                *f = c.U16(kShapeLength);
            break;
        }
        case ftClientData:
            if (a.Length != 0)
                throw EXLSError("Size of CLIENTDATA > 0");
            // The atom is empty, so its end is also the cursor's position and the offset under
            // which the following OBJ was filed.
            readObj(*shape, atomEnd);
            break;
        case ftClientTextbox:
            shape->HasTextBox = true;
            // The atom is kept with its 8-byte header, because TShape::Write puts it out as it
            // stands.
            shape->ClientTextbox = Escher.mid(start, 8 + qint64(a.Length));
            c.Skip(a.Length, kShapeLength);
            readTxo(*shape, atomEnd);
            break;
        default:
            // Kept whole, containers with everything inside them.
            shape->ExtraRecords.Add(Escher.mid(start, 8 + qint64(a.Length)));
            c.Skip(a.Length, kShapeLength);
            break;
        }
        // Catches an atom whose reader took more or fewer bytes than its header states, before the
        // next header is read from the wrong place.
        if (c.Pos() != atomEnd)
            throw EXLSError(kShapeLength);
    }
    if (!shape)
        throw EXLSError("Expected record missing: SP");
    return shape;
}

// Fills the list with the shapes up to the end offset, calling itself for groups. A group
// container opens with the group's own shape, and the containers after that are its children.
void Reader::readChildren(Cursor &c, std::vector<std::unique_ptr<TShape>> &list, qint64 end,
                          int depth)
{
    while (c.Pos() < end) {
        if (end - c.Pos() < 8)
            throw EXLSError(kGroupLength);
        const Header h = c.ReadHeader(kGroupLength);
        if (qint64(h.Length) > end - c.Pos())
            throw EXLSError(kGroupLength);
        if (h.Type == ftSpgrContainer) {
            // The count starts at 1, so a group container met in a list at level 64 is refused,
            // before the recursion can go any deeper.
            if (depth >= kMaxGroupDepth)
                throw EXLSError("Drawing groups nested too deep");
            const qint64 groupEnd = c.Pos() + h.Length;
            // A separate cursor ends at the group's end, so nothing inside can read into what
            // follows. The outer cursor stays put until the skip below.
            Cursor inner(Escher, c.Pos(), groupEnd);
            const Header first = inner.ReadHeader("Expected record missing: SPCONTAINER");
            std::unique_ptr<TShape> group = readShape(inner, first);
            // The group flag and the container type must agree: here the flag is required, and in
            // the branch for plain shapes it is refused.
            if (!group->IsGroup())
                throw EXLSError(kGroupLength);
            // The group is noted before its children, which keeps file order. The pointer stays
            // good when the unique_ptr moves into the list, as the shape itself does not move.
            Read.push_back(group.get());
            readChildren(inner, group->Children, groupEnd, depth + 1);
            c.Skip(groupEnd - c.Pos(), kGroupLength);
            list.push_back(std::move(group));
        } else {
            Cursor inner(Escher, c.Pos(), c.Pos() + h.Length);
            std::unique_ptr<TShape> shape = readShape(inner, h);
            if (shape->IsGroup())
                throw EXLSError(kGroupLength);
            Read.push_back(shape.get());
            c.Skip(h.Length, kShapeLength);
            list.push_back(std::move(shape));
        }
    }
    if (c.Pos() != end)
        throw EXLSError(kGroupLength);
}

} // namespace

// Forgets all that was parsed but leaves FRecords and FNoteValues alone, which parseKept needs: it
// parses from the former and applies the latter afterwards.
void TEscherDrawing::clearShapes()
{
    FShapes.clear();
    FParsed = false;
    FParseError.clear();
    FDrawingId = 0;
    FRootShapeId = 0;
    FRootFlags = 0;
    FShapeCountRead = 0;
    FNextShapeId = 0;
    FRootRect.clear();
    FRegroupItems.clear();
    FTrailing.Clear();
    FLastObjId = 0;
    FChartShapes.clear();
    FChartsInOrder = false;
}

// Works in three steps: sort the records into joined Escher data and the rest, read the tree into
// locals, then store it in the members. An error in the first two steps leaves the drawing cleared
// and not parsed.
void TEscherDrawing::ParseRecords(const std::vector<Rec> &records)
{
    clearShapes();
    Reader r;
    // True while the last record went into the Escher data; a CONTINUE coming next then simply
    // extends it.
    bool escherBefore = false;
    // Escher data of more than 8224 bytes may go on in CONTINUE records after an OBJ record, or
    // after a TXO record and the CONTINUE records of its text and formatting runs (Apache POI
    // writes drawings so): the TXO's own are counted off its character count and runs length.
    bool escherAfterObj = false;
    int txoCharsLeft = 0;
    bool txoRunsLeft = false;
    int chartDepth = 0; // inside an embedded chart's sub-stream: its records are its own
    for (const Rec &rec : records) {
        if (XLSRec::IsBOF(rec.Id))
            ++chartDepth;
        if (chartDepth > 0) {
            if (rec.Id == XLSRec::EOF_)
                --chartDepth;
            // The Escher data do not grow inside a chart, so its records, BOF and EOF included,
            // get the same key as the OBJ before them and readObj finds them behind it.
            r.Inserts[r.Escher.size()].push_back(&rec);
            escherBefore = escherAfterObj = txoRunsLeft = false;
            txoCharsLeft = 0;
            continue;
        }
        bool escher = rec.Id == XLSRec::MSODRAWING;
        if (rec.Id == XLSRec::CONTINUE && !escherBefore) {
            if (txoCharsLeft > 0) {
                // A piece of the text: a flag byte (1 for 16-bit characters), then characters.
                const qsizetype n = rec.Data.size() <= 1 ? txoCharsLeft
                                    : rec.Data.at(0) == 1 ? (rec.Data.size() - 1) / 2
                                                          : rec.Data.size() - 1;
                // With 10 characters left, a wide piece of 9 bytes takes off 4 and leaves 6. A
                // piece without characters clears the count, so that it can not swallow later
                // records.
                txoCharsLeft -= int(std::min<qsizetype>(n, txoCharsLeft));
            } else if (txoRunsLeft) {
                txoRunsLeft = false;
            } else {
                // Only data that open with an Escher record header: the choice rests on the
                // record and the ones before it alone, so that a drawing written back from its
                // shapes (with other shapes after) reads the same way.
                escher = escherAfterObj && rec.Data.size() >= 8 &&
                         Load16(rec.Data.constData() + 2) >= 0xF000;
            }
        } else if (rec.Id == XLSRec::CONTINUE) {
            escher = true;
        }
        if (escher) {
            r.Escher += rec.Data;
            escherBefore = true;
            escherAfterObj = txoRunsLeft = false;
            txoCharsLeft = 0;
            continue;
        }
        // The key is the offset of the next Escher byte. If 200 bytes have been joined, this
        // record is filed under 200, where the atom ending at 200 looks for it.
        r.Inserts[r.Escher.size()].push_back(&rec);
        escherBefore = false;
        if (rec.Id == XLSRec::OBJ) {
            escherAfterObj = true;
            txoRunsLeft = false;
            txoCharsLeft = 0;
        } else if (rec.Id == XLSRec::TXO) {
            escherAfterObj = true;
            // A body too short to hold both counts is treated as having neither text nor runs;
            // readTxo refuses it if a shape asks for it.
            txoCharsLeft = rec.Data.size() >= 14 ? Load16(rec.Data.constData() + 10) : 0;
            txoRunsLeft = rec.Data.size() >= 14 && Load16(rec.Data.constData() + 12) > 0;
        } else if (rec.Id != XLSRec::CONTINUE) {
            // Any other record ends the chance that a CONTINUE resumes the Escher data. A CONTINUE
            // itself does not, so several text pieces may come first.
            escherAfterObj = false;
        }
    }
    Cursor c(r.Escher);
    const Header dgc = c.ReadHeader("Expected record missing: DGCONTAINER");
    if (dgc.Type != ftDgContainer)
        throw EXLSError("Expected record missing: DGCONTAINER");
    // The drawing container must cover the joined data exactly, with nothing after it.
    if (qint64(dgc.Length) != c.Left())
        throw EXLSError(kShapeLength);
    const qint64 dgEnd = c.End();
    const Header dg = c.ReadHeader("Expected record missing: DG");
    if (dg.Type != ftDg || dg.Length != 8)
        throw EXLSError("Expected record missing: DG");
    const std::uint32_t drawingId = std::uint32_t(dg.Instance);
    const std::uint32_t shapeCount = c.U32(kShapeLength);
    const std::uint32_t nextShapeId = c.U32(kShapeLength);
    std::vector<std::uint32_t> regroup;
    // This atom is optional, so the type is looked at before anything is consumed. Its items are 4
    // bytes each: a length of 12 gives 3.
    if (c.PeekType() == ftRegroupItems) {
        const Header h = c.ReadHeader(kShapeLength);
        if (h.Length % 4 != 0)
            throw EXLSError(kShapeLength);
        for (std::uint32_t i = 0; i < h.Length / 4; ++i)
            regroup.push_back(c.U32(kShapeLength));
    }
    const Header grp = c.ReadHeader("Expected record missing: SPGRCONTAINER");
    if (grp.Type != ftSpgrContainer)
        throw EXLSError("Expected record missing: SPGRCONTAINER");
    if (qint64(grp.Length) > c.Left())
        throw EXLSError(kGroupLength);
    const qint64 grpEnd = c.Pos() + grp.Length;
    // The first container in the outermost group is the root shape. It is read by hand, as it has
    // neither anchor nor client data and must hold just SPGR and SP.
    const Header sp = c.ReadHeader("Expected record missing: SPCONTAINER");
    if (sp.Type != ftSpContainer)
        throw EXLSError("Expected record missing: SPCONTAINER");
    if (qint64(sp.Length) > grpEnd - c.Pos())
        throw EXLSError(kGroupLength);
    const qint64 rootEnd = c.Pos() + sp.Length;
    const Header spgr = c.ReadHeader("Expected record missing: SPGR");
    if (spgr.Type != ftSpgr || spgr.Length != 16)
        throw EXLSError("Expected record missing: SPGR");
    const QByteArray rootRect = c.Bytes(16, kShapeLength);
    const Header fsp = c.ReadHeader("Expected record missing: SP");
    if (fsp.Type != ftSp || fsp.Length != 8)
        throw EXLSError("Expected record missing: SP");
    const std::uint32_t rootId = c.U32(kShapeLength);
    const std::uint32_t rootFlags = c.U32(kShapeLength);
    if ((rootFlags & 0x0004) == 0)
        throw EXLSError("SP is not root");
    if (c.Pos() != rootEnd)
        throw EXLSError(kShapeLength);
    std::vector<std::unique_ptr<TShape>> shapes;
    {
        Cursor inner(r.Escher, c.Pos(), grpEnd);
        r.readChildren(inner, shapes, grpEnd, 1);
        c.Skip(grpEnd - c.Pos(), kGroupLength);
    }
    TMSORecords trailing;
    // Atoms after the shape group are kept whole with their headers, for WriteShapes to put back
    // at the end.
    while (c.Pos() < dgEnd) {
        const qint64 start = c.Pos();
        const Header h = c.ReadHeader(kShapeLength);
        c.Skip(h.Length, kShapeLength);
        trailing.Add(r.Escher.mid(start, c.Pos() - start));
    }

    // The members are filled only from here on, once the whole tree has been read without an
    // error.
    FShapes = std::move(shapes);
    FDrawingId = drawingId;
    FShapeCountRead = shapeCount;
    FNextShapeId = nextShapeId;
    FRegroupItems = std::move(regroup);
    FRootRect = rootRect;
    FRootShapeId = rootId;
    FRootFlags = rootFlags;
    FTrailing = trailing;
    FLastObjId = r.LastObjId;
    FParsed = true;
    // Records at places no shape claims (between atoms of a shape, say) can only go back as
    // read.
    FTreeWritable = r.Inserts.empty();
    readCharts(r.Read);
    int charts = 0, depth = 0;
    // Counts outermost sub-streams only: a BOF inside another one raises the depth but not the
    // count.
    for (const Rec &rec : records) {
        if (XLSRec::IsBOF(rec.Id) && depth++ == 0)
            ++charts;
        else if (rec.Id == XLSRec::EOF_ && depth > 0)
            --depth;
    }
    FChartsInOrder = charts == int(FChartShapes.size());
    // Called last, when the members are set and the charts read. Shapes anchored to a group
    // instead of the sheet are passed over.
    if (OnShapeFiled)
        for (TShape *s : r.Read)
            if (s->IsClientAnchored())
                OnShapeFiled(s);
}

void TEscherDrawing::parseKept()
{
    try {
        ParseRecords(FRecords);
    } catch (const EXLSError &e) {
        // The records stay as read and go back unchanged.
        clearShapes();
        // Must follow clearShapes, which empties the message.
        FParseError = e.message();
    }
    if (FParsed && FPictures && !FPictures->IsKeptRaw() && FDrawingId != 0)
        FPictures->AttachDrawing(this, FDrawingId);
    // Notes read before the drawing find their shapes now.
    for (const auto &n : FNoteValues)
        applyNote(n);
}
