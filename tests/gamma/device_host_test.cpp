// The bright-field kernel on the matrices of the real host set-up (Ni and Ni3Al at 200 kV): a small mixed
// microstructure against the double-precision host truth, and a two-beam list (the list builder's filter keeps 000
// and 200 only) against the Pendellosung closed form of its 2 x 2 matrix.
#include <gtest/gtest.h>

#include <cmath>

#include "GammaCells.hpp"
#include "HostColumnTruth.hpp"
#include "gamma/phases/BrightFieldDevice.hpp"
#include "opencl_device.hpp"

namespace {

using cd = std::complex<double>;

// Copies the host matrices and the host microstructure unchanged into the kernel's input.
kxgamma::BrightFieldInput DeviceInput(const kxgamma::GammaHostSetup& host)
{
    kxgamma::BrightFieldInput in;
    in.nref = host.matrices.n;
    in.hkl = host.reflections.hkl;
    in.A_g = host.matrices.A_g;
    in.A_gp = host.matrices.A_gp;
    in.VariantPhaseFactors = host.matrices.VariantPhaseFactors;
    const kxgamma::Microstructure& m = host.microstructure;
    in.nx = m.nx;
    in.ny = m.ny;
    in.nz = m.nz;
    for (int v = 0; v < 4; ++v) in.eta[v] = m.eta[v];
    in.DF = m.DF;
    return in;
}

// Returns the kernel's complex wave coefficients, and moves the returned float stack into stack
// only when a pointer is given.
std::vector<std::complex<float>> DeviceWaves(const kxgamma::GammaHostSetup& host, std::vector<float>* stack = nullptr)
{
    kxgamma::BrightFieldDetail detail;
    testing::internal::CaptureStdout();
    std::vector<float> s = kxgamma::BrightFieldColumns(DeviceInput(host), 1, 1, &detail);
    testing::internal::GetCapturedStdout();
    if (stack != nullptr) *stack = std::move(s);
    return detail.wavefncoeff;
}

TEST(BrightFieldKernelOnHostSetup, MixedMicrostructureEqualsHostTruth)
{
    KX_REQUIRE_OPENCL();
    kxgamma::GammaHostSetup host;
    testing::internal::CaptureStdout();
    // The tilt {10, 1, 0} must yield at least 25 beams, which is as many planes as the stack check
    // below reads.
    gammacells::BuildHost(host, {10.0f, 1.0f, 0.0f}, 0.1f);
    testing::internal::GetCapturedStdout();
    ASSERT_GE(host.matrices.n, 25);

    // 4 x 4 x 16: a variant-2 / variant-4 precipitate under a gamma layer, a diffuse interface, a displacement
    // field that varies along and across the columns.
    kxgamma::Microstructure& m = host.microstructure;
    m = gammatruth::UniformMicrostructure(4, 4, 16, {0, 0, 0, 0}, {0, 0, 0});
    for (int z = 0; z < 16; ++z)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                const std::size_t v = static_cast<std::size_t>(x + 4 * (y + 4 * z));
                // The tanh profile puts the interface centre at z = 6 - 0.5 x: at z = 6 for x = 0
                // and at z = 4.5 for x = 3, so the interface is inclined across the columns.
                const float f = 0.5f * (1.0f + std::tanh(0.8f * (z - 6.0f + 0.5f * x)));
                // Rows y = 0 and 1 take variant 2 (eta index 1); rows y = 2 and 3 take variant 4
                // (eta index 3).
                m.eta[y < 2 ? 1 : 3][v] = f;
                m.DF[3 * v] = 0.02f * z;
                m.DF[3 * v + 1] = 0.01f * x * z / 16.0f;
                m.DF[3 * v + 2] = -0.015f * y;
            }
    std::vector<float> stack;
    const auto waves = DeviceWaves(host, &stack);
    const int n = host.matrices.n;
    double worst = 0;
    for (int x = 1; x <= 4; ++x)
        for (int y = 1; y <= 4; ++y) {
            // The host truth addresses columns from 1, while the device output below is indexed
            // from 0.
            const std::vector<cd> ref = gammatruth::HostColumnWave(host, x, y);
            for (int k = 0; k < n; ++k) {
                // The coefficients are stored column by column, with x outermost, then y, then the
                // n beams of that column.
                const cd dev(waves[static_cast<std::size_t>(((x - 1) * 4 + (y - 1)) * n + k)]);
                worst = std::max(worst, std::abs(dev - ref[static_cast<std::size_t>(k)]));
                if (k < 25) {
                    // Stack planes are stored x fastest, then y, then beam k, and hold the
                    // amplitudes |psi_k|.
                    EXPECT_NEAR(stack[static_cast<std::size_t>((x - 1) + 4 * ((y - 1) + 4 * k))],
                                std::abs(ref[static_cast<std::size_t>(k)]), 1e-4)
                        << "column " << x << "," << y << " beam " << k;
                }
            }
        }
    EXPECT_LT(worst, 1e-4);
}

TEST(BrightFieldKernelOnHostSetup, TwoBeamListFollowsThePendellosung)
{
    KX_REQUIRE_OPENCL();
    for (const bool absorption : {false, true}) {
        kxgamma::GammaHostSetup host;
        testing::internal::CaptureStdout();
        gammacells::BuildHost(host, {0.0f, 0.0f, 0.0f}, 0.1f, absorption,
                              [](const std::array<int32_t, 3>& g) { return g == std::array<int32_t, 3>{2, 0, 0}; });
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(host.matrices.n, 2);
        const int nz = 120;
        // Two identical columns of pure variant 4 must give the same two-beam result.
        host.microstructure = gammatruth::UniformMicrostructure(2, 1, nz, {0, 0, 0, 1}, {0, 0, 0});
        const auto waves = DeviceWaves(host);

        // A = Struc = (uploaded matrix) / i; exp(i A t) e_1 in closed form, t = nz slices of 0.5 nm.
        const cd I(0, 1);
        const auto& Ap = host.matrices.A_gp;
        // The uploaded matrix is column-major, so index 1 is row 1, column 0 (c) and index 2 is
        // row 0, column 1 (b); dividing by i recovers Struc.
        const cd a = Ap[0] / I, c = Ap[1] / I, b = Ap[2] / I, d = Ap[3] / I;
        const double t = nz * kxgamma::kSliceThickness;
        const cd M = 0.5 * (a + d), W = std::sqrt(0.25 * (a - d) * (a - d) + b * c);
        const cd psi0 = std::exp(I * M * t) * (std::cos(W * t) + I * std::sin(W * t) / W * (a - M));
        const cd psig = std::exp(I * M * t) * (I * std::sin(W * t) / W * c);
        EXPECT_GT(std::norm(psig), 0.05) << "the thickness must give a visible diffracted beam";
        for (int x = 0; x < 2; ++x) {
            // Each column holds two coefficients, so column x starts at 2 x; the 2e-5 tolerance
            // allows for single precision on the device.
            EXPECT_NEAR(std::abs(cd(waves[static_cast<std::size_t>(2 * x)]) - psi0), 0.0, 2e-5) << absorption;
            EXPECT_NEAR(std::abs(cd(waves[static_cast<std::size_t>(2 * x + 1)]) - psig), 0.0, 2e-5) << absorption;
        }
    }
}

}  // namespace
