// Host set-up of KXgammaSTEM: the union of the cone beams' reflection lists, the padded order, the split-off
// diagonals, and the agreement of its list with the bright-field program's for an untilted cone.
#include <gtest/gtest.h>

#include <sstream>

#include "GammaCells.hpp"
#include "gamma/phases/HostSetup.hpp"
#include "support/program_run.hpp"
#include "tools/GammaMicrostructure.hpp"

namespace {

using HKL = std::array<int32_t, 3>;

TEST(STEMSetUp, PaddedOrder)
{
    // Each pair is n and the order PaddedOrder must give for it: n goes up to the next multiple of
    // 16 and a multiple stays as it is, so 17 gives 32 and 317 gives 320.
    const std::vector<std::pair<int32_t, int32_t>> table = {{1, 16}, {16, 16}, {17, 32}, {32, 32}, {33, 48}, {317, 320}};
    for (const auto& [n, Np] : table) EXPECT_EQ(kxgamma::PaddedOrder(n), Np) << n;
}

TEST(STEMSetUp, MergeKeepsTheFirstOccurrenceOnlyAndAppendsTheNewReflections)
{
    auto make = [](const std::vector<HKL>& order) {
        gvectors::ReflectionList l;
        for (const HKL& g : order) l.append(g);
        return l;
    };
    gvectors::ReflectionList uni;
    int32_t count = 0;
    auto a = make({{0, 0, 0}, {2, 0, 0}, {1, 0, 0}});
    // The last argument is the length of the list being merged, here 3 and then 5, and count comes
    // out as the size of the union.
    kxgamma::MergeReflectionList(uni, a, count, 3);
    auto b = make({{0, 0, 0}, {-2, 0, 0}, {1, 0, 0}, {0, 2, 0}, {-2, 0, 0}});
    // Trace: a gives 000, 200, 100. Of b, 000 and 100 are already present, -200 and 020 are
    // appended in b's order, and b's second -200 is dropped, so the union has five reflections.
    kxgamma::MergeReflectionList(uni, b, count, 5);
    EXPECT_EQ(count, 5);
    std::vector<HKL> got;
    // The walk starts at head.next, so the head node adds no reflection to what is compared.
    for (auto* node = uni.head.next; node; node = node->next) got.push_back(node->hkl);
    EXPECT_EQ(got, (std::vector<HKL>{{0, 0, 0}, {2, 0, 0}, {1, 0, 0}, {-2, 0, 0}, {0, 2, 0}}));
}

// Writes a 4 x 3 x 2 precipitate microstructure into a temporary folder and points KX_DATAPATH at
// that folder while the set-up runs, since the namelist gives only the bare name ms.h5. The
// captured standard output comes back in console. The folder is gone once this returns, so the
// tests use only what host already holds.
void BuildSTEM(kxgamma::STEMHostSetup& host, float convergence, std::string& console)
{
    programrun::TempDir dir("kxgamma");
    EXPECT_EQ(gammamicro::Write(dir / "ms.h5", gammamicro::Precipitates(4, 3, 2, 0.0)), 0);
    setenv("KX_DATAPATH", dir.path().c_str(), 1);
    namelisthandlers::GammaSTEMNameListType enl;
    enl.voltage = 200.0f;
    enl.mindspacing = 0.1f;
    enl.eulerangles = {10.0f, 4.0f, 0.0f};
    enl.convergence = convergence;
    enl.gammacrystalfile = gammacells::kGammaCif;
    enl.gammaprimecrystalfile = gammacells::kGammaPrimeCif;
    enl.microstructurefile = "ms.h5";
    testing::internal::CaptureStdout();
    kxgamma::GammaSTEMHostSetup(enl, host);
    console = testing::internal::GetCapturedStdout();
    unsetenv("KX_DATAPATH");
}

TEST(STEMSetUp, ConsoleLinesMatricesAndMillerIndices)
{
    kxgamma::STEMHostSetup host;
    std::string console;
    BuildSTEM(host, 5.0f, console);
    std::vector<std::string> lines;
    std::istringstream in(console);
    for (std::string line; std::getline(in, line);) {
        // Cuts each line just after its first '=' so the comparison ignores the printed numbers; a
        // line without '=' stays whole.
        lines.push_back(line.substr(0, line.find('=') == std::string::npos ? line.size() : line.find('=') + 1));
    }
    const std::vector<std::string> expect = {
        "--> Finished initializing gamma phase",
        "--> Finished initializing gamma prime phase",
        "--> Finished initializing reflection list for gamma prime phase",
        "--> Number of reflections in gamma prime phase =",
        "--> number of fundamental reflections =",
        "--> number of (1 0 0) + fundamental fcc type reflections =",
        "--> number of (0 1 0) + fundamental fcc type reflections =",
        "--> number of (1 1 0) + fundamental fcc type reflections =",
        "--> Done generating dynamical matrices for gamma phase",
        "--> Done generating dynamical matrices for gamma' phase",
        "--> Done generating dynamical matrices for gamma prime phase",
        "--> opening ms.h5",
        "--> size of phase field microstructure (in voxels) ="};
    EXPECT_EQ(lines, expect);
    EXPECT_NE(console.find("(in voxels) =   4 X   3 X   2\n"), std::string::npos);
    // Only the lengths of the time and date strings are checked, because their values depend on
    // when the test runs.
    EXPECT_EQ(host.starttime.size(), 12u);
    EXPECT_EQ(host.startdate.size(), 11u);

    const auto& m = host.matrices;
    const int n = m.n, Np = m.Np;
    ASSERT_EQ(n, host.reflections.n);
    EXPECT_EQ(Np, kxgamma::PaddedOrder(n));
    EXPECT_EQ(Np % 16, 0);
    // A_g_offdiag is padded to Np x Np in single precision, while A_gp_offdiag stays n x n in
    // double; entry (i, j) sits at j * stride + i in both.
    ASSERT_EQ(m.A_g_offdiag.size(), static_cast<std::size_t>(Np * Np));
    ASSERT_EQ(m.A_gp_offdiag.size(), static_cast<std::size_t>(n * n));
    bool offdiagonal = false;
    for (int j = 0; j < Np; ++j) {
        for (int i = 0; i < Np; ++i) {
            const auto g = m.A_g_offdiag[j * Np + i];
            // Diagonal entries and entries in a padding row or column must be exactly zero.
            if (i == j || i >= n || j >= n) {
                EXPECT_EQ(g, std::complex<float>(0.0f, 0.0f)) << i << " " << j;
            }
            if (i < n && j < n) {
                const auto gp = m.A_gp_offdiag[j * n + i];
                if (i == j) {
                    EXPECT_EQ(gp, std::complex<double>(0.0, 0.0));
                } else {
                    // At least one off-diagonal gamma-prime entry must be nonzero, so an all-zero
                    // matrix cannot pass.
                    offdiagonal = offdiagonal || std::abs(gp) > 0.0;
                }
            }
        }
    }
    EXPECT_TRUE(offdiagonal);
    // After set-up, the single-precision gamma-prime buffer and the variant buffer are Np x Np and
    // all zero.
    EXPECT_EQ(m.A_gp_offdiag_single, std::vector<std::complex<float>>(Np * Np));
    EXPECT_EQ(m.A_gp_variant, std::vector<std::complex<float>>(Np * Np));
    // A convergence of 5 comes out as tc = tan(0.005), so the angle enters as thousandths of a
    // radian.
    EXPECT_FLOAT_EQ(m.tc, std::tan(0.005f));
    // Three integers per reflection: h, k, l of reflection i sit at 3i, 3i + 1 and 3i + 2.
    ASSERT_EQ(host.millerindices.size(), static_cast<std::size_t>(3 * n));
    for (int i = 0; i < n; ++i) {
        for (int c = 0; c < 3; ++c) EXPECT_EQ(host.millerindices[3 * i + c], host.reflections.hkl[i][c]);
    }
    EXPECT_EQ(host.reflections.hkl[0], (HKL{0, 0, 0}));
}

// With no convergence the 24 cone beams are the central beam: the union is the bright-field program's list,
// and the off-diagonal matrices are the bright-field ones.
TEST(STEMSetUp, UntiltedConeGivesTheBrightFieldListAndMatrices)
{
    kxgamma::STEMHostSetup stem;
    std::string console;
    BuildSTEM(stem, 0.0f, console);
    kxgamma::GammaHostSetup bf;
    testing::internal::CaptureStdout();
    // Same Euler angles and minimum d-spacing as BuildSTEM, so the two lists can be compared entry
    // by entry.
    gammacells::BuildHost(bf, {10.0f, 4.0f, 0.0f}, 0.1f);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(stem.reflections.hkl, bf.reflections.hkl);
    // n comes from the bright-field matrices and Np from the STEM ones; only the STEM
    // single-precision A_g_offdiag is strided by Np.
    const int n = bf.matrices.n, Np = stem.matrices.Np;
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            if (i == j) continue;
            EXPECT_EQ(stem.matrices.A_gp_offdiag[j * n + i], bf.matrices.A_gp[j * n + i]);
            const auto g = bf.matrices.A_g[j * n + i];
            // The bright-field A_g is rounded to float part by part, and the match must be exact.
            EXPECT_EQ(stem.matrices.A_g_offdiag[j * Np + i],
                      std::complex<float>(static_cast<float>(g.real()), static_cast<float>(g.imag())));
            // Four variant blocks of n x n phase factors, stored block after block at v * n * n +
            // j * n + i.
            for (int v = 0; v < 4; ++v) {
                const auto p = bf.matrices.VariantPhaseFactors[v * n * n + j * n + i];
                EXPECT_EQ(stem.matrices.VariantPhaseFactors[v * n * n + j * n + i],
                          std::complex<float>(static_cast<float>(p.real()), static_cast<float>(p.imag())));
            }
        }
    }
}

}  // namespace
