// The workbook library's zip archive: archives written by Python's zipfile and Info-ZIP read
// back (stored, deflated, empty entries, long comments, streaming writers' data descriptors,
// no end record); damaged archives give clear errors (CRC, bad data, declared sizes, a comment
// that holds a false end record); and every change (adding with folder levels, replacing,
// removing in a permuted directory, comments, rebuilding) leaves an archive that `unzip -t`
// and Python's testzip() accept with the expected contents.
#include "XLSError.h"
#include "XlsErrorOf.h"
#include "ooxml/XLSZip.h"

#include "TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <vector>
#include <zlib.h>

using testsupport::runProcess;
using testsupport::runPython;

namespace {

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

QByteArray extract(TXLSZip &zip, int index)
{
    QBuffer out;
    out.open(QIODevice::ReadWrite);
    zip.ExtractToStream(index, out);
    return out.data();
}

// Every entry of the archive: name -> contents.
std::map<QString, QByteArray> contents(TXLSZip &zip)
{
    std::map<QString, QByteArray> m;
    for (int i = 0; i < zip.Entries().Count(); ++i)
        m[zip.Entries()[i].FileName()] = extract(zip, i);
    return m;
}

std::map<QString, QByteArray> contentsOf(const QByteArray &archive)
{
    QBuffer b;
    b.setData(archive);
    b.open(QIODevice::ReadWrite);
    TXLSZip zip;
    zip.Open(&b);
    EXPECT_TRUE(zip.IsZipFile());
    return contents(zip);
}

// Python's view of an archive: testzip() must pass; gives name -> contents and the comment.
struct PyView {
    bool ok = false;
    QString error;
    std::map<QString, QByteArray> files;
    QByteArray comment;
};

PyView pythonView(const QString &path)
{
    const auto r = runPython(QStringLiteral(R"(
import sys, zipfile, json
z = zipfile.ZipFile(sys.argv[1])
bad = z.testzip()
if bad is not None:
    print("testzip failed at", bad); sys.exit(1)
print(json.dumps({"files": {i.filename: z.read(i).hex() for i in z.infolist()},
                  "comment": z.comment.hex()}))
)"),
                             {path});
    PyView v;
    v.ok = r.exitCode == 0;
    v.error = QString::fromUtf8(r.out + r.err);
    if (!v.ok)
        return v;
    const QJsonObject o = QJsonDocument::fromJson(r.out).object();
    const QJsonObject files = o.value(QStringLiteral("files")).toObject();
    for (auto it = files.begin(); it != files.end(); ++it)
        v.files[it.key()] = QByteArray::fromHex(it.value().toString().toLatin1());
    v.comment = QByteArray::fromHex(o.value(QStringLiteral("comment")).toString().toLatin1());
    return v;
}

bool haveUnzip()
{
    return !QStandardPaths::findExecutable(QStringLiteral("unzip")).isEmpty();
}

// `unzip -t` over the archive (true when unzip is missing: the caller prints that once).
void expectUnzipAccepts(const QString &path)
{
    if (!haveUnzip())
        return;
    const auto r = runProcess(QStringLiteral("unzip"), {QStringLiteral("-t"), path});
    EXPECT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
}

QByteArray text(int n, char seed)
{
    QByteArray b;
    for (int i = 0; i < n; ++i)
        b.append(char('a' + (i * 7 + seed + i / 13) % 26));
    return b;
}

// Makes archives with Python's zipfile: argv = out path, comment length, then triples of
// name, method ("stored"/"deflated"), length.
QByteArray pythonArchive(const QString &path, int commentLength, const QStringList &entries,
                         bool streaming = false)
{
    QStringList args{path, QString::number(commentLength), streaming ? QStringLiteral("1") : QStringLiteral("0")};
    args += entries;
    const auto r = runPython(QStringLiteral(R"(
import sys, zipfile, io
path, clen, streaming = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "1"
class Unseekable(io.RawIOBase):
    def __init__(self, f): self.f = f
    def writable(self): return True
    def write(self, b): return self.f.write(b)
    def seekable(self): return False
with open(path, "wb") as f:
    target = Unseekable(f) if streaming else f
    with zipfile.ZipFile(target, "w") as z:
        a = sys.argv[4:]
        for i in range(0, len(a), 3):
            name, method, n = a[i], a[i+1], int(a[i+2])
            data = bytes((ord('a') + (k * 7 + i + k // 13) % 26) for k in range(n))
            m = zipfile.ZIP_STORED if method == "stored" else zipfile.ZIP_DEFLATED
            zi = zipfile.ZipInfo(name, date_time=(2020, 5, 17, 10, 20, 30))
            zi.compress_type = m
            if streaming:
                with z.open(zi, "w") as w: w.write(data)
            else:
                z.writestr(zi, data)
        z.comment = bytes((ord('A') + k % 26) for k in range(clen))
)"),
                             args);
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    return fileBytes(path);
}

// The pieces of an entry as its stream gives them, expanded ahead on a thread of their own
// (aheadFrom 0) or as they are asked for (-1).
std::vector<QByteArray> pieces(TXLSZip &zip, int index, qint64 aheadFrom)
{
    TXLSZipEntryStream s(zip, index, aheadFrom);
    std::vector<QByteArray> out;
    for (TXLSPiece b = s.Read(); !b.isEmpty(); b = s.Read())
        out.push_back(b.ToByteArray());
    EXPECT_TRUE(s.Read().isEmpty());  // and nothing after the end
    return out;
}

// Python's data for entry triple i (the generator above).
QByteArray pyData(int tripleIndex, int n)
{
    QByteArray b;
    for (int k = 0; k < n; ++k)
        b.append(char('a' + (k * 7 + tripleIndex * 3 + k / 13) % 26));
    return b;
}

} // namespace

// Archives of Python's zipfile: stored, deflated and empty entries, comments of 0, 300 and
// 40000 bytes (the last found only in the widest search window), normal and streaming writes.
TEST(ZipRead, ReadsPeerArchives)
{
    QTemporaryDir dir;
    const QStringList entries{QStringLiteral("s.txt"), QStringLiteral("stored"), QStringLiteral("1000"),
                              QStringLiteral("d/x.xml"), QStringLiteral("deflated"), QStringLiteral("70000"),
                              QStringLiteral("empty"), QStringLiteral("stored"), QStringLiteral("0"),
                              QStringLiteral("e2"), QStringLiteral("deflated"), QStringLiteral("0")};
    for (bool streaming : {false, true}) {
        for (int clen : {0, 300, 40000}) {
            SCOPED_TRACE(testing::Message() << "comment " << clen << " streaming " << streaming);
            const QString path = dir.filePath(QStringLiteral("p%1%2.zip").arg(clen).arg(streaming));
            const QByteArray bytes = pythonArchive(path, clen, entries, streaming);
            ASSERT_FALSE(bytes.isEmpty());
            TXLSZip zip;
            zip.Open(path);
            ASSERT_TRUE(zip.IsZipFile());
            ASSERT_EQ(zip.Entries().Count(), 4);
            EXPECT_EQ(zip.Comment().size(), clen);
            EXPECT_EQ(zip.FileNames(), (QStringList{"s.txt", "d\\x.xml", "empty", "e2"}));
            EXPECT_EQ(extract(zip, 0), pyData(0, 1000));
            EXPECT_EQ(extract(zip, 1), pyData(1, 70000));
            EXPECT_EQ(extract(zip, 2), QByteArray());
            EXPECT_EQ(extract(zip, 3), QByteArray());
            EXPECT_EQ(zip.Entries()[1].Date(), QDateTime(QDate(2020, 5, 17), QTime(10, 20, 30)));
            EXPECT_EQ(zip.Entries()[1].CompressionType(), TZipCompressionType::ctNormal);
            EXPECT_EQ(bool(zip.Entries()[1].Central.Flags & 8), streaming);
            EXPECT_EQ(zip.Entries()[0].CompressionType(), TZipCompressionType::ctUnknown);
            EXPECT_EQ(zip.IndexOf(QStringLiteral("/D\\X.xml")), 1);
            EXPECT_EQ(zip.IndexOf(QStringLiteral("x.xml")), -1);

            // Without its central directory and end record the entries come from the local
            // headers (with a streaming writer, from the descriptors behind the data).
            const qint64 cd = zip.EndRecord().CentralDirOffset;
            QBuffer cut;
            cut.setData(bytes.left(cd));
            cut.open(QIODevice::ReadWrite);
            TXLSZip again;
            again.Open(&cut);
            ASSERT_TRUE(again.IsZipFile());
            ASSERT_EQ(again.Entries().Count(), 4);
            EXPECT_EQ(extract(again, 1), pyData(1, 70000));
            EXPECT_EQ(extract(again, 0), pyData(0, 1000));
        }
    }
}

// Info-ZIP writing to a pipe (data descriptors), read back and rebuilt into a plain archive.
TEST(ZipRead, InfoZipStreamingArchive)
{
    if (QStandardPaths::findExecutable(QStringLiteral("zip")).isEmpty())
        GTEST_SKIP() << "zip (Info-ZIP) is not installed; the streaming archive is not checked";
    QTemporaryDir dir;
    writeFile(dir.filePath("a.txt"), text(5000, 1));
    writeFile(dir.filePath("b.bin"), QByteArray(3, 'x'));
    const auto r = runProcess(QStringLiteral("/bin/sh"),
                              {QStringLiteral("-c"), QStringLiteral("cd '%1' && zip -q - a.txt b.bin | cat > s.zip").arg(dir.path())});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    TXLSZip zip;
    zip.Open(dir.filePath("s.zip"));
    ASSERT_TRUE(zip.IsZipFile());
    ASSERT_EQ(zip.Entries().Count(), 2);
    EXPECT_TRUE(zip.Entries()[0].Local.Flags & 8);
    EXPECT_EQ(extract(zip, 0), text(5000, 1));
    EXPECT_EQ(extract(zip, 1), QByteArray(3, 'x'));

    QFile out(dir.filePath("r.zip"));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    zip.Rebuild(out);
    out.close();
    const PyView v = pythonView(dir.filePath("r.zip"));
    ASSERT_TRUE(v.ok) << v.error.toStdString();
    EXPECT_EQ(v.files.at("a.txt"), text(5000, 1));
    expectUnzipAccepts(dir.filePath("r.zip"));
    TXLSZip rebuilt;
    rebuilt.Open(dir.filePath("r.zip"));
    EXPECT_FALSE(rebuilt.Entries()[0].Local.Flags & 8);
}

// Names and comments stored without the UTF-8 flag: UTF-8 when the bytes are valid UTF-8 (as
// Info-ZIP stores them on Linux), else the code page of the library.
TEST(ZipRead, NamesWithoutTheUtf8Flag)
{
    if (QStandardPaths::findExecutable(QStringLiteral("zip")).isEmpty())
        GTEST_SKIP() << "zip (Info-ZIP) is not installed";
    QTemporaryDir dir;
    const QString name = QStringLiteral("数据 ü.txt"), comment = QStringLiteral("芯片 comment");
    writeFile(dir.filePath(name), QByteArray("abc"));
    const auto r = runProcess(QStringLiteral("/bin/sh"),
                              {QStringLiteral("-c"), QStringLiteral("cd '%1' && zip -q -z u.zip '%2'").arg(dir.path(), name)},
                              comment.toUtf8() + "\n.\n");
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    TXLSZip zip;
    zip.Open(dir.filePath("u.zip"));
    ASSERT_EQ(zip.Entries().Count(), 1);
    EXPECT_EQ(zip.Entries()[0].Central.Flags & 0x800, 0);  // what makes the case
    EXPECT_EQ(zip.Entries()[0].FileName(), name);
    EXPECT_EQ(zip.IndexOf(name), 0);
    EXPECT_EQ(zip.Comment(), comment);
    zip.Close();

    // The same archive with the name in GBK bytes (not UTF-8).
    QByteArray bytes = fileBytes(dir.filePath("u.zip"));
    const QByteArray utf8 = name.toUtf8(), gbk = QByteArray("\xca\xfd\xbe\xdd ") + QByteArray(utf8.size() - 5, 'x');
    ASSERT_EQ(bytes.count(utf8), 2);
    bytes.replace(utf8, gbk);
    QBuffer buf(&bytes);
    buf.open(QIODevice::ReadOnly);
    zip.Open(&buf);
    ASSERT_EQ(zip.Entries().Count(), 1);
    EXPECT_EQ(zip.Entries()[0].FileName(), QStringLiteral("数据 ") + QString(utf8.size() - 5, u'x'));
}

// The access mode of the descriptor this process has open on path: O_RDONLY, O_RDWR, or -1
// when it has none.
static int accessMode(const QString &path)
{
    const QString target = QFileInfo(path).canonicalFilePath();
    for (const QString &fd : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System)) {
        if (QFileInfo(QStringLiteral("/proc/self/fd/") + fd).symLinkTarget() != target)
            continue;
        QFile info(QStringLiteral("/proc/self/fdinfo/") + fd);
        if (!info.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : info.readAll().split('\n'))
            if (line.startsWith("flags:"))
                return int(line.mid(6).trimmed().toUInt(nullptr, 8) & 3);
    }
    return -1;
}

// Opened by name, an archive is read only until it is first changed.
TEST(ZipWrite, OpenedReadOnlyUntilChanged)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("a.zip");
    pythonArchive(path, 0, {QStringLiteral("a.txt"), QStringLiteral("deflated"), QStringLiteral("100")}, false);
    TXLSZip zip;
    zip.Open(path);
    ASSERT_EQ(zip.Entries().Count(), 1);
    EXPECT_EQ(accessMode(path), 0);
    EXPECT_EQ(extract(zip, 0), pyData(0, 100));
    EXPECT_EQ(accessMode(path), 0);
    QBuffer source;
    source.setData("new");
    source.open(QIODevice::ReadOnly);
    zip.AddStream(QStringLiteral("b.txt"), source);
    EXPECT_EQ(accessMode(path), 2);
    EXPECT_EQ(zip.IndexOf(QStringLiteral("B.TXT")), 1);
    EXPECT_EQ(extract(zip, 0), pyData(0, 100));
    zip.Remove(0);
    EXPECT_EQ(zip.IndexOf(QStringLiteral("b.txt")), 0);
    EXPECT_EQ(zip.IndexOf(QStringLiteral("a.txt")), -1);
    zip.Close();
    EXPECT_EQ(accessMode(path), -1);
    const PyView v = pythonView(path);
    ASSERT_TRUE(v.ok) << v.error.toStdString();
    EXPECT_EQ(v.files.at("b.txt"), QByteArray("new"));
}

// Damaged archives: each gives a clear error, never wrong data reported as good.
TEST(ZipRead, DamagedEntriesRaise)
{
    QTemporaryDir dir;
    const QByteArray good = pythonArchive(dir.filePath("g.zip"), 0,
                                          {"s.txt", "stored", "100", "d.txt", "deflated", "5000"});
    QBuffer b0;
    b0.setData(good);
    b0.open(QIODevice::ReadOnly);
    TXLSZip probe;
    probe.Open(&b0);
    const qint64 sData = qint64(probe.Entries()[0].DataOffset());
    const qint64 dData = qint64(probe.Entries()[1].DataOffset());
    const qint64 cd = probe.EndRecord().CentralDirOffset;
    const qint64 cd1 = cd + 46 + 5;  // the second central record
    auto patched = [&](qint64 at, const QByteArray &with) {
        QByteArray b = good;
        b.replace(at, with.size(), with);
        return b;
    };
    auto le32 = [](std::uint32_t v) {
        QByteArray b;
        for (int i = 0; i < 4; ++i)
            b.append(char(v >> (8 * i)));
        return b;
    };
    struct Case {
        const char *what;
        QByteArray bytes;
        int entry;
        const char *message;
    };
    const Case cases[] = {
        {"stored byte changed", patched(sData + 10, "#"), 0, "Zip entry s.txt is damaged: CRC error"},
        {"deflate data garbled", patched(dData, QByteArray(8, '\xFF')), 1, "Zip entry d.txt is damaged: bad compressed data"},
        {"declared size too small (bomb)", patched(cd1 + 24, le32(100)), 1, "Zip entry d.txt is damaged: wrong size"},
        {"declared size too large", patched(cd1 + 24, le32(5001)), 1, "Zip entry d.txt is damaged: wrong size"},
        {"compressed size too short", patched(cd1 + 20, le32(20)), 1, "Zip entry d.txt is damaged: bad compressed data"},
        {"local header offset wrong", patched(cd1 + 42, le32(3)), 1, "Zip entry d.txt is damaged: its local header is missing"},
        {"encrypted", patched(cd1 + 8, QByteArray("\x01\x00", 2)), 1, "Cannot process this file: d.txt "},
        {"method 12", patched(cd1 + 10, QByteArray("\x0C\x00", 2)), 1, "Cannot process this file: d.txt "},
        {"size in a 64-bit field", patched(cd1 + 20, le32(0xFFFFFFFF)), 1, "Cannot process this file: d.txt "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QBuffer b;
        b.setData(c.bytes);
        b.open(QIODevice::ReadOnly);
        TXLSZip zip;
        zip.Open(&b);
        ASSERT_TRUE(zip.IsZipFile());
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        EXPECT_EQ(errorOf([&] { zip.ExtractToStream(c.entry, out); }), QString::fromUtf8(c.message));
        // A declared size never drives the output: at most one chunk past it.
        EXPECT_LE(out.size(), 5000 + 65536);
        // Expanded ahead on a thread, the entry fails alike.
        EXPECT_EQ(errorOf([&] { pieces(zip, c.entry, 0); }), QString::fromUtf8(c.message));
    }

    // An entry whose local header is missing stays listed through in-place changes; a rebuild
    // names it; once removed, the archive is whole again.
    {
        const QString path = dir.filePath("damaged.zip");
        writeFile(path, patched(cd1 + 42, le32(3)));
        TXLSZip zip;
        zip.Open(path);
        QBuffer s;
        s.setData("new entry");
        s.open(QIODevice::ReadOnly);
        zip.AddStream(QStringLiteral("n.txt"), s);
        QBuffer copy;
        copy.open(QIODevice::WriteOnly);
        EXPECT_EQ(errorOf([&] { zip.Rebuild(copy); }),
                  QStringLiteral("Zip entry d.txt is damaged: its local header is missing"));
        zip.Close();
        zip.Open(path);
        ASSERT_EQ(zip.Entries().Count(), 3);
        EXPECT_EQ(extract(zip, 0), pyData(0, 100));
        EXPECT_EQ(extract(zip, 2), QByteArray("new entry"));
        zip.Remove(1);
        zip.Close();
        const PyView v = pythonView(path);
        ASSERT_TRUE(v.ok) << v.error.toStdString();
        EXPECT_EQ(v.files.size(), 2u);
        EXPECT_EQ(v.files.at("n.txt"), QByteArray("new entry"));
        expectUnzipAccepts(path);
    }

    // Truncated archives: nothing is reported as a good entry that is not.
    for (qint64 n : {qint64(0), qint64(10), sData + 50, dData + 100, cd + 10, qint64(good.size() - 1)}) {
        SCOPED_TRACE(n);
        QBuffer b;
        b.setData(good.left(n));
        b.open(QIODevice::ReadOnly);
        TXLSZip zip;
        zip.Open(&b);
        for (int i = 0; zip.IsZipFile() && i < zip.Entries().Count(); ++i) {
            QByteArray got;
            const QString err = errorOf([&] { got = extract(zip, i); });
            if (err.isEmpty())
                EXPECT_EQ(got, i == 0 ? pyData(0, 100) : pyData(1, 5000));
        }
    }
}

// A wrong CRC or size is raised with the piece that holds the entry's last byte: a reader that
// takes exactly the entry's size and never asks again (as the XML reader does once the root
// element ends) is told all the same, however the entry is stored and expanded.
TEST(ZipRead, DamageShowsWithTheLastByte)
{
    QTemporaryDir dir;
    // Sizes that end inside a piece and on a piece's end (where the deflate stream's end code
    // comes after the output is full).
    const QByteArray good = pythonArchive(dir.filePath("g.zip"), 0,
                                          {"s.txt", "stored", "300", "d.txt", "deflated", "5000",
                                           "e.txt", "deflated", "131072", "b.txt", "deflated", "400000",
                                           "t.txt", "stored", "65536", "z.txt", "deflated", "0"});
    QBuffer b0;
    b0.setData(good);
    b0.open(QIODevice::ReadOnly);
    TXLSZip probe;
    probe.Open(&b0);
    ASSERT_EQ(probe.Entries().Count(), 6);
    // Takes exactly Size() bytes, then stops; gives the fault raised, if any.
    auto readToSize = [](TXLSZip &zip, int index, qint64 aheadFrom) {
        return errorOf([&] {
            TXLSZipEntryStream s(zip, index, aheadFrom);
            qint64 got = 0;
            while (got < qint64(s.Size())) {
                const TXLSPiece piece = s.Read();
                ASSERT_FALSE(piece.isEmpty());
                got += piece.size();
            }
            if (s.Size() == 0)
                s.Read();
        });
    };
    for (int i = 0; i < probe.Entries().Count(); ++i) {
        const QString name = probe.Entries()[i].FileName();
        SCOPED_TRACE(name.toStdString());
        // The central record of entry i: 46 bytes and the names before it.
        qint64 central = probe.EndRecord().CentralDirOffset;
        for (int k = 0; k < i; ++k)
            central += 46 + probe.Entries()[k].CentralFileName.size();
        const std::uint32_t crc = probe.Entries()[i].Crc32() ^ 0x00010000u;
        QByteArray bad = good;
        for (qint64 at : {central + 16, qint64(probe.Entries()[i].Central.LocalHeaderOffset) + 14})
            for (int k = 0; k < 4; ++k)
                bad[at + k] = char(crc >> (8 * k));
        for (qint64 aheadFrom : {qint64(-1), qint64(0)}) {
            SCOPED_TRACE(aheadFrom);
            QBuffer gb, bb;
            gb.setData(good);
            bb.setData(bad);
            gb.open(QIODevice::ReadOnly);
            bb.open(QIODevice::ReadOnly);
            TXLSZip gz, bz;
            gz.Open(&gb);
            bz.Open(&bb);
            EXPECT_EQ(readToSize(gz, i, aheadFrom).toStdString(), "");
            EXPECT_EQ(readToSize(bz, i, aheadFrom).toStdString(),
                      QStringLiteral("Zip entry %1 is damaged: CRC error").arg(name).toStdString());
        }
    }
}

// The pieces the zip reader gives: bytes dropped from the front and bytes put there within the
// room before move nothing; beyond the room, and behind, the bytes move whole; a piece that is
// read from the front while bytes are added behind (as the XML reader keeps it) stays within a
// bound of what it holds.
TEST(ZipPiece, RoomBeforeAndBehind)
{
    const QByteArray text = ::text(300, 1);
    TXLSPiece p = TXLSPiece::Copy(text);
    EXPECT_EQ(p.RoomBefore(), TXLSPiece::kRoomBefore);
    const char *at = p.constData();
    p.DropFront(100);
    EXPECT_EQ(p.constData(), at + 100);
    EXPECT_EQ(p.View(), QByteArrayView(text).sliced(100));
    p.Prepend("held", 4);
    EXPECT_EQ(p.constData(), at + 96);
    EXPECT_EQ(p.ToByteArray(), "held" + text.mid(100));
    p.truncate(10);
    EXPECT_EQ(p.ToByteArray(), "held" + text.mid(100, 6));

    // No room before: the bytes move, with the same result.
    TXLSPiece bare = TXLSPiece::Copy(text, 0);
    bare.Prepend(text.constData(), 50);
    EXPECT_EQ(bare.ToByteArray(), text.left(50) + text);
    TXLSPiece empty;
    empty.Append("abc", 3);
    empty.Prepend("xy", 2);
    EXPECT_EQ(empty.ToByteArray(), QByteArray("xyabc"));

    // Read from the front, added to behind: the same bytes as a plain array, and no more than a
    // few times what it holds reserved before them.
    TXLSPiece q = TXLSPiece::Copy(text.left(200));
    QByteArray same = text.left(200);
    for (int i = 0; i < 2000; ++i) {
        const QByteArray more = ::text(97 + i % 50, char(i));
        q.Append(more.constData(), more.size());
        same += more;
        const qsizetype drop = 90 + i % 70;
        q.DropFront(drop);
        same.remove(0, std::min(drop, same.size()));
        ASSERT_EQ(q.View(), QByteArrayView(same)) << i;
        ASSERT_LE(q.RoomBefore(), 4 * (TXLSPiece::kRoomBefore + 1000)) << i;
    }
}

// An entry expanded ahead on a thread gives the pieces it gives when expanded as asked,
// while other entries are read from the same device; a reader that stops early (the thread
// waiting with its pieces ready) or asks again after the end is served.
TEST(ZipRead, EntriesExpandedAhead)
{
    QTemporaryDir dir;
    const QByteArray bytes = pythonArchive(dir.filePath("a.zip"), 0,
                                           {"big.txt", "deflated", "1000000", "s.txt", "stored", "300000", "d.txt", "deflated", "5000"});
    QBuffer b;
    b.setData(bytes);
    b.open(QIODevice::ReadOnly);
    TXLSZip zip;
    zip.Open(&b);
    ASSERT_EQ(zip.Entries().Count(), 3);
    const std::vector<QByteArray> asked = pieces(zip, 0, -1);
    ASSERT_GT(asked.size(), 8u);  // more pieces than the thread keeps ready
    {
        TXLSZipEntryStream ahead(zip, 0, 0);
        std::vector<QByteArray> got{ahead.Read().ToByteArray()};
        EXPECT_EQ(extract(zip, 1), pyData(1, 300000));  // the same device meanwhile
        EXPECT_EQ(pieces(zip, 2, 0), pieces(zip, 2, -1));
        for (TXLSPiece p = ahead.Read(); !p.isEmpty(); p = ahead.Read())
            got.push_back(p.ToByteArray());
        EXPECT_EQ(got, asked);
        EXPECT_TRUE(ahead.Read().isEmpty());
    }
    EXPECT_EQ(asked.front() + asked[1], pyData(0, 1000000).left(asked.front().size() + asked[1].size()));
    for (int i = 0; i < 2; ++i) {
        TXLSZipEntryStream early(zip, 0, 0);
        if (i)
            EXPECT_EQ(early.Read().ToByteArray(), asked.front());
    }
    // Entries under the size asked for, and stored ones, are read as asked.
    EXPECT_EQ(pieces(zip, 1, 0), pieces(zip, 1, -1));
    EXPECT_EQ(pieces(zip, 2, 1 << 20), pieces(zip, 2, -1));
}

// The end record is validated: a comment holding a false one, and bytes that are no archive.
TEST(ZipRead, EndRecordCandidatesAreChecked)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("c.zip");
    const auto r = runPython(QStringLiteral(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("a.txt", b"hello")
    z.comment = b"xx" + b"PK\x05\x06" + b"\x00" * 4 + b"\x09\x00\x09\x00" + b"\xff" * 8 + b"\x00\x00" + b"tail"
)"),
                             {path});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    TXLSZip zip;
    zip.Open(path);
    ASSERT_TRUE(zip.IsZipFile());
    ASSERT_EQ(zip.Entries().Count(), 1);
    EXPECT_EQ(extract(zip, 0), QByteArray("hello"));
    EXPECT_TRUE(zip.Comment().endsWith(QStringLiteral("tail")));

    // Not an archive: loads as invalid and is closed, no exception.
    for (const QByteArray &junk : {QByteArray(), QByteArray("PK\x05\x06", 4), QByteArray(5000, 'z'),
                                   QByteArray("PK\x03\x04", 4) + QByteArray(10, '\0')}) {
        QBuffer b;
        b.setData(junk);
        b.open(QIODevice::ReadOnly);
        TXLSZip z;
        bool closed = false;
        z.OnZipChange = [&](TXLSZip &, int type) { closed |= type == 0; };
        z.Open(&b);
        EXPECT_FALSE(z.IsZipFile());
        EXPECT_EQ(z.Stream(), nullptr);
        EXPECT_EQ(z.Entries().Count(), 0);
        EXPECT_TRUE(closed);
    }
    EXPECT_EQ(errorOf([&] { zip.Open(dir.filePath("missing.zip")); }),
              QStringLiteral("File \"%1\" not found!").arg(dir.filePath("missing.zip")));
}

// Adding: folder levels, replacing, an empty entry, compression levels; each result checked by
// the peers and by reading back.
TEST(ZipWrite, AddAndReplace)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("w.zip");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        TXLSZip::CreateZip(f);
    }
    const QByteArray big = text(200000, 3);
    {
        TXLSZip zip;
        QStringList added;
        zip.OnAddItem = [&](TXLSZip &, const QString &n) { added << n; };
        zip.Open(path);
        ASSERT_TRUE(zip.IsZipFile());
        QBuffer src;
        src.setData(big);
        src.open(QIODevice::ReadOnly);
        zip.AddStream(QStringLiteral("a\\b.txt"), src);
        EXPECT_EQ(zip.FileNames(), (QStringList{"a\\", "a\\b.txt"}));
        EXPECT_TRUE(zip.Entries()[0].IsFolder());
        EXPECT_EQ(added, (QStringList{"a/", "a/b.txt"}));

        QBuffer empty;
        empty.open(QIODevice::ReadOnly);
        zip.AddStream(QStringLiteral("c:\\x\\y\\e.dat"), empty);
        const TXLSZipEntry &e = zip.Entries()[zip.IndexOf("x/y/e.dat")];
        EXPECT_EQ(e.Central.Method, 0);
        EXPECT_EQ(e.Size(), 0u);
        EXPECT_EQ(e.Crc32(), 0u);
        for (auto ct : {TZipCompressionType::ctNone, TZipCompressionType::ctMaximum, TZipCompressionType::ctUnknown}) {
            zip.SetCompressionType(ct);
            QBuffer s;
            s.setData(text(3000, char(ct)));
            s.open(QIODevice::ReadOnly);
            zip.AddStream(QStringLiteral("lvl%1").arg(int(ct)), s);
            const TXLSZipEntry &x = zip.Entries()[zip.Entries().Count() - 1];
            EXPECT_EQ(x.Central.Method, 8);
            EXPECT_EQ(x.CompressionType(), TZipCompressionType::ctNormal);
        }
        EXPECT_EQ(zip.CompressionType(), TZipCompressionType::ctNormal);
    }
    const qint64 before = QFileInfo(path).size();
    PyView v = pythonView(path);
    ASSERT_TRUE(v.ok) << v.error.toStdString();
    EXPECT_EQ(v.files.at("a/b.txt"), big);
    EXPECT_EQ(v.files.at("a/"), QByteArray());
    EXPECT_EQ(v.files.at("x/y/e.dat"), QByteArray());
    EXPECT_EQ(v.files.at("lvl4"), text(3000, 4));
    expectUnzipAccepts(path);

    // Replacing a name: one entry of that name, the old data gone from the file.
    {
        TXLSZip zip;
        zip.Open(path);
        const int count = zip.Entries().Count();
        QBuffer s;
        s.setData("new");
        s.open(QIODevice::ReadOnly);
        zip.AddStream(QStringLiteral("A/B.TXT"), s);
        EXPECT_EQ(zip.Entries().Count(), count);
    }
    EXPECT_LT(QFileInfo(path).size(), before - 1000);
    v = pythonView(path);
    ASSERT_TRUE(v.ok) << v.error.toStdString();
    EXPECT_EQ(v.files.count("a/b.txt"), 0u);
    EXPECT_EQ(v.files.at("A/B.TXT"), QByteArray("new"));
    EXPECT_EQ(v.files.at("lvl1"), text(3000, 1));
    expectUnzipAccepts(path);

    // Non-ASCII names travel as UTF-8.
    {
        TXLSZip zip;
        zip.Open(path);
        QBuffer s;
        s.setData("x");
        s.open(QIODevice::ReadOnly);
        zip.AddStream(QStringLiteral("表/数据.txt"), s);
    }
    v = pythonView(path);
    ASSERT_TRUE(v.ok) << v.error.toStdString();
    EXPECT_EQ(v.files.at(QStringLiteral("表/数据.txt")), QByteArray("x"));
}

