// xlsdump FILE: reads a workbook with the component and prints it as JSON (see XlsDump.h),
// without a line feed after the closing brace, as the dumps of tests/fixtures/xls are made.
// Exit code 0 on success, 1 when the file can not be read (the message goes to stderr), 2 on
// bad arguments.
#include "XlsDump.h"

#include <QString>
#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: xlsdump FILE\n");
        return 2;
    }
    try {
        TXLSWorkbook book;
        book.SetFilename(QString::fromLocal8Bit(argv[1]));
        book.Read();
        const std::string text = xlsdump::dump(book);
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "xlsdump: %s\n", e.what());
        return 1;
    }
}
