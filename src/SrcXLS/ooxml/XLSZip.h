#pragma once
// The workbook library's zip archive: stored and deflated entries without encryption, kept in
// one seekable stream (a file or a caller's device) that every change updates in place.
//
// Everything read from an archive is untrusted. The end record is taken only when its central
// directory lies inside the stream and parses completely; every length and offset is checked
// against the stream before use; CRC and sizes come from the central directory (the local
// header of a streaming writer has none); extraction inflates in chunks, never allocates by a
// declared size, and raises on bad data, a wrong size or a wrong CRC. Values the format cannot
// hold without its 64-bit extension are refused on write.
#include "XLSPiece.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

class QIODevice;
class TXLSZip;

enum class TZipSaveMethod { FastSave, RebuildAll };
enum class TZipCompressionType { ctNormal, ctMaximum, ctFast, ctSuperFast, ctNone, ctUnknown };

// Central directory record (46 fixed bytes on disk).
struct TZipCentralRecord {
    std::uint32_t Signature = 0x02014B50;
    std::uint16_t VersionMadeBy = 20;
    std::uint16_t VersionNeeded = 20;
    std::uint16_t Flags = 0;
    std::uint16_t Method = 0;
    std::uint16_t ModTime = 0;
    std::uint16_t ModDate = 0;
    std::uint32_t Crc32 = 0;
    std::uint32_t CompressedSize = 0;
    std::uint32_t UncompressedSize = 0;
    std::uint16_t FileNameLength = 0;
    std::uint16_t ExtraFieldLength = 0;
    std::uint16_t FileCommentLength = 0;
    std::uint16_t DiskNumberStart = 0;
    std::uint16_t InternalAttributes = 0;
    std::uint32_t ExternalAttributes = 0;
    std::uint32_t LocalHeaderOffset = 0;
};

// Local file header (30 fixed bytes on disk).
struct TZipLocalHeader {
    std::uint32_t Signature = 0x04034B50;
    std::uint16_t VersionNeeded = 20;
    std::uint16_t Flags = 0;
    std::uint16_t Method = 0;
    std::uint16_t ModTime = 0;
    std::uint16_t ModDate = 0;
    std::uint32_t Crc32 = 0;
    std::uint32_t CompressedSize = 0;
    std::uint32_t UncompressedSize = 0;
    std::uint16_t FileNameLength = 0;
    std::uint16_t ExtraFieldLength = 0;
};

// End of central directory record (22 fixed bytes on disk, then the archive comment).
struct TZipEndRecord {
    std::uint32_t Signature = 0x06054B50;
    std::uint16_t DiskNumber = 0;
    std::uint16_t CentralDirDisk = 0;
    std::uint16_t EntriesOnDisk = 0;
    std::uint16_t TotalEntries = 0;
    std::uint32_t CentralDirSize = 0;
    std::uint32_t CentralDirOffset = 0;
    std::uint16_t CommentLength = 0;
};

class TXLSZipEntry {
public:
    TZipCentralRecord Central;
    QByteArray CentralFileName;
    QByteArray CentralExtraField;
    QByteArray CentralComment;

    TZipLocalHeader Local;
    QByteArray LocalFileName;
    QByteArray LocalExtraField;
    // The local header was found at the recorded offset and the entry's data lies inside the
    // stream; an entry without it is listed but cannot be extracted or copied.
    bool LocalValid = false;

    // The entry's name as stored ("/" separators; UTF-8 when flag bit 11 is set, else the
    // system code page).
    QString FileName() const;
    QDateTime Date() const;
    bool Encrypted() const { return (Central.Flags & 1) != 0; }
    bool IsFolder() const { return (Central.ExternalAttributes & 0x10) != 0; }
    TZipCompressionType CompressionType() const;
    std::uint32_t Size() const { return Central.UncompressedSize; }
    std::uint32_t CompressedSize() const { return Central.CompressedSize; }
    std::uint32_t Crc32() const { return Central.Crc32; }
    // Offset of the compressed data in the archive stream (valid with LocalValid).
    std::uint64_t DataOffset() const;
};

class TXLSZipEntries {
public:
    explicit TXLSZipEntries(TXLSZip *owner) : FOwner(owner) {}
    int Count() const { return int(FItems.size()); }
    TXLSZipEntry &Item(int index) const;
    TXLSZipEntry &operator[](int index) const { return Item(index); }
    bool IsZipFile = false;
    // Expands an entry into target (at its position); see TXLSZip::ExtractToStream.
    void ExtractToStream(int index, QIODevice &target) const;

private:
    friend class TXLSZip;
    TXLSZip *FOwner;
    std::vector<std::unique_ptr<TXLSZipEntry>> FItems;
};

