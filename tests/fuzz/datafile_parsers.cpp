// Fuzz target: the Intel HEX and S-record parsers (data import of both units and the option
// import) on arbitrary text. The first byte picks the parser; with bit 3 set the text is also
// parsed in small blocks as files are read, which must give the same records, result and line.
// No input raises out of a parser: a field that is no number is the format result of its line.
// Memory stays bounded: no allocation exceeds a small multiple of the input's size.
#include "AllocationLimit.h"
#include "appstate/AppState.h"
#include "fileimport/DataImport.h"
#include "fileimport/OptionImport.h"

#include <QBuffer>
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

// Records as a sink sees them, for comparing two parses.
class RecordLog : public hexrec::IRecordSink {
public:
    QByteArray log;
    int data(std::uint32_t address, const std::uint8_t *bytes, int length) override
    {
        log.append(reinterpret_cast<const char *>(&address), sizeof address);
        log.append(reinterpret_cast<const char *>(&length), sizeof length);
        log.append(reinterpret_cast<const char *>(bytes), length);
        // Stop at some records, as a window test would.
        return (address & 0xFF) == 0x5A ? hexrec::kAddressOutside : 0;
    }
};

struct Parse {
    QByteArray log;
    int result = -1;
    int line = -1;
};

Parse wholeText(hexrec::TRecordFormat format, const QByteArray &text)
{
    Parse p;
    RecordLog sink;
    p.result = hexrec::ParseRecords(format, std::span<const char>(text.constData(), std::size_t(text.size())),
                                    sink, p.line);
    p.log = sink.log;
    return p;
}

Parse inBlocks(hexrec::TRecordFormat format, QByteArray text, std::size_t blockSize)
{
    Parse p;
    RecordLog sink;
    QBuffer device(&text);
    device.open(QIODevice::ReadOnly);
    p.result = ParseRecordStream(format, device, sink, p.line, blockSize);
    p.log = sink.log;
    return p;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    AppState &st = fuzzState();  // the image buffer is made once, before the limit applies
    const fuzzlimit::Scope limit(size);
    const int selector = data[0];
    const QByteArray text(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const auto format = (selector & 1) ? hexrec::TRecordFormat::SRecord : hexrec::TRecordFormat::IntelHex;
    if (selector & 8) {
        const Parse a = wholeText(format, text);
        const Parse b = inBlocks(format, text, std::size_t(selector >> 4) + 1);
        if (a.log != b.log || a.result != b.result || a.line != b.line)
            __builtin_trap();
        return 0;
    }
    st.gFlashUsed = st.gEepromUsed = st.gOtpromUsed = std::uint32_t(selector) << 8;
    int line = 0;
    if (selector & 4) {
        static const std::vector<std::uint32_t> addresses{0x1FFFF800, 0x1FFFF802, 0x1FFFF804, 0x1FFFF80F};
        std::vector<std::uint8_t> options;
        const int r = ImportOptionRecords(format, text, addresses, 0xFF, options, line);
        if (options.size() != addresses.size() || (r != 1 && r != 3 && r != 4 && r != 5 && r != 255))
            __builtin_trap();
    } else {
        const TImportUnit unit = (selector & 2) ? TImportUnit::Stm8 : TImportUnit::Stm32;
        const int r = ImportRecordsText(st, unit, format, text, line);
        if (r != 1 && r != 2 && r != 3 && r != 4 && r != 5 && r != 255)
            __builtin_trap();
    }
    if (line < 0)
        __builtin_trap();
    return 0;
}
