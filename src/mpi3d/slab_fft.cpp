#include "mpi3d/slab_fft.hpp"

#include <fftw3-mpi.h>

#include <algorithm>
#include <cstring>

namespace kestrane::mpi3d {

SlabFft::SlabFft(const Slab& slab, std::size_t howmany, FftDirection direction) {
    static const bool initialised = [] {
        fftw_mpi_init();
        return true;
    }();
    (void)initialised;
    const ptrdiff_t n[3] = {static_cast<ptrdiff_t>(slab.nx), static_cast<ptrdiff_t>(slab.ny),
                            static_cast<ptrdiff_t>(slab.nz)};
    const auto many = static_cast<ptrdiff_t>(howmany);
    const auto block = static_cast<ptrdiff_t>(slab.block);
    ptrdiff_t n0 = 0, x0 = 0, n1 = 0, y0 = 0;
    const ptrdiff_t alloc = fftw_mpi_local_size_many_transposed(
        3, n, many, block, FFTW_MPI_DEFAULT_BLOCK, slab.comm, &n0, &x0, &n1, &y0);
    if (static_cast<std::uint64_t>(n0) != slab.planes || static_cast<std::uint64_t>(x0) != slab.x0) {
        internal_failure("the distributed transform splits the grid other than the slabs");
    }
    y0_ = static_cast<std::uint64_t>(y0);
    y_count_ = static_cast<std::uint64_t>(n1);
    // FFTW may ask for more than either layout needs, and never for nothing.
    buffer_ = ComplexBuffer(static_cast<std::size_t>(std::max<ptrdiff_t>(alloc, 1)));
    auto* data = reinterpret_cast<fftw_complex*>(buffer_.data());
    const bool forward = direction == FftDirection::Forward;
    plan_ = fftw_mpi_plan_many_dft(3, n, many, block, FFTW_MPI_DEFAULT_BLOCK, data, data, slab.comm,
                                   forward ? FFTW_FORWARD : FFTW_BACKWARD,
                                   FFTW_ESTIMATE | (forward ? FFTW_MPI_TRANSPOSED_OUT : FFTW_MPI_TRANSPOSED_IN));
    if (plan_ == nullptr) internal_failure("FFTW could not plan the distributed transform");
}

SlabFft::~SlabFft() {
    if (plan_ != nullptr) fftw_destroy_plan(plan_);
}

void SlabFft::execute() { fftw_execute(plan_); }

}  // namespace kestrane::mpi3d
