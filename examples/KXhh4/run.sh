#!/bin/sh
# Two-beam images of a dissociated dislocation in Cu for three w values: runs KXhh4 in <build>/examples/KXhh4
# and says where the result file and the bright-field/dark-field images went.
# Usage: sh run.sh <program> <repo root> <build dir>
set -eu
PROG=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
ROOT=$(cd "$2" && pwd)
BUILD=$(cd "$3" && pwd)
HERE="$ROOT/examples/KXhh4"
OUT="$BUILD/examples/KXhh4"
mkdir -p "$OUT"
cp "$HERE/KXhh4.nml" "$ROOT/examples/crystals/Cu.cif" "$OUT/"
cd "$OUT"
status=0
KX_DATAPATH="$OUT/" "$PROG" KXhh4.nml > KXhh4.log 2>&1 || status=$?
cat KXhh4.log
if [ "$status" -ne 0 ]; then
    echo "KXhh4 failed (exit status $status)" >&2
    exit "$status"
fi
echo
echo "KXhh4 results in $OUT:"
echo "  result file (BF, DF stacks, legends)  $OUT/KXhh4_Cu_dissociated.h5"
echo "  BF | DF images for w = 0, 0.5, 1      $OUT/KXhh4_Cu_BFDF_001.png ... _003.png"
echo "  console output                        $OUT/KXhh4.log"
