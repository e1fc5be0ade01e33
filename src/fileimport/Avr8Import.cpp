/*
 * Connects AVR8 chips to the shared single-window import and moves the fuse and lock texts into
 * the application state. The file functions only select the Avr8 unit and a record format, leaving
 * the parsing to familyimport. The fuse functions convert all texts first and store afterwards.
 */
#include "Avr8Import.h"

#include "FamilyImport.h"
#include "FileImportError.h"
#include "IMainWindowFiles.h"
#include "appstate/AppState.h"
#include "appstate/AvrFuses.h"

using familyimport::TSingleWindowUnit;

int Avr8ImportIntelHex(AppState &state, const QString &fileName, std::uint32_t &used, std::int32_t windowStart,
                       std::int32_t windowEnd)
{
    return familyimport::ImportSingleWindow(state, TSingleWindowUnit::Avr8, hexrec::TRecordFormat::IntelHex,
                                            fileName, used, windowStart, windowEnd);
}

int Avr8ImportSRecord(AppState &state, const QString &fileName, std::uint32_t &used, std::int32_t windowStart,
                      std::int32_t windowEnd)
{
    return familyimport::ImportSingleWindow(state, TSingleWindowUnit::Avr8, hexrec::TRecordFormat::SRecord,
                                            fileName, used, windowStart, windowEnd);
}

TOpenResult Avr8OpenFlashFile(AppState &state, IMainWindowFiles &window, const QString &fileName)
{
    return familyimport::OpenSingleWindowFile(state, window, TSingleWindowUnit::Avr8, fileName);
}

void Avr8ReadFuseTexts(AppState &state, const QString &fuse1, const QString &fuse2, const QString &lock)
{
    TAvrFuseBytes b;
    QString bad;
    // Throwing before either loop keeps the chip record and the option bytes in step when a text
    // is refused.
    if (!AvrFuseBytesFromTexts(state.gChip.OptionWordCount, fuse1, fuse2, lock, &b, &bad))
        throw EConvertError(QString::fromLatin1(importmsg::InvalidInteger).arg(QLatin1Char('$') + bad));
    // With two values, OptionValues[2] keeps what it held before.
    for (int i = 0; i < b.ValueCount; ++i)
        state.gChip.OptionValues[std::size_t(i)] = b.Values[std::size_t(i)];
    for (int i = 0; i < b.ByteCount; ++i)
        state.gOptionBytes[std::size_t(i)] = b.Bytes[std::size_t(i)];
}

void Avr8ReadFuseEdits(AppState &state, IMainWindowFiles &window)
{
    // Text 1 ends up in the chip record's option image, text 2 and the lock in gOptionBytes.
    Avr8ReadFuseTexts(state, window.avrFuseText(1), window.avrFuseText(2), window.avrLockText());
}
