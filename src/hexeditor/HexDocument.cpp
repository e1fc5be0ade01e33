/*
 * Holds the bytes in one array, with change marks and bookmarks in separate containers. Each
 * accessor checks its range first and throws before touching anything, so a refused call leaves
 * the document as it was. Insert, Remove and Resize change the bytes and then let ShiftBookmarks
 * bring the bookmarks into line; the change marks are left to the caller.
 */
#include "HexDocument.h"
#include "HexEditorError.h"

#include <cstring>

namespace {

[[noreturn]] void outOfBounds() { throw EHexEditor(QString::fromLatin1(hexmsg::ErrorOutOfBounds)); }

} // namespace

uint8_t THexDocument::Byte(int64_t index) const
{
    if (index < 0 || index >= Size())
        outOfBounds();
    return uint8_t(FData.constData()[index]);
}

void THexDocument::SetByte(int64_t index, uint8_t value)
{
    if (index < 0 || index >= Size())
        outOfBounds();
    FData.data()[index] = char(value);
}

void THexDocument::Write(const char *data, int64_t index, int64_t count)
{
    // A zero count returns before the range check, so index may then be anything.
    if (count == 0)
        return;
    if (index < 0 || count < 0 || index + count > Size())
        outOfBounds();
    std::memmove(FData.data() + index, data, size_t(count));
}

QByteArray THexDocument::Read(int64_t index, int64_t count) const
{
    if (index < 0 || count < 0 || index + count > Size())
        outOfBounds();
    return FData.mid(qsizetype(index), qsizetype(count));
}

bool THexDocument::Insert(int64_t index, const char *data, int64_t count)
{
    if (index < 0 || index > Size() || count < 0)
        outOfBounds();
    if (count == 0)
        return false;
    FData.insert(qsizetype(index), data, qsizetype(count));
    return ShiftBookmarks(index, count);
}

bool THexDocument::Remove(int64_t index, int64_t count)
{
    if (index < 0 || count < 0 || index + count > Size())
        outOfBounds();
    if (count == 0)
        return false;
    FData.remove(qsizetype(index), qsizetype(count));
    return ShiftBookmarks(index, -count);
}

bool THexDocument::Resize(int64_t size)
{
    if (size < 0)
        outOfBounds();
    const int64_t old = Size();
    FData.resize(qsizetype(size));
    // QByteArray::resize leaves added bytes uninitialised, so they are zeroed here.
    if (size > old)
        std::memset(FData.data() + old, 0, size_t(size - old));
    // With a delta of 0 no bookmark moves; those at or past the new end are dropped.
    return ShiftBookmarks(size, 0);
}

bool THexDocument::Marked(int64_t index) const
{
    if (index < 0 || index >= int64_t(FChangedBytes.size()))
        return false;
    return FChangedBytes[size_t(index)];
}

void THexDocument::SetMarked(int64_t index, bool changed)
{
    if (index < 0)
        return;
    // Clearing a mark past the end needs no storage. Setting mark 5 in an empty vector grows it to
    // 6 entries, 0 to 4 unmarked.
    if (index >= int64_t(FChangedBytes.size())) {
        if (!changed)
            return;
        FChangedBytes.resize(size_t(index) + 1, false);
    }
    FChangedBytes[size_t(index)] = changed;
}

void THexDocument::CutMarks(int64_t index)
{
    if (index >= 0 && int64_t(FChangedBytes.size()) > index)
        FChangedBytes.resize(size_t(index));
}

bool THexDocument::ShiftBookmarks(int64_t index, int64_t delta)
{
    bool changed = false;
    // This must be the size after the edit, so callers change FData first. Inserting 4 bytes at 10
    // moves a bookmark at 10 to 14.
    const int64_t size = Size();
    for (TMPHBookmark &b : FBookmarks) {
        if (b.mPosition < 0)
            continue;
        if (b.mPosition >= index && delta != 0) {
            b.mPosition += delta;
            changed = true;
        }
        if (b.mPosition < 0 || b.mPosition >= size) {
            if (b.mPosition != -1)
                changed = true;
            b.mPosition = -1;
            b.mInCharField = false;
        }
    }
    return changed;
}