// Removing entries whose central order differs from their order in the file: every later
// entry in the file moves down, whatever its place in the directory. Also with RebuildAll,
// down to an empty archive, and with the archive comment kept.
TEST(ZipWrite, RemoveWithPermutedDirectory)
{
    QTemporaryDir dir;
    const QString src = dir.filePath("src.zip");
    pythonArchive(src, 20, {"e0", "deflated", "3000", "e1", "stored", "400", "e2", "deflated", "9000",
                            "e3", "stored", "10", "e4", "deflated", "7000"});
    // Reverse the central directory in place.
    const auto r = runPython(QStringLiteral(R"(
import sys, struct
b = bytearray(open(sys.argv[1], "rb").read())
e = b.rfind(b"PK\x05\x06")
n, size, off = struct.unpack("<HII", b[e+10:e+20])
recs, p = [], off
for i in range(n):
    ln, lx, lc = struct.unpack("<HHH", b[p+28:p+34])
    recs.append(bytes(b[p:p+46+ln+lx+lc])); p += 46+ln+lx+lc
recs = [recs[i] for i in (3, 0, 4, 2, 1)]
b[off:off+size] = b"".join(recs)
open(sys.argv[1], "wb").write(b)
)"),
                             {src});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    const std::map<QString, QByteArray> all = contentsOf(fileBytes(src));
    ASSERT_EQ(all.size(), 5u);

    for (TZipSaveMethod method : {TZipSaveMethod::FastSave, TZipSaveMethod::RebuildAll}) {
        SCOPED_TRACE(int(method));
        const QString path = dir.filePath(QStringLiteral("r%1.zip").arg(int(method)));
        QFile::remove(path);
        ASSERT_TRUE(QFile::copy(src, path));
        std::map<QString, QByteArray> expected = all;
        for (const char *name : {"e1", "e3", "e0", "e4", "e2"}) {
            SCOPED_TRACE(name);
            {
                TXLSZip zip;
                zip.SaveMethod = method;
                zip.Open(path);
                ASSERT_TRUE(zip.IsZipFile());
                const qint64 size = QFileInfo(path).size();
                std::vector<int> changes;
                zip.OnZipChange = [&](TXLSZip &, int t) { changes.push_back(t); };
                zip.Remove(zip.IndexOf(QString::fromLatin1(name)));
                expected.erase(QString::fromLatin1(name));
                EXPECT_EQ(changes, std::vector<int>{3});
                EXPECT_LT(zip.Stream()->size(), size);
                EXPECT_EQ(contents(zip), expected);
                EXPECT_EQ(zip.Comment(), QStringLiteral("ABCDEFGHIJKLMNOPQRST"));
            }
            if (expected.empty())
                break;
            const PyView v = pythonView(path);
            ASSERT_TRUE(v.ok) << v.error.toStdString();
            EXPECT_EQ(v.files, expected);
            EXPECT_EQ(v.comment, QByteArray("ABCDEFGHIJKLMNOPQRST"));
            expectUnzipAccepts(path);
        }
        EXPECT_EQ(QFileInfo(path).size(), 22 + 20);
    }
}

