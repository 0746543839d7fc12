"""Grid defect detectors: constructed cores, exact saddle-splay patterns, and a NumPy oracle."""

import inspect
import math

import numpy as np
import pytest
from scipy import ndimage

import kestrane
from failures import internal_failure_text

DETECT = kestrane.braid_detect_defects
WINDING = kestrane.braid_detect_defects_winding
NAN = float("nan")


def saddle(qxx, qxy, nx, ny, threshold, mask):
    return DETECT(qxx, qxy, nx, ny, threshold, mask)


def winding(qxx, qxy, nx, ny, threshold, mask):
    return WINDING(qxx, qxy, nx, ny, mask)


BOTH = [pytest.param(saddle, id="saddle"), pytest.param(winding, id="winding")]


def flat(a):
    return np.asarray(a, dtype=float).ravel().tolist()


def mask_list(m):
    return [bool(v) for v in np.asarray(m).ravel()]


def core_field(nx, ny, x0, y0, half_charge, width=2.0):
    """A single disclination of charge half_charge / 2 at (x0, y0), order melting into the core."""
    i, j = np.meshgrid(np.arange(nx), np.arange(ny), indexing="ij")
    dx, dy = i - x0, j - y0
    director = 0.5 * half_charge * np.arctan2(dy, dx)
    order = np.tanh(np.hypot(dx, dy) / width)
    return order * np.cos(2 * director), order * np.sin(2 * director)


def interior(nx, ny):
    """Everything but the outer ring: a single core is not periodic, so its seam must not be scored."""
    m = np.zeros((nx, ny), dtype=bool)
    m[1:-1, 1:-1] = True
    return m


# ---------------------------------------------------------------------------------------
# Constructed single cores.

@pytest.mark.parametrize("half_charge", [1, -1])
@pytest.mark.parametrize("x0, y0", [(7.3, 8.6), (2.5, 11.5), (12.9, 1.1), (1.05, 1.95)])
def test_winding_single_core_sits_at_its_plaquette_centre(half_charge, x0, y0):
    nx, ny = 16, 15
    qxx, qxy = core_field(nx, ny, x0, y0, half_charge)
    expected = [(math.floor(x0) + 0.5, math.floor(y0) + 0.5, half_charge)]
    assert WINDING(flat(qxx), flat(qxy), nx, ny, [True] * (nx * ny)) == expected
    # Scoring only the interior changes nothing for a core away from the edge rows.
    if 2 <= x0 < nx - 3 and 2 <= y0 < ny - 3:
        assert WINDING(flat(qxx), flat(qxy), nx, ny, mask_list(interior(nx, ny))) == expected


@pytest.mark.parametrize("half_charge", [1, -1])
@pytest.mark.parametrize("x0, y0", [(8, 7), (5, 9), (10, 4)])
def test_saddle_splay_single_core_is_a_whole_cell_centroid(half_charge, x0, y0):
    # A core on a cell is mirror-symmetric on the grid, so its cluster centroid is the cell.
    nx, ny = 16, 15
    qxx, qxy = core_field(nx, ny, x0, y0, half_charge)
    found = DETECT(flat(qxx), flat(qxy), nx, ny, 0.3, mask_list(interior(nx, ny)))
    assert found == [(float(x0), float(y0), half_charge)]
    assert all(type(v) is t for v, t in zip(found[0], (float, float, int)))


@pytest.mark.parametrize("detect", BOTH)
@pytest.mark.parametrize("qxx, qxy", [(0.0, 0.0), (0.7, 0.0), (-0.3, 0.4), (0.0, -1.0)])
def test_uniform_field_has_no_defects(detect, qxx, qxy):
    nx, ny = 6, 7
    # A zero threshold still finds nothing: the density is exactly zero everywhere.
    assert detect([qxx] * (nx * ny), [qxy] * (nx * ny), nx, ny, 0.0, [True] * (nx * ny)) == []


