/*
 * Runs the Q model coupled to a Stokes flow on a mesh. create checks settings, assembles the
 * shared domain, the Q model and the Stokes solver, and picks the wall vertices. Each step then
 * alternates flow solves and Q updates for a set number of Picard passes before committing. The
 * run holds the committed field, a lazily computed flow for it, and counters from the last step;
 * every call that replaces the field (relax, reset, set_q) drops the cached flow. Free helpers
 * validate settings, reject wall layers that cover too much of the interior, and read defects from
 * the winding of the angle of (qxx, qxy) around each triangle.
 */
#include "confined/confined_run.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <numbers>

#include "core/format.hpp"

namespace kestrane {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// NaN and infinities fail both checks.
bool positive_finite(double x) { return std::isfinite(x) && x > 0.0; }
bool finite_not_negative(double x) { return std::isfinite(x) && x >= 0.0; }

std::string ascii_lower(std::string text) {
    for (char& c : text) {
        // Only ASCII capitals change; every other byte passes through.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// This subtracts the nearest multiple of 2π, giving a value in [-π, π]. For example, d = 5 gives 5
// - 2π ≈ -1.28.
double wrapped(double d) {
    const double two_pi = 2.0 * std::numbers::pi;
    return d - two_pi * std::round(d / two_pi);
}

}  // namespace

// Returns the message for the first failing check in this order, or nullopt when all pass. The
// wall name is compared after ASCII lowercasing.
std::optional<std::string> check_run_settings(const ConfinedRunSettings& s) {
    if (!positive_finite(s.active_length)) return "active_length must be positive";
    if (!positive_finite(s.coherence_length)) return "coherence_length must be positive";
    if (s.resolution == 0) return "resolution must be positive";
    if (s.picard == 0) return "picard must be at least 1";
    const std::string wall = ascii_lower(s.wall);
    if (wall != "noslip" && wall != "freeslip") {
        return "wall must be \"noslip\" or \"freeslip\", got " + quoted(wall);
    }
    if (!positive_finite(s.dt)) return "dt must be positive and finite";
    // A non-finite value here runs without complaint and gives nothing useful: a field that
    // never moves, a flow that is all zeros, NaN rows on the wall.
    if (!std::isfinite(s.q_anchor)) return "q_anchor must be finite";
    if (!finite_not_negative(s.wall_h)) return "wall_h must be finite and not negative";
    if (!finite_not_negative(s.elastic_h)) return "elastic_h must be finite and not negative";
    if (!finite_not_negative(s.cg_tol)) return "cg_tol must be finite and not negative";
    if (!finite_not_negative(s.stokes_tol)) return "stokes_tol must be finite and not negative";
    return std::nullopt;
}

std::vector<std::size_t> near_wall_vertices(const ConfinedDomain& domain, double limit) {
    // Boundary vertices come first, in the mesh's order. Interior vertices with a positive local
    // size below limit follow in index order, so limit 0 adds none.
    std::vector<std::size_t> list = domain.mesh.boundary_vertices;
    const std::vector<double>& h = domain.local_size;
    std::vector<std::uint8_t> taken(h.size(), 0);
    // taken keeps boundary vertices from being listed a second time.
    for (auto v : list) taken[v] = 1;
    for (std::size_t v = 0; v < h.size(); ++v) {
        if (!taken[v] && h[v] > 0.0 && h[v] < limit) list.push_back(v);
    }
    return list;
}

std::optional<std::string> check_wall_layer(const ConfinedDomain& domain, double wall_h,
                                            std::size_t wall_list_length) {
    const std::size_t interior = domain.n_vertices() - domain.n_boundary();
    // This relies on near_wall_vertices listing every boundary vertex first, so the difference
    // counts the added interior vertices. A layer passes while ten times that count is at most the
    // interior: with 1000 interior vertices, 100 pass and 101 fail.
    const std::size_t taken = wall_list_length - domain.n_boundary();
    // The layer belongs to the wall's fine features, a few elements at each cusp or corner;
    // past a tenth of the interior it is the mesh being finer than wall_h everywhere.
    if (10 * taken <= interior) return std::nullopt;
    const MeshQuality& q = domain.mesh.quality;
    return "wall_h = " + format_shortest(wall_h) + " would hold " + std::to_string(taken) + " of the " +
           std::to_string(interior) +
           " interior vertices at rest with the wall, not just the few at the wall's fine features "
           "(cusps, corners): this mesh's edges run from " +
           format_exp(q.min_edge, 3) + " to " + format_exp(q.max_edge, 3) +
           ". Pass a wall_h below the elements away from those features, or 0 to hold only the wall itself.";
}

DefectReading read_defects(const TriangleMesh& mesh, const ConfinedQ& field, double merge) {
    struct Cluster {
        double sx, sy;
        std::size_t count;
        std::int64_t charge;
    };
    std::vector<Cluster> clusters;
    DefectReading out;
    const double two_pi = 2.0 * std::numbers::pi;
    // Each triangle's winding is computed for the angle phi of (qxx, qxy). Each edge difference is
    // wrapped to [-π, π], so the sum around the triangle is a multiple of 2π.
    for (const auto& t : mesh.triangles) {
        const double phi0 = std::atan2(field.qxy[t[0]], field.qxx[t[0]]);
        const double phi1 = std::atan2(field.qxy[t[1]], field.qxx[t[1]]);
        const double phi2 = std::atan2(field.qxy[t[2]], field.qxx[t[2]]);
        double w = wrapped(phi1 - phi0) + wrapped(phi2 - phi1) + wrapped(phi0 - phi2);
        const auto& p0 = mesh.vertices[t[0]];
        const auto& p1 = mesh.vertices[t[1]];
        const auto& p2 = mesh.vertices[t[2]];
        const double cross =
            (p1[0] - p0[0]) * (p2[1] - p0[1]) - (p1[1] - p0[1]) * (p2[0] - p0[0]);
        // Clockwise triangles flip the sign, so every winding is counted anticlockwise.
        if (cross < 0.0) w = -w;
        // For example, w near 2π gives 1 and w near -2π gives -1; stats halves the raw sum when it
        // reports the charge.
        const double a = std::round(w / two_pi);
        if (a == 0.0 || std::isnan(a)) continue;  // NaN comes from a NaN field
        // The value is clamped to the 32-bit range before conversion, so an infinite winding still
        // converts.
        const std::int64_t charge =
            static_cast<std::int64_t>(std::clamp(a, static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX)));
        out.raw_charge_sum += charge;
        const double cx = (p0[0] + p1[0] + p2[0]) / 3.0;
        const double cy = (p0[1] + p1[1] + p2[1]) / 3.0;
        bool joined = false;
        // Clustering is greedy: a triangle joins the first cluster of equal charge whose running
        // centroid lies within merge, or else starts its own. The result therefore depends on
        // triangle order.
        for (auto& c : clusters) {
            if (c.charge != charge) continue;
            const double mx = c.sx / static_cast<double>(c.count);
            const double my = c.sy / static_cast<double>(c.count);
            if (std::hypot(cx - mx, cy - my) < merge) {
                c.sx += cx;
                c.sy += cy;
                ++c.count;
                joined = true;
                break;
            }
        }
        if (!joined) clusters.push_back({cx, cy, 1, charge});
    }
    for (const auto& c : clusters) {
        const double n = static_cast<double>(c.count);
        out.defects.push_back({c.sx / n, c.sy / n, c.charge});
        // n_plus and n_minus count clusters, not triangles.
        if (c.charge > 0) ++out.n_plus;
        if (c.charge < 0) ++out.n_minus;
    }
    return out;
}

Result<ConfinedRun, ConfinedRunError> ConfinedRun::create(const ConfinedMesh& mesh,
                                                          const ConfinedRunSettings& settings) {
    using Kind = ConfinedRunError::Kind;
    // Settings are checked before anything is assembled, and every failure returns a typed error.
    if (auto bad = check_run_settings(settings)) return ConfinedRunError{Kind::InvalidArgument, *bad};

    auto domain = make_domain(mesh);
    if (!domain.ok()) return ConfinedRunError{Kind::Assembly, "assembling the operators: " + domain.error().message()};
    const SharedDomain& d = domain.value();
    // The wall list feeds both the layer check and the Stokes solver.
    std::vector<std::size_t> wall_list = near_wall_vertices(*d, settings.wall_h);
    if (auto bad = check_wall_layer(*d, settings.wall_h, wall_list.size()))
        return ConfinedRunError{Kind::InvalidArgument, *bad};

    const ConfinedConstants constants = ConfinedConstants::from_lengths(
        settings.active_length, settings.coherence_length, static_cast<double>(settings.resolution));
    ConfinedLdg ldg(d, constants, settings.q_anchor);
    const std::string wall = ascii_lower(settings.wall);
    // check_run_settings has already limited wall to these two names.
    const WallCondition condition = wall == "noslip" ? WallCondition::NoSlip : WallCondition::FreeSlip;
    MeshStokes stokes(d, wall_list, condition);

    std::vector<std::size_t> mask_list;
    // Without elastic_mask the list stays empty, so stress uses its full form at every vertex.
    if (settings.elastic_mask) mask_list = near_wall_vertices(*d, settings.elastic_h);

    return ConfinedRun(d, std::move(ldg), std::move(stokes), settings, wall, std::move(wall_list),
                       std::move(mask_list));
}

ConfinedRun::ConfinedRun(SharedDomain domain, ConfinedLdg ldg, MeshStokes stokes, ConfinedRunSettings settings,
                         std::string wall, std::vector<std::size_t> wall_list, std::vector<std::size_t> mask_list)
    : domain_(std::move(domain)),
      ldg_(std::move(ldg)),
      stokes_(std::move(stokes)),
      settings_(std::move(settings)),
      wall_(std::move(wall)),
      wall_list_(std::move(wall_list)),
      mask_list_(std::move(mask_list)) {
    // The starting field depends only on the seed.
    field_ = ldg_.random_field(settings_.seed);
}

StokesSolution ConfinedRun::solve_flow(const ConfinedQ& field, StokesWarmStart warm, InterruptPoll* poll) const {
    const ConfinedConstants& c = ldg_.constants();
    // full_stress passes the whole stress built from the field and mask. Otherwise the field goes
    // to solve_active with only zeta and eta.
    if (settings_.full_stress) {
        return stokes_.solve_full(ldg_.stress(field, mask_list_), c.eta, warm, settings_.stokes_tol, poll);
    }
    return stokes_.solve_active(field, c.zeta, c.eta, warm, settings_.stokes_tol, poll);
}

std::optional<Runaway> ConfinedRun::step(std::uint64_t n, InterruptPoll poll) {
    for (std::uint64_t k = 0; k < n; ++k) {
        if (k > 0) poll.between_steps(k);
        // Stepping stops at the first runaway. Earlier steps stay committed, and so does the
        // runaway step, because one_step commits before it checks.
        if (auto runaway = one_step(poll)) return runaway;
    }
    return std::nullopt;
}

// Everything a step computes stays local until the step is whole, so a stop inside it
// leaves the run as the previous step left it.
std::optional<Runaway> ConfinedRun::one_step(InterruptPoll& poll) {
    const std::size_t nv = n_vertices();
    ConfinedQ next;
    StokesSolution flow;
    StepReport report;
    std::vector<std::array<double, 2>> u(nv);
    // picard is at least 1 after check_run_settings, so flow, next and report are always set.
    for (std::uint64_t pass = 0; pass < settings_.picard; ++pass) {
        if (pass > 0) poll.between_steps();
        // The first pass starts cold; a later one from the pass before it, which this step
        // solved from this field, so the step stays a function of the field.
        const StokesSolution previous = std::move(flow);
        const StokesWarmStart warm =
            pass == 0 ? StokesWarmStart{} : StokesWarmStart{&previous.omega, &previous.psi};
        // Each pass solves the flow from the latest predicted field but always steps from the
        // committed field_. The passes refine the flow rather than advancing time.
        flow = solve_flow(pass == 0 ? field_ : next, warm, &poll);
        for (std::size_t v = 0; v < nv; ++v) u[v] = {flow.velocity[v][0], flow.velocity[v][1]};
        const std::vector<Block2> grad = ldg_.velocity_gradient_from_stream(flow.psi);
        next = field_;
        report = ldg_.step(next, u, grad, settings_.dt, settings_.cg_tol, &poll);
    }

    double courant = 0.0;
    // The Courant number is the largest |w| dt / h over vertices with positive h, where w has
    // three components. For example, speed 2, dt 0.01 and h 0.1 give 0.2.
    const std::vector<double>& h = local_element_size();
    for (std::size_t v = 0; v < nv; ++v) {
        if (!(h[v] > 0.0)) continue;
        const auto& w = flow.velocity[v];
        const double c = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]) * settings_.dt / h[v];
        if (c > courant) courant = c;
    }
    courant_ = courant;
    stokes_iterations_ = flow.iterations;
    flow_cache_ = std::move(flow);

    // The field and counters are committed here, and check_runaway reads this committed state.
    field_ = std::move(next);
    ++n_steps_;
    worst_dq_ = report.worst_change;
    cg_iterations_ = report.iterations;
    return check_runaway();
}

