// The remote programmer's record (".typ") as the drop box delivers it.
#include "RemoteUpdate.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

// An accepted record must come out within range whatever its bytes hold, so the parser has to
// settle bad field values itself.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    TRemoteDevice d;
    const bool ok = ParseRemoteRecord(bytes, &d);
    // Length alone decides: 79 bytes must be refused and 80 accepted, even if all are garbage.
    if (ok != (size >= 80))
        __builtin_trap();
    if (ok) {
        if (d.ChannelCount < 1 || d.ChannelCount > 4 || d.Model.size() > 14)
            __builtin_trap();
        for (const QChar c : d.Model)
            if (c.unicode() < 0x20)
                __builtin_trap();
    }
    return 0;
}
