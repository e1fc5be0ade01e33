/*
 * Converts the text of number fields strictly, raising EJobConvertError with the offending text
 * instead of returning a default.
 */
#include "JobSettings.h"

#include "platform/HexDigit.h"

namespace {

QString convertMessage(const QString &text)
{
    return QStringLiteral("'%1' is not a valid integer value").arg(text);
}

std::uint64_t parseHex(const QString &digits, const QString &shown, int maxBits)
{
    if (digits.isEmpty())
        throw EJobConvertError(shown);
    std::uint64_t v = 0;
    // A 64-bit shift of a 64-bit value is undefined, hence the separate case.
    const std::uint64_t limit = maxBits >= 64 ? ~0ull : (1ull << maxBits) - 1;
    for (QChar c : digits) {
        const int d = platform::hexDigit(c.unicode());
        // Testing before the shift keeps v from overflowing. With 32 bits, v may be at most
        // 0x0FFFFFFF here, so a ninth significant digit is refused while leading zeros pass.
        if (d < 0 || v > (limit >> 4))
            throw EJobConvertError(shown);
        v = (v << 4) | std::uint64_t(d);
    }
    if (v > limit)
        throw EJobConvertError(shown);
    return v;
}

} // namespace

EJobConvertError::EJobConvertError(const QString &text)
    : std::runtime_error(convertMessage(text).toStdString()), m_message(convertMessage(text))
{
}

std::uint32_t JobHexField(const QString &text)
{
    return std::uint32_t(parseHex(text, QLatin1Char('$') + text, 32));
}

std::int32_t JobDecimalField(const QString &text)
{
    if (text.isEmpty())
        throw EJobConvertError(text);
    bool negative = false;
    int i = 0;
    if (text[0] == QLatin1Char('-') || text[0] == QLatin1Char('+')) {
        negative = text[0] == QLatin1Char('-');
        i = 1;
    }
    if (i >= text.size())
        throw EJobConvertError(text);
    std::int64_t v = 0;
    for (; i < text.size(); ++i) {
        const ushort u = text[i].unicode();
        if (u < '0' || u > '9')
            throw EJobConvertError(text);
        v = v * 10 + (u - '0');
        // Lets 2147483648 through so that -2147483648 can be read; the check after the sign
        // refuses the positive value. Stopping here also keeps long inputs from overflowing v.
        if (v > 2147483648ll)
            throw EJobConvertError(text);
    }
    if (negative)
        v = -v;
    if (v > 2147483647ll)
        throw EJobConvertError(text);
    return std::int32_t(v);
}

std::uint64_t JobHex64Field(const QString &text)
{
    QString digits = text;
    // Blanks go anywhere in the text, so "12 34" reads as 0x1234; an error message shows the text
    // without them.
    digits.remove(QLatin1Char(' '));
    return parseHex(digits, QLatin1Char('$') + digits, 64);
}
