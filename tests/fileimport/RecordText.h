/*
 * The record builders return lines ending in CR LF, which tests join into a file. The checksum is
 * summed while the bytes are appended as hex digits, and a nonzero checksumDelta spoils only that
 * byte. hexAt splits absolute 32-bit addresses into base and data records.
 */
#pragma once
// Builds Intel HEX and S-record lines with correct checksums, independently of the writers.
#include <QByteArray>
#include <cstdint>

namespace rectext {

inline QByteArray hexByte(int b)
{
    return QByteArray::number(b & 0xFF, 16).rightJustified(2, '0').toUpper();
}

// ":" LL AAAA TT data CC
inline QByteArray hex(int type, std::uint16_t address, const QByteArray &data, int checksumDelta = 0)
{
    QByteArray line = ":";
    int sum = int(data.size()) + (address >> 8) + (address & 0xFF) + type;
    line += hexByte(int(data.size())) + hexByte(address >> 8) + hexByte(address) + hexByte(type);
    for (char c : data) {
        line += hexByte(std::uint8_t(c));
        sum += std::uint8_t(c);
    }
    // Two's complement, so all bytes add up to 0 modulo 256: an end record sums to 1 and gets FF.
    // A sum of 0 gives 0x100, cut to 00 by hexByte.
    line += hexByte((0x100 - (sum & 0xFF)) + checksumDelta);
    return line + "\r\n";
}

inline QByteArray hexLinear(std::uint16_t upper, int checksumDelta = 0)
{
    QByteArray v;
    v.append(char(upper >> 8));
    v.append(char(upper & 0xFF));
    return hex(4, 0, v, checksumDelta);
}

// Intel HEX of data at an absolute address, 16 bytes per record, with linear base records.
inline QByteArray hexAt(std::uint32_t address, const QByteArray &data)
{
    QByteArray out;
    // No upper half can equal this, so the first chunk gets a base record even at address 0.
    std::uint32_t upper = 0xFFFFFFFF;
    for (int i = 0; i < data.size(); i += 16) {
        const std::uint32_t a = address + std::uint32_t(i);
        if ((a >> 16) != upper) {
            upper = a >> 16;
            out += hexLinear(std::uint16_t(upper));
        }
        out += hex(0, std::uint16_t(a & 0xFFFF), data.mid(i, 16));
    }
    return out;
}

inline int sAddressBytes(int type)
{
    switch (type) {
    case 2: case 8: return 3;
    case 3: case 7: return 4;
    default: return 2;
    }
}

// "S" T CC address data checksum
inline QByteArray srec(int type, std::uint32_t address, const QByteArray &data, int checksumDelta = 0)
{
    const int n = sAddressBytes(type);
    // The count covers address, data and checksum: S1 with 16 bytes gives 2 + 16 + 1 = 19.
    const int count = n + int(data.size()) + 1;
    QByteArray line = "S" + QByteArray::number(type) + hexByte(count);
    int sum = count;
    for (int i = n - 1; i >= 0; --i) {
        const int b = (address >> (8 * i)) & 0xFF;
        line += hexByte(b);
        sum += b;
    }
    for (char c : data) {
        line += hexByte(std::uint8_t(c));
        sum += std::uint8_t(c);
    }
    line += hexByte(255 - (sum & 0xFF) + checksumDelta);
    return line + "\r\n";
}

// The factor 37 is odd, so the pattern repeats only after 256 bytes; the seed shifts it. bytes(2)
// is 0B 30.
inline QByteArray bytes(int n, int seed = 1)
{
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i)
        b[i] = char((i * 37 + seed * 11) & 0xFF);
    return b;
}

} // namespace rectext
