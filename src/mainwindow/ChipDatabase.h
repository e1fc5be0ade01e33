#pragma once
// Chip databases as the program ships them: a readable text source per database (one section
// per chip model) turned into the workbook the loaders read, the workbook written as a BIFF8
// file, and the check of a database against the format the loaders read (see
// docs/chip-database.md).
#include "ChipWorkbook.h"

#include <QString>
#include <QStringList>

namespace chipdb {

// A parsed source: the database's file code ("SWM" for system_SWM.kfl) and its sheets with
// every cell the loaders read.
struct TChipDbSource {
    QString FileCode;
    TMemoryChipWorkbook::Book Book;
};

// Parses the text of a source file. Raises EChipDatabase("<fileName>:<line>: <message>") at
// the first error.
TChipDbSource ParseChipDbSource(const QString &text, const QString &fileName);

// Writes the sheets as a BIFF8 workbook (atomically: a failed write leaves the old file).
// Raises EChipDatabase with the workbook's message.
void WriteChipDatabase(const TMemoryChipWorkbook::Book &book, const QString &path);

// The problems of a database, one text per problem (empty when it passes): every sheet is read
// with the loader its family uses, every cell read has its form (hex and text cells hold text,
// number cells numbers), the limits of the loaders hold, each sheet belongs to a family of the
// database and is listed, sheet names are valid and unique, default items exist and each
// field name carries its option byte number.
QStringList CheckChipDatabase(const IChipWorkbook &book, const QString &fileCode);

// "SWM" for ".../system_SWM.kfl" (letter case of the rest ignored); empty for other names.
QString DatabaseFileCode(const QString &path);

} // namespace chipdb
