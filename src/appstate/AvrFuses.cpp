/*
 * Converts AVR fuse and lock settings between hexadecimal text and the byte order of the option
 * bytes, which depends on the option word count. HexByte decides what counts as a byte, and its
 * callers choose the outcome of a refusal: the store path writes 0, while the summary path gives
 * up and names the offending text. Nothing here keeps state between calls.
 */
#include "AvrFuses.h"

namespace avrfuse {

namespace {

bool isHexDigit(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
           || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

QString hex2(std::uint8_t b)
{
    return QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
}

void put(std::span<std::uint8_t> bytes, std::size_t i, const QString &t)
{
    // The bound check lets a span shorter than the word count implies drop the surplus bytes
    // instead of writing past its end.
    if (i < bytes.size())
        bytes[i] = HexByte(t.trimmed()).value_or(0);
}

std::uint8_t get(std::span<const std::uint8_t> bytes, std::size_t i)
{
    return i < bytes.size() ? bytes[i] : 0;
}

} // namespace

std::optional<std::uint8_t> HexByte(const QString &text)
{
    if (text.isEmpty() || text.size() > 8)
        return std::nullopt;
    // Checked digit by digit because toUInt would also take a sign, surrounding spaces or a 0x
    // prefix.
    for (QChar c : text)
        if (!isHexDigit(c))
            return std::nullopt;
    // Eight digits at most fit 32 bits, so this cannot overflow; "00000062" gives 0x62, while
    // "162" is refused below.
    const uint v = text.toUInt(nullptr, 16);
    if (v > 0xFF)
        return std::nullopt;
    return std::uint8_t(v);
}

TFuseTexts SplitSummary(const QString &summary)
{
    // "9962" becomes "00009962", giving low 62, high 99 and extended 00; in a longer text,
    // characters before the last eight are ignored.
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
        // With three words, byte 2 is the lock, so the extended fuse has no byte to come from.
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
    // Only the total counts: lengths 2, 2, 2 and 1 pass, so one field may still be a single digit.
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
    // Division truncates toward zero, so 1001 gives 00001000, and FFFFFFFF, read as -1, gives
    // 00000000.
    const std::int32_t even = (v / 2) * 2;
    return QStringLiteral("%1").arg(std::uint32_t(even), 8, 16, QLatin1Char('0')).toUpper();
}

} // namespace avrfuse

namespace {

// The four byte pairs of a summary, low fuse first; nullopt when one is no hexadecimal byte.
std::optional<std::array<std::uint8_t, 4>> summaryBytes(const QString &summary)
{
    const avrfuse::TFuseTexts t = avrfuse::SplitSummary(summary);
    // SplitSummary drops the leading pair, so it is cut again here to make a bad character there
    // fail too. An empty summary is all padding and yields four zero bytes.
    const QString top = (QStringLiteral("00000000") + summary).right(8).left(2);
    std::array<std::uint8_t, 4> b{};
    const QString pairs[4] = {t.Low, t.High, t.Extended, top};
    for (std::size_t i = 0; i < 4; ++i) {
        const std::optional<std::uint8_t> v = avrfuse::HexByte(pairs[i]);
        if (!v)
            return std::nullopt;
        b[i] = *v;
    }
    return b;
}

} // namespace

bool AvrFuseBytesFromTexts(int optionWordCount, const QString &fuse1, const QString &fuse2,
                           const QString &lock, TAvrFuseBytes *out, QString *badText)
{
    const std::optional<std::array<std::uint8_t, 4>> f = summaryBytes(fuse1);
    if (!f) {
        *badText = fuse1;
        return false;
    }
    const std::optional<std::array<std::uint8_t, 4>> g = summaryBytes(fuse2);
    if (!g) {
        *badText = fuse2;
        return false;
    }
    const std::optional<std::uint8_t> lockByte = avrfuse::HexByte(lock.trimmed());
    if (!lockByte) {
        *badText = lock;
        return false;
    }
    // The first summary fills Values and the second fills Bytes; the lock byte follows the last
    // fuse, at index 3 with the extended fuse and index 2 without.
    const bool extended = optionWordCount > 3;
    TAvrFuseBytes r;
    r.Values = {(*f)[0], (*f)[1], std::uint8_t(extended ? (*f)[2] : 0)};
    r.ValueCount = extended ? 3 : 2;
    if (extended) {
        r.Bytes = {(*g)[0], (*g)[1], (*g)[2], *lockByte};
        r.ByteCount = 4;
    } else {
        r.Bytes = {(*g)[0], (*g)[1], *lockByte, 0};
        r.ByteCount = 3;
    }
    *out = r;
    return true;
}
