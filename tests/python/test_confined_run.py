"""ConfinedRun from Python: argument checks in order, the constants, the clock, the flow
cache, set_q/reset, defects against a NumPy re-derivation of the triangle winding and the
merge rule, walls at rest, the runaway report, Ctrl-C, the thread rules and the borrow
check."""

import gc
import math
import os
import re
import signal
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import kestrane
from kestrane import ConfinedRun, PlaneCurve, confined_mesh
from failures import internal_failure_text


@pytest.fixture(scope="module")
def mesh():
    # A small nephroid: about 650 vertices, a run builds in a fraction of a second.
    return confined_mesh(PlaneCurve.epitrochoid(2.0, 0.85, 30.0), h_bulk=2.0, h_min=0.4)


@pytest.fixture(autouse=True)
def _collect_runs_here():
    # A run caught in a reference cycle (a traceback, say) must be freed on this thread, not
    # by a collection that happens to run on some later test's worker thread.
    yield
    gc.collect()


@pytest.fixture
def run(mesh):
    return ConfinedRun(mesh, 10.0, 1.0, 8)


# ---- construction ----

BAD = [
    (dict(active_length=0.0), "active_length must be positive"),
    (dict(active_length=math.nan), "active_length must be positive"),
    (dict(active_length=math.inf), "active_length must be positive"),
    (dict(coherence_length=-1.0), "coherence_length must be positive"),
    (dict(resolution=0), "resolution must be positive"),
    (dict(picard=0, wall="x"), "picard must be at least 1"),
    (dict(wall="Bogus"), 'wall must be "noslip" or "freeslip", got "bogus"'),
    (dict(wall="x"), 'wall must be "noslip" or "freeslip", got "x"'),
    (dict(wall='A"b\\c\n'), 'wall must be "noslip" or "freeslip", got "a\\"b\\\\c\\n"'),
    (dict(wall="x", dt=0.0), 'wall must be "noslip" or "freeslip", got "x"'),
    (dict(dt=0.0), "dt must be positive and finite"),
    (dict(dt=math.nan), "dt must be positive and finite"),
    (dict(dt=math.inf), "dt must be positive and finite"),
    (dict(dt=-1e-4), "dt must be positive and finite"),
    # Non-finite values would run without complaint and give nothing useful.
    (dict(dt=math.nan, q_anchor=math.nan), "dt must be positive and finite"),
    (dict(q_anchor=math.nan, wall_h=math.nan), "q_anchor must be finite"),
    (dict(q_anchor=math.inf), "q_anchor must be finite"),
    (dict(wall_h=math.nan, cg_tol=math.nan), "wall_h must be finite and not negative"),
    (dict(wall_h=-0.1), "wall_h must be finite and not negative"),
    (dict(elastic_h=math.inf), "elastic_h must be finite and not negative"),
    (dict(cg_tol=math.nan, stokes_tol=math.nan), "cg_tol must be finite and not negative"),
    (dict(cg_tol=-1.0), "cg_tol must be finite and not negative"),
    (dict(stokes_tol=math.nan), "stokes_tol must be finite and not negative"),
    (dict(stokes_tol=math.inf), "stokes_tol must be finite and not negative"),
]


@pytest.mark.parametrize("changes, message", BAD)
def test_constructor_refuses_bad_arguments_in_order(mesh, changes, message):
    args = dict(active_length=10.0, coherence_length=1.0, resolution=8)
    args.update(changes)
    with pytest.raises(ValueError) as info:
        ConfinedRun(mesh, **args)
    assert str(info.value) == message


