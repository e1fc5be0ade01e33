/*
 * Reads, expands and changes zip archives held in a file or in another seekable device. Opening
 * looks backwards for an end record and takes the central directory it points to, or walks the
 * local headers from the start when no record holds together. An entry's data are then expanded in
 * pieces, in the caller or on a thread of their own, and checked against the size and CRC of the
 * directory. A change either works in place, writing over the old directory and putting a new one
 * after the data, or builds the archive in a temporary stream and copies it back. The list of
 * entries, the end record and the device position belong together: local data lie before the
 * directory offset, and after a failed removal or rebuild the list is loaded again from the
 * stream.
 */
#include "XLSZip.h"

#include "../XLSByteReader.h"
#include "../XLSError.h"
#include "platform/CodePage.h"
#include "platform/InputFile.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QTemporaryFile>

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace {

// Signatures as they read with the low byte first: 0x04034B50 stands in the archive as the bytes
// 50 4B 03 04, which is "PK" followed by 3 and 4.
constexpr std::uint32_t kLocalSig = 0x04034B50;
constexpr std::uint32_t kCentralSig = 0x02014B50;
constexpr std::uint32_t kEndSig = 0x06054B50;
constexpr std::uint32_t kDescriptorSig = 0x08074B50;
// Sizes of the fixed parts of the records. The name, extra field and comment follow them, so an
// offset past a record is this size plus the lengths stored in it. They must agree with the field
// offsets in the parse functions, for example the last central field at 42 plus its 4 bytes makes
// 46.
constexpr int kLocalSize = 30;
constexpr int kCentralSize = 46;
constexpr int kEndSize = 22;
// The unit of copying and expanding, and the upper bound of the windows in which FindDescriptor
// searches.
constexpr qint64 kChunk = 64 * 1024;
// How far before the end the end record is looked for: the three search windows of 256,
// 1024 and 65536 bytes.
constexpr qint64 kEndSearch = 256 + 1024 + 65536;
// Candidate end records whose central directory is parsed in full before giving up.
constexpr int kMaxEndCandidates = 32;

// Writes the low byte first whatever the byte order of the machine: 0x0800 becomes 00 08.
void put16(QByteArray &b, std::uint16_t v)
{
    b.append(char(v & 0xFF));
    b.append(char(v >> 8));
}

// Low byte first as in put16, taken out by shifts of 0, 8, 16 and 24 bits.
void put32(QByteArray &b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.append(char((v >> (8 * i)) & 0xFF));
}

// Raises EXLSError, the type the handlers in RemoveFast, RebuildInPlace and AddEntry catch to
// bring the list and the stream back together. An error of another type would pass them by.
[[noreturn]] void fail(const QString &message)
{
    throw EXLSError(message);
}

// Gives exactly count bytes or raises, so callers may index into the result without checking its
// size. It moves the device's position, so code that writes to the same device must seek again
// afterwards.
QByteArray readAt(QIODevice &d, qint64 pos, qint64 count)
{
    if (count < 0 || !d.seek(pos))
        fail(QStringLiteral("Cannot read zip archive"));
    QByteArray b = d.read(count);
    if (b.size() != count)
        fail(QStringLiteral("Cannot read zip archive"));
    return b;
}

// A short write counts as a failure, since the offsets computed for what follows assume that the
// whole block is there.
void writeAll(QIODevice &d, const QByteArray &b)
{
    if (d.write(b) != b.size())
        fail(QStringLiteral("Cannot write zip archive"));
}

void seekTo(QIODevice &d, qint64 pos)
{
    if (!d.seek(pos))
        fail(QStringLiteral("Cannot write zip archive"));
}

// Cuts the device at size.
void truncateAt(QIODevice &d, qint64 size)
{
    // A device that is already short enough is left alone and never grown, so a device of a kind
    // not handled below still works as long as the archive does not shrink.
    if (d.size() <= size)
        return;
    if (auto *f = qobject_cast<QFileDevice *>(&d)) {
        if (!f->resize(size))
            fail(QStringLiteral("Cannot write zip archive"));
        return;
    }
    // The byte array behind the buffer is resized directly, which the buffer's own position does
    // not follow. The position is therefore put back, at the new end if it lay beyond: position
    // 900 with a cut at 700 becomes 700.
    if (auto *b = qobject_cast<QBuffer *>(&d)) {
        const qint64 pos = b->pos();
        b->buffer().resize(size);
        b->seek(std::min(pos, size));
        return;
    }
    fail(QStringLiteral("The zip archive stream cannot be shortened"));
}

// Copies count bytes from src at from to dst at its position.
void copyBytes(QIODevice &src, qint64 from, qint64 count, QIODevice &dst)
{
    // The target is written at its own position and never sought, so source and target must be
    // different devices: each read would otherwise move the place of the next write.
    while (count > 0) {
        const qint64 n = std::min(count, kChunk);
        writeAll(dst, readAt(src, from, n));
        from += n;
        count -= n;
    }
}

// Moves count bytes of one device from from down to to (to < from).
void moveDown(QIODevice &d, qint64 from, qint64 to, qint64 count)
{
    // The blocks go in ascending order and each is read whole before it is written, so the ranges
    // may overlap. Moving from 100000 to 40000, the first block is written to 40000 up to 105536,
    // which covers only source bytes already read.
    while (count > 0) {
        const qint64 n = std::min(count, kChunk);
        const QByteArray b = readAt(d, from, n);
        seekTo(d, to);
        writeAll(d, b);
        from += n;
        to += n;
        count -= n;
    }
}

// Progress events take int values, so a size of 3 GiB is reported as 2147483647 instead of
// wrapping to a negative number.
int clampInt(qint64 v)
{
    return int(std::clamp<qint64>(v, 0, INT_MAX));
}

// Needs 46 readable bytes at p. The signature is only copied here, so the caller has to compare it
// before it believes the other fields.
TZipCentralRecord parseCentral(const char *p)
{
    TZipCentralRecord r;
    r.Signature = Load32(p);
    r.VersionMadeBy = Load16(p + 4);
    r.VersionNeeded = Load16(p + 6);
    r.Flags = Load16(p + 8);
    r.Method = Load16(p + 10);
    r.ModTime = Load16(p + 12);
    r.ModDate = Load16(p + 14);
    r.Crc32 = Load32(p + 16);
    r.CompressedSize = Load32(p + 20);
    r.UncompressedSize = Load32(p + 24);
    r.FileNameLength = Load16(p + 28);
    r.ExtraFieldLength = Load16(p + 30);
    r.FileCommentLength = Load16(p + 32);
    r.DiskNumberStart = Load16(p + 34);
    r.InternalAttributes = Load16(p + 36);
    r.ExternalAttributes = Load32(p + 38);
    r.LocalHeaderOffset = Load32(p + 42);
    return r;
}

// Needs 30 readable bytes at p. The sizes and CRC may not be the final ones: when bit 3 of the
// flags is set they follow the data in a descriptor.
TZipLocalHeader parseLocal(const char *p)
{
    TZipLocalHeader h;
    h.Signature = Load32(p);
    h.VersionNeeded = Load16(p + 4);
    h.Flags = Load16(p + 6);
    h.Method = Load16(p + 8);
    h.ModTime = Load16(p + 10);
    h.ModDate = Load16(p + 12);
    h.Crc32 = Load32(p + 14);
    h.CompressedSize = Load32(p + 18);
    h.UncompressedSize = Load32(p + 22);
    h.FileNameLength = Load16(p + 26);
    h.ExtraFieldLength = Load16(p + 28);
    return h;
}

TZipEndRecord parseEnd(const char *p)
{
    TZipEndRecord r;
    r.Signature = Load32(p);
    r.DiskNumber = Load16(p + 4);
    r.CentralDirDisk = Load16(p + 6);
    r.EntriesOnDisk = Load16(p + 8);
    r.TotalEntries = Load16(p + 10);
    r.CentralDirSize = Load32(p + 12);
    r.CentralDirOffset = Load32(p + 16);
    r.CommentLength = Load16(p + 20);
    return r;
}

// The three lengths come from the byte arrays and not from the length fields of the record, so
// they always match what is appended. The caller must have set the local header offset to its
// final value before this.
QByteArray centralBytes(const TXLSZipEntry &e)
{
    const TZipCentralRecord &r = e.Central;
    QByteArray b;
    b.reserve(kCentralSize + e.CentralFileName.size() + e.CentralExtraField.size()
              + e.CentralComment.size());
    put32(b, kCentralSig);
    put16(b, r.VersionMadeBy);
    put16(b, r.VersionNeeded);
    put16(b, r.Flags);
    put16(b, r.Method);
    put16(b, r.ModTime);
    put16(b, r.ModDate);
    put32(b, r.Crc32);
    put32(b, r.CompressedSize);
    put32(b, r.UncompressedSize);
    put16(b, std::uint16_t(e.CentralFileName.size()));
    put16(b, std::uint16_t(e.CentralExtraField.size()));
    put16(b, std::uint16_t(e.CentralComment.size()));
    put16(b, r.DiskNumberStart);
    put16(b, r.InternalAttributes);
    put32(b, r.ExternalAttributes);
    put32(b, r.LocalHeaderOffset);
    b += e.CentralFileName;
    b += e.CentralExtraField;
    b += e.CentralComment;
    return b;
}

// As with the central record, the lengths are those of the given arrays. The data must follow
// directly, because DataOffset() counts 30 bytes plus the name and the extra field.
QByteArray localBytes(const TZipLocalHeader &h, const QByteArray &name, const QByteArray &extra)
{
    QByteArray b;
    b.reserve(kLocalSize + name.size() + extra.size());
    put32(b, kLocalSig);
    put16(b, h.VersionNeeded);
    put16(b, h.Flags);
    put16(b, h.Method);
    put16(b, h.ModTime);
    put16(b, h.ModDate);
    put32(b, h.Crc32);
    put32(b, h.CompressedSize);
    put32(b, h.UncompressedSize);
    put16(b, std::uint16_t(name.size()));
    put16(b, std::uint16_t(extra.size()));
    b += name;
    b += extra;
    return b;
}

// Gives the 22 fixed bytes only. The archive comment is not part of it: the caller writes it right
// after, with the same length as CommentLength.
QByteArray endBytes(const TZipEndRecord &r)
{
    QByteArray b;
    put32(b, kEndSig);
    put16(b, r.DiskNumber);
    put16(b, r.CentralDirDisk);
    put16(b, r.EntriesOnDisk);
    put16(b, r.TotalEntries);
    put32(b, r.CentralDirSize);
    put32(b, r.CentralDirOffset);
    put16(b, r.CommentLength);
    return b;
}

// Packs hour, minute and half seconds into 5, 6 and 5 bits, and the years since 1980, month and
// day into 7, 4 and 5 bits. 2024-03-15 13:45:30 gives the time 13*2048 + 45*32 + 15 = 28079 and
// the date 44*512 + 3*32 + 15 = 22639. An odd second is rounded down.
void toDosTime(const QDateTime &when, std::uint16_t &time, std::uint16_t &date)
{
    QDateTime t = when.isValid() ? when.toLocalTime() : QDateTime::currentDateTime();
    const QDate d = t.date();
    // Seven bits hold the years 1980 to 2107. A date outside them would spill into other bits, so
    // it is replaced by the first date the format knows.
    if (d.year() < 1980 || d.year() > 2107) {
        time = 0;
        date = (1 << 5) | 1;  // 1980-01-01
        return;
    }
    const QTime tm = t.time();
    time = std::uint16_t((tm.hour() << 11) | (tm.minute() << 5) | (tm.second() / 2));
    date = std::uint16_t(((d.year() - 1980) << 9) | (d.month() << 5) | d.day());
}

// Sets bit 0x800 in flags when the name is stored as UTF-8 and leaves flags alone for plain ASCII.
// The caller must put these flags in both the local and the central record, as FileName() decides
// by that bit how to decode.
QByteArray encodeName(const QString &name, std::uint16_t &flags)
{
    bool ascii = true;
    for (QChar c : name)
        if (c.unicode() >= 0x80)
            ascii = false;
    if (ascii)
        return name.toLatin1();
    flags |= 0x800;
    return name.toUtf8();
}

QString stripLeadingSlashes(const QString &s)
{
    qsizetype i = 0;
    while (i < s.size() && s.at(i) == QLatin1Char('/'))
        ++i;
    return s.mid(i);
}

// Text of names and comments stored without the UTF-8 flag: UTF-8 when the bytes are valid
// UTF-8 (as zip writers on Linux store them), else the system code page.
QString decodeText(const QByteArray &bytes)
{
    bool ascii = true;
    for (char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80)
            ascii = false;
    if (ascii)
        return QString::fromLatin1(bytes);
    // Stateless makes a sequence cut off at the end of the bytes an error. Otherwise the decoder
    // would hold it back for a next call, and the text would pass as valid UTF-8.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(bytes);
    return utf8.hasError() ? platform::codepage::toUnicode(bytes) : text;
}

} // namespace

