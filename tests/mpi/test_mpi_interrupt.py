"""Ctrl-C on rank 0 of a run under mpirun ends the run on every rank."""

import os
import shutil
import signal
import subprocess
import sys
import time

import pytest

from conftest import COMM


def mpirun_command(n):
    """mpirun for n ranks on this machine, whatever its core count, also as root."""
    mpirun = shutil.which("mpirun")
    if mpirun is None:
        pytest.skip("no mpirun")
    command = [mpirun, "-np", str(n)]
    version = subprocess.run([mpirun, "--version"], capture_output=True, text=True, timeout=30)
    if "Open MPI" in version.stdout + version.stderr:
        command += ["--oversubscribe"]
        if os.geteuid() == 0:
            command += ["--allow-run-as-root"]
    return command


def clean_environment():
    """This process's environment without what MPI set up for it as a rank of its own: an
    mpirun started with those variables would take itself for a part of this job."""
    return {k: v for k, v in os.environ.items()
            if not k.startswith(("OMPI_", "PMIX_", "PMI_", "HYDRA_", "OPAL_")) or k.startswith("OMPI_MCA_")}


@pytest.mark.skipif(COMM.size > 1, reason="starts its own ranks; run from one process")
def test_ctrl_c_on_rank_0_ends_every_rank(tmp_path):
    pid_file = tmp_path / "rank0.pid"
    child = os.path.join(os.path.dirname(__file__), "interrupt_child.py")
    proc = subprocess.Popen(mpirun_command(2) + [sys.executable, child, str(tmp_path), str(pid_file)],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            env=clean_environment())
    try:
        deadline = time.monotonic() + 60
        while not pid_file.exists():
            assert proc.poll() is None, proc.stdout.read()
            assert time.monotonic() < deadline, "rank 0 did not start"
            time.sleep(0.05)
        time.sleep(0.5)  # well into the stepping
        os.kill(int(pid_file.read_text()), signal.SIGINT)
        output, _ = proc.communicate(timeout=60)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.communicate()
    assert "rank 0 interrupted" in output and "rank 1 interrupted" in output, output
    assert proc.returncode == 0, output
