// Fuzz target: the family data-file parsers (N76E and AVR8 single windows, nRF5 with its UICR
// bytes, TI CC, PIC8 with half-density EEPROM, configuration area and user IDs) on arbitrary
// files. The first byte picks the unit and the format; the rest is the file. Nothing may be
// written outside the data arrays, the UICR bytes, the configuration area or the user IDs,
// whose sizes must not change.
#include "appstate/AppState.h"
#include "fileimport/Avr8Import.h"
#include "fileimport/FamilyImport.h"
#include "fileimport/FileImportError.h"
#include "fileimport/N76eImport.h"
#include "fileimport/Nrf5xImport.h"
#include "fileimport/Pic8Import.h"
#include "fileimport/TiccImport.h"

#include <QFile>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>

namespace {

AppState &fuzzState()
{
    static AppState *st = new AppState;
    return *st;
}

void setUp(AppState &s, int unit)
{
    s.gChip = {};
    s.gChip.BlankByte = 0xFF;
    s.gChip.FlashEnd = 0x3FF;
    s.gChip.EepromStart = 0x4200;
    s.gChip.EepromEnd = 0x420F;
    s.gChip.OtpromStart = 0x10000;
    s.gChip.OtpromEnd = 0x1000F;
    s.gFlashSize = 0x400;
    s.gEepromSize = 0x10;
    s.gOtpromSize = 0x10;
    s.gFlashData.assign(0x400, 0xFF);
    s.gUicr = {};
    s.gPicConfigArea = {};
    s.gPicChip = {};
    if (unit == 2) {
        s.gChip.EepromEnd = s.gChip.OtpromEnd = 0;
        s.gEepromSize = s.gOtpromSize = 0;
        s.gUicr.Start = 0x10001000;
        s.gUicr.End = 0x1000101F;
        s.gUicr.Data.assign(0x20, 0xFF);
    }
    if (unit == 4) {
        s.gPicConfigArea.Start = 0x400E;
        s.gPicConfigArea.End = 0x400F;
        s.gPicChip.UserIdStart = 0x4000;
        s.gPicChip.UserIdEnd = 0x4007;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    static QTemporaryDir dir;
    const int selector = data[0];
    const int unit = (selector >> 1) % 5;
    const bool srec = selector & 1;
    const QString name = dir.filePath(srec ? QStringLiteral("f.s19") : QStringLiteral("f.hex"));
    {
        QFile f(name);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char *>(data + 1), qint64(size - 1));
    }
    AppState &st = fuzzState();
    setUp(st, unit);
    st.gFlashUsed = std::uint32_t(selector) << 4;
    std::uint32_t used = 0;
    int r = 0;
    try {
        switch (unit) {
        case 0:
            r = srec ? N76eImportSRecord(st, name, used, 0, 0x400) : N76eImportIntelHex(st, name, used, 0, 0x400);
            break;
        case 1:
            r = srec ? Avr8ImportSRecord(st, name, used, 0x4200, 0x4210) : Avr8ImportIntelHex(st, name, used, 0x4200, 0x4210);
            break;
        case 2:
            r = srec ? Nrf5xImportSRecord(st, name, st.gFlashData) : Nrf5xImportIntelHex(st, name, st.gFlashData);
            break;
        case 3:
            r = srec ? TiccImportSRecord(st, name, st.gFlashData) : TiccImportIntelHex(st, name, st.gFlashData);
            break;
        default:
            r = srec ? PicImportSRecord(st, name) : PicImportIntelHex(st, name);
            break;
        }
    } catch (const EFileImportError &) {
        return 0;
    }
    if (r != 1 && r != 2 && r != 3 && r != 4 && r != 5 && r != 255)
        __builtin_trap();
    if (st.gFlashData.size() != 0x400 || (unit == 2 && st.gUicr.Data.size() != 0x20)
        || (unit == 4 && st.gPicConfigArea.Data.size() != 2))
        __builtin_trap();
    return 0;
}
