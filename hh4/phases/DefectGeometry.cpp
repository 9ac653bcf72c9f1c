// First phase of the two-beam run: sizes and storage, the crystal and the two-beam quantities of g, the input
// checks in their fixed order, and the dislocation frame DC and picture frame DCX with the frame vectors.
#include "hh4/phases/HHComputeImages.hpp"

#include <fmt/core.h>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "korvexhdflib/crystalfiles.hpp"
#include "korvexlib/diffraction.hpp"
#include "korvexlib/error.hpp"
#include "korvexlib/io.hpp"
#include "korvexlib/local.hpp"
#include "korvexlib/strings.hpp"
#include "korvexlib/symmetry.hpp"

namespace kxhh4 {

namespace {

constexpr std::string_view kRoutine = "HHComputeImages";

Vec3 tofloat(const std::array<int32_t, 3>& v)
{
    return {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
}

Vec3 cross(const Vec3& p, const Vec3& q)
{
    return {p[1] * q[2] - p[2] * q[1], p[2] * q[0] - p[0] * q[2], p[0] * q[1] - p[1] * q[0]};
}

float dot(const Vec3& p, const Vec3& q) { return p[0] * q[0] + p[1] * q[1] + p[2] * q[2]; }
float norm(const Vec3& p) { return std::sqrt(dot(p, p)); }
Vec3 scaled(const Vec3& p, float f) { return {p[0] * f, p[1] * f, p[2] * f}; }
bool iszero(const Vec3& p) { return p[0] == 0.0f && p[1] == 0.0f && p[2] == 0.0f; }

Vec3 frame(const Mat3& m, const Vec3& v) { return {dot(m[0], v), dot(m[1], v), dot(m[2], v)}; }

// Whether the integer vectors p and q are at right angles (p . q = 0), decided exactly for any 32-bit components:
// each product fits in 64 bits, and a partial sum of two that does not can no longer be cancelled by the third
// (|p_k q_k| <= 2^62).
bool orthogonal(const std::array<int32_t, 3>& p, const std::array<int32_t, 3>& q)
{
    int64_t sum = 0;
    for (int k = 0; k < 3; ++k)
        if (__builtin_add_overflow(sum, int64_t{p[k]} * q[k], &sum)) return false;
    return sum == 0;
}

std::string indices(const std::array<int32_t, 3>& v) { return fmt::format("{} {} {}", v[0], v[1], v[2]); }

}  // namespace

void HHCheckSizes(const HH4NameListType& enl)
{
    if (enl.nrows < 2)
        error::fatalerror(kRoutine, fmt::format("nrows must be at least 2 for a picture (nrows = {})", enl.nrows));
    if (enl.ncols < 2)
        error::fatalerror(kRoutine, fmt::format("ncols must be at least 2 for a picture (ncols = {})", enl.ncols));
    if (enl.wcount > 999)
        error::fatalerror(kRoutine,
                          fmt::format("wcount must not exceed 999, the three digits of the file names (wcount = {})",
                                      enl.wcount));

    // Memory before allocation: the BF and DF stacks, the column inverses and image rows of the integration,
    // and one side-by-side 8-bit image, all held at once.
    const std::uint64_t ncols = static_cast<std::uint64_t>(enl.ncols), nrows = static_cast<std::uint64_t>(enl.nrows);
    const std::uint64_t wcount = static_cast<std::uint64_t>(std::max(enl.wcount, 0));
    std::uint64_t stacks = 0, image = 0, need = 0;
    const bool overflow =
        __builtin_mul_overflow(ncols, nrows, &image) || __builtin_mul_overflow(image, wcount, &stacks) ||
        __builtin_mul_overflow(stacks, 2 * sizeof(float), &stacks) ||
        __builtin_mul_overflow(image, std::uint64_t{2}, &image) || __builtin_add_overflow(stacks, image, &need) ||
        __builtin_add_overflow(need, ncols * 16 + (ncols + 1) * 2 * sizeof(float), &need);
    const std::uint64_t memory = local::physicalmemory();
    if (memory > 0 && (overflow || need > memory))
        error::fatalerror(kRoutine,
                          fmt::format("the images need {} bytes (BF and DF, 2 x ncols x nrows x wcount x 4 bytes, with "
                                      "ncols = {}, nrows = {}, wcount = {}), more than the {} bytes of this machine's "
                                      "physical memory",
                                      overflow ? std::string("more than 2^64") : fmt::format("{}", need), enl.ncols,
                                      enl.nrows, enl.wcount, memory));
}

HHImages HHAllocate(const HH4NameListType& enl)
{
    HHImages img;
    img.ncols = std::max(enl.ncols, 0);
    img.nrows = std::max(enl.nrows, 0);
    img.wcount = std::max(enl.wcount, 0);
    const std::size_t n = static_cast<std::size_t>(img.ncols) * img.nrows * img.wcount;
    img.BF.assign(n, 0.0f);
    img.DF.assign(n, 0.0f);
    img.legends.reserve(static_cast<std::size_t>(img.wcount));
    img.legendnames.reserve(static_cast<std::size_t>(img.wcount));
    return img;
}

HHDiagnostics HHOpenDiagnostics(const HH4NameListType& enl)
{
    HHDiagnostics diag;
    if (enl.diagnostics == 1) {
        diag.staged = std::make_unique<files::StagedFile>(kDiagnosticsFile);
        if (diag.staged->path().empty())
            error::fatalerror(kRoutine, fmt::format("cannot create the diagnostics file {}: {}", kDiagnosticsFile,
                                                    diag.staged->problem()));
        diag.file = std::make_unique<std::ofstream>(diag.staged->path(), std::ios::out | std::ios::trunc);
        if (!diag.file->is_open())
            error::fatalerror(kRoutine, fmt::format("cannot create the diagnostics file {}", kDiagnosticsFile));
    }
    return diag;
}

void HHDiagnostics::close()
{
    if (!file) return;
    file->close();
    const bool written = !file->fail();
    file.reset();
    if (!written || !staged->commit())
        error::fatalerror(kRoutine, fmt::format("cannot write the diagnostics file {}{}", kDiagnosticsFile,
                                                staged->problem().empty() ? "" : ": " + staged->problem()));
    staged.reset();
}

HHGeometry HHDefectGeometry(const HH4NameListType& enl)
{
    HHGeometry g;

    // 1. The crystal.
    crystal::UNITCELL cell;
    cell.fname = strings::trim(enl.crystalfile);
    hdfsupport::crystaldata(cell, true);

    // 2. Cartesian vectors in units of a (direct) and 1/a (reciprocal).
    const double a = cell.a;
    for (int j = 0; j < 3; ++j) cell.dsm.col(j) /= a;
    cell.rsm *= a;
    auto d2c = [&](const std::array<int32_t, 3>& v) {
        Vec3 out;
        crystal::transspacesingle(cell, tofloat(v), out, "d", "c");
        return out;
    };
    auto r2c = [&](const std::array<int32_t, 3>& v) {
        Vec3 out;
        crystal::transspacesingle(cell, tofloat(v), out, "r", "c");
        return out;
    };
    g.Uc = d2c(enl.linedirection);
    g.BMc = d2c(enl.beamdirection);
    g.FNc = d2c(enl.foilnormal);
    g.Bc = {d2c(enl.burgers1), d2c(enl.burgers2), d2c(enl.burgers3), d2c(enl.burgers4)};
    g.SHc = {d2c(enl.faultshift1), d2c(enl.faultshift2), d2c(enl.faultshift3)};
    g.gc = r2c(enl.gvector);
    g.FP2c = r2c(enl.faultplane2);
    g.FP1c = r2c(enl.faultplane1);
    g.FP3c = r2c(enl.faultplane3);
    for (int j = 0; j < 3; ++j) cell.dsm.col(j) *= a;
    cell.rsm /= a;

    // 3. g.b and g.(b x u) of dislocation 1.
    const float d1 = enl.burgersden1 == 0 ? 1.0f : static_cast<float>(enl.burgersden1);
    Vec3 bxu;
    crystal::calccrosssingle(cell, g.Bc[0], g.Uc, bxu, "c", "c", 0);
    g.GB = crystal::calcdotsingle(cell, g.gc, g.Bc[0], "c") / d1;
    g.GBU = crystal::calcdotsingle(cell, g.gc, bxu, "c") / d1;

    // 4, 5. Wavelength, positions, the reflection's scattering quantities.
    cell.voltage = static_cast<double>(enl.voltage);
    diffraction::ReflectionRecord rlp;
    diffraction::calcwavelength(cell, rlp, 3, true);
    symmetry::calcpositions(cell, "v");
    rlp.method = "WK";
    diffraction::calcucg(cell, rlp, enl.gvector);
    const bool allowed = symmetry::isgallowed(cell, enl.gvector);

    // 6. Absent reflections. A reflection the lattice allows can also fall below the threshold without any glide
    // or screw element, its scattering factors being negligible (a high order): the figures follow on a line
    // of their own.
    constexpr double kAbsent = 1.0e-6;
    if (rlp.Umod < kAbsent) {
        if (!allowed) error::fatalerror(kRoutine, "This reflection is absent due to lattice centering.");
        error::fatalerror(
            kRoutine,
            fmt::format("This reflection is absent due to glide or screw symmetry elements.\n |Ug| = "
                        "{:.3g} nm^-2 of gvector = {} (|g| = {:.6g} nm^-1) is below the absence "
                        "threshold {} nm^-2",
                        rlp.Umod, indices(enl.gvector),
                        crystal::calclength(cell, Eigen::Vector3d(enl.gvector[0], enl.gvector[1], enl.gvector[2]),
                                            crystal::Space::reciprocal),
                        kAbsent));
    }
    // g = 0 is the transmitted beam: its Fourier coefficient U_0 passes the absence test, but there is no
    // diffracted beam and no extinction distance.
    if (enl.gvector[0] == 0 && enl.gvector[1] == 0 && enl.gvector[2] == 0)
        error::fatalerror(kRoutine, "gvector must not be the zero vector: g = 0 is the transmitted beam, not a "
                                    "reflection (gvector = 0 0 0)");

    // 7, 8. Extinction distance (XIGEE in Angstrom, which makes 5 pi / XIGEE a core radius of 5 Angstrom in
    // units of xi_g / pi) and absorption ratio; the console shows the extinction distance in nm.
    g.xg = static_cast<float>(rlp.xg);
    g.XIGEE = 10.0f * g.xg;
    g.ANO = -(1.0f / static_cast<float>(rlp.xgp));
    io::writevaluerealsingle(" Extinction distance [nm] ", g.xg);
    io::writevaluerealsingle(" Absorption ratio         ", g.ANO);

    // 9. Depth window.
    g.START = enl.startdepth;
    g.FINISH = enl.finishdepth;
    if (g.FINISH == 0.0f && g.START == 0.0f) g.FINISH = enl.thickness;
    if (!(g.START < g.FINISH)) error::fatalerror(kRoutine, "START after FINISH");
    // The foil needs a thickness: the column geometry divides by it and a foil of no or negative thickness
    // has no bottom surface below its top.
    if (!(std::isfinite(enl.thickness) && enl.thickness > 0.0f))
        error::fatalerror(kRoutine, fmt::format("thickness must be above 0 (thickness = {})", enl.thickness));

    // 10. Denominators.
    const std::array<int32_t, 4> bden = {enl.burgersden1, enl.burgersden2, enl.burgersden3, enl.burgersden4};
    const std::array<int32_t, 3> sden = {enl.shiftden1, enl.shiftden2, enl.shiftden3};
    for (int k = 0; k < 4; ++k) g.burgersden[k] = bden[k] == 0 ? 1 : bden[k];
    for (int k = 0; k < 3; ++k) g.shiftden[k] = sden[k] == 0 ? 1 : sden[k];
    // Fault shifts whose g . R single precision cannot carry: the phase from the exact integer product (a shift by
    // a whole lattice vector changes no phase, so g . R counts only modulo the denominator).
    const std::array<std::array<int32_t, 3>, 3> shifts = {enl.faultshift1, enl.faultshift2, enl.faultshift3};
    for (int k = 0; k < 3; ++k) {
        // Each product fits 64 bits; a sum that does not is large in any case. The residue is summed from the
        // products' residues, each below |d_k| < 2^31.
        const int64_t den = g.shiftden[k];
        int64_t gr = 0, residue = 0;
        bool overflow = false;
        for (int c = 0; c < 3; ++c) {
            const int64_t product = int64_t{enl.gvector[c]} * shifts[k][c];
            overflow = __builtin_add_overflow(gr, product, &gr) || overflow;
            residue += product % den;
        }
        const int64_t bound = 1024 * (den < 0 ? -den : den);
        if (overflow || gr > bound || gr < -bound) {
            g.exactphase[k] = true;
            g.faultphase[k] = 2.0 * std::numbers::pi * static_cast<double>(residue % den) / static_cast<double>(den);
        }
    }

    // 11. Foil normal: the beam direction when not given.
    if (iszero(g.FNc)) g.FNc = g.BMc;

    // 12. Fault plane 3 is fault plane 1.
    if (!iszero(g.FP3c) && (g.FP3c[0] != g.FP1c[0] || g.FP3c[1] != g.FP1c[1] || g.FP3c[2] != g.FP1c[2]))
        io::message("Fault planes 1 and 3 not identical in input; identity 3=1 imposed");
    g.FP3c = g.FP1c;

    // 13, 14. Beam and line.
    const Vec3 X = cross(g.BMc, g.Uc);
    const Vec3 Y = cross(g.Uc, X);
    if (!(dot(X, X) - 1.0e-4f > 0.0f) || !(dot(Y, Y) - 1.0e-4f > 0.0f) || !(dot(g.Uc, g.Uc) - 1.0e-4f > 0.0f))
        error::fatalerror(kRoutine, " Beam parallel to line direction ");

    // 15. The line must lie in every fault plane given: (U . FP1)^2 + (U . FP2)^2 + (U . FP3)^2 = 0, that is
    // each of the three integer products is 0.
    if (!orthogonal(enl.linedirection, enl.faultplane1) || !orthogonal(enl.linedirection, enl.faultplane2) ||
        !orthogonal(enl.linedirection, enl.faultplane3))
        error::fatalerror(kRoutine, " Line direction not in fault planes ");

    // Indices so large that the frame vectors' squared lengths overflow single precision leave no frame.
    if (!std::isfinite(dot(X, X)) || !std::isfinite(dot(Y, Y)))
        error::fatalerror(kRoutine,
                          fmt::format("linedirection = {}, beamdirection = {}: the frame vectors BM x U and U x (BM x "
                                      "U) of these indices are too long for single precision (squared lengths {} and "
                                      "{})",
                                      indices(enl.linedirection), indices(enl.beamdirection), dot(X, X), dot(Y, Y)));

    // 16, 17. Frames.
    const Vec3 x = scaled(X, 1.0f / norm(X));
    g.DC = {x, scaled(Y, 1.0f / norm(Y)), scaled(g.Uc, 1.0f / norm(g.Uc))};
    const Vec3 mx = scaled(x, -1.0f);
    const Vec3 xb = cross(x, g.BMc);
    g.DCX = {scaled(mx, 1.0f / norm(mx)), scaled(g.BMc, -1.0f / norm(g.BMc)), scaled(xb, 1.0f / norm(xb))};

    // 18. Frame vectors.
    for (int k = 0; k < 4; ++k) g.BD[k] = scaled(frame(g.DC, g.Bc[k]), 1.0f / static_cast<float>(g.burgersden[k]));
    g.BM = frame(g.DC, g.BMc);
    const float bml = std::sqrt(g.BM[1] * g.BM[1] + g.BM[2] * g.BM[2]);
    g.BM[1] /= bml;
    g.BM[2] /= bml;
    g.GD = frame(g.DC, g.gc);
    g.FN = frame(g.DC, g.FNc);
    g.FN = scaled(g.FN, 1.0f / norm(g.FN));
    g.FNX = frame(g.DCX, g.FNc);
    g.FP = frame(g.DC, g.FP2c);
    g.FP3 = frame(g.DC, g.FP3c);
    g.FPX = frame(g.DCX, g.FP2c);
    g.FP1X = frame(g.DCX, g.FP1c);
    g.FP3X = frame(g.DCX, g.FP3c);

    // 19, 20. Line and beam against the foil.
    if (!(g.FN[2] > 0.0f)) error::fatalerror(kRoutine, " Line direction parallel to surface ");
    g.cosBMFN = dot(scaled(g.BMc, 1.0f / norm(g.BMc)), scaled(g.FNc, 1.0f / norm(g.FNc)));
    if (!(g.cosBMFN > 0.0f)) error::fatalerror(kRoutine, " Foil normal and beam not acute ");

    // 21. Separation vectors: P2 in fault plane 2, P3 in fault plane 1, both normal to the line.
    float l2 = std::sqrt(g.FP[0] * g.FP[0] + g.FP[1] * g.FP[1]);
    if (l2 == 0.0f) l2 = 1.0f;
    float l3 = std::sqrt(g.FP3[0] * g.FP3[0] + g.FP3[1] * g.FP3[1]);
    if (l3 == 0.0f) l3 = 1.0f;
    g.P2 = {g.FP[1] / l2, -g.FP[0] / l2, 0.0f};
    g.P3 = {g.FP3[1] / l3, -g.FP3[0] / l3, 0.0f};
    g.SL = enl.sep * g.P2[0];
    g.S2 = enl.sep * g.P2[1] / g.BM[1];
    g.SL2 = enl.sep2 * g.P3[0];
    g.S3 = -enl.sep2 * g.P3[1] / g.BM[1];
    return g;
}

}  // namespace kxhh4
