// A chart sub-stream from untrusted bytes: records (id u16, length u16, data) read into a
// chart record tree. Whatever reads without an error writes back, and what it writes reads
// again and writes the same records.
#include "AllocationLimit.h"

#include "XLSError.h"
#include "drawing/XLSChartRecords.h"

#include <QtEndian>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using Rec = TMemoryRecordReader::Rec;

class Fonts : public TChartFontList {
public:
    Fonts() { for (int i = 0; i < 8; ++i) list.push_back(std::make_unique<int>(i)); }
    int Count() const override { return int(list.size()); }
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

class Drawing : public TChartDrawingHost {
public:
    void ReadDrawing(const std::vector<Rec> &r, std::size_t &pos, int part) override
    {
        if (part != int(kept.size()))
            std::abort();
        kept.emplace_back();
        do
            kept.back().push_back(r[pos++]);
        while (pos < r.size() && (r[pos].Id == 0x005D || r[pos].Id == 0x01B6));
    }
    void WriteDrawing(std::vector<Rec> &out, int part) override
    {
        if (std::size_t(part) >= kept.size())
            std::abort();
        out.insert(out.end(), kept[std::size_t(part)].begin(), kept[std::size_t(part)].end());
    }
    std::vector<std::vector<Rec>> kept;
};

std::vector<Rec> readWrite(const std::vector<Rec> &in, bool &ok)
{
    Fonts fonts;
    Drawing host;
    std::vector<Rec> out;
    auto root = TChartRecord::NewRoot(&fonts, &host);
    std::size_t pos = 0;
    try {
        root->ReadRecords(in, pos);
        root->WriteRecords(out);
        ok = true;
    } catch (const EXLSError &) {
        ok = false;
    }
    if (pos > in.size())
        std::abort();
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const fuzzlimit::Scope limit(size);
    std::vector<Rec> recs;
    std::size_t p = 0;
    while (p + 4 <= size) {
        const std::uint16_t id = qFromLittleEndian<std::uint16_t>(data + p);
        std::size_t len = qFromLittleEndian<std::uint16_t>(data + p + 2);
        p += 4;
        len = std::min(len, size - p);
        recs.push_back({id, QByteArray(reinterpret_cast<const char *>(data + p), qsizetype(len))});
        p += len;
    }
    bool ok = false;
    const std::vector<Rec> once = readWrite(recs, ok);
    if (!ok)
        return 0;
    bool again = false;
    const std::vector<Rec> twice = readWrite(once, again);
    if (!again || ChartRecordBytes(once) != ChartRecordBytes(twice))
        std::abort();
    return 0;
}
