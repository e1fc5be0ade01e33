/*
 * Keeps the BIFF records of a workbook stream as an ordered list, and overlays it on a shared,
 * fixed template of default records. For each template entry, FRefs points to the record in force:
 * the shared one, a private copy made at the first write, or one in the working list. During a
 * read, UpdateDefault, ReplaceDefault and InternalDefault move template entries into the working
 * list in template order, and FinishRead inserts those that never came. Reset instead copies the
 * whole template into the list. The typed getters and setters go through FRefs and so work in each
 * of these stages.
 */
#include "XLSDefaultRecords.h"

#include "XLSByteReader.h"
#include "XLSError.h"

#include <QtEndian>

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

QString hex4(std::uint16_t id)
{
    return QString::asprintf("%.4X", unsigned(id));
}

// Writes at a byte offset without a bounds check; the caller must have made the data long enough.
void putWord(QByteArray &data, int offset, std::uint16_t value)
{
    qToLittleEndian<std::uint16_t>(value, data.data() + offset);
}

void putLong(QByteArray &data, int offset, std::uint32_t value)
{
    qToLittleEndian<std::uint32_t>(value, data.data() + offset);
}

void putDouble(QByteArray &data, int offset, double value)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, 8);
    qToLittleEndian<std::uint64_t>(bits, data.data() + offset);
}

// The BOF of both sets: BIFF8, build 6319, year 1997, history flags 0x80C9, lowest version
// 0x0106.
QByteArray bofData(std::uint16_t type)
{
    QByteArray d(16, '\0');
    putWord(d, 0, 0x0600);
    putWord(d, 2, type);
    putWord(d, 4, 6319);
    putWord(d, 6, 1997);
    putLong(d, 8, 0x80C9);
    putLong(d, 12, 0x0106);
    return d;
}

// The sizes fit together: 3 header bytes and 52 two-byte characters end at byte 107, just where
// the trailing "40021" starts. When reading, 112 - 3 = 109 one-byte characters are the most such a
// record can hold.
constexpr int WriteAccessSize = 112;
constexpr int WriteAccessMaxChars = 52;
constexpr int WriteAccessReadChars = 109;

