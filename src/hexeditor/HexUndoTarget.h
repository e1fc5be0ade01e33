#pragma once
// What the undo history needs of the editor whose edits it records: the document (bytes,
// change marks, bookmarks), the editor's raw changes, which keep its rows and selection in step
// with the bytes, and the editing state each record keeps beside the bytes.
#include "HexDocument.h"

#include <cstdint>

// The editing state of a record: the state bits of its flags (ufFlag2ndByteCol,
// ufFlagInCharField, ufFlagInsertMode, ufFlagIsUnicode, ufFlagIsUnicodeBigEndian,
// ufFlagModified, ufFlagHasSelection), the caret's byte (may be past the data or -1), the
// character translation, the bytes per unit and the selection.
struct THexEditState {
    uint32_t flags = 0;
    int64_t caret = 0;
    uint8_t translation = 0, bytesPerUnit = 1;
    int64_t selStart = -1, selEnd = -1, selAnchor = -1;
};

class IHexUndoTarget {
public:
    virtual ~IHexUndoTarget() = default;

    virtual THexDocument &Document() = 0;
    virtual const THexDocument &Document() const = 0;
    // Change marks as the editor keeps them (none in insert mode).
    virtual bool HasChanged(int64_t index) const = 0;
    virtual void SetChanged(int64_t index, bool changed) = 0;
    virtual void CutChangedBits(int64_t index) = 0;
    // Raw changes, without undo.
    virtual void WriteBuffer(const char *data, int64_t index, int64_t count) = 0;
    virtual void InternalInsert(int64_t index, const char *data, int64_t count) = 0;
    virtual void InternalDelete(int64_t index, int64_t count) = 0;
    virtual void InternalSetSize(int64_t size) = 0;

    virtual THexEditState EditState() const = 0;
    // Puts back the modes, the caret (on its second nibble when the flags say so) and the
    // selection (when hasSel and it lies within the data) of a record.
    virtual void RestoreEditState(uint32_t flags, int64_t caretPos, uint8_t translation, uint8_t bpu,
                                  bool hasSel, int64_t s, int64_t e, int64_t a) = 0;
    // The history's size limit in bytes (below 1: none).
    virtual int MaxUndo() const = 0;
    // After an undo or a redo: the change event; after a redo put the bookmarks back, the
    // repaint and the bookmark event first.
    virtual void Changed() = 0;
    virtual void BookmarksRestored() = 0;
};
