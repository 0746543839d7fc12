"""Puts the shared NumPy peers (peers.py, bench_peers.py) on sys.path for the benchmarks.

The folder is the one KESTRANE_PEERS names when it is set; otherwise shared/bench beside the
checkout, or beside the folder that holds the checkout (a worktree). Import this module before
`import peers`:

    import peer_path  # noqa: F401  (puts the shared peers on sys.path)
    import peers
"""

import os
import sys
from pathlib import Path

CHECKOUT = Path(__file__).resolve().parents[1]


def peers_dir() -> Path:
    """The folder holding peers.py; ImportError when there is none to be found."""
    named = os.environ.get("KESTRANE_PEERS")
    if named:
        return Path(named)
    for root in (CHECKOUT.parent, CHECKOUT.parent.parent):
        folder = root / "shared" / "bench"
        if (folder / "peers.py").exists():
            return folder
    raise ImportError(f"no shared/bench/peers.py beside {CHECKOUT} or its folder; "
                      "set KESTRANE_PEERS to the folder that holds the peers")


_folder = str(peers_dir())
if _folder not in sys.path:
    sys.path.insert(0, _folder)
