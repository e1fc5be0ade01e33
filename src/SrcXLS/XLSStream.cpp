/*
 * Reads and writes a workbook as a run of records, each a 4-byte header (id, length) and a body.
 * Reading moves m_pos over one byte array or over several mapped pieces of a compound file.
 * Writing gathers everything in m_data, and only Close puts it into the file or target. Bodies too
 * long for one record are joined or split between the begin and end calls of the continue modes.
 * The cipher depends on stream offsets, so a written workbook is enciphered last: MakeFilePass,
 * all records, CryptRecords, then Close.
 */
#include "XLSStream.h"

#include "AtomicSave.h"
#include "CompoundFile.h"
#include "InputFile.h"
#include "MappedFile.h"
#include "MemoryAdvice.h"
#include "XLSByteReader.h"
#include "XLSError.h"
#include "XLSUtils.h"

#include <QFile>
#include <QIODevice>
#include <QRandomGenerator>

#include <algorithm>
#include <cstring>

namespace {

// ReadJoined accepts these ids as the next part of a body; any other id there means that the body
// was cut short.
constexpr std::uint16_t kContinueIds[] = {XLSRec::CONTINUE, XLSRec::MSODRAWINGGROUP,
                                          XLSRec::GELFRAME, XLSRec::CONTINUEFRT};
constexpr int kFutureHeaderSize = 14;
// Each stretch of this many stream bytes has its own RC4 key, derived from the password digest and
// the block number.
constexpr int kCipherBlock = 1024;

constexpr QLatin1StringView kVBAStorageName("_VBA_PROJECT_CUR");

// The verifier stored (encrypted) in the FILEPASS records we write.
constexpr std::uint8_t kVerifier[16] = {0x51, 0x7A, 0x50, 0x72, 0x6F, 0x67, 0x33, 0x32,
                                        0xA5, 0x3C, 0x96, 0x0F, 0x1E, 0x87, 0x2D, 0xC3};

bool isContinueId(std::uint16_t id)
{
    return std::find(std::begin(kContinueIds), std::end(kContinueIds), id) != std::end(kContinueIds);
}

[[noreturn]] void unexpectedEnd()
{
    throw EXLSError("Unexpected end of file");
}

// The character count of a string to be written, refused when its count field can not hold it.
qint64 checkedCharCount(qint64 chars, qint64 most)
{
    // Callers cast the result to the width of the count field, where 300 characters in an 8-bit
    // field would silently become 44.
    if (chars > most)
        throw EXLSError(QString::asprintf("String of %lld characters is too long to be written "
                                          "(at most %lld)", static_cast<long long>(chars),
                                          static_cast<long long>(most)));
    return chars;
}

// The characters of a string buffer (first byte 1 = 16-bit characters), not empty.
qint64 bufferCharCount(const QByteArray &buffer, qint64 most)
{
    // A 9-byte buffer holds 4 characters when its first byte is 1, else 8.
    return checkedCharCount(buffer[0] == 1 ? (buffer.size() - 1) / 2 : buffer.size() - 1, most);
}

} // namespace

// ---- TExtraObjects --------------------------------------------------------------------------

TExtraObjects::TExtraObjects() : m_doc(std::make_unique<platform::cfb::Document>()) {}
TExtraObjects::~TExtraObjects() = default;

platform::cfb::Storage &TExtraObjects::Storage()
{
    return m_doc->root();
}

const platform::cfb::Storage &TExtraObjects::Storage() const
{
    return m_doc->root();
}

bool TExtraObjects::IsEmpty() const
{
    return m_doc->root().entries().empty();
}

void TExtraObjects::Clear()
{
    // The old document goes away here, and with it what references returned earlier by Storage()
    // point to.
    m_doc = std::make_unique<platform::cfb::Document>();
}

// ---- Opening and closing --------------------------------------------------------------------

TXLSStream::TXLSStream(TXLSVBAStorage *vba) : m_vba(vba) {}

TXLSStream::~TXLSStream()
{
    // Resets instead of closing, so a write that was not closed is dropped rather than saved.
    Reset();
}

// Returns to the state of a stream not yet opened. The VBA storage, the extra objects and the
// source and target devices are settings that outlast a file, so they are left alone.
void TXLSStream::Reset()
{
    m_doc.reset();
    m_data = QByteArray();
    m_pieces.clear();
    m_piecesSize = 0;
    m_lastPiece = 0;
    m_winFrom = m_winTo = 0;
    m_winBytes = nullptr;
    // The pieces and the window hold pointers into the mapping, so they are forgotten before it is
    // let go.
    m_mapping.reset();
    m_releasedTo = 0;
    m_populatedTo = 0;
    m_streamName.clear();
    m_version = xvNone;
    m_open = false;
    m_writing = false;
    m_plainStream = false;
    m_fileName.clear();
    m_pos = 0;
    m_partBytes = 0;
    m_headerPos = -1;
    // Zero or less means that Write does not split.
    m_maxPart = -1;
    m_lastHeaderEnd = -1;
    // A negative value tells BeginContinueRead that no header has been read yet.
    m_lastDataStart = -1;
    m_partEnd = 0;
    m_continueRead = false;
    m_decrypting = false;
    m_keyed = false;
    m_passwordDigest = {};
    // Matches no block number, so the first use of the cipher has to derive a key.
    m_currentBlock = -1;
    m_cipherPos = 0;
}

