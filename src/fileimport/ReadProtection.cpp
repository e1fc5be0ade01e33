/*
 * Preselects read protection in the window for chip families recognised by the start of the model
 * name. Depending on the family, this is either the read-protection list or the option combos
 * whose label has a given prefix. Models that match no rule leave the window as it is.
 */
#include "ReadProtection.h"

#include "IMainWindowFiles.h"

#include <QStringList>
#include <algorithm>

namespace {

void selectProtectionOn(IMainWindowFiles &w)
{
    // Index 1 exists only with two or more items; a shorter list keeps its selection.
    if (w.readProtectionItemCount() > 1)
        w.setReadProtectionIndex(1);
}

// Option combos 0..10 (as far as the model has them) whose label caption starts with prefix.
void selectLabelledCombos(IMainWindowFiles &w, const QString &prefix)
{
    // Without controls last is -1 and the loop does not run. The prefix must be exactly six
    // characters long, because left(6) is compared with it as a whole.
    const int last = std::min(10, w.configControlCount() - 1);
    for (int i = 0; i <= last; ++i)
        if (w.configLabelCaption(i).left(6) == prefix && w.configComboItemCount(i) > 1)
            w.setConfigComboIndex(i, 1);
}

} // namespace

void SetReadProtectionDefaults(IMainWindowFiles &w, const QString &modelName)
{
    if (modelName.left(4) == QLatin1String("STM8"))
        selectProtectionOn(w);
    if (modelName.left(5) == QLatin1String("STM32")) {
        static const QStringList plain{"STM32F0", "STM32F1", "STM32F3", "STM32L0",
                                       "STM32L1", "STM32L4", "STM32W1", "STM32FE"};
        static const QStringList byOption{"STM32F2", "STM32F4", "STM32F7", "STM32H7"};
        // The family test uses modelName but the series comes from the window's text, so both must
        // name the same model. "STM32F407" gives "STM32F4" and goes to the option combos.
        const QString head = w.chipModelText().left(7);
        if (plain.contains(head))
            selectProtectionOn(w);
        else if (byOption.contains(head))
            selectLabelledCombos(w, QStringLiteral("OPT1.R"));
    }
    if (modelName.left(4) == QLatin1String("GD32")) {
        static const QStringList byOption{"GD32F405", "GD32F407", "GD32F450"};
        const QString head = w.chipModelText().left(8);
        if (!byOption.contains(head))
            selectProtectionOn(w);
        else
            selectLabelledCombos(w, QStringLiteral("OPT1.S"));
    }
    const QString p4 = modelName.left(4), p5 = modelName.left(5);
    if (p4 == QLatin1String("MM32") || p4 == QLatin1String("HK32") || p4 == QLatin1String("AT32") ||
        p5 == QLatin1String("BLM32") || p5 == QLatin1String("LKS32") || p5 == QLatin1String("APM32"))
        selectProtectionOn(w);
}
