// The host set-up of KXgammaOpenCL in its order: phases, beam, reflection list, matrices, microstructure.
#include "gamma/phases/HostSetup.hpp"

#include "korvexlib/local.hpp"

#include <fmt/format.h>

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

void GammaSTEMHostSetup(const namelisthandlers::GammaSTEMNameListType& enl, STEMHostSetup& host,
                        const initializers::ReflectionFilter& keep)
{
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