std::optional<Runaway> ConfinedRun::check_runaway() const {
    const std::size_t nv = n_vertices();
    const double s0 = this->s0();
    double s_max = -kInf;
    std::size_t g = 0;
    std::size_t above = 0;
    // NaN order values never compare greater, so they are skipped. An all-NaN field leaves s_max
    // at minus infinity, which counts as a runaway.
    for (std::size_t v = 0; v < nv; ++v) {
        const double s = order_of(field_.qxx[v], field_.qxy[v]);
        if (s > s_max) {
            s_max = s;
            g = v;
        }
        if (s > 2.0 * s0) ++above;
    }
    // The run is healthy while worst_dq_ and s_max are finite and s_max is at most 100 s0; for
    // example, s0 0.5 allows S up to 50.
    if (std::isfinite(worst_dq_) && std::isfinite(s_max) && !(s_max > 100.0 * s0)) return std::nullopt;

    // Vertex indices below n_boundary are the wall's.
    const bool on_wall = g < mesh().n_boundary();
    // An empty mesh reports position (0, 0) and infinite h.
    const double x = nv > 0 ? mesh().mesh.vertices[g][0] : 0.0;
    const double y = nv > 0 ? mesh().mesh.vertices[g][1] : 0.0;
    const double hg = nv > 0 ? local_element_size()[g] : kInf;
    return Runaway{"the run went unstable at step " + std::to_string(n_steps_) + " (t = " +
                   format_fixed(time(), 4) + "): S reached " + format_exp(s_max, 3) +
                   " against an equilibrium s0 of " + format_fixed(s0, 4) + ", worst dQ " +
                   format_exp(worst_dq_, 3) + ". The worst vertex is " + std::to_string(g) + " at (" +
                   format_fixed(x, 3) + ", " + format_fixed(y, 3) + "), local h " + format_fixed(hg, 4) +
                   ", " + (on_wall ? "on" : "off") + " the wall; " + std::to_string(above) + " of " +
                   std::to_string(nv) + " vertices are above 2 s0. Reduce dt, or raise h_min when meshing."};
}

