#pragma once
// The shared string table: every text cell refers to one entry of it. Equal strings are kept
// once and counted by reference; they are found through a hash trie keyed on a hash of the
// entry's data with a secret of the process (TSSTEntry::HashOf). The table reads the BIFF8 SST
// record with its CONTINUE records and writes SST and EXTSST. The strings of a read into an
// empty table go into the trie only when a string is first looked up by its text (a cell
// written, a table written): reading cells takes them by list position only, and equal strings
// of the read share one entry all the same.
#include "XLSCellHeap.h"
#include "XLSHashTrie.h"
#include "XLSTypes.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

class TXFont;
class TXFonts;
class TXLSStream;

// String types (flag bits): 16-bit characters, phonetic data, formatting runs.
constexpr std::uint8_t SST_WIDE = 0x01;
constexpr std::uint8_t SST_PHONETIC = 0x04;
constexpr std::uint8_t SST_RICH = 0x08;

// One formatting run: from character position on, the text is shown in font.
struct TSSTRun {
    std::uint32_t position = 0;
    TXFont *font = nullptr;
};

// One entry, held in a single block: this header followed by the data (the characters, 1 or
// 2 bytes each, then the runs, then the phonetic bytes). Hashing and comparing look at the
// data and at the header fields that give it its meaning. Entries read from a file are cut
// from large blocks of the table (pool 1 and up); the others have a heap block of their own.
// A long plain 8-bit string read from a file may instead keep its characters where the file's
// record data holds them (inPlace): its block is the header and a pointer to them, and the
// table keeps that data alive while such an entry lives. Its characters are never written.
struct TSSTEntry {
    std::uint32_t index;       // 65535 for strings added by the program, else list position
    std::int32_t refCount;
    std::uint32_t charCount;   // may exceed 65535 in memory; such a string can not be written
    std::uint8_t type;
    std::uint8_t inPlace;      // 1: the data lies in the record data read, not in the block
    std::uint16_t runCount;
    std::uint32_t phoneticSize;
    std::uint32_t dataSize;
    std::uint32_t hash;
    std::uint32_t pool;        // 0: a heap block of its own; else the table's pool number + 1

    static constexpr int RunBytes = 4 + int(sizeof(void *));
    std::uint8_t *Data() { return const_cast<std::uint8_t *>(std::as_const(*this).Data()); }
    const std::uint8_t *Data() const
    {
        if (!inPlace)
            return reinterpret_cast<const std::uint8_t *>(this + 1);
        const std::uint8_t *data;
        std::memcpy(&data, this + 1, sizeof(data));
        return data;
    }
    int CharBytes() const { return int(charCount) * ((type & SST_WIDE) ? 2 : 1); }
    const std::uint8_t *Runs() const { return Data() + CharBytes(); }
    const std::uint8_t *Phonetic() const { return Runs() + runCount * RunBytes; }

    // A new block (reference count 0, index 65535) with room for its data.
    static TSSTEntry *Allocate(std::uint32_t charCount, std::uint8_t type, std::uint16_t runCount,
                               std::uint32_t phoneticSize);
    // Frees a block of its own (pool 0).
    static void Free(TSSTEntry *entry);
    // The bytes of header and data (raises for a string too long), and the header filled in
    // at place, which has room for them.
    static std::size_t BlockBytes(std::uint32_t charCount, std::uint8_t type,
                                  std::uint16_t runCount, std::uint32_t phoneticSize);
    static TSSTEntry *Init(void *place, std::uint32_t charCount, std::uint8_t type,
                           std::uint16_t runCount, std::uint32_t phoneticSize);
    void ComputeHash();
    // The hash of an entry's data: the same within a process, unknown to the file.
    static std::uint32_t HashOf(const std::uint8_t *data, std::size_t size);
};

// The source and sink of the table's records: a TXLSStream in the workbook, memory in tests.
class TSSTRecordIO {
public:
    virtual ~TSSTRecordIO() = default;
    // Reads exactly count bytes of record data or raises.
    virtual void Read(void *buffer, qint64 count) = 0;
    // Reads the next record header; false at the end of the data.
    virtual bool ReadHeader(std::uint16_t &id, std::uint16_t &length) = 0;
    // The next count bytes of record data where the source holds them (in memory that holder
    // then shares, not encrypted), the position moved past them; nullptr, with nothing moved,
    // when the source has no such bytes.
    virtual const std::uint8_t *ReadInPlace(qint64 count, TSharedBytes &holder)
    {
        (void)count, (void)holder;
        return nullptr;
    }
    // What was read before is not needed now, but for what pointers from ReadInPlace reach
    // (the source may give it back to the system, and bring it back when it is read again).
    virtual void ReleaseBehind() {}
    // What follows is about to be read, while what was read is still needed.
    virtual void ReadAhead() {}
    virtual void Write(const void *buffer, qint64 count) = 0;
    virtual qint64 Position() const = 0;
    // The bytes left to read at most, -1 when the source does not know.
    virtual qint64 Left() const { return -1; }
    // About count more bytes are going to be written: room may be made for them at once.
    virtual void ReserveWrite(qint64 count) { (void)count; }
};

