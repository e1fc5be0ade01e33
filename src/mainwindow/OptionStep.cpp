/*
 * Turns the chip family into decisions about option files and the option-write step, without
 * touching a widget. OpenUnit picks the importer, SaveEntries pairs addresses with the current
 * option bytes, and StepAction describes what a tick or untick should change. The caller carries
 * out the returned values, and nothing is stored here.
 */
#include "OptionStep.h"

#include "appstate/AppState.h"
#include "fileimport/OptionImport.h"

namespace optstep {

TOptFileUnit OpenUnit(const QString &family, bool is32BitFamily)
{
    if (is32BitFamily)
        return TOptFileUnit::Stm32;
    if (family == QLatin1String("STM8"))
        return TOptFileUnit::Stm8;
    if (family == QLatin1String("N76E"))
        return TOptFileUnit::N76e;
    if (family == QLatin1String("PIC"))
        return TOptFileUnit::Pic;
    return TOptFileUnit::None;
}

std::optional<TOptEntries> SaveEntries(const AppState &s)
{
    TOptEntries e;
    if (s.gChipFamily == QLatin1String("STM8"))
        e.Addresses = Stm8OptionAddresses(s);
    else if (s.Is32BitFamily() || s.gChipFamily == QLatin1String("N76E") || s.gChipFamily == QLatin1String("PIC"))
        e.Addresses = Stm32OptionAddresses(s);
    else
        return std::nullopt;
    // Never more entries than there are option bytes.
    if (e.Addresses.size() > s.gOptionBytes.size())
        e.Addresses.resize(s.gOptionBytes.size());
    // Also covers a family that has option files but a chip without addresses, so a returned list
    // holds at least one entry.
    if (e.Addresses.empty())
        return std::nullopt;
    // Values are paired with addresses by position. The trim above keeps the end of this range
    // inside gOptionBytes.
    e.Values.assign(s.gOptionBytes.begin(), s.gOptionBytes.begin() + std::ptrdiff_t(e.Addresses.size()));
    return e;
}

namespace {

TStepAction onOff(TStepPage page, bool ticked)
{
    // The common case, in which page, button and summary all follow the tick. Families that differ
    // start from it and change single fields.
    TStepAction a;
    a.Page = page;
    a.ShowPage = ticked;
    a.ButtonOn = ticked;
    a.SummaryEnabled = ticked;
    a.Handled = true;
    return a;
}

} // namespace

TStepAction StepAction(const QString &model, const QString &family, const QString &family2,
                       bool is32BitFamily, bool ticked, bool uicrLoaded)
{
    // The model is tested before the family, so an HC32F4 chip gets its lock page even when it
    // also counts as a 32-bit family.
    if (model.startsWith(QLatin1String("HC32F4")))
        return onOff(TStepPage::Hc32Lock, ticked);
    if (is32BitFamily || family == QLatin1String("STM8") || family == QLatin1String("N76E"))
        return onOff(TStepPage::Options, ticked);
    if (family == QLatin1String("NRF5")) {
        TStepAction a = onOff(TStepPage::Uicr, ticked);
        a.AskUicr = !ticked && uicrLoaded;
        return a;
    }
    if (family == QLatin1String("CC25")) {
        TStepAction a = onOff(TStepPage::Ticc, ticked);
        // Unset, not false: this family's step must leave the option summary as it is.
        a.SummaryEnabled.reset();
        a.RestoreTiccLock = !ticked;
        return a;
    }
    if (family == QLatin1String("LPC")) {
        TStepAction a = onOff(TStepPage::Lpc, ticked);
        a.SummaryEnabled.reset();
        a.WriteLpcLevel = ticked;
        a.ClearLpcLevel = !ticked;
        return a;
    }
    if (family2 == QLatin1String("AVR8")) {
        // Does not start from onOff, so Page stays None and only the lock edit follows the tick.
        TStepAction a;
        a.AvrLockEnabled = ticked;
        a.Handled = true;
        return a;
    }
    if (family == QLatin1String("PIC")) {
        TStepAction a = onOff(TStepPage::Options, ticked);
        a.UntickUserIds = !ticked;
        return a;
    }
    // Handled stays false, which tells a family without a rule from one whose action merely has
    // little to do.
    return {};
}

} // namespace optstep
