// The reflection-list builder: reflections of a cell within a d-spacing cut-off, chosen by the Bethe criterion.
#include "korvexlib/initializers.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include <fmt/format.h>

#include "korvexlib/diffraction.hpp"
#include "korvexlib/error.hpp"

namespace initializers {

namespace {

// A reflection that passed every test, held until the list is sorted; strong is true when its w is
// at most c1, otherwise it becomes a weak node.
struct Candidate {
    std::array<int32_t, 3> hkl;
    double g2, sg, w;
    std::complex<double> Ucg;
    bool strong;
};

// U_g from the cell's table, or computed when g lies outside it.
std::complex<double> fourier(const crystal::UNITCELL& cell, const std::array<int32_t, 3>& hkl)
{
    // The table answers when g lies inside it; otherwise calcucg computes U_g into a scratch
    // record.
    if (cell.inlut(hkl[0], hkl[1], hkl[2])) return cell.lut(hkl[0], hkl[1], hkl[2]);
    diffraction::ReflectionRecord rlp;
    diffraction::calcucg(cell, rlp, {hkl[0], hkl[1], hkl[2]});
    return rlp.Ucg;
}

}  // namespace

void initialize_reflectionlist(const crystal::UNITCELL& cell, gvectors::ReflectionList& listroot,
                               const gvectors::BetheParameterType& BetheParameters, const std::array<float, 3>& FN,
                               const std::array<float, 3>& k, float dmin, int32_t& nref, const ReflectionFilter& keep)
{
    constexpr std::string_view routine = "initialize_reflectionlist";
    // The negated comparison also rejects NaN, not just zero or negative cut-offs.
    if (!(dmin > 0.0f) || !std::isfinite(dmin)) {
        error::fatalerror(routine, fmt::format("d-spacing cut-off must be positive (nm), got {}", dmin));
    }
    if (cell.LUT.empty() || !(cell.mLambda > 0.0)) {
        error::fatalerror(routine, fmt::format("the cell of {} has no wavelength or Fourier-coefficient table",
                                               cell.fname));
    }
    const Eigen::Vector3d kv(k[0], k[1], k[2]);
    const Eigen::Vector3d fn(FN[0], FN[1], FN[2]);
    if (kv.norm() == 0.0 || fn.norm() == 0.0) {
        error::fatalerror(routine, "the wave vector and the foil normal must not be zero");
    }

    const double gmax = 1.0 / static_cast<double>(dmin);
    // The factor 1 + 1e-9 keeps a g lying exactly on the cut-off from being dropped by round-off.
    const double g2max = gmax * gmax * (1.0 + 1.0e-9);
    // |h| = |g . a| <= |g| a bounds each index: with dmin 0.05 nm and a = 0.4 nm, gmax = 20 and H
    // = floor(8.000000008) = 8.
    const auto extent = [&](double len) { return static_cast<int32_t>(std::floor(gmax * len * (1.0 + 1.0e-9))); };
    const int32_t H = extent(cell.a), K = extent(cell.b), L = extent(cell.c);
    const double lambda = cell.mLambda;
    // |U_0| is the reference for the c3 strength test below.
    const double U0mod = std::abs(cell.lut(0, 0, 0));

    std::vector<Candidate> kept;
    for (int32_t h = -H; h <= H; ++h) {
        for (int32_t kk = -K; kk <= K; ++kk) {
            for (int32_t l = -L; l <= L; ++l) {
                if (h == 0 && kk == 0 && l == 0) continue;
                const Eigen::Vector3d g(h, kk, l);
                const double g2 = g.dot(cell.rmt * g);
                if (g2 > g2max) continue;
                const std::array<int32_t, 3> hkl{h, kk, l};
                if (keep && !keep(hkl)) continue;
                const std::complex<double> U = fourier(cell, hkl);
                const double Umod = std::abs(U);
                // Keeps only |U_g| >= |U_0| / c3 and non-zero; written negated so that a NaN
                // modulus is dropped too.
                if (!(Umod >= U0mod / static_cast<double>(BetheParameters.c3)) || Umod == 0.0) continue;
                const double sg = diffraction::calcsg(cell, g, kv, fn, crystal::Space::cartesian);
                if (std::abs(sg) > static_cast<double>(BetheParameters.sgdbdiff)) continue;
                // The Bethe measure: w <= c1 makes the reflection strong, c1 < w <= c2 weak, and w
                // > c2 was skipped on the next line.
                const double w = std::abs(sg) / (lambda * Umod);
                if (w > static_cast<double>(BetheParameters.c2)) continue;
                kept.push_back({hkl, g2, sg, w, U, w <= static_cast<double>(BetheParameters.c1)});
            }
        }
    }
    // Ascending g2, with ties broken by hkl in descending lexicographic order, so the list order
    // does not depend on the loop order.
    std::sort(kept.begin(), kept.end(), [](const Candidate& p, const Candidate& q) {
        if (p.g2 != q.g2) return p.g2 < q.g2;
        return p.hkl > q.hkl;
    });

    listroot.clear();
    // The zero beam always comes first and is strong; its xg is infinite when U_0 is zero.
    gvectors::ReflectionListNode& zero = listroot.append({0, 0, 0});
    zero.strong = true;
    zero.Ucg = cell.lut(0, 0, 0);
    zero.sg = 0.0;
    zero.xg = std::abs(zero.Ucg) > 0.0 ? 1.0 / (lambda * std::abs(zero.Ucg)) : std::numeric_limits<double>::infinity();
    for (const Candidate& c : kept) {
        gvectors::ReflectionListNode& node = listroot.append(c.hkl);
        node.strong = c.strong;
        node.weak = !c.strong;
        node.sg = c.sg;
        node.Ucg = c.Ucg;
        node.xg = 1.0 / (lambda * std::abs(c.Ucg));
        node.w = c.w;
    }
    // Strong and weak chains in list order.
    gvectors::ReflectionListNode* lasts = nullptr;
    gvectors::ReflectionListNode* lastw = nullptr;
    // Walks the list once, linking each strong node to the next strong one through nexts and each
    // weak node to the next weak one through nextw.
    for (gvectors::ReflectionListNode& node : listroot.nodes) {
        if (node.strong) {
            if (lasts) lasts->nexts = &node;
            lasts = &node;
        } else {
            if (lastw) lastw->nextw = &node;
            lastw = &node;
        }
    }
    // The count includes the zero beam.
    nref = static_cast<int32_t>(listroot.nodes.size());
}

}  // namespace initializers
