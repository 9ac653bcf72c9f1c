// Host set-up of the gamma programs: variant classes, sorted list, strong chains, phase factors, the block
// structure of the gamma matrix and the length of the incident wave vector.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <sstream>

#include "GammaCells.hpp"
#include "gamma/phases/HostSetup.hpp"
#include "korvexlib/diffraction.hpp"

namespace {

using HKL = std::array<int32_t, 3>;

// Fundamental fcc reflections map to class 0 without the classifier being called; any other index
// is put in a fresh node, and the variant that ClassifyReflectionVariant stores there is returned.
int ClassOf(const HKL& g)
{
    if (kxgamma::IsFCCFundamental(g[0], g[1], g[2])) return 0;
    gvectors::ReflectionListNode node;
    node.hkl = g;
    kxgamma::ClassifyReflectionVariant(node);
    return node.variant;
}

TEST(VariantClasses, TableOfReflections)
{
    // Worked cases: (2, 1, 1) has h alone even, so class 1; (-3, 2, -5) has k alone even, so class
    // 2; (0, 0, 0) is all even, so class 0.
    const std::vector<std::pair<HKL, int>> table = {
        {{1, 0, 0}, 1}, {{0, 1, 0}, 2}, {{1, 1, 0}, 3}, {{2, 0, 0}, 0},  {{1, 1, 1}, 0}, {{-1, 1, 1}, 0},
        {{-1, 0, 0}, 1}, {{2, 1, 1}, 1}, {{1, 2, 1}, 2}, {{1, 1, 2}, 3}, {{0, 0, 0}, 0}, {{-3, 2, -5}, 2}};
    for (const auto& [g, c] : table) EXPECT_EQ(ClassOf(g), c) << g[0] << " " << g[1] << " " << g[2];
}

TEST(VariantClasses, TheClassIsTheIndexWhoseParityDiffers)
{
    for (int h = -4; h <= 4; ++h) {
        for (int k = -4; k <= 4; ++k) {
            for (int l = -4; l <= 4; ++l) {
                const bool ph = h % 2 != 0, pk = k % 2 != 0, pl = l % 2 != 0;
                // Equal parities give 0; otherwise k == l means h differs (1), h == l means k
                // differs (2), and else l differs (3). A negative odd index gives h % 2 == -1,
                // which still counts as odd.
                const int expect = (ph == pk && pk == pl) ? 0 : (pk == pl) ? 1 : (ph == pl) ? 2 : 3;
                EXPECT_EQ(ClassOf({h, k, l}), expect) << h << " " << k << " " << l;
            }
        }
    }
}

// A list in a given order, as the builder would hand it.
void MakeList(kxgamma::GammaPrimeReflections& refl, const std::vector<HKL>& order)
{
    refl.list.clear();
    for (const HKL& g : order) refl.list.append(g);
    // The count must match the appended nodes, because the classifier and sorter are given refl.n
    // as the list length.
    refl.n = static_cast<int32_t>(order.size());
}

TEST(SortedList, ClassesInOrderWithAnEmptyClassPassedOverAndCountsPrinted)
{
    kxgamma::GammaPrimeReflections refl;
    // No class-2 member.
    MakeList(refl, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {2, 0, 0}, {-1, 0, 0}, {1, 1, 1}, {0, 0, 1}, {3, 0, 0}});
    testing::internal::CaptureStdout();
    kxgamma::ClassifyVariants(refl);
    const std::string out = testing::internal::GetCapturedStdout();
    // Counts are printed right-aligned in three characters.
    EXPECT_EQ(out,
              "--> number of fundamental reflections =   3\n"
              "--> number of (1 0 0) + fundamental fcc type reflections =   3\n"
              "--> number of (0 1 0) + fundamental fcc type reflections =   0\n"
              "--> number of (1 1 0) + fundamental fcc type reflections =   2\n");
    // A class with no member leaves its head's chain empty.
    EXPECT_EQ(refl.classheads[2].next, nullptr);
    kxgamma::SortReflectionList(refl);
    // The expected order is grouped by class, 0, 1 then 3, and within a class the input order is
    // kept.
    const std::vector<HKL> expect = {{0, 0, 0}, {2, 0, 0}, {1, 1, 1}, {1, 0, 0},
                                     {-1, 0, 0}, {3, 0, 0}, {1, 1, 0}, {0, 0, 1}};
    EXPECT_EQ(refl.hkl, expect);
    int walked = 0;
    // The sorted chain must reach every node exactly once.
    for (auto* node = refl.sortedhead.next; node; node = node->next) ++walked;
    EXPECT_EQ(walked, 8);
}

