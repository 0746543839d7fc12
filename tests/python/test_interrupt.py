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


def test_dry_run_stops_on_sigint_with_arguments_intact(params):
    q0 = kestrane.QField2D.random_perturbation(params.nx, params.ny, params.dx, 0.001, 42)
    before = q0.to_numpy()
    sender = _interrupt_after(0.3)
    start = time.monotonic()
    try:
        with pytest.raises(KeyboardInterrupt):
            kestrane.run_dry_active_nematic(q0, params, 10**7, 0)
    finally:
        sender.wait()
    assert time.monotonic() - start < 5.0
    np.testing.assert_array_equal(q0.to_numpy(), before)
    # Still usable, and a run without a signal is unchanged by the poll.
    q1, _ = kestrane.run_dry_active_nematic(q0, params, 3, 0)
    q2, _ = kestrane.run_dry_active_nematic(q0, params, 3, 0)
    np.testing.assert_array_equal(q1.to_numpy(), q2.to_numpy())
