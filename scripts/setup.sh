#!/usr/bin/env bash
# Installs everything kestrane needs on a fresh Debian machine with Python, pip, g++ and
# CMake, then builds and installs the package. Safe to run again: it skips what is there.
set -euo pipefail
cd "$(dirname "$0")/.."

system_packages=(libeigen3-dev libfftw3-dev libgtest-dev ninja-build)
missing=()
for pkg in "${system_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi

python3 -m pip install -q --disable-pip-version-check \
    numpy pytest scipy hypothesis pytest-benchmark matplotlib scikit-build-core mypy \
    "dask[distributed]" tqdm
# No build isolation: the build uses the numpy and scikit-build-core installed above, and
# its build directory is kept so a second run only recompiles what changed.
python3 -m pip install -q --disable-pip-version-check --no-build-isolation .
