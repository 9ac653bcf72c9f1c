// The convergence cone of the STEM-DCI probe: directions, excitation errors and slice terms, and the other
// host vectors of the device scan.
#include "gamma/phases/STEMBeamDirections.hpp"

#include "gamma/phases/HostSetup.hpp"
#include "korvexlib/diffraction.hpp"
#include "korvexlib/io.hpp"
#include "korvexlib/quaternions.hpp"

#include <fmt/format.h>

#include <cmath>

namespace kxgamma {

std::size_t ExcitationErrorsBeyondSlicePhase(std::span<const ExcitationErrorNode> nodes)
{
    std::size_t count = 0;
    for (const ExcitationErrorNode& node : nodes)
        if (std::abs(node.sg) >= kSlicePhaseLimit) ++count;
    return count;
}

STEMDirectionData STEMBeamDirections(const crystal::UNITCELL& gammaprime, std::span<const int32_t> hkl,
                                     const std::array<float, 4>& q, const std::array<float, 3>& k0,
                                     float convergence, STEMMatrices& mats)
{
    const int32_t Np = mats.Np;
    constexpr double halfpi = 1.5707963267948966;
    const auto n = static_cast<int32_t>(hkl.size() / 3);
    const std::size_t np = static_cast<std::size_t>(Np);
    STEMDirectionData out;

    // The mean-inner-potential term of the diagonal in the units of the dynamical matrix (1/nm): lambda U_0,
    // so that exp(i (pi/2) (2 s_g + U0)) is exactly the diagonal propagator exp(i A_gg dz) of a 0.5 nm slice.
    out.U0 = SliceU0(gammaprime);

    // Directions: a square grid of tilts with step t/10 inside the disc of radius t, taken from the
    // microscope frame (optical axis (0, 0, 1)) into the crystal frame as the central beam is.
    const float t = std::tan(convergence / 1000.0f);
    out.klist.assign(3 * static_cast<std::size_t>(kKlistColumns), 0.0f);
    const std::array<float, 4> qc = quaternions::quat_conjg(q);
    int32_t m = 0;
    for (int i = -10; i <= 10; ++i) {
        for (int j = -10; j <= 10; ++j) {
            if (i * i + j * j > 100) continue;
            ++m;
            std::array<float, 3> d = {static_cast<float>(i * static_cast<double>(t) / 10.0),
                                      static_cast<float>(j * static_cast<double>(t) / 10.0), 1.0f};
            crystal::normvecsingle(gammaprime, d, "c");
            const std::array<float, 3> v = quaternions::quat_lp(qc, d);
            std::array<float, 3> kc{};
            for (int c = 0; c < 3; ++c) kc[c] = static_cast<float>(static_cast<double>(v[c]) / gammaprime.mLambda);
            std::array<float, 3> kr{};
            crystal::transspacesingle(gammaprime, kc, kr, "c", "r");
            for (int c = 0; c < 3; ++c) out.klist[3 * static_cast<std::size_t>(m - 1) + c] = kr[c];
            for (int32_t g = 0; g < n; ++g) {
                const int32_t h = hkl[3 * g], k = hkl[3 * g + 1], l = hkl[3 * g + 2];
                const std::array<float, 3> gv = {static_cast<float>(h), static_cast<float>(k), static_cast<float>(l)};
                const float sg = diffraction::calcsgsingle(gammaprime, gv, kr, k0);
                const auto a = static_cast<float>((2.0 * static_cast<double>(sg) + static_cast<double>(out.U0.real())) *
                                                  halfpi);
                const auto b = static_cast<float>(static_cast<double>(out.U0.imag()) * halfpi);
                const std::complex<float> term = std::exp(std::complex<float>(-b, a));
                out.nodes.push_back({static_cast<double>(sg), h, k, l,
                                     {static_cast<double>(term.real()), static_cast<double>(term.imag())}});
            }
        }
    }

    out.numk = n > 0 ? static_cast<int32_t>(out.nodes.size() / static_cast<std::size_t>(n)) : m;
    out.Nk = PaddedOrder(out.numk);
    const std::size_t nk = static_cast<std::size_t>(out.Nk);

    out.A_dia.assign(np * nk, {0.0f, 0.0f});
    std::size_t node = 0;
    for (int32_t dir = 0; dir < out.numk; ++dir)
        for (int32_t g = 0; g < n; ++g, ++node) {
            const std::complex<double>& term = out.nodes[node].term;
            out.A_dia[static_cast<std::size_t>(dir) * np + static_cast<std::size_t>(g)] = {
                static_cast<float>(term.real()), static_cast<float>(term.imag())};
        }
    io::message("--> Done creating master excitation error list");

    // The device recovers each beam's excitation error from the phase of its diagonal term, exp(i pi s_g) for the
    // 0.5 nm slice, which is known modulo 2 pi only: a beam with |s_g| >= 1/nm is propagated with s_g shifted by
    // 2/nm. Say so before the device work when the cone holds such pairs.
    const std::size_t aliased = ExcitationErrorsBeyondSlicePhase(out.nodes);
    if (aliased > 0)
        io::message(fmt::format(
            "--> {} of {} (direction, reflection) pairs have |sg| >= 1/nm; their amplitudes may be inaccurate",
            aliased, out.nodes.size()));

    out.coef = kSTEMCoefficients;

    mats.A_gp_offdiag_single.assign(np * np, {0.0f, 0.0f});
    for (int32_t j = 0; j < n; ++j)
        for (int32_t i = 0; i < n; ++i) {
            const std::complex<double>& a = mats.A_gp_offdiag[static_cast<std::size_t>(j) * static_cast<std::size_t>(n) +
                                                              static_cast<std::size_t>(i)];
            mats.A_gp_offdiag_single[static_cast<std::size_t>(j) * np + static_cast<std::size_t>(i)] = {
                static_cast<float>(a.real()), static_cast<float>(a.imag())};
        }

    out.psi0.assign(np * nk, {0.0f, 0.0f});
    for (int32_t dir = 0; dir < out.numk; ++dir) out.psi0[static_cast<std::size_t>(dir) * np] = {1.0f, 0.0f};

    out.gx.assign(np * np, 0.0f);
    out.gy.assign(np * np, 0.0f);
    out.gz.assign(np * np, 0.0f);
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j) {
            if (i == j) continue;
            const std::size_t o = static_cast<std::size_t>(i) * static_cast<std::size_t>(n) + static_cast<std::size_t>(j);
            out.gx[o] = static_cast<float>(hkl[3 * i] - hkl[3 * j]);
            out.gy[o] = static_cast<float>(hkl[3 * i + 1] - hkl[3 * j + 1]);
            out.gz[o] = static_cast<float>(hkl[3 * i + 2] - hkl[3 * j + 2]);
        }
    io::message("--> All quantities for kernel code calculated. Launching OpenCL part of code...");
    return out;
}

}  // namespace kxgamma
