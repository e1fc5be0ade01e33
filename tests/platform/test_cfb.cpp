// Compound documents: what we write must be read by an independent reader (olefile) with the
// same names and bytes, what others wrote must open, and damaged input must raise, not crash.
#include "CompoundFile.h"
#include "MappedFile.h"
#include "PlatformError.h"
#include "TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <functional>
#include <map>

using namespace platform::cfb;

// GoogleTest finds PrintTo by argument-dependent lookup, so the overload has to stand in QString's
// own namespace. The two macros open and close that namespace when Qt is built inside one, and
// expand to nothing otherwise.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace {

// Fills the array from a 32-bit xorshift generator, so the same size and seed give the same bytes
// on every run. The tests rely on this: they build the expected bytes again from the two numbers
// instead of keeping a copy. The state must never be zero, since xorshift would then yield only
// zeros; the small seeds used here stay clear of that.
QByteArray pattern(qsizetype size, int seed)
{
    QByteArray b(size, Qt::Uninitialized);
    std::uint32_t x = 2463534242u + std::uint32_t(seed) * 7919u;
    for (qsizetype i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b[i] = char(x);
    }
    return b;
}

QString md5(const QByteArray &b)
{
    return QString::fromLatin1(QCryptographicHash::hash(b, QCryptographicHash::Md5).toHex());
}

// Every stream of a storage, by path ("A/B/name"), and every storage path (value "<storage>").
void collect(const Storage &s, const QString &prefix, std::map<QString, QString> &out)
{
    // The order of the entries has no effect on the result, because the map sorts by path. A
    // storage is recorded before its contents are walked, so an empty one still shows up in
    // comparisons.
    for (const Entry &e : s.entries()) {
        const QString path = prefix.isEmpty() ? e.name : prefix + u'/' + e.name;
        if (e.isStorage) {
            out[path] = QStringLiteral("<storage>");
            collect(*s.storage(e.name), path, out);
        } else {
            const Stream *st = s.stream(e.name);
            // The size in the directory listing and the size of the stream itself come by two
            // calls, and both must agree before the value is built from one of them.
            EXPECT_EQ(st->size(), e.size);
            // Length and digest stand in for the bytes, so a mismatch prints one short line even
            // for a stream of megabytes. The form must stay equal to the script's '%d %s', or the
            // comparisons with olefile fail for every stream.
            out[path] = QString::number(st->size()) + u' ' + md5(st->data());
        }
    }
}

std::map<QString, QString> contents(const Document &doc)
{
    std::map<QString, QString> out;
    collect(doc.root(), {}, out);
    return out;
}

// olefile's view of a file, in the same form as contents(); it also checks that each storage's
// directory tree is a valid red-black search tree in the format's name order.
const char *const kOlefileScript = R"PY(
import sys, json, hashlib, olefile
ole = olefile.OleFileIO(sys.argv[1], raise_defects=olefile.DEFECT_INCORRECT)
out = {}
for path in ole.listdir(streams=True, storages=True):
    key = '/'.join(path)
    if ole.get_type(path) == olefile.STGTY_STORAGE:
        out[key] = '<storage>'
    else:
        data = ole.openstream(path).read()
        assert len(data) == ole.get_size(path)
        out[key] = '%d %s' % (len(data), hashlib.md5(data).hexdigest())
ents = ole.direntries
NOSTREAM = 0xFFFFFFFF
def key(name):
    return (len(name), name.upper())
def check(sid, lo, hi, parent_red):
    if sid == NOSTREAM:
        return 1
    e = ents[sid]
    k = key(e.name)
    assert (lo is None or lo < k) and (hi is None or k < hi), 'tree order'
    red = e.color == 0
    assert not (red and parent_red), 'red node with red parent'
    l = check(e.sid_left, lo, k, red)
    r = check(e.sid_right, k, hi, red)
    assert l == r, 'black heights differ'
    return l + (0 if red else 1)
for e in ents if len(sys.argv) > 2 else []:
    if e is not None and e.entry_type in (olefile.STGTY_ROOT, olefile.STGTY_STORAGE):
        if e.sid_child != NOSTREAM:
            assert ents[e.sid_child].color == 1, 'tree root is red'
        check(e.sid_child, None, None, False)
print(json.dumps({'contents': out}))
)PY";

// Runs the script on the file and turns its JSON into a map that can be compared with contents().
// A failing script is reported by the exit code check, which does not stop the test; the map then
// normally comes back empty. That check therefore matters most for the empty document, where an
// empty map is also the expected answer.
std::map<QString, QString> olefileContents(const QString &path, bool checkTrees = true)
{
    QStringList args{path};
    // The script only counts its arguments: with the path alone sys.argv has two items and the
    // tree check is skipped, with a third one it runs. The text of the extra argument plays no
    // part.
    if (checkTrees)
        args << QStringLiteral("check-trees");
    const auto r = testsupport::runPython(QString::fromUtf8(kOlefileScript), args);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    std::map<QString, QString> out;
    const QJsonObject o = QJsonDocument::fromJson(r.out).object().value(u"contents").toObject();
    for (auto it = o.begin(); it != o.end(); ++it)
        out[it.key()] = it.value().toString();
    return out;
}

// Reads through a byte pointer, so the offset needs no alignment. There is no range check: four
// bytes must exist from the offset on.
std::uint32_t le32(const QByteArray &b, qsizetype at)
{
    return qFromLittleEndian<std::uint32_t>(b.constData() + at);
}
// The non-const data() detaches a shared array first, so patching a copy leaves the array it was
// copied from as it was.
void setLe32(QByteArray &b, qsizetype at, std::uint32_t v) { qToLittleEndian(v, b.data() + at); }