# The core's plaquette is (7, 8) with corners (7, 8), (8, 8), (8, 9), (7, 9).
@pytest.mark.parametrize("dropped, still_found", [
    ((7, 8), False), ((8, 8), False), ((8, 9), False), ((7, 9), False),
    ((6, 8), True), ((9, 9), True), ((7, 10), True), ((0, 0), True),
])
def test_winding_plaquette_needs_all_four_corners_in_mask(dropped, still_found):
    nx, ny = 16, 15
    qxx, qxy = core_field(nx, ny, 7.3, 8.6, 1)
    mask = np.ones((nx, ny), dtype=bool)
    mask[dropped] = False
    expected = [(7.5, 8.5, 1)] if still_found else []
    assert WINDING(flat(qxx), flat(qxy), nx, ny, mask_list(mask)) == expected


def test_detectors_return_nothing_with_an_empty_mask():
    nx, ny = 16, 15
    qxx, qxy = core_field(nx, ny, 7.3, 8.6, -1)
    off = [False] * (nx * ny)
    assert DETECT(flat(qxx), flat(qxy), nx, ny, 0.0, off) == []
    assert WINDING(flat(qxx), flat(qxy), nx, ny, off) == []


# ---------------------------------------------------------------------------------------
# Exact saddle-splay patterns. With Qxx depending on j only and Qxy on i only, the density
# at (i, j) is exactly (g[j+1] - g[j-1]) * (f[i+1] - f[i-1]), indices periodic.

def separable(f, g):
    f, g = np.asarray(f, dtype=float), np.asarray(g, dtype=float)
    qxx = np.broadcast_to(g[None, :], (len(f), len(g)))
    qxy = np.broadcast_to(f[:, None], (len(f), len(g)))
    return flat(qxx), flat(qxy), len(f), len(g)


# Density +1 on {2,3}x{2,3} and {4,5}x{4,5}, -1 on the two off-diagonal blocks: each sign's
# blocks touch only at a corner, where the other sign's blocks also touch.
CHECKER = separable([0, 0, 0, 1, 1, 0, 0, 0], [0, 0, 0, 1, 1, 0, 0, 0])


def test_checkerboard_blocks_join_diagonally_per_sign():
    qxx, qxy, nx, ny = CHECKER
    got = DETECT(qxx, qxy, nx, ny, 0.5, [True] * (nx * ny))
    # Positive density is a -1/2 core and seeds first at (2, 2); the negative one seeds at (2, 4).
    assert got == [(3.5, 3.5, -1), (3.5, 3.5, 1)]


@pytest.mark.parametrize("cells, expected", [
    ([(3, 3), (4, 4)], [(3.5, 3.5, -1)]),               # diagonal, same sign: one cluster
    ([(3, 4), (4, 3)], [(3.5, 3.5, 1)]),
    ([(3, 3), (3, 4)], [(3.0, 3.0, -1), (3.0, 4.0, 1)]),  # side by side, opposite signs: two
    ([(3, 3), (4, 3)], [(3.0, 3.0, -1), (4.0, 3.0, 1)]),
    ([(2, 2), (4, 4)], [(2.0, 2.0, -1), (4.0, 4.0, -1)]),  # same sign, not touching
    ([(5, 2), (2, 5), (3, 3)], [(2.0, 5.0, 1), (3.0, 3.0, -1), (5.0, 2.0, 1)]),
])
def test_masked_cells_cluster_by_eight_neighbours_and_sign(cells, expected):
    qxx, qxy, nx, ny = CHECKER
    mask = np.zeros((nx, ny), dtype=bool)
    for c in cells:
        mask[c] = True
    assert DETECT(qxx, qxy, nx, ny, 0.5, mask_list(mask)) == expected


# f = [0,1,1,1,0,0,0,0] rolled by k gives f[i+1] - f[i-1] = +1 at i = k, k+1 and -1 at k+3, k+4;
# g gives +1 at j = 1, 2 and -1 at j = 4, 5 (and rolled by 3: -1 at j = 7, 0, +1 at 4, 5).
SEAM_CASES = [
    (2, 0, [(2.5, 1.5, -1), (2.5, 4.5, 1), (5.5, 1.5, 1), (5.5, 4.5, -1)]),
    # The +1 block {7, 0} straddles the seam in i: its differences wrap, its cluster does not.
    (7, 0, [(0.0, 1.5, -1), (0.0, 4.5, 1), (2.5, 1.5, 1), (2.5, 4.5, -1),
            (7.0, 1.5, -1), (7.0, 4.5, 1)]),
    # The -1 block {7, 0} straddles the seam in j.
    (2, 3, [(2.5, 0.0, 1), (2.5, 4.5, -1), (2.5, 7.0, 1), (5.5, 0.0, -1),
            (5.5, 4.5, 1), (5.5, 7.0, -1)]),
]