// ---------------------------------------------------------------------------------------------

QString TXLSZipEntry::FileName() const
{
    if (Central.Flags & 0x800)
        return QString::fromUtf8(CentralFileName);
    return decodeText(CentralFileName);
}

QDateTime TXLSZipEntry::Date() const
{
    const int day = Central.ModDate & 0x1F;
    const int month = (Central.ModDate >> 5) & 0x0F;
    const int year = 1980 + (Central.ModDate >> 9);
    const QDate d(year, month, day);
    const QTime t((Central.ModTime >> 11) & 0x1F, (Central.ModTime >> 5) & 0x3F,
                  (Central.ModTime & 0x1F) * 2);
    if (!d.isValid() || !t.isValid())
        return QDateTime();
    return QDateTime(d, t);
}

// For deflated data, bits 1 and 2 of the flags tell how the writer compressed: flags of 4 give (4
// >> 1) & 3 = 2, which is ctFast. With other methods, stored entries included, these bits are not
// looked at.
TZipCompressionType TXLSZipEntry::CompressionType() const
{
    if (Central.Method != 8 && Central.Method != 9)
        return TZipCompressionType::ctUnknown;
    switch ((Central.Flags >> 1) & 3) {
    case 0: return TZipCompressionType::ctNormal;
    case 1: return TZipCompressionType::ctMaximum;
    case 2: return TZipCompressionType::ctFast;
    default: return TZipCompressionType::ctSuperFast;
    }
}

// Uses the lengths of the local name and extra field, which may differ from those in the central
// record. They are filled in only when the local header was read, so the result has a meaning only
// while LocalValid is true. The sum is made in 64 bits because an offset near 4 GiB would wrap in
// 32.
std::uint64_t TXLSZipEntry::DataOffset() const
{
    return std::uint64_t(Central.LocalHeaderOffset) + kLocalSize + std::uint64_t(LocalFileName.size())
        + std::uint64_t(LocalExtraField.size());
}

// The range check that callers rely on when they pass an index from outside; Remove calls it for
// this check alone.
TXLSZipEntry &TXLSZipEntries::Item(int index) const
{
    if (index < 0 || index >= Count())
        fail(QStringLiteral("Zip entry index %1 out of range").arg(index));
    return *FItems[size_t(index)];
}

void TXLSZipEntries::ExtractToStream(int index, QIODevice &target) const
{
    FOwner->ExtractToStream(index, target);
}

// ---------------------------------------------------------------------------------------------

TXLSZip::TXLSZip() : FEntries(this) {}

TXLSZip::~TXLSZip() = default;

// ctUnknown is what an entry reports when it is not deflated. As a setting it has no level, so it
// becomes ctNormal.
void TXLSZip::SetCompressionType(TZipCompressionType value)
{
    FCompressionType = value == TZipCompressionType::ctUnknown ? TZipCompressionType::ctNormal : value;
}

// Turns a disk path or a user's name into the form names have in the archive. "C:\data\a.xml"
// becomes "C:/data/a.xml", then loses everything up to ":/" and ends as "data/a.xml"; "/xl/a.xml"
// just loses its leading slash.
QString TXLSZip::ZipName(const QString &name)
{
    QString s = name;
    s.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const qsizetype drive = s.indexOf(QLatin1String(":/"));
    if (drive >= 0)
        s = s.mid(drive + 2);
    else if (s.startsWith(QLatin1String("//"))) {
        // "//server/share/rest": drop the server and the share.
        const qsizetype server = s.indexOf(QLatin1Char('/'), 2);
        // In "//server/share/rest" the slashes found are at 8 and 14, leaving "rest". If either is
        // missing there is no path below a share, and the result is empty, which AddEntry refuses
        // as a name.
        const qsizetype share = server < 0 ? -1 : s.indexOf(QLatin1Char('/'), server + 1);
        s = share < 0 ? QString() : s.mid(share + 1);
    }
    return stripLeadingSlashes(s);
}

// Finds names without regard to case, leading slashes or the direction of slashes. When several
// entries fold to the same name the first one wins, since try_emplace does not replace a key that
// is already there.
int TXLSZip::IndexOf(const QString &name) const
{
    // The names are decoded and folded once per change of the entries, not per look-up.
    if (FIndexStale) {
        FIndex.clear();
        FIndex.reserve(FEntries.FItems.size());
        for (int i = 0; i < FEntries.Count(); ++i)
            FIndex.try_emplace(stripLeadingSlashes(FEntries.FItems[size_t(i)]->FileName()).toCaseFolded(), i);
        FIndexStale = false;
    }
    const auto it = FIndex.find(ZipName(name).toCaseFolded());
    return it == FIndex.end() ? -1 : it->second;
}

// The list has backslashes where the archive has slashes. IndexOf accepts these names, because
// ZipName turns them back.
QStringList TXLSZip::FileNames() const
{
    if (FFileNamesStale) {
        FFileNames.clear();
        for (const auto &e : FEntries.FItems)
            FFileNames << e->FileName().replace(QLatin1Char('/'), QLatin1Char('\\'));
        FFileNamesStale = false;
    }
    return FFileNames;
}

// The caches are marked stale before the handler is called, so a handler that asks for names or
// looks one up already sees the changed entries.
void TXLSZip::Changed(int changeType)
{
    FFileNamesStale = true;
    FIndexStale = true;
    if (OnZipChange)
        OnZipChange(*this, changeType);
}

void TXLSZip::RequireStream() const
{
    if (!FStream)
        fail(QStringLiteral("No zip archive is open"));
}

