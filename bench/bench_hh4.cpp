// Two-beam images of KXhh4: one 256 x 256 bright-field/dark-field pair for one w (the column integration of
// every row, A and B passes), for a single screw dislocation and for the dissociated dislocation of the example
// (two partials and a stacking fault). Counters: Merson steps per image column, refused steps per column.
#include "hh4/phases/HHComputeImages.hpp"
#include "tools/CopperScrew.hpp"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

using namespace kxhh4;

namespace {

HH4NameListType copper(bool dissociated)
{
    HH4NameListType e = hh4fixture::CopperScrew(256, KX_EXAMPLES_DIR "/crystals/Cu.cif");
    e.foilnormal = {0, 0, 1};
    if (dissociated) {
        e.burgers1 = {-2, 1, 1};
        e.burgersden1 = 6;
        e.burgers2 = {-1, -1, 2};
        e.burgersden2 = 6;
        e.linedirection = {-1, 0, 1};
        e.faultplane2 = {1, 1, 1};
        e.faultshift2 = {2, -1, -1};
        e.shiftden2 = 6;
        e.sep = 1.0f;
    }
    return e;
}

void BM_ImagePair(benchmark::State& state)
{
    const HH4NameListType enl = copper(state.range(0) != 0);
    // The set-up and every image print progress lines; keep the benchmark table readable.
    std::fflush(stdout);
    const int console = dup(1);
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    HHImages img = HHAllocate(enl);
    HHGeometry geom = HHDefectGeometry(enl);
    hhmod::HHColumnState hh;
    HHDiagnostics diag;
    const HHPicture pic = HHElasticSetup(enl, geom, hh, diag);
    double steps = 0.0, refused = 0.0, pairs = 0.0;
    for (auto _ : state) {
        HHImagesForW(enl, geom, pic, hh, 1, img);
        benchmark::DoNotOptimize(img.BF.data());
        steps += hh.n;
        refused += hh[122];
        pairs += 1.0;
    }
    std::fflush(stdout);
    dup2(console, 1);
    close(console);
    close(devnull);
    const double columns = pairs * enl.nrows * enl.ncols;
    state.counters["steps/column"] = steps / columns;
    state.counters["refused/column"] = refused / columns;
    state.SetLabel(state.range(0) ? "dissociated, fault" : "screw");
}

}  // namespace

BENCHMARK(BM_ImagePair)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
