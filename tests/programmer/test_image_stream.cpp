// The image stream: its length for chips with and without EEPROM, OTPROM and UICR, the block
// areas of channels the target lacks, the codec and CRC, the per-channel fields (enable,
// serial numbers, keys from the target's key material, block CRCs taken before the codec),
// short editors, and the family builders reached through the window.
#include "AppState.h"
#include "Crc32.h"
#include "ImageParamBlock.h"
#include "ImageStream.h"
#include "RandomBytes.h"
#include "TransferCodec.h"
#include "Waiter.h"
#include "test_download_fakes.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <set>

using namespace imagelayout;

namespace {

struct Rig {
    platform::FakeWaiter waiter;
    platform::ScopedWaiter scopedWaiter{waiter};
    AppState state;
    FakeDownloadWindow window;
    JobSettings settings = DefaultJobSettings();
    TTargetDevice target;

    Rig(std::uint32_t flash, std::uint32_t eeprom, std::uint32_t otprom)
    {
        state.gChipFamily = QStringLiteral("STM32");
        TChipRecord &c = state.gChip;
        c.BlankByte = 0xFF;
        if (flash) {
            c.FlashStart = 0x08000000;
            c.FlashEnd = c.FlashStart + flash - 1;
        }
        if (eeprom) {
            c.EepromStart = 0x08080000;
            c.EepromEnd = c.EepromStart + eeprom - 1;
        }
        if (otprom) {
            c.OtpromStart = 0x1FFF7000;
            c.OtpromEnd = c.OtpromStart + otprom - 1;
        }
        state.gFlashSize = std::int32_t(flash);
        state.gEepromSize = std::int32_t(eeprom);
        state.gOtpromSize = std::int32_t(otprom);
        state.gSerialByteCount = 4;
        window.editors[0] = randomBytes(flash, 1);
        window.editors[1] = randomBytes(eeprom, 2);
        window.editors[2] = randomBytes(otprom, 3);
        state.gCheckPositions = {3, 12, 7};
        target.ChannelCount = 4;
        for (int i = 0; i < 32; ++i)
            target.KeyMaterial[std::size_t(i)] = std::uint8_t(0xC0 + i);
        // Material of the local programmer, which a stream for another one must not carry.
        state.gDeviceKeyMaterial.fill(0x11);
    }

    TImageStream build()
    {
        TImageStream s;
        QString error;
        EXPECT_TRUE(BuildImageStream(state, settings, window, target, &s, &error)) << error.toStdString();
        return s;
    }
    TCheckPositions positions() const
    {
        return {state.gCheckPositions[0], state.gCheckPositions[1], state.gCheckPositions[2]};
    }
    // The composed bytes (the codec undone).
    std::vector<std::uint8_t> composed(const TImageStream &s) const
    {
        std::vector<std::uint8_t> v = s.Bytes;
        SwapBitPairs(v.data(), v.data(), v.size(), positions());
        return v;
    }
};

std::vector<std::uint8_t> slice(const std::vector<std::uint8_t> &v, std::size_t at, std::size_t n)
{
    return std::vector<std::uint8_t>(v.begin() + std::ptrdiff_t(at), v.begin() + std::ptrdiff_t(at + n));
}

} // namespace

TEST(ImageStream, LengthAndRegionsByChip)
{
    struct Case {
        std::uint32_t f, e, t;
    };
    for (const Case c : {Case{3000, 256, 100}, Case{3001, 0, 0}, Case{4096, 512, 0}, Case{2048, 0, 64}}) {
        Rig r(c.f, c.e, c.t);
        const TImageStream s = r.build();
        ASSERT_EQ(s.Bytes.size(), 16384u + c.f + c.e + c.t) << c.f << "/" << c.e << "/" << c.t;
        const auto v = r.composed(s);
        EXPECT_EQ(slice(v, 16384, c.f), r.window.editors[0]);
        EXPECT_EQ(slice(v, 16384 + c.f, c.e), r.window.editors[1]);
        EXPECT_EQ(slice(v, 16384 + c.f + c.e, c.t), r.window.editors[2]);
        // Region CRCs in every block; zero for a region the chip does not have.
        const std::uint8_t *b = v.data();
        EXPECT_EQ(GetLe32(b + 4076), Crc32(r.window.editors[0].data(), c.f));
        EXPECT_EQ(GetLe32(b + 4080), c.e ? Crc32(r.window.editors[1].data(), c.e) : 0u);
        EXPECT_EQ(GetLe32(b + 4084), c.t ? Crc32(r.window.editors[2].data(), c.t) : 0u);
    }
}