// A file opened by name is held read-only until the first change, and this reopens it for writing.
// A stream given by the caller is not in FOwnedStream, so it passes through untouched and fails at
// the first write if it does not allow one.
void TXLSZip::RequireWritable()
{
    RequireStream();
    auto *file = qobject_cast<QFile *>(FOwnedStream.get());
    if (!file || file->isWritable())
        return;
    const qint64 pos = file->pos();
    file->close();
    file->setFileName(FFileName);
    // ExistingOnly keeps a file that was deleted in the meantime from being made anew as an empty
    // one. The entry list would then describe bytes that do not exist.
    if (!file->open(QIODevice::ReadWrite | QIODevice::ExistingOnly)) {
        // The reason is saved first, because the second open would replace the error text. If
        // reading still works the archive stays usable at its old position, else it is closed;
        // Close() leaves FFileName as it is, so the message can still name the file.
        const QString reason = file->errorString();
        if (!file->open(QIODevice::ReadOnly))
            Close();
        else
            file->seek(pos);
        fail(QStringLiteral("Cannot write file \"%1\": %2").arg(FFileName, reason));
    }
    file->seek(pos);
}

// ---------------------------------------------------------------------------------------------
// Loading

void TXLSZip::Open(const QString &fileName)
{
    // The old archive goes first, so after a failed open no archive is open, and handlers are told
    // of the closing before the opening.
    Close();
    const QFileInfo info(fileName);
    if (!info.exists() || !info.isFile())
        fail(QStringLiteral("File \"%1\" not found!").arg(fileName));
    // Read only until something is changed (then opened for writing, never created).
    auto file = std::make_unique<QFile>();
    QString reason;
    if (!platform::openRegularFile(*file, fileName, 0, QString(), reason))
        fail(QStringLiteral("Cannot open file \"%1\": %2").arg(fileName, reason));
    FFileName = fileName;
    FOwnedStream = std::move(file);
    FStream = FOwnedStream.get();
    Load();
    // A file that holds no archive raises no error here. It is closed again, and Changed(1) still
    // follows, so callers have to look at the state of the entries to tell.
    if (!FEntries.IsZipFile)
        Close();
    Changed(1);
}

void TXLSZip::Open(QIODevice *stream)
{
    Close();
    // Sequential devices such as sockets cannot be used because the directory is at the end and
    // reading it means seeking. The stream stays the caller's and must live until the archive is
    // closed.
    if (!stream || !stream->isOpen() || stream->isSequential())
        fail(QStringLiteral("The zip archive stream must be open and seekable"));
    FStream = stream;
    Load();
    if (!FEntries.IsZipFile)
        Close();
    Changed(1);
}

// An end record alone is a whole archive without entries. It is written at the stream's current
// position, and nothing after it is cut off.
void TXLSZip::CreateZip(QIODevice &stream)
{
    writeAll(stream, endBytes(TZipEndRecord()));
}

void TXLSZip::Close()
{
    FIndexStale = true;
    FEntries.FItems.clear();
    FEntries.IsZipFile = false;
    FEnd = TZipEndRecord();
    FEndPos = -1;
    FComment.clear();
    FCommentBytes.clear();
    // Cleared before the owned file is destroyed, so that no pointer to a deleted device is left
    // when the handler is called below.
    FStream = nullptr;
    FOwnedStream.reset();
    Changed(0);
}

void TXLSZip::Load()
{
    // Everything known about the archive is dropped first, since this also runs after a failed
    // write, when the old offsets may no longer be true.
    FIndexStale = true;
    FEntries.FItems.clear();
    FEntries.IsZipFile = false;
    FEnd = TZipEndRecord();
    FEndPos = -1;
    FComment.clear();
    FCommentBytes.clear();
    FFileNamesStale = true;

    const qint64 size = FStream->size();
    bool found = false;
    if (size >= kEndSize) {
        // The comment after the end record has at most 65535 bytes, and the 66816 bytes searched
        // before the last possible place cover that. For an archive of 100 bytes the search starts
        // at 78 and goes down to 0.
        const qint64 lowest = std::max<qint64>(0, size - kEndSize - kEndSearch);
        const QByteArray tail = readAt(*FStream, lowest, size - lowest);
        int candidates = 0;
        // Backwards, so that the record nearest the end is tried first. The four signature bytes
        // can also occur in a comment or in data, and each hit may cost the reading of a whole
        // directory, hence the limit on candidates.
        for (qint64 p = size - kEndSize; p >= lowest && candidates < kMaxEndCandidates; --p) {
            const char *q = tail.constData() + (p - lowest);
            if (q[0] != 'P' || q[1] != 'K' || q[2] != 5 || q[3] != 6)
                continue;
            ++candidates;
            if (TryEndRecord(p, size)) {
                found = true;
                break;
            }
        }
    }
    if (!found)
        ScanLocalHeaders(size);
}

// Takes the end record at pos when it and its whole central directory hold together.
bool TXLSZip::TryEndRecord(qint64 pos, qint64 size)
{
    // No member is changed until the whole directory has been parsed, so after false the next
    // candidate can be tried. Handlers of OnZipOpen may already have been called for a candidate
    // that is then dropped.
    const QByteArray rec = readAt(*FStream, pos, kEndSize);
    const TZipEndRecord end = parseEnd(rec.constData());
    // The comment must fit, but bytes after it are allowed, so an archive with something appended
    // still opens.
    if (pos + kEndSize + end.CommentLength > size)
        return false;
    if (end.DiskNumber != 0 || end.CentralDirDisk != 0 || end.EntriesOnDisk != end.TotalEntries)
        return false;
    const qint64 cdOffset = end.CentralDirOffset;
    const qint64 cdSize = end.CentralDirSize;
    // The directory must end at or before its end record, which bounds the read below by the size
    // of the archive. The count must be possible as well: 10 entries need at least 460 bytes. The
    // sums are in 64 bits and cannot wrap.
    if (cdOffset + cdSize > pos || qint64(end.EntriesOnDisk) * kCentralSize > cdSize)
        return false;

    const QByteArray cd = readAt(*FStream, cdOffset, cdSize);
    std::vector<std::unique_ptr<TXLSZipEntry>> items;
    items.reserve(end.EntriesOnDisk);
    qint64 at = 0;
    for (int i = 0; i < end.EntriesOnDisk; ++i) {
        if (at + kCentralSize > cdSize)
            return false;
        const char *p = cd.constData() + at;
        auto e = std::make_unique<TXLSZipEntry>();
        e->Central = parseCentral(p);
        if (e->Central.Signature != kCentralSig)
            return false;
        const qint64 n = e->Central.FileNameLength, x = e->Central.ExtraFieldLength,
                     c = e->Central.FileCommentLength;
        // The lengths are known only after the fixed part was read, so the bounds are checked
        // twice for each entry: first for the 46 bytes, then for the variable parts.
        if (at + kCentralSize + n + x + c > cdSize)
            return false;
        e->CentralFileName = cd.mid(at + kCentralSize, n);
        e->CentralExtraField = cd.mid(at + kCentralSize + n, x);
        e->CentralComment = cd.mid(at + kCentralSize + n + x, c);
        at += kCentralSize + n + x + c;
        items.push_back(std::move(e));
        if (OnZipOpen)
            OnZipOpen(*this, i, end.EntriesOnDisk);
    }

    FEntries.FItems = std::move(items);
    FEnd = end;
    FEndPos = pos;
    FEntries.IsZipFile = FEntries.Count() == end.EntriesOnDisk;
    for (int i = 0; i < FEntries.Count(); ++i) {
        // The local data must end before the directory starts, so its offset is the limit. An
        // entry that fails stays in the list and keeps its index, but is marked as not readable.
        ReadLocalHeader(*FEntries.FItems[size_t(i)], cdOffset);
        if (OnZipOpen)
            OnZipOpen(*this, i, FEntries.Count());
    }
    // Entries whose local data overlap an earlier entry's are damaged: they would make one
    // stored byte count for many entries.
    std::vector<TXLSZipEntry *> byOffset;
    for (auto &e : FEntries.FItems)
        if (e->LocalValid)
            byOffset.push_back(e.get());
    // The sort is stable, so of two entries at the same offset the one listed first stays valid
    // and the other is refused.
    std::stable_sort(byOffset.begin(), byOffset.end(), [](TXLSZipEntry *a, TXLSZipEntry *b) {
        return a->Central.LocalHeaderOffset < b->Central.LocalHeaderOffset;
    });
    std::uint64_t endOfPrevious = 0;
    for (TXLSZipEntry *e : byOffset) {
        // A refused entry does not move the end forward. With A at 0 ending at 500, B at 300 and C
        // at 500, B is refused and C, which starts just where A ends, is kept.
        if (e->Central.LocalHeaderOffset < endOfPrevious) {
            e->LocalValid = false;
            continue;
        }
        endOfPrevious = e->DataOffset() + e->Central.CompressedSize;
    }
    if (end.CommentLength > 0) {
        FCommentBytes = readAt(*FStream, pos + kEndSize, end.CommentLength);
        FComment = decodeText(FCommentBytes);
    }
    return true;
}

// Returns with LocalValid false when the header lies out of bounds or lacks its signature. Such an
// entry can be listed and removed, but extracting or copying it raises an error.
void TXLSZip::ReadLocalHeader(TXLSZipEntry &e, qint64 limit)
{
    e.LocalValid = false;
    const qint64 offset = e.Central.LocalHeaderOffset;
    if (offset + kLocalSize > limit)
        return;
    const QByteArray h = readAt(*FStream, offset, kLocalSize);
    const TZipLocalHeader local = parseLocal(h.constData());
    if (local.Signature != kLocalSig)
        return;
    const qint64 n = local.FileNameLength, x = local.ExtraFieldLength;
    // The compressed size is the one in the directory, because the local header of a streaming
    // writer may not have it.
    if (offset + kLocalSize + n + x + qint64(e.Central.CompressedSize) > limit)
        return;
    e.Local = local;
    e.LocalFileName = readAt(*FStream, offset + kLocalSize, n);
    e.LocalExtraField = readAt(*FStream, offset + kLocalSize + n, x);
    e.LocalValid = true;
}

