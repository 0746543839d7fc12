"""The pages whose numbers are measured when the site is built: validation and performance.

Each validation check runs the library on a case with a known answer (a closed form or a
published result) and reports the measured number beside the expected one. The performance
page runs the side-by-side benchmark against the NumPy/SciPy peers. In a fast build (CI) both
pages say they were not measured.
"""

import math
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

import kestrane as K

ROOT = Path(__file__).resolve().parents[1]
TWO_PI = 2.0 * math.pi


def _row(statement, source, expected, measured, ok, plot=None):
    return dict(statement=statement, source=source, expected=expected, measured=measured, ok=ok, plot=plot)


def single_mode_decay():
    """A small Fourier mode of the isotropic dry model decays at its linear rate."""
    n, m, steps = 32, 3, 400
    # The isotropic phase: no activity, a positive Landau coefficient.
    p = K.ActiveNematicParams(n, n, 1.0, 0.01, 1.0, 1.0, 0.0, 1.0, 0.5, 4.5, 0.7, 0.5, 1.0, 5.0)
    i = np.arange(n)
    eps = 1e-6
    q = np.zeros((n, n, 2))
    q[..., 0] = eps * np.cos(TWO_PI * m * i / n)[:, None]
    q0 = K.QField2D.from_numpy(q.reshape(-1, 2), n, n, p.dx)
    qt, _ = K.run_dry_active_nematic(q0, p, steps, 0)
    measured = math.log(np.abs(qt.to_numpy()[:, 0]).max() / eps) / (steps * p.dt)
    lam = 4.0 / p.dx**2 * math.sin(math.pi * m / n) ** 2
    a_prime = 2.0 * (p.zeta_eff * -0.5 + p.a_landau)
    expected = p.gamma_r * (-p.k_r * lam - a_prime)
    return _row("Single Fourier mode (isotropic dry 2D model) decays at the linear rate "
                "gamma (-K lambda_k - a')", "closed form, discrete Laplacian eigenvalue",
                f"{expected:.6f}", f"{measured:.6f}", abs(measured / expected - 1) < 1e-4)


def stokes_shear_mode():
    """A shear-stress stripe drives the cosine flow of the spectral Stokes solve."""
    nx, ny, eps = 8, 64, 0.05
    p = K.ActiveNematicParams.default_test()
    p.nx, p.ny, p.zeta_eff = nx, ny, 1.5
    j = np.arange(ny)
    q = np.zeros((nx, ny, 2))
    q[..., 1] = eps * np.sin(TWO_PI * j / ny)
    u = K.stokes_solve(K.QField2D.from_numpy(q.reshape(-1, 2), nx, ny, p.dx), p).to_numpy()
    k = TWO_PI / ny
    expected = p.zeta_eff * eps / (k * p.eta)
    measured = u.reshape(nx, ny, 2)[0, 0, 0]
    return _row("Active shear stress zeta eps sin(k y) drives u_x = zeta eps cos(k y) / (k eta)",
                "closed form of the Stokes equation", f"{expected:.12f}", f"{measured:.12f}",
                abs(measured - expected) < 1e-12)


def disc_equilibrium():
    """Two +1/2 defects in a disc with planar anchoring rest at r/R = 5^(-1/4)."""
    radius = 16.0
    u = np.linspace(0.0, TWO_PI, 96, endpoint=False)
    curve = K.PlaneCurve.from_points(np.column_stack([radius * np.cos(u), radius * np.sin(u)]))
    mesh = K.confined_mesh(curve, h_bulk=1.0, h_min=0.5)
    run = K.ConfinedRun(mesh, 1e6, 1.0, 8, seed=3)
    run.relax(20000, tol=1e-7)
    plus = [d for d in run.defects() if d[2] > 0]
    r = [math.hypot(x, y) / radius for x, y, _ in plus]
    expected = 5 ** -0.25
    measured = float(np.mean(r)) if len(plus) == 2 else float("nan")
    return _row("Passive disc with planar anchoring: two +1/2 defects at r/R = 5^(-1/4)",
                "closed form for the one-constant elastic energy of a disc", f"{expected:.4f}",
                f"{measured:.4f} ({len(plus)} defects)", abs(measured - expected) < 0.03)


