/*
 * Binds the shared single-window import, scan and open routines to the N76e unit, with one wrapper
 * for each record format. The imports and the open work on the AppState they are given; the scans
 * take none, so they hand back just the used length and a result code. No state is kept here.
 */
#include "N76eImport.h"

#include "DataImport.h"
#include "FamilyImport.h"

using familyimport::TSingleWindowUnit;

int N76eImportIntelHex(AppState &state, const QString &fileName, std::uint32_t &used, std::int32_t windowStart,
                       std::int32_t windowEnd)
{
    return familyimport::ImportSingleWindow(state, TSingleWindowUnit::N76e, hexrec::TRecordFormat::IntelHex,
                                            fileName, used, windowStart, windowEnd);
}

int N76eImportSRecord(AppState &state, const QString &fileName, std::uint32_t &used, std::int32_t windowStart,
                      std::int32_t windowEnd)
{
    return familyimport::ImportSingleWindow(state, TSingleWindowUnit::N76e, hexrec::TRecordFormat::SRecord,
                                            fileName, used, windowStart, windowEnd);
}

int N76eScanIntelHex(const QString &fileName, std::uint32_t &used, std::int32_t windowStart, std::int32_t windowEnd)
{
    // One operand is widened to 64 bits before the subtraction, so the capacity cannot overflow
    // for extreme signed bounds. A window from 0 to 0x4800 gives 0x4800, that is 18432 bytes.
    return familyimport::ScanSingleWindow(hexrec::TRecordFormat::IntelHex, fileName, used, windowStart, windowEnd,
                                          std::int64_t(windowEnd) - windowStart);
}

int N76eScanSRecord(const QString &fileName, std::uint32_t &used, std::int32_t windowStart, std::int32_t windowEnd)
{
    return familyimport::ScanSingleWindow(hexrec::TRecordFormat::SRecord, fileName, used, windowStart, windowEnd,
                                          std::int64_t(windowEnd) - windowStart);
}

TOpenResult N76eOpenFlashFile(AppState &state, IMainWindowFiles &window, const QString &fileName)
{
    return familyimport::OpenSingleWindowFile(state, window, TSingleWindowUnit::N76e, fileName);
}
