#!/usr/bin/python3
"""Makes workbooks with other programs, and checks our copies of them with those programs.

usage: peer_corpus.py make DIR
         DIR/xlwt-mixed.xls       python3-xlwt, Excel 97
         DIR/lo-mixed.xls         LibreOffice (soffice --convert-to xls) from a flat ODF file
         DIR/gnumeric-biff8.xls   gnumeric (ssconvert) Excel 97 export of the xlwt workbook
         DIR/gnumeric-biff7.xls   gnumeric Excel 95 export of the xlwt workbook's Latin variant
                                  (through gnumeric's own format: straight from an Excel 97
                                  file gnumeric keeps its code page 1200 and writes 8-bit text
                                  under it, which no reader takes)
       Mixed content: Chinese and Latin rich text, strings of 2000 and 4000 characters,
       formulas (numbers, strings, errors, other sheets, a defined name), error and boolean
       cells, merged cells, 120 sheets, a defined name, hidden sheets. Excel 95 files hold
       8-bit text only, so theirs is the Latin variant (every character above U+00FF replaced
       by a Latin-1 letter). A peer that is missing is reported on stdout as "skipped: ..." and
       its files are not made.

       peer_corpus.py check XLSDUMP DIR ORIGINAL... (each ORIGINAL with its copy DIR/copy-NAME)
         Prints one line per difference, and "skipped: ..." per missing peer:
         - our reading of the original (xlsdump) against python3-xlrd's,
         - python3-xlrd's reading of the copy against its reading of the original,
         - LibreOffice's CSV of every sheet of the copy against that of the original (one
           soffice call for all files),
         - gnumeric's CSV of the copy against that of the original, and no warning of
           gnumeric on stderr reading the copy.
"""
import csv
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SHEETS = 120
HIDDEN = {"隐藏", "Hidden2"}

# Private LibreOffice profile settings: formulas of a flat ODF file are always recalculated.
LO_REGISTRY = """<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Calc/Formula/Load"><prop oor:name="ODFRecalcMode" oor:op="fuse"><value>0</value></prop></item>
</oor:items>
"""


def long_text(n, seed):
    """Latin and Chinese alternating every few characters: a run at every change."""
    parts = ["FLASH", "芯片", "EEPROM", "编程器", "0x08000000", "数据"]
    out = []
    i = seed
    while sum(len(p) for p in out) < n:
        out.append(parts[i % len(parts)])
        i += 1
    return "".join(out)[:n]


def latin(text):
    """The Latin variant of a text: characters above U+00FF become Latin-1 letters."""
    return "".join(c if ord(c) <= 0xFF else chr(0xC0 + ord(c) % 23) for c in text)


def sheet_names():
    names = ["数据", "Long", "隐藏"]
    names += ["S%03d" % i for i in range(4, SHEETS)]
    names.append("Hidden2")
    return names


# ---- LibreOffice input: a flat ODF spreadsheet --------------------------------------------

def esc(t):
    return t.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")


