#pragma once
// The image stream: a whole download composed in memory for a programmer that the disk channel
// cannot reach (the remote update and the one-time file). Four 4096-byte channel block areas,
// then the FLASH, EEPROM and OTPROM (nRF5: UICR) bytes, all passed once through the transfer
// codec, with one CRC-32 over the result.
#include "DownloadPrepare.h"
#include "JobSettings.h"
#include "TransferCodec.h"

#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

class AppState;

// The programmer the stream is made for: its channel count (1..4) and its key material (8
// bytes per channel), as its own information sector or authorization code gives them.
struct TTargetDevice {
    int ChannelCount = 1;
    std::array<std::uint8_t, 32> KeyMaterial{};
};

struct TImageStream {
    std::vector<std::uint8_t> Bytes;   // the stored stream (codec form)
    std::uint32_t Crc = 0;             // gImageStreamCrc: CRC-32 of Bytes
    // Each channel's 16-byte key in codec form, as the block carries it.
    std::array<std::array<std::uint8_t, 16>, 4> ChannelKeys{};
};

constexpr std::size_t kStreamBlockAreas = 16384;

// The lengths of the stream's regions for the chosen chip: F, E and T (T the UICR byte count
// for an nRF5 chip without an OTPROM range).
struct TStreamRegions {
    std::size_t Flash = 0, Eeprom = 0, Otprom = 0;
    bool UicrAsOtprom = false;
    std::size_t total() const { return kStreamBlockAreas + Flash + Eeprom + Otprom; }
};
TStreamRegions ImageStreamRegions(const AppState &state);

// BuildImageStream. Runs the family's builder, completes one block per channel of the target
// (channel enable, serial number, key, block CRC) and composes the stream; the areas of the
// channels the target does not have are zero. The editors are read through the window; an
// editor holding fewer bytes than its region gives what it has and the rest is the chip's
// blank byte. reserve asks for room for that many bytes more after the stream (the one-time
// file's tail), so appending them copies nothing.
// Needs the download preparation to have run (PrepareDownload) and fresh check positions in
// state.gCheckPositions. False with a message when the block cannot be built; a bad number
// field raises EJobConvertError. state is not changed.
bool BuildImageStream(const AppState &state, const JobSettings &settings, IDownloadWindow &window,
                      const TTargetDevice &target, TImageStream *out, QString *error,
                      std::size_t reserve = 0);
