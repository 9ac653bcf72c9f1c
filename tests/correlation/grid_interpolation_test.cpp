// Akima rectangular-grid interpolation: reference vectors of the published single-precision code, exact
// reproduction of polynomials the method is built to reproduce, status codes and set-up reuse.
#include "korvexhdflib/grid_interpolation.hpp"
#include "hrebsd/RefinePeakPosition.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace gi = grid_interpolation;

namespace {

struct Row {
    std::string rec, grid, note;
    int i = 0, j = 0;
    float x = 0, y = 0, z = 0, zx = 0, zy = 0, zxy = 0;
    int ier = 0;
};

float num(const std::string& s) { return s == "-" ? 0.0f : std::strtof(s.c_str(), nullptr); }

std::vector<Row> read_sample()
{
    std::ifstream in(std::string(KX_TEST_DATA_DIR) + "/akima760-sample.tsv");
    EXPECT_TRUE(in.good());
    std::vector<Row> rows;
    std::string line;
    bool header = false;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (!header) {
            header = true;  // column names
            continue;
        }
        std::vector<std::string> f;
        std::stringstream ss(line);
        std::string cell;
        while (std::getline(ss, cell, '\t')) f.push_back(cell);
        f.resize(12, "");
        Row r;
        r.rec = f[0];
        r.grid = f[1];
        r.i = f[2] == "-" ? 0 : std::stoi(f[2]);
        r.j = f[3] == "-" ? 0 : std::stoi(f[3]);
        r.x = num(f[4]);
        r.y = num(f[5]);
        r.z = num(f[6]);
        r.zx = num(f[7]);
        r.zy = num(f[8]);
        r.zxy = num(f[9]);
        r.ier = f[10] == "-" ? 0 : std::stoi(f[10]);
        r.note = f[11];
        rows.push_back(r);
    }
    return rows;
}

const std::vector<Row>& sample()
{
    static const std::vector<Row> rows = read_sample();
    return rows;
}

const float grid5[5] = {-2, -1, 0, 1, 2};

std::array<float, 401> fine_grid()
{
    std::array<float, 5> coarse;
    std::array<float, 401> fine;
    MakeRefinementGrids(coarse, fine);
    return fine;
}

// The whole 401 x 401 surface, one point per call, md = 1 first then md = 2, as the refinement calls it.
std::vector<float> surface(const float* zd)
{
    const auto fine = fine_grid();
    std::vector<float> out(401 * 401);
    for (int j = 0; j < 401; ++j)
        for (int i = 0; i < 401; ++i) {
            int32_t ier = -1;
            gi::rgbi3p(i == 0 && j == 0 ? 1 : 2, 5, 5, grid5, grid5, zd, 1, &fine[i], &fine[j], &out[i + 401 * j], ier);
            EXPECT_EQ(ier, 0);
        }
    return out;
}

std::pair<int, int> first_max(const std::vector<float>& s)
{
    float best = -INFINITY;
    int im = 1, jm = 1;
    for (int j = 0; j < 401; ++j)
        for (int i = 0; i < 401; ++i)
            if (s[i + 401 * j] > best) {
                best = s[i + 401 * j];
                im = i + 1;
                jm = j + 1;
            }
    return {im, jm};
}

}  // namespace

TEST(Akima760, FineGridMatchesReferenceBitForBit)
{
    const auto fine = fine_grid();
    int n = 0;
    for (const Row& r : sample())
        if (r.rec == "FINE") {
            EXPECT_EQ(fine[r.i - 1], r.x) << "fine(" << r.i << ")";
            ++n;
        }
    EXPECT_EQ(n, 401);
}

// Every block of the reference file: estimated derivatives, selected points, the first maximum and its
// runner-up, and extrapolated points, within 2e-6 of the block's largest value.
TEST(Akima760, ReproducesReferenceBlocks)
{
    std::map<std::string, std::vector<float>> blocks;
    for (const Row& r : sample())
        if (r.rec == "ZD") {
            auto& zd = blocks[r.grid];
            zd.resize(25);
            zd[(r.i - 1) + 5 * (r.j - 1)] = r.z;
        }
    ASSERT_GE(blocks.size(), 2u);

    for (const auto& [name, zd] : blocks) {
        SCOPED_TRACE(name);
        float zmax = 0;
        for (float v : zd) zmax = std::max(zmax, std::fabs(v));
        const double tol = 2e-6 * zmax;

        gi::rgbi3p_setup setup;
        const float x0 = 0, y0 = 0;
        float z0 = 0;
        int32_t ier = -1;
        gi::rgbi3p(setup, 1, 5, 5, grid5, grid5, zd.data(), 1, &x0, &y0, &z0, ier);
        ASSERT_EQ(ier, 0);
        for (const Row& r : sample())
            if (r.rec == "ZD" && r.grid == name) {
                const auto d = setup.derivatives(r.i, r.j);
                EXPECT_NEAR(d[0], r.zx, tol) << "zx at node " << r.i << "," << r.j;
                EXPECT_NEAR(d[1], r.zy, tol) << "zy at node " << r.i << "," << r.j;
                EXPECT_NEAR(d[2], r.zxy, tol) << "zxy at node " << r.i << "," << r.j;
            }

        const std::vector<float> s = surface(zd.data());
        for (const Row& r : sample()) {
            if (r.grid != name) continue;
            if (r.rec == "PT" || r.rec == "MAX2") {
                EXPECT_NEAR(s[(r.i - 1) + 401 * (r.j - 1)], r.z, tol)
                    << r.rec << " " << r.i << "," << r.j << " " << r.note;
            }
            if (r.rec == "MAX") {
                const auto [im, jm] = first_max(s);
                EXPECT_EQ(im, r.i);
                EXPECT_EQ(jm, r.j);
                EXPECT_NEAR(s[(im - 1) + 401 * (jm - 1)], r.z, tol);
            }
            if (r.rec == "EXT") {
                float z = 0;
                gi::rgbi3p(2, 5, 5, grid5, grid5, zd.data(), 1, &r.x, &r.y, &z, ier);
                EXPECT_EQ(ier, 0);
                EXPECT_NEAR(z, r.z, tol) << r.note;
            }
        }
    }
}

