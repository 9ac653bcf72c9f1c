#!/bin/sh
# Filter preview of the Si pattern: prepares the flat-field corrected pattern, runs the preview in
# <build>/examples/KXHREBSDpreview and says where the pattern image and the two mosaics went.
# Usage: sh run.sh <program> <repo root> <build dir>
set -eu
PROG=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
ROOT=$(cd "$2" && pwd)
BUILD=$(cd "$3" && pwd)
HERE="$ROOT/examples/KXHREBSDpreview"
OUT="$BUILD/examples/KXHREBSDpreview"
mkdir -p "$OUT"
cp "$HERE/KXHREBSDpreview.nml" "$OUT/"
cd "$OUT"
# The raw pattern divided by the detector's static background, as a float32 pattern file.
"$BUILD/bin/kx_divide_background" "$ROOT/tests/data/ebsd/si_in.h5" si_in_flat.bin
# The images go to the data folder, here the example's output folder.
status=0
KX_DATAPATH="$OUT/" "$PROG" KXHREBSDpreview.nml > KXHREBSDpreview.log 2>&1 || status=$?
cat KXHREBSDpreview.log
if [ "$status" -ne 0 ]; then
    echo "KXHREBSDpreview failed (exit status $status)" >&2
    exit "$status"
fi
echo
echo "KXHREBSDpreview results in $OUT:"
echo "  pattern image            $OUT/KXHREBSDpreview-pattern.png"
echo "  filtered windows mosaic  $OUT/KXHREBSDpreview-filtered.png"
echo "  cross-correlation mosaic $OUT/KXHREBSDpreview-xcf.png"
echo "  console output           $OUT/KXHREBSDpreview.log"
