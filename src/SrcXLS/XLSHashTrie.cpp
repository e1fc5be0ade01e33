#include "XLSHashTrie.h"

#include <array>
#include <memory>

struct THashTrie::TLinkedItem {
    void *item;
    TLinkedItem *next;
    std::uint32_t hash;  // the item's hash when it was linked (current for stable hashes)
};

// The links of a trie, cut from chunks that go all together when the trie is cleared; a
// link removed before that is reused.
struct THashTrie::TLinkPool {
    std::vector<std::unique_ptr<TLinkedItem[]>> chunks;
    std::size_t used = 0, size = 0;  // links handed out of the last chunk, and its size
    TLinkedItem *free = nullptr;
};

struct THashTrie::TTreeItem {
    explicit TTreeItem(int lvl) : level(lvl) {}
    struct Slot {
        TTreeItem *sub = nullptr;
        TLinkedItem *chain = nullptr;
        bool empty() const { return !sub && !chain; }
    };
    int level;
    int count = 0;  // occupied slots
    std::array<Slot, 256> slots{};
};

namespace {
inline unsigned slotOf(std::uint32_t hash, int level)
{
    return (hash >> (8 * level)) & 0xFFu;
}
} // namespace

THashTrie::THashTrie() : m_links(std::make_unique<TLinkPool>()) {}

THashTrie::~THashTrie()
{
    // Derived classes clear in their own destructors (DestroyItem is theirs); whatever is left
    // here is only the node structure (the links go with their pool).
    std::function<void(TTreeItem *)> freeNode = [&](TTreeItem *node) {
        for (auto &s : node->slots)
            if (s.sub)
                freeNode(s.sub);
        delete node;
    };
    if (m_root)
        freeNode(m_root);
}

THashTrie::TLinkedItem *THashTrie::newLink(void *item, TLinkedItem *next, std::uint32_t hash)
{
    TLinkPool &pool = *m_links;
    TLinkedItem *l = pool.free;
    if (l) {
        pool.free = l->next;
    } else {
        if (pool.used == pool.size) {
            // 64 links, doubling up to 8192.
            pool.size = std::size_t(64) << std::min<std::size_t>(pool.chunks.size(), 7);
            pool.chunks.emplace_back(new TLinkedItem[pool.size]);
            pool.used = 0;
        }
        l = &pool.chunks.back()[pool.used++];
    }
    *l = TLinkedItem{item, next, hash};
    return l;
}

