// Deformation gradients with a traction-free sample surface, for fixtures with a known answer.
// The sample-frame stiffness is computed through the fourth-order tensor, independently of the Bond
// matrices that the analysis uses, so a fixture built here checks the analysis rather than repeating it.
#pragma once

#include <array>

#include <Eigen/Dense>

namespace fixture {

// Cubic stiffness in Voigt order 11, 22, 33, 23, 13, 12 (6 x 6, first index fastest).
inline std::array<double, 36> cubic_stiffness(double c11, double c12, double c44)
{
    std::array<double, 36> C{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) C[i + 6 * j] = (i == j) ? c11 : c12;
        C[(i + 3) + 6 * (i + 3)] = c44;
    }
    return C;
}

// Sample-frame stiffness: g takes sample components to crystal components, so
// C_s(ijkl) = g_pi g_qj g_rk g_sl C_c(pqrs), written back in Voigt form.
inline Eigen::Matrix<double, 6, 6> sample_stiffness(const std::array<double, 36>& Cv, const Eigen::Matrix3d& g)
{
    const int voigt[3][3] = {{0, 5, 4}, {5, 1, 3}, {4, 3, 2}};
    auto Cc = [&](int p, int q, int r, int s) { return Cv[voigt[p][q] + 6 * voigt[r][s]]; };
    const int vi[6] = {0, 1, 2, 1, 0, 0}, vj[6] = {0, 1, 2, 2, 2, 1};
    Eigen::Matrix<double, 6, 6> S;
    for (int a = 0; a < 6; ++a) {
        for (int b = 0; b < 6; ++b) {
            const int i = vi[a], j = vj[a], k = vi[b], l = vj[b];
            double s = 0;
            for (int p = 0; p < 3; ++p)
                for (int q = 0; q < 3; ++q)
                    for (int r = 0; r < 3; ++r)
                        for (int t = 0; t < 3; ++t) s += g(p, i) * g(q, j) * g(r, k) * g(t, l) * Cc(p, q, r, t);
            S(a, b) = s;
        }
    }
    return S;
}

// Normal stress on the sample surface (GPa) that the detector-frame deformation gradient F implies.
inline double sigma33(const Eigen::Matrix<double, 6, 6>& S, const Eigen::Matrix3d& Q, const Eigen::Matrix3d& F)
{
    const Eigen::Matrix3d Fs = Q * F * Q.transpose();
    const double eps[6] = {Fs(0, 0) - 1, Fs(1, 1) - 1, Fs(2, 2) - 1,
                           Fs(1, 2) + Fs(2, 1), Fs(0, 2) + Fs(2, 0), Fs(0, 1) + Fs(1, 0)};
    double s = 0;
    for (int j = 0; j < 6; ++j) s += S(2, j) * eps[j];
    return s;
}

// F0 rescaled to c F0 with sigma33 = 0: sigma33(c F0) = c A - B is affine in c, with
// B = S31 + S32 + S33 and A = sigma33(F0) + B.
inline Eigen::Matrix3d traction_free(const Eigen::Matrix3d& F0, const Eigen::Matrix<double, 6, 6>& S,
                                     const Eigen::Matrix3d& Q)
{
    const double B = S(2, 0) + S(2, 1) + S(2, 2);
    const double A = sigma33(S, Q, F0) + B;
    return (B / A) * F0;
}

}  // namespace fixture
