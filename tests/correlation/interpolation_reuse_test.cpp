// Reuse of an interpolation set-up: the refinement's quick path (the set-up's own copies passed back with
// md = 2, one point per call, cached intervals and row polynomials) must give every value bit for bit as
// the checked path with nothing cached, and the own-copy shortcut must never accept other data.
#include "hrebsd/RefinePeakPosition.hpp"
#include "korvexhdflib/grid_interpolation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace gi = grid_interpolation;

namespace {

struct Grids {
    std::array<float, 5> coarse;
    std::array<float, 401> fine;
    Grids() { MakeRefinementGrids(coarse, fine); }
};

std::vector<float> block(const std::function<double(int, int)>& f)
{
    std::vector<float> z(25);
    for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 5; ++i) z[i + 5 * j] = static_cast<float>(f(i - 2, j - 2));
    return z;
}

// The refinement's pattern: md = 1 on the caller's arrays, then md = 2 on the set-up's own copies.
std::vector<float> quick_surface(const Grids& g, const std::vector<float>& zd)
{
    std::vector<float> s(401 * 401);
    gi::rgbi3p_setup setup;
    int32_t ier = -1;
    gi::rgbi3p(setup, 1, 5, 5, g.coarse.data(), g.coarse.data(), zd.data(), 1, &g.fine[0], &g.fine[0], &s[0], ier);
    EXPECT_EQ(ier, 0);
    for (int j = 0; j < 401; ++j)
        for (int i = j == 0 ? 1 : 0; i < 401; ++i) {
            gi::rgbi3p(setup, 2, 5, 5, setup.xd(), setup.yd(), setup.zd(), 1, &g.fine[i], &g.fine[j],
                       &s[i + 401 * j], ier);
            EXPECT_EQ(ier, 0);
        }
    return s;
}

// The eleven-argument form on separate copies of the grid and data (so every reuse is compared value by
// value), with a call at another cell and another row before every point, so that no interval or row
// polynomial of the previous point is ever reused.
std::vector<float> checked_surface(const Grids& g, const std::vector<float>& zd)
{
    const std::array<float, 5> xd = g.coarse, yd = g.coarse;
    const std::vector<float> zcopy = zd;
    std::vector<float> s(401 * 401);
    int32_t ier = -1;
    float scratch = 0;
    gi::rgbi3p(1, 5, 5, xd.data(), yd.data(), zcopy.data(), 1, &g.fine[0], &g.fine[0], &scratch, ier);
    EXPECT_EQ(ier, 0);
    for (int j = 0; j < 401; ++j)
        for (int i = 0; i < 401; ++i) {
            const float x = g.fine[i], y = g.fine[j];
            const float ox = x < 0 ? 1.5f : -1.5f, oy = y == 0.5f ? 1.5f : 0.5f;
            gi::rgbi3p(2, 5, 5, xd.data(), yd.data(), zcopy.data(), 1, &ox, &oy, &scratch, ier);
            gi::rgbi3p(2, 5, 5, xd.data(), yd.data(), zcopy.data(), 1, &x, &y, &s[i + 401 * j], ier);
            EXPECT_EQ(ier, 0);
        }
    return s;
}

size_t differing(const std::vector<float>& a, const std::vector<float>& b)
{
    EXPECT_EQ(a.size(), b.size());
    size_t n = 0;
    for (size_t k = 0; k < std::min(a.size(), b.size()); ++k) n += std::memcmp(&a[k], &b[k], sizeof(float)) != 0;
    return n;
}

gi::rgbi3p_setup make_setup(const float* xd, int nx, const float* yd, int ny, const float* zd)
{
    gi::rgbi3p_setup setup;
    int32_t ier = -1;
    float scratch = 0;
    gi::rgbi3p(setup, 1, nx, ny, xd, yd, zd, 1, &xd[0], &yd[0], &scratch, ier);
    EXPECT_EQ(ier, 0);
    return setup;
}

std::vector<float> grid_surface(const Grids& g, const std::vector<float>& zd)
{
    const gi::rgbi3p_setup setup = make_setup(g.coarse.data(), 5, g.coarse.data(), 5, zd.data());
    std::vector<float> s(401 * 401, -1.0f);
    setup.grid_values(401, g.fine.data(), 401, g.fine.data(), s.data());
    return s;
}

std::array<int32_t, 2> grid_maximum(const Grids& g, const std::vector<float>& zd)
{
    const gi::rgbi3p_setup setup = make_setup(g.coarse.data(), 5, g.coarse.data(), 5, zd.data());
    return setup.grid_first_maximum(401, g.fine.data(), 401, g.fine.data());
}

