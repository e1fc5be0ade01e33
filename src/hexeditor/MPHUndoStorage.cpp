/*
 * Keeps a history of document changes so that they can be taken back, and the last one undone be
 * made again. CreateUndo must run before the change, because it copies the bytes about to be lost
 * into a record at the end of FBuf. Undo reads that record from the end, puts the bytes back
 * through the raw calls of IHexUndoTarget and leaves a RedoRecord of the document as it was; Redo
 * applies it and appends the undone record again from FSavedUndo. The live records start at FHead,
 * and FCount has to stay in step with them. A combined record is written after its members.
 */
#include "MPHUndoStorage.h"
#include "HexEditorError.h"

#include <algorithm>
#include <cstring>

// The texts are indexed by kind, so their order must follow TMPHUndoKind. Other numbers give a
// null string, among them the 11 that readHeader reports for a record without a kind bit.
QString UndoKindText(int kind)
{
    static const char *texts[] = {"Change Byte(s)", "Remove Data", "Insert Buffer", "Replace",
                                  "Append Buffer", "Insert Nibble", "Delete Nibble", "Convert",
                                  "Cursor movement", "Multiple Modification", "All data saved"};
    return kind >= 0 && kind <= 10 ? QString::fromLatin1(texts[kind]) : QString();
}

// Only a reference is kept, so the editor must outlive its history.
TMPHUndoStorage::TMPHUndoStorage(IHexUndoTarget &owner) : FOwner(owner) { Reset(true); }

// The update count goes to 0 too, so a pending BeginUpdate is forgotten and its EndUpdate then has
// no effect. With discardRedo false, the redo step and the record it would bring back survive.
void TMPHUndoStorage::Reset(bool discardRedo)
{
    FBuf.clear();
    // clear alone keeps the capacity; this asks the vector to give back the memory of a long
    // history.
    FBuf.shrink_to_fit();
    FHead = 0;
    FCount = 0;
    FUpdateCount = 0;
    FDescription.clear();
    if (discardRedo) {
        FHasRedo = false;
        FRedo = RedoRecord();
        FSavedUndo.clear();
        FSavedDescription.clear();
    }
}

void TMPHUndoStorage::SetSize(int64_t size)
{
    if (size <= Size())
        truncateTo(size);
    else
        FBuf.resize(FHead + size_t(size), 0);
    if (size < HeaderSize)
        FCount = 0;
}

// Copies the live bytes only, so the result begins with the oldest record even while trimmed bytes
// still lie before FHead.
QByteArray TMPHUndoStorage::Stream() const
{
    return QByteArray(reinterpret_cast<const char *>(FBuf.data() + FHead), qsizetype(Size()));
}

void TMPHUndoStorage::PokeUInt32(int64_t offset, uint32_t v) { put32(offset, v); }

