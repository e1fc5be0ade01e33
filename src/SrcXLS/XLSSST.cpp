#include "XLSSST.h"
#include "XLSCellHeap.h"

#include "XLSArenaPoison.h"
#include "XLSByteReader.h"
#include "XLSError.h"
#include "XLSFonts.h"
#include "XLSRecordIds.h"
#include "XLSStream.h"
#include "XLSUtils.h"

#include "MemoryAdvice.h"
#include "ParallelFor.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <random>

#include <QHashFunctions>

namespace {

// Strings of at least this many 8-bit characters may be kept in place: shorter ones are
// copied (they are cheap to copy, and a few of them should not keep the record data alive).
constexpr std::uint32_t kInPlaceChars = 128;
// Strings read ahead of their going into the table (see ReadSST). Eight was chosen when the
// ring came in with the fetch of each string's trie slot (2026-12-12); neither the depth nor
// the fetch was measured on its own, then or since.
constexpr unsigned kAhead = 8;
// Long strings kept in place are hashed in batches of about this many bytes, on a thread per
// megabyte up to kHashThreads (see ReadSST). Chosen when the hashing went onto threads
// (2026-12-12: the hash of a large table's long strings was most of its read, on one thread);
// the sizes were not measured against others.
constexpr std::size_t kHashBatchBytes = std::size_t(8) << 20;
constexpr std::size_t kHashBytesPerThread = std::size_t(1) << 20;
constexpr unsigned kHashThreads = 4;

bool validType(std::uint8_t type)
{
    return (type & ~std::uint8_t(SST_WIDE | SST_PHONETIC | SST_RICH)) == 0;
}

void putRun(std::uint8_t *p, std::uint32_t position, TXFont *font)
{
    std::memcpy(p, &position, 4);
    std::memcpy(p + 4, &font, sizeof(font));
}

TSSTRun getRun(const std::uint8_t *p)
{
    TSSTRun r;
    std::memcpy(&r.position, p, 4);
    std::memcpy(&r.font, p + 4, sizeof(r.font));
    return r;
}

// Compares the contents of two entries: type, characters, runs (position and font index),
// phonetic bytes.
int compareContents(const TSSTEntry *a, const TSSTEntry *b)
{
    if (a->type != b->type)
        return a->type < b->type ? -1 : 1;
    if (a->charCount != b->charCount)
        return a->charCount < b->charCount ? -1 : 1;
    if (const int c = std::memcmp(a->Data(), b->Data(), std::size_t(a->CharBytes())))
        return c;
    if (a->runCount != b->runCount)
        return a->runCount < b->runCount ? -1 : 1;
    for (int r = 0; r < a->runCount; ++r) {
        const TSSTRun x = getRun(a->Runs() + r * TSSTEntry::RunBytes);
        const TSSTRun y = getRun(b->Runs() + r * TSSTEntry::RunBytes);
        if (x.position != y.position)
            return x.position < y.position ? -1 : 1;
        const int fx = x.font ? x.font->Index() : -1, fy = y.font ? y.font->Index() : -1;
        if (fx != fy)
            return fx < fy ? -1 : 1;
    }
    if (a->phoneticSize != b->phoneticSize)
        return a->phoneticSize < b->phoneticSize ? -1 : 1;
    return a->phoneticSize ? std::memcmp(a->Phonetic(), b->Phonetic(), a->phoneticSize) : 0;
}

bool writeOrderLess(const TSSTEntry *a, const TSSTEntry *b)
{
    // Strings added and not ranked (65535) go last.
    const std::uint32_t x = a->index == 65535 ? 0xFFFFFFFFu : a->index;
    const std::uint32_t y = b->index == 65535 ? 0xFFFFFFFFu : b->index;
    if (x != y)
        return x < y;
    return compareContents(a, b) < 0;
}

} // namespace

// ---- TSSTEntry ----------------------------------------------------------------------------

std::size_t TSSTEntry::BlockBytes(std::uint32_t charCount, std::uint8_t type,
                                  std::uint16_t runCount, std::uint32_t phoneticSize)
{
    const std::uint64_t dataSize = std::uint64_t(charCount) * ((type & SST_WIDE) ? 2 : 1) +
                                   std::uint64_t(runCount) * RunBytes + phoneticSize;
    if (dataSize > 0x7FFFFFFF)
        throw EXLSError("String is too long");
    return sizeof(TSSTEntry) + std::size_t(dataSize);
}

TSSTEntry *TSSTEntry::Allocate(std::uint32_t charCount, std::uint8_t type, std::uint16_t runCount,
                               std::uint32_t phoneticSize)
{
    void *block = ::operator new(BlockBytes(charCount, type, runCount, phoneticSize));
    return Init(block, charCount, type, runCount, phoneticSize);
}

TSSTEntry *TSSTEntry::Init(void *place, std::uint32_t charCount, std::uint8_t type,
                           std::uint16_t runCount, std::uint32_t phoneticSize)
{
    auto *e = static_cast<TSSTEntry *>(place);
    e->index = 65535;
    e->refCount = 0;
    e->charCount = charCount;
    e->type = type;
    e->inPlace = 0;
    e->runCount = runCount;
    e->phoneticSize = phoneticSize;
    e->dataSize = std::uint32_t(BlockBytes(charCount, type, runCount, phoneticSize) - sizeof(TSSTEntry));
    e->hash = 0;
    e->pool = 0;
    return e;
}

void TSSTEntry::Free(TSSTEntry *entry)
{
    ::operator delete(static_cast<void *>(entry));
}

std::uint32_t TSSTEntry::HashOf(const std::uint8_t *data, std::size_t size)
{
    // Keyed with a secret of the process: a file can not choose strings that share a hash (a
    // CRC's can be chosen with four bytes), so that no chain of the trie nor run of the read's
    // index grows with the table.
    static const std::size_t key = [] {
        std::random_device device;
        const std::size_t k = std::size_t(device()) << 32 ^ device();
        return k ? k : std::size_t(0x9E3779B97F4A7C15u);
    }();
    const std::size_t h = qHashBits(data, size, key);
    return std::uint32_t(h ^ (std::uint64_t(h) >> 32));
}

void TSSTEntry::ComputeHash()
{
    hash = HashOf(Data(), dataSize);
}

// ---- Record io ----------------------------------------------------------------------------

void TSSTMemoryIO::Read(void *buffer, qint64 count)
{
    if (count < 0 || count > m_bytes.size() - m_pos)
        throw EXLSError("Unexpected end of file");
    std::memcpy(buffer, m_bytes.constData() + m_pos, std::size_t(count));
    m_pos += count;
}

