#pragma once
// Byte helpers of the workbook tests: little-endian fields, the records of a workbook stream, the
// stream of a compound document, the bits of a double, and what python3-xlrd reads from a file.
#include "TestSupport.h"

#include "platform/CompoundFile.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace biffbytes {

inline QByteArray le16(int v)
{
    QByteArray b;
    b.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF));
    return b;
}

inline QByteArray le32(std::uint32_t v)
{
    return le16(int(v & 0xFFFF)) + le16(int(v >> 16));
}

inline std::uint16_t u16(const QByteArray &d, int at)
{
    return std::uint16_t(std::uint8_t(d[at]) | (std::uint8_t(d[at + 1]) << 8));
}

inline std::uint32_t u32(const QByteArray &d, int at)
{
    return u16(d, at) | (std::uint32_t(u16(d, at + 2)) << 16);
}

struct Rec {
    std::uint16_t id;
    QByteArray data;
    qint64 pos;  // of the header in the workbook stream
};

// The records of a workbook stream, in order; a record cut short raises.
inline std::vector<Rec> records(const QByteArray &stream)
{
    std::vector<Rec> out;
    qint64 pos = 0;
    while (pos + 4 <= stream.size()) {
        const std::uint16_t id = u16(stream, int(pos));
        const std::uint16_t len = u16(stream, int(pos + 2));
        if (pos + 4 + len > stream.size())
            throw std::runtime_error("record cut short");
        out.push_back({id, stream.mid(pos + 4, len), pos});
        pos += 4 + len;
    }
    return out;
}

inline QByteArray workbookStream(const QByteArray &file, const QString &name = QStringLiteral("Workbook"))
{
    auto doc = platform::cfb::Document::fromBytes(file);
    const platform::cfb::Stream *s = doc->root().stream(name);
    if (!s)
        throw std::runtime_error("no workbook stream");
    return s->data();
}

inline std::uint64_t bitsOf(double v)
{
    std::uint64_t b;
    std::memcpy(&b, &v, 8);
    return b;
}

// The dump of tests/xls/xlrd_dump.py (python3-xlrd) of a file.
inline QJsonObject xlrdDump(const QString &file, const QStringList &options = {})
{
    const auto r = testsupport::runProcess(
        testsupport::systemPython(),
        QStringList{QStringLiteral(PQRSW_SOURCE_DIR "/tests/xls/xlrd_dump.py"), file} + options);
    if (r.exitCode != 0)
        throw std::runtime_error("xlrd failed: " + r.err.toStdString());
    return QJsonDocument::fromJson(r.out).object();
}

} // namespace biffbytes
