// A phase-field microstructure file for the end-to-end runs: group "MicrostructureData" with the order parameters
// "OP" (4, nx, ny, nz) and the displacements "DF" (3, nx, ny, nz), first index fastest.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "korvexhdflib/hdfsupport.hpp"

namespace devicetest {

struct Voxel {
    std::array<float, 4> eta{};
    std::array<float, 3> u{};
};

inline bool WriteMicrostructure(const std::string& path, int nx, int ny, int nz,
                                const std::function<Voxel(int x, int y, int z)>& at)
{
    std::vector<float> op(static_cast<std::size_t>(4 * nx * ny * nz)), df(static_cast<std::size_t>(3 * nx * ny * nz));
    for (int z = 0; z < nz; ++z)
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x) {
                const Voxel v = at(x, y, z);
                const std::size_t p = static_cast<std::size_t>(x + nx * (y + ny * z));
                for (int c = 0; c < 4; ++c) op[4 * p + c] = v.eta[c];
                for (int c = 0; c < 3; ++c) df[3 * p + c] = v.u[c];
            }
    int status = 0;
    hdfsupport::h5open_korvex(status);
    hdfsupport::HDFStack stack;
    int bad = hdfsupport::hdf_createfile(path, stack);
    bad |= hdfsupport::hdf_creategroup("MicrostructureData", stack);
    bad |= hdfsupport::hdf_writedatasetfloatarray4d("OP", op.data(), 4, nx, ny, nz, stack);
    bad |= hdfsupport::hdf_writedatasetfloatarray4d("DF", df.data(), 3, nx, ny, nz, stack);
    bad |= hdfsupport::hdf_pop(stack, true);
    return bad == 0;
}

}  // namespace devicetest
