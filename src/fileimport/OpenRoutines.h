#pragma once
// The data-file open routines of the 32-bit families (and CHC63) and of the STM8 unit: the kind
// by the extension (".hex"/".eep" Intel HEX, ".s19" S-records, ".bin" raw), the image buffer
// cleared unless files are merged, the parse, the messages, the regions copied into the data
// arrays and editors, and the labels refreshed.
#include "HexRecords.h"
#include "OpenResult.h"

#include <QString>
#include <cstdint>

class AppState;
class IMainWindowFiles;

// kNotOpened when the file does not exist or the start-address dialog was cancelled;
// kImportFailed when a failure was shown here (what was read before it is shown, the paths are
// kept); kImported otherwise. A file that cannot be read, or a start address that is not
// hexadecimal, raises out of the routine.
TOpenResult Stm32OpenFlashFile(AppState &state, IMainWindowFiles &window, const QString &fileName);
TOpenResult Stm8OpenFlashFile(AppState &state, IMainWindowFiles &window, const QString &fileName);

// Shows the message of a parser result (255 is silent); the texts name the model (cbb1), a
// format error names the file's record format.
void ReportImportResult(int result, int lineNumber, const QString &model,
                        hexrec::TRecordFormat format = hexrec::TRecordFormat::IntelHex);

// Message texts.
namespace openmsg {
QString addressOutside(const QString &model);                    // result 1
QString tooLarge(const QString &model, const QString &region);   // result 2, oversized .bin
QString checksum(int line);                                      // result 3
QString format(int line);                                        // result 4, Intel HEX
QString sRecordFormat(int line);                                 // result 4, S-records
QString noData();                                                // result 5
QString startAddressTooLate(const QString &model);               // merged .bin cut
QString startAddressOutside(const QString &model, std::uint32_t start, std::uint32_t end);
QString unknownKind(const QString &fileName);                     // a file of no known kind
bool IsRawFileName(const QString &fileName);                      // ".bin", any letter case
QString usedLabel(const QString &regionName, std::uint32_t used);
QString checksumLabel(std::uint32_t sum);
QString pathLabel(const QString &regionName, const QString &path);
} // namespace openmsg
