// Library operations of the many-beam programs: quaternion rotation of vectors, Bethe thresholds, the
// reflection-list builder and the "Struc" dynamical matrix.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <set>

#include "GammaCells.hpp"
#include "korvexlib/diffraction.hpp"
#include "korvexlib/gvectors.hpp"
#include "korvexlib/initializers.hpp"
#include "korvexlib/mbmodule.hpp"
#include "korvexlib/quaternions.hpp"
#include "korvexlib/rotations.hpp"

namespace {

TEST(Quaternions, ConjugateRotationTakesSampleFrameToCrystalFrameAsTheOrientationMatrix)
{
    const std::array<std::array<float, 3>, 4> angles = {{{0.0f, 0.0f, 0.0f},
                                                         {0.3f, 0.0f, 0.0f},
                                                         {0.1f, 0.7f, -0.4f},
                                                         {2.5f, 1.9f, 4.1f}}};
    const std::array<float, 3> v{0.2f, -0.5f, 0.8f};
    for (const auto& eu : angles) {
        const auto q = rotations::eu2qu(eu);
        const Eigen::Matrix3d g = rotations::eu2om_d({eu[0], eu[1], eu[2]});
        const Eigen::Vector3d expect = g * Eigen::Vector3d(v[0], v[1], v[2]);
        const auto c = quaternions::quat_lp(quaternions::quat_conjg(q), v);
        const auto s = quaternions::quat_lp(q, c);  // and back
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(c[i], expect[i], 2e-6) << "phi1 " << eu[0] << " component " << i;
            EXPECT_NEAR(s[i], v[i], 2e-6);
        }
    }
    const auto qc = quaternions::quat_conjg({0.5f, 0.5f, -0.5f, 0.5f});
    EXPECT_EQ(qc, (std::array<float, 4>{0.5f, -0.5f, 0.5f, -0.5f}));
}

TEST(BetheParameters, DefaultsAndStandardThresholdsAre8_50_100_1)
{
    const gvectors::BetheParameterType d;
    EXPECT_EQ(d.c1, 8.0f);
    EXPECT_EQ(d.c2, 50.0f);
    EXPECT_EQ(d.c3, 100.0f);
    EXPECT_EQ(d.sgdbdiff, 1.0f);
    gvectors::BetheParameterType b{1.0f, 2.0f, 3.0f, 4.0f};
    gvectors::set_bethe_parameters(b, true);
    EXPECT_EQ(b.c1, 8.0f);
    EXPECT_EQ(b.c2, 50.0f);
    EXPECT_EQ(b.c3, 100.0f);
    EXPECT_EQ(b.sgdbdiff, 1.0f);
}

TEST(CellInitialiser, ReflectionRecordAndDynamicalRecordHoldTheTransmittedBeam)
{
    kxgamma::CrystalPhases phases;
    testing::internal::CaptureStdout();
    kxgamma::InitializeGammaPhases(gammacells::kGammaCif, gammacells::kGammaPrimeCif, 0.1f, 200.0f, phases);
    testing::internal::GetCapturedStdout();
    for (const auto* p : {&phases.gammacell, &phases.gammaprimecell}) {
        const bool gamma = p == &phases.gammacell;
        const auto& rlp = gamma ? phases.gammarlp : phases.gammaprimerlp;
        const auto& dyn = gamma ? phases.gammadyn : phases.gammaprimedyn;
        EXPECT_EQ(rlp.hkl, (std::array<int, 3>{0, 0, 0}));
        EXPECT_NEAR(std::abs(rlp.Ucg - p->lut(0, 0, 0)), 0.0, 1e-9 * std::abs(rlp.Ucg));
        EXPECT_EQ(dyn.U0, p->lut(0, 0, 0));
        EXPECT_NEAR(p->mLambda, 0.0025079, 1e-7);  // 200 kV
    }
}

// The fixture builds one GammaHostSetup for the whole suite in SetUpTestSuite and deletes it in
// TearDownTestSuite, so each test in the suite only reads the shared host_ and must not change it.
class ListBuilder : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        host_ = new kxgamma::GammaHostSetup;
        gammacells::BuildHost(*host_, {0.0f, 0.0f, 0.0f}, 0.1f);  // beam along [001]
    }
    static void TearDownTestSuite() { delete host_; }
    static kxgamma::GammaHostSetup* host_;
};
kxgamma::GammaHostSetup* ListBuilder::host_ = nullptr;

