// The record stream: version detection, CONTINUE splitting and joining, truncated streams,
// the kept root elements, the RC4 document encryption, and saving that never destroys the
// previous file.
#include "XLSError.h"
#include "XLSStream.h"

#include "BiffBytes.h"
#include "TestSupport.h"
#include "platform/CompoundFile.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <random>

namespace {

using biffbytes::le16;
using biffbytes::le32;
using platform::cfb::Document;

// The length goes into a 16-bit field and nothing is split here, so callers pass at most 65535
// bytes. Tests that want continuation parts join several calls by hand.
QByteArray record(std::uint16_t id, const QByteArray &data)
{
    return le16(id) + le16(int(data.size())) + data;
}

// Test bytes that can be computed again from length and seed. The `i >> 8` term is there because
// 31 * 256 is a multiple of 256: without it byte 256 would equal byte 0, and data read from an
// offset wrong by 256 would still compare equal. With seed 0, byte 0 is 0 and byte 256 is 1. Seeds
// that differ by 256 give the same bytes, since 7 * 256 wraps as well.
QByteArray pattern(int n, int seed = 0)
{
    QByteArray b(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i)
        b[i] = char((i * 31 + seed * 7 + (i >> 8)) & 0xFF);
    return b;
}

// What a record header says, without the data: enough to check how a writer divided a record.
struct Part {
    std::uint16_t id;
    int length;
};

// The record headers of a stream, in order.
std::vector<Part> parts(const QByteArray &bytes)
{
    std::vector<Part> out;
    qsizetype pos = 0;
    // A header needs four bytes, so one to three leftover bytes end the walk instead of being read
    // past the end.
    while (pos + 4 <= bytes.size()) {
        const auto *p = reinterpret_cast<const std::uint8_t *>(bytes.constData() + pos);
        const int len = p[2] | (p[3] << 8);
        out.push_back({std::uint16_t(p[0] | (p[1] << 8)), len});
        pos += 4 + len;
    }
    // Holds only when the last record ends exactly at the last byte. Leftover bytes leave `pos`
    // short of the size, and a length that runs past the end leaves it beyond, so damaged output
    // fails here even if the caller looks at nothing but the parts.
    EXPECT_EQ(pos, bytes.size());
    return out;
}

// A compound document holding the given streams.
QByteArray document(const std::map<QString, QByteArray> &streams)
{
    // The map orders streams by name, so they are created in that order and not in the order a
    // test lists them; "Book" comes before "Workbook".
    Document doc;
    for (const auto &[name, data] : streams)
        doc.root().createStream(name).data() = data;
    return doc.toBytes();
}

// A record stream reading a compound document from memory.
struct Reader {
    // Sets the source up but does not open the workbook: the test calls OpenRead itself, with an
    // empty path because the bytes come from the buffer. `extra` is not owned and has to outlive
    // the reader.
    explicit Reader(const QByteArray &docBytes, TExtraObjects *extra = nullptr)
        : source(new QBuffer)
    {
        source->setData(docBytes);
        source->open(QIODevice::ReadOnly);
        stream.SetSourceStream(source.get());
        stream.SetExtraObjects(extra);
    }
    // Declared before `stream` so that it is destroyed after it; the stream holds a bare pointer
    // to this buffer.
    std::unique_ptr<QBuffer> source;
    TXLSStream stream;
};

// Opens a workbook stream of these bytes for reading.
std::unique_ptr<Reader> readerOf(const QByteArray &workbookStream)
{
    // The stream is named "Workbook", and that name is what makes OpenRead report xvExcel97. The
    // bytes themselves need not be a valid workbook, or even records.
    auto r = std::make_unique<Reader>(document({{QStringLiteral("Workbook"), workbookStream}}));
    EXPECT_EQ(r->stream.OpenRead(QString()), xvExcel97);
    return r;
}

// Runs a write into a memory document and returns the workbook stream written.
QByteArray written(const std::function<void(TXLSStream &)> &write,
                   TExcelVersion version = xvExcel97)
{
    // The whole path of a save, without a file: open, let the test write, Close, then parse the
    // result as a compound document. If `write` throws, the exception leaves this function before
    // Close, which is what lets errorOf be wrapped around it.
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    TXLSStream s;
    s.SetTargetStream(&out);
    s.OpenStorageWrite(QString(), version);
    write(s);
    // Close has to come before the buffer is parsed, as it finishes the document.
    s.Close();
    auto doc = Document::fromBytes(out.data());
    const auto *wb = doc->root().stream(version == xvExcel50 ? QStringLiteral("Book")
                                                             : QStringLiteral("Workbook"));
    // A stream under the wrong name is reported here and gives empty bytes, so the test goes on to
    // its own checks instead of dereferencing null.
    EXPECT_NE(wb, nullptr);
    return wb ? wb->data() : QByteArray();
}

// Reads one record's data with its continuation parts joined.
QByteArray readJoined(TXLSStream &s, std::uint16_t expectedId, qint64 total)
{
    // `total` is the length of the joined data and may be far more than `len`, which covers the
    // first part alone. The header must be read before continue mode starts, because joining
    // begins from the record just entered.
    std::uint16_t id = 0, len = 0;
    EXPECT_EQ(s.ReadHeader(id, len), 4);
    EXPECT_EQ(id, expectedId);
    QByteArray data(total, Qt::Uninitialized);
    s.BeginContinueRead();
    // If this throws, EndContinueRead is not reached and the stream stays in continue mode. Tests
    // that expect an error therefore use a new reader for the next case.
    EXPECT_EQ(s.Read(data.data(), total), total);
    s.EndContinueRead();
    return data;
}

// Turns success and failure into one comparable string, so a table can list "<no error>" beside
// real messages. Exceptions that are not EPqrswError pass through and fail the test.
QString errorOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const EPqrswError &e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

} // namespace

// ---- Splitting and joining ----

TEST(RecordStream, LongRecordsSplitAtTheLargestPartAndJoinBack)
{
    // The edges around the largest part, 8224 bytes. An empty record still yields one part of
    // length 0; 8225 spills a single byte; 16448 is exactly two parts and must not be followed by
    // an empty third one. 20000 leaves 20000 - 2 * 8224 = 3552 for the last part.
    const struct {
        int length;
        std::vector<int> parts;
    } cases[] = {
        {0, {0}},
        {1, {1}},
        {8224, {8224}},
        {8225, {8224, 1}},
        {20000, {8224, 8224, 3552}},
        {16448, {8224, 8224}},
    };
    for (const auto &c : cases) {
        const QByteArray data = pattern(c.length, c.length);
        // Both ways of writing: in one piece, and in uneven pieces in continue-write mode.
        const QByteArray longRec = written([&](TXLSStream &s) {
            // The small record written behind the long one shows later that reading stops right
            // after the last part, neither inside it nor beyond.
            s.WriteLongRecord(0x00EB, data.constData(), data.size());
            s.WriteWordRecord(0x000A, 0);
        });
        const QByteArray continued = written([&](TXLSStream &s) {
            s.BeginWriteContinued(8224);
            s.WriteHeader(0x00EB, 0);  // any length: patched at the end
            // Pieces of 1000 do not line up with 8224, so a write has to be divided in the middle.
            // For 8225 bytes the ninth piece holds 225 bytes: 224 fill the first part and one
            // starts the second. For length 0 the loop writes nothing and the header alone must
            // give the record.
            for (int at = 0; at < c.length; at += 1000)
                s.Write(data.constData() + at, std::min(1000, c.length - at));
            s.EndWriteContinued();
            s.WriteWordRecord(0x000A, 0);
        });
        // Both ways of writing are held to the same parts, so they have to agree with each other
        // as well as with the table.
        for (const QByteArray &bytes : {longRec, continued}) {
            const auto got = parts(bytes);
            // One part more than the table lists: the closing 0x000A record.
            ASSERT_EQ(got.size(), c.parts.size() + 1) << c.length;
            for (std::size_t k = 0; k < c.parts.size(); ++k) {
                EXPECT_EQ(got[k].id, k == 0 ? 0x00EB : 0x003C) << c.length << " part " << k;
                EXPECT_EQ(got[k].length, c.parts[k]) << c.length << " part " << k;
            }
            EXPECT_EQ(got.back().id, 0x000A);
            auto r = readerOf(bytes);
            EXPECT_EQ(readJoined(r->stream, 0x00EB, c.length), data) << c.length;
            // Reading the next header after the joined read proves that the position is at the
            // record behind the last continuation.
            std::uint16_t id = 0, len = 0;
            ASSERT_EQ(r->stream.ReadHeader(id, len), 4);
            EXPECT_EQ(id, 0x000A);
        }
    }
}

