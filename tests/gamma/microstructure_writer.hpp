// Microstructure files for the end-to-end runs, voxel by voxel, through the fixture maker's writer.
#pragma once

#include <array>
#include <functional>
#include <string>

#include "tools/GammaMicrostructure.hpp"

namespace devicetest {

// One voxel's four order parameters and three displacement components, zero-initialised so a
// callback may set only some of them.
struct Voxel {
    std::array<float, 4> eta{};
    std::array<float, 3> u{};
};

// Calls at for every voxel in z, y, x order, copies each result into an Empty field at f.voxel's
// position, and returns true only when Write returns 0.
inline bool WriteMicrostructure(const std::string& path, int nx, int ny, int nz,
                                const std::function<Voxel(int x, int y, int z)>& at)
{
    gammamicro::Field f = gammamicro::Empty(nx, ny, nz);
    for (int z = 0; z < nz; ++z)
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x) {
                const Voxel v = at(x, y, z);
                const std::size_t p = f.voxel(x, y, z);
                for (int c = 0; c < 4; ++c) f.op[4 * p + static_cast<std::size_t>(c)] = v.eta[c];
                for (int c = 0; c < 3; ++c) f.df[3 * p + static_cast<std::size_t>(c)] = v.u[c];
            }
    return gammamicro::Write(path, f) == 0;
}

}  // namespace devicetest
