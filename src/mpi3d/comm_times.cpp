/*
 * One CommTimes per process, created on first call and shared by every caller.
 */
#include "mpi3d/comm_times.hpp"

namespace kestrane::mpi3d {

CommTimes& comm_times() {
    static CommTimes times;
    return times;
}

}  // namespace kestrane::mpi3d
