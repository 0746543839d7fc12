// Timings of the mesher that Python cannot reach: the whole build with the adjacency-walk
// cavity search against the full-scan search, and the triangulation stage alone.
//
//   bench_mesher build <h_bulk> [scan]      nephroid q = 2, d = 0.85, r = 60, h_min = h_bulk / 4
//   bench_mesher delaunay <file> <n_boundary> <repeats>
//       <file>: raw float64 (x, y) pairs, the wall samples first
//
// Prints one line of JSON.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "mesher/delaunay.hpp"
#include "mesher/mesher.hpp"
#include "mesher/plane_curve.hpp"

using namespace kestrane;
using Clock = std::chrono::steady_clock;

static double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "build") == 0) {
        MesherOptions o;
        o.h_bulk = std::atof(argv[2]);
        o.h_min = o.h_bulk / 4;
        const CavitySearch search = argc >= 4 && std::strcmp(argv[3], "scan") == 0 ? CavitySearch::Scan : CavitySearch::Walk;
        const PlaneCurve wall = make_epitrochoid(2.0, 0.85, 60.0).value();
        InterruptPoll poll;
        const auto t0 = Clock::now();
        const auto mesh = build_confined_mesh(wall.curve, o, poll, search);
        const double s = seconds_since(t0);
        std::printf("{\"h_bulk\": %.17g, \"search\": \"%s\", \"vertices\": %zu, \"seconds\": %.6f}\n", o.h_bulk,
                    search == CavitySearch::Scan ? "scan" : "walk", mesh.value().quality.n_vertices, s);
        return 0;
    }
    if (argc >= 5 && std::strcmp(argv[1], "delaunay") == 0) {
        std::ifstream in(argv[2], std::ios::binary);
        std::vector<Vec2> points;
        double xy[2];
        while (in.read(reinterpret_cast<char*>(xy), sizeof xy)) points.push_back({xy[0], xy[1]});
        const std::size_t nb = static_cast<std::size_t>(std::atoll(argv[3]));
        const int repeats = std::max(1, std::atoi(argv[4]));
        Outline outline(std::vector<Vec2>(points.begin(), points.begin() + static_cast<std::ptrdiff_t>(nb)));
        InterruptPoll poll;
        std::vector<double> times;
        std::size_t triangles = 0;
        for (int k = 0; k < repeats; ++k) {
            const auto t0 = Clock::now();
            triangles = triangulate_inside(points, outline, CavitySearch::Walk, poll).size();
            times.push_back(seconds_since(t0));
        }
        std::sort(times.begin(), times.end());
        std::printf("{\"points\": %zu, \"triangles\": %zu, \"median_seconds\": %.6f}\n", points.size(), triangles,
                    times[times.size() / 2]);
        return 0;
    }
    std::fprintf(stderr, "usage: bench_mesher build <h_bulk> [scan] | delaunay <file> <n_boundary> <repeats>\n");
    return 2;
}
