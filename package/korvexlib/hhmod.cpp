// Anisotropic elasticity of a straight dislocation (Stroh's six-dimensional eigenproblem) and the
// Runge-Kutta-Merson integration of the two-beam column equations.
#include "korvexlib/hhmod.hpp"

#include <Eigen/Dense>
#include <Eigen/Eigenvalues>
#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <string>

namespace hhmod {

namespace {

using cd = std::complex<double>;
using Mat6 = Eigen::Matrix<double, 6, 6>;
using Mat3c = Eigen::Matrix3cd;

// Voigt index of the tensor pair (i, j), 0-based: 11 22 33 23 13 12.
int voigt(int i, int j)
{
    if (i == j) return i;
    return 6 - i - j;  // (1,2)->3, (0,2)->4, (0,1)->5
}

// The roots with Im p > 0 and their normalised vectors.
struct StrohSolution {
    double spread = 0.0;  // smallest distance between two roots
    Eigen::Vector3cd p;
    Mat3c A, L;  // columns a_t, L_t
    Eigen::Matrix3d H;
};

// Solves the eigenproblem for the Voigt constants C already in the dislocation frame. Returns false
// with the reason when the roots are degenerate (or not three complex pairs).
bool stroh(const Mat6& C, StrohSolution& s, std::string& why)
{
    auto c = [&](int i, int j, int k, int l) { return C(voigt(i, j), voigt(k, l)); };
    Eigen::Matrix3d Q, R, T;
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) {
            Q(i, k) = c(i, 0, k, 0);
            R(i, k) = c(i, 0, k, 1);
            T(i, k) = c(i, 1, k, 1);
        }
    const Eigen::Matrix3d Ti = T.inverse();
    Mat6 N;
    N.block<3, 3>(0, 0) = -Ti * R.transpose();
    N.block<3, 3>(0, 3) = Ti;
    N.block<3, 3>(3, 0) = R * Ti * R.transpose() - Q;
    N.block<3, 3>(3, 3) = -R * Ti;

