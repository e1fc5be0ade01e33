#pragma once
// Zip archives for the hostile-input tests, written straight from the format: stored or
// deflated entries, with or without data descriptors and central directory. Large deflated
// contents are made without holding them: the bytes come from a generator, or a block of zeros
// is repeated in the deflate stream.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <zlib.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

namespace hostile {

inline void le16(QByteArray &b, std::uint32_t v)
{
    b.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF));
}

inline void le32(QByteArray &b, std::uint32_t v)
{
    le16(b, v & 0xFFFF);
    le16(b, v >> 16);
}

// An entry's data as stored in the archive.
struct ZipData {
    QByteArray bytes;  // stored or raw deflate data
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t size = 0;  // uncompressed
};

inline ZipData stored(const QByteArray &content)
{
    return {content, 0, std::uint32_t(crc32(0, reinterpret_cast<const Bytef *>(content.constData()), uInt(content.size()))),
            std::uint64_t(content.size())};
}

// Deflates what next() gives (an empty piece ends it).
inline ZipData deflated(const std::function<QByteArray()> &next)
{
    ZipData d;
    d.method = 8;
    z_stream z{};
    deflateInit2(&z, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(1 << 16, '\0');
    std::uint32_t crc = std::uint32_t(crc32(0, nullptr, 0));
    for (;;) {
        QByteArray in = next();
        const bool last = in.isEmpty();
        crc = std::uint32_t(crc32(crc, reinterpret_cast<const Bytef *>(in.constData()), uInt(in.size())));
        d.size += std::uint64_t(in.size());
        z.next_in = reinterpret_cast<Bytef *>(in.data());
        z.avail_in = uInt(in.size());
        int rc;
        do {
            z.next_out = reinterpret_cast<Bytef *>(out.data());
            z.avail_out = uInt(out.size());
            rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            d.bytes.append(out.constData(), out.size() - qsizetype(z.avail_out));
        } while (z.avail_out == 0 || (last && rc != Z_STREAM_END));
        if (last)
            break;
    }
    deflateEnd(&z);
    d.crc = crc;
    return d;
}

inline ZipData deflated(const QByteArray &content)
{
    bool given = false;
    return deflated([&]() {
        if (given)
            return QByteArray();
        given = true;
        return content;
    });
}

// prefix, then filler repeated up to total bytes in all, then suffix.
inline ZipData deflatedFill(const QByteArray &prefix, char filler, qint64 total, const QByteArray &suffix)
{
    qint64 left = total - prefix.size() - suffix.size();
    int step = 0;
    return deflated([&]() {
        if (step == 0) {
            step = 1;
            if (!prefix.isEmpty())
                return prefix;
        }
        if (step == 1) {
            if (left > 0) {
                const qint64 n = std::min<qint64>(left, 1 << 20);
                left -= n;
                return QByteArray(qsizetype(n), filler);
            }
            step = 2;
            if (!suffix.isEmpty())
                return suffix;
        }
        return QByteArray();
    });
}

// mebibytes MiB of zeros as raw deflate data, made by repeating one flushed block.
inline ZipData deflatedZeros(std::uint32_t mebibytes)
{
    const QByteArray mib(1 << 20, '\0');
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    QByteArray block(1 << 16, '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(mib.constData()));
    z.avail_in = uInt(mib.size());
    z.next_out = reinterpret_cast<Bytef *>(block.data());
    z.avail_out = uInt(block.size());
    deflate(&z, Z_FULL_FLUSH);  // byte-aligned, refers to nothing before it
    block.resize(block.size() - qsizetype(z.avail_out));
    deflateEnd(&z);
    ZipData d;
    d.method = 8;
    d.bytes.reserve(block.size() * mebibytes + 2);
    const std::uint32_t crcMib = std::uint32_t(crc32(0, reinterpret_cast<const Bytef *>(mib.constData()), uInt(mib.size())));
    std::uint32_t crc = std::uint32_t(crc32(0, nullptr, 0));
    for (std::uint32_t i = 0; i < mebibytes; ++i) {
        d.bytes += block;
        crc = std::uint32_t(crc32_combine(crc, crcMib, mib.size()));
    }
    d.bytes.append(char(0x03)).append(char(0x00));  // last block: fixed codes, end of block
    d.crc = crc;
    d.size = std::uint64_t(mebibytes) << 20;
    return d;
}

class ZipWriter {
public:
    explicit ZipWriter(const QString &path) : FFile(path)
    {
        if (!FFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw std::runtime_error("cannot write the archive");
    }
    // descriptor: sizes and CRC after the data (flag bit 3), zero in the local header.
    void add(const QString &name, const ZipData &d, bool descriptor = false)
    {
        Entry e{name.toUtf8(), d.method, std::uint16_t(descriptor ? 8 : 0), d.crc, std::uint32_t(d.bytes.size()),
                std::uint32_t(d.size), std::uint32_t(FFile.pos())};
        QByteArray h;
        le32(h, 0x04034B50);
        le16(h, 20);
        le16(h, e.flags);
        le16(h, e.method);
        le16(h, 0);
        le16(h, 0x21);
        le32(h, descriptor ? 0 : e.crc);
        le32(h, descriptor ? 0 : e.csize);
        le32(h, descriptor ? 0 : e.usize);
        le16(h, std::uint32_t(e.name.size()));
        le16(h, 0);
        FFile.write(h + e.name);
        FFile.write(d.bytes);
        if (descriptor) {
            QByteArray t;
            le32(t, 0x08074B50);
            le32(t, e.crc);
            le32(t, e.csize);
            le32(t, e.usize);
            FFile.write(t);
        }
        FEntries.push_back(e);
    }
    void add(const QString &name, const QByteArray &text) { add(name, deflated(text)); }
    // Writes the central directory and end record (unless left out) and closes the file.
    void finish(bool central = true)
    {
        if (central) {
            const std::uint32_t at = std::uint32_t(FFile.pos());
            QByteArray cd;
            for (const Entry &e : FEntries) {
                le32(cd, 0x02014B50);
                le16(cd, 20);
                le16(cd, 20);
                le16(cd, e.flags);
                le16(cd, e.method);
                le16(cd, 0);
                le16(cd, 0x21);
                le32(cd, e.crc);
                le32(cd, e.csize);
                le32(cd, e.usize);
                le16(cd, std::uint32_t(e.name.size()));
                le16(cd, 0);
                le16(cd, 0);
                le16(cd, 0);
                le16(cd, 0);
                le32(cd, 0x20);
                le32(cd, e.offset);
                cd += e.name;
            }
            QByteArray end;
            le32(end, 0x06054B50);
            le16(end, 0);
            le16(end, 0);
            le16(end, std::uint32_t(FEntries.size()));
            le16(end, std::uint32_t(FEntries.size()));
            le32(end, std::uint32_t(cd.size()));
            le32(end, at);
            le16(end, 0);
            FFile.write(cd + end);
        }
        FFile.close();
    }

private:
    struct Entry {
        QByteArray name;
        std::uint16_t method, flags;
        std::uint32_t crc, csize, usize, offset;
    };
    QFile FFile;
    std::vector<Entry> FEntries;
};

// The parts of a small workbook package: the workbook part with the given sheet elements
// (sheets, a list of <sheet .../> texts), its relationships (rels, <Relationship .../> texts).
inline QByteArray workbookPart(const QByteArray &sheets)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
           "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
           "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
        + sheets + "</sheets></workbook>";
}

inline QByteArray relsPart(const QByteArray &rels)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
           "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        + rels + "</Relationships>";
}

inline QByteArray sheetPart(const QByteArray &sheetData = {})
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
           "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"
        + sheetData + "</sheetData></worksheet>";
}

