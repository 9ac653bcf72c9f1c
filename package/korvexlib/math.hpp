// math module: small dense matrix operations.
#pragma once

#include <Eigen/Dense>

namespace math {

// Polar decomposition A = R S: R orthogonal, S symmetric positive definite (semi-definite when A is singular).
// R is a proper rotation when det(A) > 0, which holds for every deformation gradient.
void getpolardecomposition(const Eigen::Matrix3d& A, Eigen::Matrix3d& R, Eigen::Matrix3d& S);

}  // namespace math