def coarsening():
    """Passive quench: the defect density falls about as 1/t."""
    n = 128
    p = K.ActiveNematicParams.default_test()
    p.nx = p.ny = n
    p.zeta_eff = 0.0
    q0 = K.QField2D.random_perturbation(n, n, p.dx, 0.05, 11)
    _, stats = K.run_dry_active_nematic(q0, p, 20000, 500)
    t = np.array([s.time for s in stats])
    rho = np.array([s.defect_density for s in stats])
    # The fit skips the early ordering and the last few defects, whose count moves by steps.
    count = rho * n * n * p.dx**2
    keep = (t >= 20.0) & (count >= 12)
    slope = np.polyfit(np.log(t[keep]), np.log(rho[keep]), 1)[0]
    shown = (t >= 5.0) & (rho > 0)
    t0, rho0 = t[keep][0], rho[keep][0]
    reference = (t[shown], rho0 * t0 / t[shown], "reference t^-1")
    plot = ("coarsening.png", t[shown], rho[shown], "defects per unit area", reference)
    return _row("Passive coarsening: defect density ~ t^-1 (up to a logarithm)",
                "phase-ordering kinetics of 2D nematics [Bray1994]_", "-1 (-0.8 to -1.1)",
                f"{slope:.3f} (fit over {np.count_nonzero(keep)} snapshots with 12 defects "
                "or more)", -1.1 <= slope <= -0.8, plot)


def loop_shrinkage():
    """A passive disclination loop shrinks with R^2 falling linearly in time."""
    n, r0 = 32, 9.0
    p = K.ActiveNematicParams3D.default_test()
    p.nx = p.ny = p.nz = n
    p.zeta_eff, p.noise_amp = 0.0, 0.0
    c = (n - 1) / 2.0
    x, y, z = np.meshgrid(*(np.arange(n) - c,) * 3, indexing="ij")
    points = np.stack([x, y, z], -1).reshape(-1, 3)
    # The director turns about y by a quarter of the solid angle the loop subtends: uniform far
    # away, a half turn across the disc the loop bounds.
    u = np.linspace(0.0, TWO_PI, 129)
    ring = np.stack([r0 * np.cos(u), r0 * np.sin(u), np.zeros_like(u)], -1)
    omega = np.zeros(len(points))
    for k in range(len(u) - 1):
        a, b, cc = (np.zeros(3) - points), (ring[k] - points), (ring[k + 1] - points)
        na, nb, nc = (np.linalg.norm(v, axis=1) for v in (a, b, cc))
        triple = np.einsum("ij,ij->i", a, np.cross(b, cc))
        denom = (na * nb * nc + np.einsum("ij,ij->i", a, b) * nc + np.einsum("ij,ij->i", a, cc) * nb
                 + np.einsum("ij,ij->i", b, cc) * na)
        omega += 2.0 * np.arctan2(triple, denom)
    psi = (omega / 4.0).reshape(n, n, n)
    d = np.stack([np.cos(psi), np.zeros_like(psi), np.sin(psi)], -1)
    s = 0.5
    qf = s * (d[..., :, None] * d[..., None, :] - np.eye(3) / 3.0)
    stored = np.stack([qf[..., 0, 0], qf[..., 0, 1], qf[..., 0, 2], qf[..., 1, 1], qf[..., 1, 2]], -1)
    q = K.QField3D.from_numpy(stored.reshape(-1, 5), n, n, n, p.dx)
    # The radius from the traced line itself: the mean distance of its vertices from their
    # centre, every 100 steps until the loop has lost most of its area.
    t, radius = [], []
    with tempfile.TemporaryDirectory() as out:
        for k in range(40):
            lines = q.disclination_lines()
            if len(lines) != 1:
                break
            v = lines[0].vertices
            t.append(k * 100 * p.dt)
            radius.append(float(np.linalg.norm(v - v.mean(0), axis=1).mean()))
            q, _ = K.run_dry_active_nematic_3d(q, p, 100, 0, out, False)
    t, r2 = np.array(t), np.array(radius) ** 2
    keep = r2 > 0.2 * r2[0]
    fit = np.polyfit(t[keep], r2[keep], 1)
    resid = np.abs(r2[keep] - np.polyval(fit, t[keep])).max() / r2[0]
    rate = -fit[0] / 2.0 / (p.gamma_r * p.k_r)
    # Leading order: tension and drag of the line share the logarithm of R over the core, so
    # R dR/dt = -Gamma_r K_r, the director's diffusivity (R^2 falls at twice it).
    reference = (t[keep], r2[0] - 2.0 * p.gamma_r * p.k_r * t[keep], "leading order: slope -2 Gamma K")
    plot = ("loop_shrinkage.png", t[keep], r2[keep], "loop radius squared R^2", reference)
    return _row("Passive disclination loop: R^2 falls linearly in time, R dR/dt = -c Gamma_r K_r",
                "line tension against drag of a disclination loop (leading logarithmic order: c = 1)",
                "linear R^2(t) (worst deviation < 5 % of R0^2); c of order 1",
                f"worst deviation {100 * resid:.1f} %; c = {rate:.2f} at R from "
                f"{radius[0]:.1f} to {radius[int(np.count_nonzero(keep)) - 1]:.1f} grid spacings "
                "(see the note below the table)", fit[0] < 0 and resid < 0.05 and 0.3 < rate < 5.0, plot)


