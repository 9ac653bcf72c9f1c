// The host set-up of KXgammaOpenCL in its order: phases, beam, reflection list, matrices, microstructure.
#include "gamma/phases/HostSetup.hpp"

#include "gamma/phases/STEMBeamDirections.hpp"
#include "korvexlib/error.hpp"
#include "korvexlib/local.hpp"

#include <fmt/format.h>

#include <cmath>

namespace kxgamma {

void GammaOpenCLHostSetup(const namelisthandlers::GammaOpenCLNameListType& enl, GammaHostSetup& host,
                          const initializers::ReflectionFilter& keep)
{
    InitializeGammaPhases(enl.gammacrystalfile, enl.gammaprimecrystalfile, enl.mindspacing, enl.voltage, host.phases);
    host.beam = IncidentBeamDirection(enl.eulerangles, host.phases);
    // KXgammaOpenCL hands the list builder the type's default thresholds.
    host.BetheParameters = gvectors::BetheParameterType{};
    GammaPrimeReflectionList(host.phases, host.beam, enl.mindspacing, host.BetheParameters, host.reflections, keep);
    GammaDynamicalMatrices(host.phases, host.reflections, host.matrices);
    // Per image column the host holds the amplitude stack's 25 planes and the n complex wave coefficients read
    // back from the device.
    const auto n = static_cast<std::uint64_t>(host.matrices.n);
    const ColumnHostMemory columns{4 * kStackPlanes + 8 * n,
                                   fmt::format("the amplitude stack and the wave coefficients (nx x ny x 25 "
                                               "single-precision and nx x ny x n complex values, n = {} reflections)",
                                               n)};
    ReadMicrostructure(enl.microstructurefile, "OP", "KXgammaOpenCL", host.microstructure, columns);
}

}  // namespace kxgamma

namespace kxgamma {

double STEMConvergenceLimit(float mindspacing)
{
    if (!(mindspacing > 0.0f) || !std::isfinite(mindspacing)) return std::nan("");
    // With s the list's |sg| limit, a = 2/nm the period of the slice phase and G = 1/mindspacing the largest |g|,
    // the largest theta with (s + 2 G sin(theta)) / cos(theta) <= a: a cos(theta) - 2 G sin(theta) = R cos(theta +
    // phi) = s, R = sqrt(a^2 + 4 G^2), phi = atan(2 G / a).
    const double s = static_cast<double>(gvectors::BetheParameterType{}.sgdbdiff);
    const double a = 2.0 * kSlicePhaseLimit;
    const double G = 1.0 / static_cast<double>(mindspacing);
    const double theta = std::acos(s / std::hypot(a, 2.0 * G)) - std::atan2(2.0 * G, a);
    return std::floor(theta * 1000.0 * 10.0) / 10.0;
}

void CheckSTEMConvergence(float convergence, float mindspacing)
{
    const double limit = STEMConvergenceLimit(mindspacing);
    const bool valid = std::isfinite(convergence) && convergence >= 0.0f;
    // (With a cut-off that is not a positive number the limit is NaN: a valid angle passes, the list builder
    // names the cut-off.)
    if (valid && !(static_cast<double>(convergence) > limit)) return;
    if (std::isnan(limit)) {
        error::fatalerror("gamma_STEMDCI:", fmt::format("convergence = {}: the probe semi-angle must be a finite "
                                                        "number of mrad, at least 0",
                                                        convergence));
    }
    error::fatalerror("gamma_STEMDCI:",
                      fmt::format("convergence = {}: the probe semi-angle must lie between 0 and {:.1f} mrad for "
                                  "mindspacing = {} nm; in a wider cone a reflection of the list can reach |sg| = 2/nm "
                                  "in some direction, which the device's slice phase (known modulo 2/nm) propagates "
                                  "as if at the Bragg condition",
                                  convergence, limit, mindspacing));
}

void GammaSTEMHostSetup(const namelisthandlers::GammaSTEMNameListType& enl, STEMHostSetup& host,
                        const initializers::ReflectionFilter& keep)
{
    CheckSTEMConvergence(enl.convergence, enl.mindspacing);
    local::timestamp(host.starttime, host.startdate);
    InitializeGammaPhases(enl.gammacrystalfile, enl.gammaprimecrystalfile, enl.mindspacing, enl.voltage, host.phases);
    host.beam = IncidentBeamDirection(enl.eulerangles, host.phases);
    gvectors::set_bethe_parameters(host.BetheParameters, true);
    GammaPrimeUnionList(host.phases, host.beam, enl.mindspacing, enl.convergence, host.BetheParameters,
                        host.reflections, keep);
    STEMDynamicalMatrices(host.phases, host.reflections, enl.convergence, host.millerindices, host.matrices);
    // Per probe position the host keeps the amplitudes of all n reflections in all cone directions.
    const auto n = static_cast<std::uint64_t>(host.reflections.n);
    const ColumnHostMemory columns{4 * kConeDirections * n,
                                   fmt::format("the amplitudes Intensities (nx x ny x {} x n single-precision values, "
                                               "n = {} reflections)",
                                               kConeDirections, n)};
    ReadMicrostructure(enl.microstructurefile, "CPLP", "KXgammaSTEM", host.microstructure, columns);
}

}  // namespace kxgamma
