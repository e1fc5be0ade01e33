// Office Open XML packages from untrusted bytes, through the component's own read (clearing,
// reader, fix-ups), then written again and read back. Bytes that begin with a zip local
// header are read as a package; any other bytes are split at NUL bytes into the parts of a
// package around them (worksheet, styles, shared strings, workbook), so that mutations reach
// the XML directly. A bad package must raise the library's error, never crash, and no single
// allocation may exceed a small multiple of the input (no part expands beyond a bound). The
// sheets read on a thread of their own (as large packages are) must give the same cells, or
// the same fault, as read on one thread. An Excel 97 copy of what was read (the panes, links,
// notes, conditional formats and validations the package kept as XML go into the sheet
// models for it) must be written or refused with the library's error.
#include "AllocationLimit.h"
#include "PlatformError.h"
#include "XLSCell.h"
#include "XLSWorkbook.h"
#include "XLSWriteBIFF.h"
#include "ooxml/XLSOOXML.h"
#include "ooxml/XLSZip.h"

#include <QBuffer>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>

namespace {

const char *const kDefaults[4] = {
    "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"
    "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData></worksheet>",
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><fonts><font/></fonts>"
    "<fills><fill><patternFill/></fill></fills><borders><border/></borders><cellXfs><xf/></cellXfs></styleSheet>",
    "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><si><t>a</t></si></sst>",
    "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
    "<sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"};
const char *const kNames[4] = {"xl/worksheets/sheet1.xml", "xl/styles.xml", "xl/sharedStrings.xml",
                               "xl/workbook.xml"};

QByteArray package(const QByteArray &bytes)
{
    if (bytes.startsWith("PK\x03\x04"))
        return bytes;
    const QList<QByteArray> parts = bytes.split('\0');
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::ReadWrite);
    TXLSZipArchive zip;
    zip.CreateInStream(&buf);
    zip.Zip().StoreFolders = false;
    zip.Zip().SetCompressionType(TZipCompressionType::ctNone);
    for (int i = 0; i < 4; ++i) {
        QByteArray data = i < parts.size() ? parts[i] : QByteArray(kDefaults[i]);
        QBuffer part(&data);
        part.open(QIODevice::ReadOnly);
        zip.AddStream(QString(), QString::fromLatin1(kNames[i]), part);
    }
    zip.Close();
    buf.close();
    return out;
}

// The cells' texts, sheet by sheet.
QString walk(TXLSWorkbook &book)
{
    QString out;
    for (int i = 0; i < book.Sheets().Count(); ++i) {
        TSheet *sheet = book.Sheets()[i];
        out += QStringLiteral("|%1:").arg(sheet->Name());
        sheet->Cells().ForEachCell([&](TCell *c) {
            out += QStringLiteral("%1,%2=").arg(c->Col()).arg(c->Row()) + sheet->GetAsString(c->Col(), c->Row()) + u';';
        });
    }
    return out;
}

// Reads the package through the component, from memory.
void readInto(TXLSWorkbook &book, QByteArray &bytes, qint64 maxPart, qint64 aheadFrom = -1)
{
    QBuffer source(&bytes);
    source.open(QIODevice::ReadOnly);
    book.SetFilename(QStringLiteral("memory.xlsx"));
    book.ReadWith(true, [&](TXLSWorkbook &workbook) {
        TXLSRead2007XML reader(&workbook);
        reader.MaxPartSize = maxPart;
        if (aheadFrom >= 0)
            reader.SheetsAheadFrom = aheadFrom;
        reader.Read(source);
    });
}

// Writes the workbook as an Excel 97 file through the component's own write, into memory.
void writeExcel97(TXLSWorkbook &book)
{
    QByteArray bytes;
    QBuffer target(&bytes);
    target.open(QIODevice::ReadWrite);
    book.SetVersion(xvExcel97);
    book.SetFilename(QStringLiteral("memory.xls"));
    book.WriteWith([&](TXLSWorkbook &workbook) { TXLSWriteII(workbook).Write(&target); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    QByteArray bytes = package(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    const fuzzlimit::Scope limit(std::size_t(bytes.size()));
    const qint64 maxPart = qint64(bytes.size()) * 4 + 65536;
    // The sheets read ahead on a thread and on the reading thread alike.
    QString ways[2];
    for (int way = 0; way < 2; ++way) {
        try {
            TXLSWorkbook book;
            readInto(book, bytes, maxPart, way == 0 ? 0 : std::numeric_limits<qint64>::max());
            ways[way] = walk(book);
        } catch (const EPqrswError &e) {
            ways[way] = QStringLiteral("fault: ") + QString::fromUtf8(e.what());
        }
    }
    if (ways[0] != ways[1]) {
        std::fprintf(stderr, "sheets read ahead differ:\n%s\n%s\n", qPrintable(ways[0]), qPrintable(ways[1]));
        std::abort();
    }
    QByteArray written;
    try {
        TXLSWorkbook book;
        readInto(book, bytes, maxPart);
        walk(book);
        // What was read is written and must read again.
        QBuffer out(&written);
        out.open(QIODevice::ReadWrite);
        TXLSWrite2007XML writer(&book);
        writer.Write(out);
    } catch (const EPqrswError &) {
        written.clear();
    }
    if (!written.isEmpty()) {
        try {
            TXLSWorkbook again;
            readInto(again, written, qint64(written.size()) * 64 + 65536);
        } catch (const EPqrswError &e) {
            std::fprintf(stderr, "written package does not read: %s\n", e.what());
            std::abort();
        }
    }
    try {
        TXLSWorkbook book;
        readInto(book, bytes, maxPart);
        writeExcel97(book);
    } catch (const EPqrswError &) {
    }
    return 0;
}
