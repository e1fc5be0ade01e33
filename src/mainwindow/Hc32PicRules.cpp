/*
 * Converts between what the two pages show and the bytes that go to the chip, with no state of its
 * own. The HC32 functions turn a level or encryption choice into FLASH words and recognise those
 * words again, so each pair must stay in step. For PIC IDs, texts are clamped first and then
 * stored as low and high bytes, and reading them back reverses that order. Buffers come in as
 * spans, and the PIC functions check their length before touching a byte.
 */
#include "Hc32PicRules.h"

#include <algorithm>

namespace hc32pic {

namespace {

QString hex2(std::uint8_t b)
{
    return QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
}

} // namespace

// A level other than 1 or 2 gives the erased pattern, the same as level 0.
std::array<std::uint8_t, 8> LevelWords(int level)
{
    switch (level) {
    case 1: return {0x02, 0x04, 0x18, 0xAF, 0xFF, 0xFF, 0xFF, 0xFF};
    case 2: return {0xFF, 0xFF, 0xFF, 0xFF, 0xAE, 0x73, 0x51, 0xA8};
    default: return {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    }
}

std::optional<int> LevelOf(std::span<const std::uint8_t, 8> words)
{
    // Comparing against LevelWords itself keeps both directions in step. All eight bytes must
    // match, so a partly changed word has no level.
    for (int level = 0; level < 3; ++level) {
        const auto w = LevelWords(level);
        if (std::equal(w.begin(), w.end(), words.begin()))
            return level;
    }
    return std::nullopt;
}

std::array<std::uint8_t, 6> EncryptionWords(bool on, std::uint8_t option1, std::uint8_t option2)
{
    if (!on)
        return {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    return {0x63, 0x78, 0x77, 0x40, option1, option2};
}

std::optional<int> EncryptionOf(std::span<const std::uint8_t, 4> w)
{
    if (w[0] == 0xFF && w[1] == 0xFF && w[2] == 0xFF && w[3] == 0xFF)
        return 0;
    if (w[0] == 0x63 && w[1] == 0x78 && w[2] == 0x77 && w[3] == 0x40)
        return 1;
    return std::nullopt;
}

QString SampleCode()
{
    return QStringLiteral("5A17C3E9D02B4F86A1E7390C");
}

QString CodeForLevel(int level, const QString &typed)
{
    if (level == 0)
        return QString(24, QLatin1Char('F'));
    if (level == 2)
        return QString(24, QLatin1Char('0'));
    // The comparison is with upper-case F, so a code of lower-case f counts as typed and is
    // returned as it is.
    if (typed == QString(24, QLatin1Char('F')) || typed == QString(24, QLatin1Char('0')))
        return SampleCode();
    return typed;
}

QString NormaliseCodeByte(const QString &text)
{
    if (text.isEmpty())
        return QStringLiteral("FF");
    if (text.size() == 1)
        return QStringLiteral("0") + text;
    return text;
}

int UserIdCount(std::uint32_t start, std::uint32_t end)
{
    // The first test keeps the unsigned subtraction from wrapping. 2000..2007 differs by 7 and
    // gives 4 IDs; 2000..200F differs by 15 and gives 8.
    return end > start && end - start > 8 ? 8 : 4;
}

std::uint16_t UserIdMax(std::uint8_t highMask, std::uint8_t blank)
{
    // The mask is the high byte: 3F and FF give 3FFF.
    return std::uint16_t(highMask * 256 + blank);
}

QString UserIdMaxText(std::uint8_t highMask, std::uint8_t blank)
{
    return hex2(highMask) + hex2(blank);
}

QStringList ClampUserIds(const QStringList &texts, std::uint16_t max, bool &clamped)
{
    clamped = false;
    const QString maxText = QStringLiteral("%1").arg(max, 4, 16, QLatin1Char('0')).toUpper();
    QStringList out;
    for (const QString &t : texts) {
        if (t.trimmed().isEmpty()) {
            out << maxText;
            continue;
        }
        bool ok = false;
        const uint v = t.trimmed().toUInt(&ok, 16);
        // Text that is not hexadecimal is handled like a value that is too large. A value in range
        // keeps its text as typed, without padding.
        if (!ok || v > max) {
            out << maxText;
            clamped = true;
        } else {
            out << t;
        }
    }
    return out;
}

void StoreUserIds(const QStringList &texts, std::span<std::uint8_t> area)
{
    for (qsizetype k = 0; k < texts.size(); ++k) {
        // Text that does not parse counts as 0, so ClampUserIds should run first. "3FFF" is stored
        // as FF, then 3F.
        const uint v = texts[k].toUInt(nullptr, 16);
        const std::size_t low = std::size_t(2 * k);
        if (low < area.size())
            area[low] = std::uint8_t(v);
        if (low + 1 < area.size())
            area[low + 1] = std::uint8_t(v >> 8);
    }
}

QStringList UserIdsFromBytes(std::span<const std::uint8_t> area, int count)
{
    QStringList out;
    for (int k = 0; k < count; ++k) {
        const std::size_t low = std::size_t(2 * k);
        // An ID is listed only if both of its bytes are there; an odd last byte is ignored.
        if (low + 1 >= area.size())
            break;
        out << hex2(area[low + 1]) + hex2(area[low]);
    }
    return out;
}

void OptionBytesFromArea(std::span<const std::uint8_t> area, std::span<const std::uint8_t> offsets, int count,
                         std::uint8_t highMask, bool keepImageBits, std::span<const std::uint8_t> chipValues,
                         std::span<std::uint8_t> optionBytes)
{
    // A negative count becomes 0 before the cast, which would otherwise make it huge.
    const std::size_t n = std::min({std::size_t(std::max(count, 0)), offsets.size(), optionBytes.size()});
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t at = offsets[i];
        if (at >= area.size())
            continue;
        // Odd option bytes are the high halves of words, where the mask removes the bits a word
        // lacks.
        optionBytes[i] = std::uint8_t(area[at] & (i % 2 == 1 ? highMask : 0xFF));
    }
    if (!keepImageBits)
        return;
    for (std::size_t i = 1; i < n && i < chipValues.size(); ++i)
        if (optionBytes[i] == 0xFF)
            optionBytes[i] &= chipValues[i];
}

bool UserIdsGiven(std::span<const std::uint8_t> area, std::uint8_t blank, std::uint8_t highMask)
{
    // An area without a complete word gives false.
    for (std::size_t k = 0; k < 4 && 2 * k + 1 < area.size(); ++k)
        if (area[2 * k] != blank || area[2 * k + 1] != highMask)
            return true;
    return false;
}

} // namespace hc32pic