const std::uint8_t *TSSTMemoryIO::ReadInPlace(qint64 count, TSharedBytes &holder)
{
    if (count < 0 || count > m_bytes.size() - m_pos)
        return nullptr;
    const auto *p = reinterpret_cast<const std::uint8_t *>(m_bytes.constData()) + m_pos;
    m_pos += count;
    holder = {m_bytes, {}};
    return p;
}

bool TSSTMemoryIO::ReadHeader(std::uint16_t &id, std::uint16_t &length)
{
    if (m_bytes.size() - m_pos < 4)
        return false;
    std::uint8_t h[4];
    Read(h, 4);
    id = Load16(h);
    length = Load16(h + 2);
    return true;
}

void TSSTMemoryIO::ReserveWrite(qint64 count)
{
    if (count > 0)
        platform::reserveLargeFill(m_bytes, m_pos + count);
}

void TSSTMemoryIO::Write(const void *buffer, qint64 count)
{
    if (m_pos == m_bytes.size()) {
        m_bytes.append(static_cast<const char *>(buffer), qsizetype(count));
    } else {
        if (m_pos + count > m_bytes.size())
            m_bytes.resize(qsizetype(m_pos + count));
        std::memcpy(m_bytes.data() + m_pos, buffer, std::size_t(count));
    }
    m_pos += count;
}

// ---- TSSTHashTrie -------------------------------------------------------------------------

std::uint32_t TSSTHashTrie::GetHash(const void *item) const
{
    return static_cast<const TSSTEntry *>(item)->hash;
}

void TSSTHashTrie::DestroyItem(void *item)
{
    TSSTEntry::Free(static_cast<TSSTEntry *>(item));
}

bool TSSTHashTrie::Equal(const void *a, const void *b) const
{
    // The header fields count as well as the bytes: "ab" in 8-bit characters and U+6261 in
    // one 16-bit character have the same data bytes but are different strings.
    const auto *x = static_cast<const TSSTEntry *>(a);
    const auto *y = static_cast<const TSSTEntry *>(b);
    // The hashes first: an entry of the same slot and size is then rarely read at all.
    return x->hash == y->hash && x->dataSize == y->dataSize && x->charCount == y->charCount &&
           x->type == y->type &&
           x->runCount == y->runCount && x->phoneticSize == y->phoneticSize &&
           std::memcmp(x->Data(), y->Data(), x->dataSize) == 0;
}

// ---- TSST2 --------------------------------------------------------------------------------

TSST2::TSST2(TXFonts *fonts, TCellHeap *heap)
    : m_fonts(fonts), m_heap(heap), m_list(TCellHeapAllocator<TSSTEntry *>(heap))
{
    m_readSlots.heap = heap;
}

TSST2::~TSST2()
{
    Clear();
}

TSSTEntry *TSST2::MakeEntry(const QString &text, const std::vector<TSSTRun> &runs, bool pooled)
{
    if (runs.size() > 0xFFFF)
        throw EXLSError("Too many formatting runs in a string");
    const char16_t *chars = reinterpret_cast<const char16_t *>(text.constData());
    const qsizetype n = text.size();
    // One pass without early exit over the whole text (the compiler vectorises it).
    char16_t high = 0;
    for (qsizetype i = 0; i < n; ++i)
        high |= chars[i];
    const bool wide = high > 0xFF;
    std::uint8_t type = wide ? SST_WIDE : 0;
    if (!runs.empty())
        type |= SST_RICH;
    TSSTEntry *e;
    if (pooled) {
        e = AllocateRead(std::uint32_t(n), type, std::uint16_t(runs.size()), 0);
    } else {
        e = TSSTEntry::Allocate(std::uint32_t(n), type, std::uint16_t(runs.size()), 0);
        ++m_ownBlocks;
    }
    std::uint8_t *d = e->Data();
    if (wide) {
        std::memcpy(d, chars, std::size_t(n) * 2);
    } else {
        for (qsizetype i = 0; i < n; ++i)
            d[i] = std::uint8_t(chars[i]);
    }
    // Each run names a font of the list (a font from elsewhere is registered first).
    std::uint8_t *r = d + e->CharBytes();
    for (const TSSTRun &run : runs) {
        TXFont *font = run.font;
        if (!m_fonts || !font) {
            FreeEntry(e);
            throw EXLSError("[int] Formatting run without a font list");
        }
        const int fi = font->Index();
        if (fi < 0 || fi >= m_fonts->Count() || m_fonts->Item(fi) != font)
            font = m_fonts->FindOrAdd(*font);
        putRun(r, run.position, font);
        r += TSSTEntry::RunBytes;
    }
    for (int i = 0; i < e->runCount; ++i)
        m_fonts->AddUse(getRun(e->Runs() + i * TSSTEntry::RunBytes).font);
    e->ComputeHash();
    return e;
}

TSSTEntry *TSST2::AddString(const QString &text, const std::vector<TSSTRun> &runs)
{
    TSSTEntry *e = MakeEntry(text, runs);
    e->refCount = 1;
    ++m_totalCount;
    return AddEntry(e);
}

TSSTEntry *TSST2::AddEntry(TSSTEntry *entry)
{
    EnsureIndexed();
    if (entry->runCount > 0)
        m_anyRuns = true;
    auto *found = static_cast<TSSTEntry *>(Add(entry));
    if (found != entry) {
        // an equal string: one more use of it
        ++found->refCount;
        ReleaseRunFonts(entry);
        FreeEntry(entry);
    }
    return found;
}

void TSST2::ReleaseRunFonts(const TSSTEntry *entry)
{
    if (!m_fonts)
        return;
    for (int i = 0; i < entry->runCount; ++i)
        m_fonts->ReleaseUse(getRun(entry->Runs() + i * TSSTEntry::RunBytes).font);
}

void TSST2::Unlist(const TSSTEntry *entry)
{
    if (entry->index < m_list.size() && m_list[entry->index] == entry)
        m_list[entry->index] = nullptr;
    if (m_listShared)
        std::replace(m_list.begin(), m_list.end(), const_cast<TSSTEntry *>(entry),
                     static_cast<TSSTEntry *>(nullptr));
}

bool TSST2::ReleaseEntry(TSSTEntry *entry)
{
    if (!entry)
        return false;
    if (--entry->refCount > 0)
        return false;
    ReleaseRunFonts(entry);
    ExtractSame(entry);
    Unlist(entry);
    FreeEntry(entry);
    if (m_totalCount > 0)
        --m_totalCount;
    return true;
}

QString TSST2::EntryToWideString(const TSSTEntry *e)
{
    if (e->type & SST_WIDE)
        return QString(reinterpret_cast<const QChar *>(e->Data()), qsizetype(e->charCount));
    QString s(qsizetype(e->charCount), Qt::Uninitialized);
    QChar *out = s.data();
    const std::uint8_t *d = e->Data();
    for (std::uint32_t i = 0; i < e->charCount; ++i)
        out[i] = QChar(ushort(d[i]));
    return s;
}

