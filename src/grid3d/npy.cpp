/*
 * Writes NumPy .npy files of doubles. The header functions turn a shape into a version 1.0 header
 * block. The writers open the file with POSIX calls, send the header and then the raw bytes of the
 * values through a loop that resumes short and interrupted writes, and return the first failure as
 * an I/O error.
 */
#include "grid3d/npy.hpp"

#include <bit>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace kestrane::grid3d {

std::string npy_header(const std::array<std::uint64_t, 4>& shape) {
    return npy_header_of_rank(std::vector<std::uint64_t>(shape.begin(), shape.end()));
}

std::string npy_header_of_rank(const std::vector<std::uint64_t>& shape) {
    std::string dims;
    for (std::size_t k = 0; k < shape.size(); ++k) dims += (k > 0 ? ", " : "") + std::to_string(shape[k]);
    if (shape.size() == 1) dims += ",";  // a one-element tuple
    std::string text = "{'descr': '<f8', 'fortran_order': False, 'shape': (" + dims + "), }";
    // 10 bytes of preamble + text + spaces + newline = a multiple of 64.
    const std::size_t pad = (64 - (10 + text.size() + 1) % 64) % 64;
    text.append(pad, ' ');
    text.push_back('\n');
    const std::size_t len = text.size();
    // NumPy's magic string, then the version bytes 1 and 0.
    std::string block = "\x93NUMPY";
    block.push_back('\x01');
    block.push_back('\x00');
    // The header length goes into two bytes, low byte first.
    block.push_back(static_cast<char>(len & 0xff));
    block.push_back(static_cast<char>((len >> 8) & 0xff));
    return block + text;
}

namespace {

KestraneError io_error(int error) { return KestraneError::io(std::strerror(error)); }

// Writes all `size` bytes, resuming after short writes and interrupted calls.
bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        // A call interrupted by a signal is retried; any other error ends the loop with errno left
        // for the caller to read.
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::optional<KestraneError> write_npy(const std::string& path, const std::vector<double>& values,
                                       const std::array<std::uint64_t, 4>& shape) {
    return write_npy_of_rank(path, values, std::vector<std::uint64_t>(shape.begin(), shape.end()));
}

std::optional<KestraneError> write_npy_of_rank(const std::string& path,
                                               const std::vector<double>& values,
                                               const std::vector<std::uint64_t>& shape) {
    static_assert(std::endian::native == std::endian::little, "the writer stores doubles as they are");
    // Straight to the file descriptor: the data go out in one call, with no stream buffer
    // copying them on the way.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return io_error(errno);
    const std::string header = npy_header_of_rank(shape);
    const bool written =
        write_all(fd, header.data(), header.size()) &&
        write_all(fd, reinterpret_cast<const char*>(values.data()), values.size() * sizeof(double));
    // errno is saved before close, which can change it, so a write failure is reported with its
    // own cause.
    const int saved = errno;
    const bool closed = ::close(fd) == 0;
    // A write failure is reported ahead of a close failure, and the descriptor has been closed in
    // either case.
    if (!written) return io_error(saved);
    if (!closed) return io_error(errno);
    return std::nullopt;
}

}  // namespace kestrane::grid3d
