// Strain and lattice rotation of a pattern: the fitted deformation gradient is carried into the sample frame,
// its rotation factor (polar decomposition) gives the lattice rotation tensor through its axis-angle pair,
// and its symmetric part minus the identity gives the strain tensor.
#include "hrebsd/phases/MasterSubroutine.hpp"

#include "korvexlib/math.hpp"
#include "korvexlib/rotations.hpp"

namespace kxhrebsd {

void StrainAndRotation(const Eigen::Matrix3d& F, const Eigen::Matrix3d& Q, Eigen::Matrix3d& w, Eigen::Matrix3d& e)
{
    // Fs = (Q F) Q^T, each element the sum of three products in index order.
    Eigen::Matrix3d M, Fs;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) M(i, j) = Q(i, 0) * F(0, j) + Q(i, 1) * F(1, j) + Q(i, 2) * F(2, j);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) Fs(i, j) = M(i, 0) * Q(j, 0) + M(i, 1) * Q(j, 1) + M(i, 2) * Q(j, 2);

    Eigen::Matrix3d Rs, S;
    math::getpolardecomposition(Fs, Rs, S);
    const std::array<double, 4> ax = rotations::om2ax_d(Rs);
    const double wx = ax[3] * ax[0], wy = ax[3] * ax[1], wz = ax[3] * ax[2];

    // w(i, j) = eps(i, j, k) omega a_k.
    w << 0.0, wz, -wy,
        -wz, 0.0, wx,
         wy, -wx, 0.0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const double di = (i == j) ? 1.0 : 0.0;
            e(i, j) = ((Fs(i, j) - di) + (Fs(j, i) - di)) * 0.5;
        }
}

}  // namespace kxhrebsd
