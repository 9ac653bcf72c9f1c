// The shared pattern step: z-score normalisation in single precision (blank and non-finite frames left
// alone) and the read of several patterns through one open file, with its failure ending the run.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "korvexhdflib/patternread.hpp"
#include "support/expect_error.hpp"
#include "support/temp_dir.hpp"

namespace {

TEST(PatternNormalise, ZScoreAndConstantPatterns)
{
    std::vector<float> img(400);
    for (size_t e = 0; e < img.size(); ++e) img[e] = static_cast<float>(std::sin(0.1 * e) * 50.0 + 120.0);
    const patternmod::PatternStatistics s = patternmod::normalisepattern(img.data(), 400);
    EXPECT_TRUE(s.normalised);
    double mean = 0, var = 0;
    for (float v : img) mean += v;
    mean /= 400;
    for (float v : img) var += (v - mean) * (v - mean);
    EXPECT_NEAR(mean, 0.0, 1e-5);
    EXPECT_NEAR(std::sqrt(var / 400), 1.0, 1e-5);

    // Constant frames are recognised although the single-precision sums of 480 x 480 values are not exact;
    // their deviation is exactly 0 and the values stay as they were.
    for (float value : {0.0f, 0.1f, 100.0f, 255.0f}) {
        std::vector<float> blank(480 * 480, value);
        const auto b = patternmod::normalisepattern(blank.data(), blank.size());
        EXPECT_FALSE(b.normalised) << value;
        EXPECT_EQ(b.sd, 0.0f) << value;
        EXPECT_EQ(blank.front(), value);
    }
}

TEST(PatternNormalise, NonFiniteValuesAreNotNormalised)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), inf, -inf}) {
        std::vector<float> v{1.0f, 2.0f, bad, 4.0f};
        const auto s = patternmod::normalisepattern(v.data(), v.size());
        EXPECT_FALSE(s.normalised) << bad;
        EXPECT_FALSE(std::isfinite(s.sd)) << bad;
        EXPECT_EQ(v[0], 1.0f);
        EXPECT_EQ(v[3], 4.0f);
    }
}

// Two patterns read through one open of a raw float32 file; a number beyond the file ends the run with the
// reader's text on standard error and the caller's routine in the fatal error.
TEST(PatternRead, SeveralPatternsOneOpenAndFailureEndsTheRun)
{
    kxtest::TempDir dir;
    const std::string file = dir / "three.data";
    std::vector<float> written(3 * 20);
    std::iota(written.begin(), written.end(), 0.0f);
    {
        std::FILE* out = std::fopen(file.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(written.data(), sizeof(float), written.size(), out);
        std::fclose(out);
    }
    const patternmod::PatternSource source{file, "binary", {}};
    std::vector<float> a(20), b(20);
    patternmod::readexppatterns(source, 5, 4, {{2, a.data()}, {0, b.data()}}, "MasterSubroutine:");
    EXPECT_EQ(a.front(), 40.0f);
    EXPECT_EQ(b.back(), 19.0f);

    ::testing::internal::CaptureStderr();
    EXPECT_ERROR(patternmod::readexppatterns(source, 5, 4, {{0, a.data()}, {3, b.data()}}, "MasterSubroutine:"), 1,
                 "MasterSubroutine:.*Fatal error handling experimental pattern file");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("pattern number 3 is outside the file"), std::string::npos) << err;
}

}  // namespace
