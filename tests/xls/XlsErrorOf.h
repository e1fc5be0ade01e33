#pragma once
// The message of the workbook error a call raises; empty when it raises none.
#include "XLSError.h"

#include <QString>

#include <functional>

inline QString errorOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const EXLSError &e) {
        return e.message();
    }
    return QString();
}