// Comments set and cleared in place, RebuildAll adding, and Rebuild into another stream.
TEST(ZipWrite, CommentAndRebuild)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("c.zip");
    pythonArchive(path, 0, {"one", "deflated", "2000", "two", "stored", "50"});
    {
        TXLSZip zip;
        zip.Open(path);
        zip.SetComment(QString(300, QLatin1Char('k')));
    }
    PyView v = pythonView(path);
    ASSERT_TRUE(v.ok) << v.error.toStdString();
    EXPECT_EQ(v.comment, QByteArray(300, 'k'));
    {
        TXLSZip zip;
        zip.Open(path);
        EXPECT_EQ(zip.Comment(), QString(300, QLatin1Char('k')));
        zip.SetComment(QString());
        zip.SaveMethod = TZipSaveMethod::RebuildAll;
        zip.UseTempFiles = true;
        QBuffer s;
        s.setData(text(4000, 9));
        s.open(QIODevice::ReadOnly);
        zip.AddStream(QStringLiteral("one"), s);
        ASSERT_EQ(zip.Entries().Count(), 2);
        EXPECT_EQ(zip.Entries()[1].FileName(), QStringLiteral("one"));
    }
    v = pythonView(path);
    ASSERT_TRUE(v.ok) << v.error.toStdString();
    EXPECT_TRUE(v.comment.isEmpty());
    EXPECT_EQ(v.files.at("one"), text(4000, 9));
    EXPECT_EQ(v.files.at("two"), pyData(1, 50));
    expectUnzipAccepts(path);

    TXLSZip zip;
    zip.Open(path);
    QBuffer copy;
    copy.open(QIODevice::ReadWrite);
    copy.write("prefix");  // the copy is a whole archive from the position it starts at
    zip.Rebuild(copy);
    EXPECT_EQ(contentsOf(copy.data().mid(6)), contents(zip));
}

