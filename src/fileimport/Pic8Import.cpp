/*
 * Imports PIC8 data files into the image buffer, the configuration area and the user IDs, and
 * computes the device checksums. importPic clears the loaded flags and runs the parser with a
 * PicSink, which sends each record to one destination according to its start address.
 * PicOpenFlashFile wraps this parse and a word-wise blank fill in a TStagedUnit for the common
 * open routine. The checksum functions work separately, from the editor's bytes and the option
 * bytes, masks and user IDs held in the state, so those must be up to date before they are called.
 */
#include "Pic8Import.h"

#include "DataImport.h"
#include "FamilyImport.h"
#include "OpenShared.h"
#include "OptionImport.h"
#include "hexeditor/HexBuffer.h"

#include <algorithm>
#include <cstring>

namespace {

// Both flags describe the latest import only: importPic clears them, PicSink sets them when it
// stores a record, and they are shared by the whole program, not kept per AppState.
bool gPicConfigLoaded = false;
bool gPicUserIdsLoaded = false;

struct PicWindow {
    std::uint32_t start = 0, end = 0;
    bool present = false;
};

// The destinations are tried in a fixed order and the first match takes the whole record. An
// address that lies in both the configuration area and the user ID range therefore goes to the
// configuration area alone. A record is not split between destinations.
class PicSink : public hexrec::IRecordSink {
public:
    PicSink(AppState &st, bool intelHex) : m_st(st), m_hex(intelHex) {}

    int data(std::uint32_t a, const std::uint8_t *bytes, int length) override
    {
        using namespace imagelayout;
        AppState &st = m_st;
        const TChipRecord &c = st.gChip;
        std::uint8_t *buf = st.gImageBuffer.data();
        // FLASH
        if (st.gFlashSize > 0 && a >= c.FlashStart && a <= c.FlashEnd)
            return region(a - c.FlashStart, bytes, length, 1, st.gFlashUsed, st.gFlashLoaded,
                          std::min<std::int64_t>(st.gFlashSize, kFlashMax), buf + kFlashOffset);
        // EEPROM: one byte per 16-bit word of the file.
        if (st.gEepromSize > 0 && c.EepromEnd > 0 && a >= c.EepromStart
            && std::uint64_t(a) <= std::uint64_t(c.EepromStart) + 2ull * std::uint64_t(st.gEepromSize))
            return region((a - c.EepromStart) / 2, bytes, length, 2, st.gEepromUsed, st.gEepromLoaded,
                          std::min<std::int64_t>(st.gEepromSize, kEepromMax), buf + kEepromOffset);
        // OTPROM
        if (st.gOtpromSize > 0 && a >= c.OtpromStart && a <= c.OtpromEnd)
            return region(a - c.OtpromStart, bytes, length, 1, st.gOtpromUsed, st.gOtpromLoaded,
                          std::min<std::int64_t>(st.gOtpromSize, kOtpromMax), buf + kOtpromOffset);
        // The configuration-word area and the user IDs: no used length, bounded by their bytes.
        TChipAuxRange &cfg = st.gPicConfigArea;
        if (cfg.End != 0 && a >= cfg.Start && a <= cfg.End) {
            // The offset is 64 bits wide so that adding the length cannot wrap. A record that
            // would run past the area is refused whole, before anything is copied.
            const std::uint64_t off = a - cfg.Start;
            if (off + std::uint64_t(length) > cfg.Data.size())
                return hexrec::kAddressOutside;
            std::copy_n(bytes, length, cfg.Data.begin() + std::ptrdiff_t(off));
            gPicConfigLoaded = true;
            return 0;
        }
        TPicChipRecord &p = st.gPicChip;
        if (p.UserIdEnd != 0 && a >= p.UserIdStart && a <= p.UserIdEnd) {
            const std::uint64_t off = a - p.UserIdStart;
            // The limit is the smaller of the array and the address range, whose end is inclusive:
            // 0x10 to 0x17 leaves room for 8 bytes.
            const std::uint64_t room = std::min<std::uint64_t>(p.UserIds.size(), std::uint64_t(p.UserIdEnd) - p.UserIdStart + 1);
            if (off + std::uint64_t(length) > room)
                return hexrec::kAddressOutside;
            std::copy_n(bytes, length, p.UserIds.begin() + std::ptrdiff_t(off));
            gPicUserIdsLoaded = true;
            return 0;
        }
        return hexrec::kAddressOutside;
    }

private:
    // stride 2 takes the first byte of every byte pair.
    int region(std::uint64_t offset, const std::uint8_t *bytes, int length, int stride, std::uint32_t &used,
               bool &loaded, std::int64_t capacity, std::uint8_t *base)
    {
        // In an Intel HEX file the first record for a region restarts its used length at zero. For
        // S-records the earlier length stays as the minimum, so it can only grow.
        if (m_hex && !loaded)
            used = 0;
        // An EEPROM record of 16 bytes at EepromStart + 0x20 arrives with offset 0x10 and stride
        // 2: n is 8, bytes 0, 2, 4 and so on are stored, and used becomes at least 0x18. An odd
        // last byte is dropped.
        const int n = length / stride;
        const std::uint64_t u = std::max<std::uint64_t>(used, offset + std::uint64_t(n));
        // The length is updated before the capacity test, so after a refused record it can exceed
        // the capacity although none of that record was written. It is capped to stay positive as
        // a signed 32-bit number.
        used = std::uint32_t(std::min<std::uint64_t>(u, 0x7FFFFFFF));
        if (std::int64_t(u) > capacity)
            return hexrec::kTooLarge;
        for (int i = 0; i < n; ++i)
            base[offset + std::uint64_t(i)] = bytes[i * stride];
        loaded = true;
        return 0;
    }

