/*
 * Builds the image parameter block, a fixed layout of fields at byte offsets, from the chip
 * record, the data totals in AppState and the job settings. fillCommon clears the block and writes
 * the shared fields, fillStepsAndFile adds the step list and file name, and the generic, STM8 and
 * family builders then add or overwrite their own. The order matters, since a later write replaces
 * an earlier one at the same offset. Each builder works on a local buffer and moves it into the
 * caller's block at the end, so a failed build leaves that block unchanged.
 */
#include "ImageParamBlock.h"

#include "AppState.h"
#include "AvrFuses.h"
#include "CodePage.h"
#include "Crc32.h"
#include "TransferCodec.h"
#include "Waiter.h"

#include <QFileInfo>

#include <algorithm>
#include <cstring>

namespace {

// The length byte is at 870 and the word pairs start at 896, which leaves 871..895.
constexpr int kAliasMax = 25;
constexpr int kModelNameMax = 47;       // 977..1023
constexpr int kFileNameMax = 40;
constexpr int kStepStride = 30;
// An entry of 30 bytes spends one on the code and one on the caption length.
constexpr int kStepCaptionMax = 28;     // caption bytes an entry has room for
constexpr int kOtpPagesMax = 17;        // 449..465
constexpr int kPageMaskOffset = 1458;
// The mask ends where the option values begin: 526 bytes, one bit per page, so 4208 pages.
constexpr int kPageMaskMax = 1984 - kPageMaskOffset;

QString unfit(const JobSettings &s, const QString &what)
{
    return QStringLiteral("芯片型号 %1 无法生成镜像参数: %2").arg(s.modelName, what);
}

// One custom-algorithm line of 16 bytes.
void putKeyLine(std::uint8_t *p, const AppState &state, const JobSettings &s, int k)
{
    // Layout of a line: the enable flag, five pairs of operation and operand in 1..10, the target
    // address in 11..14 and a zero. Operands are cut to their low byte.
    p[0] = s.keyRowChecks[std::size_t(k)] ? 0xFF : 0x00;
    for (int op = 0; op < 5; ++op) {
        p[1 + 2 * op] = std::uint8_t(s.keyOps[std::size_t(op)][std::size_t(k)]);
        // The operand columns start at keyEdits[1]; column 0 is not stored from here, and the
        // target address comes from the AppState instead.
        p[2 + 2 * op] = std::uint8_t(JobHexField(s.keyEdits[std::size_t(op + 1)][std::size_t(k)]));
    }
    PutLe32(p + 11, state.gKeyTargetAddresses[std::size_t(k)]);
    p[15] = 0;
}

// Writes a length byte and then the text, without a terminator. Nothing is checked here: the
// caller must have cut the text to its field, or the copy runs into the next one.
void putText(std::uint8_t *lengthByte, const QByteArray &bytes)
{
    *lengthByte = std::uint8_t(bytes.size());
    std::memcpy(lengthByte + 1, bytes.constData(), std::size_t(bytes.size()));
}

QString bareFileName(const QString &path)
{
    QString p = path;
    // Backslashes are converted first because QFileInfo takes them as separators only on Windows:
    // "C:\fw\a.bin" gives "a.bin".
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QFileInfo(p).fileName();
}

// The parts that every builder fills the same way, in the order of the field map. generic
// selects the fields the STM8 builder leaves out.
bool fillCommon(const AppState &state, const JobSettings &s, std::uint8_t *b, bool generic,
                QString *error)
{
    const TChipRecord &c = state.gChip;
    // Must come first: any field a builder skips, and the unused end of each text, then reads as
    // 0.
    std::memset(b, 0, kImageParamBlockSize);
    std::memset(b + 1024, 0xFF, 12);

    b[1] = 0x10;
    PutLe32(b + 4, state.gFlashUsed);
    b[10] = 0xD1;
    PutLe32(b + 12, state.gEepromUsed);
    b[18] = 0xD5;
    PutLe32(b + 20, state.gOtpromUsed);
    PutLe32(b + 24, state.gFlashChecksum);
    PutLe32(b + 28, state.gEepromChecksum);
    PutLe32(b + 32, state.gOtpromChecksum);
    PutLe32(b + 36, state.gOptionChecksum);

    // Step flags 64..80 (78 is the channel enable, set per channel).
    static const int kFlagBox[17] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 16, 1};
    // Byte 64 + i takes the step numbered kFlagBox[i]: byte 64 follows step 2 and byte 80 follows
    // step 1. The 0 entry at i = 14 leaves byte 78 clear.
    for (int i = 0; i < 17; ++i)
        if (kFlagBox[i] != 0)
            b[64 + i] = s.step(kFlagBox[i]).on() ? 0xFF : 0x00;

