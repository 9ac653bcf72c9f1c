// Speed of the ROI shift measurement: one ROI's whole path as the pattern loop runs it (the pattern window
// Hann-weighted and filtered, cross-correlated with a kept reference spectrum, 5 x 5 block, 0.01-pixel
// refinement), a single CrossCorrelateROI call (which also plans its transforms) and the refinement alone.
#include "hrebsd/CrossCorrelateROI.hpp"
#include "hrebsd/RefinePeakPosition.hpp"
#include "hrebsd/WindowCorrelation.hpp"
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
    const std::vector<float> refroi = bands(n, 0, 0), patroi = bands(n, 1.3, -0.7);
    std::vector<float> hann(n * n, 0.0f), refprep(n * n), patprep(n * n);
    filters::hannwindow(n, hann.data());
    windowcorrelation::Workspace step(n);
    const windowcorrelation::BandPass bandpass = windowcorrelation::MakeBandPass(n, 0.05f, 0.3f);
    step.prepare(bandpass, hann.data(), refroi.data(), refprep.data());
    const std::vector<double> spectrum = step.reference_spectrum(refprep.data());
    std::vector<double> xcf(ncc * ncc);
    std::array<float, 2> subpix{};

    for (auto _ : state) {
        step.prepare(bandpass, hann.data(), patroi.data(), patprep.data());
        std::array<int32_t, 2> peakloc{};
        step.correlate(spectrum, patprep.data(), xcf.data(), peakloc);
        subpix = step.refine(xcf.data(), peakloc);
        benchmark::DoNotOptimize(subpix);
    }
    state.counters["subpix1"] = subpix[0];
    state.counters["subpix2"] = subpix[1];
}
BENCHMARK(BM_RoiFullPath)->Arg(64)->Arg(128)->Unit(benchmark::kMillisecond);

// One CrossCorrelateROI call: the plans of the 2N x 2N transforms, three transforms, the array and its peak.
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
