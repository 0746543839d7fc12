"""KESTRANE_SIMD caps the vector builds of every family of loops, and every build gives the
same bits. Each case runs in a fresh interpreter, since the cap is read once per process."""

import json
import os
import subprocess
import sys

import pytest

import kestrane

LEVELS = ["portable", "avx2", "avx512"]
# Families with an AVX-512 build; the others stop at AVX2.
UP_TO_AVX512 = ["grid3d_steps", "grid2d_flow", "grid2d_rk4", "random_stream", "confined_lanes"]
UP_TO_AVX2 = ["grid2d_scan"]


def processor_widest():
    """The widest level this processor has, read from the kernel's own report of its flags."""
    try:
        with open("/proc/cpuinfo") as f:
            flags = next(line for line in f if line.startswith("flags")).split()
    except (OSError, StopIteration):
        pytest.skip("no /proc/cpuinfo flags to check the choice against")
    if "avx512f" in flags:
        return "avx512"
    return "avx2" if "avx2" in flags else "portable"


def run_python(code, cap):
    env = dict(os.environ)
    env.pop("KESTRANE_SIMD", None)
    if cap is not None:
        env["KESTRANE_SIMD"] = cap
    env["PYTHONPATH"] = os.pathsep.join(
        [os.path.dirname(kestrane.__file__), env.get("PYTHONPATH", "")])
    env["OMP_NUM_THREADS"] = "2"
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True,
                          text=True, timeout=300)


def lower(a, b):
    return LEVELS[min(LEVELS.index(a), LEVELS.index(b))]


@pytest.mark.parametrize("cap", [None, "", "portable", "avx2", "avx512"])
def test_every_family_runs_the_widest_build_the_cap_and_processor_allow(cap):
    done = run_python("import json, kestrane; print(json.dumps(kestrane._simd_builds()))", cap)
    assert done.returncode == 0, done.stderr
    builds = json.loads(done.stdout)
    allowed = lower(cap or "avx512", processor_widest())
    assert builds["cap"] == (cap or "avx512")
    assert builds["widest"] == allowed
    for family in UP_TO_AVX512:
        assert builds[family] == allowed, family
    for family in UP_TO_AVX2:
        assert builds[family] == lower(allowed, "avx2"), family


@pytest.mark.parametrize("value", ["AVX2", "sse", "avx2 "])
def test_an_unknown_cap_is_refused_at_import(value):
    done = run_python("import kestrane", value)
    assert done.returncode != 0
    assert (f"ImportError: KESTRANE_SIMD must be portable, avx2 or avx512 (or unset), "
            f"not '{value}'") in done.stderr


# Small runs through every family's vector loops: the 3D dry step (two steps in one sweep and
# one alone), the 3D coupled run, the 2D flow and relaxation, the defect counts of the 2D
# snapshots, the mesher (its random stream and screening) and a confined run.
RUNS = r"""
import hashlib, tempfile, numpy as np, kestrane as K
digest = hashlib.sha256()
def add(a):
    digest.update(np.ascontiguousarray(np.asarray(a, dtype=np.float64)).tobytes())
rng = np.random.default_rng(4)
names = ("nx ny nz dx dt k_r gamma_r zeta_eff eta a_landau c_landau b_landau lambda_ k_l gamma_l "
         "xi_l chi_ms kappa_ch a_ch b_ch m_l chi_a b0 omega_b noise_amp epsilon_a e0 omega_e").split()
base = K.ActiveNematicParams3D.default_test()
values = {name: getattr(base, name, 0.0) for name in names}
values.update(nx=5, ny=6, nz=13, b_landau=-0.4, chi_a=0.3, omega_b=2.0)
p3 = K.ActiveNematicParams3D(**values)
q3 = K.QField3D.from_numpy(rng.uniform(-0.3, 0.3, (5 * 6 * 13, 5)), 5, 6, 13, 1.0)
phi3 = K.ScalarField3D.from_numpy(rng.uniform(-0.5, 0.5, 5 * 6 * 13), 5, 6, 13, 1.0)
with tempfile.TemporaryDirectory() as out:
    add(K.run_dry_active_nematic_3d(q3, p3, 3, 0, out, False)[0].q)
    q_end, phi_end, _ = K.run_bech_3d(q3, phi3, p3, 2, 0, out, False)
    add(q_end.q); add(phi_end.phi)
p2 = K.ActiveNematicParams.default_test()
p2.nx, p2.ny = 9, 14
q2 = K.QField2D.from_numpy(rng.uniform(-0.3, 0.3, (9 * 14, 2)), 9, 14, p2.dx)
add(K.run_active_nematic_hydro(q2, p2, 2, 0)[0].to_numpy())
q_dry, stats = K.run_dry_active_nematic(q2, p2, 2, 1)
add(q_dry.to_numpy()); add([(s.n_plus, s.n_minus) for s in stats])
mesh = K.confined_mesh(K.PlaneCurve.epitrochoid(2.0, 0.85, 8.0), h_bulk=0.9, h_min=0.3, seed=3)
add(mesh.vertices); add(mesh.triangles)
run = K.ConfinedRun(mesh, 10.0, 1.0, 8)
run.step(2)
add(run.q); add(run.velocity)
print(digest.hexdigest())
"""


def test_every_cap_gives_the_same_bits():
    digests = {}
    for cap in LEVELS:
        done = run_python(RUNS, cap)
        assert done.returncode == 0, done.stderr
        digests[cap] = done.stdout.strip()
    assert len(set(digests.values())) == 1, digests
