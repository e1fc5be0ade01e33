#include "XLSHashTrie.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

struct THashTrie::TLinkedItem {
    void *item;
    TLinkedItem *next;
    std::uint32_t hash;  // the item's hash when it was linked (current for stable hashes)
};

// A node: 256 slots of one word each. A slot is empty (0), a sub-node (its address with bit 0
// set), a chain of one item (the item's address with bit 1 set: no link is needed for it) or
// a longer chain (the address of its head link). An item whose address has either bit set
// always has a link. A node's level is the number of nodes above it, known to whoever walks
// down to it.
struct THashTrie::TTreeItem {
    std::uintptr_t slots[256];
    int count;  // occupied slots

    static constexpr std::uintptr_t SubBit = 1, ItemBit = 2;
    static bool IsSub(std::uintptr_t slot) { return slot & SubBit; }
    static bool IsItem(std::uintptr_t slot) { return slot & ItemBit; }
    static TTreeItem *Sub(std::uintptr_t slot) { return reinterpret_cast<TTreeItem *>(slot & ~SubBit); }
    static void *Item(std::uintptr_t slot) { return reinterpret_cast<void *>(slot & ~ItemBit); }
    static TLinkedItem *Chain(std::uintptr_t slot) { return reinterpret_cast<TLinkedItem *>(slot); }
    static std::uintptr_t OfSub(TTreeItem *node) { return reinterpret_cast<std::uintptr_t>(node) | SubBit; }
    static std::uintptr_t OfChain(TLinkedItem *link) { return reinterpret_cast<std::uintptr_t>(link); }
    // The slot of a chain of this one item, or 0 when the item's address can not carry the tag.
    static std::uintptr_t OfItem(void *item)
    {
        const auto a = reinterpret_cast<std::uintptr_t>(item);
        return a & (SubBit | ItemBit) ? 0 : a | ItemBit;
    }

    // Calls visit(item, the hash bits its slot stands for) for every item: slots 0 to 255, depth
    // first, chains from head to tail, until visit returns false. Returns false when stopped.
    template <class Visit>
    static bool Walk(const TTreeItem *node, int level, std::uint32_t prefix, Visit &visit)
    {
        for (unsigned i = 0; i < 256; ++i) {
            const std::uintptr_t s = node->slots[i];
            if (!s)
                continue;
            const std::uint32_t h = prefix | (std::uint32_t(i) << (8 * level));
            if (IsSub(s)) {
                if (!Walk(Sub(s), level + 1, h, visit))
                    return false;
            } else if (IsItem(s)) {
                if (!visit(Item(s), h))
                    return false;
            } else {
                for (const TLinkedItem *l = Chain(s); l; l = l->next)
                    if (!visit(l->item, h))
                        return false;
            }
        }
        return true;
    }
};

// The links and nodes of a trie, cut from chunks that go all together when the trie is
// cleared; a link or node removed before that is reused.
struct THashTrie::TPool {
    std::vector<std::unique_ptr<TLinkedItem[]>> linkChunks;
    std::size_t linksUsed = 0, linksSize = 0;  // links handed out of the last chunk, and its size
    TLinkedItem *freeLinks = nullptr;
    std::vector<std::unique_ptr<TTreeItem[]>> nodeChunks;
    std::size_t nodesUsed = 0, nodesSize = 0;
    TTreeItem *freeNodes = nullptr;  // chained through their first slot
};

namespace {
inline unsigned slotOf(std::uint32_t hash, int level)
{
    return (hash >> (8 * level)) & 0xFFu;
}
} // namespace

THashTrie::THashTrie() : m_pool(std::make_unique<TPool>()) {}

// Derived classes clear in their own destructors (DestroyItem is theirs); whatever is left here
// is only the structure, which goes with the pool.
THashTrie::~THashTrie() = default;

THashTrie::TLinkedItem *THashTrie::newLink(void *item, TLinkedItem *next, std::uint32_t hash)
{
    TPool &pool = *m_pool;
    TLinkedItem *l = pool.freeLinks;
    if (l) {
        pool.freeLinks = l->next;
    } else {
        if (pool.linksUsed == pool.linksSize) {
            // 64 links, doubling up to 8192.
            pool.linksSize = std::size_t(64) << std::min<std::size_t>(pool.linkChunks.size(), 7);
            pool.linkChunks.emplace_back(new TLinkedItem[pool.linksSize]);
            pool.linksUsed = 0;
        }
        l = &pool.linkChunks.back()[pool.linksUsed++];
    }
    *l = TLinkedItem{item, next, hash};
    return l;
}

void THashTrie::freeLink(TLinkedItem *link)
{
    link->item = nullptr;
    link->next = m_pool->freeLinks;
    m_pool->freeLinks = link;
}

