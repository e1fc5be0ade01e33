// Files mapped into memory: the bytes of any part of a file, and a file shortened by another
// program while it is mapped, which must leave zeros and a mark instead of ending the program
// (while a bus error anywhere else still ends it).
#include "MappedFile.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

using platform::MappedFile;

namespace {

QByteArray pattern(qsizetype size, int seed)
{
    QByteArray b(size, Qt::Uninitialized);
    std::uint32_t x = std::uint32_t(seed) * 2654435761u + 1;
    for (char &c : b) {
        x = x * 1103515245u + 12345u;
        c = char((x >> 24) | 1);  // never 0: a zero read back means a page was lost
    }
    return b;
}

struct TempFile {
    QTemporaryDir dir;
    QString path;
    int fd = -1;
    explicit TempFile(const QByteArray &bytes, const char *name = "mapped.bin")
        : path(dir.filePath(QString::fromLatin1(name)))
    {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        EXPECT_EQ(f.write(bytes), bytes.size());
        f.close();
        fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
        EXPECT_GE(fd, 0);
    }
    ~TempFile() { ::close(fd); }
    // Another program shortens the file.
    void shorten(qint64 size) const { ASSERT_TRUE(QFile::resize(path, size)); }
};

// Resident kilobytes of the mapping that holds p, as the system counts them for this process.
long residentKiB(const void *p)
{
    QFile f(QStringLiteral("/proc/self/smaps"));
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return -1;
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    bool inside = false;
    for (QByteArray line = f.readLine(); !line.isEmpty(); line = f.readLine()) {
        const qsizetype dash = line.indexOf('-'), space = line.indexOf(' ');
        bool begins = false, ends = false;
        if (dash > 0 && space > dash) {
            const auto b = line.left(dash).toULongLong(&begins, 16);
            const auto e = line.mid(dash + 1, space - dash - 1).toULongLong(&ends, 16);
            if (begins && ends) {
                inside = at >= b && at < e;
                continue;
            }
        }
        if (inside && line.startsWith("Rss:"))
            return line.mid(4).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

bool allZero(const char *p, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] != 0)
            return false;
    return true;
}

} // namespace

TEST(MappedFile, GivesTheBytesOfAnyPartOfAFile)
{
    const QByteArray bytes = pattern(3 * 4096 + 777, 1);
    TempFile file(bytes);
    // At the start, at an offset inside a page, and a part that ends with the file.
    for (const auto &[offset, length] : {std::pair<qint64, qint64>{0, bytes.size()}, {4096 + 13, 5000},
                                         {bytes.size() - 100, 100}}) {
        const auto m = MappedFile::map(file.fd, std::uint64_t(offset), std::uint64_t(length));
        ASSERT_NE(m, nullptr) << offset;
        EXPECT_EQ(m->size(), std::uint64_t(length));
        EXPECT_EQ(QByteArray(m->data(), qsizetype(length)), bytes.mid(offset, length)) << offset;
        EXPECT_FALSE(m->faulted());
    }
    EXPECT_EQ(MappedFile::map(file.fd, 0, 0), nullptr);
    EXPECT_EQ(MappedFile::map(-1, 0, 100), nullptr);
}

// Pages given back leave the process's memory; read again, they hold the file's bytes. Pages
// only partly inside the span stay.
TEST(MappedFile, ReleasedPagesLeaveMemoryAndComeBackFromTheFile)
{
    const QByteArray bytes = pattern(64 * 4096, 5);
    TempFile file(bytes);
    const auto m = MappedFile::map(file.fd, 100, std::uint64_t(bytes.size() - 100));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(QByteArray(m->data(), bytes.size() - 100), bytes.mid(100));
    const long before = residentKiB(m->data());
    ASSERT_GE(before, 64 * 4);
    // From inside the first page to inside the 41st: 39 whole pages between.
    m->release(10, 40 * 4096 + 5 - 100);
    EXPECT_EQ(residentKiB(m->data()), before - 39 * 4);
    m->release(0, 0);
    m->release(50, 40);
    EXPECT_EQ(residentKiB(m->data()), before - 39 * 4);
    EXPECT_EQ(QByteArray(m->data(), bytes.size() - 100), bytes.mid(100));
    EXPECT_EQ(residentKiB(m->data()), before);
    // A span past the end stops at the end.
    m->release(60 * 4096, std::uint64_t(1) << 40);
    EXPECT_EQ(residentKiB(m->data()), before - 3 * 4);
    EXPECT_EQ(QByteArray(m->data(), bytes.size() - 100), bytes.mid(100));
    EXPECT_FALSE(m->faulted());
}

