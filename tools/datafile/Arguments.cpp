/*
 * Turns command-line text into addresses and window sizes. A malformed argument ends the process
 * with exit code 2 inside usage(), so callers have no error value to test.
 */
#include "Arguments.h"

#include <QStringList>
#include <cstdio>
#include <cstdlib>

namespace datafiletool {

void usage()
{
    std::fprintf(stderr,
                 "usage: datafile import --flash START:END [--eeprom START:END] [--otprom START:END]\n"
                 "                       [--blank HH] [--unit stm32|stm8] [--merged]\n"
                 "                       [--region flash|eeprom|otprom] [--start HEX] FILE... OUTPREFIX\n"
                 "       datafile write --format hex|srec --start HEX IN.bin OUT\n");
    std::exit(2);
}

std::uint32_t number(const QString &text)
{
    bool ok = false;
    QString t = text;
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        t = t.mid(2);
    const qulonglong v = t.toULongLong(&ok, 16);
    // The 64-bit parse lets a value above 0xFFFFFFFF be refused here instead of being cut to 32
    // bits.
    if (!ok || v > 0xFFFFFFFFull)
        usage();
    return std::uint32_t(v);
}

void window(const QString &arg, std::uint32_t &start, std::uint32_t &end, std::int32_t &size)
{
    const QStringList parts = arg.split(QLatin1Char(':'));
    if (parts.size() != 2)
        usage();
    start = number(parts[0]);
    end = number(parts[1]);
    // Both ends belong to the window, so 0:FFFF has size 0x10000. Without the 64-bit sum,
    // 0:FFFFFFFF would wrap to 0 and pass.
    if (end < start || std::uint64_t(end) - start + 1 > 0x7FFFFFFF)
        usage();
    size = std::int32_t(end - start + 1);
}

} // namespace datafiletool
