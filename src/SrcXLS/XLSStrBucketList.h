#pragma once
// A hash table of (text, integer data) items: 256 buckets, the bucket of a text is its
// Crc32WideStr modulo 255. Texts are unique (exact, case-sensitive).
#include <QString>
#include <QStringList>
#include <QStringView>
#include <memory>
#include <vector>

class TXLSCustomStrBucketList {
public:
    static constexpr int BucketCount = 256;
    static constexpr int BucketModulus = 255;

    struct TItem {
        QString Text;
        int Data = 0;
    };

    TXLSCustomStrBucketList();
    virtual ~TXLSCustomStrBucketList();
    TXLSCustomStrBucketList(const TXLSCustomStrBucketList &) = delete;
    TXLSCustomStrBucketList &operator=(const TXLSCustomStrBucketList &) = delete;

    // The bucket a text belongs to.
    static int BucketOf(QStringView Text);

    // Raises "Bucket List Locked" when locked, "Duplicate Item" when the text is present.
    void Add(const QString &Text, int Data);
    // Whether the text is present, and where.
    bool Find(QStringView Text, int &Bucket, int &Position) const;
    bool FindData(QStringView Text, int &Data) const;
    // Removes the item, moving later items of the bucket down; returns its data.
    int DeleteAt(int Bucket, int Position);
    // Removes every item, last first. Raises "Bucket List Locked" when locked.
    void Clear();

    bool Locked() const { return FLocked; }
    void SetLocked(bool Value) { FLocked = Value; }
    bool Clearing() const { return FClearing; }

    // Items and reserved slots of one bucket.
    int BucketItemCount(int Bucket) const;
    int BucketCapacity(int Bucket) const;
    const TItem &Item(int Bucket, int Position) const;

protected:
    struct TBucket {
        int Count = 0;
        std::vector<TItem> Items; // size() is the capacity; the first Count slots are used
    };
    TBucket &BucketAt(int Bucket);
    const TBucket &BucketAt(int Bucket) const;

private:
    std::vector<TBucket> FBuckets;
    bool FLocked = false;
    bool FClearing = false;
};

class TXLSStringBucketList : public TXLSCustomStrBucketList {
public:
    // A list holding each text with its position as data.
    static std::unique_ptr<TXLSStringBucketList> CreateFromTexts(const QStringList &Texts);
};
