/*
 * Checks a download job before it runs and words the warnings for the user. The serial number and
 * overlap checks return finished texts, while the empty-data check returns region names that
 * EmptyDataQuestion then builds into one question. The LPC functions map a list item to its
 * four-byte word and back through one shared table. Nothing here changes the job or keeps state.
 */
#include "JobWriteChecks.h"

#include <algorithm>

namespace jobchecks {

namespace {

// The position in the table is the item number, so reordering the rows changes what both LPC
// functions return.
constexpr std::array<std::array<std::uint8_t, 4>, 5> kLpcWords{{
    {0xFF, 0xFF, 0xFF, 0xFF},
    {0x70, 0x73, 0x69, 0x4E},
    {0x78, 0x56, 0x34, 0x12},
    {0x21, 0x43, 0x65, 0x87},
    {0x65, 0x87, 0x21, 0x43},
}};

QString hex(std::uint64_t v, int digits)
{
    return QStringLiteral("%1").arg(v, digits, 16, QLatin1Char('0')).toUpper();
}

} // namespace

const std::array<std::uint8_t, 4> &LpcLevelWord(int item)
{
    // An item out of range takes the nearest end: -1 gives row 0 and 9 gives row 4. The reference
    // points into the constant table and stays valid.
    return kLpcWords[std::size_t(std::clamp(item, 0, 4))];
}

std::optional<int> LpcLevelOf(std::span<const std::uint8_t, 4> word)
{
    for (std::size_t i = 0; i < kLpcWords.size(); ++i)
        if (std::equal(word.begin(), word.end(), kLpcWords[i].begin()))
            return int(i);
    return std::nullopt;
}

QString WordText(std::span<const std::uint8_t> bytes)
{
    QStringList parts;
    for (std::uint8_t b : bytes)
        parts << hex(b, 2);
    return parts.join(QLatin1Char(' '));
}

std::optional<QString> SerialWrapWarning(std::uint64_t start, std::uint64_t count, int byteCount)
{
    if (count == 0 || byteCount <= 0 || byteCount > 8)
        return std::nullopt;  // twelve bytes are the chip's UID, not a number counted on
    // A shift by 64 bits is undefined, so eight bytes need their own case. Two bytes give 65535.
    const std::uint64_t max = byteCount == 8 ? ~std::uint64_t(0) : (std::uint64_t(1) << (8 * byteCount)) - 1;
    const int digits = 2 * byteCount;
    // start + count - 1 > max, without overflowing the 64 bits.
    if (start <= max && count - 1 <= max - start)
        return std::nullopt;
    return QStringLiteral("警告:起始序列号%1起的%2个序列号超出了%3字节序列号的范围(最大%4),超出的序列号将从00开始重复!")
        .arg(hex(start, digits))
        .arg(count)
        .arg(byteCount)
        .arg(hex(max, digits));
}

QStringList OverlapWarnings(const std::vector<TWriteRange> &ranges)
{
    QStringList out;
    for (std::size_t i = 0; i < ranges.size(); ++i)
        for (std::size_t j = i + 1; j < ranges.size(); ++j) {
            const TWriteRange &a = ranges[i], &b = ranges[j];
            // Both ends are inclusive: 00..FF and 80..17F share 80..FF, while 00..FF and 100..1FF
            // share nothing. Each pair is compared once, so three ranges over the same address
            // give three warnings.
            const std::uint32_t first = std::max(a.First, b.First), last = std::min(a.Last, b.Last);
            if (first > last)
                continue;
            out << QStringLiteral("警告:") + a.Name + QStringLiteral("与") + b.Name + QStringLiteral("写入相同的地址0x")
                       + hex(first, 8) + QStringLiteral("-0x") + hex(last, 8) + QStringLiteral(",后写入的数据会覆盖先写入的!");
        }
    return out;
}

QStringList EmptyDataSteps(const std::vector<TDataStep> &steps)
{
    QStringList out;
    // A region without data is reported only if its step is ticked, in the order of the steps.
    for (const TDataStep &s : steps)
        if (s.Ticked && s.Used == 0)
            out << s.Region;
    return out;
}

// An empty list still produces a sentence, only without names, so the caller has to test the list
// before asking.
QString EmptyDataQuestion(const QStringList &regions)
{
    QStringList steps;
    for (const QString &r : regions)
        steps << QStringLiteral("\"下载") + r + QStringLiteral("数据\"");
    return QStringLiteral("已勾选") + steps.join(QStringLiteral("、")) + QStringLiteral(",但") + regions.join(QStringLiteral("、"))
           + QStringLiteral("没有数据(已用0字节),芯片将被擦除后留空.\r\r确定仍要下载吗?");
}

} // namespace jobchecks
