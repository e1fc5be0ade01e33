#pragma once
// The programmer's 512-byte information sector (DeviceInfoRecord).
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>

struct DeviceInfoRecord {
    int ChannelCountByte = 0;        // byte 11 as stored
    std::uint32_t DeviceId = 0;      // bytes 12-15
    std::array<std::uint8_t, 12> ProgrammerId{};  // bytes 16-27
    QString ModelName;               // bytes 29.., at most 14 of the length byte 28
    std::uint16_t UiVersion = 0;     // bytes 44-45
    std::uint16_t VedarVersion = 0;  // bytes 46-47
    std::array<std::uint8_t, 32> KeyMaterial{};   // bytes 48-79, 8 per channel
    std::array<std::uint16_t, 4> CurrentImages{}; // stored number + 1 (16-bit wrap: FFFF -> 0)
    int DeviceType = 1;              // 2 when bytes 90/91 are 22/19
    QString ProgrammerMcu;           // bytes 256-271 without their zero bytes
};

constexpr int kDeviceInfoSize = 512;
extern const char kDeviceName[12];   // "TARVO-VEDAR" (11 bytes compared)

// Parses a sector. False when fewer than 512 bytes are given or bytes 0-10 are not the device
// name; every field is read within the 512 bytes.
bool ParseDeviceInfo(const std::uint8_t *sector, std::size_t length, DeviceInfoRecord *out);

// Text read from a device (a model name, an alias, a description) as it may be shown: every
// character that is not printable (line breaks, tabs, other control and format characters,
// separators, unpaired surrogates, unassigned code points) becomes '?', so a label or a
// report line stays one line of what was stored.
QString PrintableDeviceText(const QString &text);

// The channel count as the program uses it: the stored byte clamped to 1..4.
int ClampChannelCount(int count);