// Changes the format cannot hold without its 64-bit extension, or that the stream cannot take,
// are refused and leave the archive and the entry list as they were.
TEST(ZipWrite, RefusedChangesLeaveTheArchiveIntact)
{
    QByteArray locals, central;
    for (int i = 0; i < 65535; ++i) {
        const QByteArray name = QByteArray::number(i, 36).rightJustified(4, '0');
        const std::uint32_t offset = std::uint32_t(locals.size());
        QByteArray h("PK\x03\x04\x14\x00\x00\x00\x00\x00\x00\x00\x21\x00", 14);
        h += QByteArray(12, '\0');
        h += QByteArray("\x04\x00\x00\x00", 4);
        locals += h + name;
        QByteArray c("PK\x01\x02\x14\x00\x14\x00\x00\x00\x00\x00\x00\x00\x21\x00", 16);
        c += QByteArray(12, '\0');
        c += QByteArray("\x04\x00\x00\x00\x00\x00\x00\x00\x00\x00\x20\x00\x00\x00", 14);
        for (int k = 0; k < 4; ++k)
            c.append(char(offset >> (8 * k)));
        central += c + name;
    }
    QByteArray end("PK\x05\x06\x00\x00\x00\x00\xFF\xFF\xFF\xFF", 12);
    for (std::uint32_t v : {std::uint32_t(central.size()), std::uint32_t(locals.size())})
        for (int k = 0; k < 4; ++k)
            end.append(char(v >> (8 * k)));
    end += QByteArray(2, '\0');
    const QByteArray archive = locals + central + end;
    QBuffer b;
    b.setData(archive);
    b.open(QIODevice::ReadWrite);
    TXLSZip zip;
    zip.Open(&b);
    ASSERT_TRUE(zip.IsZipFile());
    ASSERT_EQ(zip.Entries().Count(), 65535);
    QBuffer s;
    s.setData("x");
    s.open(QIODevice::ReadOnly);
    EXPECT_EQ(errorOf([&] { zip.AddStream(QStringLiteral("more"), s); }),
              QStringLiteral("Too many entries for a zip archive"));
    EXPECT_EQ(b.data(), archive);

    // A stream that cannot be written: the change is refused and the list stays as it was.
    QBuffer rw;
    rw.open(QIODevice::ReadWrite);
    TXLSZip::CreateZip(rw);
    TXLSZip small;
    small.Open(&rw);
    for (const char *name : {"one", "two", "three"}) {
        QBuffer src;
        src.setData(name);
        src.open(QIODevice::ReadOnly);
        small.AddStream(QString::fromLatin1(name), src);
    }
    small.Close();
    const QByteArray three = rw.data();
    QBuffer ro;
    ro.setData(three);
    ro.open(QIODevice::ReadOnly);
    small.Open(&ro);
    for (TZipSaveMethod method : {TZipSaveMethod::FastSave, TZipSaveMethod::RebuildAll}) {
        small.SaveMethod = method;
        EXPECT_EQ(errorOf([&] { small.Remove(0); }), QStringLiteral("Cannot write zip archive"));
        EXPECT_EQ(errorOf([&] { small.AddStream(QStringLiteral("four"), s); }),
                  QStringLiteral("Cannot write zip archive"));
        EXPECT_EQ(small.FileNames(), (QStringList{"one", "two", "three"}));
        EXPECT_EQ(ro.data(), three);
    }
}

