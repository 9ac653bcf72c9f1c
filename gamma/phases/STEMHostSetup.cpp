// The host set-up of KXgammaSTEM: union reflection list of the convergence cone, split dynamical matrices.
#include "gamma/phases/STEMHostSetup.hpp"

#include "gamma/phases/STEMBeamDirections.hpp"
#include "korvexlib/io.hpp"
#include "korvexlib/mbmodule.hpp"
#include "korvexlib/quaternions.hpp"

#include <cmath>
#include <cstdlib>
#include <numbers>

namespace kxgamma {

// Works like the MergeReflectionList that takes the union count third: an empty union takes
// newlist whole, otherwise reflections not yet in unionlist by all three indices are appended and
// counted. Here, though, newlist is not cleared afterwards.
void MergeReflectionList(gvectors::ReflectionList& unionlist, int32_t& unioncount, gvectors::ReflectionList& newlist,
                         int32_t newcount)
{
    if (unioncount == 0) {
        unionlist = std::move(newlist);
        unioncount = newcount;
        return;
    }
    for (const gvectors::ReflectionListNode* node = newlist.head.next; node != nullptr; node = node->next) {
        bool found = false;
        for (const gvectors::ReflectionListNode* u = unionlist.head.next; u != nullptr && !found; u = u->next)
            found = std::abs(node->hkl[0] - u->hkl[0]) + std::abs(node->hkl[1] - u->hkl[1]) +
                        std::abs(node->hkl[2] - u->hkl[2]) == 0;
        if (found) continue;
        // append returns the new node; clearing its next makes the union chain end there.
        unionlist.append(node->hkl).next = nullptr;
        ++unioncount;
    }
}

// Uses the same 24-direction ring sampling as GammaPrimeUnionList, but with the gamma' wavelength
// and beam.k0 as the central direction. The merged list is neither classified nor sorted here.
void STEMReflectionList(const CrystalPhases& phases, const IncidentBeam& beam, float convergence, float mindspacing,
                        const gvectors::BetheParameterType& bethe, GammaPrimeReflections& refl,
                        const initializers::ReflectionFilter& keep)
{
    const double t = std::tan(static_cast<double>(convergence) / 1000.0);
    const std::array<float, 4> qc = quaternions::quat_conjg(beam.q);
    const crystal::UNITCELL& gp = phases.gammaprimecell;
    refl.list.clear();
    refl.n = 0;
    for (int r = 1; r <= 3; ++r) {
        for (int a = 0; a <= 7; ++a) {
            const std::array<float, 3> k0 = quaternions::quat_lp(qc, {0.0f, 0.0f, 1.0f});
            const double phi = a * std::numbers::pi / 4.0;
            const std::array<float, 3> offset = {static_cast<float>((r / 3.0) * std::cos(phi)),
                                                 static_cast<float>((r / 3.0) * std::sin(phi)), 0.0f};
            const std::array<float, 3> off = quaternions::quat_lp(qc, offset);
            std::array<float, 3> k{};
            for (int c = 0; c < 3; ++c) k[c] = static_cast<float>(static_cast<double>(k0[c]) + t * off[c]);
            crystal::normvecsingle(gp, k, "c");
            // The wave vector is expressed in the gamma' cell, whose list it selects: its length is then 1/lambda
            // in the gamma' metric (the gamma cell's reciprocal basis would shorten it by the lattice misfit).
            for (float& c : k) c = static_cast<float>(static_cast<double>(c) / gp.mLambda);
            std::array<float, 3> kr{};
            crystal::transspacesingle(gp, k, kr, "c", "r");
            gvectors::ReflectionList list;
            int32_t count = 0;
            initializers::initialize_reflectionlist(gp, list, bethe, beam.k0, kr, mindspacing, count, keep);
            MergeReflectionList(refl.list, refl.n, list, count);
        }
    }
    io::message("--> Finished initializing reflection list for gamma prime phase");
    io::writevalueintlong("--> Number of reflections in gamma prime phase = ", refl.n, "(I3)");
}

// The steps run in a fixed order: phases, beam and Bethe parameters, union list, classes,
// per-class gamma blocks, sorting, then the gamma' matrix and phase factors on the sorted chain,
// and last the split diagonals.
void STEMHostSetup(const namelisthandlers::GammaSTEMNameListType& enl, GammaSTEMHostSetup& host,
                   const initializers::ReflectionFilter& keep)
{
    InitializeGammaPhases(enl.gammacrystalfile, enl.gammaprimecrystalfile, enl.mindspacing, enl.voltage, host.phases);
    host.beam = IncidentBeamDirection(enl.eulerangles, host.phases);
    gvectors::set_bethe_parameters(host.BetheParameters, true);

    GammaPrimeReflections& refl = host.reflections;
    STEMReflectionList(host.phases, host.beam, enl.convergence, enl.mindspacing, host.BetheParameters, refl, keep);
    const int32_t n = refl.n;
    const std::size_t nn = static_cast<std::size_t>(n);
    host.Np = PaddedCount(n);
    const std::size_t np = static_cast<std::size_t>(host.Np);
    // Classification comes first because the gamma blocks below are built from the class chains.
    ClassifyVariants(refl);

    // Gamma: one block per class, times i, on the diagonal of A_g.
    std::vector<std::complex<double>> A_g(nn * nn, {0.0, 0.0});
    host.A_g_offdiag.assign(np * np, {0.0f, 0.0f});
    std::size_t offset = 0;
    // Blocks are placed at offsets in class order 0..3, the same order in which SortReflectionList
    // joins the classes. Row r of A_g is therefore the r-th sorted reflection, and entries
    // coupling two classes stay zero.
    for (int c = 0; c < 4; ++c) {
        const std::size_t cc = static_cast<std::size_t>(refl.classcounts[c]);
        std::vector<std::complex<double>> block(cc * cc, {0.0, 0.0});
        mbmodule::getdynmatmaster(host.phases.gammacell, refl.classheads[c], block, refl.classcounts[c]);
        for (std::size_t j = 0; j < cc; ++j)
            for (std::size_t i = 0; i < cc; ++i) {
                const std::complex<double> a = block[j * cc + i];
                // {-Im a, Re a} is i times a: for example, a = 2 + 3i gives -3 + 2i.
                A_g[(offset + j) * nn + offset + i] = {-a.imag(), a.real()};
            }
        offset += cc;
    }
    io::message("--> Done generating dynamical matrices for gamma phase");

    // Sorting links each class chain's last node to the next class, so it must follow the
    // per-class blocks. The gamma' matrix below is built on the sorted chain it produces.
    SortReflectionList(refl);
    host.hkl.assign(3 * nn, 0);
    for (std::size_t g = 0; g < refl.hkl.size() && g < nn; ++g)
        for (int c = 0; c < 3; ++c) host.hkl[3 * g + c] = refl.hkl[g][c];

    std::vector<std::complex<double>> A_gp(nn * nn, {0.0, 0.0});
    mbmodule::getdynmatmaster(host.phases.gammaprimecell, refl.sortedhead, A_gp, n);
    // The same multiplication by i as for the gamma blocks.
    for (auto& a : A_gp) a = {-a.imag(), a.real()};
    io::message("--> Done generating dynamical matrices for gamma' phase");

    std::vector<std::complex<double>> phase;
    ComputeVariantPhaseFactors(refl.sortedhead, phase, n);
    host.VariantPhaseFactors.resize(phase.size());
    for (std::size_t e = 0; e < phase.size(); ++e)
        host.VariantPhaseFactors[e] = {static_cast<float>(phase[e].real()), static_cast<float>(phase[e].imag())};

    // The diagonals are split off: the device builds them per beam direction.
    host.A_gp_offdiag.assign(nn * nn, {0.0, 0.0});
    // Diagonals are skipped. A_gp_offdiag keeps the n-stride double layout, while A_g_offdiag is
    // written in single precision with padded stride Np, leaving its padding rows and columns
    // zero.
    for (std::size_t j = 0; j < nn; ++j)
        for (std::size_t i = 0; i < nn; ++i) {
            if (i == j) continue;
            host.A_gp_offdiag[j * nn + i] = A_gp[j * nn + i];
            const std::complex<double> a = A_g[j * nn + i];
            host.A_g_offdiag[j * np + i] = {static_cast<float>(a.real()), static_cast<float>(a.imag())};
        }

    // tc is the tangent of the semi-angle, with convergence in mrad: 10 mrad gives about 0.0100.
    host.tc = std::tan(enl.convergence / 1000.0f);
    io::message("--> Done generating dynamical matrices for gamma prime phase");

    ReadMicrostructure(enl.microstructurefile, "CPLP", "KXgammaSTEM", host.microstructure);
}

}  // namespace kxgamma
