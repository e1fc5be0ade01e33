/*
 * Keeps the buffer's content in a QByteArray. Both loads end in LoadFromStream, which replaces the
 * whole array and then raises OnChange; single bytes are read and written under a range check that
 * throws EHexEditor.
 */
#include "MemoryHexBuffer.h"

#include "hexeditor/HexEditorError.h"

#include <QFile>
#include <QIODevice>

void TMemoryHexBuffer::LoadFromStream(QIODevice &stream)
{
    // Rewinds first, so the whole content is taken wherever the stream's position stood.
    stream.seek(0);
    bytes = stream.readAll();
    if (OnChange)
        OnChange(this);
}

void TMemoryHexBuffer::LoadFromFile(const QString &fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        throw EFOpenError(QString::fromLatin1(hexmsg::ErrorOpen).arg(fileName, f.errorString()));
    LoadFromStream(f);
}

uint8_t TMemoryHexBuffer::GetDataByte(int64_t index) const
{
    if (index < 0 || index >= bytes.size())
        throw EHexEditor(QString::fromLatin1(hexmsg::ErrorOutOfBounds));
    return std::uint8_t(bytes[qsizetype(index)]);
}

void TMemoryHexBuffer::SetDataByte(int64_t index, uint8_t value)
{
    if (index < 0 || index >= bytes.size())
        throw EHexEditor(QString::fromLatin1(hexmsg::ErrorOutOfBounds));
    bytes[qsizetype(index)] = char(value);
}

QString TMemoryHexBuffer::GetOffsetString(uint64_t number)
{
    // Eight digits is a minimum: 0x1F gives 0000001F, a longer number keeps all its digits.
    return QStringLiteral("%1").arg(number, 8, 16, QLatin1Char('0')).toUpper();
}