// The package adapter: parts by name (no case, leading "/"), a clear error for a missing
// part, and folder entries only for a part's path, never files of a disk folder of that name.
TEST(ZipArchive, AdapterAddsPartsOnly)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath("xl/worksheets"));
    writeFile(dir.filePath("xl/private.txt"), "not for the package");
    const QString cwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));

    QBuffer package;
    package.open(QIODevice::ReadWrite);
    TXLSZipArchive a;
    a.CreateInStream(&package);
    QBuffer part;
    part.setData("<workbook/>");
    part.open(QIODevice::ReadOnly);
    part.seek(5);
    a.AddStream(QStringLiteral("xl/"), QStringLiteral("workbook.xml"), part);
    QDir::setCurrent(cwd);

    ASSERT_EQ(a.Count(), 2);
    EXPECT_EQ(a.Names(0), QStringLiteral("xl/"));
    EXPECT_EQ(a.Names(1), QStringLiteral("xl/workbook.xml"));
    QBuffer out;
    out.open(QIODevice::ReadWrite);
    a.ExtractToStream(QStringLiteral("/XL/Workbook.xml"), out);
    EXPECT_EQ(out.pos(), 0);
    EXPECT_EQ(out.data(), QByteArray("<workbook/>"));
    EXPECT_EQ(errorOf([&] { a.ExtractToStream(QStringLiteral("xl/styles.xml"), out); }),
              QStringLiteral("Can not find file xl/styles.xml in ZIP"));

    const QString path = dir.filePath("p.zip");
    writeFile(path, package.data());
    const PyView v = pythonView(path);
    ASSERT_TRUE(v.ok) << v.error.toStdString();
    EXPECT_EQ(v.files.size(), 2u);
    expectUnzipAccepts(path);
}

