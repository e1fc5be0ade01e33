/*
 * Stands in for the user interface side of a download, so that a job can run without a real
 * window. A test sets the public fields first, runs the job, and then reads back what the doubles
 * recorded. The window double keeps counters and the last state of each control, from which it
 * judges whether the controls are locked. The checks double logs its calls in order and answers
 * from preset flags. A ready-made set of job settings gives tests a common starting point to
 * change.
 */
#pragma once
// Test doubles of the main window and of the configuration checks the download calls.
#include "DownloadPrepare.h"
#include "JobSettings.h"

#include <QStringList>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

class FakeDownloadWindow : public IDownloadWindow {
public:
    JobSettings settings;
    int snapshots = 0;
    std::map<QString, bool> enabled;   // last Enabled state set per control
    int controlUpdates = 0;
    // Stays -1 until the timer is armed, so a test can tell an unarmed timer from one armed with 0
    // ms.
    int armedMs = -1;
    // Indexed directly by the region number, which must be 0, 1 or 2.
    std::vector<std::uint8_t> editors[3];
    int sounds = 0;
    int fronts = 0;
    // The family builders of the data-file code (NRF5, CC25, AVR8, PIC); none by default.

    JobSettings jobSettings() override
    {
        // Counts how often the settings were taken, so a test can tell whether a job read them
        // again.
        ++snapshots;
        return settings;
    }
    void setControlsEnabled(const std::vector<std::pair<QString, bool>> &controls) override
    {
        ++controlUpdates;
        // Controls missing from the list keep the state an earlier call gave them.
        for (const auto &[name, on] : controls)
            enabled[name] = on;
    }
    void armDownloadTimer(int ms) override { armedMs = ms; }
    // Copies no more than the editor holds and returns that count; the rest of destination stays
    // untouched. With 10 bytes stored and 16 asked for, it returns 10.
    std::size_t readEditor(int region, std::uint8_t *destination, std::size_t count) override
    {
        const auto &e = editors[region];
        const std::size_t n = std::min(count, e.size());
        if (n > 0)
            std::memcpy(destination, e.data(), n);
        return n;
    }
    void playCompletionSound() override { ++sounds; }
    void bringToFront() override { ++fronts; }
    // The controls as a finished job leaves them.
    bool unlocked() const
    {
        // The count test makes this false before any update has come in. Once cbb1 is enabled,
        // S_Button2 must have been set too, because at() throws for a missing name.
        return enabled.count(QStringLiteral("cbb1")) && enabled.at(QStringLiteral("cbb1"))
               && !enabled.at(QStringLiteral("S_Button2"));
    }
    // The controls as a running job holds them.
    bool locked() const
    {
        // Only an empty map is caught here; after a first update the named controls have to be
        // present, or at() throws.
        return !enabled.empty() && !enabled.at(QStringLiteral("btnSTARTDOWN"))
               && !enabled.at(QStringLiteral("cbb1")) && enabled.at(QStringLiteral("S_Button2"));
    }
};

// Every check passes by default, so a test clears just the flag whose refusal it wants to see. The
// entry is logged before the answer is returned, so refused checks appear in calls too.
class FakeDownloadChecks : public IDownloadChecks {
public:
    bool serialValid = true;
    bool addressesValid = true;
    bool keyFieldsFull = true;
    QStringList calls;
    bool serialNumberExit() override { calls << QStringLiteral("edt4Exit"); return serialValid; }
    bool checkSerialAndKeyAddresses() override
    {
        calls << QStringLiteral("CheckSerialAndKeyAddresses");
        return addressesValid;
    }
    bool keyFieldsComplete() override { calls << QStringLiteral("KeyFieldsComplete"); return keyFieldsFull; }
    bool keyAddressesInside = true;
    bool cascadeValid = true;
    bool checkKeyAddressFields() override
    {
        calls << QStringLiteral("CheckKeyAddressFields");
        return keyAddressesInside;
    }
    void evaluateKeyAlgorithm() override { calls << QStringLiteral("EvaluateKeyAlgorithm"); }
    void fillEmptyKeyFields() override { calls << QStringLiteral("FillEmptyKeyFields"); }
    void showKeyAlgorithmPage() override { calls << QStringLiteral("ts4"); }
    void ticcLockPageExit() override { calls << QStringLiteral("TICCts1Exit"); }
    void optionPageExit() override { calls << QStringLiteral("ts2Exit"); }
    bool cascadeFieldsValid() override
    {
        calls << QStringLiteral("Cascade");
        return cascadeValid;
    }
    void picUserIdExit() override { calls << QStringLiteral("User_ID1_edt1Exit"); }
    void packPageEraseMask() override { calls << QStringLiteral("PackPageEraseMask"); }
};

// Step boxes with the captions of the window resource, all enabled, none checked.
inline JobSettings DefaultJobSettings()
{
    // The order matters: entry n - 1 becomes the caption of step n, as steps count from 1 and the
    // array from 0.
    static const char *const captions[18] = {
        "比较识别芯片ID", "擦除芯片全部数据", "擦除所选页数据>", "芯片查空", "下载FLASH数据> ",
        "校验FLASH数据", "下载EEPROM数据>", "校验EEPROM数据", "下载OTPROM数据>", "校验OTPROM数据",
        "执行序列号(MAC)写入", "执行定义算法加密>", "配置字写入并校验>", "烧录完成声音提示",
        "重新上电运行芯片代码", "执行随机数据填充>", "未使用(保留)", "未使用(保留)"};
    JobSettings s;
    for (int n = 1; n <= 18; ++n)
        s.step(n).caption = QString::fromUtf8(captions[n - 1]);
    s.randomAreaTexts = {QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0"),
                         QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0")};
    for (auto &row : s.keyEdits)
        row.fill(QStringLiteral("00"));
    s.serialAddressText = QStringLiteral("0");
    s.serialStartText = QStringLiteral("0");
    s.modelName = QStringLiteral("STM32F030F4");
    s.modelIndex = 0;
    // Each pair is checked, then enabled, so all four channels start selected and usable.
    s.channels = {TBoxState{true, true}, TBoxState{true, true}, TBoxState{true, true}, TBoxState{true, true}};
    return s;
}
