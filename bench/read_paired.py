#!/usr/bin/python3
# Paired whole-process runs of two builds of ours against the peers: per input and round the
# "before" program, the "after" program and the peer (xlrd opening the file, openpyxl read_only
# visiting every value, xlsxwriter's constant_memory mode writing the same million cells), each
# pinned with taskset, in an order that alternates between rounds; medians of wall time,
# processor time, minor page faults and peak memory, and medians of the rounds' ratios.
#
#   bench/read_paired.py [label filter ...]
#
# With nothing set it builds what it needs and makes its inputs (once; later runs reuse them):
#   AFTER     xlsdump of this tree: the optimised build of the other benches (build-bench/, or
#             the folder named by PQRSW_BENCH_BUILD; PQRSW_JOBS compile jobs)
#   BEFORE    xlsdump of BEFORE_COMMIT (default 6a20098, the last commit with the process-wide
#             heap setting, the "before" of docs/performance.md), built from `git archive` in
#             build-before-<commit>/
#   INPUTS    a folder with xls/ (the inputs of bench/xls_read.sh) and xlsx/ (the packages and
#             the peer's writer of bench/xlsx_rw.sh), made by those scripts
#             (PQRSW_BENCH_MAKE_ONLY) into <build>/paired-inputs when missing
#   PIN       the cores (default: the last two of the machine), ROUNDS (default 7), SLOW_ROUNDS
#             (default 3: at most this many for the packages and the write)
# BEFORE and AFTER name xlsdump; bench_xls_rw beside it (../../bench/bench_xls_rw) makes the
# write's cells. The write is timed as bench/xlsx_rw.sh times it: the process that builds and
# writes the cells less the one that only builds them (the difference of the medians).
import os, shutil, statistics, subprocess, sys, tempfile, time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CPUS = os.environ.get("PIN") or "%d-%d" % (os.cpu_count() - 2, os.cpu_count() - 1)
ROUNDS = int(os.environ.get("ROUNDS", "7"))
SLOW_ROUNDS = int(os.environ.get("SLOW_ROUNDS", "3"))
JOBS = os.environ.get("PQRSW_JOBS", "4")


def compilers(build):
    """The compilers a configured build folder uses, so that the other build uses the same."""
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            return ["-D" + l.strip().replace(":FILEPATH=", "=").replace(":STRING=", "=") for l in f
                    if l.startswith(("CMAKE_C_COMPILER:", "CMAKE_CXX_COMPILER:"))]
    except OSError:
        return []


def cmake_build(src, build, extra=()):
    subprocess.run(["cmake", "-S", src, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DPQRSW_TESTS=OFF", "-DPQRSW_BENCH=ON", *extra], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "--target", "xlsdump", "bench_xls_rw", "-j", JOBS],
                   check=True, stdout=subprocess.DEVNULL)
    return os.path.join(build, "tools", "xlsdump", "xlsdump")


def after_build():
    return cmake_build(ROOT, os.path.join(ROOT, os.environ.get("PQRSW_BENCH_BUILD", "build-bench")))


def before_build():
    commit = os.environ.get("BEFORE_COMMIT", "6a20098")
    top = os.path.join(ROOT, "build-before-" + commit)
    src = os.path.join(top, "src")
    if not os.path.isfile(os.path.join(src, "CMakeLists.txt")):
        shutil.rmtree(src, ignore_errors=True)
        os.makedirs(src)
        archive = subprocess.run(["git", "-C", ROOT, "archive", commit], check=True, capture_output=True).stdout
        subprocess.run(["tar", "-x", "-C", src], input=archive, check=True)
    after = os.path.dirname(os.path.dirname(os.path.dirname(A)))
    return cmake_build(src, os.path.join(top, "build"), compilers(after))


def make_inputs(after):
    build = os.path.dirname(os.path.dirname(os.path.dirname(after)))
    inputs = os.path.join(build, "paired-inputs")
    env = dict(os.environ, PQRSW_BENCH_BUILD=os.path.relpath(build, ROOT))
    for sub, script, last in (("xls", "xls_read.sh", "lo-flash-16m.xls"), ("xlsx", "xlsx_rw.sh", "libreoffice.xlsx")):
        if not os.path.exists(os.path.join(inputs, sub, last)):
            print("making the inputs of bench/%s" % script, flush=True)
            env["PQRSW_BENCH_MAKE_ONLY"] = os.path.join(inputs, sub)
            subprocess.run([os.path.join(ROOT, "bench", script)], check=True, env=env)
    return inputs


A = os.environ.get("AFTER") or after_build()
B = os.environ.get("BEFORE") or before_build()
INPUTS = os.environ.get("INPUTS") or make_inputs(A)
X = os.path.join(INPUTS, "xls", "")
P = os.path.join(INPUTS, "xlsx", "")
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
ENV = dict(os.environ, QT_QPA_PLATFORM="offscreen")


def run(cmd):
    t = time.perf_counter()
    p = subprocess.Popen(["taskset", "-c", CPUS] + cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=ENV)
    _, st, ru = os.wait4(p.pid, 0)
    ms = (time.perf_counter() - t) * 1000
    assert st == 0, cmd
    return ms, (ru.ru_utime + ru.ru_stime) * 1000, ru.ru_minflt, ru.ru_maxrss / 1024


def paired(cmds, rounds):
    """Each command once to warm the file cache, then the rounds, in turn, the order reversed
    every other round: the results per command."""
    for c in cmds:
        run(c)
    out = [[] for _ in cmds]
    for r in range(rounds):
        order = range(len(cmds)) if r % 2 == 0 else reversed(range(len(cmds)))
        for i in order:
            out[i].append(run(cmds[i]))
    return out


def med(xs, i):
    return statistics.median(x[i] for x in xs)


def ratio(xs, ys):
    return statistics.median(y[0] / x[0] for x, y in zip(xs, ys))


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


print("start %s, load average %s on %d cores, pinned to %s, %d rounds; before %s, after %s"
      % (time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime()), load(), os.cpu_count(), CPUS, ROUNDS, B, A),
      flush=True)