TEST(RecordStream, JoiningFollowsEachPartsOwnLength)
{
    // Parts shorter than the largest (as other programs and text records write them), with
    // every accepted continuation id; a 0x0866 part starts with 14 bytes of its own.
    const QByteArray a = pattern(100, 1), b = pattern(50, 2), c = pattern(30, 3), d = pattern(7, 4),
                     e = pattern(20, 5);
    // The joined data is 100 + 50 + 30 + 7 + 20 = 207 bytes. The 14 'x' bytes at the start of the
    // 0x0866 part are skipped and not counted. The third part repeats the id of the first record,
    // 0x00EB, and is still taken as a continuation of it.
    const QByteArray bytes = record(0x00EB, a) + record(0x003C, b) + record(0x00EB, c) +
                             record(0x1066, d) + record(0x0866, QByteArray(14, 'x') + e) +
                             record(0x000A, QByteArray());
    auto r = readerOf(bytes);
    EXPECT_EQ(readJoined(r->stream, 0x00EB, 207), a + b + c + d + e);
    std::uint16_t id = 0, len = 0;
    EXPECT_EQ(r->stream.ReadHeader(id, len), 4);
    EXPECT_EQ(id, 0x000A);

    // Reads in small pieces end up at the same place.
    r = readerOf(bytes);
    ASSERT_EQ(r->stream.ReadHeader(id, len), 4);
    r->stream.BeginContinueRead();
    QByteArray got;
    // 207 is 23 * 9, so the last piece is full. The parts meet at 100, 150, 180 and 187: the piece
    // at 99 crosses the first border, 144 the second and 180 the last, while the border at 180
    // falls exactly between two pieces. Both a read across a border and one starting on it are
    // covered.
    for (int k = 0; k < 207; k += 9) {
        char buf[9];
        const int n = std::min(9, 207 - k);
        r->stream.Read(buf, n);
        got.append(buf, n);
    }
    EXPECT_EQ(got, a + b + c + d + e);
    // Four bytes before the end is the start of the empty 0x000A record. The position is checked
    // while continue mode is still on, so the last read itself must not have moved into the next
    // header.
    EXPECT_EQ(r->stream.GetPosition(), bytes.size() - 4);
}

TEST(RecordStream, ContinueReadErrors)
{
    const QByteArray a = pattern(100);
    // The first record supplies 100 bytes in all of these, so `read` decides how much has to come
    // from a continuation. In the third case 60 bytes are left of the second part, 4 of header and
    // 56 of data, which makes 156 of the 200 asked for. In the fourth, 10 bytes are fewer than the
    // 14 that a 0x0866 part starts with.
    const struct {
        const char *what;
        QByteArray bytes;
        qint64 read;
        const char *message;
    } cases[] = {
        {"other record after the first part", record(0x00EB, a) + record(0x0006, a), 150,
         "CONTINUE record is missing"},
        {"stream ends after the first part", record(0x00EB, a), 150, "Unexpected end of file"},
        {"continuation cut short", record(0x00EB, a) + record(0x003C, a).left(60), 200,
         "Unexpected end of file"},
        {"0x0866 part shorter than its own header", record(0x00EB, a) + record(0x0866, pattern(10)),
         105, "CONTINUE record is missing"},
    };
    for (const auto &c : cases) {
        // A new reader for each case, because the failed read leaves the previous one in the
        // middle of a joined record.
        auto r = readerOf(c.bytes);
        EXPECT_EQ(errorOf([&] { readJoined(r->stream, 0x00EB, c.read); }), QString::fromUtf8(c.message))
            << c.what;
    }
    auto r = readerOf(record(0x00EB, a));
    // Continue mode does not nest: a second start without an end is an error and not a silent
    // restart.
    r->stream.BeginContinueRead();
    EXPECT_EQ(errorOf([&] { r->stream.BeginContinueRead(); }), QStringLiteral("CONTINUE read active"));
}

TEST(RecordStream, TruncatedStreamsAreErrorsNotEnds)
{
    // The records take 20, 44 and 4 bytes with their headers, so they end at 20, 64 and 68.
    const QByteArray whole = record(0x0809, pattern(16)) + record(0x0031, pattern(40)) +
                             record(0x000A, QByteArray());
    // Every cut inside a record is an error; a cut between records is the end.
    for (int cut = 0; cut <= whole.size(); ++cut) {
        auto r = readerOf(whole.left(cut));
        bool clean = false;
        const QString err = errorOf([&] {
            std::uint16_t id = 0, len = 0;
            // ReadHeader tells the two endings apart: it returns something other than 4 at a real
            // end, and throws when a header is begun but not complete.
            while (r->stream.ReadHeader(id, len) == 4) {
                QByteArray data(len, 0);
                r->stream.Read(data.data(), len);
            }
            // Reached when the loop ended without an exception. A cut inside data throws from Read
            // and a cut inside a header throws from ReadHeader, and both leave `clean` false.
            clean = true;
        });
        // Cut 0 counts as a boundary too: an empty stream is an end, not an error.
        const bool atBoundary = cut == 0 || cut == 20 || cut == 64 || cut == whole.size();
        EXPECT_EQ(clean, atBoundary) << cut;
        if (!atBoundary)
            EXPECT_EQ(err, QStringLiteral("Unexpected end of file")) << cut;
    }
    // Up to three zero bytes after the last record pad the stream (xlwt writes them).
    for (int pad = 1; pad <= 3; ++pad) {
        auto r = readerOf(whole + QByteArray(pad, '\0'));
        // Goes straight to the padding; the records before it are covered by the loop above.
        r->stream.Seek(whole.size(), 0);
        std::uint16_t id = 0, len = 0;
        EXPECT_EQ(r->stream.ReadHeader(id, len), 0) << pad;
    }
}