void TXLSStream::RequireOpen() const
{
    if (!m_open)
        throw EXLSError("[int] The record stream is not open");
}

void TXLSStream::RequireWritable() const
{
    if (!m_open || !m_writing)
        throw EXLSError("[int] The record stream is not open for writing");
}

namespace {

// A workbook is read only from a regular file (a FIFO or a device never ends or never
// answers) of a size a workbook can have.
void openWorkbookFile(QFile &f, const QString &fileName)
{
    QString reason;
    if (!platform::openRegularFile(f, fileName, kMaxWorkbookFileSize, QStringLiteral("a workbook"), reason))
        throw EPlatformError(QStringLiteral("Cannot open file \"%1\": %2").arg(fileName, reason));
}

} // namespace

// Chooses the reader by content, not by file extension: the first 8 bytes tell whether the file is
// a compound document. A source device skips this test and is taken for a compound document.
TExcelVersion TXLSStream::OpenRead(const QString &fileName)
{
    Close();
    if (!m_source) {
        QFile f;
        openWorkbookFile(f, fileName);
        if (!platform::cfb::Document::isCompoundData(f.read(8)))
            return OpenPlainRead(fileName);
    }
    return OpenStorageRead(fileName);
}

TExcelVersion TXLSStream::OpenPlainRead(const QString &fileName)
{
    Close();
    QFile f;
    openWorkbookFile(f, fileName);
    QByteArray bytes = f.readAll();
    // readAll returns what it got even after an error, so without this test a partly read file
    // would pass for a short workbook.
    if (f.error() != QFileDevice::NoError)
        throw EPlatformError(QStringLiteral("Cannot read file \"%1\": %2").arg(fileName, f.errorString()));
    m_data = std::move(bytes);
    m_plainStream = true;
    m_open = true;
    m_fileName = fileName;
    m_version = xvNone;
    // The version comes from the id of the first record, low byte first: bytes 09 02 give
    // xvExcel30. Any other start leaves xvNone with the stream open, so the caller has to judge
    // the returned version.
    if (m_data.size() >= 2 && std::uint8_t(m_data.at(0)) == 0x09) {
        switch (std::uint8_t(m_data.at(1))) {
        case 0x00: m_version = xvExcel21; break;
        case 0x02: m_version = xvExcel30; break;
        case 0x04: m_version = xvExcel40; break;
        default: break;
        }
    }
    m_pos = 0;
    return m_version;
}

TExcelVersion TXLSStream::OpenStorageRead(const QString &fileName)
{
    Close();
    std::unique_ptr<platform::cfb::Document> doc;
    if (m_source) {
        const QByteArray bytes = m_source->readAll();
        // Reading starts at the device's current position, so it is put back to the start for a
        // later open.
        m_source->seek(0);
        doc = platform::cfb::Document::fromBytes(bytes);
    } else {
        // A large workbook stream is read where the system keeps the file (not copied).
        doc = platform::cfb::Document::fromFile(fileName, [](const QString &name) {
            return name.compare(QLatin1String("workbook"), Qt::CaseInsensitive) == 0 ||
                   name.compare(QLatin1String("book"), Qt::CaseInsensitive) == 0;
        });
    }
    platform::cfb::Storage &root = doc->root();

    // The other root elements go along into the next document written.
    if (m_extra) {
        // Drops what an earlier open collected, so elements of two files do not mix.
        m_extra->Clear();
        root.copyTo(m_extra->Storage());
        for (const platform::cfb::Entry &e : m_extra->Storage().entries()) {
            // The workbook streams and the VBA storage are written anew by this class, so the kept
            // copies must not go along.
            const QString lower = e.name.toLower();
            if (lower == QLatin1String("book") || lower == QLatin1String("workbook") ||
                e.name == kVBAStorageName)
                m_extra->Storage().remove(e.name);
        }
    }

    QString book, workbook;
    for (const platform::cfb::Entry &e : root.entries()) {
        // Compared without case, but the name is remembered as the file spells it, for the look-up
        // below.
        const QString lower = e.name.toLower();
        if (!e.isStorage && lower == QLatin1String("book"))
            book = e.name;
        else if (!e.isStorage && lower == QLatin1String("workbook"))
            workbook = e.name;
        else if (e.isStorage && e.name == kVBAStorageName && m_keepVBA && m_vba)
            m_vba->ReadStorage(*root.storage(e.name));
    }
    if (book.isEmpty() && workbook.isEmpty())
        throw EXLSError("The file is not an Excel workbook");
    // When a file has both streams, Workbook wins. The version follows from the stream name alone,
    // not from the BOF record.
    const QString name = workbook.isEmpty() ? book : workbook;
    m_version = workbook.isEmpty() ? xvExcel50 : xvExcel97;
    const platform::cfb::Stream &stream = *root.stream(name);
    m_mapping = stream.mapping();
    if (!stream.pieces().empty()) {
        m_pieces.reserve(stream.pieces().size());
        for (const auto &[offset, length] : stream.pieces()) {
            // The running total serves as the start of each piece: lengths 4096 and 512 give
            // starts 0 and 4096 and a size of 4608.
            m_pieces.push_back({m_piecesSize, m_mapping->data() + offset, qint64(length)});
            m_piecesSize += qint64(length);
        }
    } else {
        m_data = stream.data();
    }
    m_doc = std::move(doc);
    m_fileName = fileName;
    // Set only now, so an exception further up leaves the stream closed.
    m_open = true;
    m_pos = 0;
    return m_version;
}