// WRITEACCESS: count, option byte 1, UTF-16LE name, blanks up to byte 107, "40021".
QByteArray writeAccessData(const QString &name)
{
    // Cut before the count is stored, so that the count matches the characters written and the
    // name cannot run into the trailing bytes.
    const QString n = name.left(WriteAccessMaxChars);
    QByteArray d(WriteAccessSize, ' ');
    putWord(d, 0, static_cast<std::uint16_t>(n.size()));
    d[2] = 1;
    for (int i = 0; i < n.size(); ++i)
        putWord(d, 3 + 2 * i, n.at(i).unicode());
    std::memcpy(d.data() + 107, "40021", 5);
    return d;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TBaseRecordStorage

void TBaseRecordStorage::Clear()
{
    FItems.clear();
}

// Writes in list order, so the order of the list is the order of the records in the output.
void TBaseRecordStorage::WriteAll(const TRecordSink &sink) const
{
    for (int i = 0; i < Count(); ++i)
        WriteRec(i, sink);
}

// The length field of a BIFF record has 16 bits, hence the limit. The list owns the new record;
// the pointer returned stays good while the list grows, because the list holds pointers and not
// the records themselves.
TXLSRawRecord *TBaseRecordStorage::AddRec(std::uint16_t id, const QByteArray &data)
{
    if (data.size() > 0xFFFF)
        throw EXLSError("Record too large");
    FItems.push_back(newRecord(id, data));
    return FItems.back().get();
}

TXLSRawRecord *TBaseRecordStorage::AddRec(std::uint16_t id, const char *data, int length)
{
    return AddRec(id, QByteArray(data, length));
}

// Returns the first match in list order, or -1; slots emptied through PutItem are skipped.
int TBaseRecordStorage::FindRecord(std::uint16_t id) const
{
    for (int i = 0; i < Count(); ++i)
        if (FItems[i] && FItems[i]->Id == id)
            return i;
    return -1;
}

void TBaseRecordStorage::checkIndex(int index) const
{
    if (index < 0 || index >= Count())
        throw EXLSError(QStringLiteral("List index out of bounds (%1)").arg(index));
}

TXLSRawRecord *TBaseRecordStorage::GetItem(int index) const
{
    checkIndex(index);
    return FItems[index].get();
}

// Frees the record that stood there. A null record leaves an empty slot, which keeps the indexes
// of the others and is passed over when writing, sizing and copying.
void TBaseRecordStorage::PutItem(int index, std::unique_ptr<TXLSRawRecord> record)
{
    checkIndex(index);
    FItems[index] = std::move(record);
}

void TBaseRecordStorage::WriteRec(int index, const TRecordSink &sink) const
{
    const TXLSRawRecord *rec = GetItem(index);
    if (rec)
        sink(rec->Id, rec->Data);
}

// Each record counts 4 bytes more than its data, for the id and length words before it: a 2-byte
// record adds 6.
qint64 TBaseRecordStorage::TotalSize() const
{
    qint64 total = 0;
    for (const auto &r : FItems)
        if (r)
            total += r->Data.size() + 4;
    return total;
}

// Changes the data inside the existing record, so pointers to the record stay valid; an empty slot
// is left as it is.
void TBaseRecordStorage::ReplaceRec(int index, const QByteArray &data)
{
    if (data.size() > 0xFFFF)
        throw EXLSError("Record too large");
    TXLSRawRecord *rec = GetItem(index);
    if (rec)
        rec->Data = data;
}

// Appends to what the other storage already holds. Empty slots are not carried over, so indexes
// can differ between the two.
void TBaseRecordStorage::CopyTo(TBaseRecordStorage &other) const
{
    for (const auto &r : FItems)
        if (r)
            other.AddRec(r->Id, r->Data);
}

// ---------------------------------------------------------------------------------------------
// TDefaultRecordSet

TXLSRawRecord &TDefaultRecordSet::Add(std::uint16_t id, int length, bool placeholder)
{
    // Records and Placeholder run in parallel, so both must grow together. The data starts as
    // zeros, which is why the set builders write only some of the fields.
    Records.push_back(TXLSRawRecord{id, QByteArray(length, '\0')});
    Placeholder.push_back(placeholder);
    return Records.back();
}

TXLSRawRecord &TDefaultRecordSet::AddWord(std::uint16_t id, std::uint16_t value)
{
    TXLSRawRecord &rec = Add(id, 2);
    putWord(rec.Data, 0, value);
    return rec;
}

// The index found here is the one used for FRefs, FOwn and the bits of FInTemplate, so it ties an
// id to its state in the storage.
int TDefaultRecordSet::Position(std::uint16_t id) const
{
    for (int i = 0; i < Count(); ++i)
        if (Records[std::size_t(i)].Id == id)
            return i;
    return -1;
}

// ---------------------------------------------------------------------------------------------
// TRecordStorageDefault

TRecordStorageDefault::TRecordStorageDefault(const TDefaultRecordSet &set, TCellHeap *heap)
    : TRecordStorage(heap), FSet(&set),
      FRefs(std::size_t(set.Count()), nullptr, TCellHeapAllocator<TXLSRawRecord *>(heap)),
      FOwn(TCellHeapAllocator<std::unique_ptr<TXLSRawRecord>>(heap))
{
    // FInTemplate has one bit per entry in a 64-bit word, so a longer set could not be tracked.
    if (set.Count() > TDefaultRecordSet::MaxEntries)
        throw EXLSError("[int] Too many default records");
    SetDefaults();
}

TRecordStorageDefault::~TRecordStorageDefault() = default;

void TRecordStorageDefault::SetDefaults()
{
    // Private copies must go first, or templateRecord would return them in place of the shared
    // defaults.
    FOwn.clear();
    const int n = FSet->Count();
    for (int i = 0; i < n; ++i)
        FRefs[std::size_t(i)] = templateRecord(i);
    // Sets the lowest n bits, for example 7 for three entries. A full set of 64 is handled apart
    // because shifting a 64-bit value by 64 is undefined.
    FInTemplate = n == 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << n) - 1;
}

TXLSRawRecord *TRecordStorageDefault::templateRecord(int i) const
{
    // FOwn is either empty or as long as FRefs, so the test for emptiness must come before the
    // indexing.
    if (!FOwn.empty() && FOwn[std::size_t(i)])
        return FOwn[std::size_t(i)].get();
    // The shared record is only read through: a write first makes it the set's own.
    return const_cast<TXLSRawRecord *>(&FSet->Records[std::size_t(i)]);
}

