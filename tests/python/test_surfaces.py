"""The surface family: meshes, operators against the sphere's spectra, holonomy charges,
surface Stokes flow against its spherical-harmonic solution, and the run's conventions."""

import copy
import gc
import math
import os
import pickle
import signal
import subprocess
import threading
import time

import numpy as np
import pytest
from failures import internal_failure_text

ks = pytest.importorskip("kestrane_surfaces")
sparse = pytest.importorskip("scipy.sparse")
linalg = pytest.importorskip("scipy.sparse.linalg")

SurfaceMesh, SurfaceRun = ks.SurfaceMesh, ks.SurfaceRun


# ---- meshes ----------------------------------------------------------------------------

@pytest.mark.parametrize("mesh, chi", [
    (SurfaceMesh.icosphere(1.0, 2), 2),
    (SurfaceMesh.ellipsoid(1.0, 0.6, 1.5, 2), 2),
    (SurfaceMesh.torus(2.0, 0.6, 30, 12), 0),
], ids=["sphere", "ellipsoid", "torus"])
def test_builders_and_topology(mesh, chi):
    assert mesh.euler_characteristic == chi
    assert mesh.n_vertices - mesh.n_edges + mesh.n_triangles == chi
    assert mesh.vertices.shape == (mesh.n_vertices, 3) and mesh.triangles.shape == (mesh.n_triangles, 3)
    v, t = mesh.vertices, mesh.triangles
    cross = np.cross(v[t[:, 1]] - v[t[:, 0]], v[t[:, 2]] - v[t[:, 0]])
    assert mesh.area == pytest.approx(0.5 * np.linalg.norm(cross, axis=1).sum(), rel=1e-12)
    # Outward: the signed volume is positive.
    assert np.einsum("ij,ij->", v[t[:, 0]], cross) > 0.0


def test_icosphere_counts_and_area():
    m = SurfaceMesh.icosphere(2.0, 4)
    assert m.n_vertices == 10 * 4 ** 4 + 2
    assert np.allclose(np.linalg.norm(m.vertices, axis=1), 2.0)
    assert m.area == pytest.approx(16.0 * math.pi, rel=5e-3)


def _broken(kind):
    m = SurfaceMesh.icosphere(1.0, 0)
    v, t = m.vertices.copy(), m.triangles.copy()
    if kind == "open":
        t = t[:-1]
    elif kind == "flipped":
        t[3, [0, 1]] = t[3, [1, 0]]
    elif kind == "fin":
        # A closed fin of two triangles on the edge of triangle 0, toward a new vertex.
        v = np.vstack([v, [[3.0, 3.0, 3.0]]])
        t = np.vstack([t, [[t[0, 0], t[0, 1], 12]], [[t[0, 1], t[0, 0], 12]]])
    elif kind == "pinched":
        v = np.vstack([v, v[1:] + [3.0, 0.0, 0.0]])
        other = np.where(t == 0, 0, t + 11)
        t = np.vstack([t, other])
    elif kind == "unused":
        v = np.vstack([v, [[5.0, 5.0, 5.0]]])
    elif kind == "repeated":
        t[0, 1] = t[0, 0]
    elif kind == "out of range":
        t[2, 2] = 40
    elif kind == "not finite":
        v[4, 1] = np.nan
    return v, t


@pytest.mark.parametrize("kind, message", [
    ("open", r"not closed: edge \(\d+, \d+\) belongs to one triangle only"),
    ("flipped", r"not consistently oriented: edge \(\d+, \d+\) runs the same way in triangles \d+ and \d+"),
    ("fin", r"not manifold: edge \(\d+, \d+\) is shared by 4 triangles"),
    ("pinched", r"not manifold at vertex 0"),
    ("unused", r"vertex 12 belongs to no triangle"),
    ("repeated", r"triangle 0 repeats a vertex"),
    ("out of range", r"triangle 2 names vertex 40, beyond the 12 vertices"),
    ("not finite", r"vertex 4 has a non-finite coordinate"),
])
def test_bad_surfaces_are_refused_naming_the_fault(kind, message):
    v, t = _broken(kind)
    with pytest.raises(ValueError, match=message):
        SurfaceMesh(v, t)


