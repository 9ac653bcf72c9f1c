// Sub-pixel refinement of a cross-correlation peak on a 0.01-pixel grid, and the helpers that prepare
// its inputs: the coarse and fine grids and the 5 x 5 block of correlation values around the peak.
#pragma once

#include <array>
#include <cstdint>

// Interpolates zblock on the coarse grid (both axes) with grid_interpolation::rgbi3p at the nfine x nfine
// points (fine(i), fine(j)), takes the first maximum (imax, jmax) in storage order (i innermost, strictly
// greater replaces, NaN never wins, (1, 1) when nothing beats minus infinity) and returns, in single precision,
//   subpix(1) = (peakloc(2) - c) + (jmax - h) * step,   subpix(2) = (c - peakloc(1)) + (h - imax) * step,
// with c = (ncc + 1) / 2, h = (nfine + 1) / 2 (integer division), the integer differences converted first
// and each product rounded to single precision before the addition.
// zblock: 5 x 5 correlation values around peakloc (first index fastest; see ExtractPeakBlock); coarse:
// ncoarse values; fine: nfine values. The surface is set up once (md = 1, in a context local to the call)
// and its values on the fine grid are those of one md = 2 call per point, bit for bit; only the points
// that can reach the maximum are evaluated (rgbi3p_setup::grid_first_maximum).
// A failing interpolation status (ier >= 1) ends the run at once (exit status 1), with no message of its
// own and before subpix is written.
void RefinePeakPosition(const std::array<int32_t, 2>& peakloc, const float* zblock, int32_t ncc, float step,
                        int32_t ncoarse, const float* coarse, int32_t nfine, const float* fine,
                        std::array<float, 2>& subpix);

// The grids of the refinement: coarse = (-2, -1, 0, 1, 2); fine(k) = -2.0 + fl((k-1) * 0.01) for k = 1..400,
// the product formed and rounded in single precision and then added to -2.0, and fine(401) = 2.0 exactly.
void MakeRefinementGrids(std::array<float, 5>& coarse, std::array<float, 401>& fine);

// zblock(a, b) = xcf(peakloc(1) - 3 + a, peakloc(2) - 3 + b) rounded to single precision, a, b = 1..5, for the
// ncc x ncc correlation array xcf (first index fastest).
// Near the border of xcf (peakloc(k) < 3 or > ncc - 2) an index that leaves 1..ncc is replaced by its
// mirror image about the peak (peak - offset instead of peak + offset); should that also leave the array
// (ncc < 5) the index is clamped to 1..ncc instead. The block then stays symmetric about the peak along that axis where
// data are missing, so the refinement finds no spurious slope there and the refined peak stays within the
// array, rather than reading outside xcf. A peakloc outside 1..ncc or ncc < 1 ends the run with a message.
void ExtractPeakBlock(const double* xcf, int32_t ncc, const std::array<int32_t, 2>& peakloc, float* zblock);