// The length of the data of a streaming writer's entry that starts at dataStart: the data end
// at the first descriptor (signature, CRC, sizes) whose compressed size is the distance to it
// and after which the archive ends or another record begins. Deflated data may also end at a
// descriptor without its signature. descriptor receives the position of its CRC. -1 when there
// is none. Reads each byte of the entry once.
qint64 TXLSZip::FindDescriptor(qint64 dataStart, qint64 size, bool deflated, qint64 &descriptor)
{
    // Data can hold bytes that look like a descriptor by chance. A match therefore counts only if
    // the archive ends right behind it or a known record starts there.
    auto recordFollows = [&](qint64 at) {
        if (at == size)
            return true;
        if (at + 4 > size)
            return false;
        const QByteArray b = readAt(*FStream, at, 4);
        const std::uint32_t sig = Load32(b.constData());
        return sig == kLocalSig || sig == kCentralSig || sig == kEndSig;
    };
    // Windows from 4 KiB up to 64 KiB: a small entry costs a small read.
    qint64 step = 4096;
    // Each window reads 16 bytes more than it tests, so a descriptor lying across a border is seen
    // whole. The first reads 4112 bytes and tests positions 0 to 4095, the next starts at 4096. In
    // the step expression base must move by the old step before step is doubled.
    for (qint64 base = 0; dataStart + base < size && base <= qint64(kMaxOffset); base += step, step = std::min(2 * step, kChunk)) {
        const qint64 n = std::min(step + 16, size - dataStart - base);
        const QByteArray window = readAt(*FStream, dataStart + base, n);
        for (qint64 i = 0; i < std::min(step, n); ++i) {
            const std::uint32_t q = std::uint32_t(base + i);
            const char *p = window.constData() + i;
            // The comparisons in memory come first, as recordFollows reads from the device. With a
            // signature the compressed size is at 8 and the descriptor has 16 bytes; without one
            // it is at 4 and there are 12.
            if (i + 16 <= n && Load32(p) == kDescriptorSig && Load32(p + 8) == q
                && recordFollows(dataStart + base + i + 16)) {
                // Skips the signature, so that for both forms the caller finds CRC, compressed
                // size and size in the 12 bytes from here.
                descriptor = dataStart + base + i + 4;
                return base + i;
            }
            if (deflated && i + 12 <= n && Load32(p + 4) == q && recordFollows(dataStart + base + i + 12)) {
                descriptor = dataStart + base + i;
                return base + i;
            }
        }
    }
    return -1;
}

// Without an end record: the entries are taken from the local headers from the start on.
void TXLSZip::ScanLocalHeaders(qint64 size)
{
    // Stops at the first entry that does not hold together and keeps those before it. At the end
    // pos is just behind the last good entry, which is where a new directory would go.
    qint64 pos = 0;
    std::uint64_t cdSize = 0;
    while (pos + kLocalSize <= size) {
        const QByteArray hb = readAt(*FStream, pos, kLocalSize);
        const TZipLocalHeader h = parseLocal(hb.constData());
        if (h.Signature != kLocalSig)
            break;
        const qint64 n = h.FileNameLength, x = h.ExtraFieldLength;
        const qint64 dataStart = pos + kLocalSize + n + x;
        if (dataStart > size)
            break;
        std::uint32_t crc = h.Crc32, csize = h.CompressedSize, usize = h.UncompressedSize;
        qint64 next = 0;
        if (h.Flags & 8) {
            // A streaming writer: the sizes follow the data in a descriptor, found by a single
            // pass over the entry's own bytes (nothing is expanded to find it).
            qint64 d = 0;
            const qint64 length = FindDescriptor(dataStart, size, h.Method == 8, d);
            if (length < 0)
                break;
            const QByteArray desc = readAt(*FStream, d, 12);
            crc = Load32(desc.constData());
            csize = Load32(desc.constData() + 4);
            usize = Load32(desc.constData() + 8);
            if (qint64(csize) != length)
                break;
            // The next header starts behind the 12 bytes of CRC and sizes; a signature in front of
            // them was already passed by FindDescriptor.
            next = d + 12;
        } else {
            if (dataStart + qint64(csize) > size)
                break;
            next = dataStart + csize;
        }
        if (pos > qint64(kMaxOffset))
            break;
        auto e = std::make_unique<TXLSZipEntry>();
        e->Local = h;
        e->LocalFileName = readAt(*FStream, pos + kLocalSize, n);
        e->LocalExtraField = readAt(*FStream, pos + kLocalSize + n, x);
        e->LocalValid = true;
        // With no directory to read, the central record is made from the local header, but with
        // the CRC and sizes found above, since those in the header may be empty.
        TZipCentralRecord &c = e->Central;
        c.VersionMadeBy = 20;
        c.VersionNeeded = h.VersionNeeded;
        c.Flags = h.Flags;
        c.Method = h.Method;
        c.ModTime = h.ModTime;
        c.ModDate = h.ModDate;
        c.Crc32 = crc;
        c.CompressedSize = csize;
        c.UncompressedSize = usize;
        c.FileNameLength = std::uint16_t(n);
        c.ExtraFieldLength = std::uint16_t(x);
        // The local header has no attributes, so they follow from the name: one that ends in a
        // slash gets the DOS directory bit 0x10, any other the archive bit 0x20.
        c.ExternalAttributes = e->LocalFileName.endsWith('/') ? 0x10 : 0x20;
        c.LocalHeaderOffset = std::uint32_t(pos);
        e->CentralFileName = e->LocalFileName;
        e->CentralExtraField = e->LocalExtraField;
        cdSize += kCentralSize + n + x;
        FEntries.FItems.push_back(std::move(e));
        if (OnZipOpen)
            OnZipOpen(*this, FEntries.Count() - 1, FEntries.Count());
        pos = next;
    }
    const int count = FEntries.Count();
    // An end record is made up so that later writing finds a directory offset as usual. FEndPos
    // stays -1 to say that none is in the stream, which makes SetComment write a whole directory.
    // Without a single entry this is not taken for an archive.
    FEnd = TZipEndRecord();
    FEnd.EntriesOnDisk = FEnd.TotalEntries = std::uint16_t(std::min(count, kMaxEntries));
    FEnd.CentralDirSize = std::uint32_t(std::min<std::uint64_t>(cdSize, kMaxOffset));
    FEnd.CentralDirOffset = std::uint32_t(std::min<qint64>(pos, kMaxOffset));
    FEndPos = -1;
    FEntries.IsZipFile = count >= 1;
}

// ---------------------------------------------------------------------------------------------
// Extracting

struct TXLSZipEntryStream::Inflater {
    // Zeroed, which makes zlib use its own memory functions.
    z_stream z{};
    // Owns the compressed bytes z.next_in points into. It may be replaced only when zlib has used
    // them up, which is why it is refilled only at avail_in 0.
    QByteArray in;
    bool done = false;
    Inflater()
    {
        // Negative window bits mean raw deflate data without the zlib header and checksum, as zip
        // entries have them.
        if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
            fail(QStringLiteral("Cannot start zlib"));
    }
    ~Inflater() { inflateEnd(&z); }
};

namespace {
// Called in the constructor's initialiser list: the stream is kept as a reference, so a missing
// archive must raise before it is bound.
QIODevice &openStreamOf(const TXLSZip &zip)
{
    if (!zip.Stream())
        fail(QStringLiteral("No zip archive is open"));
    return *zip.Stream();
}
} // namespace

// The expanding thread of an entry read ahead: the pieces it made that the reader has not
// taken yet (at most kAheadChunks), then the fault it met, if any. Four 64 KiB pieces were
// chosen with the thread (2026-12-13, see kAheadFrom in XLSOOXML.cpp for what the thread
// gained); the depth was not measured against others.
struct TXLSZipEntryStream::Ahead {
    static constexpr std::size_t kAheadChunks = 4;
    // Guards the queue, the fault and both flags. The one condition variable serves both
    // directions: the reader waits for a piece, the worker for room.
    std::mutex lock;
    std::condition_variable changed;
    std::deque<TXLSPiece> ready;
    std::exception_ptr error;
    bool finished = false;  // the last piece (the empty one) or the fault is given
    bool stop = false;      // the reader is gone
    std::thread worker;
    // The flag is set under the lock so the worker cannot miss it between testing and waiting. The
    // worker runs Expand() on the stream that owns this object, so the join has to be over before
    // the members Expand uses are destroyed. If no thread was started there is nothing to join.
    ~Ahead()
    {
        {
            const std::lock_guard<std::mutex> hold(lock);
            stop = true;
        }
        changed.notify_all();
        if (worker.joinable())
            worker.join();
    }
};

