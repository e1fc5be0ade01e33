#!/usr/bin/env bash
# Excel 97 reads against FreeXL (Debian's libfreexl), whole processes: our bench_visit_xls and
# visit/visit_freexl.c each read a workbook and the value of every cell of every sheet, and
# free it. Paired rounds, both pinned with taskset to the same two cores (PIN, default 6-7),
# the order within a round alternating; medians of wall time, processor time and peak memory
# (ru_maxrss, the figure /usr/bin/time -f %M gives) and the medians of the rounds' ratios.
# The inputs are made now by other programs:
#   1200 sheets     python3-xlwt: 1200 sheets of 40 rows x 3 cells (a text, a number, a hex
#                   text), and LibreOffice re-saving it as Excel 97
#   1M cells        10 sheets of 10000 rows x 10 cells, numbers and texts of 50,000 in turn:
#                   python3-xlwt, LibreOffice re-saving xlwt's, SheetJS (xlsx@0.18.5 from npm,
#                   BIFF8 with shared strings) and our writer (bench_xls_rw --make cells 10)
# Before timing, the counts of both readers (sheets, cells, the sum of the numbers, a sum over
# the texts) must agree.
#
#   [PQRSW_BENCH_BUILD=build-rel] [PQRSW_BENCH_RUNS=11] [PIN=6-7] [BEFORE=path/to/bench_visit_xls]
#       [INPUTS=dir] bench/xls_freexl.sh [label filter ...]
# BEFORE: a second build of our reader (another version), timed in the same rounds, with its
# ratios to ours. INPUTS: a folder to make the inputs in and keep (made again only when
# missing). Without node and npm the SheetJS input is left out, with a line saying so.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${PQRSW_BENCH_BUILD:-build-bench}"
runs="${PQRSW_BENCH_RUNS:-11}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPQRSW_SANITIZE=OFF -DPQRSW_BENCH=ON >/dev/null
cmake --build "$build" --target bench_visit_xls bench_xls_rw -j "${PQRSW_JOBS:-2}" >/dev/null
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
work="${INPUTS:-$tmp}"
mkdir -p "$work"
cc -O2 -o "$tmp/visit_freexl" bench/visit/visit_freexl.c -lfreexl

if [ ! -e "$work/xlwt-cells-1m.xls" ]; then
/usr/bin/python3 - "$work" <<'PY'
import random, sys, xlwt
work = sys.argv[1]
sys.path.insert(0, "bench")
from xlwt_inputs import sheets_1200
rnd = sheets_1200(work + "/xlwt-sheets-1200.xls")
rnd = random.Random(37)
book = xlwt.Workbook(encoding="utf-8")
for s in range(10):
    sheet = book.add_sheet("S%d" % s)
    for r in range(10000):
        for c in range(10):
            if c % 2:
                sheet.write(r, c, "text %d" % rnd.randrange(50000))
            else:
                sheet.write(r, c, rnd.randrange(1000000000) / 1000.0 if c % 4 else rnd.randrange(1 << 20))
book.save(work + "/xlwt-cells-1m.xls")
PY
fi
if [ ! -e "$work/lo-cells-1m.xls" ]; then
    mkdir -p "$tmp/lo"
    soffice -env:UserInstallation="file://$tmp/lo-profile" --headless --norestore \
        --convert-to 'xls:MS Excel 97' --outdir "$tmp/lo" \
        "$work/xlwt-sheets-1200.xls" "$work/xlwt-cells-1m.xls" >/dev/null 2>&1
    mv "$tmp/lo/xlwt-sheets-1200.xls" "$work/lo-sheets-1200.xls"
    mv "$tmp/lo/xlwt-cells-1m.xls" "$work/lo-cells-1m.xls"
fi
[ -e "$work/ours-cells-1m.xls" ] ||
    QT_QPA_PLATFORM=offscreen "./$build/bench/bench_xls_rw" --make cells 10 "$work/ours-cells-1m.xls"
if [ ! -e "$work/sheetjs-cells-1m.xls" ]; then
    npm_dir="$build/npm-peers"
    if command -v node >/dev/null && command -v npm >/dev/null &&
        { [ -e "$npm_dir/node_modules/xlsx/package.json" ] ||
          npm install --no-audit --no-fund --prefix "$npm_dir" xlsx@0.18.5 >/dev/null 2>&1; }; then
        cat >"$tmp/sheetjs.js" <<'JS'
