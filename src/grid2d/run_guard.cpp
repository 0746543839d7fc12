#include "grid2d/run_guard.hpp"

#include "core/format.hpp"

namespace kestrane {

namespace {

std::string grid_text(std::uint64_t nx, std::uint64_t ny) {
    return std::to_string(nx) + " x " + std::to_string(ny);
}

std::string vertex_text(std::size_t vertex, std::uint64_t ny) {
    std::string text = "(";  // appended piece by piece: "(" + string trips a false -Wrestrict
    text += std::to_string(vertex / ny);
    text += ", ";
    text += std::to_string(vertex % ny);
    text += ")";
    return text;
}

}  // namespace

std::optional<KestraneError> run_grid_mismatch(const char* what, std::uint64_t nx,
                                               std::uint64_t ny, double dx,
                                               const ActiveNematicParams& p) {
    if (nx != p.nx || ny != p.ny) {
        return KestraneError::invalid_params(std::string(what) + " is on a " + grid_text(nx, ny) +
                                             " grid but params describe a " +
                                             grid_text(p.nx, p.ny) + " grid");
    }
    // Compared as given: a NaN spacing on either side is no spacing the other can match.
    if (!(dx == p.dx)) {
        return KestraneError::invalid_params(std::string(what) + " has spacing dx = " +
                                             format_shortest(dx) + " but params have dx = " +
                                             format_shortest(p.dx));
    }
    // An activity map is one value per vertex; one of another length belongs to another grid
    // (a shorter one would be read past its end).
    if (p.zeta_field && p.zeta_field->size() != static_cast<std::size_t>(nx) * ny) {
        return KestraneError::invalid_params("zeta_field length " + std::to_string(p.zeta_field->size()) +
                                             " must equal nx*ny = " + std::to_string(nx * ny));
    }
    return std::nullopt;
}

std::optional<KestraneError> non_finite_start(const char* what, const std::vector<double>& values,
                                              std::size_t components, std::uint64_t ny) {
    const std::optional<std::size_t> vertex = first_non_finite_vertex(values, components);
    if (!vertex) return std::nullopt;
    return KestraneError::invalid_params(std::string(what) + " holds a non-finite value at vertex " +
                                         vertex_text(*vertex, ny));
}

std::optional<std::string> runaway_after(const char* what, const std::vector<double>& values,
                                         std::size_t components, std::uint64_t ny,
                                         std::uint64_t step, double dt) {
    const std::optional<std::size_t> vertex = first_non_finite_vertex(values, components);
    if (!vertex) return std::nullopt;
    return runaway_message(what, step, dt, vertex_text(*vertex, ny));
}

}  // namespace kestrane
