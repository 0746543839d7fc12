"""BraidWord.windows_from_frames: braids from trajectories whose defects come and go."""

import math

import numpy as np
import pytest

import kestrane

W = kestrane.BraidWord
windows = W.windows_from_frames


def stirred(n_frames, centre, radii, angles, turn, charges):
    """Defects turning rigidly about `centre` by `turn` over the frames."""
    frames = []
    for t in range(n_frames):
        phase = turn * t / (n_frames - 1)
        frames.append([(centre[0] + r * math.cos(a + phase), centre[1] + r * math.sin(a + phase), q)
                       for r, a, q in zip(radii, angles, charges)])
    return frames


STIR = dict(centre=(5.0, 5.0), radii=(1.0, 2.1, 3.3), angles=(0.1, 2.3, 4.4), charges=(1, -1, 1))


def test_a_pair_created_and_annihilated_mid_way_cuts_three_windows():
    frames = stirred(30, turn=2 * math.pi, **STIR)
    for t in range(10, 20):
        s = 0.02 * (t - 10)
        frames[t] = [(9.0 + s, 1.0, -1)] + frames[t] + [(9.0 - s, 1.0, 1)]
    got = windows(frames, 1.0)
    assert [(a, b, w.n_strands) for a, b, w in got] == [(0, 9, 3), (10, 19, 5), (20, 29, 3)]
    # Where nothing is tied, a window reads as the extraction of its frames.
    for a, b, w in (got[0], got[2]):
        assert w == W.from_frames(frames[a:b + 1])
    assert all(isinstance(w, W) for _, _, w in got)


def test_exactly_collinear_rods_lose_no_frames():
    # A rod of three defects turning half a turn in two quarter steps: its defects share y,
    # then x, then y, so reading along x skips every frame and sees nothing. The window reads
    # the half twist (each pair exchanged once, in one sense), the sense of a rod turned a
    # little so that nothing ties.
    rod = [[(1.0, 0.0, 1), (0.0, 0.0, -1), (-1.0, 0.0, -1)],
           [(0.0, 1.0, 1), (0.0, 0.0, -1), (0.0, -1.0, -1)],
           [(-1.0, 0.0, 1), (0.0, 0.0, -1), (1.0, 0.0, -1)]]
    assert len(W.from_frames(rod)) == 0
    [(first, last, w)] = windows(rod, 1.5)
    assert (first, last) == (0, 2)
    assert len(w) == 3 and w.permutation() == [2, 1, 0] and w.entropy(method="loops") == 0.0
    c, s = math.cos(0.1), math.sin(0.1)
    turned = [[(c * x - s * y, s * x + c * y, q) for x, y, q in f] for f in rod]
    [(_, _, reference)] = windows(turned, 1.5)
    assert w.exponent_sum() == reference.exponent_sum() == 3


def test_shifted_across_a_periodic_box_reads_as_if_unwrapped():
    frames = stirred(50, turn=3 * math.pi, **STIR)
    drift = np.array([0.37, -0.21])
    unwrapped = [[(x + t * drift[0], y + t * drift[1], q) for x, y, q in f] for t, f in enumerate(frames)]
    wrapped = [[(x % 10.0, y % 8.0, q) for x, y, q in f] for f in unwrapped]
    [(a, b, plain)] = windows(unwrapped, 1.5)
    [(c, d, boxed)] = windows(wrapped, 1.5, box=(10.0, 8.0))
    assert (a, b) == (c, d) == (0, 49)
    assert boxed == plain and len(plain) > 5
    # Without the box, every jump across the seam ends a window.
    assert len(windows(wrapped, 1.5)) > 1


def test_charges_are_kept():
    # A +1/2 and a -1/2 crossing paths: each goes on to the defect of its own charge, though the
    # other is nearer, and the pair is exchanged.
    frames = [[(0.0, 0.0, 1), (1.0, 0.5, -1)], [(0.9, 0.1, 1), (0.1, 0.4, -1)]]
    [(_, _, w)] = windows(frames, 2.0)
    assert len(w) == 1
    assert windows([[(0.0, 0.0, 1), (1.0, 0.5, 1)], [(0.9, 0.1, -1), (0.1, 0.4, -1)]], 2.0) == []


@pytest.mark.parametrize("frames", [[], [[(0.0, 0.0, 1), (2.0, 0.0, 1)]], [[(0.0, 0.0, 1)]] * 4])
def test_short_windows_are_left_out(frames):
    assert windows(frames, 1.0) == []


@pytest.mark.parametrize("args, kwargs, message", [
    (([[(0.0, 0.0, 1)], [(math.nan, 1.0, 1)]], 1.0), {},
     r"frame 1, defect 0: coordinates must be finite, got \(NaN, 1.0\)"),
    (([[(0.0, 0.0, 1), (1.0, math.inf, -1)]], 1.0), {}, r"frame 0, defect 1: .*\(1.0, inf\)"),
    (([], 0.0), {}, "max_step must be positive and finite, got 0.0"),
    (([], -1.0), {}, "max_step must be positive and finite"),
    (([], math.inf), {}, "max_step must be positive and finite, got inf"),
    (([], 1.0), {"box": (10.0, 0.0)}, r"box lengths must be positive and finite, got \(10.0, 0.0\)"),
    (([], 4.0), {"box": (10.0, 8.0)}, r"max_step must be less than half the smaller box length \(4.0\)"),
])
def test_bad_input_is_named(args, kwargs, message):
    with pytest.raises(ValueError, match=message):
        windows(*args, **kwargs)


