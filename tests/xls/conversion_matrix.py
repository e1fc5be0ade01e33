#!/usr/bin/env python3
"""Conversion matrix: workbooks made now by the peers (openpyxl, xlsxwriter, xlwt, LibreOffice,
gnumeric), one per producer and feature, copied by xlscopy to an Excel 97 file and to a package
(so every input goes both ways: .xls -> .xls, .xls -> .xlsx, .xlsx -> .xls, .xlsx -> .xlsx), and
each copy read back by a peer (xlrd for .xls, openpyxl for .xlsx) against what the feature put in.

A copy is "same" when the peer reads what was put in (or what it reads from the original, for
producers that write no value or another one for a formula), "named" when it differs but xlscopy said
what it left out, "changed" when it differs without a word, "refused" when xlscopy failed. The
totals are printed per direction and per producer; the exit code is 1 when any copy changed
silently or was refused (other than the copies listed in KNOWN, counted as "known").

usage: conversion_matrix.py XLSCOPY [WORKDIR]
"""
import datetime
import json
import os
import shutil
import subprocess
import sys
import tempfile

import openpyxl
import xlrd
import xlsxwriter
import xlwt

# Each feature: the cells put in (sheet "S", by (row, column), 0-based) as the peers should read
# them back (numbers as floats, dates as serials of the workbook's date system), and the merged
# areas (first row, last row, first column, last column).
DATE = datetime.datetime(2024, 2, 29, 12, 0)
SERIAL_1900 = 45351.5
SERIAL_1904 = SERIAL_1900 - 1462
FEATURES = {
    "values": {(0, 0): 1.5, (0, 1): "text", (1, 0): -7.0, (1, 1): True, (2, 0): 1e-300},
    "formulas": {(0, 0): 2.0, (1, 0): 5.0, (2, 0): 10.0, (3, 0): "n2"},
    "dates": {(0, 0): SERIAL_1900},
    "dates1904": {(0, 0): SERIAL_1904},
    "unicode": {(0, 0): "烧录器", (1, 0): "Ünïcödé"},
    "merged": {(0, 0): "wide"},
}
MERGED = {"merged": [(0, 0, 0, 2)]}
FORMULAS = {(1, 0): "A1+3", (2, 0): "A2*2", (3, 0): '"n"&A1'}
# Copies known to differ, with the reason; counted as "known", they do not fail the run.
KNOWN = {
    ("xlwt", "formulas", "xls->xlsx"):
        "xlwt writes empty texts as the formulas' values; the package keeps them, openpyxl reads none",
}


def make_openpyxl(feature, path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "S"
    if feature == "dates1904":
        from openpyxl.utils.datetime import CALENDAR_MAC_1904
        wb.epoch = CALENDAR_MAC_1904
    for (r, c), v in FEATURES[feature].items():
        cell = ws.cell(r + 1, c + 1)
        if feature == "formulas" and (r, c) in FORMULAS:
            cell.value = "=" + FORMULAS[(r, c)]
        elif feature.startswith("dates"):
            cell.value = DATE
            cell.number_format = "yyyy-mm-dd hh:mm"
        else:
            cell.value = v
    for r1, r2, c1, c2 in MERGED.get(feature, []):
        ws.merge_cells(start_row=r1 + 1, end_row=r2 + 1, start_column=c1 + 1, end_column=c2 + 1)
    wb.save(path)


def make_xlsxwriter(feature, path):
    wb = xlsxwriter.Workbook(path, {"date_1904": feature == "dates1904"})
    ws = wb.add_worksheet("S")
    fmt = wb.add_format({"num_format": "yyyy-mm-dd hh:mm"})
    for (r, c), v in FEATURES[feature].items():
        if feature == "formulas" and (r, c) in FORMULAS:
            ws.write_formula(r, c, "=" + FORMULAS[(r, c)], None, v)
        elif feature.startswith("dates"):
            ws.write_datetime(r, c, DATE, fmt)
        elif feature == "merged":
            pass
        else:
            ws.write(r, c, v)
    for r1, r2, c1, c2 in MERGED.get(feature, []):
        ws.merge_range(r1, c1, r2, c2, FEATURES[feature][(r1, c1)])
    wb.close()


def make_xlwt(feature, path):
    wb = xlwt.Workbook(encoding="utf-8")
    if feature == "dates1904":
        wb.dates_1904 = True
    ws = wb.add_sheet("S")
    style = xlwt.easyxf(num_format_str="yyyy-mm-dd hh:mm")
    for (r, c), v in FEATURES[feature].items():
        if feature == "formulas" and (r, c) in FORMULAS:
            ws.write(r, c, xlwt.Formula(FORMULAS[(r, c)]))
        elif feature.startswith("dates"):
            ws.write(r, c, DATE, style)
        elif feature == "merged":
            pass
        else:
            ws.write(r, c, v)
    for r1, r2, c1, c2 in MERGED.get(feature, []):
        ws.write_merge(r1, r2, c1, c2, FEATURES[feature][(r1, c1)])
    wb.save(path)


def norm(v):
    if isinstance(v, bool):
        return float(v)
    if isinstance(v, int):
        return float(v)
    return v


def read_xls(path):
    book = xlrd.open_workbook(path, formatting_info=True)
    sh = book.sheet_by_index(0)
    cells = {}
    for r in range(sh.nrows):
        for c in range(sh.ncols):
            cell = sh.cell(r, c)
            if cell.ctype in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK):
                continue
            cells[(r, c)] = norm(cell.value)
    merged = sorted((r1, r2 - 1, c1, c2 - 1) for r1, r2, c1, c2 in sh.merged_cells)
    return cells, merged


