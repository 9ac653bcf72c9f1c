// Whole images of the phases of HHComputeImages, computed in the test process: a perfect crystal and a
// fault with integer g.R against the closed-form two-beam solution, screw dislocations with g.b = 0, 1 and 2,
// and an inclined stacking fault against the closed form of a foil cut in two.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "hh4/phases/HHComputeImages.hpp"
#include "hh4_run.hpp"
#include "korvexlib/hhmod.hpp"
#include "support/expect_error.hpp"
#include "tools/CopperScrew.hpp"

namespace {

using kxhh4::HH4NameListType;
constexpr double kPi = std::numbers::pi;

// The screw of hh4test::screw_namelist: b = 1/2[101] along U = [101] in Cu, BM = FN = [001], g = (200).
HH4NameListType screw() { return hh4fixture::CopperScrew(32, hh4test::crystal("Cu.cif")); }

struct Computed {
    kxhh4::HHGeometry g;
    kxhh4::HHPicture pic;
    kxhh4::HHImages img;
    hhmod::HHColumnState hh;
    float bf(int k, int r, int i = 1) { return img.bf(k, r, i); }
    float df(int k, int r, int i = 1) { return img.df(k, r, i); }
    // Contrast of the first bright-field image: (largest - smallest) / smallest.
    float bfspread()
    {
        float lo = bf(1, 1), hi = lo;
        for (int r = 1; r <= img.nrows; ++r)
            for (int k = 1; k <= img.ncols; ++k) {
                lo = std::min(lo, bf(k, r));
                hi = std::max(hi, bf(k, r));
            }
        return (hi - lo) / lo;
    }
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
    EXPECT_LT(c.bfspread(), 1e-3);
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
    EXPECT_LT(c.bfspread(), 1e-3);
}

// A shift differing by a whole lattice vector is the same fault: 1/3[-1-1-1] and 1/3[2147483645 -1 -1] (the first
// index 715827882 lattice vectors further) give the same images, although single precision cannot hold the
// second's g.R; so do 1/6[2-1-1] and 1/6[2147483642 -1 -1].
TEST(ImagePhysics, ShiftsThatDifferByALatticeVectorAreTheSameFault)
{
    const struct {
        std::array<int32_t, 3> shift, far;
        int32_t den;
    } cases[] = {{{-1, -1, -1}, {2147483645, -1, -1}, 3}, {{2, -1, -1}, {2147483642, -1, -1}, 6}};
    for (const auto& c : cases) {
        Computed near = compute(fault(c.shift, c.den)), far = compute(fault(c.far, c.den));
        double worst = 0.0;
        for (int r = 1; r <= near.img.nrows; ++r)
            for (int k = 1; k <= near.img.ncols; ++k)
                worst = std::max({worst, double(std::abs(near.bf(k, r) - far.bf(k, r))),
                                  double(std::abs(near.df(k, r) - far.df(k, r)))});
        EXPECT_LT(worst, 1e-5) << c.far[0] << " / " << c.den;
        EXPECT_GT(near.bfspread(), 1e-2) << "the fault must show";
    }
}

// Partials far apart (sep = 1, sep2 = 0.7) on two inclined planes through the line [-101]: fault 2 on (111)
// joins dislocations 1 and 2, fault 1 on (1-11) joins 2 and 3, fault 3 (plane 1) joins 4 and 1. Each core must
// lie on the edge of its fault, that is where the field the column integration uses is singular: the largest
// term on a circle of radius rho around the core grows as 1/rho.
TEST(ImagePhysics, DislocationCoresLieOnTheEdgesOfTheirFaults)
{
    HH4NameListType e = screw();
    e.wcount = 0;
    e.linedirection = {-1, 0, 1};
    for (auto* b : {&e.burgers1, &e.burgers2, &e.burgers3, &e.burgers4}) *b = {-1, 0, 1};
    e.burgersden1 = e.burgersden2 = e.burgersden3 = e.burgersden4 = 2;
    e.faultplane2 = {1, 1, 1};
    e.faultplane1 = {1, -1, 1};
    e.sep = 1.0f;
    e.sep2 = 0.7f;
    Computed c = compute(e);
    const float a = c.hh[19], b = c.hh[41];
    // Depths of the faults at the cores' lateral positions, fap1 = fap3 = 0.
    const double z2 = -c.g.FPX[0] * a / c.g.FPX[1];                      // fault 2 at x = a
    const double z1 = -c.g.FPX[0] * -a / c.g.FPX[1];                     // fault 2 at x = -a
    const double z3 = z2 - c.g.FP1X[0] * (b - a) / c.g.FP1X[1];          // fault 1 at x = b
    const double z4 = -z2 - c.g.FP3X[0] * (-b + a) / c.g.FP3X[1];        // fault 3 at x = -b
    ASSERT_GT(std::abs(z2), 0.3) << "the faults are inclined: the cores lie off the depth 0";
    ASSERT_GT(std::abs(z3 - z2), 0.3);
    auto largest = [&](double X, double z, double rho) {
        double m = 0.0;
        for (int k = 0; k < 16; ++k) {
            const double th = 2.0 * kPi * (k + 0.5) / 16.0;
            m = std::max(m, std::abs(hhmod::displacementterm(c.hh, X + rho * std::cos(th), z + rho * std::sin(th))));
        }
        return m;
    };
    struct Core {
        const char* name;
        double x, z;
    };
    for (const Core& k : {Core{"dislocation 1", -a, z1}, Core{"dislocation 2", a, z2}, Core{"dislocation 3", b, z3},
                          Core{"dislocation 4", -b, z4}}) {
        const double X = k.x / c.g.BM[1];
        EXPECT_GT(largest(X, k.z, 1e-3), 5.0 * largest(X, k.z, 1e-2)) << k.name << " at (" << X << ", " << k.z << ")";
    }
}

// A row whose long column never meets the bottom surface (here a foil of negative length along the beam, which
// the input checks refuse) ends the run instead of giving a row of zeros.
TEST(ImagePhysics, RowWithoutBottomSurfaceEndsTheRun)
{
    HH4NameListType e = screw();
    e.wcount = 0;
    Computed c = compute(e);
    c.pic.zthick = -c.pic.zthick;
    kxhh4::HHImages img = kxhh4::HHAllocate(screw());
    c.hh[16] = c.hh[17] = 0.0f;
    c.hh[71] = 1.0e-4f;
    EXPECT_ERROR(kxhh4::HHImageRow(e, c.g, c.pic, c.hh, 1, 1, img), 1,
                 "HHComputeImages the column of image row 1 did not reach the bottom surface of the foil");
}

// A row whose integration does not stay finite (here w far beyond what the start-up accepts) ends the run
// instead of reaching the result file and the images.
TEST(ImagePhysics, RowThatIsNotFiniteEndsTheRun)
{
    HH4NameListType e = screw();
    e.wcount = 0;
    Computed c = compute(e);
    kxhh4::HHImages img = kxhh4::HHAllocate(screw());
    c.hh[16] = 1.0e9f;
    c.hh[17] = 2.0e9f;
    c.hh[71] = 1.0e-4f;
    EXPECT_ERROR(kxhh4::HHImageRow(e, c.g, c.pic, c.hh, 1, 1, img), 1,
                 "HHComputeImages image column 1 of row 1 for w = 1000000000 is not finite");
}

// The mean absorption keeps every stored intensity at or below the incident one, through the dislocation and
// in a foil 10 extinction distances thick as in one of 4.
TEST(ImagePhysics, NoPixelExceedsTheIncidentIntensity)
{
    for (float t : {4.0f, 10.0f}) {
        HH4NameListType e = screw();
        e.thickness = t;
        e.wcount = 2;
        e.wstart = 0.0f;
        e.wfinish = 0.5f;
        Computed c = compute(e);
        float largest = 0.0f;
        for (int i = 1; i <= 2; ++i)
            for (int r = 1; r <= e.nrows; ++r)
                for (int k = 1; k <= e.ncols; ++k) largest = std::max(largest, c.bf(k, r, i) + c.df(k, r, i));
        EXPECT_LE(largest, 1.0f + 1e-4f) << "thickness " << t;
        EXPECT_GT(largest, 0.3f) << "thickness " << t;
    }
}

}  // namespace

