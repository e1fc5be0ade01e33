#pragma once
// Inputs of the hostile-input tests and of bench/hostile_scaling that are many of one kind:
// records, names, sheets, namespace declarations, cells. Each is made from its count, small
// in the file and large in what a careless reader would do with it.
#include "HostileZip.h"

#include "XLSUtils.h"
#include "platform/CompoundFile.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

namespace hostile {

// ---- Excel 97 ---------------------------------------------------------------------------------

namespace biff {

inline QByteArray u16(int v)
{
    QByteArray b;
    le16(b, std::uint32_t(v));
    return b;
}

inline QByteArray u32(std::uint32_t v)
{
    QByteArray b;
    le32(b, v);
    return b;
}

inline QByteArray rec(std::uint16_t id, const QByteArray &data)
{
    return u16(id) + u16(int(data.size())) + data;
}

// A BIFF8 string with a 16-bit count, 8-bit characters.
inline QByteArray str16(const QByteArray &latin1)
{
    return u16(int(latin1.size())) + '\0' + latin1;
}

// A workbook stream of the sheets named (one BOUNDSHEET each; the sheets' records in sheets),
// with one font, cells formats cell formats (XF 0 and on) and globals records after them.
inline QByteArray book(const QStringList &names, const std::vector<QByteArray> &sheets, int cellFormats,
                       const QByteArray &globals)
{
    const auto bof = [](int type) { return rec(0x0809, u16(0x0600) + u16(type) + u16(0x0DBB) + u16(0x07CC) + u32(0x41) + u32(6)); };
    const QByteArray eof = rec(0x000A, {});
    QByteArray b = bof(0x0005);
    b += rec(0x0031, u16(200) + u16(0) + u16(0x7FFF) + u16(400) + u16(0) + QByteArray(4, '\0') + char(5) + '\0' + "Arial");
    for (int i = 0; i < cellFormats; ++i)
        b += rec(0x00E0, QByteArray(20, '\0'));
    b += globals;
    for (const QString &n : names) {
        QByteArray d = u32(0) + '\0' + '\0' + char(n.size()) + '\0' + n.toLatin1();
        b += rec(0x0085, d);
    }
    b += eof;
    for (const QByteArray &s : sheets)
        b += bof(0x0010) + s + eof;
    return b;
}

inline QByteArray file(const QByteArray &stream)
{
    platform::cfb::Document doc;
    doc.root().createStream(QStringLiteral("Workbook")).data() = stream;
    return doc.toBytes();
}

} // namespace biff

// A workbook of one sheet (one number) whose globals hold count FORMAT records of the indexes
// 164 and up.
inline QByteArray formatsBook(int count)
{
    QByteArray records;
    for (int i = 0; i < count; ++i)
        records += biff::rec(0x041E, biff::u16(164 + i) + biff::str16("0.00\"" + QByteArray::number(100000 + i) + "\""));
    const QByteArray number = biff::rec(0x0203, biff::u16(0) + biff::u16(0) + biff::u16(15) + QByteArray(8, '\0'));
    return biff::file(biff::book({QStringLiteral("S")}, {number}, 16, records));
}

// count different texts of letters and digits that share one CRC-32 (the library's): each is
// made of 17 blocks of 6 characters (no two blocks of 4 bytes share a CRC), every block one of
// two that collide, and texts of equal length differing only in colliding blocks collide. A
// file's strings can be made so at will.
inline std::vector<QByteArray> collidingTexts(int count)
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % 62;
    };
    std::unordered_map<std::uint32_t, QByteArray> seen;
    QByteArray pair[2];
    for (;;) {
        QByteArray block(6, '\0');
        for (char &c : block)
            c = alphabet[next()];
        const std::uint32_t crc = Crc32Bytes(block.constData(), block.size());
        const auto [it, added] = seen.emplace(crc, block);
        if (!added && it->second != block) {
            pair[0] = it->second;
            pair[1] = block;
            break;
        }
    }
    std::vector<QByteArray> texts;
    texts.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        QByteArray t;
        for (int k = 0; k < 17; ++k)
            t += pair[(i >> k) & 1];
        texts.push_back(t);
    }
    return texts;
}

