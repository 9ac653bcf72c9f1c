// Damaged HDF5 files for the readers' tests: the stored precision of a dataset's type rewritten in the file's
// bytes, as one flipped byte does ("8-bit unsigned integer, 23304-bit precision"), which the HDF5 C API itself
// would never write.
#pragma once

#include <hdf5.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kxtest {

// Rewrites the precision field of the type message of `dataset` (an integer or floating-point type) in the closed
// file. The message is found after the dataset's object header address by its encoded size, offset and precision.
inline void set_stored_precision(const std::string& file, const std::string& dataset, std::uint16_t precision)
{
    hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    hid_t d = H5Dopen2(f, dataset.c_str(), H5P_DEFAULT);
    hid_t t = H5Dget_type(d);
    H5O_info_t info{};
    H5Oget_info2(d, &info, H5O_INFO_BASIC);
    const auto size = static_cast<std::uint32_t>(H5Tget_size(t));
    const auto offset = static_cast<std::uint16_t>(H5Tget_offset(t));
    const auto prec = static_cast<std::uint16_t>(H5Tget_precision(t));
    const unsigned tclass = H5Tget_class(t) == H5T_FLOAT ? 1u : 0u;
    H5Tclose(t);
    H5Dclose(d);
    H5Fclose(f);

    std::vector<unsigned char> bytes;
    {
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Version 1 type message: class and version, 3 bytes of class bits, size (4), then offset (2) and precision (2).
    const unsigned char key[8] = {static_cast<unsigned char>(size),       static_cast<unsigned char>(size >> 8),
                                  static_cast<unsigned char>(size >> 16), static_cast<unsigned char>(size >> 24),
                                  static_cast<unsigned char>(offset),     static_cast<unsigned char>(offset >> 8),
                                  static_cast<unsigned char>(prec),       static_cast<unsigned char>(prec >> 8)};
    for (std::size_t i = static_cast<std::size_t>(info.addr) + 4; i + 8 <= bytes.size() && i < info.addr + 4096; ++i) {
        if (bytes[i - 4] != (0x10u | tclass) || !std::equal(key, key + 8, bytes.begin() + static_cast<long>(i))) continue;
        bytes[i + 6] = static_cast<unsigned char>(precision);
        bytes[i + 7] = static_cast<unsigned char>(precision >> 8);
        std::ofstream(file, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // The library now reads the rewritten precision.
        f = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
        d = H5Dopen2(f, dataset.c_str(), H5P_DEFAULT);
        t = H5Dget_type(d);
        EXPECT_EQ(H5Tget_precision(t), precision) << dataset << " in " << file;
        H5Tclose(t);
        H5Dclose(d);
        H5Fclose(f);
        return;
    }
    ADD_FAILURE() << "no type message of " << dataset << " found in " << file;
}

}  // namespace kxtest
