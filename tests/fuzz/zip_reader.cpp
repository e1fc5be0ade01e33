// Zip archive reader on arbitrary bytes: loading never raises, every entry either extracts
// with its recorded size and CRC or raises EXLSError (expanded as asked and ahead on a thread
// alike, and by the piece that holds its last byte), and no allocation exceeds a small
// multiple of the input (declared sizes drive nothing). An archive that rebuilds must load again with the same entries, and must stay
// whole through a removal, an addition, a comment and a removal by rebuilding.
#include "AllocationLimit.h"
#include "XLSError.h"
#include "ooxml/XLSZip.h"

#include <QBuffer>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// Counts what is written and keeps nothing.
class Sink : public QIODevice {
public:
    Sink() { open(QIODevice::WriteOnly); }
    qint64 written = 0;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64 len) override
    {
        written += len;
        return len;
    }
};

// Extracts every entry; the sizes of those that came out whole (-1 for a failure).
std::vector<qint64> extractAll(TXLSZip &zip)
{
    std::vector<qint64> sizes;
    for (int i = 0; i < zip.Entries().Count(); ++i) {
        Sink s;
        try {
            zip.ExtractToStream(i, s);
            if (s.written != qint64(zip.Entries()[i].Size()))
                std::abort();  // success with a wrong size
            sizes.push_back(s.written);
        } catch (const EXLSError &) {
            sizes.push_back(-1);
        }
    }
    return sizes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const fuzzlimit::Scope limit(size);
    QBuffer input;
    input.setData(reinterpret_cast<const char *>(data), qsizetype(size));
    input.open(QIODevice::ReadOnly);
    TXLSZip zip;
    zip.Open(&input);  // raises nothing for any content
    if (!zip.IsZipFile())
        return 0;
    const std::vector<qint64> sizes = extractAll(zip);
    // Expanded ahead on a thread, every entry gives as many bytes or fails as well; and so
    // does a reader that stops once it has the entry's size (a damaged entry is told with
    // its last byte, not when more is asked for).
    for (int i = 0; i < zip.Entries().Count(); ++i) {
        for (const bool toSize : {false, true}) {
            qint64 n = 0;
            try {
                TXLSZipEntryStream s(zip, i, toSize ? -1 : 0);
                for (TXLSPiece b = s.Read(); !b.isEmpty(); b = s.Read()) {
                    n += b.size();
                    if (toSize && n >= qint64(s.Size()))
                        break;
                }
                if (toSize && s.Size() == 0)
                    s.Read();
            } catch (const EXLSError &) {
                n = -1;
            }
            if (n != sizes[std::size_t(i)])
                std::abort();
        }
    }

    QBuffer copy;
    copy.open(QIODevice::ReadWrite);
    try {
        zip.Rebuild(copy);
    } catch (const EXLSError &) {
        return 0;  // a damaged entry cannot be copied
    }
    TXLSZip again;
    again.Open(&copy);
    if (!again.IsZipFile() || again.Entries().Count() != zip.Entries().Count())
        std::abort();
    const std::vector<qint64> sizes2 = extractAll(again);
    for (size_t i = 0; i < sizes.size(); ++i)
        if (sizes[i] >= 0 && sizes2[i] != sizes[i])
            std::abort();

    // Changes in place keep a whole archive.
    try {
        if (again.Entries().Count() > 0)
            again.Remove(0);
        QBuffer add;
        add.setData(QByteArray("added entry data"));
        add.open(QIODevice::ReadOnly);
        again.AddStream(QStringLiteral("dir/added.txt"), add);
    } catch (const EXLSError &) {
        return 0;  // names and limits the format refuses
    }
    TXLSZip third;
    third.Open(&copy);
    if (!third.IsZipFile() || third.Entries().Count() != again.Entries().Count())
        std::abort();
    const std::vector<qint64> sizes3 = extractAll(third);
    if (sizes3.back() != 16)
        std::abort();

    // A comment, then a removal by rebuilding.
    third.SetComment(QStringLiteral("comment"));
    third.SaveMethod = TZipSaveMethod::RebuildAll;
    third.Remove(third.Entries().Count() - 1);
    TXLSZip fourth;
    fourth.Open(&copy);
    if (!fourth.IsZipFile() || fourth.Entries().Count() != third.Entries().Count()
        || fourth.Comment() != QStringLiteral("comment"))
        std::abort();
    const std::vector<qint64> sizes4 = extractAll(fourth);
    for (size_t i = 0; i < sizes4.size(); ++i)
        if (sizes4[i] != sizes3[i])
            std::abort();
    return 0;
}
