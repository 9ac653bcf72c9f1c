// The convergence cone of the STEM-DCI probe on the host: directions, padding, incident wave, index
// differences, diagonal terms and the progress rule of the scan.
#include "gamma/phases/HostSetup.hpp"
#include "gamma/phases/STEMBeamDirections.hpp"
#include "gamma/phases/STEMProbeScan.hpp"

#include "GammaCells.hpp"

#include "korvexhdflib/crystalfiles.hpp"
#include "korvexlib/diffraction.hpp"
#include "korvexlib/quaternions.hpp"
#include "korvexlib/rotations.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

namespace {

using kxgamma::STEMDirectionData;

const crystal::UNITCELL& GammaPrime()
{
    static const crystal::UNITCELL cell = [] {
        crystal::UNITCELL c;
        diffraction::DYNTYPE dyn;
        diffraction::ReflectionRecord rlp;
        initializershdf::initialize_cell(c, dyn, rlp, std::string(KX_SOURCE_DIR) + "/examples/crystals/Ni3Al.cif",
                                         0.1f, 200.0f, 0);
        return c;
    }();
    return cell;
}

// n reflections: (000) and then a few low-index ones, repeated cyclically when n is large (only the
// layout is looked at, not the physics).
std::vector<int32_t> Indices(int32_t n)
{
    static const int32_t base[][3] = {{0, 0, 0},  {2, 0, 0},  {-2, 0, 0}, {0, 2, 0}, {0, -2, 0}, {2, 2, 0},
                                      {-2, 2, 0}, {1, 0, 0},  {0, 1, 0},  {1, 1, 0}, {-1, 0, 0}, {0, -1, 0},
                                      {1, -1, 0}, {-1, 1, 0}, {2, -2, 0}, {-2, -2, 0}, {3, 1, 0}};
    std::vector<int32_t> hkl;
    for (int32_t g = 0; g < n; ++g)
        for (int c = 0; c < 3; ++c) hkl.push_back(base[g % 17][c]);
    return hkl;
}

// The cone data of the reflections hkl (3 x n); mats receives the single-precision gamma' coupling.
STEMDirectionData DirectionsOf(const std::vector<int32_t>& hkl, float convergence,
                               const std::array<float, 3>& euler = {0.0f, 0.0f, 0.0f},
                               kxgamma::STEMMatrices* matsout = nullptr)
{
    const auto n = static_cast<int32_t>(hkl.size() / 3);
    const std::array<float, 4> q = rotations::eu2qu(euler);
    const std::array<float, 3> k0 = quaternions::quat_lp(quaternions::quat_conjg(q), {0.0f, 0.0f, 1.0f});
    kxgamma::STEMMatrices mats;
    mats.n = n;
    mats.Np = kxgamma::PaddedOrder(n);
    mats.A_gp_offdiag.assign(static_cast<std::size_t>(n) * n, {0.0, 0.0});
    for (int32_t j = 0; j < n; ++j)
        for (int32_t i = 0; i < n; ++i)
            if (i != j) mats.A_gp_offdiag[static_cast<std::size_t>(j) * n + i] = {0.01 * (i + 1), -0.02 * (j + 1)};
    STEMDirectionData d = kxgamma::STEMBeamDirections(GammaPrime(), hkl, q, k0, convergence, mats);
    if (matsout != nullptr) *matsout = mats;
    return d;
}

STEMDirectionData Directions(int32_t n, float convergence, const std::array<float, 3>& euler = {0.0f, 0.0f, 0.0f},
                             kxgamma::STEMMatrices* matsout = nullptr)
{
    return DirectionsOf(Indices(n), convergence, euler, matsout);
}

// The disc holds the 317 tilt pairs (i, j) with i^2 + j^2 <= 100; every wave vector has length 1/lambda and
// makes the angle atan(t sqrt(i^2 + j^2) / 10) with the central beam, t = tan(convergence).
TEST(STEMDirections, ConeGeometry)
{
    const float convergence = 8.0f;
    const STEMDirectionData d = Directions(3, convergence, {0.3f, 0.2f, 0.1f});
    ASSERT_EQ(d.numk, 317);
    EXPECT_EQ(d.Nk, 320);
    ASSERT_EQ(d.klist.size(), 3u * 441u);
    for (std::size_t c = 3 * 317; c < d.klist.size(); ++c) EXPECT_EQ(d.klist[c], 0.0f) << c;

    const crystal::UNITCELL& cell = GammaPrime();
    auto vec = [&](int m) {
        return Eigen::Vector3d(d.klist[3 * m], d.klist[3 * m + 1], d.klist[3 * m + 2]);
    };
    const Eigen::Vector3d centre = vec(158);  // direction 159: i = j = 0
    const double t = std::tan(convergence / 1000.0);
    int m = 0;
    for (int i = -10; i <= 10; ++i)
        for (int j = -10; j <= 10; ++j) {
            if (i * i + j * j > 100) continue;
            const Eigen::Vector3d k = vec(m);
            EXPECT_NEAR(crystal::calclength(cell, k, "r") * cell.mLambda, 1.0, 1e-6) << m;
            const double cosang = crystal::calcdot(cell, k, centre, "r") /
                                  (crystal::calclength(cell, k, "r") * crystal::calclength(cell, centre, "r"));
            EXPECT_NEAR(std::acos(std::min(1.0, cosang)), std::atan(t * std::hypot(i, j) / 10.0), 2e-5) << m;
            ++m;
        }
    // The central direction is k0 / lambda.
    const std::array<float, 4> q = rotations::eu2qu({0.3f, 0.2f, 0.1f});
    const std::array<float, 3> k0 = quaternions::quat_lp(quaternions::quat_conjg(q), {0.0f, 0.0f, 1.0f});
    const Eigen::Vector3d k0r =
        crystal::transspace(cell, Eigen::Vector3d(k0[0], k0[1], k0[2]) / cell.mLambda, "c", "r");
    EXPECT_NEAR((centre - k0r).norm(), 0.0, 1e-4);
}

// At Euler angles 0 the microscope frame is the crystal frame: direction m of the disc, tilt pair (i, j) in the
// order i = -10 .. 10 (outer), j = -10 .. 10 (inner), has the wave vector (i t/10, j t/10, 1) / |.| / lambda.
// Every node's excitation error is that of its reflection for its own direction's wave vector.
TEST(STEMDirections, KlistFollowsTheTiltOrder)
{
    const float convergence = 20.0f;
    const std::vector<int32_t> hkl = {0, 0, 0, 2, 0, 0, 0, 2, 0, 1, -1, 0, 1, 1, 1};
    const int32_t n = 5;
    const STEMDirectionData d = DirectionsOf(hkl, convergence);
    ASSERT_EQ(d.numk, 317);
    const crystal::UNITCELL& cell = GammaPrime();
    const double t = std::tan(convergence / 1000.0);
    const auto column = [&](int m) {  // m from 1
        return Eigen::Vector3d(d.klist[3 * (m - 1)], d.klist[3 * (m - 1) + 1], d.klist[3 * (m - 1) + 2]);
    };
    struct Tilt {
        int m, i, j;
    };
    // The first column is (-10, 0); the second starts the row i = -9 at j = -4 (81 + 16 <= 100 < 81 + 25); that
    // row ends at (-9, 4) in column 10; the centre is column 159 and (10, 0) the last.
    for (const Tilt& c : {Tilt{1, -10, 0}, Tilt{2, -9, -4}, Tilt{10, -9, 4}, Tilt{11, -8, -6}, Tilt{159, 0, 0},
                          Tilt{316, 9, 4}, Tilt{317, 10, 0}}) {
        const Eigen::Vector3d dir = Eigen::Vector3d(c.i * t / 10.0, c.j * t / 10.0, 1.0).normalized();
        const Eigen::Vector3d expected = crystal::transspace(cell, dir / cell.mLambda, "c", "r");
        EXPECT_LT((column(c.m) - expected).norm(), 1e-5 * expected.norm())
            << "column " << c.m << " (" << c.i << ", " << c.j << "): " << column(c.m).transpose() << " vs "
            << expected.transpose();
    }
    const Eigen::Vector3d k0(0.0, 0.0, 1.0);
    for (int m = 1; m <= d.numk; ++m)
        for (int g = 0; g < n; ++g) {
            const kxgamma::ExcitationErrorNode& node = d.nodes[static_cast<std::size_t>((m - 1) * n + g)];
            ASSERT_EQ(node.h, hkl[3 * g]);
            ASSERT_EQ(node.l, hkl[3 * g + 2]);
            const double sg =
                diffraction::calcsg(cell, Eigen::Vector3d(hkl[3 * g], hkl[3 * g + 1], hkl[3 * g + 2]), column(m), k0);
            EXPECT_NEAR(node.sg, sg, 1e-4 * std::max(1.0, std::abs(sg))) << "direction " << m << " reflection " << g;
        }
}

// A beam with |sg| >= 1/nm cannot be propagated faithfully (its slice phase aliases): the phase says how many
// (direction, reflection) pairs reach it, between its two progress lines, and says nothing when none does.
// Along [001] the reflection 002 has s of about -2/a everywhere in a 5 mrad cone, 200 and 020 only about -g^2/2k.
TEST(STEMDirections, PairsBeyondTheSlicePhaseAreCounted)
{
    struct Case {
        std::vector<int32_t> hkl;
        std::string line;
    };
    const std::string tail = " (direction, reflection) pairs have |sg| >= 1/nm; their amplitudes may be inaccurate\n";
    for (const Case& c : {Case{{0, 0, 0, 2, 0, 0, 0, 0, 2}, "--> 317 of 951" + tail},
                          Case{{0, 0, 0, 2, 0, 0, 0, 2, 0, -2, 0, 0}, ""}}) {
        testing::internal::CaptureStdout();
        const STEMDirectionData d = DirectionsOf(c.hkl, 5.0f);
        const std::string out = testing::internal::GetCapturedStdout();
        std::string expected = "--> Done creating master excitation error list\n" + c.line +
                               "--> All quantities for kernel code calculated. Launching OpenCL part of code...\n";
        EXPECT_EQ(out, expected);
        std::size_t beyond = 0;
        for (const kxgamma::ExcitationErrorNode& node : d.nodes) beyond += std::abs(node.sg) >= 1.0 ? 1 : 0;
        EXPECT_EQ(beyond, c.line.empty() ? 0u : 317u);
    }
}

// The widest cone a run accepts: with the union list of the real crystals, no (direction, reflection) pair of a cone
// at the limit reaches |sg| = 2/nm, which the slice phase would take for the Bragg condition, in any of these
// orientations (the largest seen over random ones is about 1.65/nm for mindspacing 0.12); at twice the limit pairs
// do. The limit is about 500 x mindspacing mrad.
TEST(STEMDirections, ConvergenceLimitKeepsEveryPairBelowTheAliasOfTheBraggCondition)
{
    EXPECT_EQ(kxgamma::STEMConvergenceLimit(0.12f), 59.8);
    EXPECT_EQ(kxgamma::STEMConvergenceLimit(0.1f), 49.8);
    EXPECT_EQ(kxgamma::STEMConvergenceLimit(0.05f), 24.9);
    EXPECT_TRUE(std::isnan(kxgamma::STEMConvergenceLimit(0.0f)));
    const float dmin = 0.12f;
    const double limit = kxgamma::STEMConvergenceLimit(dmin);
    double widest = 0.0;  // the largest |sg| at twice the limit
    for (const std::array<float, 3>& euler : {std::array<float, 3>{30.0f, 17.0f, 12.0f}, {130.0f, 41.0f, 250.0f},
                                              {12.0f, 88.0f, 5.0f}, {10.0f, 3.0f, 0.0f}}) {
        for (const double convergence : {limit, 2.0 * limit}) {
            kxgamma::STEMHostSetup host;
            testing::internal::CaptureStdout();
            kxgamma::InitializeGammaPhases(gammacells::kGammaCif, gammacells::kGammaPrimeCif, dmin, 200.0f,
                                           host.phases);
            host.beam = kxgamma::IncidentBeamDirection(euler, host.phases);
            gvectors::set_bethe_parameters(host.BetheParameters, true);
            const auto c = static_cast<float>(convergence);
            kxgamma::GammaPrimeUnionList(host.phases, host.beam, dmin, c, host.BetheParameters, host.reflections);
            kxgamma::STEMDynamicalMatrices(host.phases, host.reflections, c, host.millerindices, host.matrices);
            const STEMDirectionData d = kxgamma::STEMBeamDirections(host.phases.gammaprimecell, host.millerindices,
                                                                    host.beam.q, host.beam.k0, c, host.matrices);
            testing::internal::GetCapturedStdout();
            double largest = 0.0;
            for (const kxgamma::ExcitationErrorNode& node : d.nodes) largest = std::max(largest, std::abs(node.sg));
            if (convergence == limit)
                EXPECT_LT(largest, 2.0) << euler[0] << " " << euler[1] << " " << euler[2];
            else
                widest = std::max(widest, largest);
        }
    }
    EXPECT_GE(widest, 2.0);
}

TEST(STEMDirections, ZeroConvergenceGivesOneDirection)
{
    const STEMDirectionData d = Directions(5, 0.0f);
    for (int m = 1; m < d.numk; ++m)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(d.klist[3 * m + c], d.klist[c]) << m;
    for (int m = 1; m < d.numk; ++m)
        for (int g = 0; g < 5; ++g) EXPECT_EQ(d.A_dia[m * 16 + g], d.A_dia[g]) << m << " " << g;
}

// Padding: n = 17 gives Np = 32; rows 18 to 32 of every column of A_dia and psi0, and rows and columns 18 to
// 32 of the gamma' coupling matrix, are zero, as are the directions 318 to 320.
TEST(STEMDirections, PaddingStaysZero)
{
    const int32_t n = 17, Np = 32;
    kxgamma::STEMMatrices mats;
    const STEMDirectionData d = Directions(n, 5.0f, {0.0f, 0.0f, 0.0f}, &mats);
    ASSERT_EQ(d.A_dia.size(), static_cast<std::size_t>(Np) * 320);
    ASSERT_EQ(mats.A_gp_offdiag_single.size(), static_cast<std::size_t>(Np) * Np);
    ASSERT_EQ(d.psi0.size(), static_cast<std::size_t>(Np) * 320);
    for (int m = 0; m < 320; ++m)
        for (int g = 0; g < Np; ++g) {
            const bool data = m < 317 && g < n;
            if (data) {
                EXPECT_NE(d.A_dia[m * Np + g], std::complex<float>(0.0f, 0.0f)) << m << " " << g;
            } else {
                EXPECT_EQ(d.A_dia[m * Np + g], std::complex<float>(0.0f, 0.0f)) << m << " " << g;
            }
            EXPECT_EQ(d.psi0[m * Np + g], (m < 317 && g == 0) ? std::complex<float>(1.0f, 0.0f)
                                                                : std::complex<float>(0.0f, 0.0f));
        }
    for (int j = 0; j < Np; ++j)
        for (int i = 0; i < Np; ++i) {
            const std::complex<float> a = mats.A_gp_offdiag_single[j * Np + i];
            if (i >= n || j >= n || i == j)
                EXPECT_EQ(a, std::complex<float>(0.0f, 0.0f));
            else
                EXPECT_EQ(a, std::complex<float>(static_cast<float>(0.01 * (i + 1)), static_cast<float>(-0.02 * (j + 1))));
        }
}

// Index differences are laid out with row length n: antisymmetric, zero on the diagonal and from n^2 on.
TEST(STEMDirections, IndexDifferences)
{
    const int32_t n = 2;
    const STEMDirectionData d = Directions(n, 1.0f);
    ASSERT_EQ(d.gx.size(), 256u);
    EXPECT_EQ(d.gx[1], -2.0f);  // h_1 - h_2 = 0 - 2
    EXPECT_EQ(d.gx[2], 2.0f);
    for (std::size_t o = 0; o < d.gx.size(); ++o) {
        if (o == 1 || o == 2) continue;
        EXPECT_EQ(d.gx[o], 0.0f) << o;
    }
    for (float v : d.gy) EXPECT_EQ(v, 0.0f);
    for (float v : d.gz) EXPECT_EQ(v, 0.0f);

    const int32_t n5 = 5;
    const STEMDirectionData e = Directions(n5, 1.0f);
    const std::vector<int32_t> hkl = Indices(n5);
    for (int i = 0; i < n5; ++i)
        for (int j = 0; j < n5; ++j) {
            EXPECT_EQ(e.gx[i * n5 + j], static_cast<float>(hkl[3 * i] - hkl[3 * j]));
            EXPECT_EQ(e.gy[i * n5 + j], -e.gy[j * n5 + i]);
        }
}

// The diagonal term is exp(i (pi/2)(2 s_g + U0)) with U0 = lambda U_0: its modulus is the normal absorption
// exp(-(pi/2) lambda U'_0) of a 0.5 nm slice for every pair, and the transmitted beam (s = 0) carries the
// mean-inner-potential phase alone.
TEST(STEMDirections, DiagonalTerms)
{
    const STEMDirectionData d = Directions(5, 6.0f);
    const crystal::UNITCELL& cell = GammaPrime();
    const std::complex<double> U0 = cell.mLambda * cell.lut(0, 0, 0);
    EXPECT_NEAR(d.U0.real(), U0.real(), 1e-7);
    EXPECT_NEAR(d.U0.imag(), U0.imag(), 1e-9);
    EXPECT_GT(d.U0.imag(), 0.0f);
    const double damping = std::exp(-0.5 * M_PI * U0.imag());
    for (const kxgamma::ExcitationErrorNode& node : d.nodes) EXPECT_NEAR(std::abs(node.term), damping, 1e-6);
    for (int m = 0; m < d.numk; ++m) {
        EXPECT_EQ(d.nodes[5 * m].sg, 0.0);
        EXPECT_NEAR(std::arg(d.A_dia[m * 16]), 0.5 * M_PI * U0.real(), 1e-6);
        // The terms follow the nodes, direction-major.
        for (int g = 0; g < 5; ++g)
            EXPECT_EQ(std::complex<double>(d.A_dia[m * 16 + g]), d.nodes[5 * m + g].term);
    }
}

// After probe position (x, y) the completed fraction is reported once per new 0.1 %: a 10 x 10 scan prints
// 1.00, 2.00, ... 100.00, a scan of 1000 positions or more steps by 0.10, each value once.
TEST(STEMDirections, ProgressSteps)
{
    struct Case {
        int32_t nx, ny, nz;
        int reports;
        float first, step;
    };
    for (const Case& c : {Case{10, 10, 7, 100, 1.0f, 1.0f}, Case{40, 25, 3, 1000, 0.1f, 0.1f},
                          Case{50, 40, 16, 1000, 0.1f, 0.1f}, Case{1, 1, 4, 1, 100.0f, 0.0f}}) {
        int32_t b = 1;
        std::vector<float> printed;
        for (int32_t x = 1; x <= c.nx; ++x)
            for (int32_t y = 1; y <= c.ny; ++y) {
                float percent = -1.0f;
                if (kxgamma::STEMProgress(x, y, c.nx, c.ny, c.nz, b, percent)) printed.push_back(percent);
            }
        ASSERT_EQ(static_cast<int>(printed.size()), c.reports) << c.nx << " x " << c.ny;
        EXPECT_FLOAT_EQ(printed.front(), c.first);
        EXPECT_FLOAT_EQ(printed.back(), 100.0f);
        for (std::size_t i = 1; i < printed.size(); ++i)
            EXPECT_NEAR(printed[i] - printed[i - 1], c.step, 1e-4) << i;
    }
    // 50 x 40 positions: the first report comes at the first position whose fraction reaches 1 per mille.
    int32_t b = 1;
    float percent = 0.0f;
    EXPECT_FALSE(kxgamma::STEMProgress(1, 1, 50, 40, 16, b, percent));
    EXPECT_TRUE(kxgamma::STEMProgress(1, 2, 50, 40, 16, b, percent));
    EXPECT_FLOAT_EQ(percent, 0.1f);
}

}  // namespace