// A large workbook stream is read where the system keeps the file. Another program shortening
// the file meanwhile makes the read fail with a clear error; the program goes on.
TEST(RecordStream, AWorkbookShortenedWhileItIsReadIsAnError)
{
    // Each record takes 8004 bytes, so passing 10 MiB needs 1311 of them. The seed changes from
    // record to record, which makes neighbouring records differ.
    QByteArray stream;
    for (int i = 0; stream.size() < 10 * 1024 * 1024; ++i)
        stream += record(0x00FC, pattern(8000, i));
    Document doc;
    doc.root().createStream(QStringLiteral("Workbook")).data() = stream;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("shortened.xls"));
    doc.saveToFile(path);

    TXLSStream s;
    ASSERT_EQ(s.OpenRead(path), xvExcel97);
    std::uint16_t id = 0, len = 0;
    ASSERT_EQ(s.ReadHeader(id, len), 4);
    // Every record has the same length, so this buffer is large enough for the loop below and is
    // not resized there.
    QByteArray data(len, Qt::Uninitialized);
    s.Read(data.data(), len);
    EXPECT_EQ(data, pattern(8000, 0));
    // The file is cut to 1 MiB while the stream is open and has read one record. Roughly 131
    // records still lie within what is left, so the failure comes some way into the loop or at its
    // start, and the test accepts either.
    ASSERT_TRUE(QFile::resize(path, 1024 * 1024));
    // Starts at 1 for the record read before the file was shortened.
    int records = 1;
    const QString err = errorOf([&] {
        while (s.ReadHeader(id, len) == 4) {
            s.Read(data.data(), len);
            ++records;
        }
    });
    EXPECT_TRUE(err.contains(QStringLiteral("changed or could not be read while it was being read")))
        << err.toStdString();
    // The message has to name the file, since the failure appears long after it was opened.
    EXPECT_TRUE(err.contains(path)) << err.toStdString();
    EXPECT_LT(records, 1310);  // it stops at the lost part, not at the end
    s.Close();
}

// A workbook stream whose sectors lie in two runs that can not line up in memory (other
// producers write the allocation table between them) is read from the runs where the file is
// mapped, not copied together. Headers, peeks and record data where the first run ends read as
// anywhere else; bytes in place are handed out only from within a run; what was given back to
// the system behind the reader comes back when it is read again.
TEST(RecordStream, AStreamInTwoRunsOfTheFileReadsAsOne)
{
    constexpr int sectors = 3003, tail = 1403;  // 3003 is no multiple of 8: the runs are shifted
    // The first run holds 1600 sectors, so `cut` is 819200. The stream is 7 bytes short of whole
    // sectors, so its last sector is partly unused and must not be counted in the size.
    constexpr qint64 cut = qint64(sectors - tail) * 512, size = qint64(sectors) * 512 - 7;
    QTemporaryDir dir;
    // Where the first run ends: at a header, within one, at and within a record's data.
    for (const int into : {0, 1, 2, 3, 4, 100}) {
        SCOPED_TRACE(into);
        QByteArray stream;
        int seed = 0;
        // Brings the stream to exactly `target` bytes using whole records. The loop stops with at
        // most 8004 bytes to go, and one closing record takes the rest: 4 bytes of header and at
        // most 8000 of data, which fits the 16-bit length. The gap to fill must be at least 4
        // bytes, or the closing length would be negative.
        const auto fillTo = [&](qint64 target) {
            while (target - stream.size() > 8004)
                stream += record(0x00FC, pattern(4000, seed++));
            stream += record(0x003C, pattern(int(target - stream.size() - 4), seed++));
        };
        // Places the next record `into` bytes before the border. With 0 its header opens the
        // second run; with 1 to 3 the header is divided; with 4 the data starts right at the
        // border; with 100 the first run holds the header and 96 data bytes, and the second the
        // other 904.
        fillTo(cut - into);
        const QByteArray across = pattern(1000, 99);
        stream += record(0x0208, across);
        fillTo(size);
        ASSERT_EQ(stream.size(), size);
        const QString path = dir.filePath(QStringLiteral("runs%1.xls").arg(into));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(biffbytes::inTwoRuns(document({{QStringLiteral("Workbook"), stream}}), QStringLiteral("Workbook"), tail));
        f.close();

        TXLSStream s;
        ASSERT_EQ(s.OpenRead(path), xvExcel97);
        // Makes sure the file really has the layout under test. If the stream came as one piece,
        // the checks below would pass without touching a border.
        EXPECT_EQ(s.CompoundDocument()->root().stream(QStringLiteral("Workbook"))->pieces().size(), 2u);
        EXPECT_EQ(s.StreamSize(), size);
        // The second pass starts again at 0, over bytes that the first pass gave up with
        // ReleaseBehind, and must read the same.
        for (int pass = 0; pass < 2; ++pass) {
            s.Seek(0, 0);
            qint64 pos = 0;
            for (const Part &p : parts(stream)) {
                if (pos == cut - into)
                    EXPECT_EQ(s.PeekRecId(), p.id);
                std::uint16_t id = 0, len = 0;
                ASSERT_EQ(s.ReadHeader(id, len), 4);
                ASSERT_EQ(id, p.id);
                ASSERT_EQ(len, p.length);
                if (pos == cut - into) {
                    // A peek must give the same pointer as the read that follows it, or null just
                    // as that read does, and must not move the position.
                    const std::uint8_t *peeked = s.PeekInPlace(len);
                    EXPECT_EQ(s.GetPosition(), pos + 4);
                    // Passed along with the pointer by ReadInPlace; it is kept in scope for as
                    // long as the bytes are compared.
                    TSharedBytes holder;
                    const std::uint8_t *in = s.ReadInPlace(len, holder);
                    EXPECT_EQ(peeked, in);
                    // True only for `into` = 100, where the data starts 96 bytes before the
                    // border. For the other values it starts at or behind the border and lies
                    // wholly in the second run.
                    if (pos + 4 < cut) {
                        EXPECT_EQ(in, nullptr);  // divided between the runs
                        // A refused read in place leaves the position alone, so the caller can
                        // fall back to a copying Read, as happens below.
                        EXPECT_EQ(s.GetPosition(), pos + 4);
                    } else {
                        ASSERT_NE(in, nullptr);
                        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(in), len), across);
                        // Undoes the successful read in place, so that the copying Read below gets
                        // the same data in both branches.
                        s.Seek(-len, 1);
                    }
                }
                QByteArray data(len, Qt::Uninitialized);
                s.Read(data.data(), len);
                ASSERT_EQ(data, stream.mid(pos + 4, len)) << pos;
                pos += 4 + len;
                // Called after each record, so the border is also crossed with everything before
                // it already given back.
                s.ReleaseBehind();
            }
            std::uint16_t id = 0, len = 0;
            EXPECT_EQ(s.ReadHeader(id, len), 0);
        }
        // Asked for whole, the stream's bytes are copied together.
        EXPECT_EQ(s.CompoundDocument()->root().stream(QStringLiteral("Workbook"))->data(), stream);
        s.Close();
    }
}

TEST(RecordStream, PeeksLeaveThePositionAlone)
{
    // A 16-byte drawing header and body inside a 20-byte record. The type stands two bytes into
    // the header, so the peek at position 4 has to find 0xF000 there and not the 0x000F in front
    // of it.
    const QByteArray escher = le16(0x000F) + le16(0xF000) + le32(8) + pattern(8);
    auto r = readerOf(record(0x00EB, escher));
    EXPECT_EQ(r->stream.PeekRecId(), 0x00EB);
    EXPECT_EQ(r->stream.GetPosition(), 0);
    std::uint16_t id = 0, len = 0;
    r->stream.ReadHeader(id, len);
    EXPECT_EQ(r->stream.PeekEscherRecType(), 0xF000);
    EXPECT_EQ(r->stream.GetPosition(), 4);
    // At the very end both peeks answer 0 instead of throwing, and the position stays where it
    // was.
    r->stream.Seek(0, 2);
    const qint64 end = r->stream.GetPosition();
    EXPECT_EQ(r->stream.PeekRecId(), 0);
    EXPECT_EQ(r->stream.PeekEscherRecType(), 0);
    EXPECT_EQ(r->stream.GetPosition(), end);
    std::uint16_t a = 0, b = 0;
    EXPECT_EQ(r->stream.ReadHeader(a, b), 0);
    // Three bytes left: no record id, and no more than those in place.
    r->stream.Seek(-3, 2);
    EXPECT_EQ(r->stream.PeekRecId(), 0);
    EXPECT_EQ(r->stream.PeekInPlace(4), nullptr);
    // Three bytes are left, so asking for three succeeds where asking for four gave null: the
    // limit is the end of the stream, and it is exact.
    const std::uint8_t *last = r->stream.PeekInPlace(3);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(last), 3), escher.right(3));
    EXPECT_EQ(r->stream.GetPosition(), end - 3);
}

