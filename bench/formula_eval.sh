#!/usr/bin/env bash
# Times the formula evaluator on 100,000 formula cells (bench_formula_eval, optimised build in
# build-bench/ or PQRSW_BENCH_BUILD) and, in the same run, LibreOffice's headless
# recalculation of the same workbook: soffice converting formulas.xls to CSV, less soffice
# converting values.xls (the same cells as plain numbers), each the best of 3.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${PQRSW_BENCH_BUILD:-build-bench}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPQRSW_TESTS=OFF -DPQRSW_BENCH=ON >/dev/null
cmake --build "$build" --target bench_formula_eval -j "${PQRSW_JOBS:-4}" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
QT_QPA_PLATFORM=offscreen "./$build/bench/bench_formula_eval" --make-files "$work"
QT_QPA_PLATFORM=offscreen "./$build/bench/bench_formula_eval" --benchmark_out="$work/ours.json" \
    --benchmark_out_format=json >/dev/null
if ! command -v soffice >/dev/null; then
    echo "soffice is not installed: LibreOffice's recalculation is not timed"
fi
/usr/bin/python3 - "$work" <<'PY'
import json, shutil, subprocess, sys, time
work = sys.argv[1]
runs = {b["name"]: b["real_time"] for b in json.load(open(work + "/ours.json"))["benchmarks"]}
print(f"evaluator: 100,000 formula cells calculated and stored {runs['BM_CalculateSheet']:.1f} ms; "
      f"the 50,000-cell chain alone {runs['BM_EvaluateChainHead']:.1f} ms")
if shutil.which("soffice"):
    def convert(name):
        best = None
        for _ in range(3):
            t = time.perf_counter()
            subprocess.run(["soffice", f"-env:UserInstallation=file://{work}/profile",
                            "--headless", "--norestore", "--convert-to", "csv",
                            "--outdir", work + "/out", f"{work}/{name}"],
                           check=True, capture_output=True)
            dt = (time.perf_counter() - t) * 1000.0
            best = dt if best is None else min(best, dt)
        return best
    convert("values.xls")   # the first start of a fresh profile is slower
    values, formulas = convert("values.xls"), convert("formulas.xls")
    print(f"LibreOffice: converting the formulas {formulas:.0f} ms, the values {values:.0f} ms, "
          f"recalculation about {formulas - values:.0f} ms")
PY
