#pragma once
// Errors of the data-file code: a field of a record that is not a hexadecimal number (the
// invalid-integer conversion error) and files that cannot be opened, read or written.
#include "platform/PlatformError.h"

class EFileImportError : public EPqrswError {
public:
    using EPqrswError::EPqrswError;
};

// A number field that is not hexadecimal, or that runs past the end of its line.
class EConvertError : public EFileImportError {
public:
    using EFileImportError::EFileImportError;
};

// A file that cannot be opened, read or written.
class EInOutError : public EFileImportError {
public:
    using EFileImportError::EFileImportError;
};

namespace importmsg {
// The text of the invalid-integer error; %1 is the text that was converted ("$" + field).
inline constexpr const char *InvalidInteger = "'%1' is not a valid integer value";
inline constexpr const char *CannotOpen = "Cannot open file \"%1\". %2";
} // namespace importmsg
