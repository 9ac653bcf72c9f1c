// The bright-field kernel against independent truths: a double-precision host computation of the same columns,
// the symmetries of a perfect crystal (identical columns, translated variants, rigid displacements) and the
// two-beam Pendellosung closed form.
#include <gtest/gtest.h>

#include <cmath>

#include "device_case.hpp"
#include "opencl_device.hpp"

namespace {

using namespace devicecase;

struct DeviceRun {
    std::vector<float> stack;
    std::vector<std::complex<float>> coeff;
    std::complex<float> at(const Case& c, int x, int y, int k) const
    {
        return coeff[static_cast<std::size_t>((x * c.ny + y) * c.n + k)];
    }
};

DeviceRun RunColumns(const Case& c)
{
    kxgamma::BrightFieldDetail detail;
    DeviceRun r;
    testing::internal::CaptureStdout();
    r.stack = kxgamma::BrightFieldColumns(c.input(), 1, 1, &detail);
    testing::internal::GetCapturedStdout();
    r.coeff = std::move(detail.wavefncoeff);
    return r;
}

// A smooth 4 x 4 x nz microstructure: a variant-4 precipitate meeting a variant-3 one across an antiphase boundary,
// a diffuse gamma/gamma' interface (half-way down) with mixed and over-full order parameters, and a displacement
// field varying in all three directions.
Case Mixed(Case c, int32_t nz = 16)
{
    c.resize(4, 4, nz);
    const float mid = 0.5f * static_cast<float>(nz - 1);
    for (int z = 0; z < c.nz; ++z)
        for (int y = 0; y < c.ny; ++y)
            for (int x = 0; x < c.nx; ++x) {
                const std::size_t v = c.vox(x, y, z);
                const float depth = 0.5f * (1.0f + std::tanh(0.6f * (z - mid)));
                const float across = 0.25f * x + 0.05f * y;
                c.eta[3][v] = depth * (1.0f - across);
                c.eta[2][v] = depth * across;
                c.eta[0][v] = (x == 3 && y == 3) ? 0.7f : 0.0f;  // with eta4 + eta1 > 1: renormalised
                c.eta[1][v] = (x == 0 && y == 3) ? -0.2f : 0.0f;  // clamped to 0
                c.DF[3 * v] = 0.01f * z + 0.02f * x;
                c.DF[3 * v + 1] = -0.015f * y * z / 16.0f;
                c.DF[3 * v + 2] = 0.004f * z + 0.3f * y;
            }
    return c;
}

Case Mixed() { return Mixed(MakeCase(ZoneAxisList())); }

// Largest 1-norm of the slice matrix dz M with its mean diagonal taken off, over all voxels: above 1 the device
// exponential splits a slice into sub-steps.
double LargestSliceNorm(const Case& c)
{
    double largest = 0;
    for (std::size_t v = 0; v < c.eta[0].size(); ++v) {
        Eigen::MatrixXcd X = kSlice * LocalMatrix(c, v);
        X.diagonal().array() -= X.trace() / static_cast<double>(c.n);
        largest = std::max(largest, X.cwiseAbs().colwise().sum().maxCoeff());
    }
    return largest;
}

// The device against the double-precision host: near the zone axis; a non-centrosymmetric cell, whose matrices are
// not symmetric, so a matrix read or uploaded row by row instead of column by column shows; a beam tilted far off
// the axis through a thick column, where large excitation errors push the slice norm well above 1 and the
// exponential must take sub-steps.
TEST(BrightFieldKernel, ColumnsEqualDoublePrecisionHostComputation)
{
    KX_REQUIRE_OPENCL();
    const struct {
        const char* label;
        Case c;
        double minnorm;  // the slice norm the case must reach to mean something
    } cases[] = {
        {"near the zone axis", Mixed(), 0.0},
        {"non-centrosymmetric", Mixed(MakeCase(ZoneAxisList(), 0.015, 0.4)), 0.0},
        {"tilted, thick", Mixed(MakeCase(ZoneAxisList(), 0.1), 64), 2.0},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.label);
        const Case& c = tc.c;
        EXPECT_GE(LargestSliceNorm(c), tc.minnorm);
        const DeviceRun r = RunColumns(c);
        double maxdiff = 0, maxamp = 0;
        for (int x = 0; x < c.nx; ++x)
            for (int y = 0; y < c.ny; ++y) {
                const Eigen::VectorXcd ref = ReferenceColumn(c, x, y);
                for (int k = 0; k < c.n; ++k) {
                    const std::complex<double> dev(r.at(c, x, y, k));
                    maxdiff = std::max(maxdiff, std::abs(dev - ref(k)));
                    maxamp = std::max(maxamp, k > 0 ? std::abs(ref(k)) : 0.0);
                    if (k < kxgamma::kBrightFieldPlanes) {
                        EXPECT_NEAR(r.stack[static_cast<std::size_t>(x + c.nx * (y + c.ny * k))], std::abs(ref(k)),
                                    1e-4)
                            << "column " << x << "," << y << " beam " << k;
                    }
                }
            }
        EXPECT_LT(maxdiff, 1e-4) << "complex wave coefficients";
        EXPECT_GT(maxamp, 0.05) << "the case must diffract";
    }
}

