"""What the benchmarks share besides the references: how many steps a timed run takes, a steady
allocator, and a peer mesh for when the library's mesher is absent."""

import ctypes
import ctypes.util
import math

import numpy as np
import scipy.spatial

from .mesh import inside_polygon

# Steps per timed call of each run, long enough that the per-call overhead does not count.
STEPS = dict(dry_2d=200, hydro_2d=50, bech_2d=20, dry_3d=50, bech_3d=5)

# Wall of the confined cases: the nephroid-like epitrochoid q = 2, d = 0.85, r = 60.
WALL = dict(q=2.0, d=0.85, r=60.0)


def pin_malloc():
    """Fix glibc's mmap and trim thresholds so freed temporaries are reused, not re-faulted
    on every call (which would time the kernel's page faults, not its arithmetic).

    Returns False where the C library has no mallopt (not glibc).
    """
    try:
        libc = ctypes.CDLL(ctypes.util.find_library("c") or "libc.so.6")
        m_trim_threshold, m_mmap_threshold = -1, -3
        return bool(libc.mallopt(m_mmap_threshold, 32 << 20) and libc.mallopt(m_trim_threshold, 512 << 20))
    except (OSError, AttributeError):
        return False


def epitrochoid(u, q, d, r):
    k = 2.0 * (q - 1.0)
    a = r / (k + 2.0)
    return a * np.stack([(k + 1) * np.cos(u) + d * np.cos((k + 1) * u),
                         (k + 1) * np.sin(u) + d * np.sin((k + 1) * u)], -1)


def wall_area(q, d, r):
    k = 2.0 * (q - 1.0)
    a = r / (k + 2.0)
    return math.pi * (((k + 1) * a) ** 2 + (k + 1) * (a * d) ** 2)


def peer_mesh_points(target, seed=0):
    """About `target` points in the wall: samples along it at spacing h, then a jittered
    triangular lattice inside, kept clear of the wall. Returns (points, number on the wall)."""
    h = math.sqrt(2.0 / math.sqrt(3.0) * wall_area(**WALL) / target)
    u = np.linspace(0.0, 2.0 * math.pi, 20001)
    c = epitrochoid(u, **WALL)
    s = np.concatenate([[0.0], np.cumsum(np.hypot(*np.diff(c, axis=0).T))])
    nb = int(round(s[-1] / h))
    wall = epitrochoid(np.interp(np.linspace(0.0, s[-1], nb, endpoint=False), s, u), **WALL)
    lo, hi = wall.min(0), wall.max(0)
    ys = np.arange(lo[1], hi[1] + h, h * math.sqrt(3.0) / 2.0)
    gx, gy = np.meshgrid(np.arange(lo[0], hi[0] + h, h), ys, indexing="ij")
    gx = gx + 0.5 * h * (np.arange(len(ys))[None, :] % 2)
    pts = np.stack([gx.ravel(), gy.ravel()], -1)
    pts += np.random.default_rng(seed).uniform(-0.15, 0.15, pts.shape) * h
    keep = inside_polygon(pts, wall) & (scipy.spatial.cKDTree(wall).query(pts)[0] > 0.6 * h)
    return np.concatenate([wall, pts[keep]]), nb
