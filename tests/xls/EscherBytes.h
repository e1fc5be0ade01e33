#pragma once
// Byte builders of the drawing tests: little-endian fields appended to a buffer, and a drawing
// record (version, instance, type, length, then the body).
#include <QByteArray>
#include <QtEndian>

#include <cstdint>

namespace escherbytes {

inline void u16(QByteArray &b, std::uint16_t v)
{
    char c[2];
    qToLittleEndian(v, c);
    b.append(c, 2);
}

inline void u32(QByteArray &b, std::uint32_t v)
{
    char c[4];
    qToLittleEndian(v, c);
    b.append(c, 4);
}

inline QByteArray record(int ver, int inst, std::uint16_t type, const QByteArray &body)
{
    QByteArray b;
    u16(b, std::uint16_t(ver | inst << 4));
    u16(b, type);
    u32(b, std::uint32_t(body.size()));
    return b + body;
}

} // namespace escherbytes
