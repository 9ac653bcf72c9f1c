// Conversions between Bunge Euler angles, passive orientation matrices, quaternions and axis-angle pairs.
// Quaternions compose with the Hamilton product: g(q_a q_b) = g(q_b) g(q_a) for passive matrices, so the
// Bunge sequence phi1, Phi, phi2 is the quaternion q(phi1) q(Phi) q(phi2).
#include "korvexlib/rotations.hpp"

#include <cmath>
#include <numbers>

namespace rotations {

namespace {

constexpr double twopi = 2.0 * std::numbers::pi;

// Brings an angle into [0, 2 pi), also after rounding to single precision.
float wrap_twopi(double a) {
    a = std::fmod(a, twopi);
    if (a < 0.0) a += twopi;
    float f = static_cast<float>(a);
    if (f >= static_cast<float>(twopi)) f = 0.0f;
    return f;
}

// Unit quaternion (q0 >= 0) of a passive rotation matrix, Shepperd's choice of the largest component so that
// no division by a small number occurs. Uses g_ij = (q0^2 - |q|^2) d_ij + 2 q_i q_j + 2 q0 e_ijk q_k.
Eigen::Vector4d om2qu_d(const Eigen::Matrix3d& g) {
    const double t = g(0, 0) + g(1, 1) + g(2, 2);
    const double d0 = 1.0 + t;                       // 4 q0^2
    const double d1 = 1.0 + g(0, 0) - g(1, 1) - g(2, 2);  // 4 q1^2
    const double d2 = 1.0 - g(0, 0) + g(1, 1) - g(2, 2);  // 4 q2^2
    const double d3 = 1.0 - g(0, 0) - g(1, 1) + g(2, 2);  // 4 q3^2
    const double a23 = g(1, 2) - g(2, 1), a31 = g(2, 0) - g(0, 2), a12 = g(0, 1) - g(1, 0);  // 4 q0 q_k
    const double s12 = g(0, 1) + g(1, 0), s13 = g(0, 2) + g(2, 0), s23 = g(1, 2) + g(2, 1);  // 4 q_i q_j
    Eigen::Vector4d q;
    if (d0 >= d1 && d0 >= d2 && d0 >= d3) {
        const double q0 = 0.5 * std::sqrt(d0);
        q = Eigen::Vector4d(q0, a23 / (4.0 * q0), a31 / (4.0 * q0), a12 / (4.0 * q0));
    } else if (d1 >= d2 && d1 >= d3) {
        const double q1 = 0.5 * std::sqrt(d1);
        q = Eigen::Vector4d(a23 / (4.0 * q1), q1, s12 / (4.0 * q1), s13 / (4.0 * q1));
    } else if (d2 >= d3) {
        const double q2 = 0.5 * std::sqrt(d2);
        q = Eigen::Vector4d(a31 / (4.0 * q2), s12 / (4.0 * q2), q2, s23 / (4.0 * q2));
    } else {
        const double q3 = 0.5 * std::sqrt(d3);
        q = Eigen::Vector4d(a12 / (4.0 * q3), s13 / (4.0 * q3), s23 / (4.0 * q3), q3);
    }
    q.normalize();
    if (q(0) < 0.0) q = -q;
    return q;
}

}  // namespace

Eigen::Matrix3d eu2om_d(const std::array<double, 3>& eu) {
    const double c1 = std::cos(eu[0]), s1 = std::sin(eu[0]);
    const double c = std::cos(eu[1]), s = std::sin(eu[1]);
    const double c2 = std::cos(eu[2]), s2 = std::sin(eu[2]);
    Eigen::Matrix3d g;
    g(0, 0) = c1 * c2 - s1 * s2 * c;
    g(0, 1) = s1 * c2 + c1 * s2 * c;
    g(0, 2) = s2 * s;
    g(1, 0) = -c1 * s2 - s1 * c2 * c;
    g(1, 1) = -s1 * s2 + c1 * c2 * c;
    g(1, 2) = c2 * s;
    g(2, 0) = s1 * s;
    g(2, 1) = -c1 * s;
    g(2, 2) = c;
    return g;
}

std::array<float, 4> eu2qu(const std::array<float, 3>& eu) {
    const double sigma = 0.5 * (static_cast<double>(eu[0]) + static_cast<double>(eu[2]));
    const double delta = 0.5 * (static_cast<double>(eu[0]) - static_cast<double>(eu[2]));
    const double c = std::cos(0.5 * static_cast<double>(eu[1]));
    const double s = std::sin(0.5 * static_cast<double>(eu[1]));
    double q[4] = {c * std::cos(sigma), s * std::cos(delta), s * std::sin(delta), c * std::sin(sigma)};
    if (q[0] < 0.0) {
        for (double& v : q) v = -v;
    }
    return {static_cast<float>(q[0]), static_cast<float>(q[1]), static_cast<float>(q[2]), static_cast<float>(q[3])};
}

std::array<float, 3> qu2eu(const std::array<float, 4>& qu) {
    const double q0 = qu[0], q1 = qu[1], q2 = qu[2], q3 = qu[3];
    const double q03 = q0 * q0 + q3 * q3;  // cos^2(Phi/2), up to the norm
    const double q12 = q1 * q1 + q2 * q2;  // sin^2(Phi/2), up to the norm
    const double norm2 = q03 + q12;
    // Below this fraction of the norm (components under 1e-7 of the norm: single-precision resolution) the polar
    // angle is taken as 0 or pi; a single-precision pi itself lies 9e-8 beyond pi.
    constexpr double tiny = 1e-14;
    double phi1, Phi, phi2;
    if (q12 <= tiny * norm2) {
        // Phi = 0: only phi1 + phi2 = 2 atan2(q3, q0) is defined.
        Phi = 0.0;
        phi1 = 2.0 * std::atan2(q3, q0);
        phi2 = 0.0;
    } else if (q03 <= tiny * norm2) {
        // Phi = pi: only phi1 - phi2 = 2 atan2(q2, q1) is defined.
        Phi = std::numbers::pi;
        phi1 = 2.0 * std::atan2(q2, q1);
        phi2 = 0.0;
    } else {
        Phi = 2.0 * std::atan2(std::sqrt(q12), std::sqrt(q03));
        const double sigma = std::atan2(q3, q0);
        const double delta = std::atan2(q2, q1);
        phi1 = sigma + delta;
        phi2 = sigma - delta;
    }
    return {wrap_twopi(phi1), static_cast<float>(Phi), wrap_twopi(phi2)};
}

std::array<double, 4> om2ax_d(const Eigen::Matrix3d& om) {
    const Eigen::Vector4d q = om2qu_d(om);
    const double vn = q.tail<3>().norm();
    if (vn == 0.0) return {0.0, 0.0, 1.0, 0.0};
    const double omega = 2.0 * std::atan2(vn, q(0));
    return {q(1) / vn, q(2) / vn, q(3) / vn, omega};
}

}  // namespace rotations
