#pragma once
// The download button: presence, chip model and firmware checks, the preparation of the
// settings the image needs (PrepareDownload), the step menu, the random-fill area check, the
// programming-count field and the controls lock that every programmer job uses.
#include "JobSettings.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

class AppState;

// What the download reads of and does to the main window besides the snapshot.
class IDownloadWindow {
public:
    virtual ~IDownloadWindow() = default;
    // The settings snapshot (JobSettings) of the controls as they are now.
    virtual JobSettings jobSettings() = 0;
    // Sets the Enabled property of the named controls.
    virtual void setControlsEnabled(const std::vector<std::pair<QString, bool>> &controls) = 0;
    // Arms the one-shot download timer tmr4.
    virtual void armDownloadTimer(int ms) = 0;
    // The bytes of the data editor of a region (0 FLASH, 1 EEPROM, 2 OTPROM): copies up to
    // count bytes from its start and returns how many it holds of them.
    virtual std::size_t readEditor(int region, std::uint8_t *destination, std::size_t count) = 0;
    // The completion sound "okwav", played asynchronously.
    virtual void playCompletionSound() = 0;
    // Brings the application to the front.
    virtual void bringToFront() = 0;
};

// The 25 command controls of the lock, with the state the lock gives them (all disabled,
// S_Button2 enabled), and the states after a job (the conditional re-enables by family, step
// boxes and programmer presence).
std::vector<std::pair<QString, bool>> ControlsForJob();
std::vector<std::pair<QString, bool>> ControlsAfterJob(const AppState &state, const JobSettings &settings);
// LockControlsForJob / UnlockControlsAfterJob.
void LockControlsForJob(AppState &state, IDownloadWindow &window);
void UnlockControlsAfterJob(AppState &state, IDownloadWindow &window, const JobSettings &settings);

// BuildStepList: one record per enabled step box, in the order of the step menu.
void BuildStepList(AppState &state, const JobSettings &settings);
// CheckRandomFillAreas: the three areas (Edit5..Edit10); shows the message of the first bad one.
bool CheckRandomFillAreas(const JobSettings &settings);
// The enabled areas lie in the chip (both ends in its EEPROM, FLASH or OTPROM); shows the
// message of the first that does not.
bool CheckRandomFillInside(const AppState &state, const JobSettings &settings);
// PrepareDownload: the captures and checks, in order; false as soon as one fails (the step
// list is then not rebuilt). Bad number texts raise EJobConvertError.
bool PrepareDownload(AppState &state, const JobSettings &settings, IDownloadChecks &checks);

// The programming-count field edt18: the key filter, and the change handler's correction (the
// text to set, after its message), or the text itself when it is fine.
bool Edt18KeyAccepted(QChar key);
QString Edt18Corrected(const QString &text);

// btnSTARTDOWNClick. True when the job was armed; *settings then holds the snapshot the job
// is to use (taken after the preparation).
bool StartDownload(AppState &state, IDownloadWindow &window, IDownloadChecks &checks,
                   JobSettings *settings);