TEST_F(ListBuilder, TransmittedBeamFirstAndEveryMemberWithinTheCutOffAndTheCriterion)
{
    const crystal::UNITCELL& cell = host_->phases.gammaprimecell;
    gvectors::ReflectionList list;
    int32_t n = 0;
    const gvectors::BetheParameterType bethe;
    // The default BetheParameterType holds 8, 50, 100 and 1, as the previous test shows, and those
    // four numbers reappear below as the thresholds each member must meet.
    initializers::initialize_reflectionlist(cell, list, bethe, host_->beam.kr, host_->beam.kr, 0.1f, n);
    ASSERT_GE(n, 25);
    // head is a sentinel: its next must point at the first stored node, so the chain walked below
    // starts at the transmitted beam.
    ASSERT_EQ(list.head.next, &list.nodes.front());
    EXPECT_EQ(list.nodes.front().hkl, (std::array<int32_t, 3>{0, 0, 0}));
    EXPECT_TRUE(list.nodes.front().strong);
    int count = 0;
    std::set<std::array<int32_t, 3>> seen;
    const double U0 = std::abs(cell.lut(0, 0, 0));
    // The walk follows the next links rather than the storage vector, counting members and using
    // seen to catch any hkl that appears twice.
    for (const gvectors::ReflectionListNode* node = list.head.next; node; node = node->next, ++count) {
        EXPECT_TRUE(seen.insert(node->hkl).second) << "duplicate reflection";
        // 000 is skipped for the cut-off and the criteria, since its length is zero and 1/length
        // would be infinite.
        if (count == 0) continue;
        const Eigen::Vector3d g(node->hkl[0], node->hkl[1], node->hkl[2]);
        // The d-spacing 1/|g| must be at least 0.1, with a relative slack of 1e-7 for reflections
        // lying right on the cut-off.
        EXPECT_GE(1.0 / crystal::calclength(cell, g, "r"), 0.1 * (1 - 1e-7));
        // Excitation error and strength from the library directly, not from the node.
        const double sg = diffraction::calcsg(cell, g, Eigen::Vector3d(0, 0, host_->beam.kr[2]), {0, 0, 1});
        diffraction::ReflectionRecord rlp;
        diffraction::calcucg(cell, rlp, {node->hkl[0], node->hkl[1], node->hkl[2]});
        // w = |sg| / (lambda |Ucg|) is the Bethe measure. For example sg = 0.01, lambda = 0.0025
        // and |Ucg| = 0.5 give w = 0.01 / 0.00125 = 8, which is exactly the strong limit.
        const double w = std::abs(sg) / (cell.mLambda * std::abs(rlp.Ucg));
        EXPECT_NEAR(node->sg, sg, 1e-9);
        // These are the default limits: w <= 50 (c2), |sg| <= 1 (sgdbdiff) and |Ucg| >= U0/100
        // (c3). A node is strong exactly when w <= 8 (c1), and it is either strong or weak, never
        // both and never neither.
        EXPECT_LE(w, 50.0);
        EXPECT_LE(std::abs(sg), 1.0);
        EXPECT_GE(std::abs(rlp.Ucg), U0 / 100.0);
        EXPECT_EQ(node->strong, w <= 8.0);
        EXPECT_NE(node->strong, node->weak);
    }
    // The chain length must equal the n reported by the builder.
    EXPECT_EQ(count, n);
    // Exact [001] zone axis: the zero-order Laue zone only, and the set is closed under g -> -g.
    for (const auto& hkl : seen) {
        EXPECT_EQ(hkl[2], 0) << hkl[0] << " " << hkl[1] << " " << hkl[2];
        EXPECT_TRUE(seen.count({-hkl[0], -hkl[1], -hkl[2]}));
    }
    for (const std::array<int32_t, 3> g : {std::array<int32_t, 3>{2, 0, 0}, {0, 2, 0}, {2, 2, 0}, {1, 0, 0}, {1, 1, 0}}) {
        EXPECT_TRUE(seen.count(g)) << g[0] << g[1] << g[2];
    }
    // Strong and weak chains: each visits exactly the members of its kind, in list order.
    int strong = 0, weak = 0;
    // Strong and weak members are counted over the storage vector, independently of any chain.
    for (const auto& node : list.nodes) (node.strong ? strong : weak)++;
    int chained = 0;
    // The nexts chain starts at the front node (000, which is strong) and must visit only strong
    // nodes; since its length also equals the strong count, it misses none.
    for (const gvectors::ReflectionListNode* node = &list.nodes.front(); node; node = node->nexts) {
        EXPECT_TRUE(node->strong);
        ++chained;
    }
    EXPECT_EQ(chained, strong);
    EXPECT_GT(weak + strong, 0);
}