THashTrie::TTreeItem *THashTrie::newNode()
{
    TPool &pool = *m_pool;
    TTreeItem *n = pool.freeNodes;
    if (n) {
        pool.freeNodes = TTreeItem::Sub(n->slots[0]);
    } else {
        if (pool.nodesUsed == pool.nodesSize) {
            // 1 node (most tries never have more), then 4, 16, 64, and 256 at a time.
            pool.nodesSize = std::size_t(1) << std::min<std::size_t>(2 * pool.nodeChunks.size(), 8);
            pool.nodeChunks.emplace_back(new TTreeItem[pool.nodesSize]);
            pool.nodesUsed = 0;
        }
        n = &pool.nodeChunks.back()[pool.nodesUsed++];
    }
    std::memset(static_cast<void *>(n), 0, sizeof(TTreeItem));
    return n;
}

void THashTrie::freeNode(TTreeItem *node)
{
    node->slots[0] = reinterpret_cast<std::uintptr_t>(m_pool->freeNodes);
    m_pool->freeNodes = node;
}

bool THashTrie::HashesStable() const
{
    return false;
}

void *THashTrie::Add(void *item)
{
    const std::uint32_t hash = GetHash(item);
    const bool stable = HashesStable();
    if (!m_root)
        m_root = newNode();
    TTreeItem *node = m_root;
    for (int level = 0;; ++level) {
        std::uintptr_t &slot = node->slots[slotOf(hash, level)];
        if (TTreeItem::IsSub(slot)) {
            node = TTreeItem::Sub(slot);
            continue;
        }
        if (!slot) {
            slot = TTreeItem::OfItem(item);
            if (!slot)
                slot = TTreeItem::OfChain(newLink(item, nullptr, hash));
            ++node->count;
            ++m_count;
            return item;
        }
        if (TTreeItem::IsItem(slot)) {
            // The second item of the slot: a chain of two links, the new item at the head.
            void *other = TTreeItem::Item(slot);
            const std::uint32_t otherHash = stable ? GetHash(other) : 0;
            if ((!stable || otherHash == hash) && Equal(other, item))
                return other;
            slot = TTreeItem::OfChain(newLink(item, newLink(other, nullptr, otherHash), hash));
            ++m_count;
            return item;
        }
        int length = 0;
        for (TLinkedItem *l = TTreeItem::Chain(slot); l; l = l->next, ++length) {
            // Items of stable hashes are compared only when the hashes agree.
            if ((!stable || l->hash == hash) && Equal(l->item, item))
                return l->item;
        }
        if (length < MaxChain || level >= MaxLevel) {
            slot = TTreeItem::OfChain(newLink(item, TTreeItem::Chain(slot), hash));
            ++m_count;
            return item;
        }
        // Split the full chain into a sub-node one level down; the items keep their order
        // of the chain (head first), then the new item goes in below.
        TTreeItem *sub = newNode();
        TLinkedItem *chain = TTreeItem::Chain(slot);
        slot = TTreeItem::OfSub(sub);
        // Re-insert from the tail so that each sub-chain keeps the old head-to-tail order.
        std::array<TLinkedItem *, MaxChain> links{};
        int n = 0;
        for (TLinkedItem *l = chain; l; l = l->next)
            links[n++] = l;
        for (int i = n - 1; i >= 0; --i) {
            TLinkedItem *l = links[i];
            if (!stable)
                l->hash = GetHash(l->item);
            std::uintptr_t &s = sub->slots[slotOf(l->hash, level + 1)];
            if (!s)
                ++sub->count;
            l->next = TTreeItem::Chain(s);
            s = TTreeItem::OfChain(l);
        }
        node = sub;
    }
}

void *THashTrie::Find(const void *item) const
{
    if (!m_root)
        return nullptr;
    const std::uint32_t hash = GetHash(item);
    const bool stable = HashesStable();
    const TTreeItem *node = m_root;
    for (int level = 0;; ++level) {
        const std::uintptr_t slot = node->slots[slotOf(hash, level)];
        if (TTreeItem::IsSub(slot)) {
            node = TTreeItem::Sub(slot);
            continue;
        }
        if (TTreeItem::IsItem(slot)) {
            void *one = TTreeItem::Item(slot);
            return (!stable || GetHash(one) == hash) && Equal(one, item) ? one : nullptr;
        }
        for (TLinkedItem *l = TTreeItem::Chain(slot); l; l = l->next) {
            if ((!stable || l->hash == hash) && Equal(l->item, item))
                return l->item;
        }
        return nullptr;
    }
}

void THashTrie::Prefetch(std::uint32_t hash, bool deep) const
{
    // The root is in the cache when items go in one after another. The slot the hash leads to
    // below it is fetched; deep, that slot is read (it should have come by then) and what it
    // holds is fetched: the item alone in it, the head of its chain, or the slot one level
    // further down.
    if (!m_root)
        return;
    std::uintptr_t slot = m_root->slots[slotOf(hash, 0)];
    if (TTreeItem::IsSub(slot)) {
        const std::uintptr_t *below = &TTreeItem::Sub(slot)->slots[slotOf(hash, 1)];
        if (!deep) {
            __builtin_prefetch(below);
            return;
        }
        slot = *below;
        if (TTreeItem::IsSub(slot)) {
            __builtin_prefetch(&TTreeItem::Sub(slot)->slots[slotOf(hash, 2)]);
            return;
        }
    }
    if (TTreeItem::IsItem(slot))
        __builtin_prefetch(TTreeItem::Item(slot));
    else if (slot)
        __builtin_prefetch(TTreeItem::Chain(slot));
}

