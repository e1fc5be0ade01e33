#pragma once
// The read-out protection default of a newly chosen chip model: switched on for the families
// whose images should protect the chip unless the user turns it off.
#include <QString>

class IMainWindowFiles;

// modelName: the text of cbb1. Sets cbb2 (or, for some models, the option combos labelled
// "OPT1.R" / "OPT1.S" among the first 11 option controls) to item 1 where that item exists.
void SetReadProtectionDefaults(IMainWindowFiles &window, const QString &modelName);
