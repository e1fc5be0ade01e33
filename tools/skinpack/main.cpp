// skinpack [--lha LZH] FOLDER OUT: packs the skin description (the one .ini file of FOLDER) and
// its bitmaps (every .bmp file of FOLDER, 24 bits per pixel) into the skin archive OUT. Member
// names are the file names in lower case, the description first, then the bitmaps by name.
// Every .bmp name the description gives must be one of the members. With --lha, the unpacked
// archive is also written to LZH as a one-file LHA "-lh1-" archive ("skin.dat") with the same
// coded stream, so that an independent LHA tool can check the coding.
// Exit code 0 on success, 1 when the folder is unusable or a file cannot be written (the
// message goes to stderr), 2 on bad arguments.
#include "SkinPack.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QString>

#include <cstdio>
#include <cstdlib>

namespace {

struct Failure {
    QString message;
};

[[noreturn]] void fail(const QString &message)
{
    throw Failure{message};
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read %1: %2").arg(path, f.errorString()));
    return f.readAll();
}

void writeFile(const QString &path, const QByteArray &data)
{
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size() || !f.commit())
        fail(QStringLiteral("cannot write %1: %2").arg(path, f.errorString()));
}

std::uint32_t le32(const QByteArray &b, int at)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | std::uint8_t(b[at + i]);
    return v;
}

// A bitmap the skin can use: an uncompressed BMP of 24 bits per pixel whose pixel rows fit in
// the file.
void checkBitmap(const QString &name, const QByteArray &b)
{
    if (b.size() < 54 || !b.startsWith("BM"))
        fail(QStringLiteral("%1: not a BMP file").arg(name));
    const std::uint32_t offset = le32(b, 10);
    const auto width = std::int32_t(le32(b, 18)), height = std::int32_t(le32(b, 22));
    const int bits = std::uint8_t(b[28]) | std::uint8_t(b[29]) << 8;
    const std::uint32_t compression = le32(b, 30);
    if (bits != 24 || compression != 0)
        fail(QStringLiteral("%1: %2 bits per pixel, compression %3; the skin needs uncompressed 24-bit")
                 .arg(name)
                 .arg(bits)
                 .arg(compression));
    if (width <= 0 || height == 0 || width > 65535 || std::abs(height) > 65535)
        fail(QStringLiteral("%1: size %2 x %3").arg(name).arg(width).arg(height));
    const qint64 row = (qint64(width) * 3 + 3) / 4 * 4;
    if (qint64(offset) + row * std::abs(height) > b.size())
        fail(QStringLiteral("%1: the pixel rows reach beyond the file").arg(name));
}

QByteArray packFolder(const QString &folder)
{
    const QDir dir(folder);
    if (!dir.exists())
        fail(QStringLiteral("no folder %1").arg(folder));
    const QStringList inis = dir.entryList({QStringLiteral("*.ini")}, QDir::Files, QDir::Name | QDir::IgnoreCase);
    if (inis.size() != 1)
        fail(QStringLiteral("%1: %2 .ini files, the skin needs exactly one").arg(folder).arg(inis.size()));
    const QStringList bmps = dir.entryList({QStringLiteral("*.bmp")}, QDir::Files, QDir::Name | QDir::IgnoreCase);

    skinpack::Members members;
    QStringList names;
    for (const QString &file : inis + bmps) {
        const QString name = file.toLower();
        for (const QChar ch : name)
            if (ch.unicode() < 0x21 || ch.unicode() > 0x7E)
                fail(QStringLiteral("%1: member names are printable ASCII without blanks").arg(file));
        if (names.contains(name))
            fail(QStringLiteral("%1: two files with this name in lower case").arg(file));
        names << name;
        const QByteArray data = readFile(dir.filePath(file));
        if (name.endsWith(QLatin1String(".bmp")))
            checkBitmap(file, data);
        members.append({name.toLatin1(), data});
    }

    // Every bitmap the description names must be packed.
    const QString ini = QString::fromUtf8(members.front().second);
    static const QRegularExpression bitmapValue(QStringLiteral("^[^;=\\[]+=\\s*(\\S+\\.bmp)\\s*$"),
                                                QRegularExpression::MultilineOption |
                                                    QRegularExpression::CaseInsensitiveOption);
    for (auto it = bitmapValue.globalMatch(ini); it.hasNext();) {
        const QString wanted = it.next().captured(1).toLower();
        if (!names.contains(wanted))
            fail(QStringLiteral("%1 names %2, which is not in %3").arg(inis.front(), wanted, folder));
    }
    return skinpack::container(members);
}

} // namespace

int main(int argc, char **argv)
{
    QString lha;
    QStringList args;
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        if (a == QLatin1String("--lha") && i + 1 < argc)
            lha = QString::fromLocal8Bit(argv[++i]);
        else
            args << a;
    }
    if (args.size() != 2 || args[0].startsWith(QLatin1Char('-')) || args[1].startsWith(QLatin1Char('-'))) {
        std::fprintf(stderr, "usage: skinpack [--lha LZH] FOLDER OUT\n");
        return 2;
    }
    try {
        const QByteArray unpacked = packFolder(args[0]);
        const std::vector<skinpack::Token> tokens = skinpack::tokenize(unpacked);
        writeFile(args[1], skinpack::packTokens(tokens, std::uint32_t(unpacked.size())));
        if (!lha.isEmpty())
            writeFile(lha, skinpack::lh1ArchiveOfTokens("skin.dat", unpacked, tokens));
        return 0;
    } catch (const Failure &f) {
        std::fprintf(stderr, "skinpack: %s\n", qPrintable(f.message));
        return 1;
    }
}
