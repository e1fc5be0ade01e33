// The programmer's information sector, as a disk (or a remote site) delivers it.
#include "DeviceInfo.h"

#include <QList>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    DeviceInfoRecord r;
    if (ParseDeviceInfo(data, size, &r)) {
        // Everything the labels use must be within bounds and sane.
        if (r.ModelName.size() > 14 || r.ProgrammerMcu.size() > 16)
            __builtin_trap();
        if (ClampChannelCount(r.ChannelCountByte) < 1 || ClampChannelCount(r.ChannelCountByte) > 4)
            __builtin_trap();
        // The model name as the label shows it: as many characters, each printable.
        const QString shown = PrintableDeviceText(r.ModelName);
        if (shown.size() != r.ModelName.size())
            __builtin_trap();
        for (const char32_t c : shown.toUcs4())
            if (!QChar::isPrint(c))
                __builtin_trap();
    }
    return 0;
}