void *THashTrie::RemoveWhere(std::uint32_t hash, const void *item, bool same)
{
    if (!m_root)
        return nullptr;
    std::array<TTreeItem *, MaxLevel + 2> path{};
    int depth = 0;  // the level of the node looked at is depth - 1
    TTreeItem *node = m_root;
    for (;;) {
        path[depth++] = node;
        std::uintptr_t &slot = node->slots[slotOf(hash, depth - 1)];
        if (TTreeItem::IsSub(slot)) {
            node = TTreeItem::Sub(slot);
            continue;
        }
        if (!slot)
            return nullptr;
        const bool stable = HashesStable();
        void *result;
        if (TTreeItem::IsItem(slot)) {
            void *one = TTreeItem::Item(slot);
            if (!(same ? one == item : (!stable || GetHash(one) == hash) && Equal(one, item)))
                return nullptr;
            result = one;
            slot = 0;
        } else {
            TLinkedItem *head = TTreeItem::Chain(slot);
            TLinkedItem **link = &head;
            while (*link && !(same ? (*link)->item == item
                                   : (!stable || (*link)->hash == hash) && Equal((*link)->item, item)))
                link = &(*link)->next;
            if (!*link)
                return nullptr;
            TLinkedItem *found = *link;
            result = found->item;
            *link = found->next;
            slot = TTreeItem::OfChain(head);
            freeLink(found);
        }
        --m_count;
        if (!slot) {
            --node->count;
            // Free sub-nodes left empty, walking back up the path.
            for (int d = depth - 1; d > 0 && path[d]->count == 0; --d) {
                TTreeItem *parent = path[d - 1];
                std::uintptr_t &ps = parent->slots[slotOf(hash, d - 1)];
                freeNode(TTreeItem::Sub(ps));
                ps = 0;
                --parent->count;
            }
        }
        return result;
    }
}

void *THashTrie::Extract(const void *item)
{
    return RemoveWhere(GetHash(item), item, false);
}

void *THashTrie::RemoveAnywhere(const void *item)
{
    // Finds the item by address anywhere; its path gives the hash bytes to remove it with.
    std::uint32_t hash = 0;
    bool found = false;
    auto visit = [&](const void *one, std::uint32_t h) {
        if (one != item)
            return true;
        hash = h;
        found = true;
        return false;
    };
    if (m_root)
        TTreeItem::Walk(m_root, 0, 0, visit);
    return found ? RemoveWhere(hash, item, true) : nullptr;
}

bool THashTrie::ExtractSame(const void *item)
{
    if (RemoveWhere(GetHash(item), item, true))
        return true;
    return RemoveAnywhere(item) != nullptr;
}

void THashTrie::Clear()
{
    if (!m_root)
        return;
    TTreeItem *root = m_root;
    m_root = nullptr;
    m_count = 0;
    auto destroy = [&](void *item, std::uint32_t) {
        DestroyItem(item);
        return true;
    };
    TTreeItem::Walk(root, 0, 0, destroy);
    *m_pool = TPool();
}

void THashTrie::ClearWithoutDestroying()
{
    m_root = nullptr;
    m_count = 0;
    *m_pool = TPool();
}

void THashTrie::Iterate(const std::function<void(void *item, bool &stop)> &callback) const
{
    bool stop = false;
    auto visit = [&](void *item, std::uint32_t) {
        callback(item, stop);
        return !stop;
    };
    if (m_root)
        TTreeItem::Walk(m_root, 0, 0, visit);
}

int THashTrie::Depth() const
{
    std::function<int(const TTreeItem *, int)> deepest = [&](const TTreeItem *node, int level) {
        int d = level;
        for (const std::uintptr_t s : node->slots)
            if (TTreeItem::IsSub(s))
                d = std::max(d, deepest(TTreeItem::Sub(s), level + 1));
        return d;
    };
    return m_root ? deepest(m_root, 0) : 0;
}

std::uint32_t THashItem::HashKey() const
{
    if (!m_hashValid) {
        m_hash = ComputeHash();
        m_hashValid = true;
    }
    return m_hash;
}

TObjectHashTrie::~TObjectHashTrie()
{
    Clear();
}

std::uint32_t TObjectHashTrie::GetHash(const void *item) const
{
    return static_cast<const THashItem *>(item)->HashKey();
}

void TObjectHashTrie::DestroyItem(void *)
{
}

bool TObjectHashTrie::Equal(const void *a, const void *b) const
{
    return static_cast<const THashItem *>(a)->Equal(*static_cast<const THashItem *>(b));
}
