"""Braid entropy from loop coordinates against the Burau bound, CPU time in one run.

Cases: random words (signs and indices uniform) of 1000 generators on 1000 and 400 strands,
which fall apart into many small blocks of strands; words of 1000 generators on 1000 strands
that use every index, so that all strands form one block (random signs, and signs alternating
with the index's parity, where Burau's bound is the dilatation); a 10^5-generator random word
on 8 strands; (sigma_1 sigma_2^-1)^738 on 3. Each figure is the median CPU time of the
repeats; the ratio is loops over Burau. Run:

    PYTHONPATH=build/dev python3 bench/bench_braid_entropy.py [--repeats 3]
"""

import argparse
import statistics
import time

import numpy as np

import kestrane


def random_word(rng, n, length):
    return [int(v) for v in rng.choice([1, -1], length) * rng.integers(1, n, length)]


def covering_word(rng, n, length, alternating):
    index = np.concatenate([rng.permutation(np.arange(1, n)), rng.integers(1, n, length - (n - 1))])
    sign = np.where(index % 2 == 1, 1, -1) if alternating else rng.choice([1, -1], index.size)
    return [int(v) for v in sign * index]


def cpu(call, repeats):
    times, value = [], None
    for _ in range(repeats):
        t0 = time.process_time()
        value = call()
        times.append(time.process_time() - t0)
    return statistics.median(times), value


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()
    rng = np.random.default_rng(2026)
    cases = [
        ("1000 strands, 1000 generators, random", 1000, random_word(rng, 1000, 1000)),
        ("1000 strands, 1000 generators, one block", 1000, covering_word(rng, 1000, 1000, False)),
        ("1000 strands, 1000 generators, one block, alternating", 1000, covering_word(rng, 1000, 1000, True)),
        ("400 strands, 1000 generators, random", 400, random_word(rng, 400, 1000)),
        ("8 strands, 10^5 generators, random", 8, random_word(rng, 8, 100_000)),
        ("3 strands, (s1 s2^-1)^738", 3, [1, -2] * 738),
    ]
    print(f"{'case':56s} {'loops s':>9s} {'burau s':>9s} {'ratio':>7s} {'loops h':>12s} {'burau h':>12s}")
    for name, n, codes in cases:
        word = kestrane.BraidWord(n, codes)
        t_loops, h_loops = cpu(lambda: word.entropy(method="loops"), args.repeats)
        t_burau, h_burau = cpu(lambda: word.entropy(method="burau"), args.repeats)
        print(f"{name:56s} {t_loops:9.4f} {t_burau:9.4f} {t_loops / t_burau:7.3f} {h_loops:12.6f} {h_burau:12.6f}")


if __name__ == "__main__":
    main()