def fods():
    cells = []

    def row(*cs):
        cells.append("<table:table-row>" + "".join(cs) + "</table:table-row>")

    def s(t):
        return '<table:table-cell office:value-type="string"><text:p>%s</text:p></table:table-cell>' % esc(t)

    def rich(parts):
        body = "".join(('<text:span text:style-name="T1">%s</text:span>' % esc(t)) if b else esc(t)
                       for t, b in parts)
        return '<table:table-cell office:value-type="string"><text:p>%s</text:p></table:table-cell>' % body

    def n(v):
        return '<table:table-cell office:value-type="float" office:value="%r"/>' % v

    def b(v):
        return '<table:table-cell office:value-type="boolean" office:boolean-value="%s"/>' % (
            "true" if v else "false")

    def f(formula):
        return '<table:table-cell table:formula="of:=%s"/>' % esc(formula)

    def merged(t, cols, rows):
        return ('<table:table-cell table:number-columns-spanned="%d" table:number-rows-spanned="%d" '
                'office:value-type="string"><text:p>%s</text:p></table:table-cell>' % (cols, rows, esc(t))
                + "<table:covered-table-cell/>" * (cols - 1))

    tables = []
    # Sheet 1: every kind of cell.
    row(rich([("Plain ", False), ("bold 芯片", True), (" end", False)]), n(1.5), f("[.B1]*2"),
        f("1/0"), f('CONCATENATE("芯";"片";[.B1])'), f("[.B1]>1"), f("NA()"), b(True))
    row(merged("合并 merged", 3, 2), n(-2147483648.0), n(0.1), n(1e300), f("SUM(FlashStart)"),
        f("$S004.A2+1"))
    row(s(""), "<table:covered-table-cell/>" * 3, n(2.5))
    for i in range(300):
        row(rich([("芯片%d " % i, i % 2 == 0), ("FLASH", True), (" 编程 %d" % (i * 7), False)]),
            s(long_text(5 + i % 60, i)), n(i * 0.25))
    tables.append(("数据", cells))
    # Sheet 2: long strings.
    cells = []
    row(s(long_text(2000, 1)))
    row(s(long_text(4000, 2)))
    row(s("L" * 4000))
    row(s(long_text(2000, 3)), s(long_text(4000, 4)))
    tables.append(("Long", cells))
    # Hidden and small sheets.
    for name in sheet_names()[2:]:
        cells = []
        k = len(tables)
        row(s(name), n(k))
        row(s("型号 %d" % k), f("[$数据.B1]+%d" % k))
        tables.append((name, cells))

    out = ['<?xml version="1.0" encoding="UTF-8"?>',
           '<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
           'xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" '
           'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
           'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
           'xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" '
           'xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2" office:version="1.2" '
           'office:mimetype="application/vnd.oasis.opendocument.spreadsheet">',
           "<office:automatic-styles>",
           '<style:style style:name="ta1" style:family="table"><style:table-properties table:display="true"/></style:style>',
           '<style:style style:name="taH" style:family="table"><style:table-properties table:display="false"/></style:style>',
           '<style:style style:name="T1" style:family="text"><style:text-properties fo:font-weight="bold" '
           'style:font-weight-asian="bold"/></style:style>',
           "</office:automatic-styles><office:body><office:spreadsheet>"]
    for name, rows in tables:
        style = "taH" if name in HIDDEN else "ta1"
        out.append('<table:table table:name="%s" table:style-name="%s">' % (esc(name), style))
        out.extend(rows)
        out.append("</table:table>")
    out.append('<table:named-expressions><table:named-range table:name="FlashStart" '
               'table:base-cell-address="$数据.$A$1" table:cell-range-address="$数据.$B$1:.$B$2"/>'
               "</table:named-expressions>")
    out.append("</office:spreadsheet></office:body></office:document>")
    return "\n".join(out)


# ---- python3-xlwt ---------------------------------------------------------------------------

def make_xlwt(path, tr=lambda t: t):
    import xlwt

    wb = xlwt.Workbook(encoding="utf-8")
    bold = xlwt.Font()
    bold.bold = True
    red = xlwt.Font()
    red.colour_index = 2
    names = sheet_names()
    sheets = [wb.add_sheet(tr(n)) for n in names]
    for s in sheets:
        if s.name in {tr(h) for h in HIDDEN}:
            s.visibility = 1
    d = sheets[0]
    d.write_rich_text(0, 0, [(tr("Plain "), xlwt.Font()), (tr("bold 芯片"), bold), (" end", red)])
    d.write(0, 1, 1.5)
    d.write(0, 2, xlwt.Formula("B1*2"))
    d.write(0, 3, xlwt.Formula(tr('"芯"&"片"')))
    d.write(0, 4, True)
    d.row(0).set_cell_error(5, "#DIV/0!")
    d.row(0).set_cell_error(6, 0x2A)
    d.write_merge(1, 2, 0, 2, tr("合并 merged"))
    d.write(1, 3, -2147483648)
    d.write(1, 4, 0.1)
    d.write(1, 5, xlwt.Formula("'S004'!B1+1"))
    for i in range(300):
        d.write_rich_text(3 + i, 0, [(tr("芯片%d " % i), bold if i % 2 == 0 else xlwt.Font()),
                                     ("FLASH", bold), (tr(" 编程 %d" % (i * 7)), red)])
        d.write(3 + i, 1, tr(long_text(5 + i % 60, i)))
        d.write(3 + i, 2, i * 0.25)
    lg = sheets[1]
    lg.write(0, 0, tr(long_text(2000, 1)))
    lg.write(1, 0, tr(long_text(4000, 2)))
    lg.write(2, 0, "L" * 4000)
    for k, s in enumerate(sheets[2:], start=2):
        s.write(0, 0, s.name)
        s.write(0, 1, k)
        s.write(1, 0, tr("型号 %d" % k))
    wb.save(path)


# ---- Running the peers ----------------------------------------------------------------------

def soffice():
    return shutil.which("soffice") or shutil.which("libreoffice")


def run_soffice(args, work):
    profile = os.path.join(work, "lo-profile")
    os.makedirs(os.path.join(profile, "user"), exist_ok=True)
    with open(os.path.join(profile, "user", "registrymodifications.xcu"), "w") as f:
        f.write(LO_REGISTRY)
    cmd = [soffice(), "-env:UserInstallation=file://" + profile, "--headless", "--norestore"] + args
    subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=900, check=False)


