// The 3D transform of fields laid out in slabs, through FFTW's MPI interface: `howmany`
// complex values per vertex (interleaved), unnormalised. The forward transform takes this
// rank's planes of the run's split and leaves the spectrum transposed, split along y (mode
// (a, b, c) of this rank at ((b - y0) * nx + a) * nz + c); the inverse takes the spectrum that
// way and gives back the run's planes. The transposes the two would otherwise add cancel out.
//
// FFTW splits x in blocks of its own choosing (ceil(nx / size) planes, the last ranks fewer
// or none), which differs from the run's even split when size does not divide nx: then the
// planes move between the two layouts with one all-to-all before the forward transform and
// one after the inverse, each rank sending only the planes the other layout gives elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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

    // This rank's planes in the run's split: the forward transform's input, the inverse's
    // output.
    Complex* planes() { return moves_ ? staged_.data() : buffer_.data(); }
    // This rank's part of the transposed spectrum: the forward transform's output, the
    // inverse's input.
    Complex* spectrum() { return buffer_.data(); }
    void execute();  // collective

    std::uint64_t y0() const { return y0_; }          // first y mode of this rank's spectrum
    std::uint64_t y_count() const { return y_count_; }  // y modes of this rank

private:
    void move(bool to_transform);

    const Slab& slab_;
    bool forward_ = true;
    bool moves_ = false;  // whether the two splits differ somewhere
    ComplexBuffer buffer_;
    ComplexBuffer staged_;
    fftw_plan_s* plan_ = nullptr;
    std::uint64_t y0_ = 0, y_count_ = 0;
    // Planes to and from every rank in the all-to-all from the run's split to the transform's
    // (the other way round the two swap), and where they start.
    std::vector<int> send_count_, send_at_, recv_count_, recv_at_;
    MPI_Datatype plane_ = MPI_DATATYPE_NULL;
};

}  // namespace kestrane::mpi3d
