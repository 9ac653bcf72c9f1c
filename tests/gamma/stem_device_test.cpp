// The STEM-DCI device chain (buffers, set-up transfers, both kernels, the probe scan and its amplitude
// layout) against an independent double-precision propagation of the same columns on the host.
#include "gamma/phases/DeviceStage.hpp"
#include "gamma/phases/HostSetup.hpp"
#include "gamma/phases/STEMBeamDirections.hpp"
#include "gamma/phases/STEMProbeScan.hpp"
#include "kxopencllib/clsupport.hpp"
#include "opencl_device.hpp"

#include <Eigen/Dense>
#include <unsupported/Eigen/MatrixFunctions>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace {

using cd = std::complex<double>;
using cf = std::complex<float>;
constexpr double kPi = 3.14159265358979323846;

// A synthetic beam set: n reflections with Miller indices, coupling matrices of gamma and gamma' (i times a
// Hermitian matrix, plus an absorptive part when asked), excitation errors per direction and U0.
struct Case {
    int32_t n = 5, Np = 16;
    bool absorbing = true;
    std::vector<int32_t> hkl;
    Eigen::MatrixXcd G, P;          // i A off-diagonal of gamma and untranslated gamma', n x n
    std::vector<Eigen::MatrixXcd> PV;  // the four variants
    std::vector<std::vector<double>> s;  // s[m][g]
    cd U0;
};

int VariantClass(int h, int k, int l)
{
    const int ph = std::abs(h) % 2, pk = std::abs(k) % 2, pl = std::abs(l) % 2;
    if (ph == pk && pk == pl) return 0;
    return ph != pk && ph != pl ? 1 : (pk != ph && pk != pl ? 2 : 3);
}

Case MakeCase(int32_t n, bool absorbing, unsigned seed)
{
    Case c;
    c.n = n;
    c.Np = kxgamma::PaddedOrder(n);
    c.absorbing = absorbing;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::uniform_int_distribution<int> idx(-3, 3);
    c.hkl = {0, 0, 0};
    for (int g = 1; g < n; ++g)
        for (int k = 0; k < 3; ++k) c.hkl.push_back(idx(rng));
    auto coupling = [&](bool blockdiagonal) {
        Eigen::MatrixXcd H = Eigen::MatrixXcd::Zero(n, n), W = Eigen::MatrixXcd::Zero(n, n);
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < j; ++i) {
                if (blockdiagonal && VariantClass(c.hkl[3 * i], c.hkl[3 * i + 1], c.hkl[3 * i + 2]) !=
                                         VariantClass(c.hkl[3 * j], c.hkl[3 * j + 1], c.hkl[3 * j + 2]))
                    continue;
                const cd v(0.08 * u(rng), 0.08 * u(rng));
                H(i, j) = v;
                H(j, i) = std::conj(v);
                const double a = absorbing ? 0.008 * u(rng) : 0.0;
                W(i, j) = W(j, i) = a;
            }
        return Eigen::MatrixXcd(cd(0, 1) * (H + cd(0, 1) * W));
    };
    c.G = coupling(true);
    c.P = coupling(false);
    const int t[4][3] = {{1, 1, 0}, {1, 0, 1}, {0, 1, 1}, {0, 0, 0}};  // twice the variant translations
    for (int v = 0; v < 4; ++v) {
        Eigen::MatrixXcd M = c.P;
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const int d = (c.hkl[3 * i] - c.hkl[3 * j]) * t[v][0] + (c.hkl[3 * i + 1] - c.hkl[3 * j + 1]) * t[v][1] +
                              (c.hkl[3 * i + 2] - c.hkl[3 * j + 2]) * t[v][2];
                if (std::abs(d) % 2 == 1) M(i, j) = -M(i, j);
            }
        c.PV.push_back(M);
    }
    c.s.assign(317, std::vector<double>(n, 0.0));
    for (auto& dir : c.s)
        for (int g = 1; g < n; ++g) dir[g] = 0.3 * u(rng);
    c.U0 = absorbing ? cd(0.063, 0.0031) : cd(0.063, 0.0);
    return c;
}

// The host vectors of the scan for the case (what the cone phase hands the device).
kxgamma::STEMDirectionData HostData(const Case& c)
{
    kxgamma::STEMDirectionData d;
    const int32_t n = c.n, Np = c.Np;
    d.numk = 317;
    d.Nk = 320;
    d.U0 = cf(c.U0);
    d.A_dia.assign(static_cast<std::size_t>(Np) * d.Nk, 0.0f);
    d.psi0.assign(static_cast<std::size_t>(Np) * d.Nk, 0.0f);
    for (int m = 0; m < d.numk; ++m) {
        for (int g = 0; g < n; ++g) {
            const auto a = static_cast<float>((2.0 * c.s[m][g] + c.U0.real()) * kPi / 2);
            const auto b = static_cast<float>(c.U0.imag() * kPi / 2);
            d.A_dia[m * Np + g] = std::exp(cf(-b, a));
        }
        d.psi0[m * Np] = 1.0f;
    }
    d.coef = kxgamma::kSTEMCoefficients;
    d.gx.assign(static_cast<std::size_t>(Np) * Np, 0.0f);
    d.gy = d.gx;
    d.gz = d.gx;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            d.gx[i * n + j] = static_cast<float>(c.hkl[3 * i] - c.hkl[3 * j]);
            d.gy[i * n + j] = static_cast<float>(c.hkl[3 * i + 1] - c.hkl[3 * j + 1]);
            d.gz[i * n + j] = static_cast<float>(c.hkl[3 * i + 2] - c.hkl[3 * j + 2]);
        }
    return d;
}