    b[96] = s.uidAsSerial.on() ? 0xFF : 0x00;
    b[97] = std::uint8_t(s.serialIncrementIndex);
    // An empty serial address reaches here only with the serial step off (the download's checks
    // refuse it otherwise; a project may leave the field empty): it stores 0.
    PutLe32(b + 98, s.serialAddressText.trimmed().isEmpty() ? 0u : JobHexField(s.serialAddressText));
    // Twelve is the room between 102 and the next field at 114.
    const int n = std::clamp(state.gSerialByteCount, 0, 12);
    std::memcpy(b + 102, state.gSerialBytes.data(), std::size_t(n));
    b[114] = s.externalKeyDevice ? 0xFF : 0x00;
    for (int k = 0; k < 3; ++k)
        b[115 + k] = s.randomAreaEnabled[std::size_t(k)] ? 0xFF : 0x00;
    b[146] = s.autoProgram ? 0xFF : 0x00;
    b[147] = std::uint8_t(s.voltageIndex);
    b[148] = s.swdEncryption.on() ? 0xFF : 0x00;
    b[149] = std::uint8_t(state.gSerialByteCount);
    b[150] = s.serialBigEndian.on() ? 0xFF : 0x00;

    // Time stamp "yyyymmddhhnnss" as seven decimal pairs.
    const QString stamp = platform::waiter().now().toString(QStringLiteral("yyyyMMddhhmmss"));
    // 2024-03-07 09:05:00 is stored as 20, 24, 3, 7, 9, 5, 0, the form ImageUpdateTime reads back.
    for (int i = 0; i < 7; ++i)
        b[153 + i] = std::uint8_t(stamp.mid(2 * i, 2).toInt());
    b[160] = 28;
    b[161] = s.socket.on() ? 0xFF : 0x00;
    b[163] = s.showFileName.on() ? 0xFF : 0x00;
    for (int k = 0; k < 12; ++k)
        putKeyLine(b + 176 + 16 * k, state, s, k);

    PutLe32(b + 400, c.FlashStart);
    PutLe32(b + 404, c.FlashEnd);
    PutLe32(b + 408, c.EepromStart);
    PutLe32(b + 412, c.EepromEnd);
    PutLe32(b + 416, c.OtpromStart);
    PutLe32(b + 420, c.OtpromEnd);

    if (generic) {
        // The HC32 read-protection key: 24 hexadecimal digits, missing digits count as F.
        QString key = state.gHc32LockKey.left(24);
        // A key of "1234" is stored as 0x12, 0x34 and ten bytes of 0xFF.
        key += QString(24 - key.size(), QLatin1Char('F'));
        for (int i = 0; i < 12; ++i)
            b[432 + i] = std::uint8_t(JobHexField(key.mid(2 * i, 2)));
        if (c.OtpromEnd != 0) {
            const int pages = int(s.otpPages.size());
            // Pages past the 17th are tolerated while unselected. A selected one stops the build,
            // because leaving it out silently would lose the user's choice.
            for (int i = kOtpPagesMax; i < pages; ++i)
                if (s.otpPages[std::size_t(i)]) {
                    *error = unfit(s, QStringLiteral("OTP 页 %1 超出镜像参数块的 %2 页").arg(i + 1).arg(kOtpPagesMax));
                    return false;
                }
            for (int i = 0; i < std::min(pages, kOtpPagesMax); ++i)
                b[449 + i] = s.otpPages[std::size_t(i)] ? 1 : 0;
        }
        PutLe32(b + 466, c.ChipParam30);
        PutLe32(b + 470, c.ChipParam25);
        PutLe32(b + 474, c.ChipParam26);
        PutLe32(b + 478, c.ChipParam27);
    }
    // DecodeChannelSetting needs these positions to recover the channel key, so they must be the
    // ones the key was encoded with.
    EncodeCheckPositions({state.gCheckPositions[0], state.gCheckPositions[1], state.gCheckPositions[2]},
                         b + 482);
    if (generic) {
        PutLe32(b + 492, c.ChipParam24);
        PutLe32(b + 496, c.ChipParam32);
        b[500] = c.ChipParam33;
        PutLe16(b + 501, c.PageSize);
        PutLe16(b + 503, c.PageCount);
    }
    // Ends at 508; byte 509 is left for the option length that each builder sets itself.
    PutLe32(b + 505, c.ChipParam29);
    for (int i = 0; i < 6; ++i)
        PutLe32(b + 510 + 4 * i, JobHexField(s.randomAreaTexts[std::size_t(i)]));

