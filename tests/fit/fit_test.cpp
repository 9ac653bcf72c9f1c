// Deformation-gradient fit: Bond matrices against the tensor rotation of the stiffness, the LAPACK inverse,
// the objective and constraint callbacks, and the whole fit against a strained pattern with a known F.
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fit/strained_pattern_case.hpp"
#include "hrebsd/FitDeformationGradient.hpp"
#include "korvexlib/rotations.hpp"
#include "support/expect_error.hpp"

namespace {

constexpr double nan_v = std::numeric_limits<double>::quiet_NaN();

// 9 x 9 constraint data: S in rows/columns 1..6, Q along row 7.
std::vector<double> constraint_data(const Matrix6d& S, const Eigen::Matrix3d& Q) {
    std::vector<double> d(81, 0.0);
    for (int j = 0; j < 6; ++j)
        for (int i = 0; i < 6; ++i) d[i + 9 * j] = S(i, j);
    for (int m = 0; m < 9; ++m) d[6 + 9 * m] = Q(m % 3, m / 3);
    return d;
}

// Objective records (r, q) from 3 x n arrays.
std::vector<double> objective_data(const std::vector<double>& r, const std::vector<double>& q) {
    std::vector<double> d;
    for (size_t k = 0; k < r.size() / 3; ++k) {
        for (int i = 0; i < 3; ++i) d.push_back(r[3 * k + i]);
        for (int i = 0; i < 3; ++i) d.push_back(q[3 * k + i]);
    }
    return d;
}

struct FitResult {
    Eigen::Matrix3d F;
    double minf;
    std::string out;
    FitOutcome outcome;
};

FitResult run_fit(int32_t count, const std::vector<double>& r, const std::vector<double>& q,
                  const std::array<double, 3>& euler, const std::array<double, 36>& C, const Eigen::Matrix3d& Q) {
    FitResult res;
    testing::internal::CaptureStdout();
    try {
        res.outcome = FitDeformationGradient(count, r.data(), q.data(), euler, C.data(), res.F, res.minf, Q);
    } catch (...) {
        // Release the capture so one failing fit does not end every test that follows.
        res.out = testing::internal::GetCapturedStdout();
        throw;
    }
    res.out = testing::internal::GetCapturedStdout();
    return res;
}

}  // namespace

TEST(BondMatrices, IdentityOrientationGivesIdentityAndSEqualsC) {
    Matrix6d M, N;
    BondMatrices({0.0, 0.0, 0.0}, M, N);
    EXPECT_TRUE(M.isApprox(Matrix6d::Identity(), 1e-15));
    EXPECT_TRUE(N.isApprox(Matrix6d::Identity(), 1e-15));
}

TEST(BondMatrices, SampleStiffnessMatchesFourthOrderTensorRotation) {
    // inverse(M) C N must be the crystal stiffness rotated into the sample frame, for anisotropic cubic and
    // hexagonal-like stiffnesses at general orientations; and inverse(M) = N^T for every rotation.
    std::array<double, 36> hex{};
    const double c11 = 160, c12 = 90, c13 = 66, c33 = 181, c44 = 46.5;
    hex[0] = hex[7] = c11;
    hex[6] = hex[1] = c12;
    hex[12] = hex[2] = hex[13] = hex[8] = c13;
    hex[14] = c33;
    hex[21] = hex[28] = c44;
    hex[35] = 0.5 * (c11 - c12);
    const std::array<double, 36> cubic = fitcase::cubic_stiffness(246.5, 147.3, 124.7);
    const std::array<double, 3> eulers[] = {{0.3, 0.7, 1.1}, {2.5, 1.9, -0.4}, {4.0, 0.1, 5.9}, {1.5707963, 3.1415926, 0}};
    for (const auto& eu : eulers) {
        Matrix6d M, N;
        BondMatrices(eu, M, N);
        const Eigen::MatrixXd Minv = InvertMatrix(6, M);
        EXPECT_TRUE(Minv.isApprox(N.transpose(), 1e-12));
        for (const auto* C : std::array<const std::array<double, 36>*, 2>{&cubic, &hex}) {
            const Eigen::Map<const Matrix6d> Cm(C->data());
            const Matrix6d S = Minv * Cm * N;
            const Matrix6d truth = fitcase::sample_stiffness(*C, rotations::eu2om_d(eu));
            EXPECT_LT((S - truth).cwiseAbs().maxCoeff(), 1e-10) << "euler " << eu[0] << " " << eu[1] << " " << eu[2];
        }
    }
}

