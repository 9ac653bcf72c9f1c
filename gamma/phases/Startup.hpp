// Start-up records of the two gamma programs: default namelist, name, description, program numbers, and the
// stop on a namelist name without ".nml".
#pragma once

#include <array>

#include "korvexlib/startup.hpp"

namespace kxgamma {

using GammaProgram = local::ProgramInfo;

inline constexpr std::array<int, 2> kOpenCLNumlist = {0, 31};
inline constexpr std::array<int, 2> kSTEMNumlist = {0, 32};

inline constexpr GammaProgram kGammaOpenCL{
    "KXgammaOpenCL.nml", "KXgammaOpenCL", "Gamma-gamma' microstructure dynamical image simulation", kOpenCLNumlist,
    local::NmlCheck::stop};
inline constexpr GammaProgram kGammaSTEM{
    "KXgammaSTEM.nml", "KXgammaSTEM", "Gamma-gamma' microstructure dynamical image simulation in the STEM-DCI mode",
    kSTEMNumlist, local::NmlCheck::stop};

}  // namespace kxgamma
