// xlscopy [--strict] IN OUT: reads the workbook IN with the component and writes it to OUT: as
// an Office Open XML package when OUT ends in .xlsx or .xlsm, else as an Excel 97 workbook.
// What OUT can not hold is listed on stderr, one warning per kind and sheet, never dropped
// silently. Exit code 0 on success, 1 when IN can not be read or OUT not written (the message
// goes to stderr), 2 on bad arguments, 3 with --strict when anything was left out (OUT is
// written all the same).
#include "XLSWorkbook.h"
#include "ooxml/XLSPackageData.h"

#include <QString>
#include <cstdio>
#include <cstring>
#include <exception>

int main(int argc, char **argv)
{
    const bool strict = argc == 4 && std::strcmp(argv[1], "--strict") == 0;
    if (argc != 3 && !strict) {
        std::fprintf(stderr, "usage: xlscopy [--strict] IN OUT\n");
        return 2;
    }
    const char *in = argv[argc - 2], *outName = argv[argc - 1];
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
            std::fprintf(stderr, "xlscopy: warning: not written: %s\n", what.toLocal8Bit().constData());
        return strict && !leftOut.isEmpty() ? 3 : 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "xlscopy: %s\n", e.what());
        return 1;
    }
}