void TXLSStream::OpenStorageWrite(const QString &fileName, TExcelVersion version)
{
    Close();
    if (!m_target && fileName.isEmpty())
        throw EXLSError("Filename is missing");
    // Versions before xvExcel50 have no compound document; m_doc stays null and Close writes the
    // bare records.
    if (version >= xvExcel50) {
        auto doc = std::make_unique<platform::cfb::Document>();
        platform::cfb::Storage &root = doc->root();
        if (m_extra)
            m_extra->Storage().copyTo(root);
        // Only one workbook stream: a kept element of either name never survives beside it.
        root.remove(QStringLiteral("Book"));
        root.remove(QStringLiteral("Workbook"));
        m_streamName = version == xvExcel50 ? QStringLiteral("Book") : QStringLiteral("Workbook");
        // Created empty; the records collect in m_data and are moved in by Close.
        root.createStream(m_streamName);
        if (!root.stream(m_streamName))
            throw EXLSError("[int] The workbook stream could not be created");
        m_doc = std::move(doc);
    } else {
        m_plainStream = true;
    }
    m_version = version;
    m_fileName = fileName;
    m_writing = true;
    m_open = true;
    m_pos = 0;
}

// Finishes a write by putting the data out; after reading it only releases.
void TXLSStream::Close()
{
    if (!m_open) {
        // Also clears what a failed open may have left behind.
        Reset();
        return;
    }
    struct Guard {
        TXLSStream *s;
        // Runs on exceptions too: after a failed save the stream is closed and its data is gone,
        // so Close cannot be tried again.
        ~Guard() { s->Reset(); }
    } guard{this};
    if (!m_writing)
        return;

    if (m_doc) {
        platform::cfb::Stream *stream = m_doc->root().stream(m_streamName);
        if (!stream)
            throw EXLSError("[int] The workbook stream could not be created");
        stream->data() = std::move(m_data);
        m_data = QByteArray();
    }
    if (m_target) {
        const QByteArray bytes = m_doc ? m_doc->toBytes() : m_data;
        // A short write counts as a failure, as part of a workbook is of no use.
        if (m_target->write(bytes) != bytes.size())
            throw EPlatformError(QStringLiteral("Cannot write the workbook: %1").arg(m_target->errorString()));
    } else if (m_doc) {
        m_doc->saveToFile(m_fileName);
    } else {
        platform::atomicWriteFile(m_fileName, m_data);
    }
}

void TXLSStream::Abort()
{
    // Written data lives only in memory until Close, so dropping it leaves the destination file as
    // it was.
    Reset();
}

void TXLSStream::WriteVBAStorage()
{
    RequireWritable();
    // Has an effect only between OpenStorageWrite and Close, for a version with a compound
    // document.
    if (!m_doc || !m_vba || !m_vba->HasContent())
        return;
    m_vba->WriteStorage(m_doc->root().createStorage(kVBAStorageName));
}

qint64 TXLSStream::StreamSize() const
{
    return DataSize();
}

// ---- Raw access -----------------------------------------------------------------------------

void TXLSStream::RawRead(void *buffer, qint64 count)
{
    RequireOpen();
    if (count <= 0)
        return;
    // Seek may leave a reading position beyond the end, hence the test of m_pos. Subtracting
    // instead of adding keeps a huge count from overflowing.
    if (m_pos < 0 || m_pos > DataSize() || count > DataSize() - m_pos)
        unexpectedEnd();
    // Null here means that the bytes are spread over more than one piece, since the range was
    // checked above.
    if (const char *p = Span(m_pos, count))
        std::memcpy(buffer, p, std::size_t(count));
    else
        CopyOut(m_pos, buffer, count);
    m_pos += count;
}

// Returns a pointer to count adjoining bytes, or null when the range leaves the stream or crosses
// the end of a piece. It also remembers the piece found, which CopyOut uses, and the window that
// PeekInPlace tries first.
const char *TXLSStream::Span(qint64 at, qint64 count, std::size_t *piece)
{
    if (at < 0 || count < 0 || at > DataSize() || count > DataSize() - at)
        return nullptr;
    if (m_pieces.empty()) {
        // No window is kept while writing, because m_data may move when it grows.
        if (!m_writing) {
            m_winFrom = 0;
            m_winTo = m_data.size();
            m_winBytes = m_data.constData();
        }
        return m_data.constData() + at;
    }
    // Reading goes forwards: the piece of the last look-up, or the next one, nearly always.
    std::size_t k = m_lastPiece;
    if (k >= m_pieces.size() || at < m_pieces[k].start || at >= m_pieces[k].start + m_pieces[k].length) {
        if (k + 1 < m_pieces.size() && at >= m_pieces[k + 1].start &&
            at < m_pieces[k + 1].start + m_pieces[k + 1].length) {
            ++k;
        } else {
            // Finds the first piece that starts after the offset and steps back one: with starts 0
            // and 4096, offset 5000 gives piece 1.
            const auto after = std::upper_bound(m_pieces.begin(), m_pieces.end(), at,
                                                [](qint64 x, const TPiece &p) { return x < p.start; });
            if (after == m_pieces.begin())
                return nullptr;
            k = std::size_t(after - m_pieces.begin()) - 1;
        }
        m_lastPiece = k;
    }
    const TPiece &p = m_pieces[k];
    if (!m_writing) {
        m_winFrom = p.start;
        m_winTo = p.start + p.length;
        m_winBytes = p.bytes;
    }
    // In a piece of 4096 bytes, 200 bytes from 4000 do not fit, as 4000 is more than 3896.
    if (at - p.start > p.length - count)
        return nullptr;
    if (piece)
        *piece = k;
    return p.bytes + (at - p.start);
}

