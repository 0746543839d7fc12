// The per-snapshot records of the 3D runs and the measurements they share. The coupled run's
// record is the dry one with the mean lipid fraction added; both are filled by one template,
// so a measurement is written once for both.
#pragma once

#include <cstdint>
#include <vector>

#include "core/field3d.hpp"
#include "geo/disclination_line.hpp"

namespace kestrane::grid3d {

struct SnapStats3D {
    double time = 0.0;
    double mean_s = 0.0;
    double biaxiality_p = 0.0;
    std::uint64_t n_disclination_lines = 0;
    double total_line_length = 0.0;    // vertex counts summed, in vertex units
    double mean_line_curvature = 0.0;  // curvature per vertex over all lines
    std::uint64_t n_events = 0;
};

struct BechStats3D {
    double time = 0.0;
    double mean_s = 0.0;
    double biaxiality_p = 0.0;
    double mean_phi = 0.0;  // set by the coupled run, which owns phi
    std::uint64_t n_disclination_lines = 0;
    double total_line_length = 0.0;
    double mean_line_curvature = 0.0;
    std::uint64_t n_events = 0;
};

// Sum of the per-vertex biaxiality in index order over the vertex count.
double mean_biaxiality(const QField3D& q);

struct LineTotals {
    double length = 0.0;          // vertex counts summed
    double mean_curvature = 0.0;  // curvature sum over length, 0 without length
};

LineTotals line_totals(const std::vector<DisclinationLine>& lines);

// The members every record shares, for the field after step `step_number` (counted from 1).
template <class Record = SnapStats3D>
Record snapshot_stats(const QField3D& q, const std::vector<DisclinationLine>& lines,
                      std::uint64_t n_events, std::uint64_t step_number, double dt) {
    Record r{};
    r.time = static_cast<double>(step_number) * dt;
    r.mean_s = q.mean_s();
    r.biaxiality_p = mean_biaxiality(q);
    const LineTotals totals = line_totals(lines);
    r.n_disclination_lines = lines.size();
    r.total_line_length = totals.length;
    r.mean_line_curvature = totals.mean_curvature;
    r.n_events = n_events;
    return r;
}

}  // namespace kestrane::grid3d