int TSST2::RunCount(const TSSTEntry *e)
{
    return (e->type & SST_RICH) ? e->runCount : 0;
}

TSSTRun TSST2::GetRun(const TSSTEntry *e, int n) const
{
    if (!(e->type & SST_RICH))
        throw EXLSError("String is not formatted");
    if (n < 0 || n >= e->runCount)
        throw EXLSError("FormatIndedx out of range");
    return getRun(e->Runs() + n * TSSTEntry::RunBytes);
}

void TSST2::Clear()
{
    // Every listed entry is also in the trie, which owns them all, or waits for it.
    if (m_fonts && m_anyRuns) {
        EnsureIndexed();
        THashTrie::Iterate([&](void *item, bool &) { ReleaseRunFonts(static_cast<TSSTEntry *>(item)); });
    }
    // The list's room goes too (it may be the heap's, which a cleared workbook gives back).
    decltype(m_list)(m_list.get_allocator()).swap(m_list);
    m_listShared = false;
    m_unindexed = m_indexFrom = 0;
    m_readSlots.Reset();
    m_readUsed = 0;
    m_anyRuns = false;
    // When every entry was cut from a pool, the pools go whole, without a visit to each entry.
    if (m_ownBlocks == 0)
        ClearWithoutDestroying();
    else
        THashTrie::Clear();
    EndPoolFill();
    for (TEntryPool &pool : m_pools)
        FreePool(pool);
    m_pools.clear();
    m_inPlaceData.clear();
    m_inPlaceLive = 0;
    m_extSST.clear();
    m_totalCount = 0;
    m_readCount = 0;
}

void TSST2::DestroyItem(void *item)
{
    FreeEntry(static_cast<TSSTEntry *>(item));
}

namespace {

// The bytes of a pool that an entry takes.
std::size_t poolBytes(const TSSTEntry *entry)
{
    return entry->inPlace ? (sizeof(TSSTEntry) + sizeof(void *) + 7) & ~std::size_t(7)
                          : (sizeof(TSSTEntry) + entry->dataSize + 7) & ~std::size_t(7);
}

} // namespace

TSSTEntry *TSST2::AllocateRead(std::uint32_t charCount, std::uint8_t type,
                               std::uint16_t runCount, std::uint32_t phoneticSize)
{
    constexpr std::size_t Align = 8;
    const std::size_t bytes =
        (TSSTEntry::BlockBytes(charCount, type, runCount, phoneticSize) + Align - 1) & ~(Align - 1);
    std::uint32_t poolNumber = 0;
    void *place = CutFromPool(bytes, poolNumber);
    TSSTEntry *e = TSSTEntry::Init(place, charCount, type, runCount, phoneticSize);
    e->pool = poolNumber;
    return e;
}

TSSTEntry *TSST2::AllocateInPlace(std::uint32_t charCount, const std::uint8_t *chars, const TSharedBytes &holder)
{
    if (m_inPlaceData.empty() || m_inPlaceData.back().Bytes.constData() != holder.Bytes.constData())
        m_inPlaceData.push_back(holder);
    std::uint32_t poolNumber = 0;
    void *place = CutFromPool((sizeof(TSSTEntry) + sizeof(void *) + 7) & ~std::size_t(7), poolNumber);
    TSSTEntry *e = TSSTEntry::Init(place, 0, 0, 0, 0);
    e->charCount = charCount;
    e->dataSize = charCount;
    e->inPlace = 1;
    std::memcpy(e + 1, &chars, sizeof(chars));
    e->pool = poolNumber;
    ++m_inPlaceLive;
    return e;
}

void *TSST2::CutFromPool(std::size_t bytes, std::uint32_t &poolNumber)
{
    if (m_fillPool < 0 || m_pools[std::size_t(m_fillPool)].size - m_pools[std::size_t(m_fillPool)].used < bytes) {
        EndPoolFill();
        // 64 KiB, doubling up to 1 MiB: the last pool's room left unused stays small (a
        // pool above 1 MiB is a huge page of its own, in memory as a whole once touched).
        std::size_t size = std::size_t(64) << 10 << std::min<std::size_t>(m_pools.size(), 4);
        size = std::max(size, bytes);
        m_pools.reserve(m_pools.size() + 1);
        std::byte *memory = AllocatePool(size);
        xlsArenaPoison(memory, size);
        m_pools.push_back({memory, size, 0, 0});
        m_fillPool = int(m_pools.size()) - 1;
    }
    TEntryPool &pool = m_pools[std::size_t(m_fillPool)];
    void *place = pool.memory + pool.used;
    xlsArenaUnpoison(place, bytes);
    pool.used += bytes;
    ++pool.live;
    poolNumber = std::uint32_t(m_fillPool) + 1;
    return place;
}

void TSST2::FreeEntry(TSSTEntry *entry)
{
    // The record data goes with the last entry in place.
    if (entry->inPlace && --m_inPlaceLive == 0)
        m_inPlaceData.clear();
    if (entry->pool == 0) {
        TSSTEntry::Free(entry);
        --m_ownBlocks;
        return;
    }
    const int index = int(entry->pool) - 1;
    TEntryPool &pool = m_pools[std::size_t(index)];
    if (index == m_fillPool) {
        // The entry cut last (a string found in the table already) gives its room back.
        const std::size_t bytes = poolBytes(entry);
        if (reinterpret_cast<std::byte *>(entry) + bytes == pool.memory + pool.used)
            pool.used -= bytes;
        xlsArenaPoison(entry, bytes);
        --pool.live;
        return;
    }
    if (--pool.live == 0) {
        FreePool(pool);
    } else {
        xlsArenaPoison(entry, poolBytes(entry));
    }
}

void TSST2::Retype(TSSTEntry *entry, std::uint8_t type)
{
    const std::size_t before = (sizeof(TSSTEntry) + entry->dataSize + 7) & ~std::size_t(7);
    entry->type = type;
    entry->dataSize = std::uint32_t(
        TSSTEntry::BlockBytes(entry->charCount, type, entry->runCount, entry->phoneticSize) -
        sizeof(TSSTEntry));
    const std::size_t after = (sizeof(TSSTEntry) + entry->dataSize + 7) & ~std::size_t(7);
    if (entry->pool == 0)
        return;
    // The room no longer needed holds nothing; cut last from the pool being filled, it goes
    // back to it.
    if (after < before)
        xlsArenaPoison(reinterpret_cast<std::byte *>(entry) + after, before - after);
    if (int(entry->pool) - 1 == m_fillPool) {
        TEntryPool &pool = m_pools[std::size_t(m_fillPool)];
        if (reinterpret_cast<std::byte *>(entry) + before == pool.memory + pool.used)
            pool.used -= before - after;
    }
}

