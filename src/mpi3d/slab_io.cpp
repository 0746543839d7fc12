/*
 * Writes and reads one .npy snapshot of a field split into x slabs through MPI-IO, so the file
 * holds the same bytes a single process would write. Writing opens the file collectively, sets its
 * size to header plus nx planes, has rank 0 write the header, and has every rank write its planes
 * at header + x0 planes through a contiguous datatype of one plane. Reading has rank 0 alone check
 * the header with plain POSIX calls and broadcast either the values' offset or the refusal; only
 * then do all ranks open the file and read their planes. Each MPI outcome passes through
 * first_failure, so every rank sees the same code and reaches close and the next collective call
 * together.
 */
#include "mpi3d/slab_io.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "grid3d/npy.hpp"
#include "grid3d/run_files.hpp"
#include "mpi3d/npy_header.hpp"

namespace kestrane::mpi3d {

namespace {

// The first failure among the ranks, or MPI_SUCCESS; every rank gets the same answer, so all
// take the same path afterwards.
int first_failure(const Slab& slab, int code) {
    // Failed ranks vote their own rank and good ranks vote size, so the minimum is the lowest
    // failed rank: with size 4 and ranks 1 and 3 failing, first is 1.
    int failed = code == MPI_SUCCESS ? slab.size : slab.rank;
    int first = slab.size;
    MPI_Allreduce(&failed, &first, 1, MPI_INT, MPI_MIN, slab.comm);
    if (first == slab.size) return MPI_SUCCESS;
    int shared = code;
    // The code comes from that one rank, so every rank returns the same code rather than its own.
    MPI_Bcast(&shared, 1, MPI_INT, first, slab.comm);
    return shared;
}

std::string error_text(int code) {
    char text[MPI_MAX_ERROR_STRING];
    int len = 0;
    // MPI_Error_string writes at most MPI_MAX_ERROR_STRING characters and reports how many through
    // `len`.
    MPI_Error_string(code, text, &len);
    return std::string(text, static_cast<std::size_t>(len));
}

// One x plane of per_vertex doubles per vertex, the unit every rank writes and reads.
struct PlaneType {
    MPI_Datatype type = MPI_DATATYPE_NULL;
    int code = MPI_SUCCESS;
    PlaneType(const Slab& slab, std::size_t per_vertex) {
        // A plane is plane_vertices() * per_vertex doubles; the count passes through int, as MPI
        // counts are ints.
        code = MPI_Type_contiguous(static_cast<int>(slab.plane_vertices() * per_vertex), MPI_DOUBLE, &type);
        // Commit runs only after a successful creation; callers check `code` before they use
        // `type`.
        if (code == MPI_SUCCESS) code = MPI_Type_commit(&type);
    }
    ~PlaneType() {
        // The type is freed whenever creation gave one, even if the commit then failed.
        if (type != MPI_DATATYPE_NULL) MPI_Type_free(&type);
    }
    PlaneType(const PlaneType&) = delete;
    PlaneType& operator=(const PlaneType&) = delete;
};

int write_planes(const Slab& slab, MPI_File file, MPI_Offset offset, const double* local,
                 std::size_t per_vertex) {
    const PlaneType plane(slab, per_vertex);
    if (plane.code != MPI_SUCCESS) return plane.code;
    MPI_Status status;
    // A collective write: every rank of the communicator calls it, each with its own offset and
    // its own `slab.planes` planes.
    return MPI_File_write_at_all(file, offset, local, static_cast<int>(slab.planes), plane.type, &status);
}

// Reads `size` bytes at `offset`, resuming after short reads; false at an error or the end of
// the file.
bool read_all(int fd, char* data, std::size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t n = ::pread(fd, data, size, offset);
        // A signal that interrupts pread is retried at the same offset.
        if (n < 0 && errno == EINTR) continue;
        // A return of 0 is the end of the file before `size` bytes; errno is then left alone,
        // which is why callers clear it first and fall back to EIO.
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

// No .npy header of a field comes near this; a longer one is not worth reading.
constexpr std::uint64_t kLongestHeader = 1 << 20;

// Rank 0's check of the file before any rank reads values from it: the offset of the values,
// or why the file does not hold this run's field.
Result<std::uint64_t> check_header(const Slab& slab, const std::string& path, const std::string& named,
                                   std::size_t per_vertex) {
    const auto refused = [&](const std::string& why) {
        return KestraneError::invalid_params(named + " " + why);
    };
    const auto failed = [&](int error) {
        return KestraneError::io("cannot read " + named + ": " + std::strerror(error));
    };
    // Called on rank 0 only, with POSIX calls so that failures carry errno's text.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return failed(errno);
    // Closes the descriptor on every return path below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) return failed(errno);
    if (S_ISDIR(info.st_mode)) return failed(EISDIR);
    const auto size = static_cast<std::uint64_t>(info.st_size);

    // The preamble, which holds the header's length, is read first; a file shorter than it is read
    // whole and judged by npy_header_length.
    std::string block(std::min<std::uint64_t>(size, kNpyPreamble), '\0');
    // Cleared so that reaching the end of the file, which sets no errno, is reported as EIO.
    errno = 0;
    if (!read_all(fd, block.data(), block.size(), 0)) return failed(errno != 0 ? errno : EIO);
    const auto length = npy_header_length(block);
    if (!length.ok()) return refused(length.error());
    // The length is capped before the buffer is resized to it, so a damaged length field cannot
    // ask for a huge allocation.
    if (length.value() > kLongestHeader) {
        return refused("has a header of " + std::to_string(length.value()) +
                       " bytes, longer than a field's");
    }
    if (length.value() > size) return refused("is truncated: it ends inside its header");
    // The whole header is read again from offset 0, preamble included, as parse_npy_header takes
    // it.
    block.resize(length.value());
    errno = 0;
    if (!read_all(fd, block.data(), block.size(), 0)) return failed(errno != 0 ? errno : EIO);
    const auto header = parse_npy_header(block);
    if (!header.ok()) return refused(header.error());

    const NpyHeader& h = header.value();
    if (h.descr != "<f8") {
        return refused("holds values of type '" + h.descr +
                       "'; the runs read little-endian float64 ('<f8')");
    }
    if (h.fortran_order) return refused("is stored in Fortran order; the runs read C order");
    const std::vector<std::uint64_t> wanted{slab.nx, slab.ny, slab.nz, per_vertex};
    // A three-axis shape is accepted only for one value per vertex.
    const bool flat_scalar =
        per_vertex == 1 && h.shape == std::vector<std::uint64_t>{slab.nx, slab.ny, slab.nz};
    if (h.shape != wanted && !flat_scalar) {
        return refused("holds a field of shape " + shape_text(h.shape) + "; the parameters' grid with " +
                       std::to_string(per_vertex) + (per_vertex == 1 ? " value" : " components") +
                       " per vertex needs " + shape_text(wanted));
    }
    // For example nx 4, plane_vertices() 16 and per_vertex 5 need 4 * 16 * 5 * 8 = 2560 bytes of
    // values.
    const std::uint64_t needed = slab.nx * slab.plane_vertices() * per_vertex * sizeof(double);
    const std::uint64_t held = size - h.data_offset;
    if (held != needed) {
        return refused(std::string(held < needed ? "is truncated" : "is longer than its header says") +
                       ": it holds " + std::to_string(held) + " bytes of values where a field of shape " +
                       shape_text(h.shape) + " has " + std::to_string(needed));
    }
    return h.data_offset;
}

// Rank 0's answer on every rank.
Result<std::uint64_t> shared_from_rank_0(const Slab& slab, Result<std::uint64_t> mine) {
    // A success travels as kind -1 and an error as its kind, followed by the message's length and
    // then its characters.
    std::uint64_t offset = mine.ok() ? mine.value() : 0;
    int kind = mine.ok() ? -1 : static_cast<int>(mine.error().kind);
    std::string message = mine.ok() ? std::string() : mine.error().message;
    std::uint64_t length = message.size();
    // Every rank makes all four broadcasts in this order; the values other ranks send are
    // placeholders that rank 0's overwrite.
    check_mpi(MPI_Bcast(&kind, 1, MPI_INT, 0, slab.comm), "MPI_Bcast");
    check_mpi(MPI_Bcast(&offset, 1, MPI_UINT64_T, 0, slab.comm), "MPI_Bcast");
    check_mpi(MPI_Bcast(&length, 1, MPI_UINT64_T, 0, slab.comm), "MPI_Bcast");
    // Receivers size the string before its characters arrive.
    message.resize(length);
    check_mpi(MPI_Bcast(message.data(), static_cast<int>(length), MPI_CHAR, 0, slab.comm), "MPI_Bcast");
    if (kind < 0) return offset;
    KestraneError error = KestraneError::invalid_params(message);
    // The kind sent by rank 0 replaces the one invalid_params set, so Io errors stay Io.
    error.kind = static_cast<KestraneError::Kind>(kind);
    return error;
}

}  // namespace

void write_slab_snapshot(const Slab& slab, const std::string& out_dir, const char* prefix,
                         std::uint64_t index, const double* local, std::size_t per_vertex,
                         WriteFailures* failures) {
    const std::string path = grid3d::joined(out_dir, grid3d::snapshot_name(prefix, index));
    const std::string header = grid3d::npy_header({slab.nx, slab.ny, slab.nz, per_vertex});
    const auto plane_bytes = static_cast<MPI_Offset>(slab.plane_vertices() * per_vertex * sizeof(double));
    // The header plus nx planes; set_size below uses it to cut away the tail of a longer file from
    // an earlier run.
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
            // Only rank 0 writes the header, with a non-collective call.
            if (slab.rank == 0) {
                MPI_Status status;
                own = MPI_File_write_at(file, 0, header.data(), static_cast<int>(header.size()),
                                        MPI_CHAR, &status);
            }
            const MPI_Offset offset =
                static_cast<MPI_Offset>(header.size()) + plane_bytes * static_cast<MPI_Offset>(slab.x0);
            const int data = write_planes(slab, file, offset, local, per_vertex);
            // Rank 0's header failure takes precedence over its own data failure before the ranks
            // agree.
            code = first_failure(slab, own != MPI_SUCCESS ? own : data);
        }
        // The file is closed whenever it was opened, even after a failure; a close error is
        // reported only when nothing failed before it.
        const int closed = first_failure(slab, MPI_File_close(&file));
        if (code == MPI_SUCCESS) code = closed;
    }
    // With `failures`, every rank records the same failure; without, only rank 0 warns, so one
    // line appears.
    if (code != MPI_SUCCESS && (failures != nullptr || slab.rank == 0)) {
        grid3d::warn_failed_write(path, KestraneError::io(error_text(code)), failures);
    }
}