// ---- Strings and small writes ----

TEST(RecordStream, StringAndValueForms)
{
    // These are loose values, not records, so the result is compared as raw bytes. In the buffers
    // given to WriteStringBuf16 and WriteStringBuf8 the first byte is the option: with 00 the rest
    // counts one byte per character, with 01 two. Thus 01 41 00 42 00 is written with a count of
    // 2, not 4. The first form has a 16-bit count, the second an 8-bit one.
    const QByteArray bytes = written([](TXLSStream &s) {
        s.WriteWideString(QString(), true);                    // 00 00
        s.WriteWideString(QStringLiteral("Ab"), true);         // 02 00 01 41 00 62 00
        s.WriteWideString(QStringLiteral("芯"), false);        // 01 AF 82
        s.WriteStringBuf16(QByteArray());                      // 00 00
        s.WriteStringBuf16(QByteArray::fromHex("00414243"));   // 03 00 00 41 42 43
        s.WriteStringBuf16(QByteArray::fromHex("0141004200")); // 02 00 01 41 00 42 00
        s.WriteStringBuf8(QByteArray::fromHex("004142"));      // 02 00 41 42
        // The first two arguments share one word, with the second shifted up by four bits: 0x123 *
        // 16 + 0x0F = 0x123F, stored low byte first as 3F 12.
        s.WriteEscherHeader(0x0F, 0x123, 0xF004, 0x01020304);  // 3F 12 04 F0 04 03 02 01
        s.WriteWords4(1, 2, 3, 0xFFFF);
        s.WriteLongword(0xA1B2C3D4);
        s.WriteWord(0x1234);
        s.WriteByte(0x56);
    });
    EXPECT_EQ(bytes.toHex().toStdString(), std::string("0000"
                                        "02000141006200"
                                        "01af82"
                                        "0000"
                                        "030000414243"
                                        "02000141004200"
                                        "02004142"
                                        "3f1204f004030201"
                                        "010002000300ffff"
                                        "d4c3b2a1"
                                        "3412"
                                        "56"));

    // Two strings back to back: an option byte and two 2-byte characters, then an option byte and
    // three 1-byte characters. `used` includes the option byte, hence 5 and 4. The count of
    // characters is not in the bytes; the caller passes it.
    auto r = readerOf(QByteArray::fromHex("01af824100") + QByteArray::fromHex("00414243"));
    int used = 0;
    EXPECT_EQ(r->stream.ReadUnicodeString(2, &used), QStringLiteral("芯A"));
    EXPECT_EQ(used, 5);
    EXPECT_EQ(r->stream.ReadUnicodeString(3, &used), QStringLiteral("ABC"));
    EXPECT_EQ(used, 4);

    // A count from a file that the stream can not hold is an error, never an allocation of
    // the size it names (2 GiB or 4 GiB here).
    for (const char *option : {"00", "01"}) {
        // With option 01 the largest int asks for 4294967294 bytes, more than an int can hold,
        // while the stream has 9000. The size has to be compared with what is left in the stream
        // before any buffer is made.
        auto cut = readerOf(QByteArray::fromHex(option) + QByteArray(9000, 'A'));
        EXPECT_EQ(errorOf([&] { cut->stream.ReadUnicodeString(std::numeric_limits<int>::max()); }),
                  QStringLiteral("Unexpected end of file"))
            << option;
    }
}

TEST(RecordStream, RefusedWrites)
{
    // errorOf sees the message alone, so this does not tell whether opening for the version or the
    // write itself refuses.
    EXPECT_EQ(errorOf([] {
                  written([](TXLSStream &s) { s.WriteWords4(1, 2, 3, 4); }, xvExcel2007);
              }),
              QStringLiteral("Unhandled Excel version"));
    // Counts that do not fit are errors, never wrapped.
    EXPECT_NE(errorOf([] {
                  written([](TXLSStream &s) { s.WriteWideString(QString(65536, QChar('a')), true); });
              }),
              QStringLiteral("<no error>"));
    EXPECT_NE(errorOf([] {
                  written([](TXLSStream &s) { s.WriteStringBuf8(QByteArray(257, 'a')); });
              }),
              QStringLiteral("<no error>"));
    // Each limit is tried one above and at the value itself. A buffer of '\x01' and 2 * 65536
    // bytes is 65536 characters, one too many for a 16-bit count. In the plain 257-byte buffer the
    // first 'a' stands where the option byte belongs, so 256 characters remain, one too many for 8
    // bits; the 256-byte buffer leaves 255 and is written.
    const struct {
        std::function<void(TXLSStream &)> write;
        const char *error;
    } counts[] = {
        {[](TXLSStream &s) { s.WriteWideString(QString(65536, QChar('a')), true); },
         "String of 65536 characters is too long to be written (at most 65535)"},
        {[](TXLSStream &s) { s.WriteStringBuf16('\x01' + QByteArray(2 * 65536, 'a')); },
         "String of 65536 characters is too long to be written (at most 65535)"},
        {[](TXLSStream &s) { s.WriteStringBuf16('\0' + QByteArray(65536, 'a')); },
         "String of 65536 characters is too long to be written (at most 65535)"},
        {[](TXLSStream &s) { s.WriteStringBuf8('\x01' + QByteArray(2 * 256, 'a')); },
         "String of 256 characters is too long to be written (at most 255)"},
        {[](TXLSStream &s) { s.WriteStringBuf8(QByteArray(257, 'a')); },
         "String of 256 characters is too long to be written (at most 255)"},
        // The largest counts that fit are written.
        {[](TXLSStream &s) { s.WriteWideString(QString(65535, QChar('a')), true); }, "<no error>"},
        {[](TXLSStream &s) { s.WriteStringBuf16('\x01' + QByteArray(2 * 65535, 'a')); }, "<no error>"},
        {[](TXLSStream &s) { s.WriteStringBuf8(QByteArray(256, 'a')); }, "<no error>"},
    };
    for (std::size_t i = 0; i < std::size(counts); ++i)
        EXPECT_EQ(errorOf([&] { written(counts[i].write); }), QString::fromUtf8(counts[i].error)) << i;
    TXLSStream s;
    // Neither a path nor a target stream was given. It must fail when opening, before records are
    // written that have nowhere to go, and do so for compound and plain versions alike.
    EXPECT_EQ(errorOf([&] { s.OpenStorageWrite(QString(), xvExcel97); }),
              QStringLiteral("Filename is missing"));
    EXPECT_EQ(errorOf([&] { s.OpenStorageWrite(QString(), xvExcel40); }),
              QStringLiteral("Filename is missing"));
}