void TSST2::EndPoolFill()
{
    if (m_fillPool < 0)
        return;
    TEntryPool &pool = m_pools[std::size_t(m_fillPool)];
    m_fillPool = -1;
    if (pool.live == 0)
        FreePool(pool);
}

std::byte *TSST2::AllocatePool(std::size_t &size)
{
    if (m_heap) {
        void *memory = m_heap->AllocateSpan(size);
        size = TCellHeap::SpanSize(size);
        return static_cast<std::byte *>(memory);
    }
    // The large ones aligned to and advised as huge pages.
    constexpr std::size_t Huge = std::size_t(2) << 20;
    const std::size_t align = size >= 2 * Huge ? Huge : 64;
    size = (size + align - 1) & ~(align - 1);
    void *memory = std::aligned_alloc(align, size);
    if (!memory)
        throw std::bad_alloc();
    platform::adviseLargeFill(memory, size);
    return static_cast<std::byte *>(memory);
}

void TSST2::FreePool(TEntryPool &pool)
{
    if (m_heap)
        m_heap->FreeSpan(pool.memory, pool.size);
    else
        std::free(pool.memory);
    pool = TEntryPool();
}

std::uint64_t *TSST2::TReadSlots::Make(TCellHeap *heap, std::size_t size)
{
    if (!heap) {
        // Zeroed by the system: slots never used cost no page.
        auto *made = static_cast<std::uint64_t *>(std::calloc(size, sizeof(std::uint64_t)));
        if (!made)
            throw std::bad_alloc();
        return made;
    }
    auto *made = static_cast<std::uint64_t *>(heap->AllocateSpan(size * sizeof(std::uint64_t)));
    std::memset(made, 0, size * sizeof(std::uint64_t));
    return made;
}

void TSST2::TReadSlots::Reset()
{
    if (heap)
        heap->FreeSpan(at, size * sizeof(std::uint64_t));
    else
        std::free(at);
    at = nullptr;
    size = 0;
}

TSSTEntry *TSST2::GetItem(int index) const
{
    if (index < 0 || index >= int(m_list.size()) || !m_list[std::size_t(index)])
        throw EXLSError("Shared string index out of range");
    return m_list[std::size_t(index)];
}

TSSTEntry *TSST2::AddListed(TSSTEntry *entry, std::uint32_t listIndex)
{
    entry->index = listIndex;
    TSSTEntry *e;
    if (!m_readSlots.Empty()) {
        // A read into an empty table: appended, the trie waiting (see ReadSST).
        if (entry->runCount > 0)
            m_anyRuns = true;
        e = FindOrAddRead(entry);
        if (e == entry) {
            ++m_unindexed;
        } else {
            ++e->refCount;
            ReleaseRunFonts(entry);
            FreeEntry(entry);
        }
    } else {
        e = AddEntry(entry);
    }
    if (e != entry)
        m_listShared = true;
    if (listIndex == m_list.size()) {
        m_list.push_back(e);  // a read lists its strings in order
        return e;
    }
    if (m_list.size() < listIndex)
        m_list.resize(std::size_t(listIndex) + 1, nullptr);
    m_list[listIndex] = e;
    return e;
}

TSSTEntry *TSST2::FindOrAddRead(TSSTEntry *entry)
{
    if ((m_readUsed + 1) * 2 > m_readSlots.size)
        GrowReadIndex(0);
    const std::size_t mask = m_readSlots.size - 1;
    for (std::size_t at = entry->hash & mask;; at = (at + 1) & mask) {
        const std::uint64_t slot = m_readSlots.at[at];
        if (slot == 0) {
            m_readSlots.at[at] = std::uint64_t(entry->hash) << 32 | (std::uint64_t(entry->index) + 1);
            ++m_readUsed;
            return entry;
        }
        if (std::uint32_t(slot >> 32) == entry->hash) {
            TSSTEntry *other = m_list[std::size_t(std::uint32_t(slot)) - 1];
            if (Equal(other, entry))
                return other;
        }
    }
}

void TSST2::GrowReadIndex(std::size_t wanted)
{
    std::size_t size = std::max<std::size_t>(1024, m_readSlots.size * 2);
    while (size < wanted)
        size *= 2;
    std::uint64_t *grown = TReadSlots::Make(m_readSlots.heap, size);
    const std::size_t mask = size - 1;
    for (std::size_t k = 0; k < m_readSlots.size; ++k) {
        const std::uint64_t slot = m_readSlots.at[k];
        if (!slot)
            continue;
        std::size_t at = std::size_t(slot >> 32) & mask;
        while (grown[at])
            at = (at + 1) & mask;
        grown[at] = slot;
    }
    m_readSlots.Reset();
    m_readSlots.at = grown;
    m_readSlots.size = size;
}

void TSST2::BuildIndex()
{
    // The entries are known to differ from one another: each goes in as itself, and a slot
    // that names an entry of an earlier one finds it there. A failure part of the way leaves
    // the rest waiting; those in already are found as themselves.
    constexpr std::size_t Ahead = 8;
    const std::size_t n = m_list.size();
    for (std::size_t i = m_indexFrom; i < n; ++i) {
        if (i + Ahead < n && m_list[i + Ahead])
            Prefetch(m_list[i + Ahead]->hash);
        if (i + Ahead / 2 < n && m_list[i + Ahead / 2])
            Prefetch(m_list[i + Ahead / 2]->hash, true);
        if (TSSTEntry *e = m_list[i])
            Add(e);
    }
    m_unindexed = 0;
}

TSSTEntry *TSST2::AddXMLString(const QString &text)
{
    return AddXMLRichString(text, {});
}

TSSTEntry *TSST2::AddXMLRichString(const QString &text, const std::vector<TSSTRun> &runs)
{
    // Strings of a file are many: they are cut from the pools as those of an SST record are.
    TSSTEntry *e = MakeEntry(text, runs, true);
    return AddListed(e, m_readCount++);
}

// ---- Reading ------------------------------------------------------------------------------

namespace {

// Reads the data of one SST record and its CONTINUE records. Small reads (the few header
// bytes of each string, short texts) are served from a window read ahead in the current
// part; long texts go from the io straight to their place.
class SSTReader {
public:
    SSTReader(TSSTRecordIO &io, qint64 length) : m_io(io) { fill(length); }

