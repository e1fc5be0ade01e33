// One-time files: reading the authorization code (line breaks, letter case, wrong lengths,
// non-hex text, a bad CRC), what the code gives (model, channel count, key material, file
// key), the TEA prefix length, and whole files decoded back into exactly the stream by an
// independent decoder (openssl for AES) for a short odd-length stream, one whose P is
// 65536 + 100 bytes and a four-channel 1 MiB image.
#include "AppState.h"
#include "Aes.h"
#include "ImageStream.h"
#include "OnceFile.h"
#include "OnceTestSupport.h"
#include "Waiter.h"
#include "test_download_fakes.h"

#include <QBuffer>

#include <gtest/gtest.h>

#include <random>

using namespace oncetest;

namespace {

// Seven characters long. The decode test passes the length as a literal 7, so a change of this
// name has to be followed there.
const QByteArray kModel("QZ-PRO4");

// A valid code for two channels whose 32 bytes of key material count up from 0xA0, so a byte taken
// from the wrong place shows in its value.
std::array<std::uint8_t, 128> samplePlain()
{
    return PlainCode(2, kModel, int(kModel.size()), 0xA0);
}

} // namespace

TEST(AuthorizationCode, PastedTextIsReadOrRefused)
{
    const QString code = TypedCode(samplePlain());
    const QString lower = TypedCode(samplePlain(), true);
    // One hex digit is exchanged for another, so the text still has 256 valid digits and only the
    // CRC check can refuse it.
    QString badCrc = code;
    badCrc[10] = badCrc[10] == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
    // The bad character is the last of 256, so the length is right and the digit check has to
    // reach the end of the text.
    QString nonHex = code;
    nonHex[255] = QLatin1Char('G');
    struct Case {
        QString text;
        TAuthCodeStatus status;
        const char *what;
    };
    // Blanks and line breaks, U+2029 included, don't count towards the 256 digits, and text of
    // nothing else is Empty. Length is judged before content: the hint line isn't hex either, yet
    // gives BadLength. The full-width pair keeps the count at 254 + 2 = 256, so it gets past the
    // length check and must be refused as NotHex, although Unicode classes those characters as
    // digits.
    const Case cases[] = {
        {code, TAuthCodeStatus::Ok, "plain"},
        {lower, TAuthCodeStatus::Ok, "lower case"},
        {code.left(100) + QStringLiteral("\n") + code.mid(100), TAuthCodeStatus::Ok, "LF"},
        {code.left(64) + QStringLiteral("\r\n") + code.mid(64, 64) + QStringLiteral("\r\n") + code.mid(128) + QStringLiteral("\r\n"),
         TAuthCodeStatus::Ok, "CR LF"},
        {code.left(128) + QChar(0x2029) + code.mid(128), TAuthCodeStatus::Ok, "paragraph separator"},
        {QStringLiteral("  ") + code.left(2) + QStringLiteral(" \t") + code.mid(2) + QStringLiteral(" "),
         TAuthCodeStatus::Ok, "blanks"},
        {QString(), TAuthCodeStatus::Empty, "empty"},
        {QStringLiteral(" \r\n"), TAuthCodeStatus::Empty, "only blanks"},
        {code.left(255), TAuthCodeStatus::BadLength, "255 digits"},
        {code + QLatin1Char('0'), TAuthCodeStatus::BadLength, "257 digits"},
        {QStringLiteral("此版本生成的一次性文件,请使用1.6或者以上版本的远程客户端软件导入"), TAuthCodeStatus::BadLength,
         "hint line"},
        {nonHex, TAuthCodeStatus::NotHex, "non-hex"},
        {code.left(254) + QStringLiteral("０１"), TAuthCodeStatus::NotHex, "full-width digits"},
        {badCrc, TAuthCodeStatus::BadCrc, "bad CRC"},
    };
    for (const Case &c : cases) {
        TAuthorizationCode parsed;
        EXPECT_EQ(ParseAuthorizationCode(c.text, &parsed), c.status) << c.what;
    }
    EXPECT_EQ(AuthorizationCodeMessage(TAuthCodeStatus::Empty), QStringLiteral("授权码不能为空!"));
    // A wrong length and a non-hex character share one text, so the user can't tell these two
    // statuses apart.
    EXPECT_EQ(AuthorizationCodeMessage(TAuthCodeStatus::BadLength), QStringLiteral("授权码错误,请输入128字节的授权码!"));
    EXPECT_EQ(AuthorizationCodeMessage(TAuthCodeStatus::NotHex), QStringLiteral("授权码错误,请输入128字节的授权码!"));
    EXPECT_EQ(AuthorizationCodeMessage(TAuthCodeStatus::BadCrc), QStringLiteral("授权码校验错误,请检查授权码!"));
}