// The exit amplitudes of one column and direction in double precision: per voxel the slice propagator
// exp(i A dz) with dz = 0.5 nm, i A = diag(i 2 pi s + i pi U0) + mixed coupling with the displacement phase.
Eigen::VectorXcd Reference(const Case& c, int m, const std::vector<std::array<float, 7>>& column)
{
    const int n = c.n;
    Eigen::VectorXcd psi = Eigen::VectorXcd::Zero(n);
    psi(0) = 1.0;
    for (const auto& v : column) {
        double w[4], sum = 0.0;
        for (int k = 0; k < 4; ++k) sum += (w[k] = std::clamp(static_cast<double>(v[k]), 0.0, 1.0));
        if (sum > 1.0)
            for (double& x : w) x /= sum;
        const double w0 = 1.0 - (w[0] + w[1] + w[2] + w[3]);
        Eigen::MatrixXcd X = w0 * c.G;
        for (int k = 0; k < 4; ++k) X += w[k] * c.PV[k];
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const double gu = (c.hkl[3 * i] - c.hkl[3 * j]) * static_cast<double>(v[4]) +
                                  (c.hkl[3 * i + 1] - c.hkl[3 * j + 1]) * static_cast<double>(v[5]) +
                                  (c.hkl[3 * i + 2] - c.hkl[3 * j + 2]) * static_cast<double>(v[6]);
                X(i, j) *= std::exp(cd(0.0, -2.0 * kPi * gu));
            }
        X *= 0.5;
        for (int g = 0; g < n; ++g) X(g, g) = cd(0.0, 1.0) * 0.5 * (2.0 * kPi * c.s[m][g] + kPi * c.U0);
        psi = X.exp() * psi;
    }
    return psi;
}

// Runs the device scan of a case over an nx x ny x nz microstructure; returns the amplitudes.
std::vector<float> DeviceScan(const Case& c, int32_t nx, int32_t ny, int32_t nz, const std::vector<float>& eta,
                              const std::vector<float>& DF)
{
    kxgamma::DeviceStage dev = kxgamma::OpenDevice(1, 1, "gammaSTEM.cl");

    const kxgamma::STEMDirectionData d = HostData(c);
    const int32_t n = c.n, Np = c.Np;
    kxgamma::STEMMatrices mats;
    mats.n = n;
    mats.Np = Np;
    mats.A_g_offdiag.assign(static_cast<std::size_t>(Np) * Np, 0.0f);
    mats.A_gp_offdiag_single.assign(static_cast<std::size_t>(Np) * Np, 0.0f);
    mats.VariantPhaseFactors.assign(static_cast<std::size_t>(n) * n * 4, 1.0f);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            mats.A_g_offdiag[j * Np + i] = cf(c.G(i, j));
            mats.A_gp_offdiag_single[j * Np + i] = cf(c.P(i, j));
            for (int v = 0; v < 4; ++v)  // the variant's sign pattern, read off the case's own variant matrices
                if (i != j && std::abs(c.PV[v](i, j) + c.P(i, j)) < 1e-12)
                    mats.VariantPhaseFactors[(v * n + j) * n + i] = -1.0f;
        }
    testing::internal::CaptureStdout();
    kxgamma::STEMDeviceBuffers buf = kxgamma::STEMCreateBuffers(dev.context.get(), Np, d.Nk);
    clsupport::Event setup;
    kxgamma::STEMUploadSetup(dev.queue.get(), buf, d, mats, setup);
    const kxgamma::STEMKernels k = kxgamma::STEMBuildKernels(dev, 1);
    kxgamma::STEMSetFixedArguments(k.stemdci.get(), buf, d.Nk, n);
    const std::size_t nvox = static_cast<std::size_t>(nx) * ny * nz;
    kxgamma::STEMVoxels vox{nx, ny, nz,
                            std::span(eta).subspan(0, nvox), std::span(eta).subspan(nvox, nvox),
                            std::span(eta).subspan(2 * nvox, nvox), std::span(eta).subspan(3 * nvox, nvox), DF};
    std::int64_t devicetime = 0;
    std::vector<float> amp =
        kxgamma::STEMScan(dev.queue.get(), k.stemdci.get(), k.propagate.get(), buf, d, vox, n, Np, devicetime);
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_GT(devicetime, 0);
    EXPECT_NE(console.find("completed   100.00 %"), std::string::npos) << console;
    return amp;
}

