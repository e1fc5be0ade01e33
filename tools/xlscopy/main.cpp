// xlscopy IN OUT: reads the workbook IN with the component and writes it to OUT: as an Office
// Open XML package when OUT ends in .xlsx or .xlsm, else as an Excel 97 workbook. What a
// package can not hold is listed on stderr as warnings. Exit code 0 on success, 1 when IN can
// not be read or OUT not written (the message goes to stderr), 2 on bad arguments.
#include "XLSWorkbook.h"
#include "ooxml/XLSPackageData.h"

#include <QString>
#include <cstdio>
#include <exception>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: xlscopy IN OUT\n");
        return 2;
    }
    try {
        TXLSWorkbook book;
        book.SetFilename(QString::fromLocal8Bit(argv[1]));
        book.Read();
        const QString out = QString::fromLocal8Bit(argv[2]);
        const QString ext = out.section(QLatin1Char('.'), -1).toLower();
        book.SetVersion(ext == QLatin1String("xlsx") || ext == QLatin1String("xlsm") ? xvExcel2007 : xvExcel97);
        book.SetFilename(out);
        book.Write();
        // What the package could not hold is named, never dropped silently.
        for (const QString &what : book.PackageData().LeftOut)
            std::fprintf(stderr, "xlscopy: warning: not written: %s\n", what.toLocal8Bit().constData());
        return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "xlscopy: %s\n", e.what());
        return 1;
    }
}
