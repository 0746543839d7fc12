"""The 2D steps and the defect scan share their rows among threads: every thread count gives
the same bits. The grids are large enough that the library wakes threads for them, with a row
count that the runs of 2 and of 3 threads cut at different places."""

import numpy as np
import pytest

import kestrane as K

threadpoolctl = pytest.importorskip("threadpoolctl")

NX, NY = 400, 256


def params(**overrides):
    p = K.ActiveNematicParams.default_test()
    p.nx, p.ny = NX, NY
    for name, value in overrides.items():
        setattr(p, name, value)
    return p


def start():
    rng = np.random.default_rng(11)
    q = K.QField2D.from_numpy(rng.uniform(-0.4, 0.4, (NX * NY, 2)), NX, NY, 1.0)
    phi = K.ScalarField2D.from_numpy(rng.uniform(-0.5, 0.5, NX * NY), NX, NY, 1.0)
    return q, phi


def stats_rows(stats):
    return [(s.time, s.mean_s, s.n_defects, s.n_plus, s.n_minus) for s in stats]


def dry(noise_amp):
    q, _ = start()
    q_end, stats = K.run_dry_active_nematic(q, params(noise_amp=noise_amp), 4, 2)
    return q_end.to_numpy(), stats_rows(stats)


def hydro():
    q, _ = start()
    q_end, stats = K.run_active_nematic_hydro(q, params(), 2, 1)
    return q_end.to_numpy(), stats_rows(stats)


def coupled():
    q, phi = start()
    q_end, phi_end, stats = K.run_bech(q, phi, params(), 2, 1)
    return q_end.to_numpy(), phi_end.to_numpy(), [(s.n_defects, s.mean_phi, s.phi_variance) for s in stats]


def scan():
    q, _ = start()  # disordered: a detection in many plaquettes
    return [(d.plaquette, d.angle, d.charge_sign) for d in K.scan_defects(q, 1.5)]


@pytest.mark.parametrize("run", [lambda: dry(0.0), lambda: dry(0.05), hydro, coupled, scan],
                         ids=["dry", "dry-noise", "hydro", "coupled", "scan"])
def test_every_thread_count_gives_the_same_bits(run):
    results = []
    for threads in (1, 2, 3):
        with threadpoolctl.threadpool_limits(threads):
            results.append(run())
    first = results[0]
    for other in results[1:]:
        for a, b in zip(first, other):
            if isinstance(a, np.ndarray):
                assert np.array_equal(a.view(np.uint64), b.view(np.uint64))
            else:
                assert a == b
