// Readers of the tests for HDF5 results (C API): a whole dataset with its extents (slowest first) and its stored
// type, converted to the type asked for; and a dataset of variable-length strings.
//
//   const auto stack = kxtest::h5_read<float>(dir / "hh4.h5", "KXData/BF");        // missing: a test failure
//   const auto hkl = kxtest::h5_read<int32_t>(file, "KXData/STEMDCI/hkl").values;   // open file; missing: empty
#pragma once

#include <gtest/gtest.h>
#include <hdf5.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace kxtest {

template <class T>
struct H5Dataset {
    std::vector<hsize_t> dims;  // as stored, slowest first
    H5T_class_t typeclass = H5T_NO_CLASS;
    std::size_t typesize = 0;
    std::vector<T> values;  // in file order (last dimension fastest)
    bool found = false;     // the dataset could be opened
};

template <class T>
hid_t h5_native_type()
{
    if constexpr (std::is_same_v<T, float>)
        return H5T_NATIVE_FLOAT;
    else if constexpr (std::is_same_v<T, double>)
        return H5T_NATIVE_DOUBLE;
    else if constexpr (std::is_same_v<T, std::int32_t>)
        return H5T_NATIVE_INT32;
    else
        static_assert(sizeof(T) == 0, "no native HDF5 type for this element type");
}

// A dataset of an open file; a missing dataset gives an empty record.
template <class T>
H5Dataset<T> h5_read(hid_t file, const std::string& path)
{
    H5Dataset<T> d;
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    const hid_t ds = H5Dopen2(file, path.c_str(), H5P_DEFAULT);
    if (ds < 0) return d;
    d.found = true;
    const hid_t type = H5Dget_type(ds), space = H5Dget_space(ds);
    d.typeclass = H5Tget_class(type);
    d.typesize = H5Tget_size(type);
    d.dims.resize(static_cast<std::size_t>(H5Sget_simple_extent_ndims(space)));
    H5Sget_simple_extent_dims(space, d.dims.data(), nullptr);
    d.values.resize(static_cast<std::size_t>(H5Sget_simple_extent_npoints(space)));
    if (!d.values.empty()) H5Dread(ds, h5_native_type<T>(), H5S_ALL, H5S_ALL, H5P_DEFAULT, d.values.data());
    H5Sclose(space);
    H5Tclose(type);
    H5Dclose(ds);
    return d;
}

// A dataset of a file; a file that cannot be opened or a missing dataset is a test failure.
template <class T>
H5Dataset<T> h5_read(const std::string& file, const std::string& path)
{
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    const hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    if (f < 0) {
        ADD_FAILURE() << "cannot open " << file;
        return {};
    }
    H5Dataset<T> d = h5_read<T>(f, path);
    if (!d.found) ADD_FAILURE() << "no dataset " << path << " in " << file;
    H5Fclose(f);
    return d;
}

// A dataset of variable-length strings of an open file; a missing dataset gives no strings.
inline std::vector<std::string> h5_read_strings(hid_t file, const std::string& path)
{
    std::vector<std::string> out;
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    const hid_t ds = H5Dopen2(file, path.c_str(), H5P_DEFAULT);
    if (ds < 0) return out;
    const hid_t space = H5Dget_space(ds);
    std::vector<char*> raw(static_cast<std::size_t>(H5Sget_simple_extent_npoints(space)), nullptr);
    const hid_t type = H5Tcopy(H5T_C_S1);
    H5Tset_size(type, H5T_VARIABLE);
    if (!raw.empty() && H5Dread(ds, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, raw.data()) >= 0) {
        for (char* s : raw) out.emplace_back(s != nullptr ? s : "");
        H5Dvlen_reclaim(type, space, H5P_DEFAULT, raw.data());
    }
    H5Tclose(type);
    H5Sclose(space);
    H5Dclose(ds);
    return out;
}

// The same from a file; a file that cannot be opened gives no strings.
inline std::vector<std::string> h5_read_strings(const std::string& file, const std::string& path)
{
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    const hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    if (f < 0) return {};
    std::vector<std::string> out = h5_read_strings(f, path);
    H5Fclose(f);
    return out;
}

}  // namespace kxtest
