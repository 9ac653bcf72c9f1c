// The phase-field microstructure: order parameters of the four gamma' variants and the displacement per voxel,
// read from the group "MicrostructureData" of an HDF5 file in the data folder.
#include "gamma/phases/HostSetup.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "korvexhdflib/hdfsupport.hpp"
#include "korvexlib/error.hpp"
#include "korvexlib/io.hpp"
#include "korvexlib/startup.hpp"
#include "korvexlib/strings.hpp"

namespace kxgamma {

namespace {

// Closes whatever the stack still holds when the read ends, also on a failure.
struct StackCloser {
    hdfsupport::HDFStack& stack;
    ~StackCloser()
    {
        if (!stack.empty()) hdfsupport::hdf_pop(stack, true);
    }
};

}  // namespace

void ReadMicrostructure(const std::string& microstructurefile, std::string_view opdataset, std::string_view progname,
                        Microstructure& micro)
{
    int status = 0;
    hdfsupport::h5open_korvex(status);
    const std::string name = strings::trim(microstructurefile);
    const std::string path = local::datafile(name);
    if (!std::filesystem::exists(path)) {
        error::fatalerror(fmt::format("{}:", progname), "microstructure file not found");
    }
    io::message("--> opening " + name, "(A)");

    hdfsupport::HDFStack stack;
    StackCloser closer{stack};
    const std::string routine = fmt::format("{}:", progname);
    if (hdfsupport::hdf_openfile(path, stack, true) != 0) {
        error::fatalerror(routine, fmt::format("microstructure file {} could not be opened as an HDF5 file", path));
    }
    if (hdfsupport::hdf_opengroup("MicrostructureData", stack) != 0) {
        error::fatalerror(routine, fmt::format("microstructure file {} has no group \"MicrostructureData\"", path));
    }
    std::array<hsize_t, 4> opdims{}, dfdims{};
    std::vector<float> op = hdfsupport::hdf_readdatasetfloatarray4d(opdataset, opdims, stack, status);
    if (status != 0) {
        error::fatalerror(routine, fmt::format("microstructure file {}: dataset \"MicrostructureData/{}\" is missing "
                                               "or not a 4-D array ({})",
                                               path, opdataset, hdfsupport::hdf_lasterror()));
    }
    micro.DF = hdfsupport::hdf_readdatasetfloatarray4d("DF", dfdims, stack, status);
    if (status != 0) {
        error::fatalerror(routine, fmt::format("microstructure file {}: dataset \"MicrostructureData/DF\" is missing "
                                               "or not a 4-D array ({})",
                                               path, hdfsupport::hdf_lasterror()));
    }
    if (opdims[0] < 4) {
        error::fatalerror(routine, fmt::format("microstructure file {}: dataset \"{}\" holds {} order parameters per "
                                               "voxel, at least 4 expected",
                                               path, opdataset, opdims[0]));
    }
    if (dfdims[0] < 3) {
        error::fatalerror(routine, fmt::format("microstructure file {}: dataset \"DF\" holds {} displacement "
                                               "components per voxel, at least 3 expected",
                                               path, dfdims[0]));
    }
    if (opdims[1] != dfdims[1] || opdims[2] != dfdims[2] || opdims[3] != dfdims[3]) {
        error::fatalerror(routine, fmt::format("microstructure file {}: dataset \"{}\" has {} x {} x {} voxels, "
                                               "dataset \"DF\" {} x {} x {}",
                                               path, opdataset, opdims[1], opdims[2], opdims[3], dfdims[1], dfdims[2],
                                               dfdims[3]));
    }
    constexpr hsize_t kMaxExtent = 0x7fffffff;
    if (dfdims[1] > kMaxExtent || dfdims[2] > kMaxExtent || dfdims[3] > kMaxExtent) {
        error::fatalerror(routine, fmt::format("microstructure file {}: dataset \"DF\" extents exceed 32 bits", path));
    }
    micro.nx = static_cast<int32_t>(dfdims[1]);
    micro.ny = static_cast<int32_t>(dfdims[2]);
    micro.nz = static_cast<int32_t>(dfdims[3]);
    const std::array<int32_t, 3> size{micro.nx, micro.ny, micro.nz};
    io::writevalueintlong("--> size of phase field microstructure (in voxels) = ", std::span(size),
                          progname == "KXgammaSTEM" ? " (I3,\" X \",I3,\" X \",I3)" : "(I3,\" X \",I3,\" X \",I3)");

    const std::size_t nvox = static_cast<std::size_t>(micro.nx) * static_cast<std::size_t>(micro.ny) *
                             static_cast<std::size_t>(micro.nz);
    // The first four order parameters and the first three displacement components of every voxel.
    const std::size_t nop = static_cast<std::size_t>(opdims[0]), ndf = static_cast<std::size_t>(dfdims[0]);
    for (int v = 0; v < 4; ++v) {
        micro.eta[v].resize(nvox);
        for (std::size_t i = 0; i < nvox; ++i) micro.eta[v][i] = op[nop * i + static_cast<std::size_t>(v)];
    }
    if (ndf > 3) {
        for (std::size_t i = 0; i < nvox; ++i) {
            for (std::size_t c = 0; c < 3; ++c) micro.DF[3 * i + c] = micro.DF[ndf * i + c];
        }
        micro.DF.resize(3 * nvox);
    }
    op.clear();
    op.shrink_to_fit();
    hdfsupport::hdf_pop(stack, true);
}

}  // namespace kxgamma
