// The Merson integration of the column equations: the perfect crystal against the closed-form Pendellosung
// with absorption, an absorbing foil never gaining intensity, the invariant |det M| = 1 through a dislocation's
// field, the no-op call; and the lateral positions of image rows moved out of the core bands.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

#include "hh4/phases/HHComputeImages.hpp"
#include "hh4_run.hpp"
#include "korvexlib/hhmod.hpp"
#include "support/expect_error.hpp"

namespace {

using cd = std::complex<double>;
constexpr double kPi = std::numbers::pi;

hhmod::HHColumnState perfect_record(double w, double A)
{
    hhmod::HHColumnState hh;
    hh[16] = float(w);
    hh[17] = float(2 * w);
    hh[29] = 1000.0f;
    hh[71] = 1e-4f;
    hh[121] = float(A);
    hh[63] = 1.0f;
    hh[69] = 1.0f;
    return hh;
}

cd amp(const hhmod::HHColumnState& hh, int at) { return {hh[at], hh[at + 1]}; }

TEST(ColumnIntegration, ClosedFormReproducesReferenceTable)
{
    struct Row {
        double t, w, A, bf, df;
    };
    for (const Row& r : {Row{1.0, 0, 0, 1.0, 0.0}, Row{0.5, 0, 0, 0.0, 1.0}, Row{0.25, 0, 0, 0.5, 0.5},
                         Row{1.0, 1, 0, 0.535446, 0.464554}, Row{3.2, 0, 0.1, 0.275172, 0.233793},
                         Row{3.2, 0.5, 0.1, 0.378940, 0.215258}, Row{3.2, -0.5, 0.1, 0.024284, 0.215258},
                         Row{5.0, 0, 0.1, 0.272074, 0.228860}}) {
        const hh4test::Propagator p = hh4test::perfect(r.w, r.A, kPi * r.t);
        EXPECT_NEAR(std::norm(p.p11), r.bf, 2e-6) << "t " << r.t << " w " << r.w;
        EXPECT_NEAR(std::norm(p.p21), r.df, 2e-6) << "t " << r.t << " w " << r.w;
    }
}

// Perfect crystal at the program's tolerance 1e-4: both columns of the solution matrix equal the closed form,
// intensities within 1e-2.
TEST(ColumnIntegration, PerfectCrystalEqualsPendellosung)
{
    for (double w : {-1.5, -0.5, 0.0, 0.3, 1.0, 2.0})
        for (double A : {0.0, 0.05, 0.1})
            for (double t : {0.7, 3.2, 5.0}) {
                hhmod::HHColumnState hh = perfect_record(w, A);
                hh[62] = float(kPi * t);
                hhmod::rkm(hh);
                EXPECT_EQ(hh[61], hh[62]);
                const hh4test::Propagator p = hh4test::perfect(w, A, double(hh[62]));
                const double want[4] = {std::norm(p.p11), std::norm(p.p21), std::norm(p.p12), std::norm(p.p22)};
                for (int k = 0; k < 4; ++k) {
                    const double got = std::norm(amp(hh, 63 + 2 * k));
                    EXPECT_NEAR(got, want[k], 1e-2 * std::max(1.0, want[k]))
                        << "w " << w << " A " << A << " t " << t << " component " << k;
                }
                EXPECT_GT(hh.n, 0);
            }
}

// With the mean absorption equal to the anomalous one the foil only absorbs: at w = 0 the two Bloch waves
// (1, 1) and (1, -1) decay as exp(-2 A zeta) and not at all, so a perfect foil transmits BF + DF =
// (1 + exp(-4 A zeta)) / 2, also 20 and 60 extinction distances thick; off the Bragg condition and through a
// dislocation's core BF + DF stays at or below 1 at every depth.
TEST(ColumnIntegration, AbsorbingFoilNeverGainsIntensity)
{
    for (double A : {0.053, 0.1})
        for (double t : {4.0, 20.0, 60.0}) {
            hhmod::HHColumnState hh = perfect_record(0.0, A);
            hh[62] = float(kPi * t);
            hhmod::rkm(hh);
            const double zeta = double(hh[62]);
            EXPECT_NEAR(std::norm(amp(hh, 63)) + std::norm(amp(hh, 65)), (1.0 + std::exp(-4.0 * A * zeta)) / 2.0, 1e-3)
                << "A " << A << " t " << t;
        }
    for (double w : {-0.7, 0.0, 0.4}) {
        hhmod::HHColumnState hh = perfect_record(w, 0.053);
        hh[1] = 1.0f;  // the screw of DeterminantAndNoOpCall
        hh[13] = 1.0f;
        hh[29] = 0.05f;
        hh[61] = -8.0f;
        for (float z = -7.5f; z <= 8.0f; z += 0.5f) {
            hh[62] = z;
            hhmod::rkm(hh);
            EXPECT_LE(std::norm(amp(hh, 63)) + std::norm(amp(hh, 65)), 1.0 + 1e-4) << "w " << w << " depth " << z;
        }
    }
}

// Through a screw dislocation's core region without absorption the determinant of M keeps modulus 1, and a
// call with the target at the current depth changes nothing.
TEST(ColumnIntegration, DeterminantAndNoOpCall)
{
    hhmod::HHColumnState hh = perfect_record(0.7, 0.0);
    hh[1] = 1.0f;              // screw, g.b = 1: 2 beta' = X / (X^2 + zeta^2)
    hh[9] = 0.0f;
    hh[13] = 1.0f;             // p_2 = i
    hh[29] = 0.05f;            // a column passing close to the core
    hh[61] = -8.0f;
    hh[62] = 8.0f;
    hhmod::rkm(hh);
    const cd det = amp(hh, 63) * amp(hh, 69) - amp(hh, 65) * amp(hh, 67);
    EXPECT_NEAR(std::abs(det), 1.0, 1e-3);
    EXPECT_GT(hh[122], 0.0f) << "steps were refused near the core";

    const hhmod::HHColumnState before = hh;
    hhmod::rkm(hh);
    EXPECT_EQ(hh.r, before.r);
    EXPECT_EQ(hh.n, before.n);
}

// Rows at x (nrows = 2, row 2, pixel step 2x) near the four cores +-a, +-b with core radius c1.
float moved(float x, float a, float b, float c1) { return kxhh4::HHRowPosition(2, 2, 2.0f * x, a, b, c1, 2.0f * c1); }

TEST(RowPosition, RowsLeaveTheCoreBands)
{
    struct Case {
        float a, b, c1, x, expect;
    };
    for (const Case& c : {Case{-1, 3, 0.5f, 1.2f, 1.5f},   // four separate bands
                          Case{-1, 3, 0.5f, 2.0f, 2.0f},
                          Case{1, 3, 0.5f, 2.8f, 2.5f},    // middle bands overlap
                          Case{1, 3, 0.5f, 1.1f, 1.1f},
                          Case{1, 3, 0.5f, -0.9f, -0.9f},
                          Case{-0.4f, 0.8f, 0.5f, 0.9f, 1.3f},  // one band [-1.3, 1.3]
                          Case{0, 0, 0.5f, 0.2f, 0.5f},   // all cores at the origin
                          Case{0, 0, 0.5f, -0.2f, -0.5f}})
        EXPECT_FLOAT_EQ(moved(c.x, c.a, c.b, c.c1), c.expect) << "a " << c.a << " b " << c.b << " x " << c.x;
}

TEST(RowPosition, RowTooFarInsideTheBandEndsTheRun)
{
    testing::internal::CaptureStdout();
    EXPECT_ERROR(moved(0.1f, -0.4f, 0.8f, 0.5f), 1, "^$");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              " DISLOCATIONS TOO CLOSE TOGETHER FOR COLUMN TO BE MOVED MEANINGFULLY \n");
}

}  // namespace
