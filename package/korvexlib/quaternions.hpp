// Quaternion operations in the suite's convention (scalar first, see rotations.hpp): conjugate and the
// rotation of a vector.
#pragma once

#include <array>

namespace quaternions {

// The conjugate (q0, -q1, -q2, -q3), single precision.
std::array<float, 4> quat_conjg(const std::array<float, 4>& q);

// The vector v rotated by the unit quaternion q, single precision (computed in double precision, rounded once):
// v' = (q0^2 - |q_v|^2) v + 2 (q_v . v) q_v + 2 q0 (q_v x v). With the passive quaternion of an orientation,
// quat_lp(q, v) turns crystal-frame components into sample-frame components, quat_lp(quat_conjg(q), v) the
// reverse: the sample-frame beam axis (0, 0, 1) becomes the beam direction in the crystal frame.
std::array<float, 3> quat_lp(const std::array<float, 4>& q, const std::array<float, 3>& v);

}  // namespace quaternions
