"""BraidWord, topological entropy, and braid extraction from tracked defect frames."""

import inspect
import math
import operator

import numpy as np
import pytest

import kestrane
from failures import internal_failure_text

W = kestrane.BraidWord
ENTROPY = kestrane.braid_topological_entropy
FROM_FRAMES = kestrane.braid_word_from_frames
NAN = float("nan")
GOLDEN_LOG = math.log((3 + math.sqrt(5)) / 2)


# ---------------------------------------------------------------------------------------
# Text forms and the measures read off the word.

# n, codes, str, exponent sum, permutation
WORDS = [
    (3, [1, -2], "{sigma_1 sigma_2^-1}", 0, [2, 0, 1]),
    (3, [1, 2], "{sigma_1 sigma_2}", 2, [2, 0, 1]),
    (3, [1], "{sigma_1}", 1, [1, 0, 2]),
    (3, [], "{}", 0, [0, 1, 2]),
    (1, [], "{}", 0, [0]),
    (2, [-1, -1, -1], "{sigma_1^-1 sigma_1^-1 sigma_1^-1}", -3, [1, 0]),
    (4, [3, 2, 1], "{sigma_3 sigma_2 sigma_1}", 3, [1, 2, 3, 0]),
    (4, [1, 2, 3], "{sigma_1 sigma_2 sigma_3}", 3, [3, 0, 1, 2]),
    (5, [2, -2, 4, -1, 3], "{sigma_2 sigma_2^-1 sigma_4 sigma_1^-1 sigma_3}", 1, [1, 0, 3, 4, 2]),
    (12, [11, -10], "{sigma_11 sigma_10^-1}", 0, list(range(9)) + [10, 11, 9]),
]


@pytest.mark.parametrize("n, codes, text, exp_sum, perm", WORDS)
def test_word_text_and_measures(n, codes, text, exp_sum, perm):
    w = W(n, codes)
    assert str(w) == text
    assert repr(w) == f"BraidWord(n_strands={n}, {text})"
    assert len(w) == len(codes)
    assert w.n_strands == n and w.codes == codes
    assert w.exponent_sum() == exp_sum
    assert w.permutation() == perm


@pytest.mark.parametrize("codes, period", [
    ([], []),
    ([2], [2]),
    ([1, 1], [1]),
    ([1, -1], [1, -1]),
    ([1, -1, 1, -1], [1, -1]),
    ([1, -2, 1, -2], [1, -2]),
    ([1, -2, 1, -2, 1], [1, -2]),             # a trailing partial repetition counts
    ([1, 2, 1], [1, 2, 1]),
    ([1, 1, -1], [1, 1, -1]),                 # inverse flags must match too
    ([1, 2, 3, 1, 2], [1, 2, 3, 1, 2]),       # period 3 exceeds half the length
    ([1, 2, 3, 1, 2, 3], [1, 2, 3]),
    ([3, 3, 3, 3, 3, 3, 3], [3]),
    ([1, 2, 1, 2, 1, 2, 1, 3], [1, 2, 1, 2, 1, 2, 1, 3]),
])
def test_fundamental_period(codes, period):
    assert W(4, codes).fundamental_period() == period


def test_word_is_immutable_and_codes_is_a_copy():
    w = W(3, [1, -2])
    got = w.codes
    got.append(2)
    assert w.codes == [1, -2]
    with pytest.raises(AttributeError):
        w.n_strands = 4
    with pytest.raises(AttributeError):
        w.codes = [1]


def test_code_sequences_in_any_form():
    w = W(4, [1, -3, 2])
    for codes in [(1, -3, 2), np.array([1, -3, 2]), np.array([1, -3, 2], dtype=np.int8),
                  [np.int64(1), np.int32(-3), 2]]:
        assert W(4, codes) == w
        assert ENTROPY(4, codes) == w.entropy()
    assert W(np.uint8(4), [1, -3, 2]) == w
    assert W(codes=[1, -3, 2], n_strands=4) == w


def test_extreme_but_valid_sizes():
    w = W(2**31 + 1, [-2**31, 2**31 - 1])
    assert w.codes == [-2**31, 2**31 - 1]
    assert str(w) == "{sigma_2147483648^-1 sigma_2147483647}"
    assert W(2**64 - 1, [1]).n_strands == 2**64 - 1


# ---------------------------------------------------------------------------------------
# Equality, ordering, hashing.

