#include "grid3d/npy.hpp"

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace kestrane::grid3d {

std::string npy_header(const std::array<std::uint64_t, 4>& shape) {
    std::string text = "{'descr': '<f8', 'fortran_order': False, 'shape': (" +
                       std::to_string(shape[0]) + ", " + std::to_string(shape[1]) + ", " +
                       std::to_string(shape[2]) + ", " + std::to_string(shape[3]) + "), }";
    // 10 bytes of preamble + text + spaces + newline = a multiple of 64.
    const std::size_t pad = (64 - (10 + text.size() + 1) % 64) % 64;
    text.append(pad, ' ');
    text.push_back('\n');
    const std::size_t len = text.size();
    std::string block = "\x93NUMPY";
    block.push_back('\x01');
    block.push_back('\x00');
    block.push_back(static_cast<char>(len & 0xff));
    block.push_back(static_cast<char>((len >> 8) & 0xff));
    return block + text;
}

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

KestraneError io_error() { return KestraneError::io(std::strerror(errno)); }

}  // namespace

std::optional<KestraneError> write_npy(const std::string& path, const std::vector<double>& values,
                                       const std::array<std::uint64_t, 4>& shape) {
    static_assert(std::endian::native == std::endian::little, "the writer stores doubles as they are");
    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file) return io_error();
    const std::string header = npy_header(shape);
    if (std::fwrite(header.data(), 1, header.size(), file.get()) != header.size()) return io_error();
    if (!values.empty() &&
        std::fwrite(values.data(), sizeof(double), values.size(), file.get()) != values.size()) {
        return io_error();
    }
    std::FILE* raw = file.release();
    if (std::fclose(raw) != 0) return io_error();
    return std::nullopt;
}

}  // namespace kestrane::grid3d
