// Fuzz target: the Intel HEX and S-record parsers (data import of both units and the option
// import) on arbitrary text. The first byte picks the parser.
#include "appstate/AppState.h"
#include "fileimport/DataImport.h"
#include "fileimport/FileImportError.h"
#include "fileimport/OptionImport.h"

#include <QByteArray>
#include <cstddef>
#include <cstdint>

namespace {

AppState &fuzzState()
{
    static AppState *st = [] {
        auto *s = new AppState;
        s->gChip.FlashStart = 0x08000000;
        s->gChip.FlashEnd = 0x0800FFFF;
        s->gChip.EepromStart = 0x00000000;
        s->gChip.EepromEnd = 0x000003FF;
        s->gChip.OtpromStart = 0x1FFF7800;
        s->gChip.OtpromEnd = 0x1FFF7BFF;
        s->gFlashSize = 0x10000;
        s->gEepromSize = 0x400;
        s->gOtpromSize = 0x400;
        return s;
    }();
    return *st;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const int selector = data[0];
    const QByteArray text(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const auto format = (selector & 1) ? hexrec::TRecordFormat::SRecord : hexrec::TRecordFormat::IntelHex;
    AppState &st = fuzzState();
    st.gFlashUsed = st.gEepromUsed = st.gOtpromUsed = std::uint32_t(selector) << 8;
    int line = 0;
    try {
        if (selector & 4) {
            static const std::vector<std::uint32_t> addresses{0x1FFFF800, 0x1FFFF802, 0x1FFFF804, 0x1FFFF80F};
            std::vector<std::uint8_t> options;
            const int r = ImportOptionRecords(format, text, addresses, 0xFF, options, line);
            if (options.size() != addresses.size() || (r != 1 && r != 3 && r != 4 && r != 255))
                __builtin_trap();
        } else {
            const TImportUnit unit = (selector & 2) ? TImportUnit::Stm8 : TImportUnit::Stm32;
            const int r = ImportRecordsText(st, unit, format, text, line);
            if (r != 1 && r != 2 && r != 3 && r != 4 && r != 255)
                __builtin_trap();
        }
    } catch (const EConvertError &) {
    }
    if (line < 0)
        __builtin_trap();
    return 0;
}
