// Whole workbook files from untrusted bytes, through the component's own path: the compound
// document, the record stream and the BIFF reader. Bytes with the compound document signature
// are read as they are; bytes that begin with an Excel 2.1-4.0 BOF are read as a plain file;
// any other bytes are taken as the record stream of an Excel 97 workbook and wrapped in a
// compound document first, so that mutations reach the records directly. A bad file must
// raise the library's error, never crash or read outside its data, and never allocate more
// than a small multiple of its size at once.
#include "AllocationLimit.h"
#include "CompoundFile.h"
#include "PlatformError.h"
#include "XLSCell.h"
#include "XLSReadBIFF.h"
#include "XLSWorkbook.h"

#include "../../tools/xlsdump/XlsDump.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <functional>

namespace {

QTemporaryDir &tempDir()
{
    static QTemporaryDir dir;
    return dir;
}

// Touches what was read, as a caller of the component would, and lists the drawing objects as
// xlsdump does (the chart model and the controls' OBJ data over what was read).
void walk(TXLSWorkbook &book)
{
    (void)xlsdump::objects(book);
    for (int i = 0; i < book.Sheets().Count(); ++i) {
        TSheet *sheet = book.Sheets()[i];
        (void)sheet->Name();
        sheet->Cells().ForEachCell([&](TCell *c) {
            (void)sheet->GetAsString(c->Col(), c->Row());
        });
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const fuzzlimit::Scope limit(size);
    const bool plain = size >= 2 && data[0] == 0x09 &&
                       (data[1] == 0x00 || data[1] == 0x02 || data[1] == 0x04);
    try {
        TXLSWorkbook book;
        if (plain) {
            const QString path = tempDir().filePath(QStringLiteral("plain.xls"));
            QFile f(path);
            if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
                std::abort();
            f.write(bytes);
            f.close();
            book.SetFilename(path);
            book.Read();
        } else {
            QByteArray document = bytes;
            if (!platform::cfb::Document::isCompoundData(bytes)) {
                platform::cfb::Document doc;
                doc.root().createStream(QStringLiteral("Workbook")).data() = bytes;
                document = doc.toBytes();
            }
            // The component's own read (clearing, reader, fix-ups), with the reader taking the
            // document from memory.
            QBuffer source(&document);
            source.open(QIODevice::ReadOnly);
            book.SetFilename(QStringLiteral("memory.xls"));
            book.ReadWith(false, [&source](TXLSWorkbook &workbook) {
                TXLSReadII reader(workbook);
                reader.Read(&source);
            });
        }
        walk(book);
    } catch (const EPqrswError &) {
    }
    return 0;
}