void TXLSStream::CopyOut(qint64 at, void *buffer, qint64 count)
{
    auto *out = static_cast<char *>(buffer);
    while (count > 0) {
        // The bytes up to the end of the piece at hand.
        qint64 n = count;
        // Asks for a single byte, which cannot cross a piece, mainly to have m_lastPiece set for
        // the offset.
        const char *p = Span(at, 1);
        if (!p)
            unexpectedEnd();
        if (!m_pieces.empty()) {
            const TPiece &piece = m_pieces[m_lastPiece];
            n = std::min(n, piece.start + piece.length - at);
        }
        std::memcpy(out, p, std::size_t(n));
        out += n;
        at += n;
        count -= n;
    }
}

void TXLSStream::RawWrite(const void *buffer, qint64 count)
{
    RequireWritable();
    if (count <= 0)
        return;
    // At the end the data grows; anywhere else existing bytes are overwritten, and only the part
    // beyond the end is added.
    if (m_pos == m_data.size()) {
        m_data.append(static_cast<const char *>(buffer), qsizetype(count));
    } else {
        if (m_pos + count > m_data.size())
            m_data.resize(qsizetype(m_pos + count));  // a gap after a seek reads as zeros
        std::memcpy(m_data.data() + m_pos, buffer, std::size_t(count));
    }
    m_pos += count;
}

qint64 TXLSStream::Seek(qint64 offset, int origin)
{
    RequireOpen();
    qint64 base = 0;
    switch (origin) {
    case 0: base = 0; break;
    case 1: base = m_pos; break;
    case 2: base = DataSize(); break;
    default: throw EXLSError("[int] Bad seek origin");
    }
    const qint64 to = base + offset;
    if (to < 0)
        throw EXLSError("[int] Seek before the start of the stream");
    // A writing stream is filled with zeros up to the new position. A reading one may stand past
    // its end, and the next RawRead throws.
    if (m_writing && to > m_data.size())
        m_data.append(QByteArray(qsizetype(to - m_data.size()), '\0'));
    m_pos = to;
    return m_pos;
}

// Overwrites two bytes without moving m_pos, for record lengths known only after the body is
// written.
void TXLSStream::Patch16(qint64 at, std::uint16_t value)
{
    if (at < 0 || at + 2 > m_data.size())
        throw EXLSError("[int] Record header position out of the stream");
    Store16(reinterpret_cast<std::uint8_t *>(m_data.data() + at), value);
}

// ---- Reading --------------------------------------------------------------------------------

qint64 TXLSStream::ReadPlain(void *buffer, qint64 count)
{
    return ReadJoined(static_cast<std::uint8_t *>(buffer), count, false);
}

qint64 TXLSStream::ReadUnencrypted(void *buffer, qint64 count)
{
    // The keystream follows the stream offset, so it stays in step by itself.
    return ReadPlain(buffer, count);
}

// Delivers exactly count bytes or throws; a count of zero or less gives 0. In continue mode the
// body is followed across record boundaries, so callers see one unbroken run of bytes.
qint64 TXLSStream::ReadJoined(std::uint8_t *buffer, qint64 count, bool decrypt)
{
    RequireOpen();
    if (count <= 0)
        return 0;
    // Plain streams are not deciphered here, whatever the caller asks.
    decrypt = decrypt && !m_plainStream;
    if (m_plainStream || !m_continueRead) {
        const qint64 at = m_pos;
        RawRead(buffer, count);
        if (decrypt)
            CryptAt(buffer, count, at);
        return count;
    }
    qint64 left = count;
    for (;;) {
        // With 10 bytes left in the part and 16 wanted, the first round takes 10 and the next 6
        // from the following record. A position at or past the part's end gives 0, and only the
        // header is read.
        const qint64 n = std::min(std::max<qint64>(m_partEnd - m_pos, 0), left);
        const qint64 at = m_pos;
        RawRead(buffer, n);
        // Works from the offset before the read, since RawRead has already moved m_pos.
        if (decrypt)
            CryptAt(buffer, n, at);
        buffer += n;
        left -= n;
        if (left == 0)
            return count;
        std::uint16_t id = 0, length = 0;
        if (ReadHeader(id, length) == 0)
            unexpectedEnd();
        if (!isContinueId(id))
            throw EXLSError("CONTINUE record is missing");
        m_partEnd = m_pos + length;
        // A CONTINUEFRT part starts with a header of its own, skipped on reading.
        if (id == XLSRec::CONTINUEFRT) {
            if (length < kFutureHeaderSize)
                throw EXLSError("CONTINUE record is missing");
            m_pos += kFutureHeaderSize;
        }
    }
}