    AppState &m_st;
    bool m_hex;
};

int importPic(AppState &st, hexrec::TRecordFormat format, const QString &fileName, int &line)
{
    st.gFlashLoaded = st.gEepromLoaded = st.gOtpromLoaded = false;
    gPicConfigLoaded = false;
    gPicUserIdsLoaded = false;
    TChipAuxRange &cfg = st.gPicConfigArea;
    // End is inclusive, and an End of zero means that the model has no such area. Start 0x400E and
    // End 0x400F give 2 bytes.
    const std::size_t cfgSize = cfg.End != 0 && cfg.End >= cfg.Start ? std::size_t(cfg.End - cfg.Start + 1) : 0;
    // The model choice sizes the area (user IDs may share it); it only ever grows here.
    if (cfg.Data.size() < cfgSize)
        cfg.Data.resize(cfgSize, 0xFF);
    line = 0;
    // Saved first because the sink changes the live lengths during the parse. They are put back
    // only for a file without data; after other failures the lengths reached so far remain.
    const std::uint32_t used[3] = {st.gFlashUsed, st.gEepromUsed, st.gOtpromUsed};
    PicSink sink(st, format == hexrec::TRecordFormat::IntelHex);
    const int result = ParseRecordFile(format, fileName, sink, line);
    if (result == hexrec::kNoData) {
        // A file without data changes nothing.
        st.gFlashUsed = used[0];
        st.gEepromUsed = used[1];
        st.gOtpromUsed = used[2];
        st.gFlashLoaded = st.gEepromLoaded = st.gOtpromLoaded = false;
    }
    return result;
}

// Sums single bytes of the editor, then adds the masked configuration bytes twice, once for each
// state of the code protection bit. A set bit means protection off. With v and m 0xFF and cp 0x01,
// off gains 0xFF and on gains 0xFE. The flash sum goes into the high half only; the low half is
// the protected configuration plus the user IDs.
std::uint32_t byteWide(const AppState &st, const IHexBuffer &e)
{
    const std::int64_t n = e.GetDataSize();
    std::uint32_t p = 0;
    for (std::int64_t i = 0; i < n; ++i)
        p += e.GetDataByte(i);
    const std::uint8_t cp = std::uint8_t(1u << (st.gPicChip.CodeProtectBit & 7));
    std::uint32_t off = 0, on = 0;
    const int count = std::min<int>(st.gChip.OptionWordCount, 32);
    for (int k = 0; k < count; ++k) {
        const std::uint8_t v = st.gOptionBytes[std::size_t(k)];
        const std::uint8_t m = st.gPicChip.ConfigMasks[std::size_t(k)];
        const bool isCp = k == st.gPicChip.CodeProtectIndex;
        off += std::uint8_t((isCp ? (v | cp) : v) & m);
        on += std::uint8_t((isCp ? (v & ~cp) : v) & m);
    }
    // Each user ID byte adds just its low four bits, whereas PicChecksum packs four of them into
    // one word.
    std::uint32_t u = 0;
    for (std::uint8_t id : st.gPicChip.UserIds)
        u += id & 0x0F;
    return ((p + off) & 0xFFFF) << 16 | ((on + u) & 0xFFFF);
}

} // namespace

int PicImportIntelHex(AppState &state, const QString &fileName)
{
    return importPic(state, hexrec::TRecordFormat::IntelHex, fileName, familyImportState().gPicHexLineNumber);
}

int PicImportSRecord(AppState &state, const QString &fileName)
{
    return importPic(state, hexrec::TRecordFormat::SRecord, fileName, familyImportState().gPicHexLineNumber);
}

bool PicConfigLoaded()
{
    return gPicConfigLoaded;
}

bool PicUserIdsLoaded()
{
    return gPicUserIdsLoaded;
}

