/*
 * Assembles a chip image in gImageBuffer and stores it in one of the programmer's slots. Run
 * checks the slot number, lets BuildImage fill the buffer without touching the disk, then hands
 * over to runDisk, which looks at the old slot and writes the channel blocks, the regions and the
 * per-channel blocks in that order. BuildImage leaves gFlashHead, gChannelKeys and
 * gProgrammingCount behind for WriteChannelParams, so each call of the latter needs its own
 * BuildImage before it. Failures end in FailJob followed by UnlockControlsAfterJob.
 */
#include "DownloadJob.h"

#include "AppState.h"
#include "Crc32.h"
#include "Dialogs.h"
#include "DiskChannel.h"
#include "ImageParamBlock.h"
#include "ProgrammerUi.h"
#include "RawDisk.h"
#include "Tea.h"
#include "TransferCodec.h"
#include "Waiter.h"

#include <algorithm>
#include <functional>
#include <cstring>
#include <utility>

using namespace imagelayout;

namespace {

QString timeStamp()
{
    return platform::waiter().now().toString(QStringLiteral("yyyy-MM-dd,hh:mm:ss"));
}

// Window events are handled inside this call, so a handler can run while the image is half built;
// gBusy makes StartDownload turn back before it arms a second job.
void pump()
{
    platform::waiter().processEvents();
}

void pause(int ms)
{
    platform::waiter().sleep(ms);
}

// The positions StartDownload picked for the new image. overwriteCheck does not use them: the
// block already in the slot carries its own set, which is decoded from there.
TCheckPositions positionsOf(const AppState &state)
{
    return {state.gCheckPositions[0], state.gCheckPositions[1], state.gCheckPositions[2]};
}

// These bytes of the per-channel block say where the count is kept: the byte at entry i is the
// offset from 2048 to count byte i, least significant first. If block[1024] is 7, the lowest count
// byte is at 2055. The four values must differ, or two count bytes would share a place.
constexpr int kCountPositions[4] = {1024, 1028, 1029, 1033};

} // namespace

void ChannelSerialBytes(std::uint64_t start, std::int64_t position, int channelCount, int channel,
                        int byteCount, std::uint8_t *out)
{
    // Position counts from 1 and channel from 0. With start 100, 4 channels, position 2 and
    // channel 1 the number is 100 + 4 + 1 = 105, so byte 0 becomes 0x69 and the others 0.
    std::uint64_t v = start + std::uint64_t(position - 1) * std::uint64_t(channelCount)
                      + std::uint64_t(channel);
    if (byteCount == 4)
        v &= 0xFFFFFFFFull;
    // The number has eight bytes, and a shift by 64 or more is undefined, so bytes from index 8 on
    // are set to 0.
    for (int i = 0; i < byteCount; ++i)
        out[i] = i < 8 ? std::uint8_t(v >> (8 * i)) : 0;
}

std::uint32_t SdMapRemainingCount(const std::uint8_t *block)
{
    std::uint32_t count = 0;
    for (int i = 3; i >= 0; --i)
        count = (count << 8) | block[2048 + block[kCountPositions[i]]];
    // Edt18Corrected has the same ceiling. A larger value is taken as no count at all, and
    // overwriteCheck then does not ask because of it.
    return count > 99999999u ? 0u : count;
}

bool BuildFamilyParamBlock(const AppState &st, const JobSettings &s, std::vector<std::uint8_t> &block,
                           QString *error)
{
    QString dummy;
    QString &err = error ? *error : dummy;
    const QString &f = st.gChipFamily;
    // Each test on its own, the last one that applies wins.
    bool built = false;
    auto generic = [&] { return BuildImageParamBlock(st, s, block, &err); };
    auto family = [&](TImageFamily which) { return BuildFamilyImageParamBlock(st, s, which, block, &err); };
    struct Choice {
        bool applies;
        std::function<bool()> build;
    };
    // The conditions are worked out here, but a builder runs only in the loop below. If two rows
    // apply, both builders run on the same block and the later one has the last word, so the order
    // of the rows matters. A refusal by the earlier one still ends the call.
    const Choice choices[] = {
        {st.Is32BitFamily(), generic},
        {f == QLatin1String("STM8"), [&] { return BuildStm8ImageParamBlock(st, s, block, &err); }},
        {f == QLatin1String("N76E"), generic},
        {f == QLatin1String("NRF5"), [&] { return family(TImageFamily::Nrf5); }},
        {f == QLatin1String("CC25"), [&] { return family(TImageFamily::Cc25); }},
        {f == QLatin1String("CHC63") || f == QLatin1String("NM1") || f == QLatin1String("LPC"), generic},
        {st.gChipFamily2 == QLatin1String("AVR8"), [&] { return family(TImageFamily::Avr8); }},
        {f == QLatin1String("MG17"), generic},
        {f == QLatin1String("PIC"), [&] { return family(TImageFamily::Pic); }},
    };
    for (const Choice &c : choices) {
        if (!c.applies)
            continue;
        if (!c.build())
            return false;
        built = true;
    }
    // built is tested besides the size because the caller's vector may still hold a full block
    // from an earlier job.
    if (!built || block.size() != std::size_t(kImageParamBlockSize)) {
        err = QStringLiteral("没有适用于芯片系列 %1 的镜像参数生成程序").arg(f);
        return false;
    }
    return true;
}