std::pair<std::uint64_t, double> ConfinedRun::relax(std::uint64_t n, double tol, InterruptPoll poll) {
    // Relaxation changes the field, so the cached flow is dropped; n_steps_ is not advanced.
    flow_cache_.reset();
    const auto [done, last] = ldg_.relax(field_, settings_.dt, n, tol, &poll);
    return {done, last};
}

void ConfinedRun::reset(std::uint64_t seed) {
    field_ = ldg_.random_field(seed);
    flow_cache_.reset();
    n_steps_ = 0;
    worst_dq_ = 0.0;
    courant_ = 0.0;
}

// Values alternate per vertex: qxx0, qxy0, qxx1, qxy1, and so on. Anchoring is reimposed after the
// copy.
void ConfinedRun::set_q(const std::vector<double>& interleaved) {
    const std::size_t nv = n_vertices();
    if (interleaved.size() != 2 * nv) {
        internal_failure("set_q takes " + std::to_string(2 * nv) + " values, got " +
                         std::to_string(interleaved.size()));
    }
    for (std::size_t v = 0; v < nv; ++v) {
        field_.qxx[v] = interleaved[2 * v];
        field_.qxy[v] = interleaved[2 * v + 1];
    }
    ldg_.impose_anchoring(field_);
    flow_cache_.reset();
}

