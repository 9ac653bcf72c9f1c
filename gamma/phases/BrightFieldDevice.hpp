// The device half of the bright-field simulation: buffers, uploads, the build of "gamma.cl", the kernel
// arguments, one launch of "gamma_gammap" over all image columns, the read-back of the wave coefficients and
// the amplitude stack; and the check that the device can hold the buffers.
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <span>
#include <vector>

namespace kxgamma {

// Everything the device half takes from the host set-up; the spans are borrowed for the call.
struct BrightFieldInput {
    int32_t nref = 0;                                   // n, the reflections of the sorted gamma' list
    std::span<const std::array<int32_t, 3>> hkl;        // Miller indices of the n reflections in sorted order
    std::span<const std::complex<double>> A_g;          // n x n, i times the block-diagonal gamma matrix
    std::span<const std::complex<double>> A_gp;         // n x n, i times the gamma' matrix
    std::span<const std::complex<double>> VariantPhaseFactors;  // n x n x 4
    int32_t nx = 0, ny = 0, nz = 0;                     // microstructure extents in voxels
    std::array<std::span<const float>, 4> eta;          // eta1 .. eta4, (nx, ny, nz) each, x fastest
    std::span<const float> DF;                          // (3, nx, ny, nz) displacements
};

// What a launch leaves besides the amplitude stack, for callers that look closer (tests, benchmarks).
struct BrightFieldDetail {
    std::vector<std::complex<float>> wavefncoeff;  // n per column, columns with y fastest (the device layout)
    double kernelseconds = -1.0;                   // device time of the launch from event profiling
};

// Number of amplitude planes of the bright-field stack.
inline constexpr int32_t kBrightFieldPlanes = 25;

// Runs the bright-field columns on the device chosen by platformnumber and devicenumber (from 1) and returns
// the amplitude stack (nx, ny, 25), first index fastest: plane k holds the modulus of wave coefficient k of
// every column, in sorted-list order. With fewer than 25 reflections the planes beyond n stay zero. With
// `detail` the complex wave coefficients and the device time of the launch are returned as well.
std::vector<float> BrightFieldColumns(const BrightFieldInput& in, int32_t platformnumber, int32_t devicenumber,
                                      BrightFieldDetail* detail = nullptr);

// Device memory needed by the 24 buffers, in bytes, and by the largest of them.
struct BrightFieldMemory {
    std::uint64_t total = 0;
    std::uint64_t largest = 0;
};
BrightFieldMemory BrightFieldBufferBytes(int64_t nref, int64_t nx, int64_t ny, int64_t nz);

// The largest number of image columns (nx * ny) whose buffers fit a device with `global` bytes of memory and
// `maxalloc` bytes per buffer, for n reflections and nz slices; 0 when not even one column fits.
int64_t BrightFieldColumnsThatFit(int64_t nref, int64_t nz, std::uint64_t global, std::uint64_t maxalloc);

// Ends the run with a message giving the bytes needed and the largest microstructure that fits when the device's
// global memory or its largest allocation cannot hold the buffers.
void CheckBrightFieldDeviceMemory(int64_t nref, int64_t nx, int64_t ny, int64_t nz, std::uint64_t global,
                                  std::uint64_t maxalloc);

}  // namespace kxgamma
