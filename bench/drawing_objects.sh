#!/usr/bin/env bash
# Workbooks full of drawing objects, as LibreOffice writes them: reading one (xlsdump --objects:
# read, take every sheet's drawing apart and list its charts and controls) and copying it
# untouched (xlscopy), whole processes, in an optimised build (build-bench/, or the folder named
# by PQRSW_BENCH_BUILD).
#
# The inputs are made now: a flat OpenDocument file per size, with N bar charts and 2.5 N form
# controls (buttons, check boxes, option buttons, list boxes, combo boxes, scroll bars linked to
# cells), 20 charts and 50 controls a sheet, converted to Excel 97 by one LibreOffice call.
# N = 100, 200 and 400. Before timing, the counts xlsdump lists must be the counts made.
#
# Printed per size: median wall time and median peak memory (/usr/bin/time -f %M) of the read
# and of the copy, the copy's cost against the read, and the growth from 100 to 400 charts
# against the fourfold growth of the input. PQRSW_BENCH_RUNS sets the runs (default 5).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${PQRSW_BENCH_BUILD:-build-bench}"
runs="${PQRSW_BENCH_RUNS:-5}"
soffice=$(command -v soffice || command -v libreoffice || true)
[ -n "$soffice" ] || { echo "soffice (LibreOffice) is needed to make the inputs" >&2; exit 1; }
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPQRSW_TESTS=OFF -DPQRSW_BENCH=ON >/dev/null
cmake --build "$build" --target xlsdump xlscopy -j "${PQRSW_JOBS:-4}" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sizes=(100 200 400)
for n in "${sizes[@]}"; do
  /usr/bin/python3 - "$n" "$work/objects-$n.fods" <<'PY'
import sys
n, out = int(sys.argv[1]), sys.argv[2]
ns = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
      'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
      'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
      'xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" '
      'xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" '
      'xmlns:chart="urn:oasis:names:tc:opendocument:xmlns:chart:1.0" '
      'xmlns:ooo="http://openoffice.org/2004/office" '
      'xmlns:form="urn:oasis:names:tc:opendocument:xmlns:form:1.0"')
kinds = [
    ('button', 'CommandButton', 'form:label="Go"'),
    ('checkbox', 'CheckBox', 'form:label="Tick" form:linked-cell="{s}.D{r}"'),
    ('radio', 'RadioButton', 'form:label="Opt" form:linked-cell="{s}.D{r}"'),
    ('listbox', 'ListBox', 'form:linked-cell="{s}.D{r}" form:source-cell-range="{s}.A1:{s}.A3" form:size="3"'),
    ('combobox', 'ComboBox', 'form:linked-cell="{s}.D{r}" form:source-cell-range="{s}.A1:{s}.A3" form:dropdown="true"'),
    ('value-range', 'ScrollBar', 'form:linked-cell="{s}.D{r}" form:min-value="0" form:max-value="10"'),
]
charts_per_sheet, controls_per_sheet = 20, 50
parts = [f'<?xml version="1.0" encoding="UTF-8"?>\n<office:document {ns} office:version="1.3" '
         'office:mimetype="application/vnd.oasis.opendocument.spreadsheet"><office:body><office:spreadsheet>\n']