// Argument errors: code, order of the checks, and zi left untouched; the cases are the reference file's.
TEST(Akima760, ArgumentErrorsInPublishedOrder)
{
    std::vector<float> zd(25);
    for (int k = 0; k < 25; ++k) zd[k] = 0.1f * k;
    struct Case {
        int32_t md, nxd, nyd;
        std::vector<float> xd, yd;
        int32_t nip;
    };
    const std::vector<float> g(grid5, grid5 + 5);
    const std::map<std::string, Case> cases = {
        {"E_NXD1", {1, 1, 5, g, g, 1}},
        {"E_NXD0", {1, 0, 5, g, g, 1}},
        {"E_NYD1", {1, 5, 1, g, g, 1}},
        {"E_XDDUP", {1, 5, 5, {-2, -1, -1, 1, 2}, g, 1}},
        {"E_XDDEC", {1, 5, 5, {2, 1, 0, -1, -2}, g, 1}},
        {"E_YDORD", {1, 5, 5, g, {-2, -1, 0, 2, 1}, 1}},
        {"E_NIP0", {1, 5, 5, g, g, 0}},
        {"E_NIPNEG", {1, 5, 5, g, g, -3}},
        {"E_ORDER", {1, 1, 5, g, {-2, -1, 0, 2, 1}, 0}},
        {"E_MD2", {2, 5, 5, g, {-2, -1, 0, 0, 1}, 1}},
    };
    int checked = 0;
    for (const Row& r : sample()) {
        if (r.rec != "ODD" || !cases.count(r.grid)) continue;
        SCOPED_TRACE(r.grid);
        const Case& c = cases.at(r.grid);
        float zi = -999.0f;
        int32_t ier = 0;
        gi::rgbi3p(c.md, c.nxd, c.nyd, c.xd.data(), c.yd.data(), zd.data(), c.nip, &r.x, &r.y, &zi, ier);
        EXPECT_EQ(ier, r.ier);
        EXPECT_EQ(zi, r.z);
        ++checked;
    }
    EXPECT_EQ(checked, static_cast<int>(cases.size()));
}

// md = 2 is honoured only for the data its set-up was made from: never a surface mixing two data sets.
TEST(Akima760, ReuseRequiresMatchingSetUp)
{
    std::vector<float> a(25), b(25);
    for (int k = 0; k < 25; ++k) {
        a[k] = std::sin(0.3f * k);
        b[k] = std::cos(0.2f * k);
    }
    const float x = 0.3f, y = -0.2f;
    float z = -999.0f;
    int32_t ier = 0;

    gi::rgbi3p_setup fresh;
    gi::rgbi3p(fresh, 2, 5, 5, grid5, grid5, a.data(), 1, &x, &y, &z, ier);
    EXPECT_EQ(ier, gi::ier_nosetup);
    EXPECT_EQ(z, -999.0f);

    gi::rgbi3p_setup setup;
    gi::rgbi3p(setup, 1, 5, 5, grid5, grid5, a.data(), 1, &x, &y, &z, ier);
    ASSERT_EQ(ier, 0);
    const float za = z;
    gi::rgbi3p(setup, 2, 5, 5, grid5, grid5, b.data(), 1, &x, &y, &z, ier);  // data changed since the set-up
    EXPECT_EQ(ier, gi::ier_nosetup);
    const std::vector<float> a_copy = a;  // same values elsewhere in memory: the set-up still applies
    gi::rgbi3p(setup, 2, 5, 5, grid5, grid5, a_copy.data(), 1, &x, &y, &z, ier);
    EXPECT_EQ(ier, 0);
    EXPECT_EQ(z, za);

    // The eleven-argument form: another user's set-up in between makes the next md = 2 fail.
    gi::rgbi3p(1, 5, 5, grid5, grid5, a.data(), 1, &x, &y, &z, ier);
    gi::rgbi3p(1, 5, 5, grid5, grid5, b.data(), 1, &x, &y, &z, ier);
    gi::rgbi3p(2, 5, 5, grid5, grid5, a.data(), 1, &x, &y, &z, ier);
    EXPECT_EQ(ier, gi::ier_nosetup);
}

