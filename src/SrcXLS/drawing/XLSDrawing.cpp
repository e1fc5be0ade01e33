#include "XLSDrawing.h"

#include "../XLSError.h"

#include <QtEndian>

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
    FShapes.clear();
    FObjCount = 0;
}

void TEscherDrawing::LoadFromStream(const QByteArray &data, IXLSRecordReader &reader)
{
    FRecords.push_back({XLSRec::MSODRAWING, data});
    for (;;) {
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
            sub.front().Id = id;
            FRecords.insert(FRecords.end(), sub.begin(), sub.end());
        } else {
            return;
        }
    }
}

void TEscherDrawing::AssignNote(int row, int col, const QString &author, int options,
                                int objectId, const QByteArray &rawRecord)
{
    if (!rawRecord.isEmpty()) {
        FNotes.push_back(rawRecord);
        return;
    }
    QByteArray d(11 + 2 * author.size() + 1, '\0');
    qToLittleEndian<std::uint16_t>(static_cast<std::uint16_t>(row), d.data());
    qToLittleEndian<std::uint16_t>(static_cast<std::uint16_t>(col), d.data() + 2);
    qToLittleEndian<std::uint16_t>(static_cast<std::uint16_t>(options), d.data() + 4);
    qToLittleEndian<std::uint16_t>(static_cast<std::uint16_t>(objectId), d.data() + 6);
    qToLittleEndian<std::uint16_t>(static_cast<std::uint16_t>(author.size()), d.data() + 8);
    d[10] = 1;
    for (int i = 0; i < author.size(); ++i)
        qToLittleEndian<std::uint16_t>(author.at(i).unicode(), d.data() + 11 + 2 * i);
    FNotes.push_back(d);
}

void TEscherDrawing::SaveToStream(const TRecordSink &sink) const
{
    for (const auto &r : FRecords)
        sink(r.Id, r.Data);
    for (const auto &n : FNotes)
        sink(XLSRec::NOTE, n);
}

int TEscherDrawing::GetShapeCount() const
{
    int n = FObjCount;
    if (n == 0 && !FRecords.empty())
        n = 1;
    return n + static_cast<int>(FNotes.size());
}

void TEscherDrawing::DeleteArea(int, int, int, int) {}
void TEscherDrawing::CopyShapesInArea(int, int, int, int, int, int) {}
void TEscherDrawing::GetShapesInArea(int, int, int, int, TShapeList &) const {}
void TEscherDrawing::AddShapeCopies(const TShapeList &list)
{
    if (!list.empty())
        throw EXLSError("Dont know how to Copy this shape");
}
void TEscherDrawing::DeleteShapes(const TShapeList &) {}
void TEscherDrawing::MoveShapesInArea(int, int, int, int, int, int) {}
void TEscherDrawing::RemapBlipIds(const std::vector<int> &) {}
void TEscherDrawing::MarkUsedPictures() {}

// ---------------------------------------------------------------------------------------------
// Chart sheets

void TSheetCharts::ReadChartSheet(IXLSRecordReader &reader, const QString &name, int position,
                                  const QByteArray &bofData)
{
    TChartSheet sheet;
    sheet.Name = name;
    sheet.Position = position;
    ReadSubStream(bofData, reader, sheet.Records);
    FItems.push_back(std::move(sheet));
}

const TSheetCharts::TChartSheet &TSheetCharts::GetItem(int index) const
{
    if (index < 0 || index >= Count())
        throw EXLSError(QStringLiteral("List index out of bounds (%1)").arg(index));
    return FItems[index];
}

void TSheetCharts::WriteChartSheet(int index, const TRecordSink &sink) const
{
    for (const auto &r : GetItem(index).Records)
        sink(r.Id, r.Data);
}