TEST(AuthorizationCode, GivesTheRemoteProgrammer)
{
    const auto plain = samplePlain();
    TAuthorizationCode c;
    ASSERT_EQ(ParseAuthorizationCode(TypedCode(plain, true), &c), TAuthCodeStatus::Ok);
    EXPECT_EQ(c.Plain, plain);
    // Typed holds the bytes as they were entered, not the decoded Plain, and is the same for
    // lower-case input. Both sides are turned into hex so that a failure prints readable text.
    EXPECT_EQ(QString::fromLatin1(QByteArray::fromHex(TypedCode(plain).toLatin1()).toHex()),
              QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(c.Typed.data()), 128).toHex()));
    EXPECT_EQ(c.Model, QString::fromLatin1(kModel));
    EXPECT_EQ(c.Device.ChannelCount, 2);
    // All 32 bytes are read although the code names two channels: 0xA0 to 0xBF, eight for each of
    // four channels.
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(c.Device.KeyMaterial[std::size_t(i)], 0xA0 + i);
    // Each file key byte comes from eight consecutive plain bytes: their sum cut to its low eight
    // bits, then XORed with the mask. Key byte 1, for example, uses plain bytes 8 to 15.
    for (int i = 0; i < 16; ++i) {
        int sum = 0;
        for (int j = 0; j < 8; ++j)
            sum += plain[std::size_t(8 * i + j)];
        EXPECT_EQ(c.FileKey[std::size_t(i)], std::uint8_t(sum) ^ kOnceFileKeyMask) << i;
    }
    // Channel counts are clamped as the programmer's own byte is; the model to 14 characters.
    struct Case {
        int countByte, lengthByte;
        int count;
        QString model;
    };
    // Count 0 rises to 1 and 9 drops to 4; length 20 is cut to 14. The same c is parsed into each
    // time, so the last case also shows that an empty model replaces the 14 characters left by the
    // case before.
    for (const Case &k : {Case{0, 3, 1, QStringLiteral("ABC")}, Case{9, 20, 4, QStringLiteral("ABCDEFGHIJKLMN")},
                          Case{4, 0, 4, QString()}}) {
        ASSERT_EQ(ParseAuthorizationCode(TypedCode(PlainCode(k.countByte, "ABCDEFGHIJKLMNOP", k.lengthByte, 0)), &c),
                  TAuthCodeStatus::Ok);
        EXPECT_EQ(c.Device.ChannelCount, k.count);
        EXPECT_EQ(c.Model, k.model);
    }
}

TEST(OnceFile, PrefixLengthAndNames)
{
    struct Case {
        std::size_t size, prefix;
    };
    // The prefix is the size modulo 65536, rounded up to a multiple of 8, and again modulo 65536.
    // 65636 leaves 100 and gives 104; 65530 rounds up to 65536 and so gives 0. For 201 the result
    // is 208, more than the data holds, which is why a short stream needs padding before it is
    // sealed.
    for (const Case c : {Case{65636, 104}, Case{200, 200}, Case{201, 208}, Case{65536, 0}, Case{65528, 65528},
                         Case{65530, 0}, Case{131072 + 9, 16}, Case{136, 136}})
        EXPECT_EQ(OnceTeaPrefixLength(c.size), c.prefix) << c.size;

    EXPECT_EQ(OnceFileName(QStringLiteral("/d/x.ONCE")), QStringLiteral("/d/x.ONCE"));
    EXPECT_EQ(OnceFileName(QStringLiteral("/d/x.once")), QStringLiteral("/d/x.once"));
    EXPECT_EQ(OnceFileName(QStringLiteral("/d/x.OnCe")), QStringLiteral("/d/x.OnCe"));
    // Another extension is kept and the suffix added after it. A name that is just "once", without
    // a dot, doesn't count as having the suffix.
    EXPECT_EQ(OnceFileName(QStringLiteral("/d/x.bin")), QStringLiteral("/d/x.bin.once"));
    EXPECT_EQ(OnceFileName(QStringLiteral("/d/x")), QStringLiteral("/d/x.once"));
    EXPECT_EQ(OnceFileName(QStringLiteral("/d/once")), QStringLiteral("/d/once.once"));
}

