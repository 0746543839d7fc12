#!/usr/bin/env bash
# Installs what kestrane needs on a fresh Debian or Ubuntu machine with Python and g++, then
# builds and installs the package into the project's Python environment (see python_env.sh).
# One line per stage with the time it took; the detail is in build/setup.log. Safe to run
# again: it skips what is there, and a second build compiles only what changed.
#
#   scripts/setup.sh             the package and what the demo needs (NumPy, matplotlib)
#   scripts/setup.sh --tests     also every optional extra, GoogleTest and the C++ test programs
#   scripts/setup.sh --mpi       also the MPI part: Open MPI, FFTW's MPI library, mpi4py and the
#                                module kestrane_mpi installed beside kestrane
#   scripts/setup.sh --verbose   shows every line of the stages (compiler lines included)
#
# The package, the MPI module and the C++ tests are built in one CMake build (build/py): the
# libraries are compiled once for all three.
set -euo pipefail
cd "$(dirname "$0")/.."

with_tests=0 with_mpi=0
for arg in "$@"; do
    case "$arg" in
        --tests) with_tests=1 ;;
        --mpi) with_mpi=1 ;;
        --verbose) export KESTRANE_VERBOSE=1 ;;
        *) echo "usage: scripts/setup.sh [--tests] [--mpi] [--verbose]" >&2; exit 2 ;;
    esac
done

source scripts/python_env.sh
source scripts/stage.sh
BUILD_DIR=build/py

# --- System packages: the C++ libraries the build links, and the tools it runs.
system_packages=(libeigen3-dev libfftw3-dev ninja-build)
[ "$with_tests" = 1 ] && system_packages+=(libgtest-dev)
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
    stage "system packages (${missing[*]})" apt_install "${missing[@]}"
else
    echo "system packages: all there"
fi

# --- Python packages: the build tools, and the extras this set-up is for.
pip_install() { python3 -m pip install --disable-pip-version-check "$@"; }
python_packages=(numpy "scikit-build-core>=0.10")
# The build needs CMake 3.26 or newer (the stable-ABI module); Debian 12 ships 3.25. An older
# or missing system CMake is replaced, in the project's environment only, by PyPI's.
if ! cmake_version=$(cmake --version 2>/dev/null | head -n 1 | awk '{print $3}') ||
        [ "$(printf '%s\n' 3.26 "$cmake_version" | sort -V | head -n 1)" != 3.26 ]; then
    python_packages+=("cmake>=3.26")
fi
extras=(demo)
[ "$with_tests" = 1 ] && extras=(test bench demo progress vtk sweep)
mapfile -t extra_packages < <(python3 scripts/extras.py "${extras[@]}")
stage "Python packages (build tools, extras: ${extras[*]})" \
    pip_install "${python_packages[@]}" "${extra_packages[@]}"
[ "$with_mpi" = 1 ] && ! python3 -c 'import mpi4py' 2>/dev/null &&
    # mpi4py's binary wheel (4.1 on) carries builds for Open MPI and for MPICH and loads the
    # one it finds at run time: here the Open MPI installed above, the library kestrane_mpi
    # links (it checks that they agree). Compiling mpi4py instead takes half an hour.
    stage "mpi4py" pip_install --prefer-binary "mpi4py>=4.1"

# --- The build. No build isolation: it uses the NumPy and scikit-build-core installed above,
# and the build directory is kept, so a second run only recompiles what changed.
stage "compiling and installing kestrane" \
    pip_install -v --no-build-isolation --no-deps --config-settings=build-dir="$BUILD_DIR" .

platlib="$(python3 -c 'import sysconfig; print(sysconfig.get_path("platlib"))')"
if [ "$with_tests" = 1 ]; then
    stage "compiling the C++ tests" cmake --build "$BUILD_DIR" --target cpp_tests
fi
if [ "$with_mpi" = 1 ]; then
    stage "compiling kestrane_mpi" cmake --build "$BUILD_DIR" --target kestrane_mpi
    stage "installing kestrane_mpi" \
        cmake --install "$BUILD_DIR" --component mpi --prefix "$platlib"
fi
