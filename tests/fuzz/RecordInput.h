#pragma once
// The records of a fuzz input: id (u16), length (u16) and data, one after the other; the last
// record's data is cut to what the input has left, and a tail shorter than a header is dropped.
#include "XLSDefaultRecords.h"

#include <QByteArray>
#include <QtEndian>

#include <algorithm>
#include <cstdint>
#include <vector>

inline std::vector<TMemoryRecordReader::Rec> splitRecords(const std::uint8_t *data, std::size_t size)
{
    std::vector<TMemoryRecordReader::Rec> out;
    std::size_t p = 0;
    while (p + 4 <= size) {
        const std::uint16_t id = qFromLittleEndian<std::uint16_t>(data + p);
        std::size_t len = qFromLittleEndian<std::uint16_t>(data + p + 2);
        p += 4;
        len = std::min(len, size - p);
        out.push_back({id, QByteArray(reinterpret_cast<const char *>(data + p), qsizetype(len))});
        p += len;
    }
    return out;
}