    PutLe32(b + 642, std::uint32_t(JobDecimalField(s.countText)));
    b[646] = c.BlankByte;
    if (generic) {
        PutLe32(b + 647, c.ChipParam36);
        PutLe32(b + 651, c.ChipParam37);
    }
    PutLe32(b + 656, state.gChipParam42);
    PutLe32(b + 660, state.gChipParam43);
    PutLe32(b + 664, state.gChipParam44);

    putText(b + 870, platform::codepage::fromUnicodeCut(s.alias, kAliasMax));
    // These 80 bytes fill 896..975 exactly, up to the length byte of the model name.
    std::memcpy(b + 896, c.WordPairs.data(), 80);
    putText(b + 976, platform::codepage::fromUnicodeCut(s.modelName, kModelNameMax));

    // This cut counts bytes and does not look for a character boundary; BuildImageDescription
    // already delivers text within the limit.
    const int d = std::min<int>(int(s.description.size()), 200);
    PutLe16(b + 1056, std::uint32_t(d));
    std::memcpy(b + 1058, s.description.constData(), std::size_t(d));
    PutLe16(b + 1358, std::uint32_t(s.imageNumber));
    PutLe32(b + 1360, ImagePasswordCheckValue(s.password, state.gCheckPositions));

    const std::vector<std::uint8_t> &mask = state.gPageEraseMask;
    // Mask bytes beyond the field may be zero, but a set bit there is an error, since that page
    // would otherwise be missing from the erase list. The message names the first page of the
    // byte: index 526 gives page 4208.
    for (std::size_t i = kPageMaskMax; i < mask.size(); ++i)
        if (mask[i] != 0) {
            *error = unfit(s, QStringLiteral("擦除页 %1 超出镜像参数块的 %2 页").arg(i * 8).arg(kPageMaskMax * 8));
            return false;
        }
    // An empty vector may return a null pointer, which memcpy must not be given even for a length
    // of 0.
    if (!mask.empty())
        std::memcpy(b + kPageMaskOffset, mask.data(), std::min<std::size_t>(mask.size(), kPageMaskMax));
    return true;
}

void fillStepsAndFile(const AppState &state, std::uint8_t *b)
{
    // Sixteen entries of 30 bytes from 2293 end at 2772, well before the file name at 2896.
    const int count = std::clamp(state.gStepCount, 0, 16);
    b[2292] = std::uint8_t(count);
    for (int k = 0; k < count; ++k) {
        const auto &rec = state.gStepList[std::size_t(k)].Bytes;
        std::uint8_t *e = b + 2293 + kStepStride * k;
        e[0] = rec[0];
        // A step record holds the code, the caption length and the caption; the length is limited
        // before the copy so that a bad value cannot read past the text, then cut again to what an
        // entry holds.
        const int len = std::min<int>(rec[1], 31);
        const QByteArray caption = platform::codepage::cutBytes(
            QByteArray(reinterpret_cast<const char *>(rec.data() + 2), len), kStepCaptionMax);
        putText(e + 1, caption);
    }
    putText(b + 2896, platform::codepage::fromUnicodeCut(bareFileName(state.gFlashFilePath), kFileNameMax));
}

} // namespace

