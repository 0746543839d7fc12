#!/usr/bin/env bash
# Set-up, then every test: the C++ tests (GoogleTest), the Python tests (pytest), the tests
# of the MPI part on 1, 2 and 3 ranks and the documentation's fast build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --mpi
source scripts/python_env.sh

cmake -S . -B build/cpp-tests -G Ninja -DKESTRANE_PYTHON=OFF -DKESTRANE_TESTS=ON >/dev/null
cmake --build build/cpp-tests -j2
ctest --test-dir build/cpp-tests --output-on-failure

# Run from outside the source tree so the installed package is the one under test.
(cd tests/python && python3 -m pytest -q -p no:cacheprovider .)

# The MPI part on 1, 2 and 3 ranks (says so, and passes, when MPI is absent).
scripts/test_mpi.sh

# The documentation in its fast build: every page and reference checked, nothing executed.
scripts/docs.sh --fast
