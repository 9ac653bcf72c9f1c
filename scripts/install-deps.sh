#!/bin/sh
# Installs the Debian packages the suite builds, tests and runs with (strace: a test delivers a signal at an
# exact system call of a run).
# Idempotent: only missing packages are installed, and apt-get update runs only then.
set -eu

PACKAGES="cmake g++ make pkg-config \
libfftw3-dev liblapack-dev libnlopt-dev libhdf5-dev hdf5-tools \
libeigen3-dev libfmt-dev libpng-dev libtiff-dev libcif-dev libsymspg-dev \
ocl-icd-opencl-dev opencl-headers pocl-opencl-icd clinfo \
googletest libgtest-dev libbenchmark-dev \
strace"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

if [ -z "$missing" ]; then
    exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi
echo "install-deps: installing$missing"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
# shellcheck disable=SC2086
$SUDO apt-get install -y -q --no-install-recommends $missing
