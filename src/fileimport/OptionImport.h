#pragma once
// Option (configuration) bytes from an Intel HEX or S-record file: the bytes at the chip's
// option addresses go to gOptionBytes in option order and their sum is shown.
#include "HexRecords.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

class AppState;
class IMainWindowFiles;

// Parses option records into a private scratch of one byte per option (first filled with the
// blank byte); the image buffer is never touched. A data record whose address lies below the
// first or above the last option address is result 1; every record byte goes to the options
// whose address it has. Result 1, 3, 4 or 255 (2 never occurs).
int ImportOptionRecords(hexrec::TRecordFormat format, const QByteArray &text,
                        const std::vector<std::uint32_t> &addresses, std::uint8_t blank,
                        std::vector<std::uint8_t> &options, int &lineNumber);

// The option addresses of the chosen model: OptionBaseAddress + OptionOffset[k] (32-bit and
// N76E units) or the STM8 record's addresses.
std::vector<std::uint32_t> Stm32OptionAddresses(const AppState &state);
std::vector<std::uint32_t> Stm8OptionAddresses(const AppState &state);

// The unit parsers: the file's options into `options`, the unit's line counter set.
int Stm32ImportOptIntelHex(AppState &state, const QString &fileName, std::vector<std::uint8_t> &options);
int Stm32ImportOptSRecord(AppState &state, const QString &fileName, std::vector<std::uint8_t> &options);
int Stm8ImportOptIntelHex(AppState &state, const QString &fileName, std::vector<std::uint8_t> &options);
int Stm8ImportOptSRecord(AppState &state, const QString &fileName, std::vector<std::uint8_t> &options);
int N76eImportOptIntelHex(AppState &state, const QString &fileName, std::vector<std::uint8_t> &options);
int N76eImportOptSRecord(AppState &state, const QString &fileName, std::vector<std::uint8_t> &options);

// False only when the file does not exist. ".hex"/".eep" Intel HEX, ".s19" S-records, other
// names are ignored (true). Results 1, 3 and 4 are shown and leave gOptionBytes as it was;
// otherwise the options are taken over and gOptionChecksum, edt2, Edt17 and DEV10 set.
bool Stm32OpenOptFile(AppState &state, IMainWindowFiles &window, const QString &fileName);
bool Stm8OpenOptFile(AppState &state, IMainWindowFiles &window, const QString &fileName);
bool N76eOpenOptFile(AppState &state, IMainWindowFiles &window, const QString &fileName);

namespace optmsg {
QString addressOutside(const QString &model);  // result 1
}