// The record io over a workbook record stream.
class TSSTStreamIO : public TSSTRecordIO {
public:
    explicit TSSTStreamIO(TXLSStream &stream) : m_stream(stream) {}
    void Read(void *buffer, qint64 count) override;
    bool ReadHeader(std::uint16_t &id, std::uint16_t &length) override;
    const std::uint8_t *ReadInPlace(qint64 count, TSharedBytes &holder) override;
    void ReleaseBehind() override;
    void ReadAhead() override;
    void Write(const void *buffer, qint64 count) override;
    qint64 Position() const override;
    qint64 Left() const override;
    void ReserveWrite(qint64 count) override;

private:
    TXLSStream &m_stream;
};

// Records in memory: reads from the bytes given (which own their data), appends what is written.
class TSSTMemoryIO : public TSSTRecordIO {
public:
    TSSTMemoryIO() = default;
    explicit TSSTMemoryIO(QByteArray bytes) : m_bytes(std::move(bytes)) {}
    void Read(void *buffer, qint64 count) override;
    bool ReadHeader(std::uint16_t &id, std::uint16_t &length) override;
    const std::uint8_t *ReadInPlace(qint64 count, TSharedBytes &holder) override;
    void Write(const void *buffer, qint64 count) override;
    qint64 Position() const override { return m_pos; }
    qint64 Left() const override { return m_bytes.size() - m_pos; }
    void ReserveWrite(qint64 count) override;
    const QByteArray &Bytes() const { return m_bytes; }
    void Rewind() { m_pos = 0; }

private:
    QByteArray m_bytes;
    qint64 m_pos = 0;
};

class TSSTHashTrie : public THashTrie {
public:
    static std::uint32_t DataLength(const TSSTEntry *e) { return e->dataSize; }
    static const std::uint8_t *DataStart(const TSSTEntry *e) { return e->Data(); }

protected:
    std::uint32_t GetHash(const void *item) const override;
    void DestroyItem(void *item) override;
    bool Equal(const void *a, const void *b) const override;
    // An entry is hashed once, before it goes into the table, and never changes there.
    bool HashesStable() const override { return true; }
};

class TSST2 : public TSSTHashTrie {
public:
    // heap: where the entries read from files and the read's index take their memory
    // (nullptr: the general heap); it must outlive the table.
    explicit TSST2(TXFonts *fonts, TCellHeap *heap = nullptr);
    ~TSST2() override;

    // A new string (reference count 1), or one more reference to an equal entry. Each run's
    // font is registered in the font list and gains one use.
    TSSTEntry *AddString(const QString &text, const std::vector<TSSTRun> &runs = {});
    TSSTEntry *AddEntry(TSSTEntry *entry);
    // One reference less; true when the entry was removed (and freed).
    bool ReleaseEntry(TSSTEntry *entry);
    static QString EntryToWideString(const TSSTEntry *entry);
    static int RunCount(const TSSTEntry *entry);
    TSSTRun GetRun(const TSSTEntry *entry, int n) const;
    void Clear();

    // The trie's operations, with the strings read so far in it.
    std::size_t Count() const { return THashTrie::Count() + m_unindexed; }
    void Iterate(const std::function<void(void *item, bool &stop)> &callback) const
    {
        EnsureIndexed();
        THashTrie::Iterate(callback);
    }
    void *Find(const void *item) const
    {
        EnsureIndexed();
        return THashTrie::Find(item);
    }
    void *Extract(const void *item)
    {
        EnsureIndexed();
        return THashTrie::Extract(item);
    }
    bool ExtractSame(const void *item)
    {
        EnsureIndexed();
        return THashTrie::ExtractSame(item);
    }

    // The entry at a list position of the table read last; raises for a bad index.
    TSSTEntry *GetItem(int index) const;
    int ItemCount() const { return int(m_list.size()); }
    std::uint32_t TotalCount() const { return m_totalCount; }
    int MaxRecordSize() const { return m_maxRecordSize; }
    void SetMaxRecordSize(int size) { m_maxRecordSize = size; }
    TXFonts *Fonts() const { return m_fonts; }

    // SST record: the stream stands at the start of its data (length bytes in this part).
    void ReadSST(TXLSStream &stream, int length);
    void ReadSST(TSSTRecordIO &io, int length);
    // SST and EXTSST records.
    void WriteSST(TXLSStream &stream);
    void WriteSST(TSSTRecordIO &io);

