#pragma once
// The chosen chip's records, loaded from its worksheet of the family's chip database when a
// model is chosen. Field names follow the worksheet loader; parameter words known only by
// their worksheet row are passed on to the programmer unchanged.
#include <QString>
#include <array>
#include <cstdint>
#include <vector>

struct TChipRecord {
    std::uint32_t FlashStart = 0, FlashEnd = 0;
    std::uint32_t EepromStart = 0, EepromEnd = 0;
    std::uint32_t OtpromStart = 0, OtpromEnd = 0;
    // No worksheet cell fills these; they stay 0.
    std::uint32_t Data4Start = 0, Data4End = 0;
    std::uint32_t Data5Start = 0, Data5End = 0;
    std::uint8_t BlankByte = 0xFF;       // row 28
    std::uint8_t OptionEraseByte = 0;    // inverted byte of row 38
    std::uint32_t ChipParam30 = 0;
    std::uint32_t ChipParam24 = 0, ChipParam25 = 0, ChipParam26 = 0, ChipParam27 = 0;
    std::uint32_t ChipParam32 = 0;
    std::uint8_t ChipParam33 = 0;        // unique-ID byte count (CC25: serial byte count)
    std::uint32_t PageCount = 0;         // row 34
    std::uint32_t PageSize = 0;          // row 35
    std::uint32_t ChipParam36 = 0, ChipParam37 = 0;
    std::uint32_t ChipParam29 = 0;
    std::uint8_t OptionWordCount = 0;    // at most 32
    std::uint32_t OptionBaseAddress = 0;
    std::array<std::uint8_t, 32> OptionOffset{};
    std::array<std::uint8_t, 32> OptionAux2{};   // word type (1 byte + complement, 2 word + complement)
    std::array<std::uint8_t, 32> OptionAux1{};   // complement mode
    std::array<std::uint16_t, 32> OptionFieldRow{};
    std::array<std::uint8_t, 32> OptionFieldCount{};
    std::array<std::uint8_t, 32> OptionValues{}; // the option image carried into the image
    std::array<std::uint8_t, 80> WordPairs{};
};

struct TStm8ChipRecord {
    std::array<std::uint32_t, 7> Params{};  // worksheet rows 5..11; word 5 = unique-ID location
    std::uint8_t OptionWordCount = 0;       // at most 18
    std::uint32_t ModelClass = 0;           // 1 or 2
    std::array<std::uint32_t, 18> OptionAddress{};
    std::array<std::uint8_t, 18> OptionCode{};
    std::array<std::uint8_t, 18> OptionFieldRow{};
    std::array<std::uint8_t, 18> OptionFieldCount{};
    std::uint32_t OptionByteAddress = 0;
    std::uint8_t OptionByteCount = 0;
    std::array<std::uint8_t, 32> OptionValues{};
};

// The nRF5 UICR range and one byte per address of it.
struct TUICR_NRF51 {
    std::uint32_t Start = 0;
    std::uint32_t End = 0;
    std::vector<std::uint8_t> Data;
};

struct TPicChipRecord {
    std::array<std::uint8_t, 16> UserIds{};
    std::uint32_t UserIdStart = 0;   // row 9
    std::uint32_t UserIdEnd = 0;     // row 10
    std::array<std::uint8_t, 32> ConfigMasks{};
    std::uint8_t CodeProtectIndex = 0;
    std::uint8_t CodeProtectBit = 0;
    std::uint8_t UserIdFlag = 0;
};

// Start and end of an auxiliary address range with its bytes (the PIC configuration-word area).
struct TChipAuxRange {
    std::uint32_t Start = 0;
    std::uint32_t End = 0;
    std::vector<std::uint8_t> Data;
};

// Everything a model choice loads, validated as one.
struct TChipModel {
    QString Name;          // the model name as the model list shows it
    TChipRecord Chip;
    TStm8ChipRecord Stm8;  // family "STM8" only
    TUICR_NRF51 Uicr;
    TPicChipRecord Pic;
    TChipAuxRange AuxRange;
};
