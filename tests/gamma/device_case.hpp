// A synthetic many-beam case for the device tests: a short gamma' reflection list (fundamental reflections, then
// one superlattice class after another), Fourier coefficients of gamma and gamma' with absorption that follow the
// L1_2 structure (gamma has no superlattice coefficients, gamma' superlattice ones are weak and negative), the
// "Struc" matrices times i, the variant phase factors, a small microstructure, and an independent double-precision
// reference: per slice the local matrix of the model, its exponential (Eigen's Pade scaling and squaring), and the
// product over the column.
#pragma once

#include <Eigen/Dense>
#include <unsupported/Eigen/MatrixFunctions>

#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <vector>

#include "gamma/phases/BrightFieldDevice.hpp"

namespace devicecase {

using cd = std::complex<double>;
constexpr double kPi = 3.14159265358979323846;
constexpr double kLambda = 0.0025079;  // nm, 200 kV
constexpr double kSlice = 0.5;         // nm per voxel

inline bool fundamental(int h, int k, int l)
{
    const int odd = (std::abs(h) % 2) + (std::abs(k) % 2) + (std::abs(l) % 2);
    return odd == 0 || odd == 3;
}

// Fourier coefficient U_g (1/nm^2) of a phase at g = (h, k, l) of a cubic cell with a = 0.357 nm: a smooth fall-off
// with |g|, absorption 8 % of the elastic part; gamma' superlattice coefficients negative and ten times weaker.
// phi != 0 makes the cell non-centrosymmetric: the elastic coefficient gets the phase phi (h + 2k + 3l + h k^2), odd
// in g, so U(-g) = conj U(g) != U(g) and the matrices are no longer symmetric; the h k^2 term keeps the crystal from
// being merely a shifted centrosymmetric one, so even the amplitudes depend on the matrix layout.
inline cd Ug(int h, int k, int l, bool gammaprime, double phi = 0.0)
{
    const double g2 = (h * h + k * k + l * l) / (0.357 * 0.357);
    const double base = (gammaprime ? 25.0 : 26.0) * std::exp(-0.012 * g2);
    const cd elastic = base * std::exp(cd(0, phi * (h + 2 * k + 3 * l + h * k * k)));
    if (fundamental(h, k, l)) return elastic + cd(0, 0.08 * base);
    if (!gammaprime) return 0.0;
    return -0.1 * elastic + cd(0, -0.008 * base);
}

struct Case {
    std::vector<std::array<int32_t, 3>> hkl;
    std::vector<double> sg;  // excitation errors, 1/nm
    std::vector<cd> A_g, A_gp, pf;
    int32_t n = 0, nx = 0, ny = 0, nz = 0;
    std::array<std::vector<float>, 4> eta;
    std::vector<float> DF;

    kxgamma::BrightFieldInput input() const
    {
        kxgamma::BrightFieldInput in;
        in.nref = n;
        in.hkl = hkl;
        in.A_g = A_g;
        in.A_gp = A_gp;
        in.VariantPhaseFactors = pf;
        in.nx = nx;
        in.ny = ny;
        in.nz = nz;
        for (int v = 0; v < 4; ++v) in.eta[v] = eta[v];
        in.DF = DF;
        return in;
    }

    std::size_t vox(int x, int y, int z) const { return static_cast<std::size_t>(x + nx * (y + ny * z)); }

    void resize(int32_t mx, int32_t my, int32_t mz)
    {
        nx = mx;
        ny = my;
        nz = mz;
        const auto nv = static_cast<std::size_t>(nx * ny * nz);
        for (auto& e : eta) e.assign(nv, 0.0f);
        DF.assign(3 * nv, 0.0f);
    }
};

// "Struc" matrix times i of one phase over the list: off-diagonal pi lambda U_{gi-gj}, diagonal 2 pi s + pi lambda U0.
inline std::vector<cd> StrucTimesI(const Case& c, bool gammaprime, double phi = 0.0)
{
    const int n = c.n;
    std::vector<cd> A(static_cast<std::size_t>(n * n));
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const auto& gi = c.hkl[i];
            const auto& gj = c.hkl[j];
            cd a = kPi * kLambda * Ug(gi[0] - gj[0], gi[1] - gj[1], gi[2] - gj[2], gammaprime, phi);
            if (i == j) a += 2.0 * kPi * c.sg[i];
            A[static_cast<std::size_t>(j * n + i)] = cd(0, 1) * a;
        }
    return A;
}

