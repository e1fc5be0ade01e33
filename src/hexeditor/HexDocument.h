#pragma once
// The hex editor's data model: the bytes, a change mark per byte, and the ten bookmarks, which
// follow the bytes when bytes are inserted or removed. Raw changes only: no undo, no view, no
// events. An index or length outside the data raises EHexEditor
// "Data position/length out of data bounds".
#include <QByteArray>
#include <array>
#include <cstdint>
#include <vector>

struct TMPHBookmark {
    int64_t mPosition = -1;
    bool mInCharField = false;
};

class THexDocument {
public:
    const QByteArray &Bytes() const { return FData; }
    // The bytes changed in place (the nibble shifts of an undo, a load).
    QByteArray &Bytes() { return FData; }
    int64_t Size() const { return FData.size(); }

    uint8_t Byte(int64_t index) const;
    void SetByte(int64_t index, uint8_t value);
    void Write(const char *data, int64_t index, int64_t count);
    QByteArray Read(int64_t index, int64_t count) const;
    // Each returns whether a bookmark moved or was dropped.
    bool Insert(int64_t index, const char *data, int64_t count);
    bool Remove(int64_t index, int64_t count);
    // New bytes are 0.
    bool Resize(int64_t size);
    void Clear() { FData.clear(); }

    // Change marks; a byte past the marks kept is unmarked.
    bool Marked(int64_t index) const;
    void SetMarked(int64_t index, bool changed);
    // Drops the marks from index on.
    void CutMarks(int64_t index);
    void ClearMarks() { FChangedBytes.clear(); }

    std::array<TMPHBookmark, 10> &Bookmarks() { return FBookmarks; }
    const std::array<TMPHBookmark, 10> &Bookmarks() const { return FBookmarks; }
    // Bookmarks at or after index move by delta; those then outside the data are dropped.
    // Returns whether one moved or was dropped.
    bool ShiftBookmarks(int64_t index, int64_t delta);

private:
    QByteArray FData;
    std::vector<bool> FChangedBytes;
    std::array<TMPHBookmark, 10> FBookmarks;
};