TEST(InvertMatrix, InverseTimesMatrixIsIdentity) {
    Eigen::MatrixXd A(6, 6);
    for (int j = 0; j < 6; ++j)
        for (int i = 0; i < 6; ++i) A(i, j) = std::sin(1.0 + i + 7.0 * j) + (i == j ? 3.0 : 0.0);
    const Eigen::MatrixXd inv = InvertMatrix(6, A);
    EXPECT_TRUE((A * inv).isApprox(Eigen::MatrixXd::Identity(6, 6), 1e-13));
    // Row pivoting is needed for this one (zero leading element).
    Eigen::MatrixXd P(2, 2);
    P << 0.0, 1.0, 2.0, 0.0;
    EXPECT_TRUE((P * InvertMatrix(2, P)).isApprox(Eigen::MatrixXd::Identity(2, 2)));
}

TEST(InvertMatrixErrors, SingularMatrixStops) {
    Eigen::MatrixXd A = Eigen::MatrixXd::Identity(6, 6);
    A.row(3).setZero();
    EXPECT_ERROR(InvertMatrix(6, A), 1, "^Matrix is numerically singular!\n$");
    // An order that does not fit the matrix never reaches LAPACK (whose error handler would exit with status 0).
    EXPECT_ERROR(InvertMatrix(0, Eigen::MatrixXd(0, 0)), 1, "InvertMatrix.*n = 0");
    EXPECT_ERROR(InvertMatrix(6, Eigen::MatrixXd::Identity(5, 5)), 1, "InvertMatrix.*n = 6");
}

TEST(ShiftMisfitObjective, IdentityScaleAndExtraRecords) {
    const fitcase::StrainedPattern t = fitcase::make_strained_pattern();
    const std::vector<double> d = objective_data(t.r, t.q);
    const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // At the identity every ROI stays put: half the sum of the squared shifts (q3 = 0, so the third residual is 0).
    double sq = 0;
    for (double v : t.q) sq += v * v;
    EXPECT_NEAR(ShiftMisfitObjective(9, I, nullptr, const_cast<double*>(d.data())), 0.5 * sq, 1e-12 * sq);
    // At the F that made the shifts the misfit vanishes.
    EXPECT_NEAR(ShiftMisfitObjective(9, t.F.data(), nullptr, const_cast<double*>(d.data())), 0.0, 1e-18);
    // The projection is scale-free: c F gives the same value for every c > 0.
    const double x[9] = {1.01, 0.02, -0.01, -0.015, 0.98, 0.005, 0.012, -0.02, 1.02};
    const double f1 = ShiftMisfitObjective(9, x, nullptr, const_cast<double*>(d.data()));
    for (double c : {0.5, 0.97, 3.0}) {
        double xc[9];
        for (int i = 0; i < 9; ++i) xc[i] = c * x[i];
        EXPECT_NEAR(ShiftMisfitObjective(9, xc, nullptr, const_cast<double*>(d.data())), f1, 1e-12 * f1) << c;
    }
    // Only the first 21 records enter: a 22nd record of NaNs changes nothing.
    std::vector<double> d22 = d;
    d22.insert(d22.end(), 6, nan_v);
    EXPECT_EQ(ShiftMisfitObjective(9, x, nullptr, d22.data()), f1);
}