TDownloadJob::TDownloadJob(AppState &state, TDiskChannel &channel, IDownloadWindow &window)
    : m_state(state), m_channel(channel), m_window(window)
{
}

void TDownloadJob::copyRegion(int region, std::uint32_t offset, std::int32_t size)
{
    std::uint8_t *dst = m_state.gImageBuffer.data() + offset;
    // A negative size counts as an empty region. Capping got at want keeps the memset length from
    // wrapping: with want 1024 and 1000 bytes read, the last 24 get the blank byte.
    const std::size_t want = std::size_t(std::max(size, 0));
    // An editor holding fewer bytes than its region gives what it has; the rest is blank.
    const std::size_t got = std::min(m_window.readEditor(region, dst, want), want);
    std::memset(dst + got, m_state.gChip.BlankByte, want - got);
}

bool TDownloadJob::BuildImage(const JobSettings &s, QString *error)
{
    QString dummy;
    QString &err = error ? *error : dummy;
    AppState &st = m_state;
    const QString &f = st.gChipFamily;

    // 2. The family's builder.
    if (!BuildFamilyParamBlock(st, s, gImageParamBlock, &err))
        return false;
    gProgrammingCount = std::uint32_t(JobDecimalField(s.countText));
    pump();

    std::uint8_t *buf = st.gImageBuffer.data();
    std::uint8_t *blk = gImageParamBlock.data();
    // 3. FLASH, with the first KiB kept aside and replaced by random bytes.
    if (st.gChip.FlashEnd != 0) {
        copyRegion(0, kFlashOffset, st.gFlashSize);
        // The order matters: the CRC is taken over the real data, then the first KiB is saved in
        // gFlashHead, and only then overwritten. The CRC therefore matches the data with the saved
        // KiB put back, not the region as it lies in the buffer.
        PutLe32(blk + paramblock::kFlashCrc, Crc32(buf + kFlashOffset, st.gFlashSize));
        std::memcpy(st.gFlashHead.data(), buf + kFlashOffset, 1024);
        FillUniqueRandomBytes(buf + kFlashOffset, 1024);
    }
    // 4. EEPROM.
    if (st.gChip.EepromEnd != 0) {
        copyRegion(1, kEepromOffset, st.gEepromSize);
        PutLe32(blk + paramblock::kEepromCrc, Crc32(buf + kEepromOffset, st.gEepromSize));
    }
    // 5. OTPROM, or the nRF5 UICR bytes.
    if (st.gChip.OtpromEnd != 0) {
        copyRegion(2, kOtpromOffset, st.gOtpromSize);
        PutLe32(blk + paramblock::kOtpromCrc, Crc32(buf + kOtpromOffset, st.gOtpromSize));
    } else if (f == QLatin1String("NRF5")) {
        // UICR bytes use the OTPROM area and its CRC field, which are free because OtpromEnd is 0
        // here. Longer data is cut at kOtpromMax, the same limit runDisk applies to the write.
        const std::size_t n = std::min<std::size_t>(st.gUicr.Data.size(), kOtpromMax);
        if (n > 0)
            std::memcpy(buf + kOtpromOffset, st.gUicr.Data.data(), n);
        PutLe32(blk + paramblock::kOtpromCrc, Crc32(buf + kOtpromOffset, std::int64_t(n)));
    }
    // 6. One copy per channel.
    const int channels = std::clamp(st.gChannelCount, 1, kMaxChannels);
    // PrepareDownload uses the same condition to demand valid cascade fields, so the two must stay
    // alike. When it is false, the serial bytes stay as the family's builder left them.
    const bool serials = !s.uidAsSerial.checked && s.autoAssign.on();
    std::uint64_t serialStart = 0;
    std::int64_t position = 0;
    if (serials) {
        // An empty value reaches here only with the serial step off (the download's checks refuse
        // it otherwise): the numbers count from 0.
        serialStart = s.serialStartText.trimmed().isEmpty() ? 0 : JobHex64Field(s.serialStartText);
        position = JobDecimalField(s.positionText);
    }
    std::vector<std::uint8_t> copy;
    for (int c = 0; c < channels; ++c) {
        pump();
        copy = gImageParamBlock;
        copy[paramblock::kChannelEnable] = s.channels[std::size_t(c)].on() ? 0xFF : 0x00;
        if (serials)
            ChannelSerialBytes(serialStart, position, st.gChannelCount, c,
                               std::clamp(st.gSerialByteCount, 0, 12), copy.data() + paramblock::kSerialBytes);
        // Half of the key is random, the other half is this channel's 8 bytes of device material.
        // After the swap, gChannelKeys and the block hold the same form; WriteChannelParams
        // converts its copy before it enciphers.
        auto &key = st.gChannelKeys[std::size_t(c)];
        FillUniqueRandomBytes(key.data(), 8);
        std::memcpy(key.data() + 8, st.gDeviceKeyMaterial.data() + 8 * c, 8);
        SwapBitPairs(key.data(), key.data(), 16, positionsOf(st));
        std::memcpy(copy.data() + paramblock::kChannelKey, key.data(), 16);
        // Computed last, when the enable, serial and key bytes of this channel are final.
        PutLe32(copy.data() + paramblock::kBlockCrc, Crc32(copy.data(), paramblock::kBlockCrcSpan));
        std::memcpy(buf + std::size_t(c) * kParamBlockSize, copy.data(), kParamBlockSize);
    }
    return true;
}

