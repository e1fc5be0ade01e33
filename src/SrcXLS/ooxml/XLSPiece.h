#pragma once
// A piece of a part as the zip reader expands it and the XML reader keeps it: bytes in a block of
// their own, with free room before and after them. Dropping bytes from the front moves where the
// bytes begin, never the bytes; bytes put in front go into the room before when they fit (the
// XML reader joins the few bytes it holds to the next piece so, without copying the piece). Both
// are what this type promises, not what a container happens to do.
#include <QByteArray>
#include <QByteArrayView>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

class TXLSPiece {
public:
    // The room the zip reader leaves before each piece it expands: the most a reader may put in
    // front of a piece without a copy of the piece (the XML reader checks its own need against
    // it when it is compiled).
    static constexpr qsizetype kRoomBefore = 4096;

    TXLSPiece() = default;
    TXLSPiece(TXLSPiece &&o) noexcept { *this = std::move(o); }
    TXLSPiece &operator=(TXLSPiece &&o) noexcept
    {
        FBlock = std::move(o.FBlock);
        FCap = o.FCap;
        FBegin = o.FBegin;
        FSize = o.FSize;
        o.FCap = o.FBegin = o.FSize = 0;
        return *this;
    }
    TXLSPiece(const TXLSPiece &) = delete;
    TXLSPiece &operator=(const TXLSPiece &) = delete;

    // size bytes not yet written, with room bytes free before them.
    static TXLSPiece Uninitialized(qsizetype size, qsizetype room = kRoomBefore)
    {
        TXLSPiece p;
        p.FBlock.reset(new char[std::size_t(room + size)]);
        p.FCap = room + size;
        p.FBegin = room;
        p.FSize = size;
        return p;
    }
    // A copy of bytes, with room bytes free before them.
    static TXLSPiece Copy(QByteArrayView bytes, qsizetype room = kRoomBefore)
    {
        TXLSPiece p = Uninitialized(bytes.size(), room);
        if (!bytes.isEmpty())
            std::memcpy(p.data(), bytes.data(), std::size_t(bytes.size()));
        return p;
    }

    char *data() { return FBlock.get() + FBegin; }
    const char *constData() const { return FBlock.get() + FBegin; }
    qsizetype size() const { return FSize; }
    bool isEmpty() const { return FSize == 0; }
    qsizetype RoomBefore() const { return FBegin; }
    QByteArrayView View() const { return QByteArrayView(constData(), FSize); }
    QByteArray ToByteArray() const { return QByteArray(constData(), FSize); }
    bool operator==(const TXLSPiece &o) const { return View() == o.View(); }

    // Keeps the first n bytes (n <= size()).
    void truncate(qsizetype n) { FSize = std::clamp<qsizetype>(n, 0, FSize); }
    // Drops the first n bytes (n <= size()): they become room before; nothing moves.
    void DropFront(qsizetype n)
    {
        n = std::clamp<qsizetype>(n, 0, FSize);
        FBegin += n;
        FSize -= n;
    }
    // Puts n bytes in front: into the room before when they fit, else the piece moves to a new
    // block.
    void Prepend(const char *p, qsizetype n)
    {
        if (n <= 0)
            return;
        if (n > FBegin)
            Move(n, FSize);
        FBegin -= n;
        FSize += n;
        std::memcpy(data(), p, std::size_t(n));
    }
    // Puts n bytes behind: into the room after when they fit; else the bytes move to the block's
    // front when it has room enough for twice what they become, or to a block twice as large.
    void Append(const char *p, qsizetype n)
    {
        if (n <= 0)
            return;
        if (FBegin + FSize + n > FCap) {
            if ((FSize + n) * 2 <= FCap) {
                std::memmove(FBlock.get(), constData(), std::size_t(FSize));
                FBegin = 0;
            } else {
                Move(0, std::max(FSize + n, FCap));
            }
        }
        std::memcpy(data() + FSize, p, std::size_t(n));
        FSize += n;
    }

private:
    // The bytes to a new block with room bytes before them and space for more behind.
    void Move(qsizetype room, qsizetype more)
    {
        const qsizetype cap = room + FSize + more;
        std::unique_ptr<char[]> block(new char[std::size_t(cap)]);
        if (FSize)
            std::memcpy(block.get() + room, constData(), std::size_t(FSize));
        FBlock = std::move(block);
        FCap = cap;
        FBegin = room;
    }

    std::unique_ptr<char[]> FBlock;
    qsizetype FCap = 0, FBegin = 0, FSize = 0;
};
