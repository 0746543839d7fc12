// The portable build of the defect scan's row kernels.
#pragma GCC push_options
#pragma GCC optimize("no-trapping-math")
#include "grid2d/scan_row_kernels.hpp"
#pragma GCC pop_options

namespace kestrane::scan {

const ScanRows& portable_scan_rows() { return kernel_rows; }

}  // namespace kestrane::scan
