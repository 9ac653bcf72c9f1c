// Cubic-convolution resampling: the Catmull-Rom kernel's exactness on polynomials up to degree 2, the axes of the
// bicubic patch, and pattern remapping checked against shifts and matrix round trips with known answers.
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "hrebsd/RemapPattern.hpp"

namespace {

// nrows x ncols, row index fastest, from a function of the 1-based (row, column).
template <typename Fn>
std::vector<double> make_pattern(int nrows, int ncols, Fn f) {
    std::vector<double> p(static_cast<size_t>(nrows) * ncols);
    for (int c = 1; c <= ncols; ++c)
        for (int r = 1; r <= nrows; ++r) p[(r - 1) + nrows * (c - 1)] = f(r, c);
    return p;
}

double at(const std::vector<double>& p, int nrows, int r, int c) { return p[(r - 1) + nrows * (c - 1)]; }

}  // namespace

TEST(CubicConvolution, ReproducesPolynomialsUpToDegreeTwo) {
    struct Case {
        const char* what;
        double (*f)(double);
    };
    const Case cases[] = {{"constant", [](double) { return 4.25; }},
                          {"linear 0,1,2,3", [](double x) { return x + 1.0; }},
                          {"quadratic", [](double x) { return 0.3 * x * x - 1.1 * x + 2.0; }}};
    for (const Case& k : cases) {
        const std::array<double, 4> s = {k.f(-1), k.f(0), k.f(1), k.f(2)};
        for (double t : {0.0, 0.1, 0.25, 0.5, 0.73, 1.0}) {
            EXPECT_NEAR(CubicConvolution(s, t), k.f(t), 1e-14) << k.what << " t=" << t;
        }
        EXPECT_EQ(CubicConvolution(s, 0.0), s[1]) << k.what;
    }
    // Not exact on a cubic (unlike four-point Lagrange interpolation): the kernel is third-order accurate.
    const std::array<double, 4> cube = {-1.0, 0.0, 1.0, 8.0};
    EXPECT_GT(std::abs(CubicConvolution(cube, 0.25) - 0.015625), 0.05);
}

TEST(BicubicInterpolate, AxesAndExactness) {
    // patch(r, c), first index fastest; tx runs along the second index (columns), ty along the first (rows).
    auto patch_of = [](auto f) {
        std::array<double, 16> p{};
        for (int c = 1; c <= 4; ++c)
            for (int r = 1; r <= 4; ++r) p[(r - 1) + 4 * (c - 1)] = f(r, c);
        return p;
    };
    const auto cols = patch_of([](int, int c) { return 10.0 * c; });
    const auto rows = patch_of([](int r, int) { return 10.0 * r; });
    const auto quad = patch_of([](int r, int c) { return 0.5 * r * r - 0.2 * r * c + 0.1 * c * c; });
    EXPECT_NEAR(BicubicInterpolate(cols.data(), 0.3, 0.8), 23.0, 1e-12);
    EXPECT_NEAR(BicubicInterpolate(rows.data(), 0.3, 0.8), 28.0, 1e-12);
    const double r = 2.6, c = 2.35;
    EXPECT_NEAR(BicubicInterpolate(quad.data(), c - 2, r - 2), 0.5 * r * r - 0.2 * r * c + 0.1 * c * c, 1e-12);
    EXPECT_EQ(BicubicInterpolate(quad.data(), 0.0, 0.0), quad[1 + 4 * 1]);
}

TEST(RemapPattern, IdentityCopiesTheInteriorAndZeroesTheBorder) {
    const int nrows = 9, ncols = 12;  // not square: a swapped index shows
    const std::vector<double> in = make_pattern(nrows, ncols, [](int r, int c) { return 1.0 + r + 100.0 * c; });
    std::vector<double> out(in.size(), -7.0);
    RemapPattern(ncols, nrows, Eigen::Matrix3d::Identity(), {6.0, 4.0, 30.0}, in.data(), out.data());
    for (int c = 1; c <= ncols; ++c) {
        for (int r = 1; r <= nrows; ++r) {
            const bool inside = r >= 2 && r <= nrows - 2 && c >= 2 && c <= ncols - 2;
            EXPECT_EQ(at(out, nrows, r, c), inside ? at(in, nrows, r, c) : 0.0) << r << "," << c;
        }
    }
}