TEST(OnceFile, DecodesBackIntoTheStream)
{
    SKIP_WITHOUT_OPENSSL();
    platform::FakeWaiter waiter;
    // Declared after the waiter it refers to, so it is destroyed first.
    platform::ScopedWaiter scoped(waiter);
    struct Case {
        std::uint32_t flash;
        int channels;
        std::size_t padding;    // zero bytes the stream gets so the prefix stays inside
        std::size_t prefix;
        const char *what;
    };
    // First case: 16384 + 1001 + 136 = 17521, and 7 zero bytes make it 17528, a multiple of 8 that
    // the prefix covers entirely. Second: 65500 + 136 = 65636 leaves 100, and the prefix of 104
    // fits easily, so nothing is padded. Third: 1 MiB is a multiple of 65536, so the prefix is
    // 16384 + 136 = 16520.
    const Case cases[] = {
        {1001, 1, 7, 16384 + 1001 + 7 + 136, "short odd-length stream"},
        {65500 - 16384, 2, 0, 104, "P of 65536 + 100 bytes"},
        {1 << 20, 4, 0, (16384 + (1 << 20) + 136) % 65536, "four-channel 1 MiB image"},
    };
    for (const Case &c : cases) {
        AppState state;
        state.gChipFamily = QStringLiteral("STM32");
        state.gChip.FlashStart = 0x08000000;
        state.gChip.FlashEnd = state.gChip.FlashStart + c.flash - 1;
        state.gChip.BlankByte = 0xFF;
        state.gFlashSize = std::int32_t(c.flash);
        // Drawn anew for each case, so the decoder has to recover them from the file; they are
        // compared below.
        state.gCheckPositions = PickRandomCheckPositions();
        FakeDownloadWindow window;
        // Seeded with the flash size, so each case has the same image on every run.
        std::mt19937 gen(c.flash);
        window.editors[0].resize(c.flash);
        for (auto &b : window.editors[0])
            b = std::uint8_t(gen());

        const auto plainCode = PlainCode(c.channels, kModel, 7, 0x30);
        TAuthorizationCode code;
        ASSERT_EQ(ParseAuthorizationCode(TypedCode(plainCode), &code), TAuthCodeStatus::Ok);
        TImageStream stream;
        QString error;
        // The last argument asks for spare capacity: the tail, and up to 7 zero bytes of padding.
        // Sealing can then grow the stream in place.
        ASSERT_TRUE(BuildImageStream(state, DefaultJobSettings(), window, code.Device, &stream, &error, kOnceTailSize + 8))
            << error.toStdString();
        // Sealing changes stream.Bytes itself, so the comparison needs a copy made beforehand.
        std::vector<std::uint8_t> original = stream.Bytes;
        const std::uint8_t *reserved = stream.Bytes.data();
        const TCheckPositions positions{state.gCheckPositions[0], state.gCheckPositions[1], state.gCheckPositions[2]};
        SealOnceStream(stream, code, positions);
        EXPECT_EQ(stream.Bytes.data(), reserved) << c.what << ": the tail needed a new buffer";

        QByteArray file;
        QBuffer dest(&file);
        dest.open(QIODevice::WriteOnly);
        WriteOnceFile(stream.Bytes, &dest);

        QString why;
        // The decoder is given the plain code, not the parsed one, so a wrong FileKey from the
        // parser can't cancel itself out here.
        const auto d = DecodeOnceFile(file, plainCode, &why);
        ASSERT_TRUE(d.has_value()) << c.what << ": " << why.toStdString();
        EXPECT_EQ(d->size, original.size() + c.padding + 136) << c.what;
        EXPECT_EQ(d->prefix, c.prefix) << c.what;
        EXPECT_EQ(d->typed, code.Typed);
        EXPECT_EQ(d->positions, positions);
        EXPECT_EQ(d->crc, Crc32(d->stream.data(), std::int64_t(d->stream.size()))) << c.what;
        EXPECT_EQ(d->last, 0);
        // Not compared when padded: an odd last byte passes the codec unchanged, but with a zero
        // byte after it the two go through as a pair, so the stored bytes may differ.
        if (c.padding == 0)
            EXPECT_TRUE(d->stream == original) << c.what;
        // Undoing the codec gives the composed stream, with zero bytes after it when padded.
        std::vector<std::uint8_t> plain = d->stream;
        // The codec is its own inverse, so a second pass with the same positions gives the
        // composed bytes.
        SwapBitPairs(plain.data(), plain.data(), plain.size(), positions);
        std::vector<std::uint8_t> composed = original;
        // Undone at the original length first; the zeros are appended only afterwards, because the
        // padding belongs to the composed form.
        SwapBitPairs(composed.data(), composed.data(), composed.size(), positions);
        composed.resize(composed.size() + c.padding, 0);
        EXPECT_TRUE(plain == composed) << c.what;
        // The stream is for the programmer behind the code: its channel count and key material.
        EXPECT_EQ(plain[152], c.channels);
        for (int k = 0; k < 4; ++k) {
            std::uint8_t key[16];
            // The key has a codec pass of its own inside the block, so it is undone once more
            // here. Its second half starts with the channel's first material byte: 0x30 for
            // channel 0, 0x48 for channel 3.
            SwapBitPairs(plain.data() + 4096 * k + 546, key, 16, positions);
            if (k < c.channels)
                EXPECT_EQ(key[8], 0x30 + 8 * k) << c.what << " channel " << k;
            else
                EXPECT_EQ(std::count(plain.begin() + 4096 * k, plain.begin() + 4096 * (k + 1), 0), 4096);
        }
    }
}
