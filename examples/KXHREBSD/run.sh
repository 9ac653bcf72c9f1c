#!/bin/sh
# KXHREBSD on the real 3 x 3 Ni scan (60 x 60 patterns, reference at the middle point).
# Called as: sh run.sh <program> <repository root> <build folder>
set -eu
PROG=$1
ROOT=$2
BUILD=$3
OUT="$BUILD/examples/KXHREBSD"
mkdir -p "$OUT"
LOG="$OUT/KXHREBSD.log"

# Input paths in the namelist are relative to the repository root; the result goes to the data folder.
cd "$ROOT"
if ! KX_DATAPATH="$OUT" "$PROG" examples/KXHREBSD/KXHREBSD.nml > "$LOG" 2>&1; then
    tail -n 20 "$LOG"
    echo "KXHREBSD failed; console output in $LOG"
    exit 1
fi
# The strain and rotation of the last pattern, as the console shows them.
tail -n 9 "$LOG"
echo "KXHREBSD console output: $LOG"
echo "KXHREBSD result file:    $OUT/KXHREBSD_ni_small.h5"