TEST(TractionFreeConstraint, NormalStressOfTheSampleSurface) {
    const fitcase::StrainedPattern t = fitcase::make_strained_pattern();
    const Matrix6d S = fitcase::sample_stiffness(t.C, rotations::eu2om_d(t.euler));
    std::vector<double> d = constraint_data(S, t.Q);
    const double s3 = S(2, 0) + S(2, 1) + S(2, 2);
    // F = c I: (c - 1)(S31 + S32 + S33), whatever the tilt.
    for (double c : {1.0, 1.002, 0.97}) {
        const double x[9] = {c, 0, 0, 0, c, 0, 0, 0, c};
        EXPECT_NEAR(TractionFreeConstraint(9, x, nullptr, d.data()), (c - 1.0) * s3, 1e-12 * s3) << c;
    }
    // The F built to be traction-free gives sigma33 = 0.
    EXPECT_NEAR(TractionFreeConstraint(9, t.F.data(), nullptr, d.data()), 0.0, 1e-10);
    // With Q = I, Fs = F: a pure shear F(2,3) = F(3,2) = g gives S34 * 2g.
    std::vector<double> dI = constraint_data(S, Eigen::Matrix3d::Identity());
    const double x[9] = {1, 0, 0, 0, 1, 0.001, 0, 0.001, 1};
    EXPECT_NEAR(TractionFreeConstraint(9, x, nullptr, dI.data()), S(2, 3) * 0.002, 1e-14);
    // Rows 1, 2, 4, 5, 6 of S and rows 8, 9 of the data are not read.
    const double value = TractionFreeConstraint(9, t.F.data(), nullptr, d.data());
    for (int j = 0; j < 9; ++j)
        for (int i : {0, 1, 3, 4, 5, 7, 8}) d[i + 9 * j] = nan_v;
    EXPECT_EQ(TractionFreeConstraint(9, t.F.data(), nullptr, d.data()), value);
}

