// Rotations: Euler angles, orientation matrices, quaternions and axis-angle pairs.
//
// One convention for the whole suite:
//  - Euler angles (phi1, Phi, phi2) in radians, Bunge Z-X-Z.
//  - Orientation matrices are passive: g turns sample-frame components into crystal-frame components,
//    g = Z(phi2) X(Phi) Z(phi1) with the passive axis rotations.
//  - Quaternions are (q0, q1, q2, q3), scalar first, with q0 >= 0.
//  - Axis-angle pairs (ax, ay, az, omega) describe the same passive rotation as the matrix.
//
// Axis-angle sign convention: the pair (n, omega) is the frame rotated by omega (right-handed) about the unit
// axis n, whose passive matrix is g_ij = cos(omega) d_ij + (1 - cos(omega)) n_i n_j + sin(omega) e_ijk n_k.
// The quaternion of the same rotation is (cos(omega/2), n sin(omega/2)). So a passive rotation about +z by a,
// g = [[cos a, sin a, 0], [-sin a, cos a, 0], [0, 0, 1]], has the pair ((0, 0, 1), a); the matrix
// [[cos a, -sin a, 0], [sin a, cos a, 0], [0, 0, 1]] has ((0, 0, -1), a).
#pragma once

#include <array>

#include <Eigen/Dense>

namespace rotations {

// Orientation matrix g of the Bunge Euler angles (radians), double precision.
Eigen::Matrix3d eu2om_d(const std::array<double, 3>& eu);

// Quaternion of the Bunge Euler angles (radians), single precision, q0 >= 0.
std::array<float, 4> eu2qu(const std::array<float, 3>& eu);

// Bunge Euler angles of a quaternion (need not be normalised; either sign), single precision:
// phi1 in [0, 2 pi), Phi in [0, pi], phi2 in [0, 2 pi). When Phi is 0 or pi only phi1 + phi2 or phi1 - phi2
// is defined: then phi2 = 0 and phi1 carries the whole in-plane angle.
std::array<float, 3> qu2eu(const std::array<float, 4>& qu);

// Axis-angle pair (ax, ay, az, omega) of a rotation matrix: unit axis, omega in [0, pi]. For omega = 0 the axis
// is (0, 0, 1). The matrix should be orthogonal with determinant 1 (it is not checked).
std::array<double, 4> om2ax_d(const Eigen::Matrix3d& om);

}  // namespace rotations
