// Decodes one image of an emulated programmer's disk file as the device would and writes what
// it holds into a folder: flash.bin, eeprom.bin, otprom.bin and block<c>.bin (the parameter
// block of channel c); prints the checks of every part, then the model, the used lengths and the
// sums the first channel's block gives, and its option image.
//   e2e_image_oracle <disk file> <image> <channels> <flash size> <eeprom size> <third size> <plain 0|1> <out dir>
#include "programmer/EmulatedProgrammer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <algorithm>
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
    // What the first channel's block says of the job: model, used lengths and sums.
    if (!img.channels.empty() && img.channels[0].paramBlock.size() == 4096) {
        const auto *b = reinterpret_cast<const unsigned char *>(img.channels[0].paramBlock.constData());
        const auto le32 = [b](int at) { return unsigned(b[at]) | unsigned(b[at + 1]) << 8 | unsigned(b[at + 2]) << 16 | unsigned(b[at + 3]) << 24; };
        const QByteArray model(reinterpret_cast<const char *>(b + 977), std::min<int>(b[976], 47));
        std::printf("model %s\nflash used %u sum %u\neeprom used %u sum %u\notprom used %u sum %u\noption sum %u\n", model.constData(),
                    le32(4), le32(24), le32(12), le32(28), le32(20), le32(32), le32(36));
        // The option image as the block carries it: its length (byte 509), the image of the
        // option bytes from 2048 and of the chip record's values from 1984, in hexadecimal.
        const int n = std::min<int>(b[509], 64);
        const auto hex = [b](int from, int count) {
            QByteArray out;
            for (int i = 0; i < count; ++i)
                out += QByteArray::number(b[from + i] | 0x100, 16).right(2).toUpper();
            return out;
        };
        std::printf("option image %d: %s\noption values: %s\n", n, hex(2048, n).constData(), hex(1984, std::min(n, 64)).constData());
    }
    return ok ? 0 : 1;
}
