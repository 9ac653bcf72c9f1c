// Contrast-limited adaptive histogram equalisation: per-tile clipped histograms turned into
// value mappings, blended bilinearly between tile centres so that no tile seams show.
#include "korvexlib/adhisteq.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <string>

#include "korvexlib/error.hpp"

namespace filters {

namespace {

constexpr int nbins = 256;

// Tile layout along one image axis, and for every pixel the two tiles whose centres bracket it.
struct AxisTiles {
  int count = 0;
  std::vector<int> edge;      // count + 1 edges, tile k covers [edge[k], edge[k+1])
  std::vector<int> lower;     // per pixel: tile whose centre lies at or before the pixel
  std::vector<int> upper;     // per pixel: tile whose centre lies after it (== lower beyond the ends)
  std::vector<double> weight; // per pixel: weight of the upper tile
};

AxisTiles split_axis(int side, int nregions) {
  AxisTiles a;
  a.count = std::min(nregions, side);
  a.edge.resize(static_cast<std::size_t>(a.count) + 1);
  for (int k = 0; k <= a.count; ++k)
    a.edge[k] = static_cast<int>(static_cast<long long>(k) * side / a.count);
  std::vector<double> centre(static_cast<std::size_t>(a.count));
  for (int k = 0; k < a.count; ++k) centre[k] = 0.5 * (a.edge[k] + a.edge[k + 1] - 1);

  a.lower.resize(static_cast<std::size_t>(side));
  a.upper.resize(static_cast<std::size_t>(side));
  a.weight.resize(static_cast<std::size_t>(side));
  int k = 0;
  for (int x = 0; x < side; ++x) {
    while (k + 1 < a.count && centre[k + 1] <= x) ++k;
    if (x <= centre[0] || k + 1 >= a.count) {
      // Before the first centre or past the last one: that outermost tile alone.
      const int only = (x <= centre[0]) ? 0 : a.count - 1;
      a.lower[x] = a.upper[x] = only;
      a.weight[x] = 0.0;
    } else {
      a.lower[x] = k;
      a.upper[x] = k + 1;
      a.weight[x] = (x - centre[k]) / (centre[k + 1] - centre[k]);
    }
  }
  return a;
}

inline int as_byte(std::int32_t v) { return std::clamp<std::int32_t>(v, 0, 255); }

// The clipped-histogram mapping of one tile, written into map[0..255].
void tile_mapping(const std::int32_t* image, int nx, int x0, int x1, int y0, int y1, double* map) {
  std::array<double, nbins> h{};
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) h[as_byte(image[static_cast<std::size_t>(y) * nx + x])] += 1.0;

  const double npix = static_cast<double>(x1 - x0) * static_cast<double>(y1 - y0);
  const double clip = adhisteq_cliplimit * npix / nbins;
  double excess = 0.0;
  for (double& c : h) {
    if (c > clip) {
      excess += c - clip;
      c = clip;
    }
  }
  const double share = excess / nbins;
  for (double& c : h) c += share;

  // The lowest bin always holds less than the whole tile (it is either clipped or shares the
  // tile with other values), so the denominator is positive.
  const double cdf0 = h[0];
  const double span = npix - cdf0;
  double cdf = 0.0;
  for (int v = 0; v < nbins; ++v) {
    cdf += h[v];
    map[v] = 255.0 * (cdf - cdf0) / span;
  }
}

}  // namespace

std::vector<std::int32_t> adhisteq(int nregions, int nx, int ny, const std::int32_t* image) {
  if (nregions < 1)
    error::fatalerror("adhisteq", "number of regions must be at least 1 (nregions = " + std::to_string(nregions) + ")");
  if (nx < 0 || ny < 0)
    error::fatalerror("adhisteq",
                      "image extents must not be negative (nx = " + std::to_string(nx) + ", ny = " + std::to_string(ny) + ")");
  if (nx == 0 || ny == 0) return {};

  const AxisTiles tx = split_axis(nx, nregions);
  const AxisTiles ty = split_axis(ny, nregions);

  std::vector<double> maps(static_cast<std::size_t>(tx.count) * ty.count * nbins);
  auto map_of = [&](int i, int j) { return maps.data() + (static_cast<std::size_t>(j) * tx.count + i) * nbins; };
  for (int j = 0; j < ty.count; ++j)
    for (int i = 0; i < tx.count; ++i)
      tile_mapping(image, nx, tx.edge[i], tx.edge[i + 1], ty.edge[j], ty.edge[j + 1], map_of(i, j));

  std::vector<std::int32_t> out(static_cast<std::size_t>(nx) * ny);
  for (int y = 0; y < ny; ++y) {
    const double wy = ty.weight[y];
    for (int x = 0; x < nx; ++x) {
      const std::size_t p = static_cast<std::size_t>(y) * nx + x;
      const int v = as_byte(image[p]);
      const double wx = tx.weight[x];
      const double top = (1.0 - wx) * map_of(tx.lower[x], ty.lower[y])[v] + wx * map_of(tx.upper[x], ty.lower[y])[v];
      const double bottom =
          (1.0 - wx) * map_of(tx.lower[x], ty.upper[y])[v] + wx * map_of(tx.upper[x], ty.upper[y])[v];
      const double blended = (1.0 - wy) * top + wy * bottom;
      out[p] = std::clamp<std::int32_t>(static_cast<std::int32_t>(std::lround(blended)), 0, 255);
    }
  }
  return out;
}

}  // namespace filters
