// The read-back report: the decoding of one channel from hand-built blocks, the report text
// (numbering, blanks, star counts, short bodies) as golden texts, a round trip through the
// 4-channel download job on the emulated programmer, and the reader's failure paths.
#include "ImageConfigReport.h"
#include "ImageParamBlock.h"
#include "Tea.h"
#include "TransferCodec.h"
#include "test_image_job_rig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// The fixture needs usable positions, because unusable ones make the decoder leave the per-channel
// block enciphered and report a count of 0. The cases in UnusableCheckPositionsDecodeNothing
// refuse 0, 8, 16 and 255.
const TCheckPositions kPositions = {3, 9, 14};
const std::uint8_t kKey[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                               0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x01};
// The header has 38 stars on each side of its text and the footer 66 on each side of END and the
// channel letter, so a wrong star count shows up as a text mismatch.
const QString kStars38(38, QLatin1Char('*'));
const QString kStars66(66, QLatin1Char('*'));

// One channel as a download leaves it: the stored block and the enciphered per-channel block.
struct ChannelBlocks {
    std::vector<std::uint8_t> stored = std::vector<std::uint8_t>(4096, 0);
    std::vector<std::uint8_t> sdMap = std::vector<std::uint8_t>(4096, 0);

    // The serial is stored low byte first: 78 56 34 12 is read back as 12345678. Tests build a
    // default channel and then overwrite single bytes of the stored block, which is not enciphered
    // as a whole.
    ChannelBlocks(std::uint32_t remaining = 77, const std::vector<std::uint8_t> &serial = {0x78, 0x56, 0x34, 0x12})
    {
        std::uint8_t *b = stored.data();
        // The decoder must read the positions at 482 before it can undo the pair swap on the key
        // at 546, and it needs that key to decipher the per-channel block. Changing the positions
        // alone therefore cuts off the count and the serial.
        EncodeCheckPositions(kPositions, b + 482);
        SwapBitPairs(kKey, b + 546, 16, kPositions);
        // Four checksums in the order FLASH, EEPROM, OTPROM, option words. The report prints them
        // in upper-case hex with at least two digits, so 0x5 becomes 0x05 and 0 becomes 0x00.
        PutLe32(b + 24, 0x1A2B);
        PutLe32(b + 28, 0x5);
        PutLe32(b + 32, 0);
        PutLe32(b + 36, 0xDEADBEEF);
        // Bytes 64 to 84 are the step flags behind item 2.
        for (int i = 64; i <= 84; ++i)
            b[i] = 0xFF;
        // Byte 78 lies inside the flag range but is the channel's enable flag: with 0 here the
        // whole report shrinks to the "not enabled" body.
        b[78] = 0xFF;
        // 0xFF here would turn items 13 and 14 to the chip's UID; 0 shows the stored serial. The
        // next byte is the step added after each serial, item 15.
        b[96] = 0x00;
        b[97] = 3;
        b[146] = 0xFF;
        // Output voltage is a code, not a value: 0 is 3.3 V, 1 is 5.0 V, 2 is no output, 3 is 1.8
        // V, and another code such as 9 is shown as unknown.
        b[147] = 0;
        b[148] = 0xFF;
        // The number of serial bytes to read from the per-channel block, which also sets the hex
        // digits shown: 4 bytes give 8 digits.
        b[149] = std::uint8_t(serial.size());
        // Century, year, month, day, hour, minute, second, one plain binary byte each: this is
        // 2026-01-02 03:04:05.
        const std::uint8_t time[7] = {20, 26, 1, 2, 3, 4, 5};
        std::memcpy(b + 153, time, 7);
        PutLe32(b + 642, 1000);
        // An alias length of 0 lets the model name at 976 show; a non-zero one makes the alias at
        // 871 win. Both names are stored as a length byte followed by the text.
        b[870] = 0;
        b[976] = 11;
        std::memcpy(b + 977, "STM32F030F4", 11);
        setDescription("Hello");
        // The per-channel block: count positions, count, serial.
        std::uint8_t *m = sdMap.data();
        // The count is scattered: each byte of it sits at 2048 plus an offset, and the offsets are
        // kept at the four places in at. For 100000000 (0x05F5E100) the bytes 00, E1, F5, 05 go to
        // 2058, 2248, 2081 and 2055. The offsets must differ, or a later byte would overwrite an
        // earlier one.
        const int q[4] = {10, 200, 33, 7};
        const int at[4] = {1024, 1028, 1029, 1033};
        for (int i = 0; i < 4; ++i) {
            m[at[i]] = std::uint8_t(q[i]);
            m[2048 + q[i]] = std::uint8_t(remaining >> (8 * i));
        }
        // A one-byte offset reaches 2303 at most, so the count bytes cannot run into the serial at
        // 2560.
        std::memcpy(m + 2560, serial.data(), serial.size());
        // Enciphering comes last, over the whole block: plain bytes written after it would come
        // out as garbage when deciphered.
        TeaEncryptBuffer(m, 4096, kKey);
    }
    // A length of 0 or more is written as it stands, even if it disagrees with the text, which
    // lets a test forge the field. Bytes of an earlier, longer text stay behind the new one, and
    // the text must fit the 3038 bytes from 1058 to the block's end.
    void setDescription(const QByteArray &text, int length = -1)
    {
        PutLe16(stored.data() + 1056, std::uint32_t(length < 0 ? text.size() : length));
        std::memcpy(stored.data() + 1058, text.constData(), std::size_t(text.size()));
    }
    TSetting decode()
    {
        // The decoder deciphers its second argument in place. Working on a copy keeps sdMap
        // enciphered, so one fixture can be decoded several times.
        std::vector<std::uint8_t> m = sdMap;
        return DecodeChannelSetting(stored.data(), m.data());
    }
};

