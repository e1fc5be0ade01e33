#pragma once
// The option-byte files and the option-write step, without widgets: which option-file unit a
// family opens with, which (address, byte) pairs an option file of the chosen chip holds, and
// what ticking or unticking the option-write step does for a family.
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

class AppState;

namespace optstep {

// The option-file importers a family opens with (none for families without option files).
enum class TOptFileUnit { None, Stm32, Stm8, N76e, Pic };
TOptFileUnit OpenUnit(const QString &family, bool is32BitFamily);

// The records of an option file: one byte per address, in option order.
struct TOptEntries {
    std::vector<std::uint32_t> Addresses;
    std::vector<std::uint8_t> Values;
};
// The option file of the chosen chip: the STM8 option addresses, or option base + offset i for
// the 32-bit families, N76E and PIC, each with its option byte. nullopt for a family that has no
// option file (or a chip without option words): nothing is written for it.
std::optional<TOptEntries> SaveEntries(const AppState &state);

// The page the option-write step stands for.
enum class TStepPage { None, Hc32Lock, Options, Uicr, Ticc, Lpc };

// What ticking or unticking the step does.
struct TStepAction {
    TStepPage Page = TStepPage::None;
    bool ShowPage = false;                 // the page visible (else hidden)
    bool ButtonOn = false;                 // MykeyBtn2 "去配置" (else "无功能", disabled)
    std::optional<bool> SummaryEnabled;    // the option summary on the main tab; unset: untouched
    std::optional<bool> AvrLockEnabled;    // AVR_LockEdit1; unset: untouched
    bool AskUicr = false;                  // ask before leaving the UICR step (No keeps it ticked)
    bool WriteLpcLevel = false;            // the chosen CRP word into FLASH
    bool ClearLpcLevel = false;            // FLASH 764..767 := FF
    bool RestoreTiccLock = false;          // the last 16 FLASH bytes := the lock bytes of the file
    bool UntickUserIds = false;            // PROchk17 unticked
    bool Handled = false;                  // the family has a rule at all
};

// model: the chosen model's name; family, family2: gChipFamily, gChipFamily2; uicrLoaded: the
// last nRF import put data into the UICR bytes.
TStepAction StepAction(const QString &model, const QString &family, const QString &family2,
                       bool is32BitFamily, bool ticked, bool uicrLoaded);

} // namespace optstep
