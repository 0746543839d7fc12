"""NumPy peers of the braid family: what a user would write without the library."""

import math

import numpy as np

_BIG = 2.0 ** 1000


def burau_entropy_dense(n_strands, codes):
    """Entropy from the dense product of unreduced Burau matrices at t = -1.

    Long mixing words overflow a double, so the product is rescaled by 2^-1000 (exactly)
    whenever it grows past 2^1000, and the scale is added back to the logarithm.
    """
    m = np.eye(n_strands)
    log_scale = 0.0
    for code in codes:
        i = abs(code) - 1
        b = np.eye(n_strands)
        b[i:i + 2, i:i + 2] = [[2.0, -1.0], [1.0, 0.0]] if code > 0 else [[0.0, 1.0], [-1.0, 2.0]]
        m = m @ b
        if np.max(np.abs(m)) > _BIG:
            m /= _BIG
            log_scale += 1000 * math.log(2.0)
    rho = np.max(np.abs(np.linalg.eigvals(m)))
    log_rho = math.log(rho) + log_scale if rho > 0 else -math.inf
    return 0.0 if log_rho <= math.log(1.001) else log_rho