@pytest.mark.parametrize("k, gshift, expected", SEAM_CASES)
def test_saddle_splay_clusters_split_at_the_seam(k, gshift, expected):
    qxx, qxy, nx, ny = separable(np.roll([0, 1, 1, 1, 0, 0, 0, 0], k),
                                 np.roll([0, 0, 1, 1, 1, 0, 0, 0], gshift))
    assert DETECT(qxx, qxy, nx, ny, 0.5, [True] * (nx * ny)) == expected


@pytest.mark.parametrize("sign", [1, -1])
def test_threshold_equal_to_the_density_excludes_the_cell(sign):
    # Only cell (2, 2) is scored; its density is 4 * 0.5 * 0.375 = 0.75 exactly.
    a, b = 0.5, sign * 0.375
    qxx, qxy, nx, ny = separable([b * i for i in range(6)], [a * j for j in range(5)])
    mask = np.zeros((nx, ny), dtype=bool)
    mask[2, 2] = True
    s = 0.75
    hit = [(2.0, 2.0, -sign)]
    for threshold, expected in [(s, []), (np.nextafter(s, 0.0), hit), (np.nextafter(s, 1.0), []),
                                (0.0, hit), (5e-324, hit)]:
        assert DETECT(qxx, qxy, nx, ny, float(threshold), mask_list(mask)) == expected, threshold


@pytest.mark.parametrize("nan_at, found", [
    ((2, 3), False), ((2, 1), False), ((1, 2), False), ((3, 2), False),  # the four neighbours read
    ((2, 2), True),                                                       # the cell itself is not read
    ((4, 4), True),
])
def test_nan_density_never_passes(nan_at, found):
    qxx, qxy, nx, ny = separable([0.25 * i for i in range(6)], [0.5 * j for j in range(5)])
    grid = np.array(qxx).reshape(nx, ny)
    grid[nan_at] = NAN
    mask = np.zeros((nx, ny), dtype=bool)
    mask[2, 2] = True
    # A zero threshold passes any finite non-zero density.
    expected = [(2.0, 2.0, -1)] if found else []
    assert DETECT(flat(grid), qxy, nx, ny, 0.0, mask_list(mask)) == expected


def test_masked_out_cells_are_still_read_as_neighbours():
    # The isolated cell's density depends on its four neighbours, which are all masked out.
    qxx, qxy, nx, ny = separable([0.25 * i for i in range(6)], [0.5 * j for j in range(5)])
    mask = np.zeros((nx, ny), dtype=bool)
    mask[2, 2] = True
    assert DETECT(qxx, qxy, nx, ny, 0.2, mask_list(mask)) == [(2.0, 2.0, -1)]


# ---------------------------------------------------------------------------------------
# NumPy oracle on random fields, re-derived from the stated rules.

def oracle_saddle_density(qxx, qxy):
    def shift(a, axis, step):  # value at index + step, periodic
        return np.roll(a, -step, axis=axis)
    dy_qxx = shift(qxx, 1, 1) - shift(qxx, 1, -1)
    dx_qxy = shift(qxy, 0, 1) - shift(qxy, 0, -1)
    dy_qxy = shift(qxy, 1, 1) - shift(qxy, 1, -1)
    dx_qxx = shift(qxx, 0, 1) - shift(qxx, 0, -1)
    return dy_qxx * dx_qxy - dy_qxy * dx_qxx