// A mixed microstructure: voxel state (eta1..4, u) varied from voxel to voxel, some weights summing above 1.
void Microstructure(int32_t nx, int32_t ny, int32_t nz, std::vector<float>& eta, std::vector<float>& DF)
{
    const std::size_t nvox = static_cast<std::size_t>(nx) * ny * nz;
    eta.assign(4 * nvox, 0.0f);
    DF.assign(3 * nvox, 0.0f);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (std::size_t v = 0; v < nvox; ++v) {
        for (int k = 0; k < 4; ++k) eta[k * nvox + v] = u(rng) * (k == 3 ? 1.1f : 0.4f);
        for (int k = 0; k < 3; ++k) DF[3 * v + k] = 0.3f * (u(rng) - 0.5f);
    }
}

void CompareWithReference(const Case& c, int32_t nx, int32_t ny, int32_t nz, const std::vector<int>& directions)
{
    std::vector<float> eta, DF;
    Microstructure(nx, ny, nz, eta, DF);
    const std::vector<float> amp = DeviceScan(c, nx, ny, nz, eta, DF);
    const std::size_t nvox = static_cast<std::size_t>(nx) * ny * nz;
    ASSERT_EQ(amp.size(), static_cast<std::size_t>(nx) * ny * 317 * c.n);
    double worst = 0.0;
    for (int x = 0; x < nx; ++x)
        for (int y = 0; y < ny; ++y) {
            std::vector<std::array<float, 7>> column;
            for (int z = 0; z < nz; ++z) {
                const std::size_t v = (static_cast<std::size_t>(z) * ny + y) * nx + x;
                column.push_back({eta[v], eta[nvox + v], eta[2 * nvox + v], eta[3 * nvox + v], DF[3 * v],
                                  DF[3 * v + 1], DF[3 * v + 2]});
            }
            for (int m : directions) {
                const Eigen::VectorXcd ref = Reference(c, m, column);
                for (int g = 0; g < c.n; ++g) {
                    const float a = amp[((static_cast<std::size_t>(g) * 317 + m) * ny + y) * nx + x];
                    worst = std::max(worst, std::abs(a - std::abs(ref(g))));
                }
            }
        }
    EXPECT_LT(worst, 1e-5);
}

TEST(STEMDevice, AmplitudesEqualDoublePrecisionPropagation)
{
    KX_REQUIRE_OPENCL();
    // One work-group (Np = 16), absorbing, two probe positions of four slices.
    CompareWithReference(MakeCase(7, true, 3), 2, 1, 4, {0, 1, 158, 200, 316});
}

TEST(STEMDevice, SeveralWorkGroups)
{
    KX_REQUIRE_OPENCL();
    // Np = 48: nine 16 x 16 work-groups, eight of which share the directions.
    CompareWithReference(MakeCase(37, true, 4), 1, 1, 2, {0, 3, 157, 158, 159, 315, 316});
}

TEST(STEMDevice, BeyondTheRegisterLimit)
{
    KX_REQUIRE_OPENCL();
    // n = 67 (Np = 80): more matrix elements than the work-items hold in registers; pairs of work buffers.
    CompareWithReference(MakeCase(67, true, 8), 1, 1, 2, {0, 158, 316});
}

// Without absorption every slice propagator is unitary: the total intensity of each direction stays 1.
TEST(STEMDevice, NonAbsorbingKeepsTotalIntensity)
{
    KX_REQUIRE_OPENCL();
    const Case c = MakeCase(9, false, 5);
    const int32_t nx = 2, ny = 2, nz = 12;
    std::vector<float> eta, DF;
    Microstructure(nx, ny, nz, eta, DF);
    const std::vector<float> amp = DeviceScan(c, nx, ny, nz, eta, DF);
    double worst = 0.0, spread = 0.0;
    for (int p = 0; p < nx * ny; ++p)
        for (int m = 0; m < 317; ++m) {
            double total = 0.0;
            for (int g = 0; g < c.n; ++g) total += std::pow(amp[(static_cast<std::size_t>(g) * 317 + m) * nx * ny + p], 2);
            worst = std::max(worst, std::abs(total - 1.0));
            spread = std::max(spread, 1.0 - amp[static_cast<std::size_t>(m) * nx * ny + p]);
        }
    EXPECT_LT(worst, 1e-4);
    EXPECT_GT(spread, 0.01);  // the beams really exchange intensity
}

// All order parameters 0 and no displacement: every probe position gives the same amplitudes.
TEST(STEMDevice, UniformGammaGivesIdenticalPositions)
{
    KX_REQUIRE_OPENCL();
    const Case c = MakeCase(6, true, 6);
    const int32_t nx = 3, ny = 2, nz = 3;
    const std::vector<float> eta(4 * nx * ny * nz, 0.0f), DF(3 * nx * ny * nz, 0.0f);
    const std::vector<float> amp = DeviceScan(c, nx, ny, nz, eta, DF);
    for (std::size_t e = 0; e < amp.size(); e += nx * ny)
        for (int p = 1; p < nx * ny; ++p) EXPECT_EQ(amp[e + p], amp[e]) << e;
}

}  // namespace