// A streaming writer's archive of about total bytes: stored entries of 400 bytes with their
// sizes in descriptors, no central directory. Gives the count of entries.
inline int writeStreamingArchive(const QString &path, qint64 total)
{
    ZipWriter z(path);
    int n = 0;
    for (qint64 at = 0; at < total; at += 30 + 10 + 400 + 16, ++n)
        z.add(QStringLiteral("e%1.txt").arg(n, 6, 10, QLatin1Char('0')), stored(QByteArray(400, char('a' + n % 26))), true);
    z.finish(false);
    return n;
}

// A package declaring sheets sheets named "Sheet 1", "Sheet 2", ...; with parts, each sheet
// has its part and relationship, and empty entries make up entries entries in all.
inline void writeSheetsPackage(const QString &path, int sheets, bool parts, int entries = 0,
                               const QByteArray &extraSheet = {})
{
    QByteArray list, rels;
    for (int i = 1; i <= sheets; ++i) {
        list += QStringLiteral("<sheet name=\"Sheet %1\" sheetId=\"%1\"%2/>")
                    .arg(i)
                    .arg(parts ? QStringLiteral(" r:id=\"rId%1\"").arg(i) : QString())
                    .toUtf8();
        rels += QStringLiteral("<Relationship Id=\"rId%1\" Type=\"http://schemas.openxmlformats.org/officeDocument/"
                               "2006/relationships/worksheet\" Target=\"worksheets/sheet%1.xml\"/>")
                    .arg(i)
                    .toUtf8();
    }
    ZipWriter z(path);
    z.add(QStringLiteral("xl/workbook.xml"), workbookPart(list + extraSheet));
    if (parts) {
        z.add(QStringLiteral("xl/_rels/workbook.xml.rels"), relsPart(rels));
        for (int i = 1; i <= sheets; ++i)
            z.add(QStringLiteral("xl/worksheets/sheet%1.xml").arg(i), stored(sheetPart()));
        for (int i = 2 + sheets; i < entries; ++i)
            z.add(QStringLiteral("xl/media/image%1.bin").arg(i), stored(QByteArray()));
    }
    z.finish();
}

} // namespace hostile
