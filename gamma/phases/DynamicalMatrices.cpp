// Dynamical matrices of the gamma and gamma' phases over the sorted reflection list, and the phase factors
// that turn the gamma' matrix into the matrix of each translational variant.
#include "gamma/phases/HostSetup.hpp"

#include <cmath>
#include <numbers>

#include "korvexlib/io.hpp"
#include "korvexlib/mbmodule.hpp"

namespace kxgamma {

void ComputeVariantPhaseFactors(const gvectors::ReflectionListNode& sortedhead,
                                std::vector<std::complex<double>>& VariantPhaseFactors, int32_t n)
{
    const std::size_t nn = static_cast<std::size_t>(n);
    VariantPhaseFactors.assign(4 * nn * nn, {1.0, 0.0});
    std::vector<const gvectors::ReflectionListNode*> members;
    for (const gvectors::ReflectionListNode* node = sortedhead.next; node != nullptr && members.size() < nn;
         node = node->next) {
        members.push_back(node);
    }
    // exp(-i pi x) for the integer sum x of two index differences: the translations (1/2,1/2,0), (1/2,0,1/2),
    // (0,1/2,1/2) of variants 1 to 3; variant 4 is the untranslated structure.
    auto factor = [](float x) { return std::exp(std::complex<double>(-0.0, -std::numbers::pi * static_cast<double>(x))); };
    for (std::size_t i = 0; i < members.size(); ++i) {
        for (std::size_t j = 0; j < members.size(); ++j) {
            if (i == j) continue;
            const float dh = static_cast<float>(members[i]->hkl[0] - members[j]->hkl[0]);
            const float dk = static_cast<float>(members[i]->hkl[1] - members[j]->hkl[1]);
            const float dl = static_cast<float>(members[i]->hkl[2] - members[j]->hkl[2]);
            const std::size_t e = j * nn + i;
            VariantPhaseFactors[e] = factor(dh + dk);
            VariantPhaseFactors[nn * nn + e] = factor(dh + dl);
            VariantPhaseFactors[2 * nn * nn + e] = factor(dk + dl);
        }
    }
}

void GammaDynamicalMatrices(CrystalPhases& phases, GammaPrimeReflections& refl, DynamicalMatrices& mats)
{
    const int32_t n = refl.n;
    const std::size_t nn = static_cast<std::size_t>(n);
    mats.n = n;
    const gvectors::ReflectionListNode* rlr = nullptr;

    mats.A_gp.assign(nn * nn, {});
    mbmodule::getdynmat(phases.gammaprimecell, refl.sortedhead, rlr, phases.gammaprimerlp, mats.A_gp, n, 0, "Struc");
    io::message("--> Done generating dynamical matrices for gamma prime phase");

    for (int c = 0; c < 4; ++c) SetAllBeamsStrong(refl.classheads[c], refl.classcounts[c]);
    io::message("--> All beams set as strong reflection");

    ComputeVariantPhaseFactors(refl.sortedhead, mats.VariantPhaseFactors, n);
    io::message("--> Done calculating phase factors for the four translational variants");

    std::array<std::vector<std::complex<double>>, 4> blocks;
    for (int c = 0; c < 4; ++c) {
        const std::size_t cc = static_cast<std::size_t>(refl.classcounts[c]);
        blocks[c].assign(cc * cc, {});
        mbmodule::getdynmat(phases.gammacell, refl.classheads[c], rlr, phases.gammarlp, blocks[c],
                            refl.classcounts[c], 0, "Struc");
    }
    io::message("--> Done generating dynamical matrices for all four variants of gamma phase");

    mats.A_g.assign(nn * nn, {});
    std::size_t offset = 0;
    for (int c = 0; c < 4; ++c) {
        const std::size_t cc = static_cast<std::size_t>(refl.classcounts[c]);
        for (std::size_t j = 0; j < cc; ++j) {
            for (std::size_t i = 0; i < cc; ++i) mats.A_g[(offset + j) * nn + offset + i] = blocks[c][j * cc + i];
        }
        offset += cc;
    }
    // Times the imaginary unit: (a, b) becomes (-b, a).
    for (auto& a : mats.A_g) a = {-a.imag(), a.real()};
    for (auto& a : mats.A_gp) a = {-a.imag(), a.real()};
}

}  // namespace kxgamma
