// Read-out protection defaults by model name.
#include "MemoryHexBuffer.h"
#include "ReadProtection.h"

#include <gtest/gtest.h>

// Runs SetReadProtectionDefaults on a headless window for a table of model names and compares the
// cbb2 index and the option combo indexes with the expected ones. A second test offers too few
// items and expects no selection.
TEST(ReadProtection, DefaultsByModel)
{
    struct Case {
        const char *model;
        QStringList captions;   // option labels of the model
        int cbb2;               // expected item index of cbb2
        QList<int> combos;      // expected combo indexes (-1: untouched)
    };
    // OPT1.RDP2 is expected to be set just like OPT1.RDP, so the label match is not an exact one.
    const QStringList stm32f4{"OPT1.RDP", "OPT1.nWRP", "OPT1.BOR", "OPT1.RDP2"};
    const QStringList gd32f4{"OPT0.USER", "OPT1.SPC", "OPT1.SPC1"};
    QStringList twelve;
    // Eleven fillers take entries 0 to 10, which puts OPT1.RDP at index 11.
    for (int i = 0; i < 11; ++i)
        twelve << "OPT0.X";
    twelve << "OPT1.RDP";
    const Case cases[] = {
        {"STM8S103F3", {}, 1, {}},
        {"STM32F103C8", {}, 1, {}},
        {"STM32L476RG", {}, 1, {}},
        {"STM32G071RB", stm32f4, 0, {}},            // in neither STM32 list
        {"STM32F407VG", stm32f4, 0, {1, -1, -1, 1}},
        {"STM32H743ZI", {"OPT0.USER", "OPT2.X"}, 0, {}},
        {"STM32F746NG", twelve, 0, {}},             // only entries 0 to 10 are looked at
        {"GD32F407VE", gd32f4, 0, {-1, 1, 1}},
        {"GD32F450ZK", {"OPT1.SPC"}, 0, {1}},       // fewer option words than 11
        {"GD32F103C8", gd32f4, 1, {}},
        {"MM32F031", {}, 1, {}},
        {"HK32F030", {}, 1, {}},
        {"AT32F403A", {}, 1, {}},
        {"BLM32F0", {}, 1, {}},
        {"LKS32MC08", {}, 1, {}},
        {"APM32F103", {}, 1, {}},
        {"CH32V003", {}, 0, {}},
        {"STM3", {}, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        // A new window for each case, so no index set for one model carries over to the next.
        THeadlessMainWindowFiles w;
        w.model = QString::fromLatin1(c.model);
        w.configCaptions = c.captions;
        // Two items per option, so that index 1 exists and can be selected.
        for (int i = 0; i < c.captions.size(); ++i)
            w.configItems << 2;
        SetReadProtectionDefaults(w, w.model);
        EXPECT_EQ(w.protectionIndex, c.cbb2);
        QList<int> got = w.configIndexes;
        // Padding both lists with -1 makes an entry that was never stored equal to an untouched
        // one.
        while (got.size() < c.combos.size())
            got << -1;
        QList<int> want = c.combos;
        while (want.size() < got.size())
            want << -1;
        EXPECT_EQ(got, want);
    }
}

// An item that does not exist is never selected.
TEST(ReadProtection, MissingItemsAreNotSelected)
{
    THeadlessMainWindowFiles w;
    w.model = "STM32F103C8";
    // Only index 0 exists, while this model's default is 1.
    w.protectionItems = 1;
    SetReadProtectionDefaults(w, w.model);
    EXPECT_EQ(w.protectionIndex, 0);

    THeadlessMainWindowFiles o;
    o.model = "STM32F407VG";
    o.configCaptions = {"OPT1.RDP"};
    o.configItems = {1};
    SetReadProtectionDefaults(o, o.model);
    EXPECT_TRUE(o.configIndexes.isEmpty());
}
