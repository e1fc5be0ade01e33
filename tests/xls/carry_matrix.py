#!/usr/bin/env python3
"""Carry matrix: .xlsx workbooks made now by the peers (openpyxl, xlsxwriter, and LibreOffice and
gnumeric saving xlsxwriter's again), one per producer and feature (hyperlinks, notes, frozen
panes, conditional formats, data validations, cell styles), copied by xlscopy to Excel 97 files
and read back: xlrd reads the links, notes, panes and styles, LibreOffice (saving the copies as
.xlsx, read by openpyxl) the conditional formats and validations.

A copy is "same" when the peer reads what the feature put in (or, for panes, what openpyxl reads
from the original: LibreOffice's headless save drops frozen panes), "named" when it differs but
xlscopy said what it left out, "changed" when it differs without a word, "refused" when xlscopy
failed. The totals are printed per feature and per producer; as Excel 97 holds every one of
these features, the exit code is 1 when any copy is not the same.

usage: carry_matrix.py XLSCOPY [WORKDIR]
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

import openpyxl
import xlrd
import xlsxwriter

FEATURES = ("links", "notes", "panes", "condfmt", "validation", "styles")
# What the peers read back from each feature's copy (see read_xls and read_lo).
WANT = {
    "links": [[0, 0, "url", "https://example.com/", None], [1, 0, "workbook", None, "S!B2"]],
    "notes": [[0, 1, "note one"]],
    "panes": [1, 1, 1],
    "condfmt": [["A1:A3", "cellIs", "greaterThan", ["1"], True]],
    "validation": [["B1:B3", "whole", "between", "1", "9"]],
    "styles": [[True, "FF0000", None, 0], [False, "000000", "00B050", 0], [False, "000000", None, 1]],
}
# Features the Excel 97 copy is read back from by LibreOffice.
THROUGH_LO = ("condfmt", "validation")


def make_openpyxl(feature, path):
    from openpyxl.comments import Comment
    from openpyxl.formatting.rule import CellIsRule
    from openpyxl.styles import Border, Font, PatternFill, Side
    from openpyxl.worksheet.datavalidation import DataValidation
    from openpyxl.worksheet.hyperlink import Hyperlink
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "S"
    for r in range(3):
        ws.cell(r + 1, 1, r + 1)
    if feature == "links":
        ws["A1"].hyperlink = "https://example.com/"
        ws["A2"].hyperlink = Hyperlink(ref="A2", location="S!B2")
    elif feature == "notes":
        ws["B1"].comment = Comment("note one", "Ann")
    elif feature == "panes":
        ws.freeze_panes = "B2"
    elif feature == "condfmt":
        ws.conditional_formatting.add("A1:A3", CellIsRule(operator="greaterThan", formula=["1"], font=Font(bold=True),
                                                          fill=PatternFill(bgColor="FFFF0000")))
    elif feature == "validation":
        dv = DataValidation(type="whole", operator="between", formula1="1", formula2="9")
        dv.add("B1:B3")
        ws.add_data_validation(dv)
    elif feature == "styles":
        ws["A1"].font = Font(bold=True, color="FFFF0000")
        ws["A2"].fill = PatternFill("solid", fgColor="FF00B050")
        ws["A3"].border = Border(bottom=Side(style="thin"))
    wb.save(path)


def make_xlsxwriter(feature, path):
    wb = xlsxwriter.Workbook(path)
    ws = wb.add_worksheet("S")
    formats = [None, None, None]
    if feature == "styles":
        formats = [wb.add_format({"bold": True, "font_color": "#FF0000"}),
                   wb.add_format({"pattern": 1, "bg_color": "#00B050"}), wb.add_format({"bottom": 1})]
    for r in range(3):
        ws.write(r, 0, r + 1, formats[r])
    if feature == "links":
        ws.write_url("A1", "https://example.com/", None, "1")
        ws.write_url("A2", "internal:S!B2", None, "2")
    elif feature == "notes":
        ws.write_comment("B1", "note one", {"author": "Ann"})
    elif feature == "panes":
        ws.freeze_panes(1, 1)
    elif feature == "condfmt":
        ws.conditional_format("A1:A3", {"type": "cell", "criteria": ">", "value": 1,
                                        "format": wb.add_format({"bold": True, "bg_color": "#FF0000"})})
    elif feature == "validation":
        ws.data_validation("B1:B3", {"validate": "integer", "criteria": "between", "minimum": 1, "maximum": 9})
    wb.close()


def rgb(book, index):
    c = book.colour_map.get(index)
    return None if c is None else "%02X%02X%02X" % c


def read_xls(feature, path):
    book = xlrd.open_workbook(path, formatting_info=True)
    sh = book.sheet_by_name("S")
    if feature == "links":
        return sorted([l.frowx, l.fcolx, l.type, (l.url_or_path or None) and l.url_or_path.rstrip("\0"),
                       (l.textmark or None) and l.textmark.replace("'", "")] for l in sh.hyperlink_list)
    if feature == "notes":
        return sorted([k[0], k[1], n.text] for k, n in sh.cell_note_map.items())
    if feature == "panes":
        return [sh.panes_are_frozen, sh.horz_split_pos, sh.vert_split_pos]
    if feature == "styles":
        out = []
        for r in range(3):
            xf = book.xf_list[sh.cell_xf_index(r, 0)]
            font = book.font_list[xf.font_index]
            fill = rgb(book, xf.background.pattern_colour_index) if xf.background.fill_pattern == 1 else None
            out.append([font.weight >= 700, rgb(book, font.colour_index) or "000000", fill, xf.border.bottom_line_style])
        return out
    raise ValueError(feature)


def original(feature, path):
    """What the original holds of the feature, where a producer may have dropped it."""
    if feature == "panes":
        ws = openpyxl.load_workbook(path)["S"]
        return [1, 1, 1] if ws.freeze_panes == "B2" else [0, 0, 0] if ws.freeze_panes is None else ws.freeze_panes
    return WANT[feature]


def read_lo(feature, path):
    ws = openpyxl.load_workbook(path)["S"]
    if feature == "condfmt":
        return sorted([str(g.sqref), r.type, r.operator, list(r.formula), bool(r.dxf and r.dxf.font and r.dxf.font.b)]
                      for g in ws.conditional_formatting for r in g.rules)
    if feature == "validation":
        return sorted([str(v.sqref), v.type, v.operator, v.formula1, v.formula2] for v in ws.data_validations.dataValidation)
    raise ValueError(feature)


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    if len(sys.argv) > 2:
        os.makedirs(sys.argv[2], exist_ok=True)
        return run(sys.argv[1], sys.argv[2])
    with tempfile.TemporaryDirectory(prefix="carry-matrix-") as work:
        return run(sys.argv[1], work)


def soffice(work, files, ext, outdir):
    subprocess.run(["soffice", "-env:UserInstallation=file://" + os.path.join(work, "profile"), "--headless",
                    "--convert-to", ext, "--outdir", outdir] + files, check=True, capture_output=True, timeout=1200)


def run(xlscopy, work):
    inputs = []   # (producer, feature, path)
    for producer, make in (("openpyxl", make_openpyxl), ("xlsxwriter", make_xlsxwriter)):
        for feature in FEATURES:
            path = os.path.join(work, "%s-%s.xlsx" % (producer, feature))
            make(feature, path)
            inputs.append((producer, feature, path))
    base = [(f, p) for producer, f, p in inputs if producer == "xlsxwriter"]
    if shutil.which("soffice"):
        out = os.path.join(work, "lo")
        # LibreOffice saves xlsxwriter's packages as packages of its own.
        soffice(work, [p for _, p in base], "xlsx", out)
        inputs += [("libreoffice", f, os.path.join(out, os.path.basename(p))) for f, p in base]
    if shutil.which("ssconvert"):
        for f, p in base:
            out = os.path.join(work, "gnumeric-%s.xlsx" % f)
            subprocess.run(["ssconvert", "-T", "Gnumeric_Excel:xlsx2", p, out], check=True, capture_output=True, timeout=1200)
            inputs.append(("gnumeric", f, out))

    copies = []   # (producer, feature, copy, stderr, exit code, what the copy should hold)
    for producer, feature, path in inputs:
        out = os.path.join(work, "copy-%s-%s.xls" % (producer, feature))
        r = subprocess.run([xlscopy, path, out], capture_output=True, text=True, timeout=1200)
        copies.append((producer, feature, out, r.stderr, r.returncode, original(feature, path)))
    # The copies LibreOffice reads back, saved as packages in one run.
    back = os.path.join(work, "back")
    through = [c[2] for c in copies if c[1] in THROUGH_LO and c[4] == 0]
    if through and shutil.which("soffice"):
        soffice(work, through, "xlsx", back)

    totals = {}
    rows = []
    bad = 0
    for producer, feature, out, err, code, want in copies:
        if code != 0:
            verdict = "refused"
        else:
            try:
                if feature in THROUGH_LO:
                    lo = os.path.join(back, os.path.basename(out)[:-4] + ".xlsx")
                    if not os.path.exists(lo):
                        continue   # no LibreOffice to read it back
                    got = read_lo(feature, lo)
                else:
                    got = read_xls(feature, out)
                ok = got == want
            except Exception as e:   # a copy the peer can not read
                ok, got = False, "peer: %s" % e
            verdict = "same" if ok else "named" if err.strip() else "changed"
            if not ok:
                err += " read %s" % json.dumps(got)
        for key in (feature, producer):
            totals.setdefault(key, {}).setdefault(verdict, 0)
            totals[key][verdict] += 1
        if verdict != "same":
            bad += 1
            rows.append("%-8s %-12s %-10s %s" % (verdict, producer, feature, err.strip()[:300]))
    for line in rows:
        print(line)
    print(json.dumps(totals, indent=1, sort_keys=True))
    print("copies: %d, not the same: %d" % (sum(sum(v.values()) for k, v in totals.items() if k in FEATURES), bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
