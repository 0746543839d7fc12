// The few operations on 3-vectors that line geometry and event matching need.
#pragma once

#include <array>
#include <cmath>

namespace kestrane {

using Vec3 = std::array<double, 3>;

inline Vec3 add(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline Vec3 scaled(const Vec3& v, double s) { return {v[0] * s, v[1] * s, v[2] * s}; }
inline double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// Euclidean length, formed from dot, so norm({3,4,0}) is 5.
inline double norm(const Vec3& v) { return std::sqrt(dot(v, v)); }
// Right-handed: cross({1,0,0}, {0,1,0}) gives {0,0,1}, and swapping the arguments flips the sign.
inline Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

}  // namespace kestrane