def test_equality_and_inequality():
    w = W(3, [1, -2])
    assert w == W(3, [1, -2]) and not (w != W(3, [1, -2]))
    for other in [W(4, [1, -2]), W(3, [1, 2]), W(3, [1]), W(3, [-2, 1])]:
        assert w != other and not (w == other)
    assert W(1, []) != W(2, [])
    for other in [[1, -2], (1, -2), "{sigma_1 sigma_2^-1}", None, 3]:
        assert not (w == other) and w != other
    assert w.__eq__([1, -2]) is NotImplemented


@pytest.mark.parametrize("op", ["__lt__", "__le__", "__gt__", "__ge__"])
def test_no_ordering(op):
    a, b = W(3, [1]), W(3, [1, 2])
    assert getattr(a, op)(b) is NotImplemented
    with pytest.raises(TypeError):
        getattr(operator, op.strip("_"))(a, b)
    with pytest.raises(TypeError):
        getattr(operator, op.strip("_"))(a, 1)


def test_unhashable():
    with pytest.raises(TypeError):
        hash(W(3, [1]))
    with pytest.raises(TypeError):
        {W(3, [1])}


# ---------------------------------------------------------------------------------------
# Validation and conversion, shared by the constructor and the entropy function.

VALIDATION = [
    (0, [], "n_strands must be >= 1"),
    (0, [0, 7], "n_strands must be >= 1"),       # n_strands is checked before any code
    (1, [1], "generator code 1 out of range for 1 strands (need 1 <= |code| < n_strands)"),
    (3, [1, 0, 5], "generator code 0 out of range for 3 strands (need 1 <= |code| < n_strands)"),
    (3, [1, -3, 0], "generator code -3 out of range for 3 strands (need 1 <= |code| < n_strands)"),
    (3, [2, -2, 3], "generator code 3 out of range for 3 strands (need 1 <= |code| < n_strands)"),
    (5, [-2**31], "generator code -2147483648 out of range for 5 strands "
                  "(need 1 <= |code| < n_strands)"),
]

BUILDERS = [pytest.param(W, id="BraidWord"), pytest.param(ENTROPY, id="entropy")]


@pytest.mark.parametrize("build", BUILDERS)
@pytest.mark.parametrize("n, codes, message", VALIDATION)
def test_validation_messages(build, n, codes, message):
    with pytest.raises(ValueError) as info:
        build(n, codes)
    assert str(info.value) == message


CONVERSION = [
    # n_strands, codes, exception, exact message or prefix for TypeError
    (3, [2**31], OverflowError, None),
    (3, [-2**31 - 1], OverflowError, None),
    (3, np.array([2**33]), OverflowError, None),
    (-1, [], OverflowError, None),
    (2**64, [], OverflowError, None),
    (3, "12", TypeError, "argument 'codes': "),
    (3, 5, TypeError, "argument 'codes': 'int' object is not an instance of 'Sequence'"),
    (3, [1, 2.0], TypeError, "argument 'codes': "),
    (3.0, [1], TypeError, "argument 'n_strands': "),
    ("3", [1], TypeError, "argument 'n_strands': "),
]


@pytest.mark.parametrize("build", BUILDERS)
@pytest.mark.parametrize("n, codes, exc, prefix", CONVERSION)
def test_conversion_failures(build, n, codes, exc, prefix):
    with pytest.raises(exc) as info:
        build(n, codes)
    text = str(info.value)
    if prefix is None:
        assert not text.startswith("argument")
    else:
        assert text.startswith(prefix)
        assert isinstance(info.value.__cause__, TypeError)


def test_signatures():
    assert str(inspect.signature(W)) == "(n_strands, codes)"
    assert str(inspect.signature(W.from_frames)) == "(frames)"
    assert str(inspect.signature(FROM_FRAMES)) == "(frames)"
    assert str(inspect.signature(ENTROPY)) == "(n_strands, codes)"
    assert W.__doc__.startswith("A braid word in the Artin generators")


# ---------------------------------------------------------------------------------------
# Topological entropy against a dense NumPy Burau product at t = -1.

def burau_log_spectral_radius(n, codes):
    """log of the spectral radius, the product renormalised every step so long words stay finite."""
    m = np.eye(n)
    log_scale = 0.0
    for c in codes:
        b = np.eye(n)
        i = abs(c) - 1
        b[i:i + 2, i:i + 2] = [[2.0, -1.0], [1.0, 0.0]] if c > 0 else [[0.0, 1.0], [-1.0, 2.0]]
        m = m @ b
        peak = np.abs(m).max()
        m /= peak
        log_scale += math.log(peak)
    return math.log(np.abs(np.linalg.eigvals(m)).max()) + log_scale


