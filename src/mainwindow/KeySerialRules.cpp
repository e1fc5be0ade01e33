/*
 * Holds the calculations and checks behind the key algorithm, serial number and random fill
 * fields, working on texts and chip ranges without touching a widget. Field texts are turned into
 * numbers by one hex reader, and results come back as corrected texts, states or warnings for the
 * caller to show. For key addresses, a rule picked by chip family decides which lines are entered,
 * derived or unused and which regions count. Nothing is kept between calls, so there is no order
 * to observe.
 */
#include "KeySerialRules.h"

namespace keyrules {

namespace {

// Reads up to eight hex digits, surrounding blanks ignored. Empty, longer or unreadable text gives
// nullopt, so callers can tell a missing value from an entered 0. The 64-bit result leaves room
// for adding offsets without wrapping.
std::optional<std::uint64_t> hexValue(const QString &text)
{
    const QString t = text.trimmed();
    if (t.isEmpty() || t.size() > 8)
        return std::nullopt;
    bool ok = false;
    const std::uint64_t v = t.toULongLong(&ok, 16);
    return ok ? std::optional<std::uint64_t>(v) : std::nullopt;
}

// An inclusive region of the chip; an end of 0 is no region. Addresses are 64-bit, so an
// address + 3 past 4 GiB is never inside.
bool inside(std::uint64_t a, std::uint32_t start, std::uint32_t end)
{
    return end != 0 && a >= start && a <= end;
}

// How one chip family uses the 16 key lines.
struct FamilyRule {
    // Lines whose address is entered by the user and checked against the chip.
    std::vector<int> firstLines;
    bool grouped = true;             // lines after a first line (up to 3) derive from it
    std::vector<int> unusedLines;    // silver, with the fixed text
    QString unusedText;
    // The regions an address may lie in; addressInside holds the test for each value.
    enum { Ees, Ef, FlashUicr, Cc25Flash } range = Ees;
    int checkSilverLine = -1;        // painted silver by the check of the first lines
};

// Picks the rule for a chip. The 32-bit test comes first and so wins over the family name; a
// family without a rule gives nullopt, and KeyAddressFields then leaves the addresses alone.
std::optional<FamilyRule> ruleFor(const QString &family, bool is32Bit)
{
    if (is32Bit)
        return FamilyRule{{0, 4, 8}, true, {12, 13, 14, 15}, QStringLiteral("FFFFFFFF"), FamilyRule::Ees, 12};
    if (family == QLatin1String("STM8"))
        return FamilyRule{{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, false, {12, 13, 14, 15}, QStringLiteral("00000000"),
                          FamilyRule::Ef, -1};
    if (family == QLatin1String("NRF5"))
        return FamilyRule{{0, 4, 8}, true, {8, 9, 10, 11, 12, 13, 14, 15}, QStringLiteral("00020000"),
                          FamilyRule::FlashUicr, 8};
    if (family == QLatin1String("CC25"))
        return FamilyRule{{0, 4, 8}, true, {8, 9, 10, 11, 12, 13, 14, 15}, QStringLiteral("00020000"),
                          FamilyRule::Cc25Flash, 8};
    if (family == QLatin1String("LPC"))
        return FamilyRule{{0, 4, 8, 12}, true, {}, QString(), FamilyRule::Ees, -1};
    return std::nullopt;
}

// Judges an address by the last byte written: a + 3 for a group of four lines, a itself for single
// lines. With flash ending at 0800FFFF, a group at 0800FFFC ends on the last byte and passes,
// while one at 0800FFFD reaches 08010000 and does not.
bool addressInside(const FamilyRule &rule, std::uint64_t a, const TChipRanges &r)
{
    const TChipRecord &c = r.Chip;
    const std::uint64_t last = rule.grouped ? a + 3 : a;
    switch (rule.range) {
    case FamilyRule::Ees:
        return inside(last, c.EepromStart, c.EepromEnd) || inside(last, c.FlashStart, c.FlashEnd)
               || inside(last, c.OtpromStart, c.OtpromEnd);
    case FamilyRule::Ef:
        return inside(last, c.EepromStart, c.EepromEnd) || inside(last, c.FlashStart, c.FlashEnd);
    case FamilyRule::FlashUicr:
        return inside(last, c.FlashStart, c.FlashEnd) || inside(last, r.UicrStart, r.UicrEnd);
    case FamilyRule::Cc25Flash:
        // Compared as signed numbers, so a FlashEnd below 23 gives a negative limit that no
        // address meets instead of wrapping to a huge one. With FlashEnd 7FFF the last byte may be
        // at most 7FE8.
        return c.FlashEnd != 0 && last >= c.FlashStart && std::int64_t(last) <= std::int64_t(c.FlashEnd) - 23;
    }
    return false;
}

} // namespace

// Eight upper-case digits with leading zeros: 1FFF becomes 00001FFF.
QString Hex8(std::uint32_t v)
{
    return QStringLiteral("%1").arg(v, 8, 16, QLatin1Char('0')).toUpper();
}

// One step of a key line in 8-bit arithmetic, where carries and borrows are dropped: F0 + 20 gives
// 10 and 10 - 20 gives F0. An unknown code, including -1 from a box without a selection, gives 0.
std::uint8_t KeyByteOp(std::uint8_t value, std::uint8_t operand, int code)
{
    // The shift count is taken modulo 32, so 33 shifts by 1 and 32 leaves the value alone, while
    // counts 8 to 31 push out every bit and give 0.
    const unsigned shift = operand % 32u;
    switch (code) {
    case 0: return std::uint8_t(value + operand);
    case 1: return std::uint8_t(value - operand);
    case 2: return std::uint8_t(value * operand);
    case 3: return value & operand;
    case 4: return value | operand;
    case 5: return value ^ operand;
    case 6: return shift >= 8 ? 0 : std::uint8_t(unsigned(value) << shift);
    case 7: return shift >= 8 ? 0 : std::uint8_t(unsigned(value) >> shift);
    default: return 0;
    }
}

// Longer input keeps its lowest byte, so "1234" gives 34; empty or unreadable text counts as 0.
std::uint8_t OperandByte(const QString &text)
{
    return std::uint8_t(hexValue(text).value_or(0) & 0xFF);
}

TKeyAddressFields KeyAddressFields(const QString &family, bool is32Bit, const TChipRanges &chip,
                                   const std::array<QString, 16> &texts, bool derive)
{
    TKeyAddressFields out;
    out.Texts = texts;
    const std::optional<FamilyRule> rule = ruleFor(family, is32Bit);
    if (!rule)
        return out;
    // Every first line is examined before any group is derived: the first empty (or unreadable)
    // one ends the work for all of them.
    if (derive)
        for (int line : rule->firstLines)
            if (!hexValue(texts[std::size_t(line)])) {
                // Only this line gets a state and all texts stay as they came in, so clearing one
                // first address does not disturb the other groups.
                out.States[std::size_t(line)] = TAddressState::Empty;
                return out;
            }
    for (int line : rule->firstLines) {
        const std::optional<std::uint64_t> a = hexValue(texts[std::size_t(line)]);
        if (!a)
            continue;
        out.States[std::size_t(line)] = addressInside(*rule, *a, chip) ? TAddressState::Inside : TAddressState::Outside;
        if (derive && rule->grouped)
            for (int k = 1; k <= 3; ++k) {
                // Past FFFFFFFF the derived text wraps to 00000000, but addressInside calculates
                // in 64 bits and has already marked such a first line as outside.
                out.Texts[std::size_t(line + k)] = Hex8(std::uint32_t(*a + std::uint64_t(k)));
                out.States[std::size_t(line + k)] = TAddressState::Derived;
            }
    }
    if (derive) {
        for (int line : rule->unusedLines) {
            out.Texts[std::size_t(line)] = rule->unusedText;
            out.States[std::size_t(line)] = TAddressState::Unused;
        }
    } else if (rule->checkSilverLine >= 0) {
        out.States[std::size_t(rule->checkSilverLine)] = TAddressState::Unused;
    }
    return out;
}

// Tells for each line whose tick it takes: its own number means it is independent, a lower number
// means it follows that line, and -1 means it is left out. A family not named here keeps 16
// independent lines.
std::array<int, 16> KeyLineTicks(const QString &family, bool is32Bit, int chipParam33)
{
    std::array<int, 16> t{};
    for (int i = 0; i < 16; ++i)
        t[std::size_t(i)] = i;
    auto follow = [&t](int first, int from, int to) {
        for (int i = from; i <= to; ++i)
            t[std::size_t(i)] = first;
    };
    auto leaveOut = [&t](int from, int to) {
        for (int i = from; i <= to; ++i)
            t[std::size_t(i)] = -1;
    };
    if (is32Bit) {
        follow(0, 1, 3);
        follow(4, 5, 7);
        follow(8, 9, 11);
        leaveOut(12, 15);
    } else if (family == QLatin1String("STM8")) {
        leaveOut(12, 15);
    } else if (family == QLatin1String("NRF5")) {
        follow(0, 1, 3);
        follow(4, 5, 7);
        leaveOut(8, 15);
    } else if (family == QLatin1String("CC25")) {
        follow(0, 1, 3);
        if (chipParam33 == 8) {
            follow(4, 5, 7);
        } else if (chipParam33 == 6) {
            follow(4, 5, 5);
            leaveOut(6, 7);
        }
        leaveOut(8, 15);
    } else if (family == QLatin1String("LPC")) {
        follow(0, 1, 3);
        follow(4, 5, 7);
        follow(8, 9, 11);
        follow(12, 13, 15);
    }
    return t;
}

// Checks a serial number and its address and converts it to bytes. The first problem found sets
// Warning and returns, with FocusAddress set when the address is at fault; Valid is set only after
// every check has passed.
TSerialResult ParseSerialNumber(const QString &addressText, const QString &valueText, const QString &family,
                                const QString &family2, int multiple, bool addressInside, const TChipRanges &chip)
{
    TSerialResult r;
    const std::optional<std::uint64_t> address = hexValue(addressText);
    if (!address) {
        r.Warning = QStringLiteral("序列号开始地址不能为空!");
        r.FocusAddress = true;
        return r;
    }
    if (valueText.trimmed().isEmpty()) {
        r.Warning = QStringLiteral("序列号不能为空!");
        return r;
    }
    if (family2 == QLatin1String("AVR8") && *address % 2 != 0) {
        r.Warning = QStringLiteral("自定义的序列号(MAC)开始地址必须要与2对齐,也即地址的最后一位必须为偶数:0,2,4...\r");
        r.FocusAddress = true;
        return r;
    }
    // STM8 and CC25 take any address and AVR8 was checked for even ones above; all others need a
    // multiple of 4.
    if (family != QLatin1String("STM8") && family != QLatin1String("CC25") && family2 != QLatin1String("AVR8")
        && *address % 4 != 0) {
        r.Warning = QStringLiteral("自定义的序列号(MAC)开始地址必须要与4对齐,也即地址的最后一位必须为0,4,8,C\r");
        r.FocusAddress = true;
        return r;
    }
    // The two accepted forms: pairs separated by single blanks, or pairs without blanks.
    const QString &v = valueText;
    // Catches a lone digit at either end, such as "1 23" or "01 2". The loop then accepts a blank
    // only at index 2, 5, 8 and so on, which rejects "0123 45".
    bool badFormat = v.indexOf(QLatin1Char(' ')) == 1 || (v.size() >= 2 && v[v.size() - 2] == QLatin1Char(' '));
    for (qsizetype i = 0; i < v.size() && !badFormat; ++i) {
        if (v[i] == QLatin1Char(' '))
            badFormat = (i + 1) % 3 != 0;
        else
            badFormat = !v[i].isDigit() && QStringLiteral("ABCDEFabcdef").indexOf(v[i]) < 0;
    }
    QString digits = v;
    digits.remove(QLatin1Char(' '));
    if (badFormat || digits.size() > 16) {
        r.Warning = QStringLiteral("\"序列号(MAC)值\"输入格式有误,请按如下格式输入(长度:最多8字节,最少4字节):\r"
                                   "1.两个16进制字符,然后用空格隔开,例如:01 23 45 67 89 AB CD EF\r"
                                   "2.两个16进制字符,不用空格隔开,例如:0123456789ABCDEF");
        return r;
    }
    // An odd count of digits keeps all of them: a leading 0 completes the first byte.
    if (digits.size() % 2 != 0)
        digits.prepend(QLatin1Char('0'));
    int n = int(digits.size() / 2);
    if (multiple > 0 && n % multiple != 0) {
        // CC25 also takes 6 bytes, which need not be a multiple: 6 stays as it is and 5 becomes 6,
        // while other lengths are rounded up like those of the other families.
        if (family == QLatin1String("CC25")) {
            if (n != 6) {
                n = n == 5 ? 6 : (n / multiple + 1) * multiple;
                r.LogLines << QStringLiteral("你输入的\"序列号(MAC)值\"不是4字节,6字节或8字节(长度:最多8字节,最少4字节)\r"
                                             "现软件自动帮你转为4字节,6字节或8字节\r")
                           << QString();
            }
        } else {
            n = (n / multiple + 1) * multiple;
            const QString m = QString::number(multiple);
            r.LogLines << QStringLiteral("你输入的\"序列号(MAC)值\"字节数不是") + m + QStringLiteral("的整数倍(长度:最多8字节,最少") + m
                              + QStringLiteral("字节)\r现软件自动帮你转为") + m + QStringLiteral("的整数倍\r")
                       << QString();
        }
        // Pads on the left, so the number keeps its value: "123456" with a multiple of 4 becomes
        // "00123456".
        digits = (QStringLiteral("00000000") + digits).right(2 * n);
    }
    n = std::min(n, 12);
    r.ByteCount = n;
    QStringList pairs;
    for (int j = 0; j < n; ++j) {
        const QString pair = digits.mid(2 * j, 2).toUpper();
        // Bytes are stored least significant first while Canonical keeps the typed order: "01 23
        // 45 67" puts 67 in Bytes[0] and 01 in Bytes[3].
        r.Bytes[std::size_t(n - 1 - j)] = std::uint8_t(pair.toUInt(nullptr, 16));
        pairs << pair;
    }
    r.Canonical = pairs.join(QLatin1Char(' '));
    if (addressInside) {
        // The room up to the end of the region that holds the address.
        const TChipRecord &c = chip.Chip;
        const std::uint32_t ends[4][2] = {{c.FlashStart, c.FlashEnd}, {c.EepromStart, c.EepromEnd},
                                          {c.OtpromStart, c.OtpromEnd}, {chip.UicrStart, chip.UicrEnd}};
        // Stays -1 when no region holds the address, and the length check below is then skipped.
        // With a region ending at FFFF, address FFFC has room for 4 bytes, so an 8-byte serial is
        // refused.
        std::int64_t room = -1;
        for (const auto &e : ends)
            if (inside(*address, e[0], e[1]))
                room = std::int64_t(e[1]) - std::int64_t(*address) + 1;
        if (room >= 0 && room < n) {
            r.Warning = QStringLiteral("序列号(MAC)开始地址太后了,没有足够的地址空间写入数据!");
            r.RoomShort = true;
            return r;
        }
    }
    r.Valid = true;
    return r;
}

// Checks a fill area after its start was edited and reports one problem at a time, alignment
// first. The returned texts equal the input unless a correction applies; empty or unreadable text
// counts as 0.
TFillCorrection FillStartExit(const QString &start, const QString &end, bool endInside)
{
    TFillCorrection c{QString(), start, end};
    const std::uint64_t s = hexValue(start).value_or(0), e = hexValue(end).value_or(0);
    if (s % 4 != 0) {
        c.Warning = QStringLiteral("随机数的开始地址必须以4对齐,也就是说开始地址的最低位必须以0,4,8,C结束");
        // Rounds down to a multiple of 4: 1002 becomes 00001000.
        c.Start = Hex8(std::uint32_t(s & ~std::uint64_t(3)));
    } else if (e < s) {
        c.Warning = QStringLiteral("随机数的开始地址不能大于结束地址!");
        if (endInside)
            c.Start = end;
    } else if (e - s > 4096) {
        c.Warning = QStringLiteral("单个随机数填充区最多只能写入4096(4K)字节,请重新填写!");
        // Keeps the end and moves the start so that the area holds 4096 bytes: an end of 2FFF
        // gives 00002000.
        c.Start = Hex8(std::uint32_t(e - 4095));
    }
    return c;
}

// Counterpart for an edited end, which must be the last byte of a 4-byte word. An empty end counts
// as 0 and is therefore corrected to 00000003.
TFillCorrection FillEndExit(const QString &start, const QString &end, bool endInside)
{
    TFillCorrection c{QString(), start, end};
    const std::uint64_t s = hexValue(start).value_or(0), e = hexValue(end).value_or(0);
    if ((e + 1) % 4 != 0) {
        c.Warning = QStringLiteral("填充区字节长度必须为4的整数倍,所以结束地址的最低位必须以3,7,B,F结束");
        // Rounds up to the last byte of the word that holds the address: 1001 becomes 00001003.
        c.End = Hex8(std::uint32_t((e / 4 + 1) * 4 - 1));
    } else if (e < s) {
        c.Warning = QStringLiteral("随机数的开始地址不能大于结束地址!");
        if (endInside)
            c.Start = end;
    } else if (e - s > 4096) {
        c.Warning = QStringLiteral("单个随机数填充区最多只能写入4096(4K)字节,请重新填写!");
        // Here the start stays and the end moves: a start of 1000 gives 00001FFF.
        c.End = Hex8(std::uint32_t(s + 4095));
    }
    return c;
}

} // namespace keyrules
