// Quaternion conjugate and vector rotation (scalar-first convention of rotations.hpp).
#include "korvexlib/quaternions.hpp"

namespace quaternions {

// For a unit quaternion the conjugate is the inverse, so quat_lp(quat_conjg(q), v) undoes
// quat_lp(q, v).
std::array<float, 4> quat_conjg(const std::array<float, 4>& q)
{
    return {q[0], -q[1], -q[2], -q[3]};
}

std::array<float, 3> quat_lp(const std::array<float, 4>& q, const std::array<float, 3>& v)
{
    const double q0 = q[0], q1 = q[1], q2 = q[2], q3 = q[3];
    const double v1 = v[0], v2 = v[1], v3 = v[2];
    // s is the scalar factor (q0^2 - |q_v|^2). Example: q = (cos(a/2), 0, 0, sin(a/2)) and v = (1,
    // 0, 0) give s = cos a, d = 0 and c2 = sin(a/2), so the result is (cos a, sin a, 0).
    const double s = q0 * q0 - (q1 * q1 + q2 * q2 + q3 * q3);
    const double d = 2.0 * (q1 * v1 + q2 * v2 + q3 * v3);
    const double c1 = q2 * v3 - q3 * v2, c2 = q3 * v1 - q1 * v3, c3 = q1 * v2 - q2 * v1;
    return {static_cast<float>(s * v1 + d * q1 + 2.0 * q0 * c1), static_cast<float>(s * v2 + d * q2 + 2.0 * q0 * c2),
            static_cast<float>(s * v3 + d * q3 + 2.0 * q0 * c3)};
}

}  // namespace quaternions