def test_bad_arrays_are_refused():
    m = SurfaceMesh.icosphere(1.0, 0)
    with pytest.raises(ValueError, match=r"vertices must have shape \(n, 3\)"):
        SurfaceMesh(m.vertices[:, :2], m.triangles)
    with pytest.raises(ValueError, match="not a vertex index"):
        SurfaceMesh(m.vertices, m.triangles + 0.5)
    with pytest.raises(ValueError, match="r must be smaller than R"):
        SurfaceMesh.torus(1.0, 2.0)


def test_mesh_pickles_and_copies():
    m = SurfaceMesh.torus(2.0, 0.5, 20, 8)
    for other in (pickle.loads(pickle.dumps(m)), copy.deepcopy(m)):
        np.testing.assert_array_equal(other.vertices, m.vertices)
        np.testing.assert_array_equal(other.triangles, m.triangles)
        assert other.euler_characteristic == 0 and repr(other) == repr(m)


# ---- operators against the sphere's spectra -----------------------------------------------

def _matrix(triplets, n):
    rows, cols, values = triplets
    return sparse.csc_matrix((values, (rows, cols)), shape=(n, n))


def _lowest(stiffness, mass, k):
    # A few more than wanted, from a fixed start, so a multiplet is never cut short.
    v0 = np.ones(stiffness.shape[0])
    values = linalg.eigsh(stiffness, k=k + 8, M=sparse.diags(mass), sigma=-0.1, which="LM", v0=v0)[0]
    return np.sort(values)[:k]


def _spectra(subdivisions, radius):
    m = SurfaceMesh.icosphere(radius, subdivisions)
    s, mass, c = m.operators(spin=2)
    n = m.n_vertices
    scalar = _lowest(_matrix(s, n), mass, 9)
    spin2 = _lowest(_matrix(c, 2 * n), np.repeat(mass, 2), 24)
    return scalar, spin2


def test_laplace_beltrami_and_spin2_spectra_converge_at_second_order():
    # -Laplace-Beltrami on the sphere of radius R: l (l + 1) / R^2 with multiplicity 2 l + 1.
    # The rough Laplacian on spin-2 fields: (l (l + 1) - 4) / R^2 for l >= 2, 2 l + 1 complex
    # modes each, so twice that in the real form.
    radius = 2.0
    scalar_exact = np.array([0, 2, 2, 2, 6, 6, 6, 6, 6]) / radius ** 2
    spin2_exact = np.repeat([2.0] * 5 + [8.0] * 7 + [16.0] * 9, 2)[:24] / radius ** 2
    scalar_err, spin2_err = [], []
    for s in (2, 3, 4):
        scalar, spin2 = _spectra(s, radius)
        scalar_err.append(np.max(np.abs(scalar - scalar_exact)[1:] / scalar_exact[1:]))
        spin2_err.append(np.max(np.abs(spin2 - spin2_exact) / spin2_exact))
    scalar_order = np.log2(np.array(scalar_err[:-1]) / np.array(scalar_err[1:]))
    spin2_order = np.log2(np.array(spin2_err[:-1]) / np.array(spin2_err[1:]))
    assert scalar_err[-1] < 5e-3 and spin2_err[-1] < 2e-2, (scalar_err, spin2_err)
    assert np.all(scalar_order > 1.8), scalar_order
    assert np.all(spin2_order > 1.8), spin2_order


# ---- surface Stokes against the spherical-harmonic solution ------------------------------

def _twist(vertices, grad):
    n = vertices / np.linalg.norm(vertices, axis=1)[:, None]
    g = grad - np.einsum("ij,ij->i", grad, n)[:, None] * n
    return np.cross(n, g)


