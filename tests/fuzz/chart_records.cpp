// A chart sub-stream from untrusted bytes: records (id u16, length u16, data) read into a
// chart record tree. Whatever reads without an error writes back, and what it writes reads
// again and writes the same records. The chart model is bound over the tree and every
// object it finds is read and written: errors only, never a read or write outside a record.
#include "AllocationLimit.h"
#include "RecordInput.h"

#include "XLSError.h"
#include "drawing/XLSChartModel.h"
#include "drawing/XLSChartRecords.h"

#include <QtEndian>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using Rec = TMemoryRecordReader::Rec;

// Stands in for a font list: eight fonts whose identity is the address of a heap int. Holding each
// through a unique_ptr keeps that address the same for the life of the list, so a pointer given
// out by At can be found again by IndexOf.
class Fonts : public TChartFontList {
public:
    Fonts() { for (int i = 0; i < 8; ++i) list.push_back(std::make_unique<int>(i)); }
    int Count() const override { return int(list.size()); }
    // No range check here: i must be from 0 to Count() - 1, that is 0 to 7.
    const void *At(int i) const override { return list[std::size_t(i)].get(); }
    int IndexOf(const void *f) const override
    {
        for (std::size_t i = 0; i < list.size(); ++i)
            if (list[i].get() == f)
                return int(i);
        return -1;
    }
    std::vector<std::unique_ptr<int>> list;
};

// Keeps the drawing records of each part as they were read and hands the same records back on
// writing, so drawing data passes through the tree unchanged.
class Drawing : public TChartDrawingHost {
public:
    void ReadDrawing(const std::vector<Rec> &r, std::size_t &pos, int part) override
    {
        // Parts must arrive numbered 0, 1, 2 and so on, since the number doubles as the index into
        // kept; a repeated or skipped number aborts.
        if (part != int(kept.size()))
            std::abort();
        kept.emplace_back();
        // The record at pos is taken whatever its id, so pos must be inside r on entry and moves
        // on by at least one. With ids 0x00EC, 0x005D, 0x01B6, 0x00EC from pos 0, three are kept
        // and pos ends at 3.
        do
            kept.back().push_back(r[pos++]);
        while (pos < r.size() && (r[pos].Id == 0x005D || r[pos].Id == 0x01B6));
    }
    void WriteDrawing(std::vector<Rec> &out, int part) override
    {
        // A negative part turns into a huge unsigned value, so this one test covers both ends.
        if (std::size_t(part) >= kept.size())
            std::abort();
        out.insert(out.end(), kept[std::size_t(part)].begin(), kept[std::size_t(part)].end());
    }
    std::vector<std::vector<Rec>> kept;
};

// Lends the tree to the binding without owning it; the root must outlive the model.
class Model : public TChartBinding {
public:
    explicit Model(TChartRecord *root) : TChartBinding(nullptr), FTree(root) {}

protected:
    TChartRecord *currentRoot() const override { return FTree; }
    QString noTreeReason() const override { return QStringLiteral("none"); }

private:
    TChartRecord *FTree;
};

// Swallows EXLSError alone, so a refused edit does not stop the ones after it, while any other
// exception still ends the run.
template <class F> void guarded(F f)
{
    try {
        f();
    } catch (const EXLSError &) {
    }
}

void touchFrame(TPaintFrame *f)
{
    if (!f)
        return;
    // Setting the value just read runs the setter on whatever the input put there.
    guarded([&] { f->SetFrameType(f->FrameType()); });
    if (f->LineFormat())
        guarded([&] { f->LineFormat()->SetWeight(f->LineFormat()->Weight()); });
    if (f->AreaFormat())
        guarded([&] { f->AreaFormat()->SetAuto(!f->AreaFormat()->Auto()); });
    if (f->GelFrame())
        guarded([&] { f->GelFrame()->SetValue(0x181, 1); });
}

