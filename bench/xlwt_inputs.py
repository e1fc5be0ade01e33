"""Workbooks the benches have python3-xlwt make, the same in every bench that reads them."""
import random

import xlwt


def sheets_1200(path):
    """1200 sheets of 40 rows x 3 cells (a text, a number, a hex text). Returns the random
    source, for what a bench makes after it."""
    rnd = random.Random(1200)
    book = xlwt.Workbook(encoding="utf-8")
    for i in range(1200):
        sheet = book.add_sheet("S%04d" % i)
        for row in range(40):
            sheet.write(row, 0, "参数%d" % row)
            sheet.write(row, 1, rnd.randrange(0, 1 << 20))
            sheet.write(row, 2, "%08X" % rnd.getrandbits(32))
    book.save(path)
    return rnd
