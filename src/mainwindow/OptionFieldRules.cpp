/*
 * Translates between option bytes and the selections of drop-down lists, in both directions.
 * BuildOptionBytes fills the bytes, sets the fixed bits, then has ApplySelection write each list's
 * bits into the byte that ByteNumber reads from the list's name. ShowOptionBytes goes the other
 * way through SelectionForByte and stores a selection only where one results. Both directions
 * branch on the same field codes, so a code's meaning must be changed in both together. No state
 * is kept between calls.
 */
#include "OptionFieldRules.h"

namespace optionfields {

namespace {

// On STM8 only code 8 looks at the row; code 80 is left out because it stands for nothing in the
// generic rules.
bool usesValueList(int code, bool stm8)
{
    return code == 8 || (!stm8 && code >= 81);
}

// The value list counts for a list only when the byte's row carries the list's name.
bool rowMatches(const TFieldState &field, const TOptionValueRow &row)
{
    return !row.Name.isEmpty() && row.Name == field.Name;
}

int rowValueCount(const TOptionValueRow &row)
{
    // Takes the smaller of the declared count and the stored values, so a Count larger than Values
    // cannot lead to an index past the end.
    return std::min<int>(row.Count, int(row.Values.size()));
}

// A bit of a byte: bits from 8 up are outside it.
std::uint8_t bitMask(int bit)
{
    // A mask of 0 turns the callers' OR and AND-NOT into no-ops, so single-bit code 9 writes
    // nothing.
    return bit >= 0 && bit < 8 ? std::uint8_t(1u << bit) : 0;
}

} // namespace

int ByteNumber(const QString &name)
{
    // "OPT0.RDP" gives 0, "OPT7" gives 7 and "OPT12.X" gives 12, while "OPT7X" and "OPT35" give
    // -1.
    if (name.size() < 4 || !name[3].isDigit())
        return -1;
    int n = name[3].digitValue();
    if (name.size() >= 5 && name[4] != QLatin1Char('.')) {
        if (!name[4].isDigit())
            return -1;
        n = n * 10 + name[4].digitValue();
    }
    return n < kOptionBytes ? n : -1;
}

TMultiBit MultiBit(int code)
{
    TMultiBit m;
    // The shift must be read before the loop, which uses up the code digit by digit. Code 654
    // gives shift 4 and mask 0x70 (bits 4, 5 and 6).
    m.Shift = code % 10;
    for (int digits = 0; code > 0 && digits < 8; ++digits, code /= 10)
        m.Mask |= bitMask(code % 10);
    return m;
}

std::optional<int> SelectionForByte(const TFieldState &field, std::uint8_t value,
                                    const TOptionValueRow &row, bool stm8)
{
    const int code = field.Code;
    if (usesValueList(code, stm8) && !rowMatches(field, row)) {
        // Without a matching row, code 8 still gets a definite selection, item 1; a multi-bit list
        // keeps the one it has.
        if (code == 8)
            return 1;
        return std::nullopt;
    }
    if (stm8) {
        if (code >= 10)
            return (value >> (code % 10)) & 3;
        // Anything but the second value selects item 0, including a byte that equals neither
        // value.
        if (code == 8)
            return row.Values.size() > 1 && value == row.Values[1] ? 1 : 0;
        return (value & bitMask(code)) != 0 ? 1 : 0;
    }
    if (code == 80)
        return std::nullopt;
    if (code < 10 && code != 8)
        return (value & bitMask(code)) != 0 ? 0 : 1;
    if (code == 8) {
        std::optional<int> found;
        for (int k = 0; k < rowValueCount(row); ++k)
            if (row.Values[std::size_t(k)] == value)
                found = k;  // the last match counts
        return found;
    }
    if (code < 80)
        return (value >> (code % 10)) & 3;
    const TMultiBit m = MultiBit(code);
    // Row values are compared after shifting down to bit 0: with code 654 a byte of 0x50 gives 5,
    // so the row must hold 5, not 0x50.
    const int bits = (value & m.Mask) >> m.Shift;
    for (int k = 0; k < rowValueCount(row); ++k)
        if (row.Values[std::size_t(k)] == bits)
            return k;  // the first match counts
    return std::nullopt;
}

void ApplySelection(const TFieldState &field, const TOptionValueRow &row, bool stm8,
                    std::uint8_t &byte)
{
    const int code = field.Code;
    const int sel = field.Selection;
    if (sel < 0)
        return;
    if (usesValueList(code, stm8) && !rowMatches(field, row))
        return;
    if (code >= 10 && code != 80 && (stm8 || code < 80)) {
        const int s = code % 10;
        // Code 14 with selection 2 turns 0xFF into 0xCF and then 0xEF. The selection is cut to two
        // bits so it cannot spill into neighbours, and a shift of 8 or 9 falls outside the byte
        // and leaves it unchanged.
        const unsigned cleared = unsigned(byte) & ~(3u << s);
        byte = std::uint8_t(cleared | ((unsigned(sel) & 3u) << s));
        return;
    }
    if (stm8) {
        if (code == 8) {
            if (row.Values.size() > 1)
                byte = row.Values[sel == 1 ? 1 : 0];
            return;
        }
        if (sel == 1)
            byte |= bitMask(code);
        else
            byte &= std::uint8_t(~bitMask(code));
        return;
    }
    if (code == 80)
        return;
    if (code < 10 && code != 8) {
        // The polarity is the reverse of the STM8 branch above: here item 0 sets the bit and any
        // other selection clears it.
        if (sel == 0)
            byte |= bitMask(code);
        else
            byte &= std::uint8_t(~bitMask(code));
        return;
    }
    if (sel >= rowValueCount(row))
        return;
    const std::uint8_t value = row.Values[std::size_t(sel)];
    if (code == 8) {
        byte = value;
        return;
    }
    const TMultiBit m = MultiBit(code);
    // Masking after the shift keeps a row value that is too wide from touching bits the code does
    // not name.
    byte = std::uint8_t((byte & ~m.Mask) | ((unsigned(value) << m.Shift) & m.Mask));
}

std::uint32_t BuildOptionBytes(std::span<const TFieldState> fields,
                               std::span<const TFixedOptionBit> fixedBits,
                               const std::array<TOptionValueRow, 32> &table, std::uint8_t eraseByte,
                               int count, bool stm8, std::span<std::uint8_t> bytes)
{
    // The clamped count limits the fill and the checksum only. A list may still write a byte past
    // it, which then stays out of the returned sum.
    count = std::clamp<int>(count, 0, int(std::min<std::size_t>(bytes.size(), kOptionBytes)));
    std::fill_n(bytes.begin(), count, stm8 ? std::uint8_t(0) : eraseByte);
    if (!stm8) {
        for (const TFixedOptionBit &f : fixedBits) {
            if (f.ByteIndex < 0 || f.ByteIndex >= kOptionBytes || f.Bit < 0 || f.Bit > 7)
                continue;
            std::uint8_t &b = bytes[std::size_t(f.ByteIndex)];
            // A State other than 0 or 1 leaves the bit as the erase byte had it.
            if (f.State == 1)
                b |= bitMask(f.Bit);
            else if (f.State == 0)
                b &= std::uint8_t(~bitMask(f.Bit));
        }
    }
    // The lists come last, so they win over a fixed bit at the same place, and a later list wins
    // over an earlier one.
    for (const TFieldState &f : fields) {
        const int n = ByteNumber(f.Name);
        if (n < 0 || std::size_t(n) >= bytes.size())
            continue;
        ApplySelection(f, table[std::size_t(n)], stm8, bytes[std::size_t(n)]);
    }
    return BytesSum(bytes, count);
}

void ShowOptionBytes(std::span<TFieldState> fields, const std::array<TOptionValueRow, 32> &table,
                     std::span<const std::uint8_t> bytes, bool stm8)
{
    for (TFieldState &f : fields) {
        const int n = ByteNumber(f.Name);
        if (n < 0 || std::size_t(n) >= bytes.size())
            continue;
        if (const auto sel = SelectionForByte(f, bytes[std::size_t(n)], table[std::size_t(n)], stm8))
            f.Selection = *sel;
    }
}

QString BytesText(std::span<const std::uint8_t> bytes, int count)
{
    QString text;
    count = std::clamp<int>(count, 0, int(bytes.size()));
    // Three characters a byte: two hexadecimal digits and a space, which also follows the last
    // byte.
    text.reserve(count * 3);
    for (int i = 0; i < count; ++i)
        text += QStringLiteral("%1 ").arg(bytes[std::size_t(i)], 2, 16, QLatin1Char('0')).toUpper();
    return text;
}

std::uint32_t BytesSum(std::span<const std::uint8_t> bytes, int count)
{
    count = std::clamp<int>(count, 0, int(bytes.size()));
    std::uint32_t sum = 0;
    for (int i = 0; i < count; ++i)
        sum += bytes[std::size_t(i)];
    return sum;
}

QString ChecksumText(std::uint32_t sum)
{
    // The prefix is joined outside toUpper so that its "x" stays lower case.
    return QStringLiteral("0x") + QStringLiteral("%1").arg(sum, 2, 16, QLatin1Char('0')).toUpper();
}

} // namespace optionfields