const StokesSolution& ConfinedRun::flow() {
    // The flow is computed on demand with a cold start and no polling, then kept until the field
    // changes. References from velocity and stream_function stay valid until then.
    if (!flow_cache_) flow_cache_ = solve_flow(field_, {}, nullptr);
    return *flow_cache_;
}

const std::vector<SurfaceVector>& ConfinedRun::velocity() { return flow().velocity; }

const std::vector<double>& ConfinedRun::stream_function() { return flow().psi; }

DefectReading ConfinedRun::defects(std::optional<double> merge) const {
    return read_defects(mesh().mesh, field_, merge.value_or(default_merge()));
}

ConfinedRunStats ConfinedRun::stats() const {
    ConfinedRunStats s;
    s.step = n_steps_;
    s.time = time();
    const DefectReading d = defects(std::nullopt);
    s.n_plus = d.n_plus;
    s.n_minus = d.n_minus;
    // raw_charge_sum counts windings of the angle of (qxx, qxy); the reported charge is half of
    // it.
    s.charge = 0.5 * static_cast<double>(d.raw_charge_sum);

    const std::size_t nv = n_vertices();
    if (nv > 0) {
        std::vector<double> order(nv);
        for (std::size_t v = 0; v < nv; ++v) order[v] = order_of(field_.qxx[v], field_.qxy[v]);
        // NaN sorts last, which keeps the ordering strict and weak.
        auto less = [](double a, double b) { return a < b || (!std::isnan(a) && std::isnan(b)); };
        // For an even nv this picks the upper middle value; for example, nv 4 gives the third
        // smallest.
        auto mid = order.begin() + static_cast<std::ptrdiff_t>(nv / 2);
        std::nth_element(order.begin(), mid, order.end(), less);
        s.s_median = *mid;
    }
    // speed_max keeps its default when no flow is cached, as right after reset, set_q or relax.
    if (flow_cache_) {
        for (const auto& w : flow_cache_->velocity) {
            s.speed_max = std::max(s.speed_max, std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]));
        }
    }
    s.worst_dq = worst_dq_;
    s.courant = courant_;
    s.cg_iterations = cg_iterations_;
    s.stokes_iterations = stokes_iterations_;
    return s;
}

std::vector<NamedConstant> ConfinedRun::params() const {
    const ConfinedConstants& k = constants();
    return {{"k_frank", k.k_frank},
            {"a_landau", k.a_landau},
            {"c_landau", k.c_landau},
            {"gamma", k.gamma},
            {"lambda", k.lambda},
            {"zeta", k.zeta},
            {"eta", k.eta},
            {"rho", k.rho},
            {"dt", dt()},
            {"s0", s0()},
            {"coherence_length", std::sqrt(k.k_frank / k.c_landau)},
            {"q_anchor", q_anchor()}};
}

double ConfinedRun::diffusive_dt_limit() const {
    double h_min = kInf;
    for (double h : local_element_size()) {
        if (h > 0.0 && h < h_min) h_min = h;
    }
    // No positive local size means there is no limit.
    if (!std::isfinite(h_min)) return kInf;
    const ConfinedConstants& c = ldg_.constants();
    // For example, gamma 1, h_min 0.1 and k_frank 1 give 0.0025, where k_frank dt / (gamma h_min²)
    // equals 1/4.
    return c.gamma * h_min * h_min / (4.0 * c.k_frank);
}

}  // namespace kestrane
