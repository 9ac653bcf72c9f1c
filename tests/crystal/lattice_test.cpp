// Vector operations between direct, reciprocal and Cartesian space in a triclinic cell: frame, round
// trips, integer g.r, cross products and lengths against geometric truths.
#include "cells.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include "support/expect_error.hpp"

namespace {

// A general triclinic cell (nm, degrees), space group P1.
crystal::UNITCELL triclinic() { return testcells::make(0.52, 0.61, 0.73, 71.0, 82.0, 104.0, 1, {{14, 0, 0, 0}}); }

double deg(double rad) { return rad * 180.0 / std::numbers::pi; }

TEST(Lattice, FrameHasXAlongAAndZAlongCStar)
{
    const crystal::UNITCELL cell = triclinic();
    const Eigen::Vector3d a = cell.dsm.col(0), b = cell.dsm.col(1), c = cell.dsm.col(2);
    EXPECT_NEAR(a.norm(), 0.52, 1e-12);
    EXPECT_NEAR(b.norm(), 0.61, 1e-12);
    EXPECT_NEAR(c.norm(), 0.73, 1e-12);
    EXPECT_NEAR(deg(std::acos(b.dot(c) / (b.norm() * c.norm()))), 71.0, 1e-9);
    EXPECT_NEAR(deg(std::acos(a.dot(c) / (a.norm() * c.norm()))), 82.0, 1e-9);
    EXPECT_NEAR(deg(std::acos(a.dot(b) / (a.norm() * b.norm()))), 104.0, 1e-9);
    // a along +x; c* (perpendicular to a and b) along +z.
    EXPECT_NEAR(a.normalized().x(), 1.0, 1e-15);
    const Eigen::Vector3d cstar = cell.rsm.col(2);
    EXPECT_NEAR(cstar.normalized().z(), 1.0, 1e-14);
    // Right-handed, volume from the triple product, reciprocity a_i . b*_j = delta_ij.
    EXPECT_NEAR(a.cross(b).dot(c), cell.vol, 1e-14);
    EXPECT_TRUE((cell.dsm.transpose() * cell.rsm).isApprox(Eigen::Matrix3d::Identity(), 1e-13));
    EXPECT_TRUE((cell.dmt * cell.rmt).isApprox(Eigen::Matrix3d::Identity(), 1e-13));
}

TEST(Lattice, RoundTripsBetweenSpaces)
{
    const crystal::UNITCELL cell = triclinic();
    const std::vector<Eigen::Vector3d> vectors = {{1, 0, 0}, {0, 0, 1}, {1, -2, 3}, {0.25, 0.5, -0.75}, {-3, 7, 2}};
    const char* paths[][2] = {{"d", "c"}, {"r", "c"}, {"d", "r"}, {"c", "d"}, {"c", "r"}};
    for (const auto& v : vectors) {
        for (const auto& p : paths) {
            const Eigen::Vector3d there = crystal::transspace(cell, v, p[0], p[1]);
            const Eigen::Vector3d back = crystal::transspace(cell, there, p[1], p[0]);
            EXPECT_LT((back - v).norm(), 1e-12 * (1.0 + v.norm())) << p[0] << " -> " << p[1] << " -> " << p[0];
            // Length is the same whichever space it is measured in.
            EXPECT_NEAR(crystal::calclength(cell, there, p[1]), crystal::calclength(cell, v, p[0]), 1e-12);
        }
    }
}

TEST(Lattice, PlaneIndicesDotLatticeVectorsAreIntegers)
{
    const crystal::UNITCELL cell = triclinic();
    for (int h = -2; h <= 2; ++h) {
        for (int u = -2; u <= 3; ++u) {
            const Eigen::Vector3d g(h, 1 - h, 2), r(u, 2, -1 - u);
            const Eigen::Vector3d gc = crystal::transspace(cell, g, "r", "c");
            const Eigen::Vector3d rc = crystal::transspace(cell, r, "d", "c");
            EXPECT_NEAR(gc.dot(rc), h * u + 2 * (1 - h) - 2 * (1 + u), 1e-12);
        }
    }
}

TEST(Lattice, CrossProductsFollowTheLatticeGeometry)
{
    const crystal::UNITCELL cell = triclinic();
    const Eigen::Vector3d a(1, 0, 0), b(0, 1, 0), c(0, 0, 1);
    // a x b = V c*: in reciprocal components (0, 0, V); with iv set, the zone-law index form (0, 0, 1).
    EXPECT_LT((crystal::calccross(cell, a, b, "d", "r") - Eigen::Vector3d(0, 0, cell.vol)).norm(), 1e-14);
    EXPECT_LT((crystal::calccross(cell, a, b, "d", "r", 1) - c).norm(), 1e-12);
    // a* x b* = c / V.
    EXPECT_LT((crystal::calccross(cell, a, b, "r", "d", 1) - c).norm(), 1e-12);
    // Zone law: the plane through [1 -2 3] and [2 1 0] has indices [1 -2 3] x [2 1 0] = (-3 6 5).
    EXPECT_LT((crystal::calccross(cell, {1, -2, 3}, {2, 1, 0}, "d", "r", 1) - Eigen::Vector3d(-3, 6, 5)).norm(),
              1e-12);
    // |a x b| = a b sin(gamma), Cartesian result perpendicular to both inputs.
    const Eigen::Vector3d p(0.3, -1.2, 0.7), q(-0.4, 0.5, 2.0);
    const Eigen::Vector3d pc = crystal::transspace(cell, p, "d", "c"), qc = crystal::transspace(cell, q, "d", "c");
    const Eigen::Vector3d x = crystal::calccross(cell, p, q, "d", "c");
    EXPECT_NEAR(x.dot(pc), 0.0, 1e-12);
    EXPECT_NEAR(x.dot(qc), 0.0, 1e-12);
    const double sine = std::sqrt(1.0 - std::pow(pc.dot(qc) / (pc.norm() * qc.norm()), 2));
    EXPECT_NEAR(x.norm(), pc.norm() * qc.norm() * sine, 1e-12);
    EXPECT_GT(x.dot(pc.cross(qc)), 0.0);  // right-handed
}

TEST(Lattice, SinglePrecisionFormsAgreeWithDouble)
{
    const crystal::UNITCELL cell = triclinic();
    const std::array<float, 3> u{1.0f, 2.0f, -1.0f}, g{0.0f, 1.0f, 1.0f};
    std::array<float, 3> uc{}, gc{}, x{};
    crystal::transspacesingle(cell, u, uc, "d", "c");
    crystal::transspacesingle(cell, g, gc, "r", "c");
    EXPECT_NEAR(crystal::calcdotsingle(cell, gc, uc, "c"), 1.0f, 1e-6f);  // 0*1 + 1*2 + 1*(-1)
    crystal::calccrosssingle(cell, uc, gc, x, "c", "c", 0);
    const Eigen::Vector3d xd = crystal::calccross(cell, {1, 2, -1}, crystal::transspace(cell, {0, 1, 1}, "r", "d"), "d", "c");
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(x[static_cast<std::size_t>(i)], xd[i], 1e-5);
    std::array<float, 3> n = u;
    crystal::normvecsingle(cell, n, "d");
    EXPECT_NEAR(crystal::calclengthsingle(cell, n, "d"), 1.0f, 1e-6f);
    std::array<float, 3> zero{0.0f, 0.0f, 0.0f};
    crystal::normvecsingle(cell, zero, "c");
    EXPECT_EQ(zero, (std::array<float, 3>{0.0f, 0.0f, 0.0f}));
}

TEST(LatticeErrors, UnknownSpaceOrImpossibleCellEndsTheRun)
{
    const crystal::UNITCELL cell = triclinic();
    EXPECT_ERROR(crystal::transspace(cell, {1, 0, 0}, "q", "c"), 1, "unknown space 'q'");
    crystal::UNITCELL bad;
    bad.fname = "bad.cif";
    bad.a = bad.b = bad.c = 0.3;
    bad.alpha = bad.beta = bad.gamma = 130.0;  // the three angles cannot close a cell
    EXPECT_ERROR(crystal::calcmatrices(bad), 1, "impossible unit cell in bad.cif");
}

}  // namespace