// Copy on write: as long as the entry still refers to the shared record, the record is copied and
// the reference moved to the copy. Otherwise the record already belongs to this storage, in FOwn
// or in the working list, and is returned as it is. The entry's reference must not be null.
TXLSRawRecord *TRecordStorageDefault::ownRecord(int i)
{
    TXLSRawRecord *rec = FRefs[std::size_t(i)];
    if (rec != &FSet->Records[std::size_t(i)])
        return rec;
    if (FOwn.empty())
        FOwn.resize(FRefs.size());
    FOwn[std::size_t(i)] = newRecord(rec->Id, rec->Data);
    return FRefs[std::size_t(i)] = FOwn[std::size_t(i)].get();
}

// Frees the private copy of an entry that has moved to the working list. FRefs must point
// elsewhere by then, or it would be left dangling. Swapping with an empty container gives the
// table's memory back, which clear would not do, and the new container is given the same allocator
// so that the swap is valid.
void TRecordStorageDefault::dropOwn(int i)
{
    if (FOwn.empty() || !FOwn[std::size_t(i)])
        return;
    FOwn[std::size_t(i)].reset();
    // The table of own copies goes with the last of them: every sheet made writes its print
    // setup into its own copy, which its read then replaces by the file's record.
    if (std::none_of(FOwn.begin(), FOwn.end(), [](const auto &r) { return bool(r); }))
        decltype(FOwn)(FOwn.get_allocator()).swap(FOwn);
}

int TRecordStorageDefault::TemplateLeft() const
{
    return std::popcount(FInTemplate);
}

// Emptying the list frees records that FRefs may point to, so the references are set back to the
// template right after it.
void TRecordStorageDefault::Clear()
{
    TBaseRecordStorage::Clear();
    SetDefaults();
}

// Fills the working list with a copy of every template entry, placeholders included. If the
// template is still whole, private copies made by earlier writes are what gets copied, so those
// edits carry over; if a read took entries out of it, SetDefaults drops the edits and starts from
// the shared defaults.
void TRecordStorageDefault::Reset()
{
    TBaseRecordStorage::Clear();
    // A template that lost entries to a read is made whole first.
    if (TemplateLeft() != FSet->Count())
        SetDefaults();
    // The bits of FInTemplate stay set here although FRefs now point into the working list; a
    // later Reset relies on that to see the template as whole.
    for (int i = 0; i < FSet->Count(); ++i) {
        const TXLSRawRecord *t = templateRecord(i);
        FRefs[std::size_t(i)] = AddRec(t->Id, t->Data);
    }
}

bool TRecordStorageDefault::IsDefaultId(std::uint16_t id) const
{
    const int i = FSet->Position(id);
    return i >= 0 && !FSet->Placeholder[std::size_t(i)];
}

// Ids whose low byte is 0x09, such as 0x0209, 0x0409 and 0x0809, all count as the one BOF entry.
std::uint16_t TRecordStorageDefault::MapId(std::uint16_t id)
{
    return (id & 0xFF) == 0x09 ? XLSRec::BOF : id;
}

// Moves every entry up to k that is still in the template to the end of the working list, the last
// of them as newRec. With entries 3, 4 and 5 left and k = 5, copies of 3 and 4 are appended and
// then newRec, so defaults that the input skipped still stand in template order. Callers check
// first that k is in the template, since otherwise newRec would be dropped.
void TRecordStorageDefault::moveTemplateUpTo(int k, std::unique_ptr<TXLSRawRecord> newRec)
{
    for (int i = 0; i <= k; ++i) {
        if (!inTemplate(i))
            continue;
        TXLSRawRecord *t = templateRecord(i);
        TXLSRawRecord *moved;
        if (i < k) {
            moved = AddRec(t->Id, t->Data);
        } else {
            FItems.push_back(std::move(newRec));
            moved = FItems.back().get();
        }
        // A default still in the template is referred to at its own place.
        if (FRefs[std::size_t(i)] == t)
            FRefs[std::size_t(i)] = moved;
        else
            MoveDefault(t, moved);
        // The entry is released only after its data was copied and its reference moved, because t
        // may be the private copy that dropOwn frees.
        FInTemplate &= ~(std::uint64_t(1) << i);
        dropOwn(i);
    }
}

// A record that is already in the working list must keep its size here, or an exception is raised.
void TRecordStorageDefault::UpdateDefault(std::uint16_t id, const QByteArray &data)
{
    updateDefault(id, data, false);
}

// Differs from UpdateDefault only for a record already in the working list, whose data may change
// size here.
void TRecordStorageDefault::ReplaceDefault(std::uint16_t id, const QByteArray &data)
{
    updateDefault(id, data, true);
}

