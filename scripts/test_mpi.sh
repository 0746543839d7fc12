#!/usr/bin/env bash
# The tests of the MPI part: on one rank (plain pytest, which also starts its own mpirun for
# the Ctrl-C test), then under mpirun on 2 and 3 ranks, oversubscribed when the machine has
# fewer cores. Rank 0 reports; the other ranks' output is kept in build/mpi-logs and shown when
# the run fails. Every run has a time limit, so a hang fails instead of stalling. Says so
# plainly, and passes, when the MPI part is not installed.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/python_env.sh

if ! command -v mpirun >/dev/null || ! python3 -c 'import mpi4py.MPI, kestrane_mpi' 2>/dev/null; then
    echo "MPI tests SKIPPED: mpirun, mpi4py or kestrane_mpi is missing (scripts/setup.sh --mpi installs them)"
    exit 0
fi

mpirun_flags=()
if mpirun --version 2>&1 | grep -q "Open MPI"; then
    mpirun_flags+=(--oversubscribe)
    [ "$(id -u)" -eq 0 ] && mpirun_flags+=(--allow-run-as-root)
    # Containers often forbid the cross-process reads of the shared-memory transport.
    export OMPI_MCA_btl_vader_single_copy_mechanism=none
fi
logs="$PWD/build/mpi-logs"
mkdir -p "$logs"

cd tests/mpi
echo "MPI tests on 1 rank"
timeout -k 10 120 python3 -m pytest -q -p no:cacheprovider .
for n in 2 3; do
    echo "MPI tests on $n ranks"
    rm -f "$logs"/rank-*.log
    # Open MPI and MPICH name the rank differently; either reaches the ranks' environment.
    if ! timeout -k 10 120 mpirun -np "$n" "${mpirun_flags[@]}" bash -c '
            rank=${OMPI_COMM_WORLD_RANK:-${PMI_RANK:-0}}
            if [ "$rank" = 0 ]; then exec "$@"; fi
            exec "$@" >"'"$logs"'/rank-$rank.log" 2>&1' _ \
            python3 -m pytest -q --color=no -p no:cacheprovider test_mpi_runs.py test_mpi_progress.py \
            test_mpi_from_files.py; then
        for log in "$logs"/rank-*.log; do
            [ -e "$log" ] && { echo "--- $(basename "$log" .log)"; cat "$log"; }
        done
        exit 1
    fi
done
