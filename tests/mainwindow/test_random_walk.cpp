// Walks where no script walks: each seed drives the real window (offscreen) through a random
// sequence of what users do -- choose a model, open data files, change the option list, switch
// pages, edit key-algorithm, serial-number and random-fill fields, save and open a project,
// restart -- and ends in a download to an emulated programmer. An oracle that reads only what
// the window shows (texts, ticks, list choices, the FLASH editor's data) computes what the
// stored image must hold; the image decoded from the programmer's disk must equal it, or the
// download must have been refused with a message (and must be, when the window shows an address
// outside the chip for a step that is on).
//
// PQRSW_WALK_SEEDS=first:count runs other seeds (the soak script runs thousands); the failing
// seed is printed.
#include "RandomWalk.h"

using namespace walktest;

namespace {

// The seeds run in CI: a range, and every seed that once found a fault.
std::vector<std::uint32_t> walkSeeds()
{
    const QByteArray env = qgetenv("PQRSW_WALK_SEEDS");
    std::uint32_t first = 1, count = 20;
    std::vector<std::uint32_t> out;
    if (!env.isEmpty()) {
        const QList<QByteArray> parts = env.split(':');
        first = parts[0].toUInt();
        count = parts.size() > 1 ? parts[1].toUInt() : 1;
    } else {
        // Seeds that found faults besides those of the range: a key address outside the chip
        // downloaded (81, 89), derived key addresses left behind their first (85), the SWM
        // protection word not the one the option page showed (43).
        out = {43, 81, 85, 89};
    }
    for (std::uint32_t s = first; s < first + count; ++s)
        out.push_back(s);
    return out;
}

} // namespace

TEST_F(RandomWalkTest, DownloadedImageIsWhatTheWindowShows)
{
    for (std::uint32_t seed : walkSeeds()) {
        walk(seed);
        if (HasFailure()) {
            std::fprintf(stderr, "WALK FAILED seed %u\n", seed);
            return;
        }
    }
}

