// GCC vectors of W doubles holding W grid vertices or modes, one per lane, and the shuffles
// that move between a field's layout (two, three or five values per vertex, interleaved) and
// one vector per component. Included by the translation units that build wide kernels, each under its
// own instruction-set options; everything here has internal linkage so that builds never mix.
#pragma once

#include <cstddef>
#include <cstring>
#include <utility>

namespace kestrane::lanes {
namespace {

template <class V>
[[gnu::always_inline]] inline V load(const double* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <>
[[gnu::always_inline]] inline double load<double>(const double* p) {
    return *p;
}

template <class V>
[[gnu::always_inline]] inline void store(double* p, V v) {
    std::memcpy(p, &v, sizeof v);
}

// Shuffle masks (vectors of long long) built from a lane function, as compile-time constants.
template <class I, class F, int... L>
constexpr I mask_of(F f, std::integer_sequence<int, L...>) {
    return I{static_cast<long long>(f(L))...};
}

// Output vector K of a regrouping of R vectors (R = 2, 3 or 5) of W lanes: `Source{}(K, m)` is
// the flat position (vector * W + lane) in `from` of its lane m. The lanes are taken from
// vectors 0 and 1, then from 2 and 3, the two merged, then vector 4: one two-source shuffle
// per step.
template <class V, class I, int W, int R, int K, class Source>
[[gnu::always_inline]] inline V regroup_one(const V* from) {
    constexpr auto lanes = std::make_integer_sequence<int, W>{};
    constexpr auto vec = [](int m) { return Source{}(K, m) / W; };
    constexpr auto lane = [](int m) { return Source{}(K, m) % W; };
    constexpr I pick01 = mask_of<I>([=](int m) { return vec(m) == 1 ? W + lane(m) : lane(m); }, lanes);
    const V low = __builtin_shuffle(from[0], from[1], pick01);
    if constexpr (R == 2) {
        return low;
    } else if constexpr (R == 3) {
        constexpr I last = mask_of<I>([=](int m) { return vec(m) == 2 ? W + lane(m) : m; }, lanes);
        return __builtin_shuffle(low, from[2], last);
    } else {
        static_assert(R == 5);
        constexpr I pick23 = mask_of<I>([=](int m) { return vec(m) == 3 ? W + lane(m) : lane(m); }, lanes);
        constexpr I merge = mask_of<I>([=](int m) { return vec(m) >= 2 ? W + m : m; }, lanes);
        constexpr I last = mask_of<I>([=](int m) { return vec(m) == 4 ? W + lane(m) : m; }, lanes);
        const V high = __builtin_shuffle(from[2], from[3], pick23);
        return __builtin_shuffle(__builtin_shuffle(low, high, merge), from[4], last);
    }
}

// Interleaved records of R values to one vector per value: lane m of output k is value k of
// record m, at flat position R m + k.
template <int W, int R>
struct RecordsToValues {
    constexpr int operator()(int k, int m) const { return R * m + k; }
};

// One vector per value back to interleaved records: flat position p = k W + m of the output
// is value p % R of record p / R, which is lane p / R of vector p % R.
template <int W, int R>
struct ValuesToRecords {
    constexpr int operator()(int k, int m) const {
        const int p = k * W + m;
        return (p % R) * W + p / R;
    }
};

template <class V, class I, int W, int R, class Source, int... K>
[[gnu::always_inline]] inline void regroup(const V* from, V* out, std::integer_sequence<int, K...>) {
    ((out[K] = regroup_one<V, I, W, R, K, Source>(from)), ...);
}

// R vectors of W records (R W doubles from p) as one vector per value.
template <class V, class I, int W, int R>
[[gnu::always_inline]] inline void load_values(const double* p, V* values) {
    V rec[R];
    for (int k = 0; k < R; ++k) rec[k] = load<V>(p + k * W);
    regroup<V, I, W, R, RecordsToValues<W, R>>(rec, values, std::make_integer_sequence<int, R>{});
}

// One vector per value as R vectors of interleaved records.
template <class V, class I, int W, int R>
[[gnu::always_inline]] inline void to_records(const V* values, V* rec) {
    regroup<V, I, W, R, ValuesToRecords<W, R>>(values, rec, std::make_integer_sequence<int, R>{});
}

// One value per record (lane m: record m) repeated over the R values of each record: output
// vector K, lane m, is flat position K W + m, a value of record (K W + m) / R.
template <class V, class I, int W, int R, int K>
[[gnu::always_inline]] inline V spread_one(V v) {
    constexpr I pick = mask_of<I>([](int m) { return (K * W + m) / R; },
                                  std::make_integer_sequence<int, W>{});
    return __builtin_shuffle(v, pick);
}

template <class V, class I, int W, int R, int... K>
[[gnu::always_inline]] inline void spread(V v, V* out, std::integer_sequence<int, K...>) {
    ((out[K] = spread_one<V, I, W, R, K>(v)), ...);
}

// W consecutive (re, im) pairs from p as one vector of real and one of imaginary parts;
// reversed, lane m takes pair W - 1 - m.
template <class V, class I, int W, bool Reversed>
[[gnu::always_inline]] inline void load_pairs(const double* p, V& re, V& im) {
    const V a = load<V>(p), b = load<V>(p + W);
    constexpr auto seq = std::make_integer_sequence<int, W>{};
    constexpr I pick_re = mask_of<I>([](int m) { return 2 * (Reversed ? W - 1 - m : m); }, seq);
    constexpr I pick_im = mask_of<I>([](int m) { return 2 * (Reversed ? W - 1 - m : m) + 1; }, seq);
    re = __builtin_shuffle(a, b, pick_re);
    im = __builtin_shuffle(a, b, pick_im);
}

// The inverse of load_pairs (not reversed).
template <class V, class I, int W>
[[gnu::always_inline]] inline void store_pairs(double* p, V re, V im) {
    constexpr auto seq = std::make_integer_sequence<int, W>{};
    constexpr I low = mask_of<I>([](int m) { return (m % 2 ? W : 0) + m / 2; }, seq);
    constexpr I high = mask_of<I>([](int m) { return (m % 2 ? W : 0) + (W + m) / 2; }, seq);
    store<V>(p, __builtin_shuffle(re, im, low));
    store<V>(p + W, __builtin_shuffle(re, im, high));
}

}  // namespace
}  // namespace kestrane::lanes
