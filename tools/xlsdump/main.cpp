// xlsdump FILE: reads a workbook with the component and prints it as JSON (see XlsDump.h),
// without a line feed after the closing brace, as the dumps of tests/fixtures/xls are made.
// xlsdump --stats FILE: reads it and prints only its counts of sheets, cells, blank cells and
// shared strings, so that reading can be timed as a whole process.
// xlsdump --objects FILE: reads it and prints the drawing objects of its sheets as JSON (notes,
// pictures, text boxes, shapes, charts and controls with their OBJ ids and anchors; charts with
// their type, grouping, title, legend and series; controls with their texts, linked cells,
// lists, scroll values and checked states; lines told from arrows; groups with their members;
// the chart sheets; see XlsDump.h).
// Exit code 0 on success, 1 when the file can not be read or the output not written (the message
// goes to stderr), 2 on bad arguments.
#include "XlsDump.h"

#include <QString>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define XLSDUMP_CHECKED_TEARDOWN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define XLSDUMP_CHECKED_TEARDOWN 1
#endif

namespace {

// The process ends right after the output: the workbook's memory (millions of cells and strings
// in a large file) goes back to the system with the process instead of being freed block by
// block. Builds with the address sanitizer free it as usual, so that its leak check and its
// checks of the destructors still see everything.
[[noreturn]] void finish(std::unique_ptr<TXLSWorkbook> book, int code)
{
#ifdef XLSDUMP_CHECKED_TEARDOWN
    book.reset();
#else
    (void)book.release();
#endif
    if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && code == 0) {
        std::fprintf(stderr, "xlsdump: the output could not be written\n");
        code = 1;
    }
    std::fflush(stderr);
    std::_Exit(code);
}

} // namespace

int main(int argc, char **argv)
{
    const bool statsOnly = argc == 3 && std::strcmp(argv[1], "--stats") == 0;
    const bool objectsOnly = argc == 3 && std::strcmp(argv[1], "--objects") == 0;
    if (argc != 2 && !statsOnly && !objectsOnly) {
        std::fprintf(stderr, "usage: xlsdump [--stats | --objects] FILE\n");
        return 2;
    }
    try {
        auto book = std::make_unique<TXLSWorkbook>();
        book->SetFilename(QString::fromLocal8Bit(argv[argc - 1]));
        book->Read();
        const std::string text = statsOnly     ? xlsdump::stats(*book)
                                 : objectsOnly ? xlsdump::objects(*book)
                                               : xlsdump::dump(*book);
        std::fwrite(text.data(), 1, text.size(), stdout);
        finish(std::move(book), 0);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "xlsdump: %s\n", e.what());
        return 1;
    }
}
