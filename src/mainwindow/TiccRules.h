#pragma once
// TI CC page rules without widgets: the page range to tick and the used FLASH length after a
// bootloader import.
#include <QString>
#include <optional>
#include <utility>

namespace ticcrules {

// The pages first..last to tick (decimal texts); nullopt when either is no number, below 0 or
// above the last page. An empty range (last < first) is valid.
std::optional<std::pair<int, int>> PageRange(const QString &first, const QString &last, int lastPage);

// After a bootloader import: the used length stays at least the application's, and the
// application's length grows with a larger bootloader. Returns {used, appUsed}.
std::pair<unsigned, unsigned> UsedAfterBootloader(unsigned used, unsigned appUsed);

} // namespace ticcrules
