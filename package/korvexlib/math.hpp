// Small dense matrix operations.
#pragma once

#include <Eigen/Dense>

namespace math {

// Polar decomposition A = R S: R orthogonal, S symmetric positive definite.
void getpolardecomposition(const Eigen::Matrix3d& A, Eigen::Matrix3d& R, Eigen::Matrix3d& S);

}  // namespace math
