/*
 * Gives the editor's errors one base class, so a handler for EHexEditor also catches EFOpenError,
 * and one for EPqrswError catches both. The message texts are plain char constants, turned into a
 * QString where they are thrown. Those with %1 or %2 are templates that need QString::arg before
 * they are shown.
 */
#pragma once
// Errors of the hex editor control, with its fixed English texts.
#include "platform/PlatformError.h"

// The inherited constructors take the message just as the base class does; no state is added.
class EHexEditor : public EPqrswError {
public:
    using EPqrswError::EPqrswError;
};

// A file that cannot be opened or saved.
class EFOpenError : public EHexEditor {
public:
    using EHexEditor::EHexEditor;
};

namespace hexmsg {
inline constexpr const char *ErrorInvalidBookmark = "Invalid bookmark index";
inline constexpr const char *ErrorOutOfBounds = "Data position/length out of data bounds";
inline constexpr const char *ErrorCancelled = "Operation Cancelled";
inline constexpr const char *ErrorUndoStorage = "Cannot update undo storage";
inline constexpr const char *ErrorBytesPerLine = "Invalid bytes per line argument";
inline constexpr const char *ErrorBytesPerColumn = "Invalid bytes per column argument";
// The placeholder takes the refused value; the allowed list is fixed text and must be kept in step
// with the check by hand.
inline constexpr const char *ErrorBytesPerUnit = "Invalid bytes per unit value %1, allowed: 1,2,4,8";
inline constexpr const char *ErrorRulerBytesPerUnit =
    "Invalid ruler bytes per unit value %1, allowed: -1,1,2,4,8";
inline constexpr const char *ErrorUnicodeBpu = "BytesPerUnit must be set to 2 in unicode mode";
inline constexpr const char *ErrorUnicodeOdd = "Cannot use unicode mode with odd-sized files";
inline constexpr const char *ErrorTranslationUnicode = "Translations cannot be used in unicode mode";
inline constexpr const char *ErrorMissingChar = "Missing char in offset format: %1";
// The h after %1 is literal, so the argument should be the radix in hex digits: 10 for radix 16.
inline constexpr const char *ErrorInvalidRadix =
    "Invalid radix in offset format (%1h), allowed: 02h..10h";
inline constexpr const char *ErrorInvalidChar = "Invalid character %1, cannot convert using radix %2h";
inline constexpr const char *ErrorNumberTooLarge = "Number too large in offset format: %1";
inline constexpr const char *ErrorDigitCount = "Invalid digit count in offset format: %1";
inline constexpr const char *ErrorSelStart = "Invalid selection start";
inline constexpr const char *ErrorSelEnd = "Invalid selection end";
inline constexpr const char *ErrorBookmarkBitmap = "Invalid bookmark bitmap (must be 10 x 200 px)";
// %1 is the file and %2 the reason. The full stop after %2 belongs to the template, so reasons are
// passed without one.
inline constexpr const char *ErrorOpen = "Cannot open %1.\r\n(%2.)";
inline constexpr const char *ErrorSaveReadOnly = "Cannot save readonly file %1.";
inline constexpr const char *ErrorDeleteBackup = "Cannot delete previous backup %1. (%2)";
inline constexpr const char *ErrorCreateBackup = "Cannot create backup %1. (%2)";
inline constexpr const char *Untitled = "Untitled";
} // namespace hexmsg
