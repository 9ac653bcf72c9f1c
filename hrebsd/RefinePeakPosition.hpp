// Sub-pixel refinement of a cross-correlation peak on a 0.01-pixel grid.
#pragma once

#include <array>
#include <cstdint>

// zblock: 5 x 5 correlation values around peakloc (first index fastest); coarse: ncoarse values; fine: nfine
// values. subpix = (refined column - c, c - refined row), c = (ncc + 1) / 2.
// A failing interpolation status ends the run at once, with no message of its own.
void RefinePeakPosition(const std::array<int32_t, 2>& peakloc, const float* zblock, int32_t ncc, float step,
                        int32_t ncoarse, const float* coarse, int32_t nfine, const float* fine,
                        std::array<float, 2>& subpix);
