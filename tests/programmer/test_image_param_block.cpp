// The image parameter block: every field of the generic and STM8 blocks from a fixture that
// puts a distinct value in each, the option-byte layouts, the password check value, the cuts of
// the texts and the records that do not fit.
#include "AppState.h"
#include "CodePage.h"
#include "Crc32.h"
#include "DownloadPrepare.h"
#include "ImageParamBlock.h"
#include "Waiter.h"
#include "test_download_fakes.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Fixture {
    platform::FakeWaiter waiter{QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5))};
    platform::ScopedWaiter scoped{waiter};
    AppState state;
    JobSettings s;

    Fixture()
    {
        AppState &st = state;
        st.gChipFamily = QStringLiteral("STM32");
        TChipRecord &c = st.gChip;
        c.FlashStart = 0x08000000;
        c.FlashEnd = 0x0800FFFF;
        c.EepromStart = 0x08080000;
        c.EepromEnd = 0x080807FF;
        c.OtpromStart = 0x1FFF7000;
        c.OtpromEnd = 0x1FFF71FF;
        c.BlankByte = 0xA7;
        c.OptionEraseByte = 0xEE;
        c.ChipParam30 = 0x30303030;
        c.ChipParam25 = 0x25252525;
        c.ChipParam26 = 0x26262626;
        c.ChipParam27 = 0x27272727;
        c.ChipParam24 = 0x24242424;
        c.ChipParam32 = 0x1FFFF7E8;
        c.ChipParam33 = 12;
        c.PageSize = 0x1234;    // row 35
        c.PageCount = 0x0056;   // row 34
        c.ChipParam29 = 0x29292929;
        c.ChipParam36 = 0x36363636;
        c.ChipParam37 = 0x37373737;
        c.OptionWordCount = 2;
        c.OptionBaseAddress = 0x1FFFF800;
        c.OptionOffset[0] = 0;
        c.OptionOffset[1] = 2;
        c.OptionAux2[0] = 1;  // byte + complement
        c.OptionAux1[0] = 1;  // inverted
        c.OptionValues[0] = 0xA5;
        c.OptionValues[1] = 0xFF;
        for (int i = 0; i < 80; ++i)
            c.WordPairs[std::size_t(i)] = std::uint8_t(0x80 + i);
        st.gChipParam42 = 0x42424242;
        st.gChipParam43 = 0x43434343;
        st.gChipParam44 = 0x44444444;
        st.gFlashUsed = 0x11121314;
        st.gEepromUsed = 0x21222324;
        st.gOtpromUsed = 0x31323334;
        st.gFlashChecksum = 0x41424344;
        st.gEepromChecksum = 0x45464748;
        st.gOtpromChecksum = 0x494A4B4C;
        st.gOptionChecksum = 0x4D4E4F50;
        st.gOptionBytes[0] = 0x3C;
        st.gOptionBytes[1] = 0x0F;
        st.gSerialByteCount = 6;
        st.gSerialBytes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        for (int k = 0; k < 16; ++k)
            st.gKeyTargetAddresses[std::size_t(k)] = 0xA0000000u + std::uint32_t(k);
        st.gHc32LockKey = QStringLiteral("0123456789ABCDEFFEDCBA98");
        st.gPageEraseMask = {0x81, 0x42};
        st.gCheckPositions = {3, 10, 7};
        st.gFlashFilePath = QStringLiteral("/home/user/固件/固件.hex");

        // Steps: boxes 1, 2, 4, 6, 8, 10, 12, 14, 16 on; 3 checked but disabled.
        for (int n = 1; n <= 18; ++n) {
            s.step(n).caption = QStringLiteral("步骤%1>").arg(n);
            s.step(n).checked = n == 1 || n % 2 == 0;
        }
        s.step(3).checked = true;
        s.step(3).enabled = false;
        s.step(5).caption = QStringLiteral("下载FLASH数据> ");
        s.step(7).caption = QStringLiteral("一二三四五六七八九十一二三四五");  // 30 bytes
        s.uidAsSerial = {true, true};
        s.serialIncrementIndex = 5;
        s.serialAddressText = QStringLiteral("8000ABC");
        s.externalKeyDevice = true;
        s.randomAreaEnabled = {true, false, true};
        s.randomAreaTexts = {QStringLiteral("1000"), QStringLiteral("1FFF"), QStringLiteral("2000"),
                             QStringLiteral("2800"), QStringLiteral("30000"), QStringLiteral("30100")};
        for (int k = 0; k < 16; ++k) {
            s.keyRowChecks[std::size_t(k)] = k % 2 == 0;
            for (int op = 0; op < 5; ++op) {
                s.keyOps[std::size_t(op)][std::size_t(k)] = (k + op) % 8;
                s.keyEdits[std::size_t(op + 1)][std::size_t(k)] = QString::number(k * 16 + op + 1, 16);
            }
            s.keyEdits[0][std::size_t(k)] = QStringLiteral("77");  // not stored
            s.keyEdits[6][std::size_t(k)] = QStringLiteral("66");  // not stored
        }
        s.autoProgram = true;
        s.voltageIndex = 3;
        s.swdEncryption = {true, true};
        s.serialBigEndian = {true, true};
        s.socket = {true, true};
        s.showFileName = {true, true};
        s.otpPages = {true, false, true, true, false};
        s.countText = QStringLiteral("12345");
        s.alias = QStringLiteral("别名ABC");
        s.modelName = QStringLiteral("STM32F103C8");
        s.modelIndex = 3;
        s.description = QByteArray("desc");
        s.imageNumber = 123;
        s.password = QStringLiteral("1234ABCD");
        BuildStepList(state, s);
    }

    Bytes build()
    {
        Bytes b;
        QString err;
        EXPECT_TRUE(BuildImageParamBlock(state, s, b, &err)) << err.toStdString();
        EXPECT_EQ(b.size(), 4096u);
        return b;
    }
    Bytes buildStm8()
    {
        Bytes b;
        QString err;
        EXPECT_TRUE(BuildStm8ImageParamBlock(state, s, b, &err)) << err.toStdString();
        EXPECT_EQ(b.size(), 4096u);
        return b;
    }
};

