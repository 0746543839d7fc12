"""Defect density against activity
===============================

Defect density against activity in 2D active turbulence: a parameter sweep on Dask.

Each task is one hydrodynamic run (one activity, one seed) with thermal noise: the seed keys
both the random starting field and the run's noise, so the realisations of one activity are
independent and their spread is the error bar. The grid runs hold the
interpreter lock, so the local cluster has one single-threaded worker process per core.
`--scheduler ADDRESS` connects to a running cluster instead (for example one started by
dask-jobqueue on a batch system); the script is otherwise the same.

The picture shows the steady-state defect density against activity, with error bars over
seeds, and the fitted power law rho ~ zeta^alpha.

Every task runs through TaskBoundary, which hands an internal failure of the library back
to the client as a RuntimeError instead of leaving the task pending on its worker.

Usage::

    python3 examples/sweep_activity.py [--scheduler ADDRESS] [--workers N]
                                       [--seeds N] [--steps N] [--grid N] [--noise A]
                                       [output.png]

Needs the optional extra: ``pip install .[sweep]``
"""

from __future__ import annotations

import argparse
import functools
import os
import sys
from pathlib import Path
from typing import Any, Callable, Generic, NamedTuple, TypeVar

import numpy as np

import kestrane

# One snapshot as plain numbers: (time, mean_s, n_defects, n_plus, n_minus, defect_density).
Snapshot = tuple[float, float, int, int, int, float]


class Task(NamedTuple):
    zeta: float
    seed: int
    grid: int
    n_steps: int
    snap_every: int
    noise_amp: float = 0.01


R = TypeVar("R")


def is_internal_failure(err: BaseException) -> bool:
    """True for kestrane_runtime.InternalFailure, the library's report of a failed internal check."""
    return (type(err).__module__, type(err).__name__) == ("kestrane_runtime", "InternalFailure")


class TaskBoundary(Generic[R]):
    """`fn` as a task for a process pool or a task scheduler.

    kestrane_runtime.InternalFailure derives from BaseException, so that an `except Exception`
    in the caller's code does not swallow it; but task runners only hand `Exception`s back
    to the client. A Dask worker prints the traceback and never completes the task (the
    client waits for ever), and multiprocessing.Pool loses its worker and the task with it.
    At the task's edge the failure becomes a RuntimeError carrying the same message, which
    travels back as the task's result like any other error. A class rather than a closure, so
    that plain pickle (multiprocessing) can send it as well as Dask can.
    """

    def __init__(self, fn: Callable[..., R]) -> None:
        self.fn = fn
        functools.update_wrapper(self, fn)

    def __call__(self, *args: Any, **kwargs: Any) -> R:
        try:
            return self.fn(*args, **kwargs)
        except BaseException as err:
            if is_internal_failure(err):
                raise RuntimeError(f"kestrane internal failure: {err}") from err
            raise


def run_one(task: Task) -> list[Snapshot]:
    """One hydrodynamic run on a fresh random field, with the noise of its seed; the
    statistics as plain tuples."""
    p = kestrane.ActiveNematicParams.default_test()
    p.nx = task.grid
    p.ny = task.grid
    p.zeta_eff = task.zeta
    p.noise_amp = task.noise_amp
    q0 = kestrane.QField2D.random_perturbation(p.nx, p.ny, p.dx, 0.01, task.seed)
    _, stats = kestrane.run_active_nematic_hydro(q0, p, task.n_steps, task.snap_every,
                                                 seed=task.seed)
    return [(s.time, s.mean_s, s.n_defects, s.n_plus, s.n_minus, s.defect_density) for s in stats]


def make_client(scheduler: str | None, workers: int | None) -> Any:
    from dask.distributed import Client, LocalCluster

    if scheduler:
        return Client(scheduler)
    cluster = LocalCluster(n_workers=workers or os.cpu_count() or 1, threads_per_worker=1,
                           processes=True, dashboard_address=None)
    return Client(cluster)


def sweep(client: Any, tasks: list[Any], run: Callable[[Any], Any] = run_one) -> list[Any]:
    """Runs `run` on every task on the cluster, one task each, and returns the results in task
    order. A task that fails raises its error here, an internal failure as a RuntimeError."""
    import cloudpickle  # type: ignore[import-untyped]

    # Imported as a module (not run as a script), this file is not on the workers' path:
    # send its functions by value.
    module = sys.modules[__name__]
    if __name__ != "__main__":
        cloudpickle.register_pickle_by_value(module)
    futures = client.map(TaskBoundary(run), tasks, pure=False)
    return list(client.gather(futures))


def steady_density(stats: list[Snapshot]) -> float:
    """Mean defect density over the second half of the snapshots."""
    tail = stats[len(stats) // 2:]
    return float(np.mean([s[5] for s in tail]))


def main(argv: list[str] | None = None) -> None:
    parser = argparse.ArgumentParser(description="Defect density against activity")
    parser.add_argument("--scheduler", help="address of a running Dask scheduler")
    parser.add_argument("--workers", type=int, help="local worker processes (default: cores)")
    parser.add_argument("--seeds", type=int, default=3)
    parser.add_argument("--steps", type=int, default=4000)
    parser.add_argument("--grid", type=int, default=64)
    parser.add_argument("--noise", type=float, default=0.01, help="noise_amp of every run")
    parser.add_argument("output", nargs="?", default="out/sweep_activity.png")
    args = parser.parse_args(argv)

    zetas = [2.0, 3.0, 4.5, 6.5, 9.0]
    tasks = [Task(z, seed, args.grid, args.steps, max(args.steps // 40, 1), args.noise)
             for z in zetas for seed in range(1, args.seeds + 1)]
    with make_client(args.scheduler, args.workers) as client:
        results = sweep(client, tasks)

    density = np.array([steady_density(r) for r in results]).reshape(len(zetas), args.seeds)
    mean = density.mean(axis=1)
    err = density.std(axis=1, ddof=1) if args.seeds > 1 else np.zeros_like(mean)
    fit = mean > 0
    alpha, log_c = (np.polyfit(np.log(np.array(zetas)[fit]), np.log(mean[fit]), 1)
                    if fit.sum() >= 2 else (float("nan"), float("nan")))
    for z, m, e in zip(zetas, mean, err):
        print(f"zeta = {z:5.2f}: rho_d = {m:.4e} +- {e:.1e}")
    print(f"fitted exponent: rho_d ~ zeta^{alpha:.3f}")

    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, ax = plt.subplots(figsize=(5, 4))
    ax.errorbar(zetas, mean, yerr=err, fmt="o", capsize=3, label="runs (mean, std over seeds)")
    if np.isfinite(alpha):
        line = np.linspace(min(zetas), max(zetas), 50)
        ax.plot(line, np.exp(log_c) * line**alpha, "-", label=f"fit: exponent {alpha:.2f}")
    ax.set_xscale("log")
    ax.set_yscale("log")
    ax.set_xlabel("activity zeta_eff")
    ax.set_ylabel("steady defect density")
    ax.legend()
    out = Path(args.output)
    out.parent.mkdir(parents=True, exist_ok=True)
    fig.tight_layout()
    fig.savefig(out, dpi=120)
    print("wrote", out)


if __name__ == "__main__":
    main()
