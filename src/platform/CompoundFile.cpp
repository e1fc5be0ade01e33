/*
 * Reads compound documents into a tree of storages and streams, and writes such a tree out as a
 * version 3 document. For reading, a Source supplies the bytes, Parser decodes header, FAT,
 * directory and mini stream in that order, and Document::Codec builds Storage and Stream objects
 * from the directory. For writing, Codec flattens the tree into OutEntry records, layOut gives
 * them sectors and fills the front of the document, and the resulting Plan is copied to memory or
 * to a file. Plan and OutEntry point into the Document, which must stay unchanged until the bytes
 * are out. Structural damage is raised as EPlatformError.
 */
#include "CompoundFile.h"

#include "AtomicSave.h"
#include "InputFile.h"
#include "MappedFile.h"
#include "MemoryAdvice.h"
#include "ParallelFor.h"
#include "PlatformError.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace platform::cfb {

// Holds either a stream or a storage, the other pointer being null. name() falls through to
// storage when there is no stream, so an Element must be filled before it is compared or inserted.
struct Storage::Element {
    std::unique_ptr<Stream> stream;
    std::unique_ptr<Storage> storage;
    const QString &name() const { return stream ? stream->name() : storage->name(); }
};

namespace {

// Larger values are markers, not sector numbers. The chain walkers test for them before calling
// claim(), so that a broken chain is reported as such and not as a sector past the end of the
// file.
constexpr std::uint32_t kMaxRegSect = 0xFFFFFFFA;
constexpr std::uint32_t kDifSect = 0xFFFFFFFC;
constexpr std::uint32_t kFatSect = 0xFFFFFFFD;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFreeSect = 0xFFFFFFFF;
// The same bits as kFreeSect, but used for directory indices: no sibling, no child.
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;

// The limit is exclusive: 4095 bytes go to the mini stream, 4096 bytes get sectors of their own.
// Parser and layOut must apply the same test, because nothing in a directory entry says where its
// stream lives.
constexpr std::uint32_t kMiniCutoff = 4096;
// A stream in runs of sectors at least this long on average may be read where the file is
// mapped, run by run (see readChain).
constexpr std::uint64_t kLongRun = std::uint64_t(256) << 10;
constexpr std::uint32_t kMiniSectorSize = 64;
constexpr std::uint32_t kDirEntrySize = 128;
constexpr int kHeaderDifatEntries = 109;
// 31 code units and the terminating zero fill the 64-byte name field of a directory entry.
constexpr int kMaxNameLength = 31;
// Storages nested deeper than this are refused when reading: no real document comes near it,
// and it keeps the recursion over the tree (copy, destruction) shallow.
constexpr int kMaxDepth = 128;

constexpr std::uint8_t kTypeStorage = 1;
constexpr std::uint8_t kTypeStream = 2;
constexpr std::uint8_t kTypeRoot = 5;

constexpr unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// Directory order: shorter names first, then code unit by code unit in upper case.
int compareNames(const QString &a, const QString &b)
{
    // Length decides before any character does: "b" sorts before "aa", and "Data" before "Book1".
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    for (qsizetype i = 0; i < a.size(); ++i) {
        // Folding to upper case makes "Book" and "BOOK" the same name, for lookups as well as for
        // the order. Units are folded one at a time, so the halves of a surrogate pair are
        // compared as they stand.
        const char32_t ca = QChar::toUpper(char32_t(a.at(i).unicode()));
        const char32_t cb = QChar::toUpper(char32_t(b.at(i).unicode()));
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    return 0;
}

// Guards the names given to createStream and createStorage. Names read from a document do not pass
// through here; parseEntry limits their length, and Codec::read refuses empty ones.
void checkName(const QString &name)
{
    bool ok = !name.isEmpty() && name.size() <= kMaxNameLength;
    for (QChar c : name) {
        if (c == u'/' || c == u'\\' || c == u':' || c == u'!' || c == QChar(0))
            ok = false;
    }
    if (!ok)
        throw EPlatformError(
            QStringLiteral("Invalid name for a compound document element: \"%1\"").arg(name));
}

std::uint16_t get16(const unsigned char *p) { return qFromLittleEndian<std::uint16_t>(p); }
std::uint32_t get32(const unsigned char *p) { return qFromLittleEndian<std::uint32_t>(p); }
std::uint64_t get64(const unsigned char *p) { return qFromLittleEndian<std::uint64_t>(p); }
void put16(char *p, std::uint16_t v) { qToLittleEndian(v, p); }
void put32(char *p, std::uint32_t v) { qToLittleEndian(v, p); }
void put64(char *p, std::uint64_t v) { qToLittleEndian(v, p); }

// Rounds up: 100 bytes in 64-byte mini sectors give 2, and 0 gives 0. The sum a + b - 1 must not
// wrap, so a has to stay well below 2^64.
std::uint64_t ceilDiv(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

// Being noreturn, it lets the checks below stand without an else: code after a failed check is not
// reached.
[[noreturn]] void damaged(const QString &what)
{
    throw EPlatformError(QStringLiteral("Damaged compound document: %1").arg(what));
}

// ---------------------------------------------------------------------------------------------
// Reading

struct DirEntry {
    QString name;
    std::uint8_t type = 0;
    // Indices into the directory, not sectors. left and right link the siblings within one
    // storage; child is the top of the tree formed by a storage's own elements.
    std::uint32_t left = kNoStream;
    std::uint32_t right = kNoStream;
    std::uint32_t child = kNoStream;
    std::array<std::uint8_t, 16> clsid{};
    std::uint32_t stateBits = 0;
    std::uint64_t createdTime = 0;
    std::uint64_t modifiedTime = 0;
    std::uint32_t start = 0;
    // As stored in the file; read it through entrySize(), which drops the high half for version 3.
    std::uint64_t size = 0;
};

// Where the document's bytes come from: memory, or a file read piece by piece so that a large
// stream goes from the file straight into its own buffer. Reads stay inside size().
class Source {
public:
    virtual ~Source() = default;
    virtual std::uint64_t size() const = 0;
    virtual void read(std::uint64_t offset, void *dst, std::uint64_t length) = 0;
    // The bytes mapped where the system keeps them, when the source can do that for so many.
    virtual std::shared_ptr<const MappedFile> map(std::uint64_t, std::uint64_t) { return {}; }
    // The same for bytes in several pieces ({offset, length}), one after another.
    virtual std::shared_ptr<const MappedFile> mapPieces(const std::vector<std::pair<std::uint64_t, std::uint64_t>> &)
    {
        return {};
    }
};

class MemorySource final : public Source {
public:
    // Keeps a reference, not a copy, so the array must outlive the source. fromBytes satisfies
    // this by finishing the whole read before it returns.
    explicit MemorySource(const QByteArray &bytes) : m_bytes(bytes) {}
    std::uint64_t size() const override { return std::uint64_t(m_bytes.size()); }
    void read(std::uint64_t offset, void *dst, std::uint64_t length) override
    {
        // There is no range check here; Parser compares each offset and length with size() before
        // it reads.
        std::memcpy(dst, m_bytes.constData() + offset, std::size_t(length));
    }

private:
    const QByteArray &m_bytes;
};

class FileSource final : public Source {
public:
    FileSource(QFile &file, const QString &path, std::uint64_t size) : m_file(file), m_path(path), m_size(size) {}
    std::uint64_t size() const override { return m_size; }
    // A stream of more than a few sectors is mapped rather than copied: the copy would go to
    // fresh memory, which the system must clear page by page first, and mapping the pages the
    // system keeps of the file costs less than that from about 64 KiB.
    std::shared_ptr<const MappedFile> map(std::uint64_t offset, std::uint64_t length) override
    {
        // A null result is no error: readChain then goes on to copy the bytes.
        return length >= kMapAtLeast ? MappedFile::map(m_file.handle(), offset, length) : nullptr;
    }
    // A stream in several runs of sectors: the runs that can line up with whole pages are
    // mapped, the others read in between.
    std::shared_ptr<const MappedFile> mapPieces(const std::vector<std::pair<std::uint64_t, std::uint64_t>> &pieces) override
    {
        std::uint64_t length = 0;
        for (const auto &p : pieces)
            length += p.second;
        // The total decides, not the single pieces: forty runs of 2 KiB make 80 KiB and are tried,
        // though each run alone is far below the limit.
        return length >= kMapAtLeast ? MappedFile::mapPieces(m_file.handle(), pieces) : nullptr;
    }
    void read(std::uint64_t offset, void *dst, std::uint64_t length) override
    {
        // A failed parallel read falls through to the plain one below, which rereads the whole
        // range and, if it fails too, raises the error with the file's name and reason.
        if (length >= kParallelRead && readInParts(offset, static_cast<char *>(dst), length))
            return;
        if (!m_file.seek(qint64(offset))
            || m_file.read(static_cast<char *>(dst), qint64(length)) != qint64(length))
            throw EPlatformError(QStringLiteral("Cannot read file \"%1\": %2")
                                     .arg(m_path, m_file.errorString()));
    }

private:
    // Many megabytes are read in parts on a few threads: the copying and the first touch of the
    // fresh memory they go to are shared out. False, with the read to be done again in one
    // piece, when a part fails.
    static constexpr std::uint64_t kParallelRead = std::uint64_t(8) << 20;
    // Both map functions return null below 64 KiB.
    static constexpr std::uint64_t kMapAtLeast = std::uint64_t(64) << 10;
    bool readInParts(std::uint64_t offset, char *dst, std::uint64_t length)
    {
        // The threads share one descriptor. That works because pread takes its own offset and
        // neither uses nor moves the file position.
        const int fd = m_file.handle();
        if (fd < 0)
            return false;
        constexpr std::uint64_t kPiece = std::uint64_t(1) << 20;
        // Set to false by the first part that fails; the other threads see it before their next
        // piece and stop early. It guards no other data, so relaxed loads are enough.
        std::atomic<bool> ok{true};
        // Rounded up, so the last piece may be short: 20.5 MiB make 21 pieces, the last of 512
        // KiB.
        const std::size_t pieces = std::size_t((length + kPiece - 1) / kPiece);
        parallelFor(pieces, 2, 4, [fd, offset, dst, length, kPiece, &ok](std::size_t begin, std::size_t end) {
            for (std::size_t k = begin; k < end && ok.load(std::memory_order_relaxed); ++k) {
                const std::uint64_t at = k * kPiece, n = std::min(kPiece, length - at);
                // pread may deliver less than was asked for, so each piece is repeated from where
                // the last call stopped.
                for (std::uint64_t done = 0; done < n;) {
                    const ssize_t got = ::pread(fd, dst + at + done, std::size_t(n - done), off_t(offset + at + done));
                    if (got < 0 && errno == EINTR)
                        continue;
                    // Zero means the file ended before the length found when it was opened, for
                    // example because it was cut meanwhile; this counts as a failure like a real
                    // error.
                    if (got <= 0) {
                        ok = false;
                        return;
                    }
                    done += std::uint64_t(got);
                }
            }
        });
        return ok;
    }

    QFile &m_file;
    QString m_path;
    std::uint64_t m_size;
};

// Checks and decodes the sector structure of a document. Every sector and mini sector may
// belong to one chain only: a chain that comes back to a sector (a loop) or runs into another
// chain is damage. That also bounds all data taken from the file by the file's size.
class Parser {
public:
    explicit Parser(Source &source) : m_src(source), m_n(source.size()) {}

    // The order is fixed: readFat needs the sector size from the header, the directory is a chain
    // in the FAT, and the mini stream is found through the root entry of the directory. streamData
    // may be called only after all four steps.
    void parse()
    {
        readHeader();
        readFat();
        readDirectory();
        readMiniStream();
    }

    const std::vector<DirEntry> &directory() const { return m_dir; }

    // A stream's bytes; with mapping set, a large stream may be served from a mapping of the
    // file, which mapping then holds.
    // With pieces set as well, such a stream in a few long runs that can not be mapped in one
    // span may be left in its runs of that mapping (*pieces then lists them; nothing returned).
    QByteArray streamData(const DirEntry &e, std::shared_ptr<const MappedFile> *mapping = nullptr,
                          Stream::Pieces *pieces = nullptr)
    {
        // Empty streams return before their start sector is looked at, so whatever an empty entry
        // holds there is ignored. Reading the same non-empty stream a second time raises a damage
        // error, because its sectors are already claimed.
        const std::uint64_t size = entrySize(e);
        if (size == 0)
            return {};
        if (size < kMiniCutoff)
            return readMiniChain(e.start, size, e.name);
        return readChain(e.start, size, QStringLiteral("stream \"%1\"").arg(e.name), mapping, pieces);
    }

private:
    std::uint64_t entrySize(const DirEntry &e) const
    {
        // Version 3 files may hold anything in the high half of the size.
        return m_major == 3 ? (e.size & 0xFFFFFFFFu) : e.size;
    }

    void readHeader()
    {
        unsigned char sig[sizeof kSignature];
        // The signature is tested before the length of the header, so short data of another kind
        // is reported as not being a compound document instead of as a damaged one.
        if (m_n >= sizeof kSignature)
            m_src.read(0, sig, sizeof sig);
        if (m_n < sizeof kSignature || std::memcmp(sig, kSignature, sizeof kSignature) != 0)
            throw EPlatformError(QStringLiteral("The data is not a compound document"));
        if (m_n < 512)
            damaged(QStringLiteral("the header is truncated"));
        m_src.read(0, m_header, sizeof m_header);
        const unsigned char *const h = m_header;
        m_major = get16(h + 26);
        const std::uint16_t shift = get16(h + 30);
        if (m_major != 3 && m_major != 4)
            damaged(QStringLiteral("unsupported major version %1").arg(m_major));
        // Version 3 goes with 512-byte sectors (shift 9), version 4 with 4096-byte ones (shift
        // 12). Later code relies on this: the sector size is a multiple of the directory entry
        // size and holds at least 128 FAT entries.
        if ((m_major == 3 && shift != 9) || (m_major == 4 && shift != 12))
            damaged(QStringLiteral("sector shift %1 does not suit version %2").arg(shift).arg(m_major));
        if (get16(h + 28) != 0xFFFE)
            damaged(QStringLiteral("bad byte order mark"));
        if (get16(h + 32) != 6)
            damaged(QStringLiteral("unsupported mini sector size"));
        if (get32(h + 56) != kMiniCutoff)
            damaged(QStringLiteral("unsupported mini stream cutoff %1").arg(get32(h + 56)));
        m_shift = shift;
        m_ss = 1u << shift;
        // In version 4 the header takes a full 4096-byte sector although only 512 bytes are
        // decoded. The check also keeps the subtraction below from wrapping.
        if (m_n < m_ss)
            damaged(QStringLiteral("the header sector is truncated"));
        // Sectors after the header, with a partial last one counted. 1300 bytes with 512-byte
        // sectors give (1300 - 512 + 511) / 512 = 2: sector 0 is whole, sector 1 has 276 bytes.
        m_sectorCount = (m_n - m_ss + m_ss - 1) / m_ss;
        m_claimed.assign(std::size_t(m_sectorCount), 0);
        m_scratch.resize(m_ss);
    }

    // Marks a sector as part of a chain; what names the chain for the message.
    void claim(std::uint32_t sector, const QString &what)
    {
        if (sector >= m_sectorCount)
            damaged(QStringLiteral("sector %1 of %2 lies past the end of the file (truncated?)")
                        .arg(sector)
                        .arg(what));
        if (m_claimed[sector])
            damaged(QStringLiteral("the sector chain of %1 loops or crosses another chain").arg(what));
        m_claimed[sector] = 1;
    }

    std::uint64_t sectorOffset(std::uint32_t sector) const
    {
        // Sector 0 comes after the header, hence the + 1: with 512-byte sectors, sector 3 starts
        // at (3 + 1) << 9 = 2048. Widening first keeps large sector numbers from overflowing 32
        // bits.
        return (std::uint64_t(sector) + 1) << m_shift;
    }

    // A whole sector, valid until the next call.
    const unsigned char *fullSector(std::uint32_t sector, const QString &what)
    {
        const std::uint64_t off = sectorOffset(sector);
        // Structural sectors must be complete. readChain is more lenient and accepts a cut last
        // sector as long as the bytes the stream needs are there.
        if (off + m_ss > m_n)
            damaged(QStringLiteral("the file is truncated (%1)").arg(what));
        m_src.read(off, m_scratch.data(), m_ss);
        return m_scratch.data();
    }

    std::uint32_t next(std::uint32_t sector, const QString &what) const
    {
        // The FAT may describe fewer sectors than the file has, so a sector that passed claim()
        // can still have no entry here.
        if (sector >= m_fat.size())
            damaged(QStringLiteral("sector %1 of %2 is not covered by the FAT").arg(sector).arg(what));
        return m_fat[sector];
    }

    void readFat()
    {
        const unsigned char *const h = m_header;
        const std::uint32_t fatCount = get32(h + 44);
        // Bounds the reserve here and the FAT's memory below by the size of the file, whatever
        // count the header gives.
        if (fatCount > m_sectorCount)
            damaged(QStringLiteral("the FAT sector count %1 exceeds the file").arg(fatCount));
        std::vector<std::uint32_t> fatSectors;
        fatSectors.reserve(fatCount);
        // The first 109 FAT sector numbers are in the header; only larger FATs need the DIFAT loop
        // below.
        for (int i = 0; i < kHeaderDifatEntries && fatSectors.size() < fatCount; ++i)
            fatSectors.push_back(get32(h + 76 + 4 * i));
        const QString difat = QStringLiteral("the DIFAT");
        // The last 4 bytes of a DIFAT sector link to the next one, which leaves 127 FAT sector
        // numbers in a 512-byte sector.
        const std::uint32_t perSector = m_ss / 4 - 1;
        std::uint32_t cur = get32(h + 68);
        while (fatSectors.size() < fatCount) {
            if (cur > kMaxRegSect)
                damaged(QStringLiteral("the DIFAT lists fewer FAT sectors than the header counts"));
            claim(cur, difat);
            const unsigned char *s = fullSector(cur, difat);
            for (std::uint32_t j = 0; j < perSector && fatSectors.size() < fatCount; ++j)
                fatSectors.push_back(get32(s + 4 * j));
            // s still points into the scratch buffer, so the link must be taken before the next
            // fullSector() call overwrites it.
            cur = get32(s + 4 * perSector);
        }
        const QString fat = QStringLiteral("the FAT");
        m_fat.resize(std::size_t(fatCount) * (m_ss / 4));
        // The order of the list matters: with 512-byte sectors, FAT sector i describes sectors i *
        // 128 to i * 128 + 127, so m_fat can be indexed by sector number.
        for (std::size_t i = 0; i < fatSectors.size(); ++i) {
            claim(fatSectors[i], fat);
            qFromLittleEndian<std::uint32_t>(fullSector(fatSectors[i], fat), m_ss / 4,
                                             m_fat.data() + i * (m_ss / 4));
        }
    }

    // Follows a chain of unknown length (directory, mini FAT) and hands each sector to f.
    template <typename F>
    void walk(std::uint32_t start, const QString &what, F &&f)
    {
        // A start of kEndOfChain is an empty chain and calls f not once. f gets the shared scratch
        // buffer and has to copy what it wants to keep.
        std::uint32_t cur = start;
        while (cur != kEndOfChain) {
            if (cur > kMaxRegSect)
                damaged(QStringLiteral("the sector chain of %1 is broken").arg(what));
            claim(cur, what);
            f(fullSector(cur, what));
            cur = next(cur, what);
        }
    }

    // The first size bytes of a chain; the chain must hold them. With mapping set, the chain
    // may be served from a mapping of the source (held in *mapping), its runs of consecutive
    // sectors put one after another.
    QByteArray readChain(std::uint32_t start, std::uint64_t size, const QString &what,
                         std::shared_ptr<const MappedFile> *mapping = nullptr,
                         Stream::Pieces *inPieces = nullptr)
    {
        // Compared with the file first: the sector count of a size near 2^64 would wrap.
        if (size > m_n)
            damaged(QStringLiteral("the size of %1 exceeds the file").arg(what));
        // Rounded up to sectors: 1000 bytes need 2 sectors of 512. Nothing is allocated for the
        // stream until this count and the whole chain have been checked.
        const std::uint64_t need = (size + m_ss - 1) / m_ss;
        if (need > m_sectorCount)
            damaged(QStringLiteral("the size of %1 exceeds the file").arg(what));
        // The whole chain is checked first, as runs of consecutive sectors.
        struct Run {
            std::uint64_t offset, length;
        };
        // Sectors 5, 6, 7, 20, 21 of 512 bytes give two runs when all are used in full: offset
        // 3072 with 1536 bytes and offset 10752 with 1024 bytes.
        std::vector<Run> runs;
        std::uint64_t counted = 0;
        std::uint32_t cur = start;
        // Stops as soon as size bytes are covered. A chain that goes on after that is accepted;
        // its further sectors are neither visited nor claimed.
        while (counted < size) {
            if (cur > kMaxRegSect)
                damaged(QStringLiteral("the sector chain of %1 is shorter than its size").arg(what));
            claim(cur, what);
            const std::uint64_t off = sectorOffset(cur);
            // Only the last sector can be taken in part, so joining neighbours into one run never
            // leaves a hole inside it.
            const std::uint64_t take = std::min<std::uint64_t>(m_ss, size - counted);
            if (off + take > m_n)
                damaged(QStringLiteral("the file is truncated (%1)").arg(what));
            if (!runs.empty() && runs.back().offset + runs.back().length == off)
                runs.back().length += take;
            else
                runs.push_back({off, take});
            counted += take;
            // The link of the last sector needed is not read, so it may hold anything.
            if (counted < size)
                cur = next(cur, what);
        }
        // From here on the chain is known to be sound, and the question is only how to deliver it:
        // one mapping, a mapping of joined pieces, a mapping with the runs left apart, or a copy.
        // Each failed attempt leaves *mapping null and falls to the next.
        if (mapping && runs.size() == 1) {
            // fromRawData does not copy. The returned array and the arrays sharing its data are
            // usable only while *mapping keeps the MappedFile alive, which is why Stream stores
            // the two together.
            if ((*mapping = m_src.map(runs[0].offset, size)))
                return QByteArray::fromRawData((*mapping)->data(), qsizetype(size));
        } else if (mapping) {
            std::vector<std::pair<std::uint64_t, std::uint64_t>> pieces;
            pieces.reserve(runs.size());
            for (const Run &r : runs)
                pieces.emplace_back(r.offset, r.length);
            if ((*mapping = m_src.mapPieces(pieces)))
                return QByteArray::fromRawData((*mapping)->data(), qsizetype(size));
            // Runs that can not line up (each shifted against the others by part of a page)
            // stay where one mapping of the file has them, when they are few and long: a
            // reader goes from one to the next instead of having them copied together.
            if (inPieces && runs.size() <= std::max<std::size_t>(2, size / kLongRun)) {
                // One span from the lowest to the highest byte is mapped, including whatever lies
                // between the runs. Both ends are searched for because a chain may run backwards
                // through the file.
                std::uint64_t first = runs[0].offset, end = 0;
                for (const Run &r : runs) {
                    first = std::min(first, r.offset);
                    end = std::max(end, r.offset + r.length);
                }
                if ((*mapping = m_src.map(first, end - first))) {
                    inPieces->clear();
                    inPieces->reserve(runs.size());
                    // Offsets become relative to the start of the mapping but keep chain order,
                    // the order in which a reader must visit them.
                    for (const Run &r : runs)
                        inPieces->emplace_back(r.offset - first, r.length);
                    return {};
                }
            }
        }
        // size has been checked against the file, so a false size in the directory can not cause a
        // huge allocation. The runs add up to exactly size, so every byte of the uninitialized
        // buffer is written.
        QByteArray out(qsizetype(size), Qt::Uninitialized);
        char *dst = out.data();
        platform::adviseLargeFill(dst, std::size_t(size));
        std::uint64_t done = 0;
        for (const Run &r : runs) {
            m_src.read(r.offset, dst + done, r.length);
            done += r.length;
        }
        return out;
    }

    void readDirectory()
    {
        const QString what = QStringLiteral("the directory");
        walk(get32(m_header + 48), what, [&](const unsigned char *s) {
            // Unused entries are stored too, so that an entry's position in m_dir equals the index
            // used by the left, right and child links.
            for (std::uint32_t off = 0; off < m_ss; off += kDirEntrySize)
                m_dir.push_back(parseEntry(s + off));
        });
        if (m_dir.empty())
            damaged(QStringLiteral("the directory is empty"));
        // Codec::read and readMiniStream both take entry 0 as the root without looking further.
        if (m_dir[0].type != kTypeRoot)
            damaged(QStringLiteral("the first directory entry is not the root"));
    }

    DirEntry parseEntry(const unsigned char *p) const
    {
        DirEntry e;
        e.type = p[66];
        // The other fields of an unused entry are not examined, so leftovers in them are no
        // damage. A link that leads to such an entry is refused later, in Codec::read.
        if (e.type == 0)
            return e;
        const std::uint16_t nameBytes = get16(p + 64);
        // The length is in bytes and counts the terminating zero: 10 bytes are 4 characters. 2
        // therefore means an empty name, which passes here and is refused in Codec::read, except
        // for the root.
        if (nameBytes < 2 || nameBytes > 64 || nameBytes % 2 != 0)
            damaged(QStringLiteral("a directory entry has a bad name length (%1)").arg(nameBytes));
        const qsizetype chars = nameBytes / 2 - 1;
        e.name.resize(chars);
        for (qsizetype i = 0; i < chars; ++i)
            e.name[i] = QChar(get16(p + 2 * i));
        const qsizetype nul = e.name.indexOf(QChar(0));
        // A zero inside the counted length ends the name early.
        if (nul >= 0)
            e.name.truncate(nul);
        e.left = get32(p + 68);
        e.right = get32(p + 72);
        e.child = get32(p + 76);
        std::memcpy(e.clsid.data(), p + 80, 16);
        e.stateBits = get32(p + 96);
        e.createdTime = get64(p + 100);
        e.modifiedTime = get64(p + 108);
        e.start = get32(p + 116);
        e.size = get64(p + 120);
        return e;
    }

    void readMiniStream()
    {
        const DirEntry &root = m_dir[0];
        const std::uint64_t size = entrySize(root);
        // The mini stream is an ordinary chain that starts at the root entry. No mapping is asked
        // for, so it is copied and m_mini owns its bytes.
        if (size != 0)
            m_mini = readChain(root.start, size, QStringLiteral("the mini stream"));
        // Rounded up, as the last mini sector may be partial: 1000 bytes give 16 mini sectors, the
        // last with 40 bytes. readMiniChain checks the bytes themselves.
        m_miniClaimed.assign(std::size_t(ceilDiv(size, kMiniSectorSize)), 0);
        const std::uint32_t first = get32(m_header + 60);
        // Without a mini FAT, streams of up to 64 bytes can still be read, as they need no link;
        // longer ones fail in readMiniChain when they look for their second mini sector.
        if (first == kEndOfChain || first == kFreeSect || get32(m_header + 64) == 0)
            return;
        walk(first, QStringLiteral("the mini FAT"), [&](const unsigned char *s) {
            const std::size_t at = m_miniFat.size();
            m_miniFat.resize(at + m_ss / 4);
            qFromLittleEndian<std::uint32_t>(s, m_ss / 4, m_miniFat.data() + at);
        });
    }

    QByteArray readMiniChain(std::uint32_t start, std::uint64_t size, const QString &name)
    {
        QByteArray out(qsizetype(size), Qt::Uninitialized);
        std::uint64_t done = 0;
        std::uint32_t cur = start;
        // Works like readChain, one level down: mini sectors are looked up in m_mini and linked by
        // m_miniFat. A stream of 150 bytes takes 64, 64 and 22 bytes from three of them.
        while (done < size) {
            // Also catches the end and free markers, since they are larger than the number of mini
            // sectors.
            if (cur >= m_miniClaimed.size())
                damaged(QStringLiteral("the mini sector chain of stream \"%1\" is broken").arg(name));
            if (m_miniClaimed[cur])
                damaged(QStringLiteral("the mini sector chain of stream \"%1\" loops or crosses "
                                       "another chain").arg(name));
            m_miniClaimed[cur] = 1;
            const std::uint64_t take = std::min<std::uint64_t>(kMiniSectorSize, size - done);
            if (std::uint64_t(cur) * kMiniSectorSize + take > std::uint64_t(m_mini.size()))
                damaged(QStringLiteral("stream \"%1\" runs past the end of the mini stream").arg(name));
            std::memcpy(out.data() + done, m_mini.constData() + std::uint64_t(cur) * kMiniSectorSize,
                        std::size_t(take));
            done += take;
            if (done < size) {
                if (cur >= m_miniFat.size())
                    damaged(QStringLiteral("mini sector %1 of stream \"%2\" is not covered by the "
                                           "mini FAT").arg(cur).arg(name));
                cur = m_miniFat[cur];
            }
        }
        return out;
    }

    Source &m_src;
    std::uint64_t m_n;
    unsigned char m_header[512] = {};
    // One sector of working space, overwritten by each fullSector() call.
    std::vector<unsigned char> m_scratch;
    std::uint16_t m_major = 0;
    std::uint32_t m_shift = 9;
    std::uint32_t m_ss = 512;
    std::uint64_t m_sectorCount = 0;
    // One flag per sector, shared by the DIFAT, the FAT, the directory, the mini FAT and the
    // streams, so a crossing between any two of them is noticed.
    std::vector<std::uint8_t> m_claimed;
    std::vector<std::uint32_t> m_fat;
    std::vector<DirEntry> m_dir;
    QByteArray m_mini;
    // The same for mini sectors, which have a numbering of their own.
    std::vector<std::uint8_t> m_miniClaimed;
    std::vector<std::uint32_t> m_miniFat;
};

// ---------------------------------------------------------------------------------------------
// Writing (version 3, 512-byte sectors)

struct OutEntry {
    // Points at the name inside the Document, as do clsid and data below; a record is valid only
    // as long as the tree it was made from.
    const QString *name = nullptr;
    std::uint8_t type = 0;
    std::uint8_t color = 1;  // black
    std::uint32_t left = kNoStream;
    std::uint32_t right = kNoStream;
    std::uint32_t child = kNoStream;
    const std::array<std::uint8_t, 16> *clsid = nullptr;
    std::uint32_t stateBits = 0;
    std::uint64_t createdTime = 0;
    std::uint64_t modifiedTime = 0;
    const QByteArray *data = nullptr;  // streams
    std::vector<std::uint32_t> children;  // storages, in directory order
    std::uint32_t start = kEndOfChain;
    std::uint64_t size = 0;
};

// Links the sorted children [lo, hi) into a balanced tree and returns its root. Every null link
// lies at depth floor(log2(n+1)) or one below; colouring the nodes of the deepest level red
// when that level is not full gives every path the same number of black nodes.
std::uint32_t linkTree(std::vector<OutEntry> &entries, const std::vector<std::uint32_t> &kids,
                       std::size_t lo, std::size_t hi, int depth, int redDepth)
{
    // An empty range is a null link. For children 0 to 4 the root is 2, with 1 and 4 below it and
    // 0 and 3 at depth 2; these last two are red, as linkAllTrees passes redDepth 2 for five
    // children.
    if (lo >= hi)
        return kNoStream;
    const std::size_t mid = lo + (hi - lo) / 2;
    OutEntry &e = entries[kids[mid]];
    e.color = depth == redDepth ? 0 : 1;
    const std::uint32_t left = linkTree(entries, kids, lo, mid, depth + 1, redDepth);
    const std::uint32_t right = linkTree(entries, kids, mid + 1, hi, depth + 1, redDepth);
    OutEntry &f = entries[kids[mid]];
    f.left = left;
    f.right = right;
    return kids[mid];
}

void linkAllTrees(std::vector<OutEntry> &entries)
{
    for (OutEntry &parent : entries) {
        const std::size_t n = parent.children.size();
        if (n == 0)
            continue;
        // Ends as floor(log2(n)), the depth of the deepest level: 2 for n = 5, since 4 <= 5 < 8.
        int floorLog = 0;
        while ((std::size_t(2) << floorLog) <= n)
            ++floorLog;
        // True for n = 1, 3, 7 and so on, where the deepest level is complete. Then -1 is passed,
        // which matches no depth, and all nodes stay black; a single child, the root of its tree,
        // is thus black as well.
        const bool full = ((n + 1) & n) == 0;
        const std::vector<std::uint32_t> kids = parent.children;  // entries may be touched below
        parent.child = linkTree(entries, kids, 0, n, 0, full ? -1 : floorLog);
    }
}

// A laid-out document: the header and every sector before the large streams, then the large
// streams in order, each padded with zeros to whole sectors.
struct Plan {
    QByteArray head;
    std::vector<const QByteArray *> large;
    static constexpr std::uint64_t kSectorSize = 512;
    static std::uint64_t padding(const QByteArray &data)
    {
        // 5000 bytes leave 392 in the last sector and need 120 zeros. The outer remainder turns
        // 512 into 0 for data that already ends on a sector boundary.
        return (kSectorSize - std::uint64_t(data.size()) % kSectorSize) % kSectorSize;
    }
    std::uint64_t totalSize() const
    {
        std::uint64_t n = std::uint64_t(head.size());
        for (const QByteArray *d : large)
            n += std::uint64_t(d->size()) + padding(*d);
        return n;
    }
};

// Expects the root as entry 0 and the tree links already set, and fills in start and size of the
// entries. It sizes everything first, then hands out sectors, then writes the bytes, because the
// head is allocated in one piece.
Plan layOut(std::vector<OutEntry> &entries)
{
    constexpr std::uint64_t ss = 512;
    constexpr std::uint64_t perFat = ss / 4;
    constexpr std::uint64_t perDifat = perFat - 1;

    std::uint64_t miniSectors = 0, bigSectors = 0;
    for (const OutEntry &e : entries) {
        if (e.type != kTypeStream)
            continue;
        const std::uint64_t size = std::uint64_t(e.data->size());
        // Stream sizes are held to 32 bits, which is also all that entrySize() reads back from a
        // version 3 document.
        if (size > 0xFFFFFFFFu)
            throw EPlatformError(QStringLiteral("Stream \"%1\" is too large for a compound document")
                                     .arg(*e.name));
        // Each stream is rounded up by itself: two streams of 100 and 70 bytes take 2 + 2 mini
        // sectors, so the mini stream has 256 bytes and fits in one sector.
        if (size < kMiniCutoff)
            miniSectors += ceilDiv(size, kMiniSectorSize);
        else
            bigSectors += ceilDiv(size, ss);
    }
    const std::uint64_t dirSectors = ceilDiv(entries.size(), ss / kDirEntrySize);
    const std::uint64_t miniStreamBytes = miniSectors * kMiniSectorSize;
    const std::uint64_t miniStreamSectors = ceilDiv(miniStreamBytes, ss);
    const std::uint64_t miniFatSectors = ceilDiv(miniSectors, perFat);
    const std::uint64_t dataSectors = dirSectors + miniFatSectors + miniStreamSectors + bigSectors;
    std::uint64_t fatSectors = 0, difatSectors = 0;
    // The FAT also describes its own sectors and those of the DIFAT, so its size is repeated until
    // it stops changing. With 128 data sectors the first pass gives 1 FAT sector, the second sees
    // 129 sectors and gives 2, and the third sees 130 and confirms 2.
    for (;;) {
        const std::uint64_t total = dataSectors + fatSectors + difatSectors;
        const std::uint64_t f = ceilDiv(total, perFat);
        const std::uint64_t x = f > kHeaderDifatEntries ? ceilDiv(f - kHeaderDifatEntries, perDifat) : 0;
        if (f == fatSectors && x == difatSectors)
            break;
        fatSectors = f;
        difatSectors = x;
    }
    const std::uint64_t total = dataSectors + fatSectors + difatSectors;
    // Keeps sector and mini sector numbers below the marker values and within 32 bits, which the
    // casts below depend on.
    if (total >= kMaxRegSect || miniSectors >= kMaxRegSect)
        throw EPlatformError(QStringLiteral("The document is too large for a compound document"));

    // Layout: FAT, DIFAT, directory, mini FAT, mini stream, then the large streams.
    std::vector<std::uint32_t> fat(std::size_t(fatSectors * perFat), kFreeSect);
    std::uint32_t at = 0;
    // Takes the next count sectors and links them in a row. With at = 5 and count = 3 it sets
    // fat[5] = 6, fat[6] = 7, fat[7] = kEndOfChain, returns 5 and leaves at = 8.
    auto chain = [&](std::uint64_t count) -> std::uint32_t {
        if (count == 0)
            return kEndOfChain;
        const std::uint32_t start = at;
        for (std::uint64_t k = 0; k + 1 < count; ++k)
            fat[start + k] = std::uint32_t(start + k + 1);
        fat[start + count - 1] = kEndOfChain;
        at += std::uint32_t(count);
        return start;
    };
    // FAT sectors come first, so FAT sector k is simply sector k; the header and DIFAT code below
    // writes these numbers without a table.
    for (std::uint64_t k = 0; k < fatSectors; ++k)
        fat[at++] = kFatSect;
    const std::uint32_t firstDifat = difatSectors ? at : kEndOfChain;
    // DIFAT sectors are only marked in the FAT. Their order is given by the link at the end of
    // each one.
    for (std::uint64_t k = 0; k < difatSectors; ++k)
        fat[at++] = kDifSect;
    const std::uint32_t firstDir = chain(dirSectors);
    const std::uint32_t firstMiniFat = chain(miniFatSectors);
    const std::uint32_t firstMini = chain(miniStreamSectors);
    // Taken before any large stream gets its sectors, so it covers just what goes into plan.head.
    const std::uint64_t headSectors = at;

    std::vector<std::uint32_t> miniFat(std::size_t(miniFatSectors * perFat), kFreeSect);
    std::uint32_t miniAt = 0;
    for (OutEntry &e : entries) {
        if (e.type != kTypeStream)
            continue;
        const std::uint64_t size = std::uint64_t(e.data->size());
        e.size = size;
        if (size == 0) {
            // An empty stream occupies no sector and appears neither in the mini stream nor in
            // plan.large.
            e.start = kEndOfChain;
        } else if (size < kMiniCutoff) {
            const std::uint64_t count = ceilDiv(size, kMiniSectorSize);
            e.start = miniAt;
            for (std::uint64_t k = 0; k + 1 < count; ++k)
                miniFat[miniAt + k] = std::uint32_t(miniAt + k + 1);
            miniFat[miniAt + count - 1] = kEndOfChain;
            miniAt += std::uint32_t(count);
        } else {
            // Called in entry order. plan.large is filled in the same order below, and that alone
            // puts the bytes where these chains say they are.
            e.start = chain(ceilDiv(size, ss));
        }
    }
    // The root entry describes the mini stream; with no small streams it gets kEndOfChain and size
    // 0.
    entries[0].start = firstMini;
    entries[0].size = miniStreamBytes;

    Plan plan;
    // The buffer starts uninitialized, so each region must be filled to its last byte: some are
    // cleared first, the FATs are written whole. A new region that is not would put stray memory
    // into the document.
    plan.head = QByteArray(qsizetype(ss + headSectors * ss), Qt::Uninitialized);
    char *base = plan.head.data();
    auto sector = [&](std::uint64_t i) { return base + ss + i * ss; };

    // Header.
    std::memset(base, 0, ss);
    std::memcpy(base, kSignature, sizeof kSignature);
    put16(base + 24, 0x003E);
    put16(base + 26, 3);
    put16(base + 28, 0xFFFE);
    put16(base + 30, 9);
    put16(base + 32, 6);
    put32(base + 44, std::uint32_t(fatSectors));
    put32(base + 48, firstDir);
    put32(base + 56, kMiniCutoff);
    put32(base + 60, firstMiniFat);
    put32(base + 64, std::uint32_t(miniFatSectors));
    put32(base + 68, firstDifat);
    put32(base + 72, std::uint32_t(difatSectors));
    // Unused places are marked free, as a zero would name sector 0.
    for (std::uint64_t i = 0; i < kHeaderDifatEntries; ++i)
        put32(base + 76 + 4 * i, i < fatSectors ? std::uint32_t(i) : kFreeSect);

    // FAT and DIFAT.
    qToLittleEndian<std::uint32_t>(fat.data(), qsizetype(fat.size()), sector(0));
    // DIFAT sector 0 lists FAT sectors 109 to 235, sector 1 goes on at 236. Its last 4 bytes link
    // to the next DIFAT sector or end the chain.
    for (std::uint64_t d = 0; d < difatSectors; ++d) {
        char *s = sector(fatSectors + d);
        for (std::uint64_t j = 0; j < perDifat; ++j) {
            const std::uint64_t f = kHeaderDifatEntries + d * perDifat + j;
            put32(s + 4 * j, f < fatSectors ? std::uint32_t(f) : kFreeSect);
        }
        put32(s + 4 * perDifat,
              d + 1 < difatSectors ? std::uint32_t(fatSectors + d + 1) : kEndOfChain);
    }

    // Directory.
    char *dir = sector(firstDir);
    std::memset(dir, 0, std::size_t(dirSectors * ss));
    for (std::uint64_t i = 0; i < dirSectors * (ss / kDirEntrySize); ++i) {
        char *p = dir + i * kDirEntrySize;
        // Four entries fill a sector, so five elements leave three spare entries. They keep type 0
        // from the clearing above, but need their links set to none because zero would mean the
        // root entry.
        if (i >= entries.size()) {
            put32(p + 68, kNoStream);
            put32(p + 72, kNoStream);
            put32(p + 76, kNoStream);
            continue;
        }
        const OutEntry &e = entries[i];
        const QString &name = *e.name;
        for (qsizetype c = 0; c < name.size(); ++c)
            put16(p + 2 * c, name.at(c).unicode());
        // In bytes, with the terminating zero counted and left in place by the clearing above:
        // "Book" gives 10.
        put16(p + 64, std::uint16_t((name.size() + 1) * 2));
        p[66] = char(e.type);
        p[67] = char(e.color);
        put32(p + 68, e.left);
        put32(p + 72, e.right);
        put32(p + 76, e.child);
        if (e.clsid)
            std::memcpy(p + 80, e.clsid->data(), 16);
        put32(p + 96, e.stateBits);
        put64(p + 100, e.createdTime);
        put64(p + 108, e.modifiedTime);
        // Storages have no data, so their start and size stay zero. The root does have them, for
        // the mini stream.
        if (e.type != kTypeStorage) {
            put32(p + 116, e.start);
            put64(p + 120, e.size);
        }
    }

    // Mini FAT and mini stream.
    if (miniFatSectors)
        qToLittleEndian<std::uint32_t>(miniFat.data(), qsizetype(miniFat.size()), sector(firstMiniFat));
    if (miniStreamSectors) {
        char *mini = sector(firstMini);
        std::memset(mini, 0, std::size_t(miniStreamSectors * ss));
        for (const OutEntry &e : entries) {
            // start is a mini sector number here, not a sector number. The rest of a stream's last
            // mini sector keeps the zeros set above.
            if (e.type == kTypeStream && e.size != 0 && e.size < kMiniCutoff)
                std::memcpy(mini + std::uint64_t(e.start) * kMiniSectorSize, e.data->constData(),
                            std::size_t(e.size));
        }
    }

    // Large streams, each in one contiguous run, in the order of their chains.
    for (const OutEntry &e : entries) {
        // The same order and the same cutoff as in the loop that called chain(); changing one
        // without the other would mix up the contents of streams.
        if (e.type == kTypeStream && e.size >= kMiniCutoff)
            plan.large.push_back(e.data);
    }
    return plan;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Storage

Storage::Storage(QString name) : m_name(std::move(name)) {}

// Defined here because the element list's destructor needs the complete Element type, which only
// this source has.
Storage::~Storage() = default;

// Index of the first element that does not sort before name: the match if there is one, otherwise
// the place to insert. It is a binary search, so m_elements must remain sorted by compareNames.
std::size_t Storage::lowerBound(const QString &name) const
{
    const auto it = std::lower_bound(m_elements.begin(), m_elements.end(), name,
                                     [](const std::unique_ptr<Element> &e, const QString &n) {
                                         return compareNames(e->name(), n) < 0;
                                     });
    return std::size_t(it - m_elements.begin());
}

Storage::Element *Storage::find(const QString &name) const
{
    const std::size_t i = lowerBound(name);
    if (i < m_elements.size() && compareNames(m_elements[i]->name(), name) == 0)
        return m_elements[i].get();
    return nullptr;
}

Storage::Element &Storage::insert(std::unique_ptr<Element> element)
{
    const std::size_t i = lowerBound(element->name());
    if (i < m_elements.size() && compareNames(m_elements[i]->name(), element->name()) == 0) {
        // An element of the same name is replaced and destroyed, be it a stream or a whole
        // storage, and pointers into it become invalid. Pointers to other elements survive, here
        // and on insertion, because the vector moves only the unique_ptrs.
        m_elements[i] = std::move(element);
        return *m_elements[i];
    }
    return **m_elements.insert(m_elements.begin() + std::ptrdiff_t(i), std::move(element));
}

std::unique_ptr<Storage::Element> Storage::newStream(const QString &name)
{
    auto e = std::make_unique<Element>();
    e->stream.reset(new Stream(name));
    return e;
}

std::unique_ptr<Storage::Element> Storage::newStorage(const QString &name)
{
    auto e = std::make_unique<Element>();
    e->storage.reset(new Storage(name));
    return e;
}

// Turns a stream left in several runs of a mapping into one contiguous array. Emptying m_pieces at
// the end makes later calls return at once.
void Stream::join() const
{
    if (m_pieces.empty())
        return;
    // m_piecesSize is the sum of the run lengths, set in Codec::read, so the loop fills the buffer
    // exactly.
    QByteArray joined(qsizetype(m_piecesSize), Qt::Uninitialized);
    std::uint64_t at = 0;
    for (const auto &[offset, length] : m_pieces) {
        std::memcpy(joined.data() + at, m_mapping->data() + offset, std::size_t(length));
        at += length;
    }
    m_data = std::move(joined);
    m_pieces.clear();
}

std::unique_ptr<Storage> Storage::clone() const
{
    std::unique_ptr<Storage> s(new Storage(m_name));
    s->clsid = clsid;
    s->stateBits = stateBits;
    s->createdTime = createdTime;
    s->modifiedTime = modifiedTime;
    // Elements are appended in their present order, so the copy is sorted without going through
    // insert().
    s->m_elements.reserve(m_elements.size());
    for (const auto &e : m_elements) {
        auto c = std::make_unique<Element>();
        if (e->stream) {
            c->stream.reset(new Stream(e->stream->name()));
            c->stream->m_data = e->stream->m_data;
            // The mapping is shared and must go with m_data and the pieces: m_data may point into
            // it, and pieces are offsets from its start.
            c->stream->m_mapping = e->stream->m_mapping;
            c->stream->m_pieces = e->stream->m_pieces;
            c->stream->m_piecesSize = e->stream->m_piecesSize;
        } else {
            c->storage = e->storage->clone();
        }
        s->m_elements.push_back(std::move(c));
    }
    return s;
}

std::vector<Entry> Storage::entries() const
{
    std::vector<Entry> out;
    out.reserve(m_elements.size());
    for (const auto &e : m_elements) {
        Entry x;
        x.name = e->name();
        x.isStorage = e->storage != nullptr;
        x.size = e->stream ? e->stream->size() : 0;
        out.push_back(std::move(x));
    }
    return out;
}

Stream *Storage::stream(const QString &name)
{
    Element *e = find(name);
    // Null both when the name is missing and when it belongs to a storage.
    return e ? e->stream.get() : nullptr;
}

const Stream *Storage::stream(const QString &name) const
{
    const Element *e = find(name);
    return e ? e->stream.get() : nullptr;
}

Storage *Storage::storage(const QString &name)
{
    Element *e = find(name);
    return e ? e->storage.get() : nullptr;
}

const Storage *Storage::storage(const QString &name) const
{
    const Element *e = find(name);
    return e ? e->storage.get() : nullptr;
}

bool Storage::contains(const QString &name) const { return find(name) != nullptr; }

Stream &Storage::createStream(const QString &name)
{
    checkName(name);
    // An existing element of this name is dropped with its contents; use stream() to get at a
    // present one.
    return *insert(newStream(name)).stream;
}

Storage &Storage::createStorage(const QString &name)
{
    checkName(name);
    return *insert(newStorage(name)).storage;
}

bool Storage::remove(const QString &name)
{
    const std::size_t i = lowerBound(name);
    if (i < m_elements.size() && compareNames(m_elements[i]->name(), name) == 0) {
        m_elements.erase(m_elements.begin() + std::ptrdiff_t(i));
        return true;
    }
    return false;
}

void Storage::copyTo(Storage &dest) const
{
    // Everything is copied before dest changes, so dest may be this storage or lie below it.
    const std::unique_ptr<Storage> copy = clone();
    // Name and times of dest are left as they are. Elements of dest stay too, except those whose
    // names also occur in the copy, which are replaced.
    dest.clsid = clsid;
    dest.stateBits = stateBits;
    for (auto &e : copy->m_elements)
        dest.insert(std::move(e));
}

// ---------------------------------------------------------------------------------------------
// Document

Document::Document() : m_root(new Storage(QStringLiteral("Root Entry"))) {}

Document::~Document() = default;

// Looks at the signature only; a damaged document still gives true.
bool Document::isCompoundData(const QByteArray &bytes)
{
    return bytes.size() >= qsizetype(sizeof kSignature)
           && std::memcmp(bytes.constData(), kSignature, sizeof kSignature) == 0;
}

bool Document::isCompoundFile(const QString &path)
{
    QFile f;
    QString reason;
    // A file that can not be opened gives false, not an error, so a caller can not tell it from a
    // file of another kind.
    if (!openRegularFile(f, path, 0, QString(), reason))
        return false;
    return isCompoundData(f.read(sizeof kSignature));
}

// Turns the directory into storages and streams, and storages into directory entries.
class Document::Codec {
public:
    static std::unique_ptr<Document> read(Source &source, const std::function<bool(const QString &)> &mapStream);
    static std::vector<OutEntry> flatten(const Document &doc);
    static Plan plan(const Document &doc)
    {
        std::vector<OutEntry> entries = flatten(doc);
        return layOut(entries);
    }
};

std::unique_ptr<Document> Document::Codec::read(Source &source, const std::function<bool(const QString &)> &mapStream)
{
    Parser parser(source);
    // Checks the structure but not yet the streams: their chains are followed below, one by one,
    // as the tree is built.
    parser.parse();
    const std::vector<DirEntry> &dir = parser.directory();

    auto doc = std::make_unique<Document>();
    Storage &root = *doc->m_root;
    root.m_name = dir[0].name.isEmpty() ? QStringLiteral("Root Entry") : dir[0].name;
    root.clsid = dir[0].clsid;
    root.stateBits = dir[0].stateBits;
    root.createdTime = dir[0].createdTime;
    root.modifiedTime = dir[0].modifiedTime;

    // Each directory entry may be reached once. A second visit means a loop or an entry shared by
    // two storages, and the flag also ensures that the loops below come to an end.
    std::vector<std::uint8_t> visited(dir.size(), 0);
    visited[0] = 1;
    struct Work {
        std::uint32_t entry;
        Storage *storage;
        int depth;
    };
    // An explicit stack instead of recursion: one Work item per storage still to be filled.
    // pending does the same for the sibling tree inside one storage, where a degenerate tree could
    // be as deep as the directory is long.
    std::vector<Work> work{{0, &root, 0}};
    std::vector<std::uint32_t> pending;
    while (!work.empty()) {
        const Work w = work.back();
        work.pop_back();
        std::vector<std::unique_ptr<Storage::Element>> kids;
        pending.clear();
        if (dir[w.entry].child != kNoStream)
            pending.push_back(dir[w.entry].child);
        while (!pending.empty()) {
            const std::uint32_t i = pending.back();
            pending.pop_back();
            if (i >= dir.size())
                damaged(QStringLiteral("directory index %1 is out of range").arg(i));
            if (visited[i])
                damaged(QStringLiteral("the directory tree loops"));
            visited[i] = 1;
            const DirEntry &e = dir[i];
            if (e.left != kNoStream)
                pending.push_back(e.left);
            if (e.right != kNoStream)
                pending.push_back(e.right);
            std::unique_ptr<Storage::Element> el;
            if (e.type == kTypeStream) {
                el = Storage::newStream(e.name);
                // The callback is asked only about streams directly in the root; streams in nested
                // storages are always copied.
                if (w.depth == 0 && mapStream && mapStream(e.name)) {
                    Stream &st = *el->stream;
                    st.m_data = parser.streamData(e, &st.m_mapping, &st.m_pieces);
                    for (const auto &piece : st.m_pieces)
                        st.m_piecesSize += piece.second;
                } else {
                    el->stream->m_data = parser.streamData(e);
                }
            } else if (e.type == kTypeStorage) {
                if (w.depth + 1 > kMaxDepth)
                    damaged(QStringLiteral("storages are nested too deeply"));
                el = Storage::newStorage(e.name);
                Storage &s = *el->storage;
                s.clsid = e.clsid;
                s.stateBits = e.stateBits;
                s.createdTime = e.createdTime;
                s.modifiedTime = e.modifiedTime;
                // The pointer stays good while el moves into kids and kids into its parent, since
                // the Storage itself stays where it was allocated.
                work.push_back({i, &s, w.depth + 1});
            } else {
                damaged(QStringLiteral("directory entry %1 has the bad type %2").arg(i).arg(e.type));
            }
            if (e.name.isEmpty())
                damaged(QStringLiteral("directory entry %1 has no name").arg(i));
            kids.push_back(std::move(el));
        }
        // The file's own sibling order is not relied on. Sorting by compareNames establishes what
        // lowerBound() needs, and puts equal names side by side for the check below.
        std::sort(kids.begin(), kids.end(), [](const auto &a, const auto &b) {
            return compareNames(a->name(), b->name()) < 0;
        });
        for (std::size_t k = 1; k < kids.size(); ++k) {
            if (compareNames(kids[k - 1]->name(), kids[k]->name()) == 0)
                damaged(QStringLiteral("the name \"%1\" appears twice in one storage")
                            .arg(kids[k]->name()));
        }
        w.storage->m_elements = std::move(kids);
    }
    return doc;
}

std::unique_ptr<Document> Document::fromBytes(const QByteArray &bytes)
{
    MemorySource source(bytes);
    return Codec::read(source, {});
}

std::unique_ptr<Document> Document::fromFile(const QString &path)
{
    return fromFile(path, {});
}

std::unique_ptr<Document> Document::fromFile(const QString &path, const std::function<bool(const QString &)> &mapStream)
{
    QFile f;
    QString reason;
    if (!openRegularFile(f, path, 0, QString(), reason))
        throw EPlatformError(QStringLiteral("Cannot open file \"%1\": %2").arg(path, reason));
    const qint64 size = f.size();
    if (size < 0)
        throw EPlatformError(QStringLiteral("Cannot read file \"%1\": %2").arg(path, f.errorString()));
    FileSource source(f, path, std::uint64_t(size));
    try {
        return Codec::read(source, mapStream);
    } catch (const EPlatformError &e) {
        // Messages from FileSource already name the file, while those from Parser do not; the path
        // is added only where it is missing.
        if (e.message().contains(path))
            throw;
        throw EPlatformError(QStringLiteral("%1 (file \"%2\")").arg(e.message(), path));
    }
}

std::vector<OutEntry> Document::Codec::flatten(const Document &doc)
{
    const Storage &root = *doc.m_root;
    // Entries in breadth-first order; the root is entry 0.
    std::vector<OutEntry> entries;
    // Runs parallel to entries, with null for streams, so both must be appended to together.
    std::vector<const Storage *> storages;  // per entry, for storages
    auto addStorageEntry = [&](const Storage &s, std::uint8_t type) {
        OutEntry e;
        e.name = &s.m_name;
        e.type = type;
        e.clsid = &s.clsid;
        e.stateBits = s.stateBits;
        e.createdTime = s.createdTime;
        e.modifiedTime = s.modifiedTime;
        e.start = type == kTypeRoot ? kEndOfChain : 0;
        entries.push_back(std::move(e));
        storages.push_back(&s);
    };
    addStorageEntry(root, kTypeRoot);
    // The list grows while it is walked, which is what makes the order breadth first. Entries are
    // reached by index, as a reference would not survive the growth.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Storage *s = storages[i];
        if (!s)
            continue;
        std::vector<std::uint32_t> kids;
        kids.reserve(s->m_elements.size());
        for (const auto &el : s->m_elements) {
            // The child is about to be appended, so its index is the present length. m_elements is
            // sorted, and kids thus has the order linkTree requires.
            kids.push_back(std::uint32_t(entries.size()));
            if (el->storage) {
                addStorageEntry(*el->storage, kTypeStorage);
            } else {
                OutEntry e;
                const Stream &st = *el->stream;
                e.name = &st.name();
                e.type = kTypeStream;
                e.data = &st.data();
                entries.push_back(std::move(e));
                storages.push_back(nullptr);
            }
        }
        entries[i].children = std::move(kids);
    }
    if (entries.size() >= kMaxRegSect)
        throw EPlatformError(QStringLiteral("The document has too many elements"));
    // Runs last, when each storage's children are known and the entries no longer move.
    linkAllTrees(entries);
    return entries;
}

QByteArray Document::toBytes() const
{
    const Plan plan = Codec::plan(*this);
    // Allocated once at the final size; head, streams and padding together fill it completely.
    QByteArray out(qsizetype(plan.totalSize()), Qt::Uninitialized);
    char *p = out.data();
    platform::adviseLargeFill(p, std::size_t(out.size()));
    std::memcpy(p, plan.head.constData(), std::size_t(plan.head.size()));
    p += plan.head.size();
    for (const QByteArray *d : plan.large) {
        std::memcpy(p, d->constData(), std::size_t(d->size()));
        p += d->size();
        // The zeros bring the next stream to a sector boundary, where its chain in the FAT expects
        // it.
        const std::uint64_t pad = Plan::padding(*d);
        std::memset(p, 0, std::size_t(pad));
        p += pad;
    }
    return out;
}

void Document::saveToFile(const QString &path) const
{
    // Written piece by piece: large streams go from their own buffers to the file.
    const Plan plan = Codec::plan(*this);
    // Opened only after the plan exists, so a document too large for the format fails before the
    // target is touched.
    AtomicFile f(path);
    if (!f.open())
        throw EPlatformError(f.errorString());
    // One sector of zeros is enough, as padding() stays below 512.
    static const char zeros[Plan::kSectorSize] = {};
    auto write = [&](const char *data, std::uint64_t size) {
        if (!f.write(data, std::size_t(size)))
            throw EPlatformError(f.errorString());
    };
    write(plan.head.constData(), std::uint64_t(plan.head.size()));
    for (const QByteArray *d : plan.large) {
        write(d->constData(), std::uint64_t(d->size()));
        write(zeros, Plan::padding(*d));
    }
    // Must come after the last write. A failed write throws before this point, so an incomplete
    // document is not committed.
    if (!f.commit())
        throw EPlatformError(f.errorString());
}

} // namespace platform::cfb