Bytes le32(std::uint32_t v)
{
    return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}
Bytes le16(std::uint32_t v)
{
    return {std::uint8_t(v), std::uint8_t(v >> 8)};
}
Bytes gbk(const QString &t)
{
    const QByteArray b = platform::codepage::fromUnicode(t);
    return Bytes(b.begin(), b.end());
}
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct Field {
    int offset;
    Bytes bytes;
    const char *what;
};

void expectFields(const Bytes &b, const std::vector<Field> &fields)
{
    for (const Field &f : fields) {
        const Bytes got(b.begin() + f.offset, b.begin() + f.offset + int(f.bytes.size()));
        EXPECT_EQ(got, f.bytes) << "field at " << f.offset << " (" << f.what << ")";
    }
}

void expectZero(const Bytes &b, int from, int to, const char *what)
{
    for (int i = from; i <= to; ++i)
        if (b[std::size_t(i)] != 0) {
            ADD_FAILURE() << what << ": byte " << i << " is " << int(b[std::size_t(i)]);
            return;
        }
}

Bytes keyLine(int k)
{
    Bytes l(16, 0);
    l[0] = k % 2 == 0 ? 0xFF : 0;
    for (int op = 0; op < 5; ++op) {
        l[std::size_t(1 + 2 * op)] = std::uint8_t((k + op) % 8);
        l[std::size_t(2 + 2 * op)] = std::uint8_t(k * 16 + op + 1);
    }
    const Bytes a = le32(0xA0000000u + std::uint32_t(k));
    std::copy(a.begin(), a.end(), l.begin() + 11);
    return l;
}

std::uint16_t disguised(int p, int i)
{
    return std::uint16_t(~(p * 128 + 83 + i));
}

} // namespace