const XLSX = require(process.argv[2] + "/xlsx");
let seed = 38;
const rnd = () => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed / 2147483648; };
const wb = XLSX.utils.book_new();
for (let s = 0; s < 10; ++s) {
  const rows = [];
  for (let r = 0; r < 10000; ++r) {
    const row = [];
    for (let c = 0; c < 10; ++c)
      row.push(c % 2 ? "text " + Math.floor(rnd() * 50000)
                     : c % 4 ? Math.floor(rnd() * 1e9) / 1000 : Math.floor(rnd() * 1048576));
    rows.push(row);
  }
  XLSX.utils.book_append_sheet(wb, XLSX.utils.aoa_to_sheet(rows), "S" + s);
}
XLSX.writeFile(wb, process.argv[3], { bookType: "biff8", bookSST: true });
JS
        node "$tmp/sheetjs.js" "$(realpath "$npm_dir/node_modules")" "$work/sheetjs-cells-1m.xls"
    else
        echo "left out: SheetJS (node or npm missing, or npm install xlsx@0.18.5 failed)"
    fi
fi

OURS="./$build/bench/bench_visit_xls" PEER="$tmp/visit_freexl" WORK="$work" RUNS="$runs" \
    /usr/bin/python3 - "$@" <<'PY'
import os, statistics, subprocess, sys, time
CPUS = os.environ.get("PIN", "6-7")
ROUNDS = int(os.environ["RUNS"])
OURS, PEER, WORK = os.environ["OURS"], os.environ["PEER"], os.environ["WORK"]
BEFORE = os.environ.get("BEFORE")
inputs = [("1200 sheets (xlwt)", "xlwt-sheets-1200.xls"),
          ("1200 sheets (LibreOffice)", "lo-sheets-1200.xls"),
          ("1M cells (xlwt)", "xlwt-cells-1m.xls"),
          ("1M cells (LibreOffice)", "lo-cells-1m.xls"),
          ("1M cells (SheetJS)", "sheetjs-cells-1m.xls"),
          ("1M cells (ours)", "ours-cells-1m.xls")]
only = sys.argv[1:]

def run(prog, path):
    t = time.perf_counter()
    p = subprocess.Popen(["taskset", "-c", CPUS, prog, path], stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    _, st, ru = os.wait4(p.pid, 0)
    assert st == 0, (prog, path)
    return ((time.perf_counter() - t) * 1000, (ru.ru_utime + ru.ru_stime) * 1000, ru.ru_maxrss / 1024)

def load():
    with open("/proc/loadavg") as f:
        return f.read().split()[0]

print("start %s load %s pin %s rounds %d" % (time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime()), load(), CPUS, ROUNDS), flush=True)
head = "| input | ours: wall, processor, peak | FreeXL: the same | ours / FreeXL: wall, processor, peak |"
sep = "|---|---|---|---|"
if BEFORE:
    head += " before: wall, peak | ours / before: wall, processor |"
    sep += "---|---|"
print(head)
print(sep)
for label, name in inputs:
    if only and not any(o in label for o in only):
        continue
    path = os.path.join(WORK, name)
    if not os.path.exists(path):
        continue
    out = [subprocess.run([p, path], check=True, capture_output=True, text=True).stdout
           for p in [OURS, PEER] + ([BEFORE] if BEFORE else [])]
    if any(o != out[0] for o in out):
        sys.exit("%s: the readers disagree:\n%s" % (name, "\n".join(out)))
    progs = [OURS, PEER] + ([BEFORE] if BEFORE else [])
    for p in progs:
        run(p, path)  # the file in the cache, the programs loaded once
    res = {p: [] for p in progs}
    for r in range(ROUNDS):
        for p in (progs if r % 2 == 0 else progs[::-1]):
            res[p].append(run(p, path))
    med = lambda p, i: statistics.median(x[i] for x in res[p])
    ratio = lambda a, b, i: statistics.median(x[i] / y[i] for x, y in zip(res[a], res[b]))
    line = "| %s | %.0f ms, %.0f ms, %.1f MB | %.0f ms, %.0f ms, %.1f MB | %.2f, %.2f, %.2f |" % (
        label, med(OURS, 0), med(OURS, 1), med(OURS, 2), med(PEER, 0), med(PEER, 1), med(PEER, 2),
        ratio(OURS, PEER, 0), ratio(OURS, PEER, 1), ratio(OURS, PEER, 2))
    if BEFORE:
        line += " %.0f ms, %.1f MB | %.2f, %.2f |" % (med(BEFORE, 0), med(BEFORE, 2),
                                                     ratio(OURS, BEFORE, 0), ratio(OURS, BEFORE, 1))
    print(line, flush=True)
print("end %s load %s" % (time.strftime("%H:%M:%S", time.gmtime()), load()))
print("goals: ours / FreeXL at most 1.00 in time and 1.50 in peak memory on xlwt's 1200 sheets and 1M cells")
PY