// A document with every size class, nesting and a crowded storage.
std::unique_ptr<Document> richDocument(bool withHuge)
{
    auto doc = std::make_unique<Document>();
    Storage &root = doc->root();
    root.clsid = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    root.stateBits = 0x11223344;
    root.modifiedTime = 0x01D0000012345678ull;
    // The seeds follow the order of creation: 1 to 9 for the sized streams, 10 for "Workbook", 11
    // for the summary stream, and so on. CopyTo expects pattern(9000, 10) and pattern(200, 11), so
    // a stream inserted before these two breaks that test.
    int seed = 0;
    // The sizes lie on both sides of two limits: 64 bytes, the mini sector, and 4096 bytes, the
    // size from which a stream leaves the mini stream for ordinary sectors. So 4095 is stored one
    // way and 4096 the other, and 0 needs no sector at all.
    for (int size : {0, 1, 63, 64, 65, 4095, 4096, 4097, 20000})
        root.createStream(QStringLiteral("S%1").arg(size)).data() = pattern(size, ++seed);
    root.createStream(QStringLiteral("Workbook")).data() = pattern(9000, ++seed);
    root.createStream(QStringLiteral("\x05SummaryInformation")).data() = pattern(200, ++seed);
    root.createStream(QStringLiteral("名前")).data() = pattern(77, ++seed);
    Storage &a = root.createStorage(QStringLiteral("_VBA_PROJECT_CUR"));
    a.clsid[0] = 0x42;
    a.stateBits = 7;
    a.createdTime = 123456789;
    Storage &b = a.createStorage(QStringLiteral("VBA"));
    b.createStream(QStringLiteral("dir")).data() = pattern(5000, ++seed);
    b.createStorage(QStringLiteral("Empty"));
    Storage &deep = b.createStorage(QStringLiteral("L3")).createStorage(QStringLiteral("L4"));
    deep.createStream(QStringLiteral("leaf")).data() = pattern(10, ++seed);
    Storage &many = root.createStorage(QStringLiteral("Many"));
    // The sizes run from 0 to 299 * 13 = 3887 bytes, all under the 4096 cutoff, so these streams
    // share the mini stream. Three hundred siblings also give the tree check of the script a deep
    // tree to walk.
    for (int i = 0; i < 300; ++i)
        many.createStream(QStringLiteral("E%1").arg(i)).data() = pattern(i * 13 % 5000, ++seed);
    // The header lists 109 FAT sectors of 128 entries, enough for 13952 sectors or about 6.8 MiB.
    // This stream alone takes 32769 sectors, so at least 257 FAT sectors are needed and the list
    // has to go on in DIFAT sectors of 127 entries each. Tests that don't need this leave the
    // stream out.
    if (withHuge)
        root.createStream(QStringLiteral("Huge")).data() = pattern(16 * 1024 * 1024 + 123, ++seed);
    return doc;
}

TEST(CompoundFile, OlefileReadsWhatWeWrite)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString path = tmp.filePath(QStringLiteral("rich.cfb"));
    const auto doc = richDocument(true);
    doc->saveToFile(path);

    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray head = f.read(512);
    // Bytes 26 and 27 of the header hold the major version; 3 goes with sectors of 512 bytes,
    // which the offsets computed below depend on.
    EXPECT_EQ(qFromLittleEndian<std::uint16_t>(head.constData() + 26), 3);
    // 16 MiB needs more FAT sectors than the header lists: two DIFAT sectors in a chain.
    EXPECT_EQ(le32(head, 72), 2u);

    // Taken from the document in memory and not from a second reading of the file, so an error
    // shared by our writer and our reader can't hide here.
    const auto ours = contents(*doc);
    EXPECT_EQ(ours.size(), 321u);  // 6 storages, 315 streams
    EXPECT_EQ(olefileContents(path), ours);

    // A broken DIFAT chain is damage.
    f.seek(0);
    const QByteArray bytes = f.readAll();
    EXPECT_TRUE(bytes == doc->toBytes());  // the file is written piece by piece
    // Sector n starts at 512 * (n + 1), as the header takes the first 512 bytes. Offset 68 names
    // the first DIFAT sector, and the last four bytes of that sector, at 508, name the next one.
    const qsizetype difatNext = 512 + 512 * qsizetype(le32(bytes, 68)) + 508;
    // In turn: the sector's own number, which makes a loop; the end mark, one sector too early;
    // the mark of a free sector; and a number far beyond the end of the file.
    for (std::uint32_t next : {le32(bytes, 68), 0xFFFFFFFEu, 0xFFFFFFFFu, 0x00FFFFFFu}) {
        QByteArray bad = bytes;
        setLe32(bad, difatNext, next);
        EXPECT_THROW(Document::fromBytes(bad), EPlatformError);
    }
}

TEST(CompoundFile, OlefileReadsEmptyDocument)
{
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("empty.cfb"));
    Document doc;
    doc.saveToFile(path);
    // An empty map alone would not prove that the file was readable; the exit code check inside
    // olefileContents does that.
    EXPECT_TRUE(olefileContents(path).empty());
    const auto back = Document::fromFile(path);
    EXPECT_TRUE(back->root().entries().empty());
}

TEST(CompoundFile, ReadsBackWhatItWrites)
{
    const auto doc = richDocument(false);
    const QByteArray bytes = doc->toBytes();
    EXPECT_TRUE(Document::isCompoundData(bytes));
    const auto back = Document::fromBytes(bytes);
    EXPECT_EQ(contents(*back), contents(*doc));
    EXPECT_EQ(back->root().clsid, doc->root().clsid);
    EXPECT_EQ(back->root().stateBits, 0x11223344u);
    EXPECT_EQ(back->root().modifiedTime, 0x01D0000012345678ull);
    // The name is asked for in lower case, while the check of name() shows that the spelling given
    // at creation is what was stored.
    const Storage *a = back->root().storage(QStringLiteral("_vba_project_cur"));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->name(), QStringLiteral("_VBA_PROJECT_CUR"));
    EXPECT_EQ(a->clsid[0], 0x42);
    EXPECT_EQ(a->stateBits, 7u);
    EXPECT_EQ(a->createdTime, 123456789u);
    // Writing what was read gives the same bytes.
    EXPECT_EQ(back->toBytes(), bytes);
}