QString header(const QString &image, char x, const QString &time)
{
    return "/" + kStars38 + image + ":通道" + QLatin1Char(x) + "更新时间: " + time + " 镜像配置参数如下:" + kStars38 + "/";
}
QString footer(char x)
{
    return "/" + kStars66 + "END " + QLatin1Char(x) + kStars66 + "/";
}

QStringList reportOne(const TSetting &s)
{
    // The other three channels stay value-initialised and the count of 1 keeps them out of the
    // report, so the result is channel A alone.
    std::array<TSetting, 4> all{};
    all[0] = s;
    return BuildImageConfigReport(all, 1, QStringLiteral("3号镜像"));
}

QStringList items(const TSetting &s)
{
    // Skips the header at index 0 and stops before the footer at 18, so item n is at index n - 1.
    // This holds only for a full report; a short body would let its footer through.
    return reportOne(s).mid(1, 17);
}

} // namespace

TEST(ImageConfigReport, FullChannelGolden)
{
    ChannelBlocks blocks;
    const TSetting s = blocks.decode();
    EXPECT_EQ(s.remainingCount, 77u);
    EXPECT_EQ(s.serialNumber, QStringLiteral("12345678"));
    // Item 12 is derived, not stored: 1000 set minus 77 remaining gives 923.
    const QStringList expected = {
        header("3号镜像", 'A', "2026-01-02  03:04:05"),
        "1.选择的芯片型号为: STM32F030F4",
        "2.编程器执行步骤为: 比较识别芯片ID -> 擦除芯片全部数据 -> 芯片查空 -> 下载FLASH数据 -> "
        "校验FLASH数据 -> 下载EEPROM数据 -> 校验EEPROM数据 -> 下载OTPROM数据 -> 校验OTPROM数据 -> "
        "执行序列号写入 -> 执行随机数写入 -> 执行定义算法加密 -> 执行配置字写入并校验 -> 完成后声音提示 -> "
        "完成后运行代码 -> 结束",
        "3.FLASH校验和为: 0x1A2B",
        "4.EEPROM校验和为: 0x05",
        "5.OTPROM校验和为: 0x00",
        "6.OPT配置字校验和为: 0xDEADBEEF",
        "7.编程输出电压为: 3.3V",
        "8.该通道是否使能: 已使能(启用)",
        "9.是否检测到IC自动烧录: 是,自动烧录",
        "10.设置的编程次数为: 1000 次",
        "11.剩余的编程次数为: 77 次",
        "12.烧录成功的次数为: 923 次",
        "13.当前序列号(MAC)为: 0x12345678(十六进制数)",
        "14.是否将UID作为序列号写入: 否,不将UID作为序列号写入",
        "15.序列号成功写入后加: 3 作为下个序列号写入",
        "16.SWD数据是否加密传输: 是,加密传输",
        "17.此通道的镜像说明: Hello",
        footer('A'),
        "",
    };
    EXPECT_EQ(reportOne(s), expected) << reportOne(s).join('\n').toStdString();
}

