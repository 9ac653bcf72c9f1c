// Rotation conventions: Bunge orientation matrices, quaternions, axis-angle pairs and the polar decomposition,
// checked against hand-worked matrices and against each other's independent formulas.
#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "korvexlib/math.hpp"
#include "korvexlib/rotations.hpp"

namespace {

constexpr double pi = std::numbers::pi;

// Passive matrix of a quaternion (scalar first): g_ij = (q0^2 - |q|^2) d_ij + 2 q_i q_j + 2 q0 e_ijk q_k.
Eigen::Matrix3d qu2om(const std::array<float, 4>& qf) {
    const Eigen::Vector4d q(qf[0], qf[1], qf[2], qf[3]);
    const double a = q(0) * q(0) - q.tail<3>().squaredNorm();
    Eigen::Matrix3d g = a * Eigen::Matrix3d::Identity() + 2.0 * q.tail<3>() * q.tail<3>().transpose();
    g(0, 1) += 2 * q(0) * q(3);
    g(1, 0) -= 2 * q(0) * q(3);
    g(1, 2) += 2 * q(0) * q(1);
    g(2, 1) -= 2 * q(0) * q(1);
    g(2, 0) += 2 * q(0) * q(2);
    g(0, 2) -= 2 * q(0) * q(2);
    return g;
}

// Passive matrix of an axis-angle pair (Rodrigues): cos w d_ij + (1 - cos w) n_i n_j + sin w e_ijk n_k.
Eigen::Matrix3d ax2om(const Eigen::Vector3d& n, double w) {
    Eigen::Matrix3d K;
    K << 0, n(2), -n(1), -n(2), 0, n(0), n(1), -n(0), 0;
    return std::cos(w) * Eigen::Matrix3d::Identity() + (1 - std::cos(w)) * n * n.transpose() + std::sin(w) * K;
}

std::vector<std::array<double, 3>> euler_grid() {
    std::vector<std::array<double, 3>> g;
    for (double p1 : {0.0, 0.4, 1.5707963267948966, 3.0, 4.7, 6.2})
        for (double P : {0.0, 0.3, 1.2, 1.5707963267948966, 2.6, pi})
            for (double p2 : {0.0, 0.9, 2.2, 5.5}) g.push_back({p1, P, p2});
    return g;
}

}  // namespace

TEST(Eu2om, OrthonormalWithUnitDeterminant) {
    for (const auto& eu : euler_grid()) {
        const Eigen::Matrix3d g = rotations::eu2om_d(eu);
        EXPECT_TRUE((g * g.transpose()).isApprox(Eigen::Matrix3d::Identity(), 1e-14));
        EXPECT_NEAR(g.determinant(), 1.0, 1e-14);
    }
}

TEST(Eu2om, HandWorkedMatrices) {
    // Passive: the rows of g are the crystal axes in sample coordinates.
    struct Case {
        std::array<double, 3> eu;
        Eigen::Matrix3d g;
    };
    const double h = pi / 2;
    Eigen::Matrix3d z90, x90, z90x90;
    z90 << 0, 1, 0, -1, 0, 0, 0, 0, 1;   // phi1 = 90: crystal x along sample y
    x90 << 1, 0, 0, 0, 0, 1, 0, -1, 0;   // Phi = 90: crystal y along sample z
    z90x90 << 0, 1, 0, 0, 0, 1, 1, 0, 0;  // phi1 = Phi = 90: X(90) Z(90)
    Eigen::Matrix3d z30;
    const double c = std::cos(pi / 6), s = std::sin(pi / 6);
    z30 << c, s, 0, -s, c, 0, 0, 0, 1;
    const Case cases[] = {{{h, 0, 0}, z90}, {{0, 0, h}, z90}, {{0, h, 0}, x90}, {{h, h, 0}, z90x90},
                          {{pi / 12, 0, pi / 12}, z30}, {{0, 0, 0}, Eigen::Matrix3d::Identity()}};
    for (const Case& k : cases) {
        EXPECT_TRUE(rotations::eu2om_d(k.eu).isApprox(k.g, 1e-15))
            << k.eu[0] << " " << k.eu[1] << " " << k.eu[2] << "\n" << rotations::eu2om_d(k.eu);
    }
}

