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
