// What the update server sends: the host version file and the firmware update files.
#include "FirmwareUpdate.h"
#include "HostUpdate.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const THostVersionFile f = ParseHostVersionFile(bytes);
    if (f.HasVersion && (f.Release < -999 || f.Release > 9999))
        __builtin_trap();
    if (IsPlainAppName(f.AppName) && (f.AppName.contains(u'/') || f.AppName == QLatin1String("..")))
        __builtin_trap();
    // The release notes shown are bounded, however long the file is.
    if (f.Notes.size() > kHostNotesMaxChars + 64 || f.Notes.count(u'\r') > kHostNotesMaxLines + 1)
        __builtin_trap();
    std::uint16_t version = 0;
    if (CheckFirmwareFile(bytes, 64, &version) == TFirmwareCheck::Ok && (size < 8 || size > 64))
        __builtin_trap();
    return 0;
}
