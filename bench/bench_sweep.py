"""Throughput of the activity sweep on a two-worker Dask cluster against the same tasks run
one after another in this process.

Usage: python3 bench/bench_sweep.py [--tasks 8] [--grid 128] [--steps 1000] [--workers 2]
"""

from __future__ import annotations

import argparse
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "examples"))
import sweep_activity as sweep  # noqa: E402


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tasks", type=int, default=8)
    parser.add_argument("--grid", type=int, default=128)
    parser.add_argument("--steps", type=int, default=1000)
    parser.add_argument("--workers", type=int, default=2)
    args = parser.parse_args()

    tasks = [sweep.Task(2.0 + 0.5 * (i % 4), i, args.grid, args.steps, args.steps // 10)
             for i in range(args.tasks)]
    with sweep.make_client(None, args.workers) as client:
        sweep.sweep(client, tasks[:args.workers])  # workers warm: imports, first plans
        t0 = time.perf_counter()
        parallel = sweep.sweep(client, tasks)
        t_parallel = time.perf_counter() - t0

    t0 = time.perf_counter()
    serial = [sweep.run_one(task) for task in tasks]
    t_serial = time.perf_counter() - t0

    assert parallel == serial, "the cluster's results differ from the in-process ones"
    print(f"{args.tasks} tasks of {args.grid}x{args.grid}, {args.steps} steps each")
    print(f"  serial, one process:      {t_serial:7.3f} s")
    print(f"  Dask, {args.workers} worker processes: {t_parallel:7.3f} s")
    print(f"  throughput ratio:          {t_serial / t_parallel:7.2f}")


if __name__ == "__main__":
    main()