// Reads m_settings, so it may be called only after Run has set it and while the caller's settings
// still live.
void TDownloadJob::fail(const QString &step)
{
    m_channel.FailJob(step == QLatin1String("Exit") ? ExitFailure() : ImageWriteFailure(step),
                      TDiskChannel::ExitAttemptAfter(step));
    UnlockControlsAfterJob(m_state, m_window, *m_settings);
}

bool TDownloadJob::Run(const JobSettings &settings)
{
    m_settings = &settings;
    m_channel.setTargetImage(settings.imageNumber);
    if (!m_channel.targetImageValid()) {
        // No slot chosen (or a number outside the 200 slots): nothing may reach the disk, whose
        // offsets outside the slots hold the firmware and the programmer's own sectors.
        const QString text = QStringLiteral("请选择镜像号(1号镜像到200号镜像)后再下载!");
        m_channel.FailJob({QStringLiteral("******") + text, text}, false);
        UnlockControlsAfterJob(m_state, m_window, settings);
        return false;
    }
    try {
        QString err;
        // The image is built before runDisk starts the job sequence, so a refusal here needs no
        // Exit attempt and FailJob gets false.
        if (!BuildImage(settings, &err)) {
            m_channel.FailJob({QStringLiteral("******") + err, err}, false);
            UnlockControlsAfterJob(m_state, m_window, settings);
            return false;
        }
        return runDisk(settings);
    } catch (const EJobConvertError &e) {
        // A number field that is not a number: the job's failure path, with the drive closed
        // (after an Exit attempt when it was open).
        m_channel.FailJob({QStringLiteral("******") + e.message(), e.message()}, m_channel.jobActive());
        UnlockControlsAfterJob(m_state, m_window, settings);
        return false;
    }
}

