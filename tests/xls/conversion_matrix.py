#!/usr/bin/env python3
"""Conversion matrix: workbooks made now by the peers (openpyxl, xlsxwriter, xlwt, LibreOffice,
gnumeric's Excel 97, Excel 95 and .xlsx, Apache POI's HSSF (its own files, and LibreOffice's Excel
97 files read and written again by it), and SheetJS's .xlsx, BIFF8, BIFF5, BIFF4, BIFF3 and BIFF2 and exceljs's
.xlsx when npm can install them), one per producer and feature, copied by xlscopy to an Excel 97
file and to a package (so every input goes both ways: .xls -> .xls, .xls -> .xlsx, .xlsx -> .xls,
.xlsx -> .xlsx), and each copy read back by a peer (xlrd and the records as its compound document
reader gives them for .xls, openpyxl for .xlsx) against what the feature put in: cells, merged
areas, and the sheet settings of the features that have them (manual page breaks, the sheet's
protection, a fill colour, a column 255 characters wide, a margin and the orientation).

A copy is "same" when the peer reads what was put in (or what it reads from the original, for
producers that write no value or another one for a formula, or cannot hold a feature), "named"
when it differs but xlscopy said what it left out, "changed" when it differs without a word,
"refused" when xlscopy failed. The totals are printed per direction and per producer, and in
all; the exit code is 1 when any copy changed silently or was refused (other than the copies
listed in KNOWN, counted as "known"). A producer that is not installed is left out with a line
that says so.

usage: conversion_matrix.py [--npm-dir DIR] XLSCOPY [WORKDIR]
  --npm-dir DIR: where SheetJS is installed with npm (once; left out when npm fails)
"""
import datetime
import concurrent.futures
import json
import os
import shutil
import subprocess
import sys
import tempfile
import types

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
    "breaks": {(0, 0): 1.0},
    "protect": {(0, 0): 1.0},
    "fill": {(0, 0): 1.0},
    "wide": {(0, 0): 1.0},
    "margins": {(0, 0): 1.0},
}
# The sheet settings of a feature as the peers read them back (see settings_xls, settings_xlsx):
# the rows before which a page breaks, whether the sheet is protected, the fill colour of A1, the
# width of column A in whole characters, the left margin and whether the page is landscape.
SETTINGS = {
    "breaks": [20, 40],
    "protect": True,
    "fill": "00B050",
    "wide": 255,
    "margins": [0.5, True],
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
    if feature == "breaks":
        from openpyxl.worksheet.pagebreak import Break
        for r in SETTINGS["breaks"]:
            ws.row_breaks.append(Break(id=r))
    elif feature == "protect":
        ws.protection.sheet = True
    elif feature == "fill":
        from openpyxl.styles import PatternFill
        ws["A1"].fill = PatternFill("solid", fgColor="FF00B050")
    elif feature == "wide":
        ws.column_dimensions["A"].width = 255
    elif feature == "margins":
        ws.page_margins.left = 0.5
        ws.page_setup.orientation = "landscape"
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
    if feature == "breaks":
        ws.set_h_pagebreaks(SETTINGS["breaks"])
    elif feature == "protect":
        ws.protect()
    elif feature == "fill":
        ws.write(0, 0, 1.0, wb.add_format({"bg_color": "#00B050", "pattern": 1}))
    elif feature == "wide":
        ws.set_column(0, 0, 255)
    elif feature == "margins":
        ws.set_margins(left=0.5)
        ws.set_landscape()
    wb.close()


def make_xlwt(feature, path):
    wb = xlwt.Workbook(encoding="utf-8")
    if feature == "dates1904":
        wb.dates_1904 = True
    ws = wb.add_sheet("S", cell_overwrite_ok=True)   # a feature's setting may write A1 again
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
    if feature == "breaks":
        ws.horz_page_breaks = [(r, 0, 255) for r in SETTINGS["breaks"]]
    elif feature == "protect":
        ws.protect = True
    elif feature == "fill":
        xlwt.add_palette_colour("matrix_green", 0x21)
        wb.set_colour_RGB(0x21, 0x00, 0xB0, 0x50)
        ws.write(0, 0, 1.0, xlwt.easyxf("pattern: pattern solid, fore_colour matrix_green"))
    elif feature == "wide":
        ws.col(0).width = 255 * 256
    elif feature == "margins":
        ws.left_margin = 0.5
        ws.portrait = False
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


def xls_records(path):
    """The records of an Excel 97 or 95 file as (sheet, id, bytes): sheet -1 for the globals."""
    import struct
    from xlrd import compdoc
    with open(os.devnull, "w") as quiet:
        cd = compdoc.CompDoc(open(path, "rb").read(), logfile=quiet)
    s = cd.get_named_stream("Workbook") or cd.get_named_stream("Book")
    out, sheet, pos = [], -2, 0
    while pos + 4 <= len(s):
        rid, n = struct.unpack("<HH", s[pos:pos + 4])
        body = bytes(s[pos + 4:pos + 4 + n])
        pos += 4 + n
        if rid in (0x0809, 0x0409, 0x0209, 0x0009):
            sheet += 1
        out.append((sheet, rid, body))
    return out


def settings_xls(feature, path):
    import struct
    if feature not in SETTINGS:
        return None
    records = [(rid, body) for sheet, rid, body in xls_records(path) if sheet == 0]
    first = lambda rid: next((b for r, b in records if r == rid), None)
    if feature == "breaks":
        book = xlrd.open_workbook(path, formatting_info=True)
        return [r for r, _, _ in book.sheet_by_index(0).horizontal_page_breaks]
    if feature == "protect":
        p = first(0x0012)
        return bool(p and struct.unpack("<H", p[:2])[0] == 1)
    if feature == "fill":
        book = xlrd.open_workbook(path, formatting_info=True)
        xf = book.xf_list[book.sheet_by_index(0).cell_xf_index(0, 0)]
        rgb = book.colour_map.get(xf.background.pattern_colour_index)
        return "%02X%02X%02X" % rgb if rgb else None
    if feature == "wide":
        book = xlrd.open_workbook(path, formatting_info=True)
        info = book.sheet_by_index(0).colinfo_map.get(0)
        return int(info.width / 256) if info else None
    if feature == "margins":
        m, setup = first(0x0026), first(0x00A1)
        left = round(struct.unpack("<d", m[:8])[0], 3) if m else 0.75
        return [left, bool(setup and (struct.unpack("<H", setup[10:12])[0] & 0x42) == 0)]
    return None


def settings_xlsx(feature, path):
    if feature not in SETTINGS:
        return None
    wb = openpyxl.load_workbook(path)
    ws = wb.worksheets[0]
    if feature == "breaks":
        return [b.id for b in ws.row_breaks.brk]
    if feature == "protect":
        return bool(ws.protection.sheet)
    if feature == "fill":
        from openpyxl.styles.colors import COLOR_INDEX
        c = ws["A1"].fill.fgColor
        if c.type == "indexed":
            colours = wb._colors or COLOR_INDEX
            return colours[c.indexed][-6:] if c.indexed < len(colours) else None
        return c.rgb[-6:] if c.type == "rgb" else None
    if feature == "wide":
        d = ws.column_dimensions.get("A")
        return int(d.width) if d is not None and d.width else None
    if feature == "margins":
        return [round(ws.page_margins.left, 3), ws.page_setup.orientation == "landscape"]
    return None


def same(feature, cells, merged, want=None, want_merged=None):
    if want is None:
        want = {k: norm(v) for k, v in FEATURES[feature].items()}
    if want_merged is None:
        want_merged = sorted(MERGED.get(feature, []))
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
    return want_merged == merged


def main():
    args = sys.argv[1:]
    npm_dir = None
    if len(args) >= 2 and args[0] == "--npm-dir":
        npm_dir, args = args[1], args[2:]
    if not args:
        print(__doc__, file=sys.stderr)
        return 2
    if len(args) > 1:
        os.makedirs(args[1], exist_ok=True)
        return run(args[0], args[1], npm_dir)
    with tempfile.TemporaryDirectory(prefix="conversion-matrix-") as work:
        return run(args[0], work, npm_dir)


def parallel(jobs):
    """Runs the commands (lists) at once, a few at a time; raises when one fails."""
    def one(cmd):
        r = subprocess.run(cmd, capture_output=True, text=True, timeout=1200)
        if r.returncode != 0:
            raise RuntimeError("%s: exit %d: %s" % (" ".join(cmd), r.returncode, r.stderr.strip()[:500]))
        return r
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        return list(pool.map(one, jobs))


POI_JARS = ["/usr/share/java/poi.jar", "/usr/share/java/commons-collections4.jar",
            "/usr/share/java/commons-math3.jar", "/usr/share/java/commons-codec.jar"]


def npm_modules(npm_dir, label, module, spec):
    """The node_modules folder that holds the module, installed there by npm (spec: name@version)
    when missing; None (with a line that says why) when it can not be had."""
    if not npm_dir or not shutil.which("node") or not shutil.which("npm"):
        print("left out: %s (node, npm or --npm-dir missing)" % label)
        return None
    modules = os.path.join(npm_dir, "node_modules")
    if not os.path.exists(os.path.join(modules, module, "package.json")):
        os.makedirs(npm_dir, exist_ok=True)
        try:
            r = subprocess.run(["npm", "install", "--no-audit", "--no-fund", "--prefix", npm_dir, spec],
                               capture_output=True, text=True, timeout=1200)
        except subprocess.TimeoutExpired:
            r = None
        if r is None or r.returncode != 0:
            print("left out: %s (npm install %s failed: %s)" % (label, module, "timed out" if r is None else r.stderr.strip()[-300:]))
            return None
    return modules


def run(xlscopy, work, npm_dir=None):
    inputs = []   # (producer, feature, path)
    for producer, ext, make in (("openpyxl", "xlsx", make_openpyxl), ("xlsxwriter", "xlsx", make_xlsxwriter),
                                ("xlwt", "xls", make_xlwt)):
        for feature in FEATURES:
            path = os.path.join(work, "%s-%s.%s" % (producer, feature, ext))
            make(feature, path)
            inputs.append((producer, feature, path))
    # LibreOffice and gnumeric convert xlsxwriter's files (they hold values for every formula).
    base = [p for producer, _, p in inputs if producer == "xlsxwriter"]

    def feature_of(p):
        return os.path.basename(p)[len("xlsxwriter-"):].rsplit(".", 1)[0]

    if shutil.which("soffice"):
        profile = "file://" + os.path.join(work, "profile")
        for ext in ("xls", "xlsx"):
            out = os.path.join(work, "lo-" + ext)
            subprocess.run(["soffice", "-env:UserInstallation=" + profile, "--headless", "--convert-to", ext,
                            "--outdir", out] + base, check=True, capture_output=True, timeout=1200)
            for p in base:
                inputs.append(("libreoffice-" + ext, feature_of(p), os.path.join(out, os.path.basename(p).rsplit(".", 1)[0] + "." + ext)))
    else:
        print("left out: LibreOffice (soffice is not installed)")
    if shutil.which("ssconvert"):
        jobs, made = [], []
        for producer, ext, exporter in (("gnumeric-xls", "xls", "Gnumeric_Excel:excel_biff8"),
                                        ("gnumeric-xls95", "xls", "Gnumeric_Excel:excel_biff7"),
                                        ("gnumeric-xlsx", "xlsx", "Gnumeric_Excel:xlsx2")):
            for p in base:
                out = os.path.join(work, "%s-%s.%s" % (producer, feature_of(p), ext))
                jobs.append(["ssconvert", "-T", exporter, p, out])
                made.append((producer, feature_of(p), out))
        parallel(jobs)
        inputs += made
    else:
        print("left out: gnumeric (ssconvert is not installed)")
    java = shutil.which("java")
    if java and all(os.path.exists(j) for j in POI_JARS):
        folder = os.path.join(work, "poi")
        os.makedirs(folder, exist_ok=True)
        here = os.path.dirname(os.path.abspath(__file__))
        parallel([[java, "-cp", ":".join(POI_JARS), os.path.join(here, "PoiMatrix.java"), folder]])
        inputs += [("poi-hssf", f, os.path.join(folder, "poi-%s.xls" % f)) for f in FEATURES]
        # LibreOffice's Excel 97 files read and written again by HSSF.
        lo = [(f, p) for producer, f, p in inputs if producer == "libreoffice-xls"]
        if lo:
            parallel([[java, "-cp", ":".join(POI_JARS), os.path.join(here, "PoiMatrix.java"), folder] + [p for _, p in lo]])
            inputs += [("poi-hssf-lo", f, os.path.join(folder, "poi-" + os.path.basename(p))) for f, p in lo]
    else:
        print("left out: Apache POI (java or its jars are not installed)")
    modules = npm_modules(npm_dir, "SheetJS", "xlsx", "xlsx@0.18.5")
    if modules:
        folder = os.path.join(work, "sheetjs")
        os.makedirs(folder, exist_ok=True)
        here = os.path.dirname(os.path.abspath(__file__))
        parallel([["node", os.path.join(here, "sheetjs_matrix.js"), modules, folder]])
        for book_type, ext in (("xlsx", "xlsx"), ("biff8", "xls"), ("biff5", "xls"), ("biff4", "xls"), ("biff3", "xls"),
                               ("biff2", "xls")):
            inputs += [("sheetjs-" + book_type, f, os.path.join(folder, "sheetjs-%s-%s.%s" % (book_type, f, ext)))
                       for f in FEATURES]
    modules = npm_modules(npm_dir, "exceljs", "exceljs", "exceljs@4.4.0")
    if modules:
        folder = os.path.join(work, "exceljs")
        os.makedirs(folder, exist_ok=True)
        here = os.path.dirname(os.path.abspath(__file__))
        parallel([["node", os.path.join(here, "exceljs_matrix.js"), modules, folder]])
        inputs += [("exceljs", f, os.path.join(folder, "exceljs-%s.xlsx" % f)) for f in FEATURES]
    # A producer that can not make a feature (SheetJS writes no sheet settings) has no file of it.
    inputs = [i for i in inputs if os.path.exists(i[2])]

    # The copies.
    copies = []
    for producer, feature, path in inputs:
        src = path.rsplit(".", 1)[1]
        for dst in ("xls", "xlsx"):
            out = os.path.join(work, "copy-%s-%s-%s.%s" % (producer, feature, src, dst))
            copies.append((producer, feature, path, src, dst, out))

    def copy(c):
        return subprocess.run([xlscopy, c[2], c[5]], capture_output=True, text=True, timeout=1200)

    def batch(group):
        """One xlscopy run for the copies of the group (its messages start with their OUT); the
        result of each copy as a run of its own would give it. A run whose messages can not all
        be told apart (a crash) is made again copy by copy."""
        r = subprocess.run([xlscopy] + [a for c in group for a in (c[2], c[5])],
                           capture_output=True, text=True, timeout=1200)
        lines = {c[5]: [] for c in group}
        unknown = r.returncode not in (0, 1)
        for line in r.stderr.splitlines():
            out = next((o for o in lines if line.startswith("xlscopy: %s: " % o)), None)
            if out is None:
                unknown = True
                break
            lines[out].append("xlscopy: " + line[len("xlscopy: %s: " % out):])
        if unknown:
            return [copy(c) for c in group]
        return [types.SimpleNamespace(returncode=int(any(not m.startswith("xlscopy: warning: ") for m in lines[c[5]])),
                                      stderr="".join(m + "\n" for m in lines[c[5]])) for c in group]

    # A few xlscopy runs at a time, each of many copies (a run costs more to start than a copy).
    groups = [copies[i:i + 12] for i in range(0, len(copies), 12)]
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        results = [r for rs in pool.map(batch, groups) for r in rs]

    totals = {}
    rows = []
    bad = 0
    originals = {}
    original_settings = {}
    for (producer, feature, path, src, dst, out), r in zip(copies, results):
        warned = bool(r.stderr.strip())
        if r.returncode != 0:
            verdict = "refused"
        else:
            try:
                cells, merged = read_xls(out) if dst == "xls" else read_xlsx(out)
                # What was put in, or what the peer reads from the original (a producer
                # that writes no value, or a wrong one, for a formula, or holds less).
                if path not in originals:
                    originals[path] = read_xls(path) if src == "xls" else read_xlsx(path)
                    settings_of = settings_xls if src == "xls" else settings_xlsx
                    original_settings[path] = settings_of(feature, path)
                original = originals[path]
                ok = same(feature, cells, merged) or same(feature, cells, merged, *original)
                got = settings_xls(feature, out) if dst == "xls" else settings_xlsx(feature, out)
                ok = ok and got in (SETTINGS.get(feature), original_settings[path])
            except Exception as e:   # a copy the peer can not read
                ok, r.stderr = False, r.stderr + "peer: %s" % e
            verdict = "same" if ok else "named" if warned else "changed"
        direction = "%s->%s" % (src, dst)
        if verdict in ("changed", "refused") and (producer, feature, direction) in KNOWN:
            print("known    %-16s %-10s %s: %s" % (producer, feature, direction, KNOWN[(producer, feature, direction)]))
            verdict = "known"
        for key in (direction, producer, "all"):
            totals.setdefault(key, {}).setdefault(verdict, 0)
            totals[key][verdict] += 1
        if verdict in ("changed", "refused"):
            bad += 1
            rows.append("%-8s %-16s %-10s %s: %s" % (verdict, producer, feature, direction, r.stderr.strip()[:200]))
    for line in rows:
        print(line)
    print(json.dumps(totals, indent=1, sort_keys=True))
    producers = sorted({p for p, _, _ in inputs})
    print("producers: %d (%s), features: %d, copies: %d, changed or refused: %d"
          % (len(producers), ", ".join(producers), len(FEATURES), len(copies), bad))
    print("totals: " + ", ".join("%s %d" % (k, totals.get("all", {}).get(k, 0))
                                 for k in ("same", "known", "changed", "refused", "named")))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
