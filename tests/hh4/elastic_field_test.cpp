// The displacement term of the column equations from the Stroh solution: against the closed forms of
// isotropic elasticity (also at exact and near isotropy, where the sextic's roots coincide), against computed
// values for anisotropic copper, and the refusals of constants and frames the solution cannot use.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <string>

#include <Eigen/Dense>

#include "hh4/phases/HHComputeImages.hpp"
#include "korvexlib/hhmod.hpp"

namespace {

using kxhh4::Vec3;

std::array<float, 36> cubic(double c11, double c12, double c44)
{
    std::array<float, 36> c{};
    for (int j = 0; j < 6; ++j)
        for (int i = 0; i < 6; ++i) {
            double v = 0.0;
            if (i < 3 && j < 3) v = i == j ? c11 : c12;
            if (i >= 3 && i == j) v = c44;
            c[static_cast<std::size_t>(i + 6 * j)] = static_cast<float>(v);
        }
    return c;
}

std::array<float, 9> frame(const Eigen::Matrix3d& rows)
{
    std::array<float, 9> dc{};
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) dc[static_cast<std::size_t>(i + 3 * j)] = static_cast<float>(rows(i, j));
    return dc;
}

Vec3 tovec(const Eigen::Vector3d& v)
{
    return {static_cast<float>(v(0)), static_cast<float>(v(1)), static_cast<float>(v(2))};
}

// A column record holding dislocation 1 at the origin with Burgers vector b (frame DC) seen with GD.
hhmod::HHColumnState record(const hhmod::HHElasticCoefficients& coef, const Vec3& GD, const Vec3& b)
{
    hhmod::HHColumnState hh;
    std::array<float, 3> R{}, Q{};
    kxhh4::HHDislocationConstants(coef, GD, b, R, Q);
    for (int t = 0; t < 3; ++t) {
        hh[t] = R[t];
        hh[4 + t] = Q[t];
        hh[8 + t] = coef.c[static_cast<std::size_t>(t)];
        hh[12 + t] = coef.c[static_cast<std::size_t>(4 + t)] * coef.c[static_cast<std::size_t>(4 + t)];
    }
    return hh;
}

// 2 pi g . du/dy of the isotropic dislocation (line along z, Poisson ratio nu) at (x, y) = (X, zeta): the
// displacement term along a column (the factor -BM(2) of d/dzeta cancels against the scaling of x and y).
double isotropic_term(const Vec3& g, const Vec3& b, double nu, double x, double y)
{
    const double r2 = x * x + y * y, r4 = r2 * r2, k = 2.0 * (1.0 - nu);
    const double duz = b[2] * x / r2;
    const double dux = b[0] * (x / r2 + x * (x * x - y * y) / (k * r4)) +
                       b[1] * ((1.0 - 2.0 * nu) * y / (k * r2) + x * x * y / ((1.0 - nu) * r4));
    const double duy = -b[0] * ((1.0 - 2.0 * nu) * y / (k * r2) - x * x * y / ((1.0 - nu) * r4)) +
                       b[1] * (x / r2 - x * (x * x - y * y) / (k * r4));
    return g[0] * dux + g[1] * duy + g[2] * duz;
}

TEST(ElasticField, ClosedFormHelperReproducesTheHandValue)
{
    // Edge component b1 = -1/sqrt(3) seen with g_x = -sqrt(3), nu = 0.375, at (0.5, 0): 3.6 exactly.
    const double s3 = std::sqrt(3.0);
    EXPECT_NEAR(isotropic_term({float(-s3), 0, 0}, {float(-1 / s3), 0, 0}, 0.375, 0.5, 0.0), 3.6, 1e-6);
}

// Largest error of the term over circles of radius 0.3, 1 and 7 around the core, relative to the size of the
// field |g| |b| / r, for dislocation 1 seen with g in the frame dc (rows), constants cubic(c11, c12, c44).
double isotropic_error(const Eigen::Matrix3d& dc, double c11, double c12, double c44, const Vec3& g, const Vec3& b)
{
    const double nu = c12 / (c11 + c12);
    hhmod::HHElasticCoefficients coef;
    int status = -1;
    hhmod::ancalc(frame(dc), cubic(c11, c12, c44), status, coef);
    EXPECT_EQ(status, 0);
    const double gb = std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]) * std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
    const hhmod::HHColumnState hh = record(coef, g, b);
    double worst = 0.0;
    for (double radius : {0.3, 1.0, 7.0})
        for (int k = 0; k < 72; ++k) {
            const double th = 2.0 * std::numbers::pi * (k + 0.5) / 72.0;
            const double X = radius * std::cos(th), z = radius * std::sin(th);
            worst = std::max(worst, std::abs(hhmod::displacementterm(hh, X, z) - isotropic_term(g, b, nu, X, z)) * radius / gb);
        }
    return worst;
}

