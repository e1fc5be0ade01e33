#!/usr/bin/env bash
# AES-256 over the same 64 MiB in one run: our envelope (both implementations) next to
# `openssl enc -aes-256-ecb -nopad` on the same file and `openssl speed -evp aes-256-ecb`, in an
# optimised build (build-bench/, or the folder named by PQRSW_BENCH_BUILD). Goal: within 3x of
# OpenSSL. Also prints the image stream and one-time file figures of the same benchmark.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v openssl >/dev/null || { echo "openssl is not installed (Debian package openssl)" >&2; exit 1; }
build="${PQRSW_BENCH_BUILD:-build-bench}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPQRSW_TESTS=OFF -DPQRSW_BENCH=ON >/dev/null
cmake --build "$build" --target bench_image_stream -j "${PQRSW_JOBS:-4}" >/dev/null
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
head -c $((64 << 20)) /dev/urandom >"$tmp/in"
key=$(printf '%s' '%$&!korve+mx88163+tandr_qx7+]{;?' | od -An -tx1 | tr -d ' \n')
# openssl enc: best of three, in milliseconds.
best=""
for _ in 1 2 3; do
  t0=$(date +%s%N)
  openssl enc -aes-256-ecb -nopad -K "$key" -in "$tmp/in" -out "$tmp/out"
  t1=$(date +%s%N)
  ms=$(( (t1 - t0) / 1000000 ))
  if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
done
speed=$(openssl speed -evp aes-256-ecb -bytes 16384 -seconds 2 2>/dev/null | awk '/^AES-256-ECB|^aes-256-ecb/ {print $NF}')
PQRSW_AES_INPUT="$tmp/in" QT_QPA_PLATFORM=offscreen "./$build/bench/bench_image_stream" \
  --benchmark_out="$tmp/ours.json" --benchmark_out_format=json
/usr/bin/python3 - "$tmp/ours.json" "$best" "$speed" <<'PY'
import json, sys
runs = {b["name"].split("/iterations")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
enc_ms = float(sys.argv[2])
speed = sys.argv[3].rstrip("k")
print(f"openssl enc -aes-256-ecb on the same 64 MiB: {enc_ms:.0f} ms (file in and out)")
if speed:
    print(f"openssl speed -evp aes-256-ecb (16 KiB blocks): {float(speed) * 1000 / 2**20:.0f} MiB/s")
for name in ("BM_Aes256Envelope64MiB/aesni", "BM_Aes256Envelope64MiB/portable"):
    b = runs.get(name)
    if b is None or b.get("error_occurred"):
        print(f"{name}: not run")
        continue
    ms = b["real_time"]
    rate = 64 * 1000 / ms
    line = f"{name}: {ms:.0f} ms, {rate:.0f} MiB/s, {ms / enc_ms:.2f}x the time of openssl enc"
    if speed:
        line += f", {float(speed) * 1000 / 2**20 / rate:.2f}x slower than openssl speed"
    print(line)
s = runs.get("BM_ImageStream64MiB")
if s:
    print(f"image stream, 64 MiB, 4 channels: {s['real_time']:.0f} ms, {s['copies']:.2f} copies of the image at peak")
o = runs.get("BM_OnceFile64MiB")
if o:
    print(f"one-time file, 64 MiB: {o['real_time']:.0f} ms")
PY
