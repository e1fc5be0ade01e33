#!/usr/bin/python3
"""Packages whose formulas come without a value, made to cost the calculation on read, each
read by xlsdump --stats and copied to Excel 97 by xlscopy under /usr/bin/time -v: prints the
elapsed time and the peak memory of each run.

    bench/formula_calc_hostile.py BUILD_DIR [WORK_DIR]

BUILD_DIR holds tools/xlsdump/xlsdump and tools/xlscopy/xlscopy (a Release build, say
build-rel); the packages are made in WORK_DIR (a temporary folder by default).
"""
import os
import re
import subprocess
import sys
import tempfile
import zipfile

MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"


def package(path, rows, names=""):
    book = ('<workbook xmlns="%s" xmlns:r="%s"><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets>%s</workbook>'
            % (MAIN, REL, "<definedNames>%s</definedNames>" % names if names else ""))
    rels = ('<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            '<Relationship Id="rId1" Type="%s/worksheet" Target="worksheets/sheet1.xml"/></Relationships>' % REL)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("xl/workbook.xml", book)
        z.writestr("xl/_rels/workbook.xml.rels", rels)
        with z.open("xl/worksheets/sheet1.xml", "w", force_zip64=True) as f:
            f.write(('<worksheet xmlns="%s"><sheetData>' % MAIN).encode())
            for r, text in enumerate(rows, 1):
                f.write(('<row r="%d">%s</row>' % (r, text)).encode())
            f.write(b"</sheetData></worksheet>")


def inline(ref, text):
    return '<c r="%s" t="inlineStr"><is><t>%s</t></is></c>' % (ref, text)


def formula(ref, text):
    return '<c r="%s"><f>%s</f></c>' % (ref, text)


def cases():
    yield "doubling & (40 rows)", (
        [inline("A1", "abcdefghij")] + [formula("A%d" % r, "A%d&amp;A%d" % (r - 1, r - 1)) for r in range(2, 41)]), ""
    yield "CONCATENATE of 30 copies (30 rows)", (
        [inline("B1", "abcdefghij")] +
        [formula("B%d" % r, "CONCATENATE(%s)" % ",".join(["B%d" % (r - 1)] * 30)) for r in range(2, 31)]), ""
    yield "SUM over 65,536 cells in 364,000 formulas", (
        formula("A%d" % r, "SUM(B1:B65536)") for r in range(1, 364001)), ""
    yield "SUM over 65,536 cells in 2,900,000 formulas", (
        "".join(formula("%s%d" % (c, r), "SUM(Z1:Z65536)") for c in ("ABC" if r <= 900000 else "AB"))
        for r in range(1, 1000001)), ""
    yield "chain of 800,000 rows, far end not calculable", (
        formula("A%d" % r, "A%d+1" % (r + 1) if r < 800000 else "SQRT(4)") for r in range(1, 800001)), ""
    yield "defined names nested 100,000 deep", [formula("A1", "n_0&amp;n_0")], "".join(
        '<definedName name="n_%d">%s</definedName>' % (i, "n_%d&amp;\"x\"" % (i + 1) if i + 1 < 100000 else "1")
        for i in range(100000))


def measure(argv):
    r = subprocess.run(["/usr/bin/time", "-v"] + argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    elapsed = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (\S+)", r.stderr).group(1)
    peak = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", r.stderr).group(1))
    user = float(re.search(r"User time \(seconds\): (\S+)", r.stderr).group(1))
    parts = [float(p) for p in elapsed.split(":")]
    seconds = parts[-1] + 60 * parts[-2] + (3600 * parts[-3] if len(parts) > 2 else 0)
    return r.returncode, seconds, peak // 1024, user


def main():
    build = sys.argv[1]
    work = sys.argv[2] if len(sys.argv) > 2 else tempfile.mkdtemp(prefix="formula-calc-")
    xlsdump = os.path.join(build, "tools/xlsdump/xlsdump")
    xlscopy = os.path.join(build, "tools/xlscopy/xlscopy")
    print("| input | file | xlsdump --stats | xlscopy to .xls |")
    print("|---|---|---|---|")
    for i, (name, rows, names) in enumerate(cases()):
        path = os.path.join(work, "f%d.xlsx" % i)
        package(path, rows, names)
        size = os.path.getsize(path)
        d = measure([xlsdump, "--stats", path])
        c = measure([xlscopy, path, os.path.join(work, "f%d.xls" % i)])
        print("| %s | %.1f KB | %.2f s, %.2f s u, %d MB (exit %d) | %.2f s, %.2f s u, %d MB (exit %d) |"
              % (name, size / 1024, d[1], d[3], d[2], d[0], c[1], c[3], c[2], c[0]))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