    qint64 Left() const { return m_left; }
    // count bytes of the current part where the io holds them; nullptr when the part is not
    // held in place or ends first (nothing is taken then).
    const std::uint8_t *TakeInPlace(qint64 count)
    {
        if (!m_inPlace || count > m_left)
            return nullptr;
        const std::uint8_t *p = m_buf + m_pos;
        m_pos += std::size_t(count);
        m_left -= count;
        return p;
    }
    // The record data the bytes in place belong to.
    const TSharedBytes &Holder() const { return m_holder; }
    void NextPart()
    {
        std::uint16_t id = 0, length = 0;
        if (!m_io.ReadHeader(id, length) || id != XLSRec::CONTINUE)
            throw EXLSError("CONTINUE record is missing in SST");
        fill(length);
    }
    // Bytes that may continue into the next part without an option byte.
    void ReadPlain(void *buffer, qint64 count)
    {
        auto *p = static_cast<std::uint8_t *>(buffer);
        while (count > 0) {
            if (m_left == 0)
                NextPart();
            const qint64 k = std::min(m_left, count);
            take(p, k);
            p += k;
            count -= k;
            m_left -= k;
        }
    }
    std::uint8_t U8()
    {
        std::uint8_t v;
        ReadPlain(&v, 1);
        return v;
    }
    std::uint16_t U16()
    {
        std::uint8_t b[2];
        ReadPlain(b, 2);
        return Load16(b);
    }
    std::uint32_t U32()
    {
        std::uint8_t b[4];
        ReadPlain(b, 4);
        return Load32(b);
    }
    // Reads count bytes from what is present, in pieces no larger than a record part, so
    // that a size read from the file never allocates more than the file holds.
    void ReadGrowing(QByteArray &out, std::uint32_t count)
    {
        while (count > 0) {
            if (m_left == 0)
                NextPart();
            const qint64 k = std::min<qint64>(m_left, count);
            const qsizetype at = out.size();
            out.resize(at + qsizetype(k));
            take(out.data() + at, k);
            count -= std::uint32_t(k);
            m_left -= k;
        }
    }
    // Characters: a piece in each part, every CONTINUE piece with its own option byte.
    // o has room for count characters of the file's width. The characters are stored 8-bit
    // as long as every piece has them so; when a 16-bit piece comes to a string stored 8-bit,
    // widen(done) gives room for count characters of 16 bits that starts with the done
    // characters stored so far, and they are widened once there. Returns true when they were
    // stored 16-bit.
    template <class Widen>
    bool ReadChars(std::uint32_t count, bool fileWide, std::uint8_t *o, Widen widen)
    {
        bool room = fileWide;  // o has room for 16-bit characters
        bool wide = fileWide;     // the piece being read
        bool stored = fileWide;   // what o holds so far
        std::uint32_t done = 0;
        std::uint8_t piece[1024];
        for (;;) {
            const int width = wide ? 2 : 1;
            std::uint32_t n = std::uint32_t(std::min<qint64>(m_left / width, count - done));
            if (n > 0 && wide && !stored) {
                // The first 16-bit piece of a string stored 8-bit so far.
                for (std::uint32_t i = done; i-- > 0;) {
                    o[2 * i] = o[i];
                    o[2 * i + 1] = 0;
                }
                stored = true;
            }
            if (n > 0 && wide == stored) {
                // Stored as the file has them: straight into place.
                take(o + std::size_t(done) * std::size_t(width), qint64(n) * width);
                m_left -= qint64(n) * width;
                done += n;
                n = 0;
            }
            while (n > 0) {
                // An 8-bit piece of a string stored 16-bit.
                const std::uint32_t k = std::min<std::uint32_t>(n, sizeof(piece));
                take(piece, k);
                m_left -= k;
                std::uint8_t *w = o + 2 * std::size_t(done);
                for (std::uint32_t i = 0; i < k; ++i) {
                    w[2 * i] = piece[i];
                    w[2 * i + 1] = 0;
                }
                done += k;
                n -= k;
            }
            if (done == count)
                return stored;
            if (m_left != 0)  // an odd byte where a 16-bit character should start
                throw EXLSError("SST split error: character divided between records");
            NextPart();
            if (m_left == 0)
                throw EXLSError("CONTINUE record is missing in SST");
            std::uint8_t option;
            take(&option, 1);
            --m_left;
            wide = option & 1;
            if (wide && !room) {
                o = widen(done);
                room = true;
            }
        }
    }
    void SkipRest()
    {
        m_pos = m_end;
        std::uint8_t scratch[512];
        while (m_unfetched > 0) {
            const qint64 k = std::min<qint64>(m_unfetched, sizeof(scratch));
            m_io.Read(scratch, k);
            m_unfetched -= k;
        }
        m_left = 0;
    }

private:
    static constexpr qint64 Window = 256;

    // A new part: taken in place where the io holds it so, else read through the window.
    void fill(qint64 length)
    {
        if (length < 0)
            throw EXLSError("Unexpected end of file");
        m_pos = m_end = 0;
        m_unfetched = length;
        m_left = length;
        m_buf = m_window.data();
        m_inPlace = false;
        if (length == 0)
            return;
        if (const std::uint8_t *part = m_io.ReadInPlace(length, m_holder)) {
            m_buf = part;
            m_end = std::size_t(length);
            m_unfetched = 0;
            m_inPlace = true;
        }
    }
    // count bytes of the current part (count <= m_left; the caller counts m_left down).
    void take(void *buffer, qint64 count)
    {
        auto *d = static_cast<std::uint8_t *>(buffer);
        const qint64 have = std::min<qint64>(qint64(m_end - m_pos), count);
        if (have > 0) {
            std::memcpy(d, m_buf + m_pos, std::size_t(have));
            m_pos += std::size_t(have);
            d += have;
            count -= have;
        }
        if (count == 0)
            return;
        if (count >= Window) {
            m_io.Read(d, count);
            m_unfetched -= count;
            return;
        }
        const qint64 chunk = std::min<qint64>(m_unfetched, Window);
        m_io.Read(m_window.data(), chunk);
        m_unfetched -= chunk;
        m_end = std::size_t(chunk);
        std::memcpy(d, m_window.data(), std::size_t(count));
        m_pos = std::size_t(count);
    }

    TSSTRecordIO &m_io;
    std::array<std::uint8_t, std::size_t(Window)> m_window;
    const std::uint8_t *m_buf = m_window.data();  // the window, or the whole part in place
    bool m_inPlace = false;
    TSharedBytes m_holder;             // the record data a part in place lies in
    std::size_t m_pos = 0, m_end = 0;  // the bytes of the window not handed out yet
    qint64 m_unfetched = 0;            // bytes of the part still in the io
    qint64 m_left = 0;                 // bytes of the part not handed out (window + io)
};

} // namespace