def test_a_wall_h_that_would_stop_the_flow_is_refused():
    # On a unit disc at element size 0.05 (smallest 0.025) nearly every vertex has an edge
    # shorter than the default wall_h: the wall list would take the whole interior.
    disc = confined_mesh(PlaneCurve.epitrochoid(1.0, 1.0, 1.0), h_bulk=0.05, h_min=0.025)
    interior = disc.n_vertices - disc.n_boundary
    with pytest.raises(ValueError) as info:
        ConfinedRun(disc, 10.0, 1.0, 8)
    text = str(info.value)
    assert re.match(rf"wall_h = 0\.05 would hold (\d+) of the {interior} interior vertices at rest", text)
    assert int(re.match(r"wall_h = 0\.05 would hold (\d+)", text).group(1)) > interior // 2
    assert f"this mesh's edges run from {disc.min_edge:.3e}".replace("e-0", "e-") in text
    assert text.endswith("or 0 to hold only the wall itself.")
    run = ConfinedRun(disc, 10.0, 1.0, 8, wall_h=0.0)
    assert run.wall_vertices == disc.n_boundary
    assert np.abs(run.velocity).max() > 0


def test_constructor_type_errors(mesh):
    with pytest.raises(TypeError):
        ConfinedRun("not a mesh", 10.0, 1.0, 8)
    with pytest.raises((TypeError, OverflowError)):
        ConfinedRun(mesh, 10.0, 1.0, -1)


def test_constants_properties_and_repr(mesh):
    run = ConfinedRun(mesh, 10.0, 1.0, 8, wall="NoSlip")
    p = run.params()
    assert list(p) == ["k_frank", "a_landau", "c_landau", "gamma", "lambda", "zeta", "eta", "rho",
                       "dt", "s0", "coherence_length", "q_anchor"]
    assert all(type(v) is float for v in p.values())
    assert p["zeta"] == 163.84 and p["dt"] == 1e-4 and p["s0"] == math.sqrt(2.0)
    assert p["k_frank"] == 16384.0 and p["eta"] == 128 * math.sqrt(10.0)
    assert p["coherence_length"] == 1.0 and p["q_anchor"] == 1.0
    assert math.sqrt(p["k_frank"] / p["zeta"]) == pytest.approx(10.0)
    assert run.wall == "noslip" and run.dt == 1e-4
    assert repr(run) == f"ConfinedRun(vertices={mesh.n_vertices}, wall=noslip, dt=1.00e-4, step=0, t=0.0000)"
    q = run.q
    assert q.shape == (mesh.n_vertices, 2) and q.dtype == np.float64
    np.testing.assert_allclose(run.order_parameter, np.sqrt(2 * (q ** 2).sum(1)))
    np.testing.assert_allclose(run.director_angle, 0.5 * np.arctan2(q[:, 1], q[:, 0]))
    assert np.all(run.director_angle >= -math.pi / 2) and np.all(run.director_angle <= math.pi / 2)
    assert run.mesh.n_vertices == mesh.n_vertices
    np.testing.assert_array_equal(run.mesh.vertices, mesh.vertices)


def test_local_sizes_and_vertex_lists(mesh):
    v, t = mesh.vertices, mesh.triangles
    h = np.full(len(v), np.inf)
    for a, b in ((0, 1), (1, 2), (2, 0)):
        length = np.linalg.norm(v[t[:, a]] - v[t[:, b]], axis=1)
        np.minimum.at(h, t[:, a], length)
        np.minimum.at(h, t[:, b], length)
    run = ConfinedRun(mesh, 10.0, 1.0, 8, wall_h=0.4, elastic_h=1.2)
    np.testing.assert_allclose(run.local_element_size, h, rtol=1e-14)
    nb = mesh.n_boundary
    interior = run.local_element_size[nb:]
    assert run.wall_vertices == nb + np.count_nonzero((interior > 0) & (interior < 0.4)) > nb
    assert run.elastic_mask_vertices == nb + np.count_nonzero((interior > 0) & (interior < 1.2))
    assert ConfinedRun(mesh, 10.0, 1.0, 8, elastic_mask=False).elastic_mask_vertices == 0
    assert run.diffusive_dt_limit == pytest.approx(100.0 * h.min() ** 2 / (4 * 16384.0), rel=1e-15)


# ---- clock, caches, stats ----