TEST(RecordStream, RecordSinkSplitsLikeLongRecords)
{
    const QByteArray data = pattern(9000);
    const QByteArray bytes = written([&](TXLSStream &s) {
        // The sink writes through `s`, so it is used while that stream is open, inside this
        // lambda.
        const auto sink = s.RecordSink();
        sink(0x0018, data);
        sink(0x0017, QByteArray());
    });
    // 9000 bytes become 8224 + 776, the second part as a 0x003C record. The empty call still
    // writes a header with length 0.
    const auto got = parts(bytes);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].id, 0x0018);
    EXPECT_EQ(got[0].length, 8224);
    EXPECT_EQ(got[1].id, 0x003C);
    EXPECT_EQ(got[1].length, 776);
    EXPECT_EQ(got[2].id, 0x0017);
    EXPECT_EQ(got[2].length, 0);
}

// ---- Versions and documents ----

TEST(RecordStream, VersionOfPlainFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Without a compound document the version comes from the first record: ids 0x0009, 0x0209 and
    // 0x0409 give three versions. 0x0809 gives none here, although it is the id that the workbook
    // streams in the other tests begin with. Fewer than four bytes, or a foreign start, also give
    // none.
    const struct {
        QByteArray start;
        TExcelVersion version;
    } cases[] = {
        {QByteArray::fromHex("09000400"), xvExcel21}, {QByteArray::fromHex("09020600"), xvExcel30},
        {QByteArray::fromHex("09040600"), xvExcel40}, {QByteArray::fromHex("09080800"), xvNone},
        {QByteArray::fromHex("0908"), xvNone},        {QByteArray::fromHex("09"), xvNone},
        {QByteArray(), xvNone},                       {QByteArray("PK\x03\x04"), xvNone},
    };
    for (const auto &c : cases) {
        const QString path = dir.filePath(QStringLiteral("plain.xls"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.start);
        f.close();
        TXLSStream s;
        EXPECT_EQ(s.OpenRead(path), c.version) << c.start.toHex().constData();
        // An unknown start is answered with xvNone and not an exception, and looking at the first
        // bytes must not move the position: the caller reads from 0 in either case.
        EXPECT_EQ(s.GetPosition(), 0);
        EXPECT_EQ(s.StreamSize(), c.start.size());
    }
    TXLSStream s;
    EXPECT_THROW(s.OpenRead(dir.filePath(QStringLiteral("absent.xls"))), EPqrswError);
}

// Workbooks are read from regular files only, of at most what a workbook can take: a FIFO
// (which would wait for a writer), a device that never ends, a folder and a file larger than
// BIFF can address are refused at once with the reason, before anything is read.
TEST(RecordStream, OnlyRegularFilesOfAWorkbooksSizeAreOpened)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fifo = dir.filePath(QStringLiteral("pipe.xls"));
    // No one opens the other end of this pipe, so an ordinary blocking open for reading would hang
    // the test instead of failing it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString huge = dir.filePath(QStringLiteral("huge.xls"));
    {
        QFile f(huge);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(document({{QStringLiteral("Workbook"), record(0x0809, pattern(16))}}));
        // One byte above the limit, while the start remains a valid compound document. The refusal
        // can therefore come from the size alone and not from the content.
        ASSERT_TRUE(f.resize(qint64(kMaxWorkbookFileSize) + 1));  // sparse
    }
    const struct {
        QString path;
        const char *reason;
    } cases[] = {
        {fifo, "Not a regular file"},
        {QStringLiteral("/dev/zero"), "Not a regular file"},
        {dir.path(), "Not a regular file"},
        {huge, "The file is too large for a workbook"},
        {dir.filePath(QStringLiteral("absent.xls")), "No such file or directory"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        TXLSStream s;
        // Written out instead of using errorOf, because the message is searched for two things:
        // the path and the reason.
        try {
            s.OpenRead(c.path);
            ADD_FAILURE() << "opened";
        } catch (const EPqrswError &e) {
            EXPECT_TRUE(e.message().contains(c.path)) << e.what();
            EXPECT_TRUE(e.message().contains(QLatin1String(c.reason))) << e.what();
        }
        // The oversized file does begin like a compound document, so its answer is left out. For
        // the others the check must come back false, and must not wait on the pipe or read on in
        // the device.
        EXPECT_FALSE(Document::isCompoundFile(c.path) && c.path != huge);
    }
    EXPECT_THROW(Document::fromFile(fifo), EPqrswError);
    // Just below the limit the file is opened (and read as far as its documents go).
    ASSERT_TRUE(QFile::resize(huge, qint64(kMaxWorkbookFileSize)));
    TXLSStream s;
    EXPECT_EQ(s.OpenRead(huge), xvExcel97);
}

TEST(RecordStream, WorkbookStreamChoice)
{
    // The seeds differ so that the bytes read show which stream was chosen. Both start with the
    // same record id, so the version reported can only follow from the stream's name.
    const QByteArray w = record(0x0809, pattern(16, 8)), b = record(0x0809, pattern(16, 5));
    // With both streams present "Workbook" wins, although "Book" sorts first. Names match
    // regardless of case. In the last case the other stream holds `w`, so picking it by mistake
    // would show in the data.
    const struct {
        std::map<QString, QByteArray> streams;
        TExcelVersion version;
        QByteArray data;
    } cases[] = {
        {{{QStringLiteral("Book"), b}, {QStringLiteral("Workbook"), w}}, xvExcel97, w},
        {{{QStringLiteral("Book"), b}}, xvExcel50, b},
        {{{QStringLiteral("WORKBOOK"), w}}, xvExcel97, w},
        {{{QStringLiteral("book"), b}, {QStringLiteral("\x05SummaryInformation"), w}}, xvExcel50, b},
    };
    for (const auto &c : cases) {
        Reader r(document(c.streams));
        EXPECT_EQ(r.stream.OpenRead(QString()), c.version);
        EXPECT_EQ(r.stream.Version(), c.version);
        EXPECT_EQ(r.stream.StreamSize(), c.data.size());
        QByteArray got(c.data.size(), 0);
        r.stream.Read(got.data(), got.size());
        EXPECT_EQ(got, c.data);
    }
    // No workbook stream (a storage of that name does not count).
    Document doc;
    // A storage and a stream can carry the same name, so the search has to check the kind of the
    // element as well.
    doc.root().createStorage(QStringLiteral("Workbook"));
    doc.root().createStream(QStringLiteral("Other"));
    Reader r(doc.toBytes());
    EXPECT_EQ(errorOf([&] { r.stream.OpenRead(QString()); }),
              QStringLiteral("The file is not an Excel workbook"));
}

TEST(RecordStream, EveryFixtureReadsRecordByRecordToItsEnd)
{
    const QDir dir(testsupport::fixturePath(QStringLiteral("xls")));
    const QStringList files = dir.entryList({QStringLiteral("*.xls")}, QDir::Files, QDir::Name);
    // Guards the loop below: with an empty or wrong folder it would run zero times and the test
    // would pass without reading anything.
    ASSERT_GE(files.size(), 5);
    for (const QString &name : files) {
        QFile json(dir.filePath(name + QStringLiteral(".expected.json")));
        ASSERT_TRUE(json.open(QIODevice::ReadOnly)) << name.toStdString();
        const int biff = QJsonDocument::fromJson(json.readAll()).object().value(QStringLiteral("biff_version")).toInt();
        // 80 means xvExcel97, 50 to 79 xvExcel50, and anything lower xvExcel21. An absent
        // "biff_version" reads as 0 and so also expects xvExcel21.
        const TExcelVersion expected = biff == 80 ? xvExcel97 : biff >= 50 ? xvExcel50 : xvExcel21;

        TXLSStream s;
        EXPECT_EQ(s.OpenRead(dir.filePath(name)), expected) << name.toStdString();
        int records = 0, bofs = 0, eofs = 0;
        std::uint16_t id = 0, len = 0;
        QByteArray data;
        while (s.ReadHeader(id, len) == 4) {
            data.resize(len);
            s.Read(data.data(), len);
            ++records;
            // The low byte covers the begin records of the different versions, such as 0x0009,
            // 0x0409 and 0x0809. The comparison adds 0 or 1.
            bofs += (id & 0xFF) == 0x09;
            eofs += id == 0x000A;
        }
        // At the end: nothing left but padding shorter than a header.
        EXPECT_LT(s.StreamSize() - s.GetPosition(), 4) << name.toStdString();
        EXPECT_GT(records, 5) << name.toStdString();
        EXPECT_GE(bofs, 1) << name.toStdString();
        EXPECT_GE(eofs, 1) << name.toStdString();
        s.Close();
    }
}

TEST(RecordStream, OtherRootElementsAreKeptAcrossAReadWriteCycle)
{
    // The LibreOffice file holds CompObj, Ole and the two summary streams beside Workbook.
    const QString path = testsupport::fixturePath(QStringLiteral("xls/lo-biff8.xls"));
    auto original = Document::fromFile(path);
    // Lives outside the reading block, since the elements collected by OpenRead have to be there
    // after that stream is gone and are handed to each writer below.
    TExtraObjects extra;
    {
        TXLSStream s;
        s.SetExtraObjects(&extra);
        EXPECT_EQ(s.OpenRead(path), xvExcel97);
        s.Close();
    }
    // The workbook stream is left out of the kept elements. Otherwise a save would find the old
    // one beside the new.
    EXPECT_FALSE(extra.Storage().contains(QStringLiteral("Workbook")));
    EXPECT_TRUE(extra.Storage().contains(QStringLiteral("\x05SummaryInformation")));

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const TExcelVersion version : {xvExcel97, xvExcel50}) {
        const QString out = dir.filePath(QStringLiteral("out.xls"));
        {
            TXLSStream s;
            s.SetExtraObjects(&extra);
            s.OpenStorageWrite(out, version);
            s.WriteWordRecord(0x000A, 0);
            s.Close();
        }
        auto doc = Document::fromFile(out);
        // The order of the elements is not part of what is checked, so both lists are sorted
        // before they are compared.
        std::vector<QString> names;
        for (const auto &e : doc->root().entries())
            names.push_back(e.name);
        // The second round saves to the older format, where the new stream is called "Book". The
        // old name "Workbook" must then be absent, which the comparison of names covers.
        const QString wb = version == xvExcel97 ? QStringLiteral("Workbook") : QStringLiteral("Book");
        std::vector<QString> expected;
        for (const auto &e : original->root().entries())
            if (e.name != QStringLiteral("Workbook"))
                expected.push_back(e.name);
        expected.push_back(wb);
        std::sort(names.begin(), names.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected);
        for (const auto &e : original->root().entries()) {
            if (e.name == QStringLiteral("Workbook"))
                continue;
            ASSERT_NE(doc->root().stream(e.name), nullptr) << e.name.toStdString();
            EXPECT_EQ(doc->root().stream(e.name)->data(), original->root().stream(e.name)->data());
        }
        // The six bytes 0A 00 02 00 00 00: id, length 2 and the word. The new workbook stream
        // holds what was written and nothing of the original.
        EXPECT_EQ(doc->root().stream(wb)->data(), record(0x000A, le16(0)));

        // Read again with the same kept copy: the workbook stream and VBA storage are not kept.
        TXLSStream s;
        // `extra` is already full from the first read. The count below shows that a second read
        // does not add the same elements twice, and that "Book" is left out just as "Workbook" is.
        s.SetExtraObjects(&extra);
        EXPECT_EQ(s.OpenRead(out), version);
        EXPECT_EQ(extra.Storage().entries().size(), expected.size() - 1);
    }
}

