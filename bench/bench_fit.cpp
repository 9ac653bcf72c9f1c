// Speed of the deformation-gradient fit of one pattern (21 ROIs, COBYLA) and of a full-pattern remap.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include <benchmark/benchmark.h>

#include "hrebsd/FitDeformationGradient.hpp"
#include "hrebsd/RemapPattern.hpp"
#include "tests/fit/strained_pattern_case.hpp"

namespace {

// The fit prints two lines per call; send standard output to /dev/null while it runs.
struct QuietStdout {
    int saved = -1;
    QuietStdout() {
        std::fflush(stdout);
        saved = dup(1);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            close(null);
        }
    }
    ~QuietStdout() {
        std::fflush(stdout);
        if (saved >= 0) {
            dup2(saved, 1);
            close(saved);
        }
    }
};

void fit_pattern(benchmark::State& state, const fitcase::View& view) {
    const fitcase::StrainedPattern t = fitcase::make_strained_pattern(view, 2.0);
    Eigen::Matrix3d F;
    double minf = 0.0;
    FitOutcome outcome;
    {
        const QuietStdout quiet;
        for (auto _ : state) {
            outcome = FitDeformationGradient(21, t.r.data(), t.q.data(), t.euler, t.C.data(), F, minf, t.Q);
            benchmark::DoNotOptimize(F.data());
        }
    }
    state.counters["evaluations"] = outcome.evaluations;
    state.counters["max|F-Ftrue|"] = (F - t.F).cwiseAbs().maxCoeff();
    state.counters["minf"] = minf;
}

// Strain and rotation ~2e-3 seen through three views: wide (radius 200 at L = 250 on 480 x 480), narrow (radius
// 150 at L = 500) and a common EBSD geometry (800 x 600, radius 200 at L = 520).
void BM_FitDeformationGradient(benchmark::State& state) { fit_pattern(state, fitcase::kWideView); }
void BM_FitDeformationGradientNarrowView(benchmark::State& state) { fit_pattern(state, fitcase::kNarrowView); }
void BM_FitDeformationGradientRealisticView(benchmark::State& state) { fit_pattern(state, fitcase::kRealisticView); }

void BM_RemapPattern480(benchmark::State& state) {
    const int n = 480;
    std::vector<double> in(n * n), out(n * n);
    for (int i = 0; i < n * n; ++i) in[i] = std::sin(0.01 * i);
    Eigen::Matrix3d m;
    m << 1.001, -0.002, 0.0, 0.002, 0.999, 0.0, 0.0, 0.0, 1.0;
    for (auto _ : state) {
        RemapPattern(n, n, m, {240.0, 240.0, 300.0}, in.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
}

}  // namespace

BENCHMARK(BM_FitDeformationGradient)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FitDeformationGradientNarrowView)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FitDeformationGradientRealisticView)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemapPattern480)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
