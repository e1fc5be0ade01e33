#pragma once
// 8-bit texts: the programmer's texts and 8-bit workbook strings are in the system code page,
// GBK (CP936) unless set otherwise. Conversions go through iconv. A cut to N bytes never splits
// a double-byte character.
#include <QByteArray>
#include <QString>

namespace platform::codepage {

// The code page used for "the system code page" (default "GBK"). Names are iconv's.
QByteArray systemCodePage();
// Raises EPlatformError when iconv does not know the name (the setting is then unchanged).
void setSystemCodePage(const QByteArray &name);

// Text to bytes in the code page; a character the code page lacks becomes '?'.
QByteArray fromUnicode(const QString &text, const QByteArray &codePage = systemCodePage());
// Bytes in the code page to text; an invalid sequence becomes U+FFFD, never an error.
QString toUnicode(const QByteArray &bytes, const QByteArray &codePage = systemCodePage());

// The longest prefix of at most maxBytes bytes that ends on a character boundary of the
// (double-byte) code page; empty for maxBytes <= 0.
//
// Conversions raise EPlatformError only for a code page name iconv does not know; they are
// safe to call from any thread (each thread keeps its own iconv descriptors).
QByteArray cutBytes(const QByteArray &bytes, int maxBytes,
                    const QByteArray &codePage = systemCodePage());
// fromUnicode followed by cutBytes.
QByteArray fromUnicodeCut(const QString &text, int maxBytes,
                          const QByteArray &codePage = systemCodePage());

} // namespace platform::codepage
