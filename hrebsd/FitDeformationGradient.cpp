// Deformation-gradient fit of one pattern: COBYLA over the nine components of F, minimising the misfit between
// the ROI shifts F predicts on the detector and the measured ones, while the normal stress on the free sample
// surface (sigma33 in the sample frame) is held at zero.
#include "hrebsd/FitDeformationGradient.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/core.h>
#include <nlopt.h>

#include "korvexlib/error.hpp"
#include "korvexlib/io.hpp"
#include "korvexlib/rotations.hpp"

extern "C" {
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
void dgetri_(const int* n, double* a, const int* lda, const int* ipiv, double* work, const int* lwork, int* info);
void dgglse_(const int* m, const int* n, const int* p, double* a, const int* lda, double* b, const int* ldb, double* c,
             double* d, double* x, double* work, const int* lwork, int* info);
}

namespace {

// The objective always reads this many ROI records: 20 on the circle and the middle one.
constexpr int32_t kFitROIs = 21;

}  // namespace

double ShiftMisfitObjective(unsigned /*n*/, const double* x, double* /*gradient*/, void* data) {
    const double* rec = static_cast<const double*>(data);
    // All ROI vectors share the pattern-centre distance as their z component.
    const double L = rec[2];
    double sum = 0.0;
    for (int32_t k = 0; k < kFitROIs; ++k) {
        const double* rk = rec + 6 * k;
        const double* qk = rk + 3;
        double p[3];
        for (int i = 0; i < 3; ++i) p[i] = x[i] * rk[0] + x[3 + i] * rk[1] + x[6 + i] * rk[2];
        // Where the deformed ROI direction meets the detector plane, against where the shift puts it.
        for (int j = 0; j < 3; ++j) {
            const double e = L * p[j] / p[2] - (rk[j] + qk[j]);
            sum += e * e;
        }
    }
    return 0.5 * sum;
}

double TractionFreeConstraint(unsigned /*n*/, const double* x, double* /*gradient*/, void* data) {
    const double* d = static_cast<const double*>(data);
    auto at = [d](int i, int j) { return d[(i - 1) + 9 * (j - 1)]; };  // 1-based, column-major 9 x 9
    Eigen::Matrix3d Q;
    Q << at(7, 1), at(7, 4), at(7, 7),
         at(7, 2), at(7, 5), at(7, 8),
         at(7, 3), at(7, 6), at(7, 9);
    const Eigen::Map<const Eigen::Matrix3d> F(x);
    // Deformation gradient in the sample frame and its small strain, engineering shears.
    const Eigen::Matrix3d Fs = Q * F * Q.transpose();
    const double eps[6] = {Fs(0, 0) - 1.0,     Fs(1, 1) - 1.0,     Fs(2, 2) - 1.0,
                           Fs(1, 2) + Fs(2, 1), Fs(0, 2) + Fs(2, 0), Fs(0, 1) + Fs(1, 0)};
    // sigma33 from row 3 of the sample-frame stiffness.
    double sigma33 = 0.0;
    for (int j = 1; j <= 6; ++j) sigma33 += at(3, j) * eps[j - 1];
    return sigma33;
}

void BondMatrices(const std::array<double, 3>& euler, Matrix6d& M, Matrix6d& N) {
    const Eigen::Matrix3d g = rotations::eu2om_d(euler);
    // Voigt pairs in the order 11, 22, 33, 23, 13, 12 (0-based indices).
    constexpr int vi[6] = {0, 1, 2, 1, 0, 0};
    constexpr int vj[6] = {0, 1, 2, 2, 2, 1};
    for (int a = 0; a < 6; ++a) {
        const int i = vi[a], j = vj[a];
        for (int b = 0; b < 6; ++b) {
            const int k = vi[b], l = vj[b];
            // The rotated Voigt component a picks up g_ik g_jl from component b; off-diagonal pairs count twice.
            const double direct = g(i, k) * g(j, l);
            if (a < 3 && b < 3) {
                M(a, b) = direct;
                N(a, b) = direct;
            } else if (a < 3) {  // normal row, shear column
                M(a, b) = 2.0 * g(i, k) * g(i, l);
                N(a, b) = g(i, k) * g(i, l);
            } else if (b < 3) {  // shear row, normal column
                M(a, b) = direct;
                N(a, b) = 2.0 * direct;
            } else {
                M(a, b) = g(i, k) * g(j, l) + g(i, l) * g(j, k);
                N(a, b) = M(a, b);
            }
        }
    }
}