// A workbook of one sheet (one number) whose shared string table holds the texts, in an SST
// record and its CONTINUE records, each text whole in one record.
inline QByteArray sharedStringsBook(const std::vector<QByteArray> &texts)
{
    QByteArray records;
    QByteArray part = biff::u32(std::uint32_t(texts.size())) + biff::u32(std::uint32_t(texts.size()));
    std::uint16_t id = 0x00FC;
    for (const QByteArray &t : texts) {
        const QByteArray s = biff::u16(int(t.size())) + '\0' + t;
        if (part.size() + s.size() > 8224) {
            records += biff::rec(id, part);
            id = 0x003C;
            part.clear();
        }
        part += s;
    }
    records += biff::rec(id, part);
    const QByteArray number = biff::rec(0x0203, biff::u16(0) + biff::u16(0) + biff::u16(15) + QByteArray(8, '\0'));
    return biff::file(biff::book({QStringLiteral("S")}, {number}, 16, records));
}

// A workbook of one sheet holding count empty records of an id no reader knows, then a number.
inline QByteArray unknownRecordsBook(int count)
{
    QByteArray sheet;
    sheet.reserve(qsizetype(count) * 4 + 32);
    const QByteArray unknown = biff::rec(0x0AAA, {});
    for (int i = 0; i < count; ++i)
        sheet += unknown;
    sheet += biff::rec(0x0203, biff::u16(0) + biff::u16(0) + biff::u16(15) + QByteArray(8, '\0'));
    return biff::file(biff::book({QStringLiteral("S")}, {sheet}, 16, {}));
}

// A workbook of one sheet: rows rows of 256 cells, one MULBLANK (of format xf) or MULRK (numbers
// of format xf) record each: at 65536 rows, the format's limit of 16.7 million cells.
inline QByteArray limitBook(bool blank, int xf, int rows)
{
    QByteArray cells;
    cells.reserve(qsizetype(rows) * (blank ? 522 : 1546));
    for (int r = 0; r < rows; ++r) {
        QByteArray d = biff::u16(r) + biff::u16(0);
        for (int c = 0; c < 256; ++c)
            d += blank ? biff::u16(xf) : biff::u16(xf) + biff::u32(std::uint32_t(((r * 256 + c) & 0x3FFFFFFF) << 2 | 2));
        d += biff::u16(255);
        cells += biff::rec(blank ? 0x00BE : 0x00BD, d);
    }
    return biff::file(biff::book({QStringLiteral("S")}, {cells}, 21, {}));
}

// ---- Packages ---------------------------------------------------------------------------------

// One sheet (one cell naming string 0) and a shared strings part of the texts.
inline void writeSharedStringsPackage(const QString &path, const std::vector<QByteArray> &texts)
{
    ZipWriter z(path);
    z.add(QStringLiteral("xl/workbook.xml"), workbookPart("<sheet name=\"S\" sheetId=\"1\"/>"));
    z.add(QStringLiteral("xl/worksheets/sheet1.xml"), sheetPart("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>"));
    std::size_t i = 0;
    z.add(QStringLiteral("xl/sharedStrings.xml"), deflated([&, head = true]() mutable -> QByteArray {
              if (head) {
                  head = false;
                  return "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
              }
              if (i < texts.size()) {
                  QByteArray chunk;
                  for (int k = 0; k < 1000 && i < texts.size(); ++k)
                      chunk += "<si><t>" + texts[i++] + "</t></si>";
                  return chunk;
              }
              if (i++ == texts.size())
                  return "</sst>";
              return QByteArray();
          }));
    z.finish();
}

// A worksheet part of rows rows, deflated as it is made: rowText(r) is row r (1 to rows) whole.
inline ZipData deflatedSheet(int rows, const std::function<QByteArray(int)> &rowText)
{
    return deflated([&, r = 0, head = true]() mutable -> QByteArray {
        if (head) {
            head = false;
            return "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
        }
        if (r < rows) {
            ++r;
            return rowText(r);
        }
        if (r++ == rows)
            return "</sheetData></worksheet>";
        return QByteArray();
    });
}

