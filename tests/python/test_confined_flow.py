"""The confined run's flow against an independent finite-element solution of the same Stokes
problem on the same triangles (scikit-fem): the run's active stress from a smooth texture that
meets the wall's anchoring, solved with Taylor-Hood elements for the no-slip wall and as two
quadratic-element Poisson problems (vorticity, stream function) for the free-slip wall."""

import numpy as np
import pytest

import kestrane

pytest.importorskip("skfem")
from fem_stokes import fem_flow, relative_error  # noqa: E402


def disc(h):
    return kestrane.confined_mesh(kestrane.PlaneCurve.epitrochoid(1.0, 1.0, 1.0), h_bulk=h, h_min=h / 2)


def texture(v):
    """Tangential at the wall with the anchoring's magnitude, so it meets the anchors without a
    jump (a jump is a force layer one element thick, resolved differently by any two methods);
    smooth everywhere (magnitude r^2 through the centre) and twisted inside."""
    x, y = v[:, 0], v[:, 1]
    r2 = x * x + y * y
    theta = np.arctan2(y, x) - np.pi / 2 + 0.8 * (1 - r2) * (x + 0.5 * y * y)
    return np.sqrt(2.0) / 2 * r2[:, None] * np.stack([np.cos(2 * theta), np.sin(2 * theta)], 1)


def run_flow(mesh, wall):
    run = kestrane.ConfinedRun(mesh, 10.0, 1.0, 8, wall=wall, wall_h=0.0, full_stress=False, stokes_tol=1e-12)
    run.set_q(texture(mesh.vertices))
    np.testing.assert_allclose(run.q, texture(mesh.vertices), atol=1e-12)  # the anchors change nothing
    return run.q, run.velocity, run.params()


@pytest.fixture(scope="module")
def discs():
    return [disc(0.1), disc(0.05)]  # about 335 and 1320 vertices


# Measured (relative error at 335 / 1320 / 5270 vertices): no slip 0.145 / 0.043 / 0.011 and
# free slip 0.129 / 0.037 / 0.010 (0.154 / 0.047 / 0.013 and 0.141 / 0.043 / 0.012 with the
# velocity from the edge slopes); a one-sided slope condition at the wall gave 0.142 / 0.067 /
# 0.039 for no slip, first order. bench/confined_flow_orders.py gives the orders, L2 and max,
# on concave walls too.
@pytest.mark.parametrize("wall", ["noslip", "freeslip"])
def test_both_walls_converge_to_the_finite_element_flow(discs, wall):
    errors = []
    for mesh in discs:
        q, u, params = run_flow(mesh, wall)
        errors.append(relative_error(mesh, u, fem_flow(mesh, q, params, wall)[0]))
    coarse, fine = errors
    assert fine < 0.06
    # Halving the element size: a second-order method gains 4x, a first-order one 2x.
    assert coarse / fine > 2.8, errors
