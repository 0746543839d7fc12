#include "mpi3d/slab_fft.hpp"

#include <fftw3-mpi.h>

#include <algorithm>

#include "mpi3d/comm_times.hpp"

namespace kestrane::mpi3d {

namespace {

// Planes of [a0, a0 + an) that also lie in [b0, b0 + bn), and the first of them.
std::pair<std::uint64_t, std::uint64_t> overlap(std::uint64_t a0, std::uint64_t an, std::uint64_t b0,
                                                std::uint64_t bn) {
    const std::uint64_t first = std::max(a0, b0), end = std::min(a0 + an, b0 + bn);
    return {first, end > first ? end - first : 0};
}

}  // namespace

SlabFft::SlabFft(const Slab& slab, std::size_t howmany, FftDirection direction)
    : slab_(slab), forward_(direction == FftDirection::Forward) {
    static const bool initialised = [] {
        fftw_mpi_init();
        return true;
    }();
    (void)initialised;
    const ptrdiff_t n[3] = {static_cast<ptrdiff_t>(slab.nx), static_cast<ptrdiff_t>(slab.ny),
                            static_cast<ptrdiff_t>(slab.nz)};
    const auto many = static_cast<ptrdiff_t>(howmany);
    // FFTW's own block sizes on both sides: the inverse plan reads its block arguments as
    // those of the transposed input, so sizes given by hand must be swapped between the two
    // plans, and are not needed since the planes move to FFTW's split anyway.
    ptrdiff_t n0 = 0, x0 = 0, n1 = 0, y0 = 0;
    const ptrdiff_t alloc = fftw_mpi_local_size_many_transposed(
        3, n, many, FFTW_MPI_DEFAULT_BLOCK, FFTW_MPI_DEFAULT_BLOCK, slab.comm, &n0, &x0, &n1, &y0);
    y0_ = static_cast<std::uint64_t>(y0);
    y_count_ = static_cast<std::uint64_t>(n1);
    // FFTW may ask for more than either layout needs, and never for nothing.
    buffer_ = ComplexBuffer(static_cast<std::size_t>(std::max<ptrdiff_t>(alloc, 1)));

    // Every rank's planes in FFTW's split, to find what moves where.
    const std::uint64_t mine[2] = {static_cast<std::uint64_t>(x0), static_cast<std::uint64_t>(n0)};
    std::vector<std::uint64_t> theirs(2 * static_cast<std::size_t>(slab.size));
    check_mpi(MPI_Allgather(mine, 2, MPI_UINT64_T, theirs.data(), 2, MPI_UINT64_T, slab.comm), "MPI_Allgather");
    for (int r = 0; r < slab.size; ++r) {
        const auto [send0, sends] = overlap(slab.x0, slab.planes, theirs[2 * r], theirs[2 * r + 1]);
        const auto [recv0, recvs] = overlap(mine[0], mine[1], slab.x0_of(r), slab.planes_of(r));
        send_count_.push_back(static_cast<int>(sends));
        send_at_.push_back(static_cast<int>(sends > 0 ? send0 - slab.x0 : 0));
        recv_count_.push_back(static_cast<int>(recvs));
        recv_at_.push_back(static_cast<int>(recvs > 0 ? recv0 - mine[0] : 0));
        if (theirs[2 * r] != slab.x0_of(r) || theirs[2 * r + 1] != slab.planes_of(r)) moves_ = true;
    }
    if (moves_) {
        staged_ = ComplexBuffer(std::max<std::size_t>(slab.vertices() * howmany, 1));
        check_mpi(MPI_Type_contiguous(static_cast<int>(2 * slab.plane_vertices() * howmany), MPI_DOUBLE, &plane_),
                  "MPI_Type_contiguous");
        check_mpi(MPI_Type_commit(&plane_), "MPI_Type_commit");
    }

    auto* data = reinterpret_cast<fftw_complex*>(buffer_.data());
    plan_ = fftw_mpi_plan_many_dft(3, n, many, FFTW_MPI_DEFAULT_BLOCK, FFTW_MPI_DEFAULT_BLOCK, data, data,
                                   slab.comm, forward_ ? FFTW_FORWARD : FFTW_BACKWARD,
                                   FFTW_ESTIMATE | (forward_ ? FFTW_MPI_TRANSPOSED_OUT : FFTW_MPI_TRANSPOSED_IN));
    if (plan_ == nullptr) internal_failure("FFTW could not plan the distributed transform");
}

SlabFft::~SlabFft() {
    if (plan_ != nullptr) fftw_destroy_plan(plan_);
    if (plane_ != MPI_DATATYPE_NULL) MPI_Type_free(&plane_);
}

void SlabFft::move(bool to_transform) {
    const double t0 = MPI_Wtime();
    Complex* run = staged_.data();
    Complex* fft = buffer_.data();
    const int code =
        to_transform
            ? MPI_Alltoallv(run, send_count_.data(), send_at_.data(), plane_, fft, recv_count_.data(),
                            recv_at_.data(), plane_, slab_.comm)
            : MPI_Alltoallv(fft, recv_count_.data(), recv_at_.data(), plane_, run, send_count_.data(),
                            send_at_.data(), plane_, slab_.comm);
    check_mpi(code, "MPI_Alltoallv");
    comm_times().redistribute += MPI_Wtime() - t0;
}

void SlabFft::execute() {
    if (moves_ && forward_) move(true);
    const double t0 = MPI_Wtime();
    fftw_execute(plan_);
    comm_times().transforms += MPI_Wtime() - t0;
    if (moves_ && !forward_) move(false);
}

}  // namespace kestrane::mpi3d