TEST(BrightFieldKernel, PerfectGammaGivesIdenticalColumnsAndNoSuperlatticeAmplitude)
{
    KX_REQUIRE_OPENCL();
    Case c = MakeCase(ZoneAxisList());
    c.resize(4, 4, 16);
    const DeviceRun r = RunColumns(c);
    for (int x = 0; x < c.nx; ++x)
        for (int y = 0; y < c.ny; ++y)
            for (int k = 0; k < c.n; ++k) {
                EXPECT_EQ(r.at(c, x, y, k), r.at(c, 0, 0, k)) << "column " << x << "," << y << " beam " << k;
                if (!fundamental(c.hkl[k][0], c.hkl[k][1], c.hkl[k][2])) {
                    EXPECT_EQ(r.at(c, x, y, k), std::complex<float>(0.0f, 0.0f));
                }
            }
}

// A pure variant is the untranslated crystal moved by t_v: its exit wave is the variant-4 one with the superlattice
// beams of the classes that t_v shifts by half a period changing sign; amplitudes are equal.
TEST(BrightFieldKernel, TranslatedVariantsDiffractAlike)
{
    KX_REQUIRE_OPENCL();
    Case v4 = MakeCase(ZoneAxisList());
    v4.resize(2, 2, 16);
    std::fill(v4.eta[3].begin(), v4.eta[3].end(), 1.0f);
    Case v1 = v4;
    std::fill(v1.eta[3].begin(), v1.eta[3].end(), 0.0f);
    std::fill(v1.eta[0].begin(), v1.eta[0].end(), 1.0f);
    const DeviceRun r4 = RunColumns(v4), r1 = RunColumns(v1);
    double supermax = 0;
    for (int k = 0; k < v4.n; ++k) {
        const auto& g = v4.hkl[k];
        const double sign = ((g[0] + g[1]) % 2 == 0) ? 1.0 : -1.0;  // exp(-2 pi i g . (1/2, 1/2, 0))
        for (int x = 0; x < 2; ++x)
            for (int y = 0; y < 2; ++y) {
                const std::complex<double> a4(r4.at(v4, x, y, k)), a1(r1.at(v1, x, y, k));
                EXPECT_NEAR(std::abs(a1 - sign * a4), 0.0, 2e-6) << "beam " << k;
                EXPECT_NEAR(std::abs(a1), std::abs(a4), 2e-6);
            }
        if (!fundamental(g[0], g[1], g[2])) supermax = std::max(supermax, std::abs(std::complex<double>(r4.at(v4, 0, 0, k))));
    }
    EXPECT_GT(supermax, 1e-3) << "superlattice beams must be excited for the test to mean something";
}