@pytest.mark.parametrize("args, kwargs", [
    (("not frames", 1.0), {}),
    (([[(0.0, 0.0)]], 1.0), {}),
    (([], 1.0), {"box": (1.0, 2.0, 3.0)}),
    (([], 1.0), {"box": "ab"}),
])
def test_malformed_arguments_fail_in_conversion(args, kwargs):
    with pytest.raises((TypeError, ValueError)):
        windows(*args, **kwargs)


def test_frames_in_any_sequence_form():
    frames = stirred(12, turn=math.pi, **STIR)
    as_tuples = tuple(tuple(f) for f in frames)
    assert windows(as_tuples, 1.0, None) == windows(frames, 1.0)
    assert windows(frames, max_step=1.0, box=[100.0, 100.0]) == windows(frames, 1.0)


def golden_stir(rounds=2, steps=12, origin=(0.0, 5.0)):
    """Three defects on a line, spacing 1, exchanged as sigma_1 sigma_2^-1 `rounds` times: each
    exchange turns a neighbouring pair half a turn about its midpoint, the two in opposite
    senses. The braid (sigma_1 sigma_2^-1)^2 has entropy 2 ln((3 + sqrt 5) / 2) = 4 ln(phi)."""
    pos = [[origin[0] - 1.0, origin[1]], [origin[0], origin[1]], [origin[0] + 1.0, origin[1]]]
    slot = [0, 1, 2]  # slot[k]: the defect at position k along the line
    charges = [1, -1, 1]
    frames = [[(x, y, q) for (x, y), q in zip(pos, charges)]]
    for _ in range(rounds):
        for left, sense in ((0, 1.0), (1, -1.0)):
            a, b = slot[left], slot[left + 1]
            cx = 0.5 * (pos[a][0] + pos[b][0])
            for t in range(1, steps + 1):
                phase = sense * math.pi * t / steps
                pos[a] = [cx - 0.5 * math.cos(phase), origin[1] - 0.5 * math.sin(phase)]
                pos[b] = [cx + 0.5 * math.cos(phase), origin[1] + 0.5 * math.sin(phase)]
                frames.append([(x, y, q) for (x, y), q in zip(pos, charges)])
            slot[left], slot[left + 1] = b, a
    return frames


GOLDEN_PROTOCOL = 4 * math.log((1 + math.sqrt(5)) / 2)


@pytest.mark.parametrize("origin", [(0.0, 5.0), (10.0, 0.2), (9.6, 9.9), (5.0, 5.0)])
def test_a_cluster_across_the_seam_reads_as_in_an_open_box(origin):
    frames = golden_stir(origin=origin)
    [(_, _, open_box)] = windows(frames, 0.5)
    assert open_box.entropy(method="loops") == pytest.approx(GOLDEN_PROTOCOL, rel=1e-12)
    wrapped = [[(x % 10.0, y % 10.0, q) for x, y, q in f] for f in frames]
    [(first, last, boxed)] = windows(wrapped, 0.5, box=(10.0, 10.0))
    assert (first, last) == (0, len(frames) - 1)
    assert boxed == open_box


def test_a_strand_that_goes_round_the_box_is_skipped_refused_or_kept():
    # Three defects at rest but one, which travels once round the box along x.
    frames = [[(2.0 + 0.25 * t, 3.0, 1), (4.0, 5.0, -1), (6.0, 2.0, 1)] for t in range(60)]
    wrapped = [[(x % 10.0, y, q) for x, y, q in f] for f in frames]
    assert windows(wrapped, 0.5, box=(10.0, 10.0)) == []
    assert windows(wrapped, 0.5, box=(10.0, 10.0), on_wrap="skip") == []
    with pytest.raises(ValueError, match=r"the window of frames 0 to 59 winds round the periodic box: "
                                         r"at frame 48 its defects span 10.0 along x, the box length being 10.0"):
        windows(wrapped, 0.5, box=(10.0, 10.0), on_wrap="raise")
    [(first, last, kept)] = windows(wrapped, 0.5, box=(10.0, 10.0), on_wrap="keep")
    assert (first, last) == (0, 59)
    assert kept == windows(frames, 0.5)[0][2]  # the box cut open
    # Cut before it has gone round, the same motion is a braid of the open box.
    assert len(windows(wrapped[:48], 0.5, box=(10.0, 10.0), on_wrap="raise")) == 1
    with pytest.raises(ValueError, match='on_wrap must be "skip", "raise" or "keep", got "drop"'):
        windows(wrapped, 0.5, box=(10.0, 10.0), on_wrap="drop")
