// bench_visit_xls FILE: reads a workbook with the library and reads the value of every cell of
// every sheet, the way visit_freexl.c reads it with FreeXL, then frees the workbook as a
// program that goes on would. Prints the same counts: sheets, cells holding a value (blank
// cells not counted), the sum of the numbers, and the first byte of each text in UTF-8 added
// up, so that the two readers can be checked against each other before timing
// (bench/xls_freexl.sh).
#include "XLSCell.h"
#include "XLSSST.h"
#include "XLSWorkbook.h"

#include <QString>
#include <cstdio>
#include <memory>

namespace {

// The first byte of the text in UTF-8 (0 for an empty text).
unsigned firstByte(const TSSTEntry *e)
{
    if (!e || e->charCount == 0)
        return 0;
    const std::uint8_t *d = e->Data();
    const unsigned u = (e->type & SST_WIDE) ? unsigned(d[0] | d[1] << 8) : d[0];
    return u < 0x80 ? u : u < 0x800 ? 0xC0 | u >> 6 : (u & 0xF800) == 0xD800 ? 0xF0 : 0xE0 | u >> 12;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_visit_xls FILE\n");
        return 2;
    }
    unsigned long long cells = 0, texts = 0;
    double sum = 0;
    int sheets = 0;
    try {
        auto book = std::make_unique<TXLSWorkbook>();
        book->SetFilename(QString::fromLocal8Bit(argv[1]));
        book->Read();
        sheets = book->Sheets().Count();
        for (int s = 0; s < sheets; ++s) {
            TCellValues &storage = book->Sheets()[s]->Cells();
            storage.BeginIterate();
            while (const TCell *c = storage.NextCell()) {
                switch (c->CellType()) {
                case ctInteger:
                    sum += static_cast<const TIntegerCell *>(c)->Value;
                    ++cells;
                    break;
                case ctFloat:
                    sum += static_cast<const TFloatCell *>(c)->Value;
                    ++cells;
                    break;
                case ctString:
                    texts += firstByte(static_cast<const TStringCell *>(c)->Entry);
                    ++cells;
                    break;
                case ctBlank:
                    break;
                default:
                    ++cells;
                    break;
                }
            }
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_visit_xls: %s\n", e.what());
        return 1;
    }
    std::printf("sheets %d\ncells %llu\nsum %.6e\ntexts %llu\n", sheets, cells, sum, texts);
    return 0;
}
