// STEM-DCI probe scan on the OpenCL device: seconds per probe position for n = 25 to 60 reflections, all 317
// directions of the convergence cone and nz = 16 slices (two kernels per slice, the wave through the host
// between slices), as wall time of the scan and as device time of the profiled commands. The beam set is
// synthetic (couplings of the size of gamma' fundamental reflections at 200 kV, excitation errors up to
// 0.3 1/nm, absorption) and the order parameters and displacement change in every voxel.
#include <benchmark/benchmark.h>

#include <chrono>
#include <complex>
#include <random>
#include <vector>

#include "gamma/phases/DeviceStage.hpp"
#include "gamma/phases/HostSetup.hpp"
#include "gamma/phases/STEMBeamDirections.hpp"
#include "gamma/phases/STEMProbeScan.hpp"
#include "kxopencllib/clsupport.hpp"

namespace {

using cf = std::complex<float>;
constexpr double kPi = 3.14159265358979323846;

void BM_STEMProbePositions(benchmark::State& state)
{
    const int32_t n = static_cast<int32_t>(state.range(0));
    const int32_t Np = kxgamma::PaddedOrder(n), nx = 2, ny = 1, nz = 16;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);

    kxgamma::STEMDirectionData d;
    d.numk = 317;
    d.Nk = 320;
    d.coef = kxgamma::kSTEMCoefficients;
    const std::size_t np = static_cast<std::size_t>(Np), nk = 320;
    d.A_dia.assign(np * nk, 0.0f);
    d.psi0.assign(np * nk, 0.0f);
    for (std::size_t m = 0; m < 317; ++m) {
        for (int g = 0; g < n; ++g) {
            const double s = g == 0 ? 0.0 : 0.3 * u(rng);
            d.A_dia[m * np + g] = std::exp(cf(-0.0048f, static_cast<float>((2.0 * s + 0.063) * kPi / 2)));
        }
        d.psi0[m * np] = 1.0f;
    }
    kxgamma::STEMMatrices mats;
    mats.n = n;
    mats.Np = Np;
    mats.A_g_offdiag.assign(np * np, 0.0f);
    mats.A_gp_offdiag_single.assign(np * np, 0.0f);
    mats.VariantPhaseFactors.assign(static_cast<std::size_t>(4 * n * n), 1.0f);
    d.gx.assign(np * np, 0.0f);
    d.gy = d.gx;
    d.gz = d.gx;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            if (i == j) continue;
            // i pi lambda U: |U| up to about 10 1/nm^2, a tenth of it absorptive.
            const cf U(0.07f * u(rng), 0.007f * u(rng));
            mats.A_gp_offdiag_single[j * np + i] = cf(-U.imag(), U.real());
            mats.A_g_offdiag[j * np + i] = (i + j) % 3 == 0 ? mats.A_gp_offdiag_single[j * np + i] : cf(0.0f);
            d.gx[i * n + j] = static_cast<float>((i % 5) - (j % 5));
            d.gy[i * n + j] = static_cast<float>((i % 3) - (j % 3));
            d.gz[i * n + j] = static_cast<float>((i % 2) - (j % 2));
            for (int v = 0; v < 3; ++v)
                if ((i + j + v) % 4 == 0) mats.VariantPhaseFactors[(static_cast<std::size_t>(v) * n + j) * n + i] = -1.0f;
        }
    const std::size_t nvox = static_cast<std::size_t>(nx) * ny * nz;
    std::vector<float> eta(4 * nvox), DF(3 * nvox);
    for (std::size_t v = 0; v < nvox; ++v) {
        eta[v] = 0.5f + 0.4f * std::sin(0.3f * static_cast<float>(v));
        eta[3 * nvox + v] = 1.0f - eta[v];
        for (int c = 0; c < 3; ++c) DF[3 * v + c] = 0.002f * static_cast<float>(v + c);
    }
    const kxgamma::STEMVoxels vox{nx, ny, nz, std::span(eta).subspan(0, nvox), std::span(eta).subspan(nvox, nvox),
                                  std::span(eta).subspan(2 * nvox, nvox), std::span(eta).subspan(3 * nvox, nvox), DF};

    kxgamma::DeviceStage dev = kxgamma::OpenDevice(1, 1, "gammaSTEM.cl");
    kxgamma::STEMDeviceBuffers buf = kxgamma::STEMCreateBuffers(dev.context.get(), Np, d.Nk);
    clsupport::Event setup;
    kxgamma::STEMUploadSetup(dev.queue.get(), buf, d, mats, setup);
    const kxgamma::STEMKernels k = kxgamma::STEMBuildKernels(dev, 1);
    kxgamma::STEMSetFixedArguments(k.stemdci.get(), buf, d.Nk, n);
    // One position first, so that the kernels' compilation on first launch is not timed.
    {
        const kxgamma::STEMVoxels one{1, 1, 1, vox.eta1, vox.eta2, vox.eta3, vox.eta4, vox.DF};
        std::int64_t t = 0;
        kxgamma::STEMScan(dev.queue.get(), k.stemdci.get(), k.propagate.get(), buf, d, one, n, Np, t);
    }

    double devicesec = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::int64_t devicetime = 0;
        benchmark::DoNotOptimize(
            kxgamma::STEMScan(dev.queue.get(), k.stemdci.get(), k.propagate.get(), buf, d, vox, n, Np, devicetime));
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(wall / (nx * ny));
        devicesec += static_cast<double>(devicetime) * 1e-9 / (nx * ny);
    }
    state.counters["device_s_per_position"] = devicesec / static_cast<double>(state.iterations());
    state.counters["Np"] = Np;
}

}  // namespace

BENCHMARK(BM_STEMProbePositions)
    ->ArgName("n")
    ->Arg(25)
    ->Arg(32)
    ->Arg(40)
    ->Arg(48)
    ->Arg(60)
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
