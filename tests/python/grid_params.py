"""Shared test helper: the 2D test parameter set moved onto another grid."""

import kestrane

ORDER = ("nx ny dx dt k_r gamma_r zeta_eff eta a_landau c_landau lambda_ k_l gamma_l xi_l "
         "noise_amp chi_ms kappa_ch a_ch b_ch m_l").split()


def params_2d(nx, ny, dx=1.0, **changes):
    """ActiveNematicParams.default_test() on an nx x ny grid of spacing dx (dx has no setter,
    so it goes through the constructor), with the given attributes changed."""
    base = kestrane.ActiveNematicParams.default_test()
    values = {name: getattr(base, name) for name in ORDER}
    values["dx"] = dx
    p = kestrane.ActiveNematicParams(*(values[name] for name in ORDER))
    p.nx, p.ny = nx, ny  # the setters store without validating; the constructor refuses 1
    for name, value in changes.items():
        setattr(p, name, value)
    return p