def _surface_lowest(stiffness_triplets, mass, n, k):
    from scipy import sparse
    from scipy.sparse import linalg

    rows, cols, values = stiffness_triplets
    a = sparse.csc_matrix((values, (rows, cols)), shape=(n, n))
    found = linalg.eigsh(a, k=k + 8, M=sparse.diags(mass), sigma=-0.1, which="LM", v0=np.ones(n))[0]
    return np.sort(found)[:k]


def surface_spectra():
    """The surface Laplacians' lowest eigenvalues on the icosphere converge at second order."""
    import kestrane_surfaces as KS

    radius = 2.0
    scalar_exact = np.array([2, 2, 2, 6, 6, 6, 6, 6]) / radius ** 2
    spin2_exact = np.repeat([2.0] * 5 + [8.0] * 7 + [16.0] * 9, 2)[:24] / radius ** 2
    scalar_err, spin2_err, sizes = [], [], []
    for subdivisions in (2, 3, 4):
        m = KS.SurfaceMesh.icosphere(radius, subdivisions)
        s, mass, c = m.operators(spin=2)
        n = m.n_vertices
        scalar = _surface_lowest(s, mass, n, 9)[1:]
        spin2 = _surface_lowest(c, np.repeat(mass, 2), 2 * n, 24)
        scalar_err.append(np.max(np.abs(scalar - scalar_exact) / scalar_exact))
        spin2_err.append(np.max(np.abs(spin2 - spin2_exact) / spin2_exact))
        sizes.append(n)
    orders = lambda e: [math.log2(e[i] / e[i + 1]) for i in range(len(e) - 1)]
    so, qo = orders(scalar_err), orders(spin2_err)
    return _row("Sphere: -Laplace-Beltrami l(l+1)/R^2 and the spin-2 connection Laplacian "
                "(l(l+1)-4)/R^2, lowest modes, icosphere of " + ", ".join(map(str, sizes)) + " vertices",
                "spectra of the sphere (spherical and spin-weighted harmonics)",
                "second order in the mesh size",
                f"relative errors {scalar_err[-1]:.1e} and {spin2_err[-1]:.1e}; orders "
                + ", ".join(f"{o:.2f}" for o in so) + " and " + ", ".join(f"{o:.2f}" for o in qo),
                min(so + qo) > 1.8)


def surface_tetrahedron():
    """A passive nematic on a sphere relaxes to four +1/2 defects at a regular tetrahedron."""
    import kestrane_surfaces as KS

    run = KS.SurfaceRun(KS.SurfaceMesh.icosphere(1.0, 4), math.inf, 0.1, dt=4e-5, seed=1)
    run.relax(3000, tol=1e-9)
    d = run.defects()
    p = d[:, :3] / np.linalg.norm(d[:, :3], axis=1)[:, None]
    i, j = np.triu_indices(len(p), 1)
    angles = np.degrees(np.arccos(np.clip(np.einsum("ij,ij->i", p[i], p[j]), -1.0, 1.0)))
    expected = math.degrees(math.acos(-1.0 / 3.0))
    ok = len(d) == 4 and bool(np.all(d[:, 3] == 0.5)) and np.max(np.abs(angles - expected)) < 3.0
    return _row("Passive sphere (R = 1, coherence length 0.1, 2562 vertices): four +1/2 defects at "
                "the corners of a regular tetrahedron", "one-constant energy of a nematic shell "
                "(Lubensky and Prost 1992; Nelson 2002)", f"central angles {expected:.2f} deg",
                f"{len(d)} defects; central angles {angles.min():.2f} to {angles.max():.2f} deg", ok)