// Puts the entries still left in the template into the working list, each right after the default
// that precedes it in template order. Records that are not defaults keep their order. An empty
// storage is left alone, with its defaults still in the template.
void TRecordStorageDefault::FinishRead()
{
    if (IsEmpty())
        return;
    int after = -1; // working-list index of the last default placed
    for (int i = 0; i < FSet->Count(); ++i) {
        TXLSRawRecord *ref = FRefs[std::size_t(i)];
        TXLSRawRecord *t = inTemplate(i) ? templateRecord(i) : nullptr;
        // The bit alone does not tell whether an entry is placed, since after Reset it is set
        // while the reference points into the working list; hence the second test.
        if (!t || ref != t) {
            // in the working list already: the next missing default goes after it (a record,
            // there once, looked for from the last one placed on, where it mostly stands)
            const int n = Count(), from = ref ? after + 1 : 0;
            // The search wraps around: with 10 records and the last default at 6 it tries 7, 8, 9
            // and then 0 to 6. If nothing matches, the insertion point stays where it was.
            for (int k = 0; k < n; ++k) {
                const int w = (from + k) % n;
                if (FItems[size_t(w)].get() == ref) {
                    after = w;
                    break;
                }
            }
            continue;
        }
        auto copy = newRecord(t->Id, t->Data);
        TXLSRawRecord *moved = copy.get();
        // With after still -1 the record goes to the front. The insertion shifts the later slots,
        // but FRefs holds pointers to records and not indexes, so it stays valid.
        FItems.insert(FItems.begin() + (after + 1), std::move(copy));
        after += 1;
        MoveDefault(t, moved);
        FInTemplate &= ~(std::uint64_t(1) << i);
        dropOwn(i);
    }
}

void TRecordStorageDefault::updateDefault(std::uint16_t id, const QByteArray &data,
                                          bool replaceOtherSize)
{
    const std::uint16_t key = MapId(id);
    const int pos = FSet->Position(key);
    if (pos < 0 || FSet->Placeholder[std::size_t(pos)])
        throw EXLSError(QStringLiteral("[int] Unknown default record %1").arg(hex4(id)));
    if (data.size() > 0xFFFF)
        throw EXLSError("Record too large");

    // A record shorter than its template gets the template's remaining bytes, so that the
    // fixed offsets of the accessors, the reader and the writer stay inside the data.
    QByteArray body = data;
    // For example, a 10-byte WINDOW2 record gets bytes 10 to 17 from the 18-byte default. A longer
    // record keeps its extra bytes.
    const QByteArray &def = FSet->Records[std::size_t(pos)].Data;
    if (body.size() < def.size())
        body.append(def.constData() + body.size(), def.size() - body.size());

    // A default that was already placed is overwritten where it stands, so a repeated record adds
    // no second entry and the reference in FRefs stays good. The size check compares the length
    // after filling up.
    const int w = FindRecord(key);
    if (w >= 0) {
        TXLSRawRecord *rec = FItems[w].get();
        if (rec->Data.size() != body.size() && !replaceOtherSize)
            throw EXLSError(
                QStringLiteral("Size missmatch on default record %1").arg(hex4(key)));
        rec->Data = body;
        return;
    }
    // Neither in the list nor in the template: the entry was placed once and its record has since
    // gone from the list.
    if (!inTemplate(pos))
        throw EXLSError(
            QStringLiteral("Excpected default record %1 not found.").arg(hex4(key)));
    // Stored under the mapped key and not the id read, so that FindRecord finds a BOF of any
    // version later.
    moveTemplateUpTo(pos, newRecord(key, body));
}

// Marks the place of a record group by moving its placeholder, without data, into the working
// list; the defaults before it move along. Calling it again for the same group does nothing, so it
// can be called for each record of the group.
void TRecordStorageDefault::InternalDefault(std::uint16_t id)
{
    if (!IsPlaceholderId(id))
        throw EXLSError(QStringLiteral("[int] Unknown int. default record %1").arg(hex4(id)));
    if (FindRecord(id) >= 0)
        return;
    const int k = FSet->Position(id);
    if (k < 0 || !inTemplate(k))
        throw EXLSError(QStringLiteral("Excpected default record %1 not found.").arg(hex4(id)));
    moveTemplateUpTo(k, newRecord(id, QByteArray()));
}

