/*
 * Holds a sheet's drawing in two forms, the records as read and the shapes taken from them, and
 * picks one of the two when writing. Loading gathers the records, with chart sub-streams passed
 * through ReadSubStream, and parses them once the run has ended. Notes arrive separately and are
 * stored beside the records as well as on the shape they belong to. The picture passes at the end
 * walk the shape tree, matching blip numbers, which count from 1, with store positions, which
 * count from 0.
 */
#include "XLSDrawing.h"

#include "../XLSError.h"

#include <QtEndian>

// The group keeps ownership, so the pointer is good only while the shape stays in FShapes.
TShape *TShapeGroup::GetShape(int index) const
{
    if (index < 0 || index >= Count())
        throw EXLSError(QStringLiteral("List index out of bounds (%1)").arg(index));
    return FShapes[index].get();
}

// ---------------------------------------------------------------------------------------------
// Sub-streams

void ReadSubStream(const QByteArray &bofData, IXLSRecordReader &reader,
                   std::vector<TMemoryRecordReader::Rec> &records)
{
    records.push_back({XLSRec::BOF, bofData});
    // The caller has already consumed the opening BOF, so one level is open. BOF, BOF, EOF, EOF
    // gives depths 1, 2, 1, 0, and the loop stops after storing the outer EOF.
    int depth = 1;
    std::uint16_t id;
    QByteArray data;
    while (depth > 0) {
        if (!reader.ReadRecord(id, data))
            throw EXLSError("Chart sub-stream without EOF");
        records.push_back({id, data});
        if (XLSRec::IsBOF(id))
            ++depth;
        else if (id == XLSRec::EOF_)
            --depth;
    }
}

// ---------------------------------------------------------------------------------------------
// Sheet drawing

TEscherDrawing::TEscherDrawing(TMSOPictures *pictures, TFormulaHandler *names, TXFonts *fonts)
    : FPictures(pictures), FNames(names), FFonts(fonts)
{
}

void TEscherDrawing::Clear()
{
    FRecords.clear();
    FNotes.clear();
    FNoteValues.clear();
    FNoteObjIds.clear();
    // A cluster is released only if the drawing has an id and the group was taken apart. A failed
    // release is swallowed so that the rest of the clearing still runs.
    if (FPictures && FDrawingId != 0 && !FPictures->IsKeptRaw()) {
        try {
            FPictures->ReleaseDrawing(FDrawingId);
        } catch (const EXLSError &) {
        }
    }
    clearShapes();
    FModified = false;
    FObjCount = 0;
}

void TEscherDrawing::LoadFromStream(const QByteArray &data, IXLSRecordReader &reader)
{
    FRecords.push_back({XLSRec::MSODRAWING, data});
    for (;;) {
        // Peeking leaves the first foreign record in the stream for the caller.
        const std::uint16_t next = reader.PeekRecId();
        if (next == XLSRec::MSODRAWING || next == XLSRec::OBJ || next == XLSRec::TXO ||
            next == XLSRec::CONTINUE) {
            std::uint16_t id;
            QByteArray rec;
            if (!reader.ReadRecord(id, rec))
                return;
            if (id == XLSRec::OBJ)
                ++FObjCount;
            FRecords.push_back({id, rec});
        } else if (XLSRec::IsBOF(next)) {
            // An embedded chart: its sub-stream belongs to the drawing.
            std::uint16_t id;
            QByteArray bof;
            if (!reader.ReadRecord(id, bof))
                return;
            std::vector<TMemoryRecordReader::Rec> sub;
            ReadSubStream(bof, reader, sub);
            // ReadSubStream files the first record under XLSRec::BOF; the id actually read is put
            // back so the record is kept unaltered.
            sub.front().Id = id;
            FRecords.insert(FRecords.end(), sub.begin(), sub.end());
        } else {
            break;
        }
    }
    parseKept();
}

// Copies the note to the first shape with object type 25 and the same object id; without a match
// nothing changes. Option bit 0x0002 decides whether the note is shown.
void TEscherDrawing::applyNote(const NoteValue &note)
{
    for (const auto &s : FShapes)
        if (s->HasObj && s->ObjectType == 25 && s->ObjectId == note.ObjectId) {
            s->HasNote = true;
            s->Note.Col = note.Col;
            s->Note.Row = note.Row;
            s->Note.Options = note.Options;
            s->Note.Author = note.Author;
            s->Shown = (note.Options & 0x0002) != 0;
            return;
        }
}

