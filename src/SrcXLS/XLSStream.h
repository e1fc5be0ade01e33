#pragma once
// The record stream: the one object through which workbook records are read and written.
// It hides where the bytes live (the "Workbook" or "Book" stream of a compound document, in a
// file or in a caller's device, or a plain file for the old single-stream formats) and gives
// the record framing on top: long records split into CONTINUE records on write and joined on
// read, the string forms of the format, peeks at the next record, Escher record headers, and
// the RC4 document encryption of Excel 97 workbooks. It also carries the other elements of a
// compound document (summary information and the like) across a read/write cycle.
//
// Everything is held in memory. A document being written reaches its file only when Close
// succeeds, through an atomic save: a write that fails part-way (Abort, or the stream destroyed
// without Close) leaves an existing file untouched.
#include "XLSByteReader.h"
#include "XLSCrypto.h"
#include "XLSRecordIds.h"
#include "XLSTypes.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

class QIODevice;

namespace platform {
class MappedFile;
}
namespace platform::cfb {
class Document;
class Storage;
} // namespace platform::cfb

// The largest workbook file read: BIFF addresses its workbook stream with 32-bit offsets, so
// the stream stays below 4 GiB; the compound document around it adds its allocation tables
// (1/128 of the size) and small streams.
inline constexpr std::uint64_t kMaxWorkbookFileSize = (std::uint64_t(1) << 32) + (std::uint64_t(1) << 26);

// Largest data part of one record in Excel 97 files, and in the older formats.
constexpr int MAXRECSIZE_97 = 8224;
constexpr int MAXRECSIZE_50 = 2080;
// Data bytes of a FILEPASS record of the RC4 encryption.
constexpr int FILEPASS_RC4_SIZE = 54;

// The copy of the root elements of the last document read, other than the workbook streams and
// the VBA storage; owned by the workbook component and written back into each new document.
class TExtraObjects {
public:
    TExtraObjects();
    ~TExtraObjects();
    TExtraObjects(const TExtraObjects &) = delete;
    TExtraObjects &operator=(const TExtraObjects &) = delete;

    // The kept elements (an empty storage after Clear).
    platform::cfb::Storage &Storage();
    const platform::cfb::Storage &Storage() const;
    bool IsEmpty() const;
    void Clear();

private:
    std::unique_ptr<platform::cfb::Document> m_doc;
};

// The VBA project storage ("_VBA_PROJECT_CUR") is read and written by the VBA project object;
// the stream only hands it the storage.
class TXLSVBAStorage {
public:
    virtual ~TXLSVBAStorage() = default;
    virtual void ReadStorage(const platform::cfb::Storage &storage) = 0;
    // True when the project holds modules or a kept copy of a VBA storage.
    virtual bool HasContent() const = 0;
    virtual void WriteStorage(platform::cfb::Storage &storage) = 0;
};

class TXLSStream {
public:
    explicit TXLSStream(TXLSVBAStorage *vba = nullptr);
    // Releases everything without saving: a write not finished by Close leaves no file.
    ~TXLSStream();
    TXLSStream(const TXLSStream &) = delete;
    TXLSStream &operator=(const TXLSStream &) = delete;

    // ---- Opening and closing ----
    // Opens a file (or the source device when one is set) for reading and returns its version.
    // Raises "The file is not an Excel workbook" for a compound document without a workbook
    // stream.
    TExcelVersion OpenRead(const QString &fileName);
    TExcelVersion OpenStorageRead(const QString &fileName);
    TExcelVersion OpenPlainRead(const QString &fileName);
    // Creates the document (or, below Excel 5.0, the plain file) for writing. Nothing reaches
    // the file or the target device before Close.
    void OpenStorageWrite(const QString &fileName, TExcelVersion version);
    // Finishes and releases everything. After writing, the document is saved (atomically) to
    // the file or written to the target device; a failure raises and leaves the old file as it
    // was.
    void Close();
    // Releases everything without saving what was written.
    void Abort();
    // Creates "_VBA_PROJECT_CUR" and has the VBA project write into it, when it has content.
    void WriteVBAStorage();

