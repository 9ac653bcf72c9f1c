// The host set-up of KXgammaOpenCL in its order: phases, beam, reflection list, matrices, microstructure.
#include "gamma/phases/HostSetup.hpp"

#include "korvexlib/local.hpp"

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
    ReadMicrostructure(enl.microstructurefile, "OP", "KXgammaOpenCL", host.microstructure);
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
    ReadMicrostructure(enl.microstructurefile, "CPLP", "KXgammaSTEM", host.microstructure);
}

}  // namespace kxgamma
