#pragma once
// Little-endian reading of record bodies and other byte data held in memory.
//
// TByteReader reads forward through a range of bytes and has one rule for every read: a read
// past the end of the range raises EXLSError with the reader's message (or the one given to
// the read), naming what was being read; nothing is read beyond the range.
//
// The free Load/Store functions check nothing: they serve where the bound was checked once
// before (a record's length before its fields are read, a fixed-size block).
#include "XLSError.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QtEndian>

#include <algorithm>
#include <cstdint>
#include <cstring>

// Unchecked: the caller has made sure the bytes at p are there.
inline std::uint16_t Load16(const void *p) { return qFromLittleEndian<std::uint16_t>(p); }
inline std::uint32_t Load32(const void *p) { return qFromLittleEndian<std::uint32_t>(p); }
inline double LoadF64(const void *p)
{
    const std::uint64_t bits = qFromLittleEndian<std::uint64_t>(p);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}
inline void Store16(void *p, std::uint16_t v) { qToLittleEndian<std::uint16_t>(v, p); }
inline void Store32(void *p, std::uint32_t v) { qToLittleEndian<std::uint32_t>(v, p); }

// Unchecked, at offset at of d: the caller has made sure d holds the bytes there.
inline std::uint16_t Load16(QByteArrayView d, qsizetype at) { return Load16(d.data() + at); }
inline std::uint32_t Load32(QByteArrayView d, qsizetype at) { return Load32(d.data() + at); }
inline void Store16(QByteArray &d, qsizetype at, std::uint16_t v) { Store16(d.data() + at, v); }
inline void Store32(QByteArray &d, qsizetype at, std::uint32_t v) { Store32(d.data() + at, v); }

// The u16 at offset at of d, or otherwise where d ends before it (for a caller that takes a
// field missing from a short record as that value).
inline std::uint16_t Load16Or(QByteArrayView d, qsizetype at, std::uint16_t otherwise)
{
    return at >= 0 && at <= d.size() - 2 ? Load16(d.data() + at) : otherwise;
}

class TByteReader {
public:
    static constexpr const char *BadRecord = "Bad record in file";

    // Reads data from pos up to end (the end of data when negative); a read past end raises
    // error.
    explicit TByteReader(QByteArrayView data, qsizetype pos = 0, qsizetype end = -1,
                         const char *error = BadRecord)
        : FData(data.data()),
          FEnd(end < 0 ? data.size() : std::min(end, data.size())),
          FPos(std::clamp<qsizetype>(pos, 0, FEnd)),
          FError(error)
    {
    }
    // A reader keeps no copy of its bytes: it must not outlive them.
    explicit TByteReader(QByteArray &&, qsizetype = 0, qsizetype = -1, const char * = nullptr) = delete;

    qsizetype Pos() const { return FPos; }
    qsizetype End() const { return FEnd; }
    qsizetype Left() const { return FEnd - FPos; }
    bool AtEnd() const { return FPos == FEnd; }
    // The bytes at the reader, Left() of them.
    const char *Here() const { return FData + FPos; }

    // Raises unless n more bytes are there.
    void Need(qsizetype n, const char *what = nullptr) const
    {
        if (n < 0 || n > Left())
            fail(what);
    }
    std::uint8_t U8(const char *what = nullptr)
    {
        Need(1, what);
        return std::uint8_t(FData[FPos++]);
    }
    std::uint16_t U16(const char *what = nullptr)
    {
        Need(2, what);
        const std::uint16_t v = Load16(FData + FPos);
        FPos += 2;
        return v;
    }
    std::uint32_t U32(const char *what = nullptr)
    {
        Need(4, what);
        const std::uint32_t v = Load32(FData + FPos);
        FPos += 4;
        return v;
    }
    std::int16_t I16(const char *what = nullptr) { return std::int16_t(U16(what)); }
    std::int32_t I32(const char *what = nullptr) { return std::int32_t(U32(what)); }
    double F64(const char *what = nullptr)
    {
        Need(8, what);
        const double v = LoadF64(FData + FPos);
        FPos += 8;
        return v;
    }
    QByteArray Bytes(qsizetype n, const char *what = nullptr)
    {
        Need(n, what);
        const QByteArray b(FData + FPos, n);
        FPos += n;
        return b;
    }
    void Skip(qsizetype n, const char *what = nullptr)
    {
        Need(n, what);
        FPos += n;
    }

private:
    [[noreturn]] void fail(const char *what) const { throw EXLSError(what ? what : FError); }

    const char *FData;
    qsizetype FEnd;
    qsizetype FPos;
    const char *FError;
};
