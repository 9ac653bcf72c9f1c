// The gamma (Ni) and gamma' (Ni3Al) crystals of the tests, and a host set-up built from them for a beam.
#pragma once

#include <array>
#include <string>

#include "gamma/phases/HostSetup.hpp"

namespace gammacells {

inline const std::string kGammaCif = KX_SOURCE_DIR "/examples/crystals/Ni.cif";
inline const std::string kGammaPrimeCif = KX_SOURCE_DIR "/examples/crystals/Ni3Al.cif";

// Phases, beam, list and matrices of KXgammaOpenCL for the given orientation and cut-off (no microstructure).
// absorption = false builds both phases without the absorptive Fourier coefficients.
inline void BuildHost(kxgamma::GammaHostSetup& host, const std::array<float, 3>& eulerangles, float mindspacing,
                      bool absorption = true, const initializers::ReflectionFilter& keep = {})
{
    host.phases.gammarlp.absorption = absorption;
    host.phases.gammaprimerlp.absorption = absorption;
    kxgamma::InitializeGammaPhases(kGammaCif, kGammaPrimeCif, mindspacing, 200.0f, host.phases);
    host.beam = kxgamma::IncidentBeamDirection(eulerangles, host.phases);
    kxgamma::GammaPrimeReflectionList(host.phases, host.beam, mindspacing, host.BetheParameters, host.reflections,
                                      keep);
    kxgamma::GammaDynamicalMatrices(host.phases, host.reflections, host.matrices);
}

}  // namespace gammacells
