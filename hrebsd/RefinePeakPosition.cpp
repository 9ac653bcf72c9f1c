// RefinePeakPosition: the 5 x 5 correlation values around the integer peak are interpolated on a
// 401 x 401 grid spanning two pixels on either side in steps of 0.01, and the first maximum of that
// surface gives the peak's offset from the zero-shift point of the correlation array.
#include "hrebsd/RefinePeakPosition.hpp"

#include "korvexhdflib/grid_interpolation.hpp"
#include "korvexlib/error.hpp"

#include <fmt/format.h>

#include <algorithm>

void RefinePeakPosition(const std::array<int32_t, 2>& peakloc, const float* zblock, int32_t ncc, float step,
                        int32_t ncoarse, const float* coarse, int32_t nfine, const float* fine,
                        std::array<float, 2>& subpix)
{
    const int32_t c = (ncc + 1) / 2;
    const int32_t h = (nfine + 1) / 2;

    // The surface is set up by the first point (md = 1, which also checks the grid and block) and then
    // evaluated over the whole nfine x nfine grid with that set-up: the values are bit for bit those of
    // one md = 2 call per point, and the first maximum in storage order (i innermost, strictly greater
    // replaces, NaN never wins, (1, 1) when nothing beats minus infinity) is found without evaluating
    // the runs of points whose patch bound shows they cannot reach it.
    grid_interpolation::rgbi3p_setup surface;
    int32_t imax = 1, jmax = 1;
    if (nfine >= 1) {
        float first = 0.0f;
        int32_t ier = 0;
        grid_interpolation::rgbi3p(surface, 1, ncoarse, ncoarse, coarse, coarse, zblock, 1, &fine[0], &fine[0], &first,
                                   ier);
        if (ier >= 1) error::stop();
        const std::array<int32_t, 2> at = surface.grid_first_maximum(nfine, fine, nfine, fine);
        imax = at[0];
        jmax = at[1];
    }

    const float offset2 = static_cast<float>(jmax - h) * step;
    const float offset1 = static_cast<float>(h - imax) * step;
    subpix[0] = static_cast<float>(peakloc[1] - c) + offset2;
    subpix[1] = static_cast<float>(c - peakloc[0]) + offset1;
}

void MakeRefinementGrids(std::array<float, 5>& coarse, std::array<float, 401>& fine)
{
    coarse = {-2.0f, -1.0f, 0.0f, 1.0f, 2.0f};
    for (int k = 1; k <= 400; ++k) {
        const float offset = static_cast<float>(k - 1) * 0.01f;
        fine[k - 1] = -2.0f + offset;
    }
    fine[400] = 2.0f;
}

void ExtractPeakBlock(const double* xcf, int32_t ncc, const std::array<int32_t, 2>& peakloc, float* zblock)
{
    if (ncc < 1 || peakloc[0] < 1 || peakloc[0] > ncc || peakloc[1] < 1 || peakloc[1] > ncc)
        error::fatalerror("ExtractPeakBlock", fmt::format("peak ({}, {}) lies outside the {} x {} correlation array",
                                                          peakloc[0], peakloc[1], ncc, ncc));
    auto index = [ncc](int32_t peak, int32_t offset) {
        const int32_t q = peak + offset, mirror = peak - offset;
        if (q >= 1 && q <= ncc) return q;
        if (mirror >= 1 && mirror <= ncc) return mirror;
        return std::clamp(q, 1, ncc);
    };
    for (int32_t b = 1; b <= 5; ++b) {
        const int32_t q2 = index(peakloc[1], b - 3);
        for (int32_t a = 1; a <= 5; ++a) {
            const int32_t q1 = index(peakloc[0], a - 3);
            zblock[(a - 1) + 5 * (b - 1)] =
                static_cast<float>(xcf[(q1 - 1) + static_cast<size_t>(ncc) * (q2 - 1)]);
        }
    }
}