bool TDownloadJob::overwriteCheck()
{
    AppState &st = m_state;
    const int image = m_channel.targetImage();
    const int channels = std::clamp(st.gChannelCount, 1, kMaxChannels);
    platform::AlignedBuffer sector(kParamBlockSize);
    bool counted = false;
    auto readFailure = [&](const char *step) {
        const QString w = QLatin1String(step);
        m_channel.FailJob({QStringLiteral("******镜像数据读取错误! ERR:") + w,
                           QStringLiteral("镜像数据读取错误! ERR:") + w + QLatin1Char('!')},
                          true);
        UnlockControlsAfterJob(st, m_window, *m_settings);
        return false;
    };
    // SelectChannel numbers channels from 1. sdMapOffset has no channel in it, so the selected
    // channel decides which per-channel block is read, while the parameter blocks lie one after
    // another in the slot.
    for (int c = 0; c < channels; ++c) {
        pump();
        if (!m_channel.SelectChannel(c + 1))
            return readFailure("SelectChannel");
        pause(20);
        if (!m_channel.ReadDiskData(sector.data(), kParamBlockSize,
                                    disklayout::slotOffset(image) + std::uint64_t(c) * kParamBlockSize))
            return readFailure("ReadConfig");
        const TCheckPositions p = DecodeCheckPositions(sector.data() + paramblock::kCheckPositions);
        // The key must be taken out now, since the next read puts the per-channel block into the
        // same buffer. That reuse needs kParamBlockSize to be at least kSdMapBlockSize.
        std::uint8_t key[16];
        SwapBitPairs(sector.data() + paramblock::kChannelKey, key, 16, p);
        pause(20);
        if (!m_channel.ReadDiskData(sector.data(), kSdMapBlockSize, disklayout::sdMapOffset(image)))
            return readFailure("ReadSdMap");
        TeaDecryptBuffer(sector.data(), kSdMapBlockSize, key);
        if (SdMapRemainingCount(sector.data()) != 0)
            counted = true;
    }
    if (counted) {
        pump();
        m_window.bringToFront();
        pump();
        const platform::MsgResult answer = platform::messageBox(
            QStringLiteral("此镜像号位置已经存在数据了,设置的烧录次数还没用完!\r\r"
                           "建议先读出此镜像号的配置参数,查看后再确定是否覆盖.\r\r\r"
                           "            是否确定马上覆盖?"),
            QStringLiteral("提示"), platform::MsgIcon::Information, platform::MsgButtons::YesNo);
        if (answer == platform::MsgResult::No) {
            const QString text = QStringLiteral("本次更新操作人为选择了终止!数据未更新!");
            m_channel.FailJob({QStringLiteral("******") + text, text}, true, true);
            UnlockControlsAfterJob(st, m_window, *m_settings);
            return false;
        }
    }
    return true;
}

bool TDownloadJob::WriteChannelParams(std::uint32_t length)
{
    AppState &st = m_state;
    const int image = m_channel.targetImage();
    const int channels = std::clamp(st.gChannelCount, 1, kMaxChannels);
    // 0 or anything above 4096 means the whole block. A shorter length shortens only the write;
    // the block is still filled and enciphered in full.
    const std::uint32_t size = length == 0 || length > kSdMapBlockSize ? kSdMapBlockSize : length;
    std::vector<std::uint8_t> blk(kSdMapBlockSize);
    for (int c = 0; c < channels; ++c) {
        if (!m_channel.SelectChannel(c + 1)) {
            if (st.ui)
                st.ui->setProgressPosition(0);
            return false;
        }
        pause(100);
        // Random bytes go in first because they supply the offsets at kCountPositions and fill the
        // gaps. The real data is laid over them: FLASH head at 0 to 1023, count within 2048 to
        // 2303, serial at 2560 to 2567.
        FillUniqueRandomBytes(blk.data(), blk.size());
        std::memcpy(blk.data(), st.gFlashHead.data(), 1024);
        for (int i = 0; i < 4; ++i)
            blk[std::size_t(2048 + blk[std::size_t(kCountPositions[i])])] =
                std::uint8_t(gProgrammingCount >> (8 * i));
        std::memcpy(blk.data() + 2560,
                    st.gImageBuffer.data() + std::size_t(c) * kParamBlockSize + paramblock::kSerialBytes, 8);
        // One checksum covers the FLASH head, the other 1024 to 3071 with the offsets, the count
        // and the serial. Both must follow those writes and precede the enciphering.
        PutLe32(blk.data() + 4088, Crc32(blk.data(), 1024));
        PutLe32(blk.data() + 4092, Crc32(blk.data() + 1024, 2048));
        auto &key = st.gChannelKeys[std::size_t(c)];
        // Changes gChannelKeys in place, so the form stored in the parameter block is no longer
        // there afterwards.
        SwapKeyBitPairs(key.data(), key.data(), 16, positionsOf(st));
        TeaEncryptBuffer(blk.data(), kSdMapBlockSize, key.data());
        if (!m_channel.WriteDiskBuffer(blk.data(), size, disklayout::sdMapOffset(image)))
            return false;
    }
    return true;
}