def oracle_winding(qxx, qxy, mask):
    half = np.arctan2(qxy, qxx) / 2
    corners = [half[:-1, :-1], half[1:, :-1], half[1:, 1:], half[:-1, 1:], half[:-1, :-1]]
    total = np.zeros_like(corners[0])
    for a, b in zip(corners, corners[1:]):
        d = b - a
        total = total + (d - np.pi * np.ceil((d - np.pi / 2) / np.pi))  # into (-pi/2, pi/2]
    ratio = total / np.pi
    w = np.sign(ratio) * np.floor(np.abs(ratio) + 0.5)
    whole = mask[:-1, :-1] & mask[1:, :-1] & mask[1:, 1:] & mask[:-1, 1:]
    out = np.zeros(mask.shape)
    out[:-1, :-1] = np.where(whole, w, 0)
    return out


def oracle_clusters(signed, charge_of_sign, offset):
    """Per-sign 8-connected components without wrap, listed by their first cell in row-major order."""
    ny = signed.shape[1]
    found = []
    for sign in (1, -1):
        labels, count = ndimage.label(np.sign(signed) == sign, structure=np.ones((3, 3)))
        for lab in range(1, count + 1):
            i, j = np.nonzero(labels == lab)
            seed = int(np.min(i * ny + j))
            found.append((seed, (i.sum() / len(i) + offset, j.sum() / len(j) + offset,
                                 charge_of_sign * sign)))
    return [triple for _, triple in sorted(found)]


def random_field(rng, nx, ny, kind):
    if kind == "noise":
        return rng.normal(size=(nx, ny)), rng.normal(size=(nx, ny))
    i, j = np.meshgrid(np.arange(nx), np.arange(ny), indexing="ij")
    parts = []
    for _ in range(2):
        q = np.zeros((nx, ny))
        for _ in range(5):
            kx, ky = rng.uniform(-0.7, 0.7, size=2)
            q += rng.normal() * np.cos(kx * i + ky * j + rng.uniform(0, 2 * np.pi))
        parts.append(q)
    return parts


def random_mask(rng, nx, ny, kind):
    if kind == "full":
        return np.ones((nx, ny), dtype=bool)
    if kind == "holes":
        return rng.random((nx, ny)) < 0.85
    i, j = np.meshgrid(np.arange(nx), np.arange(ny), indexing="ij")
    return (i - nx / 2) ** 2 + (j - ny / 2) ** 2 < (min(nx, ny) / 2.2) ** 2


def split_threshold(values, quantile):
    """A threshold midway between two well-separated consecutive |s| values."""
    mags = np.unique(np.abs(values[np.isfinite(values)]))
    k = int(quantile * (len(mags) - 1))
    while mags[k + 1] - mags[k] < 1e-9 * mags[k + 1]:
        k += 1
    return float((mags[k] + mags[k + 1]) / 2)


ORACLE_CASES = [(seed, kind, mask_kind, shape)
                for seed, (kind, mask_kind, shape) in enumerate([
                    ("smooth", "full", (40, 33)), ("smooth", "holes", (37, 41)),
                    ("smooth", "disk", (48, 48)), ("noise", "full", (17, 23)),
                    ("noise", "holes", (25, 19)), ("noise", "disk", (30, 30)),
                    ("smooth", "full", (3, 60)), ("noise", "full", (60, 3)),
                ])]


@pytest.mark.parametrize("seed, kind, mask_kind, shape", ORACLE_CASES)
def test_winding_detector_matches_numpy_oracle(seed, kind, mask_kind, shape):
    rng = np.random.default_rng(1000 + seed)
    nx, ny = shape
    qxx, qxy = random_field(rng, nx, ny, kind)
    mask = random_mask(rng, nx, ny, mask_kind)
    expected = oracle_clusters(oracle_winding(qxx, qxy, mask), 1, 0.5)
    got = WINDING(flat(qxx), flat(qxy), nx, ny, mask_list(mask))
    assert got == expected
    if kind == "smooth" and mask_kind == "full" and nx > 2:
        assert got, "the smooth field should hold some defects"


