// Times the operator assembly and one passive implicit update of the confined Q-tensor
// solver on a mesh read from a file; driven by bench_confined_ldg.py, which times the NumPy
// peer on the same field in the same run.
//
// Usage: bench_confined_ldg MESH OUT REPS [stokes]
//        bench_confined_ldg --nephroid TARGET MESH   (meshes the nephroid wall, writes MESH)
//   MESH: u64 n_v, u64 n_t, u64 n_boundary, n_v x 2 doubles, n_t x 3 u64 (little-endian)
//   OUT:  the anchored start field, then the field after one update (qxx then qxy, doubles),
//         then the free-slip velocity of the start field's active stress (ux then uy)
// Prints key=value timings (medians over REPS, in seconds; constructions timed once).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "confined/confined_ldg.hpp"
#include "confined/mesh_poisson.hpp"
#include "confined/mesh_stokes.hpp"
#include "dec/exterior.hpp"
#include "dec/hodge.hpp"
#include "dec/laplace.hpp"
#include "mesher/mesher.hpp"
#include "mesher/plane_curve.hpp"

using namespace kestrane;

namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <class T>
void read(std::ifstream& in, T* data, std::size_t n) {
    in.read(reinterpret_cast<char*>(data), static_cast<std::streamsize>(n * sizeof(T)));
    if (!in) throw std::runtime_error("short mesh file");
}

// Inward normals of a counter-clockwise or clockwise wall polygon 0 .. nb - 1.
std::vector<std::array<double, 2>> wall_normals(const std::vector<std::array<double, 2>>& v, std::size_t nb) {
    double twice_area = 0.0;
    for (std::size_t k = 0; k < nb; ++k) {
        const auto& a = v[k];
        const auto& b = v[(k + 1) % nb];
        twice_area += a[0] * b[1] - b[0] * a[1];
    }
    const double side = twice_area > 0 ? 1.0 : -1.0;
    std::vector<std::array<double, 2>> normals(nb);
    for (std::size_t k = 0; k < nb; ++k) {
        const auto& prev = v[(k + nb - 1) % nb];
        const auto& next = v[(k + 1) % nb];
        const double tx = next[0] - prev[0], ty = next[1] - prev[1];
        const double len = std::hypot(tx, ty);
        normals[k] = {-side * ty / len, side * tx / len};
    }
    return normals;
}