class TXLSZip {
public:
    TXLSZip();
    ~TXLSZip();
    TXLSZip(const TXLSZip &) = delete;
    TXLSZip &operator=(const TXLSZip &) = delete;

    // Opens a disk file (a regular file; read only until the first change) and loads it; a
    // missing file raises "File "<name>" not found!".
    void Open(const QString &fileName);
    // Loads the caller's open, seekable device, which stays the caller's.
    void Open(QIODevice *stream);
    // Writes an empty archive (a bare end record) into the stream at its position.
    static void CreateZip(QIODevice &stream);
    void Close();

    // Adds the bytes from the stream's position to its end as entry name.
    void AddStream(const QString &name, QIODevice &stream);
    // Bytes deflated ahead (by Deflate, on any thread), stored as the entry name.
    struct TDeflated {
        QByteArray Data;
        std::uint32_t Crc = 0;
        std::uint64_t Size = 0;
    };
    TDeflated Deflate(QByteArrayView bytes, const QString &name) const;
    void AddDeflated(const QString &name, const TDeflated &deflated);
    // Adds a disk file under the given name (its file name when empty), with its attributes
    // and date.
    void AddFile(const QString &diskFile, const QString &name = QString());
    // Adds a disk folder's files matching wildcard (and, with withSubfolders, its subfolders),
    // named relative to rootFolder (as given when rootFolder is empty).
    void AddFolder(const QString &diskFolder, const QString &rootFolder, bool withSubfolders,
                   const QString &wildcard = QStringLiteral("*"));
    void Remove(int index);
    // Index of the entry of that name (compared without case, "\\" as "/", a leading "/"
    // ignored), or -1.
    int IndexOf(const QString &name) const;
    // Expands an entry into target at its position. Raises "Cannot process this file: <name> "
    // for encrypted entries and methods other than stored and deflated, and an error for
    // damaged data, a wrong size or a wrong CRC (target may then hold part of the data).
    void ExtractToStream(int index, QIODevice &target);
    // Writes a fresh copy of the whole archive into target at its position.
    void Rebuild(QIODevice &target);

    QString Comment() const { return FComment; }
    void SetComment(const QString &text);
    // The entries' names with "\\" separators.
    QStringList FileNames() const;

    // The name the archive stores for a given name: "\\" become "/", a drive ("x:/") and a
    // server and share ("//server/share/") are dropped, as are leading "/".
    static QString ZipName(const QString &name);

    TXLSZipEntries &Entries() { return FEntries; }
    const TXLSZipEntries &Entries() const { return FEntries; }
    QString FileName() const { return FFileName; }
    bool IsZipFile() const { return FEntries.IsZipFile; }
    bool Active() const { return FEntries.IsZipFile; }
    QIODevice *Stream() const { return FStream; }
    const TZipEndRecord &EndRecord() const { return FEnd; }

    TZipSaveMethod SaveMethod = TZipSaveMethod::FastSave;
    bool StoreRelativePath = true;
    bool StoreFolders = true;
    bool UseTempFiles = false;
    TZipCompressionType CompressionType() const { return FCompressionType; }
    void SetCompressionType(TZipCompressionType value);
    static QString ComponentVersion() { return QStringLiteral("2.0"); }

    using TProgressEvent = std::function<void(TXLSZip &sender, int current, int total)>;
    TProgressEvent OnZipOpen, OnRebuildZip, OnRemoveItems, OnCompressFile, OnDecompressFile;
    std::function<void(TXLSZip &sender, int changeType)> OnZipChange;
    std::function<void(TXLSZip &sender, const QString &itemName)> OnAddItem;

    // Limits of the format without its 64-bit extension.
    static constexpr std::uint64_t kMaxOffset = 0xFFFFFFFFu;
    static constexpr int kMaxEntries = 0xFFFF;

private:
    friend class TXLSZipEntries;

