// Contrast-limited adaptive histogram equalisation (CLAHE) of byte images such as the filtered
// pattern windows of the HREBSD preview: each tile of an nregions x nregions grid gets its own
// clipped-histogram mapping, and every pixel blends the mappings of the nearest tile centres.
#pragma once

#include <cstdint>
#include <vector>

namespace filters {

// Clip limit of a tile histogram, as a multiple of the tile's mean bin count (pixels / 256).
// The counts above the limit are pooled and spread evenly over all 256 bins (one pass).
inline constexpr double adhisteq_cliplimit = 4.0;

// Equalises the nx x ny image (column, row order, first index fastest) with nregions x nregions tiles.
//
// - Values are bytes 0..255 held in 32-bit integers; a value outside that range is taken as the
//   nearest byte value (0 or 255). The result holds values 0..255 in the same order.
// - Tiles: along each axis the side is split into r = min(nregions, side) tiles whose edges lie at
//   floor(k * side / r), k = 0..r, so every tile holds at least one pixel and the sizes differ by at
//   most one. A region count larger than a side is thus clamped to that side, per axis.
// - Tile mapping: with h the clipped and redistributed histogram, cdf(v) = h(0) + ... + h(v) and
//   P the tile's pixel count, map(v) = 255 (cdf(v) - cdf(0)) / (P - cdf(0)). A tile whose histogram
//   is already flat maps every value to itself; map(255) = 255.
// - Blending: a pixel between tile centres takes the bilinear blend of the four surrounding tile
//   mappings (weights from its distance to the centres); a pixel beyond the outermost centres on an
//   axis uses the outermost tiles of that axis only (no extrapolation). The blend is rounded to the
//   nearest integer.
// - nregions = 1 is global histogram equalisation (clip limited). nregions < 1 or a negative extent
//   ends the run with a message naming the value; a zero extent returns an empty vector.
std::vector<std::int32_t> adhisteq(int nregions, int nx, int ny, const std::int32_t* image);

}  // namespace filters
