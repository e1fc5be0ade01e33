/*
 * Turns a pasted authorization code and an image stream into the contents of a one-time update
 * file. ParseAuthorizationCode comes first, as it yields the typed bytes and the file key that
 * SealOnceStream needs; sealing changes the stream in place, and WriteOnceFile then wraps the
 * sealed bytes in the AES envelope.
 */
#include "OnceFile.h"

#include "Aes.h"
#include "Crc32.h"
#include "DeviceInfo.h"
#include "ImageParamBlock.h"
#include "Tea.h"

#include "platform/HexDigit.h"

#include <algorithm>
#include <cstring>

const char kAuthorizationCodeKey[17] = "&%plq7093marun%&";
const char kOnceFileAesKey[33] = "%$&!korve+mx88163+tandr_qx7+]{;?";

namespace {

int hexValue(QChar c)
{
    return platform::hexDigit(c.unicode());
}

} // namespace

// Writes *out only on Ok, so a failed parse leaves the caller's data alone; out may be null for a
// mere check.
TAuthCodeStatus ParseAuthorizationCode(const QString &text, TAuthorizationCode *out)
{
    QString digits;
    digits.reserve(text.size());
    for (QChar c : text)
        if (!c.isSpace())
            digits += c;
    if (digits.isEmpty())
        return TAuthCodeStatus::Empty;
    if (digits.size() != kAuthorizationCodeDigits)
        return TAuthCodeStatus::BadLength;
    TAuthorizationCode code;
    for (int i = 0; i < kAuthorizationCodeBytes; ++i) {
        const int hi = hexValue(digits.at(2 * i));
        const int lo = hexValue(digits.at(2 * i + 1));
        if (hi < 0 || lo < 0)
            return TAuthCodeStatus::NotHex;
        // The first digit is the high half: "A5" gives 0xA5.
        code.Typed[std::size_t(i)] = std::uint8_t(hi << 4 | lo);
    }
    code.Plain = code.Typed;
    TeaDecryptBuffer(code.Plain.data(), kAuthorizationCodeBytes,
                     reinterpret_cast<const std::uint8_t *>(kAuthorizationCodeKey));
    const std::uint8_t *p = code.Plain.data();
    // The last four bytes hold the CRC of the 124 before them, least significant byte first.
    if (Crc32(p, 124) != GetLe32(p + 124))
        return TAuthCodeStatus::BadCrc;
    code.FileKey = OnceFileKey(p);
    code.Model = QString::fromLatin1(reinterpret_cast<const char *>(p + 29), std::min<int>(p[28], 14));
    code.Device.ChannelCount = ClampChannelCount(p[11]);
    std::memcpy(code.Device.KeyMaterial.data(), p + 48, code.Device.KeyMaterial.size());
    if (out)
        *out = code;
    return TAuthCodeStatus::Ok;
}

QString AuthorizationCodeMessage(TAuthCodeStatus status)
{
    switch (status) {
    case TAuthCodeStatus::Ok: return {};
    case TAuthCodeStatus::Empty: return QStringLiteral("授权码不能为空!");
    case TAuthCodeStatus::BadLength:
    case TAuthCodeStatus::NotHex: return QStringLiteral("授权码错误,请输入128字节的授权码!");
    case TAuthCodeStatus::BadCrc: return QStringLiteral("授权码校验错误,请检查授权码!");
    }
    return {};
}

std::array<std::uint8_t, 16> OnceFileKey(const std::uint8_t *plain128)
{
    // Eight bytes of 0xFF add up to 0x7F8; the 8-bit sum keeps 0xF8, and XOR 0x6B gives 0x93.
    std::array<std::uint8_t, 16> key{};
    for (int i = 0; i < 16; ++i) {
        std::uint8_t sum = 0;
        for (int j = 0; j < 8; ++j)
            sum = std::uint8_t(sum + plain128[8 * i + j]);
        key[std::size_t(i)] = std::uint8_t(sum ^ kOnceFileKeyMask);
    }
    return key;
}

std::size_t OnceTeaPrefixLength(std::size_t size)
{
    // 141 gives 144, more than the data holds, which is why SealOnceStream pads. 70000 gives 4464,
    // so the rest stays without TEA, and 65536 gives 0.
    return ((size % 65536 + 7) / 8 * 8) % 65536;
}

void SealOnceStream(TImageStream &stream, const TAuthorizationCode &code, const TCheckPositions &positions)
{
    std::vector<std::uint8_t> &p = stream.Bytes;
    // A P shorter than 64 KiB whose length is not a multiple of 8 would have its last TEA block
    // run past the end: the stream gets zero bytes up to a multiple of 8 instead (136 is one).
    const std::size_t total = p.size() + kOnceTailSize;
    if (OnceTeaPrefixLength(total) > total) {
        // For 1001 stream bytes the total is 1137 and the prefix 1144, so the stream grows to 1008
        // and the total to 1144. Bytes 1000 and 1001 then form the swapped word.
        const std::size_t n = p.size();
        p.resize((n + 7) / 8 * 8, 0);
        // As if the zero bytes had been there before the codec: an odd last byte, which the
        // codec left alone, now forms a word with the first zero byte.
        if (n % 2 != 0)
            SwapBitPairs(p.data() + n - 1, p.data() + n - 1, 2, positions);
        stream.Crc = Crc32(p.data(), std::int64_t(p.size()));
    }
    const std::size_t tail = p.size();
    p.resize(tail + kOnceTailSize, 0);
    // Taken after the resize, which may move the buffer.
    std::uint8_t *t = p.data() + tail;
    for (int i = 0; i < kAuthorizationCodeBytes; ++i)
        t[i] = std::uint8_t(code.Typed[std::size_t(i)] ^ kOnceTailMask);
    t[128] = positions[0];
    t[129] = positions[1];
    t[130] = positions[2];
    t[131] = std::uint8_t(stream.Crc >> 24);
    t[132] = std::uint8_t(stream.Crc >> 16);
    t[133] = std::uint8_t(stream.Crc >> 8);
    t[134] = std::uint8_t(stream.Crc);
    t[135] = 0;

    // The tail must be in place by now, since the prefix can cover it too.
    const std::size_t prefix = OnceTeaPrefixLength(p.size());
    for (std::size_t off = 0; off + 8 <= prefix; off += 8)
        TeaEncryptBlock(p.data() + off, code.FileKey.data());
}

void WriteOnceFile(std::span<const std::uint8_t> p, QIODevice *dest)
{
    // The explicit 32 leaves out the string's terminating zero.
    EncryptStream(p, QByteArray(kOnceFileAesKey, 32), dest, kAesKey256);
}

QString OnceFileName(const QString &chosen)
{
    // A name shorter than five characters is compared whole and gets the ending.
    if (chosen.right(5).toLower() == QLatin1String(".once"))
        return chosen;
    return chosen + QStringLiteral(".once");
}
