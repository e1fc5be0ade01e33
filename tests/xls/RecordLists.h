#pragma once
// Lists of records as the workbook's readers take them and its writers give them, for the
// tests that read records, write them back and compare.
#include "XLSDefaultRecords.h"

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <vector>

namespace recordlists {

using Rec = TMemoryRecordReader::Rec;

// The records a writer gives to its sink, in order.
inline std::vector<Rec> collect(const std::function<void(const TRecordSink &)> &write)
{
    std::vector<Rec> out;
    write([&](std::uint16_t id, const QByteArray &d) { out.push_back({id, d}); });
    return out;
}

// Whether the two lists hold the same records (ids and bodies) in the same order.
inline bool same(const std::vector<Rec> &a, const std::vector<Rec> &b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].Id != b[i].Id || a[i].Data != b[i].Data)
            return false;
    return true;
}

// The bodies' bytes of the MSODRAWING records among them: the drawing data they carry.
inline qint64 escherBytes(const std::vector<Rec> &recs)
{
    qint64 n = 0;
    for (const Rec &r : recs)
        if (r.Id == 0x00EC)
            n += r.Data.size();
    return n;
}

} // namespace recordlists
