"""Pickle round trips of fields against pickle of the NumPy array alone, side by side.

A round trip is pickle.loads(pickle.dumps(x, protocol)). The field's pickle carries the same
float64 array plus the grid sizes; the goal is a round trip within 1.5 times the array's.
"speed-up" below is peer time / library time (1 / 1.5 = 0.67 is the goal's floor).

As in the other benchmarks, glibc's malloc thresholds are pinned first (--no-pin-malloc
leaves them adaptive). The field's round trip holds three buffers of the array's size at once
(the pickle, the loaded bytes, the field's storage) where the array's holds two; with adaptive
thresholds the third is mapped and faulted in afresh on every call, which on a virtual machine
costs more than the copies themselves.

Run: python3 bench/bench_pickle.py [--pairs N] [--no-pin-malloc]
"""

import argparse
import os
import pickle
import sys
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from bench_kestrane import compare, report  # noqa: E402
from reference.harness import pin_malloc  # noqa: E402

import kestrane as K  # noqa: E402


def round_trip(obj, protocol):
    return lambda: pickle.loads(pickle.dumps(obj, protocol=protocol))


def cases():
    q2 = K.QField2D.random_perturbation(512, 512, 1.0, 0.5, 1)
    yield "QField2D 512x512", q2, q2.to_numpy()
    q3 = K.QField3D.random_perturbation(64, 64, 64, 1.0, 0.5, 1)
    yield "QField3D 64^3", q3, q3.q.reshape(-1, 5)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pairs", type=int, default=9)
    parser.add_argument("--no-pin-malloc", action="store_true",
                        help="leave glibc's adaptive malloc thresholds alone")
    args = parser.parse_args()
    pinned = False if args.no_pin_malloc else pin_malloc()
    print(f"pickle round trips, median of {args.pairs} interleaved pairs, {os.cpu_count()} cpus, "
          f"malloc thresholds {'pinned' if pinned else 'adaptive'}")
    for name, field, array in cases():
        back = pickle.loads(pickle.dumps(field, protocol=5))
        assert back.__reduce__()[1][1][0].tobytes() == array.tobytes()
        for protocol in (5, pickle.DEFAULT_PROTOCOL, 2):
            lib_s, peer_s, ratio = compare(round_trip(field, protocol), round_trip(array, protocol),
                                           args.pairs)
            mb = array.nbytes / 2**20
            report(f"{name} protocol {protocol} ({mb:.0f} MiB)", lib_s, peer_s, ratio,
                   f"lib/peer {1 / ratio:.2f} (goal <= 1.5)")


if __name__ == "__main__":
    main()
