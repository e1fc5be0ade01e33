// The read-back report of one channel from a stored parameter block and a per-channel block
// as a device delivers them (the input, zero-padded to 2 x 4096 bytes): every line of the
// report is printable text.
#include "ImageConfigReport.h"

#include <QList>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::array<std::uint8_t, 8192> in{};
    std::memcpy(in.data(), data, std::min(size, in.size()));
    std::array<TSetting, kReportChannels> settings{};
    settings[0] = DecodeChannelSetting(in.data(), in.data() + 4096);
    const TSetting &s = settings[0];
    if (s.name.size() > 25 || s.description.size() > 200 || s.descriptionLength > 200
        || s.serialNumber.size() > 16 || s.serialByteCount > 8 || s.remainingCount > 99999999u)
        __builtin_trap();
    const QStringList lines = BuildImageConfigReport(settings, 1, QStringLiteral("1号镜像"));
    if (lines.size() != 4 && lines.size() != 20)
        __builtin_trap();
    // Every line is one line of printable text, whatever the device stored.
    for (const QString &line : lines)
        for (const char32_t c : line.toUcs4())
            if (!QChar::isPrint(c))
                __builtin_trap();
    return 0;
}
