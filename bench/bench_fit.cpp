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

void fit_pattern(benchmark::State& state, int radius, float pcl) {
    const fitcase::StrainedPattern t = fitcase::make_strained_pattern(radius, pcl);
    Eigen::Matrix3d F;
    double minf = 0.0;
    {
        const QuietStdout quiet;
        for (auto _ : state) {
            FitDeformationGradient(21, t.r.data(), t.q.data(), t.euler, t.C.data(), F, minf, t.Q);
            benchmark::DoNotOptimize(F.data());
        }
    }
    state.counters["max|F-Ftrue|"] = (F - t.F).cwiseAbs().maxCoeff();
    state.counters["minf"] = minf;
}

// Wide view (radius 200 at L = 250): converges in ~500 evaluations.
void BM_FitDeformationGradient(benchmark::State& state) { fit_pattern(state, 200, 250.0f); }
// Narrow view (radius 150 at L = 500): runs to the 800-evaluation limit.
void BM_FitDeformationGradientNarrowView(benchmark::State& state) { fit_pattern(state, 150, 500.0f); }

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
BENCHMARK(BM_RemapPattern480)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
