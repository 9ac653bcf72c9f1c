// Whole images of the phases of HHComputeImages, computed in the test process: a perfect crystal and a
// fault with integer g.R against the closed-form two-beam solution, screw dislocations with g.b = 0, 1 and 2,
// and an inclined stacking fault against the closed form of a foil cut in two.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "hh4/phases/HHComputeImages.hpp"
#include "hh4_run.hpp"

namespace {

using kxhh4::HH4NameListType;
constexpr double kPi = std::numbers::pi;

// The screw of hh4test::screw_namelist: b = 1/2[101] along U = [101] in Cu, BM = FN = [001], g = (200).
HH4NameListType screw()
{
    HH4NameListType e;
    e.nrows = 32;
    e.ncols = 32;
    e.wcount = 1;
    e.burgers1 = {1, 0, 1};
    e.burgersden1 = 2;
    e.linedirection = {1, 0, 1};
    e.gvector = {2, 0, 0};
    e.beamdirection = {0, 0, 1};
    e.thickness = 4.0f;
    const double c[3] = {168.4, 121.4, 75.4};
    for (int j = 0; j < 6; ++j)
        for (int i = 0; i < 6; ++i)
            e.elasticconstants[static_cast<std::size_t>(i + 6 * j)] =
                float(i < 3 && j < 3 ? (i == j ? c[0] : c[1]) : (i == j ? c[2] : 0.0));
    e.crystalfile = hh4test::crystal("Cu.cif");
    return e;
}

struct Computed {
    kxhh4::HHGeometry g;
    kxhh4::HHPicture pic;
    kxhh4::HHImages img;
    hhmod::HHColumnState hh;
    float bf(int k, int r, int i = 1) { return img.bf(k, r, i); }
    float df(int k, int r, int i = 1) { return img.df(k, r, i); }
    // Lateral position of row r after the move out of the core bands, and the row's top surface depth.
    float x(int r) const { return kxhh4::HHRowPosition(r, img.nrows, pic.s, hh[19], hh[41], pic.c1, pic.c2); }
    float z0(int r) const { return float(pic.zbase - double(x(r) * g.FNX[0] / g.FNX[1])); }
};

Computed compute(const HH4NameListType& enl)
{
    Computed c;
    testing::internal::CaptureStdout();
    c.img = kxhh4::HHAllocate(enl);
    c.g = kxhh4::HHDefectGeometry(enl);
    kxhh4::HHDiagnostics diag;
    c.pic = kxhh4::HHElasticSetup(enl, c.g, c.hh, diag);
    for (int i = 1; i <= c.img.wcount; ++i) kxhh4::HHImagesForW(enl, c.g, c.pic, c.hh, i, c.img);
    testing::internal::GetCapturedStdout();
    return c;
}

// Every pixel of w index i against the perfect crystal of the foil's length along the beam.
void expect_perfect(Computed& c, double w, int i, double tol)
{
    const hh4test::Propagator p = hh4test::perfect(w, c.g.ANO, kPi * c.g.THBM);
    double worst = 0.0;
    for (int r = 1; r <= c.img.nrows; ++r)
        for (int k = 1; k <= c.img.ncols; ++k) {
            worst = std::max(worst, std::abs(c.bf(k, r, i) - std::norm(p.p11)) / std::norm(p.p11));
            worst = std::max(worst, std::abs(c.df(k, r, i) - std::norm(p.p21)) / std::norm(p.p21));
        }
    EXPECT_LT(worst, tol) << "w " << w;
}

TEST(ImagePhysics, PerfectCrystalIsTheClosedForm)
{
    HH4NameListType e = screw();
    e.burgers1 = {0, 0, 0};
    e.wcount = 2;
    e.wstart = -0.5f;
    e.wfinish = 0.5f;
    Computed c = compute(e);
    expect_perfect(c, -0.5, 1, 1e-2);
    expect_perfect(c, 0.5, 2, 1e-2);
}

TEST(ImagePhysics, ScrewWithGDotBZeroIsInvisible)
{
    HH4NameListType e = screw();
    e.gvector = {0, 2, 0};  // g.b = 0; the line lies along <110>, where the screw's field is antiplane only
    e.wstart = 0.3f;
    Computed c = compute(e);
    float lo = c.bf(1, 1), hi = lo;
    for (int r = 1; r <= e.nrows; ++r)
        for (int k = 1; k <= e.ncols; ++k) {
            lo = std::min(lo, c.bf(k, r));
            hi = std::max(hi, c.bf(k, r));
        }
    EXPECT_LT((hi - lo) / lo, 1e-3);
    expect_perfect(c, 0.3, 1, 1e-2);
}

// g.b = 1, w = +-1, dislocation at mid-depth (middle image column): the dark-field image lies on one side of
// the core, on the side x < 0 when (g.b) w > 0 (where w + beta' = 0), and the image moves to the other side at -w.
TEST(ImagePhysics, ScrewImageSideFollowsTheSignOfW)
{
    HH4NameListType e = screw();
    e.nrows = 64;
    e.wcount = 2;
    e.wstart = 1.0f;
    e.wfinish = -1.0f;
    Computed c = compute(e);
    const int k = e.ncols / 2 + 1;
    auto spread = [&](int i, bool left) {
        float lo = 1e30f, hi = -1e30f;
        for (int r = 1; r <= e.nrows; ++r)
            if ((c.x(r) < 0.0f) == left) {
                lo = std::min(lo, c.df(k, r, i));
                hi = std::max(hi, c.df(k, r, i));
            }
        return hi - lo;
    };
    EXPECT_GT(spread(1, true), 5.0f * spread(1, false)) << "w = 1: image at x < 0";
    EXPECT_GT(spread(2, false), 5.0f * spread(2, true)) << "w = -1: image at x > 0";
}

// Local minima of BF across the rows in image column k, within `range` of the core.
std::vector<float> minima(Computed& c, int k, float range)
{
    std::vector<float> at;
    for (int r = 2; r < c.img.nrows; ++r)
        if (std::abs(c.x(r)) < range && c.bf(k, r) < c.bf(k, r - 1) && c.bf(k, r) < c.bf(k, r + 1)) at.push_back(c.x(r));
    return at;
}

// w = 0, isotropic crystal (nu = 1/3), beam normal to the line, dislocation at mid-depth (middle image
// column) of a foil 8 extinction distances long along the beam: g.b = 2 gives two dark lines, one on each side
// of the core; g.b = 1 gives one.
TEST(ImagePhysics, ScrewWithGDotBTwoShowsADoubleImage)
{
    HH4NameListType e = screw();
    e.nrows = 512;
    e.ncols = 16;
    e.linedirection = {1, 0, 0};
    e.foilnormal = {1, 0, 1};
    e.thickness = float(8.0 / std::sqrt(2.0));
    e.burgers1 = {1, 0, 0};
    e.burgersden1 = 1;  // g.b = 2
    const double c[3] = {200.0, 100.0, 50.0};
    for (int j = 0; j < 6; ++j)
        for (int i = 0; i < 6; ++i)
            e.elasticconstants[static_cast<std::size_t>(i + 6 * j)] =
                float(i < 3 && j < 3 ? (i == j ? c[0] : c[1]) : (i == j ? c[2] : 0.0));
    Computed two = compute(e);
    const std::vector<float> m2 = minima(two, e.ncols / 2 + 1, 1.0f);
    ASSERT_EQ(m2.size(), 2u);
    EXPECT_LT(m2[0], 0.0f);
    EXPECT_GT(m2[1], 0.0f);

    e.burgersden1 = 2;  // g.b = 1
    Computed one = compute(e);
    EXPECT_EQ(minima(one, e.ncols / 2 + 1, 1.0f).size(), 1u);
}

// A stacking fault on (111) inclined through the foil, no dislocation fields: fault 2 between two cores far
// outside the picture. Each pixel is a foil cut in two at the fault's depth below the column's top.
HH4NameListType fault(std::array<int32_t, 3> shift, int32_t den)
{
    HH4NameListType e = screw();
    e.burgers1 = {0, 0, 0};
    e.linedirection = {-1, 0, 1};
    e.faultplane2 = {1, 1, 1};
    e.faultshift2 = shift;
    e.shiftden2 = den;
    e.sep = 4.0f;
    e.thickness = 3.0f;
    return e;
}

TEST(ImagePhysics, StackingFaultFringesAreTheTwoSlabSolution)
{
    const HH4NameListType e = fault({-1, -1, -1}, 3);  // g.R = -2/3: alpha = 2 pi / 3
    Computed c = compute(e);
    const double alpha = 2.0 * kPi / 3.0, zt = kPi * c.g.THBM;
    int cut = 0;
    double worst = 0.0;
    for (int r = 1; r <= e.nrows; ++r) {
        const float x = c.x(r);
        if (!(std::abs(x) < std::abs(c.hh[19]))) continue;  // fault 2 lies between the cores at -a and a
        const double zf = -c.g.FPX[0] * x / c.g.FPX[1];
        for (int k = 2; k <= e.ncols; ++k) {
            const double top = c.z0(r) + (k - 1) * double(c.pic.dz);
            const double d = zf - top;
            if (d < 0.05 || d > zt - 0.05) continue;  // columns the fault misses or touches
            ++cut;
            const auto [bf, df] = hh4test::faulted(0.0, c.g.ANO, zt, d, alpha);
            worst = std::max(worst, std::abs(c.bf(k, r) - bf) / std::max(bf, 0.1));
            worst = std::max(worst, std::abs(c.df(k, r) - df) / std::max(df, 0.1));
        }
    }
    EXPECT_GT(cut, e.nrows * e.ncols / 8) << "the fault crosses the foil in a good part of the picture";
    EXPECT_LT(worst, 2e-2);

    // The solution the image follows is symmetric in BF about the foil centre, and not in DF.
    double bfasym = 0.0, dfasym = 0.0;
    for (double d = 0.1; d < zt / 2; d += 0.1) {
        const auto [b1, d1] = hh4test::faulted(0.0, c.g.ANO, zt, d, alpha);
        const auto [b2, d2] = hh4test::faulted(0.0, c.g.ANO, zt, zt - d, alpha);
        bfasym = std::max(bfasym, std::abs(b1 - b2) / b1);
        dfasym = std::max(dfasym, std::abs(d1 - d2) / d1);
    }
    EXPECT_LT(bfasym, 1e-9);
    EXPECT_GT(dfasym, 0.2);
}

TEST(ImagePhysics, FaultWithIntegerGDotRIsInvisible)
{
    const HH4NameListType e = fault({1, 1, 0}, 2);  // g.R = 1
    Computed c = compute(e);
    expect_perfect(c, 0.0, 1, 1e-2);
    float lo = c.bf(1, 1), hi = lo;
    for (int r = 1; r <= e.nrows; ++r)
        for (int k = 1; k <= e.ncols; ++k) {
            lo = std::min(lo, c.bf(k, r));
            hi = std::max(hi, c.bf(k, r));
        }
    EXPECT_LT((hi - lo) / lo, 1e-3);
}

}  // namespace

