"""The Quick start: a dry active nematic from a small random field, then its observables."""

import kestrane, numpy as np

p = kestrane.ActiveNematicParams.default_test()
q0 = kestrane.QField2D.random_perturbation(p.nx, p.ny, p.dx, 0.001, 42)
q, stats = kestrane.run_dry_active_nematic(q0, p, 5000, 100)
S = np.array(q.order_param()).reshape(p.nx, p.ny)

print(p)
print("initial:", q0)
print("final:  ", q)
print(f"{len(stats)} snapshots; first {stats[0]}, last {stats[-1]}")
print(f"S over the grid: min {S.min():.4f}, mean {S.mean():.4f}, max {S.max():.4f}")