TXLSZipEntryStream::TXLSZipEntryStream(TXLSZip &zip, int index, qint64 aheadFrom) : FStream(openStreamOf(zip))
{
    const TXLSZipEntry &e = zip.Entries().Item(index);
    FName = e.FileName();
    // Sizes or an offset kept in a 64-bit extension field are not read.
    const bool extended = e.Central.CompressedSize == 0xFFFFFFFFu || e.Central.UncompressedSize == 0xFFFFFFFFu
        || e.Central.LocalHeaderOffset == 0xFFFFFFFFu;
    if (e.Encrypted() || extended || (e.Central.Method != 0 && e.Central.Method != 8))
        fail(QStringLiteral("Cannot process this file: ") + FName + QStringLiteral(" "));
    if (!e.LocalValid)
        fail(QStringLiteral("Zip entry %1 is damaged: its local header is missing").arg(FName));
    FFrom = qint64(e.DataOffset());
    FLimit = e.Central.CompressedSize;
    FSize = e.Central.UncompressedSize;
    FExpectedCrc = e.Central.Crc32;
    FCrc = std::uint32_t(crc32(0, nullptr, 0));
    FDeflated = e.Central.Method == 8;
    // Stored data are the entry's bytes themselves, so both sizes must agree. Checking here saves
    // finding out after the pieces were handed on.
    if (!FDeflated && FLimit != qint64(FSize))
        fail(QStringLiteral("Zip entry %1 is damaged: wrong size").arg(FName));
    if (FDeflated)
        FInflater = std::make_unique<Inflater>();
    // Stored entries gain nothing from a thread as there is nothing to expand. A negative
    // aheadFrom turns reading ahead off, and otherwise it is the smallest compressed size for
    // which it is used.
    if (!FDeflated || aheadFrom < 0 || FLimit < aheadFrom)
        return;
    // The thread never touches the archive's device: the compressed bytes (which lie inside
    // the archive, so they are no more than it holds) are taken here, all at once; a device
    // that gives fewer is read piece by piece as any other entry, to fail where it fails. An
    // archive held in memory lends them without a copy (it outlives its entries' streams and
    // is only read while they live).
    if (FFrom + FLimit > FStream.size())
        return;
    if (const auto *memory = qobject_cast<const QBuffer *>(&FStream))
        FInput = QByteArray::fromRawData(memory->data().constData() + FFrom, qsizetype(FLimit));
    else if (!FStream.seek(FFrom) || (FInput = FStream.read(FLimit)).size() != FLimit) {
        // FConsumed is still 0 and FWhole false here, so Expand starts reading from the first
        // compressed byte.
        FInput.clear();
        return;
    }
    // Marks the compressed bytes as taken, so Expand sees nothing left to fetch and does not touch
    // the device from the worker.
    FConsumed = FLimit;
    FWhole = true;
    FAhead = std::make_unique<Ahead>();
    try {
        // From here on the worker alone calls Expand(), so the inflater, the counts and the CRC
        // need no lock. The piece is made outside the lock, and the reader can take finished ones
        // meanwhile.
        FAhead->worker = std::thread([this, &a = *FAhead] {
            for (;;) {
                TXLSPiece piece;
                std::exception_ptr error;
                try {
                    piece = Expand();
                } catch (...) {
                    error = std::current_exception();
                }
                std::unique_lock<std::mutex> hold(a.lock);
                // Waits for room after a piece is made, so up to four pieces are queued and a
                // fifth is held by the worker. This bounds the memory when the reader is slow.
                a.changed.wait(hold, [&] { return a.stop || a.ready.size() < Ahead::kAheadChunks; });
                if (a.stop)
                    return;
                const bool last = error || piece.isEmpty();
                if (error)
                    a.error = error;
                else
                    a.ready.push_back(std::move(piece));
                a.finished = last;
                hold.unlock();
                a.changed.notify_all();
                if (last)
                    return;
            }
        });
    } catch (const std::system_error &) {
        FAhead.reset();  // no thread to be had: expanded here as the reader asks
    }
}

TXLSZipEntryStream::~TXLSZipEntryStream() = default;

// The queue is emptied before a fault is raised, so a reader gets the same pieces and then the
// same error as without a thread. Once the worker has finished and the queue is empty, further
// calls give an empty piece.
TXLSPiece TXLSZipEntryStream::Read()
{
    if (!FAhead)
        return Expand();
    Ahead &a = *FAhead;
    std::unique_lock<std::mutex> hold(a.lock);
    a.changed.wait(hold, [&] { return !a.ready.empty() || a.finished; });
    if (a.ready.empty()) {
        if (a.error)
            std::rethrow_exception(a.error);
        return {};
    }
    TXLSPiece piece = std::move(a.ready.front());
    a.ready.pop_front();
    hold.unlock();
    // There is room in the queue again, and the worker may be waiting for it.
    a.changed.notify_all();
    return piece;
}

// Gives up to 64 KiB of expanded bytes; an empty piece means the end. The size and CRC are brought
// up to date with each piece and compared at the last one, so a damaged entry can give pieces
// before it raises.
TXLSPiece TXLSZipEntryStream::Expand()
{
    if (FEnded)
        return {};
    TXLSPiece out;
    if (FDeflated && FInflater->done) {
        // The deflate stream has ended: nothing more comes out.
    } else if (!FDeflated) {
        if (FConsumed < FLimit) {
            const qint64 n = std::min(kChunk, FLimit - FConsumed);
            out = TXLSPiece::Uninitialized(qsizetype(n));
            if (!FStream.seek(FFrom + FConsumed) || FStream.read(out.data(), n) != n)
                fail(QStringLiteral("Cannot read zip archive"));
            FConsumed += n;
        }
    } else {
        z_stream &z = FInflater->z;
        // With room in front: a reader that keeps the last bytes of the piece before puts
        // them there instead of appending this piece to them.
        out = TXLSPiece::Uninitialized(qsizetype(kChunk));
        z.next_out = reinterpret_cast<Bytef *>(out.data());
        z.avail_out = uInt(out.size());
        bool streamEnd = false;
        // Goes on until the piece is full or the stream ends, with as many refills as that takes.
        // Input left over when the piece is full stays in z for the next call.
        while (z.avail_out > 0 && !streamEnd) {
            if (FWhole && !FInputGiven) {
                // The entry taken whole is given at once (its size is a 32-bit field).
                z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(FInput.constData()));
                z.avail_in = uInt(FInput.size());
                // Without this mark the next pass would hand the same input to zlib again from its
                // start.
                FInputGiven = true;
            } else if (z.avail_in == 0 && FConsumed < FLimit) {
                FInflater->in = readAt(FStream, FFrom + FConsumed, std::min(kChunk, FLimit - FConsumed));
                FConsumed += FInflater->in.size();
                z.next_in = reinterpret_cast<Bytef *>(FInflater->in.data());
                z.avail_in = uInt(FInflater->in.size());
            }
            // Z_BUF_ERROR alone is no fault: zlib could not go on and may just need more input,
            // which the next pass brings. It means data cut short only when nothing is left to
            // give.
            const int rc = inflate(&z, Z_NO_FLUSH);
            if (rc == Z_STREAM_END)
                streamEnd = true;
            else if (rc == Z_BUF_ERROR && z.avail_in == 0 && FConsumed >= FLimit)
                fail(QStringLiteral("Zip entry %1 is damaged: bad compressed data").arg(FName));
            else if (rc != Z_OK && rc != Z_BUF_ERROR)
                fail(QStringLiteral("Zip entry %1 is damaged: bad compressed data").arg(FName));
        }
        out.truncate(out.size() - qsizetype(z.avail_out));
        // An entry of 65536 bytes fills the first piece exactly, and the loop stops because
        // avail_out is 0 although zlib has not yet reported the end. Reading on now lets the
        // checks below run with this piece and not at a later call.
        if (!streamEnd && FProduced + std::uint64_t(out.size()) == FSize)
            streamEnd = InflateToEnd();
        FInflater->done = streamEnd;
    }
    FProduced += std::uint64_t(out.size());
    // Stops with the first piece that passes the size in the directory, so an entry cannot expand
    // without limit beyond what it states.
    if (FProduced > FSize)
        fail(QStringLiteral("Zip entry %1 is damaged: wrong size").arg(FName));
    FCrc = std::uint32_t(crc32(FCrc, reinterpret_cast<const Bytef *>(out.constData()), uInt(out.size())));
    // The entry is checked as soon as its last byte is given, not when a caller asks for more:
    // a reader that stops at the end of what it parses (the XML reader after the root element)
    // never asks again.
    const bool last = FDeflated ? FInflater->done : FConsumed >= FLimit;
    if (last || out.isEmpty()) {
        FEnded = true;
        if (FProduced != FSize)
            fail(QStringLiteral("Zip entry %1 is damaged: wrong size").arg(FName));
        if (FCrc != FExpectedCrc)
            fail(QStringLiteral("Zip entry %1 is damaged: CRC error").arg(FName));
    }
    return out;
}

// The piece just made filled the output to the entry's size before the deflate stream said it
// ended (its last block's end code not yet read): the stream is read on until it does, which
// must give no more bytes. True at its end; raises for more bytes or for data that stops short.
bool TXLSZipEntryStream::InflateToEnd()
{
    z_stream &z = FInflater->z;
    unsigned char spare = 0;
    for (;;) {
        if (z.avail_in == 0 && FConsumed < FLimit && !FWhole) {
            FInflater->in = readAt(FStream, FFrom + FConsumed, std::min(kChunk, FLimit - FConsumed));
            FConsumed += FInflater->in.size();
            z.next_in = reinterpret_cast<Bytef *>(FInflater->in.data());
            z.avail_in = uInt(FInflater->in.size());
        }
        // One spare byte is offered anew on each pass, as zlib needs somewhere to put output. If
        // it gets used, the entry holds more than its stated size.
        z.next_out = &spare;
        z.avail_out = 1;
        const int rc = inflate(&z, Z_NO_FLUSH);
        if (z.avail_out == 0)
            fail(QStringLiteral("Zip entry %1 is damaged: wrong size").arg(FName));
        if (rc == Z_STREAM_END)
            return true;
        if (rc == Z_BUF_ERROR && z.avail_in == 0 && (FWhole || FConsumed >= FLimit))
            fail(QStringLiteral("Zip entry %1 is damaged: bad compressed data").arg(FName));
        if (rc != Z_OK && rc != Z_BUF_ERROR)
            fail(QStringLiteral("Zip entry %1 is damaged: bad compressed data").arg(FName));
    }
}