    // ---- Reading ----
    // Reads count bytes, joining continuation parts in continue-read mode and decrypting when
    // decryption is on. Returns count; a stream that ends first raises "Unexpected end of file".
    qint64 Read(void *buffer, qint64 count)
    {
        // Most reads: plain bytes within the piece the last look-up found.
        if (count > 0 && m_pos >= m_winFrom && count <= m_winTo - m_pos && !m_decrypting &&
            !m_continueRead) {
            std::memcpy(buffer, m_winBytes + (m_pos - m_winFrom), std::size_t(count));
            m_pos += count;
            return count;
        }
        return ReadJoined(static_cast<std::uint8_t *>(buffer), count, m_decrypting);
    }
    // Read with decryption off for this call.
    qint64 ReadPlain(void *buffer, qint64 count);
    // ReadPlain of bytes a protected file stores in plain; decryption stays in step.
    qint64 ReadUnencrypted(void *buffer, qint64 count);
    // The next count bytes where the stream holds them, when they need neither joining nor
    // decryption: the position moves past them and holder shares the stream's data (which
    // stays as it is while shared). nullptr, with nothing moved, otherwise.
    const std::uint8_t *ReadInPlace(qint64 count, TSharedBytes &holder);
    // The next count bytes where the stream holds them, without moving, when they need neither
    // joining nor decryption and lie in one piece; nullptr otherwise. For looking ahead only:
    // what they say is read again, and checked, when the reader comes to it.
    const std::uint8_t *PeekInPlace(qint64 count);
    // Reads a 4-byte record header (never decrypted, never joined). Returns 4, or 0 at the end
    // of the stream (fewer than 4 zero bytes of padding count as the end); a header cut short
    // raises "Unexpected end of file". Raises as well when the file read from a mapping was
    // shortened or failed while it was read (see CheckSource).
    int ReadHeader(std::uint16_t &id, std::uint16_t &length)
    {
        if (m_pos >= m_winFrom && m_pos <= m_winTo - 4) {
            CheckSource();
            const auto *h = reinterpret_cast<const std::uint8_t *>(m_winBytes + (m_pos - m_winFrom));
            id = Load16(h);
            length = Load16(h + 2);
            m_pos += 4;
            m_lastDataStart = m_pos;
            m_lastHeaderEnd = m_pos + length;
            return 4;
        }
        return readHeaderSlow(id, length);
    }
    // Raises when the workbook stream is a mapping of the file and a page of it could not be
    // read (the file was shortened by another program, or the device failed): what was read
    // since may be zeros.
    void CheckSource() const;
    // A reader that goes through the stream once calls this between records: a stream mapped
    // from the file then keeps in memory little more than the part being read (what is read
    // again, by a seek back or through a pointer ReadInPlace gave, comes back from the file).
    void ReleaseBehind()
    {
        if (m_mapping && (m_pos - m_releasedTo >= kReleaseStep + kKeepBehind ||
                          m_pos >= m_populatedTo - kReadAhead / 2))
            releaseBehindSlow();
    }
    // The part of it, for a reader that keeps what lies behind: a mapped stream brings in what
    // follows the position before it is read (ReleaseBehind does this too).
    void ReadAhead();
    // The id of the next record without moving, 0 at the end of the stream.
    std::uint16_t PeekRecId();
    // The record type of the next Escher header without moving, 0 at the end of the data.
    std::uint16_t PeekEscherRecType();
    // Reads the option byte and count characters; bytesRead receives the bytes consumed.
    QString ReadUnicodeString(int count, int *bytesRead = nullptr);
    // Continue-read mode: reads may run on into continuation records. The part being read is
    // the record whose header ReadHeader read last, up to its own length.
    void BeginContinueRead();
    void EndContinueRead();
    bool ContinueReadActive() const { return m_continueRead; }

    // ---- Writing ----
    // Writes data: split into CONTINUE records while a maximum part size is set.
    void Write(const void *buffer, qint64 count);
    // Writes at the current position, never split (for callers that frame their own records).
    void WriteDirect(const void *buffer, qint64 count);
    // About count more bytes are going to be written at the position: room is made at once.
    void ReserveWrite(qint64 count);
    void WriteHeader(std::uint16_t id, std::uint16_t length);
    void WriteRecord(std::uint16_t id, const void *buffer, int length);
    void WriteWordRecord(std::uint16_t id, std::uint16_t value);
    void WriteLongword(std::uint32_t value);
    void WriteWord(std::uint16_t value);
    void WriteByte(std::uint8_t value);
    // A string buffer (first byte 1 = 16-bit characters) with a 16-bit or 8-bit character count.
    void WriteStringBuf16(const QByteArray &buffer);
    void WriteStringBuf8(const QByteArray &buffer);
    // Optionally a 16-bit character count; then, unless empty, option byte 1 and UTF-16LE.
    void WriteWideString(const QString &text, bool withCount);
    // Continue-write mode: call Begin before writing the record header.
    void BeginWriteContinued(int maxPartSize);
    void EndWriteContinued();
    // A record of any length, split at 8224 bytes into CONTINUE records.
    void WriteLongRecord(std::uint16_t id, const void *buffer, qint64 length);
    void WriteEscherHeader(int version, int instance, std::uint16_t recType, std::uint32_t length);
    void WriteWords4(std::uint16_t w1, std::uint16_t w2, std::uint16_t w3, std::uint16_t w4);
    // Records handed over as id and data, written as WriteLongRecord does.
    std::function<void(std::uint16_t id, const QByteArray &data)> RecordSink();

    // ---- Position ----
    // origin 0 start, 1 current, 2 end; returns the new position.
    qint64 Seek(qint64 offset, int origin);
    qint64 GetPosition() const { return m_pos; }

    // ---- Encryption ----
    // Checks the password against FILEPASS data (54 bytes of the RC4 form). On success
    // decryption is on, keyed for the current position, and true is returned.
    bool SetReadPassword(const std::uint8_t *filePass, int length, const QString &password);
    // Fills 54 bytes of FILEPASS data (with a new random salt) and keys the cipher.
    void MakeFilePass(std::uint8_t *filePass, const QString &password);
    // Encrypts the written workbook stream in place.
    void CryptRecords();
    bool Decrypting() const { return m_decrypting; }

