/*
 * Reads one image slot back from the programmer and describes it as text. For each channel,
 * TImageConfigReader::ReadImageConfig selects the channel, reads its parameter block and its
 * per-channel block and hands both to DecodeChannelSetting; the first block holds the key that
 * opens the second, so they belong together. The records stay in gChannelSettings, while the keys
 * and check positions go into the AppState. BuildImageConfigReport then turns the records into
 * lines, and the lock command closes the sequence.
 */
#include "ImageConfigReport.h"

#include "AppState.h"
#include "CodePage.h"
#include "DeviceInfo.h"
#include "DiskChannel.h"
#include "DownloadJob.h"
#include "ImageParamBlock.h"
#include "ProgrammerUi.h"
#include "RawDisk.h"
#include "Tea.h"
#include "Waiter.h"

#include <QDate>

#include <algorithm>
#include <cstring>

namespace {

// A flag counts as set only when its byte is exactly this value; any other value reads as off.
constexpr std::uint8_t kYes = 0xFF;

QString two(std::uint8_t v)
{
    return v < 10 ? QStringLiteral("0") + QString::number(v) : QString::number(v);
}

QString hexChecksum(std::uint32_t v)
{
    // Two digits are the minimum width, not a fixed one: 5 shows as "05" and 0x12AB as "12AB".
    return QString::number(v, 16).toUpper().rightJustified(2, QLatin1Char('0'));
}

std::uint16_t le16(const std::uint8_t *p)
{
    return std::uint16_t(p[0] | p[1] << 8);
}

QByteArray bytes(const std::uint8_t *p, int n)
{
    return QByteArray(reinterpret_cast<const char *>(p), n);
}

// The step words of line 2, in the order they are listed.
struct StepWord {
    // Offset in the parameter block; TSetting::steps begins at offset 64, so the index is byte -
    // 64.
    int byte;
    const char *word;
};
// The order here is the order shown in the report and differs from the byte order: 79 stands
// before 74.
const StepWord kStepWords[] = {
    {80, "比较识别芯片ID -> "},   {64, "擦除芯片全部数据 -> "},   {66, "芯片查空 -> "},
    {67, "下载FLASH数据 -> "},    {68, "校验FLASH数据 -> "},      {69, "下载EEPROM数据 -> "},
    {70, "校验EEPROM数据 -> "},   {71, "下载OTPROM数据 -> "},     {72, "校验OTPROM数据 -> "},
    {73, "执行序列号写入 -> "},   {79, "执行随机数写入 -> "},     {74, "执行定义算法加密 -> "},
    {75, "执行配置字写入并校验 -> "}, {76, "完成后声音提示 -> "}, {77, "完成后运行代码 -> "},
};

void appendItems(QStringList &out, const TSetting &r)
{
    auto u = [](const char *s) { return QString::fromUtf8(s); };
    // What the device stores is shown as one line of printable text.
    auto text = [](const QByteArray &b) { return PrintableDeviceText(platform::codepage::toUnicode(b)); };
    out << u("1.选择的芯片型号为: ") + text(r.name);
    QString steps = u("2.编程器执行步骤为: ");
    for (const StepWord &w : kStepWords)
        if (r.steps[std::size_t(w.byte - 64)] == kYes)
            steps += u(w.word);
    out << steps + u("结束");
    out << u("3.FLASH校验和为: 0x") + hexChecksum(r.flashChecksum);
    out << u("4.EEPROM校验和为: 0x") + hexChecksum(r.eepromChecksum);
    out << u("5.OTPROM校验和为: 0x") + hexChecksum(r.otpromChecksum);
    out << u("6.OPT配置字校验和为: 0x") + hexChecksum(r.optionChecksum);
    switch (r.voltage) {
    case 0: out << u("7.编程输出电压为: 3.3V"); break;
    case 1: out << u("7.编程输出电压为: 5.0V"); break;
    case 2: out << u("7.编程输出电压为: 0V"); break;
    case 3: out << u("7.编程输出电压为: 1.8V"); break;
    default: out << u("7.编程输出电压为: 未知设置值 ") + QString::number(r.voltage); break;
    }
    out << (r.enabled == kYes ? u("8.该通道是否使能: 已使能(启用)") : u("8.该通道是否使能: 未使能(停用)"));
    out << (r.autoBurn == kYes ? u("9.是否检测到IC自动烧录: 是,自动烧录")
                               : u("9.是否检测到IC自动烧录: 否,不自动烧录"));
    // Items 10 to 12 belong together: with 1000 set and 400 remaining, 600 are shown as
    // successful.
    out << u("10.设置的编程次数为: ") + QString::number(r.programmingCount) + u(" 次");
    out << u("11.剩余的编程次数为: ") + QString::number(r.remainingCount) + u(" 次");
    out << u("12.烧录成功的次数为: ") + QString::number(std::uint32_t(r.programmingCount - r.remainingCount))
               + u(" 次");
    out << (r.uidAsSerial == kYes ? u("13.当前序列号(MAC)为: 芯片的UID值")
                                  : u("13.当前序列号(MAC)为: 0x") + r.serialNumber + u("(十六进制数)"));
    out << (r.uidAsSerial == kYes ? u("14.是否将UID作为序列号写入: 是,将UID作为序列号写入")
                                  : u("14.是否将UID作为序列号写入: 否,不将UID作为序列号写入"));
    out << u("15.序列号成功写入后加: ") + QString::number(r.serialIncrement) + u(" 作为下个序列号写入");
    out << (r.swdEncryption == kYes ? u("16.SWD数据是否加密传输: 是,加密传输")
                                    : u("16.SWD数据是否加密传输: 否,不加密传输"));
    out << (r.descriptionLength > 0 ? u("17.此通道的镜像说明: ") + text(r.description)
                                    : u("17.此通道的镜像说明: 无"));
}

} // namespace