print("| input | before: wall, processor, faults, peak | after: the same | after / before (wall) | peer: wall, peak | peer / before | peer / after |")
print("|---|---|---|---|---|---|---|")
for label, path, peer, pname in inputs:
    if only and not any(o in label for o in only):
        continue
    b, a, p = paired([[B, "--stats", path], [A, "--stats", path], peer + [path]],
                     ROUNDS if pname == "xlrd" else min(ROUNDS, SLOW_ROUNDS))
    print("| %s | %.0f ms, %.0f ms, %d, %.0f MB | %.0f ms, %.0f ms, %d, %.0f MB | %.2f | %s: %.0f ms, %.0f MB | %.2f | %.2f |" % (
        label, med(b, 0), med(b, 1), med(b, 2), med(b, 3), med(a, 0), med(a, 1), med(a, 2), med(a, 3), ratio(b, a),
        pname, med(p, 0), med(p, 3), ratio(b, p), ratio(a, p)), flush=True)

if not only or any(o in "write 1M cells" for o in only):
    maker = lambda xlsdump: os.path.join(os.path.dirname(xlsdump), "..", "..", "bench", "bench_xls_rw")
    peer = os.path.join(P, "xlsxwriter_cells.py")
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "out.xlsx")
        runs = paired([[maker(B), "--make", "cells", "10", "-"], [maker(B), "--make", "cells", "10", out],
                       [maker(A), "--make", "cells", "10", "-"], [maker(A), "--make", "cells", "10", out],
                       ["/usr/bin/python3", peer, "-", "constant"], ["/usr/bin/python3", peer, out, "constant"]],
                      min(ROUNDS, SLOW_ROUNDS))
    write = [med(runs[i + 1], 0) - med(runs[i], 0) for i in (0, 2, 4)]
    print()
    print("| write 1M cells | before: build, build and write, write, peak | after: the same | after / before (write) | xlsxwriter: the same | xlsxwriter / before | xlsxwriter / after |")
    print("|---|---|---|---|---|---|---|")
    cols = ["%.0f ms, %.0f ms, %.0f ms, %.0f MB" % (med(runs[i], 0), med(runs[i + 1], 0), w, med(runs[i + 1], 3))
            for i, w in zip((0, 2, 4), write)]
    print("| %s | %s | %s | %.2f | %s | %.2f | %.2f |" % (
        "whole processes, medians", cols[0], cols[1], write[1] / write[0], cols[2], write[2] / write[0],
        write[2] / write[1]), flush=True)
print("end %s, load average %s" % (time.strftime("%H:%M:%S UTC", time.gmtime()), load()))