// FNotes and FNoteObjIds grow together on both paths, so one index serves both.
void TEscherDrawing::AssignNote(int row, int col, const QString &author, int options,
                                int objectId, const QByteArray &rawRecord)
{
    NoteValue v;
    v.Row = row;
    v.Col = col;
    v.Options = options;
    v.ObjectId = objectId;
    v.Author = author;
    FNoteValues.push_back(v);
    applyNote(v);
    if (!rawRecord.isEmpty()) {
        FNotes.push_back(rawRecord);
        FNoteObjIds.push_back(objectId);
        return;
    }
    FNoteObjIds.push_back(objectId);
    // Ten bytes of numbers, a flag byte, two bytes per character and a closing zero: author "AB"
    // gives 11 + 4 + 1 = 16 bytes.
    QByteArray d(11 + 2 * author.size() + 1, '\0');
    qToLittleEndian<std::uint16_t>(static_cast<std::uint16_t>(row), d.data());
    qToLittleEndian<std::uint16_t>(static_cast<std::uint16_t>(col), d.data() + 2);
    qToLittleEndian<std::uint16_t>(static_cast<std::uint16_t>(options), d.data() + 4);
    qToLittleEndian<std::uint16_t>(static_cast<std::uint16_t>(objectId), d.data() + 6);
    qToLittleEndian<std::uint16_t>(static_cast<std::uint16_t>(author.size()), d.data() + 8);
    // Flag 1 marks the characters as 16-bit.
    d[10] = 1;
    for (int i = 0; i < author.size(); ++i)
        qToLittleEndian<std::uint16_t>(author.at(i).unicode(), d.data() + 11 + 2 * i);
    FNotes.push_back(d);
}

void TEscherDrawing::SaveToStream(const TRecordSink &sink) const
{
    if (FModified) {
        WriteShapes(sink);
        return;
    }
    writeKept(sink);
}

int TEscherDrawing::GetShapeCount() const
{
    if (FParsed)
        return Count();
    // Unparsed, three OBJ records and two notes count as 5; records without an OBJ and two notes
    // count as 3.
    int n = FObjCount;
    if (n == 0 && !FRecords.empty())
        n = 1;
    return n + static_cast<int>(FNotes.size());
}

void TEscherDrawing::DeleteArea(int, int, int, int) {}
namespace {

// Each entry of ids is an old position, and its index is the new one. With ids {0, 2, 5}, blip 3
// looks for 2, finds it at index 1 and becomes 2. Groups only pass the call on to their children.
void remapShapes(std::vector<std::unique_ptr<TShape>> &shapes, const std::vector<int> &ids)
{
    for (auto &s : shapes) {
        if (s->IsGroup()) {
            remapShapes(s->Children, ids);
            continue;
        }
        const qint64 v = s->Properties.GetBlipId();
        // 0 is a picture frame without a picture; a number the store does not have is left
        // as it stands (the records go back as read).
        if (v <= 0)
            continue;
        for (std::size_t p = 0; p < ids.size(); ++p)
            if (ids[p] == v - 1) {
                s->Properties.SetBlipId(std::uint32_t(p + 1));
                break;
            }
    }
}

void markShapes(const std::vector<std::unique_ptr<TShape>> &shapes, TMSOPictures &pictures)
{
    for (const auto &s : shapes) {
        if (s->IsGroup()) {
            markShapes(s->Children, pictures);
            continue;
        }
        if (s->ShapeType != 75)
            continue;
        const qint64 v = s->Properties.GetValue(0x0104);
        // The range test must come before GetPicture: with three pictures, value 3 reaches index 2
        // and value 4 is skipped. Only a zero count is raised, so repeated calls change nothing
        // more.
        if (v > 0 && v <= pictures.Count() && pictures.GetPicture(int(v - 1))->RefCount == 0)
            pictures.GetPicture(int(v - 1))->RefCount = 1;
    }
}

} // namespace

// Call once per list: with ids {0, 2, 5}, blip 6 becomes 3, and a second call would turn that into
// 2. FModified is not set, so this alone does not switch saving to the shapes.
void TEscherDrawing::RemapBlipIds(const std::vector<int> &ids)
{
    remapShapes(FShapes, ids);
}

void TEscherDrawing::MarkUsedPictures()
{
    if (FPictures && !FPictures->IsKeptRaw())
        markShapes(FShapes, *FPictures);
}