def make(out):
    os.makedirs(out, exist_ok=True)
    make_xlwt(os.path.join(out, "xlwt-mixed.xls"))
    with tempfile.TemporaryDirectory() as work:
        make_xlwt(os.path.join(work, "xlwt-latin.xls"), latin)
        src = os.path.join(work, "lo-mixed.fods")
        with open(src, "w", encoding="utf-8") as f:
            f.write(fods())
        if soffice():
            run_soffice(["--convert-to", "xls", "--outdir", out, src], work)
            if not os.path.exists(os.path.join(out, "lo-mixed.xls")):
                print("failed: LibreOffice made no lo-mixed.xls")
        else:
            print("skipped: LibreOffice (soffice) is not installed")
        if shutil.which("ssconvert"):
            latin_gnumeric = os.path.join(work, "latin.gnumeric")
            for kind, base, target in (
                    ("excel_biff8", os.path.join(out, "xlwt-mixed.xls"), os.path.join(out, "gnumeric-biff8.xls")),
                    ("Gnumeric_XmlIO:sax", os.path.join(work, "xlwt-latin.xls"), latin_gnumeric),
                    ("excel_biff7", latin_gnumeric, os.path.join(out, "gnumeric-biff7.xls"))):
                exporter = kind if ":" in kind else "Gnumeric_Excel:" + kind
                r = subprocess.run(["ssconvert", "-T", exporter, base, target],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=1200)
                if r.returncode != 0:
                    print("failed: ssconvert %s: %s" % (kind, r.stderr.decode(errors="replace")))
        else:
            print("skipped: gnumeric (ssconvert) is not installed")


# ---- Checking copies ------------------------------------------------------------------------