TEST(FitDeformationGradient, RecoversKnownTractionFreeF) {
    // Exact shifts of a traction-free F (strain and rotation ~2e-3, not symmetric) seen through a wide view, a
    // narrow one (ROIs within 17 degrees of the pattern centre) and a common EBSD geometry (800 x 600 frame,
    // distance 0.65 of the width): F to 1e-6 and a misfit near 0, well inside the evaluation limit.
    const struct {
        const char* name;
        fitcase::View view;
    } views[] = {{"wide", fitcase::kWideView}, {"narrow", fitcase::kNarrowView}, {"realistic", fitcase::kRealisticView}};
    for (const auto& v : views) {
        SCOPED_TRACE(v.name);
        const fitcase::StrainedPattern t = fitcase::make_strained_pattern(v.view, 2.0);
        ASSERT_GT((t.F - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff(), 1.9e-3);
        const FitResult res = run_fit(21, t.r, t.q, t.euler, t.C, t.Q);
        for (int m = 0; m < 9; ++m) EXPECT_NEAR(res.F.data()[m], t.F.data()[m], 1e-6) << "component " << m;
        EXPECT_LT(res.minf, 1e-8);
        EXPECT_GE(res.minf, 0.0);
        EXPECT_FALSE(res.outcome.evaluationlimit);
        EXPECT_LT(res.outcome.evaluations, kFitMaxEvaluations / 2);

        // Two console lines: x in storage order F(1,1), F(2,1), ..., F(3,3), then minf, in round-trip form.
        std::istringstream lines(res.out);
        std::string l1, l2, rest;
        std::getline(lines, l1);
        std::getline(lines, l2);
        EXPECT_FALSE(std::getline(lines, rest));
        const std::string p1 = "found min at x = ", p2 = "min |f(x)| = ";
        ASSERT_EQ(l1.substr(0, p1.size()), p1);
        ASSERT_EQ(l2.substr(0, p2.size()), p2);
        std::istringstream xs(l1.substr(p1.size()));
        for (int m = 0; m < 9; ++m) {
            double val = nan_v;
            xs >> val;
            EXPECT_EQ(val, res.F.data()[m]) << "value " << m;
        }
        EXPECT_TRUE(xs.eof());
        EXPECT_EQ(std::stod(l2.substr(p2.size())), res.minf);
    }
}

TEST(FitDeformationGradient, NoisyShiftsReachTheConstrainedMinimum) {
    // Shifts with a measurement error of ~0.1 pixel: the true F is feasible, so the constrained minimum lies at or
    // below its misfit; the fit must get there (within its tolerances), not stop on the way, and stay near the
    // true F.
    for (const fitcase::View& view : {fitcase::kNarrowView, fitcase::kRealisticView}) {
        SCOPED_TRACE(view.pcl);
        const fitcase::StrainedPattern t = fitcase::make_strained_pattern(view, 2.0);
        std::vector<double> q = t.q;
        for (size_t k = 0; k < 21; ++k)
            for (int j = 0; j < 2; ++j) q[3 * k + j] += 0.1 * std::sin(1.7 * k + 2.3 * j + 0.4);
        const std::vector<double> d = objective_data(t.r, q);
        const double ftrue = ShiftMisfitObjective(9, t.F.data(), nullptr, const_cast<double*>(d.data()));
        const FitResult res = run_fit(21, t.r, q, t.euler, t.C, t.Q);
        EXPECT_FALSE(res.outcome.evaluationlimit);
        EXPECT_LE(res.minf, ftrue * (1.0 + 1e-6));
        const Matrix6d S = fitcase::sample_stiffness(t.C, rotations::eu2om_d(t.euler));
        EXPECT_LT(std::abs(fitcase::sigma33(S, t.Q, res.F)), 1e-6);
        EXPECT_LT((res.F - t.F).cwiseAbs().maxCoeff(), 5e-4) << res.F - t.F;
    }
}

TEST(LinearisedStart, ExactShiftsGiveTheAnswerAndUnusableStartsGiveNothing) {
    const double lo = 0.97, hi = 1.03;
    const double lb[9] = {lo, -0.03, -0.03, -0.03, lo, -0.03, -0.03, -0.03, lo};
    const double ub[9] = {hi, 0.03, 0.03, 0.03, hi, 0.03, 0.03, 0.03, hi};
    const fitcase::StrainedPattern t = fitcase::make_strained_pattern(fitcase::kNarrowView, 2.0);
    const Matrix6d S = fitcase::sample_stiffness(t.C, rotations::eu2om_d(t.euler));
    const std::vector<double> cdata = constraint_data(S, t.Q);
    // The linearised residuals of the true F vanish and it is traction-free: it is the start.
    const auto start = LinearisedStart(objective_data(t.r, t.q).data(), cdata.data(), lb, ub);
    ASSERT_TRUE(start.has_value());
    for (int m = 0; m < 9; ++m) EXPECT_NEAR((*start)[m], t.F.data()[m], 1e-10) << "component " << m;

    // Shifts of a 5 % stretch: the start would leave the bounds. A NaN shift or a NaN stiffness: not finite.
    Eigen::Matrix3d big;
    big << 1.06, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0;
    EXPECT_FALSE(LinearisedStart(objective_data(t.r, fitcase::exact_shifts(t.r, big)).data(), cdata.data(), lb, ub));
    std::vector<double> q = t.q;
    q[7] = nan_v;
    EXPECT_FALSE(LinearisedStart(objective_data(t.r, q).data(), cdata.data(), lb, ub));
    std::vector<double> cnan = cdata;
    cnan[2 + 9 * 2] = nan_v;
    EXPECT_FALSE(LinearisedStart(objective_data(t.r, t.q).data(), cnan.data(), lb, ub));
}

TEST(FitDeformationGradient, ZeroShiftsGiveIdentity) {
    // The start point is already optimal and feasible; the optimiser ends within its tolerances of it.
    const fitcase::StrainedPattern t = fitcase::make_strained_pattern();
    const std::vector<double> q(t.r.size(), 0.0);
    const FitResult res = run_fit(21, t.r, q, t.euler, t.C, t.Q);
    EXPECT_LT((res.F - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff(), 1e-5) << res.F;
    EXPECT_LT(res.minf, 1e-8);
}

TEST(FitDeformationGradient, StaysWithinBoundsWhenTheShiftsAskForMore) {
    // Shifts of a 5 % stretch and shear (beyond the +-0.03 box): the fit must stop at the bounds.
    const fitcase::StrainedPattern t = fitcase::make_strained_pattern();
    Eigen::Matrix3d big;
    big << 1.06, 0.05, 0.0, -0.05, 0.95, 0.0, 0.0, 0.0, 1.0;
    const FitResult res = run_fit(21, t.r, fitcase::exact_shifts(t.r, big), t.euler, t.C, t.Q);
    for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < 3; ++i) {
            const double centre = (i == j) ? 1.0 : 0.0;
            EXPECT_GE(res.F(i, j), centre - 0.03) << i << "," << j;
            EXPECT_LE(res.F(i, j), centre + 0.03) << i << "," << j;
        }
    }
    EXPECT_GT(res.minf, 0.0);
}