cid = 0
for sheet in range(n // charts_per_sheet):
    s = f'S{sheet + 1}'
    parts.append(f'<table:table table:name="{s}">\n<office:forms form:automatic-focus="false" '
                 'form:apply-design-mode="false"><form:form form:name="Standard" '
                 'form:control-implementation="ooo:com.sun.star.form.component.Form">\n')
    ids = []
    for c in range(controls_per_sheet):
        cid += 1
        tag, impl, attrs = kinds[c % len(kinds)]
        parts.append(f'<form:{tag} form:name="c{cid}" form:control-implementation="ooo:com.sun.star.form.component.{impl}" '
                     f'xml:id="c{cid}" form:id="c{cid}" {attrs.format(s=s, r=c + 1)}/>\n')
        ids.append(cid)
    parts.append('</form:form></office:forms>\n<table:shapes>\n')
    for k, i in enumerate(ids):
        x, y = 20 + (k % 5) * 2.5, (k // 5) * 1.2
        parts.append(f'<draw:control draw:control="c{i}" svg:width="2cm" svg:height="0.8cm" svg:x="{x}cm" svg:y="{y}cm"/>\n')
    for c in range(charts_per_sheet):
        x, y = (c % 2) * 9, (c // 2) * 6
        rng = f'{s}.A1:{s}.B3'
        parts.append(
            f'<draw:frame svg:width="8cm" svg:height="5cm" svg:x="{x}cm" svg:y="{y}cm"><draw:object draw:notify-on-update-of-ranges="{rng}">'
            '<office:document office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.chart"><office:body><office:chart>'
            f'<chart:chart chart:class="chart:bar" svg:width="8cm" svg:height="5cm"><chart:title><text:p>Chart {c + 1}</text:p></chart:title>'
            f'<chart:plot-area table:cell-range-address="{rng}" chart:data-source-has-labels="none">'
            f'<chart:axis chart:dimension="x" chart:name="primary-x"><chart:categories table:cell-range-address="{s}.A1:{s}.A3"/></chart:axis>'
            '<chart:axis chart:dimension="y" chart:name="primary-y"/>'
            f'<chart:series chart:values-cell-range-address="{s}.B1:{s}.B3" chart:class="chart:bar"/>'
            '</chart:plot-area></chart:chart></office:chart></office:body></office:document></draw:object></draw:frame>\n')
    parts.append('</table:shapes>\n')
    for r, (label, value) in enumerate((('a', 3), ('b', 5), ('c', 2))):
        parts.append(f'<table:table-row><table:table-cell office:value-type="string"><text:p>{label}</text:p></table:table-cell>'
                     f'<table:table-cell office:value-type="float" office:value="{value + sheet}"/></table:table-row>\n')
    parts.append('</table:table>\n')
parts.append('</office:spreadsheet></office:body></office:document>\n')
open(out, 'w').write(''.join(parts))
PY
done
mkdir -p "$work/profile"
"$soffice" -env:UserInstallation="file://$work/profile" --headless --convert-to xls --outdir "$work" \
    "$work"/objects-*.fods >"$work/soffice.log" 2>&1 || { cat "$work/soffice.log" >&2; exit 1; }

# Counts first: every chart and control made is listed.
for n in "${sizes[@]}"; do
  QT_QPA_PLATFORM=offscreen "./$build/tools/xlsdump/xlsdump" --objects "$work/objects-$n.xls" >"$work/objects-$n.json"
  /usr/bin/python3 - "$n" "$work/objects-$n.json" <<'PY'
import json, sys
n, book = int(sys.argv[1]), json.load(open(sys.argv[2]))
charts = sum(len(s["charts"]) for s in book["sheets"])
controls = sum(len(s["controls"]) for s in book["sheets"])
errors = [s["drawing_error"] for s in book["sheets"] if "drawing_error" in s]
if errors or charts != n or controls != n * 5 // 2:
    sys.exit(f"objects-{n}.xls: {charts} charts, {controls} controls listed, errors {errors[:3]}")
PY
done

# Paired runs: the read and the copy of one input one after the other, each run.
export QT_QPA_PLATFORM=offscreen
measure() {  # measure NAME COMMAND...: appends "ms kb" of one run to NAME.times
  local name=$1 t0 t1
  shift
  t0=$(date +%s%N)
  /usr/bin/time -f %M -o "$work/mem" "$@" >/dev/null
  t1=$(date +%s%N)
  echo "$(( (t1 - t0) / 1000000 )) $(cat "$work/mem")" >>"$name.times"
}
for n in "${sizes[@]}"; do
  in="$work/objects-$n.xls"
  for _ in $(seq "$runs"); do
    measure "$work/read-$n" "./$build/tools/xlsdump/xlsdump" --objects "$in"
    measure "$work/copy-$n" "./$build/tools/xlscopy/xlscopy" "$in" "$work/copy-$n.xls"
  done
done
/usr/bin/python3 - "$work" "${sizes[@]}" <<'PY'
import os, statistics, sys
work, sizes = sys.argv[1], [int(s) for s in sys.argv[2:]]
def med(name, col):
    rows = [l.split() for l in open(os.path.join(work, name + '.times'))]
    return statistics.median(float(r[col]) for r in rows)
print(f"{'charts':>7} {'controls':>9} {'MB':>6} {'read ms':>8} {'read MiB':>9} {'copy ms':>8} {'copy MiB':>9} {'copy/read':>9}")
res = {}
for n in sizes:
    size = os.path.getsize(os.path.join(work, f'objects-{n}.xls')) / 1e6
    r, rm, c, cm = med(f'read-{n}', 0), med(f'read-{n}', 1) / 1024, med(f'copy-{n}', 0), med(f'copy-{n}', 1) / 1024
    res[n] = (r, rm, c, cm)
    print(f"{n:>7} {n * 5 // 2:>9} {size:>6.1f} {r:>8.0f} {rm:>9.1f} {c:>8.0f} {cm:>9.1f} {c / r:>9.2f}")
lo, hi = sizes[0], sizes[-1]
print(f"growth {lo} -> {hi} charts (input x{hi / lo:.0f}): read time x{res[hi][0] / res[lo][0]:.2f}, "
      f"read memory x{res[hi][1] / res[lo][1]:.2f}, copy time x{res[hi][2] / res[lo][2]:.2f}")
PY