TEST(Eu2qu, SameRotationAsTheMatrixAndUnitWithNonNegativeScalar) {
    for (const auto& eu : euler_grid()) {
        const std::array<float, 3> ef = {static_cast<float>(eu[0]), static_cast<float>(eu[1]), static_cast<float>(eu[2])};
        const std::array<float, 4> q = rotations::eu2qu(ef);
        EXPECT_GE(q[0], 0.0f);
        EXPECT_NEAR(std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]), 1.0, 1e-6);
        const Eigen::Matrix3d g = rotations::eu2om_d({ef[0], ef[1], ef[2]});
        EXPECT_LT((qu2om(q) - g).cwiseAbs().maxCoeff(), 1e-6) << eu[0] << " " << eu[1] << " " << eu[2];
    }
}

TEST(Qu2eu, RoundTripGivesTheSameOrientationAndCanonicalRanges) {
    std::vector<std::array<double, 3>> grid = euler_grid();
    grid.push_back({-0.5, 0.7, -2.0});  // out-of-range input angles
    grid.push_back({7.0, 1.0, 0.1});
    for (const auto& eu : grid) {
        const std::array<float, 3> ef = {static_cast<float>(eu[0]), static_cast<float>(eu[1]), static_cast<float>(eu[2])};
        const std::array<float, 4> q = rotations::eu2qu(ef);
        for (const std::array<float, 4>& qq : {q, std::array<float, 4>{-q[0], -q[1], -q[2], -q[3]}}) {
            const std::array<float, 3> back = rotations::qu2eu(qq);
            const Eigen::Matrix3d g0 = rotations::eu2om_d({ef[0], ef[1], ef[2]});
            const Eigen::Matrix3d g1 = rotations::eu2om_d({back[0], back[1], back[2]});
            EXPECT_LT((g0 - g1).cwiseAbs().maxCoeff(), 2e-6) << eu[0] << " " << eu[1] << " " << eu[2];
            EXPECT_GE(back[0], 0.0f);
            EXPECT_LT(back[0], static_cast<float>(2 * pi));
            EXPECT_GE(back[1], 0.0f);
            EXPECT_LE(back[1], static_cast<float>(pi));
            EXPECT_GE(back[2], 0.0f);
            EXPECT_LT(back[2], static_cast<float>(2 * pi));
        }
    }
}

TEST(Qu2eu, DegeneratePolarAngles) {
    // Phi = 0: only phi1 + phi2 is defined; it goes to phi1. Phi = pi: only phi1 - phi2, also to phi1.
    const std::array<float, 3> a = rotations::qu2eu(rotations::eu2qu({0.5f, 0.0f, 0.7f}));
    EXPECT_NEAR(a[0], 1.2f, 1e-6);
    EXPECT_EQ(a[1], 0.0f);
    EXPECT_EQ(a[2], 0.0f);
    const std::array<float, 3> b = rotations::qu2eu(rotations::eu2qu({2.0f, static_cast<float>(pi), 0.5f}));
    EXPECT_NEAR(b[0], 1.5f, 1e-6);
    EXPECT_EQ(b[1], static_cast<float>(pi));
    EXPECT_EQ(b[2], 0.0f);
    // Identity quaternion.
    const std::array<float, 3> c = rotations::qu2eu({1.0f, 0.0f, 0.0f, 0.0f});
    EXPECT_EQ(c[0], 0.0f);
    EXPECT_EQ(c[1], 0.0f);
    EXPECT_EQ(c[2], 0.0f);
}

TEST(Om2ax, KnownRotationsAndSignConvention) {
    // Passive rotation about +z by 0.3: the frame turns by +0.3 about +z.
    const std::array<double, 4> a = rotations::om2ax_d(rotations::eu2om_d({0.3, 0.0, 0.0}));
    EXPECT_NEAR(a[0], 0.0, 1e-15);
    EXPECT_NEAR(a[1], 0.0, 1e-15);
    EXPECT_NEAR(a[2], 1.0, 1e-15);
    EXPECT_NEAR(a[3], 0.3, 1e-15);
    // Phi alone turns the frame about +x.
    const std::array<double, 4> b = rotations::om2ax_d(rotations::eu2om_d({0.0, 1.1, 0.0}));
    EXPECT_NEAR(b[0], 1.0, 1e-15);
    EXPECT_NEAR(b[3], 1.1, 1e-15);
    // Identity: angle 0.
    EXPECT_EQ(rotations::om2ax_d(Eigen::Matrix3d::Identity())[3], 0.0);
    // Half turn about (1, 1, 0)/sqrt 2 (axis sign free at pi).
    Eigen::Matrix3d h;
    h << 0, 1, 0, 1, 0, 0, 0, 0, -1;
    const std::array<double, 4> c = rotations::om2ax_d(h);
    EXPECT_NEAR(c[3], pi, 1e-15);
    EXPECT_NEAR(std::abs(c[0]), std::sqrt(0.5), 1e-15);
    EXPECT_NEAR(c[0], c[1], 1e-15);
    EXPECT_NEAR(c[2], 0.0, 1e-15);
}

