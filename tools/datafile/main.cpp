// datafile: imports an Intel HEX, S-record or raw file as the 32-bit families (or the STM8
// unit) do, and writes binaries as Intel HEX or S-records.
//
//   datafile import --flash START:END [--eeprom START:END] [--otprom START:END] [--blank HH]
//                   [--unit stm32|stm8] [--merged] [--region flash|eeprom|otprom]
//                   [--start HEX] FILE... OUTPREFIX
//       Opens each FILE in turn; then writes OUTPREFIX.flash.bin (and .eeprom.bin, .otprom.bin
//       for the windows given) with the region's used bytes and prints per region
//       "<NAME> used=<n> checksum=0x<sum>". Messages the program would show are printed as
//       "message: <text>". --start answers the start-address dialog of merged raw files.
//   datafile write --format hex|srec --start HEX IN.bin OUT
//
// Exit code 0 on success, 1 when a file could not be opened or imported (the dialog was
// cancelled, or the open routine reported a failure: every message it shows is one; the
// outputs then hold what was read), 2 on errors (bad arguments, a start address that is no number).
#include "Arguments.h"

#include "fileimport/DataFileWriters.h"
#include "platform/MappedFile.h"

#include <QFile>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using datafiletool::number;
using datafiletool::usage;

namespace {

// An import shows the program's dialogs (answered on the console), which needs the widget
// libraries: it is the program datafile_import beside this one. Writing needs no application
// object and no library beyond Qt Core, and so starts as fast as a program that links Qt can.
int runImport(char **argv)
{
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        std::fprintf(stderr, "datafile: cannot find the program's folder\n");
        return 2;
    }
    self[n] = 0;
    QByteArray program(self, n);
    program.truncate(program.lastIndexOf('/') + 1);
    program += "datafile_import";
    argv[0] = const_cast<char *>(program.constData());
    ::execv(program.constData(), argv);
    std::fprintf(stderr, "datafile: cannot start %s: %s\n", program.constData(), std::strerror(errno));
    return 2;
}

int doWrite(const QStringList &args)
{
    QString format, start;
    QStringList files;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--format") && i + 1 < args.size())
            format = args[++i];
        else if (args[i] == QLatin1String("--start") && i + 1 < args.size())
            start = args[++i];
        else if (args[i].startsWith(QLatin1String("--")))
            usage();
        else
            files << args[i];
    }
    if (files.size() != 2 || start.isEmpty() || (format != QLatin1String("hex") && format != QLatin1String("srec")))
        usage();
    const std::uint32_t address = number(start);
    // The input is read where the system keeps the file (mapped), not copied; a file the system
    // does not map is read whole.
    const QByteArray inName = QFile::encodeName(files[0]);
    const int fd = ::open(inName.constData(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        std::fprintf(stderr, "datafile: cannot open %s\n", inName.constData());
        return 1;
    }
    const std::uint64_t size = std::uint64_t(st.st_size);
    if (size > 0xFFFFFFFFull) {
        ::close(fd);
        std::fprintf(stderr, "datafile: %s is larger than 4 GiB\n", inName.constData());
        return 2;
    }
    std::shared_ptr<const platform::MappedFile> mapped = platform::MappedFile::map(fd, 0, size);
    QByteArray copy;
    const char *bytes = nullptr;
    if (mapped) {
        mapped->populate(0, size);
        bytes = mapped->data();
    } else {
        QFile in;
        if (!in.open(fd, QIODevice::ReadOnly) || (copy = in.readAll()).size() != qsizetype(size)) {
            ::close(fd);
            std::fprintf(stderr, "datafile: cannot read %s\n", inName.constData());
            return 1;
        }
        bytes = copy.constData();
    }
    ::close(fd);
    const auto *p = reinterpret_cast<const std::uint8_t *>(bytes);
    if (format == QLatin1String("hex"))
        SaveIntelHexFile(files[1], p, address, std::uint32_t(size));
    else
        SaveSRecordFile(files[1], p, address, std::uint32_t(size));
    if (mapped && mapped->faulted()) {
        std::fprintf(stderr, "datafile: %s changed while it was read\n", inName.constData());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    if (args.isEmpty())
        usage();
    const QString command = args.takeFirst();
    try {
        if (command == QLatin1String("import"))
            return runImport(argv);
        if (command == QLatin1String("write"))
            return doWrite(args);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "datafile: %s\n", e.what());
        return 2;
    }
    usage();
}
