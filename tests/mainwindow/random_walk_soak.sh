#!/usr/bin/env bash
# Soak of the window's random walk: runs seeds FIRST .. FIRST+COUNT-1 in batches (each batch a
# process of its own, JOBS at once) and prints every seed whose walk failed.
#   tests/mainwindow/random_walk_soak.sh <build dir> [count (5000)] [first (1000)] [jobs (2)] [batch (100)]
set -u
build=${1:?build dir}
count=${2:-5000}
first=${3:-1000}
jobs=${4:-2}
batch=${5:-100}
exe="$build/tests/mainwindow_tests"
[ -x "$exe" ] || { echo "no $exe" >&2; exit 2; }
here=$(cd "$(dirname "$0")/../.." && pwd)
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:${ASAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$here/tests/lsan.supp:print_suppressions=0:${LSAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
end=$((first + count))
s=$first
while [ "$s" -lt "$end" ]; do
    n=$batch
    [ $((s + n)) -gt "$end" ] && n=$((end - s))
    # A failed walk stops its batch: the rest of the batch runs again from the seed after it.
    ( b=$s; e=$((s + n))
      while [ "$b" -lt "$e" ]; do
          PQRSW_WALK_SEEDS="$b:$((e - b))" "$exe" --file=test_random_walk.cpp > "$out/$b.log" 2>&1
          f=$(sed -n 's/^WALK FAILED seed \([0-9]*\).*/\1/p' "$out/$b.log" | head -n 1)
          if [ -z "$f" ]; then
              grep -q '\[  PASSED  \] 1 test' "$out/$b.log" || { echo "batch from $b broke:"; tail -n 20 "$out/$b.log"; }
              break
          fi
          echo "FAILED seed $f"
          grep -m 3 -B2 -A6 'Failure' "$out/$b.log" | head -n 30
          b=$((f + 1))
      done ) &
    s=$((s + n))
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
done
wait
echo "walked seeds $first..$((end - 1))"