// Lends the bytes without copying, and moves on. Null leaves the position alone and means that the
// caller has to read into a buffer: deciphered or joined bytes do not exist in the stream as such.
const std::uint8_t *TXLSStream::ReadInPlace(qint64 count, TSharedBytes &holder)
{
    if (!m_open || m_writing || m_continueRead || (m_decrypting && !m_plainStream) || count <= 0)
        return nullptr;
    std::size_t piece = 0;
    const auto *p = reinterpret_cast<const std::uint8_t *>(Span(m_pos, count, &piece));
    if (!p)
        return nullptr;
    m_pos += count;
    if (m_pieces.empty())
        holder = {m_data, m_mapping};
    else
        holder = {QByteArray::fromRawData(m_pieces[piece].bytes, qsizetype(m_pieces[piece].length)), m_mapping};
    return p;
}

const std::uint8_t *TXLSStream::PeekInPlace(qint64 count)
{
    if (!m_open || m_writing || m_continueRead || (m_decrypting && !m_plainStream) || count <= 0)
        return nullptr;
    // The quick way, without a search through the pieces. After Reset the window is empty, so the
    // first call goes on to Span.
    if (m_pos >= m_winFrom && count <= m_winTo - m_pos)
        return reinterpret_cast<const std::uint8_t *>(m_winBytes + (m_pos - m_winFrom));
    return reinterpret_cast<const std::uint8_t *>(Span(m_pos, count, nullptr));
}

void TXLSStream::CheckSource() const
{
    // A mapped file can fail at a mere memory access, where no read call could report it, so the
    // mapping is asked afterwards.
    if (m_mapping && m_mapping->faulted())
        throw EPlatformError(QStringLiteral("Cannot read file \"%1\": it was changed or could not be read "
                                            "while it was being read").arg(m_fileName));
}

// Returns 4 with id and length set, or 0 at the end of the stream with both untouched.
int TXLSStream::readHeaderSlow(std::uint16_t &id, std::uint16_t &length)
{
    RequireOpen();
    CheckSource();
    const qint64 left = DataSize() - m_pos;
    if (left <= 0)
        return 0;
    if (left < 4) {
        // Zero bytes after the last record pad the stream (some writers round its size up);
        // anything else is a header cut short.
        char tail[4] = {};
        // Copied without moving m_pos, so a repeated call finds the same tail.
        CopyOut(m_pos, tail, left);
        for (qint64 k = 0; k < left; ++k)
            if (tail[k] != 0)
                unexpectedEnd();
        return 0;
    }
    std::uint8_t h[4];
    RawRead(h, 4);
    id = Load16(h);
    length = Load16(h + 2);
    m_lastDataStart = m_pos;
    // The body's bounds are kept for BeginContinueRead. The end is not compared with the stream
    // size here; reading past the end throws later.
    m_lastHeaderEnd = m_pos + length;
    return 4;
}

template <class Visit> void TXLSStream::forMapped(qint64 from, qint64 to, const Visit &span) const
{
    if (m_pieces.empty())
        span(std::uint64_t(from), std::uint64_t(to));
    for (const TPiece &p : m_pieces) {
        // Each piece's share of the span, where the mapping has it.
        const qint64 b = std::max(from, p.start), e = std::min(to, p.start + p.length);
        // A piece outside the span gives an empty range and is passed over.
        if (b < e) {
            const auto at = std::uint64_t(p.bytes - m_mapping->data());
            span(at + std::uint64_t(b - p.start), at + std::uint64_t(e - p.start));
        }
    }
}

void TXLSStream::releaseBehindSlow()
{
    // The last kKeepBehind bytes stay for steps back. As the threshold includes both amounts, each
    // release covers at least kReleaseStep bytes.
    if (m_pos - m_releasedTo >= kReleaseStep + kKeepBehind) {
        const qint64 end = m_pos - kKeepBehind;
        forMapped(m_releasedTo, end, [this](std::uint64_t b, std::uint64_t e) { m_mapping->release(b, e); });
        m_releasedTo = end;
    }
    ReadAhead();
}

void TXLSStream::ReadAhead()
{
    // What comes next is brought in ahead of the reader, a step at a time, instead of a page
    // fault each few pages.
    if (m_mapping && m_pos >= m_populatedTo - kReadAhead / 2) {
        // Starts where the last step ended, so the same range is not requested twice in forward
        // reading.
        const qint64 from = std::max(m_pos, m_populatedTo), to = std::min(m_pos + kReadAhead, DataSize());
        if (from < to)
            forMapped(from, to, [this](std::uint64_t b, std::uint64_t e) { m_mapping->populate(b, e); });
        // The maximum keeps the mark from falling back after a seek towards the start.
        m_populatedTo = std::max(m_populatedTo, to);
    }
}

// Leaves the position alone; 0 means that not even a whole header is left.
std::uint16_t TXLSStream::PeekRecId()
{
    RequireOpen();
    if (m_pos < 0 || DataSize() - m_pos < 4)
        return 0;
    std::uint8_t id[2];
    CopyOut(m_pos, id, 2);
    return Load16(id);
}

