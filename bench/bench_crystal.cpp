// Set-up cost of a crystal phase for the dynamical programs: reading the CIF, positions, wavelength and
// the Fourier-coefficient table of Ni3Al for a 0.05 nm d-spacing cut-off; and one Fourier coefficient.
#include "korvexhdflib/crystalfiles.hpp"
#include "korvexlib/symmetry.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

const std::string kNi3Al = std::string(KX_TEST_DATA_DIR) + "/../../examples/crystals/Ni3Al.cif";

void BM_InitializeCellNi3Al(benchmark::State& state)
{
    for (auto _ : state) {
        crystal::UNITCELL cell;
        diffraction::DYNTYPE dyn;
        diffraction::ReflectionRecord rlp;
        initializershdf::initialize_cell(cell, dyn, rlp, kNi3Al, 0.05f, 200.0f, 0);
        benchmark::DoNotOptimize(cell.LUT.data());
        state.counters["entries"] = static_cast<double>(cell.LUT.size());
    }
}
BENCHMARK(BM_InitializeCellNi3Al)->Unit(benchmark::kMillisecond);

void BM_CalcUcgNi3Al111(benchmark::State& state)
{
    crystal::UNITCELL cell;
    diffraction::DYNTYPE dyn;
    diffraction::ReflectionRecord rlp;
    initializershdf::initialize_cell(cell, dyn, rlp, kNi3Al, 1.0f, 200.0f, 0);
    for (auto _ : state) {
        diffraction::calcucg(cell, rlp, {1, 1, 1});
        benchmark::DoNotOptimize(rlp.Ucg);
    }
}
BENCHMARK(BM_CalcUcgNi3Al111)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