void TSST2::ReadSST(TSSTRecordIO &io, int length)
{
    // An entry not yet in the table when reading fails goes back where it came from.
    struct EntryRelease {
        TSST2 *table;
        void operator()(TSSTEntry *e) const { table->FreeEntry(e); }
    };
    // The pool in use is closed when the read ends, whichever way.
    struct FillEnd {
        TSST2 *table;
        ~FillEnd() { table->EndPoolFill(); }
    } fillEnd{this};
    // A string goes into the table a few strings after it was read, its trie slot (far from
    // the last one) fetched meanwhile; the strings are listed in file order all the same. An
    // equal string found late can not give its room back to the pool: when they are frequent,
    // each goes in at once again. Long strings kept in place wait in a batch for their hashes:
    // their characters are most of a large table's bytes, and a batch of megabytes is hashed
    // on a few threads.
    struct Ahead {
        TSST2 *table;
        bool lazy = false;  // into the read's own index, the trie waiting
        std::array<TSSTEntry *, kAhead> ring{};
        unsigned first = 0, count = 0, depth = kAhead;
        std::uint32_t equal = 0;
        std::vector<TSSTEntry *> batch{};           // in file order, not hashed yet
        std::size_t batchBytes = 0, batchNext = 0;  // batchNext: the first not passed on
        void PushUnhashed(TSSTEntry *e)
        {
            batch.push_back(e);
            batchBytes += e->dataSize;
            if (batchBytes >= kHashBatchBytes)
                HashBatch();
        }
        void HashBatch()
        {
            if (batchNext == 0) {
                const unsigned threads =
                    unsigned(std::clamp<std::size_t>(batchBytes / kHashBytesPerThread, 1, kHashThreads));
                platform::parallelFor(batch.size(), 2, threads, [this](std::size_t begin, std::size_t end) {
                    for (std::size_t k = begin; k < end; ++k)
                        batch[k]->ComputeHash();
                });
            }
            // Passed on before it is pushed, as a ring entry is before it goes in: a failing
            // push never leaves it to be freed twice.
            while (batchNext < batch.size())
                PushHashed(batch[batchNext++]);
            batch.clear();
            batchBytes = batchNext = 0;
        }
        void Push(TSSTEntry *e)
        {
            if (!batch.empty())
                HashBatch();
            PushHashed(e);
        }
        void PushHashed(TSSTEntry *e)
        {
            while (count && count >= depth)
                InsertFirst();
            if (!depth) {
                Insert(e);
                return;
            }
            if (lazy) {
                const TReadSlots &index = table->m_readSlots;
                if (!index.Empty())
                    __builtin_prefetch(&index.at[e->hash & (index.size - 1)]);
            } else {
                table->Prefetch(e->hash);
            }
            ring[(first + count) % kAhead] = e;
            ++count;
            if (count > kAhead / 2 && !lazy)
                table->Prefetch(ring[(first + count - 1 - kAhead / 2) % kAhead]->hash, true);
        }
        void Insert(TSSTEntry *e)
        {
            if (table->AddListed(e, std::uint32_t(table->m_list.size())) != e &&
                ++equal > table->m_list.size() / 16 + 16)
                depth = 0;
        }
        void InsertFirst()
        {
            TSSTEntry *e = ring[first];
            first = (first + 1) % kAhead;
            --count;
            Insert(e);
        }
        void Flush()
        {
            if (!batch.empty())
                HashBatch();
            while (count)
                InsertFirst();
        }
        ~Ahead()
        {
            // When reading fails, the strings read before still go in (a failing read keeps
            // what it read); any that can not go back.
            try {
                Flush();
            } catch (...) {
            }
            for (; count; --count, first = (first + 1) % kAhead)
                table->FreeEntry(ring[first]);
            for (; batchNext < batch.size(); ++batchNext)
                table->FreeEntry(batch[batchNext]);
        }
    };
    // Into an empty table the strings are listed with an index of the read's own that finds
    // equal ones; the trie is made when first needed (see EnsureIndexed). The index goes when
    // the read ends, whichever way, after the strings waiting have gone in.
    EnsureIndexed();
    const bool lazy = THashTrie::Count() == 0 && m_list.empty();
    struct ReadIndexEnd {
        TSST2 *table;
        ~ReadIndexEnd()
        {
            table->m_readSlots.Reset();
            table->m_readUsed = 0;
        }
    } readIndexEnd{this};
    Ahead ahead{this};
    ahead.lazy = lazy;
    SSTReader in(io, length);
    m_totalCount = in.U32();
    const std::uint32_t unique = in.U32();
    // Every string takes at least three bytes: the count alone never sizes the list.
    const std::size_t listed = std::min<std::size_t>(unique, std::size_t(length) / 3 + 1);
    m_list.reserve(m_list.size() + listed);
    // The count from the file sizes the read's index only as far as the bytes left can hold
    // strings (the index grows when the source does not know them).
    if (lazy) {
        m_indexFrom = 0;
        const qint64 left = io.Left();
        const std::size_t fit = left < 0 ? listed : std::size_t((in.Left() + left) / 3 + 1);
        GrowReadIndex(2 * std::min<std::size_t>(unique, fit));
    }
    std::vector<std::uint8_t> chars;
    std::vector<std::uint16_t> runData;
    QByteArray phonetic;
    for (std::uint32_t i = 0; i < unique; ++i) {
        // Strings waiting for their hashes still read the records they lie in.
        if (ahead.batch.empty())
            io.ReleaseBehind();
        else
            io.ReadAhead();
        if (in.Left() == 0)
            in.NextPart();
        const std::uint16_t cc = in.U16();
        const std::uint8_t type = in.U8();
        if (!validType(type))
            throw EXLSError(QString::asprintf("STT: Unhandled string type in Read (%.2X)", type));
        const std::uint16_t runCount = (type & SST_RICH) ? in.U16() : 0;
        const std::uint32_t phoneticSize = (type & SST_PHONETIC) ? in.U32() : 0;
        const bool fileWide = type & SST_WIDE;
        // A long plain 8-bit string within one part keeps its characters where they are.
        if (type == 0 && cc >= kInPlaceChars) {
            if (const std::uint8_t *place = in.TakeInPlace(cc)) {
                ahead.PushUnhashed(AllocateInPlace(cc, place, in.Holder()));
                continue;
            }
        }
        // Without phonetic data (whose size comes from the file unchecked) the entry is made
        // first and the characters are read straight into it, at the width of the file's
        // first piece: a string divided between records is read in place all the same, and
        // moves to a 16-bit entry only when a later piece has 16-bit characters.
        std::unique_ptr<TSSTEntry, EntryRelease> early(nullptr, EntryRelease{this});
        bool storedWide;
        if (phoneticSize == 0) {
            early.reset(AllocateRead(cc, type, runCount, 0));
            storedWide = in.ReadChars(cc, fileWide, early->Data(), [&](std::uint32_t done) {
                TSSTEntry *wide = AllocateRead(cc, std::uint8_t(type | SST_WIDE), runCount, 0);
                std::memcpy(wide->Data(), early->Data(), done);
                early.reset(wide);
                return wide->Data();
            });
        } else {
            chars.resize(std::size_t(cc) * (fileWide ? 2 : 1));
            storedWide = in.ReadChars(cc, fileWide, chars.data(), [&](std::uint32_t) {
                chars.resize(std::size_t(cc) * 2);
                return chars.data();
            });
        }
        // An 8-bit string whose later piece has 16-bit characters is kept 8-bit when every
        // character fits 8 bits after all, so that writing the table again gives the same
        // bytes.
        std::uint8_t finalType = std::uint8_t(type | (storedWide ? SST_WIDE : 0));
        if (storedWide && !fileWide) {
            std::uint8_t *w = early ? early->Data() : chars.data();
            bool narrow = true;
            for (std::uint32_t k = 0; k < cc && narrow; ++k)
                narrow = w[2 * k + 1] == 0;
            if (narrow) {
                for (std::uint32_t k = 0; k < cc; ++k)
                    w[k] = w[2 * k];
                finalType = type;
                if (early)
                    Retype(early.get(), finalType);
                else
                    chars.resize(cc);
            }
        }
        runData.resize(std::size_t(runCount) * 2);
        for (std::size_t r = 0; r < runData.size(); ++r)
            runData[r] = in.U16();
        phonetic.clear();
        in.ReadGrowing(phonetic, phoneticSize);

        std::vector<TXFont *> runFonts(runCount);
        for (int r = 0; r < runCount; ++r) {
            const int fi = runData[std::size_t(r) * 2 + 1];
            if (!m_fonts || fi >= m_fonts->Count())
                throw EXLSError(QString::asprintf("SST: font index %d of a formatting run is "
                                                  "not in the font list", fi));
            runFonts[std::size_t(r)] = m_fonts->Item(fi);
        }
        TSSTEntry *e = early ? early.release() : AllocateRead(cc, finalType, runCount, phoneticSize);
        if (phoneticSize != 0 && !chars.empty())
            std::memcpy(e->Data(), chars.data(), chars.size());
        std::uint8_t *rp = e->Data() + e->CharBytes();
        for (int r = 0; r < runCount; ++r) {
            putRun(rp, runData[std::size_t(r) * 2], runFonts[std::size_t(r)]);
            m_fonts->AddUse(runFonts[std::size_t(r)]);
            rp += TSSTEntry::RunBytes;
        }
        if (phoneticSize)
            std::memcpy(rp, phonetic.constData(), phoneticSize);
        // A long string, or any string while long ones wait, is hashed with the batch: a
        // string divided between records does not end the batch early.
        if (cc >= kInPlaceChars || !ahead.batch.empty()) {
            ahead.PushUnhashed(e);
        } else {
            e->ComputeHash();
            ahead.Push(e);
        }
    }
    ahead.Flush();
    // Whatever this part still holds does not belong to a string; the next record follows it.
    in.SkipRest();
}