std::uint16_t TXLSStream::PeekEscherRecType()
{
    RequireOpen();
    // The read may step into a following CONTINUE record, so the part bounds are saved with the
    // position. The cipher needs no saving: CryptAt derives the key again when the offset goes
    // back.
    const qint64 pos = m_pos, partEnd = m_partEnd, lastStart = m_lastDataStart,
                 lastEnd = m_lastHeaderEnd;
    std::uint8_t b[4];
    bool ok = true;
    try {
        Read(b, 4);
    } catch (const EXLSError &) {
        ok = false;
    }
    m_pos = pos;
    m_partEnd = partEnd;
    m_lastDataStart = lastStart;
    m_lastHeaderEnd = lastEnd;
    // The type stands in bytes 2 and 3, as WriteEscherHeader lays them out. A failed read gives 0.
    return ok ? Load16(b + 2) : 0;
}

QString TXLSStream::ReadUnicodeString(int count, int *bytesRead)
{
    if (count < 0)
        throw EXLSError("[int] Negative string length");
    std::uint8_t option = 0;
    Read(&option, 1);
    // Any option byte other than 1 is taken as 8-bit characters. The byte is read even when count
    // is 0.
    const int width = option == 1 ? 2 : 1;
    // Read piece by piece: a count taken from a file never allocates more than the stream holds.
    QString text;
    std::uint8_t piece[4096];
    for (int done = 0; done < count;) {
        // A round takes at most 2048 wide or 4096 narrow characters.
        const int k = std::min<int>(count - done, int(sizeof piece) / width);
        Read(piece, qint64(k) * width);
        if (width == 2) {
            for (int i = 0; i < k; ++i)
                text.append(QChar(Load16(piece + 2 * i)));
        } else {
            text.append(QLatin1String(reinterpret_cast<const char *>(piece), k));
        }
        done += k;
    }
    if (bytesRead)
        *bytesRead = width * count + 1;
    return text;
}

// Turns on joining for the reads that follow, and does not nest; pair it with EndContinueRead.
void TXLSStream::BeginContinueRead()
{
    if (m_continueRead)
        throw EXLSError("CONTINUE read active");
    m_continueRead = true;
    // The part ends where the record read last ends; a caller that framed the record itself
    // gets the format's largest part.
    if (m_lastDataStart >= 0 && m_pos >= m_lastDataStart && m_pos <= m_lastHeaderEnd)
        m_partEnd = m_lastHeaderEnd;
    else
        m_partEnd = m_pos + MAXRECSIZE_97;
}

void TXLSStream::EndContinueRead()
{
    // The position stays where reading stopped, so any rest of the part is still ahead.
    m_continueRead = false;
}

// ---- Writing --------------------------------------------------------------------------------

void TXLSStream::Write(const void *buffer, qint64 count)
{
    if (count <= 0)
        return;
    // Positive only between BeginWriteContinued and EndWriteContinued.
    if (m_maxPart > 0) {
        WriteContinued(static_cast<const std::uint8_t *>(buffer), count);
    } else {
        RawWrite(buffer, count);
        m_partBytes += count;
    }
}

void TXLSStream::ReserveWrite(qint64 count)
{
    RequireWritable();
    if (count > 0)
        platform::reserveLargeFill(m_data, m_pos + count);
}

void TXLSStream::WriteDirect(const void *buffer, qint64 count)
{
    // Bypasses splitting, and the bytes are not counted into the current part.
    RawWrite(buffer, count);
}

void TXLSStream::WriteContinued(const std::uint8_t *buffer, qint64 count)
{
    // With parts of at most 8224 bytes and 8000 written, 500 more put 224 into this part and 276
    // into a CONTINUE record. A part filled exactly stays open, so no empty CONTINUE follows it.
    while (m_partBytes + count > m_maxPart) {
        const qint64 room = std::max<qint64>(m_maxPart - m_partBytes, 0);
        const qint64 back = m_pos;
        // The part is about to be full, so its header gets the largest length.
        Patch16(m_headerPos + 2, std::uint16_t(m_maxPart));
        m_pos = back;
        RawWrite(buffer, room);
        buffer += room;
        count -= room;
        // Taken before the header is written, so the length of 0 can be patched when this part
        // ends.
        m_headerPos = m_pos;
        WriteHeader(XLSRec::CONTINUE, 0);
        m_partBytes = 0;
    }
    RawWrite(buffer, count);
    m_partBytes += count;
}

void TXLSStream::WriteHeader(std::uint16_t id, std::uint16_t length)
{
    std::uint8_t h[4];
    Store16(h, id);
    Store16(h + 2, length);
    // Goes past Write so that the header neither counts as part of the body nor gets split.
    RawWrite(h, 4);
}

void TXLSStream::WriteRecord(std::uint16_t id, const void *buffer, int length)
{
    if (length < 0 || length > 0xFFFF)
        throw EXLSError("[int] Bad record length");
    WriteHeader(id, std::uint16_t(length));
    Write(buffer, length);
}

void TXLSStream::WriteWordRecord(std::uint16_t id, std::uint16_t value)
{
    WriteHeader(id, 2);
    WriteWord(value);
}

void TXLSStream::WriteLongword(std::uint32_t value)
{
    // Low byte first on any machine: 0x12345678 is stored as 78 56 34 12.
    const std::uint8_t b[4] = {std::uint8_t(value), std::uint8_t(value >> 8),
                               std::uint8_t(value >> 16), std::uint8_t(value >> 24)};
    Write(b, 4);
}