// A stream of many megabytes is read from the file in parts: every byte comes back in its
// place, with a small stream beside it and the large one not starting at a part boundary.
TEST(CompoundFile, LargeStreamFromAFile)
{
    QByteArray large(20 * 1024 * 1024 + 12345, Qt::Uninitialized);
    // A linear congruential generator; its top byte is used because the low bits of such a
    // generator repeat after short periods, which could hide parts put back in the wrong place.
    std::uint32_t x = 12345;
    for (char &c : large) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 24);
    }
    Document doc;
    // With 5000 bytes this stream is over the 4096 cutoff, so it takes ordinary sectors next to
    // the large one instead of going to the mini stream.
    doc.root().createStream(QStringLiteral("small")).data() = QByteArray(5000, 'S');
    doc.root().createStream(QStringLiteral("Workbook")).data() = large;
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("large.xls"));
    doc.saveToFile(path);
    const auto back = Document::fromFile(path);
    ASSERT_NE(back->root().stream(QStringLiteral("Workbook")), nullptr);
    // Compared inside EXPECT_TRUE so that a failure doesn't print twenty megabytes of bytes.
    EXPECT_TRUE(back->root().stream(QStringLiteral("Workbook"))->data() == large);
    EXPECT_EQ(back->root().stream(QStringLiteral("small"))->data(), QByteArray(5000, 'S'));
}

TEST(CompoundFile, VersionThreeIgnoresHighHalfOfSize)
{
    Document doc;
    doc.root().createStream(QStringLiteral("Big")).data() = pattern(5000, 1);
    doc.root().createStream(QStringLiteral("Small")).data() = pattern(100, 2);
    QByteArray bytes = doc.toBytes();
    // Offset 48 of the header names the first directory sector. Entries are 128 bytes long, with
    // the root as entry 0 and the two streams as entries 1 and 2.
    const qsizetype dir = 512 + 512 * qsizetype(le32(bytes, 48));
    // The size field is 64 bits wide at offset 120 of an entry, so offset 124 is its high half.
    // Setting it to all ones would make both streams impossibly large if a version 3 reader took
    // it into account.
    for (int i = 1; i < 3; ++i)
        setLe32(bytes, dir + 128 * i + 124, 0xFFFFFFFFu);
    const auto back = Document::fromBytes(bytes);
    EXPECT_EQ(back->root().stream(QStringLiteral("Big"))->data(), pattern(5000, 1));
    EXPECT_EQ(back->root().stream(QStringLiteral("Small"))->data(), pattern(100, 2));
}

