#pragma once
// PIC8 data files (models beginning PIC or HA): FLASH, EEPROM (one byte per 16-bit word of the
// file), OTPROM, the configuration-word area and the user ID locations; configuration-word
// files; and the 16-bit device checksums shown after a data file is opened.
#include "OpenResult.h"

#include <QString>
#include <cstdint>

class AppState;
class IHexBuffer;
class IMainWindowFiles;

// Data parsers (results of hexrec). Records into the configuration area or the user IDs that
// run past them are result 1.
int PicImportIntelHex(AppState &state, const QString &fileName);
int PicImportSRecord(AppState &state, const QString &fileName);

// As Stm32OpenFlashFile with the PIC parsers; single-file mode blanks the image buffer as 16-bit
// words (blank byte, then the low byte of the chip word of row 42) and the EEPROM region with
// the blank byte. Afterwards gEepromLoaded, gOtpromLoaded and picConfigLoaded() tell what the
// file held.
TOpenResult PicOpenFlashFile(AppState &state, IMainWindowFiles &window, const QString &fileName);
bool PicConfigLoaded();
bool PicUserIdsLoaded();  // the last import wrote user-ID locations

// Configuration words from a file into gOptionBytes (as Stm32OpenOptFile).
bool PicOpenOptFile(AppState &state, IMainWindowFiles &window, const QString &fileName);

// Device checksums over the FLASH editor, the configuration words (gOptionBytes under
// ConfigMasks) and the user IDs: high 16 bits with code protection off, low 16 bits with it on.
std::uint32_t PicChecksum(const AppState &state, const IHexBuffer &flashEditor);     // word-wide
std::uint32_t PicChecksumK40(const AppState &state, const IHexBuffer &flashEditor);  // byte-wide
std::uint32_t PicChecksumK22(const AppState &state, const IHexBuffer &flashEditor);  // byte-wide
// The variant the model name asks for (names ending "K40", "K22", else word-wide).
std::uint32_t PicChecksumForModel(const AppState &state, const QString &model, const IHexBuffer &flashEditor);
// The checksum as the log shows it: 8 upper-case hexadecimal digits.
QString PicChecksumText(std::uint32_t checksum);
