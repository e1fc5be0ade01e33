#pragma once
// Byte helpers of the workbook tests: little-endian fields, the records of a workbook stream, the
// stream of a compound document (and an Excel 5.0 file of one read back), the bits of a double,
// and what python3-xlrd reads from a file.
#include "TestSupport.h"
#include "XLSWorkbook.h"

#include "platform/CompoundFile.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QtEndian>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <vector>

namespace biffbytes {

// The bytes given as numbers (0 to 255).
inline QByteArray bytes(std::initializer_list<int> list)
{
    QByteArray b;
    for (int v : list)
        b.append(char(v));
    return b;
}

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

// Record bodies built field by field, little-endian: Self (a builder of the test's own) derives
// from ByteBuilder<Self> and adds the fields of its records, and every call chains on.
template <class Self> struct ByteBuilder {
    QByteArray d;
    Self &u8(unsigned v)
    {
        d.append(char(v));
        return self();
    }
    Self &u16(unsigned v)
    {
        char b[2];
        qToLittleEndian<std::uint16_t>(std::uint16_t(v), b);
        d.append(b, 2);
        return self();
    }
    Self &u32(std::uint32_t v)
    {
        char b[4];
        qToLittleEndian<std::uint32_t>(v, b);
        d.append(b, 4);
        return self();
    }
    Self &f64(double v)
    {
        std::uint64_t bits;
        std::memcpy(&bits, &v, 8);
        char b[8];
        qToLittleEndian<std::uint64_t>(bits, b);
        d.append(b, 8);
        return self();
    }
    Self &bytes(const QByteArray &b)
    {
        d.append(b);
        return self();
    }
    Self &zeros(int n) { return bytes(QByteArray(n, '\0')); }
    Self &hex(const char *h) { return bytes(QByteArray::fromHex(h)); }
    // UTF-16 code units, without a count or an end.
    Self &chars(const QString &s)
    {
        for (QChar c : s)
            u16(c.unicode());
        return self();
    }

private:
    Self &self() { return static_cast<Self &>(*this); }
};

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

// The compound document (version 3, at most 109 FAT sectors, as our writer makes them) with
// the sectors of one stream in two runs of the file: its last tail sectors move in front of
// the others and the chain follows them. The runs are shifted against each other by part of a
// page unless the stream's sector count is a multiple of 8. The stream's sectors must follow
// each other in the document given.
inline QByteArray inTwoRuns(QByteArray doc, const QString &name, std::uint32_t tail)
{
    constexpr int ss = 512;
    const auto at = [](std::uint32_t sector) { return int(sector + 1) * ss; };
    const auto set32 = [&doc](int pos, std::uint32_t v) { doc.replace(pos, 4, le32(v)); };
    if (u32(doc, 44) > 109)
        throw std::runtime_error("inTwoRuns: too many FAT sectors");
    const auto fatEntry = [&](std::uint32_t s) { return at(u32(doc, 76 + 4 * int(s / 128))) + int(s % 128) * 4; };
    int entry = -1;
    for (std::uint32_t d = u32(doc, 48); d < 0xFFFFFFFAu && entry < 0; d = u32(doc, fatEntry(d))) {
        for (int e = 0; e < ss / 128 && entry < 0; ++e) {
            const int p = at(d) + e * 128, nameBytes = u16(doc, p + 64);
            if (nameBytes >= 2 &&
                QString::fromUtf16(reinterpret_cast<const char16_t *>(doc.constData() + p), nameBytes / 2 - 1) == name)
                entry = p;
        }
    }
    if (entry < 0)
        throw std::runtime_error("inTwoRuns: no such stream");
    const std::uint32_t first = u32(doc, entry + 116), n = (u32(doc, entry + 120) + ss - 1) / ss;
    if (tail == 0 || tail >= n)
        throw std::runtime_error("inTwoRuns: the tail must leave sectors on both sides");
    for (std::uint32_t k = 0; k + 1 < n; ++k)
        if (u32(doc, fatEntry(first + k)) != first + k + 1)
            throw std::runtime_error("inTwoRuns: the stream's sectors do not follow each other");
    const QByteArray region = doc.mid(at(first), int(n) * ss);
    doc.replace(at(first), int(tail) * ss, region.mid(int(n - tail) * ss));
    doc.replace(at(first + tail), int(n - tail) * ss, region.left(int(n - tail) * ss));
    set32(entry + 116, first + tail);
    for (std::uint32_t k = 0; k < n; ++k)
        set32(fatEntry(first + k), k == n - 1 ? first : k == tail - 1 ? 0xFFFFFFFEu : first + k + 1);
    return doc;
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

// The workbook stream saved at path as the "Book" stream of a compound document (an Excel 5.0
// file) and read into book; the message of the error the read raises ("" when it succeeds).
inline QString readExcel5(const QString &path, TXLSWorkbook &book, const QByteArray &stream)
{
    platform::cfb::Document doc;
    doc.root().createStream(QStringLiteral("Book")).data() = stream;
    doc.saveToFile(path);
    book.SetFilename(path);
    try {
        book.Read();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

// ---- Records of small workbook streams built by the tests ----

namespace build {

inline QByteArray f64(double v)
{
    QByteArray b(8, '\0');
    std::memcpy(b.data(), &v, 8);
    return b;
}

inline QByteArray rec(std::uint16_t id, const QByteArray &data)
{
    return le16(id) + le16(int(data.size())) + data;
}

// A BIFF8 string with a 16-bit count: count, option byte 1, UTF-16LE characters.
inline QByteArray str16(const QString &s)
{
    QByteArray b = le16(int(s.size()));
    b.append('\x01');
    for (QChar c : s)
        b.append(le16(c.unicode()));
    return b;
}

inline QByteArray bof8(int type)
{
    return rec(0x0809, le16(0x0600) + le16(type) + le16(0x0DBB) + le16(0x07CC) + le32(0x41) +
                           le32(6));
}

inline QByteArray bof5(int type)
{
    return rec(0x0809, le16(0x0500) + le16(type) + le16(0x0DBB) + le16(0x07CC));
}

// A font record of an Excel 5.0 workbook: Arial, 10 points, of the weight given.
inline QByteArray font5(int weight = 400)
{
    return rec(0x0031, le16(200) + le16(0) + le16(0x7FFF) + le16(weight) + le16(0) + QByteArray(4, '\0') + char(5) + "Arial");
}

inline QByteArray boundSheet8(const QString &name, int hidden = 0)
{
    QByteArray d = le32(0) + char(hidden) + char(0) + char(name.size()) + '\x01';
    for (QChar c : name)
        d.append(le16(c.unicode()));
    return rec(0x0085, d);
}

inline QByteArray font8()
{
    QByteArray d = le16(200) + le16(0) + le16(0x7FFF) + le16(400) + le16(0) + char(0) + char(0) +
                   char(0) + char(0) + char(5) + '\0' + "Arial";
    return rec(0x0031, d);
}

inline QByteArray xf8()
{
    return rec(0x00E0, QByteArray(20, '\0'));
}

inline QByteArray eof()
{
    return rec(0x000A, {});
}

inline QByteArray cellHead(int col, int row, int xf = 0)
{
    return le16(row) + le16(col) + le16(xf);
}

inline QByteArray number(int col, int row, double v)
{
    return rec(0x0203, cellHead(col, row) + f64(v));
}

// An Excel 5.0 workbook stream of one sheet "S" holding the records given, with fonts 0-3 of
// normal weight and then the fonts given (font 4 is never stored: the first of them is font 5).
inline QByteArray book5(const QByteArray &sheetRecords, const QByteArray &moreFonts = {})
{
    QByteArray b = bof5(0x0005) + rec(0x0042, le16(1252));
    for (int i = 0; i < 4; ++i)
        b += font5();
    b += moreFonts;
    b += rec(0x00E0, QByteArray(16, '\0'));
    b += rec(0x0085, le32(0) + char(0) + char(0) + char(1) + "S") + eof();
    b += bof5(0x0010) + sheetRecords + eof();
    return b;
}

// Globals with one font, one cell format, the given extra records and one BOUNDSHEET per
// name; then per sheet a sub-stream holding its records.
inline QByteArray book8(const QStringList &names, const std::vector<QByteArray> &sheets,
                 const QByteArray &globalsExtra = {})
{
    QByteArray b = bof8(0x0005) + font8() + xf8() + globalsExtra;
    for (const QString &n : names)
        b += boundSheet8(n);
    b += eof();
    for (const QByteArray &s : sheets)
        b += bof8(0x0010) + s + eof();
    return b;
}

} // namespace build

} // namespace biffbytes
