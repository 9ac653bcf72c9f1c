#!/bin/sh
# Runs every program that has an example under examples/<program>/ and says where its results went.
set -eu
BUILD=${1:-build}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "$BUILD" && pwd)
ran=0
for dir in "$ROOT"/examples/*/; do
    prog=$(basename "$dir")
    [ -x "$BUILD/bin/$prog" ] || continue
    [ -f "$dir/run.sh" ] || continue
    echo "=== $prog (examples/$prog) ==="
    sh "$dir/run.sh" "$BUILD/bin/$prog" "$ROOT" "$BUILD"
    ran=$((ran + 1))
done
missing=""
for prog in KXHREBSD KXHREBSDpreview KXgammaOpenCL KXgammaSTEM KXhh4; do
    [ -x "$BUILD/bin/$prog" ] && [ -f "$ROOT/examples/$prog/run.sh" ] || missing="$missing $prog"
done
echo
if [ "$ran" -eq 0 ]; then
    echo "No example exists yet."
fi
if [ -n "$missing" ]; then
    echo "No example yet for:$missing (not built yet)."
fi
