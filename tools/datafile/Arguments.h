#pragma once
// What the two programs of the datafile tool share: the usage text and the argument parsers.
#include <QString>
#include <cstdint>

namespace datafiletool {

[[noreturn]] void usage();
// A hexadecimal number (an optional 0x before it) of at most 32 bits; usage() when it is none.
std::uint32_t number(const QString &text);
// START:END into start, end and size; usage() when it is no window of at most 2 GiB.
void window(const QString &arg, std::uint32_t &start, std::uint32_t &end, std::int32_t &size);

} // namespace datafiletool