// A version 4 document (4096-byte sectors) laid out by hand: sector 0 FAT, 1 directory, 2 mini
// FAT, 3 mini stream, 4-5 the stream "Big" (5000 bytes), 6 storage "Sub"'s stream "Tiny".
QByteArray versionFourDocument()
{
    // The header fills a whole 4096-byte block in this version, so the seven blocks are the header
    // and sectors 0 to 5, and sector i starts at 4096 * (i + 1).
    const qsizetype ss = 4096;
    QByteArray b(ss * 7, '\0');
    auto put16 = [&](qsizetype at, std::uint16_t v) { qToLittleEndian(v, b.data() + at); };
    auto put32 = [&](qsizetype at, std::uint32_t v) { qToLittleEndian(v, b.data() + at); };
    auto put64 = [&](qsizetype at, std::uint64_t v) { qToLittleEndian(v, b.data() + at); };
    const char sig[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
    std::memcpy(b.data(), sig, 8);
    put16(24, 0x3E);
    put16(26, 4);
    put16(28, 0xFFFE);
    // Sector sizes are stored as powers of two: 12 gives 4096 bytes, and the 6 on the next line
    // gives mini sectors of 64 bytes.
    put16(30, 12);
    put16(32, 6);
    put32(40, 1);   // directory sectors
    put32(44, 1);   // FAT sectors
    put32(48, 1);   // first directory sector
    put32(56, 4096);
    put32(60, 2);   // first mini FAT sector
    put32(64, 1);
    put32(68, 0xFFFFFFFE);
    put32(76, 0);   // DIFAT[0]
    for (int i = 1; i < 109; ++i)
        put32(76 + 4 * i, 0xFFFFFFFF);
    auto sector = [&](int i) { return ss * (i + 1); };
    // FAT
    const std::uint32_t fat[] = {0xFFFFFFFD, 0xFFFFFFFE, 0xFFFFFFFE, 0xFFFFFFFE, 5, 0xFFFFFFFE};
    // One FAT sector holds 4096 / 4 = 1024 entries. Sector 0 is marked as FAT, sectors 1 to 3 are
    // chains of one, and 4 leads to 5, which ends the chain: 5000 bytes need two sectors. The
    // remaining entries must be marked free, because a zero would point to sector 0.
    for (int i = 0; i < 1024; ++i)
        put32(sector(0) + 4 * i, i < 6 ? fat[i] : 0xFFFFFFFF);
    // Mini FAT: "Small" 100 bytes in mini sectors 0-1, "Tiny" 3 bytes in mini sector 2.
    for (int i = 0; i < 1024; ++i)
        put32(sector(2) + 4 * i, i == 0 ? 1 : (i < 3 ? 0xFFFFFFFE : 0xFFFFFFFF));
    const QByteArray small = pattern(100, 5), tiny("abc"), big = pattern(5000, 6);
    std::memcpy(b.data() + sector(3), small.constData(), 100);
    // Mini sector 2 starts at 2 * 64 = 128. The root's size of 192 covers exactly these three mini
    // sectors.
    std::memcpy(b.data() + sector(3) + 128, tiny.constData(), 3);
    std::memcpy(b.data() + sector(4), big.constData(), big.size());
    // Directory: 0 root, 1 "Big", 2 "Small", 3 "Sub", 4 "Tiny" (in Sub); the rest unused.
    struct E {
        const char16_t *name;
        std::uint8_t type, color;
        std::uint32_t left, right, child, start;
        std::uint64_t size;
    };
    // The index in this array is the number the left, right and child fields refer to. "Sub" is
    // the top of the root's tree, with "Big" on its left and "Small" on its right, since shorter
    // names sort first and equal lengths by letters. All nodes are black (1), which keeps the
    // black heights equal. The types are 5 for the root, 1 for a storage and 2 for a stream.
    const E ents[] = {
        {u"Root Entry", 5, 1, 0xFFFFFFFF, 0xFFFFFFFF, 3, 3, 192},
        {u"Big", 2, 1, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 4, 5000},
        {u"Small", 2, 1, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0, 100},
        {u"Sub", 1, 1, 1, 2, 4, 0, 0},
        {u"Tiny", 2, 1, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 2, 3},
    };
    for (int i = 0; i < 32; ++i) {
        const qsizetype p = sector(1) + 128 * i;
        // The sector has room for 4096 / 128 = 32 entries. Unused ones keep type 0, but their
        // three links need the "no entry" mark, because a zero there would mean entry 0, the root.
        if (i >= 5) {
            put32(p + 68, 0xFFFFFFFF);
            put32(p + 72, 0xFFFFFFFF);
            put32(p + 76, 0xFFFFFFFF);
            continue;
        }
        const E &e = ents[i];
        const QString name = QString::fromUtf16(e.name);
        for (qsizetype c = 0; c < name.size(); ++c)
            put16(p + 2 * c, name.at(c).unicode());
        // The length counts bytes and includes the terminating zero, so "Big" gives (3 + 1) * 2 =
        // 8. The zero itself is already there from the zero-filled buffer.
        put16(p + 64, std::uint16_t((name.size() + 1) * 2));
        b[p + 66] = char(e.type);
        b[p + 67] = char(e.color);
        put32(p + 68, e.left);
        put32(p + 72, e.right);
        put32(p + 76, e.child);
        put32(p + 116, e.start);
        put64(p + 120, e.size);
    }
    return b;
}

TEST(CompoundFile, ReadsVersionFour)
{
    const QByteArray bytes = versionFourDocument();
    // The hand-made layout is checked by the independent reader first.
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("v4.cfb"));
    {
        // The inner block closes the file at its end, so that all bytes are written out before
        // olefile and our reader open it.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    const auto ole = olefileContents(path);
    const auto doc = Document::fromFile(path);
    EXPECT_EQ(contents(*doc), ole);
    EXPECT_EQ(ole.size(), 4u);
    EXPECT_EQ(doc->root().stream(QStringLiteral("Big"))->data(), pattern(5000, 6));
    EXPECT_EQ(doc->root().stream(QStringLiteral("Small"))->data(), pattern(100, 5));
    EXPECT_EQ(doc->root().storage(QStringLiteral("Sub"))->stream(QStringLiteral("Tiny"))->data(),
              QByteArray("abc"));

    // Written back it is a version 3 document with the same contents.
    const QByteArray v3 = doc->toBytes();
    // Converting also changes the sector size, so the later equality compares names, sizes and
    // digests instead of raw bytes.
    EXPECT_EQ(qFromLittleEndian<std::uint16_t>(v3.constData() + 26), 3);
    EXPECT_EQ(contents(*Document::fromBytes(v3)), ole);

    // In version 4 the size's high half counts: a stream claiming 4 GiB more is damage, found
    // without reserving memory for it.
    QByteArray huge = bytes;
    // The directory is sector 1 and starts at 4096 * 2; entry 1 is "Big", and offset 124 is the
    // high half of its size. The 1 written there turns 5000 into 4 GiB + 5000.
    qToLittleEndian<std::uint32_t>(1, huge.data() + 4096 * 2 + 128 + 124);
    EXPECT_THROW(Document::fromBytes(huge), EPlatformError);

    // Sizes near 2^64 (a sector count that wraps to 0 or 1) are damage too, in memory and in
    // a file, for a stream and for the mini stream of the root.
    const qsizetype rootSize = 4096 * 2 + 120, bigSize = 4096 * 2 + 128 + 120;
    // For 2^64 - 1, rounding up by adding 4095 wraps round to 4094, which divided by 4096 gives 0
    // sectors. The other values lie one sector or more below that limit, at the top bit, and just
    // over 2^52.
    for (const std::uint64_t size : {~std::uint64_t(0), ~std::uint64_t(0) - 4095, ~std::uint64_t(0) - 4096,
                                     std::uint64_t(1) << 63, (std::uint64_t(1) << 52) + 1}) {
        for (const qsizetype at : {rootSize, bigSize}) {
            SCOPED_TRACE(testing::Message() << "size " << size << " at " << at);
            QByteArray bad = bytes;
            qToLittleEndian<std::uint64_t>(size, bad.data() + at);
            // "Big" runs backwards (sector 5, then 4), so that its first run is copied out
            // before the chain ends.
            qToLittleEndian<std::uint32_t>(5, bad.data() + 4096 * 2 + 128 + 116);
            // The FAT begins at byte 4096 with four bytes per entry. Entry 4 becomes the end of
            // the chain and entry 5 leads to 4, so with the new start the stream reads 5, 4, end.
            qToLittleEndian<std::uint32_t>(0xFFFFFFFE, bad.data() + 4096 + 4 * 4);
            qToLittleEndian<std::uint32_t>(4, bad.data() + 4096 + 4 * 5);
            EXPECT_THROW(Document::fromBytes(bad), EPlatformError);
            {
                QFile f(path);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                f.write(bad);
            }
            // The same bytes are tried from a file as well as from memory, so both ways of opening
            // must refuse them. The file at this path is overwritten on each pass.
            EXPECT_THROW(Document::fromFile(path), EPlatformError);
        }
    }
}

TEST(CompoundFile, FixturesOpen)
{
    const QDir dir(testsupport::fixturePath(QStringLiteral("xls")));
    int compound = 0;
    for (const QString &name : dir.entryList({QStringLiteral("*.xls")}, QDir::Files)) {
        SCOPED_TRACE(name.toStdString());
        const QString path = dir.filePath(name);
        // This one fixture is no compound document, so both the quick test and the full opening
        // must turn it down, the latter by raising.
        if (name == QStringLiteral("sheetjs-biff2.xls")) {
            EXPECT_FALSE(Document::isCompoundFile(path));
            EXPECT_THROW(Document::fromFile(path), EPlatformError);
            continue;
        }
        ASSERT_TRUE(Document::isCompoundFile(path));
        ++compound;
        const auto doc = Document::fromFile(path);
        EXPECT_TRUE(doc->root().stream(QStringLiteral("Workbook"))
                    || doc->root().stream(QStringLiteral("Book")));
        // Other writers' trees need not be balanced; only ours are checked for that.
        EXPECT_EQ(contents(*doc), olefileContents(path, false));
    }
    // Without this count the test would pass on a missing or empty fixture folder, where the loop
    // runs zero times. It has to be raised when a compound fixture is added.
    EXPECT_EQ(compound, 4);
    // For a file that doesn't exist the quick test answers false instead of raising, unlike
    // fromFile, which DamageRaises checks for the same situation.
    EXPECT_FALSE(Document::isCompoundFile(dir.filePath(QStringLiteral("no-such-file.xls"))));
}

// The layout our writer gives the document below: sector 0 FAT, 1 directory (root, "Big",
// "Small"), 2 mini FAT, 3 mini stream, 4-13 "Big".
struct Layout {
    QByteArray bytes;
    // Gives the byte offset of a sector's FAT entry. It is right only while the FAT lies in one
    // run from sector 0, which starts at byte 512.
    qsizetype fatAt(std::uint32_t sector) const { return 512 + 4 * qsizetype(sector); }
    // A directory sector holds 512 / 128 = 4 entries, so only entries 0 to 3 are certain to be
    // reached; further ones could lie in a sector elsewhere.
    qsizetype dirAt(int entry) const { return 512 + 512 * qsizetype(le32(bytes, 48)) + 128 * entry; }
    // Searches the four entries of the first directory sector, with exact case, and gives -1 if
    // the name isn't there. That value is no valid argument for dirAt(). Entries with a length
    // under 2 are passed over, since they have no room even for the terminator that len / 2 - 1
    // takes off.
    int entryOf(const QString &name) const
    {
        for (int i = 0; i < 4; ++i) {
            const qsizetype p = dirAt(i);
            const auto len = qFromLittleEndian<std::uint16_t>(bytes.constData() + p + 64);
            if (len >= 2 && QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData() + p),
                                               len / 2 - 1) == name)
                return i;
        }
        return -1;
    }
};

