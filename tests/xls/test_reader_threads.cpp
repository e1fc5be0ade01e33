// The threads the package reader starts for a large package are started: its sheets' parts are
// read on a thread other than the caller's, a large part is taken from the package at once to
// be expanded ahead on a thread of its own, and the zip reader's expanding thread is alive
// while its reader has not taken the pieces it made. The workbook made is the one a read on
// the calling thread alone makes. (The ThreadSanitizer build runs these beside the zip,
// package and shared-strings tests: a test here that passes there shows that those threads
// ran under the sanitizer.)
#include "XLSCell.h"
#include "XLSWorkbook.h"
#include "ooxml/XLSOOXML.h"
#include "ooxml/XLSZip.h"

#include "../../tools/xlsdump/XlsDump.h"

#include <QBuffer>
#include <QDir>
#include <QIODevice>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <thread>

namespace {

// Thresholds of the package reader (see TXLSRead2007XML and its parts' reader): from this size
// of package the sheets are read on a thread of their own; a part of this many compressed bytes
// is expanded ahead on a thread of its own.
constexpr qint64 kSheetsAheadFrom = qint64(256) << 10;
constexpr qint64 kPartAheadFrom = qint64(128) << 10;

// A package of two sheets of numbers that compress badly (each sheet's part some hundreds of
// KiB deflated), written by the library's own writer; made once.
const QByteArray &largePackage()
{
    static const QByteArray bytes = [] {
        TXLSWorkbook wb;
        wb.SetVersion(xvExcel2007);
        std::uint64_t x = 0x9E3779B97F4A7C15u;
        for (int s = 0; s < 2; ++s) {
            TSheet *sheet = s == 0 ? wb.Sheets()[0] : wb.Sheets().Add();
            for (int r = 0; r < 6000; ++r)
                for (int c = 0; c < 6; ++c) {
                    x ^= x << 13;
                    x ^= x >> 7;
                    x ^= x << 17;
                    sheet->AddFloatCell(c, r, 15, double(x >> 11) / 1e6);
                }
        }
        QBuffer out;
        out.open(QIODevice::ReadWrite);
        TXLSWrite2007XML(&wb).Write(out);
        return out.data();
    }();
    return bytes;
}

// A package in memory that notes which threads read it and the largest read asked of it. It
// takes no lock: two threads reading at once are a data race the sanitizer reports.
class WatchedPackage : public QIODevice {
public:
    explicit WatchedPackage(const QByteArray &bytes) : FBytes(bytes) { open(QIODevice::ReadOnly | QIODevice::Unbuffered); }
    bool isSequential() const override { return false; }
    qint64 size() const override { return FBytes.size(); }
    std::set<std::thread::id> readers;
    qint64 largestRead = 0;

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        readers.insert(std::this_thread::get_id());
        largestRead = std::max(largestRead, maxSize);
        const qint64 n = std::clamp<qint64>(FBytes.size() - pos(), 0, maxSize);
        std::copy_n(FBytes.constData() + pos(), n, data);
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray FBytes;
};

// The threads of this process now (Linux).
std::set<QString> threadsNow()
{
    const QStringList ids = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    return {ids.begin(), ids.end()};
}

} // namespace

TEST(ReaderThreads, ALargePackageIsReadOnTheThreadsItStarts)
{
    const QByteArray &package = largePackage();
    ASSERT_GE(package.size(), kSheetsAheadFrom);
    struct Read {
        std::string dump;
        std::set<std::thread::id> readers;
        qint64 largestRead;
    };
    const auto read = [&](qint64 sheetsAheadFrom) {
        TXLSWorkbook book;
        WatchedPackage in(package);
        TXLSRead2007XML reader(&book);
        reader.SheetsAheadFrom = sheetsAheadFrom;
        reader.Read(in, false);
        EXPECT_EQ(book.Sheets().Count(), 2);
        for (int s = 0; s < book.Sheets().Count(); ++s)
            EXPECT_EQ(book.Sheets()[s]->Cells().CellCount(), 6000 * 6) << s;
        return Read{xlsdump::dump(book), in.readers, in.largestRead};
    };
    const Read ahead = read(kSheetsAheadFrom);
    const Read alone = read(std::numeric_limits<qint64>::max());
    const std::thread::id caller = std::this_thread::get_id();
    // The sheets' parts were read on another thread, and only when the package is large enough.
    EXPECT_TRUE(std::any_of(ahead.readers.begin(), ahead.readers.end(), [&](std::thread::id t) { return t != caller; }));
    EXPECT_EQ(alone.readers, std::set<std::thread::id>{caller});
    // A sheet's part was taken at once, to be expanded on a thread of its own.
    EXPECT_GE(ahead.largestRead, kPartAheadFrom);
    EXPECT_GE(alone.largestRead, kPartAheadFrom);
    EXPECT_EQ(ahead.dump, alone.dump);
}

TEST(ReaderThreads, AnEntryExpandedAheadHasAThreadWhileItsPiecesWait)
{
    QBuffer archive;
    archive.setData(largePackage());
    archive.open(QIODevice::ReadOnly);
    TXLSZip zip;
    zip.Open(&archive);
    const int index = zip.IndexOf(QStringLiteral("xl/worksheets/sheet1.xml"));
    ASSERT_GE(index, 0);
    ASSERT_GE(qint64(zip.Entries()[index].Central.CompressedSize), kPartAheadFrom);
    QByteArray asked;
    {
        TXLSZipEntryStream s(zip, index, -1);
        for (TXLSPiece p = s.Read(); !p.isEmpty(); p = s.Read())
            asked += p.ToByteArray();
    }
    // Many more pieces than the expanding thread keeps ready: it waits for the reader.
    ASSERT_GT(asked.size(), 16 * 64 * 1024);

    for (const qint64 aheadFrom : {qint64(0), kPartAheadFrom}) {
        const std::set<QString> before = threadsNow();
        TXLSZipEntryStream s(zip, index, aheadFrom);
        QByteArray got = s.Read().ToByteArray();
        const std::set<QString> during = threadsNow();
        EXPECT_TRUE(std::any_of(during.begin(), during.end(), [&](const QString &t) { return !before.count(t); }))
            << aheadFrom;
        for (TXLSPiece p = s.Read(); !p.isEmpty(); p = s.Read())
            got += p.ToByteArray();
        EXPECT_TRUE(got == asked) << aheadFrom;
    }
}
