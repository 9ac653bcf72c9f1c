// Bright-field columns on the OpenCL device: seconds per image column for n = 25 to 60 reflections through
// nz = 64 slices, as wall time of the whole device phase (context, build, transfers, launch, read-back) and as
// device time of the launch alone (event profiling). Two microstructures: a uniform variant-4 crystal (the local
// matrix is built once per column) and one whose order parameters change in every voxel (rebuilt every slice).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <unistd.h>

#include "tests/gamma/device_case.hpp"

namespace {

using namespace devicecase;

// The n reflections of smallest excitation error near [001] (within |h|, |k|, |l| <= 4), in class order.
std::vector<std::array<int32_t, 3>> NearestReflections(int n)
{
    struct Cand {
        std::array<int32_t, 3> g;
        double s;
    };
    const double k = 1.0 / kLambda, tilt = 0.015;
    std::vector<Cand> cands;
    for (int h = -4; h <= 4; ++h)
        for (int kk = -4; kk <= 4; ++kk)
            for (int l = -4; l <= 4; ++l) {
                if (h == 0 && kk == 0 && l == 0) continue;
                const double gx = h / 0.357, gy = kk / 0.357, gz = l / 0.357;
                const double kdotg = k * (std::sin(tilt) * gx + 0.3 * std::sin(tilt) * gy + std::cos(tilt) * gz);
                cands.push_back({{h, kk, l}, std::abs((2.0 * kdotg + gx * gx + gy * gy + gz * gz) / (2.0 * k))});
            }
    std::stable_sort(cands.begin(), cands.end(), [](const Cand& a, const Cand& b) { return a.s < b.s; });
    std::vector<std::array<int32_t, 3>> picked = {{0, 0, 0}};
    for (int i = 0; i < n - 1; ++i) picked.push_back(cands[static_cast<std::size_t>(i)].g);
    const auto cls = [](const std::array<int32_t, 3>& g) {
        const int ph = std::abs(g[0]) % 2, pk = std::abs(g[1]) % 2, pl = std::abs(g[2]) % 2;
        if (ph == pk && pk == pl) return 0;
        return ph != pk && ph != pl ? 1 : (pk != ph && pk != pl ? 2 : 3);
    };
    std::stable_sort(picked.begin() + 1, picked.end(), [&](const auto& a, const auto& b) { return cls(a) < cls(b); });
    return picked;
}

void BM_BrightFieldColumns(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const bool mixed = state.range(1) != 0;
    Case c = MakeCase(NearestReflections(n));
    c.resize(16, 16, 64);
    for (int z = 0; z < c.nz; ++z)
        for (int y = 0; y < c.ny; ++y)
            for (int x = 0; x < c.nx; ++x) {
                const std::size_t v = c.vox(x, y, z);
                const float f = mixed ? 0.5f + 0.4f * std::sin(0.3f * z + 0.2f * x + 0.1f * y) : 1.0f;
                c.eta[3][v] = f;
                c.eta[0][v] = mixed ? 1.0f - f : 0.0f;
                c.DF[3 * v] = 0.003f * z;
            }
    const double columns = static_cast<double>(c.nx) * c.ny;
    double device = 0, wall = 0;
    for (auto _ : state) {
        kxgamma::BrightFieldDetail detail;
        // The device phase prints its progress lines; keep them off the benchmark table.
        std::fflush(stdout);
        const int saved = dup(1);
        std::FILE* devnull = std::fopen("/dev/null", "w");
        dup2(fileno(devnull), 1);
        const auto t0 = std::chrono::steady_clock::now();
        const std::vector<float> stack = kxgamma::BrightFieldColumns(c.input(), 1, 1, &detail);
        const auto t1 = std::chrono::steady_clock::now();
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
        std::fclose(devnull);
        benchmark::DoNotOptimize(stack.data());
        wall += std::chrono::duration<double>(t1 - t0).count();
        device += detail.kernelseconds;
    }
    const double it = static_cast<double>(state.iterations());
    state.counters["n"] = n;
    state.counters["s_per_column"] = wall / it / columns;
    state.counters["device_s_per_column"] = device / it / columns;
    state.counters["device_s_launch"] = device / it;
}
BENCHMARK(BM_BrightFieldColumns)
    ->ArgsProduct({{25, 30, 40, 50, 60}, {0, 1}})
    ->ArgNames({"n", "mixed"})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