    // Strings of sharedStrings.xml, added in file order.
    TSSTEntry *AddXMLString(const QString &text);
    TSSTEntry *AddXMLRichString(const QString &text, const std::vector<TSSTRun> &runs);
    void ResetReadCount() { m_readCount = 0; }

    // Bucket positions recorded by the last WriteSST (emptied after EXTSST is written).
    struct TExtSSTBucket {
        std::uint32_t streamPos;
        std::uint16_t recordOffset;
    };

protected:
    void DestroyItem(void *item) override;

private:
    // Entries read from a file are cut one after another from pools, large blocks that are
    // filled front to back without a page fault per entry and freed when their last entry
    // goes (or when the table is cleared).
    struct TEntryPool {
        std::byte *memory = nullptr;
        std::size_t size = 0, used = 0;
        std::uint32_t live = 0;  // entries cut from it and not freed
    };
    TSSTEntry *AllocateRead(std::uint32_t charCount, std::uint8_t type, std::uint16_t runCount,
                            std::uint32_t phoneticSize);
    // An entry of 8-bit characters that stay where they are, in the record data of holder.
    TSSTEntry *AllocateInPlace(std::uint32_t charCount, const std::uint8_t *chars, const TSharedBytes &holder);
    // count bytes cut from the pool being filled (a new pool when it has no room); poolNumber
    // receives the entry's pool field.
    void *CutFromPool(std::size_t count, std::uint32_t &poolNumber);
    void FreeEntry(TSSTEntry *entry);
    // The entry's characters now have another width (the block keeps its room, the table
    // reading it being its only user so far).
    void Retype(TSSTEntry *entry, std::uint8_t type);
    void EndPoolFill();

    // pooled: cut from the pool being filled (a string read), else a block of its own.
    TSSTEntry *MakeEntry(const QString &text, const std::vector<TSSTRun> &runs, bool pooled = false);
    void ReleaseRunFonts(const TSSTEntry *entry);
    void Unlist(const TSSTEntry *entry);
    TSSTEntry *AddListed(TSSTEntry *entry, std::uint32_t listIndex);
    // The strings read and not yet in the trie go in (see m_unindexed).
    void EnsureIndexed() const
    {
        if (m_unindexed)
            const_cast<TSST2 *>(this)->BuildIndex();
    }
    void BuildIndex();
    // A string read while the trie waits: the equal one read before it, else itself, now
    // known to the read's own index.
    TSSTEntry *FindOrAddRead(TSSTEntry *entry);
    // Room for at least wanted slots, and twice as many as before.
    void GrowReadIndex(std::size_t wanted);

    // A pool of at least size bytes (size receives what it has) and its memory back.
    std::byte *AllocatePool(std::size_t &size);
    void FreePool(TEntryPool &pool);

    TXFonts *m_fonts;
    TCellHeap *m_heap;
    std::vector<TSSTEntry *, TCellHeapAllocator<TSSTEntry *>> m_list;
    bool m_listShared = false;  // some list slots share one entry
    bool m_anyRuns = false;     // an entry with formatting runs was added since the last Clear
    std::vector<TExtSSTBucket> m_extSST;
    std::uint32_t m_totalCount = 0;
    int m_maxRecordSize = 8224;
    std::uint32_t m_readCount = 0;
    std::vector<TEntryPool> m_pools;
    int m_fillPool = -1;          // the pool a read cuts its entries from
    std::size_t m_ownBlocks = 0;  // entries with a heap block of their own
    std::vector<TSharedBytes> m_inPlaceData;  // record data that entries in place point into
    std::size_t m_inPlaceLive = 0;          // such entries not freed
    // Strings read into an empty table wait outside the trie: the list's entries from
    // m_indexFrom on that stand at their own position (m_unindexed of them). While the read
    // runs, its own open-addressing index finds equal strings: slots of hash << 32 | list
    // position + 1, 0 for an empty one.
    std::size_t m_indexFrom = 0;
    std::size_t m_unindexed = 0;
    struct TReadSlots {
        TCellHeap *heap = nullptr;    // the table's heap; nullptr: the general heap
        std::uint64_t *at = nullptr;
        std::size_t size = 0;         // a power of two
        TReadSlots() = default;
        TReadSlots(const TReadSlots &) = delete;
        TReadSlots &operator=(const TReadSlots &) = delete;
        ~TReadSlots() { Reset(); }
        bool Empty() const { return size == 0; }
        // size zeroed slots (the old ones stay until Reset).
        static std::uint64_t *Make(TCellHeap *heap, std::size_t size);
        void Reset();
    } m_readSlots;
    std::size_t m_readUsed = 0;
};