void TXLSStream::WriteWord(std::uint16_t value)
{
    std::uint8_t b[2];
    Store16(b, value);
    Write(b, 2);
}

void TXLSStream::WriteByte(std::uint8_t value)
{
    Write(&value, 1);
}

void TXLSStream::WriteStringBuf16(const QByteArray &buffer)
{
    if (buffer.isEmpty()) {
        // An empty string is its count alone, without the flag byte.
        WriteWord(0);
        return;
    }
    // The count is in characters while the whole buffer follows: 01 41 00 42 00 is written as
    // count 2 and then those five bytes.
    WriteWord(std::uint16_t(bufferCharCount(buffer, 0xFFFF)));
    Write(buffer.constData(), buffer.size());
}

void TXLSStream::WriteStringBuf8(const QByteArray &buffer)
{
    if (buffer.isEmpty()) {
        WriteByte(0);
        return;
    }
    // As in the 16-bit form, but more than 255 characters are refused.
    WriteByte(std::uint8_t(bufferCharCount(buffer, 0xFF)));
    Write(buffer.constData(), buffer.size());
}

void TXLSStream::WriteWideString(const QString &text, bool withCount)
{
    if (withCount)
        WriteWord(std::uint16_t(checkedCharCount(text.size(), 0xFFFF)));
    // Without characters nothing follows the count, not even an option byte.
    if (text.isEmpty())
        return;
    const QByteArray bytes = WideStringToExcelStr(text);
    Write(bytes.constData(), bytes.size());
}

// Has to come directly before the WriteHeader of the record, because the current position is
// remembered as the place of its header. Then come the body writes and EndWriteContinued.
void TXLSStream::BeginWriteContinued(int maxPartSize)
{
    if (maxPartSize > 0xFFFF)
        throw EXLSError("[int] Record part size over 65535");
    m_maxPart = maxPartSize;
    m_partBytes = 0;
    m_headerPos = m_pos;
}

void TXLSStream::EndWriteContinued()
{
    // With no bytes in the part, the header keeps the length it was written with.
    if (m_partBytes > 0) {
        // Possible only when the size given at the start was zero or less, which turns splitting
        // off.
        if (m_partBytes > 0xFFFF)
            throw EXLSError("[int] Record part longer than 65535 bytes");
        const qint64 back = m_pos;
        Patch16(m_headerPos + 2, std::uint16_t(m_partBytes));
        m_pos = back;
    }
    m_maxPart = -1;
}

void TXLSStream::WriteLongRecord(std::uint16_t id, const void *buffer, qint64 length)
{
    if (length < 0)
        throw EXLSError("[int] Bad record length");
    const auto *p = static_cast<const std::uint8_t *>(buffer);
    // All lengths are known beforehand, so no header needs patching. Ten bytes over the limit give
    // one full record and a CONTINUE of 10, and a length of 0 still writes the header.
    qint64 part = std::min<qint64>(length, MAXRECSIZE_97);
    WriteHeader(id, std::uint16_t(part));
    RawWrite(p, part);
    for (qint64 done = part; done < length; done += part) {
        part = std::min<qint64>(length - done, MAXRECSIZE_97);
        WriteHeader(XLSRec::CONTINUE, std::uint16_t(part));
        RawWrite(p + done, part);
    }
}

void TXLSStream::WriteEscherHeader(int version, int instance, std::uint16_t recType,
                                   std::uint32_t length)
{
    std::uint8_t h[8];
    // The version takes the low 4 bits and the instance the 12 above: version 15 with instance 1
    // gives 0x001F.
    Store16(h, std::uint16_t((version & 0x0F) | (instance << 4)));
    Store16(h + 2, recType);
    h[4] = std::uint8_t(length);
    h[5] = std::uint8_t(length >> 8);
    h[6] = std::uint8_t(length >> 16);
    h[7] = std::uint8_t(length >> 24);
    Write(h, 8);
}

void TXLSStream::WriteWords4(std::uint16_t w1, std::uint16_t w2, std::uint16_t w3, std::uint16_t w4)
{
    if (m_version > xvExcel97)
        throw EXLSError("Unhandled Excel version");
    std::uint8_t b[8];
    Store16(b, w1);
    Store16(b + 2, w2);
    Store16(b + 4, w3);
    Store16(b + 6, w4);
    Write(b, 8);
}

std::function<void(std::uint16_t, const QByteArray &)> TXLSStream::RecordSink()
{
    // The function holds a pointer to this stream, so it must not be used after the stream is
    // gone.
    return [this](std::uint16_t id, const QByteArray &data) {
        WriteLongRecord(id, data.constData(), data.size());
    };
}

// ---- Encryption -----------------------------------------------------------------------------

void TXLSStream::KeyBlock(std::uint32_t block)
{
    const TMD5Digest key = MakeRC4BlockKey(m_passwordDigest.data(), block);
    RC4Init(m_rc4, key.data(), key.size());
    m_currentBlock = block;
    // The new keystream starts at the first byte of the block, wherever the data begins.
    m_cipherPos = qint64(block) * kCipherBlock;
}

