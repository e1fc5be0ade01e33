#pragma once
// AVR8 data files (ATmega, ATtiny, AT90): FLASH, EEPROM and OTPROM from Intel HEX (.hex, .eep),
// S-records and raw files into the region of the data page shown, and the fuse and lock bytes
// from the texts of the AVR8 option view.
#include "OpenResult.h"

#include <QString>
#include <cstdint>

class AppState;
class IMainWindowFiles;

// Single-window parsers (as the N76E ones, without the pre-pass): the buffer is filled with
// 0xFF, a record goes to index address - windowStart.
int Avr8ImportIntelHex(AppState &state, const QString &fileName, std::uint32_t &used,
                       std::int32_t windowStart, std::int32_t windowEnd);
int Avr8ImportSRecord(AppState &state, const QString &fileName, std::uint32_t &used,
                      std::int32_t windowStart, std::int32_t windowEnd);

TOpenResult Avr8OpenFlashFile(AppState &state, IMainWindowFiles &window, const QString &fileName);

// The fuse and lock texts into the chip record's option image (values 0..2: low, high,
// extended fuse from AVR_FuseEdit1) and gOptionBytes (low, high, [extended,] lock from
// AVR_FuseEdit2 and AVR_LockEdit1). A text that is not hexadecimal (or an empty lock text)
// raises EConvertError and changes nothing.
void Avr8ReadFuseEdits(AppState &state, IMainWindowFiles &window);
void Avr8ReadFuseTexts(AppState &state, const QString &fuse1, const QString &fuse2, const QString &lock);
