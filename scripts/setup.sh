#!/usr/bin/env bash
# Installs everything kestrane needs on a fresh Debian or Ubuntu machine with Python and g++,
# then builds and installs the package into the project's Python environment (see
# python_env.sh). Safe to run again: it skips what is there.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/python_env.sh

system_packages=(libeigen3-dev libfftw3-dev libgtest-dev ninja-build)
command -v cmake >/dev/null || system_packages+=(cmake)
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
    threadpoolctl "dask[distributed]" tqdm vtk
# No build isolation: the build uses the numpy and scikit-build-core installed above, and
# its build directory is kept so a second run only recompiles what changed.
python3 -m pip install -q --disable-pip-version-check --no-build-isolation .