@pytest.mark.parametrize("seed, kind, mask_kind, shape", ORACLE_CASES)
@pytest.mark.parametrize("quantile", [0.5, 0.9])
def test_saddle_splay_detector_matches_numpy_oracle(seed, kind, mask_kind, shape, quantile):
    rng = np.random.default_rng(2000 + seed)
    nx, ny = shape
    qxx, qxy = random_field(rng, nx, ny, kind)
    mask = random_mask(rng, nx, ny, mask_kind)
    s = oracle_saddle_density(qxx, qxy)
    threshold = split_threshold(s[mask], quantile)
    kept = np.where(mask & (np.abs(s) > threshold), s, 0.0)
    expected = oracle_clusters(kept, -1, 0.0)
    assert expected
    assert DETECT(flat(qxx), flat(qxy), nx, ny, threshold, mask_list(mask)) == expected


# ---------------------------------------------------------------------------------------
# Sizes, lengths and argument forms.

@pytest.mark.parametrize("detect", BOTH)
@pytest.mark.parametrize("nx, ny", [(0, 0), (0, 5), (5, 0)])
def test_empty_grid_gives_empty_list(detect, nx, ny):
    assert detect([], [], nx, ny, 0.0, []) == []
    assert detect([NAN] * 3, [1.0] * 3, nx, ny, 0.0, [True] * 3) == []


@pytest.mark.parametrize("nx, ny", [(1, 9), (9, 1), (1, 1)])
def test_winding_needs_two_rows_and_columns(nx, ny):
    rng = np.random.default_rng(5)
    q = rng.normal(size=(2, nx * ny))
    assert WINDING(q[0].tolist(), q[1].tolist(), nx, ny, [True] * (nx * ny)) == []


@pytest.mark.parametrize("detect", BOTH)
def test_entries_beyond_the_grid_are_ignored(detect):
    nx, ny = 16, 15
    qxx, qxy = core_field(nx, ny, 8.4, 7.3, -1)
    mask = mask_list(interior(nx, ny))
    base = detect(flat(qxx), flat(qxy), nx, ny, 0.3, mask)
    assert base
    assert detect(flat(qxx) + [NAN, 5.0], flat(qxy) + [-7.0] * 9, nx, ny, 0.3,
                  mask + [True] * 4) == base


SHORT_CASES = [
    # (len qxx, len qxy, len mask, nx, ny, message)
    (10, 16, 16, 4, 4, "qxx has 10 entries, fewer than nx * ny = 16"),
    (16, 15, 16, 4, 4, "qxy has 15 entries, fewer than nx * ny = 16"),
    (16, 16, 0, 4, 4, "mask has 0 entries, fewer than nx * ny = 16"),
    (0, 0, 0, 1, 1, "qxx has 0 entries, fewer than nx * ny = 1"),
    (30, 29, 30, 5, 6, "qxy has 29 entries, fewer than nx * ny = 30"),
    (20, 10, 5, 5, 6, "qxx has 20 entries, fewer than nx * ny = 30"),  # checked in parameter order
]


@pytest.mark.parametrize("detect", BOTH)
@pytest.mark.parametrize("n_xx, n_xy, n_mask, nx, ny, message", SHORT_CASES)
def test_short_arrays_are_internal_failures(detect, n_xx, n_xy, n_mask, nx, ny, message):
    # The winding detector reads no plaquette when nx or ny is 1, but still checks the lengths.
    text = internal_failure_text(
        lambda: detect([0.1] * n_xx, [0.2] * n_xy, nx, ny, 0.0, [True] * n_mask))
    assert text == message


def as_list(v):
    return list(v)


def as_tuple(v):
    return tuple(v)


def as_array(v):
    return np.array(v)


def as_strided_view(v):
    a = np.array(v)
    big = np.zeros((len(a), 3), dtype=a.dtype)
    big[:, 1] = a
    return big[:, 1]                     # a non-contiguous column


def as_reversed_view(v):
    return np.array(list(v)[::-1])[::-1]      # negative stride


def as_readonly(v):
    a = np.array(v)
    a.flags.writeable = False
    return a


def as_object_array(v):
    return np.array(list(v), dtype=object)


def as_float32(v):
    return np.array(v, dtype=np.float32)


def as_big_endian(v):
    return np.array(v, dtype=">f8")


