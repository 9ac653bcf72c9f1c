// The example's namelist builds the whole host set-up of KXgammaOpenCL on a microstructure from the fixture
// maker: every console line in order, at least 25 reflections, and arrays of the microstructure's size.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "gamma/phases/HostSetup.hpp"
#include "korvexlib/namelisthandlers.hpp"
#include "support/program_run.hpp"
#include "tools/GammaMicrostructure.hpp"

namespace {

TEST(ExampleSetUp, NamelistAndMicrostructureGiveTheFullHostSetUp)
{
    // The temporary directory receives the microstructure file and is the directory that
    // KX_DATAPATH is pointed at below.
    programrun::TempDir dir("kxgamma");
    // The extents 24, 20 and 10 are the voxel counts that the size line and the array lengths are
    // checked against further down.
    ASSERT_EQ(gammamicro::Write(dir / "gamma_microstructure.h5", gammamicro::Precipitates(24, 20, 10, 0.05)), 0);
    const auto cwd = std::filesystem::current_path();
    // The namelist path below is relative to the source tree, so the working directory must change
    // before the namelist is read.
    std::filesystem::current_path(KX_SOURCE_DIR);
    // The set-up then finds gamma_microstructure.h5 in the temporary directory that the file was
    // just written to.
    setenv("KX_DATAPATH", dir.path().c_str(), 1);

    namelisthandlers::GammaOpenCLNameListType enl;
    namelisthandlers::getkxgammaopenclnamelist("examples/KXgammaOpenCL/KXgammaOpenCL.nml", enl);
    kxgamma::GammaHostSetup host;
    // Only the set-up's console output is captured, so the line list below holds nothing from
    // reading the namelist.
    testing::internal::CaptureStdout();
    kxgamma::GammaOpenCLHostSetup(enl, host);
    const std::string out = testing::internal::GetCapturedStdout();
    // Environment and working directory are restored before any check, so a failing expectation
    // still leaves later tests with the original state.
    unsetenv("KX_DATAPATH");
    std::filesystem::current_path(cwd);

    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        // Only lines starting with "-->" are kept, cut just after their first '=' so that counts
        // may vary: "--> Number of reflections in gamma phase =  57" becomes "--> Number of
        // reflections in gamma phase =".
        if (line.rfind("-->", 0) == 0) lines.push_back(line.substr(0, line.find('=') == std::string::npos ? line.size() : line.find('=') + 1));
    }
    const std::vector<std::string> expect = {
        "--> Finished initializing gamma phase",
        "--> Finished initializing gamma prime phase",
        "--> Finished initializing reflection list for gamma phase",
        "--> Number of reflections in gamma phase =",
        "--> Finished initializing reflection list for gamma prime phase",
        "--> Number of reflections in gamma prime phase =",
        "--> number of fundamental reflections =",
        "--> number of (1 0 0) + fundamental fcc type reflections =",
        "--> number of (0 1 0) + fundamental fcc type reflections =",
        "--> number of (1 1 0) + fundamental fcc type reflections =",
        "--> Done generating dynamical matrices for gamma prime phase",
        "--> All beams set as strong reflection",
        "--> Done calculating phase factors for the four translational variants",
        "--> Done generating dynamical matrices for all four variants of gamma phase",
        "--> opening gamma_microstructure.h5",
        "--> size of phase field microstructure (in voxels) ="};
    EXPECT_EQ(lines, expect);
    // The truncation above drops the extents, so the voxel line is also checked in full, each
    // extent right-aligned.
    EXPECT_NE(out.find("(in voxels) =  24 X  20 X  10\n"), std::string::npos);

    const int n = host.reflections.n;
    EXPECT_GE(n, kxgamma::kStackPlanes);
    EXPECT_EQ(host.matrices.A_g.size(), static_cast<std::size_t>(n * n));
    // Four n x n slabs, one per translational variant.
    EXPECT_EQ(host.matrices.VariantPhaseFactors.size(), static_cast<std::size_t>(4 * n * n));
    EXPECT_EQ(host.microstructure.eta[3].size(), 24u * 20u * 10u);
    // Three displacement components per voxel: 3 x 4800 = 14400 values.
    EXPECT_EQ(host.microstructure.DF.size(), 3u * 24u * 20u * 10u);
    // The precipitates hold every variant somewhere, and gamma lies between them.
    for (int v = 0; v < 4; ++v) {
        // Each of the four order parameters must exceed 0.9 in at least one voxel.
        EXPECT_GT(*std::max_element(host.microstructure.eta[v].begin(), host.microstructure.eta[v].end()), 0.9f);
    }
}

}  // namespace