// A list near the [001] zone axis: 000, fundamentals, then classes 1, 2, 3 (each class in its own order); the beam
// tilted by `tilt` (rad) off the axis, the cell non-centrosymmetric for phi != 0 (see Ug).
inline Case MakeCase(const std::vector<std::array<int32_t, 3>>& hkl, double tilt = 0.015, double phi = 0.0)
{
    Case c;
    c.hkl = hkl;
    c.n = static_cast<int32_t>(hkl.size());
    // Excitation errors of a beam near [001], tilted towards +x: s_g = -(2 k.g + g^2) / (2 k).
    const double k = 1.0 / kLambda;
    for (const auto& g : hkl) {
        const double gx = g[0] / 0.357, gy = g[1] / 0.357, gz = g[2] / 0.357;
        const double kdotg = k * (std::sin(tilt) * gx + 0.3 * std::sin(tilt) * gy + std::cos(tilt) * gz);
        c.sg.push_back(-(2.0 * kdotg + gx * gx + gy * gy + gz * gz) / (2.0 * k));
    }
    c.A_gp = StrucTimesI(c, true, phi);
    // gamma is block-diagonal over the classes by itself: couplings across classes are superlattice differences.
    c.A_g = StrucTimesI(c, false, phi);
    const int n = c.n;
    c.pf.assign(static_cast<std::size_t>(4 * n * n), cd(1, 0));
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const int dh = hkl[i][0] - hkl[j][0], dk = hkl[i][1] - hkl[j][1], dl = hkl[i][2] - hkl[j][2];
            const std::array<int, 3> sums = {dh + dk, dh + dl, dk + dl};
            for (int v = 0; v < 3; ++v)
                c.pf[static_cast<std::size_t>(v * n * n + j * n + i)] = (sums[v] % 2 == 0) ? 1.0 : -1.0;
        }
    return c;
}

// 000, the fundamentals of the [001] zone, then superlattice classes 1 (h odd one out), 2 (k), 3 (l).
inline std::vector<std::array<int32_t, 3>> ZoneAxisList()
{
    return {{0, 0, 0},  {2, 0, 0},  {-2, 0, 0}, {0, 2, 0},  {0, -2, 0}, {2, 2, 0},  {-2, 2, 0}, {2, -2, 0},
            {-2, -2, 0}, {1, 0, 0}, {-1, 0, 0}, {1, 2, 0},  {0, 1, 0},  {0, -1, 0}, {2, 1, 0},  {1, 1, 0},
            {-1, 1, 0}, {1, -1, 0}, {-1, -1, 0}};
}

// Weights and displacement phase of the model at one voxel.
inline Eigen::MatrixXcd LocalMatrix(const Case& c, std::size_t v)
{
    std::array<double, 4> w{};
    double sum = 0;
    for (int p = 0; p < 4; ++p) {
        w[p] = std::clamp(static_cast<double>(c.eta[p][v]), 0.0, 1.0);
        sum += w[p];
    }
    if (sum > 1) {
        for (auto& x : w) x /= sum;
        sum = 1;
    }
    const double w0 = 1 - sum;
    const double ux = c.DF[3 * v], uy = c.DF[3 * v + 1], uz = c.DF[3 * v + 2];
    const int n = c.n;
    Eigen::MatrixXcd M(n, n);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const auto e = static_cast<std::size_t>(j * n + i);
            cd m = w0 * c.A_g[e];
            for (int p = 0; p < 4; ++p) m += w[p] * c.pf[static_cast<std::size_t>(p * n * n) + e] * c.A_gp[e];
            const double dgu = (c.hkl[i][0] - c.hkl[j][0]) * ux + (c.hkl[i][1] - c.hkl[j][1]) * uy +
                               (c.hkl[i][2] - c.hkl[j][2]) * uz;
            M(i, j) = m * std::exp(cd(0, -2.0 * kPi * dgu));
        }
    return M;
}

// Exit wave of column (x, y) in double precision.
inline Eigen::VectorXcd ReferenceColumn(const Case& c, int x, int y)
{
    Eigen::VectorXcd psi = Eigen::VectorXcd::Zero(c.n);
    psi(0) = 1.0;
    for (int z = 0; z < c.nz; ++z) {
        const Eigen::MatrixXcd T = (kSlice * LocalMatrix(c, c.vox(x, y, z))).exp();
        psi = T * psi;
    }
    return psi;
}

}  // namespace devicecase