namespace {

// Stands in for the project side of the VBA exchange. It copies one stream out of the storage it
// is given and writes it back on request, and `reads` shows whether it was asked at all.
class FakeVBA : public TXLSVBAStorage {
public:
    void ReadStorage(const platform::cfb::Storage &storage) override
    {
        ++reads;
        const auto *m = storage.stream(QStringLiteral("Module1"));
        // Without a "Module1" stream the content becomes empty instead of staying as it was, so
        // HasContent turns false after reading such a storage.
        module = m ? m->data() : QByteArray();
    }
    bool HasContent() const override { return !module.isEmpty(); }
    void WriteStorage(platform::cfb::Storage &storage) override
    {
        storage.createStream(QStringLiteral("Module1")).data() = module;
    }
    int reads = 0;
    QByteArray module;
};

} // namespace

TEST(RecordStream, VBAStorageGoesThroughTheProjectOnly)
{
    Document doc;
    doc.root().createStream(QStringLiteral("Workbook")).data() = record(0x000A, QByteArray());
    doc.root().createStorage(QStringLiteral("_VBA_PROJECT_CUR"))
        .createStream(QStringLiteral("Module1"))
        .data() = "Sub A()";
    const QByteArray bytes = doc.toBytes();

    // The storage must reach the new file through the project or not at all. With `keep` false
    // nothing may read it, keep it or write it.
    for (const bool keep : {false, true}) {
        FakeVBA vba;
        TExtraObjects extra;
        QBuffer in;
        in.setData(bytes);
        in.open(QIODevice::ReadOnly);
        TXLSStream s(&vba);
        // Set before OpenRead, as that is where the storage is handed to the project.
        s.SetKeepVBA(keep);
        s.SetSourceStream(&in);
        s.SetExtraObjects(&extra);
        s.OpenRead(QString());
        EXPECT_EQ(vba.reads, keep ? 1 : 0);
        // Left out of the kept elements in both rounds. If it were among them, it would be written
        // back even when the project was told to drop it.
        EXPECT_FALSE(extra.Storage().contains(QStringLiteral("_VBA_PROJECT_CUR")));
        s.Close();

        QBuffer out;
        out.open(QIODevice::WriteOnly);
        // The same stream object goes on to write, so the source used for reading is detached
        // first.
        s.SetSourceStream(nullptr);
        s.SetTargetStream(&out);
        s.OpenStorageWrite(QString(), xvExcel97);
        s.WriteWordRecord(0x000A, 0);
        if (keep)
            s.WriteVBAStorage();
        s.Close();
        auto back = Document::fromBytes(out.data());
        const auto *vbaStorage = back->root().storage(QStringLiteral("_VBA_PROJECT_CUR"));
        // The storage appears because WriteVBAStorage was called, not because the document read
        // earlier had one.
        EXPECT_EQ(vbaStorage != nullptr, keep);
        if (vbaStorage)
            EXPECT_EQ(vbaStorage->stream(QStringLiteral("Module1"))->data(), QByteArray("Sub A()"));
    }
}

// ---- Saving ----

