// Speed of the HREBSD pattern loop: patterns per second for 480 x 480 patterns with 21 ROIs of 64 x 64 and
// 128 x 128 pixels; one pattern at a time on one thread with the share of each stage (reading and
// normalising, windowing and band-pass filtering, cross-correlation, sub-pixel refinement, fit, the rest),
// and a 32-pattern scan on one thread and on all threads (OMP_NUM_THREADS limits them).
#include <hdf5.h>
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hrebsd/RemapPattern.hpp"
#include "hrebsd/phases/MasterSubroutine.hpp"
#include "korvexlib/parallel.hpp"

using namespace kxhrebsd;

namespace {

constexpr int nx = 480, ny = 480;

constexpr int kScanPatterns = 32;

// kScanPatterns patterns as raw float32: the silicon pattern divided by its static background (pattern 1,
// the reference) and, for every other pattern, the same pattern remapped by a small deformation about the
// pattern centre.
std::string make_pattern_file()
{
    static std::string file;
    if (!file.empty()) return file;
    const std::string src = std::string(KX_TEST_DATA_DIR) + "/ebsd/si_in.h5";
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    const hid_t f = H5Fopen(src.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    std::vector<double> raw(nx * ny), bg(nx * ny);
    const hid_t d1 = H5Dopen2(f, "/Scan 1/EBSD/Data/patterns", H5P_DEFAULT);
    const hid_t d2 = H5Dopen2(f, "/Scan 1/EBSD/Header/static_background", H5P_DEFAULT);
    if (f < 0 || d1 < 0 || d2 < 0 ||
        H5Dread(d1, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, raw.data()) < 0 ||
        H5Dread(d2, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, bg.data()) < 0) {
        std::fprintf(stderr, "bench_hrebsd: cannot read %s\n", src.c_str());
        std::exit(1);
    }
    H5Dclose(d1);
    H5Dclose(d2);
    H5Fclose(f);

    std::vector<double> base(nx * ny), moved(nx * ny);
    for (int r = 0; r < ny; ++r)
        for (int c = 0; c < nx; ++c) base[r + ny * c] = raw[r * nx + c] / std::max(bg[r * nx + c], 1.0);
    Eigen::Matrix3d F;
    F << 1.001, -0.0008, 0.0003, 0.0011, 0.9995, 0.0009, -0.0002, -0.0004, 1.0006;
    RemapPattern(nx, ny, F.inverse(), {245.9, 480 - 413.1, 240.0}, base.data(), moved.data());

    std::vector<float> out(static_cast<size_t>(kScanPatterns) * nx * ny);
    for (int p = 0; p < kScanPatterns; ++p)
        for (int r = 0; r < ny; ++r)
            for (int c = 0; c < nx; ++c)
                out[static_cast<size_t>(p) * nx * ny + r * nx + c] = static_cast<float>((p == 0 ? base : moved)[r + ny * c]);
    file = (std::filesystem::temp_directory_path() / ("bench_hrebsd_" + std::to_string(getpid()) + ".bin")).string();
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), 4 * out.size());
    std::atexit([] { std::remove(file.c_str()); });
    return file;
}

// Standard output off while the analysis prints its per-pattern lines.
class QuietStdout {
public:
    QuietStdout()
    {
        std::fflush(stdout);
        saved_ = dup(1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~QuietStdout()
    {
        std::fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
    }

private:
    int saved_ = -1;
};

HREBSDNameListType scan_namelist(int32_t roiexponent, int32_t patterns)
{
    HREBSDNameListType enl;
    enl.patternwidth = nx;
    enl.patternheight = ny;
    enl.scanwidth = patterns;
    enl.scanheight = 1;
    enl.roiexponent = roiexponent;
    enl.roiradius = 160;
    enl.pixelsize = 90.0f;
    enl.c11 = 165.7f;
    enl.c12 = 63.9f;
    enl.c44 = 79.6f;
    enl.highpass = 0.05f;
    enl.lowpass = 0.1f;
    enl.pcx = 245.9f;
    enl.pcy = 413.1f;
    enl.pcl = 240.0f;
    enl.patternfile = make_pattern_file();
    enl.patternfiletype = "binary";
    return enl;
}

// One pattern at a time on one thread, with the time of each stage.
void BM_PatternLoop(benchmark::State& state)
{
    const HREBSDNameListType enl = scan_namelist(static_cast<int32_t>(state.range(0)), 2);
    const std::vector<double> euler = {0.3, 0.7, 1.1, 0.3, 0.7, 1.1};
    HREBSDResults results = AllocateResults(2);
    StageTimes times;
    {
        QuietStdout quiet;
        HREBSDWork work;
        SetUpAnalysis(enl, 2, work);
        for (auto _ : state) AnalysePattern(enl, work, 2, euler, results, &times);
    }
    state.SetItemsProcessed(state.iterations());  // patterns
    const double total =
        times.reading + times.filtering + times.correlation + times.refinement + times.fit + times.other;
    state.counters["read_%"] = 100.0 * times.reading / total;
    state.counters["filter_%"] = 100.0 * times.filtering / total;
    state.counters["xcf_%"] = 100.0 * times.correlation / total;
    state.counters["refine_%"] = 100.0 * times.refinement / total;
    state.counters["fit_%"] = 100.0 * times.fit / total;
    state.counters["other_%"] = 100.0 * times.other / total;
}

BENCHMARK(BM_PatternLoop)->Arg(6)->Arg(7)->ArgName("roiexponent")->Unit(benchmark::kMillisecond)->UseRealTime();

// A whole scan of kScanPatterns patterns through the pattern loop, on one thread (threads = 1) or on all
// threads the process may use (threads = 0). Time per iteration is the scan's; items are patterns.
void BM_Scan(benchmark::State& state)
{
    const HREBSDNameListType enl = scan_namelist(static_cast<int32_t>(state.range(0)), kScanPatterns);
    const int threads = state.range(1) > 0 ? static_cast<int>(state.range(1)) : parallel::default_threads();
    const std::vector<double> euler(3 * kScanPatterns, 0.5);
    HREBSDResults results = AllocateResults(kScanPatterns);
    {
        QuietStdout quiet;
        HREBSDWork work;
        SetUpAnalysis(enl, kScanPatterns, work, threads);
        for (auto _ : state) AnalyseAllPatterns(enl, work, euler, results, threads);
    }
    state.SetItemsProcessed(state.iterations() * kScanPatterns);
    state.counters["threads"] = threads;
}
BENCHMARK(BM_Scan)
    ->Args({6, 1})
    ->Args({6, 0})
    ->Args({7, 1})
    ->Args({7, 0})
    ->ArgNames({"roiexponent", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
