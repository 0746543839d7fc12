// One active nematic run on a closed surface: the field, its nematic solver, its Stokes
// solver, the clock and the diagnostics of the last step. Each step solves the flow from the
// stress of the current field, then advances Q with the elastic term implicit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/interrupt.hpp"
#include "core/result.hpp"
#include "surface/surface_defects.hpp"
#include "surface/surface_nematic.hpp"
#include "surface/surface_stokes.hpp"

namespace kestrane {

struct SurfaceRunSettings {
    double active_length = 0.0;  // inf: no activity
    double coherence_length = 0.0;
    std::optional<double> dt;    // default 0.1 gamma xi^2 / K
    std::uint64_t seed = 0;
    double friction = 0.0;
    bool flow = true;
    bool full_stress = true;
};

// The first failing check of the settings.
std::optional<std::string> check_surface_settings(const SurfaceRunSettings& settings);

struct SurfaceRunStats {
    std::uint64_t step = 0;
    double time = 0.0;
    std::size_t n_plus = 0;
    std::size_t n_minus = 0;
    double charge = 0.0;  // whole units: the Euler characteristic
    double s_median = 0.0;
    double speed_max = 0.0;
    double worst_dq = 0.0;
    double free_energy = 0.0;
};

struct SurfaceRunaway {
    std::string message;
};

class SurfaceRun {
public:
    // The settings' error text on a bad argument.
    static Result<SurfaceRun, std::string> create(const SurfaceMesh& mesh, const SurfaceRunSettings& settings);

    // Advances n steps; `poll` is asked between steps and between the flow and Q updates of
    // a step. A stop leaves the run at its last whole step. Returns the runaway of the step
    // that failed, if one did (that step kept).
    std::optional<SurfaceRunaway> step(std::uint64_t n, InterruptPoll poll = {});
    // Passive relaxation without flow; (steps taken, last change). The clock does not move.
    std::pair<std::uint64_t, double> relax(std::uint64_t n, double tol, InterruptPoll poll = {});
    void reset(std::uint64_t seed);
    void set_q(SpinField q);

    // The flow of the current field (solved when no step has left one).
    const std::vector<Point3>& velocity();
    // Defects merged per sign within `merge` (straight-line distance), their charges (half
    // units) added, so the charges always add up to twice chi; each placed at the centre of
    // its core near the mean of the triangles' centroids.
    std::vector<SurfaceDefect> defects(std::optional<double> merge) const;
    std::vector<std::int64_t> triangle_charges() const { return kestrane::triangle_charges(*domain_, field_); }
    SurfaceRunStats stats() const;

    const SpinField& field() const { return field_; }
    const SurfaceDomain& domain() const { return *domain_; }
    const SurfaceMesh& mesh() const { return domain_->mesh; }
    const SurfaceNematic& nematic() const { return nematic_; }
    const SurfaceStokes& stokes() const { return stokes_; }
    double dt() const { return nematic_.dt(); }
    double time() const { return static_cast<double>(n_steps_) * dt(); }
    std::uint64_t n_steps() const { return n_steps_; }
    const SurfaceRunSettings& settings() const { return settings_; }
    double default_merge() const;

private:
    SurfaceRun(SharedSurface domain, SurfaceNematic nematic, SurfaceStokes stokes, SurfaceRunSettings settings);
    std::vector<Point3> solve_flow(const SpinField& q) const;
    Point3 core_centre(const Point3& near) const;
    std::optional<SurfaceRunaway> check_runaway() const;

    SharedSurface domain_;
    SurfaceNematic nematic_;
    SurfaceStokes stokes_;
    SurfaceRunSettings settings_;
    SpinField field_;
    std::optional<std::vector<Point3>> velocity_cache_;
    std::uint64_t n_steps_ = 0;
    double worst_dq_ = 0.0;
};

}  // namespace kestrane
