// Dynamical matrices of the gamma and gamma' phases over the sorted reflection list, and the phase factors
// that turn the gamma' matrix into the matrix of each translational variant.
#include "gamma/phases/HostSetup.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "korvexlib/error.hpp"
#include "korvexlib/io.hpp"
#include "korvexlib/mbmodule.hpp"

namespace kxgamma {

// Bounds the work of one slice. It subtracts the mean mu of the diagonal (trace / n), takes the
// largest column sum of |re| + |im| of the shifted matrix, which is at least its 1-norm, adds a
// rounding slack and scales by kSliceThickness. For example, take n = 2 with diagonal i and 3i and
// off-diagonals 0.5: mu = 2i, both columns sum to 1 + 0.5 = 1.5, and the slack is 10 * 2^-24 * 3,
// about 1.8e-6.
double SliceNorm(std::span<const std::complex<double>> A, int32_t n)
{
    const std::size_t nn = static_cast<std::size_t>(std::max<int32_t>(n, 0));
    // A non-positive n, or a span shorter than n * n, gives 0 without reading A.
    if (nn == 0 || A.size() < nn * nn) return 0.0;
    std::complex<double> mu{};
    for (std::size_t i = 0; i < nn; ++i) mu += A[i * nn + i];
    mu /= static_cast<double>(nn);
    double norm = 0.0;
    for (std::size_t j = 0; j < nn; ++j) {
        double column = 0.0;
        for (std::size_t i = 0; i < nn; ++i) {
            // Element (row i, column j) sits at j * nn + i, and only diagonal elements are shifted
            // by mu.
            const std::complex<double> a = A[j * nn + i] - (i == j ? mu : std::complex<double>{});
            column += std::abs(a.real()) + std::abs(a.imag());
        }
        // A NaN column makes the norm NaN, not an unnoticed 0.
        if (!(column <= norm)) norm = column;
    }
    // The device mixes, scales and shifts the matrix in single precision: each shifted diagonal element carries
    // the rounding of the unshifted diagonal, up to about (n + 8) units of 2^-24 of its largest modulus.
    double diagonal = 0.0;
    for (std::size_t i = 0; i < nn; ++i) diagonal = std::max(diagonal, std::abs(A[i * nn + i]));
    return kSliceThickness * (norm + static_cast<double>(nn + 8) * 0x1p-24 * diagonal);
}

void CheckSliceNorm(std::string_view routine, const crystal::UNITCELL& cell, std::span<const std::complex<double>> A,
                    int32_t n)
{
    const double norm = SliceNorm(A, n);
    // A NaN norm fails this test too, so it ends the run as well.
    if (norm <= kMaxSliceNorm) return;
    error::fatalerror(routine, fmt::format("crystal structure file {}: one {} nm slice of its dynamical matrix has "
                                           "norm {:.6g} ({} reflections at {} kV), more than the {:g} that bounds the "
                                           "device work per slice and that no real crystal reaches: check the cell "
                                           "(lengths in Angstrom) and the voltage",
                                           cell.fname, kSliceThickness, norm, n, cell.voltage, kMaxSliceNorm));
}

// Fills four n x n blocks that start as all 1. The diagonals, the whole fourth block and the
// entries of reflections past the end of a list shorter than n keep that 1. Off the diagonal,
// entry (i, j) of a block is +1 or -1 as its index-difference sum is even or odd. For (1,0,0)
// against (0,0,0), dh+dk, dh+dl and dk+dl are 1, 1 and 0, giving -1, -1 and 1.
void ComputeVariantPhaseFactors(const gvectors::ReflectionListNode& sortedhead,
                                std::vector<std::complex<double>>& VariantPhaseFactors, int32_t n)
{
    const std::size_t nn = static_cast<std::size_t>(n);
    VariantPhaseFactors.assign(4 * nn * nn, {1.0, 0.0});
    std::vector<const gvectors::ReflectionListNode*> members;
    // The head itself is skipped, since the first reflection is sortedhead.next, and at most n
    // nodes are taken.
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

// Builds i times A_gp from the whole sorted list and i times A_g as a block diagonal of the four
// per-class gamma matrices. It then ends the run if either matrix has a slice above the norm
// bound.
void GammaDynamicalMatrices(CrystalPhases& phases, GammaPrimeReflections& refl, DynamicalMatrices& mats)
{
    const int32_t n = refl.n;
    const std::size_t nn = static_cast<std::size_t>(n);
    mats.n = n;
    const gvectors::ReflectionListNode* rlr = nullptr;

    mats.A_gp.assign(nn * nn, {});
    mbmodule::getdynmat(phases.gammaprimecell, refl.sortedhead, rlr, phases.gammaprimerlp, mats.A_gp, n, 0, "Struc");
    io::message("--> Done generating dynamical matrices for gamma prime phase");

    // Every class list is marked strong before its gamma block is built from it below.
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
    // The blocks go down the diagonal at running offsets: with class counts 3 and 2 first, block 1
    // covers rows and columns 3 and 4. Entries between the blocks stay zero.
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
    // The check comes after the multiplication by i, which swaps real and imaginary parts and so
    // leaves each |re| + |im|, and the norm, unchanged.
    CheckSliceNorm("gammaGPU:", phases.gammacell, mats.A_g, n);
    CheckSliceNorm("gammaGPU:", phases.gammaprimecell, mats.A_gp, n);
}

}  // namespace kxgamma

namespace kxgamma {

// Here the gamma blocks come from the class lists before SortReflectionList runs. The matrices are
// kept without diagonals: A_gp in double precision with stride n, and the gamma matrix and the two
// further buffers in single precision at the padded order Np.
void STEMDynamicalMatrices(CrystalPhases& phases, GammaPrimeReflections& refl, float convergence,
                           std::vector<int32_t>& millerindices, STEMMatrices& mats)
{
    const int32_t n = refl.n;
    const std::size_t nn = static_cast<std::size_t>(n);
    const int32_t Np = PaddedOrder(n);
    const std::size_t np = static_cast<std::size_t>(Np);
    mats.n = n;
    mats.Np = Np;
    const auto timesi = [](std::complex<double> a) { return std::complex<double>(-a.imag(), a.real()); };
    const auto single = [](std::complex<double> a) {
        return std::complex<float>(static_cast<float>(a.real()), static_cast<float>(a.imag()));
    };

    std::vector<std::complex<double>> A_g(nn * nn);
    mats.A_g_offdiag.assign(np * np, {});
    std::size_t offset = 0;
    for (int c = 0; c < 4; ++c) {
        const std::size_t cc = static_cast<std::size_t>(refl.classcounts[c]);
        std::vector<std::complex<double>> block(cc * cc);
        mbmodule::getdynmatmaster(phases.gammacell, refl.classheads[c], block, refl.classcounts[c]);
        for (std::size_t j = 0; j < cc; ++j) {
            for (std::size_t i = 0; i < cc; ++i) A_g[(offset + j) * nn + offset + i] = timesi(block[j * cc + i]);
        }
        offset += cc;
    }
    io::message("--> Done generating dynamical matrices for gamma phase");

    // The sort comes before the Miller indices and the gamma' matrix, both of which read the
    // sorted order. Entries beyond refl.hkl stay 0.
    SortReflectionList(refl);
    millerindices.assign(3 * nn, 0);
    for (std::size_t i = 0; i < refl.hkl.size() && i < nn; ++i) {
        for (std::size_t c = 0; c < 3; ++c) millerindices[3 * i + c] = refl.hkl[i][c];
    }

    std::vector<std::complex<double>> A_gp(nn * nn);
    mbmodule::getdynmatmaster(phases.gammaprimecell, refl.sortedhead, A_gp, n);
    for (auto& a : A_gp) a = timesi(a);
    io::message("--> Done generating dynamical matrices for gamma' phase");

    std::vector<std::complex<double>> pf;
    ComputeVariantPhaseFactors(refl.sortedhead, pf, n);
    mats.VariantPhaseFactors.resize(pf.size());
    for (std::size_t i = 0; i < pf.size(); ++i) mats.VariantPhaseFactors[i] = single(pf[i]);

    // The norms are checked while the diagonals are still present.
    CheckSliceNorm("gamma_STEMDCI:", phases.gammacell, A_g, n);
    CheckSliceNorm("gamma_STEMDCI:", phases.gammaprimecell, A_gp, n);

    // The diagonals go; the device phases rebuild them per beam direction.
    mats.A_gp_offdiag.assign(nn * nn, {});
    for (std::size_t j = 0; j < nn; ++j) {
        for (std::size_t i = 0; i < nn; ++i) {
            if (i == j) continue;
            mats.A_gp_offdiag[j * nn + i] = A_gp[j * nn + i];
            // A_g_offdiag uses the padded stride np, so its rows and columns from n to Np stay
            // zero.
            mats.A_g_offdiag[j * np + i] = single(A_g[j * nn + i]);
        }
    }
    // These two Np x Np buffers are only zeroed here.
    mats.A_gp_offdiag_single.assign(np * np, {});
    mats.A_gp_variant.assign(np * np, {});
    // For example, a convergence of 5 gives tan(0.005), about 0.0050000417.
    mats.tc = std::tan(convergence / 1000.0f);
    io::message("--> Done generating dynamical matrices for gamma prime phase");
}

}  // namespace kxgamma
