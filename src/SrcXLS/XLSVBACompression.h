#pragma once
// The compressed container of VBA projects (the dir stream and the module sources): a
// signature byte 0x01 and chunks of up to 4096 bytes, each compressed with literal and copy
// tokens or, when that does not make it smaller, stored raw.
#include <QByteArray>

// Compresses data. With bestMatch every earlier position of the chunk is tried and the longest
// match wins (the nearest among equally long ones); without it the nearest match of 3 or more
// bytes is taken.
QByteArray VBACompress(const QByteArray &data, bool bestMatch = true);

// Decompresses a container that starts at offset of data and runs to its end. Raises "VBA
// compression failed" for a container that is not one: a bad signature, chunk header or copy
// token, or a chunk cut short.
QByteArray VBADecompress(const QByteArray &data, qsizetype offset = 0);
