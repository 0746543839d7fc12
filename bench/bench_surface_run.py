"""SurfaceRun against ConfinedRun at about 10k vertices, in one process (CPU time).

A step of each (the flow solve and the Q update): the sphere (icosphere, 10242 vertices)
against the 12k-vertex nephroid the confined benchmarks use, each as time per step per
vertex and their ratio. The goal is a surface step at most twice a confined one per vertex.

Run: PYTHONPATH=build/dev python3 bench/bench_surface_run.py [--reps 3] [--steps 20]
"""

import argparse
import statistics
import time

import kestrane
import kestrane_surfaces as ks

WALL = (2.0, 0.85, 60.0)


def cpu_per_step(run, steps, reps):
    run.step(2)  # first-step work (a cached flow, the factorisations) stays out of the timing
    times = []
    for _ in range(reps):
        t = time.process_time()
        run.step(steps)
        times.append((time.process_time() - t) / steps)
    return statistics.median(times)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--reps", type=int, default=3)
    ap.add_argument("--steps", type=int, default=20)
    args = ap.parse_args()

    sphere = ks.SurfaceMesh.icosphere(30.0, 5)
    t = time.process_time()
    surface = ks.SurfaceRun(sphere, 10.0, 1.0)
    surface_build = time.process_time() - t
    s_step = cpu_per_step(surface, args.steps, args.reps)

    nephroid = kestrane.confined_mesh(kestrane.PlaneCurve.epitrochoid(*WALL), h_bulk=0.8, h_min=0.3)
    t = time.process_time()
    confined = kestrane.ConfinedRun(nephroid, 10.0, 1.0, 8)
    confined_build = time.process_time() - t
    c_step = cpu_per_step(confined, args.steps, args.reps)

    per_s = s_step / sphere.n_vertices
    per_c = c_step / nephroid.n_vertices
    print(f"SurfaceRun   {sphere.n_vertices:6d} vertices: build {surface_build:.3f} s, step {1e3 * s_step:.2f} ms "
          f"({1e6 * per_s:.3f} us/vertex)")
    print(f"ConfinedRun  {nephroid.n_vertices:6d} vertices: build {confined_build:.3f} s, step {1e3 * c_step:.2f} ms "
          f"({1e6 * per_c:.3f} us/vertex)")
    print(f"ratio surface / confined per vertex: {per_s / per_c:.2f} (goal: at most 2)")


if __name__ == "__main__":
    main()