TOpenResult PicOpenFlashFile(AppState &st, IMainWindowFiles &w, const QString &fileName)
{
    openshared::TStagedUnit unit;
    unit.regionCount = 3;
    // The sink counts in the family state, so the counter is copied out to the line variable that
    // the common open routine uses. Both lambdas hold st by reference and must not outlive it.
    unit.parse = [&st](hexrec::TRecordFormat format, const QString &file, int &line) {
        const int r = importPic(st, format, file, familyImportState().gPicHexLineNumber);
        line = familyImportState().gPicHexLineNumber;
        return r;
    };
    unit.singleFill = [&st] {
        // 16-bit blank words: the blank byte, then the blank upper byte of a program word.
        std::uint8_t *b = st.gImageBuffer.data();
        const std::size_t n = st.gImageBuffer.size();
        const std::uint8_t lo = st.gChip.BlankByte, hi = std::uint8_t(st.gChipParam42 & 0xFF);
        // With BlankByte 0xFF and gChipParam42 0x3F the buffer becomes FF 3F FF 3F. The bound i +
        // 1 < n leaves an odd last byte untouched.
        for (std::size_t i = 0; i + 1 < n; i += 2) {
            b[i] = lo;
            b[i + 1] = hi;
        }
        // EEPROM is staged as one byte per cell, so the word pattern would leave the upper byte in
        // every second cell. This fill has to come after the loop, which covers the whole buffer.
        // A negative size is clamped to zero.
        const std::size_t e = std::size_t(std::clamp<std::int64_t>(st.gEepromSize, 0, imagelayout::kEepromMax));
        std::memset(b + imagelayout::kEepromOffset, lo, e);
    };
    return openshared::OpenStagedFile(st, w, fileName, unit);
}

bool PicOpenOptFile(AppState &state, IMainWindowFiles &window, const QString &fileName)
{
    // Option addresses therefore come from gChip's base and offsets, and the line counter is the
    // Stm32 one.
    return Stm32OpenOptFile(state, window, fileName);
}

std::uint32_t PicChecksum(const AppState &st, const IHexBuffer &e)
{
    const std::int64_t words = e.GetDataSize() / 2;
    std::uint32_t p = 0;
    // Words are low byte first: bytes 34 12 add 0x1234. An odd last byte is left out. Wrapping of
    // the 32-bit sum does not matter, since only its low 16 bits are used.
    for (std::int64_t i = 0; i < words; ++i)
        p += std::uint32_t(e.GetDataByte(2 * i)) | std::uint32_t(e.GetDataByte(2 * i + 1)) << 8;
    const std::uint8_t cp = std::uint8_t(1u << (st.gPicChip.CodeProtectBit & 7));
    const int cpIndex = st.gPicChip.CodeProtectIndex;
    std::uint32_t off = 0, on = 0;
    // At most 32 configuration bytes are used, taken in pairs as up to 16 words.
    const int words16 = std::min<int>(st.gChip.OptionWordCount, 32) / 2;
    for (int k = 0; k < words16; ++k) {
        std::uint8_t lo = st.gOptionBytes[std::size_t(2 * k)], hi = st.gOptionBytes[std::size_t(2 * k + 1)];
        const std::uint32_t mask = std::uint32_t(st.gPicChip.ConfigMasks[std::size_t(2 * k)])
                                   | std::uint32_t(st.gPicChip.ConfigMasks[std::size_t(2 * k + 1)]) << 8;
        auto word = [&](bool protect) {
            std::uint8_t l = lo, h = hi;
            // The reference falls to the high byte whenever the index is not the low one, so the
            // test below is what keeps words without the protection bit unchanged.
            std::uint8_t &b = cpIndex == 2 * k ? l : h;
            if (cpIndex == 2 * k || cpIndex == 2 * k + 1)
                b = protect ? std::uint8_t(b & ~cp) : std::uint8_t(b | cp);
            return (std::uint32_t(l) | std::uint32_t(h) << 8) & mask;
        };
        off += word(false);
        on += word(true);
    }
    const auto &ids = st.gPicChip.UserIds;
    // The low four bits of IDs 0, 2, 4 and 6 form one word: 1, 2, 3, 4 give 0x1234. UserIds needs
    // at least seven entries.
    const std::uint32_t u = std::uint32_t(ids[0] & 0x0F) << 12 | std::uint32_t(ids[2] & 0x0F) << 8
                            | std::uint32_t(ids[4] & 0x0F) << 4 | std::uint32_t(ids[6] & 0x0F);
    return ((p + off) & 0xFFFF) << 16 | ((on + u) & 0xFFFF);
}

std::uint32_t PicChecksumK40(const AppState &state, const IHexBuffer &e)
{
    return byteWide(state, e);
}

std::uint32_t PicChecksumK22(const AppState &state, const IHexBuffer &e)
{
    return byteWide(state, e);
}

std::uint32_t PicChecksumForModel(const AppState &state, const QString &model, const IHexBuffer &e)
{
    if (model.endsWith(QLatin1String("K40")))
        return PicChecksumK40(state, e);
    if (model.endsWith(QLatin1String("K22")))
        return PicChecksumK22(state, e);
    return PicChecksum(state, e);
}

QString PicChecksumText(std::uint32_t checksum)
{
    // Zero padding keeps the width fixed: 0x1A2B gives "00001A2B".
    return QStringLiteral("%1").arg(checksum, 8, 16, QLatin1Char('0')).toUpper();
}