namespace {

// A screw b = 1/2[-101] in Cu split on (111) into 1/6[-211] (dislocation 1, at -a) and 1/6[-1-12] (dislocation
// 2, at +a) with the stacking fault between them, w = 0.5. As the partials close up, the image of the ribbon
// approaches that of the perfect dislocation when the fault's shift is the jump of the displacement across it,
// -b1; the opposite shift leaves a fault contrast in the ribbon.
HH4NameListType partials(float sep, std::array<int32_t, 3> shift)
{
    HH4NameListType e = screw();
    e.nrows = 160;
    e.ncols = 64;
    e.wstart = 0.5f;
    e.linedirection = {-1, 0, 1};
    e.burgers1 = {-2, 1, 1};
    e.burgersden1 = 6;
    e.burgers2 = {-1, -1, 2};
    e.burgersden2 = 6;
    e.faultplane2 = {1, 1, 1};
    e.faultshift2 = shift;
    e.shiftden2 = 6;
    e.sep = sep;
    return e;
}

TEST(ImagePhysics, ClosePartialsWithTheirFaultImageAsThePerfectDislocation)
{
    HH4NameListType whole = partials(0.0f, {0, 0, 0});
    whole.burgers1 = {-1, 0, 1};
    whole.burgersden1 = 2;
    whole.burgers2 = {0, 0, 0};
    Computed perfect = compute(whole);
    Computed right = compute(partials(0.05f, {2, -1, -1}));
    Computed wrong = compute(partials(0.05f, {-2, 1, 1}));
    ASSERT_GT(right.hh[19], 0.0f) << "dislocation 1 lies at -a < 0";
    double dright = 0.0, dwrong = 0.0;
    int ribbon = 0;
    for (int r = 1; r <= whole.nrows; ++r) {
        if (!(std::abs(right.x(r)) < right.hh[19])) continue;
        ++ribbon;
        for (int k = 1; k <= whole.ncols; ++k) {
            dright = std::max(dright, double(std::abs(right.bf(k, r) - perfect.bf(k, r))));
            dwrong = std::max(dwrong, double(std::abs(wrong.bf(k, r) - perfect.bf(k, r))));
        }
    }
    EXPECT_GT(ribbon, 0);
    EXPECT_LT(dright, 0.5 * dwrong) << ribbon;
}

}  // namespace
