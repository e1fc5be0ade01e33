/*
 * Decodes the information sector of a programmer into a DeviceInfoRecord and prepares device text
 * for display. ParseDeviceInfo checks length and name before it reads any field; the channel count
 * stays raw there and goes through ClampChannelCount where it is used.
 */
#include "DeviceInfo.h"

#include <QList>

#include <algorithm>
#include <cstring>

const char kDeviceName[12] = "TARVO-VEDAR";

int ClampChannelCount(int count)
{
    return std::clamp(count, 1, 4);
}

bool ParseDeviceInfo(const std::uint8_t *s, std::size_t length, DeviceInfoRecord *out)
{
    if (s == nullptr || length < std::size_t(kDeviceInfoSize))
        return false;
    // Eleven bytes leave out the name's terminator, since byte 11 of the sector is already the
    // channel count.
    if (std::memcmp(s, kDeviceName, 11) != 0)
        return false;
    DeviceInfoRecord r;
    auto u16 = [s](int i) { return std::uint16_t(s[i] | s[i + 1] << 8); };
    r.ChannelCountByte = s[11];
    r.DeviceId = std::uint32_t(s[12]) | std::uint32_t(s[13]) << 8 | std::uint32_t(s[14]) << 16
                 | std::uint32_t(s[15]) << 24;
    std::memcpy(r.ProgrammerId.data(), s + 16, 12);
    // The length byte is capped at 14, which ends the name at byte 42 whatever was stored.
    const int nameLength = std::min<int>(s[28], 14);
    r.ModelName = QString::fromLatin1(reinterpret_cast<const char *>(s + 29), nameLength);
    r.UiVersion = u16(44);
    r.VedarVersion = u16(46);
    std::memcpy(r.KeyMaterial.data(), s + 48, 32);
    for (int i = 0; i < 4; ++i)
        r.CurrentImages[i] = std::uint16_t(u16(80 + 2 * i) + 1);
    r.DeviceType = (s[90] == 22 && s[91] == 19) ? 2 : 1;
    for (int i = 256; i < 272; ++i)
        if (s[i] != 0)
            r.ProgrammerMcu += QLatin1Char(char(s[i]));
    *out = r;
    return true;
}

QString PrintableDeviceText(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const char32_t c : text.toUcs4()) {
        // A space is printable; an unpaired surrogate comes out of toUcs4 as itself.
        if (QChar::isPrint(c) && !QChar::isSurrogate(c))
            out.append(QString::fromUcs4(&c, 1));
        else
            out.append(u'?');
    }
    return out;
}
