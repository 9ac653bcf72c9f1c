// Flat-field correction of an EBSD pattern stored h5ebsd-style: the first pattern of
// 'Scan 1/EBSD/Data/patterns' divided, pixel by pixel, by 'Scan 1/EBSD/Header/static_background'.
// Used to prepare the preview's example and test input from a raw detector pattern.
#pragma once

#include <hdf5.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace fixture {

// The corrected pattern, row after row (column index fastest), in single precision: pattern / background.
// Returns an empty vector and the reason in `why` when the file, a dataset or its shape is not as expected
// or when a background pixel is 0.
inline std::vector<float> DivideByStaticBackground(const std::string& h5file, int& nx, int& ny, std::string& why)
{
    nx = ny = 0;
    std::vector<float> out;
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    const hid_t f = H5Fopen(h5file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    if (f < 0) {
        why = "cannot open HDF5 file " + h5file;
        return out;
    }
    auto read = [&](const char* path, int rank, std::vector<hsize_t>& dims, std::vector<float>& data) {
        const hid_t d = H5Dopen2(f, path, H5P_DEFAULT);
        if (d < 0) return false;
        const hid_t s = H5Dget_space(d);
        bool ok = H5Sget_simple_extent_ndims(s) == rank;
        if (ok) {
            dims.assign(rank, 0);
            H5Sget_simple_extent_dims(s, dims.data(), nullptr);
            hsize_t n = 1;
            for (hsize_t v : dims) n *= v;
            data.assign(n, 0.0f);
            ok = H5Dread(d, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, data.data()) >= 0;
        }
        H5Sclose(s);
        H5Dclose(d);
        return ok;
    };
    std::vector<hsize_t> pdims, bdims;
    std::vector<float> patterns, background;
    const bool ok = read("/Scan 1/EBSD/Data/patterns", 3, pdims, patterns) &&
                    read("/Scan 1/EBSD/Header/static_background", 2, bdims, background);
    H5Fclose(f);
    if (!ok) {
        why = h5file + ": cannot read 'Scan 1/EBSD/Data/patterns' (3-D) and 'Scan 1/EBSD/Header/static_background' (2-D)";
        return out;
    }
    if (pdims[0] < 1 || pdims[1] != bdims[0] || pdims[2] != bdims[1]) {
        why = h5file + ": the static background does not have the shape of a pattern";
        return out;
    }
    ny = static_cast<int>(pdims[1]);
    nx = static_cast<int>(pdims[2]);
    out.resize(static_cast<std::size_t>(nx) * ny);
    for (std::size_t k = 0; k < out.size(); ++k) {
        if (background[k] == 0.0f) {
            why = h5file + ": the static background holds a zero pixel";
            out.clear();
            return out;
        }
        out[k] = patterns[k] / background[k];
    }
    return out;
}

// Writes the values as raw little-endian float32 (the "binary" pattern file type); true on success.
inline bool WriteFloat32Binary(const std::string& file, const std::vector<float>& values)
{
    std::ofstream os(file, std::ios::binary | std::ios::trunc);
    for (float v : values) {
        std::uint32_t u;
        static_assert(sizeof u == sizeof v);
        std::memcpy(&u, &v, sizeof u);
        const unsigned char b[4] = {static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8),
                                    static_cast<unsigned char>(u >> 16), static_cast<unsigned char>(u >> 24)};
        os.write(reinterpret_cast<const char*>(b), 4);
    }
    return static_cast<bool>(os.flush());
}

}  // namespace fixture
