#pragma once
// TI CC (CC25) data files and the 16-byte lock-bit record: bit p mod 8 of byte p div 8 is the
// write protection of FLASH page p (0 = protected), bit 7 of byte 15 the debug lock (0 =
// locked). The record lives in the last 16 bytes of the FLASH data.
#include "OpenResult.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

class AppState;
class IMainWindowFiles;

// Parsers into gFlashData (no UICR; an address outside FLASH is result 1).
int TiccImportIntelHex(AppState &state, const QString &fileName, std::vector<std::uint8_t> &data);
int TiccImportSRecord(AppState &state, const QString &fileName, std::vector<std::uint8_t> &data);

// As Nrf5xOpenFile without the bootloader settings mark; a raw file always asks its start
// address.
TOpenResult TiccOpenFile(AppState &state, IMainWindowFiles &window, const QString &fileName);

// gTiccLockBits into the page boxes 0..gTiccLastPage (ticked = bit 0) and the debug-lock list.
void TiccLockBitsToControls(AppState &state, IMainWindowFiles &window);
// The boxes and the list back into gTiccLockBits (bytes beyond the last page's keep their values).
void TiccControlsToLockBits(AppState &state, IMainWindowFiles &window);
// Rebuilds the page boxes for the chosen chip: one per page 0..gTiccLastPage.
void TiccShowWriteProtectRanges(AppState &state, IMainWindowFiles &window);
// Their captions ("第<p>页FLASH写保护,地址范围:0x<start>-0x<end>").
QStringList TiccPageCaptions(const AppState &state);

// The CC25 caption setup's part: gTiccLastPage = page count - 2, lock bits all FF, boxes rebuilt.
void TiccChipChosen(AppState &state, IMainWindowFiles &window);
// The two open commands of the TI CC tab: the application command clears the FLASH data first;
// after a successful open the last 16 FLASH bytes become the lock bits (debug lock set: bit 7
// of byte 15 cleared) and are shown. A file not opened shows "文件打开失败!"; the success log
// line is written only for a file imported whole.
TOpenResult TiccOpenCommand(AppState &state, IMainWindowFiles &window, bool application, const QString &fileName);
// TICCts1Exit: the controls into the lock bits, and the lock bits into the last 16 bytes of the
// FLASH data and editor (FLASH checksum recomputed).
void TiccLockPageExit(AppState &state, IMainWindowFiles &window);
