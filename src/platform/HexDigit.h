#pragma once
// The value of a hexadecimal digit, shared by the parsers of typed fields and of stored texts.

namespace platform {

// The value of a hex digit of either case, or -1 for any other character.
constexpr int hexDigit(char16_t u)
{
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    return -1;
}

} // namespace platform
