// Peak refinement: the reported offset for surfaces with a known maximum, the first-maximum rule on the
// fine grid, the failure exit, the 5 x 5 block taken at the border of the correlation array, and a
// known sub-pixel shift measured through the whole correlation path.
#include "hrebsd/CrossCorrelateROI.hpp"
#include "hrebsd/RefinePeakPosition.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>
#include "support/expect_error.hpp"

namespace {

struct Grids {
    std::array<float, 5> coarse;
    std::array<float, 401> fine;
    Grids() { MakeRefinementGrids(coarse, fine); }
};

std::array<float, 25> block(const std::function<double(double, double)>& f)
{
    std::array<float, 25> z;
    for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 5; ++i) z[i + 5 * j] = static_cast<float>(f(i - 2.0, j - 2.0));
    return z;
}

std::array<float, 2> refine(const std::array<int32_t, 2>& peak, const std::array<float, 25>& z, int32_t ncc = 127)
{
    const Grids g;
    std::array<float, 2> subpix{-999.0f, -999.0f};
    RefinePeakPosition(peak, z.data(), ncc, 0.01f, 5, g.coarse.data(), 401, g.fine.data(), subpix);
    return subpix;
}

// subpix for fine maximum (imax, jmax), in the documented single-precision order.
std::array<float, 2> expected(const std::array<int32_t, 2>& peak, int c, int imax, int jmax)
{
    const float p2 = static_cast<float>(jmax - 201) * 0.01f;
    const float p1 = static_cast<float>(201 - imax) * 0.01f;
    return {static_cast<float>(peak[1] - c) + p2, static_cast<float>(c - peak[0]) + p1};
}

}  // namespace

// A biquadratic (reproduced exactly by the interpolation) with its maximum at x = 0.3, y = -0.2 puts the
// fine maximum at (231, 181): with peakloc (60, 70) and N = 64, subpix = (5.8, 3.7).
TEST(RefinePeakPosition, WorkedExample)
{
    const auto z = block([](double x, double y) { return (10 - (x - 0.3) * (x - 0.3)) * (10 - (y + 0.2) * (y + 0.2)); });
    const auto s = refine({60, 70}, z);
    EXPECT_EQ(s, expected({60, 70}, 64, 231, 181));
    EXPECT_NEAR(s[0], 5.8f, 1e-6);
    EXPECT_NEAR(s[1], 3.7f, 1e-6);
}

TEST(RefinePeakPosition, FineMaximumCases)
{
    struct Case {
        const char* what;
        std::function<double(double, double)> f;
        int imax, jmax;
    };
    const std::vector<Case> cases = {
        {"maximum at the centre", [](double x, double y) { return 10 - x * x - y * y; }, 201, 201},
        {"maximum at the last point", [](double x, double y) { return x + y; }, 401, 401},
        {"tie of the corners (-2,-2) and (2,2): first wins", [](double x, double y) { return x * y / 4; }, 1, 1},
        {"all NaN", [](double x, double y) { return x == 0 && y == 0 ? NAN : 1.0 - x * x; }, 1, 1},
    };
    const std::array<int32_t, 2> peak{60, 70};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(refine(peak, block(c.f)), expected(peak, 64, c.imax, c.jmax));
    }
    // Centre: the integer offsets exactly; last point: +2 in the first component, -2 in the second.
    EXPECT_EQ(refine(peak, block(cases[0].f)), (std::array<float, 2>{6.0f, 4.0f}));
    EXPECT_EQ(refine(peak, block(cases[1].f)), (std::array<float, 2>{8.0f, 2.0f}));
    EXPECT_EQ(refine(peak, block(cases[3].f)), (std::array<float, 2>{4.0f, 6.0f}));
}

