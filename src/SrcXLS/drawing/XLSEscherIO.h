#pragma once
// Little-endian reading and writing of Escher data held in memory. Every read is bounded by
// the data: a read past the end raises the given message instead of reading on.
#include "../XLSByteReader.h"
#include "../XLSError.h"

#include <QByteArray>
#include <QtEndian>

#include <cstdint>

namespace escher {

struct Header {
    int Version = 0;
    int Instance = 0;
    std::uint16_t Type = 0;
    std::uint32_t Length = 0;
};

// A reader of Escher data: the library's byte reader, with the 8-byte header of Escher
// records.
class Cursor : public TByteReader {
public:
    Cursor(const QByteArray &data, qint64 pos = 0, qint64 end = -1) : TByteReader(data, pos, end) {}
    Cursor(QByteArray &&, qint64 = 0, qint64 = -1) = delete;
    Header ReadHeader(const char *message)
    {
        Header h;
        const std::uint16_t vi = U16(message);
        h.Version = vi & 0x0F;
        h.Instance = vi >> 4;
        h.Type = U16(message);
        h.Length = U32(message);
        return h;
    }
    // The record type of the Escher header at the cursor, 0 when fewer than 4 bytes remain.
    std::uint16_t PeekType() const { return Left() < 4 ? 0 : Load16(Here() + 2); }
};

inline void PutU8(QByteArray &out, std::uint8_t v) { out.append(char(v)); }
inline void PutU16(QByteArray &out, std::uint16_t v)
{
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}
inline void PutU32(QByteArray &out, std::uint32_t v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}
inline void PutHeader(QByteArray &out, int version, int instance, std::uint16_t type,
                      std::uint32_t length)
{
    PutU16(out, std::uint16_t((version & 0x0F) | (instance << 4)));
    PutU16(out, type);
    PutU32(out, length);
}

// An OBJ record's data from its sub-records (ft, cb and data each).
template <class SubRecords> QByteArray ObjRecordData(const SubRecords &subs)
{
    QByteArray out;
    for (const auto &r : subs) {
        PutU16(out, r.Ft);
        PutU16(out, std::uint16_t(r.Data.size()));
        out += r.Data;
    }
    return out;
}

} // namespace escher
