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

// The seeds run in CI: every seed that once found a fault, and a range. Those besides the
// range: a key address outside the chip downloaded (81, 89), derived key addresses left behind
// their first (85), the SWM protection word not the one the option page showed (43).
std::vector<std::uint32_t> ciSeeds()
{
    return walkSeeds({43, 81, 85, 89}, 20);
}

} // namespace

TEST_F(RandomWalkTest, DownloadedImageIsWhatTheWindowShows)
{
    for (std::uint32_t seed : ciSeeds()) {
        walk(seed);
        if (HasFailure()) {
            std::fprintf(stderr, "WALK FAILED seed %u\n", seed);
            return;
        }
    }
}

