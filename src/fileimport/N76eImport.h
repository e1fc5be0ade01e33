#pragma once
// N76E (and NM1) data files: the region is the data page the user is looking at, whatever the
// addresses in the file say; regions are staged from index 0 of the image buffer over 0xFF
// bytes, with the span the file covers in FLASH laid with 0x00 first (so gaps between records
// read 0x00 and the rest 0xFF). Option files: N76eOpenOptFile (OptionImport.h).
#include "OpenResult.h"

#include <QString>
#include <cstdint>

class AppState;
class IMainWindowFiles;

// Parsers of one window [windowStart, windowEnd] (signed; callers pass the region's end + 1, the
// capacity is windowEnd - windowStart). Result codes of hexrec.
int N76eImportIntelHex(AppState &state, const QString &fileName, std::uint32_t &used,
                       std::int32_t windowStart, std::int32_t windowEnd);
int N76eImportSRecord(AppState &state, const QString &fileName, std::uint32_t &used,
                      std::int32_t windowStart, std::int32_t windowEnd);
// The pre-pass: the used length the file gives in the window; stores nothing.
int N76eScanIntelHex(const QString &fileName, std::uint32_t &used, std::int32_t windowStart,
                     std::int32_t windowEnd);
int N76eScanSRecord(const QString &fileName, std::uint32_t &used, std::int32_t windowStart,
                    std::int32_t windowEnd);

// kNotOpened when the file does not exist or the start-address dialog was cancelled; failures
// of the parse are shown here and what was read before them is shown in the editor
// (kImportFailed, the region's path kept).
TOpenResult N76eOpenFlashFile(AppState &state, IMainWindowFiles &window, const QString &fileName);
