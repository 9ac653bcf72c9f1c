// The shared pattern step: z-score normalisation in single precision (blank and non-finite frames left
// alone, the scale of a pattern without effect) and the read of several patterns through one open file, with
// its failure ending the run.
#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <bit>
#include <cmath>
#include <cstdint>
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

// The programs' floating-point mode, flush-to-zero and denormals-are-zero, for the scope of a test.
struct ProgramFloatMode {
    const unsigned int saved = _mm_getcsr();
    ProgramFloatMode() { _mm_setcsr(saved | 0x8040u); }
    ~ProgramFloatMode() { _mm_setcsr(saved); }
};

// x >= 0 as a float, exactly where it is a multiple of 2^-149 below 2^24 x 2^-126 (a subnormal float is built from
// its bits, so that no mode of the test process can flush it).
float ExactFloat(double x)
{
    if (x >= 0x1p-126) return static_cast<float>(x);
    return std::bit_cast<float>(static_cast<std::uint32_t>(x / 0x1p-149));
}

// A pattern scaled by a power of two normalises to the very same z-scores, in the programs' floating-point mode,
// also where its single-precision sums would overflow, its squares vanish or its values be subnormal (which that
// mode reads as 0); the statistics scale with it.
TEST(PatternNormalise, ScaledByAPowerOfTwoTheZScoresStayTheSame)
{
    const ProgramFloatMode mode;
    std::vector<float> base(3600);
    for (std::size_t e = 0; e < base.size(); ++e)
        base[e] = static_cast<float>(std::lround(127.5 + 127.5 * std::sin(0.37 * e) * std::cos(0.011 * e)));
    std::vector<float> expected = base;
    const patternmod::PatternStatistics b = patternmod::normalisepattern(expected.data(), expected.size());
    ASSERT_TRUE(b.normalised);
    struct Case {
        const char* what;
        int exponent;
    };
    const std::vector<Case> cases = {
        {"64-bit integers up to 1.8e19, squares beyond single precision", 56},
        {"values up to 3.4e38, sums beyond single precision", 120},
        {"values near 2e-19, squares partly below single precision", -70},
        {"values of 1e-37 to 3e-37, some of them subnormal", -130},
        {"subnormal values from 1.4e-45 to 3.6e-43", -149},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> v(base.size());
        for (std::size_t e = 0; e < v.size(); ++e)
            v[e] = ExactFloat(std::ldexp(static_cast<double>(base[e]), c.exponent));
        const patternmod::PatternStatistics s = patternmod::normalisepattern(v.data(), v.size());
        ASSERT_TRUE(s.normalised);
        EXPECT_EQ(s.mean, std::ldexp(b.mean, c.exponent));
        EXPECT_EQ(s.sd, std::ldexp(b.sd, c.exponent));
        for (std::size_t e = 0; e < v.size(); ++e) ASSERT_EQ(v[e], expected[e]) << e;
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