TEST(ImageParamBlock, GenericBlockFieldByField)
{
    Fixture f;
    const Bytes b = f.build();
    const QByteArray pw("1234ABCD");
    const std::uint32_t pwCheck = Crc32(pw.constData(), pw.size()) + (3u << 16) + 10u + 7u;
    Bytes optionValues(64, 0xEE), optionImage(64, 0xEE), addresses(128, 0);
    optionValues[0] = 0xA5, optionValues[1] = 0x5A, optionValues[2] = 0xFF, optionValues[3] = 0x00;
    optionImage[0] = 0x3C, optionImage[1] = 0xC3, optionImage[2] = 0x0F, optionImage[3] = 0xF0;
    addresses[0] = 0x00, addresses[1] = 0xF8, addresses[2] = 0xFF, addresses[3] = 0x1F;
    Bytes wordPairs(80);
    for (int i = 0; i < 80; ++i)
        wordPairs[std::size_t(i)] = std::uint8_t(0x80 + i);
    const std::vector<Field> fields = {
        {0, {0x00, 0x10, 0x00, 0x00}, "constant"},
        {4, le32(0x11121314), "FLASH used"},
        {8, {0x00, 0x00, 0xD1, 0x00}, "constant"},
        {12, le32(0x21222324), "EEPROM used"},
        {16, {0x00, 0x00, 0xD5, 0x00}, "constant"},
        {20, le32(0x31323334), "OTPROM used"},
        {24, cat({le32(0x41424344), le32(0x45464748), le32(0x494A4B4C), le32(0x4D4E4F50)}), "checksums"},
        // 64 box2, 65 box3 (checked, disabled), 66 box4 ... 77 box15, 78 channel, 79 box16, 80 box1
        {64, {0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00,
              0x00, 0xFF, 0xFF, 0x00, 0x00}, "step flags"},
        {96, {0xFF, 5}, "UID as serial, increment"},
        {98, le32(0x08000ABC), "serial address"},
        {102, {1, 2, 3, 4, 5, 6, 0}, "serial bytes (6)"},
        {114, {0xFF, 0xFF, 0x00, 0xFF}, "external key device, fill areas"},
        {146, {0xFF, 3, 0xFF, 6, 0xFF, 0, 0}, "auto, voltage, SWD, serial count, big endian"},
        {153, {20, 26, 1, 2, 3, 4, 5, 28, 0xFF, 0x00, 0xFF}, "time stamp, release, socket, file name"},
        {400, cat({le32(0x08000000), le32(0x0800FFFF), le32(0x08080000), le32(0x080807FF),
                   le32(0x1FFF7000), le32(0x1FFF71FF)}), "windows"},
        {432, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98}, "HC32 key"},
        {444, {0, 0, 0, 0, 0, 1, 0, 1, 1, 0, 0}, "OTP pages"},
        {466, cat({le32(0x30303030), le32(0x25252525), le32(0x26262626), le32(0x27272727)}), "rows 30, 25-27"},
        {482, cat({le16(disguised(3, 0)), le16(disguised(10, 1)), le16(disguised(7, 2))}), "positions"},
        {488, cat({le32(0), le32(0x24242424), le32(0x1FFFF7E8)}), "row 24, row 32"},
        {500, {12, 0x34, 0x12, 0x56, 0x00}, "row 33, row 35, row 34"},
        {505, cat({le32(0x29292929), {4}}), "row 29, option image length"},
        {510, cat({le32(0x1000), le32(0x1FFF), le32(0x2000), le32(0x2800), le32(0x30000), le32(0x30100)}), "fill areas"},
        {546, Bytes(16, 0), "channel key (per channel)"},
        {642, cat({le32(12345), {0xA7}, le32(0x36363636), le32(0x37373737)}), "count, blank, rows 36, 37"},
        {656, cat({le32(0x42424242), le32(0x43434343), le32(0x44444444)}), "rows 42-44"},
        {870, cat({{7}, gbk(QStringLiteral("别名ABC"))}), "alias"},
        {896, wordPairs, "word pairs"},
        {976, cat({{11}, gbk(QStringLiteral("STM32F103C8")), {0}}), "model name"},
        {1024, Bytes(12, 0xFF), "FF run"},
        {1056, {4, 0, 'd', 'e', 's', 'c', 0}, "description"},
        {1358, cat({le16(123), le32(pwCheck)}), "image number, password check"},
        {1458, {0x81, 0x42, 0x00}, "page-erase mask"},
        {1984, cat({optionValues, optionImage, addresses}), "option image"},
        {3328 + 16 * 0, keyLine(12), "key line 12"},
        {3328 + 16 * 3, keyLine(15), "key line 15"},
        {2896, cat({{8}, gbk(QStringLiteral("固件.hex")), {0}}), "FLASH file name"},
    };
    expectFields(b, fields);
    for (int k = 0; k < 12; ++k)
        expectFields(b, {{176 + 16 * k, keyLine(k), "key line"}});

    // Step entries: 30-byte stride, first ">" gone, captions cut to the entry's 28 bytes.
    EXPECT_EQ(b[2292], 15);  // PROchk3 is disabled: no "A" record
    const std::vector<std::pair<char, QString>> steps = {
        {'P', QStringLiteral("步骤1")}, {'@', QStringLiteral("步骤2")},
        {'B', QStringLiteral("步骤4")}, {'C', QStringLiteral("下载FLASH数据 ")}, {'D', QStringLiteral("步骤6")},
        {'E', QStringLiteral("一二三四五六七八九十一二三四")}, {'F', QStringLiteral("步骤8")},
        {'G', QStringLiteral("步骤9")}, {'H', QStringLiteral("步骤10")}, {'I', QStringLiteral("步骤11")},
        {'O', QStringLiteral("步骤16")}, {'J', QStringLiteral("步骤12")}, {'K', QStringLiteral("步骤13")},
        {'L', QStringLiteral("步骤14")}, {'M', QStringLiteral("步骤15")}};
    for (std::size_t k = 0; k < steps.size(); ++k) {
        const Bytes cap = gbk(steps[k].second);
        expectFields(b, {{int(2293 + 30 * k), cat({{std::uint8_t(steps[k].first), std::uint8_t(cap.size())}, cap}),
                          "step entry"}});
    }

    // Everything no row names is zero.
    const std::pair<int, int> zero[] = {{40, 63}, {83, 95}, {118, 145}, {164, 175}, {368, 399},
                                        {424, 431}, {534, 545}, {562, 641}, {668, 869},
                                        {1036, 1055}, {1364, 1457}, {2240, 2291}, {2937, 3327},
                                        {3392, 4095}};
    for (auto [from, to] : zero)
        expectZero(b, from, to, "unnamed area");
}