// The nephroid epitrochoid(2.0, 0.85, 60.0) meshed to about `target` vertices: one trial
// mesh sets the bulk element size.
int write_nephroid(double target, const char* path) {
    auto curve = make_epitrochoid(2.0, 0.85, 60.0);
    if (!curve.ok()) throw std::runtime_error(curve.error());
    const double k = 2.0, a = 60.0 / (k + 2.0), d = 0.85;
    const double area = 3.141592653589793 * (std::pow((k + 1) * a, 2) + (k + 1) * std::pow(a * d, 2));
    MesherOptions options;
    options.h_bulk = std::sqrt(1.2 * area / target);
    options.h_min = options.h_bulk / 4;
    options.smooth_passes = 0;
    InterruptPoll poll;
    auto trial = build_confined_mesh(curve.value().curve, options, poll);
    if (!trial.ok()) throw std::runtime_error(trial.error());
    options.h_bulk *= std::sqrt(static_cast<double>(trial.value().mesh.n_vertices()) / target);
    options.h_min = options.h_bulk / 4;
    options.smooth_passes = MesherOptions{}.smooth_passes;
    auto made = build_confined_mesh(curve.value().curve, options, poll);
    if (!made.ok()) throw std::runtime_error(made.error());
    const auto& m = made.value();
    std::ofstream out(path, std::ios::binary);
    const std::uint64_t head[3] = {m.mesh.n_vertices(), m.mesh.n_triangles(), m.n_boundary()};
    out.write(reinterpret_cast<const char*>(head), sizeof head);
    out.write(reinterpret_cast<const char*>(m.mesh.vertices.data()),
              static_cast<std::streamsize>(m.mesh.n_vertices() * 2 * sizeof(double)));
    for (const auto& t : m.mesh.triangles) {
        const std::uint64_t tri[3] = {t[0], t[1], t[2]};
        out.write(reinterpret_cast<const char*>(tri), sizeof tri);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--nephroid") return write_nephroid(std::stod(argv[2]), argv[3]);
    if (argc != 4 && !(argc == 5 && std::string(argv[4]) == "stokes")) {
        std::cerr << "usage: bench_confined_ldg MESH OUT REPS [stokes]\n";
        return 2;
    }
    const bool with_stokes = argc == 5;
    const int reps = std::max(1, std::stoi(argv[3]));
    std::ifstream in(argv[1], std::ios::binary);
    std::uint64_t head[3];
    read(in, head, 3);
    std::vector<std::array<double, 2>> verts(head[0]);
    std::vector<std::array<std::size_t, 3>> tris(head[1]);
    read(in, verts.data()->data(), 2 * head[0]);
    std::vector<std::uint64_t> raw(3 * head[1]);
    read(in, raw.data(), raw.size());
    for (std::size_t t = 0; t < tris.size(); ++t) tris[t] = {raw[3 * t], raw[3 * t + 1], raw[3 * t + 2]};
    const std::size_t nb = head[2];

    const TriangleMesh mesh = TriangleMesh::from_vertices_and_triangles(verts, tris);
    std::vector<double> t_geometry, t_triplets, t_products, t_total;
    for (int r = 0; r < reps; ++r) {
        const double t0 = now();
        auto d0 = exterior_d0(mesh);
        auto d1 = exterior_d1(mesh);
        const double t1 = now();
        auto s0 = hodge_star0(mesh);
        auto s1 = hodge_star1(mesh);
        auto s2 = hodge_star2(mesh);
        const double t2 = now();
        auto lap = assemble_laplacian(d0, s0, s1);
        const double t3 = now();
        auto ops = assemble_operators(mesh);
        const double t4 = now();
        t_triplets.push_back(t1 - t0);
        t_geometry.push_back(t2 - t1);
        t_products.push_back(t3 - t2);
        t_total.push_back(t4 - t3);
    }

    const auto constants = ConfinedConstants::from_lengths(10.0, 1.0, 8.0);
    const double dt = 1e-4;
    // The mesh of a wall's interior as a run builds it: the wall samples first, with normals.
    ConfinedMesh confined;
    confined.mesh = mesh;
    confined.boundary_normals = wall_normals(verts, nb);
    for (std::size_t k = 0; k < nb; ++k) {
        confined.boundary_vertices.push_back(k);
        confined.boundary_params.push_back(static_cast<double>(k));
    }
    confined.quality = measure_quality(mesh.vertices, mesh.triangles, nb);
    auto made = make_domain(confined);
    if (!made.ok()) {
        std::cerr << made.error().message() << "\n";
        return 1;
    }
    const SharedDomain domain = made.value();
    const ConfinedLdg ldg(domain, constants, 1.0);
    const ConfinedQ start = ldg.random_field(1);

    std::vector<double> t_step;
    ConfinedQ after;
    std::vector<double> t_flow_step;
    const std::size_t n = start.size();
    for (int r = 0; r < reps; ++r) {
        ConfinedQ q = start;
        const double t0 = now();
        (void)ldg.passive_step(q, dt, 1e-10);
        t_step.push_back(now() - t0);
        after = std::move(q);
    }
    // The same update through the flow-coupled entry point (vertex gradients, advection and
    // the coupling term computed, here with a still fluid), for its iteration count.
    const std::vector<std::array<double, 2>> still(n, {0.0, 0.0});
    const std::vector<Block2> no_shear(n, Block2{0, 0, 0, 0});
    std::size_t iterations = 0;
    for (int r = 0; r < reps; ++r) {
        ConfinedQ q = start;
        const double t0 = now();
        iterations = ldg.step(q, still, no_shear, dt, 1e-10).iterations;
        t_flow_step.push_back(now() - t0);
    }

    std::ofstream out(argv[2], std::ios::binary);
    const std::vector<double>* fields[] = {&start.qxx, &start.qxy, &after.qxx, &after.qxy};
    for (const auto* f : fields)
        out.write(reinterpret_cast<const char*>(f->data()), static_cast<std::streamsize>(n * sizeof(double)));
    std::printf("n_v=%zu n_boundary=%zu assembly=%.6g triplets=%.6g geometry=%.6g products=%.6g "
                "passive_step=%.6g passive_step_min=%.6g step=%.6g cg_iterations=%zu\n",
                n, nb, median(t_total), median(t_triplets), median(t_geometry), median(t_products),
                median(t_step), *std::min_element(t_step.begin(), t_step.end()), median(t_flow_step), iterations);
    if (!with_stokes) return 0;

    // The flow solver: wall vertices plus every vertex with a shorter incident edge than 0.05.
    std::vector<double> h(n, std::numeric_limits<double>::infinity());
    for (const auto& e : mesh.edges) {
        const double len = std::hypot(verts[e[1]][0] - verts[e[0]][0], verts[e[1]][1] - verts[e[0]][1]);
        h[e[0]] = std::min(h[e[0]], len);
        h[e[1]] = std::min(h[e[1]], len);
    }
    std::vector<std::size_t> wall;
    for (std::size_t v = 0; v < n; ++v)
        if (v < nb || (h[v] > 0 && h[v] < 0.05)) wall.push_back(v);
    double t0 = now();
    const MeshPoisson poisson(domain, wall);
    const double t_factorise = now() - t0;
    t0 = now();
    const MeshStokes free_slip(domain, wall, WallCondition::FreeSlip);
    const double t_free = now() - t0;
    t0 = now();
    const MeshStokes no_slip(domain, wall, WallCondition::NoSlip);
    const double t_no = now() - t0;

    // The first solve of each starts cold; the repeats are warm-started from the previous
    // vorticity and stream function, as the steps of a run are.
    std::vector<double> t_flow_free, t_flow_no;
    std::vector<std::size_t> it_free, it_no;
    StokesSolution flow, flow_no;
    for (int r = 0; r < reps + 1; ++r) {
        const StokesSolution warm_free = flow, warm_no = flow_no;
        t0 = now();
        flow = free_slip.solve_active(start, constants.zeta, constants.eta,
                                      {r ? &warm_free.omega : nullptr, r ? &warm_free.psi : nullptr}, 1e-8);
        t_flow_free.push_back(now() - t0);
        it_free.push_back(flow.iterations);
        t0 = now();
        flow_no = no_slip.solve_active(start, constants.zeta, constants.eta,
                                       {r ? &warm_no.omega : nullptr, r ? &warm_no.psi : nullptr}, 1e-8);
        t_flow_no.push_back(now() - t0);
        it_no.push_back(flow_no.iterations);
    }
    const std::vector<double> warm_t_free(t_flow_free.begin() + 1, t_flow_free.end());
    const std::vector<double> warm_t_no(t_flow_no.begin() + 1, t_flow_no.end());

    for (int c = 0; c < 2; ++c)
        for (std::size_t v = 0; v < n; ++v)
            out.write(reinterpret_cast<const char*>(&flow.velocity[v][c]), sizeof(double));
    std::printf("n_wall=%zu poisson_factorise=%.6g stokes_freeslip=%.6g stokes_noslip=%.6g "
                "preconditioner=%d flow_freeslip_cold=%.6g flow_freeslip_cold_iterations=%zu "
                "flow_freeslip_warm=%.6g flow_freeslip_warm_iterations=%zu flow_noslip_cold=%.6g "
                "flow_noslip_cold_iterations=%zu flow_noslip_warm=%.6g flow_noslip_warm_iterations=%zu\n",
                wall.size(), t_factorise, t_free, t_no, static_cast<int>(poisson.preconditioner()),
                t_flow_free[0], it_free[0], median(warm_t_free), it_free.back(), t_flow_no[0], it_no[0],
                median(warm_t_no), it_no.back());
    return 0;
}
