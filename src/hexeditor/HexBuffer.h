#pragma once
// The hex editor seen as a byte buffer. The chip configuration, file import and programmer code
// reach the FLASH, EEPROM and OTPROM editors only through this interface, so they can be tested
// with a fake buffer. No widget header is needed here.
#include <QString>
#include <cstdint>
#include <functional>

class QIODevice;

class IHexBuffer {
public:
    // (Sender, Number, var OffsetText): the text of the offset column for byte index Number.
    using TMPHGetOffsetTextEvent =
        std::function<void(IHexBuffer *sender, uint64_t number, QString &offsetText)>;
    using TNotifyEvent = std::function<void(IHexBuffer *sender)>;

    virtual ~IHexBuffer() = default;

    // Number of bytes in the buffer.
    virtual int64_t GetDataSize() const = 0;
    // Replaces the whole buffer by the whole content of the stream (its position is reset to 0).
    // On failure the buffer is left empty and the error passes on.
    virtual void LoadFromStream(QIODevice &stream) = 0;
    // Loads a file; EFOpenError "Cannot open %s.\r\n(%s.)" when it cannot be read.
    virtual void LoadFromFile(const QString &fileName) = 0;
    // Byte index under the caret, within 0 .. max(0, size - 1).
    virtual int64_t GetCaretPosition() const = 0;
    // Single bytes, without undo, change mark, repaint or event. An index outside the data
    // raises EHexEditor "Data position/length out of data bounds".
    virtual uint8_t GetDataByte(int64_t index) const = 0;
    virtual void SetDataByte(int64_t index, uint8_t value) = 0;
    // Offset column text of a byte index: through OnGetOffsetText when assigned (a call made
    // from inside the handler formats by the offset format), else by the offset format.
    virtual QString GetOffsetString(uint64_t number) = 0;

    TMPHGetOffsetTextEvent OnGetOffsetText;
    // Fired by every data change, load, undo and redo.
    TNotifyEvent OnChange;
};
