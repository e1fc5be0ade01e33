// xlscopy IN OUT: reads the workbook IN with the component and writes it to OUT as an Excel 97
// workbook. Exit code 0 on success, 1 when IN can not be read or OUT not written (the message
// goes to stderr), 2 on bad arguments.
#include "XLSWorkbook.h"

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
        book.SetVersion(xvExcel97);
        book.SetFilename(QString::fromLocal8Bit(argv[2]));
        book.Write();
        return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "xlscopy: %s\n", e.what());
        return 1;
    }
}