Layout smallLayout()
{
    Document doc;
    doc.root().createStream(QStringLiteral("Big")).data() = pattern(5000, 1);
    doc.root().createStream(QStringLiteral("Small")).data() = pattern(200, 2);
    Layout l{doc.toBytes()};
    // One block for the header and 14 sectors: FAT, directory, mini FAT, mini stream and ten for
    // "Big", as 5000 / 512 rounds up to 10. The damage cases write to fixed sector numbers, so
    // these checks point to a changed writer layout before those cases fail in confusing ways.
    EXPECT_EQ(l.bytes.size(), 512 * 15);
    EXPECT_EQ(le32(l.bytes, 48), 1u);
    EXPECT_EQ(le32(l.bytes, 60), 2u);
    EXPECT_EQ(l.entryOf(QStringLiteral("Big")) > 0, true);
    const auto bigStart = le32(l.bytes, l.dirAt(l.entryOf(QStringLiteral("Big"))) + 116);
    EXPECT_EQ(bigStart, 4u);
    return l;
}

// A large stream of the root is served from a mapping of the file when the reader asks for it
// and its sectors follow each other; its bytes stay valid while the mapping is kept.
TEST(CompoundFile, LargeStreamsAreMappedWhenAskedAndTheirSectorsFollowEachOther)
{
    const QByteArray book = pattern(9 * 1024 * 1024 + 100, 7), other = pattern(9 * 1024 * 1024, 8);
    Document doc;
    doc.root().createStream(QStringLiteral("Workbook")).data() = book;
    doc.root().createStream(QStringLiteral("Other")).data() = other;
    doc.root().createStream(QStringLiteral("small")).data() = pattern(6000, 9);
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("mapped.xls"));
    doc.saveToFile(path);
    // Picks streams by name. "Other" is about as large as "Workbook" but isn't named, and "small"
    // is named but too small, so each condition for a mapping is tested alone.
    const auto asked = [](const QString &name) {
        return name == QLatin1String("Workbook") || name == QLatin1String("small");
    };
    {
        auto back = Document::fromFile(path, asked);
        const Stream *w = back->root().stream(QStringLiteral("Workbook"));
        ASSERT_NE(w, nullptr);
        ASSERT_NE(w->mapping(), nullptr);
        EXPECT_TRUE(w->data() == book);
        EXPECT_EQ(back->root().stream(QStringLiteral("Other"))->mapping(), nullptr);  // not asked for
        EXPECT_TRUE(back->root().stream(QStringLiteral("Other"))->data() == other);
        EXPECT_EQ(back->root().stream(QStringLiteral("small"))->mapping(), nullptr);  // read, it is small
        // The mapping has to outlive the document, because the array taken next may point into it
        // instead of owning its bytes. After the reset the stream pointer is dead and only these
        // two may be used. The array is declared last and so is destroyed before the mapping.
        const auto keep = w->mapping();
        const QByteArray bytes = w->data();
        back.reset();
        EXPECT_TRUE(bytes == book);
    }
    EXPECT_EQ(Document::fromFile(path)->root().stream(QStringLiteral("Workbook"))->mapping(), nullptr);

    // Two sectors of the stream change places and the chain follows them: the runs are put
    // one after another, the two sectors read in between, and giving the mapping back to the
    // system loses none of the bytes read in.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const Layout l{f.readAll()};
    QByteArray bytes = l.bytes;
    const std::uint32_t first = le32(bytes, l.dirAt(l.entryOf(QStringLiteral("Workbook"))) + 116);
    // Two neighbours well inside the stream, so that unbroken runs remain before and after them.
    const std::uint32_t a = first + 10, b = first + 11;
    const QByteArray sectorA = bytes.mid(qsizetype(a + 1) * 512, 512), sectorB = bytes.mid(qsizetype(b + 1) * 512, 512);
    bytes.replace(qsizetype(a + 1) * 512, 512, sectorB);
    bytes.replace(qsizetype(b + 1) * 512, 512, sectorA);
    // The chain was a - 1, a, b, b + 1 and becomes a - 1, b, a, b + 1. As the contents were
    // exchanged too, following the chain still yields the bytes in their old order, while reading
    // straight through the file would not.
    setLe32(bytes, l.fatAt(a - 1), b);
    setLe32(bytes, l.fatAt(b), a);
    setLe32(bytes, l.fatAt(a), b + 1);
    const QString swapped = tmp.filePath(QStringLiteral("swapped.xls"));
    QFile out(swapped);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    ASSERT_EQ(out.write(bytes), bytes.size());
    // Closing writes out what is still buffered; the reader below opens the file by its path and
    // would otherwise see it cut short.
    out.close();
    const auto back = Document::fromFile(swapped, asked);
    const Stream *w = back->root().stream(QStringLiteral("Workbook"));
    ASSERT_NE(w->mapping(), nullptr);
    EXPECT_TRUE(w->data() == book);
    w->mapping()->release(0, w->size());
    EXPECT_TRUE(w->data() == book);
    EXPECT_FALSE(w->mapping()->faulted());
}

