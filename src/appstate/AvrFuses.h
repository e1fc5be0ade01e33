#pragma once
// The AVR8 fuse and lock bytes from the texts of the AVR8 option view (AVR_FuseEdit1,
// AVR_FuseEdit2, AVR_LockEdit1): each fuse text is read as its last 8 characters after
// "00000000" is put in front, digits 7-8 the low fuse, 5-6 the high fuse, 3-4 the extended fuse.
#include <QString>
#include <array>
#include <cstdint>

struct TAvrFuseBytes {
    // The chip record's option image: low, high and (option-word count above 3) extended fuse.
    std::array<std::uint8_t, 3> Values{};
    int ValueCount = 2;
    // gOptionBytes 0..: low, high, [extended,] lock.
    std::array<std::uint8_t, 4> Bytes{};
    int ByteCount = 3;
};

// False with *badText set to the text that is not a hexadecimal number (or an empty lock text,
// or a lock above FF); nothing is returned then.
bool AvrFuseBytesFromTexts(int optionWordCount, const QString &fuse1, const QString &fuse2,
                           const QString &lock, TAvrFuseBytes *out, QString *badText);