def surface_charge_sums():
    """The defect charges of an active surface run sum to its Euler characteristic."""
    import kestrane_surfaces as KS

    meshes = [("sphere", KS.SurfaceMesh.icosphere(4.0, 2)),
              ("ellipsoid", KS.SurfaceMesh.ellipsoid(4.0, 3.0, 6.0, 2)),
              ("torus", KS.SurfaceMesh.torus(5.0, 2.0, 32, 12))]
    seen = []
    for name, mesh in meshes:
        run = KS.SurfaceRun(mesh, 1.5, 0.6, seed=3)
        sums = set()
        for _ in range(20):
            sums.add(float(run.defects(merge=0.0)[:, 3].sum()))
            run.step(3)
        seen.append((name, mesh.euler_characteristic, sums))
    return _row("Active runs on a sphere, an ellipsoid and a torus: the defect charges sum to the "
                "Euler characteristic at every one of 20 snapshots", "Poincare-Hopf theorem",
                "2, 2, 0", "; ".join(f"{n}: {sorted(s)}" for n, _, s in seen),
                all(s == {float(chi)} for _, chi, s in seen))


CHECKS = [single_mode_decay, stokes_shear_mode, disc_equilibrium, coarsening, loop_shrinkage,
          surface_spectra, surface_tetrahedron, surface_charge_sums]


def _plot(out_dir, plot, loglog):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    name, x, y, ylabel = plot[:4]
    fig, ax = plt.subplots(figsize=(5, 3.2))
    (ax.loglog if loglog else ax.plot)(x, y, "o-", ms=3, label="measured")
    if len(plot) > 4:
        rx, ry, label = plot[4]
        (ax.loglog if loglog else ax.plot)(rx, ry, "k--", lw=1, label=label)
        ax.legend()
    ax.set_xlabel("t")
    ax.set_ylabel(ylabel)
    fig.tight_layout()
    fig.savefig(out_dir / name, dpi=110)
    plt.close(fig)
    return name


def validation_rst(out_dir):
    lines = [".. list-table::", "   :header-rows: 1", "   :widths: 40 20 15 15 10", "",
             "   * - Statement", "     - Source", "     - Expected", "     - Measured", "     - Agrees"]
    figures = []
    for check in CHECKS:
        t0 = time.perf_counter()
        try:
            row = check()
        except Exception as error:  # a failing check is reported, not hidden
            row = _row(check.__doc__.strip(), "", "", f"failed: {error}", False)
        seconds = time.perf_counter() - t0
        lines += [f"   * - {row['statement']}", f"     - {row['source']}", f"     - {row['expected']}",
                  f"     - {row['measured']}", f"     - {'yes' if row['ok'] else '**no**'} ({seconds:.0f} s)"]
        if row["plot"]:
            name = _plot(out_dir, row["plot"], loglog=row["plot"][0].startswith("coarsening"))
            figures += ["", f".. figure:: /_generated/{name}", "   :width: 420px", "",
                        f"   {row['statement']}"]
    return "\n".join(lines + figures) + "\n"


def performance_rst():
    done = subprocess.run([sys.executable, str(ROOT / "bench" / "bench_kestrane.py")],
                          capture_output=True, text=True, cwd=ROOT, timeout=1800)
    if done.returncode != 0:
        raise RuntimeError("bench/bench_kestrane.py failed (exit %d):\n%s"
                           % (done.returncode, done.stderr[-2000:]))
    rows = [_performance_row(l) for l in done.stdout.splitlines() if "speed-up" in l]
    if not rows:
        raise RuntimeError("bench/bench_kestrane.py printed no result:\n" + done.stdout[-2000:])
    body = ["Produced by ``python3 bench/bench_kestrane.py`` during this build; the speed-up is the",
            "peer's time over the library's, medians of interleaved pairs (by CPU time where the",
            "line says so).", "",
            ".. list-table::", "   :header-rows: 1", "   :widths: 34 12 12 10 32", "",
            "   * - Case", "     - Library (s)", "     - Peer (s)", "     - Speed-up", "     - Note"]
    for case, lib, peer, speed_up, note in rows:
        body += [f"   * - {_plain(case)}", f"     - {lib}", f"     - {peer}", f"     - {speed_up}",
                 f"     - {_plain(note) or ' '}"]
    return "\n".join(body) + "\n"