TEST(SortedList, SetAllBeamsStrongChainsTheFirstCountMembersOnly)
{
    kxgamma::GammaPrimeReflections refl;
    MakeList(refl, {{0, 0, 0}, {2, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    for (auto& node : refl.list.nodes) node.weak = true;
    // A count of zero marks nothing strong.
    kxgamma::SetAllBeamsStrong(refl.list.head, 0);
    EXPECT_FALSE(refl.list.nodes[0].strong);
    // A count of 3 marks the first three nodes strong, clears their weak flag and links them
    // through nexts; the chain ends at the third node, and the fourth node is left untouched.
    kxgamma::SetAllBeamsStrong(refl.list.head, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(refl.list.nodes[i].strong);
        EXPECT_FALSE(refl.list.nodes[i].weak);
    }
    EXPECT_FALSE(refl.list.nodes[3].strong);
    EXPECT_EQ(refl.list.nodes[0].nexts, &refl.list.nodes[1]);
    EXPECT_EQ(refl.list.nodes[1].nexts, &refl.list.nodes[2]);
    EXPECT_EQ(refl.list.nodes[2].nexts, nullptr);
}

// exp(-2 pi i g . t) for the translation of variant v (1..4), computed from the translation itself.
std::complex<double> TranslationPhase(const HKL& g, int v)
{
    // One translation per variant; variant 4 has none, so its phase is 1 for every g.
    static const double t[4][3] = {{0.5, 0.5, 0.0}, {0.5, 0.0, 0.5}, {0.0, 0.5, 0.5}, {0.0, 0.0, 0.0}};
    const double x = g[0] * t[v - 1][0] + g[1] * t[v - 1][1] + g[2] * t[v - 1][2];
    return std::polar(1.0, -2.0 * std::numbers::pi * x);
}

TEST(PhaseFactors, EachSlabIsTheTranslationPhaseOfTheIndexDifference)
{
    kxgamma::GammaPrimeReflections refl;
    // The list mixes fundamental reflections with members of all three other classes.
    MakeList(refl, {{0, 0, 0}, {2, 0, 0}, {1, 1, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {2, 1, 0}, {-1, 2, 2}});
    testing::internal::CaptureStdout();
    kxgamma::ClassifyVariants(refl);
    testing::internal::GetCapturedStdout();
    kxgamma::SortReflectionList(refl);
    std::vector<std::complex<double>> pf;
    // The layout checked below is slab (v - 1), then column j, then row i: index (v - 1) n^2 + j n
    // + i.
    kxgamma::ComputeVariantPhaseFactors(refl.sortedhead, pf, refl.n);
    const int n = refl.n;
    ASSERT_EQ(pf.size(), static_cast<std::size_t>(4 * n * n));
    for (int v = 1; v <= 4; ++v) {
        for (int j = 0; j < n; ++j) {
            for (int i = 0; i < n; ++i) {
                // Each entry depends only on the difference g_i - g_j.
                const HKL d{refl.hkl[i][0] - refl.hkl[j][0], refl.hkl[i][1] - refl.hkl[j][1],
                            refl.hkl[i][2] - refl.hkl[j][2]};
                const auto value = pf[(v - 1) * n * n + j * n + i];
                EXPECT_NEAR(std::abs(value - TranslationPhase(d, v)), 0.0, 1e-12) << v << " " << i << " " << j;
                // A zero difference or the zero translation gives exactly 1, so here the
                // comparison is exact, not within a tolerance.
                if (i == j || v == 4) {
                    EXPECT_EQ(value, std::complex<double>(1.0, 0.0));
                }
                // Two fundamental reflections: +1 in every slab.
                if (ClassOf(refl.hkl[i]) == 0 && ClassOf(refl.hkl[j]) == 0) {
                    EXPECT_NEAR(value.real(), 1.0, 1e-12);
                }
            }
        }
    }
}

// The host set-up is built once for the whole suite, together with its console output. Both are
// held by static pointers, because SetUpTestSuite and TearDownTestSuite are static functions.
class OpenCLSetUp : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        host_ = new kxgamma::GammaHostSetup;
        testing::internal::CaptureStdout();
        // Only the console output of BuildHost is captured.
        gammacells::BuildHost(*host_, {15.0f, 10.0f, 0.0f}, 0.1f);
        console_ = new std::string(testing::internal::GetCapturedStdout());
    }
    static void TearDownTestSuite()
    {
        delete host_;
        delete console_;
    }
    static kxgamma::GammaHostSetup* host_;
    static std::string* console_;
};
kxgamma::GammaHostSetup* OpenCLSetUp::host_ = nullptr;
std::string* OpenCLSetUp::console_ = nullptr;

TEST_F(OpenCLSetUp, ConsoleLinesInOrder)
{
    std::istringstream in(*console_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    const auto& r = host_->reflections;
    // Right-aligns a number in three characters, for example 7 becomes "  7"; a number with three
    // or more digits is left as it is.
    auto i3 = [](int v) {
        std::string s = std::to_string(v);
        return std::string(s.size() < 3 ? 3 - s.size() : 0, ' ') + s;
    };
    // The gamma-phase count is not known here, so its line is copied from the output and only its
    // prefix is checked further down.
    const std::vector<std::string> expect = {
        "--> Finished initializing gamma phase",
        "--> Finished initializing gamma prime phase",
        "--> Finished initializing reflection list for gamma phase",
        lines.size() > 3 ? lines[3] : "",
        "--> Finished initializing reflection list for gamma prime phase",
        "--> Number of reflections in gamma prime phase = " + i3(r.n),
        "--> number of fundamental reflections = " + i3(r.classcounts[0]),
        "--> number of (1 0 0) + fundamental fcc type reflections = " + i3(r.classcounts[1]),
        "--> number of (0 1 0) + fundamental fcc type reflections = " + i3(r.classcounts[2]),
        "--> number of (1 1 0) + fundamental fcc type reflections = " + i3(r.classcounts[3]),
        "--> Done generating dynamical matrices for gamma prime phase",
        "--> All beams set as strong reflection",
        "--> Done calculating phase factors for the four translational variants",
        "--> Done generating dynamical matrices for all four variants of gamma phase"};
    EXPECT_EQ(lines, expect);
    EXPECT_EQ(lines[3].rfind("--> Number of reflections in gamma phase = ", 0), 0u);
    // The four classes partition the list.
    EXPECT_EQ(r.classcounts[0] + r.classcounts[1] + r.classcounts[2] + r.classcounts[3], r.n);
}

TEST_F(OpenCLSetUp, WaveVectorHasTheLengthTheVoltageFixesInTheGammaPrimeMetric)
{
    const crystal::UNITCELL& gp = host_->phases.gammaprimecell;
    const crystal::UNITCELL& g = host_->phases.gammacell;
    EXPECT_EQ(gp.mLambda, g.mLambda);
    // Read in a reciprocal metric, the wave vector's length is 1 / lambda.
    const double k = 1.0 / gp.mLambda;
    EXPECT_NEAR(crystal::calclengthsingle(gp, host_->beam.kr, "r"), k, 1e-6 * k);
    // Its Cartesian direction is the beam direction k0.
    std::array<float, 3> kc{};
    crystal::transspacesingle(gp, host_->beam.kr, kc, "r", "c");
    // Dividing the Cartesian components by k gives the unit beam direction.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(kc[i] / k, host_->beam.k0[i], 1e-6);
    // The gamma cell's components, read in the gamma' metric, fall short by a_gamma / a_gamma'.
    const double shortfall = 1.0 - crystal::calclengthsingle(gp, host_->beam.krgamma, "r") / k;
    EXPECT_NEAR(shortfall, 1.0 - g.a / gp.a, 1e-6);
    // The two lattice parameters must differ by more than 1.2 %, so the shortfall check above
    // cannot pass with equal cells.
    EXPECT_GT(shortfall, 0.012);
    // In its own metric the gamma cell's wave vector has the full length k.
    EXPECT_NEAR(crystal::calclengthsingle(g, host_->beam.krgamma, "r"), k, 1e-6 * k);
}

TEST_F(OpenCLSetUp, GammaMatrixIsBlockDiagonalOverTheClassesAndBothCarryTheImaginaryUnit)
{
    const auto& m = host_->matrices;
    const auto& r = host_->reflections;
    const int n = m.n;
    ASSERT_EQ(n, r.n);
    std::vector<int> cls;
    for (const auto& g : r.hkl) cls.push_back(ClassOf(g));
    // Sorted classes make each class a contiguous block of rows and columns, which gives the block
    // test below its meaning.
    ASSERT_TRUE(std::is_sorted(cls.begin(), cls.end()));
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            // A coupling between different classes must be exactly zero in the gamma matrix.
            if (cls[i] != cls[j]) {
                EXPECT_EQ(m.A_g[j * n + i], std::complex<double>(0.0, 0.0)) << i << " " << j;
            }
        }
    }
    // Element (1, 1): i pi lambda U_0 of each phase (the transmitted beam has s = 0).
    const double pl = std::numbers::pi * host_->phases.gammacell.mLambda;
    const std::complex<double> I(0.0, 1.0);
    EXPECT_NEAR(std::abs(m.A_g[0] - I * pl * host_->phases.gammacell.lut(0, 0, 0)), 0.0, 1e-12);
    EXPECT_NEAR(std::abs(m.A_gp[0] - I * pl * host_->phases.gammaprimecell.lut(0, 0, 0)), 0.0, 1e-12);
    // Both phases share the excitation errors: the diagonals differ by the mean inner potential term only.
    const std::complex<double> dU =
        I * pl * (host_->phases.gammacell.lut(0, 0, 0) - host_->phases.gammaprimecell.lut(0, 0, 0));
    // For each reflection the two diagonals differ by i pi lambda (U0_gamma - U0_gamma').
    for (int i = 0; i < n; ++i) EXPECT_NEAR(std::abs(m.A_g[i * n + i] - m.A_gp[i * n + i] - dU), 0.0, 1e-12);
}

}  // namespace

