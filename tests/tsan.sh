#!/usr/bin/env bash
# The readers that start threads of their own (a package's sheets read while the cells are
# made, a large part expanded ahead of its XML reader, the long shared strings of a workbook
# hashed on several threads), built with ThreadSanitizer in a build folder of their own
# (build-tsan/, or the folder given); a data race fails the run. Run are:
#  - the unit tests of those readers (the zip reader, the package reader, the shared strings
#    and their table), one program of their own (xls_threads_tests); the tests start their
#    helper programs (Python and unzip) with posix_spawn under the sanitizer (see
#    tests/support), and ReaderThreads checks that the package's threads did start;
#  - xlsdump on a package and an Excel 97 file large enough to start every one of the threads.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-tsan}"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${launcher[@]}" \
      -DPQRSW_TSAN=ON -DPQRSW_SANITIZE=OFF -DPQRSW_FUZZ=OFF -DPQRSW_BENCH=OFF \
      -DCMAKE_C_FLAGS_DEBUG=-gline-tables-only -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only >/dev/null
cmake --build "$build" -j "${PQRSW_JOBS:-$(nproc)}" --target xlsdump xls_threads_tests
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 - "$work" <<'PY'
import random, sys, xlsxwriter, xlwt
work = sys.argv[1]
rnd = random.Random(7)
# A package of more than 256 KiB whose sheet parts compress to more than 128 KiB each.
book = xlsxwriter.Workbook(work + "/cells.xlsx")
for s in range(3):
    sheet = book.add_worksheet("S%d" % s)
    for r in range(6000):
        for c in range(8):
            if c % 3 == 1:
                sheet.write_string(r, c, "text %d" % rnd.randrange(20000))
            else:
                sheet.write_number(r, c, rnd.random() * 1e9)
book.close()
# Excel 97: more than 8 MiB of long shared strings (hashed on several threads).
book = xlwt.Workbook(encoding="utf-8")
sheet = book.add_sheet("Sheet1")
for i in range(4500):
    sheet.write(i, 0, "%02048X" % rnd.getrandbits(8192))
book.save(work + "/long-strings.xls")
PY

export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:${TSAN_OPTIONS:-}"
# The reading of what LibreOffice writes starts no thread (a small package) and waits long for
# LibreOffice: the unsanitized tests have it.
echo "== unit tests of the threaded readers"
QT_QPA_PLATFORM=offscreen "./$build/tests/xls_threads_tests" --gtest_brief=1 \
    --gtest_filter='-OOXMLReader.ReadsWhatLibreOfficeWrites'
for f in "$work/cells.xlsx" "$work/long-strings.xls"; do
    echo "== $(basename "$f")"
    "./$build/tools/xlsdump/xlsdump" --stats "$f"
done