def xlrd_dump(path):
    r = subprocess.run(["/usr/bin/python3", os.path.join(HERE, "xlrd_dump.py"), path, "--merged", "--names"],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if r.returncode != 0:
        return None, r.stderr.decode(errors="replace").strip().splitlines()[-1:]
    return json.loads(r.stdout), None


# xlrd and LibreOffice read only the first record of an Excel 95 string that goes on in
# CONTINUE records: 2080 bytes less the 8 of the LABEL header. gnumeric and we read it whole.
FIRST_RECORD_CHARS = 2072


def same_cell(got, want, empty_ok=False):
    """Cells of two readings that show the same value."""
    if got == want:
        return True
    if isinstance(got, str) and isinstance(want, str):
        if len(want) == FIRST_RECORD_CHARS and got.startswith(want):
            return True
        if empty_ok and want == "":
            return True
        try:
            return float(got) == float(want)
        except ValueError:
            return False
    if isinstance(got, list) and isinstance(want, list) and len(got) == len(want) == 4:
        return got[:3] == want[:3] and same_cell(got[3], want[3])
    return False


def compare_rows(what, got, want, out, empty_ok=False):
    """CSV rows of a sheet read from the copy against those of the original."""
    for r in range(max(len(got), len(want))):
        g = got[r] if r < len(got) else []
        w = want[r] if r < len(want) else []
        for c in range(max(len(g), len(w))):
            gv = g[c] if c < len(g) else ""
            wv = w[c] if c < len(w) else ""
            if not same_cell(gv, wv, empty_ok):
                out.append("%s row %d column %d: %r, want %r" % (what, r + 1, c + 1, gv[:60], wv[:60]))
                return


def compare_dumps(what, got, want, out):
    gs, ws = got["sheets"], want["sheets"]
    if len(gs) != len(ws):
        out.append("%s: %d sheets, want %d" % (what, len(gs), len(ws)))
        return
    for g, w in zip(gs, ws):
        if g["name"] != w["name"]:
            out.append("%s: sheet %r, want %r" % (what, g["name"], w["name"]))
        if g["merged"] != w["merged"]:
            out.append("%s: sheet %s merged %r, want %r" % (what, w["name"], g["merged"], w["merged"]))
        gc = {(c[0], c[1]): c for c in g["cells"]}
        wc = {(c[0], c[1]): c for c in w["cells"]}
        bad = [k for k in sorted(set(gc) | set(wc)) if not same_cell(gc.get(k), wc.get(k))]
        for k in bad[:3]:
            out.append("%s: sheet %s cell %r: %s, want %s" % (
                what, w["name"], k, str(gc.get(k))[:80], str(wc.get(k))[:80]))
        if len(bad) > 3:
            out.append("%s: sheet %s: %d more cells differ" % (what, w["name"], len(bad) - 3))


def read_csvs(files):
    out = {}
    for f in files:
        with open(f, encoding="utf-8", newline="") as h:
            out[f] = [r for r in csv.reader(h)]
    return out


def check(xlsdump, folder, originals):
    out = []
    pairs = [(o, os.path.join(folder, "copy-" + os.path.basename(o))) for o in originals]
    for orig, copy in pairs:
        name = os.path.basename(orig)
        want, err = xlrd_dump(orig)
        if err:
            out.append("%s: xlrd can not read the original: %s" % (name, err))
            continue
        r = subprocess.run([xlsdump, orig], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if r.returncode != 0:
            out.append("%s: we can not read it: %s" % (name, r.stderr.decode(errors="replace").strip()))
        else:
            compare_dumps(name + " read by us", json.loads(r.stdout), want, out)
        got, err = xlrd_dump(copy)
        if err:
            out.append("%s: xlrd can not read our copy: %s" % (name, err))
        else:
            compare_dumps(name + " copy read by xlrd", got, want, out)
            # The defined names, built-in ones included; their areas where xlrd works out
            # those of the original (it does not for Excel 95 files).
            gn, wn = got["names"], want["names"]
            if [n[:4] for n in gn] != [n[:4] for n in wn]:
                out.append("%s: names of the copy %s, want %s" % (name, str(gn)[:120], str(wn)[:120]))
            for g, w in zip(gn, wn):
                if w[4] is not None and g[4] != w[4]:
                    out.append("%s: name %s refers to %s, want %s" % (name, w[0], g[4], w[4]))

    with tempfile.TemporaryDirectory() as work:
        if soffice():
            # One call for every original and copy: each sheet to its own UTF-8 CSV file.
            inputs = []
            for i, (orig, copy) in enumerate(pairs):
                for kind, path in (("o", orig), ("c", copy)):
                    link = os.path.join(work, "%s%d.xls" % (kind, i))
                    shutil.copyfile(path, link)
                    inputs.append(link)
            csvdir = os.path.join(work, "lo")
            run_soffice(["--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1",
                         "--outdir", csvdir] + inputs, work)
            for i, (orig, copy) in enumerate(pairs):
                name = os.path.basename(orig)
                o = read_csvs(sorted(glob.glob(os.path.join(csvdir, "o%d-*.csv" % i))))
                c = read_csvs(sorted(glob.glob(os.path.join(csvdir, "c%d-*.csv" % i))))
                if not o:
                    out.append("%s: LibreOffice made no CSV of the original" % name)
                    continue
                ov, cv = list(o.values()), list(c.values())
                if len(ov) != len(cv):
                    out.append("%s: LibreOffice: %d sheets in the copy, want %d" % (name, len(cv), len(ov)))
                    continue
                for (of, a), (cf, b) in zip(o.items(), c.items()):
                    if os.path.basename(of)[len("o%d" % i):] != os.path.basename(cf)[len("c%d" % i):]:
                        out.append("%s: LibreOffice: sheet file %s, want %s" % (name, os.path.basename(cf), os.path.basename(of)))
                    else:
                        compare_rows("%s: LibreOffice: sheet %s" % (name, os.path.basename(of)[len("o%d-" % i):]),
                                     b, a, out)
        else:
            print("skipped: LibreOffice (soffice) is not installed")

        if shutil.which("ssconvert"):
            for i, (orig, copy) in enumerate(pairs):
                name = os.path.basename(orig)
                res = {}
                for kind, path in (("o", orig), ("c", copy)):
                    target = os.path.join(work, "gn-%s%d-%%n.csv" % (kind, i))
                    r = subprocess.run(["ssconvert", "-S", "-T", "Gnumeric_stf:stf_csv", path, target],
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=1200)
                    res[kind] = (r, read_csvs(sorted(glob.glob(os.path.join(work, "gn-%s%d-*.csv" % (kind, i))),
                                                     key=lambda p: int(p.rsplit("-", 1)[1][:-4]))))
                r, _ = res["c"]
                warnings = [l for l in r.stderr.decode(errors="replace").splitlines() if l.strip()]
                if r.returncode != 0 or warnings:
                    out.append("%s: gnumeric on our copy: %s" % (name, "; ".join(warnings[:3]) or "failed"))
                ov, cv = list(res["o"][1].values()), list(res["c"][1].values())
                if len(ov) != len(cv):
                    out.append("%s: gnumeric: %d sheets in the copy, want %d" % (name, len(cv), len(ov)))
                else:
                    # gnumeric shows nothing for a formula without a stored result (xlwt
                    # stores none); our copy stores one.
                    for k, (a, b) in enumerate(zip(ov, cv)):
                        compare_rows("%s: gnumeric: sheet %d" % (name, k + 1), b, a, out, empty_ok=True)
        else:
            print("skipped: gnumeric (ssconvert) is not installed")
    for line in out:
        print(line)
    return 0


def main():
    args = sys.argv[1:]
    if len(args) == 2 and args[0] == "make":
        make(args[1])
        return 0
    if len(args) >= 4 and args[0] == "check":
        return check(args[1], args[2], args[3:])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