// Binds the model and uses every object it finds.
void useModel(TChartRecord *root)
{
    Model m(root);
    m.BindRecords();
    if (!m.Error().isEmpty())
        return;
    touchFrame(m.Frame());
    for (int i = 0; i < m.LabelCount(); ++i)
        guarded([&] { m.Label(i)->SetText(m.Label(i)->Text() + QStringLiteral("x")); });
    if (m.DefaultTextA())
        guarded([&] { m.DefaultTextA()->SetRotation(m.DefaultTextA()->Rotation()); });
    for (int i = 0; i < m.SeriesCount(); ++i) {
        TXLSChartSerie *s = m.Serie(i);
        guarded([&] { s->SetGeomtery(sigCone); });
        guarded([&] { s->SetHasDefDataPoint(true); });
        guarded([&] { s->SetSerieName(QStringLiteral("\"n\"")); });
        for (int k = 0; k < s->DataPointCount(); ++k)
            guarded([&] { s->DataPoint(k)->SetLabelFlags(s->DataPoint(k)->LabelFlags()); });
    }
    for (int p = 0; p < m.PlotAreaCount(); ++p) {
        TChartPlotArea *a = m.GetPlotArea(p);
        touchFrame(a->Frame());
        for (int i = 0; i < a->StyleCount(); ++i) {
            TChartStyle *st = a->GetStyle(i);
            guarded([&] { (void)st->Kind(); });
            if (st->Legend()) {
                guarded([&] { st->Legend()->SetPosition(st->Legend()->Position()); });
                touchFrame(st->Legend()->Frame());
            }
            if (st->Chart3D())
                guarded([&] { st->Chart3D()->SetRotation(st->Chart3D()->Rotation()); });
        }
        if (a->ValueAxis() && a->ValueAxis()->Scaling())
            guarded([&] { a->ValueAxis()->Scaling()->SetMax(a->ValueAxis()->Scaling()->Min() + 1); });
        if (a->CategoryAxis()) {
            if (a->CategoryAxis()->Scaling())
                guarded([&] { a->CategoryAxis()->Scaling()->SetReversed(true); });
            if (a->CategoryAxis()->TickFormat())
                guarded([&] { a->CategoryAxis()->TickFormat()->SetMajorTick(2); });
        }
    }
    // The exclusive or flips this one option and leaves the others as read.
    guarded([&] { m.SetSheetOptions(m.SheetOptions() ^ csoDoNotSize); });
    guarded([&] { (void)m.AddSerie(); });
}

// Each call starts with a new host, because part numbers must begin at 0 again. When ok comes back
// false, out may hold a partial result.
std::vector<Rec> readWrite(const std::vector<Rec> &in, bool &ok)
{
    Fonts fonts;
    Drawing host;
    std::vector<Rec> out;
    // Declared after fonts and host, so the tree is destroyed before the objects it was given.
    auto root = TChartRecord::NewRoot(&fonts, &host);
    std::size_t pos = 0;
    try {
        root->ReadRecords(in, pos);
        root->WriteRecords(out);
        ok = true;
    } catch (const EXLSError &) {
        ok = false;
    }
    // Checked after a failed read too: an error does not excuse running past the end.
    if (pos > in.size())
        std::abort();
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const fuzzlimit::Scope limit(size);
    const std::vector<Rec> recs = splitRecords(data, size);
    bool ok = false;
    const std::vector<Rec> once = readWrite(recs, ok);
    if (!ok)
        return 0;
    bool again = false;
    // The first output, not the input, is the reference: a read may stop before the last input
    // record.
    const std::vector<Rec> twice = readWrite(once, again);
    if (!again || ChartRecordBytes(once) != ChartRecordBytes(twice))
        std::abort();
    // The model over the tree; what it changed writes and reads again.
    Fonts fonts;
    Drawing host;
    auto root = TChartRecord::NewRoot(&fonts, &host);
    std::size_t pos = 0;
    // Outside any try: readWrite already read these records without error, so a throw here is a
    // failure.
    root->ReadRecords(once, pos);
    useModel(root.get());
    std::vector<Rec> edited;
    try {
        root->WriteRecords(edited);
    } catch (const EXLSError &) {
        return 0; // a template needing fonts the list can not add
    }
    bool third = false;
    (void)readWrite(edited, third);
    if (!third)
        std::abort();
    return 0;
}