namespace {

// A screw b = 1/2[-101] in Cu along [-101], split on (111) into the Shockley partials 1/6[-211] and 1/6[-1-12]
// 0.08 xi_g apart, with a stacking fault between them, w = 0.5. Seen at the same rows and columns as the perfect
// dislocation at the place of the partial with smaller x (same separations, so the same picture geometry), the
// ribbon is close to it when the fault's shift is the jump of the displacement across the fault (minus the
// Burgers vector of the partial at smaller x), and not with the opposite shift. One case per fault: fault 2
// between dislocations 1 (-a) and 2 (a), fault 1 between 2 (a = 0 here) and 3 (b), fault 3 between 4 (-b) and 1.
struct Ribbon {
    const char* name;
    int left, right;  // dislocations 1..4 at smaller and larger x
    int fault;        // 1..3
};
enum class Shift { jump, opposite, perfect };

HH4NameListType ribbon(const Ribbon& c, Shift mode)
{
    HH4NameListType e = screw();
    e.nrows = 320;
    e.ncols = 48;
    e.thickness = 2.0f;
    e.wstart = 0.5f;
    e.linedirection = {-1, 0, 1};
    std::array<std::array<int32_t, 3>*, 4> burgers = {&e.burgers1, &e.burgers2, &e.burgers3, &e.burgers4};
    std::array<int32_t*, 4> den = {&e.burgersden1, &e.burgersden2, &e.burgersden3, &e.burgersden4};
    for (auto* b : burgers) *b = {0, 0, 0};
    if (mode == Shift::perfect) {
        *burgers[c.left - 1] = {-1, 0, 1};
        *den[c.left - 1] = 2;
    } else {
        *burgers[c.left - 1] = {-2, 1, 1};
        *burgers[c.right - 1] = {-1, -1, 2};
        *den[c.left - 1] = 6;
        *den[c.right - 1] = 6;
        const std::array<int32_t, 3> shift = mode == Shift::jump ? std::array<int32_t, 3>{2, -1, -1}
                                                                  : std::array<int32_t, 3>{-2, 1, 1};
        switch (c.fault) {
        case 1: e.faultshift1 = shift; e.shiftden1 = 6; break;
        case 2: e.faultshift2 = shift; e.shiftden2 = 6; break;
        default: e.faultshift3 = shift; e.shiftden3 = 6; break;
        }
    }
    e.faultplane1 = {1, 1, 1};
    e.faultplane2 = {1, 1, 1};
    (c.fault == 2 ? e.sep : e.sep2) = 0.08f;
    return e;
}

TEST(ImagePhysics, ClosePartialsWithTheirFaultImageAsThePerfectDislocation)
{
    for (const Ribbon& c : {Ribbon{"fault 2", 1, 2, 2}, Ribbon{"fault 1", 2, 3, 1}, Ribbon{"fault 3", 4, 1, 3}}) {
        Computed perfect = compute(ribbon(c, Shift::perfect));
        Computed jump = compute(ribbon(c, Shift::jump));
        Computed opposite = compute(ribbon(c, Shift::opposite));
        // The ribbon's lateral extent: (-a, a), (a, b) or (-b, -a).
        const float a = jump.hh[19], b = jump.hh[41];
        const float lo = c.fault == 2 ? -a : c.fault == 1 ? a : -b, hi = c.fault == 2 ? a : c.fault == 1 ? b : -a;
        ASSERT_LT(lo, hi) << c.name;
        double djump = 0.0, dopposite = 0.0;
        int rows = 0;
        for (int r = 1; r <= perfect.img.nrows; ++r) {
            const float x = jump.x(r);
            if (!(x > lo && x < hi)) continue;
            ++rows;
            for (int k = 1; k <= perfect.img.ncols; ++k) {
                djump = std::max(djump, double(std::abs(jump.bf(k, r) - perfect.bf(k, r))));
                dopposite = std::max(dopposite, double(std::abs(opposite.bf(k, r) - perfect.bf(k, r))));
            }
        }
        EXPECT_GT(rows, 0) << c.name;
        EXPECT_LT(djump, 0.5 * dopposite) << c.name << " over " << rows << " rows";
    }
}

}  // namespace
