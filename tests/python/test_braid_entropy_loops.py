"""BraidWord.entropy(method="loops"): the exact entropy from loop coordinates."""

import math

import numpy as np
import pytest

import kestrane

W = kestrane.BraidWord
GOLDEN_LOG = math.log((3 + math.sqrt(5)) / 2)


def largest_root(*coefficients):
    return max(r.real for r in np.roots(coefficients) if abs(r.imag) < 1e-12)


FOUR_STRAND_MINIMUM = math.log(largest_root(1, -2, 0, -2, 1))  # x^4 - 2x^3 - 2x + 1, 2.2966...


def free_group_growth(n, codes, target=200_000):
    """log of the growth factor of the braid's action on the free group of the punctured disk:
    the images of the generators under the word (sigma_i: x_i -> x_i x_{i+1} x_i^-1,
    x_{i+1} -> x_i), applied again and again, grow in reduced length like the dilatation."""
    def reduce(word):
        out = []
        for g in word:
            if out and out[-1] == -g:
                out.pop()
            else:
                out.append(g)
        return out

    def substitute(word, images):
        out = []
        for g in word:
            out.extend(images[g] if g > 0 else [-h for h in reversed(images[-g])])
        return reduce(out)

    images = {k: [k] for k in range(1, n + 1)}
    for c in codes:
        i = abs(c)
        step = {i: [i, i + 1, -i], i + 1: [i]} if c > 0 else {i: [i + 1], i + 1: [-(i + 1), i, i + 1]}
        full = {k: step.get(k, [k]) for k in range(1, n + 1)}
        images = {k: substitute(w, full) for k, w in images.items()}
    words, lengths = {k: [k] for k in range(1, n + 1)}, []
    while not lengths or lengths[-1] < target:
        words = {k: substitute(w, images) for k, w in words.items()}
        lengths.append(sum(map(len, words.values())))
    return math.log(lengths[-1] / lengths[-2])


@pytest.mark.parametrize("n, codes, expected", [
    (3, [1, -2], GOLDEN_LOG),
    (3, [-1, 2] * 5, 5 * GOLDEN_LOG),
    (5, [2, -3], GOLDEN_LOG),
    (3, [1, 1, 1, -2], math.log(largest_root(1, -5, 1))),  # trace 2 + p q = 5
    (4, [1, 2, -3], FOUR_STRAND_MINIMUM),
    (4, [-3, 1, 2], FOUR_STRAND_MINIMUM),
    (4, [-1, -2, 3], FOUR_STRAND_MINIMUM),
])
def test_closed_forms(n, codes, expected):
    assert W(n, codes).entropy(method="loops") == pytest.approx(expected, rel=1e-8)
    assert W(n, codes).entropy("loops") == pytest.approx(expected, rel=1e-8)


def test_the_four_strand_minimum_is_where_burau_reads_zero():
    w = W(4, [1, 2, -3])
    assert w.entropy() == 0.0 == w.entropy(method="burau") == kestrane.braid_topological_entropy(4, [1, 2, -3])
    assert w.entropy(method="loops") == pytest.approx(math.log(2.2966), abs=2e-5)


@pytest.mark.parametrize("n, codes", [
    (3, [1, 2]), (3, [1, 2] * 3), (4, [1, 2, 3]), (4, [1, 2, 3, 1, 2, 1]), (5, [1, 1, 2, 3, 4]),
    (3, [1] * 7), (4, [1, -3]), (2, [1, 1]), (3, []), (1, []),
    # A twist after the full twist on 70 strands: one block too large for the eigen-decomposition,
    # whose iterate grows linearly and never settles.
    (70, list(range(1, 70)) * 70 + [1, 1]),
])
def test_periodic_and_reducible_braids_have_none(n, codes):
    assert W(n, codes).entropy(method="loops") == 0.0


@pytest.mark.parametrize("n, codes", [
    (4, [1, 2, -3]), (4, [2, -1, -2, -3, 1]), (4, [3, -2, -2, -1, -2]), (6, [-1, -3, 5, -4, 2]),
    (5, [1, -2, 3, -4]), (6, [1, 3, -2, 5, -4, -4, 2]),
])
def test_agrees_with_the_growth_of_the_free_group_action(n, codes):
    loops = W(n, codes).entropy(method="loops")
    assert loops == pytest.approx(free_group_growth(n, codes), rel=2e-3)
    assert W(n, codes).entropy() <= loops + 1e-9  # Burau is a lower bound


@pytest.mark.parametrize("seed", range(4))
def test_a_word_and_its_conjugates_agree(seed):
    rng = np.random.default_rng(seed)
    n = 4 + seed
    codes = [int(v) for v in rng.choice([1, -1], 9) * rng.integers(1, n, 9)]
    h = W(n, codes).entropy(method="loops")
    g = [int(v) for v in rng.choice([1, -1], 3) * rng.integers(1, n, 3)]
    conjugates = [codes[k:] + codes[:k] for k in range(1, len(codes))]
    conjugates.append(g + codes + [-c for c in reversed(g)])
    for other in conjugates:
        assert W(n, other).entropy(method="loops") == pytest.approx(h, rel=1e-9, abs=1e-12)


