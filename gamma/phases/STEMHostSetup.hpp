// The host set-up of KXgammaSTEM: the two phases and the beam, the union of the gamma' reflection lists of
// 24 beams tilted inside the probe's convergence cone with its variant classes and sorted list, the
// dynamical matrices split into their diagonals and off-diagonal parts, and the microstructure.
#pragma once

#include "gamma/phases/HostSetup.hpp"

#include <complex>
#include <cstdint>
#include <vector>

namespace kxgamma {

struct GammaSTEMHostSetup {
    CrystalPhases phases;
    IncidentBeam beam;
    gvectors::BetheParameterType BetheParameters;
    GammaPrimeReflections reflections;                     // the union list, classes and sorted list
    int32_t Np = 0;                                        // n padded to a multiple of 16
    std::vector<int32_t> hkl;                              // 3 x n Miller-index array of the sorted list
    std::vector<std::complex<float>> A_g_offdiag;          // Np x Np: i A_gamma without diagonal, single
    std::vector<std::complex<double>> A_gp_offdiag;        // n x n: i A_gamma' without diagonal
    std::vector<std::complex<float>> VariantPhaseFactors;  // n x n x 4, single precision
    float tc = 0.0f;                                       // tan of the convergence semi-angle
    Microstructure microstructure;
};

// Adds the reflections of newlist (newcount members) that the union does not hold yet, in order, each as a new
// node after the union's last member; while the union is empty, newlist becomes the union.
void MergeReflectionList(gvectors::ReflectionList& unionlist, int32_t& unioncount, gvectors::ReflectionList& newlist,
                         int32_t newcount);

// The union of the reflection lists of the 24 beams on three rings (one, two and three thirds of the
// convergence angle, eight azimuths each), with the two messages of the list; `keep` restricts every list
// (a reduced beam set; empty: all).
void STEMReflectionList(const CrystalPhases& phases, const IncidentBeam& beam, float convergence, float mindspacing,
                        const gvectors::BetheParameterType& bethe, GammaPrimeReflections& refl,
                        const initializers::ReflectionFilter& keep = {});

// The whole host set-up of KXgammaSTEM in its order: phases, beam, union list, classes, gamma matrices, sorted
// list, gamma' matrix, phase factors, diagonals split off, microstructure ("CPLP" and "DF").
void STEMHostSetup(const namelisthandlers::GammaSTEMNameListType& enl, GammaSTEMHostSetup& host,
                   const initializers::ReflectionFilter& keep = {});

}  // namespace kxgamma
