// xlscopy [--strict] IN OUT [IN OUT]...: reads the workbook IN with the component and writes it
// to OUT: as an Office Open XML package when OUT ends in .xlsx or .xlsm, else as an Excel 97
// workbook. What OUT can not hold is listed on stderr, one warning per kind and sheet, never
// dropped silently. Exit code 0 on success, 1 when IN can not be read or OUT not written (the
// message goes to stderr), 2 on bad arguments, 3 with --strict when anything was left out (OUT
// is written all the same). Several pairs are copied one after the other, each with a workbook
// of its own (a failed one does not stop the others); every message line then starts with
// "xlscopy: OUT: ", and the exit code is 1 when any copy failed, else 3 as above.
#include "XLSWorkbook.h"
#include "ooxml/XLSPackageData.h"

#include <QString>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>

namespace {

// Copies in to out; 0, 1 or 3 as the exit code of a single copy. head starts every message.
int copyOne(const char *in, const char *outName, bool strict, const QByteArray &head)
{
    try {
        TXLSWorkbook book;
        book.SetFilename(QString::fromLocal8Bit(in));
        book.Read();
        const QString out = QString::fromLocal8Bit(outName);
        const QString ext = out.section(QLatin1Char('.'), -1).toLower();
        book.SetVersion(ext == QLatin1String("xlsx") || ext == QLatin1String("xlsm") ? xvExcel2007 : xvExcel97);
        book.SetFilename(out);
        book.Write();
        const QStringList &leftOut = book.PackageData().LeftOut;
        for (const QString &what : leftOut)
            std::fprintf(stderr, "%swarning: not written: %s\n", head.constData(), what.toLocal8Bit().constData());
        return strict && !leftOut.isEmpty() ? 3 : 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s%s\n", head.constData(), e.what());
        return 1;
    }
}

} // namespace

int main(int argc, char **argv)
{
    const bool strict = argc > 1 && std::strcmp(argv[1], "--strict") == 0;
    const int first = strict ? 2 : 1;
    const int count = argc - first;
    if (count < 2 || count % 2 != 0) {
        std::fprintf(stderr, "usage: xlscopy [--strict] IN OUT [IN OUT]...\n");
        return 2;
    }
    if (count == 2)
        return copyOne(argv[first], argv[first + 1], strict, "xlscopy: ");
    int code = 0;
    for (int i = first; i < argc; i += 2) {
        const int one = copyOne(argv[i], argv[i + 1], strict, "xlscopy: " + QByteArray(argv[i + 1]) + ": ");
        code = one == 1 || code == 1 ? 1 : std::max(code, one);
    }
    return code;
}