TEST(ImageStream, CodecAndCrc)
{
    Rig r(3001, 256, 100);   // odd length: the last byte passes the codec unchanged
    const TImageStream s = r.build();
    // The stored stream is the codec form; the CRC is zlib's over it.
    EXPECT_EQ(s.Crc, std::uint32_t(crc32(0, s.Bytes.data(), uInt(s.Bytes.size()))));
    const auto v = r.composed(s);
    EXPECT_NE(v, s.Bytes);
    std::vector<std::uint8_t> again = v;
    SwapBitPairs(again.data(), again.data(), again.size(), r.positions());
    EXPECT_EQ(again, s.Bytes);
    // Each block's CRC is taken before the codec; the check positions decode from it.
    for (int k = 0; k < 4; ++k) {
        const std::uint8_t *b = v.data() + 4096 * k;
        EXPECT_EQ(GetLe32(b + 4072), Crc32(b, 4070)) << k;
        EXPECT_EQ(DecodeCheckPositions(b + 482), r.positions());
    }
    // State is left as it was: no image buffer was needed.
    EXPECT_FALSE(r.state.gImageBuffer.allocated());
}

TEST(ImageStream, ChannelFieldsAndAbsentChannels)
{
    Rig r(1024, 0, 0);
    r.settings.switchToImage = true;
    r.settings.channels = {TBoxState{true, true}, TBoxState{false, true}, TBoxState{true, false}, TBoxState{true, true}};
    for (int count : {4, 2, 1}) {
        r.target.ChannelCount = count;
        const auto v = r.composed(r.build());
        for (int k = 0; k < 4; ++k) {
            const std::uint8_t *b = v.data() + 4096 * k;
            if (k >= count) {
                // Absent channels: zero, never an earlier block with a key.
                EXPECT_EQ(std::count(b, b + 4096, 0), 4096) << count << " channels, area " << k;
                continue;
            }
            EXPECT_EQ(b[151], 0xFF);
            EXPECT_EQ(b[152], count);
            EXPECT_EQ(b[78], k == 0 || k == 3 ? 0xFF : 0x00) << k;
            // The key: 8 distinct non-zero random bytes and the target's material for the channel.
            std::uint8_t key[16];
            SwapBitPairs(b + 546, key, 16, r.positions());
            EXPECT_EQ(std::vector<std::uint8_t>(key + 8, key + 16), slice(std::vector<std::uint8_t>(
                          r.target.KeyMaterial.begin(), r.target.KeyMaterial.end()), 8 * std::size_t(k), 8));
            std::set<std::uint8_t> first(key, key + 8);
            EXPECT_EQ(first.size(), 8u);
            EXPECT_EQ(first.count(0), 0u);
        }
    }
    r.settings.switchToImage = false;
    EXPECT_EQ(r.composed(r.build())[151], 0x00);
}