// Gathers the chip's single option bytes into groups of four consecutive addresses, in two
// parallel images: the chip's values and the bytes to be programmed. The second pass then fills
// the bytes that depend on others. *out is written only on success.
bool BuildOptionByteLayout(const TChipRecord &chip, const std::uint8_t *optionBytes,
                           TOptionByteLayout *out, QString *error)
{
    TOptionByteLayout l;
    // Bytes of a group that no option entry covers keep the erased value.
    l.gOptionValues.fill(chip.OptionEraseByte);
    l.gOptionByteImage.fill(chip.OptionEraseByte);
    struct Group { std::uint8_t type = 0, mode = 0; };
    std::array<Group, kOptionGroupsMax> groups{};
    int count = 0;
    const std::uint32_t base = chip.OptionBaseAddress;
    const int words = std::min<int>(chip.OptionWordCount, 32);
    for (int i = 0; i < words; ++i) {
        const std::uint32_t o = chip.OptionOffset[std::size_t(i)];
        bool open = false;
        // A group starts at a multiple of four from the base. With offsets 0, 2, 6 the first two
        // share group 0, and 6 opens group 1 at base + 4.
        std::uint32_t address = base + (o & ~3u);
        if (i == 0) {
            open = true;
        } else if (o % 4 == 0) {
            open = true;
            // An aligned offset opens a new group even if it repeats the previous one.
            address = base + o;
        } else if (std::uint32_t(base + o - l.gOptionWordAddresses[std::size_t(count - 1)]) > 4) {
            open = true;
        }
        if (open) {
            // Refused before the group arrays would be overrun.
            if (count == kOptionGroupsMax) {
                if (error)
                    *error = QStringLiteral("配置字需要超过 %1 组 (配置字 %2, 地址 0x%3)")
                                 .arg(kOptionGroupsMax).arg(i).arg(base + o, 0, 16);
                return false;
            }
            l.gOptionWordAddresses[std::size_t(count)] = address;
            // The entry that opens a group decides its type and mode; the settings of later
            // entries in it are not looked at.
            groups[std::size_t(count)] = {chip.OptionAux2[std::size_t(i)], chip.OptionAux1[std::size_t(i)]};
            ++count;
        }
        // Group number times four plus the place inside the group: offset 6 in group 1 lands at
        // index 6. If offsets are skipped the images stay packed, and the address list tells where
        // each group belongs.
        const std::size_t at = std::size_t(4 * (count - 1) + int(o % 4));
        l.gOptionValues[at] = chip.OptionValues[std::size_t(i)];
        l.gOptionByteImage[at] = optionBytes[i];
    }
    l.gOptionImageLength = 4 * count;
    for (int g = 0; g < count; ++g) {
        for (auto *img : {l.gOptionValues.data(), l.gOptionByteImage.data()}) {
            std::uint8_t *v = img + 4 * g;
            const Group gr = groups[std::size_t(g)];
            // Type 1 derives bytes 1 and 3 from 0 and 2, type 2 derives bytes 2 and 3 from 0 and
            // 1. Mode 0 sets them to the erased value, mode 1 to the complement, so 0xA5 is paired
            // with 0x5A. Other combinations stay as gathered.
            if (gr.type == 1 && gr.mode == 0) {
                v[1] = v[3] = chip.OptionEraseByte;
            } else if (gr.type == 1 && gr.mode == 1) {
                v[1] = std::uint8_t(~v[0]);
                v[3] = std::uint8_t(~v[2]);
            } else if (gr.type == 2 && gr.mode == 0) {
                v[2] = v[3] = chip.OptionEraseByte;
            } else if (gr.type == 2 && gr.mode == 1) {
                v[2] = std::uint8_t(~v[0]);
                v[3] = std::uint8_t(~v[1]);
            }
        }
    }
    *out = l;
    return true;
}

std::uint32_t ImagePasswordCheckValue(const QString &password, const std::array<std::uint8_t, 3> &p)
{
    const std::uint32_t p0 = p[0], p1 = p[1], p2 = p[2];
    // Positions 1, 2, 3 pack to 0x010203, and the complement 0xFFFEFDFC is stored for an image
    // without a password.
    if (password.isEmpty())
        return ~((p0 << 16) + (p1 << 8) + p2);
    // The limit is 18 bytes, not characters, in the code page. A split character does no harm
    // because the bytes only enter the checksum.
    const QByteArray bytes = platform::codepage::fromUnicode(password).left(18);
    // The sum wraps at 32 bits. Positions 1, 2, 3 add 0x10005 to the checksum.
    return Crc32(bytes.constData(), bytes.size()) + (p0 << 16) + p1 + p2;
}