@pytest.mark.parametrize("friction", [0.0, 5.0])
def test_stokes_flow_matches_the_harmonic_solution_at_second_order(friction):
    # On the unit sphere a force n x grad chi with chi = x y + (5 z^3 - 3 z) (degrees 2, 3)
    # gives psi_l = chi_l / (eta (l (l + 1) - 2) + friction), u = n x grad psi.
    eta = 1.5
    errors = []
    for s in (2, 3, 4):
        m = SurfaceMesh.icosphere(1.0, s)
        x, y, z = m.vertices.T
        grad_chi = np.column_stack([y, x, 15 * z ** 2 - 3])
        psi_exact = x * y / (4 * eta + friction) + (5 * z ** 3 - 3 * z) / (10 * eta + friction)
        grad_psi = np.column_stack([y / (4 * eta + friction), x / (4 * eta + friction),
                                    (15 * z ** 2 - 3) / (10 * eta + friction)])
        u_exact = _twist(m.vertices, grad_psi)
        psi, u = m.stokes_flow(_twist(m.vertices, grad_chi), eta=eta, friction=friction)
        errors.append((np.max(np.abs(psi - psi_exact)) / np.max(np.abs(psi_exact)),
                       np.max(np.linalg.norm(u - u_exact, axis=1)) / np.max(np.linalg.norm(u_exact, axis=1)),
                       np.sqrt(np.mean((psi - psi_exact) ** 2) / np.mean(psi_exact ** 2))))
    errors = np.array(errors)
    order = np.log2(errors[:-1] / errors[1:])
    # psi converges at second order (in the mean; the twelve five-fold vertices of the
    # icosphere hold the largest error, whose order rises toward 2 with refinement); the
    # vertex velocity, recovered from triangle gradients, at first order in the largest error.
    assert errors[-1, 2] < 2e-3 and errors[-1, 0] < 3e-3, errors
    assert np.all(order[:, 2] > 1.9), order
    assert np.all(order[:, 0] > 1.6) and order[-1, 0] > order[0, 0], order
    assert np.all(order[:, 1] > 0.9), order


def test_a_rigid_rotation_force_drives_no_flow():
    m = SurfaceMesh.icosphere(1.0, 3)
    twist = _twist(m.vertices, np.tile([0.3, -0.2, 1.0], (m.n_vertices, 1)))
    _, u = m.stokes_flow(twist)
    # A degree-2 force of this size would drive speeds of about 1 / (4 eta) = 0.25.
    assert np.max(np.linalg.norm(u, axis=1)) < 1e-4
    # With friction the same force turns the sphere: u = omega x x with |omega| = |a| / friction.
    _, u = m.stokes_flow(twist, friction=2.0)
    assert np.max(np.linalg.norm(u, axis=1)) == pytest.approx(np.linalg.norm([0.3, -0.2, 1.0]) / 2.0, rel=2e-2)


# ---- holonomy charges --------------------------------------------------------------------

@pytest.mark.parametrize("mesh", [
    SurfaceMesh.icosphere(4.0, 2),
    SurfaceMesh.ellipsoid(4.0, 3.0, 6.0, 2),
    SurfaceMesh.torus(5.0, 2.0, 32, 12),
], ids=["sphere", "ellipsoid", "torus"])
def test_charges_sum_to_the_euler_characteristic_at_every_step(mesh):
    run = SurfaceRun(mesh, 1.5, 0.6, seed=3)
    for _ in range(6):
        assert run.stats()["charge"] == mesh.euler_characteristic
        assert run.triangle_charges().sum() == 2 * mesh.euler_characteristic
        d = run.defects(merge=0.0)
        assert d.shape[1] == 4 and d[:, 3].sum() == mesh.euler_characteristic
        run.step(3)
    assert run.stats()["speed_max"] > 0.0


def test_a_single_defect_field_reads_its_charge():
    # On a sphere the field combed along the meridians holds a +1 defect at each pole.
    m = SurfaceMesh.icosphere(3.0, 3)
    run = SurfaceRun(m, math.inf, 0.5)
    frames = run.frames
    v = m.vertices
    meridian = np.cross(np.cross([0.0, 0.0, 1.0], v), v)
    meridian /= np.linalg.norm(meridian, axis=1)[:, None] + 1e-300
    angle = np.arctan2(np.einsum("ij,ij->i", meridian, frames[:, 1]), np.einsum("ij,ij->i", meridian, frames[:, 0]))
    run.set_q(np.column_stack([0.5 * np.cos(2 * angle), 0.5 * np.sin(2 * angle)]))
    d = run.defects()
    assert sorted(d[:, 3]) == [1.0, 1.0]
    assert np.all(np.abs(np.abs(d[:, 2]) - 3.0) < 0.5)  # at the poles