def oracle_entropy(n, codes):
    log_rho = burau_log_spectral_radius(n, codes)
    return 0.0 if log_rho <= math.log(1.001) else log_rho


def random_words(seed, count):
    rng = np.random.default_rng(seed)
    words = []
    while len(words) < count:
        n = int(rng.integers(4, 9))
        length = int(rng.integers(8, 40))
        codes = [int(v) for v in rng.choice([1, -1], length) * rng.integers(1, n, length)]
        # Keep clear of the cut at 1.001, where a near-degenerate spectrum could fall either side.
        if 1e-6 < burau_log_spectral_radius(n, codes) < 0.01:
            continue
        words.append((n, codes))
    return words


ENTROPY_WORDS = [
    (3, [1, -2]),
    (3, [-2, 1]),
    (3, [1, 2, 1, 2, 1, 2]),
    (3, [1, 2]),
    (2, [1]),
    (2, [1, 1, 1, 1, -1]),
    (3, []),
    (1, []),
    (4, [1, -2, 3]),
    (4, [1, 2, 3] * 4),
    (5, [1, -2, 3, -4]),
    (3, [1, 1, -2]),
    (6, [1, -2, 3, -4, 5, -1, 2]),
] + random_words(7, 16)


@pytest.mark.parametrize("n, codes", ENTROPY_WORDS)
def test_entropy_matches_dense_burau_oracle(n, codes):
    expected = oracle_entropy(n, codes)
    got = W(n, codes).entropy()
    assert got == pytest.approx(expected, rel=1e-9, abs=1e-12)
    assert ENTROPY(n, codes) == got


@pytest.mark.parametrize("n, codes, expected", [
    (3, [1, -2], GOLDEN_LOG),
    (3, [-1, 2], GOLDEN_LOG),
    (3, [1, 2] * 3, 0.0),
    (3, [1, 2] * 7, 0.0),
    (2, [1], 0.0),
    (2, [-1] * 9, 0.0),
    (3, [], 0.0),
    (1, [], 0.0),
    (4, [1, 2, 3] * 4, 0.0),
])
def test_entropy_closed_forms(n, codes, expected):
    assert W(n, codes).entropy() == pytest.approx(expected, rel=1e-12, abs=0.0)


@pytest.mark.parametrize("repeats", [1, 100, 1000, 5000])
def test_long_mixing_braids_stay_finite(repeats):
    # Entries grow like 2.618^length: past a few hundred letters they would overflow a double.
    got = ENTROPY(3, [1, -2] * repeats)
    assert got == pytest.approx(repeats * GOLDEN_LOG, rel=1e-12)


@pytest.mark.parametrize("seed, n, length", [(11, 4, 1500), (12, 5, 2000), (13, 7, 2500)])
def test_long_random_words_match_renormalised_oracle(seed, n, length):
    rng = np.random.default_rng(seed)
    codes = [int(v) for v in rng.choice([1, -1], length) * rng.integers(1, n, length)]
    expected = oracle_entropy(n, codes)
    assert expected > 100
    assert ENTROPY(n, codes) == pytest.approx(expected, rel=1e-9)


# ---------------------------------------------------------------------------------------
# Braid extraction from defect frames.

def both_entry_points(frames):
    """Runs the module function and the static method, checks they agree, returns (n, codes)."""
    n, codes = FROM_FRAMES(frames)
    assert type(n) is int and type(codes) is list
    word = W.from_frames(frames)
    assert word == W(n, codes)
    return n, codes


A0, B0 = (0.0, 0.0, 1), (1.0, 10.0, -1)

