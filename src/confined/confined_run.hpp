// One confined active nematic run: the Q field on a ConfinedMesh, its Q-tensor solver, its
// Stokes solver, the run's constants, the clock and the diagnostics of the last step. Each
// step solves the flow from the stress (Picard passes) and advances Q with the elastic term
// implicit. A step is a function of the field and the settings alone: its first flow solve
// starts from zero, never from an earlier step's answer, so reading the velocity, or
// resuming from a saved field with set_q, changes nothing that follows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "confined/confined_constants.hpp"
#include "confined/confined_ldg.hpp"
#include "confined/mesh_stokes.hpp"
#include "core/defect_triple.hpp"
#include "core/interrupt.hpp"
#include "core/result.hpp"
#include "mesher/confined_mesh.hpp"

namespace kestrane {

struct ConfinedRunSettings {
    double active_length = 0.0;
    double coherence_length = 0.0;
    std::uint64_t resolution = 0;
    double q_anchor = 1.0;
    std::string wall = "noslip";  // any ASCII case
    double wall_h = 0.05;
    double dt = 1e-4;
    std::uint64_t seed = 0;
    std::uint64_t picard = 1;
    bool full_stress = true;
    bool elastic_mask = true;
    double elastic_h = 0.5;
    double cg_tol = 1e-8;
    double stokes_tol = 1e-8;
};

struct ConfinedRunError {
    // A bad argument (ValueError), or the operator assembly failing (RuntimeError).
    enum class Kind { InvalidArgument, Assembly };
    Kind kind = Kind::InvalidArgument;
    std::string message;  // the full text shown to the user
};

// The first failing check of the settings, in the order the constructor makes them.
std::optional<std::string> check_run_settings(const ConfinedRunSettings& settings);

// The boundary vertices in order, then every other vertex with 0 < h_v < limit in index order.
std::vector<std::size_t> near_wall_vertices(const ConfinedDomain& domain, double limit);

// The refusal of a wall_h that would hold more than the near-wall layer at the wall's fine
// features at rest: more than a tenth of the interior vertices. Nothing when it is sound.
std::optional<std::string> check_wall_layer(const ConfinedDomain& domain, double wall_h,
                                            std::size_t wall_list_length);

// Triangle winding of the doubled director angle, merged per sign within `merge`.
struct DefectReading {
    std::vector<DefectTriple> defects;  // one per cluster, in order of creation
    std::int64_t raw_charge_sum = 0;    // half units, every raw detection
    std::size_t n_plus = 0;
    std::size_t n_minus = 0;
};
DefectReading read_defects(const TriangleMesh& mesh, const ConfinedQ& field, double merge);

struct ConfinedRunStats {
    std::uint64_t step = 0;
    double time = 0.0;
    std::size_t n_plus = 0;
    std::size_t n_minus = 0;
    double charge = 0.0;
    double s_median = 0.0;
    double speed_max = 0.0;
    double worst_dq = 0.0;
    double courant = 0.0;
    std::uint64_t cg_iterations = 0;
    std::uint64_t stokes_iterations = 0;
};

// A step that ran away: the run keeps the state reached.
struct Runaway {
    std::string message;
};

// One entry of the run's constants, in the order params() reports them.
struct NamedConstant {
    const char* name;
    double value;
};

class ConfinedRun {
public:
    static Result<ConfinedRun, ConfinedRunError> create(const ConfinedMesh& mesh,
                                                        const ConfinedRunSettings& settings);

    // Advances `n` steps. Returns the runaway of the step that failed, if one did; the steps
    // before it and the failing step itself are kept. `poll` is asked between steps, between
    // Picard passes and between solver iterations; a stop (Interrupted) leaves the run at the
    // end of its last whole step.
    std::optional<Runaway> step(std::uint64_t n, InterruptPoll poll = {});
    // Passive relaxation; returns (steps taken, last change). The clock does not move. A stop
    // leaves the field at its last whole passive step.
    std::pair<std::uint64_t, double> relax(std::uint64_t n, double tol, InterruptPoll poll = {});
    void reset(std::uint64_t seed);
    // Two columns (Qxx, Qxy) interleaved per vertex; the length must be 2 n_vertices.
    void set_q(const std::vector<double>& interleaved);

    // Solves the flow from the current field when no step has left one.
    const std::vector<SurfaceVector>& velocity();
    // The stream function of the same flow solve as velocity().
    const std::vector<double>& stream_function();

    DefectReading defects(std::optional<double> merge) const;
    ConfinedRunStats stats() const;
    double free_energy() const { return ldg_.free_energy(field_); }
    // The constants, then dt, s0, the coherence length sqrt(K / c) and q_anchor.
    std::vector<NamedConstant> params() const;

    const ConfinedQ& field() const { return field_; }
    const ConfinedMesh& mesh() const { return domain_->mesh; }
    const ConfinedConstants& constants() const { return ldg_.constants(); }
    const std::vector<double>& local_element_size() const { return domain_->local_size; }
    double diffusive_dt_limit() const;
    double s0() const { return ldg_.constants().s0(); }
    double q_anchor() const { return ldg_.q_anchor(); }
    double dt() const { return settings_.dt; }
    double time() const { return static_cast<double>(n_steps_) * settings_.dt; }
    std::uint64_t n_steps() const { return n_steps_; }
    std::size_t n_vertices() const { return field_.size(); }
    const std::string& wall() const { return wall_; }
    const std::vector<std::size_t>& wall_vertices() const { return wall_list_; }
    const std::vector<std::size_t>& elastic_mask() const { return mask_list_; }
    double default_merge() const { return 1.5 * mesh().quality.max_edge; }

private:
    ConfinedRun(SharedDomain domain, ConfinedLdg ldg, MeshStokes stokes, ConfinedRunSettings settings,
                std::string wall, std::vector<std::size_t> wall_list, std::vector<std::size_t> mask_list);

    StokesSolution solve_flow(const ConfinedQ& field, StokesWarmStart warm, InterruptPoll* poll) const;
    const StokesSolution& flow();
    std::optional<Runaway> one_step(InterruptPoll& poll);
    std::optional<Runaway> check_runaway() const;

    SharedDomain domain_;
    ConfinedLdg ldg_;
    MeshStokes stokes_;
    ConfinedRunSettings settings_;
    std::string wall_;
    std::vector<std::size_t> wall_list_;
    std::vector<std::size_t> mask_list_;
    ConfinedQ field_;
    // The flow of the last step (solved from the field at its start), or of the current field
    // once read; only ever read back, never a starting point for a later solve.
    std::optional<StokesSolution> flow_cache_;
    std::uint64_t n_steps_ = 0;
    double worst_dq_ = 0.0;
    double courant_ = 0.0;
    std::uint64_t cg_iterations_ = 0;
    std::uint64_t stokes_iterations_ = 0;
};

}  // namespace kestrane
