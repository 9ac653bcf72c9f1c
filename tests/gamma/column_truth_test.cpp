// Column amplitudes of the host truth against closed forms and symmetries of the physical model: the two-beam
// Pendellosung, pure gamma (no superlattice intensity), translated variants and uniform displacements (phases
// only), and an antiphase boundary seen or not seen by the g.R rule.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "GammaCells.hpp"
#include "HostColumnTruth.hpp"
#include "korvexlib/diffraction.hpp"

namespace {

using cd = std::complex<double>;
using HKL = std::array<int32_t, 3>;
constexpr double kPi = std::numbers::pi;

// Closed form of exp(i A z) e_1 for a complex 2 x 2 matrix A = [[a, b], [c, d]].
std::array<cd, 2> TwoBeamClosedForm(cd a, cd b, cd c, cd d, double z)
{
    const cd I(0.0, 1.0);
    const cd M = 0.5 * (a + d);
    // Either square root works, because cos(Om z) and sin(Om z)/Om are even in Om.
    const cd Om = std::sqrt(0.25 * (a - d) * (a - d) + b * c);
    const cd e = std::exp(I * M * z);
    // The first entry is the transmitted amplitude psi_0 and the second the diffracted amplitude
    // psi_g, both for a column of thickness z.
    return {e * (std::cos(Om * z) + I * std::sin(Om * z) / Om * (a - M)), e * (I * std::sin(Om * z) / Om * c)};
}

// Builds the host at zero tilt with a filter that admits only g, so the list is {000, g}; the
// assertions fix that order for callers that index beam 1 as g.
void BuildTwoBeam(kxgamma::GammaHostSetup& host, const HKL& g, bool absorption)
{
    // The builder's console output is captured and discarded so that it does not clutter the test
    // log.
    testing::internal::CaptureStdout();
    gammacells::BuildHost(host, {0.0f, 0.0f, 0.0f}, 0.1f, absorption, [g](const HKL& h) { return h == g; });
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(host.reflections.n, 2);
    ASSERT_EQ(host.reflections.hkl[1], g);
}

TEST(TwoBeam, SlicedColumnReproducesThePendellosungClosedForm)
{
    for (const bool absorption : {false, true}) {
        kxgamma::GammaHostSetup host;
        BuildTwoBeam(host, {2, 0, 0}, absorption);
        const crystal::UNITCELL& cell = host.phases.gammaprimecell;
        const int nz = 64;
        const double t = nz * kxgamma::kSliceThickness;
        // eta = (0, 0, 0, 1) makes every slice pure variant 4; the column is 1 x 1 with 64 slices,
        // and HostColumnWave addresses columns from 1.
        const auto micro = gammatruth::UniformMicrostructure(1, 1, nz, {0, 0, 0, 1}, {0, 0, 0});
        const auto psi = gammatruth::HostColumnWave(host.matrices, host.reflections.hkl, micro, 1, 1, false);

        // The 2 x 2 matrix from the library's scattering quantities directly.
        diffraction::ReflectionRecord rg, rm, r0;
        rg.absorption = rm.absorption = r0.absorption = absorption;
        // U_g, U_-g and U_0 come straight from the library, independently of the host matrices the
        // column uses.
        diffraction::calcucg(cell, rg, {2, 0, 0});
        diffraction::calcucg(cell, rm, {-2, 0, 0});
        diffraction::calcucg(cell, r0, {0, 0, 0});
        const double lambda = cell.mLambda;
        const Eigen::Vector3d k(host.beam.kr[0], host.beam.kr[1], host.beam.kr[2]);
        const double s = diffraction::calcsg(cell, Eigen::Vector3d(2, 0, 0), k, Eigen::Vector3d(0, 0, 1));
        // With the beam on the zone axis k.g = 0, so s = -g^2 / (2 k) with g^2 = 4 / a^2 and k = 1
        // / lambda.
        EXPECT_NEAR(s, -lambda * 4.0 / (cell.a * cell.a) / 2.0, 1e-6);
        // Row 0 couples to g through U_-g (b) and row 1 couples to 000 through U_g (c); only the g
        // diagonal carries 2 pi s.
        const cd a = kPi * lambda * r0.Ucg, d = 2.0 * kPi * s + kPi * lambda * r0.Ucg;
        const auto closed = TwoBeamClosedForm(a, kPi * lambda * rm.Ucg, kPi * lambda * rg.Ucg, d, t);
        EXPECT_NEAR(std::abs(psi[0] - closed[0]), 0.0, 1e-9) << "absorption " << absorption;
        EXPECT_NEAR(std::abs(psi[1] - closed[1]), 0.0, 1e-9) << "absorption " << absorption;

        if (!absorption) {
            // Textbook intensities: I_g = sin^2(pi s_eff t) / (xi_g s_eff)^2, I_0 = 1 - I_g.
            const double xi = rg.xg;
            // Without absorption, Om from the closed form equals pi seff, which turns |psi_g|^2
            // into sin^2(pi seff t) / (xi seff)^2.
            const double seff = std::sqrt(s * s + 1.0 / (xi * xi));
            const double Ig = std::pow(std::sin(kPi * seff * t) / (xi * seff), 2);
            EXPECT_NEAR(std::norm(psi[1]), Ig, 1e-9);
            EXPECT_NEAR(std::norm(psi[0]), 1.0 - Ig, 1e-9);
            // This guards against a thickness near a Pendellosung node, where the intensity checks
            // above would be trivially met.
            EXPECT_GT(Ig, 0.05);
        } else {
            // Absorption removes intensity, so the two beams together must hold less than the
            // incident unit intensity.
            EXPECT_LT(std::norm(psi[0]) + std::norm(psi[1]), 1.0);
        }
    }
}

TEST(TwoBeam, AntiphaseBoundaryIsInvisibleWhenGDotRIsAnInteger)
{
    // Top half variant 4, bottom half variant 3 (R = t_3 = (0, 1/2, 1/2)): g = 100 has g.R = 0, g = 010 has 1/2.
    for (const auto& [g, visible] : {std::pair<HKL, bool>{{1, 0, 0}, false}, {{0, 1, 0}, true}}) {
        kxgamma::GammaHostSetup host;
        BuildTwoBeam(host, g, true);
        const int nz = 200;
        auto single = gammatruth::UniformMicrostructure(1, 1, nz, {0, 0, 0, 1}, {0, 0, 0});
        auto fault = single;
        // Slices 100 to 199 switch from variant 4 (eta index 3) to variant 3 (eta index 2),
        // putting a boundary half-way down the column.
        for (int z = nz / 2; z < nz; ++z) {
            fault.eta[3][z] = 0.0f;
            fault.eta[2][z] = 1.0f;
        }
        const auto ref = gammatruth::HostColumnWave(host.matrices, host.reflections.hkl, single, 1, 1, false);
        const auto apb = gammatruth::HostColumnWave(host.matrices, host.reflections.hkl, fault, 1, 1, false);
        const double change = std::abs(std::abs(apb[1]) - std::abs(ref[1]));
        if (visible) {
            EXPECT_GT(change, 1e-3) << g[0] << g[1] << g[2];
        } else {
            // With g.R = 0 the variant-3 phase factor is 1 for every difference in {000, 100}, so
            // the bottom half has the same matrix and the wave must agree to rounding.
            EXPECT_LT(std::abs(apb[1] - ref[1]), 1e-12) << g[0] << g[1] << g[2];
        }
    }
}

// The host, tilted by {10, 4, 0}, is built once per suite and shared; the tests only read it.
class ManyBeam : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        host_ = new kxgamma::GammaHostSetup;
        testing::internal::CaptureStdout();
        gammacells::BuildHost(*host_, {10.0f, 4.0f, 0.0f}, 0.1f);
        testing::internal::GetCapturedStdout();
    }
    static void TearDownTestSuite() { delete host_; }
    // Gives the exit wave of one 1 x 1 column of nz identical slices with the given order
    // parameters and displacement.
    static std::vector<cd> Column(const std::array<float, 4>& eta, const std::array<float, 3>& u, int nz = 16)
    {
        const auto micro = gammatruth::UniformMicrostructure(1, 1, nz, eta, u);
        return gammatruth::HostColumnWave(host_->matrices, host_->reflections.hkl, micro, 1, 1, false);
    }
    static kxgamma::GammaHostSetup* host_;
};
kxgamma::GammaHostSetup* ManyBeam::host_ = nullptr;

