// Byte scalings of the preview: nearest integer with halves away from zero for the mosaic tiles,
// truncation and a vertical flip for the pattern image, and all zeros for an array with no contrast.
#include "hrebsd_preview/phases/PreviewPhases.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kxhrebsdpreview;

namespace {

// With minimum 0 and maximum 255 the scaled value of v is v itself (v/255*255 returns v for these values,
// checked below), so exact halves reach the rounding.
TEST(PreviewByteScaling, TilesRoundHalvesAwayFromZeroAndSpanTheFullRange)
{
    const std::vector<float> v{0.0f, 0.5f, 2.5f, 3.49f, 254.5f, 255.0f, 127.0f};
    for (float x : v) ASSERT_EQ((x / 255.0f) * 255.0f, x) << "not an exact test value: " << x;
    EXPECT_EQ(ScaleToBytesNearest(v.data(), v.size()), (std::vector<int32_t>{0, 1, 3, 3, 255, 255, 127}));

    // Shifted and stretched: the minimum still maps to 0 and the maximum to 255.
    const std::vector<float> w{-3.0f, 5.0f, 1.0f};
    EXPECT_EQ(ScaleToBytesNearest(w.data(), w.size()), (std::vector<int32_t>{0, 255, 128}));  // 127.5 -> 128

    const std::vector<double> x{0.0, 0.5, 2.5, 3.49, 254.5, 255.0, 127.0};
    EXPECT_EQ(CorrelationToBytes(x.data(), x.size()), (std::vector<int32_t>{0, 1, 3, 3, 255, 255, 127}));
    const std::vector<double> y{-1.0e6, 1.0e6, 0.0};
    EXPECT_EQ(CorrelationToBytes(y.data(), y.size()), (std::vector<int32_t>{0, 255, 128}));
}

// A flat array (maximum equal to minimum) has no contrast: all bytes 0, no division by zero.
TEST(PreviewByteScaling, FlatArraysGiveZeros)
{
    const std::vector<float> f(9, 1.25f);
    EXPECT_EQ(ScaleToBytesNearest(f.data(), f.size()), std::vector<int32_t>(9, 0));
    const std::vector<double> d(9, -7.0);
    EXPECT_EQ(CorrelationToBytes(d.data(), d.size()), std::vector<int32_t>(9, 0));
    EXPECT_EQ(PatternImageBytes(f.data(), 3, 3), std::vector<std::uint8_t>(9, 0));
}

// Pattern image: truncating scaling, row 1 of the image is the pattern's last row.
TEST(PreviewByteScaling, PatternImageTruncatesAndFlips)
{
    // 2 columns x 3 rows, (column, row) order: row 1 = (0, 1), row 2 = (2, 3), row 3 = (4, 4).
    const std::vector<float> p{0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 4.0f};
    // Scaled: 1 -> 63.75 -> 63, 2 -> 127.5 -> 127, 3 -> 191.25 -> 191, 4 -> 255.
    EXPECT_EQ(PatternImageBytes(p.data(), 2, 3), (std::vector<std::uint8_t>{255, 255, 127, 191, 0, 63}));
}

}  // namespace
