#!/usr/bin/env bash
# Soak of the window's random walks: runs seeds FIRST .. FIRST+COUNT-1 in batches (each batch a
# process of its own, JOBS at once) and prints every seed whose walk failed.
#   tests/mainwindow/random_walk_soak.sh <build dir> [count (5000)] [first (1000)] [jobs (2)] [batch (100)] [walk]
# walk: "family" (every family's pages, the default), "classic" (the STM32/SWM/LPC walk) or
# "both". PQRSW_WALK_PENDING=1 in the environment also runs the checks of faults being mended.
set -u
build=${1:?build dir}
count=${2:-5000}
first=${3:-1000}
jobs=${4:-2}
batch=${5:-100}
walk=${6:-family}
exe="$build/tests/mainwindow_tests"
[ -x "$exe" ] || { echo "no $exe" >&2; exit 2; }
case "$walk" in
    family) tests='family_walk:FamilyWalkTest.DownloadedImageIsWhatEveryFamilyPageShows' ;;
    classic) tests='random_walk:RandomWalkTest.DownloadedImageIsWhatTheWindowShows' ;;
    both) tests='family_walk:FamilyWalkTest.DownloadedImageIsWhatEveryFamilyPageShows random_walk:RandomWalkTest.DownloadedImageIsWhatTheWindowShows' ;;
    *) echo "walk: family, classic or both" >&2; exit 2 ;;
esac
here=$(cd "$(dirname "$0")/../.." && pwd)
export QT_QPA_PLATFORM=offscreen
# Every walk prints its trail and outcome: the count of walks run, even of a soak cut short.
export PQRSW_WALK_VERBOSE=1
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:${ASAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$here/tests/lsan.supp:print_suppressions=0:${LSAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
end=$((first + count))
# One test of the filter at a time, so that a failed seed names its walk.
run_batch() {
    local file=${1%%:*} test=${1#*:} b=$2 e=$3 f log
    while [ "$b" -lt "$e" ]; do
        log="$out/$test.$b.log"
        PQRSW_WALK_SEEDS="$b:$((e - b))" "$exe" --file="test_$file.cpp" --gtest_filter="$test" > "$log" 2>&1
        grep '^KNOWN FAULT' "$log" >> "$out/known.$test.$b"
        grep -c -- ' -> \(stored\|refused\)' "$log" >> "$out/walks"
        f=$(sed -n 's/^WALK FAILED seed \([0-9]*\).*/\1/p' "$log" | head -n 1)
        if [ -z "$f" ]; then
            grep -q '\[  PASSED  \] 1 test' "$log" || { echo "$test: batch from $b broke:"; tail -n 20 "$log"; }
            echo "$test: walked $b..$((e - 1))" >> "$out/done"
            return
        fi
        echo "FAILED $test seed $f"
        grep -m 3 -B2 -A6 'Failure' "$log" | head -n 30
        echo "$test: walked $b..$f" >> "$out/done"
        b=$((f + 1))
    done
}
s=$first
while [ "$s" -lt "$end" ]; do
    n=$batch
    [ $((s + n)) -gt "$end" ] && n=$((end - s))
    for test in $tests; do
        run_batch "$test" "$s" $((s + n)) &
        while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
    done
    s=$((s + n))
done
wait
# Faults being mended elsewhere, by kind: how many walks met them and the first seeds.
cat "$out"/known.* 2>/dev/null | sed -n 's/^KNOWN FAULT seed \([0-9]*\): \[\([^]]*\)\].*/\2 \1/p' | sort -k1,1 -k2n |
    awk '{ n[$1]++; if (n[$1] <= 5) s[$1] = s[$1] " " $2 } END { for (k in n) print "known fault " k ": " n[k] " walks, first seeds" s[k] }'
echo "walked seeds $first..$((end - 1)) ($walk): $(awk '{ n += $1 } END { print n + 0 }' "$out/walks") walks ended in a download"