// Numbers are stored low byte first on every platform: 34 becomes 22 00 00 00 in hexadecimal. The
// offset counts from FHead, and the four bytes from there must lie inside the stream.
uint32_t TMPHUndoStorage::get32(int64_t off) const
{
    const uint8_t *p = FBuf.data() + FHead + size_t(off);
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void TMPHUndoStorage::put32(int64_t off, uint32_t v)
{
    uint8_t *p = FBuf.data() + FHead + size_t(off);
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

void TMPHUndoStorage::append(const void *p, size_t n)
{
    const auto *b = static_cast<const uint8_t *>(p);
    FBuf.insert(FBuf.end(), b, b + n);
}

void TMPHUndoStorage::append32(uint32_t v)
{
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    append(b, 4);
}

// Offsets count from FHead, so an offset taken before this call no longer points at the same
// record afterwards.
void TMPHUndoStorage::removeOldest(int64_t n)
{
    FHead += size_t(n);
    // Compact once the dead front outweighs the live records: each byte moves at most once
    // per time it is outlived, so trimming costs O(record size) on average.
    if (FHead >= 65536 && FHead > FBuf.size() / 2) {
        FBuf.erase(FBuf.begin(), FBuf.begin() + std::ptrdiff_t(FHead));
        FHead = 0;
    }
}

// Cuts at the newest end, so offsets of the remaining records stay valid. At size 0 the dead front
// goes as well, and the next record starts at the front of the buffer.
void TMPHUndoStorage::truncateTo(int64_t size)
{
    FBuf.resize(FHead + size_t(size));
    if (size == 0) {
        FBuf.clear();
        FHead = 0;
    }
}

uint32_t TMPHUndoStorage::stateFlags() const
{
    return FOwner.EditState().flags;
}

// Writes the record of a change still to come. count is the number of bytes the change leaves at
// pos, or takes away for ufKindByteRemoved; replCount is the number a replace takes away; for
// ufKindCombined, count is the number of records to undo together. While an update is open the
// call returns at once and leaves even the redo step alone.
void TMPHUndoStorage::CreateUndo(int kind, int64_t pos, int64_t count, int64_t replCount,
                                 const QString &text)
{
    if (FUpdateCount >= 1)
        return;
    IHexUndoTarget &e = FOwner;
    // 1. a new step loses the redo step
    FHasRedo = false;
    FRedo = RedoRecord();
    FSavedUndo.clear();
    FSavedDescription.clear();
    // 2.
    FDescription = text.isEmpty() ? UndoKindText(kind) : text;
    // 3. trim the oldest records while the history is above MaxUndo
    while (e.MaxUndo() >= 1 && FCount >= 1 && Size() > e.MaxUndo()) {
        // The trim runs before the new record is added, so that record stays even if it alone is
        // above the limit. With a limit of 100 and three records of 40 bytes, 120 falls to 80 and
        // the trim stops; the new record may exceed 100 again until the next call.
        const uint32_t sz = get32(0);
        if (sz >= uint32_t(HeaderSize) && int64_t(sz) <= Size()) {
            removeOldest(sz);
            --FCount;
        } else {
            // Without a believable size the start of the next record can't be found, so the whole
            // history goes.
            FBuf.clear();
            FHead = 0;
            FCount = 0;
        }
    }
    if (Size() == 0)
        FCount = 0;
    // 4.-6. header and data
    QByteArray data;
    const THexEditState state = e.EditState();
    // The kind is stored as one bit: ufKindReplace, 3, becomes 8. Kinds end at bit 10 and the
    // state bits begin at bit 11 (0x800), so they share one number without overlap.
    uint32_t flags = (1u << kind) | state.flags;
    const int64_t dataSize = e.Document().Size();
    // Throws before any byte of the record is appended, so a refused range leaves the stream
    // whole. The redo step is already gone by then.
    auto saveBytes = [&](int64_t p, int64_t n) {
        if (p < 0 || n < 0 || p + n > dataSize)
            throw EHexEditor(QString::fromLatin1(hexmsg::ErrorOutOfBounds));
        data = e.Document().Bytes().mid(qsizetype(p), qsizetype(n));
    };
    switch (kind) {
    case ufKindBytesChanged:
        saveBytes(pos, count);
        if (e.HasChanged(pos))
            flags |= ufFlagByte1Changed;
        // The second mark is read only when count is exactly 2, the same test that undoOne and
        // Redo use when they set it.
        if (count == 2 && e.HasChanged(pos + 1))
            flags |= ufFlagByte2Changed;
        break;
    case ufKindByteRemoved:
    case ufKindConvert:
        saveBytes(pos, count);
        break;
    case ufKindReplace:
        saveBytes(pos, replCount);
        break;
    case ufKindNibbleInsert:
    case ufKindNibbleDelete:
        // One whole byte is enough: undoOne recovers the bytes after pos by shifting what the
        // document holds and takes only the byte at pos from here.
        saveBytes(pos, 1);
        if (e.HasChanged(pos))
            flags |= ufFlagByte1Changed;
        break;
    case ufKindCombined: {
        // The text sits behind a one-byte length, hence the limit of 255. A cut at a byte count
        // can split a UTF-8 character, so trailing continuation bytes (10xxxxxx) go first and then
        // their lead byte. A multi-byte character that ends exactly at the cut is dropped too.
        QByteArray s = text.toUtf8();
        if (s.size() > 255) {
            s.truncate(255);
            while (!s.isEmpty() && (uint8_t(s.back()) & 0xC0) == 0x80)
                s.chop(1);
            if (!s.isEmpty() && uint8_t(s.back()) >= 0xC0)
                s.chop(1);
        }
        data.append(char(s.size()));
        data.append(s);
        break;
    }
    case ufKindAllData:
        // The caller's count is replaced by the document size, because undoOne reads back count
        // bytes.
        data = e.Document().Bytes();
        count = dataSize;
        break;
    default:
        break;
    }
    // HeaderSize is 29 fixed bytes plus the first data byte, so a record without data gets one
    // zero byte to keep the layout.
    if (data.isEmpty())
        data = QByteArray(1, '\0');
    const QByteArray textBytes = text.toUtf8();
    if (!text.isEmpty())
        flags |= ufFlagHasDescription;
    // The caret field is read back as unsigned, so a negative caret is stored as 0. The selection
    // fields are read back as signed and can keep -1.
    int64_t caret = state.caret < 0 ? 0 : state.caret;
    int64_t selStart = state.selStart, selEnd = state.selEnd, selAnchor = state.selAnchor;
    if (kind == ufKindSelection) {
        // a cursor movement remembers the range it moved over as the selection
        flags |= ufFlagHasSelection;
        caret = selStart = selAnchor = pos;
        selEnd = pos + count - 1;
    }

    const int64_t start = Size();
    ++FCount;
    // Holds the place of the record's size, which is known only after data, text and selection are
    // in. A one-byte change without text or selection comes to 29 + 1 + 4 = 34.
    append32(0);
    append32(flags);
    append32(uint32_t(caret));
    append32(uint32_t(pos));
    append32(uint32_t(count));
    append32(uint32_t(replCount));
    const uint8_t tail[5] = {state.translation, state.bytesPerUnit, 0, 0, 0};
    append(tail, 5);
    append(data.constData(), size_t(data.size()));
    // The length follows the text because recordText works backwards from the record's end; the
    // length of the data in front is not stored as such.
    if (flags & ufFlagHasDescription) {
        append(textBytes.constData(), size_t(textBytes.size()));
        append32(uint32_t(textBytes.size()));
    }
    if (flags & ufFlagHasSelection) {
        append32(uint32_t(int32_t(selStart)));
        append32(uint32_t(int32_t(selEnd)));
        append32(uint32_t(int32_t(selAnchor)));
    }
    // The added 4 is the closing size field itself, so both size fields hold the full length and
    // readNewest can step back by it from the end of the stream.
    const uint32_t recSize = uint32_t(Size() - start + 4);
    append32(recSize);
    put32(start, recSize);
}

// A record without a selection grows in place by 12 bytes, for example from 34 to 46, and both
// size fields must follow or readNewest would reject it. Without a readable record nothing
// happens.
void TMPHUndoStorage::AddSelectionToNewest(int64_t pos, int64_t count)
{
    int64_t start;
    Header h;
    if (!readNewest(start, h))
        return;
    const int64_t end = start + h.size;
    if (!(h.flags & ufFlagHasSelection)) {
        // the selection block goes before the closing size field
        truncateTo(end - 4);
        append32(0);
        append32(0);
        append32(0);
        append32(h.size + 12);
        h.size += 12;
        put32(start, h.size);
        put32(start + 4, h.flags | ufFlagHasSelection);
    }
    // From the record's end backwards lie size (-4), anchor (-8), selection end (-12) and
    // selection start (-16), whether the block was just added or already there.
    const int64_t newEnd = start + h.size;
    put32(start + 8, uint32_t(pos));
    put32(newEnd - 16, uint32_t(int32_t(pos)));
    put32(newEnd - 12, uint32_t(int32_t(pos + count - 1)));
    put32(newEnd - 8, uint32_t(int32_t(pos)));
}

// The kind is the lowest kind bit set, or 11 when there is none, which the switches of undoOne
// leave to their default. The fixed fields must lie within the stream; readNewest checks this
// before calling.
TMPHUndoStorage::Header TMPHUndoStorage::readHeader(int64_t start) const
{
    Header h;
    h.size = get32(start);
    h.flags = get32(start + 4);
    h.caret = get32(start + 8);
    h.pos = get32(start + 12);
    h.count = get32(start + 16);
    h.replCount = get32(start + 20);
    h.translation = FBuf[FHead + size_t(start) + 24];
    h.bpu = FBuf[FHead + size_t(start) + 25];
    h.kind = 11;
    for (int k = 0; k <= 10; ++k)
        if (h.flags & (1u << k)) {
            h.kind = k;
            break;
        }
    return h;
}

// Steps back by the size in the last four bytes and accepts the record only if the size at its
// front agrees. start and h are to be used only after a true result.
bool TMPHUndoStorage::readNewest(int64_t &start, Header &h) const
{
    if (Size() < HeaderSize + 4)
        return false;
    const uint32_t sz = get32(Size() - 4);
    if (sz < uint32_t(HeaderSize + 3) || int64_t(sz) > Size())
        return false;
    start = Size() - sz;
    h = readHeader(start);
    return h.size == sz;
}

// Finds the text from the record's end. With one data byte, the text "Paste" and no selection the
// record has 43 bytes: the length field is at 43 - 8 = 35 and the text at 30 to 34. A length
// reaching back into the fixed part gives a null string.
QString TMPHUndoStorage::recordText(int64_t start, const Header &h) const
{
    if (!(h.flags & ufFlagHasDescription))
        return QString();
    int64_t lenPos = start + h.size - 4 - 4 - ((h.flags & ufFlagHasSelection) ? 12 : 0);
    if (lenPos < start + HeaderSize)
        return QString();
    const uint32_t t = get32(lenPos);
    if (int64_t(t) > lenPos - (start + HeaderSize))
        return QString();
    return QString::fromUtf8(reinterpret_cast<const char *>(FBuf.data() + FHead + size_t(lenPos - t)),
                             qsizetype(t));
}

// A combined record's text is taken from its data, which begins with the length byte at offset 29.
// If that is empty, the description and then the name of the kind serve instead.
QString TMPHUndoStorage::recordDescription(int64_t start, const Header &h) const
{
    if (h.kind == ufKindCombined) {
        const int64_t d = start + HeaderSize - 1;
        const uint8_t n = FBuf[FHead + size_t(d)];
        if (n > 0 && d + 1 + n <= start + h.size)
            return QString::fromUtf8(reinterpret_cast<const char *>(FBuf.data() + FHead + size_t(d + 1)), n);
    }
    const QString t = recordText(start, h);
    return t.isEmpty() ? UndoKindText(h.kind) : t;
}

// With keepAsSaved the raw record and the current description are put aside for Redo before
// FDescription moves on to the record below. undoOne has to set FHasRedo before calling this, or
// emptying the history would discard the new redo step.
void TMPHUndoStorage::removeNewest(bool keepAsSaved)
{
    int64_t start;
    Header h;
    if (!readNewest(start, h)) {
        Reset(true);
        return;
    }
    if (keepAsSaved) {
        FSavedUndo = QByteArray(reinterpret_cast<const char *>(FBuf.data() + FHead + size_t(start)),
                                qsizetype(h.size));
        FSavedDescription = FDescription;
    }
    truncateTo(start);
    --FCount;
    if (Size() < HeaderSize) {
        // Reset is used here to free the buffer, so the open update count and a redo step are
        // carried across it.
        const bool keepRedo = FHasRedo;
        RedoRecord r = FRedo;
        QByteArray su = FSavedUndo;
        QString sd = FSavedDescription;
        const int upd = FUpdateCount;
        Reset(true);
        FUpdateCount = upd;
        if (keepRedo) {
            FHasRedo = true;
            FRedo = r;
            FSavedUndo = su;
            FSavedDescription = sd;
        }
        return;
    }
    int64_t s2;
    Header h2;
    FDescription = readNewest(s2, h2) ? recordDescription(s2, h2) : QString();
}

bool TMPHUndoStorage::Undo()
{
    if (!CanUndo()) {
        // Keeps the redo step, so asking for an undo when no record is left still allows the last
        // undone change to be redone.
        Reset(false);
        return false;
    }
    if (Size() < HeaderSize) {
        Reset(true);
        return false;
    }
    int64_t start;
    Header h;
    if (!readNewest(start, h)) {
        Reset(true);
        return false;
    }
    if (h.kind == ufKindCombined) {
        // The combined record lies above its members and changes no bytes itself, so it is removed
        // first and count records are then undone from the newest back. Each of them overwrites
        // the redo step of the previous one; what remains would cover a single member, so it is
        // cleared and a combined undo can't be redone.
        const int members = int(h.count);
        removeNewest(false);
        for (int i = 0; i < members && FCount > 0; ++i)
            if (!undoOne())
                break;
        FHasRedo = false;
        FRedo = RedoRecord();
        FSavedUndo.clear();
        FSavedDescription.clear();
        FOwner.Changed();
        return true;
    }
    const bool ok = undoOne();
    FOwner.Changed();
    return ok;
}

// The order matters: the redo step is filled while the document is still unchanged, and the record
// is removed last because its bytes are read until then. The range checks here throw before the
// document or the history is touched.
bool TMPHUndoStorage::undoOne()
{
    IHexUndoTarget &e = FOwner;
    int64_t start;
    Header h;
    if (!readNewest(start, h)) {
        Reset(true);
        return false;
    }
    const int64_t dataStart = start + HeaderSize - 1;
    const int64_t size = e.Document().Size();
    auto saved = [&](int64_t n) {
        // the saved bytes of the record, never beyond the record
        const int64_t avail = start + h.size - 4 - dataStart;
        n = std::clamp<int64_t>(n, 0, avail);
        return QByteArray(reinterpret_cast<const char *>(FBuf.data() + FHead + size_t(dataStart)),
                          qsizetype(n));
    };
    const int64_t pos = h.pos, count = h.count, repl = h.replCount;

    // 3. the redo step: the editor as it is now
    const THexEditState state = e.EditState();
    RedoRecord r;
    r.kind = h.kind;
    r.flags = state.flags;
    r.caretPos = std::max<int64_t>(0, state.caret);
    r.pos = pos;
    r.count = count;
    r.replCount = repl;
    r.translation = state.translation;
    r.bytesPerUnit = state.bytesPerUnit;
    auto current = [&](int64_t p, int64_t n) {
        if (p < 0 || n < 0 || p + n > size)
            throw EHexEditor(QString::fromLatin1(hexmsg::ErrorOutOfBounds));
        return e.Document().Bytes().mid(qsizetype(p), qsizetype(n));
    };
    // Only what the undo will remove or overwrite has to be copied. A removal needs no data, since
    // pos and count are enough to delete the bytes again.
    switch (h.kind) {
    case ufKindBytesChanged:
        r.data = current(pos, count);
        if (e.HasChanged(pos))
            r.flags |= ufFlagByte1Changed;
        if (count == 2 && e.HasChanged(pos + 1))
            r.flags |= ufFlagByte2Changed;
        break;
    case ufKindInsertBuffer:
    case ufKindReplace:
    case ufKindConvert:
        r.data = current(pos, count);
        break;
    case ufKindAppendBuffer:
        r.data = current(pos, size - pos);
        break;
    case ufKindNibbleInsert:
    case ufKindNibbleDelete:
        if (e.HasChanged(pos))
            r.flags |= ufFlagByte1Changed;
        // Redo writes the whole document back instead of shifting nibbles again, so the nibble
        // kinds need the full copy too.
        [[fallthrough]];
    case ufKindAllData:
        r.data = e.Document().Bytes();
        r.count = size;
        break;
    default:
        break;
    }
    for (int i = 0; i < 10; ++i) {
        r.bmPos[size_t(i)] = e.Document().Bookmarks()[size_t(i)].mPosition;
        r.bmChar[size_t(i)] = e.Document().Bookmarks()[size_t(i)].mInCharField;
    }
    r.selStart = state.selStart;
    r.selEnd = state.selEnd;
    r.selAnchor = state.selAnchor;

    const bool hasSel = (h.flags & ufFlagHasSelection) != 0;
    const int64_t end = start + h.size;
    // The signed cast turns a stored FFFFFFFF back into -1; without it the position would be
    // 4294967295.
    const int64_t ss = hasSel ? int32_t(get32(end - 16)) : -1;
    const int64_t se = hasSel ? int32_t(get32(end - 12)) : -1;
    const int64_t sa = hasSel ? int32_t(get32(end - 8)) : -1;

    // 4. act by kind
    switch (h.kind) {
    case ufKindBytesChanged: {
        const QByteArray b = saved(count);
        e.WriteBuffer(b.constData(), pos, b.size());
        e.SetChanged(pos, (h.flags & ufFlagByte1Changed) != 0);
        if (count == 2)
            e.SetChanged(pos + 1, (h.flags & ufFlagByte2Changed) != 0);
        break;
    }
    case ufKindByteRemoved: {
        const QByteArray b = saved(count);
        e.InternalInsert(pos, b.constData(), b.size());
        e.CutChangedBits(pos);
        break;
    }
    case ufKindInsertBuffer:
        e.InternalDelete(pos, count);
        e.CutChangedBits(pos);
        break;
    case ufKindReplace: {
        // For three bytes replaced by five, count is 5 and replCount is 3: five are deleted at pos
        // and the three saved ones inserted.
        const QByteArray b = saved(repl);
        e.InternalDelete(pos, count);
        e.InternalInsert(pos, b.constData(), b.size());
        e.CutChangedBits(pos);
        break;
    }
    case ufKindAppendBuffer:
        if (pos > size)
            throw EHexEditor(QString::fromLatin1(hexmsg::ErrorOutOfBounds));
        e.InternalSetSize(pos);
        e.CutChangedBits(pos);
        break;
    case ufKindNibbleInsert:
    case ufKindNibbleDelete: {
        // shift everything after the position by one nibble, in memory
        if (pos >= size)
            throw EHexEditor(QString::fromLatin1(hexmsg::ErrorOutOfBounds));
        // r.data shares its bytes with the document until one of them is written. The non-const
        // data() detaches, so the redo copy keeps the state from before the shift.
        auto *d = reinterpret_cast<uint8_t *>(e.Document().Bytes().data());
        // Each loop runs in the direction in which the neighbour it reads is still unshifted. From
        // position 0, undoing an insertion turns 1A BC D0 into AB CD 00, whose last byte is cut
        // below; undoing a deletion turns the last two bytes of BC DE F0 into CD EF. The byte at
        // pos then comes from the record.
        if (h.kind == ufKindNibbleInsert) {
            // back toward the start: byte i takes its low nibble high and the next high low
            for (int64_t i = pos; i < size - 1; ++i)
                d[i] = uint8_t((d[i] << 4) | (d[i + 1] >> 4));
            if (size - 1 > pos)
                d[size - 1] = uint8_t(d[size - 1] << 4);
        } else {
            for (int64_t i = size - 1; i > pos; --i)
                d[i] = uint8_t((d[i - 1] << 4) | (d[i] >> 4));
        }
        const QByteArray b = saved(1);
        if (!b.isEmpty())
            d[pos] = uint8_t(b[0]);
        e.SetChanged(pos, (h.flags & ufFlagByte1Changed) != 0);
        e.CutChangedBits(pos + 1);
        // An inserted nibble made the data one byte longer, so its undo gives that byte back.
        // A deleted nibble is put back in place: the data keep their size, since dropping a
        // byte here would lose the last byte of the data.
        if (h.kind == ufKindNibbleInsert)
            e.InternalSetSize(size - 1);
        break;
    }
    case ufKindConvert: {
        const QByteArray b = saved(count);
        e.WriteBuffer(b.constData(), pos, b.size());
        e.CutChangedBits(pos);
        break;
    }
    case ufKindAllData: {
        const QByteArray b = saved(count);
        e.InternalSetSize(b.size());
        e.WriteBuffer(b.constData(), 0, b.size());
        break;
    }
    default:
        break;
    }
    e.RestoreEditState(h.flags, h.caret, h.translation, h.bpu, hasSel, ss, se, sa);

    FHasRedo = true;
    FRedo = r;
    // 5. the record leaves the history; it comes back with a redo
    removeNewest(true);
    return true;
}

// Uses the data undoOne copied just before the undo, along with the caret, selection, change marks
// and bookmarks of that same moment. The step is used up at the end, so another call returns false
// until the next undo.
bool TMPHUndoStorage::Redo()
{
    if (!FHasRedo)
        return false;
    IHexUndoTarget &e = FOwner;
    const RedoRecord r = FRedo;
    switch (r.kind) {
    case ufKindBytesChanged:
        e.WriteBuffer(r.data.constData(), r.pos, r.data.size());
        break;
    case ufKindByteRemoved:
        e.InternalDelete(r.pos, r.count);
        e.CutChangedBits(r.pos);
        break;
    case ufKindInsertBuffer:
        e.InternalInsert(r.pos, r.data.constData(), r.data.size());
        e.CutChangedBits(r.pos);
        break;
    case ufKindReplace:
    case ufKindConvert:
        // After the undo the old bytes are back, so a replace deletes replCount of them: for three
        // bytes replaced by five, three go and five come. A convert writes back as many bytes as
        // it saved, so count fits.
        e.InternalDelete(r.pos, r.kind == ufKindReplace ? r.replCount : r.count);
        e.InternalInsert(r.pos, r.data.constData(), r.data.size());
        e.CutChangedBits(r.pos);
        break;
    case ufKindAppendBuffer:
        // The undo cut the document at pos, so its end is where the appended bytes began.
        e.InternalInsert(e.Document().Size(), r.data.constData(), r.data.size());
        break;
    case ufKindNibbleInsert:
    case ufKindNibbleDelete:
    case ufKindAllData:
        e.InternalSetSize(r.data.size());
        e.WriteBuffer(r.data.constData(), 0, r.data.size());
        break;
    default:
        break;
    }
    e.RestoreEditState(r.flags, r.caretPos, r.translation, r.bytesPerUnit, r.selAnchor >= 0, r.selStart,
                       r.selEnd, r.selAnchor);
    // the change marks of the kinds whose records carry them
    const bool marks = r.kind == ufKindBytesChanged || r.kind == ufKindNibbleInsert ||
                       r.kind == ufKindNibbleDelete;
    if (marks) {
        if (r.pos < e.Document().Size())
            e.SetChanged(r.pos, (r.flags & ufFlagByte1Changed) != 0);
        if (r.kind == ufKindBytesChanged && r.count == 2 && r.pos + 1 < e.Document().Size())
            e.SetChanged(r.pos + 1, (r.flags & ufFlagByte2Changed) != 0);
    }
    for (int i = 0; i < 10; ++i) {
        const int64_t p = r.bmPos[size_t(i)];
        // A position at or past the end of the redone data becomes -1, so no bookmark points
        // outside it.
        e.Document().Bookmarks()[size_t(i)].mPosition = p < e.Document().Size() ? p : -1;
        e.Document().Bookmarks()[size_t(i)].mInCharField = r.bmChar[size_t(i)];
    }
    // the undone record returns to the history
    if (!FSavedUndo.isEmpty()) {
        // The bytes return exactly as they were cut off, both size fields included, so no new
        // record is built and no trimming takes place here.
        append(FSavedUndo.constData(), size_t(FSavedUndo.size()));
        ++FCount;
        FDescription = FSavedDescription;
    }
    FHasRedo = false;
    FRedo = RedoRecord();
    FSavedUndo.clear();
    FSavedDescription.clear();
    e.BookmarksRestored();
    e.Changed();
    return true;
}