TEST(ImageParamBlock, Stm8BlockDiffers)
{
    Fixture f;
    f.state.gChipFamily = QStringLiteral("STM8");
    TStm8ChipRecord &s8 = f.state.gStm8Chip;
    s8.Params = {0x10005, 0x10006, 0x10007, 0x10008, 0x10009, 0x000048CD, 0x2000B};
    s8.ModelClass = 2;
    s8.OptionByteAddress = 0x505F;
    s8.OptionByteCount = 7;
    s8.OptionWordCount = 11;
    for (int j = 0; j < 18; ++j) {
        s8.OptionAddress[std::size_t(j)] = 0x4800u + std::uint32_t(j) + 0x10000u;
        s8.OptionCode[std::size_t(j)] = std::uint8_t(j % 3 == 0 ? 1 : 2);
    }
    for (int i = 0; i < 32; ++i) {
        s8.OptionValues[std::size_t(i)] = std::uint8_t(0xC0 + i);
        f.state.gOptionBytes[std::size_t(i)] = std::uint8_t(0x60 + i);
    }
    f.state.gOptionBytes[32] = 0x99;  // beyond the 32 copied
    f.state.gOptionValueTable[0].Values = {0x00, 0xAA};
    const Bytes b = f.buildStm8();

    Bytes flags(18), addrs, values(32), image(32);
    for (int j = 0; j < 18; ++j) {
        flags[std::size_t(j)] = j % 3 == 0 ? 0xFF : 0x00;
        const Bytes a = le16(0x4800u + std::uint32_t(j));
        addrs.insert(addrs.end(), a.begin(), a.end());
    }
    for (int i = 0; i < 32; ++i) {
        values[std::size_t(i)] = std::uint8_t(0xC0 + i);
        image[std::size_t(i)] = std::uint8_t(0x60 + i);
    }
    expectFields(b, {
        {432, Bytes(8, 0), "no HC32 key"},
        {440, cat({le16(5), le16(6), le16(7), le16(8), le16(9), {2, 0x00, 0xAA}, le16(0x505F), {7}}), "STM8 words"},
        {456, Bytes(10, 0), "no OTP pages"},
        {466, Bytes(16, 0), "rows 30, 25-27 not written"},
        {488, cat({le32(0), le32(0), le32(0x48CD), {12}, le16(0x000B), le16(0)}), "unique ID, row 11"},
        {505, cat({le32(0x29292929), {11}}), "row 29, option count"},
        {578, flags, "option flags"},
        {642, cat({le32(12345), {0xA7}, Bytes(8, 0)}), "rows 36, 37 not written"},
        {656, cat({le32(0x42424242), le32(0x43434343), le32(0x44444444)}), "rows 42-44"},
        {1984, cat({values, Bytes(32, 0), image, Bytes(32, 0), addrs, Bytes(92, 0)}), "STM8 option area"},
        {153, {20, 26, 1, 2, 3, 4, 5, 28, 0xFF}, "time stamp, release, socket"},
    });
    expectZero(b, 3328, 4095, "no key lines 12-15");
    // What the STM8 block shares with the generic one.
    const Bytes g = f.build();
    for (int off : {0, 64, 96, 176, 400, 482, 510, 870, 896, 976, 1024, 1056, 1358, 1458, 2292, 2896})
        EXPECT_EQ(b[std::size_t(off)], g[std::size_t(off)]) << off;
}

