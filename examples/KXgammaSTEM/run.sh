#!/bin/sh
# KXgammaSTEM on a synthetic 8 x 8 x 16 gamma/gamma' microstructure with a 5 mrad probe.
# Called as: sh run.sh <program> <repository root> <build folder>
set -eu
PROG=$1
ROOT=$2
BUILD=$3
OUT="$BUILD/examples/KXgammaSTEM"
mkdir -p "$OUT"
LOG="$OUT/KXgammaSTEM.log"

"$BUILD/bin/make_gamma_microstructure" "$OUT/gamma_microstructure.h5" 8 8 16
# Input paths in the namelist are relative to the repository root; the result goes to the data folder.
cd "$ROOT"
if ! KX_DATAPATH="$OUT" "$PROG" examples/KXgammaSTEM/KXgammaSTEM.nml > "$LOG" 2>&1; then
    tail -n 20 "$LOG"
    echo "KXgammaSTEM failed; console output in $LOG"
    exit 1
fi
grep -e "Number of reflections" -e "Device selected" "$LOG"
tail -n 4 "$LOG"
echo "KXgammaSTEM console output: $LOG"
echo "KXgammaSTEM result file:    $OUT/KXgammaSTEM.h5 (KXData/STEMDCI/Intensities: amplitudes per probe position, direction and reflection)"