FRAME_CASES = [
    ("swap, mover above", [[A0, B0], [(2.0, 0.0, 1), (1.0, 10.0, -1)]], (2, [1])),
    ("swap, mover below", [[A0, (1.0, -10.0, -1)], [(2.0, 0.0, 1), (1.0, -10.0, -1)]], (2, [-1])),
    ("abc to cab", [[(0.0, 0.0, 1), (1.0, 10.0, 1), (2.0, 20.0, 1)],
                    [(0.0, 0.0, 1), (1.0, 10.0, 1), (-1.0, 20.0, 1)]], (3, [2, 1])),
    ("abc to cab, c between", [[(0.0, 0.0, 1), (1.0, 10.0, 1), (2.0, 20.0, 1)],
                               [(0.0, 0.0, 1), (1.0, 10.0, 1), (-1.0, 5.0, 1)]], (3, [-2, 1])),
    ("abc to cab, c lowest", [[(0.0, 0.0, 1), (1.0, 10.0, 1), (2.0, 20.0, 1)],
                              [(0.0, 0.0, 1), (1.0, 10.0, 1), (-1.0, -5.0, 1)]], (3, [-2, -1])),
    # Strand 0 starts right of strand 1; a frame with tied x (or y) would reverse the order
    # if it counted, and the last frame is read against frame 0.
    ("tied x skipped", [[(1.0, 0.0, 1), (0.0, 10.0, 1)], [(1.0, 0.0, 1), (1.0, 5.0, 1)],
                        [(1.0, 0.0, 1), (0.0, 10.0, 1)]], (2, [])),
    ("tied y skipped", [[(1.0, 0.0, 1), (0.0, 10.0, 1)], [(1.0, 0.0, 1), (2.0, 0.0, 1)],
                        [(1.0, 0.0, 1), (0.0, 10.0, 1)]], (2, [])),
    ("tied y, then a real swap", [[(1.0, 0.0, 1), (0.0, 10.0, 1)], [(1.0, 0.0, 1), (2.0, 0.0, 1)],
                                  [(1.0, 0.0, 1), (2.0, 10.0, 1)]], (2, [-1])),
    ("tied first frame", [[(0.0, 0.0, 1), (0.0, 10.0, 1)], [(1.0, 0.0, 1), (0.0, 10.0, 1)],
                          [(1.0, 0.0, 1), (2.0, 10.0, 1)]], (2, [-1])),
    ("surplus defects ignored", [[A0, B0], [(50.0, -50.0, -1), (2.0, 0.0, 1), (1.0, 10.0, -1),
                                            (100.0, 100.0, 1)]], (2, [1])),
    # (1, 0.5) is equally near both; strand 0 takes it and strand 1 the defect at (-1, 5).
    ("equal distance, lower worldline wins", [[(0.0, 0.0, 1), (2.0, 1.0, 1)],
                                              [(1.0, 0.5, 1), (-1.0, 5.0, 1)]], (2, [1])),
    ("equal distance, listed order decides", [[(0.0, 0.0, 1), (0.5, 10.0, 1)],
                                              [(1.0, 0.0, 1), (-1.0, 0.0, 1), (0.5, 10.0, 1)]], (2, [1])),
    ("equal distance, other listing", [[(0.0, 0.0, 1), (0.5, 10.0, 1)],
                                       [(-1.0, 0.0, 1), (1.0, 0.0, 1), (0.5, 10.0, 1)]], (2, [])),
    ("swap and swap back", [[A0, B0], [(2.0, 0.0, 1), B0], [A0, B0]], (2, [1, -1])),
    ("charges play no part", [[(0.0, 0.0, 5), (1.0, 10.0, -7)], [(2.0, 0.0, 0), (1.0, 10.0, 2**62)]],
     (2, [1])),
    ("empty first frame", [[]], (1, [])),
    ("empty first frame, NaN later", [[], [(NAN, 1.0, 1)]], (1, [])),
    ("empty first frame, then defects", [[], [A0, B0], [(2.0, 0.0, 1), B0]], (1, [])),
    ("one defect per frame", [[A0], [(5.0, 5.0, -1)], [(1.0, 2.0, 1)]], (1, [])),
    # NaN is harmless where nothing is ordered: a lone strand, a dropped surplus defect.
    ("one strand, NaN later", [[A0], [(NAN, NAN, 1)]], (1, [])),
    ("surplus NaN defect dropped", [[A0, B0], [A0, B0, (NAN, 0.0, 1)]], (2, [])),
    ("NaN in a skipped last frame", [[A0, B0], [(2.0, 0.0, 1), B0], [(NAN, 0.0, 1), (1.0, 0.0, 1)]],
     (2, [1])),
    ("single frame of three", [[A0, B0, (3.0, 3.0, 1)]], (3, [])),
]


@pytest.mark.parametrize("frames, expected", [c[1:] for c in FRAME_CASES],
                         ids=[c[0] for c in FRAME_CASES])
def test_frames_to_word(frames, expected):
    assert both_entry_points(frames) == expected


FRAME_FAILURES = [
    ([], "track requires at least one frame"),
    ([[A0, B0], [A0]], "frame has 1 defects, fewer than the 2 tracked worldlines"),
    ([[A0, B0, A0], [A0, B0, A0], []], "frame has 0 defects, fewer than the 3 tracked worldlines"),
]