def read_xlsx(path):
    from openpyxl.utils.datetime import to_excel
    wb = openpyxl.load_workbook(path, data_only=True)
    ws = wb.worksheets[0]
    cells = {}
    for row in ws.iter_rows():
        for cell in row:
            v = cell.value
            if v is None:
                continue
            if isinstance(v, (datetime.datetime, datetime.date)):
                v = to_excel(v, wb.epoch)
            cells[(cell.row - 1, cell.column - 1)] = norm(v)
    merged = sorted((m.min_row - 1, m.max_row - 1, m.min_col - 1, m.max_col - 1) for m in ws.merged_cells.ranges)
    return cells, merged


def same(feature, cells, merged, want=None):
    if want is None:
        want = {k: norm(v) for k, v in FEATURES[feature].items()}
    got = {k: v for k, v in cells.items() if k in want or v not in ("", None)}
    if set(got) != set(want):
        return False
    for k, v in want.items():
        g = got[k]
        if isinstance(v, float) and isinstance(g, float):
            if abs(g - v) > 1e-9 * max(1.0, abs(v)):
                return False
        elif g != v:
            return False
    return sorted(MERGED.get(feature, [])) == merged


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    if len(sys.argv) > 2:
        os.makedirs(sys.argv[2], exist_ok=True)
        return run(sys.argv[1], sys.argv[2])
    with tempfile.TemporaryDirectory(prefix="conversion-matrix-") as work:
        return run(sys.argv[1], work)


def run(xlscopy, work):
    inputs = []   # (producer, feature, path)
    for producer, ext, make in (("openpyxl", "xlsx", make_openpyxl), ("xlsxwriter", "xlsx", make_xlsxwriter),
                                ("xlwt", "xls", make_xlwt)):
        for feature in FEATURES:
            path = os.path.join(work, "%s-%s.%s" % (producer, feature, ext))
            make(feature, path)
            inputs.append((producer, feature, path))
    # LibreOffice and gnumeric convert xlsxwriter's files (they hold values for every formula).
    base = [p for producer, _, p in inputs if producer == "xlsxwriter"]
    if shutil.which("soffice"):
        profile = "file://" + os.path.join(work, "profile")
        for ext in ("xls", "xlsx"):
            out = os.path.join(work, "lo-" + ext)
            subprocess.run(["soffice", "-env:UserInstallation=" + profile, "--headless", "--convert-to", ext,
                            "--outdir", out] + base, check=True, capture_output=True, timeout=600)
            for p in base:
                feature = os.path.basename(p)[len("xlsxwriter-"):].rsplit(".", 1)[0]
                inputs.append(("libreoffice-" + ext, feature, os.path.join(out, os.path.basename(p).rsplit(".", 1)[0] + "." + ext)))
    if shutil.which("ssconvert"):
        for ext, exporter in (("xls", "Gnumeric_Excel:excel_biff8"), ("xlsx", "Gnumeric_Excel:xlsx2")):
            for p in base:
                feature = os.path.basename(p)[len("xlsxwriter-"):].rsplit(".", 1)[0]
                out = os.path.join(work, "gnumeric-%s.%s" % (feature, ext))
                subprocess.run(["ssconvert", "-T", exporter, p, out], check=True, capture_output=True, timeout=300)
                inputs.append(("gnumeric-" + ext, feature, out))

    totals = {}
    rows = []
    bad = 0
    for producer, feature, path in inputs:
        src = path.rsplit(".", 1)[1]
        for dst in ("xls", "xlsx"):
            out = os.path.join(work, "copy-%s-%s-%s.%s" % (producer, feature, src, dst))
            r = subprocess.run([xlscopy, path, out], capture_output=True, text=True, timeout=300)
            warned = bool(r.stderr.strip())
            if r.returncode != 0:
                verdict = "refused"
            else:
                try:
                    cells, merged = read_xls(out) if dst == "xls" else read_xlsx(out)
                    # What was put in, or what the peer reads from the original (a producer
                    # that writes no value, or a wrong one, for a formula).
                    original = read_xls(path)[0] if src == "xls" else read_xlsx(path)[0]
                    ok = same(feature, cells, merged) or same(feature, cells, merged, original)
                except Exception as e:   # a copy the peer can not read
                    ok, r.stderr = False, r.stderr + "peer: %s" % e
                verdict = "same" if ok else "named" if warned else "changed"
            direction = "%s->%s" % (src, dst)
            if verdict in ("changed", "refused") and (producer, feature, direction) in KNOWN:
                print("known    %-16s %-10s %s: %s" % (producer, feature, direction, KNOWN[(producer, feature, direction)]))
                verdict = "known"
            totals.setdefault(direction, {}).setdefault(verdict, 0)
            totals[direction][verdict] += 1
            totals.setdefault(producer, {}).setdefault(verdict, 0)
            totals[producer][verdict] += 1
            if verdict in ("changed", "refused"):
                bad += 1
                rows.append("%-8s %-16s %-10s %s: %s" % (verdict, producer, feature, direction, r.stderr.strip()[:200]))
    for line in rows:
        print(line)
    print(json.dumps(totals, indent=1, sort_keys=True))
    print("copies: %d, changed or refused: %d" % (sum(sum(v.values()) for k, v in totals.items() if "->" in k), bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
