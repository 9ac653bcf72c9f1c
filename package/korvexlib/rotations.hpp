// Rotations: Euler angles, orientation matrices, quaternions and axis-angle pairs.
//
// One convention for the whole suite:
//  - Euler angles (phi1, Phi, phi2) in radians, Bunge Z-X-Z.
//  - Orientation matrices are passive: g turns sample-frame components into crystal-frame components,
//    g = Z(phi2) X(Phi) Z(phi1) with the passive axis rotations.
//  - Quaternions are (q0, q1, q2, q3), scalar first, with q0 >= 0.
//  - Axis-angle pairs (ax, ay, az, omega) describe the same passive rotation as the matrix.
#pragma once

#include <array>

#include <Eigen/Dense>

namespace rotations {

Eigen::Matrix3d eu2om_d(const std::array<double, 3>& eu);
std::array<float, 4> eu2qu(const std::array<float, 3>& eu);
std::array<float, 3> qu2eu(const std::array<float, 4>& qu);
std::array<double, 4> om2ax_d(const Eigen::Matrix3d& om);

}  // namespace rotations
