/*
 * Works on its arguments alone: TiccPages.cpp reads the fields and state, then applies the
 * results.
 */
#include "TiccRules.h"

namespace ticcrules {

std::optional<std::pair<int, int>> PageRange(const QString &first, const QString &last, int lastPage)
{
    bool ok1 = false, ok2 = false;
    const int a = first.trimmed().toInt(&ok1, 10);
    const int b = last.trimmed().toInt(&ok2, 10);
    // toInt gives 0 on failure, so without the flags a blank field would pass as page 0.
    if (!ok1 || !ok2 || a < 0 || b < 0 || a > lastPage || b > lastPage)
        return std::nullopt;
    return std::make_pair(a, b);
}

std::pair<unsigned, unsigned> UsedAfterBootloader(unsigned used, unsigned appUsed)
{
    if (used < appUsed)
        return {appUsed, appUsed};
    return {used, used};
}

} // namespace ticcrules