QString ImageUpdateTime(const std::uint8_t *b)
{
    // A block never written (century 0, so the year would print as "000") or erased (above 99)
    // carries no stamp: both read as the fixed time.
    if (b[153] == 0 || b[153] > 99)
        return QStringLiteral("2000-01-01  00:00:00");
    // The bytes 20, 24, 3, 7, 9, 5, 0 give "2024-03-07  09:05:00". The century needs no padding
    // for a block stamped in this era.
    const QString shown = QString::number(b[153]) + two(b[154]) + QLatin1Char('-') + two(b[155]) + QLatin1Char('-')
                          + two(b[156]) + QStringLiteral("  ") + two(b[157]) + QLatin1Char(':') + two(b[158])
                          + QLatin1Char(':') + two(b[159]);
    // A block written by a download holds a real time; anything else is shown as read, marked.
    const int year = b[153] * 100 + b[154];
    // Byte 154 is tested separately because a larger value would carry into the century: 20 and
    // 150 would make the valid year 2150. QDate::isValid knows month lengths and leap years.
    const bool real = b[154] <= 99 && QDate::isValid(year, b[155], b[156]) && b[157] <= 23 && b[158] <= 59
                      && b[159] <= 59;
    return real ? shown : shown + QStringLiteral(" (无效日期)");
}

bool ReadCheckPositionsUsable(const TCheckPositions &positions)
{
    // One unfit position rejects the whole set, since the key can be recovered only with all of
    // them.
    return std::all_of(positions.begin(), positions.end(),
                       [](std::uint8_t p) { return p >= 1 && p <= 15 && p != 8; });
}

// Works from the stored block alone except for the remaining count and the serial number, which
// come from sdMap. sdMap is deciphered in place, so it must hold freshly read data: a second call
// on the same buffer would decipher it twice.
TSetting DecodeChannelSetting(const std::uint8_t *b, std::uint8_t *sdMap, TCheckPositions *positionsOut,
                              std::array<std::uint8_t, 16> *keyOut)
{
    TSetting r;
    const TCheckPositions positions = DecodeCheckPositions(b + paramblock::kCheckPositions);
    std::array<std::uint8_t, 16> key{};
    std::memcpy(key.data(), b + paramblock::kChannelKey, 16);
    const bool usable = ReadCheckPositionsUsable(positions);
    if (usable) {
        // The key lies in the block with bit pairs swapped; it has to be restored with the decoded
        // positions before it can decipher the per-channel block.
        SwapBitPairs(key.data(), key.data(), 16, positions);
        TeaDecryptBuffer(sdMap, 4096, key.data());
    }
    if (positionsOut)
        *positionsOut = positions;
    // With unusable positions this is still filled, with the 16 key bytes just as they were
    // stored.
    if (keyOut)
        *keyOut = key;

    const int aliasLength = b[870];
    // A zero alias length selects the model name. Lengths are cut to 25, so an erased length byte
    // of 0xFF gives 25 bytes of 0xFF, which the report recognises as an erased channel.
    r.name = aliasLength != 0 ? bytes(b + 871, std::min(aliasLength, 25)) : bytes(b + 977, std::min<int>(b[976], 25));
    r.flashChecksum = GetLe32(b + 24);
    r.eepromChecksum = GetLe32(b + 28);
    r.otpromChecksum = GetLe32(b + 32);
    r.optionChecksum = GetLe32(b + 36);
    std::memcpy(r.steps.data(), b + 64, r.steps.size());
    r.voltage = b[147];
    r.enabled = b[paramblock::kChannelEnable];
    r.autoBurn = b[146];
    // Only zeros count as no data; an erased block full of 0xFF passes as having data and is
    // caught later by its name.
    r.hasData = std::any_of(b, b + 512, [](std::uint8_t v) { return v != 0; }) ? kYes : 0;
    r.programmingCount = GetLe32(b + paramblock::kProgrammingCount);
    r.updateTime = ImageUpdateTime(b);
    r.serialByteCount = std::min<std::uint8_t>(b[149], 8);
    if (usable) {
        r.remainingCount = SdMapRemainingCount(sdMap);
        // The serial number is stored with its lowest byte first, so it is read backwards: 0x34,
        // 0x12 gives "1234".
        for (int i = r.serialByteCount - 1; i >= 0; --i)
            r.serialNumber += QStringLiteral("%1").arg(sdMap[2560 + i], 2, 16, QLatin1Char('0')).toUpper();
    }
    r.uidAsSerial = b[96];
    r.serialIncrement = b[97];
    r.swdEncryption = b[148];
    // Cut to 200 so that a damaged or erased length, such as 0xFFFF, cannot make the copy run past
    // the description field.
    r.descriptionLength = std::min<std::uint16_t>(le16(b + paramblock::kDescriptionLength), 200);
    r.description = bytes(b + paramblock::kDescriptionLength + 2, r.descriptionLength);
    return r;
}

