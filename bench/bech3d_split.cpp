// Time split of one coupled 3D step: the step as a run takes it, and the 3D transforms it
// contains (one two-field and one one-field transform each way), on the same grid.
// Usage: bech3d_split N REPEATS; prints "n step_s fft_s".
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "core/fft.hpp"
#include "grid3d/bech_3d.hpp"
#include "grid3d/spectral_3d.hpp"

using namespace kestrane;
using namespace kestrane::grid3d;

namespace {

template <class F>
double best_of(int repeats, F&& f) {
    double best = 1e300;
    for (int r = 0; r < repeats; ++r) {
        const auto start = std::chrono::steady_clock::now();
        f();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (took.count() < best) best = took.count();
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 32;
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 5;
    ActiveNematicParams3D p;
    p.nx = p.ny = p.nz = n;
    BechState3D s{QField3D::random_perturbation(n, n, n, 1.0, 0.05, 1),
                  ScalarField3D::uniform(n, n, n, 1.0, 0.1), VelocityField3D::zeros(n, n, n, 1.0),
                  p, 0};
    BechStepper3D stepper(s.q, s.phi);
    stepper.step(s);
    const double step = best_of(repeats, [&] { stepper.step(s); });

    const std::size_t v = n * n * n;
    ComplexBuffer two(2 * v), one(v);
    for (std::size_t k = 0; k < 2 * v; ++k) two[k] = Complex(0.001 * static_cast<double>(k % 97), 0.5);
    for (std::size_t k = 0; k < v; ++k) one[k] = Complex(0.002 * static_cast<double>(k % 89), 0.1);
    const Fft3d f2(n, n, n, 2, FftDirection::Forward), i2(n, n, n, 2, FftDirection::Inverse);
    const Fft3d f1(n, n, n, 1, FftDirection::Forward), i1(n, n, n, 1, FftDirection::Inverse);
    const double ffts = best_of(repeats, [&] {
        f2.execute(two);
        i2.execute(two);
        f1.execute(one);
        i1.execute(one);
    });
    std::printf("%llu %.6g %.6g\n", static_cast<unsigned long long>(n), step, ffts);
    return 0;
}
