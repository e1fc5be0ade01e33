#!/usr/bin/python3
# Paired whole-process runs of two builds of xlsdump against the peers: per input and round the
# "before" program, the "after" program and the peer (xlrd opening the file, or openpyxl
# read_only visiting every value), each pinned with taskset; medians of wall time, processor
# time, minor page faults and peak memory, and medians of the rounds' ratios.
#   BEFORE=path/to/xlsdump AFTER=path/to/xlsdump INPUTS=dir [PIN=4-7] [ROUNDS=7] \
#       bench/read_paired.py [label filter ...]
# INPUTS holds xls/ and xlsx/ with the files bench/xls_read.sh and bench/xlsx_rw.sh make.
import os, resource, statistics, subprocess, sys, time
CPUS = os.environ.get("PIN", "4-7")
ROUNDS = int(os.environ.get("ROUNDS", "7"))
B = os.environ["BEFORE"]
A = os.environ["AFTER"]
X = os.path.join(os.environ["INPUTS"], "xls", "")
P = os.path.join(os.environ["INPUTS"], "xlsx", "")
XLRD = ["/usr/bin/python3", "-c", "import sys, xlrd; xlrd.open_workbook(sys.argv[1])"]
OPX = ["/usr/bin/python3", "-c", "import sys, openpyxl\nb = openpyxl.load_workbook(sys.argv[1], read_only=True)\nfor s in b.worksheets:\n    for r in s.iter_rows(values_only=True):\n        for v in r: pass"]
inputs = [("1200 sheets (ours)", X + "chipdb-1200.kfl", XLRD, "xlrd"),
          ("1200 sheets (xlwt)", X + "xlwt-sheets-1200.xls", XLRD, "xlrd"),
          ("1200 sheets (LibreOffice)", X + "lo-sheets-1200.xls", XLRD, "xlrd"),
          ("16 MiB project (ours)", X + "flash-16m.qzpro328", XLRD, "xlrd"),
          ("16 MiB project (xlwt)", X + "xlwt-flash-16m.xls", XLRD, "xlrd"),
          ("16 MiB project (LibreOffice)", X + "lo-flash-16m.xls", XLRD, "xlrd"),
          ("1M cells (xlsxwriter)", P + "xlsxwriter.xlsx", OPX, "openpyxl-ro"),
          ("1M cells (LibreOffice)", P + "libreoffice.xlsx", OPX, "openpyxl-ro"),
          ("1M cells (openpyxl)", P + "openpyxl.xlsx", OPX, "openpyxl-ro")]
only = sys.argv[1:]
def run(cmd):
    t = time.perf_counter()
    p = subprocess.Popen(["taskset", "-c", CPUS] + cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, st, ru = os.wait4(p.pid, 0)
    ms = (time.perf_counter() - t) * 1000
    assert st == 0, cmd
    return ms, (ru.ru_utime + ru.ru_stime) * 1000, ru.ru_minflt, ru.ru_maxrss / 1024
with open("/proc/loadavg") as f: l0 = f.read().split()[0]
print("start %s load %s pin %s rounds %d" % (time.strftime("%H:%M:%S", time.gmtime()), l0, CPUS, ROUNDS), flush=True)
print("| input | before: wall, processor, faults, peak | after: the same | after / before (wall) | peer: wall, peak | peer / before | peer / after |")
print("|---|---|---|---|---|---|---|")
for label, path, peer, pname in inputs:
    if only and not any(o in label for o in only): continue
    rounds = ROUNDS if pname == "xlrd" else 3
    run([B, "--stats", path]); run([A, "--stats", path])
    b, a, p = [], [], []
    for _ in range(rounds):
        b.append(run([B, "--stats", path])); a.append(run([A, "--stats", path])); p.append(run(peer + [path]))
    med = lambda xs, i: statistics.median(x[i] for x in xs)
    ab = statistics.median(y[0] / x[0] for x, y in zip(b, a))
    pb = statistics.median(z[0] / x[0] for x, z in zip(b, p))
    pa = statistics.median(z[0] / y[0] for y, z in zip(a, p))
    print("| %s | %.0f ms, %.0f ms, %d, %.0f MB | %.0f ms, %.0f ms, %d, %.0f MB | %.2f | %s: %.0f ms, %.0f MB | %.2f | %.2f |" % (
        label, med(b,0), med(b,1), med(b,2), med(b,3), med(a,0), med(a,1), med(a,2), med(a,3), ab, pname, med(p,0), med(p,3), pb, pa), flush=True)
with open("/proc/loadavg") as f: l1 = f.read().split()[0]
print("end %s load %s" % (time.strftime("%H:%M:%S", time.gmtime()), l1))