namespace {

// The STEM-DCI per-slice diagonal term exp(i (pi/2)(2 s_g + U0)), with U0 = SliceU0 and s_g from the library,
// is the diagonal of the bright-field slice exp(dz A_gp) for dz = 0.5 nm: both programs describe the same slice.
TEST_F(OpenCLSetUp, StemDiagonalTermIsTheSliceOfTheSameThickness)
{
    const crystal::UNITCELL& gp = host_->phases.gammaprimecell;
    const std::complex<float> U0 = kxgamma::SliceU0(gp);
    // SliceU0's real part is lambda times the gamma' mean inner potential.
    EXPECT_NEAR(U0.real(), gp.mLambda * gp.lut(0, 0, 0).real(), 1e-7);
    EXPECT_GT(U0.real(), 0.05f);  // about 0.063 at 200 kV
    EXPECT_LT(U0.real(), 0.08f);
    const int n = host_->matrices.n;
    for (int i = 0; i < n; ++i) {
        const auto& g = host_->reflections.hkl[i];
        const float sg = diffraction::calcsgsingle(gp, {static_cast<float>(g[0]), static_cast<float>(g[1]),
                                                        static_cast<float>(g[2])},
                                                   host_->beam.kr, host_->beam.k0);
        // The real exponent gives the phase (pi/2)(2 s_g + Re U0), and the imaginary part of U0
        // gives the damping (pi/2) Im U0.
        const double a = (2.0 * sg + U0.real()) * std::numbers::pi / 2.0;
        const double b = U0.imag() * std::numbers::pi / 2.0;
        // exp(-b + i a) equals exp(i (pi/2)(2 s_g + U0)).
        const std::complex<double> term = std::exp(std::complex<double>(-b, a));
        // The diagonal of exp(dz A_gp) is taken entry by entry; the tolerance of 2e-6 allows for
        // the single-precision inputs.
        const std::complex<double> slice = std::exp(kxgamma::kSliceThickness * host_->matrices.A_gp[i * n + i]);
        EXPECT_NEAR(std::abs(term - slice), 0.0, 2e-6) << i;
    }
}

}  // namespace
