/*
 * Converts between the fuse page texts, the summary text and the option bytes, and evens an odd RC
 * address. No state is kept between calls. StoreFuses and FusesFromBytes place the lock byte by
 * word count (index 3, 2 or 1), and both must use the same places, or a stored page would read
 * back with its bytes swapped. Indexes past the given span are skipped on writing and read as 0.
 */
#include "AvrFuses.h"

namespace avrfuse {

namespace {

std::uint8_t hexByte(const QString &t)
{
    bool ok = false;
    const uint v = t.trimmed().toUInt(&ok, 16);
    // A longer number keeps only its low eight bits: "1FF" gives FF.
    return ok ? std::uint8_t(v) : 0;
}

QString hex2(std::uint8_t b)
{
    return QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
}

void put(std::span<std::uint8_t> bytes, std::size_t i, const QString &t)
{
    if (i < bytes.size())
        bytes[i] = hexByte(t);
}

std::uint8_t get(std::span<const std::uint8_t> bytes, std::size_t i)
{
    return i < bytes.size() ? bytes[i] : 0;
}

} // namespace

TFuseTexts SplitSummary(const QString &summary)
{
    // The padding gives short texts full pairs: "FF9962" becomes "00FF9962", read from the right
    // as low 62, high 99, extended FF.
    const QString padded = (QStringLiteral("00000000") + summary).right(8);
    return {padded.mid(6, 2), padded.mid(4, 2), padded.mid(2, 2), QString()};
}

QString JoinSummary(const TFuseTexts &t, int wordCount)
{
    return wordCount >= 4 ? t.Extended + t.High + t.Low : t.High + t.Low;
}

void StoreFuses(const TFuseTexts &t, int wordCount, std::span<std::uint8_t> bytes)
{
    put(bytes, 0, t.Low);
    if (wordCount >= 4) {
        put(bytes, 1, t.High);
        put(bytes, 2, t.Extended);
        put(bytes, 3, t.Lock);
    } else if (wordCount == 3) {
        put(bytes, 1, t.High);
        put(bytes, 2, t.Lock);
    } else {
        put(bytes, 1, t.Lock);
    }
}

TFuseTexts FusesFromBytes(std::span<const std::uint8_t> bytes, int wordCount)
{
    TFuseTexts t;
    t.Low = hex2(get(bytes, 0));
    if (wordCount >= 4) {
        t.High = hex2(get(bytes, 1));
        t.Extended = hex2(get(bytes, 2));
        t.Lock = hex2(get(bytes, 3));
    } else if (wordCount == 3) {
        t.High = hex2(get(bytes, 1));
        t.Extended = QStringLiteral("00");
        t.Lock = hex2(get(bytes, 2));
    } else {
        t.High = QStringLiteral("00");
        t.Extended = QStringLiteral("00");
        t.Lock = hex2(get(bytes, 1));
    }
    return t;
}

bool TextsComplete(const TFuseTexts &t)
{
    return t.Low.size() + t.High.size() + t.Extended.size() + t.Lock.size() >= 7;
}

QString PadFuse(const QString &text)
{
    return text.size() == 1 ? QStringLiteral("0") + text : text;
}

std::optional<QString> EvenRcAddress(const QString &text)
{
    bool ok = false;
    const std::uint32_t u = text.trimmed().toUInt(&ok, 16);
    if (!ok)
        return std::nullopt;
    const std::int32_t v = std::int32_t(u);
    if (v % 2 == 0)
        return std::nullopt;
    // Division cuts toward zero: 0800FFF1 gives 0800FFF0, while FFFFFFFF is -1 and gives 00000000.
    const std::int32_t even = (v / 2) * 2;
    return QStringLiteral("%1").arg(std::uint32_t(even), 8, 16, QLatin1Char('0')).toUpper();
}

} // namespace avrfuse