FLOAT_FORMS = [as_list, as_tuple, as_array, as_strided_view, as_reversed_view, as_readonly,
               as_object_array, as_float32, as_big_endian]
MASK_FORMS = [as_list, as_tuple, as_array, as_strided_view, as_readonly, as_object_array]


def dyadic_field(nx, ny, seed):
    # Multiples of 2^-12, so that a float32 copy holds the same values.
    qxx, qxy = random_field(np.random.default_rng(seed), nx, ny, "smooth")
    return np.round(qxx * 4096) / 4096, np.round(qxy * 4096) / 4096


@pytest.mark.parametrize("form", FLOAT_FORMS, ids=lambda f: f.__name__)
def test_float_argument_forms_agree(form):
    nx, ny = 16, 15
    qxx, qxy = dyadic_field(nx, ny, 9)
    ml = mask_list(interior(nx, ny))
    want_s = DETECT(flat(qxx), flat(qxy), nx, ny, 0.5, ml)
    want_w = WINDING(flat(qxx), flat(qxy), nx, ny, ml)
    assert want_s and want_w
    fx, fy = form(flat(qxx)), form(flat(qxy))
    assert DETECT(fx, fy, nx, ny, 0.5, ml) == want_s
    assert DETECT(qxx=fx, qxy=fy, nx=nx, ny=ny, threshold=0.5, mask=ml) == want_s
    assert WINDING(fx, fy, nx, ny, ml) == want_w
    assert WINDING(mask=ml, ny=ny, nx=nx, qxy=fy, qxx=fx) == want_w
    # A short array fails the same way whatever its form.
    short = form(flat(qxx)[:-1])
    for call in (lambda: DETECT(short, fy, nx, ny, 0.5, ml), lambda: WINDING(short, fy, nx, ny, ml)):
        assert internal_failure_text(call) == "qxx has 239 entries, fewer than nx * ny = 240"


@pytest.mark.parametrize("form", MASK_FORMS, ids=lambda f: f.__name__)
def test_mask_argument_forms_agree(form):
    nx, ny = 24, 20
    rng = np.random.default_rng(3)
    qxx, qxy = random_field(rng, nx, ny, "smooth")
    ml = mask_list(random_mask(rng, nx, ny, "holes"))
    want_s = DETECT(flat(qxx), flat(qxy), nx, ny, 0.5, ml)
    want_w = WINDING(flat(qxx), flat(qxy), nx, ny, ml)
    assert want_s and want_w
    fm = form(ml)
    assert DETECT(flat(qxx), flat(qxy), nx, ny, 0.5, fm) == want_s
    assert WINDING(flat(qxx), flat(qxy), nx, ny, fm) == want_w
    short = form(ml[:200])
    assert internal_failure_text(lambda: WINDING(flat(qxx), flat(qxy), nx, ny, short)) == \
        "mask has 200 entries, fewer than nx * ny = 480"


CONVERSION_CASES = [
    # (argument position, value, exception, message prefix)
    (0, "abc", TypeError, "argument 'qxx': "),
    (1, 3.0, TypeError, "argument 'qxy': 'float' object is not an instance of 'Sequence'"),
    (0, [0.0, "a", 0.0, 0.0], TypeError, "argument 'qxx': "),
    (2, 2.0, TypeError, "argument 'nx': "),
    (3, -1, OverflowError, ""),
    (5, [1, 1, 1, 1], TypeError, "argument 'mask': "),
    (5, np.ones(4, dtype=np.uint8), TypeError, "argument 'mask': "),
    (5, "1111", TypeError, "argument 'mask': "),
]


@pytest.mark.parametrize("position, value, exc, prefix", CONVERSION_CASES)
def test_conversion_failures(position, value, exc, prefix):
    args = [[0.0] * 4, [0.0] * 4, 2, 2, 0.1, [True] * 4]
    args[position] = value
    with pytest.raises(exc) as info:
        DETECT(*args)
    assert str(info.value).startswith(prefix)
    if exc is OverflowError:
        assert not str(info.value).startswith("argument")
    wargs = args[:4] + args[5:]
    with pytest.raises(exc):
        WINDING(*wargs)


