#pragma once
// Intel HEX and S-record import of the 32-bit families (three windows: FLASH, EEPROM, OTPROM)
// and of the STM8 unit (FLASH and EEPROM): the data bytes go to the staging regions of the image
// buffer, within the chip record's windows and the region capacities; the used lengths and the
// per-file region flags are kept in the application state.
#include "HexRecords.h"

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

class AppState;
class QFile;
class QIODevice;

// The line counters of the data-file units (the number of the offending line after a failure).
struct TFileImportState {
    int gStm32HexLineNumber = 0;
    int gStm8HexLineNumber = 0;
    int gN76eHexLineNumber = 0;
    void reset() { *this = TFileImportState{}; }
};
TFileImportState &fileImportState();

// The largest data file read into memory whole (files are joined in memory): far more than
// records for the largest image take.
inline constexpr std::uint64_t kMaxWholeDataFile = std::uint64_t(1) << 30;

// Opens a data file for reading: a regular file only, of at most maxSize bytes (0: any size);
// EInOutError with the reason otherwise.
void OpenDataFile(QFile &file, const QString &fileName, std::uint64_t maxSize);

// Reads a whole file (at most kMaxWholeDataFile bytes) into memory; EInOutError when it cannot
// be opened or read.
QByteArray ReadWholeFile(const QString &fileName);

// The record format of a data file by its extension (any letter case): ".hex", ".eep", ".ihx"
// Intel HEX; ".s19", ".s28", ".s37", ".srec", ".sx", ".mot" S-records; false for any other name.
bool RecordFormatOf(const QString &fileName, hexrec::TRecordFormat &format);

// Result codes of hexrec (1 address outside, 2 too large, 3 checksum, 4 format, 5 no data,
// 255 end). A file without data leaves the used lengths and region flags as they were.
// Intel HEX restarts a region's used length at the region's first record of the file;
// S-records only let it grow from the value it had.
int Stm32ImportIntelHex(AppState &state, const QString &fileName);
int Stm32ImportSRecord(AppState &state, const QString &fileName);
int Stm8ImportIntelHex(AppState &state, const QString &fileName);
int Stm8ImportSRecord(AppState &state, const QString &fileName);

// The same on a file (read in blocks, never whole) or on text already in memory.
enum class TImportUnit { Stm32, Stm8 };
// The unit's file import, with the unit's line counter of fileImportState().
int ImportUnitFile(AppState &state, TImportUnit unit, hexrec::TRecordFormat format, const QString &fileName);
int ImportRecordsFile(AppState &state, TImportUnit unit, hexrec::TRecordFormat format,
                      const QString &fileName, int &lineNumber);
int ImportRecordsText(AppState &state, TImportUnit unit, hexrec::TRecordFormat format,
                      const QByteArray &text, int &lineNumber);

// hexrec::ParseRecords over a file read in blocks of blockSize bytes; EInOutError when the file
// cannot be opened or read.
int ParseRecordFile(hexrec::TRecordFormat format, const QString &fileName, hexrec::IRecordSink &sink,
                    int &lineNumber, std::size_t blockSize = std::size_t(1) << 20);
// The same on an open device, from its current position.
int ParseRecordStream(hexrec::TRecordFormat format, QIODevice &device, hexrec::IRecordSink &sink,
                      int &lineNumber, std::size_t blockSize = std::size_t(1) << 20);