bool BuildImageParamBlock(const AppState &state, const JobSettings &settings,
                          std::vector<std::uint8_t> &block, QString *error)
{
    QString dummy;
    QString &err = error ? *error : dummy;
    TOptionByteLayout layout;
    // Done before the block is allocated, as it can fail; the reason it returns is then wrapped in
    // a message naming the chip model.
    if (!BuildOptionByteLayout(state.gChip, state.gOptionBytes.data(), &layout, &err)) {
        err = unfit(settings, err);
        return false;
    }
    std::vector<std::uint8_t> b(kImageParamBlockSize);
    if (!fillCommon(state, settings, b.data(), true, &err))
        return false;
    b[509] = std::uint8_t(layout.gOptionImageLength);
    // Both images are copied in full, whatever the length in byte 509 says; unused groups hold the
    // erased value.
    std::memcpy(b.data() + 1984, layout.gOptionValues.data(), 64);
    std::memcpy(b.data() + 2048, layout.gOptionByteImage.data(), 64);
    for (int i = 0; i < 32; ++i)
        PutLe32(b.data() + 2112 + 4 * i, layout.gOptionWordAddresses[std::size_t(i)]);
    fillStepsAndFile(state, b.data());
    for (int k = 0; k < 4; ++k)
        putKeyLine(b.data() + 3328 + 16 * k, state, settings, 12 + k);
    block = std::move(b);
    return true;
}

bool BuildStm8ImageParamBlock(const AppState &state, const JobSettings &settings,
                              std::vector<std::uint8_t> &block, QString *error)
{
    QString dummy;
    QString &err = error ? *error : dummy;
    const TStm8ChipRecord &s8 = state.gStm8Chip;
    std::vector<std::uint8_t> b(kImageParamBlockSize);
    std::uint8_t *p = b.data();
    if (!fillCommon(state, settings, p, false, &err))
        return false;
    for (int i = 0; i < 5; ++i)
        PutLe16(p + 440 + 2 * i, s8.Params[std::size_t(i)]);
    p[450] = std::uint8_t(s8.ModelClass);
    const TOptionValueRow &row0 = state.gOptionValueTable[0];
    // The first table row may be shorter than two values; a missing one is stored as 0.
    p[451] = row0.Values.size() > 0 ? row0.Values[0] : 0;
    p[452] = row0.Values.size() > 1 ? row0.Values[1] : 0;
    PutLe16(p + 453, s8.OptionByteAddress);
    p[455] = s8.OptionByteCount;
    PutLe32(p + 496, s8.Params[5]);
    p[500] = 12;
    PutLe16(p + 501, s8.Params[6]);
    p[509] = s8.OptionWordCount;
    for (int j = 0; j < 18; ++j)
        p[578 + j] = s8.OptionCode[std::size_t(j)] == 1 ? 0xFF : 0x00;
    std::memcpy(p + 1984, s8.OptionValues.data(), 32);
    std::memcpy(p + 2048, state.gOptionBytes.data(), 32);
    // Addresses take two bytes each here, against four in the generic block, so the 18 entries end
    // at 2147.
    for (int j = 0; j < 18; ++j)
        PutLe16(p + 2112 + 2 * j, s8.OptionAddress[std::size_t(j)]);
    fillStepsAndFile(state, p);
    block = std::move(b);
    return true;
}

// Lists the bytes in which a family's block can differ from the generic one. It mirrors the writes
// of BuildFamilyImageParamBlock, so a field added or removed there has to be changed here too.
std::vector<std::pair<int, int>> FamilyBlockRanges(TImageFamily family)
{
    // Inclusive byte ranges.
    switch (family) {
    case TImageFamily::Nrf5:
        return {{20, 23}, {161, 161}, {416, 423}, {432, 443}, {449, 465}, {509, 509}, {647, 654},
                {1984, 2239}, {3328, 3391}};
    case TImageFamily::Cc25:
        return {{161, 161}, {432, 443}, {449, 465}, {509, 509}, {647, 654}, {1984, 2239}, {3328, 3391}};
    case TImageFamily::Avr8:
        return {{81, 82}, {372, 384}, {432, 443}, {449, 465}, {509, 509}, {688, 697}, {1984, 2239}};
    case TImageFamily::Pic:
        return {{81, 82}, {161, 162}, {432, 443}, {449, 465}, {509, 509}, {647, 654}, {1984, 2239},
                {3328, 3391}};
    }
    return {};
}