// Enciphers and deciphers alike, since RC4 combines data and keystream by exclusive or. For 1000
// bytes at offset 2500, block 2 is keyed at 2048, 452 keystream bytes are skipped and 572 bytes
// processed; the other 428 follow under the key of block 3.
void TXLSStream::CryptAt(std::uint8_t *data, qint64 count, qint64 offset)
{
    if (!m_keyed)
        throw EXLSError("[int] The cipher is not keyed");
    while (count > 0) {
        const qint64 block = offset / kCipherBlock;
        // RC4 only runs forwards, so an offset already passed needs the block keyed anew.
        if (block != m_currentBlock || m_cipherPos > offset)
            KeyBlock(std::uint32_t(block));
        // Every byte before the offset in this block consumes keystream, plain bytes too.
        std::uint8_t skip[kCipherBlock];
        const qint64 gap = offset - m_cipherPos;
        RC4Crypt(m_rc4, skip, std::size_t(gap));
        const qint64 n = std::min(count, (block + 1) * kCipherBlock - offset);
        RC4Crypt(m_rc4, data, std::size_t(n));
        m_cipherPos = offset + n;
        data += n;
        offset += n;
        count -= n;
    }
}

bool TXLSStream::SetReadPassword(const std::uint8_t *filePass, int length, const QString &password)
{
    if (!filePass || length < FILEPASS_RC4_SIZE)
        throw EXLSError("FILEPASS record is too short");
    // The body has the salt at 6, and at 22 the enciphered verifier and its hash, 16 bytes each.
    const TMD5Digest digest = MakeRC4PasswordDigest(password, filePass + 6);
    std::uint8_t check[32];
    std::memcpy(check, filePass + 22, 32);
    TRC4State rc4;
    const TMD5Digest key0 = MakeRC4BlockKey(digest.data(), 0);
    RC4Init(rc4, key0.data(), key0.size());
    // Both halves are deciphered in one run, as the hash continues the keystream of the verifier.
    RC4Crypt(rc4, check, sizeof check);
    const TMD5Digest hash = TMD5::Hash(check, 16);
    // A wrong password returns before any member is set, so another one can be tried.
    if (std::memcmp(hash.data(), check + 16, 16) != 0)
        return false;
    m_passwordDigest = digest;
    m_keyed = true;
    m_decrypting = true;
    m_currentBlock = -1;
    m_cipherPos = 0;
    return true;
}

// Fills 54 bytes of the caller's buffer and keys the cipher for CryptRecords. The caller writes
// them as the record after the first BOF.
void TXLSStream::MakeFilePass(std::uint8_t *filePass, const QString &password)
{
    std::uint8_t salt[16];
    QRandomGenerator::system()->generate(std::begin(salt), std::end(salt));
    m_passwordDigest = MakeRC4PasswordDigest(password, salt);
    m_keyed = true;
    m_currentBlock = -1;
    m_cipherPos = 0;

    std::uint8_t secret[32];
    std::memcpy(secret, kVerifier, 16);
    const TMD5Digest hash = TMD5::Hash(kVerifier, 16);
    std::memcpy(secret + 16, hash.data(), 16);
    TRC4State rc4;
    const TMD5Digest key0 = MakeRC4BlockKey(m_passwordDigest.data(), 0);
    RC4Init(rc4, key0.data(), key0.size());
    // One run over verifier and hash, matching the order in which SetReadPassword deciphers them.
    RC4Crypt(rc4, secret, sizeof secret);

    Store16(filePass, 1);      // RC4
    Store16(filePass + 2, 1);  // version 1.1
    Store16(filePass + 4, 1);
    std::memcpy(filePass + 6, salt, 16);
    std::memcpy(filePass + 22, secret, 32);
}

// Enciphers the finished records in place. Lengths and offsets inside bodies must be final by now,
// since a later patch would put plain bytes among enciphered ones. A second call would undo the
// first.
void TXLSStream::CryptRecords()
{
    RequireWritable();
    if (!m_keyed)
        throw EXLSError("[int] CryptRecords without a FILEPASS record");
    m_pos = 0;
    std::uint16_t id = 0, length = 0;
    // BOF and FILEPASS stay as they are.
    for (int k = 0; k < 2; ++k) {
        if (ReadHeader(id, length) == 0 || m_pos + length > m_data.size())
            unexpectedEnd();
        if (k == 1 && id != XLSRec::FILEPASS)
            throw EXLSError("[int] FILEPASS record expected after the first BOF");
        m_pos += length;
    }
    bool firstWithData = true;
    while (ReadHeader(id, length) == 4) {
        const qint64 at = m_pos;
        // Checked before enciphering, which works directly on the memory of m_data.
        if (at + length > m_data.size())
            unexpectedEnd();
        m_pos += length;
        // Only the low byte of the id counts, so 0x0009, 0x0209 and 0x0809 all match.
        if ((id & 0xFF) == 0x09 || length == 0)
            continue;  // BOF records are stored in plain
        if (firstWithData) {
            firstWithData = false;  // INTERFACEHDR is stored in plain
            continue;
        }
        // The sheet offset of a BOUNDSHEET record stays in plain.
        const qint64 skip = id == XLSRec::BOUNDSHEET ? std::min<qint64>(4, length) : 0;
        // The offset moves along with the skipped bytes: for a BOUNDSHEET body of 20 bytes at
        // 2000, 16 bytes are enciphered with the keystream from 2004 on.
        CryptAt(reinterpret_cast<std::uint8_t *>(m_data.data()) + at + skip, length - skip, at + skip);
    }
}
