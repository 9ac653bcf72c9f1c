// The building blocks of the HREBSD analysis checked against hand-worked values: the ROI layout, the
// stiffness matrix, the pattern image, the pattern-centre correction and the strain and lattice rotation
// tensors of known deformation gradients.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "hrebsd/phases/MasterSubroutine.hpp"

using namespace kxhrebsd;

namespace {

TEST(ROILayout, CircleOf20AroundTheMiddlePlusTheMiddle)
{
    // 640 x 640 pattern, radius 200: ROIs 15 and 20 fall one pixel low because cos(3 pi / 2) and sin(2 pi) of
    // the double-precision angles are slightly negative.
    const ROILayout r = PlaceROIs(640, 640, 21, 200, 300.0f, 250.0f, 500.0f);
    struct Expected { int k, x, y; };
    for (const Expected e : {Expected{1, 510, 381}, {5, 320, 520}, {10, 120, 320}, {15, 319, 120}, {20, 520, 319},
                             {21, 320, 320}}) {
        EXPECT_EQ(r.x(e.k), e.x) << "ROI " << e.k;
        EXPECT_EQ(r.y(e.k), e.y) << "ROI " << e.k;
        // Vector from the pattern centre: x right, y up (row ny - pcy is the centre), z = L.
        EXPECT_FLOAT_EQ(r.vectors[3 * (e.k - 1)], e.x - 300.0f);
        EXPECT_FLOAT_EQ(r.vectors[3 * (e.k - 1) + 1], (640.0f - 250.0f) - e.y);
        EXPECT_FLOAT_EQ(r.vectors[3 * (e.k - 1) + 2], 500.0f);
    }
    const ROILayout one = PlaceROIs(61, 40, 1, 200, 0.0f, 0.0f, 1.0f);
    EXPECT_EQ(one.x(1), 30);
    EXPECT_EQ(one.y(1), 20);
}

TEST(Stiffness, CubicHexagonalAndUndefinedStructures)
{
    HREBSDNameListType enl;
    enl.c11 = 200.0f;
    enl.c12 = 100.0f;
    enl.c44 = 40.0f;
    enl.c33 = 180.0f;
    enl.c13 = 70.0f;
    auto C = [](const std::array<float, 36>& m, int i, int j) { return m[(i - 1) + 6 * (j - 1)]; };

    enl.crystalstructure = "cub";
    const auto cub = BuildStiffness(enl);
    EXPECT_EQ(C(cub, 3, 3), 200.0f);
    EXPECT_EQ(C(cub, 1, 3), 100.0f);
    EXPECT_EQ(C(cub, 3, 2), 100.0f);
    EXPECT_EQ(C(cub, 6, 6), 40.0f);
    EXPECT_EQ(C(cub, 4, 4), 40.0f);

    enl.crystalstructure = "hex";
    const auto hex = BuildStiffness(enl);
    EXPECT_EQ(C(hex, 3, 3), 180.0f);
    EXPECT_EQ(C(hex, 2, 3), 70.0f);
    EXPECT_EQ(C(hex, 6, 6), 50.0f);  // (c11 - c12) / 2
    EXPECT_EQ(C(hex, 1, 1), 200.0f);
    EXPECT_EQ(C(hex, 2, 1), 100.0f);

    // Case matters: "Cub" is not a known structure; six entries stay 0 and the analysis goes on.
    enl.crystalstructure = "Cub";
    testing::internal::CaptureStdout();
    const auto undef = BuildStiffness(enl);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Undefined crystal structure for HREBSD\n");
    for (auto [i, j] : {std::pair{3, 3}, {1, 3}, {2, 3}, {3, 1}, {3, 2}, {6, 6}}) EXPECT_EQ(C(undef, i, j), 0.0f);
    EXPECT_EQ(C(undef, 1, 1), 200.0f);
    EXPECT_EQ(C(undef, 5, 5), 40.0f);
}

TEST(PatternImage, RowsOfTheFileBecomeRowsOfTheImage)
{
    // 3 columns x 2 rows, read row after row: image(r, c) = linear((r - 1) * nx + c), row index fastest.
    const float linear[6] = {1, 2, 3, 4, 5, 6};
    float image[6];
    PatternToImage(linear, 3, 2, image);
    const float expected[6] = {1, 4, 2, 5, 3, 6};
    for (int e = 0; e < 6; ++e) EXPECT_EQ(image[e], expected[e]);
}

TEST(PatternCentreCorrection, ScanOffsetsFromTheReference)
{
    HREBSDNameListType enl;
    enl.scanwidth = 10;
    enl.refx = 0;
    enl.refy = 0;
    enl.stepsize = 1.5f;
    enl.pixelsize = 50.0f;
    enl.pcl = 400.0f;
    const int nx = 480, ny = 480, xk = 392, yk = 289;

    // The reference itself: no correction.
    float sx = 0.25f, sy = -0.5f;
    PatternCentreCorrection(enl, nx, ny, 0, xk, yk, sx, sy);
    EXPECT_EQ(sx, 0.25f);
    EXPECT_EQ(sy, -0.5f);

    // Pattern 10 (p = 9): scan row 0, column 9. A pure column offset moves the pattern by dx / pixel size.
    sx = 0.25f;
    sy = -0.5f;
    PatternCentreCorrection(enl, nx, ny, 9, xk, yk, sx, sy);
    EXPECT_NEAR(sx, 0.25 + 9 * 1.5 / 50.0, 1e-6);
    EXPECT_EQ(sy, -0.5f);

    // Pattern 11 (p = 10): scan row 1, column 0; the row offset acts through the 20 degree geometry.
    sx = 0.0f;
    sy = 0.0f;
    PatternCentreCorrection(enl, nx, ny, 10, xk, yk, sx, sy);
    const double dy = 1.5e-6, pix = 50e-6, s = 0.3420197, c = 0.9396928;
    EXPECT_NEAR(sy, -(dy / pix) * (c - ((ny / 2) - (ny - yk)) * s / 400.0), 1e-6);
    EXPECT_NEAR(sx, -(dy * s * ((nx / 2) - xk) / 400.0) / pix, 1e-6);
}

// Strain and lattice rotation against the small-deformation truth: e = sym(Fs) - I and w = antisym(Fs), with
// Fs = Q F Q^T; these hold to second order in the deformation.
struct DeformationCase {
    const char* name;
    double tiltdeg;
    Eigen::Matrix3d F;
};

TEST(StrainAndRotation, SmallDeformationsInTheSampleFrame)
{
    const double a = 1e-3;
    Eigen::Matrix3d rotz;
    rotz << std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1;
    Eigen::Matrix3d general;
    general << 1.0012, -0.0009, 0.0004, 0.0011, 0.9994, 0.0013, -0.0002, -0.0005, 1.0008;
    const std::vector<DeformationCase> cases = {
        {"identity", 70.0, Eigen::Matrix3d::Identity()},
        {"stretch along x, no tilt", 0.0, Eigen::Vector3d(1.001, 1.0, 1.0).asDiagonal()},
        {"rotation about z, no tilt", 0.0, rotz},
        {"rotation about z, tilted", 70.0, rotz},
        {"general, tilted", 70.0, general},
    };
    for (const auto& tc : cases) {
        const double t = -tc.tiltdeg * M_PI / 180.0;
        Eigen::Matrix3d Q;
        Q << 1, 0, 0, 0, std::cos(t), std::sin(t), 0, -std::sin(t), std::cos(t);
        Eigen::Matrix3d w, e;
        StrainAndRotation(tc.F, Q, w, e);
        const Eigen::Matrix3d Fs = Q * tc.F * Q.transpose();
        const Eigen::Matrix3d e_true = 0.5 * (Fs + Fs.transpose()) - Eigen::Matrix3d::Identity();
        const Eigen::Matrix3d w_true = 0.5 * (Fs - Fs.transpose());
        EXPECT_LT((e - e_true).cwiseAbs().maxCoeff(), 5e-6) << tc.name << "\n" << e;
        EXPECT_LT((w - w_true).cwiseAbs().maxCoeff(), 5e-6) << tc.name << "\n" << w;
        EXPECT_EQ(e, e.transpose()) << tc.name;
        EXPECT_EQ(w, Eigen::Matrix3d(-w.transpose())) << tc.name;
    }
    // The exact cases.
    Eigen::Matrix3d w, e;
    StrainAndRotation(Eigen::Vector3d(1.001, 1.0, 1.0).asDiagonal(), Eigen::Matrix3d::Identity(), w, e);
    EXPECT_NEAR(e(0, 0), 0.001, 1e-15);
    EXPECT_EQ(w, Eigen::Matrix3d::Zero());
    StrainAndRotation(rotz, Eigen::Matrix3d::Identity(), w, e);
    EXPECT_NEAR(w(0, 1), -a, 1e-12);  // omega * az, az = -1 for this sense of rotation
    EXPECT_NEAR(w(1, 0), a, 1e-12);
}

}  // namespace