// Pages brought in ahead are in memory before they are read (with what the system maps around
// them), within the mapping; over a file shortened meanwhile, bringing in is no read: nothing
// ends, nothing is marked, and reading there still goes through the guard.
TEST(MappedFile, PagesBroughtInAheadAreInMemoryBeforeTheyAreRead)
{
#ifndef MADV_POPULATE_READ
    GTEST_SKIP() << "no such advice on this system";
#else
    const QByteArray bytes = pattern(64 * 4096, 7);
    TempFile file(bytes);
    const auto m = MappedFile::map(file.fd, 100, std::uint64_t(bytes.size() - 100));
    ASSERT_NE(m, nullptr);
    m->release(0, m->size());
    const long empty = residentKiB(m->data());
    ASSERT_GE(empty, 0);
    m->populate(50, 40);
    m->populate(0, 0);
    EXPECT_EQ(residentKiB(m->data()), empty);
    // From inside the first page to inside the 11th: 11 pages at least.
    m->populate(10, 10 * 4096 + 5);
    const long ahead = residentKiB(m->data());
    EXPECT_GE(ahead, empty + 11 * 4);
    // A span past the end stops at the end of the mapping (64 pages).
    m->populate(40 * 4096, std::uint64_t(1) << 40);
    EXPECT_GE(residentKiB(m->data()), ahead + 16 * 4);
    EXPECT_LE(residentKiB(m->data()), 64 * 4);
    EXPECT_EQ(QByteArray(m->data(), bytes.size() - 100), bytes.mid(100));
    EXPECT_FALSE(m->faulted());

    m->release(0, m->size());
    file.shorten(8 * 4096);
    m->populate(0, m->size());
    EXPECT_FALSE(m->faulted());
    EXPECT_EQ(QByteArray(m->data(), 4096), bytes.mid(100, 4096));
    EXPECT_TRUE(allZero(m->data() + 20 * 4096, 4096));
    EXPECT_TRUE(m->faulted());
#endif
}

// Pieces of a file put one after another: the bytes are the pieces' in order, whether a piece
// lines up with whole pages and is mapped or is read in between, and stay so when everything
// is given back to the system. Too little that lines up: no mapping, the caller reads.
TEST(MappedFile, PiecesOfAFileOneAfterAnother)
{
    const QByteArray bytes = pattern(96 * 4096 + 300, 6);
    TempFile file(bytes);
    using Pieces = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    const struct {
        const char *what;
        Pieces pieces;
        bool mapped;
    } cases[] = {
        // A small head read in, a large aligned tail mapped (a stream whose first sectors lie
        // apart from the rest).
        {"head apart", {{512, 63 * 512}, {40 * 4096 + 2048, 40 * 4096}}, true},
        // Out of order, odd lengths, the last piece ending with the file.
        {"odd pieces", {{90 * 4096, 512}, {3 * 4096 + 17, 60 * 4096 + 5}, {100, 999}, {std::uint64_t(bytes.size()) - 4000, 4000}}, true},
        // Two pieces that both line up, one page sharing both their ends.
        {"shared page", {{1000, 20 * 4096}, {1000 + 20 * 4096 + 2 * 4096, 30 * 4096 + 7}}, true},
        // Half the bytes apart from the rest: read by the caller.
        {"half apart", {{512, 30 * 4096}, {40 * 4096 + 1000, 30 * 4096}}, false},
    };
    for (const auto &c : cases) {
        QByteArray want;
        for (const auto &[offset, length] : c.pieces)
            want += bytes.mid(qsizetype(offset), qsizetype(length));
        const auto m = MappedFile::mapPieces(file.fd, c.pieces);
        if (!c.mapped) {
            EXPECT_EQ(m, nullptr) << c.what;
            continue;
        }
        ASSERT_NE(m, nullptr) << c.what;
        ASSERT_EQ(m->size(), std::uint64_t(want.size())) << c.what;
        EXPECT_EQ(QByteArray(m->data(), want.size()), want) << c.what;
        m->release(0, m->size());
        EXPECT_EQ(QByteArray(m->data(), want.size()), want) << c.what;
        EXPECT_FALSE(m->faulted()) << c.what;
    }
    EXPECT_EQ(MappedFile::mapPieces(file.fd, {}), nullptr);
    EXPECT_EQ(MappedFile::mapPieces(file.fd, {{0, 4096}, {8192, 0}}), nullptr);
    EXPECT_EQ(MappedFile::mapPieces(-1, {{0, 4096}, {8192, 4096}}), nullptr);
}

