#pragma once
// Intel HEX and S-record writers, joining two such files, raw file transfer and file time
// stamps (downloads are net::HttpGetToFile's). Text files are written with CR LF line ends and upper-case hexadecimal, and
// saved atomically (a failed save leaves the old file as it was).
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <cstdint>

// Data records of at most 16 bytes at start + position, split at every 64 KiB boundary; an
// extended linear address record comes first (also for segment 0) and wherever the upper
// 16 address bits change; the last line is ":00000001FF". EFileImportError when the data do
// not fit below 4 GiB; EPlatformError when the file cannot be saved.
void SaveIntelHexFile(const QString &fileName, const std::uint8_t *buffer, std::uint32_t start,
                      std::uint32_t length);
// S1, S2 or S3 records, the type chosen by the highest address written; no header record; the
// end record S9, S8 or S7 with address 0.
void SaveSRecordFile(const QString &fileName, const std::uint8_t *buffer, std::uint32_t start,
                     std::uint32_t length);
// One one-byte record per option, entries 0..lastIndex (lastIndex -1: none).
void SaveOptIntelHexFile(const QString &fileName, const std::uint8_t *values,
                         const std::uint32_t *addresses, int lastIndex);
void SaveOptSRecordFile(const QString &fileName, const std::uint8_t *values,
                        const std::uint32_t *addresses, int lastIndex);

// The texts the savers write.
QByteArray IntelHexText(const std::uint8_t *buffer, std::uint32_t start, std::uint32_t length);
QByteArray SRecordText(const std::uint8_t *buffer, std::uint32_t start, std::uint32_t length);
QByteArray OptIntelHexText(const std::uint8_t *values, const std::uint32_t *addresses, int lastIndex);
QByteArray OptSRecordText(const std::uint8_t *values, const std::uint32_t *addresses, int lastIndex);

// Writes the first file's records without its end record (recognised by the first file's
// extension: ".hex"/".eep" ":00000001FF", ".s19" S7/S8/S9; other files are copied whole), then
// every record of the second file. Both inputs are read before the output is written, so the
// output may be one of them. Empty lines are dropped. EInOutError when an input cannot be read.
bool AppendHexFileBody(const QString &outputFile, const QString &firstFile, const QString &secondFile);

// Reads at most maxLength bytes of the file into buffer; returns the size of the whole file.
// EInOutError when the file cannot be opened or read.
std::int64_t ReadFileToBuffer(const QString &fileName, std::uint8_t *buffer, std::int64_t maxLength);
// Saves length bytes as the whole file; a negative length is an EFileImportError (the old
// file stays).
void WriteBufferToFile(const QString &fileName, const std::uint8_t *buffer, std::int64_t length);

// kind 0 creation (the last status change where the file system keeps no creation time),
// 1 last write, 2 last access; local time in two-second steps. Invalid when the file is not found.
QDateTime GetFileDateTime(const QString &fileName, int kind);