// ---- Writing ------------------------------------------------------------------------------

namespace {

// Builds the records part by part in a small buffer that is handed to the record io whenever
// it has grown past a flush size and a part is complete, so a table of any size never needs
// a second copy of itself in memory. Only the current part's length is patched afterwards.
class SSTWriter {
public:
    SSTWriter(TSSTRecordIO &io, int maxPart) : m_io(io), m_max(maxPart)
    {
        m_buf.reserve(kFlushSize + std::size_t(maxPart) + 64);
    }
    int Room() const { return m_max - m_used; }
    // Bytes produced so far, written or still buffered.
    qint64 Produced() const { return m_flushed + qint64(m_buf.size()); }
    // Offset of the next byte from the start of the current record (header included).
    std::uint16_t OffsetInRecord() const { return std::uint16_t(m_buf.size() - m_header); }
    void Begin(std::uint16_t id)
    {
        if (m_buf.size() >= kFlushSize)
            Flush();
        m_header = m_buf.size();
        U16(id);
        U16(0);
        m_used = 0;
    }
    void ClosePart()
    {
        Patch16(m_header + 2, std::uint16_t(m_used));
        Begin(XLSRec::CONTINUE);
    }
    void Finish() { Patch16(m_header + 2, std::uint16_t(m_used)); }
    // Everything buffered goes to the record io; only between parts or at the end.
    void Flush()
    {
        if (!m_buf.empty())
            m_io.Write(m_buf.data(), qint64(m_buf.size()));
        m_flushed += qint64(m_buf.size());
        m_buf.clear();
        m_header = 0;
    }
    void Raw(const void *p, std::size_t n)
    {
        const auto *b = static_cast<const std::uint8_t *>(p);
        m_buf.insert(m_buf.end(), b, b + n);
        m_used += int(n);
    }
    void U8(std::uint8_t v) { Raw(&v, 1); }
    void U16(std::uint16_t v)
    {
        const std::uint8_t b[2] = {std::uint8_t(v), std::uint8_t(v >> 8)};
        Raw(b, 2);
    }
    void U32(std::uint32_t v)
    {
        const std::uint8_t b[4] = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16),
                                   std::uint8_t(v >> 24)};
        Raw(b, 4);
    }
    void Patch16(std::size_t at, std::uint16_t v)
    {
        m_buf[at] = std::uint8_t(v & 0xFF);
        m_buf[at + 1] = std::uint8_t(v >> 8);
    }
    // Data that may continue in the next CONTINUE without an option byte.
    void Plain(const std::uint8_t *p, qsizetype n)
    {
        while (n > 0) {
            if (Room() == 0)
                ClosePart();
            const qsizetype k = std::min<qsizetype>(Room(), n);
            Raw(p, std::size_t(k));
            p += k;
            n -= k;
        }
    }
    // Characters: a character is never divided; each CONTINUE piece starts with the option
    // byte.
    void Chars(const std::uint8_t *p, qsizetype n, bool wide)
    {
        while (n > 0) {
            qsizetype room = Room();
            if (wide)
                room &= ~qsizetype(1);
            if (room == 0) {
                ClosePart();
                U8(wide ? 1 : 0);
                continue;
            }
            const qsizetype k = std::min(room, n);
            Raw(p, std::size_t(k));
            p += k;
            n -= k;
        }
    }

private:
    static constexpr std::size_t kFlushSize = 256 * 1024;
    TSSTRecordIO &m_io;
    std::vector<std::uint8_t> m_buf;
    int m_max;
    std::size_t m_header = 0;
    qint64 m_flushed = 0;
    int m_used = 0;
};

} // namespace

