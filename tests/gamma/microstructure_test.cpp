// Reading the phase-field microstructure: voxel layout of the order parameters and displacements, and the
// console lines of the read.
#include <gtest/gtest.h>

#include <cstdlib>

#include "gamma/phases/HostSetup.hpp"
#include "support/program_run.hpp"
#include "tools/GammaMicrostructure.hpp"

namespace {

// Sets KX_DATAPATH for the lifetime of the object.
class DataPath {
public:
    // Any earlier value is saved before being overwritten, so the destructor can restore it.
    explicit DataPath(const std::string& folder)
    {
        if (const char* old = std::getenv("KX_DATAPATH")) old_ = old, had_ = true;
        setenv("KX_DATAPATH", folder.c_str(), 1);
    }
    // The destructor restores the old value or unsets the variable, so later tests see the
    // environment as it was before.
    ~DataPath()
    {
        if (had_) {
            setenv("KX_DATAPATH", old_.c_str(), 1);
        } else {
            unsetenv("KX_DATAPATH");
        }
    }

private:
    std::string old_;
    bool had_ = false;
};

// A 3 x 2 x 5 field whose every value names its voxel, variant and component.
gammamicro::Field LabelledField()
{
    // The field holds four order-parameter values and three displacement components per voxel,
    // interleaved by voxel.
    gammamicro::Field f = gammamicro::Empty(3, 2, 5);
    for (int z = 0; z < 5; ++z) {
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 3; ++x) {
                const std::size_t v = f.voxel(x, y, z);
                // Each value encodes component, x, y and z in its decimal digits: component 2 at x
                // = 1, y = 0, z = 4 gives 2104. Such integers are exact in float; the
                // displacements carry the same code negated.
                for (int c = 0; c < 4; ++c) f.op[4 * v + c] = static_cast<float>(1000 * (c + 1) + 100 * x + 10 * y + z);
                for (int c = 0; c < 3; ++c) f.df[3 * v + c] = static_cast<float>(-1000 * (c + 1) - 100 * x - 10 * y - z);
            }
        }
    }
    return f;
}

TEST(Microstructure, VoxelLayoutAndConsoleLines)
{
    programrun::TempDir dir("kxgamma");
    ASSERT_EQ(gammamicro::Write(dir / "ms.h5", LabelledField()), 0);
    // The bare file name given below is resolved against KX_DATAPATH.
    DataPath data(dir.path().string());
    for (const std::string program : {"KXgammaOpenCL", "KXgammaSTEM"}) {
        kxgamma::Microstructure micro;
        testing::internal::CaptureStdout();
        // The trailing spaces in the name must be trimmed, as the console line shows. Each program
        // passes its own dataset name, and both must yield the same layout.
        kxgamma::ReadMicrostructure("ms.h5   ", program == "KXgammaOpenCL" ? "OP" : "CPLP", program, micro);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out,
                  "--> opening ms.h5\n"
                  "--> size of phase field microstructure (in voxels) =   3 X   2 X   5\n");
        ASSERT_EQ(micro.nx, 3);
        ASSERT_EQ(micro.ny, 2);
        ASSERT_EQ(micro.nz, 5);
        for (int z = 0; z < 5; ++z) {
            for (int y = 0; y < 2; ++y) {
                for (int x = 0; x < 3; ++x) {
                    // x varies fastest, then y, then z: v = x + 3(y + 2z). eta is split into one
                    // array per variant, while DF keeps its three components interleaved.
                    const std::size_t v = static_cast<std::size_t>((z * 2 + y) * 3 + x);
                    for (int c = 0; c < 4; ++c) EXPECT_EQ(micro.eta[c][v], 1000 * (c + 1) + 100 * x + 10 * y + z);
                    for (int c = 0; c < 3; ++c) EXPECT_EQ(micro.DF[3 * v + c], -1000 * (c + 1) - 100 * x - 10 * y - z);
                }
            }
        }
    }
}

// Extra entries per voxel (a fifth order parameter, a fourth displacement component) are passed over.
TEST(Microstructure, FirstFourOrderParametersAndFirstThreeComponentsAreTaken)
{
    programrun::TempDir dir("kxgamma");
    const int nx = 2, ny = 3, nz = 2, nvox = nx * ny * nz;
    // Five order parameters and four displacement components per voxel, one more of each than the
    // reader takes.
    std::vector<float> op(5 * nvox), df(4 * nvox);
    for (int i = 0; i < nvox; ++i) {
        for (int c = 0; c < 5; ++c) op[5 * i + c] = static_cast<float>(10 * i + c);
        for (int c = 0; c < 4; ++c) df[4 * i + c] = static_cast<float>(-10 * i - c);
    }
    int status = 0;
    hdfsupport::h5open_korvex(status);
    hdfsupport::HDFStack stack;
    ASSERT_EQ(hdfsupport::hdf_createfile(dir / "wide.h5", stack), 0);
    ASSERT_EQ(hdfsupport::hdf_creategroup("MicrostructureData", stack), 0);
    // The dataset extents list the components first, then nx, ny and nz.
    ASSERT_EQ(hdfsupport::hdf_writedatasetfloatarray4d("OP", op.data(), 5, nx, ny, nz, stack), 0);
    ASSERT_EQ(hdfsupport::hdf_writedatasetfloatarray4d("DF", df.data(), 4, nx, ny, nz, stack), 0);
    hdfsupport::hdf_pop(stack, true);

    DataPath data(dir.path().string());
    kxgamma::Microstructure micro;
    testing::internal::CaptureStdout();
    kxgamma::ReadMicrostructure("wide.h5", "OP", "KXgammaOpenCL", micro);
    testing::internal::GetCapturedStdout();
    // DF holds exactly three components per voxel, so the fourth is dropped.
    ASSERT_EQ(micro.DF.size(), static_cast<std::size_t>(3 * nvox));
    for (int i = 0; i < nvox; ++i) {
        // Voxel i stores 10i + c, so with five values per voxel the reader must stride by five and
        // take c from 0 to 3.
        for (int v = 0; v < 4; ++v) EXPECT_EQ(micro.eta[v][i], 10 * i + v);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(micro.DF[3 * i + c], -10 * i - c);
    }
}

}  // namespace