std::optional<KestraneError> read_slab_snapshot(const Slab& slab, const std::string& path, const char* what,
                                                double* local, std::size_t per_vertex) {
    const std::string named = std::string(what) + " file '" + path + "'";
    // Other ranks pass a placeholder that rank 0's answer replaces; the whole check ends before
    // any rank opens the file collectively.
    const auto offset = shared_from_rank_0(
        slab, slab.rank == 0 ? check_header(slab, path, named, per_vertex) : Result<std::uint64_t>(0));
    if (!offset.ok()) return offset.error();

    MPI_File file;
    const int opened = MPI_File_open(slab.comm, path.c_str(), MPI_MODE_RDONLY, MPI_INFO_NULL, &file);
    int code = first_failure(slab, opened);
    // Closing is collective: a rank whose open succeeded where another's failed (a file not
    // on every node) keeps its handle rather than wait for ranks that hold none.
    if (code != MPI_SUCCESS) {
        return KestraneError::io("cannot open " + named + " on every rank: " + error_text(code));
    }
    const PlaneType plane(slab, per_vertex);
    code = plane.code;
    // Stays 0 when the read fails, but that failure returns an error before `read` is compared.
    int read = 0;
    if (code == MPI_SUCCESS) {
        const auto plane_bytes =
            static_cast<MPI_Offset>(slab.plane_vertices() * per_vertex * sizeof(double));
        const MPI_Offset first =
            static_cast<MPI_Offset>(offset.value()) + plane_bytes * static_cast<MPI_Offset>(slab.x0);
        MPI_Status status;
        code = MPI_File_read_at_all(file, first, local, static_cast<int>(slab.planes), plane.type, &status);
        // Counts whole planes read; fewer than `slab.planes` means the file ended under this
        // rank's part.
        if (code == MPI_SUCCESS) MPI_Get_count(&status, plane.type, &read);
    }
    code = first_failure(slab, code);
    const int closed = first_failure(slab, MPI_File_close(&file));
    if (code == MPI_SUCCESS) code = closed;
    if (code != MPI_SUCCESS) return KestraneError::io("cannot read " + named + ": " + error_text(code));
    // A file cut short after rank 0 looked at it.
    int short_read = read == static_cast<int>(slab.planes) ? 0 : 1;
    int any_short = 0;
    // MAX makes every rank report a short read when any one rank had it.
    check_mpi(MPI_Allreduce(&short_read, &any_short, 1, MPI_INT, MPI_MAX, slab.comm), "MPI_Allreduce");
    if (any_short != 0) {
        return KestraneError::invalid_params(named + " is truncated: it was cut short while being read");
    }
    return std::nullopt;
}

}  // namespace kestrane::mpi3d
