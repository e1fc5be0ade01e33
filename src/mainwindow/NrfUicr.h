#pragma once
// nRF5 UICR fields without widgets: the model groups, the nRF51 and nRF52 fields read from and
// written to the UICR bytes (byte i is the UICR byte at Start + i), and the UICR text and sum.
// Offsets beyond the UICR bytes the chip database sized are skipped both ways.
#include <QString>
#include <cstdint>
#include <span>

namespace nrfuicr {

enum class TUicrGroup { Nrf51, Basic52, Extended52 };
TUicrGroup GroupOf(const QString &model);

// nRF51: list items are 0 (byte FF) or 1 (byte 00); -1 is no item.
struct TNrf51Fields {
    std::uint32_t Clenr0 = 0xFFFFFFFF;
    int Region0Protect = 0, AllProtect = 0, Xtal = 0;
    std::uint16_t Fwid = 0xFFFF;
    std::uint32_t BootloaderAddress = 0xFFFFFFFF;
};
// Bytes 0..23 rebuilt (the bytes without a field are FF).
void Nrf51ToBytes(const TNrf51Fields &f, std::span<std::uint8_t> bytes);
// The fields the bytes give; a list byte other than FF or 00 keeps the list's item of current.
TNrf51Fields Nrf51FromBytes(std::span<const std::uint8_t> bytes, const TNrf51Fields &current);

struct TNrf52Fields {
    int ResetPin[2] = {21, 21};
    bool Connected[2] = {false, false};
    int Approtect = 0, NfcPins = 0;
    int CpuTrace = 0, CpuBreakpoints = 0, ExtSupply = 0, RegOut0 = 7;  // extended models only
};
void Nrf52ToBytes(const TNrf52Fields &f, bool extended, std::span<std::uint8_t> bytes);
TNrf52Fields Nrf52FromBytes(std::span<const std::uint8_t> bytes, bool extended, const TNrf52Fields &current);

// The UICR text of a group ("FF FF ..." as the page and the main tab show it) and the sum of the
// same bytes.
QString UicrText(std::span<const std::uint8_t> bytes, TUicrGroup group);
std::uint32_t UicrSum(std::span<const std::uint8_t> bytes, TUicrGroup group);

} // namespace nrfuicr
