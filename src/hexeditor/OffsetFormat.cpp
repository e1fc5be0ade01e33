/*
 * Parses the text form of an offset format, prints numbers by it, and translates single bytes
 * between foreign code pages and Windows ANSI. ParseOffsetFormat eats its text from the left, each
 * step removing what it has read, so the parts must come in the order unit, width, radix, prefix
 * and suffix; FormatOffset then applies the result. The translation half is independent of this:
 * its tables are built through iconv when a code page is first used and only read after that.
 */
#include "OffsetFormat.h"
#include "HexEditorError.h"

#include <iconv.h>
#include <mutex>

namespace {

const char kUpperDigits[] = "0123456789ABCDEF";
const char kLowerDigits[] = "0123456789abcdef";

// Only ASCII digits count. QChar::isDigit would also accept digits of other scripts, which
// RadixToInt refuses.
bool isHexDigit(QChar c)
{
    const ushort u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

// The run of hexadecimal digits at the start of s.
int hexRun(const QString &s)
{
    int n = 0;
    while (n < s.size() && isHexDigit(s[n]))
        ++n;
    return n;
}

uint64_t runValue(const QString &run)
{
    // A format number has at most 8 hex digits (a 32-bit value); more cannot be meant.
    QString t = run;
    // Leading zeros don't count toward the limit, so 0000000010 is accepted as 16. One digit is
    // always left, which keeps "0" readable.
    while (t.size() > 1 && t[0] == QLatin1Char('0'))
        t.remove(0, 1);
    if (t.size() > 8)
        throw EHexEditor(QString::fromLatin1(hexmsg::ErrorNumberTooLarge).arg(run));
    return RadixToInt(t, 16);
}

void checkUnit(uint64_t unit)
{
    if (unit != 1 && unit != 2 && unit != 4 && unit != 8)
        throw EHexEditor(QString::fromLatin1(hexmsg::ErrorBytesPerUnit).arg(unit));
}

} // namespace

// Digits are filled in from the end of the buffer; 72 places are enough for the 64 binary digits
// of the largest value. The loop runs at least once, so 0 gives "0". 255 in radix 16 with
// minLength 4 gives 00FF, and a radix outside 2 to 16 counts as 16.
QString IntToRadix(uint64_t value, int radix, int minLength, bool lowerCase)
{
    if (radix < 2 || radix > 16)
        radix = 16;
    const char *digits = lowerCase ? kLowerDigits : kUpperDigits;
    char buf[72];
    int pos = sizeof(buf);
    do {
        buf[--pos] = digits[value % unsigned(radix)];
        value /= unsigned(radix);
    } while (value != 0 && pos > 0);
    QString s = QString::fromLatin1(buf + pos, int(sizeof(buf)) - pos);
    if (minLength > s.size())
        s.prepend(QString(minLength - s.size(), QLatin1Char('0')));
    return s;
}

// Takes upper and lower case alike; an empty text gives 0.
uint64_t RadixToInt(const QString &text, int radix)
{
    const QString up = text.toUpper();
    uint64_t v = 0;
    for (QChar c : up) {
        int d = -1;
        for (int i = 0; i < 16; ++i)
            if (c == QLatin1Char(kUpperDigits[i]))
                d = i;
        if (d < 0 || d >= radix)
            throw EHexEditor(QString::fromLatin1(hexmsg::ErrorInvalidChar)
                                 .arg(QString(c), QString::number(radix, 16).toUpper()));
        // Tested before multiplying, because the product would wrap around unnoticed. In radix 16,
        // fifteen F digits followed by another F just reach the largest 64-bit value; one more
        // digit throws.
        if (v > (UINT64_MAX - uint64_t(d)) / uint64_t(radix))
            throw EHexEditor(QString::fromLatin1(hexmsg::ErrorNumberTooLarge).arg(text));
        v = v * uint64_t(radix) + uint64_t(d);
    }
    return v;
}

// For example, "2%4!10:0x|h" means unit 2, width 4, radix 16, prefix "0x" and suffix "h", and
// FormatOffset turns 32 into 0x0010h. All numbers in the text are hexadecimal. An empty text gives
// a format with an empty Format, which prints nothing.
TMPHOffsetFormat ParseOffsetFormat(const QString &text, int bytesPerRow, int bytesPerColumn,
                                   int rulerBytesPerUnit)
{
    TMPHOffsetFormat f;
    if (text.isEmpty())
        return f;
    QString s = text;
    // 1. unit
    if (s.startsWith(QLatin1String("R%"), Qt::CaseInsensitive)) {
        f.BytesPerUnit = bytesPerRow;
        f.Flags |= offCalcRow;
        s.remove(0, 2);
    } else if (s.startsWith(QLatin1String("C%"), Qt::CaseInsensitive)) {
        // Tested before the digit run below, since C is itself a hex digit and "C%" would be read
        // as unit 12 and refused.
        f.BytesPerUnit = bytesPerColumn;
        f.Flags |= offCalcColumn;
        s.remove(0, 2);
    } else {
        // Digits are the unit only if a % follows. In "8!10:|" the 8 stays in s and is read as the
        // width by the next step.
        const int n = hexRun(s);
        if (n > 0 && n < s.size() && s[n] == QLatin1Char('%')) {
            const uint64_t u = runValue(s.left(n));
            checkUnit(u);
            f.BytesPerUnit = int(u);
            s.remove(0, n + 1);
        } else {
            f.BytesPerUnit = rulerBytesPerUnit;
            f.Flags |= offBytesPerUnit;
            if (!s.isEmpty() && s[0] == QLatin1Char('%'))
                s.remove(0, 1);
        }
    }
    checkUnit(uint64_t(f.BytesPerUnit));
    // 2. digit count
    if (s.startsWith(QLatin1String("-!"))) {
        f.Flags |= offCalcWidth;
        f.MinWidth = 1;
        s.remove(0, 2);
    } else {
        const int n = hexRun(s);
        if (n > 0 && n < s.size() && s[n] == QLatin1Char('!')) {
            const uint64_t w = runValue(s.left(n));
            if (w > uint64_t(MaxOffsetDigits))
                throw EHexEditor(QString::fromLatin1(hexmsg::ErrorDigitCount).arg(s.left(n)));
            // An explicit width of 0 is allowed and makes FormatOffset leave out the digits of the
            // value 0.
            f.MinWidth = int(w);
            s.remove(0, n + 1);
        } else {
            f.MinWidth = 1;
            if (!s.isEmpty() && s[0] == QLatin1Char('!'))
                s.remove(0, 1);
        }
    }
    // 3. radix
    {
        // The radix has no default, and it is hexadecimal too: "10:" is sixteen and "A:" is ten.
        const int n = hexRun(s);
        if (n == 0)
            throw EHexEditor(QString::fromLatin1(hexmsg::ErrorMissingChar).arg(QStringLiteral("number radix")));
        if (n >= s.size() || s[n] != QLatin1Char(':'))
            throw EHexEditor(QString::fromLatin1(hexmsg::ErrorMissingChar).arg(QStringLiteral(":")));
        const uint64_t r = runValue(s.left(n));
        if (r < 2 || r > 16)
            throw EHexEditor(QString::fromLatin1(hexmsg::ErrorInvalidRadix)
                                 .arg(QString::number(r, 16).toUpper()));
        f.Radix = int(r);
        s.remove(0, n + 1);
    }
    // 4. prefix | suffix
    const int bar = s.indexOf(QLatin1Char('|'));
    if (bar < 0)
        throw EHexEditor(QString::fromLatin1(hexmsg::ErrorMissingChar).arg(QStringLiteral("|")));
    // The first bar splits the rest, so a suffix can contain further bars and a prefix can't. The
    // bar is required even when both are empty.
    f.Prefix = s.left(bar);
    f.Suffix = s.mid(bar + 1);
    f.Format = text;
    return f;
}

QString FormatOffset(const TMPHOffsetFormat &fmt, uint64_t number, bool lowerCase)
{
    if (fmt.Format.isEmpty())
        return QString();
    // The division rounds down: offset 7 in units of 2 shows as 3.
    const uint64_t v = number / uint64_t(fmt.BytesPerUnit > 0 ? fmt.BytesPerUnit : 1);
    QString digits;
    if (!(fmt.MinWidth == 0 && v == 0))
        digits = IntToRadix(v, fmt.Radix, fmt.MinWidth, lowerCase);
    return fmt.Prefix + digits + fmt.Suffix;
}

// ---- translations -------------------------------------------------------------------------

QString TranslationLongName(TMPHTranslationKind kind)
{
    static const char *names[] = {"Windows", "Dos 8 Bit", "ASCII 7 Bit", "Macintosh",
                                  "EBCDIC Codepage 38", "Custom Translation"};
    return QString::fromLatin1(names[int(kind)]);
}

QString TranslationShortName(TMPHTranslationKind kind)
{
    static const char *names[] = {"WIN", "DOS", "ASC", "MAC", "BCD", "Cust"};
    return QString::fromLatin1(names[int(kind)]);
}

// Starts as the identity, so a custom translation maps each byte to itself until its entries are
// changed.
TMPHTranslationTables::TMPHTranslationTables()
{
    for (int i = 0; i < 256; ++i)
        customToBuffer[i] = customFromBuffer[i] = uint8_t(i);
}

namespace {

// Tables between a foreign 8-bit code page and the Windows ANSI one (CP1252), built through
// iconv. A byte without a counterpart maps to 0 in the typing direction (refused) and to the
// mask in the display direction (shown as its replacement '.').
struct CodeTables {
    std::array<uint8_t, 256> toAnsi{};   // foreign byte -> ANSI
    std::array<uint8_t, 256> fromAnsi{}; // ANSI -> foreign byte
};

int convertOne(iconv_t cd, uint8_t in)
{
    char inb = char(in);
    char outb[8];
    char *ip = &inb;
    char *op = outb;
    size_t il = 1, ol = sizeof(outb);
    // Brings the converter back to its initial state, so a failed byte can't affect the next one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // A result of more than one byte counts as a failure too, since a table entry holds a single
    // byte.
    if (iconv(cd, &ip, &il, &op, &ol) == size_t(-1) || op - outb != 1)
        return -1;
    return uint8_t(outb[0]);
}

CodeTables buildTables(const char *foreign)
{
    CodeTables t;
    // If iconv doesn't know the code page, the open returns -1 and all entries take their
    // fallback: '.' for display and 0 for typing.
    iconv_t to = iconv_open("CP1252", foreign);
    iconv_t from = iconv_open(foreign, "CP1252");
    for (int i = 0; i < 256; ++i) {
        int a = to != iconv_t(-1) ? convertOne(to, uint8_t(i)) : -1;
        t.toAnsi[i] = a < 0 ? uint8_t('.') : uint8_t(a);
        int b = from != iconv_t(-1) ? convertOne(from, uint8_t(i)) : -1;
        t.fromAnsi[i] = b < 0 ? 0 : uint8_t(b);
    }
    if (to != iconv_t(-1))
        iconv_close(to);
    if (from != iconv_t(-1))
        iconv_close(from);
    return t;
}

// A local static is built once, on the first call, even when several threads arrive together. The
// reference stays valid for the rest of the program.
const CodeTables &dosTables()
{
    static const CodeTables t = buildTables("CP437");
    return t;
}
const CodeTables &macTables()
{
    static const CodeTables t = buildTables("MACINTOSH");
    return t;
}
const CodeTables &ebcdicTables()
{
    static const CodeTables t = buildTables("IBM037");
    return t;
}

} // namespace

uint8_t TranslateFromBuffer(TMPHTranslationKind kind, uint8_t b, uint8_t maskChar,
                            const TMPHTranslationTables &custom)
{
    uint8_t c = b;
    switch (kind) {
    case tkAsIs: break;
    case tkDos8: c = dosTables().toAnsi[b]; break;
    case tkASCII: c = b >= 128 ? maskChar : dosTables().toAnsi[b]; break;
    case tkMac: c = macTables().toAnsi[b]; break;
    case tkBCD: c = ebcdicTables().toAnsi[b]; break;
    case tkCustom: c = custom.customFromBuffer[b]; break;
    }
    // Control codes are masked after translation, so this applies to every kind: byte 10 with mask
    // 46 shows as 46. A mask of 0 turns this off and lets them through.
    if (c < 32 && maskChar != 0)
        c = maskChar;
    return c;
}

// The typing direction; 0 stands for a character that can't be entered. With tkBCD the letter A,
// 41 in hexadecimal, is stored as C1. The DOS and ASCII kinds refuse control codes before they
// look at the table.
uint8_t TranslateToBuffer(TMPHTranslationKind kind, uint8_t c, const TMPHTranslationTables &custom)
{
    switch (kind) {
    case tkAsIs: return c;
    case tkDos8: return c > 31 ? dosTables().fromAnsi[c] : 0;
    case tkASCII: return (c >= 32 && c <= 127) ? dosTables().fromAnsi[c] : 0;
    case tkMac: return macTables().fromAnsi[c];
    case tkBCD: return ebcdicTables().fromAnsi[c];
    case tkCustom: return custom.customToBuffer[c];
    }
    return c;
}