# ---- the run ---------------------------------------------------------------------------

@pytest.fixture
def mesh():
    return SurfaceMesh.icosphere(4.0, 2)


def test_run_shapes_and_fields(mesh):
    run = SurfaceRun(mesh, 2.0, 0.5, seed=1)
    n = mesh.n_vertices
    q = run.q
    assert q.shape == (n, 3, 3)
    np.testing.assert_allclose(q, np.swapaxes(q, 1, 2), atol=1e-14)
    np.testing.assert_allclose(np.trace(q, axis1=1, axis2=2), 0.0, atol=1e-14)
    normals = run.frames[:, 2]
    np.testing.assert_allclose(np.einsum("nij,nj->ni", q, normals), 0.0, atol=1e-13)
    d = run.director
    assert d.shape == (n, 3)
    np.testing.assert_allclose(np.linalg.norm(d, axis=1), 1.0)
    np.testing.assert_allclose(np.einsum("ij,ij->i", d, normals), 0.0, atol=1e-13)
    # Q = S (d d - P / 2), P the tangent projector.
    s = run.order
    proj = np.eye(3) - normals[:, :, None] * normals[:, None, :]
    np.testing.assert_allclose(q, s[:, None, None] * (d[:, :, None] * d[:, None, :] - proj / 2), atol=1e-12)
    u = run.velocity
    assert u.shape == (n, 3)
    np.testing.assert_allclose(np.einsum("ij,ij->i", u, normals), 0.0, atol=1e-9)
    run.step(2)
    assert run.n_steps == 2 and run.time == pytest.approx(2 * run.dt)
    assert set(run.stats()) == {"step", "time", "n_plus", "n_minus", "charge", "s_median", "speed_max",
                                "worst_dq", "free_energy"}
    assert run.params()["s0"] == pytest.approx(math.sqrt(2.0))
    assert run.rigid_modes == 3
    assert SurfaceRun(mesh, 2.0, 0.5, friction=1.0).rigid_modes == 0


@pytest.mark.parametrize("kwargs, message", [
    (dict(active_length=0.0), "active_length must be positive"),
    (dict(coherence_length=-1.0), "coherence_length must be positive"),
    (dict(dt=0.0), "dt must be positive"),
    (dict(friction=-1.0), "friction must be finite and not negative"),
])
def test_bad_run_arguments(mesh, kwargs, message):
    args = dict(active_length=2.0, coherence_length=0.5) | kwargs
    with pytest.raises(ValueError, match=message):
        SurfaceRun(mesh, **args)


def test_reset_and_relax(mesh):
    run = SurfaceRun(mesh, math.inf, 0.5, seed=4)
    q0 = run.q_local
    f0 = run.stats()["free_energy"]
    done, last = run.relax(50, tol=0.0)
    assert done == 50 and last > 0.0 and run.n_steps == 0
    assert run.stats()["free_energy"] < f0
    run.reset(4)
    np.testing.assert_array_equal(run.q_local, q0)


def test_run_never_pickles_and_is_thread_bound(mesh):
    run = SurfaceRun(mesh, 2.0, 0.5)
    with pytest.raises(TypeError, match="cannot pickle"):
        pickle.dumps(run)
    gc.collect()
    seen = []
    for call in (lambda: run.stats(), lambda: run.step(1), lambda: run.velocity):
        worker = threading.Thread(target=lambda: seen.append(internal_failure_text(call)))
        worker.start()
        worker.join()
    assert len(seen) == 3
    assert all("kestrane_surfaces::SurfaceRun is unsendable, but sent to another thread" in s for s in seen)
    assert run.n_steps == 0


def test_progress_is_reported(mesh):
    run = SurfaceRun(mesh, 2.0, 0.5)
    seen = []
    run.step(5, progress=lambda done, total: seen.append((done, total)))
    assert seen[-1] == (5, 5)