def test_threshold_conversion():
    args = [[0.0] * 4, [0.0] * 4, 2, 2]
    with pytest.raises(TypeError, match="^argument 'threshold': "):
        DETECT(*args, "0.1", [True] * 4)
    assert DETECT(*args, 0, [True] * 4) == []          # an int is a valid float


def test_signatures():
    assert str(inspect.signature(DETECT)) == "(qxx, qxy, nx, ny, threshold, mask)"
    assert str(inspect.signature(WINDING)) == "(qxx, qxy, nx, ny, mask)"


def test_documentation():
    doc = DETECT.__doc__
    for phrase in ["d_x Qxy d_y Qxx - d_x Qxx d_y Qxy", "not an angle", "0.05 * S0", "pi / 2",
                   "braid_detect_defects_winding"]:
        assert phrase in doc
    doc = WINDING.__doc__
    for phrase in ["plaquette", "four", "mask", "half units"]:
        assert phrase in doc


def test_numpy_bool_items_are_refused_with_a_telling_message():
    with pytest.raises(TypeError, match=r"^argument 'mask': 'numpy\.bool_?' object is not an instance of 'bool'$"):
        kestrane.braid_detect_defects_winding([0.0] * 4, [0.0] * 4, 2, 2, [np.True_] * 4)


# ---------------------------------------------------------------------------------------
# The winding reads director angles alone: magnitudes, however huge or tiny, change nothing,
# even where the products that decide the smooth-plaquette skip overflow or underflow.

DEFECT_ANGLES = (112.5, 82.5, -37.5, 22.5)  # degrees, corners (0,0) (1,0) (1,1) (0,1): one +1/2
SMOOTH_ANGLES = (0.0, 10.0, 20.0, 22.5)


def corners(angles, magnitudes):
    qxx = [s * math.cos(math.radians(2 * d)) for d, s in zip(angles, magnitudes)]
    qxy = [s * math.sin(math.radians(2 * d)) for d, s in zip(angles, magnitudes)]
    return qxx, qxy


MAGNITUDE_CASES = [
    ((1e10, 1e10, 1e10, 1e300 * math.sqrt(2)), "reported reproducer: one product is inf - inf"),
    ((1e300, 1e300, 1e300, 1e300), "every product overflows"),
    ((1e308, 1e-308, 1e308, 1e-308), "products of mixed extremes"),
    ((1e-300, 1e-300, 1e-300, 1e-300), "every product underflows to zero"),
    ((5e-324, 5e-324, 5e-324, 5e-324), "subnormal corners"),
    ((1.0, 1.0, 1.0, math.inf), "an infinite corner"),
]


@pytest.mark.parametrize("magnitudes", [c[0] for c in MAGNITUDE_CASES],
                         ids=[c[1] for c in MAGNITUDE_CASES])
@pytest.mark.parametrize("angles, expected", [(DEFECT_ANGLES, [(0.5, 0.5, 1)]), (SMOOTH_ANGLES, [])],
                         ids=["defect", "smooth"])
def test_winding_ignores_magnitudes(angles, expected, magnitudes):
    # The unit-magnitude field is the reference.
    assert WINDING(*corners(angles, (1.0,) * 4), 2, 2, [True] * 4) == expected
    qxx, qxy = corners(angles, magnitudes)
    if magnitudes[3] == math.inf:
        # (inf, inf) points at 45 degrees: a director at 22.5, as the last corner has.
        qxx[3] = qxy[3] = math.inf
    assert WINDING(qxx, qxy, 2, 2, [True] * 4) == expected


@pytest.mark.parametrize("threshold", [-1.0, -5e-324, math.inf, -math.inf, NAN])
def test_a_threshold_that_bounds_nothing_is_refused(threshold):
    # NaN and infinity would find nothing whatever the field; a negative bound on a magnitude
    # means nothing.
    nx, ny = 16, 15
    qxx, qxy = core_field(nx, ny, 7.3, 8.6, 1)
    with pytest.raises(ValueError, match="threshold must be finite and not negative, got "):
        DETECT(flat(qxx), flat(qxy), nx, ny, threshold, [True] * (nx * ny))


