// Adaptive histogram equalisation of byte windows: behaviour on flat, already-equalised,
// low-contrast and ramp images, the range of the result, the region clamp and bad arguments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

#include "korvexlib/adhisteq.hpp"
#include "support/expect_error.hpp"

namespace {

using Image = std::vector<std::int32_t>;

Image random_image(int nx, int ny, int lo, int hi, std::uint32_t seed) {
  Image im(static_cast<std::size_t>(nx) * ny);
  for (auto& v : im) {
    seed = seed * 1664525u + 1013904223u;
    v = lo + static_cast<int>((seed >> 8) % static_cast<std::uint32_t>(hi - lo + 1));
  }
  return im;
}

double spread(const Image& im) {
  const double mean = std::accumulate(im.begin(), im.end(), 0.0) / im.size();
  double ss = 0.0;
  for (auto v : im) ss += (v - mean) * (v - mean);
  return std::sqrt(ss / im.size());
}

TEST(Adhisteq, ConstantImageStaysUniform) {
  struct Case {
    int value, nregions, nx, ny;
  };
  const Case cases[] = {{0, 1, 16, 16},  {128, 4, 64, 64}, {255, 3, 37, 23},
                        {77, 8, 50, 30}, {200, 100, 9, 5}, {13, 2, 1, 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "value " << c.value << " nregions " << c.nregions << " " << c.nx << "x" << c.ny);
    const Image in(static_cast<std::size_t>(c.nx) * c.ny, c.value);
    const Image out = filters::adhisteq(c.nregions, c.nx, c.ny, in.data());
    ASSERT_EQ(out.size(), in.size());
    // Identical tiles give identical mappings, so no tile seam may appear.
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [&](auto v) { return v == out[0]; }));
    EXPECT_GE(out[0], 0);
    EXPECT_LE(out[0], 255);
  }
}

// Every tile of this 256 x 256 image holds each byte value equally often (for 1, 2, 4, 8 and 16
// regions), so its histogram is already flat and the equalisation must leave it as it is.
TEST(Adhisteq, AlreadyEqualisedImageIsLeftUnchanged) {
  const int n = 256;
  Image in(static_cast<std::size_t>(n) * n);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) in[static_cast<std::size_t>(y) * n + x] = (x + 16 * y) % 256;
  for (int nregions : {1, 2, 4, 8, 16}) {
    SCOPED_TRACE(nregions);
    EXPECT_EQ(filters::adhisteq(nregions, n, n, in.data()), in);
  }
}

TEST(Adhisteq, SingleRegionIsAMonotoneMapping) {
  // A ramp (quadratic, so its histogram is not flat) stays non-decreasing along the ramp.
  const int nx = 120, ny = 7;
  Image ramp(static_cast<std::size_t>(nx) * ny);
  for (int y = 0; y < ny; ++y)
    for (int x = 0; x < nx; ++x) ramp[static_cast<std::size_t>(y) * nx + x] = x * x * 255 / ((nx - 1) * (nx - 1));
  const Image out = filters::adhisteq(1, nx, ny, ramp.data());
  for (int y = 0; y < ny; ++y)
    for (int x = 1; x < nx; ++x)
      ASSERT_LE(out[static_cast<std::size_t>(y) * nx + x - 1], out[static_cast<std::size_t>(y) * nx + x]) << x << "," << y;
  EXPECT_EQ(out[nx - 1], 255);  // the brightest value keeps the top of the range

  // Any image: a brighter input pixel never comes out darker than a dimmer one.
  const Image in = random_image(41, 29, 30, 220, 7u);
  const Image eq = filters::adhisteq(1, 41, 29, in.data());
  std::vector<std::size_t> order(in.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](auto a, auto b) { return in[a] < in[b]; });
  for (std::size_t k = 1; k < order.size(); ++k) ASSERT_LE(eq[order[k - 1]], eq[order[k]]);
}