void TXLSZip::ExtractToStream(int index, QIODevice &target)
{
    TXLSZipEntryStream entry(*this, index);
    const bool deflated = FEntries.Item(index).Central.Method == 8;
    // Progress counts compressed bytes for a deflated entry, because Consumed() does. For a stored
    // one both sizes are the same.
    const int total = clampInt(deflated ? FEntries.Item(index).Central.CompressedSize : entry.Size());
    // Pieces are written as they come, before the CRC of the whole is known. When this raises, the
    // target may already hold part of the entry.
    for (TXLSPiece b = entry.Read(); !b.isEmpty(); b = entry.Read()) {
        if (target.write(b.constData(), b.size()) != b.size())
            fail(QStringLiteral("Cannot write zip archive"));
        if (OnDecompressFile)
            OnDecompressFile(*this, clampInt(entry.Consumed()), total);
    }
}

// ---------------------------------------------------------------------------------------------
// Writing

void TXLSZip::WriteDirectoryAt(qint64 pos)
{
    // Writes directory, end record and comment at pos, which must be the end of the local data,
    // and cuts off what was behind. Two records of 60 bytes at 1000 put the end record at 1120 and
    // end the archive at 1142 when there is no comment. The limits are checked before the first
    // write, and FEnd and FEndPos change only after the last.
    const int count = FEntries.Count();
    if (count > kMaxEntries)
        fail(QStringLiteral("Too many entries for a zip archive"));
    if (pos > qint64(kMaxOffset))
        fail(QStringLiteral("Zip archive too large"));
    QByteArray cd;
    for (const auto &e : FEntries.FItems)
        cd += centralBytes(*e);
    if (pos + cd.size() > qint64(kMaxOffset))
        fail(QStringLiteral("Zip archive too large"));
    TZipEndRecord end;
    end.EntriesOnDisk = end.TotalEntries = std::uint16_t(count);
    end.CentralDirSize = std::uint32_t(cd.size());
    end.CentralDirOffset = std::uint32_t(pos);
    end.CommentLength = std::uint16_t(FCommentBytes.size());
    seekTo(*FStream, pos);
    writeAll(*FStream, cd);
    writeAll(*FStream, endBytes(end));
    writeAll(*FStream, FCommentBytes);
    truncateAt(*FStream, pos + cd.size() + kEndSize + FCommentBytes.size());
    FEnd = end;
    FEndPos = pos + cd.size();
}

// Copies one local entry (header, name, extra field, data) to target at its position; a
// streaming writer's header gets the CRC and sizes of the central record and loses its
// descriptor. Returns the new offset of the header relative to base.
qint64 TXLSZip::CopyLocalEntry(const TXLSZipEntry &e, QIODevice &target, qint64 base)
{
    // An entry whose header could not be read has no known place for its data, so a rebuild stops
    // here and does not drop it silently.
    if (!e.LocalValid)
        fail(QStringLiteral("Zip entry %1 is damaged: its local header is missing").arg(e.FileName()));
    const qint64 offset = target.pos() - base;
    TZipLocalHeader h = e.Local;
    // The sizes now stand in the header and no descriptor is copied, so bit 3 must go.
    // writeArchive clears it in the central record too, to keep both in agreement.
    if (h.Flags & 8) {
        h.Flags &= ~std::uint16_t(8);
        h.Crc32 = e.Central.Crc32;
        h.CompressedSize = e.Central.CompressedSize;
        h.UncompressedSize = e.Central.UncompressedSize;
    }
    writeAll(target, localBytes(h, e.LocalFileName, e.LocalExtraField));
    // The data are found by the offsets in the old archive, so e must still have its old offset
    // and target must not be the archive's own stream.
    copyBytes(*FStream, qint64(e.DataOffset()), e.Central.CompressedSize, target);
    return offset;
}

namespace {

// Builds a whole archive in target: copies of the given entries, then the added one.
void writeArchive(TXLSZip &zip, const std::vector<TXLSZipEntry *> &copies, const TXLSZipEntry *added,
                  const QByteArray &addedData, const QByteArray &comment, QIODevice &target,
                  const std::function<qint64(const TXLSZipEntry &, QIODevice &, qint64)> &copy,
                  const TXLSZip::TProgressEvent &progress)
{
    const int count = int(copies.size()) + (added ? 1 : 0);
    if (count > TXLSZip::kMaxEntries)
        fail(QStringLiteral("Too many entries for a zip archive"));
    // Offsets are counted from here, so the archive may start in the middle of the target and is
    // still right when that part is taken by itself.
    const qint64 base = target.pos();
    // New records are collected and the zip's own entries stay as they are: their offsets are
    // still needed to copy the data, and must remain true if writing fails.
    std::vector<TXLSZipEntry> records;
    records.reserve(size_t(count));
    int i = 0;
    for (TXLSZipEntry *e : copies) {
        const qint64 offset = copy(*e, target, base);
        if (offset > qint64(TXLSZip::kMaxOffset))
            fail(QStringLiteral("Zip archive too large"));
        TXLSZipEntry r;
        r.Central = e->Central;
        r.Central.Flags &= ~std::uint16_t(8);
        r.Central.LocalHeaderOffset = std::uint32_t(offset);
        r.CentralFileName = e->CentralFileName;
        r.CentralExtraField = e->CentralExtraField;
        r.CentralComment = e->CentralComment;
        records.push_back(std::move(r));
        if (progress)
            progress(zip, i++, count - 1);
    }
    if (added) {
        const qint64 offset = target.pos() - base;
        if (offset > qint64(TXLSZip::kMaxOffset))
            fail(QStringLiteral("Zip archive too large"));
        writeAll(target, localBytes(added->Local, added->LocalFileName, added->LocalExtraField));
        writeAll(target, addedData);
        TXLSZipEntry r;
        r.Central = added->Central;
        r.Central.LocalHeaderOffset = std::uint32_t(offset);
        r.CentralFileName = added->CentralFileName;
        records.push_back(std::move(r));
    }
    const qint64 cdOffset = target.pos() - base;
    QByteArray cd;
    i = 0;
    for (const TXLSZipEntry &r : records) {
        cd += centralBytes(r);
        if (progress)
            progress(zip, i++, count - 1);
    }
    if (cdOffset > qint64(TXLSZip::kMaxOffset) || cdOffset + cd.size() > qint64(TXLSZip::kMaxOffset))
        fail(QStringLiteral("Zip archive too large"));
    TZipEndRecord end;
    end.EntriesOnDisk = end.TotalEntries = std::uint16_t(count);
    end.CentralDirSize = std::uint32_t(cd.size());
    end.CentralDirOffset = std::uint32_t(cdOffset);
    end.CommentLength = std::uint16_t(comment.size());
    writeAll(target, cd);
    writeAll(target, endBytes(end));
    writeAll(target, comment);
    if (progress)
        progress(zip, 100, 100);
}

} // namespace

// Leaves the open archive and its entries unchanged; the copy goes to target from its current
// position, which must not be the archive's own stream.
void TXLSZip::Rebuild(QIODevice &target)
{
    RequireStream();
    std::vector<TXLSZipEntry *> all;
    for (auto &e : FEntries.FItems)
        all.push_back(e.get());
    writeArchive(*this, all, nullptr, {}, FCommentBytes, target,
                 [this](const TXLSZipEntry &e, QIODevice &t, qint64 base) { return CopyLocalEntry(e, t, base); },
                 OnRebuildZip);
}

// Removes an entry by closing the gap it leaves and writing the directory anew. With entries at 0,
// 500 and 900 and the directory at 1200, removing the one at 500 moves 300 bytes from 900 to 500,
// changes that offset and puts the directory at 800. Callers must have checked the index.
void TXLSZip::RemoveFast(int index, bool notify)
{
    std::unique_ptr<TXLSZipEntry> removed = std::move(FEntries.FItems[size_t(index)]);
    FEntries.FItems.erase(FEntries.FItems.begin() + index);
    FIndexStale = true;
    const qint64 cdOffset = FEnd.CentralDirOffset;
    const qint64 start = removed->Central.LocalHeaderOffset;
    qint64 shift = 0;
    // Without a valid local header the extent of the data is unknown, so nothing is moved and only
    // the directory record goes.
    if (removed->LocalValid) {
        qint64 end = cdOffset;
        bool shared = false;
        for (const auto &e : FEntries.FItems) {
            const qint64 off = e->Central.LocalHeaderOffset;
            if (off == start)
                shared = true;
            else if (off > start && off < end)
                end = off;
        }
        const qint64 length = qint64(removed->DataOffset()) + removed->Central.CompressedSize - start;
        // The bytes stay if another entry starts at the same place, or if the next one starts
        // before this one's data end, since moving would destroy data still in use. Otherwise the
        // shift reaches to the next entry and takes a descriptor or other filling along.
        if (!shared && end - start >= length)
            shift = end - start;
    }
    try {
        if (shift > 0) {
            moveDown(*FStream, start + shift, start, cdOffset - start - shift);
            // Every entry stored after the removed one moves, whatever its place in the
            // directory.
            for (auto &e : FEntries.FItems)
                if (qint64(e->Central.LocalHeaderOffset) > start)
                    e->Central.LocalHeaderOffset -= std::uint32_t(shift);
        }
        WriteDirectoryAt(cdOffset - shift);
    } catch (const EXLSError &) {
        Load();  // the list follows what the stream now holds
        throw;
    }
    // AddEntry passes false when it replaces an entry, so its handler hears of one change and not
    // of a removal as well.
    if (notify)
        Changed(3);
}

