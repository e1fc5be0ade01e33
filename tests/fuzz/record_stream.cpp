// The record stream reader on arbitrary bytes: a compound document (when the bytes carry its
// signature) or else the bytes as the workbook stream itself. Records are walked to the end as
// the workbook reader does: headers, data with continuation parts joined, peeks, strings, the
// shared string table (read, a string looked up by its text, written again), FONT and XF
// records and the password check of FILEPASS. Bad input must raise the library's error, never
// crash or read out of bounds.
#include "CompoundFile.h"
#include "XLSError.h"
#include "XLSFonts.h"
#include "XLSFormats.h"
#include "XLSSST.h"
#include "XLSStream.h"

#include <QBuffer>

#include <cstdint>
#include <cstdlib>

namespace {

void walk(TXLSStream &s)
{
    TXFonts fonts;
    TCellFormats formats(&fonts, true);
    std::uint16_t id = 0, len = 0;
    QByteArray data;
    int records = 0;
    while (s.ReadHeader(id, len) == 4 && ++records < 20000) {
        const qint64 start = s.GetPosition();
        switch (id) {
        case 0x002F:  // FILEPASS: the seeds use this password
            data.resize(len);
            s.Read(data.data(), len);
            if (len >= FILEPASS_RC4_SIZE && data[0] == 1)
                s.SetReadPassword(reinterpret_cast<const std::uint8_t *>(data.constData()), len,
                                  QStringLiteral("fuzz"));
            break;
        case 0x00FC: {  // SST with its CONTINUE records
            TSST2 sst(&fonts);
            sst.ReadSST(s, len);
            for (int i = 0; i < sst.ItemCount(); ++i)
                (void)TSST2::EntryToWideString(sst.GetItem(i));
            // Found by text, the strings read go into the trie; written, every one is visited.
            if (sst.ItemCount() > 0) {
                TSSTEntry *last = sst.GetItem(sst.ItemCount() - 1);
                if (sst.AddString(TSST2::EntryToWideString(last)) != last && last->type == 0)
                    __builtin_trap();  // a plain 8-bit string read is not found by its text
                TSSTMemoryIO written;
                try {
                    sst.WriteSST(written);
                } catch (const EXLSError &) {
                }
            }
            break;
        }
        case 0x0031: {  // FONT: into the font list, as the reader adds it
            data.resize(len);
            s.Read(data.data(), len);
            TXFont font;
            font.ReadFontRecord(reinterpret_cast<const std::uint8_t *>(data.constData()), len,
                                s.Version());
            (void)fonts.FindOrAdd(font);
            break;
        }
        case 0x00E0:  // XF: font and number format indexes are checked
            data.resize(len);
            s.Read(data.data(), len);
            if (s.Version() == xvExcel97 && len >= 20)
                formats.Add()->FromBIFF8(reinterpret_cast<const std::uint8_t *>(data.constData()));
            else if (s.Version() == xvExcel50 && len >= 16)
                formats.Add()->FromBIFF5(reinterpret_cast<const std::uint8_t *>(data.constData()));
            break;
        case 0x00EB:  // MSODRAWINGGROUP: joined read, a bit beyond the first part
        case 0x00EC: {
            (void)s.PeekEscherRecType();
            s.BeginContinueRead();
            data.resize(qsizetype(len) + (len & 0x3FF));
            s.Read(data.data(), data.size());
            s.EndContinueRead();
            break;
        }
        case 0x0085:  // BOUNDSHEET: plain sheet offset, then the name
            if (len >= 8) {
                data.resize(6);
                s.ReadUnencrypted(data.data(), 4);
                s.Read(data.data(), 2);
                std::uint8_t count = 0;
                s.Read(&count, 1);
                int used = 0;
                if (7 + count + 1 <= len)
                    (void)s.ReadUnicodeString(count, &used);
                s.Seek(start + len, 0);
                break;
            }
            [[fallthrough]];
        default:
            if ((id & 0xFF) == 0x09) {
                data.resize(len);
                s.ReadPlain(data.data(), len);
            } else {
                data.resize(len);
                s.Read(data.data(), len);
            }
        }
        (void)s.PeekRecId();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QByteArray doc;
    if (platform::cfb::Document::isCompoundData(bytes)) {
        doc = bytes;
    } else {
        platform::cfb::Document d;
        d.root().createStream(QStringLiteral("Workbook")).data() = bytes;
        doc = d.toBytes();
    }
    QBuffer source;
    source.setData(doc);
    source.open(QIODevice::ReadOnly);
    TExtraObjects extra;
    TXLSStream s;
    s.SetSourceStream(&source);
    s.SetExtraObjects(&extra);
    try {
        s.OpenRead(QString());
        walk(s);
    } catch (const EPqrswError &) {
    }
    return 0;
}