std::optional<std::array<double, 9>> LinearisedStart(const double* objdata, const double* cdata, const double* lb,
                                                     const double* ub) {
    constexpr int m = 2 * kFitROIs, n = 9, p = 1;
    const double L = objdata[2];
    if (!std::isfinite(L) || L == 0.0) return std::nullopt;

    // Misfit rows: L p_j - p_3 (r_j + q_j) with p = F r_k, divided by L so that each row is close to the
    // detector-plane residual in pixels (p_3 is about L); linear in F and free of a constant term.
    std::vector<double> A(static_cast<size_t>(m) * n, 0.0);  // m x n, column-major
    auto a = [&A](int row, int i, int col) -> double& { return A[row + m * (i + 3 * col)]; };  // F(i, col)
    for (int k = 0; k < kFitROIs; ++k) {
        const double* rk = objdata + 6 * k;
        const double* qk = rk + 3;
        for (int j = 0; j < 2; ++j) {
            const int row = 2 * k + j;
            const double w = (rk[j] + qk[j]) / L;
            for (int col = 0; col < 3; ++col) {
                a(row, j, col) += rk[col];
                a(row, 2, col) -= w * rk[col];
            }
        }
    }
    std::vector<double> c(m, 0.0);

    // sigma33 is affine in F: sigma33(x) = b . x + sigma33(0); its coefficients from the constraint itself.
    double zero[9] = {};
    const double s0 = TractionFreeConstraint(9, zero, nullptr, const_cast<double*>(cdata));
    double b[9];
    for (int e = 0; e < 9; ++e) {
        double unit[9] = {};
        unit[e] = 1.0;
        b[e] = TractionFreeConstraint(9, unit, nullptr, const_cast<double*>(cdata)) - s0;
    }
    double d = -s0;

    // Least squares under the one equality constraint (generalised RQ factorisation).
    std::array<double, 9> x{};
    int lwork = -1, info = 0;
    double query = 0.0;
    dgglse_(&m, &n, &p, A.data(), &m, b, &p, c.data(), &d, x.data(), &query, &lwork, &info);
    if (info != 0) return std::nullopt;
    lwork = static_cast<int>(query);
    std::vector<double> work(static_cast<size_t>(std::max(lwork, m + n + p)));
    lwork = static_cast<int>(work.size());
    dgglse_(&m, &n, &p, A.data(), &m, b, &p, c.data(), &d, x.data(), work.data(), &lwork, &info);
    if (info != 0) return std::nullopt;
    for (int e = 0; e < 9; ++e)
        if (!std::isfinite(x[e]) || x[e] < lb[e] || x[e] > ub[e]) return std::nullopt;
    return x;
}

Eigen::MatrixXd InvertMatrix(int32_t n, const Eigen::MatrixXd& A) {
    // LAPACK's own handling of an invalid order ends the process with a success status: refuse it here.
    if (n < 1 || A.rows() != n || A.cols() != n) {
        error::fatalerror("InvertMatrix", fmt::format("order n = {} does not fit a {} x {} matrix", n, A.rows(), A.cols()));
    }
    Eigen::MatrixXd inv = A;
    std::vector<int> ipiv(n);
    std::vector<double> work(n);
    const int lda = n, lwork = n;
    int info = 0;
    dgetrf_(&n, &n, inv.data(), &lda, ipiv.data(), &info);
    if (info != 0) error::stop("Matrix is numerically singular!");
    dgetri_(&n, inv.data(), &lda, ipiv.data(), work.data(), &lwork, &info);
    if (info != 0) error::stop("Matrix inversion failed!");
    return inv;
}

