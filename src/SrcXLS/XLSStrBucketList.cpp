/*
 * Stores unique texts with an integer each, hashed into buckets that are searched linearly. Find
 * does the look-up for both Add and FindData, and reports the bucket even when the text is absent,
 * which is how Add knows where to append. A bucket's vector is its reserved space and Count tells
 * how much of it is in use. While the list is locked, Add and Clear throw.
 */
#include "XLSStrBucketList.h"

#include "XLSError.h"
#include "XLSUtils.h"

TXLSCustomStrBucketList::TXLSCustomStrBucketList() : FBuckets(BucketCount) {}

TXLSCustomStrBucketList::~TXLSCustomStrBucketList() = default;

int TXLSCustomStrBucketList::BucketOf(QStringView Text)
{
    // The remainder runs from 0 to 254, so Add never fills bucket 255.
    return int(Crc32WideStr(Text) % BucketModulus);
}

TXLSCustomStrBucketList::TBucket &TXLSCustomStrBucketList::BucketAt(int Bucket)
{
    if (Bucket < 0 || Bucket >= BucketCount)
        throw EXLSError("Index out of range");
    return FBuckets[Bucket];
}

const TXLSCustomStrBucketList::TBucket &TXLSCustomStrBucketList::BucketAt(int Bucket) const
{
    if (Bucket < 0 || Bucket >= BucketCount)
        throw EXLSError("Index out of range");
    return FBuckets[Bucket];
}

void TXLSCustomStrBucketList::Add(const QString &Text, int Data)
{
    if (FLocked)
        throw EXLSError("Bucket List Locked");
    int b, p;
    if (Find(Text, b, p))
        throw EXLSError("Duplicate Item");
    TBucket &bucket = FBuckets[b];
    const int capacity = int(bucket.Items.size());
    // Capacity grows 0, 4, 8, 12, 28, 44, 60, 76, 95 and so on, by a quarter once above 64.
    if (bucket.Count == capacity) {
        int delta;
        if (capacity > 64)
            delta = capacity / 4;
        else if (capacity > 8)
            delta = 16;
        else
            delta = 4;
        bucket.Items.resize(size_t(capacity) + size_t(delta));
    }
    bucket.Items[bucket.Count] = TItem{Text, Data};
    ++bucket.Count;
}

bool TXLSCustomStrBucketList::Find(QStringView Text, int &Bucket, int &Position) const
{
    const int b = BucketOf(Text);
    Bucket = b;
    const TBucket &bucket = FBuckets[b];
    for (int i = 0; i < bucket.Count; ++i) {
        // Different texts can share a bucket, so the full text decides.
        if (bucket.Items[i].Text == Text) {
            Position = i;
            return true;
        }
    }
    Position = -1;
    return false;
}

bool TXLSCustomStrBucketList::FindData(QStringView Text, int &Data) const
{
    int b, p;
    if (!Find(Text, b, p))
        return false;
    // Reached only on a hit; on a miss the caller's Data keeps its value.
    Data = FBuckets[b].Items[p].Data;
    return true;
}

int TXLSCustomStrBucketList::DeleteAt(int Bucket, int Position)
{
    TBucket &bucket = BucketAt(Bucket);
    if (Position < 0 || Position >= bucket.Count)
        throw EXLSError("Index out of range");
    const int data = bucket.Items[Position].Data;
    // Closing the gap shifts later items, so positions obtained from Find before a deletion may no
    // longer fit. Clear removes from the end and needs no shifting.
    if (!FClearing) {
        for (int i = Position; i + 1 < bucket.Count; ++i)
            bucket.Items[i] = std::move(bucket.Items[i + 1]);
    }
    --bucket.Count;
    // Frees the text of the vacated slot while the slot itself stays reserved.
    bucket.Items[bucket.Count] = TItem();
    return data;
}

void TXLSCustomStrBucketList::Clear()
{
    if (FLocked)
        throw EXLSError("Bucket List Locked");
    FClearing = true;
    for (int b = 0; b < BucketCount; ++b) {
        TBucket &bucket = FBuckets[b];
        while (bucket.Count > 0)
            DeleteAt(b, bucket.Count - 1);
        bucket.Items.clear();
        bucket.Items.shrink_to_fit();
    }
    FClearing = false;
}

int TXLSCustomStrBucketList::BucketItemCount(int Bucket) const
{
    return BucketAt(Bucket).Count;
}

int TXLSCustomStrBucketList::BucketCapacity(int Bucket) const
{
    return int(BucketAt(Bucket).Items.size());
}

const TXLSCustomStrBucketList::TItem &TXLSCustomStrBucketList::Item(int Bucket,
                                                                    int Position) const
{
    const TBucket &bucket = BucketAt(Bucket);
    if (Position < 0 || Position >= bucket.Count)
        throw EXLSError("Index out of range");
    // The reference lasts only until the bucket grows, shifts or is cleared.
    return bucket.Items[Position];
}

std::unique_ptr<TXLSStringBucketList> TXLSStringBucketList::CreateFromTexts(
    const QStringList &Texts)
{
    auto list = std::make_unique<TXLSStringBucketList>();
    // A repeated text makes Add throw, and no list is returned; for "a", "b" the data are 0 and 1.
    for (qsizetype i = 0; i < Texts.size(); ++i)
        list->Add(Texts[i], int(i));
    return list;
}
