#!/usr/bin/env bash
# Installs everything kestrane needs on a fresh Debian or Ubuntu machine with Python and g++,
# then builds and installs the package into the project's Python environment (see
# python_env.sh). Safe to run again: it skips what is there.
#
#   scripts/setup.sh --mpi   also the MPI part: Open MPI, FFTW's MPI library, mpi4py, and the
#                            module kestrane_mpi installed beside kestrane
set -euo pipefail
cd "$(dirname "$0")/.."

with_mpi=0
for arg in "$@"; do
    case "$arg" in
        --mpi) with_mpi=1 ;;
        *) echo "usage: scripts/setup.sh [--mpi]" >&2; exit 2 ;;
    esac
done

source scripts/python_env.sh

system_packages=(libeigen3-dev libfftw3-dev libgtest-dev ninja-build)
command -v cmake >/dev/null || system_packages+=(cmake)
# Debian's FFTW MPI library is built against Open MPI, so that is the implementation here.
[ "$with_mpi" = 1 ] && system_packages+=(libopenmpi-dev openmpi-bin libfftw3-mpi-dev)
# The extension builds against the interpreter's headers, which Debian ships apart.
python3 -c 'import os, sys, sysconfig; sys.exit(not os.path.isfile(os.path.join(sysconfig.get_path("include"), "Python.h")))' \
    || system_packages+=(python3-dev)
missing=()
for pkg in "${system_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
    apt_install "${missing[@]}"
fi

python3 -m pip install -q --disable-pip-version-check \
    numpy pytest scipy hypothesis pytest-benchmark matplotlib scikit-build-core mypy \
    threadpoolctl "dask[distributed]" tqdm vtk scikit-fem
# No build isolation: the build uses the numpy and scikit-build-core installed above, and
# its build directory is kept so a second run only recompiles what changed.
python3 -m pip install -q --disable-pip-version-check --no-build-isolation .

if [ "$with_mpi" = 1 ]; then
    # mpi4py's binary wheel (4.1 on) carries builds for Open MPI and for MPICH and loads the
    # one it finds at run time: here the Open MPI installed above, the library kestrane_mpi
    # links (it checks that they agree). Compiling mpi4py instead takes half an hour on a
    # busy small machine.
    python3 -c 'import mpi4py' 2>/dev/null ||
        python3 -m pip install -q --disable-pip-version-check --prefer-binary "mpi4py>=4.1"
    python="$(command -v python3)"
    cmake -S . -B build/mpi -G Ninja -DKESTRANE_PYTHON=ON -DCMAKE_BUILD_TYPE=Release \
        -DPython_EXECUTABLE="$python" >/dev/null
    cmake --build build/mpi -j2 --target kestrane_mpi
    cmake --install build/mpi --component mpi \
        --prefix "$("$python" -c 'import sysconfig; print(sysconfig.get_path("platlib"))')" >/dev/null
fi