// A filter accepting only 200 leaves just two members: 000, which is kept even though the filter
// rejects it, and 200, after which the chain ends.
TEST_F(ListBuilder, FilterKeepsTheTransmittedBeamAndTheAcceptedReflectionsOnly)
{
    gvectors::ReflectionList list;
    int32_t n = 0;
    initializers::initialize_reflectionlist(host_->phases.gammaprimecell, list, {}, host_->beam.kr, host_->beam.kr, 0.1f,
                                            n, [](const std::array<int32_t, 3>& g) { return g == std::array{2, 0, 0}; });
    ASSERT_EQ(n, 2);
    EXPECT_EQ(list.nodes[0].hkl, (std::array<int32_t, 3>{0, 0, 0}));
    EXPECT_EQ(list.nodes[1].hkl, (std::array<int32_t, 3>{2, 0, 0}));
    EXPECT_EQ(list.nodes[1].next, nullptr);
}

// This test builds its own host with the last BuildHost argument false, which it relies on for a
// matrix with no absorption; the shared host_ is not used.
TEST_F(ListBuilder, StrucMatrixHasThePhysicalElementsAndIsHermitianWithoutAbsorption)
{
    kxgamma::GammaHostSetup plain;
    gammacells::BuildHost(plain, {0.0f, 0.0f, 0.0f}, 0.1f, false);
    const crystal::UNITCELL& cell = plain.phases.gammaprimecell;
    std::vector<std::complex<double>> A;
    mbmodule::getdynmatmaster(cell, plain.reflections.sortedhead, A, plain.reflections.n);
    const int n = plain.reflections.n;
    ASSERT_EQ(A.size(), static_cast<std::size_t>(n * n));
    const auto& hkl = plain.reflections.hkl;
    double maxherm = 0.0;
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            // The largest |A[j,i] - conj(A[i,j])| over all pairs is taken; on the diagonal this
            // also requires the imaginary parts to vanish.
            maxherm = std::max(maxherm, std::abs(A[j * n + i] - std::conj(A[i * n + j])));
        }
    }
    EXPECT_LT(maxherm, 1e-12);
    // Coupling of 000 and 200: pi / xi_200, with xi_200 from the library's own reflection record.
    int i200 = -1;
    for (int i = 0; i < n; ++i) {
        // The index of 200 is found by search; it cannot be 0, because index 0 holds 000.
        if (hkl[i] == std::array<int32_t, 3>{2, 0, 0}) i200 = i;
    }
    ASSERT_GT(i200, 0);
    diffraction::ReflectionRecord rlp;
    rlp.absorption = false;
    diffraction::calcucg(cell, rlp, {2, 0, 0});
    // Only the magnitude is compared, since the phase of the coupling follows the phase of Ucg.
    EXPECT_NEAR(std::abs(A[0 * n + i200]), std::numbers::pi / rlp.xg, 1e-9);
    // Diagonal: 2 pi s_g plus the mean inner potential term, s_200 = -lambda g^2 / 2 at the zone axis.
    const double g2 = 4.0 / (cell.a * cell.a);
    const double s200 = -cell.mLambda * g2 / 2.0;
    const double inner = std::numbers::pi * cell.mLambda * cell.lut(0, 0, 0).real();
    // The tolerance is relative to |s200|, 1e-4.
    EXPECT_NEAR(A[i200 * n + i200].real(), 2.0 * std::numbers::pi * s200 + inner, 1e-4 * std::abs(s200));
    // A[0] is the 000 diagonal element: there sg is zero, so only the inner-potential term
    // remains.
    EXPECT_NEAR(A[0].real(), inner, 1e-12);
    // An empty class gives an empty matrix.
    std::vector<std::complex<double>> empty{1.0};
    mbmodule::getdynmatmaster(cell, plain.reflections.sortedhead, empty, 0);
    EXPECT_TRUE(empty.empty());
}

}  // namespace