TEST(RefinePeakPositionErrors, InterpolationFailureEndsTheRun)
{
    const Grids g;
    const std::array<float, 5> bad{-2.0f, -1.0f, -1.0f, 1.0f, 2.0f};  // not increasing
    const auto z = block([](double x, double y) { return x + y; });
    std::array<float, 2> subpix{};
    EXPECT_ERROR(RefinePeakPosition({60, 70}, z.data(), 127, 0.01f, 5, bad.data(), 401, g.fine.data(), subpix), 1, "");
}

TEST(ExtractPeakBlock, InsideAndAtTheBorder)
{
    const int ncc = 7;
    std::vector<double> xcf(ncc * ncc);
    for (int j = 1; j <= ncc; ++j)
        for (int i = 1; i <= ncc; ++i) xcf[(i - 1) + ncc * (j - 1)] = 10.0 * i + j;
    std::array<float, 25> z;

    ExtractPeakBlock(xcf.data(), ncc, {4, 3}, z.data());
    for (int b = 1; b <= 5; ++b)
        for (int a = 1; a <= 5; ++a) EXPECT_EQ(z[(a - 1) + 5 * (b - 1)], 10.0f * (4 - 3 + a) + (3 - 3 + b));

    // Peak on the first row and last column: missing rows/columns mirror the ones across the peak.
    ExtractPeakBlock(xcf.data(), ncc, {1, 7}, z.data());
    const int rows[5] = {3, 2, 1, 2, 3}, cols[5] = {5, 6, 7, 6, 5};
    for (int b = 0; b < 5; ++b)
        for (int a = 0; a < 5; ++a) EXPECT_EQ(z[a + 5 * b], 10.0f * rows[a] + cols[b]);

    // A 3 x 3 array cannot mirror two steps: those indices are clamped.
    std::vector<double> small(9);
    for (int k = 0; k < 9; ++k) small[k] = k;
    ExtractPeakBlock(small.data(), 3, {2, 2}, z.data());
    const int idx[5] = {1, 1, 2, 3, 3};
    for (int b = 0; b < 5; ++b)
        for (int a = 0; a < 5; ++a) EXPECT_EQ(z[a + 5 * b], static_cast<float>((idx[a] - 1) + 3 * (idx[b] - 1)));
}

TEST(ExtractPeakBlockErrors, PeakOutsideTheArray)
{
    std::vector<double> xcf(9);
    std::array<float, 25> z;
    EXPECT_ERROR(ExtractPeakBlock(xcf.data(), 3, {4, 1}, z.data()), 1, "outside");
}

// A Gaussian spot moved by a known fraction of a pixel: the correlation and its refinement recover it.
// The content moved e rows down and d columns right gives subpix = (-d, e).
TEST(RefinePeakPosition, RecoversSubPixelShiftOfASpot)
{
    const int n = 32, ncc = 2 * n - 1;
    auto spot = [n](double c1, double c2) {
        std::vector<double> w(n * n);
        for (int j = 1; j <= n; ++j)
            for (int i = 1; i <= n; ++i)
                w[(i - 1) + n * (j - 1)] = std::exp(-((i - c1) * (i - c1) + (j - c2) * (j - c2)) / (2.0 * 4.0));
        return w;
    };
    const double moves[][2] = {{0.0, 0.0}, {0.3, -0.6}, {-1.25, 2.4}, {3.5, 0.15}};
    for (const auto& mv : moves) {
        const double e = mv[0], d = mv[1];  // rows down, columns right
        std::vector<double> xcf(ncc * ncc);
        std::array<int32_t, 2> peak{};
        CrossCorrelateROI({n, n}, spot(16, 16).data(), spot(16 + e, 16 + d).data(), xcf.data(), peak);
        std::array<float, 25> z;
        ExtractPeakBlock(xcf.data(), ncc, peak, z.data());
        const auto s = refine(peak, z, ncc);
        EXPECT_NEAR(s[0], -d, 0.02) << "move " << e << "," << d;
        EXPECT_NEAR(s[1], e, 0.02) << "move " << e << "," << d;
    }
}