TEST(ImageConfigReport, ItemVariants)
{
    // Each case changes the stored block and checks one item line.
    struct Case {
        const char *name;
        std::function<void(ChannelBlocks &)> change;
        int line;  // 1-based item number
        QString expected;
    };
    // Each change is applied to a fresh fixture, so cases do not affect one another. In the last
    // case the length 12 is cut to 8, and the four bytes after the serial are zero, hence the
    // eight leading zeros.
    const std::vector<Case> cases = {
        {"only some steps", [](ChannelBlocks &b) { std::fill(b.stored.begin() + 64, b.stored.begin() + 85, 0);
                                                   // Clearing the range also clears the enable flag, so
                                                   // byte 78 has to be set again or there would be no
                                                   // item 2 to compare.
                                                   b.stored[78] = 0xFF; b.stored[67] = 0xFF; b.stored[77] = 0xFF; b.stored[65] = 0xFF; },
         2, "2.编程器执行步骤为: 下载FLASH数据 -> 完成后运行代码 -> 结束"},
        {"5.0 V", [](ChannelBlocks &b) { b.stored[147] = 1; }, 7, "7.编程输出电压为: 5.0V"},
        {"no output", [](ChannelBlocks &b) { b.stored[147] = 2; }, 7, "7.编程输出电压为: 0V"},
        {"1.8 V", [](ChannelBlocks &b) { b.stored[147] = 3; }, 7, "7.编程输出电压为: 1.8V"},
        {"unknown voltage", [](ChannelBlocks &b) { b.stored[147] = 9; }, 7, "7.编程输出电压为: 未知设置值 9"},
        {"no auto-burn", [](ChannelBlocks &b) { b.stored[146] = 1; }, 9, "9.是否检测到IC自动烧录: 否,不自动烧录"},
        {"UID serial 13", [](ChannelBlocks &b) { b.stored[96] = 0xFF; }, 13, "13.当前序列号(MAC)为: 芯片的UID值"},
        {"UID serial 14", [](ChannelBlocks &b) { b.stored[96] = 0xFF; }, 14, "14.是否将UID作为序列号写入: 是,将UID作为序列号写入"},
        {"no SWD encryption", [](ChannelBlocks &b) { b.stored[148] = 0; }, 16, "16.SWD数据是否加密传输: 否,不加密传输"},
        {"no description", [](ChannelBlocks &b) { b.setDescription({}, 0); }, 17, "17.此通道的镜像说明: 无"},
        {"GBK description", [](ChannelBlocks &b) { b.setDescription("\xb2\xe2\xca\xd4"); }, 17, "17.此通道的镜像说明: 测试"},
        {"alias wins over the model", [](ChannelBlocks &b) { b.stored[870] = 4; std::memcpy(b.stored.data() + 871, "ABCD", 4); },
         1, "1.选择的芯片型号为: ABCD"},
        {"name cut to 25", [](ChannelBlocks &b) { b.stored[976] = 40; std::memset(b.stored.data() + 977, 'N', 40); },
         1, "1.选择的芯片型号为: " + QString(25, QLatin1Char('N'))},
        {"serial byte count cut to 8", [](ChannelBlocks &b) { b.stored[149] = 12; }, 13, "13.当前序列号(MAC)为: 0x0000000012345678(十六进制数)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ChannelBlocks b;
        c.change(b);
        // QList::value gives an empty string when the index is out of range, so an unexpectedly
        // short report fails the comparison instead of stopping the run.
        EXPECT_EQ(items(b.decode()).value(c.line - 1), c.expected);
    }
}

TEST(ImageConfigReport, CountsAboveTheLimitAndWrapping)
{
    // Above 99999999 the remaining count is 0 and every programming counts as done.
    ChannelBlocks over(100000000);
    // Items 10 to 12: a remaining count taken as 0 makes the done count 1000 - 0 = 1000.
    EXPECT_EQ(items(over.decode()).mid(9, 3),
              (QStringList{"10.设置的编程次数为: 1000 次", "11.剩余的编程次数为: 0 次", "12.烧录成功的次数为: 1000 次"}));
    // The limit itself is still accepted as a count; only values above it become 0.
    ChannelBlocks limit(99999999);
    EXPECT_EQ(items(limit.decode()).value(10), "11.剩余的编程次数为: 99999999 次");
    // More left than set (a garbage slot): the difference wraps at 32 bits, as read.
    ChannelBlocks more(1001);
    // 1000 - 1001 is -1, which as an unsigned 32-bit number is 4294967295.
    EXPECT_EQ(items(more.decode()).value(11), "12.烧录成功的次数为: 4294967295 次");
}

TEST(ImageConfigReport, DescriptionOver200Bytes)
{
    ChannelBlocks b;
    // Both the bytes and the length field say 300, so the cut to 200 is the decoder's own.
    b.setDescription(QByteArray(300, 'x'));
    const TSetting s = b.decode();
    EXPECT_EQ(s.descriptionLength, 200);
    EXPECT_EQ(items(s).value(16), "17.此通道的镜像说明: " + QString(200, QLatin1Char('x')));
    // A length field above 200 with the block's own bytes after them: still 200.
    ChannelBlocks huge;
    // Only ten bytes are real text; the rest of the 200 are the block's zero bytes, which still
    // count towards the size.
    huge.setDescription(QByteArray(10, 'y'), 0xFFFF);
    EXPECT_EQ(huge.decode().description.size(), 200);
}

TEST(ImageConfigReport, ShortBodiesAndUpdateTimes)
{
    // A zero block: no data, and no stamp: the fixed time, as for an erased one.
    ChannelBlocks zero;
    // Only the stored block is wiped; the per-channel block keeps its data, which must not
    // influence the body.
    std::fill(zero.stored.begin(), zero.stored.end(), 0);
    EXPECT_EQ(reportOne(zero.decode()),
              (QStringList{header("3号镜像", 'A', "2000-01-01  00:00:00"), "该通道无数据(空白)", footer('A'), ""}));
    // An erased block: the fixed time and the erased body.
    ChannelBlocks erased;
    // The century byte becomes 255, outside 1 to 99, so the fixed time is used. The enable flag
    // reads 0xFF here, yet the erased body wins.
    std::fill(erased.stored.begin(), erased.stored.end(), 0xFF);
    EXPECT_EQ(reportOne(erased.decode()),
              (QStringList{header("3号镜像", 'A', "2000-01-01  00:00:00"), "此通道没有配置参数,请下载后再读!", footer('A'), ""}));
    // Byte 78 = 0: not enabled, whatever the rest holds.
    ChannelBlocks off;
    off.stored[78] = 0;
    EXPECT_EQ(reportOne(off.decode()).value(1), "该通道未使能(停用)");
    // Data only after byte 511 counts as no data.
    ChannelBlocks late;
    // The key at 546 and the model name at 976 survive this fill. The enable flag at 78 is wiped
    // too, so the "no data" body takes precedence over the "not enabled" one.
    std::fill(late.stored.begin(), late.stored.begin() + 512, 0);
    EXPECT_EQ(reportOne(late.decode()).value(1), "该通道无数据(空白)");
    // Time: a century byte from 1 to 99 is a date; 0 and 100 are not.
    struct Case {
        std::uint8_t century;
        const char *text;
    };
    // The century is printed without padding and the year after it with two digits, so 1 and 5
    // give 105, while 99 and 5 give 9905.
    for (const Case &c : {Case{99, "9905-12-31  23:59:09"}, Case{20, "2005-12-31  23:59:09"},
                          Case{1, "105-12-31  23:59:09"}, Case{0, "2000-01-01  00:00:00"},
                          Case{100, "2000-01-01  00:00:00"}}) {
        std::uint8_t t[4096] = {};
        const std::uint8_t stamp[7] = {c.century, 5, 12, 31, 23, 59, 9};
        std::memcpy(t + 153, stamp, 7);
        EXPECT_EQ(ImageUpdateTime(t), c.text) << int(c.century);
    }
}

TEST(ImageConfigReport, UnusableCheckPositionsDecodeNothing)
{
    // Positions of an erased or zeroed slot (and 8, and 0): nothing is deciphered, count 0.
    for (const TCheckPositions p : {TCheckPositions{0, 3, 5}, TCheckPositions{3, 8, 5}, TCheckPositions{3, 5, 16},
                                    TCheckPositions{255, 255, 255}}) {
        // Each of the first three sets has a single bad value, in a different place each time, so
        // one is enough to refuse the set.
        ChannelBlocks b;
        EncodeCheckPositions(p, b.stored.data() + 482);
        std::vector<std::uint8_t> m = b.sdMap;
        TCheckPositions got{};
        // The third argument hands back the positions as read. The buffer is passed directly, not
        // through decode(), so that the comparison below can show it was not touched.
        const TSetting s = DecodeChannelSetting(b.stored.data(), m.data(), &got);
        EXPECT_FALSE(ReadCheckPositionsUsable(got));
        EXPECT_EQ(s.remainingCount, 0u);
        EXPECT_EQ(s.serialNumber, QString());
        EXPECT_EQ(m, b.sdMap);  // left enciphered
    }
    // Raw words of a zero and an erased slot.
    for (std::uint8_t fill : {std::uint8_t(0x00), std::uint8_t(0xFF)}) {
        std::uint8_t raw[6];
        std::memset(raw, fill, 6);
        EXPECT_FALSE(ReadCheckPositionsUsable(DecodeCheckPositions(raw)));
    }
    // 1 and 15 are the outermost usable values, next to the refused 0 and 16.
    EXPECT_TRUE(ReadCheckPositionsUsable({1, 15, 7}));
}

// A stored time is shown as read; one that cannot be is marked.
TEST(ImageConfigReport, ImpossibleUpdateTimesAreMarked)
{
    // The February rows follow the Gregorian leap rule: 2024 and 2000 have a 29th, 2023 and 1900
    // do not. Century and year are joined as text, not added up: 20 and 255 show as 20255. An
    // impossible stamp keeps its digits and only gains the mark.
    const struct {
        std::uint8_t stamp[7];
        const char *shown;
    } cases[] = {
        {{20, 26, 2, 28, 23, 59, 59}, "2026-02-28  23:59:59"},
        {{20, 24, 2, 29, 0, 0, 0}, "2024-02-29  00:00:00"},
        {{20, 0, 2, 29, 12, 0, 0}, "2000-02-29  12:00:00"},
        {{20, 23, 2, 29, 0, 0, 0}, "2023-02-29  00:00:00 (无效日期)"},
        {{19, 0, 2, 29, 0, 0, 0}, "1900-02-29  00:00:00 (无效日期)"},
        {{20, 26, 13, 1, 0, 0, 0}, "2026-13-01  00:00:00 (无效日期)"},
        {{20, 26, 0, 1, 0, 0, 0}, "2026-00-01  00:00:00 (无效日期)"},
        {{20, 26, 4, 31, 0, 0, 0}, "2026-04-31  00:00:00 (无效日期)"},
        {{20, 26, 1, 0, 0, 0, 0}, "2026-01-00  00:00:00 (无效日期)"},
        {{20, 26, 1, 1, 24, 0, 0}, "2026-01-01  24:00:00 (无效日期)"},
        {{20, 26, 1, 1, 0, 60, 0}, "2026-01-01  00:60:00 (无效日期)"},
        {{20, 26, 1, 1, 0, 0, 60}, "2026-01-01  00:00:60 (无效日期)"},
        {{20, 255, 1, 1, 0, 0, 0}, "20255-01-01  00:00:00 (无效日期)"},
        {{20, 26, 255, 255, 255, 255, 255}, "2026-255-255  255:255:255 (无效日期)"},
    };
    for (const auto &c : cases) {
        std::uint8_t t[4096] = {};
        std::memcpy(t + 153, c.stamp, 7);
        EXPECT_EQ(ImageUpdateTime(t), QString::fromUtf8(c.shown));
    }
}

// A forged alias or model name, or a description, with line breaks and control characters:
// each report line stays one line of printable text.
TEST(ImageConfigReport, ForgedNamesStayOneLine)
{
    ChannelBlocks alias;
    // The explicit size of 12 takes in every control character. Each one becomes a single question
    // mark, so the shown name is also 12 characters long.
    const QByteArray forged("A\r\n2.\tB\x1b[0m\x7f", 12);
    alias.stored[870] = std::uint8_t(forged.size());
    std::memcpy(alias.stored.data() + 871, forged.constData(), std::size_t(forged.size()));
    alias.setDescription("x\ny\rz");
    // A second fixture is needed because an alias would hide the model name. Its five bytes
    // include a NUL, which must be replaced as well and not end the name early.
    ChannelBlocks model;
    model.stored[976] = 5;
    std::memcpy(model.stored.data() + 977, "M\nN\0O", 5);
    for (ChannelBlocks *b : {&alias, &model}) {
        const QStringList report = reportOne(b->decode());
        ASSERT_EQ(report.size(), 20);  // header, 17 items, footer, blank line
        for (const QString &line : report)
            for (const QChar c : line)
                EXPECT_TRUE(c.isPrint()) << line.toStdString();
    }
    EXPECT_EQ(items(alias.decode()).value(0), "1.选择的芯片型号为: A??2.?B?[0m?");
    EXPECT_EQ(items(alias.decode()).value(16), "17.此通道的镜像说明: x?y?z");
    EXPECT_EQ(items(model.decode()).value(0), "1.选择的芯片型号为: M?N?O");
}

TEST(ImageConfigReport, PlainTextNeverMarkup)
{
    ChannelBlocks b;
    // The 13 bytes are the markup exactly as typed; the report neither strips the tags nor turns
    // the entity into a plain ampersand.
    b.stored[870] = 13;
    std::memcpy(b.stored.data() + 871, "<b>x</b>&amp;", 13);
    EXPECT_EQ(items(b.decode()).value(0), "1.选择的芯片型号为: <b>x</b>&amp;");
}

// ---------------------------------------------------------------- through the emulated device

TEST(ImageConfigReader, RoundTripThroughTheDownload)
{
    ImageJobRig r;
    ASSERT_TRUE(r.download(6));
    // Drops what the download recorded, so the command order and the violations checked below
    // belong to the read alone. The gauge is reset for the same reason.
    r.dev->clearTrace();
    r.ui.gauge = 0;
    QString step;
    ASSERT_TRUE(r.channel->BeginJobSequence(&step));
    ASSERT_TRUE(r.reader.ReadImageConfig(*r.channel, 6, QStringLiteral("7号镜像"), 4));
    EXPECT_EQ(r.ui.gauge, 100);
    ASSERT_TRUE(r.channel->EndJobSequence(&step));
    EXPECT_TRUE(r.dev->violations().isEmpty()) << r.dev->violations().join('\n').toStdString();

    // The block's time is the job's build time.
    const QString time = r.reader.gChannelSettings[0].updateTime;
    EXPECT_EQ(time, "2026-01-02  03:04:05");
    QStringList channelA = {
        header("7号镜像", 'A', time),
        "1.选择的芯片型号为: <b>别名</b>",
        "2.编程器执行步骤为: 比较识别芯片ID -> 擦除芯片全部数据 -> 下载FLASH数据 -> 校验FLASH数据 -> 结束",
        "3.FLASH校验和为: 0x" + QString::number(r.state.gFlashChecksum, 16).toUpper().rightJustified(2, '0'),
        "4.EEPROM校验和为: 0x00",
        "5.OTPROM校验和为: 0x00",
        "6.OPT配置字校验和为: 0x" + QString::number(r.state.gOptionChecksum, 16).toUpper().rightJustified(2, '0'),
        "7.编程输出电压为: 5.0V",
        "8.该通道是否使能: 已使能(启用)",
        "9.是否检测到IC自动烧录: 否,不自动烧录",
        "10.设置的编程次数为: 1234 次",
        "11.剩余的编程次数为: 1234 次",
        "12.烧录成功的次数为: 0 次",
        "13.当前序列号(MAC)为: 0x00000104(十六进制数)",
        "14.是否将UID作为序列号写入: 否,不将UID作为序列号写入",
        "15.序列号成功写入后加: 0 作为下个序列号写入",
        "16.SWD数据是否加密传输: 否,不加密传输",
        "17.此通道的镜像说明: 测试镜像",
        footer('A'),
        "",
    };
    // Three enabled channels give 20 lines each and the disabled D gives 4: header, one sentence,
    // footer and blank line, 64 in all.
    ASSERT_EQ(r.report.size(), 20 * 3 + 4);
    EXPECT_EQ(r.report.mid(0, 20), channelA) << r.report.join('\n').toStdString();
    // Channels B and C differ in their serial numbers only; D was not enabled.
    QStringList channelB = channelA;
    // Index 0 is the header, so index 13 is item 13 and 18 the footer. Channel B's serial is one
    // above A's: 0x105 after 0x104.
    channelB[0] = header("7号镜像", 'B', time);
    channelB[13] = "13.当前序列号(MAC)为: 0x00000105(十六进制数)";
    channelB[18] = footer('B');
    EXPECT_EQ(r.report.mid(20, 20), channelB);
    EXPECT_EQ(r.report.mid(60), (QStringList{header("7号镜像", 'D', time), "该通道未使能(停用)", footer('D'), ""}));
    // The emulator's decoding agrees with the reader's.
    const DecodedImage img = r.dev->decodeImage(6, 4, 3000, 0, 0);
    // The loop includes D: although its report is short, its count is still decoded and must
    // match.
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(img.channels[std::size_t(c)].count, r.reader.gChannelSettings[std::size_t(c)].remainingCount);
        EXPECT_TRUE(img.channels[std::size_t(c)].positionsUsable);
    }
    EXPECT_EQ(r.state.gCheckPositions, img.channels[3].positions);
    // Selection, the two reads per channel, lock.
    QStringList expected = {"cmd 10 ok", "cmd 8 ok", "cmd 1 ok"};
    // Command 6 selects a channel, numbered from 1, while the settings array counts from 0. The
    // first recorded entry is left out of the comparison.
    for (int c = 1; c <= 4; ++c)
        expected << QStringLiteral("cmd 6 %1 ok").arg(c);
    expected << "cmd 2 ok" << "cmd 2 ok" << "cmd 9 ok" << "close";
    EXPECT_EQ(r.order().mid(1), expected) << r.order().join('\n').toStdString();
}