def test_long_words_agree_with_burau_on_three_strands():
    rng = np.random.default_rng(5)
    codes = [int(v) for v in rng.choice([1, -1], 1500) * rng.integers(1, 3, 1500)]
    assert W(3, codes).entropy(method="loops") == pytest.approx(W(3, codes).entropy(), rel=1e-9)


def test_bad_method_is_refused():
    with pytest.raises(ValueError, match='method must be "burau" or "loops", got "exact"'):
        W(3, [1]).entropy(method="exact")
    with pytest.raises(TypeError):
        W(3, [1]).entropy(method=1)


# sigma_1 sigma_2^-1 stretches by (3 + sqrt 5) / 2 per application, so k copies have k times
# its entropy; 738 copies pass ln(DBL_MAX) = 709.78 in one application of the word.
@pytest.mark.parametrize("n, block, copies, per_copy", [
    (3, [1, -2], 738, GOLDEN_LOG),
    (3, [-1, 2], 5000, GOLDEN_LOG),
    (4, [1, 2, -3], 1000, FOUR_STRAND_MINIMUM),
    (7, [3, -4], 2000, GOLDEN_LOG),  # idle strands on both sides
])
def test_long_words_against_closed_forms(n, block, copies, per_copy):
    h = W(n, block * copies).entropy(method="loops")
    assert h > 709.79
    assert h == pytest.approx(copies * per_copy, rel=1e-9)


def random_codes(rng, n, length, alternating=False):
    index = rng.integers(1, n, length)
    sign = np.where(index % 2 == 1, 1, -1) if alternating else rng.choice([1, -1], length)
    return [int(v) for v in sign * index]


def test_a_long_random_word_on_three_strands_is_burau_exactly():
    # Burau's spectral radius is the dilatation on three strands.
    codes = random_codes(np.random.default_rng(7), 3, 100_000)
    burau = W(3, codes).entropy()
    assert burau > 709.79
    assert W(3, codes).entropy(method="loops") == pytest.approx(burau, rel=1e-9)


def test_a_long_random_word_on_eight_strands_is_bounded_below_by_burau():
    # The word that failed after its first 8000 generators.
    codes = random_codes(np.random.default_rng(8), 8, 100_000)
    loops, burau = W(8, codes).entropy(method="loops"), W(8, codes).entropy()
    assert burau > 709.79
    assert burau * (1 - 1e-9) <= loops <= 1.5 * burau


@pytest.mark.parametrize("n, length", [(80, 4000), (300, 3000)])
def test_large_blocks_where_burau_is_sharp(n, length):
    # With sigma_i positive for odd i and negative for even i, the invariant foliation is
    # orientable and Burau's spectral radius at t = -1 is the dilatation. Every index is used,
    # so the strands form one block, too large for the eigen-decomposition.
    rng = np.random.default_rng(n)
    codes = random_codes(rng, n, length, alternating=True) + [k if k % 2 else -k for k in range(1, n)]
    loops, burau = W(n, codes).entropy(method="loops"), W(n, codes).entropy()
    assert burau > 1.0
    assert loops == pytest.approx(burau, rel=1e-9)


def test_blocks_the_word_never_joins_are_measured_apart():
    # sigma_1 sigma_2^-1 on strands 1-3, sigma_5^2 sigma_6^-2 on strands 5-7: the larger counts.
    two = math.log(largest_root(1, -6, 1))  # trace 2 + 2 * 2
    assert W(8, [1, -2, 5, 5, -6, -6]).entropy(method="loops") == pytest.approx(two, rel=1e-12)
    assert W(8, [5, 5, -6, -6, 1, -2, 3]).entropy(method="loops") == pytest.approx(two, rel=1e-12)


def test_ctrl_c_stops_it_and_other_threads_run_meanwhile():
    import os
    import signal
    import subprocess
    import threading
    import time

    # The rotation of 200 strands, 5001 times over: a period of 200 words, longer than any
    # piece is looked for, so the whole budget of iterations is spent (seconds).
    word = W(200, list(range(1, 200)) * 5001)
    ticks = []
    running = threading.Event()

    def tick():
        running.wait()
        end = time.monotonic() + 0.3
        while time.monotonic() < end:
            ticks.append(1)

    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    counter = threading.Thread(target=tick)
    counter.start()
    sender = subprocess.Popen(["sh", "-c", f"sleep 0.6; kill -INT {os.getpid()}"])
    start = time.monotonic()
    try:
        with pytest.raises(KeyboardInterrupt):
            running.set()
            word.entropy(method="loops")
    finally:
        sender.wait()
        counter.join()
        signal.signal(signal.SIGINT, previous)
    assert time.monotonic() - start < 5.0
    assert len(ticks) > 1000  # the counter ran while the entropy was computed
