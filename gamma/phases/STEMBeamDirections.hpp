// The convergence cone of the STEM-DCI probe as data for the device: the 317 incident directions, their
// excitation errors and diagonal slice terms, the incident wave, the single-precision gamma' coupling matrix
// and the Miller-index differences.
#pragma once

#include "gamma/phases/HostSetup.hpp"
#include "korvexlib/crystal.hpp"

#include <array>
#include <complex>
#include <cstdint>
#include <span>
#include <vector>

namespace kxgamma {

// One (direction, reflection) pair of the cone, direction-major.
struct ExcitationErrorNode {
    double sg = 0.0;                  // excitation error of the reflection for this direction, 1/nm
    int32_t h = 0, k = 0, l = 0;      // Miller indices
    std::complex<double> term{};      // diagonal slice term exp(i (pi/2) (2 sg + U0))
};

// Number of columns of klist: the full 21 x 21 square of tilt pairs; the disc uses the first numk.
inline constexpr int32_t kKlistColumns = 441;

// The 18 constants handed to the kernels of the probe scan, nine (re, im) pairs.
inline constexpr std::array<float, 18> kSTEMCoefficients = {
    -9.410848f, 0.0f,        32.0103f,   0.0f,       -39.17363f, 0.0f,      -4.6027493f, -4.3846445f, 15.61195f,
    18.510565f, -5.336195f,  -61.399033f, 5.0135975f, 4.3846445f, 32.0954f, 23.653698f,  -13.013969f, 149.74063f};

// The largest |excitation error| (1/nm) whose diagonal slice term exp(i pi s_g) (0.5 nm slice) the device can
// take back to s_g: the phase is known modulo 2 pi, so beyond it a beam is propagated as if s_g were 2/nm
// nearer zero.
inline constexpr double kSlicePhaseLimit = 1.0;

// The number of (direction, reflection) pairs with |sg| >= kSlicePhaseLimit.
std::size_t ExcitationErrorsBeyondSlicePhase(std::span<const ExcitationErrorNode> nodes);

struct STEMDirectionData {
    std::complex<float> U0{};                      // mean inner potential term lambda U_0 of gamma', 1/nm
    std::vector<float> klist;                      // 3 x 441: wave vector of direction m (reciprocal, 1/nm)
    std::vector<ExcitationErrorNode> nodes;        // numk x n pairs, direction-major
    int32_t numk = 0;                              // number of directions (317)
    int32_t Nk = 0;                                // numk rounded up to a multiple of 16 (320)
    std::vector<std::complex<float>> A_dia;        // Np x Nk: column m holds the terms of direction m
    std::array<float, 18> coef{};                  // the kernels' constant table
    std::vector<std::complex<float>> psi0;         // Np x Nk: unit amplitude in the transmitted beam
    std::vector<float> gx, gy, gz;                 // Np x Np: h_i - h_j (k, l) at offset (i-1) n + (j-1)
};

// Builds the cone data. gammaprime: the gamma' cell (wavelength and Fourier-coefficient table); hkl: the
// 3 x n Miller-index array of the sorted reflection list; q, k0: the orientation quaternion and the unit beam
// direction (crystal Cartesian frame, the foil normal); convergence: semi-angle in mrad. From mats it takes n, Np
// and A_gp_offdiag (n x n, i times the gamma' matrix without diagonal) and fills A_gp_offdiag_single (Np x Np).
// Prints the two progress lines of the phase and, between them, when pairs have |sg| >= 1/nm, how many.
STEMDirectionData STEMBeamDirections(const crystal::UNITCELL& gammaprime, std::span<const int32_t> hkl,
                                     const std::array<float, 4>& q, const std::array<float, 3>& k0,
                                     float convergence, STEMMatrices& mats);

}  // namespace kxgamma
