#pragma once
// Helpers shared by the source files of the hex editor widget.
#include <QImage>
#include <QString>
#include <array>
#include <cstdint>

namespace hexdetail {

inline QString errText(const char *fmt) { return QString::fromLatin1(fmt); }

inline int64_t alignDown(int64_t v, int unit) { return v - (v % unit); }

// Shown characters: ANSI (Windows-1252) byte to text, built once.
const std::array<QString, 256> &ansiChars();

// The built-in bookmark icons: ten digits on a blue square (hex field) and on a green one
// (character field). Drawn once, when an editor first shows a bookmark or is asked for them.
const QImage &builtinBookmarks();

} // namespace hexdetail
