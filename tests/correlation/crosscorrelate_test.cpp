// Cross-correlation of two windows: the closed form of the linear correlation, the zero-shift convention,
// known shifts of a smooth spot, and the first-maximum rule.
#include "hrebsd/CrossCorrelateROI.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>
#include "support/expect_error.hpp"

namespace {

using Dims = std::array<int32_t, 2>;

struct Result {
    std::vector<double> xcf;
    std::array<int32_t, 2> peak{};
};

Result correlate(int n, const std::vector<double>& ref, const std::vector<double>& pat)
{
    Result r;
    r.xcf.assign((2 * n - 1) * (2 * n - 1), -12345.0);
    CrossCorrelateROI(Dims{n, n}, ref.data(), pat.data(), r.xcf.data(), r.peak);
    return r;
}

// Gaussian spot of width 3 pixels centred at (c1, c2), 1-based window indices (first, second).
std::vector<double> spot(int n, double c1, double c2)
{
    std::vector<double> w(n * n);
    for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= n; ++i)
            w[(i - 1) + n * (j - 1)] = std::exp(-((i - c1) * (i - c1) + (j - c2) * (j - c2)) / (2.0 * 9.0));
    return w;
}

}  // namespace

// xcf(i, j) = M^2 sum_pq ref(p, q) pat(p + N - i, q + N - j), checked by direct summation.
TEST(CrossCorrelateROI, MatchesDirectLinearCorrelation)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int n : {2, 5, 8}) {
        SCOPED_TRACE(n);
        const int m = 2 * n - 1;
        std::vector<double> ref(n * n), pat(n * n);
        for (auto& v : ref) v = u(rng);
        for (auto& v : pat) v = u(rng);
        const Result r = correlate(n, ref, pat);
        for (int j = 1; j <= m; ++j)
            for (int i = 1; i <= m; ++i) {
                double s = 0;
                for (int q = 1; q <= n; ++q)
                    for (int p = 1; p <= n; ++p) {
                        const int a = p + n - i, b = q + n - j;
                        if (a >= 1 && a <= n && b >= 1 && b <= n)
                            s += ref[(p - 1) + n * (q - 1)] * pat[(a - 1) + n * (b - 1)];
                    }
                EXPECT_NEAR(r.xcf[(i - 1) + m * (j - 1)], m * m * s, 1e-9 * m * m * n * n) << i << "," << j;
            }
    }
}

TEST(CrossCorrelateROI, WindowsOfOnesGiveTriangleProduct)
{
    const int n = 3, m = 5;
    const Result r = correlate(n, std::vector<double>(9, 1.0), std::vector<double>(9, 1.0));
    for (int j = 1; j <= m; ++j)
        for (int i = 1; i <= m; ++i)
            EXPECT_NEAR(r.xcf[(i - 1) + m * (j - 1)], m * m * (n - std::abs(i - n)) * (n - std::abs(j - n)), 1e-10);
    EXPECT_NEAR(r.xcf[2 + m * 2], 225.0, 1e-10);
    EXPECT_EQ(r.peak, (std::array<int32_t, 2>{3, 3}));
}

TEST(CrossCorrelateROI, IdenticalWindowsPeakAtZeroShift)
{
    for (int n : {4, 16, 64}) {
        std::mt19937 rng(n);
        std::normal_distribution<double> g;
        std::vector<double> w(n * n);
        for (auto& v : w) v = g(rng);
        EXPECT_EQ(correlate(n, w, w).peak, (std::array<int32_t, 2>{n, n})) << "N = " << n;
    }
}

// Content of the first window at (p, q) found in the second at (p + d1, q + d2): peak at (N - d1, N - d2).
TEST(CrossCorrelateROI, ShiftedSpotPeaksAtMinusShift)
{
    const int n = 32;
    const int shifts[][2] = {{1, -1}, {-1, 1}, {0, 0}, {3, 0}, {0, -5}, {-4, -2}, {6, 7}, {-7, 5}};
    for (const auto& d : shifts) {
        const Result r = correlate(n, spot(n, 15.0, 17.0), spot(n, 15.0 + d[0], 17.0 + d[1]));
        EXPECT_EQ(r.peak, (std::array<int32_t, 2>{n - d[0], n - d[1]})) << "shift " << d[0] << "," << d[1];
    }
}

TEST(CrossCorrelateROI, FirstMaximumRule)
{
    // All zeros: every element ties, the first in storage order wins.
    {
        const Result r = correlate(4, std::vector<double>(16, 0.0), std::vector<double>(16, 0.0));
        for (double v : r.xcf) EXPECT_EQ(v, 0.0);
        EXPECT_EQ(r.peak, (std::array<int32_t, 2>{1, 1}));
    }
    // A NaN spreads through the transforms and never becomes the maximum.
    {
        std::vector<double> w(16, 1.0);
        w[5] = NAN;
        EXPECT_EQ(correlate(4, w, std::vector<double>(16, 1.0)).peak, (std::array<int32_t, 2>{1, 1}));
    }
    // A unit impulse at (1, 1) of the first window copies the second, turned, into xcf(4 - p, 4 - q) (N = 3):
    // two equal values in the second window give two equal maxima of xcf.
    auto two_maxima = [](int p1, int q1, int p2, int q2) {
        std::vector<double> ref(9, 0.0), pat(9, 0.1);
        ref[0] = 1.0;
        pat[(p1 - 1) + 3 * (q1 - 1)] = 2.0;
        pat[(p2 - 1) + 3 * (q2 - 1)] = 2.0;
        Result r = correlate(3, ref, pat);
        EXPECT_EQ(r.xcf[(4 - p1 - 1) + 5 * (4 - q1 - 1)], r.xcf[(4 - p2 - 1) + 5 * (4 - q2 - 1)]) << "not a tie";
        return r.peak;
    };
    EXPECT_EQ(two_maxima(1, 3, 3, 1), (std::array<int32_t, 2>{3, 1}));  // smaller second index wins
    EXPECT_EQ(two_maxima(1, 2, 3, 2), (std::array<int32_t, 2>{1, 2}));  // same second index: smaller first
}

TEST(CrossCorrelateROI, SinglePixelWindows)
{
    const Result r = correlate(1, {3.0}, {-2.5});
    ASSERT_EQ(r.xcf.size(), 1u);
    EXPECT_DOUBLE_EQ(r.xcf[0], -7.5);
    EXPECT_EQ(r.peak, (std::array<int32_t, 2>{1, 1}));
}

TEST(CrossCorrelateROIErrors, RejectsNonSquareWindows)
{
    std::vector<double> w(12, 1.0), xcf(100);
    std::array<int32_t, 2> peak{};
    EXPECT_ERROR(CrossCorrelateROI(Dims{3, 4}, w.data(), w.data(), xcf.data(), peak), 1,
                "CrossCorrelateROI.*square");
}