@pytest.mark.parametrize("frames, message", FRAME_FAILURES)
@pytest.mark.parametrize("entry", [FROM_FRAMES, W.from_frames], ids=["function", "static"])
def test_tracking_failures_are_internal(entry, frames, message):
    assert internal_failure_text(lambda: entry(frames)) == message


NAN_CASES = [
    ([[A0, B0], [A0, B0], [A0, B0], [A0, (1.0, NAN, 1)]], "frame 3, defect 1 has a NaN coordinate"),
    ([[(NAN, 0.0, 1), B0]], "frame 0, defect 0 has a NaN coordinate"),
    # A frame skipped for a tie is still where tracking matched the next frame from: from a
    # NaN position every distance is NaN, and the worldline would take the first free defect.
    ([[(NAN, 0.0, 1), (1.0, 0.0, 1)], [(0.0, 1.0, 1), (1.0, 2.0, 1)], [(1.0, 1.0, 1), (0.0, 2.0, 1)]],
     "frame 0, defect 0 has a NaN coordinate"),
    ([[A0, B0], [(0.0, 0.0, 1), (0.0, NAN, 1)], [A0, B0]], "frame 1, defect 1 has a NaN coordinate"),
    ([[A0, B0], [(NAN, NAN, 1), (1.0, 1.0, 1)], [A0, B0]], "frame 1, defect 0 has a NaN coordinate"),
]


@pytest.mark.parametrize("frames, message", NAN_CASES)
@pytest.mark.parametrize("entry", [FROM_FRAMES, W.from_frames], ids=["function", "static"])
def test_nan_coordinates_are_value_errors(entry, frames, message):
    with pytest.raises(ValueError) as info:
        entry(frames)
    assert str(info.value) == message


FRAME_CONVERSION = [
    ("abc", TypeError, "argument 'frames': "),
    ([[A0], "abc"], TypeError, "argument 'frames': "),
    ([[[0.0, 0.0, 1]]], TypeError, "argument 'frames': 'list' object is not an instance of 'tuple'"),
    ([[(0.0, 0.0, 1.5)]], TypeError, "argument 'frames': "),
    ([[("a", 0.0, 1)]], TypeError, "argument 'frames': "),
    ([[(0.0, 0.0)]], ValueError, "expected tuple of length 3, but got tuple of length 2"),
    ([[(0.0, 0.0, 1, 2)]], ValueError, "expected tuple of length 3, but got tuple of length 4"),
    ([[(0.0, 0.0, 2**63)]], OverflowError, ""),
]


@pytest.mark.parametrize("frames, exc, prefix", FRAME_CONVERSION)
@pytest.mark.parametrize("entry", [FROM_FRAMES, W.from_frames], ids=["function", "static"])
def test_frame_conversion_failures(entry, frames, exc, prefix):
    with pytest.raises(exc) as info:
        entry(frames)
    assert str(info.value).startswith(prefix)
    if exc is not TypeError:
        assert not str(info.value).startswith("argument")


def test_frames_accept_any_sequences_and_numbers():
    frames = [[A0, B0], [(2.0, 0.0, 1), (1.0, 10.0, -1)]]
    alt = (((0, 0, True), (np.float32(1.0), np.int64(10), np.int8(-1))),
           [(2, 0.0, 1), (1, 10, -1)])
    assert both_entry_points(alt) == both_entry_points(frames) == (2, [1])
    assert FROM_FRAMES(frames=frames) == (2, [1])


# Random worldlines at well separated heights (strand s near y = 10 s), wandering in x by at
# most 2 a frame, so that nearest-neighbour tracking follows them exactly.

def random_walk_frames(seed, n, steps, flip_y=False):
    rng = np.random.default_rng(seed)
    x = np.empty((steps, n))
    x[0] = rng.uniform(0, 2 * n, n)
    x[1:] = rng.uniform(-2, 2, (steps - 1, n))
    x = np.cumsum(x, axis=0)
    y = 10.0 * np.arange(n) + rng.uniform(-1, 1, (steps, n))
    if flip_y:
        y = -y
    return x, y


def frames_of(x, y, rng, shuffle=True):
    frames = []
    for t in range(len(x)):
        frame = [(float(x[t, s]), float(y[t, s]), 1 if s % 2 else -1) for s in range(x.shape[1])]
        if t > 0 and shuffle:
            frame = [frame[k] for k in rng.permutation(len(frame))]
        frames.append(frame)
    return frames


