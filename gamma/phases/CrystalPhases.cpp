// Crystal phases and incident beam: the gamma and gamma' cells from their files, the orientation quaternion,
// the beam direction in the crystal and the wave vector of the gamma' reflection list.
#include "gamma/phases/HostSetup.hpp"

#include "korvexhdflib/crystalfiles.hpp"
#include "korvexlib/crystal.hpp"
#include "korvexlib/error.hpp"
#include "korvexlib/io.hpp"
#include "korvexlib/quaternions.hpp"
#include "korvexlib/rotations.hpp"
#include "korvexlib/strings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string_view>

namespace kxgamma {

namespace {

// k0 / lambda in reciprocal components of `cell`, the quotient rounded to single precision.
std::array<float, 3> wavevector(const crystal::UNITCELL& cell, const std::array<float, 3>& k0)
{
    std::array<float, 3> k = k0;
    crystal::normvecsingle(cell, k, "c");
    for (float& c : k) c = static_cast<float>(static_cast<double>(c) / cell.mLambda);
    std::array<float, 3> kr{};
    crystal::transspacesingle(cell, k, kr, "c", "r");
    return kr;
}

// The gamma/gamma' model presupposes a cubic lattice: the four gamma' variants are the L1_2 cell and its
// translations by half face diagonals, and the displacement field is given in units of the cubic lattice
// parameter. A crystal is cubic when its group is (the operations agree with the cell within its rounding), or
// when its cell is, whatever group lists its atoms (a cubic crystal written out in P1). Any other is refused.
void RequireCubic(const crystal::UNITCELL& cell, std::string_view phase)
{
    if (cell.SYM_SGnum >= 195 && cell.SYM_SGnum <= 230) return;
    const auto same = [](double x, double y) { return std::abs(x - y) <= 1.0e-6 * std::max(std::abs(x), std::abs(y)); };
    if (same(cell.a, cell.b) && same(cell.a, cell.c) && same(cell.alpha, 90.0) && same(cell.beta, 90.0) &&
        same(cell.gamma, 90.0))
        return;
    error::fatalerror("InitializeGammaPhases",
                      fmt::format("crystal structure file {}: the {} crystal is not cubic (space group {} ({}), a, b, "
                                  "c = {}, {}, {} nm, alpha, beta, gamma = {}, {}, {} degrees); the gamma/gamma' model "
                                  "(four gamma' variants, displacements in units of the cubic lattice parameter) "
                                  "needs a cubic crystal",
                                  cell.fname, phase, cell.SYM_SGnum, cell.SYM_SGname, cell.a, cell.b, cell.c,
                                  cell.alpha, cell.beta, cell.gamma));
}

}  // namespace

void InitializeGammaPhases(const std::string& gammacrystalfile, const std::string& gammaprimecrystalfile,
                           float mindspacing, float voltage, CrystalPhases& phases)
{
    initializershdf::initialize_cell(phases.gammacell, phases.gammadyn, phases.gammarlp,
                                     strings::trim(gammacrystalfile), mindspacing, voltage, 0);
    RequireCubic(phases.gammacell, "gamma");
    io::message("--> Finished initializing gamma phase");
    initializershdf::initialize_cell(phases.gammaprimecell, phases.gammaprimedyn, phases.gammaprimerlp,
                                     strings::trim(gammaprimecrystalfile), mindspacing, voltage, 0);
    RequireCubic(phases.gammaprimecell, "gamma'");
    io::message("--> Finished initializing gamma prime phase");
}

std::complex<float> SliceU0(const crystal::UNITCELL& gammaprimecell)
{
    const std::complex<double> u = gammaprimecell.mLambda * gammaprimecell.lut(0, 0, 0);
    return {static_cast<float>(u.real()), static_cast<float>(u.imag())};
}

IncidentBeam IncidentBeamDirection(const std::array<float, 3>& eulerangles, const CrystalPhases& phases)
{
    IncidentBeam beam;
    for (int i = 0; i < 3; ++i) beam.eulerrad[i] = eulerangles[i] * 0.017453292f;
    beam.q = rotations::eu2qu(beam.eulerrad);
    beam.k0 = quaternions::quat_lp(quaternions::quat_conjg(beam.q), {0.0f, 0.0f, 1.0f});
    // The gamma cell's reciprocal components of k0 / lambda: the wave vector of the gamma list.
    beam.krgamma = wavevector(phases.gammacell, beam.k0);
    // The gamma' list needs the same wave vector in the gamma' reciprocal basis: read in the gamma' metric,
    // the gamma cell's components would give it a length of (a_gamma / a_gamma') / lambda instead of
    // 1 / lambda, shifting every excitation error. The voltage fixes the length.
    beam.kr = wavevector(phases.gammaprimecell, beam.k0);
    return beam;
}

}  // namespace kxgamma
