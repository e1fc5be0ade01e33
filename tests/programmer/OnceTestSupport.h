#pragma once
// Test helpers for AES and the one-time files: openssl as the independent AES peer, the
// authorization code a remote programmer would show, and a decoder that turns a one-time file
// back into its parts with nothing of the program's enciphering code.
#include "Crc32.h"
#include "ImageParamBlock.h"
#include "OnceFile.h"
#include "Tea.h"
#include "TestSupport.h"

#include <QStandardPaths>
#include <QString>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace oncetest {

inline QString openssl()
{
    return QStandardPaths::findExecutable(QStringLiteral("openssl"));
}

#define SKIP_WITHOUT_OPENSSL()                                                                     \
    do {                                                                                           \
        if (oncetest::openssl().isEmpty())                                                         \
            GTEST_SKIP() << "openssl (the command-line tool) is not installed; it is the AES peer"; \
    } while (0)

inline QByteArray qb(const std::vector<std::uint8_t> &v)
{
    return QByteArray(reinterpret_cast<const char *>(v.data()), qsizetype(v.size()));
}

inline std::vector<std::uint8_t> bytesOf(const QByteArray &b)
{
    return std::vector<std::uint8_t>(b.begin(), b.end());
}

// openssl enc in ECB without padding (data a multiple of 16 bytes); nullopt when it failed.
inline std::optional<QByteArray> opensslEcb(bool decrypt, const char *cipher, const QByteArray &key,
                                            const QByteArray &data)
{
    QStringList args{QStringLiteral("enc"), decrypt ? QStringLiteral("-d") : QStringLiteral("-e"),
                     QLatin1String("-") + QLatin1String(cipher), QStringLiteral("-nopad"),
                     QStringLiteral("-K"), QString::fromLatin1(key.toHex())};
    const testsupport::ProcessResult r = testsupport::runProcess(openssl(), args, data);
    if (r.exitCode != 0)
        return std::nullopt;
    return r.out;
}

// The plain bytes of an authorization code: a remote programmer's identity in the layout of
// its information sector, with the CRC-32 of bytes 0-123 at 124.
inline std::array<std::uint8_t, 128> PlainCode(int channelCountByte, const QByteArray &model, int modelLengthByte,
                                               std::uint8_t keyMaterialBase)
{
    std::array<std::uint8_t, 128> p{};
    for (int i = 0; i < 128; ++i)
        p[std::size_t(i)] = std::uint8_t(i * 7 + 3);
    std::memcpy(p.data(), "TARVO-VEDAR", 11);
    p[11] = std::uint8_t(channelCountByte);
    p[28] = std::uint8_t(modelLengthByte);
    std::memset(p.data() + 29, 0, 14);
    std::memcpy(p.data() + 29, model.constData(), std::min<std::size_t>(14, std::size_t(model.size())));
    for (int i = 0; i < 32; ++i)
        p[std::size_t(48 + i)] = std::uint8_t(keyMaterialBase + i);
    PutLe32(p.data() + 124, Crc32(p.data(), 124));
    return p;
}

// The typed form: TEA-enciphered under the code key, as 256 hexadecimal digits.
inline QString TypedCode(std::array<std::uint8_t, 128> plain, bool lowerCase = false)
{
    TeaEncryptBuffer(plain.data(), 128, reinterpret_cast<const std::uint8_t *>("&%plq7093marun%&"));
    const QString hex = QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(plain.data()), 128).toHex());
    return lowerCase ? hex : hex.toUpper();
}

struct DecodedOnceFile {
    std::uint64_t size = 0;              // from the 8-byte head
    std::vector<std::uint8_t> stream;    // P without the tail, TEA prefix deciphered
    std::array<std::uint8_t, 128> typed{};
    std::array<std::uint8_t, 3> positions{};
    std::uint32_t crc = 0;               // the tail's stream CRC
    std::uint8_t last = 0xEE;            // the tail's last byte
    std::size_t prefix = 0;              // L
};

// Decodes a .once file as the programmer behind plainCode (its deciphered authorization code)
// would: openssl for the AES layer, TEA deciphering of the prefix under the file key.
inline std::optional<DecodedOnceFile> DecodeOnceFile(const QByteArray &file, const std::array<std::uint8_t, 128> &plainCode,
                                                     QString *why)
{
    if (file.size() < 8 || (file.size() - 8) % 16 != 0) {
        *why = QStringLiteral("file size %1 is not 8 + blocks").arg(file.size());
        return std::nullopt;
    }
    DecodedOnceFile d;
    for (int i = 7; i >= 0; --i)
        d.size = d.size << 8 | std::uint8_t(file[i]);
    const auto plain = opensslEcb(true, "aes-256-ecb", QByteArray("%$&!korve+mx88163+tandr_qx7+]{;?"), file.mid(8));
    if (!plain) {
        *why = QStringLiteral("openssl could not decipher the file");
        return std::nullopt;
    }
    if (d.size < 136 || d.size > std::uint64_t(plain->size()) || std::uint64_t(plain->size()) - d.size >= 16) {
        *why = QStringLiteral("size %1 does not fit the %2 deciphered bytes").arg(d.size).arg(plain->size());
        return std::nullopt;
    }
    for (qsizetype i = qsizetype(d.size); i < plain->size(); ++i)
        if (plain->at(i) != 0) {
            *why = QStringLiteral("padding byte at %1 is not zero").arg(i);
            return std::nullopt;
        }
    std::vector<std::uint8_t> p(plain->begin(), plain->begin() + qsizetype(d.size));
    // The file key from the programmer's own code (the remote side knows it; the tail that
    // carries it lies inside the enciphered prefix when P is short).
    std::uint8_t key[16];
    for (int i = 0; i < 16; ++i) {
        std::uint8_t sum = 0;
        for (int j = 0; j < 8; ++j)
            sum = std::uint8_t(sum + plainCode[std::size_t(8 * i + j)]);
        key[i] = std::uint8_t(sum ^ kOnceFileKeyMask);
    }
    const std::size_t len16 = std::size_t(d.size % 65536);
    d.prefix = (len16 + 7) / 8 * 8 % 65536;
    if (d.prefix > p.size()) {
        *why = QStringLiteral("TEA prefix %1 runs past the %2 bytes").arg(d.prefix).arg(p.size());
        return std::nullopt;
    }
    TeaDecryptBuffer(p.data(), int(d.prefix), key);
    const std::uint8_t *t = p.data() + p.size() - 136;
    for (int i = 0; i < 128; ++i)
        d.typed[std::size_t(i)] = std::uint8_t(t[i] ^ 0xD7);
    d.positions = {t[128], t[129], t[130]};
    d.crc = std::uint32_t(t[131]) << 24 | std::uint32_t(t[132]) << 16 | std::uint32_t(t[133]) << 8 | t[134];
    d.last = t[135];
    p.resize(p.size() - 136);
    d.stream = std::move(p);
    return d;
}

} // namespace oncetest