TEST(CompoundFile, DamageRaises)
{
    const Layout good = smallLayout();
    // The undamaged bytes must open first. Otherwise every case below could raise for a reason
    // that has nothing to do with its damage.
    ASSERT_NO_THROW(Document::fromBytes(good.bytes));
    const int big = good.entryOf(QStringLiteral("Big"));
    const int small = good.entryOf(QStringLiteral("Small"));
    struct Case {
        const char *what;
        std::function<void(QByteArray &)> damage;
    };
    // The numbers rest on the layout from smallLayout(). "Big" runs through sectors 4 to 13, so
    // linking 9 to 5 makes a loop, and ending at 6 leaves three sectors of the ten. The mini FAT
    // is sector 2, at byte 512 * 3. "Small" has 200 bytes in mini sectors 0 to 3: linking 1 to 0
    // loops, 60 lies outside, and a mini stream of 128 bytes holds only two of the four.
    const Case cases[] = {
        {"not a document", [](QByteArray &b) { b[0] = 'X'; }},
        {"only the signature", [](QByteArray &b) { b.truncate(8); }},
        {"header cut", [](QByteArray &b) { b.truncate(300); }},
        {"cut before the directory", [](QByteArray &b) { b.truncate(512 + 512 + 100); }},
        {"cut inside a stream", [](QByteArray &b) { b.truncate(b.size() - 1000); }},
        {"version 5", [](QByteArray &b) { b[26] = 5; }},
        {"version 3 with 4096-byte sectors", [](QByteArray &b) { b[30] = 12; }},
        {"bad byte order", [](QByteArray &b) { b[28] = 0; }},
        {"other mini cutoff", [](QByteArray &b) { setLe32(b, 56, 8192); }},
        {"FAT count beyond the file", [](QByteArray &b) { setLe32(b, 44, 0x7FFFFFFF); }},
        {"FAT sector outside the file", [](QByteArray &b) { setLe32(b, 76, 5000); }},
        {"FAT sector is the directory's", [](QByteArray &b) { setLe32(b, 76, 1); }},
        {"FAT loop in a stream",
         [&](QByteArray &b) { setLe32(b, good.fatAt(9), 5); }},
        {"FAT chain into the directory",
         [&](QByteArray &b) { setLe32(b, good.fatAt(7), 1); }},
        {"FAT chain too short",
         [&](QByteArray &b) { setLe32(b, good.fatAt(6), 0xFFFFFFFE); }},
        {"FAT chain to a free sector",
         [&](QByteArray &b) { setLe32(b, good.fatAt(6), 0xFFFFFFFF); }},
        {"FAT chain beyond the FAT",
         [&](QByteArray &b) { setLe32(b, good.fatAt(6), 1000); }},
        {"directory chain loops", [&](QByteArray &b) { setLe32(b, good.fatAt(1), 1); }},
        {"directory start outside", [](QByteArray &b) { setLe32(b, 48, 99); }},
        {"first entry not root", [&](QByteArray &b) { b[good.dirAt(0) + 66] = 1; }},
        {"child index out of range", [&](QByteArray &b) { setLe32(b, good.dirAt(0) + 76, 77); }},
        {"child is the root", [&](QByteArray &b) { setLe32(b, good.dirAt(0) + 76, 0); }},
        {"sibling loop",
         [&](QByteArray &b) { setLe32(b, good.dirAt(big) + 72, std::uint32_t(small)); }},
        {"child is an unused entry", [&](QByteArray &b) { setLe32(b, good.dirAt(0) + 76, 3); }},
        {"bad entry type", [&](QByteArray &b) { b[good.dirAt(big) + 66] = 3; }},
        {"name length odd", [&](QByteArray &b) { b[good.dirAt(big) + 64] = 7; }},
        {"name length too long", [&](QByteArray &b) { b[good.dirAt(big) + 64] = 66; }},
        {"name empty", [&](QByteArray &b) { b[good.dirAt(big) + 64] = 2; }},
        {"duplicate name",
         [&](QByteArray &b) {
             // "Small" becomes "BIG": equal to "Big" without regard to case.
             const qsizetype p = good.dirAt(small);
             const char16_t n[] = u"BIG";
             for (int c = 0; c < 3; ++c)
                 qToLittleEndian<std::uint16_t>(n[c], b.data() + p + 2 * c);
             b[p + 64] = 8;
         }},
        {"stream larger than the file",
         [&](QByteArray &b) { setLe32(b, good.dirAt(big) + 120, 0x7FFFFF00); }},
        {"mini stream start outside",
         [&](QByteArray &b) { setLe32(b, good.dirAt(0) + 116, 4000); }},
        {"mini chain loops", [&](QByteArray &b) { setLe32(b, 512 * 3 + 4 * 1, 0); }},
        {"mini chain beyond the mini stream",
         [&](QByteArray &b) { setLe32(b, 512 * 3 + 4 * 1, 60); }},
        {"mini stream shorter than a stream",
         [&](QByteArray &b) { setLe32(b, good.dirAt(0) + 120, 128); }},
        {"mini FAT chain loops", [&](QByteArray &b) { setLe32(b, good.fatAt(2), 2); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh copy, so that damage doesn't add up from one case to the
        // next.
        QByteArray bytes = good.bytes;
        c.damage(bytes);
        EXPECT_THROW(Document::fromBytes(bytes), EPlatformError);
    }

    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("cut.xls"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // 2000 bytes keep the header, the FAT and the directory whole and end inside the mini FAT
        // sector, which spans bytes 1536 to 2047.
        f.write(good.bytes.left(2000));
    }
    // Written out instead of using EXPECT_THROW because the message is tested as well: an error
    // from a file has to name its path and say that the file is cut.
    try {
        Document::fromFile(path);
        ADD_FAILURE() << "no error";
    } catch (const EPlatformError &e) {
        EXPECT_TRUE(e.message().contains(path)) << e.what();
        EXPECT_TRUE(e.message().contains(QStringLiteral("truncated"))) << e.what();
    }
    EXPECT_THROW(Document::fromFile(tmp.filePath(QStringLiteral("missing.xls"))), EPlatformError);
}

TEST(CompoundFile, NamesOrderAndCase)
{
    Document doc;
    Storage &root = doc.root();
    // Created out of order and in mixed case, so that the expected list can only come from
    // sorting.
    for (const char *n : {"bb", "A", "b", "aa", "AB", "\x05SummaryInformation", "Workbook"})
        root.createStream(QString::fromLatin1(n));
    std::vector<QString> order;
    for (const Entry &e : root.entries())
        order.push_back(e.name);
    // Shorter names come first, and names of equal length are compared without regard to case. So
    // "b" precedes "aa", "aa" precedes "AB", and the summary stream with its 19 characters comes
    // last.
    const std::vector<QString> expected = {
        QStringLiteral("A"), QStringLiteral("b"), QStringLiteral("aa"), QStringLiteral("AB"),
        QStringLiteral("bb"), QStringLiteral("Workbook"), QStringLiteral("\x05SummaryInformation")};
    EXPECT_EQ(order, expected);

    EXPECT_NE(root.stream(QStringLiteral("WORKBOOK")), nullptr);
    EXPECT_TRUE(root.contains(QStringLiteral("workbook")));
    EXPECT_EQ(root.storage(QStringLiteral("Workbook")), nullptr);  // other kind
    EXPECT_EQ(root.stream(QStringLiteral("Workbook2")), nullptr);

    // The name field of an entry has 64 bytes, or 32 UTF-16 units with the terminating zero, which
    // leaves 31 for the name. The list below therefore tries 32, next to the empty name, the four
    // forbidden characters and a null character.
    const QString ok31(31, u'x');
    EXPECT_NO_THROW(root.createStream(ok31));
    for (const QString &bad : {QString(), QString(32, u'x'), QStringLiteral("a/b"),
                               QStringLiteral("a\\b"), QStringLiteral("a:b"), QStringLiteral("a!b"),
                               QString(QChar(0))}) {
        SCOPED_TRACE(bad.toStdString());
        EXPECT_THROW(root.createStream(bad), EPlatformError);
        EXPECT_THROW(root.createStorage(bad), EPlatformError);
    }
}

TEST(CompoundFile, CreateReplacesAndRemoves)
{
    Document doc;
    Storage &root = doc.root();
    Storage &s = root.createStorage(QStringLiteral("Thing"));
    s.createStream(QStringLiteral("inner")).data() = "x";
    root.createStream(QStringLiteral("Other")).data() = "keep";

    // A stream of the same name (other case) replaces the storage and everything in it.
    Stream &st = root.createStream(QStringLiteral("THING"));
    EXPECT_TRUE(st.data().isEmpty());
    EXPECT_EQ(root.storage(QStringLiteral("Thing")), nullptr);
    ASSERT_NE(root.stream(QStringLiteral("thing")), nullptr);
    EXPECT_EQ(root.stream(QStringLiteral("thing"))->name(), QStringLiteral("THING"));
    // Gives the next call old bytes to drop. The reference isn't used after that call, which
    // replaces the stream.
    st.data() = "old";
    // Creating a stream again gives an empty one.
    EXPECT_TRUE(root.createStream(QStringLiteral("Thing")).data().isEmpty());
    // Two entries, not three: replacing under another spelling must leave no duplicate of "Thing"
    // behind.
    EXPECT_EQ(root.entries().size(), 2u);

    Storage &t = root.createStorage(QStringLiteral("Tree"));
    t.createStorage(QStringLiteral("Sub")).createStream(QStringLiteral("deep")).data() = "d";
    EXPECT_TRUE(root.remove(QStringLiteral("tree")));
    // The second removal answers false because the first, spelled in lower case, already took the
    // storage with everything below it.
    EXPECT_FALSE(root.remove(QStringLiteral("Tree")));
    EXPECT_FALSE(root.contains(QStringLiteral("Tree")));
    EXPECT_EQ(root.stream(QStringLiteral("Other"))->data(), QByteArray("keep"));

    const auto back = Document::fromBytes(doc.toBytes());
    EXPECT_EQ(contents(*back), contents(doc));
}

TEST(CompoundFile, CopyTo)
{
    const auto src = richDocument(false);
    Document dest;
    Storage &d = dest.root();
    d.createStream(QStringLiteral("Workbook")).data() = "new workbook";
    d.createStream(QStringLiteral("Mine")).data() = "mine";
    // Differs from the source's storage "Many" in both case and kind, so the copy must replace a
    // stream by a storage.
    d.createStream(QStringLiteral("many")).data() = "a stream replaced by the storage";

    src->root().copyTo(d);
    EXPECT_EQ(d.clsid, src->root().clsid);
    EXPECT_EQ(d.stateBits, src->root().stateBits);
    EXPECT_EQ(d.stream(QStringLiteral("Mine"))->data(), QByteArray("mine"));
    // Same-named elements are replaced by the copy.
    EXPECT_EQ(d.stream(QStringLiteral("Workbook"))->data(), pattern(9000, 10));
    ASSERT_NE(d.storage(QStringLiteral("Many")), nullptr);
    EXPECT_EQ(d.storage(QStringLiteral("Many"))->entries().size(), 300u);

    // The copy is deep: later changes to the source do not reach it.
    auto expected = contents(*src);
    // The expected result is recorded before the source is changed, and the one stream that only
    // the destination has is added in the form collect() writes: length, blank, digest.
    expected[QStringLiteral("Mine")] = QStringLiteral("4 ") + md5("mine");
    src->root().storage(QStringLiteral("_VBA_PROJECT_CUR"))->remove(QStringLiteral("VBA"));
    // Changes bytes in place, while the line before removes a whole subtree; a copy that still
    // shared either with its source would differ from the recorded contents.
    src->root().stream(QStringLiteral("S4095"))->data().fill('z');
    EXPECT_EQ(contents(dest), expected);

    // What the record stream does with a kept copy: drop the workbook and VBA storage from it,
    // then copy the rest into a new document.
    Document kept;
    dest.root().copyTo(kept.root());
    EXPECT_TRUE(kept.root().remove(QStringLiteral("Workbook")));
    EXPECT_TRUE(kept.root().remove(QStringLiteral("_VBA_PROJECT_CUR")));
    Document out;
    kept.root().copyTo(out.root());
    out.root().createStream(QStringLiteral("Workbook")).data() = "fresh";
    const auto back = Document::fromBytes(out.toBytes());
    EXPECT_EQ(back->root().stream(QStringLiteral("Workbook"))->data(), QByteArray("fresh"));
    EXPECT_FALSE(back->root().contains(QStringLiteral("_VBA_PROJECT_CUR")));
    // Seed 11 belongs to richDocument(). These bytes have gone through three copies, one writing
    // and one reading by now.
    EXPECT_EQ(back->root().stream(QStringLiteral("\x05SummaryInformation"))->data(),
              pattern(200, 11));

    // Copying into itself or into one of its own storages ends and leaves a sound tree.
    Document self;
    self.root().createStream(QStringLiteral("A")).data() = "a";
    self.root().createStorage(QStringLiteral("S")).createStream(QStringLiteral("B")).data() = "b";
    self.root().copyTo(self.root());
    // Still two entries: each element copied onto itself replaces itself and neither vanishes nor
    // doubles.
    EXPECT_EQ(self.root().entries().size(), 2u);
    // The destination is part of what is being copied. The storage has to be taken as it was
    // before the copy; following it while it grows would never end. The result is "S" with its own
    // "B", the copied "A" and an inner "S" that holds "B" again.
    self.root().copyTo(*self.root().storage(QStringLiteral("S")));
    const Storage *s = self.root().storage(QStringLiteral("S"));
    EXPECT_EQ(s->stream(QStringLiteral("A"))->data(), QByteArray("a"));
    EXPECT_EQ(s->stream(QStringLiteral("B"))->data(), QByteArray("b"));
    ASSERT_NE(s->storage(QStringLiteral("S")), nullptr);
    EXPECT_EQ(s->storage(QStringLiteral("S"))->stream(QStringLiteral("B"))->data(), QByteArray("b"));
    // Writing and reading back walks the whole result, so a broken tree would show here even where
    // the single checks above don't look.
    EXPECT_EQ(contents(*Document::fromBytes(self.toBytes())), contents(self));
}

} // namespace
