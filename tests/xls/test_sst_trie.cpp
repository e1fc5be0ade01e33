// The hash trie: chains, splitting into sub-nodes, removal of emptied nodes, and items whose
// hashes are all equal.
#include "XLSHashTrie.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <vector>

namespace {

struct Item {
    std::uint32_t hash;
    int key;
};

// A trie over Items with the hash given by the test; it owns what it holds.
class TestTrie : public THashTrie {
public:
    ~TestTrie() override { Clear(); }
    int destroyed = 0;

protected:
    std::uint32_t GetHash(const void *item) const override
    {
        return static_cast<const Item *>(item)->hash;
    }
    void DestroyItem(void *item) override
    {
        ++destroyed;
        delete static_cast<Item *>(item);
    }
    bool Equal(const void *a, const void *b) const override
    {
        return static_cast<const Item *>(a)->key == static_cast<const Item *>(b)->key;
    }
};

std::vector<int> keysInOrder(const THashTrie &t)
{
    std::vector<int> keys;
    t.Iterate([&](void *item, bool &) { keys.push_back(static_cast<Item *>(item)->key); });
    return keys;
}

TEST(HashTrie, EqualItemIsNotInsertedTwice)
{
    TestTrie t;
    auto *a = new Item{0x1234, 1};
    EXPECT_EQ(t.Add(a), a);
    Item probe{0x1234, 1};
    EXPECT_EQ(t.Add(&probe), a);
    EXPECT_EQ(t.Count(), 1u);
    EXPECT_EQ(t.Find(&probe), a);
    Item other{0x1234, 2};
    EXPECT_EQ(t.Find(&other), nullptr);
}

TEST(HashTrie, NinthItemWithSharedLowByteSplitsAndAllAreFound)
{
    TestTrie t;
    for (int i = 0; i < 9; ++i)
        t.Add(new Item{0x41u | (std::uint32_t(i) << 8), i});
    EXPECT_EQ(t.Depth(), 1);
    EXPECT_EQ(t.Count(), 9u);
    for (int i = 0; i < 9; ++i) {
        Item probe{0x41u | (std::uint32_t(i) << 8), i};
        EXPECT_NE(t.Find(&probe), nullptr) << i;
    }
    // Removing all of them frees the sub-node again.
    for (int i = 0; i < 9; ++i) {
        Item probe{0x41u | (std::uint32_t(i) << 8), i};
        delete static_cast<Item *>(t.Extract(&probe));
    }
    EXPECT_EQ(t.Count(), 0u);
    EXPECT_EQ(t.Depth(), 0);
}

TEST(HashTrie, EqualHashesStopSplittingAtTheLastLevel)
{
    // A forged file can hold any number of entries with one 32-bit hash: they must neither
    // split forever nor get lost.
    TestTrie t;
    const int n = 2000;
    for (int i = 0; i < n; ++i)
        t.Add(new Item{0xDEADBEEF, i});
    EXPECT_EQ(t.Count(), std::size_t(n));
    EXPECT_EQ(t.Depth(), THashTrie::MaxLevel);
    for (int i = 0; i < n; i += 7) {
        Item probe{0xDEADBEEF, i};
        ASSERT_NE(t.Find(&probe), nullptr) << i;
    }
    for (int i = 0; i < n; ++i) {
        Item probe{0xDEADBEEF, i};
        Item *got = static_cast<Item *>(t.Extract(&probe));
        ASSERT_NE(got, nullptr) << i;
        delete got;
    }
    EXPECT_EQ(t.Count(), 0u);
    EXPECT_EQ(t.Depth(), 0);
}

TEST(HashTrie, IterationIsBySlotDepthFirstAndStops)
{
    TestTrie t;
    t.Add(new Item{0x02, 2});
    t.Add(new Item{0x01, 1});
    t.Add(new Item{0xFF, 255});
    // Nine items in slot 0x10 go one level down but stay between slots 0x02 and 0xFF.
    for (int i = 0; i < 9; ++i)
        t.Add(new Item{0x10u | (std::uint32_t(8 - i) << 8), 100 + i});
    const auto keys = keysInOrder(t);
    ASSERT_EQ(keys.size(), 12u);
    EXPECT_EQ(keys[0], 1);
    EXPECT_EQ(keys[1], 2);
    EXPECT_EQ(keys[2], 108);  // hash byte 1 = 0 comes first in the sub-node
    EXPECT_EQ(keys[10], 100);
    EXPECT_EQ(keys[11], 255);

    int seen = 0;
    t.Iterate([&](void *, bool &stop) { stop = ++seen == 3; });
    EXPECT_EQ(seen, 3);
}

TEST(HashTrie, ExtractSameRemovesThatItemNotAnEqualOne)
{
    TestTrie t;
    auto *a = new Item{0x77, 5};
    t.Add(a);
    Item twin{0x77, 5};  // equal but another object
    EXPECT_FALSE(t.ExtractSame(&twin));
    // An item whose hash changed after insertion is still found by address.
    a->hash = 0x88;
    EXPECT_TRUE(t.ExtractSame(a));
    EXPECT_EQ(t.Count(), 0u);
    delete a;
}

TEST(HashTrie, ClearDestroysEveryItem)
{
    TestTrie t;
    for (int i = 0; i < 300; ++i)
        t.Add(new Item{std::uint32_t(i * 2654435761u), i});
    for (int i = 0; i < 20; ++i)
        t.Add(new Item{0xABCD, 1000 + i});
    t.Clear();
    EXPECT_EQ(t.destroyed, 320);
    EXPECT_EQ(t.Count(), 0u);
    EXPECT_TRUE(keysInOrder(t).empty());
}

// Items may lie at any address (a slot marks its kind in the low bits of an address): bytes of
// one array, alone in their slots or chained, are found, visited and removed.
TEST(HashTrie, ItemsAtOddAddresses)
{
    class ByteTrie : public THashTrie {
    public:
        ~ByteTrie() override { Clear(); }

    protected:
        // Bytes of the same value are equal; 16 values share each slot of the root.
        std::uint32_t GetHash(const void *item) const override
        {
            return *static_cast<const unsigned char *>(item) % 16u;
        }
        void DestroyItem(void *) override {}
        bool Equal(const void *a, const void *b) const override
        {
            return *static_cast<const unsigned char *>(a) == *static_cast<const unsigned char *>(b);
        }
    } t;
    unsigned char bytes[64];
    for (int i = 0; i < 64; ++i)
        bytes[i] = static_cast<unsigned char>(i % 40);  // 24 values twice
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(t.Add(&bytes[i]), &bytes[i % 40]) << i;
    EXPECT_EQ(t.Count(), 40u);
    std::multiset<int> seen;
    t.Iterate([&](void *item, bool &) { seen.insert(*static_cast<unsigned char *>(item)); });
    EXPECT_EQ(seen.size(), 40u);
    EXPECT_EQ(std::set<int>(seen.begin(), seen.end()).size(), 40u);
    for (int i = 0; i < 40; i += 3) {
        EXPECT_TRUE(t.ExtractSame(&bytes[i])) << i;
        EXPECT_EQ(t.Find(&bytes[i + 40 < 64 ? i + 40 : i]), nullptr) << i;
    }
    for (int i = 1; i < 40; i += 3)
        EXPECT_EQ(t.Find(&bytes[i]), &bytes[i]) << i;
    EXPECT_EQ(t.Count(), 40u - 14u);
}

TEST(HashTrie, RandomAddRemoveAgreesWithAMap)
{
    TestTrie t;
    std::map<int, std::uint32_t> model;
    std::uint32_t x = 12345;
    auto rnd = [&] { x = x * 1103515245u + 12345u; return x >> 8; };
    for (int step = 0; step < 20000; ++step) {
        const int key = int(rnd() % 3000);
        const std::uint32_t hash = (rnd() % 4 == 0) ? 0x5A5A5A5A : std::uint32_t(key) * 0x01000193u;
        const std::uint32_t h = model.count(key) ? model[key] : hash;
        Item probe{h, key};
        if (rnd() % 3 == 0) {
            Item *got = static_cast<Item *>(t.Extract(&probe));
            EXPECT_EQ(got != nullptr, model.count(key) == 1);
            delete got;
            model.erase(key);
        } else if (!model.count(key)) {
            t.Add(new Item{h, key});
            model[key] = h;
        }
    }
    EXPECT_EQ(t.Count(), model.size());
    for (auto [key, h] : model) {
        Item probe{h, key};
        EXPECT_NE(t.Find(&probe), nullptr);
    }
    const auto keys = keysInOrder(t);
    EXPECT_EQ(std::set<int>(keys.begin(), keys.end()).size(), model.size());
}

} // namespace
