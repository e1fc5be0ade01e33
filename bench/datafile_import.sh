#!/usr/bin/env bash
# Times the 16 MiB Intel HEX and S3 imports next to srec_cat on the same files, in an optimised
# build (build-bench/, or the folder named by PQRSW_BENCH_BUILD), and prints how many times
# faster the import is.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${PQRSW_BENCH_BUILD:-build-bench}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPQRSW_TESTS=OFF -DPQRSW_BENCH=ON >/dev/null
cmake --build "$build" --target bench_datafile_import -j "${PQRSW_JOBS:-4}" >/dev/null
out=$(mktemp)
trap 'rm -f "$out"' EXIT
QT_QPA_PLATFORM=offscreen "./$build/bench/bench_datafile_import" --benchmark_out="$out" --benchmark_out_format=json
/usr/bin/python3 - "$out" <<'PY'
import json, sys
runs = {b["name"].split("/")[0]: b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"]}
for kind, ours, peer in (("Intel HEX", "BM_ImportIntelHex16MiB", "BM_SrecCatIntelHex16MiB"),
                         ("S3 records", "BM_ImportS3Records16MiB", "BM_SrecCatS3Records16MiB")):
    print(f"{kind}: import {runs[ours]:.1f} ms, srec_cat {runs[peer]:.1f} ms, {runs[peer] / runs[ours]:.1f}x faster")
PY