def compiled_peers_rst(out_dir):
    """The 3D dry step against numba and JAX, from bench/bench_compiled_peers_3d.py."""
    import re

    done = subprocess.run([sys.executable, str(ROOT / "bench" / "bench_compiled_peers_3d.py")],
                          capture_output=True, text=True, cwd=ROOT, timeout=1800)
    if done.returncode != 0:
        raise RuntimeError("bench/bench_compiled_peers_3d.py failed (exit %d):\n%s"
                           % (done.returncode, done.stderr[-2000:]))
    body = ["Produced by ``python3 bench/bench_compiled_peers_3d.py`` during this build: one",
            "thread each unless the case says otherwise, CPU time, the peers' compile time",
            "excluded (it is in the note).", "",
            ".. list-table::", "   :header-rows: 1", "   :widths: 40 12 12 10 26", "",
            "   * - Case", "     - Library (s)", "     - Peer (s)", "     - Speed-up", "     - Note"]
    floors = []
    for line in done.stdout.splitlines():
        if line.startswith("ns per vertex-step"):
            floors.append(line)
            continue
        m = re.match(r"(?P<case>.*?)\s+CPU lib\s+(?P<lib>\S+)\s+s\s+peer\s+(?P<peer>\S+)\s+s\s+"
                     r"speed-up\s+(?P<x>\S+)\s*\|\s*(?P<rest>.*)", line)
        if m:
            row = (m["case"], m["lib"], m["peer"], m["x"], m["rest"])
        elif "not measured" in line:
            case, why = line.split("not measured", 1)
            row = (case.strip(), "", "", "not measured", why.strip(": "))
        else:
            continue
        body += [f"   * - {_plain(row[0])}"] + [f"     - {_plain(v) or ' '}" for v in row[1:]]
    if floors:
        body += ["", ".. figure:: /_generated/ns_per_vertex_step.png", "   :width: 480px", "",
                 "   CPU nanoseconds per vertex and step of the 3D dry step, one thread, against "
                 "the machine's floor: 80 bytes a vertex read and written at the copy bandwidth."]
        _floor_plot(out_dir, floors)
    return "\n".join(body) + "\n"


def _floor_plot(out_dir, lines):
    import re

    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, ax = plt.subplots(figsize=(5.5, 3.4))
    width = 0.8 / 5
    sizes = []
    for k, line in enumerate(lines):
        size = re.search(r"(\d+\^3)", line).group(1)
        measured, floor_part = line.split(":", 1)[1].split(";")
        values = [entry.strip().rsplit(" ", 1) for entry in measured.split(",")]
        floor = float(floor_part.split()[1])
        for j, (name, v) in enumerate(values):
            ax.bar(k + (j - 2) * width, float(v), width, color=f"C{j}", label=name if k == 0 else None)
        ax.hlines(floor, k - 0.45, k + 0.45, colors="k", linestyles="--", label="copy floor" if k == 0 else None)
        sizes.append(size)
    ax.set_xticks(range(len(sizes)), sizes)
    ax.set_yscale("log")
    ax.set_ylabel("ns per vertex-step (CPU)")
    ax.legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(out_dir / "ns_per_vertex_step.png", dpi=110)
    plt.close(fig)


def _plain(text):
    """`text` as reStructuredText shows it as it is (no emphasis, literals or references)."""
    for c in "\\*`|_":
        text = text.replace(c, "\\" + c)
    return text


def _performance_row(line):
    """(case, library time, peer time, speed-up, note) of one line of the benchmark's output:
    `<case> [CPU] lib <t> s peer <t> s speed-up <x> [| wall ...] <note>`."""
    import re

    m = re.match(r"(?P<case>.*?)\s+(?:CPU\s+)?lib\s+(?P<lib>\S+)\s+s\s+peer\s+(?P<peer>\S+)\s+s\s+"
                 r"speed-up\s+(?P<x>\S+)\s*(?P<rest>.*)", line)
    if m is None:
        return line.strip(), "", "", "", ""
    rest = m["rest"]
    if rest.startswith("|"):  # the wall-clock figures follow the CPU ones; keep the note only
        wall = re.match(r"\|\s*wall\s+lib\s+\S+\s+s\s+peer\s+\S+\s+s\s+speed-up\s+(\S+)\s*(.*)", rest)
        rest = f"wall-clock speed-up {wall[1]}; {wall[2]}" if wall else rest
    case = m["case"] + (" (CPU time)" if " CPU lib " in line else "")
    return case.strip(), m["lib"], m["peer"], m["x"], rest.strip()


def write_all(out_dir, fast):
    out_dir = Path(out_dir)
    out_dir.mkdir(parents=True, exist_ok=True)
    if fast:
        note = ("This page was built in fast mode: its numbers were not measured. "
                "``scripts/docs.sh`` measures them.\n")
        (out_dir / "validation.inc").write_text(note)
        (out_dir / "performance.inc").write_text(note)
        (out_dir / "compiled_peers.inc").write_text(note)
        return
    (out_dir / "validation.inc").write_text(validation_rst(out_dir))
    (out_dir / "performance.inc").write_text(performance_rst())
    (out_dir / "compiled_peers.inc").write_text(compiled_peers_rst(out_dir))


if __name__ == "__main__":
    for check in CHECKS:
        t0 = time.perf_counter()
        print(check.__name__, check(), f"{time.perf_counter() - t0:.1f} s")