// Returns 0 when h, k and l share a parity, otherwise the 1-based position of the odd one out.
// Example: 100 gives pk == pl, so class 1, and 010 gives ph == pl, so class 2. For a negative
// index, -1 % 2 is -1, which still counts as odd.
int ClassOf(const HKL& g)
{
    const bool ph = g[0] % 2 != 0, pk = g[1] % 2 != 0, pl = g[2] % 2 != 0;
    return (ph == pk && pk == pl) ? 0 : (pk == pl) ? 1 : (ph == pl) ? 2 : 3;
}

TEST_F(ManyBeam, PureGammaExcitesNoSuperlatticeReflection)
{
    ASSERT_GE(host_->reflections.n, 10);
    // Without superlattice beams in the list, the zero checks below would test nothing.
    ASSERT_GT(host_->reflections.classcounts[1] + host_->reflections.classcounts[2] +
                  host_->reflections.classcounts[3], 0);
    const auto psi = Column({0, 0, 0, 0}, {0, 0, 0}, 64);
    double fundamental = 0.0;
    for (int i = 0; i < host_->reflections.n; ++i) {
        if (ClassOf(host_->reflections.hkl[i]) == 0) {
            fundamental += std::norm(psi[i]);
        } else {
            // In pure gamma, a fundamental reaches a superlattice beam only through superlattice
            // Fourier coefficients, and gamma has none, so the amplitude must stay exactly zero.
            EXPECT_EQ(psi[i], cd(0.0, 0.0));
        }
    }
    EXPECT_GT(fundamental, 0.5);
}