TEST(RemapPattern, TranslationMatrixShiftsTheContent) {
    // mat = [[1, 0, a], [0, 1, b], [0, 0, 1]] takes each pixel from column j + a L and row i - b L (v is up).
    const int nrows = 20, ncols = 24;
    const double L = 50.0;
    auto f = [](double r, double c) { return 0.02 * r * r + 0.5 * r - 0.03 * c * c + 0.1 * r * c + 3.0; };
    const std::vector<double> in = make_pattern(nrows, ncols, f);
    Eigen::Matrix3d m = Eigen::Matrix3d::Identity();
    m(0, 2) = 3.5 / L;   // 3.5 columns to the right
    m(1, 2) = 2.25 / L;  // 2.25 rows upwards
    std::vector<double> out(in.size());
    RemapPattern(ncols, nrows, m, {12.0, 10.0, L}, in.data(), out.data());
    for (int c = 1; c <= ncols; ++c) {
        for (int r = 1; r <= nrows; ++r) {
            const double X = c + 3.5, Y = r - 2.25;
            const bool inside = std::floor(X) >= 2 && std::floor(X) <= ncols - 2 && std::floor(Y) >= 2 &&
                                std::floor(Y) <= nrows - 2;
            EXPECT_NEAR(at(out, nrows, r, c), inside ? f(Y, X) : 0.0, 1e-11) << r << "," << c;
        }
    }
}

TEST(RemapPattern, MatrixThenInverseRestoresTheInterior) {
    // A small rotation and strain about an off-centre projection centre, then its inverse: a smooth pattern comes
    // back to within the interpolation error wherever both lookups stayed inside.
    const int nrows = 64, ncols = 80;
    auto f = [](double r, double c) { return std::sin(0.21 * c) * std::cos(0.17 * r) + 0.01 * r; };
    const std::vector<double> in = make_pattern(nrows, ncols, f);
    Eigen::Matrix3d m;
    m << 1.004, -0.02, 0.01, 0.018, 0.997, -0.006, 0.002, -0.003, 1.0;
    const std::array<double, 3> centre = {37.5, 30.0, 60.0};
    std::vector<double> once(in.size()), back(in.size());
    RemapPattern(ncols, nrows, m, centre, in.data(), once.data());
    const Eigen::Matrix3d minv = m.inverse();
    RemapPattern(ncols, nrows, minv, centre, once.data(), back.data());
    double worst = 0.0;
    int compared = 0;
    for (int c = 8; c <= ncols - 8; ++c) {
        for (int r = 8; r <= nrows - 8; ++r) {
            worst = std::max(worst, std::abs(at(back, nrows, r, c) - at(in, nrows, r, c)));
            ++compared;
        }
    }
    EXPECT_GT(compared, 2500);
    EXPECT_LT(worst, 5e-4);  // two cubic lookups of a unit-amplitude field of ~30-pixel wavelength: ~1e-4
    // And the one-way remap did move the content (the test is not vacuous).
    EXPECT_GT(std::abs(at(once, nrows, 10, 10) - at(in, nrows, 10, 10)), 0.01);
}

TEST(RemapPattern, EmptySizesAndNonFiniteSourcesWriteNothingOrZero) {
    std::vector<double> in(16, 1.0), out(16, -7.0);
    RemapPattern(4, 0, Eigen::Matrix3d::Identity(), {2.0, 2.0, 10.0}, in.data(), out.data());
    RemapPattern(0, 4, Eigen::Matrix3d::Identity(), {2.0, 2.0, 10.0}, in.data(), out.data());
    for (double v : out) EXPECT_EQ(v, -7.0);

    // Zero third row: every denominator is 0, no source position is finite. Huge entries: the floor leaves the
    // 32-bit range. Both give 0, never an out-of-range read.
    const int n = 10;
    std::vector<double> pin(n * n, 5.0), pout(n * n, -7.0);
    Eigen::Matrix3d zero_row = Eigen::Matrix3d::Identity();
    zero_row.row(2).setZero();
    RemapPattern(n, n, zero_row, {5.0, 5.0, 20.0}, pin.data(), pout.data());
    for (double v : pout) EXPECT_EQ(v, 0.0);
    Eigen::Matrix3d huge = Eigen::Matrix3d::Identity();
    huge(0, 2) = 1e12;
    huge(1, 2) = -1e12;
    std::fill(pout.begin(), pout.end(), -7.0);
    RemapPattern(n, n, huge, {5.0, 5.0, 20.0}, pin.data(), pout.data());
    for (double v : pout) EXPECT_EQ(v, 0.0);
}