// 1-based first maximum of an nx-wide surface in storage order; strictly greater replaces, NaN never wins.
std::array<int32_t, 2> first_maximum(const std::vector<float>& s, int nx = 401)
{
    float best = -std::numeric_limits<float>::infinity();
    std::array<int32_t, 2> at{1, 1};
    for (size_t k = 0; k < s.size(); ++k)
        if (s[k] > best) {
            best = s[k];
            at = {static_cast<int32_t>(k % nx) + 1, static_cast<int32_t>(k / nx) + 1};
        }
    return at;
}

}  // namespace

TEST(InterpolationReuse, QuickPathEqualsCheckedPathBitForBit)
{
    const Grids g;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    struct Case {
        const char* what;
        std::vector<float> zd;
    };
    std::vector<Case> cases = {
        {"Gaussian off the grid",
         block([](int x, int y) { return std::exp(-((x - 0.3) * (x - 0.3) + (y + 0.2) * (y + 0.2)) / 2); })},
        {"saddle", block([](int x, int y) { return x * y / 4.0; })},
        {"random", block([&](int, int) { return u(rng); })},
        {"NaN corner", block([](int x, int y) { return x == -2 && y == -2 ? NAN : std::cos(0.4 * x + 0.3 * y); })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<float> quick = quick_surface(g, c.zd), checked = checked_surface(g, c.zd);
        EXPECT_EQ(differing(quick, checked), 0u);
        // The whole grid at once, as the refinement evaluates it.
        EXPECT_EQ(differing(grid_surface(g, c.zd), checked), 0u);
        EXPECT_EQ(grid_maximum(g, c.zd), first_maximum(checked));

        // The refinement reports the first maximum of that same surface.
        float best = -std::numeric_limits<float>::infinity();
        int imax = 1, jmax = 1;
        for (int j = 0; j < 401; ++j)
            for (int i = 0; i < 401; ++i)
                if (checked[i + 401 * j] > best) {
                    best = checked[i + 401 * j];
                    imax = i + 1;
                    jmax = j + 1;
                }
        std::array<float, 2> subpix{};
        RefinePeakPosition({60, 70}, c.zd.data(), 127, 0.01f, 5, g.coarse.data(), 401, g.fine.data(), subpix);
        const std::array<float, 2> expected{static_cast<float>(70 - 64) + static_cast<float>(jmax - 201) * 0.01f,
                                            static_cast<float>(64 - 60) + static_cast<float>(201 - imax) * 0.01f};
        EXPECT_EQ(subpix, expected);
    }
}

// The own-copy shortcut belongs to the set-up that made the copies: another set-up's copies are compared
// by value like any caller's arrays; the copies are null before a set-up; nip is still checked; and a new
// set-up may be made from the set-up's own copies.
TEST(InterpolationReuse, OwnCopiesAreTiedToTheirSetUp)
{
    const float grid[5] = {-2, -1, 0, 1, 2};
    const std::vector<float> a = block([](int x, int y) { return std::sin(0.3 * x + 0.7 * y); });
    const std::vector<float> b = block([](int x, int y) { return std::cos(0.2 * x - 0.5 * y); });
    const float x = 0.37f, y = -0.81f;
    int32_t ier = -1;

    gi::rgbi3p_setup sa, sb;
    EXPECT_EQ(sa.xd(), nullptr);
    EXPECT_EQ(sa.zd(), nullptr);
    float za = 0, zb = 0, z = 0;
    gi::rgbi3p(sa, 1, 5, 5, grid, grid, a.data(), 1, &x, &y, &za, ier);
    ASSERT_EQ(ier, 0);
    gi::rgbi3p(sb, 1, 5, 5, grid, grid, b.data(), 1, &x, &y, &zb, ier);
    ASSERT_EQ(ier, 0);
    EXPECT_EQ(std::memcmp(sa.zd(), a.data(), 25 * sizeof(float)), 0);

    gi::rgbi3p(sa, 2, 5, 5, sb.xd(), sb.yd(), sb.zd(), 1, &x, &y, &z, ier);  // other data: refused
    EXPECT_EQ(ier, gi::ier_nosetup);
    gi::rgbi3p(sa, 2, 5, 5, sa.xd(), sa.yd(), sb.zd(), 1, &x, &y, &z, ier);  // own grid, other data: refused
    EXPECT_EQ(ier, gi::ier_nosetup);
    EXPECT_EQ(z, 0.0f);
    gi::rgbi3p(sa, 2, 5, 5, sb.xd(), sb.yd(), sa.zd(), 1, &x, &y, &z, ier);  // same values elsewhere: accepted
    EXPECT_EQ(ier, 0);
    EXPECT_EQ(z, za);
    gi::rgbi3p(sa, 2, 5, 5, sa.xd(), sa.yd(), sa.zd(), 0, &x, &y, &z, ier);
    EXPECT_EQ(ier, gi::ier_nip);

    // A fresh set-up from the set-up's own copies leaves them intact and gives the same surface.
    gi::rgbi3p(sb, 1, 5, 5, sb.xd(), sb.yd(), sb.zd(), 1, &x, &y, &z, ier);
    ASSERT_EQ(ier, 0);
    EXPECT_EQ(z, zb);
    EXPECT_EQ(std::memcmp(sb.zd(), b.data(), 25 * sizeof(float)), 0);
    gi::rgbi3p(sb, 2, 5, 5, grid, grid, b.data(), 1, &x, &y, &z, ier);
    EXPECT_EQ(ier, 0);
    EXPECT_EQ(z, zb);
}

// The maximum search that skips patches by their bound finds the same point as a scan of every value that
// the refinement's one-point-at-a-time path gives, over many correlation-like peaks (random place, width,
// noise, scale and sign, magnitudes from 1e-30 to 1e30) and the awkward surfaces: flat (every point ties),
// symmetric twins, steps, values near the single-precision limits, and NaN.
TEST(InterpolationReuse, SkippingMaximumSearchEqualsFullScan)
{
    const Grids g;
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    struct Case {
        std::string what;
        std::vector<float> zd;
    };
    std::vector<Case> cases = {
        {"flat", block([](int, int) { return 2.5; })},
        {"zero", block([](int, int) { return 0.0; })},
        {"mirror twins", block([](int x, int) { return x == -1 || x == 1 ? 3.0 : 1.0; })},
        {"step", block([](int x, int y) { return x + y > 0 ? 1.0 : 0.0; })},
        {"near the float limit", block([](int x, int y) { return 3e38 * std::exp(-0.1 * (x * x + y * y)); })},
        {"tiny", block([](int x, int y) { return 1e-37 * std::exp(-0.5 * (x * x + y * y)); })},
        {"all NaN", block([](int, int) { return NAN; })},
        {"NaN at the peak", block([](int x, int y) { return x == 0 && y == 0 ? NAN : -(x * x + y * y); })},
    };
    for (int k = 0; k < 120; ++k) {
        const double cx = 2.5 * u(rng), cy = 2.5 * u(rng), w = 0.6 + 2.0 * (u(rng) + 1.0);
        const double scale = std::pow(10.0, 30.0 * u(rng)) * (k % 7 == 3 ? -1.0 : 1.0);
        const double noise = k % 3 == 0 ? 0.0 : 0.05 * (u(rng) + 1.0), floor = u(rng);
        cases.push_back({"peak " + std::to_string(k), block([&](int x, int y) {
                             const double r2 = ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (w * w);
                             return scale * (floor + std::exp(-r2) + noise * u(rng));
                         })});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<float> quick = quick_surface(g, c.zd);
        EXPECT_EQ(grid_maximum(g, c.zd), first_maximum(quick));
        EXPECT_EQ(differing(grid_surface(g, c.zd), quick), 0u);
    }
}

// Another grid shape: 6 x 4 uneven data nodes and an output grid that reaches beyond the data on every side
// (extrapolated points), with values and first maximum as the point-by-point path gives them.
TEST(InterpolationReuse, GridEvaluationOnOtherGrids)
{
    const float xd[6] = {0.0f, 0.5f, 1.5f, 2.0f, 3.5f, 4.0f}, yd[4] = {-1.0f, 0.0f, 0.25f, 2.0f};
    std::vector<float> zd(24);
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 6; ++i) zd[i + 6 * j] = static_cast<float>(std::sin(xd[i]) * std::cos(0.7 * yd[j]));
    std::vector<float> xi(57), yi(33);
    for (size_t k = 0; k < xi.size(); ++k) xi[k] = -0.5f + 0.0875f * static_cast<float>(k);
    for (size_t k = 0; k < yi.size(); ++k) yi[k] = -1.5f + 0.1f * static_cast<float>(k);
    const gi::rgbi3p_setup setup = make_setup(xd, 6, yd, 4, zd.data());
    std::vector<float> point(xi.size() * yi.size()), grid(point.size());
    gi::rgbi3p_setup single;
    int32_t ier = -1;
    for (size_t j = 0; j < yi.size(); ++j)
        for (size_t i = 0; i < xi.size(); ++i) {
            gi::rgbi3p(single, i + j == 0 ? 1 : 2, 6, 4, xd, yd, zd.data(), 1, &xi[i], &yi[j], &point[i + xi.size() * j],
                       ier);
            ASSERT_EQ(ier, 0);
        }
    setup.grid_values(57, xi.data(), 33, yi.data(), grid.data());
    EXPECT_EQ(differing(grid, point), 0u);
    EXPECT_EQ(setup.grid_first_maximum(57, xi.data(), 33, yi.data()), first_maximum(point, 57));
}