// Redirects the one reference that points to oldRec. Records are compared by address and not by
// id, so oldRec must still be the record referred to.
void TRecordStorageDefault::MoveDefault(const TXLSRawRecord *oldRec, TXLSRawRecord *newRec)
{
    for (auto &ref : FRefs) {
        if (ref == oldRec) {
            ref = newRec;
            return;
        }
    }
    throw EXLSError(QStringLiteral("[int] Unknown move default record %1")
                        .arg(hex4(oldRec ? oldRec->Id : 0)));
}

// Read access without a copy: the result may be the shared default, and is null for an id outside
// the set or an entry without a record.
const TXLSRawRecord *TRecordStorageDefault::ref(std::uint16_t id) const
{
    const int i = FSet->Position(id);
    return i < 0 ? nullptr : FRefs[std::size_t(i)];
}

// The caller gets a pointer it may write through, so a shared default is first turned into a
// private copy.
TXLSRawRecord *TRecordStorageDefault::DefaultRecord(std::uint16_t id)
{
    const int i = FSet->Position(id);
    if (i < 0 || !FRefs[std::size_t(i)])
        return nullptr;
    return ownRecord(i);
}

// Returns the default as the set defines it, whatever was written or read since; empty for
// placeholders and unknown ids.
QByteArray TRecordStorageDefault::TemplateData(std::uint16_t id) const
{
    const int i = FSet->Position(id);
    return i < 0 || FSet->Placeholder[std::size_t(i)] ? QByteArray()
                                                      : FSet->Records[std::size_t(i)].Data;
}

// Finds the record a setter may change. It returns null for an id outside the set and for a
// placeholder that has no record.
TXLSRawRecord *TRecordStorageDefault::writableRecord(std::uint16_t id)
{
    const int i = FSet->Position(id);
    if (i < 0)
        return nullptr;
    if (FRefs[std::size_t(i)])
        return ownRecord(i);
    if (FSet->Placeholder[std::size_t(i)])
        return nullptr;
    // The working list lost this record: put the default back before the EOF.
    auto r = newRecord(FSet->Records[std::size_t(i)].Id, FSet->Records[std::size_t(i)].Data);
    // Records after the EOF would lie outside the stream section, so the default goes in before
    // it, or at the end when the list has no EOF yet.
    int at = FindRecord(XLSRec::EOF_);
    if (at < 0)
        at = Count();
    FItems.insert(FItems.begin() + at, std::move(r));
    FRefs[std::size_t(i)] = FItems[at].get();
    return FItems[at].get();
}

bool TRecordStorageDefault::unchanged(std::uint16_t id, int offset, const void *bytes, int n) const
{
    // A write of what the record holds already changes nothing, and leaves a template record
    // shared.
    const TXLSRawRecord *r = ref(id);
    // Byte counts are checked before the comparison, so an offset outside the data counts as a
    // change and is left to the setter's own check.
    return r && offset >= 0 && offset + n <= r->Data.size() &&
           std::memcmp(r->Data.constData() + offset, bytes, std::size_t(n)) == 0;
}

// This and the wider getters return 0 when the id has no record or the field does not lie wholly
// inside the data, so a 0 does not prove that the field exists.
std::uint8_t TRecordStorageDefault::GetByte(std::uint16_t id, int offset) const
{
    const TXLSRawRecord *r = ref(id);
    if (!r || offset < 0 || offset + 1 > r->Data.size())
        return 0;
    return static_cast<std::uint8_t>(r->Data[offset]);
}

std::uint16_t TRecordStorageDefault::GetWord(std::uint16_t id, int offset) const
{
    const TXLSRawRecord *r = ref(id);
    if (!r || offset < 0 || offset + 2 > r->Data.size())
        return 0;
    return Load16(r->Data.constData() + offset);
}

std::uint32_t TRecordStorageDefault::GetLong(std::uint16_t id, int offset) const
{
    const TXLSRawRecord *r = ref(id);
    if (!r || offset < 0 || offset + 4 > r->Data.size())
        return 0;
    return Load32(r->Data.constData() + offset);
}

double TRecordStorageDefault::GetDouble(std::uint16_t id, int offset) const
{
    const TXLSRawRecord *r = ref(id);
    if (!r || offset < 0 || offset + 8 > r->Data.size())
        return 0;
    return LoadF64(r->Data.constData() + offset);
}

// The setters share one pattern: return early if the bytes are already there, then get a writable
// record, then write only if the field fits. They never lengthen a record, and a write that does
// not fit is dropped without an error.
void TRecordStorageDefault::SetByte(std::uint16_t id, int offset, std::uint8_t value)
{
    if (unchanged(id, offset, &value, 1))
        return;
    TXLSRawRecord *r = writableRecord(id);
    if (r && offset >= 0 && offset + 1 <= r->Data.size())
        r->Data[offset] = static_cast<char>(value);
}