TEST(ImageStream, SerialNumbers)
{
    struct Case {
        const char *start;
        const char *position;
        int channels, bytes;
        std::vector<std::vector<std::uint8_t>> expected;   // per channel, bytes 102..
    };
    const Case cases[] = {
        // start 0x100, the second programmer of a cascade, two channels.
        {"0000 0100", "2", 2, 4, {{0x02, 0x01, 0, 0}, {0x03, 0x01, 0, 0}}},
        // Four bytes: cut to 32 bits.
        {"FFFFFFFF", "1", 2, 4, {{0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0, 0}}},
        // Six bytes overflowing: the low six bytes, never shifted digits.
        {"FF FFFF FFFF FF", "1", 3, 6,
         {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0}}},
        {"12345678 9A", "3", 2, 5, {{0x9E, 0x78, 0x56, 0x34, 0x12}, {0x9F, 0x78, 0x56, 0x34, 0x12}}},
    };
    for (const Case &c : cases) {
        Rig r(512, 0, 0);
        r.settings.autoAssign = {true, true};
        r.settings.serialStartText = QLatin1String(c.start);
        r.settings.positionText = QLatin1String(c.position);
        r.target.ChannelCount = c.channels;
        r.state.gSerialByteCount = c.bytes;
        const auto v = r.composed(r.build());
        for (int k = 0; k < c.channels; ++k)
            EXPECT_EQ(slice(v, 4096 * std::size_t(k) + 102, std::size_t(c.bytes)), c.expected[std::size_t(k)])
                << c.start << " channel " << k;
    }
    // No serial numbers when the UID is the serial number or auto assignment is off.
    Rig r(512, 0, 0);
    r.state.gSerialBytes.fill(0x5A);
    r.settings.serialStartText = QStringLiteral("100");
    r.settings.autoAssign = {true, true};
    r.settings.uidAsSerial = {true, true};
    EXPECT_EQ(slice(r.composed(r.build()), 4096 + 102, 4), (std::vector<std::uint8_t>{0x5A, 0x5A, 0x5A, 0x5A}));
    // A start that is not a number ends the build.
    r.settings.uidAsSerial = {};
    r.settings.serialStartText = QStringLiteral("12G");
    TImageStream s;
    EXPECT_THROW(BuildImageStream(r.state, r.settings, r.window, r.target, &s, nullptr), EJobConvertError);
}

TEST(ImageStream, ShortEditorsAndNrf5Uicr)
{
    // Editors holding fewer bytes than their regions: what they hold, then the blank byte.
    Rig r(1000, 64, 0);
    r.window.editors[0].resize(10);
    r.window.editors[1].clear();
    const auto v = r.composed(r.build());
    std::vector<std::uint8_t> flash = r.window.editors[0];
    flash.resize(1000, 0xFF);
    EXPECT_EQ(slice(v, 16384, 1000), flash);
    EXPECT_EQ(slice(v, 17384, 64), std::vector<std::uint8_t>(64, 0xFF));
    EXPECT_EQ(GetLe32(v.data() + 4076), Crc32(flash.data(), 1000));

    // nRF5 without an OTPROM range: the UICR bytes are the third region, their count in 20-23.
    Rig n(2048, 0, 0);
    n.state.gChipFamily = QStringLiteral("NRF5");
    n.state.gUicr.Start = 0x10001000;
    n.state.gUicr.End = 0x10001023;
    n.state.gUicr.Data = randomBytes(36, 7);
    const TImageStream s = n.build();
    ASSERT_EQ(s.Bytes.size(), 16384u + 2048 + 36);
    const auto w = n.composed(s);
    EXPECT_EQ(slice(w, 16384 + 2048, 36), n.state.gUicr.Data);
    EXPECT_EQ(GetLe32(w.data() + 20), 36u);
    EXPECT_EQ(GetLe32(w.data() + 4084), Crc32(n.state.gUicr.Data.data(), 36));
}

TEST(ImageStream, FailuresBuildNothing)
{
    // A family without a builder.
    Rig r(512, 0, 0);
    r.state.gChipFamily = QStringLiteral("XYZ");
    TImageStream s;
    s.Bytes.assign(5, 1);
    QString error;
    EXPECT_FALSE(BuildImageStream(r.state, r.settings, r.window, r.target, &s, &error));
    EXPECT_EQ(error, QStringLiteral("没有适用于芯片系列 XYZ 的镜像参数生成程序"));
    // Check positions that were never drawn.
    Rig p(512, 0, 0);
    p.state.gCheckPositions = {0, 0, 0};
    EXPECT_FALSE(BuildImageStream(p.state, p.settings, p.window, p.target, &s, &error));
    EXPECT_FALSE(error.isEmpty());
}
