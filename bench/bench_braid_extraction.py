"""Braid extraction on many strands: the frames-to-word call, this build against another.

Strands sit 10 apart in y and within about one unit of x, so tracking keeps every worldline
on its own defect while the x order changes: each later frame moves the `jump` rightmost
strands to the far left (every one of them passes all the others). The same frames with
the x order held fixed cost the conversion and the tracking alone; the difference is the
extraction. Run:

    PYTHONPATH=build/dev python3 bench/bench_braid_extraction.py [--before DIR]

`--before DIR` runs the same cases, in a child process, against the module built in DIR.
"""

import argparse
import os
import statistics
import subprocess
import sys
import time


def frames(n, n_frames, jump, moving):
    out = []
    for t in range(n_frames):
        shift = t * jump if moving else 0
        # Strand s sits at place (s + shift) mod n of the x order.
        out.append([(((s + shift) % n) * 1e-4, 10.0 * s, 1) for s in range(n)])
    return out


def measure(n, n_frames, jump, repeats):
    import kestrane
    results = {}
    for moving in (True, False):
        data = frames(n, n_frames, jump, moving)
        times, word = [], None
        for _ in range(repeats):
            t0 = time.perf_counter()
            word = kestrane.braid_word_from_frames(data)
            times.append(time.perf_counter() - t0)
        results[moving] = (statistics.median(times), len(word[1]))
    return results


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--strands", type=int, default=12_000)
    parser.add_argument("--frames", type=int, default=4)
    parser.add_argument("--jump", type=int, default=20)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--before", help="build directory of the module to compare with")
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        print(repr(measure(args.strands, args.frames, args.jump, args.repeats)))
        return
    # Rounds alternate between the builds (one sample each), so that a change in the
    # machine's load falls on both; the figures are medians over the rounds.
    samples = {"before (" + str(args.before) + ")": [], "this build": []}
    for _ in range(args.repeats):
        if args.before:
            env = dict(os.environ, PYTHONPATH=args.before)
            cmd = [sys.executable, __file__, "--child", "--strands", str(args.strands), "--frames",
                   str(args.frames), "--jump", str(args.jump), "--repeats", "1"]
            out = subprocess.run(cmd, env=env, capture_output=True, text=True, check=True).stdout
            samples["before (" + str(args.before) + ")"].append(eval(out))
        samples["this build"].append(measure(args.strands, args.frames, args.jump, 1))
    rows = [(label, {moving: (statistics.median(r[moving][0] for r in runs), runs[0][moving][1])
                     for moving in (True, False)})
            for label, runs in samples.items() if runs]
    print(f"braid_word_from_frames, {args.strands} strands, {args.frames} frames, the {args.jump} "
          f"rightmost strands jump to the far left per frame (median of {args.repeats} alternating rounds)")
    for label, r in rows:
        (moving_s, generators), (still_s, _) = r[True], r[False]
        print(f"  {label:<40} {moving_s:8.3f} s with exchanges ({generators} generators), "
              f"{still_s:8.3f} s without; extraction share {moving_s - still_s:8.3f} s")


if __name__ == "__main__":
    main()