TEST(Om2ax, RoundTripThroughRodriguesIncludingNearZeroAndNearPi) {
    const Eigen::Vector3d axes[] = {Eigen::Vector3d(1, 2, 3).normalized(), Eigen::Vector3d(-0.3, 0.1, -0.9).normalized(),
                                    Eigen::Vector3d(0, -1, 0)};
    for (const Eigen::Vector3d& n : axes) {
        for (double w : {1e-9, 1e-4, 0.5, 2.0, 3.0, pi - 1e-6}) {
            const std::array<double, 4> ax = rotations::om2ax_d(ax2om(n, w));
            EXPECT_NEAR(ax[3], w, 1e-9 * std::max(1.0, w)) << w;
            const Eigen::Vector3d m(ax[0], ax[1], ax[2]);
            EXPECT_NEAR(m.norm(), 1.0, 1e-14);
            if (w > 1e-6) {
                EXPECT_LT((m - n).norm(), 1e-7) << w;
            }
        }
    }
    // The angle agrees with the quaternion's: omega = 2 acos(q0).
    for (const auto& eu : euler_grid()) {
        const std::array<float, 3> ef = {static_cast<float>(eu[0]), static_cast<float>(eu[1]), static_cast<float>(eu[2])};
        const std::array<float, 4> q = rotations::eu2qu(ef);
        const std::array<double, 4> ax = rotations::om2ax_d(rotations::eu2om_d({ef[0], ef[1], ef[2]}));
        EXPECT_NEAR(ax[3], 2 * std::acos(std::min(1.0f, q[0])), 2e-3);  // acos is steep near q0 = 1
        if (ax[3] > 0.1 && ax[3] < pi - 0.1) {
            const double s = std::sin(ax[3] / 2);
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(ax[i] * s, q[i + 1], 1e-6);
        }
    }
}

TEST(PolarDecomposition, RecoversRotationAndStretch) {
    const Eigen::Matrix3d R = rotations::eu2om_d({0.4, 1.3, 2.2});
    Eigen::Matrix3d S;
    S << 1.02, 0.003, -0.01, 0.003, 0.97, 0.02, -0.01, 0.02, 1.05;
    Eigen::Matrix3d Rf, Sf;
    math::getpolardecomposition(R * S, Rf, Sf);
    EXPECT_LT((Rf - R).cwiseAbs().maxCoeff(), 1e-14);
    EXPECT_LT((Sf - S).cwiseAbs().maxCoeff(), 1e-14);
    EXPECT_EQ(Sf, Sf.transpose());
    // A pure stretch keeps R = I; a pure rotation keeps S = I.
    math::getpolardecomposition(S, Rf, Sf);
    EXPECT_TRUE(Rf.isApprox(Eigen::Matrix3d::Identity(), 1e-14));
    math::getpolardecomposition(R, Rf, Sf);
    EXPECT_TRUE(Sf.isApprox(Eigen::Matrix3d::Identity(), 1e-14));
}

TEST(PolarDecomposition, SmallRotationAboutThirdAxis) {
    // F(1,1) = F(2,2) = cos a, F(2,1) = sin a, F(1,2) = -sin a: S = I and, with the axis convention above,
    // axis -z and angle a, so omega * az = -a in w(1,2).
    const double a = 2e-3;
    Eigen::Matrix3d F;
    F << std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1;
    Eigen::Matrix3d R, S;
    math::getpolardecomposition(F, R, S);
    EXPECT_LT((S - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff(), 1e-15);
    const std::array<double, 4> ax = rotations::om2ax_d(R);
    EXPECT_NEAR(ax[3] * ax[2], -a, 1e-15);
    EXPECT_NEAR(ax[0], 0.0, 1e-12);
    EXPECT_NEAR(ax[1], 0.0, 1e-12);
}
