"""Long runs answer Ctrl-C between steps and leave their arguments usable."""

import os
import signal
import subprocess
import time

import numpy as np
import pytest

import kestrane


@pytest.fixture(autouse=True)
def _sigint_raises():
    # A process started in the background may inherit SIGINT as ignored.
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    signal.signal(signal.SIGINT, previous)


def _interrupt_after(seconds):
    # From another process: the run holds the interpreter lock, so no Python thread of
    # ours could send it.
    return subprocess.Popen(["sh", "-c", f"sleep {seconds}; kill -INT {os.getpid()}"])


def _runs(params):
    q0 = kestrane.QField2D.random_perturbation(params.nx, params.ny, params.dx, 0.001, 42)
    phi0 = kestrane.ScalarField2D.uniform(params.nx, params.ny, params.dx, 0.1)
    return {
        "dry": (lambda n: kestrane.run_dry_active_nematic(q0, params, n, 0), (q0,)),
        "hydro": (lambda n: kestrane.run_active_nematic_hydro(q0, params, n, 0), (q0,)),
        "bech": (lambda n: kestrane.run_bech(q0, phi0, params, n, 0), (q0, phi0)),
    }


@pytest.mark.parametrize("kind", ["dry", "hydro", "bech"])
def test_run_stops_on_sigint_with_arguments_intact(params, kind):
    run, arguments = _runs(params)[kind]
    before = [a.to_numpy() for a in arguments]
    sender = _interrupt_after(0.3)
    start = time.monotonic()
    try:
        with pytest.raises(KeyboardInterrupt):
            run(10**7)
    finally:
        sender.wait()
    assert time.monotonic() - start < 5.0
    for a, b in zip(arguments, before):
        np.testing.assert_array_equal(a.to_numpy(), b)
    # Still usable, and a run without a signal is unchanged by the poll.
    first, second = run(3), run(3)
    np.testing.assert_array_equal(first[0].to_numpy(), second[0].to_numpy())
    np.testing.assert_array_equal(first[-2].to_numpy(), second[-2].to_numpy())