TEST(ImageConfigReader, NeverWrittenSlot)
{
    ImageJobRig r;
    QString step;
    ASSERT_TRUE(r.channel->BeginJobSequence(&step));
    // The per-channel banks of a never-used device hold noise: no decode, no count.
    ASSERT_TRUE(r.reader.ReadImageConfig(*r.channel, 0, QStringLiteral("1号镜像"), 2));
    EXPECT_EQ(r.report, (QStringList{header("1号镜像", 'A', "2000-01-01  00:00:00"), "该通道无数据(空白)", footer('A'), "",
                                     header("1号镜像", 'B', "2000-01-01  00:00:00"), "该通道无数据(空白)", footer('B'), ""}));
    EXPECT_EQ(r.reader.gChannelSettings[0].remainingCount, 0u);
}

TEST(ImageConfigReader, SelectFailsOnChannelB)
{
    ImageJobRig r;
    ASSERT_TRUE(r.download(2));
    QString step;
    ASSERT_TRUE(r.channel->BeginJobSequence(&step));
    // A marker value that differs from the 1234 a download stores, so a kept setting can be told
    // from a newly read one.
    r.reader.gChannelSettings[1].programmingCount = 4242;  // an older read
    r.ui.gauge = 17;
    // Planned replies are used up in order: the empty plan lets channel A's select pass, and the
    // second one fails B's.
    r.dev->planReply(6, {});
    r.dev->planReply(6, {ReplyPlan::Fail});
    EXPECT_FALSE(r.reader.ReadImageConfig(*r.channel, 2, QStringLiteral("3号镜像"), 4));
    // The report is delivered only once all requested channels are read, so a failure midway
    // yields none, not a partial one.
    EXPECT_EQ(r.reports, 0);
    EXPECT_EQ(r.reader.gChannelSettings[0].programmingCount, 1234u);  // A was read
    EXPECT_EQ(r.reader.gChannelSettings[1].programmingCount, 4242u);  // B kept
    // One of four channels done is 100 / 4 = 25; the failure does not reset the gauge.
    EXPECT_EQ(r.ui.gauge, 25);  // where channel A's read left it
    r.channel->CloseDrive();
}

TEST(ImageConfigReader, LockFailsKeepsTheReport)
{
    ImageJobRig r;
    ASSERT_TRUE(r.download(2));
    QString step;
    ASSERT_TRUE(r.channel->BeginJobSequence(&step));
    // Command 2 is the lock that follows the last channel's read.
    r.dev->planReply(2, {ReplyPlan::Fail});
    EXPECT_FALSE(r.reader.ReadImageConfig(*r.channel, 2, QStringLiteral("3号镜像"), 4));
    // The report goes out before the lock, so a false result here does not mean that the settings
    // are missing: all 64 lines arrive.
    EXPECT_EQ(r.reports, 1);
    EXPECT_EQ(r.report.size(), 64);
    // A successful read ends with the gauge at 100; a failed lock leaves it at 0 even though every
    // channel was read.
    EXPECT_EQ(r.ui.gauge, 0);
    r.channel->CloseDrive();
}
