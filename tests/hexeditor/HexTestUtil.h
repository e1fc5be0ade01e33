#pragma once
// Data and caret helpers shared by the hex editor tests.
#include "CustomHexEditor.h"

#include <QBuffer>
#include <initializer_list>

namespace hextest {

inline QByteArray bytes(std::initializer_list<int> v)
{
    QByteArray b;
    for (int x : v)
        b.append(char(x));
    return b;
}

// n bytes counting from first in steps of step (modulo 256).
inline QByteArray pattern(int n, int step, int first)
{
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i)
        b[i] = char(i * step + first);
    return b;
}

inline void load(TCustomHexEditor &e, const QByteArray &data)
{
    QByteArray copy = data;
    QBuffer buf(&copy);
    buf.open(QIODevice::ReadOnly);
    e.LoadFromStream(buf);
}

// Caret cell of a byte: first or second hex digit, or the character.
inline void caretTo(TCustomHexEditor &e, int64_t pos, bool inChar = false, bool second = false)
{
    int c, r;
    e.GetCursorAtPos(pos, inChar, c, r);
    e.MoveCaretToCell(c + (second ? 1 : 0), r);
}

} // namespace hextest
