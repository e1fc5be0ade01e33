#include "AvrFuses.h"

namespace {

bool isHex(const QString &t)
{
    for (QChar c : t)
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
              || (c >= QLatin1Char('A') && c <= QLatin1Char('F'))))
            return false;
    return true;
}

// The 8 digits of a fuse text, or false.
bool fuseDigits(const QString &text, QString *digits)
{
    const QString f = (QStringLiteral("00000000") + text).right(8);
    if (!isHex(f))
        return false;
    *digits = f;
    return true;
}

std::uint8_t pair(const QString &digits, int firstDigit)  // 1-based position
{
    return std::uint8_t(digits.mid(firstDigit - 1, 2).toUInt(nullptr, 16));
}

} // namespace

bool AvrFuseBytesFromTexts(int optionWordCount, const QString &fuse1, const QString &fuse2,
                           const QString &lock, TAvrFuseBytes *out, QString *badText)
{
    QString f, g;
    if (!fuseDigits(fuse1, &f)) {
        *badText = fuse1;
        return false;
    }
    if (!fuseDigits(fuse2, &g)) {
        *badText = fuse2;
        return false;
    }
    const QString l = lock.trimmed();
    if (l.isEmpty() || l.size() > 8 || !isHex(l) || l.toUInt(nullptr, 16) > 0xFF) {
        *badText = lock;
        return false;
    }
    const std::uint8_t lockByte = std::uint8_t(l.toUInt(nullptr, 16));
    const bool extended = optionWordCount > 3;
    TAvrFuseBytes r;
    r.Values = {pair(f, 7), pair(f, 5), std::uint8_t(extended ? pair(f, 3) : 0)};
    r.ValueCount = extended ? 3 : 2;
    if (extended) {
        r.Bytes = {pair(g, 7), pair(g, 5), pair(g, 3), lockByte};
        r.ByteCount = 4;
    } else {
        r.Bytes = {pair(g, 7), pair(g, 5), lockByte, 0};
        r.ByteCount = 3;
    }
    *out = r;
    return true;
}
