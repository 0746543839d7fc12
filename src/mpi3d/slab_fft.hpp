// The 3D transform of fields laid out in slabs, through FFTW's MPI interface: `howmany`
// complex values per vertex (interleaved), unnormalised, in place. The forward transform
// leaves the spectrum transposed, split along y (mode (a, b, c) of this rank at
// ((b - y0) * nx + a) * nz + c); the inverse takes it that way and gives back x slabs. The
// transposes the two would otherwise add cancel out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/fft.hpp"
#include "mpi3d/slab.hpp"

struct fftw_plan_s;

namespace kestrane::mpi3d {

class SlabFft {
public:
    // Collective over the slab's communicator.
    SlabFft(const Slab& slab, std::size_t howmany, FftDirection direction);
    SlabFft(const SlabFft&) = delete;
    SlabFft& operator=(const SlabFft&) = delete;
    ~SlabFft();

    Complex* data() { return buffer_.data(); }
    void execute();  // collective

    std::uint64_t y0() const { return y0_; }          // first y mode of this rank's spectrum
    std::uint64_t y_count() const { return y_count_; }  // y modes of this rank

private:
    ComplexBuffer buffer_;
    fftw_plan_s* plan_ = nullptr;
    std::uint64_t y0_ = 0, y_count_ = 0;
};

}  // namespace kestrane::mpi3d