namespace {

// The working stream of a rebuild: a temporary file or memory.
std::unique_ptr<QIODevice> makeTemporary(bool useFile)
{
    if (useFile) {
        // The file deletes itself when the object is destroyed, also when an error ends the
        // rebuild.
        auto f = std::make_unique<QTemporaryFile>();
        if (!f->open())
            fail(QStringLiteral("Cannot create a temporary file"));
        return f;
    }
    auto b = std::make_unique<QBuffer>();
    b->open(QIODevice::ReadWrite);
    return b;
}

} // namespace

// Builds the archive anew (the entries kept, then the added one) in a temporary stream, copies
// it back over the archive stream and loads it again.
void TXLSZip::RebuildInPlace(const std::vector<TXLSZipEntry *> &keep, const TXLSZipEntry *added,
                             const QByteArray &addedData, const TProgressEvent &progress)
{
    // The archive's stream is not touched until the new archive is complete, so a damaged entry or
    // a limit passed while building leaves it as it was. The pointers in keep belong to the entry
    // list and are dead after Load().
    const std::unique_ptr<QIODevice> temp = makeTemporary(UseTempFiles);
    writeArchive(*this, keep, added, addedData, FCommentBytes, *temp,
                 [this](const TXLSZipEntry &e, QIODevice &t, qint64 base) { return CopyLocalEntry(e, t, base); },
                 progress);
    // The temporary stream was written from 0 on, so its position is the length of the new
    // archive.
    const qint64 length = temp->pos();
    try {
        seekTo(*FStream, 0);
        copyBytes(*temp, 0, length, *FStream);
        truncateAt(*FStream, length);
    } catch (const EXLSError &) {
        Load();  // the list follows what the stream now holds
        throw;
    }
    Load();
}

void TXLSZip::Remove(int index)
{
    RequireWritable();
    FEntries.Item(index);  // range check
    // Removing the last entry always goes through a rebuild, even when fast saving is set.
    if (SaveMethod == TZipSaveMethod::RebuildAll || FEntries.Count() == 1) {
        std::vector<TXLSZipEntry *> keep;
        for (int i = 0; i < FEntries.Count(); ++i)
            if (i != index)
                keep.push_back(FEntries.FItems[size_t(i)].get());
        RebuildInPlace(keep, nullptr, {}, OnRemoveItems);
        Changed(3);
        return;
    }
    RemoveFast(index, true);
}

// The comment is stored in the system code page. The same bytes as before cause no write, and the
// 16-bit length field sets the limit of 65535 bytes, which is checked before anything changes.
void TXLSZip::SetComment(const QString &text)
{
    RequireWritable();
    const QByteArray bytes = platform::codepage::fromUnicode(text);
    if (bytes == FCommentBytes)
        return;
    if (bytes.size() > 0xFFFF)
        fail(QStringLiteral("Zip archive comment too long"));
    FCommentBytes = bytes;
    FComment = text;
    // When the place of the end record is known, just the record and comment at the tail are
    // rewritten, and the directory before them stays. For a list taken from local headers there is
    // no such place, so a directory is written behind the last entry.
    if (FEndPos >= 0) {
        FEnd.CommentLength = std::uint16_t(bytes.size());
        seekTo(*FStream, FEndPos);
        writeAll(*FStream, endBytes(FEnd));
        writeAll(*FStream, bytes);
        truncateAt(*FStream, FEndPos + kEndSize + bytes.size());
    } else {
        WriteDirectoryAt(FEnd.CentralDirOffset);
    }
}

// Reads from the stream's current position to its end; a caller that wants the whole of it has to
// rewind first.
void TXLSZip::AddStream(const QString &name, QIODevice &stream)
{
    AddEntry(name, &stream, 0x20, QDateTime::currentDateTime());
}

int TXLSZip::Level() const
{
    switch (FCompressionType) {
    case TZipCompressionType::ctMaximum: return Z_BEST_COMPRESSION;
    case TZipCompressionType::ctFast:
    case TZipCompressionType::ctSuperFast: return Z_BEST_SPEED;
    case TZipCompressionType::ctNone: return Z_NO_COMPRESSION;
    default: return Z_DEFAULT_COMPRESSION;
    }
}

// Compresses in memory without touching the archive, so the result can be made apart from writing
// it; AddDeflated then stores it. The size limit also keeps the casts to zlib's 32-bit counts from
// cutting anything off.
TXLSZip::TDeflated TXLSZip::Deflate(QByteArrayView bytes, const QString &name) const
{
    TDeflated d;
    if (std::uint64_t(bytes.size()) > kMaxOffset)
        fail(QStringLiteral("Zip entry %1 too large").arg(name));
    d.Size = std::uint64_t(bytes.size());
    d.Crc = std::uint32_t(crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef *>(bytes.data()), uInt(bytes.size())));
    z_stream z{};
    if (deflateInit2(&z, Level(), Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        fail(QStringLiteral("Cannot start zlib"));
    // deflateBound gives the most the output can take, so a single call with Z_FINISH completes
    // the stream. Any result other than Z_STREAM_END is therefore an error and not a request for
    // more room.
    d.Data.resize(qsizetype(deflateBound(&z, uLong(bytes.size()))));
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()));
    z.avail_in = uInt(bytes.size());
    z.next_out = reinterpret_cast<Bytef *>(d.Data.data());
    z.avail_out = uInt(d.Data.size());
    const int rc = deflate(&z, Z_FINISH);
    const qsizetype produced = d.Data.size() - qsizetype(z.avail_out);
    // Frees zlib's state before the result is judged, as the checks below may raise.
    deflateEnd(&z);
    if (rc != Z_STREAM_END)
        fail(QStringLiteral("Cannot compress zip entry %1").arg(name));
    if (std::uint64_t(produced) > kMaxOffset)
        fail(QStringLiteral("Zip entry %1 too large").arg(name));
    d.Data.resize(produced);
    d.Data.squeeze();
    return d;
}

void TXLSZip::AddDeflated(const QString &name, const TDeflated &deflated)
{
    AddEntry(name, nullptr, 0x20, QDateTime::currentDateTime(), &deflated);
}

void TXLSZip::AddFile(const QString &diskFile, const QString &name)
{
    RequireStream();
    const QFileInfo info(diskFile);
    if (!info.exists() || !info.isFile())
        fail(QStringLiteral("File \"%1\" not found!").arg(diskFile));
    QFile f(diskFile);
    if (!f.open(QIODevice::ReadOnly))
        fail(QStringLiteral("Cannot open file \"%1\"").arg(diskFile));
    // The archive bit 0x20, with the DOS read-only bit 0x01 added when the owner may not write the
    // file, which makes 0x21.
    const std::uint32_t attributes = 0x20 | ((info.permissions() & QFileDevice::WriteOwner) ? 0 : 0x01);
    AddEntry(name.isEmpty() ? info.fileName() : name, &f, attributes, info.lastModified());
}

void TXLSZip::AddFolder(const QString &diskFolder, const QString &rootFolder, bool withSubfolders,
                        const QString &wildcard)
{
    RequireStream();
    const QDir dir(diskFolder);
    if (!dir.exists())
        fail(QStringLiteral("Folder \"%1\" not found!").arg(diskFolder));
    const QDir root(rootFolder.isEmpty() ? QString() : rootFolder);
    // Without a root the names keep the folder as given: "out/sub/a.xml" found in "out" stays
    // "out/sub/a.xml". With the root "out" it becomes "sub/a.xml".
    auto nameOf = [&](const QString &path) {
        if (rootFolder.isEmpty())
            return QDir(diskFolder).filePath(QDir(diskFolder).relativeFilePath(path));
        return root.relativeFilePath(path);
    };
    QStringList folders, files;
    const auto recurse = withSubfolders ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags;
    if (withSubfolders && StoreFolders && StoreRelativePath) {
        QDirIterator it(diskFolder, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, recurse);
        while (it.hasNext())
            folders << it.next();
    }
    QDirIterator it(diskFolder, QStringList{wildcard.isEmpty() ? QStringLiteral("*") : wildcard},
                    QDir::Files | QDir::Hidden, recurse);
    while (it.hasNext())
        files << it.next();
    // The order in which a directory is walked depends on the system; sorting makes the order of
    // entries repeatable and puts a folder before its subfolders.
    folders.sort();
    files.sort();
    for (const QString &f : folders)
        AddEntry(nameOf(f) + QLatin1Char('/'), nullptr, 0x10, QFileInfo(f).lastModified());
    for (const QString &f : files)
        AddFile(f, nameOf(f));
}

