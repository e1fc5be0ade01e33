#pragma once
// nRF5 data files: FLASH data straight into gFlashData, on top of what earlier files put there,
// so a SoftDevice, an application and a bootloader compose one FLASH image; records in the
// chip's UICR range go to the UICR bytes of gUicr. The composed FLASH and the UICR bytes are what
// the family's image block describes.
#include "OpenResult.h"

#include <QString>
#include <cstdint>
#include <vector>

class AppState;
class IMainWindowFiles;

// Parsers; Data is gFlashData. Results of hexrec. A UICR record that runs past the UICR bytes is
// result 1.
int Nrf5xImportIntelHex(AppState &state, const QString &fileName, std::vector<std::uint8_t> &data);
int Nrf5xImportSRecord(AppState &state, const QString &fileName, std::vector<std::uint8_t> &data);

// One file into the FLASH data (and UICR bytes): kNotOpened only when the file does not exist or
// the start-address dialog was cancelled; kImportFailed when a failure was shown (what was read
// before it stays, the FLASH path and data file name are kept). While
// familyImportState().gNrfBootloaderFile is set, a blank bootloader settings record (at
// gFlashSize - the chip's settings distance) gets the mark 01 00 .. 00 and the used length
// becomes the whole FLASH.
TOpenResult Nrf5xOpenFile(AppState &state, IMainWindowFiles &window, const QString &fileName);

// The four open commands of the nRF tab around Nrf5xOpenFile: the clears, the bootloader mark,
// the UICR step box PROchk13, the NRF51 code-region length and BOOTADDR_EDT, the UICR byte that
// the page-erase step box PROchk3 governs, and the failure message / success log line (the
// success line only for a file imported whole).
enum class TNrfOpenCommand {
    SoftDevice,   // "打开SoftDevice文件": clears FLASH and UICR first
    Application,  // "打开Application文件  ": on top of what is there
    Bootloader,   // "打开Bootloader/boot_setting文件  "
    Merged,       // "打开已合并的文件(SD+AP+BT)": clears first, no settings mark
};
TOpenResult Nrf5xOpenCommand(AppState &state, IMainWindowFiles &window, TNrfOpenCommand command,
                      const QString &fileName);
// The tab's clear: FLASH data blank, used lengths 0, UICR bytes FF, UICR mark cleared, editor
// and labels refreshed.
void Nrf5xClearFlash(AppState &state, IMainWindowFiles &window);