    // ---- Properties ----
    TExcelVersion Version() const { return m_version; }
    qint64 StreamSize() const;
    QIODevice *SourceStream() const { return m_source; }
    void SetSourceStream(QIODevice *device) { m_source = device; }
    QIODevice *TargetStream() const { return m_target; }
    void SetTargetStream(QIODevice *device) { m_target = device; }
    TExtraObjects *ExtraObjects() const { return m_extra; }
    void SetExtraObjects(TExtraObjects *extra) { m_extra = extra; }
    bool KeepVBA() const { return m_keepVBA; }
    void SetKeepVBA(bool keep) { m_keepVBA = keep; }
    // Deny-write open: without effect, as every open reads a private in-memory copy of the file.
    bool DenyWriteOpen() const { return m_denyWrite; }
    void SetDenyWriteOpen(bool deny) { m_denyWrite = deny; }
    // The open document (nullptr for a plain stream or when closed).
    platform::cfb::Document *CompoundDocument() const { return m_doc.get(); }

private:
    void Reset();
    int readHeaderSlow(std::uint16_t &id, std::uint16_t &length);
    void releaseBehindSlow();
    void RequireOpen() const;
    void RequireWritable() const;
    // Bytes straight from the underlying data; raises when fewer than count remain.
    void RawRead(void *buffer, qint64 count);
    void RawWrite(const void *buffer, qint64 count);
    qint64 ReadJoined(std::uint8_t *buffer, qint64 count, bool decrypt);
    void WriteContinued(const std::uint8_t *buffer, qint64 count);
    void Patch16(qint64 at, std::uint16_t value);
    // RC4 keystream at an absolute offset of the workbook stream.
    void CryptAt(std::uint8_t *data, qint64 count, qint64 offset);
    void KeyBlock(std::uint32_t block);

    // The bytes [at, at + count) of the stream read where they lie in one piece (the piece's
    // number in *piece), nullptr when they do not (or lie outside the stream).
    const char *Span(qint64 at, qint64 count, std::size_t *piece = nullptr);
    // Copies [at, at + count) of the stream read, which must hold them, across pieces.
    void CopyOut(qint64 at, void *buffer, qint64 count);
    qint64 DataSize() const { return m_pieces.empty() ? m_data.size() : m_piecesSize; }

    std::unique_ptr<platform::cfb::Document> m_doc;
    QByteArray m_data;               // the workbook stream (or plain file) read or being written
    // A workbook stream left in runs of the file's mapping (see platform::cfb::Stream::pieces)
    // is read from them, in place of m_data: each run's start in the stream, bytes and length.
    struct TPiece {
        qint64 start;
        const char *bytes;
        qint64 length;
    };
    std::vector<TPiece> m_pieces;
    qint64 m_piecesSize = 0;
    std::size_t m_lastPiece = 0;     // where the last look-up found its bytes
    // The bytes of the stream's [m_winFrom, m_winTo) lie in one piece from m_winBytes: the
    // piece of the last look-up while reading (none while writing, when m_data may move).
    qint64 m_winFrom = 0, m_winTo = 0;
    const char *m_winBytes = nullptr;
    std::shared_ptr<const platform::MappedFile> m_mapping;  // where m_data lies, when mapped
    static constexpr qint64 kReleaseStep = qint64(1) << 20, kKeepBehind = qint64(64) << 10,
                            kReadAhead = qint64(1) << 20;
    qint64 m_releasedTo = 0;   // ReleaseBehind gave back what lies before
    qint64 m_populatedTo = 0;  // and had the mapping bring in what lies before
    // Calls span(mapping offset begin, end) for the parts of the stream's [from, to) that lie
    // in the mapping.
    template <class Visit> void forMapped(qint64 from, qint64 to, const Visit &span) const;
    QString m_streamName;            // "Workbook" or "Book" while writing a document
    QIODevice *m_target = nullptr;
    QIODevice *m_source = nullptr;
    TExtraObjects *m_extra = nullptr;
    TXLSVBAStorage *m_vba = nullptr;
    TExcelVersion m_version = xvNone;
    bool m_open = false;
    bool m_writing = false;
    bool m_plainStream = false;      // BIFF2 to BIFF4 single-stream file
    QString m_fileName;
    qint64 m_pos = 0;

    // Continue-write state.
    qint64 m_partBytes = 0;
    qint64 m_headerPos = -1;
    int m_maxPart = -1;
    // Continue-read state: the end of the record part being read.
    qint64 m_lastHeaderEnd = -1;     // data end of the record ReadHeader read last
    qint64 m_lastDataStart = -1;
    qint64 m_partEnd = 0;
    bool m_continueRead = false;

    bool m_keepVBA = false;
    bool m_denyWrite = false;

    // Encryption.
    bool m_decrypting = false;
    bool m_keyed = false;
    TMD5Digest m_passwordDigest{};
    TRC4State m_rc4{};
    std::int64_t m_currentBlock = -1;
    qint64 m_cipherPos = 0;          // offset of the next keystream byte
};
