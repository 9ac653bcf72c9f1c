// The phase-field microstructure: order parameters of the four gamma' variants and the displacement per voxel,
// read from the group "MicrostructureData" of an HDF5 file in the data folder.
#include "gamma/phases/HostSetup.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "korvexhdflib/hdfsupport.hpp"
#include "korvexlib/error.hpp"
#include "korvexlib/io.hpp"
#include "korvexlib/local.hpp"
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

// Sizes from the file's extents are products that may not fit 64 bits: each is checked, and one that does not
// fit is reported as "more than 2^64 bytes".
struct Size {
    std::uint64_t value = 0;
    bool fits = false;
};
Size Product(std::initializer_list<std::uint64_t> factors)
{
    Size s{1, true};
    for (const std::uint64_t f : factors) s.fits = s.fits && !__builtin_mul_overflow(s.value, f, &s.value);
    return s;
}
Size Sum(Size a, Size b)
{
    Size s;
    s.fits = a.fits && b.fits && !__builtin_add_overflow(a.value, b.value, &s.value);
    return s;
}
std::string Bytes(Size s) { return s.fits ? fmt::format("{} bytes", s.value) : std::string("more than 2^64 bytes"); }

}  // namespace

void ReadMicrostructure(const std::string& microstructurefile, std::string_view opdataset, std::string_view progname,
                        Microstructure& micro, const ColumnHostMemory& columns)
{
    int status = 0;
    hdfsupport::h5open_korvex(status);
    const std::string name = strings::trim(microstructurefile);
    const std::string path = local::datafile(name);
    const std::string routine = fmt::format("{}:", progname);
    std::error_code ec;
    const bool exists = std::filesystem::exists(path, ec);
    // A path the system cannot follow (a loop of links, a folder without permission) is not a missing file.
    if (ec) error::fatalerror(routine, fmt::format("microstructure file {} cannot be reached: {}", path, ec.message()));
    if (!exists) error::fatalerror(routine, "microstructure file not found");
    io::message("--> opening " + name, "(A)");

    hdfsupport::HDFStack stack;
    StackCloser closer{stack};
    if (hdfsupport::hdf_openfile(path, stack, true) != 0) {
        error::fatalerror(routine, fmt::format("microstructure file {} could not be opened as an HDF5 file", path));
    }
    if (hdfsupport::hdf_opengroup("MicrostructureData", stack) != 0) {
        error::fatalerror(routine, fmt::format("microstructure file {} has no group \"MicrostructureData\"", path));
    }
    // The extents of both datasets, and whether they can be read at all, before anything is allocated.
    const auto extents = [&](std::string_view dataset, std::array<hsize_t, 4>& dims) {
        if (!hdfsupport::hdf_linkexists(dataset, stack)) {
            error::fatalerror(routine, fmt::format("microstructure file {}: dataset \"MicrostructureData/{}\" is "
                                                   "missing",
                                                   path, dataset));
        }
        if (hdfsupport::hdf_getdatasetextents4d(dataset, dims, stack) != 0) {
            error::fatalerror(routine, fmt::format("microstructure file {}, group \"MicrostructureData\": {}", path,
                                                   hdfsupport::hdf_lasterror()));
        }
    };
    std::array<hsize_t, 4> opdims{}, dfdims{};
    extents(opdataset, opdims);
    extents("DF", dfdims);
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
    // Every image column and every slice needs a voxel: an extent of 0 is an image of nothing.
    if (dfdims[1] == 0 || dfdims[2] == 0 || dfdims[3] == 0) {
        error::fatalerror(routine, fmt::format("microstructure file {}: datasets \"{}\" and \"DF\" have {} x {} x {} "
                                               "voxels: every extent must be at least 1",
                                               path, opdataset, dfdims[1], dfdims[2], dfdims[3]));
    }
    constexpr hsize_t kMaxExtent = 0x7fffffff;
    if (dfdims[1] > kMaxExtent || dfdims[2] > kMaxExtent || dfdims[3] > kMaxExtent) {
        error::fatalerror(routine, fmt::format("microstructure file {}: dataset \"DF\" extents exceed 32 bits", path));
    }

    // Host memory, weighed against the machine's before the read: while the file is read, both datasets as they
    // stand and the four order-parameter arrays; afterwards the arrays kept and what the program adds per column.
    const std::uint64_t nop = opdims[0], ndf = dfdims[0];
    // Both fit 64 bits: the extents check of the reads bounds 4 x nop x nvox.
    const std::uint64_t ncol = dfdims[1] * dfdims[2], nvox = ncol * dfdims[3];
    const Size readbytes = Product({nvox, 4, nop + ndf + 4});
    const Size keptbytes = Product({nvox, 4, 4 + ndf});
    const Size columnbytes = Product({dfdims[1], dfdims[2], columns.bytes});
    const Size later = Sum(keptbytes, columnbytes);
    const Size need{std::max(readbytes.value, later.value), readbytes.fits && later.fits};
    const std::uint64_t memory = local::physicalmemory();
    if (!need.fits || (memory > 0 && need.value > memory)) {
        std::string parts = fmt::format(
            "{} for the order parameters and displacements as read (\"{}\" {} and "
            "\"DF\" {} values per voxel, and the 4 order-parameter arrays)",
            Bytes(readbytes), opdataset, nop, ndf);
        if (columns.bytes > 0) parts += fmt::format(", then {} for {}", Bytes(columnbytes), columns.what);
        error::fatalerror(routine, fmt::format("microstructure file {} of nx x ny x nz = {} x {} x {} voxels needs {} "
                                               "of host memory, more than the {} bytes of physical memory of this "
                                               "machine: {}",
                                               path, dfdims[1], dfdims[2], dfdims[3], Bytes(need), memory, parts));
    }

    micro.nx = static_cast<int32_t>(dfdims[1]);
    micro.ny = static_cast<int32_t>(dfdims[2]);
    micro.nz = static_cast<int32_t>(dfdims[3]);
    const std::array<int32_t, 3> size{micro.nx, micro.ny, micro.nz};
    io::writevalueintlong("--> size of phase field microstructure (in voxels) = ", std::span(size),
                          progname == "KXgammaSTEM" ? " (I3,\" X \",I3,\" X \",I3)" : "(I3,\" X \",I3,\" X \",I3)");

    const auto read = [&](std::string_view dataset) {
        std::array<hsize_t, 4> dims{};
        std::vector<float> values = hdfsupport::hdf_readdatasetfloatarray4d(dataset, dims, stack, status);
        if (status != 0) {
            error::fatalerror(routine, fmt::format("microstructure file {}, group \"MicrostructureData\": {}", path,
                                                   hdfsupport::hdf_lasterror()));
        }
        return values;
    };
    std::vector<float> op = read(opdataset);
    micro.DF = read("DF");

    // The values the simulation uses, the first four order parameters and the first three displacement components
    // of every voxel, must be numbers: one NaN or infinity (or a double beyond single precision, which the
    // conversion makes infinite) spoils the whole column or stack it enters. A displacement (in lattice
    // parameters) enters the phase 2 pi g.u of every reflection in single precision: beyond 1e5 not one digit of
    // that phase is left for reflections of index 30, and near 1e37 the phase itself overflows.
    constexpr float kLargestDisplacement = 1.0e5f;
    const auto finite = [&](std::string_view dataset, const std::vector<float>& values, std::uint64_t per,
                            std::uint64_t used, float largest) {
        for (std::uint64_t i = 0; i < nvox; ++i) {
            for (std::uint64_t c = 0; c < used; ++c) {
                const float v = values[static_cast<std::size_t>(per * i + c)];
                if (std::isfinite(v) && std::fabs(v) <= largest) continue;
                const std::uint64_t x = i % ncol % dfdims[1], y = i % ncol / dfdims[1], z = i / ncol;
                const std::string where = fmt::format("microstructure file {}: dataset \"MicrostructureData/{}\" "
                                                      "holds {} at element ({}, {}, {}, {}) (component, x, y, z, "
                                                      "counted from 1)",
                                                      path, dataset, v, c + 1, x + 1, y + 1, z + 1);
                if (!std::isfinite(v))
                    error::fatalerror(routine, where + ": order parameters and displacements must be finite "
                                                       "single-precision numbers");
                error::fatalerror(routine, fmt::format("{}: displacements beyond {} lattice parameters leave no digit "
                                                       "of their phase factors in single precision",
                                                       where, largest));
            }
        }
    };
    finite(opdataset, op, nop, 4, std::numeric_limits<float>::infinity());
    finite("DF", micro.DF, ndf, 3, kLargestDisplacement);

    // The first four order parameters and the first three displacement components of every voxel.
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