// Adds one entry, or replaces the one of the same name. The data come from deflated when given,
// else from source, which is compressed here; with neither the entry is empty, as for a folder.
void TXLSZip::AddEntry(const QString &givenName, QIODevice *source, std::uint32_t attributes,
                       const QDateTime &date, const TDeflated *deflated)
{
    RequireWritable();
    QString zn = ZipName(givenName);
    const bool folder = zn.endsWith(QLatin1Char('/'));
    if (!StoreRelativePath && !folder)
        zn = zn.section(QLatin1Char('/'), -1);
    if (zn.isEmpty())
        fail(QStringLiteral("Empty name for a zip entry"));
    // For "xl/worksheets/sheet1.xml" this adds "xl/" and "xl/worksheets/" by calling itself. The
    // test i + 1 < zn.size() leaves out the final slash of a folder's own name, without which the
    // call for a folder would repeat itself forever.
    if (StoreFolders && StoreRelativePath) {
        // One empty entry for each folder level of the name not in the archive yet.
        for (qsizetype i = zn.indexOf(QLatin1Char('/')); i >= 0 && i + 1 < zn.size();
             i = zn.indexOf(QLatin1Char('/'), i + 1)) {
            const QString level = zn.left(i + 1);
            if (IndexOf(level) < 0)
                AddEntry(level, nullptr, 0x10, date);
        }
    }
    // A folder that is already there is left as it is, and a folder never carries data, whatever
    // the caller passed.
    if (folder) {
        if (IndexOf(zn) >= 0)
            return;
        attributes |= 0x10;
        source = nullptr;
        deflated = nullptr;
    }

    // Compress first: nothing in the archive changes before the data are ready.
    auto e = std::make_unique<TXLSZipEntry>();
    std::uint16_t flags = 0;
    const QByteArray nameBytes = encodeName(zn, flags);
    if (nameBytes.size() > 0xFFFF)
        fail(QStringLiteral("Zip entry name too long"));
    QByteArray data;
    std::uint64_t usize = 0;
    std::uint32_t crc = std::uint32_t(crc32(0, nullptr, 0));
    if (deflated) {
        data = deflated->Data;
        usize = deflated->Size;
        crc = deflated->Crc;
    } else if (source) {
        const int level = Level();
        z_stream z{};
        if (deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            fail(QStringLiteral("Cannot start zlib"));
        QByteArray out(int(kChunk), Qt::Uninitialized);
        const qint64 total = std::max<qint64>(0, source->size() - source->pos());
        try {
            bool last = false;
            // An empty read marks the end, and one more pass then runs with no input and Z_FINISH
            // to bring out what zlib still holds.
            while (!last) {
                QByteArray in = source->read(kChunk);
                if (in.isEmpty())
                    last = true;
                usize += std::uint64_t(in.size());
                if (usize > kMaxOffset)
                    fail(QStringLiteral("Zip entry %1 too large").arg(zn));
                crc = std::uint32_t(crc32(crc, reinterpret_cast<const Bytef *>(in.constData()), uInt(in.size())));
                z.next_in = reinterpret_cast<Bytef *>(in.data());
                z.avail_in = uInt(in.size());
                int rc;
                // A full output buffer means zlib may have more waiting, so it is called again
                // until it leaves room. On the last pass that is not enough: the stream is
                // complete only at Z_STREAM_END.
                do {
                    z.next_out = reinterpret_cast<Bytef *>(out.data());
                    z.avail_out = uInt(out.size());
                    rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
                    data.append(out.constData(), out.size() - qsizetype(z.avail_out));
                    if (qint64(data.size()) > qint64(kMaxOffset))
                        fail(QStringLiteral("Zip entry %1 too large").arg(zn));
                } while (z.avail_out == 0 || (last && rc != Z_STREAM_END));
                if (OnCompressFile)
                    OnCompressFile(*this, clampInt(qint64(usize)), clampInt(total));
            }
        } catch (...) {
            deflateEnd(&z);
            throw;
        }
        deflateEnd(&z);
    }
    // Deflating nothing still gives a few bytes. An entry without content is stored instead, with
    // method 0, no data, and CRC and sizes of 0.
    const bool stored = usize == 0;
    if (stored)
        data.clear();

    // The local and central records get the same flags, method, CRC and sizes, since either may be
    // used to read the entry.
    TZipLocalHeader &h = e->Local;
    h.VersionNeeded = 20;
    h.Flags = flags;
    h.Method = stored ? 0 : 8;
    toDosTime(date, h.ModTime, h.ModDate);
    h.Crc32 = stored ? 0 : crc;
    h.CompressedSize = std::uint32_t(data.size());
    h.UncompressedSize = std::uint32_t(usize);
    h.FileNameLength = std::uint16_t(nameBytes.size());
    e->LocalFileName = nameBytes;
    TZipCentralRecord &c = e->Central;
    c.VersionMadeBy = 20;
    c.VersionNeeded = 20;
    c.Flags = flags;
    c.Method = h.Method;
    c.ModTime = h.ModTime;
    c.ModDate = h.ModDate;
    c.Crc32 = h.Crc32;
    c.CompressedSize = h.CompressedSize;
    c.UncompressedSize = h.UncompressedSize;
    c.FileNameLength = h.FileNameLength;
    c.ExternalAttributes = attributes;
    e->CentralFileName = nameBytes;
    e->LocalValid = true;

    // Looked up only now, because adding the folder levels above may have changed the list and
    // with it the indexes.
    const int existing = IndexOf(zn);
    if (SaveMethod == TZipSaveMethod::FastSave) {
        // Refuse before the old entry goes: the new one would lie beyond what 32 bits address.
        if (qint64(FEnd.CentralDirOffset) + kLocalSize + nameBytes.size() + data.size() > qint64(kMaxOffset))
            fail(QStringLiteral("Zip archive too large"));
        if (existing >= 0)
            RemoveFast(existing, false);
        // Taken after the removal, which may have moved the directory down. The new entry starts
        // where the directory was: at 1000, with a name of 5 bytes and 200 bytes of data, the new
        // directory goes to 1235.
        const qint64 pos = FEnd.CentralDirOffset;
        const qint64 cdPos = pos + kLocalSize + nameBytes.size() + data.size();
        if (FEntries.Count() + 1 > kMaxEntries)
            fail(QStringLiteral("Too many entries for a zip archive"));
        if (cdPos > qint64(kMaxOffset))
            fail(QStringLiteral("Zip archive too large"));
        c.LocalHeaderOffset = std::uint32_t(pos);
        bool listed = false;
        try {
            seekTo(*FStream, pos);
            writeAll(*FStream, localBytes(h, nameBytes, {}));
            writeAll(*FStream, data);
            FEntries.FItems.push_back(std::move(e));
            // The entry is listed before the directory is written, as WriteDirectoryAt writes what
            // the list holds.
            FIndexStale = true;
            listed = true;
            WriteDirectoryAt(cdPos);
        } catch (const EXLSError &) {
            // Put the old directory back over what was written, as far as the stream lets us.
            if (listed)
                FEntries.FItems.pop_back();
            // A failure here is swallowed on purpose, so that the caller gets the first error and
            // not the one from the attempt to restore.
            try {
                WriteDirectoryAt(pos);
            } catch (const EXLSError &) {
            }
            throw;
        }
    } else {
        // Without an entry of that name existing is -1, which matches no index, so all are kept.
        // The new entry goes to the end, and Load() then makes its own object for it from the
        // stream.
        std::vector<TXLSZipEntry *> keep;
        for (int i = 0; i < FEntries.Count(); ++i)
            if (i != existing)
                keep.push_back(FEntries.FItems[size_t(i)].get());
        RebuildInPlace(keep, e.get(), data, OnRebuildZip);
    }
    Changed(2);
    if (OnAddItem)
        OnAddItem(*this, zn);
}

// ---------------------------------------------------------------------------------------------

TXLSZipArchive::TXLSZipArchive() : FZip(std::make_unique<TXLSZip>()) {}

TXLSZipArchive::~TXLSZipArchive() = default;

void TXLSZipArchive::Close()
{
    FZip->Close();
}

int TXLSZipArchive::Count() const
{
    return FZip->Entries().Count();
}

int TXLSZipArchive::IndexOf(const QString &name) const
{
    return FZip->IndexOf(name);
}

// The name as the archive has it, with slashes, unlike the list from TXLSZip::FileNames.
QString TXLSZipArchive::Names(int index) const
{
    return FZip->Entries().Item(index).FileName();
}

void TXLSZipArchive::OpenStream(QIODevice *stream)
{
    FZip->Open(stream);
}

// Writes an empty archive into the stream and opens it at once, so that entries can be added. The
// stream stays the caller's.
void TXLSZipArchive::CreateInStream(QIODevice *stream)
{
    if (!stream)
        fail(QStringLiteral("The zip archive stream must be open and seekable"));
    TXLSZip::CreateZip(*stream);
    FZip->Open(stream);
}

void TXLSZipArchive::ExtractToStream(const QString &name, QIODevice &stream)
{
    const int index = FZip->IndexOf(name);
    if (index < 0)
        fail(QStringLiteral("Can not find file %1 in ZIP").arg(name));
    FZip->ExtractToStream(index, stream);
    // Rewound so that the caller can read the part from its start; the target must therefore be
    // seekable, and what was in front of the written bytes is read too.
    stream.seek(0);
}

void TXLSZipArchive::AddStream(const QString &path, const QString &name, QIODevice &stream)
{
    // Unlike TXLSZip::AddStream this takes the whole stream, wherever its position is. Path and
    // name are joined as they are, so the path must bring its own slash: "xl/" and "workbook.xml".
    stream.seek(0);
    FZip->AddStream(path + name, stream);
}