void TRecordStorageDefault::SetWord(std::uint16_t id, int offset, std::uint16_t value)
{
    // Converted first because unchanged compares with the stored bytes, which are little-endian
    // whatever the host uses.
    const std::uint16_t le = qToLittleEndian(value);
    if (unchanged(id, offset, &le, 2))
        return;
    TXLSRawRecord *r = writableRecord(id);
    if (r && offset >= 0 && offset + 2 <= r->Data.size())
        putWord(r->Data, offset, value);
}

void TRecordStorageDefault::SetLong(std::uint16_t id, int offset, std::uint32_t value)
{
    const std::uint32_t le = qToLittleEndian(value);
    if (unchanged(id, offset, &le, 4))
        return;
    TXLSRawRecord *r = writableRecord(id);
    if (r && offset >= 0 && offset + 4 <= r->Data.size())
        putLong(r->Data, offset, value);
}

void TRecordStorageDefault::SetDouble(std::uint16_t id, int offset, double value)
{
    // Compared as bits and not as numbers, so 0.0 and -0.0 count as different values.
    std::uint64_t bits;
    std::memcpy(&bits, &value, 8);
    const std::uint64_t le = qToLittleEndian(bits);
    if (unchanged(id, offset, &le, 8))
        return;
    TXLSRawRecord *r = writableRecord(id);
    if (r && offset >= 0 && offset + 8 <= r->Data.size())
        putDouble(r->Data, offset, value);
}

QByteArray TRecordStorageDefault::GetData(std::uint16_t id) const
{
    const TXLSRawRecord *r = ref(id);
    return r ? r->Data : QByteArray();
}

// Replaces the data whole, and its length may differ from the default's. Unlike updateDefault it
// does not fill up short data; the getters then return 0 for fields beyond the end.
void TRecordStorageDefault::SetData(std::uint16_t id, const QByteArray &data)
{
    if (data.size() > 0xFFFF)
        throw EXLSError("Record too large");
    TXLSRawRecord *r = writableRecord(id);
    if (r)
        r->Data = data;
}

// ---------------------------------------------------------------------------------------------
// Workbook globals

TRecordStorageGlobals::TRecordStorageGlobals() : TRecordStorageDefault(DefaultSet()) {}

// Relies on the group ids forming one unbroken range. It must agree with the entries added as
// placeholders in globalsSet, since InternalDefault checks both.
bool TRecordStorageGlobals::IsPlaceholderId(std::uint16_t id) const
{
    return id >= XLSRec::GroupFormats && id <= XLSRec::GroupSST;
}

namespace {
// The order of the Add calls is the order in which defaults reach the working list, and so the
// order they are written in. Entries added with true only mark where a group of records belongs.
TDefaultRecordSet globalsSet()
{
    TDefaultRecordSet s;
    TXLSRawRecord *r = &s.Add(XLSRec::BOF, 16);
    r->Data = bofData(XLSBofType::Globals);
    r = &s.Add(XLSRec::WRITEACCESS, WriteAccessSize);
    r->Data = writeAccessData(QString());
    s.AddWord(XLSRec::CODEPAGE, 1200);
    s.AddWord(XLSRec::DSF, 0);
    s.Add(XLSRec::TABID, 0);
    s.AddWord(XLSRec::FNGROUPCOUNT, 14);
    s.AddWord(XLSRec::WINDOWPROTECT, 0);
    s.AddWord(XLSRec::PROTECT, 0);
    s.AddWord(XLSRec::PASSWORD, 0);
    s.AddWord(XLSRec::PROT4REV, 0);
    r = &s.Add(XLSRec::WINDOW1, 18);
    putWord(r->Data, 0, 100);
    putWord(r->Data, 2, 100);
    putWord(r->Data, 4, 10000);
    putWord(r->Data, 6, 7000);
    putWord(r->Data, 8, 0x0038);
    putWord(r->Data, 10, 0);
    putWord(r->Data, 12, 0);
    putWord(r->Data, 14, 1);
    putWord(r->Data, 16, 600);
    s.AddWord(XLSRec::BACKUP, 0);
    s.AddWord(XLSRec::HIDEOBJ, 0);
    s.AddWord(XLSRec::DATEMODE, 0);
    s.AddWord(XLSRec::PRECISION, 1);
    s.AddWord(XLSRec::REFRESHALL, 0);
    s.AddWord(XLSRec::BOOKBOOL, 0);
    s.Add(XLSRec::GroupFormats, 0, true);
    s.Add(XLSRec::GroupBoundsheets, 0, true);
    r = &s.Add(XLSRec::COUNTRY, 4);
    putWord(r->Data, 0, 1);
    putWord(r->Data, 2, 46);
    r = &s.Add(XLSRec::RECALCID, 8);
    // The record's data begins with its own record id.
    putWord(r->Data, 0, XLSRec::RECALCID);
    putWord(r->Data, 2, 0);
    putLong(r->Data, 4, 0xFFFFFF);
    s.Add(XLSRec::GroupNames, 0, true);
    s.Add(XLSRec::GroupDrawingGroup, 0, true);
    s.Add(XLSRec::GroupSST, 0, true);
    s.Add(XLSRec::EOF_, 0);
    return s;
}
} // namespace

