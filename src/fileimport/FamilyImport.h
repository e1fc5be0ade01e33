#pragma once
// What the family data-file units (N76E, nRF5, TI CC, AVR8, PIC8) share: their bookkeeping and
// the record sinks their parsers are made of.
//  - single window (N76E, AVR8): the region of the data page shown, staged from index 0 of the
//    image buffer; the window is [start, end + 1], compared signed, and the region's own
//    capacity is the limit;
//  - composing FLASH (nRF5, TI CC): the bytes go straight into gFlashData, on top of what
//    earlier files put there, and (nRF5) records in the UICR range into the UICR bytes.
#include "HexRecords.h"
#include "OpenResult.h"

#include <QString>
#include <cstdint>
#include <vector>

class AppState;

struct TFamilyImportState {
    int gNrfHexLineNumber = 0;
    int gTiccHexLineNumber = 0;
    int gAvr8HexLineNumber = 0;
    int gPicHexLineNumber = 0;
    // nRF5
    std::uint32_t gNrfLowestOffset = 0;  // lowest FLASH offset the last parse wrote
    bool gNrfUicrLoaded = false;         // a record went into the UICR bytes
    bool gNrfBootloaderFile = false;     // a bootloader file is being opened
    std::int32_t gNrfSettingsOffset = 0; // FLASH offset of the bootloader settings record
    void reset() { *this = TFamilyImportState{}; }
};
TFamilyImportState &familyImportState();

namespace familyimport {

// One window of a single-window parser; the bytes of address a go to buffer[a - start].
class TSingleWindowSink : public hexrec::IRecordSink {
public:
    TSingleWindowSink(std::int32_t start, std::int32_t end, std::int64_t capacity, std::uint8_t *buffer,
                      std::int64_t bufferSize, std::uint32_t &used);
    int data(std::uint32_t address, const std::uint8_t *bytes, int length) override;

private:
    std::int32_t m_start, m_end;
    std::int64_t m_capacity;
    std::uint8_t *m_buffer;
    std::uint32_t &m_used;
};

// FLASH straight into gFlashData (and, when uicr is given, UICR records into its bytes).
class TComposeSink : public hexrec::IRecordSink {
public:
    TComposeSink(AppState &st, bool intelHex, std::vector<std::uint8_t> *uicr, std::uint32_t uicrStart,
                 std::uint32_t uicrEnd, bool *uicrLoaded, std::uint32_t *lowestOffset);
    int data(std::uint32_t address, const std::uint8_t *bytes, int length) override;

private:
    AppState &m_st;
    bool m_intelHex;
    std::vector<std::uint8_t> *m_uicr;
    std::uint32_t m_uicrStart, m_uicrEnd;
    bool *m_uicrLoaded;
    std::uint32_t *m_lowestOffset;
    bool m_anyFlash = false;
};

// The region name of region k (gRegionNames).
QString regionName(const AppState &st, int k);

// The byte sum of the first n bytes.
std::uint32_t byteSum(const std::uint8_t *p, std::size_t n);

} // namespace familyimport

// Texts of the family units (R = a region caption).
namespace familymsg {
QString addressOutsideRegion(const QString &model, const QString &region);          // result 1
QString addressOutsideFlashOr(const QString &model, const QString &r0, const QString &r1);
QString tooLargeRemoved(const QString &model, const QString &region);               // result 2
QString tooLargeCut(const QString &model, const QString &region);                   // .bin cut
QString tooLargeRegion(const QString &model, const QString &region);                // .bin EEPROM/OTPROM
QString startTooLate(const QString &model, const QString &region);                  // merged .bin cut
QString openFailed();                                                                 // "文件打开失败!"
QString importedLog(const QString &fileName);
} // namespace familymsg

class IMainWindowFiles;

namespace familyimport {

enum class TSingleWindowUnit { N76e, Avr8 };

// The single-window parse of one file: the whole image buffer filled with 0xFF first; for the
// N76E unit a pre-pass over the FLASH window gives the span [0, used) that is set to 0x00 on the
// FLASH page before the data go in. The unit's line counter is set.
int ImportSingleWindow(AppState &st, TSingleWindowUnit unit, hexrec::TRecordFormat format,
                       const QString &fileName, std::uint32_t &used, std::int32_t windowStart,
                       std::int32_t windowEnd);

// Only the used length the records give in the window (records beyond capacity: result 2).
int ScanSingleWindow(hexrec::TRecordFormat format, const QString &fileName, std::uint32_t &used,
                     std::int32_t windowStart, std::int32_t windowEnd, std::int64_t capacity);

// N76eOpenFlashFile / Avr8OpenFlashFile: the region is the data page shown.
TOpenResult OpenSingleWindowFile(AppState &st, IMainWindowFiles &w, TSingleWindowUnit unit, const QString &fileName);

} // namespace familyimport