// A rigid displacement u multiplies beam g by exp(-2 pi i g . u) and changes no amplitude; a lattice translation
// changes nothing at all.
TEST(BrightFieldKernel, UniformDisplacementOnlyShiftsPhases)
{
    KX_REQUIRE_OPENCL();
    Case still = Mixed();
    for (auto& u : still.DF) u = 0.0f;
    const std::array<std::array<float, 3>, 3> shifts = {{{0.13f, -0.27f, 0.41f}, {0.5f, 0.5f, 0.0f}, {1.0f, 0.0f, -2.0f}}};
    const DeviceRun r0 = RunColumns(still);
    for (const auto& u : shifts) {
        Case moved = still;
        for (std::size_t v = 0; v < moved.DF.size() / 3; ++v)
            for (int c = 0; c < 3; ++c) moved.DF[3 * v + c] = u[c];
        const DeviceRun r = RunColumns(moved);
        for (int x = 0; x < still.nx; ++x)
            for (int y = 0; y < still.ny; ++y)
                for (int k = 0; k < still.n; ++k) {
                    const auto& g = still.hkl[k];
                    const double gu = g[0] * double(u[0]) + g[1] * double(u[1]) + g[2] * double(u[2]);
                    const std::complex<double> expect =
                        std::complex<double>(r0.at(still, x, y, k)) * std::exp(std::complex<double>(0, -2 * kPi * gu));
                    EXPECT_NEAR(std::abs(std::complex<double>(r.at(moved, x, y, k)) - expect), 0.0, 2e-6)
                        << "u = " << u[0] << "," << u[1] << "," << u[2] << " beam " << k;
                    if (k < 25) {
                        const std::size_t p = static_cast<std::size_t>(x + still.nx * (y + still.ny * k));
                        EXPECT_NEAR(r.stack[p], r0.stack[p], 2e-6);
                    }
                }
    }
}

// Two beams {000, g} in a perfect crystal: the Pendellosung of the 2 x 2 system in closed form,
//   psi(t) = e^{iMt} [cos(W t) I + i sin(W t)/W (A - M I)] e_0,  M = (a + d)/2,  W^2 = ((a - d)/2)^2 + b c,
// for A = [[a, b], [c, d]] = pi [[lambda U_0, lambda U_-g], [lambda U_g, 2 s + lambda U_0]], 100 nm thick.
TEST(BrightFieldKernel, TwoBeamPendellosung)
{
    KX_REQUIRE_OPENCL();
    const struct {
        double s;  // excitation error, 1/nm
        bool absorption;
    } cases[] = {{0.0, false}, {0.02, false}, {-0.02, false}, {0.02, true}, {-0.02, true}};
    for (const auto& tc : cases) {
        Case c;
        c.hkl = {{0, 0, 0}, {2, 0, 0}};
        c.n = 2;
        c.sg = {0.0, tc.s};
        const cd U0 = tc.absorption ? cd(24.0, 1.0) : cd(24.0, 0.0);
        const cd Ug = tc.absorption ? cd(10.27, 1.03) : cd(10.27, 0.0);
        const cd a = kPi * kLambda * U0, b = kPi * kLambda * Ug, d = 2 * kPi * tc.s + kPi * kLambda * U0;
        const cd i(0, 1);
        c.A_gp = {i * a, i * b, i * b, i * d};
        c.A_g = c.A_gp;
        c.pf.assign(16, cd(1, 0));
        c.resize(2, 1, 200);
        std::fill(c.eta[3].begin(), c.eta[3].end(), 1.0f);
        const DeviceRun r = RunColumns(c);

        const double t = 200 * kSlice;
        const cd M = 0.5 * (a + d), W = std::sqrt(0.25 * (a - d) * (a - d) + b * b);
        const cd psi0 = std::exp(i * M * t) * (std::cos(W * t) + i * std::sin(W * t) / W * (a - M));
        const cd psig = std::exp(i * M * t) * (i * std::sin(W * t) / W * b);
        for (int x = 0; x < 2; ++x) {
            EXPECT_NEAR(std::abs(cd(r.at(c, x, 0, 0)) - psi0), 0.0, 2e-5) << "s = " << tc.s;
            EXPECT_NEAR(std::abs(cd(r.at(c, x, 0, 1)) - psig), 0.0, 2e-5) << "s = " << tc.s;
        }
        if (!tc.absorption) {
            EXPECT_NEAR(std::norm(psi0) + std::norm(psig), 1.0, 1e-12);
        }
        // Planes beyond the two beams stay zero.
        for (int k = 2; k < 25; ++k) EXPECT_EQ(r.stack[static_cast<std::size_t>(2 * k)], 0.0f);
    }
}

}  // namespace
