// The filter-pair sweep of the preview on the Si pattern (divided by its static background): the whole
// sweep for grids of 5 x 5 and 10 x 10 pairs at window sides 64 and 128, reported per filter pair.
#include "hrebsd_preview/phases/PreviewPhases.hpp"
#include "tools/StaticBackground.hpp"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

using namespace kxhrebsdpreview;

namespace {

// Reads and windows the pattern once, outside the timed loop, then times only the filter-pair
// sweep with fresh mosaics and filter work on every iteration.
void BM_PreviewSweep(benchmark::State& state)
{
    const int gridsize = static_cast<int>(state.range(0));
    const int roiexponent = static_cast<int>(state.range(1));
    int nx = 0, ny = 0;
    std::string why;
    const std::vector<float> raw =
        fixture::DivideByStaticBackground(KX_TEST_DATA_DIR "/ebsd/si_in.h5", nx, ny, why);
    // An empty pattern means the file could not be read; the run is skipped and reports the reason
    // given in why.
    if (raw.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    HREBSDPreviewNameListType enl;
    enl.patternwidth = nx;
    enl.patternheight = ny;
    enl.gridsize = gridsize;
    enl.roiexponent = roiexponent;
    PreviewPattern p;
    p.nx = nx;
    p.ny = ny;
    p.N = WindowSide(roiexponent);
    p.pattern = raw;
    // Normalising and cutting the windows happens before timing, so its cost is not counted.
    NormaliseAndCutWindows(p, "si_in.h5");
    const PreviewLists lists = BuildParameterLists(enl);

    // The sweep's console lines go to /dev/null while it is timed.
    std::fflush(stdout);
    // Standard output is flushed and its descriptor saved first, so earlier lines still reach the
    // console and the console comes back after the loop.
    const int saved = dup(STDOUT_FILENO);
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, STDOUT_FILENO);
    for (auto _ : state) {
        PreviewMosaics mosaics;
        mosaics.side = gridsize * p.N;
        mosaics.preview.assign(static_cast<std::size_t>(mosaics.side) * mosaics.side, 0);
        mosaics.xcf.assign(mosaics.preview.size(), 0);
        // Allocation and release of the filter work are inside the loop, so their cost is part of
        // the timed time.
        FilterWork work = AllocateFilterWork(p.N);
        std::vector<float> errors = SweepFilterPairs(p, lists, work, mosaics);
        ReleaseFilterWork(work);
        benchmark::DoNotOptimize(errors.data());
    }
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(devnull);

    state.counters["pairs"] = gridsize * gridsize;
    // The rate flag divides the pairs swept by the elapsed time, and the invert flag turns that
    // into seconds per pair: 25 pairs in 50 ms per iteration gives 2 ms per pair.
    state.counters["s_per_pair"] = benchmark::Counter(static_cast<double>(gridsize * gridsize),
                                                      benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}

BENCHMARK(BM_PreviewSweep)
    ->ArgNames({"grid", "roiexp"})
    ->Args({5, 6})
    ->Args({10, 6})
    ->Args({5, 7})
    ->Args({10, 7})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