// Fills a complete generic block first and then clears and rewrites the family's fields. It can
// fail in two ways: false with a text in *error, or, for unreadable AVR fuse texts, an
// EJobConvertError, so callers must handle both.
bool BuildFamilyImageParamBlock(const AppState &state, const JobSettings &settings, TImageFamily family,
                                std::vector<std::uint8_t> &block, QString *error)
{
    QString dummy;
    QString &err = error ? *error : dummy;
    const TChipRecord &c = state.gChip;
    // AVR8: the fuse and lock texts first; a bad one stops the build before anything is made.
    TAvrFuseBytes fuses;
    if (family == TImageFamily::Avr8) {
        QString bad;
        if (!AvrFuseBytesFromTexts(c.OptionWordCount, settings.avrFuseText1, settings.avrFuseText2,
                                   settings.avrLockText, &fuses, &bad))
            throw EJobConvertError(QLatin1Char('$') + bad);
    }
    // The OTP page bytes are not written for these families.
    JobSettings s = settings;
    // Clearing the list in a copy also keeps fillCommon from refusing the job over a page past the
    // 17th; the caller's settings are untouched.
    s.otpPages.clear();
    std::vector<std::uint8_t> blk(kImageParamBlockSize);
    std::uint8_t *b = blk.data();
    if (!fillCommon(state, s, b, true, &err))
        return false;
    fillStepsAndFile(state, b);
    for (int k = 0; k < 4; ++k)
        putKeyLine(b + 3328 + 16 * k, state, s, 12 + k);

    // The family's own fields, over the generic ones.
    std::memset(b + 432, 0, 12);
    std::memset(b + 449, 0, 17);
    std::memset(b + 1984, 0, 2240 - 1984);
    const bool avr = family == TImageFamily::Avr8, pic = family == TImageFamily::Pic;
    if (avr || pic) {
        // These two flags follow the 17 that fillCommon writes and exist for AVR8 and PIC only.
        b[81] = s.step(17).on() ? 0xFF : 0x00;
        b[82] = s.step(18).on() ? 0xFF : 0x00;
        b[509] = c.OptionWordCount;
    } else {
        b[509] = 0;
    }
    if (!avr) {
        b[161] = 0;
        std::memset(b + 647, 0, 8);
        std::memset(b + 3328, 0, 64);
    }
    switch (family) {
    case TImageFamily::Nrf5:
        // The UICR size and bounds replace the OTPROM size and bounds that fillCommon put at the
        // same offsets.
        PutLe32(b + 20, std::uint32_t(state.gUicr.Data.size()));
        PutLe32(b + 416, state.gUicr.Start);
        PutLe32(b + 420, state.gUicr.End);
        break;
    case TImageFamily::Cc25:
        break;
    case TImageFamily::Avr8: {
        // The RC settings are packed without gaps: five indexes in 372..376, three single bytes in
        // 377..379, a 32-bit value in 380..383 and the serial target in 384.
        for (int i = 0; i < 5; ++i)
            b[372 + i] = std::uint8_t(s.avrRcIndexes[std::size_t(i)]);
        for (int i = 0; i < 3; ++i)
            b[377 + i] = std::uint8_t(JobHexField(s.avrRcTexts[std::size_t(i)]));
        PutLe32(b + 380, JobHexField(s.avrRcTexts[3]));
        b[384] = std::uint8_t(s.avrSerialTarget);
        for (int i = 0; i < 5; ++i)
            PutLe16(b + 688 + 2 * i, state.gAvrChipWords[std::size_t(i)]);
        // A copy, so the fuse values entered for this job override the first entries without
        // changing the chip record.
        std::array<std::uint8_t, 32> values = c.OptionValues;
        for (int i = 0; i < fuses.ValueCount; ++i)
            values[std::size_t(i)] = fuses.Values[std::size_t(i)];
        std::memcpy(b + 1984, values.data(), 32);
        std::memcpy(b + 2048, state.gOptionBytes.data(), 32);
        // Must follow the copy above: the bytes made from the fuse and lock texts replace the
        // first ones of gOptionBytes.
        for (int i = 0; i < fuses.ByteCount; ++i)
            b[2048 + i] = fuses.Bytes[std::size_t(i)];
        break;
    }
    case TImageFamily::Pic: {
        b[162] = state.gChipParam23;
        std::memcpy(b + 1984, c.OptionValues.data(), 16);
        const int count = std::min<int>(c.OptionWordCount, 32);
        std::memcpy(b + 2048, state.gOptionBytes.data(), std::size_t(count));
        // Each configuration word gets its own address here, without the grouping by four of
        // BuildOptionByteLayout.
        for (int i = 0; i < count; ++i)
            PutLe32(b + 2112 + 4 * i, c.OptionBaseAddress + c.OptionOffset[std::size_t(i)]);
        break;
    }
    }
    block = std::move(blk);
    return true;
}
