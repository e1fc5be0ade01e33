/* visit_freexl FILE: opens an Excel 97 workbook with FreeXL (Debian's libfreexl) and reads the
 * value of every cell of every worksheet, the way bench_visit_xls reads ours; prints the same
 * counts (sheets, cells holding a value, the sum of the numbers, the bytes of the texts' first
 * characters added up) so that the two can be checked against each other before timing.
 * Built by bench/xls_freexl.sh: cc -O2 visit_freexl.c -lfreexl */
#include <freexl.h>
#include <stdio.h>

int main(int argc, char **argv)
{
    const void *handle = NULL;
    unsigned int sheets = 0;
    unsigned long long cells = 0, texts = 0;
    double sum = 0;
    if (argc != 2) {
        fprintf(stderr, "usage: visit_freexl FILE\n");
        return 2;
    }
    if (freexl_open(argv[1], &handle) != FREEXL_OK ||
        freexl_get_info(handle, FREEXL_BIFF_SHEET_COUNT, &sheets) != FREEXL_OK) {
        fprintf(stderr, "visit_freexl: %s can not be read\n", argv[1]);
        freexl_close(handle);
        return 1;
    }
    for (unsigned int s = 0; s < sheets; ++s) {
        unsigned int rows = 0;
        unsigned short cols = 0;
        if (freexl_select_active_worksheet(handle, (unsigned short)s) != FREEXL_OK ||
            freexl_worksheet_dimensions(handle, &rows, &cols) != FREEXL_OK) {
            fprintf(stderr, "visit_freexl: sheet %u can not be read\n", s);
            freexl_close(handle);
            return 1;
        }
        for (unsigned int r = 0; r < rows; ++r)
            for (unsigned short c = 0; c < cols; ++c) {
                FreeXL_CellValue v;
                if (freexl_get_cell_value(handle, r, c, &v) != FREEXL_OK) {
                    fprintf(stderr, "visit_freexl: cell %u,%u of sheet %u can not be read\n", r, c, s);
                    freexl_close(handle);
                    return 1;
                }
                switch (v.type) {
                case FREEXL_CELL_INT:
                    sum += v.value.int_value;
                    ++cells;
                    break;
                case FREEXL_CELL_DOUBLE:
                    sum += v.value.double_value;
                    ++cells;
                    break;
                case FREEXL_CELL_TEXT:
                case FREEXL_CELL_SST_TEXT:
                case FREEXL_CELL_DATE:
                case FREEXL_CELL_DATETIME:
                case FREEXL_CELL_TIME:
                    texts += (unsigned char)v.value.text_value[0];
                    ++cells;
                    break;
                default:
                    break;
                }
            }
    }
    printf("sheets %u\ncells %llu\nsum %.6e\ntexts %llu\n", sheets, cells, sum, texts);
    freexl_close(handle);
    return 0;
}