TEST(ImageParamBlock, OptionByteLayouts)
{
    struct Case {
        const char *name;
        std::vector<int> offsets, types, modes, values;
        std::vector<std::uint32_t> addresses;  // relative to the base
        Bytes image;                           // gOptionValues, first groups
    };
    const std::vector<Case> cases = {
        {"0 2 4 6: two groups", {0, 2, 4, 6}, {0, 0, 0, 0}, {0, 0, 0, 0}, {1, 2, 3, 4}, {0, 4},
         {1, 0xEE, 2, 0xEE, 3, 0xEE, 4, 0xEE}},
        {"1 and 9: distance rule", {1, 9}, {0, 0}, {0, 0}, {0x11, 0x99}, {0, 8},
         {0xEE, 0x11, 0xEE, 0xEE, 0xEE, 0x99, 0xEE, 0xEE}},
        {"type 1 mode 1", {0, 2}, {1, 1}, {1, 1}, {0xA5, 0xFF}, {0}, {0xA5, 0x5A, 0xFF, 0x00}},
        {"type 1 mode 0", {0, 2}, {1, 0}, {0, 0}, {0xA5, 0x12}, {0}, {0xA5, 0xEE, 0x12, 0xEE}},
        {"type 2 mode 1", {0, 1}, {2, 0}, {1, 0}, {0x34, 0x12}, {0}, {0x34, 0x12, 0xCB, 0xED}},
        {"type 2 mode 0", {0, 1}, {2, 0}, {0, 0}, {0x34, 0x12}, {0}, {0x34, 0x12, 0xEE, 0xEE}},
        {"other type unchanged", {0, 1}, {3, 0}, {1, 0}, {0x34, 0x12}, {0}, {0x34, 0x12, 0xEE, 0xEE}},
        {"3 then 5: joins within 4", {3, 5}, {0, 0}, {0, 0}, {0x33, 0x55}, {0, 4},
         {0xEE, 0xEE, 0xEE, 0x33, 0xEE, 0x55, 0xEE, 0xEE}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TChipRecord chip;
        chip.OptionBaseAddress = 0x40022100;
        chip.OptionEraseByte = 0xEE;
        chip.OptionWordCount = std::uint8_t(c.offsets.size());
        std::uint8_t current[64] = {};
        for (std::size_t i = 0; i < c.offsets.size(); ++i) {
            chip.OptionOffset[i] = std::uint8_t(c.offsets[i]);
            chip.OptionAux2[i] = std::uint8_t(c.types[i]);
            chip.OptionAux1[i] = std::uint8_t(c.modes[i]);
            chip.OptionValues[i] = std::uint8_t(c.values[i]);
            current[i] = std::uint8_t(c.values[i]);
        }
        TOptionByteLayout l;
        QString err;
        ASSERT_TRUE(BuildOptionByteLayout(chip, current, &l, &err)) << err.toStdString();
        EXPECT_EQ(l.gOptionImageLength, int(4 * c.addresses.size()));
        for (std::size_t g = 0; g < c.addresses.size(); ++g)
            EXPECT_EQ(l.gOptionWordAddresses[g], 0x40022100u + c.addresses[g]);
        EXPECT_EQ(l.gOptionWordAddresses[c.addresses.size()], 0u);
        EXPECT_EQ(Bytes(l.gOptionValues.begin(), l.gOptionValues.begin() + int(c.image.size())), c.image);
        EXPECT_EQ(Bytes(l.gOptionByteImage.begin(), l.gOptionByteImage.begin() + int(c.image.size())), c.image);
        EXPECT_EQ(l.gOptionValues[63], 0xEE);
    }
}

TEST(ImageParamBlock, MoreThanSixteenOptionGroupsIsRefused)
{
    Fixture f;
    TChipRecord &c = f.state.gChip;
    c.OptionWordCount = 17;
    for (int i = 0; i < 17; ++i)
        c.OptionOffset[std::size_t(i)] = std::uint8_t(4 * i);
    TOptionByteLayout l;
    QString err;
    EXPECT_FALSE(BuildOptionByteLayout(c, f.state.gOptionBytes.data(), &l, &err));
    EXPECT_TRUE(err.contains(QStringLiteral("16"))) << err.toStdString();
    Bytes b;
    EXPECT_FALSE(BuildImageParamBlock(f.state, f.s, b, &err));
    EXPECT_TRUE(err.startsWith(QStringLiteral("芯片型号 STM32F103C8 无法生成镜像参数"))) << err.toStdString();
    EXPECT_TRUE(b.empty());
    // Sixteen groups fit.
    c.OptionWordCount = 16;
    EXPECT_TRUE(BuildImageParamBlock(f.state, f.s, b, &err)) << err.toStdString();
    EXPECT_EQ(b[509], 64);
}

TEST(ImageParamBlock, PasswordCheckValue)
{
    const std::array<std::uint8_t, 3> p{3, 10, 7};
    EXPECT_EQ(ImagePasswordCheckValue(QString(), p), ~((3u << 16) + (10u << 8) + 7u));
    // p1 is added unshifted for a password.
    const QByteArray twenty("0123456789ABCDEF0123");
    EXPECT_EQ(ImagePasswordCheckValue(QString::fromLatin1(twenty), p),
              Crc32(twenty.constData(), 18) + (3u << 16) + 10u + 7u);
    EXPECT_EQ(ImagePasswordCheckValue(QStringLiteral("1"), {15, 15, 15}),
              Crc32("1", 1) + (15u << 16) + 15u + 15u);  // modulo 2^32 for any CRC
}

TEST(ImageParamBlock, TextsAreCutOnCharacterBoundaries)
{
    Fixture f;
    f.s.alias = QString(30, QLatin1Char('x'));
    Bytes b = f.build();
    EXPECT_EQ(b[870], 25);
    EXPECT_EQ(b[871 + 24], 'x');
    // 24 Chinese characters are 48 bytes: 12 characters (24 bytes) fit, no half character.
    f.s.alias = QString(24, QChar(0x4E2D));
    b = f.build();
    EXPECT_EQ(b[870], 24);
    EXPECT_EQ(b[871 + 24], 0);
    // Model names fill at most the 47 bytes before the FF run.
    f.s.modelName = QString(23, QChar(0x82AF)) + QStringLiteral("AB");
    b = f.build();
    EXPECT_EQ(b[976], 47);
    EXPECT_EQ(b[977 + 46], 'A');
    EXPECT_EQ(b[1024], 0xFF);
    // The FLASH file name: 40 bytes, from the name without its folder (either separator).
    f.state.gFlashFilePath = QStringLiteral("C:\\work\\") + QString(25, QChar(0x6587)) + QStringLiteral(".hex");
    b = f.build();
    EXPECT_EQ(b[2896], 40);
    EXPECT_EQ(Bytes(b.begin() + 2897, b.begin() + 2937), gbk(QString(20, QChar(0x6587))));
}

TEST(ImageParamBlock, SelectionsThatDoNotFitAreRefused)
{
    Fixture f;
    Bytes b;
    QString err;
    // A page selection beyond the 526 bytes of the mask area.
    f.state.gPageEraseMask.assign(600, 0);
    f.state.gPageEraseMask[525] = 0x80;
    EXPECT_TRUE(BuildImageParamBlock(f.state, f.s, b, &err));
    EXPECT_EQ(b[1983], 0x80);
    EXPECT_EQ(b[1984], 0xA5);  // the option image is untouched
    f.state.gPageEraseMask[526] = 0x01;
    EXPECT_FALSE(BuildImageParamBlock(f.state, f.s, b, &err));
    EXPECT_TRUE(err.contains(QStringLiteral("擦除页 4208"))) << err.toStdString();
    f.state.gPageEraseMask.clear();
    // OTP pages: 17 fit before the chip word at 466; an 18th selected one does not.
    f.s.otpPages.assign(18, true);
    f.s.otpPages[17] = false;
    EXPECT_TRUE(BuildImageParamBlock(f.state, f.s, b, &err));
    EXPECT_EQ(b[465], 1);
    EXPECT_EQ(b[466], 0x30);
    f.s.otpPages[17] = true;
    EXPECT_FALSE(BuildImageParamBlock(f.state, f.s, b, &err));
    EXPECT_TRUE(err.contains(QStringLiteral("OTP 页 18"))) << err.toStdString();
    // Without an OTPROM window no page byte is written.
    f.state.gChip.OtpromEnd = 0;
    EXPECT_TRUE(BuildImageParamBlock(f.state, f.s, b, &err));
    expectZero(b, 449, 465, "no OTP pages");
    // A short HC32 key: the missing digits count as F.
    f.state.gHc32LockKey = QStringLiteral("0102");
    b = f.build();
    EXPECT_EQ(Bytes(b.begin() + 432, b.begin() + 444),
              Bytes({0x01, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(ImageParamBlock, BadNumberFieldsRaiseTheConversionError)
{
    const struct {
        void (*set)(JobSettings &);
        const char *message;
    } cases[] = {
        {[](JobSettings &s) { s.serialAddressText = QStringLiteral("12G"); }, "'$12G' is not a valid integer value"},
        {[](JobSettings &s) { s.randomAreaTexts[3] = QStringLiteral("123456789"); }, "'$123456789' is not a valid integer value"},
        {[](JobSettings &s) { s.countText = QStringLiteral("12a"); }, "'12a' is not a valid integer value"},
        {[](JobSettings &s) { s.keyEdits[5][15] = QStringLiteral("zz"); }, "'$zz' is not a valid integer value"},
    };
    for (const auto &c : cases) {
        Fixture f;
        c.set(f.s);
        Bytes b;
        try {
            BuildImageParamBlock(f.state, f.s, b, nullptr);
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const EJobConvertError &e) {
            EXPECT_EQ(e.message(), QString::fromUtf8(c.message));
        }
    }
    // An empty serial address (a project may leave it empty; with the serial step on the
    // download's checks refuse it first) stores 0 instead of ending the job.
    {
        Fixture f;
        f.s.serialAddressText = QString();
        Bytes b;
        ASSERT_TRUE(BuildImageParamBlock(f.state, f.s, b, nullptr));
        EXPECT_EQ(Bytes(b.begin() + 98, b.begin() + 102), Bytes({0, 0, 0, 0}));
    }
    EXPECT_EQ(JobHexField(QStringLiteral("FFFFFFFF")), 0xFFFFFFFFu);
    EXPECT_EQ(JobHexField(QStringLiteral("000000001")), 1u);
    EXPECT_EQ(JobHex64Field(QStringLiteral("12 34 56 78 9A BC DE F0")), 0x123456789ABCDEF0ull);
    EXPECT_EQ(JobDecimalField(QStringLiteral("99999999")), 99999999);
}

// ---------------------------------------------------------------- family blocks

namespace {

struct FamilyCase {
    TImageFamily family;
    const char *name;
};

bool inRanges(int i, const std::vector<std::pair<int, int>> &ranges)
{
    for (auto [a, b] : ranges)
        if (i >= a && i <= b)
            return true;
    return false;
}

Bytes buildFamily(Fixture &f, TImageFamily family)
{
    Bytes b;
    QString err;
    EXPECT_TRUE(BuildFamilyImageParamBlock(f.state, f.s, family, b, &err)) << err.toStdString();
    EXPECT_EQ(b.size(), 4096u);
    return b;
}

// The fixture with what the families add: UICR range and bytes, AVR8 chip words, row 23, five
// option words, the RC calibration settings and the reserved step boxes.
void addFamilyFields(Fixture &f)
{
    AppState &st = f.state;
    st.gUicr.Start = 0x10001000;
    st.gUicr.End = 0x10001027;
    st.gUicr.Data.assign(40, 0x5A);
    st.gAvrChipWords = {0x1E95, 0x0F00, 0x0080, 0x0004, 0x1234};
    st.gChipParam23 = 0x23;
    TChipRecord &c = st.gChip;
    c.OptionWordCount = 5;
    for (int i = 0; i < 32; ++i) {
        c.OptionOffset[std::size_t(i)] = std::uint8_t(i < 5 ? 4 * i : 0);
        c.OptionValues[std::size_t(i)] = std::uint8_t(0xC0 + i);
        st.gOptionBytes[std::size_t(i)] = std::uint8_t(0x60 + i);
    }
    f.s.step(17).checked = true;
    f.s.step(18).checked = true;
    f.s.step(18).enabled = false;
    f.s.avrRcIndexes = {3, 1, 5, 7, 1};
    f.s.avrRcTexts = {QStringLiteral("12"), QStringLiteral("1FF"), QStringLiteral("0"), QStringLiteral("0800FFF0")};
    f.s.avrSerialTarget = 1;
    f.s.avrFuseText1 = QStringLiteral("FF9962");
    f.s.avrFuseText2 = QStringLiteral("FDDE62");
    f.s.avrLockText = QStringLiteral("3C");
}

} // namespace

// Each family's block is the generic block of the same settings but for its own fields, and
// building it again (also after other blocks) gives the same bytes.
TEST(FamilyBlocks, DifferFromTheGenericBlockOnlyInTheirFields)
{
    const FamilyCase cases[] = {{TImageFamily::Nrf5, "NRF5"},
                                {TImageFamily::Cc25, "CC25"},
                                {TImageFamily::Avr8, "AVR8"},
                                {TImageFamily::Pic, "PIC"}};
    for (const FamilyCase &fc : cases) {
        SCOPED_TRACE(fc.name);
        Fixture f;
        addFamilyFields(f);
        const Bytes generic = f.build();
        const Bytes b = buildFamily(f, fc.family);
        const auto ranges = FamilyBlockRanges(fc.family);
        int differing = 0;
        for (int i = 0; i < 4096; ++i) {
            if (inRanges(i, ranges)) {
                differing += b[std::size_t(i)] != generic[std::size_t(i)];
                continue;
            }
            EXPECT_EQ(b[std::size_t(i)], generic[std::size_t(i)]) << "byte " << i;
        }
        EXPECT_GT(differing, 0);
        // Nothing of an earlier block leaks into the next one.
        f.build();
        EXPECT_EQ(buildFamily(f, fc.family), b);

        const auto le32 = [&](int at) { return GetLe32(b.data() + at); };
        const auto zero = [&](int from, int to) {
            for (int i = from; i <= to; ++i)
                if (b[std::size_t(i)] != 0)
                    return false;
            return true;
        };
        EXPECT_TRUE(zero(432, 443));
        EXPECT_TRUE(zero(449, 465));
        switch (fc.family) {
        case TImageFamily::Nrf5:
        case TImageFamily::Cc25:
            EXPECT_EQ(le32(20), fc.family == TImageFamily::Nrf5 ? 40u : 0x31323334u);
            EXPECT_EQ(le32(416), fc.family == TImageFamily::Nrf5 ? 0x10001000u : 0x1FFF7000u);
            EXPECT_EQ(le32(420), fc.family == TImageFamily::Nrf5 ? 0x10001027u : 0x1FFF71FFu);
            EXPECT_EQ(b[161], 0);
            EXPECT_EQ(b[509], 0);
            EXPECT_TRUE(zero(647, 654));
            EXPECT_TRUE(zero(1984, 2239));
            EXPECT_TRUE(zero(3328, 3391));
            EXPECT_EQ(b[81], 0);
            break;
        case TImageFamily::Avr8: {
            EXPECT_EQ(b[81], 0xFF);
            EXPECT_EQ(b[82], 0x00);   // checked but disabled
            EXPECT_EQ(Bytes(b.begin() + 372, b.begin() + 385),
                      (Bytes{3, 1, 5, 7, 1, 0x12, 0xFF, 0x00, 0xF0, 0xFF, 0x00, 0x08, 1}));
            EXPECT_EQ(b[509], 5);
            EXPECT_EQ(Bytes(b.begin() + 688, b.begin() + 698),
                      (Bytes{0x95, 0x1E, 0x00, 0x0F, 0x80, 0x00, 0x04, 0x00, 0x34, 0x12}));
            // Five option words: the extended fuse too; low, high, extended, lock.
            EXPECT_EQ(Bytes(b.begin() + 1984, b.begin() + 1988), (Bytes{0x62, 0x99, 0xFF, 0xC3}));
            EXPECT_EQ(b[2015], 0xC0 + 31);
            EXPECT_TRUE(zero(2016, 2047));
            EXPECT_EQ(Bytes(b.begin() + 2048, b.begin() + 2053), (Bytes{0x62, 0xDE, 0xFD, 0x3C, 0x64}));
            EXPECT_EQ(b[2079], 0x60 + 31);
            EXPECT_TRUE(zero(2080, 2239));
            EXPECT_EQ(b[161], generic[161]);
            break;
        }
        case TImageFamily::Pic:
            EXPECT_EQ(b[81], 0xFF);
            EXPECT_EQ(b[161], 0);
            EXPECT_EQ(b[162], 0x23);
            EXPECT_EQ(b[509], 5);
            EXPECT_EQ(Bytes(b.begin() + 1984, b.begin() + 2000), Bytes(f.state.gChip.OptionValues.begin(),
                                                                      f.state.gChip.OptionValues.begin() + 16));
            EXPECT_TRUE(zero(2000, 2047));
            EXPECT_EQ(Bytes(b.begin() + 2048, b.begin() + 2053), (Bytes{0x60, 0x61, 0x62, 0x63, 0x64}));
            EXPECT_TRUE(zero(2053, 2111));
            for (int i = 0; i < 5; ++i)
                EXPECT_EQ(le32(2112 + 4 * i), 0x1FFFF800u + 4 * std::uint32_t(i));
            EXPECT_TRUE(zero(2132, 2239));
            EXPECT_TRUE(zero(3328, 3391));
            break;
        }
    }
}

// A fuse or lock text that is not a number: the builder raises the conversion error; the
// download preparation refuses it before anything is locked.
TEST(FamilyBlocks, BadAvrFuseTextIsAConversionError)
{
    Fixture f;
    addFamilyFields(f);
    f.s.avrLockText = QString();
    Bytes b;
    EXPECT_THROW(BuildFamilyImageParamBlock(f.state, f.s, TImageFamily::Avr8, b, nullptr), EJobConvertError);
    f.state.gChipFamily2 = QStringLiteral("AVR8");
    f.s.avrFuseText2 = QStringLiteral("FF99X2");
    f.s.avrLockText = QStringLiteral("FF");
    f.state.gOptionBytes[0] = 0x11;
    FakeDownloadChecks checks;
    try {
        PrepareDownload(f.state, f.s, checks);
        ADD_FAILURE() << "no conversion error";
    } catch (const EJobConvertError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("'$FF99X2' is not a valid integer value"));
    }
    EXPECT_EQ(f.state.gOptionBytes[0], 0x11);
    EXPECT_FALSE(f.state.gBusy);
}