TEST(MappedFile, AFileShortenedUnderAMappingReadsAsZerosAndIsMarked)
{
    const QByteArray bytes = pattern(64 * 4096, 2);
    TempFile shortened(bytes, "a.bin"), other(pattern(8 * 4096, 3), "b.bin");
    const auto m = MappedFile::map(shortened.fd, 0, std::uint64_t(bytes.size()));
    const auto o = MappedFile::map(other.fd, 0, 8 * 4096);
    ASSERT_NE(m, nullptr);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(QByteArray(m->data(), 4096), bytes.left(4096));  // pages already touched too
    shortened.shorten(4 * 4096);
    // Past the new end the pages are gone: reading there would end the program without the
    // guard. The whole mapping now reads as zeros, also the part the file still has.
    EXPECT_TRUE(allZero(m->data() + 10 * 4096, 4096));
    EXPECT_TRUE(m->faulted());
    EXPECT_TRUE(allZero(m->data(), std::size_t(bytes.size())));
    // Another mapping is untouched.
    EXPECT_FALSE(o->faulted());
    EXPECT_EQ(QByteArray(o->data(), 8 * 4096), pattern(8 * 4096, 3));
    // A new mapping of the shortened file is sound again.
    const auto again = MappedFile::map(shortened.fd, 0, 4 * 4096);
    ASSERT_NE(again, nullptr);
    EXPECT_FALSE(again->faulted());
    EXPECT_EQ(QByteArray(again->data(), 4 * 4096), bytes.left(4 * 4096));
}

TEST(MappedFile, ABusErrorElsewhereStillEndsTheProgram)
{
    const QByteArray bytes = pattern(16 * 4096, 4);
    TempFile file(bytes);
    const auto guarded = MappedFile::map(file.fd, 0, 4096);  // the guard is in place
    ASSERT_NE(guarded, nullptr);
    auto endsAbnormally = [](int status) { return !(WIFEXITED(status) && WEXITSTATUS(status) == 0); };
    // A mapping the guard does not know of, its file shortened: the fault is not ours.
    EXPECT_EXIT(
        {
            void *p = ::mmap(nullptr, 16 * 4096, PROT_READ, MAP_PRIVATE, file.fd, 0);
            if (p == MAP_FAILED)
                std::_Exit(0);
            if (!QFile::resize(file.path, 4096))
                std::_Exit(0);
            volatile char c = static_cast<const char *>(p)[8 * 4096];
            (void)c;
            std::_Exit(0);
        },
        endsAbnormally, "");
    EXPECT_EXIT(
        {
            ::raise(SIGBUS);
            std::_Exit(0);
        },
        endsAbnormally, "");
}