    void Load();
    bool TryEndRecord(qint64 pos, qint64 size);
    void ScanLocalHeaders(qint64 size);
    qint64 FindDescriptor(qint64 dataStart, qint64 size, bool deflated, qint64 &descriptor);
    void ReadLocalHeader(TXLSZipEntry &e, qint64 limit);
    void AddEntry(const QString &zipName, QIODevice *source, std::uint32_t attributes,
                  const QDateTime &date, const TDeflated *deflated = nullptr);
    int Level() const;
    void RemoveFast(int index, bool notify);
    void CommitEntry(std::unique_ptr<TXLSZipEntry> entry, const QByteArray &data);
    void WriteDirectoryAt(qint64 pos);
    void RebuildInPlace(const std::vector<TXLSZipEntry *> &keep, const TXLSZipEntry *added,
                        const QByteArray &addedData, const TProgressEvent &progress);
    qint64 CopyLocalEntry(const TXLSZipEntry &e, QIODevice &target, qint64 base);
    void Changed(int changeType);
    void RequireStream() const;
    // An archive opened from a file by name is read only until the first change.
    void RequireWritable();

    QString FFileName;
    QIODevice *FStream = nullptr;
    std::unique_ptr<QIODevice> FOwnedStream;
    TXLSZipEntries FEntries;
    TZipEndRecord FEnd;
    qint64 FEndPos = -1;
    QString FComment;
    QByteArray FCommentBytes;
    TZipCompressionType FCompressionType = TZipCompressionType::ctFast;
    mutable QStringList FFileNames;
    mutable bool FFileNamesStale = true;
    // Folded entry name -> first entry of that name, built when first looked up.
    mutable std::unordered_map<QString, int> FIndex;
    mutable bool FIndexStale = true;
};

// One entry expanded piece by piece, for a reader that takes the bytes as they come instead
// of holding the whole entry. Raises what ExtractToStream raises, each fault as soon as it shows:
// more bytes than the entry's size at once, a short entry, bad data, or a wrong size or CRC with
// the piece that holds the entry's last byte (a caller that stops there is still told).
//
// A deflated entry of at least aheadFrom compressed bytes (none when negative) is taken from
// the archive at once and expanded on a thread of its own, a few chunks ahead of the reader:
// the reader gets the same pieces and the same faults, each where it would have shown.
class TXLSZipEntryStream {
public:
    // The archive and the entry stay unchanged while the stream is used.
    TXLSZipEntryStream(TXLSZip &zip, int index, qint64 aheadFrom = -1);
    ~TXLSZipEntryStream();
    TXLSZipEntryStream(const TXLSZipEntryStream &) = delete;
    TXLSZipEntryStream &operator=(const TXLSZipEntryStream &) = delete;

    // The next bytes of the entry (at most 64 KiB); empty once the whole entry was given and
    // checked. Each piece has TXLSPiece::kRoomBefore bytes of room before its bytes.
    TXLSPiece Read();
    std::uint32_t Size() const { return FSize; }
    // Bytes of the archive consumed so far.
    qint64 Consumed() const { return FConsumed; }

private:
    TXLSPiece Expand();
    bool InflateToEnd();

    QIODevice &FStream;
    QString FName;
    bool FDeflated = false;
    qint64 FFrom = 0, FLimit = 0, FConsumed = 0;
    std::uint32_t FSize = 0, FExpectedCrc = 0, FCrc = 0;
    std::uint64_t FProduced = 0;
    bool FEnded = false;
    struct Inflater;
    std::unique_ptr<Inflater> FInflater;
    bool FWhole = false;  // the compressed entry is taken whole, into FInput
    bool FInputGiven = false;
    QByteArray FInput;
    struct Ahead;
    std::unique_ptr<Ahead> FAhead;  // declared last: its thread stops before the rest goes
};

// What the package reader and writer see of a package: named streams.
class TXLSZipArchive {
public:
    TXLSZipArchive();
    ~TXLSZipArchive();
    void Close();
    int Count() const;
    int IndexOf(const QString &name) const;
    QString Names(int index) const;
    void OpenStream(QIODevice *stream);
    void CreateInStream(QIODevice *stream);
    // Raises "Can not find file <name> in ZIP" for a missing part; rewinds stream to 0.
    void ExtractToStream(const QString &name, QIODevice &stream);
    // Adds the stream (from its start) as entry path + name; folder entries are made for the
    // levels of path, but nothing is read from disk.
    void AddStream(const QString &path, const QString &name, QIODevice &stream);
    TXLSZip &Zip() { return *FZip; }

private:
    std::unique_ptr<TXLSZip> FZip;
};
