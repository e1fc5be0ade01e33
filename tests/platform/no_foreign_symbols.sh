#!/usr/bin/env bash
# The program and its libraries define none of libcurl's names: libcurl is reached through the
# table its loader fills, never by standing in for the library's own functions.
# usage: no_foreign_symbols.sh <program> <static library>...
set -euo pipefail
command -v nm >/dev/null || { echo "nm is not installed"; exit 77; }
status=0
program=$1
shift
found=$(nm -D --defined-only "$program" | awk '{print $NF}' | grep -E '^curl_' || true)
if [ -n "$found" ]; then
    echo "$program exports libcurl's names:"; echo "$found"; status=1
fi
found=$(nm --defined-only "$program" | awk '{print $NF}' | grep -E '^curl_' || true)
if [ -n "$found" ]; then
    echo "$program defines libcurl's names:"; echo "$found"; status=1
fi
for lib in "$@"; do
    found=$(nm --defined-only "$lib" 2>/dev/null | awk 'NF >= 3 {print $NF}' | grep -E '^curl_' || true)
    if [ -n "$found" ]; then
        echo "$lib defines libcurl's names:"; echo "$found"; status=1
    fi
done
exit $status
