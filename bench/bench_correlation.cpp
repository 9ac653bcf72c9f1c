// Speed of the ROI shift measurement: one ROI's whole path (Hann window, band-pass set-up and two
// filtered windows, cross-correlation, 5 x 5 block, 0.01-pixel refinement), the cross-correlation alone
// and the refinement alone.
#include "hrebsd/CrossCorrelateROI.hpp"
#include "hrebsd/RefinePeakPosition.hpp"
#include "korvexlib/filters.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// A smooth random band pattern and the same pattern moved by (1.3, -0.7) pixels.
std::vector<float> bands(int n, double d1, double d2)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<double> k1(12), k2(12), ph(12);
    for (int b = 0; b < 12; ++b) {
        const double angle = 2 * M_PI * u(rng), freq = 0.3 + 0.7 * u(rng);
        k1[b] = freq * std::cos(angle);
        k2[b] = freq * std::sin(angle);
        ph[b] = 2 * M_PI * u(rng);
    }
    std::vector<float> w(n * n);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            double s = 0;
            for (int b = 0; b < 12; ++b) s += std::cos(k1[b] * (i - d1) + k2[b] * (j - d2) + ph[b]);
            w[i + n * j] = static_cast<float>(s);
        }
    return w;
}

void BM_RoiFullPath(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0)), ncc = 2 * n - 1;
    const std::array<int32_t, 2> dims{n, n};
    const std::vector<float> refroi = bands(n, 0, 0), patroi = bands(n, 1.3, -0.7);
    std::vector<float> hann(n * n, 0.0f), hpmask(n * n), lpmask(n * n);
    filters::hannwindow(n, hann.data());
    fftw_complex* inp = fftw_alloc_complex(n * n);
    fftw_complex* outp = fftw_alloc_complex(n * n);
    filters::plan planf, planb;
    std::array<float, 5> coarse;
    std::array<float, 401> fine;
    MakeRefinementGrids(coarse, fine);
    std::vector<double> xcf(ncc * ncc);
    std::array<float, 2> subpix{};

    for (auto _ : state) {
        filters::init_bandpassfilter(dims, 0.05f, 0.3f, hpmask.data(), lpmask.data(), inp, outp, planf, planb);
        const std::vector<double> hp(hpmask.begin(), hpmask.end()), lp(lpmask.begin(), lpmask.end());
        std::vector<double> rr(n * n), pp(n * n);
        for (int e = 0; e < n * n; ++e) {
            rr[e] = refroi[e] * hann[e];
            pp[e] = patroi[e] * hann[e];
        }
        const std::vector<double> fr = filters::applybandpassfilter(rr.data(), dims, hp.data(), lp.data(), inp, outp, planf, planb);
        const std::vector<double> fp = filters::applybandpassfilter(pp.data(), dims, hp.data(), lp.data(), inp, outp, planf, planb);
        std::vector<double> refwin(n * n), patwin(n * n);
        for (int e = 0; e < n * n; ++e) {
            refwin[e] = static_cast<float>(fr[e]);
            patwin[e] = static_cast<float>(fp[e]);
        }
        std::array<int32_t, 2> peakloc{};
        CrossCorrelateROI(dims, refwin.data(), patwin.data(), xcf.data(), peakloc);
        std::array<float, 25> zblock;
        ExtractPeakBlock(xcf.data(), ncc, peakloc, zblock.data());
        RefinePeakPosition(peakloc, zblock.data(), ncc, 0.01f, 5, coarse.data(), 401, fine.data(), subpix);
        benchmark::DoNotOptimize(subpix);
    }
    state.counters["subpix1"] = subpix[0];
    state.counters["subpix2"] = subpix[1];
    fftw_free(inp);
    fftw_free(outp);
}
BENCHMARK(BM_RoiFullPath)->Arg(64)->Arg(128)->Unit(benchmark::kMillisecond);

// The cross-correlation alone: three transforms of (2N-1) x (2N-1), their planning and the FFTW clean-up.
void BM_CrossCorrelateROI(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0)), ncc = 2 * n - 1;
    const std::vector<float> a = bands(n, 0, 0), b = bands(n, 1.3, -0.7);
    const std::vector<double> refwin(a.begin(), a.end()), patwin(b.begin(), b.end());
    std::vector<double> xcf(ncc * ncc);
    std::array<int32_t, 2> peakloc{};
    for (auto _ : state) {
        CrossCorrelateROI({n, n}, refwin.data(), patwin.data(), xcf.data(), peakloc);
        benchmark::DoNotOptimize(peakloc);
    }
}
BENCHMARK(BM_CrossCorrelateROI)->Arg(64)->Arg(128)->Unit(benchmark::kMillisecond);

// The 160,801 single-point interpolations and the maximum scan of one refinement.
void BM_Refinement(benchmark::State& state)
{
    std::array<float, 5> coarse;
    std::array<float, 401> fine;
    MakeRefinementGrids(coarse, fine);
    std::array<float, 25> zblock;
    for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 5; ++i)
            zblock[i + 5 * j] = static_cast<float>(std::exp(-((i - 2.3) * (i - 2.3) + (j - 1.8) * (j - 1.8)) / 2));
    std::array<float, 2> subpix{};
    for (auto _ : state) {
        RefinePeakPosition({64, 64}, zblock.data(), 127, 0.01f, 5, coarse.data(), 401, fine.data(), subpix);
        benchmark::DoNotOptimize(subpix);
    }
}
BENCHMARK(BM_Refinement)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