TEST_F(ManyBeam, TranslatedVariantsDiffractTheSameUpToTheTranslationPhase)
{
    const auto v4 = Column({0, 0, 0, 1}, {0, 0, 0});
    // Row v - 1 is the translation t_v of variant v, for example t_1 = (1/2, 1/2, 0).
    static const double t[3][3] = {{0.5, 0.5, 0.0}, {0.5, 0.0, 0.5}, {0.0, 0.5, 0.5}};
    for (int v = 1; v <= 3; ++v) {
        std::array<float, 4> eta{0, 0, 0, 0};
        eta[v - 1] = 1.0f;
        const auto psi = Column(eta, {0, 0, 0});
        for (int i = 0; i < host_->reflections.n; ++i) {
            const auto& g = host_->reflections.hkl[i];
            // g is integer and t_v holds halves, so this phase is +1 or -1.
            const cd phase = std::polar(1.0, -2.0 * kPi * (g[0] * t[v - 1][0] + g[1] * t[v - 1][1] + g[2] * t[v - 1][2]));
            EXPECT_NEAR(std::abs(psi[i] - phase * v4[i]), 0.0, 1e-12) << "variant " << v << " beam " << i;
            EXPECT_NEAR(std::abs(psi[i]), std::abs(v4[i]), 1e-12);
        }
    }
}

TEST_F(ManyBeam, UniformDisplacementChangesPhasesOnly)
{
    // The weights sum to 0.7, so the remaining 0.3 is gamma, and the test exercises the mixed
    // matrix.
    const std::array<float, 4> mixed{0.1f, 0.0f, 0.2f, 0.4f};
    const auto ref = Column(mixed, {0, 0, 0});
    // The second u is a lattice vector: exp(-2 pi i g.u) = 1 for every integer g, so the wave must
    // not change at all.
    for (const std::array<float, 3> u : {std::array<float, 3>{0.13f, -0.27f, 0.05f}, {1.0f, 0.0f, 0.0f}}) {
        const auto psi = Column(mixed, u);
        for (int i = 0; i < host_->reflections.n; ++i) {
            const auto& g = host_->reflections.hkl[i];
            const double gu = g[0] * static_cast<double>(u[0]) + g[1] * static_cast<double>(u[1]) +
                              g[2] * static_cast<double>(u[2]);
            EXPECT_NEAR(std::abs(psi[i] - std::polar(1.0, -2.0 * kPi * gu) * ref[i]), 0.0, 1e-11) << i;
        }
    }
}

TEST_F(ManyBeam, WithoutAbsorptionTheColumnConservesItsIntensity)
{
    // This separate host is built without absorption; the shared suite host is not used here.
    kxgamma::GammaHostSetup plain;
    testing::internal::CaptureStdout();
    gammacells::BuildHost(plain, {10.0f, 4.0f, 0.0f}, 0.1f, false);
    testing::internal::GetCapturedStdout();
    kxgamma::Microstructure micro = gammatruth::UniformMicrostructure(1, 1, 100, {0, 0, 0, 0}, {0, 0, 0});
    // A varying column: variants, gamma and a displacement that changes with depth.
    for (int z = 0; z < 100; ++z) {
        // z % 4 cycles the weight 0.7 through variants 1 to 4, leaving 0.3 gamma in each slice,
        // while the x displacement grows by 0.01 per slice.
        micro.eta[z % 4][z] = 0.7f;
        micro.DF[3 * z] = 0.01f * static_cast<float>(z);
    }
    const auto psi = gammatruth::HostColumnWave(plain.matrices, plain.reflections.hkl, micro, 1, 1, false);
    double total = 0.0;
    for (const cd& p : psi) total += std::norm(p);
    EXPECT_NEAR(total, 1.0, 1e-10);
}

}  // namespace