const TDefaultRecordSet &TRecordStorageGlobals::DefaultSet()
{
    // Built once, at the first call, and shared by all storages of this kind. They keep pointers
    // into it and compare addresses with its records, so it must not change after that.
    static const TDefaultRecordSet set = globalsSet();
    return set;
}

QString TRecordStorageGlobals::GetUserName() const
{
    const TXLSRawRecord *r = ref(XLSRec::WRITEACCESS);
    if (!r || r->Data.size() < 3)
        return QString();
    const QByteArray &d = r->Data;
    // The count comes from the record, so it is limited twice: to the most characters a record may
    // hold, then to what the data really contains. A wide name in 112 bytes has 109 bytes left
    // after the header, hence at most 54 characters.
    int count = std::min<int>(Load16(d.constData()),
                              WriteAccessReadChars);
    // With any other option byte each character takes one byte, whose value becomes the character
    // code.
    const bool wide = d[2] == 1;
    const int avail = d.size() - 3;
    count = std::min(count, wide ? avail / 2 : avail);
    QString s;
    s.reserve(count);
    for (int i = 0; i < count; ++i) {
        if (wide)
            s.append(QChar(Load16(d.constData() + 3 + 2 * i)));
        else
            s.append(QChar(static_cast<std::uint8_t>(d[3 + i])));
    }
    // Blanks pad the record; trim them (and control characters) at both ends.
    int b = 0, e = s.size();
    // The second loop stops at b, so a name of blanks only ends up empty.
    while (b < e && s.at(b).unicode() <= ' ')
        ++b;
    while (e > b && s.at(e - 1).unicode() <= ' ')
        --e;
    return s.mid(b, e - b);
}

// Rebuilds the whole record, so it has the standard 112 bytes afterwards whatever size was read;
// names over 52 characters are cut.
void TRecordStorageGlobals::SetUserName(const QString &name)
{
    SetData(XLSRec::WRITEACCESS, writeAccessData(name));
}

// ---------------------------------------------------------------------------------------------
// Sheet set

TRecordStorageSheet::TRecordStorageSheet(TCellHeap *heap) : TRecordStorageDefault(DefaultSet(), heap) {}

// The sheet's counterpart of the range test for the globals; it must cover the placeholders added
// in sheetSet.
bool TRecordStorageSheet::IsPlaceholderId(std::uint16_t id) const
{
    return id >= XLSRec::GroupPageBreaks && id <= XLSRec::GroupObjects;
}

