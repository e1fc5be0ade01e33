// The authorization code pasted from a remote site, and the one-time file built with it.
// Input: a selector byte, then either pasted text (UTF-8) or 128 plain code bytes that get a
// valid CRC and the code's enciphering, so the accepting path is reached too.
#include "Crc32.h"
#include "ImageParamBlock.h"
#include "OnceFile.h"
#include "Tea.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

void check(const TAuthorizationCode &c)
{
    if (c.Model.size() > 14 || c.Device.ChannelCount < 1 || c.Device.ChannelCount > 4)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t mode = data[0];
    ++data;
    --size;
    TAuthorizationCode code;
    if ((mode & 1) == 0) {
        const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
        if (ParseAuthorizationCode(text, &code) == TAuthCodeStatus::Ok)
            check(code);
        return 0;
    }
    if (size < 128)
        return 0;
    std::uint8_t plain[128];
    std::memcpy(plain, data, 128);
    PutLe32(plain + 124, Crc32(plain, 124));
    std::uint8_t typed[128];
    std::memcpy(typed, plain, 128);
    TeaEncryptBuffer(typed, 128, reinterpret_cast<const std::uint8_t *>(kAuthorizationCodeKey));
    // Line breaks where the rest of the input says.
    QString text;
    const QByteArray hex = QByteArray(reinterpret_cast<const char *>(typed), 128).toHex();
    for (int i = 0; i < hex.size(); ++i) {
        const std::size_t at = 128 + std::size_t(i);
        if (at < size && data[at] % 5 == 0)
            text += (data[at] & 8) ? QStringLiteral("\r\n") : QString(QChar(0x2029));
        text += QLatin1Char(hex[i]);
    }
    if (ParseAuthorizationCode(text, &code) != TAuthCodeStatus::Ok || std::memcmp(code.Plain.data(), plain, 128) != 0)
        __builtin_trap();
    check(code);

    // A small stream sealed for it: the TEA prefix stays inside, the tail at the end.
    TImageStream stream;
    stream.Bytes.assign(16 + (mode >> 1) * 37u, 0x5A);
    SealOnceStream(stream, code, {1, 2, 3});
    if (stream.Bytes.size() % 8 != 0)   // short streams are padded
        __builtin_trap();
    if (OnceTeaPrefixLength(stream.Bytes.size()) > stream.Bytes.size())
        __builtin_trap();
    return 0;
}
