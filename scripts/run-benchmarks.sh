#!/bin/sh
# Runs every Google Benchmark program of the build.
set -eu
BUILD=${1:-build}
for b in "$BUILD"/bench/bench_*; do
    [ -x "$b" ] || continue
    echo "=== $(basename "$b") ==="
    "$b" --benchmark_counters_tabular=true
done
