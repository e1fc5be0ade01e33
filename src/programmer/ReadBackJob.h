#pragma once
// The two jobs of the read/delete tab, which choose their image in ImageNumCbb2 ("<n>号镜像",
// then "全部镜像"): the read-back button btn16 reads one image's parameters back as a report,
// and the delete button DelImageBtn1 zeroes one image, or all of them, after a confirmation
// (DeleteJob.h). Both need the programmer's firmware V7.9 or later.
#include <QString>

#include <cstdint>

class AppState;
class IDownloadWindow;
class TDiskChannel;
class TImageConfigReader;
struct DeviceInfoRecord;

// The list's last entry: every image.
QString AllImagesEntry();

// The presence refusal of both jobs: log line, message box "错误", busy flag cleared, controls
// unlocked.
void RefuseNoProgrammer(AppState &state, IDownloadWindow &window);
// The firmware gate of both jobs (UI firmware >= 7, programmer firmware >= 9); shows the V7.9
// message when the device is older.
bool ImageJobFirmwareOk(const AppState &state);

// Reads the information sector of the open drive again: the channel count and the current
// images of the programmer as it is now (detection read them when it was plugged in).
bool ReadLocalDeviceInfo(TDiskChannel &channel, DeviceInfoRecord *info);

// btn16Click: the read-back of image index (0..199) with the list text imageText. True when
// the whole job ran without a failure (a failed read is reported and the job still closes with
// lock and Exit, which then gives false). channel may be null when detection never ran.
bool RunReadBackJob(AppState &state, TDiskChannel *channel, IDownloadWindow &window,
                    TImageConfigReader &reader, int index, const QString &imageText);
