// Third phase of the two-beam run: for every w value and image row, the row's long column is integrated once
// from the top surface down and on below the bottom (A pass, keeping the inverse of the solution matrix at
// the start depth of every image column), then again from the bottom surface (B pass); each image column is
// the product of the solution at its end depth and the inverse at its start depth. Planar faults multiply the
// diffracted amplitudes by their phase factor where the column crosses them.
#include "hh4/phases/HHComputeImages.hpp"

#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>

#include <fmt/core.h>

#include "korvexlib/error.hpp"
#include "korvexlib/io.hpp"

namespace kxhh4 {

namespace {

using cf = std::complex<float>;

// Crossed interfaces get depths above which nothing is integrated.
constexpr float kCrossedBottomA = -9003.0f;
constexpr float kCrossedFaultA[3] = {-9001.0f, -9000.0f, -9002.0f};

struct Interface {
    float depth;
    int type;  // 1..3 faults, 4 bottom surface
};

struct Fault {
    cf phase{0.0f, 0.0f};
    float depth = 0.0f;
};

// The solution matrix in the record.
struct Amplitudes {
    cf T1, S1, T2, S2;
};

Amplitudes get(const hhmod::HHColumnState& hh)
{
    return {{hh[63], hh[64]}, {hh[65], hh[66]}, {hh[67], hh[68]}, {hh[69], hh[70]}};
}

void put(hhmod::HHColumnState& hh, const Amplitudes& m)
{
    const cf v[4] = {m.T1, m.S1, m.T2, m.S2};
    for (int i = 0; i < 4; ++i) {
        hh[63 + 2 * i] = v[i].real();
        hh[64 + 2 * i] = v[i].imag();
    }
}

void identity(hhmod::HHColumnState& hh) { put(hh, {{1, 0}, {0, 0}, {0, 0}, {1, 0}}); }

void integrateto(hhmod::HHColumnState& hh, float target)
{
    hh[62] = target;
    hhmod::rkm(hh);
}

// S := S e^(i alpha) across a fault.
void crossfault(hhmod::HHColumnState& hh, const cf& phase)
{
    Amplitudes m = get(hh);
    m.S1 *= phase;
    m.S2 *= phase;
    put(hh, m);
}

}  // namespace

float HHRowPosition(int32_t r, int32_t nrows, float s, float a, float b, float c1, float c2)
{
    float x = (static_cast<float>(r) - 0.5f - static_cast<float>(nrows / 2)) * s;

    // The four cores lie at -V(k); rows within c1 of a core are moved out of its band.
    std::array<float, 4> V;
    if (a == 0.0f)
        V = {-b, -a, a, b};
    else if (-a - b > 0.0f && -2.0f * b > 0.0f)
        V = {a, b, -b, -a};
    else if (-a - b > 0.0f)
        V = {a, -b, b, -a};
    else
        V = {-b, a, -a, b};
    std::array<float, 4> lo, hi;
    for (int k = 0; k < 4; ++k) {
        lo[k] = V[k] - c1;
        hi[k] = V[k] + c1;
    }
    const bool o12 = hi[0] - lo[1] >= 0.0f, o23 = hi[1] - lo[2] >= 0.0f;
    std::vector<std::pair<float, float>> bands;
    if (o12 && o23)
        bands = {{lo[0], hi[3]}};
    else if (o12)
        bands = {{lo[0], hi[1]}, {lo[2], hi[3]}};
    else if (o23)
        bands = {{lo[0], hi[0]}, {lo[1], hi[2]}, {lo[3], hi[3]}};
    else
        bands = {{lo[0], hi[0]}, {lo[1], hi[1]}, {lo[2], hi[2]}, {lo[3], hi[3]}};
    for (const auto& [l, h] : bands) {
        if (!(h + x > 0.0f && -(l + x) > 0.0f)) continue;
        const float dhi = std::abs(h + x), dlo = std::abs(l + x);
        if (dhi <= c1) return -h;
        if (dlo <= c1) return -l;
        if (dhi <= c2) return -h;
        if (dlo <= c2) return -l;
        io::message(" DISLOCATIONS TOO CLOSE TOGETHER FOR COLUMN TO BE MOVED MEANINGFULLY ", "(A)");
        error::stop({}, 1);
    }
    return x;
}

void HHImageRow(const HH4NameListType& enl, const HHGeometry& g, const HHPicture& pic, hhmod::HHColumnState& hh,
                int32_t r, int32_t i, HHImages& img)
{
    const int32_t ncols = enl.ncols;
    const float a = hh[19], b = hh[41];

    // Lateral position, moved out of the core bands.
    const float x = HHRowPosition(r, enl.nrows, pic.s, a, b, pic.c1, pic.c2);
    hh[18] = x;
    hh[29] = x / g.BM[1];

    // Faults met by this row.
    std::array<Fault, 3> fault;
    const bool active[3] = {(x - b) * (x - a) <= 0.0f, (x - a) * (x + a) < 0.0f, x + a < 0.0f && x + b >= 0.0f};
    const Vec3* divisor[3] = {&g.FP1X, &g.FPX, &g.FP3X};
    for (int k = 0; k < 3; ++k) {
        const Vec3& sh = g.SHc[k];
        fault[k].depth = 10000.0f + static_cast<float>(k);
        if (!active[k] || (sh[0] == 0.0f && sh[1] == 0.0f && sh[2] == 0.0f)) continue;
        const float gr = g.gc[0] * sh[0] + g.gc[1] * sh[1] + g.gc[2] * sh[2];
        const float alpha =
            g.exactphase[k] ? static_cast<float>(g.faultphase[k])
                            : static_cast<float>(2.0 * std::numbers::pi * double(gr) / double(g.shiftden[k]));
        fault[k].phase = cf(std::cos(alpha), std::sin(alpha));
        const Vec3& d = *divisor[k];
        if (d[1] == 0.0f) continue;
        switch (k) {
        case 0: fault[k].depth = hh[20] + enl.fap1 - g.FP1X[0] * (x - a) / g.FP1X[1]; break;
        case 1: fault[k].depth = -g.FPX[0] * x / g.FPX[1]; break;
        default: fault[k].depth = enl.fap3 - hh[20] - g.FP3X[0] * (x + a) / g.FP3X[1]; break;
        }
    }

    // Surfaces of the row and the interfaces in depth order (a stable bubble sort of at most three passes).
    const float z0 = static_cast<float>(pic.zbase - double(x * g.FNX[0] / g.FNX[1]));
    const float zb = static_cast<float>(double(z0) + pic.zthick);
    std::array<Interface, 4> list = {{{fault[0].depth, 1}, {fault[1].depth, 2}, {fault[2].depth, 3}, {zb, 4}}};
    for (int pass = 0; pass < 3; ++pass) {
        bool swapped = false;
        for (int k = 0; k < 3; ++k)
            if (list[k].depth > list[k + 1].depth) {
                std::swap(list[k], list[k + 1]);
                swapped = true;
            }
        if (!swapped) break;
    }
    std::array<Interface, 4> blist = list;
    {
        int k4 = 0;
        while (list[k4].type != 4) ++k4;
        for (int k = 0; k <= k4; ++k) blist[k].depth = -10049.0f + static_cast<float>(k);
    }

    // A pass: from the top surface down, keeping the first column of M^-1 at every column's start depth.
    std::vector<std::array<cf, 2>> inverse(static_cast<std::size_t>(ncols));
    Amplitudes bottom{};
    bool bottomreached = false;
    hh[61] = z0;
    identity(hh);
    float target = z0;
    for (int32_t j = 1; j <= ncols; ++j) {
        target = target + pic.dz;
        for (Interface& e : list) {
            if (e.depth < hh[61]) continue;
            if (e.depth > target) break;
            integrateto(hh, e.depth);
            if (e.type == 4) {
                bottom = get(hh);
                bottomreached = true;
                e.depth = kCrossedBottomA;
            } else {
                crossfault(hh, fault[e.type - 1].phase);
                e.depth = kCrossedFaultA[e.type - 1];
            }
        }
        integrateto(hh, target);
        const Amplitudes m = get(hh);
        const cf det = m.T1 * m.S2 - m.S1 * m.T2;
        inverse[static_cast<std::size_t>(j - 1)] = {m.S2 / det, -m.S1 / det};
    }

    // The rest of the foil when the columns did not reach the bottom surface.
    if (!bottomreached) {
        for (Interface& e : list) {
            if (e.depth < hh[61]) continue;
            if (e.depth > zb) break;
            integrateto(hh, e.depth);
            if (e.type == 4) {
                bottom = get(hh);
                bottomreached = true;
                break;
            }
            crossfault(hh, fault[e.type - 1].phase);
            e.depth = -9049.0f - static_cast<float>(e.type);
        }
    }

    // Without the amplitudes at the bottom surface there is no image of this row.
    if (!bottomreached)
        error::fatalerror("HHComputeImages",
                          fmt::format("the column of image row {} did not reach the bottom surface of the foil "
                                      "(top {}, bottom {}, units of xi_g/pi)",
                                      r, z0, zb));

    // B pass: from the bottom surface, combining with the stored inverses.
    std::vector<float> bfrow(static_cast<std::size_t>(ncols) + 1), dfrow(static_cast<std::size_t>(ncols) + 1);
    hh[61] = zb;
    put(hh, bottom);
    target = zb;
    for (int32_t j = 1; j <= ncols; ++j) {
        target = target + pic.dz;
        for (Interface& e : blist) {
            if (e.depth < hh[61]) continue;
            if (e.depth > target) break;
            integrateto(hh, e.depth);
            if (e.type == 4) {
                std::fflush(stderr);
                std::fputs("G\n1ITYPE(4) IN B INTEGRATION\n", stdout);
                error::stop({}, 1);
            }
            crossfault(hh, fault[e.type - 1].phase);
            e.depth = -8049.0f - static_cast<float>(e.type);
        }
        integrateto(hh, target);
        const Amplitudes m = get(hh);
        const auto& inv = inverse[static_cast<std::size_t>(j - 1)];
        const cf T = m.T1 * inv[0] + m.T2 * inv[1];
        const cf S = m.S1 * inv[0] + m.S2 * inv[1];
        bfrow[static_cast<std::size_t>(j)] = T.real() * T.real() + T.imag() * T.imag();
        dfrow[static_cast<std::size_t>(j)] = S.real() * S.real() + S.imag() * S.imag();
    }
    bfrow[0] = bottom.T1.real() * bottom.T1.real() + bottom.T1.imag() * bottom.T1.imag();
    dfrow[0] = bottom.S1.real() * bottom.S1.real() + bottom.S1.imag() * bottom.S1.imag();

    // The start-up checks keep every intensity finite; a row that is not ends the run rather than reach the
    // result file and the images.
    for (int32_t k = 0; k < ncols; ++k) {
        const float v[2] = {bfrow[static_cast<std::size_t>(k)], dfrow[static_cast<std::size_t>(k)]};
        if (!std::isfinite(v[0]) || !std::isfinite(v[1]))
            error::fatalerror("HHComputeImages",
                              fmt::format("image column {} of row {} for w = {} is not finite (BF {}, DF {}): the "
                                          "column integration lost its precision",
                                          k + 1, r, hh[16], v[0], v[1]));
    }
    for (int32_t k = 1; k <= ncols; ++k) {
        img.bf(k, r, i) = bfrow[static_cast<std::size_t>(k - 1)];
        img.df(k, r, i) = dfrow[static_cast<std::size_t>(k - 1)];
    }
}

void HHImagesForW(const HH4NameListType& enl, const HHGeometry& g, const HHPicture& pic, hhmod::HHColumnState& hh,
                  int32_t i, HHImages& img)
{
    const float w = pic.w[static_cast<std::size_t>(i - 1)];
    hh[16] = w;
    hh[17] = 2.0f * w;
    hh[61] = 0.0f;
    hh[71] = 1.0e-4f;
    for (int k = 72; k <= 120; ++k) hh[k] = 0.0f;
    hh[122] = 0.0f;
    hh.n = 0;
    io::writevaluerealsingle(" starting image computation for w ", w);

    // Reference integrations, which also set the step size for the rows.
    identity(hh);
    integrateto(hh, pic.ref1);
    integrateto(hh, pic.ref2);

    for (int32_t r = 1; r <= enl.nrows; ++r) HHImageRow(enl, g, pic, hh, r, i, img);
}

}  // namespace kxhh4
