#pragma once
// The workbook library's exception: one general class with the library's fixed English texts
// (misspellings included); internal consistency errors begin with "[int]".
#include "PlatformError.h"

class EXLSError : public EPqrswError {
public:
    using EPqrswError::EPqrswError;
    explicit EXLSError(const char *message) : EPqrswError(QString::fromUtf8(message)) {}
};