@pytest.fixture
def _sigint_raises():
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    signal.signal(signal.SIGINT, previous)


def test_ctrl_c_stops_a_long_step_call(mesh, _sigint_raises):
    run = SurfaceRun(mesh, 2.0, 0.5)
    sender = subprocess.Popen(["sh", "-c", f"sleep 0.3; kill -INT {os.getpid()}"])
    start = time.monotonic()
    try:
        with pytest.raises(KeyboardInterrupt):
            run.step(10 ** 9)
    finally:
        sender.wait()
    assert time.monotonic() - start < 5.0
    n = run.n_steps
    assert np.all(np.isfinite(run.q))
    run.step(1)
    assert run.n_steps == n + 1


def test_other_threads_run_during_step(mesh):
    run = SurfaceRun(mesh, 2.0, 0.5)
    counter = [0]
    stop = threading.Event()

    def spin():
        while not stop.is_set():
            counter[0] += 1

    worker = threading.Thread(target=spin)
    worker.start()
    try:
        before = counter[0]
        run.step(100)
        during = counter[0] - before
    finally:
        stop.set()
        worker.join()
    assert during > 1000


def test_save_vtk(mesh, tmp_path):
    pytest.importorskip("vtk")
    run = SurfaceRun(mesh, 2.0, 0.5)
    path = tmp_path / "sphere.vtu"
    run.save_vtk(path)
    assert path.stat().st_size > 0
    with pytest.raises(ValueError):
        run.save_vtk(tmp_path / "sphere.vti")


# ---- physics ---------------------------------------------------------------------------

def _central_angles(points):
    p = points / np.linalg.norm(points, axis=1)[:, None]
    i, j = np.triu_indices(len(p), 1)
    return np.degrees(np.arccos(np.clip(np.einsum("ij,ij->i", p[i], p[j]), -1.0, 1.0)))


def test_passive_sphere_relaxes_to_a_regular_tetrahedron_of_half_defects():
    # Radius 1, coherence length 0.1, 2562 vertices: from a random field, four +1/2 defects at
    # the corners of a regular tetrahedron, every central angle arccos(-1/3) = 109.47 degrees.
    run = SurfaceRun(SurfaceMesh.icosphere(1.0, 4), math.inf, 0.1, dt=4e-5, seed=1)
    run.relax(3000, tol=1e-9)
    d = run.defects()
    assert d.shape == (4, 4) and np.all(d[:, 3] == 0.5)
    np.testing.assert_allclose(np.linalg.norm(d[:, :3], axis=1), 1.0, atol=2e-3)
    angles = _central_angles(d[:, :3])
    assert np.max(np.abs(angles - math.degrees(math.acos(-1.0 / 3.0)))) < 3.0, angles


def test_the_stub_names_every_public_member():
    import ast
    from pathlib import Path

    stub = Path(ks.__file__).resolve().parent / "kestrane_surfaces.pyi"
    tree = ast.parse(stub.read_text())
    classes = {node.name: node for node in tree.body if isinstance(node, ast.ClassDef)}
    assert set(classes) == {name for name in dir(ks) if not name.startswith("_")}
    for name, node in classes.items():
        stubbed = {item.name for item in node.body if isinstance(item, ast.FunctionDef)}
        public = {m for m in dir(getattr(ks, name)) if not m.startswith("_")}
        assert public <= stubbed and stubbed - {"__new__", "__reduce__"} <= public, name


def test_spin1_connection_laplacian_matches_the_vector_spectrum():
    # The rough Laplacian on tangent vectors of the unit sphere: l (l + 1) - 1 for l >= 1
    # (1, 5, 11), 2 l + 1 complex modes each.
    m = SurfaceMesh.icosphere(1.0, 3)
    _, mass, c = m.operators(spin=1)
    values = _lowest(_matrix(c, 2 * m.n_vertices), np.repeat(mass, 2), 16)
    exact = np.repeat([1.0] * 3 + [5.0] * 5, 2)
    np.testing.assert_allclose(values, exact, rtol=1.5e-2)