TEST(FitDeformationGradient, StopAtTheEvaluationLimitIsReportedAndTheResultReturned) {
    // Shifts of a stretch beyond the bounds seen through the narrow view: the linearised start leaves the box, so
    // the fit starts at the identity, and from there COBYLA needs far more than the limit. The fit says so, still
    // prints both lines and returns an F within the bounds, far better than the identity, with the constraint held.
    const fitcase::StrainedPattern t = fitcase::make_strained_pattern(fitcase::kNarrowView);
    Eigen::Matrix3d big = t.F;
    big(0, 0) += 0.04;
    const std::vector<double> q = fitcase::exact_shifts(t.r, big);
    const FitResult res = run_fit(21, t.r, q, t.euler, t.C, t.Q);
    EXPECT_TRUE(res.outcome.evaluationlimit);
    EXPECT_EQ(res.outcome.evaluations, kFitMaxEvaluations);
    EXPECT_NE(res.out.find("found min at x = "), std::string::npos);
    EXPECT_NE(res.out.find("min |f(x)| = "), std::string::npos);
    const Eigen::Matrix3d I = Eigen::Matrix3d::Identity();
    EXPECT_LE((res.F - I).cwiseAbs().maxCoeff(), 0.03 + 1e-12);
    const Matrix6d S = fitcase::sample_stiffness(t.C, rotations::eu2om_d(t.euler));
    EXPECT_LT(std::abs(fitcase::sigma33(S, t.Q, res.F)), 1e-5);
    const std::vector<double> d = objective_data(t.r, q);
    EXPECT_LT(res.minf, 0.1 * ShiftMisfitObjective(9, I.data(), nullptr, const_cast<double*>(d.data())));
}

TEST(FitDeformationGradient, RoisBeyondThe21stDoNotEnter) {
    const fitcase::StrainedPattern t = fitcase::make_strained_pattern();
    std::vector<double> r = t.r, q = t.q;
    for (int k = 0; k < 3; ++k) {
        r.insert(r.end(), {10.0 * k, -20.0, 500.0});
        q.insert(q.end(), {5.0, 7.0 * k, 0.0});
    }
    const FitResult a = run_fit(24, r, q, t.euler, t.C, t.Q);
    for (size_t m = 63; m < r.size(); ++m) {
        r[m] *= -3.0;
        q[m] += 11.0;
    }
    const FitResult b = run_fit(24, r, q, t.euler, t.C, t.Q);
    EXPECT_EQ(a.F, b.F);
    EXPECT_EQ(a.minf, b.minf);
    EXPECT_EQ(a.out, b.out);
}

TEST(FitDeformationGradientErrors, FewerThan21RoisRefused) {
    const fitcase::StrainedPattern t = fitcase::make_strained_pattern();
    Eigen::Matrix3d F;
    double minf = 0;
    EXPECT_ERROR(FitDeformationGradient(20, t.r.data(), t.q.data(), t.euler, t.C.data(), F, minf, t.Q), 1,
                 "FitDeformationGradient.*roicount = 20");
}

TEST(FitDeformationGradientErrors, FailedOptimisationStopsWithCode1) {
    // NaN data leave the optimiser with a NaN minimum or a constraint it cannot hold; that is a failed fit,
    // never a reported minimum.
    const fitcase::StrainedPattern t = fitcase::make_strained_pattern();
    struct Case {
        const char* what;
        int field;
    };
    for (const Case c : {Case{"NaN shift", 0}, Case{"NaN Euler angle", 1}, Case{"NaN stiffness", 2}}) {
        fitcase::StrainedPattern b = t;
        if (c.field == 0) b.q[4] = nan_v;
        if (c.field == 1) b.euler[1] = nan_v;
        if (c.field == 2) b.C[14] = nan_v;
        Eigen::Matrix3d F;
        double minf = 0;
        // The line goes to standard output; the stop itself prints nothing.
        testing::internal::CaptureStdout();
        EXPECT_ERROR(FitDeformationGradient(21, b.r.data(), b.q.data(), b.euler, b.C.data(), F, minf, b.Q), 1, "^$")
            << c.what;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "nlopt failed!\n") << c.what;
    }
}