TEST(RecordStream, AFailedWriteLeavesThePreviousFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("project.xls"));
    const QByteArray before = document({{QStringLiteral("Workbook"), record(0x0809, pattern(16))}});
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(before);
    }
    // Opens the file anew each time, so the check sees what is on disk. If the file were gone it
    // gives empty bytes, which differ from `before` and fail the comparison.
    auto fileBytes = [&] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };

    // The writer fails part-way: the stream goes away without Close.
    for (const TExcelVersion version : {xvExcel97, xvExcel50, xvExcel40}) {
        try {
            // Declared inside the try block so that the exception destroys it before the handler
            // runs: the destructor, with no Close before it, must leave the old file as it was.
            TXLSStream s;
            s.OpenStorageWrite(path, version);
            s.WriteWordRecord(0x0809, 0);
            throw EXLSError("writer failed");
        } catch (const EXLSError &) {
        }
        EXPECT_EQ(fileBytes(), before) << int(version);
        TXLSStream s;
        s.OpenStorageWrite(path, version);
        s.WriteWordRecord(0x0809, 0);
        // The same promise through an explicit Abort, checked while the stream object still
        // exists.
        s.Abort();
        EXPECT_EQ(fileBytes(), before) << int(version);
        // Listing the folder also shows that no temporary file is left behind by either way of
        // giving up.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("project.xls")});
    }

    // Saving itself fails (the folder is gone): an error, and nothing half-written.
    const QString gone = dir.filePath(QStringLiteral("missing/out.xls"));
    TXLSStream s;
    // Opening succeeds although the folder does not exist, as does the write; the error comes from
    // Close, so a caller has to call it and handle what it throws.
    s.OpenStorageWrite(gone, xvExcel97);
    s.WriteWordRecord(0x000A, 0);
    EXPECT_THROW(s.Close(), EPqrswError);
    EXPECT_FALSE(QFile::exists(gone));

    // A finished write replaces the file; below Excel 5.0 it is the plain record stream.
    for (const TExcelVersion version : {xvExcel97, xvExcel50, xvExcel40}) {
        TXLSStream w;
        w.OpenStorageWrite(path, version);
        // The id matters for xvExcel40: a plain file is recognised by its first record, and 0x0409
        // is the one that gives this version. The two newer versions are recognised by the
        // stream's name whatever the record is.
        w.WriteWordRecord(0x0409, 0x0600);
        w.Close();
        TXLSStream r;
        EXPECT_EQ(r.OpenRead(path), version);
        std::uint16_t id = 0, len = 0;
        ASSERT_EQ(r.ReadHeader(id, len), 4);
        EXPECT_EQ(id, 0x0409);
        EXPECT_EQ(len, 2);
        if (version == xvExcel40)
            EXPECT_EQ(fileBytes(), QByteArray::fromHex("090402000006"));
    }
}

// ---- Encryption ----

namespace {

// Mixes ASCII with characters outside Latin-1, so a password narrowed to 8 bits on the way to the
// key would not match.
const QString kPassword = QStringLiteral("Secret密码");

// A small workbook stream as the writer lays it out, with records crossing 1024-byte blocks.
struct PlainBook {
    // In the order of the stream. Order matters for the encryption tests, since which bytes are
    // ciphered, and with which key, depends on where a record lies.
    std::vector<std::pair<std::uint16_t, QByteArray>> records;
    QByteArray Bytes() const
    {
        QByteArray out;
        for (const auto &[id, data] : records)
            out += record(id, data);
        return out;
    }
};

PlainBook plainBook()
{
    PlainBook b;
    // The fixed places used below follow from these sizes. The first record takes 16 bytes, so
    // FILEPASS data is at 20 to 73 and the next record at 74. The 900-byte record has its data at
    // 111 to 1010, all in the first 1024-byte block. The 3000-byte one starts at 1015, so 9 bytes
    // belong to the first block and the rest run through three more.
    b.records = {
        {0x0809, QByteArray::fromHex("0006050054384d07c9c00000")},
        {0x002F, QByteArray(54, 0)},  // FILEPASS, filled by the writer
        {0x00E1, QByteArray::fromHex("b004")},
        {0x00C1, le16(0)},
        {0x00E2, QByteArray()},
        {0x0085, le32(0x1234) + QByteArray::fromHex("00000500") + "Sheet"},
        {0x0031, pattern(900, 1)},
        {0x00FC, pattern(3000, 2)},
        {0x003C, pattern(1500, 3)},
        {0x000A, QByteArray()},
        {0x0809, QByteArray::fromHex("0006100054384d07c9c00000")},
        {0x0203, pattern(14, 4)},
        {0x000A, QByteArray()},
    };
    return b;
}

QByteArray writeEncrypted(const PlainBook &book, const QString &password)
{
    return written([&](TXLSStream &s) {
        for (const auto &[id, data] : book.records) {
            if (id == 0x002F) {
                // MakeFilePass fills the record and sets up the stream's key from the password, so
                // it has to run before CryptRecords. Up to that point the records are written
                // plain.
                std::uint8_t fp[FILEPASS_RC4_SIZE];
                s.MakeFilePass(fp, password);
                s.WriteRecord(id, fp, FILEPASS_RC4_SIZE);
            } else {
                s.WriteRecord(id, data.constData(), int(data.size()));
            }
        }
        // Runs once, after the last record and before `written` closes the document, because it
        // ciphers what has been written so far.
        s.CryptRecords();
    });
}

} // namespace

