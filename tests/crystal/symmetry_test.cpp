// Space-group operations from text and from spglib's database, equivalent positions, and the
// lattice-centring extinction test.
#include "cells.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include "support/expect_error.hpp"

namespace {

// Compares two operations as equal when their integer rotation matrices match exactly and each
// translation component differs by a whole number within 1e-9, so t = 0.75 and t = -0.25 count as
// one operation because their difference 1.0 rounds to 1 and leaves no remainder.
bool sameop(const crystal::SymOp& p, const crystal::SymOp& q)
{
    if (p.R != q.R) return false;
    for (int i = 0; i < 3; ++i) {
        const double d = p.t[i] - q.t[i];
        if (std::abs(d - std::round(d)) > 1e-9) return false;
    }
    return true;
}

TEST(Symmetry, ParsesOperationsInTheXyzForm)
{
    struct Case {
        const char* text;
        Eigen::Matrix3i R;
        Eigen::Vector3d t;
    };
    Eigen::Matrix3i identity = Eigen::Matrix3i::Identity(), m1, m2, m3;
    m1 << -1, 0, 0, 0, 1, 0, 0, 0, -1;
    m2 << 1, -1, 0, 1, 0, 0, 0, 0, 1;   // hexagonal 6-fold screw part: x-y, x, z
    m3 << 0, -1, 0, 1, -1, 0, 0, 0, 1;  // -y, x-y, z
    // The expected translations show that the parser reduces each component into [0, 1): z-1/4
    // gives 0.75, not -0.25. Quoted text, spaces, a constant before the letter, decimals and
    // upper-case letters are all accepted.
    const Case cases[] = {
        {"x,y,z", identity, {0, 0, 0}},
        {"'-x+1/2, y, -z'", m1, {0.5, 0, 0}},
        {"1/2+x, y+0.25, z-1/4", identity, {0.5, 0.25, 0.75}},
        {"x-y, x, z+1/6", m2, {0, 0, 1.0 / 6.0}},
        {"-Y, X-Y, Z+2/3", m3, {0, 0, 2.0 / 3.0}},
    };
    for (const Case& c : cases) {
        crystal::SymOp op;
        std::string why;
        ASSERT_TRUE(symmetry::parsesymop(c.text, op, why)) << c.text << ": " << why;
        EXPECT_EQ(op.R, c.R) << c.text;
        EXPECT_LT((op.t - c.t).norm(), 1e-12) << c.text;
    }
    // Each malformed string must fail and leave a non-empty reason: too few or too many
    // components, an unknown letter, a coefficient of 2, a division by zero, a repeated coordinate
    // and an empty last component.
    for (const char* bad : {"x,y", "x,y,z,x", "x,y,w", "x,y,2z", "x,y,z+1/0", "x,x,z", "x,y,"}) {
        crystal::SymOp op;
        std::string why;
        EXPECT_FALSE(symmetry::parsesymop(bad, op, why)) << bad;
        EXPECT_FALSE(why.empty()) << bad;
    }
}

TEST(Symmetry, TextOperationsMatchTheDatabaseSetting)
{
    // P 1 21/c 1 (No. 14, unique axis b, cell choice 1), the four operations of the International Tables.
    crystal::UNITCELL cell = testcells::make(0.5, 0.6, 0.7, 90, 100, 90, 14, {});
    // No. 14 is primitive, so the database gives exactly its four point operations with no
    // centring copies.
    ASSERT_EQ(cell.SYM_ops.size(), 4u);
    for (const char* text : {"x,y,z", "-x,y+1/2,-z+1/2", "-x,-y,-z", "x,-y+1/2,z+1/2"}) {
        crystal::SymOp op;
        std::string why;
        ASSERT_TRUE(symmetry::parsesymop(text, op, why));
        // The match goes through sameop, so a database translation that differs from the text by a
        // whole cell still counts as the same operation.
        EXPECT_TRUE(std::any_of(cell.SYM_ops.begin(), cell.SYM_ops.end(),
                                [&](const crystal::SymOp& q) { return sameop(op, q); }))
            << text;
    }
    EXPECT_TRUE(cell.SYM_centrosymmetric);
    EXPECT_EQ(cell.SYM_SGnum, 14);
}

TEST(Symmetry, StandardSettingsOfCommonGroups)
{
    struct Case {
        int number;
        std::size_t ops;
        bool centro;
    };
    // The counts include the centring copies: 225 has 48 x 4 = 192, 229 has 48 x 2 = 96, and 216
    // has 24 x 4 = 96 but no inversion, so it is the one non-centrosymmetric group besides P1.
    for (const Case c : {Case{1, 1, false}, Case{221, 48, true}, Case{225, 192, true}, Case{229, 96, true},
                         Case{216, 96, false}, Case{194, 24, true}}) {
        // Group 194 is hexagonal, so its cell needs gamma = 120 degrees to be a valid setting.
        const double gamma = c.number == 194 ? 120.0 : 90.0;
        const crystal::UNITCELL cell = testcells::make(0.4, 0.4, 0.4, 90, 90, gamma, c.number, {});
        EXPECT_EQ(cell.SYM_ops.size(), c.ops) << c.number;
        EXPECT_EQ(cell.SYM_centrosymmetric, c.centro) << c.number;
        EXPECT_EQ(cell.SYM_SGnum, c.number);
    }
    // Numbers outside 1 to 230 return 0, and 0 is also the answer for an unrecognised Hall symbol.
    EXPECT_EQ(symmetry::standardhallnumber(0), 0);
    EXPECT_EQ(symmetry::standardhallnumber(231), 0);
    EXPECT_EQ(symmetry::hallnumberfromsymbol("-F 4 2 3"), symmetry::standardhallnumber(225));
    EXPECT_EQ(symmetry::hallnumberfromsymbol("not a symbol"), 0);
    // Hermann-Mauguin symbols as CIFs write them: full or short, any setting, an origin or axes choice after ':'.
    for (const auto& [symbol, number] : std::vector<std::pair<const char*, int>>{
             {"F m -3 m", 225}, {"Fm-3m", 225}, {"P 1 21/n 1", 14}, {"P 21/n", 14}, {"P21/c", 14}, {"C 2/c", 15},
             {"P 63/m m c", 194}, {"R -3 m :H", 166}, {"F d -3 m :2", 227}, {"P b n m", 62}, {"Fm3m", 0}, {"", 0}}) {
        // The spaced, unspaced, full and short forms and the ':' choices map to the same number.
        // Fm3m without the bar and the empty string give 0, so a symbol that does not match is not
        // guessed.
        EXPECT_EQ(symmetry::itnumberfromhmsymbol(symbol), number) << symbol;
    }
}

TEST(Symmetry, EquivalentPositionsAreCompleteAndMerged)
{
    struct Case {
        int number;
        double x, y, z;
        std::size_t count;
    };
    // Wyckoff multiplicities of Fm-3m and Pm-3m: 4a, 8c, 24d, 192l; 1a, 3c, 48n.
    for (const Case c : {Case{225, 0, 0, 0, 4}, Case{225, 0.25, 0.25, 0.25, 8}, Case{225, 0, 0.25, 0.25, 24},
                         Case{225, 0.11, 0.23, 0.37, 192}, Case{221, 0, 0, 0, 1}, Case{221, 0, 0.5, 0.5, 3},
                         Case{221, 0.11, 0.23, 0.37, 48}, Case{225, 1.0, -1.0, 2.0, 4}}) {
        // Each case has a single atom, so apos[0] holds every position that atom generates under
        // the group.
        const crystal::UNITCELL cell = testcells::cubic(0.36, c.number, {{28, c.x, c.y, c.z}});
        ASSERT_EQ(cell.apos.size(), 1u);
        EXPECT_EQ(cell.apos[0].size(), c.count) << c.number << " (" << c.x << ", " << c.y << ", " << c.z << ")";
        // Every generated position must lie in [0, 1). This is why the last case, (1, -1, 2),
        // still gives the four fcc sites of the origin and not extra copies.
        for (const Eigen::Vector3d& p : cell.apos[0]) {
            EXPECT_TRUE((p.array() >= 0.0).all() && (p.array() < 1.0).all()) << p.transpose();
        }
    }
    // The fcc positions themselves.
    const crystal::UNITCELL ni = testcells::cubic(0.3524, 225, {{28, 0, 0, 0}});
    for (const Eigen::Vector3d& want : {Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(0, 0.5, 0.5),
                                        Eigen::Vector3d(0.5, 0, 0.5), Eigen::Vector3d(0.5, 0.5, 0)}) {
        EXPECT_TRUE(std::any_of(ni.apos[0].begin(), ni.apos[0].end(),
                                [&](const Eigen::Vector3d& p) { return (p - want).norm() < 1e-12; }))
            << want.transpose();
    }
}

TEST(Symmetry, LatticeCentringForbidsReflections)
{
    const crystal::UNITCELL fcc = testcells::cubic(0.36, 225, {{29, 0, 0, 0}});
    const crystal::UNITCELL bcc = testcells::cubic(0.29, 229, {{26, 0, 0, 0}});
    const crystal::UNITCELL l12 = testcells::cubic(0.3568, 221, {{13, 0, 0, 0}, {28, 0, 0.5, 0.5}});
    struct Case {
        std::array<int, 3> g;
        bool fcc, bcc;
    };
    // The expected flags follow the centring rules: fcc allows h, k, l all even or all odd, with
    // zero counted as even, and bcc allows an even h+k+l. For example, 2 1 1 has the sum 4, so bcc
    // allows it, but its mixed parity means fcc forbids it.
    for (const Case c : {Case{{1, 0, 0}, false, false}, Case{{1, 1, 0}, false, true}, Case{{1, 1, 1}, true, false},
                         Case{{2, 0, 0}, true, true}, Case{{2, 2, 0}, true, true}, Case{{2, 1, 0}, false, false},
                         Case{{-1, 1, 1}, true, false}, Case{{0, 0, 0}, true, true}, Case{{3, 1, 1}, true, false},
                         Case{{2, 1, 1}, false, true}}) {
        EXPECT_EQ(symmetry::isgallowed(fcc, c.g), c.fcc) << c.g[0] << c.g[1] << c.g[2];
        EXPECT_EQ(symmetry::isgallowed(bcc, c.g), c.bcc) << c.g[0] << c.g[1] << c.g[2];
        EXPECT_TRUE(symmetry::isgallowed(l12, c.g));  // primitive: no centring absences
    }
    EXPECT_EQ(symmetry::centringvectors(fcc).size(), 3u);
    EXPECT_EQ(symmetry::centringvectors(bcc).size(), 1u);
    EXPECT_TRUE(symmetry::centringvectors(l12).empty());
}

TEST(Symmetry, EveryDatabaseSettingIsAGroup)
{
    // All 530 settings of spglib's database pass the group test (and so reach the library unchanged).
    for (int hall = 1; hall <= 530; ++hall) {
        // The cell starts as P1, and getdatabasesymmetry then replaces its operations with those
        // of the given Hall number.
        crystal::UNITCELL cell = testcells::cubic(0.4, 1, {});
        symmetry::getdatabasesymmetry(cell, hall);
        std::string why;
        EXPECT_TRUE(symmetry::checkgroup(cell.SYM_ops, why)) << "Hall number " << hall << ": " << why;
    }
}

TEST(Symmetry, GroupTestTakesRoundedTranslationsAndRefusesNonGroups)
{
    // Each text must parse, and the operations keep their order. The numbers in the refusal
    // messages below are 1-based positions in this list.
    auto parse = [](std::initializer_list<const char*> texts) {
        std::vector<crystal::SymOp> ops;
        for (const char* text : texts) {
            crystal::SymOp op;
            std::string why;
            EXPECT_TRUE(symmetry::parsesymop(text, op, why)) << text;
            ops.push_back(op);
        }
        return ops;
    };
    struct Case {
        std::vector<crystal::SymOp> ops;
        bool group;
        const char* why;
    };
    const Case cases[] = {
        // P 61 with the screw translations written to four decimals, as older files do.
        {parse({"x,y,z", "x-y,x,z+0.1667", "-y,x-y,z+0.3333", "-x,-y,z+0.5", "-x+y,-x,z+0.6667", "y,-x+y,z+0.8333"}),
         true, ""},
        // I-centring written with a whole-cell translation on one operation.
        {parse({"x,y,z", "x+1/2,y+1/2,z+1/2", "-x+1,-y,-z", "-x+1/2,-y+1/2,-z-1/2"}), true, ""},
        {parse({"x,y,z", "-x,-y,-z", "-x,-y,-z"}), false, "operations 2 and 3 are the same \\(-x,-y,-z\\)"},
        {parse({"-x,-y,-z"}), false, "identity"},
        {parse({"x,y,z", "y,x,z"}), true, ""},
        {parse({"x,y,z", "y,z,x"}), false, "product of operations 2 \\(y,z,x\\) and 2 \\(y,z,x\\) is z,x,y"},
        {parse({"x,y,z", "x+1/3,y,z"}), false, "is x\\+0.6667,y,z, which is not in the list"},
        {{}, false, "identity"},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(symmetry::checkgroup(c.ops, why), c.group) << why;
        if (!c.group) {
            EXPECT_THAT(why, ::testing::ContainsRegex(c.why));
        }
    }
    // A list longer than any space group's is refused before the quadratic test.
    std::vector<crystal::SymOp> many(symmetry::kMaxGroupOperations + 1);
    std::string why;
    EXPECT_FALSE(symmetry::checkgroup(many, why));
    EXPECT_THAT(why, ::testing::HasSubstr("1537 operations"));
}

TEST(SymmetryErrors, UnknownPositionSwitchEndsTheRun)
{
    crystal::UNITCELL cell = testcells::cubic(0.36, 225, {{29, 0, 0, 0}});
    // An unknown switch letter must end the run with status 1 and a message matching "unknown
    // switch".
    EXPECT_ERROR(symmetry::calcpositions(cell, "q"), 1, "unknown switch");
}

}  // namespace