void THashTrie::freeLink(TLinkedItem *link)
{
    link->item = nullptr;
    link->next = m_links->free;
    m_links->free = link;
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
        m_root = new TTreeItem(0);
    TTreeItem *node = m_root;
    for (;;) {
        auto &slot = node->slots[slotOf(hash, node->level)];
        if (slot.sub) {
            node = slot.sub;
            continue;
        }
        if (!slot.chain) {
            slot.chain = newLink(item, nullptr, hash);
            ++node->count;
            ++m_count;
            return item;
        }
        int length = 0;
        for (TLinkedItem *l = slot.chain; l; l = l->next, ++length) {
            // Items of stable hashes are compared only when the hashes agree.
            if ((!stable || l->hash == hash) && Equal(l->item, item))
                return l->item;
        }
        if (length < MaxChain || node->level >= MaxLevel) {
            slot.chain = newLink(item, slot.chain, hash);
            ++m_count;
            return item;
        }
        // Split the full chain into a sub-node one level down; the items keep their order
        // of the chain (head first), then the new item goes in below.
        auto *sub = new TTreeItem(node->level + 1);
        TLinkedItem *chain = slot.chain;
        slot.chain = nullptr;
        slot.sub = sub;
        // Re-insert from the tail so that each sub-chain keeps the old head-to-tail order.
        std::array<TLinkedItem *, MaxChain> links{};
        int n = 0;
        for (TLinkedItem *l = chain; l; l = l->next)
            links[n++] = l;
        for (int i = n - 1; i >= 0; --i) {
            TLinkedItem *l = links[i];
            if (!stable)
                l->hash = GetHash(l->item);
            auto &s = sub->slots[slotOf(l->hash, sub->level)];
            if (!s.chain)
                ++sub->count;
            l->next = s.chain;
            s.chain = l;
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
    for (;;) {
        const auto &slot = node->slots[slotOf(hash, node->level)];
        if (slot.sub) {
            node = slot.sub;
            continue;
        }
        for (TLinkedItem *l = slot.chain; l; l = l->next) {
            if ((!stable || l->hash == hash) && Equal(l->item, item))
                return l->item;
        }
        return nullptr;
    }
}

void *THashTrie::RemoveWhere(std::uint32_t hash, const void *item, bool same)
{
    if (!m_root)
        return nullptr;
    std::array<TTreeItem *, MaxLevel + 2> path{};
    int depth = 0;
    TTreeItem *node = m_root;
    for (;;) {
        path[depth++] = node;
        auto &slot = node->slots[slotOf(hash, node->level)];
        if (slot.sub) {
            node = slot.sub;
            continue;
        }
        TLinkedItem **link = &slot.chain;
        const bool stable = HashesStable();
        while (*link && !(same ? (*link)->item == item
                               : (!stable || (*link)->hash == hash) && Equal((*link)->item, item)))
            link = &(*link)->next;
        if (!*link)
            return nullptr;
        TLinkedItem *found = *link;
        void *result = found->item;
        *link = found->next;
        freeLink(found);
        --m_count;
        if (!slot.chain) {
            --node->count;
            // Free sub-nodes left empty, walking back up the path.
            for (int d = depth - 1; d > 0 && path[d]->count == 0; --d) {
                TTreeItem *parent = path[d - 1];
                auto &ps = parent->slots[slotOf(hash, parent->level)];
                delete ps.sub;
                ps.sub = nullptr;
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
    std::function<void(const TTreeItem *, std::uint32_t)> walk = [&](const TTreeItem *node,
                                                                       std::uint32_t prefix) {
        for (unsigned i = 0; i < 256 && !found; ++i) {
            const auto &s = node->slots[i];
            const std::uint32_t h = prefix | (std::uint32_t(i) << (8 * node->level));
            if (s.sub)
                walk(s.sub, h);
            for (TLinkedItem *l = s.chain; l && !found; l = l->next) {
                if (l->item == item) {
                    hash = h;
                    found = true;
                }
            }
        }
    };
    if (m_root)
        walk(m_root, 0);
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
    std::function<void(TTreeItem *)> freeNode = [&](TTreeItem *node) {
        for (auto &s : node->slots) {
            if (s.sub)
                freeNode(s.sub);
            for (TLinkedItem *l = s.chain; l; l = l->next)
                DestroyItem(l->item);
        }
        delete node;
    };
    TTreeItem *root = m_root;
    m_root = nullptr;
    m_count = 0;
    freeNode(root);
    *m_links = TLinkPool();
}

void THashTrie::Iterate(const std::function<void(void *item, bool &stop)> &callback) const
{
    bool stop = false;
    std::function<void(const TTreeItem *)> walk = [&](const TTreeItem *node) {
        for (unsigned i = 0; i < 256 && !stop; ++i) {
            const auto &s = node->slots[i];
            if (s.sub)
                walk(s.sub);
            for (TLinkedItem *l = s.chain; l && !stop; l = l->next)
                callback(l->item, stop);
        }
    };
    if (m_root)
        walk(m_root);
}

int THashTrie::Depth() const
{
    int deepest = 0;
    std::function<void(const TTreeItem *)> walk = [&](const TTreeItem *node) {
        if (node->level > deepest)
            deepest = node->level;
        for (const auto &s : node->slots)
            if (s.sub)
                walk(s.sub);
    };
    if (m_root)
        walk(m_root);
    return deepest;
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
