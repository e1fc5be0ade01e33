// A sheet's drawing records from untrusted bytes: records (id u16, length u16, data), the
// first taken as the MSODRAWING the reader stands at. Every record the drawing takes goes
// back unchanged, whether or not it could be taken apart into shapes; picture numbers and
// notes are applied without harm.
#include "AllocationLimit.h"
#include "RecordInput.h"

#include "XLSError.h"
#include "XLSFonts.h"
#include "drawing/XLSDrawing.h"

#include <QtEndian>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

using Rec = TMemoryRecordReader::Rec;

int walk(const std::vector<std::unique_ptr<TShape>> &shapes)
{
    int n = 0;
    for (const auto &s : shapes)
        n += 1 + walk(s->Children);
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const fuzzlimit::Scope limit(size);
    std::vector<Rec> recs = splitRecords(data, size);
    if (recs.empty())
        return 0;
    recs.front().Id = 0x00EC;
    TMSOPictures pics;
    pics.AddPicture()->LoadFromStream(QByteArray("x"), QStringLiteral("a.png"), 6);
    TXFonts fonts;
    TEscherDrawing d(&pics, nullptr, &fonts);
    TDrwCharts charts(nullptr, &fonts, nullptr, &d);
    TMemoryRecordReader reader(std::vector<Rec>(recs.begin() + 1, recs.end()));
    try {
        d.LoadFromStream(recs.front().Data, reader);
    } catch (const EXLSError &) {
        return 0; // a chart sub-stream without its end
    }
    // Embedded charts bound to the chart model (or refusing with a reason).
    for (int i = 0; i < charts.Count(); ++i) {
        const TDrwChart *c = charts.GetItem(i);
        if (!c->Error().isEmpty())
            continue;
        for (int k = 0; k < c->SeriesCount(); ++k) {
            (void)c->Serie(k)->ValueCount();
            (void)c->Serie(k)->Geomtery();
            (void)c->Serie(k)->HasDefDataPoint();
        }
        (void)c->Styles();
    }
    d.AssignNote(1, 2, QStringLiteral("a"), 2, 1);
    d.RemapBlipIds({0});
    d.MarkUsedPictures();
    std::vector<Rec> out;
    d.SaveToStream([&](std::uint16_t id, const QByteArray &x) { out.push_back({id, x}); });
    const std::size_t taken = reader.Position() + 1;
    if (out.size() != taken + 1) // the records taken, then the note
        std::abort();
    for (std::size_t i = 0; i < taken; ++i)
        if (out[i].Id != recs[i].Id || out[i].Data != recs[i].Data)
            std::abort();
    if (!d.CanWriteShapes())
        return 0;
    int n = 0;
    for (int i = 0; i < d.GetShapeCount(); ++i)
        n += 1 + walk(d.GetShape(i)->Children);
    (void)n;
    // Written from its shapes, a drawing reads again to the same shapes; so does one whose
    // shapes were copied and moved.
    auto again = [&](TEscherDrawing &src) {
        std::vector<Rec> written;
        src.WriteShapes([&](std::uint16_t id, const QByteArray &x) { written.push_back({id, x}); });
        if (written.empty() || written.front().Id != 0x00EC)
            std::abort();
        TMSOPictures pics2;
        TEscherDrawing back(&pics2, nullptr, nullptr);
        std::vector<Rec> drawingRecs;
        for (const Rec &r : written)
            if (r.Id != 0x001C)
                drawingRecs.push_back(r);
        try {
            back.ParseRecords(drawingRecs);
        } catch (const EXLSError &) {
            std::abort(); // our writer wrote what we can not read
        }
        if (back.GetShapeCount() != src.GetShapeCount())
            std::abort();
        for (int i = 0; i < src.GetShapeCount(); ++i)
            if (back.GetShape(i)->ShapeId != src.GetShape(i)->ShapeId ||
                back.GetShape(i)->Size() != src.GetShape(i)->Size())
                std::abort();
    };
    again(d);
    // Controls built anew from their values: the list data read again to the same values.
    for (int i = 0; i < d.GetShapeCount(); ++i) {
        const TShape *s = d.GetShape(i);
        if (!s->Control)
            continue;
        auto c = s->Control->Clone();
        c->Changed = true;
        (void)c->BuildObj();
        if (const auto *lb = dynamic_cast<const TShapeControlListBox *>(c.get())) {
            TObjLBS lbs(lb->Combo);
            try {
                lbs.Read(lb->Lbs.Data(false));
            } catch (const EXLSError &) {
                std::abort();
            }
            if (lbs.Tokens != lb->Lbs.Tokens || lbs.Lines != lb->Lbs.Lines ||
                lbs.Flags != lb->Lbs.Flags || lbs.Rest != lb->Lbs.Rest)
                std::abort();
        }
    }
    try {
        d.CopyShapesInArea(0, 0, 255, 65535, 3, 7);
        d.MoveShapesInArea(0, 0, 100, 100, 200, 60000);
    } catch (const EXLSError &) {
        return 0; // shapes that are not copied, or a full id range
    }
    // One shape moved and copied by its index, and new shapes of every kind.
    try {
        if (d.GetShapeCount() > 0) {
            d.MoveShape(0, 9, 9);
            d.CopyShape(d.GetShapeCount() - 1, 1, 1);
        }
        d.AddButton();
        d.AddCheckBox();
        d.AddRadioButton();
        d.AddListBox();
        d.AddComboBox();
        d.AddAutofilterComboBox();
        d.AddBasicShape();
        d.AddAutoShape();
    } catch (const EXLSError &) {
        return 0;
    }
    if (d.GetShapeCount() > 0)
        again(d);
    return 0;
}