QStringList BuildImageConfigReport(const std::array<TSetting, kReportChannels> &settings, int channelCount,
                                   const QString &imageText)
{
    const QString stars38(38, QLatin1Char('*')), stars66(66, QLatin1Char('*'));
    QStringList out;
    const int channels = std::clamp(channelCount, 1, kReportChannels);
    for (int c = 0; c < channels; ++c) {
        const TSetting &r = settings[std::size_t(c)];
        const QString x = QString(QChar(u'A' + c));
        out << QStringLiteral("/") + stars38 + imageText + QStringLiteral(":通道") + x + QStringLiteral("更新时间: ")
                   + r.updateTime + QStringLiteral(" 镜像配置参数如下:") + stars38 + QLatin1Char('/');
        // This test is needed after the enable test because an erased enable byte is 0xFF too and
        // looks enabled. The casts matter where char is signed: 0xFF would otherwise compare as
        // -1.
        const bool erased = r.name.size() >= 2 && std::uint8_t(r.name[0]) == 0xFF && std::uint8_t(r.name[1]) == 0xFF;
        if (r.hasData == 0)
            out << QStringLiteral("该通道无数据(空白)");
        else if (r.enabled != kYes)
            out << QStringLiteral("该通道未使能(停用)");
        else if (erased)
            out << QStringLiteral("此通道没有配置参数,请下载后再读!");
        else
            appendItems(out, r);
        out << QStringLiteral("/") + stars66 + QStringLiteral("END ") + x + stars66 + QLatin1Char('/');
        out << QString();
    }
    return out;
}

TImageConfigReader::TImageConfigReader(AppState &state) : m_state(state)
{
}

bool TImageConfigReader::ReadImageConfig(TDiskChannel &channel, int image, const QString &imageText,
                                         int channelCount)
{
    // Checked before any device access, since the slot offsets are calculated from it.
    if (image < 0 || image >= disklayout::kSlotCount)
        return false;
    platform::Waiter &w = platform::waiter();
    const int channels = std::clamp(channelCount, 1, kReportChannels);
    // The disk reads go into these aligned buffers; the member array has no such alignment and
    // gets a copy.
    platform::AlignedBuffer stored(4096), sdMap(4096);  // gStoredParamBlock, gImageParamBlock
    // Kept as a fraction so that rounding does not add up: three channels move the gauge to 33, 66
    // and about 100.
    const double step = 100.0 / channels;
    double progress = 0;
    for (int c = 0; c < channels; ++c) {
        // The channel selection counts from 1, the arrays from 0.
        if (!channel.SelectChannel(c + 1))
            return false;
        w.sleep(20);
        // The parameter blocks of a slot lie 4096 bytes apart, so channel C (c = 2) starts 8192
        // bytes into it.
        if (!channel.ReadDiskData(stored.data(), 4096,
                                    disklayout::slotOffset(image) + std::uint64_t(c) * 4096))
            return false;
        std::memcpy(gStoredParamBlock.data(), stored.data(), 4096);
        w.sleep(20);
        // This offset is the same for each channel, so the result depends on the channel selected
        // above.
        if (!channel.ReadDiskData(sdMap.data(), 4096, disklayout::sdMapOffset(image)))
            return false;
        TCheckPositions positions{};
        // Reached only after both reads succeeded, so a failed read leaves this channel's former
        // record in place.
        gChannelSettings[std::size_t(c)] =
            DecodeChannelSetting(stored.data(), sdMap.data(), &positions, &m_state.gChannelKeys[std::size_t(c)]);
        // There is one set of positions for all channels; after the loop it is that of the last
        // channel read.
        m_state.gCheckPositions = positions;
        progress += step;
        if (m_state.ui)
            m_state.ui->setProgressPosition(int(progress));
    }
    // Shown before the lock command, so that the report remains even if locking fails.
    if (showReport)
        showReport(BuildImageConfigReport(gChannelSettings, channels, imageText));
    const bool locked = channel.SendLockCommand();
    if (m_state.ui)
        m_state.ui->setProgressPosition(locked ? 100 : 0);
    return locked;
}
