// Small dense matrix operations: the polar decomposition of a deformation gradient.
// Computed from the singular value decomposition A = U diag(s) V^T: R = U V^T, S = V diag(s) V^T.
#include "korvexlib/math.hpp"

namespace math {

void getpolardecomposition(const Eigen::Matrix3d& A, Eigen::Matrix3d& R, Eigen::Matrix3d& S) {
    const Eigen::JacobiSVD<Eigen::Matrix3d> svd(A, Eigen::ComputeFullU | Eigen::ComputeFullV);
    const Eigen::Matrix3d& U = svd.matrixU();
    const Eigen::Matrix3d& V = svd.matrixV();
    R = U * V.transpose();
    S = V * svd.singularValues().asDiagonal() * V.transpose();
    // Symmetric by construction; remove the rounding asymmetry.
    S = (0.5 * (S + S.transpose())).eval();
}

}  // namespace math