def ranks(row):
    return np.argsort(np.argsort(row, kind="stable"), kind="stable")


@pytest.mark.parametrize("seed, n, steps", [(1, 3, 40), (2, 4, 60), (3, 5, 80), (4, 6, 50)])
def test_random_worldlines_give_a_consistent_word(seed, n, steps):
    x, y = random_walk_frames(seed, n, steps)
    rng = np.random.default_rng(seed + 100)
    n_out, codes = both_entry_points(frames_of(x, y, rng))
    assert n_out == n

    # One generator per pair whose x order flips between frames; each is +1 when the strand
    # that ends up on the left is the higher one (the larger strand number here).
    flips, signed = 0, 0
    for t in range(1, steps):
        before, after = ranks(x[t - 1]), ranks(x[t])
        for a in range(n):
            for b in range(a + 1, n):
                if (before[a] < before[b]) != (after[a] < after[b]):
                    flips += 1
                    left = a if after[a] < after[b] else b
                    signed += 1 if left == b else -1
    assert flips > 0
    assert len(codes) == flips
    word = W(n, codes)
    assert word.exponent_sum() == signed
    # perm[start position] = end position, for every strand.
    perm = word.permutation()
    start, end = ranks(x[0]), ranks(x[-1])
    assert [perm[start[s]] for s in range(n)] == [int(e) for e in end]

    # Mirroring y flips every exchange; moving everything, or the listing order, changes nothing.
    assert FROM_FRAMES(frames_of(x, -y, rng))[1] == [-c for c in codes]
    assert FROM_FRAMES(frames_of(x + 1000.0, y - 7.0, rng))[1] == codes
    assert FROM_FRAMES(frames_of(x, y, rng, shuffle=False))[1] == codes


def test_documentation():
    docs = {
        W.permutation: "The permutation induced on the strands: `perm[i]` is the final position "
                       "of the strand that started at position `i`.",
        W.exponent_sum: "Exponent sum (abelianisation): `+1` per `sigma_i`, `-1` per `sigma_i^-1`.",
        W.fundamental_period: "The shortest generating period if the word is an exact repetition, "
                              "else the whole word (as signed codes).",
        W.n_strands: "Number of strands `n` (the braid lives in `B_n`).",
        W.codes: "The signed 1-based generator codes.",
        ENTROPY: "Topological entropy of the braid given by `(n_strands, codes)`.",
    }
    for member, text in docs.items():
        assert member.__doc__ == text
    # The entropy's first line as before; the paragraph after it tells the two methods apart.
    assert W.entropy.__doc__.startswith("Topological entropy: `log` of the dilatation (Burau at `t = -1`).\n\n")
    assert 'method="loops"' in W.entropy.__doc__
    for entry in (FROM_FRAMES, W.from_frames):
        assert "(x, y, charge)" in entry.__doc__
    assert "(n_strands, codes)" in FROM_FRAMES.__doc__


# ---------------------------------------------------------------------------------------
# Extraction on many strands against a direct reading of the rule: bubble each strand of
# the new x order leftwards from its place in the last retained order.

def extract_oracle(xs, ys):
    """xs, ys: per frame, per strand. Returns the signed codes."""
    codes, reference = [], None
    for x, y in zip(xs, ys):
        if len(set(x)) < len(x) or len(set(y)) < len(y):
            continue
        order = sorted(range(len(x)), key=lambda s: x[s])
        if reference is not None:
            work = list(reference)
            for p, moving in enumerate(order):
                k = work.index(moving)
                while k > p:
                    passed = work[k - 1]
                    work[k - 1], work[k] = moving, passed
                    codes.append(k if y[moving] > y[passed] else -k)
                    k -= 1
        reference = order
    return codes


@pytest.mark.parametrize("n, n_frames, seed", [(2, 40, 1), (7, 30, 2), (150, 6, 3), (600, 3, 4)])
def test_extraction_matches_the_rule_on_many_strands(n, n_frames, seed):
    rng = np.random.default_rng(seed)
    # Strands far apart in y and shuffled within a unit of x: each worldline keeps its own
    # defect in tracking while the x order changes arbitrarily.
    xs = rng.random((n_frames, n)).tolist()
    ys = (10.0 * np.arange(n) + rng.random((n_frames, n))).tolist()
    frames = [[(x[s], y[s], 1) for s in range(n)] for x, y in zip(xs, ys)]
    assert both_entry_points(frames) == (n, extract_oracle(xs, ys))
