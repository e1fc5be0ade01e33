#pragma once
// The hex editor's undo history: variable-length records in one stream, newest last, each
// framed by its size at both ends; one redo step. Trimming the oldest records only moves a
// start offset (the bytes are compacted now and then), so the cost of an edit does not grow
// with the size of the history.
#include "HexUndoTarget.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <vector>

// Record kinds.
enum TMPHUndoKind {
    ufKindBytesChanged = 0,
    ufKindByteRemoved = 1,
    ufKindInsertBuffer = 2,
    ufKindReplace = 3,
    ufKindAppendBuffer = 4,
    ufKindNibbleInsert = 5,
    ufKindNibbleDelete = 6,
    ufKindConvert = 7,
    ufKindSelection = 8,
    ufKindCombined = 9,
    ufKindAllData = 10,
};

// State bits of a record's flags.
enum : uint32_t {
    ufFlagByte1Changed = 0x800,
    ufFlagByte2Changed = 0x1000,
    ufFlagModified = 0x2000,
    ufFlag2ndByteCol = 0x4000,
    ufFlagInCharField = 0x8000,
    ufFlagHasSelection = 0x10000,
    ufFlagInsertMode = 0x20000,
    ufFlagIsUnicode = 0x40000,
    ufFlagIsUnicodeBigEndian = 0x80000,
    ufFlagHasDescription = 0x100000,
};

QString UndoKindText(int kind);

class TMPHUndoStorage {
public:
    static constexpr int HeaderSize = 30;

    explicit TMPHUndoStorage(IHexUndoTarget &owner);

    void Reset(bool discardRedo = true);
    void BeginUpdate() { ++FUpdateCount; }
    void EndUpdate() { if (FUpdateCount > 0) --FUpdateCount; }
    int UpdateCount() const { return FUpdateCount; }
    bool CanUndo() const { return FCount >= 1 && FUpdateCount < 1 && Size() > 0; }
    bool CanRedo() const { return FHasRedo; }
    void CreateUndo(int kind, int64_t pos, int64_t count, int64_t replCount, const QString &text);
    // Gives the newest record the selection pos .. pos + count - 1 and caret position pos.
    void AddSelectionToNewest(int64_t pos, int64_t count);
    bool Undo();
    bool Redo();
    QString Description() const { return FDescription; }
    int Count() const { return FCount; }
    int64_t Size() const { return int64_t(FBuf.size() - FHead); }
    // Stream size setter: a size below 30 leaves no records.
    void SetSize(int64_t size);
    // The records as one stream (oldest first).
    QByteArray Stream() const;
    // Test access: overwrite 4 bytes of the stream.
    void PokeUInt32(int64_t offset, uint32_t v);

private:
    struct RedoRecord {
        int kind = 0;
        uint32_t flags = 0;
        int64_t caretPos = 0, pos = 0, count = 0, replCount = 0;
        uint8_t translation = 0, bytesPerUnit = 1;
        QByteArray data;
        std::array<int64_t, 10> bmPos{};
        std::array<bool, 10> bmChar{};
        int64_t selStart = -1, selEnd = -1, selAnchor = -1;
    };
    struct Header {
        uint32_t size, flags, caret, pos, count, replCount;
        uint8_t translation, bpu;
        int kind;
    };

    uint32_t get32(int64_t off) const;
    void put32(int64_t off, uint32_t v);
    void append(const void *p, size_t n);
    void append32(uint32_t v);
    void removeOldest(int64_t n);
    void truncateTo(int64_t size);
    uint32_t stateFlags() const;
    Header readHeader(int64_t start) const;
    bool readNewest(int64_t &start, Header &h) const;
    QString recordText(int64_t start, const Header &h) const;
    QString recordDescription(int64_t start, const Header &h) const;
    bool undoOne();
    void removeNewest(bool keepAsSaved);

    IHexUndoTarget &FOwner;
    std::vector<uint8_t> FBuf;
    size_t FHead = 0;
    int FCount = 0;
    int FUpdateCount = 0;
    QString FDescription;
    bool FHasRedo = false;
    RedoRecord FRedo;
    QByteArray FSavedUndo;
    QString FSavedDescription;
};