// Disk files and folders: names relative to the root folder, the wildcard, folder entries,
// the file's date and read-only attribute.
TEST(ZipWrite, AddFolderAndFile)
{
    QTemporaryDir dir;
    const QString root = dir.filePath("root");
    ASSERT_TRUE(QDir(root).mkpath("sub/deeper"));
    writeFile(root + "/top.txt", "top");
    writeFile(root + "/y.dat", "not matched");
    writeFile(root + "/sub/x.txt", "x");
    writeFile(root + "/sub/deeper/z.txt", "z");
    QFile(root + "/top.txt").setPermissions(QFileDevice::ReadOwner);
    QBuffer b;
    b.open(QIODevice::ReadWrite);
    TXLSZip::CreateZip(b);
    TXLSZip zip;
    zip.Open(&b);
    zip.AddFolder(root, root, true, QStringLiteral("*.txt"));
    EXPECT_EQ(zip.FileNames(), (QStringList{"sub\\", "sub\\deeper\\", "sub\\deeper\\z.txt", "sub\\x.txt", "top.txt"}));
    const TXLSZipEntry &top = zip.Entries()[zip.IndexOf("top.txt")];
    EXPECT_EQ(top.Central.ExternalAttributes, 0x21u);
    EXPECT_LE(std::abs(top.Date().secsTo(QFileInfo(root + "/top.txt").lastModified())), 2);
    EXPECT_EQ(extract(zip, zip.IndexOf("sub/deeper/z.txt")), QByteArray("z"));
    EXPECT_EQ(errorOf([&] { zip.AddFile(root + "/none.txt"); }),
              QStringLiteral("File \"%1\" not found!").arg(root + "/none.txt"));
    zip.StoreRelativePath = false;
    zip.AddFile(root + "/sub/x.txt", QStringLiteral("other/place/x2.txt"));
    EXPECT_EQ(zip.Entries()[zip.Entries().Count() - 1].FileName(), QStringLiteral("x2.txt"));
}
