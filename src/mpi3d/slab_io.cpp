#include "mpi3d/slab_io.hpp"

#include "grid3d/npy.hpp"
#include "grid3d/run_files.hpp"

namespace kestrane::mpi3d {

namespace {

// The first failure among the ranks, or MPI_SUCCESS; every rank gets the same answer, so all
// take the same path afterwards.
int first_failure(const Slab& slab, int code) {
    int failed = code == MPI_SUCCESS ? slab.size : slab.rank;
    int first = slab.size;
    MPI_Allreduce(&failed, &first, 1, MPI_INT, MPI_MIN, slab.comm);
    if (first == slab.size) return MPI_SUCCESS;
    int shared = code;
    MPI_Bcast(&shared, 1, MPI_INT, first, slab.comm);
    return shared;
}

std::string error_text(int code) {
    char text[MPI_MAX_ERROR_STRING];
    int len = 0;
    MPI_Error_string(code, text, &len);
    return std::string(text, static_cast<std::size_t>(len));
}

int write_planes(const Slab& slab, MPI_File file, MPI_Offset offset, const double* local,
                 std::size_t per_vertex) {
    MPI_Datatype plane;
    int code = MPI_Type_contiguous(static_cast<int>(slab.plane_vertices() * per_vertex), MPI_DOUBLE, &plane);
    if (code != MPI_SUCCESS) return code;
    MPI_Type_commit(&plane);
    MPI_Status status;
    code = MPI_File_write_at_all(file, offset, local, static_cast<int>(slab.planes), plane, &status);
    MPI_Type_free(&plane);
    return code;
}

}  // namespace

void write_slab_snapshot(const Slab& slab, const std::string& out_dir, const char* prefix,
                         std::uint64_t index, const double* local, std::size_t per_vertex) {
    const std::string path = grid3d::joined(out_dir, grid3d::snapshot_name(prefix, index));
    const std::string header = grid3d::npy_header({slab.nx, slab.ny, slab.nz, per_vertex});
    const auto plane_bytes = static_cast<MPI_Offset>(slab.plane_vertices() * per_vertex * sizeof(double));
    const auto size = static_cast<MPI_Offset>(header.size()) + plane_bytes * static_cast<MPI_Offset>(slab.nx);

    MPI_File file;
    // Opening is collective and fails on every rank alike.
    int code = MPI_File_open(slab.comm, path.c_str(), MPI_MODE_CREATE | MPI_MODE_WRONLY,
                             MPI_INFO_NULL, &file);
    if (code == MPI_SUCCESS) {
        // A longer file of an earlier run would keep its tail otherwise.
        code = first_failure(slab, MPI_File_set_size(file, size));
        if (code == MPI_SUCCESS) {
            int own = MPI_SUCCESS;
            if (slab.rank == 0) {
                MPI_Status status;
                own = MPI_File_write_at(file, 0, header.data(), static_cast<int>(header.size()),
                                        MPI_CHAR, &status);
            }
            const MPI_Offset offset =
                static_cast<MPI_Offset>(header.size()) + plane_bytes * static_cast<MPI_Offset>(slab.x0);
            const int data = write_planes(slab, file, offset, local, per_vertex);
            code = first_failure(slab, own != MPI_SUCCESS ? own : data);
        }
        const int closed = first_failure(slab, MPI_File_close(&file));
        if (code == MPI_SUCCESS) code = closed;
    }
    if (code != MPI_SUCCESS && slab.rank == 0) {
        grid3d::warn_failed_write(path, KestraneError::io(error_text(code)));
    }
}

}  // namespace kestrane::mpi3d
