#pragma once
// The read-back report of an image slot: per channel the stored image parameter block and the
// channel's enciphered per-channel block are read, decoded into one TSetting record, and the
// records are written as a numbered Chinese text report (one header, body and footer per
// channel). The report is plain text: names and descriptions read from the device are never
// rendered as markup.
#include "TransferCodec.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>

class AppState;
class TDiskChannel;

// The read-back settings of one channel.
struct TSetting {
    QByteArray name;                 // alias (870/871..) or model name (976/977..), <= 25 bytes
    std::uint32_t flashChecksum = 0, eepromChecksum = 0, otpromChecksum = 0, optionChecksum = 0;
    std::array<std::uint8_t, 21> steps{};  // bytes 64..84
    std::uint8_t voltage = 0;        // 147
    std::uint8_t enabled = 0;        // 78
    std::uint8_t autoBurn = 0;       // 146
    std::uint8_t hasData = 0;        // 0 when the first 512 bytes are all 0, else 0xFF
    std::uint32_t remainingCount = 0;    // from the per-channel block, 0 when above 99999999
    std::uint32_t programmingCount = 0;  // 642..645
    QString updateTime;              // from 153..159
    QString serialNumber;            // hexadecimal, most significant byte first
    std::uint8_t serialByteCount = 0;    // 149, cut to 8
    std::uint8_t uidAsSerial = 0;    // 96
    std::uint8_t serialIncrement = 0;    // 97
    std::uint8_t swdEncryption = 0;  // 148
    std::uint16_t descriptionLength = 0;  // 1056..1057, cut to 200
    QByteArray description;          // descriptionLength bytes from 1058
};

constexpr int kReportChannels = 4;

// "yyyy-mm-dd  hh:nn:ss" from bytes 153..159 of a block ("2000-01-01  00:00:00" when byte 153
// is above 99); a time that cannot be (month 13, 30 February, hour 24...) is followed by
// " (无效日期)".
QString ImageUpdateTime(const std::uint8_t *block);

// Whether check positions read from a device can be used: each in 1..15 and not 8. Anything
// else (an erased or zeroed slot) cannot have been written by a download.
bool ReadCheckPositionsUsable(const TCheckPositions &positions);

// Decodes one channel: the check positions of the stored block, the channel key taken back out
// of the codec, the per-channel block deciphered in place with it, and the record. When the
// positions are not usable nothing is deciphered: the remaining count is 0 and the serial
// number empty. *positions and *key (optional) get what was decoded.
TSetting DecodeChannelSetting(const std::uint8_t *stored, std::uint8_t *sdMap,
                              TCheckPositions *positions = nullptr,
                              std::array<std::uint8_t, 16> *key = nullptr);

// The report of channels 0..channelCount-1 (1..4), one line per entry; imageText is the image
// list's text ("<n>号镜像").
QStringList BuildImageConfigReport(const std::array<TSetting, kReportChannels> &settings,
                                   int channelCount, const QString &imageText);

// ReadImageConfig with its state: the records of the last read stay until the next one.
class TImageConfigReader {
public:
    explicit TImageConfigReader(AppState &state);

    // Reads image (0..199) for channelCount channels inside an open job sequence (after
    // Unlock), writes the report through showReport and sends the lock command. False when a
    // channel selection or a read failed (no report, records of unread channels unchanged, the
    // gauge where it was) or the lock failed (report kept, gauge 0).
    bool ReadImageConfig(TDiskChannel &channel, int image, const QString &imageText, int channelCount);

    std::array<TSetting, kReportChannels> gChannelSettings{};
    std::array<std::uint8_t, 4096> gStoredParamBlock{};
    // The report's destination (redt1): cleared and filled with the lines.
    std::function<void(const QStringList &lines)> showReport;

private:
    AppState &m_state;
};
