#!/bin/sh
# KXgammaOpenCL on a synthetic gamma/gamma' microstructure (32 x 32 x 100 voxels, beam along [001]).
# Called as: sh run.sh <program> <repository root> <build folder>
set -eu
PROG=$1
ROOT=$2
BUILD=$3
OUT="$BUILD/examples/KXgammaOpenCL"
mkdir -p "$OUT"
LOG="$OUT/KXgammaOpenCL.log"

# The microstructure: cuboidal precipitates of the four gamma' variants with a smooth displacement field.
"$BUILD/bin/make_gamma_microstructure" "$OUT/gamma_microstructure.h5" 32 32 100 0.05

# The program run follows.
# Crystal files are named relative to the repository root; the microstructure and the result in the data folder.
cd "$ROOT"
status=0
KX_DATAPATH="$OUT/" "$PROG" examples/KXgammaOpenCL/KXgammaOpenCL.nml > "$LOG" 2>&1 || status=$?
cat "$LOG"
if [ "$status" -ne 0 ]; then
    echo "KXgammaOpenCL failed (exit status $status)" >&2
    exit "$status"
fi
echo
echo "KXgammaOpenCL results in $OUT:"
echo "  bright-field amplitude stack  $OUT/KXgammaOpenCL.h5 (group \"Bright Field\", dataset \"BFImage\", 25 x 32 x 32)"
echo "  microstructure                $OUT/gamma_microstructure.h5"
echo "  console output                $LOG"
