#!/usr/bin/python3
"""Prints what python3-xlrd reads from a workbook, in the JSON shape of xlsdump.

usage: xlrd_dump.py FILE [--bits] [--merged] [--formats] [--names]

  --bits    number values as the hex text of their IEEE bits ("0x3ff0000000000000"), so that a
            comparison is bit for bit
  --merged  read with formatting information, which also gives blank cells and merged areas
  --formats read with formatting information and give each cell a fifth element: the number
            format text of its cell format
  --names   the defined names too: [name, scope (-1 for the workbook), hidden, built-in, the
            areas of their references as xlrd works them out (null where it does not)]
"""
import json
import struct
import sys

import xlrd
from xlrd.biffh import error_text_from_code


def main():
    args = sys.argv[1:]
    bits = "--bits" in args
    merged = "--merged" in args
    formats = "--formats" in args
    names = "--names" in args
    paths = [a for a in args if not a.startswith("--")]
    if len(paths) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    book = xlrd.open_workbook(paths[0], formatting_info=merged or formats, on_demand=False,
                              logfile=sys.stderr)
    kinds = {
        xlrd.XL_CELL_TEXT: "text",
        xlrd.XL_CELL_NUMBER: "number",
        xlrd.XL_CELL_DATE: "number",
        xlrd.XL_CELL_BOOLEAN: "bool",
        xlrd.XL_CELL_ERROR: "error",
        xlrd.XL_CELL_BLANK: "blank",
    }
    out = {"biff_version": book.biff_version, "sheets": []}
    for sheet in book.sheets():
        cells = []
        for r in range(sheet.nrows):
            for c in range(sheet.ncols):
                cell = sheet.cell(r, c)
                if cell.ctype == xlrd.XL_CELL_EMPTY:
                    continue
                kind = kinds[cell.ctype]
                value = cell.value
                if kind == "number" and bits:
                    value = "0x%016x" % struct.unpack("<Q", struct.pack("<d", value))[0]
                elif kind == "error":
                    value = error_text_from_code.get(value, "#???")
                elif kind == "bool":
                    value = int(value)
                elif kind == "blank":
                    value = ""
                item = [c, r, kind, value]
                if formats:
                    xf = book.xf_list[cell.xf_index]
                    item.append(book.format_map[xf.format_key].format_str)
                cells.append(item)
        out["sheets"].append({
            "name": sheet.name,
            "cells": cells,
            "merged": [list(m) for m in sheet.merged_cells],
        })
    if names:
        out["names"] = []
        for n in book.name_obj_list:
            areas = None
            if n.result is not None and n.result.kind == xlrd.oREF:
                areas = [list(r.coords) for r in n.result.value]
            out["names"].append([n.name, n.scope, n.hidden, n.builtin, areas])
    json.dump(out, sys.stdout, ensure_ascii=False, indent=0)
    sys.stdout.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