    Eigen::EigenSolver<Mat6> es(N);
    if (es.info() != Eigen::Success) {
        why = "the eigenvalue solver did not converge";
        return false;
    }
    const auto ev = es.eigenvalues();
    const auto vec = es.eigenvectors();
    std::array<int, 6> idx{};
    int n = 0;
    for (int k = 0; k < 6; ++k)
        if (ev(k).imag() > 0.0 && n < 3) idx[n++] = k;
    if (n != 3) {
        why = "the sextic has real roots";
        return false;
    }
    // A fixed order of the roots: by real part, then imaginary part.
    std::sort(idx.begin(), idx.begin() + 3, [&](int u, int v) {
        if (ev(u).real() != ev(v).real()) return ev(u).real() < ev(v).real();
        return ev(u).imag() < ev(v).imag();
    });
    for (int t = 0; t < 3; ++t) {
        s.p(t) = ev(idx[t]);
        Eigen::Vector3cd a = vec.col(idx[t]).head<3>();
        Eigen::Vector3cd l = vec.col(idx[t]).tail<3>();
        const cd k = 2.0 * (a.transpose() * l)(0);  // bilinear, no conjugation
        if (std::abs(k) < 1e-300) {
            why = "an eigenvector has a . L = 0";
            return false;
        }
        const cd f = 1.0 / std::sqrt(k);
        s.A.col(t) = a * f;
        s.L.col(t) = l * f;
    }
    double spread = 1e300;
    for (int u = 0; u < 3; ++u)
        for (int v = u + 1; v < 3; ++v) spread = std::min(spread, std::abs(s.p(u) - s.p(v)));
    s.spread = spread;
    const Eigen::Matrix3d closure = 2.0 * (s.A * s.L.transpose()).real();
    const Eigen::Matrix3d force = (s.L * s.L.transpose()).real();
    const double scale = std::max(1.0, s.L.cwiseAbs().maxCoeff() * s.L.cwiseAbs().maxCoeff());
    Eigen::Matrix<std::complex<double>, 6, 6> X;
    for (int t = 0; t < 3; ++t) {
        X.col(t) << s.A.col(t), s.L.col(t);
        X.col(t + 3) = X.col(t).conjugate();
    }
    Eigen::JacobiSVD<Eigen::Matrix<std::complex<double>, 6, 6>> svd(X);
    const double cond = svd.singularValues()(0) / svd.singularValues()(5);
    if ((closure - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff() > 1e-8 ||
        force.cwiseAbs().maxCoeff() > 1e-8 * scale || !(cond < 1e6)) {
        why = fmt::format("the roots of the sextic are degenerate (spread {:.3g}, condition {:.3g})", spread, cond);
        return false;
    }
    s.H = 2.0 * closure.inverse();
    return true;
}

// C'_ijkl = a_ip a_jq a_kr a_ls C_pqrs in Voigt form.
Mat6 rotate(const Mat6& C, const Eigen::Matrix3d& a)
{
    double c4[3][3][3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                for (int l = 0; l < 3; ++l) c4[i][j][k][l] = C(voigt(i, j), voigt(k, l));
    // Rotate one index at a time.
    for (int pass = 0; pass < 4; ++pass) {
        double t[3][3][3][3] = {};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k)
                    for (int l = 0; l < 3; ++l)
                        for (int m = 0; m < 3; ++m) {
                            switch (pass) {
                            case 0: t[i][j][k][l] += a(i, m) * c4[m][j][k][l]; break;
                            case 1: t[i][j][k][l] += a(j, m) * c4[i][m][k][l]; break;
                            case 2: t[i][j][k][l] += a(k, m) * c4[i][j][m][l]; break;
                            default: t[i][j][k][l] += a(l, m) * c4[i][j][k][m]; break;
                            }
                        }
        std::copy(&t[0][0][0][0], &t[0][0][0][0] + 81, &c4[0][0][0][0]);
    }
    Mat6 out;
    const int pairs[6][2] = {{0, 0}, {1, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}};
    for (int u = 0; u < 6; ++u)
        for (int v = 0; v < 6; ++v) out(u, v) = c4[pairs[u][0]][pairs[u][1]][pairs[v][0]][pairs[v][1]];
    return out;
}

void fail(HHElasticCoefficients& coef, int& status, int code, const std::string& why)
{
    coef.c.fill(0.0f);
    status = code;
    std::fflush(stdout);
    std::fputs(fmt::format(" ancalc: {}\n", why).c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace

void ancalc(const std::array<float, 9>& DC, const std::array<float, 36>& cij, int& status,
            HHElasticCoefficients& coef, int /*diagnostics*/)
{
    status = 0;
    Mat6 C;
    for (int j = 0; j < 6; ++j)
        for (int i = 0; i < 6; ++i) C(i, j) = cij[static_cast<std::size_t>(i + 6 * j)];
    Eigen::Matrix3d a;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) a(i, j) = DC[static_cast<std::size_t>(i + 3 * j)];

    if ((a * a.transpose() - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff() > 1e-5 || a.determinant() < 0.0)
        return fail(coef, status, kAncalcBadFrame, "the dislocation frame is not a right-handed orthonormal frame");
    if (!C.allFinite())
        return fail(coef, status, kAncalcNotPositiveDefinite, "the elastic constants are not all finite numbers");
    const double cmax = C.cwiseAbs().maxCoeff();
    if (!(cmax > 0.0))
        return fail(coef, status, kAncalcNotPositiveDefinite,
                    "the elastic constants are all zero, so not positive definite");
    if ((C - C.transpose()).cwiseAbs().maxCoeff() > 1e-6 * cmax)
        return fail(coef, status, kAncalcNotPositiveDefinite, "the elastic constants are not a symmetric matrix");
    C = 0.5 * (C + C.transpose());
    Eigen::SelfAdjointEigenSolver<Mat6> pd(C);
    if (!(pd.eigenvalues()(0) > 1e-9 * cmax))
        return fail(coef, status, kAncalcNotPositiveDefinite, "the elastic constants are not positive definite");

    // Cubic constants at (or within 1e-4 of) isotropy: move the anisotropy ratio 2 C44 / (C11 - C12) to
    // 1 +- 1e-4, keeping the sign of the anisotropy, so that the roots separate while the field stays
    // isotropic to about 1e-4 of its size.
    auto near = [&](double u, double v) { return std::abs(u - v) <= 1e-6 * cmax; };
    bool cubic = near(C(0, 0), C(1, 1)) && near(C(0, 0), C(2, 2)) && near(C(0, 1), C(0, 2)) &&
                 near(C(0, 1), C(1, 2)) && near(C(3, 3), C(4, 4)) && near(C(3, 3), C(5, 5));
    for (int i = 0; i < 6 && cubic; ++i)
        for (int j = 0; j < 6; ++j) {
            const bool kept = (i < 3 && j < 3) || i == j;
            if (!kept && !near(C(i, j), 0.0)) cubic = false;
        }
    constexpr double eps = 1e-4;
    bool isotropic = false;
    if (cubic && C(0, 0) > C(0, 1)) {
        const double ratio = 2.0 * C(3, 3) / (C(0, 0) - C(0, 1));
        isotropic = std::abs(ratio - 1.0) < eps;
    }

    StrohSolution s;
    std::string why;
    bool ok = false;
    if (isotropic) {
        // Anisotropy 1 + eps, or 1 - eps for constants just below isotropy.
        const double ratio = 2.0 * C(3, 3) / (C(0, 0) - C(0, 1));
        C(3, 3) = C(4, 4) = C(5, 5) = (ratio >= 1.0 ? 1.0 + eps : 1.0 - eps) * 0.5 * (C(0, 0) - C(0, 1));
    }
    ok = stroh(rotate(C, a), s, why);
    // Roots still degenerate (other constants, or orientations where the roots separate only slowly): perturb
    // the shear constants by growing amounts, each way.
    for (double e : {eps, 3 * eps, 1e-3}) {
        for (double f : {1.0 + e, 1.0 - e}) {
            if (ok) break;
            Mat6 Cp = C;
            for (int k = 3; k < 6; ++k) Cp(k, k) *= f;
            ok = stroh(rotate(Cp, a), s, why);
        }
    }
    if (!ok) return fail(coef, status, kAncalcDegenerateRoots, why);

    auto& c = coef.c;
    c.fill(0.0f);
    for (int t = 0; t < 3; ++t) {
        c[static_cast<std::size_t>(t)] = static_cast<float>(s.p(t).real());
        c[static_cast<std::size_t>(4 + t)] = static_cast<float>(s.p(t).imag());
    }
    for (int t = 0; t < 3; ++t)
        for (int k = 0; k < 3; ++k) {
            const std::size_t at = static_cast<std::size_t>(k + 4 * t);
            c[8 + at] = static_cast<float>(s.A(k, t).real());
            c[24 + at] = static_cast<float>(s.A(k, t).imag());
        }
    for (int t = 0; t < 3; ++t)
        for (int m = 0; m < 3; ++m) {
            const cd l = cd(0.0, -1.0) * s.L(m, t);
            const std::size_t at = static_cast<std::size_t>(t + 4 * m);
            c[40 + at] = static_cast<float>(l.real());
            c[56 + at] = static_cast<float>(l.imag());
        }
    for (int j = 0; j < 3; ++j)
        for (int m = 0; m < 3; ++m) c[72 + static_cast<std::size_t>(m + 4 * j)] = static_cast<float>(s.H(m, j));
}

namespace {

// The displacement term of the record's dislocations, read from the record once for a whole column
// integration: the roots' parts, and the constants and core of every dislocation whose constants are not all
// zero, in the order 1, 2, 3, 4. The record must outlive it.
class DisplacementField {
public:
    explicit DisplacementField(const HHColumnState& hh)
        : rep_{hh[8], hh[9], hh[10]}, imp2_{hh[12], hh[13], hh[14]}
    {
        const Core all[4] = {{&hh.r[0], -double(hh[30]), -double(hh[20])},
                             {&hh.r[21], double(hh[30]), double(hh[20])},
                             {&hh.r[31], double(hh[43]), double(hh[42])},
                             {&hh.r[50], -double(hh[43]), -double(hh[42])}};
        for (const Core& k : all) {
            const float* R = k.R;
            const float* Q = R + 4;
            if (R[0] == 0.0f && R[1] == 0.0f && R[2] == 0.0f && Q[0] == 0.0f && Q[1] == 0.0f && Q[2] == 0.0f)
                continue;
            active_[n_++] = k;
        }
    }

    double operator()(double X, double zeta) const
    {
        double sum = 0.0;
        for (int i = 0; i < n_; ++i) {
            const Core& k = active_[i];
            const float* R = k.R;
            const float* Q = R + 4;
            const double x = X - k.X, z = zeta - k.zeta;
            if (x == 0.0 && z == 0.0) continue;  // exactly on the core line: no finite value; its neighbours carry it
            for (int t = 0; t < 3; ++t) {
                const double u = x + rep_[t] * z;
                sum += (R[t] * x + Q[t] * z) / (u * u + imp2_[t] * z * z);
            }
        }
        return sum;
    }

private:
    struct Core {
        const float* R;  // R_1 of the dislocation in the record; Q_1 follows four places on
        double X, zeta;  // core in the row frame
    };
    double rep_[3], imp2_[3];
    Core active_[4]{};
    int n_ = 0;
};

}  // namespace

double displacementterm(const HHColumnState& hh, double X, double zeta) { return DisplacementField(hh)(X, zeta); }

namespace {

using Y = std::array<cd, 4>;  // T1, S1, T2, S2

// Right-hand side of the column equations at depth zeta, the mean absorption A on both diagonal terms.
struct ColumnEquations {
    DisplacementField field;
    double A;   // absorption ratio, anomalous and mean
    cd c;       // i - A
    double w2;  // 2 w
    double X;
    Y operator()(double zeta, const Y& y) const
    {
        const cd d(-A, w2 + field(X, zeta));
        return {c * y[1] - A * y[0], c * y[0] + d * y[1], c * y[3] - A * y[2], c * y[2] + d * y[3]};
    }
};

Y axpy(const Y& y, std::initializer_list<std::pair<double, const Y*>> terms)
{
    Y r = y;
    for (const auto& [f, k] : terms)
        for (int i = 0; i < 4; ++i) r[i] += f * (*k)[i];
    return r;
}

}  // namespace

void rkm(HHColumnState& hh)
{
    double zeta = hh[61];
    const double target = hh[62];
    if (!(target != zeta)) {
        hh[61] = hh[62];
        return;
    }
    constexpr double hmin = 1e-7, hmax = 0.5, hstart = 0.1;
    const double tol = hh[71] > 0.0f ? hh[71] : 1e-4;
    const double A = hh[121];
    const ColumnEquations f{DisplacementField(hh), A, cd(-A, 1.0), 2.0 * double(hh[16]), double(hh[29])};
    Y y = {cd(hh[63], hh[64]), cd(hh[65], hh[66]), cd(hh[67], hh[68]), cd(hh[69], hh[70])};
    double h = hh[72] > 0.0f ? double(hh[72]) : hstart;
    const double dir = target > zeta ? 1.0 : -1.0;
    std::int64_t rejected = 0;

    while (dir * (target - zeta) > 0.0) {
        const double remaining = dir * (target - zeta);
        const bool last = h >= remaining;
        const double step = (last ? remaining : h) * dir;
        const Y k1 = [&] { Y k = f(zeta, y); for (auto& v : k) v *= step; return k; }();
        const Y k2 = [&] { Y k = f(zeta + step / 3, axpy(y, {{1.0 / 3, &k1}})); for (auto& v : k) v *= step; return k; }();
        const Y k3 = [&] {
            Y k = f(zeta + step / 3, axpy(y, {{1.0 / 6, &k1}, {1.0 / 6, &k2}}));
            for (auto& v : k) v *= step;
            return k;
        }();
        const Y k4 = [&] {
            Y k = f(zeta + step / 2, axpy(y, {{1.0 / 8, &k1}, {3.0 / 8, &k3}}));
            for (auto& v : k) v *= step;
            return k;
        }();
        const Y k5 = [&] {
            Y k = f(zeta + step, axpy(y, {{0.5, &k1}, {-1.5, &k3}, {2.0, &k4}}));
            for (auto& v : k) v *= step;
            return k;
        }();
        double err = 0.0, size = 1.0;
        for (int i = 0; i < 4; ++i) {
            err = std::max(err, std::abs(2.0 * k1[i] - 9.0 * k3[i] + 8.0 * k4[i] - k5[i]) / 30.0);
            size = std::max(size, std::abs(y[i]));
        }
        if (err > tol * size && std::abs(step) > hmin) {
            h = std::max(0.5 * std::abs(step), hmin);
            ++rejected;
            continue;
        }
        y = axpy(y, {{1.0 / 6, &k1}, {2.0 / 3, &k4}, {1.0 / 6, &k5}});
        zeta = last ? target : zeta + step;
        ++hh.n;
        // The step size carried on: a step clipped to the target does not shrink it.
        if (err <= tol * size / 64.0 && std::abs(step) >= h) h = std::min(2.0 * h, hmax);
    }
    hh[61] = static_cast<float>(target);
    hh[72] = static_cast<float>(h);
    hh[122] += static_cast<float>(rejected);
    for (int i = 0; i < 4; ++i) {
        hh[63 + 2 * i] = static_cast<float>(y[i].real());
        hh[64 + 2 * i] = static_cast<float>(y[i].imag());
    }
}

}  // namespace hhmod