FitOutcome FitDeformationGradient(int32_t count, const double* r, const double* q, const std::array<double, 3>& euler,
                                  const double* C, Eigen::Matrix3d& F, double& minf, const Eigen::Matrix3d& Q) {
    // The objective reads 21 ROI records; fewer would make it read past the data.
    if (count < kFitROIs) {
        error::fatalerror("FitDeformationGradient",
                          fmt::format("the fit needs at least {} ROIs, got roicount = {}", kFitROIs, count));
    }

    // The optimiser is destroyed on every way out, also when a stop below ends the run.
    const std::unique_ptr<nlopt_opt_s, decltype(&nlopt_destroy)> owner(nlopt_create(NLOPT_LN_COBYLA, 9), nlopt_destroy);
    nlopt_opt opt = owner.get();

    // Identity plus or minus 0.03 per component.
    const double lo = 1.0 - 0.03, hi = 1.0 + 0.03;
    const double lb[9] = {lo, -0.03, -0.03, -0.03, lo, -0.03, -0.03, -0.03, lo};
    const double ub[9] = {hi, 0.03, 0.03, 0.03, hi, 0.03, 0.03, 0.03, hi};
    nlopt_set_lower_bounds(opt, lb);
    nlopt_set_upper_bounds(opt, ub);

    // Objective data: one record (r, q) per ROI.
    std::vector<double> objdata(6 * static_cast<size_t>(count));
    for (int32_t k = 0; k < count; ++k) {
        for (int i = 0; i < 3; ++i) {
            objdata[6 * k + i] = r[3 * k + i];
            objdata[6 * k + 3 + i] = q[3 * k + i];
        }
    }
    nlopt_set_min_objective(opt, ShiftMisfitObjective, objdata.data());

    // Stiffness in the sample frame: S = inverse(M) C N.
    Matrix6d M, N;
    BondMatrices(euler, M, N);
    const Eigen::MatrixXd Minv = InvertMatrix(6, M);
    const Eigen::Map<const Matrix6d> Cm(C);
    const Matrix6d S = (Minv * Cm) * N;

    // Constraint data: S in rows/columns 1..6, Q along row 7, zeros elsewhere.
    Eigen::Matrix<double, 9, 9> cdata = Eigen::Matrix<double, 9, 9>::Zero();
    cdata.topLeftCorner<6, 6>() = S;
    for (int m = 0; m < 9; ++m) cdata(6, m) = Q(m % 3, m / 3);
    nlopt_add_equality_constraint(opt, TractionFreeConstraint, cdata.data(), 1e-6);

    nlopt_set_xtol_rel(opt, 1e-6);
    nlopt_set_ftol_rel(opt, 1e-6);
    nlopt_set_maxeval(opt, kFitMaxEvaluations);

    // Start at the constrained minimum of the linearised misfit; at the identity when that is unusable.
    double x[9] = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
    if (const auto start = LinearisedStart(objdata.data(), cdata.data(), lb, ub))
        std::copy(start->begin(), start->end(), x);
    const nlopt_result status = nlopt_optimize(opt, x, &minf);
    F = Eigen::Map<const Eigen::Matrix3d>(x);

    // NLopt does not flag NaN data (a NaN shift, orientation or stiffness): it returns a non-negative status
    // with a NaN minimum or an unheld constraint. Such a fit has failed just as a negative status says.
    const bool finite = std::isfinite(minf) && std::isfinite(TractionFreeConstraint(9, x, nullptr, cdata.data()));
    if (status < 0 || !finite) {
        io::print("nlopt failed!\n");
        error::stop({}, 1);
    }
    io::print("found min at x = {} {} {} {} {} {} {} {} {}\n", x[0], x[1], x[2], x[3], x[4], x[5], x[6], x[7], x[8]);
    io::print("min |f(x)| = {}\n", minf);

    FitOutcome outcome;
    outcome.evaluations = nlopt_get_numevals(opt);
    outcome.evaluationlimit = status == NLOPT_MAXEVAL_REACHED;
    return outcome;
}