// Exact isotropy (2 C44 = C11 - C12), where the sextic's roots coincide, and constants just off it: the
// Stroh route through single-precision storage equals the closed forms to 1e-4 of the field, in the
// tungsten-like case U = [111], BM = [125] and in random frames.
TEST(ElasticField, IsotropicLimitEqualsClosedForms)
{
    Eigen::Matrix3d w;
    w.row(0) = Eigen::Vector3d(1, 2, 5).cross(Eigen::Vector3d(1, 1, 1)).normalized();
    w.row(2) = Eigen::Vector3d(1, 1, 1).normalized();
    w.row(1) = w.row(2).cross(w.row(0));
    std::mt19937 rng(1234);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int trial = 0; trial < 6; ++trial) {
        const Vec3 g = {float(2 * u(rng)), float(2 * u(rng)), float(2 * u(rng))};
        const Vec3 b = {float(u(rng)), float(u(rng)), float(u(rng))};
        EXPECT_LT(isotropic_error(w, 523.0, 203.0, 160.0, g, b), 1e-4) << "trial " << trial;
    }

    struct Constants {
        double c11, c12, c44;
    };
    const Constants cases[] = {{200.0, 120.0, 40.0},             // exactly isotropic, nu = 0.375
                               {523.0, 203.0, 160.0},            // tungsten-like, exactly isotropic
                               {200.0, 120.0, 40.0 * (1 + 3e-5)}, // inside the near-isotropy band
                               {200.0, 120.0, 40.0 * (1 - 5e-5)}};
    for (const Constants& c : cases)
        for (int trial = 0; trial < 6; ++trial) {
            const Eigen::Quaterniond q = Eigen::Quaterniond(u(rng), u(rng), u(rng), u(rng)).normalized();
            const Vec3 g = {float(2 * u(rng)), float(2 * u(rng)), float(2 * u(rng))};
            const Vec3 b = {float(u(rng)), float(u(rng)), float(u(rng))};
            EXPECT_LT(isotropic_error(q.toRotationMatrix(), c.c11, c.c12, c.c44, g, b), 1e-4)
                << "C11 " << c.c11 << " C12 " << c.c12 << " C44 " << c.c44 << " trial " << trial;
        }
}

// Copper, U = [011], BM = [112], b = 1/2[110], g = (1 1 -1): computed values of the term at five points.
TEST(ElasticField, AnisotropicCopperMatchesComputedValues)
{
    Eigen::Matrix3d dc;
    dc.row(0) = Eigen::Vector3d(-1, -1, 1).normalized();
    dc.row(1) = Eigen::Vector3d(2, -1, 1).normalized();
    dc.row(2) = Eigen::Vector3d(0, 1, 1).normalized();
    hhmod::HHElasticCoefficients coef;
    int status = -1;
    hhmod::ancalc(frame(dc), cubic(168.4, 121.4, 75.4), status, coef);
    ASSERT_EQ(status, 0);
    // The roots (Im p > 0), in any order.
    for (std::complex<double> p : {std::complex<double>(-0.1764467, 0.4722880), std::complex<double>(0.4210997, 0.7245085),
                                   std::complex<double>(0.4295725, 2.0883509)}) {
        double nearest = 1e9;
        for (int t = 0; t < 3; ++t)
            nearest = std::min(nearest, std::abs(p - std::complex<double>(coef.c[t], coef.c[4 + t])));
        EXPECT_LT(nearest, 1e-5) << p;
    }
    const hhmod::HHColumnState hh = record(coef, tovec(dc * Eigen::Vector3d(1, 1, -1)), tovec(dc * Eigen::Vector3d(0.5, 0.5, 0)));
    struct Point {
        double X, z, term;
    };
    for (const Point& p : {Point{0.5, 0.0, 4.63038417}, Point{-0.5, 0.3, -2.24326520}, Point{1.0, -2.0, 0.13762632},
                           Point{0.2, 1.0, -0.02866941}, Point{-2.0, -0.7, -0.58896551}})
        EXPECT_NEAR(hhmod::displacementterm(hh, p.X, p.z), p.term, 2e-5 * std::max(1.0, std::abs(p.term)))
            << "at (" << p.X << ", " << p.z << ")";
}

TEST(ElasticField, RefusesConstantsAndFramesItCannotUse)
{
    const std::array<float, 9> identity = frame(Eigen::Matrix3d::Identity());
    struct Case {
        std::array<float, 9> dc;
        std::array<float, 36> c;
        int status;
        std::string why;
    };
    std::array<float, 36> skew = cubic(168.4, 121.4, 75.4);
    skew[1] = 100.0f;  // C21 != C12
    Eigen::Matrix3d mirror = Eigen::Matrix3d::Identity();
    mirror(2, 2) = -1.0;
    std::array<float, 36> undefined = cubic(168.4, 121.4, 75.4);
    undefined[7] = std::numeric_limits<float>::quiet_NaN();
    const std::string notpd = "the elastic constants are not positive definite";
    const std::string badframe = "the dislocation frame is not a right-handed orthonormal frame";
    for (const Case& c :
         {Case{identity, cubic(168.4, 121.4, -75.4), hhmod::kAncalcNotPositiveDefinite, notpd},
          Case{identity, cubic(100.0, 150.0, 50.0), hhmod::kAncalcNotPositiveDefinite, notpd},
          Case{identity, skew, hhmod::kAncalcNotPositiveDefinite, "the elastic constants are not a symmetric matrix"},
          Case{identity, cubic(0.0, 0.0, 0.0), hhmod::kAncalcNotPositiveDefinite,
               "the elastic constants are all zero, so not positive definite"},
          Case{identity, undefined, hhmod::kAncalcNotPositiveDefinite,
               "the elastic constants are not all finite numbers"},
          Case{frame(2.0 * Eigen::Matrix3d::Identity()), cubic(168.4, 121.4, 75.4), hhmod::kAncalcBadFrame, badframe},
          Case{frame(mirror), cubic(168.4, 121.4, 75.4), hhmod::kAncalcBadFrame, badframe}}) {
        hhmod::HHElasticCoefficients coef;
        coef.c.fill(7.0f);
        int status = 0;
        testing::internal::CaptureStderr();
        hhmod::ancalc(c.dc, c.c, status, coef);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(err, " ancalc: " + c.why + "\n");
        EXPECT_EQ(coef.c[0], 0.0f);
    }
}

}  // namespace
