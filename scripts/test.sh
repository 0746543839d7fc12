#!/usr/bin/env bash
# Set-up, then every test: the C++ tests (GoogleTest), the Python tests (pytest), the tests of
# the MPI part on 1, 2 and 3 ranks, the binary wheel in a clean environment and the
# documentation's fast build. One line per stage with its time; --verbose shows the set-up's
# compiler lines.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
scripts/setup.sh --tests --mpi "$@"
source scripts/python_env.sh
source scripts/stage.sh

suite "C++ tests" ctest --test-dir build/py --output-on-failure --progress
# Run from outside the source tree so the installed package is the one under test.
suite "Python tests" bash -c 'cd tests/python && python3 -m pytest -q -p no:cacheprovider .'
# The MPI part on 1, 2 and 3 ranks (says so, and passes, when MPI is absent).
suite "MPI tests" scripts/test_mpi.sh
# The wheel, from the build above, installed where there is no compiler and run.
suite "wheel" scripts/wheel.sh --check
# The documentation in its fast build: every page and reference checked, nothing executed.
suite "documentation (fast build)" scripts/docs.sh --fast
echo "all tests passed in $(( (SECONDS - start) / 60 )) min $(( (SECONDS - start) % 60 )) s"