void TSST2::WriteSST(TSSTRecordIO &io)
{
    if (!m_fonts)
        throw EXLSError("Can not write SST when FFonts = Nil");
    const qint64 base = io.Position();
    const std::size_t unique = Count();
    const std::uint32_t bucketSize = std::max<std::uint32_t>(8, std::uint32_t(unique / 1027 + 1));

    // Every entry is checked before anything is written: a table that can not be stored
    // leaves the stream as it was. The size of the records is estimated on the way (string
    // headers, one CONTINUE header and option byte per part, EXTSST).
    std::vector<TSSTEntry *> entries;
    entries.reserve(unique);
    std::uint32_t n = 0;
    qint64 estimate = 16 + 8 + 8 * 1027;
    Iterate([&](void *item, bool &) {
        auto *e = static_cast<TSSTEntry *>(item);
        entries.push_back(e);
        estimate += 9 + qint64(e->dataSize) + qint64(e->runCount) * (4 - TSSTEntry::RunBytes);
        if (!validType(e->type))
            throw EXLSError(QString::asprintf("STT: Unhandled string type in Write (%.2X) # %d",
                                              e->type, int(n)));
        if (e->charCount > 0xFFFF)
            throw EXLSError(QString::asprintf("String of %u characters is too long to be written "
                                              "(at most 65535) # %d", e->charCount, int(n)));
        for (int r = 0; r < e->runCount; ++r) {
            const TSSTRun run = getRun(e->Runs() + r * TSSTEntry::RunBytes);
            const int fi = run.font ? run.font->Index() : -1;
            if (fi < 0 || fi > 0xFFFF || run.position > 0xFFFF)
                throw EXLSError("[int] Formatting run of a shared string names no font");
        }
        ++n;
    });
    // The same table gives the same bytes on every write: strings keep the order they were
    // read or last written in, and strings added since follow: first those a caller ranked in
    // index (from 0x80000000 on: the workbook writer ranks them by their first cell), then the
    // others ordered by their contents (the trie's order depends on the addresses of the run
    // fonts).
    std::sort(entries.begin(), entries.end(), writeOrderLess);

    io.ReserveWrite(estimate + estimate / std::max(m_maxRecordSize - 16, 64) * 5 + 16);
    SSTWriter w(io, m_maxRecordSize);
    w.Begin(XLSRec::SST);
    w.U32(m_totalCount);
    w.U32(n);  // unique count: every entry checked above is written below, in trie order

    m_extSST.clear();
    m_extSST.reserve(unique / bucketSize + 1);
    n = 0;
    for (TSSTEntry *e : entries) {
        // A long plain 8-bit string that the room left would divide starts a part of its own
        // when it fits one whole and little room (a quarter of a part at most) goes unused:
        // a reader takes it from one record (ours keeps it where it lies instead of copying).
        const qint64 whole = 3 + qint64(e->charCount);
        const bool keepWhole = e->type == 0 && e->charCount >= kInPlaceChars && whole > w.Room()
                               && whole <= m_maxRecordSize && w.Room() <= m_maxRecordSize / 4;
        if (w.Room() < 16 || keepWhole)
            w.ClosePart();
        // The bucket names where the string really starts (after a part change).
        if (n % bucketSize == 0)
            m_extSST.push_back({std::uint32_t(base + w.Produced()), w.OffsetInRecord()});
        e->index = n;
        w.U16(std::uint16_t(e->charCount));
        w.U8(e->type);
        if (e->type & SST_RICH)
            w.U16(e->runCount);
        if (e->type & SST_PHONETIC)
            w.U32(e->phoneticSize);
        w.Chars(e->Data(), e->CharBytes(), e->type & SST_WIDE);
        // A formatting run, and the phonetic block where it fits in one part, is never divided
        // between two records: other readers take a run or the block from one record only.
        for (int r = 0; r < e->runCount; ++r) {
            const TSSTRun run = getRun(e->Runs() + r * TSSTEntry::RunBytes);
            const int fi = run.font->Index();
            const std::uint8_t b[4] = {std::uint8_t(run.position), std::uint8_t(run.position >> 8),
                                       std::uint8_t(fi), std::uint8_t(fi >> 8)};
            if (w.Room() < 4)
                w.ClosePart();
            w.Raw(b, 4);
        }
        if (e->phoneticSize) {
            if (qint64(e->phoneticSize) > w.Room() && qint64(e->phoneticSize) <= m_maxRecordSize)
                w.ClosePart();
            w.Plain(e->Phonetic(), e->phoneticSize);
        }
        ++n;
    }
    w.Finish();

    // EXTSST.
    w.Begin(XLSRec::EXTSST);
    w.U16(std::uint16_t(bucketSize));
    for (const auto &b : m_extSST) {
        w.U32(b.streamPos);
        w.U16(b.recordOffset);
        w.U16(0);
    }
    w.Finish();
    w.Flush();
    m_extSST.clear();
}

// ---- Over the record stream -----------------------------------------------------------------

void TSSTStreamIO::Read(void *buffer, qint64 count)
{
    // The table joins its CONTINUE records itself; decryption applies as the stream has it.
    if (m_stream.ContinueReadActive())
        throw EXLSError("[int] SST read in continue-read mode");
    m_stream.Read(buffer, count);
}

const std::uint8_t *TSSTStreamIO::ReadInPlace(qint64 count, TSharedBytes &holder)
{
    return m_stream.ContinueReadActive() ? nullptr : m_stream.ReadInPlace(count, holder);
}

void TSSTStreamIO::ReleaseBehind()
{
    m_stream.ReleaseBehind();
}

void TSSTStreamIO::ReadAhead()
{
    m_stream.ReadAhead();
}

bool TSSTStreamIO::ReadHeader(std::uint16_t &id, std::uint16_t &length)
{
    return m_stream.ReadHeader(id, length) == 4;
}

void TSSTStreamIO::Write(const void *buffer, qint64 count)
{
    // Whole records, already split: never through the stream's own splitting.
    m_stream.WriteDirect(buffer, count);
}

void TSSTStreamIO::ReserveWrite(qint64 count)
{
    m_stream.ReserveWrite(count);
}

qint64 TSSTStreamIO::Position() const
{
    return m_stream.GetPosition();
}

qint64 TSSTStreamIO::Left() const
{
    return std::max<qint64>(m_stream.StreamSize() - m_stream.GetPosition(), 0);
}

void TSST2::ReadSST(TXLSStream &stream, int length)
{
    TSSTStreamIO io(stream);
    ReadSST(io, length);
}

void TSST2::WriteSST(TXLSStream &stream)
{
    TSSTStreamIO io(stream);
    WriteSST(io);
}