def two_cores(nx=16, ny=15):
    qxx1, qxy1 = core_field(nx, ny, 4.3, 4.6, 1)
    qxx2, qxy2 = core_field(nx, ny, 11.2, 10.4, -1)
    # The product of two unit-modulus phases keeps both windings.
    z = (qxx1 + 1j * qxy1) * (qxx2 + 1j * qxy2)
    return z.real, z.imag, interior(nx, ny)


@pytest.mark.parametrize("detect", BOTH)
@pytest.mark.parametrize("view", [
    lambda a: a,                                   # C order
    lambda a: np.asfortranarray(a),                # Fortran order
    lambda a: np.ascontiguousarray(a.T).T,         # a transposed view
    lambda a: a.astype(np.float32) if a.dtype != bool else a,
])
def test_two_dimensional_arrays_read_as_their_flat_forms(detect, view):
    qxx, qxy, mask = two_cores()
    nx, ny = qxx.shape
    want = detect(flat(qxx), flat(qxy), nx, ny, 0.05, mask_list(mask))
    assert len(want) >= 2
    if view(qxx).dtype == np.float32:
        want = detect(flat(qxx.astype(np.float32)), flat(qxy.astype(np.float32)), nx, ny, 0.05, mask_list(mask))
    assert detect(view(qxx), view(qxy), nx, ny, 0.05, view(mask)) == want
    # Mixed forms, and nested lists as NumPy reads them.
    assert detect(view(qxx), flat(qxy), nx, ny, 0.05, mask.ravel()) == want
    assert detect(view(qxx).tolist(), view(qxy).tolist(), nx, ny, 0.05, view(mask).tolist()) == want


def test_a_field_goes_in_as_the_2d_fields_give_it():
    nx, ny = 16, 15
    qxx, qxy, mask = two_cores(nx, ny)
    field = kestrane.QField2D.from_numpy(np.stack([qxx.ravel(), qxy.ravel()], axis=1), nx, ny, 1.0)
    q = field.to_numpy().reshape(nx, ny, 2)
    assert WINDING(q[..., 0], q[..., 1], nx, ny, mask) == WINDING(flat(qxx), flat(qxy), nx, ny, mask_list(mask))


SHAPE_CASES = [
    # (argument, value, exception, message)
    ("qxx", np.zeros((15, 16)), ValueError, r"^argument 'qxx': expected shape \(nx, ny\) = \(16, 15\), got \(15, 16\)$"),
    ("qxy", np.zeros((16, 15, 1)), ValueError,
     r"^argument 'qxy': expected an array of shape \(nx, ny\) or \(nx \* ny,\), got an array of shape \(16, 15, 1\)$"),
    ("mask", np.ones((16, 16), bool), ValueError, r"^argument 'mask': expected shape \(nx, ny\) = \(16, 15\), got \(16, 16\)$"),
    ("mask", np.ones((16, 15), np.int64), TypeError,
     r"^argument 'mask': expected a bool array, got an array of dtype int64 and shape \(16, 15\)"),
    ("mask", np.ones(240, np.uint8), TypeError, r"^argument 'mask': expected a bool array, got an array of dtype uint8"),
    ("qxx", np.zeros((16, 15), complex), TypeError,
     r"^argument 'qxx': expected an array of real numbers \(float64\), got an array of dtype complex128 and shape \(16, 15\)$"),
    ("qxy", np.zeros((16, 15), bool), TypeError, r"^argument 'qxy': expected an array of real numbers"),
]


@pytest.mark.parametrize("detect", BOTH)
@pytest.mark.parametrize("name, value, exc, message", SHAPE_CASES)
def test_a_wrong_shape_or_dtype_names_what_was_wanted(detect, name, value, exc, message):
    qxx, qxy, mask = two_cores()
    args = dict(qxx=qxx, qxy=qxy, mask=mask)
    args[name] = value
    with pytest.raises(exc, match=message):
        detect(args["qxx"], args["qxy"], 16, 15, 0.05, args["mask"])
