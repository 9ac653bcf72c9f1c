// Start-up records of the two gamma programs: default namelist, name, description and program numbers.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace kxgamma {

inline constexpr std::array<int, 2> kOpenCLNumlist = {0, 31};
inline constexpr std::array<int, 2> kSTEMNumlist = {0, 32};

struct GammaProgram {
    std::string_view defaultnml, progname, progdesc;
    const std::array<int, 2>& numlist;
};

inline constexpr GammaProgram kGammaOpenCL{"KXgammaOpenCL.nml", "KXgammaOpenCL",
                                           "Gamma-gamma' microstructure dynamical image simulation",
                                           kOpenCLNumlist};
inline constexpr GammaProgram kGammaSTEM{"KXgammaSTEM.nml", "KXgammaSTEM",
                                         "Gamma-gamma' microstructure dynamical image simulation in the STEM-DCI mode",
                                         kSTEMNumlist};

// Start-up of a gamma program: flush-to-zero, banner, command line; a name without ".nml" anywhere prints
// "JSON input not yet implemented" and stops the run. Returns the namelist file name.
std::string GammaStartup(int argc, char** argv, const GammaProgram& program);

}  // namespace kxgamma
