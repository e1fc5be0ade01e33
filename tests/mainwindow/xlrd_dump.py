# Prints a workbook as another program reads it (python3-xlrd): one JSON object with the
# sheets in order, each with its name and its non-empty cells as [column, row, kind, value],
# kind "text" or "number" (anything else gives its xlrd type number).
import json
import sys

import xlrd

book = xlrd.open_workbook(sys.argv[1])
out = []
for sheet in book.sheets():
    cells = []
    for r in range(sheet.nrows):
        for c, cell in enumerate(sheet.row(r)):
            if cell.ctype == xlrd.XL_CELL_EMPTY:
                continue
            kind = {xlrd.XL_CELL_TEXT: "text", xlrd.XL_CELL_NUMBER: "number"}.get(cell.ctype, cell.ctype)
            cells.append([c, r, kind, cell.value])
    out.append({"name": sheet.name, "cells": cells})
json.dump({"biff_version": book.biff_version, "sheets": out}, sys.stdout, ensure_ascii=False)
