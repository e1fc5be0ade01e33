// Decodes one image of an emulated programmer's disk file as the device would and writes what
// it holds into a folder: flash.bin, eeprom.bin, otprom.bin and block<c>.bin (the parameter
// block of channel c); prints the checks of every part.
//   e2e_image_oracle <disk file> <image> <channels> <flash size> <eeprom size> <third size> <plain 0|1> <out dir>
#include "programmer/EmulatedProgrammer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>

namespace {

bool save(const QString &name, const QByteArray &bytes)
{
    QFile f(name);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 9) {
        std::fprintf(stderr, "usage: e2e_image_oracle <disk> <image> <channels> <flash> <eeprom> <third> <plain> <out dir>\n");
        return 2;
    }
    QString error;
    EmulatedProgrammer dev(QString::fromLocal8Bit(argv[1]), &error);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const DecodedImage img = dev.decodeImage(std::atoi(argv[2]), std::atoi(argv[3]), std::uint32_t(std::strtoul(argv[4], nullptr, 0)),
                                             std::uint32_t(std::strtoul(argv[5], nullptr, 0)),
                                             std::uint32_t(std::strtoul(argv[6], nullptr, 0)), std::atoi(argv[7]) != 0);
    const QDir out(QString::fromLocal8Bit(argv[8]));
    bool ok = save(out.filePath(QStringLiteral("flash.bin")), img.flash) && save(out.filePath(QStringLiteral("eeprom.bin")), img.eeprom)
              && save(out.filePath(QStringLiteral("otprom.bin")), img.otprom);
    std::printf("flash crc %d eeprom crc %d otprom crc %d\n", img.flashCrcOk, img.eepromCrcOk, img.otpromCrcOk);
    for (std::size_t c = 0; c < img.channels.size(); ++c) {
        const DecodedChannel &ch = img.channels[c];
        std::printf("channel %zu param %d key %d head %d count %d enabled %d\n", c, ch.paramCrcOk, ch.keyTailOk, ch.headCrcOk,
                    ch.countCrcOk, ch.enabled);
        ok = ok && save(out.filePath(QStringLiteral("block%1.bin").arg(c)), ch.paramBlock);
    }
    return ok ? 0 : 1;
}
