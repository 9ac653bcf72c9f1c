// Reuse of an interpolation set-up: the refinement's quick path (the set-up's own copies passed back with
// md = 2, one point per call, cached intervals and row polynomials) must give every value bit for bit as
// the checked path with nothing cached, and the own-copy shortcut must never accept other data.
#include "hrebsd/RefinePeakPosition.hpp"
#include "korvexhdflib/grid_interpolation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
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
        ASSERT_EQ(quick.size(), checked.size());
        size_t differ = 0;
        for (size_t k = 0; k < quick.size(); ++k) differ += std::memcmp(&quick[k], &checked[k], sizeof(float)) != 0;
        EXPECT_EQ(differ, 0u);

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
