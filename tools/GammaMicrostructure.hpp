// Synthetic phase-field microstructures of gamma' precipitates in a gamma matrix, in the file layout the gamma
// programs read: group "MicrostructureData" with "OP" and "CPLP" (order parameters of the four variants,
// 4 x nx x ny x nz) and "DF" (displacement, 3 x nx x ny x nz, in units of the cubic lattice parameter), all
// single precision, first index fastest.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "korvexhdflib/hdfsupport.hpp"

namespace gammamicro {

struct Field {
    int nx = 0, ny = 0, nz = 0;
    std::vector<float> op;  // 4 x nx x ny x nz
    std::vector<float> df;  // 3 x nx x ny x nz
    std::size_t voxel(int x, int y, int z) const  // 0-based voxel index, x fastest
    {
        return (static_cast<std::size_t>(z) * static_cast<std::size_t>(ny) + static_cast<std::size_t>(y)) *
                   static_cast<std::size_t>(nx) + static_cast<std::size_t>(x);
    }
};

inline Field Empty(int nx, int ny, int nz)
{
    Field f;
    f.nx = nx;
    f.ny = ny;
    f.nz = nz;
    const std::size_t nvox = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny) * static_cast<std::size_t>(nz);
    f.op.assign(4 * nvox, 0.0f);
    f.df.assign(3 * nvox, 0.0f);
    return f;
}

// Smooth step from 0 to 1 across s = 0, interface width `w` voxels.
inline double Step(double s, double w) { return 0.5 * (1.0 + std::tanh(s / w)); }

// A cuboidal precipitate [x0, x1] x [y0, y1] x [z0, z1] (voxel coordinates, voxel centres at i + 0.5) split at
// x = xsplit into variant `left` (x < xsplit) and variant `right`, an antiphase boundary when they differ.
struct Precipitate {
    double x0, x1, y0, y1, z0, z1, xsplit;
    int left, right;  // variants 1..4
};

// Cuboidal precipitates of the four variants in a gamma matrix, with diffuse interfaces of about one voxel,
// and a smooth periodic displacement field of amplitude `amplitude` (lattice parameters).
inline Field Precipitates(int nx, int ny, int nz, double amplitude)
{
    Field f = Empty(nx, ny, nz);
    const double X = nx, Y = ny, Z = nz;
    // Four precipitates on a 2 x 2 grid, one per variant; the first is cut by an antiphase boundary into
    // variants 1 and 2.
    const std::vector<Precipitate> ps = {
        {0.08 * X, 0.42 * X, 0.08 * Y, 0.42 * Y, 0.15 * Z, 0.85 * Z, 0.25 * X, 1, 2},
        {0.58 * X, 0.92 * X, 0.10 * Y, 0.40 * Y, 0.10 * Z, 0.70 * Z, 2.00 * X, 3, 3},
        {0.10 * X, 0.40 * X, 0.58 * Y, 0.92 * Y, 0.30 * Z, 0.90 * Z, 2.00 * X, 4, 4},
        {0.55 * X, 0.90 * X, 0.55 * Y, 0.90 * Y, 0.00 * Z, 1.00 * Z, 0.72 * X, 4, 3},
    };
    const double w = 0.7;
    for (int z = 0; z < nz; ++z) {
        for (int y = 0; y < ny; ++y) {
            for (int x = 0; x < nx; ++x) {
                const double cx = x + 0.5, cy = y + 0.5, cz = z + 0.5;
                const std::size_t v = f.voxel(x, y, z);
                std::array<double, 4> eta{};
                for (const Precipitate& p : ps) {
                    const double inside = Step(cx - p.x0, w) * Step(p.x1 - cx, w) * Step(cy - p.y0, w) *
                                          Step(p.y1 - cy, w) * Step(cz - p.z0, w) * Step(p.z1 - cz, w);
                    const double right = Step(cx - p.xsplit, w);
                    eta[p.left - 1] += inside * (1.0 - right);
                    eta[p.right - 1] += inside * right;
                }
                for (int k = 0; k < 4; ++k) f.op[4 * v + k] = static_cast<float>(std::min(1.0, eta[k]));
                const double ax = 2.0 * std::numbers::pi * cx / X, ay = 2.0 * std::numbers::pi * cy / Y,
                             az = 2.0 * std::numbers::pi * cz / Z;
                f.df[3 * v + 0] = static_cast<float>(amplitude * std::sin(ax) * std::cos(ay));
                f.df[3 * v + 1] = static_cast<float>(amplitude * std::cos(ax) * std::sin(ay));
                f.df[3 * v + 2] = static_cast<float>(0.5 * amplitude * std::sin(az));
            }
        }
    }
    return f;
}

// Writes the field as a microstructure file (an existing file is replaced). Returns 0 or the failed status.
inline int Write(const std::string& path, const Field& f)
{
    int status = 0;
    hdfsupport::h5open_korvex(status);
    if (status != 0) return status;
    hdfsupport::HDFStack stack;
    if ((status = hdfsupport::hdf_createfile(path, stack)) != 0) return status;
    if ((status = hdfsupport::hdf_creategroup("MicrostructureData", stack)) == 0) {
        status = hdfsupport::hdf_writedatasetfloatarray4d("OP", f.op.data(), 4, f.nx, f.ny, f.nz, stack);
        if (status == 0) status = hdfsupport::hdf_writedatasetfloatarray4d("CPLP", f.op.data(), 4, f.nx, f.ny, f.nz, stack);
        if (status == 0) status = hdfsupport::hdf_writedatasetfloatarray4d("DF", f.df.data(), 3, f.nx, f.ny, f.nz, stack);
    }
    const int closed = hdfsupport::hdf_pop(stack, true);
    return status != 0 ? status : closed;
}

}  // namespace gammamicro