// Two tiles across (33 columns each) with very different histograms, the lower half of the
// image a copy of the upper half so that the vertical blend joins equal mappings. Each tile's
// own mapping is observed by equalising that tile alone with one region; the full result must
// use tile 1's mapping left of its centre, tile 2's right of its centre, and the linear blend
// by distance between the two centres (columns 17 and 50, 1-based).
TEST(Adhisteq, TileMappingsBlendLinearlyBetweenTileCentres) {
  const int tw = 33, th = 100, nx = 2 * tw, ny = 2 * th;
  std::vector<Image> tile(2, Image(static_cast<std::size_t>(tw) * th));
  for (int t = 0; t < 2; ++t) {
    // Every byte value once (so each mapping can be read at every value), the rest dark or bright.
    const Image fill = random_image(tw, th, t == 0 ? 0 : 195, t == 0 ? 60 : 255, 11u + t);
    for (std::size_t k = 0; k < tile[t].size(); ++k) tile[t][k] = k < 256 ? static_cast<int>(k) : fill[k];
  }
  Image in(static_cast<std::size_t>(nx) * ny);
  for (int y = 0; y < ny; ++y)
    for (int x = 0; x < nx; ++x) in[static_cast<std::size_t>(y) * nx + x] = tile[x / tw][(y % th) * tw + x % tw];

  double map[2][256];
  for (int t = 0; t < 2; ++t) {
    const Image own = filters::adhisteq(1, tw, th, tile[t].data());
    for (std::size_t k = 0; k < 256; ++k) map[t][k] = own[k];
  }
  EXPECT_GT(map[0][60] - map[1][60], 150.0) << "the fixture needs clearly different mappings";

  const Image out = filters::adhisteq(2, nx, ny, in.data());
  const double c0 = 16.0, c1 = 49.0;  // 0-based tile centres
  for (int y = 0; y < ny; ++y) {
    for (int x = 0; x < nx; ++x) {
      const std::size_t p = static_cast<std::size_t>(y) * nx + x;
      const int v = in[p];
      const double t = std::clamp((x - c0) / (c1 - c0), 0.0, 1.0);
      const double expected = (1.0 - t) * map[0][v] + t * map[1][v];
      // Two rounded mappings and one rounded blend: within one grey level.
      ASSERT_NEAR(out[p], expected, 1.0) << "x " << x << " y " << y << " value " << v;
    }
  }
}

TEST(Adhisteq, LowContrastImageIsStretched) {
  const int nx = 64, ny = 48;
  const Image in = random_image(nx, ny, 100, 120, 99u);
  for (int nregions : {1, 2, 4, 6}) {
    SCOPED_TRACE(nregions);
    const Image out = filters::adhisteq(nregions, nx, ny, in.data());
    const auto [imin, imax] = std::minmax_element(in.begin(), in.end());
    const auto [omin, omax] = std::minmax_element(out.begin(), out.end());
    EXPECT_GT(*omax - *omin, 3 * (*imax - *imin));
    EXPECT_GT(spread(out), 3.0 * spread(in));
  }
}

// Contrast limiting: a step of one grey level between two equally common values would become a
// jump to the full range under plain equalisation; with the clip limit L (times the mean bin
// count) it can grow to at most 255 (L + 1) / (256 - L - 1) levels, and it still grows.
TEST(Adhisteq, ContrastGainIsLimitedByTheClipLimit) {
  const int nx = 60, ny = 40;
  Image in(static_cast<std::size_t>(nx) * ny);
  for (int y = 0; y < ny; ++y)
    for (int x = 0; x < nx; ++x) in[static_cast<std::size_t>(y) * nx + x] = 100 + (x + y) % 2;  // checkerboard
  const double L = filters::adhisteq_cliplimit;
  const double bound = 255.0 * (L + 1.0) / (256.0 - L - 1.0);
  for (int nregions : {1, 2, 5}) {
    SCOPED_TRACE(nregions);
    const Image out = filters::adhisteq(nregions, nx, ny, in.data());
    const auto [lo, hi] = std::minmax_element(out.begin(), out.end());
    EXPECT_LE(*hi - *lo, bound);
    EXPECT_GE(*hi - *lo, 2);
  }
}

TEST(Adhisteq, ResultStaysWithinBytesForAnyRegionCount) {
  // Odd sizes, region counts from one to far beyond the image side, and stray values outside 0..255.
  Image in = random_image(37, 23, 0, 255, 3u);
  in[0] = -40;
  in[5] = 300;
  for (int nregions : {1, 3, 5, 7, 22, 23, 37, 1000}) {
    SCOPED_TRACE(nregions);
    const Image out = filters::adhisteq(nregions, 37, 23, in.data());
    ASSERT_EQ(out.size(), in.size());
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](auto v) { return v >= 0 && v <= 255; }));
  }
}

TEST(Adhisteq, RegionCountIsClampedToEachSide) {
  const Image in = random_image(20, 10, 0, 255, 5u);
  // 20 regions across already give one-pixel-wide tiles; down, 10 regions give one-pixel-high tiles.
  EXPECT_EQ(filters::adhisteq(1000, 20, 10, in.data()), filters::adhisteq(20, 20, 10, in.data()));
}

TEST(Adhisteq, EmptyImageGivesEmptyResult) {
  EXPECT_TRUE(filters::adhisteq(4, 0, 0, nullptr).empty());
  EXPECT_TRUE(filters::adhisteq(4, 10, 0, nullptr).empty());
}

TEST(AdhisteqErrors, BadArgumentsEndTheRunNamingTheValue) {
  const Image in(16, 1);
  EXPECT_ERROR(filters::adhisteq(0, 4, 4, in.data()), 1, "nregions = 0");
  EXPECT_ERROR(filters::adhisteq(-3, 4, 4, in.data()), 1, "nregions = -3");
  EXPECT_ERROR(filters::adhisteq(2, -4, 4, in.data()), 1, "nx = -4");
}

}  // namespace
