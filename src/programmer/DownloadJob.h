#pragma once
// The download job (tmr4Timer): builds one image parameter block per channel, copies the data
// regions out of the editors into gImageBuffer and hides the first KiB of FLASH, asks before it
// overwrites a slot whose programming count is not used up, writes all regions with read-back
// verification, writes one enciphered per-channel block (SdMapBlock) per channel, optionally
// makes the slot the current image, and reports the result.
#include "DownloadPrepare.h"
#include "JobSettings.h"

#include <QString>

#include <array>
#include <cstdint>
#include <vector>

class AppState;
class TDiskChannel;

constexpr int kSdMapBlockSize = 4096;

// The channel's serial number: S + (position - 1) x channels + channel, cut to 32 bits for 4
// bytes, stored least significant byte first in byteCount bytes (its low bytes when wider).
void ChannelSerialBytes(std::uint64_t start, std::int64_t position, int channelCount, int channel,
                        int byteCount, std::uint8_t *out);

// The family's image parameter block: the generic or STM8 builder, or the family block of
// NRF5, CC25, AVR8 and PIC (BuildFamilyImageParamBlock). False with a message when the family
// has no builder or its builder refuses; a bad number field raises EJobConvertError.
bool BuildFamilyParamBlock(const AppState &state, const JobSettings &settings, std::vector<std::uint8_t> &block,
                           QString *error);

// The remaining count a deciphered SdMapBlock holds (above 99999999 counts as 0).
std::uint32_t SdMapRemainingCount(const std::uint8_t *block);

class TDownloadJob {
public:
    TDownloadJob(AppState &state, TDiskChannel &channel, IDownloadWindow &window);

    // Steps 1-6 without the disk: the family's block, the regions with their CRCs, the hidden
    // first KiB and the channel copies in gImageBuffer. False with a message when the image
    // cannot be built; a bad number field raises EJobConvertError.
    bool BuildImage(const JobSettings &settings, QString *error);
    // The whole job; true when the image was stored. Every exit clears the busy flag and
    // unlocks the controls.
    bool Run(const JobSettings &settings);
    // The per-channel blocks at the SdMap area of the target image.
    bool WriteChannelParams(std::uint32_t length);

    std::vector<std::uint8_t> gImageParamBlock;  // the family's block before the channel fields
    std::uint32_t gProgrammingCount = 0;

private:
    bool runDisk(const JobSettings &settings);
    // Asks before a slot whose count is not used up is overwritten; false when a read failed
    // or the user said no (the job has then ended).
    bool overwriteCheck();
    // The failure path after a step word: ImageWriteFailure (ExitFailure for "Exit"), with the
    // Exit attempt where TDiskChannel::ExitAttemptAfter gives one; the controls are unlocked.
    void fail(const QString &step);
    void copyRegion(int region, std::uint32_t offset, std::int32_t size);

    AppState &m_state;
    TDiskChannel &m_channel;
    IDownloadWindow &m_window;
    const JobSettings *m_settings = nullptr;
};