// One sheet and count defined names, each naming the next by its name (in other letters).
inline void writeNamesPackage(const QString &path, int count)
{
    QByteArray names;
    for (int i = 0; i < count; ++i)
        names += "<definedName name=\"Name" + QByteArray::number(i) + "\">name" + QByteArray::number((i + 1) % count) +
                 "</definedName>";
    ZipWriter z(path);
    z.add(QStringLiteral("xl/workbook.xml"),
          workbookPart("<sheet name=\"S\" sheetId=\"1\"/>").replace("</sheets>", "</sheets><definedNames>" + names + "</definedNames>"));
    z.finish();
}

// count sheets, each through a relationship of its own to a part the package does not hold
// (the sheets stay empty: what is left is finding the relationships).
inline void writeRelatedSheetsPackage(const QString &path, int count)
{
    QByteArray list, rels;
    for (int i = 1; i <= count; ++i) {
        const QByteArray n = QByteArray::number(i);
        list += "<sheet name=\"S" + n + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
        rels += "<Relationship Id=\"rId" + n + "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                "relationships/worksheet\" Target=\"worksheets/w" + n + ".xml\"/>";
    }
    ZipWriter z(path);
    z.add(QStringLiteral("xl/workbook.xml"), workbookPart(list));
    z.add(QStringLiteral("xl/_rels/workbook.xml.rels"), relsPart(rels));
    z.finish();
}

// A sheet part whose root declares count namespace prefixes, then count elements of the first
// prefix and one cell.
inline void writeNamespacesPackage(const QString &path, int count)
{
    QByteArray decls, elements;
    for (int i = 0; i < count; ++i) {
        decls += " xmlns:p" + QByteArray::number(i) + "=\"u\"";
        elements += "<p0:e/>";
    }
    ZipWriter z(path);
    z.add(QStringLiteral("xl/workbook.xml"), workbookPart("<sheet name=\"S\" sheetId=\"1\"/>"));
    z.add(QStringLiteral("xl/worksheets/sheet1.xml"),
          "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"" + decls + "><sheetData>" + elements +
              "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData></worksheet>");
    z.finish();
}

// sheets sheets whose relationships all lead to one part of rows rows of 200 numbers.
inline void writeSharedPartPackage(const QString &path, int sheets, int rows)
{
    QByteArray list, rels;
    for (int i = 1; i <= sheets; ++i) {
        const QByteArray n = QByteArray::number(i);
        list += "<sheet name=\"S" + n + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
        rels += "<Relationship Id=\"rId" + n + "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                "relationships/worksheet\" Target=\"" + (i % 2 ? "worksheets/sheet1.xml" : "/xl/worksheets/sheet1.xml") + "\"/>";
    }
    QByteArray row;
    for (int c = 0; c < 200; ++c)
        row += "<c><v>" + QByteArray::number(c) + "</v></c>";
    ZipWriter z(path);
    z.add(QStringLiteral("xl/workbook.xml"), workbookPart(list));
    z.add(QStringLiteral("xl/_rels/workbook.xml.rels"), relsPart(rels));
    z.add(QStringLiteral("xl/worksheets/sheet1.xml"), deflatedSheet(rows, [&](int r) -> QByteArray {
              return "<row r=\"" + QByteArray::number(r) + "\">" + row + "</row>";
          }));
    z.finish();
}

// One sheet of rows rows of 16384 cells: per row three kept (a value, a style, an inline text),
// the others with neither value nor style (16.7 million at 1024 rows).
inline void writeBlankCellsPackage(const QString &path, int rows)
{
    const QByteArray plain = QByteArray("<c/>").repeated(16384 - 6);
    ZipWriter z(path);
    z.add(QStringLiteral("xl/workbook.xml"), workbookPart("<sheet name=\"S\" sheetId=\"1\"/>"));
    z.add(QStringLiteral("xl/styles.xml"), "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                                           "<cellXfs count=\"2\"><xf/><xf fillId=\"0\"/></cellXfs></styleSheet>");
    z.add(QStringLiteral("xl/worksheets/sheet1.xml"), deflatedSheet(rows, [&](int r) -> QByteArray {
              return "<row r=\"" + QByteArray::number(r) +
                     "\"><c><v>1</v></c><c s=\"1\"/><c t=\"inlineStr\"><is><t>x</t></is></c>"
                     "<c s=\"0\"/><c t=\"s\"/><c t=\"inlineStr\"/>" + plain + "</row>";
          }));
    z.finish();
}

} // namespace hostile
