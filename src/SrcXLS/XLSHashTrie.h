#pragma once
// A 256-way hash trie: the container behind the shared string table and the font list.
//
// A node of level L picks its slot with byte L of the item's 32-bit hash. A slot is empty, a
// sub-node, or a chain of at most 8 items; a ninth item turns the chain into a sub-node of
// level L + 1. Level 3 uses the last hash byte, so its chains never split: items whose 32-bit
// hashes are all equal simply share one chain there. Every operation walks at most four
// nodes and never recurses deeper than that. Nodes and links are cut from chunks of the trie,
// given back all together when it is cleared.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class THashTrie {
public:
    THashTrie();
    virtual ~THashTrie();
    THashTrie(const THashTrie &) = delete;
    THashTrie &operator=(const THashTrie &) = delete;

    // Inserts the item unless an equal one is present; returns the item now in the trie
    // (the given one, or the equal one found, in which case nothing is inserted).
    void *Add(void *item);
    // The stored item equal to the given one, or nullptr.
    void *Find(const void *item) const;
    // Removes the stored item equal to the given one and returns it (not destroyed), or
    // nullptr when there is none.
    void *Extract(const void *item);
    // Removes exactly this item (compared by address) without destroying it; the item's
    // current hash is tried first, then the whole trie (for an item changed after insertion).
    bool ExtractSame(const void *item);
    // Removes and destroys every item.
    void Clear();
    // Fetches ahead, without waiting for it, the memory an Add or Find of an item of this hash
    // is going to look at (its slot and chain are usually far from the last one used): first
    // the slot, then (deep, some time later) what the slot holds.
    void Prefetch(std::uint32_t hash, bool deep = false) const;
    // Visits the items: slots 0 to 255, depth first, chains from head to tail, until the
    // callback sets stop.
    void Iterate(const std::function<void(void *item, bool &stop)> &callback) const;
    std::size_t Count() const { return m_count; }
    // The deepest level in use (0 for an empty trie or a single node); for tests.
    int Depth() const;

    static constexpr int MaxLevel = 3;
    static constexpr int MaxChain = 8;

protected:
    virtual std::uint32_t GetHash(const void *item) const = 0;
    virtual void DestroyItem(void *item) = 0;
    virtual bool Equal(const void *a, const void *b) const = 0;
    // True when an item's hash never changes while it is in the trie: items are then
    // compared only when their hashes agree.
    virtual bool HashesStable() const;
    // Removes every item without visiting or destroying any: for an owner that frees them all
    // by other means.
    void ClearWithoutDestroying();

private:
    struct TLinkedItem;
    struct TTreeItem;
    struct TPool;
    TLinkedItem *newLink(void *item, TLinkedItem *next, std::uint32_t hash);
    void freeLink(TLinkedItem *link);
    TTreeItem *newNode();
    void freeNode(TTreeItem *node);
    void *RemoveWhere(std::uint32_t hash, const void *item, bool same);
    void *RemoveAnywhere(const void *item);
    TTreeItem *m_root = nullptr;
    std::size_t m_count = 0;
    std::unique_ptr<TPool> m_pool;
};

// An item that caches its hash; the owner resets the cache (Changed) whenever the item's
// hashed contents change.
class THashItem {
public:
    virtual ~THashItem() = default;
    std::uint32_t HashKey() const;
    virtual bool Equal(const THashItem &other) const = 0;

protected:
    virtual std::uint32_t ComputeHash() const = 0;
    void Changed() { m_hashValid = false; }

private:
    mutable std::uint32_t m_hash = 0;
    mutable bool m_hashValid = false;
};

// A trie of THashItem objects that it does not own.
class TObjectHashTrie : public THashTrie {
public:
    ~TObjectHashTrie() override;
    THashItem *AddItem(THashItem *item) { return static_cast<THashItem *>(Add(item)); }
    THashItem *FindItem(const THashItem *item) const
    {
        return static_cast<THashItem *>(const_cast<void *>(Find(item)));
    }

protected:
    std::uint32_t GetHash(const void *item) const override;
    void DestroyItem(void *item) override;
    bool Equal(const void *a, const void *b) const override;
};
