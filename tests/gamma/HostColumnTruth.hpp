// Independent host truth for the column simulation: the exit-wave coefficients of one image column computed in
// double precision from the host set-up's matrices, slice by slice with Eigen's matrix exponential of each
// voxel's local matrix (the model of the gamma.cl header). The device's amplitudes must agree with it.
#pragma once

#include <unsupported/Eigen/MatrixFunctions>

#include <Eigen/Dense>
#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "gamma/phases/HostSetup.hpp"

namespace gammatruth {

using cd = std::complex<double>;

// Rounds both parts to single precision, as the upload to the device does.
inline cd single(const cd& a) { return {static_cast<float>(a.real()), static_cast<float>(a.imag())}; }

// Mixing weights (w_0, w_1 .. w_4) of a voxel from its four order parameters.
inline std::array<double, 5> VoxelWeights(const std::array<float, 4>& eta)
{
    std::array<double, 5> w{};
    double sum = 0.0;
    for (int v = 0; v < 4; ++v) {
        w[v + 1] = std::clamp(static_cast<double>(eta[v]), 0.0, 1.0);
        sum += w[v + 1];
    }
    if (sum > 1.0) {
        for (int v = 1; v <= 4; ++v) w[v] /= sum;
        sum = 1.0;
    }
    w[0] = 1.0 - sum;
    return w;
}

// The local matrix M of a voxel (i times the mixed "Struc" matrix, with the displacement phases), 1/nm.
// rounded: take A_g and the variant matrices rounded to single precision, as the device receives them.
inline Eigen::MatrixXcd VoxelMatrix(const kxgamma::DynamicalMatrices& m,
                                    const std::vector<std::array<int32_t, 3>>& hkl, const std::array<float, 4>& eta,
                                    const std::array<float, 3>& u, bool rounded)
{
    const int n = m.n;
    const std::size_t nn = static_cast<std::size_t>(n);
    const std::array<double, 5> w = VoxelWeights(eta);
    Eigen::MatrixXcd M(n, n);
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            const std::size_t e = static_cast<std::size_t>(j) * nn + static_cast<std::size_t>(i);
            cd g = m.A_g[e];
            if (rounded) g = single(g);
            cd a = w[0] * g;
            for (int v = 0; v < 4; ++v) {
                cd p = m.VariantPhaseFactors[static_cast<std::size_t>(v) * nn * nn + e] * m.A_gp[e];
                if (rounded) p = single(p);
                a += w[v + 1] * p;
            }
            const double arg = (hkl[i][0] - hkl[j][0]) * static_cast<double>(u[0]) +
                               (hkl[i][1] - hkl[j][1]) * static_cast<double>(u[1]) +
                               (hkl[i][2] - hkl[j][2]) * static_cast<double>(u[2]);
            M(i, j) = a * std::polar(1.0, -2.0 * std::numbers::pi * arg);
        }
    }
    return M;
}

// Exit-wave coefficients of column (x, y), 1-based, in sorted-list order: psi_0 = e_1, psi_z = exp(dz M_z) psi_z-1.
inline std::vector<cd> HostColumnWave(const kxgamma::DynamicalMatrices& m, const std::vector<std::array<int32_t, 3>>& hkl,
                                      const kxgamma::Microstructure& micro, int x, int y, bool rounded = true,
                                      double dz = kxgamma::kSliceThickness)
{
    const std::size_t nx = static_cast<std::size_t>(micro.nx), ny = static_cast<std::size_t>(micro.ny);
    Eigen::VectorXcd psi = Eigen::VectorXcd::Zero(m.n);
    psi(0) = 1.0;
    for (int z = 1; z <= micro.nz; ++z) {
        const std::size_t vox = (static_cast<std::size_t>(z - 1) * ny + static_cast<std::size_t>(y - 1)) * nx +
                                static_cast<std::size_t>(x - 1);
        const std::array<float, 4> eta{micro.eta[0][vox], micro.eta[1][vox], micro.eta[2][vox], micro.eta[3][vox]};
        const std::array<float, 3> u{micro.DF[3 * vox], micro.DF[3 * vox + 1], micro.DF[3 * vox + 2]};
        const Eigen::MatrixXcd T = (dz * VoxelMatrix(m, hkl, eta, u, rounded)).exp();
        psi = T * psi;
    }
    return {psi.data(), psi.data() + psi.size()};
}

inline std::vector<cd> HostColumnWave(const kxgamma::GammaHostSetup& host, int x, int y, bool rounded = true)
{
    return HostColumnWave(host.matrices, host.reflections.hkl, host.microstructure, x, y, rounded);
}

// A microstructure of nx x ny x nz voxels with the same order parameters and displacement everywhere.
inline kxgamma::Microstructure UniformMicrostructure(int nx, int ny, int nz, const std::array<float, 4>& eta,
                                                     const std::array<float, 3>& u)
{
    kxgamma::Microstructure micro;
    micro.nx = nx;
    micro.ny = ny;
    micro.nz = nz;
    const std::size_t nvox = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny) * static_cast<std::size_t>(nz);
    for (int v = 0; v < 4; ++v) micro.eta[v].assign(nvox, eta[v]);
    micro.DF.resize(3 * nvox);
    for (std::size_t i = 0; i < nvox; ++i) std::copy(u.begin(), u.end(), micro.DF.begin() + 3 * static_cast<long>(i));
    return micro;
}

}  // namespace gammatruth