namespace {
// As in globalsSet, the order of the entries is the order of writing. Fields that are not set here
// stay zero.
TDefaultRecordSet sheetSet()
{
    TDefaultRecordSet s;
    TXLSRawRecord *r = &s.Add(XLSRec::BOF, 16);
    r->Data = bofData(XLSBofType::Worksheet);
    s.AddWord(XLSRec::CALCMODE, 1);
    s.AddWord(XLSRec::CALCCOUNT, 100);
    s.AddWord(XLSRec::REFMODE, 1);
    s.AddWord(XLSRec::ITERATION, 0);
    r = &s.Add(XLSRec::DELTA, 8);
    putDouble(r->Data, 0, 0.001);
    s.AddWord(XLSRec::SAVERECALC, 1);
    s.AddWord(XLSRec::PRINTGRIDLINES, 0);
    s.AddWord(XLSRec::PRINTHEADERS, 0);
    s.AddWord(XLSRec::GRIDSET, 1);
    s.Add(XLSRec::GUTS, 8);
    r = &s.Add(XLSRec::DEFAULTROWHEIGHT, 4);
    // The same pair of values that SetDefaultRowHeight writes for a height of 255: bit 0 clear and
    // 255 in the second word.
    putWord(r->Data, 0, 0);
    putWord(r->Data, 2, 255);
    s.AddWord(XLSRec::WSBOOL, 0x04C1);
    s.Add(XLSRec::GroupPageBreaks, 0, true);
    s.Add(XLSRec::GroupHeaderFooter, 0, true);
    s.Add(XLSRec::GroupMargins, 0, true);
    s.AddWord(XLSRec::HCENTER, 0);
    s.AddWord(XLSRec::VCENTER, 0);
    r = &s.Add(XLSRec::SETUP, 34);
    putWord(r->Data, 0, 0);    // paper size
    putWord(r->Data, 2, 100);  // scale
    putWord(r->Data, 4, 1);    // starting page
    putWord(r->Data, 6, 1);    // fit width
    putWord(r->Data, 8, 1);    // fit height
    putWord(r->Data, 10, 0x06B6);
    putWord(r->Data, 12, 600); // horizontal resolution
    putWord(r->Data, 14, 600); // vertical resolution
    putDouble(r->Data, 16, 0.5);
    putDouble(r->Data, 24, 0.5);
    putWord(r->Data, 32, 0);   // copies
    s.AddWord(XLSRec::PROTECT, 0);
    s.AddWord(XLSRec::DEFCOLWIDTH, 8);
    s.Add(XLSRec::DIMENSIONS, 14);
    s.Add(XLSRec::GroupColumns, 0, true);
    s.Add(XLSRec::GroupCells, 0, true);
    r = &s.Add(XLSRec::WINDOW2, 18);
    putWord(r->Data, 0, 0x04B6);
    putLong(r->Data, 6, 64);
    s.Add(XLSRec::GroupObjects, 0, true);
    r = &s.Add(XLSRec::SELECTION, 15);
    // Rows are stored as words but the first and last column as single bytes, so the fields from
    // byte 9 on are 2, 2, 1 and 1 bytes long, 15 bytes in all.
    r->Data[0] = 3;
    putWord(r->Data, 1, 1);  // active row
    putWord(r->Data, 3, 1);  // active column
    putWord(r->Data, 5, 0);  // reference index
    putWord(r->Data, 7, 1);  // reference count
    putWord(r->Data, 9, 1);  // first row
    putWord(r->Data, 11, 1); // last row
    r->Data[13] = 1;         // first column
    r->Data[14] = 1;         // last column
    s.Add(XLSRec::EOF_, 0);
    return s;
}
} // namespace

const TDefaultRecordSet &TRecordStorageSheet::DefaultSet()
{
    static const TDefaultRecordSet set = sheetSet();
    return set;
}

// Bit 0 of the options tells that the height differs from the default of 255. The other option
// bits are read first and written back unchanged.
void TRecordStorageSheet::SetDefaultRowHeight(int v)
{
    std::uint16_t options = GetWord(XLSRec::DEFAULTROWHEIGHT, 0);
    if (v == 255)
        options &= ~0x0001;
    else
        options |= 0x0001;
    SetWord(XLSRec::DEFAULTROWHEIGHT, 0, options);
    SetWord(XLSRec::DEFAULTROWHEIGHT, 2, static_cast<std::uint16_t>(v));
}

// Takes the first and last used positions and stores the ends as last + 1. Positions beyond 256
// columns or 65536 rows are clamped to that range: columns 0 to 300 are stored as 0 and 256. A
// last position of -1 gives a limit of 0.
void TRecordStorageSheet::SetDimensions(int firstCol, int firstRow, int lastCol, int lastRow)
{
    firstCol = std::clamp(firstCol, 0, 255);
    firstRow = std::clamp(firstRow, 0, 65535);
    const int colLimit = std::clamp(lastCol + 1, 0, 0x100);
    const int rowLimit = std::clamp(lastRow + 1, 0, 0x10000);
    SetLong(XLSRec::DIMENSIONS, 0, static_cast<std::uint32_t>(firstRow));
    // The row limit can be 65536, which does not fit a word, so rows take four bytes; the column
    // limit of 256 fits in two.
    SetLong(XLSRec::DIMENSIONS, 4, static_cast<std::uint32_t>(rowLimit));
    SetWord(XLSRec::DIMENSIONS, 8, static_cast<std::uint16_t>(firstCol));
    SetWord(XLSRec::DIMENSIONS, 10, static_cast<std::uint16_t>(colLimit));
}