bool TDownloadJob::runDisk(const JobSettings &s)
{
    AppState &st = m_state;
    auto log = [&](const QString &line) {
        if (st.ui)
            st.ui->appendLog(line);
    };
    // 7.
    log(QStringLiteral(" "));
    log(QStringLiteral("************镜像数据更新开始:") + timeStamp() + QStringLiteral("************"));
    if (st.ui)
        st.ui->setProgressPosition(0);
    log(QStringLiteral("正在初始化设备"));
    log(QStringLiteral("如果是刚刚进入镜像更新模式(联机),系统或者杀毒软件可能会对设备U盘扫描,"));
    log(QStringLiteral("这时初始化时间会延长,请耐心等待,如想初始化时间缩短可设置禁止U盘扫描"));
    pump();
    // 8. The job sequence up to Unlock, with the job's progress lines (and, after CreateLock,
    // its own pause before the first command).
    auto previous = std::exchange(m_channel.stepDone, [&](const QString &step) {
        if (step == QLatin1String("CreateLock")) {
            log(QStringLiteral("设备初始化成功"));
            pause(200);
            log(QStringLiteral("开始发送命令"));
            pump();
        } else if (step == QLatin1String("Unlock")) {
            log(QStringLiteral("命令发送成功"));
            log(QStringLiteral("下面将进行数据更新,请耐心等待......"));
        }
    });
    QString step;
    const bool begun = m_channel.BeginJobSequence(&step);
    m_channel.stepDone = std::move(previous);
    if (!begun) {
        fail(step);
        return false;
    }
    pause(200);
    // 9.
    if (!overwriteCheck())
        return false;
    // 10. The channel blocks.
    const int channels = std::clamp(st.gChannelCount, 1, kMaxChannels);
    pause(200);
    pump();
    if (!m_channel.WriteImageData(0, std::uint32_t(channels) * kParamBlockSize)) {
        fail(QStringLiteral("Config"));
        return false;
    }
    // 11. The regions.
    struct Region {
        bool present;
        std::uint32_t offset;
        std::int32_t size;
        const char *word;
        bool plain;
    };
    const TChipRecord &c = st.gChip;
    const bool uicr = c.OtpromEnd == 0 && st.gChipFamily == QLatin1String("NRF5") && !st.gUicr.Data.empty();
    // The two rows at kOtpromOffset exclude each other, since UICR needs OtpromEnd to be 0.
    const Region regions[] = {
        {c.FlashEnd != 0, kFlashOffset, st.gFlashSize, "Flash", false},
        {c.EepromEnd != 0, kEepromOffset, st.gEepromSize, "EEPROM", false},
        {c.OtpromEnd > 0, kOtpromOffset, st.gOtpromSize, "OTPROM", false},
        {uicr, kOtpromOffset, std::int32_t(std::min<std::size_t>(st.gUicr.Data.size(), kOtpromMax)), "UICR", true},
        {c.Data4End != 0, kData4Offset, st.gData4Size, "DATA4", false},
        {c.Data5End != 0, kData5Offset, st.gData5Size, "DATA5", false},
    };
    for (const Region &r : regions) {
        if (!r.present)
            continue;
        pause(200);
        pump();
        const std::uint32_t len = std::uint32_t(std::max(r.size, 0));
        const bool ok = r.plain ? m_channel.WriteImageDataPlain(r.offset, len)
                                : m_channel.WriteImageData(r.offset, len);
        if (!ok) {
            fail(QLatin1String(r.word));
            return false;
        }
    }
    // 12. The per-channel blocks.
    pause(200);
    pump();
    // WriteChannelParams returns false without ending the job, so that is done here.
    if (!WriteChannelParams(kSdMapBlockSize)) {
        m_channel.FailJob({QStringLiteral("******镜像数据写入错误! ERR:SDMAP!"),
                           QStringLiteral("镜像数据写入错误! ERR:SDMAP!")},
                          true);
        UnlockControlsAfterJob(st, m_window, s);
        return false;
    }
    // 13. The new image becomes the current one.
    if (s.switchToImage) {
        log(QStringLiteral("数据更新完成,正在切换当前镜像"));
        log(QStringLiteral("已勾选\"下载镜像后切换该镜像号为当前镜像\"下载时间将会延长,请耐心等待......"));
        pause(200);
        pump();
        if (!m_channel.SendImageUpdataCommand()) {
            fail(QStringLiteral("ImageUpdata"));
            return false;
        }
        log(QStringLiteral("切换镜像成功"));
    }
    // 14. lock and Exit, then the drive is closed.
    if (!m_channel.EndJobSequence(&step)) {
        fail(step);
        return false;
    }
    // 15.
    if (st.ui)
        st.ui->setProgressPosition(100);
    log(QStringLiteral("***********镜像数据已更新完成!") + timeStamp() + QStringLiteral("***********"));
    m_window.playCompletionSound();
    pump();
    m_window.bringToFront();
    platform::messageBox(QStringLiteral("镜像数据已更新完成!"), QStringLiteral("OK"),
                         platform::MsgIcon::Information);
    UnlockControlsAfterJob(st, m_window, s);
    return true;
}