// The stencil estimates are exact for cubics, so inside the grid the surface reproduces any bicubic
// polynomial, on uneven spacing too; axes of 3 nodes reproduce quadratics and of 2 nodes straight lines.
TEST(Akima760, ReproducesPolynomialsInsideTheGrid)
{
    struct Case {
        std::vector<float> xd, yd;
        int degx, degy;
    };
    const std::vector<Case> cases = {
        {{-2.0f, -1.25f, 0.0f, 0.5f, 1.75f, 3.0f}, {-1.0f, 0.0f, 0.75f, 2.0f, 2.5f}, 3, 3},
        {{0.0f, 1.0f, 2.5f}, {-1.0f, 0.0f, 0.5f, 2.0f}, 2, 3},
        {{0.0f, 1.0f, 2.5f}, {-1.0f, 0.5f, 1.5f}, 2, 2},
        {{0.0f, 2.0f}, {-1.0f, 0.5f, 1.5f}, 1, 2},
        {{0.0f, 2.0f}, {-1.0f, 0.5f}, 1, 1},
    };
    // p(x, y) = sum c(m, n) x^m y^n over m <= degx, n <= degy.
    const double c[4][4] = {{0.7, -0.3, 0.2, 0.05}, {0.4, 0.1, -0.15, 0.02}, {-0.25, 0.06, 0.03, -0.01},
                            {0.08, -0.02, 0.01, 0.004}};
    std::mt19937 rng(7);
    for (const Case& cs : cases) {
        SCOPED_TRACE(::testing::Message() << cs.xd.size() << " x " << cs.yd.size());
        auto p = [&](double x, double y) {
            double s = 0;
            for (int m = 0; m <= cs.degx; ++m)
                for (int n = 0; n <= cs.degy; ++n) s += c[m][n] * std::pow(x, m) * std::pow(y, n);
            return s;
        };
        const int nx = static_cast<int>(cs.xd.size()), ny = static_cast<int>(cs.yd.size());
        std::vector<float> zd(nx * ny);
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) zd[i + nx * j] = static_cast<float>(p(cs.xd[i], cs.yd[j]));
        std::uniform_real_distribution<float> ux(cs.xd.front(), cs.xd.back()), uy(cs.yd.front(), cs.yd.back());
        std::vector<float> xi(300), yi(300), zi(300);
        for (int k = 0; k < 300; ++k) {
            xi[k] = ux(rng);
            yi[k] = uy(rng);
        }
        int32_t ier = -1;
        gi::rgbi3p(1, nx, ny, cs.xd.data(), cs.yd.data(), zd.data(), 300, xi.data(), yi.data(), zi.data(), ier);
        ASSERT_EQ(ier, 0);
        for (int k = 0; k < 300; ++k) EXPECT_NEAR(zi[k], p(xi[k], yi[k]), 2e-6) << xi[k] << ", " << yi[k];
    }
}

// A NaN in a corner node spoils the derivatives that touch it; points on the far grid lines count as
// outside and read only edge nodes, so exactly the 801 values on x = 2 or y = 2 stay finite and the first
// maximum lies on them at (401, 181) (behaviour of the published code).
TEST(Akima760, NaNCornerLeavesFarGridLinesFinite)
{
    std::vector<float> zd(25);
    for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 5; ++i) {
            const double x = grid5[i], y = grid5[j];
            zd[i + 5 * j] = static_cast<float>(std::exp(-((x - 0.3) * (x - 0.3) + (y + 0.2) * (y + 0.2)) / 2));
        }
    zd[0] = NAN;
    const std::vector<float> s = surface(zd.data());
    const long finite = std::count_if(s.begin(), s.end(), [](float v) { return std::isfinite(v); });
    EXPECT_EQ(finite, 801);
    const auto [im, jm] = first_max(s);
    EXPECT_EQ(im, 401);
    EXPECT_EQ(jm, 181);
}

// Several points in one call give the values of one-point calls, up to rounding at grid lines.
TEST(Akima760, ManyPointsInOneCallMatchSinglePointCalls)
{
    std::vector<float> zd(25);
    for (int k = 0; k < 25; ++k) zd[k] = std::sin(0.7f * k) + 0.1f * k;
    const auto fine = fine_grid();
    std::vector<float> xi(401), yi(401, 1.0f), zi(401);
    std::copy(fine.begin(), fine.end(), xi.begin());
    int32_t ier = -1;
    gi::rgbi3p(1, 5, 5, grid5, grid5, zd.data(), 401, xi.data(), yi.data(), zi.data(), ier);
    ASSERT_EQ(ier, 0);
    for (int k = 0; k < 401; ++k) {
        float z = 0;
        gi::rgbi3p(2, 5, 5, grid5, grid5, zd.data(), 1, &xi[k], &yi[k], &z, ier);
        EXPECT_NEAR(zi[k], z, 2e-6) << "x = " << xi[k];
    }
}