TEST(RecordStream, EncryptedStreamRoundTrips)
{
    const PlainBook book = plainBook();
    const QByteArray plain = book.Bytes();
    const QByteArray enc = writeEncrypted(book, kPassword);
    ASSERT_EQ(enc.size(), plain.size());

    // What stays plain: headers, BOF, FILEPASS, the first record after it, sheet offsets.
    const auto got = parts(enc);
    // The headers have to be readable without a password, or the stream could not even be divided
    // into records.
    ASSERT_EQ(got.size(), book.records.size());
    qsizetype pos = 0;
    for (std::size_t k = 0; k < got.size(); ++k) {
        const QByteArray &data = book.records[k].second;
        EXPECT_EQ(enc.mid(pos, 4), plain.mid(pos, 4)) << k;
        const QByteArray stored = enc.mid(pos + 4, data.size());
        const std::uint16_t id = book.records[k].first;
        if ((id & 0xFF) == 0x09 || id == 0x00E1)
            EXPECT_EQ(stored, data) << k;
        else if (id == 0x0085)
            EXPECT_EQ(stored.left(4), data.left(4));
        // Records of up to 4 bytes are left out: so few ciphered bytes could equal the plain ones
        // by chance. For 0x0085 the first four stay plain, so the comparison starts behind them;
        // the same offset does for the long records.
        if (id != 0x002F && data.size() > 4 && (id & 0xFF) != 0x09 && id != 0x00E1)
            EXPECT_NE(stored.mid(4), data.mid(4)) << k;
        pos += 4 + data.size();
    }
    // BOF (16 bytes), then FILEPASS with its data at 20.
    const QByteArray filePass = enc.mid(20, FILEPASS_RC4_SIZE);
    // The six bytes ahead of the salt, which takes the next 16 and so lies at 26 to 41 of the
    // stream.
    EXPECT_EQ(filePass.left(6), QByteArray::fromHex("010001000100"));

    // Reading: a wrong password is refused, the right one decrypts every record.
    auto r = readerOf(enc);
    std::uint16_t id = 0, len = 0;
    r->stream.ReadHeader(id, len);
    QByteArray data(len, 0);
    r->stream.ReadPlain(data.data(), len);
    r->stream.ReadHeader(id, len);
    ASSERT_EQ(id, 0x002F);
    data.resize(len);
    r->stream.Read(data.data(), len);
    const auto *fp = reinterpret_cast<const std::uint8_t *>(data.constData());
    // Near misses on purpose: empty, different case, one character short and one too many.
    for (const QString &wrong : {QString(), QStringLiteral("secret密码"), QStringLiteral("Secret密"),
                                 kPassword + QStringLiteral("x")})
        EXPECT_FALSE(r->stream.SetReadPassword(fp, len, wrong)) << wrong.toStdString();
    // A refused password must leave the stream undecrypted and usable, so the caller can ask again
    // with another one, as the next line does.
    EXPECT_FALSE(r->stream.Decrypting());
    ASSERT_TRUE(r->stream.SetReadPassword(fp, len, kPassword));
    EXPECT_TRUE(r->stream.Decrypting());
    // Starts at 2, as the first record and FILEPASS have been read above.
    for (std::size_t k = 2; k < book.records.size(); ++k) {
        ASSERT_EQ(r->stream.ReadHeader(id, len), 4);
        EXPECT_EQ(id, book.records[k].first);
        EXPECT_EQ(r->stream.PeekInPlace(1), nullptr);  // bytes in place would be ciphered
        data.resize(len);
        if ((id & 0xFF) == 0x09 || id == 0x00E1) {
            // These records were stored plain, so an ordinary Read would garble them.
            // ReadUnencrypted still moves over the bytes, which keeps the key position right for
            // the records that follow.
            r->stream.ReadUnencrypted(data.data(), len);
        } else if (id == 0x0085) {
            // One record read in two ways: the sheet offset is plain, the rest is ciphered.
            r->stream.ReadUnencrypted(data.data(), 4);
            r->stream.Read(data.data() + 4, len - 4);
        } else if (id == 0x00FC) {
            // The SST and its CONTINUE joined while decrypting.
            r->stream.BeginContinueRead();
            // 3000 + 1500 bytes. The header between the two parts is plain but still uses up
            // keystream, so the joined read has to step over four bytes of it.
            data.resize(4500);
            r->stream.Read(data.data(), 4500);
            r->stream.EndContinueRead();
            EXPECT_EQ(data, book.records[k].second + book.records[k + 1].second);
            // The 0x003C record was used up by the joined read, so the loop must not expect it
            // again.
            ++k;
            continue;
        } else {
            r->stream.Read(data.data(), len);
        }
        EXPECT_EQ(data, book.records[k].second) << k;
    }
    EXPECT_EQ(r->stream.ReadHeader(id, len), 0);

    // Seeking back re-keys for the block: the same record decrypts the same way again.
    qint64 fontAt = 4;
    // Adds up the records before this one, beginning at 4 for its own header, and arrives at 111.
    // The reader is at the end of the stream by now, several blocks further on, so going back
    // needs the key of the first block again.
    for (std::size_t k = 0; book.records[k].first != 0x0031; ++k)
        fontAt += 4 + book.records[k].second.size();
    r->stream.Seek(fontAt, 0);
    data.resize(900);
    r->stream.Read(data.data(), 900);
    EXPECT_EQ(data, pattern(900, 1));

    // Another write of the same book uses another salt.
    const QByteArray again = writeEncrypted(book, kPassword);
    EXPECT_NE(again.mid(26, 16), enc.mid(26, 16));
    // Everything behind FILEPASS differs as well, since the key depends on the salt and not on the
    // password alone.
    EXPECT_NE(again.mid(74), enc.mid(74));

    // A short FILEPASS is a damaged record, not a wrong password.
    EXPECT_THROW(r->stream.SetReadPassword(fp, 40, kPassword), EXLSError);
}

TEST(RecordStream, EncryptionMatchesAnIndependentDecryptor)
{
    // The published scheme written out in Python: every byte from offset 0 consumes keystream,
    // re-keyed at each 1024-byte block; headers and the plain records are left as they are.
    const PlainBook book = plainBook();
    const QByteArray enc = writeEncrypted(book, kPassword);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString encPath = dir.filePath(QStringLiteral("enc.bin"));
    QFile f(encPath);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(enc);
    f.close();
    // Keeps its own count of records: the first two and the one right after FILEPASS are left
    // plain, and so are those with low id byte 0x09. ksbyte gives the keystream byte for a stream
    // offset: offset 1030 lies in block 1, so six bytes of that block's keystream are dropped
    // first. Skipped headers and plain bytes use up keystream in the same way. The verifier in
    // FILEPASS is checked first, using the start of block 0.
    const char *script = R"PY(
import hashlib, struct, sys
data = bytearray(open(sys.argv[1], 'rb').read())
pw = bytes.fromhex(sys.argv[2])
def rc4(key):
    S = list(range(256)); j = 0
    for i in range(256):
        j = (j + S[i] + key[i % len(key)]) & 255; S[i], S[j] = S[j], S[i]
    i = j = 0
    while True:
        i = (i + 1) & 255; j = (j + S[i]) & 255; S[i], S[j] = S[j], S[i]
        yield S[(S[i] + S[j]) & 255]
fp = data[20:20 + 54]
salt = bytes(fp[6:22])
h0 = hashlib.md5(pw).digest()[:5]
base = hashlib.md5((h0 + salt) * 16).digest()[:5]
def key(b): return hashlib.md5(base + struct.pack('<I', b)).digest()
ks = rc4(key(0)); ver = bytes(a ^ next(ks) for a in fp[22:54])
assert hashlib.md5(ver[:16]).digest() == ver[16:], 'verifier'
def ksbyte(off, cache={}):
    b = off // 1024
    if cache.get('b') != b or cache['pos'] > off:
        cache['b'] = b; cache['g'] = rc4(key(b)); cache['pos'] = b * 1024
    while cache['pos'] < off:
        next(cache['g']); cache['pos'] += 1
    cache['pos'] += 1
    return next(cache['g'])
pos = 0; n = 0; first = True
while pos + 4 <= len(data):
    rid, ln = struct.unpack_from('<HH', data, pos); d = pos + 4
    plain = n < 2 or (rid & 0xFF) == 0x09 or ln == 0
    if not plain and first:
        first = False; plain = True
    if not plain:
        start = 4 if rid == 0x85 else 0
        for k in range(d + start, d + ln):
            data[k] ^= ksbyte(k)
    pos = d + ln; n += 1
sys.stdout.write(bytes(data).hex())
)PY";
    // The password is passed as the hex of its UTF-16 units, 8 characters in 16 bytes, so no
    // console encoding can change it on the way to the script.
    const auto res = testsupport::runPython(QString::fromUtf8(script), {encPath, QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(kPassword.utf16()),
                                                  kPassword.size() * 2).toHex())});
    // A wrong key stops the script at its verifier check, which shows here as an exit code other
    // than 0 before any bytes are compared.
    ASSERT_EQ(res.exitCode, 0) << res.err.constData();
    QByteArray expected = book.Bytes();
    // FILEPASS itself holds the salt and verifier the writer made.
    expected.replace(20, 54, enc.mid(20, 54));
    EXPECT_EQ(QByteArray::fromHex(res.out), expected);
}

TEST(RecordStream, CompoundDocumentWrittenToFileOpensInOlefile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("book.xls"));
    const QByteArray data = pattern(20000);
    TXLSStream s;
    s.OpenStorageWrite(path, xvExcel97);
    // Split into 8224 + 8224 + 3552 bytes, each part with a 4-byte header: 20000 + 12 = 20012, the
    // stream size the independent reader has to report.
    s.WriteLongRecord(0x00FC, data.constData(), data.size());
    s.Close();
    const auto res = testsupport::runPython(
        QStringLiteral("import olefile,sys\n"
                       "o=olefile.OleFileIO(sys.argv[1])\n"
                       "print(o.listdir(), len(o.openstream('Workbook').read()))\n"),
        {path});
    // Stops here, with Python's own message, if the script fails, for example because the document
    // could not be opened.
    ASSERT_EQ(res.exitCode, 0) << res.err.constData();
    EXPECT_EQ(res.out.trimmed(), QByteArray("[['Workbook']] 20012"));
}