def test_step_clock(run):
    q0 = run.q
    run.step(0)
    np.testing.assert_array_equal(run.q, q0)
    assert run.n_steps == 0 and run.stats()["speed_max"] == 0.0
    run.step(3)
    assert run.n_steps == 3 and run.time == 3 * run.dt
    assert repr(run).endswith("step=3, t=0.0003)")
    s = run.stats()
    assert s["step"] == 3 and s["time"] == run.time
    assert s["worst_dq"] > 0 and s["courant"] > 0 and s["cg_iterations"] > 0 and s["stokes_iterations"] > 0


def test_fresh_stats(run):
    s = run.stats()
    assert list(s) == ["step", "time", "n_plus", "n_minus", "charge", "s_median", "speed_max",
                       "worst_dq", "courant", "cg_iterations", "stokes_iterations"]
    for key in ("step", "n_plus", "n_minus", "cg_iterations", "stokes_iterations"):
        assert type(s[key]) is int
    assert s["step"] == 0 and s["speed_max"] == 0.0 and s["worst_dq"] == 0.0 and s["courant"] == 0.0
    S = np.sort(run.order_parameter)
    assert s["s_median"] == S[len(S) // 2]


def test_velocity_is_cached(mesh):
    run = ConfinedRun(mesh, 10.0, 1.0, 8)
    u1 = run.velocity
    assert u1.shape == (mesh.n_vertices, 2) and np.abs(u1).max() > 0
    np.testing.assert_array_equal(run.velocity, u1)
    assert run.stats()["speed_max"] == pytest.approx(np.hypot(u1[:, 0], u1[:, 1]).max())

    # After a step the flow is the one the step solved, from the field at its start; a fresh
    # solve from the new field differs.
    run.step(1)
    after = run.velocity
    other = ConfinedRun(mesh, 10.0, 1.0, 8)
    other.set_q(run.q)
    assert np.abs(other.velocity - after).max() > 1e-9 * np.abs(after).max()
    np.testing.assert_array_equal(run.velocity, after)


# A step is a function of the field and the settings: reading the flow first, or resuming from
# the field with set_q, gives the bits of the run that carried on (two Picard passes, so that
# the pass that starts from the one before it is covered too).
@pytest.mark.parametrize("wall", ["noslip", "freeslip"])
@pytest.mark.parametrize("how", ["read the flow first", "resume with set_q"])
def test_a_step_depends_on_the_field_alone(mesh, wall, how):
    settings = dict(wall=wall, picard=2, stokes_tol=1e-12, cg_tol=1e-12)
    carried_on = ConfinedRun(mesh, 10.0, 1.0, 8, **settings)
    carried_on.step(1)
    start = carried_on.q
    carried_on.step(2)
    other = ConfinedRun(mesh, 10.0, 1.0, 8, **settings)
    if how == "read the flow first":
        other.velocity
        other.step(1)
        other.stream_function
    else:
        other.set_q(start)
    other.step(2)
    np.testing.assert_array_equal(other.q, carried_on.q)
    np.testing.assert_array_equal(other.velocity, carried_on.velocity)
    np.testing.assert_array_equal(other.stream_function, carried_on.stream_function)


def test_stream_function_goes_with_the_velocity(mesh):
    run = ConfinedRun(mesh, 10.0, 1.0, 8)
    psi = run.stream_function
    assert psi.shape == (mesh.n_vertices,) and psi.dtype == np.float64
    assert np.all(psi[: mesh.n_boundary] == 0.0) and np.abs(psi).max() > 0
    # The velocity is the rotated gradient: at the interior vertices, a least-squares plane
    # through each vertex's neighbours recovers it to the mesh's resolution.
    v, u = mesh.vertices, run.velocity
    t = mesh.triangles
    i = np.argmax(np.hypot(u[:, 0], u[:, 1]))
    ring = np.unique(t[np.any(t == i, axis=1)])
    d = v[ring] - v[i]
    g = np.linalg.lstsq(d, psi[ring] - psi[i], rcond=None)[0]
    np.testing.assert_allclose([-g[1], g[0]], u[i], rtol=0.2)


@pytest.mark.parametrize("wall", ["noslip", "freeslip"])
@pytest.mark.parametrize("full_stress", [True, False])
def test_walls_are_at_rest(mesh, wall, full_stress):
    run = ConfinedRun(mesh, 10.0, 1.0, 8, wall=wall, full_stress=full_stress)
    run.step(2)
    u = run.velocity
    assert np.all(u[: mesh.n_boundary] == 0.0)
    assert np.abs(u[mesh.n_boundary:]).max() > 0


def test_picard_passes_change_the_step(mesh):
    one = ConfinedRun(mesh, 10.0, 1.0, 8, picard=1)
    two = ConfinedRun(mesh, 10.0, 1.0, 8, picard=2)
    one.step(2)
    two.step(2)
    d = np.abs(one.q - two.q).max()
    assert 0 < d < 1e-2


# ---- replacing the field ----

def test_set_q_shape_and_anchoring(run, mesh):
    n = mesh.n_vertices
    with pytest.raises(ValueError, match=re.escape(f"expected shape ({n}, 2), got ({n}, 3)")):
        run.set_q(np.zeros((n, 3)))
    with pytest.raises(ValueError, match=re.escape(f"expected shape ({n}, 2), got (4, 2)")):
        run.set_q(np.zeros((4, 2)))
    run.step(1)
    q = np.full((n, 2), 0.25)
    run.set_q(q)
    got = run.q
    nb = mesh.n_boundary
    np.testing.assert_allclose(got[:nb], mesh.anchoring_q(1.0, math.sqrt(2.0)), atol=1e-14)
    np.testing.assert_array_equal(got[nb:], q[nb:])
    assert run.n_steps == 1 and run.stats()["speed_max"] == 0.0


def test_reset_reproducible(mesh):
    run = ConfinedRun(mesh, 10.0, 1.0, 8)
    run.step(2)
    run.reset(7)
    a = run.q
    assert run.n_steps == 0 and run.time == 0.0
    s = run.stats()
    assert s["worst_dq"] == 0.0 and s["courant"] == 0.0 and s["speed_max"] == 0.0
    assert s["cg_iterations"] > 0  # kept
    run.reset(7)
    np.testing.assert_array_equal(run.q, a)
    np.testing.assert_array_equal(ConfinedRun(mesh, 10.0, 1.0, 8, seed=7).q, a)
    assert np.abs(ConfinedRun(mesh, 10.0, 1.0, 8, seed=8).q - a).max() > 0.1


def test_relax_leaves_the_clock(run):
    run.step(1)
    first = run.relax(1, tol=1e-300)[1]
    steps, last = run.relax(20, tol=1e-300)
    assert (type(steps), type(last)) == (int, float)
    assert steps == 20 and 0 < last < first
    assert type(run.free_energy()) is float
    assert run.n_steps == 1 and run.stats()["speed_max"] == 0.0
    assert run.relax(0) == (0, math.inf)
    steps, last = run.relax(50, tol=1e300)
    assert steps == 1


# ---- defects ----

def oracle_defects(mesh, q, merge):
    """The triangle winding and the merge rule, re-derived in NumPy / plain Python."""
    v, t = mesh.vertices, mesh.triangles
    phi = np.arctan2(q[:, 1], q[:, 0])

    def wrap(d):
        return d - 2 * np.pi * np.trunc(d / (2 * np.pi) + np.copysign(0.5, d / (2 * np.pi)))

    p = phi[t]
    w = wrap(p[:, 1] - p[:, 0]) + wrap(p[:, 2] - p[:, 1]) + wrap(p[:, 0] - p[:, 2])
    a, b, c = v[t[:, 0]], v[t[:, 1]], v[t[:, 2]]
    cross = (b[:, 0] - a[:, 0]) * (c[:, 1] - a[:, 1]) - (b[:, 1] - a[:, 1]) * (c[:, 0] - a[:, 0])
    w = np.where(cross < 0, -w, w)
    x = w / (2 * np.pi)
    charge = np.trunc(x + np.copysign(0.5, x)).astype(int)
    centre = (a + b + c) / 3
    clusters = []
    for k in np.nonzero(charge)[0]:
        for cl in clusters:
            if cl[2] == charge[k] and np.hypot(*(centre[k] - cl[0] / cl[1])) < merge:
                cl[0] = cl[0] + centre[k]
                cl[1] += 1
                break
        else:
            clusters.append([centre[k].copy(), 1, int(charge[k])])
    return [(cl[0][0] / cl[1], cl[0][1] / cl[1], cl[2]) for cl in clusters], charge.sum()


@pytest.mark.parametrize("merge", [None, 0.0, 3.0, 1e9])
def test_defects_match_the_oracle(mesh, merge):
    run = ConfinedRun(mesh, 10.0, 1.0, 8, seed=3)
    run.step(2)
    want, raw = oracle_defects(mesh, run.q, 1.5 * mesh.max_edge if merge is None else merge)
    got = run.defects(merge)
    assert len(got) == len(want)
    for g, w in zip(got, want):
        assert type(g[2]) is int and g[2] == w[2]
        assert g[0] == pytest.approx(w[0], abs=1e-9) and g[1] == pytest.approx(w[1], abs=1e-9)
    if merge is None:
        s = run.stats()
        assert s["n_plus"] == sum(d[2] > 0 for d in got) and s["n_minus"] == sum(d[2] < 0 for d in got)
        assert s["charge"] == raw / 2
    if merge == 1e9:
        assert sorted(d[2] for d in got) == [-1, 1]


def test_two_nearby_cores_merge_and_opposite_signs_do_not(mesh):
    run = ConfinedRun(mesh, 10.0, 1.0, 8)
    v = mesh.vertices
    centre = v.mean(0)
    p0, p1 = centre + [-1.5, 0.2], centre + [1.5, -0.2]
    # Doubled angle winding once around each of two points: two +1/2 cores.
    phi = np.arctan2(*(v - p0).T[::-1]) + np.arctan2(*(v - p1).T[::-1])
    q = 0.7 * np.stack([np.cos(phi), np.sin(phi)], 1)
    run.set_q(q)
    inner = lambda ds: [d for d in ds if np.hypot(*(np.array(d[:2]) - centre)) < 6]
    apart = inner(run.defects(0.5))
    assert [d[2] for d in apart] == [1, 1]
    merged = inner(run.defects(5.0))
    assert len(merged) == 1 and merged[0][2] == 1
    assert np.hypot(*(np.array(merged[0][:2]) - (apart[0][:2] + np.array(apart[1][:2])) / 2)) < 1e-9
    # A +1/2 and a -1/2 core close together stay two defects under any merge distance.
    phi = np.arctan2(*(v - p0).T[::-1]) - np.arctan2(*(v - p1).T[::-1])
    run.set_q(0.7 * np.stack([np.cos(phi), np.sin(phi)], 1))
    assert sorted(d[2] for d in inner(run.defects(50.0))) == [-1, 1]


# ---- failures ----

def test_runaway_is_reported_and_the_run_survives(mesh):
    run = ConfinedRun(mesh, 10.0, 1.0, 8, dt=1.0)
    with pytest.raises(RuntimeError) as info:
        run.step(50)
    text = str(info.value)
    n = run.n_steps
    assert 1 <= n < 50
    assert text.startswith(f"the run went unstable at step {n} (t = {n:.4f}): S reached ")
    assert re.search(r"against an equilibrium s0 of 1\.4142, worst dQ ", text)
    assert re.search(r"The worst vertex is \d+ at \(-?\d+\.\d{3}, -?\d+\.\d{3}\), local h \d+\.\d{4}, (on|off) "
                     rf"the wall; \d+ of {mesh.n_vertices} vertices are above 2 s0\. "
                     r"Reduce dt, or raise h_min when meshing\.$", text)
    with pytest.raises(RuntimeError):
        run.step(1)
    assert run.n_steps == n + 1


@pytest.fixture
def _sigint_raises():
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    signal.signal(signal.SIGINT, previous)


@pytest.mark.parametrize("long_call", [lambda r: r.step(10 ** 9), lambda r: r.relax(10 ** 9, tol=0.0)],
                         ids=["step", "relax"])
def test_ctrl_c_stops_between_steps(mesh, _sigint_raises, long_call):
    run = ConfinedRun(mesh, 10.0, 1.0, 8)
    sender = subprocess.Popen(["sh", "-c", f"sleep 0.3; kill -INT {os.getpid()}"])
    start = time.monotonic()
    try:
        with pytest.raises(KeyboardInterrupt):
            long_call(run)
    finally:
        sender.wait()
    assert time.monotonic() - start < 5.0
    n = run.n_steps
    assert run.time == n * run.dt
    assert np.all(np.isfinite(run.q))
    run.step(1)
    assert run.n_steps == n + 1


def test_ctrl_c_reaches_inside_one_endless_step(mesh, _sigint_raises):
    # Picard passes without end: the stop lands between passes or solver iterations, and the
    # run is left as its last whole step left it.
    run = ConfinedRun(mesh, 10.0, 1.0, 8, picard=2 ** 62)
    q0, stats0 = run.q, run.stats()
    sent = []

    def send():
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    timer = threading.Timer(0.3, send)
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            run.step(1)
    finally:
        timer.join()
    assert time.monotonic() - sent[0] < 1.0
    np.testing.assert_array_equal(run.q, q0)
    assert run.stats() == stats0 and run.n_steps == 0


def test_other_threads_run_during_step(mesh):
    gc.collect()
    run = ConfinedRun(mesh, 10.0, 1.0, 8)
    counter = [0]
    stop = threading.Event()

    def spin():
        while not stop.is_set():
            counter[0] += 1

    worker = threading.Thread(target=spin)
    worker.start()
    try:
        before = counter[0]
        run.step(200)
        during = counter[0] - before
    finally:
        stop.set()
        worker.join()
    assert during > 1000


def test_calls_from_another_thread_fail(run):
    # Runs of earlier tests left in reference cycles must not be collected on the workers.
    gc.collect()
    seen = []
    worker = threading.Thread(target=lambda: seen.append(internal_failure_text(lambda: run.stats())))
    worker.start()
    worker.join()
    assert seen and "kestrane::confined_run::PyConfinedRun is unsendable, but sent to another thread" in seen[0]
    for call in (lambda: run.q, lambda: run.step(1), lambda: repr(run), lambda: run.velocity,
                 lambda: run.save_vtk("elsewhere.vtu"), lambda: run.step("not a count")):
        out = []
        worker = threading.Thread(target=lambda: out.append(internal_failure_text(call)))
        worker.start()
        worker.join()
        assert out and "unsendable" in out[0]
    assert run.n_steps == 0


def test_dropped_on_another_thread_reports_and_leaks(mesh):
    gc.collect()
    box = []
    worker = threading.Thread(target=lambda: box.append(ConfinedRun(mesh, 10.0, 1.0, 8)))
    worker.start()
    worker.join()
    seen = []
    previous = sys.unraisablehook
    sys.unraisablehook = lambda info: seen.append(str(info.exc_value))
    try:
        box.clear()
    finally:
        sys.unraisablehook = previous
    assert seen == ["kestrane::confined_run::PyConfinedRun is unsendable, but is being dropped on another thread"]


def test_second_call_during_a_step_is_refused(mesh):
    # A signal handler runs inside the step's stop check, with the step still borrowing the run.
    run = ConfinedRun(mesh, 10.0, 1.0, 8)
    seen = []

    def handler(signum, frame):
        try:
            run.stats()
        except RuntimeError as err:
            seen.append(str(err))

    previous = signal.signal(signal.SIGUSR1, handler)
    timer = threading.Timer(0.1, os.kill, (os.getpid(), signal.SIGUSR1))
    try:
        timer.start()
        run.step(2000)
        timer.join()
    finally:
        signal.signal(signal.SIGUSR1, previous)
    assert seen == ["Already mutably borrowed"]
    assert run.n_steps == 2000
