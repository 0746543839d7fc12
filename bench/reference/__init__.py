"""The NumPy/SciPy references the benchmarks and the documentation's performance page compare
the library with: `grids` (the periodic 2D and 3D kernels), `mesh` (triangulation and the
confined solvers) and `harness` (what the benchmarks share). Everything is importable from the
package itself, so a benchmark reads `import reference as peers` and then `peers.dry_run_2d`.
"""

from .grids import *  # noqa: F401,F403
from .harness import STEPS, pin_malloc, peer_mesh_points  # noqa: F401
from .mesh import *  # noqa: F401,F403
