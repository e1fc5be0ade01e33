#!/usr/bin/env bash
# Projects of 1 MiB and 16 MiB of FLASH: our save, open and start-up (bench_project_file, in
# process) next to python3-xlrd reading the same project files as a whole process.
#   bench/project_file.sh <build dir>     (a Release build gives the meaningful figures)
set -euo pipefail
build=$(cd "${1:?build dir}" && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
PQRSW_BENCH_OUT=$out "$build/bench/bench_project_file"
for f in "$out"/*.qzpro328; do
  /usr/bin/time -f "xlrd  $(basename "$f"): %e s, peak %M KiB" /usr/bin/python3 -c \
    'import sys, xlrd; s = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0); print(s.nrows, "rows")' "$f"
done
