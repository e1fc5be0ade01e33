#pragma once
// The programmer firmware update: the two update files chosen for the programmer, checked
// (mark, length, area), compared with the programmer's own versions and written raw into its
// firmware areas inside the checked job sequence, then the reset that makes it install them.
#include "HostUpdate.h"
#include "NetTransfer.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

class AppState;
class TDiskChannel;

// The server paths of the programmer (VEDAR) and user-interface (UI) firmware files.
struct TFirmwareFiles {
    QString Vedar;
    QString Ui;
};
TFirmwareFiles ChooseFirmwareFiles(int deviceType, const QString &programmerMcu, int channelCount);

constexpr std::uint64_t kUiFirmwareArea = 0x400000;     // up to the programmer firmware
constexpr std::uint64_t kVedarFirmwareArea = 0x800000;  // up to the information sector

enum class TFirmwareCheck { Ok, TooShort, NoMark, TooLarge };
// A firmware update file: "UPDATA", the version (16 bits, little-endian), at least 8 bytes,
// at most the area's size. *version gets the version when the file is sound.
TFirmwareCheck CheckFirmwareFile(const QByteArray &bytes, std::uint64_t areaSize,
                                 std::uint16_t *version = nullptr);

// tmr5Timer: the whole update. forced is CheckBox17. True when the files were written and the
// reset was sent.
bool RunFirmwareUpdate(AppState &state, TDiskChannel &channel, IUpdateWindow &window, bool forced,
                       const net::NetConfig &config, const net::TransferOptions &options = {});
