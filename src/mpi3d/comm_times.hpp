// Where a distributed run's time goes, summed over its steps on this rank: the benchmark
// reads them after a run to split a step into computing and talking.
#pragma once

#include <cstdint>

namespace kestrane::mpi3d {

struct CommTimes {
    double halo = 0.0;          // halo exchanges, waiting included
    double transforms = 0.0;    // distributed transforms, their transposes included
    double redistribute = 0.0;  // planes moved between the run's split and the transforms'
    std::uint64_t steps = 0;
};

// This process's figures for the last run; every run starts them from zero.
CommTimes& comm_times();

}  // namespace kestrane::mpi3d
